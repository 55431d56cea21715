// The framed TLS client against the domain-manager simulator (and openssl s_server) on loopback:
// state reporting, framing in both directions, certificate checks and teardown.
#include "client_harness.h"
#include "zdm_sim.h"
#include "TlsVerify.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <openssl/pem.h>

namespace {

using namespace std::chrono_literals;

// Runs the C interface against a scripted simulator process on loopback, and once against openssl
// s_server. A test describes the server in a JSON script, initialises a client, connects and then
// pumps passes until the recorded events or the simulator log show the expected result. Nothing
// moves between passes, so what is recorded before the first pump came from inside a call. The
// tests share one generated certificate set, while clients and servers are created per test or per
// case.
const zdmsim::CertSet &certs()
{
    // Created on first use and kept until the process ends, so the tests that need certificates
    // share one set and its directory stays valid for them.
    static zdmsim::CertSet set;
    return set;
}

// For "leaf" the result is {"cert_dir":"...","tls":{"name":"leaf"}}. The extra text goes in behind
// a comma, so it must be finished "key":value pairs without outer braces. Nothing is escaped here.
std::string tlsScript(const std::string &name, const std::string &extra = "")
{
    return "{\"cert_dir\":\"" + certs().path() + "\",\"tls\":{\"name\":\"" + name + "\"}" +
           (extra.empty() ? "" : "," + extra) + "}";
}

// Looks at the latest event, so it turns false again once the connection ends or a new attempt
// starts.
bool connected(const HarnessClient &c)
{
    return c.events.last() == CLIENT_STATE_CONNECTED;
}
// Looks at the whole history, so it stays true after the first disconnect. A test that reconnects
// with the same client has to compare counts instead.
bool disconnected(const HarnessClient &c)
{
    return c.events.count(CLIENT_STATE_DISCONNECTED) > 0;
}

// Sets an environment variable for one scope and puts the former state back, telling a variable
// that was unset from one that was empty. The environment belongs to the whole process, so other
// tests would otherwise see the change.
class EnvVar {
public:
    EnvVar(const char *name, const std::string &value) : mName(name)
    {
        // The old value is copied because setenv may invalidate the pointer that getenv returned.
        if (const char *old = std::getenv(name))
            mOld = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvVar()
    {
        if (mOld)
            ::setenv(mName, mOld->c_str(), 1);
        else
            ::unsetenv(mName);
    }

private:
    // Kept as a pointer, so the name must outlive the object; a string literal does.
    const char *mName;
    std::optional<std::string> mOld;
};

TEST(TlsTcpClientSim, ConnectsExchangesFramesAndReportsInLaterPasses)
{
    // On connect the server sends a type 3 frame in 1-byte writes. It echoes type 7 frames and has
    // no action for other types, so the type 6 frame sent below can be seen in its log alone.
    zdmsim::Simulator sim(
        tlsScript("leaf", "\"on_connect\":[{\"send\":{\"type\":3,\"text\":\"domains\",\"chunk\":1}}],"
                          "\"on_frame\":[{\"type\":7,\"actions\":[{\"echo\":true}]}]"));
    HarnessClient c;
    kvo_sockaddr_t addr;
    EXPECT_EQ(tls_tcp_client_get_address(c.get(), 1, &addr), KVO_ERR_NOTCONN);
    tls_tcp_client_connect(c.get(), "localhost", sim.port()); // before any initialisation: ignored
    EXPECT_TRUE(c.events.states.empty());

    ASSERT_EQ(tls_tcp_client_initialise_from_file(c.get(), certs().file("root.pem").c_str()), KVO_SUCCESS);
    tls_tcp_client_connect(c.get(), "localhost", sim.port());
    // One event before any pass has run: connect reports CONNECTING itself and does not wait for
    // the pump.
    ASSERT_EQ(c.events.states.size(), 1u);
    EXPECT_EQ(c.events.states[0].state, CLIENT_STATE_CONNECTING);
    EXPECT_EQ(c.events.states[0].pass, 0); // from inside connect
    EXPECT_EQ(tls_tcp_client_get_address(c.get(), 1, &addr), KVO_ERR_NOTCONN);
    tls_tcp_client_connect(c.get(), "localhost", sim.port()); // while connecting: ignored
    EXPECT_EQ(c.events.states.size(), 1u);

    ASSERT_TRUE(c.pumpUntil([&] { return connected(c); }));
    EXPECT_GT(c.events.states.back().pass, 1); // handshake and activation are separate passes

    // Both addresses become available with the connection; the same query gave KVO_ERR_NOTCONN
    // before and during the attempt.
    ASSERT_EQ(tls_tcp_client_get_address(c.get(), 1, &addr), KVO_SUCCESS);
    EXPECT_EQ(kvo_sockaddr_port(&addr), sim.port());
    ASSERT_EQ(tls_tcp_client_get_address(c.get(), 0, &addr), KVO_SUCCESS);
    EXPECT_TRUE(kvo_sockaddr_is_loopback(&addr));

    // The 1-byte writes of the simulator arrive as one message.
    ASSERT_TRUE(c.pumpUntil([&] { return !c.events.messages.empty(); }));
    EXPECT_EQ(c.events.messages[0].type, 3u);
    EXPECT_EQ(c.events.messages[0].payload, "domains");

    tls_tcp_client_enqueue_message(c.get(), 6, nullptr, 0);
    // The text has 7 characters; length 8 sends its terminating zero too, which shows that
    // payloads are counted and not treated as C strings.
    tls_tcp_client_enqueue_message(c.get(), 7, "{\"a\":1}", 8);
    // Waits for the server's log, because enqueueing returns before the frame has arrived there.
    ASSERT_TRUE(sim.waitForLog({"\"dir\":\"in\"", "\"type\":6", "\"size\":0,\"hex\":\"\""}));
    ASSERT_TRUE(c.pumpUntil([&] { return c.events.messages.size() == 2; }));
    EXPECT_EQ(c.events.messages[1].type, 7u);
    // The explicit length keeps the trailing zero in the expected string; without it the
    // comparison would be against 7 bytes.
    EXPECT_EQ(c.events.messages[1].payload, std::string("{\"a\":1}\0", 8));
    const auto in = sim.logLines({"\"dir\":\"in\""});
    ASSERT_EQ(in.size(), 2u);
    // The client stamps its own frames with one word and expects another from the server:
    // 3105503014 going out, 3105503013 coming in, as the bad sync test shows.
    EXPECT_NE(in[0].find("\"sync\":3105503014"), std::string::npos); // 0xB91A3726
    EXPECT_NE(in[0].find("\"type\":6"), std::string::npos);

    // A server frame of payload size 0 is a message without payload.
    sim.control(R"({"cmd":"do","actions":[{"send":{"type":6}}]})");
    ASSERT_TRUE(c.pumpUntil([&] { return c.events.messages.size() == 3; }));
    // The proxy hands over null and not a pointer to zero bytes, and the harness records that
    // difference.
    EXPECT_TRUE(c.events.messages[2].nullPayload);

    const size_t before = c.events.states.size();
    c.release(); // deleting a connected client makes no callback
    EXPECT_EQ(c.events.states.size(), before);
}

TEST(TlsTcpClientSim, BadSyncWordGivesOneLineAndOneDisconnect)
{
    zdmsim::Simulator sim(tlsScript("leaf"));
    HarnessClient c;
    ASSERT_EQ(tls_tcp_client_initialise_from_file(c.get(), certs().file("root.pem").c_str()), KVO_SUCCESS);
    tls_tcp_client_connect(c.get(), "127.0.0.1", sim.port());
    ASSERT_TRUE(c.pumpUntil([&] { return connected(c); }));
    // Capturing starts after the handshake, so the output can be compared as a whole below.
    testing::internal::CaptureStdout();
    // Two bad frames are sent together. If the client kept parsing after the first, the second
    // would add another line or another disconnect.
    sim.control(R"({"cmd":"do","actions":[{"send":{"type":1,"sync":305419896,"text":"x"}},)"
                R"({"send":{"type":1,"sync":305419896,"text":"y"}}]})");
    ASSERT_TRUE(c.pumpUntil([&] { return disconnected(c); }));
    // Gives a second report time to appear before the counts are checked.
    c.pumpFor(200ms);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Bad Sync String (expected=3105503013, received=305419896).\n");
    EXPECT_EQ(c.events.count(CLIENT_STATE_DISCONNECTED), 1);
    EXPECT_TRUE(c.events.messages.empty());
}

TEST(TlsTcpClientSim, OversizedHeaderIsACleanReadError)
{
    zdmsim::Simulator sim(tlsScript("leaf"));
    // One size is the largest a 32-bit field can hold, where adding anything to it in 32 bits
    // would wrap; the other is one byte above the limit of 4096 set below.
    for (uint32_t declared : {0xFFFFFFFFu, 4097u}) {
        HarnessClient c;
        ASSERT_EQ(tls_tcp_client_initialise_from_file(c.get(), certs().file("root.pem").c_str()),
                  KVO_SUCCESS);
        ASSERT_EQ(tls_tcp_client_set_max_payload_size(c.get(), 4096), KVO_SUCCESS);
        tls_tcp_client_connect(c.get(), "localhost", sim.port());
        ASSERT_TRUE(c.pumpUntil([&] { return connected(c); }));
        // No body follows the header, so the client has to refuse on the declared size alone. One
        // that waited for the payload would leave the test hanging until the pump gives up.
        sim.control(R"({"cmd":"do","actions":[{"send":{"type":2,"header_only":true,"size":)" +
                    std::to_string(declared) + "}}]}");
        ASSERT_TRUE(c.pumpUntil([&] { return disconnected(c); })) << declared;
        EXPECT_TRUE(c.events.messages.empty());
        // The same handle connects again after the failure.
        tls_tcp_client_connect(c.get(), "localhost", sim.port());
        // Testing the latest event works here, while the disconnect count is already 1 from the
        // refused frame.
        ASSERT_TRUE(c.pumpUntil([&] { return connected(c); }));
    }
}

TEST(TlsTcpClientSim, CertificateChecksRefuseWhatTheAnchorsAndHostDoNotCover)
{
    // The leaf certificate is accepted under both the name and the address. The other four each
    // fail although the TCP connection itself succeeds.
    const struct {
        const char *server;
        const char *host;
        bool ok;
    } cases[] = {
        {"leaf", "localhost", true},        {"leaf", "127.0.0.1", true},
        {"wronghost", "localhost", false},  {"expired", "localhost", false},
        {"selfsigned", "localhost", false}, {"unknown", "localhost", false},
    };
    for (const auto &k : cases) {
        // The certificate is part of the start script, so a case needs its own simulator.
        zdmsim::Simulator sim(tlsScript(k.server));
        HarnessClient c;
        ASSERT_EQ(tls_tcp_client_initialise_from_file(c.get(), certs().file("root.pem").c_str()),
                  KVO_SUCCESS);
        testing::internal::CaptureStdout();
        tls_tcp_client_connect(c.get(), k.host, sim.port());
        // Waits for either outcome, so a wrong result shows up in the comparison below and not as
        // a timeout.
        ASSERT_TRUE(c.pumpUntil([&] { return connected(c) || disconnected(c); })) << k.server;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(connected(c), k.ok) << k.server << " " << k.host;
        if (!k.ok) {
            EXPECT_NE(out.find("Handshake failed: "), std::string::npos) << out;
        }
    }
}

TEST(TlsTcpClientSim, NativeTrustChainUsesTheBundleAndTheHostName)
{
    // Declared before the clients, so the variable is still set while they connect and is restored
    // after they are gone.
    EnvVar bundle("CURL_CA_BUNDLE", certs().file("root.pem"));
    const struct {
        const char *server;
        const char *host;
        bool ok;
    } cases[] = {
        {"leaf", "localhost", true},        {"leaf", "127.0.0.1", true},
        {"wronghost", "localhost", false},  {"expired", "localhost", false},
        {"selfsigned", "localhost", false}, {"unknown", "localhost", false},
    };
    for (const auto &k : cases) {
        zdmsim::Simulator sim(tlsScript(k.server));
        HarnessClient c;
        // The context's own anchors do not cover the test root: the bundle decides.
        ASSERT_EQ(tls_tcp_client_initialise_from_file(c.get(), certs().file("otherroot.pem").c_str()),
                  KVO_SUCCESS);
        // Same table as in the previous test, but the anchors loaded above would refuse the leaf.
        // The two accepted cases therefore prove that the bundle was used, and "wronghost" that
        // the host name is still checked.
        ASSERT_EQ(tls_tcp_client_set_use_native_trustchain(c.get()), KVO_SUCCESS);
        tls_tcp_client_connect(c.get(), k.host, sim.port());
        ASSERT_TRUE(c.pumpUntil([&] { return connected(c) || disconnected(c); })) << k.server;
        EXPECT_EQ(connected(c), k.ok) << k.server << " " << k.host;
    }
}

// Returns the fingerprint text of the certificate in a PEM file, in the form the pinning call
// takes, or an empty string when there is no text. The text is copied into the string before its C
// buffer is freed.
std::string fingerprint(const std::string &pem)
{
    FILE *f = std::fopen(pem.c_str(), "r");
    X509 *cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f)
        std::fclose(f);
    char *text = nullptr;
    unsigned int len = 0;
    get_x509_fingerprint(cert, &text, &len);
    X509_free(cert);
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

TEST(TlsTcpClientSim, PinnedKeyAcceptsExactlyThatKey)
{
    zdmsim::Simulator sim(tlsScript("selfsigned"));
    const std::string pin = fingerprint(certs().file("selfsigned.pem"));
    ASSERT_EQ(pin.size(), 52u);
    // The right pin, the same pin one character short, and the pin of another key. The short one
    // would pass if the comparison stopped at the end of the shorter string.
    for (const std::string &candidate : {pin, pin.substr(0, 51), fingerprint(certs().file("leaf.pem"))}) {
        HarnessClient c;
        // The root does not cover the self-signed certificate, so a connection can be due to the
        // pin alone.
        ASSERT_EQ(tls_tcp_client_initialise_from_file(c.get(), certs().file("root.pem").c_str()),
                  KVO_SUCCESS);
        ASSERT_EQ(tls_tcp_client_set_pinned_public_key(c.get(), candidate.c_str()), KVO_SUCCESS);
        tls_tcp_client_connect(c.get(), "localhost", sim.port());
        ASSERT_TRUE(c.pumpUntil([&] { return connected(c) || disconnected(c); }));
        EXPECT_EQ(connected(c), candidate == pin) << candidate;
        // Cleared, the default check refuses the self-signed certificate again.
        tls_tcp_client_disconnect(c.get());
        ASSERT_EQ(tls_tcp_client_clear_custom_verify_callback(c.get()), KVO_SUCCESS);
        tls_tcp_client_connect(c.get(), "localhost", sim.port());
        // The count is 1 before this attempt in either case: an accepted client was disconnected
        // by the call above, while a refused one had already reported it and the call added
        // nothing. The second refusal makes it 2.
        ASSERT_TRUE(c.pumpUntil([&] { return c.events.count(CLIENT_STATE_DISCONNECTED) == 2; }));
        EXPECT_FALSE(connected(c));
    }
}

TEST(TlsTcpClientSim, DisconnectWhileConnectingReportsOnceFromInsideTheCall)
{
    // The server accepts the TCP connection but does not go on with the handshake, which holds the
    // client in the connecting state for as long as the test needs.
    zdmsim::Simulator sim(tlsScript("leaf", "\"handshake\":\"stall\""));
    HarnessClient c;
    ASSERT_EQ(tls_tcp_client_initialise_from_file(c.get(), certs().file("root.pem").c_str()), KVO_SUCCESS);
    tls_tcp_client_connect(c.get(), "localhost", sim.port());
    // The connect itself starts once a pass has handled the resolve.
    ASSERT_TRUE(c.pumpUntil([&] { return !sim.logLines({"\"event\":\"accept\""}).empty(); }));
    // Leaves time for the client to get from the TCP connection into the stalled handshake.
    c.pumpFor(100ms);
    tls_tcp_client_enqueue_message(c.get(), 1, "x", 1); // no connection yet: dropped
    tls_tcp_client_disconnect(c.get());
    ASSERT_EQ(c.events.states.size(), 2u);
    EXPECT_EQ(c.events.states[1].state, CLIENT_STATE_DISCONNECTED);
    // Pass 0 means that disconnect made the callback itself and did not leave it to a later pass.
    EXPECT_EQ(c.events.states[1].pass, 0);
    tls_tcp_client_disconnect(c.get()); // already disconnected: nothing
    // The cancelled operations complete during these passes; their completion must not be reported
    // as a second disconnect.
    c.pumpFor(200ms);
    EXPECT_EQ(c.events.states.size(), 2u);
    // Confirms that the message queued while connecting was dropped and not sent later.
    EXPECT_TRUE(sim.logLines({"\"dir\":\"in\""}).empty());
}

TEST(TlsTcpClientSim, PlainModeAndPeerDrop)
{
    // Without a "tls" entry the simulator speaks plain TCP, matching the initialise call without
    // certificates. The rule names no type, so it applies to the type 5 frame.
    zdmsim::Simulator sim(R"({"on_frame":[{"actions":[{"echo":true},{"drop":true}]}]})");
    HarnessClient c;
    ASSERT_EQ(tls_tcp_client_initialise(c.get()), KVO_SUCCESS);
    tls_tcp_client_connect(c.get(), "127.0.0.1", sim.port());
    ASSERT_TRUE(c.pumpUntil([&] { return connected(c); }));
    // A payload of zero bytes; the length is passed explicitly because the string would count as
    // empty.
    tls_tcp_client_enqueue_message(c.get(), 5, "\0\0\0\0", 4);
    ASSERT_TRUE(c.pumpUntil([&] { return disconnected(c); }));
    // The peer closes right after its echo, so the reply must be delivered although the end of the
    // connection is close behind it.
    ASSERT_EQ(c.events.messages.size(), 1u);
    EXPECT_EQ(c.events.messages[0].type, 5u);
    EXPECT_EQ(c.events.count(CLIENT_STATE_DISCONNECTED), 1);
}

TEST(TlsTcpClientSim, ResolveFailureAndRefusedPortDisconnect)
{
    HarnessClient c;
    ASSERT_EQ(tls_tcp_client_initialise(c.get()), KVO_SUCCESS);
    testing::internal::CaptureStdout();
    // The .invalid domain is reserved and does not resolve, so the attempt ends before a socket is
    // connected.
    tls_tcp_client_connect(c.get(), "no-such-host.invalid", 4000);
    ASSERT_TRUE(c.pumpUntil([&] { return disconnected(c); }));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Resolve failed: "), std::string::npos);

    // A port nobody listens on.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so bind picks a free one and getsockname reads it back. The socket
    // stays bound but does not listen: connects are refused, and no other process can take the
    // port meanwhile.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ::getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
    // A failed connect is reported on standard error, a failed resolve on standard output, hence
    // the two kinds of capture.
    testing::internal::CaptureStderr();
    tls_tcp_client_connect(c.get(), "127.0.0.1", ntohs(sa.sin_port));
    // The same client is used again, so this is its second disconnect.
    ASSERT_TRUE(c.pumpUntil([&] { return c.events.count(CLIENT_STATE_DISCONNECTED) == 2; }));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Connect failed: "), std::string::npos);
    ::close(s);
}

TEST(TlsTcpClientSim, InitialiseFromBufferNeedsCertificates)
{
    const std::string root = zdmsim::readFile(certs().file("root.pem"));
    const std::string inter = zdmsim::readFile(certs().file("inter.pem"));
    HarnessClient c;
    EXPECT_EQ(tls_tcp_client_initialise_from_buffer(c.get(), root.c_str()), KVO_SUCCESS);
    // Initialising again is allowed while there is no connection, and one buffer may hold several
    // certificates.
    EXPECT_EQ(tls_tcp_client_initialise_from_buffer(c.get(), (root + inter).c_str()), KVO_SUCCESS);
    EXPECT_NE(tls_tcp_client_initialise_from_buffer(c.get(), ""), KVO_SUCCESS);
    EXPECT_NE(tls_tcp_client_initialise_from_buffer(c.get(), "not a certificate"), KVO_SUCCESS);
    // Replaces characters 40 to 43 by signs that base64 does not use, keeping the length. A PEM
    // header line takes 28 characters with its newline, so the damage lands in the body. The
    // intact root in front must not make the buffer acceptable.
    std::string damaged = root + inter.substr(0, 40) + "@@@@" + inter.substr(44);
    EXPECT_NE(tls_tcp_client_initialise_from_buffer(c.get(), damaged.c_str()), KVO_SUCCESS);
    EXPECT_EQ(tls_tcp_client_initialise_from_buffer(c.get(), nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_NE(tls_tcp_client_initialise_from_file(c.get(), certs().file("missing.pem").c_str()), KVO_SUCCESS);

    // With the root from the buffer the simulator is accepted.
    zdmsim::Simulator sim(tlsScript("leaf"));
    // The failed attempts above do not spoil the client: a good buffer still works afterwards.
    ASSERT_EQ(tls_tcp_client_initialise_from_buffer(c.get(), root.c_str()), KVO_SUCCESS);
    tls_tcp_client_connect(c.get(), "localhost", sim.port());
    ASSERT_TRUE(c.pumpUntil([&] { return connected(c); }));
    // With a connection up the client throws its state error, which the wrapper maps to this code.
    EXPECT_EQ(tls_tcp_client_initialise_from_buffer(c.get(), root.c_str()), KVO_ERR_INVALIDSTATE);
}

// The server name: the host name, and none for an address literal.
TEST(TlsTcpClientSim, SendsTheHostAsServerNameToOpensslServer)
{
    // s_server refuses a handshake whose server name is not the one it serves; one without a
    // server name gets its default certificate.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 finds a free port, which is released again so that s_server can listen on
    // it.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&sa), &len);
    const int port = ntohs(sa.sin_port);
    ::close(probe);
    zdmsim::TempDir dir;
    const std::string q = zdmsim::shellQuote(certs().path());
    // The exec makes $! the process id of openssl itself; without it the id would be that of a
    // subshell and the final kill would miss the server. Output goes to a file, so runCommand
    // reads just the id and is not held up by a server keeping the pipe open.
    const std::string cmd =
        "cd " + q + " && exec openssl s_server -accept 127.0.0.1:" + std::to_string(port) +
        " -cert leaf.pem -key leaf.key -cert_chain inter.pem -cert2 leaf.pem -key2 leaf.key"
        " -servername localhost -servername_fatal -naccept 3 -quiet >" +
        zdmsim::shellQuote(dir.file("out")) + " 2>&1 </dev/null & echo $!";
    const int pid = std::atoi(zdmsim::runCommand(cmd).c_str());
    // atoi gives 0 when there is no number, and kill with 0 would signal the test's own process
    // group.
    ASSERT_GT(pid, 0);
    // The server-name context sends the leaf alone: the client also trusts the intermediate.
    {
        // The inner scope closes the stream, so the file is complete before the client reads it.
        std::ofstream anchors(dir.file("anchors.pem"));
        anchors << zdmsim::readFile(certs().file("root.pem")) << zdmsim::readFile(certs().file("inter.pem"));
    }
    HarnessClient c;
    ASSERT_EQ(tls_tcp_client_initialise_from_file(c.get(), dir.file("anchors.pem").c_str()), KVO_SUCCESS);
    bool up = false;
    // Waits up to 100 times 50 ms, about 5 seconds. The socket table is queried because a trial
    // connection would use up one of the 3 that -naccept grants.
    for (int i = 0; i < 100 && !up; ++i) {
        std::this_thread::sleep_for(50ms);
        up = zdmsim::runCommand("ss -Hltn 'sport = :" + std::to_string(port) + "'").find("LISTEN") !=
             std::string::npos;
    }
    ASSERT_TRUE(up);
    const struct {
        const char *host;
        bool ok;
    } cases[] = {
        {"127.0.0.1", true}, // no server name for an address (a name of "127.0.0.1" is refused)
        {"localhost", true},
    };
    // One client serves both cases, so an event counts as new when it exceeds the totals of the
    // previous round.
    int connects = 0, disconnects = 0;
    for (const auto &k : cases) {
        tls_tcp_client_connect(c.get(), k.host, port);
        // s_server may end the session at once (its input is empty): being connected once is enough.
        ASSERT_TRUE(c.pumpUntil([&] {
            return c.events.count(CLIENT_STATE_CONNECTED) > connects ||
                   c.events.count(CLIENT_STATE_DISCONNECTED) > disconnects;
        })) << k.host;
        EXPECT_EQ(c.events.count(CLIENT_STATE_CONNECTED) > connects, k.ok) << k.host;
        tls_tcp_client_disconnect(c.get());
        // Returns at once if the server had already ended the session; otherwise it collects the
        // disconnect, so that it cannot be taken for the next case's result.
        c.pumpUntil([&] { return c.events.count(CLIENT_STATE_DISCONNECTED) > disconnects; });
        connects = c.events.count(CLIENT_STATE_CONNECTED);
        disconnects = c.events.count(CLIENT_STATE_DISCONNECTED);
    }
    // The client goes first, so the end of the server cannot reach it as an event.
    c.release();
    ::kill(pid, SIGTERM);
}

} // namespace
