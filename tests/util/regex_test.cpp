#include "util/regex.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvane {
namespace {

std::vector<std::string> Groups(const Regex& re, std::string_view text) {
  std::vector<std::string> out;
  re.ForEach(text, [&](const RegexMatch& m) {
    out.emplace_back(m.hasGroup1 ? text.substr(m.group1Begin, m.group1End - m.group1Begin) : "<none>");
    return true;
  });
  return out;
}

TEST(Regex, ConventionsCaselessDotAllLazy) {
  Regex re("<b>(.*?)</b>");
  ASSERT_TRUE(re.ok());
  EXPECT_EQ(Groups(re, "<B>one\r\ntwo</b><b>3</B>"), (std::vector<std::string>{"one\r\ntwo", "3"}));
  Regex greedy("<b>(.*)</b>");
  EXPECT_EQ(Groups(greedy, "<b>1</b><b>2</b>"), (std::vector<std::string>{"1</b><b>2"}));
}

TEST(Regex, ReplaceIsLiteralAndCoversEveryMatch) {
  Regex re("a(b)");
  EXPECT_EQ(re.ReplaceAll("ab-AB-ab", "$1\\0"), "$1\\0-$1\\0-$1\\0");
  Regex none("zzz");
  EXPECT_EQ(none.ReplaceAll("abc", "x"), "abc");
}

TEST(Regex, MatchNeverStartsOnATrailByte) {
  // "\x81\x41" is one character whose trail byte is "A".
  Regex re("(a+)");
  EXPECT_EQ(Groups(re, "\x81" "Aa"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Groups(re, "\x81" "AA"), (std::vector<std::string>{"A"}));
}

TEST(Regex, MatchesNeverStartOrEndInsideACharacter) {
  // "\x94\x39\xE6\x37" is U+1F525: its digits 9 and 7 are no digits of the text.
  const std::string fire = "\x94\x39\xE6\x37";
  using V = std::vector<std::string>;
  struct Case { const char* pattern; std::string text; V groups; } cases[] = {
      {"(\\d+)", fire + "42" + fire, {"42"}},
      {"(\\d)", fire, {}},
      // The engine's first choice would end inside a character: it goes on
      // to its next one (lazy: one character more; greedy: one less).
      {"(a.+?)", "a\xD6\xD0" "a" + fire, {"a\xD6\xD0", "a" + fire}},
      {"(a.{1,3})", "a" + fire, {}},
      {"(a.{1,6})", "a" + fire + fire, {"a" + fire}},
      {"([^<]{2})<", fire + "x<", {}},
      // A lead byte without a trail byte is a character of its own.
      {"(<img)", "\x81<img\x81", {"<img"}},
      {"(\\d+)", "\x81" "12\x81\x30\x81\x30", {"12"}},
      // A pattern that cannot take the end check keeps its own form; a match
      // that would end inside a character is then dropped.
      {"(?x) (a.+?)  # lazy", "a\xD6\xD0", {}},
  };
  for (const auto& c : cases) {
    Regex re(c.pattern);
    ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error();
    EXPECT_EQ(Groups(re, c.text), c.groups) << c.pattern;
  }
  EXPECT_EQ(Regex("9").ReplaceAll(fire + "9", "-"), fire + "-");
}

TEST(Regex, CaselessFoldsOnlyAscii) {
  Regex re("\xC1");
  EXPECT_EQ(Groups(re, "\xE1").size(), 0u);
}

TEST(Regex, BadPatternReportsAnError) {
  Regex re("(unclosed");
  EXPECT_FALSE(re.ok());
  EXPECT_FALSE(re.error().empty());
  EXPECT_EQ(Groups(re, "unclosed").size(), 0u);
}

TEST(Regex, EmptyMatchesAdvance) {
  Regex re("x*");
  EXPECT_EQ(re.ReplaceAll("ab", "-"), "-a-b-");
}

}  // namespace
}  // namespace morvane
