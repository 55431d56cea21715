/* Pinned-key text of a certificate: "sha256//" and the Base64 of the SHA-256 digest of the DER
 * SubjectPublicKeyInfo (52 characters). */
#ifndef TLS_VERIFY_H
#define TLS_VERIFY_H

#include <openssl/x509.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Computes the pinned-key text of cert into a new NUL-terminated text that the caller frees with
 * free(). A set *buffer is freed first. 0 on success, -1 on failure (then *buffer is NULL).
 * *buffer_len receives the length of the Base64 output with its line end (45), not that of the
 * text. */
int get_x509_fingerprint(X509 *cert, char **buffer, unsigned int *buffer_len);

#ifdef __cplusplus
}
#endif

#endif
