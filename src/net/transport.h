// The transport under every request routine: one HTTP/1.1 exchange over
// libcurl with our own header list, time limits, pause and stop, caps on the
// body and on what it decodes to, the cookie store and connection reuse.
//
// Safety rules that hold for every request: only http and https are fetched
// and followed on redirects; TLS peer and host verification is always on,
// with the system's CA store plus an optional extra CA file; protocol-relative
// addresses ("//host/path") go out as https first and as http when that fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/transfer_control.h"

namespace morvane::net {

class CookieStore;

constexpr std::size_t kDefaultMaxBodyBytes = 64u * 1024u * 1024u;

// Process-wide settings, read by every new transfer.
void SetExtraCaFile(std::string path);  // a PEM file of CA certificates trusted besides the system's
std::string ExtraCaFile();
void SetMaxBodyBytes(std::size_t bytes);  // 0 restores the default of 64 MB
std::size_t MaxBodyBytes();

// Connections, DNS answers and TLS sessions kept between requests. DNS and
// TLS sessions are shared by every thread that uses the pool; each thread has
// its own cache of open connections (libcurl's connection cache is not shared
// between threads), released when the thread ends. A run creates one pool and
// passes it with every request of its workers; requests without a pool use
// the process-wide one. A pool must outlive the transfers that use it.
class ConnectionPool {
 public:
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  static ConnectionPool& Default();

  // Closes the calling thread's cached connections in this pool.
  void ReleaseThisThread();

  struct Impl;

 private:
  friend struct TransferAccess;
  std::shared_ptr<Impl> impl_;
};

// Why a transfer brought no complete answer.
enum class TransferFailure {
  None,       // a complete answer arrived (of any status)
  Refused,    // the connection was refused
  Reset,      // the connection was reset or closed early
  TimedOut,   // a time limit passed
  TooSlow,    // it moved less than the speed floor or the sending floor allows
  Resolve,    // the host name could not be resolved
  Tls,        // the TLS handshake or the certificate check failed
  TooLarge,   // the body, or what it decodes to, passed its cap
  Stopped,    // the run stopped it
  NotAllowed, // not an http or https address, or a safety option refused
  Other,
};

// What a transfer came to, for callers that must tell a failure from an
// answer: the routines hand back bodies only.
struct TransferReport {
  long status = 0;  // HTTP status of the last response; 0 when none arrived
  std::string contentType;
  // Stays Other when the routine gave up before any transfer.
  TransferFailure failure = TransferFailure::Other;
  std::string detail;  // libcurl's message on failure (English)
};

// A short English description of a failure ("connection refused", ...).
std::string FailureText(TransferFailure failure);

// What a run hands to every request it makes.
struct NetOptions {
  TransferControl* control = nullptr;  // stop and pause; none: the transfer cannot be stopped
  ConnectionPool* pool = nullptr;      // none: the process-wide pool
  std::string extraCaFile;             // empty: the process-wide setting
  std::size_t maxBodyBytes = 0;        // 0: the process-wide setting
  // The most an answer may decode to: a body sent with a Content-Encoding
  // of gzip, x-gzip or deflate (zlib-wrapped or raw), or sent without one
  // but starting as gzip data does, is inflated as it arrives only to be
  // measured, and the transfer fails as too large once that passes this
  // (other bodies count as they are). The body handed back stays as it
  // arrived; the decoded bytes are not kept. Zero: no limit.
  std::size_t maxDecodedBytes = 0;
  // Speed floor: once connected, a transfer that moves fewer than
  // `minBytesPerSecond` bytes a second on average over any `speedWindow`
  // (pauses not counted) fails as too slow. Zero: no floor.
  std::size_t minBytesPerSecond = 0;
  std::chrono::milliseconds speedWindow{0};
  TransferReport* report = nullptr;    // when given, filled when the call returns
};

// A floor for sending the request: once connected, a request that sends
// fewer than `bytesPerSecond` bytes a second on average over any `window`
// (pauses not counted) before its last byte has gone fails as too slow.
// Zero: no floor.
struct SendFloor {
  std::size_t bytesPerSecond = 0;
  std::chrono::milliseconds window{0};
};

// The floor for requests that carry a form or a picture: a server that stops
// reading one is given up within 40 s, while a slow line shared by a few
// uploads stays far above it.
inline constexpr SendFloor kRequestSendFloor{4096, std::chrono::seconds(20)};

// Time limits; zero means none.
struct Limits {
  std::chrono::milliseconds connect{0};  // name resolution, TCP and TLS set-up
  std::chrono::milliseconds idle{0};     // no byte sent or received for this long, once connected
  std::chrono::milliseconds total{0};    // the whole call, pauses not counted
  // The answer: from the request's last byte sent (or the answer's first
  // byte, when that comes earlier) to the answer's last byte, redirects
  // included, pauses not counted. Unlike `idle` it also ends an answer whose
  // bytes keep trickling in.
  std::chrono::milliseconds answer{0};
  SendFloor send{};
};

struct HttpRequest {
  std::string method = "GET";  // sent as written; GET and HEAD carry no body, others send `body`
  std::string url;
  // Header lines sent after the Host line, in this order. A line "Name:"
  // with nothing after the colon keeps libcurl from sending a header of that
  // name. Lines must already be free of CR and LF.
  std::vector<std::string> headers;
  std::string_view body;
  bool bodyInPieces = false;  // first (size mod 2048) bytes, then pieces of 2048
  std::function<void(std::int64_t sent)> onBodySent;  // after each piece, on the transferring thread
  bool followRedirects = true;
  bool httpsRedirectsOnly = false;  // an https request is never redirected to http
  std::string proxy;  // "host:port"; empty: a direct connection (environment settings ignored)
  std::string proxyUser, proxyPassword;
  std::string serverUser, serverPassword;
  Limits limits;
  CookieStore* cookieStore = nullptr;  // sends its cookies for the address and records Set-Cookie lines
  NetOptions net;
};

struct HttpResponse {
  bool ok = false;        // a complete response was read (of any status)
  bool stopped = false;   // ended by the run's stop
  bool timedOut = false;
  bool tooLarge = false;  // the body, or what it decodes to, passed its cap
  bool refused = false;   // not attempted: not an http or https address, or a safety option refused
  bool tooSlow = false;   // below the speed floor or the sending floor
  TransferFailure failure = TransferFailure::None;
  long status = 0;
  std::string headerBlock;  // the last response's status line and headers, CR LF separated, blank line included
  std::string body;
  std::string url;    // the address the response came from
  std::string error;  // libcurl's message on failure
  // Body bytes the last attempt took in, also when it then failed: what the
  // answer cost in memory (never more than the cap on a body).
  std::size_t bodyReceived = 0;
};

// Never throws; a failure gives ok == false and an empty body.
HttpResponse PerformRequest(const HttpRequest& request);

// A request made in two calls on one thread: the constructor sends it when
// a connection is ready, Finish reads the answer. The thread does other work
// in between while the server answers. The time between the two calls counts
// as a pause for the time limits and the speed floor. An answer cut off (its
// connection reset or closed early) after a wait of a second or more is asked
// for once more at once: the server may have closed the waiting connection.
// Dropped unfinished, the transfer is abandoned and its connection closed.
// Finish is called once, on the thread that made the request.
class StartedRequest {
 public:
  explicit StartedRequest(HttpRequest request);
  ~StartedRequest();
  StartedRequest(const StartedRequest&) = delete;
  StartedRequest& operator=(const StartedRequest&) = delete;
  HttpResponse Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace morvane::net
