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
      {B({0xFF, 0xFE, 0x41, 0x00, 0x00}), "A"},                   // odd zero byte dropped
      {B({0x41, 0x00}), "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16LeToGbkText(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf16LeToGbkText, CountsCharactersGbkCannotHold) {
  // U+00E9 maps; U+0E01 (Thai) and U+1F600 (a surrogate pair) do not; a lone
  // surrogate is invalid.
  ConversionLoss loss;
  std::string out = Utf16LeToGbkText(B({0xFF, 0xFE, 0x01, 0x0E, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8, 0x41, 0x00}), &loss);
  EXPECT_EQ(out, "???A");
  EXPECT_EQ(loss.unmappable, 2u);
  EXPECT_EQ(loss.invalid, 1u);
}

TEST(CodePages, Utf8AndGbk) {
  EXPECT_EQ(Utf8ToGbk(B({0xE4, 0xB8, 0xAD})), B({0xD6, 0xD0}));
  EXPECT_EQ(GbkToUtf8(B({0xD6, 0xD0})), B({0xE4, 0xB8, 0xAD}));
  EXPECT_EQ(GbkToUtf8("\x80"), "\xE2\x82\xAC");  // code page 936 maps 80 to the euro sign
  EXPECT_EQ(Utf8ToGbk("\xE2\x82\xAC"), "\x80");
  EXPECT_EQ(Utf8ToGbk(""), "");
  EXPECT_EQ(Utf8ToGbk(std::string("a\0b", 3)), "a");
}

TEST(CodePages, InvalidOrUnmappableInputBecomesQuestionMarks) {
  // GBK bytes are not UTF-8: question marks in place of the invalid
  // sequences, ASCII kept, never empty.
  std::string out = Utf8ToGbk("a\xD6\xD0z");
  EXPECT_EQ(out, "a??z");
  EXPECT_EQ(Utf8ToGbk("\xE4\xB8"), "?");           // truncated sequence: one replacement
  EXPECT_EQ(Utf8ToGbk("\xE0\xB8\x81x"), "?x");      // Thai: valid but unmappable
  EXPECT_EQ(GbkToUtf8("\x81 a"), "\xEF\xBF\xBD a");  // lead byte without a trail byte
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
