// Cookie text parsing and merging on arbitrary header blocks and texts.
#include "fuzz/fuzz_target.h"
#include "net/cookie_text.h"

namespace morvane::fuzz {

int FuzzCookies(const uint8_t* data, size_t size) {
  const std::string_view input = Bytes(data, size);
  const size_t half = input.size() / 2;
  std::string a;
  net::CollectResponseCookiesA(input, a);
  std::string b = net::CollectResponseCookiesB(input);
  std::string block(input);
  std::string c = net::CollectResponseCookiesC(block);
  // An odd size leaves the extra byte to the newer text: 5 bytes split into 2 and 3.
  std::string older(input.substr(0, half)), newer(input.substr(half));
  std::string merged = net::MergeCookies(older, newer);
  // MergeCookies must leave in its first argument the same text it returns.
  Require(merged == older, "the merge replaces the older text");
  // These two results are dropped: the calls only have to return without crashing.
  net::RemoveDuplicateEntries(input, ";");
  net::CookieName(input);
  return 0;
}

}  // namespace morvane::fuzz

MORVANE_FUZZ_ENTRY(morvane::fuzz::FuzzCookies)
