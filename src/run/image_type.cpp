#include "run/image_type.h"

#include <openssl/evp.h>

#include <cstring>

#include "util/hex.h"

namespace morvane {

namespace {
constexpr char kPlaceholderBytes[] =
    "\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x91\x00\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\x00\x00\x00\x21\xF9"
    "\x04\x01\x00\x00\x02\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x54\x01\x00\x3B";

struct Signature {
  const char* hex;
  const char* extension;
};

// Tested from top to bottom.
constexpr Signature kSignatures[] = {
    {"FFD8", "jpg"},
    {"0000020000", "tga"}, {"0000100000", "tga"},
    {"474946383961", "gif"}, {"474946383761", "gif"},
    {"89504E47", "png"},
    {"424D", "bmp"},
    {"0A", "pcx"},
    {"4D4D", "tiff"}, {"4949", "tiff"},
    {"0000010001002020", "ico"},
    {"0000020001002020", "cur"},
    {"464F524D", "iff"},
    {"52494646", "ani"},
};
}  // namespace

const std::string_view kPlaceholderGif(kPlaceholderBytes, sizeof kPlaceholderBytes - 1);

std::string DetectImageType(std::string_view bytes) {
  const std::string signature = BytesToHexText(bytes.substr(0, 10));
  for (const Signature& s : kSignatures) {
    if (signature.compare(0, std::strlen(s.hex), s.hex) == 0 && signature.size() >= std::strlen(s.hex)) {
      return s.extension;
    }
  }
  return signature.substr(0, 10) + ".JPG";
}

bool IsFailedDownload(std::string_view bytes) {
  if (bytes.empty()) return true;
  std::string_view text = bytes.substr(0, bytes.find('\0'));
  if (text == "No input file specified.\n") return true;
  if (text.find("404") != std::string_view::npos) return true;
  return bytes == kPlaceholderGif;
}

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 15]);
  }
  return hex;
}

std::string FileStem(std::string_view address) { return Md5Hex(address).substr(8, 16); }

std::string LocalFileName(std::string_view address, std::string_view bytes) {
  return FileStem(address) + "." + DetectImageType(bytes);
}

}  // namespace morvane
