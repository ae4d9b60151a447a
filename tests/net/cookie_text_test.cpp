/*
 * Pins down the text-level cookie helpers: merging two cookie strings, dropping repeated pieces,
 * reading a cookie's name, and three ways of gathering cookies from a response's header block. The
 * three collectors all read kBlock, so their differing results show which lines each one skips.
 * MergeCookies and variant C also rewrite the strings they are given, which the tests check along
 * with the return value.
 */
#include "net/cookie_text.h"

#include <gtest/gtest.h>

namespace morvane::net {
namespace {

struct MergeCase {
  std::string older, newer, merged;
};

TEST(MergeCookies, Cases) {
  // Newer entries lead and replace older ones of the same name, and the value deleted removes the
  // name. Repeats differ by side: older a=1; a=2 keeps the first, newer s=1; s=2 keeps both.
  const MergeCase cases[] = {
      {"a=1; b=2", "b=3", "b=3; a=1"},
      {"a=1; b=2", "b=deleted", "a=1"},
      {"a = 1; c=2", "", "a=1; c=2"},
      {"", "x=1; x=1", "x=1"},
      {"a=1; a=2", "", "a=1"},
      {"", "s=1; s=2", "s=1; s=2"},
      {"a=1; b=1", "a=2", "a=2; b=1"},
      {"", "", ""},
      {"a=1;;b=2", "", "a=1; ; b=2"},  // an empty piece is an entry with an empty name
  };
  for (const MergeCase& c : cases) {
    std::string older = c.older, newer = c.newer;
    std::string merged = MergeCookies(older, newer);
    EXPECT_EQ(merged, c.merged) << c.older << " + " << c.newer;
    EXPECT_EQ(older, c.merged);
    EXPECT_EQ(newer.find(' '), std::string::npos);
  }
}

TEST(MergeCookies, RemovesIdeographicSpaces) {
  // The literal is split because a hex escape takes in every hex digit that follows it, so the 1
  // would join the escape.
  std::string older = "a=\xA1\xA1" "1", newer = "b=2 ";
  EXPECT_EQ(MergeCookies(older, newer), "b=2; a=1");
  EXPECT_EQ(newer, "b=2");
}

TEST(RemoveDuplicateEntries, KeepsFirstOfEachExactPiece) {
  EXPECT_EQ(RemoveDuplicateEntries("a=1; b=2; a=1; a=3", "; "), "a=1; b=2; a=3");
  EXPECT_EQ(RemoveDuplicateEntries("", "; "), "");
  EXPECT_EQ(RemoveDuplicateEntries("x|x|y|", "|"), "x|y");
}

TEST(CookieName, TextBeforeFirstEquals) {
  EXPECT_EQ(CookieName(" a =1=2"), "a");
  EXPECT_EQ(CookieName(" flag "), "flag");
}

const char kBlock[] =
    "HTTP/1.1 200 OK\r\n"
    "Set-Cookie: b=2; path=/\r\n"
    "Set-Cookie: c=; path=/\r\n"
    "Set-Cookie: d=4\r\n"
    "set-cookie: e=5; path=/\r\n"
    "Set-Cookie:  f = 6 ; HttpOnly\r\n"
    "Content-Length: 0\r\n\r\n";

TEST(CollectResponseCookies, VariantAAppendsToTheCallersText) {
  std::string text = "a=1";
  CollectResponseCookiesA(kBlock, text);
  EXPECT_EQ(text, "a=1; b=2; f = 6");  // c= (empty) and d=4 (no ";") skipped, e=5 not "Set-Cookie"
  std::string empty;
  CollectResponseCookiesA("HTTP/1.1 200 OK\r\nSet-Cookie: b=2; path=/\r\n", empty);
  EXPECT_EQ(empty, "b=2");
  std::string unchanged = "a=1";
  CollectResponseCookiesA("HTTP/1.1 200 OK\r\n\r\n", unchanged);
  EXPECT_EQ(unchanged, "a=1");
}

TEST(CollectResponseCookies, VariantBStartsEmptyAndNeedsTheColon) {
  EXPECT_EQ(CollectResponseCookiesB(kBlock), "b=2; f = 6");
  EXPECT_EQ(CollectResponseCookiesB("HTTP/1.1 200 OK\r\nSet-Cookie2 x=1; y\r\n"), "");
}

TEST(CollectResponseCookies, VariantCNormalisesAndKeepsEveryEntry) {
  std::string block = kBlock;
  EXPECT_EQ(CollectResponseCookiesC(block), "b=2; c=; d=4; e=5; f = 6");
  // The e=5 line started as set-cookie; the caller's block itself now carries the other spelling.
  EXPECT_NE(block.find("\r\nSet-Cookie: e=5; path=/\r\n"), std::string::npos);
  EXPECT_EQ(block.find("set-cookie"), std::string::npos);
  std::string none = "HTTP/1.1 200 OK\r\n\r\n";
  EXPECT_EQ(CollectResponseCookiesC(none), "");
  std::string deleted = "HTTP/1.1 200 OK\r\nSET-COOKIE: g=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n";
  EXPECT_EQ(CollectResponseCookiesC(deleted), "g=deleted");
}

}  // namespace
}  // namespace morvane::net
