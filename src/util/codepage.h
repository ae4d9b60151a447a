// Code-page conversion at the edges of the program: UTF-16LE packages,
// UTF-8 payloads and everything shown to people.
//
// Behaviour follows code page 936: characters the target cannot represent
// become "?", invalid input sequences become the replacement character
// (U+FFFD, itself "?" in GBK), and every conversion ends at the first NUL of
// its input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane {

constexpr int kCodePageGbk = 936;
constexpr int kCodePageUtf8 = 65001;
constexpr int kCodePageUtf16Le = 1200;

// Counts what a conversion could not carry over faithfully.
struct ConversionLoss {
  size_t unmappable = 0;  // valid characters the target has no form for
  size_t invalid = 0;     // malformed input sequences
};

// A UTF-16LE file content to GBK text. A leading byte-order mark is dropped
// (it is not part of the text). An odd trailing zero byte is dropped.
std::string Utf16LeToGbkText(std::string_view content, ConversionLoss* loss = nullptr);

// A multi-byte text to UTF-16LE bytes that end with one NUL code unit.
std::string MultiByteToUtf16(std::string_view text, int codePage = kCodePageUtf8);

// UTF-16LE bytes (up to their first NUL code unit) to a multi-byte text.
std::string Utf16ToMultiByte(std::string_view utf16, int codePage = kCodePageGbk);

std::string Utf8ToGbk(std::string_view text, ConversionLoss* loss = nullptr);
std::string GbkToUtf8(std::string_view text);

// Generic conversion between the supported code pages (936, 65001, 1200).
std::string ConvertCodePage(std::string_view input, int fromCodePage, int toCodePage,
                            ConversionLoss* loss = nullptr);

// Length of a valid UTF-8 sequence at the start of `s`, or 0 when invalid.
size_t Utf8SequenceLength(std::string_view s);
bool IsValidUtf8(std::string_view s);

}  // namespace morvane
