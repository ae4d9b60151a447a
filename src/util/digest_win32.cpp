#include "util/digest.h"

#include <windows.h>
#include <bcrypt.h>

namespace morvane {

namespace {

// A provider, opened once for the life of the process; its handle may be
// used by several threads at once.
BCRYPT_ALG_HANDLE Provider(LPCWSTR algorithm) {
  BCRYPT_ALG_HANDLE h = nullptr;
  return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0)) ? h : nullptr;
}

template <size_t N>
std::array<unsigned char, N> Digest(std::string_view bytes, BCRYPT_ALG_HANDLE provider) {
  std::array<unsigned char, N> digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!provider || !BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) return digest;
  // Pieces below 4 GB each, as the call takes a 32-bit length.
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ULONG piece = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<ULONG>(bytes.size());
    ok = BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), piece, 0));
    bytes.remove_prefix(piece);
  }
  if (!ok || !BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) digest = {};
  BCryptDestroyHash(hash);
  return digest;
}

}  // namespace

std::array<unsigned char, 16> Md5(std::string_view bytes) {
  static const BCRYPT_ALG_HANDLE provider = Provider(BCRYPT_MD5_ALGORITHM);
  return Digest<16>(bytes, provider);
}

std::array<unsigned char, 32> Sha256(std::string_view bytes) {
  static const BCRYPT_ALG_HANDLE provider = Provider(BCRYPT_SHA256_ALGORITHM);
  return Digest<32>(bytes, provider);
}

}  // namespace morvane
