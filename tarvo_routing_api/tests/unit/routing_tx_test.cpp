// Transmit side against the device simulator: tx channel, label and flow updates with their pages,
// the channel, label and flow requests as the device receives them, and flow commits.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvo_byteorder.h"
#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "routing.h"
#include "tarvo_device_sim.h"
#include "zrcp_head.h"
#include "zrcp_media_resource.h"
#include "zrcp_node.h"
#include "zrcp_sockaddr.h"
#include "zrcp_txbundle.h"
#include "zrcp_txchannel.h"
// Record readers are checked on the device objects themselves.
#include "../../src/zr_private.h"

namespace {

// The callback below fills this and the fixture waits on it. A count above 1 would mean that a
// request made of several queries completed more than once.
struct Completion {
    int count = 0;
    kvo_error_t result = 0;
};
Completion g_tx;

// The callback just records and touches neither device nor request, so it can serve any request in
// these tests.
void on_tx_done(zr_device_t *, tarvo_request_id_t, kvo_error_t result)
{
    g_tx.count++;
    g_tx.result = result;
}

// A 2.0.4-layout device (flow status segments from 0x2601) with labels and one flow, and a
// media-capable one.
const char *kDevices = R"({"devices": [
  {"name": "plain", "version": "0x2805", "tx_channel_count": 40, "page_size": 16, "max_labels": 8,
   "interfaces": 2,
   "tx_channels": {"1": {"name": "mic", "flags": "0x10f", "dbu": -10}, "2": {"name": "gtr"}},
   "tx_labels": {"1": {"channel": 1, "name": "lead"}, "2": {"channel": 1, "name": "vox"},
                 "3": {"channel": 2, "name": "bass"}},
   "tx_flows": {"1": {"flags": 2, "slots": [1, 2], "addrs": [{"addr": "239.1.2.3", "port": 5004}],
                      "name": "f1", "latency_ns": 2000000, "fpp": 16, "flow_class": 3}}},
  {"name": "dbu", "node_flags": "0x03f9", "tx_channel_count": 2},
  {"name": "media", "media": true, "tx_channel_count": 4, "max_labels": 4,
   "tx_channels": {"1": {"name": "m1", "flags": "0x47"}}, "video": {"tx_channel_count": 1},
   "tx_flows": {"1": {"flags": 2, "slots": [1, 2]}, "2": {"flags": 3, "slots": [3]}}}]})";

// A test starts the simulator, opens one device and then sends requests through request() or
// update(). Both note the log position first, so received() and opcodes() show exactly what the
// last one put on the wire, follow-up queries included.
struct TxFixture : ::testing::Test {
    void SetUp() override
    {
        if (std::getenv("TARVO_EMULATED"))
            GTEST_SKIP() << "the device simulator does not run under user-mode emulation";
        g_tx = Completion{};
    }
    // Objects are released from user to used: device, list, environment, simulator. The pointers
    // may be null after a skipped SetUp or when a test has released one itself.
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
    // The 16 handles are for flows, which the tests can reach just through handles and of which
    // they hold several at once.
    void start(const std::string &description = kDevices)
    {
        std::string err;
        sim = tarvo_sim::DeviceSim::start(description, &err);
        ASSERT_TRUE(sim) << err;
        ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_ALL, &env), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_set_num_handles(devices, 16), KVO_SUCCESS);
    }
    // Opens the simulated device over UDP and runs the capability query to ACTIVE.
    void open(const char *name)
    {
        // The name is kept because received() filters the log by it. A test that opens its device
        // in another way has to set it itself.
        name_ = name;
        const tarvo_sim::SimDevice *d = sim->device(name);
        ASSERT_NE(d, nullptr);
        uint32_t host = inet_addr(d->addr.c_str());
        uint16_t port = d->port;
        ASSERT_EQ(zr_device_open_addresses_ports(devices, 1, &host, &port, &device), KVO_SUCCESS);
        // The count is reset before the query so that the completion of an earlier device is not
        // mistaken for this one.
        g_tx = Completion{};
        ASSERT_EQ(zr_device_query_capabilities(device, on_tx_done, nullptr), KVO_SUCCESS);
        ASSERT_TRUE(run_until([] { return g_tx.count > 0; }));
        ASSERT_EQ(g_tx.result, KVO_SUCCESS);
        ASSERT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
    }
    // The predicate is tested before each loop step, so a condition that already holds costs no
    // time. Tests also pass a predicate that is never true, to keep the loop running for a fixed
    // time.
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
    // Runs a request to its completion; its result, or -1 when it was refused (*sent false).
    kvo_error_t finish(kvo_error_t sent)
    {
        // A refused request will not complete, so its error is returned at once and nothing is
        // waited for.
        if (sent != KVO_SUCCESS)
            return sent;
        // A request that does not complete within 5 s gives 0xFFFF, which no case expects as a
        // result, so a timeout shows up as a failed comparison.
        if (!run_until([] { return g_tx.count > 0; }))
            return 0xFFFF;
        return g_tx.result;
    }
    // The reset and the log position come before the call, so that nothing the call causes, not
    // even a completion during the call, is lost or attributed to an earlier request.
    template <class Fn>
    kvo_error_t request(Fn fn)
    {
        g_tx = Completion{};
        since = sim->log().size();
        return finish(fn());
    }
    // Something in the component must be stale when this is called. With nothing stale the library
    // returns success without sending a request, and there would be no request to wait for.
    void update(zr_device_component_t c)
    {
        kvo_error_t r = 0;
        switch (c) {
        case ZR_DEVICE_COMPONENT_TXCHANNELS:
            r = request([&] { return zr_device_update_txchannels(device, on_tx_done, nullptr); });
            break;
        case ZR_DEVICE_COMPONENT_TXLABELS:
            r = request([&] { return zr_device_update_txlabels(device, on_tx_done, nullptr); });
            break;
        // Any component other than channels and labels is treated as flows.
        default:
            r = request([&] { return zr_device_update_txflows(device, on_tx_done, nullptr); });
            break;
        }
        ASSERT_EQ(r, KVO_SUCCESS);
    }
    // Requests the device received since the last request() started.
    std::vector<tarvo_sim::LogRecord> received()
    {
        // Returns copies, so the records stay usable when a later request extends the log.
        std::vector<tarvo_sim::LogRecord> out;
        for (auto &r : sim->log(since)) {
            if (r.dev == name_ && r.dir == "in")
                out.push_back(r);
        }
        return out;
    }
    std::vector<int> opcodes()
    {
        std::vector<int> ops;
        for (const auto &r : received())
            ops.push_back(r.opcode);
        return ops;
    }
    std::vector<std::string> label_names()
    {
        zr_txlabel_t labels[8];
        uint16_t n = 8;
        // On input n is the capacity, on output the number of labels on the device, which can be
        // larger. The loop below is therefore bounded by the array size as well.
        EXPECT_EQ(zr_txlabels_get(device, &n, labels), KVO_SUCCESS);
        std::vector<std::string> names;
        for (uint16_t i = 0; i < n && i < 8; ++i)
            names.push_back(std::to_string(labels[i].id) + ":" + labels[i].name + "@" +
                            std::to_string(zr_txchannel_get_id(labels[i].tx)));
        return names;
    }

    // The simulator releases itself, the raw pointers are released by TearDown(), and a test that
    // closes the device early must set its pointer to null.
    std::unique_ptr<tarvo_sim::DeviceSim> sim;
    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
    uint64_t since = 0;
    std::string name_;
};

uint16_t be16(const std::vector<uint8_t> &b, size_t at)
{
    // A read that would pass the end gives 0xFFFF instead, so a short packet fails the comparison:
    // for 16 bytes, offset 14 is the last one that can be read.
    return at + 2 <= b.size() ? kvo_load_be16(&b[at]) : 0xFFFF;
}

TEST_F(TxFixture, ChannelUpdateFollowsPagesAndReadsRecords)
{
    start();
    open("plain");
    // A newly opened device has its channels marked stale, and that is what makes the update send
    // anything.
    ASSERT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXCHANNELS));
    update(ZR_DEVICE_COMPONENT_TXCHANNELS);
    // 40 channels at 16 a page: three queries on one slot, one completion.
    EXPECT_EQ(opcodes(), (std::vector<int>{0x2000, 0x2000, 0x2000}));
    // The three pages belong to one request for the caller, so the completion comes once, after
    // the last page.
    EXPECT_EQ(g_tx.count, 1);
    EXPECT_FALSE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXCHANNELS));
    for (uint16_t i = 0; i < zr_device_num_txchannels(device); ++i)
        EXPECT_FALSE(zr_txchannel_is_stale(zr_device_txchannel_at_index(device, i))) << i;

    zr_txchannel_t *mic = zr_device_txchannel_with_id(device, 1);
    zr_txchannel_t *gtr = zr_device_txchannel_with_id(device, 2);
    ASSERT_NE(mic, nullptr);
    EXPECT_TRUE(zr_txchannel_is_enabled(mic));
    EXPECT_TRUE(zr_txchannel_is_muted(mic)); // wire 0x8
    EXPECT_STREQ(zr_txchannel_get_default_name(mic), "mic");
    EXPECT_EQ(zr_txchannel_get_sample_rate(mic), 48000u);
    EXPECT_FALSE(zr_txchannel_is_muted(gtr));
    // Without the level flag a channel reports no level.
    EXPECT_EQ(zr_txchannel_get_signal_reflevel(gtr), 0x7FFF);
    // A null channel has its own value, one below the 0x7FFF that stands for a channel without a
    // level.
    EXPECT_EQ(zr_txchannel_get_signal_reflevel(nullptr), 0x7FFE);

    // Nothing stale: no request at all.
    g_tx = Completion{};
    // The id starts as a non-null dummy address, so the check for null proves that the call wrote
    // it.
    tarvo_request_id_t id = reinterpret_cast<tarvo_request_id_t>(&g_tx);
    EXPECT_EQ(zr_device_update_txchannels(device, on_tx_done, &id), KVO_SUCCESS);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
}

TEST_F(TxFixture, LevelCapableDeviceAsksLevelsAfterTheChannels)
{
    start();
    open("dbu");
    update(ZR_DEVICE_COMPONENT_TXCHANNELS);
    // The level query follows the channel query inside the same update, and the completion comes
    // after both. That is why the component may be marked as read only then.
    EXPECT_EQ(opcodes(), (std::vector<int>{0x2000, 0x2032}));
    EXPECT_EQ(g_tx.count, 1);
    EXPECT_FALSE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXCHANNELS));
}

TEST_F(TxFixture, BrokenChannelPagesEndTheWalk)
{
    // The table separates two kinds of bad page. An empty page that announces more, or a record
    // with id 0, is invalid data and leaves the device usable. Id 41 on a device with 40 channels
    // contradicts its capabilities and ends the session in error.
    const struct {
        const char *action;
        kvo_error_t result;
        zr_device_state_t state;
    } cases[] = {
        {R"({"empty_more": true})", KVO_ERR_INVALIDDATA, ZR_DEVICE_STATE_ACTIVE},
        {R"({"record_id": 0})", KVO_ERR_INVALIDDATA, ZR_DEVICE_STATE_ACTIVE},
        {R"({"record_id": 41})", ZR_ERR_CAPABILITIES_CHANGED, ZR_DEVICE_STATE_ERROR},
    };
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        if (device)
            zr_device_close(device);
        device = nullptr;
        // The device is opened anew for each case, because a case may leave it in the error state
        // or with part of its channels read.
        open("plain");
        ASSERT_TRUE(sim->fault("plain", R"({"opcode": "0x2000"})", c.action));
        EXPECT_EQ(request([&] { return zr_device_update_txchannels(device, on_tx_done, nullptr); }),
                  c.result);
        EXPECT_EQ(g_tx.count, 1);
        EXPECT_EQ(zr_device_get_state(device), c.state);
        if (c.state == ZR_DEVICE_STATE_ACTIVE) {
            // After a failed walk the component stays stale, so the next update asks again.
            EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXCHANNELS));
        } else {
            EXPECT_STREQ(zr_device_get_error_state_action(device), "TxChannelQuery: invalid ID");
        }
        // The fault is removed so that it cannot affect the query of the next case.
        sim->clear_faults("plain");
    }
}

// Uses channel 2 throughout and checks each request twice: the bytes the device received, and what
// the local channel shows before and after the next update.
TEST_F(TxFixture, ChannelRequestsAsTheDeviceReceivesThem)
{
    start();
    open("plain");
    update(ZR_DEVICE_COMPONENT_TXCHANNELS);
    zr_txchannel_t *gtr = zr_device_txchannel_with_id(device, 2);

    EXPECT_EQ(request([&] { return zr_txchannel_set_enabled(gtr, on_tx_done, nullptr, false); }),
              KVO_SUCCESS);
    auto in = received();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].opcode, 0x2021);
    // The message is a head of 12 bytes followed by one pair of 16-bit values, 16 bytes in all.
    EXPECT_EQ(in[0].bytes.size(), 16u);
    EXPECT_EQ(be16(in[0].bytes, 12), 0); // range {0, 2}: the one channel
    EXPECT_EQ(be16(in[0].bytes, 14), 2);
    // The disable answer clears the flag at once.
    EXPECT_FALSE(zr_txchannel_is_enabled(gtr));

    EXPECT_EQ(request([&] { return zr_txchannel_set_muted(gtr, on_tx_done, nullptr, true); }), KVO_SUCCESS);
    EXPECT_EQ(opcodes(), (std::vector<int>{0x2031}));
    // Unlike the disable, the new mute state is not checked locally at once: the channel is marked
    // stale and the update further down reads the state back.
    EXPECT_TRUE(zr_txchannel_is_stale(gtr));
    // A stale channel marks its component, as on the receive side, so that an update reads it.
    EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXCHANNELS));

    EXPECT_EQ(request([&] { return zr_txchannel_set_signal_reflevel(gtr, on_tx_done, nullptr, -12); }),
              KVO_SUCCESS);
    in = received();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].opcode, 0x2033);
    EXPECT_EQ(be16(in[0].bytes, 12), 0);
    EXPECT_EQ(be16(in[0].bytes, 14), 2);
    // The level is sent as a signed 16-bit value. be16() reads -12 as 0xFFF4, and the cast
    // restores the sign.
    EXPECT_EQ(static_cast<int16_t>(be16(in[0].bytes, 16)), -12);

    EXPECT_EQ(request([&] { return zr_txchannel_set_read_only(gtr, on_tx_done, nullptr, true); }),
              KVO_SUCCESS);
    in = received();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].opcode, 0x2424);
    EXPECT_EQ(be16(in[0].bytes, 18), 3); // audio, {0, per-media id 2}
    EXPECT_EQ(be16(in[0].bytes, 20), 0);
    EXPECT_EQ(be16(in[0].bytes, 22), 2);

    // Reading the channels back shows that the device kept both changes and that the local disable
    // was not merely a local one.
    update(ZR_DEVICE_COMPONENT_TXCHANNELS);
    EXPECT_FALSE(zr_txchannel_is_enabled(gtr));
    EXPECT_TRUE(zr_txchannel_is_muted(gtr));

    // Refusals send nothing.
    since = sim->log().size();
    zr_txchannel_t *mic = zr_device_txchannel_with_id(device, 1);
    // Channel 1 is not read-only, so clearing the flag has nothing to do, and KVO_ERR_DONE says so
    // without sending a request.
    EXPECT_EQ(zr_txchannel_set_read_only(mic, on_tx_done, nullptr, false), KVO_ERR_DONE);
    EXPECT_EQ(zr_txchannel_set_read_only(nullptr, on_tx_done, nullptr, true), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_txchannel_set_enabled(nullptr, on_tx_done, nullptr, true), KVO_ERR_INVALIDPARAMETER);
    // The short wait gives a request sent by mistake time to reach the simulator's log before the
    // log is checked.
    run_until([] { return false; }, 100);
    EXPECT_TRUE(received().empty());
}

// Every rx and tx setter clears the caller's request id before anything else, refuses a missing
// channel as a parameter, and one the device has not numbered, or that has no session, as a state.
template <class Channel, class Set>
void expect_setter_refusals(const char *name, Set set)
{
    SCOPED_TRACE(name);
    // Both channels are plain local objects in no device. The first has id 0, as a channel has
    // before the device numbers it, the second gets an id and a media type, so that just the
    // session is lacking.
    Channel unnumbered{};
    Channel numbered{};
    numbered.model.r.identity.id = 3;
    numbered.model.r.identity.media_type = TARVO_MEDIA__AUDIO;
    int unused = 0;
    // The address of a local variable serves as an id that is not null.
    const auto stale = reinterpret_cast<tarvo_request_id_t>(&unused); // never read, only compared
    const struct {
        Channel *channel;
        kvo_error_t result;
    } cases[] = {{nullptr, KVO_ERR_INVALIDPARAMETER},
                 {&unnumbered, KVO_ERR_INVALIDSTATE},
                 {&numbered, KVO_ERR_INVALIDSTATE}}; // numbered, but in no session
    for (const auto &c : cases) {
        // The id is set again for each case, so one call that left it untouched could not hide
        // behind the call before.
        tarvo_request_id_t id = stale;
        EXPECT_EQ(set(c.channel, &id), c.result);
        EXPECT_EQ(id, nullptr);
        // The id pointer is optional, and leaving it out must not change the result.
        EXPECT_EQ(set(c.channel, nullptr), c.result);
    }
    // A refused setter must not mark the channel stale, since nothing was sent that could have
    // changed it.
    EXPECT_FALSE(numbered.stale);
}

TEST(ChannelSetters, RefuseBeforeTheyTouchTheSession)
{
    using Rx = zr_rxchannel_t;
    using Tx = zr_txchannel_t;
    // Each lambda brings one setter to the common form of channel and id pointer. It passes no
    // callback and a fixed value, because the refusal is expected whatever the value is.
    expect_setter_refusals<Rx>("rx muted", [](Rx *c, tarvo_request_id_t *id) {
        return zr_rxchannel_set_muted(c, nullptr, id, true);
    });
    expect_setter_refusals<Rx>("rx read only", [](Rx *c, tarvo_request_id_t *id) {
        return zr_rxchannel_set_read_only(c, nullptr, id, true);
    });
    expect_setter_refusals<Tx>("tx enabled", [](Tx *c, tarvo_request_id_t *id) {
        return zr_txchannel_set_enabled(c, nullptr, id, true);
    });
    expect_setter_refusals<Tx>("tx muted", [](Tx *c, tarvo_request_id_t *id) {
        return zr_txchannel_set_muted(c, nullptr, id, true);
    });
    expect_setter_refusals<Tx>("tx level", [](Tx *c, tarvo_request_id_t *id) {
        return zr_txchannel_set_signal_reflevel(c, nullptr, id, -10);
    });
    expect_setter_refusals<Tx>("tx read only", [](Tx *c, tarvo_request_id_t *id) {
        return zr_txchannel_set_read_only(c, nullptr, id, true);
    });
}

// When sending fails, the caller learns it from the return value alone: no completion follows, no
// request stays pending, and the local channel and label table keep their contents.
TEST_F(TxFixture, FailedSendLeavesTheChannelAndLabelsAsTheyWere)
{
    std::string dir = "/tmp/zr tx XXXXXX";
    // mkdtemp writes the final name into the string itself, so the socket path can be built only
    // after this line.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/zrcp";
    start(R"({"devices": [{"name": "engine", "udp": false, "tx_channel_count": 2, "max_labels": 4,
              "tx_labels": {"1": {"channel": 1, "name": "lead"}}, "unix": )" +
          tarvo_sim::json_quote(path) + "}]}");
    // open() is not used for a UNIX path, so the name that received() filters by is set here.
    name_ = "engine";
    ASSERT_EQ(zr_device_open_path(devices, path.c_str(), 0, &device), KVO_SUCCESS);
    ASSERT_EQ(zr_device_query_capabilities(device, on_tx_done, nullptr), KVO_SUCCESS);
    ASSERT_TRUE(run_until([] { return g_tx.count > 0; }));
    update(ZR_DEVICE_COMPONENT_TXCHANNELS);
    update(ZR_DEVICE_COMPONENT_TXLABELS);
    ASSERT_EQ(label_names(), (std::vector<std::string>{"1:lead@1"}));

    // With the socket gone, the two setters below fail while sending, after their arguments were
    // accepted.
    ASSERT_TRUE(sim->remove_unix("engine"));
    zr_txchannel_t *c = zr_device_txchannel_with_id(device, 1);
    g_tx = Completion{};
    EXPECT_NE(zr_txchannel_set_enabled(c, on_tx_done, nullptr, false), KVO_SUCCESS);
    // A rename changes the local labels when it succeeds, so the checks below make sure that a
    // failed one has not already done so.
    EXPECT_NE(zr_txchannel_set_name(c, on_tx_done, nullptr, "solo"), KVO_SUCCESS);
    run_until([] { return false; }, 100);
    EXPECT_EQ(g_tx.count, 0);
    EXPECT_FALSE(zr_txchannel_is_stale(c));
    EXPECT_EQ(label_names(), (std::vector<std::string>{"1:lead@1"}));
    EXPECT_STREQ(zr_txchannel_get_name(c), "lead");
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
    zr_device_close(device);
    device = nullptr;
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST_F(TxFixture, LabelsFromTheTableAndChannelNames)
{
    start();
    open("plain");
    update(ZR_DEVICE_COMPONENT_TXCHANNELS);
    update(ZR_DEVICE_COMPONENT_TXLABELS);
    // All 8 label ids fit into one page of 16, so a single query is enough.
    EXPECT_EQ(opcodes(), (std::vector<int>{0x2010}));
    EXPECT_EQ(label_names(), (std::vector<std::string>{"1:lead@1", "2:vox@1", "3:bass@2"}));
    EXPECT_EQ(zr_txlabels_get_count(device), 3);
    EXPECT_FALSE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXLABELS));

    zr_txchannel_t *mic = zr_device_txchannel_with_id(device, 1);
    EXPECT_STREQ(zr_txchannel_get_name(mic), "lead"); // the lowest label id names it
    EXPECT_STREQ(zr_txchannel_get_name(zr_device_txchannel_with_id(device, 3)), "tx-3");
    // Labels are compared without regard to case: "VOX" finds label 2, stored as "vox".
    EXPECT_EQ(zr_txlabels_id_for_name(device, "VOX"), 2);

    // A smaller array gets the first labels and the whole count.
    zr_txlabel_t two[2];
    // The count goes in as the capacity 2 and comes back as 3, the whole number of labels, while
    // just two entries are written.
    uint16_t n = 2;
    EXPECT_EQ(zr_txlabels_get(device, &n, two), KVO_SUCCESS);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(two[1].id, 2);
    // With a capacity of 0 the array may be null, which is how to ask for the count alone.
    n = 0;
    EXPECT_EQ(zr_txlabels_get(device, &n, nullptr), KVO_SUCCESS);
    EXPECT_EQ(n, 3);
    // Id 4 lies within the 8 labels the device has room for but is free, so it is not found. Id 9
    // is beyond that limit and is a range error.
    EXPECT_EQ(zr_txlabel_get_by_id(device, 4, nullptr), KVO_ERR_NOTFOUND);
    EXPECT_EQ(zr_txlabel_get_by_id(device, 9, nullptr), KVO_ERR_RANGE);

    // A label the device dropped goes on the next read of the stale id; the count follows.
    ASSERT_TRUE(sim->patch("plain", R"({"tx_labels": {"2": null}})"));
    // The mark covers one id, so the update asks for that id alone and leaves labels 1 and 3 as
    // they were read.
    ASSERT_EQ(zr_txlabel_mark_stale(device, 2), KVO_SUCCESS);
    update(ZR_DEVICE_COMPONENT_TXLABELS);
    auto in = received();
    ASSERT_EQ(in.size(), 1u);
    // A head of 12 bytes and one range of 4 bytes: a second range would make the message longer.
    EXPECT_EQ(in[0].bytes.size(), 16u); // only {0, 2} was asked
    EXPECT_EQ(be16(in[0].bytes, 14), 2);
    EXPECT_EQ(label_names(), (std::vector<std::string>{"1:lead@1", "3:bass@2"}));
    EXPECT_EQ(zr_txlabels_get_count(device), 2);
}

// First come the calls that the local tables can already answer, then a sequence of changes. Each
// part of the sequence works on the table the one before it left, so their order matters.
TEST_F(TxFixture, LabelRequestsWhatIsSentAndWhatTheNextQueryShows)
{
    start();
    open("plain");
    update(ZR_DEVICE_COMPONENT_TXCHANNELS);
    update(ZR_DEVICE_COMPONENT_TXLABELS);
    zr_txchannel_t *mic = zr_device_txchannel_with_id(device, 1);
    zr_txchannel_t *gtr = zr_device_txchannel_with_id(device, 2);
    zr_txchannel_t *t3 = zr_device_txchannel_with_id(device, 3);

    // Refused before anything is sent.
    const struct {
        // The calls are kept as functions so that the table can be built first and each call made
        // inside the loop, after the log position was noted. They rely on "lead" and "vox" at
        // channel 1 and "bass" at channel 2.
        const char *what;
        std::function<kvo_error_t()> call;
        kvo_error_t result;
    } refusals[] = {
        {"own default name, other case",
         [&] { return zr_txchannel_add_txlabel(mic, on_tx_done, nullptr, "MIC", 0); },
         ZR_ERR_LABEL_CANONICAL_THIS},
        {"other default name", [&] { return zr_txchannel_add_txlabel(mic, on_tx_done, nullptr, "gtr", 0); },
         ZR_ERR_LABEL_CANONICAL_OTHER},
        {"label of another channel",
         [&] { return zr_txchannel_add_txlabel(mic, on_tx_done, nullptr, "bass", 0); },
         ZR_ERR_LABEL_EXISTS_OTHER},
        {"label already here", [&] { return zr_txchannel_add_txlabel(mic, on_tx_done, nullptr, "Lead", 0); },
         KVO_ERR_DONE},
        {"invalid name", [&] { return zr_txchannel_add_txlabel(mic, on_tx_done, nullptr, "a.b", 0); },
         KVO_ERR_INVALIDPARAMETER},
        {"default name of another on rename",
         [&] { return zr_txchannel_set_name(mic, on_tx_done, nullptr, "gtr"); },
         ZR_ERR_LABEL_CANONICAL_OTHER},
        {"rename to a label it has", [&] { return zr_txchannel_set_name(mic, on_tx_done, nullptr, "vox"); },
         KVO_ERR_DONE},
        {"NULL rename without labels",
         [&] { return zr_txchannel_set_name(t3, on_tx_done, nullptr, nullptr); }, KVO_ERR_DONE},
        {"remove without labels", [&] { return zr_txchannel_remove_txlabel(t3, on_tx_done, nullptr, "x"); },
         KVO_ERR_DONE},
        {"remove a label of another",
         [&] { return zr_txchannel_remove_txlabel(mic, on_tx_done, nullptr, "bass"); }, KVO_ERR_NOTFOUND},
        {"replace a missing label",
         [&] { return zr_txchannel_replace_txlabel(mic, on_tx_done, nullptr, "nope", "new", 0); },
         KVO_ERR_NOTFOUND},
    };
    // The refusals do not go through request(), so the log position for received() is set by hand.
    since = sim->log().size();
    for (const auto &r : refusals)
        EXPECT_EQ(r.call(), r.result) << r.what;
    run_until([] { return false; }, 100);
    EXPECT_TRUE(received().empty());

    // Moving a label: the other channel goes stale, the request reuses the label's id.
    EXPECT_EQ(
        request([&] { return zr_txchannel_add_txlabel(mic, on_tx_done, nullptr, "bass", ZR_MOVEFLAG_MOVE); }),
        KVO_SUCCESS);
    auto in = received();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].opcode, 0x2011);
    // The body starts at offset 12 with the label id, followed by the channel id. Id 3 is the one
    // "bass" already had, so the device moves the label instead of creating a second one.
    EXPECT_EQ(be16(in[0].bytes, 12 + 0), 3); // {label 3, channel 1, "bass"}
    EXPECT_EQ(be16(in[0].bytes, 12 + 2), 1);
    // The channel that loses the label goes stale too, since its name may have come from that
    // label.
    EXPECT_TRUE(zr_txchannel_is_stale(gtr));
    EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXLABELS));
    update(ZR_DEVICE_COMPONENT_TXLABELS);
    // The label kept id 3 and now belongs to channel 1. Channel 2 has none left.
    EXPECT_EQ(label_names(), (std::vector<std::string>{"1:lead@1", "2:vox@1", "3:bass@1"}));

    // Removing sends channel 0.
    EXPECT_EQ(request([&] { return zr_txchannel_remove_txlabel(mic, on_tx_done, nullptr, "vox"); }),
              KVO_SUCCESS);
    in = received();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].opcode, 0x2011);
    // Label 2 is "vox". With 0 in the channel word below, the same opcode that assigns a label
    // removes it.
    EXPECT_EQ(be16(in[0].bytes, 12), 2);
    EXPECT_EQ(be16(in[0].bytes, 14), 0);
    update(ZR_DEVICE_COMPONENT_TXLABELS);
    EXPECT_EQ(label_names(), (std::vector<std::string>{"1:lead@1", "3:bass@1"}));
    EXPECT_EQ(zr_txlabels_get_count(device), 2);

    // Renaming to its own default name: a rename without name, local labels gone at once.
    EXPECT_EQ(request([&] { return zr_txchannel_set_name(mic, on_tx_done, nullptr, "Mic"); }), KVO_SUCCESS);
    in = received();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].opcode, 0x2013);
    EXPECT_EQ(be16(in[0].bytes, 14), 1); // channel 1
    EXPECT_EQ(be16(in[0].bytes, 16), 0); // no name
    // The local labels of the channel are dropped as soon as the rename is done, so the name falls
    // back to the default name without another query.
    EXPECT_EQ(zr_txlabels_get_count(device), 0);
    EXPECT_STREQ(zr_txchannel_get_name(mic), "mic");

    // Removing by id goes out unchecked.
    EXPECT_EQ(request([&] { return zr_device_remove_txlabel_with_id(device, on_tx_done, nullptr, 1); }),
              KVO_SUCCESS);
    // Label 1 is no longer in the local table at this point, but the request is sent all the same.
    EXPECT_EQ(opcodes(), (std::vector<int>{0x2011}));
    update(ZR_DEVICE_COMPONENT_TXLABELS);
    // Label 3 had vanished from the local table with the rename but is still on the device, so the
    // next query brings it back.
    EXPECT_EQ(label_names(), (std::vector<std::string>{"3:bass@1"}));
}

// A media-capable device takes every relabel, alias or rename, as a media relabel naming the
// channel by its per-media id and media type: video channels too.
TEST_F(TxFixture, MediaDeviceSendsEveryRelabelAsAMediaRelabel)
{
    start();
    open("media");
    update(ZR_DEVICE_COMPONENT_TXCHANNELS);
    // A media-capable device is asked for its channels with one media query, 0x2400, instead of
    // 0x2000.
    EXPECT_EQ(opcodes(), (std::vector<int>{0x2400}));
    zr_txchannel_t *m1 = zr_device_txchannel_with_id(device, 1);
    ASSERT_NE(m1, nullptr);
    EXPECT_TRUE(zr_txchannel_is_read_only(m1)); // wire 0x40
    EXPECT_EQ(zr_txchannel_get_media_type(m1), TARVO_MEDIA__AUDIO);
    EXPECT_EQ(zr_txchannel_get_signal_reflevel(m1), 0x7FFF);
    zr_txchannel_t *v1 = nullptr;
    // The video channel is looked up through the device's video view by its per-media id 1. Audio
    // channel 1 has the same per-media id, so that id alone does not identify a channel.
    ASSERT_EQ(
        zr_media_device_txchannel_by_id(zr_media_device_for_media_type(device, TARVO_MEDIA__VIDEO), 1, &v1),
        KVO_SUCCESS);
    update(ZR_DEVICE_COMPONENT_TXLABELS);

    // The one static array entry {per-media id, media type, name offset} at 20; 0 for no name.
    const auto relabel = [&](const char *what, const std::function<kvo_error_t()> &call, uint16_t media,
                             const char *name) {
        SCOPED_TRACE(what);
        // ASSERT checks in the lambda leave the lambda, not the test, so a failure here still lets
        // the following relabels run.
        ASSERT_EQ(request(call), KVO_SUCCESS);
        const auto in = received();
        ASSERT_EQ(in.size(), 1u);
        const std::vector<uint8_t> &b = in[0].bytes;
        EXPECT_EQ(in[0].opcode, 0x2438);
        EXPECT_EQ(b[19], 1); // one entry
        // The per-media id is 1 for both channels used here, so the media type in the next word is
        // what tells them apart.
        EXPECT_EQ(be16(b, 20), 1);
        EXPECT_EQ(be16(b, 22), media);
        const uint16_t at = be16(b, 24);
        if (name == nullptr) {
            EXPECT_EQ(at, 0);
        } else {
            // The offset is checked against the packet size before the bytes there are read as a
            // string.
            ASSERT_LT(at, b.size());
            EXPECT_STREQ(reinterpret_cast<const char *>(&b[at]), name);
        }
        // A relabel can change the names of channels as well as the label table, so both
        // components must be stale afterwards.
        EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXLABELS));
        EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXCHANNELS));
        // Both components are read again so that the next call decides on the device's current
        // labels. The replacement of "stage", for example, needs that label in the local table.
        update(ZR_DEVICE_COMPONENT_TXCHANNELS);
        update(ZR_DEVICE_COMPONENT_TXLABELS);
    };
    relabel(
        "audio alias", [&] { return zr_txchannel_add_txlabel(m1, on_tx_done, nullptr, "alias", 0); }, 3,
        "alias");
    EXPECT_EQ(label_names(), (std::vector<std::string>{"1:alias@1"}));
    relabel(
        "video alias", [&] { return zr_txchannel_add_txlabel(v1, on_tx_done, nullptr, "VLbl", 0); }, 4,
        "VLbl");
    EXPECT_STREQ(zr_txchannel_get_name(v1), "VLbl");
    relabel(
        "video label removed", [&] { return zr_txchannel_remove_txlabel(v1, on_tx_done, nullptr, "VLbl"); },
        4, nullptr);
    // Without its label the video channel shows its default name again.
    EXPECT_STREQ(zr_txchannel_get_name(v1), "vtx-1");
    relabel(
        "audio rename", [&] { return zr_txchannel_set_name(m1, on_tx_done, nullptr, "stage"); }, 3, "stage");
    EXPECT_STREQ(zr_txchannel_get_name(m1), "stage");
    relabel(
        "audio label replaced",
        [&] { return zr_txchannel_replace_txlabel(m1, on_tx_done, nullptr, "stage", "deck", 0); }, 3, "deck");
    EXPECT_EQ(label_names(), (std::vector<std::string>{"1:deck@1"}));
}

// Owns one flow handle and releases it at the end of the scope. That happens before TearDown()
// deletes the device list the handle came from. A call that takes the handle over sets the pointer
// to null, and nothing is released then.
struct Flow {
    zr_txflow_t *h = nullptr;
    ~Flow()
    {
        if (h)
            zr_txflow_release(&h);
    }
};

TEST_F(TxFixture, FlowsFromTheQueryBehindHandles)
{
    start();
    open("plain");
    // The channels are read before the flows, so that the slots of a flow can be compared with
    // known channels.
    update(ZR_DEVICE_COMPONENT_TXCHANNELS);
    update(ZR_DEVICE_COMPONENT_TXFLOWS);
    EXPECT_EQ(opcodes(), (std::vector<int>{0x2200}));
    ASSERT_EQ(zr_device_num_txflows(device), 1);
    Flow f;
    ASSERT_EQ(zr_device_txflow_at_index(device, 0, &f.h), KVO_SUCCESS);
    uint16_t id = 0, n = 0;
    const char *name = nullptr;
    bool manual = false;
    uint32_t latency = 0;
    tarvo_flow_class_t cls = 0;
    EXPECT_EQ(zr_txflow_get_id(f.h, &id), KVO_SUCCESS);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(zr_txflow_get_name(f.h, &name), KVO_SUCCESS);
    EXPECT_STREQ(name, "f1");
    EXPECT_EQ(zr_txflow_is_manual(f.h, &manual), KVO_SUCCESS);
    EXPECT_TRUE(manual);
    EXPECT_EQ(zr_txflow_get_latency_us(f.h, &latency), KVO_SUCCESS);
    // The description gives 2000000 ns, and the accessor reports microseconds.
    EXPECT_EQ(latency, 2000u);
    EXPECT_EQ(zr_txflow_get_flow_class(f.h, &cls), KVO_SUCCESS);
    EXPECT_EQ(cls, TARVO_FLOW_CLASS__AES67_IP);
    EXPECT_EQ(zr_txflow_num_slots(f.h, &n), KVO_SUCCESS);
    ASSERT_EQ(n, 2);
    zr_txchannel_t *c = nullptr;
    // Slots count from 0, so slot 1 of a flow with slots [1, 2] carries channel 2. The flow
    // returns the same channel object that the device holds.
    EXPECT_EQ(zr_txflow_channel_at_slot(f.h, 1, &c), KVO_SUCCESS);
    EXPECT_EQ(c, zr_device_txchannel_with_id(device, 2));
    EXPECT_EQ(zr_txchannel_get_video_format(c), nullptr) << "an audio channel";
    EXPECT_EQ(zr_device_txchannel_with_name(device, zr_txchannel_get_name(c), ZR_TXNAME_TYPE_CANONICAL), c);
    // The labels were not read in this test, so the name is the channel's default name. It is
    // found as a canonical name and not as a label.
    EXPECT_EQ(zr_device_txchannel_with_name(device, zr_txchannel_get_name(c), ZR_TXNAME_TYPE_LABEL), nullptr);
    // The flow has 2 slots, so index 2 is the first one past the end.
    EXPECT_EQ(zr_txflow_channel_at_slot(f.h, 2, &c), KVO_ERR_INVALIDPARAMETER);
    uint32_t host = 0;
    uint16_t port = 0;
    EXPECT_EQ(zr_txflow_address_at_index(f.h, 0, &host, &port), KVO_SUCCESS);
    // The address is returned in network byte order, as inet_addr gives it, while the port is in
    // host order.
    EXPECT_EQ(host, inet_addr("239.1.2.3"));
    EXPECT_EQ(port, 5004);
    uint16_t interfaces = 0;
    tarvo_flow_data_status_t status = 0;
    ASSERT_EQ(zr_txflow_num_interfaces(f.h, &interfaces), KVO_SUCCESS);
    ASSERT_GT(interfaces, 0);
    EXPECT_EQ(zr_txflow_get_flow_data_status(f.h, 0, &status), KVO_SUCCESS);
    // The number of interfaces is itself the first index that is refused.
    EXPECT_EQ(zr_txflow_get_flow_data_status(f.h, interfaces, &status), KVO_ERR_INVALIDPARAMETER);
    uint32_t offset = 1, origin = 1;
    uint64_t session = 1;
    EXPECT_EQ(zr_txflow_get_aes67_media_clock_offset(f.h, &offset), KVO_SUCCESS);
    EXPECT_EQ(zr_txflow_get_aes67_sdp_session_id(f.h, &session), KVO_SUCCESS);
    EXPECT_EQ(zr_txflow_get_aes67_sdp_origin_addr(f.h, &origin), KVO_SUCCESS);
    EXPECT_EQ(zr_txflow_get_aes67_sdp_origin_addr(f.h, nullptr), KVO_ERR_INVALIDPARAMETER);
    Flow missing;
    EXPECT_EQ(zr_device_txflow_with_id(device, 2, &missing.h), KVO_ERR_NOTFOUND);

    // A re-read empties the list: the old handle answers "invalid handle".
    zr_device_mark_component_and_children_stale(device, ZR_DEVICE_COMPONENT_TXFLOWS, MARK_STALE__NO_EVENTS);
    update(ZR_DEVICE_COMPONENT_TXFLOWS);
    // Handles do not survive a re-read, even though a flow with the same id is there again. Code
    // that keeps a handle must be ready for this error and look the flow up again.
    EXPECT_EQ(zr_txflow_get_id(f.h, &id), ZR_ERR_INVALID_HANDLE);
    EXPECT_EQ(zr_device_num_txflows(device), 1);
}

TEST_F(TxFixture, BrokenFlowPagesEndTheWalk)
{
    // Empty pages and id 0 are invalid data. Id 33 is expected to exceed the device's number of
    // flows and is treated as changed capabilities.
    const struct {
        const char *action;
        kvo_error_t result;
    } cases[] = {
        {R"({"empty_more": true})", KVO_ERR_INVALIDDATA},
        {R"({"record_id": 0})", KVO_ERR_INVALIDDATA},
        {R"({"record_id": 33})", ZR_ERR_CAPABILITIES_CHANGED},
    };
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        if (device)
            zr_device_close(device);
        device = nullptr;
        open("plain");
        ASSERT_TRUE(sim->fault("plain", R"({"opcode": "0x2200"})", c.action));
        EXPECT_EQ(request([&] { return zr_device_update_txflows(device, on_tx_done, nullptr); }), c.result);
        EXPECT_EQ(g_tx.count, 1);
        sim->clear_faults("plain");
    }
    // Checked after the loop on the device of the last case, so the case with the invalid id has
    // to stay last in the table.
    EXPECT_STREQ(zr_device_get_error_state_action(device), "TxFlowQuery: Invalid ID");
}

TEST_F(TxFixture, BrokenLabelPagesEndTheWalk)
{
    const struct {
        const char *action;
        kvo_error_t result;
    } cases[] = {
        {R"({"empty_more": true})", KVO_ERR_INVALIDDATA},
        {R"({"record_id": 0})", KVO_ERR_INVALIDDATA},
        {R"({"record_id": 9})", ZR_ERR_CAPABILITIES_CHANGED},
    };
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        if (device)
            zr_device_close(device);
        device = nullptr;
        open("plain");
        ASSERT_TRUE(sim->fault("plain", R"({"opcode": "0x2010"})", c.action));
        EXPECT_EQ(request([&] { return zr_device_update_txlabels(device, on_tx_done, nullptr); }), c.result);
        EXPECT_EQ(g_tx.count, 1);
        // All three failures leave the labels stale, so a later update reads them again.
        EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXLABELS));
        sim->clear_faults("plain");
    }
    // The device still open here is that of the last case, the one with the id beyond the limit.
    EXPECT_STREQ(zr_device_get_error_state_action(device), "TxLabelQuery: invalid ID in response");
}

// A device that answers the first page again, and again, to every follow-up: each walk ends on
// the second answer instead of asking for ever.
TEST_F(TxFixture, RepeatedPagesEndEveryTxWalk)
{
    // The calls take the fixture as an argument because the table is built before a device is
    // open.
    const struct {
        const char *what;
        const char *device;
        int opcode;
        const char *page;
        bool channels_read; // the channels are read before the walk
        std::function<kvo_error_t(TxFixture &)> call;
    } cases[] = {
        {"channels", "plain", 0x2000, R"({"page": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]})",
         false, [](TxFixture &f) { return zr_device_update_txchannels(f.device, on_tx_done, nullptr); }},
        {"media channels", "media", 0x2400, R"({"page": [1]})", false,
         [](TxFixture &f) { return zr_device_update_txchannels(f.device, on_tx_done, nullptr); }},
        {"flows", "plain", 0x2200, R"({"page": [1]})", true,
         [](TxFixture &f) { return zr_device_update_txflows(f.device, on_tx_done, nullptr); }},
        {"media flows", "media", 0x2600, R"({"page": [1]})", true,
         [](TxFixture &f) { return zr_device_update_txflows(f.device, on_tx_done, nullptr); }},
        {"flows read again after a commit", "plain", 0x2200, R"({"page": [1]})", true,
         [](TxFixture &f) {
             // A commit reads the flows again once the configure request is answered, so it runs
             // into the repeated page as well, although the caller asked for no update.
             zr_txflow_config_t *cfg = nullptr;
             EXPECT_EQ(zr_txflow_config_new(f.device, 2, 1, &cfg), KVO_SUCCESS);
             EXPECT_EQ(zr_txflow_config_add_channel(cfg, zr_device_txchannel_with_id(f.device, 2), 0),
                       KVO_SUCCESS);
             return zr_txflow_config_commit(cfg, on_tx_done, nullptr);
         }},
    };
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (device)
            zr_device_close(device);
        device = nullptr;
        open(c.device);
        // Flow cases need the channels beforehand. This must come before the fault is set, so that
        // the preparation gets normal answers.
        if (c.channels_read)
            update(ZR_DEVICE_COMPONENT_TXCHANNELS);
        // The opcode is written as a decimal number, so 0x2200 becomes 8704. The -1 keeps the
        // fault in force for every matching query, not just for the first.
        ASSERT_TRUE(sim->fault(c.device, "{\"opcode\": " + std::to_string(c.opcode) + "}", c.page, -1));
        EXPECT_EQ(request([&] { return c.call(*this); }), KVO_ERR_INVALIDDATA);
        EXPECT_EQ(g_tx.count, 1);
        // Counts just the query under test, since the commit case also sends its configure
        // request.
        int queries = 0;
        for (int op : opcodes())
            queries += op == c.opcode;
        // The first answer is valid, and the second one is recognised because it brings nothing
        // beyond what was already read. A third query would mean that the walk does not end by
        // itself.
        EXPECT_EQ(queries, 2);
        EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
        sim->clear_faults(c.device);
    }
}

// Labels few and far between over more ids than a page holds: the device pages by records, and
// the ids between them are read as free.
TEST_F(TxFixture, LabelsSpreadOverSeveralPages)
{
    start(R"({"devices": [{"name": "sparse", "tx_channel_count": 4, "max_labels": 80, "page_size": 2,
              "tx_labels": {"3": {"channel": 1, "name": "a3"}, "40": {"channel": 2, "name": "b40"},
                            "41": {"channel": 3, "name": "c41"}, "64": {"channel": 4, "name": "d64"},
                            "80": {"channel": 1, "name": "e80"}}}]})");
    // With two records a page, the five labels come as 3 and 40, then 41 and 64, then 80, which
    // makes three queries. Walking over the 80 ids in steps of a page would take many more.
    open("sparse");
    update(ZR_DEVICE_COMPONENT_TXCHANNELS);
    update(ZR_DEVICE_COMPONENT_TXLABELS);
    EXPECT_EQ(opcodes(), (std::vector<int>{0x2010, 0x2010, 0x2010}));
    EXPECT_EQ(label_names(),
              (std::vector<std::string>{"3:a3@1", "40:b40@2", "41:c41@3", "64:d64@4", "80:e80@1"}));
    EXPECT_FALSE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXLABELS));
}

// Every supported media type keeps its own cursor: a page without video flows does not end the
// walk for video, and audio goes on from past its highest id.
TEST_F(TxFixture, MediaFlowPagesAskEveryTypeFromItsOwnCursor)
{
    start(R"({"devices": [{"name": "pages", "media": true, "tx_channel_count": 4, "page_size": 2,
              "tx_flows": {"1": {"slots": [1]}, "2": {"slots": [2]}, "3": {"slots": [3]},
                           "4": {"slots": [4]}, "5": {"slots": [1]}},
              "extra_media_counts": [{"media_type": 4, "nintf": [1, 1], "txchan": [0, 0], "rxchan": [0, 0],
                                      "txflow": [0, 4], "rxflow": [0, 0], "txflow_slots": [1, 1],
                                      "rxflow_slots": [0, 0], "txformat_options": [0, 0],
                                      "rxformat_options": [0, 0]}]}]})");
    open("pages");
    // Video flows are supported but none exist, so the answers contain audio records alone. That
    // is the situation the cursors are tested with.
    ASSERT_TRUE(zr_device_is_media_type_supported(device, TARVO_MEDIA__VIDEO));
    update(ZR_DEVICE_COMPONENT_TXCHANNELS);
    update(ZR_DEVICE_COMPONENT_TXFLOWS);
    auto in = received();
    // Five flows at two a page: 1 and 2, then 3 and 4, then 5.
    ASSERT_EQ(in.size(), 3u);
    // Second query: {audio, 3, 0} and {video, 1, 0}.
    ASSERT_EQ(in[1].opcode, 0x2600);
    // The request holds two entries of three 16-bit words, at offsets 18 and 24. Audio continues
    // at id 3, after the two flows read, while video still starts at 1.
    EXPECT_EQ(in[1].bytes[17], 2);
    EXPECT_EQ(be16(in[1].bytes, 18), 3);
    EXPECT_EQ(be16(in[1].bytes, 20), 3);
    EXPECT_EQ(be16(in[1].bytes, 24), 4);
    EXPECT_EQ(be16(in[1].bytes, 26), 1);
    EXPECT_EQ(g_tx.count, 1);
    EXPECT_EQ(zr_device_num_media_txflows(device, TARVO_MEDIA__AUDIO), 5);
    EXPECT_FALSE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXFLOWS));
}

// The record of a 0x2201 request as the device received it.
struct Sent204 {
    // A record that could not be parsed keeps these defaults. Flow class 0xFFFF means that no
    // status segment was found, which differs from any class the tests expect.
    uint16_t id = 0, flags = 0, naddr = 0, nchan = 0;
    uint32_t rate = 0;
    uint16_t encoding = 0;
    std::vector<std::pair<uint32_t, uint16_t>> addrs; // host (network order), port
    std::vector<uint16_t> slots;
    uint16_t flow_class = 0xFFFF, fpp = 0;
    uint32_t latency = 0;
};

Sent204 parse_2201(const std::vector<uint8_t> &b)
{
    Sent204 s;
    // The record does not start at a fixed place: the word at 12 holds its offset from the start
    // of the packet.
    const uint16_t off = be16(b, 12);
    // The fixed part of the record takes 16 bytes. If they are not all there, the defaults are
    // returned and the comparison of the id fails.
    if (off + 16u > b.size())
        return s;
    s.id = be16(b, off);
    s.flags = be16(b, off + 2);
    s.rate = kvo_load_be32(&b[off + 4]);
    s.encoding = be16(b, off + 10);
    s.naddr = be16(b, off + 12);
    s.nchan = be16(b, off + 14);
    for (uint16_t i = 0; i < s.naddr; ++i) {
        // After the fixed part come one word per address, one per slot and then one for the status
        // segment. With 2 addresses and 2 slots, the slots start at off + 20 and the status word
        // is at off + 24.
        const uint16_t a = be16(b, off + 16 + 2 * i);
        // The port is at byte 2 and the address at byte 4 of an 8-byte entry. htonl brings the
        // address back to network order, so it can be compared with inet_addr values.
        if (a + 8u <= b.size())
            s.addrs.push_back({htonl(kvo_load_be32(&b[a + 4])), be16(b, a + 2)});
    }
    for (uint16_t i = 0; i < s.nchan; ++i)
        s.slots.push_back(be16(b, off + 16 + 2 * (s.naddr + i)));
    const uint16_t st = be16(b, off + 16 + 2 * (s.naddr + s.nchan));
    // An offset of 0 means that the record has no status segment. The class at byte 16 is the last
    // field read, and the check for 20 bytes covers it.
    if (st && st + 20u <= b.size()) {
        s.fpp = be16(b, st + 8);
        s.latency = kvo_load_be32(&b[st + 12]);
        s.flow_class = be16(b, st + 16);
    }
    return s;
}

TEST_F(TxFixture, CommitWritesTheRecordAndTheFlowShowsInTheNextQuery)
{
    start();
    open("plain");
    update(ZR_DEVICE_COMPONENT_TXCHANNELS);
    update(ZR_DEVICE_COMPONENT_TXFLOWS);
    // This handle is taken before the commits, to show at the end that they invalidate it.
    Flow old;
    ASSERT_EQ(zr_device_txflow_at_index(device, 0, &old.h), KVO_SUCCESS);

    kvo_sockaddr_t mcast, ucast;
    // The multicast address has port 0, so the port expected for it below was not given by the
    // caller but filled in by the library.
    kvo_sockaddr_init_inet(&mcast, inet_addr("239.9.9.9"), 0);
    kvo_sockaddr_init_inet(&ucast, inet_addr("10.0.0.7"), 6000);
    // Interfaces given -> addresses sent.
    const struct {
        const char *what;
        std::vector<int> set; // interface indexes given an address: 0 multicast, 1 unicast, -1 none
        std::vector<std::pair<uint32_t, uint16_t>> sent;
    } cases[] = {
        {"no interface set", {}, {}},
        {"both without host", {-1, -1}, {{0, 0}, {0, 0}}},
        {"only interface 1", {-2, 1}, {{0, 0}, {inet_addr("10.0.0.7"), 6000}}},
        {"only interface 0, multicast port 0", {0}, {{inet_addr("239.9.9.9"), 4321}}},
    };
    // Flow 1 exists already, and each case leaves its flow on the device, so the four cases use
    // the ids 2 to 5.
    uint16_t next_id = 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zr_txflow_config_t *cfg = nullptr;
        ASSERT_EQ(zr_txflow_config_new(device, next_id, 2, &cfg), KVO_SUCCESS);
        // One of the two slots is filled. The other stays empty and is sent as channel 0, hence
        // {2, 0} below.
        ASSERT_EQ(zr_txflow_config_add_channel(cfg, zr_device_txchannel_with_id(device, 2), 0), KVO_SUCCESS);
        for (size_t i = 0; i < c.set.size(); ++i) {
            // An entry of 0 selects the multicast address and 1 the unicast one, while -1 passes a
            // null address. With -2 the setter is not called for that interface. Addresses go out
            // by position, so an interface left out before a set one is sent as zeros.
            const kvo_sockaddr_t *a = c.set[i] == 0 ? &mcast : c.set[i] == 1 ? &ucast : nullptr;
            if (c.set[i] != -2) {
                ASSERT_EQ(zr_txflow_config_set_address(cfg, static_cast<uint16_t>(i), a), KVO_SUCCESS);
            }
        }
        ASSERT_EQ(zr_txflow_config_set_flow_class(cfg, TARVO_FLOW_CLASS__AES67_IP), KVO_SUCCESS);
        ASSERT_EQ(zr_txflow_config_set_advertised(cfg, false), KVO_SUCCESS);
        ASSERT_EQ(zr_txflow_config_set_latency_us(cfg, 3000), KVO_SUCCESS);
        ASSERT_EQ(zr_txflow_config_set_name(cfg, "new"), KVO_SUCCESS);
        ASSERT_EQ(zr_txflow_config_set_samplerate(cfg, 96000), KVO_SUCCESS);
        ASSERT_EQ(request([&] { return zr_txflow_config_commit(cfg, on_tx_done, nullptr); }), KVO_SUCCESS);
        auto in = received();
        // The commit completes after the flows were read again, so the configure request and the
        // query are both in the log by now.
        ASSERT_GE(in.size(), 2u);
        EXPECT_EQ(in[0].opcode, 0x2201);
        EXPECT_EQ(in[1].opcode, 0x2200); // the configure answer re-reads the flows
        const Sent204 s = parse_2201(in[0].bytes);
        EXPECT_EQ(s.id, next_id);
        EXPECT_EQ(s.addrs, c.sent);
        EXPECT_EQ(s.slots, (std::vector<uint16_t>{2, 0}));
        EXPECT_EQ(s.flow_class, 3); // AES67 on the wire
        // 3000 µs are sent as 3000000 ns.
        EXPECT_EQ(s.latency, 3000000u);
        EXPECT_EQ(s.flags & ~0x16, 0);
        // Bit 0x04 appears as soon as an address was set for an interface, even one without a
        // host. Without any, the flags stay at 0x12.
        EXPECT_EQ(s.flags, c.set.empty() ? 0x12 : 0x16);
        // An engine of 3.0.0 or later takes the configured format.
        EXPECT_EQ(s.rate, 96000u);
        Flow made;
        EXPECT_EQ(zr_device_txflow_with_id(device, next_id, &made.h), KVO_SUCCESS);
        // Starts as true so that the check for false proves that the accessor wrote the value.
        bool advertised = true;
        EXPECT_EQ(zr_txflow_is_advertised(made.h, &advertised), KVO_SUCCESS);
        EXPECT_FALSE(advertised);
        ++next_id;
    }
    uint16_t id = 0;
    // Each commit has read the flow list anew, so the handle from before is no longer valid,
    // although flow 1 still exists.
    EXPECT_EQ(zr_txflow_get_id(old.h, &id), ZR_ERR_INVALID_HANDLE);
}

TEST_F(TxFixture, OldEngineCommitsTheFirstChannelsFormat)
{
    start(R"({"devices": [{"name": "old", "version": "0x2805", "router_version": "0x02050000",
              "tx_channel_count": 3, "tx_channels": {"3": {"format": {"rate": 44100, "encodings": [32]}}}}]})");
    open("old");
    update(ZR_DEVICE_COMPONENT_TXCHANNELS);
    zr_txflow_config_t *cfg = nullptr;
    ASSERT_EQ(zr_txflow_config_new(device, 1, 2, &cfg), KVO_SUCCESS);
    // The rate set here is not used for an engine of version 2.5: the record is expected to carry
    // the 44100 Hz of channel 3.
    ASSERT_EQ(zr_txflow_config_set_samplerate(cfg, 96000), KVO_SUCCESS);
    // The channel goes into the second slot and the first stays empty, so the first channel means
    // the first occupied slot, not slot 0.
    ASSERT_EQ(zr_txflow_config_add_channel(cfg, zr_device_txchannel_with_id(device, 3), 1), KVO_SUCCESS);
    EXPECT_EQ(request([&] { return zr_txflow_config_commit(cfg, on_tx_done, nullptr); }), KVO_SUCCESS);
    auto in = received();
    ASSERT_GE(in.size(), 1u);
    const Sent204 s = parse_2201(in[0].bytes);
    EXPECT_EQ(s.rate, 44100u);
    EXPECT_EQ(s.encoding, 32);
    // The empty slot is sent as 0 and keeps its position.
    EXPECT_EQ(s.slots, (std::vector<uint16_t>{0, 3}));
}

TEST_F(TxFixture, ConfigurationRefusalsAndDeletes)
{
    start();
    open("plain");
    update(ZR_DEVICE_COMPONENT_TXCHANNELS);
    update(ZR_DEVICE_COMPONENT_TXFLOWS);
    zr_txflow_config_t *cfg = nullptr;
    // The number of slots must be from 1 to 16 on this device. 0 and 17 are the nearest values
    // outside.
    EXPECT_EQ(zr_txflow_config_new(device, 3, 0, &cfg), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_txflow_config_new(device, 3, 17, &cfg), KVO_ERR_INVALIDPARAMETER);
    ASSERT_EQ(zr_txflow_config_new(device, 3, 2, &cfg), KVO_SUCCESS);
    EXPECT_EQ(zr_txflow_config_set_flow_class(cfg, TARVO_FLOW_CLASS__TARVO_RTP_VIDEO_IP),
              KVO_ERR_INVALIDPARAMETER);
    // The order matters: the same AES67 class is accepted on a fresh configuration in the commit
    // test, but is refused here once the V3 class has been set.
    EXPECT_EQ(zr_txflow_config_set_flow_class(cfg, TARVO_FLOW_CLASS__TARVO_V3_IP), KVO_SUCCESS);
    EXPECT_EQ(zr_txflow_config_set_flow_class(cfg, TARVO_FLOW_CLASS__AES67_IP), KVO_ERR_INVALIDPARAMETER);
    // Nanoseconds must fit 32 bits.
    EXPECT_EQ(zr_txflow_config_set_latency_us(cfg, 4294967), KVO_SUCCESS);
    // 4294967 µs are 4294967000 ns, which is below the 32-bit limit of 4294967295. One microsecond
    // more gives 4294968000, which is above it.
    EXPECT_EQ(zr_txflow_config_set_latency_us(cfg, 4294968), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_txflow_config_set_name(cfg, "a=b"), KVO_ERR_INVALIDPARAMETER);
    // The device has two interfaces, so index 2 is refused even though a null address is allowed.
    EXPECT_EQ(zr_txflow_config_set_address(cfg, 2, nullptr), KVO_ERR_INVALIDPARAMETER);
    // A configuration that is not committed has to be discarded, and the pointer can then be used
    // for the next one.
    zr_txflow_config_discard(cfg);

    Flow f;
    ASSERT_EQ(zr_device_txflow_with_id(device, 1, &f.h), KVO_SUCCESS);
    // An AES67 flow keeps its channels.
    EXPECT_EQ(zr_txflow_replace_channels(f.h, &cfg), KVO_ERR_INVALIDPARAMETER);

    // A TARVO_IP flow: the replacement takes no creation setters.
    ASSERT_TRUE(sim->patch("plain", R"({"tx_flows": {"1": {"flow_class": 1}}})"));
    // A change made in the simulator is not announced to the library, so the flows are marked
    // stale by hand. Otherwise the update would have nothing to ask for.
    zr_device_mark_component_and_children_stale(device, ZR_DEVICE_COMPONENT_TXFLOWS, MARK_STALE__NO_EVENTS);
    update(ZR_DEVICE_COMPONENT_TXFLOWS);
    // A second handle is needed because the re-read has invalidated the first one.
    Flow g;
    ASSERT_EQ(zr_device_txflow_with_id(device, 1, &g.h), KVO_SUCCESS);
    ASSERT_EQ(zr_txflow_replace_channels(g.h, &cfg), KVO_SUCCESS);
    // The replacement starts with the channels the flow has now, so a caller changes just the
    // slots that should differ.
    EXPECT_EQ(zr_txflow_config_channel_at_slot(cfg, 1), zr_device_txchannel_with_id(device, 2));
    // Persistence and flow class are fixed when a flow is created. For an existing flow they are
    // refused as a matter of state, even when the class equals the present one.
    EXPECT_EQ(zr_txflow_config_set_persistent(cfg, false), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zr_txflow_config_set_flow_class(cfg, TARVO_FLOW_CLASS__TARVO_IP), KVO_ERR_INVALIDSTATE);
    zr_txflow_config_discard(cfg);

    // Automatic flows cannot be deleted or made read-only.
    ASSERT_TRUE(sim->patch("plain", R"({"tx_flows": {"2": {"flags": 1, "slots": [3]}}})"));
    zr_device_mark_component_and_children_stale(device, ZR_DEVICE_COMPONENT_TXFLOWS, MARK_STALE__NO_EVENTS);
    update(ZR_DEVICE_COMPONENT_TXFLOWS);
    Flow autof;
    ASSERT_EQ(zr_device_txflow_with_id(device, 2, &autof.h), KVO_SUCCESS);
    // The log position is set by hand, since the two refused calls do not go through request() and
    // the check is that they send nothing.
    since = sim->log().size();
    EXPECT_EQ(zr_txflow_delete(&autof.h, on_tx_done, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_txflow_set_read_only(autof.h, on_tx_done, nullptr, true), KVO_ERR_INVALIDPARAMETER);
    run_until([] { return false; }, 100);
    EXPECT_TRUE(received().empty());

    // A manual one is deleted with an empty record; the handle goes with the request.
    Flow man;
    ASSERT_EQ(zr_device_txflow_with_id(device, 1, &man.h), KVO_SUCCESS);
    EXPECT_EQ(request([&] { return zr_txflow_delete(&man.h, on_tx_done, nullptr); }), KVO_SUCCESS);
    // A successful delete takes the handle and clears the caller's pointer, so the destructor of
    // the wrapper has nothing left to release.
    EXPECT_EQ(man.h, nullptr);
    auto in = received();
    ASSERT_GE(in.size(), 2u);
    const Sent204 s = parse_2201(in[0].bytes);
    EXPECT_EQ(s.id, 1);
    // The counts and the rate are unsigned, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(s.naddr + s.nchan + s.rate, 0u);
    // The automatic flow 2 is the one that remains.
    EXPECT_EQ(zr_device_num_txflows(device), 1);
}

TEST_F(TxFixture, MediaFlowsAndTheirConfigure)
{
    start();
    open("media");
    update(ZR_DEVICE_COMPONENT_TXCHANNELS);
    update(ZR_DEVICE_COMPONENT_TXFLOWS);
    EXPECT_EQ(opcodes(), (std::vector<int>{0x2600}));
    // Both flows from the description are audio. Video is supported too, but its count stays
    // separate and is 0.
    EXPECT_EQ(zr_device_num_media_txflows(device, TARVO_MEDIA__AUDIO), 2);
    EXPECT_EQ(zr_device_num_media_txflows(device, TARVO_MEDIA__VIDEO), 0);
    Flow f;
    ASSERT_EQ(zr_device_media_txflow_with_id(device, TARVO_MEDIA__AUDIO, 2, &f.h), KVO_SUCCESS);
    bool manual = true;
    EXPECT_EQ(zr_txflow_is_manual(f.h, &manual), KVO_SUCCESS);
    // Flow 2 has flags 3. The bit for automatic flows decides, although the bit that flow 1 has is
    // set as well.
    EXPECT_FALSE(manual);

    // Configurations through a media view: the view's type; the encrypted form on audio.
    zr_media_device_t *audio = zr_media_device_for_media_type(device, TARVO_MEDIA__AUDIO);
    zr_txflow_config_t *cfg = nullptr;
    EXPECT_EQ(zr_media_txflow_config_new(nullptr, 3, 1, &cfg), KVO_ERR_INVALIDPARAMETER);
    // A refused call must leave the pointer null, so that a caller cannot go on with a
    // configuration that was not created.
    EXPECT_EQ(cfg, nullptr);
    EXPECT_EQ(zr_media_txflow_config_new(audio, 3, 0, &cfg), KVO_ERR_INVALIDPARAMETER);
    ASSERT_EQ(zr_media_txflow_config_new_encrypted(audio, 3, 1, &cfg), KVO_SUCCESS);
    EXPECT_EQ(zr_txflow_config_get_media_type(cfg), TARVO_MEDIA__AUDIO);
    EXPECT_EQ(zr_txflow_config_get_media_device(cfg), audio);
    EXPECT_EQ(zr_txflow_config_get_media_device(nullptr), nullptr);
    // The encrypted form chooses the V3 class by itself, while the plain form further down starts
    // with TARVO_IP.
    EXPECT_EQ(zr_txflow_config_get_flow_class(cfg), TARVO_FLOW_CLASS__TARVO_V3_IP);
    zr_txflow_config_discard(cfg);
    ASSERT_EQ(zr_media_txflow_config_new(audio, 3, 1, &cfg), KVO_SUCCESS);
    EXPECT_EQ(zr_txflow_config_get_flow_class(cfg), TARVO_FLOW_CLASS__TARVO_IP);
    ASSERT_EQ(zr_txflow_config_add_channel(cfg, zr_device_txchannel_with_id(device, 4), 0), KVO_SUCCESS);
    ASSERT_EQ(zr_txflow_config_set_name(cfg, "media-new"), KVO_SUCCESS);
    EXPECT_EQ(request([&] { return zr_txflow_config_commit(cfg, on_tx_done, nullptr); }), KVO_SUCCESS);
    // As on other devices, a commit is a configure request followed by a query, here with the
    // media opcodes.
    EXPECT_EQ(opcodes(), (std::vector<int>{0x2601, 0x2600}));
    Flow made;
    // The handle is fetched after the commit, because the re-read would have invalidated an
    // earlier one.
    ASSERT_EQ(zr_device_media_txflow_with_id(device, TARVO_MEDIA__AUDIO, 3, &made.h), KVO_SUCCESS);
    const char *name = nullptr;
    EXPECT_EQ(zr_txflow_get_name(made.h, &name), KVO_SUCCESS);
    EXPECT_STREQ(name, "media-new");

    // Read-only names the flow's own media type and per-media id.
    EXPECT_EQ(request([&] { return zr_txflow_set_read_only(made.h, on_tx_done, nullptr, true); }),
              KVO_SUCCESS);
    auto in = received();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].opcode, 0x2624);
    // Offset 18 holds the media type, 3 for audio, and offset 22 the flow id within that type,
    // which happens to be 3 as well.
    EXPECT_EQ(be16(in[0].bytes, 18), 3);
    EXPECT_EQ(be16(in[0].bytes, 22), 3);
    // The flag is read back from the device. The update replaces the flow list, so the result is
    // checked through a new handle.
    update(ZR_DEVICE_COMPONENT_TXFLOWS);
    Flow ro;
    ASSERT_EQ(zr_device_media_txflow_with_id(device, TARVO_MEDIA__AUDIO, 3, &ro.h), KVO_SUCCESS);
    EXPECT_TRUE(zr_txflow_is_read_only(ro.h));
}

// ---- Records read straight into an active device's objects ----

struct Packet {
    // The buffer lives inside the object, and b points into it. Records built in the packet point
    // there too, so a Packet has to outlive them and must not be copied or moved.
    zgcp_packet_buf_default_t mem;
    zgcp_packet_buf_t *b;
    explicit Packet(zgcp_opcode_t opcode, zgcp_version_t version = 0x2805)
    {
        b = zgcp_packet_buf_default_buf(&mem);
        zgcp_packet_buf_init(b, sizeof mem.packet);
        // The head is set up before any record is added, with sequence number 1 and version 0x2805
        // unless a test passes another one.
        zrcp_msg_head_init_vers(zgcp_head_from_buf(b), version, 1, opcode);
    }
    const zgcp_packet_t *p() { return zgcp_packet_from_buf(b); }
};

// The device is brought to ACTIVE by canned answers (no simulator, so these run emulated too):
// 40 tx channels, 8 labels, 32 tx flows of up to 16 slots, 2 interfaces.

struct CannedDevice : ::testing::Test {
    // No event loop is involved. The test opens a device at a loopback address, starts the
    // capability query and then hands prepared answers straight to the response handler.
    void SetUp() override
    {
        ASSERT_EQ(kvo_env_new(0, &env), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_set_num_handles(devices, 16), KVO_SUCCESS);
        uint32_t host = htonl(INADDR_LOOPBACK);
        uint16_t port = 4440;
        ASSERT_EQ(zr_device_open_addresses_ports(devices, 1, &host, &port, &device), KVO_SUCCESS);
        kvo_sockaddr_t from;
        // The sender of the answers matches the address and port the device was opened with, since
        // answers from other addresses are dropped.
        kvo_sockaddr_init(&from, KVO_AF_INET, "127.0.0.1", port);
        tarvo_request_id_t id = nullptr;
        ASSERT_EQ(zr_device_query_capabilities(device, nullptr, &id), KVO_SUCCESS);
        // The answers have to come in the order of the requests: node query, 0x1102, then the
        // name. The name query is 0x1002 because the node flags 0x00f9 lack bit 0x0100.
        const uint16_t ops[] = {0x1000, 0x1102, 0x1002};
        for (uint16_t op : ops) {
            Packet pk(op, 0x280D);
            zgcp_set_status(zgcp_head_from_buf(pk.b), ZGCP_Success);
            if (op == 0x1000) {
                ASSERT_NE(zrcp_node_query_response_init(pk.b, 40, 4, 8, 16, 4, 32, 4, 8, 2, 2, 0x00f9, 0),
                          nullptr);
            }
            // The length 7 covers the six letters of the name and its terminator.
            if (op == 0x1002)
                zgcp_offset_allocate_data(pk.b, 7, ZGCP_OFFSET_ALIGN_BYTE, "canned");
            // One request id serves all three steps, since the query continues in the same slot
            // after each answer.
            ASSERT_EQ(zr_device_handle_socket_response(device, id, &from, pk.p()), KVO_SUCCESS);
        }
        ASSERT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
    }
    // The order is the same as in the simulator fixture, without a simulator to release.
    void TearDown() override
    {
        if (device)
            zr_device_close(device);
        if (devices) {
            EXPECT_EQ(zr_devices_delete(devices), KVO_SUCCESS);
        }
        if (env)
            kvo_env_delete(env);
    }
    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
};

TEST_F(CannedDevice, ChannelRecordFlagsAndLevelRule)
{
    zr_txchannel_t *c = zr_device_txchannel_with_id(device, 1);
    // The first three cases set one of the bits 0x2, 0x4 and 0x8 each, so a mixed-up flag shows at
    // once. The last one sets them all and adds 0x100, the level flag.
    const struct {
        uint16_t wire;
        bool enabled, advertised, muted;
        int16_t level; // after a stored -5
    } cases[] = {
        {0x0003, true, false, false, 0x7FFF},
        {0x0005, false, true, false, 0x7FFF},
        {0x0009, false, false, true, 0x7FFF},
        {0x010f, true, true, true, -5},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.wire);
        Packet pk(ZRCP_OP_TX_query);
        ASSERT_NE(zgcp_array_msg_buffer_init(pk.b, 1, ZRCP_TX_CHANNEL_SIZE), 0);
        const zgcp_raw_offset_t label = zgcp_store_string(pk.b, "chan");
        const zrcp_204_tx_channel_t *e = zrcp_204_tx_channels_alloc(pk.b, 1, k.wire, 0, label);
        ASSERT_NE(e, nullptr);
        // A level is written straight into the model before the record is read. It must be hidden
        // when the record lacks the level flag and remain -5 when the record has it.
        c->model.audio.dbu = -5;
        bool changed = false;
        // The record refers to its name by an offset, so the packet it was built in has to be
        // passed along with it.
        ASSERT_EQ(zr_txchannel_update(c, e, pk.p(), &changed), KVO_SUCCESS);
        EXPECT_TRUE(changed);
        EXPECT_EQ(zr_txchannel_is_enabled(c), k.enabled);
        EXPECT_EQ((c->model.config_flags & ZRM_TXCHANNEL_CONFIG_FLAG_ADVERTISE) != 0, k.advertised);
        EXPECT_EQ(zr_txchannel_is_muted(c), k.muted);
        EXPECT_EQ(zr_txchannel_get_signal_reflevel(c), k.level);
        EXPECT_STREQ(zr_txchannel_get_default_name(c), "chan");
        EXPECT_FALSE(zr_txchannel_is_stale(c));
        // The same record again changes nothing.
        changed = false;
        // Reading the same record twice must not report a change, or a re-read without news would
        // trigger change callbacks.
        ASSERT_EQ(zr_txchannel_update(c, e, pk.p(), &changed), KVO_SUCCESS);
        EXPECT_FALSE(changed);
    }
    // A 2.0.4 record never updates a non-audio channel.
    Packet pk(ZRCP_OP_TX_query);
    ASSERT_NE(zgcp_array_msg_buffer_init(pk.b, 1, ZRCP_TX_CHANNEL_SIZE), 0);
    const zrcp_204_tx_channel_t *e = zrcp_204_tx_channels_alloc(pk.b, 1, 0x3, 0, 0);
    // The media type is altered directly in the model to get a video channel without another
    // device, and is set back right after the check.
    c->model.r.identity.media_type = TARVO_MEDIA__VIDEO;
    bool changed = false;
    EXPECT_EQ(zr_txchannel_update(c, e, pk.p(), &changed), KVO_ERR_INVALIDPARAMETER);
    EXPECT_FALSE(changed);
    c->model.r.identity.media_type = TARVO_MEDIA__AUDIO;
    // No level for a video channel: refused before anything is sent.
    c->model.r.identity.media_type = TARVO_MEDIA__VIDEO;
    EXPECT_EQ(zr_txchannel_set_signal_reflevel(c, on_tx_done, nullptr, 0), KVO_ERR_NOTSUPPORTED);
    c->model.r.identity.media_type = TARVO_MEDIA__AUDIO;
}

TEST_F(CannedDevice, MediaChannelRecordBySize)
{
    zr_txchannel_t *c = zr_device_txchannel_with_id(device, 2);
    // A record can end early, and fields beyond its stated size count as absent. With 17 words the
    // encryption scheme is gone, with 15 the default name, with 14 the extended status too.
    const struct {
        unsigned words;
        uint8_t scheme_byte;
        tarvo_encryption_scheme_t scheme;
        tarvo_encryption_scheme_t mark;
        bool default_name;
        uint16_t ext;
    } cases[] = {
        {22, 2, TARVO_ENCRYPTION__AES_CTR256, TARVO_ENCRYPTION__NONE, true, 7},
        {22, 1, TARVO_ENCRYPTION__HDCP, TARVO_ENCRYPTION__HDCP, true, 7},
        {17, 2, TARVO_ENCRYPTION__NONE, TARVO_ENCRYPTION__NONE, true, 7},
        {15, 1, TARVO_ENCRYPTION__NONE, TARVO_ENCRYPTION__NONE, false, 7},
        {14, 1, TARVO_ENCRYPTION__NONE, TARVO_ENCRYPTION__NONE, false, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.words);
        Packet pk(ZRCP_OP_TX_media_query);
        ASSERT_NE(zgcp_offset_array_msg_init(pk.b, 1), 0);
        zrcp_resource_alloc_t res{};
        res.ident = {2, 2, ZRCP_MEDIA_TYPE__AUDIO, 2};
        res.flags = 0x42; // enabled, read-only
        res.ext_status = 7;
        res.encrypt.scheme = k.scheme_byte;
        res.label = zgcp_store_string(pk.b, "conf");
        res.default_label = zgcp_store_string(pk.b, "dflt");
        zrcp_raw_resource_t *r = zrcp_resource_alloc_block(pk.b, &res, ZRCP_RESOURCE_SIZE);
        ASSERT_NE(r, nullptr);
        // The record is built in full and just its stated size is reduced. The bytes of the later
        // fields are still there, so the test shows that the reader goes by the size and not by
        // the contents.
        r->head._size = static_cast<uint8_t>(k.words);
        bool changed = false;
        ASSERT_EQ(zr_txchannel_media_update(c, r, pk.p(), &changed), KVO_SUCCESS);
        EXPECT_EQ(zr_txchannel_get_encryption_scheme(c), k.scheme);
        // The scheme and the mark in the media status are separate: HDCP sets both, AES-CTR sets
        // the scheme alone.
        EXPECT_EQ(c->model.media_status.encrypt, k.mark);
        EXPECT_EQ(zr_txchannel_get_extstatus(c), k.ext);
        // All cases use the same channel, so a shorter record must also remove the default name
        // stored by a longer one before. The result is then null and not an empty string.
        EXPECT_STREQ(zr_txchannel_get_default_name(c), k.default_name ? "dflt" : nullptr);
        EXPECT_TRUE(zr_txchannel_is_read_only(c));
        EXPECT_TRUE(zr_txchannel_is_enabled(c));
        EXPECT_EQ(zr_txchannel_get_signal_reflevel(c), 0x7FFF);
    }
    // A record naming another media type (or none) is not this channel's: refused, unchanged.
    for (uint16_t mtype : {uint16_t{ZRCP_MEDIA_TYPE__VIDEO}, uint16_t{0x2000}}) {
        Packet pk(ZRCP_OP_TX_media_query);
        ASSERT_NE(zgcp_offset_array_msg_init(pk.b, 1), 0);
        zrcp_resource_alloc_t res{};
        res.ident = {2, 2, mtype, 2};
        zrcp_raw_resource_t *r = zrcp_resource_alloc_block(pk.b, &res, ZRCP_RESOURCE_SIZE);
        ASSERT_NE(r, nullptr);
        bool changed = false;
        EXPECT_EQ(zr_txchannel_media_update(c, r, pk.p(), &changed), KVO_ERR_INVALIDDATA);
        // A refused record changes nothing: the channel keeps the media type and the enabled flag
        // from the last record that was accepted.
        EXPECT_FALSE(changed);
        EXPECT_EQ(zr_txchannel_get_media_type(c), TARVO_MEDIA__AUDIO);
        EXPECT_TRUE(zr_txchannel_is_enabled(c));
    }
}

// A 2.0.4 flow record {id, one address, slots 1 and 2} with a status segment cut to `words`.
const zrcp_204_tx_bundle_t *flow_record(Packet &pk, uint16_t id, unsigned words, const zrcp_sockaddr_t *addr)
{
    // Any failure while building gives a null pointer, which the tests check before they use the
    // record.
    if (!zgcp_array_msg_buffer_init(pk.b, 1, 2))
        return nullptr;
    zrcp_channel_format_t fmt;
    zrcp_channel_format_init(&fmt);
    zrcp_channel_format_set_rate(&fmt, 48000);
    zrcp_channel_format_set_encoding(&fmt, 24);
    zrcp_204_tx_bundle_t *r = zrcp_204_tx_bundles_alloc(pk.b, id, &fmt, 1, 2);
    if (!r || !zrcp_204_tx_bundle_set_channel(r, 0, 1) || !zrcp_204_tx_bundle_set_channel(r, 1, 2) ||
        !zrcp_204_tx_bundle_set_addr(r, pk.b, 0, addr))
        return nullptr;
    // With 0 words the function stops before the status setters run, so the record has no status
    // segment at all, which is not the same as a short one.
    if (words == 0)
        return r;
    if (!zrcp_tx_bundle_set_dest(r, pk.b, "rxdev", "rxflow") || !zrcp_tx_bundle_set_fpp(r, pk.b, 8) ||
        !zrcp_tx_bundle_set_flow_label(r, pk.b, "lbl") || !zrcp_tx_bundle_set_latency(r, pk.b, 5000000) ||
        !zrcp_tx_bundle_set_flow_class(r, pk.b, ZRCP_FLOW_CLASS_AES67))
        return nullptr;
    // The accessor returns a const view, but the segment lies in the writable buffer of pk, so its
    // size can be changed through the cast. All fields were written before that.
    auto *st = const_cast<zrcp_tx_bundle_status_t *>(zrcp_tx_bundle_status(r, pk.p()));
    if (!st)
        return nullptr;
    st->_head._size = static_cast<uint8_t>(words);
    return r;
}

TEST_F(CannedDevice, FlowRecordStatusSegments)
{
    zrcp_sockaddr_t addr;
    ASSERT_TRUE(zrcp_sockaddr_init_inet_str(&addr, "239.4.4.4", 5004));
    // Each row makes the segment one word longer, apart from the first step. The receiving flow
    // appears at 4 words, the packet size at 5, the name at 6, the latency at 8 and the class at
    // 9. Word 7 completes no field that is checked here.
    const struct {
        unsigned words;
        const char *name, *rx_device, *rx_flow;
        uint16_t fpp;
        uint32_t latency_us;
        tarvo_flow_class_t cls;
    } cases[] = {
        {0, "7", "", "", 0, 0, TARVO_FLOW_CLASS__UNDEF}, // no segment: the id names it
        {3, "", "rxdev", "", 0, 0, TARVO_FLOW_CLASS__TARVO_IP},
        {4, "", "rxdev", "rxflow", 0, 0, TARVO_FLOW_CLASS__TARVO_IP},
        {5, "", "rxdev", "rxflow", 8, 0, TARVO_FLOW_CLASS__TARVO_IP},
        {6, "lbl", "rxdev", "rxflow", 8, 0, TARVO_FLOW_CLASS__TARVO_IP},
        {7, "lbl", "rxdev", "rxflow", 8, 0, TARVO_FLOW_CLASS__TARVO_IP},
        {8, "lbl", "rxdev", "rxflow", 8, 5000, TARVO_FLOW_CLASS__TARVO_IP},
        {9, "lbl", "rxdev", "rxflow", 8, 5000, TARVO_FLOW_CLASS__AES67_IP},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.words);
        Packet pk(ZRCP_OP_TX_bundle_query);
        const zrcp_204_tx_bundle_t *r = flow_record(pk, 7, k.words, &addr);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(zr_txflows_add_flow_internal(device, r, pk.p()), KVO_SUCCESS);
        Flow f;
        ASSERT_EQ(zr_device_txflow_with_id(device, 7, &f.h), KVO_SUCCESS);
        const char *name = nullptr, *rxd = nullptr, *rxf = nullptr;
        uint16_t fpp = 0;
        uint32_t latency = 0;
        // 99 is no value from the table, so an accessor that reports success without writing the
        // class is noticed.
        tarvo_flow_class_t cls = 99;
        EXPECT_EQ(zr_txflow_get_name(f.h, &name), KVO_SUCCESS);
        // The name accessor may give a null pointer for a flow without a label, and the table
        // writes that as an empty string.
        EXPECT_STREQ(name ? name : "", k.name);
        EXPECT_EQ(zr_txflow_get_destination(f.h, &rxd, &rxf), KVO_SUCCESS);
        EXPECT_STREQ(rxd, k.rx_device);
        EXPECT_STREQ(rxf, k.rx_flow);
        EXPECT_EQ(zr_txflow_get_fpp(f.h, &fpp), KVO_SUCCESS);
        EXPECT_EQ(fpp, k.fpp);
        EXPECT_EQ(zr_txflow_get_latency_us(f.h, &latency), KVO_SUCCESS);
        // The record holds 5000000 ns, and 5000 µs are expected.
        EXPECT_EQ(latency, k.latency_us);
        if (k.words) {
            EXPECT_EQ(zr_txflow_get_flow_class(f.h, &cls), KVO_SUCCESS);
            EXPECT_EQ(cls, k.cls);
        }
        EXPECT_EQ(zr_device_num_txflows(device), 1); // the same flow, updated in place
    }
}

TEST_F(CannedDevice, FlowRecordRefusalsAndAddressReset)
{
    ASSERT_EQ(zr_device_num_txflows(device), 0);
    zrcp_sockaddr_t v4, none;
    ASSERT_TRUE(zrcp_sockaddr_init_inet_str(&v4, "10.1.1.1", 7000));
    zrcp_sockaddr_init_unspec(&none, 0);

    // A flow id the model does not have: refused, list unchanged.
    Packet unknown(ZRCP_OP_TX_bundle_query);
    // The device was set up with 32 flows, so 33 is the first id outside the model. The other
    // parts of the record are valid, which leaves the id as the reason for the refusal.
    const zrcp_204_tx_bundle_t *r = flow_record(unknown, 33, 10, &v4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(zr_txflows_add_flow_internal(device, r, unknown.p()), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(zr_device_num_txflows(device), 0);

    // An address entry that is not IPv4 leaves no address from an earlier read.
    Packet first(ZRCP_OP_TX_bundle_query);
    ASSERT_EQ(zr_txflows_add_flow_internal(device, flow_record(first, 1, 10, &v4), first.p()), KVO_SUCCESS);
    Packet second(ZRCP_OP_TX_bundle_query);
    // The second record has the same flow id but an unspecified address, so it updates the flow in
    // place and has to overwrite the address 10.1.1.1.
    ASSERT_EQ(zr_txflows_add_flow_internal(device, flow_record(second, 1, 10, &none), second.p()),
              KVO_SUCCESS);
    Flow f;
    ASSERT_EQ(zr_device_txflow_with_id(device, 1, &f.h), KVO_SUCCESS);
    // Both variables start at 1, so the zeros checked below must have been written by the
    // accessor, which still reports success.
    uint32_t host = 1;
    uint16_t port = 1;
    EXPECT_EQ(zr_txflow_address_at_index(f.h, 0, &host, &port), KVO_SUCCESS);
    EXPECT_EQ(host, 0u);
    EXPECT_EQ(port, 0);

    // A media record whose segments do not read is unreadable, not a success.
    Packet media(ZRCP_OP_TX_media_bundle_query);
    ASSERT_NE(zgcp_offset_array_msg_init(media.b, 1), 0);
    zrcp_resource_alloc_t res{};
    res.ident = {1, 1, ZRCP_MEDIA_TYPE__AUDIO, 1};
    // The record has a valid identity but no flow segments were added to it, so it must fail on
    // its contents and not on its id or media type.
    const zrcp_raw_resource_t *bare = zrcp_resource_alloc_block(media.b, &res, ZRCP_RESOURCE_SIZE);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(zr_txflows_add_media_flow_internal(device, bare, media.p()), KVO_ERR_INVALIDDATA);
}

} // namespace
