#include "util/hex.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(Hex, BytesToHexText) {
  EXPECT_EQ(BytesToHexText(std::string("\xFF\xFE\x41\x00", 4)), "FFFE4100");
  EXPECT_EQ(BytesToHexText(std::string("\x00\x00\x02\x00\x00", 5)), "0000020000");
  EXPECT_EQ(BytesToHexText("\x01"), "01");
  EXPECT_EQ(BytesToHexText("\x10"), "10");
  EXPECT_EQ(BytesToHexText(""), "");
}

TEST(Hex, HexTextToBytes) {
  EXPECT_EQ(HexTextToBytes("4a4B"), "\x4A\x4B");
  EXPECT_EQ(HexTextToBytes("414"), "\x41");
  EXPECT_EQ(HexTextToBytes(""), "");
  EXPECT_EQ(HexTextToBytes("G1"), "\x01");
  EXPECT_EQ(HexTextToBytes(" 41"), std::string("\x04", 1));  // a space counts as 0 and shifts the pairs
}

TEST(TextBetween, FirstLeftMarkerThenFirstRightMarker) {
  EXPECT_EQ(TextBetween("key=5;x=6;", "x=", ";"), "6");
  EXPECT_EQ(TextBetween("key=5;x=6;", "k", "="), "ey");
  EXPECT_EQ(TextBetween("key=5;x=6;", "y=", "z"), "");
  EXPECT_EQ(TextBetween("a=1 b a=2;", "a=", ";"), "1 b a=2");
  EXPECT_EQ(TextBetween("abc;d", "", ";"), "abc");
  EXPECT_EQ(TextBetween("abc;d", "a", ""), "");
  EXPECT_EQ(TextBetween("x=;", "x=", ";"), "");
}

TEST(TextBetween, QuoteTokenStandsForADoubleQuote) {
  const std::string token = "#\xD2\xFD\xBA\xC5";  // "#引号" in GBK
  EXPECT_EQ(TextBetween(R"({"id":"42","n":1})", token + "id" + token + ":" + token, token), "42");
}

TEST(TextBetween, MarkerNeverMatchesFromATrailByte) {
  // 81 3D is not a character (3D is no trail byte), but 81 5C is: the
  // backslash inside it must not be taken for the marker.
  EXPECT_EQ(TextBetween("\x81\x5C" "a\\b;", "\\", ";"), "b");
}

}  // namespace
}  // namespace morvane
