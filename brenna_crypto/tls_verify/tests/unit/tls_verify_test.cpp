// Certificate checks: fingerprints against the openssl command, host and address matching, chain
// verification codes, and the verify callbacks in a real handshake over a socket pair.
#include "TlsVerify.h"
#include "zdm_sim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace {

using namespace Tarvo::TlsVerify;

// Tests the certificate checks with files from one shared certificate set. Fingerprints are
// compared with the openssl command, and host and chain checks are called directly with tables of
// expected codes. The callback tests go through handshake(), which runs a server thread and a
// client over a socket pair and returns whether the client connected and which verification code
// it ended with. The bundle is chosen through the CURL_CA_BUNDLE variable, which EnvVar sets for a
// scope and then puts back.
struct X509Free {
    void operator()(X509 *c) const { X509_free(c); }
};
using CertPtr = std::unique_ptr<X509, X509Free>;

const zdmsim::CertSet &certs()
{
    // Built on first use and shared by all tests, so a pin computed in one place fits the key that
    // the server presents in another.
    static zdmsim::CertSet set;
    return set;
}

CertPtr loadCert(const std::string &name)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(certs().file(name).c_str(), "r"), BIO_free);
    // Reads just the first certificate of the file, and gives null when the file cannot be opened
    // or holds none.
    return CertPtr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

CertStack loadStack(const std::string &name)
{
    CertStack stack(sk_X509_new_null());
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(certs().file(name).c_str(), "r"), BIO_free);
    // Keeps the order of the file, which the chain checks depend on: they take element 0 as the
    // leaf.
    while (X509 *c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        sk_X509_push(stack.get(), c);
    // The read that finds no further certificate ends the loop and leaves an error in OpenSSL's
    // queue.
    ERR_clear_error();
    return stack;
}

// Sets a variable for the life of the object. The environment belongs to the whole process, so it
// is set before a handshake starts its server thread.
class EnvVar {
public:
    EnvVar(const char *name, const char *value) : mName(name)
    {
        // Copied into a string, because the text getenv points to may not survive the setenv
        // below.
        if (const char *old = std::getenv(name))
            mOld = old;
        ::setenv(name, value, 1);
    }
    ~EnvVar()
    {
        if (mOld)
            ::setenv(mName, mOld->c_str(), 1);
        else
            ::unsetenv(mName);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char *mName;
    // Empty means the variable was not set, and the destructor then removes it instead of leaving
    // an empty value.
    std::optional<std::string> mOld;
};

TEST(TlsVerifyFingerprint, EqualsTheOpensslOracleWithItsPrefix)
{
    for (const char *name : {"leaf", "selfsigned", "root"}) {
        // Takes the public key from the private key file, not from the certificate, and hashes its
        // DER form, so the expected value does not come from the code under test.
        const std::string oracle = zdmsim::runCommand(
            "openssl pkey -in " + zdmsim::shellQuote(certs().file(std::string(name) + ".key")) +
            " -pubout -outform der | openssl dgst -sha256 -binary | base64");
        // 32 digest bytes make 44 Base64 characters, and the command adds a line end.
        ASSERT_EQ(oracle.size(), 45u) << name;
        CertPtr cert = loadCert(std::string(name) + ".pem");
        ASSERT_TRUE(cert);
        char *text = static_cast<char *>(std::malloc(7)); // a set buffer is freed first
        // A value that no correct result has, so the check for 45 shows that it was written.
        unsigned int len = 99;
        ASSERT_EQ(get_x509_fingerprint(cert.get(), &text, &len), 0);
        // The first 44 characters leave out the command's line end; with the 8 of the prefix the
        // text has 52.
        EXPECT_EQ(std::string(text), "sha256//" + oracle.substr(0, 44)) << name;
        EXPECT_EQ(std::strlen(text), 52u);
        EXPECT_EQ(len, 45u);
        std::free(text);
    }
}

TEST(TlsVerifyFingerprint, FailsWithoutCertificate)
{
    char *text = nullptr;
    unsigned int len = 0;
    EXPECT_EQ(get_x509_fingerprint(nullptr, &text, &len), -1);
    EXPECT_EQ(text, nullptr);
}

TEST(TlsVerifyHostname, MatchesNamesAndAddressLiterals)
{
    CertPtr leaf = loadCert("leaf.pem"); // DNS:localhost, DNS:zdm.test, IP:127.0.0.1, IP:::1
    ASSERT_TRUE(leaf);
    const struct {
        const char *host;
        int match;
    } cases[] = {
        {"zdm.test", 1},
        {"zdm.test.", 1}, // trailing dot
        {"ZDM.Test", 1},
        {"localhost", 1},
        {"other.test", 0},
        {"sub.zdm.test", 0},
        {"127.0.0.1", 1},
        {"127.0.0.2", 0},
        {"::1", 1},
        {"0:0:0:0:0:0:0:1", 1},
        {"fe80::1", 0},
        {"::", 0},
        {"256.0.0.1", 0},   // not an address: a name that matches nothing
        {"127.0.0.1.1", 0}, // fifth group: a name
        {"127.0.0", 0},
        {"::ffff:127.0.0.1", 0}, // mapped form is taken as a name
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(verifyHostname(leaf.get(), c.host), c.match) << c.host;
    EXPECT_EQ(verifyHostname(nullptr, "zdm.test"), 0);
    // The explicit length keeps the bytes after the NUL. Read as C strings, these two would be ::1
    // and zdm.test, which both match the certificate.
    EXPECT_EQ(verifyHostname(leaf.get(), std::string("::1\0x", 5)), 0);
    EXPECT_EQ(verifyHostname(leaf.get(), std::string("zdm.test\0.evil", 14)), 0);
}

TEST(TlsVerifyChain, ReportsOpensslCodes)
{
    // The root alone is the anchor, so an intermediate has to come with the peer's chain; leaf.pem
    // by itself fails for that reason.
    CertStack anchors = loadStack("root.pem");
    const struct {
        const char *chain;
        int code;
    } cases[] = {
        {"leaf-chain.pem", X509_V_OK},
        {"wronghost-chain.pem", X509_V_OK}, // the chain is sound; the host is checked apart
        {"expired-chain.pem", X509_V_ERR_CERT_HAS_EXPIRED},
        {"selfsigned-chain.pem", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {"unknown-chain.pem", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"leaf.pem", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY}, // intermediate missing
    };
    for (const auto &c : cases) {
        CertStack chain = loadStack(c.chain);
        EXPECT_EQ(verifyOssl(chain.get(), anchors.get()), c.code) << c.chain;
        // With anchors given, both functions must return the same code.
        EXPECT_EQ(verifyNative(chain.get(), anchors.get()), c.code) << c.chain;
    }
    CertStack chain = loadStack("leaf-chain.pem");
    CertStack empty(sk_X509_new_null());
    // No stack and an empty stack are different cases: the first gives 27, the second is verified
    // against nothing and lacks the issuer.
    EXPECT_EQ(verifyOssl(chain.get(), nullptr), X509_V_ERR_CERT_UNTRUSTED);
    EXPECT_EQ(verifyOssl(chain.get(), empty.get()), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    EXPECT_EQ(verifyOssl(empty.get(), anchors.get()), X509_V_ERR_UNSPECIFIED);
    EXPECT_EQ(verifyOssl(nullptr, anchors.get()), X509_V_ERR_UNSPECIFIED);
}

TEST(TlsVerifyChain, NativeUsesTheBundleNamedByTheEnvironment)
{
    CertStack chain = loadStack("leaf-chain.pem");
    {
        EnvVar bundle("CURL_CA_BUNDLE", certs().file("bundle.pem").c_str());
        EXPECT_EQ(getCaBundlePath(), certs().file("bundle.pem"));
        // Two separate reads of the file, one for the null test and one for the count; -1 would
        // stand for no stack at all.
        EXPECT_EQ(loadCertsFromCurlCaBundle() ? sk_X509_num(loadCertsFromCurlCaBundle().get()) : -1, 2);
        EXPECT_EQ(verifyNative(chain.get(), nullptr), X509_V_OK);
    }
    {
        // A readable bundle with the wrong root: the chain itself is unchanged, just its anchor is
        // not there.
        EnvVar bundle("CURL_CA_BUNDLE", certs().file("otherroot.pem").c_str());
        EXPECT_EQ(verifyNative(chain.get(), nullptr), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    }
    {
        EnvVar bundle("CURL_CA_BUNDLE", certs().file("missing.pem").c_str());
        CertStack none = loadCertsFromCurlCaBundle();
        // An unreadable file still gives a stack, though an empty one, and the check below then
        // refuses the chain instead of passing it.
        ASSERT_TRUE(none);
        EXPECT_EQ(sk_X509_num(none.get()), 0);
        EXPECT_EQ(verifyNative(chain.get(), nullptr), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    }
    {
        // Set but empty counts as not set, so the default path is used.
        EnvVar bundle("CURL_CA_BUNDLE", "");
        EXPECT_EQ(getCaBundlePath(), "/etc/ssl/certs/ca-certificates.crt");
    }
}

// One TLS handshake over a socket pair: a server thread presents serverChain, the client checks
// it with the callback (and, when given, trusts anchorFile in its own store).
thread_local const VerifyCallback *tCallback = nullptr;

// OpenSSL takes a plain function pointer, so the callback object is reached through tCallback.
// SSL_connect calls this on the thread that runs it, which is the one where handshake() set the
// pointer.
int trampoline(int preverified, X509_STORE_CTX *ctx)
{
    return (*tCallback)(preverified != 0, ctx) ? 1 : 0;
}

struct Outcome {
    bool ok;
    // The code left in the store context at the end. It tells an expired certificate from a wrong
    // host, which ok cannot.
    long verifyResult;
};

Outcome handshake(const std::string &serverName, const VerifyCallback &check, const char *sni,
                  const char *anchorFile = nullptr)
{
    ::signal(SIGPIPE, SIG_IGN); // either side may close while the other still writes
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Both ends block while they wait for each other, so the server needs its own thread. The
    // lambda refers to locals of handshake(), which stay valid until the join.
    std::thread server([&] {
        SSL_CTX *sctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(sctx, certs().file(serverName + "-chain.pem").c_str());
        SSL_CTX_use_PrivateKey_file(sctx, certs().file(serverName + ".key").c_str(), SSL_FILETYPE_PEM);
        SSL *s = SSL_new(sctx);
        SSL_set_fd(s, sv[1]);
        // The result is not looked at: when the client refuses the certificate this call fails as
        // expected, and the client's side is what gets judged.
        SSL_accept(s);
        SSL_free(s);
        SSL_CTX_free(sctx);
        ::close(sv[1]);
    });
    SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
    // Without a file the client's store stays empty and OpenSSL's own verdict is a failure, so an
    // accepted handshake is then the callback's doing.
    if (anchorFile)
        SSL_CTX_load_verify_locations(cctx, certs().file(anchorFile).c_str(), nullptr);
    SSL *c = SSL_new(cctx);
    SSL_set_fd(c, sv[0]);
    if (sni)
        SSL_set_tlsext_host_name(c, sni);
    tCallback = &check;
    // With SSL_VERIFY_PEER a 0 from the trampoline ends the handshake, so the callback's answer
    // decides ok.
    SSL_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, trampoline);
    const bool ok = SSL_connect(c) == 1;
    // Fetched before SSL_free, which takes the result with it.
    const long result = SSL_get_verify_result(c);
    // The callback belongs to the caller, so the pointer is not left behind after the call.
    tCallback = nullptr;
    SSL_free(c);
    SSL_CTX_free(cctx);
    ::close(sv[0]);
    // Joined after the client's end is closed: a server still waiting in SSL_accept then meets the
    // end of the stream and returns.
    server.join();
    // A refused handshake leaves errors queued on this thread, where the next OpenSSL call could
    // take them for its own.
    ERR_clear_error();
    return {ok, result};
}

std::string fingerprintOf(const std::string &pem)
{
    CertPtr cert = loadCert(pem);
    char *text = nullptr;
    unsigned int len = 0;
    EXPECT_EQ(get_x509_fingerprint(cert.get(), &text, &len), 0);
    // After a failure text is null; the empty string keeps the test going with a pin that matches
    // nothing.
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

TEST(TlsVerifyCallbacks, PinnedKeyAloneDecides)
{
    const std::string pin = fingerprintOf("leaf.pem");
    // Base64 uses letter case as data, so the lowered text stands for a different digest and must
    // be refused.
    std::string lower = pin;
    for (auto &ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const struct {
        const char *server;
        std::string pin;
        bool ok;
    } cases[] = {
        {"leaf", pin, true}, // no anchors at all: the chain does not verify, the pin accepts
        {"selfsigned", fingerprintOf("selfsigned.pem"), true},
        {"leaf", pin.substr(8), false},     // without the prefix
        {"leaf", lower, false},             // other letter case
        {"leaf", pin.substr(0, 40), false}, // a prefix of the pin
        {"leaf", pin + "A", false},         // longer than the pin
        {"wronghost", pin, false},          // another key
    };
    for (const auto &c : cases) {
        const VerifyCallback check = makePinnedKeyCheck(c.pin);
        const Outcome o = handshake(c.server, check, "zdm.test");
        EXPECT_EQ(o.ok, c.ok) << c.server << " " << c.pin;
        // An accepted pin must also clear the code left by the unverified chain; a refused one
        // shows 27 whatever that chain's own failure was.
        EXPECT_EQ(o.verifyResult, c.ok ? X509_V_OK : X509_V_ERR_CERT_UNTRUSTED) << c.server << " " << c.pin;
    }
}

TEST(TlsVerifyCallbacks, NativeTrustChainChecksBundleAndHost)
{
    // Holds just the root; the intermediate comes from the server's chain.
    EnvVar bundle("CURL_CA_BUNDLE", certs().file("root.pem").c_str());
    const struct {
        const char *server;
        const char *host;
        long result;
    } cases[] = {
        {"leaf", "zdm.test", X509_V_OK},
        {"leaf", "zdm.test.", X509_V_OK},
        {"leaf", "127.0.0.1", X509_V_OK}, // checked without a server name sent
        {"leaf", "", X509_V_ERR_HOSTNAME_MISMATCH},
        {"wronghost", "zdm.test", X509_V_ERR_HOSTNAME_MISMATCH},
        {"expired", "zdm.test", X509_V_ERR_CERT_HAS_EXPIRED},
        {"selfsigned", "zdm.test", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {"unknown", "zdm.test", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
    };
    for (const auto &c : cases) {
        const VerifyCallback check = makeNativeTrustChainCheck(c.host);
        // No anchor file and no server name, so the trust can only come from the bundle and the
        // host only from the callback.
        const Outcome o = handshake(c.server, check, nullptr);
        EXPECT_EQ(o.ok, c.result == X509_V_OK) << c.server << " " << c.host;
        EXPECT_EQ(o.verifyResult, c.result) << c.server << " " << c.host;
    }
}

// Replaces the file's text in place with text padded to size bytes, and gives it back the
// modification time it had: a change that size, identity and time do not show.
void rewriteUnseen(const std::string &path, std::string text, size_t size)
{
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_LE(text.size(), size);
    // Line ends after the PEM block do no harm, since the reader skips text outside the blocks.
    text.resize(size, '\n');
    // Opening for reading and writing neither truncates nor replaces the file, so its inode and
    // size stay. The unnamed stream is closed at the end of this statement, before the times are
    // set back.
    std::ofstream(path, std::ios::in | std::ios::out | std::ios::binary) << text;
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // Has to follow the write, which sets a new modification time.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // A failed ASSERT leaves only this helper, so the callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
}

// Nothing is kept between checks: each one reads the bundle as the file holds it then.
TEST(TlsVerifyTrustStore, EachCheckReadsTheBundleAfresh)
{
    zdmsim::TempDir dir;
    const std::string path = dir.file("bundle.pem");
    const std::string root = zdmsim::readFile(certs().file("root.pem"));
    const std::string other = zdmsim::readFile(certs().file("otherroot.pem"));
    // Large enough for either root, so that both versions can be padded to one size.
    const size_t size = std::max(root.size(), other.size()) + 16;
    // The file has to exist at full size first, because rewriteUnseen opens without creating and
    // compares sizes.
    std::ofstream(path) << std::string(size, '\n');
    ASSERT_NO_FATAL_FAILURE(rewriteUnseen(path, root, size));
    EnvVar bundle("CURL_CA_BUNDLE", path.c_str());

    const TrustStore trust;
    // One callback object serves all three handshakes, so anything it kept from the first would
    // show in the second.
    const VerifyCallback check = makeNativeTrustChainCheck("zdm.test");
    const auto first = trust.current();
    ASSERT_TRUE(first->certs);
    EXPECT_EQ(sk_X509_num(first->certs.get()), 1);
    ASSERT_NE(first->store, nullptr);
    EXPECT_EQ(handshake("leaf", check, nullptr).verifyResult, X509_V_OK);

    // The root the chain needs is gone from the bundle: the next check refuses it.
    ASSERT_NO_FATAL_FAILURE(rewriteUnseen(path, other, size));
    EXPECT_EQ(handshake("leaf", check, nullptr).verifyResult, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    // The new snapshot's certificate must differ from the one held since the first read, which
    // shows that the file was read again.
    EXPECT_NE(X509_cmp(sk_X509_value(trust.current()->certs.get(), 0), sk_X509_value(first->certs.get(), 0)),
              0);
    EXPECT_EQ(sk_X509_num(first->certs.get()), 1) << "a held snapshot stays as it was";

    // Putting the root back makes the chain pass again, so the refusal is not kept either.
    ASSERT_NO_FATAL_FAILURE(rewriteUnseen(path, root, size));
    EXPECT_EQ(handshake("leaf", check, nullptr).verifyResult, X509_V_OK);
}

TEST(TlsVerifyServerName, NoneForAddressesAndNoFinalDot)
{
    // An empty name stands for sending none. ::1 is listed beside fe80::1 because it is recognised
    // by the system parser and not by the pattern.
    const struct {
        const char *host, *name;
    } cases[] = {
        {"zdm.test", "zdm.test"},  {"zdm.test.", "zdm.test"}, {"127.0.0.1", ""}, {"fe80::1", ""}, {"::1", ""},
        {"localhost", "localhost"}};
    for (const auto &c : cases)
        EXPECT_EQ(serverNameFor(c.host), c.name) << c.host;
}

TEST(TlsVerifyCallbacks, ChainAndHostCheckNeverOverridesAFailedChain)
{
    const struct {
        const char *server;
        const char *host;
        bool ok;
    } cases[] = {
        {"leaf", "zdm.test", true},        {"leaf", "127.0.0.1", true},    {"leaf", "other.test", false},
        {"wronghost", "zdm.test", false},  {"expired", "zdm.test", false}, {"unknown", "zdm.test", false},
        {"selfsigned", "zdm.test", false},
    };
    for (const auto &c : cases) {
        const VerifyCallback check = makeChainAndHostCheck(c.host);
        // Here the client's own store gets the root, since this check accepts nothing that OpenSSL
        // has refused. The chain of wronghost verifies and fails on the name; expired, unknown and
        // selfsigned are turned down before their name is compared.
        EXPECT_EQ(handshake(c.server, check, c.host, "root.pem").ok, c.ok) << c.server << " " << c.host;
    }
}

} // namespace
