// Transmit channels, aliases, levels, transmit bundles with their status segment, and SDP texts.
#include <gtest/gtest.h>

#include <memory>

#include "zrcp_test_packet.h"
#include "zrcp_txbundle.h"
#include "zrcp_txchannel.h"

namespace {

// Each test writes a message into a Pkt, copies its bytes into a Received and reads them back
// through the lookup functions, so building and parsing are checked against each other. Array
// space is reserved first, because records, strings and segments are then appended behind it and
// linked by offsets from the packet start. Several tests then damage single bytes in the received
// copy or shrink the buffer. They expect a null or false result, or an unchanged packet, instead
// of a read or write out of bounds.
TEST(ZrcpTxChannels, EntriesFormatsAndLabels)
{
    Pkt b;
    b.head(ZRCP_OP_TX_query);
    zgcp_array_msg_buffer_init(b.buf(), 2, ZRCP_TX_CHANNEL_SIZE);
    zrcp_channel_format_avail_t *fmt = nullptr;
    const zgcp_raw_offset_t f = zrcp_channel_format_avail_alloc(b.buf(), &fmt, 2);
    // An offset of 0 cannot name a stored format, because an entry uses 0 to say that it has none,
    // as the second channel does.
    ASSERT_NE(f, 0);
    zrcp_channel_format_set_rate(fmt, 48000);
    zrcp_channel_format_avail_add_encoding(fmt, 24);
    zrcp_channel_format_avail_add_encoding(fmt, 32);
    const zgcp_raw_offset_t l = zgcp_store_string(b.buf(), "Left");
    ASSERT_NE(zrcp_204_tx_channels_alloc(b.buf(), 1, ZRCP_TX_CHANNEL_FLAGS_ACTIVE, f, l), nullptr);
    ASSERT_NE(zrcp_204_tx_channels_alloc(b.buf(), 2, ZRCP_TX_CHANNEL_FLAG_EXISTS, 0, 0), nullptr);
    EXPECT_EQ(zrcp_204_tx_channels_alloc(b.buf(), 3, 0, 0, 0), nullptr); // two reserved

    Received rx(b.wire());
    const zrcp_204_tx_channel_t *e = zrcp_204_tx_channels_at_index(rx.packet(), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(zrcp_204_tx_channel_id(e), 1);
    EXPECT_EQ(zrcp_204_tx_channel_flags(e), ZRCP_TX_CHANNEL_FLAGS_ACTIVE);
    const zrcp_channel_format_t *got = zrcp_204_tx_channel_format(e, rx.packet());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(zrcp_channel_format_encoding_at_index(got, 1), 32);
    EXPECT_STREQ(zrcp_204_tx_channel_label(e, rx.packet()), "Left");
    const zrcp_204_tx_channel_t *e2 = zrcp_204_tx_channels_at_index(rx.packet(), 1);
    // Both offsets of this entry were written as 0, which must read back as null and not as a
    // pointer to the packet start.
    EXPECT_EQ(zrcp_204_tx_channel_format(e2, rx.packet()), nullptr);
    EXPECT_EQ(zrcp_204_tx_channel_label(e2, rx.packet()), nullptr);
    EXPECT_EQ(zrcp_204_tx_channels_at_index(rx.packet(), 2), nullptr);

    // A format whose encoding count runs past the packet is not handed out.
    const size_t count_at = host_of(f) + 5;
    // Both bytes at offsets 4 and 5 of the format are overwritten. The entry e can be used again
    // because it points into rx.mem, which is changed in place.
    rx.mem[count_at - 1] = 200;
    rx.mem[count_at] = 200;
    EXPECT_EQ(zrcp_204_tx_channel_format(e, rx.packet()), nullptr);
}

TEST(ZrcpTxAliases, UnboundAliasesCarryNoLabelAndBadLabelsFailValidation)
{
    Pkt b;
    b.head(ZRCP_OP_TX_alias_configure);
    zgcp_array_msg_buffer_init(b.buf(), 3, ZRCP_TX_ALIAS_SIZE);
    ASSERT_NE(zrcp_tx_aliases_alloc_with_label(b.buf(), 1, 4, "Main L"), nullptr);
    const uint16_t before = b.size();
    // Channel 0 makes the alias unbound: the entry is still taken from the three reserved ones,
    // but its text is not stored, so the packet size stays the same.
    ASSERT_NE(zrcp_tx_aliases_alloc_with_label(b.buf(), 2, 0, "ignored"), nullptr);
    EXPECT_EQ(b.size(), before);
    // An empty label on a bound alias is stored as a lone NUL. It has to read back as an empty
    // string, distinct from the null of an unbound alias.
    ASSERT_NE(zrcp_tx_aliases_alloc_with_label(b.buf(), 3, 5, ""), nullptr);

    Received rx(b.wire());
    ASSERT_TRUE(zrcp_tx_aliases_validate(rx.packet()));
    const zrcp_tx_alias_t *a = zrcp_tx_aliases_at_index(rx.packet(), 0);
    EXPECT_EQ(zrcp_tx_alias_id(a), 1);
    EXPECT_EQ(zrcp_tx_alias_channel_id(a), 4);
    EXPECT_STREQ(zrcp_tx_alias_label(a, rx.packet()), "Main L");
    EXPECT_EQ(zrcp_tx_alias_label(zrcp_tx_aliases_at_index(rx.packet(), 1), rx.packet()), nullptr);
    EXPECT_STREQ(zrcp_tx_alias_label(zrcp_tx_aliases_at_index(rx.packet(), 2), rx.packet()), "");

    // The last byte of the packet was the empty label's NUL: without it the string is unended.
    rx.mem.back() = 'x';
    EXPECT_FALSE(zrcp_tx_aliases_validate(rx.packet()));
}

TEST(ZrcpTxAliases, LabelWithoutAnEntryLeftIsUndone)
{
    Pkt b;
    b.head(ZRCP_OP_TX_alias_configure);
    zgcp_array_msg_buffer_init(b.buf(), 1, ZRCP_TX_ALIAS_SIZE);
    ASSERT_NE(zrcp_tx_aliases_alloc_with_label(b.buf(), 1, 1, "a"), nullptr);
    const Bytes before = b.wire();
    // The only reserved entry is used up, so this call must fail. Comparing the whole wire image,
    // and not only its size, also shows that the header and the entry count did not change.
    EXPECT_EQ(zrcp_tx_aliases_alloc_with_label(b.buf(), 2, 2, "b"), nullptr);
    EXPECT_EQ(b.wire(), before);
}

TEST(ZrcpTxLevels, MergeSequenceAndSignedLevels)
{
    Pkt b;
    b.head(ZRCP_OP_TX_channel_dbu_set);
    // No entry count is reserved here, so the entries grow at the end of the packet and the last
    // one can be widened.
    zgcp_array_msg_init(b.buf());
    zrcp_tx_channel_dbu_t *first = zrcp_tx_channel_dbu_append(b.buf(), 1, 4, -10);
    ASSERT_NE(first, nullptr);
    // Channels 5 to 8 continue 1 to 4 at the same level, so the first entry becomes 1 to 8 and its
    // pointer is returned again. The next call is adjacent too, but its level differs, which
    // starts a new entry.
    EXPECT_EQ(zrcp_tx_channel_dbu_append(b.buf(), 5, 8, -10), first);
    EXPECT_NE(zrcp_tx_channel_dbu_append(b.buf(), 9, 9, -6), first);
    ASSERT_NE(zrcp_tx_channel_dbu_append(b.buf(), 20, 21, -6), nullptr); // gap: third entry
    // Channel 0 and a range that ends before it starts are both refused. The byte comparison below
    // shows that neither left anything behind.
    EXPECT_EQ(zrcp_tx_channel_dbu_append(b.buf(), 0, 0, 4), nullptr);
    EXPECT_EQ(zrcp_tx_channel_dbu_append(b.buf(), 7, 3, 4), nullptr);
    // Twelve bytes come before the entries and each entry takes six: first channel, last channel,
    // level. Three entries give 12 + 3 * 6 = 30, the length in the header. The level -10 is stored
    // as 0xfff6 and -6 as 0xfffa.
    EXPECT_EQ(b.wire(), (Bytes{0x28, 0x0d, 0,    30, 0, 1, 0x20, 0x33, 0,    0, 0,  3, 0,  1,    0,
                               8,    0xff, 0xf6, 0,  9, 0, 9,    0xff, 0xfa, 0, 20, 0, 21, 0xff, 0xfa}));
    Received rx(b.wire());
    EXPECT_EQ(zrcp_tx_channel_dbu_level(zrcp_tx_channel_dbu_at_index(rx.packet(), 0)), -10);
    EXPECT_EQ(zrcp_range_end(&zrcp_tx_channel_dbu_at_index(rx.packet(), 0)->_chans), 8);

    Pkt e;
    e.head(ZRCP_OP_TX_channel_dbu_set);
    zgcp_array_msg_init(e.buf());
    // The two ends of the 16-bit range and the values around zero show that the sign survives the
    // trip through big-endian bytes.
    for (const int16_t v : {int16_t{-32768}, int16_t{-1}, int16_t{0}, int16_t{32767}}) {
        const zrcp_tx_channel_dbu_t *d = zrcp_tx_channel_dbu_alloc(e.buf(), 1, 1, v);
        EXPECT_EQ(zrcp_tx_channel_dbu_level(d), v);
    }
    // The level is the last word of a six-byte entry, so the first one lies at 12 + 4 and the
    // second at 18 + 4.
    EXPECT_EQ(e.be16(12 + 4), 0x8000);
    EXPECT_EQ(e.be16(18 + 4), 0xffff);
}

TEST(ZrcpTxBundle, OneAddressFourSlotsGoldenBytes)
{
    Pkt b;
    b.head(ZRCP_OP_TX_bundle_configure);
    zgcp_array_msg_buffer_init(b.buf(), 1, 2);
    zrcp_channel_format_t fmt;
    zrcp_channel_format_init(&fmt);
    zrcp_channel_format_set_rate(&fmt, 48000);
    zrcp_channel_format_set_encoding(&fmt, 24);
    zrcp_204_tx_bundle_t *r = zrcp_204_tx_bundles_alloc(b.buf(), 2, &fmt, 1, 4);
    ASSERT_NE(r, nullptr);
    // The record starts at 16 and takes 28 bytes: 16 fixed, 2 for one address offset, 8 for four
    // channel slots and 2 for the status offset.
    EXPECT_EQ(b.size(), 16 + 28);
    zrcp_204_tx_bundle_set_flags(r, ZRCP_TX_BUNDLE_FLAG_SAVE);
    // Only three of the four slots are filled. The last one stays 0, which the read-back below
    // expects for an unused slot.
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_TRUE(zrcp_204_tx_bundle_set_channel(r, i, static_cast<zrcp_id_t>(i + 1)));
    // Index 4 is one past the last slot. Writing it would land on the status offset that follows
    // the slots.
    EXPECT_FALSE(zrcp_204_tx_bundle_set_channel(r, 4, 9));
    zrcp_sockaddr_t sa;
    ASSERT_TRUE(zrcp_sockaddr_init_inet_str(&sa, "239.0.0.9", 4321));
    // The eight address bytes are appended at 44, directly behind the record, and that offset goes
    // into the record's address slot.
    ASSERT_TRUE(zrcp_204_tx_bundle_set_addr(r, b.buf(), 0, &sa));
    // The status segment follows at 52. Its first byte, 10, counts 16-bit words, so it takes 20
    // bytes and the packet ends at 72.
    ASSERT_TRUE(zrcp_tx_bundle_set_status(r, b.buf(), 1));
    EXPECT_EQ(
        b.wire(),
        (Bytes{0x28, 0x0d, 0, 72, 0,  1, 0x22, 0x01, 0, 0,  1, 1, 0, 16, 0, 0, 0, 2, 0, 2,  0, 0, 0xbb, 0x80,
               0,    0,    0, 24, 0,  1, 0,    4,    0, 44, 0, 1, 0, 2,  0, 3, 0, 0, 0, 52, 8, 2, 0x10, 0xe1,
               239,  0,    0, 9,  10, 0, 0,    1,    0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0,  0, 0, 0,    0}));

    Received rx(b.wire());
    const zrcp_204_tx_bundle_t *got = zrcp_204_tx_bundles_at_index(rx.packet(), 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(zrcp_204_tx_bundle_channel(got, rx.packet(), 2), 3);
    EXPECT_EQ(zrcp_204_tx_bundle_channel(got, rx.packet(), 3), 0);
    EXPECT_TRUE(zrcp_sockaddr_equal(zrcp_204_tx_bundle_addr(got, rx.packet(), 0), &sa));
    EXPECT_EQ(zrcp_204_tx_bundle_addr(got, rx.packet(), 1), nullptr);
}

TEST(ZrcpTxBundle, EmptyFlowWritesOnlyItsId)
{
    Pkt b;
    b.head(ZRCP_OP_TX_bundle_configure);
    zgcp_array_msg_buffer_init(b.buf(), 1, 2);
    zrcp_channel_format_t fmt;
    zrcp_channel_format_init(&fmt);
    zrcp_channel_format_set_rate(&fmt, 96000);
    ASSERT_NE(zrcp_204_tx_bundles_alloc(b.buf(), 9, &fmt, 0, 0), nullptr);
    Bytes rec(b.bytes() + 16, b.bytes() + b.size());
    // With no address and no slot the record is 16 fixed bytes plus the status offset, 18 in all.
    // The rate of 96000 is not written either: everything behind the id stays zero.
    EXPECT_EQ(rec, (Bytes{0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Builds one bundle without addresses and with two channel slots, in a packet of protocol 0x2601.
// The tests need that version, because the status segment is not handed out for 0x2600.
struct ZrcpTxBundleStatus : ::testing::Test {
    Pkt b;
    zrcp_204_tx_bundle_t *r = nullptr;
    void SetUp() override
    {
        b.head(ZRCP_OP_TX_bundle_query, 0x2601);
        zgcp_array_msg_buffer_init(b.buf(), 1, 2);
        r = zrcp_204_tx_bundles_alloc(b.buf(), 1, nullptr, 0, 2);
        ASSERT_NE(r, nullptr);
    }
    // Status slot at 16 + 16 + 4.
    uint16_t segment() { return b.be16(36); }
};

TEST_F(ZrcpTxBundleStatus, FieldsShareOneSegmentAndReadBackFrom2601)
{
    ASSERT_TRUE(zrcp_tx_bundle_set_fpp(r, b.buf(), 16));
    const uint16_t size = b.size();
    // The first setter appended the segment and this one must find it through the record's offset,
    // so the size may not grow. The segment is 20 bytes, ten words.
    ASSERT_TRUE(zrcp_tx_bundle_set_latency(r, b.buf(), 1500000));
    EXPECT_EQ(b.size(), size);
    EXPECT_EQ(size - segment(), 20);
    ASSERT_TRUE(zrcp_tx_bundle_set_flow_label(r, b.buf(), "flow-a"));
    // A null flow name leaves only that field unset; the router name is stored and reads back
    // alone.
    ASSERT_TRUE(zrcp_tx_bundle_set_dest(r, b.buf(), "rx-dev", nullptr));

    Received now(b.wire());
    const zrcp_tx_bundle_status_t *s =
        zrcp_tx_bundle_status(zrcp_204_tx_bundles_at_index(now.packet(), 0), now.packet());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(zrcp_tx_bundle_status_fpp(s), 16);
    EXPECT_EQ(zrcp_tx_bundle_status_latency_ns(s), 1500000u);
    EXPECT_STREQ(zrcp_tx_bundle_status_flow_label(s, now.packet()), "flow-a");
    EXPECT_STREQ(zrcp_tx_bundle_status_dest_router(s, now.packet()), "rx-dev");
    EXPECT_EQ(zrcp_tx_bundle_status_dest_bundle(s, now.packet()), nullptr);

    Bytes w = b.wire();
    // The version is the first two bytes of the packet, so clearing the second turns 0x2601 into
    // 0x2600 while the segment itself stays in place.
    w[1] = 0x00; // 0x2600
    Received old(w);
    EXPECT_EQ(zrcp_tx_bundle_status(zrcp_204_tx_bundles_at_index(old.packet(), 0), old.packet()), nullptr);
}

TEST_F(ZrcpTxBundleStatus, SetDestRollbackLeavesThePacketAsItWas)
{
    // Room for the segment and the router name, not for the flow name.
    ASSERT_TRUE(zrcp_tx_bundle_set_fpp(r, b.buf(), 4));
    // Eight spare bytes hold "dev" with its NUL, which takes four, but not the 21 bytes of the
    // flow name. The call therefore fails after its first string and has to take that one back.
    b.mem.prefix.bufsize = b.size() + 8;
    const Bytes before = b.wire();
    EXPECT_FALSE(zrcp_tx_bundle_set_dest(r, b.buf(), "dev", "a-flow-name-too-long"));
    EXPECT_EQ(b.wire(), before);

    // A segment this call would have appended goes too.
    Pkt c(16 + 20 + 20 + 4);
    c.head(ZRCP_OP_TX_bundle_configure, 0x2601);
    zgcp_array_msg_buffer_init(c.buf(), 1, 2);
    // This record takes 16 + 2 + 2 = 20 bytes. The buffer then has room for a 20-byte segment and
    // the four bytes of "dev", but not for "flow", so the failure comes after the segment was
    // added.
    zrcp_204_tx_bundle_t *r2 = zrcp_204_tx_bundles_alloc(c.buf(), 1, nullptr, 0, 1);
    const Bytes before2 = c.wire();
    EXPECT_FALSE(zrcp_tx_bundle_set_dest(r2, c.buf(), "dev", "flow"));
    EXPECT_EQ(c.wire(), before2);
}

TEST_F(ZrcpTxBundleStatus, Aes67InfoNeedsTheTenthWord)
{
    zrcp_util_aes67_flow_info_t info;
    zrcp_util_aes67_flow_info_init(&info);
    info.fields = ZRCP_AES67_FLOW_INFO_FIELD__MEDIA_CLOCK_OFFSET;
    info.media_clock_offset = 12345;
    ASSERT_TRUE(zrcp_tx_bundle_set_flow_class_aes67(r, b.buf(), &info));
    Received rx(b.wire());
    const zrcp_tx_bundle_status_t *s =
        zrcp_tx_bundle_status(zrcp_204_tx_bundles_at_index(rx.packet(), 0), rx.packet());
    zrcp_util_aes67_flow_info_t back;
    ASSERT_TRUE(zrcp_tx_bundle_status_aes67(s, rx.packet(), &back));
    EXPECT_EQ(back.media_clock_offset, 12345u);

    // Nine words: the class (word 8) is there, its info offset (word 9) is not.
    rx.mem[segment()] = 9;
    // The segment's first byte is its word count and s points into rx.mem, so the new count takes
    // effect at once. Word 8 is the last of nine words and stays readable.
    EXPECT_EQ(zrcp_tx_bundle_status_flow_class(s), ZRCP_FLOW_CLASS_AES67);
    EXPECT_FALSE(zrcp_tx_bundle_status_aes67(s, rx.packet(), &back));
    // A segment declaring more words than the packet holds is not handed out.
    rx.mem[segment()] = 200;
    // 200 words would be 400 bytes, far past the end of this packet, so the lookup itself must
    // fail.
    EXPECT_EQ(zrcp_tx_bundle_status(zrcp_204_tx_bundles_at_index(rx.packet(), 0), rx.packet()), nullptr);
    // A shorter existing segment is not written into.
    b.bytes()[segment()] = 9;
    // This changes the packet being built, not the received copy. The setter must refuse the
    // nine-word segment it finds.
    EXPECT_FALSE(zrcp_tx_bundle_set_fpp(r, b.buf(), 1));
}

TEST(ZrcpTxSdp, RecordsNeverReadPastTheText)
{
    Pkt b;
    b.head(ZRCP_OP_TX_bundle_query_sdp);
    zgcp_array_msg_buffer_init(b.buf(), 4, 2);
    // A text in memory of exactly its length, so that copying buflen bytes would be caught.
    const char text[] = "v=0\r\n";
    auto heap = std::make_unique<char[]>(sizeof text);
    std::memcpy(heap.get(), text, sizeof text);
    // The text takes 6 bytes with its NUL, while 40 are asked for. Only 6 may be read from the
    // heap block; the record is 2 bytes of id plus 40 of text, with the other 34 zeroed.
    zrcp_tx_bundle_sdp_t *e = zrcp_tx_bundles_sdp_alloc(b.buf(), 1, heap.get(), 40);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(b.size() - b.at(e), 42);
    EXPECT_EQ(Bytes(b.bytes() + b.at(e) + 2 + sizeof text, b.bytes() + b.size()), Bytes(40 - sizeof text, 0));
    // A buffer length of 0 makes the record as long as the text needs: 2 + 6 = 8 bytes.
    ASSERT_NE(zrcp_tx_bundles_sdp_alloc(b.buf(), 2, heap.get(), 0), nullptr);
    EXPECT_EQ(b.size() % 4, (2 + sizeof text) % 4);
    ASSERT_NE(zrcp_tx_bundles_sdp_alloc(b.buf(), 3, nullptr, 6), nullptr);
    // One of the four reserved entries is still free, so it is the empty text with no buffer
    // length that is refused.
    EXPECT_EQ(zrcp_tx_bundles_sdp_alloc(b.buf(), 4, "", 0), nullptr);

    Received rx(b.wire());
    EXPECT_STREQ(zrcp_tx_bundle_sdp_text(zrcp_tx_bundles_sdp_at_index(rx.packet(), 0), rx.packet()), text);
    EXPECT_EQ(zrcp_tx_bundle_sdp_id(zrcp_tx_bundles_sdp_at_index(rx.packet(), 1)), 2);
    EXPECT_STREQ(zrcp_tx_bundle_sdp_text(zrcp_tx_bundles_sdp_at_index(rx.packet(), 1), rx.packet()), text);
    // The last record's text is unended once its final byte is overwritten.
    EXPECT_STREQ(zrcp_tx_bundle_sdp_text(zrcp_tx_bundles_sdp_at_index(rx.packet(), 2), rx.packet()), "");
    // All six bytes have to change: the null text was stored as zeros, and any zero left over
    // would still end the string.
    std::memset(rx.mem.data() + rx.mem.size() - 6, 'x', 6);
    EXPECT_EQ(zrcp_tx_bundle_sdp_text(zrcp_tx_bundles_sdp_at_index(rx.packet(), 2), rx.packet()), nullptr);
}

} // namespace
