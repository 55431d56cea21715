// Media flow records: allocation, the whole-transmit-flow writer and reader, and the readers of
// received flows, hostile ones included.
#include <gtest/gtest.h>

#include <string>

#include "kvo_byteorder.h"
#include "tarvo_media.h"
#include "zrcp_media_flow.h"
#include "zrcp_media_test_util.h"

using namespace media_test;

namespace {

// `t` points at the `nodes` array of the same object, so a copied Table would go on using the
// nodes of the original. Keep it in place for as long as a writer uses it.
struct Table {
    zgcp_util_offset_table_node_t nodes[8] = {};
    zgcp_util_offset_table_t t{0, 8, nodes};
};

zrcp_sockaddr_t inet(const char *text, uint16_t port)
{
    zrcp_sockaddr_t sa;
    zrcp_sockaddr_init_inet_str(&sa, text, port);
    return sa;
}

// Takes the first `_size` bytes of the structure as they lie in memory, since the packet holds the
// same raw image. For an IPv4 address that is 8 bytes, not the full size of the union.
Bytes sockaddr_bytes(const zrcp_sockaddr_t &sa)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&sa);
    return Bytes(p, p + sa._size);
}

TEST(MediaFlow, TransmitAudioFlowGoldenBytes)
{
    Builder b;
    // The entry array starts at byte 16 with two count bytes, then one 2-byte offset for the
    // single entry, so the first free byte is 16 + 2 + 2 = 20. The fixed positions below depend on
    // this.
    ASSERT_EQ(zgcp_offset_array_msg_init(b.buf(), 1), 20);
    const zrcp_sockaddr_t addrs[2] = {inet("192.168.1.2", 4440), inet("192.168.2.2", 4440)};
    const zrcp_id_t slots[3] = {1, 2, 5};
    zrcp_util_tx_flow_desc_t flow{};
    flow.ident = {1, 0, ZRCP_MEDIA_TYPE__AUDIO, 1};
    // Only the value 5 shows up in the expected record. The four bytes after it stay zero, so the
    // 0xff does not travel.
    flow.flags = {5, 0xff};
    flow.latency_ns = 1000000;
    flow.intf = {2, addrs, 3};
    flow.dest = {"rx", "f1"};
    flow.chan = {3, slots};
    flow.audio.fpp = 16;
    flow.audio.flow_class = 0x10001; // only the low 16 bits travel
    ASSERT_EQ(zrcp_util_add_txflow_to_packet(b.buf(), &flow, nullptr), KVO_SUCCESS);

    // Each segment opens with its length and then the distance to the end of the chain, both in
    // 16-bit words. The record is 0x16 = 22 words (44 bytes) and 0x2c = 44 words (88 bytes) cover
    // the whole chain. The flow data at 0x0a, 0x16 is 20 bytes long with 44 bytes to the end. The
    // last segment has 0 in the second byte. The map needs 4 + 3 * 2 = 10 bytes and is padded to
    // 12.
    const Bytes chain = {
        0x16, 0x2c, 0, 1,  0, 0,    0,    3,    0, 1, 0, 0, 0, 0, 0, 5,
        0,    0,    0, 0,                                               // record: head, ident, flags
        0,    0,    0, 0,  0, 0x0f, 0x42, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, // label, format, latency ...
        0,    0,    0, 0,  0, 0,    0,    0,                            // ... data status
        0x0a, 0x16, 0, 0,  0, 124,  0,    127,  0, 1, 0, 0, 0, 0, 0, 0,
        0,    0,    0, 0,                                   // flow data
        0x04, 0x0c, 2, 3,  0, 108,  0,    116,              // addresses
        0x06, 0x08, 0, 3,  0, 1,    0,    2,    0, 5, 0, 0, // transmit map
        0x02, 0x00, 0, 16,                                  // audio
    };
    ASSERT_EQ(chain.size(), 88u);
    EXPECT_EQ(b.slice(20, 88), chain);
    // The chain ends at 20 + 88 = 108, where the two 8-byte addresses start. The strings follow at
    // 124 and 127, matching the offsets in the flow data, and the packet ends at 127 + 3 = 130.
    EXPECT_EQ(b.slice(108, 8), sockaddr_bytes(addrs[0]));
    EXPECT_EQ(b.slice(116, 8), sockaddr_bytes(addrs[1]));
    EXPECT_EQ(b.slice(124, 6), (Bytes{'r', 'x', 0, 'f', '1', 0}));
    EXPECT_EQ(b.size(), 130);
}

TEST(MediaFlow, DataStatusGoldenBytesAndLimit)
{
    Builder b;
    // An odd size forces the allocator to pad: the record has to start at 24, not 21.
    ASSERT_TRUE(zgcp_set_msg_size(b.buf(), 21));
    zgcp_raw_offset_t off = 0;
    // Two statuses are the limit. A refused call leaves the offset alone and takes no space,
    // otherwise the next record could not land at 24.
    EXPECT_EQ(zrcp_raw_data_status_alloc(b.buf(), &off, 3).s, nullptr);
    EXPECT_EQ(off, 0);
    const zrcp_data_status_alloc_result_t r = zrcp_raw_data_status_alloc(b.buf(), &off, 2);
    ASSERT_NE(r.s, nullptr);
    EXPECT_EQ(r.n_status, 2u);
    // The allocator only makes room; the caller stores the status values itself, in network byte
    // order.
    kvo_store_be16(r.status_summary, ZRCP_DATA_STATUS__ACTIVE);
    kvo_store_be16(r.status_summary + 2, ZRCP_DATA_STATUS__INVALID_DATA);
    EXPECT_EQ(host_of(off), 24);
    EXPECT_EQ(b.size(), 34);
    // The 6-byte record at 24 points to its statuses at 24 + 6 = 30. Two values of 2 bytes each
    // bring the end to 34.
    EXPECT_EQ(b.slice(24, 10), (Bytes{3, 3, 2, 0, 0, 30, 0, 1, 0, 7}));

    Received rx(b.wire());
    const zrcp_raw_data_status_t *s = zrcp_raw_data_status_get(rx.packet(), off);
    ASSERT_NE(s, nullptr);
    zrcp_data_status_t values[2] = {};
    // The last argument is the capacity of the output array. The return value is the number of
    // statuses delivered, so it is 1 here although the record holds 2.
    EXPECT_EQ(zrcp_raw_data_status__summary(rx.packet(), s, values, 1), 1u);
    EXPECT_EQ(zrcp_raw_data_status__summary(rx.packet(), s, values, 2), 2u);
    EXPECT_EQ(values[1], ZRCP_DATA_STATUS__INVALID_DATA);
}

// Compares the contents of two descriptors, because their pointers lead to different storage. The
// counts use ASSERT so that the loops after them never index past what was read. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void expect_same_flow(const zrcp_util_tx_flow_desc_t &in, const zrcp_util_tx_flow_desc_t &out)
{
    EXPECT_EQ(std::memcmp(&in.ident, &out.ident, sizeof in.ident), 0);
    // The flags mask is not compared, because it is not carried in the packet.
    EXPECT_EQ(out.flags.value, in.flags.value);
    EXPECT_STREQ(out.label, in.label);
    EXPECT_EQ(out.latency_ns, in.latency_ns);
    ASSERT_EQ(out.intf.n, in.intf.n);
    for (unsigned i = 0; i < in.intf.n; ++i)
        EXPECT_TRUE(zrcp_sockaddr_equal(&out.intf.addrs[i], &in.intf.addrs[i])) << i;
    EXPECT_EQ(out.intf.active_map, in.intf.active_map);
    EXPECT_STREQ(out.dest.router, in.dest.router);
    EXPECT_STREQ(out.dest.flow_name, in.dest.flow_name);
    ASSERT_EQ(out.chan.n, in.chan.n);
    for (unsigned i = 0; i < in.chan.n; ++i)
        EXPECT_EQ(out.chan.slots[i], in.chan.slots[i]) << i;
    EXPECT_EQ(out.audio.fpp, in.audio.fpp);
    EXPECT_EQ(out.audio.flow_class, in.audio.flow_class);
    // The whole structure is compared, including values whose bit in `fields` is clear, so the
    // reader has to leave those zero as the input does.
    EXPECT_EQ(std::memcmp(&out.audio.aes67, &in.audio.aes67, sizeof in.audio.aes67), 0);
    EXPECT_EQ(out.encrypt.scheme, in.encrypt.scheme);
    EXPECT_EQ(out.encrypt.info, in.encrypt.info);
    ASSERT_NE(out.format, nullptr);
    EXPECT_TRUE(tarvo_media_format_equals(out.format, in.format));
    ASSERT_EQ(out.data_status.n, in.data_status.n);
    for (unsigned i = 0; i < in.data_status.n; ++i)
        EXPECT_EQ(out.data_status.status[i], in.data_status.status[i]);
}

// Storage handed to the flow reader for its slots, addresses and format. `bufs` points at the
// members beside it, so an object must not be copied and has to outlive the descriptor that was
// filled through it.
struct ReadBufs {
    zrcp_id_t slots[16];
    zrcp_sockaddr_t addrs[2];
    tarvo_media_format_t format;
    zrcp_util_txflow_bufs_t bufs{{16, slots}, {2, addrs}, &format};
};

TEST(MediaFlow, AudioAndVideoFlowsRoundTrip)
{
    Builder b;
    ASSERT_TRUE(zgcp_offset_array_msg_init(b.buf(), 2));
    // The tables serve both flows written below, so they must stay tied to this one packet: the
    // offsets they remember mean nothing in another.
    Table labels, audio, video;
    zrcp_util_media_offset_tables_t offsets{&labels.t, {&audio.t, &video.t, nullptr}};

    const zrcp_sockaddr_t addrs[2] = {inet("10.0.0.5", 5004), inet("239.1.2.3", 5004)};
    // The descending order shows that the channel map keeps the order of the slots and does not
    // sort them.
    const zrcp_id_t slots[4] = {4, 3, 2, 1};
    tarvo_media_format_t afmt{};
    afmt.head.media_type = TARVO_MEDIA__AUDIO;
    // Selects the set member of the format union; without it the same memory would be taken for a
    // single format.
    afmt.head.is_set = 1;
    afmt.formats.audio_set.samplerate = 96000;
    tarvo_formats_add_encoding(&afmt.formats.audio_set, TARVO_ENCODING_PCM24);
    tarvo_formats_add_encoding(&afmt.formats.audio_set, 0x1180);
    zrcp_util_tx_flow_desc_t a{};
    a.ident = {7, 9, ZRCP_MEDIA_TYPE__AUDIO, 2};
    a.flags.value = 0x10;
    a.label = "Tx 1";
    a.latency_ns = 2000000;
    a.intf = {2, addrs, 1};
    a.dest = {"rxdev", "Tx 1"}; // shares the label table with the flow's own label
    a.chan = {4, slots};
    a.audio.fpp = 32;
    a.audio.flow_class = ZRCP_FLOW_CLASS_AES67;
    // The mask tells which of the optional values are present. Its three bits match the three
    // values assigned below.
    a.audio.aes67.fields = ZRCP_AES67_FLOW_INFO_FIELD__SAP_ORIGIN_ADDR |
                           ZRCP_AES67_FLOW_INFO_FIELD__SDP_SESSION_ID |
                           ZRCP_AES67_FLOW_INFO_FIELD__PAYLOAD_TYPE;
    a.audio.aes67.sap_origin_addr_v4.addr = 0x0100000a;
    a.audio.aes67.sdp_session_id = 0x1122334455667788ull;
    a.audio.aes67.payload_type = 97;
    a.encrypt = {2, 1};
    a.format = &afmt;
    a.data_status = {2, {ZRCP_DATA_STATUS__ACTIVE, ZRCP_DATA_STATUS__ENCRYPT_PENDING}};
    ASSERT_EQ(zrcp_util_add_txflow_to_packet(b.buf(), &a, &offsets), KVO_SUCCESS);

    tarvo_media_format_t vfmt{};
    vfmt.head.media_type = TARVO_MEDIA__VIDEO;
    vfmt.formats.video.format.codec = {TARVO_VIDEO_SUBTYPE__H265, 12};
    zrcp_util_tx_flow_desc_t v{};
    v.ident = {8, 0, ZRCP_MEDIA_TYPE__VIDEO, 1};
    v.label = "Cam";
    v.latency_ns = 5000000;
    // The video flow takes just the second address, so its single active bit refers to 239.1.2.3.
    v.intf = {1, addrs + 1, 1};
    // A missing flow name has to come back as a null pointer, not as an empty string: EXPECT_STREQ
    // treats those two as different.
    v.dest = {"screen", nullptr};
    v.chan = {2, slots};
    v.format = &vfmt;
    ASSERT_EQ(zrcp_util_add_txflow_to_packet(b.buf(), &v, &offsets), KVO_SUCCESS);

    Received r(b.wire());
    ReadBufs ra, rv;
    // One descriptor serves both reads. The video flow leaves the audio and encryption values at
    // zero, so its comparison also fails if anything from the audio flow survives the second call.
    zrcp_util_tx_flow_desc_t got;
    ASSERT_EQ(zrcp_util_txflow_from_packet(r.packet(), zrcp_resource_at_index(r.packet(), 0), &got, &ra.bufs),
              KVO_SUCCESS);
    {
        SCOPED_TRACE("audio");
        expect_same_flow(a, got);
        // The flow has an encryption scheme but no group name was written, and the reader reports
        // that as an empty string.
        EXPECT_EQ(got.flow_group_name[0], '\0');
    }
    ASSERT_EQ(zrcp_util_txflow_from_packet(r.packet(), zrcp_resource_at_index(r.packet(), 1), &got, &rv.bufs),
              KVO_SUCCESS);
    {
        SCOPED_TRACE("video");
        expect_same_flow(v, got);
        EXPECT_EQ(got.video.hdcp_token, 0u);
    }
}

TEST(MediaFlow, AllocationLimitsAndChannelMap)
{
    Builder b;
    ASSERT_TRUE(zgcp_offset_array_msg_init(b.buf(), 3));
    zrcp_tx_media_flow_resource_alloc_t res{};
    res.res.ident.mtype = ZRCP_MEDIA_TYPE__VIDEO;
    // One more than the two interfaces a flow may have.
    res.n_intf = 3;
    const uint16_t before = b.size();
    zrcp_tx_media_flow_segments_t view;
    EXPECT_EQ(zrcp_tx_media_flows_alloc(b.buf(), &res, &view, nullptr), KVO_ERR_INVALIDPARAMETER);
    // The limit is checked before anything is taken: neither the packet size nor the count of used
    // entries in byte 17 may change, or a later flow would follow a half-built one.
    EXPECT_EQ(b.size(), before);
    EXPECT_EQ(b.bytes()[17], 0);

    res.n_intf = 1;
    res.n_chan = 0;
    ASSERT_EQ(zrcp_tx_media_flows_alloc(b.buf(), &res, &view, nullptr), KVO_SUCCESS);
    // Even without channels the map keeps 4 words, that is 8 bytes, with a slot count of 0.
    EXPECT_EQ(view.txmap->head._size, 4);
    EXPECT_EQ(kvo_load_be16(view.txmap->n_slots), 0);
    EXPECT_EQ(view.addr->n_addr, 1);
    // 44 bytes of record, 20 of flow data, 8 for one address and 8 for the empty map make 80
    // bytes, or 40 words. A video flow gets no audio segment.
    EXPECT_EQ(view.res->head._block, (44 + 20 + 8 + 8) / 2);

    zrcp_util_tx_flow_desc_t flow{};
    zrcp_sockaddr_t addrs[2];
    zrcp_sockaddr_init_unspec(&addrs[0], ZRCP_ADDR_UNKNOWN);
    addrs[1] = inet("10.1.1.1", 1);
    flow.ident.mtype = ZRCP_MEDIA_TYPE__AUDIO;
    // The active map 2 has only bit 1 set, matching the second address, the one that is specified.
    flow.intf = {2, addrs, 2};
    ASSERT_EQ(zrcp_util_add_txflow_to_packet(b.buf(), &flow, nullptr), KVO_SUCCESS);
    Received r(b.wire());
    zrcp_util_tx_media_flow_segments_t info;
    ASSERT_EQ(zrcp_util_get_tx_media_flow_segments(zrcp_resource_at_index(r.packet(), 1), &info),
              KVO_SUCCESS);
    EXPECT_EQ(info.addr->n_addr, 2);
    // An unspecified address is stored as offset 0 but still takes its position, so the second
    // address stays at index 1 and the bits of the active map keep their meaning.
    EXPECT_EQ(zgcp_raw_offset_load(info.addr->addr[0]), 0);
    EXPECT_EQ(zrcp_addr_data_get_addr(info.addr, r.packet(), 0), nullptr);
    const zrcp_sockaddr_t *sa = zrcp_addr_data_get_addr(info.addr, r.packet(), 1);
    ASSERT_NE(sa, nullptr);
    EXPECT_TRUE(zrcp_sockaddr_equal(sa, &addrs[1]));

    // Three entries were reserved and two are used, so this failure comes from the limit of two
    // statuses and not from a full array.
    flow.data_status.n = 3;
    EXPECT_EQ(zrcp_util_add_txflow_to_packet(b.buf(), &flow, nullptr), KVO_ERR_INVALIDPARAMETER);
}

// An address record says its own size; more than the 20-byte union is never copied.
TEST(MediaFlow, AddressWritesStayWithinTheUnion)
{
    Builder b;
    // The address record lives on the stack here. The writer puts the address itself in the packet
    // and stores only its offset in this record.
    zrcp_raw_addr_data_t addr{};
    addr.n_addr = 2;
    zrcp_sockaddr_t big = inet("10.0.0.1", 1);
    big._size = 200;
    const uint16_t before = b.size(); // 10: the copy starts at 12
    ASSERT_TRUE(zrcp_write_addr(&addr, b.buf(), 1, &big));
    // The start moves from 10 up to 12, and the copy stops at the 20 bytes of the union, giving 32
    // instead of 212.
    EXPECT_EQ(b.size(), 12 + sizeof(zrcp_sockaddr_t));
    EXPECT_EQ(host_of(zgcp_raw_offset_load(addr.addr[1])), 12);
    EXPECT_GT(b.size(), before);
    // The index must be below `n_addr`, which is 2.
    EXPECT_FALSE(zrcp_write_addr(&addr, b.buf(), 2, &big));
    // A null address counts as success and resets the offset, so an earlier address is no longer
    // referenced.
    ASSERT_TRUE(zrcp_write_addr(&addr, b.buf(), 1, nullptr));
    EXPECT_EQ(zgcp_raw_offset_load(addr.addr[1]), 0);
}

// n_slots 500 in a map holding one id, n_addr 9, and an address cut off by the packet end.
TEST(MediaFlow, HostileTransmitFlowIsClamped)
{
    Bytes p(106, 0);
    p[0] = 0x28;
    p[1] = 0x0d;
    // One entry reserved and one used; its offset, in bytes 18 and 19, leads to the record at 20.
    p[16] = 1;
    p[17] = 1;
    p[19] = 20;
    // Writes a segment head: the length, then the distance to the end of the chain, both in 16-bit
    // words.
    const auto seg = [&](size_t at, uint8_t size, uint8_t block) {
        p[at] = size;
        p[at + 1] = block;
    };
    // 22 words end at 64, where the flow data starts, and 41 words end at 102, behind the audio
    // segment. The chain itself is consistent; only the counts inside it and the address are
    // false.
    seg(20, 22, 41);
    p[27] = ZRCP_MEDIA_TYPE__AUDIO;
    seg(64, 10, 19);
    // 4 words are 8 bytes, which leaves room for two offsets after the 4-byte head, whatever
    // `n_addr` says.
    seg(84, 4, 9);
    p[86] = 9;    // n_addr
    p[87] = 0xff; // active
    // Both offsets lead to the truncated address at 104, which would have to reach 112 in a packet
    // of 106 bytes.
    p[89] = 104;
    p[91] = 104;
    // 3 words are 6 bytes: head, slot count and exactly one slot.
    seg(92, 3, 5);
    p[94] = 0x01;
    p[95] = 0xf4; // n_slots 500
    p[97] = 7;
    seg(98, 2, 0);
    p[101] = 0x40; // fpp
    p[104] = 8;    // an IPv4 address of which only 2 bytes are in the packet
    p[105] = ZRCP_ADDR_INET;
    Received r(p);

    const zrcp_raw_resource_t *rec = zrcp_resource_at_index(r.packet(), 0);
    ASSERT_NE(rec, nullptr);
    ReadBufs rb;
    // The pattern makes sure that the unspecified addresses checked below were written by the
    // reader and are not left over from a zeroed buffer.
    std::memset(rb.addrs, 0x55, sizeof rb.addrs);
    zrcp_util_tx_flow_desc_t got;
    ASSERT_EQ(zrcp_util_txflow_from_packet(r.packet(), rec, &got, &rb.bufs), KVO_SUCCESS);
    // The segment length decides, not the stated count: (6 - 4) / 2 = 1 slot.
    EXPECT_EQ(got.chan.n, 1);
    EXPECT_EQ(got.chan.slots[0], 7);
    EXPECT_EQ(got.intf.n, 2);
    // The active map is passed on as received, so bits beyond the number of addresses can be set.
    // Code that walks the bits has to stop at `intf.n`.
    EXPECT_EQ(got.intf.active_map, 0xff);
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_EQ(got.intf.addrs[i]._size, ZRCP_SOCKADDR_SIZE_UNSPEC);
        EXPECT_EQ(got.intf.addrs[i]._family, ZRCP_ADDR_UNKNOWN);
    }
    EXPECT_EQ(got.audio.fpp, 0x40);

    // Without buffers the call still succeeds and gives the clamped counts, so a caller can ask
    // for the sizes alone.
    ASSERT_EQ(zrcp_util_txflow_from_packet(r.packet(), rec, &got, nullptr), KVO_SUCCESS);
    EXPECT_EQ(got.chan.n, 1);
    EXPECT_EQ(got.intf.n, 2);
    zrcp_util_tx_media_flow_segments_t info;
    ASSERT_EQ(zrcp_util_get_tx_media_flow_segments(rec, &info), KVO_SUCCESS);
    EXPECT_EQ(zrcp_addr_data_get_addr(info.addr, r.packet(), 0), nullptr);
    // Index 5 is below the stated count of 9 but outside the segment, so it must give null as
    // well.
    EXPECT_EQ(zrcp_addr_data_get_addr(info.addr, r.packet(), 5), nullptr);
}

TEST(MediaFlow, ShortFlowDataHasNoDestinationOrClass)
{
    Builder b;
    ASSERT_TRUE(zgcp_offset_array_msg_init(b.buf(), 1));
    zrcp_util_tx_flow_desc_t flow{};
    flow.ident.mtype = ZRCP_MEDIA_TYPE__AUDIO;
    flow.dest = {"rx", "f"};
    flow.audio.flow_class = ZRCP_FLOW_CLASS_AES67;
    ASSERT_EQ(zrcp_util_add_txflow_to_packet(b.buf(), &flow, nullptr), KVO_SUCCESS);
    Bytes w = b.wire();
    // The flow data starts at 20 + 44 = 64. Two words cover just its first 4 bytes, while the
    // destination offsets lie at 4 and 6 and the flow class at 8. The distance byte is untouched,
    // so the later segments are still found.
    w[64] = 2; // flow data now 2 words
    Received r(w);
    zrcp_util_tx_flow_desc_t got;
    ASSERT_EQ(zrcp_util_txflow_from_packet(r.packet(), zrcp_resource_at_index(r.packet(), 0), &got, nullptr),
              KVO_SUCCESS);
    EXPECT_EQ(got.dest.router, nullptr);
    EXPECT_EQ(got.dest.flow_name, nullptr);
    EXPECT_EQ(got.audio.flow_class, 0u);
}

TEST(MediaFlow, GroupNamesAreCutTo48Characters)
{
    const std::string name(60, 'g');
    Builder b;
    ASSERT_TRUE(zgcp_offset_array_msg_init(b.buf(), 2));
    zrcp_rx_media_flow_resource_alloc_t rx{};
    rx.res.ident.mtype = ZRCP_MEDIA_TYPE__AUDIO;
    rx.n_intf = 1;
    rx.n_chan = 8;
    zrcp_rx_flow_audio_segments_t rseg;
    ASSERT_EQ(zrcp_rx_flows_alloc_audio(b.buf(), &rx, &rseg), KVO_SUCCESS);
    EXPECT_EQ(kvo_load_be16(rseg.rxdata->map.nslots), 8);
    // Allocates the encryption record and stores its offset in the receive flow data, from where
    // it is copied to the transmit flow further down.
    auto *enc = reinterpret_cast<zrcp_raw_flow_encryption_info_t *>(zgcp_extensible_data_allocate_get(
        b.buf(), 4, 0, ZGCP_OFFSET_ALIGN_WORD,
        reinterpret_cast<zgcp_raw_offset_t *>(rseg.rxdata->encryption_info)));
    ASSERT_NE(enc, nullptr);
    ASSERT_TRUE(zrcp_flow_group_name_write(b.buf(), enc, name.c_str()));

    zrcp_tx_media_flow_resource_alloc_t tx{};
    tx.res.ident.mtype = ZRCP_MEDIA_TYPE__VIDEO;
    zrcp_tx_media_flow_segments_t tseg;
    ASSERT_EQ(zrcp_tx_media_flows_alloc(b.buf(), &tx, &tseg, nullptr), KVO_SUCCESS);
    // Offsets count from the start of the packet and not from the record that holds them, so both
    // flows can share one encryption record by copying the number.
    zgcp_raw_offset_store(tseg.txdata->encryption_info, zgcp_raw_offset_load(rseg.rxdata->encryption_info));

    Received r(b.wire());
    tarvo_secure_flow_group_name_t got;
    zrcp_util_rx_media_flow_segments_t rinfo;
    ASSERT_EQ(zrcp_util_get_rx_media_flow_segments(zrcp_resource_at_index(r.packet(), 0), &rinfo),
              KVO_SUCCESS);
    EXPECT_EQ(rinfo.media_type, ZRCP_MEDIA_TYPE__AUDIO);
    ASSERT_TRUE(zrcp_util_rx_media_flow__group_name(&rinfo, r.packet(), got));
    // The 60 characters come back as the first 48 with a terminator.
    EXPECT_EQ(std::string(got), name.substr(0, 48));
    zrcp_util_tx_media_flow_segments_t tinfo;
    ASSERT_EQ(zrcp_util_get_tx_media_flow_segments(zrcp_resource_at_index(r.packet(), 1), &tinfo),
              KVO_SUCCESS);
    ASSERT_TRUE(zrcp_util_tx_media_flow__group_name(&tinfo, r.packet(), got));
    EXPECT_EQ(std::string(got), name.substr(0, 48));

    // The transmit flow data must reach past word 8 to hold the offset.
    Bytes w = b.wire();
    // Bytes 20 and 21 hold the offset of the second record. Its flow data follows the 44-byte
    // record, so this sets the length of the flow data to 8 words. The offset itself stays in the
    // packet but now lies outside the declared length.
    w[host_of(zgcp_raw_offset_load(r.mem.data() + 20)) + 44] = 8;
    Received shorter(w);
    ASSERT_EQ(zrcp_util_get_tx_media_flow_segments(zrcp_resource_at_index(shorter.packet(), 1), &tinfo),
              KVO_SUCCESS);
    EXPECT_FALSE(zrcp_util_tx_media_flow__group_name(&tinfo, shorter.packet(), got));
}

// The last segment with identifier 0x0101 is the HDCP data; its token needs 4 words.
TEST(MediaFlow, HdcpTokenNeedsFourWords)
{
    // Builds a video flow with an 8-byte HDCP segment holding the token and, on request, a 4-byte
    // segment with the same identifier behind it. The lambda returns a value, so it can only use
    // EXPECT, as ASSERT needs a void function.
    const auto build = [](bool short_last, uint32_t token) {
        Builder b;
        zgcp_offset_array_msg_init(b.buf(), 1);
        zrcp_tx_media_flow_resource_alloc_t res{};
        res.res.ident.mtype = ZRCP_MEDIA_TYPE__VIDEO;
        zgcp_extensible_data_segments_alloc_t extra{};
        extra.seg[0] = {8, ZGCP_OFFSET_ALIGN_DWORD, ZRCP_HDCP_SEGMENT_IDENT};
        if (short_last)
            extra.seg[1] = {4, ZGCP_OFFSET_ALIGN_WORD, ZRCP_HDCP_SEGMENT_IDENT};
        zrcp_tx_media_flow_segments_t view;
        EXPECT_EQ(zrcp_tx_media_flows_alloc(b.buf(), &res, &view, &extra), KVO_SUCCESS);
        zrcp_util_tx_media_flow_segments_t info;
        EXPECT_EQ(zrcp_util_get_tx_media_flow_segments(view.res, &info), KVO_SUCCESS);
        // The map of a flow without channels is 8 bytes long, so the first extra segment starts
        // right behind it. The token fills bytes 4 to 7 of that segment, the last two of its four
        // words.
        auto *first = reinterpret_cast<uint8_t *>(view.txmap) + 8;
        kvo_store_be32(first + 4, token);
        return b.wire();
    };
    Received full(build(false, 0xdeadbeef));
    zrcp_util_tx_media_flow_segments_t info;
    ASSERT_EQ(zrcp_util_get_tx_media_flow_segments(zrcp_resource_at_index(full.packet(), 0), &info),
              KVO_SUCCESS);
    ASSERT_NE(info.hdcp, nullptr);
    EXPECT_EQ(zrcp_util_tx_media_flow__hdcp_token(&info), 0xdeadbeefu);
    // A video flow has no audio segment to read this from, so the result is 0.
    EXPECT_EQ(zrcp_util_tx_media_flow__fpp(&info), 0);

    Received with_short(build(true, 0xdeadbeef));
    ASSERT_EQ(zrcp_util_get_tx_media_flow_segments(zrcp_resource_at_index(with_short.packet(), 0), &info),
              KVO_SUCCESS);
    ASSERT_NE(info.hdcp, nullptr);
    // The 2-word segment is the one found, and the reader does not fall back to the earlier one,
    // so the token is 0 although 0xdeadbeef is still in the packet.
    EXPECT_EQ(info.hdcp->head._head._size, 2);
    EXPECT_EQ(zrcp_util_tx_media_flow__hdcp_token(&info), 0u);
}

TEST(MediaFlow, ReceiveFlowAes67Class)
{
    Builder b;
    ASSERT_TRUE(zgcp_offset_array_msg_init(b.buf(), 1));
    zrcp_rx_media_flow_resource_alloc_t rx{};
    rx.res.ident.mtype = ZRCP_MEDIA_TYPE__AUDIO;
    rx.n_intf = 2;
    zrcp_rx_media_flow_segments_t seg;
    ASSERT_EQ(zrcp_rx_media_flows_alloc(b.buf(), &rx, &seg, nullptr), KVO_SUCCESS);
    // Receive flow data takes 24 bytes, against 20 for a transmit flow. With 8 bytes for two
    // addresses that makes 76 bytes, or 38 words.
    EXPECT_EQ(seg.res->head._block, (44 + 24 + 8) / 2);
    zrcp_util_aes67_flow_info_t info;
    zrcp_util_aes67_flow_info_init(&info);
    info.fields = ZRCP_AES67_FLOW_INFO_FIELD__MEDIA_CLOCK_OFFSET;
    info.media_clock_offset = 1234;
    // Stores the class in the flow data and the details in a record of their own, reached through
    // the `info` offset.
    ASSERT_TRUE(zrcp_rx_media_flow_set_flow_class_aes67(&seg.rxdata->flow_class, b.buf(), &info));
    EXPECT_EQ(kvo_load_be16(seg.rxdata->flow_class.flow_class), ZRCP_FLOW_CLASS_AES67);
    zrcp_util_aes67_flow_info_t back;
    ASSERT_TRUE(
        zrcp_aes67_flow_info_read(b.packet(), zgcp_raw_offset_load(seg.rxdata->flow_class.info), &back));
    EXPECT_EQ(back.media_clock_offset, 1234u);
    // Null details are allowed: the call succeeds and the offset falls back to 0, so the earlier
    // record is no longer referenced.
    ASSERT_TRUE(zrcp_rx_media_flow_set_flow_class_aes67(&seg.rxdata->flow_class, b.buf(), nullptr));
    EXPECT_EQ(zgcp_raw_offset_load(seg.rxdata->flow_class.info), 0);

    rx.n_intf = 3;
    EXPECT_EQ(zrcp_rx_media_flows_alloc(b.buf(), &rx, &seg, nullptr), KVO_ERR_INVALIDPARAMETER);
}

} // namespace
