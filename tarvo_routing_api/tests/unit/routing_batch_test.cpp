// Batch configuration against the device simulator: packets of 32 entries, single-packet
// batches, pending counts, the request's reference to the batch on every way a request ends,
// transmit-flow batches and the checks of the one-step calls.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "routing.h"
#include "tarvo_device_sim.h"

namespace {

// What the completion callback has reported. The count shows whether a request of several packets
// calls back once or once per packet.
struct Done {
    bool fired = false;
    int count = 0;
    kvo_error_t result = 0;
};
// Global because the callback gets no context pointer; it must be cleared before each request that
// is waited for.
Done g_done;

void on_done(zr_device_t *, tarvo_request_id_t, kvo_error_t result)
{
    g_done.fired = true;
    g_done.count++;
    g_done.result = result;
}

// Holds one simulated device and the client opened on it. open() brings the device to ACTIVE, and
// begin() then marks the point from which results and log records count.
struct BatchFixture : ::testing::Test {
    void SetUp() override
    {
        if (std::getenv("TARVO_EMULATED"))
            GTEST_SKIP() << "the device simulator does not run under user-mode emulation";
        g_done = Done{};
    }
    // Undoes open() in reverse: the device before its container, the container before the
    // environment it was made from, the simulator last. The null checks let it run after a skipped
    // SetUp or an open() that stopped half way.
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
    void open(const std::string &device_json)
    {
        std::string err;
        sim = tarvo_sim::DeviceSim::start(R"({"devices": [)" + device_json + "]}", &err);
        ASSERT_TRUE(sim) << err;
        ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_ALL, &env), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
        const tarvo_sim::SimDevice &d = sim->devices().at(0);
        name = d.name;
        // inet_addr gives the address in network byte order already.
        uint32_t host = inet_addr(d.addr.c_str());
        uint16_t port = d.port;
        ASSERT_EQ(zr_device_open_addresses_ports(devices, 1, &host, &port, &device), KVO_SUCCESS);
        // The answer to this query makes the device ACTIVE, the state the batch tests start from.
        ASSERT_EQ(zr_device_query_capabilities(device, on_done, nullptr), KVO_SUCCESS);
        ASSERT_TRUE(wait_done());
        ASSERT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_ACTIVE);
        // Leaves the capabilities exchange out of what the test sees.
        begin();
    }
    // Turns the event loop until the condition holds. The condition is tested before the clock, so
    // one that already holds succeeds without a turn; the short wait per turn has it tested again
    // soon.
    bool run_until(const std::function<bool()> &pred, int timeout_ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            kvo_utime_t delay{0, 5000};
            kvo_event_loop_process(env->events, &delay, nullptr);
        }
        return true;
    }
    bool wait_done()
    {
        return run_until([] { return g_done.fired; });
    }
    // Call it right before the request under test: it clears the callback record and moves the log
    // mark to the present end of the log.
    void begin()
    {
        g_done = Done{};
        since = sim->log().size();
    }
    // The direction is the simulator's, so "in" means packets sent by the client.
    std::vector<tarvo_sim::LogRecord> sent()
    {
        std::vector<tarvo_sim::LogRecord> out;
        for (auto &r : sim->log(since)) {
            if (r.dev == name && r.dir == "in")
                out.push_back(std::move(r));
        }
        return out;
    }
    // Entry counts (byte 11) of the requests sent since begin().
    std::vector<int> counts(int opcode)
    {
        // Another opcode fails the test but is still counted, and a packet too short to hold byte
        // 11 shows as -1.
        std::vector<int> out;
        for (const auto &r : sent()) {
            EXPECT_EQ(r.opcode, opcode);
            out.push_back(r.bytes.size() > 11 ? r.bytes[11] : -1);
        }
        return out;
    }
    // Looks at the simulator's complaints about what the client sent, without filtering by device.
    bool client_faults()
    {
        for (const auto &r : sim->log(since)) {
            if (r.event == "client fault")
                return true;
        }
        return false;
    }

    std::unique_ptr<tarvo_sim::DeviceSim> sim;
    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
    std::string name;
    uint64_t since = 0;
};

// Channel ids start at 1, so index 0 holds channel 1 with the label "in-1".
std::vector<zr_batch_rxlabel_t> rx_labels(unsigned n)
{
    std::vector<zr_batch_rxlabel_t> v(n);
    for (unsigned i = 0; i < n; ++i) {
        v[i].rxchannel_id = static_cast<uint16_t>(i + 1);
        std::snprintf(v[i].label, sizeof v[i].label, "in-%u", i + 1);
    }
    return v;
}

TEST_F(BatchFixture, RxRenamesInPacketsOf32)
{
    open(R"({"name": "big", "rx_channel_count": 40, "tx_channel_count": 2})");
    auto labels = rx_labels(40);
    tarvo_request_id_t id = nullptr;
    ASSERT_EQ(zr_device_batch_rxlabel(device, on_done, &id, 40, labels.data()), KVO_SUCCESS);
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    // Two packets, yet the callback fires once, for the batch as a whole.
    EXPECT_EQ(g_done.count, 1);
    EXPECT_EQ(counts(0x3001), (std::vector<int>{32, 8}));
    EXPECT_FALSE(client_faults());
    const auto reqs = sent();
    // Stops here if a packet is missing, as the next check indexes the second one.
    ASSERT_EQ(reqs.size(), 2u);
    // The second packet starts with channel 33.
    EXPECT_EQ(reqs[1].bytes[12] << 8 | reqs[1].bytes[13], 33);
    // The rename does not refresh the client's own copy of the channels; it marks it stale until
    // the update below.
    EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_RXCHANNELS));
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
    // The next query brings the new names.
    g_done = Done{};
    // Needs the cleared record: otherwise the wait would end at once on the result of the rename.
    ASSERT_EQ(zr_device_update_rxchannels(device, on_done, &id), KVO_SUCCESS);
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    EXPECT_STREQ(zr_rxchannel_get_name(zr_device_rxchannel_at_index(device, 0)), "in-1");
    EXPECT_STREQ(zr_rxchannel_get_name(zr_device_rxchannel_at_index(device, 39)), "in-40");
}

TEST_F(BatchFixture, SmallDeviceHoldsOnePacket)
{
    open(R"({"name": "small", "rx_channel_count": 16, "tx_channel_count": 4})");
    zr_device_batch_config_t *c = zr_device_batch_new_rxchannel_rename(device);
    ASSERT_NE(c, nullptr);
    // Sixteen entries, one for each receive channel, fill the batch.
    for (uint16_t i = 1; i <= 16; ++i)
        ASSERT_EQ(zr_batch_config_set_rxchannel_name_by_id(c, TARVO_MEDIA__AUDIO, i, "x"), KVO_SUCCESS);
    // The full batch refuses a seventeenth entry with INVALIDDATA. Channel 0 and an entry of
    // another kind give INVALIDPARAMETER even now, so those errors come ahead of the lack of room.
    EXPECT_EQ(zr_batch_config_set_rxchannel_name_by_id(c, TARVO_MEDIA__AUDIO, 1, "y"), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(zr_batch_config_set_rxchannel_name_by_id(c, TARVO_MEDIA__AUDIO, 0, "y"),
              KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_batch_config_add_txflow_by_id(c, TARVO_MEDIA__AUDIO, 1), KVO_ERR_INVALIDPARAMETER);
    // The refused calls added nothing: sixteen entries still make one packet.
    EXPECT_EQ(zr_batch_config_num_pending_msgs(c), 1);
    EXPECT_EQ(zr_batch_config_release(c), KVO_SUCCESS);

    // The legacy relabel stops at the first entry that does not fit and says so.
    c = zr_device_batch_new_txchannel_relabel(device);
    ASSERT_NE(c, nullptr);
    std::vector<zr_batch_txlabel_t> labels(6);
    // The ids run from 1 to 6, so no label id repeats and a duplicate cannot be the cause of the
    // refusal below.
    for (uint16_t i = 0; i < 6; ++i) {
        labels[i].txlabel_id = static_cast<uint16_t>(i + 1);
        labels[i].txchannel_id = 1;
        std::snprintf(labels[i].label, sizeof labels[i].label, "lab-%u", i + 1u);
    }
    EXPECT_EQ(zr_batch_config_set_txlabel_from_legacy(c, 6, labels.data()), KVO_ERR_INVALIDDATA);
    // A label without its terminator is refused, not read past.
    zr_device_batch_config_t *c2 = zr_device_batch_new_txchannel_relabel(device);
    // Fills the whole array, leaving no terminating zero. The fresh batch and the one that just
    // ran out of room must both give the same error.
    std::memset(labels[0].label, 'a', sizeof labels[0].label);
    EXPECT_EQ(zr_batch_config_set_txlabel_from_legacy(c2, 1, labels.data()), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_batch_config_set_txlabel_from_legacy(c, 1, labels.data()), KVO_ERR_INVALIDPARAMETER);
    zr_batch_config_release(c2);
    zr_batch_config_release(c);

    // An empty commit sends one message without entries; adds after it are refused.
    c = zr_device_batch_new_rxchannel_subscribe(device);
    ASSERT_NE(c, nullptr);
    begin();
    tarvo_request_id_t id = nullptr;
    ASSERT_EQ(zr_batch_config_commit(c, on_done, &id), KVO_SUCCESS);
    // A commit ends the preparing state for good: a later add and a second commit both get
    // INVALIDSTATE.
    EXPECT_FALSE(zr_batch_config_is_preparing(c));
    EXPECT_EQ(zr_batch_config_set_rxchannel_subscription_by_id(c, TARVO_MEDIA__AUDIO, 1, "dev", "ch"),
              KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zr_batch_config_commit(c, on_done, &id), KVO_ERR_INVALIDSTATE);
    // Let go before the answer arrives; the pending request has its own reference.
    zr_batch_config_release(c);
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    // A list holding one 0, which means one packet with no entries, not an absence of packets.
    EXPECT_EQ(counts(0x3010), std::vector<int>{0});
    EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_RXFLOWS));
}

// The batch fields of a request slot: read, and a configuration handed from one request to
// another, held by whichever request carries it.
TEST_F(BatchFixture, RequestSlotBatchFields)
{
    open(R"({"name": "small", "rx_channel_count": 4, "tx_channel_count": 2})");
    // A null request id is tolerated: the getters return null and the setter reports NOTFOUND.
    EXPECT_EQ(zr_devices_get_batch_data(devices, nullptr), nullptr);
    EXPECT_EQ(zr_devices_get_req_batch_config(devices, nullptr), nullptr);
    zr_device_batch_config_t *c = zr_device_batch_new_rxchannel_rename(device);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(zr_devices_set_req_batch_config(devices, nullptr, c), KVO_ERR_NOTFOUND);

    tarvo_request_id_t a = nullptr, b = nullptr;
    // Bare slots without a callback, so the batch fields can be tried without sending anything.
    ASSERT_EQ(zr_devices_allocate_request(devices, device, nullptr, &a), KVO_SUCCESS);
    ASSERT_EQ(zr_devices_allocate_request(devices, device, nullptr, &b), KVO_SUCCESS);
    ASSERT_NE(zr_devices_get_batch_data(devices, a), nullptr);
    EXPECT_EQ(zr_devices_get_batch_data(devices, a)->num_entries, 0);
    ASSERT_EQ(zr_devices_set_req_batch_config(devices, a, c), KVO_SUCCESS);
    EXPECT_EQ(zr_devices_get_req_batch_config(devices, a), c);
    // One request carries it at a time; the creator lets go and request a keeps it alive.
    EXPECT_EQ(zr_devices_set_req_batch_config(devices, b, c), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zr_batch_config_release(c), KVO_SUCCESS);
    // The creator's reference is gone, so this read works only because request a holds the
    // configuration.
    EXPECT_EQ(zr_batch_config_get_device(c), device);
    // Ending a frees it (the sanitiser sees a leak or a use after free otherwise).
    EXPECT_EQ(zr_devices_cancel_request(devices, a), KVO_SUCCESS);
    EXPECT_EQ(zr_devices_cancel_request(devices, b), KVO_SUCCESS);
    // The id of an ended request gives INVALIDSTATE, unlike the NOTFOUND of a null id.
    EXPECT_EQ(zr_devices_set_req_batch_config(devices, a, nullptr), KVO_ERR_INVALIDSTATE);

    // A one-step batch carries its entries in the slot.
    zr_batch_txflow_t flow{};
    flow.txflow_id = 1;
    flow.num_slots = 1;
    flow.channels[0] = 1;
    tarvo_request_id_t id = nullptr;
    ASSERT_EQ(zr_device_batch_txflow(device, on_done, &id, 1, &flow), KVO_SUCCESS);
    // Read before the event loop turns again, while the request is still open and its slot in use.
    const zr_batch_data_t *data = zr_devices_get_batch_data(devices, id);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->num_entries, 1);
    EXPECT_NE(data->entries, static_cast<const void *>(&flow)) << "the entries are copied";
    ASSERT_TRUE(wait_done());
}

TEST_F(BatchFixture, PendingCountsAndTheClientLettingGoEarly)
{
    open(R"({"name": "big", "rx_channel_count": 80, "tx_channel_count": 2})");
    zr_device_batch_config_t *c = zr_device_batch_new_rxchannel_rename(device);
    ASSERT_NE(c, nullptr);
    // Seventy of the 80 channels: 32 + 32 + 6 entries make the three packets expected below.
    for (uint16_t i = 1; i <= 70; ++i)
        ASSERT_EQ(zr_batch_config_set_rxchannel_name_by_id(c, TARVO_MEDIA__AUDIO, i, "n"), KVO_SUCCESS);
    EXPECT_EQ(zr_batch_config_num_pending_msgs(c), 3);
    // Slow answers, so that every count can be seen.
    ASSERT_TRUE(sim->fault(name, R"({"opcode": "0x3001"})", R"({"delay_ms": 50})", -1));
    ASSERT_EQ(zr_batch_config_commit(c, on_done, nullptr), KVO_SUCCESS);
    // Taken right after the commit, when the first packet no longer counts as pending: 2 of the 3
    // are left.
    std::vector<int> pending{zr_batch_config_num_pending_msgs(c)};
    // Watch the count through the second answer, then let go of the batch: the request keeps it.
    ASSERT_TRUE(run_until([&] {
        const int n = zr_batch_config_num_pending_msgs(c);
        // Keeps only changes, so the list does not depend on how many turns the loop makes.
        if (n != pending.back())
            pending.push_back(n);
        return n == 0;
    }));
    // The count reaches 0 when the last packet is sent, not when it is answered, which is why the
    // callback has not fired yet.
    EXPECT_EQ(pending, (std::vector<int>{2, 1, 0}));
    EXPECT_FALSE(g_done.fired);
    EXPECT_EQ(zr_batch_config_release(c), KVO_SUCCESS);
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    // All three packets went out, although the client released the batch before the last answer.
    EXPECT_EQ(counts(0x3001), (std::vector<int>{32, 32, 6}));
}

// Every way a committed request ends drops its reference: the sanitiser reports a batch left
// behind or freed twice.
TEST_F(BatchFixture, RequestReferenceGoesWhateverEndsTheRequest)
{
    open(R"({"name": "big", "rx_channel_count": 40, "tx_channel_count": 2})");
    auto labels = rx_labels(40);
    const char *ends[] = {"error answer", "cancel", "close"};
    for (const char *how : ends) {
        SCOPED_TRACE(how);
        if (!device) {
            TearDown();
            devices = nullptr, env = nullptr;
            open(R"({"name": "big", "rx_channel_count": 40, "tx_channel_count": 2})");
        }
        if (std::string(how) == "error answer") {
            ASSERT_TRUE(sim->fault(name, R"({"opcode": "0x3001"})", R"({"status": "0x0101"})"));
        }
        // Each pass commits a batch of its own, so one ending cannot hide a reference left by
        // another.
        zr_device_batch_config_t *c = zr_device_batch_new_rxchannel_rename(device);
        ASSERT_NE(c, nullptr);
        for (uint16_t i = 1; i <= 40; ++i)
            ASSERT_EQ(zr_batch_config_set_rxchannel_name_by_id(c, TARVO_MEDIA__AUDIO, i, labels[i - 1].label),
                      KVO_SUCCESS);
        begin();
        tarvo_request_id_t id = nullptr;
        ASSERT_EQ(zr_batch_config_commit(c, on_done, &id), KVO_SUCCESS);
        // From here the request holds the last reference, and the way it ends decides when the
        // batch is freed.
        ASSERT_EQ(zr_batch_config_release(c), KVO_SUCCESS);
        if (std::string(how) == "error answer") {
            ASSERT_TRUE(wait_done());
            EXPECT_EQ(g_done.result, KVO_ERR_INVALIDDATA);
            // Forty entries need two packets, but the error on the first ends the request and the
            // second is not sent.
            EXPECT_EQ(sent().size(), 1u);
        } else if (std::string(how) == "cancel") {
            EXPECT_EQ(zr_device_cancel_request(device, id), KVO_SUCCESS);
        } else {
            // Cleared afterwards so that TearDown does not close the device a second time.
            zr_device_close(device);
            device = nullptr;
        }
        // For cancel and close no event loop turn comes in between: the request must be gone when
        // the call returns.
        EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
    }
}

TEST_F(BatchFixture, TxFlowBatchOf40)
{
    // The limit of 64 flows leaves room for 40, far more than the eight channels.
    open(R"({"name": "tx", "rx_channel_count": 2, "tx_channel_count": 8, "max_tx_flows": 64})");
    std::vector<zr_batch_txflow_t> flows(40);
    for (uint16_t i = 0; i < 40; ++i) {
        flows[i] = zr_batch_txflow_t{};
        flows[i].txflow_id = static_cast<uint16_t>(i + 1);
        flows[i].num_slots = 2;
        flows[i].channels[0] = 1;
        // Cycles through the channels: i = 0 gives 1, i = 7 gives 8 and i = 8 gives 1 again.
        flows[i].channels[1] = static_cast<uint16_t>(1 + i % 8);
    }
    tarvo_request_id_t id = nullptr;
    // One bad entry among the 40 refuses the whole call. It is put right afterwards, so that the
    // next refusal has a single cause.
    flows[5].num_slots = 17;
    EXPECT_EQ(zr_device_batch_txflow(device, on_done, &id, 40, flows.data()), KVO_ERR_INVALIDPARAMETER);
    flows[5].num_slots = 2;
    // Flow id 0 is refused as well; index 6 then gets back its regular id, 7.
    flows[6].txflow_id = 0, flows[6].num_slots = 0;
    EXPECT_EQ(zr_device_batch_txflow(device, on_done, &id, 40, flows.data()), KVO_ERR_INVALIDPARAMETER);
    flows[6].txflow_id = 7, flows[6].num_slots = 2;
    // A refused call leaves no request behind.
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);

    begin();
    ASSERT_EQ(zr_device_batch_txflow(device, on_done, &id, 40, flows.data()), KVO_SUCCESS);
    // The entries were copied: what the caller does with its array now changes nothing.
    std::memset(flows.data(), 0xFF, sizeof(zr_batch_txflow_t) * flows.size());
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    EXPECT_EQ(counts(0x2201), (std::vector<int>{32, 8}));
    EXPECT_FALSE(client_faults());
    // Flow 40 is the last entry and so travels in the second packet; its id in the simulator's
    // state shows that packet took effect.
    EXPECT_NE(sim->state(name).find("\"40\""), std::string::npos);
    EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_TXFLOWS));
}

TEST_F(BatchFixture, SubscribeAndLabelChecks)
{
    open(R"({"name": "subs", "rx_channel_count": 4, "tx_channel_count": 4})");
    tarvo_request_id_t id = nullptr;
    // Zeroed, so the second entry keeps empty names, which make it an unsubscribe.
    zr_batch_subscription_t subs[2] = {};
    subs[0].rxchannel_id = 1;
    std::snprintf(subs[0].channel, sizeof subs[0].channel, "tx-1");
    // A lone dot is accepted as the device, whereas a dot inside a name is refused further down.
    std::snprintf(subs[0].device, sizeof subs[0].device, ".");
    subs[1].rxchannel_id = 2; // unsubscribe
    ASSERT_EQ(zr_device_batch_subscribe(device, on_done, &id, 2, subs), KVO_SUCCESS);
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(g_done.result, KVO_SUCCESS);
    const auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].opcode, 0x3010);
    // Entries follow the count at byte 11, so the first starts at 12 and the second at 12 + 6 =
    // 18, with the high byte of the channel first.
    EXPECT_EQ(reqs[0].bytes[11], 2);
    // Six-byte entries: the second entry (channel 2, no names) starts at byte 18.
    EXPECT_EQ(reqs[0].bytes[18] << 8 | reqs[0].bytes[19], 2);
    EXPECT_FALSE(client_faults());

    std::snprintf(subs[0].device, sizeof subs[0].device, "bad.name");
    EXPECT_EQ(zr_device_batch_subscribe(device, on_done, &id, 1, subs), KVO_ERR_INVALIDPARAMETER);
    std::snprintf(subs[0].device, sizeof subs[0].device, "dev");
    // A device without a channel is refused, although leaving both empty is a valid unsubscribe.
    subs[0].channel[0] = '\0';
    EXPECT_EQ(zr_device_batch_subscribe(device, on_done, &id, 1, subs), KVO_ERR_INVALIDPARAMETER);
    // An empty one-step batch is an error, while a batch configuration may be committed without
    // entries.
    EXPECT_EQ(zr_device_batch_subscribe(device, on_done, &id, 0, subs), KVO_ERR_INVALIDPARAMETER);

    zr_batch_rxlabel_t rx[1] = {};
    rx[0].rxchannel_id = 1;
    // An equals sign in a label gives INVALIDDATA. With the label still bad, channel 0 below gives
    // INVALIDPARAMETER, so the id is what gets reported.
    std::snprintf(rx[0].label, sizeof rx[0].label, "a=b");
    EXPECT_EQ(zr_device_batch_rxlabel(device, on_done, &id, 1, rx), KVO_ERR_INVALIDDATA);
    rx[0].rxchannel_id = 0;
    EXPECT_EQ(zr_device_batch_rxlabel(device, on_done, &id, 1, rx), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_devices_num_requests_pending(devices), 0u);
}

} // namespace
