#include "net/tls.h"

namespace morvane::net {

void TrustCaFile(CURL* easy, const std::string& caFile) {
  // Revocation is checked where the certificate names a place to check it;
  // a certificate that names none (as a private authority's seldom do) is
  // not refused for that alone.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (!caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
}

}  // namespace morvane::net
