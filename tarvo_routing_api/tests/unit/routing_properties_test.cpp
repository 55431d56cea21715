// Device properties, setters, levels, rx-flow error counters and display groups against the
// device simulator: the property query chain by version, set answers and their follow-ups,
// setter gates, error-value answers good and bad, and paged display-group queries.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
// The accessors read channel and flow records that the channel and flow answers fill in: the
// test fills them itself.
#include "../../src/zr_private.h"

namespace {

// Runs the client's property, level, error counter and display group requests against a simulated
// device and checks three things: the packets the device logged, the values the client then holds,
// and the change flags it raised. A test calls open() to reach ACTIVE and then request(), which
// clears the shared records, starts one call and runs the event loop until its callback fires. The
// callbacks leave their results in the globals g_done, g_changes and g_context, while sent() and
// ops() read the simulator's log from the position begin() stored. Anything to be checked must
// therefore be read before the next request() or refresh(), which starts these records afresh.
struct Done {
    bool fired = false;
    int count = 0;
    kvo_error_t result = 0;
};
// Written by on_done and reset by open() and begin(). A test that starts a call without them must
// deal with an old fired mark itself, or wait_done() returns at once.
Done g_done;
// One entry for each change callback, in order of arrival. open() empties it once the device is
// ACTIVE, so changes from opening are not counted.
std::vector<zr_device_change_flags_t> g_changes;

// The flag ends the wait, while the count shows whether a request made of several queries reported
// back more than once.
void on_done(zr_device_t *, tarvo_request_id_t, kvo_error_t result)
{
    g_done.fired = true;
    g_done.count++;
    g_done.result = result;
}

void *g_context;

// The request's context as the callback sees it.
void on_done_context(zr_device_t *device, tarvo_request_id_t id, kvo_error_t result)
{
    // Looked up by id during the callback, while the request is being completed, and then handed
    // on to on_done so that wait_done() works as usual.
    g_context = zr_devices_get_request_context(zr_device_get_devices(device), id);
    on_done(device, id, result);
}

void on_changed(zr_device_t *, zr_device_change_flags_t flags)
{
    g_changes.push_back(flags);
}

// Counts callbacks that carry the flag, not flags: for the entries {PROPERTIES | STATUS} and
// {STATUS} it returns 2 for STATUS and 1 for PROPERTIES.
int count_changes(zr_device_change_flags_t flag)
{
    int n = 0;
    for (auto f : g_changes)
        n += (f & flag) ? 1 : 0;
    return n;
}

// Reads a big-endian value, so the bytes 0x11 0x00 give 0x1100. at() throws on a packet that is
// too short, which fails the test instead of reading past the end.
uint16_t be16(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1));
}

// The first half is widened to 32 bits before the shift. The halves 0x000F and 0x4240 give
// 0x000F4240, which is 1000000.
uint32_t be32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t{be16(b, at)} << 16 | be16(b, at + 2);
}

// Owns the simulator, the environment and one device. Helpers that use ASSERT return void, as the
// macro requires, and request() uses EXPECT because it returns an error code.
struct PropFixture : ::testing::Test {
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown still runs and then finds
        // null pointers.
        if (std::getenv("TARVO_EMULATED"))
            GTEST_SKIP() << "the device simulator does not run under user-mode emulation";
        g_done = Done{};
        g_changes.clear();
    }
    // Closes the device, then the devices object, then the environment it was made with, and stops
    // the simulator last. The pointers are not reset, so code that calls this by hand or closes
    // the device early must null them.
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
    // Starts the simulator with one device described by `device_json` and brings it to ACTIVE.
    void open(const std::string &device_json)
    {
        std::string err;
        sim = tarvo_sim::DeviceSim::start(R"({"devices": [)" + device_json + "]}", &err);
        ASSERT_TRUE(sim) << err;
        ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_ALL, &env), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
        const tarvo_sim::SimDevice &d = sim->devices().at(0);
        // sent() filters the log by this name and the faults and patches are addressed with it, so
        // a test that does not use open() has to set it.
        name = d.name;
        // inet_addr() returns the address in network order, while the port is passed in host order
        // as the simulator gives it.
        uint32_t host = inet_addr(d.addr.c_str());
        uint16_t port = d.port;
        ASSERT_EQ(zr_device_open_addresses_ports(devices, 1, &host, &port, &device), KVO_SUCCESS);
        // Installed before the first query, so the callback is in place for every change the query
        // can raise.
        zr_device_set_changed_callback(device, on_changed);
        g_done = Done{};
        ASSERT_EQ(zr_device_query_capabilities(device, on_done, nullptr), KVO_SUCCESS);
        ASSERT_TRUE(wait_done());
        // On failure the message shows the device's action text, or nothing if it has none,
        // because streaming a null string is not allowed.
        ASSERT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE)
            << (zr_device_get_error_state_action(device) ? zr_device_get_error_state_action(device) : "");
        g_changes.clear();
    }
    // Checks the predicate before the clock, so a condition that already holds returns true
    // without running the loop. With a predicate that is false for good it simply runs the loop
    // for timeout_ms, which the tests use to give unwanted packets time to appear.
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
    bool wait_done()
    {
        return run_until([] { return g_done.fired; });
    }
    // Must come before the call under test: it stores the current length of the simulator's log,
    // and sent() shows what was logged after it.
    void begin()
    {
        g_done = Done{};
        g_changes.clear();
        since = sim->log().size();
    }
    // Runs the request started by `call` to its end; its immediate result is returned.
    kvo_error_t request(const std::function<kvo_error_t(tarvo_request_id_t *)> &call)
    {
        begin();
        tarvo_request_id_t id = nullptr;
        kvo_error_t err = call(&id);
        // A call refused on the spot has no callback to wait for, so its error goes straight back
        // to the test.
        if (err)
            return err;
        // A call that succeeds must have given an id. Calls that succeed without sending anything
        // cannot go through this helper, and the tests make those directly.
        EXPECT_NE(id, nullptr);
        EXPECT_TRUE(wait_done());
        // Follow-ups on a completed slot are sent before the callback: let the device log them.
        run_until([] { return false; }, 100);
        return KVO_SUCCESS;
    }
    kvo_error_t refresh()
    {
        // The mark is needed because an update with nothing stale sends nothing. The return value
        // tells whether the query started, and its outcome is in g_done.result.
        zr_device_mark_component_stale(device, ZR_DEVICE_COMPONENT_PROPERTIES);
        return request(
            [&](tarvo_request_id_t *id) { return zr_device_update_properties(device, on_done, id); });
    }
    std::vector<tarvo_sim::LogRecord> sent()
    {
        std::vector<tarvo_sim::LogRecord> out;
        for (auto &r : sim->log(since)) {
            // Keeps what the device received and leaves out its answers, so the tests see the
            // client's requests in the order they were logged.
            if (r.dev == name && r.dir == "in")
                out.push_back(std::move(r));
        }
        return out;
    }
    // The opcodes keep the log's order, so comparing with a list checks the sequence as well as
    // the set.
    std::vector<int> ops()
    {
        std::vector<int> out;
        for (const auto &r : sent())
            out.push_back(r.opcode);
        return out;
    }

    std::unique_ptr<tarvo_sim::DeviceSim> sim;
    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
    std::string name;
    // Position in the simulator's log where the current request began. It is 0 until begin() runs,
    // and sent() then covers the whole log.
    uint64_t since = 0;
};

// Sets no properties, so the values read from it, such as the receive latency of 1000 µs, are the
// simulator's defaults.
const char *kDevice = R"({"name": "props", "rx_channel_count": 4, "tx_channel_count": 4})";

TEST_F(PropFixture, QueryChainEndsByVersionAndAes67Support)
{
    // The first device answers 0 for property 0x0064 and its chain stops after the port ranges
    // (0x3300). The default device goes on with 0x2320 and 0x3320.
    const struct {
        const char *device;
        std::vector<int> ops;
    } cases[] = {
        {R"({"name": "no-aes67", "version": "0x2600", "properties": {"0x0064": {"value": 0, "access": 1}}})",
         {0x1100, 0x3300}},
        {R"({"name": "all"})", {0x1100, 0x3300, 0x2320, 0x3320}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        // Ends the previous turn's device before open() starts another. In the first turn there is
        // nothing to close and the guards skip it.
        TearDown();
        // TearDown leaves the old pointers in place. Without this, an open() that fails early
        // would let the final TearDown close the same objects again.
        device = nullptr, devices = nullptr, env = nullptr;
        open(c.device);
        ASSERT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_PROPERTIES));
        ASSERT_EQ(
            request([&](tarvo_request_id_t *id) { return zr_device_update_properties(device, on_done, id); }),
            KVO_SUCCESS);
        EXPECT_EQ(g_done.result, KVO_SUCCESS);
        // Up to four queries run in the chain, yet the caller sees one request and one callback,
        // and no slot is left in use.
        EXPECT_EQ(g_done.count, 1);
        EXPECT_EQ(ops(), c.ops);
        EXPECT_FALSE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_PROPERTIES));
        EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
        EXPECT_EQ(zr_device_get_rx_latency_us(device), 1000u);
    }
}

TEST_F(PropFixture, QueryBodyAndCachedValues)
{
    // Access 3 marks a value that can be written and access 1 one that can just be read; the
    // setter tests below build on the same numbers.
    open(R"({"name": "props", "properties": {"0x8304": {"value": 250000, "access": 3},
             "0x0211": {"value": 12, "access": 1}, "0x0063": {"value": 3, "access": 1},
             "0x8021": {"value": "studio-a", "access": 1}, "0x8060": {"value": "0xEF451234", "access": 3}}})");
    ASSERT_EQ(refresh(), KVO_SUCCESS);
    ASSERT_EQ(g_done.result, KVO_SUCCESS);
    const auto reqs = sent();
    ASSERT_FALSE(reqs.empty());
    const std::vector<uint8_t> &b = reqs[0].bytes;
    // An array message of the 19 keys, then the network latency because it is readable.
    const std::vector<uint16_t> keys = {0x0201, 0x8204, 0x8205, 0x0210, 0x0211, 0x8218, 0x8219,
                                        0x8301, 0x8302, 0x8306, 0x0310, 0x0311, 0x0303, 0x8021,
                                        0x00F0, 0x8060, 0x0022, 0x0063, 0x0064, 0x8304};
    // Twelve bytes come before the keys and each key takes two, so 20 keys make a packet of 52
    // bytes. Byte 11 holds the number of keys.
    ASSERT_EQ(b.size(), 12 + 2 * keys.size());
    EXPECT_EQ(be16(b, 6), 0x1100);
    EXPECT_EQ(b[11], keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(be16(b, 12 + 2 * i), keys[i]) << i;

    EXPECT_EQ(zr_device_get_tx_fpp_suggested(device), 12);
    // The device holds nanoseconds and this getter returns microseconds, so 250000 becomes 250.
    EXPECT_EQ(zr_device_get_rx_latency_network_us(device), 250u);
    EXPECT_EQ(zr_device_get_tx_latency_min_us(device), 1000u);
    EXPECT_EQ(zr_device_get_rx_latency_max_ns(device), 5000000u);
    EXPECT_STREQ(zr_device_get_clock_subdomain_name(device), "studio-a");
    uint32_t prefix = 0;
    EXPECT_EQ(zr_device_get_aes67_mcast_prefix(device, &prefix), KVO_SUCCESS);
    // The prefix is the upper half of the address: the device's 0xEF451234 is reported as
    // 0xEF450000.
    EXPECT_EQ(prefix, 0xEF450000u);
    uint16_t lo = 0, hi = 0;
    EXPECT_EQ(zr_device_get_manual_unicast_receive_port_range(device, &lo, &hi), KVO_SUCCESS);
    EXPECT_EQ(lo, 14592);
    EXPECT_EQ(hi, 14847);
    // 14600 lies inside the range from 14592 to 14847, and 14591 is one below its lower end.
    EXPECT_TRUE(zr_device_is_valid_manual_unicast_port(device, 14600));
    EXPECT_FALSE(zr_device_is_valid_manual_unicast_port(device, 14591));
    EXPECT_EQ(zr_device_get_aes67_unicast_receive_port_range(device, &lo, &hi), KVO_SUCCESS);
    EXPECT_EQ(lo, 5004);
    EXPECT_TRUE(zr_device_is_rtp_enabled(device));
    EXPECT_TRUE(zr_device_aes67_can_unicast_rx(device));
    EXPECT_TRUE(zr_device_aes67_can_unicast_tx(device));
    EXPECT_GT(count_changes(ZR_DEVICE_CHANGE_FLAG_PROPERTIES), 0);

    // A clock subdomain that is no longer answered empties the cached one, with a change.
    ASSERT_TRUE(sim->patch(name, R"({"properties": {"0x8021": {"access": 0}}})"));
    ASSERT_EQ(refresh(), KVO_SUCCESS);
    EXPECT_EQ(zr_device_get_clock_subdomain_name(device), nullptr);
    EXPECT_EQ(count_changes(ZR_DEVICE_CHANGE_FLAG_PROPERTIES), 1);

    // Nothing stale: nothing sent and no request.
    begin();
    // Starts as some pointer other than null, so the check below proves that the call cleared it.
    tarvo_request_id_t id = reinterpret_cast<tarvo_request_id_t>(&id);
    EXPECT_EQ(zr_device_update_properties(device, on_done, &id), KVO_SUCCESS);
    EXPECT_EQ(id, nullptr);
    // Runs the loop for 100 ms, so a request sent by mistake would have time to reach the log.
    run_until([] { return false; }, 100);
    EXPECT_TRUE(sent().empty());
}

TEST_F(PropFixture, QueryErrorsKeepOrZeroTheCache)
{
    // Fills the cache first. The three faults that follow build on each other, since the second
    // one empties what the first one had to keep.
    open(kDevice);
    ASSERT_EQ(refresh(), KVO_SUCCESS);
    ASSERT_EQ(zr_device_get_rx_latency_us(device), 1000u);
    // A system error says nothing about the values: they stay, and so does the stale mark.
    ASSERT_TRUE(sim->fault(name, R"({"opcode": "0x1100"})", R"({"status": "0x00f1"})"));
    ASSERT_EQ(refresh(), KVO_SUCCESS);
    EXPECT_EQ(g_done.result, KVO_ERR_INVALIDSTATE);
    // The chain stops at the failed query, so the port ranges are not asked for.
    EXPECT_EQ(ops(), std::vector<int>{0x1100});
    EXPECT_EQ(zr_device_get_rx_latency_us(device), 1000u);
    EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_PROPERTIES));
    // A device that does not serve the query has no values; the chain goes on.
    ASSERT_TRUE(sim->fault(name, R"({"opcode": "0x1100"})", R"({"status": "0x0031"})"));
    ASSERT_EQ(refresh(), KVO_SUCCESS);
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    // Zero here means no value, in contrast to the system error above, which left 1000 in place.
    EXPECT_EQ(zr_device_get_rx_latency_us(device), 0u);
    EXPECT_EQ(ops().size(), 1u + 1u); // port ranges; aes67_zrcp is 0 now
    // A port-range error other than an opcode error ends the chain with it.
    ASSERT_TRUE(sim->fault(name, R"({"opcode": "0x3300"})", R"({"status": "0x0020"})"));
    ASSERT_EQ(refresh(), KVO_SUCCESS);
    EXPECT_EQ(g_done.result, KVO_ERR_MSGSIZE);
}

TEST_F(PropFixture, SetAnswersApplyRefuseAndFollowUp)
{
    // The limit of 64 is what makes the later attempt to set 100 fail on the device, and 32 pass.
    open(R"({"name": "props", "properties": {"0x0310": {"value": 16, "access": 3, "max": 64}}})");
    ASSERT_EQ(refresh(), KVO_SUCCESS);

    // An answer that leaves the sent key out: the sent value is taken.
    ASSERT_TRUE(sim->fault(name, R"({"opcode": "0x1101"})", R"({"raw_body": "0000"})"));
    ASSERT_EQ(
        request([&](tarvo_request_id_t *id) { return zr_device_set_rx_fpp(device, 32, false, on_done, id); }),
        KVO_SUCCESS);
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    EXPECT_EQ(zr_device_get_rx_fpp(device), 32);
    EXPECT_EQ(count_changes(ZR_DEVICE_CHANGE_FLAG_PROPERTIES), 1);

    // The device refuses an out-of-range value with {2, key}.
    ASSERT_EQ(request([&](tarvo_request_id_t *id) {
                  return zr_device_set_rx_fpp(device, 100, false, on_done, id);
              }),
              KVO_SUCCESS);
    EXPECT_EQ(g_done.result, KVO_ERR_INVALIDDATA);
    // The refusal marks the properties stale but leaves the cached 32 alone, so the old value
    // stays readable until the next query.
    EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_PROPERTIES));
    EXPECT_EQ(zr_device_get_rx_fpp(device), 32);
    // Clears the stale mark the refusal left, so the cases below begin with a current cache.
    ASSERT_EQ(refresh(), KVO_SUCCESS);

    // Reconfiguring an rx setter on a plain device rebuilds the rx flows only, once the
    // latency changed; without reconfiguring nothing follows.
    const struct {
        bool reconfigure;
        uint32_t latency_us;
        std::vector<int> ops;
    } cases[] = {{true, 2000, {0x1101, 0x3210}}, {false, 3000, {0x1101}}, {true, 3000, {0x1101}}};
    // The cases depend on their order. The latency goes from 1000 to 2000 with a rebuild, then to
    // 3000 without one, and the last case sets 3000 again: it asks for a rebuild, but nothing
    // changed and none follows.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.latency_us);
        ASSERT_EQ(request([&](tarvo_request_id_t *id) {
                      return zr_device_set_rx_latency(device, c.latency_us, c.reconfigure, on_done, id);
                  }),
                  KVO_SUCCESS);
        EXPECT_EQ(g_done.result, KVO_SUCCESS);
        EXPECT_EQ(g_done.count, 1);
        EXPECT_EQ(ops(), c.ops);
        EXPECT_EQ(zr_device_get_rx_latency_us(device), c.latency_us);
        // The transmit side must keep its 1000 µs, which shows that the setter touches the receive
        // latency alone.
        EXPECT_EQ(zr_device_get_tx_latency_min_us(device), 1000u);
        const auto reqs = sent();
        ASSERT_FALSE(reqs.empty());
        const std::vector<uint8_t> &b = reqs[0].bytes;
        ASSERT_GE(b.size(), 20u);
        EXPECT_EQ(b[11], 1);
        EXPECT_EQ(be16(b, 12), 0x8301);
        // A 32-bit value is not stored beside its key. The word after the key gives the value's
        // offset in the packet, which has to be a multiple of 4.
        const uint16_t off = be16(b, 14);
        EXPECT_EQ(off % 4, 0);
        // The wire carries nanoseconds, so 2000 µs are sent as 2000000.
        EXPECT_EQ(be32(b, off), c.latency_us * 1000);
        // The second packet is the flow rebuild. It is 16 bytes long, with one entry made of the
        // words 1 and 0.
        if (c.ops.size() == 2) {
            const std::vector<uint8_t> &f = reqs[1].bytes;
            ASSERT_EQ(f.size(), 16u);
            EXPECT_EQ(f[11], 1);
            EXPECT_EQ(be16(f, 12), 1);
            EXPECT_EQ(be16(f, 14), 0);
        }
    }
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
}

TEST_F(PropFixture, SetterGates)
{
    // The four properties listed with access 1 can be read but not written, which closes the way
    // for the unicast performance setter. The limit on 0x8060 makes the device refuse prefixes
    // above 0xEFFFFFFF.
    open(R"({"name": "props", "router_version": "0x03000000", "properties": {
             "0x8205": {"value": 0, "access": 1}, "0x0211": {"value": 0, "access": 1},
             "0x8301": {"value": 0, "access": 1}, "0x0310": {"value": 0, "access": 1},
             "0x8060": {"value": "0xEFC00000", "access": 3, "max": "0xEFFFFFFF"}}})");
    ASSERT_EQ(refresh(), KVO_SUCCESS);
    tarvo_request_id_t id = nullptr;
    // Engine 3.0.0 with none of the four writable: nothing to send, no slot left behind.
    EXPECT_EQ(zr_device_set_unicast_performance_us(device, 1000, 16, on_done, &id), KVO_ERR_NOTSUPPORTED);
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
    // µs that do not fit 32 bits in ns.
    EXPECT_EQ(zr_device_set_rx_latency(device, 5000000, false, on_done, &id), KVO_ERR_RANGE);
    // The smallest value that fails: 4294967 µs are 4294967000 ns and still fit, while 4294968 µs
    // are 4294968000 ns and do not.
    EXPECT_EQ(zr_device_set_tx_audio_delay(device, on_done, &id, 4294968), KVO_ERR_RANGE);
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
    // Lockdown belongs to the local engine.
    EXPECT_EQ(zr_device_set_lockdown(device, true, on_done, &id), KVO_ERR_INVALIDSTATE);

    // A host-order prefix with every bit of 0xEF000000 set is sent. The cache follows the answer:
    // a prefix the device refuses (this one refuses all above 239.255.255.255) is never reported,
    // and one it takes raises the PROPERTIES change.
    const struct {
        uint32_t prefix;
        // The first is what the setter returns at once and the second what the callback later
        // reports. When the setter refuses, no callback is awaited and the second value is unused.
        kvo_error_t result, answer;
        uint32_t cached;
    } prefixes[] = {
        {0xE0000000u, KVO_ERR_INVALIDDATA, 0, 0xEFC00000u}, // 224.0.0.0
        {0x000045EFu, KVO_ERR_INVALIDDATA, 0, 0xEFC00000u}, // 239.69.0.0 in network order
        {0xEF450000u, 0, KVO_SUCCESS, 0xEF450000u},
        {0xFFFF0000u, 0, KVO_ERR_INVALIDDATA, 0xEF450000u}, // 255.255.0.0, refused by the device
        {0xEF000000u, 0, KVO_SUCCESS, 0xEF000000u},
    };
    uint32_t before = 0xEFC00000u;
    for (const auto &p : prefixes) {
        SCOPED_TRACE(p.prefix);
        begin();
        EXPECT_EQ(zr_device_set_aes67_mcast_prefix(device, on_done, &id, p.prefix), p.result);
        uint32_t cached = 0;
        zr_device_get_aes67_mcast_prefix(device, &cached);
        // Read before the loop runs: the cache must still hold the previous case's value, as
        // sending a prefix does not store it.
        EXPECT_EQ(cached, before);
        if (!p.result) {
            ASSERT_TRUE(wait_done());
            EXPECT_EQ(g_done.result, p.answer);
            const auto reqs = sent();
            ASSERT_EQ(reqs.size(), 1u);
            ASSERT_EQ(be16(reqs[0].bytes, 12), 0x8060);
            // The prefix is found through the offset at byte 14, in the same way as the latency in
            // the test above.
            EXPECT_EQ(be32(reqs[0].bytes, be16(reqs[0].bytes, 14)), p.prefix);
            EXPECT_EQ(count_changes(ZR_DEVICE_CHANGE_FLAG_PROPERTIES), p.answer ? 0 : 1);
            // A refused prefix raises no change but leaves the properties stale, and an accepted
            // one does the opposite.
            EXPECT_EQ(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_PROPERTIES), p.answer != 0);
        }
        zr_device_get_aes67_mcast_prefix(device, &cached);
        EXPECT_EQ(cached, p.cached);
        if (p.answer) {
            // Clears the stale mark a refusal left behind, because the next case expects a clean
            // component after its own set.
            ASSERT_EQ(refresh(), KVO_SUCCESS);
        }
        before = p.cached;
    }

    // Advert scopes: out-of-range ones are left out, none in range is refused.
    const zr_advert_scope_t five = static_cast<zr_advert_scope_t>(5), one = ZR_ADVERT_SCOPE_MULTICAST;
    // Each row has the two scopes, the immediate result and the keys expected in the packet. In
    // the first row one scope is out of range, so just 0x0201 is sent; the last row sends both
    // keys, 0x0022 first.
    const struct {
        const zr_advert_scope_t *zbcp, *tx;
        kvo_error_t result;
        std::vector<uint16_t> keys;
    } scopes[] = {{&five, &one, 0, {0x0201}},
                  {&five, &five, KVO_ERR_INVALIDPARAMETER, {}},
                  {nullptr, nullptr, KVO_ERR_INVALIDPARAMETER, {}},
                  {&one, &one, 0, {0x0022, 0x0201}}};
    for (const auto &s : scopes) {
        begin();
        EXPECT_EQ(zr_device_set_advert_scope(device, s.zbcp, s.tx, on_done, &id), s.result);
        // A refused call has started no request, so waiting for its callback would just time out.
        if (s.result)
            continue;
        ASSERT_TRUE(wait_done());
        const auto reqs = sent();
        ASSERT_EQ(reqs.size(), 1u);
        const std::vector<uint8_t> &b = reqs[0].bytes;
        ASSERT_EQ(b[11], s.keys.size());
        for (size_t i = 0; i < s.keys.size(); ++i) {
            // These 16-bit values sit right after their keys, four bytes per entry: with two
            // entries the keys are at 12 and 16 and the values at 14 and 18.
            EXPECT_EQ(be16(b, 12 + 4 * i), s.keys[i]);
            EXPECT_EQ(be16(b, 14 + 4 * i), 1);
        }
    }
    EXPECT_EQ(zr_device_get_tx_advert_scope(device), ZR_ADVERT_SCOPE_MULTICAST);
}

TEST_F(PropFixture, OlderEngineSendsNetworkLatencyWithUnicastPerformance)
{
    // The same four properties are read-only as in SetterGates, but the router version is lower.
    // Here the setter sends property 0x8304 where the newer engine gets KVO_ERR_NOTSUPPORTED.
    open(R"({"name": "props", "router_version": "0x02090900", "properties": {
             "0x8205": {"value": 0, "access": 1}, "0x0211": {"value": 0, "access": 1},
             "0x8301": {"value": 0, "access": 1}, "0x0310": {"value": 0, "access": 1}}})");
    ASSERT_EQ(request([&](tarvo_request_id_t *id) {
                  return zr_device_set_unicast_performance_us(device, 1000, 16, on_done, id);
              }),
              KVO_SUCCESS);
    const auto reqs = sent();
    ASSERT_FALSE(reqs.empty());
    const std::vector<uint8_t> &b = reqs[0].bytes;
    ASSERT_EQ(b[11], 1);
    EXPECT_EQ(be16(b, 12), 0x8304);
    EXPECT_EQ(be32(b, be16(b, 14)), 1000u);
}

TEST_F(PropFixture, LockdownOnTheLocalEngine)
{
    char templ[] = "/tmp/zr props XXXXXX";
    // mkdtemp() replaces the X characters in the array itself, so the array must be writable and
    // holds the real directory name afterwards. The blanks in the name check that the path passes
    // through whole.
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string path = std::string(templ) + "/zrcp";
    std::string err;
    // The device listens on a Unix socket and not on UDP. open() connects by address and port, so
    // this test repeats its steps by hand.
    sim = tarvo_sim::DeviceSim::start(R"({"devices": [{"name": "engine", "udp": false, "unix": )" +
                                          tarvo_sim::json_quote(path) + "}]}",
                                      &err);
    ASSERT_TRUE(sim) << err;
    // Set by hand since open() was not used; without it sent() would match no record and ops()
    // would be empty.
    name = "engine";
    ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_ALL, &env), KVO_SUCCESS);
    ASSERT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
    ASSERT_EQ(zr_device_open_path(devices, path.c_str(), 0, &device), KVO_SUCCESS);
    zr_device_set_changed_callback(device, on_changed);
    ASSERT_EQ(zr_device_query_capabilities(device, on_done, nullptr), KVO_SUCCESS);
    ASSERT_TRUE(wait_done());
    // Locks first and then unlocks, so both turns change the state and each raises one STATUS
    // change.
    for (bool on : {true, false}) {
        ASSERT_EQ(
            request([&](tarvo_request_id_t *id) { return zr_device_set_lockdown(device, on, on_done, id); }),
            KVO_SUCCESS);
        EXPECT_EQ(g_done.result, KVO_SUCCESS);
        // Locking and unlocking are separate requests, 0x1601 and 0x1602, not one request with a
        // value.
        EXPECT_EQ(ops(), std::vector<int>{on ? 0x1601 : 0x1602});
        uint32_t flags = 0;
        EXPECT_EQ(zr_device_get_status_flags(device, &flags), KVO_SUCCESS);
        EXPECT_EQ((flags & ZR_DEVICE_STATUS_FLAG_LOCKDOWN) != 0, on);
        EXPECT_EQ(count_changes(ZR_DEVICE_CHANGE_FLAG_STATUS), 1);
    }
    zr_device_close(device);
    // Keeps TearDown from closing the device a second time. The devices object and the environment
    // are still left to it.
    device = nullptr;
    // rmdir() removes only an empty directory, so the simulator with its socket in there is
    // stopped first.
    sim.reset();
    rmdir(templ);
}

TEST_F(PropFixture, SignalReferenceLevels)
{
    open(kDevice);
    ASSERT_EQ(request([&](tarvo_request_id_t *id) {
                  return zr_device_set_txchannel_signal_reflevel(device, on_done, id, -6);
              }),
              KVO_SUCCESS);
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    // Bytes 0, 1, 4 and 5 are copied from the packet itself and so are not checked. The rest is
    // fixed: length 18, opcode 0x2033, one entry, and -6 as the 16-bit two's complement value
    // 0xFFFA at the end.
    EXPECT_EQ(reqs[0].bytes,
              (std::vector<uint8_t>{reqs[0].bytes[0], reqs[0].bytes[1], 0, 18, reqs[0].bytes[4],
                                    reqs[0].bytes[5], 0x20, 0x33, 0, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xFA}));
    EXPECT_EQ(count_changes(ZR_DEVICE_CHANGE_FLAG_TXCHANNELS), 1);
    EXPECT_FALSE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXCHANNELS));
}

// The tx channel update hands the level query to the level answer handling, which ends it.
TEST_F(PropFixture, LevelsFollowTheChannelUpdate)
{
    // The third channel has no level of its own, while the first two have different ones with
    // opposite signs, so swapped or unsigned values would show.
    open(R"({"name": "levels", "node_flags": "0x03f9", "tx_channel_count": 3,
             "tx_channels": {"1": {"flags": "0x107", "dbu": -10}, "2": {"flags": "0x107", "dbu": 4},
                             "3": {"flags": "0x107"}}})");
    ASSERT_EQ(
        request([&](tarvo_request_id_t *id) { return zr_device_update_txchannels(device, on_done, id); }),
        KVO_SUCCESS);
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    // The levels come from a second query, 0x2032, sent after the channel query within the same
    // request.
    EXPECT_EQ(ops(), (std::vector<int>{0x2000, 0x2032}));
    EXPECT_EQ(zr_txchannel_get_signal_reflevel(zr_device_txchannel_at_index(device, 0)), -10);
    EXPECT_EQ(zr_txchannel_get_signal_reflevel(zr_device_txchannel_at_index(device, 1)), 4);
    EXPECT_FALSE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXCHANNELS));
    EXPECT_TRUE(zr_device_has_signal_reference_levels(device));
}

// The media views find flows through the device's flow lists.
TEST_F(PropFixture, MediaViewFlowLookups)
{
    // The flow ids 1 and 3 leave a gap, so id and index differ: flow 3 is at index 1. A lookup
    // that mixed the two up would fail below.
    open(
        R"({"name": "flows", "tx_channel_count": 4, "tx_flows": {"1": {"slots": [1, 2]}, "3": {"slots": [3]}}})");
    ASSERT_EQ(request([&](tarvo_request_id_t *id) { return zr_device_update_txflows(device, on_done, id); }),
              KVO_SUCCESS);
    ASSERT_EQ(g_done.result, KVO_SUCCESS);
    zr_media_device_t *audio = zr_media_device_for_media_type(device, TARVO_MEDIA__AUDIO);
    zr_media_device_t *video = zr_media_device_for_media_type(device, TARVO_MEDIA__VIDEO);
    EXPECT_EQ(zr_media_device_num_txflows(audio), 2);
    EXPECT_EQ(zr_media_device_max_txflows(audio), 32);
    EXPECT_EQ(zr_media_device_max_txflow_slots(audio), 16);
    zr_txflow_t *flow = nullptr;
    ASSERT_EQ(zr_media_device_txflow_by_id(audio, 3, &flow), KVO_SUCCESS);
    uint16_t id = 0;
    EXPECT_EQ(zr_txflow_get_id(flow, &id), KVO_SUCCESS);
    EXPECT_EQ(id, 3);
    const tarvo_media_format_t *format = zr_txflow_get_media_format(flow);
    ASSERT_NE(format, nullptr);
    // Each successful lookup hands out a handle that the caller must release, including the one
    // fetched by index below.
    zr_txflow_release(&flow);
    ASSERT_EQ(zr_media_device_txflow_at_index(audio, 1, &flow), KVO_SUCCESS);
    zr_txflow_release(&flow);
    // Id 0 is refused as a bad parameter, whereas an id that no flow has gives KVO_ERR_NOTFOUND.
    EXPECT_EQ(zr_media_device_txflow_by_id(audio, 0, &flow), KVO_ERR_INVALIDPARAMETER);
    // A device with audio only: the video view has no flows.
    EXPECT_EQ(zr_media_device_num_txflows(video), 0);
    EXPECT_EQ(zr_media_device_txflow_by_id(video, 1, &flow), KVO_ERR_NOTFOUND);
    EXPECT_EQ(zr_media_device_txflow_by_id(nullptr, 1, &flow), KVO_ERR_NOTFOUND);
    zr_rxflow_t *rx = nullptr;
    // For a null view the receive lookup reports a bad parameter, while the transmit lookup above
    // reports that nothing was found.
    EXPECT_EQ(zr_media_device_rxflow_by_id(nullptr, 1, &rx), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_txflow_get_media_format(nullptr), nullptr);
}

// Three receive flows on two interfaces give six counters, which is why both lists have six values
// and the test reads six.
const char *kErrorDevice = R"({"name": "errs", "interfaces": 2, "max_rx_flows": 3, "rx_channel_count": 4,
  "error_flag_support": 1, "error_field_support": "0x1f", "error_timestamp": 77,
  "error_counters": {"flags": [1, 2, 3, 4, 5, 6], "dropped": [10, 0, 0, 20, 0, 0]}})";

TEST_F(PropFixture, ErrorCountersGoodAndBadAnswers)
{
    open(kErrorDevice);
    EXPECT_EQ(zr_device_available_rxflow_error_flags(device), 1);
    const uint16_t *flags = nullptr;
    tarvo_rxflow_error_timestamp_t ts{};
    // The getter already works before the first query, so a caller need not wait for an answer to
    // get the array.
    ASSERT_EQ(zr_device_get_rxflow_error_flags(device, &flags, &ts), KVO_SUCCESS);

    ASSERT_EQ(request([&](tarvo_request_id_t *id) {
                  return zr_device_update_rxflow_error_flags(device, on_done, id, false);
              }),
              KVO_SUCCESS);
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    ASSERT_EQ(zr_device_get_rxflow_error_flags(device, &flags, &ts), KVO_SUCCESS);
    EXPECT_EQ(std::vector<uint16_t>(flags, flags + 6), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ts.seconds, 77u);
    EXPECT_EQ(count_changes(ZR_DEVICE_CHANGE_FLAG_RXFLOW_ERROR_FLAGS), 1);
    // The same values again: no change.
    ASSERT_EQ(request([&](tarvo_request_id_t *id) {
                  return zr_device_update_rxflow_error_flags(device, on_done, id, true);
              }),
              KVO_SUCCESS);
    // request() emptied the list before it sent the query, so an empty list here means that this
    // answer raised no change of any kind.
    EXPECT_TRUE(g_changes.empty());

    ASSERT_EQ(request([&](tarvo_request_id_t *id) {
                  return zr_device_update_rxflow_error_fields(device, on_done, id,
                                                              TARVO_RXFLOW_ERROR_TYPE_DROPPED_PACKETS, false);
              }),
              KVO_SUCCESS);
    const uint32_t *dropped = nullptr;
    ASSERT_EQ(
        zr_device_get_rxflow_error_fields(device, TARVO_RXFLOW_ERROR_TYPE_DROPPED_PACKETS, &dropped, nullptr),
        KVO_SUCCESS);
    EXPECT_EQ(std::vector<uint32_t>(dropped, dropped + 6), (std::vector<uint32_t>{10, 0, 0, 20, 0, 0}));
    // The dropped packet counters have their own query, 0x4012, and their own change flag,
    // separate from those of the error flags.
    EXPECT_EQ(ops(), std::vector<int>{0x4012});
    EXPECT_EQ(count_changes(ZR_DEVICE_CHANGE_FLAG_RXFLOW_DROPPED_PACKETS), 1);

    // Answers that do not match the model, or whose values run past the packet, change nothing.
    const char *bad[] = {
        "001c0000000100030001000000630000000000090009000900090009", // one interface
        "001c0000000200030002000000630000000000090009000900090009", // start id 2
        "001c000000010003000200000063000000000009000900090009",     // values cut short
        "001b0000000100030002000000630000000000090009000900090009", // misaligned values
        "0000000000010003",                                         // head cut short
    };
    // After each answer the values of the first good one must still be there, flag 1 and time
    // stamp 77, so a partly applied answer would show.
    for (const char *body : bad) {
        SCOPED_TRACE(body);
        ASSERT_TRUE(
            sim->fault(name, R"({"opcode": "0x4000"})", std::string(R"({"raw_body": ")") + body + "\"}"));
        ASSERT_EQ(request([&](tarvo_request_id_t *id) {
                      return zr_device_update_rxflow_error_flags(device, on_done, id, false);
                  }),
                  KVO_SUCCESS);
        // The request itself was sent and answered, so the fault appears in the callback's result
        // and not in the return value.
        EXPECT_EQ(g_done.result, KVO_ERR_INVALIDDATA);
        ASSERT_EQ(zr_device_get_rxflow_error_flags(device, &flags, &ts), KVO_SUCCESS);
        EXPECT_EQ(flags[0], 1);
        EXPECT_EQ(ts.seconds, 77u);
    }

    tarvo_request_id_t id = nullptr;
    // Refused on the spot although the other error type worked. The getter below reports the same
    // type as not supported.
    EXPECT_EQ(zr_device_update_rxflow_error_fields(device, on_done, &id, TARVO_RXFLOW_ERROR_TYPE_MAX_INTERVAL,
                                                   false),
              KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(
        zr_device_get_rxflow_error_fields(device, TARVO_RXFLOW_ERROR_TYPE_MAX_INTERVAL, &dropped, nullptr),
        KVO_ERR_NOTSUPPORTED);
}

TEST_F(PropFixture, DisplayGroupsPagedQuery)
{
    open(R"({"name": "groups", "page_size": 2, "max_display_group_id": 4,
             "display_groups": {"1": {"name": "mics"}, "2": {"name": "stage"}, "3": {"name": "fx"}}})");
    auto update = [&](tarvo_request_id_t *id) {
        return zr_device_update_display_groups(device, on_done, id);
    };
    ASSERT_EQ(request(update), KVO_SUCCESS);
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    // With two records to a page, three groups need two queries: the first brings groups 1 and 2,
    // the second group 3.
    EXPECT_EQ(ops(), (std::vector<int>{0x4100, 0x4100}));
    EXPECT_STREQ(zr_display_group_name_for_id(device, 2), "stage");
    EXPECT_STREQ(zr_display_group_name_for_id(device, 3), "fx");
    EXPECT_EQ(zr_display_group_name_for_id(device, 5), nullptr);
    // Id 4 is within the highest id but has no group. The finished walk covered it too, so it
    // counts as known and not as stale.
    EXPECT_FALSE(zr_display_group_is_stale(device, 4));
    EXPECT_FALSE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_DISPLAYGROUPS));
    EXPECT_EQ(count_changes(ZR_DEVICE_CHANGE_FLAG_DISPLAYGROUPS), 1);

    // A change on the first of two pages: one change when the query ends.
    ASSERT_TRUE(sim->patch(name, R"({"display_groups": {"1": {"name": "vocals"}}})"));
    zr_device_mark_component_stale(device, ZR_DEVICE_COMPONENT_DISPLAYGROUPS);
    EXPECT_TRUE(zr_display_group_is_stale(device, 1));
    ASSERT_EQ(request(update), KVO_SUCCESS);
    EXPECT_EQ(ops().size(), 2u);
    EXPECT_STREQ(zr_display_group_name_for_id(device, 1), "vocals");
    EXPECT_EQ(count_changes(ZR_DEVICE_CHANGE_FLAG_DISPLAYGROUPS), 1);

    // The caller's request context stays the caller's through a walk of two pages, and a walk
    // that changes nothing raises no change.
    void *const mine = reinterpret_cast<void *>(uintptr_t{0xC0DE0001});
    zr_device_mark_component_stale(device, ZR_DEVICE_COMPONENT_DISPLAYGROUPS);
    g_context = nullptr;
    ASSERT_EQ(request([&](tarvo_request_id_t *id) {
                  // Uses the callback that records the context before it reports the end of the
                  // request.
                  const kvo_error_t err = zr_device_update_display_groups(device, on_done_context, id);
                  // Set as soon as the id is known and before the event loop runs again, so it is
                  // in place before any answer is handled.
                  if (!err)
                      zr_devices_set_request_context(devices, *id, mine);
                  return err;
              }),
              KVO_SUCCESS);
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    EXPECT_EQ(ops().size(), 2u);
    EXPECT_EQ(g_context, mine);
    EXPECT_EQ(count_changes(ZR_DEVICE_CHANGE_FLAG_DISPLAYGROUPS), 0);

    // Pages that move nothing on, and id 0, end the query: an empty page at once, the first page
    // again when it is answered a second time.
    const struct {
        const char *fault;
        size_t queries;
    } faults[] = {{R"({"empty_more": true})", 1}, {R"({"record_id": 0})", 1}, {R"({"page": [1, 2]})", 2}};
    for (const auto &f : faults) {
        SCOPED_TRACE(f.fault);
        zr_device_mark_component_stale(device, ZR_DEVICE_COMPONENT_DISPLAYGROUPS);
        ASSERT_TRUE(sim->fault(name, R"({"opcode": "0x4100"})", f.fault, -1));
        ASSERT_EQ(request(update), KVO_SUCCESS);
        EXPECT_EQ(g_done.result, KVO_ERR_INVALIDDATA);
        EXPECT_EQ(ops().size(), f.queries);
        // A page that makes no sense ends the query with an error but does not cost the device its
        // ACTIVE state.
        EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
        // Removes this case's fault so that the next one meets its own alone.
        sim->clear_faults(name);
    }

    // An id above the device's highest one.
    zr_device_mark_component_stale(device, ZR_DEVICE_COMPONENT_DISPLAYGROUPS);
    // Id 9 is above the device's limit of 4, so the capabilities the client holds no longer fit.
    // This puts the device into ERROR, which is why the case comes last.
    ASSERT_TRUE(sim->fault(name, R"({"opcode": "0x4100"})", R"({"record_id": 9})"));
    ASSERT_EQ(request(update), KVO_SUCCESS);
    EXPECT_EQ(g_done.result, ZR_ERR_CAPABILITIES_CHANGED);
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ERROR);
    EXPECT_STREQ(zr_device_get_error_state_action(device), "DisplayGroupQuery: invalid ID");
}

TEST_F(PropFixture, NoDisplayGroupsNothingSent)
{
    open(kDevice);
    // Called by hand because request() expects an id, and a call with nothing to send gives none.
    begin();
    // The out id is cleared even when nothing is sent.
    tarvo_request_id_t id = reinterpret_cast<tarvo_request_id_t>(&g_done);
    EXPECT_EQ(zr_device_update_display_groups(device, on_done, &id), KVO_SUCCESS);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(zr_display_group_name_for_id(device, 1), nullptr);
    // Component 7 does not exist and is refused before anything is sent, which the empty log below
    // confirms too.
    EXPECT_EQ(zr_device_update_component(device, on_done, &id, static_cast<zr_device_component_t>(7)),
              KVO_ERR_INVALIDPARAMETER);
    run_until([] { return false; }, 100);
    EXPECT_TRUE(sent().empty());
}

TEST_F(PropFixture, EncryptionAccessorsOnChannelsAndFlows)
{
    // The node flags announce encryption, which the two checks below read. The channel and flow
    // records are then filled directly, with no further queries.
    open(R"({"name": "enc", "node_flags": "0x21f9", "rx_channel_count": 2, "tx_channel_count": 2})");
    EXPECT_TRUE(zr_device_is_tarvo_media_encryption_supported(device));
    EXPECT_TRUE(zr_device_is_encryption_supported(device));
    const struct {
        tarvo_encryption_scheme_t scheme;
        const char *group;
    } cases[] = {{TARVO_ENCRYPTION__HDCP, "hdcp-group"}, {TARVO_ENCRYPTION__AES_CTR256, "aes-group"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scheme);
        zr_txchannel_t *tx = device->tx[1];
        zr_rxchannel_t *rx = device->rx[0];
        tx->model.encryption_scheme = c.scheme;
        tx->model.config_flags = ZRM_TXCHANNEL_CONFIG_FLAG_ENCRYPTED;
        rx->model.encryption_scheme = c.scheme;
        EXPECT_EQ(zr_txchannel_encryption_scheme(tx), c.scheme);
        EXPECT_EQ(zr_txchannel_encrypted_signal(tx), c.scheme);
        // The result is the flag's own bit and not 1, so callers should test it for being other
        // than 0.
        EXPECT_EQ(zr_txchannel_encrypted(tx), 0x20);
        EXPECT_EQ(zr_rxchannel_encryption_supported(rx), c.scheme);

        auto *rec = static_cast<zr_txflow_record *>(device->txflows.records[0]);
        rec->model.encryption_scheme = c.scheme;
        std::snprintf(rec->model.flow_group_name, sizeof rec->model.flow_group_name, "%s", c.group);
        // The handle is made from the record's own handle data, so the accessors see the values
        // written above. It is released at the end of each turn.
        zr_txflow_t *flow =
            zr_handles_get_handle(zr_devices_get_handles(devices), &rec->handle_data, ZR_HANDLE_TYPE_TXFLOW);
        ASSERT_NE(flow, nullptr);
        rec->model.r.identity.media_type = TARVO_MEDIA__AUDIO;
        EXPECT_EQ(zr_txflow_get_encryption_scheme(flow), c.scheme);
        // A tx handle is no rx flow.
        EXPECT_EQ(zr_rxflow_get_encryption_scheme(flow), TARVO_ENCRYPTION__NONE);
        // Starts with a text of its own, so the comparison shows that the call really wrote the
        // name.
        tarvo_secure_flow_group_name_t name = "x";
        zr_txflow_get_secure_flow_group_name(flow, name);
        EXPECT_STREQ(name, c.group);
        zr_handle_release(&flow);
    }
    // Null handles are allowed in all these accessors: they return no scheme, 0 or an empty name.
    EXPECT_EQ(zr_txchannel_encryption_scheme(nullptr), TARVO_ENCRYPTION__NONE);
    EXPECT_EQ(zr_txchannel_encrypted(nullptr), 0);
    EXPECT_EQ(zr_rxchannel_encryption_supported(nullptr), TARVO_ENCRYPTION__NONE);
    tarvo_secure_flow_group_name_t name = "x";
    zr_txflow_get_secure_flow_group_name(nullptr, name);
    EXPECT_STREQ(name, "");
    zr_rxflow_get_secure_flow_group_name(nullptr, name);
    EXPECT_STREQ(name, "");
}

} // namespace
