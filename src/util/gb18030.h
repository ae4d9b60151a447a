// The program's text code and fast conversions between it and Unicode.
//
// The text code is GB18030 as glibc's iconv defines it, with one exception
// kept from code page 936: the euro sign is the single byte 80 (GB18030's own
// form A2 E3 is read as the euro sign too, but never written). So a GBK text
// is a text unchanged, and every Unicode character has a form: one byte for
// ASCII, two bytes for GBK's characters, four bytes (lead 81-FE, 30-39,
// 81-FE, 30-39) for the rest, the supplementary planes included.
//
// The mapping comes from iconv: tables for the Basic Multilingual Plane are
// built from it once, at first use; the supplementary planes follow
// GB18030's arithmetic. The conversions below then run at memory speed and
// never fail: invalid input becomes U+FFFD and is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvane {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct TextChar {
  char32_t code = 0;
  uint8_t length = 1;  // bytes of the text it took
  bool valid = true;   // false: not a character of the text code (code is U+FFFD)
};

// The character of the text that starts at `pos` (< size). Its length is
// CharLength's of util/text.h: a lead byte followed by neither a trail byte
// nor the rest of a four-byte form is one invalid character, so the byte
// after it still counts.
TextChar DecodeTextChar(std::string_view text, size_t pos);

// Writes the text form of `code` (1, 2 or 4 bytes) to `out`, which must have
// room for 4 bytes; returns its length. A surrogate or a value beyond
// U+10FFFF is written as U+FFFD.
size_t EncodeTextChar(char32_t code, char* out);

struct ConversionProgress {
  size_t consumed = 0;        // input bytes used
  size_t written = 0;         // output bytes written
  size_t invalid = 0;         // invalid input sequences replaced by U+FFFD
  bool stoppedAtNul = false;  // stopped before a NUL code unit (UTF-16 input only)
};

// Room that converting `n` bytes of UTF-16LE may need (never more than two
// text bytes per input byte, plus slack for whole-word stores).
constexpr size_t TextRoomForUtf16(size_t n) { return 2 * n + 8; }

// UTF-16LE code units to text, up to the first NUL code unit. Unless
// `final`, an odd last byte or a last high surrogate is left unconsumed for
// the next call; when `final`, an odd last byte b becomes U+00bb (a zero one
// is dropped) and a lone surrogate becomes U+FFFD. A byte-order mark is an
// ordinary character here.
ConversionProgress Utf16LeToText(std::string_view in, char* out, bool final);

// Room that converting `n` bytes of text to UTF-16LE may need.
constexpr size_t Utf16RoomForText(size_t n) { return 2 * n + 8; }

// Text to UTF-16LE. Unless `final`, a character that may continue beyond the
// input is left unconsumed for the next call.
ConversionProgress TextToUtf16Le(std::string_view in, char* out, bool final);

// Room that converting `n` bytes of UTF-8 may need: never more than four
// text bytes per input byte (an invalid byte becomes U+FFFD, whose form has
// four; a valid text never needs more than two), plus slack for whole-word
// stores.
constexpr size_t TextRoomForUtf8(size_t n) { return 4 * n + 8; }

// UTF-8 to text; NUL and a byte-order mark are ordinary characters. Unless
// `final`, a sequence cut short by the end of the input is left unconsumed
// for the next call. An invalid sequence (a byte that starts none, or a
// start that its next byte does not continue: overlong forms, surrogates and
// values beyond U+10FFFF included) becomes one U+FFFD.
ConversionProgress Utf8ToText(std::string_view in, char* out, bool final);

// Room that converting `n` bytes of text to UTF-8 may need (a one-byte
// character of the text, the euro sign or an invalid byte, takes three).
constexpr size_t Utf8RoomForText(size_t n) { return 3 * n + 8; }

// Text to UTF-8. Unless `final`, a character that may continue beyond the
// input is left unconsumed for the next call.
ConversionProgress TextToUtf8(std::string_view in, char* out, bool final);

}  // namespace morvane
