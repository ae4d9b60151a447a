#include "util/digest.h"

#include <openssl/evp.h>

namespace morvane {

namespace {

template <size_t N>
std::array<unsigned char, N> Digest(std::string_view bytes, const EVP_MD* type) {
  std::array<unsigned char, N> digest{};
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &length, type, nullptr) == 1 && length == digest.size()) {
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = out[i];
  }
  return digest;
}

}  // namespace

std::array<unsigned char, 16> Md5(std::string_view bytes) { return Digest<16>(bytes, EVP_md5()); }

std::array<unsigned char, 32> Sha256(std::string_view bytes) { return Digest<32>(bytes, EVP_sha256()); }

}  // namespace morvane
