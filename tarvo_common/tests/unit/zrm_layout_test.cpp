// The routing model as a caller sees it: every record its limits allow, laid out at the strides of
// the record sizes it was given (larger than the model's own records, as the routing client embeds
// them), the media and combined handle arrays, the pools behind the flows' and channels' pointer
// arrays, the lookups by index and id, and the tree check. Each record is written whole, so a
// stride or pool that is too short shows as a heap overflow under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "zrm_device.h"
#include "zrm_rx.h"
#include "zrm_tx.h"

namespace {

// Builds devices with enlarged records, writes into the bytes added to each one and checks that
// records, handles and lookups still line up. larger_sizes and limits prepare the input, and Model
// runs the construction steps in order and frees the device at the end. The stride test walks five
// record types through the table that kinds returns, while the pool test collects addresses to
// prove that no two records share memory. Records exist as soon as the limits are done but carry
// no combined id until capabilities are given, so the tests that look up by id call capabilities
// first. The order of kMedia matches the index into each media array.
constexpr tarvo_media_type_t kMedia[] = {TARVO_MEDIA__AUDIO, TARVO_MEDIA__VIDEO, TARVO_MEDIA__ANCIL};

// Each size grown by a caller's part of its own, kept a multiple of 8.
zrm_struct_sizes_t larger_sizes()
{
    zrm_struct_sizes_t s;
    // Fills every size before the loop below reads it; s has no initial values of its own.
    zrm_struct_sizes_init_defaults(&s);
    // Adds 64 bytes and rounds up to the next multiple of 8: a size of 100 becomes 171 / 8 * 8 =
    // 168, and 96 becomes 167 / 8 * 8 = 160.
    for (size_t *f : {&s.txchannel_size, &s.txlabel_size, &s.txflow_slot_size, &s.txflow_interface_size,
                      &s.txflow_size, &s.rxchannel_interface_size, &s.rxchannel_size, &s.rxflow_slot_size,
                      &s.rxflow_interface_size, &s.rxflow_size, &s.tx_size, &s.rx_size, &s.device_size})
        *f = (*f + 64 + 7) / 8 * 8;
    // A fixed size instead of a grown one. The stride test writes a display group up to byte 128,
    // so the two numbers have to change together.
    s.display_group_size = 128;
    return s;
}

// The tx and rx lists at the calls are filled by position, so they depend on the field order of
// the settings structs. Fields not set here stay zero.
zrm_settings_t limits(uint16_t interfaces, zrm_txsettings_t tx, zrm_rxsettings_t rx)
{
    zrm_settings_t s{};
    s.num_interfaces = interfaces;
    s.tx = tx;
    s.rx = rx;
    return s;
}

// Audio and video limits, audio with more of everything; no ancillary media.
const zrm_settings_t kAudio = limits(2, {4, 6, 3, 5, 2}, {4, 6, 3, 0});
// Flow, label, channel and slot counts differ from the audio ones, so a mix-up of the media types
// shows as a wrong number. With 3 audio and 2 video transmit flows the combined array has 5
// entries.
const zrm_settings_t kVideo = limits(1, {2, 0, 2, 3, 0}, {2, 3, 2, 0});

// Owns one device whose limits are complete but whose records are all still inactive. The
// constructor uses EXPECT because the ASSERT macros of gtest work only in functions that return
// void.
struct Model {
    zrm_device_t *d = nullptr;
    // Initialised before the constructor body runs, which passes its address on. The tests read
    // their expected strides from this same copy.
    zrm_struct_sizes_t sizes = larger_sizes();
    Model()
    {
        EXPECT_EQ(zrm_device_new(&sizes, &d), KVO_SUCCESS);
        // Every limit has to be added before limits_done. Ancillary media gets none, which the
        // stride test relies on when it expects an empty array there.
        EXPECT_EQ(zrm_device__add_limits_for_media(d, TARVO_MEDIA__AUDIO, &kAudio), KVO_SUCCESS);
        EXPECT_EQ(zrm_device__add_limits_for_media(d, TARVO_MEDIA__VIDEO, &kVideo), KVO_SUCCESS);
        EXPECT_EQ(zrm_device__add_limit_for_display_groups(d, 3), KVO_SUCCESS);
        EXPECT_EQ(zrm_device__limits_done(d), KVO_SUCCESS);
    }
    ~Model() { zrm_device_delete(d); }
    // Sets what is active within the limits, for both media types first and then once for the
    // combined arrays. A failed ASSERT leaves only this function, not the test that called it.
    void capabilities(const zrm_settings_t &audio, const zrm_settings_t &video)
    {
        ASSERT_EQ(zrm_device_update_capabilities_for_media(d, TARVO_MEDIA__AUDIO, &audio), KVO_SUCCESS);
        ASSERT_EQ(zrm_device_update_capabilities_for_media(d, TARVO_MEDIA__VIDEO, &video), KVO_SUCCESS);
        ASSERT_EQ(zrm_device_update_model(d), KVO_SUCCESS);
    }
};

// Fills the caller's part of a record: the bytes past the model's own record.
void write_tail(void *record, size_t own, size_t size)
{
    // size must not be smaller than own, or the unsigned difference wraps to a huge length. With
    // own 0 the whole record is overwritten, so its fields must not be read afterwards.
    std::memset(static_cast<uint8_t *>(record) + own, 0x5a, size - own);
}

// One row per record type: size is the stride the device was given, own the size of the model's
// record, and extra the spare records per media type. limit is a plain function pointer, so the
// lambdas stored in it cannot capture anything.
struct Kind {
    const char *name;
    zrm_resource_by_media_t *res;
    size_t size, own;
    uint16_t (*limit)(const zrm_settings_t &);
    uint16_t extra;
};

// The rows point into the device of m and must not outlive it.
std::vector<Kind> kinds(Model &m)
{
    const zrm_struct_sizes_t &s = m.sizes;
    return {
        {"tx channels", &m.d->tx->media_channels, s.txchannel_size, sizeof(zrm_txchannel_t),
         [](const zrm_settings_t &l) { return l.tx.num_channels; }, ZRM_EXTRA_TX_CHANNELS},
        {"tx labels", &m.d->tx->media_labels, s.txlabel_size, sizeof(zrm_txlabel_t),
         [](const zrm_settings_t &l) { return l.tx.num_labels; }, ZRM_EXTRA_TX_LABELS},
        {"tx flows", &m.d->tx->media_flows, s.txflow_size, sizeof(zrm_txflow_t),
         [](const zrm_settings_t &l) { return l.tx.num_flows; }, ZRM_EXTRA_TX_FLOWS},
        {"rx channels", &m.d->rx->media_channels, s.rxchannel_size, sizeof(zrm_rxchannel_t),
         [](const zrm_settings_t &l) { return l.rx.num_channels; }, ZRM_EXTRA_RX_CHANNELS},
        {"rx flows", &m.d->rx->media_flows, s.rxflow_size, sizeof(zrm_rxflow_t),
         [](const zrm_settings_t &l) { return l.rx.num_flows; }, ZRM_EXTRA_RX_FLOWS},
    };
}

TEST(ZrmLayout, EveryRecordAtItsStrideWithItsIdentityAndWrittenWhole)
{
    Model m;
    const zrm_settings_t *lim[] = {&kAudio, &kVideo};
    for (const Kind &k : kinds(m)) {
        SCOPED_TRACE(k.name);
        // Sums the limits without the spares, for comparison with the combined array: 3 + 2 = 5
        // for transmit flows, 6 + 0 = 6 for transmit labels.
        uint32_t total = 0;
        for (unsigned i = 0; i < 2; ++i) {
            const zrm_resource_handle_media_array_t &ma = k.res->media[i];
            const uint16_t limit = k.limit(*lim[i]);
            ASSERT_EQ(ma.a.limit, limit);
            if (limit == 0) { // video labels: no records, no spare
                EXPECT_EQ(ma.buf.buffer, nullptr);
                continue;
            }
            ASSERT_EQ(ma.a.extra, k.extra);
            ASSERT_EQ(ma.buf.elem_size, k.size);
            total += limit;
            // Covers the spare records as well, which follow the limited ones in the same buffer
            // and are numbered on from them.
            for (uint32_t r = 0; r < uint32_t{limit} + k.extra; ++r) {
                auto *rec = static_cast<uint8_t *>(ma.a.r[r].ptr);
                // Handle r must point at byte r * size of the buffer: with a stride of 160, record
                // 2 starts at byte 320.
                ASSERT_EQ(rec, static_cast<uint8_t *>(ma.buf.buffer) + r * k.size);
                // The tail ends where the next record begins, and for the last spare at the end of
                // the buffer, so this touches every added byte.
                write_tail(rec, k.own, k.size);
                EXPECT_EQ(ma.a.r[r].identity->media_type, kMedia[i]);
                EXPECT_EQ(ma.a.r[r].identity->media_id, r + 1);
            }
        }
        // No limits were added for ancillary media, so its array is empty and asking for its
        // handles gives null.
        EXPECT_EQ(k.res->media[2].a.limit, 0);
        EXPECT_EQ(zrm_resource_media__all_handles_for_media(k.res, TARVO_MEDIA__ANCIL), nullptr);
        // Spare records are left out of the combined array, hence the comparison with the plain
        // sum of limits.
        EXPECT_EQ(k.res->full.limit, total);
        ASSERT_NE(k.res->full.r, nullptr);
    }
    // Index 2 is the last of the three groups; ids count from 1, so it has id 3.
    zrm_display_group_t *g = zrm_display_group_at_index(m.d, 2);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(zrm_display_group_get_id(g), 3);
    write_tail(g, sizeof(zrm_display_group_t), 128);
}

TEST(ZrmLayout, FlowsAndChannelsHaveTheirOwnSlotsAndInterfacesFromThePools)
{
    Model m;
    const zrm_struct_sizes_t &s = m.sizes;
    // Holds the address of each slot and interface record met so far, across both media types and
    // both directions. insert reports false for an address already present, which means that two
    // owners share a record.
    std::set<const void *> seen;
    const zrm_settings_t *lim[] = {&kAudio, &kVideo};
    for (unsigned i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const zrm_settings_t &l = *lim[i];
        const zrm_resource_handle_media_array_t &tx = m.d->tx->media_flows.media[i];
        for (uint16_t f = 0; f < tx.a.limit; ++f) {
            zrm_txflow_t *flow = tx.a.r[f].txflow;
            ASSERT_EQ(flow->num_interfaces, l.num_interfaces);
            for (uint16_t k = 0; k < l.tx.max_flow_slots; ++k) {
                ASSERT_TRUE(seen.insert(flow->txchannels.slots[k]).second);
                // Own size 0: these records are written from their first byte, since only their
                // addresses are compared later.
                write_tail(flow->txchannels.slots[k], 0, s.txflow_slot_size);
            }
            for (uint16_t k = 0; k < l.num_interfaces; ++k) {
                ASSERT_TRUE(seen.insert(flow->interfaces[k]).second);
                write_tail(flow->interfaces[k], 0, s.txflow_interface_size);
            }
        }
        const zrm_resource_handle_media_array_t &rx = m.d->rx->media_flows.media[i];
        for (uint16_t f = 0; f < rx.a.limit + rx.a.extra; ++f) { // the spare too
            zrm_rxflow_t *flow = rx.a.r[f].rxflow;
            ASSERT_EQ(flow->rxchannels.max_slots, l.rx.max_flow_slots);
            ASSERT_EQ(flow->num_interfaces, l.num_interfaces);
            for (uint16_t k = 0; k < l.rx.max_flow_slots; ++k) {
                zrm_rxflow_slot_t *slot = flow->rxchannels.slots[k];
                ASSERT_TRUE(seen.insert(slot).second);
                // Each slot's id set holds every channel id of its media type, on bytes of its own.
                EXPECT_EQ(slot->channel_ids.max_id, l.rx.num_channels);
                // The highest channel id must fit and the next one must be refused: with 6 audio
                // channels, 6 is accepted and 7 is not.
                EXPECT_TRUE(zrm_idset_add(&slot->channel_ids, l.rx.num_channels));
                EXPECT_FALSE(zrm_idset_add(&slot->channel_ids, l.rx.num_channels + 1));
                // Starts behind the model's record, because the id set inside it is read again at
                // the end of the test.
                write_tail(slot, sizeof(zrm_rxflow_slot_t), s.rxflow_slot_size);
            }
            for (uint16_t k = 0; k < l.num_interfaces; ++k) {
                ASSERT_TRUE(seen.insert(flow->interfaces[k]).second);
                write_tail(flow->interfaces[k], 0, s.rxflow_interface_size);
            }
        }
        const zrm_resource_handle_media_array_t &ch = m.d->rx->media_channels.media[i];
        for (uint16_t c = 0; c < ch.a.limit; ++c) {
            zrm_rxchannel_t *channel = ch.a.r[c].rxchannel;
            ASSERT_EQ(zrm_rxchannel_num_interfaces(channel), l.num_interfaces);
            for (uint16_t k = 0; k < l.num_interfaces; ++k) {
                ASSERT_TRUE(seen.insert(channel->interfaces[k]).second);
                write_tail(channel->interfaces[k], 0, s.rxchannel_interface_size);
            }
        }
    }
    // The pointer arrays of the sides reach the same pool records.
    const zrm_txflow_t *first_tx = m.d->tx->media_flows.media[0].a.r[0].txflow;
    // Element 0 of each flat array has to be the first record of the first audio flow or channel.
    EXPECT_EQ(m.d->tx->flow_slots[0], first_tx->txchannels.slots[0]);
    EXPECT_EQ(m.d->tx->flow_interfaces[0], first_tx->interfaces[0]);
    const zrm_rxflow_t *first_rx = m.d->rx->media_flows.media[0].a.r[0].rxflow;
    EXPECT_EQ(m.d->rx->flow_slots[0], first_rx->rxchannels.slots[0]);
    EXPECT_EQ(m.d->rx->flow_interfaces[0], first_rx->interfaces[0]);
    EXPECT_EQ(m.d->rx->flow_slot_ids_buffer, first_rx->rxchannels.slots[0]->channel_ids.bytes);
    EXPECT_EQ(m.d->rx->channel_interfaces[0],
              m.d->rx->media_channels.media[0].a.r[0].rxchannel->interfaces[0]);
}

TEST(ZrmLayout, CombinedArraysListTheActiveRecordsByMediaThenTheInactive)
{
    Model m;
    // Copies of the limits with lower transmit counts, 2 audio and 1 video flow, while all 3 + 2
    // receive flows stay active.
    zrm_settings_t audio = kAudio, video = kVideo;
    audio.tx.num_flows = 2;
    audio.rx.num_flows = 3;
    video.tx.num_flows = 1;
    video.rx.num_flows = 2;
    m.capabilities(audio, video);
    zrm_tx_t *tx = zrm_device_get_tx(m.d);
    zrm_rx_t *rx = zrm_device_get_rx(m.d);

    // Every active id answers, in combined order and by media type; nothing past the counts.
    ASSERT_EQ(zrm_tx_num_flows(tx), 3);
    const zrm_resource_handle_array_t *full = tx->flows;
    // The array keeps its full length of 3 + 2 whatever is active; the count of 3 applies to the
    // lookups.
    EXPECT_EQ(full->limit, 5);
    for (uint16_t i = 0; i < full->limit; ++i) // the whole array is the caller's to walk
        EXPECT_NE(full->r[i].ptr, nullptr);
    // Ids start at 1 and indexes at 0. For TARVO_MEDIA__ALL the id is the combined one.
    for (tarvo_id_t id = 1; id <= 3; ++id) {
        zrm_txflow_t *flow = zrm_tx_flow_with_id(tx, id);
        ASSERT_NE(flow, nullptr) << id;
        EXPECT_EQ(zrm_txflow_get_id(flow), id);
        EXPECT_EQ(zrm_tx_flow_at_index(tx, id - 1), flow);
        EXPECT_EQ(zrm_tx_media_flow_with_id(tx, TARVO_MEDIA__ALL, id), flow);
    }
    EXPECT_EQ(zrm_tx_media_flow_with_id(tx, TARVO_MEDIA__AUDIO, 2), zrm_tx_flow_with_id(tx, 2));
    // Video flows are numbered after the 2 active audio flows, so video 1 has combined id 3.
    EXPECT_EQ(zrm_tx_media_flow_with_id(tx, TARVO_MEDIA__VIDEO, 1), zrm_tx_flow_with_id(tx, 3));
    EXPECT_EQ(zrm_tx_media_flow_with_id(tx, TARVO_MEDIA__AUDIO, 3), nullptr); // beyond the current count
    EXPECT_EQ(zrm_tx_flow_with_id(tx, 4), nullptr);
    EXPECT_EQ(zrm_tx_flow_at_index(tx, 3), nullptr);
    // The inactive records follow with id 0: audio 3, then video 2.
    EXPECT_EQ(full->r[3].identity->id, 0);
    EXPECT_EQ(full->r[3].identity->media_type, TARVO_MEDIA__AUDIO);
    EXPECT_EQ(full->r[3].identity->media_id, 3);
    EXPECT_EQ(full->r[4].identity->media_type, TARVO_MEDIA__VIDEO);
    EXPECT_EQ(full->r[4].identity->media_id, 2);

    ASSERT_EQ(zrm_rx_num_flows(rx), 5);
    for (tarvo_id_t id = 1; id <= 5; ++id) {
        zrm_rxflow_t *flow = zrm_rx_flow_with_id(rx, id);
        ASSERT_NE(flow, nullptr) << id;
        EXPECT_EQ(zrm_rxflow_get_id(flow), id);
        EXPECT_EQ(zrm_rx_flow_at_index(rx, id - 1), flow);
    }
    // Here 3 audio flows come first, which makes video 2 the combined id 5.
    EXPECT_EQ(zrm_rx_media_flow_with_id(rx, TARVO_MEDIA__VIDEO, 2), zrm_rx_flow_with_id(rx, 5));
    EXPECT_EQ(zrm_rx_media_flow_with_id(rx, TARVO_MEDIA__AUDIO, 0), nullptr);
    for (tarvo_id_t id = 1; id <= zrm_rx_num_channels(rx); ++id)
        EXPECT_EQ(zrm_rxchannel_get_id(zrm_rx_channel_with_id(rx, id)), id);
    for (tarvo_id_t id = 1; id <= zrm_tx_num_channels(tx); ++id)
        EXPECT_EQ(zrm_txchannel_get_id(zrm_tx_channel_with_id(tx, id)), id);
    for (tarvo_id_t id = 1; id <= zrm_tx_num_labels(tx); ++id)
        EXPECT_EQ(zrm_txlabel_get_id(zrm_tx_label_with_id(tx, id)), id);
    EXPECT_EQ(zrm_tx_num_labels(tx), 6);

    // The spare receive flow is the record after the limited ones, outside the combined array.
    zrm_rxflow_t *spare = zrm_rx__temp_rxflow_for_media(rx, TARVO_MEDIA__AUDIO);
    ASSERT_NE(spare, nullptr);
    // The limit is 3, so the limited records are 0 to 2 and the spare is at 3.
    EXPECT_EQ(spare, m.d->rx->media_flows.media[0].a.r[3].rxflow);
    EXPECT_EQ(spare->r.identity.media_id, 0);
    EXPECT_EQ(spare->rxchannels.max_slots, kAudio.rx.max_flow_slots);

    // A capability change only moves records between active and inactive.
    zrm_txflow_t *audio2 = zrm_tx_flow_with_id(tx, 2);
    audio.tx.num_flows = 1;
    m.capabilities(audio, video);
    EXPECT_EQ(zrm_tx_num_flows(tx), 2);
    EXPECT_EQ(zrm_txflow_get_id(audio2), 0);
    // With one audio flow left, combined id 2 passes to the first video flow.
    EXPECT_EQ(zrm_tx_flow_with_id(tx, 2), m.d->tx->media_flows.media[1].a.r[0].txflow);
}

TEST(ZrmLayout, TheTreeCheckHoldsForOneMediaTypeWithEveryRecordActive)
{
    zrm_struct_sizes_t sizes = larger_sizes();
    zrm_device_t *d = nullptr;
    ASSERT_EQ(zrm_device_new__audio(&kAudio, &sizes, &d), KVO_SUCCESS);
    // Before the capabilities every record is inactive (id 0).
    EXPECT_FALSE(zrm_device_validate_tree(d));
    ASSERT_EQ(zrm_device_update_capabilities_for_audio(d, &kAudio), KVO_SUCCESS);
    EXPECT_TRUE(zrm_device_validate_tree(d));
    // One label fewer than the limit of 6 leaves a record with id 0, which is enough for the tree
    // check to fail.
    zrm_settings_t fewer = kAudio;
    fewer.tx.num_labels = 5;
    ASSERT_EQ(zrm_device_update_capabilities_for_audio(d, &fewer), KVO_SUCCESS);
    EXPECT_FALSE(zrm_device_validate_tree(d));
    zrm_device_delete(d);
}

} // namespace
