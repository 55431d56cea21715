// The daemon's road through the conmon client against the conmon-server simulator: the instance as
// the daemon makes it, registration from the state callback, a subscription, status messages named
// by their sender, control messages, and registering again after the server restarts.

#include "conmon.h"
#include "conmon_sim_process.h"
#include "zapi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Both simulator runs in the test start from this script, so the restarted server offers the same
// device and the second registration can succeed like the first. The name Device-01 is repeated in
// on_register, in the status command and in the control message; renaming the device here means
// renaming it there too.
const char *kScript = R"({
  "server": {"device_name": "board", "flags": "0x11",
             "instance_id": "001dc1fffe000001/0001"},
  "devices": [{"name": "Device-01", "instance_id": "001dc1fffe0000a1/0101",
               "addresses": ["169.254.10.5:8700"], "subscribe": "ok",
               "status": [{"type": "LOCK_STATUS", "lock_status": 1}]}]
})";

// Shared between the test body and the callbacks. The client calls fill in the request ids and the
// callbacks compare against them. The counters are not reset between sessions, so after the
// restart they stand at 2, not 1.
struct Daemon {
    conmon_client_t *client = nullptr;
    int registrations = 0, register_ok = 0, subscribe_ok = 0;
    conmon_client_request_id_t register_id = nullptr, subscribe_id = nullptr;
    std::vector<std::string> senders;
    std::vector<kvo_error_t> control_results;
};

// on_status, on_subscribe, on_register and on_control reach the Daemon through this pointer, while
// on_state takes it from the client's context. It has to be set before the client connects and
// stay valid until the client is deleted.
Daemon *g_daemon = nullptr;

void on_status(conmon_client_t *c, conmon_channel_type_t, conmon_channel_direction_t dir,
               const conmon_message_head_t *head, const conmon_message_body_t *)
{
    conmon_instance_id_t id;
    conmon_message_head_get_instance_id(head, &id);
    const char *name = conmon_client_device_name_for_instance_id(c, &id);
    // The null check must come before emplace_back, because building a std::string from a null
    // pointer is undefined. A message from a sender the client cannot name is therefore left out
    // of the list.
    if (dir == CONMON_CHANNEL_DIRECTION_RX && name != nullptr)
        g_daemon->senders.emplace_back(name);
}

void on_subscribe(conmon_client_t *, conmon_client_request_id_t id, kvo_error_t result)
{
    // Each registration overwrites subscribe_id, so only the answer to the newest subscription is
    // counted.
    if (id == g_daemon->subscribe_id && result == KVO_SUCCESS)
        ++g_daemon->subscribe_ok;
}

void on_register(conmon_client_t *c, conmon_client_request_id_t id, kvo_error_t result)
{
    // A failed registration makes no subscription, so subscribe_ok stays put and the waiting
    // run_until ends in a timeout.
    if (id != g_daemon->register_id || result != KVO_SUCCESS)
        return;
    ++g_daemon->register_ok;
    // Subscribing from inside the registration's answer forms a chain: connected, registered,
    // subscribed. One successful subscription therefore proves that the two steps before it
    // worked.
    EXPECT_EQ(conmon_client_subscribe(c, on_subscribe, &g_daemon->subscribe_id, CONMON_CHANNEL_TYPE_STATUS,
                                      "Device-01"),
              KVO_SUCCESS);
}

void on_state(conmon_client_t *c)
{
    auto *d = static_cast<Daemon *>(conmon_client_context(c));
    // The callback also runs when the connection is lost; registering is wanted only on the way
    // up.
    if (conmon_client_state(c) != CONMON_CLIENT_CONNECTED)
        return;
    ++d->registrations;
    EXPECT_EQ(conmon_client_register_monitoring_messages(c, on_register, &d->register_id,
                                                         CONMON_CHANNEL_TYPE_STATUS,
                                                         CONMON_CHANNEL_DIRECTION_RX, on_status),
              KVO_SUCCESS);
}

void on_control(conmon_client_t *, conmon_client_request_id_t, kvo_error_t result)
{
    // The control message and the remote-control setting both answer here, so index 0 belongs to
    // the first and index 1 to the second.
    g_daemon->control_results.push_back(result);
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/cc39sim-XXXXXX";
        // mkdtemp writes the real name into the array. If it fails, path stays empty, the test
        // stops at its assertion and the destructor has nothing to remove.
        if (mkdtemp(t) != nullptr)
            path = t;
    }
    ~TempDir()
    {
        if (!path.empty()) {
            std::string cmd = "rm -rf '" + path + "'";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
        }
    }
};

TEST(ConmonClientSim, DaemonRoad)
{
    if (getenv("TARVO_EMULATED") != nullptr)
        GTEST_SKIP() << "an emulated process cannot start the host's python3";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string server = dir.path + "/conmon.server";
    // Declared after dir, so the simulator is destroyed before its directory is removed. The
    // pointer lets the test end the server with reset and start another on the same socket path
    // while the client lives on.
    auto sim = std::make_unique<conmon_sim::Process>(dir.path, kScript, server);
    ASSERT_TRUE(sim->ok());

    Daemon d;
    g_daemon = &d;
    zapi_t *zapi = nullptr;
    ASSERT_EQ(zapi_new(&zapi), KVO_SUCCESS);
    kvo_env_t *env = zapi_get_env(zapi);
    kvo_log_set_all_thresholds(env->log, KVO_LOGLEVEL_CRITICAL);
    conmon_client_config_t *config = conmon_client_config_new("my_sample_app");
    conmon_client_config_set_server_unix_path(config, server.c_str());
    // An interval of 1 s and a timeout of 2 s keep the detection of a lost server well inside the
    // 5000 ms wait further down.
    conmon_client_config_set_keepalive_interval(config, 1);
    conmon_client_config_set_keepalive_timeout(config, 2);
    ASSERT_EQ(conmon_client_new_zapi(zapi, config, &d.client), KVO_SUCCESS);
    conmon_client_config_delete(config);
    EXPECT_EQ(conmon_client_set_request_limit(d.client, 2048), 2048u);
    // Context and callback are set before auto-connecting, so the first state change already finds
    // both.
    conmon_client_set_context(d.client, &d);
    conmon_client_set_connection_state_changed_callback(d.client, on_state);
    ASSERT_EQ(conmon_client_auto_connect(d.client), KVO_SUCCESS);

    // Runs the event loop in short slices until the predicate holds. The predicate is tested
    // before the deadline, so a condition that is already true returns at once.
    auto run_until = [&](const std::function<bool()> &pred, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            kvo_utime_t delay{0, 10000};
            kvo_event_loop_process(env->events, &delay, nullptr);
        }
        return true;
    };
    ASSERT_TRUE(run_until([&] { return d.subscribe_ok == 1; }, 5000));
    EXPECT_EQ(d.registrations, 1);
    ASSERT_NE(conmon_client_get_subscription(d.client, CONMON_CHANNEL_TYPE_STATUS, "Device-01"), nullptr);

    // Status from the subscribed device is named by its sender.
    sim->command(R"({"cmd": "status", "device": "Device-01", "type": "LOCK_STATUS"})");
    ASSERT_TRUE(run_until([&] { return !d.senders.empty(); }, 3000));
    EXPECT_EQ(d.senders[0], "Device-01");

    // A control message to the device (a vendor body of its type and a query head).
    uint8_t body[8] = {0x07, 0x39, 0x00, 0x90, 0, 0, 0, 0};
    kvo_utime_t server_timeout{5, 0};
    conmon_client_request_id_t id = nullptr;
    ASSERT_EQ(conmon_client_send_control_message(d.client, on_control, &id, "Device-01", 0xFFFF,
                                                 CONMON_VENDOR_ID_MORVESSA, body, sizeof body,
                                                 &server_timeout),
              KVO_SUCCESS);
    EXPECT_NE(id, nullptr);
    ASSERT_TRUE(run_until([&] { return !d.control_results.empty(); }, 3000));
    EXPECT_EQ(d.control_results[0], KVO_SUCCESS);
    // A finished request gives its handle back, so nothing is pending after the callback.
    EXPECT_EQ(conmon_client_requests_pending(d.client), 0u);
    // The server's answer to the remote-control setting has the request's 12-byte layout.
    ASSERT_EQ(conmon_client_set_remote_control_allowed(d.client, on_control, &id, true), KVO_SUCCESS);
    ASSERT_TRUE(run_until([&] { return d.control_results.size() == 2; }, 3000));
    EXPECT_EQ(d.control_results[1], KVO_SUCCESS);

    // The server goes away and comes back: the client reconnects and the daemon registers again.
    sim.reset();
    ASSERT_TRUE(
        run_until([&] { return conmon_client_state(d.client) == CONMON_CLIENT_RECONNECT_PENDING; }, 5000));
    sim = std::make_unique<conmon_sim::Process>(dir.path, kScript, server);
    ASSERT_TRUE(sim->ok());
    // The counters still hold 1 from the first session, so 2 means exactly one more round. The
    // 8000 ms leave room for the pause of about 5 s that the client makes before it tries again.
    ASSERT_TRUE(run_until([&] { return d.register_ok == 2 && d.subscribe_ok == 2; }, 8000));
    EXPECT_EQ(d.registrations, 2);

    // The client uses the environment that belongs to zapi, so it has to go first. The global is
    // cleared last because callbacks may still read it until then.
    conmon_client_delete(d.client);
    zapi_delete(zapi);
    g_daemon = nullptr;
}

} // namespace
