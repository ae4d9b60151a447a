// Writes the tables of the text code (util/gb18030.h) as C++ source, from
// glibc's iconv: run at build time, so the program starts with them ready.
//
//   gen_gb18030_tables OUTPUT
//
// The tables:
//  - kEncode: the form of every BMP character (first byte in the low 8 bits;
//    U+FFFD's for a surrogate). The euro sign is code page 936's single byte 80.
//    A character iconv has no form for (glibc's GB18030-2022 tables drop a
//    few private-use ones) gets one of the four-byte forms GB18030 leaves
//    unassigned right after those of the BMP, so no character is lost; what
//    still has none gets U+FFFD's.
//  - kDecodeTwo: the character of every two-byte form (0: none).
//  - kDecodeFour: the character of every four-byte form of the BMP, and of
//    the forms given out above (0: none).
//  - kSupplementaryTwoByte: supplementary characters whose form is a
//    two-byte one rather than the arithmetic four-byte one.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr unsigned kTrails = 0xFF - 0x40;  // trail bytes 40-FE, 7F included to keep the index simple
constexpr uint32_t kBmpFourByteForms = ((((0x84 - 0x81) * 10 + 1) * 126 + (0xA4 - 0x81)) * 10 + 9) + 1;
constexpr uint32_t kPrivateForms = 64;

bool IsTrail(unsigned b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// Converts `in`, units of `unit` bytes each, in one go; a unit iconv cannot
// convert is skipped and marked in `failed`.
std::vector<char> ConvertAll(const char* to, const char* from, const std::vector<char>& in, size_t unit,
                             std::vector<bool>* failed) {
  failed->assign(in.size() / unit, false);
  std::vector<char> out(in.size() / unit * 4 + 16);
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::perror("iconv_open");
    std::exit(1);
  }
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  while (srcLeft > 0) {
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      std::fprintf(stderr, "gen_gb18030_tables: output buffer too small\n");
      std::exit(1);
    }
    size_t index = static_cast<size_t>(src - in.data()) / unit;  // iconv stopped at this unit's start
    (*failed)[index] = true;
    src = const_cast<char*>(in.data()) + (index + 1) * unit;
    srcLeft = in.size() - (index + 1) * unit;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}

void PutUtf32(std::vector<char>& v, char32_t c) {
  for (int k = 0; k < 4; ++k) v.push_back(static_cast<char>((c >> (8 * k)) & 0xFF));
}

char32_t GetUtf32(const char* p) {
  char32_t c = 0;
  for (int k = 3; k >= 0; --k) c = (c << 8) | static_cast<unsigned char>(p[k]);
  return c;
}

uint32_t FourByteForm(uint32_t index) {
  unsigned b3 = 0x30 + index % 10; index /= 10;
  unsigned b2 = 0x81 + index % 126; index /= 126;
  unsigned b1 = 0x30 + index % 10; index /= 10;
  unsigned b0 = 0x81 + index;
  return b0 | b1 << 8 | b2 << 16 | b3 << 24;
}

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c < 0xE000; }

template <typename T>
void WriteArray(FILE* f, const char* type, const char* name, const std::vector<T>& values) {
  std::fprintf(f, "constexpr %s %s[%zu] = {", type, name, values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    std::fprintf(f, "%s0x%lx,", i % 12 == 0 ? "\n" : "", static_cast<unsigned long>(values[i]));
  }
  std::fprintf(f, "\n};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_gb18030_tables OUTPUT\n");
    return 2;
  }
  std::vector<bool> failed;

  // Every BMP character (a surrogate stands in as NUL) to GB18030. The output
  // is self-delimiting: one byte below 80, four bytes when the second is a
  // digit, two otherwise.
  std::vector<uint32_t> encode(0x10000, 0);
  std::vector<char> chars;
  for (char32_t c = 0; c < 0x10000; ++c) PutUtf32(chars, IsSurrogate(c) ? 0 : c);
  std::vector<char> forms = ConvertAll("GB18030", "UTF-32LE", chars, 4, &failed);
  size_t at = 0;
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (failed[c]) continue;
    const auto* f = reinterpret_cast<const unsigned char*>(forms.data()) + at;
    size_t length = f[0] < 0x80 ? 1 : (f[1] >= 0x30 && f[1] <= 0x39) ? 4 : 2;
    uint32_t form = 0;
    for (size_t k = 0; k < length; ++k) form |= static_cast<uint32_t>(f[k]) << (8 * k);
    if (!IsSurrogate(c)) encode[c] = form;
    at += length;
  }
  encode[0x20AC] = 0x80;  // code page 936's euro sign

  // Every two-byte form to its character.
  std::vector<char32_t> decodeTwo(126 * kTrails, 0);
  std::vector<char> two;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      two.push_back(static_cast<char>(lead));
      two.push_back(static_cast<char>(IsTrail(trail) ? trail : 0x40));
    }
  }
  std::vector<char> twoChars = ConvertAll("UTF-32LE", "GB18030", two, 2, &failed);
  at = 0;
  for (size_t i = 0; i < decodeTwo.size(); ++i) {
    if (failed[i]) continue;
    if (IsTrail(0x40 + i % kTrails)) decodeTwo[i] = GetUtf32(&twoChars[at]);
    at += 4;
  }

  // Every four-byte form of the BMP to its character.
  std::vector<char32_t> decodeFour(kBmpFourByteForms + kPrivateForms, 0);
  std::vector<char> four;
  for (uint32_t i = 0; i < kBmpFourByteForms; ++i) {
    uint32_t form = FourByteForm(i);
    for (int k = 0; k < 4; ++k) four.push_back(static_cast<char>((form >> (8 * k)) & 0xFF));
  }
  std::vector<char> fourChars = ConvertAll("UTF-32LE", "GB18030", four, 4, &failed);
  at = 0;
  for (uint32_t i = 0; i < kBmpFourByteForms; ++i) {
    if (failed[i]) continue;
    decodeFour[i] = GetUtf32(&fourChars[at]);
    at += 4;
  }

  // Characters without a form get the unassigned forms after the BMP's.
  uint32_t next = kBmpFourByteForms;
  for (char32_t c = 1; c < 0x10000 && next < kBmpFourByteForms + kPrivateForms; ++c) {
    if (encode[c] != 0 || IsSurrogate(c)) continue;
    encode[c] = FourByteForm(next);
    decodeFour[next++] = c;
  }
  // A lone surrogate, like a character nothing has a form for, is written
  // as U+FFFD.
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (encode[c] == 0) encode[c] = encode[0xFFFD];
  }

  std::vector<uint32_t> supplementary;  // pairs: character, two-byte form
  for (size_t i = 0; i < decodeTwo.size(); ++i) {
    if (decodeTwo[i] < 0x10000) continue;
    supplementary.push_back(decodeTwo[i]);
    supplementary.push_back((0x81 + static_cast<uint32_t>(i / kTrails)) | (0x40 + static_cast<uint32_t>(i % kTrails)) << 8);
  }
  if (supplementary.empty()) supplementary = {0, 0};
  char32_t supplementaryFirst = 0x10FFFF, supplementaryLast = 0;
  for (size_t i = 0; i < supplementary.size(); i += 2) {
    supplementaryFirst = std::min<char32_t>(supplementaryFirst, supplementary[i]);
    supplementaryLast = std::max<char32_t>(supplementaryLast, supplementary[i]);
  }

  FILE* f = std::fopen(argv[1], "w");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(f, "// Generated by gen_gb18030_tables from glibc's iconv (GB18030). Do not edit.\n\n");
  WriteArray(f, "uint32_t", "kEncode", encode);
  WriteArray(f, "char32_t", "kDecodeTwo", decodeTwo);
  WriteArray(f, "char32_t", "kDecodeFour", decodeFour);
  WriteArray(f, "uint32_t", "kSupplementaryTwoByte", supplementary);
  std::fprintf(f, "constexpr char32_t kSupplementaryTwoByteFirst = 0x%x, kSupplementaryTwoByteLast = 0x%x;\n",
               static_cast<unsigned>(supplementaryFirst), static_cast<unsigned>(supplementaryLast));
  return std::fclose(f) == 0 ? 0 : 1;
}
