/*
 * Starts one picture server in the test process on the first call and gives its address from then
 * on.
 */
#include "support/picture_server_base.h"

#include "tools/picture_server.h"

namespace morvane::testing_support {

std::string PictureServerBase(std::string* error) {
  static tools::PictureServer server;
  static const bool started = server.Start({}, error);
  return started ? server.base() : std::string();
}

}  // namespace morvane::testing_support
