// The extraction patterns: regular expressions whose first capture group is
// one delimiter character followed by a picture address, exactly as both
// stand in the package text.
//
// A pattern is run only where one of the literal texts its matches must
// contain stands (src, background, url(, <img for the shipped one; see
// util/regex_literals.h); a pattern without such literals is run at every
// byte. Both scans list the same rows in the same order.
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
  // The same patterns, compiled anew.
  ExtractionPatterns Clone() const;

  const std::vector<Regex>& patterns() const { return patterns_; }
  // Patterns that can yield rows (they compiled and have a capture group).
  size_t usableCount() const;
  bool empty() const { return patterns_.empty(); }

  // Whether the scans look for the literals first (the default). Off, every
  // pattern runs at every byte: the plain scan that the other must equal.
  bool prefilter() const { return prefilter_; }
  void SetPrefilter(bool on) { prefilter_ = on; }

 private:
  std::vector<Regex> patterns_;
  bool prefilter_ = true;
};

// The shipped patterns file beside the program, or empty when there is none.
std::string DefaultPatternsPath();

}  // namespace morvane
