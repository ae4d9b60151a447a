// The extraction patterns: regular expressions whose first capture group is
// one delimiter character followed by a picture address, exactly as both
// stand in the package text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/files.h"
#include "util/regex.h"

namespace morvane {

class ExtractionPatterns {
 public:
  ExtractionPatterns() = default;

  // One pattern a line (UTF-8, compiled as GBK). Blank lines and lines that
  // begin with "#" are skipped.
  static ExtractionPatterns FromText(std::string_view text);

  // Reads a patterns file; `error` (UTF-8) is set when it cannot be read.
  static ExtractionPatterns FromFile(const std::string& path, std::string* error);

  void Add(std::string_view gbkPattern);

  const std::vector<Regex>& patterns() const { return patterns_; }
  // Patterns that can yield rows (they compiled and have a capture group).
  size_t usableCount() const;
  bool empty() const { return patterns_.empty(); }

 private:
  std::vector<Regex> patterns_;
};

// The shipped patterns file beside the program, or empty when there is none.
std::string DefaultPatternsPath();

}  // namespace morvane
