#include "package/document.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "util/regex_literals.h"
#include "util/text.h"

namespace morvane {

bool PackageDocument::EndsAddress(unsigned char c) {
  switch (c) {
    case '"': case '\'': case '<': case '>': case ')':
    case ' ': case '\t': case '\r': case '\n': case '\f': case '\v':
      return true;
    default:
      return false;
  }
}

namespace {

// Rows grouped by their first two bytes, then by length.
struct RowIndex {
  std::array<uint8_t, 256> firstByte{};
  std::vector<uint8_t> firstTwo = std::vector<uint8_t>(65536, 0);
  std::unordered_map<std::string_view, size_t> byText;  // row * 2, + 1 for the escaped form
  // For each first-two-bytes key: the distinct lengths of rows with that key.
  std::unordered_map<uint16_t, std::vector<size_t>> lengths;
  std::vector<std::string> pairs;  // the distinct first two bytes of rows
  bool hasOneByteRows = false;
  std::array<std::vector<size_t>, 256> oneByteRows;  // rows of a single byte
};

// More first-two-byte pairs than this, and candidates are looked for byte
// by byte: the vector filter holds sixteen.
constexpr size_t kMostFilteredPairs = 16;

uint16_t Key(const char* p) {
  return static_cast<uint16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}

}  // namespace

std::string EscapeSlashes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

PackageDocument::PackageDocument(TextBuffer text, const std::vector<std::string>& rows, bool escapedSlashes)
    : text_(std::move(text)), rowOccurrences_(rows.size()), escapedSlashes_(escapedSlashes) {
  RowIndex index;
  // The texts looked for: each row, and its escaped form where asked for.
  std::vector<std::string> escapedRows(escapedSlashes ? rows.size() : 0);
  std::vector<std::pair<std::string_view, size_t>> wanted;  // text, row * 2 (+ 1 escaped)
  for (size_t r = 0; r < rows.size(); ++r) {
    wanted.emplace_back(rows[r], r * 2);
    if (escapedSlashes && rows[r].find('/') != std::string::npos) {
      escapedRows[r] = EscapeSlashes(rows[r]);
      wanted.emplace_back(escapedRows[r], r * 2 + 1);
    }
  }
  for (const auto& [row, tag] : wanted) {
    if (row.empty()) continue;
    if (!index.byText.emplace(row, tag).second) continue;  // a repeated row text gets no occurrences of its own
    maxRowLength_ = std::max(maxRowLength_, row.size());
    index.firstByte[static_cast<unsigned char>(row[0])] = 1;
    if (row.size() == 1) {
      index.hasOneByteRows = true;
      index.oneByteRows[static_cast<unsigned char>(row[0])].push_back(tag);
      continue;
    }
    uint16_t key = Key(row.data());
    if (!index.firstTwo[key]) index.pairs.emplace_back(row.substr(0, 2));
    index.firstTwo[key] = 1;
    auto& lengths = index.lengths[key];
    if (std::find(lengths.begin(), lengths.end(), row.size()) == lengths.end()) lengths.push_back(row.size());
  }
  for (auto& [key, lengths] : index.lengths) std::sort(lengths.begin(), lengths.end());

  const std::string_view t(text_);
  const size_t n = t.size();
  std::vector<size_t> lastEnd(rows.size(), 0);  // occurrences of one row never overlap
  auto complete = [&](size_t end) { return end == n || EndsAddress(static_cast<unsigned char>(t[end])); };
  // An escaped address ends before an escaped quotation mark too (\").
  auto completeEscaped = [&](size_t end) {
    return complete(end) || (t[end] == '\\' && (end + 1 == n || EndsAddress(static_cast<unsigned char>(t[end + 1]))));
  };
  std::vector<uint8_t> seen(rows.size(), 0);
  auto record = [&](size_t begin, size_t length, size_t tag) {
    const size_t row = tag / 2;
    if (begin < lastEnd[row] && seen[row]) return;
    Occurrence o{begin, begin + length, row};
    o.escaped = tag % 2 == 1;
    occurrences_.push_back(o);
    lastEnd[row] = begin + length;
    seen[row] = 1;
  };

  // Only candidates, positions where a row's first byte stands, pay for the
  // character-boundary check and the lookups.
  GbkBoundaries bounds(t);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(t.data());
  auto visit = [&](size_t p) {
    if (!index.firstByte[bytes[p]]) return;
    const bool twoBytes = p + 1 < n && index.firstTwo[Key(t.data() + p)];
    const bool oneByte = index.hasOneByteRows && !index.oneByteRows[bytes[p]].empty() && complete(p + 1);
    if (!twoBytes && !oneByte) return;
    if (!bounds.IsStart(p)) return;
    if (oneByte) {
      for (size_t row : index.oneByteRows[bytes[p]]) record(p, 1, row);
    }
    if (twoBytes) {
      for (size_t length : index.lengths.find(Key(t.data() + p))->second) {
        if (p + length > n) break;
        if (!completeEscaped(p + length)) continue;
        auto hit = index.byText.find(t.substr(p, length));
        if (hit == index.byText.end()) continue;
        if (hit->second % 2 == 0 && !complete(p + length)) continue;  // only escaped forms end at a backslash
        record(p, length, hit->second);
      }
    }
  };
  if (!index.hasOneByteRows && !index.pairs.empty() && index.pairs.size() <= kMostFilteredPairs) {
    // Rows of two bytes or more, starting in a few ways (http, //): the
    // candidates are where those first two bytes stand, found many
    // positions at a time (the filter ignores ASCII case, the visit does
    // not).
    const LiteralFinder starts(index.pairs);
    for (size_t p = starts.Find(t, 0); p != std::string_view::npos; p = starts.Find(t, p + 1)) visit(p);
  } else {
    for (size_t p = 0; p < n; ++p) visit(p);
  }
  for (size_t i = 0; i < occurrences_.size(); ++i) rowOccurrences_[occurrences_[i].row].push_back(i);
}

size_t PackageDocument::Substitute(size_t row, std::string newText) {
  if (row >= rowOccurrences_.size()) return 0;
  escapedReplacements_.push_back(escapedSlashes_ ? EscapeSlashes(newText) : std::string());
  replacements_.push_back(std::move(newText));
  const int replacement = static_cast<int>(replacements_.size() - 1);
  size_t replaced = 0;
  for (size_t i : rowOccurrences_[row]) {
    Occurrence& o = occurrences_[i];
    if (o.overwritten || o.replacement >= 0) continue;
    o.replacement = replacement;
    ++replaced;
    // Occurrences of other rows that share bytes with this one are gone.
    for (size_t j = i; j-- > 0;) {
      if (occurrences_[j].begin + maxRowLength_ <= o.begin) break;
      if (occurrences_[j].end > o.begin && occurrences_[j].replacement < 0) occurrences_[j].overwritten = true;
    }
    for (size_t j = i + 1; j < occurrences_.size() && occurrences_[j].begin < o.end; ++j) {
      if (occurrences_[j].replacement < 0) occurrences_[j].overwritten = true;
    }
  }
  substitutions_ += replaced;
  return replaced;
}

const std::string& PackageDocument::ReplacementOf(const Occurrence& o) const {
  const size_t r = static_cast<size_t>(o.replacement);
  return o.escaped ? escapedReplacements_[r] : replacements_[r];
}

std::string PackageDocument::Materialize() const {
  std::string out;
  size_t size = text_.size();
  for (const Occurrence& o : occurrences_) {
    if (o.replacement >= 0) size = size - (o.end - o.begin) + ReplacementOf(o).size();
  }
  ReserveLargeText(out, size);
  size_t copied = 0;
  for (const Occurrence& o : occurrences_) {
    if (o.replacement < 0) continue;
    out.append(text_.data() + copied, o.begin - copied);
    out.append(ReplacementOf(o));
    copied = o.end;
  }
  out.append(text_.data() + copied, text_.size() - copied);
  return out;
}

TextBuffer PackageDocument::TakeMaterialized() {
  // The unchanged stretches between replaced occurrences: where each stands
  // now and where it goes.
  struct Stretch {
    size_t from, length, to;
  };
  std::vector<Stretch> stretches;
  size_t read = 0, write = 0;
  for (const Occurrence& o : occurrences_) {
    if (o.replacement < 0) continue;
    stretches.push_back({read, o.begin - read, write});
    write += (o.begin - read) + ReplacementOf(o).size();
    read = o.end;
  }
  stretches.push_back({read, text_.size() - read, write});
  const size_t size = write + (text_.size() - read);
  text_.Reserve(size);
  char* p = text_.data();
  // A stretch moving left never lands on one to its right that has not
  // moved yet when they go from left to right; one moving right never does
  // when they go from right to left; and the two kinds never meet. The new
  // texts go between them last, where nothing is left to move.
  for (const Stretch& s : stretches)
    if (s.to < s.from) std::memmove(p + s.to, p + s.from, s.length);
  for (auto s = stretches.rbegin(); s != stretches.rend(); ++s)
    if (s->to > s->from) std::memmove(p + s->to, p + s->from, s->length);
  size_t stretch = 0;
  for (const Occurrence& o : occurrences_) {
    if (o.replacement < 0) continue;
    const Stretch& before = stretches[stretch++];
    const std::string& replacement = ReplacementOf(o);
    std::memcpy(p + before.to + before.length, replacement.data(), replacement.size());
  }
  text_.SetSize(size);
  return TakeOriginal();
}

TextBuffer PackageDocument::TakeOriginal() {
  occurrences_.clear();
  rowOccurrences_.clear();
  replacements_.clear();
  escapedReplacements_.clear();
  substitutions_ = 0;
  return std::move(text_);
}

}  // namespace morvane
