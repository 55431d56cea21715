// Devices opened against the Tarvo device simulator: capability query to ACTIVE over UDP and a
// UNIX path, re-queries, scripted faults, change events and closing from inside callbacks.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "kvo_time.h"
#include "routing.h"
#include "tarvo_device_sim.h"
#include "zapi.h"
#include "zapi_domain_source.h"
#include "zrcp_head.h"
#include "zrcp_node.h"

namespace {

// The completion callback writes here and the tests poll it. The count is kept beside the flag
// because a second completion of one request would not show in the flag alone.
struct Done {
    bool fired = false;
    int count = 0;
    kvo_error_t result = 0;
};
// The callback gets no user pointer, so its record is global. It must be reset before a request is
// sent, or an earlier completion would satisfy the wait at once.
Done g_done;
// Holds one entry per change callback, so the size counts the callbacks and an entry shows which
// flags were delivered together.
std::vector<zr_device_change_flags_t> g_changes;
bool g_close_in_callback = false;

// The outcome is recorded before the optional close, so a test can still read it when the device
// is already gone.
void on_done(zr_device_t *device, tarvo_request_id_t, kvo_error_t result)
{
    g_done.fired = true;
    g_done.count++;
    g_done.result = result;
    if (g_close_in_callback)
        zr_device_close(device);
}

void on_changed(zr_device_t *, zr_device_change_flags_t flags)
{
    g_changes.push_back(flags);
}

// mkdtemp replaces the X characters in the local array, and the result is copied into the returned
// string. The name contains spaces, so shell commands must quote it. An empty string means that
// creation failed.
std::string temp_dir()
{
    char templ[] = "/tmp/zr sim XXXXXX";
    const char *d = mkdtemp(templ);
    return d ? d : "";
}

// A test calls start(), then open_udp(), then query_to_end(), since each step uses what the one
// before it created. The ASSERT checks inside these helpers leave just the helper, not the test
// that called it.
struct SimFixture : ::testing::Test {
    void SetUp() override
    {
        // Under qemu-user the simulator's child process cannot be started from the emulated test.
        if (std::getenv("TARVO_EMULATED"))
            GTEST_SKIP() << "the device simulator does not run under user-mode emulation";
        // The globals outlive a single test, so state left by the previous one is dropped here.
        g_done = Done{};
        g_changes.clear();
        g_close_in_callback = false;
    }
    // googletest runs this after a skipped SetUp too, hence the null checks. The order goes from
    // user to used: device, device list, environment and last the simulator that answers them.
    void TearDown() override
    {
        if (device)
            zr_device_close(device);
        if (devices) {
            EXPECT_EQ(zr_devices_delete(devices), KVO_SUCCESS);
        }
        if (env)
            kvo_env_delete(env);
        sim.reset();
    }
    // With event_loop false the environment adopts the log alone, and step() then drives the
    // sockets through select instead of an event loop.
    void start(const std::string &description, bool event_loop = true)
    {
        std::string err;
        sim = tarvo_sim::DeviceSim::start(description, &err);
        ASSERT_TRUE(sim) << err;
        ASSERT_EQ(kvo_env_new(event_loop ? KVO_ENV_ADOPT_ALL : KVO_ENV_ADOPT_LOG, &env), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
    }
    // inet_addr already returns network byte order, so the address is passed on unconverted. The
    // change callback is set after opening, so g_changes shows what happens from then on.
    void open_udp(const char *name)
    {
        const tarvo_sim::SimDevice *d = sim->device(name);
        ASSERT_NE(d, nullptr);
        uint32_t host = inet_addr(d->addr.c_str());
        uint16_t port = d->port;
        ASSERT_EQ(zr_device_open_addresses_ports(devices, 1, &host, &port, &device), KVO_SUCCESS);
        zr_device_set_changed_callback(device, on_changed);
    }
    // Runs the session until pred holds or 5 s pass.
    bool run_until(const std::function<bool()> &pred, int timeout_ms = 5000)
    {
        // The steady clock keeps the deadline independent of changes to the system time. A
        // predicate that is already true returns without running a step.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            step();
        }
        return true;
    }
    // Runs one short round of the session in whichever mode the environment was created for, so
    // that run_until() and the tests need not know the mode.
    void step()
    {
        if (env->events) {
            kvo_utime_t delay{0, 20000};
            kvo_event_loop_process(env->events, &delay, nullptr);
            return;
        }
        tarvo_sockets_t set{};
        FD_ZERO(&set.read_fds);
        zr_devices_get_sockets(devices, &set);
        timeval tv{0, 20000};
        // select leaves just the readable sockets in the set, and that same set is handed on for
        // processing. On a timeout or an error nothing is processed, and run_until() tries again
        // until its deadline.
        if (select(set.n, &set.read_fds, nullptr, nullptr, &tv) > 0)
            zr_devices_process(devices, &set);
    }
    // Returns once the completion has fired, whatever its result, which the caller reads from
    // g_done. With g_close_in_callback set, the device is already closed on return.
    void query_to_end()
    {
        g_done = Done{};
        ASSERT_EQ(zr_device_query_capabilities(device, on_done, nullptr), KVO_SUCCESS);
        ASSERT_TRUE(run_until([] { return g_done.fired; }));
    }
    // Takes a log position, normally the log size noted before the action under test. The
    // simulator's own answers are left out by keeping entries of direction "in".
    std::vector<int> requests_seen(const char *dev, uint64_t since = 0)
    {
        std::vector<int> ops;
        for (const auto &r : sim->log(since)) {
            if (r.dev == dev && r.dir == "in")
                ops.push_back(r.opcode);
        }
        return ops;
    }

    // The simulator is released by its smart pointer, the three raw pointers below by TearDown().
    // A test that closes or deletes one of them itself must set it to null, or it would be
    // released twice.
    std::unique_ptr<tarvo_sim::DeviceSim> sim;
    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
};

// The two devices differ in node flag 0x0100, which the first one has: the tests expect it to be
// asked for its name with 0x1003 and the second one with 0x1002.
const char *kTwoDevices = R"({"devices": [
  {"name": "ident", "node_flags": "0x01f9", "version": "0x2812", "rx_channel_count": 4, "tx_channel_count": 2,
   "max_display_group_id": 2, "display_groups": {"1": {"name": "a"}, "2": {"name": "b"}}},
  {"name": "plain", "node_flags": "0x00f9", "version": "0x2600", "rx_channel_count": 2, "tx_channel_count": 2}]})";

TEST_F(SimFixture, IdentityAndPlainDevicesBecomeActiveOnOneSlot)
{
    start(kTwoDevices);
    const struct {
        const char *name;
        int name_op;
        int version;
    } cases[] = {{"ident", 0x1003, 0x280D}, {"plain", 0x1002, 0x2600}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture holds one device pointer, so the first device is closed before the second is
        // opened in the same device list.
        if (device) {
            zr_device_close(device);
            device = nullptr;
        }
        // Noting the log size here keeps the traffic of the previous device out of the comparison
        // below.
        uint64_t since = sim->log().size();
        open_udp(c.name);
        query_to_end();
        EXPECT_EQ(g_done.result, KVO_SUCCESS);
        EXPECT_EQ(g_done.count, 1);
        EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
        EXPECT_STREQ(zr_device_get_actual_name(device), c.name);
        // Comparing the whole vector checks the order of the three requests and also that none was
        // repeated.
        EXPECT_EQ(requests_seen(c.name, since), (std::vector<int>{0x1000, 0x1102, c.name_op}));
        for (const auto &r : sim->log(since)) {
            // The first query goes out at version 0x280D to both devices, even to the one
            // described as 0x2600, because the device's version is not known before it has
            // answered.
            if (r.dev == c.name && r.dir == "in" && r.opcode == 0x1000) {
                EXPECT_EQ(r.vers, 0x280D);
            }
        }
        EXPECT_EQ(zr_device_num_rxchannels(device), std::string(c.name) == "ident" ? 4 : 2);
        EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
        // Every component with records is stale after the query, display groups included.
        EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_RXCHANNELS));
        EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_PROPERTIES));
        // Display groups are described for the first device alone, so that component must not be
        // stale on the second.
        EXPECT_EQ(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_DISPLAYGROUPS),
                  std::string(c.name) == "ident");
    }
    // The identity answer gave the plain device's protocol version: 2.6 has flow limits.
    uint16_t n = 0;
    EXPECT_EQ(zr_device_max_txflows(device, &n), KVO_SUCCESS);
}

// The identity answer's body size bounds its offsets only from 0x2809 on.
TEST_F(SimFixture, IdentityBodySizeByVersion)
{
    const struct {
        uint16_t version;
        zr_device_state_t state;
    } cases[] = {{0x2808, ZR_DEVICE_STATE_ACTIVE}, {0x2809, ZR_DEVICE_STATE_ERROR}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        // Calling TearDown() by hand gives each case a fresh simulator and a fresh session, which
        // the fixed sequence number below depends on. The pointers are cleared because googletest
        // calls TearDown() once more at the end.
        TearDown();
        device = nullptr;
        devices = nullptr;
        env = nullptr;
        start(kTwoDevices);
        zgcp_packet_buf_default_t buf;
        zgcp_packet_buf_t *b = zgcp_packet_buf_default_buf(&buf);
        zgcp_packet_buf_init(b, sizeof buf.packet);
        zrcp_msg_head_init_vers(zgcp_head_from_buf(b), c.version, 2, ZRCP_OP_router_identity);
        ASSERT_NE(zrcp_identity_query_response_init(b, 0x04020100, 0x0200), nullptr);
        zrcp_identity_query_response_set_names(b, "ident", "ident", nullptr);
        zgcp_head_t *h = zgcp_head_from_buf(b);
        zgcp_set_version(h, c.version);
        zgcp_set_seqnum(h, 2); // the third request of a fresh session
        zgcp_set_opcode(h, ZRCP_OP_router_identity);
        zgcp_set_status(h, ZGCP_Success);
        // The size in bytes 10 and 11 is lowered to 12 after the names were stored, so it no
        // longer covers them. At version 0x2808 the names are still accepted, at 0x2809 the same
        // bytes are refused.
        buf.packet[10] = 0;
        buf.packet[11] = 12;
        std::string hex;
        // The simulator takes a raw answer as hex text, two digits a byte. The small array has
        // room for both digits and the terminator.
        for (size_t i = 0; i < zgcp_size(h); ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", buf.packet[i]);
            hex += two;
        }
        ASSERT_TRUE(sim->fault("ident", R"({"opcode": "0x1003"})", R"({"raw": ")" + hex + R"("})"));
        open_udp("ident");
        query_to_end();
        EXPECT_EQ(zr_device_get_state(device), c.state);
        if (c.state == ZR_DEVICE_STATE_ERROR) {
            EXPECT_EQ(g_done.result, KVO_ERR_INVALIDDATA);
            EXPECT_STREQ(zr_device_get_error_state_action(device),
                         "Identity query: name record corrupt or missing");
        }
    }
}

// Runs the session without an event loop and has the name query answered with an error status. The
// capability query must still succeed and leave the device ACTIVE, so a name is not required for
// that.
TEST_F(SimFixture, SelectModeAndOpcodeErrorToTheNameQuery)
{
    start(kTwoDevices, false);
    ASSERT_TRUE(sim->fault("plain", R"({"opcode": "0x1002"})", R"({"status": "0x0031"})"));
    open_udp("plain");
    query_to_end();
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
    EXPECT_EQ(zr_devices_get_sockets(devices, nullptr), KVO_ERR_INVALIDPARAMETER);
}

// Each case changes one property of a device that is already ACTIVE and queries again. The session
// was built on the first answers, so a differing second answer puts the device into the error
// state, with an action text naming the check that noticed it.
TEST_F(SimFixture, ChangedCapabilitiesOnReQueryEndInError)
{
    start(kTwoDevices);
    const struct {
        const char *patch;
        const char *action;
    } cases[] = {
        {R"({"tx_channel_count": 3})", "Querying capabilities: limits changed"},
        {R"({"properties": {"0x8204": {"access": 1}}})", "QueryCapabilities: Error updating PROP_AVAIL"},
        {R"({"node_flags": "0x00f9"})", "Querying capabilities: capabilities changed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.patch);
        // A patch stays in the simulator, so each case gets a new one, while the environment and
        // the device list are kept.
        sim.reset();
        std::string err;
        sim = tarvo_sim::DeviceSim::start(kTwoDevices, &err);
        ASSERT_TRUE(sim) << err;
        if (device)
            zr_device_close(device);
        open_udp("ident");
        query_to_end();
        ASSERT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
        ASSERT_TRUE(sim->patch("ident", c.patch));
        // Changes from the first query are dropped, so the last entry checked below comes from the
        // second one.
        g_changes.clear();
        query_to_end();
        EXPECT_EQ(g_done.result, ZR_ERR_CAPABILITIES_CHANGED);
        EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ERROR);
        EXPECT_STREQ(zr_device_get_error_state_action(device), c.action);
        ASSERT_FALSE(g_changes.empty());
        EXPECT_TRUE(g_changes.back() & ZR_DEVICE_CHANGE_FLAG_STATE);
    }
}

TEST_F(SimFixture, AnswersFromStrangersAreDroppedAndFailuresMapped)
{
    start(kTwoDevices);
    open_udp("ident");
    query_to_end();
    ASSERT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);

    ASSERT_TRUE(sim->fault("ident", R"({"opcode": "0x1000"})", R"({"from_port": true})"));
    g_done = Done{};
    tarvo_request_id_t id = nullptr;
    ASSERT_EQ(zr_device_query_capabilities(device, on_done, &id), KVO_SUCCESS);
    // A predicate that is never true turns run_until() into a plain wait during which the session
    // keeps working, here for 400 ms.
    run_until([] { return false; }, 400);
    EXPECT_FALSE(g_done.fired);
    EXPECT_TRUE(zr_device_is_request_active(device, id));
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
    // The answer from a foreign port was dropped, not taken as a failure, so the request is still
    // active and must be cancelled before the next part.
    zr_device_cancel_request(device, id);

    ASSERT_TRUE(sim->fault("ident", R"({"opcode": "0x1000"})", R"({"status": "0x000f"})"));
    query_to_end();
    // An error status from the device itself ends the request but not the session: the device
    // stays ACTIVE, unlike after changed capabilities.
    EXPECT_EQ(g_done.result, KVO_ERR_FAULT);
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
}

TEST_F(SimFixture, EngineSocketGoneMidQueryGivesOneCallback)
{
    std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/zrcp";
    start(R"({"devices": [{"name": "engine", "udp": false, "unix": )" + tarvo_sim::json_quote(path) + "}]}");
    ASSERT_EQ(zr_device_open_path(devices, path.c_str(), 0, &device), KVO_SUCCESS);
    EXPECT_TRUE(zr_device_is_local_connection(device));
    query_to_end();
    ASSERT_EQ(g_done.result, KVO_SUCCESS);
    EXPECT_STREQ(zr_device_get_name(device), "engine");

    // Holding back the answer to 0x1102 for 300 ms leaves time to remove the socket while the
    // query is half done.
    ASSERT_TRUE(sim->fault("engine", R"({"opcode": "0x1102"})", R"({"delay_ms": 300})"));
    uint64_t since = sim->log().size();
    g_done = Done{};
    ASSERT_EQ(zr_device_query_capabilities(device, on_done, nullptr), KVO_SUCCESS);
    // Waiting for the logged request makes sure that the first answer was handled and the second
    // request is out before the socket goes.
    ASSERT_TRUE(run_until([&] {
        for (const auto &r : sim->log(since))
            if (r.dir == "in" && r.opcode == 0x1102)
                return true;
        return false;
    }));
    ASSERT_TRUE(sim->remove_unix("engine"));
    ASSERT_TRUE(run_until([] { return g_done.fired; }));
    // The loop runs on for 200 ms so that a second completion for the same request would show in
    // the count.
    run_until([] { return false; }, 200);
    EXPECT_EQ(g_done.count, 1);
    EXPECT_NE(g_done.result, KVO_SUCCESS);
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ERROR);
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
    zr_device_close(device);
    device = nullptr;
    zr_devices_delete(devices);
    devices = nullptr;
    // The directory name contains spaces, so it is quoted for the shell.
    std::string cleanup = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

TEST_F(SimFixture, StaleMarksAndDelivery)
{
    start(kTwoDevices);
    open_udp("ident");
    query_to_end();
    ASSERT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
    // The query's answer handling delivered its changes in one callback per answer.
    for (auto f : g_changes)
        EXPECT_NE(f, 0u);
    zr_device_clear_component_stale(device, ZR_DEVICE_COMPONENT_RXCHANNELS);
    ASSERT_EQ(g_changes.back(), ZR_DEVICE_CHANGE_FLAG_STALE);

    const struct {
        bool manual_events;
        zr_device_component_t component;
        // All three expected counts are 0, each for another reason. The cases build on each other:
        // the first marks the component silently, so the second finds it already stale.
        size_t callbacks;
    } cases[] = {
        {false, ZR_DEVICE_COMPONENT_RXCHANNELS, 0}, // marked, but manual marks stay quiet
        {true, ZR_DEVICE_COMPONENT_RXCHANNELS, 0},  // already stale, children too: nothing
        {true, ZR_DEVICE_COMPONENT_TXFLOWS, 0},     // already stale since the query
    };
    for (const auto &c : cases) {
        g_changes.clear();
        zr_devices_set_fire_callbacks_on_manual_events(devices, c.manual_events);
        zr_device_mark_component_stale(device, c.component);
        EXPECT_EQ(g_changes.size(), c.callbacks);
        EXPECT_TRUE(zr_device_is_component_stale(device, c.component));
    }
    zr_device_clear_component_stale(device, ZR_DEVICE_COMPONENT_DISPLAYGROUPS);
    g_changes.clear();
    // Marking all components leaves display groups out, as the next check shows. The reset-reload
    // answer further down does include them.
    zr_device_mark_all_components_stale(device);
    EXPECT_FALSE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_DISPLAYGROUPS));
    zr_device_clear_component_stale(device, ZR_DEVICE_COMPONENT_RXCHANNELS);
    g_changes.clear();
    // Callbacks for manual marks are still switched on from the last case, so going from not stale
    // to stale now gives exactly one callback.
    zr_device_mark_component_stale(device, ZR_DEVICE_COMPONENT_RXCHANNELS);
    EXPECT_EQ(g_changes, (std::vector<zr_device_change_flags_t>{ZR_DEVICE_CHANGE_FLAG_STALE}));

    // A reset-reload answer marks all seven components in one callback.
    zr_device_clear_component_stale(device, ZR_DEVICE_COMPONENT_DISPLAYGROUPS);
    g_changes.clear();
    tarvo_request_id_t id;
    // A request can be built by hand in this order: allocate a slot, take its packet, initialise
    // it with the opcode, then send it under the slot's id.
    ASSERT_EQ(zr_devices_allocate_request(devices, device, on_done, &id), KVO_SUCCESS);
    zgcp_packet_buf_t *p = zr_devices_get_request_packet(devices, id);
    zr_device_init_packet(device, p, 0x1F11);
    g_done = Done{};
    ASSERT_EQ(zr_device_send_message_to_device(device, id, p), KVO_SUCCESS);
    ASSERT_TRUE(run_until([] { return g_done.fired; }));
    EXPECT_EQ(g_changes, (std::vector<zr_device_change_flags_t>{ZR_DEVICE_CHANGE_FLAG_STALE}));
    EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_DISPLAYGROUPS));
}

TEST_F(SimFixture, CloseInsideTheCallbackAndDeleteBeforeTheDeferredFree)
{
    start(kTwoDevices);
    open_udp("ident");
    g_close_in_callback = true;
    query_to_end();
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    device = nullptr; // closed by the callback, freed after the loop step
    open_udp("plain");
    zr_device_close(device);
    device = nullptr;
    // No loop step runs between the close and this call, so deleting the list has to cope with a
    // device whose release is still outstanding.
    EXPECT_EQ(zr_devices_delete(devices), KVO_SUCCESS);
    devices = nullptr;
}

// Returns a fixed domain whose uuid bytes run from 1 to 16, so it differs from a zeroed one.
zapi_core_domain_info_t managed_domain(void *)
{
    zapi_core_domain_info_t info{};
    for (unsigned i = 0; i < 16; ++i)
        info.uuid.data[i] = static_cast<uint8_t>(i + 1);
    return info;
}

zapi_environment_t no_handler(void *)
{
    return ZAPI_ENVIRONMENT__NONE;
}

TEST_F(SimFixture, DomainChangeMovesDevicesToErrorPolicy)
{
    std::string err;
    sim = tarvo_sim::DeviceSim::start(kTwoDevices, &err);
    ASSERT_TRUE(sim) << err;
    zapi_t *zapi = nullptr;
    ASSERT_EQ(zapi_new(&zapi), KVO_SUCCESS);
    // The environment belongs to the zapi instance here, so the fixture's pointer stays null and
    // TearDown() does not delete it. run_until() would use that pointer, which is why the test has
    // its own loop.
    env = nullptr;
    ASSERT_EQ(zr_devices_new_zapi(zapi, &devices), KVO_SUCCESS);
    kvo_env_t *zenv = zapi_get_env(zapi);
    // The event callback is a lambda without captures, which can reach this vector because it is
    // static. Being static, it also survives the test and is cleared first.
    static std::vector<zr_devices_event_type_t> events;
    events.clear();
    zr_devices_set_event_callback(
        devices, [](const zr_devices_event_t *e) { events.push_back(zr_devices_event_get_type(e)); });
    open_udp("ident");
    g_done = Done{};
    ASSERT_EQ(zr_device_query_capabilities(device, on_done, nullptr), KVO_SUCCESS);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!g_done.fired && std::chrono::steady_clock::now() < end) {
        kvo_utime_t delay{0, 20000};
        kvo_event_loop_process(zenv->events, &delay, nullptr);
    }
    ASSERT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
    g_changes.clear();

    zapi_domain_source_t source{};
    source.get_current_domain = managed_domain;
    ASSERT_EQ(zapi_set_domain_source(zapi, &source), KVO_SUCCESS);
    // No loop step follows before the checks, so the error state, the event and the change
    // callback must all be delivered within this call.
    zapi_on_active_domain_changed(zapi);
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ERROR);
    EXPECT_EQ(zr_device_get_error_state_error(device), KVO_ERR_POLICY);
    EXPECT_STREQ(zr_device_get_error_state_action(device), "Device closed due to domain change");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), ZR_DEVICES_EVENT_TYPE_DOMAIN_CHANGING);
    EXPECT_EQ(g_changes, (std::vector<zr_device_change_flags_t>{ZR_DEVICE_CHANGE_FLAG_STATE}));

    // The device and the list go before zapi_delete() at the end, because they were created on
    // that instance.
    zr_device_close(device);
    device = nullptr;
    EXPECT_EQ(zr_devices_delete(devices), KVO_SUCCESS);
    devices = nullptr;

    // An instance without its standalone domain handler cannot carry a session.
    source = zapi_domain_source_t{};
    source.get_zapi_environment = no_handler;
    zapi_set_domain_source(zapi, &source);
    zr_devices_t *none = nullptr;
    EXPECT_EQ(zr_devices_new_zapi(zapi, &none), KVO_ERR_INVALIDDATA);
    zapi_delete(zapi);
}

} // namespace
