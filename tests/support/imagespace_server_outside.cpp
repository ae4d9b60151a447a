/*
 * Takes the server's address and the login cookie from two environment variables; unless both are
 * set and non-empty, the result carries only an error text.
 */
#include <cstdlib>

#include "support/imagespace_server_base.h"

namespace morvane::testing_support {

ImageSpaceServerLogin ImageSpaceServerWithLogin() {
  ImageSpaceServerLogin login;
  const char* base = std::getenv("MORVANE_IMAGESPACE_SERVER");
  const char* cookie = std::getenv("MORVANE_IMAGESPACE_COOKIE");
  if (base && *base && cookie && *cookie) {
    login.base = base;
    login.cookie = cookie;
  } else {
    login.error = "MORVANE_IMAGESPACE_SERVER and MORVANE_IMAGESPACE_COOKIE name no logged-in image space (make windows-test starts one)";
  }
  return login;
}

}  // namespace morvane::testing_support
