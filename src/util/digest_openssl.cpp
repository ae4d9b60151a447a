#include "util/digest.h"

#include <openssl/evp.h>

namespace morvane {

std::array<unsigned char, 16> Md5(std::string_view bytes) {
  std::array<unsigned char, 16> digest{};
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_md5(), nullptr) == 1 && length == digest.size()) {
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = out[i];
  }
  return digest;
}

}  // namespace morvane
