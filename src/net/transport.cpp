#include "net/transport.h"

#include "util/thread_exit.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "net/address.h"
#include "net/cookie_store.h"
#include "net/decoded_size.h"
#include "net/tls.h"
#include "util/text.h"

namespace morvane::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeaderBytes = 1024 * 1024;
constexpr long kPollMilliseconds = 50;  // upper bound of the delay before a stop is seen
constexpr long kMaxRedirects = 10;
// A started request held this long before it is finished may find its
// connection closed by the server.
constexpr std::chrono::seconds kLongHold{1};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex settingsMutex;
std::string extraCaFileSetting;
std::size_t maxBodyBytesSetting = kDefaultMaxBodyBytes;

}  // namespace

void SetExtraCaFile(std::string path) {
  std::lock_guard<std::mutex> lock(settingsMutex);
  extraCaFileSetting = std::move(path);
}

std::string ExtraCaFile() {
  std::lock_guard<std::mutex> lock(settingsMutex);
  return extraCaFileSetting;
}

void SetMaxBodyBytes(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(settingsMutex);
  maxBodyBytesSetting = bytes == 0 ? kDefaultMaxBodyBytes : bytes;
}

std::size_t MaxBodyBytes() {
  std::lock_guard<std::mutex> lock(settingsMutex);
  return maxBodyBytesSetting;
}

// ---------------------------------------------------------------------------
// Connection pool

struct ConnectionPool::Impl {
  // A thread's handles: its connection cache, and the handle its transfers
  // reuse one after the other (with the buffers libcurl keeps in it).
  struct ThreadHandles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    bool easyBusy = false;  // lent to a transfer under way on this thread
  };

  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex threadsMutex;
  std::map<std::thread::id, ThreadHandles> threads;

  Impl() {
    GlobalInit();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~Impl() {
    for (auto& [id, handles] : threads) Close(handles);
    curl_share_cleanup(share);
  }

  static void Close(const ThreadHandles& handles) {
    if (handles.easy) curl_easy_cleanup(handles.easy);
    curl_multi_cleanup(handles.multi);
  }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].unlock();
  }

  // The calling thread's handles, made at its first transfer; only that
  // thread uses them.
  ThreadHandles* ForThisThread(const std::shared_ptr<Impl>& self);

  void Release(std::thread::id id) {
    ThreadHandles handles;
    {
      std::lock_guard<std::mutex> lock(threadsMutex);
      auto it = threads.find(id);
      if (it == threads.end()) return;
      handles = it->second;
      threads.erase(it);
    }
    Close(handles);
  }
};


ConnectionPool::Impl::ThreadHandles* ConnectionPool::Impl::ForThisThread(const std::shared_ptr<Impl>& self) {
  std::thread::id id = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(threadsMutex);
    auto it = threads.find(id);
    if (it != threads.end()) return &it->second;
  }
  CURLM* multi = curl_multi_init();
  if (!multi) return nullptr;
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 8L);
  ThreadHandles* handles = nullptr;
  {
    std::lock_guard<std::mutex> lock(threadsMutex);
    handles = &threads[id];
    handles->multi = multi;
  }
  // The thread's connection cache is closed when the thread ends (where the
  // system allows; elsewhere the thread releases it, or the pool at its end).
  AtThreadExit([weak = std::weak_ptr<Impl>(self), id] {
    if (auto pool = weak.lock()) pool->Release(id);
  });
  return handles;
}

ConnectionPool::ConnectionPool() : impl_(std::make_shared<Impl>()) {}
ConnectionPool::~ConnectionPool() = default;

ConnectionPool& ConnectionPool::Default() {
  static ConnectionPool pool;
  return pool;
}

void ConnectionPool::ReleaseThisThread() { impl_->Release(std::this_thread::get_id()); }

struct TransferAccess {
  static const std::shared_ptr<ConnectionPool::Impl>& Of(ConnectionPool& pool) { return pool.impl_; }
};

// ---------------------------------------------------------------------------
// One transfer

namespace {

struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  std::size_t maxBody = kDefaultMaxBodyBytes;
  std::string caFile;

  // Response.
  std::string headerBlock;
  std::size_t headerBytes = 0;
  std::string body;
  std::size_t bodyReceived = 0;
  bool tooLarge = false;
  bool decodedTooLarge = false;  // what the body decodes to passed its cap
  bool headersTooLarge = false;
  bool interim = false;  // the headers coming are those of a 1xx answer
  // What the current response's body decodes to, when that is limited:
  // its Content-Encoding, where its body starts in `body`, and the count.
  std::string contentEncoding;
  std::size_t responseBodyStart = 0;
  std::unique_ptr<DecodedSize> decodedSize;

  // Request body: its size as it goes out (none for GET and HEAD), and how
  // much of it has gone.
  std::size_t requestBodySize = 0;
  std::size_t bodyOffset = 0;
  curl_off_t uploaded = 0;
  // The end of sending: the request's last byte handed over, or the
  // answer's first byte.
  bool sent = false;
  Clock::time_point sentAt;
  // The sending floor's window: when it began and the bytes sent by then.
  Clock::time_point sendWindowStart;
  std::size_t sendWindowBytes = 0;

  // Time.
  Clock::time_point lastActivity;
  // The speed floor's window: when it began and the bytes moved by then.
  Clock::time_point windowStart;
  std::size_t windowBytes = 0;
  bool connected = false;
  Clock::duration paused{};
  bool stopped = false;
  // Its end, recorded by whichever loop of the thread's handle read it.
  bool done = false;
  CURLcode result = CURLE_OK;

  void Touch() { lastActivity = Clock::now(); }

  std::size_t BodyBytesSent() const { return std::max(bodyOffset, static_cast<std::size_t>(uploaded)); }

  void MarkSent() {
    if (sent) return;
    sent = true;
    sentAt = Clock::now();
  }

  // Time the transfer was held (paused, or waiting on its thread): not
  // counted by the limits that count from a point in the transfer.
  void Hold(Clock::duration held) {
    lastActivity += held;
    windowStart += held;
    sendWindowStart += held;
    if (sent) sentAt += held;
  }

  // Holds while the run is paused; true when the run has stopped.
  bool CheckControl() {
    TransferControl* control = request->net.control;
    if (!control) return false;
    if (control->StopRequested()) return stopped = true;
    if (control->IsPaused()) {
      Clock::duration waited = control->WaitWhilePaused();
      paused += waited;
      Hold(waited);
      if (control->StopRequested()) return stopped = true;
    }
    return false;
  }
};

// A short count (0) ends the transfer with a write error: a body past its
// cap is never held.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->Touch();
  t->MarkSent();
  if (t->body.size() + n > t->maxBody) {
    t->tooLarge = true;
    return 0;
  }
  t->body.append(data, n);
  t->bodyReceived += n;
  if (const std::size_t most = t->request->net.maxDecodedBytes) {
    if (!t->decodedSize) t->decodedSize = std::make_unique<DecodedSize>(t->contentEncoding);
    if (!t->decodedSize->Within(std::string_view(t->body).substr(t->responseBodyStart), most)) {
      t->tooLarge = t->decodedTooLarge = true;
      return 0;
    }
  }
  return n;
}

size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->Touch();
  t->headerBytes += n;
  if (t->headerBytes > kMaxHeaderBytes) {
    t->headersTooLarge = true;
    return 0;
  }
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {  // a new response (after a redirect or an interim one)
    t->headerBlock.clear();
    t->contentEncoding.clear();
    t->responseBodyStart = t->body.size();
    t->decodedSize.reset();
    const size_t space = line.find(' ');
    t->interim = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
  }
  // An interim answer (100 Continue) may come while the body still goes out.
  if (!t->interim) t->MarkSent();
  t->headerBlock.append(line);
  if (line.size() > 17 && AsciiLower(line.substr(0, 17)) == "content-encoding:") {
    std::string_view value = line.substr(17);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    t->contentEncoding = TrimAscii(value);
  }
  if (t->request->cookieStore && line.size() > 11 && AsciiLower(line.substr(0, 11)) == "set-cookie:") {
    char* url = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
    std::string_view value = line.substr(11);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (url) t->request->cookieStore->SetFromHeader(url, value);
  }
  return n;
}

size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const HttpRequest& r = *t->request;
  size_t room = size * count;
  size_t left = r.body.size() - t->bodyOffset;
  size_t n = std::min(room, left);
  if (r.bodyInPieces && n > 0) {
    size_t first = r.body.size() % 2048;
    size_t boundary = t->bodyOffset < first ? first : first + ((t->bodyOffset - first) / 2048 + 1) * 2048;
    n = std::min(n, boundary - t->bodyOffset);
  }
  std::copy_n(r.body.data() + t->bodyOffset, n, buffer);
  t->bodyOffset += n;
  t->Touch();
  if (t->bodyOffset >= t->requestBodySize) t->MarkSent();
  if (r.onBodySent && n > 0) r.onBodySent(static_cast<std::int64_t>(t->bodyOffset));
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* t = static_cast<Transfer*>(user);
  if (uploaded > t->uploaded) {  // a body sent from memory moves without the read callback
    t->uploaded = uploaded;
    t->Touch();
  }
  if (t->connected && t->BodyBytesSent() >= t->requestBodySize) t->MarkSent();
  return t->CheckControl() ? 1 : 0;
}

int OnConnected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->connected) {
    t->windowStart = Clock::now();
    t->windowBytes = t->headerBytes + t->body.size() + t->bodyOffset;
    t->sendWindowStart = t->windowStart;
    t->sendWindowBytes = t->BodyBytesSent();
  }
  t->connected = true;
  t->Touch();
  // A request without a body goes out with its headers, right after this.
  if (t->requestBodySize == 0) t->MarkSent();
  return CURL_PREREQFUNC_OK;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool HasHeader(const std::vector<std::string>& headers, std::string_view name) {
  for (const std::string& h : headers) {
    if (h.size() > name.size() && h[name.size()] == ':' && AsciiLower(h.substr(0, name.size())) == AsciiLower(name))
      return true;
  }
  return false;
}

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

// Header list: ours in order, then the stored cookies, then what keeps
// libcurl from adding headers of its own.
HeaderList BuildHeaderList(const HttpRequest& r, const std::string& url) {
  std::vector<std::string> lines = r.headers;
  if (r.cookieStore) {
    std::string stored = r.cookieStore->CookieHeaderFor(url);
    if (!stored.empty()) lines.push_back("Cookie: " + stored);
  }
  if (!HasHeader(lines, "Accept")) lines.push_back("Accept:");
  if (!HasHeader(lines, "Content-Type")) lines.push_back("Content-Type:");
  lines.push_back("Expect:");
  HeaderList list;
  for (const std::string& line : lines) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
  }
  return list;
}

// Sets the handle up for one attempt. The options that enforce a safety rule
// (which protocols may be used and followed, certificate checks) must take:
// when one is refused the attempt is not made.
bool SetUpHandle(CURL* easy, const HttpRequest& r, const std::string& url, Transfer& t, CURLSH* share,
                 curl_slist* headers, std::string* error) {
  const bool safe =
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                       r.httpsRedirectsOnly && url.rfind("https:", 0) == 0 ? "https" : "http,https") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
  if (!safe) {
    *error = "libcurl refused a required safety option";
    return false;
  }
  if (curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) != CURLE_OK) {
    *error = "libcurl refused the address";
    return false;
  }
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  TrustCaFile(easy, t.caFile);
  curl_easy_setopt(easy, CURLOPT_PROXY, r.proxy.c_str());
  if (!r.proxy.empty() && !r.proxyUser.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  if (!r.serverUser.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, r.serverUser.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, r.serverPassword.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &WriteHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnConnected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.maxBody));
  if (r.limits.connect.count() > 0)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.limits.connect.count()));

  std::string verb = AsciiUpper(r.method);
  t.requestBodySize = verb.empty() || verb == "GET" || verb == "HEAD" ? 0 : r.body.size();
  if (verb.empty() || verb == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (verb == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (r.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
  } else if (!r.bodyInPieces && !r.onBodySent) {
    // The body from memory as it is: small bodies leave with the headers.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
  } else {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadBody);
    curl_easy_setopt(easy, CURLOPT_READDATA, &t);
  }
  // The verb goes out as written (a lower-case "post" stays lower case).
  if (!r.method.empty() && r.method != "GET" && r.method != "HEAD" && r.method != "POST")
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  return true;
}

struct TransferEnd {
  CURLcode result = CURLE_OK;
  bool finished = false;
  bool timedOut = false;
  bool answerLate = false;  // the answer's time limit passed
  bool tooSlow = false;
  bool sentTooSlowly = false;  // below the sending floor
};

// Whether the transfer has fallen below the speed floor over its current
// window; a window that passes the floor starts the next one.
bool BelowSpeedFloor(Transfer& t, const NetOptions& net, Clock::time_point now) {
  if (net.minBytesPerSecond == 0 || net.speedWindow.count() <= 0 || !t.connected) return false;
  if (now - t.windowStart < net.speedWindow) return false;
  const std::size_t moved = t.headerBytes + t.body.size() + t.bodyOffset;
  const double seconds = std::chrono::duration<double>(now - t.windowStart).count();
  if (static_cast<double>(moved - t.windowBytes) < static_cast<double>(net.minBytesPerSecond) * seconds) return true;
  t.windowStart = now;
  t.windowBytes = moved;
  return false;
}

// Whether the request is going out below the sending floor over its current
// window; a window that passes the floor starts the next one. Once the
// request has gone, the floor no longer holds.
bool BelowSendFloor(Transfer& t, const SendFloor& floor, Clock::time_point now) {
  if (floor.bytesPerSecond == 0 || floor.window.count() <= 0 || !t.connected || t.sent) return false;
  if (now - t.sendWindowStart < floor.window) return false;
  const std::size_t sent = t.BodyBytesSent();
  const double seconds = std::chrono::duration<double>(now - t.sendWindowStart).count();
  if (static_cast<double>(sent - t.sendWindowBytes) < static_cast<double>(floor.bytesPerSecond) * seconds) return true;
  t.sendWindowStart = now;
  t.sendWindowBytes = sent;
  return false;
}

// Reads the ends of the thread's transfers: each is recorded in its own
// Transfer, whichever transfer's loop reads it.
void RecordEnds(CURLM* multi) {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    void* owner = nullptr;
    if (curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner) != CURLE_OK || !owner) continue;
    auto* t = static_cast<Transfer*>(owner);
    t->done = true;
    t->result = msg->data.result;
  }
}

// Drives the transfer, already in the thread's multi handle, until it ends,
// a limit passes or the run stops.
TransferEnd RunTransfer(CURLM* multi, Transfer& t, const HttpRequest& r, Clock::time_point callStart) {
  TransferEnd end;
  while (true) {
    int running = 0;
    curl_multi_perform(multi, &running);
    // Checked before looking for the end, so that a paused transfer never
    // completes behind the pause.
    if (t.stopped || t.CheckControl()) return end;
    RecordEnds(multi);
    if (t.done) {
      end.finished = true;
      end.result = t.result;
      return end;
    }
    Clock::time_point now = Clock::now();
    if (r.limits.total.count() > 0 && now - callStart - t.paused > r.limits.total) {
      end.timedOut = true;
      return end;
    }
    if (r.limits.idle.count() > 0 && t.connected && now - t.lastActivity > r.limits.idle) {
      end.timedOut = true;
      return end;
    }
    if (r.limits.answer.count() > 0 && t.sent && now - t.sentAt > r.limits.answer) {
      end.timedOut = true;
      end.answerLate = true;
      return end;
    }
    if (BelowSpeedFloor(t, r.net, now)) {
      end.tooSlow = true;
      return end;
    }
    if (BelowSendFloor(t, r.limits.send, now)) {
      end.tooSlow = true;
      end.sentTooSlowly = true;
      return end;
    }
    curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
  }
}

TransferFailure Classify(CURLcode result, const HttpResponse& response) {
  if (response.stopped) return TransferFailure::Stopped;
  if (response.tooSlow) return TransferFailure::TooSlow;
  if (response.timedOut) return TransferFailure::TimedOut;
  if (response.tooLarge) return TransferFailure::TooLarge;
  switch (result) {
    case CURLE_COULDNT_CONNECT:
      return TransferFailure::Refused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransferFailure::Resolve;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return TransferFailure::Reset;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return TransferFailure::Tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return TransferFailure::NotAllowed;
    default:
      return TransferFailure::Other;
  }
}

// The answer of a transfer that has ended.
HttpResponse Answer(CURL* easy, Transfer& t, const TransferEnd& end, const HttpRequest& r, const std::string& url) {
  HttpResponse response;
  response.url = url;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) response.url = effective;
  response.status = status;
  response.stopped =
      t.stopped || (end.result == CURLE_ABORTED_BY_CALLBACK && r.net.control && r.net.control->StopRequested());
  response.timedOut = end.timedOut || end.result == CURLE_OPERATION_TIMEDOUT;
  response.tooLarge = t.tooLarge || end.result == CURLE_FILESIZE_EXCEEDED;
  response.tooSlow = end.tooSlow;
  response.bodyReceived = t.bodyReceived;
  if (end.finished && end.result == CURLE_OK && !t.headersTooLarge) {
    response.ok = true;
    response.headerBlock = std::move(t.headerBlock);
    response.body = std::move(t.body);
  } else {
    response.error = end.finished && t.decodedTooLarge ? "the body decodes to more than its cap"
                     : end.finished      ? curl_easy_strerror(end.result)
                     : end.answerLate    ? "the answer did not complete in time after the request was sent"
                     : end.timedOut      ? "time limit passed"
                     : end.sentTooSlowly ? "the request went out below the sending floor"
                     : end.tooSlow       ? "below the speed floor"
                                         : "stopped";
    response.failure = Classify(end.result, response);
  }
  return response;
}

// One attempt at one address: the thread's handle (or one of its own when
// that is lent to another transfer of the thread), set up and put into the
// thread's multi handle; taken out again, and the handle given back, when
// the attempt is dropped.
class Attempt {
 public:
  Attempt(const HttpRequest& r, std::string url) : r_(r), url_(std::move(url)) {}
  ~Attempt() {
    if (attached_) curl_multi_remove_handle(multi_, easy_);
    if (busy_) *busy_ = false;
  }
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  // Sets the transfer up; false, with the answer in *failed, when it cannot
  // be made.
  bool Begin(HttpResponse* failed) {
    ConnectionPool& pool = r_.net.pool ? *r_.net.pool : ConnectionPool::Default();
    const auto& impl = TransferAccess::Of(pool);
    auto* handles = impl->ForThisThread(impl);
    multi_ = handles ? handles->multi : nullptr;
    if (handles && !handles->easyBusy) {
      if (!handles->easy) handles->easy = curl_easy_init();
      else curl_easy_reset(handles->easy);
      easy_ = handles->easy;
      if (easy_) {
        busy_ = &handles->easyBusy;
        *busy_ = true;
      }
    } else {
      own_.reset(curl_easy_init());
      easy_ = own_.get();
    }
    if (!multi_ || !easy_) {
      failed->url = url_;
      failed->failure = TransferFailure::Other;
      failed->error = "libcurl could not be initialised";
      return false;
    }
    t_.request = &r_;
    t_.easy = easy_;
    t_.maxBody = r_.net.maxBodyBytes ? r_.net.maxBodyBytes : MaxBodyBytes();
    t_.caFile = r_.net.extraCaFile.empty() ? ExtraCaFile() : r_.net.extraCaFile;
    t_.lastActivity = Clock::now();
    headers_ = BuildHeaderList(r_, url_);
    std::string error;
    if (!SetUpHandle(easy_, r_, url_, t_, impl->share, headers_.get(), &error)) {
      failed->url = url_;
      failed->refused = true;
      failed->failure = TransferFailure::NotAllowed;
      failed->error = error;
      return false;
    }
    attached_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
    if (!attached_) {
      t_.done = true;
      t_.result = CURLE_FAILED_INIT;
    }
    return true;
  }

  // One step without waiting: on a connection that is ready, the request
  // goes out.
  void Step() {
    if (!attached_) return;
    int running = 0;
    curl_multi_perform(multi_, &running);
    RecordEnds(multi_);
  }

  // Time the attempt waited on its thread: not counted by the idle limit or
  // the speed floor. (The total limit counts from the call's start, which
  // the caller moves on by the same time.)
  void Held(Clock::duration held) { t_.Hold(held); }

  HttpResponse Run(Clock::time_point callStart) {
    TransferEnd end;
    if (attached_) {
      end = RunTransfer(multi_, t_, r_, callStart);
    } else {
      end.finished = true;
      end.result = t_.result;
    }
    return Answer(easy_, t_, end, r_, url_);
  }

 private:
  const HttpRequest& r_;
  std::string url_;
  CURLM* multi_ = nullptr;
  EasyHandle own_;
  CURL* easy_ = nullptr;
  bool* busy_ = nullptr;
  Transfer t_;
  HeaderList headers_;
  bool attached_ = false;
};

HttpResponse PerformOnce(const HttpRequest& r, const std::string& url, Clock::time_point callStart) {
  Attempt attempt(r, url);
  HttpResponse failed;
  if (!attempt.Begin(&failed)) return failed;
  return attempt.Run(callStart);
}

}  // namespace

std::string FailureText(TransferFailure failure) {
  switch (failure) {
    case TransferFailure::None: return "";
    case TransferFailure::Refused: return "connection refused";
    case TransferFailure::Reset: return "connection reset";
    case TransferFailure::TimedOut: return "timed out";
    case TransferFailure::TooSlow: return "too slow";
    case TransferFailure::Resolve: return "host not found";
    case TransferFailure::Tls: return "TLS failure";
    case TransferFailure::TooLarge: return "too large";
    case TransferFailure::Stopped: return "stopped";
    case TransferFailure::NotAllowed: return "not allowed";
    case TransferFailure::Other: break;
  }
  return "transfer failed";
}

namespace {

// The value of the last response's Content-Type header.
std::string ContentTypeOf(std::string_view headerBlock) {
  size_t at = 0;
  while (at < headerBlock.size()) {
    size_t end = headerBlock.find('\n', at);
    if (end == std::string_view::npos) end = headerBlock.size();
    std::string_view line = headerBlock.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > 13 && AsciiLower(line.substr(0, 13)) == "content-type:") return Trim(line.substr(13));
    at = end + 1;
  }
  return {};
}

// The addresses a request tries, one scheme after the other; none, with the
// answer in *answer, when nothing may be tried.
std::vector<std::string> AddressesToTry(const HttpRequest& request, HttpResponse* answer) {
  Address address = SplitAddress(request.url);
  if (!address.valid) {
    answer->refused = true;
    answer->failure = TransferFailure::NotAllowed;
    answer->error = "not an http or https address";
    return {};
  }
  if (request.net.control && request.net.control->StopRequested()) {
    answer->stopped = true;
    answer->failure = TransferFailure::Stopped;
    answer->error = "stopped";
    return {};
  }
  std::vector<std::string> urls{BuildRequestUrl(address, address.scheme)};
  if (address.protocolRelative) urls.push_back(BuildRequestUrl(address, "http"));
  return urls;
}

// Whether an attempt's answer ends the request: no further scheme is tried.
bool Settled(const HttpRequest& request, const HttpResponse& response, Clock::time_point start) {
  return response.ok || response.stopped || response.tooLarge ||
         (request.limits.total.count() > 0 && Clock::now() - start >= request.limits.total);
}

// The attempts from `next` on, after `response` (the answer so far).
HttpResponse TryFrom(const HttpRequest& request, const std::vector<std::string>& urls, size_t next,
                     HttpResponse response, Clock::time_point start) {
  for (size_t i = next; i < urls.size(); ++i) {
    if (i > 0 && Settled(request, response, start)) break;
    response = PerformOnce(request, urls[i], start);
  }
  return response;
}

HttpResponse Perform(const HttpRequest& request) {
  GlobalInit();
  const Clock::time_point start = Clock::now();
  HttpResponse response;
  const std::vector<std::string> urls = AddressesToTry(request, &response);
  return TryFrom(request, urls, 0, std::move(response), start);
}

HttpResponse Reported(const HttpRequest& request, HttpResponse response) {
  if (TransferReport* report = request.net.report) {
    report->status = response.status;
    report->contentType = ContentTypeOf(response.headerBlock);
    report->failure = response.ok ? TransferFailure::None : response.failure;
    report->detail = response.error;
  }
  return response;
}

}  // namespace

HttpResponse PerformRequest(const HttpRequest& request) { return Reported(request, Perform(request)); }

struct StartedRequest::State {
  HttpRequest request;
  std::vector<std::string> urls;
  HttpResponse answer;  // when nothing was tried
  Clock::time_point start;
  Clock::time_point heldSince;
  std::unique_ptr<Attempt> first;
};

StartedRequest::StartedRequest(HttpRequest request) : state_(std::make_unique<State>()) {
  GlobalInit();
  State& s = *state_;
  s.request = std::move(request);
  s.start = Clock::now();
  s.urls = AddressesToTry(s.request, &s.answer);
  if (!s.urls.empty()) {
    s.first = std::make_unique<Attempt>(s.request, s.urls[0]);
    if (s.first->Begin(&s.answer)) {
      s.first->Step();
    } else {
      s.first.reset();
    }
  }
  s.heldSince = Clock::now();
}

StartedRequest::~StartedRequest() = default;

HttpResponse StartedRequest::Finish() {
  State& s = *state_;
  const HttpRequest& r = s.request;
  if (s.urls.empty()) return Reported(r, std::move(s.answer));
  HttpResponse response = std::move(s.answer);
  const Clock::duration held = Clock::now() - s.heldSince;
  if (s.first) {
    s.first->Held(held);
    s.start += held;
    response = s.first->Run(s.start);
    s.first.reset();
  }
  response = TryFrom(r, s.urls, 1, std::move(response), s.start);
  // A server may close a connection whose answer waits that long: an
  // answer cut off then is asked for once more at once.
  if (!response.ok && response.failure == TransferFailure::Reset && held >= kLongHold) response = Perform(r);
  return Reported(r, std::move(response));
}

}  // namespace morvane::net
