// Receive bundles: 2.0.4 records with maps and status, 2.8.0 records with slices, mixed lists,
// and received records that are short, truncated or chained in loops.
#include <gtest/gtest.h>

#include "zrcp_test_packet.h"
#include "zrcp_rxbundle.h"

namespace {

// The init has to come first, since `f` starts out with undefined contents and the setters fill in
// just the rate and the encoding.
zrcp_channel_format_t format_48k(uint16_t encoding = 24)
{
    zrcp_channel_format_t f;
    zrcp_channel_format_init(&f);
    zrcp_channel_format_set_rate(&f, 48000);
    zrcp_channel_format_set_encoding(&f, encoding);
    return f;
}

// EXPECT is used because the ASSERT macros return without a value and so do not compile in a
// function that returns one.
zrcp_sockaddr_t inet(const char *addr, uint16_t port)
{
    zrcp_sockaddr_t sa;
    EXPECT_TRUE(zrcp_sockaddr_init_inet_str(&sa, addr, port));
    return sa;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The record has 18 fixed bytes, then 16-bit slots: two for addresses, three for maps and one for
// the status, 18 + 4 + 6 + 2 = 30. From 16 it ends at 46, where the maps start.
TEST(ZrcpRxBundle204, RecordMapsAddressesAndStatusRoundTrip)
{
    Pkt b;
    b.head(ZRCP_OP_RX_bundle_query, 0x2600);
    // 10 + 2 + 1 * 2 = 14 is the end of the slot array. The record itself starts at 16, behind two
    // bytes of padding.
    ASSERT_EQ(zgcp_array_msg_buffer_init(b.buf(), 1, 2), 14);
    const zrcp_channel_format_t fmt = format_48k();
    zrcp_204_rx_bundle_t *r = zrcp_204_rx_bundles_alloc(b.buf(), 5, &fmt, 2, 3, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(b.at(r), 16u);
    // 30-byte record, then one 12-byte block of three 2-word maps.
    EXPECT_EQ(b.size(), 16 + 30 + 12);
    // The map slots follow the two address slots. Each map has two words, so the offsets step by 4
    // bytes: 46, 50, 54.
    EXPECT_EQ(b.be16(16 + 18 + 4), 46);
    EXPECT_EQ(b.be16(16 + 18 + 6), 50);
    EXPECT_EQ(b.be16(16 + 18 + 8), 54);
    EXPECT_EQ(b.be16(16 + 28), 0); // status slot

    zrcp_rx_channel_map_t *m1 = zrcp_204_rx_bundle_chan_map_editable(r, b.buf(), 1);
    ASSERT_EQ(b.at(m1), 50u);
    // Channel ids count from 1 and sixteen share a word. Channel 16 is the top bit of the first
    // word, 0x8000, and channel 17 the lowest bit of the second, 0x0001. Channel 0 does not exist
    // and sets nothing.
    zrcp_rx_channel_map_set_has_chan(m1, 2, 17);
    zrcp_rx_channel_map_set_has_chan(m1, 2, 16);
    zrcp_rx_channel_map_set_has_chan(m1, 2, 33); // beyond two words: nothing
    zrcp_rx_channel_map_set_has_chan(m1, 2, 0);
    EXPECT_EQ(Bytes(b.bytes() + 50, b.bytes() + 54), (Bytes{0x80, 0x00, 0x00, 0x01}));

    const zrcp_sockaddr_t a0 = inet("10.0.0.5", 4440);
    ASSERT_TRUE(zrcp_204_rx_bundle_set_addr(r, b.buf(), 0, &a0));
    // The record was allocated with two address slots, so index 2 has no place.
    EXPECT_FALSE(zrcp_204_rx_bundle_set_addr(r, b.buf(), 2, &a0));
    ASSERT_TRUE(zrcp_rx_bundle_set_status(r, b.buf(), 9, 3, 1000000));
    zrcp_util_aes67_flow_info_t info;
    zrcp_util_aes67_flow_info_init(&info);
    info.fields = ZRCP_AES67_FLOW_INFO_FIELD__SDP_SESSION_ID;
    info.sdp_session_id = 0x1122334455667788ull;
    // The flow class joins a status that was set before it. The checks further down make sure that
    // the subscription value 9, the receiving value 3 and the latency survive this.
    ASSERT_TRUE(zrcp_rx_bundle_set_flow_class_aes67(r, b.buf(), &info));

    const Received rx(b.wire());
    ASSERT_TRUE(zrcp_204_rx_bundles_validate(rx.packet()));
    ASSERT_TRUE(zrcp_rx_bundles_validate(rx.packet()));
    const zrcp_204_rx_bundle_t *got = zrcp_204_rx_bundles_at_index(rx.packet(), 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(zrcp_204_rx_bundle_id(got), 5);
    EXPECT_EQ(zrcp_204_rx_bundle_nchan(got), 3);
    EXPECT_EQ(zrcp_channel_format_rate(&got->_format), 48000u);
    const zrcp_sockaddr_t *sa = zrcp_204_rx_bundle_addr(got, rx.packet(), 0);
    ASSERT_NE(sa, nullptr);
    EXPECT_TRUE(zrcp_sockaddr_equal(sa, &a0));
    // Slot 1 was never filled and holds 0, which reads as no address.
    EXPECT_EQ(zrcp_204_rx_bundle_addr(got, rx.packet(), 1), nullptr);
    const zrcp_rx_channel_map_t *map = zrcp_204_rx_bundle_chan_map(got, rx.packet(), 1);
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(zrcp_rx_channel_map_has_chan(map, 2, 17));
    EXPECT_TRUE(zrcp_rx_channel_map_has_chan(map, 2, 16));
    EXPECT_FALSE(zrcp_rx_channel_map_has_chan(map, 2, 1));
    EXPECT_FALSE(zrcp_rx_channel_map_has_chan(map, 2, 0));
    // The width bounds the test: channel 17 is not in a one-word map.
    EXPECT_FALSE(zrcp_rx_channel_map_has_chan(map, 1, 17));
    EXPECT_EQ(zrcp_204_rx_bundle_chan_map(got, rx.packet(), 3), nullptr);

    const zrcp_rx_bundle_status_t *st = zrcp_rx_bundle_status(got, rx.packet());
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(zrcp_rx_bundle_status_sub(st), 9);
    EXPECT_EQ(zrcp_rx_bundle_status_receiving(st), 3);
    EXPECT_EQ(zrcp_rx_bundle_status_latency_ns(st), 1000000u);
    // The size counts 16-bit words, so the segment takes 16 bytes.
    EXPECT_EQ(st->_size, 8);
    EXPECT_EQ(zrcp_rx_bundle_status_flow_class(st, rx.packet()), ZRCP_FLOW_CLASS_AES67);
    zrcp_util_aes67_flow_info_t back;
    ASSERT_TRUE(zrcp_rx_bundle_status_aes67(st, rx.packet(), &back));
    EXPECT_EQ(back.sdp_session_id, 0x1122334455667788ull);
}

// With neither address nor map slots the record is 18 fixed bytes plus the status slot, 20 in all,
// and ends at 36. The format and the map width of 4 are passed in, but their bytes stay zero.
TEST(ZrcpRxBundle204, NoAddressesNoChannelsIsTwentyBytesWithOnlyTheId)
{
    Pkt b;
    b.head(ZRCP_OP_RX_bundle_configure);
    zgcp_array_msg_buffer_init(b.buf(), 1, 2);
    const zrcp_channel_format_t fmt = format_48k();
    ASSERT_NE(zrcp_204_rx_bundles_alloc(b.buf(), 0x0102, &fmt, 0, 0, 4), nullptr);
    EXPECT_EQ(b.wire(),
              concat({{0x28, 0x0d, 0, 36, 0, 1, 0x32, 0x01, 0, 0, 1, 1, 0, 16, 0, 0, 1, 2}, Bytes(18, 0)}));
}

// The maps need 3 * 4 * 2 = 24 bytes, which would take the packet from 42 to 66 with a capacity of
// 50. The record has been placed by then, so size, slot and count must all return to their earlier
// state.
TEST(ZrcpRxBundle204, MapBlockThatDoesNotFitRollsTheRecordBack)
{
    // Room for the record (16 + 26 = 42) but not for its 3 x 4-word maps.
    Pkt b(50);
    b.head(ZRCP_OP_RX_bundle_configure);
    zgcp_array_msg_buffer_init(b.buf(), 2, 2);
    const Bytes before = b.wire();
    EXPECT_EQ(zrcp_204_rx_bundles_alloc(b.buf(), 1, nullptr, 0, 3, 4), nullptr);
    EXPECT_EQ(b.wire(), before);
    EXPECT_EQ(zgcp_array_msg_count(b.packet()), 0u);
    // The entry is free again for a flow that fits.
    EXPECT_NE(zrcp_204_rx_bundles_alloc(b.buf(), 1, nullptr, 0, 1, 1), nullptr);
    EXPECT_EQ(zgcp_array_msg_count(b.packet()), 1u);
}

TEST(ZrcpRxBundle204, ReceivedItemsOutsideThePacketAreRefused)
{
    // One record at 16: naddr 1, nchan 1, width 4; address slot -> 40 (valid), map slot -> 48
    // whose 8 bytes would run past the 52-byte packet; status slot -> 48.
    Bytes body = {1, 1, 0, 16, 0, 0};
    // From record byte 12 on come the address count, the channel count and the map width, then the
    // slots from byte 18. The record is 24 bytes long and ends at 40, where the address begins.
    Bytes rec = {0, 9, 0, 0, 0, 0, 0xbb, 0x80, 0, 0, 0, 0, 0, 1, 0, 1, 0, 4, 0, 40, 0, 48, 0, 48};
    body.insert(body.end(), rec.begin(), rec.end());
    Bytes addr = {8, 2, 0x11, 0x58, 10, 0, 0, 1};
    body.insert(body.end(), addr.begin(), addr.end());
    body.insert(body.end(), {0, 0, 0, 8}); // 12 status bytes would be needed; only 4 here
    Received rx(make_packet(0x2600, ZRCP_OP_RX_bundle_query, body));
    ASSERT_EQ(rx.mem.size(), 52u);
    const zrcp_204_rx_bundle_t *r = zrcp_204_rx_bundles_at_index(rx.packet(), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(zrcp_204_rx_bundle_addr(r, rx.packet(), 0), nullptr);
    EXPECT_EQ(zrcp_204_rx_bundle_chan_map(r, rx.packet(), 0), nullptr);
    EXPECT_EQ(zrcp_rx_bundle_status(r, rx.packet()), nullptr);
    // Validation looks at whether the records and their slots fit, not at what the slots point to.
    // This packet passes although its map and status are cut, so callers still have to check each
    // item for null.
    EXPECT_TRUE(zrcp_rx_bundles_validate(rx.packet()));

    // An address count that claims slots beyond the packet fails validation, and those slots
    // read as absent.
    rx.put16(16 + 12, 200);
    EXPECT_FALSE(zrcp_rx_bundles_validate(rx.packet()));
    EXPECT_FALSE(zrcp_204_rx_bundles_validate(rx.packet()));
    EXPECT_EQ(zrcp_204_rx_bundle_addr(r, rx.packet(), 150), nullptr);
    EXPECT_EQ(zrcp_rx_bundle_status(r, rx.packet()), nullptr);
}

// The writer stores the status segment whatever version the head has; the reader is the one that
// looks at the version. With 0x2500 it gives null although the slot at 34 is filled.
TEST(ZrcpRxBundle204, StatusIsGatedOnVersionAndItsDeclaredSize)
{
    Pkt b;
    b.head(ZRCP_OP_RX_bundle_query, 0x2500);
    zgcp_array_msg_buffer_init(b.buf(), 1, 2);
    zrcp_204_rx_bundle_t *r = zrcp_204_rx_bundles_alloc(b.buf(), 1, nullptr, 0, 0, 0);
    ASSERT_TRUE(zrcp_rx_bundle_set_flow_class(r, b.buf(), ZRCP_FLOW_CLASS_AES67, 0));
    ASSERT_NE(b.be16(16 + 18), 0);
    Received old(b.wire());
    EXPECT_EQ(zrcp_rx_bundle_status(zrcp_204_rx_bundles_at_index(old.packet(), 0), old.packet()), nullptr);

    // 0x2600 with a segment that declares 8 words but is cut after 12 bytes: the status is
    // there, its flow class is not.
    Bytes cut = b.wire();
    // The first two bytes are the version, so the same bytes now count as 0x2600. The size in
    // bytes 2 and 3 is rewritten after the cut to match what is left.
    cut[0] = 0x26;
    cut[1] = 0x00;
    cut.resize(cut.size() - 4);
    cut[2] = 0;
    cut[3] = static_cast<uint8_t>(cut.size());
    Received rx(cut);
    const zrcp_204_rx_bundle_t *got = zrcp_204_rx_bundles_at_index(rx.packet(), 0);
    const zrcp_rx_bundle_status_t *st = zrcp_rx_bundle_status(got, rx.packet());
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(zrcp_rx_bundle_status_flow_class(st, rx.packet()), ZRCP_FLOW_CLASS_UNDEF);
    zrcp_util_aes67_flow_info_t info;
    EXPECT_FALSE(zrcp_rx_bundle_status_aes67(st, rx.packet(), &info));
}

// The record takes 48 bytes, 16..63, and the slices are chained behind it at 64 and 76. A slice
// has a 6-byte head of start id, channel count and next offset, followed by one slot byte per
// channel.
TEST(ZrcpRxBundle280, SliceBuilderGoldenBytes)
{
    Pkt b;
    b.head(ZRCP_OP_RX_bundle_configure);
    zgcp_array_msg_buffer_init(b.buf(), 1, 2);
    const zrcp_channel_format_t fmt = format_48k();
    zrcp_280_rx_bundle_t *r = zrcp_280_rx_bundles_alloc(b.buf(), 7, &fmt, 0, 2);
    ASSERT_NE(r, nullptr);
    // The open slice is collected in this buffer and goes into the packet when it is closed,
    // either by a channel that needs a new slice or by the final call. Without that last call the
    // slice starting at 14 would be missing.
    uint8_t scratch[32];
    zrcp_util_rx_add_channel_map_t m{};
    m.data = &r->channels;
    m.p = b.buf();
    m.map.map = scratch;
    m.map.len = sizeof scratch;
    EXPECT_TRUE(zrcp_util_rx_add_channel_map__add_chan(&m, 1, 1));
    EXPECT_TRUE(zrcp_util_rx_add_channel_map__add_chan(&m, 2, 1));
    // Channels 3 and 4 are skipped and get slot 0. The slice then covers ids 1..5, and its count
    // is rounded up to 6, so one more zero byte follows.
    EXPECT_TRUE(zrcp_util_rx_add_channel_map__add_chan(&m, 5, 2));
    EXPECT_TRUE(zrcp_util_rx_add_channel_map__add_chan(&m, 14, 3)); // 8 unmapped ids: new slice
    EXPECT_TRUE(zrcp_util_rx_add_channel_map__finish(&m));

    const Bytes expected = concat({
        {0x28, 0x0d, 0, 84, 0, 1, 0x32, 0x01, 0, 0},
        {1, 1, 0, 16, 0, 0},
        {0, 7, 0x40, 0, 0, 0, 0xbb, 0x80, 0, 0, 0, 24},
        Bytes(24, 0),
        {0, 2, 0, 64},
        Bytes(8, 0),
        {0, 1, 0, 6, 0, 76, 1, 1, 0, 0, 2, 0},
        {0, 14, 0, 2, 0, 0, 3, 0},
    });
    EXPECT_EQ(b.wire(), expected);

    const Received rx(b.wire());
    zrcp_rx_bundle_compat_t c;
    // The result tells the kind of record: 2 for a 2.8.0 record, 1 for a 2.0.4 record and 0 for
    // none.
    ASSERT_EQ(zrcp_rx_bundles_get_at_index(rx.packet(), 0, &c), 2u);
    const zrcp_280_rx_channel_map_t *s = zrcp_280_rx_bundle_channel_map(c.v2_8, rx.packet());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(zrcp_280_rx_channel_map_start_id(s), 1);
    // The index is relative to the start id: entry 4 of a slice starting at 1 is channel 5.
    EXPECT_EQ(zrcp_280_rx_channel_map_slot(s, 4), 2);
    s = zrcp_280_rx_next_channel_map(s, rx.packet());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(zrcp_280_rx_channel_map_start_id(s), 14);
    EXPECT_EQ(zrcp_280_rx_channel_map_slot(s, 0), 3);
    // The second slice has two entries, so index 2 is outside it and reads as 0, the same as an
    // unmapped channel.
    EXPECT_EQ(zrcp_280_rx_channel_map_slot(s, 2), 0);
    EXPECT_EQ(zrcp_280_rx_next_channel_map(s, rx.packet()), nullptr);
}

// A refused channel must neither close nor change the open slice. The slots read back at the end
// show just the accepted calls.
TEST(ZrcpRxBundle280, SliceBuilderRefusals)
{
    Pkt b;
    b.head(ZRCP_OP_RX_bundle_configure);
    zgcp_array_msg_buffer_init(b.buf(), 1, 2);
    zrcp_280_rx_bundle_t *r = zrcp_280_rx_bundles_alloc(b.buf(), 1, nullptr, 0, 4);
    uint8_t scratch[8];
    zrcp_util_rx_add_channel_map_t m{};
    m.data = &r->channels;
    m.p = b.buf();
    m.map.map = scratch;
    m.map.len = sizeof scratch;
    // Channel ids start at 1, and slot 0 means unmapped, so a 0 is refused in either place.
    EXPECT_FALSE(zrcp_util_rx_add_channel_map__add_chan(&m, 0, 1));
    EXPECT_FALSE(zrcp_util_rx_add_channel_map__add_chan(&m, 3, 0));
    EXPECT_TRUE(zrcp_util_rx_add_channel_map__finish(&m)); // nothing open
    EXPECT_TRUE(zrcp_util_rx_add_channel_map__add_chan(&m, 3, 1));
    EXPECT_TRUE(zrcp_util_rx_add_channel_map__add_chan(&m, 6, 2));
    EXPECT_FALSE(zrcp_util_rx_add_channel_map__add_chan(&m, 3, 2)); // at the slice start
    EXPECT_FALSE(zrcp_util_rx_add_channel_map__add_chan(&m, 2, 2)); // before it
    EXPECT_FALSE(zrcp_util_rx_add_channel_map__add_chan(&m, 6, 4)); // repeated inside the slice
    EXPECT_TRUE(zrcp_util_rx_add_channel_map__add_chan(&m, 4, 3));  // a gap filled in
    // The slice starts at 3 and the scratch has 8 entries, so it can reach up to channel 10.
    EXPECT_TRUE(zrcp_util_rx_add_channel_map__add_chan(&m, 11, 1)); // beyond the scratch: new slice
    EXPECT_TRUE(zrcp_util_rx_add_channel_map__finish(&m));
    const Received rx(b.wire());
    const zrcp_280_rx_channel_map_t *s =
        zrcp_280_rx_bundle_channel_map(zrcp_280_rx_bundles_at_index(rx.packet(), 0), rx.packet());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(zrcp_280_rx_channel_map_nchan(s), 4);
    Bytes slots;
    for (unsigned i = 0; i < 4; ++i)
        slots.push_back(zrcp_280_rx_channel_map_slot(s, i));
    // Channels 3, 4, 5 and 6 in order: 4 was filled in later with slot 3, and 5 was never given,
    // so it stays 0.
    EXPECT_EQ(slots, (Bytes{1, 3, 0, 2}));
    s = zrcp_280_rx_next_channel_map(s, rx.packet());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(zrcp_280_rx_channel_map_start_id(s), 11);
}

// The record keeps the address count it was given, 3, although it has places for two addresses. A
// reader going by the count must therefore expect null for an index below it.
TEST(ZrcpRxBundle280, AddressesAndAes67InTheRecord)
{
    Pkt b;
    b.head(ZRCP_OP_RX_bundle_configure);
    zgcp_array_msg_buffer_init(b.buf(), 1, 2);
    zrcp_280_rx_bundle_t *r = zrcp_280_rx_bundles_alloc(b.buf(), 3, nullptr, 3, 8);
    const zrcp_sockaddr_t a = inet("239.1.2.3", 5004);
    EXPECT_TRUE(zrcp_280_rx_bundle_set_addr(r, b.buf(), 1, &a));
    EXPECT_FALSE(zrcp_280_rx_bundle_set_addr(r, b.buf(), 2, &a)); // only two are stored
    zrcp_util_aes67_flow_info_t info;
    zrcp_util_aes67_flow_info_init(&info);
    info.fields = ZRCP_AES67_FLOW_INFO_FIELD__PAYLOAD_TYPE;
    info.payload_type = 97;
    ASSERT_TRUE(zrcp_280_rx_bundle_set_flow_class_aes67(r, b.buf(), &info));
    // Latency and status have fixed places in this kind of record. These setters take no buffer
    // and cannot fail for lack of room, unlike the status segment of a 2.0.4 record.
    zrcp_280_rx_bundle_set_latency_ns(r, 2000000);
    zrcp_280_rx_bundle_set_status(r, 9, 1);

    const Received rx(b.wire());
    ASSERT_TRUE(zrcp_rx_bundles_validate(rx.packet()));
    const zrcp_280_rx_bundle_t *got = zrcp_280_rx_bundles_at_index(rx.packet(), 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(zrcp_280_rx_bundle_naddr(got), 3);
    EXPECT_EQ(zrcp_280_rx_bundle_nslots(got), 8);
    EXPECT_EQ(zrcp_280_rx_bundle_latency_ns(got), 2000000u);
    EXPECT_EQ(zrcp_280_rx_bundle_sub(got), 9);
    EXPECT_EQ(zrcp_280_rx_bundle_addr(got, rx.packet(), 0), nullptr);
    ASSERT_NE(zrcp_280_rx_bundle_addr(got, rx.packet(), 1), nullptr);
    EXPECT_TRUE(zrcp_sockaddr_equal(zrcp_280_rx_bundle_addr(got, rx.packet(), 1), &a));
    EXPECT_EQ(zrcp_280_rx_bundle_addr(got, rx.packet(), 2), nullptr);
    zrcp_util_aes67_flow_info_t back;
    ASSERT_TRUE(zrcp_280_rx_bundle_aes67(got, rx.packet(), &back));
    EXPECT_EQ(back.payload_type, 97);
    // No slice was added, so the record's first slice offset is still empty.
    EXPECT_EQ(zrcp_280_rx_bundle_channel_map(got, rx.packet()), nullptr);
}

// The first record has 18 + 2 + 4 + 2 = 26 bytes and ends at 42. Its two one-word maps end at 46,
// the next record is aligned to 48, and its 48 bytes bring the packet to 96.
TEST(ZrcpRxBundles, MixedMessageIndexes)
{
    Pkt b;
    b.head(ZRCP_OP_RX_bundle_query);
    zgcp_array_msg_buffer_init(b.buf(), 2, 2);
    ASSERT_NE(zrcp_204_rx_bundles_alloc(b.buf(), 1, nullptr, 1, 2, 1), nullptr);
    ASSERT_NE(zrcp_280_rx_bundles_alloc(b.buf(), 2, nullptr, 0, 2), nullptr);
    EXPECT_EQ(Bytes(b.bytes() + 10, b.bytes() + 16), (Bytes{2, 2, 0, 16, 0, 48}));
    EXPECT_EQ(b.be16(16 + 20), 42); // maps behind the 26-byte record
    EXPECT_EQ(b.be16(16 + 22), 44);
    EXPECT_EQ(b.size(), 96);

    const Received rx(b.wire());
    ASSERT_TRUE(zrcp_rx_bundles_validate(rx.packet()));
    zrcp_rx_bundle_compat_t c;
    EXPECT_EQ(zrcp_rx_bundles_get_at_index(rx.packet(), 0, &c), 1u);
    EXPECT_NE(c.v2_0, nullptr);
    EXPECT_EQ(c.v2_8, nullptr);
    // `common` points at the same record as the member of its kind, and the member of the other
    // kind is null. That is how a caller can tell which layout to use.
    EXPECT_EQ(c.common, c.v2_0);
    EXPECT_EQ(zrcp_rx_bundles_get_at_index(rx.packet(), 1, &c), 2u);
    EXPECT_EQ(c.v2_0, nullptr);
    EXPECT_EQ(zrcp_280_rx_bundle_id(c.v2_8), 2);
    // The output may be null when just the kind is wanted. Index 2 is behind the last entry.
    EXPECT_EQ(zrcp_rx_bundles_get_at_index(rx.packet(), 2, nullptr), 0u);
    // Each of these readers refuses a record of the other kind, because reading it with the wrong
    // layout would give unrelated values.
    EXPECT_EQ(zrcp_204_rx_bundles_at_index(rx.packet(), 1), nullptr);
    EXPECT_EQ(zrcp_280_rx_bundles_at_index(rx.packet(), 0), nullptr);
}

TEST(ZrcpRxBundles, Truncated280RecordGivesNothing)
{
    // One entry at 16 and a record carrying _MAP_28 that the packet cuts after 30 bytes.
    Bytes body = {1, 1, 0, 16, 0, 0, 0, 4, 0x40, 0};
    body.resize(6 + 30, 0);
    Received rx(make_packet(0x280d, ZRCP_OP_RX_bundle_query, body));
    // The record needs bytes 16..63, but the packet ends at 46. The 30 bytes there would be enough
    // for a small 2.0.4 record, yet the flag 0x4000 must keep it from being read as one.
    ASSERT_EQ(rx.mem.size(), 46u);
    // `c` is not initialised here, so the null checks below also prove that a failing call clears
    // it.
    zrcp_rx_bundle_compat_t c;
    EXPECT_EQ(zrcp_rx_bundles_get_at_index(rx.packet(), 0, &c), 0u);
    EXPECT_EQ(c.common, nullptr);
    EXPECT_EQ(c.v2_8, nullptr);
    EXPECT_EQ(zrcp_280_rx_bundles_at_index(rx.packet(), 0), nullptr);
    EXPECT_EQ(zrcp_204_rx_bundles_at_index(rx.packet(), 0), nullptr);
    EXPECT_FALSE(zrcp_rx_bundles_validate(rx.packet()));
}

// A link is followed when it points behind the current slice. Offsets then grow with each step, so
// a walk over received data has to end whatever the links say.
TEST(ZrcpRxBundles, SliceChainsOnlyMoveOn)
{
    Pkt b;
    b.head(ZRCP_OP_RX_bundle_query);
    zgcp_array_msg_buffer_init(b.buf(), 1, 2);
    zrcp_280_rx_bundle_t *r = zrcp_280_rx_bundles_alloc(b.buf(), 1, nullptr, 0, 1);
    // Without a previous slice the new one is linked from the record; given `s1`, the next is
    // linked from that slice. The link is the 16-bit word at byte 4 of a slice, which the cases
    // overwrite.
    zrcp_280_rx_channel_map_t *s1 = zrcp_280_rx_flow_channels_add_slice(&r->channels, b.buf(), nullptr, 1, 2);
    zrcp_280_rx_channel_map_t *s2 = zrcp_280_rx_flow_channels_add_slice(&r->channels, b.buf(), s1, 20, 2);
    ASSERT_NE(s2, nullptr);
    const size_t s1_at = b.at(s1), s2_at = b.at(s2);

    struct Case {
        const char *what;
        size_t link_at;  // where the rogue link is written
        uint16_t target; // where it points
        unsigned slices; // slices the walk yields
    };
    const Case cases[] = {
        {"self-reference", s2_at + 4, static_cast<uint16_t>(s2_at), 2},
        {"back to the first", s2_at + 4, static_cast<uint16_t>(s1_at), 2},
        {"into its own bytes", s1_at + 4, static_cast<uint16_t>(s1_at + 2), 1},
        {"past the end", s2_at + 4, 0xfff0, 2},
    };
    for (const Case &k : cases) {
        // Each case damages a fresh copy, so one bad link does not carry over to the next.
        Bytes w = b.wire();
        w[k.link_at] = uint8_t(k.target >> 8);
        w[k.link_at + 1] = uint8_t(k.target);
        const Received rx(w);
        unsigned n = 0;
        // The limit of 100 turns an endless chain into a failed count instead of a test that
        // hangs.
        for (const zrcp_280_rx_channel_map_t *s =
                 zrcp_280_rx_bundle_channel_map(zrcp_280_rx_bundles_at_index(rx.packet(), 0), rx.packet());
             s && n < 100; s = zrcp_280_rx_next_channel_map(s, rx.packet()))
            ++n;
        EXPECT_EQ(n, k.slices) << k.what;
    }
}

// The flag is the word at 10, and the query is 10 + 6 = 16 bytes long. Calling the init again on
// the same packet rewrites that word from 1 to 0.
TEST(ZrcpRxBundles, ErrorQueryBytes)
{
    Pkt b;
    b.head(ZRCP_OP_RX_bundles_error_flags_query);
    ASSERT_EQ(zrcp_rx_bundles_error_query_init(b.buf(), true), 16);
    EXPECT_EQ(b.wire(), (Bytes{0x28, 0x0d, 0, 16, 0, 1, 0x40, 0, 0, 0, 0, 1, 0, 1, 0, 0}));
    zrcp_rx_bundles_error_query_init(b.buf(), false);
    EXPECT_EQ(b.be16(10), 0);
    // 12 bytes hold the head but not the whole query, so the result is 0 instead of a size.
    Pkt tiny(12);
    tiny.head(ZRCP_OP_RX_bundles_error_flags_query);
    EXPECT_EQ(zrcp_rx_bundles_error_query_init(tiny.buf(), true), 0);
}

} // namespace
