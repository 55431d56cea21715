// Host and address texts of any shape against a certificate with names and addresses: the
// address forms, their conversion and the name variants never read out of bounds or crash.
#include "TlsVerify.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509v3.h>

namespace {

X509 *makeCert()
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    X509_set_version(cert, 2);
    X509_set_pubkey(cert, key);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name,
                                              "DNS:zdm.test,DNS:*.wild.test,IP:127.0.0.1,IP:::1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert, key, EVP_sha256());
    EVP_PKEY_free(key);
    return cert;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static X509 *cert = makeCert();
    const std::string host(reinterpret_cast<const char *>(data), size);
    const int match = Tarvo::TlsVerify::verifyHostname(cert, host);
    if (match != 0 && match != 1)
        __builtin_trap();
    return 0;
}
