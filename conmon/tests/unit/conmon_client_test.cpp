// The conmon client against a scripted local server on a UNIX datagram socket: session, request
// handles, routing by mode and environment kind, dispatch of the server's datagrams and the
// subscription tables.

#include "../../src/conmon_client_private.h"
#include "../../src/conmon_client_routing.h"
#include "conmon.h"
#include "zapi.h"
#include "zapi_domain_source.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The test's stand-in for the local server: a bound datagram socket that answers with the codec's
// own server-side writers.
struct FakeServer {
    std::string dir, path;
    int fd = -1;
    // Sender of the latest datagram, filled in by recv and used as the target of every send. A
    // test must receive once before it can answer, and after a reconnect the next recv moves the
    // replies to the client's new path.
    sockaddr_un peer{};
    socklen_t peer_len = 0;

    FakeServer()
    {
        char tmpl[] = "/tmp/cc39-XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/conmon.server";
        fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The address was zeroed and at most size minus one bytes are copied, so the path stays
        // terminated. The path itself is 30 characters: 16 for the directory and 14 for the socket
        // name.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    }
    ~FakeServer()
    {
        // Closing a bound Unix socket leaves its file in place; the removal of the directory takes
        // it away.
        close(fd);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // Waits for one datagram on the calling thread and does not run the client meanwhile. A
    // timeout of 0 only looks whether something is there. Timeouts, errors and datagrams shorter
    // than a head all give false, though a short one has then been taken from the queue.
    bool recv(conmon_ipc_message_t &m, int timeout_ms = 1000)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return false;
        peer_len = sizeof peer;
        ssize_t n = recvfrom(fd, m.data, sizeof m.data, 0, reinterpret_cast<sockaddr *>(&peer), &peer_len);
        return n >= static_cast<ssize_t>(CONMON_IPC_HEAD_SIZE);
    }
    std::string peer_path() const { return peer.sun_path; }
    void send_raw(const void *data, size_t len)
    {
        // A failed assertion here ends only this helper, as it returns void; the test itself goes
        // on and sees the failure later, usually as a missing answer.
        ASSERT_EQ(sendto(fd, data, len, 0, reinterpret_cast<const sockaddr *>(&peer), peer_len),
                  static_cast<ssize_t>(len));
    }
    // The length comes from the size field in the head, so whoever patches a message by hand must
    // also patch its size before sending it.
    void send(const conmon_ipc_message_t &m) { send_raw(m.data, conmon_ipc_message_get_size(&m)); }
    // Answers with a bare head. Version and sequence number are copied from the request, because
    // the client finds the waiting request by that number. The default opcode 0xFFFF stands for
    // the request's own; passing another one makes an answer that does not fit its request.
    void answer(const conmon_ipc_message_t &req, uint16_t status, uint16_t opcode = 0xFFFF)
    {
        conmon_ipc_message_t r;
        conmon_ipc_write_head(&r, conmon_ipc_message_get_version(&req), conmon_ipc_message_get_seqnum(&req),
                              opcode == 0xFFFF ? conmon_ipc_message_get_opcode(&req) : opcode, status);
        send(r);
    }
    // Completes the Connect exchange. The names "board" and "example.local", the empty network
    // list and process id 1 are what the client knows afterwards, and later tests compare against
    // these values, for instance to show that an event repeating them is no change.
    void accept_connect(const conmon_ipc_message_t &req, uint16_t flags = 0x11, const char *name = "board")
    {
        tarvo_version_t v{};
        conmon_instance_id_t id{};
        // The length is written out because the id contains zero bytes, at which a string copy
        // would stop.
        std::memcpy(id.device_id.data, "\x00\x1d\xc1\xff\xfe\x00\x00\x01", 8);
        id.process_id = 1;
        conmon_networks_t nets{};
        conmon_ipc_message_t r;
        ASSERT_EQ(
            conmon_ipc_write_connect_response(&r, &req, flags, &v, 0, name, "example.local", &id, &nets),
            KVO_SUCCESS);
        send(r);
    }
    void event(const conmon_ipc_message_t &m) { send(m); }
};

// Fills the whole id with one byte. The tests use three fills, which the client turns into its
// domain modes: 0x00 gives NONE, 0xFF gives ADHOC and 0x42 gives MANAGED.
tarvo_domain_uuid_t uuid_of(uint8_t fill)
{
    tarvo_domain_uuid_t u;
    std::memset(u.data, fill, sizeof u.data);
    return u;
}

// A domain source reporting a chosen domain and environment kind.
struct FakeSource {
    // The defaults describe an ad hoc domain of kind 2; a test that needs something else sets the
    // fields before handing the source over.
    zapi_core_domain_info_t current{uuid_of(0xFF), 0xffffffffu, 5};
    zapi_environment_t kind = 2;
    zapi_domain_source_t source()
    {
        zapi_domain_source_t s{};
        // The returned struct points back at this object, so the FakeSource must stay where it is
        // and outlive the zapi instance that uses it. The lambdas capture nothing, which lets them
        // convert to plain function pointers, and they read the fields anew on each call.
        s.context = this;
        s.get_zapi_environment = [](void *c) { return static_cast<FakeSource *>(c)->kind; };
        s.get_current_domain = [](void *c) { return static_cast<FakeSource *>(c)->current; };
        return s;
    }
};

// Collects what the callbacks saw, in order of arrival. The lists in sub_changes hold pointers to
// the client's own records, so a test can compare addresses with the table, but must not follow
// them once the client is deleted.
struct Recorder {
    std::vector<std::pair<conmon_client_request_id_t, kvo_error_t>> responses;
    int state_changes = 0;
    std::vector<conmon_client_state_t> states;
    int device_name_changes = 0, dns_changes = 0, network_changes = 0;
    std::vector<std::vector<const conmon_client_subscription_t *>> sub_changes;
    std::vector<std::vector<uint8_t>> monitoring; // body bytes as handed over
    std::vector<conmon_message_source_type_t> control_sources;
    std::function<void(conmon_client_t *, conmon_client_request_id_t, kvo_error_t)> on_response;
};

// The callbacks receive no recorder of their own, so they find it here. The fixture sets and
// clears it; a test without the fixture has to do both itself.
Recorder *g_rec = nullptr;

void on_response(conmon_client_t *c, conmon_client_request_id_t id, kvo_error_t r)
{
    // The answer is recorded before the hook runs, so a hook that deletes the client still leaves
    // its answer counted.
    g_rec->responses.emplace_back(id, r);
    if (g_rec->on_response)
        g_rec->on_response(c, id, r);
}
void on_state(conmon_client_t *c)
{
    ++g_rec->state_changes;
    // The state is read during the callback, which shows that the client has already moved to the
    // new state when it reports the change.
    g_rec->states.push_back(conmon_client_state(c));
}
void on_device_name(conmon_client_t *)
{
    ++g_rec->device_name_changes;
}
void on_dns(conmon_client_t *)
{
    ++g_rec->dns_changes;
}
void on_networks(conmon_client_t *)
{
    ++g_rec->network_changes;
}
void on_subs(conmon_client_t *, unsigned n, const conmon_client_subscription_t *const *changes)
{
    // Copies the array of pointers, not the records behind them.
    g_rec->sub_changes.emplace_back(changes, changes + n);
}
void on_monitoring(conmon_client_t *, conmon_channel_type_t, conmon_channel_direction_t,
                   const conmon_message_head_t *, const conmon_message_body_t *body)
{
    // Takes the full maximum length and not the received one, so that a test can look at the bytes
    // past the end of the message.
    g_rec->monitoring.emplace_back(body->data, body->data + CONMON_MESSAGE_MAX_BODY_SIZE);
}
void on_control(conmon_client_t *c, const conmon_message_head_t *, const conmon_message_body_t *)
{
    // The callback info exists only while a control callback runs; a test checks that it is null
    // before and after.
    g_rec->control_sources.push_back(conmon_client_get_callback_info(c)->src_type);
}

struct ClientTest : ::testing::Test {
    // Members are destroyed after the destructor's body has run, so the server socket and the
    // recorder still exist while the client is being deleted.
    FakeServer server;
    Recorder rec;
    kvo_env_t *env = nullptr;
    conmon_client_t *client = nullptr;
    conmon_client_config_t config;

    ClientTest()
    {
        g_rec = &rec;
        // Only the configuration is prepared here. The client is made later by make, so a test can
        // still change fields such as the keepalive times in between.
        conmon_client_config_init_defaults(&config, "my_sample_app");
        conmon_client_config_set_server_unix_path(&config, server.path.c_str());
    }
    ~ClientTest() override
    {
        // The client goes before the environment it was made in. A test that deletes either one
        // itself must set the pointer to null, or it would be deleted twice here.
        if (client)
            conmon_client_delete(client);
        if (env)
            kvo_env_delete(env);
        g_rec = nullptr;
    }
    // Creates environment and client and hooks up the recording callbacks. With event_loop the
    // environment gets an event loop and pump drives that; without it env->events is null and pump
    // calls conmon_client_process instead. A test that creates its client another way has none of
    // these callbacks.
    void make(bool event_loop = false)
    {
        ASSERT_EQ(kvo_env_new(event_loop ? KVO_ENV_ADOPT_ALL : KVO_ENV_ADOPT_LOG, &env), KVO_SUCCESS);
        kvo_log_set_all_thresholds(env->log, KVO_LOGLEVEL_CRITICAL);
        ASSERT_EQ(conmon_client_new_config(env, &config, &client), KVO_SUCCESS);
        conmon_client_set_connection_state_changed_callback(client, on_state);
        conmon_client_set_tarvo_device_name_changed_callback(client, on_device_name);
        conmon_client_set_dns_domain_name_changed_callback(client, on_dns);
        conmon_client_set_networks_changed_callback(client, on_networks);
        conmon_client_set_subscriptions_changed_callback(client, on_subs);
    }
    // Drives the client for about the given time. The body runs before the clock is looked at, so
    // even a time of 0 gives the client one turn. Without an event loop a pause of 1 ms keeps the
    // loop from spinning.
    void pump(int ms = 50)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        do {
            if (env->events) {
                kvo_utime_t d{0, 5000};
                kvo_event_loop_process(env->events, &d, nullptr);
            } else {
                conmon_client_process(client);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } while (Clock::now() < end);
    }
    // Returns false on timeout and leaves the assertion to the caller, so a failure is reported at
    // the line that was waiting. The condition is checked between slices of 5 ms.
    bool pump_until(const std::function<bool()> &pred, int ms = 3000)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (Clock::now() > end)
                return false;
            pump(5);
        }
        return true;
    }
    // Auto-connects and completes the Connect exchange.
    void connect(uint16_t flags = 0x11)
    {
        // A test that needs an event loop or a request limit calls make before this; otherwise the
        // client is made here with the configuration as it stands at this moment.
        if (!client)
            make();
        ASSERT_EQ(conmon_client_auto_connect(client), KVO_SUCCESS);
        conmon_ipc_message_t req;
        ASSERT_TRUE(server.recv(req));
        ASSERT_EQ(conmon_ipc_message_get_opcode(&req), CONMON_IPC_OP_CONNECT);
        server.accept_connect(req, flags);
        // The server has only sent its answer so far. The client must be pumped to read it, and
        // only then does it count as connected.
        ASSERT_TRUE(pump_until([&] { return conmon_client_state(client) == CONMON_CLIENT_CONNECTED; }));
    }
    // A request with a handle; returns what the server received.
    conmon_ipc_message_t noop(conmon_client_request_id_t *id)
    {
        // The request is expected to reach the socket within the call, as the server reads it
        // without any pumping in between. If nothing arrives, the expectation fails and a zeroed
        // message is returned.
        EXPECT_EQ(conmon_client_send_noop(client, on_response, id), KVO_SUCCESS);
        conmon_ipc_message_t req{};
        EXPECT_TRUE(server.recv(req));
        return req;
    }
};

TEST_F(ClientTest, AutoConnectSendsConnectAndReachesConnectedOnce)
{
    config.keepalive_timeout_s = 20; // the Connect request still asks for 10
    make();
    ASSERT_EQ(conmon_client_auto_connect(client), KVO_SUCCESS);
    // Repeating the automatic connect is accepted, while a manual connect is refused as long as
    // automatic mode runs.
    EXPECT_EQ(conmon_client_auto_connect(client), KVO_SUCCESS);
    EXPECT_EQ(conmon_client_connect(client, nullptr, nullptr), KVO_ERR_INVALIDSTATE);
    conmon_ipc_message_t req;
    ASSERT_TRUE(server.recv(req));
    // In the current version the request takes 44 bytes for this 13-character name; in version
    // 1.3.0 the same name makes 24.
    EXPECT_EQ(conmon_ipc_message_get_size(&req), 44);
    EXPECT_EQ(conmon_ipc_message_get_seqnum(&req), 1);
    EXPECT_EQ(conmon_ipc_message_get_version(&req), CONMON_IPC_VERSION_CURR);
    const char *name = nullptr;
    uint16_t keepalive = 0;
    ASSERT_EQ(conmon_ipc_read_connect_request(&req, &name, &keepalive), KVO_SUCCESS);
    EXPECT_STREQ(name, "my_sample_app");
    EXPECT_EQ(keepalive, 10);
    // The device name comes with the server's answer, so there is none before it.
    EXPECT_EQ(conmon_client_get_tarvo_device_name(client), nullptr);
    server.accept_connect(req);
    ASSERT_TRUE(pump_until([&] { return conmon_client_state(client) == CONMON_CLIENT_CONNECTED; }));
    // Moving to the connecting state raises no callback; the single change reported is the one to
    // connected.
    EXPECT_EQ(rec.state_changes, 1);
    EXPECT_EQ(rec.states, std::vector<conmon_client_state_t>{CONMON_CLIENT_CONNECTED});
    EXPECT_STREQ(conmon_client_get_tarvo_device_name(client), "board");
    EXPECT_TRUE(conmon_client_is_local_ready(client));
    EXPECT_TRUE(conmon_client_is_remote_ready(client));
}

TEST_F(ClientTest, ManualConnectAsksForNoKeepalive)
{
    make();
    conmon_client_request_id_t id = nullptr;
    ASSERT_EQ(conmon_client_connect(client, on_response, &id), KVO_SUCCESS);
    EXPECT_NE(id, nullptr);
    conmon_ipc_message_t req;
    ASSERT_TRUE(server.recv(req));
    const char *name = nullptr;
    // Starts at a value the request cannot hold by chance, so the 0 below must have been written
    // by the reader.
    uint16_t keepalive = 99;
    ASSERT_EQ(conmon_ipc_read_connect_request(&req, &name, &keepalive), KVO_SUCCESS);
    EXPECT_EQ(keepalive, 0);
    server.accept_connect(req);
    ASSERT_TRUE(pump_until([&] { return rec.responses.size() == 1; }));
    // In manual mode the result arrives through the request's own callback, under the id that the
    // call handed out.
    EXPECT_EQ(rec.responses[0], std::make_pair(id, kvo_error_t(KVO_SUCCESS)));
    EXPECT_EQ(conmon_client_state(client), CONMON_CLIENT_CONNECTED);
    EXPECT_EQ(rec.state_changes, 0); // manual mode raises only the client event
}

// Keepalives while idle, the drop of a silent server, and the next attempt 5 s later from a new
// private path.
TEST_F(ClientTest, SilentServerIsDroppedAndReconnectedFromNewPath)
{
    config.keepalive_interval_s = 1;
    config.keepalive_timeout_s = 2;
    connect();
    std::string first_path = server.peer_path();
    conmon_ipc_message_t m;
    // Waits for a datagram while the client keeps running. Client and server share this thread, so
    // a blocking recv would stop the client's timers; instead each round pumps for 10 ms and then
    // looks at the socket without waiting.
    auto next = [&](int ms) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            pump(10);
            if (server.recv(m, 0))
                return true;
        }
        return false;
    };
    // The window of 1600 ms leaves a margin over the 1 s interval.
    ASSERT_TRUE(next(1600));
    EXPECT_EQ(conmon_ipc_message_get_opcode(&m), CONMON_IPC_OP_NULL);
    // This answer starts the timeout afresh; the silence is measured from here.
    server.answer(m, CONMON_IPC_SC_RESPONSE);
    ASSERT_TRUE(next(1600));
    EXPECT_EQ(conmon_ipc_message_get_opcode(&m), CONMON_IPC_OP_NULL);
    // Silence from here: keepalives go out, then DISCONNECT 2 s after the last answer.
    uint16_t op = 0;
    // Skips the keepalives and stops at the first datagram of another kind. If nothing more
    // arrives, op keeps the last keepalive's opcode and the expectation after the loop fails.
    while (next(2500) && (op = conmon_ipc_message_get_opcode(&m)) == CONMON_IPC_OP_NULL) {
    }
    EXPECT_EQ(op, CONMON_IPC_OP_DISCONNECT);
    EXPECT_EQ(conmon_client_state(client), CONMON_CLIENT_RECONNECT_PENDING);
    struct stat st;
    // lstat fails once the socket file is gone, so a result other than 0 is the wanted one.
    EXPECT_NE(lstat(first_path.c_str(), &st), 0) << "private path left behind";
    // The two waits enclose the pause of 5 s: nothing may arrive in the first 4000 ms, and the new
    // attempt must come in the 2000 ms after them.
    EXPECT_FALSE(next(4000)) << "reconnected before 5 s";
    ASSERT_TRUE(next(2000));
    EXPECT_EQ(conmon_ipc_message_get_opcode(&m), CONMON_IPC_OP_CONNECT);
    // recv has replaced the peer address with the sender of this new request.
    EXPECT_NE(server.peer_path(), first_path);
    EXPECT_EQ(conmon_client_state(client), CONMON_CLIENT_CONNECTING);
}

TEST_F(ClientTest, OlderServerGetsConnectInItsVersion)
{
    make();
    ASSERT_EQ(conmon_client_auto_connect(client), KVO_SUCCESS);
    conmon_ipc_message_t req;
    ASSERT_TRUE(server.recv(req));
    conmon_ipc_message_t err;
    // The refusal itself carries the older version in its head, and this is where the client
    // learns which version to use. Opcode and sequence number match the request, so it counts as
    // the answer to it.
    conmon_ipc_write_head(&err, CONMON_IPC_VERSION_1_3_0, conmon_ipc_message_get_seqnum(&req),
                          CONMON_IPC_OP_CONNECT, CONMON_IPC_SC_ERR_SIZE);
    server.send(err);
    // Gives the client time to read the refusal and to send again; the new request then waits in
    // the server's socket.
    pump(50);
    ASSERT_TRUE(server.recv(req));
    EXPECT_EQ(conmon_ipc_message_get_opcode(&req), CONMON_IPC_OP_CONNECT);
    EXPECT_EQ(conmon_ipc_message_get_version(&req), CONMON_IPC_VERSION_1_3_0);
    EXPECT_EQ(conmon_ipc_message_get_size(&req), 24); // 11 + "my_sample_app"
    // The retry happens within the same attempt, without a reconnect pause.
    EXPECT_EQ(conmon_client_state(client), CONMON_CLIENT_CONNECTING);
    server.accept_connect(req);
    EXPECT_TRUE(pump_until([&] { return conmon_client_state(client) == CONMON_CLIENT_CONNECTED; }));
}

TEST_F(ClientTest, RefusedConnectClosesAndWaits)
{
    make();
    ASSERT_EQ(conmon_client_auto_connect(client), KVO_SUCCESS);
    conmon_ipc_message_t req;
    ASSERT_TRUE(server.recv(req));
    std::string path = server.peer_path();
    // Unlike the size error of an older server, this refusal is not followed by a second try. The
    // client removes its private socket file and waits for the next attempt.
    server.answer(req, CONMON_IPC_SC_ERR_STATE);
    ASSERT_TRUE(pump_until([&] { return conmon_client_state(client) == CONMON_CLIENT_RECONNECT_PENDING; }));
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(rec.states, std::vector<conmon_client_state_t>{CONMON_CLIENT_RECONNECT_PENDING});
}

TEST_F(ClientTest, ConnectionTimeoutOutsideASessionOnlyLogs)
{
    make();
    // Calls the internal handler directly, with no connection ever started. The state must stay as
    // it was and not turn into a pending reconnect.
    conmon_client_local_on_connection_timeout(client->local);
    EXPECT_EQ(conmon_client_state(client), CONMON_CLIENT_NO_CONNECTION);
}

// A server path is taken only when it is a socket of root or of this user.
TEST_F(ClientTest, UntrustedServerPathIsRefused)
{
    // An ordinary file owned by this user: the owner is right but it is no socket, so the connect
    // fails with an access error.
    std::string file = server.dir + "/plain";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    conmon_client_config_set_server_unix_path(&config, file.c_str());
    make();
    EXPECT_EQ(conmon_client_connect(client, nullptr, nullptr), KVO_ERR_ACCES);
    // Only root can give a file to another user, so this half runs only as root. The socket then
    // belongs to neither root nor the current user, as both are the same here, and is refused
    // although it is a real socket.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(server.path.c_str(), 65534, 65534), 0);
        conmon_client_delete(client);
        client = nullptr;
        conmon_client_config_set_server_unix_path(&config, server.path.c_str());
        // The path is part of the configuration, so a new client is made from the changed one,
        // within the same environment.
        ASSERT_EQ(conmon_client_new_config(env, &config, &client), KVO_SUCCESS);
        EXPECT_EQ(conmon_client_connect(client, nullptr, nullptr), KVO_ERR_ACCES);
    }
}

TEST_F(ClientTest, SequenceNumbersSkipZeroAfterWrap)
{
    connect(0);
    conmon_ipc_message_t m;
    uint16_t last = 0;
    // Requests without callback and id take no handle, so 65535 of them can go out unanswered.
    // Each is read at once, which keeps the server's queue empty. The bound ends the loop even if
    // 0xFFFF never appears.
    for (unsigned i = 0; i < 0x10000u; ++i) {
        ASSERT_EQ(conmon_client_send_noop(client, nullptr, nullptr), KVO_SUCCESS);
        ASSERT_TRUE(server.recv(m));
        last = conmon_ipc_message_get_seqnum(&m);
        ASSERT_NE(last, 0);
        if (last == 0xFFFF)
            break;
    }
    ASSERT_EQ(last, 0xFFFF);
    ASSERT_EQ(conmon_client_send_noop(client, nullptr, nullptr), KVO_SUCCESS);
    ASSERT_TRUE(server.recv(m));
    // Adding 1 to 0xFFFF in 16 bits gives 0, which is never used as a number; the next request
    // gets 1.
    EXPECT_EQ(conmon_ipc_message_get_seqnum(&m), 1);
}

// After a wrap a new request skips the numbers that requests still waiting hold: each answer
// completes its own request.
TEST_F(ClientTest, SequenceNumbersSkipThoseOfPendingRequests)
{
    connect(0);
    // Request a stays unanswered through the whole run, so its number remains taken.
    conmon_client_request_id_t a = nullptr, b = nullptr;
    const conmon_ipc_message_t ra = noop(&a);
    const uint16_t held = conmon_ipc_message_get_seqnum(&ra);
    conmon_ipc_message_t m;
    bool wrapped = false;
    for (unsigned i = 0; i < 0x10000u; ++i) {
        ASSERT_EQ(conmon_client_send_noop(client, nullptr, nullptr), KVO_SUCCESS);
        ASSERT_TRUE(server.recv(m));
        const uint16_t seq = conmon_ipc_message_get_seqnum(&m);
        ASSERT_NE(seq, held);
        wrapped = wrapped || seq == 0xFFFF;
        // Stops one short of the held number, but only after the wrap. Connect takes 1 and a takes
        // 2, so the loop runs from 3 to 0xFFFF and ends at 1. The next request would get 2 by
        // plain counting and must get 3.
        if (wrapped && seq == held - 1)
            break;
    }
    const conmon_ipc_message_t rb = noop(&b);
    EXPECT_EQ(conmon_ipc_message_get_seqnum(&rb), held + 1);
    server.answer(rb, CONMON_IPC_SC_RESPONSE);
    // The answers go out in reverse order and with different results, so mixing the two requests
    // up would show in both entries.
    server.answer(ra, CONMON_IPC_SC_ERR_NOTFOUND);
    ASSERT_TRUE(pump_until([&] { return rec.responses.size() == 2; }));
    EXPECT_EQ(rec.responses[0], std::make_pair(b, kvo_error_t(KVO_SUCCESS)));
    EXPECT_EQ(rec.responses[1], std::make_pair(a, kvo_error_t(KVO_ERR_NOTFOUND)));
}

// A response the client cannot read still ends the request its head names.
TEST_F(ClientTest, RefusedResponseCompletesItsRequest)
{
    connect();
    conmon_client_request_id_t id = nullptr;
    ASSERT_EQ(conmon_client_set_remote_control_allowed(client, on_response, &id, true), KVO_SUCCESS);
    conmon_ipc_message_t req;
    ASSERT_TRUE(server.recv(req));
    // Without its field: 10 bytes where the layout has 12.
    server.answer(req, CONMON_IPC_SC_RESPONSE);
    // Nor do datagrams that are no response, or have no whole head, end anything.
    conmon_client_request_id_t other = nullptr;
    const conmon_ipc_message_t ro = noop(&other);
    // An event that carries the number of the waiting request. It must not count as its answer,
    // since only the status word tells an event from a response.
    conmon_ipc_message_t ev = ro;
    conmon_ipc_write_head(&ev, CONMON_IPC_VERSION_CURR, conmon_ipc_message_get_seqnum(&ro),
                          CONMON_IPC_OP_NETWORKS_CHANGED, CONMON_IPC_SC_EVENT);
    server.send(ev);
    // Six bytes hold part of a head and no complete one, so the client has nothing it could match
    // to a request.
    server.send_raw(ro.data, 6);
    ASSERT_TRUE(pump_until([&] { return !rec.responses.empty(); }));
    // Pumps a little longer after the first completion, so that a wrong second one would have time
    // to show up.
    pump(50);
    ASSERT_EQ(rec.responses.size(), 1u);
    EXPECT_EQ(rec.responses[0], std::make_pair(id, kvo_error_t(KVO_ERR_INVALIDDATA)));
    // The request still open is the no-op, which neither the event nor the short datagram has
    // ended.
    EXPECT_EQ(conmon_client_requests_pending(client), 1u);
}

// More requests at once than the server's receive queue holds (about 10 datagrams): they wait in
// the client, go out in order as the server reads, and each gets its answer; the wait is bounded
// by the request table.
TEST_F(ClientTest, BurstBeyondTheServerQueueWaitsInOrder)
{
    // The waiting has to work both ways of driving the client, so everything is done once with an
    // event loop and once without.
    for (const bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "event loop" : "select");
        // The second pass starts with a fresh client. Whatever the first one left in the server's
        // socket is read away, or it would be taken for the new Connect request.
        if (client) {
            conmon_client_delete(client);
            kvo_env_delete(env);
            client = nullptr;
            env = nullptr;
            conmon_ipc_message_t stale;
            while (server.recv(stale, 20)) {
            }
        }
        rec.responses.clear();
        make(loop);
        // The limit must be set before connecting; once connected it can no longer be changed. It
        // matches the 40 requests below, so the table is exactly full after them.
        ASSERT_EQ(conmon_client_set_request_limit(client, 40), 40u);
        connect(0);
        std::vector<conmon_client_request_id_t> ids(40);
        for (auto &id : ids)
            ASSERT_EQ(conmon_client_send_noop(client, on_response, &id), KVO_SUCCESS);
        // These requests have no callback and so need no handle. They are accepted until the
        // client's own waiting room is full, and extra counts how many fit. The bound of 100 ends
        // the loop should no limit ever be reached.
        size_t extra = 0;
        kvo_error_t r = KVO_SUCCESS;
        while (extra < 100 &&
               (r = conmon_client_set_remote_control_allowed(client, nullptr, nullptr, true)) == KVO_SUCCESS)
            ++extra;
        EXPECT_EQ(r, KVO_ERR_NOBUFS);
        EXPECT_LT(extra, 40u) << "no more wait than the table has handles";
        std::vector<uint16_t> seqs;
        conmon_ipc_message_t m;
        const size_t total = 40 + extra;
        // The client is pumped only when the server's socket is empty, that is, when there is room
        // for waiting requests to move up. Only such empty rounds count towards the limit of 500.
        for (int idle = 0; seqs.size() < total && idle < 500;) {
            if (server.recv(m, 10)) {
                seqs.push_back(conmon_ipc_message_get_seqnum(&m));
                // Only the 40 no-ops wait for an answer; the other requests were sent without a
                // callback.
                if (conmon_ipc_message_get_opcode(&m) == CONMON_IPC_OP_NULL)
                    server.answer(m, CONMON_IPC_SC_RESPONSE);
            } else {
                ++idle;
                pump(5);
            }
        }
        ASSERT_EQ(seqs.size(), total);
        // Consecutive numbers show that nothing was lost, doubled or reordered. The cast brings
        // the sum back to 16 bits, the width of the numbers themselves.
        for (size_t i = 1; i < seqs.size(); ++i)
            EXPECT_EQ(seqs[i], static_cast<uint16_t>(seqs[i - 1] + 1)) << i;
        ASSERT_TRUE(pump_until([&] { return rec.responses.size() == 40; }));
        // Answers were sent in the order of arrival, so the callbacks must come in the order in
        // which the ids were handed out.
        EXPECT_EQ(rec.responses.front().first, ids.front());
        EXPECT_EQ(rec.responses.back().first, ids.back());
        EXPECT_EQ(conmon_client_requests_pending(client), 0u);
    }
}

// The daemon's poller and connection threads send while the loop's thread waits: a burst from such
// a thread that fills the server's queue still goes out, in order, once the server reads, and the
// keepalives after it keep the session up.
TEST_F(ClientTest, BurstFromAnotherThreadGoesOutWhenTheServerReads)
{
    // A short interval lets the two keepalives that the test waits for come soon after the burst.
    config.keepalive_interval_s = 1;
    make(true);
    ASSERT_EQ(conmon_client_set_request_limit(client, 40), 40u);
    connect(0);
    std::vector<conmon_client_request_id_t> ids(30);
    // The thread is joined before the loop runs again, so all 30 sends happen while nobody drives
    // the client. Joining also makes the ids it wrote visible to this thread.
    std::thread poller([&] {
        for (auto &id : ids)
            EXPECT_EQ(conmon_client_send_noop(client, on_response, &id), KVO_SUCCESS);
    });
    poller.join();
    pump(100); // the server reads nothing yet: its queue stays full
    std::vector<uint16_t> seqs;
    size_t keepalives = 0;
    conmon_ipc_message_t m;
    // No-ops and keepalives have the same opcode, so they are told apart by position: the first 30
    // datagrams are the burst, numbers 31 and 32 are the two keepalives. Empty rounds are limited
    // to 1000.
    for (int idle = 0; keepalives < 2 && idle < 1000;) {
        if (server.recv(m, 10)) {
            ASSERT_EQ(conmon_ipc_message_get_opcode(&m), CONMON_IPC_OP_NULL);
            seqs.push_back(conmon_ipc_message_get_seqnum(&m));
            server.answer(m, CONMON_IPC_SC_RESPONSE);
            if (seqs.size() > ids.size())
                ++keepalives;
        } else {
            ++idle;
            pump(5);
        }
    }
    ASSERT_GE(seqs.size(), ids.size());
    // Keepalives take their numbers from the same counter, so the check runs on across the end of
    // the burst.
    for (size_t i = 1; i < seqs.size(); ++i)
        EXPECT_EQ(seqs[i], static_cast<uint16_t>(seqs[i - 1] + 1)) << i;
    ASSERT_TRUE(pump_until([&] { return rec.responses.size() == ids.size(); }));
    EXPECT_EQ(rec.responses.front().first, ids.front());
    EXPECT_EQ(rec.responses.back().first, ids.back());
    EXPECT_EQ(keepalives, 2u);
    EXPECT_EQ(conmon_client_state(client), CONMON_CLIENT_CONNECTED);
    // Still the one change from connecting: the full queue has not made the client drop the
    // session and come back.
    EXPECT_EQ(rec.state_changes, 1);
}

// A datagram longer than any of the protocol is dropped, not read as its first bytes (which here
// make a well-formed answer of the length the head claims).
TEST_F(ClientTest, OversizedDatagramIsDroppedNotCut)
{
    connect();
    conmon_client_request_id_t id = nullptr;
    ASSERT_EQ(conmon_client_set_tarvo_device_name(client, on_response, &id, "stage"), KVO_SUCCESS);
    conmon_ipc_message_t req;
    ASSERT_TRUE(server.recv(req));
    // The buffer is 60 bytes longer than the longest message of the protocol, so it cannot fit
    // into a message as a whole.
    std::vector<uint8_t> big(CONMON_IPC_MAX_MESSAGE_SIZE + 60, 0);
    conmon_ipc_message_t head;
    conmon_ipc_write_head(&head, conmon_ipc_message_get_version(&req), conmon_ipc_message_get_seqnum(&req),
                          CONMON_IPC_OP_SET_TARVO_DEVICE_NAME, CONMON_IPC_SC_RESPONSE);
    std::memcpy(big.data(), head.data, CONMON_IPC_HEAD_SIZE);
    const uint16_t claimed = CONMON_IPC_MAX_MESSAGE_SIZE;
    // The size field lies at byte 2 of the head. It claims exactly the maximum, so a read cut off
    // at that length would match the claim and look complete.
    std::memcpy(big.data() + 2, &claimed, sizeof claimed);
    // Four bytes, so the terminating zero is copied along and the field would read as a valid
    // device name.
    std::memcpy(big.data() + CONMON_IPC_HEAD_SIZE, "cut", 4);
    server.send_raw(big.data(), big.size());
    pump(100);
    EXPECT_TRUE(rec.responses.empty());
    EXPECT_EQ(conmon_client_state(client), CONMON_CLIENT_CONNECTED);
    // The proper answer afterwards completes the request, which shows that the long datagram had
    // not used it up.
    server.answer(req, CONMON_IPC_SC_ERR_NOTFOUND);
    ASSERT_TRUE(pump_until([&] { return rec.responses.size() == 1; }));
    EXPECT_EQ(rec.responses[0], std::make_pair(id, kvo_error_t(KVO_ERR_NOTFOUND)));
    EXPECT_STRNE(conmon_client_get_tarvo_device_name(client), "cut");
}

TEST_F(ClientTest, UnansweredRequestsAskTheServerNotToAnswer)
{
    // The server announces in its Connect answer that it understands request flags. A request
    // without a callback then carries 0xF000 in its status word, while one that has a callback
    // carries 0 and expects an answer.
    connect(CONMON_IPC_FLAG_REQUEST_FLAGS);
    conmon_ipc_message_t m;
    ASSERT_EQ(conmon_client_send_noop(client, nullptr, nullptr), KVO_SUCCESS);
    ASSERT_TRUE(server.recv(m));
    EXPECT_EQ(conmon_ipc_message_get_status_and_flags(&m), 0xF000);
    conmon_client_request_id_t id;
    m = noop(&id);
    EXPECT_EQ(conmon_ipc_message_get_status_and_flags(&m), 0);
}

// Handles with a limit of 3: round robin, NOBUFS only for requests that need a handle, ids that
// die with their request, cancel without callback, wrong opcode, unknown sequence number.
TEST_F(ClientTest, RequestHandlesRoundRobinAndStaleIds)
{
    make();
    // A limit of 0 is not taken; the call returns the limit in force, here 10.
    EXPECT_EQ(conmon_client_set_request_limit(client, 0), 10u);
    EXPECT_EQ(conmon_client_set_request_limit(client, 3), 3u);
    connect();
    // After connecting the limit is fixed, so the call just returns the 3 set before.
    EXPECT_EQ(conmon_client_set_request_limit(client, 2048), 3u);
    conmon_client_request_id_t a, b, c, d, e = nullptr;
    conmon_ipc_message_t ra = noop(&a), rb = noop(&b), rc = noop(&c);
    // Slots are handed out in turn, starting from the first.
    EXPECT_EQ(conmon_client_handle_for_id(client, a)->slot, 0);
    EXPECT_EQ(conmon_client_handle_for_id(client, b)->slot, 1);
    EXPECT_EQ(conmon_client_handle_for_id(client, c)->slot, 2);
    server.answer(ra, CONMON_IPC_SC_RESPONSE);
    ASSERT_TRUE(pump_until([&] { return rec.responses.size() == 1; }));
    EXPECT_EQ(rec.responses[0], std::make_pair(a, kvo_error_t(KVO_SUCCESS)));
    conmon_ipc_message_t rd = noop(&d);
    // Slots 1 and 2 are still busy, so the search comes round to slot 0, which a has just given
    // back. The id differs from a's all the same, so the old id does not reach the new request.
    EXPECT_EQ(conmon_client_handle_for_id(client, d)->slot, 0);
    EXPECT_NE(d, a);
    EXPECT_EQ(conmon_client_send_noop(client, on_response, &e), KVO_SUCCESS); // no-op hides the error
    EXPECT_EQ(conmon_client_set_remote_control_allowed(client, on_response, &e, true), KVO_ERR_NOBUFS);
    EXPECT_EQ(e, nullptr);
    conmon_ipc_message_t m;
    // Empties the server's socket, so that the next datagram read can only come from the request
    // that follows.
    while (server.recv(m, 50)) {
    }
    // The table is still full, but a request without a callback needs no handle and goes out.
    EXPECT_EQ(conmon_client_set_remote_control_allowed(client, nullptr, nullptr, true), KVO_SUCCESS);
    EXPECT_TRUE(server.recv(m));

    // The old id names nothing now that its slot carries D.
    int marker = 0;
    EXPECT_NE(conmon_client_request_set_context(client, a, &marker), KVO_SUCCESS);
    EXPECT_EQ(conmon_client_request_get_context(client, a), nullptr);
    conmon_client_request_cancel(client, a);
    // Cancelling through the old id has left b, c and d untouched; had the slot alone counted, d
    // would have been lost.
    EXPECT_EQ(conmon_client_requests_pending(client), 3u);

    // Cancel never calls back, and the late answer is dropped.
    conmon_client_request_cancel(client, d);
    EXPECT_EQ(conmon_client_requests_pending(client), 2u);
    // The request behind this answer has been cancelled, so its sequence number matches nothing
    // any more.
    server.answer(rd, CONMON_IPC_SC_RESPONSE);
    // Wrong opcode completes with INVALIDDATA; an unknown sequence number is dropped.
    server.answer(rb, CONMON_IPC_SC_RESPONSE, CONMON_IPC_OP_SUBSCRIBE);
    conmon_ipc_message_t stray;
    conmon_ipc_write_head(&stray, CONMON_IPC_VERSION_CURR, 0x7777, CONMON_IPC_OP_NULL,
                          CONMON_IPC_SC_RESPONSE);
    server.send(stray);
    pump(100);
    // Two answers in all: a from the start and b now. Neither the cancelled d nor the unknown
    // number has added one.
    ASSERT_EQ(rec.responses.size(), 2u);
    EXPECT_EQ(rec.responses[1], std::make_pair(b, kvo_error_t(KVO_ERR_INVALIDDATA)));
    EXPECT_EQ(conmon_client_requests_pending(client), 1u);
    server.answer(rc, CONMON_IPC_SC_ERR_NOTFOUND);
    ASSERT_TRUE(pump_until([&] { return rec.responses.size() == 3; }));
    EXPECT_EQ(rec.responses[2].second, conmon_ipc_status_to_error(CONMON_IPC_SC_ERR_NOTFOUND));
    EXPECT_EQ(conmon_client_requests_pending(client), 0u);
}

TEST_F(ClientTest, LocalDisconnectDropsOnlyLocalHandlesSilently)
{
    connect();
    conmon_client_request_id_t ids[3];
    conmon_ipc_message_t reqs[3];
    for (int i = 0; i < 3; ++i)
        reqs[i] = noop(&ids[i]);
    // These handles are taken directly from the table, without any request being sent. Together
    // with the three no-ops that makes five pending.
    cc_req_handle_t *d1 = conmon_client_acquire_domain_handle(client);
    cc_req_handle_t *d2 = conmon_client_acquire_domain_handle(client);
    ASSERT_TRUE(d1 && d2);
    d1->callback = on_response;
    // A LOCAL answer never completes a DOMAIN handle, whatever its slot last carried.
    d1->ipc.seqnum = 0x4242;
    conmon_ipc_message_t fake;
    conmon_ipc_write_head(&fake, CONMON_IPC_VERSION_CURR, 0x4242, 0, CONMON_IPC_SC_RESPONSE);
    server.send(fake);
    pump(50);
    EXPECT_TRUE(rec.responses.empty());
    EXPECT_EQ(conmon_client_requests_pending(client), 5u);
    // Five pending minus the three local ones leaves the two domain handles. The dropped requests
    // get no callback, so their owners learn of it only from their ids no longer being known.
    conmon_client_disconnect(client);
    EXPECT_EQ(conmon_client_requests_pending(client), 2u);
    EXPECT_TRUE(rec.responses.empty());
    EXPECT_EQ(conmon_client_request_get_context(client, ids[0]), nullptr);
    // Device-protocol request ids match DOMAIN handles only.
    d2->zdp.request_id = 0x0909;
    cc_req_handle_t *l = conmon_client_acquire_local_handle(client);
    ASSERT_NE(l, nullptr);
    // A local handle carrying a device-protocol id must still not be found by that id, while the
    // domain handle with its own id is.
    l->zdp.request_id = 0x0808;
    EXPECT_EQ(conmon_client_handle_for_zdp_request_id(client, 0x0808), nullptr);
    EXPECT_EQ(conmon_client_handle_for_zdp_request_id(client, 0x0909), d2);
    conmon_client_release_handle(client, l);
    EXPECT_EQ(conmon_client_get_tarvo_device_name(client), nullptr);
    EXPECT_FALSE(conmon_client_is_local_ready(client));
    // No answer will ever arrive for handles taken by hand, so they are given back by hand.
    conmon_client_release_handle(client, d1);
    conmon_client_release_handle(client, d2);
}

TEST_F(ClientTest, DeleteInsideACallbackIsDeferred)
{
    connect();
    conmon_client_request_id_t a, b;
    conmon_ipc_message_t ra = noop(&a), rb = noop(&b);
    // The hook clears the fixture's pointer too. This stops the loop below and keeps the
    // destructor from deleting the client a second time.
    rec.on_response = [&](conmon_client_t *c, conmon_client_request_id_t, kvo_error_t) {
        EXPECT_EQ(conmon_client_delete(c), KVO_SUCCESS);
        client = nullptr;
    };
    server.answer(ra, CONMON_IPC_SC_RESPONSE);
    // Both answers are already queued when the client begins to read. The first one's callback
    // deletes it, and the second must then not be delivered, so one answer is recorded.
    server.answer(rb, CONMON_IPC_SC_RESPONSE);
    for (int i = 0; i < 20 && client != nullptr; ++i) {
        conmon_client_process(client);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(rec.responses.size(), 1u);
}

// ---- Dispatch ----

conmon_ipc_message_t name_event(uint16_t opcode, const char *name)
{
    conmon_ipc_message_t m{};
    // The name field has a fixed length: 32 bytes for a device name, 256 for a DNS domain name.
    size_t field = opcode == CONMON_IPC_OP_TARVO_DEVICE_NAME_CHANGED ? 32 : 256;
    conmon_ipc_write_head(&m, CONMON_IPC_VERSION_CURR, 0, opcode, CONMON_IPC_SC_EVENT);
    std::memset(m.data + CONMON_IPC_HEAD_SIZE, 0, field);
    // The field is zeroed first and one byte is left free, so the name is terminated however long
    // it is.
    std::strncpy(reinterpret_cast<char *>(m.data) + CONMON_IPC_HEAD_SIZE, name, field - 1);
    // The head is written before the field exists, so the total size is put in afterwards. With
    // the 10-byte head this makes 42 bytes for a device name and 266 for a domain name.
    uint16_t size = static_cast<uint16_t>(CONMON_IPC_HEAD_SIZE + field);
    std::memcpy(m.data + 2, &size, 2);
    return m;
}

// A CHANNEL_MESSAGE event carrying a vendor body; fields patched afterwards by the caller.
conmon_ipc_message_t channel_message(conmon_channel_type_t type, conmon_channel_direction_t dir,
                                     size_t body_size, uint8_t source = 0)
{
    conmon_ipc_message_t m{};
    std::vector<uint8_t> body(body_size, 0xAB);
    // Written as a status message whatever type the caller asked for, since the layout for control
    // messages differs. The wanted type, which may be an invalid one, is patched in at the end.
    EXPECT_EQ(conmon_ipc_write_send_message(&m, CONMON_IPC_VERSION_CURR, 0, CONMON_CHANNEL_TYPE_STATUS,
                                            nullptr, nullptr, 0xFFFF, CONMON_VENDOR_ID_MORVESSA, body.data(),
                                            static_cast<uint16_t>(body.size())),
              KVO_SUCCESS);
    // Same layout as SEND_MESSAGE on a non-control channel, with the direction and flags words.
    uint16_t op = CONMON_IPC_OP_CHANNEL_MESSAGE, st = CONMON_IPC_SC_EVENT;
    // The event has four more bytes in front of the body part than the request. The new size must
    // be known before the move: with an old size of 100 it is 104, and the 88 bytes from offset 12
    // move to offset 16. The ranges overlap, hence memmove.
    uint16_t size = conmon_ipc_message_get_size(&m) + 4;
    std::memmove(m.data + 16, m.data + 12, size - 16);
    std::memcpy(m.data + 2, &size, 2);
    std::memcpy(m.data + 6, &op, 2);
    std::memcpy(m.data + 8, &st, 2);
    // Type, direction and flags fill bytes 10 to 15 and overwrite what was left there by the move.
    // The source goes into the second flag byte.
    std::memcpy(m.data + 10, &type, 2);
    std::memcpy(m.data + 12, &dir, 2);
    m.data[14] = 0;
    m.data[15] = source;
    return m;
}

// For each kind of event the first one repeats what the Connect answer already said and the second
// one differs. Each counter therefore ends at 1, and the getters return the second value.
TEST_F(ClientTest, EventsCallBackOnlyOnChange)
{
    connect();
    server.event(name_event(CONMON_IPC_OP_TARVO_DEVICE_NAME_CHANGED, "board"));
    server.event(name_event(CONMON_IPC_OP_TARVO_DEVICE_NAME_CHANGED, "renamed"));
    server.event(name_event(CONMON_IPC_OP_DNS_DOMAIN_NAME_CHANGED, "example.local"));
    server.event(name_event(CONMON_IPC_OP_DNS_DOMAIN_NAME_CHANGED, "other.local"));
    conmon_networks_t nets{};
    conmon_ipc_message_t n;
    conmon_ipc_write_networks_changed(&n, CONMON_IPC_VERSION_CURR, 0, &nets);
    server.event(n);
    nets.num_networks = 1;
    nets.networks[0].ip_address = 0x0100007f;
    conmon_ipc_write_networks_changed(&n, CONMON_IPC_VERSION_CURR, 0, &nets);
    server.event(n);
    pump(100);
    EXPECT_EQ(rec.device_name_changes, 1);
    EXPECT_STREQ(conmon_client_get_tarvo_device_name(client), "renamed");
    EXPECT_EQ(rec.dns_changes, 1);
    EXPECT_STREQ(conmon_client_get_dns_domain_name(client), "other.local");
    EXPECT_EQ(rec.network_changes, 1);
    EXPECT_EQ(conmon_client_get_networks(client)->num_networks, 1);
}

TEST_F(ClientTest, ChannelMessagesReachOnlyValidSetSlots)
{
    connect();
    conmon_client_request_id_t id;
    // Sets the handler for received status messages only; no other channel or direction gets one
    // in this test.
    ASSERT_EQ(conmon_client_register_monitoring_messages(client, on_response, &id, CONMON_CHANNEL_TYPE_STATUS,
                                                         CONMON_CHANNEL_DIRECTION_RX, on_monitoring),
              KVO_SUCCESS);
    conmon_ipc_message_t m;
    ASSERT_TRUE(server.recv(m));
    EXPECT_EQ(conmon_ipc_message_get_opcode(&m), CONMON_IPC_OP_REGISTER);
    // The control channel cannot be registered as a monitoring channel, and a direction of 2 does
    // not exist. Both are refused by the call itself.
    EXPECT_EQ(conmon_client_register_monitoring_messages(client, nullptr, nullptr,
                                                         CONMON_CHANNEL_TYPE_CONTROL,
                                                         CONMON_CHANNEL_DIRECTION_RX, on_monitoring),
              KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(conmon_client_register_monitoring_messages(client, nullptr, nullptr, CONMON_CHANNEL_TYPE_STATUS,
                                                         2, on_monitoring),
              KVO_ERR_INVALIDPARAMETER);
    server.event(channel_message(CONMON_CHANNEL_TYPE_STATUS, CONMON_CHANNEL_DIRECTION_RX, 20));
    // Type 9 and, in the next event, direction 7 lie outside the known values and must not be used
    // to pick a handler. The transmit event after them is valid but has no handler, so of the four
    // events only the first is delivered.
    server.event(channel_message(9, CONMON_CHANNEL_DIRECTION_RX, 20));
    server.event(channel_message(CONMON_CHANNEL_TYPE_STATUS, 7, 20));
    server.event(channel_message(CONMON_CHANNEL_TYPE_STATUS, CONMON_CHANNEL_DIRECTION_TX, 20));
    // Garbage and a truncated datagram are dropped.
    uint8_t junk[7] = {1, 2, 3, 4, 5, 6, 7};
    server.send_raw(junk, sizeof junk);
    conmon_ipc_message_t cut = channel_message(CONMON_CHANNEL_TYPE_STATUS, CONMON_CHANNEL_DIRECTION_RX, 20);
    // Five bytes are missing at the end while the head still claims the whole size.
    server.send_raw(cut.data, conmon_ipc_message_get_size(&cut) - 5);
    pump(100);
    ASSERT_EQ(rec.monitoring.size(), 1u);
    const std::vector<uint8_t> &body = rec.monitoring[0];
    // The body has 20 bytes of 0xAB, so index 19 is the last one received and index 20 the first
    // one after it.
    EXPECT_EQ(body[19], 0xAB);
    EXPECT_EQ(body[20], 0); // zeroed past the received length
    EXPECT_EQ(body[CONMON_MESSAGE_MAX_BODY_SIZE - 1], 0);
    // Bad datagrams are dropped one by one and do not end the session.
    EXPECT_EQ(conmon_client_state(client), CONMON_CLIENT_CONNECTED);
}

TEST_F(ClientTest, ControlMessagesGoToTheRxSlotWithTheirSource)
{
    connect();
    ASSERT_EQ(conmon_client_register_control_messages(client, nullptr, nullptr, on_control), KVO_SUCCESS);
    EXPECT_EQ(conmon_client_get_callback_info(client), nullptr);
    // The source byte has a further bit set next to the source type. The callback must report the
    // type alone.
    server.event(channel_message(CONMON_CHANNEL_TYPE_CONTROL, CONMON_CHANNEL_DIRECTION_RX, 8,
                                 CONMON_MESSAGE_SOURCE__DOMAIN | 0x4));
    server.event(channel_message(CONMON_CHANNEL_TYPE_CONTROL, CONMON_CHANNEL_DIRECTION_TX, 8));
    pump(100);
    // Without a component every source is delivered; the TX direction has no control handler.
    EXPECT_EQ(rec.control_sources, std::vector<conmon_message_source_type_t>{CONMON_MESSAGE_SOURCE__DOMAIN});
    EXPECT_EQ(conmon_client_get_callback_info(client), nullptr);
}

// ---- Routing by mode and environment kind ----

struct ZapiClient {
    // The zapi instance holds a pointer to this member, so a ZapiClient must not be copied or
    // moved. The destructor's body deletes client and zapi while the source still exists.
    FakeSource source;
    zapi_t *zapi = nullptr;
    conmon_client_t *client = nullptr;
    ZapiClient(zapi_environment_t kind, uint8_t domain_fill)
    {
        // Kind and domain are set before the source is installed and before the client is made,
        // because the client works out its mode from them when it is created.
        source.kind = kind;
        source.current.uuid = uuid_of(domain_fill);
        EXPECT_EQ(zapi_new(&zapi), KVO_SUCCESS);
        kvo_log_set_all_thresholds(zapi_get_env(zapi)->log, KVO_LOGLEVEL_CRITICAL);
        zapi_domain_source_t s = source.source();
        EXPECT_EQ(zapi_set_domain_source(zapi, &s), KVO_SUCCESS);
        conmon_client_config_t config;
        conmon_client_config_init_defaults(&config, "my_sample_app");
        // Uses the general constructor on zapi's environment, which also accepts kind 3;
        // conmon_client_new_zapi refuses that kind.
        EXPECT_EQ(conmon_client_new_config(zapi_get_env(zapi), &config, &client), KVO_SUCCESS);
    }
    ~ZapiClient()
    {
        // The client lives in zapi's environment and therefore has to be deleted before it.
        conmon_client_delete(client);
        zapi_delete(zapi);
    }
};

TEST(ConmonClientRouting, PipesByModeAndKind)
{
    // Short names keep each table row readable as a grid of modes and kinds.
    constexpr auto L = CONMON_PIPE__LOCAL, D = CONMON_PIPE__DOMAIN, X = CONMON_PIPE__DIRECT,
                   N = CONMON_PIPE__NONE;
    constexpr kvo_error_t ST = KVO_ERR_INVALIDSTATE, PA = KVO_ERR_INVALIDPARAMETER, NS = KVO_ERR_NOTSUPPORTED,
                          OK = KVO_SUCCESS;
    struct Row {
        cc_operation_t op;
        conmon_channel_type_t type;
        conmon_channel_direction_t dir;
        const char *device; // for control messages: "" own device, "other" another one
        // expected pipe (and refusal when N) per mode NONE, ADHOC, MANAGED for kinds 1, 2, 3
        std::array<std::array<conmon_pipe_t, 3>, 3> pipe;
        // Both grids are indexed by mode first and by kind minus one second. In the first row, a
        // control message to the own device, mode MANAGED with kind 2 reads pipe[2][1], which is
        // N, and refusal[2][1], which is ST. OK stands wherever there is a pipe, and is not
        // compared there.
        std::array<std::array<kvo_error_t, 3>, 3> refusal;
    };
    const std::vector<Row> rows = {
        {CC_OP_SEND_CONTROL,
         0,
         0,
         "",
         {{{N, N, N}, {L, L, L}, {L, N, L}}},
         {{{ST, ST, ST}, {OK, OK, OK}, {OK, ST, OK}}}},
        {CC_OP_SEND_CONTROL,
         0,
         0,
         "other",
         {{{N, N, N}, {L, L, L}, {D, D, L}}},
         {{{ST, ST, ST}, {OK, OK, OK}, {OK, OK, OK}}}},
        {CC_OP_REGISTER_MONITORING,
         2,
         0,
         "",
         {{{L, L, L}, {L, L, L}, {L, N, L}}},
         {{{OK, OK, OK}, {OK, OK, OK}, {OK, ST, OK}}}},
        {CC_OP_REGISTER_MONITORING,
         2,
         1,
         "",
         {{{N, N, N}, {L, L, L}, {D, D, D}}},
         {{{ST, ST, ST}, {OK, OK, OK}, {OK, OK, OK}}}},
        {CC_OP_REGISTER_MONITORING,
         4,
         1,
         "",
         {{{N, N, N}, {L, L, L}, {D, N, D}}},
         {{{ST, ST, ST}, {OK, OK, OK}, {OK, ST, OK}}}},
        {CC_OP_SEND_MONITORING,
         1,
         0,
         "",
         {{{N, N, N}, {X, X, X}, {X, X, X}}},
         {{{ST, ST, ST}, {OK, OK, OK}, {OK, OK, OK}}}},
        {CC_OP_SEND_MONITORING,
         2,
         0,
         "",
         {{{N, N, N}, {L, N, L}, {L, N, L}}},
         {{{ST, ST, ST}, {OK, ST, OK}, {OK, ST, OK}}}},
        {CC_OP_SEND_MONITORING,
         8,
         0,
         "",
         {{{N, N, N}, {L, N, L}, {L, N, L}}},
         {{{ST, ST, ST}, {OK, ST, OK}, {OK, ST, OK}}}},
        {CC_OP_SEND_MONITORING,
         3,
         0,
         "",
         {{{N, N, N}, {L, L, L}, {D, D, D}}},
         {{{ST, ST, ST}, {OK, OK, OK}, {OK, OK, OK}}}},
        {CC_OP_SEND_MONITORING,
         4,
         0,
         "",
         {{{N, N, N}, {L, L, L}, {L, N, L}}},
         {{{ST, ST, ST}, {OK, OK, OK}, {OK, ST, OK}}}},
        {CC_OP_SEND_MONITORING,
         5,
         0,
         "",
         {{{N, N, N}, {X, X, X}, {D, D, D}}},
         {{{ST, ST, ST}, {OK, OK, OK}, {OK, OK, OK}}}},
        {CC_OP_SEND_MONITORING,
         7,
         0,
         "",
         {{{N, N, N}, {X, X, X}, {D, D, D}}},
         {{{ST, ST, ST}, {OK, OK, OK}, {OK, OK, OK}}}},
        {CC_OP_SEND_MONITORING,
         0,
         0,
         "",
         {{{N, N, N}, {N, N, N}, {N, N, N}}},
         {{{ST, ST, ST}, {PA, PA, PA}, {PA, PA, PA}}}},
        {CC_OP_SEND_MONITORING,
         6,
         0,
         "",
         {{{N, N, N}, {N, N, N}, {N, N, N}}},
         {{{ST, ST, ST}, {PA, PA, PA}, {PA, PA, PA}}}},
        {CC_OP_SEND_TO_ZDM,
         1,
         0,
         "",
         {{{N, N, N}, {N, N, N}, {N, N, N}}},
         {{{ST, ST, ST}, {NS, NS, NS}, {NS, NS, NS}}}},
        {CC_OP_SEND_TO_ZDM,
         2,
         0,
         "",
         {{{N, N, N}, {L, L, L}, {N, N, N}}},
         {{{ST, ST, ST}, {OK, OK, OK}, {NS, NS, NS}}}},
        {CC_OP_SEND_TO_ZDM,
         4,
         0,
         "",
         {{{N, N, N}, {L, L, L}, {L, L, L}}},
         {{{ST, ST, ST}, {OK, OK, OK}, {OK, OK, OK}}}},
        {CC_OP_SEND_TO_ZDM,
         6,
         0,
         "",
         {{{N, N, N}, {N, N, N}, {N, N, N}}},
         {{{ST, ST, ST}, {PA, PA, PA}, {PA, PA, PA}}}},
    };
    // The index is the mode: NONE, ADHOC, MANAGED. The table rows rely on this order, and the
    // assertion on params.mode checks it for each client.
    const uint8_t fills[3] = {0x00, 0xFF, 0x42};
    for (int mode = 0; mode < 3; ++mode) {
        for (zapi_environment_t kind = 1; kind <= 3; ++kind) {
            ZapiClient z(kind, fills[mode]);
            ASSERT_NE(z.client, nullptr);
            ASSERT_EQ(z.client->params.mode, static_cast<conmon_client_domain_mode_t>(mode));
            for (const Row &r : rows) {
                // Starts as success, so a refusal that leaves the reason unset shows up as a
                // mismatch.
                kvo_error_t refusal = OK;
                conmon_pipe_t p = cc_route(z.client, r.op, r.type, r.dir, r.device, &refusal);
                EXPECT_EQ(p, r.pipe[mode][kind - 1]) << "op " << r.op << " type " << r.type << " dir "
                                                     << r.dir << " mode " << mode << " kind " << kind;
                // Depends on the pipe that came back, not on the expected one, so an unexpected
                // refusal is also reported with its reason.
                if (p == N) {
                    EXPECT_EQ(refusal, r.refusal[mode][kind - 1])
                        << "op " << r.op << " type " << r.type << " mode " << mode << " kind " << kind;
                }
            }
        }
    }
}

TEST(ConmonClientRouting, ChecksComeInOrder)
{
    kvo_env_t *env = nullptr;
    ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_LOG, &env), KVO_SUCCESS);
    kvo_log_set_all_thresholds(env->log, KVO_LOGLEVEL_CRITICAL);
    conmon_client_t *c = nullptr;
    ASSERT_EQ(conmon_client_new(env, &c, "my_sample_app"), KVO_SUCCESS);
    // Without a domain source the client uses the id filled with 0xFF and so works in ad hoc mode.
    EXPECT_EQ(conmon_client_get_domain_uuid(c).data[0], 0xFF);
    EXPECT_FALSE(conmon_client_get_zdm_is_connected(c));
    // One byte more than the largest body allowed in this mode, so the same buffer serves for
    // 1449, which is too long, and 1448, which just fits.
    std::vector<uint8_t> body(1449, 0);
    const conmon_vendor_id_t other{{'o', 't', 'h', 'e', 'r', 'v', 'n', 'd'}};
    // flag, then size, then the vendor head, then the route (LOCAL: not connected here)
    EXPECT_EQ(conmon_client_send_monitoring_message(c, nullptr, nullptr, CONMON_CHANNEL_TYPE_SERIAL, 0xFFFF,
                                                    CONMON_VENDOR_ID_MORVESSA, body.data(), 1449),
              KVO_ERR_NOTINITIALISED);
    // The client is not connected either, yet the error is about the length: the size is checked
    // before the route.
    EXPECT_EQ(conmon_client_send_monitoring_message(c, nullptr, nullptr, CONMON_CHANNEL_TYPE_STATUS, 0xFFFF,
                                                    CONMON_VENDOR_ID_MORVESSA, body.data(), 1449),
              KVO_ERR_TRUNCATED);
    EXPECT_EQ(conmon_client_send_control_message(c, nullptr, nullptr, "dev", 0xFFFF,
                                                 CONMON_VENDOR_ID_MORVESSA, body.data(), 1449, nullptr),
              KVO_ERR_TRUNCATED);
    // Seven bytes are too few for the head that this vendor's bodies must have.
    EXPECT_EQ(conmon_client_send_control_message(c, nullptr, nullptr, "dev", 0xFFFF,
                                                 CONMON_VENDOR_ID_MORVESSA, body.data(), 7, nullptr),
              KVO_ERR_MSGSIZE);
    // The same seven bytes under another vendor id skip that check and get as far as the missing
    // connection.
    EXPECT_EQ(conmon_client_send_control_message(c, nullptr, nullptr, "dev", 0xFFFF, &other, body.data(), 7,
                                                 nullptr),
              KVO_ERR_NOTCONN);
    // The largest body that fits passes every check before the route, so only the connection is
    // missing.
    EXPECT_EQ(conmon_client_send_control_message(c, nullptr, nullptr, "dev", 0xFFFF,
                                                 CONMON_VENDOR_ID_MORVESSA, body.data(), 1448, nullptr),
              KVO_ERR_NOTCONN);
    EXPECT_EQ(conmon_client_send_monitoring_message(c, nullptr, nullptr, CONMON_CHANNEL_TYPE_STATUS, 0xFFFF,
                                                    CONMON_VENDOR_ID_MORVESSA, body.data(), 7),
              KVO_ERR_MSGSIZE);
    EXPECT_EQ(conmon_client_subscribe_global(c, nullptr, nullptr, 9), KVO_ERR_INVALIDPARAMETER);
    // The table has 96 entries, so 95 is the last valid index.
    EXPECT_EQ(conmon_client_subscription_at_index(c, 96), nullptr);
    conmon_client_delete(c);

    // METERING bodies are never checked for the vendor head.
    conmon_client_config_t config;
    conmon_client_config_init_defaults(&config, "my_sample_app");
    conmon_client_config_set_metering_channel_enabled(&config, true);
    ASSERT_EQ(conmon_client_new_config(env, &config, &c), KVO_SUCCESS);
    // The send still fails, as there is no connection. What matters is only that the seven bytes
    // are not called too short.
    EXPECT_NE(conmon_client_send_monitoring_message(c, nullptr, nullptr, CONMON_CHANNEL_TYPE_METERING, 0xFFFF,
                                                    CONMON_VENDOR_ID_MORVESSA, body.data(), 7),
              KVO_ERR_MSGSIZE);
    conmon_client_delete(c);
    kvo_env_delete(env);

    // Managed: 1320 bytes at most. NONE: sends refused, a global subscription sends nothing.
    ZapiClient managed(3, 0x42);
    // The limit depends on the mode: 1320 here against 1448 in the ad hoc client above, so 1321
    // bytes are already too many.
    EXPECT_EQ(conmon_client_control_message_max_body_size(managed.client), 1320u);
    EXPECT_EQ(conmon_client_send_control_message(managed.client, nullptr, nullptr, "dev", 0xFFFF,
                                                 CONMON_VENDOR_ID_MORVESSA, body.data(), 1321, nullptr),
              KVO_ERR_TRUNCATED);
    ZapiClient none(2, 0x00);
    // The body is too long as well, but without a domain the refusal for the mode comes before the
    // size check.
    EXPECT_EQ(conmon_client_send_control_message(none.client, nullptr, nullptr, "dev", 0xFFFF,
                                                 CONMON_VENDOR_ID_MORVESSA, body.data(), 1449, nullptr),
              KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(conmon_client_subscribe_global(none.client, nullptr, nullptr, CONMON_CHANNEL_TYPE_STATUS),
              KVO_SUCCESS);
    // The subscription is remembered although nothing could be sent for it.
    EXPECT_TRUE(conmon_client_is_subscribed_global(none.client, CONMON_CHANNEL_TYPE_STATUS));
}

TEST(ConmonClientCreation, KindsAcceptedByTheInstanceVariant)
{
    for (zapi_environment_t kind : {1u, 2u, 3u}) {
        FakeSource source;
        source.kind = kind;
        zapi_t *zapi = nullptr;
        ASSERT_EQ(zapi_new(&zapi), KVO_SUCCESS);
        kvo_log_set_all_thresholds(zapi_get_env(zapi)->log, KVO_LOGLEVEL_CRITICAL);
        zapi_domain_source_t s = source.source();
        ASSERT_EQ(zapi_set_domain_source(zapi, &s), KVO_SUCCESS);
        conmon_client_config_t *config = conmon_client_config_new("my_sample_app");
        conmon_client_t *c = nullptr;
        // Kind 3 is refused and leaves the pointer null; the other two kinds give a client.
        EXPECT_EQ(conmon_client_new_zapi(zapi, config, &c), kind == 3 ? KVO_ERR_INVALIDDATA : KVO_SUCCESS);
        EXPECT_EQ(c != nullptr, kind != 3);
        conmon_client_config_delete(config);
        if (c)
            conmon_client_delete(c);
        // In the refused case too, zapi stays with the caller and has to be deleted.
        zapi_delete(zapi);
    }
}

// ---- Subscriptions ----

conmon_client_subscription_t record(const char *name, uint8_t id_byte, conmon_network_mask_t avail = 0,
                                    conmon_network_mask_t active = 0)
{
    conmon_client_subscription_t s{};
    conmon_client_rx_subscription_id_t key{CONMON_CHANNEL_TYPE_STATUS, name, 0};
    conmon_client_subscription_initialise_rx(&s, &key, CONMON_RXSTATUS_UNICAST);
    if (id_byte != 0) {
        conmon_instance_id_t id{};
        std::memset(id.device_id.data, id_byte, 8);
        id.process_id = 7;
        conmon_client_subscription_set_instance_id(&s, &id);
    }
    s.connections_available = avail;
    s.connections_active = active;
    // The two masks are assigned directly and not through their setters, so the flags that mark
    // them as present have to be set here as well.
    s.flags |= CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_CONNECTIONS_AVAILABLE |
               CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_CONNECTIONS_ACTIVE;
    return s;
}

conmon_ipc_message_t subs_event(const std::vector<conmon_client_subscription_t> &recs)
{
    // The writer takes an array of pointers. They refer to the caller's vector, which lives until
    // the message has been written.
    std::vector<const conmon_client_subscription_t *> ptrs;
    for (const auto &r : recs)
        ptrs.push_back(&r);
    conmon_ipc_message_t m{};
    EXPECT_EQ(conmon_ipc_write_subscriptions_changed(&m, CONMON_IPC_VERSION_CURR, 0,
                                                     CONMON_CHANNEL_DIRECTION_RX,
                                                     static_cast<uint16_t>(recs.size()), ptrs.data()),
              KVO_SUCCESS);
    return m;
}

TEST_F(ClientTest, SubscriptionReportsUpdateTheTable)
{
    connect();
    // Both records are new, so one event leads to one callback that names two entries, and these
    // are the client's own slots 0 and 1.
    server.event(subs_event({record("Dev-A", 0xA1), record("Dev-B", 0xB1, 0x3, 0x3)}));
    ASSERT_TRUE(pump_until([&] { return rec.sub_changes.size() == 1; }));
    ASSERT_EQ(rec.sub_changes[0].size(), 2u);
    EXPECT_EQ(rec.sub_changes[0][0], conmon_client_subscription_at_index(client, 0));
    EXPECT_EQ(rec.sub_changes[0][1], conmon_client_subscription_at_index(client, 1));
    // The same report again changes nothing and must not raise a second callback.
    server.event(subs_event({record("Dev-A", 0xA1), record("Dev-B", 0xB1, 0x3, 0x3)}));
    pump(100);
    EXPECT_EQ(rec.sub_changes.size(), 1u);

    // A status message names its sender for any process id of the subscribed device.
    conmon_instance_id_t other{};
    std::memset(other.device_id.data, 0xA1, 8);
    // The record was reported with process id 7; the device id alone decides whose name is
    // returned.
    other.process_id = 99;
    EXPECT_STREQ(conmon_client_device_name_for_instance_id(client, &other), "Dev-A");
    conmon_instance_id_t own = *conmon_client_get_instance_id(client);
    // The client's own device with another process id. No subscription names that device, so there
    // is no name for it.
    own.process_id = 2;
    EXPECT_EQ(conmon_client_device_name_for_instance_id(client, &own), nullptr);
    EXPECT_NE(conmon_client_get_subscription(client, CONMON_CHANNEL_TYPE_STATUS, "dev-a"), nullptr);

    // No instance id any more, and fewer connections: both are changes.
    server.event(subs_event({record("Dev-A", 0), record("Dev-B", 0xB1, 0x1, 0x1)}));
    ASSERT_TRUE(pump_until([&] { return rec.sub_changes.size() == 2; }));
    EXPECT_EQ(rec.sub_changes[1].size(), 2u);
    EXPECT_EQ(conmon_client_subscription_get_instance_id(conmon_client_subscription_at_index(client, 0)),
              nullptr);
    // The connections of Dev-B went from 0x3 to 0x1.
    EXPECT_EQ(conmon_client_subscription_at_index(client, 1)->connections_active, 0x1);

    // Unsubscribing clears the entry without a callback.
    EXPECT_EQ(conmon_client_unsubscribe(client, nullptr, nullptr, CONMON_CHANNEL_TYPE_STATUS, "DEV-B"),
              KVO_SUCCESS);
    EXPECT_EQ(conmon_client_subscription_at_index(client, 1), nullptr);
    EXPECT_EQ(rec.sub_changes.size(), 2u);
}

// The answer carries a complete subscription record, so one datagram both finishes the request and
// updates the table. When the report has been seen, the request's callback must have run too.
TEST_F(ClientTest, SubscribeResponseCompletesThenReports)
{
    connect();
    conmon_client_request_id_t id;
    ASSERT_EQ(conmon_client_subscribe(client, on_response, &id, CONMON_CHANNEL_TYPE_STATUS, "Dev-A"),
              KVO_SUCCESS);
    conmon_ipc_message_t req;
    ASSERT_TRUE(server.recv(req));
    ASSERT_EQ(conmon_ipc_message_get_opcode(&req), CONMON_IPC_OP_SUBSCRIBE);
    conmon_client_subscription_t r = record("Dev-A", 0xA1);
    conmon_ipc_message_t resp;
    // The answer is built from the request, which gives it the sequence number the client is
    // waiting for.
    ASSERT_EQ(conmon_ipc_write_subscribe_response(&resp, &req, &r), KVO_SUCCESS);
    server.send(resp);
    ASSERT_TRUE(pump_until([&] { return rec.sub_changes.size() == 1; }));
    ASSERT_EQ(rec.responses.size(), 1u);
    EXPECT_EQ(rec.responses[0], std::make_pair(id, kvo_error_t(KVO_SUCCESS)));
}

TEST_F(ClientTest, NinetySeventhDeviceEndsTheBlock)
{
    connect();
    std::vector<conmon_client_subscription_t> recs;
    std::vector<std::string> names;
    // All names are in place before the first pointer to one is taken; a vector that still grew
    // could move its strings and leave such pointers dangling.
    for (int i = 0; i < 97; ++i)
        names.push_back("Dev-" + std::to_string(i));
    for (int i = 0; i < 60; ++i)
        recs.push_back(record(names[i].c_str(), 0));
    // The first event fills slots 0 to 59, the second brings 37 more devices.
    server.event(subs_event(recs));
    ASSERT_TRUE(pump_until([&] { return rec.sub_changes.size() == 1; }));
    recs.clear();
    for (int i = 60; i < 97; ++i)
        recs.push_back(record(names[i].c_str(), 0));
    server.event(subs_event(recs));
    ASSERT_TRUE(pump_until([&] { return rec.sub_changes.size() == 2; }));
    // 60 and 36 make the 96 entries of the table, so the last of the 37 finds no room. The 36
    // before it are still taken and reported.
    EXPECT_EQ(rec.sub_changes[1].size(), 36u);
    EXPECT_NE(conmon_client_subscription_at_index(client, 95), nullptr);
    EXPECT_EQ(conmon_client_get_subscription(client, CONMON_CHANNEL_TYPE_STATUS, "Dev-96"), nullptr);
    // Asked for, a 97th device is refused instead of being made with reports nobody can name; a
    // device the table holds can be asked for again.
    conmon_client_request_id_t id = nullptr;
    EXPECT_EQ(conmon_client_subscribe(client, on_response, &id, CONMON_CHANNEL_TYPE_STATUS, "Dev-96"),
              KVO_ERR_NOBUFS);
    // A refused request hands out no id.
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(conmon_client_subscribe(client, on_response, &id, CONMON_CHANNEL_TYPE_STATUS, "dev-5"),
              KVO_SUCCESS);
}

TEST(ConmonClientSubscriptions, RecordsAndDomainReports)
{
    conmon_client_subscription_t s = record("Name", 0x11, 0x3, 0x3);
    // Lowering the available connections from 0x3 to 0x1 also takes the lost one out of the active
    // ones.
    EXPECT_TRUE(conmon_client_subscription_set_connections_available(&s, 0x1));
    EXPECT_EQ(s.connections_active, 0x1);
    EXPECT_TRUE(conmon_client_subscription_set_device_name(&s, "NAME")); // exact comparison
    // The setters return whether something changed; the same name a second time is no change.
    EXPECT_FALSE(conmon_client_subscription_set_device_name(&s, "NAME"));
    conmon_client_rx_subscription_id_t key{CONMON_CHANNEL_TYPE_STATUS, "name", 0};
    EXPECT_TRUE(conmon_client_subscription_matches_rx(&s, &key)); // matching ignores case
    s.addresses.num_networks = 40;                                // hostile count
    s.flags |= CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_ADDRESSES;
    s.addresses.network_mask = 0xFFFF;
    // No result is compared here: the call has to cope with a count far beyond the networks it has
    // addresses for, and return.
    conmon_client_subscription_update_sockaddrs(&s);

    kvo_env_t *env = nullptr;
    ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_LOG, &env), KVO_SUCCESS);
    kvo_log_set_all_thresholds(env->log, KVO_LOGLEVEL_CRITICAL);
    conmon_client_t *c = nullptr;
    ASSERT_EQ(conmon_client_new(env, &c, "x"), KVO_SUCCESS);
    Recorder rec;
    // This test does not use the fixture, so it installs its own recorder and clears the pointer
    // before the recorder goes out of scope.
    g_rec = &rec;
    conmon_client_set_subscriptions_changed_callback(c, on_subs);
    conmon_client_subscription_t r = record("Dev", 0x22);
    // Indexes in these reports start at 1, so 0 and 97 fall just outside the 96 entries. Index 5
    // lands in slot 4, which is the one looked at further down.
    EXPECT_EQ(conmon_client_update_subscription(c, 0, &r), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(conmon_client_update_subscription(c, 97, &r), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(conmon_client_update_subscription(c, 5, &r), KVO_SUCCESS);
    EXPECT_EQ(conmon_client_update_subscription(c, 5, &r), KVO_SUCCESS);
    EXPECT_EQ(rec.sub_changes.size(), 1u);
    // A null record clears the entry. Setting and clearing are each done twice, and only the first
    // of each pair is a change, which makes two callbacks.
    EXPECT_EQ(conmon_client_update_subscription(c, 5, nullptr), KVO_SUCCESS);
    EXPECT_EQ(conmon_client_update_subscription(c, 5, nullptr), KVO_SUCCESS);
    EXPECT_EQ(rec.sub_changes.size(), 2u);
    EXPECT_EQ(conmon_client_subscription_at_index(c, 4), nullptr);
    // Metering was not enabled in this client's configuration, so it cannot be switched on later.
    EXPECT_EQ(conmon_client_set_tx_metering_enabled(c, nullptr, nullptr, true), KVO_ERR_NOTINITIALISED);
    conmon_client_delete(c);
    kvo_env_delete(env);
    g_rec = nullptr;

    ZapiClient none(2, 0x00);
    conmon_client_subscription_t *entry = nullptr;
    conmon_client_rx_subscription_id_t k{CONMON_CHANNEL_TYPE_STATUS, "Dev", 0};
    // The entry is put into the table directly, as there is no server that could report it.
    ASSERT_EQ(conmon_client_subscriptions_add_rx_subscription(none.client->rx_subscriptions, &k, 0, &entry),
              KVO_SUCCESS);
    EXPECT_EQ(conmon_client_unsubscribe(none.client, nullptr, nullptr, CONMON_CHANNEL_TYPE_STATUS, "Dev"),
              KVO_ERR_INVALIDSTATE);
    // The call returns an error because nothing can be sent in this mode, but the local entry has
    // been cleared nonetheless.
    EXPECT_EQ(entry->flags, 0u);
}

// The table's lookups: the first match in slot order, cleared slots skipped and reused, rx by
// channel and name (the port only where asked), tx by channel, instance and port.
TEST(ConmonClientSubscriptions, TableLookups)
{
    // Three slots are just enough for the three entries below, so a fourth one meets a full table.
    conmon_client_subscriptions_t *table = conmon_client_subscriptions_new(3);
    ASSERT_NE(table, nullptr);
    const conmon_client_rx_subscription_id_t amp{CONMON_CHANNEL_TYPE_STATUS, "Amp", 7};
    const conmon_client_rx_subscription_id_t amp_other_port{CONMON_CHANNEL_TYPE_STATUS, "AMP", 9};
    const conmon_client_rx_subscription_id_t amp_metering{CONMON_CHANNEL_TYPE_METERING, "Amp", 7};
    conmon_client_tx_subscription_id_t desk{
        CONMON_CHANNEL_TYPE_METERING, {{{1, 2, 3, 4, 5, 6, 7, 8}}, 40}, 5};
    conmon_client_subscription_t *first = nullptr, *second = nullptr, *third = nullptr;
    // The metering entry has the same name and port and sits in the first slot, so a lookup that
    // ignored the channel would return it for the status id.
    ASSERT_EQ(conmon_client_subscriptions_add_rx_subscription(table, &amp_metering, 0, &first), KVO_SUCCESS);
    ASSERT_EQ(conmon_client_subscriptions_add_rx_subscription(table, &amp, 0, &second), KVO_SUCCESS);
    ASSERT_EQ(conmon_client_subscriptions_add_tx_subscription(table, &desk, 0, &third), KVO_SUCCESS);
    // The pointer for the new entry may be null, and a full table is reported as an error without
    // replacing anything.
    EXPECT_EQ(conmon_client_subscriptions_add_rx_subscription(table, &amp, 0, nullptr), KVO_ERR_NOBUFS);

    EXPECT_EQ(conmon_client_subscriptions_get_rx_subscription(table, &amp), second);
    EXPECT_EQ(conmon_client_subscriptions_get_rx_subscription(table, &amp_metering), first);
    // Asking for port 9 finds nothing, as the entry has port 7. The next lookup leaves the port
    // aside and finds it, although the name is written in capitals.
    EXPECT_EQ(conmon_client_subscriptions_get_rx_subscription(table, &amp_other_port), nullptr);
    EXPECT_EQ(conmon_client_subscriptions_get_rx_subscription_ignore_port(table, &amp_other_port), second);
    EXPECT_EQ(conmon_client_subscriptions_get_tx_subscription(table, &desk), third);
    // Only one part of the id is changed at a time, first the port and then the process id, so
    // each is shown to count by itself.
    conmon_client_tx_subscription_id_t other = desk;
    other.port = 6;
    EXPECT_EQ(conmon_client_subscriptions_get_tx_subscription(table, &other), nullptr);
    other = desk;
    other.instance_id.process_id = 41;
    EXPECT_EQ(conmon_client_subscriptions_get_tx_subscription(table, &other), nullptr);

    conmon_client_subscriptions_remove_subscription(table, first);
    EXPECT_EQ(conmon_client_subscriptions_get_rx_subscription(table, &amp_metering), nullptr);
    // Slot 0 is empty now. The search must step over it and still find the entry behind it.
    EXPECT_EQ(conmon_client_subscriptions_get_rx_subscription(table, &amp), second);
    conmon_client_subscription_t *again = nullptr;
    ASSERT_EQ(conmon_client_subscriptions_add_rx_subscription(table, &amp_other_port, 0, &again),
              KVO_SUCCESS);
    EXPECT_EQ(again, first); // the freed slot
    // Two entries now share channel and name, with port 9 in slot 0 and port 7 in slot 1. Without
    // the port the first slot wins, even though the id asked for has port 7.
    EXPECT_EQ(conmon_client_subscriptions_get_rx_subscription_ignore_port(table, &amp), first);
    conmon_client_subscriptions_delete(table);

    // A null table behaves like an empty one for lookups and like a full one for adding.
    EXPECT_EQ(conmon_client_subscriptions_get_rx_subscription(nullptr, &amp), nullptr);
    EXPECT_EQ(conmon_client_subscriptions_get_tx_subscription(nullptr, &desk), nullptr);
    EXPECT_EQ(conmon_client_subscriptions_add_rx_subscription(nullptr, &amp, 0, nullptr), KVO_ERR_NOBUFS);
}

TEST_F(ClientTest, DisablingTxMeteringTakesEffectAtOnce)
{
    // Must be set before connect, which makes the client from this configuration.
    conmon_client_config_set_metering_channel_enabled(&config, true);
    connect();
    conmon_client_request_id_t id;
    ASSERT_EQ(conmon_client_set_tx_metering_enabled(client, on_response, &id, true), KVO_SUCCESS);
    conmon_ipc_message_t req;
    ASSERT_TRUE(server.recv(req));
    EXPECT_EQ(conmon_ipc_message_get_opcode(&req), CONMON_IPC_OP_ENABLE_TX_METERING);
    // Switching on waits for the server: until it has answered, metering still counts as off.
    // Switching off, further down, does not wait.
    EXPECT_FALSE(conmon_client_is_tx_metering_enabled(client));
    server.answer(req, CONMON_IPC_SC_RESPONSE);
    ASSERT_TRUE(pump_until([&] { return conmon_client_is_tx_metering_enabled(client) != 0; }));
    conmon_client_subscription_t *tx =
        conmon_client_subscriptions_subscription_at_index(client->tx_metering_subscriptions, 0);
    // Any flag makes the slot count as used, so it can be seen afterwards whether the table was
    // cleared.
    tx->flags = CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_CHANNEL_TYPE;
    ASSERT_EQ(conmon_client_set_tx_metering_enabled(client, nullptr, nullptr, false), KVO_SUCCESS);
    ASSERT_TRUE(server.recv(req));
    EXPECT_EQ(conmon_ipc_message_get_opcode(&req), CONMON_IPC_OP_DISABLE_TX_METERING);
    // No answer has been sent to this request; both the state and the table have changed already.
    EXPECT_FALSE(conmon_client_is_tx_metering_enabled(client));
    EXPECT_EQ(tx->flags, 0u);
}

} // namespace

namespace {

// With a component the source of a control message must fit the domain mode.
TEST_F(ClientTest, ControlSourcesFilteredByModeWithAComponent)
{
    FakeSource source; // ad hoc, kind 2: the instance as the daemon makes it
    zapi_t *zapi = nullptr;
    ASSERT_EQ(zapi_new(&zapi), KVO_SUCCESS);
    zapi_domain_source_t s = source.source();
    ASSERT_EQ(zapi_set_domain_source(zapi, &s), KVO_SUCCESS);
    // The environment is borrowed from zapi so that pump can use it. make is not called, so none
    // of the fixture's change callbacks are installed.
    env = zapi_get_env(zapi);
    kvo_log_set_all_thresholds(env->log, KVO_LOGLEVEL_CRITICAL);
    ASSERT_EQ(conmon_client_new_zapi(zapi, &config, &client), KVO_SUCCESS);
    connect();
    ASSERT_EQ(conmon_client_register_control_messages(client, nullptr, nullptr, on_control), KVO_SUCCESS);
    for (uint8_t src :
         {CONMON_MESSAGE_SOURCE__DOMAIN, CONMON_MESSAGE_SOURCE__ADHOC, CONMON_MESSAGE_SOURCE__LOCAL})
        server.event(channel_message(CONMON_CHANNEL_TYPE_CONTROL, CONMON_CHANNEL_DIRECTION_RX, 8, src));
    // The domain message was sent first. Once the other two have arrived it has already been
    // handled, and the extra pump gives a late third entry its chance to show.
    ASSERT_TRUE(pump_until([&] { return rec.control_sources.size() == 2; }));
    pump(50);
    EXPECT_EQ(rec.control_sources, (std::vector<conmon_message_source_type_t>{CONMON_MESSAGE_SOURCE__ADHOC,
                                                                              CONMON_MESSAGE_SOURCE__LOCAL}));
    // Torn down by hand, because the environment belongs to zapi. Setting env to null keeps the
    // fixture from deleting it again.
    conmon_client_delete(client);
    client = nullptr;
    zapi_delete(zapi);
    env = nullptr;
}

// A deletion from a callback that a timer raised completes once the timer's dispatch ends.
TEST_F(ClientTest, DeleteFromATimerDrivenCallback)
{
    config.keepalive_interval_s = 1;
    config.keepalive_timeout_s = 1;
    // The event loop is needed here, as its dispatch of the keepalive timer is what leads to the
    // callback.
    make(true);
    connect();
    // Replaces the fixture's callback after the connection is up. The lambda captures nothing, so
    // that it can serve as a plain function pointer, and reports through the global recorder; -1
    // is a value that counting can never give.
    conmon_client_set_connection_state_changed_callback(client, [](conmon_client_t *c) {
        if (conmon_client_state(c) == CONMON_CLIENT_RECONNECT_PENDING) {
            EXPECT_EQ(conmon_client_delete(c), KVO_SUCCESS);
            g_rec->state_changes = -1;
        }
    });
    // With a timeout of 1 s the drop comes well within these 4 s; the deadline only ends the loop
    // if it never does.
    auto end = Clock::now() + std::chrono::seconds(4);
    while (rec.state_changes != -1 && Clock::now() < end) {
        kvo_utime_t d{0, 10000};
        kvo_event_loop_process(env->events, &d, nullptr);
    }
    EXPECT_EQ(rec.state_changes, -1);
    // The callback could not reach this member, so it is cleared here, before the fixture's
    // destructor would delete the client again. The environment is still the fixture's to delete.
    client = nullptr;
}

} // namespace
