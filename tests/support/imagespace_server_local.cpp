/*
 * Starts one image-space server inside the test process on the first call, keeps it for later
 * calls, and logs in anew for each.
 */
#include "support/imagespace_server_base.h"

#include "tools/imagespace_server.h"

namespace morvane::testing_support {

ImageSpaceServerLogin ImageSpaceServerWithLogin() {
  static tools::ImageSpaceServer server;
  static std::string error;
  static const bool started = server.Start({}, &error);
  ImageSpaceServerLogin login;
  if (!started) {
    login.error = error;
    return login;
  }
  login.base = server.base();
  login.cookie = server.Login();
  return login;
}

}  // namespace morvane::testing_support
