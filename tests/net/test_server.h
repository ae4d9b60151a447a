// Loopback servers for the network tests: a raw HTTP/1.1 server that records
// every request byte for byte and answers through a handler (keep-alive,
// never answering, slow bodies), and a test CA with a server certificate.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace morvane::net::testing {

// Runs during static initialization, so that a write to a closed socket anywhere in the process
// returns an error instead of ending the test program. Being inline, the variable is shared by the
// test files that include this header.
inline const bool kIgnoreSigpipe = [] {
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

// One thread accepts and each connection gets a thread of its own, so a handler can run on several
// threads at once and must protect what it shares. mutex_ guards threads_ and requests_; the flag
// and the counter are atomic and read without it.
class RawServer {
 public:
  class Writer {
   public:
    Writer(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
    bool Send(std::string_view bytes) {
      while (!bytes.empty()) {
        // send may take only part of the bytes, so the loop drops what went out and offers the
        // rest.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
      }
      return true;
    }
    // Sleeps, waking early when the server stops; false then.
    bool Sleep(std::chrono::milliseconds ms) {
      auto until = std::chrono::steady_clock::now() + ms;
      while (std::chrono::steady_clock::now() < until) {
        if (stopping_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return !stopping_;
    }
    bool Stopping() const { return stopping_; }

   private:
    int fd_;
    // Refers to the server's own flag, so a Writer must not outlive its server; the destructor
    // joins the serving threads before the flag goes.
    const std::atomic<bool>& stopping_;
  };

  // Answers one request; returns whether the connection stays open.
  using Handler = std::function<bool(const std::string& request, Writer& out)>;

  explicit RawServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 64);
    socklen_t len = sizeof addr;
    // The port in addr was left at 0, which lets the system pick a free one; the number it chose
    // is read back here.
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, in the constructor's body: AcceptLoop uses mutex_ and threads_, which are
    // declared after acceptor_ and must exist by now.
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~RawServer() {
    stopping_ = true;
    // Once the acceptor has ended, no new thread can be added to threads_, so the swap below
    // catches them all.
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads.swap(threads_);
    }
    // Joined without the lock, because a Serve thread may still need mutex_ to record a request
    // and would otherwise deadlock with this one.
    for (auto& t : threads) t.join();
    ::close(listen_);
  }

  int port() const { return port_; }
  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int Connections() const { return connections_; }

  // A complete response with a Content-Length.
  static std::string Response(std::string_view status, std::string_view body, std::string_view extraHeaders = "") {
    // extraHeaders must end each of its lines with CR LF, since the blank line follows directly.
    // Response("200 OK", "img") gives a Content-Length of 3, the blank line and "img".
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           std::string(extraHeaders) + "\r\n" + std::string(body);
  }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      pollfd p{listen_, POLLIN, 0};
      // The 20 ms timeout brings the loop back to check stopping_ even when nobody connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++connections_;
      std::lock_guard<std::mutex> lock(mutex_);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Reads one request (headers and a Content-Length body); false at the end.
  bool ReadRequest(int fd, std::string& pending, std::string& request) {
    for (;;) {
      size_t end = pending.find("\r\n\r\n");
      if (!pending.empty() && !std::isalpha(static_cast<unsigned char>(pending[0]))) return false;  // not HTTP (TLS)
      if (end != std::string::npos) {
        size_t length = 0;
        std::string head = pending.substr(0, end);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t cl = head.find("\r\ncontent-length:");
        // 17 is the length of the searched text with its CR LF; strtoul skips the space after the
        // colon. For a 34-byte head with "Content-Length: 5", the request is complete at 34 + 4 +
        // 5 = 43 bytes. Without the header, length stays 0 and the request ends at the blank line.
        if (cl != std::string::npos) length = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
        if (pending.size() >= end + 4 + length) {
          request = pending.substr(0, end + 4 + length);
          pending.erase(0, end + 4 + length);
          return true;
        }
      }
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, 20);
      if (stopping_) return false;
      if (ready <= 0) continue;
      char buffer[65536];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      pending.append(buffer, static_cast<size_t>(n));
    }
  }

  void Serve(int fd) {
    std::string pending, request;
    Writer writer(fd, stopping_);
    while (!stopping_ && ReadRequest(fd, pending, request)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the handler answers, so a client that has its answer also finds its
        // request in Requests().
        requests_.push_back(request);
      }
      // Called without the lock, so a slow handler holds up neither other connections nor
      // Requests().
      if (!handler_(request, writer)) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::string> requests_;
};

// Answers every request with the same response and keeps the connection.
inline RawServer::Handler Always(std::string response) {
  return [response](const std::string&, RawServer::Writer& out) { return out.Send(response); };
}

// A test CA and a server certificate for localhost and 127.0.0.1, made with
// the openssl command in a temporary folder.
struct TestCertificates {
  morvane::testing_support::TempDir dir;
  std::string caFile, certFile, keyFile, otherCaFile;
  bool ok = false;

  TestCertificates() {
    const std::string d = dir.path();
    caFile = d + "ca.pem";
    certFile = d + "server.pem";
    keyFile = d + "server.key";
    otherCaFile = d + "other-ca.pem";
    // -nodes leaves the keys without a passphrase, so they can be loaded unattended.
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    std::string quiet = " >/dev/null 2>&1";
    // The steps are chained with &&, so the first failure ends the script and leaves ok false. The
    // server certificate is signed by ca.pem; other-ca.pem signs nothing here and serves as a CA
    // that does not match.
    std::string script =
        "cd '" + d + "' && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext" +
        " && openssl req -x509" + ec + "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Morvane Test CA'" + quiet +
        " && openssl req -x509" + ec + "-keyout other.key -out other-ca.pem -days 2 -subj '/CN=Other CA'" + quiet +
        " && openssl req" + ec + "-keyout server.key -out server.csr -subj '/CN=localhost'" + quiet +
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile san.ext" + quiet;
    ok = std::system(script.c_str()) == 0;
  }
};

}  // namespace morvane::net::testing
