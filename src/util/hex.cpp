/*
 * Turns bytes into hexadecimal text and back, and cuts out the text between two markers.
 */
#include "util/hex.h"

#include "util/text.h"

namespace morvane {

namespace {
// "#引号" in GBK.
constexpr std::string_view kQuoteToken = "#\xD2\xFD\xBA\xC5";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}
}  // namespace

std::string BytesToHexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // As a signed char, a byte of 0x80 or more would give a negative index; 0xD2 splits into 13
    // and 2, giving D2.
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0x0F];
  }
  return out;
}

std::string HexTextToBytes(std::string_view text) {
  std::string out;
  out.resize(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(HexValue(text[2 * i]) * 16 + HexValue(text[2 * i + 1]));
  }
  return out;
}

std::string TextBetween(std::string_view text, std::string_view left, std::string_view right) {
  // The token is replaced before the search, so l.size() below is the length of the marker as it
  // stands in the text.
  const std::string l = ReplaceAll(left, kQuoteToken, "\"");
  const std::string r = ReplaceAll(right, kQuoteToken, "\"");
  size_t at = FindGbk(text, l, 0);
  if (at == std::string_view::npos) return {};
  size_t start = at + l.size();
  // An empty right marker gives an empty result, not the rest of the text.
  if (r.empty()) return {};
  size_t end = FindGbk(text, r, start);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(start, end - start));
}

}  // namespace morvane
