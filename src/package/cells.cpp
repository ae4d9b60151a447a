/*
 * Cuts package text into cells at tabs and line breaks and tells which cell a position stands in.
 * CellReader first tests the entire text with the strict reading and keeps that verdict for its
 * walk, so one badly closed cell switches quoting off for the whole text. CellMap stores what the
 * reader yields, in text order, which its binary search relies on. CellReader holds only a view,
 * so the text must outlive it.
 */
#include "package/cells.h"

#include <algorithm>
#include <cstring>

#include "package/codec536.h"

namespace morvane {

namespace {

bool IsBreak(char c) { return c == '\t' || c == '\r' || c == '\n'; }

// The first tab or line break at or after `from`, or the text's end.
size_t NextBreak(std::string_view t, size_t from) {
  const char* p = t.data();
  const size_t n = t.size();
  while (from < n && !IsBreak(p[from])) ++from;
  return from;
}

// One cell from `start`: its content and where it ends. `strict` reads
// quoted cells; false when a quoted cell does not close as it must.
bool ReadCell(std::string_view t, size_t start, bool strict, bool decoded536, Cell* cell) {
  const size_t n = t.size();
  cell->outerBegin = start;
  if (decoded536 && t.substr(start, kCellMarker.size()) == kCellMarker) {
    const size_t close = t.find(kCellMarker, start + kCellMarker.size());
    if (close != std::string_view::npos) {
      const size_t after = close + kCellMarker.size();
      // Only the strict reading refuses text after the closing marker; the loose one ends the
      // content at the marker and stretches the outer end to the next break.
      if (after == n || IsBreak(t[after]) || !strict) {
        cell->kind = CellKind::Decoded536;
        cell->begin = start + kCellMarker.size();
        cell->end = close;
        cell->outerEnd = (after == n || IsBreak(t[after])) ? after : NextBreak(t, after);
        return true;
      }
      return false;
    }
  }
  if (strict && start < n && t[start] == '"') {
    size_t p = start + 1;
    while (true) {
      const void* hit = p < n ? std::memchr(t.data() + p, '"', n - p) : nullptr;
      if (hit == nullptr) return false;  // left open
      const size_t q = static_cast<size_t>(static_cast<const char*>(hit) - t.data());
      // A doubled mark is passed as a pair: in "a""b" the marks at 2 and 3 are skipped, the one at
      // 5 closes, and the content is [1, 5) with both inner marks kept.
      if (q + 1 < n && t[q + 1] == '"') {
        p = q + 2;
        continue;
      }
      if (q + 1 < n && !IsBreak(t[q + 1])) return false;  // text after the closing mark
      cell->kind = CellKind::Quoted;
      cell->begin = start + 1;
      cell->end = q;
      cell->outerEnd = q + 1;
      return true;
    }
  }
  cell->kind = CellKind::Plain;
  cell->begin = start;
  cell->end = cell->outerEnd = NextBreak(t, start);
  return true;
}

}  // namespace

CellReader::CellReader(std::string_view text, bool decoded536)
    : text_(text), decoded536_(decoded536), whole_(ReadsAsCells(text, decoded536)) {}

bool CellReader::Next(Cell* cell) {
  if (done_) return false;
  // The result can be ignored: strict reading is used only after ReadsAsCells has passed the same
  // cells, and the loose reading has no failing path.
  ReadCell(text_, pos_, whole_, decoded536_, cell);
  cell->row = row_;
  cell->column = column_;
  const size_t after = cell->outerEnd;
  if (after >= text_.size()) {
    done_ = true;
    return true;
  }
  // A tab at the very end leaves done_ false, so the next call still yields the empty cell after
  // it.
  if (text_[after] == '\t') {
    pos_ = after + 1;
    ++column_;
    return true;
  }
  pos_ = after + 1;
  if (text_[after] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  ++row_;
  column_ = 0;
  if (pos_ >= text_.size()) done_ = true;  // a last line break opens no row
  return true;
}

bool CellReader::ReadsAsCells(std::string_view text, bool decoded536) {
  size_t pos = 0;
  Cell cell;
  while (pos < text.size()) {
    if (!ReadCell(text, pos, true, decoded536, &cell)) return false;
    pos = cell.outerEnd + 1;
  }
  return true;
}

CellMap::CellMap(std::string_view text, bool decoded536) {
  CellReader reader(text, decoded536);
  Cell cell;
  while (reader.Next(&cell)) cells_.push_back(cell);
}

const Cell* CellMap::CellAt(size_t pos) const {
  // Steps back from the first cell that starts after `pos`. A separator counts to the cell it
  // ends, but the LF of a CR LF pair lies past outerEnd and gives nullptr.
  auto it = std::upper_bound(cells_.begin(), cells_.end(), pos,
                             [](size_t p, const Cell& c) { return p < c.outerBegin; });
  if (it == cells_.begin()) return nullptr;
  --it;
  return pos <= it->outerEnd ? &*it : nullptr;
}

bool CellMap::InsideOneCell(size_t begin, size_t end) const {
  const Cell* c = CellAt(begin);
  if (c == nullptr) return false;
  if (c->kind == CellKind::Decoded536) return begin >= c->begin && end <= c->end;
  return end <= c->outerEnd;
}

size_t CellMap::CellEnd(size_t pos) const {
  const Cell* c = CellAt(pos);
  if (c == nullptr) return pos;
  return c->kind == CellKind::Decoded536 && pos < c->end ? c->end : c->outerEnd;
}

size_t MainPictureColumn(std::string_view text, bool decoded536) {
  static constexpr std::string_view kChineseName = "\xD0\xC2\xCD\xBC\xC6\xAC";  // 新图片 (GBK)
  // Only the header lines are read: they are short.
  size_t end = 0;
  for (int line = 0; line < 3 && end < text.size(); ++line) {
    const size_t lf = text.find('\n', end);
    end = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  CellReader reader(text.substr(0, end), decoded536);
  Cell cell;
  // The row is checked too, because a text broken by CR alone has no LF to cut at and is read here
  // in full.
  while (reader.Next(&cell) && cell.row < 3) {
    const std::string_view name = text.substr(cell.begin, cell.end - cell.begin);
    if (name == "picture" || name == kChineseName) return cell.column;
  }
  return SIZE_MAX;
}

}  // namespace morvane
