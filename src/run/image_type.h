// What a download delivered: the picture type by leading bytes, the failure
// test, and the local file name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/transport.h"

namespace morvane {

// What one download brought.
struct Download {
  std::string bytes;
  long status = 0;  // HTTP status; 0 when unknown
  std::string contentType;
  net::TransferFailure failure = net::TransferFailure::None;  // why no complete answer came
};

// Why a picture could not be moved.
enum class FailureKind {
  Gone,        // the server said the picture is not there (404, 410, its failure page or placeholder)
  HttpStatus,  // another status than 2xx
  NotAPicture, // markup or text instead of a picture
  Empty,       // an answer without a body
  Connection,  // no complete answer: see `transfer`
  NotStored,   // the picture could not be written
};

struct FailureReason {
  FailureKind kind = FailureKind::Connection;
  long status = 0;
  net::TransferFailure transfer = net::TransferFailure::Other;
  std::string detail;  // what could not be stored (UTF-8 path)
  int errorNumber = 0; // the system's errno, where there is one

  // Only a server's answer that the picture is gone lets a policy remove the
  // address; any other failure keeps it.
  bool definitive() const { return kind == FailureKind::Gone; }
};

// The reason for people: English for the command line, Chinese for the
// operation log and the window.
std::string ReasonText(const FailureReason& reason);
std::string ReasonTextChinese(const FailureReason& reason);

// Whether a download delivered a picture; when not, why.
std::optional<FailureReason> JudgeDownload(const Download& download);

// The 49 bytes of a one-pixel GIF89a that image hosts serve for missing
// pictures; a download of exactly these bytes counts as failed.
extern const std::string_view kPlaceholderGif;

// The extension (without a leading dot) of a picture type known by its
// leading bytes; empty for unknown data. WebP is a RIFF file of form "WEBP";
// AVIF and other HEIF pictures are told by the brands of their "ftyp" box.
std::string KnownImageType(std::string_view bytes);

// KnownImageType, and for unknown data the first five bytes in hexadecimal
// followed by ".JPG".
std::string DetectImageType(std::string_view bytes);

// Whether bytes read as text (printable ASCII with line breaks and tabs,
// UTF-8 or GB18030) rather than as a picture. Looks at the first 64 KiB.
bool LooksLikeText(std::string_view bytes);

// Whether a body is a server's answer that the picture is gone: the text "No
// input file specified.\n", the placeholder GIF, or a short text (under 1 KiB)
// in which 404 stands as a word of its own beside "not found"-like wording.
bool SaysPictureIsGone(std::string_view bytes);

// 32 lower-case hexadecimal digits of the MD5 digest.
std::string Md5Hex(std::string_view bytes);

// The file name stem: digits 9 to 24 of the MD5 of the address's GBK bytes.
std::string FileStem(std::string_view address);

// stem + "." + DetectImageType(bytes).
std::string LocalFileName(std::string_view address, std::string_view bytes);

}  // namespace morvane
