/*
 * Fills in an X.509 certificate with OpenSSL and signs it with its own new key; signing comes last
 * because the signature covers the fields and extensions set before it.
 */
#include "tests/fake_server/tls_certificate.h"

#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace vimo::testing {

SelfSignedCertificate make_self_signed_certificate() {
  SelfSignedCertificate out;
  out.key.reset(EVP_EC_gen("P-256"));
  out.cert.reset(X509_new());
  if (!out.key || !out.cert) {
    std::fprintf(stderr, "cannot make a test certificate\n");
    std::abort();
  }
  X509* x = out.cert.get();
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, out.key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Using the subject as the issuer too is what makes the certificate self-issued.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // Clients that connect to an IP address look for it in this extension.
  if (X509_EXTENSION* san =
          X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
    X509_add_ext(x, san, -1);
    X509_EXTENSION_free(san);
  }
  if (X509_sign(x, out.key.get(), EVP_sha256()) == 0) {
    std::fprintf(stderr, "cannot sign the test certificate\n");
    std::abort();
  }
  return out;
}

}  // namespace vimo::testing
