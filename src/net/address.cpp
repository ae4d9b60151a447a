/*
 * Turns address text into the fields of an Address and back into an escaped URL, and reduces
 * header text to well-formed single lines. SplitAddress settles the scheme first, since that
 * decides the default port, then cuts host from path at the first slash, reads the port and marks
 * the result valid at the very end. BuildRequestUrl joins those fields again under a scheme its
 * caller chooses. Nothing is kept between calls.
 */
#include "net/address.h"

#include <cctype>

#include "util/text.h"

namespace morvane::net {

namespace {

// Lowers the text alone, so the prefix must be passed in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && AsciiLower(text.substr(0, prefix.size())) == prefix;
}

bool IsSchemeName(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

Address SplitAddress(std::string_view url) {
  Address a;
  std::string_view rest;
  if (url.substr(0, 2) == "//") {
    a.protocolRelative = true;
    a.scheme = "https";
    rest = url.substr(2);
  } else if (StartsWithNoCase(url, "http://")) {
    a.scheme = "http";
    rest = url.substr(7);
  } else if (StartsWithNoCase(url, "https://")) {
    a.scheme = "https";
    rest = url.substr(8);
  } else {
    size_t sep = url.find("://");
    if (sep != std::string_view::npos && IsSchemeName(url.substr(0, sep))) return a;
    for (std::string_view refused : {"file:", "data:", "javascript:", "ftp:", "gopher:", "dict:", "ldap:"})
      if (StartsWithNoCase(url, refused)) return a;
    a.scheme = "http";
    rest = url;
  }
  size_t slash = rest.find('/');
  std::string hostPort = AsciiLower(rest.substr(0, slash));
  a.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

  std::string portText;
  bool hasPort = false;
  if (!hostPort.empty() && hostPort[0] == '[') {
    size_t close = hostPort.find(']');
    if (close == std::string::npos) return a;
    // "[::1]:8080" gives host "[::1]" and port text "8080"; the colons within the brackets are not
    // taken for a port.
    a.host = hostPort.substr(0, close + 1);
    if (close + 1 < hostPort.size() && hostPort[close + 1] == ':') {
      hasPort = true;
      portText = hostPort.substr(close + 2);
    }
  } else {
    size_t colon = hostPort.find(':');
    a.host = hostPort.substr(0, colon);
    if (colon != std::string::npos) {
      hasPort = true;
      portText = hostPort.substr(colon + 1);
    }
  }
  int defaultPort = a.scheme == "https" ? 443 : 80;
  a.port = defaultPort;
  // Digits only and at most five of them, so std::stoi can neither throw nor overflow; "99999"
  // gets this far, fails the range test and leaves the default.
  if (hasPort && !portText.empty() && portText.size() <= 5 &&
      portText.find_first_not_of("0123456789") == std::string::npos) {
    int p = std::stoi(portText);
    if (p > 0 && p < 65536) a.port = p;
  }
  // Only host names made of plain characters are accepted.
  if (a.host.empty()) return a;
  for (unsigned char c : a.host)
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '[' || c == ']' || c == ':')) return a;
  a.hostHeader = a.port == defaultPort ? a.host : a.host + ":" + std::to_string(a.port);
  // Set last: each return above leaves valid false, even with scheme, path or host already filled.
  a.valid = true;
  return a;
}

std::string BuildRequestUrl(const Address& address, std::string_view scheme) {
  std::string url(scheme);
  url += "://";
  url += address.host;
  int defaultPort = scheme == "https" ? 443 : 80;
  // Compared with the default of the scheme passed in, which may differ from address.scheme.
  if (address.port != defaultPort) url += ":" + std::to_string(address.port);
  static const char* kHex = "0123456789ABCDEF";
  for (unsigned char c : address.path) {
    // A space (0x20) becomes "%20". A "%" is copied as it is, so sequences already escaped are not
    // escaped twice.
    if (c <= 0x20 || c >= 0x7F) {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    } else {
      url += static_cast<char>(c);
    }
  }
  return url;
}

std::string SafeHeaderValue(std::string_view value) {
  return std::string(value.substr(0, value.find_first_of("\r\n")));
}

std::vector<std::string> HeaderLines(std::string_view headerText) {
  std::vector<std::string> lines;
  size_t start = 0;
  // In "A: 1\r\nB: 2" the CR ends the first line and the LF ends an empty one, which has no colon
  // and is dropped.
  while (start <= headerText.size()) {
    size_t end = headerText.find_first_of("\r\n", start);
    std::string_view line = headerText.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t colon = line.find(':');
    bool ok = colon != std::string_view::npos && colon > 0;
    for (size_t i = 0; ok && i < colon; ++i) ok = IsTokenChar(static_cast<unsigned char>(line[i]));
    if (ok) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace morvane::net
