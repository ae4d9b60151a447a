/*
 * Answers HTTP requests on a loopback port, with the path deciding what comes back or how the
 * connection goes wrong. Start binds the listener and launches the accept thread; that thread
 * gives each accepted connection its own thread, which runs Serve until the peer closes, a send
 * fails, a path calls for a break or the server stops. The loops watch stopping_ between short
 * waits, while mutex_ guards openFds_, connections_ and the counts per path. Stop relies on a
 * fixed order: accept thread first, then the connections.
 */
#include "tools/picture_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>

namespace morvane::tools {

namespace {

// One send may take only part of the data, so this loops until all of it is handed over.
// MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE that would end the
// process.
bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Content-Length is what lets a client on a kept connection find the end of the body. `extra` must
// hold whole header lines, each with its own CRLF, because the blank line follows it directly.
std::string Response(int status, const char* reason, const std::string& type, const std::string& body,
                     const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

}  // namespace

PictureServer::PictureServer() = default;

// A std::thread that is still joinable ends the process when destroyed, so the threads are joined
// here first.
PictureServer::~PictureServer() { Stop(); }

bool PictureServer::Start(const Options& options, std::string* error) {
  options_ = options;
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 128) != 0) {
    // The message is built before close, which could overwrite errno.
    if (error) *error = std::string("cannot listen on 127.0.0.1:") + std::to_string(options.port) + ": " + std::strerror(errno);
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  // With port 0 the kernel picks the port, so the real number is read back for port() and base().
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Must be cleared before the thread starts: after an earlier Stop it is still true and
  // AcceptLoop would return at once.
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void PictureServer::Stop() {
  if (listenFd_ < 0) return;
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  // Once this thread is joined, nothing can add to openFds_ or connections_ any more.
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes threads blocked in recv or send. Serve unlists its descriptor before closing it, so
    // those listed here are still open.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(connections_);
  }
  // Joined without the lock, since Serve takes mutex_ on its way out and would otherwise deadlock
  // with this loop.
  for (auto& t : threads) t.join();
}

void PictureServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Held until the thread is stored, so the descriptor is listed before Serve can try to remove
    // it.
    std::lock_guard<std::mutex> lock(mutex_);
    openFds_.push_back(fd);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

// The bodies of /answer/KIND/...: answers that are not pictures, all served
// with a picture's content type.
static std::string AnswerBody(const std::string& kind) {
  if (kind == "text") return "Service temporarily unavailable";
  if (kind == "json") return "{\"code\":\"SYSTEM_BUSY\",\"message\":\"try later\"}";
  if (kind == "xml") return "<?xml version=\"1.0\"?><error>busy</error>";
  if (kind == "gbk") return "\xCF\xB5\xCD\xB3\xC3\xA6";  // "系统忙" in GBK
  if (kind == "linefeed") return "\nBM not a picture";         // starts like PCX, then like BMP
  if (kind == "notfound") return "404 Not Found";
  if (kind == "notfound-gbk") return "404 \xD2\xB3\xC3\xE6\xB2\xBB\xB4\xE6\xD4\xDA";  // "404 页面不存在"
  if (kind == "ref") return "ref 2404913: not found";
  if (kind == "id") return "id 404113";
  if (kind == "nofile") return "No input file specified.\n";
  // An unknown kind ends up here too.
  return {};  // "empty"
}

void PictureServer::Serve(int fd) {
  // Bytes that arrive beyond the current request stay here for the next turn of the loop.
  std::string buffer;
  char chunk[8192];
  bool open = true;
  while (open && !stopping_) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        if (stopping_) { open = false; break; }
        continue;
      }
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) { open = false; break; }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    if (!open) break;
    const std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    // Request bodies (POST) are read and ignored.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Lowercasing keeps the length, so the offset found is valid in head as well; 17 is the length
    // of the search text. Its leading CRLF keeps names that merely end in "content-length" from
    // matching.
    size_t cl = lower.find("\r\ncontent-length:");
    if (cl != std::string::npos) {
      size_t want = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
      while (buffer.size() < want) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) { open = false; break; }
        buffer.append(chunk, static_cast<size_t>(n));
      }
      buffer.erase(0, std::min(want, buffer.size()));
    }
    ++requests_;
    // For "GET /img/a.jpg HTTP/1.1" sp1 is 3 and sp2 is 14, so the path is the 10 characters from
    // index 4.
    size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    std::string path = sp1 == std::string::npos ? "/" : head.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted before the query is cut off, so "/img/a.jpg?x=1" has its own entry although it
      // gets the same bytes as "/img/a.jpg".
      ++requestsFor_[path];
    }
    size_t q = path.find('?');
    if (q != std::string::npos) path.resize(q);
    if (options_.latency.count() > 0) std::this_thread::sleep_for(options_.latency);

    if (path.rfind("/hang/", 0) == 0) {
      while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      break;
    }
    if (path.rfind("/reset/", 0) == 0) {
      std::string body = PictureBytes(path + ".jpg");
      std::string resp = Response(200, "OK", "image/jpeg", body);
      // The header still states the full length: of a 1000-byte body, 500 bytes are sent.
      SendAll(fd, resp.substr(0, resp.size() - body.size() / 2));
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);  // close sends a reset
      break;
    }
    if (path.rfind("/cut/", 0) == 0) {
      // The headers promise a body; the connection closes right after them.
      SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 1000\r\n\r\n");
      break;
    }
    if (path.rfind("/slow/", 0) == 0) {
      std::string body = PictureBytes(path);
      std::string header = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      if (!SendAll(fd, header)) break;
      bool sent = true;
      // A 1000-byte body takes 16 pieces, about 320 ms.
      for (size_t i = 0; i < body.size() && !stopping_; i += 64) {
        if (!SendAll(fd, body.substr(i, 64))) { sent = false; break; }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!sent) break;
      continue;
    }
    if (path.rfind("/trickle/", 0) == 0) {
      // A picture one byte at a time, 200 ms apart.
      std::string body = PictureBytes(path);
      std::string header = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      if (!SendAll(fd, header)) break;
      bool sent = true;
      // Bodies have at least 604 bytes, so a full one takes over two minutes; checking stopping_
      // at each byte keeps Stop from waiting that long.
      for (size_t i = 0; i < body.size() && !stopping_; ++i) {
        if (!SendAll(fd, body.substr(i, 1))) { sent = false; break; }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      if (!sent || stopping_) break;
      continue;
    }
    std::string resp;
    if (path.rfind("/status/", 0) == 0) {
      // /status/CODE/...: that status with a small HTML body.
      const int code = std::atoi(path.c_str() + 8);
      // atoi stops at the next slash, so "/status/503/a" gives 503; text that is no number gives
      // 0.
      resp = Response(code, "Status", "text/html", "<html><body>status page</body></html>");
    } else if (path.rfind("/img/", 0) == 0 || path.rfind("/main/", 0) == 0) {
      // The whole path, "/img/" included, seeds the bytes, so a check must pass the same string to
      // PictureBytes.
      resp = Response(200, "OK", "image/jpeg", PictureBytes(path));
    } else if (path.rfind("/404/", 0) == 0) {
      resp = Response(404, "Not Found", "text/html", "<html><body><h1>404 Not Found</h1></body></html>");
    } else if (path.rfind("/answer/", 0) == 0) {
      // In "/answer/gbk/1" the next slash is at 11, which leaves 3 characters, "gbk". Without a
      // second slash the rest of the path is the kind.
      resp = Response(200, "OK", "image/jpeg", AnswerBody(path.substr(8, path.find('/', 8) - 8)));
    } else if (path.rfind("/204/", 0) == 0) {
      resp = Response(204, "No Content", "image/jpeg", "");
    } else if (path.rfind("/html/", 0) == 0) {
      resp = Response(200, "OK", "text/html", "<html><body>Server busy, try later</body></html>");
    } else if (path == "/placeholder.gif") {
      static const char gif[] =
          "\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x91\x00\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\x00\x00\x00\x21\xF9"
          "\x04\x01\x00\x00\x02\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x54\x01\x00\x3B";
      // The explicit length keeps the zero bytes inside the picture and drops the literal's
      // terminator.
      resp = Response(200, "OK", "image/gif", std::string(gif, sizeof gif - 1));
    } else if (path.rfind("/tiff/", 0) == 0) {
      // The added suffix selects the TIFF header, and it is also part of the seed.
      resp = Response(200, "OK", "image/tiff", PictureBytes(path + ".tif"));
    } else if (path.rfind("/redirect/", 0) == 0) {
      // "/redirect/img/a.jpg" leads to "/img/a.jpg"; the query is already gone.
      resp = Response(302, "Found", "text/html", "", "Location: /" + path.substr(10) + "\r\n");
    } else {
      resp = Response(404, "Not Found", "text/html", "<html>404 Not Found</html>");
    }
    if (!SendAll(fd, resp)) break;
  }
  {
    // Unlisted before close, because the kernel may reuse the number at once and Stop would then
    // shut down a different descriptor.
    std::lock_guard<std::mutex> lock(mutex_);
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  }
  ::close(fd);
}

}  // namespace morvane::tools
