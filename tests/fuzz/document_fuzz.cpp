// The package document's substitution: rows found in arbitrary text, each
// substituted by itself (the text must come back unchanged) and by another
// text (nothing may break); then every description option on: every row
// keeps its cells.
#include "fuzz/fuzz_target.h"
#include "package/cells.h"
#include "package/document.h"
#include "package/load.h"
#include "package/rewrite.h"

namespace morvane::fuzz {

namespace {

// The number of cells in each row (a last row that an option emptied
// still counts).
std::vector<size_t> Shape(std::string_view text, bool decoded536) {
  const std::string ended = std::string(text) + "\r\n";
  std::vector<size_t> cells;
  CellReader reader(ended, decoded536);
  Cell cell;
  while (reader.Next(&cell)) {
    if (cell.row >= cells.size()) cells.resize(cell.row + 1, 0);
    ++cells[cell.row];
  }
  return cells;
}

}  // namespace

int FuzzDocument(const uint8_t* data, size_t size) {
  static const ExtractionPatterns patterns = ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr);
  const std::string text(Bytes(data, size));
  for (bool escaped : {false, true}) {
    std::vector<std::string> rows = ExtractRows(text, patterns, escaped);
    RemoveDuplicateRows(rows);
    {
      PackageDocument doc(text, rows, patterns, escaped);
      for (size_t r = 0; r < rows.size(); ++r) doc.Substitute(r, rows[r]);
      if (!escaped) Require(doc.Materialize() == text, "substituting each row by itself keeps the text");
    }
    PackageDocument doc(text, rows, patterns, escaped);
    for (size_t r = 0; r < rows.size(); ++r) doc.Substitute(r, r % 2 ? std::string(1, rows[r][0]) : "\"FILE:///d/x.jpg");
    std::vector<size_t> removedAt;
    TextBuffer moved = doc.TakeMaterialized(&removedAt);
    const bool cells = CellReader::ReadsAsCells(text, escaped);
    const std::vector<size_t> before = Shape(moved.view(), escaped);
    DescriptionOptions options;
    options.hyperlinkMode = size % 2 ? HyperlinkMode::Remove : HyperlinkMode::Replace;
    options.hyperlinkTarget = "http://shop.example/";
    options.clearMainImageLinks = true;
    options.clearImageAlt = true;
    options.assistant536 = escaped;
    OperationLog log;
    RewriteDescriptions(moved, options, log, removedAt);
    if (cells) Require(Shape(moved.view(), escaped) == before, "every row keeps its cells through the options");
  }
  return 0;
}

}  // namespace morvane::fuzz

MORVANE_FUZZ_ENTRY(morvane::fuzz::FuzzDocument)
