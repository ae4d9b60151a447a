#include "util/digest.h"

#include <windows.h>
#include <bcrypt.h>

namespace morvane {

namespace {

// The MD5 provider, opened once for the life of the process; its handle
// may be used by several threads at once.
BCRYPT_ALG_HANDLE Md5Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0)) ? h : nullptr;
  }();
  return provider;
}

}  // namespace

std::array<unsigned char, 16> Md5(std::string_view bytes) {
  std::array<unsigned char, 16> digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Md5Provider() || !BCRYPT_SUCCESS(BCryptCreateHash(Md5Provider(), &hash, nullptr, 0, nullptr, 0, 0))) return digest;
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

}  // namespace morvane
