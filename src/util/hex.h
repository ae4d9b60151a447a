// Hexadecimal text and the text-between-markers search.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// Upper-case hexadecimal, two digits a byte, high nibble first, no separators.
std::string BytesToHexText(std::string_view bytes);

// Pairs of characters become bytes; a last unpaired character is ignored and
// any character that is not a hexadecimal digit counts as 0.
std::string HexTextToBytes(std::string_view text);

// The text between the first occurrence of `left` and the first `right` after
// it, or empty. In both markers the token "#引号" (GBK) stands for a double
// quote. Only the first occurrence of `left` is considered.
std::string TextBetween(std::string_view text, std::string_view left, std::string_view right);

}  // namespace morvane
