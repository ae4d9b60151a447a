/*
 * Collects the settings of a request over several calls, turns them into one blocking
 * PerformRequest, and keeps the header block and body that come back for the getters to read. Open
 * has to come first: options, headers and Send are refused without an open request, and the time
 * limits without an open session. The proxy and both sets of credentials can be set at any time;
 * like the limits they carry over to the next Open and last until Close. Headers and the redirect
 * policy start afresh with each Open. Send drops the previous response before it tries anything,
 * and DownloadToFile empties the stored body once it has written it.
 */
#include "net/winhttp_client.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "net/address.h"
#include "util/codepage.h"
#include "util/files.h"
#include "util/text.h"

namespace morvane::net {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Tests a name by running "name:x" through HeaderLines: it passes only if exactly one line comes
// back at its full length, so "Accept" must give 8 characters (6 + 2). Open uses the same test for
// the method.
bool IsHeaderName(std::string_view name) {
  if (name.empty()) return false;
  std::vector<std::string> lines = HeaderLines(std::string(name) + ":x");
  return lines.size() == 1 && lines[0].size() == name.size() + 2;
}

// Calls the progress callback at most every 10 ms, and always for the end.
class ProgressReporter {
 public:
  // Keeps a reference to the callback, not a copy, so the callback must outlive the reporter.
  // Elapsed time counts from here.
  ProgressReporter(const WinHttpClient::ProgressCallback& callback, std::uintptr_t user, std::int64_t total)
      : callback_(callback), user_(user), total_(total), start_(Clock::now()) {}

  void Update(std::int64_t done) {
    if (!callback_ || done <= lastDone_) return;
    Clock::time_point now = Clock::now();
    // lastDone_ starts at -1, so the first report skips this time check and even a count of 0 gets
    // through. A skipped report is not remembered; a later one or Finish makes up for it.
    if (lastDone_ >= 0 && now - lastCall_ < std::chrono::milliseconds(10)) return;
    lastDone_ = done;
    lastCall_ = now;
    callback_(user_, total_, done, MillisecondsSince(start_));
  }
  void Finish() {
    if (callback_) callback_(user_, total_, total_, MillisecondsSince(start_));
  }

 private:
  const WinHttpClient::ProgressCallback& callback_;
  std::uintptr_t user_;
  std::int64_t total_;
  Clock::time_point start_;
  Clock::time_point lastCall_{};
  std::int64_t lastDone_ = -1;
};

}  // namespace

// Must follow Open, which resets the redirect policy. Feature bits other than the redirect one are
// accepted without effect.
bool WinHttpClient::SetOption(std::uint32_t option, std::uint32_t value) {
  if (!requestOpen_) return false;
  switch (option) {
    case kOptionRedirectPolicy:
      if (value > kRedirectPolicyAlways) return false;
      redirectPolicy_ = value;
      return true;
    case kOptionDisableFeature:
      if (value & kDisableRedirects) redirectPolicy_ = kRedirectPolicyNever;
      return true;
    default:
      return false;  // kOptionSecurityFlags included: certificate checks stay on
  }
}

bool WinHttpClient::SetProxy(std::string_view server, std::string_view user, std::string_view password) {
  proxy_ = SafeHeaderValue(server);
  proxyUser_ = std::string(user);
  proxyPassword_ = std::string(password);
  return true;
}

// One limit serves both connecting and idling. The whole call gets no limit of its own, so a long
// transfer may go on while bytes keep moving.
bool WinHttpClient::SetTimeouts(std::chrono::milliseconds limit) {
  if (!sessionOpen_) return false;
  connectLimit_ = limit;
  idleLimit_ = limit;
  return true;
}

bool WinHttpClient::SetAnswerLimits(std::chrono::milliseconds answer, SendFloor send) {
  if (!sessionOpen_) return false;
  answerLimit_ = answer;
  sendFloor_ = send;
  return true;
}

bool WinHttpClient::SetCredentials(std::string_view user, std::string_view password) {
  serverUser_ = std::string(user);
  serverPassword_ = std::string(password);
  return true;
}

// Only records the request; nothing is sent until Send. The old headers go before the address is
// checked, so a failed Open leaves neither them nor an open request. The last response stays
// readable until the next Send or Close.
bool WinHttpClient::Open(std::string_view method, std::string_view url) {
  sessionOpen_ = true;
  requestOpen_ = false;
  headers_.clear();
  Address address = SplitAddress(url);
  if (!address.valid) {
    sessionOpen_ = false;
    return false;
  }
  std::string upper(method);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper.empty() || !IsHeaderName(upper)) {
    sessionOpen_ = false;
    return false;
  }
  method_ = upper;
  url_ = std::string(url);
  redirectPolicy_ = kRedirectPolicyDisallowHttpsToHttp;
  requestOpen_ = true;
  return true;
}

// Sets, replaces or removes a header. Replacing keeps the position and the spelling of the name
// first given, as names are compared without regard to ASCII case.
bool WinHttpClient::SetRequestHeader(std::string_view name, std::string_view value) {
  if (!requestOpen_ || !IsHeaderName(name)) return false;
  std::string safe = SafeHeaderValue(value);
  std::string lowered = AsciiLower(name);
  auto same = [&](const auto& h) { return AsciiLower(h.first) == lowered; };
  auto it = std::find_if(headers_.begin(), headers_.end(), same);
  // A value that is empty after cleaning removes the header, and this succeeds even if there was
  // none. It also keeps RequestHeaderLines from producing a bare "Name:", which would suppress
  // libcurl's own header.
  if (safe.empty()) {
    if (it != headers_.end()) headers_.erase(it);
    return true;
  }
  if (it != headers_.end()) {
    it->second = safe;
  } else {
    headers_.emplace_back(std::string(name), safe);
  }
  return true;
}

std::vector<std::string> WinHttpClient::RequestHeaderLines() const {
  std::vector<std::string> lines;
  for (const auto& [name, value] : headers_) lines.push_back(name + ":" + value);
  return lines;
}

// True means a complete answer arrived, whatever its status: a 404 counts as success. On failure
// the stored headers and body stay empty.
bool WinHttpClient::Send(std::string_view body, ProgressCallback progress, std::uintptr_t userValue) {
  responseHeaders_.clear();
  body_.clear();
  if (!requestOpen_) return false;
  HttpRequest r;
  r.method = method_;
  r.url = url_;
  r.headers = RequestHeaderLines();
  r.body = body;
  // The pieces set the steps of the progress reports: a body of 5000 bytes goes out as 904, 2048
  // and 2048.
  r.bodyInPieces = true;
  ProgressReporter reporter(progress, userValue, static_cast<std::int64_t>(body.size()));
  // The lambda holds the local reporter by reference, which works because PerformRequest returns
  // before the reporter goes away.
  if (progress) r.onBodySent = [&reporter](std::int64_t sent) { reporter.Update(sent); };
  r.followRedirects = redirectPolicy_ != kRedirectPolicyNever;
  r.httpsRedirectsOnly = redirectPolicy_ == kRedirectPolicyDisallowHttpsToHttp;
  r.proxy = proxy_;
  r.proxyUser = proxyUser_;
  r.proxyPassword = proxyPassword_;
  r.serverUser = serverUser_;
  r.serverPassword = serverPassword_;
  r.limits.connect = connectLimit_;
  r.limits.idle = idleLimit_;
  r.limits.answer = answerLimit_;
  r.limits.send = sendFloor_;
  r.net = net_;
  HttpResponse response = PerformRequest(r);
  if (!response.ok) return false;
  if (progress) reporter.Finish();
  responseHeaders_ = std::move(response.headerBlock);
  body_ = std::move(response.body);
  return true;
}

// Writes the body already held in memory from the last Send; it fetches nothing. The caller's
// folder gains its trailing slash even when a later step fails.
bool WinHttpClient::DownloadToFile(std::string& folder, std::string_view fileName, ProgressCallback progress,
                                   std::uintptr_t userValue) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(FsPath(folder), ec)) return false;
  if (folder.back() != '/') folder += '/';
  std::string lengthText = Trim(GetResponseHeader("Content-Length"));
  long long length = 0;
  // GetResponseHeader returns the whole header block when the header is missing, and the digit
  // test turns that away. At most 18 digits are let through, so stoll cannot overflow.
  if (!lengthText.empty() && lengthText.size() < 19 &&
      lengthText.find_first_not_of("0123456789") == std::string::npos)
    length = std::stoll(lengthText);
  if (length <= 0) return false;
  std::ofstream out(FsPath(folder + std::string(fileName)), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  ProgressReporter reporter(progress, userValue, length);
  for (size_t offset = 0; offset < body_.size(); offset += 5120) {
    size_t n = std::min<size_t>(5120, body_.size() - offset);
    out.write(body_.data() + offset, static_cast<std::streamsize>(n));
    reporter.Update(static_cast<std::int64_t>(offset + n));
  }
  reporter.Finish();
  body_.clear();  // the body went to the file
  return static_cast<bool>(out);
}

// The view is built from c_str(), so the text ends at the first zero byte in the body.
std::string WinHttpClient::ResponseText() const {
  return Utf8ToGbk(std::string_view(body_.c_str()));
}

// Returns the first cookie called `name`, or all cookies joined when none matches, even with
// valueOnly set. `cut` then drops that many bytes from the end: "a=1; b=2; " with a cut of 2 gives
// "a=1; b=2".
std::string WinHttpClient::GetCookie(std::string_view name, bool valueOnly, int cut) const {
  const std::string& block = responseHeaders_;
  std::string collected;
  std::string result;
  bool found = false;
  size_t pos = 0;
  while ((pos = FindGbk(block, "Set-Cookie", pos)) != std::string::npos) {
    size_t lineEnd = block.find("\r\n", pos);
    if (lineEnd == std::string::npos) lineEnd = block.size();
    // 12 is "Set-Cookie" (10) plus the colon and a space; the min keeps a short line from running
    // into the next one.
    size_t start = std::min(pos + 12, lineEnd);
    size_t semi = block.find(';', start);
    std::string entry;
    if (semi != std::string::npos && semi < lineEnd) {
      // Keeps the pair with its "; " and drops the attributes: "Set-Cookie: sid=42; Path=/" gives
      // "sid=42; ", or "42" with valueOnly.
      entry = block.substr(start, std::min(semi + 2, lineEnd) - start);
    } else {
      entry = block.substr(start, lineEnd - start) + "; ";
    }
    size_t eq = entry.find('=');
    std::string entryName = eq == std::string::npos ? entry : entry.substr(0, eq);
    if (eq != std::string::npos && entryName == name) {
      if (valueOnly) {
        size_t stop = entry.find(';', eq + 1);
        result = entry.substr(eq + 1, stop == std::string::npos ? std::string::npos : stop - eq - 1);
      } else {
        result = entry;
      }
      found = true;
      break;
    }
    collected += entry;
    pos = lineEnd;
  }
  if (!found) result = collected;
  size_t remove = cut > 0 ? std::min<size_t>(static_cast<size_t>(cut), result.size()) : 0;
  result.resize(result.size() - remove);
  return result;
}

std::string WinHttpClient::GetLocation() const {
  // The leading line break ties the match to the start of a line, so "Content-Location:" is not
  // taken for it. The 11 below is the length of this search text.
  size_t at = responseHeaders_.find("\r\nLocation:");
  if (at == std::string::npos) return {};
  size_t start = at + 11;
  while (start < responseHeaders_.size() && responseHeaders_[start] == ' ') ++start;
  size_t end = responseHeaders_.find("\r\n", start);
  return responseHeaders_.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// An empty name or a missing header gives the whole block, so callers cannot take a non-empty
// result as proof that the header was there.
std::string WinHttpClient::GetResponseHeader(std::string_view name) const {
  if (name.empty()) return responseHeaders_;
  std::string probe = "\r\n" + std::string(name) + ":";
  size_t at = responseHeaders_.find(probe);
  if (at == std::string::npos) return responseHeaders_;
  size_t start = at + probe.size();
  while (start < responseHeaders_.size() && (responseHeaders_[start] == ' ' || responseHeaders_[start] == '\t')) ++start;
  size_t end = responseHeaders_.find("\r\n", start);
  return responseHeaders_.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Puts the limits back to 60 s for connecting and 30 s idle, with no answer limit or sending
// floor. The redirect policy is left alone because Open sets it.
bool WinHttpClient::Close() {
  sessionOpen_ = false;
  requestOpen_ = false;
  proxy_.clear();
  proxyUser_.clear();
  proxyPassword_.clear();
  serverUser_.clear();
  serverPassword_.clear();
  connectLimit_ = std::chrono::milliseconds(60000);
  idleLimit_ = std::chrono::milliseconds(30000);
  answerLimit_ = std::chrono::milliseconds(0);
  sendFloor_ = {};
  headers_.clear();
  responseHeaders_.clear();
  body_.clear();
  return true;
}

}  // namespace morvane::net
