// The size an answer body decodes to, measured as the body arrives: the
// body is inflated by its Content-Encoding into a small scratch buffer and
// only the count is kept, so that a body that decodes to far more than it
// holds (a compression bomb) is found out at the cost of its first bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace morvane::net {

class DecodedSize {
 public:
  // `contentEncoding`: the value of the answer's last Content-Encoding line
  // (any letter case, spaces around it allowed; empty when there is none).
  // gzip and x-gzip are inflated as gzip, deflate as zlib data or, when that
  // fails at its first bytes, raw deflate; a body without an encoding that
  // starts with gzip's two bytes is inflated as gzip. Any other body counts
  // as it is.
  explicit DecodedSize(std::string_view contentEncoding);
  ~DecodedSize();
  DecodedSize(const DecodedSize&) = delete;
  DecodedSize& operator=(const DecodedSize&) = delete;

  // Takes the body so far (earlier calls saw a beginning of it) and tells
  // whether what it decodes to stays within `limit` bytes. Decoding stops
  // as soon as it passes the limit, at the end of the compressed data, or at
  // data that cannot be decoded (the decoded size then stays where it was).
  bool Within(std::string_view body, std::uint64_t limit);

  std::uint64_t decoded() const { return decoded_; }

 private:
  enum class Mode { Undecided, Plain, Gzip, Zlib, Raw, Ended };
  bool Start(int windowBits);
  void Inflate(std::string_view body, std::uint64_t limit);

  struct Stream;
  std::unique_ptr<Stream> stream_;
  Mode mode_ = Mode::Undecided;
  bool deflate_ = false;        // declared deflate: zlib data, else raw
  bool sniff_ = false;          // no encoding: gzip by its first bytes
  std::size_t fed_ = 0;         // body bytes given to the inflater
  std::uint64_t decoded_ = 0;
};

}  // namespace morvane::net
