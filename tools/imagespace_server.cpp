#include "tools/imagespace_server.h"

#include <httplib.h>
#include <zlib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string_view>

#include "util/codepage.h"
#include "util/text.h"

namespace morvane::tools {

namespace {

using Clock = std::chrono::steady_clock;

// HandleUpload compares the whole Content-Type with this text and ParseUpload compares each
// delimiter, so a client must send exactly this boundary.
const std::string kBoundary = "----------NzE2QjhBN0EtQkVFMS05RDM5LTdGMTEtQjhCNENFMDZCN0M3";
const std::string kDelimiter = "--" + kBoundary;
// Compared as one string with everything after the "?", so the same parameters in another order
// are answered 400.
const std::string kUploadQuery = "cmd=json_file_upload&_input_charset=UTF-8&_output_charset=UTF-8&source=tadget";
// The one-pixel GIF that image hosts serve for a missing picture.
constexpr char kPlaceholder[] =
    "\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x91\x00\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\x00\x00\x00\x21\xF9"
    "\x04\x01\x00\x00\x02\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x54\x01\x00\x3B";
// Fills the digits from the last to the first and drops whatever bits do not fit: Hex(0x1234, 2)
// gives "34", Hex(5, 4) gives "0005". PictureName relies on the dropping to take only 32 bits of
// its second hash.
std::string Hex(uint64_t v, int digits) {
  static const char* k = "0123456789abcdef";
  std::string s(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = k[v & 15];
  return s;
}

// Splits at ";" and then at the first "=", so a value may itself hold "=": "a=1; b=x=y" gives a ->
// "1" and b -> "x=y". Entries without "=" are ignored, and a repeated name keeps its last value.
std::map<std::string, std::string> ParseCookies(const std::string& header) {
  std::map<std::string, std::string> cookies;
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string entry = header.substr(start, end - start);
    size_t b = entry.find_first_not_of(' ');
    if (b != std::string::npos) {
      entry = entry.substr(b);
      size_t eq = entry.find('=');
      if (eq != std::string::npos) cookies[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    start = end + 1;
  }
  return cookies;
}


// A value of a form body ("a=1&b=2"); `found` tells whether the key is there.
std::vector<std::pair<std::string, std::string>> FormPairs(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  // The loop also runs with start at the very end, so "a=1&" gives two pairs, the second one
  // empty, and an empty body gives one empty pair. HandlePublish counts the pairs, so this matters
  // there. Nothing is percent-decoded.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    size_t eq = pair.find('=');
    if (eq == std::string::npos) pairs.emplace_back(pair, "");
    else pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    if (end == body.size()) break;
    start = end + 1;
  }
  return pairs;
}

// A connection's bytes for the HTTP library: reads come from a large buffer
// filled by blocking receives, writes are gathered and sent once per answer.
// (The library's own socket stream polls before every read and write, which
// makes a loopback benchmark measure the server.)
class BufferedStream : public httplib::Stream {
 public:
  // Holds a reference to the server's stop flag, which must outlive the stream. The stream does
  // not own the socket: process_and_close_socket closes it.
  BufferedStream(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  // Answering true without asking the socket spares a poll; the waiting happens in Fill when the
  // buffer is empty.
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  // Hands out what is buffered, which may be less than asked for: with 10 bytes left, a read of
  // 100 returns 10, so callers must loop. The end of the connection, a receive error and the
  // server's stop all give -1.
  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_ && !Fill()) return -1;
    size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, in_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }
  // Only gathers, so it always reports success; a connection that is gone shows up later, in
  // Flush.
  ssize_t write(const char* ptr, size_t size) override {
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  int socket() const override { return fd_; }

  // What has arrived and not been read yet; waits for bytes when there
  // are none. Empty when the connection ended.
  std::string_view Pending() {
    // The returned view points into in_ and holds only until a later read or Pending has to refill
    // the buffer. Bytes already there are returned without another receive, so a request head that
    // arrives in two parts is seen here only by its first part.
    if (begin_ == end_ && !Fill()) return {};
    return {in_ + begin_, end_ - begin_};
  }
  // Drops buffered bytes only and never receives more, so n should come from what Pending
  // returned.
  void Skip(size_t n) { begin_ += std::min(n, end_ - begin_); }

  bool Flush() {
    size_t done = 0;
    while (done < out_.size()) {
      // send may take just a part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an
      // error return; otherwise SIGPIPE would end the whole process.
      ssize_t n = ::send(fd_, out_.data() + done, out_.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    out_.clear();
    return true;
  }

 private:
  // Overwrites the buffer from its start, so it may be called only when begin_ == end_; unread
  // bytes would be lost. When the receive time limit passes, the loop comes round to look at
  // stopping_ again.
  bool Fill() {
    while (!stopping_) {
      ssize_t n = ::recv(fd_, in_, sizeof in_, 0);
      if (n > 0) {
        begin_ = 0;
        end_ = static_cast<size_t>(n);
        return true;
      }
      if (n == 0) return false;
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;  // EAGAIN: the receive time limit
    }
    return false;
  }

  int fd_;
  const std::atomic<bool>& stopping_;
  // This array makes the object over 64 KB large, which is why process_and_close_socket allocates
  // the stream on the heap and not on a pool thread's stack.
  char in_[65536];
  size_t begin_ = 0, end_ = 0;
  std::string out_;
};

// A request that the server answers without the HTTP library's parsing
// and routing: the uploads, which a benchmark sends by the thousand and
// which should cost the server about what a picture download does. Only a
// plain request whose head has arrived whole qualifies (a body by length,
// no "Expect", no chunks); any other goes the library's way.
struct QuickRoute {
  std::string path;  // requests to "path?..." with the method POST
  std::function<void(const httplib::Request&, httplib::Response&)> handler;
};

// Used by the quick route alone, which writes its status line itself. A status that the upload
// handler newly returns needs a case here, or it goes out as "Unknown".
const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

// Reads the request head at the start of `pending` into `req`; false when
// it is not one for the quick route. `headLength` covers the blank line.
bool ParseQuickHead(std::string_view pending, const std::string& path, httplib::Request& req, size_t& headLength,
                    size_t& bodyLength, bool& close) {
  // The "?" belongs to the compared text, so a longer path that begins alike does not match. On a
  // false return the output arguments may be partly filled; Quick then throws its request away.
  const std::string start = "POST " + path + "?";
  if (pending.substr(0, start.size()) != start) return false;
  const size_t end = pending.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  // Keeps the line end of the last field but not the blank line, so that the search for "\r\n" in
  // the loop below finds an end for each field.
  std::string_view head = pending.substr(0, end + 2);
  size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  const size_t space = line.rfind(' ');
  // "POST " takes indexes 0 to 4, so the target begins at 5 and a last space at 5 or before leaves
  // none. In "POST /x?a HTTP/1.1" the last space is at 9, and the target is the 4 characters from
  // 5 on.
  if (space <= 5 || line.substr(space + 1) != "HTTP/1.1") return false;
  req.method = "POST";
  req.version = "HTTP/1.1";
  req.target = std::string(line.substr(5, space - 5));
  req.path = path;
  bool haveLength = false;
  for (size_t at = lineEnd + 2; at < head.size();) {
    const size_t next = head.find("\r\n", at);
    std::string_view field = head.substr(at, next - at);
    at = next + 2;
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string name(field.substr(0, colon));
    std::string value = TrimAscii(field.substr(colon + 1));
    const std::string lower = AsciiLower(name);
    // These fields ask for an interim answer or for decoding of the body, which only the library's
    // way provides.
    if (lower == "expect" || lower == "transfer-encoding") return false;
    if (lower == "content-length") {
      // At most nine digits keep the number well inside the range of stoul, which would throw on
      // overflow. A repeated, empty or non-numeric length is left to the library to judge.
      if (haveLength || value.empty() || value.size() > 9 ||
          value.find_first_not_of("0123456789") != std::string::npos)
        return false;
      bodyLength = std::stoul(value);
      haveLength = true;
    }
    // HTTP/1.1 keeps a connection open unless told otherwise, so `close` stays as the caller set
    // it when the field is absent.
    if (lower == "connection") close = AsciiLower(value) == "close";
    req.headers.emplace(std::move(name), std::move(value));
  }
  headLength = end + 4;
  // Without a Content-Length the quick route could not tell where the body ends.
  return haveLength;
}

// An answer the connection's next request reads first (AnswerBadRequests):
// each connection is served by one thread from its first request to its last.
thread_local std::string tStrayAnswer;

// The HTTP library's routing and messages over BufferedStream; the open
// connections are known, so that Stop ends them at once.
class LoopbackHttpServer : public httplib::Server {
 public:
  explicit LoopbackHttpServer(const std::atomic<bool>& stopping) : stopping_(stopping) {}

  static constexpr size_t kMostBody = 64u * 1024u * 1024u;  // the largest request body taken

  // To be called before the server listens: connection threads read quick_ without a lock.
  void SetQuickRoute(QuickRoute route) { quick_ = std::move(route); }

  // Shuts the sockets down without closing them. That wakes a thread blocked in recv, and the
  // thread then closes its own descriptor.
  void EndConnections() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  // Serves one connection from its first request to its last on a pool thread. Each round waits
  // for bytes, tries the quick route, falls back to the library and sends the gathered answer in
  // one go.
  bool process_and_close_socket(int sock) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fds_.insert(sock);
    }
    timeval limit{1, 0};  // a blocked receive looks at the stop once a second
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    auto stream = std::make_unique<BufferedStream>(sock, stopping_);
    bool closed = false;
    // A pool thread serves many connections one after another; a stray answer left by a connection
    // that ended early must not reach the next one.
    tStrayAnswer.clear();
    while (!stopping_) {
      if (stream->Pending().empty()) break;
      // Sent only once the next request has begun to arrive and ahead of its own answer. A client
      // that goes on using the connection after a 400 therefore reads the stray text as the answer
      // to its new request.
      if (!tStrayAnswer.empty()) {
        stream->write(tStrayAnswer.data(), tStrayAnswer.size());
        tStrayAnswer.clear();
        if (!stream->Flush()) break;
      }
      bool ok;
      // When Quick returns false it has consumed nothing, so the library still finds the request's
      // first byte in the buffer.
      if (!Quick(*stream, ok, closed)) ok = process_request(*stream, false, closed, [](httplib::Request&) {});
      // Flush stands first so that an answer is sent even when the request failed or the
      // connection is to close.
      if (!stream->Flush() || !ok || closed) break;
    }
    {
      // The descriptor leaves the set before it is closed. After the close the system may give the
      // same number to a new connection, and EndConnections would shut down the wrong one.
      std::lock_guard<std::mutex> lock(mutex_);
      fds_.erase(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }

  // Answers a request of the quick route; false when the request is not
  // one (nothing of it is read then).
  bool Quick(BufferedStream& stream, bool& ok, bool& closed) {
    if (!quick_.handler) return false;
    httplib::Request req;
    size_t headLength = 0, bodyLength = 0;
    bool close = false;
    // A body above the limit also goes to the library, whose payload limit is set to the same
    // kMostBody in Start.
    if (!ParseQuickHead(stream.Pending(), quick_.path, req, headLength, bodyLength, close) ||
        bodyLength > kMostBody)
      return false;
    // From here on the request belongs to this route. Body bytes that came along with the head are
    // still buffered, and the reads below take them first.
    stream.Skip(headLength);
    req.body.resize(bodyLength);
    for (size_t done = 0; done < bodyLength;) {
      const ssize_t n = stream.read(req.body.data() + done, bodyLength - done);
      if (n <= 0) {
        // The connection ended within the body. Returning true with ok false says that the request
        // was taken but failed, and the connection loop then stops.
        ok = false;
        return true;
      }
      done += static_cast<size_t>(n);
    }
    httplib::Response res;
    quick_.handler(req, res);
    // The library uses -1 for a status that no handler has set; HandleUpload leaves it so when the
    // server stops while the upload is held.
    if (res.status == -1) res.status = 200;
    // The header fields as the library writes them: in its order, which
    // is by name.
    if (close) res.set_header("Connection", "close");
    else res.set_header("Keep-Alive", "timeout=5, max=5");
    res.set_header("Content-Length", std::to_string(res.body.size()));
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + StatusText(res.status) + "\r\n";
    for (const auto& [name, value] : res.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    // Head and body are only gathered here; the connection loop's Flush sends both together.
    stream.write(head.data(), head.size());
    stream.write(res.body.data(), res.body.size());
    ok = true;
    closed = close;
    return true;
  }

  const std::atomic<bool>& stopping_;
  std::mutex mutex_;
  std::set<int> fds_;
  QuickRoute quick_;
};

}  // namespace

// windowBits chooses the wrapper as zlib defines it: MAX_WBITS gives a zlib stream, and 16 added
// to it a gzip stream.
std::string Compress(const std::string& data, int windowBits) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // The buffer is sized for the worst case, so one deflate call with Z_FINISH can complete the
  // stream; total_out then tells how much of it was used.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The state of one run: Start creates it and Stop destroys it, so logins, settings, pictures and
// records do not survive a restart. The request counters are kept in the owner instead.
struct ImageSpaceServer::Impl {
  ImageSpaceServer& owner;
  // Set before the server listens and only read afterwards, so handlers use it without the mutex.
  Options options;
  // Must be declared before `server`, which takes a reference to it when constructed; members are
  // destroyed in reverse order, so the flag also outlives the server.
  std::atomic<bool> stopping{false};
  LoopbackHttpServer server{stopping};
  std::thread thread;

  mutable std::mutex mutex;
  // Notified when an upload begins to wait or has been handled, when uploads hanging or the
  // check's failure is switched, and when the server stops.
  std::condition_variable changed;
  std::map<std::string, std::string> sessions;  // cookie2 value -> form token
  std::map<std::string, std::string> stored;    // name -> bytes
  std::map<std::string, int> failures;          // name -> uploads still to refuse
  // Pictures that have come as far as the decision to refuse or store, kept even while
  // failEveryFirst is off.
  std::set<std::string> seenNames;
  std::set<std::string> protectedNames;
  std::vector<Upload> uploads;
  std::vector<ItemRequest> itemRequests;
  bool expired = false;
  bool failEveryFirst = false;
  bool hang = false;
  // Uploads held at this moment by the delay or by `hang`, not a running total.
  int waiting = 0;
  int handling = 0;  // uploads being handled
  std::chrono::milliseconds delay{0};
  AnswerForm answerForm = AnswerForm::Normal;
  int refuseEvery = 0;
  std::map<std::string, int> arrival;  // name -> order of first arrival, from 1
  // When not empty, put between the quotes of the answer's JSON as it stands, so it must already
  // be escaped.
  std::string fullUrl;
  CheckFault checkFault = CheckFault::None;
  Encoding encoding = Encoding::Gzip;
  bool growingCookie = false;
  size_t cookieGrowth = 0;
  std::string uploadAnswer;
  std::string folderRecords;
  int badRequests = 0;
  MissingPicture missing = MissingPicture::NotFound;
  std::mt19937_64 random{std::random_device{}()};
  long fileIds = 0;

  explicit Impl(ImageSpaceServer& o) : owner(o) {}

  // The form token of a valid login, or empty.
  std::string LoggedIn(const httplib::Request& req) {
    // A login counts only when cookie2 names a known session and _tb_token_ equals the token of
    // that very session. `expired` refuses every login without deleting the sessions, so the old
    // cookies work again once it is cleared.
    std::map<std::string, std::string> cookies = ParseCookies(req.get_header_value("Cookie"));
    std::lock_guard<std::mutex> lock(mutex);
    if (expired) return {};
    auto session = cookies.find("cookie2");
    if (session == cookies.end()) return {};
    auto it = sessions.find(session->second);
    if (it == sessions.end()) return {};
    auto token = cookies.find("_tb_token_");
    return token != cookies.end() && token->second == it->second ? it->second : std::string();
  }

  // Returns the cookie text of a new login and its Set-Cookie values.
  std::pair<std::string, std::vector<std::string>> NewLogin() {
    // The lock also covers the random engine, which several threads may not use at once. Earlier
    // sessions stay in the map, so several logins can be valid side by side.
    std::lock_guard<std::mutex> lock(mutex);
    std::string session = Hex(random(), 16) + Hex(random(), 16);
    std::string token = Hex(random(), 12);
    std::string t = Hex(random(), 16);
    sessions[session] = token;
    return {"cookie2=" + session + "; _tb_token_=" + token + "; t=" + t,
            {"cookie2=" + session + "; Path=/; HttpOnly", "_tb_token_=" + token + "; Path=/", "t=" + t + "; Path=/"}};
  }

  std::string LoginPage(const std::string& note) {
    return Utf8ToGbk("<html><head><meta charset=\"gbk\"><title>登录 - 图片空间</title></head><body>" + note +
                     "<form method=\"post\" action=\"/redaction/manager.htm\">"
                     "<label>会员名 <input name=\"username\"></label> "
                     "<label>密码 <input name=\"password\" type=\"password\"></label> "
                     "<button type=\"submit\">登录</button></form></body></html>");
  }

  std::string ManagerPage() {
    std::string records;
    for (const Folder& f : options.folders) {
      if (!records.empty()) records += ",";
      records += "{\"name\":\"" + f.name + "\",\"id\":\"" + f.id + "\",\"type\":\"dir\"}";
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Replaces only the records in the script; the visible list below still shows the configured
      // folders, so the two can be made to differ.
      if (!folderRecords.empty()) records = folderRecords;
    }
    // What a person sees: the folder names; what a program reads: the records.
    std::string shown;
    for (const Folder& f : options.folders) shown += "<li>" + f.name + "</li>";
    return Utf8ToGbk("<html><head><meta charset=\"gbk\"><title>图片空间</title></head><body>"
                     "<div id=\"J_Manager\"><h3>图片空间</h3><p>已登录：" + options.user + "</p><ul>" + shown +
                     "</ul></div><script>var folders = [" + records + "];</script></body></html>");
  }

  void Encode(httplib::Response& res, const std::string& text) {
    Encoding e;
    {
      // Only the setting is read under the lock; compressing happens after its release, so that
      // other handlers need not wait for it.
      std::lock_guard<std::mutex> lock(mutex);
      e = encoding;
    }
    // A content type that the HTTP library leaves uncompressed: the encoding is ours.
    const char* type = "application/json;charset=UTF-8";
    if (e == Encoding::Gzip) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(Compress(text, 16 + MAX_WBITS), type);
    } else if (e == Encoding::Deflate) {
      res.set_header("Content-Encoding", "deflate");
      // HTTP's "deflate" means a zlib stream, hence MAX_WBITS without the 16.
      res.set_content(Compress(text, MAX_WBITS), type);
    } else {
      res.set_content(text, type);
    }
  }

  // Takes one of the 400 answers AnswerBadRequests asked for, when one is
  // left: the answer is set and the connection's next request reads the
  // stray answer first.
  bool BadRequest(httplib::Response& res) {
    {
      // Check and countdown share one lock, so that a count of 3 gives exactly three 400 answers
      // even when requests come in parallel.
      std::lock_guard<std::mutex> lock(mutex);
      if (badRequests <= 0) return false;
      --badRequests;
    }
    // Carries both a blocked check result and an upload's fullUrl, so it reads as a plausible
    // answer whether an upload or a check comes next on the connection.
    const std::string stray = "{\"success\":true,\"result\":{\"status\":\"blocked\",\"module\":\"imgProtect\"},"
                              "\"object\":{\"fullUrl\":\"http:\\/\\/127.0.0.1:" + std::to_string(owner.port_) +
                              "\\/imgextra\\/stray.jpg\",\"picDomainOption\":\"img\"}}";
    // A complete HTTP message written by hand, since it goes to the stream past the library. It
    // lies in this thread's variable until process_and_close_socket sees the connection's next
    // request.
    tStrayAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=UTF-8\r\nContent-Length: " +
                   std::to_string(stray.size()) + "\r\n\r\n" + stray;
    res.status = 400;
    res.set_content("{\"success\":false,\"errorCode\":\"BAD_REQUEST\"}", "application/json;charset=UTF-8");
    return true;
  }

  void RecordItem(const httplib::Request& req) {
    // Without keepRecords nothing is stored, and itemRequests() stays empty although the counters
    // still rise.
    if (!options.keepRecords) return;
    ItemRequest r;
    r.path = req.target;
    r.body = req.body;
    r.cookie = req.get_header_value("Cookie");
    r.acceptEncoding = req.get_header_value("Accept-Encoding");
    r.contentType = req.get_header_value("Content-Type");
    r.userAgent = req.get_header_value("User-Agent");
    r.referer = req.get_header_value("Referer");
    r.host = req.get_header_value("Host");
    std::lock_guard<std::mutex> lock(mutex);
    itemRequests.push_back(std::move(r));
  }

  // Parses an upload body strictly; false when anything differs from the
  // uploader's form.
  bool ParseUpload(const std::string& body, Upload& u) {
    const std::string head = kDelimiter +
                             "\r\nContent-Disposition: form-data; name=\"pic_file\"; filename=\"1.jpg\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n";
    if (body.compare(0, head.size(), head) != 0) return false;
    auto fieldHead = [](const std::string& name) {
      return "\r\n" + kDelimiter + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    };
    // The fields begin at the last "upload_m" part: the picture may hold anything.
    const std::string first = fieldHead("upload_m");
    // Searches backwards from one "\r" to the one before it. Picture bytes that happen to contain
    // the text of a field head come earlier in the body, so the last match is the true start of
    // the fields. An empty picture is found too, with the match right after the head.
    size_t fields = std::string::npos;
    for (size_t end = body.size(); end > head.size();) {
      const void* cr = memrchr(body.data() + head.size(), '\r', end - head.size());
      if (!cr) break;
      const size_t at = static_cast<size_t>(static_cast<const char*>(cr) - body.data());
      if (body.compare(at, first.size(), first) == 0) {
        fields = at;
        break;
      }
      // Leaves out the "\r" just tested; otherwise memrchr would find the same one again and the
      // loop would not end.
      end = at;
    }
    if (fields == std::string::npos) return false;
    // Filled before the fields are checked, so the record of a rejected upload may still hold a
    // picture.
    u.picture = body.substr(head.size(), fields - head.size());
    static const char* const kNames[] = {"upload_m", "dirId", "d", "watermark", "compress", "compressMaxWidth",
                                         "compressRate", "isPublic", "privateKey", "notify", "bizCode"};
    std::map<std::string, std::string> values;
    size_t at = fields;
    // The fields must come in exactly this order. `at` always rests on the "\r\n" before a
    // delimiter: fieldHead begins with those bytes, and each value ends just before the next ones.
    // After the last field, `at` rests on the closing delimiter.
    for (const char* name : kNames) {
      const std::string expect = fieldHead(name);
      if (body.compare(at, expect.size(), expect) != 0) return false;
      at += expect.size();
      size_t end = body.find("\r\n" + kDelimiter, at);
      if (end == std::string::npos) return false;
      values[name] = body.substr(at, end - at);
      at = end;
    }
    const std::string closing = "\r\n" + kDelimiter + "--\r\n";
    // The closing delimiter has to end the body exactly; one byte after it makes the upload
    // invalid.
    if (body.size() != at + closing.size() || body.compare(at, closing.size(), closing) != 0) return false;
    auto oneOf = [](const std::string& v, std::initializer_list<const char*> allowed) {
      for (const char* a : allowed)
        if (v == a) return true;
      return false;
    };
    if (values["upload_m"] != "NewFlash" || values["d"] != "1" || values["compress"] != "false" ||
        values["compressRate"] != "0.75" || values["privateKey"] != "null" || values["notify"] != "null" ||
        values["bizCode"] != "tu")
      return false;
    if (!oneOf(values["watermark"], {"true", "false"}) || !oneOf(values["isPublic"], {"true", "false"}) ||
        !oneOf(values["compressMaxWidth"], {"0", "620"}))
      return false;
    // The folder is only copied here; HandleUpload looks it up afterwards so that an unknown one
    // gets its own error code.
    u.folderId = values["dirId"];
    u.watermark = values["watermark"];
    u.isPublic = values["isPublic"];
    u.maxWidth = values["compressMaxWidth"];
    return true;
  }

  std::string FolderExists(const std::string& id) {
    for (const Folder& f : options.folders)
      if (f.id == id) return f.id;
    return {};
  }

  void HandleUpload(const httplib::Request& req, httplib::Response& res) {
    // Counted while it is handled, for WaitUntilUploadsAnswered.
    struct Handling {
      // The destructor lowers the count on every way out, also on the return at a stop. It is
      // declared before `u` and runs after the record has been stored, so whoever waits for a
      // count of 0 finds the records complete. The answer itself may not have been sent by then.
      Impl& impl;
      explicit Handling(Impl& i) : impl(i) {
        std::lock_guard<std::mutex> lock(impl.mutex);
        ++impl.handling;
      }
      ~Handling() {
        {
          std::lock_guard<std::mutex> lock(impl.mutex);
          --impl.handling;
        }
        impl.changed.notify_all();
      }
    } handling(*this);
    Upload u;
    u.target = req.target;
    u.contentType = req.get_header_value("Content-Type");
    u.cookie = req.get_header_value("Cookie");
    u.referer = req.get_header_value("Referer");
    u.userAgent = req.get_header_value("User-Agent");
    if (options.keepRecords) u.body = req.body;
    // Each finished answer goes through here, so refused uploads are recorded too. It moves `u`
    // into the records, so it must be called at most once and `u` not be used afterwards.
    auto answer = [&](int status, const std::string& json) {
      u.answer = json;
      res.status = status;
      res.set_content(json, "application/json;charset=UTF-8");
      if (!options.keepRecords) return;
      std::lock_guard<std::mutex> lock(mutex);
      uploads.push_back(std::move(u));
    };
    // Comes before the other checks, so that a requested 400 is used up by whichever upload
    // arrives next, valid or not.
    if (BadRequest(res)) return answer(400, res.body);
    if (u.contentType != "flexpost/form-data;boundary=" + kBoundary)
      return answer(400, "{\"success\":false,\"errorCode\":\"BAD_CONTENT_TYPE\"}");
    if (LoggedIn(req).empty())
      return answer(200, "{\"success\":false,\"errorCode\":\"NOT_LOGIN\",\"message\":\"请先登录\"}");
    u.parsed = ParseUpload(req.body, u);
    if (!u.parsed) return answer(400, "{\"success\":false,\"errorCode\":\"BAD_REQUEST\",\"message\":\"非法请求\"}");
    if (FolderExists(u.folderId).empty())
      return answer(200, "{\"success\":false,\"errorCode\":\"DIR_NOT_EXIST\",\"message\":\"目录不存在\"}");

    // The name depends on the bytes alone: uploading the same picture again meets the same failure
    // settings and overwrites the same stored entry.
    const std::string name = owner.PictureName(u.picture);
    bool refuse = false;
    AnswerForm form;
    std::string customUrl, customAnswer;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ++waiting;
      changed.notify_all();
      // The deadline is fixed when the wait begins, so a later SetUploadDelay does not affect
      // uploads already held. The short waits let the loop look at the clock again without a
      // notification.
      const Clock::time_point until = Clock::now() + delay;
      while (!stopping && (hang || Clock::now() < until)) changed.wait_for(lock, std::chrono::milliseconds(5));
      --waiting;
      // The server is stopping: the upload gets neither a picture stored nor a record.
      if (stopping) return;
      auto f = failures.find(name);
      if (f != failures.end() && f->second > 0) {
        // Counts down per attempt: after FailUploads(name, 2) the first two uploads of that
        // picture are refused and the third is stored.
        --f->second;
        refuse = true;
      } else if (failEveryFirst && !seenNames.count(name)) {
        refuse = true;
      }
      seenNames.insert(name);
      // emplace leaves an existing entry alone, so a retry keeps the number of its first arrival.
      // With refuseEvery 3 the third, sixth and ninth different pictures are refused at each
      // attempt, however often they are sent.
      const int order = arrival.emplace(name, static_cast<int>(arrival.size()) + 1).first->second;
      if (refuseEvery > 0 && order % refuseEvery == 0) refuse = true;
      form = answerForm;
      if (!fullUrl.empty()) customUrl = fullUrl;
      customAnswer = uploadAnswer;
      // The picture is copied only when the record needs it as well; otherwise it is moved, and
      // `u.picture` is not read again.
      if (!refuse) stored[name] = options.keepRecords ? u.picture : std::move(u.picture);
    }
    // A refusal is an HTTP 200 whose JSON says false, so a client has to read the body to notice
    // it.
    if (refuse) return answer(200, "{\"success\":false,\"errorCode\":\"SYSTEM_BUSY\",\"message\":\"系统繁忙，请稍后再试\"}");
    u.name = name;
    // An upload's answer carries a cookie of its own, which a client must not take into the login.
    res.set_header("Set-Cookie", "upload_ctx=1; Path=/");
    // The picture has already been stored at this point, whatever the custom answer says.
    if (!customAnswer.empty()) return answer(200, customAnswer);
    std::string url = "http:\\/\\/127.0.0.1:" + std::to_string(owner.port_) + "\\/imgextra\\/" + name;
    if (!customUrl.empty()) url = customUrl;
    std::string fileId = std::to_string(++fileIds);
    std::string json;
    switch (form) {
      case AnswerForm::Normal:
        json = "{\"success\":true,\"object\":{\"fileId\":\"" + fileId + "\",\"fileName\":\"1.jpg\",\"fullUrl\":\"" + url +
               "\",\"picDomainOption\":\"img\",\"dirId\":\"" + u.folderId + "\"}}";
        break;
      case AnswerForm::NoMarkers:
        json = "{\"success\":true,\"object\":{\"fileId\":\"" + fileId + "\",\"url\":\"" + url + "\"}}";
        break;
      case AnswerForm::EmptyFullUrl:
        json = "{\"success\":true,\"object\":{\"fileId\":\"" + fileId + "\",\"fullUrl\":\"\",\"picDomainOption\":\"img\"}}";
        break;
      case AnswerForm::NoPicDomainOption:
        json = "{\"success\":true,\"object\":{\"fileId\":\"" + fileId + "\",\"fullUrl\":\"" + url + "\"}}";
        break;
    }
    answer(200, json);
  }

  void HandlePublish(const httplib::Request& req, httplib::Response& res) {
    owner.publishRequests_.fetch_add(1);
    // Recorded before the checks, so that requests refused below appear in the records as well.
    RecordItem(req);
    const std::string token = LoggedIn(req);
    if (token.empty()) return Encode(res, "{\"success\":false,\"errorCode\":\"NOT_LOGIN\"}");
    std::vector<std::pair<std::string, std::string>> pairs = FormPairs(req.body);
    // The form must have exactly 229 pairs, with the login's own token as the last. Since
    // FormPairs counts empty pairs, a stray "&" at the end already makes it invalid.
    if (pairs.size() != 229 || pairs.back().first != "_tb_token_" || pairs.back().second != token)
      return Encode(res, "{\"success\":false,\"errorCode\":\"INVALID_FORM\"}");
    res.set_header("Set-Cookie", "publish_ctx=1; Path=/");
    Encode(res, "<html><body><form id=\"J_Publish\" action=\"/auction/publish/publish.htm?itemId=" + options.itemId +
                    "&catId=50010850\"></form></body></html>");
  }

  void HandleCheck(const httplib::Request& req, httplib::Response& res) {
    owner.checkRequests_.fetch_add(1);
    RecordItem(req);
    if (BadRequest(res)) return;
    if (LoggedIn(req).empty()) return Encode(res, "{\"success\":false,\"errorCode\":\"NOT_LOGIN\"}");
    CheckFault fault;
    {
      // While the setting is Hang the request is held; once it changes, the request goes on with
      // the new setting. The lock is released during each wait, so the setter can get in.
      std::unique_lock<std::mutex> lock(mutex);
      while (!stopping && checkFault == CheckFault::Hang) changed.wait_for(lock, std::chrono::milliseconds(5));
      if (stopping) return;
      fault = checkFault;
    }
    switch (fault) {
      case CheckFault::ServerError:
        res.status = 500;
        return res.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html");
      case CheckFault::Garbage:
        res.set_header("Content-Encoding", "gzip");
        // The length is given because the bytes hold a NUL, at which a plain C string would end: 4
        // bytes, the 7 of "garbage" and 2 more make 13.
        return res.set_content(std::string("\x1F\x8B\x08\0garbage\xFF\xFE", 13), "application/json;charset=UTF-8");
      case CheckFault::LoginPage:
        return Encode(res, LoginPage(""));
      case CheckFault::Empty:
        return res.set_content("", "application/json;charset=UTF-8");
      case CheckFault::Busy:
        return Encode(res, "{\"success\":false,\"errorCode\":\"SYSTEM_ERROR\",\"message\":\"系统繁忙，请稍后再试\"}");
      case CheckFault::NoResult:
        return Encode(res, "{\"success\":true}");
      case CheckFault::NotJson:
        return Encode(res, "blocked");
      case CheckFault::None:
      // The loop above leaves only when the setting is no longer Hang or the server stops, so this
      // case just completes the switch.
      case CheckFault::Hang:
        break;
    }
    const std::string prefix = "catId=50010850&module=imgProtect&itemId=" + options.itemId + "&pos=0&pic=";
    // The body is compared as raw text, so the order of the parameters counts; what follows "pic="
    // is taken whole as the picture's name.
    if (req.body.compare(0, prefix.size(), prefix) != 0)
      return Encode(res, "{\"success\":false,\"errorCode\":\"INVALID_ITEM\"}");
    const std::string name = req.body.substr(prefix.size());
    std::string cookieName = "chk_";
    // Keeps the cookie's name to letters, digits and "_": "ab12.jpg" gives "chk_ab12_jpg". Checks
    // of different pictures thus leave different cookies with the client.
    for (char c : name) cookieName += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    res.set_header("Set-Cookie", cookieName + "=1; Path=/");
    bool blocked;
    size_t growth = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      blocked = protectedNames.count(name) > 0;
      // Each check adds 1024 and takes the new total: the values of "t" are 1024, 2048, 3072
      // characters long, and so on. Switching the setting off does not reset the total.
      if (growingCookie) growth = cookieGrowth += 1024;
    }
    if (growth > 0) res.set_header("Set-Cookie", "t=" + std::string(growth, 'g') + "; Path=/");
    // Any name not marked as protected passes, also one that was never uploaded.
    Encode(res, blocked ? "{\"success\":true,\"result\":{\"status\":\"blocked\",\"module\":\"imgProtect\"}}"
                        : "{\"success\":true,\"result\":{\"status\":\"pass\",\"module\":\"imgProtect\"}}");
  }

  void Routes() {
    server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      // Counts each request that the library routes. The quick route does not come by here, so its
      // handler below adds to the same counter itself.
      owner.requests_.fetch_add(1);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/redaction/manager.htm", [this](const httplib::Request& req, httplib::Response& res) {
      owner.managerPageRequests_.fetch_add(1);
      res.set_content(LoggedIn(req).empty() ? LoginPage("") : ManagerPage(), "text/html; charset=GBK");
    });
    server.Post("/redaction/manager.htm", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_param_value("username") != options.user || req.get_param_value("password") != options.password) {
        res.set_content(LoginPage(Utf8ToGbk("<p>会员名或密码错误</p>")), "text/html; charset=GBK");
        return;
      }
      // A successful login sends the cookies and the manager page in the same answer, without a
      // redirect.
      for (const std::string& c : NewLogin().second) res.set_header("Set-Cookie", c);
      res.set_content(ManagerPage(), "text/html; charset=GBK");
    });
    // An empty uploadPath gives "/redaction/json.json", and "a" gives "/a/redaction/json.json".
    const std::string segment = options.uploadPath.empty() ? std::string() : "/" + options.uploadPath;
    auto upload = [this](const httplib::Request& req, httplib::Response& res) {
      size_t q = req.target.find('?');
      if (q == std::string::npos || req.target.substr(q + 1) != kUploadQuery) {
        res.status = 400;
        res.set_content("{\"success\":false,\"errorCode\":\"UNKNOWN_CMD\"}", "application/json;charset=UTF-8");
        return;
      }
      HandleUpload(req, res);
    };
    // The same handler is registered with the library for uploads that the quick route leaves
    // alone, such as chunked ones.
    server.Post(segment + "/redaction/json.json", upload);
    server.SetQuickRoute({segment + "/redaction/json.json", [this, upload](const httplib::Request& req, httplib::Response& res) {
                            owner.requests_.fetch_add(1);
                            upload(req, res);
                          }});
    // The pattern fits the names PictureName makes, lower-case hex digits and ".jpg"; other names
    // do not reach this handler.
    server.Get(R"(/imgextra/([0-9a-z]+\.jpg))", [this](const httplib::Request& req, httplib::Response& res) {
      owner.pictureRequests_.fetch_add(1);
      std::string bytes = owner.Stored(req.matches[1]);
      // Stored returns an empty string for an unknown name, so an uploaded empty picture is also
      // answered as missing.
      if (bytes.empty()) {
        MissingPicture how;
        {
          std::lock_guard<std::mutex> lock(mutex);
          how = missing;
        }
        switch (how) {
          case MissingPicture::NotFound:
            res.status = 404;
            return res.set_content("<html>404 Not Found</html>", "text/html");
          case MissingPicture::Gone:
            res.status = 410;
            return res.set_content("<html>410 Gone</html>", "text/html");
          case MissingPicture::Placeholder:
            // The explicit length is needed because the bytes contain NULs; the 1 taken off is the
            // literal's own terminator.
            return res.set_content(std::string(kPlaceholder, sizeof kPlaceholder - 1), "image/gif");
          case MissingPicture::ServerError:
            res.status = 500;
            return res.set_content("<html>500 Internal Server Error</html>", "text/html");
        }
      }
      res.set_content(bytes, "image/jpeg");  // a Range request is answered 206 with its part
    });
    server.Post("/auction/publish/publish.htm",
                [this](const httplib::Request& req, httplib::Response& res) { HandlePublish(req, res); });
    server.Post("/auction/container/get_data.htm", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.target != "/auction/container/get_data.htm?_input_charset=utf-8&_output_charset=utf-8") {
        res.status = 400;
        return;
      }
      HandleCheck(req, res);
    });
  }
};

ImageSpaceServer::ImageSpaceServer() = default;

ImageSpaceServer::~ImageSpaceServer() { Stop(); }

bool ImageSpaceServer::Start(const Options& options, std::string* error) {
  // Ends an earlier run first, so calling Start again begins with fresh state.
  Stop();
  impl_ = std::make_unique<Impl>(*this);
  impl_->options = options;
  httplib::Server& s = impl_->server;
  // A connection keeps its thread until it ends, so with 32 connections open a further one waits
  // for a thread.
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.set_tcp_nodelay(true);
  // Only SO_REUSEADDR: with SO_REUSEPORT a second server on the same port
  // would silently share the connections of the first.
  s.set_socket_options([](int sock) {
    int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  });
  s.set_payload_max_length(LoopbackHttpServer::kMostBody);
  // Routes and the quick route have to be in place before the listening thread starts, because
  // requests read them without a lock.
  impl_->Routes();
  // Port 0 lets the system choose a free port; a failed bind to a given port becomes -1, so one
  // test covers both ways.
  int port = options.port == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0) {
    if (error) *error = "cannot listen on 127.0.0.1:" + std::to_string(options.port);
    impl_.reset();
    return false;
  }
  // Set before the server listens, since the handlers put the port into the picture addresses they
  // return.
  port_ = static_cast<uint16_t>(port);
  // Start returns only when the server reports that it is running, so the caller can connect at
  // once.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void ImageSpaceServer::Stop() {
  if (!impl_) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Set under the mutex so that a waiter cannot test the flag, miss the notification and then go
    // to sleep. It also precedes EndConnections, so a connection accepted after that finds the
    // flag set and ends by itself.
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  // Ends the connections that sit in recv; without this each would last until its receive time
  // limit, and the join below would wait for them.
  impl_->server.EndConnections();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_.reset();
}

std::string ImageSpaceServer::PictureName(std::string_view bytes) {
  // Two hashes of the bytes: 96 bits of name.
  uint64_t a = 1469598103934665603ULL, b = 0x9E3779B97F4A7C15ULL;
  for (unsigned char c : bytes) {
    a = (a ^ c) * 1099511628211ULL;
    b = (b ^ c) * 0x100000001B3ULL + 0x632BE59BD9B4E019ULL;
  }
  // 16 digits of the first hash and the low 8 of the second make 24 characters before ".jpg".
  return Hex(a, 16) + Hex(b, 8) + ".jpg";
}

// Creates the session directly, with no HTTP request, so the request counters do not move.
std::string ImageSpaceServer::Login() { return impl_->NewLogin().first; }

void ImageSpaceServer::SetExpired(bool expired) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->expired = expired;
}

void ImageSpaceServer::FailUploads(const std::string& pictureName, int times) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Replaces the number still left for this picture; 0 ends the refusals.
  impl_->failures[pictureName] = times;
}

void ImageSpaceServer::SetFailEveryFirstUpload(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Pictures that reached the decision before this was switched on count as seen and are not
  // refused by it.
  impl_->failEveryFirst = on;
}

void ImageSpaceServer::SetUploadDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->delay = delay;
}

void ImageSpaceServer::SetHangUploads(bool on) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->hang = on;
  }
  impl_->changed.notify_all();
}

void ImageSpaceServer::SetAnswerForm(AnswerForm form) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->answerForm = form;
}

void ImageSpaceServer::RefuseEveryNthPicture(int n) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->refuseEvery = n;
}

void ImageSpaceServer::SetFullUrl(const std::string& jsonValue) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->fullUrl = jsonValue;
}

void ImageSpaceServer::SetCheckFault(CheckFault fault) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->checkFault = fault;
  }
  impl_->changed.notify_all();
}

void ImageSpaceServer::SetGrowingCookie(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->growingCookie = on;
}

void ImageSpaceServer::SetUploadAnswer(const std::string& json) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->uploadAnswer = json;
}

void ImageSpaceServer::AnswerBadRequests(int count) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Sets the number left, it does not add to it; uploads and item checks draw on the same count.
  impl_->badRequests = count;
}

int ImageSpaceServer::badRequestsLeft() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->badRequests;
}

void ImageSpaceServer::SetFolderRecords(const std::string& records) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->folderRecords = records;
}

void ImageSpaceServer::ForgetPictures() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Drops only the bytes: arrival numbers, seen names and protection marks stay, so a picture sent
  // again is not treated as new.
  impl_->stored.clear();
}

void ImageSpaceServer::SetMissingPicture(MissingPicture answer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->missing = answer;
}

void ImageSpaceServer::SetProtected(const std::string& pictureName, bool isProtected) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // The picture need not be stored yet: PictureName gives its name from the bytes beforehand.
  if (isProtected) impl_->protectedNames.insert(pictureName);
  else impl_->protectedNames.erase(pictureName);
}

void ImageSpaceServer::SetEncoding(Encoding encoding) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->encoding = encoding;
}

void ImageSpaceServer::WaitForUploadsWaiting(int count) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // Needs a delay or hanging uploads. Without them an upload raises and lowers the count within
  // one hold of the mutex, and this wait would never see it.
  impl_->changed.wait(lock, [&] { return impl_->waiting >= count || impl_->stopping; });
}

void ImageSpaceServer::WaitUntilUploadsAnswered() {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // Also returns at once when no upload has arrived yet, so it does not wait for uploads still on
  // their way.
  impl_->changed.wait(lock, [&] { return impl_->handling == 0 || impl_->stopping; });
}

std::vector<ImageSpaceServer::Upload> ImageSpaceServer::uploads() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Returns a copy made under the lock, so uploads that arrive later do not change what the caller
  // holds.
  return impl_->uploads;
}

std::vector<ImageSpaceServer::ItemRequest> ImageSpaceServer::itemRequests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->itemRequests;
}

std::string ImageSpaceServer::Stored(const std::string& name) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->stored.find(name);
  return it == impl_->stored.end() ? std::string() : it->second;
}

}  // namespace morvane::tools
