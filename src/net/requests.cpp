/*
 * Offers three request routines that differ in default headers, limits, proxy rules and cookie
 * handling. Each fills an HttpRequest from its arguments, has it performed and hands back the
 * body, or an empty string on failure. The first also comes as a started request with a separate
 * Finish, built from the same two halves, ComHttpRequestOf and ComHttpBody. Results beyond the
 * body, such as response cookies, are written through pointers in the arguments.
 */
#include "net/requests.h"

#include <vector>

#include "net/address.h"
#include "net/cookie_store.h"
#include "net/cookie_text.h"
#include "util/text.h"

namespace morvane::net {

namespace {

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  return FindGbkNoCase(text, needle) != std::string_view::npos;
}

bool Contains(std::string_view text, std::string_view needle) {
  return FindGbk(text, needle) != std::string_view::npos;
}

// The name must be given in lower case. The colon must follow it directly, so "user-agent-x: 1" is
// not taken for "user-agent".
bool HasLineNamed(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines)
    if (line.size() > name.size() && line[name.size()] == ':' && AsciiLower(line.substr(0, name.size())) == name)
      return true;
  return false;
}

}  // namespace

namespace {

HttpRequest ComHttpRequestOf(std::string_view url, const ComHttpArgs& args) {
  HttpRequest r;
  r.url = std::string(url);
  r.method = args.method.empty() ? "GET" : args.method;
  std::string referrer = args.referrer.empty() ? std::string(url) : args.referrer;
  r.headers = {
      std::string("User-Agent: ") + kComHttpUserAgent,
      "Referer: " + SafeHeaderValue(referrer),
      std::string("Accept: ") + kImageAccept,
      "Accept-Language: zh-cn",
      "Content-Type: application/x-www-form-urlencoded",
  };
  std::string cookie = SafeHeaderValue(args.cookies);
  if (!cookie.empty()) r.headers.push_back("Cookie: " + cookie);
  r.body = args.body;
  if (!args.proxy.empty()) {
    r.proxy = args.proxy;
    r.proxyUser = args.proxyUser;
    r.proxyPassword = args.proxyPassword;
  }
  // One limit serves both connecting and idling, 15 seconds when the caller gives none;
  // limits.total is not set here.
  std::chrono::milliseconds limit = args.timeout.count() > 0 ? args.timeout : std::chrono::milliseconds(15000);
  r.limits.connect = limit;
  r.limits.idle = limit;
  r.net = args.net;
  return r;
}

// A failed response leaves responseCookies as it was. The body needs an explicit move because a
// plain return would copy a member.
std::string ComHttpBody(HttpResponse response, const ComHttpArgs& args) {
  if (!response.ok) return {};
  if (args.responseCookies) CollectResponseCookiesA(response.headerBlock, *args.responseCookies);
  return std::move(response.body);
}

}  // namespace

std::string ComHttpRequest(std::string_view url, const ComHttpArgs& args) {
  return ComHttpBody(PerformRequest(ComHttpRequestOf(url, args)), args);
}

// request_ is built from args_, since args has been moved from; the class must therefore declare
// args_ before request_. Where responseCookies is set, its text must live until Finish writes to
// it.
StartedComHttpRequest::StartedComHttpRequest(std::string_view url, ComHttpArgs args)
    : args_(std::move(args)), request_(ComHttpRequestOf(url, args_)) {}

std::string StartedComHttpRequest::Finish() { return ComHttpBody(request_.Finish(), args_); }

std::string TimedInetRequest(std::string_view url, const TimedInetArgs& args) {
  std::string verb = AsciiLower(args.method);
  bool post = verb == "post";
  if (!verb.empty() && verb != "get" && !post) return {};

  HttpRequest r;
  r.url = std::string(url);
  r.method = args.method.empty() ? "GET" : args.method;

  std::vector<std::string> callerLines = HeaderLines(args.headers);
  if (!HasLineNamed(callerLines, "user-agent")) r.headers.push_back(std::string("User-Agent: ") + kTimedUserAgent);
  r.headers.insert(r.headers.end(), callerLines.begin(), callerLines.end());
  // These tests search the raw header text in any letter case for name, colon and space together,
  // and add a default only where that is not found.
  if (!ContainsNoCase(args.headers, "Accept: ")) r.headers.push_back(std::string("Accept: ") + kImageAccept);
  if (!ContainsNoCase(args.headers, "Referer: ")) r.headers.push_back("Referer: " + SafeHeaderValue(url));
  if (!ContainsNoCase(args.headers, "Accept-Language: ")) r.headers.push_back("Accept-Language: zh-cn");
  if (post) {
    r.body = args.body;
    if (!args.body.empty()) {
      if (!ContainsNoCase(args.headers, "Content-Type: "))
        r.headers.push_back("Content-Type: application/x-www-form-urlencoded");
    } else {
      r.headers.push_back("Content-Length:");  // no Content-Length line for an empty POST
    }
  }
  std::string cookie = SafeHeaderValue(args.cookies);
  if (!Trim(cookie).empty()) r.headers.push_back("Cookie: " + cookie);

  Address address = SplitAddress(url);
  // The proxy serves http addresses alone, those without a scheme included; https and "//host"
  // addresses go without it.
  if (!RemoveSpaces(args.proxy).empty() && address.scheme == "http" && !address.protocolRelative) r.proxy = args.proxy;
  if (!RemoveSpaces(args.user).empty()) r.serverUser = args.user;
  if (!RemoveSpaces(args.password).empty()) r.serverPassword = args.password;
  r.limits.total = args.timeLimit.count() > 0 ? args.timeLimit : std::chrono::milliseconds(90000);
  if (args.storeCookies) r.cookieStore = &CookieStore::Default();
  r.net = args.net;

  HttpResponse response = PerformRequest(r);
  if (!response.ok) return {};
  if (args.responseHeaders) *args.responseHeaders = response.headerBlock;
  // Replaces the caller's text, where ComHttpBody appends to it. A failure has already returned,
  // so both outputs then stay untouched.
  if (args.responseCookies) *args.responseCookies = CollectResponseCookiesB(response.headerBlock);
  return std::move(response.body);
}

std::string InetRequest(std::string_view url, const InetArgs& args) {
  static const char* const kVerbs[] = {"GET", "POST", "HEAD"};
  // An index outside 0 to 2 means GET, which keeps the lookup in kVerbs in bounds.
  int method = args.method >= 0 && args.method <= 2 ? args.method : 0;

  HttpRequest r;
  r.url = std::string(url);
  r.method = kVerbs[method];
  if (!SplitAddress(url).valid) return {};  // nothing opened: arguments unchanged

  // The header text, completed.
  std::string text = args.headers ? *args.headers : std::string();
  if (text.empty()) {
    text = "Accept: */*";
  } else if (!Contains(text, "Accept:")) {
    text += "\r\nAccept: */*";
  }
  if (!Contains(text, "Referer:")) text += "\r\nReferer: " + SafeHeaderValue(url);
  if (!Contains(text, "Accept-Language:")) text += "\r\nAccept-Language: zh-cn";
  if (!Contains(text, "Content-Type:")) text += "\r\nContent-Type: application/x-www-form-urlencoded";
  std::string cookie = args.cookies ? SafeHeaderValue(*args.cookies) : std::string();
  if (!cookie.empty()) text += "\r\nCookie: " + cookie;
  // The caller gets the completed text back, defaults and Cookie line included.
  if (args.headers) *args.headers = text;

  // The user agent: the caller's line, or ours sent first.
  std::string agent;
  size_t at = FindGbkNoCase(text, "User-Agent:");
  if (at != std::string::npos) {
    // 11 is the length of "User-Agent:"; a line with nothing after it counts as no agent.
    size_t start = at + 11;
    size_t end = text.find("\r\n", start);
    agent = Trim(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
  }
  if (agent.empty()) r.headers.push_back(std::string("User-Agent: ") + kInetUserAgent);
  for (std::string& line : HeaderLines(text)) r.headers.push_back(std::move(line));

  std::string localBody;
  // Bound to the caller's buffer when there is one, so an empty buffer is filled with textBody as
  // a side effect, for HEAD too.
  std::string& byteBody = args.byteBody ? *args.byteBody : localBody;
  if (method != 0) {
    if (byteBody.empty()) byteBody = args.textBody;
    if (method == 1) r.body = byteBody;  // HEAD goes out without a body
  }
  r.followRedirects = !args.noRedirect;
  r.proxy = args.proxy;
  r.limits = args.limits;
  // The shared store is used only when the caller passes no cookie text; a text, even an empty
  // one, keeps the request apart from it.
  if (!args.cookies) r.cookieStore = &CookieStore::Default();
  r.net = args.net;

  HttpResponse response = PerformRequest(r);

  // Unlike in the other two routines, a request that was performed and failed empties the response
  // outputs instead of leaving them.
  std::string block = response.ok ? response.headerBlock : std::string();
  // Must run before the block is handed out, as it rewrites the letter case of "Set-Cookie" in it.
  std::string collected = CollectResponseCookiesC(block);
  if (args.responseHeaders) *args.responseHeaders = block;
  std::string localCookies;
  std::string& responseCookies = args.responseCookies ? *args.responseCookies : localCookies;
  responseCookies = collected;
  // Also strips the spaces from responseCookies, which may be the caller's own text.
  if (args.cookies) MergeCookies(*args.cookies, responseCookies);
  return response.ok ? std::move(response.body) : std::string();
}

}  // namespace morvane::net
