// WinHttpClient: a small request object that carries one request at a time,
// with proxy and server credentials and the response of the last request.
// The image upload creates one per upload on its worker thread: Open a POST,
// set headers and a time limit, Send the multipart body, read ResponseText.
//
// Calling order: SetProxy before the first Open; Open; then SetOption,
// SetRequestHeader, SetTimeouts and SetAnswerLimits (only after an Open) and
// SetCredentials;
// Send; then ResponseBody / ResponseText (any number of times) or
// DownloadToFile, and the header readers; Close or destruction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/transport.h"

namespace morvane::net {

// Option numbers understood by SetOption, and their values.
inline constexpr std::uint32_t kOptionSecurityFlags = 31;    // refused: certificates are always checked
inline constexpr std::uint32_t kOptionDisableFeature = 63;
inline constexpr std::uint32_t kDisableRedirects = 0x2;
inline constexpr std::uint32_t kOptionRedirectPolicy = 88;
inline constexpr std::uint32_t kRedirectPolicyNever = 0;
inline constexpr std::uint32_t kRedirectPolicyDisallowHttpsToHttp = 1;  // the default
inline constexpr std::uint32_t kRedirectPolicyAlways = 2;

class WinHttpClient {
 public:
  // Progress of a transfer: the caller's value, the total length, the bytes
  // done and the milliseconds since the transfer began. Called on the
  // transferring thread, at most every 10 ms while bytes move, and once at
  // the end with done == total.
  using ProgressCallback =
      std::function<void(std::uintptr_t userValue, std::int64_t total, std::int64_t done, std::int64_t elapsedMs)>;

  WinHttpClient() = default;
  ~WinHttpClient() { Close(); }
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  // Run control, connection pool and TLS settings for the requests of this object.
  void SetNetOptions(NetOptions options) { net_ = std::move(options); }

  bool SetOption(std::uint32_t option, std::uint32_t value);
  bool SetProxy(std::string_view server, std::string_view user = {}, std::string_view password = {});
  // One limit for connecting and for each wait for bytes; fails before the first Open.
  bool SetTimeouts(std::chrono::milliseconds limit);
  // A limit on the answer, counted from the end of sending (see
  // Limits::answer; zero: none), and a floor for sending the request; fails
  // before the first Open. The caps on the answer's size come with
  // SetNetOptions.
  bool SetAnswerLimits(std::chrono::milliseconds answer, SendFloor send = kRequestSendFloor);
  bool SetCredentials(std::string_view user, std::string_view password);

  // Address: "http://", "https://" (any letter case) or none (http); the host
  // is lower-cased, the port is the one written or 443/80 by scheme, the path
  // and query keep their letter case. The method goes out in upper case.
  bool Open(std::string_view method, std::string_view url);
  // Sends "name:value" (nothing between); a second call with the same name
  // (any letter case) replaces the value; an empty value removes the header.
  bool SetRequestHeader(std::string_view name, std::string_view value);
  // Sends the request with the body (the first size mod 2048 bytes, then
  // pieces of 2048) and reads the response.
  bool Send(std::string_view body = {}, ProgressCallback progress = nullptr, std::uintptr_t userValue = 0);

  // Writes the body to folder + fileName (a file-system path); `folder`
  // receives a trailing "/". Fails when the folder does not exist or the
  // response has no positive Content-Length.
  bool DownloadToFile(std::string& folder, std::string_view fileName, ProgressCallback progress = nullptr,
                      std::uintptr_t userValue = 0);

  std::string ResponseBody() const { return body_; }
  std::string ResponseText() const;  // the body taken as UTF-8, converted to GBK

  // The Set-Cookie entry of that name ("name=value; "), or its value alone;
  // with no such cookie, every entry one after the other. `cut` characters
  // are removed from the end of the result.
  std::string GetCookie(std::string_view name, bool valueOnly = false, int cut = 0) const;
  std::string GetLocation() const;  // the Location header's value, or empty
  // The value of that header; the whole header block for an empty name or a
  // header that is not there.
  std::string GetResponseHeader(std::string_view name) const;

  bool Close();

  // The header lines Send will send, in order (for inspection).
  std::vector<std::string> RequestHeaderLines() const;

 private:
  NetOptions net_;
  bool sessionOpen_ = false;
  bool requestOpen_ = false;
  std::string proxy_, proxyUser_, proxyPassword_;
  std::string serverUser_, serverPassword_;
  std::chrono::milliseconds connectLimit_{60000};
  std::chrono::milliseconds idleLimit_{30000};
  std::chrono::milliseconds answerLimit_{0};
  SendFloor sendFloor_;
  std::uint32_t redirectPolicy_ = kRedirectPolicyDisallowHttpsToHttp;
  std::string method_;
  std::string url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string responseHeaders_;
  std::string body_;
};

}  // namespace morvane::net
