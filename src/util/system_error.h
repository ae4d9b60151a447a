// The system's error numbers (errno) told in Chinese, for the operation log
// and the window; the command line keeps strerror's English.
#pragma once

#include <string>

namespace morvane {

// A short Chinese phrase for `errorNumber`; unknown numbers give
// "系统错误（错误码 N）".
std::string SystemErrorChinese(int errorNumber);

}  // namespace morvane
