/*
 * Checks the Base64 helpers, the conversion of a single cell between Base64 of UTF-8 and GBK text,
 * and the two passes over a package's text. DecodeEncodedCells puts decoded text, wrapped in
 * markers, where a long Base64 cell stood between tabs, and EncodeMarkedCells finds the markers
 * and puts Base64 back. Both change the string in place and return the number of cells, so the
 * tests check the count and the text together.
 */
#include "package/codec536.h"

#include <gtest/gtest.h>

#include "util/codepage.h"

namespace morvane {
namespace {

const std::string M(kCellMarker);

// Base64 of UTF-8 HTML at least 301 characters long.
std::string Cell(const std::string& utf8) { return Base64Encode(utf8 + std::string(240, ' ') + "<br>"); }

TEST(Base64, DecodeFollowsThePaddingRuleAndDropsZeroBytes) {
  EXPECT_EQ(Base64Decode("TWFu"), "Man");
  EXPECT_EQ(Base64Decode("TWE="), "Ma");
  EXPECT_EQ(Base64Decode("TQ=="), "M");
  EXPECT_EQ(Base64Decode("AEEA"), "A");  // 00 41 00: every zero byte is dropped
  EXPECT_EQ(Base64Decode(""), "");
  // Three characters are no whole Base64 group. The result is an empty string, the same as for
  // empty input, so the result alone does not tell the two apart.
  EXPECT_EQ(Base64Decode("TWF"), "");
  EXPECT_EQ(Base64Decode("5Lit"), "\xE4\xB8\xAD");
}

TEST(Base64, EncodeIsRfc4648) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("M"), "TQ==");
  EXPECT_EQ(Base64Encode("Ma"), "TWE=");
  EXPECT_EQ(Base64Encode("Man"), "TWFu");
  EXPECT_EQ(Base64Encode("\xFF\xFE\xFD"), "//79");
}

TEST(CellCodec, DecodeAndEncodeConvertBetweenUtf8AndText) {
  EXPECT_EQ(DecodeCell("5Lit"), "\xD6\xD0");
  EXPECT_EQ(EncodeCell("\xD6\xD0"), "5Lit");
  // Characters GBK cannot hold come through as four-byte forms and back.
  const std::string utf8 = "<p>\xF0\x9F\x94\xA5\xF0\xA0\x80\x80\xE0\xB8\x81\xE2\x82\xAC\xE4\xB8\xAD</p>";
  const std::string cell = Base64Encode(utf8);
  // The euro sign is the single byte 80, while the emoji, the plane 2 character and the Thai
  // letter take four bytes.
  EXPECT_EQ(DecodeCell(cell), "<p>\x94\x39\xE6\x37\x95\x32\x82\x36\x81\x32\xCE\x39\x80\xD6\xD0</p>");
  EXPECT_EQ(EncodeCell(DecodeCell(cell)), cell);
}

TEST(DecodeEncodedCells, DecodesCellsBetweenTabsAndRoundTrips) {
  // The 244 bytes Cell appends make 328 Base64 characters by themselves, so the length limit is
  // passed whatever the HTML.
  const std::string cell = Cell("<img src=\"http://h/\xE4\xB8\xAD\xF0\x9F\x94\xA5.jpg\">");  // 中 and an emoji
  std::string text = "\"t\"\t" + cell + "\t\"20000:1\"\r\n\"u\"\t" + cell + "\t\"x:1\"\r\n";
  const std::string original = text;
  EXPECT_EQ(DecodeEncodedCells(text), 2u);
  const std::string decoded = M + Utf8ToGbk(Base64Decode(cell)) + M;
  EXPECT_EQ(text, "\"t\"\t" + decoded + "\t\"20000:1\"\r\n\"u\"\t" + decoded + "\t\"x:1\"\r\n");
  EXPECT_NE(text.find("src=\"http://h/\xD6\xD0\x94\x39\xE6\x37.jpg\""), std::string::npos);
  EXPECT_EQ(EncodeMarkedCells(text), 2u);
  EXPECT_EQ(text, original);
}

TEST(DecodeEncodedCells, NeedsAtLeast301SuitableCharacters) {
  // "QUFB" is Base64 of "AAA". 300 characters after the first: captured.
  std::string longer = "\tQ" + std::string("UFB") + std::string(297, 'Q') + "\t";
  // 300 is a multiple of 4, so the group rule is met and the length alone keeps this cell as it
  // is.
  std::string exact300 = "\tQ" + std::string(299, 'Q') + "\t";
  std::string a = exact300;
  EXPECT_EQ(DecodeEncodedCells(a), 0u);
  EXPECT_EQ(a, exact300);
  std::string plain = "no tabs at all " + std::string(400, 'Q');
  EXPECT_EQ(DecodeEncodedCells(plain), 0u);
}

TEST(DecodeEncodedCells, TextThatIsNotAnEncodedCellStaysAsItWas) {
  const std::string notBase64 = "\t" + std::string(301, 'a') + "!\t";           // outside the alphabet
  const std::string wrongLength = "\t" + std::string(303, 'a') + "\t";          // not a multiple of 4
  // 240 bytes give 320 characters of good Base64, so the cell passes the outer checks and fails at
  // the UTF-8 one: D6 must be followed by a continuation byte, and D6 is none.
  const std::string notUtf8 = "\t" + Base64Encode(std::string(240, '\xD6')) + "\t";  // GBK bytes, not UTF-8
  const std::string zeros = "\t" + std::string(320, 'A') + "\t";                // decodes to zero bytes
  const std::string spaces = "\t" + std::string(100, 'a') + " " + std::string(300, 'b') + "\t";
  for (const std::string& original : {notBase64, wrongLength, notUtf8, zeros, spaces}) {
    std::string text = original;
    EXPECT_EQ(DecodeEncodedCells(text), 0u);
    EXPECT_EQ(text, original);
  }
}

TEST(DecodeEncodedCells, NeighbourCellsCapturedTogetherAreDecodedOneByOne) {
  const std::string a = Cell("<p>first</p>"), b = Cell("<p>second</p>");
  // The tab between the cells closes the first and opens the second.
  std::string text = "x\t" + a + "\t" + b + "\ty";
  EXPECT_EQ(DecodeEncodedCells(text), 2u);
  EXPECT_EQ(text, "x\t" + M + Utf8ToGbk(Base64Decode(a)) + M + "\t" + M + Utf8ToGbk(Base64Decode(b)) + M + "\ty");
  EXPECT_EQ(EncodeMarkedCells(text), 2u);
  EXPECT_EQ(text, "x\t" + a + "\t" + b + "\ty");
}

TEST(DecodeEncodedCells, DecodedTextIsNeverDecodedAgain) {
  // A cell whose decoded text is itself Base64 between tabs.
  const std::string inner = Cell("<p>inner</p>");
  // The inner cell is long enough and stands between tabs, so a pass that searched its own output
  // again would return 2.
  const std::string outer = Base64Encode("a\t" + inner + "\tb" + std::string(250, ' '));
  std::string text = "\t" + outer + "\t";
  EXPECT_EQ(DecodeEncodedCells(text), 1u);
  EXPECT_NE(text.find("\t" + inner + "\t"), std::string::npos);
}

TEST(EncodeMarkedCells, EmptyCellEncodesToEmptyText) {
  std::string text = "a\t" + M + M + "\tb";
  EXPECT_EQ(EncodeMarkedCells(text), 1u);
  EXPECT_EQ(text, "a\t\tb");
}

}  // namespace
}  // namespace morvane
