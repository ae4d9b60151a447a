// The description cells of Assistant 5.36 (Tmall) packages: Base64 of UTF-8
// HTML between tabs. Loading decodes them in place between two cell markers;
// finishing a run encodes every marked cell again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

inline constexpr std::string_view kCellMarker = "#1#a#b#3#";

// Standard alphabet, "=" padding. Decoding drops every zero byte it yields;
// an empty or wrongly sized text gives empty bytes.
std::string Base64Decode(std::string_view text);
std::string Base64Encode(std::string_view bytes);

// Whether `text` is Base64 in the standard alphabet with padding only at its
// end, decoding to non-empty UTF-8 text.
bool IsEncodedCellText(std::string_view text);

// The text of an encoded cell (UTF-8 converted to the text code; every
// character survives).
std::string DecodeCell(std::string_view cell);
// The Base64 text of a marked cell's text (converted to UTF-8).
std::string EncodeCell(std::string_view gbk);

// Replaces every encoded cell by marker + decoded text + marker, in one pass
// from left to right. Text that is not an encoded cell stays exactly as it
// was. `between` runs after each decoded cell. Returns the number of cells.
size_t DecodeEncodedCells(std::string& packageText, const std::function<void()>& between = {});
// The same into `decoded`, which holds the whole new text when there were
// cells (and is unspecified otherwise).
size_t DecodeEncodedCells(std::string_view packageText, std::string& decoded,
                          const std::function<void()>& between = {});

// Replaces every marked cell by its Base64 text. Returns the number of cells.
size_t EncodeMarkedCells(std::string& packageText);

}  // namespace morvane
