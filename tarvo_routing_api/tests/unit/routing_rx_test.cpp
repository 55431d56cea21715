// Receive side against the Tarvo device simulator: rx channel updates (2.0.4 entries and media
// records), the channel requests with their bytes as the device saw them, rx flow updates
// (2.0.4 with status, 2.8.0 slices, media records), flow handles and deletion.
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
#include "routing.h"
#include "tarvo_device_sim.h"
#include "tarvo_sdp.h"
#include "zrcp_head.h"

namespace {

// Completion record shared by the callbacks and the waiting helpers. It holds a count rather than
// a flag, so a request that completes twice can be told from one that completes once.
struct Done {
    int count = 0;
    kvo_error_t result = 0;
};
// One global serves each request, so it must be reset before a request is started. A count left
// from an earlier request would make the next wait end at once with the old result.
Done g_done;

// Ignores which device and request completed, so completions of two requests in flight at once
// could not be told apart. The tests therefore start one, wait for it, then start the next.
void on_done(zr_device_t *, tarvo_request_id_t, kvo_error_t result)
{
    g_done.count++;
    g_done.result = result;
}

// Reads a big-endian 16-bit field, so the bytes 0x30 0x01 give 0x3001. An offset past the end
// gives 0xFFFF instead of reading out of bounds, which also makes an empty request fail
// comparisons with small expected values.
uint16_t be16(const std::vector<uint8_t> &b, size_t at)
{
    return at + 1 < b.size() ? static_cast<uint16_t>(b[at] << 8 | b[at + 1]) : 0xFFFF;
}

struct RxFixture : ::testing::Test {
    // GoogleTest skips the test body after a skip here but still calls TearDown, which therefore
    // has to cope with a fixture where nothing was opened.
    void SetUp() override
    {
        // The variable only has to exist; its value is not looked at.
        if (std::getenv("TARVO_EMULATED"))
            GTEST_SKIP() << "the device simulator does not run under user-mode emulation";
        g_done = Done{};
    }
    // Releases from the inside out: flow handles, device, session, environment, simulator. The
    // version loops also call it directly between passes, so it must leave the fixture ready for
    // another open and do no harm when run twice.
    void TearDown() override
    {
        // Taken by reference because the release call wants the address of the handle pointer. The
        // same pointer may be listed twice when a test fetched one flow twice; each fetch is
        // matched by one release.
        for (zr_rxflow_t *&h : held)
            zr_rxflow_release(&h);
        held.clear();
        if (device)
            zr_device_close(device);
        if (devices) {
            // An EXPECT, not an ASSERT: a fatal failure would return from here and leave the
            // environment and the simulator behind.
            EXPECT_EQ(zr_devices_delete(devices), KVO_SUCCESS);
        }
        if (env)
            kvo_env_delete(env);
        // The simulator goes last, so the client side is closed while the simulated device still
        // exists.
        sim.reset();
        // Cleared so that a second TearDown skips these pointers instead of freeing them again.
        device = nullptr;
        devices = nullptr;
        env = nullptr;
    }
    // Starts the simulator with one device and opens it to ACTIVE.
    void open(const std::string &device_json)
    {
        std::string err;
        // The argument is one JSON object, wrapped here into the one-element device list that the
        // simulator takes. Tests that build it from pieces must close its braces themselves.
        sim = tarvo_sim::DeviceSim::start(R"({"devices": [)" + device_json + "]}", &err);
        // The ASSERT macros return from the enclosing function without a value, which is why this
        // helper returns void and reports through the test result.
        ASSERT_TRUE(sim) << err;
        ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_ALL, &env), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
        g_done = Done{};
        const tarvo_sim::SimDevice &d = sim->devices().front();
        name = d.name;
        // inet_addr already gives network byte order, so the host needs no swap; the port is
        // passed as the simulator reports it.
        uint32_t host = inet_addr(d.addr.c_str());
        uint16_t port = d.port;
        ASSERT_EQ(zr_device_open_addresses_ports(devices, 1, &host, &port, &device), KVO_SUCCESS);
        // Opening by address is not enough for the tests: the capabilities have to be read first.
        // The callback's result is not checked here; the ACTIVE state below decides whether it
        // worked.
        ASSERT_EQ(zr_device_query_capabilities(device, on_done, nullptr), KVO_SUCCESS);
        ASSERT_TRUE(run_until([] { return g_done.count > 0; }));
        ASSERT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
    }
    // Drives the event loop on the calling thread until the predicate holds. Completions are
    // delivered while the loop is processed, so simply sleeping would never see one. The predicate
    // is tested first, so a condition that already holds returns true without processing anything.
    bool run_until(const std::function<bool()> &pred, int timeout_ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred()) {
            // Checked after the predicate, so a completion that arrives in the last pass still
            // counts even when the time is up. The steady clock keeps the limit independent of
            // changes to the system time.
            if (std::chrono::steady_clock::now() > end)
                return false;
            // Each pass waits for a bounded time, so the deadline is looked at even when no event
            // arrives.
            kvo_utime_t delay{0, 20000};
            kvo_event_loop_process(env->events, &delay, nullptr);
        }
        return true;
    }
    // Runs an update (or any request) to its one completion; its result.
    kvo_error_t finish(kvo_error_t started)
    {
        // A request that failed to start gets no callback, so its error is returned without
        // waiting. The request is started while the argument is evaluated, before this body runs,
        // so the caller must reset g_done first; a reset in here could wipe out a completion.
        if (started != KVO_SUCCESS)
            return started;
        EXPECT_TRUE(run_until([] { return g_done.count > 0; }));
        // The wait ends at the first completion, so this catches a second one delivered in the
        // same pass of the event loop.
        EXPECT_EQ(g_done.count, 1);
        return g_done.result;
    }
    // Has three outcomes: a start error, a success with no request because nothing was stale, or a
    // request whose completion gives the result. Resets g_done itself, so callers need not.
    kvo_error_t update_channels()
    {
        g_done = Done{};
        tarvo_request_id_t id = nullptr;
        kvo_error_t err = zr_device_update_rxchannels(device, on_done, &id);
        // Success with a null id means nothing was sent and no callback will come. Without this
        // return, finish would wait out its full timeout and fail.
        if (err == KVO_SUCCESS && !id)
            return KVO_SUCCESS;
        return finish(err);
    }
    // Same contract as update_channels, for the flows: a null id with success counts as done,
    // anything sent is waited for.
    kvo_error_t update_flows()
    {
        g_done = Done{};
        tarvo_request_id_t id = nullptr;
        kvo_error_t err = zr_device_update_rxflows(device, on_done, &id);
        if (err == KVO_SUCCESS && !id)
            return KVO_SUCCESS;
        return finish(err);
    }
    zr_rxchannel_t *rx(uint16_t id)
    {
        // Channel ids start at 1 and indexes at 0, so rx(1) asks for index 0 and rx(20) for index
        // 19. The cast undoes the promotion to int; id 0 would wrap to 65535.
        return zr_device_rxchannel_at_index(device, static_cast<uint16_t>(id - 1));
    }
    // The last request with this opcode the device received since `since`.
    std::vector<uint8_t> last_request(int opcode, uint64_t since = 0)
    {
        // Later matches overwrite earlier ones, so the last one wins, and the result stays empty
        // when none matched. The `since` argument is a log size noted earlier, which leaves out
        // requests from before that point.
        std::vector<uint8_t> bytes;
        for (const auto &r : sim->log(since)) {
            if (r.dir == "in" && r.opcode == opcode)
                bytes = r.bytes;
        }
        return bytes;
    }
    // Keeps arrival order and repeats, so a paged read shows up as the same opcode once per page
    // and an empty result proves that the device received nothing.
    std::vector<int> opcodes_in(uint64_t since)
    {
        std::vector<int> ops;
        for (const auto &r : sim->log(since)) {
            if (r.dir == "in")
                ops.push_back(r.opcode);
        }
        return ops;
    }
    // Fetches a handle and leaves its release to TearDown. A test that gives up such a handle
    // early must also take it out of `held`, or it is released twice. Returns null, with a
    // recorded failure, when the flow is not found.
    zr_rxflow_t *flow_with_id(tarvo_id_t id)
    {
        zr_rxflow_t *h = nullptr;
        EXPECT_EQ(zr_rxflows_flow_with_id(zr_device_get_rxflows(device), id, &h), KVO_SUCCESS);
        if (h)
            held.push_back(h);
        return h;
    }

    // The simulator outlives the session pointers below; TearDown resets it explicitly after they
    // are gone.
    std::unique_ptr<tarvo_sim::DeviceSim> sim;
    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
    // The device's name as the simulator knows it, used to aim faults at it.
    std::string name;
    // One entry for each successful fetch, not for each distinct handle.
    std::vector<zr_rxflow_t *> held;
};

// Channel 1 fills in every field the test reads. Channel 2 has neither format nor level, channel 3
// has flags alone, and channel 4 has the same 0x100 bit as channel 1 but no "dbu", so the flag and
// the value can be tested apart.
const char *kChannels204 = R"({"name": "rx204", "version": "0x2600", "interfaces": 2, "node_flags": "0x00f9",
  "rx_channels": {
    "1": {"name": "mic", "flags": "0x118", "dbu": -12, "format": {"rate": 48000, "encodings": [24, 32]},
          "sub": {"channel": "out-1", "device": "desk"}, "status": 9,
          "connections_supported": 3, "connections_active": 2},
    "2": {"name": "loop", "flags": "0x30", "sub": {"channel": "tx-2", "device": "."}, "status": 4},
    "3": {"name": "ro", "flags": "0x400"},
    "4": {"name": "plain", "flags": "0x100"}}})";

// Walks from the state after open, where the channels exist but are stale, through one update to
// fresh channels, then shows that a second update has nothing to do.
TEST_F(RxFixture, ChannelUpdateFrom204Records)
{
    open(kChannels204);
    // The count is known before any channel record is read, because the capability query in open
    // brought it.
    ASSERT_EQ(zr_device_num_rxchannels(device), 4);
    EXPECT_TRUE(zr_rxchannel_is_stale(rx(1)));
    tarvo_format_t preferred{};
    EXPECT_EQ(zr_rxchannel_get_preferred_format(rx(1), &preferred), KVO_ERR_NOTFOUND) << "no format read yet";
    EXPECT_EQ(update_channels(), KVO_SUCCESS);
    EXPECT_FALSE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_RXCHANNELS));
    for (uint16_t i = 1; i <= 4; ++i)
        EXPECT_FALSE(zr_rxchannel_is_stale(rx(i))) << i;

    zr_rxchannel_t *mic = rx(1);
    EXPECT_EQ(zr_rxchannel_get_global_id(mic), 1);
    EXPECT_STREQ(zr_rxchannel_get_name(mic), "mic");
    EXPECT_EQ(zr_rxchannel_get_default_name(mic), nullptr); // only on media-capable devices
    EXPECT_TRUE(zr_rxchannel_can_subscribe_to_self(mic));
    EXPECT_TRUE(zr_rxchannel_is_muted(mic));
    EXPECT_TRUE(zr_rxchannel_is_enabled(mic));
    EXPECT_EQ(zr_rxchannel_get_signal_reflevel(mic), -12);
    EXPECT_EQ(zr_rxchannel_get_sample_rate(mic), 48000u);
    ASSERT_NE(zr_rxchannel_get_formats(mic), nullptr);
    EXPECT_TRUE(tarvo_formats_has_encoding(zr_rxchannel_get_formats(mic), 24));
    EXPECT_GE(zr_rxchannel_num_encodings(mic), 1);
    ASSERT_EQ(zr_rxchannel_get_preferred_format(mic, &preferred), KVO_SUCCESS);
    EXPECT_EQ(preferred.samplerate, 48000u);
    // The format offers 24 and 32; 24, the first listed, is the expected preference.
    EXPECT_EQ(preferred.encoding, 24);
    EXPECT_EQ(zr_rxchannel_get_preferred_format(nullptr, &preferred), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_device_rxchannel_with_id(device, 1), mic);
    // Subscriptions read as channel@device, so "out-1" on "desk" becomes "out-1@desk".
    EXPECT_STREQ(zr_rxchannel_get_subscription(mic), "out-1@desk");
    EXPECT_EQ(zr_rxchannel_get_status(mic), 9);
    EXPECT_EQ(zr_rxchannel_get_connections_available(mic), 3);
    EXPECT_EQ(zr_rxchannel_get_connections_active(mic), 2);

    zr_rxchannel_t *loop = rx(2);
    EXPECT_FALSE(zr_rxchannel_is_muted(loop) == false);
    EXPECT_FALSE(zr_rxchannel_is_enabled(loop));
    EXPECT_STREQ(zr_rxchannel_get_subscription(loop), "tx-2@.");
    EXPECT_STREQ(zr_rxchannel_get_subscription_device(loop), ".");
    // Channel 2 has no level in its record, and 0x7FFF is what the getter gives in that case.
    EXPECT_EQ(zr_rxchannel_get_signal_reflevel(loop), 0x7FFF);

    EXPECT_FALSE(zr_rxchannel_can_rename(rx(3)));
    EXPECT_EQ(zr_rxchannel_get_subscription(rx(3)), nullptr);
    // The level flag without the level segment: no level.
    EXPECT_EQ(zr_rxchannel_get_signal_reflevel(rx(4)), 0x7FFF);

    // Nothing stale: no request.
    uint64_t since = sim->log().size();
    // Starts as a non-null dummy, so the null check below proves that the call wrote the id and
    // did not merely leave it alone.
    tarvo_request_id_t id = reinterpret_cast<tarvo_request_id_t>(1);
    EXPECT_EQ(zr_device_update_rxchannels(device, on_done, &id), KVO_SUCCESS);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
    EXPECT_TRUE(opcodes_in(since).empty());
}

// First a clean paged read, then the same read with one damaged page at a time. A bad page must
// end the walk with one completion and leave no request pending.
TEST_F(RxFixture, ChannelPagesEndOnceAndBadPagesEndTheWalk)
{
    open(
        R"({"name": "paged", "version": "0x2600", "node_flags": "0x00f9", "rx_channel_count": 7, "page_size": 3})");
    uint64_t since = sim->log().size();
    EXPECT_EQ(update_channels(), KVO_SUCCESS);
    // Seven channels at three to a page take three requests: 1 to 3, 4 to 6, and 7 alone.
    EXPECT_EQ(opcodes_in(since), (std::vector<int>{0x3000, 0x3000, 0x3000}));
    EXPECT_STREQ(zr_rxchannel_get_name(rx(7)), "rx-7");

    // Id 0 and an empty page that promises more are bad data, and the device stays active. Id 9
    // lies beyond the seven known channels, so the capabilities no longer match and the device
    // goes to the error state. That case has to stay last, since the others need an active device.
    struct {
        const char *action;
        kvo_error_t result;
        zr_device_state_t state;
    } cases[] = {
        {R"({"empty_more": true})", KVO_ERR_INVALIDDATA, ZR_DEVICE_STATE_ACTIVE},
        {R"({"record_id": 0})", KVO_ERR_INVALIDDATA, ZR_DEVICE_STATE_ACTIVE},
        {R"({"record_id": 9})", ZR_ERR_CAPABILITIES_CHANGED, ZR_DEVICE_STATE_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        // Needed on each pass: after the successful read above nothing is stale, so the update
        // would send no request and the fault would not be met.
        zr_device_mark_component_stale(device, ZR_DEVICE_COMPONENT_RXCHANNELS);
        ASSERT_TRUE(sim->fault(name, R"({"opcode": "0x3000"})", c.action));
        EXPECT_EQ(update_channels(), c.result);
        EXPECT_EQ(zr_device_get_state(device), c.state);
        EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
    }
    // The text is compared exactly; the flow query's counterpart spells "Invalid" with a capital.
    EXPECT_STREQ(zr_device_get_error_state_action(device), "RxChannelQuery: invalid ID");
}

// A media device answers a different request, 0x3400 instead of 0x3000, yet the same getters must
// give the same kind of answers. Both channels fit in one page.
TEST_F(RxFixture, ChannelUpdateFromMediaRecords)
{
    open(R"({"name": "media", "media": true, "rx_channels": {
      "1": {"name": "left", "default_name": "in-1", "flags": "0x58", "sub": {"channel": "a", "device": "b"},
            "status": 9, "connections_active": 1},
      "2": {"name": "in-2", "flags": "0x0"}}})");
    ASSERT_TRUE(zr_device_is_media_supported(device));
    uint64_t since = sim->log().size();
    EXPECT_EQ(update_channels(), KVO_SUCCESS);
    EXPECT_EQ(opcodes_in(since), (std::vector<int>{0x3400}));
    zr_rxchannel_t *c = rx(1);
    EXPECT_STREQ(zr_rxchannel_get_name(c), "left");
    EXPECT_STREQ(zr_rxchannel_get_default_name(c), "in-1");
    EXPECT_EQ(zr_rxchannel_get_media_type(c), TARVO_MEDIA__AUDIO);
    EXPECT_EQ(zr_rxchannel_get_id(c), 1);
    EXPECT_TRUE(zr_rxchannel_is_read_only(c));
    EXPECT_TRUE(zr_rxchannel_is_muted(c));
    EXPECT_STREQ(zr_rxchannel_get_subscription(c), "a@b");
    EXPECT_EQ(zr_rxchannel_get_connections_active(c), 1);
    // Channel 2 has no flags set, which shows that the read-only result for channel 1 comes from
    // its record and not from the device being a media device.
    EXPECT_FALSE(zr_rxchannel_is_read_only(rx(2)));
    EXPECT_EQ(zr_rxchannel_get_subscription(rx(2)), nullptr);
}

TEST_F(RxFixture, ChannelRequestsAsTheDeviceSeesThem)
{
    // The two channels differ in flag 0x8: the self-subscription is refused on the first, and
    // succeeds on the second in the "self" step.
    open(R"({"name": "req", "version": "0x2600", "node_flags": "0x00f9", "rx_channels": {
      "1": {"name": "one", "flags": "0x0"}, "2": {"name": "two", "flags": "0x8"}}})");
    ASSERT_EQ(update_channels(), KVO_SUCCESS);
    zr_rxchannel_t *one = rx(1);

    // "." needs the self-subscription capability; nothing is sent.
    uint64_t since = sim->log().size();
    // These three calls are refused locally. A refusal must neither reach the device nor mark the
    // channel stale, since nothing has changed there.
    EXPECT_EQ(zr_rxchannel_subscribe(one, on_done, nullptr, ".", "tx-1"), KVO_ERR_NOTSUPPORTED);
    EXPECT_EQ(zr_rxchannel_subscribe(one, on_done, nullptr, "bad@name", "tx-1"), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_rxchannel_set_name(one, on_done, nullptr, "a.b"), KVO_ERR_INVALIDPARAMETER);
    EXPECT_TRUE(opcodes_in(since).empty());
    EXPECT_FALSE(zr_rxchannel_is_stale(one));

    // One request and its checks: `send` starts it, `opcode` finds it in the device's log, `bytes`
    // checks the packet as received, and `after` checks the channel once it has been read back.
    struct Step {
        const char *what;
        std::function<kvo_error_t()> send;
        int opcode;
        std::function<void(const std::vector<uint8_t> &)> bytes;
        std::function<void()> after;
    };
    // The order matters, because later steps undo earlier ones: the default name replaces "vox",
    // the subscription without a device clears "out@desk", and the last step removes the
    // self-subscription on channel 2.
    const std::vector<Step> steps = {
        {"rename", [&] { return zr_rxchannel_set_name(one, on_done, nullptr, "vox"); }, 0x3001,
         [](const std::vector<uint8_t> &b) {
             // Offset 12 carries the channel id. Offset 14 is non-zero when a name is sent; the
             // next step sends none and expects 0 there.
             EXPECT_EQ(be16(b, 12), 1);
             EXPECT_NE(be16(b, 14), 0);
         },
         [&] { EXPECT_STREQ(zr_rxchannel_get_name(one), "vox"); }},
        {"default name", [&] { return zr_rxchannel_set_name(one, on_done, nullptr, nullptr); }, 0x3001,
         [](const std::vector<uint8_t> &b) { EXPECT_EQ(be16(b, 14), 0); },
         [&] { EXPECT_STREQ(zr_rxchannel_get_name(one), "one"); }},
        {"mute", [&] { return zr_rxchannel_set_muted(one, on_done, nullptr, true); }, 0x3031,
         [](const std::vector<uint8_t> &b) {
             EXPECT_EQ(be16(b, 12), 0);
             EXPECT_EQ(be16(b, 14), 1);
         },
         [&] { EXPECT_TRUE(zr_rxchannel_is_muted(one)); }},
        {"subscribe", [&] { return zr_rxchannel_subscribe(one, on_done, nullptr, "desk", "out"); }, 0x3010,
         [](const std::vector<uint8_t> &b) {
             // Channel id, then two non-zero fields for the channel and device names. With the
             // device left out, the step after this expects both to be zero, even though a channel
             // name was given.
             EXPECT_EQ(be16(b, 12), 1);
             EXPECT_NE(be16(b, 14), 0);
             EXPECT_NE(be16(b, 16), 0);
         },
         [&] { EXPECT_STREQ(zr_rxchannel_get_subscription(one), "out@desk"); }},
        {"channel without device",
         [&] { return zr_rxchannel_subscribe(one, on_done, nullptr, nullptr, "out"); }, 0x3010,
         [](const std::vector<uint8_t> &b) {
             EXPECT_EQ(be16(b, 14), 0);
             EXPECT_EQ(be16(b, 16), 0);
         },
         [&] { EXPECT_EQ(zr_rxchannel_get_subscription(one), nullptr); }},
        {"self", [&] { return zr_rxchannel_subscribe(rx(2), on_done, nullptr, ".", "tx-1"); }, 0x3010,
         [](const std::vector<uint8_t> &b) { EXPECT_EQ(be16(b, 12), 2); },
         [&] { EXPECT_STREQ(zr_rxchannel_get_subscription(rx(2)), "tx-1@."); }},
        {"unsubscribe", [&] { return zr_rxchannel_subscribe(rx(2), on_done, nullptr, nullptr, nullptr); },
         0x3014,
         [](const std::vector<uint8_t> &b) {
             // Here the channel id sits at offset 14, not at 12 as in the subscribe request.
             EXPECT_EQ(be16(b, 12), 0);
             EXPECT_EQ(be16(b, 14), 2);
         },
         [&] { EXPECT_EQ(zr_rxchannel_get_subscription(rx(2)), nullptr); }},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // Must come before s.send(), which runs while the argument of finish is evaluated.
        g_done = Done{};
        since = sim->log().size();
        ASSERT_EQ(finish(s.send()), KVO_SUCCESS);
        // A successful change marks the channels stale instead of editing the local copy. That is
        // what makes the update below send a read, so `after` sees what the device now reports.
        EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_RXCHANNELS));
        // Limited to this step's part of the log, because several steps share an opcode.
        s.bytes(last_request(s.opcode, since));
        ASSERT_EQ(update_channels(), KVO_SUCCESS);
        s.after();
    }

    // A request that cannot be sent: no callback, the channel stays fresh.
    ASSERT_EQ(zr_devices_set_request_limit(devices, 1), KVO_SUCCESS);
    tarvo_request_id_t taken = nullptr;
    // Takes the one request slot that the limit allows, so that the calls below fail before
    // anything can be sent.
    ASSERT_EQ(zr_devices_allocate_request(devices, device, nullptr, &taken), KVO_SUCCESS);
    g_done = Done{};
    EXPECT_EQ(zr_rxchannel_set_muted(one, on_done, nullptr, false), KVO_ERR_NOBUFS);
    EXPECT_EQ(zr_rxchannel_subscribe(one, on_done, nullptr, "desk", "out"), KVO_ERR_NOBUFS);
    EXPECT_FALSE(zr_rxchannel_is_stale(one));
    EXPECT_EQ(g_done.count, 0);
    // Gives the slot back, so the session has no request outstanding when TearDown deletes it.
    zr_devices_cancel_request(devices, taken);
}

TEST_F(RxFixture, ReadOnlyNamesTheChannelsOwnMediaType)
{
    open(R"({"name": "ro", "media": true, "rx_channel_count": 2})");
    ASSERT_EQ(update_channels(), KVO_SUCCESS);
    zr_rxchannel_t *c = rx(2);
    // The channel is not read-only yet, so asking for the state it already has gives KVO_ERR_DONE
    // rather than a request to wait for.
    EXPECT_EQ(zr_rxchannel_set_read_only(c, on_done, nullptr, false), KVO_ERR_DONE);
    uint64_t since = sim->log().size();
    g_done = Done{};
    ASSERT_EQ(finish(zr_rxchannel_set_read_only(c, on_done, nullptr, true)), KVO_SUCCESS);
    std::vector<uint8_t> b = last_request(0x3434, since);
    // The request names the channel by media type and id together: offset 18 holds the type,
    // offset 22 the id, here 2.
    EXPECT_EQ(be16(b, 18), TARVO_MEDIA__AUDIO);
    EXPECT_EQ(be16(b, 22), 2);
    ASSERT_EQ(update_channels(), KVO_SUCCESS);
    EXPECT_TRUE(zr_rxchannel_is_read_only(c));
}

// A fragment, not a whole object: it starts with a comma and closes the brace that the caller
// opened before the name and version. The ids skip 3, so lookups by id and by index differ, and
// three flows at two to a page need two pages.
const char *kFlows = R"(, "node_flags": "0x00f9", "interfaces": 2, "rx_channel_count": 20, "page_size": 2,
  "rx_flows": {
    "1": {"flags": "0x2", "slots": [[1, 2], [3]], "addrs": [{"addr": "239.1.2.3", "port": 5004}],
          "latency_ns": 2000000, "receiving": 1},
    "2": {"flags": "0x201", "slots": [[4], [5], [6]], "sub": 9},
    "4": {"flags": "0x0", "slots": [[20]], "addrs": [{"addr": "0.0.0.0", "port": 0},
          {"addr": "10.0.0.9", "port": 14400}]}}})";

// Runs the same flows through both record layouts and expects identical answers from the getters,
// so a difference points to the parsing of one layout.
TEST_F(RxFixture, FlowUpdatesIn204And280Layouts)
{
    for (const char *version : {"0x2600", "0x2810"}) {
        SCOPED_TRACE(version);
        // Ends the previous pass before opening the next device; on the first pass there is
        // nothing to release.
        TearDown();
        open(std::string(R"({"name": "flows", "version": ")") + version + "\"" + kFlows);
        // The test holds handles to flows 1, 4 and 2 at the same time, more than the single one
        // the pool has by default.
        ASSERT_EQ(zr_devices_set_num_handles(devices, 8), KVO_SUCCESS);
        zr_rxflows_t *list = zr_device_get_rxflows(device);
        ASSERT_NE(list, nullptr);
        uint64_t since = sim->log().size();
        ASSERT_EQ(update_flows(), KVO_SUCCESS);
        EXPECT_EQ(opcodes_in(since), (std::vector<int>{0x3200, 0x3200}));
        EXPECT_FALSE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_RXFLOWS));
        ASSERT_EQ(zr_rxflows_num_flows(list), 3);

        zr_rxflow_t *f1 = flow_with_id(1);
        uint16_t n = 0;
        EXPECT_EQ(zr_rxflow_num_slots(f1, &n), KVO_SUCCESS);
        // Flow 1 has slots [[1, 2], [3]]: two slots, two channels in slot 0, and channel 3 first
        // in slot 1. Slot 2 is therefore the first invalid index.
        EXPECT_EQ(n, 2);
        EXPECT_EQ(zr_rxflow_num_slot_channels(f1, 0, &n), KVO_SUCCESS);
        EXPECT_EQ(n, 2);
        zr_rxchannel_t *c = nullptr;
        EXPECT_EQ(zr_rxflow_slot_channel_at_index(f1, 1, 0, &c), KVO_SUCCESS);
        EXPECT_EQ(c, rx(3));
        EXPECT_EQ(zr_rxflow_num_slot_channels(f1, 2, &n), KVO_ERR_INVALIDPARAMETER);
        bool b = false;
        EXPECT_EQ(zr_rxflow_is_persistent(f1, &b), KVO_SUCCESS);
        EXPECT_TRUE(b);
        EXPECT_EQ(zr_rxflow_is_manual(f1, &b), KVO_SUCCESS);
        EXPECT_TRUE(b);
        EXPECT_EQ(zr_rxflow_is_multicast(f1, &b), KVO_SUCCESS);
        EXPECT_TRUE(b);
        uint32_t us = 0;
        EXPECT_EQ(zr_rxflow_get_latency_us(f1, &us), KVO_SUCCESS);
        // The record gives 2000000 ns, which is 2000 us. Channel 2 is in this flow's first slot,
        // so it reports the same latency.
        EXPECT_EQ(us, 2000u);
        EXPECT_EQ(zr_rxchannel_get_subscription_latency_us(rx(2)), 2000u);
        tarvo_ipv4_address_t a{};
        EXPECT_EQ(zr_rxflow_address_at_index(f1, 0, &a), KVO_SUCCESS);
        EXPECT_EQ(a.host, inet_addr("239.1.2.3"));
        // The port compares directly with 5004, while the host is in network byte order, as
        // inet_addr gives it.
        EXPECT_EQ(a.port, 5004);
        tarvo_flow_class_t cls = 0;
        EXPECT_EQ(zr_rxflow_get_flow_class(f1, &cls), KVO_SUCCESS);
        EXPECT_EQ(cls, TARVO_FLOW_CLASS__TARVO_IP);

        zr_rxflow_t *f4 = flow_with_id(4);
        EXPECT_EQ(zr_rxflow_num_interfaces(f4, &n), KVO_SUCCESS);
        EXPECT_EQ(n, 2);
        EXPECT_EQ(zr_rxflow_address_at_index(f4, 1, &a), KVO_SUCCESS);
        EXPECT_EQ(a.port, 14400);
        EXPECT_EQ(zr_rxflow_address_at_index(f4, 2, &a), KVO_ERR_INVALIDPARAMETER);
        EXPECT_EQ(zr_rxflow_slot_channel_at_index(f4, 0, 0, &c), KVO_SUCCESS);
        EXPECT_EQ(c, rx(20));

        // The device made flow 2 for subscriptions: it cannot be deleted, nothing is sent.
        zr_rxflow_t *f2 = flow_with_id(2);
        since = sim->log().size();
        // The call gets the address of a local copy; `held` keeps its own pointer, which TearDown
        // releases.
        EXPECT_EQ(zr_rxflow_delete(&f2, on_done, nullptr), KVO_ERR_INVALIDPARAMETER);
        EXPECT_TRUE(opcodes_in(since).empty());

        // A clear leaves old handles answering 256; releasing them still works.
        zr_device_mark_component_stale(device, ZR_DEVICE_COMPONENT_RXFLOWS);
        // The flows are read afresh. Handle f1 belongs to the earlier read and does not carry
        // over, although flow 1 is in the new list too.
        ASSERT_EQ(update_flows(), KVO_SUCCESS);
        EXPECT_EQ(zr_rxflow_num_slots(f1, &n), ZR_ERR_INVALID_HANDLE);
        EXPECT_EQ(zr_rxflows_num_flows(list), 3);
    }
}

// The flow counterpart of the damaged channel pages, with one more case: slices that repeat.
TEST_F(RxFixture, FlowWalkFaults)
{
    open(std::string(R"({"name": "flows", "version": "0x2810")") + kFlows);
    // Repeating slices end the walk with success, unlike the bad records. The id the device should
    // not have comes last, because it leaves the device in the error state.
    const struct {
        const char *action;
        kvo_error_t result;
    } cases[] = {
        {R"({"empty_more": true})", KVO_ERR_INVALIDDATA},
        {R"({"record_id": 0})", KVO_ERR_INVALIDDATA},
        {R"({"loop_slices": true})", KVO_SUCCESS},
        {R"({"record_id": 40})", ZR_ERR_CAPABILITIES_CHANGED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        zr_device_mark_component_stale(device, ZR_DEVICE_COMPONENT_RXFLOWS);
        ASSERT_TRUE(sim->fault(name, R"({"opcode": "0x3200"})", c.action));
        EXPECT_EQ(update_flows(), c.result);
        EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
    }
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ERROR);
    EXPECT_STREQ(zr_device_get_error_state_action(device), "RxFlowQuery: Invalid ID");
}

// Deleting is complete only when the flow list is right again: the checks directly after finish
// already expect the new count, with no update call in the test.
TEST_F(RxFixture, DeletingAManualFlowReReadsTheFlows)
{
    open(std::string(R"({"name": "flows", "version": "0x2810")") + kFlows);
    ASSERT_EQ(update_flows(), KVO_SUCCESS);
    zr_rxflow_t *f1 = nullptr;
    // Fetched without flow_with_id, because a successful delete takes the handle and nulls the
    // pointer. A copy left in `held` would be released a second time.
    ASSERT_EQ(zr_rxflows_flow_with_id(zr_device_get_rxflows(device), 1, &f1), KVO_SUCCESS);
    uint64_t since = sim->log().size();
    g_done = Done{};
    ASSERT_EQ(finish(zr_rxflow_delete(&f1, on_done, nullptr)), KVO_SUCCESS);
    EXPECT_EQ(f1, nullptr);
    // Two flows are left: one page.
    EXPECT_EQ(opcodes_in(since), (std::vector<int>{0x3201, 0x3200}));
    // Flows 2 and 4 remain.
    EXPECT_EQ(zr_rxflows_num_flows(zr_device_get_rxflows(device)), 2);
    zr_rxflow_t *gone = nullptr;
    EXPECT_EQ(zr_rxflows_flow_with_id(zr_device_get_rxflows(device), 1, &gone), KVO_ERR_NOTFOUND);
}

// Leaves the pool at its default size, which the other flow tests raise when they hold several
// handles.
TEST_F(RxFixture, HandlesComeFromTheSessionPool)
{
    open(std::string(R"({"name": "flows", "version": "0x2810")") + kFlows);
    ASSERT_EQ(update_flows(), KVO_SUCCESS);
    zr_rxflows_t *list = zr_device_get_rxflows(device);
    zr_rxflow_t *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(zr_rxflows_flow_at_index(list, 0, &a), KVO_SUCCESS);
    held.push_back(a);
    // The session's pool holds one handle: the same flow shares it, another flow finds none.
    ASSERT_EQ(zr_rxflows_flow_at_index(list, 0, &b), KVO_SUCCESS);
    // Recorded again although it is the same pointer, because each successful fetch needs its own
    // release.
    held.push_back(b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(zr_rxflows_flow_at_index(list, 1, &c), ZR_ERR_NO_MORE_HANDLES);
    // Three flows have indexes 0 to 2. The bad index is reported as such even though the pool is
    // also used up.
    EXPECT_EQ(zr_rxflows_flow_at_index(list, 3, &c), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_rxflows_num_media_flows(list, TARVO_MEDIA__ALL), 3);
    EXPECT_EQ(zr_rxflows_num_media_flows(list, static_cast<tarvo_media_type_t>(2)), 0);
}

// ---- configurations and commit ----

tarvo_ipv4_address_t ipv4(const char *host, uint16_t port)
{
    // The host is stored in network byte order and the port in host order, matching what the
    // getters return.
    return tarvo_ipv4_address_t{inet_addr(host), port};
}

std::string manual_device(const char *version)
{
    // A device with 20 channels, two interfaces and no flows, so any flow a test finds later came
    // from its own commit.
    return std::string(R"({"name": "cfg", "version": ")") + version +
           R"(", "node_flags": "0x00f9", "interfaces": 2, "rx_channel_count": 20})";
}

// Builds one configuration and commits it to devices on either side of the layout change, then
// checks the packet field by field. The fields shared by both layouts come first, the others under
// v28.
TEST_F(RxFixture, ManualCommitBytesByDeviceVersion)
{
    for (const char *version : {"0x27ff", "0x2810"}) {
        SCOPED_TRACE(version);
        TearDown();
        open(manual_device(version));
        ASSERT_EQ(update_channels(), KVO_SUCCESS);
        zr_rxflow_config_t *c = nullptr;
        ASSERT_EQ(zr_rxflow_config_new_manual(device, 3, 4, &c), KVO_SUCCESS);
        ASSERT_EQ(zr_rxflow_config_add_manual_channel(c, rx(1), 0), KVO_SUCCESS);
        ASSERT_EQ(zr_rxflow_config_add_manual_channel(c, rx(2), 0), KVO_SUCCESS);
        // Channel 17 does not fit in the first 16-bit word of a channel map, so the older layout
        // has to use its second word.
        ASSERT_EQ(zr_rxflow_config_add_manual_channel(c, rx(17), 3), KVO_SUCCESS);
        // A channel sits in one slot: adding it elsewhere moves it.
        ASSERT_EQ(zr_rxflow_config_add_manual_channel(c, rx(2), 1), KVO_SUCCESS);
        // Channel 2 has moved to slot 1, leaving channel 1 alone in slot 0.
        EXPECT_EQ(zr_rxflow_config_num_slot_channels(c, 0), 1);
        EXPECT_EQ(zr_rxflow_config_slot_channel_at_index(c, 1, 0), rx(2));
        // No address yet: refused, the configuration stays with the caller.
        EXPECT_EQ(zr_rxflow_config_commit(c, on_done, nullptr), KVO_ERR_INVALIDDATA);
        const tarvo_ipv4_address_t mc = ipv4("239.9.9.9", 0);
        // Only interface 1 gets an address, and its port is 0; the packet check below expects 4321
        // to be sent for it.
        ASSERT_EQ(zr_rxflow_config_set_address(c, 1, &mc), KVO_SUCCESS);
        const tarvo_ipv4_address_t unicast = ipv4("10.1.1.1", 14400);
        // Refused, so interface 0 stays without an address, which the packet check below relies
        // on.
        EXPECT_EQ(zr_rxflow_config_set_address(c, 0, &unicast), KVO_ERR_INVALIDPARAMETER);
        // 3000 us is 3000000 ns and fits in 32 bits. The value tried next would come out as 704 ns
        // if it were cut to 32 bits, which is why the product must be range-checked before it is
        // narrowed.
        ASSERT_EQ(zr_rxflow_config_set_latency_us(c, 3000), KVO_SUCCESS);
        // 4294968 us is 4294968000 ns: above what a device can hold, not wrapped into range.
        EXPECT_EQ(zr_rxflow_config_set_latency_us(c, 4294968), KVO_ERR_RANGE);
        // Once the properties are read, their range (0.25 ms to 5 ms here) applies.
        g_done = Done{};
        // Before this read a latency of 200 us would not have been held against the device's own
        // limits.
        ASSERT_EQ(finish(zr_device_update_properties(device, on_done, nullptr)), KVO_SUCCESS);
        EXPECT_EQ(zr_rxflow_config_set_latency_us(c, 200), KVO_ERR_RANGE);
        EXPECT_EQ(zr_rxflow_config_set_latency_us(c, 6000), KVO_ERR_RANGE);
        ASSERT_EQ(zr_rxflow_config_set_latency_us(c, 3000), KVO_SUCCESS);

        uint64_t since = sim->log().size();
        g_done = Done{};
        ASSERT_EQ(finish(zr_rxflow_config_commit(c, on_done, nullptr)), KVO_SUCCESS);
        // Only the first opcode is fixed, because reads of the flows follow the commit in the same
        // part of the log.
        EXPECT_EQ(opcodes_in(since).front(), 0x3201);
        const std::vector<uint8_t> b = last_request(0x3201, since);
        // Offset 12 holds the position of the flow record. The fields below are counted from it,
        // while the positions stored inside the record count from the start of the packet again.
        const uint16_t r = be16(b, 12);
        EXPECT_EQ(be16(b, r), 3);
        EXPECT_EQ(be16(b, r + 12), 2); // interface 0 sent empty, interface 1 set
        const bool v28 = std::string(version) == "0x2810";
        const uint16_t flags = be16(b, r + 2);
        EXPECT_EQ((flags & 0x4000) != 0, v28);
        EXPECT_EQ(flags & 0x1, 0x1);
        // Positions of the two address entries, one for each interface; the port is two bytes into
        // an entry.
        const uint16_t a0 = be16(b, r + 18), a1 = be16(b, r + 20);
        EXPECT_EQ(be16(b, a0 + 2), 0);
        EXPECT_EQ(be16(b, a1 + 2), 4321);
        if (v28) {
            EXPECT_EQ(be16(b, r + 36), 4);
            EXPECT_NE(be16(b, r + 38), 0);
            // The latency is in nanoseconds, split into two 16-bit halves: 45 and 50880, as 45 *
            // 65536 + 50880 = 3000000.
            EXPECT_EQ(be16(b, r + 32) << 16 | be16(b, r + 34), 3000000);
        } else {
            EXPECT_EQ(be16(b, r + 14), 4);
            EXPECT_EQ(be16(b, r + 16), 2); // 20 channels: two map words
        }
        // The flow shows in the re-read that the answer started.
        zr_rxflow_t *f = flow_with_id(3);
        // Fatal, since the calls below need the handle.
        ASSERT_NE(f, nullptr);
        zr_rxchannel_t *ch = nullptr;
        EXPECT_EQ(zr_rxflow_slot_channel_at_index(f, 3, 0, &ch), KVO_SUCCESS);
        EXPECT_EQ(ch, rx(17));
        EXPECT_EQ(zr_rxflow_slot_channel_at_index(f, 1, 0, &ch), KVO_SUCCESS);
        EXPECT_EQ(ch, rx(2));
    }
}

// A printf format with three places: encoding, sample rate, and extra lines at the end. The
// channel count is fixed at 2.
const char *kSdp = "v=0\r\no=- 1311738121 1311738122 IN IP4 192.168.1.10\r\ns=Stage\r\n"
                   "c=IN IP4 239.69.1.2/32\r\nt=0 0\r\nm=audio 5004 RTP/AVP 96\r\n"
                   "a=rtpmap:96 %s/%s/2\r\na=mediaclk:direct=963214424\r\n%s";

// The defaults give a description that the test device accepts; a caller changes one part to get a
// refusal. Extra lines must bring their own line ends.
std::string sdp(const char *encoding = "L24", const char *rate = "48000", const char *extra = "")
{
    char text[512];
    std::snprintf(text, sizeof text, kSdp, encoding, rate, extra);
    return text;
}

// Fills in an AES67 configuration from two sides, channels and address by hand and stream data
// from SDP text, then checks that both reach the packet.
TEST_F(RxFixture, Aes67FromSdpAndItsCommit)
{
    open(manual_device("0x2810"));
    ASSERT_EQ(update_channels(), KVO_SUCCESS);
    zr_rxflow_config_t *c = nullptr;
    ASSERT_EQ(zr_rxflow_config_new_aes67_multicast(device, 6, 2, &c), KVO_SUCCESS);
    EXPECT_EQ(zr_rxflow_config_get_flow_class(c), TARVO_FLOW_CLASS__AES67_IP);
    ASSERT_EQ(zr_rxflow_config_add_aes67_channel(c, rx(4), 0), KVO_SUCCESS);
    ASSERT_EQ(zr_rxflow_config_add_aes67_channel(c, rx(5), 1), KVO_SUCCESS);
    const tarvo_ipv4_address_t mc = ipv4("239.69.1.2", 5004);
    ASSERT_EQ(zr_rxflow_config_set_aes67_address(c, 0, &mc), KVO_SUCCESS);
    // Without the media clock offset and the stream id: refused.
    EXPECT_EQ(zr_rxflow_config_commit(c, on_done, nullptr), KVO_ERR_INVALIDPARAMETER);

    // The valid description comes last, so the commit below uses its values. The refused ones
    // differ from it in a single respect each: sample rate, encoding, or the keyword line.
    const struct {
        std::string text;
        kvo_error_t result;
    } cases[] = {
        {sdp("L24", "44100"), KVO_ERR_INVALIDPARAMETER},
        {sdp("L32"), KVO_ERR_INVALIDPARAMETER},
        {sdp("L24", "48000", "a=keywds:Tarvo\r\n"), KVO_ERR_NOTSUPPORTED},
        {sdp("L24"), KVO_SUCCESS},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(zr_rxflow_config_set_aes67_params_from_sdp_txt(c, t.text.c_str(), 0), t.result);
    }
    EXPECT_EQ(zr_rxflow_config_get_encoding(c), 24);

    uint64_t since = sim->log().size();
    g_done = Done{};
    ASSERT_EQ(finish(zr_rxflow_config_commit(c, on_done, nullptr)), KVO_SUCCESS);
    const std::vector<uint8_t> b = last_request(0x3201, since);
    const uint16_t r = be16(b, 12);
    EXPECT_EQ(be16(b, r + 28), 3); // AES67 class
    // Position of the AES67 block in the packet; zero would mean that none was sent.
    const uint16_t info = be16(b, r + 30);
    ASSERT_NE(info, 0);
    EXPECT_EQ(be16(b, info + 2), 11); // origin, session id, clock offset
    // The media clock offset from the SDP text, in two halves: 14697 * 65536 + 31832 = 963214424.
    EXPECT_EQ(be16(b, info + 24) << 16 | be16(b, info + 26), 963214424);
    const uint16_t a0 = be16(b, r + 18);
    EXPECT_EQ(be16(b, a0 + 2), 5004);
    EXPECT_EQ(b[a0 + 4], 239);
}

TEST_F(RxFixture, SdpSynthesisedFromAnAes67Flow)
{
    // Flow 2 carries AES67 data and flow 3 does not, for the refusal below. Slots [[1], [2]] put
    // channel 2 in the second slot, and slot ids count from 1, so it reports slot 2.
    open(R"({"name": "aes", "version": "0x2810", "node_flags": "0x00f9", "rx_channel_count": 8, "rx_flows": {
      "2": {"flags": "0x203", "slots": [[1], [2]], "flow_class": 3, "format": {"rate": 48000, "encodings": [24]},
            "addrs": [{"addr": "239.69.1.2", "port": 5004}],
            "aes67": {"origin": "192.168.1.10", "session_id": "0x1234567890", "session_version": 7,
                      "clock_offset": 963214424}},
      "3": {"flags": "0x2", "slots": [[3]]}}})");
    // Flows 3 and 2 are both held until TearDown, so the pool needs more than its default single
    // handle.
    ASSERT_EQ(zr_devices_set_num_handles(devices, 4), KVO_SUCCESS);
    ASSERT_EQ(update_channels(), KVO_SUCCESS);
    ASSERT_EQ(update_flows(), KVO_SUCCESS);
    tarvo_sdp_descriptor_ref_t *ref = tarvo_sdp_descriptor_alloc(nullptr);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(zr_rxflow_synthesise_sdp_descriptor(flow_with_id(3), ref), KVO_ERR_NOTFOUND);
    zr_rxflow_t *f = flow_with_id(2);
    // A descriptor that did not come from tarvo_sdp_descriptor_alloc; it must be refused, not
    // written to.
    tarvo_sdp_descriptor_ref_t fake{};
    EXPECT_EQ(zr_rxflow_synthesise_sdp_descriptor(f, &fake), KVO_ERR_INVALIDPARAMETER);
    ASSERT_EQ(zr_rxflow_synthesise_sdp_descriptor(f, ref), KVO_SUCCESS);
    const tarvo_sdp_descriptor_t *d = tarvo_sdp_descriptor_from_ref(ref);
    ASSERT_NE(d, nullptr);
    // The id needs more than 32 bits, so this also shows that its upper part survives.
    EXPECT_EQ(tarvo_sdp_get_session_id(d), 0x1234567890u);
    EXPECT_EQ(tarvo_sdp_get_origin_addr(d), inet_addr("192.168.1.10"));
    EXPECT_EQ(tarvo_sdp_get_media_clock_offset(d), 963214424u);
    // The flow's two slots become the two channels of the stream.
    EXPECT_EQ(tarvo_sdp_get_stream_num_chans(d), 2);
    EXPECT_EQ(tarvo_sdp_get_stream_sample_rate(d), 48000u);
    EXPECT_EQ(tarvo_sdp_get_stream_encoding(d), 24);
    // SDP allows the connection address at session level or in the media section, so either place
    // is accepted.
    EXPECT_EQ(tarvo_sdp_get_session_conn_addr(d) ? tarvo_sdp_get_session_conn_addr(d)
                                                 : tarvo_sdp_get_mdesc_conn_addr(d, 0),
              inet_addr("239.69.1.2"));
    EXPECT_EQ(tarvo_sdp_stream_get_port(d), 5004);
    // The flow's channels know their slot in the AES67 flow.
    EXPECT_EQ(zr_rxchannel_get_flow_slot_id(rx(2)), 2);
    tarvo_sdp_descriptor_free(ref);
}

// Covers the limits of the two template kinds. The unicast one is committed and becomes a flow;
// the multicast one is filled past what a packet can carry and is refused.
TEST_F(RxFixture, TemplateAssociationsAndCommit)
{
    open(
        R"({"name": "tmpl", "version": "0x2810", "rx_channel_count": 140, "rx_slots": 140, "page_size": 64})");
    ASSERT_EQ(update_channels(), KVO_SUCCESS);
    zr_rxflow_config_t *u = nullptr;
    EXPECT_EQ(zr_rxflow_config_new_unicast(device, 0, "bad.name", 4, &u), KVO_ERR_INVALIDDATA);
    // With 40 slots the template has room to spare, so the refusal of the 33rd channel comes from
    // the channel limit and not from the slots.
    ASSERT_EQ(zr_rxflow_config_new_unicast(device, 7, "desk", 40, &u), KVO_SUCCESS);
    EXPECT_TRUE(zr_rxflow_config_is_unicast_template(u));
    // Two rx channels on one tx channel share an association; 32 channels at most.
    ASSERT_EQ(zr_rxflow_config_add_associated_channel(u, rx(1), "out"), KVO_SUCCESS);
    ASSERT_EQ(zr_rxflow_config_add_associated_channel(u, rx(2), "out"), KVO_SUCCESS);
    EXPECT_EQ(zr_rxflow_config_add_associated_channel(u, rx(2), "out"), KVO_ERR_ALREADY);
    // Channels 1 and 2 are already in, so these 30 bring the total to 32, each on its own tx
    // channel name.
    for (uint16_t i = 3; i <= 32; ++i) {
        std::string name = "o";
        name += std::to_string(i);
        ASSERT_EQ(zr_rxflow_config_add_associated_channel(u, rx(i), name.c_str()), KVO_SUCCESS) << i;
    }
    EXPECT_EQ(zr_rxflow_config_add_associated_channel(u, rx(33), "x"), KVO_ERR_NOBUFS);
    EXPECT_STREQ(zr_rxflow_config_get_associated_channel_subscription(u, rx(2)), "out");
    EXPECT_EQ(zr_rxflow_config_remove_associated_channel(u, rx(1)), KVO_SUCCESS);
    EXPECT_EQ(zr_rxflow_config_remove_associated_channel(u, rx(1)), KVO_ERR_NOTFOUND);
    uint64_t since = sim->log().size();
    g_done = Done{};
    // Kept in a variable so that the simulator's own reasons for a rejection are reported before
    // the ASSERT below can end the test.
    const kvo_error_t committed = finish(zr_rxflow_config_commit(u, on_done, nullptr));
    for (const auto &r : sim->log(since))
        if (!r.reason.empty())
            ADD_FAILURE() << r.reason;
    ASSERT_EQ(committed, KVO_SUCCESS);
    // A single request with no read after it, unlike the manual commit, which is followed by a
    // read of the flows.
    EXPECT_EQ(opcodes_in(since), (std::vector<int>{0x3241}));
    // The answer describes the template: it is in the flow list, and its channels subscribe.
    zr_rxflow_t *t = flow_with_id(7);
    bool is = false;
    EXPECT_EQ(zr_rxflow_is_unicast_template(t, &is), KVO_SUCCESS);
    EXPECT_TRUE(is);
    EXPECT_STREQ(zr_rxchannel_get_subscription(rx(2)), "out@desk");
    EXPECT_EQ(zr_rxchannel_get_associated_flow_id(rx(2)), 7);
    // flow_with_id added this handle last, so back() is the right one. It is removed after the
    // release to keep TearDown from releasing it again.
    zr_rxflow_release(&held.back());
    held.pop_back();

    // Multicast: the same tx channel name takes a second association.
    zr_rxflow_config_t *m = nullptr;
    ASSERT_EQ(zr_rxflow_config_new_multicast(device, 8, "desk", "mix", &m), KVO_SUCCESS);
    ASSERT_EQ(zr_rxflow_config_add_associated_channel(m, rx(1), "out"), KVO_SUCCESS);
    ASSERT_EQ(zr_rxflow_config_add_associated_channel(m, rx(2), "out"), KVO_SUCCESS);
    // More channels or distinct names than one packet carries: refused before sending, and
    // the configuration stays with the caller.
    for (uint16_t i = 3; i <= 129; ++i)
        ASSERT_EQ(zr_rxflow_config_add_associated_channel(m, rx(i), "same"), KVO_SUCCESS) << i;
    since = sim->log().size();
    // Channels 1 to 129 are associated, one more than the 128 left after the next line.
    EXPECT_EQ(zr_rxflow_config_commit(m, on_done, nullptr), KVO_ERR_NOBUFS);
    ASSERT_EQ(zr_rxflow_config_remove_associated_channel(m, rx(129)), KVO_SUCCESS);
    // The 128 channels now use 71 distinct names: "out", "same", and one for each of channels 60
    // to 128. The second refusal is therefore due to the names and not to the channel count.
    for (uint16_t i = 60; i <= 128; ++i) {
        ASSERT_EQ(zr_rxflow_config_remove_associated_channel(m, rx(i)), KVO_SUCCESS);
        std::string name = "n";
        name += std::to_string(i);
        ASSERT_EQ(zr_rxflow_config_add_associated_channel(m, rx(i), name.c_str()), KVO_SUCCESS);
    }
    EXPECT_EQ(zr_rxflow_config_commit(m, on_done, nullptr), KVO_ERR_NOBUFS);
    // Covers both refused commits, since the log position was noted before the first.
    EXPECT_TRUE(opcodes_in(since).empty());
    // Neither commit took the configuration over, so the test has to free it itself, while the
    // device is still open.
    zr_rxflow_config_discard(m);
}

} // namespace
