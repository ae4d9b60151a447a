#include "package/package_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>

#include "util/files.h"
#include "util/gb18030.h"
#include "util/large_memory.h"

namespace morvane {

namespace {

constexpr size_t kPiece = size_t{256} << 10;  // read and convert in pieces that stay in the cache
constexpr size_t kBetween = size_t{8} << 20;  // how often a long read lets the window breathe
constexpr size_t kPopulateFrom = size_t{16} << 20;  // texts worth a second thread to fault in their memory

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

// How often a long read lets the window breathe.
void Progress(const std::function<void()>& between, size_t before, size_t after, size_t size) {
  if (between && after / kBetween != before / kBetween && after < size) between();
}

// The room a GBK text is read into (and a UTF-8 one, at first): a quarter
// more and a megabyte, for its addresses to be replaced by longer ones
// where it stands.
size_t RoomToGrow(size_t size) { return size + size / 4 + (size_t{1} << 20); }

constexpr std::string_view kUtf16Mark = "\xFF\xFE";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The byte-order mark a file in `encoding` begins with (none for GBK).
std::string_view MarkOf(PackageEncoding encoding) {
  switch (encoding) {
    case PackageEncoding::Gbk: break;
    case PackageEncoding::Utf16Le: return kUtf16Mark;
    case PackageEncoding::Utf8: return kUtf8Mark;
  }
  return {};
}

// Converting `n` bytes of text into `encoding` (UTF-16LE or UTF-8): the room
// it may need, and the conversion.
size_t RoomForText(PackageEncoding encoding, size_t n) {
  return encoding == PackageEncoding::Utf8 ? Utf8RoomForText(n) : Utf16RoomForText(n);
}
ConversionProgress FromText(PackageEncoding encoding, std::string_view text, char* out, bool final) {
  return encoding == PackageEncoding::Utf8 ? TextToUtf8(text, out, final) : TextToUtf16Le(text, out, final);
}

}  // namespace

PackageTextReader::PackageTextReader(const std::string& path, size_t maxBytes, std::function<void()> between)
    : file_(OpenForReading(path)), between_(std::move(between)) {
  if (!file_) {
    Fail();
    return;
  }
  OpenFileKind kind;
  if (!KindOf(file_.get(), &kind) || !kind.regular) {
    out_.notAFile = true;
    out_.errorNumber = kind.folder ? EISDIR : 0;
    out_.error = kind.folder ? "Is a directory" : "not a regular file";
    Finish(PackageFileText::Status::Unreadable);
    return;
  }
  size_ = static_cast<size_t>(kind.size);
  if (size_ > maxBytes) {
    Finish(PackageFileText::Status::TooLarge);
    return;
  }
  char mark[3] = {0, 0, 0};
  const long long marked = ReadAt(file_.get(), mark, 3, 0);
  const std::string_view start(mark, marked > 0 ? static_cast<size_t>(marked) : 0);
  if (start.starts_with(kUtf16Mark)) {
    out_.encoding = PackageEncoding::Utf16Le;
  } else if (start.starts_with(kUtf8Mark)) {
    out_.encoding = PackageEncoding::Utf8;
  } else {
    return;
  }
  const size_t skip = MarkOf(out_.encoding).size();
  if (ReadSome(file_.get(), mark, skip) < 0) {
    Fail();
    return;
  }
  read_ = skip;
  piece_.reset(new char[kPiece + 4]);
}

PackageTextReader::~PackageTextReader() = default;

void PackageTextReader::Fail() {
  out_.errorNumber = errno;
  out_.error = std::strerror(errno);
  Finish(PackageFileText::Status::Unreadable);
}

void PackageTextReader::Finish(PackageFileText::Status status) {
  out_.status = status;
  done_ = true;
  file_.Reset();
  if (status == PackageFileText::Status::Read && read_ != size_) {
    out_.status = PackageFileText::Status::Unreadable;
    out_.changedWhileRead = true;
    out_.error = "the file changed while it was read";
  }
}

size_t PackageTextReader::Next(char* to, size_t room) {
  if (done_) return 0;
  switch (out_.encoding) {
    case PackageEncoding::Gbk: return NextGbk(to, room);
    case PackageEncoding::Utf16Le: return NextUtf16(to, room);
    case PackageEncoding::Utf8: return NextUtf8(to, room);
  }
  return 0;
}

size_t PackageTextReader::NextGbk(char* to, size_t room) {
  const size_t want = std::min({room, kPiece, size_ - std::min(read_, size_)});
  if (want == 0) {
    Finish(PackageFileText::Status::Read);
    return 0;
  }
  const long long got = ReadSome(file_.get(), to, want);
  if (got < 0) {
    Fail();
    return 0;
  }
  if (got == 0) {
    Finish(PackageFileText::Status::Read);
    return 0;
  }
  Progress(between_, read_, read_ + static_cast<size_t>(got), size_);
  read_ += static_cast<size_t>(got);
  // Checked while the piece is still in the cache.
  if (std::memchr(to, 0, static_cast<size_t>(got))) {
    Finish(PackageFileText::Status::ZeroBytes);
    return 0;
  }
  return static_cast<size_t>(got);
}

bool PackageTextReader::NextPiece() {
  // What the last piece left unconverted moves to the front, the file's
  // next bytes come after it.
  char* piece = piece_.get();
  const size_t carry = have_ - at_;
  std::memmove(piece, piece + at_, carry);
  at_ = 0;
  const long long got = ReadSome(file_.get(), piece + carry, kPiece);
  if (got < 0) {
    Fail();
    return false;
  }
  Progress(between_, read_, read_ + static_cast<size_t>(got), size_);
  read_ += static_cast<size_t>(got);
  final_ = got == 0;
  have_ = carry + static_cast<size_t>(got);
  return true;
}

size_t PackageTextReader::NextUtf16(char* to, size_t room) {
  char* piece = piece_.get();
  while (true) {
    if (roundOver_) {
      if (!NextPiece()) return 0;
      if (final_ && have_ % 2 == 1) {
        // An odd last byte belongs to no character: it is kept as it is.
        out_.trailer.assign(1, piece[have_ - 1]);
        --have_;
      }
      roundOver_ = false;
    }
    // Text never takes more than two bytes per byte of UTF-16.
    const size_t left = have_ - at_;
    const size_t in = room >= TextRoomForUtf16(left) ? left : room > 16 ? ((room - 8) / 2) & ~size_t{1} : 0;
    const bool last = in == left;
    ConversionProgress p = Utf16LeToText(std::string_view(piece + at_, in), to, final_ && last);
    at_ += p.consumed;
    out_.invalid += p.invalid;
    if (p.stoppedAtNul) {
      // The text ends at a NUL character, unless more text follows it.
      bool rest = AllZero(piece + at_, have_ - at_);
      while (rest) {
        const long long more = ReadSome(file_.get(), piece, kPiece);
        if (more < 0) {
          Fail();
          return 0;
        }
        if (more == 0) break;
        Progress(between_, read_, read_ + static_cast<size_t>(more), size_);
        read_ += static_cast<size_t>(more);
        // An odd last byte of the file belongs to no code unit.
        const size_t whole = read_ == size_ && (size_ % 2) == 1 ? static_cast<size_t>(more) - 1 : static_cast<size_t>(more);
        rest = AllZero(piece, whole);
      }
      Finish(rest ? PackageFileText::Status::Read : PackageFileText::Status::NulInUtf16);
      return p.written;
    }
    if (last) {
      if (final_) {
        Finish(PackageFileText::Status::Read);
        return p.written;
      }
      roundOver_ = true;
    }
    if (p.written > 0) return p.written;
  }
}

size_t PackageTextReader::NextUtf8(char* to, size_t room) {
  char* piece = piece_.get();
  while (true) {
    if (roundOver_) {
      const size_t carry = have_ - at_;  // the start of a sequence the last piece cut
      if (!NextPiece()) return 0;
      if (std::memchr(piece + carry, 0, have_ - carry)) {
        Finish(PackageFileText::Status::ZeroBytes);
        return 0;
      }
      roundOver_ = false;
    }
    // As much as the room surely takes: four text bytes a byte at most.
    const size_t left = have_ - at_;
    const size_t in = room >= TextRoomForUtf8(left) ? left : room > 8 ? (room - 8) / 4 : 0;
    const bool last = in == left;
    ConversionProgress p = Utf8ToText(std::string_view(piece + at_, in), to, final_ && last);
    at_ += p.consumed;
    out_.invalid += p.invalid;
    if (last) {
      if (final_) {
        Finish(PackageFileText::Status::Read);
        return p.written;
      }
      roundOver_ = true;
    }
    if (p.written > 0) return p.written;
  }
}

size_t PackageTextReader::NextUnits(char* to, size_t room) {
  if (done_) return 0;
  // One byte more than asked for tells whether an odd byte is the last.
  const size_t want = std::min(room & ~size_t{1}, kPiece);
  const size_t carry = have_;  // a byte kept from the last call
  if (carry) to[0] = piece_[0];
  const long long got = ReadSome(file_.get(), to + carry, want - carry);
  if (got < 0) {
    Fail();
    return 0;
  }
  Progress(between_, read_, read_ + static_cast<size_t>(got), size_);
  read_ += static_cast<size_t>(got);
  size_t bytes = carry + static_cast<size_t>(got);
  have_ = bytes % 2;
  if (have_) piece_[0] = to[--bytes];
  if (got == 0) {
    if (have_) out_.trailer.assign(1, piece_[0]);
    have_ = 0;
    Finish(PackageFileText::Status::Read);
  }
  return bytes;
}

PackageFileText ReadPackageFile(const std::string& path, size_t maxBytes, const std::function<void()>& between) {
  PackageTextReader reader(path, maxBytes, between);
  PackageFileText out;
  if (!reader.done()) {
    // GBK is its own text; UTF-16 never takes more than two text bytes per
    // byte. Beyond the text there is room for it to grow when its addresses
    // are replaced by longer ones: a block that has to move to grow costs
    // more than the room, whose pages are never touched unless used. UTF-8
    // mostly takes fewer text bytes than its own (Chinese three for two),
    // and gets more room in the rare case that it needs more.
    const size_t capacity = reader.encoding() == PackageEncoding::Utf16Le ? TextRoomForUtf16(reader.fileSize())
                                                                          : RoomToGrow(reader.fileSize());
    out.text = TextBuffer::WithCapacity(std::max(capacity, PackageTextReader::kMinRoom));
    // A large GBK text: the second half of its room is given memory by a
    // second thread while the first half is read; it is read into what is
    // there by then.
    std::future<void> populated;
    if (reader.encoding() == PackageEncoding::Gbk && reader.fileSize() >= kPopulateFrom) {
      const size_t half = reader.fileSize() / 2;
      try {
        populated = std::async(std::launch::async, [to = out.text.data() + half, size = reader.fileSize() - half] {
          PopulateLargeBlock(to, size);
        });
      } catch (const std::system_error&) {
        // No second thread: the reading thread's own writes give the pages.
      }
    }
    size_t written = 0;
    const size_t pieceRoom = TextRoomForUtf8(std::min(kPiece, reader.fileSize()));
    while (!reader.done()) {
      if (reader.encoding() == PackageEncoding::Utf8 && out.text.capacity() - written < pieceRoom) {
        out.text.SetSize(written);
        out.text.Reserve(out.text.capacity() + out.text.capacity() / 2 + pieceRoom);
      }
      written += reader.Next(out.text.data() + written, out.text.capacity() - written);
    }
    if (populated.valid()) populated.wait();
    out.text.SetSize(written);
    if (reader.encoding() != PackageEncoding::Gbk) out.text.ShrinkTo(RoomToGrow(written));
  }
  TextBuffer text = std::move(out.text);
  out = std::move(reader.outcome());
  out.text = std::move(text);
  if (out.status != PackageFileText::Status::Read) out.text.clear();
  return out;
}

bool WritePackageText(int fd, std::string_view text, PackageEncoding encoding, std::string_view trailer) {
  if (encoding == PackageEncoding::Gbk) return WriteAllUncached(fd, text);
  if (!WriteAll(fd, MarkOf(encoding))) return false;
  std::unique_ptr<char[]> piece(new char[RoomForText(encoding, kPiece)]);
  while (!text.empty()) {
    const bool final = text.size() <= kPiece;
    ConversionProgress p = FromText(encoding, text.substr(0, kPiece), piece.get(), final);
    if (!WriteAll(fd, std::string_view(piece.get(), p.written))) return false;
    text.remove_prefix(p.consumed);
  }
  return WriteAll(fd, trailer);
}

std::string EncodePackageText(std::string_view text, PackageEncoding encoding, std::string_view trailer) {
  if (encoding == PackageEncoding::Gbk) return std::string(text);
  std::string out(MarkOf(encoding));
  const size_t mark = out.size();
  out.resize(mark + RoomForText(encoding, text.size()));
  ConversionProgress p = FromText(encoding, text, out.data() + mark, true);
  out.resize(mark + p.written);
  out.append(trailer);
  return out;
}

}  // namespace morvane
