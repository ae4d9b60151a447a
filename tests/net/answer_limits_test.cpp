// The limits on an answer: its time counted from the end of sending, the
// floor for sending the request, and the caps on a body of unknown length
// and on what a body decodes to.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/test_server.h"
#include "net/transport.h"
#include "net/winhttp_client.h"

namespace morvane::net {
namespace {

using testing::RawServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The headers of an answer that promises 100,000 bytes, then one byte every
// 50 ms: the connection never falls idle.
RawServer::Handler Trickle() {
  return [](const std::string&, RawServer::Writer& out) {
    if (!out.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return false;
    while (out.Sleep(50ms))
      if (!out.Send("x")) return false;
    return false;
  };
}

HttpRequest Post(const std::string& url, std::string_view body) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.body = body;
  r.limits.idle = 30s;
  return r;
}

TEST(AnswerLimit, ATrickledAnswerIsCutAtItsLimit) {
  RawServer server(Trickle());
  ConnectionPool pool;
  HttpRequest r = Post(server.Url("/up"), "a=1");
  r.limits.answer = 1s;
  r.net.pool = &pool;
  const Clock::time_point start = Clock::now();
  HttpResponse response = PerformRequest(r);
  const Clock::duration took = Clock::now() - start;
  EXPECT_FALSE(response.ok);
  EXPECT_TRUE(response.timedOut);
  EXPECT_EQ(response.failure, TransferFailure::TimedOut);
  EXPECT_GT(response.bodyReceived, 0u);  // bytes were coming all along
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 15s);
}

TEST(AnswerLimit, CountsFromTheEndOfSending) {
  // The request takes about two seconds to go out, longer than the answer's
  // limit; the answer then comes at once.
  RawServer server(testing::Always(RawServer::Response("200 OK", "done")));
  const std::string body(20 * 2048, 'u');
  HttpRequest r = Post(server.Url("/up"), body);
  r.bodyInPieces = true;
  r.onBodySent = [](std::int64_t) { std::this_thread::sleep_for(100ms); };
  r.limits.answer = 1s;
  HttpResponse response = PerformRequest(r);
  EXPECT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.body, "done");
}

TEST(AnswerLimit, WinHttpClientHonoursIt) {
  RawServer server(Trickle());
  WinHttpClient client;
  ASSERT_TRUE(client.Open("POST", server.Url("/up")));
  ASSERT_TRUE(client.SetTimeouts(30s));
  ASSERT_TRUE(client.SetAnswerLimits(1s));
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(client.Send("a=1"));
  EXPECT_LT(Clock::now() - start, 15s);
}

// Accepts connections and never reads from them.
class DeafServer {
 public:
  DeafServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 8);
    socklen_t len = sizeof addr;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      while (!stopping_) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd >= 0) accepted_.push_back(fd);
      }
    });
  }
  ~DeafServer() {
    stopping_ = true;
    acceptor_.join();
    for (int fd : accepted_) ::close(fd);
    ::close(listen_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/up"; }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<int> accepted_;  // the acceptor's alone until it has ended
  std::thread acceptor_;
};

TEST(SendFloor, ARequestTheServerStopsReadingFailsAsTooSlow) {
  DeafServer server;
  ConnectionPool pool;
  const std::string body(32u << 20, 'u');  // more than the socket buffers hold
  HttpRequest r = Post(server.Url(), body);
  r.limits.send = {64 * 1024, 500ms};
  r.net.pool = &pool;
  const Clock::time_point start = Clock::now();
  HttpResponse response = PerformRequest(r);
  EXPECT_FALSE(response.ok);
  EXPECT_TRUE(response.tooSlow);
  EXPECT_EQ(response.failure, TransferFailure::TooSlow);
  EXPECT_LT(Clock::now() - start, 20s);
  pool.ReleaseThisThread();
}

TEST(SendFloor, HoldsOnlyWhileTheRequestGoesOut) {
  // The server reads the whole request, then thinks for longer than the
  // floor's window before it answers.
  RawServer server([](const std::string&, RawServer::Writer& out) {
    return out.Sleep(1500ms) && out.Send(RawServer::Response("200 OK", "thought"));
  });
  const std::string body(100000, 'u');
  HttpRequest r = Post(server.Url("/up"), body);
  r.limits.send = {64 * 1024, 300ms};
  HttpResponse response = PerformRequest(r);
  EXPECT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.body, "thought");
}

// A chunked answer of `chunks` pieces of `piece` (after `extraHeaders`),
// counting the bytes that went out.
RawServer::Handler Chunked(std::string piece, size_t chunks, std::string extraHeaders,
                           std::atomic<std::size_t>* sent) {
  return [=](const std::string&, RawServer::Writer& out) {
    if (!out.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + extraHeaders + "\r\n")) return false;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    const std::string chunk = size + piece + "\r\n";
    for (size_t i = 0; i < chunks; ++i) {
      if (out.Stopping() || !out.Send(chunk)) return false;
      *sent += chunk.size();
    }
    out.Send("0\r\n\r\n");
    return false;
  };
}

TEST(BodyCap, AChunkedAnswerOf100MegabytesStopsAtItsCapWithoutBeingHeld) {
  std::atomic<std::size_t> sent{0};
  constexpr std::size_t kCap = 1u << 20;
  {
    RawServer server(Chunked(std::string(64 * 1024, 'c'), 1600, "", &sent));  // 100 MB
    ConnectionPool pool;
    HttpRequest r;
    r.url = server.Url("/page");
    r.limits.idle = 30s;
    r.net.pool = &pool;
    r.net.maxBodyBytes = kCap;
    const Clock::time_point start = Clock::now();
    HttpResponse response = PerformRequest(r);
    EXPECT_LT(Clock::now() - start, 30s);
    EXPECT_FALSE(response.ok);
    EXPECT_TRUE(response.tooLarge);
    EXPECT_EQ(response.failure, TransferFailure::TooLarge);
    EXPECT_TRUE(response.body.empty());
    EXPECT_LE(response.bodyReceived, kCap);     // the most the body held
    EXPECT_GE(response.bodyReceived, kCap / 2);
    pool.ReleaseThisThread();  // the server's writes fail from here on
  }
  EXPECT_LT(sent.load(), 100u << 20);  // the rest was never asked for
}

// `size` zero bytes compressed (windowBits: 16 + MAX_WBITS for gzip).
std::string Compressed(size_t size, int windowBits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1u << 20, '\0');
  std::string out;
  char buffer[65536];
  size_t left = size;
  int flush = Z_NO_FLUSH;
  do {
    const size_t n = std::min(left, zeros.size());
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

TEST(DecodedCap, AGzipBombStopsAfterDecodingItsCap) {
  constexpr std::size_t kCap = 1u << 20;
  const std::string bomb = Compressed(100u << 20, 16 + MAX_WBITS);  // 100 MB of zeros
  ASSERT_LT(bomb.size(), 200u * 1024);
  struct Case {
    std::string name, headers;
  } cases[] = {{"declared", "Content-Encoding: gzip\r\n"},
               {"by its first bytes", ""},
               {"declared in another letter case", "content-encoding:  X-GZIP \r\n"}};
  for (const Case& c : cases) {
    std::atomic<std::size_t> sent{0};
    RawServer bombServer([&](const std::string&, RawServer::Writer& out) {
      const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + c.headers + "\r\n";
      if (!out.Send(head)) return false;
      for (size_t at = 0; at < bomb.size(); at += 4096) {
        const std::string piece = bomb.substr(at, 4096);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        if (!out.Send(size + piece + "\r\n")) return false;
        sent += piece.size();
      }
      out.Send("0\r\n\r\n");
      return false;
    });
    ConnectionPool pool;
    HttpRequest r = Post(bombServer.Url("/check"), "pic=a.jpg");
    r.net.pool = &pool;
    r.net.maxBodyBytes = kCap;
    r.net.maxDecodedBytes = kCap;
    HttpResponse response = PerformRequest(r);
    EXPECT_FALSE(response.ok) << c.name;
    EXPECT_TRUE(response.tooLarge) << c.name;
    EXPECT_EQ(response.failure, TransferFailure::TooLarge) << c.name;
    // 1 MB of zeros is about 1 KB of gzip: the body held only the first pieces.
    EXPECT_LE(response.bodyReceived, 64u * 1024) << c.name;
    pool.ReleaseThisThread();
  }
}

TEST(DecodedCap, AnswersWithinItArriveAsTheyWereSent) {
  const std::string gzip = Compressed(100 * 1024, 16 + MAX_WBITS);
  const std::string zlib = Compressed(100 * 1024, MAX_WBITS);
  const std::string raw = Compressed(100 * 1024, -MAX_WBITS);
  struct Case {
    std::string body, headers;
  } cases[] = {{gzip, "Content-Encoding: gzip\r\n"},
               {gzip, ""},
               {zlib, "Content-Encoding: deflate\r\n"},
               {raw, "Content-Encoding: deflate\r\n"},
               {std::string(200 * 1024, 'p'), ""}};
  for (const Case& c : cases) {
    RawServer server(testing::Always(RawServer::Response("200 OK", c.body, c.headers)));
    HttpRequest r = Post(server.Url("/check"), "pic=a.jpg");
    r.net.maxBodyBytes = 1u << 20;
    r.net.maxDecodedBytes = 1u << 20;
    HttpResponse response = PerformRequest(r);
    EXPECT_TRUE(response.ok) << c.headers << response.error;
    EXPECT_EQ(response.body, c.body) << c.headers;  // still encoded
    // The same answers, decoding past a smaller cap.
    r.net.maxDecodedBytes = 50 * 1024;
    response = PerformRequest(r);
    EXPECT_FALSE(response.ok) << c.headers;
    EXPECT_EQ(response.failure, TransferFailure::TooLarge) << c.headers;
  }
}

}  // namespace
}  // namespace morvane::net
