#include "package/package_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/codepage.h"

namespace morvane {
namespace {

using testing_support::TempDir;

// UTF-16LE text long enough to be read in several pieces, whose characters
// (one, two and four bytes of UTF-16) straddle the piece boundaries.
std::string LongUtf16(size_t bytes, bool loneSurrogates) {
  const std::string unit = ConvertCodePage("ab\xF0\x9F\x94\xA5\xE4\xB8\xAD\xE2\x82\xAC\r\n", kCodePageUtf8, kCodePageUtf16Le);
  std::string utf16;
  while (utf16.size() < bytes) {
    utf16 += unit;
    if (loneSurrogates && utf16.size() % 7 == 0) utf16 += std::string("\x3D\xD8", 2);
  }
  return utf16;
}

TEST(PackageFile, Utf16IsReadInPiecesAndWrittenBackByteForByte) {
  TempDir dir;
  for (bool lone : {false, true}) {
    const std::string utf16 = LongUtf16(700 * 1024 + 3, lone);
    const std::string file = "\xFF\xFE" + utf16;
    ConversionLoss loss;
    const std::string expected = Utf16LeToGbkText(file, &loss);
    PackageFileText read = ReadPackageFile(dir.Write("u.csv", file), 1 << 30);
    ASSERT_EQ(read.status, PackageFileText::Status::Read);
    EXPECT_EQ(read.encoding, PackageEncoding::Utf16Le);
    EXPECT_TRUE(read.text.view() == expected);  // one conversion in one go
    EXPECT_EQ(read.invalid, loss.invalid);
    EXPECT_EQ(lone, read.invalid > 0);
    // Without lone surrogates the file comes back exactly as it was.
    if (!lone) {
      EXPECT_TRUE(EncodePackageText(read.text, PackageEncoding::Utf16Le) == file);
    }
  }
}

// UTF-8 with its byte-order mark: every character comes into the text and
// goes back byte for byte, however the pieces of the read fall; a byte that
// belongs to no character becomes U+FFFD and is counted.
TEST(PackageFile, Utf8IsReadAndWrittenBackByteForByte) {
  TempDir dir;
  const std::string mixed = "version 1.00\r\n\"宝贝🔥\"\t\"<p>한국어 ก € 𠀀 \u0080é中文\uFEFF</p>\"\r\n";
  std::string large;  // several pieces, which end inside characters
  while (large.size() < 700 * 1024 + 5) large += mixed;
  struct Case { std::string utf8; size_t invalid; } cases[] = {
      {"", 0},
      {"a", 0},
      {mixed, 0},
      {"\xEF\xBB\xBF" "a", 0},  // a second mark is a character of the text
      {large, 0},
      {"a\xFF" "b\xE4\xB8", 2},
      {std::string(700 * 1024, '\xFF'), 700 * 1024},  // four bytes of text for each
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8.substr(0, 40));
    const std::string file = "\xEF\xBB\xBF" + c.utf8;
    PackageFileText read = ReadPackageFile(dir.Write("u8.csv", file), 1 << 30);
    ASSERT_EQ(read.status, PackageFileText::Status::Read);
    EXPECT_EQ(read.encoding, PackageEncoding::Utf8);
    EXPECT_TRUE(read.text.view() == Utf8ToGbk(c.utf8));
    EXPECT_EQ(read.invalid, c.invalid);
    if (c.invalid == 0) {
      EXPECT_TRUE(EncodePackageText(read.text, PackageEncoding::Utf8) == file);
    }
  }
  EXPECT_EQ(ReadPackageFile(dir.Write("z.csv", "\xEF\xBB\xBF" "a" + std::string(1, '\0')), 1 << 20).status,
            PackageFileText::Status::ZeroBytes);
}

TEST(PackageFile, GbkIsItsOwnText) {
  TempDir dir;
  // Bytes that are no valid GBK stay as they are too.
  const std::string file = "version 1.00\r\n\x81\x20\xFF\x80\xA2\xE3\xD6\xD0\x94\x39\xE6\x37\r\n";
  PackageFileText read = ReadPackageFile(dir.Write("g.csv", file), 1 << 20);
  ASSERT_EQ(read.status, PackageFileText::Status::Read);
  EXPECT_EQ(read.encoding, PackageEncoding::Gbk);
  EXPECT_EQ(read.text.view(), file);
  EXPECT_EQ(EncodePackageText(read.text, PackageEncoding::Gbk), file);
}

TEST(PackageFile, ALargeGbkTextIsReadWholeWhileItsMemoryComesOnASecondThread) {
  TempDir dir;
  // Past the size where a second thread gives the text's second half its
  // memory during the read: every byte, on every page, as it was.
  std::string file = "version 1.00\r\n";
  uint32_t x = 12345;
  while (file.size() < (size_t{17} << 20) + 4099) {
    x = x * 1103515245u + 12345u;
    file += static_cast<char>((x >> 24) | 1);  // a zero byte is no GBK text
  }
  PackageFileText read = ReadPackageFile(dir.Write("large.csv", file), size_t{1} << 30);
  ASSERT_EQ(read.status, PackageFileText::Status::Read);
  EXPECT_EQ(read.encoding, PackageEncoding::Gbk);
  EXPECT_TRUE(read.text.view() == file);
}

TEST(PackageFile, NulCharactersAndRefusals) {
  TempDir dir;
  const std::string text = LongUtf16(300 * 1024, false);
  struct Case { std::string file; PackageFileText::Status status; size_t textBytes; } cases[] = {
      // NUL characters after the text, across a piece boundary: the text ends there.
      {"\xFF\xFE" + text + std::string(300 * 1024, '\0'), PackageFileText::Status::Read, Utf16LeToGbkText(text).size()},
      {"\xFF\xFE" + text + std::string(300 * 1024, '\0') + "x", PackageFileText::Status::Read,  // an odd last byte
       Utf16LeToGbkText(text).size()},
      {"\xFF\xFE" + text + std::string(300 * 1024, '\0') + std::string("x\0", 2), PackageFileText::Status::NulInUtf16, 0},
      {"GBK" + std::string(1, '\0'), PackageFileText::Status::ZeroBytes, 0},
  };
  for (const auto& c : cases) {
    PackageFileText read = ReadPackageFile(dir.Write("p.csv", c.file), 1 << 30);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.text.size(), c.textBytes);
  }
  EXPECT_EQ(ReadPackageFile(dir.Write("big.csv", std::string(2048, 'a')), 1024).status, PackageFileText::Status::TooLarge);
  PackageFileText missing = ReadPackageFile(dir.path() + "missing.csv", 1024);
  EXPECT_EQ(missing.status, PackageFileText::Status::Unreadable);
  EXPECT_FALSE(missing.error.empty());
}

}  // namespace
}  // namespace morvane
