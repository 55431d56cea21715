// The routing glue against the device simulator: the caches an ACTIVE device fills, the tx flow
// refresh that clears each record, parameter arrays across a second ACTIVE, a locked-down device,
// and the connect timer's retries, ERROR and UPDATE time-outs.
#include <cstring>
#include <string>

#include "qelvo_tarvo_routing_internal.h"
#include "routing_glue_fixture.h"

namespace {

using RoutingGlue = routing_glue::Fixture;

// Two networks, audio and video channels and one flow of each; rx channel 1 subscribed and muted,
// tx channel 2 enabled and muted.
const char *kAv =
    R"({"name": "av", "media": true, "interfaces": 2, "rx_channel_count": 2, "tx_channel_count": 2,
  "rx_channels": {"1": {"name": "In1", "status": 9, "sub": {"channel": "Out", "device": "far"}, "flags": "0x16"}},
  "tx_channels": {"2": {"name": "Out2", "flags": "0xB"}},
  "tx_flows": {"1": {"name": "f1", "slots": [2, 0],
                     "addrs": [{"addr": "239.1.2.3", "port": 5004}, {"addr": "239.1.2.4", "port": 5006}]}},
  "video": {"tx_channels": {"1": {"name": "cam", "format": {"subtype": 130}}}, "rx_channel_count": 1,
            "tx_flows": {"1": {"name": "vf", "slots": [1]}}}})";

TEST_F(RoutingGlue, ActiveDeviceCachesChannelsFlowsAndProperties)
{
    ASSERT_TRUE(start(kAv));
    tarvo_dev_t *dev = active("av");
    ASSERT_NE(dev, nullptr);

    const tarvo_routing_info_t &audio = dev->routing_info_audio;
    ASSERT_EQ(audio.num_rxc, 2);
    ASSERT_EQ(audio.num_txc, 2);
    ASSERT_NE(audio.rxcparams, nullptr);
    ASSERT_NE(audio.txcparams, nullptr);
    const tarvo_rxchn_params_t &in1 = audio.rxcparams[0];
    EXPECT_STREQ(in1.name, "In1");
    EXPECT_EQ(in1.s32Id, 1);
    EXPECT_EQ(in1.enStatus, 9);
    EXPECT_STREQ(in1.azSubDev, "far");
    EXPECT_STREQ(in1.azSubChn, "Out");
    EXPECT_STREQ(in1.azMediaType, "audio");
    EXPECT_TRUE(in1.bMute);
    EXPECT_STREQ(audio.rxcparams[1].azStatus, "NONE");
    EXPECT_STREQ(audio.rxcparams[1].azSubDev, "");
    EXPECT_STREQ(audio.txcparams[1].name, "Out2");
    EXPECT_EQ(audio.txcparams[1].s32Id, 2);
    EXPECT_TRUE(audio.txcparams[1].bEnable);
    EXPECT_TRUE(audio.txcparams[1].bMute);
    EXPECT_FALSE(audio.txcparams[0].bMute);

    const tarvo_routing_info_t &video = dev->routing_info_video;
    ASSERT_EQ(video.num_txc, 1);
    ASSERT_EQ(video.num_rxc, 1);
    ASSERT_NE(video.txcparams, nullptr);
    EXPECT_STREQ(video.txcparams[0].name, "cam");
    EXPECT_EQ(video.txcparams[0].s32Id, 1);
    EXPECT_STREQ(video.txcparams[0].azMediaType, "video");
    EXPECT_STREQ(video.txcparams[0].azVideoSubType, tarvo_video_subtype_to_string(130));
    EXPECT_STREQ(video.rxcparams[0].azMediaType, "video");

    EXPECT_EQ(dev->bGetFlows, 1);
    ASSERT_EQ(dev->u32NumAudTxFlows, 1u);
    const tarvo_txflow_t &f1 = dev->pAudTxFlow[0];
    EXPECT_EQ(f1.id, 1);
    EXPECT_STREQ(f1.name, "f1");
    EXPECT_EQ(f1.type, TARVO_MEDIA__AUDIO);
    EXPECT_EQ(f1.u32NumInterfaces, 2u);
    EXPECT_STREQ(f1.ip[0], "239.1.2.3:5004");
    EXPECT_STREQ(f1.ip[1], "239.1.2.4:5006");
    ASSERT_EQ(f1.u32NumSlots, 2u);
    EXPECT_EQ(f1.s32SlotId[0], 2);
    EXPECT_EQ(f1.s32SlotId[1], 0);
    ASSERT_EQ(dev->u32NumVidTxFlows, 1u);
    EXPECT_EQ(dev->pVidTxFlow[0].type, TARVO_MEDIA__VIDEO);
    EXPECT_STREQ(dev->pVidTxFlow[0].name, "vf");
    EXPECT_EQ(dev->pVidTxFlow[0].s32SlotId[0], 1);

    // The simulator's defaults: rx latency 1 ms, rx fpp 16, AES67 prefix 239.192.
    EXPECT_EQ(dev->properties.rx_latency, 1000u);
    EXPECT_EQ(dev->properties.rx_fpp, 16);
    EXPECT_EQ((dev->properties.u32Aes67Prefix >> 16) & 0xFF, 0xC0u);
    EXPECT_EQ(dev->properties.status_flags, 0u);
}

// A refresh with as many flows as before must not keep what the device no longer reports.
TEST_F(RoutingGlue, TxFlowRefreshClearsEveryRecord)
{
    ASSERT_TRUE(start(kAv));
    tarvo_dev_t *dev = active("av");
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->u32NumAudTxFlows, 1u);
    // One line: the simulator's control socket reads JSON lines.
    const char *patch = R"({"tx_flows": {"1": {"name": null, "slots": [0, 1], )"
                        R"("addrs": [{"addr": "239.9.9.9", "port": 6000}]}}})";
    ASSERT_TRUE(sim_->patch("av", patch));
    ASSERT_TRUE(refresh(dev, ZR_DEVICE_COMPONENT_TXFLOWS));
    ASSERT_EQ(dev->u32NumAudTxFlows, 1u);
    const tarvo_txflow_t &f1 = dev->pAudTxFlow[0];
    EXPECT_STREQ(f1.name, "");
    EXPECT_EQ(f1.u32NumInterfaces, 1u);
    EXPECT_STREQ(f1.ip[0], "239.9.9.9:6000");
    EXPECT_STREQ(f1.ip[1], "");
    EXPECT_EQ(f1.s32SlotId[0], 0);
    EXPECT_EQ(f1.s32SlotId[1], 1);

    // The flow gone: no records, no array.
    ASSERT_TRUE(sim_->patch("av", R"({"tx_flows": {"1": null}})"));
    ASSERT_TRUE(refresh(dev, ZR_DEVICE_COMPONENT_TXFLOWS));
    EXPECT_EQ(dev->u32NumAudTxFlows, 0u);
    EXPECT_EQ(dev->pAudTxFlow, nullptr);
}

// A device that reports more interfaces for a flow than a record holds fills two.
TEST_F(RoutingGlue, FlowInterfacesBeyondTwoAreLeftOut)
{
    ASSERT_TRUE(start(R"({"name": "wide", "interfaces": 3, "tx_channel_count": 2,
        "tx_flows": {"1": {"slots": [1], "addrs": [{"addr": "10.0.0.1", "port": 1}, {"addr": "10.0.0.2", "port": 2},
                                                   {"addr": "10.0.0.3", "port": 3}]}}})"));
    tarvo_dev_t *dev = active("wide");
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->u32NumAudTxFlows, 1u);
    EXPECT_LE(dev->pAudTxFlow[0].u32NumInterfaces, 2u);
    EXPECT_STREQ(dev->pAudTxFlow[0].ip[0], "10.0.0.1:1");
}

// Every ACTIVE makes fresh parameter arrays; a media type without channels keeps none.
TEST_F(RoutingGlue, ParameterArraysAcrossReconnects)
{
    ASSERT_TRUE(start(kAv));
    tarvo_dev_t *dev = active("av");
    ASSERT_NE(dev, nullptr);
    ASSERT_TRUE(sim_->patch("av", R"({"rx_channels": null, "rx_channel_count": 0})"));
    ASSERT_EQ(qelvo_tarvo_routing_reconnect_device(dev), KVO_SUCCESS);
    ASSERT_TRUE(run_until([dev] {
        return dev->routing_info_audio.state == ZR_DEVICE_STATE_ACTIVE && RoutingGlue::settled(dev);
    }));
    EXPECT_EQ(dev->routing_info_audio.num_rxc, 0);
    EXPECT_EQ(dev->routing_info_audio.rxcparams, nullptr);
    EXPECT_EQ(dev->routing_info_audio.num_txc, 2);
    ASSERT_NE(dev->routing_info_audio.txcparams, nullptr);
    EXPECT_STREQ(dev->routing_info_audio.txcparams[1].name, "Out2");
    // Cleared: nothing of the closed object is left to use or free.
    qelvo_tarvo_routing_clear_device(dev);
    EXPECT_EQ(dev->routing_device, nullptr);
    EXPECT_EQ(dev->routing_info_audio.txcparams, nullptr);
    EXPECT_EQ(dev->routing_info_video.txc, nullptr);
    EXPECT_EQ(dev->routing_info_audio.state, ZR_DEVICE_STATE_DELETING);
}

TEST_F(RoutingGlue, LockedDownDeviceGetsItsArraysButNoComponentQuery)
{
    ASSERT_TRUE(start(R"({"name": "locked", "media": true, "router_status": 2, "rx_channel_count": 2,
                          "tx_channel_count": 3})"));
    mark();
    tarvo_dev_t *dev = connect("locked");
    ASSERT_NE(dev, nullptr);
    ASSERT_TRUE(run_until([dev] { return dev->routing_info_audio.state == ZR_DEVICE_STATE_ACTIVE; }));
    run_for(300);
    EXPECT_EQ(dev->properties.status_flags, static_cast<uint32_t>(ZR_DEVICE_STATUS_FLAG_LOCKDOWN));
    ASSERT_EQ(dev->routing_info_audio.num_txc, 3);
    ASSERT_NE(dev->routing_info_audio.txcparams, nullptr);
    ASSERT_NE(dev->routing_info_audio.rxcparams, nullptr);
    EXPECT_STREQ(dev->routing_info_audio.txcparams[0].name, "");
    EXPECT_EQ(dev->timer.connect_timer_op, CONNECT_TIMER_NONE);
    for (int op : opcodes("locked")) {
        EXPECT_TRUE(op >= 0x1000 && op < 0x2000) << "component query 0x" << std::hex << op;
    }
}

int g_failed_opens = 0;

void fail_open(zr_device_open_t *config, const tarvo_dev_t *)
{
    ++g_failed_opens;
    zr_device_open_config_enable_interface_by_name(config, 0, "no-such-if9");
}

double seconds_until(const kvo_utime_t &at)
{
    kvo_utime_t now{};
    kvo_utime_get_monotonic(&now);
    return static_cast<double>(at.tv_sec - now.tv_sec) + static_cast<double>(at.tv_usec - now.tv_usec) / 1e6;
}

// An open that fails is tried again 3 s later, and again, without limit, until one succeeds.
TEST_F(RoutingGlue, FailedOpenIsRetriedEveryThreeSeconds)
{
    ASSERT_TRUE(start(kAv));
    g_failed_opens = 0;
    qelvo_tarvo_routing__set_open_fill(fail_open);
    tarvo_dev_t *dev = subscribed("av");
    ASSERT_NE(dev, nullptr);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (attempt == 1) {
            EXPECT_NE(qelvo_tarvo_routing_connect_device(dev), KVO_SUCCESS);
        } else {
            // What the timer set does when the retry is due.
            qelvo_tarvo_connect_timer_fired(dev->timer.connect_timer, nullptr, &dev->timer);
        }
        EXPECT_EQ(g_failed_opens, attempt);
        EXPECT_EQ(dev->routing_device, nullptr);
        EXPECT_EQ(test.tarvo_state, LOCAL_TARVO_READY);
        ASSERT_EQ(dev->timer.connect_timer_op, CONNECT_TIMER_RETRY_DEVICE);
        EXPECT_NEAR(seconds_until(dev->timer.connect_timer->next), 3.0, 0.5);
    }
    use_addresses();
    ASSERT_TRUE(run_until([dev] { return dev->routing_info_audio.state == ZR_DEVICE_STATE_ACTIVE; }, 8000));
    EXPECT_EQ(g_failed_opens, 3);
}

// A device in ERROR is closed at once and opened again 3 s later.
TEST_F(RoutingGlue, DeviceInErrorIsClosedAndReopened)
{
    ASSERT_TRUE(start(kAv));
    tarvo_dev_t *dev = active("av");
    ASSERT_NE(dev, nullptr);
    const int before = opens();
    // A channel record whose id is beyond the device's count puts it in ERROR.
    ASSERT_TRUE(sim_->fault("av", R"({"opcode": 9216})", R"({"record_id": 99})"));
    zr_txchannel_mark_stale(dev->routing_info_audio.txc[0]);
    qelvo_tarvo_update_routing_component(dev, ZR_DEVICE_COMPONENT_TXCHANNELS, false);
    ASSERT_TRUE(run_until([dev] { return dev->routing_device == nullptr; }));
    EXPECT_EQ(dev->routing_info_audio.txcparams, nullptr);
    ASSERT_EQ(dev->timer.connect_timer_op, CONNECT_TIMER_RETRY_DEVICE);
    EXPECT_NEAR(seconds_until(dev->timer.connect_timer->next), 3.0, 0.5);
    ASSERT_TRUE(run_until(
        [dev] { return dev->routing_info_audio.state == ZR_DEVICE_STATE_ACTIVE && settled(dev); }, 8000));
    EXPECT_EQ(opens(), before + 1);
    EXPECT_STREQ(dev->routing_info_audio.txcparams[1].name, "Out2");
}

// Five UPDATE expiries in a row without an answer reconnect the device; an answer starts the count
// again.
TEST_F(RoutingGlue, FiveUpdateTimeoutsReconnect)
{
    ASSERT_TRUE(start(kAv));
    tarvo_dev_t *dev = active("av");
    ASSERT_NE(dev, nullptr);
    const zr_device_t *first = dev->routing_device;
    const auto expire = [dev] {
        qelvo_tarvo_connect_timer_fired(dev->timer.connect_timer, nullptr, &dev->timer);
    };

    ASSERT_TRUE(sim_->fault("av", "{}", R"({"drop": true})", -1));
    qelvo_tarvo_update_routing_component(dev, ZR_DEVICE_COMPONENT_RXCHANNELS, true);
    ASSERT_EQ(dev->timer.connect_timer_op, CONNECT_TIMER_UPDATE);
    for (int n = 1; n <= 3; ++n) {
        expire();
        run_for(50);
        EXPECT_EQ(dev->u32UpdateTimeoutCount, static_cast<uint32_t>(n));
        EXPECT_EQ(dev->timer.connect_timer_op, CONNECT_TIMER_UPDATE);
    }
    // An answer to the next request resets the count.
    ASSERT_TRUE(sim_->clear_faults("av"));
    expire();
    ASSERT_TRUE(run_until([dev] { return settled(dev); }));
    EXPECT_EQ(dev->u32UpdateTimeoutCount, 0u);
    EXPECT_EQ(dev->routing_device, first);

    ASSERT_TRUE(sim_->fault("av", "{}", R"({"drop": true})", -1));
    qelvo_tarvo_update_routing_component(dev, ZR_DEVICE_COMPONENT_RXCHANNELS, true);
    for (int n = 1; n <= 4; ++n) {
        expire();
        run_for(50);
        ASSERT_EQ(dev->routing_device, first) << n;
    }
    expire();
    EXPECT_EQ(dev->u32UpdateTimeoutCount, 0u);
    EXPECT_NE(dev->routing_device, first);
    ASSERT_TRUE(sim_->clear_faults("av"));
    ASSERT_TRUE(
        run_until([dev] { return dev->routing_info_audio.state == ZR_DEVICE_STATE_ACTIVE && settled(dev); }));
}

} // namespace
