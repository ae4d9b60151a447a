#include "util/codepage.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(Utf16LeToGbkText, ConvertsWithoutTheByteOrderMark) {
  struct Case { std::string in, out; } cases[] = {
      {B({0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}), "AB"},
      {B({0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00, 0x0D, 0x00, 0x0A, 0x00}), "AB\r\n"},
      {B({0xFF, 0xFE, 0x2D, 0x4E}), B({0xD6, 0xD0})},
      {"", ""},
      {B({0xFF, 0xFE}), ""},
      {B({0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00}), "A"},  // ends at a NUL code unit
      {B({0xFF, 0xFE, 0x41, 0x00, 0x42}), "AB"},                  // odd byte 42 becomes U+0042
      {B({0xFF, 0xFE, 0x41, 0x00, 0xE9}), "A\xA8\xA6"},           // odd byte E9 becomes U+00E9
      {B({0xFF, 0xFE, 0x41, 0x00, 0x00}), "A"},                   // odd zero byte dropped
      {B({0x41, 0x00}), "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16LeToGbkText(c.in), c.out) << testing::PrintToString(c.in);
}

// U+1F525 (an emoji) is 94 39 E6 37 in the text, U+0E01 (Thai) 81 32 CE 39,
// U+20000 (a CJK character of plane 2) 95 32 82 36, U+FFFD 84 31 A4 37.
const std::string kFire = B({0x94, 0x39, 0xE6, 0x37});
const std::string kReplacement = B({0x84, 0x31, 0xA4, 0x37});

TEST(Utf16LeToGbkText, KeepsEveryCharacterAndReplacesLoneSurrogates) {
  ConversionLoss loss;
  std::string out = Utf16LeToGbkText(B({0xFF, 0xFE, 0x01, 0x0E, 0x3D, 0xD8, 0x25, 0xDD, 0x40, 0xD8, 0x00, 0xDC, 0xAC,
                                        0x20, 0x00, 0xD8, 0x41, 0x00, 0x00, 0xDC}),
                                     &loss);
  EXPECT_EQ(out, B({0x81, 0x32, 0xCE, 0x39}) + kFire + B({0x95, 0x32, 0x82, 0x36}) + "\x80" + kReplacement + "A" +
                     kReplacement);
  EXPECT_EQ(loss.invalid, 2u);
}

TEST(CodePages, Utf8AndText) {
  struct Case { std::string utf8, text; } cases[] = {
      {"\xE4\xB8\xAD", "\xD6\xD0"},               // a GBK character
      {"\xF0\x9F\x94\xA5", kFire},                 // a four-byte form
      {"\xE2\x82\xAC", "\x80"},                     // the euro sign keeps code page 936's one byte
      {"a\xC3\xA9\xE0\xB8\x81", "a\xA8\xA6" + B({0x81, 0x32, 0xCE, 0x39})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToGbk(c.utf8), c.text) << c.utf8;
    EXPECT_EQ(GbkToUtf8(c.text), c.utf8) << c.utf8;
  }
  EXPECT_EQ(GbkToUtf8("\xA2\xE3"), "\xE2\x82\xAC");  // GB18030's own euro sign is read too
  EXPECT_EQ(Utf8ToGbk(""), "");
  EXPECT_EQ(Utf8ToGbk(std::string("a\0b", 3)), "a");
}

TEST(CodePages, InvalidInputBecomesTheReplacementCharacter) {
  // GBK bytes are not UTF-8: a replacement for each invalid sequence, ASCII
  // kept, never empty.
  ConversionLoss loss;
  EXPECT_EQ(Utf8ToGbk("a\xD6\xD0z", &loss), "a" + kReplacement + kReplacement + "z");
  EXPECT_EQ(loss.invalid, 2u);
  EXPECT_EQ(Utf8ToGbk("\xE4\xB8"), kReplacement);     // truncated sequence: one replacement
  EXPECT_EQ(GbkToUtf8("\x81 a"), "\xEF\xBF\xBD a");  // lead byte without a trail byte
  EXPECT_EQ(GbkToUtf8("\x81\x30\x81"), "\xEF\xBF\xBD" "0" "\xEF\xBF\xBD");  // a four-byte form cut short
}

TEST(CodePages, MultiByteToUtf16EndsWithOneNulUnit) {
  EXPECT_EQ(MultiByteToUtf16("A"), B({0x41, 0x00, 0x00, 0x00}));
  EXPECT_EQ(MultiByteToUtf16(""), B({0x00, 0x00}));
  EXPECT_EQ(MultiByteToUtf16(B({0xD6, 0xD0}), kCodePageGbk), B({0x2D, 0x4E, 0x00, 0x00}));
  EXPECT_EQ(Utf16ToMultiByte(B({0x2D, 0x4E, 0x00, 0x00, 0x41, 0x00})), B({0xD6, 0xD0}));
  EXPECT_EQ(Utf16ToMultiByte(B({0x2D, 0x4E}), kCodePageUtf8), B({0xE4, 0xB8, 0xAD}));
}

}  // namespace
}  // namespace morvane
