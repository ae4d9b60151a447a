#include "package/extraction.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "package/cells.h"
#include "util/text.h"

namespace morvane {

bool IsLinkText(std::string_view v) {
  // A plain search first: most captures contain neither.
  for (std::string_view word : {std::string_view("href"), std::string_view("item.tao")}) {
    if (v.find(word) != std::string_view::npos && FindGbk(v, word) != std::string_view::npos) return true;
  }
  return false;
}

bool RowOfCapture(std::string_view captured, bool removeBackslashes, std::string& scratch, std::string_view* row,
                  bool* webpSuffix) {
  if (captured.empty() || IsLinkText(captured)) return false;
  std::string_view v = captured;
  if (removeBackslashes && v.find('\\') != std::string_view::npos) {
    scratch.clear();
    for (char c : v)
      if (c != '\\') scratch += c;
    v = scratch;
  }
  const bool webp = v.size() > kWebp.size() + 1 && EqualsAsciiNoCase(v.substr(v.size() - kWebp.size()), kWebp);
  if (webp) v.remove_suffix(kWebp.size());
  if (webpSuffix) *webpSuffix = webp;
  *row = v;
  return true;
}

bool MayCrossCells(std::string_view text, size_t begin, size_t end, bool decoded536) {
  // Eight bytes at a time first (addresses hold neither control characters
  // nor, mostly, "#"); the exact look only when that found something.
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  auto hasLess = [](uint64_t x, uint64_t n) { return ((x - kOnes * n) & ~x & kHighs) != 0; };
  const char* p = text.data();
  size_t i = begin;
  bool suspect = false;
  for (; i + 8 <= end && !suspect; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    suspect = hasLess(w, 0x20) || (decoded536 && hasLess(w ^ (kOnes * '#'), 1));
  }
  for (; i < end && !suspect; ++i) suspect = static_cast<unsigned char>(p[i]) < 0x20 || (decoded536 && p[i] == '#');
  if (!suspect) return false;
  for (i = begin; i < end; ++i) {
    const char c = p[i];
    if (c == '\t' || c == '\r' || c == '\n' || (decoded536 && c == '#')) return true;
  }
  return false;
}

void ExtractAddresses(std::string_view text, const ExtractionPatterns& patterns, bool assistant536,
                      const std::function<void(const FoundAddress&)>& onFound, const std::function<void()>& between) {
  std::unique_ptr<CellMap> cells;  // made the first time a match may cross cells
  std::string scratch;
  auto report = [&](const RegexMatch& m) {
    if (!m.hasGroup1 || m.group1End == m.group1Begin) return;
    FoundAddress found;
    found.begin = m.group1Begin;
    found.end = m.group1End;
    if (!RowOfCapture(text.substr(m.group1Begin, m.group1End - m.group1Begin), assistant536, scratch, &found.row,
                      &found.webpSuffix)) {
      return;
    }
    // In 5.36 text a backslash at the end escapes the quotation mark that
    // closes the address ( \" ): it stays where it is.
    if (assistant536)
      while (found.end > found.begin + 1 && text[found.end - 1] == '\\') --found.end;
    onFound(found);
    if (between) between();
  };
  auto inside = [&](const RegexMatch& m) {
    if (!MayCrossCells(text, m.begin, m.end, assistant536)) return true;
    if (!cells) cells = std::make_unique<CellMap>(text, assistant536);
    return cells->InsideOneCell(m.begin, m.end);
  };

  for (const Regex& pattern : patterns.patterns()) {
    if (!pattern.ok() || pattern.captureCount() < 1) continue;
    RegexScanState state;
    while (true) {
      std::optional<size_t> resume;
      pattern.Scan(text, true, state, patterns.prefilter(), [&](const RegexMatch& m) {
        if (inside(m)) {
          report(m);
          return true;
        }
        // The match reaches beyond the cell it begins in: the cell is
        // searched on its own from there, and the scan goes on after it.
        const size_t cellEnd = cells->CellEnd(m.begin);
        const std::string_view cell = text.substr(0, cellEnd);
        size_t from = m.begin;
        RegexMatch w;
        while (from < cellEnd && pattern.Search(cell, from, &w)) {
          if (cells->InsideOneCell(w.begin, w.end)) report(w);
          from = w.end > w.begin ? w.end : GbkBoundaries(text, w.begin).StartAtOrAfter(w.begin + 1);
        }
        resume = cellEnd > m.begin ? cellEnd : m.begin + 1;
        return false;
      });
      if (!resume) break;
      state = RegexScanState{*resume, false};
    }
  }
}

}  // namespace morvane
