/*
 * Checks how SplitAddress takes an address apart, how BuildRequestUrl joins the parts again for
 * the wire, and which lines HeaderLines lets through. The URL tests feed on SplitAddress results,
 * so a splitting error can surface there too. The tests share no state.
 */
#include "net/address.h"

#include <gtest/gtest.h>

namespace morvane::net {
namespace {

struct Case {
  const char* url;
  bool valid;
  const char* scheme;
  const char* host;
  int port;
  const char* path;
};

TEST(SplitAddress, Table) {
  // A missing scheme means http, a leading // means https, and a port that is no number falls back
  // to the default, as :abc gives 80.
  const Case cases[] = {
      {"HTTP://Img.Example.COM:8080/Pic/A.jpg?Q=Up", true, "http", "img.example.com", 8080, "/Pic/A.jpg?Q=Up"},
      {"HTTPS://LOCALHOST:8443/Up?X=Y", true, "https", "localhost", 8443, "/Up?X=Y"},
      {"https://a.test", true, "https", "a.test", 443, "/"},
      {"a.test/x/Y", true, "http", "a.test", 80, "/x/Y"},
      {"//cdn.test/p.jpg", true, "https", "cdn.test", 443, "/p.jpg"},
      {"http://a.test:abc/", true, "http", "a.test", 80, "/"},
      {"http://[::1]:81/v6", true, "http", "[::1]", 81, "/v6"},
      {"file:///etc/passwd", false, "", "", 0, ""},
      {"ftp://a.test/x", false, "", "", 0, ""},
      {"javascript:alert(1)", false, "", "", 0, ""},
      {"http:///nohost", false, "", "", 0, ""},
      {"", false, "", "", 0, ""},
  };
  for (const Case& c : cases) {
    Address a = SplitAddress(c.url);
    EXPECT_EQ(a.valid, c.valid) << c.url;
    if (!c.valid) continue;
    EXPECT_EQ(a.scheme, c.scheme) << c.url;
    EXPECT_EQ(a.host, c.host) << c.url;
    EXPECT_EQ(a.port, c.port) << c.url;
    EXPECT_EQ(a.path, c.path) << c.url;
  }
  EXPECT_TRUE(SplitAddress("//cdn.test/p.jpg").protocolRelative);
}

TEST(BuildRequestUrl, EncodesBytesThatMayNotAppear) {
  Address a = SplitAddress("http://a.test:80/\xCD\xBC \xC6\xAC.jpg?x=1\r\n");
  // The CR LF leaves as %0D%0A, so it cannot break the request line; port 80 is dropped as the
  // http default.
  EXPECT_EQ(BuildRequestUrl(a, "http"), "http://a.test/%CD%BC%20%C6%AC.jpg?x=1%0D%0A");
  EXPECT_EQ(BuildRequestUrl(SplitAddress("//a.test:8443/p"), "http"), "http://a.test:8443/p");
}

TEST(HeaderLines, KeepsOnlyWellFormedLines) {
  // The lone CR ends a line too: "C : 3" goes for the space before its colon, yet D-E after it is
  // kept.
  std::vector<std::string> lines = HeaderLines("A: 1\r\nno colon\r\nB:2\nC : 3\rD-E: x:y\r\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"A: 1", "B:2", "D-E: x:y"}));
  EXPECT_EQ(SafeHeaderValue("v1\r\nX: 2"), "v1");
}

}  // namespace
}  // namespace morvane::net
