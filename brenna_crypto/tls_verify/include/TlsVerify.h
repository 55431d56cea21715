/* Decides whether a domain manager's certificate is accepted: chain verification against trust
 * anchors (by default the system's CA bundle), host-name and address checks, and the verify
 * callbacks that the TLS client installs. Results of the chain checks are OpenSSL's X.509
 * verification codes (0 accepted). Diagnostics go to the standard streams. */
#ifndef TARVO_TLS_VERIFY_H
#define TARVO_TLS_VERIFY_H

#include <functional>
#include <memory>
#include <string>

#include <openssl/x509.h>

#include "tls_verify.h"

namespace Tarvo::TlsVerify {

struct StackDeleter {
    void operator()(STACK_OF(X509) * stack) const;
};
using CertStack = std::unique_ptr<STACK_OF(X509), StackDeleter>;

/* Called once per certificate of the peer's chain during the handshake; true accepts. */
using VerifyCallback = std::function<bool(bool preverified, X509_STORE_CTX *ctx)>;

/* "CURL_CA_BUNDLE" when set and not empty, else "/etc/ssl/certs/ca-certificates.crt". */
std::string getCaBundlePath();
/* Every PEM certificate of the bundle, up to the first unreadable block; an empty stack when the
 * file cannot be read, none at all when the stack cannot grow. */
CertStack loadCertsFromCurlCaBundle();

/* The CA bundle of getCaBundlePath() as anchors and as a store, read afresh at every call: a
 * bundle kept between checks would go on trusting a root removed from the file since. Safe from
 * several threads; a snapshot stays valid while held. */
class TrustStore {
public:
    struct Snapshot {
        CertStack certs;             // as loadCertsFromCurlCaBundle(): may be empty, or none at all
        X509_STORE *store = nullptr; // the same certificates as a store's anchors; may be null
        ~Snapshot();
    };
    std::shared_ptr<const Snapshot> current() const;
};

/* The TLS server name to send for host: none (empty) for an IPv4 or IPv6 literal, which RFC 6066
 * forbids there, and a DNS name without its final dot. */
std::string serverNameFor(const std::string &host);

/* Verifies peerCertChain (leaf first, the rest as untrusted intermediates) against exactly
 * anchorCerts: 0, OpenSSL's failure code, 1 when the check cannot be made, 27 without anchors. */
int verifyOpenSsl(STACK_OF(X509) * peerCertChain, STACK_OF(X509) * anchorCerts);
int verifyOssl(STACK_OF(X509) * peerCertChain, STACK_OF(X509) * anchorCerts);
/* As verifyOssl; without anchors the CA bundle is read and used. */
int verifyNative(STACK_OF(X509) * peerCertChain, STACK_OF(X509) * anchorCerts);
/* 1 when leafCert belongs to hostname: an IPv4 or IPv6 literal is matched against the
 * certificate's addresses, anything else as a DNS name with and without a final dot. */
int verifyHostname(X509 *leafCert, const std::string &hostname);

/* The leaf's key alone decides: its pinned-key text must equal publicKeyHash exactly. */
VerifyCallback makePinnedKeyCheck(std::string publicKeyHash);
/* The chain is verified against the CA bundle, read afresh for each certificate the callback is
 * called for, and the leaf against host, the name or address the client connects to. */
VerifyCallback makeNativeTrustChainCheck(std::string host);
/* OpenSSL's verdict against the TLS context's anchors, and the leaf checked against host. */
VerifyCallback makeChainAndHostCheck(std::string host);

} // namespace Tarvo::TlsVerify

#endif
