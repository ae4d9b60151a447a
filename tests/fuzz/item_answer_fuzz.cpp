// The publishing page's and the protect check's answers on arbitrary bytes,
// sent plain or compressed (gzip, zlib or raw deflate, chosen by the first
// byte) under one of the header blocks: what is compressed decodes whole to
// what it was, and the check says "protected" only for a decoded answer
// without "pass" that holds the module's result.
#include <zlib.h>

#include "fuzz/fuzz_target.h"
#include "imagespace/protect.h"
#include "tools/imagespace_server.h"
#include "util/hex.h"
#include "util/text.h"

namespace morvane::fuzz {


int FuzzItemAnswer(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned choice = data[0];
  const std::string_view payload = Bytes(data + 1, size - 1);
  static const char* const kHeaders[] = {
      "HTTP/1.1 200 OK\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n",
  };
  const std::string headers = kHeaders[choice % 4];
  std::string body(payload);
  bool roundTrip = false;
  if (choice & 4) {
    // gzip under the gzip header (or none), zlib or raw deflate under deflate.
    const int kind = (choice >> 3) % 3;
    const int bits = kind == 0 ? 16 + MAX_WBITS : kind == 1 ? MAX_WBITS : -MAX_WBITS;
    body = tools::Compress(std::string(payload), bits);
    roundTrip = (kind == 0 && choice % 4 != 2) || (kind != 0 && choice % 4 == 2);
  }
  bool complete = false;
  const std::string decoded = imagespace::DecodeAnswerBody(body, headers, &complete);
  if (roundTrip) Require(complete && decoded == payload, "compressed data decodes whole");
  TextBetween(decoded, "itemId=", "&catId");
  const imagespace::ProtectVerdict v = imagespace::JudgeProtectAnswer(choice & 128 ? 500 : 200, headers, body);
  if (v.kind == imagespace::ProtectVerdict::Kind::Protected) {
    Require(complete && decoded.find("pass") == std::string::npos, "protected only on a decoded answer without pass");
    Require(decoded.find("\"result\"") != std::string::npos && decoded.find("\"status\"") != std::string::npos,
            "protected only on an answer that holds the module's result");
    Require(decoded.size() <= imagespace::kMaxCheckAnswerBytes, "protected only on an answer of at most 1 MB");
  }
  if (v.kind == imagespace::ProtectVerdict::Kind::Unknown) Require(!v.reasonEnglish.empty(), "an open question says why");
  return 0;
}

}  // namespace morvane::fuzz

MORVANE_FUZZ_ENTRY(morvane::fuzz::FuzzItemAnswer)
