#include "package/package_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "util/files.h"
#include "util/gb18030.h"

namespace morvane {

namespace {

constexpr size_t kPiece = size_t{256} << 10;  // read and convert in pieces that stay in the cache
constexpr size_t kBetween = size_t{8} << 20;  // how often a long read lets the window breathe

// Reads until `want` bytes arrived or the file ended; -1 on an error.
long long ReadSome(int fd, char* to, size_t want) {
  size_t got = 0;
  while (got < want) {
    long long n = ReadOnce(fd, to + got, want - got);
    if (n == 0) break;
    if (n < 0) return -1;
    got += static_cast<size_t>(n);
  }
  return static_cast<long long>(got);
}

bool AllZero(const char* p, size_t n) {
  return std::all_of(p, p + n, [](char c) { return c == 0; });
}

class Reader {
 public:
  Reader(int fd, size_t size, const std::function<void()>& between) : fd_(fd), size_(size), between_(between) {}

  // The next piece into `to` (at most `want` bytes); false on an error.
  bool Next(char* to, size_t want, size_t* got) {
    long long n = ReadSome(fd_, to, want);
    if (n < 0) return false;
    *got = static_cast<size_t>(n);
    done_ += *got;
    if (between_ && done_ / kBetween != (done_ - *got) / kBetween && done_ < size_) between_();
    return true;
  }
  size_t done() const { return done_; }

 private:
  int fd_;
  size_t size_;
  const std::function<void()>& between_;
  size_t done_ = 0;
};

void ReadGbk(int fd, size_t size, Reader& reader, PackageFileText* out) {
  out->text = TextBuffer::WithCapacity(size);
  char* to = out->text.data();
  size_t at = 0;
  while (at < size) {
    size_t got = 0;
    if (!reader.Next(to + at, std::min(kPiece, size - at), &got)) {
      out->errorNumber = errno;
      out->error = std::strerror(errno);
      return;
    }
    if (got == 0) break;
    // Checked while the piece is still in the cache.
    if (std::memchr(to + at, 0, got)) {
      out->status = PackageFileText::Status::ZeroBytes;
      return;
    }
    at += got;
  }
  out->text.SetSize(at);
  out->status = PackageFileText::Status::Read;
}

void ReadUtf16(int fd, size_t size, Reader& reader, PackageFileText* out) {
  // Text never takes more than two bytes per byte of UTF-16; pages the
  // conversion does not reach are never touched.
  out->text = TextBuffer::WithCapacity(TextRoomForUtf16(size));
  std::unique_ptr<char[]> piece(new char[kPiece + 4]);
  char* to = out->text.data();
  size_t written = 0, carry = 0;
  while (true) {
    size_t got = 0;
    if (!reader.Next(piece.get() + carry, kPiece, &got)) {
      out->errorNumber = errno;
      out->error = std::strerror(errno);
      return;
    }
    const bool final = got == 0;
    size_t have = carry + got;
    if (final && have % 2 == 1) {
      // An odd last byte belongs to no character: it is kept as it is.
      out->trailer.assign(1, piece[have - 1]);
      --have;
    }
    ConversionProgress p = Utf16LeToText(std::string_view(piece.get(), have), to + written, final);
    written += p.written;
    out->invalid += p.invalid;
    if (p.stoppedAtNul) {
      // The text ends at a NUL character, unless more text follows it.
      bool rest = AllZero(piece.get() + p.consumed, have - p.consumed);
      while (rest) {
        size_t more = 0;
        if (!reader.Next(piece.get(), kPiece, &more)) {
          out->errorNumber = errno;
      out->error = std::strerror(errno);
          return;
        }
        if (more == 0) break;
        // An odd last byte of the file belongs to no code unit.
        size_t whole = reader.done() == size && (size % 2) == 1 ? more - 1 : more;
        rest = AllZero(piece.get(), whole);
      }
      if (!rest) {
        out->status = PackageFileText::Status::NulInUtf16;
        return;
      }
      break;
    }
    if (final) break;
    carry = have - p.consumed;
    std::memmove(piece.get(), piece.get() + p.consumed, carry);
  }
  out->text.SetSize(written);
  out->text.ShrinkToFit();
  out->status = PackageFileText::Status::Read;
}

}  // namespace

PackageFileText ReadPackageFile(const std::string& path, size_t maxBytes, const std::function<void()>& between) {
  PackageFileText out;
  UniqueFd file = OpenForReading(path);
  if (!file) {
    out.errorNumber = errno;
    out.error = std::strerror(errno);
    return out;
  }
  const int fd = file.get();
  OpenFileKind kind;
  if (!KindOf(fd, &kind) || !kind.regular) {
    out.notAFile = true;
    out.errorNumber = kind.folder ? EISDIR : 0;
    out.error = kind.folder ? "Is a directory" : "not a regular file";
    return out;
  }
  const size_t size = static_cast<size_t>(kind.size);
  if (size > maxBytes) {
    out.status = PackageFileText::Status::TooLarge;
    return out;
  }
  char mark[2] = {0, 0};
  const bool utf16 = ReadAt(fd, mark, 2, 0) == 2 && static_cast<unsigned char>(mark[0]) == 0xFF &&
                     static_cast<unsigned char>(mark[1]) == 0xFE;
  Reader reader(fd, size, between);
  if (utf16) {
    out.encoding = PackageEncoding::Utf16Le;
    size_t skipped = 0;
    char skip[2];
    if (!reader.Next(skip, 2, &skipped)) {
      out.errorNumber = errno;
      out.error = std::strerror(errno);
    }
    else ReadUtf16(fd, size, reader, &out);
  } else {
    ReadGbk(fd, size, reader, &out);
  }
  file.Reset();
  if (out.status == PackageFileText::Status::Read && reader.done() != size) {
    out.status = PackageFileText::Status::Unreadable;
    out.changedWhileRead = true;
    out.error = "the file changed while it was read";
  }
  if (out.status != PackageFileText::Status::Read) out.text.clear();
  return out;
}

bool WritePackageText(int fd, std::string_view text, PackageEncoding encoding, std::string_view trailer) {
  if (encoding == PackageEncoding::Gbk) return WriteAll(fd, text);
  if (!WriteAll(fd, "\xFF\xFE")) return false;
  std::unique_ptr<char[]> piece(new char[Utf16RoomForText(kPiece)]);
  while (!text.empty()) {
    const bool final = text.size() <= kPiece;
    ConversionProgress p = TextToUtf16Le(text.substr(0, kPiece), piece.get(), final);
    if (!WriteAll(fd, std::string_view(piece.get(), p.written))) return false;
    text.remove_prefix(p.consumed);
  }
  return WriteAll(fd, trailer);
}

std::string EncodePackageText(std::string_view text, PackageEncoding encoding, std::string_view trailer) {
  if (encoding == PackageEncoding::Gbk) return std::string(text);
  std::string out = "\xFF\xFE";
  out.resize(2 + Utf16RoomForText(text.size()));
  ConversionProgress p = TextToUtf16Le(text, out.data() + 2, true);
  out.resize(2 + p.written);
  out.append(trailer);
  return out;
}

}  // namespace morvane
