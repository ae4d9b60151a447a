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
#include "package/extraction.h"
#include "package/patterns.h"

namespace morvane {

// The load's one repair of a package text before the patterns run: a
// quotation mark that opens an attribute value or a url( and is followed by
// a space and "http" (in any case) loses the space, when the text holds the
// exact form at such a place somewhere.
inline constexpr std::string_view kQuoteSpaceHttp = "\" http";

// Whether the `" http` at `pos` of `text` opens an attribute value or a
// url(: "=", "(", '=""' or '(""' stands before it. Needs the two bytes
// before `pos`.
bool OpensAttributeValue(std::string_view text, size_t pos);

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
// around the places where they stand; anything else is converted (UTF-16,
// UTF-8) and scanned piece by piece.
WindowListing ListWithoutText(const std::string& path, const ExtractionPatterns& patterns, size_t maxBytes,
                              const std::function<void()>& between, size_t windowBytes);

}  // namespace morvane
