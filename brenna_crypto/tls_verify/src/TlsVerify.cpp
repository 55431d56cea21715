// Certificate checks of the domain manager: trust store, chain, host name and address, pinned key.
#include "TlsVerify.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <utility>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace Tarvo::TlsVerify {

// Judges a server's certificate and wraps the judgement in callbacks for OpenSSL's handshake. The
// native check copies the chain out of the store context, verifies it against a bundle read from
// disk at that moment, and then matches the leaf with the host. The pinned-key check ignores the
// chain and compares the leaf's key text, while the chain-and-host check builds on OpenSSL's own
// verdict. Callbacks write their result into the store context, from which the handshake reports
// it. No anchors are kept between calls.
struct BioFree {
    void operator()(BIO *b) const { BIO_free_all(b); }
};

namespace {

const char kDefaultCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";

const std::regex
    kIpv4(R"(^((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)$)",
          std::regex::ECMAScript);
// Checks the form only. Groups are not counted across a "::", so some texts with too many groups
// match; verifyHostname leaves the final word on those to inet_pton.
const std::regex kIpv6("^([0-9a-fA-F]{1,4}:){7}[0-9a-fA-F]{1,4}$|"
                       "^([0-9a-fA-F]{1,4}:){0,6}:([0-9a-fA-F]{1,4}:){0,6}[0-9a-fA-F]{1,4}$|"
                       "^([0-9a-fA-F]{1,4}:){0,7}:$|^:([0-9a-fA-F]{1,4}:){0,7}$",
                       std::regex::ECMAScript);

struct StoreFree {
    void operator()(X509_STORE *s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX *c) const { X509_STORE_CTX_free(c); }
};

// The groups are decimal whatever their leading zeros; the form has been checked already.
bool ipv4Bytes(const std::string &text, unsigned char out[4])
{
    unsigned value = 0;
    int group = 0;
    for (char ch : text) {
        if (ch == '.') {
            // Only the three dots that kIpv4 guarantees keep group within out, so the text must
            // have matched that pattern first.
            out[group++] = static_cast<unsigned char>(value);
            value = 0;
        } else {
            value = value * 10 + static_cast<unsigned>(ch - '0');
        }
    }
    out[group] = static_cast<unsigned char>(value);
    return group == 3;
}

bool checkName(X509 *cert, const std::string &name)
{
    // X509_check_host takes length 0 as a request to measure the text itself, so an empty name is
    // refused beforehand. It returns a negative value on internal errors, which "> 0" turns into
    // no match.
    return !name.empty() && X509_check_host(cert, name.data(), name.size(), 0, nullptr) > 0;
}

} // namespace

// Releases the stack and one reference to each certificate in it, so a CertStack may only hold a
// stack that owns its references.
void StackDeleter::operator()(STACK_OF(X509) * stack) const
{
    if (stack)
        sk_X509_pop_free(stack, X509_free);
}

std::string getCaBundlePath()
{
    const char *env = std::getenv("CURL_CA_BUNDLE");
    return env && *env ? env : kDefaultCaBundle;
}

CertStack loadCertsFromCurlCaBundle()
{
    CertStack certs(sk_X509_new_null());
    if (!certs)
        return certs;
    const std::string path = getCaBundlePath();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "Error: Could not open CURL_CA_BUNDLE file: %s\n", path.c_str());
        return certs;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    // The BIO reads text in place without copying it. text is declared earlier and so outlives it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) {
        std::fprintf(stderr, "Error: BIO_new_mem_buf failed.\n");
        return certs;
    }
    while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        // A successful push hands the certificate to the stack. After a failed one it still
        // belongs to this loop and is freed here, and the partly filled stack is dropped instead
        // of being passed on as the whole bundle.
        if (sk_X509_push(certs.get(), cert) <= 0) {
            std::fprintf(stderr, "Error: sk_X509_push failed.\n");
            X509_free(cert);
            return CertStack();
        }
    }
    ERR_clear_error(); // the read that ended the loop leaves its error behind
    return certs;
}

TrustStore::Snapshot::~Snapshot()
{
    // Takes null as well. The store holds its own references to the certificates, so it does not
    // matter that certs is released separately.
    X509_STORE_free(store);
}

std::shared_ptr<const TrustStore::Snapshot> TrustStore::current() const
{
    auto next = std::make_shared<Snapshot>();
    next->certs = loadCertsFromCurlCaBundle();
    if (next->certs && (next->store = X509_STORE_new())) {
        for (int i = 0; i < sk_X509_num(next->certs.get()); ++i)
            X509_STORE_add_cert(next->store, sk_X509_value(next->certs.get(), i));
    }
    return next;
}

std::string serverNameFor(const std::string &host)
{
    // Room for either family; the bytes are not used, only whether the text parses.
    unsigned char addr[16];
    if (inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1 ||
        std::regex_match(host, kIpv4) || std::regex_match(host, kIpv6))
        return std::string();
    if (!host.empty() && host.back() == '.')
        return host.substr(0, host.size() - 1);
    return host;
}

int verifyOpenSsl(STACK_OF(X509) * peerCertChain, STACK_OF(X509) * anchorCerts)
{
    static const char fn[] = "verifyOpenSsl";
    if (!peerCertChain || sk_X509_num(peerCertChain) <= 0) {
        std::printf("%s: Invalid input parameters\n", fn);
        return X509_V_ERR_UNSPECIFIED;
    }
    // Null and empty differ: null ends here with 27, while an empty stack goes on to an empty
    // store and gets whatever code the verification yields.
    if (!anchorCerts)
        return X509_V_ERR_CERT_UNTRUSTED;
    // A new store without default paths, so the system's certificates do not count unless the
    // caller passes them.
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store) {
        std::printf("%s: Failed to create X509 store\n", fn);
        return X509_V_ERR_UNSPECIFIED;
    }
    for (int i = 0; i < sk_X509_num(anchorCerts); ++i) {
        if (X509_STORE_add_cert(store.get(), sk_X509_value(anchorCerts, i)) != 1) {
            std::printf("%s: Failed to add anchor certificate to store\n", fn);
            return X509_V_ERR_UNSPECIFIED;
        }
    }
    // Declared after store and so freed before it, as the context refers to the store.
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (!ctx) {
        std::printf("%s: Failed to create X509 store context\n", fn);
        return X509_V_ERR_UNSPECIFIED;
    }
    X509 *leaf = sk_X509_value(peerCertChain, 0);
    if (!leaf) {
        std::printf("%s: No peer certificate found\n", fn);
        return X509_V_ERR_UNSPECIFIED;
    }
    // The whole peer chain, leaf included, goes in as untrusted: its certificates can help to
    // build a path but do not end one.
    if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf, peerCertChain) != 1) {
        std::printf("%s: Failed to initialize verification context\n", fn);
        return X509_V_ERR_UNSPECIFIED;
    }
    // Only 1 means verified; 0 is a refusal and a negative value an error, and both go on to the
    // code below.
    if (X509_verify_cert(ctx.get()) == 1)
        return X509_V_OK;
    int code = X509_STORE_CTX_get_error(ctx.get());
    if (code == X509_V_OK)
        code = X509_V_ERR_UNSPECIFIED; // a failure without a code is still a failure
    std::printf("%s: Certificate verification failed: %s (%d)\n", fn, X509_verify_cert_error_string(code),
                code);
    return code;
}

int verifyOssl(STACK_OF(X509) * peerCertChain, STACK_OF(X509) * anchorCerts)
{
    return verifyOpenSsl(peerCertChain, anchorCerts);
}

int verifyNative(STACK_OF(X509) * peerCertChain, STACK_OF(X509) * anchorCerts)
{
    // Anchors from the caller, even an empty stack, keep the bundle from being read.
    if (anchorCerts)
        return verifyOssl(peerCertChain, anchorCerts);
    CertStack bundle = loadCertsFromCurlCaBundle();
    return verifyOpenSsl(peerCertChain, bundle.get());
}

int verifyHostname(X509 *leafCert, const std::string &hostname)
{
    // A NUL inside the text would make the address parsers and the name check see different names.
    if (!leafCert || hostname.find('\0') != std::string::npos)
        return 0;
    if (std::regex_match(hostname, kIpv4)) {
        unsigned char addr[4];
        return ipv4Bytes(hostname, addr) && X509_check_ip(leafCert, addr, sizeof addr, 0) > 0 ? 1 : 0;
    }
    // Forms that start with "::" (such as ::1) escape the pattern; the system parser takes them, but a
    // dotted (IPv4-mapped) form or a zone stays a name.
    if (std::regex_match(hostname, kIpv6) ||
        (hostname.find('.') == std::string::npos && hostname.find(':') != std::string::npos)) {
        unsigned char addr[16];
        return inet_pton(AF_INET6, hostname.c_str(), addr) == 1 &&
                       X509_check_ip(leafCert, addr, sizeof addr, 0) > 0
                   ? 1
                   : 0;
    }
    // Certificates may carry the name with or without the final dot, so both spellings are tried:
    // zdm.test also as zdm.test., and zdm.test. also as zdm.test.
    std::string variant = hostname;
    if (!variant.empty() && variant.back() == '.')
        variant.pop_back();
    else
        variant.push_back('.');
    return checkName(leafCert, variant) || checkName(leafCert, hostname) ? 1 : 0;
}

VerifyCallback makePinnedKeyCheck(std::string publicKeyHash)
{
    return [pin = std::move(publicKeyHash)](bool, X509_STORE_CTX *ctx) {
        if (!ctx)
            return false;
        // Depth 0 is the leaf. Issuers are waved through with their error cleared, because OpenSSL
        // would otherwise stop before the leaf's key is looked at.
        if (X509_STORE_CTX_get_error_depth(ctx) != 0) {
            X509_STORE_CTX_set_error(ctx, X509_V_OK);
            return true;
        }
        // Must start as null, since get_x509_fingerprint frees whatever it finds there.
        char *actual = nullptr;
        unsigned int len = 0;
        if (get_x509_fingerprint(X509_STORE_CTX_get_current_cert(ctx), &actual, &len) != 0) {
            std::printf("get_x509_fingerprint failed...\n");
            X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_UNTRUSTED);
            return false;
        }
        // Compares the whole text by letter case and length, so the first 40 characters of a pin
        // or a pin with one more character do not match.
        const bool match = pin == actual;
        if (match) {
            std::fprintf(stderr, "Fingerprint matched (%s).\n", pin.c_str());
            // Removes the code that a chain without known anchors has left; the handshake would
            // report it despite the acceptance.
            X509_STORE_CTX_set_error(ctx, X509_V_OK);
        } else {
            std::fprintf(stderr, "Fingerprint mismatch (expected=%s, actual=%s)\n", pin.c_str(), actual);
            X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_UNTRUSTED);
        }
        std::free(actual);
        return match;
    };
}

VerifyCallback makeNativeTrustChainCheck(std::string host)
{
    return [host = std::move(host)](bool, X509_STORE_CTX *ctx) {
        if (!ctx)
            return false;
        // OpenSSL stores the connection under this index during a handshake. A context without one
        // is refused.
        auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (!ssl) {
            X509_STORE_CTX_set_error(ctx, X509_V_ERR_UNSPECIFIED);
            return false;
        }
        // The get1 form returns a stack with its own references, which is what CertStack releases.
        CertStack chain(X509_STORE_CTX_get1_chain(ctx));
        if (!chain || sk_X509_num(chain.get()) <= 0)
            return false;
        // Verifies the full chain whatever the current depth is, and OpenSSL's own verdict, the
        // unnamed first parameter, plays no part.
        const int result = verifyNative(chain.get(), nullptr);
        if (result != X509_V_OK) {
            X509_STORE_CTX_set_error(ctx, result);
            return false;
        }
        // Comes after the chain, so an expired certificate is reported as expired even when the
        // host is wrong too.
        if (!verifyHostname(sk_X509_value(chain.get(), 0), host)) {
            X509_STORE_CTX_set_error(ctx, X509_V_ERR_HOSTNAME_MISMATCH);
            return false;
        }
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
        return true;
    };
}

VerifyCallback makeChainAndHostCheck(std::string host)
{
    return [host = std::move(host)](bool preverified, X509_STORE_CTX *ctx) {
        // Leaves the error that OpenSSL recorded untouched, so the handshake still reports the
        // real cause.
        if (!ctx || !preverified)
            return false;
        // Issuers carry no host name to compare; for them OpenSSL's verdict is enough.
        if (X509_STORE_CTX_get_error_depth(ctx) != 0)
            return true;
        if (!verifyHostname(X509_STORE_CTX_get_current_cert(ctx), host)) {
            X509_STORE_CTX_set_error(ctx, X509_V_ERR_HOSTNAME_MISMATCH);
            return false;
        }
        return true;
    };
}

} // namespace Tarvo::TlsVerify

extern "C" int get_x509_fingerprint(X509 *cert, char **buffer, unsigned int *buffer_len)
{
    if (!buffer || !buffer_len)
        return -1;
    if (*buffer) {
        std::free(*buffer);
        *buffer = nullptr;
        *buffer_len = 0;
    }
    if (!cert)
        return -1;
    X509_PUBKEY *key = X509_get_X509_PUBKEY(cert);
    // With a null target this only measures; the second call writes the bytes.
    const int derLen = i2d_X509_PUBKEY(key, nullptr);
    if (derLen <= 0)
        return -1;
    std::unique_ptr<unsigned char[]> der(new (std::nothrow) unsigned char[derLen]);
    if (!der)
        return -1;
    // i2d_X509_PUBKEY moves the pointer past what it wrote, so it gets a copy and der keeps the
    // start for the digest.
    unsigned char *p = der.get();
    if (i2d_X509_PUBKEY(key, &p) != derLen)
        return -1;
    unsigned char digest[32];
    unsigned int digestLen = 0;
    if (EVP_Digest(der.get(), static_cast<size_t>(derLen), digest, &digestLen, EVP_sha256(), nullptr) != 1 ||
        digestLen != sizeof digest)
        return -1;
    BIO *b64 = BIO_new(BIO_f_base64());
    BIO *mem = BIO_new(BIO_s_mem());
    if (!b64 || !mem) {
        // The two are not linked yet, so each is freed by itself; BIO_free ignores null.
        BIO_free(b64);
        BIO_free(mem);
        return -1;
    }
    // BIO_push returns the Base64 end, and freeing from there releases both. The text fetched from
    // mem below lives no longer than this chain.
    std::unique_ptr<BIO, Tarvo::TlsVerify::BioFree> chain(BIO_push(b64, mem));
    // 32 bytes are ten groups of three and two bytes over. The flush writes out that remainder
    // with its padding, giving 44 characters and a line end.
    if (BIO_write(chain.get(), digest, sizeof digest) != static_cast<int>(sizeof digest) ||
        BIO_flush(chain.get()) != 1)
        return -1;
    char *out = nullptr;
    const long outLen = BIO_get_mem_data(mem, &out);
    if (outLen < 2 || !out)
        return -1;
    // 45 + 8 = 53 bytes: 8 for the prefix, 44 for the Base64 text and a zero at the end.
    char *text = static_cast<char *>(std::calloc(static_cast<size_t>(outLen) + 8, 1));
    if (!text)
        return -1;
    std::memcpy(text, "sha256//", 8);
    // One byte less than outLen leaves the line end out; the zero from calloc closes the text in
    // its place.
    std::memcpy(text + 8, out, static_cast<size_t>(outLen) - 1);
    *buffer = text;
    *buffer_len = static_cast<unsigned int>(outLen);
    return 0;
}
