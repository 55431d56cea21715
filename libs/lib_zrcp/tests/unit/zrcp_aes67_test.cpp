// AES67 queries, receive port ranges and flow information.
#include <gtest/gtest.h>

#include "zrcp.h"
#include "zrcp_test_packet.h"

namespace {

// Builds a request whose long head is fully written. Pkt pre-fills its memory with 0xAA, so
// context and flags are set to 0 explicitly; otherwise the byte-for-byte comparison below would
// see the fill.
Pkt long_head(zgcp_opcode_t opcode)
{
    Pkt p;
    p.head(opcode);
    zgcp_set_msg_size(p.buf(), ZGCP_LONG_HEAD_SIZE);
    auto *lh = reinterpret_cast<zgcp_long_head_t *>(p.bytes());
    zgcp_long_head_set_context(lh, 0);
    zgcp_long_head_set_flags(lh, 0);
    return p;
}

TEST(ZrcpAes67Query, ReceiveSideBytesAndPorts)
{
    Pkt p = long_head(ZRCP_OP_RX_aes67_query);
    ASSERT_EQ(zrcp_rx_aes67_init(p.buf()), 28);
    zrcp_aes67_set_flags(p.buf(), ZRCP_AES67_FLAG__UNICAST | ZRCP_AES67_FLAG__RTCP);
    zrcp_rx_aes67_set_unicast_ports(p.buf(), 5004, 5067);
    // The body head at byte 16 says 6 words, which is 12 bytes and ends exactly at 28. Flags 0x11
    // end at byte 23, then come the ports: 5004 is 0x138c and 5067 is 0x13cb.
    EXPECT_EQ(p.wire(), (Bytes{0x28, 0x0d, 0, 28, 0, 1, 0x33, 0x20, 0, 0,    0,    0,    0,    0,
                               0,    0,    6, 6,  0, 0, 0,    0,    0, 0x11, 0x13, 0x8c, 0x13, 0xcb}));
    Received r(p.wire());
    uint16_t lo = 0, hi = 0;
    uint32_t flags = 0;
    ASSERT_TRUE(zrcp_rx_aes67_unicast_ports(r.packet(), &lo, &hi));
    EXPECT_EQ(lo, 5004);
    EXPECT_EQ(hi, 5067);
    ASSERT_TRUE(zrcp_aes67_flags(r.packet(), &flags));
    EXPECT_EQ(flags, 0x11u);

    Bytes w = p.wire();
    // Four words from byte 16 end at 24, just before the ports, so the flags in bytes 20 to 23 can
    // still be read.
    w[16] = 4; // body head says 4 words: no port range
    EXPECT_FALSE(zrcp_rx_aes67_unicast_ports(Received(w).packet(), &lo, &hi));
    EXPECT_TRUE(zrcp_aes67_flags(Received(w).packet(), &flags));
    w = p.wire();
    // Cutting at 26 removes the upper port while the body head still claims 6 words. The stated
    // size is lowered too, so that it agrees with the memory.
    w.resize(26);
    w[3] = 26; // the packet ends inside the record
    EXPECT_FALSE(zrcp_rx_aes67_unicast_ports(Received(w).packet(), &lo, &hi));
    // A bare 10-byte head has no body to look into.
    EXPECT_FALSE(zrcp_rx_aes67_unicast_ports(Received(make_packet(0x280d, 0x3320, {})).packet(), &lo, &hi));
}

TEST(ZrcpAes67Query, TransmitSide)
{
    Pkt p = long_head(ZRCP_OP_TX_aes67_query);
    ASSERT_EQ(zrcp_tx_aes67_init(p.buf()), 28);
    zrcp_aes67_set_flags(p.buf(), ZRCP_AES67_FLAG__MULTICAST);
    // Four different byte values, so that a wrong byte order would show.
    zrcp_tx_aes67_set_peer_detect(p.buf(), 0x01020304);
    Received r(p.wire());
    uint32_t v = 0;
    ASSERT_TRUE(zrcp_tx_aes67_peer_detect(r.packet(), &v));
    EXPECT_EQ(v, 0x01020304u);
    ASSERT_TRUE(zrcp_aes67_flags(r.packet(), &v));
    EXPECT_EQ(v, 2u);
}

TEST(ZrcpAes67, PortRanges)
{
    Pkt p;
    p.head(ZRCP_OP_RX_port_range_query);
    const zrcp_util_range_t dyn{14336, 14400}, stat{14401, 14600}, aes{5004, 5067};
    // 22 bytes are the 10-byte head and three ranges of two 16-bit ports each.
    ASSERT_EQ(zrcp_rx_port_range_init(p.buf(), &dyn, &stat, &aes), 22);
    Received r(p.wire());
    zrcp_util_range_t a{}, b{}, c{};
    ASSERT_TRUE(zrcp_rx_port_range_read(r.packet(), &a, &b, &c));
    EXPECT_EQ(a.from, 14336);
    EXPECT_EQ(b.to, 14600);
    EXPECT_EQ(c.from, 5004);
    Bytes w = p.wire();
    // One byte short of the last range is enough for the read to fail as a whole, although the
    // first two ranges are complete.
    w.resize(21);
    w[3] = 21;
    EXPECT_FALSE(zrcp_rx_port_range_read(Received(w).packet(), &a, &b, &c));
}

// Sets every known field to a recognisable value; tests that need fewer narrow the fields mask
// afterwards.
zrcp_util_aes67_flow_info_t full_info()
{
    zrcp_util_aes67_flow_info_t i;
    zrcp_util_aes67_flow_info_init(&i);
    i.fields = ZRCP_AES67_FLOW_INFO_FIELDS_VALID;
    i.sap_origin_addr_v4.addr8[0] = 192;
    i.sap_origin_addr_v4.addr8[3] = 9;
    i.sdp_session_id = 0x0102030405060708ull;
    i.sdp_session_version = 0x1112131415161718ull;
    i.media_clock_offset = 0xdeadbeef;
    i.payload_type = 97;
    return i;
}

TEST(ZrcpAes67FlowInfo, SizeFollowsTheFlaggedFields)
{
    Pkt p;
    p.head(ZRCP_OP_RX_bundle_query);
    // The size is moved to 12 without writing bytes 10 and 11, which is why the expected bytes
    // below still show 0xAA there.
    zgcp_set_msg_size(p.buf(), 12);
    zrcp_util_aes67_flow_info_t info = full_info();
    info.fields = ZRCP_AES67_FLOW_INFO_FIELD__SDP_SESSION_ID;
    zgcp_raw_offset_t off = 0;
    ASSERT_NE(zrcp_aes67_flow_info_write(p.buf(), &off, &info), nullptr);
    EXPECT_EQ(host_of(off), 12);
    // The segment at 12 says 8 words, so it runs to 28. Its fields value is 2, and the session id
    // fills bytes 20 to 27. Bytes 16 to 19 are zero although info holds an origin address, because
    // that field is not flagged.
    EXPECT_EQ(p.wire(), (Bytes{0x28, 0x0d, 0, 28, 0, 1, 0x32, 0, 0, 0, 0xAA, 0xAA, 8, 0,
                               0,    2,    0, 0,  0, 0, 1,    2, 3, 4, 5,    6,    7, 8}));

    info.fields |= ZRCP_AES67_FLOW_INFO_FIELD__PAYLOAD_TYPE;
    zgcp_raw_offset_t off2 = 0;
    ASSERT_NE(zrcp_aes67_flow_info_write(p.buf(), &off2, &info), nullptr);
    // The second segment follows at 28 and takes 16 words, or 32 bytes, hence 60. The payload type
    // sits 28 bytes into it, so flagging that one late field stretches the segment over the
    // unflagged ones before it.
    EXPECT_EQ(host_of(off2), 28);
    EXPECT_EQ(p.size(), 60);
    EXPECT_EQ(p.bytes()[28], 16);
    EXPECT_EQ(p.bytes()[28 + 28], 97);

    // Starts from a non-zero offset so that the reset to 0 on failure can be seen. The size must
    // stay at 60 as well.
    zgcp_raw_offset_t off3 = raw_of(99);
    info.fields = 0x20; // no known field
    EXPECT_EQ(zrcp_aes67_flow_info_write(p.buf(), &off3, &info), nullptr);
    EXPECT_EQ(off3, 0);
    EXPECT_EQ(p.size(), 60);
    EXPECT_EQ(zrcp_aes67_flow_info_write(p.buf(), nullptr, &info), nullptr);
}

TEST(ZrcpAes67FlowInfo, RoundTripAndShortSegments)
{
    Pkt p;
    p.head(ZRCP_OP_RX_bundle_query);
    const zrcp_util_aes67_flow_info_t info = full_info();
    zgcp_raw_offset_t off = 0;
    // Behind the 10-byte head the segment is aligned to 12, which is the byte patched further
    // down.
    ASSERT_NE(zrcp_aes67_flow_info_write(p.buf(), &off, &info), nullptr);
    Received r(p.wire());
    zrcp_util_aes67_flow_info_t out;
    ASSERT_TRUE(zrcp_aes67_flow_info_read(r.packet(), off, &out));
    // 0x1f is all five known fields.
    EXPECT_EQ(out.fields, 0x1f);
    EXPECT_EQ(out.sap_origin_addr_v4.addr, info.sap_origin_addr_v4.addr);
    EXPECT_EQ(out.sdp_session_id, info.sdp_session_id);
    EXPECT_EQ(out.sdp_session_version, info.sdp_session_version);
    EXPECT_EQ(out.media_clock_offset, 0xdeadbeefu);
    EXPECT_EQ(out.payload_type, 97);
    // A null output is allowed and turns the call into a plain check, while offset 0 means there
    // is no information.
    EXPECT_TRUE(zrcp_aes67_flow_info_read(r.packet(), off, nullptr));
    EXPECT_FALSE(zrcp_aes67_flow_info_read(r.packet(), 0, &out));

    // A 16-byte segment that claims every field gives only the ones it holds.
    Bytes w = p.wire();
    // Eight words are 16 bytes, enough for the origin address and the session id, bits 0x1 and
    // 0x2. The fields beyond them lose their flag and read as 0.
    w[12] = 8;
    ASSERT_TRUE(zrcp_aes67_flow_info_read(Received(w).packet(), off, &out));
    EXPECT_EQ(out.fields, 0x3);
    EXPECT_EQ(out.media_clock_offset, 0u);
    w[12] = 1;
    EXPECT_FALSE(zrcp_aes67_flow_info_read(Received(w).packet(), off, &out)) << "shorter than 2 words";
    w = p.wire();
    // The full segment runs from 12 to 44. Cut at 40 it still declares 16 words, and that is
    // refused outright, unlike a segment that declares itself short.
    w.resize(40);
    w[3] = 40;
    EXPECT_FALSE(zrcp_aes67_flow_info_read(Received(w).packet(), off, &out)) << "cut by the packet end";
}

} // namespace
