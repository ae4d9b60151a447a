#include "run/image_type.h"

#include <gtest/gtest.h>

#include <cstdint>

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
      {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "webp"},
      {std::string("RIFF\x10\x00\x00\x00" "ACON", 12), "ani"},
      {std::string("RIFF\x10\x00\x00\x00WEB", 11), "ani"},
      {"<html><body>", "3C68746D6C.JPG"},
      {"GIF8", "47494638.JPG"},
      {"", ".JPG"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectImageType(c.bytes), c.ext) << testing::PrintToString(c.bytes);
}

// An ISO-BMFF file is told by the brands of its "ftyp" box: the major brand,
// then the compatible ones after the minor version, within the box and the
// bytes at hand.
TEST(DetectImageType, FileTypeBrands) {
  auto box = [](uint8_t size, std::string_view brands) {
    return std::string("\0\0\0", 3) + static_cast<char>(size) + "ftyp" + std::string(brands.substr(0, 4)) +
           std::string(4, '\0') + std::string(brands.substr(4));
  };
  struct Case { std::string bytes; const char* ext; } cases[] = {
      {box(28, "avifavifmif1miaf"), "avif"},
      {box(24, "avisavismsf1"), "avif"},
      {box(28, "mif1miafMA1Bavif"), "avif"},  // AVIF wins over the HEIF brand beside it
      {box(24, "heicmif1heic"), "heic"},
      {box(20, "heixmif1"), "heic"},
      {box(20, "isommif1"), "heic"},
      {box(16, "mif1"), "heic"},
      {box(20, "isomavif").substr(0, 12), "0000001466.JPG"},  // the brands after the cut are not there
      {box(20, "isomavif").substr(0, 19), "0000001466.JPG"},  // nor is a brand cut short
      {box(16, "isomavif"), "0000001066.JPG"},                // a brand after the box is not the box's
      {box(0, "isomavif"), "avif"},                           // a box of size 0 runs to the end
      {box(28, "isomisomiso2mp41"), "0000001C66.JPG"},        // a video
      {std::string("\0\0\0\x1C" "ftypavi", 11), "0000001C66.JPG"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectImageType(c.bytes), c.ext) << testing::PrintToString(c.bytes);
}

// The failure test on an answer's body (status 200): whether it failed, and
// whether it says the picture is gone.
TEST(JudgeDownload, BodiesThatAreNoPicture) {
  const std::string gbkNotFound = "404 \xD2\xB3\xC3\xE6\xB2\xBB\xB4\xE6\xD4\xDA";  // 404 页面不存在
  struct Case { std::string bytes; bool fails; bool gone; } cases[] = {
      {"", true, false},
      {"No input file specified.\n", true, true},
      {"No input file specified.", true, false},  // a text, but not the failure page
      {"<html><title>404 Not Found</title></html>", true, true},
      {"404 Not Found", true, true},
      {gbkNotFound, true, true},
      {"404 \xE9\xA1\xB5\xE9\x9D\xA2\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8", true, true},  // UTF-8
      {"ref 2404913 not found", true, false},   // digits inside a number
      {"id 404113", true, false},
      {"error 404", true, false},               // no wording that it is not there
      {"404 Not Found" + std::string(1100, ' '), true, false},  // not a short answer
      {"Service temporarily unavailable", true, false},
      {"{\"code\":\"SYSTEM_BUSY\"}", true, false},
      {"\nBM text", true, false},                // starts like PCX
      {"BM text", true, false},                  // starts like BMP
      {"\xCF\xB5\xCD\xB3\xC3\xA6", true, false},  // GBK text
      {std::string("\xFF\xD8 data 404 more", 17), true, false},  // "404" before any zero byte
      {std::string("\xFF\xD8\x00 404", 7), false, false},         // only after a zero byte
      {std::string(kPlaceholderGif), true, true},
      {std::string(kPlaceholderGif) + "x", false, false},
      {"\x89PNG\r\n\x1A\n", false, false},
      {std::string("GIF89a\x01\x00\x01\x00", 10), false, false},
      {std::string("RIFF\x10\x00\x00\x00WEBP", 12), false, false},
      {std::string("\x01\x02\x03\xFFunknown", 11), false, false},  // unknown binary keeps its hex name
  };
  for (const Case& c : cases) {
    Download d;
    d.bytes = c.bytes;
    d.status = 200;
    d.contentType = "image/jpeg";
    std::optional<FailureReason> r = JudgeDownload(d);
    EXPECT_EQ(r.has_value(), c.fails) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r && r->definitive(), c.gone) << testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(kPlaceholderGif.size(), 49u);
}

TEST(JudgeDownload, StatusAndTransfer) {
  Download d;
  d.bytes = "\xFF\xD8\xFF\xE0";
  for (long status : {404L, 410L}) {
    d.status = status;
    EXPECT_TRUE(JudgeDownload(d)->definitive());
  }
  d.status = 500;
  EXPECT_EQ(JudgeDownload(d)->kind, FailureKind::HttpStatus);
  d.status = 204;
  d.bytes.clear();
  EXPECT_EQ(JudgeDownload(d)->kind, FailureKind::Empty);
  d.status = 200;
  d.bytes = "\xFF\xD8";
  d.failure = net::TransferFailure::Reset;
  EXPECT_FALSE(JudgeDownload(d)->definitive());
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
  EXPECT_EQ(LocalFileName("http://h/a.jpg", "II*"), md5.substr(8, 16) + ".tiff");
  EXPECT_EQ(LocalFileName("http://h/a.jpg", ""), md5.substr(8, 16) + "..JPG");
}

}  // namespace
}  // namespace morvane
