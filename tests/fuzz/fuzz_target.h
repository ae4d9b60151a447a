// Fuzz targets: each is an ordinary function over bytes, so that the same
// code runs under libFuzzer (`make fuzz`, clang) and in the corpus replay
// test of `make test` (any compiler).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::fuzz {

using Target = int (*)(const uint8_t* data, size_t size);

inline std::string_view Bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Aborts (a crash the fuzzer reports) when a property does not hold.
void Require(bool holds, const char* what);

}  // namespace morvane::fuzz

// Defines the target `name` and, in a libFuzzer build, the entry point that
// calls it.
#ifdef MORVANE_LIBFUZZER
#define MORVANE_FUZZ_ENTRY(name) \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return name(data, size); }
#else
#define MORVANE_FUZZ_ENTRY(name)
#endif
