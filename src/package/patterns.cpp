/*
 * Turns lines of text into compiled regular expressions kept in file order, and finds the default
 * file to read them from. FromFile hands what it read to FromText, which passes each line it keeps
 * to Add.
 */
#include "package/patterns.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/codepage.h"
#include "util/files.h"
#include "util/text.h"

namespace morvane {

ExtractionPatterns ExtractionPatterns::FromText(std::string_view text) {
  ExtractionPatterns result;
  for (std::string_view line : TextLines(text)) {
    if (line.empty() || line.front() == '#') continue;
    // A line that is not valid UTF-8 is taken byte for byte; the check is per line, so one file
    // may mix both.
    result.Add(IsValidUtf8(line) ? Utf8ToGbk(line) : std::string(line));
  }
  return result;
}

ExtractionPatterns ExtractionPatterns::FromFile(const std::string& path, std::string* error) {
  std::string text, failure;
  if (!ReadFile(path, &text, &failure)) {
    if (error) *error = "cannot read the patterns file " + path + ": " + failure.substr(failure.find(": ") + 2);
    return {};
  }
  return FromText(text);
}

void ExtractionPatterns::Add(std::string_view gbkPattern) {
  patterns_.emplace_back(gbkPattern);
  patterns_.back().PrepareScan();
}

ExtractionPatterns ExtractionPatterns::Clone() const {
  ExtractionPatterns copy;
  for (const Regex& p : patterns_) copy.Add(p.pattern());
  // Add does not carry this setting over.
  copy.prefilter_ = prefilter_;
  return copy;
}

size_t ExtractionPatterns::usableCount() const {
  size_t n = 0;
  // Add keeps a pattern that failed to compile, so this can be 0 while empty() is false.
  for (const auto& p : patterns_) n += (p.ok() && p.captureCount() >= 1) ? 1 : 0;
  return n;
}

std::string DefaultPatternsPath() {
  const std::string dir = ProgramDirectory();
  for (const std::string& candidate : {dir + "patterns.txt", dir + "../share/morvane/patterns.txt"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(FsPath(candidate), ec)) return candidate;
  }
  return {};
}

}  // namespace morvane
