// Digests of a byte string, from the system's own
// cryptography: OpenSSL's libcrypto on Linux (digest_openssl.cpp), CNG's
// BCryptHash on Windows (digest_win32.cpp).
#pragma once

#include <array>
#include <string_view>

namespace morvane {

// MD5 (RFC 1321): picture file names.
std::array<unsigned char, 16> Md5(std::string_view bytes);
// SHA-256 (FIPS 180-4): what a picture is, where two pictures must never be
// taken for one another.
std::array<unsigned char, 32> Sha256(std::string_view bytes);

}  // namespace morvane
