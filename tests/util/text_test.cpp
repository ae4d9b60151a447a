#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "util/gb18030.h"

namespace morvane {
namespace {

// "中" is D6 D0 in GBK; "\x81\x41" is a character whose trail byte is "A";
// "\x95\x5C" is a character whose trail byte is a backslash.
TEST(TextFind, PositionsAreOneBasedAndMinusOneWhenAbsent) {
  EXPECT_EQ(Find("abcabc", "c"), 3);
  EXPECT_EQ(Find("abcabc", "c", 4), 6);
  EXPECT_EQ(Find("abcabc", "x"), -1);
  EXPECT_EQ(Find("abc", "c", 9), -1);
  EXPECT_EQ(Find("", "a"), -1);
}

TEST(TextFind, NeverStartsOnATrailByte) {
  // "A" occurs only as the trail byte of 81 41, then as a real character.
  const std::string text = "\x81" "A" "xA";
  EXPECT_EQ(Find(text, "A"), 4);
  EXPECT_EQ(FindNoCase(text, "a"), 4);
  // A long run of double-byte characters before the match.
  std::string run;
  for (int i = 0; i < 1000; ++i) run += "\x81\x5C";
  EXPECT_EQ(Find(run + "\\", "\\"), 2001);
  EXPECT_EQ(Find("\xD6\xD0\xD6\xD0", "\xD0\xD6"), -1);
}

// "\x94\x39\xE6\x37" is U+1F525, a four-byte form whose second and fourth
// bytes are the digits 9 and 7; "\x81\x30\x81\x30" is U+0080.
TEST(TextFind, NeverStartsOrEndsInsideAFourByteCharacter) {
  const std::string fire = "\x94\x39\xE6\x37";
  struct Case { std::string text, needle; long long at; } cases[] = {
      {fire + "9", "9", 5},                              // not the 9 inside the character
      {fire + "7x", "7", 5},
      {fire + "\xE6\x37", "\xE6\x37", 5},                // the last two bytes are no character
      {fire, "\x94\x39", -1},                           // would end inside it
      {"a" + fire + "a" + fire, fire, 2},
      {fire + fire + "97", "97", 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(c.text, c.needle), c.at) << testing::PrintToString(c.text);
  }
  // A long run of four-byte forms: their digits are no place to resynchronise.
  std::string run;
  for (int i = 0; i < 1000; ++i) run += fire;
  EXPECT_EQ(Find(run + "97", "97"), 4001);
  EXPECT_EQ(Find(run + "97", "7\x94"), -1);
  EXPECT_EQ(ReplaceAll(fire + "9" + fire, "9", "-"), fire + "-" + fire);
  EXPECT_EQ(Split(fire + "7" + fire, "7"), (std::vector<std::string>{fire, fire}));
  EXPECT_EQ(Trim(" " + fire + " "), fire);
}

// A lead byte takes a trail byte (40-7E, 80-FE) or the rest of a four-byte
// form after it, and nothing else: a lead byte before any other byte is a
// character of its own, and the byte after it starts the next one.
TEST(TextChars, LengthsAndStarts) {
  struct Case { std::string text; std::vector<size_t> starts; } cases[] = {
      {"a\xD6\xD0" "b", {0, 1, 3}},
      {"\x94\x39\xE6\x37" "a", {0, 4}},
      {"1\x81\x30\x81\x30" "2", {0, 1, 5}},
      {"\x81\x40\x81\x7E\x81\x80\x81\xFE", {0, 2, 4, 6}},  // the ends of the trail bytes' ranges
      {"\x81<img", {0, 1, 2, 3, 4}},
      {"\x81\x7F\x81\xFF\x81\x3F\x81 ", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"\x81\x81<", {0, 2}},              // a lead byte is a trail byte too
      {"\x81\x30\x81" "a", {0, 1, 2}},     // no four-byte form: the digit stands alone
      {"\x81\x30\x81\x2F", {0, 1, 2, 3}},
      {"\x81\x30\x7F\x30", {0, 1, 2, 3}},
      {"\x81\x30", {0, 1}},
      {"\x81", {0}},
      {"\x80\x81\x31", {0, 1, 2}},        // the euro sign, a lone lead byte
  };
  for (const auto& c : cases) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < c.text.size(); i += CharLength(c.text, i)) {
      starts.push_back(i);
      EXPECT_EQ(DecodeTextChar(c.text, i).length, CharLength(c.text, i)) << testing::PrintToString(c.text) << i;
    }
    EXPECT_EQ(starts, c.starts) << testing::PrintToString(c.text);
    for (size_t pos = 0; pos <= c.text.size(); ++pos) {
      bool start = pos == c.text.size() || std::find(starts.begin(), starts.end(), pos) != starts.end();
      EXPECT_EQ(IsCharStart(c.text, pos), start) << testing::PrintToString(c.text) << " at " << pos;
    }
  }
}

TEST(TextFind, CaseInsensitiveFoldsOnlyAsciiLetters) {
  EXPECT_EQ(FindNoCase("xx_.WEBP", "_.webp"), 3);
  EXPECT_EQ(FindNoCase("HTTP", "http"), 1);
  EXPECT_EQ(FindNoCase("\xC1", "\xE1"), -1);  // not letters: no folding
  EXPECT_EQ(Find("HTTP", "http"), -1);
}

TEST(TextFind, LongTextsAtEveryOffset) {
  // Long enough for the block search; near misses share the needle's first
  // and last bytes.
  for (size_t at = 0; at < 70; ++at) {
    std::string text(80, 'x');
    text.replace(at / 2, 6, "\" hXtp");  // a near miss before it
    text.replace(at, 6, "\" HtTp");
    EXPECT_EQ(FindNoCase(text, "\" http"), static_cast<long long>(at) + 1) << at;
    EXPECT_EQ(Find(text, "\" http"), -1) << at;
    EXPECT_EQ(Find(text, "\" HtTp"), static_cast<long long>(at) + 1) << at;
    EXPECT_EQ(FindNoCase(text + "_.WeBp", "_.webp"), 81) << at;
  }
  EXPECT_EQ(FindNoCase(std::string(40, 'a') + "@", "`"), -1);  // no folding beyond the letters
  EXPECT_EQ(FindNoCase(std::string(40, '@') + "[[p", "{[P"), -1);
}

TEST(TextReplace, ReplacesEveryOccurrenceLeftToRight) {
  EXPECT_EQ(ReplaceAll("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(ReplaceAll("a.jpg a.jpg", "a.jpg", "x"), "x x");
  EXPECT_EQ(ReplaceAllNoCase("1_.WEBP 2_.webp", "_.webp", ""), "1 2");
  EXPECT_EQ(ReplaceAll("\x81" "A" "A", "A", "b"), "\x81" "Ab");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

TEST(TextSplit, PiecesInOrderWithoutTrailingEmptyPiece) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Split("a;b;c", ";"), (V{"a", "b", "c"}));
  EXPECT_EQ(Split("a;b;", ";"), (V{"a", "b"}));
  EXPECT_EQ(Split(";a", ";"), (V{"", "a"}));
  EXPECT_EQ(Split("a;;b", ";"), (V{"a", "", "b"}));
  EXPECT_EQ(Split("", ";"), V{});
  EXPECT_EQ(Split("\x95\x5C" "\\x", "\\"), (V{"\x95\x5C", "x"}));
}

TEST(TextSpaces, TrimAndRemoveKnowAsciiAndIdeographicSpaces) {
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim("\xA1\xA1 a\xA1\xA1"), "a");
  EXPECT_EQ(Trim("\ta\n"), "\ta\n");
  EXPECT_EQ(Trim("   "), "");
  // B0 A1 is a character: its trail byte and the next A1 are no space.
  EXPECT_EQ(Trim("\xB0\xA1\xA1"), "\xB0\xA1\xA1");
  EXPECT_EQ(RemoveSpaces(" a \xA1\xA1 b\t"), "ab\t");
  EXPECT_EQ(RemoveSpaces("\xB0\xA1\xA1\xA1"), "\xB0\xA1");
}

}  // namespace
}  // namespace morvane
