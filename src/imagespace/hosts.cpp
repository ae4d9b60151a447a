/*
 * Loads the image-space addresses from the settings, checks them and builds the URLs and header
 * values made from them. LoadImageSpaceHosts keeps the values much as written, and NormalizeBase
 * brings them to one form each time they are used. It returns an empty string for a bad base, and
 * the URL builders would then give a bare path, so CheckHosts should pass before their results are
 * requested. The last two functions decide whether a picture address already belongs to the image
 * space.
 */
#include "imagespace/hosts.h"

#include <cctype>
#include <vector>

#include "net/address.h"
#include "util/text.h"

namespace morvane::imagespace {

namespace {

// A key that is present but blank counts as missing and gets the fallback.
std::string Get(const IniFile& ini, IniKey at, std::string_view fallback) {
  std::string v = Trim(ini.Get(at.section, at.key, fallback));
  return v.empty() ? std::string(fallback) : v;
}

// `prefix` must be lower case already: only `text` is folded.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && AsciiLower(text.substr(0, prefix.size())) == prefix;
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // A dotted IPv4 address in 127.0.0.0/8: four decimal numbers up to 255.
  int parts = 0, first = -1;
  std::string_view rest = host;
  while (true) {
    size_t n = 0;
    int value = 0;
    while (n < rest.size() && n < 3 && std::isdigit(static_cast<unsigned char>(rest[n]))) value = value * 10 + (rest[n++] - '0');
    // A leading zero, as in "010", is refused because some readers take it as octal and would see
    // another address.
    if (n == 0 || value > 255 || (n > 1 && rest[0] == '0')) return false;
    if (first < 0) first = value;
    ++parts;
    rest.remove_prefix(n);
    if (rest.empty()) break;
    if (rest[0] != '.' || parts == 4) return false;
    rest.remove_prefix(1);
  }
  return parts == 4 && first == 127;
}

// The picture hosts of a comma-separated list, trimmed and lower case.
std::vector<std::string> PictureHostList(std::string_view list) {
  std::vector<std::string> hosts;
  for (const std::string& part : Split(list, ","))
    if (std::string h = AsciiLower(Trim(part)); !h.empty()) hosts.push_back(std::move(h));
  return hosts;
}

bool IsHostName(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '-' || c == '.')) return false;
  return true;
}

// An empty segment passes, so CheckHosts tests for that case itself. "." and ".." are refused
// because they would move within the path instead of naming a step in it.
bool IsSegment(std::string_view s) {
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')) return false;
  return s != "." && s != "..";
}

}  // namespace

ImageSpaceHosts LoadImageSpaceHosts(const IniFile& ini) {
  using namespace ini_keys;
  ImageSpaceHosts h;
  h.imageSpace = Get(ini, kHost, kDefaultImageSpaceHost);
  h.referer1 = Get(ini, kReferer1, kDefaultReferer1);
  h.referer2 = Get(ini, kReferer2, kDefaultReferer2);
  h.item = Get(ini, kItemHost, kDefaultItemHost);
  // An empty uploadPath in the file is a choice (no segment), not a missing key.
  h.uploadPath = Trim(ini.Get(kUploadPath.section, kUploadPath.key, kDefaultUploadPath));
  h.pictureHosts = Get(ini, kPictureHosts, kDefaultPictureHosts);
  return h;
}

ImageSpaceHosts LoadImageSpaceHosts(const std::string& settingsPath) {
  return LoadImageSpaceHosts(IniFile::Load(settingsPath));
}

std::string NormalizeBase(std::string_view value) {
  std::string v = Trim(value);
  // Takes off one slash; a second one stays and is refused below as a path.
  if (!v.empty() && v.back() == '/') v.pop_back();
  std::string scheme;
  if (StartsWithNoCase(v, "https://")) scheme = "https";
  else if (StartsWithNoCase(v, "http://")) scheme = "http";
  else return {};
  std::string_view rest = std::string_view(v).substr(scheme.size() + 3);
  // A path, query, fragment, user part or backslash is refused, because the URL builders append
  // their own path to the base.
  if (rest.empty() || rest.find_first_of("/?#@\\") != std::string_view::npos) return {};
  net::Address a = net::SplitAddress(v);
  if (!a.valid) return {};
  // A port, when written, must be a number from 1 to 65535.
  std::string hostPort = AsciiLower(rest);
  size_t colon = hostPort.rfind(':');
  size_t bracket = hostPort.rfind(']');
  // The colons inside an IPv6 literal are not a port: in "[::1]" the last colon stands before the
  // bracket, in "[::1]:8080" after it.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    std::string port = hostPort.substr(colon + 1);
    // The limit of five digits also keeps std::stol from overflowing.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return {};
    long p = std::stol(port);
    if (p < 1 || p > 65535) return {};
  }
  return scheme + "://" + hostPort;
}

bool IsLoopbackAddress(std::string_view url) {
  net::Address a = net::SplitAddress(url);
  return a.valid && IsLoopbackHost(a.host);
}

// An empty result means that cookies may be sent to `base`. The scheme can be compared exactly
// because NormalizeBase has put it in lower case.
std::string CookieSafetyProblem(std::string_view base, std::string_view what) {
  std::string b = NormalizeBase(base);
  if (b.empty()) return std::string(what) + " is not an address of the form scheme://host[:port]: " + std::string(base);
  if (b.rfind("https://", 0) == 0 || IsLoopbackAddress(b)) return {};
  return std::string(what) + " " + b +
         " is a plain http address: the login cookies are sent only over https (plain http only to a loopback host)";
}

// Reports the first problem found, or an empty string. The image-space and item hosts receive the
// cookies, so they need https or a loopback host; the Referer hosts need just the right form.
std::string CheckHosts(const ImageSpaceHosts& hosts) {
  std::string problem = CookieSafetyProblem(hosts.imageSpace, "the image-space host");
  if (problem.empty()) problem = CookieSafetyProblem(hosts.item, "the item-publishing host");
  if (!problem.empty()) return problem;
  for (const std::string* r : {&hosts.referer1, &hosts.referer2})
    if (NormalizeBase(*r).empty()) return "the Referer host is not an address of the form scheme://host[:port]: " + *r;
  if (!hosts.uploadPath.empty() && !IsSegment(hosts.uploadPath))
    return "the upload path segment may hold only letters, digits, '-', '_', '.' and '~': " + hosts.uploadPath;
  // The dot is required because these names also match as suffixes: an entry "com" would accept
  // each host ending in ".com".
  for (const std::string& h : PictureHostList(hosts.pictureHosts))
    if (!IsHostName(h) || h.find('.') == std::string::npos)
      return "the picture hosts must be host names with a dot, separated by commas: " + hosts.pictureHosts;
  return {};
}

std::string ManagerPageUrl(const ImageSpaceHosts& hosts) { return NormalizeBase(hosts.imageSpace) + "/redaction/manager.htm"; }

// With uploadPath "x" the path starts "/x/redaction/", with an empty one "/redaction/".
std::string UploadUrl(const ImageSpaceHosts& hosts) {
  std::string segment = hosts.uploadPath.empty() ? std::string() : "/" + hosts.uploadPath;
  return NormalizeBase(hosts.imageSpace) + segment +
         "/redaction/json.json?cmd=json_file_upload&_input_charset=UTF-8&_output_charset=UTF-8&source=tadget";
}

std::string PublishPageUrl(const ImageSpaceHosts& hosts) { return NormalizeBase(hosts.item) + "/auction/publish/publish.htm"; }

std::string ProtectDataUrl(const ImageSpaceHosts& hosts) {
  return NormalizeBase(hosts.item) + "/auction/container/get_data.htm?_input_charset=utf-8&_output_charset=utf-8";
}

// Worker 1 uses the first Referer host and worker 2 the second; another number gives an empty
// string.
std::string UploadReferer(const ImageSpaceHosts& hosts, int worker) {
  const std::string* base = worker == 1 ? &hosts.referer1 : worker == 2 ? &hosts.referer2 : nullptr;
  if (!base) return {};
  return NormalizeBase(*base) + "/tps/i3/T1yENEFd8fXXXtxVjX.swf";
}

std::string ItemHostHeaderValue(const ImageSpaceHosts& hosts) { return net::SplitAddress(NormalizeBase(hosts.item)).hostHeader; }

// The port must match as well as the host, so another service on the same machine does not count.
bool IsImageSpaceAddress(const ImageSpaceHosts& hosts, std::string_view address) {
  net::Address own = net::SplitAddress(NormalizeBase(hosts.imageSpace));
  net::Address a = net::SplitAddress(address);
  return own.valid && a.valid && a.host == own.host && a.port == own.port;
}

bool IsImageSpacePictureAddress(const ImageSpaceHosts& hosts, std::string_view address) {
  // No user part: "http://img.alicdn.com:1@elsewhere/" is not served by the picture host.
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return false;
  // When no '/', '?' or '#' follows, the length computed from npos is still huge and substr cuts
  // it at the end of the address.
  const std::string_view authority = address.substr(scheme + 3, address.find_first_of("/?#", scheme + 3) - scheme - 3);
  if (authority.find('@') != std::string_view::npos) return false;
  if (IsImageSpaceAddress(hosts, address)) return true;
  const net::Address a = net::SplitAddress(address);
  if (!a.valid || a.protocolRelative) return false;
  for (const std::string& h : PictureHostList(hosts.pictureHosts)) {
    if (a.host == h) return true;
    // A subdomain matches only at a dot: for the entry "b.cn", "a.b.cn" has '.' at index 1 and
    // passes, while "ab.cn" has 'a' at index 0 and does not.
    if (a.host.size() > h.size() && a.host.compare(a.host.size() - h.size(), h.size(), h) == 0 &&
        a.host[a.host.size() - h.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace morvane::imagespace
