// The shipped extraction patterns on arbitrary package text: the scan that
// runs them only where their literals stand lists what the plain one lists.
#include "fuzz/fuzz_target.h"
#include "package/load.h"

namespace morvane::fuzz {

int FuzzExtraction(const uint8_t* data, size_t size) {
  static const ExtractionPatterns patterns = ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr);
  static const ExtractionPatterns plain = [] {
    ExtractionPatterns p = ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr);
    p.SetPrefilter(false);
    return p;
  }();
  const std::string_view text = Bytes(data, size);
  for (bool removeBackslashes : {false, true}) {
    std::vector<std::string> rows = ExtractRows(text, patterns, removeBackslashes);
    Require(rows == ExtractRows(text, plain, removeBackslashes), "the prefiltered scan lists what the plain one lists");
    const size_t found = rows.size();
    RemoveDuplicateRows(rows);
    Require(rows.size() <= found, "de-duplication never adds rows");
  }
  return 0;
}

}  // namespace morvane::fuzz

MORVANE_FUZZ_ENTRY(morvane::fuzz::FuzzExtraction)
