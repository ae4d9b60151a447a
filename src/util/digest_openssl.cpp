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

// The implementation fetched once: naming it by its legacy handle looks it up
// again at every digest.
const EVP_MD* Fetched(const char* name, const EVP_MD* legacy) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md ? md : legacy;
}

}  // namespace

std::array<unsigned char, 16> Md5(std::string_view bytes) {
  static const EVP_MD* const md = Fetched("MD5", EVP_md5());
  return Digest<16>(bytes, md);
}

std::array<unsigned char, 32> Sha256(std::string_view bytes) {
  static const EVP_MD* const md = Fetched("SHA256", EVP_sha256());
  return Digest<32>(bytes, md);
}

}  // namespace morvane
