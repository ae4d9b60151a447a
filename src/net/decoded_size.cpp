/*
 * Counts how many bytes a growing body inflates to, without keeping the output. The constructor
 * picks a mode from the encoding; Within settles an undecided one from the first two bytes and has
 * Inflate work through the part not yet fed. Each call must pass the whole body so far, because
 * fed_ is an offset into it and a restart reads from the beginning. Once the mode is Ended the
 * count no longer changes.
 */
#include "net/decoded_size.h"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "util/text.h"

namespace morvane::net {

struct DecodedSize::Stream {
  z_stream z{};
  bool open = false;
  ~Stream() {
    if (open) inflateEnd(&z);
  }
};

DecodedSize::DecodedSize(std::string_view contentEncoding) {
  const std::string encoding = AsciiLower(TrimAscii(contentEncoding));
  if (encoding == "gzip" || encoding == "x-gzip") {
    mode_ = Start(16 + MAX_WBITS) ? Mode::Gzip : Mode::Ended;
  } else if (encoding == "deflate") {
    deflate_ = true;
    mode_ = Start(MAX_WBITS) ? Mode::Zlib : Mode::Ended;
  } else if (encoding.empty()) {
    sniff_ = true;
  } else {
    mode_ = Mode::Plain;
  }
}

// Defined here, where Stream is complete, as unique_ptr needs in order to delete it.
DecodedSize::~DecodedSize() = default;

bool DecodedSize::Start(int windowBits) {
  stream_ = std::make_unique<Stream>();
  stream_->open = inflateInit2(&stream_->z, windowBits) == Z_OK;
  fed_ = 0;
  return stream_->open;
}

bool DecodedSize::Within(std::string_view body, std::uint64_t limit) {
  if (mode_ == Mode::Undecided && sniff_) {
    if (body.size() < 2) return body.size() <= limit;
    const bool gzip = static_cast<unsigned char>(body[0]) == 0x1F && static_cast<unsigned char>(body[1]) == 0x8B;
    mode_ = !gzip ? Mode::Plain : Start(16 + MAX_WBITS) ? Mode::Gzip : Mode::Ended;
  }
  if (mode_ == Mode::Plain) decoded_ = body.size();
  if (mode_ == Mode::Gzip || mode_ == Mode::Zlib || mode_ == Mode::Raw) Inflate(body, limit);
  return decoded_ <= limit;
}

void DecodedSize::Inflate(std::string_view body, std::uint64_t limit) {
  unsigned char scratch[16384];
  while (fed_ < body.size() && decoded_ <= limit) {
    z_stream& z = stream_->z;
    const std::size_t piece = std::min<std::size_t>(body.size() - fed_, 1u << 20);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + fed_));
    z.avail_in = static_cast<uInt>(piece);
    int status = Z_OK;
    // A full scratch buffer may mean more output is waiting: 40000 bytes come as 16384, 16384 and
    // 7232. The count can pass the limit by one buffer at most.
    do {
      z.next_out = scratch;
      z.avail_out = sizeof scratch;
      status = inflate(&z, Z_NO_FLUSH);
      decoded_ += sizeof scratch - z.avail_out;
    } while (status == Z_OK && z.avail_out == 0 && decoded_ <= limit);
    fed_ += piece - z.avail_in;
    if (status == Z_OK || status == Z_BUF_ERROR) {
      // Z_BUF_ERROR is no failure when the input has run out; with input left, the same bytes
      // would be tried again without end.
      if (z.avail_in > 0 && decoded_ <= limit && status == Z_BUF_ERROR) mode_ = Mode::Ended;  // no progress
      if (mode_ == Mode::Ended) return;
      continue;  // more input wanted, or the limit passed
    }
    // Only with nothing counted yet, so no byte is counted twice; the mode then leaves Zlib, so
    // this happens once.
    if (status == Z_DATA_ERROR && mode_ == Mode::Zlib && deflate_ && decoded_ == 0) {
      // Not zlib data: raw deflate, as some servers send it, from the start.
      mode_ = Start(-MAX_WBITS) ? Mode::Raw : Mode::Ended;
      if (mode_ == Mode::Ended) return;
      continue;
    }
    mode_ = Mode::Ended;  // the end of the data, or data that cannot be decoded
    return;
  }
}

}  // namespace morvane::net
