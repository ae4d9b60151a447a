/*
 * Hooks libcurl's creation of a TLS context to load a PEM file into that context's OpenSSL store.
 */
#include "net/tls.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace morvane::net {

namespace {

CURLcode OnSslContext(CURL*, void* sslContext, void* user) {
  const auto* caFile = static_cast<const std::string*>(user);
  if (!caFile->empty()) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (store) X509_STORE_load_file(store, caFile->c_str());
  }
  return CURLE_OK;
}

}  // namespace

void TrustCaFile(CURL* easy, const std::string& caFile) {
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
  // Passes the string's address, not a copy; the callback reads the path when a TLS context is
  // made.
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &caFile);
}

}  // namespace morvane::net
