// The package text during a run: the text as loaded plus, for every listed
// row, the places where the extraction found it (and nowhere else: a
// hyperlink target, another column or a plain mention holding the same
// address stays as it is). A substitution records the row's new text for
// its places (cost: the number of places); the text is built once when it
// is saved or rewritten.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "package/patterns.h"
#include "util/text_buffer.h"

namespace morvane {

class PackageDocument {
 public:
  // Finds the places of the rows in `text` with `patterns` (in Assistant
  // 5.36 mode, `assistant536`, the rows were listed without backslashes; a
  // place where the address stands with "/" written "\/" gets the new text
  // escaped the same way). A place whose row is not among `rows` stays.
  PackageDocument(TextBuffer text, const std::vector<std::string>& rows, const ExtractionPatterns& patterns,
                  bool assistant536 = false);

  size_t rowCount() const { return rowOccurrences_.size(); }
  size_t occurrenceCount(size_t row) const { return rowOccurrences_[row].size(); }

  // Every occurrence of `row` that an earlier substitution has not
  // overwritten gets `newText`. Returns the number of occurrences replaced.
  size_t Substitute(size_t row, std::string newText);

  // The text with every substitution applied.
  std::string Materialize() const;
  // The same, made in the document's own buffer (grown when the text
  // grows) rather than in a second one; the document is empty afterwards.
  // `removedAt`, when given, receives where the delimiters of the places
  // whose new text is the delimiter alone (a removed address) stand in it.
  TextBuffer TakeMaterialized(std::vector<size_t>* removedAt = nullptr);
  // The text as it was given, without any substitution; the document is
  // empty afterwards.
  TextBuffer TakeOriginal();
  size_t substitutions() const { return substitutions_; }

 private:
  struct Occurrence {
    size_t begin;
    size_t end;
    size_t row;
    int replacement = -1;  // index into replacements_, -1 while original
    bool escaped = false;  // the row's text with "/" written "\/"
  };

  // The new text of a replaced occurrence.
  const std::string& ReplacementOf(const Occurrence& o) const;

  TextBuffer text_;
  std::vector<Occurrence> occurrences_;               // sorted by begin
  std::vector<std::vector<size_t>> rowOccurrences_;   // indexes into occurrences_
  std::vector<std::string> replacements_;
  std::vector<std::string> escapedReplacements_;  // filled for rows with escaped occurrences
  bool escapedSlashes_ = false;
  size_t substitutions_ = 0;
};

}  // namespace morvane
