#include "package/listing.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "package/package_file.h"
#include "util/gb18030.h"
#include "util/regex_literals.h"
#include "util/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MORVANE_UNITS_AVX2 1
#endif

namespace morvane {

namespace {

uint64_t HashRow(std::string_view s) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
  }
  uint64_t w = 0;
  std::memcpy(&w, s.data() + i, s.size() - i);
  h = (h ^ w) * 0x94D049BB133111EBULL;
  return h ^ (h >> 31);
}

}  // namespace

bool OpensAttributeValue(std::string_view text, size_t pos) {
  if (pos < 1) return false;
  const char before = text[pos - 1];
  if (before == '=' || before == '(') return true;
  return before == '"' && pos >= 2 && (text[pos - 2] == '=' || text[pos - 2] == '(');
}

void DistinctRows::Add(std::string_view row) {
  if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
  const uint64_t hash = HashRow(row);
  const uint32_t tag = static_cast<uint32_t>(hash >> 32);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (slot == 0) {
      entries_.push_back({bytes_.size(), row.size()});
      bytes_.append(row);
      slots_[i] = (uint64_t{tag} << 32) | entries_.size();
      return;
    }
    if (static_cast<uint32_t>(slot >> 32) == tag) {
      const Entry& e = entries_[static_cast<uint32_t>(slot) - 1];
      if (e.length == row.size() && std::memcmp(bytes_.data() + e.offset, row.data(), row.size()) == 0) return;
    }
  }
}

std::vector<std::string> DistinctRows::Take() {
  std::vector<std::string> rows;
  rows.reserve(entries_.size());
  for (const Entry& e : entries_) rows.emplace_back(bytes_.data() + e.offset, e.length);
  *this = DistinctRows();
  return rows;
}

void DistinctRows::Grow() {
  slots_.assign(slots_.empty() ? 4096 : slots_.size() * 2, 0);
  const size_t mask = slots_.size() - 1;
  for (size_t n = 0; n < entries_.size(); ++n) {
    const uint64_t hash = HashRow(std::string_view(bytes_.data() + entries_[n].offset, entries_[n].length));
    size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = ((hash >> 32) << 32) | (n + 1);
  }
}

namespace {

// Adds the row a match of a text read in pieces gives; false when the match
// may reach beyond its cell, which takes the whole text to tell.
bool AddMatch(std::string_view text, const RegexMatch& m, std::string& scratch, DistinctRows& rows,
              const std::function<void()>& between) {
  if (MayCrossCells(text, m.begin, m.end, false)) return false;
  std::string_view row;
  if (m.hasGroup1 && RowOfCapture(text.substr(m.group1Begin, m.group1End - m.group1Begin), false, scratch, &row)) {
    rows.Add(row);
    if (between) between();
  }
  return true;
}

// The repair, piece by piece, in place.
class PieceEditor {
 public:
  // Edits the text bytes [from, to) of `window` (whose bytes go on to
  // `size`), `from` a character start, in place; a match that starts before
  // `to` is edited whole. Returns where the edited bytes end and sets `*end`
  // to where the text bytes left unedited start. False when the pass cannot
  // tell what to do without the rest of the text. `firstKept` is the first
  // byte of the text the window still holds (0 while it holds it all).
  bool Edit(char* window, size_t size, size_t from, size_t to, size_t firstKept, size_t* edited, size_t* end) {
    const std::string_view view(window, size);
    GbkBoundaries bounds(view, from);
    size_t write = from, read = from, pos = from;
    while (pos < to) {
      const size_t hit = finder_.Find(view, pos, to - 1);
      if (hit == std::string_view::npos) break;
      pos = hit + 1;
      if (!bounds.IsStart(hit)) continue;  // inside a character: no occurrence
      // What stands before it decides; the window may no longer hold it.
      if (hit < 2 && firstKept > 0) return false;
      if (!OpensAttributeValue(view, hit)) continue;
      if (!fixQuoteSpace_) {
        // Every case is changed, but only when the text holds the exact
        // form at such a place: the first one seen tells only when it is.
        if (view.substr(hit, kQuoteSpaceHttp.size()) != kQuoteSpaceHttp) return false;
        fixQuoteSpace_ = true;
      }
      if (write != read) std::memmove(window + write, window + read, hit - read);
      write += hit - read;
      std::memcpy(window + write, "\"http", 5);
      write += 5;
      read = pos = hit + kQuoteSpaceHttp.size();
    }
    *end = std::max(read, to);
    if (write != read) std::memmove(window + write, window + read, *end - read);
    *edited = write + (*end - read);
    return true;
  }
  bool quoteSpaceFixed() const { return fixQuoteSpace_; }

 private:
  LiteralFinder finder_{{std::string(kQuoteSpaceHttp)}};
  bool fixQuoteSpace_ = false;
};

WindowListing ListThroughWindow(const std::string& path, const ExtractionPatterns& patterns, size_t maxBytes,
                                const std::function<void()>& between, size_t windowBytes) {
  WindowListing listing;
  PackageTextReader reader(path, maxBytes, between);
  std::vector<const Regex*> usable;
  for (const Regex& pattern : patterns.patterns())
    if (pattern.ok() && pattern.captureCount() >= 1) usable.push_back(&pattern);
  std::vector<RegexScanState> states(usable.size());
  std::vector<DistinctRows> found(usable.size());
  PieceEditor editor;
  std::string scratch;
  size_t dropped = 0;  // text bytes no longer in the window

  // window[0, ready) is text ready for the patterns, window[ready, filled)
  // text as read, not yet edited; `ready` is a character boundary.
  size_t capacity = std::max(windowBytes, 4 * PackageTextReader::kMinRoom);
  std::unique_ptr<char[]> window(new char[capacity]);
  size_t ready = 0, filled = 0;
  while (!reader.done()) {
    if (capacity - filled < capacity / 4) {
      // A match longer than the window: it grows.
      std::unique_ptr<char[]> larger(new char[capacity * 2]);
      std::memcpy(larger.get(), window.get(), filled);
      window = std::move(larger);
      capacity *= 2;
    }
    filled += reader.Next(window.get() + filled, capacity - filled);
    const bool final = reader.done();
    if (final && reader.outcome().status != PackageFileText::Status::Read) break;
    // Up to a character start that the bytes after it settle; a four-byte
    // form needs the bytes up to its end to tell.
    const std::string_view view(window.get(), filled);
    size_t to = filled;
    if (!final) {
      if (filled < ready + 16) continue;
      to = GbkBoundaries(view, ready).StartAtOrAfter(filled - 8);
    }
    size_t edited = 0, end = 0;
    if (!editor.Edit(window.get(), filled, ready, to, dropped, &edited, &end)) {
      listing.wholeText = true;
      return listing;
    }
    std::memmove(window.get() + edited, window.get() + end, filled - end);
    filled = edited + (filled - end);
    ready = edited;

    const std::string_view text(window.get(), ready);
    size_t keep = ready;
    bool crosses = false;
    for (size_t i = 0; i < usable.size() && !crosses; ++i) {
      usable[i]->Scan(text, final, states[i], patterns.prefilter(), [&](const RegexMatch& m) {
        crosses = !AddMatch(text, m, scratch, found[i], between);
        return !crosses;
      });
      keep = std::min(keep, usable[i]->KeepFrom(states[i]));
    }
    if (crosses) {
      listing.wholeText = true;
      return listing;
    }
    if (final) break;
    if (keep > 0) {
      std::memmove(window.get(), window.get() + keep, filled - keep);
      filled -= keep;
      ready -= keep;
      dropped += keep;
      for (RegexScanState& state : states) state.Dropped(keep);
    }
  }
  listing.file = std::move(reader.outcome());
  listing.quoteSpaceFixed = editor.quoteSpaceFixed();
  if (listing.file.status != PackageFileText::Status::Read) return listing;
  // Each pattern's rows in turn, as the whole text lists them.
  DistinctRows all;
  for (DistinctRows& rows : found)
    for (const std::string& row : rows.Take()) all.Add(row);
  listing.rows = all.Take();
  // Why there are none takes the whole text.
  if (listing.rows.empty()) listing.wholeText = true;
  return listing;
}

}  // namespace

// ---------------------------------------------------------------------------
// UTF-16 converted only where it matters. Most of a package is description
// text that no pattern can match: its code units are read and looked at, but
// only the places near a literal of the pattern (or near one of the two
// edits) are converted and scanned, each as an island of text with enough
// before it for the scan to look back and as much after it as its matches
// need. The literals and the edits are ASCII, so they stand in the code
// units as they stand in the text.

namespace {

inline unsigned UnitAt(const char* raw, size_t k) {
  uint16_t u;
  std::memcpy(&u, raw + 2 * k, 2);
  return u;
}
inline bool IsHigh(unsigned u) { return (u & 0xFC00) == 0xD800; }
inline bool IsLow(unsigned u) { return (u & 0xFC00) == 0xDC00; }

#if defined(MORVANE_UNITS_AVX2)
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

inline unsigned Popcount(unsigned x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  return (((x + (x >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

// Looks at the code units of a file in order: writes one byte per unit to a
// narrow copy (an ASCII unit as it is, any other as a byte that is no ASCII
// character: 0x00 or 0x80-0xFF), counts the lone surrogates (a high half
// not followed by a low one, a low half not preceded by a high one) and
// tells whether a unit is NUL.
class UnitCheck {
 public:
  // Units [from, to) of `raw` into `narrow` (same numbering).
  void Run(const char* raw, char* narrow, size_t from, size_t to) {
    size_t k = from;
#if defined(MORVANE_UNITS_AVX2)
    if (HasAvx2()) k = RunAvx2(raw, narrow, k, to);
#endif
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi16(static_cast<short>(0xFC00));
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i low = _mm_set1_epi16(static_cast<short>(0xDC00));
    const __m128i zero = _mm_setzero_si128();
    __m128i nul = zero;
    for (; k + 16 <= to; k += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 2 * k));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 2 * k + 16));
      // Units from 0x8000 on are negative to the signed packing: they become 0.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(narrow + k), _mm_packus_epi16(a, b));
      nul = _mm_or_si128(nul, _mm_or_si128(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)));
      const __m128i ka = _mm_and_si128(a, mask), kb = _mm_and_si128(b, mask);
      const uint32_t hi = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(ka, high), _mm_cmpeq_epi16(kb, high))));
      const uint32_t lo = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(ka, low), _mm_cmpeq_epi16(kb, low))));
      Block(hi, lo, 16);
    }
    nul_ |= _mm_movemask_epi8(nul) != 0;
#endif
    for (; k < to; ++k) {
      const unsigned u = UnitAt(raw, k);
      narrow[k] = static_cast<char>(u < 0x80 ? u : 0xFF);
      nul_ |= u == 0;
      Block(IsHigh(u) ? 1u : 0u, IsLow(u) ? 1u : 0u, 1);
    }
  }
  // The units ended.
  void Finish() {
    lone_ += high_;
    high_ = 0;
  }
  bool nul() const { return nul_; }
  size_t lone() const { return lone_; }

 private:
#if defined(MORVANE_UNITS_AVX2)
  __attribute__((target("avx2"))) size_t RunAvx2(const char* raw, char* narrow, size_t k, size_t to) {
    const __m256i mask = _mm256_set1_epi16(static_cast<short>(0xFC00));
    const __m256i high = _mm256_set1_epi16(static_cast<short>(0xD800));
    const __m256i low = _mm256_set1_epi16(static_cast<short>(0xDC00));
    const __m256i zero = _mm256_setzero_si256();
    __m256i nul = zero;
    for (; k + 32 <= to; k += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + 2 * k));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + 2 * k + 32));
      // Packing works within halves: the quarters come back in order 0 2 1 3.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(narrow + k),
                          _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
      nul = _mm256_or_si256(nul, _mm256_or_si256(_mm256_cmpeq_epi16(a, zero), _mm256_cmpeq_epi16(b, zero)));
      const __m256i ka = _mm256_and_si256(a, mask), kb = _mm256_and_si256(b, mask);
      const uint32_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(
          _mm256_packs_epi16(_mm256_cmpeq_epi16(ka, high), _mm256_cmpeq_epi16(kb, high)), 0xD8)));
      const uint32_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(
          _mm256_packs_epi16(_mm256_cmpeq_epi16(ka, low), _mm256_cmpeq_epi16(kb, low)), 0xD8)));
      Block(hi, lo, 32);
    }
    nul_ |= _mm256_movemask_epi8(nul) != 0;
    return k;
  }
#endif

  // `n` (up to 32) units whose high and low halves are the bits of `hi`
  // and `lo`; the last unit's pairing waits for the next one. Without a
  // branch but for the rare lone half.
  void Block(uint32_t hi, uint32_t lo, unsigned n) {
    const uint64_t last = uint64_t{1} << (n - 1);
    const uint64_t h = hi, l = lo;
    const uint64_t lowAlone = l & ~((h << 1) | high_);                   // no high half before it
    const uint64_t highAlone = (h & ~(l >> 1) & (last - 1)) | (high_ & ~l & 1u);  // no low half after it
    if ((lowAlone | highAlone) != 0) lone_ += Popcount(static_cast<uint32_t>(lowAlone)) + Popcount(static_cast<uint32_t>(highAlone));
    high_ = (h & last) ? 1u : 0u;
  }

  uint64_t high_ = 0;  // the last unit seen is a high half
  size_t lone_ = 0;
  bool nul_ = false;
};

// A text that grows at its end, its room never filled with zeros first.
class TextPiece {
 public:
  void Clear() { size_ = 0; }
  // Room for `n` more bytes at the end; Grew says how many were written.
  char* Room(size_t n) {
    if (size_ + n > capacity_) {
      const size_t capacity = std::max(2 * capacity_, size_ + n + 256);
      std::unique_ptr<char[]> larger(new char[capacity]);
      if (size_ > 0) std::memcpy(larger.get(), bytes_.get(), size_);
      bytes_ = std::move(larger);
      capacity_ = capacity;
    }
    return bytes_.get() + size_;
  }
  void Grew(size_t n) { size_ += n; }
  void Append(std::string_view s) {
    std::memcpy(Room(s.size()), s.data(), s.size());
    size_ += s.size();
  }
  size_t size() const { return size_; }
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0, capacity_ = 0;
};

class Utf16Islands {
 public:
  // Points this close after an island join it (converting the units
  // between costs less than an island of their own) until it is this long.
  static constexpr size_t kJoin = 256;
  static constexpr size_t kMaxIsland = size_t{16} << 10;
  static constexpr size_t kAsciiAhead = 512;

  Utf16Islands(const Regex& pattern, const std::function<void()>& between) : pattern_(pattern), between_(between) {
    const RequiredLiterals& lit = pattern.literals();
    std::vector<std::string> all = lit.literals;
    all.emplace_back(kQuoteSpaceHttp);
    points_ = LiteralFinder(all);
    longest_ = std::max(lit.longest(), kQuoteSpaceHttp.size());
    // Characters the engine may look at before a start (look-behind, \b),
    // and room in units for them: two a character.
    behind_ = pattern.lookbehind() + 1;
    margin_ = 8 * behind_ + 16;
    ahead_ = longest_ + 8;
  }

  // Whether this road lists `pattern` exactly: its matches begin with one
  // of its literals, which are ASCII.
  static bool Fits(const Regex& pattern) {
    const RequiredLiterals& lit = pattern.literals();
    if (lit.empty() || lit.maxLead != 0) return false;
    for (const std::string& l : lit.literals)
      for (char c : l)
        if (static_cast<unsigned char>(c) == 0 || static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  }

  // Lists through `reader` (a UTF-16 file); false when the road cannot
  // decide: a NUL unit, a quotation mark, space and "http" (which the load
  // may have to repair), or a match that may reach beyond its cell.
  bool Run(PackageTextReader& reader, size_t windowBytes, DistinctRows& rows);
  size_t lone() const { return units_.lone(); }

 private:
  // raw_ holds the file's code units [base_, base_ + count_), narrow_ one
  // byte for each of them up to checked_.
  unsigned Unit(size_t k) const { return UnitAt(raw_.get(), k - base_); }
  unsigned char Narrow(size_t k) const { return static_cast<unsigned char>(narrow_[k - base_]); }
  std::string_view NarrowView(size_t end) const { return {narrow_.get(), end - base_}; }
  static unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }
  // A narrow byte that stands for an ASCII unit (not NUL).
  static bool IsAscii(unsigned char c) { return c != 0 && c < 0x80; }
  // The end of the run of ASCII units from k (before `to`).
  size_t AsciiRunEnd(size_t k, size_t to) const {
    const char* n = narrow_.get() - base_;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= to; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n + k));
      const unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, zero))));
      if (stop != 0) return k + static_cast<size_t>(__builtin_ctz(stop));
    }
#endif
    while (k < to && IsAscii(static_cast<unsigned char>(n[k]))) ++k;
    return k;
  }
  // Whether a quotation mark, a space and "http" (in any case) stand at unit k.
  bool QuoteSpaceAt(size_t k) const {
    if (k < base_ || k + kQuoteSpaceHttp.size() > checked_) return false;
    for (size_t i = 0; i < kQuoteSpaceHttp.size(); ++i)
      if (Fold(Narrow(k + i)) != static_cast<unsigned char>(kQuoteSpaceHttp[i])) return false;
    return true;
  }
  // Where a point stands (pending points are units).
  static size_t Where(size_t point) { return point; }
  // Where an island that takes in the point at unit p ends, at the least:
  // after the point's literal and the run of ASCII that follows it (an
  // address and the mark that ends it, in every package seen), unless that
  // is very long; a match that goes on beyond grows the island.
  size_t AheadOf(size_t p) const {
    const size_t least = p + ahead_;
    const size_t ascii = AsciiRunEnd(std::min(p, checked_), std::min(p + kAsciiAhead, checked_)) + 1;
    return std::max(least, ascii);
  }
  // A place to begin or end a conversion at or near k: never between the
  // halves of a surrogate pair.
  size_t BackToBoundary(size_t k) const {
    if (k > base_ && k < checked_ && IsLow(Unit(k)) && IsHigh(Unit(k - 1))) return k - 1;
    return k;
  }
  // Where to begin converting an island whose scan begins at unit `from`:
  // far enough back for the characters the engine may look at before it;
  // SIZE_MAX when the units it needs are no longer at hand.
  size_t StartBefore(size_t from) const {
    size_t k = from, chars = 0;
    while (chars < behind_) {
      if (k == base_) return base_ == 0 ? 0 : SIZE_MAX;
      --k;
      if (k > base_ && IsLow(Unit(k)) && IsHigh(Unit(k - 1))) --k;
      ++chars;
    }
    return k;
  }
  size_t OnToBoundary(size_t k) const {
    if (k > base_ && k < checked_ && IsLow(Unit(k)) && IsHigh(Unit(k - 1))) return k + 1;
    return k;
  }
  // Takes the pending points from next_ on that an island ending at *end
  // reaches into it, growing it until none stands within ahead_ units of
  // its end (so that the scan has seen every literal in it whole); false
  // while units not yet read could hold more.
  bool Gather(size_t* end, bool final);
  // Appends the text of units [a, b).
  void Convert(size_t a, size_t b, TextPiece& text);
  // Scans the island of the first pending point; false when the road
  // cannot decide. Sets *wait when it needs units not read yet.
  bool Island(bool final, bool* wait, DistinctRows& rows);
  bool Found(const RegexMatch& m) {
    undecided_ = !AddMatch(text_.view(), m, scratch_, *rows_, between_);
    return !undecided_;
  }

  const Regex& pattern_;
  const std::function<void()>& between_;
  LiteralFinder points_;
  size_t longest_ = 0, behind_ = 0, margin_ = 0, ahead_ = 0;
  std::string scratch_;
  bool undecided_ = false;  // a match may reach beyond its cell

  std::unique_ptr<char[]> raw_, narrow_;
  size_t capacity_ = 0;  // units raw_ and narrow_ hold
  size_t base_ = 0, count_ = 0;
  size_t checked_ = 0;   // units narrowed and checked
  size_t searched_ = 0;  // every point before this unit is known
  size_t settled_ = 0;   // every match before this unit is listed
  size_t total_ = SIZE_MAX;  // units in the file, once known
  std::vector<size_t> pending_;  // units where literals stand, in order
  size_t next_ = 0;              // the first that no island took yet
  UnitCheck units_;

  // The island being scanned: units [start_, end_) converted into text_,
  // its scan starting at unit scanFrom_.
  bool active_ = false, gathering_ = false, growing_ = false;
  size_t start_ = 0, scanFrom_ = 0, end_ = 0, want_ = 0;
  TextPiece text_;
  RegexScanState state_;
  DistinctRows* rows_ = nullptr;
};

bool Utf16Islands::Gather(size_t* end, bool final) {
  while (true) {
    // Points whose literal may begin before the end must be in the island
    // (whole, with room after them); points a little further are taken in
    // too while it is small, which costs less than an island of their own.
    const size_t reach = *end + (*end - scanFrom_ < kMaxIsland ? kJoin : 0);
    if (next_ < pending_.size() && Where(pending_[next_]) <= reach) {
      *end = std::max(*end, AheadOf(Where(pending_[next_])));
      ++next_;
      continue;
    }
    // Points not yet looked for could still be in reach.
    if (!final && reach + longest_ + 8 > searched_) return false;
    if (final) *end = std::min(*end, total_);
    const size_t boundary = OnToBoundary(*end);
    if (boundary == *end) return true;
    *end = boundary;
  }
}

void Utf16Islands::Convert(size_t a, size_t b, TextPiece& text) {
  size_t k = a;
  while (k < b) {
    // ASCII units are their own narrow bytes.
    const size_t ascii = AsciiRunEnd(k, b);
    if (ascii > k) {
      text.Append(std::string_view(narrow_.get() + (k - base_), ascii - k));
      k = ascii;
      continue;
    }
    // The rest up to the next ASCII unit, converted. The unit after it is
    // never the low half of a pair begun before it (the boundaries see to
    // that), so the piece is final.
    size_t other = k + 1;
    while (other < b && !IsAscii(Narrow(other))) ++other;
    ConversionProgress p = Utf16LeToText(std::string_view(raw_.get() + 2 * (k - base_), 2 * (other - k)),
                                         text.Room(TextRoomForUtf16(2 * (other - k))), true);
    text.Grew(p.written);
    k = other;
  }
}

bool Utf16Islands::Island(bool final, bool* wait, DistinctRows& rows) {
  *wait = false;
  if (!active_) {
    if (!gathering_) {
      // The island of the first pending point.
      const size_t first = pending_[next_++];
      scanFrom_ = BackToBoundary(std::max(settled_, Where(first)));
      end_ = AheadOf(Where(first));
      gathering_ = true;
    }
    if (!Gather(&end_, final)) {
      *wait = true;
      return true;
    }
    gathering_ = false;
    start_ = StartBefore(scanFrom_);
    if (start_ == SIZE_MAX) return false;
    text_.Clear();
    Convert(start_, scanFrom_, text_);
    state_ = RegexScanState{text_.size(), false};
    Convert(scanFrom_, end_, text_);
    active_ = true;
    growing_ = false;
  }
  while (true) {
    if (!growing_) {
      const bool isFinal = end_ == total_;
      rows_ = &rows;
      // One pointer, so that the callback needs no memory of its own.
      pattern_.Scan(text_.view(), isFinal, state_, true, [this](const RegexMatch& m) { return Found(m); });
      if (undecided_) return false;
      if (isFinal || !state_.partial) break;
      // A match that goes on: the island grows.
      want_ = end_ + std::max(ahead_, end_ - scanFrom_);
      growing_ = true;
    }
    if (!Gather(&want_, final)) {
      *wait = true;
      return true;
    }
    Convert(end_, want_, text_);
    end_ = want_;
    growing_ = false;
  }
  // Every literal of the island stood whole before its quiet end, and any
  // later one belongs to a later island, which begins after it: no match
  // starts before the end that this scan did not see.
  active_ = false;
  settled_ = end_;
  return true;
}

bool Utf16Islands::Run(PackageTextReader& reader, size_t windowBytes, DistinctRows& rows) {
  capacity_ = std::max(windowBytes / 2, size_t{128});
  raw_.reset(new char[2 * capacity_ + 32]);
  narrow_.reset(new char[capacity_ + 32]);
  while (!reader.done()) {
    // Drop the units no island can need any more.
    size_t keep = settled_ > margin_ + 16 ? settled_ - margin_ - 16 : 0;
    if (active_) keep = std::min(keep, start_);
    if (gathering_) keep = std::min(keep, scanFrom_ > margin_ ? scanFrom_ - margin_ : 0);
    keep = std::min(keep, searched_ > longest_ ? searched_ - longest_ : 0);
    if (keep > base_) {
      const size_t drop = keep - base_;
      std::memmove(raw_.get(), raw_.get() + 2 * drop, 2 * (count_ - drop));
      std::memmove(narrow_.get(), narrow_.get() + drop, checked_ - keep);
      base_ = keep;
      count_ -= drop;
    }
    if (next_ > 4096) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(next_));
      next_ = 0;
    }
    if (capacity_ - count_ < capacity_ / 4) {
      // An island longer than the window: it grows.
      std::unique_ptr<char[]> raw(new char[4 * capacity_ + 32]), narrow(new char[2 * capacity_ + 32]);
      std::memcpy(raw.get(), raw_.get(), 2 * count_);
      std::memcpy(narrow.get(), narrow_.get(), checked_ - base_);
      raw_ = std::move(raw);
      narrow_ = std::move(narrow);
      capacity_ *= 2;
    }
    count_ += reader.NextUnits(raw_.get() + 2 * count_, 2 * (capacity_ - count_)) / 2;
    const bool final = reader.done();
    if (final) {
      if (reader.outcome().status != PackageFileText::Status::Read) return true;
      total_ = base_ + count_;
    }
    units_.Run(raw_.get(), narrow_.get(), checked_ - base_, count_);
    checked_ = base_ + count_;
    if (final) units_.Finish();
    if (units_.nul()) return false;
    // Points whose literal stands whole among the checked units.
    const size_t seen = final ? checked_ : (checked_ >= longest_ ? checked_ - longest_ + 1 : 0);
    while (searched_ < seen) {
      const size_t hit = points_.Find(NarrowView(checked_), searched_ - base_, seen - 1 - base_);
      if (hit == std::string_view::npos) {
        searched_ = seen;
        break;
      }
      // The load may have to repair it: the text decides.
      if (QuoteSpaceAt(hit + base_)) return false;
      pending_.push_back(hit + base_);
      searched_ = hit + base_ + 1;
    }
    while (active_ || gathering_ || next_ < pending_.size()) {
      // Points the last island took in are done.
      while (!active_ && !gathering_ && next_ < pending_.size() && Where(pending_[next_]) < settled_) ++next_;
      if (!active_ && !gathering_ && next_ == pending_.size()) break;
      bool wait = false;
      if (!Island(final, &wait, rows)) return false;
      if (wait) break;
    }
    if (!active_ && !gathering_ && next_ == pending_.size()) {
      // Nothing pending: a match can only begin where a literal not yet
      // seen can (up to a literal's length before an edit not yet seen).
      const size_t unseen = searched_ > longest_ ? searched_ - (longest_ - 1) : 0;
      settled_ = std::max(settled_, unseen);
    }
  }
  return true;
}

}  // namespace

WindowListing ListWithoutText(const std::string& path, const ExtractionPatterns& patterns, size_t maxBytes,
                              const std::function<void()>& between, size_t windowBytes) {
  std::vector<const Regex*> usable;
  for (const Regex& pattern : patterns.patterns())
    if (pattern.ok() && pattern.captureCount() >= 1) usable.push_back(&pattern);
  if (usable.size() == 1 && patterns.prefilter() && Utf16Islands::Fits(*usable[0])) {
    PackageTextReader reader(path, maxBytes, between);
    if (!reader.done() && reader.encoding() == PackageEncoding::Utf16Le) {
      Utf16Islands islands(*usable[0], between);
      DistinctRows rows;
      if (islands.Run(reader, windowBytes, rows)) {
        WindowListing listing;
        listing.file = std::move(reader.outcome());
        if (listing.file.status != PackageFileText::Status::Read) return listing;
        listing.file.invalid = islands.lone();
        listing.rows = rows.Take();
        listing.wholeText = listing.rows.empty();  // why there are none takes the whole text
        return listing;
      }
    }
  }
  return ListThroughWindow(path, patterns, maxBytes, between, windowBytes);
}

}  // namespace morvane
