/*
 * Reads the picture server's address from an environment variable, and sets the error when that is
 * unset or empty.
 */
#include <cstdlib>

#include "support/picture_server_base.h"

namespace morvane::testing_support {

std::string PictureServerBase(std::string* error) {
  const char* base = std::getenv("MORVANE_PICTURE_SERVER");
  if (base && *base) return base;
  *error = "MORVANE_PICTURE_SERVER names no picture server (make windows-test starts one)";
  return {};
}

}  // namespace morvane::testing_support
