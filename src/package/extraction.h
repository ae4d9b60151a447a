// Extraction: where the patterns find picture addresses in a package text,
// each inside one cell, and the work-list row each one gives. The load lists
// the rows; a run rewrites the text at exactly these places.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "package/patterns.h"

namespace morvane {

// The suffix a CDN adds to serve WebP; an address found with it at its end
// stands without it in the package once loaded.
inline constexpr std::string_view kWebp = "_.webp";

// One place the patterns found: the captured bytes [begin, end) of the text
// and the row they give.
struct FoundAddress {
  size_t begin = 0;
  size_t end = 0;
  std::string_view row;  // valid during the callback only
  // The capture ends in "_.webp" (any case), which the row leaves out.
  bool webpSuffix = false;
};

// Whether a captured text is a hyperlink or an item link rather than a picture.
bool IsLinkText(std::string_view v);

// The row a capture gives: none (false) for a link or an empty capture; in
// Assistant 5.36 mode without backslashes; without a "_.webp" at its end.
// `scratch` holds the row when it differs from the capture.
bool RowOfCapture(std::string_view captured, bool removeBackslashes, std::string& scratch, std::string_view* row,
                  bool* webpSuffix = nullptr);

// Whether a match over [begin, end) may cross a cell boundary: it holds a
// tab or a line break (or, in decoded 5.36 text, a cell marker's "#").
bool MayCrossCells(std::string_view text, size_t begin, size_t end, bool decoded536);

// Every place the patterns find in `text`, pattern by pattern, each from
// left to right; a match never reaches beyond its cell (a match that would
// is looked for again inside the cell it begins in). `between` runs after
// each place found.
void ExtractAddresses(std::string_view text, const ExtractionPatterns& patterns, bool assistant536,
                      const std::function<void(const FoundAddress&)>& onFound,
                      const std::function<void()>& between = {});

}  // namespace morvane
