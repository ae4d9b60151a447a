// The Assistant 5.36 cell codec: decoding arbitrary package text, encoding
// the marked cells again, and Base64 round trips.
#include "fuzz/fuzz_target.h"
#include "package/codec536.h"

namespace morvane::fuzz {

int FuzzCodec536(const uint8_t* data, size_t size) {
  const std::string_view input = Bytes(data, size);
  std::string text(input);
  DecodeEncodedCells(text);
  EncodeMarkedCells(text);

  std::string withoutZeros;
  for (char c : input)
    if (c != '\0') withoutZeros += c;
  Require(Base64Decode(Base64Encode(input)) == withoutZeros, "Base64 round trip (zero bytes dropped)");
  DecodeCell(input);
  EncodeCell(input);
  return 0;
}

}  // namespace morvane::fuzz

MORVANE_FUZZ_ENTRY(morvane::fuzz::FuzzCodec536)
