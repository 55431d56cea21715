// The routing operations behind the commands against the device simulator: what each sends (or
// refuses to send), subscriptions by channel number, levels of every channel, tx flows from slot
// strings and the manual AES67 flow with the channel texts it gives.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "routing_glue_fixture.h"
#include "sdp_reader.h"

namespace {

using RoutingOps = routing_glue::Fixture;

// Audio: 2 rx and 4 tx channels; video: 1 rx and 1 tx channel.
const char *kRx = R"({"name": "rxd", "media": true, "rx_channel_count": 2, "tx_channel_count": 4,
  "video": {"rx_channel_count": 1, "tx_channel_count": 1}})";
const char *kTx = R"({"name": "txd", "media": true, "rx_channel_count": 1, "tx_channel_count": 2,
  "tx_channels": {"2": {"name": "Out2"}}})";

uint16_t be16(const std::vector<uint8_t> &b, size_t at)
{
    return at + 1 < b.size() ? static_cast<uint16_t>(b[at] << 8 | b[at + 1]) : 0;
}

// The NUL-terminated text at a packet offset.
std::string text_at(const std::vector<uint8_t> &b, size_t at)
{
    std::string out;
    while (at < b.size() && b[at] != 0) {
        out += static_cast<char>(b[at++]);
    }
    return out;
}

bool contains(const std::vector<uint8_t> &b, const std::string &text)
{
    return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
}

// Negative, zero and too large numbers, an unknown device and unusable slot strings (a piece that
// is not a number included): -1 and nothing sent.
TEST_F(RoutingOps, BadNumbersAndNamesSendNothing)
{
    ASSERT_TRUE(start(std::string(kRx) + "," + kTx));
    ASSERT_NE(active("rxd"), nullptr);
    ASSERT_NE(active("txd"), nullptr);
    mark();
    const struct {
        const char *what;
        std::function<int()> op;
    } cases[] = {
        {"tx name -1", [] { return qelvo_tarvo_routing_set_tx_chnname("rxd", 0, -1, "x"); }},
        {"tx name 0", [] { return qelvo_tarvo_routing_set_tx_chnname("rxd", 0, 0, "x"); }},
        {"tx name 5", [] { return qelvo_tarvo_routing_set_tx_chnname("rxd", 0, 5, "x"); }},
        {"video tx name 2", [] { return qelvo_tarvo_routing_set_tx_chnname("rxd", 1, 2, "x"); }},
        {"tx name invalid", [] { return qelvo_tarvo_routing_set_tx_chnname("rxd", 0, 1, "a@b"); }},
        {"label 5", [] { return qelvo_tarvo_routing_add_tx_chnlabel("rxd", 0, 5, "lbl"); }},
        {"label -3", [] { return qelvo_tarvo_routing_del_tx_chnlabel("rxd", 0, -3, "lbl"); }},
        {"enable 0", [] { return qelvo_tarvo_routing_set_aud_tx_chn_enable("rxd", 0, 1); }},
        {"mute 5", [] { return qelvo_tarvo_routing_set_aud_tx_chn_mute("rxd", 5, 1); }},
        {"rx mute 3", [] { return qelvo_tarvo_routing_set_aud_rx_chn_mute("rxd", 3, 1); }},
        {"rx mute -1", [] { return qelvo_tarvo_routing_set_aud_rx_chn_mute("rxd", -1, 1); }},
        {"rx name 3", [] { return qelvo_tarvo_routing_set_rx_chnname("rxd", 0, 3, "x"); }},
        {"video rx name 2", [] { return qelvo_tarvo_routing_set_rx_chnname("rxd", 1, 2, "x"); }},
        {"level -1", [] { return qelvo_tarvo_routing_set_aud_tx_chn_reflevel("rxd", -1, 4); }},
        {"level 5", [] { return qelvo_tarvo_routing_set_aud_tx_chn_reflevel("rxd", 5, 4); }},
        {"clear level 5", [] { return qelvo_tarvo_routing_clear_aud_tx_chn_reflevel("rxd", 5); }},
        {"sub rx 0", [] { return qelvo_tarvo_routing_set_rx_chn_sub("rxd", 0, 0, "txd", 1); }},
        {"sub rx 3", [] { return qelvo_tarvo_routing_set_rx_chn_sub("rxd", 0, 3, "txd", 1); }},
        {"sub tx 3", [] { return qelvo_tarvo_routing_set_rx_chn_sub("rxd", 0, 1, "txd", 3); }},
        {"sub tx -2", [] { return qelvo_tarvo_routing_set_rx_chn_sub("rxd", 0, 1, "txd", -2); }},
        {"sub unknown tx", [] { return qelvo_tarvo_routing_set_rx_chn_sub("rxd", 0, 1, "nobody", 1); }},
        {"sub video tx 1", [] { return qelvo_tarvo_routing_set_rx_chn_sub("rxd", 1, 1, "txd", 1); }},
        {"aes67 rx 3", [] { return qelvo_tarvo_routing_set_rx_chn_sub_aes67("rxd", 3, "s", 1); }},
        {"aes67 no session", [] { return qelvo_tarvo_routing_set_rx_chn_sub_aes67("rxd", 1, "nosuch", 1); }},
        {"tx flow 5 slots",
         [] { return qelvo_tarvo_routing_add_tx_flow("rxd", 0, "f", 1, 1000, 16, "1:2:3:4:1"); }},
        {"tx flow slot ch2",
         [] { return qelvo_tarvo_routing_add_tx_flow("rxd", 0, "f", 1, 1000, 16, "1:ch2"); }},
        {"tx flow empty slot",
         [] { return qelvo_tarvo_routing_add_tx_flow("rxd", 0, "f", 1, 1000, 16, "1::2"); }},
        {"tx flow 65 slots",
         [] {
             std::string slots = "1";
             for (int i = 0; i < 64; ++i) {
                 slots += ":0";
             }
             return qelvo_tarvo_routing_add_tx_flow("rxd", 0, "f", 1, 1000, 16, slots.c_str());
         }},
        {"replace 5 slots", [] { return qelvo_tarvo_routing_replace_aud_tx_flow("rxd", 1, "1:2:3:4:1"); }},
        {"del no flow", [] { return qelvo_tarvo_routing_del_tx_flow("rxd", 0, 7); }},
        {"unicast 3 > 2",
         [] { return qelvo_tarvo_routing_add_aud_rx_flow_unicast("rxd", 1, "txd", "1@a:2@b:1@c"); }},
        {"unicast no @", [] { return qelvo_tarvo_routing_add_aud_rx_flow_unicast("rxd", 1, "txd", "1:2"); }},
        {"unicast long name",
         [] {
             const std::string slots = "1@" + std::string(64, 'n');
             return qelvo_tarvo_routing_add_aud_rx_flow_unicast("rxd", 1, "txd", slots.c_str());
         }},
        {"unicast rx x", [] { return qelvo_tarvo_routing_add_aud_rx_flow_unicast("rxd", 1, "txd", "x@a"); }},
        {"multicast rx -1",
         [] { return qelvo_tarvo_routing_add_aud_rx_flow_multicast("rxd", 1, "f", "txd", "1:-1@a"); }},
        {"multicast no @",
         [] { return qelvo_tarvo_routing_add_aud_rx_flow_multicast("rxd", 1, "f", "txd", "1:2"); }},
        {"set name invalid", [] { return qelvo_tarvo_routing_set_name("rxd", "-bad-"); }},
        {"unknown device", [] { return qelvo_tarvo_routing_ping("nobody"); }},
        {"by MAC unknown",
         [] { return qelvo_tarvo_routing_set_rx_chn_sub_2("001dc1000000", 0, 1, "txd", "Out2"); }},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.op(), -1) << c.what;
        EXPECT_TRUE(received("rxd").empty()) << c.what;
        mark();
    }
}

// The label rows of either media on a media-capable device go out as media relabels naming the
// channel; the removal finds the label once the labels were read again (as a change notice has
// them read), and the channel's name follows. A 2.0.4 device keeps its alias requests.
TEST_F(RoutingOps, LabelRowsOfEitherMediaAreMediaRelabels)
{
    ASSERT_TRUE(start(std::string(kRx) + R"(, {"name": "plain", "tx_channel_count": 2})"));
    tarvo_dev_t *dev = active("rxd");
    ASSERT_NE(dev, nullptr);
    const struct {
        int media;
        const char *label;
        uint16_t media_type;
        const char *default_name;
    } cases[] = {{1, "VLbl", 4, "vtx-1"}, {0, "ALbl", 3, "tx-1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        tarvo_routing_info_t &info = c.media == 0 ? dev->routing_info_audio : dev->routing_info_video;
        for (const char *label : {c.label, static_cast<const char *>(nullptr)}) {
            mark();
            ASSERT_EQ(label != nullptr ? qelvo_tarvo_routing_add_tx_chnlabel("rxd", c.media, 1, label)
                                       : qelvo_tarvo_routing_del_tx_chnlabel("rxd", c.media, 1, c.label),
                      0);
            ASSERT_EQ(opcodes("rxd"), std::vector<int>{0x2438});
            const std::vector<uint8_t> b = received("rxd")[0].bytes;
            EXPECT_EQ(be16(b, 20), 1);
            EXPECT_EQ(be16(b, 22), c.media_type);
            EXPECT_EQ(label != nullptr ? text_at(b, be16(b, 24)) : std::to_string(be16(b, 24)),
                      label != nullptr ? label : "0");
            ASSERT_TRUE(refresh(dev, ZR_DEVICE_COMPONENT_TXLABELS));
            ASSERT_TRUE(refresh(dev, ZR_DEVICE_COMPONENT_TXCHANNELS));
            EXPECT_STREQ(info.txcparams[0].name, label != nullptr ? label : c.default_name);
        }
    }

    ASSERT_NE(active("plain"), nullptr);
    mark();
    ASSERT_EQ(qelvo_tarvo_routing_add_tx_chnlabel("plain", 0, 2, "Lbl2"), 0);
    ASSERT_EQ(opcodes("plain"), std::vector<int>{0x2011});
    const std::vector<uint8_t> b = received("plain")[0].bytes;
    EXPECT_EQ(be16(b, 14), 2);
    EXPECT_EQ(text_at(b, be16(b, 16)), "Lbl2");
}

// The transmitting device named by its MAC text is sent by its name, with the cached name of its
// channel; channel 0 or device "0" removes the subscription.
TEST_F(RoutingOps, SubscriptionByNumberSendsTheFoundRecordsNames)
{
    ASSERT_TRUE(start(std::string(kRx) + "," + kTx));
    ASSERT_NE(active("rxd"), nullptr);
    tarvo_dev_t *tx = active("txd");
    ASSERT_NE(tx, nullptr);
    std::strcpy(tx->stIntfStatus.stNet[0].azMAC, "001dc1aabbcc");
    mark();
    ASSERT_EQ(qelvo_tarvo_routing_set_rx_chn_sub("rxd", 0, 2, "001DC1AABBCC", 2), 0);
    ASSERT_EQ(opcodes("rxd"), std::vector<int>{0x3010});
    const std::vector<uint8_t> b = received("rxd")[0].bytes;
    EXPECT_EQ(be16(b, 12), 2); // rx channel 2
    EXPECT_EQ(text_at(b, be16(b, 14)), "Out2");
    EXPECT_EQ(text_at(b, be16(b, 16)), "txd");
    EXPECT_FALSE(contains(b, "001DC1"));

    for (const auto &[device, channel] : {std::pair<const char *, int>{"txd", 0}, {"0", 1}}) {
        mark();
        ASSERT_EQ(qelvo_tarvo_routing_set_rx_chn_sub("rxd", 0, 1, device, channel), 0);
        EXPECT_EQ(opcodes("rxd"), std::vector<int>{0x3014}) << device;
    }
}

TEST_F(RoutingOps, LevelOfOneChannelOrOfAll)
{
    ASSERT_TRUE(start(kRx));
    ASSERT_NE(active("rxd"), nullptr);
    const struct {
        int channel;
        int16_t level;
        uint16_t start, end;
    } cases[] = {{0, -10, 1, 0}, {3, 4, 0, 3}};
    for (const auto &c : cases) {
        mark();
        ASSERT_EQ(qelvo_tarvo_routing_set_aud_tx_chn_reflevel("rxd", c.channel, c.level), 0);
        ASSERT_EQ(opcodes("rxd"), std::vector<int>{0x2033});
        const std::vector<uint8_t> b = received("rxd")[0].bytes;
        EXPECT_EQ(b[11], 1);
        EXPECT_EQ(be16(b, 12), c.start) << c.channel;
        EXPECT_EQ(be16(b, 14), c.end) << c.channel;
        EXPECT_EQ(static_cast<int16_t>(be16(b, 16)), c.level);
    }
    mark();
    ASSERT_EQ(qelvo_tarvo_routing_clear_aud_tx_chn_reflevel("rxd", 2), 0);
    ASSERT_EQ(arrived("rxd").size(), 1u);
    EXPECT_EQ(be16(received("rxd")[0].bytes, 16), 0x7FFF);
}

// The device's answer to a disable changes the channel while it is stale from the request, when
// the cache cannot take it; the next read of the channel, which finds nothing new, brings it.
TEST_F(RoutingOps, DisabledChannelReachesTheCacheOnceReadAgain)
{
    ASSERT_TRUE(start(kRx));
    tarvo_dev_t *dev = active("rxd");
    ASSERT_NE(dev, nullptr);
    ASSERT_TRUE(dev->routing_info_audio.txcparams[2].bEnable);
    ASSERT_EQ(qelvo_tarvo_routing_set_aud_tx_chn_enable("rxd", 3, 0), 0);
    run_for(200);
    ASSERT_TRUE(refresh(dev, ZR_DEVICE_COMPONENT_TXCHANNELS));
    EXPECT_FALSE(dev->routing_info_audio.txcparams[2].bEnable);
    EXPECT_TRUE(dev->routing_info_audio.txcparams[1].bEnable);
}

// The flow gets the device's default name whatever the command says; a slot number beyond the
// channels, 16-bit ones too, leaves the slot empty; once the device answered, the cache holds the
// flow.
TEST_F(RoutingOps, TxFlowFromASlotString)
{
    ASSERT_TRUE(start(kRx));
    tarvo_dev_t *dev = active("rxd");
    ASSERT_NE(dev, nullptr);
    mark();
    ASSERT_EQ(qelvo_tarvo_routing_add_tx_flow("rxd", 0, "ignored", 5, 2000, 32, "2:0:9:70000"), 0);
    ASSERT_TRUE(run_until([dev] { return dev->u32NumAudTxFlows == 1; }));
    const std::vector<tarvo_sim::LogRecord> sent = received("rxd");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].opcode, 0x2601);
    EXPECT_FALSE(contains(sent[0].bytes, "ignored"));
    const tarvo_txflow_t &f = dev->pAudTxFlow[0];
    EXPECT_EQ(f.id, 5);
    ASSERT_EQ(f.u32NumSlots, 4u);
    EXPECT_EQ(f.s32SlotId[0], 2);
    EXPECT_EQ(f.s32SlotId[1], 0);
    EXPECT_EQ(f.s32SlotId[2], 0);
    EXPECT_EQ(f.s32SlotId[3], 0);

    // Its channels replaced, then the flow deleted; a video flow goes through the media delete.
    mark();
    ASSERT_EQ(qelvo_tarvo_routing_replace_aud_tx_flow("rxd", 5, "0:4:1"), 0);
    ASSERT_TRUE(
        run_until([dev] { return dev->u32NumAudTxFlows == 1 && dev->pAudTxFlow[0].s32SlotId[1] == 4; }));
    EXPECT_EQ(dev->pAudTxFlow[0].s32SlotId[2], 1);
    ASSERT_EQ(qelvo_tarvo_routing_add_tx_flow("rxd", 1, "v", 2, 0, 0, "1"), 0);
    ASSERT_TRUE(run_until([dev] { return dev->u32NumVidTxFlows == 1; }));
    EXPECT_EQ(dev->pVidTxFlow[0].id, 2);
    mark();
    ASSERT_EQ(qelvo_tarvo_routing_del_tx_flow("rxd", 0, 5), 0);
    ASSERT_EQ(qelvo_tarvo_routing_del_tx_flow("rxd", 1, 2), 0);
    ASSERT_TRUE(run_until([dev] { return dev->u32NumAudTxFlows == 0 && dev->u32NumVidTxFlows == 0; }));
    const std::vector<int> ops = opcodes("rxd");
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], 0x2201);
    EXPECT_NE(std::find(ops.begin(), ops.end(), 0x2602), ops.end());
}

// Flow id 0 is the routing library's to judge: the operation passes it on.
TEST_F(RoutingOps, TxFlowIdZeroIsPassedOn)
{
    ASSERT_TRUE(start(kRx));
    ASSERT_NE(active("rxd"), nullptr);
    mark();
    EXPECT_EQ(qelvo_tarvo_routing_add_tx_flow("rxd", 0, "f", 0, 1000, 16, "1"), 0);
    // The create request; the glue's reading of the flows may follow.
    const std::vector<int> ops = opcodes("rxd");
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops[0], 0x2601);
}

// An AES67 subscription of rx channel 5 makes the manual flow 5 with the channel in the stream
// channel's slot; once the channel reads MANUAL, the flow gives it its source and slot number.
TEST_F(RoutingOps, Aes67SubscriptionMakesAManualFlowThatTheChannelShows)
{
    ASSERT_TRUE(start(R"({"name": "rxd", "rx_channel_count": 8,
                          "rx_channels": {"5": {"name": "In5", "status": 9, "sub": {"channel": "Out", "device": "far"}}}})"));
    tarvo_dev_t *dev = active("rxd");
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->routing_info_audio.rxcparams[4].enStatus, 9);

    const char *text = "v=0\r\no=- 7 8 IN IP4 192.168.1.10\r\ns=Stage\r\nc=IN IP4 239.69.1.2/32\r\nt=0 0\r\n"
                       "m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\na=mediaclk:direct=100\r\n";
    sdp_parsed_buffer_t *parsed = nullptr;
    ASSERT_EQ(sdp_parsed_buffer__new(text, std::strlen(text), &parsed), KVO_SUCCESS);
    aes67_dev_t *session = qelvo_aes67_dev_add("Stage");
    ASSERT_NE(session, nullptr);
    session->u16ChnNum = 2;
    session->sdp_copy = *sdp_parsed_buffer__get(parsed);
    session->sdp_desc = &session->sdp_copy;

    mark();
    EXPECT_EQ(qelvo_tarvo_routing_set_rx_chn_sub_aes67("rxd", 5, "Stage", 2), 0);
    ASSERT_TRUE(run_until([dev] { return dev->u32NumRxFlows == 1; }));
    const std::vector<int> ops = opcodes("rxd");
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], 0x3014); // the subscribed channel is unsubscribed first
    EXPECT_EQ(ops[1], 0x3201);
    const std::vector<uint8_t> b = received("rxd")[1].bytes;
    EXPECT_EQ(be16(b, be16(b, 12)), 5); // flow id 5
    const tarvo_rxflow_t &flow = dev->pRxFlow[0];
    EXPECT_EQ(flow.id, 5);
    EXPECT_EQ(flow.bManual, 1u);
    EXPECT_STREQ(flow.aes67SourceIp, "192.168.1.10");

    // The device's change notice brings the channel again.
    ASSERT_TRUE(refresh(dev, ZR_DEVICE_COMPONENT_RXCHANNELS));
    const tarvo_rxchn_params_t &in5 = dev->routing_info_audio.rxcparams[4];
    EXPECT_EQ(in5.enStatus, 14) << sim_->state("rxd");
    EXPECT_STREQ(in5.azSubDev, "239.69.1.2");
    EXPECT_STREQ(in5.azSubChn, "02");
    EXPECT_STREQ(dev->routing_info_audio.rxcparams[3].azSubDev, "");

    // A stream channel whose slot lies beyond 16 bits is refused, not put into another slot.
    mark();
    EXPECT_EQ(qelvo_tarvo_routing_set_rx_chn_sub_aes67("rxd", 5, "Stage", 65537), -1);
    EXPECT_TRUE(received("rxd").empty());

    // Stream channel 0 removes the subscription.
    mark();
    EXPECT_EQ(qelvo_tarvo_routing_set_rx_chn_sub_aes67("rxd", 5, "Stage", 0), 0);
    EXPECT_EQ(opcodes("rxd"), std::vector<int>{0x3014});
    sdp_parsed_buffer__delete(parsed);
    qelvo_aes67_dev_del(session);
}

} // namespace
