// Rapid connect, disconnect and failure cycles: every attempt reports CONNECTING and then exactly
// one DISCONNECTED, and nothing of an earlier attempt shows up later. Also built with
// ThreadSanitizer (scripts/test under CI=true).
#include "client_harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Drives one client through many short attempts against a port that refuses and a peer that stays
// silent. The loop index decides how many passes run before the disconnect, so the cancellation
// meets the attempt at different stages. After each attempt the events it added are checked as a
// group, and one more pass then has to leave the list unchanged. Both peers live on loopback ports
// chosen by the system.
constexpr int kCycles = 200;

// A loopback listener that accepts and then never speaks: TCP connects, a TLS handshake stalls.
class StallingPeer {
public:
    // The socket is listening and the port is known before the thread starts, so a client can
    // connect as soon as the constructor returns.
    StallingPeer()
    {
        mListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        ::bind(mListen, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(mListen, 64);
        ::getsockname(mListen, reinterpret_cast<sockaddr *>(&sa), &len);
        mPort = ntohs(sa.sin_port);
        mThread = std::thread([this] {
            while (!mStop) {
                pollfd p{mListen, POLLIN, 0};
                // The timeout lets the loop look at mStop about every 20 ms; a blocking accept
                // would keep the destructor waiting in join.
                if (::poll(&p, 1, 20) > 0) {
                    const int fd = ::accept(mListen, nullptr, nullptr);
                    // The descriptor is kept open, since closing it would end the connection the
                    // client is meant to wait on. With one connection per cycle in two modes, up
                    // to 400 can pile up.
                    if (fd >= 0)
                        mAccepted.push_back(fd);
                }
            }
        });
    }
    ~StallingPeer()
    {
        mStop = true;
        // Joined before the list is read: after that no other thread touches mAccepted, which is
        // why it needs no lock.
        mThread.join();
        for (int fd : mAccepted)
            ::close(fd);
        ::close(mListen);
    }
    uint16_t port() const { return mPort; }

private:
    int mListen = -1;
    uint16_t mPort = 0;
    // Atomic because the destructor writes it while the thread reads it.
    std::atomic<bool> mStop{false};
    std::vector<int> mAccepted;
    std::thread mThread;
};

// A loopback port with nothing listening: connects are refused.
uint16_t refusingPort(int &holder)
{
    // The caller must keep this descriptor open as long as it uses the port, and close it
    // afterwards. While it is bound, no other process can start listening there.
    holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(holder, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    ::getsockname(holder, reinterpret_cast<sockaddr *>(&sa), &len);
    return ntohs(sa.sin_port);
}

// Any trust anchor will do: the peer never answers the handshake.
std::string selfSignedPem()
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    // The field counts from 0, so 2 means X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("stress"),
                               -1, -1, 0);
    // Issuer and subject are the same name, which together with signing by its own key makes the
    // certificate self-signed.
    X509_set_issuer_name(cert, name);
    // Signing comes last because the signature covers the fields set above.
    X509_sign(cert, key, EVP_sha256());
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    // The data still belongs to the BIO, so it is copied before the BIO is freed.
    std::string pem(data, static_cast<size_t>(len));
    BIO_free(bio);
    X509_free(cert);
    EVP_PKEY_free(key);
    return pem;
}

// Checks that the events since `from` are CONNECTING, at most one CONNECTED, then DISCONNECTED.
void expectOneAttempt(const ClientEvents &e, size_t from, int cycle)
{
    // Guards the indexing below. A failed assertion leaves this helper but not the calling loop.
    ASSERT_GE(e.states.size(), from + 2) << "cycle " << cycle;
    EXPECT_EQ(e.states[from].state, CLIENT_STATE_CONNECTING) << "cycle " << cycle;
    EXPECT_EQ(e.states.back().state, CLIENT_STATE_DISCONNECTED) << "cycle " << cycle;
    size_t connected = 0;
    // Looks at the events between the first and the last. With from = 4 and 7 events that is index
    // 5; if it is CONNECTED, the sum below is 7 - 4 = 2 + 1. Another state in between is not
    // counted and breaks that equality.
    for (size_t i = from + 1; i + 1 < e.states.size(); ++i)
        connected += e.states[i].state == CLIENT_STATE_CONNECTED;
    EXPECT_EQ(e.states.size() - from, 2 + connected) << "cycle " << cycle;
    EXPECT_LE(connected, 1u) << "cycle " << cycle;
}

TEST(TlsTcpClientStress, RefusedConnectsFailCleanlyOrAreCancelled)
{
    int holder = -1;
    const uint16_t port = refusingPort(holder);
    HarnessClient c;
    ASSERT_EQ(tls_tcp_client_initialise(c.get()), KVO_SUCCESS);
    testing::internal::CaptureStdout(); // standard error stays free for sanitizer reports
    for (int i = 0; i < kCycles; ++i) {
        const size_t from = c.events.states.size();
        tls_tcp_client_connect(c.get(), "127.0.0.1", port);
        // A third of the cycles cancels at once, a third after 0 to 3 passes, and a third waits
        // for the refusal. Cycle 7, for example, runs 3 passes and then disconnects.
        if (i % 3 == 0) {
            tls_tcp_client_disconnect(c.get()); // before anything was handled
        } else {
            for (int p = 0; p < i % 4; ++p)
                c.pass(0ms);
            // The refusal may already have been reported by now; the disconnect then adds nothing,
            // so one DISCONNECTED is expected either way.
            if (i % 3 == 1)
                tls_tcp_client_disconnect(c.get());
            else
                ASSERT_TRUE(c.pumpUntil([&] { return c.events.last() == CLIENT_STATE_DISCONNECTED; }, 5s));
        }
        expectOneAttempt(c.events, from, i);
        const size_t settled = c.events.states.size();
        // Gives operations left over from the cancelled attempt a chance to complete; their
        // handlers must stay silent.
        c.pass(1ms);
        EXPECT_EQ(c.events.states.size(), settled) << "stale event after cycle " << i;
    }
    testing::internal::GetCapturedStdout();
    ::close(holder);
    EXPECT_TRUE(c.events.messages.empty());
}

TEST(TlsTcpClientStress, StallingPeerPlainAndTls)
{
    // Declared before the clients, so it outlives them and does not close a connection under them.
    StallingPeer peer;
    for (bool tls : {false, true}) {
        HarnessClient c;
        if (tls)
            ASSERT_EQ(tls_tcp_client_initialise_from_buffer(c.get(), selfSignedPem().c_str()), KVO_SUCCESS);
        else
            ASSERT_EQ(tls_tcp_client_initialise(c.get()), KVO_SUCCESS);
        testing::internal::CaptureStdout();
        for (int i = 0; i < kCycles; ++i) {
            const size_t from = c.events.states.size();
            tls_tcp_client_connect(c.get(), "127.0.0.1", peer.port());
            // Runs 0 to 4 passes. In plain mode that may be enough for CONNECTED, which
            // expectOneAttempt allows; in TLS mode the handshake gets no answer.
            for (int p = 0; p < i % 5; ++p)
                c.pass(1ms);
            // Queued at whatever stage the attempt has reached, so the disconnect also has to cope
            // with a message not yet sent.
            tls_tcp_client_enqueue_message(c.get(), 1, "hello", 5);
            tls_tcp_client_disconnect(c.get());
            expectOneAttempt(c.events, from, i);
            const size_t settled = c.events.states.size();
            c.pass(1ms);
            EXPECT_EQ(c.events.states.size(), settled) << "stale event after cycle " << i;
        }
        testing::internal::GetCapturedStdout();
        // The peer sends nothing, so a message here could not have come from it.
        EXPECT_TRUE(c.events.messages.empty());
    }
}

} // namespace
