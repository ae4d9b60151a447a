/*
 * Searches, replaces, splits and trims GBK text, in which a character takes one or two bytes and a
 * byte match may begin in the middle of one. The raw finders propose byte positions, and
 * GbkBoundaries confirms that both ends of a hit fall on character starts before it is used. That
 * class remembers how far it has walked, so it must be asked about rising positions, and each
 * search keeps one instance for starts and another for ends. Trimming and space removal instead
 * step through the text character by character with SpaceAt.
 */
#include "util/text.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "util/large_memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvane {

namespace {

inline unsigned char FoldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

inline bool IsAsciiLetter(unsigned char c) { return FoldAscii(c) >= 'a' && FoldAscii(c) <= 'z'; }

bool EqualNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Candidate positions (0-based, ignoring character boundaries) of a needle of
// at least two bytes: sixteen positions at a time are filtered on the
// needle's first and last bytes, which seldom stand at the right distance by
// chance, and only those are compared in full. With `ignoreCase`, ASCII
// letters match either case.
template <bool ignoreCase>
size_t FindTwoEnds(std::string_view text, std::string_view needle, size_t from) {
  const size_t n = needle.size();
  // `from` is compared first so that the subtraction cannot wrap.
  if (from > text.size() || n > text.size() - from) return std::string_view::npos;
  const char* base = text.data();
  const size_t last = text.size() - n;  // last possible start
  const auto equal = [&](size_t at) {
    return ignoreCase ? EqualNoCase(base + at, needle.data(), n) : std::memcmp(base + at, needle.data(), n) == 0;
  };
  size_t i = from;
#if defined(__SSE2__)
  // A letter is compared with 0x20 set on both sides; nothing else folds.
  const auto key = [](unsigned char c) {
    // A letter gets 0x20 as its fold mask and any other byte gets 0, so a needle ending in '[' is
    // not confused with '{'.
    const bool letter = ignoreCase && IsAsciiLetter(c);
    return std::pair(_mm_set1_epi8(static_cast<char>(letter ? (c | 0x20) : c)), _mm_set1_epi8(letter ? 0x20 : 0));
  };
  const auto [first, firstFold] = key(static_cast<unsigned char>(needle[0]));
  const auto [lastByte, lastFold] = key(static_cast<unsigned char>(needle[n - 1]));
  // All sixteen starts must be possible ones. The second load then ends at most at last + n - 1,
  // the final byte of the text, so no hit needs a check against `last`.
  for (; i + 16 <= last + 1; i += 16) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i)), firstFold);
    const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + n - 1)), lastFold);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, lastByte))));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (equal(at)) return at;
      mask &= mask - 1;
    }
  }
#endif
  for (; i <= last; ++i) {
    if (equal(i)) return i;
  }
  return std::string_view::npos;
}

size_t FindBytes(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size()) return std::string_view::npos;
  // An empty needle is found at once where the search begins, even at the very end of the text.
  if (needle.empty()) return from;
  if (needle.size() == 1) {
    const void* hit = std::memchr(text.data() + from, needle[0], text.size() - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
  }
  return FindTwoEnds<false>(text, needle, from);
}

size_t FindBytesNoCase(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  // A byte without case needs no folding and can use the memchr path.
  if (needle.size() == 1 && !IsAsciiLetter(static_cast<unsigned char>(needle[0]))) return FindBytes(text, needle, from);
  if (needle.size() == 1) {
    for (size_t i = from; i < text.size(); ++i) {
      if (FoldAscii(static_cast<unsigned char>(text[i])) == FoldAscii(static_cast<unsigned char>(needle[0]))) return i;
    }
    return std::string_view::npos;
  }
  return FindTwoEnds<true>(text, needle, from);
}

template <typename Finder>
size_t FindOnBoundary(std::string_view text, std::string_view needle, size_t from, Finder find) {
  // Two trackers, because the questions interleave: after asking about the end of a hit at 10 + 4
  // = 14, the next start may be 11, which a shared tracker would already have passed.
  GbkBoundaries starts(text, from), ends(text, from);
  size_t pos = from;
  while (true) {
    size_t hit = find(text, needle, pos);
    if (hit == std::string_view::npos) return hit;
    if (starts.IsStart(hit) && ends.IsStart(hit + needle.size())) return hit;
    // Moves on by one byte, not by the needle's length, as a proper hit may overlap the rejected
    // one. In B0 A1 B0 A2 the needle A1 B0 is found at 1, inside the first character, and is
    // passed over.
    pos = hit + 1;
  }
}

template <typename Finder>
std::string ReplaceWith(std::string_view text, std::string_view from, std::string_view replacement, Finder find) {
  // An empty needle would be found at the same place again and again, and the loop below would not
  // end.
  if (from.empty()) return std::string(text);
  std::string out;
  GbkBoundaries starts(text), ends(text);
  size_t copied = 0, pos = 0;
  while (true) {
    size_t hit = find(text, from, pos);
    if (hit == std::string_view::npos) break;
    // Only the search position moves; `copied` stays, so the bytes passed over are still copied
    // with the next piece.
    if (!starts.IsStart(hit) || !ends.IsStart(hit + from.size())) { pos = hit + 1; continue; }
    if (out.empty()) out.reserve(text.size());
    out.append(text.data() + copied, hit - copied);
    out.append(replacement);
    // The search goes on behind the replaced text in the source, so a replacement is not searched
    // itself: "aa" for "a" does not grow without end.
    copied = pos = hit + from.size();
  }
  // The needle is not empty, so `copied` is above 0 after any replacement, and 0 means there was
  // none.
  if (copied == 0) return std::string(text);
  out.append(text.data() + copied, text.size() - copied);
  return out;
}

// Tells whether a blank or the two-byte ideographic space (A1 A1) stands at i, which must be a
// character start inside the text. The width is set in either case, so callers can step on. Tabs
// and line ends are not spaces here.
bool SpaceAt(std::string_view text, size_t i, size_t* width) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == ' ') { *width = 1; return true; }
  if (c == 0xA1 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA1) { *width = 2; return true; }
  *width = CharLength(text, i);
  return false;
}

}  // namespace

bool IsCharStart(std::string_view text, size_t pos, size_t knownStart) {
  // A position at or past the end counts as a start, and one before knownStart does not.
  if (pos >= text.size() || pos <= knownStart) return pos >= knownStart;
  size_t walk = knownStart;
  // Looks back for the nearest byte that surely ends a character and walks forward from there,
  // which avoids walking all the way from knownStart.
  for (size_t k = pos; k > knownStart; --k) {
    if (EndsCharacter(static_cast<unsigned char>(text[k - 1]))) { walk = k; break; }
  }
  while (walk < pos) walk += CharLength(text, walk);
  return walk == pos;
}

bool GbkBoundaries::IsStart(size_t pos) {
  if (pos < boundary_) return false;  // never asked for, by contract
  if (pos == boundary_ || pos >= text_.size()) return true;
  // Resynchronise on the last byte before pos that ends a character.
  size_t walk = boundary_;
  for (size_t k = pos; k > boundary_; --k) {
    if (EndsCharacter(static_cast<unsigned char>(text_[k - 1]))) { walk = k; break; }
  }
  while (walk < pos) walk += CharLength(text_, walk);
  boundary_ = walk;  // the first character start at or after pos
  return walk == pos;
}

size_t FindGbk(std::string_view text, std::string_view needle, size_t from) {
  return FindOnBoundary(text, needle, from, FindBytes);
}

size_t FindGbkNoCase(std::string_view text, std::string_view needle, size_t from) {
  return FindOnBoundary(text, needle, from, FindBytesNoCase);
}

namespace {
// Converts between the 1-based positions of the callers and byte offsets, with -1 for "not found".
long long ToOneBased(std::string_view text, long long start, size_t (*find)(std::string_view, std::string_view, size_t),
                     std::string_view needle) {
  if (start < 1) start = 1;
  // A start just behind the text is allowed: for "abc", 4 searches from offset 3, while 5 gives
  // -1.
  if (static_cast<unsigned long long>(start - 1) > text.size()) return -1;
  size_t hit = find(text, needle, static_cast<size_t>(start - 1));
  return hit == std::string_view::npos ? -1 : static_cast<long long>(hit) + 1;
}
}  // namespace

long long Find(std::string_view text, std::string_view needle, long long start) {
  return ToOneBased(text, start, FindGbk, needle);
}

long long FindNoCase(std::string_view text, std::string_view needle, long long start) {
  return ToOneBased(text, start, FindGbkNoCase, needle);
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view replacement) {
  return ReplaceWith(text, from, replacement, FindBytes);
}

std::string ReplaceAllNoCase(std::string_view text, std::string_view from, std::string_view replacement) {
  return ReplaceWith(text, from, replacement, FindBytesNoCase);
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  size_t start = 0;
  // Ends without adding an empty piece after a final separator: "a,b," gives a and b, whereas ",a"
  // gives an empty piece and a, and "a,,b" keeps the empty one in the middle.
  while (start < text.size()) {
    size_t hit = FindGbk(text, separator, start);
    if (hit == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      break;
    }
    pieces.emplace_back(text.substr(start, hit - start));
    start = hit + separator.size();
  }
  return pieces;
}

std::string Trim(std::string_view text) {
  size_t i = 0, width = 0;
  while (i < text.size() && SpaceAt(text, i, &width)) i += width;
  // `end` moves behind each character that is not a space, so inner spaces stay. For " a b " it
  // goes from 1 to 2 and then to 4, which leaves "a b"; text of spaces alone gives an empty
  // string.
  size_t begin = i, end = i;
  while (i < text.size()) {
    bool space = SpaceAt(text, i, &width);
    i += width;
    if (!space) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string RemoveSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0, width = 0;
  while (i < text.size()) {
    if (!SpaceAt(text, i, &width)) out.append(text.data() + i, width);
    i += width;
  }
  return out;
}

// The views point into the caller's text and are valid only as long as it is. A newline at the end
// adds no empty line: "a\r\n\nb\n" gives a, an empty line and b.
std::vector<std::string_view> TextLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    // A plain byte search will do, since 0x0A is never the second byte of a GBK character.
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Folds the first argument only, so the second must already be in lower case; "ABC" against "Abc"
// gives false.
bool EqualsAsciiNoCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != lower[i]) return false;
  }
  return true;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
  return out;
}

namespace {

// The replacement of ReplaceAllInPlace over `size` bytes at `data`; returns
// the new size.
size_t ReplaceInPlace(char* data, size_t size, std::string_view from, std::string_view replacement, bool ignoreCase,
                      size_t* count) {
  *count = 0;
  // With a replacement no longer than the needle, `write` cannot overtake `read`. A longer one is
  // refused: the text stays as it is and the count is 0.
  if (from.empty() || replacement.size() > from.size()) return size;
  const std::string_view view(data, size);
  auto find = ignoreCase ? FindBytesNoCase : FindBytes;
  GbkBoundaries starts(view), ends(view);
  size_t write = 0, read = 0, pos = 0;
  while (true) {
    size_t hit = find(view, from, pos);
    if (hit == std::string_view::npos) break;
    if (!starts.IsStart(hit) || !ends.IsStart(hit + from.size())) { pos = hit + 1; continue; }
    // The gap since the last hit slides down over freed bytes, and source and target may overlap,
    // hence memmove.
    if (write != read) std::memmove(data + write, data + read, hit - read);
    write += hit - read;
    std::memcpy(data + write, replacement.data(), replacement.size());
    write += replacement.size();
    read = pos = hit + from.size();
    ++*count;
  }
  if (*count == 0) return size;
  // Moves the tail behind the last hit. Replacing "XX" by "-" in "aXXbXXc" ends with write 4 and
  // read 6, so the new size is 4 + 7 - 6 = 5.
  std::memmove(data + write, data + read, size - read);
  return write + size - read;
}

}  // namespace

size_t ReplaceAllInPlace(std::string& text, std::string_view from, std::string_view replacement, bool ignoreCase) {
  size_t count = 0;
  // The new size is at most the old one, so this only cuts the string and does not reallocate.
  text.resize(ReplaceInPlace(text.data(), text.size(), from, replacement, ignoreCase, &count));
  return count;
}

size_t ReplaceAllInPlace(TextBuffer& text, std::string_view from, std::string_view replacement, bool ignoreCase) {
  size_t count = 0;
  text.SetSize(ReplaceInPlace(text.data(), text.size(), from, replacement, ignoreCase, &count));
  return count;
}

void ReserveLargeText(std::string& text, size_t size) {
  constexpr size_t kHuge = size_t{2} << 20;
  // From 8 MiB up, and only if the string must grow, the old block is released before the new one
  // is requested, so the two are not held together. The old contents are lost on this path, while
  // the plain reserve below keeps them.
  if (size >= 4 * kHuge && size > text.capacity()) {
    std::string().swap(text);
    text.reserve(size);
    PreferHugePages(text.data(), size);
  } else {
    text.reserve(size);
  }
}

// Removes blanks and tabs at both ends, but '\r' only at the back, where a line cut at '\n' may
// still carry one.
std::string TrimAscii(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace morvane
