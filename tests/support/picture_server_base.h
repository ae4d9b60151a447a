// The loopback picture server of a test, by its address: one this process
// starts (picture_server_local.cpp), or, where the test program runs on
// another system than the build machine (the Windows build under wine), the
// build machine's own server that the test run started and named in the
// variable MORVANE_PICTURE_SERVER (picture_server_outside.cpp).
#pragma once

#include <string>

namespace morvane::testing_support {

// "http://127.0.0.1:PORT"; empty (with `error`) when there is none.
std::string PictureServerBase(std::string* error);

}  // namespace morvane::testing_support
