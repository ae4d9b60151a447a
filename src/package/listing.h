// Listing the pictures of a package without keeping its text, for a caller
// that wants the work list only: the file is read through a window of a
// megabyte or so and never held whole. Used by LoadPackage (load.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "package/package_file.h"
#include "package/patterns.h"

namespace morvane {

// The preparation of a package text before the patterns run: a quotation
// mark, a space and "http" lose the space (in any case, when the text holds
// the exact form somewhere), then "_.webp" goes (in any case).
inline constexpr std::string_view kQuoteSpaceHttp = "\" http";
inline constexpr std::string_view kWebp = "_.webp";

// Whether a captured text is a hyperlink or an item link rather than a picture.
bool IsLinkText(std::string_view v);

// The distinct rows in first-occurrence order. Their bytes stand one after
// the other in one block; a slot of the index is eight bytes (part of the
// row's hash and its number), so that the index stays small and a repeated
// row (most rows are) costs a hash, a slot or two and one comparison.
class DistinctRows {
 public:
  void Add(std::string_view row);
  std::vector<std::string> Take();

 private:
  struct Entry {
    size_t offset;
    size_t length;
  };
  void Grow();

  std::string bytes_;            // the distinct rows, one after the other, in order
  std::vector<Entry> entries_;   // where each stands in bytes_
  std::vector<uint64_t> slots_;  // high half of the hash, entry number + 1; 0 is free
};

struct WindowListing {
  // The window could not decide something that needs the whole text (where
  // "\" HTTP" must be changed, why no pictures were found): load it whole.
  bool wholeText = false;
  PackageFileText file;  // how the read went; no text
  bool quoteSpaceFixed = false;
  std::vector<std::string> rows;  // distinct, in order
};

// The rows of the package file at `path` as a load of its whole text lists
// them. A UTF-16 file whose one pattern has plain literals is converted only
// around the places where they stand; anything else is converted (UTF-16)
// and scanned piece by piece.
WindowListing ListWithoutText(const std::string& path, const ExtractionPatterns& patterns, size_t maxBytes,
                              const std::function<void()>& between, size_t windowBytes);

}  // namespace morvane
