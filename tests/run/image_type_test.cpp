#include "run/image_type.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(DetectImageType, SignatureTable) {
  struct Case { std::string bytes; const char* ext; } cases[] = {
      {"\xFF\xD8\xFF\xE0", "jpg"},
      {std::string("\x00\x00\x02\x00\x00\x00", 6), "tga"},
      {std::string("\x00\x00\x10\x00\x00", 5), "tga"},
      {"GIF89a\x01", "gif"},
      {"GIF87a", "gif"},
      {"\x89PNG\r\n\x1A\n", "png"},
      {"BM\x36", "bmp"},
      {"\x0A", "pcx"},
      {std::string("MM\x00\x2A", 4), "tiff"},
      {std::string("II\x2A\x00", 4), "tiff"},
      {std::string("\x00\x00\x01\x00\x01\x00\x20\x20", 8), "ico"},
      {std::string("\x00\x00\x02\x00\x01\x00\x20\x20", 8), "cur"},
      {"FORM....", "iff"},
      {"RIFF\x10\x00\x00\x00WEBP", "ani"},
      {"<html><body>", "3C68746D6C.JPG"},
      {"GIF8", "47494638.JPG"},
      {"", ".JPG"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectImageType(c.bytes), c.ext) << testing::PrintToString(c.bytes);
}

TEST(IsFailedDownload, FailureTest) {
  EXPECT_TRUE(IsFailedDownload(""));
  EXPECT_TRUE(IsFailedDownload("No input file specified.\n"));
  EXPECT_FALSE(IsFailedDownload("No input file specified."));
  EXPECT_TRUE(IsFailedDownload("<html>404 Not Found</html>"));
  EXPECT_TRUE(IsFailedDownload(std::string("\xFF\xD8 data 404 more", 17)));    // "404" before any zero byte
  EXPECT_FALSE(IsFailedDownload(std::string("\xFF\xD8\x00 404", 7)));         // only after a zero byte
  EXPECT_TRUE(IsFailedDownload(kPlaceholderGif));
  EXPECT_FALSE(IsFailedDownload(std::string(kPlaceholderGif) + "x"));
  EXPECT_EQ(kPlaceholderGif.size(), 49u);
  EXPECT_FALSE(IsFailedDownload("<html>Server error</html>"));
}

TEST(LocalFileName, DigestStemAndExtension) {
  // The digests of RFC 1321's suite, and of a GBK address: every system's
  // digest gives the names earlier runs gave.
  const std::pair<std::string, std::string> known[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {"\xB5\xEA\xC6\xCC", "ebb32624005aea0b4f7a9d3e90db48b4"},
  };
  for (const auto& [bytes, digest] : known) EXPECT_EQ(Md5Hex(bytes), digest) << bytes;
  // MD5("http://h/a.jpg") = fc105530 9c8a2ba653b50d5e ...: digits 9 to 24 form the stem.
  const std::string md5 = Md5Hex("http://h/a.jpg");
  EXPECT_EQ(FileStem("http://h/a.jpg"), "9c8a2ba653b50d5e");
  EXPECT_EQ(LocalFileName("http://h/a.jpg", "\xFF\xD8").size(), 20u);
  EXPECT_EQ(LocalFileName("http://h/a.jpg", "II*").size(), 21u);
  EXPECT_EQ(LocalFileName("http://h/a.jpg", ""), md5.substr(8, 16) + "..JPG");
}

}  // namespace
}  // namespace morvane
