// The package file and its encoding: reading it into the package text and
// writing the text back in the encoding it came in.
//
// A file that begins with the byte-order mark FF FE is UTF-16LE, one that
// begins with EF BB BF is UTF-8: its text is converted into the text code
// (GBK with GB18030's four-byte forms), which holds every character, and is
// written back in its encoding with the mark. Any other file is GBK and is
// its own text, byte for byte.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/files.h"
#include "util/text_buffer.h"

namespace morvane {

enum class PackageEncoding { Gbk, Utf16Le, Utf8 };

struct PackageFileText {
  enum class Status {
    Read,
    Unreadable,     // cannot be opened or read (error says why)
    TooLarge,       // larger than the limit
    ZeroBytes,      // GBK or UTF-8 with a zero byte: not text
    NulInUtf16,     // UTF-16 with a NUL character that has text after it
  } status = Status::Unreadable;
  TextBuffer text;  // up to the first NUL character of a UTF-16 file
  PackageEncoding encoding = PackageEncoding::Gbk;
  // Invalid sequences replaced by U+FFFD: lone surrogates of UTF-16, bytes
  // of UTF-8 that belong to no character.
  size_t invalid = 0;
  std::string error;   // strerror text when Unreadable
  int errorNumber = 0;  // errno when Unreadable, where there is one
  bool notAFile = false;          // Unreadable: a folder or another kind of file
  bool changedWhileRead = false;  // Unreadable: the file grew or shrank meanwhile
  // UTF-16: an odd last byte of the file, which belongs to no character. It
  // is kept apart from the text and written back after it.
  std::string trailer;
};

// Reads the file at `path` into text, in pieces, running `between` now and
// then so a window stays responsive. The bytes go straight into the text (GBK)
// or through a small buffer into the conversion (UTF-16, UTF-8); nothing is
// zero-filled first.
PackageFileText ReadPackageFile(const std::string& path, size_t maxBytes, const std::function<void()>& between = {});

// The text of a package file piece by piece, into room the caller gives:
// ReadPackageFile reads a whole text through it, a scan that keeps only what
// it finds reads through it into a small window.
class PackageTextReader {
 public:
  // Opens the file; when it cannot be read, done() is true at once.
  PackageTextReader(const std::string& path, size_t maxBytes, std::function<void()> between = {});
  ~PackageTextReader();
  PackageTextReader(const PackageTextReader&) = delete;
  PackageTextReader& operator=(const PackageTextReader&) = delete;

  // Room a call of Next needs at least.
  static constexpr size_t kMinRoom = 64;
  // Writes the next piece of text to `to` (at most `room` bytes) and returns
  // its length; 0 once the text is done. A piece may end inside a character.
  size_t Next(char* to, size_t room);
  // For a UTF-16 file instead of Next: the next code units as they stand
  // in the file (little-endian pairs of bytes, the byte-order mark left
  // out), at most `room` bytes; 0 once the file is done. An odd last byte
  // goes to the trailer. NUL characters are not looked for.
  size_t NextUnits(char* to, size_t room);
  bool done() const { return done_; }
  // Once done: how the read went (Read when the whole text came out), with
  // everything of PackageFileText but the text.
  PackageFileText& outcome() { return out_; }
  PackageEncoding encoding() const { return out_.encoding; }
  // The file's size in bytes (the text of GBK or UTF-16 is never more than
  // twice that; of UTF-8, but for invalid bytes).
  size_t fileSize() const { return size_; }

 private:
  size_t NextGbk(char* to, size_t room);
  // Reads the file's next piece after the bytes the last one left
  // unconverted; false after a failure (the reader is finished).
  bool NextPiece();
  size_t NextUtf16(char* to, size_t room);
  size_t NextUtf8(char* to, size_t room);
  void Fail();
  void Finish(PackageFileText::Status status);

  UniqueFd file_;
  size_t size_ = 0;
  std::function<void()> between_;
  PackageFileText out_;
  bool done_ = false;
  size_t read_ = 0;  // bytes of the file read
  // UTF-16 and UTF-8: the piece read, converted from `at_` on; `final_`
  // when the file ended with it.
  std::unique_ptr<char[]> piece_;
  size_t have_ = 0, at_ = 0;
  bool final_ = false, roundOver_ = true;
};

// Writes `text` to `fd` in `encoding`: GBK as it is; UTF-16LE or UTF-8 with
// its byte-order mark, converted piece by piece, then the `trailer` the file
// was read with.
bool WritePackageText(int fd, std::string_view text, PackageEncoding encoding, std::string_view trailer = {});

// The bytes of a whole package file in `encoding` (for tests and tools).
std::string EncodePackageText(std::string_view text, PackageEncoding encoding, std::string_view trailer = {});

}  // namespace morvane
