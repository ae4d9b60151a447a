// Pause, stop, connection reuse and the body pieces of the transport.
#include <gtest/gtest.h>

#include <future>

#include "net/requests.h"
#include "net/test_server.h"
#include "net/transport.h"

namespace morvane::net {
namespace {

using testing::RawServer;
using namespace std::chrono_literals;

// Headers and the first half of the body, then the rest in small pieces
// until the whole body has gone or the server stops.
RawServer::Handler SlowBody(std::string body, size_t firstPart, std::chrono::milliseconds gap,
                            std::atomic<bool>* firstPartSent = nullptr, std::atomic<bool>* goOn = nullptr) {
  return [=](const std::string&, RawServer::Writer& out) {
    out.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    out.Send(body.substr(0, firstPart));
    if (firstPartSent) *firstPartSent = true;
    while (goOn && !*goOn)
      if (!out.Sleep(5ms)) return false;
    for (size_t i = firstPart; i < body.size(); i += 10) {
      if (!out.Sleep(gap)) return false;
      if (!out.Send(body.substr(i, 10))) return false;
    }
    return true;
  };
}

TEST(TransferControl, AStopEndsATransferInTheMiddleOfASlowBodyPromptly) {
  RawServer server(SlowBody(std::string(100000, 'b'), 1000, 100ms));
  TransferControl control;
  ComHttpArgs args;
  args.net.control = &control;
  auto result = std::async(std::launch::async, [&] { return ComHttpRequest(server.Url("/slow"), args); });
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(result.wait_for(0ms), std::future_status::timeout);
  auto stopAt = std::chrono::steady_clock::now();
  control.RequestStop();
  EXPECT_EQ(result.get(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 1s);
  // A stopped control fails new transfers at once, until a reset.
  TimedInetArgs again;
  again.net = args.net;
  EXPECT_EQ(TimedInetRequest(server.Url("/slow"), again), "");
}

TEST(TransferControl, APauseHoldsATransferAndResumeCompletesIt) {
  std::atomic<bool> firstPartSent{false}, goOn{false};
  std::string body(2000, 'p');
  RawServer server(SlowBody(body, 1000, 1ms, &firstPartSent, &goOn));
  TransferControl control;
  TimedInetArgs args;
  args.timeLimit = 400ms;  // pauses do not count against the limit
  args.net.control = &control;
  auto result = std::async(std::launch::async, [&] { return TimedInetRequest(server.Url("/p"), args); });
  while (!firstPartSent) std::this_thread::sleep_for(5ms);
  control.Pause();
  goOn = true;
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
  control.Resume();
  EXPECT_EQ(result.get(), body);
  // A stop also ends a paused transfer.
  control.Pause();
  auto held = std::async(std::launch::async, [&] { return TimedInetRequest(server.Url("/p"), args); });
  std::this_thread::sleep_for(200ms);
  control.RequestStop();
  EXPECT_EQ(held.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(held.get(), "");
}

TEST(ConnectionPool, RequestsOfOneRunReuseConnections) {
  RawServer server(testing::Always(RawServer::Response("200 OK", "img")));
  ConnectionPool pool;
  ComHttpArgs args;
  args.net.pool = &pool;
  auto worker = [&] {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ComHttpRequest(server.Url("/" + std::to_string(i) + ".jpg"), args), "img");
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(server.Requests().size(), 20u);
  EXPECT_EQ(server.Connections(), 2);  // one per worker thread
}

TEST(Transport, SendsTheBodyInPiecesOfTheRemainderThen2048) {
  RawServer server(testing::Always(RawServer::Response("200 OK", "")));
  struct Case {
    size_t size;
    std::vector<std::int64_t> sent;
  };
  const Case cases[] = {{5000, {904, 2952, 5000}}, {4096, {2048, 4096}}, {2048, {2048}}, {100, {100}}};
  for (const Case& c : cases) {
    std::string body(c.size, 'u');
    std::vector<std::int64_t> sent;
    HttpRequest r;
    r.method = "POST";
    r.url = server.Url("/up");
    r.body = body;
    r.bodyInPieces = true;
    r.onBodySent = [&sent](std::int64_t n) { sent.push_back(n); };
    HttpResponse response = PerformRequest(r);
    EXPECT_TRUE(response.ok) << response.error;
    EXPECT_EQ(sent, c.sent) << c.size;
    EXPECT_EQ(server.Requests().back().substr(server.Requests().back().size() - c.size), body);
  }
}

}  // namespace
}  // namespace morvane::net
