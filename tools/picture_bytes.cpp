// The bytes of the generated pictures, apart from the server that sends
// them, so that a test built for another system can check stored files.
#include <cstdint>
#include <cstring>
#include <string>

#include "tools/picture_server.h"

namespace morvane::tools {

namespace {

uint64_t Hash(const std::string& s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

std::string Filler(const std::string& seed, size_t n) {
  std::string out;
  uint64_t h = Hash(seed);
  while (out.size() < n) {
    h ^= h << 13;
    h ^= h >> 7;
    h ^= h << 17;
    out.push_back(static_cast<char>('A' + h % 26));  // letters only: never "404", never a zero byte
  }
  return out;
}

bool EndsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

std::string PictureBytes(const std::string& path) {
  std::string body = Filler(path, 600 + Hash(path) % 1400);
  if (EndsWith(path, ".png")) return "\x89PNG\r\n\x1A\n" + body;
  // Each picture starts as its kind does, binary header fields included, so
  // that it never reads as text.
  if (EndsWith(path, ".gif")) return std::string("GIF89a\x01\x02\x01\x02\x80\x00\x00", 13) + body;
  if (EndsWith(path, ".bmp")) return std::string("BM\x36\x10\x00\x00\x00\x00\x00\x00", 10) + body;
  if (EndsWith(path, ".tif")) return std::string("II*\0", 4) + body;
  return "\xFF\xD8\xFF\xE0" + body;  // JPEG
}

}  // namespace morvane::tools
