// Where the image space lives: the image-space host (manager page and
// upload), the two static-content hosts of the uploader's Referer, the
// item-publishing host of the protect check, the first path segment of
// the upload address and the hosts that serve the image space's pictures.
// Stored in options.ini, section [IMAGESPACE].
//
// Every host value is a base address "scheme://host[:port]". The login
// cookies travel only to the image-space host and the item host, so those
// two must be https; plain http is accepted only for loopback hosts
// (127.0.0.0/8, ::1, localhost), which is what the tests and the demo use.
#pragma once

#include <string>
#include <string_view>

#include "run/settings.h"

namespace morvane::imagespace {

namespace ini_keys {
inline constexpr IniKey kHost{"IMAGESPACE", "host"};            // the image-space host
inline constexpr IniKey kReferer1{"IMAGESPACE", "referer1"};    // static-content host of worker 1
inline constexpr IniKey kReferer2{"IMAGESPACE", "referer2"};    // static-content host of worker 2
inline constexpr IniKey kItemHost{"IMAGESPACE", "itemHost"};    // the item-publishing host
inline constexpr IniKey kUploadPath{"IMAGESPACE", "uploadPath"};  // first path segment of the upload
inline constexpr IniKey kPictureHosts{"IMAGESPACE", "pictureHosts"};  // where the pictures are served
}  // namespace ini_keys

inline constexpr char kDefaultImageSpaceHost[] = "https://tadget.taobao.com";
inline constexpr char kDefaultReferer1[] = "http://img01.taobaocdn.com";
inline constexpr char kDefaultReferer2[] = "http://img02.taobaocdn.com";
inline constexpr char kDefaultItemHost[] = "https://upload.taobao.com";
inline constexpr char kDefaultUploadPath[] = "redaction";
// Host names, comma-separated; each stands for itself and its subdomains.
inline constexpr char kDefaultPictureHosts[] = "alicdn.com,taobaocdn.com,tbcdn.cn";

struct ImageSpaceHosts {
  std::string imageSpace = kDefaultImageSpaceHost;
  std::string referer1 = kDefaultReferer1;
  std::string referer2 = kDefaultReferer2;
  std::string item = kDefaultItemHost;
  std::string uploadPath = kDefaultUploadPath;  // empty: no segment
  // The image space's picture hosts besides the image-space host itself
  // (which always counts): an upload's answer must name one of them.
  std::string pictureHosts = kDefaultPictureHosts;
};

// The [IMAGESPACE] values of the file, the defaults for keys it lacks.
ImageSpaceHosts LoadImageSpaceHosts(const IniFile& ini);
ImageSpaceHosts LoadImageSpaceHosts(const std::string& settingsPath);

// A base address written as "scheme://host[:port]" (one trailing "/" is
// dropped); empty when `value` is not such an address.
std::string NormalizeBase(std::string_view value);

// Whether the host of `url` is a loopback host.
bool IsLoopbackAddress(std::string_view url);

// Empty when `base` may carry the login cookies (https, or http to a
// loopback host); otherwise the reason, naming `what`.
std::string CookieSafetyProblem(std::string_view base, std::string_view what);

// Empty when every value is usable; otherwise a message (UTF-8) that says
// which value is wrong and why.
std::string CheckHosts(const ImageSpaceHosts& hosts);

// Addresses built from the hosts.
std::string ManagerPageUrl(const ImageSpaceHosts& hosts);
std::string UploadUrl(const ImageSpaceHosts& hosts);
std::string PublishPageUrl(const ImageSpaceHosts& hosts);
std::string ProtectDataUrl(const ImageSpaceHosts& hosts);
// The Referer of an upload by worker 1 or 2; empty for any other worker.
std::string UploadReferer(const ImageSpaceHosts& hosts, int worker);
// "host[:port]" of the item host, for its Host header.
std::string ItemHostHeaderValue(const ImageSpaceHosts& hosts);

// Whether `address` (GBK or UTF-8) is served by the image-space host itself:
// a picture already in the image space.
bool IsImageSpaceAddress(const ImageSpaceHosts& hosts, std::string_view address);

// Whether `address` is served by a picture host of the image space: the
// image-space host itself (its port too), or a picture host or one of its
// subdomains (any port).
bool IsImageSpacePictureAddress(const ImageSpaceHosts& hosts, std::string_view address);

}  // namespace morvane::imagespace
