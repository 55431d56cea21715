// Receive channel, subscription, relabel and channel status entries.
#include <gtest/gtest.h>

#include "zrcp.h"
#include "zrcp_test_packet.h"

namespace {

// Entries hold offsets into one pool of strings. A name already in the packet is found without
// regard to case, whether it came in as a device or as a channel, and its offset is used again.
// The exact bytes check the layout as well as the sharing.
TEST(ZrcpRxSubscribe, DeviceNameStoredOnceForTwoChannels)
{
    Pkt p;
    p.head(ZRCP_OP_RX_subscribe_warn);
    // The result is the offset just past the reserved entries, where the first string goes: 12
    // bytes of header and counts plus 4 entries of 6 bytes make 36.
    ASSERT_EQ(zgcp_array_msg_buffer_init(p.buf(), 4, ZRCP_RX_SUBSCRIPTION_SIZE), 36);
    ASSERT_NE(zrcp_204_rx_sub_req_alloc_str(p.buf(), 1, "Out L", "stage-box"), nullptr);
    // "Stage-Box" differs from the stored "stage-box" in case alone, so this entry gets offset 42
    // again and adds just the 6 bytes of "Out R".
    ASSERT_NE(zrcp_204_rx_sub_req_alloc_str(p.buf(), 2, "Out R", "Stage-Box"), nullptr);
    // A channel named like an earlier device reuses that string too.
    ASSERT_NE(zrcp_204_rx_sub_req_alloc_str(p.buf(), 3, "STAGE-BOX", "mixer"), nullptr);
    // A null channel with an empty host is accepted as a pair and stores no string; both offsets
    // are 0.
    ASSERT_NE(zrcp_204_rx_sub_req_alloc_str(p.buf(), 4, nullptr, ""), nullptr);
    // Strings follow the entries in order of first use, each with its terminator: "Out L" at 36,
    // "stage-box" at 42, "Out R" at 52 and "mixer" at 58. They end at 64, the length in the third
    // and fourth bytes.
    EXPECT_EQ(p.wire(), (Bytes{0x28, 0x0d, 0,   64,  0,   1,   0x30, 0x12, 0,   0,   4,   4,   0,   1,
                               0,    36,   0,   42,           // Out L @ stage-box
                               0,    2,    0,   52,  0,   42, // Out R @ (the same device string)
                               0,    3,    0,   42,  0,   58, // STAGE-BOX @ mixer
                               0,    4,    0,   0,   0,   0,  // unsubscribe
                               'O',  'u',  't', ' ', 'L', 0,   's',  't',  'a', 'g', 'e', '-', 'b', 'o',
                               'x',  0,    'O', 'u', 't', ' ', 'R',  0,    'm', 'i', 'x', 'e', 'r', 0}));

    Received r(p.wire());
    ASSERT_EQ(zgcp_array_msg_count(r.packet()), 4u);
    const zrcp_204_rx_subscription_t *e = zrcp_204_rx_sub_req_at_index(r.packet(), 1);
    EXPECT_EQ(zrcp_204_rx_subscription_id(e), 2);
    EXPECT_STREQ(zrcp_204_rx_subscription_channel(e, r.packet()), "Out R");
    // A reader sees the spelling that was stored first, not the one passed for this entry.
    EXPECT_STREQ(zrcp_204_rx_subscription_host(e, r.packet()), "stage-box");
    e = zrcp_204_rx_sub_req_at_index(r.packet(), 3);
    // Offset 0 reads back as a null pointer, not as an empty string.
    EXPECT_EQ(zrcp_204_rx_subscription_channel(e, r.packet()), nullptr);
    EXPECT_EQ(zrcp_204_rx_sub_req_at_index(r.packet(), 4), nullptr);
}

// A refused request must leave both the packet size and the entry count alone, so that later
// entries can still be added to the same packet.
TEST(ZrcpRxSubscribe, RefusalsAddNothing)
{
    // Two 6-byte entries after the 12 bytes of header and counts end at 24, which leaves 20 of the
    // 44 bytes for strings.
    Pkt p(44);
    p.head(ZRCP_OP_RX_subscribe_warn);
    zgcp_array_msg_buffer_init(p.buf(), 2, ZRCP_RX_SUBSCRIPTION_SIZE);
    // Channel and host must be given together. A channel with a null host, or a host with an empty
    // channel, is refused and takes neither an entry nor string space.
    EXPECT_EQ(zrcp_204_rx_sub_req_alloc_str(p.buf(), 1, "Out L", nullptr), nullptr);
    EXPECT_EQ(zrcp_204_rx_sub_req_alloc_str(p.buf(), 1, "", "dev"), nullptr);
    EXPECT_EQ(p.size(), 24);
    // Room for the channel name but not the device name: the channel name is taken back.
    EXPECT_EQ(zrcp_204_rx_sub_req_alloc_str(p.buf(), 1, "0123456789", "abcdefghijk"), nullptr);
    // The channel name alone would end at 24 + 11 = 35 and fit, but the 12 bytes of the device
    // name would then reach 47. Without the rollback the size here would be 35.
    EXPECT_EQ(p.size(), 24);
    EXPECT_EQ(zgcp_array_msg_count(p.packet()), 0u);
    ASSERT_NE(zrcp_204_rx_sub_req_alloc_str(p.buf(), 1, "a", "b"), nullptr);
    // An entry with both offsets 0 still uses up a reserved place, here the second and last.
    ASSERT_NE(zrcp_204_rx_sub_req_alloc(p.buf(), 2, 0, 0), nullptr);
    EXPECT_EQ(zrcp_204_rx_sub_req_alloc_str(p.buf(), 3, "c", "d"), nullptr) << "no reserved entry left";
    // "a" and "b" take 2 bytes each, 24 + 4 = 28, so the refused "c" and "d" left nothing behind.
    EXPECT_EQ(p.size(), 28);
    // The lookup ignores case: "B" finds the "b" at 26, behind "a" at 24. 0 can stand for "not
    // found" because the header lies there.
    EXPECT_EQ(host_of(zrcp_204_rx_sub_req_find_name(p.buf(), "B", false)), 26);
    EXPECT_EQ(zrcp_204_rx_sub_req_find_name(p.buf(), "x", false), 0);
}

// Three kinds of label must stay distinct on the wire: a text, no label (offset 0) and an empty
// label (the offset of a lone terminator).
TEST(ZrcpRxRelabel, Entries)
{
    Pkt p;
    p.head(ZRCP_OP_RX_relabel);
    zgcp_array_msg_buffer_init(p.buf(), 3, ZRCP_CHANNEL_LABEL_SIZE);
    EXPECT_EQ(zrcp_204_rx_relabel_alloc_with_label(p.buf(), 0, "never"), nullptr);
    EXPECT_EQ(p.size(), 24) << "no string stored for channel 0";
    // The variant that takes a ready offset refuses channel 0 as well.
    EXPECT_EQ(zrcp_204_rx_relabel_alloc(p.buf(), 0, raw_of(24)), nullptr);
    ASSERT_NE(zrcp_204_rx_relabel_alloc_with_label(p.buf(), 5, "Vox"), nullptr);
    ASSERT_NE(zrcp_204_rx_relabel_alloc_with_label(p.buf(), 6, nullptr), nullptr);
    ASSERT_NE(zrcp_204_rx_relabel_alloc_with_label(p.buf(), 7, ""), nullptr);
    EXPECT_EQ(zrcp_204_rx_relabel_alloc_with_label(p.buf(), 8, "full"), nullptr);
    // Three 4-byte entries end at 24, "Vox" fills 24 to 27 and the empty label is the single byte
    // at 28, 29 in total. "full" is missing because no reserved entry was left for it.
    EXPECT_EQ(p.wire(), (Bytes{0x28, 0x0d, 0, 29, 0, 1, 0x30, 0x01, 0,  0,   3,   3,   0, 5, 0,
                               24,   0,    6, 0,  0, 0, 7,    0,    28, 'V', 'o', 'x', 0, 0}));
    Received r(p.wire());
    const zrcp_channel_label_t *e = zrcp_204_rx_relabel_at_index(r.packet(), 0);
    EXPECT_EQ(zrcp_channel_label_id(e), 5);
    EXPECT_STREQ(zrcp_channel_label_label(e, r.packet()), "Vox");
    EXPECT_EQ(zrcp_channel_label_label(zrcp_204_rx_relabel_at_index(r.packet(), 1), r.packet()), nullptr);
    EXPECT_STREQ(zrcp_channel_label_label(zrcp_204_rx_relabel_at_index(r.packet(), 2), r.packet()), "");
}

// The status per interface lies in an array outside the entry. The first successful set creates
// it, and the entry refers to it by offset. A query answers 255 whenever no status can be read,
// whatever the cause.
TEST(ZrcpRxChannel, ConnectionStatusBits)
{
    Pkt p;
    p.head(ZRCP_OP_RX_query);
    zgcp_array_msg_buffer_init(p.buf(), 1, ZRCP_RX_CHANNEL_SIZE);
    zrcp_204_rx_channel_t *e = zrcp_204_rx_channels_alloc(p.buf(), 1);
    ASSERT_NE(e, nullptr);
    zrcp_204_rx_channel_set_connections(e, 0x2, 0x2);
    EXPECT_EQ(zrcp_204_rx_channel_connection_status_for_intf(e, p.packet(), 1), 255) << "no array yet";
    // The supported map is 0x2, so interface 0 has no bit and is refused.
    EXPECT_FALSE(zrcp_204_rx_channel_set_connection_status_for_intf(e, p.buf(), ZRCP_RX_STATUS_DYNAMIC, 0));
    // The map is one byte, so interfaces from 8 up have no bit in it. 32 and 1000 must also be
    // caught before they serve as a shift count, since shifting a 32-bit value that far is
    // undefined.
    for (unsigned intf : {8u, 31u, 32u, 1000u})
        EXPECT_FALSE(
            zrcp_204_rx_channel_set_connection_status_for_intf(e, p.buf(), ZRCP_RX_STATUS_DYNAMIC, intf));
    // Still 12 + 20 bytes for one entry: a refused set must not create the array.
    EXPECT_EQ(p.size(), 32);
    ASSERT_TRUE(zrcp_204_rx_channel_set_connection_status_for_intf(e, p.buf(), ZRCP_RX_STATUS_DYNAMIC, 1));
    // The array reaches up to the highest supported interface. Map 0x2 needs indexes 0 and 1, so 2
    // bytes are added at 32, and interface 0 gets a byte that stays 0.
    EXPECT_EQ(p.size(), 34);
    EXPECT_EQ(p.be16(28), 32);
    EXPECT_EQ(p.bytes()[32], 0);
    EXPECT_EQ(p.bytes()[33], 9);

    Received r(p.wire());
    const zrcp_204_rx_channel_t *re = zrcp_204_rx_channels_at_index(r.packet(), 0);
    EXPECT_EQ(zrcp_204_rx_channel_connection_status_for_intf(re, r.packet(), 1), 9);
    // Interface 0 does have a byte in the array, but the supported map decides, so its 0 is not
    // reported.
    EXPECT_EQ(zrcp_204_rx_channel_connection_status_for_intf(re, r.packet(), 0), 255) << "not supported";
    EXPECT_EQ(zrcp_204_rx_channel_connection_status_for_intf(re, r.packet(), 9), 255);
    EXPECT_EQ(zrcp_204_rx_channel_connection_status_for_intf(re, r.packet(), 64), 255);
    ASSERT_NE(zrcp_204_rx_channel_connection_status(re, r.packet()), nullptr);

    // The array must lie behind the entries and hold a byte per supported connection.
    Bytes w = p.wire();
    w[24] = 0x80; // supported map 0x80: 8 bytes, the packet has 2
    EXPECT_EQ(zrcp_204_rx_channel_connection_status(zrcp_204_rx_channels_at_index(Received(w).packet(), 0),
                                                    Received(w).packet()),
              nullptr);
    // Starting again from the good bytes leaves the offset as the one wrong field. Its high byte
    // at 28 is 0, so 12 in the low byte points to the start of the entry.
    w = p.wire();
    w[29] = 12; // into the entry itself
    Received inside(w);
    EXPECT_EQ(zrcp_204_rx_channel_connection_status_for_intf(
                  zrcp_204_rx_channels_at_index(inside.packet(), 0), inside.packet(), 1),
              255);
}

// Entry a is filled completely and b sparsely, so that reading both shows which parts are optional
// and which data two channels can share.
TEST(ZrcpRxChannel, QueryResponseRoundTrip)
{
    Pkt p;
    p.head(ZRCP_OP_RX_query);
    zgcp_array_msg_buffer_init(p.buf(), 2, ZRCP_RX_CHANNEL_SIZE);
    zrcp_204_rx_channel_t *a = zrcp_204_rx_channels_alloc(p.buf(), 1);
    zrcp_204_rx_channel_t *b = zrcp_204_rx_channels_alloc(p.buf(), 2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(zrcp_204_rx_channels_alloc(p.buf(), 3), nullptr);

    zrcp_channel_format_avail_t *f = nullptr;
    // One format record serves both channels: each entry stores the same offset, which is why the
    // two pointers compare equal when read back.
    const zgcp_raw_offset_t fmt = zrcp_channel_format_avail_alloc(p.buf(), &f, 2);
    zrcp_channel_format_set_rate(f, 48000);
    zrcp_channel_format_avail_add_encoding(f, 24);
    zrcp_util_label_t storage[4];
    // The table starts with 0 labels used out of 4, which is enough for the three names added
    // below.
    zrcp_util_labels_t labels{0, 4, storage};
    zgcp_raw_offset_t name = 0, chan = 0, host = 0;
    ASSERT_TRUE(zrcp_util_add_label(p.buf(), &labels, "Vox", &name));
    ASSERT_TRUE(zrcp_util_add_label(p.buf(), &labels, "Out 1", &chan));
    ASSERT_TRUE(zrcp_util_add_label(p.buf(), &labels, "stage-box", &host));

    zrcp_204_rx_channel_set_flags(a,
                                  ZRCP_RX_CHANNEL_FLAG_SUPPORTS_DBU | ZRCP_RX_CHANNEL_FLAG_UNICAST_ENABLED);
    zrcp_204_rx_channel_set_format(a, fmt);
    zrcp_204_rx_channel_set_label(a, name);
    zrcp_204_rx_channel_set_subscription(a, chan, host);
    zrcp_204_rx_channel_set_status(a, ZRCP_RX_STATUS_DYNAMIC);
    zrcp_204_rx_channel_set_connections(a, 0x3, 0x1);
    ASSERT_TRUE(zrcp_204_rx_channel_set_connection_status_for_intf(a, p.buf(), ZRCP_RX_STATUS_DYNAMIC, 0));
    ASSERT_TRUE(
        zrcp_204_rx_channel_set_connection_status_for_intf(a, p.buf(), ZRCP_RX_STATUS_RX_LINK_DOWN, 1));
    // The physical id has to be set before the level. The segment made for it also has room for
    // the level, while the reverse order, tried on b, is refused.
    ASSERT_NE(zrcp_rx_channel_set_physical_id(a, p.buf(), 17), nullptr);
    ASSERT_NE(zrcp_rx_channel_set_dbu(a, p.buf(), -10), nullptr);
    zrcp_204_rx_channel_set_format(b, fmt);
    zrcp_204_rx_channel_set_label(b, name);
    // A level alone takes a 2-word segment, which then cannot take the physical id.
    ASSERT_NE(zrcp_rx_channel_set_dbu(b, p.buf(), 4), nullptr);
    EXPECT_EQ(zrcp_rx_channel_set_physical_id(b, p.buf(), 18), nullptr);

    Received r(p.wire());
    const zgcp_packet_t *q = r.packet();
    const zrcp_204_rx_channel_t *ra = zrcp_204_rx_channels_at_index(q, 0);
    const zrcp_204_rx_channel_t *rb = zrcp_204_rx_channels_at_index(q, 1);
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(zrcp_204_rx_channel_id(ra), 1);
    EXPECT_EQ(zrcp_204_rx_channel_flags(ra), 0x102);
    EXPECT_EQ(zrcp_204_rx_channel_status(ra), 9);
    EXPECT_EQ(zrcp_204_rx_channel_connections_supported(ra), 3);
    EXPECT_EQ(zrcp_204_rx_channel_connections_active(ra), 1);
    EXPECT_STREQ(zrcp_204_rx_channel_label(ra, q), "Vox");
    EXPECT_STREQ(zrcp_204_rx_channel_sub_channel(ra, q), "Out 1");
    EXPECT_STREQ(zrcp_204_rx_channel_sub_host(ra, q), "stage-box");
    // b was never given a subscription, so its host is null although its label and format resolve.
    EXPECT_EQ(zrcp_204_rx_channel_sub_host(rb, q), nullptr);
    const zrcp_channel_format_t *rf = zrcp_204_rx_channel_format(ra, q);
    ASSERT_NE(rf, nullptr);
    EXPECT_EQ(zrcp_channel_format_rate(rf), 48000u);
    EXPECT_EQ(zrcp_channel_format_encoding_at_index(rf, 0), 24);
    EXPECT_EQ(zrcp_204_rx_channel_format(rb, q), rf);
    const zrcp_rx_status_t *st = zrcp_204_rx_channel_connection_status(ra, q);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st[0], 9);
    EXPECT_EQ(st[1], 29);
    int16_t dbu = 0;
    zrcp_id_t phys = 0;
    ASSERT_TRUE(zrcp_rx_channel_dbu(ra, q, &dbu));
    // A negative level checks that the sign survives the trip through the packet.
    EXPECT_EQ(dbu, -10);
    ASSERT_TRUE(zrcp_rx_channel_physical_id(ra, q, &phys));
    EXPECT_EQ(phys, 17);
    ASSERT_TRUE(zrcp_rx_channel_dbu(rb, q, &dbu));
    EXPECT_EQ(dbu, 4);
    EXPECT_FALSE(zrcp_rx_channel_physical_id(rb, q, &phys));
}

// Status entries are 10 bytes and find their per-interface array by offset, just as the full
// channel entries do.
TEST(ZrcpRxChannelStatus, RoundTrip)
{
    Pkt p;
    p.head(ZRCP_OP_RX_status_query);
    zgcp_array_msg_buffer_init(p.buf(), 1, ZRCP_RX_CHANNEL_STATUS_SIZE);
    zrcp_rx_channel_status_t *e = zrcp_rx_channel_status_alloc(p.buf(), 4);
    ASSERT_NE(e, nullptr);
    zrcp_rx_channel_status_set_status(e, ZRCP_RX_STATUS_STATIC | ZRCP_RX_STATUS_FLAG_NO_ADVERT, 12);
    zrcp_rx_channel_status_set_connections(e, 0x5, 0x4);
    ASSERT_TRUE(zrcp_rx_channel_status_set_connection_status_for_intf(e, p.buf(), ZRCP_RX_STATUS_STATIC, 2));
    // Map 0x5 has bits 0 and 2, so interface 1 lies inside the array's range and is refused all
    // the same.
    EXPECT_FALSE(zrcp_rx_channel_status_set_connection_status_for_intf(e, p.buf(), ZRCP_RX_STATUS_STATIC, 1));
    // The entry ends at 12 + 10 = 22, where the 3-byte array for interfaces 0 to 2 starts, 25 in
    // total. The status 0x10a takes two bytes in the entry, but one byte per interface in the
    // array.
    EXPECT_EQ(p.wire(), (Bytes{0x28, 0x0d, 0,  25, 0,  1, 0x30, 0x04, 0,  0, 1, 1, 0,
                               4,    0x01, 10, 0,  12, 5, 4,    0,    22, 0, 0, 10}));
    Received r(p.wire());
    const zrcp_rx_channel_status_t *re = zrcp_rx_channel_status_at_index(r.packet(), 0);
    EXPECT_EQ(zrcp_rx_channel_status_id(re), 4);
    EXPECT_EQ(zrcp_rx_channel_status_status(re), 0x10a);
    EXPECT_EQ(zrcp_rx_channel_status_physical_id(re), 12);
    EXPECT_EQ(zrcp_rx_channel_status_connection_status_for_intf(re, r.packet(), 2), 10);
    // Supported but never set reads as 0, while unsupported reads as 255.
    EXPECT_EQ(zrcp_rx_channel_status_connection_status_for_intf(re, r.packet(), 0), 0);
    EXPECT_EQ(zrcp_rx_channel_status_connection_status_for_intf(re, r.packet(), 1), 255);
}

} // namespace
