#include "util/gb18030.h"

#include <bit>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvane {

namespace {

// Forms are stored as words whose first byte is the low one.
static_assert(std::endian::native == std::endian::little, "forms are stored little-endian");

constexpr char32_t kEuro = 0x20AC;

// Two-byte forms: lead 81-FE, trail 40-FE (7F is no trail byte but keeps
// the index simple).
constexpr size_t kTrails = 0xFF - 0x40;
constexpr size_t TwoByteIndex(unsigned lead, unsigned trail) { return (lead - 0x81) * kTrails + (trail - 0x40); }

// Four-byte forms in order: b0 81-FE, b1 30-39, b2 81-FE, b3 30-39.
constexpr uint32_t FourByteIndex(unsigned b0, unsigned b1, unsigned b2, unsigned b3) {
  return (((b0 - 0x81) * 10 + (b1 - 0x30)) * 126 + (b2 - 0x81)) * 10 + (b3 - 0x30);
}
constexpr uint32_t kBmpFourByteForms = FourByteIndex(0x84, 0x31, 0xA4, 0x39) + 1;  // 81 30 81 30 ... 84 31 A4 39
constexpr uint32_t kSupplementaryBase = FourByteIndex(0x90, 0x30, 0x81, 0x30);    // U+10000
// Four-byte forms right after those of the BMP, which GB18030 leaves
// unassigned: the text code gives them to the BMP characters iconv has no
// form for (glibc's GB18030-2022 tables drop a few private-use characters),
// so that no character is lost.
constexpr uint32_t kPrivateForms = 64;

inline bool IsDigit(unsigned char b) { return b >= 0x30 && b <= 0x39; }
inline bool IsLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
inline bool IsTrail(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// kEncode, kDecodeTwo, kDecodeFour and kSupplementaryTwoByte, written at
// build time by gen_gb18030_tables from iconv.
#include "gb18030_tables.inc"

static_assert(std::size(kEncode) == 0x10000);
static_assert(std::size(kDecodeTwo) == 126 * kTrails);
static_assert(std::size(kDecodeFour) == kBmpFourByteForms + kPrivateForms);

// The tables as one object, so the loops keep a single base pointer.
struct Tables {
  const uint32_t* encode;
  const char32_t* decodeTwo;
  const char32_t* decodeFour;
};

inline Tables T() { return {kEncode, kDecodeTwo, kDecodeFour}; }

// The length of a form is the number of its bytes up to the highest one
// that is not zero (the fourth byte of a four-byte form is a digit, so never
// zero; NUL counts as one byte). Worked out without a branch, since text
// that mixes ASCII and Chinese would mispredict one.
inline size_t FormLength(uint32_t form) { return (std::bit_width(form | 1u) + 7) >> 3; }

// Writes the form of a supplementary character; `out` has room for 4.
inline size_t PutSupplementary(char32_t code, unsigned char* out) {
  if (code >= kSupplementaryTwoByteFirst && code <= kSupplementaryTwoByteLast) {
    for (size_t i = 0; i + 1 < std::size(kSupplementaryTwoByte); i += 2) {
      if (kSupplementaryTwoByte[i] == code) {
        const uint32_t form = kSupplementaryTwoByte[i + 1];
        std::memcpy(out, &form, 2);
        return 2;
      }
    }
  }
  uint32_t l = kSupplementaryBase + (code - 0x10000);
  out[3] = static_cast<unsigned char>(0x30 + l % 10); l /= 10;
  out[2] = static_cast<unsigned char>(0x81 + l % 126); l /= 126;
  out[1] = static_cast<unsigned char>(0x30 + l % 10); l /= 10;
  out[0] = static_cast<unsigned char>(0x81 + l);
  return 4;
}

// Writes the form of a BMP character; `out` has room for 4.
inline size_t PutBmp(const Tables& t, unsigned code, unsigned char* out) {
  const uint32_t form = t.encode[code];
  std::memcpy(out, &form, 4);
  return FormLength(form);
}

// The character of the text that starts at `i` with a byte that is not
// ASCII: its code (0 when it is no character of the text code) and length.
inline char32_t TextCharAt(const Tables& t, std::string_view input, size_t i, size_t* length) {
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  const unsigned char b = in[i];
  *length = 1;
  if (b == 0x80) return kEuro;
  if (IsLead(b) && i + 1 < input.size() && IsTrail(in[i + 1])) {
    *length = 2;
    return t.decodeTwo[TwoByteIndex(b, in[i + 1])];
  }
  TextChar c = DecodeTextChar(input, i);
  *length = c.length;
  return c.valid ? c.code : 0;
}

inline size_t PutUnit(unsigned char* out, char32_t unit) {
  out[0] = static_cast<unsigned char>(unit & 0xFF);
  out[1] = static_cast<unsigned char>(unit >> 8);
  return 2;
}

inline size_t PutUtf16(unsigned char* out, char32_t code) {
  if (code < 0x10000) return PutUnit(out, code);
  code -= 0x10000;
  PutUnit(out, 0xD800 + (code >> 10));
  PutUnit(out + 2, 0xDC00 + (code & 0x3FF));
  return 4;
}

inline size_t PutUtf8(unsigned char* out, char32_t code) {
  if (code < 0x80) {
    out[0] = static_cast<unsigned char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  return 4;
}

#if defined(__SSE2__)
// Copies the run of ASCII bytes at in[i], sixteen at a time, while sixteen
// are left; returns where it stopped.
inline size_t CopyAsciiBlocks(const unsigned char* in, size_t i, size_t n, unsigned char*& o) {
  while (i + 16 <= n) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (_mm_movemask_epi8(a) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), a);
    i += 16;
    o += 16;
  }
  return i;
}
#endif

}  // namespace

TextChar DecodeTextChar(std::string_view text, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const size_t left = text.size() - pos;
  TextChar c;
  if (p[0] < 0x80) { c.code = p[0]; return c; }
  if (p[0] == 0x80) { c.code = kEuro; return c; }
  if (IsLead(p[0]) && left >= 2) {
    if (IsTrail(p[1])) {
      c.length = 2;
      c.code = T().decodeTwo[TwoByteIndex(p[0], p[1])];
    } else if (IsDigit(p[1]) && left >= 4 && IsLead(p[2]) && IsDigit(p[3])) {
      c.length = 4;
      uint32_t index = FourByteIndex(p[0], p[1], p[2], p[3]);
      if (index < kBmpFourByteForms + kPrivateForms) c.code = T().decodeFour[index];
      else if (index >= kSupplementaryBase && index - kSupplementaryBase < 0x100000) c.code = 0x10000 + (index - kSupplementaryBase);
    }
    if (c.code != 0) return c;
  }
  c.code = kReplacementChar;
  c.valid = false;
  return c;
}

size_t EncodeTextChar(char32_t code, char* out) {
  auto* o = reinterpret_cast<unsigned char*>(out);
  if (code < 0x80) { o[0] = static_cast<unsigned char>(code); return 1; }
  if (code >= 0xD800 && code < 0xE000) code = kReplacementChar;
  if (code > 0x10FFFF) code = kReplacementChar;
  if (code >= 0x10000) return PutSupplementary(code, o);
  unsigned char form[4];
  size_t n = PutBmp(T(), static_cast<unsigned>(code), form);
  std::memcpy(out, form, n);
  return n;
}

ConversionProgress Utf16LeToText(std::string_view input, char* output, bool final) {
  const Tables t = T();
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  const size_t n = input.size();
  auto* out = reinterpret_cast<unsigned char*>(output);
  unsigned char* o = out;
  ConversionProgress p;
  size_t i = 0;
  auto unitAt = [in](size_t at) {
    uint16_t u;
    std::memcpy(&u, in + at, 2);
    return static_cast<unsigned>(u);
  };
  auto put = [&o](uint32_t form) {
    std::memcpy(o, &form, 4);
    o += FormLength(form);
  };
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), asciiEnd = _mm_set1_epi16(0x80);
  const __m128i surrogateBits = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogateBase = _mm_set1_epi16(static_cast<short>(0xD800));
  auto load = [in](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)); };
  // Every unit 01-7F (as signed numbers, units from 8000 on are negative).
  auto plainAscii = [&](__m128i v) {
    return _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi16(v, zero), _mm_cmplt_epi16(v, asciiEnd))) == 0xFFFF;
  };
#endif
  while (i + 2 <= n) {
    size_t end = n;  // where the unit-by-unit conversion below hands back
#if defined(__SSE2__)
    // Eight code units at a time (the unit after them is there to be looked
    // at). A run of ASCII is packed, block after block in a loop of its own,
    // so mixed text mispredicts once per run, not once per block. Any other
    // block without a NUL goes through the table without a branch per unit;
    // only a surrogate pair takes a branch of its own (a lone surrogate's
    // entry is U+FFFD's form).
    if (i + 18 <= n) {
      __m128i v = load(i);
      if (plainAscii(v)) {
        do {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, zero));
          o += 8;
          i += 16;
        } while (i + 18 <= n && plainAscii(v = load(i)));
        continue;
      }
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)) == 0) {
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, surrogateBits), surrogateBase)) == 0) {
#pragma GCC unroll 8
          for (size_t k = 0; k < 16; k += 2) put(t.encode[unitAt(i + k)]);
          i += 16;
          continue;
        }
        const size_t blockEnd = i + 16;
        while (i < blockEnd) {
          const unsigned u = unitAt(i), next = unitAt(i + 2);
          if ((u & 0xFC00) == 0xD800 && (next & 0xFC00) == 0xDC00) {
            o += PutSupplementary(0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00), o);
            i += 4;
            continue;
          }
          put(t.encode[u]);
          p.invalid += (u & 0xF800) == 0xD800;
          i += 2;
        }
        continue;
      }
      end = i + 16;  // a NUL: unit by unit below
    }
#endif
    // Unit by unit, with a branch only for NUL and the surrogates.
    while (i < end && i + 2 <= n) {
      const unsigned u = unitAt(i);
      if (u - 0xD800u >= 0x800u) {
        if (u == 0) {
          p.stoppedAtNul = true;
          goto done;
        }
        put(t.encode[u]);
        i += 2;
      } else if (u < 0xDC00 && i + 4 <= n && unitAt(i + 2) - 0xDC00u < 0x400u) {
        o += PutSupplementary(0x10000 + ((u - 0xD800) << 10) + (unitAt(i + 2) - 0xDC00), o);
        i += 4;
      } else if (u < 0xDC00 && i + 4 > n && !final) {
        goto done;  // the low half may come with the next piece
      } else {
        put(t.encode[u]);  // a lone surrogate: U+FFFD's form
        ++p.invalid;
        i += 2;
      }
    }
  }
  if (final && i + 1 == n) {
    // An odd last byte b is the code unit 00bb; a zero one is dropped.
    if (in[i] != 0) put(t.encode[in[i]]);
    i = n;
  }
done:
  p.consumed = i;
  p.written = static_cast<size_t>(o - out);
  return p;
}

ConversionProgress TextToUtf16Le(std::string_view input, char* output, bool final) {
  const Tables t = T();
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  const size_t n = input.size();
  auto* out = reinterpret_cast<unsigned char*>(output);
  unsigned char* o = out;
  ConversionProgress p;
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      if (_mm_movemask_epi8(a) != 0) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(a, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi8(a, zero));
      i += 16;
      o += 32;
    }
#endif
    for (int k = 0; k < 16 && i < n; ++k) {
      const unsigned char b = in[i];
      if (b < 0x80) {
        o += PutUnit(o, b);
        ++i;
        continue;
      }
      if (!final && IsLead(b) && n - i < 4) {
        p.consumed = i;
        p.written = static_cast<size_t>(o - out);
        return p;
      }
      size_t length = 1;
      char32_t code = TextCharAt(t, input, i, &length);
      if (code == 0) {
        code = kReplacementChar;
        ++p.invalid;
      }
      o += PutUtf16(o, code);
      i += length;
    }
  }
  p.consumed = i;
  p.written = static_cast<size_t>(o - out);
  return p;
}

ConversionProgress Utf8ToText(std::string_view input, char* output, bool final) {
  const Tables t = T();
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  const size_t n = input.size();
  auto* out = reinterpret_cast<unsigned char*>(output);
  unsigned char* o = out;
  ConversionProgress p;
  size_t i = 0;
  auto put = [&o](uint32_t form) {
    std::memcpy(o, &form, 4);
    o += FormLength(form);
  };
  while (i < n) {
#if defined(__SSE2__)
    i = CopyAsciiBlocks(in, i, n, o);
    if (i == n) break;
#endif
    const unsigned char b = in[i];
    if (b < 0x80) {
      *o++ = b;
      ++i;
      continue;
    }
    // A sequence: its lead byte tells its length and the range of the byte
    // after it (no overlong forms, no surrogates, nothing beyond U+10FFFF).
    size_t want = 1;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t code = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      want = 2;
      code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      want = 3;
      code = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      want = 4;
      code = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    size_t k = 1;
    for (; k < want && i + k < n; ++k) {
      const unsigned char c = in[i + k];
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
      code = (code << 6) | (c & 0x3F);
    }
    if (k == want && want > 1) {
      if (code < 0x10000) put(t.encode[code]);
      else o += PutSupplementary(code, o);
    } else if (want > 1 && i + k == n && !final) {
      break;  // the rest of the sequence may come with the next piece
    } else {
      // The lead byte and the bytes that could still have belonged to it
      // are one invalid sequence.
      put(t.encode[kReplacementChar]);
      ++p.invalid;
    }
    i += k;
  }
  p.consumed = i;
  p.written = static_cast<size_t>(o - out);
  return p;
}

ConversionProgress TextToUtf8(std::string_view input, char* output, bool final) {
  const Tables t = T();
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  const size_t n = input.size();
  auto* out = reinterpret_cast<unsigned char*>(output);
  unsigned char* o = out;
  ConversionProgress p;
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    i = CopyAsciiBlocks(in, i, n, o);
    if (i == n) break;
#endif
    const unsigned char b = in[i];
    if (b < 0x80) {
      *o++ = b;
      ++i;
      continue;
    }
    if (!final && IsLead(b) && n - i < 4) break;  // the character may go on in the next piece
    size_t length = 1;
    char32_t code = TextCharAt(t, input, i, &length);
    if (code == 0) {
      code = kReplacementChar;
      ++p.invalid;
    }
    o += PutUtf8(o, code);
    i += length;
  }
  p.consumed = i;
  p.written = static_cast<size_t>(o - out);
  return p;
}

}  // namespace morvane
