// The certificates an HTTPS transfer trusts besides the system's own: one
// implementation per TLS library of libcurl (tls_openssl.cpp adds the file's
// certificates to OpenSSL's store of the system's; tls_schannel.cpp hands
// the file to Schannel, which then trusts that file's certificates instead
// of the Windows store for the transfer).
#pragma once

#include <curl/curl.h>

#include <string>

namespace morvane::net {

// Sets up `easy` for a PEM file of extra certificate authorities; an empty
// `caFile` keeps the system's trust alone. `caFile` outlives the transfer.
void TrustCaFile(CURL* easy, const std::string& caFile);

}  // namespace morvane::net
