#include "package/document.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "package/extraction.h"
#include "util/text.h"

namespace morvane {

namespace {

std::string EscapeSlashes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

PackageDocument::PackageDocument(TextBuffer text, const std::vector<std::string>& rows,
                                 const ExtractionPatterns& patterns, bool assistant536)
    : text_(std::move(text)), rowOccurrences_(rows.size()), escapedSlashes_(assistant536) {
  std::unordered_map<std::string_view, size_t> rowOf;
  rowOf.reserve(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) rowOf.emplace(rows[r], r);  // a repeated row text keeps its first
  const std::string_view t(text_);
  ExtractAddresses(t, patterns, assistant536, [&](const FoundAddress& found) {
    auto hit = rowOf.find(found.row);
    if (hit == rowOf.end()) return;
    Occurrence o{found.begin, found.end, hit->second};
    o.escaped = assistant536 && t.substr(found.begin, found.end - found.begin).find("\\/") != std::string_view::npos;
    occurrences_.push_back(o);
  });
  // Each pattern's places come in order; two patterns may find the same
  // place, or overlapping ones: the first of them stands.
  std::stable_sort(occurrences_.begin(), occurrences_.end(),
                   [](const Occurrence& a, const Occurrence& b) { return a.begin < b.begin; });
  size_t kept = 0;
  for (size_t i = 0; i < occurrences_.size(); ++i) {
    if (kept > 0 && occurrences_[i].begin < occurrences_[kept - 1].end) continue;
    occurrences_[kept++] = occurrences_[i];
  }
  occurrences_.resize(kept);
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
    if (o.replacement >= 0) continue;
    o.replacement = replacement;
    ++replaced;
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

TextBuffer PackageDocument::TakeMaterialized(std::vector<size_t>* removedAt) {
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
    if (removedAt && replacement.size() == 1)  // a removed address: its delimiter alone
      removedAt->push_back(before.to + before.length);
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
