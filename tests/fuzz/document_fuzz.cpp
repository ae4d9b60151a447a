// The package document's substitution: rows found in arbitrary text, each
// substituted by itself (the text must come back unchanged) and by another
// text (nothing may break).
#include "fuzz/fuzz_target.h"
#include "package/document.h"
#include "package/load.h"

namespace morvane::fuzz {

int FuzzDocument(const uint8_t* data, size_t size) {
  static const ExtractionPatterns patterns = ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr);
  const std::string text(Bytes(data, size));
  for (bool escaped : {false, true}) {
    std::vector<std::string> rows = ExtractRows(text, patterns, escaped);
    RemoveDuplicateRows(rows);
    {
      PackageDocument doc(text, rows, escaped);
      for (size_t r = 0; r < rows.size(); ++r) doc.Substitute(r, rows[r]);
      if (!escaped) Require(doc.Materialize() == text, "substituting each row by itself keeps the text");
    }
    PackageDocument doc(text, rows, escaped);
    for (size_t r = 0; r < rows.size(); ++r) doc.Substitute(r, r % 2 ? std::string(1, rows[r][0]) : "\"FILE:///d/x.jpg");
    doc.Materialize();
  }
  return 0;
}

}  // namespace morvane::fuzz

MORVANE_FUZZ_ENTRY(morvane::fuzz::FuzzDocument)
