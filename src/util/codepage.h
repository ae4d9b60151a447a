// Code-page conversion at the edges of the program: UTF-16LE packages,
// UTF-8 payloads and everything shown to people.
//
// Code page 936 here is the program's text code (util/gb18030.h): GBK with
// its one-byte euro sign, extended by GB18030's four-byte forms, so every
// Unicode character has a form and nothing is lost on the way in or out.
// Invalid input sequences (a lone surrogate, malformed UTF-8, a byte of the
// text that starts no character) become the replacement character U+FFFD,
// and every conversion ends at the first NUL of its input.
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
  size_t invalid = 0;  // malformed input sequences, each replaced by U+FFFD
};

// A UTF-16LE file content to text. A leading byte-order mark is dropped
// (it is not part of the text). An odd last byte b becomes U+00bb; a zero one
// is dropped.
std::string Utf16LeToGbkText(std::string_view content, ConversionLoss* loss = nullptr);

// A multi-byte text to UTF-16LE bytes that end with one NUL code unit.
std::string MultiByteToUtf16(std::string_view text, int codePage = kCodePageUtf8);

// UTF-16LE bytes (up to their first NUL code unit) to a multi-byte text.
std::string Utf16ToMultiByte(std::string_view utf16, int codePage = kCodePageGbk);

std::string Utf8ToGbk(std::string_view text, ConversionLoss* loss = nullptr);
std::string GbkToUtf8(std::string_view text);

// Conversion between the supported code pages (936, 65001, 1200).
std::string ConvertCodePage(std::string_view input, int fromCodePage, int toCodePage,
                            ConversionLoss* loss = nullptr);

// Length of a valid UTF-8 sequence at the start of `s`, or 0 when invalid.
size_t Utf8SequenceLength(std::string_view s);
bool IsValidUtf8(std::string_view s);

}  // namespace morvane
