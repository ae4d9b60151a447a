/*
 * Exercises the cookie store: which Set-Cookie lines it accepts for an address, which cookies it
 * then sends to another, and how it replaces, deletes and lists them. Each test builds its own
 * store and passes a fixed time in, so expiry does not depend on the real clock. The last test
 * also adds a cookie that came from no header and runs two writers beside a reader.
 */
#include "net/cookie_store.h"

#include <gtest/gtest.h>

#include <thread>

namespace morvane::net {
namespace {

constexpr std::time_t kNow = 1700000000;

struct SendCase {
  const char* url;
  const char* header;
};

TEST(CookieStore, MatchesDomainPathSecureAndExpiryAsBrowsersDo) {
  CookieStore store;
  const char* from = "https://img.shop.example.com/a/b/page";
  EXPECT_TRUE(store.SetFromHeader(from, "host=1", kNow));                                  // host-only, path /a/b
  EXPECT_TRUE(store.SetFromHeader(from, "dom=2; Domain=.Example.com; Path=/", kNow));     // whole domain
  EXPECT_TRUE(store.SetFromHeader(from, "sec=3; Secure; HttpOnly; path=/", kNow));        // https only
  EXPECT_TRUE(store.SetFromHeader(from, "deep=4; path=/a/b/c", kNow));
  EXPECT_TRUE(store.SetFromHeader(from, "old=5; path=/; Max-Age=10", kNow));
  // True means that the line was allowed, not that a cookie remains: the date lies before kNow, so
  // gone is missing from each expected header below.
  EXPECT_TRUE(store.SetFromHeader(from, "gone=6; path=/; Expires=Wed, 21 Oct 2015 07:28:00 GMT", kNow));
  EXPECT_FALSE(store.SetFromHeader(from, "evil=7; Domain=other.com", kNow));
  EXPECT_FALSE(store.SetFromHeader(from, "tld=8; Domain=com", kNow));
  EXPECT_FALSE(store.SetFromHeader("http://img.shop.example.com/", "s=9; Secure", kNow));
  EXPECT_FALSE(store.SetFromHeader("file:///etc/passwd", "f=1", kNow));

  // Longer paths come first, and equal lengths keep the order of setting: deep (/a/b/c), host
  // (/a/b), then those on /. A path matches by whole segments, so /a/bc gets no host=1.
  const SendCase cases[] = {
      {"https://img.shop.example.com/a/b/c/d", "deep=4; host=1; dom=2; sec=3; old=5"},
      {"https://img.shop.example.com/a/b", "host=1; dom=2; sec=3; old=5"},
      {"https://img.shop.example.com/a/bc", "dom=2; sec=3; old=5"},
      {"http://img.shop.example.com/a/b/x", "host=1; dom=2; old=5"},
      {"http://example.com/", "dom=2"},
      {"http://notexample.com/", ""},
      {"HTTP://WWW.EXAMPLE.COM/", "dom=2"},
  };
  for (const SendCase& c : cases) EXPECT_EQ(store.CookieHeaderFor(c.url, kNow), c.header) << c.url;
  // old lives for 10 seconds, so at kNow + 11 it is no longer sent.
  EXPECT_EQ(store.CookieHeaderFor("https://img.shop.example.com/", kNow + 11), "dom=2; sec=3");
}

TEST(CookieStore, ReplacesAndDeletes) {
  CookieStore store;
  store.SetFromHeader("http://a.test/", "k=1; path=/", kNow);
  store.SetFromHeader("http://a.test/", "j=1; path=/", kNow);
  store.SetFromHeader("http://a.test/", "k=2; path=/", kNow);
  EXPECT_EQ(store.CookieHeaderFor("http://a.test/", kNow), "k=2; j=1");  // replacing keeps the first place
  store.SetFromHeader("http://a.test/", "k=; path=/; Max-Age=0", kNow);
  EXPECT_EQ(store.CookieHeaderFor("http://a.test/", kNow), "j=1");
  store.Remove("j", "a.test", "/");
  EXPECT_TRUE(store.All(kNow).empty());
}

TEST(CookieStore, AcceptsCookiesFromOutsideAndIsThreadSafe) {
  CookieStore store;
  StoredCookie c;
  c.name = "cookie2";
  c.value = "abc";
  c.domain = ".Taobao.test";
  c.hostOnly = false;
  c.httpOnly = true;
  store.Add(c, kNow);
  EXPECT_EQ(store.CookieHeaderFor("https://upload.taobao.test/x", kNow), "cookie2=abc");
  // Add has dropped the leading dot and folded the capitals.
  EXPECT_EQ(store.All(kNow).at(0).domain, "taobao.test");

  auto writer = [&store](int base) {
    for (int i = 0; i < 200; ++i)
      store.SetFromHeader("http://w.test/", "n" + std::to_string(base + i % 20) + "=" + std::to_string(i), kNow);
  };
  std::thread a(writer, 0), b(writer, 100);
  for (int i = 0; i < 200; ++i) store.CookieHeaderFor("http://w.test/", kNow);
  a.join();
  b.join();
  // Each writer cycles through 20 names, n0 to n19 and n100 to n119, so 40 cookies remain whatever
  // the interleaving.
  EXPECT_EQ(store.CookiesFor("http://w.test/", kNow).size(), 40u);
}

}  // namespace
}  // namespace morvane::net
