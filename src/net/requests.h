// The request routines the rest of the program calls. Each keeps the request
// form its callers rely on (header lines and their order, user agent, address
// splitting, body) and never throws: a failure gives empty bytes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "net/transport.h"

namespace morvane::net {

// ---------------------------------------------------------------------------
// ComHttpRequest: the image worker's ordinary download.
//
// Sends User-Agent, Referer (the referrer, or the address), Accept (the image
// list), Accept-Language "zh-cn", Content-Type
// "application/x-www-form-urlencoded" (every request, GET included) and,
// when cookies are given, Cookie, in that order. Redirects are followed. The
// body of any response (a 404 page too) comes back; a failed transfer gives
// empty bytes.
struct ComHttpArgs {
  std::string method = "GET";  // empty means GET
  std::string body;
  std::string cookies;
  std::string* responseCookies = nullptr;  // when given, the response cookies are appended to it
  std::string proxy;                       // "host:port"; empty: direct
  std::chrono::milliseconds timeout{15000};  // for each phase: connecting, and waiting for bytes; 0 means 15 s
  std::string proxyUser;      // used only with a proxy
  std::string proxyPassword;
  std::string referrer;  // empty: the address
  NetOptions net;
};
std::string ComHttpRequest(std::string_view url, const ComHttpArgs& args = {});

// The same request in two calls (see StartedRequest): it goes out now, and
// Finish gives what ComHttpRequest would.
class StartedComHttpRequest {
 public:
  StartedComHttpRequest(std::string_view url, ComHttpArgs args);
  std::string Finish();

 private:
  ComHttpArgs args_;
  StartedRequest request_;
};

inline constexpr char kComHttpUserAgent[] = "Mozilla/4.0 (compatible; Win32; WinHttp.WinHttpRequest.5)";
inline constexpr char kImageAccept[] =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// ---------------------------------------------------------------------------
// TimedInetRequest: a request that gives up when its time limit passes, so
// that a server that accepts and never answers cannot hold the caller.
//
// Sends User-Agent "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)", the
// caller's header lines, then Accept, Referer and Accept-Language unless the
// caller's text already holds them ("Accept: ", "Referer: ",
// "Accept-Language: ", any letter case), then Cookie when the cookie text is
// not blank. Only GET (also when empty) and POST, in any letter case, are
// carried out; the verb goes out as written. A POST with a body adds
// Content-Type (unless given) and Content-Length; one without sends neither.
// Non-empty bytes are the complete body of a response that arrived within
// the limit; out-arguments are written only then.
struct TimedInetArgs {
  std::string method;
  std::string body;
  std::string cookies;
  std::string* responseCookies = nullptr;  // receives the response cookies (replacing its content)
  std::string proxy;                       // used for http addresses; blank: direct
  std::chrono::milliseconds timeLimit{90000};  // the whole call, pauses not counted; 0 means 90 s
  bool processMessages = false;  // kept for callers; the wait needs no message pump here
  std::string headers;           // extra header lines, each ending in CR LF
  std::string user;              // basic credentials for the server, when not blank
  std::string password;
  std::string* responseHeaders = nullptr;  // receives the raw response header block
  bool storeCookies = false;  // send cookies from the process-wide store and record the response's there
  NetOptions net;
};
std::string TimedInetRequest(std::string_view url, const TimedInetArgs& args = {});

inline constexpr char kTimedUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

// ---------------------------------------------------------------------------
// InetRequest: a request with full control of method, body, headers, cookies
// and redirects, for the image-space pages.
//
// The header text is completed (Accept, Referer, Accept-Language,
// Content-Type, then Cookie when a cookie text is given), joined by CR LF and
// written back. The user agent is the caller's "User-Agent:" line, or
// "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)", sent first. Without a
// cookie argument the process-wide cookie store supplies and receives the
// cookies; with one, the response cookies are merged into it.
struct InetArgs {
  int method = 0;  // 0 GET, 1 POST, 2 HEAD; any other number is GET
  std::string textBody;
  std::string* cookies = nullptr;          // in and out; given: the store is not used
  std::string* responseCookies = nullptr;  // out
  std::string* headers = nullptr;          // in and out: lines separated by CR LF, none at the end
  std::string* responseHeaders = nullptr;  // out: the raw header block, "Set-Cookie" spelled so
  bool noRedirect = false;
  std::string* byteBody = nullptr;  // in and out: the body; when empty it receives textBody
  std::string proxy;
  // Connecting, each wait for bytes, and the answer from the end of sending
  // (which also ends an answer that trickles in); the request goes out at
  // least as fast as kRequestSendFloor.
  Limits limits{std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::milliseconds(0),
                std::chrono::seconds(60), kRequestSendFloor};
  NetOptions net;
};
std::string InetRequest(std::string_view url, const InetArgs& args = {});

inline constexpr char kInetUserAgent[] = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

}  // namespace morvane::net
