// The loopback image-space server of a test and the cookie text of a login
// to it: one this process starts and logs in to (imagespace_server_local.cpp),
// or, where the test program runs on another system than the build machine
// (the Windows build under wine), the build machine's own server that the
// test run started and logged in to, named in the variables
// MORVANE_IMAGESPACE_SERVER and MORVANE_IMAGESPACE_COOKIE
// (imagespace_server_outside.cpp).
#pragma once

#include <string>

namespace morvane::testing_support {

struct ImageSpaceServerLogin {
  std::string base;    // "http://127.0.0.1:PORT"; empty when there is none
  std::string cookie;  // "cookie2=…; _tb_token_=…; t=…"
  std::string error;
};

ImageSpaceServerLogin ImageSpaceServerWithLogin();

}  // namespace morvane::testing_support
