/*
 * Ends the whole process on a failed property, after naming it on stderr.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_target.h"

namespace morvane::fuzz {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

}  // namespace morvane::fuzz
