// Media resource records, counts, label and subscription entries, the media range query and the
// receive media channel.
#include <gtest/gtest.h>

#include "kvo_byteorder.h"
#include "zrcp_media_resource.h"
#include "zrcp_media_test_util.h"
#include "zrcp_node.h"

using namespace media_test;

namespace {

// Gives most fields values of their own, so that a field written to the wrong place shows in the
// expected bytes. The label offset is just a number here; a test that reads the label back
// replaces it first.
zrcp_resource_alloc_t sample_resource()
{
    zrcp_resource_alloc_t res{};
    res.ident = {1, 2, ZRCP_MEDIA_TYPE__AUDIO, 4};
    res.flags = 0x11223344;
    res.flags_valid = 0xffffffff; // not on the wire
    res.label = raw_of(0x60);
    res.latency_ns = 1000000;
    res.ext_status = 1;
    res.processing_status = 1;
    res.encrypt = {2, 3};
    res.display_group_id = 5;
    res.transports = 7;
    return res;
}

TEST(MediaResource, ReceiveMediaChannelGoldenBytes)
{
    Builder b(ZRCP_OP_RX_media_query);
    ASSERT_EQ(zgcp_offset_array_msg_init(b.buf(), 1), 20);
    const zrcp_resource_alloc_t res = sample_resource();
    zrcp_raw_rx_media_channel_t *ch = zrcp_rx_media_channels_alloc(b.buf(), &res, 0);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(b.pos(ch), 20);
    // The record takes 44 bytes and the receive-channel data 12, so the packet ends at 20 + 44 +
    // 12 = 76.
    EXPECT_EQ(b.size(), 76);
    // Lengths are in 16-bit words: 0x16 = 22 words for the record and 0x1c = 28 words, or 56
    // bytes, for the record and its channel data together.
    const Bytes expected = {
        0x16, 0x1c, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, // head, ident, pad
        0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x00, 0x00,                         // flags, flags_valid
        0x00, 0x60, 0x00, 0x00, 0x00, 0x0f, 0x42, 0x40,                         // label, format, latency
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03,                         // ext, default, proc, encrypt
        0x00, 0x05, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00,                         // group, list, transports, ds
        0x06, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // receive-channel data
    };
    EXPECT_EQ(b.slice(20, 56), expected);
    // One entry reserved, one used, and its offset 0x14 = 20.
    EXPECT_EQ(b.slice(16, 4), (Bytes{1, 1, 0x00, 0x14}));

    // The only entry is already taken, so these calls must all return null, even the one that asks
    // for 56 bytes, the exact size of the record just written.
    EXPECT_EQ(zrcp_rx_media_channels_alloc(b.buf(), &res, 57), nullptr);
    EXPECT_EQ(zrcp_rx_media_channels_alloc(b.buf(), &res, 56), nullptr);
    EXPECT_EQ(zrcp_resource_alloc_block(b.buf(), &res, 40), nullptr);
}

TEST(MediaResource, ChainRecordReadBackAndShortRecordHasNoLatency)
{
    Builder b;
    ASSERT_TRUE(zgcp_offset_array_msg_init(b.buf(), 2));
    zrcp_resource_alloc_t res = sample_resource();
    // The label is stored before the record, because the record needs its offset.
    res.label = zgcp_store_string(b.buf(), "Flow 1");
    zgcp_extensible_data_t *segs[2] = {};
    ASSERT_EQ(zrcp_resource_alloc_chain(b.buf(), &res, segs, nullptr), KVO_SUCCESS);
    EXPECT_EQ(segs[0]->_size, 22);
    // A record without further segments is the end of its chain, which is marked by 0.
    EXPECT_EQ(segs[0]->_block, 0);
    EXPECT_EQ(segs[1], nullptr);

    Received r(b.wire());
    const zrcp_raw_resource_t *rec = zrcp_resource_at_index(r.packet(), 0);
    ASSERT_NE(rec, nullptr);
    // Two entries are reserved but only one is used; the reader goes by the number used.
    EXPECT_EQ(zrcp_resource_at_index(r.packet(), 1), nullptr);
    zrcp_util_resource_desc_t desc;
    ASSERT_EQ(zrcp_util_resource_from_packet(r.packet(), rec, &desc), KVO_SUCCESS);
    EXPECT_EQ(desc.ident.res_id, 1);
    EXPECT_EQ(desc.ident.media_id, 4);
    EXPECT_STREQ(desc.label, "Flow 1");
    EXPECT_EQ(desc.latency_ns, 1000000u);
    // The descriptor shows no flags here, while `zrcp_resource_read_fields` below returns the raw
    // 0x11223344 from the same record.
    EXPECT_EQ(desc.flags.value, 0u);
    zrcp_resource_alloc_t back;
    // Starts with a value other than 0, so the check below proves that the call wrote the absent
    // data status offset.
    zgcp_raw_offset_t ds = raw_of(1);
    ASSERT_EQ(zrcp_resource_read_fields(rec, &back, &ds), KVO_SUCCESS);
    EXPECT_EQ(back.flags, 0x11223344u);
    EXPECT_EQ(back.flags_valid, 0u);
    EXPECT_EQ(back.transports, 7);
    EXPECT_EQ(back.encrypt.info, 3);
    EXPECT_EQ(ds, 0);

    // The same record declaring 12 words: everything from byte 24 on is absent, though the bytes
    // are still there.
    Bytes w = b.wire();
    const uint16_t at = host_of(zgcp_raw_offset_load(&w[18]));
    // 12 words are 24 bytes. The label offset at bytes 20 and 21 is still inside, while the
    // latency starts at 24 and is therefore read as 0.
    w[at] = 12;
    Received shorter(w);
    rec = zrcp_resource_at_index(shorter.packet(), 0);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(zrcp_util_resource_from_packet(shorter.packet(), rec, &desc), KVO_SUCCESS);
    EXPECT_STREQ(desc.label, "Flow 1");
    EXPECT_EQ(desc.latency_ns, 0u);
    // The output for the data status offset is optional.
    ASSERT_EQ(zrcp_resource_read_fields(rec, &back, nullptr), KVO_SUCCESS);
    EXPECT_EQ(back.transports, 0);
    EXPECT_EQ(back.display_group_id, 0);
    // Below 24 bytes the record is not handed out at all.
    w[at] = 11;
    Received tiny(w);
    EXPECT_EQ(zrcp_resource_at_index(tiny.packet(), 0), nullptr);
}

TEST(MediaResource, ChainFailureGivesTheEntryBack)
{
    // 60 bytes hold the message head and two entries, 16 + 2 + 4 = 22, but not the record, which
    // would run from 24 to 68.
    Builder b(ZRCP_OP_TX_media_bundle_query, 60);
    ASSERT_TRUE(zgcp_offset_array_msg_init(b.buf(), 2));
    const zrcp_resource_alloc_t res = sample_resource();
    EXPECT_EQ(zrcp_resource_alloc_chain(b.buf(), &res, nullptr, nullptr), KVO_ERR_NOMEMORY);
    // The entry has to be released again. Otherwise the packet would count a record whose offset
    // is 0.
    EXPECT_EQ(b.bytes()[17], 0);
    EXPECT_EQ(b.slice(18, 2), (Bytes{0, 0}));
    EXPECT_LE(b.size(), 24); // at most the alignment padding stays
}

// Counts for audio, video and ancillary in a router query response, read back in order.
TEST(MediaResourceCounts, ThreeMediaTypesRoundTrip)
{
    Builder b(ZRCP_OP_router_query);
    zrcp_node_query_resp_t *resp = zrcp_node_query_response_init(b.buf(), 8, 8, 0, 4, 4, 2, 2, 0, 0, 2, 0, 0);
    ASSERT_NE(resp, nullptr);
    // Reserves three connected segments at once and stores the offset of the first one in the
    // response.
    zrcp_raw_resource_counts_t *c =
        zrcp_resource_counts_alloc(b.buf(), reinterpret_cast<zgcp_raw_offset_t *>(resp->media_resources), 3);
    ASSERT_NE(c, nullptr);
    const zrcp_media_type_t types[3] = {ZRCP_MEDIA_TYPE__AUDIO, ZRCP_MEDIA_TYPE__VIDEO,
                                        ZRCP_MEDIA_TYPE__ANCIL};
    zrcp_util_resource_counts_t curr[3], lim[3];
    for (unsigned i = 0; i < 3; ++i) {
        // Gives the bases 10, 20 and 30. Current values use k to k + 6 and limits k + 50 to k +
        // 58, so no two nonzero numbers are equal and any mix-up between fields or media shows.
        const uint16_t k = static_cast<uint16_t>(10 * (i + 1));
        // The last number of each group, the format options, stays 0 in the current counts; only
        // the limits carry one.
        curr[i] = {k,
                   {uint16_t(k + 1), uint16_t(k + 2), uint16_t(k + 3), 0},
                   {uint16_t(k + 4), uint16_t(k + 5), uint16_t(k + 6), 0}};
        lim[i] = {uint16_t(k + 50),
                  {uint16_t(k + 51), uint16_t(k + 52), uint16_t(k + 53), uint16_t(k + 54)},
                  {uint16_t(k + 55), uint16_t(k + 56), uint16_t(k + 57), uint16_t(k + 58)}};
        // Fills one segment and returns the next one, or null after the third, so the caller needs
        // no index.
        zrcp_raw_resource_counts_t *next = zrcp_resource_counts_fill(c, types[i], &curr[i], &lim[i]);
        EXPECT_EQ(next == nullptr, i == 2);
        c = next;
    }

    Received r(b.wire());
    const zrcp_raw_resource_counts_t *seg = zrcp_node_query_media_resources(r.packet());
    ASSERT_NE(seg, nullptr);
    for (unsigned i = 0; i < 3; ++i) {
        ASSERT_NE(seg, nullptr);
        zrcp_util_resource_counts_t got_curr, got_lim;
        // `seg` is passed by value and also receives the following segment, so the loop moves
        // along the chain and ends with null.
        EXPECT_EQ(zrcp_resource_counts_read(seg, &seg, &got_curr, &got_lim), types[i]);
        EXPECT_EQ(std::memcmp(&got_curr, &curr[i], sizeof got_curr), 0) << i;
        EXPECT_EQ(std::memcmp(&got_lim, &lim[i], sizeof got_lim), 0) << i;
    }
    EXPECT_EQ(seg, nullptr);

    Bytes older = b.wire();
    // The record is still in the packet, but with these two leading bytes the reader does not look
    // for it and returns null.
    older[0] = 0x28;
    older[1] = 0x01;
    EXPECT_EQ(zrcp_node_query_media_resources(Received(older).packet()), nullptr);
}

// A 16-word segment has no format-option limits; a following segment shorter than 32 bytes is
// not handed out.
TEST(MediaResourceCounts, ShortSegmentsOfAChain)
{
    Builder b(ZRCP_OP_router_query);
    zgcp_raw_offset_t off = 0;
    zrcp_raw_resource_counts_t *c = zrcp_resource_counts_alloc(b.buf(), &off, 2);
    ASSERT_NE(c, nullptr);
    // Each limit is different, so the checks below can tell which ones were read: 5 and 9 are the
    // format options.
    zrcp_util_resource_counts_t lim{1, {2, 3, 4, 5}, {6, 7, 8, 9}};
    zrcp_resource_counts_fill(zrcp_resource_counts_fill(c, ZRCP_MEDIA_TYPE__AUDIO, &lim, &lim),
                              ZRCP_MEDIA_TYPE__VIDEO, &lim, &lim);
    Bytes w = b.wire();
    const uint16_t at = host_of(off);
    // Two segments of 20 words give the 40 that stays in place. With 16 words the first one ends
    // after 32 bytes, so the next head is looked for there, inside what used to be its tail.
    w[at] = 16;      // first segment: 16 words, block still 40
    w[at + 32] = 10; // the next one starts 16 words on; say it is 10 words long

    Received r(w);
    const zrcp_raw_resource_counts_t *seg = zrcp_resource_counts_get(r.packet(), off);
    ASSERT_NE(seg, nullptr);
    zrcp_util_resource_counts_t got;
    // Preset to a valid segment, so the null checked below must come from the call.
    const zrcp_raw_resource_counts_t *next = seg;
    EXPECT_EQ(zrcp_resource_counts_read(seg, &next, nullptr, &got), ZRCP_MEDIA_TYPE__AUDIO);
    // The format options lie beyond the 32 declared bytes and are read as 0 instead of 5 and 9.
    // The slot limit 8 is still within them.
    EXPECT_EQ(got.tx.nformat_options, 0);
    EXPECT_EQ(got.rx.nformat_options, 0);
    EXPECT_EQ(got.rx.nslots, 8);
    EXPECT_EQ(next, nullptr);
    // A null segment is accepted and gives media type 0, so the end of a chain needs no special
    // case.
    EXPECT_EQ(zrcp_resource_counts_read(nullptr, &next, nullptr, nullptr), 0);
}

// Entries of a message whose entry size is smaller than the record are neither written nor read;
// an odd entry size puts entry i at the same place for writer and reader.
TEST(MediaResourceEntries, EntrySizeAndPosition)
{
    struct Case {
        unsigned elem;
        bool label_ok;
        bool sub_ok;
    };
    // A label entry needs 6 bytes and a subscription 8, so each limit is tried just below and
    // exactly at its size. 7 and 9 add the odd sizes.
    for (const Case c : {Case{4, false, false}, Case{6, true, false}, Case{7, true, false},
                         Case{8, true, true}, Case{9, true, true}}) {
        SCOPED_TRACE(c.elem);
        Builder b(ZRCP_OP_TX_media_relabel);
        ASSERT_TRUE(zgcp_static_array_msg_init(b.buf(), 3, c.elem));
        zrcp_raw_media_label_t *l0 =
            zrcp_resource_label_alloc_entry(b.buf(), 1, ZRCP_MEDIA_TYPE__AUDIO, "Left");
        zrcp_raw_media_label_t *l1 = zrcp_resource_label_alloc_entry(b.buf(), 2, ZRCP_MEDIA_TYPE__VIDEO, "");
        ASSERT_EQ(l0 != nullptr, c.label_ok);
        if (!c.label_ok) {
            // Nothing was written, and the reader must agree that there are no entries, so the
            // rest of this case does not apply.
            EXPECT_EQ(zrcp_resource_label_count(b.packet()), 0u);
            continue;
        }
        // Entries start at 20 and follow each other without padding: with 7 bytes each, entry 1
        // lies at 27. Rounding up on one side only would make the reader miss it.
        EXPECT_EQ(b.pos(l1), 20 + c.elem);
        Received r(b.wire());
        EXPECT_EQ(zrcp_resource_label_count(r.packet()), 2u);
        const zrcp_raw_media_label_t *e = zrcp_resource_label_entry_at_index(r.packet(), 1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e, reinterpret_cast<const void *>(r.mem.data() + b.pos(l1)));
        EXPECT_EQ(kvo_load_be16(e->media_type), ZRCP_MEDIA_TYPE__VIDEO);
        // An empty label is stored as offset 0 and takes no string space.
        EXPECT_EQ(zgcp_raw_offset_load(e->label), 0);
        e = zrcp_resource_label_entry_at_index(r.packet(), 0);
        EXPECT_STREQ(zgcp_get_string(r.packet(), zgcp_raw_offset_load(e->label), 0, 0, nullptr), "Left");
        // The array has room for three entries, but only the two in use can be reached.
        EXPECT_EQ(zrcp_resource_label_entry_at_index(r.packet(), 2), nullptr);

        Builder s(ZRCP_OP_RX_media_subscribe);
        ASSERT_TRUE(zgcp_static_array_msg_init(s.buf(), 2, c.elem));
        zrcp_raw_media_sub_t *sub =
            zrcp_rx_media_sub_alloc_entry(s.buf(), 3, ZRCP_MEDIA_TYPE__AUDIO, raw_of(40), raw_of(44));
        ASSERT_EQ(sub != nullptr, c.sub_ok);
        Received rs(s.wire());
        const zrcp_raw_media_sub_t *got = zrcp_rx_media_sub_entry_at_index(rs.packet(), 0);
        // With entries of 6 or 7 bytes the subscription was refused by the writer, and the reader
        // must not return a pointer to it either.
        ASSERT_EQ(got != nullptr, c.sub_ok);
        if (got) {
            EXPECT_EQ(host_of(zgcp_raw_offset_load(got->device)), 44);
        }
    }
}

TEST(MediaResourceEntries, LabelWithoutRoomGivesItsEntryBack)
{
    // Two entries of 6 bytes end at 20 + 12 = 32, which leaves 8 bytes for strings. The long label
    // needs 24 with its terminator, while "ok" needs 3.
    Builder b(ZRCP_OP_TX_media_relabel, 40);
    ASSERT_TRUE(zgcp_static_array_msg_init(b.buf(), 2, 6));
    EXPECT_EQ(zrcp_resource_label_alloc_entry(b.buf(), 1, ZRCP_MEDIA_TYPE__AUDIO, "a label too long to fit"),
              nullptr);
    // Byte 19 is the number of entries in use. It has to return to 0, so that the next call gets
    // the same entry.
    EXPECT_EQ(b.bytes()[19], 0);
    EXPECT_NE(zrcp_resource_label_alloc_entry(b.buf(), 1, ZRCP_MEDIA_TYPE__AUDIO, "ok"), nullptr);
}

TEST(MediaRangeQuery, GoldenBytesOfRunsAndMediaTypes)
{
    Builder b(ZRCP_OP_RX_media_query);
    ASSERT_EQ(zrcp_media_query_range_init(b.buf()), 18);
    // 5, 6 and 7 grow into one range as each follows the end of the one before; 9 leaves a gap and
    // starts a new range.
    for (zrcp_id_t id : {5, 6, 7, 9})
        ASSERT_TRUE(zrcp_media_query_range_add_id(b.buf(), ZRCP_MEDIA_TYPE__AUDIO, id));
    ASSERT_TRUE(zrcp_media_query_range_add_id(b.buf(), ZRCP_MEDIA_TYPE__VIDEO, 10));
    // Three ranges of 6 bytes follow the 18-byte head: 18 + 3 * 6 = 36. Video 10 follows audio 9
    // directly but is kept apart, since a range covers one medium.
    EXPECT_EQ(b.size(), 36);
    // A single identifier is stored as 0 followed by the identifier, so audio 9 becomes 0, 9,
    // while a run holds its first and last value, 5, 7.
    const Bytes expected = {0, 0, 0, 0, 0, 0, 0, 3,             // context, flags, pad, count
                            0, 3, 0, 5, 0, 7, 0, 3, 0, 0, 0, 9, // audio 5..7, audio 9
                            0, 4, 0, 0, 0, 10};                 // video 10
    EXPECT_EQ(b.slice(10, 26), expected);
    // 0 is not a valid identifier; in a range it stands for a bound that is not given.
    EXPECT_FALSE(zrcp_media_query_range_add_id(b.buf(), ZRCP_MEDIA_TYPE__VIDEO, 0));
    EXPECT_FALSE(zrcp_media_query_range_add_range(b.buf(), ZRCP_MEDIA_TYPE__VIDEO, 0, 0));

    Received r(b.wire());
    ASSERT_EQ(zrcp_media_query_range_count(r.packet()), 3u);
    const zrcp_media_range_t *range = zrcp_media_query_range_at_index(r.packet(), 2);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(zrcp_media_range_media(range), ZRCP_MEDIA_TYPE__VIDEO);
    // For a single identifier the stored start is 0, and the end gives the identifier itself.
    EXPECT_EQ(zrcp_range_end(&range->range), 10);
    EXPECT_EQ(zrcp_media_query_range_at_index(r.packet(), 3), nullptr);
}

TEST(MediaRangeQuery, OpenRangeIsNeverNarrowedAndRangesStayLast)
{
    Builder b(ZRCP_OP_RX_media_query);
    ASSERT_TRUE(zrcp_media_query_range_init(b.buf()));
    // An end of 0 leaves the range open, so it covers every identifier from 4 up.
    ASSERT_TRUE(zrcp_media_query_range_add_range(b.buf(), ZRCP_MEDIA_TYPE__AUDIO, 4, 0));
    // The end of 0 must not be taken for an identifier that 1 follows. Extending the range to 4, 1
    // would lose the open end, so 1 gets a range of its own.
    ASSERT_TRUE(zrcp_media_query_range_add_id(b.buf(), ZRCP_MEDIA_TYPE__AUDIO, 1));
    EXPECT_EQ(b.slice(18, 12), (Bytes{0, 3, 0, 4, 0, 0, 0, 3, 0, 0, 0, 1}));
    // Puts two other bytes behind the ranges. Ranges have to lie next to each other, so another
    // one can no longer be added.
    ASSERT_TRUE(zgcp_increment_size(b.buf(), 2));
    EXPECT_FALSE(zrcp_media_query_range_add_range(b.buf(), ZRCP_MEDIA_TYPE__AUDIO, 7, 8));
}

TEST(MediaRangeQuery, Validate)
{
    struct Case {
        uint8_t count;
        size_t size;
        zgcp_status_t want;
    };
    // Two ranges need 18 + 2 * 6 = 30 bytes, so 29 is one short. With no ranges the 18-byte head
    // must still be complete.
    for (const Case c : {Case{2, 29, ZGCP_ERR_Size_packet_too_small}, Case{2, 30, ZGCP_Success},
                         Case{0, 17, ZGCP_ERR_Size_packet_too_small}, Case{0, 18, ZGCP_Success}}) {
        Bytes w(c.size, 0);
        // The packet of 17 bytes ends just before the count byte.
        if (c.size > 17)
            w[17] = c.count;
        Received r(w);
        EXPECT_EQ(zrcp_media_query_range_validate(r.packet()), c.want) << c.size;
        // The count is limited to the ranges that fit: with 29 bytes at most (29 - 18) / 6 = 1,
        // although the packet states 2. Code that skips validation therefore still stays inside
        // the packet.
        EXPECT_LE(zrcp_media_query_range_count(r.packet()), (c.size >= 18 ? (c.size - 18) / 6 : 0));
    }
}

} // namespace
