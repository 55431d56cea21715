// Node messages: router query, relabel, address query, identity, reload defaults, soft limits.
#include <gtest/gtest.h>

#include <string>

#include "zrcp.h"
#include "zrcp_test_packet.h"

namespace {

// Builds the reply that the router query tests read back. The ten counts all differ, so one stored
// in the wrong word or returned by the wrong reader shows up. `vers` goes into the head, while the
// body is filled the same way whatever version is passed.
Pkt node_query(zgcp_version_t vers)
{
    Pkt p;
    p.head(ZRCP_OP_router_query, vers);
    zrcp_node_query_resp_t *r = zrcp_node_query_response_init(p.buf(), 64, 32, 128, 8, 16, 20, 24, 200, 4, 2,
                                                              ZRCP_NODE_FLAGS_FULL, 0x20004);
    EXPECT_NE(r, nullptr);
    // The group id is not an argument of the init, so it needs its own call. It lands in the last
    // word, bytes 46..47.
    zrcp_node_query_response_set_max_display_group_id(r, 9);
    // A device of this version fills the error statistics words too.
    p.bytes()[37] = 0x3;
    // Byte 39 is the low half of the big-endian word at 38, as byte 37 is of the word at 36. The
    // words read as 5 and 3 only if their high bytes are zero, so the init has to clear them.
    p.bytes()[39] = 0x5;
    return p;
}

TEST(ZrcpNodeQuery, GoldenBytes)
{
    Pkt p = node_query(0x280d);
    EXPECT_EQ(p.wire(), (Bytes{0x28, 0x0d, 0, 48, 0, 1,  0x10, 0,  0, 0,  0, 0x39, 0, 64, 0, 32,
                               0,    128,  0, 8,  0, 16, 0,    20, 0, 24, 0, 200,  0, 4,  0, 2,
                               0,    2,    0, 4,  0, 3,  0,    5,  0, 0,  0, 0,    0, 0,  0, 9}));
}

// Each packet here has its full 48 bytes, so a 0 comes from the version check and not from a
// length check. With 0x2703, for example, the error flags must read 0 although byte 37 holds 3.
TEST(ZrcpNodeQuery, ReadersGateOnTheWritersVersion)
{
    // The error words open at exactly 0x2711 and the group id at exactly 0x2807, since the version
    // one below is listed too. The other two steps are bracketed: the limits open between 0x2500
    // and 0x2600, the status between 0x2600 and 0x2703.
    struct Case {
        zgcp_version_t vers;
        bool limits, status, errors, groups;
    } cases[] = {
        {0x2500, false, false, false, false}, {0x2600, true, false, false, false},
        {0x2703, true, true, false, false},   {0x2710, true, true, false, false},
        {0x2711, true, true, true, false},    {0x2806, true, true, true, false},
        {0x2807, true, true, true, true},
    };
    for (const auto &c : cases) {
        Pkt p = node_query(c.vers);
        Received r(p.wire());
        const zgcp_packet_t *q = r.packet();
        // The cases share the same checks, so the trace is what tells which version failed.
        SCOPED_TRACE(c.vers);
        EXPECT_EQ(zrcp_node_query_flags(q), 0x39);
        EXPECT_EQ(zrcp_node_query_tx_channels(q), 64);
        EXPECT_EQ(zrcp_node_query_rx_channels(q), 32);
        EXPECT_EQ(zrcp_node_query_tx_aliases(q), 128);
        EXPECT_EQ(zrcp_node_query_tx_slots(q), 8);
        EXPECT_EQ(zrcp_node_query_rx_slots(q), 16);
        EXPECT_EQ(zrcp_node_query_tx_max_bund(q), c.limits ? 20 : 0);
        EXPECT_EQ(zrcp_node_query_rx_max_bund(q), c.limits ? 24 : 0);
        EXPECT_EQ(zrcp_node_query_tx_max_aliases(q), c.limits ? 200 : 0);
        EXPECT_EQ(zrcp_node_query_tx_max_chan_aliases(q), c.limits ? 4 : 0);
        EXPECT_EQ(zrcp_node_query_intfs(q), c.limits ? 2 : 0);
        EXPECT_EQ(zrcp_node_query_status(q), c.status ? 0x20004u : 0u);
        EXPECT_EQ(zrcp_node_query_per_rxflow_error_flags(q), c.errors ? 3 : 0);
        EXPECT_EQ(zrcp_node_query_per_rxflow_error_fields(q), c.errors ? 5 : 0);
        EXPECT_EQ(zrcp_node_query_max_display_group_id(q), c.groups ? 9 : 0);
    }
}

TEST(ZrcpNodeQuery, ShortResponseReadsOnlyWhatItHolds)
{
    // An old device's 24-byte response: the fields behind it read as 0, whatever the version.
    Pkt p = node_query(0x280d);
    Bytes w = p.wire();
    // At 23 bytes the receive slots word at 20..21 is still whole, while the word at 22..23 has
    // lost its second byte. A reader therefore has to check where its field ends, not just where
    // it starts.
    w.resize(23);
    w[3] = 23;
    Received r(w);
    EXPECT_EQ(zrcp_node_query_rx_slots(r.packet()), 16);
    EXPECT_EQ(zrcp_node_query_tx_max_bund(r.packet()), 0) << "half of the field is there";
    EXPECT_EQ(zrcp_node_query_status(r.packet()), 0u);
    EXPECT_EQ(zrcp_node_query_max_display_group_id(r.packet()), 0);
    // A bare 10-byte head: even the flags word at 10..11 lies behind the end. It reads as 0, the
    // same answer a null packet gives.
    Received head_only(make_packet(0x280d, ZRCP_OP_router_query, {}));
    EXPECT_EQ(zrcp_node_query_flags(head_only.packet()), 0);
    EXPECT_EQ(zrcp_node_query_flags(nullptr), 0);

    // The response needs 48 bytes and this buffer holds 40. The refusal must not grow the packet,
    // so the size stays at the 10 bytes of the head.
    Pkt tiny(40);
    tiny.head(ZRCP_OP_router_query);
    EXPECT_EQ(zrcp_node_query_response_init(tiny.buf(), 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0), nullptr);
    EXPECT_EQ(tiny.size(), 10);
}

// The label follows the head directly and is stored with its terminating zero: "dev1" gives 10 + 4
// + 1 = 15 bytes, the longest label 10 + 31 + 1 = 42.
TEST(ZrcpNodeRelabel, NameOfAtMost31Characters)
{
    Pkt p;
    p.head(ZRCP_OP_router_relabel);
    ASSERT_TRUE(zrcp_node_relabel_req_init(p.buf(), "dev1"));
    EXPECT_EQ(p.wire(), (Bytes{0x28, 0x0d, 0, 15, 0, 1, 0x10, 0x01, 0, 0, 'd', 'e', 'v', '1', 0}));
    EXPECT_STREQ(zrcp_node_relabel_req_label(p.packet()), "dev1");

    const std::string n31(31, 'x');
    // A second init on the same packet replaces the first label instead of adding to it, so the
    // size goes from 15 to 42.
    ASSERT_TRUE(zrcp_node_relabel_req_init(p.buf(), n31.c_str()));
    EXPECT_EQ(p.size(), 42);
    EXPECT_EQ(zrcp_node_relabel_req_label(p.packet()), n31);
    const std::string n32(32, 'y');
    // A refused label must leave the packet as it was: the size is still 42 and byte 10 still
    // holds the 'x' of the last good one.
    EXPECT_FALSE(zrcp_node_relabel_req_init(p.buf(), n32.c_str()));
    EXPECT_EQ(p.size(), 42);
    EXPECT_EQ(p.bytes()[10], 'x');
    EXPECT_FALSE(zrcp_node_relabel_req_init(p.buf(), nullptr));

    // The body ends after 'b' with no zero. A pointer to it would let a string function run past
    // the packet, so the reader gives null instead.
    Received unterminated(make_packet(0x280d, ZRCP_OP_router_relabel, {'a', 'b'}));
    EXPECT_EQ(zrcp_node_relabel_req_label(unterminated.packet()), nullptr);
}

// Two count bytes and one 16-bit slot per address follow the head, so two addresses give 10 + 2 +
// 2 * 2 = 16, the value the init returns. Records take 8 bytes each: they land at 16 and 24, and
// the packet ends at 32.
TEST(ZrcpAddrQuery, BuildAndRead)
{
    Pkt p;
    p.head(ZRCP_OP_RX_addr_query);
    // The refused init leaves the packet usable: the next one still starts right behind the head.
    EXPECT_EQ(zrcp_addr_query_resp_init(p.buf(), 21), 0);
    ASSERT_EQ(zrcp_addr_query_resp_init(p.buf(), 2), 16);
    kvo_inaddr_t a{}, b{};
    a.addr8[0] = 169, a.addr8[1] = 254, a.addr8[2] = 1, a.addr8[3] = 2;
    b.addr8[0] = 10, b.addr8[3] = 7;
    EXPECT_EQ(zrcp_addr_query_resp_inaddr_add(p.buf(), nullptr, 0), 0);
    // The result is an offset in packet byte order, so it is converted before it is compared. Zero
    // looks the same in both orders, which is why the failing calls are compared directly.
    EXPECT_EQ(host_of(zrcp_addr_query_resp_inaddr_add(p.buf(), &a, 0)), 16);
    EXPECT_EQ(host_of(zrcp_addr_query_resp_inaddr_add(p.buf(), &b, 1)), 24);
    // There are two slots, so index 2 has none. 0 can stand for failure because offset 0 is the
    // packet head, where no record can start.
    EXPECT_EQ(zrcp_addr_query_resp_inaddr_add(p.buf(), &a, 2), 0);
    EXPECT_EQ(p.wire(), (Bytes{0x28, 0x0d, 0, 32, 0,   1,   0x30, 0x20, 0, 0, 2, 2, 0,  16, 0, 24,
                               8,    2,    0, 0,  169, 254, 1,    2,    8, 2, 0, 1, 10, 0,  0, 7}));

    Received r(p.wire());
    ASSERT_EQ(zrcp_addr_query_resp_count(r.packet()), 2u);
    const zrcp_sockaddr_t *sa = zrcp_addr_query_resp_addr(r.packet(), 1);
    ASSERT_NE(sa, nullptr);
    // The offset helper serves here as a plain 16-bit conversion: bytes 26..27 of the packet hold
    // 0, 1.
    EXPECT_EQ(zgcp_raw_offset_to_host(zrcp_sockaddr_port_raw(sa)), 1) << "the interface index";
    EXPECT_EQ(zrcp_sockaddr_inaddr_raw(sa), b.addr);
    EXPECT_EQ(zrcp_addr_query_resp_addr(r.packet(), 2), nullptr);
}

// The body starts at packet byte 10, so its first slot is at 12 and a record at 16 begins at body
// byte 6. In the first case the record ends at 24, exactly the packet end; in the second the
// packet ends at 22, inside the address.
TEST(ZrcpAddrQuery, ReceivedRecordsMustBeWhole)
{
    struct Case {
        Bytes body;
        bool ok;
    } cases[] = {
        {{1, 1, 0, 16, 0, 0, 8, 2, 0, 0, 10, 0, 0, 1}, true},
        {{1, 1, 0, 16, 0, 0, 8, 2, 0, 0, 10, 0}, false},       // record cut by the packet end
        {{1, 1, 0, 16, 0, 0, 2, 2, 0, 0, 10, 0, 0, 1}, false}, // size below its family's
        {{1, 1, 0, 16, 0, 0, 2, 0}, false},                    // an unspecified address
        {{1, 1, 0, 12, 0, 0, 8, 2, 0, 0, 10, 0, 0, 1}, false}, // points at the slots
        {{1, 9, 0, 16}, false},                                // count beyond the slots
    };
    for (const auto &c : cases) {
        Received r(make_packet(0x280d, ZRCP_OP_RX_addr_query, c.body));
        EXPECT_EQ(zrcp_addr_query_resp_addr(r.packet(), 0) != nullptr, c.ok) << c.body.size();
    }
}

// The words at 10 and 14 hold the offsets 28 and 40, while the one at 12 stays 0 until names are
// set. The segment at 40 gives its length as 10 words of 16 bits, so it runs up to byte 60, where
// the name buffers begin.
TEST(ZrcpIdentity, InitZeroesEveryOffset)
{
    Pkt p;
    p.head(ZRCP_OP_router_identity);
    ASSERT_NE(zrcp_identity_query_response_init(p.buf(), 0x04010203, 0x2600), nullptr);
    ASSERT_EQ(p.size(), 124);
    Bytes want(124, 0);
    const Bytes head{0x28, 0x0d, 0, 124, 0, 1, 0x10, 0x03, 0, 0, 0, 28, 0, 0, 0, 40};
    std::copy(head.begin(), head.end(), want.begin());
    const Bytes vers{10, 10, 0, 0, 4, 1, 2, 3, 0x28, 0x0d, 0x26, 0};
    std::copy(vers.begin(), vers.end(), want.begin() + 40);
    EXPECT_EQ(p.wire(), want) << "no 0xAA left from the buffer, the text offsets included";
}

// Three equal pointers lead to one stored copy: the words at 30, 32 and 34 all hold 60 and the
// packet does not grow. Setting the names also fills the word at 12 with 28, which makes the name
// segment reachable.
TEST(ZrcpIdentity, NamesGivenAsOnePointerShareTheNameBuffer)
{
    Pkt p;
    p.head(ZRCP_OP_router_identity);
    zrcp_identity_query_response_init(p.buf(), 1, 0x2600);
    const char *name = "stage-left";
    ASSERT_TRUE(zrcp_identity_query_response_set_names(p.buf(), name, name, name));
    EXPECT_EQ(p.be16(12), 28);
    EXPECT_EQ(p.bytes()[28], 5);
    EXPECT_EQ(p.be16(30), 60);
    EXPECT_EQ(p.be16(32), 60);
    EXPECT_EQ(p.be16(34), 60);
    EXPECT_EQ(p.size(), 124);
}

// Three different names get buffers 32 bytes apart, at 60, 92 and 124. The first two lie inside
// the 124 bytes the init made; the third begins where those ended.
TEST(ZrcpIdentity, RoundTrip)
{
    Pkt p;
    p.head(ZRCP_OP_router_identity);
    zrcp_identity_query_response_init(p.buf(), 0x04010200, 0x2600);
    ASSERT_TRUE(
        zrcp_identity_query_response_set_names(p.buf(), "stage-left", "Tarvo-0a1b2c", "stage-left-2"));
    EXPECT_EQ(p.be16(32), 92);
    EXPECT_EQ(p.be16(34), 124);
    ASSERT_TRUE(zrcp_identity_query_response_set_domain(p.buf(), "studio"));
    // An empty domain is refused, whereas the empty debug text and the null timestamp below are
    // accepted and then read back as absent.
    EXPECT_FALSE(zrcp_identity_query_response_set_domain(p.buf(), ""));
    ASSERT_TRUE(zrcp_identity_query_response_set_domain(p.buf(), "studio-b"));
    EXPECT_TRUE(zrcp_identity_query_response_set_info(p.buf(), "info"));
    EXPECT_TRUE(zrcp_identity_query_response_set_debug(p.buf(), ""));
    EXPECT_TRUE(zrcp_identity_query_response_set_release_id(p.buf(), "4.1.2"));
    EXPECT_TRUE(zrcp_identity_query_response_set_platform(p.buf(), "armv7"));
    EXPECT_TRUE(zrcp_identity_query_response_set_timestamp(p.buf(), nullptr));
    EXPECT_TRUE(zrcp_identity_query_response_set_build_id(p.buf(), "b77"));
    EXPECT_TRUE(zrcp_identity_query_response_set_zbcp_versions(p.buf(), 0x0105, 0x0101));
    // This overwrites the native version that the init stored. The minimum next to it has to keep
    // its 0x2600.
    EXPECT_TRUE(zrcp_identity_query_response_set_zrcp_version(p.buf(), 0x2807));

    Received r(p.wire());
    const zgcp_packet_t *q = r.packet();
    // 28 is the lower bound for a segment offset: the head and the offset words fill the bytes
    // before it, so a smaller offset cannot point at a segment.
    const auto *n = zrcp_identity_query_response_name_segment(q, 28);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(zrcp_identity_query_response_name_name(q, n), "stage-left");
    EXPECT_STREQ(zrcp_identity_query_response_name_default(q, n), "Tarvo-0a1b2c");
    EXPECT_STREQ(zrcp_identity_query_response_name_advertised(q, n), "stage-left-2");
    EXPECT_STREQ(zrcp_identity_query_response_name_domain(q, n), "studio-b");
    const auto *v = zrcp_identity_query_response_version_segment(q, 28);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(zrcp_identity_query_response_version_router(v), 0x04010200u);
    EXPECT_EQ(zrcp_identity_query_response_version_zrcp_native(v), 0x2807);
    EXPECT_EQ(zrcp_identity_query_response_version_zrcp_min(v), 0x2600);
    EXPECT_EQ(zrcp_identity_query_response_version_zbcp_native(v), 0x0105);
    EXPECT_EQ(zrcp_identity_query_response_version_zbcp_min(v), 0x0101);
    EXPECT_STREQ(zrcp_identity_query_response_text(q, ZRCP_IDENTITY_TEXT_ROUTER_INFO, 28), "info");
    EXPECT_EQ(zrcp_identity_query_response_text(q, ZRCP_IDENTITY_TEXT_ROUTER_DEBUG, 28), nullptr);
    EXPECT_STREQ(zrcp_identity_query_response_text(q, ZRCP_IDENTITY_TEXT_RELEASE_ID, 28), "4.1.2");
    EXPECT_STREQ(zrcp_identity_query_response_text(q, ZRCP_IDENTITY_TEXT_PLATFORM, 28), "armv7");
    EXPECT_EQ(zrcp_identity_query_response_text(q, ZRCP_IDENTITY_TEXT_TIMESTAMP, 28), nullptr);
    EXPECT_STREQ(zrcp_identity_query_response_text(q, ZRCP_IDENTITY_TEXT_BUILD_ID, 28), "b77");
}

TEST(ZrcpIdentity, ShortSegmentsReadAsAbsent)
{
    // A name segment of 4 words has no domain; a version segment of 6 words no zbcp versions.
    Pkt p;
    p.head(ZRCP_OP_router_identity);
    zrcp_identity_query_response_init(p.buf(), 1, 0x2600);
    zrcp_identity_query_response_set_names(p.buf(), "a", nullptr, nullptr);
    zrcp_identity_query_response_set_domain(p.buf(), "dom");
    zrcp_identity_query_response_set_zbcp_versions(p.buf(), 0x0105, 0x0101);
    // The length counts 16-bit words. Four of them cover bytes 28..35, so the three name offsets
    // stay readable and the domain offset at 36 falls outside. The domain text itself is still in
    // the packet; the length alone hides it.
    p.bytes()[28] = 4;
    // Six words cover bytes 40..51: the zrcp minimum at 50 is still inside, the zbcp versions
    // behind it are not.
    p.bytes()[40] = 6;
    p.bytes()[41] = 6;
    Received r(p.wire());
    const auto *n = zrcp_identity_query_response_name_segment(r.packet(), 28);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(zrcp_identity_query_response_name_name(r.packet(), n), "a");
    EXPECT_EQ(zrcp_identity_query_response_name_domain(r.packet(), n), nullptr);
    const auto *v = zrcp_identity_query_response_version_segment(r.packet(), 28);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(zrcp_identity_query_response_version_zrcp_min(v), 0x2600);
    EXPECT_EQ(zrcp_identity_query_response_version_zbcp_native(v), 0);
    EXPECT_EQ(zrcp_identity_query_response_version_zbcp_min(v), 0);

    // A name offset into the head, or a version offset below the lower bound, does not resolve.
    Received bad(make_packet(0x280d, ZRCP_OP_router_identity,
                             {0, 28, 0, 4, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50, 0}));
    // Offset 4 passes a lower bound of 0 but points into the 10-byte head, so it is refused for
    // that reason. The version offset 12 on the next line fails on the bound of 28.
    EXPECT_EQ(zrcp_identity_query_response_name_segment(bad.packet(), 0), nullptr);
    EXPECT_EQ(zrcp_identity_query_response_version_segment(bad.packet(), 28), nullptr);
    EXPECT_EQ(zrcp_identity_query_response_version_zrcp_native(
                  zrcp_identity_query_response_version_segment(bad.packet(), 0)),
              0);
    EXPECT_EQ(zrcp_identity_query_response_text(bad.packet(), ZRCP_IDENTITY_TEXT_ROUTER_INFO, 0), nullptr);
}

// The base array at 10..15 holds the offsets 16 and 30. The transmit array takes 2 + 6 * 2 = 14
// bytes and ends at 30, the receive array 2 + 2 * 2 = 6 and ends at 36.
TEST(ZrcpReloadDefaults, RoundTripAndCapacity)
{
    Pkt p;
    p.head(ZRCP_OP_reload_defaults);
    const uint16_t tx[6] = {11, 12, 13, 14, 15, 16};
    const uint16_t rx[2] = {21, 22};
    ASSERT_EQ(zrcp_reload_defaults_response_init(p.buf(), 6, tx, 2, rx), KVO_SUCCESS);
    EXPECT_EQ(p.wire(), (Bytes{0x28, 0x0d, 0, 36, 0, 1,  0x1e, 0x40, 0, 0,  2, 2,  0, 16, 0, 30, 6, 6,
                               0,    11,   0, 12, 0, 13, 0,    14,   0, 15, 0, 16, 2, 2,  0, 21, 0, 22}));
    Received r(p.wire());
    uint16_t ids[4] = {};
    // The counts go in as the capacity of the arrays and come back as the number of ids in the
    // packet.
    uint16_t ntx = 4;
    uint16_t rxids[8] = {};
    uint16_t nrx = 8;
    ASSERT_EQ(zrcp_reload_defaults_response_parse(r.packet(), &ntx, ids, &nrx, rxids), KVO_SUCCESS);
    // The packet's 6 comes back although `ids` has room for 4, so a caller must compare the count
    // with its capacity before walking the array. `ids[3]` is the last one stored.
    EXPECT_EQ(ntx, 6);
    EXPECT_EQ(ids[3], 14);
    EXPECT_EQ(nrx, 2);
    EXPECT_EQ(rxids[1], 22);
    // Null outputs are accepted, so a caller can check a packet without taking the ids.
    EXPECT_EQ(zrcp_reload_defaults_response_parse(r.packet(), nullptr, nullptr, nullptr, nullptr),
              KVO_SUCCESS);
    EXPECT_EQ(zrcp_reload_defaults_response_parse(nullptr, &ntx, ids, &nrx, rxids), KVO_ERR_INVALIDPARAMETER);

    EXPECT_EQ(zrcp_reload_defaults_response_init(p.buf(), 0, nullptr, 2, rx), KVO_ERR_NOBUFS);
    // The same arrays need 36 bytes, and 30 are available.
    Pkt small(30);
    small.head(ZRCP_OP_reload_defaults);
    EXPECT_EQ(zrcp_reload_defaults_response_init(small.buf(), 6, tx, 2, rx), KVO_ERR_NOBUFS);
}

TEST(ZrcpReloadDefaults, MalformedResponses)
{
    const Bytes cases[] = {
        {2, 1, 0, 16, 0, 16, 1, 1, 0, 5},    // base count below 2
        {2, 2, 0, 16, 0, 0, 1, 1, 0, 5},     // receive array missing
        {2, 2, 0, 16, 0, 16, 9, 9, 0, 5},    // count beyond the packet
        {2, 2, 0, 17, 0, 16, 1, 1, 0, 5, 0}, // misaligned
        {2},                                 // no base array
    };
    for (const Bytes &body : cases) {
        Received r(make_packet(0x280d, ZRCP_OP_reload_defaults, body));
        uint16_t ids[4];
        uint16_t n = 4;
        // One counter and one array serve both directions because no ids are expected back. In the
        // case with count 9, the ids would need bytes 18..35 while the packet ends at 20.
        EXPECT_EQ(zrcp_reload_defaults_response_parse(r.packet(), &n, ids, &n, ids), KVO_ERR_INVALIDDATA)
            << body.size();
    }
}

// The word at 12 gives the offset of a 16-byte block: the field mask at 16..19, the limited mask
// at 20..23, the channel limits at 24 and 26, and the rate at 28..31, where 0xbb80 is 48000.
TEST(ZrcpSoftLimit, BuildAndRead)
{
    Pkt p;
    p.head(ZRCP_OP_softlimit);
    // The mask 0xff names more fields than the block has. The packet carries 7, so the surplus
    // bits are dropped on writing.
    const zrcp_util_soft_limit_t limits{0xff, 0x2, 16, 8, 48000};
    ASSERT_EQ(zrcp_soft_limit_init(p.buf(), &limits), 32);
    EXPECT_EQ(p.wire(), (Bytes{0x28, 0x0d, 0, 32, 0, 1, 0x12, 0, 0, 0,  0, 0, 0, 16, 0,    0,
                               0,    0,    0, 7,  0, 0, 0,    2, 0, 16, 0, 8, 0, 0,  0xbb, 0x80}));
    p.bytes()[19] = 2; // only the receive limit is set
    Received r(p.wire());
    zrcp_util_soft_limit_t out{};
    ASSERT_TRUE(zrcp_soft_limits_from_packet(r.packet(), &out));
    EXPECT_EQ(out.has_field, 2u);
    EXPECT_EQ(out.is_limited, 2u);
    EXPECT_EQ(out.rx_chan, 8);
    // The packet still holds 16 and 48000 in these places. They read as 0 because their mask bits
    // are clear.
    EXPECT_EQ(out.tx_chan, 0);
    EXPECT_EQ(out.sample_rate, 0u);

    Bytes w = p.wire();
    w[13] = 0;
    EXPECT_FALSE(zrcp_soft_limits_from_packet(Received(w).packet(), &out)) << "no data";
    w = p.wire();
    // The block needs bytes 16..31, so a packet of 31 bytes is refused as a whole rather than read
    // in part.
    w.resize(31);
    w[3] = 31;
    EXPECT_FALSE(zrcp_soft_limits_from_packet(Received(w).packet(), &out)) << "block cut";
    // The packet ends at 14, before the offset 16 that it names.
    EXPECT_FALSE(
        zrcp_soft_limits_from_packet(Received(make_packet(0x280d, 0x1200, {0, 0, 0, 16})).packet(), &out));
}

} // namespace
