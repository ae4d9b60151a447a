// A loopback HTTP/1.1 server that serves generated pictures, for the demo,
// the tests and the benchmarks. Paths:
//   /img/NAME.jpg|png|gif|bmp|tif   a small picture of that type (bytes depend on NAME)
//   /main/NAME.jpg                  the same, for main pictures
//   /404/...                        a 404 page whose body says "404 Not Found"
//   /html/...                       a 200 HTML page without "404"
//   /placeholder.gif                the one-pixel placeholder GIF
//   /tiff/...                       a TIFF picture
//   /redirect/REST                  302 to /REST
//   /hang/...                       reads the request and never answers
//   /reset/...                      sends half a body, then resets the connection
//   /slow/NAME.jpg                  a picture sent in small pieces, 20 ms apart
//   /trickle/NAME.jpg               a picture sent one byte every 200 ms
//   /status/CODE/...                status CODE with a small HTML body
//   /answer/KIND/...                200 with a body that is no picture, as image/jpeg: text,
//                                   json, xml, gbk, linefeed, notfound, notfound-gbk, ref,
//                                   id, nofile, empty
//   /204/...                        204 No Content
//   /cut/...                        headers that promise a body, then the connection closes
// Every answer waits `latency` first. Connections are kept alive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::tools {

// The bytes served for /img/NAME (also used by tests to check stored files).
std::string PictureBytes(const std::string& path);

class PictureServer {
 public:
  struct Options {
    uint16_t port = 0;  // 0: any free port
    std::chrono::milliseconds latency{0};
  };
  PictureServer();
  ~PictureServer();
  PictureServer(const PictureServer&) = delete;
  PictureServer& operator=(const PictureServer&) = delete;

  // Listens on 127.0.0.1; returns false (and `error`) when it cannot.
  bool Start(const Options& options, std::string* error = nullptr);
  void Stop();
  uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  long requests() const { return requests_.load(); }
  // Requests so far by path.
  std::map<std::string, long> requestsByPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requestsFor_;
  }

 private:
  void AcceptLoop();
  void Serve(int fd);

  Options options_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<long> requests_{0};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::map<std::string, long> requestsFor_;
  std::vector<std::thread> connections_;
  std::vector<int> openFds_;
};

}  // namespace morvane::tools
