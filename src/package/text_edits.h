// Edits of a package text at places found in it: each replaces the bytes
// [begin, end) by its text. The text is built anew once, with all of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct TextEdit {
  size_t begin;
  size_t end;
  std::string text;
};

// The text with `edits` made; they are in order and do not overlap.
std::string ApplyEdits(std::string_view text, const std::vector<TextEdit>& edits);

}  // namespace morvane
