// The package text during a run: the text as loaded plus, for every listed
// row, where its complete occurrences stand. A substitution records the row's
// new text for its occurrences (cost: the number of occurrences); the text is
// built once when it is saved or rewritten.
//
// A complete occurrence is one that starts on a character boundary (two- and
// four-byte characters are never entered) and is
// not followed by a byte that could continue an address, so that replacing
// ".../a.jpg" never touches ".../a.jpg_430x430q90.jpg".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/text_buffer.h"

namespace morvane {

class PackageDocument {
 public:
  // Indexes every complete occurrence of each row text in `text`. With
  // `escapedSlashes` (Assistant 5.36 packages, whose rows were listed with
  // their backslashes removed) a row also stands where its text appears with
  // every "/" written "\/"; such an occurrence gets the new text escaped the
  // same way.
  PackageDocument(TextBuffer text, const std::vector<std::string>& rows, bool escapedSlashes = false);

  size_t rowCount() const { return rowOccurrences_.size(); }
  size_t occurrenceCount(size_t row) const { return rowOccurrences_[row].size(); }

  // Every occurrence of `row` that an earlier substitution has not
  // overwritten gets `newText`. Returns the number of occurrences replaced.
  size_t Substitute(size_t row, std::string newText);

  // The text with every substitution applied.
  std::string Materialize() const;
  // The same, made in the document's own buffer (grown when the text
  // grows) rather than in a second one; the document is empty afterwards.
  TextBuffer TakeMaterialized();
  // The text as it was given, without any substitution; the document is
  // empty afterwards.
  TextBuffer TakeOriginal();
  size_t substitutions() const { return substitutions_; }

  // Bytes that end an address: quotation marks, white space, angle brackets
  // and the closing parenthesis (of CSS url()).
  static bool EndsAddress(unsigned char c);

 private:
  struct Occurrence {
    size_t begin;
    size_t end;
    size_t row;
    int replacement = -1;  // index into replacements_, -1 while original
    bool overwritten = false;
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
  size_t maxRowLength_ = 0;
  size_t substitutions_ = 0;
};

}  // namespace morvane
