/*
 * Converts text between GBK, UTF-8 and UTF-16LE. ConvertCodePage gives an empty result for any
 * other page, cuts the input at its first NUL, then takes one of two routes: UTF-16LE to GBK and
 * back go through the bulk converters, while the remaining pairs run a loop that decodes one code
 * point with NextChar and writes it with AppendChar. Most of the short wrappers fix a page and
 * call ConvertCodePage; Utf16LeToGbkText calls the bulk converter itself. Losses are added to the
 * caller's counter, which is not reset here, so one counter can span several calls.
 */
#include "util/codepage.h"

#include <cstring>
#include <string>

#include "util/gb18030.h"

namespace morvane {

namespace {

bool Supported(int cp) { return cp == kCodePageGbk || cp == kCodePageUtf8 || cp == kCodePageUtf16Le; }

// The input up to its first NUL (a NUL code unit for UTF-16).
std::string_view UpToNul(std::string_view in, int codePage) {
  if (codePage == kCodePageUtf16Le) {
    size_t units = in.size() / 2;
    // Steps by whole units, because two zero bytes may straddle a boundary: 41 00 00 01 is U+0041
    // U+0100 and holds no NUL.
    for (size_t i = 0; i < units; ++i) {
      if (in[2 * i] == 0 && in[2 * i + 1] == 0) return in.substr(0, 2 * i);
    }
    return in;
  }
  size_t nul = in.find('\0');
  return nul == std::string_view::npos ? in : in.substr(0, nul);
}

// The length of the malformed UTF-8 sequence at the start of `rest`: the lead
// byte plus the continuation bytes that could still have belonged to it, so
// that one replacement stands for them.
size_t MalformedUtf8Length(std::string_view rest) {
  unsigned char c = static_cast<unsigned char>(rest[0]);
  size_t want = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 1;
  size_t i = 1;
  // Stops at the first byte that cannot continue the sequence, so that byte is decoded afresh: E4
  // B8 41 gives 2 and the 41 survives as "A". ED A0 80 gives 1, as A0 is above the 9F allowed
  // after ED.
  while (i < want && i < rest.size()) {
    unsigned char d = static_cast<unsigned char>(rest[i]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (i == 1) {
      if (c == 0xE0) lo = 0xA0;
      else if (c == 0xED) hi = 0x9F;
      else if (c == 0xF0) lo = 0x90;
      else if (c == 0xF4) hi = 0x8F;
    }
    if (d < lo || d > hi) break;
    ++i;
  }
  return i;
}

// One character of the input: its code point and length; U+FFFD (counted
// in `loss`) for a malformed sequence.
char32_t NextChar(std::string_view in, size_t pos, int codePage, size_t* length, ConversionLoss* loss) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data()) + pos;
  const size_t left = in.size() - pos;
  if (codePage == kCodePageUtf8) {
    if (p[0] < 0x80) { *length = 1; return p[0]; }
    size_t n = Utf8SequenceLength(in.substr(pos));
    if (n == 0) {
      *length = MalformedUtf8Length(in.substr(pos));
      if (loss) ++loss->invalid;
      return kReplacementChar;
    }
    *length = n;
    // The mask keeps the payload bits of the lead byte, 0x0F for n = 3. E4 B8 AD gives 4, then
    // 0x138, then U+4E2D.
    char32_t c = p[0] & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (p[k] & 0x3F);
    return c;
  }
  if (codePage == kCodePageUtf16Le) {
    if (left < 2) {
      *length = left;
      if (loss) ++loss->invalid;
      return kReplacementChar;
    }
    char32_t u = p[0] | (p[1] << 8);
    *length = 2;
    if (u < 0xD800 || u >= 0xE000) return u;
    if (u < 0xDC00 && left >= 4) {
      // Only a low surrogate completes the pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // U+1F600. Otherwise the length stays 2, so the unit after a lone high surrogate is still
      // decoded by itself.
      char32_t v = p[2] | (p[3] << 8);
      if (v >= 0xDC00 && v < 0xE000) {
        *length = 4;
        return 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
      }
    }
    if (loss) ++loss->invalid;
    return kReplacementChar;
  }
  TextChar c = DecodeTextChar(in, pos);
  *length = c.length;
  if (!c.valid && loss) ++loss->invalid;
  return c.code;
}

void AppendChar(std::string& out, char32_t c, int codePage) {
  char buffer[4];
  size_t n = 0;
  if (codePage == kCodePageGbk) {
    n = EncodeTextChar(c, buffer);
  } else if (codePage == kCodePageUtf16Le) {
    if (c >= 0x10000) {
      // What remains fits 20 bits, ten for each surrogate.
      c -= 0x10000;
      char32_t hi = 0xD800 + (c >> 10), lo = 0xDC00 + (c & 0x3FF);
      buffer[0] = static_cast<char>(hi & 0xFF), buffer[1] = static_cast<char>(hi >> 8);
      buffer[2] = static_cast<char>(lo & 0xFF), buffer[3] = static_cast<char>(lo >> 8);
      n = 4;
    } else {
      buffer[0] = static_cast<char>(c & 0xFF), buffer[1] = static_cast<char>(c >> 8);
      n = 2;
    }
  } else if (c < 0x80) {
    buffer[0] = static_cast<char>(c);
    n = 1;
  } else if (c < 0x800) {
    buffer[0] = static_cast<char>(0xC0 | (c >> 6)), buffer[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    buffer[0] = static_cast<char>(0xE0 | (c >> 12)), buffer[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    buffer[0] = static_cast<char>(0xF0 | (c >> 18)), buffer[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F)), buffer[3] = static_cast<char>(0x80 | (c & 0x3F));
    n = 4;
  }
  out.append(buffer, n);
}

// UTF-16LE and the text code through the fast converters.
std::string FastConvert(std::string_view in, int from, ConversionLoss* loss) {
  std::string out;
  // The converter writes straight into the string's buffer, so the string is first sized to the
  // room computed for this input and then cut to the bytes written.
  out.resize(from == kCodePageUtf16Le ? TextRoomForUtf16(in.size()) : Utf16RoomForText(in.size()));
  ConversionProgress p = from == kCodePageUtf16Le ? Utf16LeToText(in, out.data(), true) : TextToUtf16Le(in, out.data(), true);
  out.resize(p.written);
  if (loss) loss->invalid += p.invalid;
  return out;
}

}  // namespace

size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return 1;
  size_t n;
  // The bounds apply to the second byte alone. They refuse overlong forms (after E0 and F0),
  // surrogates (after ED) and code points above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    unsigned char d = static_cast<unsigned char>(s[i]);
    if (i == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return 0;
  }
  return n;
}

// Unlike the conversions, this does not stop at a NUL, which counts as plain ASCII; an empty text
// is valid.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
    size_t n = Utf8SequenceLength(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ConvertCodePage(std::string_view input, int fromCodePage, int toCodePage, ConversionLoss* loss) {
  if (!Supported(fromCodePage) || !Supported(toCodePage)) return {};
  std::string_view in = UpToNul(input, fromCodePage);
  if (in.empty()) return {};
  if ((fromCodePage == kCodePageUtf16Le && toCodePage == kCodePageGbk) ||
      (fromCodePage == kCodePageGbk && toCodePage == kCodePageUtf16Le)) {
    return FastConvert(in, fromCodePage, loss);
  }
  std::string out;
  // A two-byte character often becomes three bytes in UTF-8, hence half as much again; the string
  // still grows if that is too little.
  out.reserve(in.size() + in.size() / 2);
  const bool asciiAsIs = fromCodePage != kCodePageUtf16Le && toCodePage != kCodePageUtf16Le;
  for (size_t i = 0; i < in.size();) {
    // A GBK trail byte can also be below 0x80, but i stands at the start of a character here, and
    // a run ends before the next lead byte, which NextChar then consumes together with its trail
    // bytes.
    if (asciiAsIs && static_cast<unsigned char>(in[i]) < 0x80) {
      // ASCII is the same in the text and in UTF-8: copied a run at a time.
      size_t end = i + 1;
      while (end < in.size() && static_cast<unsigned char>(in[end]) < 0x80) ++end;
      out.append(in.data() + i, end - i);
      i = end;
      continue;
    }
    size_t length = 1;
    char32_t c = NextChar(in, i, fromCodePage, &length, loss);
    AppendChar(out, c, toCodePage);
    i += length;
  }
  return out;
}

std::string Utf16LeToGbkText(std::string_view content, ConversionLoss* loss) {
  if (content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xFF &&
      static_cast<unsigned char>(content[1]) == 0xFE) {
    content.remove_prefix(2);
  }
  std::string out;
  out.resize(TextRoomForUtf16(content.size()));
  ConversionProgress p = Utf16LeToText(content, out.data(), true);
  out.resize(p.written);
  if (loss) loss->invalid += p.invalid;
  return out;
}

std::string MultiByteToUtf16(std::string_view text, int codePage) {
  std::string out = ConvertCodePage(text, codePage, kCodePageUtf16Le);
  // Added even when the conversion returns nothing, so an empty text or an unsupported page still
  // gives a terminated string.
  out.append(2, '\0');
  return out;
}

std::string Utf16ToMultiByte(std::string_view utf16, int codePage) {
  return ConvertCodePage(utf16, kCodePageUtf16Le, codePage);
}

std::string Utf8ToGbk(std::string_view text, ConversionLoss* loss) {
  return ConvertCodePage(text, kCodePageUtf8, kCodePageGbk, loss);
}

std::string GbkToUtf8(std::string_view text) { return ConvertCodePage(text, kCodePageGbk, kCodePageUtf8); }

}  // namespace morvane
