// Unit tests of the routing model's receive and transmit sides.
#include "zrm_device.h"
#include "zrm_rx.h"
#include "zrm_tx.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace {

// Exercises the accessors, comparisons and copy operations of receive and transmit records. Tests
// that need a whole device use ZrmSides, whose SetUp builds a new audio device for each test and
// keeps pointers to its two sides; the deleter here frees a device even when an assertion leaves
// the test early. Tests of flow logic work on a zero-filled record or on FlowMemory, which
// allocates a flow together with its slots, interfaces and id sets. Many tests write record fields
// directly to create a state, such as a count larger than the storage, and then check what the
// accessors answer.
struct DeviceDeleter {
    void operator()(zrm_device_t *d) const { zrm_device_delete(d); }
};
using Device = std::unique_ptr<zrm_device_t, DeviceDeleter>;

// An audio device with 2 interfaces, 4 channels each way, 2 flows of 4 slots, all active.
class ZrmSides : public ::testing::Test {
protected:
    // Uses the same settings as limits and as capabilities, so no record is left inactive. The
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    static Device make_device()
    {
        zrm_settings_t s{};
        s.num_interfaces = 2;
        s.tx = {4, 4, 2, 4, 2};
        s.rx = {4, 4, 2, 0};
        zrm_struct_sizes_t sizes;
        zrm_struct_sizes_init_defaults(&sizes);
        zrm_device_t *d = nullptr;
        EXPECT_EQ(zrm_device_new__audio(&s, &sizes, &d), KVO_SUCCESS);
        EXPECT_EQ(zrm_device_update_capabilities_for_audio(d, &s), KVO_SUCCESS);
        return Device(d);
    }
    // A failed ASSERT here keeps gtest from running the test body, so the tests can use rx and tx
    // without checking them.
    void SetUp() override
    {
        device = make_device();
        ASSERT_NE(device, nullptr);
        rx = device->rx;
        tx = device->tx;
    }
    Device device;
    // Borrowed from device and valid only as long as it lives.
    zrm_rx_t *rx = nullptr;
    zrm_tx_t *tx = nullptr;
};

TEST_F(ZrmSides, RecordsAreInitialised)
{
    zrm_rxchannel_t *c = zrm_rx_channel_at_index(rx, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(zrm_rxchannel_get_rx(c), rx);
    EXPECT_NE(zrm_rxchannel_get_audio_formats(c), nullptr); // audio channels hold a format set
    zrm_rxflow_t *f = zrm_rx_flow_at_index(rx, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(zrm_rxflow_get_audio_format(f), nullptr); // audio flows a single format
    // Slots are addressed from 0, so 3 is the last of 4 and slot 4 gives null. The id set of a
    // slot reaches up to the highest channel id, 4.
    EXPECT_EQ(zrm_rxflow_channels_at_slot(f, 3)->max_id, 4);
    EXPECT_EQ(zrm_rxflow_channels_at_slot(f, 4), nullptr);
    // With 2 interfaces the valid indexes are 0 and 1; index 2 answers NONE and no record is read.
    EXPECT_EQ(zrm_rxchannel_status_on_interface(c, 2), ZRM_INTERFACE_STATUS_NONE);
}

TEST_F(ZrmSides, ChannelInterfaceStatusStaysOnTheChannelsOwnRecords)
{
    // A count written from a device's reply may exceed the interfaces linked to the channel.
    zrm_rxchannel_t *last = zrm_rx_channel_at_index(rx, 3);
    ASSERT_NE(last, nullptr);
    last->interfaces[1]->status = ZRM_INTERFACE_STATUS_ACTIVE;
    // Claims a third interface while only two are linked. Index 1 still reports the status written
    // above, and index 2 must answer NONE although it is below the claimed count.
    last->num_interfaces = 3;
    EXPECT_EQ(zrm_rxchannel_status_on_interface(last, 1), ZRM_INTERFACE_STATUS_ACTIVE);
    EXPECT_EQ(zrm_rxchannel_status_on_interface(last, 2), ZRM_INTERFACE_STATUS_NONE);
}

TEST_F(ZrmSides, MediaLookupsByIdFollowTheCapabilities)
{
    // Per-media ids start at 1, so 0 never matches a channel.
    EXPECT_EQ(zrm_rx_media_channel_with_id(rx, TARVO_MEDIA__AUDIO, 0), nullptr);
    EXPECT_NE(zrm_rx_media_channel_with_id(rx, TARVO_MEDIA__AUDIO, 4), nullptr);
    zrm_settings_t s{};
    s.num_interfaces = 2;
    s.tx = {4, 4, 2, 4, 2};
    // Lowers the receive channels from 4 to 3 within unchanged limits, which makes channel 4
    // inactive but keeps its record.
    s.rx = {4, 3, 2, 0};
    ASSERT_EQ(zrm_device_update_capabilities_for_audio(device.get(), &s), KVO_SUCCESS);
    EXPECT_EQ(zrm_rx_media_channel_with_id(rx, TARVO_MEDIA__AUDIO, 4), nullptr); // record exists, not active
    // With audio as the only media type, the per-media id and the combined id of a channel are the
    // same.
    EXPECT_EQ(zrm_rx_media_channel_with_id(rx, TARVO_MEDIA__ALL, 3), zrm_rx_channel_with_id(rx, 3));
    EXPECT_EQ(zrm_rx_media_channel_with_id(rx, TARVO_MEDIA__VIDEO, 1), nullptr);
}

TEST(ZrmRxflow, ModeInference)
{
    // Without manual flags, a transmit device name or a slot count gives ADHOC, and neither gives
    // INVALID. With manual flags, the full set of slots, interfaces, channels and addresses is
    // MANUAL; a transmit device with slots is a dynamic template, and naming the transmit flow too
    // makes it static. Latency alone identifies no mode.
    const struct {
        zrm_rxflow_field_flags_t manual;
        bool tx_device;
        uint16_t slots;
        zrm_rxflow_mode_t mode;
    } cases[] = {
        {0, false, 0, ZRM_RXFLOW_MODE_INVALID},
        {0, true, 0, ZRM_RXFLOW_MODE_ADHOC},
        {0, false, 2, ZRM_RXFLOW_MODE_ADHOC},
        {ZRM_RXFLOW_FIELD_FLAG_NUM_SLOTS | ZRM_RXFLOW_FIELD_FLAG_NUM_INTERFACES |
             ZRM_RXFLOW_FIELD_FLAG_CHANNELS | ZRM_RXFLOW_FIELD_FLAG_ADDRESSES,
         false, 0, ZRM_RXFLOW_MODE_MANUAL},
        {ZRM_RXFLOW_FIELD_FLAG_TX_DEVICE | ZRM_RXFLOW_FIELD_FLAG_TX_FLOW | ZRM_RXFLOW_FIELD_FLAG_NUM_SLOTS,
         false, 0, ZRM_RXFLOW_MODE_TEMPLATE_STATIC},
        {ZRM_RXFLOW_FIELD_FLAG_TX_DEVICE | ZRM_RXFLOW_FIELD_FLAG_NUM_SLOTS, false, 0,
         ZRM_RXFLOW_MODE_TEMPLATE_DYNAMIC},
        {ZRM_RXFLOW_FIELD_FLAG_LATENCY, false, 0, ZRM_RXFLOW_MODE_INVALID},
    };
    for (const auto &c : cases) {
        // A new zeroed record for each case, so nothing carries over from the one before.
        // Inference gets by without slot or interface arrays, which this record does not have.
        zrm_rxflow_t f{};
        f.manual_flags = c.manual;
        if (c.tx_device)
            std::strcpy(f.tx_device, "tx");
        f.rxchannels.num_slots = c.slots;
        EXPECT_EQ(zrm_rxflow_infer_mode(&f), c.mode) << c.manual;
    }

    // A flow keeps its first mode; a contradicting inference reports INVALID.
    zrm_rxflow_t f{};
    f.manual_flags = ZRM_RXFLOW_FIELD_FLAG_NUM_SLOTS | ZRM_RXFLOW_FIELD_FLAG_NUM_INTERFACES |
                     ZRM_RXFLOW_FIELD_FLAG_CHANNELS | ZRM_RXFLOW_FIELD_FLAG_ADDRESSES;
    EXPECT_EQ(zrm_rxflow_update_inferred_mode(&f), ZRM_RXFLOW_MODE_MANUAL);
    // Without the flags and with a device name the record looks like the ADHOC case of the table,
    // which contradicts the stored MANUAL. The call reports INVALID, but the stored mode stays as
    // it was.
    f.manual_flags = 0;
    std::strcpy(f.tx_device, "tx");
    EXPECT_EQ(zrm_rxflow_update_inferred_mode(&f), ZRM_RXFLOW_MODE_INVALID);
    EXPECT_EQ(f.mode, ZRM_RXFLOW_MODE_MANUAL);
}

// Owns one separately allocated flow, with the arrow operator leading straight to its record. The
// constructor writes to the flow at once, so the sizes must be ones the allocation accepts; zero
// slots, for instance, gives null.
struct FlowMemory {
    zrm_rxflow_memory_t *m;
    FlowMemory(uint16_t slots, uint16_t interfaces, uint16_t channels)
        : m(zrm_rxflow_memory_new(slots, interfaces, channels))
    {
        // Every instance starts as audio at 48000 and 24, so two of them with equal sizes have
        // equal configurations.
        m->flow.r.identity.media_type = TARVO_MEDIA__AUDIO;
        zrm_rxflow_set_audio_format_samplerate(&m->flow, 48000);
        zrm_rxflow_set_audio_format_encoding(&m->flow, 24);
    }
    ~FlowMemory() { zrm_rxflow_memory_delete(m); }
    zrm_rxflow_t *operator->() { return &m->flow; }
    zrm_rxflow_t *get() { return &m->flow; }
};

TEST(ZrmRxflow, CopyConfigReportsWhatChanged)
{
    FlowMemory a(4, 2, 8), b(4, 2, 8);
    zrm_rxflow_field_flags_t changes = 0, manual = 0;
    // The destination comes first, then the source. Both flows are still equal here, so no change
    // may be reported.
    zrm_rxflow_copy_config(b.get(), a.get(), &changes, &manual);
    EXPECT_EQ(changes, 0u);
    EXPECT_TRUE(zrm_rxflow_equal_config(a.get(), b.get()));

    // The AES67 clock offset alone, with equal flow classes, changes nothing.
    zrm_rxflow_set_media_clock_offset(a.get(), 1234);
    zrm_rxflow_copy_config(b.get(), a.get(), &changes, &manual);
    EXPECT_EQ(changes, 0u);
    // The offset was not copied either: the destination still holds 0, not 1234.
    EXPECT_EQ(zrm_rxflow_get_media_clock_offset(b.get()), 0u);

    zrm_rxflow_set_audio_format_samplerate(a.get(), 96000);
    EXPECT_FALSE(zrm_rxflow_equal_config(a.get(), b.get()));
    // Two slots in use, so that slot 1, filled on the next line, counts as part of the
    // configuration.
    a->rxchannels.num_slots = 2;
    zrm_idset_add(zrm_rxflow_channels_at_slot(a.get(), 1), 5);
    std::strcpy(a->tx_device, "stagebox");
    a->manual_flags = ZRM_RXFLOW_FIELD_FLAG_TX_DEVICE;
    a->latency_ns = 1000000;
    zrm_rxflow_copy_config(b.get(), a.get(), &changes, &manual);
    // One flag for each field that differed: the sample rate, the device name, the slots (0 to 2),
    // the channels and the latency. The encoding is 24 in both flows and must not show up.
    EXPECT_EQ(changes, static_cast<zrm_rxflow_field_flags_t>(
                           ZRM_RXFLOW_FIELD_FLAG_FORMAT_SRATE | ZRM_RXFLOW_FIELD_FLAG_TX_DEVICE |
                           ZRM_RXFLOW_FIELD_FLAG_NUM_SLOTS | ZRM_RXFLOW_FIELD_FLAG_CHANNELS |
                           ZRM_RXFLOW_FIELD_FLAG_LATENCY));
    // The manual flags come back separately from the changes: here the one flag that the source
    // has and the destination lacked.
    EXPECT_EQ(manual, static_cast<zrm_rxflow_field_flags_t>(ZRM_RXFLOW_FIELD_FLAG_TX_DEVICE));
    EXPECT_TRUE(zrm_rxflow_equal_config(a.get(), b.get()));
    EXPECT_TRUE(zrm_idset_contains(zrm_rxflow_channels_at_slot(b.get(), 1), 5));
}

TEST(ZrmRxflow, CopyConfigNeverExceedsTheDestination)
{
    // The source has 8 slots and 2 interfaces, the destination room for 2 and 1.
    FlowMemory big(8, 2, 8), small(2, 1, 8);
    big->rxchannels.num_slots = 8;
    big->num_interfaces = 2;
    for (uint16_t k = 0; k < 8; ++k)
        zrm_idset_add(zrm_rxflow_channels_at_slot(big.get(), k), static_cast<uint16_t>(k + 1));
    zrm_rxflow_field_flags_t changes = 0;
    // The last argument may be null when the manual flags are of no interest.
    zrm_rxflow_copy_config(small.get(), big.get(), &changes, nullptr);
    // A slot count that does not fit is skipped, not cut down to 2, so the destination keeps its
    // 0. Its interface count stays 1 in the same way, and neither field is reported as changed.
    EXPECT_EQ(small->rxchannels.num_slots, 0);
    EXPECT_EQ(small->num_interfaces, 1);
    EXPECT_FALSE(changes & ZRM_RXFLOW_FIELD_FLAG_NUM_SLOTS);
    EXPECT_FALSE(changes & ZRM_RXFLOW_FIELD_FLAG_NUM_INTERFACES);
}

TEST(ZrmRxflow, InterfacesAndBuffers)
{
    FlowMemory f(2, 3, 16);
    const zrm_interface_status_t statuses[] = {ZRM_INTERFACE_STATUS_ACTIVE, ZRM_INTERFACE_STATUS_INACTIVE,
                                               ZRM_INTERFACE_STATUS_ACTIVE};
    for (uint16_t i = 0; i < 3; ++i)
        f->interfaces[i]->status = statuses[i];
    // Bit i stands for interface i: interfaces 0 and 2 are active, which gives 1 + 4 = 5.
    EXPECT_EQ(zrm_rxflow_active_interface_map(f.get()), 0x5);
    EXPECT_EQ(zrm_rxflow_address_on_interface(f.get(), 3), nullptr);

    // The buffers were made for 2 slots and 3 interfaces. Asking for exactly that succeeds, and a
    // third slot is refused with INVALIDSTATE.
    EXPECT_EQ(zrm_rxflow_buffers_update_slots(&f.m->buffers, 2, 16), KVO_SUCCESS);
    EXPECT_EQ(zrm_rxflow_buffers_update_slots(&f.m->buffers, 3, 16), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zrm_rxflow_buffers_update_interfaces(&f.m->buffers, 3), KVO_SUCCESS);
    EXPECT_EQ(zrm_rxflow_memory_new(0, 1, 1), nullptr);
}

TEST(ZrmRxflow, ManualComparison)
{
    FlowMemory a(2, 1, 8), b(2, 1, 8);
    a->manual_flags = b->manual_flags = ZRM_RXFLOW_FIELD_FLAG_LATENCY | ZRM_RXFLOW_FIELD_FLAG_TX_DEVICE;
    EXPECT_TRUE(zrm_rxflow_equal_manual_config(a.get(), b.get()));
    // The latency is now 5 against 0. It is manual in both flows, so the values themselves are
    // compared.
    a->latency_ns = 5;
    EXPECT_EQ(zrm_rxflow_compare_manual_config(a.get(), b.get(), nullptr),
              static_cast<zrm_rxflow_field_flags_t>(ZRM_RXFLOW_FIELD_FLAG_LATENCY));
    // The second member names the fields to leave out, so the latency difference is no longer
    // reported.
    zrm_rxflow_compare_filter_t exclude = {0, ZRM_RXFLOW_FIELD_FLAG_LATENCY, false};
    EXPECT_EQ(zrm_rxflow_compare_manual_config(a.get(), b.get(), &exclude), 0u);
    // A field that is not manual in both is reported from the flags alone.
    b->manual_flags = ZRM_RXFLOW_FIELD_FLAG_TX_DEVICE;
    EXPECT_EQ(zrm_rxflow_compare_manual_config(a.get(), b.get(), nullptr),
              static_cast<zrm_rxflow_field_flags_t>(ZRM_RXFLOW_FIELD_FLAG_LATENCY));
}

TEST_F(ZrmSides, FormatOptionLists)
{
    // A second allocation is refused while the lists exist, and video fails because this device
    // has no video channels.
    ASSERT_EQ(zrm_rxchannels_allocate_format_lists_for_media(rx, TARVO_MEDIA__AUDIO, 3), KVO_SUCCESS);
    EXPECT_EQ(zrm_rxchannels_allocate_format_lists_for_media(rx, TARVO_MEDIA__AUDIO, 3), KVO_ERR_ALREADY);
    EXPECT_EQ(zrm_rxchannels_allocate_format_lists_for_media(rx, TARVO_MEDIA__VIDEO, 3), KVO_ERR_NOTFOUND);
    zrm_rxchannel_t *c = zrm_rx_channel_at_index(rx, 1);
    // Counts one option by hand, so that the loop at the end also shows that a channel with a
    // count answers null once the lists are freed.
    c->format_options.n = 1;
    EXPECT_NE(zrm_rxchannel_get_format_options(c), nullptr);
    zrm_rxchannels_free_format_lists(rx);
    for (uint16_t i = 0; i < zrm_rx_num_channels(rx); ++i)
        EXPECT_EQ(zrm_rxchannel_get_format_options(zrm_rx_channel_at_index(rx, i)), nullptr);
}

TEST(ZrmFormatOptionLists, ListLengthFromTheDeviceStaysWithinTheMemoryBound)
{
    // The list length is one of the device's own limits: 4096 channels with lists of 4096
    // entries would take hundreds of megabytes.
    zrm_settings_t s{};
    s.num_interfaces = 1;
    // 4096 channels with a list length of 4096, which makes 4096 * 4096 = 16777216 entries in all.
    s.rx = {0, 4096, 0, 4096};
    zrm_struct_sizes_t sizes;
    zrm_struct_sizes_init_defaults(&sizes);
    zrm_device_t *d = nullptr;
    ASSERT_EQ(zrm_device_new__audio(&s, &sizes, &d), KVO_SUCCESS);
    Device device(d);
    EXPECT_EQ(zrm_rxchannels_allocate_format_lists_for_media(d->rx, TARVO_MEDIA__AUDIO,
                                                             s.rx.channel_format_list_length),
              KVO_ERR_INVALIDDATA);
    // 4096 * 4 = 16384 entries are within the bound. Success also shows that the refused call left
    // nothing allocated, as it would otherwise be ALREADY.
    EXPECT_EQ(zrm_rxchannels_allocate_format_lists_for_media(d->rx, TARVO_MEDIA__AUDIO, 4), KVO_SUCCESS);
}

TEST_F(ZrmSides, TransmitLabelsAndEquality)
{
    // Built from the same settings as the fixture's device, so the two start out equal.
    Device second = make_device();
    zrm_device_t *other = second.get();
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(zrm_device_equal_config(device.get(), other));

    zrm_txlabel_t *l1 = zrm_tx_label_at_index(tx, 0), *l2 = zrm_tx_label_at_index(other->tx, 0);
    std::strcpy(l1->r.identity.configured_name, "vox");
    std::strcpy(l2->r.identity.configured_name, "vox");
    // A name alone does not make a label active; it also needs a channel.
    EXPECT_EQ(zrm_tx_num_active_labels(tx), 0);
    l1->channel = zrm_tx_channel_with_id(tx, 1);
    l2->channel = zrm_tx_channel_with_id(other->tx, 2);
    EXPECT_EQ(zrm_tx_num_active_labels(tx), 1);
    EXPECT_FALSE(zrm_tx_equal_config(tx, other->tx));
    l2->channel = zrm_tx_channel_with_id(other->tx, 1);
    // The two labels point to channels of different devices, so equality has to rest on what the
    // channels are and not on their addresses.
    EXPECT_TRUE(zrm_tx_equal_config(tx, other->tx));

    zrm_txflow_t *f = zrm_tx_flow_at_index(tx, 0);
    EXPECT_TRUE(zrm_txflow_is_dynamic(f));
    // The constant is a bit number, so it is shifted to form the flag. A single manual field is
    // enough to make the flow no longer dynamic.
    f->manual_flags = 1u << ZRM_TXFLOW_FIELD_INDEX_LATENCY;
    EXPECT_FALSE(zrm_txflow_is_dynamic(f));
    EXPECT_FALSE(zrm_tx_equal_config(tx, other->tx));
    EXPECT_EQ(zrm_txflow_channel_at_slot(f, 0), nullptr);
    f->txchannels.num_slots = 9; // more than the flow holds
    // Slot 5 is below the claimed count of 9 but beyond the 4 slots the flow has, so the answer
    // must be null.
    EXPECT_EQ(zrm_txflow_channel_at_slot(f, 5), nullptr);
}

TEST(ZrmTxflow, AdvertisingAndMediaSpecificFields)
{
    // The advertise flag is always required. Audio flows also need a suitable flow class, which
    // AES67_IP is not, while the video case passes with class 0.
    const struct {
        tarvo_media_type_t media;
        uint32_t config;
        tarvo_flow_class_t flow_class;
        bool can;
    } cases[] = {
        {TARVO_MEDIA__AUDIO, 0, TARVO_FLOW_CLASS__TARVO_IP, false},
        {TARVO_MEDIA__AUDIO, ZRM_TXFLOW_CONFIG_FLAG_ADVERTISE, TARVO_FLOW_CLASS__TARVO_IP, true},
        {TARVO_MEDIA__AUDIO, ZRM_TXFLOW_CONFIG_FLAG_ADVERTISE, TARVO_FLOW_CLASS__TARVO_V3_IP, true},
        {TARVO_MEDIA__AUDIO, ZRM_TXFLOW_CONFIG_FLAG_ADVERTISE, TARVO_FLOW_CLASS__AES67_IP, false},
        {TARVO_MEDIA__VIDEO, ZRM_TXFLOW_CONFIG_FLAG_ADVERTISE, 0, true},
    };
    for (const auto &c : cases) {
        zrm_txflow_t f{};
        f.r.identity.media_type = c.media;
        f.config_flags.config = c.config;
        if (c.media == TARVO_MEDIA__AUDIO)
            f.audio.tarvo_transport.flow_class = c.flow_class;
        EXPECT_EQ(zrm_txflow_can_advertise(&f), c.can);
    }
    // The fpp shares storage with the video token and is read for audio flows only; the transport
    // fields and the flow class are written and read whatever the media type, leaving the token alone.
    for (const tarvo_media_type_t media : {TARVO_MEDIA__AUDIO, TARVO_MEDIA__VIDEO}) {
        SCOPED_TRACE(media);
        zrm_txflow_t f{};
        f.r.identity.media_type = media;
        // Set before the transport fields are written, so that the check at the end of the loop
        // would notice any of those writes landing on it.
        if (media == TARVO_MEDIA__VIDEO)
            f.video.token16 = 0x1234;
        f.audio.tarvo_transport.flow_class = TARVO_FLOW_CLASS__AES67_IP;
        f.audio.tarvo_transport.aes67.stream_id.session_version = 7;
        zrm_txflow_set_media_clock_offset(&f, 0x11223344);
        zrm_txflow_set_media_payload_type(&f, 98);
        zrm_txflow_set_rtp_sdp_session_id(&f, 0x0102030405060708);
        zrm_txflow_set_rtp_sap_origin_addr(&f, 0xC0A80001);
        EXPECT_EQ(zrm_txflow_get_flow_class(&f), TARVO_FLOW_CLASS__AES67_IP);
        EXPECT_EQ(zrm_txflow_get_media_clock_offset(&f), 0x11223344u);
        EXPECT_EQ(zrm_txflow_get_media_payload_type(&f), 98);
        EXPECT_EQ(zrm_txflow_get_rtp_sdp_session_id(&f), 0x0102030405060708u);
        EXPECT_EQ(zrm_txflow_get_rtp_sdp_session_version(&f), 7u);
        EXPECT_EQ(zrm_txflow_get_rtp_sap_origin_addr(&f), 0xC0A80001u);
        // Reading the fpp of a video flow must give 0 and not the token's 0x1234 from the shared
        // storage.
        if (media == TARVO_MEDIA__VIDEO) {
            EXPECT_EQ(f.video.token16, 0x1234);
            EXPECT_EQ(zrm_txflow_get_fpp(&f), 0);
        }
    }

    zrm_media_status_t s{};
    // A status equals itself, and a null second argument counts as different.
    EXPECT_TRUE(zrm_media_status_equal(&s, &s));
    EXPECT_FALSE(zrm_media_status_equal(&s, nullptr));
}

} // namespace
