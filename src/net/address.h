// Splitting a request address into scheme, host, port and path, and building
// the address libcurl is given from those pieces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane::net {

struct Address {
  bool valid = false;          // false: empty host, or a scheme other than http/https
  bool protocolRelative = false;  // written as "//host/path"
  std::string scheme;          // "http" or "https" (https for protocol-relative)
  std::string host;            // lower case; IPv6 literals keep their brackets
  int port = 0;                // the explicit port, or the scheme's default
  std::string hostHeader;      // host, plus ":port" when not the default
  std::string path;            // from the first "/" after the host, letter case and query kept; "/" when none
};

// Rules: an address starting with "//" is protocol-relative (https, with
// http as the second try); "http://" and "https://" in any letter case name
// the scheme; any other "name://" (or "file:", "data:", "javascript:") is
// refused; without a scheme the address is an http address. The host runs to
// the next "/" and is lower-cased; the port follows its ":" (a port that is
// not a number means the scheme's default); the path keeps its letter case.
Address SplitAddress(std::string_view url);

// scheme://host[:port]/path for libcurl, with bytes that may not appear in an
// address (controls, space, bytes above 0x7E) percent-encoded.
std::string BuildRequestUrl(const Address& address, std::string_view scheme);

// A header value as it may be sent: what comes before its first CR or LF.
std::string SafeHeaderValue(std::string_view value);

// Splits header text at CR LF (a lone CR or LF also ends a line) into the
// lines that have the form "Name: value" with a valid name; other lines are
// dropped.
std::vector<std::string> HeaderLines(std::string_view headerText);

}  // namespace morvane::net
