// Device requests against the Tarvo device simulator: rename (by callback, by id, without slot,
// on the local engine), name checks, ping, reset, flow deletes, and the property names.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "routing.h"
#include "tarvo_device_sim.h"

namespace {

// Fixture tests start a simulated device from a JSON description, open it through the routing API,
// issue a request and pump the event loop until a completion, a state change or a log record shows
// up. What went over the wire is then checked in the simulator's log, from a mark taken
// beforehand, and the flows that remain in its state reply. Completions and change notices land in
// two globals, because the callbacks are plain functions; a stale count would end the next wait at
// once, so it is cleared before each new one. start() must come first, since open_active() and
// query() use what it creates.
struct Done {
    // A count rather than a flag, so that a second completion shows: the rename test expects
    // exactly 1.
    int count = 0;
    kvo_error_t result = 0;
};
Done g_done;
// Kept in order of arrival, so back() is the latest notice.
std::vector<zr_device_change_flags_t> g_changes;

void on_done(zr_device_t *, tarvo_request_id_t, kvo_error_t result)
{
    g_done.count++;
    g_done.result = result;
}

void on_changed(zr_device_t *, zr_device_change_flags_t flags)
{
    g_changes.push_back(flags);
}

// Rx flow ids run from 1 to 5 without a gap, so deleting 1, 2, 3 and 5 needs two ranges and leaves
// just 4.
const char *kDevice = R"({"devices": [{"name": "dev-a", "rx_channel_count": 4, "tx_channel_count": 4,
  "rx_flows": {"1": {"slots": [[1]]}, "2": {"slots": [[2]]}, "3": {"slots": [[3]]},
               "4": {"slots": [[4]]}, "5": {"slots": [[1]]}},
  "tx_flows": {"1": {"slots": [1]}}}]})";

struct RequestsFixture : ::testing::Test {
    void SetUp() override
    {
        // A skip here bypasses the test body but not TearDown(), which therefore has to cope with
        // nothing having been created.
        if (std::getenv("TARVO_EMULATED"))
            GTEST_SKIP() << "the device simulator does not run under user-mode emulation";
        g_done = Done{};
        g_changes.clear();
    }
    void TearDown() override
    {
        // Released in reverse order of creation: device, device list, environment, then the
        // simulator they talk to. The null checks cover tests that stopped early or released
        // things themselves.
        if (device)
            zr_device_close(device);
        if (devices) {
            EXPECT_EQ(zr_devices_delete(devices), KVO_SUCCESS);
        }
        if (env)
            kvo_env_delete(env);
        sim.reset();
    }
    // The ASSERT macros need a void return type, so results are left in the members.
    void start(const std::string &description = kDevice)
    {
        std::string err;
        sim = tarvo_sim::DeviceSim::start(description, &err);
        ASSERT_TRUE(sim) << err;
        ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_ALL, &env), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
    }
    // Opens the simulated device by address and brings it to ACTIVE.
    void open_active(const char *name = "dev-a")
    {
        const tarvo_sim::SimDevice *d = sim->device(name);
        ASSERT_NE(d, nullptr);
        uint32_t host = inet_addr(d->addr.c_str());
        uint16_t port = d->port;
        // With a count of 1, the addresses of two locals serve as the address and port arrays.
        ASSERT_EQ(zr_device_open_addresses_ports(devices, 1, &host, &port, &device), KVO_SUCCESS);
        query();
    }
    // Needs an open device. On return both globals are empty again, so whatever a test finds in
    // them later comes from its own requests and not from this start-up query.
    void query()
    {
        zr_device_set_changed_callback(device, on_changed);
        g_done = Done{};
        ASSERT_EQ(zr_device_query_capabilities(device, on_done, nullptr), KVO_SUCCESS);
        ASSERT_TRUE(run_until([] { return g_done.count > 0; }));
        ASSERT_EQ(g_done.result, KVO_SUCCESS);
        ASSERT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
        g_done = Done{};
        g_changes.clear();
    }
    // The predicate is tested before the loop is processed, so a condition that already holds
    // returns at once. Returns false on timeout. With a predicate that is always false it simply
    // keeps the loop running for timeout_ms, which tests use as a quiet period in which unwanted
    // effects could appear.
    bool run_until(const std::function<bool()> &pred, int timeout_ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            kvo_utime_t delay{0, 20000};
            kvo_event_loop_process(env->events, &delay, nullptr);
        }
        return true;
    }
    // The requests of an opcode the simulator received since `since`, and what it logged for them.
    std::vector<tarvo_sim::LogRecord> seen(int opcode, uint64_t since, const char *dir = "in")
    {
        std::vector<tarvo_sim::LogRecord> out;
        for (auto &r : sim->log(since))
            if (r.dir == dir && r.opcode == opcode)
                out.push_back(r);
        return out;
    }
    // For requests without a completion to wait for. Returns as soon as one match is logged, and
    // an empty list after 3 seconds, so callers must check the size.
    std::vector<tarvo_sim::LogRecord> wait_seen(int opcode, uint64_t since, const char *dir = "in")
    {
        std::vector<tarvo_sim::LogRecord> out;
        run_until([&] { return !(out = seen(opcode, since, dir)).empty(); }, 3000);
        return out;
    }
    // The current log length, handed to seen() later so that earlier records are left out.
    uint64_t mark() { return sim->log().size(); }

    std::unique_ptr<tarvo_sim::DeviceSim> sim;
    // Null means not created or already released; TearDown() relies on this.
    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
};

// The flow ids the simulator still holds on one side ("rx_flows" or "tx_flows"), read from its
// state reply: the keys at the first level of that object.
std::vector<std::string> flow_ids(const std::string &state, const std::string &side)
{
    std::vector<std::string> ids;
    size_t p = state.find("\"" + side + "\": {");
    if (p == std::string::npos)
        return ids;
    // Starts just past the opening brace, at depth 0. For {"4": {"slots": [[4]]}} the key 4 is
    // taken at depth 0, its value raises the depth to 1, where "slots" is ignored, and the first
    // closing brace brings it back to 0.
    p = state.find('{', p) + 1;
    int depth = 0;
    for (; p < state.size(); ++p) {
        const char c = state[p];
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            // A closing brace met at depth 0 ends the side's own object; going on would pick up
            // keys that belong to other parts of the state.
            if (depth-- == 0)
                break;
        } else if (c == '"' && depth == 0) {
            const size_t end = state.find('"', p + 1);
            ids.push_back(state.substr(p + 1, end - p - 1));
            // Steps to just before the value's brace, so that the loop's increment lands on it and
            // it is counted. This relies on each flow's value being an object.
            p = state.find('{', end) - 1;
        }
    }
    return ids;
}

// The body starts at offset 10 and is read up to its zero byte, so this suits only requests whose
// body is a terminated string. A record of 10 bytes or fewer has no body.
std::string body_text(const tarvo_sim::LogRecord &r)
{
    if (r.bytes.size() <= 10)
        return "<none>";
    return std::string(reinterpret_cast<const char *>(r.bytes.data() + 10));
}

TEST_F(RequestsFixture, RenameEndsInErrorDoneWithCallbackOrId)
{
    start();
    for (bool with_callback : {true, false}) {
        SCOPED_TRACE(with_callback ? "callback only" : "id only");
        // The second pass still holds the first pass's device, which ended in ERROR; it is closed
        // before open_active() overwrites the pointer.
        if (device)
            zr_device_close(device);
        open_active();
        uint64_t since = mark();
        tarvo_request_id_t id = nullptr;
        ASSERT_EQ(zr_device_rename(device, with_callback ? on_done : nullptr, with_callback ? nullptr : &id,
                                   "dev-b"),
                  KVO_SUCCESS);
        // Checked before the event loop runs again, so the answer cannot have released the slot
        // yet. A callback or an id alone is enough to take one.
        EXPECT_EQ(zr_devices_num_requests_pending(devices), 1u);
        // The wait is on the state because the id-only pass has no callback. A rename that worked
        // still ends in ERROR, with KVO_ERR_DONE as the reason.
        ASSERT_TRUE(run_until([&] { return zr_device_get_state(device) == ZR_DEVICE_STATE_ERROR; }));
        EXPECT_EQ(zr_device_get_error_state_error(device), KVO_ERR_DONE);
        EXPECT_STREQ(zr_device_get_error_state_action(device), "Device re-name done");
        EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
        if (with_callback) {
            EXPECT_EQ(g_done.count, 1);
            EXPECT_EQ(g_done.result, KVO_ERR_DONE);
        }
        auto sent = seen(0x1001, since);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(body_text(sent[0]), "dev-b");
        // Puts the name back so that the second pass starts from the same device as the first.
        ASSERT_TRUE(sim->patch("dev-a", R"({"name": "dev-a"})"));
    }
}

TEST_F(RequestsFixture, SetNameWithoutSlotAndNameChecks)
{
    start();
    open_active();
    // The fourth name is 32 characters long and otherwise well formed, so it is its length that
    // gets it refused.
    const struct {
        const char *name;
        kvo_error_t result;
    } cases[] = {{"-lead", KVO_ERR_INVALIDDATA},
                 {"trail-", KVO_ERR_INVALIDDATA},
                 {"has space", KVO_ERR_INVALIDDATA},
                 {"a234567890123456789012345678901x", KVO_ERR_INVALIDDATA},
                 {"ok-1", KVO_SUCCESS},
                 {"", KVO_SUCCESS}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t since = mark();
        // With neither callback nor id no slot is taken, so the pending count stays 0 whether the
        // name is accepted or refused.
        EXPECT_EQ(zr_device_set_name(device, nullptr, nullptr, c.name), c.result);
        EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
        if (c.result) {
            // A refused name gives no event to wait for; the loop runs for 100 ms so that a
            // request sent by mistake would reach the log.
            run_until([] { return false; }, 100);
            EXPECT_TRUE(seen(0x1001, since).empty());
            continue;
        }
        auto sent = wait_seen(0x1001, since);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(body_text(sent[0]), c.name);
        // The answer finds no slot: the device is left as it was.
        ASSERT_FALSE(wait_seen(0x1001, since, "out").empty());
        // The log shows that the simulator answered, not that the client has read it. The extra
        // 100 ms lets the client process the answer before its state is checked.
        run_until([] { return false; }, 100);
        EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
    }
    EXPECT_EQ(g_done.count, 0);
}

TEST_F(RequestsFixture, RenameOutsideResolvedIsRefused)
{
    start();
    EXPECT_EQ(zr_device_rename(nullptr, on_done, nullptr, "x"), KVO_ERR_INVALIDPARAMETER);
    open_active();
    // KVO_ERR_FAULT differs from the error the rename returns, so an overwritten first error would
    // show.
    ASSERT_EQ(zr_device_set_state(device, ZR_DEVICE_STATE_INTERNAL_ERROR, KVO_ERR_FAULT, "test"),
              KVO_SUCCESS);
    // ERROR is below RESOLVED: nothing is sent and the first error stays.
    EXPECT_EQ(zr_device_rename(device, on_done, nullptr, "dev-c"), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zr_device_get_error_state_error(device), KVO_ERR_FAULT);
}

TEST_F(RequestsFixture, LocalEngineRenameReadsItsNameAgain)
{
    // mkdtemp() fills in the X characters in place, so this must be a writable array. The space
    // makes the test cover a path that contains one.
    char templ[] = "/tmp/zr req XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string path = std::string(templ) + "/zrcp";
    start(R"({"devices": [{"name": "engine", "udp": false, "unix": )" + tarvo_sim::json_quote(path) + "}]}");
    ASSERT_EQ(zr_device_open_path(devices, path.c_str(), 0, &device), KVO_SUCCESS);
    // open_active() opens by address, so after opening by path the query is called directly.
    query();
    uint64_t since = mark();
    ASSERT_EQ(zr_device_rename(device, on_done, nullptr, "engine-2"), KVO_SUCCESS);
    // Unlike the rename over the network, this one completes with success and leaves the device
    // ACTIVE. The new name and the single 0x1003 request are checked with no further loop run, so
    // both must be in place when the callback fires.
    ASSERT_TRUE(run_until([] { return g_done.count > 0; }));
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
    EXPECT_STREQ(zr_device_get_name(device), "engine-2");
    EXPECT_EQ(seen(0x1003, since).size(), 1u);
    // Released by hand because rmdir() removes only an empty directory and the simulator's socket
    // path lies inside it. The pointers are nulled so that TearDown() does not release them twice.
    zr_device_close(device);
    device = nullptr;
    zr_devices_delete(devices);
    devices = nullptr;
    sim.reset();
    rmdir(templ);
}

TEST_F(RequestsFixture, PingCompletesAndResetNeedsNoSlot)
{
    start();
    open_active();
    uint64_t since = mark();
    ASSERT_EQ(zr_device_ping(device, on_done, nullptr), KVO_SUCCESS);
    ASSERT_TRUE(run_until([] { return g_done.count > 0; }));
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    auto ping = seen(0x0000, since);
    ASSERT_EQ(ping.size(), 1u);
    // Exactly 10 bytes means a message without a body, the same limit body_text() uses.
    EXPECT_EQ(ping[0].bytes.size(), 10u);

    ASSERT_EQ(zr_device_reset(device), KVO_SUCCESS);
    // These checks run before the event loop does, so the reset must change the state within the
    // call itself. The error code is KVO_SUCCESS although the state is ERROR; the action text
    // tells the cause.
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ERROR);
    EXPECT_EQ(zr_device_get_error_state_error(device), KVO_SUCCESS);
    EXPECT_STREQ(zr_device_get_error_state_action(device), "Device was reset");
    // The device is already in ERROR here, yet the request must still go out, so its record is
    // waited for.
    EXPECT_EQ(wait_seen(0x1F12, since).size(), 1u);
}

TEST_F(RequestsFixture, DeletesSendRangesAndEmptyTheListAtOnce)
{
    start();
    open_active();
    // Delete-all: one range {1, 0}, and the flow list is empty and stale before any answer.
    const struct {
        // Both functions share a signature, so one loop checks them. Tx goes first: its pass
        // expects the 5 rx flows untouched, and the rx pass then expects 0.
        kvo_error_t (*fn)(zr_device_t *, zr_device_response_fn *, tarvo_request_id_t *);
        int opcode;
        zr_device_component_t component;
    } all[] = {{zr_device_delete_all_txflows, 0x2202, ZR_DEVICE_COMPONENT_TXFLOWS},
               {zr_device_delete_all_rxflows, 0x3202, ZR_DEVICE_COMPONENT_RXFLOWS}};
    // The rx flows the device holds are read first, so that emptying the list shows.
    ASSERT_EQ(zr_device_update_rxflows(device, on_done, nullptr), KVO_SUCCESS);
    ASSERT_TRUE(run_until([] { return g_done.count > 0; }));
    ASSERT_EQ(zr_rxflows_num_flows(zr_device_get_rxflows(device)), 5u);
    for (const auto &c : all) {
        SCOPED_TRACE(c.opcode);
        // Cleared beforehand, so that a stale flag seen after the call was set by this delete.
        for (unsigned comp = 0; comp < ZR_DEVICE_COMPONENT_COUNT; ++comp)
            zr_device_clear_component_stale(device, static_cast<zr_device_component_t>(comp));
        g_done = Done{};
        g_changes.clear();
        uint64_t since = mark();
        ASSERT_EQ(c.fn(device, on_done, nullptr), KVO_SUCCESS);
        EXPECT_EQ(zr_rxflows_num_flows(zr_device_get_rxflows(device)),
                  c.component == ZR_DEVICE_COMPONENT_RXFLOWS ? 0u : 5u);
        EXPECT_TRUE(zr_device_is_component_stale(device, c.component));
        // Also guards the next line, as back() on an empty vector is undefined.
        ASSERT_FALSE(g_changes.empty());
        EXPECT_TRUE(g_changes.back() & ZR_DEVICE_CHANGE_FLAG_STALE);
        ASSERT_TRUE(run_until([] { return g_done.count > 0; }));
        EXPECT_EQ(g_done.result, KVO_SUCCESS);
        auto sent = seen(c.opcode, since);
        ASSERT_EQ(sent.size(), 1u);
        // Offset 11 holds the number of ranges, followed by 16-bit bounds, high byte first: 1,
        // then 0 1, then 0 0 is one range from 1 to 0.
        const std::vector<uint8_t> range(sent[0].bytes.begin() + 11, sent[0].bytes.end());
        EXPECT_EQ(range, (std::vector<uint8_t>{1, 0, 1, 0, 0}));
    }
    // The simulator's own state is checked too, since the client's list was emptied before any
    // answer and proves nothing about the device.
    EXPECT_TRUE(flow_ids(sim->state("dev-a"), "rx_flows").empty());
    EXPECT_TRUE(flow_ids(sim->state("dev-a"), "tx_flows").empty());
}

TEST_F(RequestsFixture, DeleteSomeRxFlowsMergesContiguousIds)
{
    start();
    open_active();
    // 1, 2 and 3 merge into one range and 5 forms a second; 4 is in neither and survives.
    const uint16_t ids[] = {1, 2, 3, 5};
    uint64_t since = mark();
    ASSERT_EQ(zr_device_delete_rxflows(device, on_done, nullptr, 4, ids), KVO_SUCCESS);
    ASSERT_TRUE(run_until([] { return g_done.count > 0; }));
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    auto sent = seen(0x3202, since);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes[11], 2); // two ranges
    EXPECT_EQ(flow_ids(sim->state("dev-a"), "rx_flows"), std::vector<std::string>{"4"});
}

TEST(RoutingPropertyNames, TwentyIndexesThenUnknown)
{
    // Index 19 is the last known one and 20 the first past the end. 0xFFFFFFFF would become -1 if
    // treated as signed and slip under an upper limit check.
    const struct {
        unsigned index;
        const char *name;
    } cases[] = {{0, "TX_STATIC_LATENCY_NS"},
                 {3, "TX_FPP_SUGGESTED"},
                 {4, "RX_LATENCY_NS"},
                 {11, "CLOCK_SUBDOMAIN_NAME"},
                 {12, "NETWORK_LOOPBACK"},
                 {19, "TX_Audio_delay_max"},
                 {20, "?"},
                 {0xFFFFFFFFu, "?"}};
    for (const auto &c : cases)
        EXPECT_STREQ(zr_device_property_to_string(c.index), c.name) << c.index;
}

} // namespace
