// A throw-away certificate for the fake server's HTTPS mode: a fresh P-256 key and a
// certificate for 127.0.0.1 signed by that key itself, valid for a day. Nobody vouches for
// it, so a client that checks certificates refuses it.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace vimo::testing {

struct SelfSignedCertificate {
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, &X509_free};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
};

// Aborts the test program when OpenSSL cannot make one (nothing a test could go on with).
SelfSignedCertificate make_self_signed_certificate();

}  // namespace vimo::testing
