// How many times a piece occurs in a text (overlapping occurrences counted).
#pragma once

#include <cstddef>
#include <string>

namespace morvane::testing_support {

inline size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

}  // namespace morvane::testing_support
