// What a download delivered: the picture type by leading bytes, the failure
// test, and the local file name.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The 49 bytes of a one-pixel GIF89a that image hosts serve for missing
// pictures; a download of exactly these bytes counts as failed.
extern const std::string_view kPlaceholderGif;

// The extension (without a leading dot) for the leading bytes. Unknown data
// gives the first five bytes in hexadecimal followed by ".JPG".
std::string DetectImageType(std::string_view bytes);

// Whether downloaded bytes count as a failed download: empty, the text "No
// input file specified.\n", a text containing "404" (bytes up to the first
// zero byte), or the placeholder GIF.
bool IsFailedDownload(std::string_view bytes);

// 32 lower-case hexadecimal digits of the MD5 digest.
std::string Md5Hex(std::string_view bytes);

// The file name stem: digits 9 to 24 of the MD5 of the address's GBK bytes.
std::string FileStem(std::string_view address);

// stem + "." + DetectImageType(bytes).
std::string LocalFileName(std::string_view address, std::string_view bytes);

// A name longer than this asks for a second download.
inline constexpr size_t kPlainFileNameLength = 20;

}  // namespace morvane
