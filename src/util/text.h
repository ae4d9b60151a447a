// Text utilities that know the characters of a text.
//
// A text is a sequence of bytes in the program's text code: GBK (code page
// 936, with its one-byte euro sign 80) extended by the four-byte forms of
// GB18030, so that every Unicode character has a form. For searching, a
// character is
//  - four bytes: a lead byte 81-FE, a digit 30-39, a lead byte, a digit;
//  - else two bytes: a lead byte and a trail byte 40-7E or 80-FE;
//  - else one byte: a lead byte followed by anything else stands alone, and
//    the byte after it starts the next character.
// Every search steps over whole characters: a match never starts or ends
// inside one. Public positions are 1-based, and -1 means "not found".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/text_buffer.h"

namespace morvane {

// True for a byte that starts a two- or four-byte character.
inline bool IsGbkLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

// True for a byte that completes a two-byte character after a lead byte.
inline bool IsGbkTrail(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// True for a byte after which a character always starts: one that is
// neither a lead byte nor a digit (both can stand inside a four-byte form).
inline bool EndsCharacter(unsigned char b) { return !IsGbkLead(b) && !(b >= 0x30 && b <= 0x39); }

// The length (1, 2 or 4) of the character that starts at `pos` (< size).
inline size_t CharLength(std::string_view text, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const size_t left = text.size() - pos;
  if (!IsGbkLead(p[0]) || left < 2) return 1;
  if (IsGbkTrail(p[1])) return 2;
  if (p[1] >= 0x30 && p[1] <= 0x39 && left >= 4 && IsGbkLead(p[2]) && p[3] >= 0x30 && p[3] <= 0x39) return 4;
  return 1;
}

// Whether `pos` (<= size) starts a character (the end of the text counts).
// `knownStart` is a character start at or before `pos`; the walk starts
// after the last byte before `pos` that ends a character, so it is short in
// ordinary text.
bool IsCharStart(std::string_view text, size_t pos, size_t knownStart = 0);

// Tracks character boundaries of a text for positions that only grow. The
// tracker resynchronises on bytes that end a character instead of walking
// from the start of the text; the total work over a whole scan stays linear.
class GbkBoundaries {
 public:
  explicit GbkBoundaries(std::string_view text, size_t knownBoundary = 0)
      : text_(text), boundary_(knownBoundary) {}

  // Whether pos (0-based, <= size) starts a character. Calls must not
  // decrease pos below an earlier call's pos.
  bool IsStart(size_t pos);
  // The first character start at or after pos (same contract).
  size_t StartAtOrAfter(size_t pos) {
    IsStart(pos);
    return pos >= text_.size() ? pos : boundary_;
  }

 private:
  std::string_view text_;
  size_t boundary_;  // a known character start <= every later query
};

// Byte-level search (0-based, npos when absent) that honours character
// boundaries. `from` must be a character start.
size_t FindGbk(std::string_view text, std::string_view needle, size_t from = 0);
size_t FindGbkNoCase(std::string_view text, std::string_view needle, size_t from = 0);

// 1-based forms: the position of the first occurrence at or after `start`, or -1.
long long Find(std::string_view text, std::string_view needle, long long start = 1);
long long FindNoCase(std::string_view text, std::string_view needle, long long start = 1);

// Every non-overlapping occurrence, left to right, replaced by `replacement`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view replacement);
// The same, comparing ASCII letters A-Z without regard to case.
std::string ReplaceAllNoCase(std::string_view text, std::string_view from, std::string_view replacement);

// Pieces in order; an empty text gives none; a separator at the very end
// gives no trailing empty piece.
std::vector<std::string> Split(std::string_view text, std::string_view separator);

// Spaces are the ASCII space and the ideographic space A1 A1.
std::string Trim(std::string_view text);
std::string RemoveSpaces(std::string_view text);

// The lines of a text split at LF, each without its line break (a CR before
// the LF goes too); a last line without a break counts, an empty text has none.
std::vector<std::string_view> TextLines(std::string_view text);

// ASCII-only lower casing.
std::string AsciiLower(std::string_view text);
// Whether `text` equals `lower` (ASCII lower case) when its ASCII letters
// are folded; without a copy.
bool EqualsAsciiNoCase(std::string_view text, std::string_view lower);

// Without the ASCII spaces and tabs at both ends and carriage returns at the
// end (for lines of configuration and cookie files).
std::string TrimAscii(std::string_view text);

}  // namespace morvane

namespace morvane {

// Replaces every non-overlapping occurrence in place, without a second copy
// of the text. The replacement must not be longer than `from`.
// Returns the number of replacements.
size_t ReplaceAllInPlace(std::string& text, std::string_view from, std::string_view replacement, bool ignoreCase);
size_t ReplaceAllInPlace(TextBuffer& text, std::string_view from, std::string_view replacement, bool ignoreCase);

// Reserves room for a text that is about to be built by appending `size`
// bytes, asking the system for huge pages when the buffer is large, so that
// filling a package-sized buffer does not fault page by page.
void ReserveLargeText(std::string& text, size_t size);

}  // namespace morvane
