// GBK-aware text utilities.
//
// A text is a sequence of GBK (code page 936) bytes. Every search steps over
// double-byte characters: a match never starts on the trail byte of a
// character. Public positions are 1-based, and -1 means "not found".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// True for a byte that starts a double-byte GBK character.
inline bool IsGbkLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

// Tracks character boundaries of a GBK text for positions that only grow.
// Bytes below 0x40 can never be trail bytes, so the tracker resynchronises on
// them instead of walking from the start of the text; the total work over a
// whole scan stays linear.
class GbkBoundaries {
 public:
  explicit GbkBoundaries(std::string_view text, size_t knownBoundary = 0)
      : text_(text), boundary_(knownBoundary) {}

  // Whether pos (0-based) starts a character. Calls must not decrease pos
  // below an earlier call's pos.
  bool IsStart(size_t pos);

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

}  // namespace morvane

namespace morvane {

// Replaces every non-overlapping occurrence in place, without a second copy
// of the text. The replacement must not be longer than `from`.
// Returns the number of replacements.
size_t ReplaceAllInPlace(std::string& text, std::string_view from, std::string_view replacement, bool ignoreCase);

// Makes `text` hold `size` bytes (contents unspecified but initialised),
// asking the system for huge pages when the buffer is large, so that filling
// a package-sized buffer does not fault page by page.
void ResizeLargeText(std::string& text, size_t size);
// The same for a text that is about to be built by appending `size` bytes.
void ReserveLargeText(std::string& text, size_t size);

}  // namespace morvane
