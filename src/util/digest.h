// The MD5 digest (RFC 1321) of a byte string, from the system's own
// cryptography: OpenSSL's libcrypto on Linux (digest_openssl.cpp), CNG's
// BCryptHash on Windows (digest_win32.cpp).
#pragma once

#include <array>
#include <string_view>

namespace morvane {

std::array<unsigned char, 16> Md5(std::string_view bytes);

}  // namespace morvane
