// Vendor clocking status bodies: writers, refusals, version gating and layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "conmon.h"
#include "conmon_golden.h"
#include "kvo_byteorder.h"

using namespace conmon_test;

namespace {

/* A received body: the golden bytes, zeroed past them as the client hands bodies on. */
conmon_message_body_t body_of(const std::string &name)
{
    // Zeroing comes first because a golden file may be shorter than the body. The copy then fills
    // only the front, and a reader that follows an offset beyond it meets zeros instead of
    // leftover stack bytes. The length is clipped to the data array, so a longer golden cannot
    // overrun it.
    conmon_message_body_t b;
    std::memset(&b, 0, sizeof b);
    std::vector<uint8_t> g = golden(name);
    std::memcpy(b.data, g.data(), std::min(g.size(), sizeof b.data));
    return b;
}

// Picks the golden file by version as four lowercase hex digits with leading zeros, so 0x071F
// loads clocking_status_071f. A version used in a test therefore needs a golden file of that exact
// name.
conmon_message_body_t clocking(uint16_t version)
{
    char name[40];
    std::snprintf(name, sizeof name, "clocking_status_%04x", version);
    return body_of(name);
}

// Returns a vector so that comparing it with a golden checks the length as well as the content.
// The caller must keep n within the data array, as nothing here bounds it.
std::vector<uint8_t> bytes(const conmon_message_body_t &b, size_t n)
{
    return std::vector<uint8_t>(b.data, b.data + n);
}

// Stores the id most significant byte first, so 0x001dc1fffe000001 goes out as 00 1d c1 ff fe 00
// 00 01. It writes eight bytes and needs no alignment of p.
void put_id(uint8_t *p, uint64_t v)
{
    kvo_store_be64(p, v);
}

} // namespace

// Builds a whole 0x0739 body in the order the writers require: base with ext, then ext2, then
// ext3, each starting at the length the one before returned. The final comparison covers all 232
// bytes, so a change to one layout shows up even where no single field is checked.
TEST(ConmonMorvessaClockingStatus, WriterEqualsTheGoldenBody)
{
    conmon_message_body_t b;
    // The fill is deliberately not zero. A byte that neither the writers nor this test sets stays
    // 0xA5 and shows in the comparison with the golden, where a zeroed body would hide it.
    std::memset(&b, 0xA5, sizeof b);
    conmon_morvessa_port_status_t *ports = nullptr;
    conmon_morvessa_clocking_status_ext_t *ext = nullptr;
    size_t len = conmon_morvessa_init_clocking_status(&b, 2, &ports, &ext);
    // The length is 48 bytes of base, 2 ports of 4 bytes and 32 bytes of ext: 48 + 8 + 32 = 88.
    // The ext therefore starts at 56, the offset the next check finds at byte 46.
    ASSERT_EQ(len, 88u);
    EXPECT_EQ(kvo_load_be16(b.data + 46), 56);
    kvo_store_be16(b.data + 8, 3);
    kvo_store_be16(b.data + 10, 3);
    kvo_store_be16(b.data + 12, 10);
    b.data[14] = 1;
    b.data[15] = 2;
    // The drift is signed but the store takes an unsigned word, so the cast keeps the two's
    // complement bits: -1234 becomes 0xFFFFFB2E. The reader must turn it back into a signed value.
    kvo_store_be32(b.data + 16, static_cast<uint32_t>(-1234));
    put_id(b.data + 20, 0x001dc1fffe000001ull);
    put_id(b.data + 28, 0x001dc1fffe000002ull);
    put_id(b.data + 36, 0x001dc1fffe000003ull);
    // The base ports get states 9 and 6, while the ext2 records below get 6 and 9. A reader that
    // takes the state from the wrong table is thus noticed.
    kvo_store_be16(ports[0].state, 9);
    kvo_store_be16(ports[1].state, 6);
    kvo_store_be16(ext->capabilities, 0x01c5);
    kvo_store_be16(ext->subdomain_index, 4);
    kvo_store_be32(ext->max_drift, 5000);
    ext->ptp_version = 2;
    ext->v2_domain_number = 7;
    kvo_store_be16(ext->flags, 0x3827);
    std::memcpy(ext->subdomain_name, "SubDomain-Name-1", 16);
    kvo_store_be16(ext->mute_flags, 0x11);
    kvo_store_be16(ext->wc_valid, 3);

    conmon_morvessa_clocking_status_ext2_data_t *ext2 = nullptr;
    conmon_morvessa_port_status_ext2_t *p2 = nullptr;
    // Kept because the ext3 writer needs the place where the ext2 part begins as well as the
    // current end. That part holds the ext3 offset, at byte 96, which can only be filled in once
    // ext3 is placed.
    size_t ext2_at = len;
    len = conmon_morvessa_init_clocking_status_ext2(&b, 2, len, &ext2, &p2);
    // The ext2 part adds 20 bytes plus 16 for each port: 88 + 20 + 32 = 140. Its data lies 12
    // bytes into the part, at 100, and the records follow 8 bytes later, at 108.
    ASSERT_EQ(len, 140u);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(ext2) - b.data, 100);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(p2) - b.data, 108);
    // The flags only mean something together with the valid mask in the last column. Port 1 has
    // flags 5 and mask 7, so bit 2 is known to be clear. Port 2 has flags 2 and mask 2, so its
    // bits 1 and 4 are unknown rather than clear. Other tests rely on these pairs through the
    // golden body.
    const struct {
        uint16_t flags, id;
        uint8_t ptp, layer, path;
        uint32_t ifindex;
        uint16_t state, valid;
    } e2[] = {{5, 1, 2, 2, 2, 2, 6, 7}, {2, 2, 2, 2, 1, 3, 9, 2}};
    for (int i = 0; i < 2; ++i) {
        kvo_store_be16(p2[i].flags, e2[i].flags);
        kvo_store_be16(p2[i].port_id, e2[i].id);
        p2[i].ptp_version = e2[i].ptp;
        p2[i].transport_layer = e2[i].layer;
        p2[i].castness = e2[i].path;
        kvo_store_be32(p2[i].interface_index, e2[i].ifindex);
        kvo_store_be16(p2[i].port_state, e2[i].state);
        kvo_store_be16(p2[i].valid_flags, e2[i].valid);
    }
    conmon_morvessa_clocking_status_ext3_data_t *ext3 = nullptr;
    conmon_morvessa_port_status_ext3_t *p3 = nullptr;
    len = conmon_morvessa_init_clocking_status_ext3(&b, 2, ext2_at, len, &ext3, &p3);
    // The ext3 part adds 60 bytes plus 16 for each port: 140 + 60 + 32 = 232.
    ASSERT_EQ(len, 232u);
    // The value 5 leaves bit 1 clear. The master uuid is still written below, yet it reads back as
    // null from the golden body, while the uuid and the grandmaster uuid are found.
    kvo_store_be16(ext3->ext3_flags, 5);
    put_id(ext3->uuid.data, 0x001dc1fffe100001ull);
    put_id(ext3->master_uuid.data, 0x001dc1fffe100002ull);
    put_id(ext3->gm_uuid.data, 0x001dc1fffe100003ull);
    kvo_store_be32(ext3->ext_capabilities, 0xA5);
    conmon_morvessa_clocking_v2_params_t params;
    // The filler makes the treatment of members not set below visible in the golden comparison,
    // since 0x77 differs both from zero and from the 0xA5 in the body.
    std::memset(&params, 0x77, sizeof params);
    // 0x3D is binary 111101, with bit 1 clear. From the same bytes the preferred protocol reads
    // back as not found, while clock class, domain and priority1 are found.
    kvo_store_be32(params.valid_flags, 0x3D);
    kvo_store_be16(params.property_flags, 1);
    kvo_store_be16(params.property_flags_mask, 1);
    params.priority_mapping = 1;
    params.v2_domain_number = 7;
    params.v2_clock_class = 248;
    params.v2_priority1 = 128;
    params.v2_priority2 = 127;
    std::memset(params.port_v2_data_num, 0, 6);
    conmon_morvessa_clocking_status_set_ext3_ptpv2_params(ext3, &params);
    kvo_store_be16(p3[0].valid_fields, 0x7F);
    kvo_store_be16(p3[0].network_index, 1);
    p3[0].ttl = 16;
    p3[0].status_flags = 1;
    p3[0].status_flags_mask = 1;
    p3[0].ext_port_status.sync_interval = -3;
    p3[0].ext_port_status.announce_interval = 1;
    p3[0].ext_port_status.delay_request_interval = -2;
    p3[0].ext_port_status.delay_mechanism = 1;
    // Only the ttl of the second record is set, without a bit in valid_fields. Its reader must
    // report not found although the byte holds 1, and FieldsAndLayouts checks that.
    p3[1].ttl = 1;
    EXPECT_EQ(bytes(b, len), golden("clocking_status_0739"));
}

// A writer refuses a port count whose records would pass the 1448-byte body. The base writer then
// returns 0, while the ext2 and ext3 writers return the length they were given, so a caller can go
// on with the body it already had. The out pointers stay null on refusal.
TEST(ConmonMorvessaClockingStatus, WritersRefuseWhatPassesTheBody)
{
    conmon_message_body_t b{};
    conmon_morvessa_port_status_t *ports = nullptr;
    // 343 ports need 48 + 343 * 4 + 32 = 1452 bytes, four too many. One port fewer gives exactly
    // 1448, which is still accepted, so the limit is inclusive.
    EXPECT_EQ(conmon_morvessa_init_clocking_status(&b, 343, &ports, nullptr), 0u);
    EXPECT_EQ(ports, nullptr);
    EXPECT_EQ(conmon_morvessa_init_clocking_status(&b, 342, &ports, nullptr), 1448u);
    conmon_morvessa_clocking_status_ext2_data_t *d = nullptr;
    conmon_morvessa_port_status_ext2_t *p2 = nullptr;
    // Passing null for both out pointers is allowed here; only the length is wanted, 48 + 40 + 32
    // = 120.
    size_t len = conmon_morvessa_init_clocking_status(&b, 10, nullptr, nullptr);
    // 90 records would end at 120 + 20 + 1440 = 1580, past the body, so the length comes back
    // unchanged.
    EXPECT_EQ(conmon_morvessa_init_clocking_status_ext2(&b, 90, len, &d, &p2), len);
    EXPECT_EQ(p2, nullptr);
    // A null ext2 out pointer is refused as well, even though two records would fit. The base
    // writer differs in accepting null for its own.
    EXPECT_EQ(conmon_morvessa_init_clocking_status_ext2(&b, 2, len, nullptr, &p2), len);
    size_t len2 = conmon_morvessa_init_clocking_status_ext2(&b, 60, len, &d, &p2);
    ASSERT_EQ(len2, len + 20 + 960);
    conmon_morvessa_clocking_status_ext3_data_t *e3 = nullptr;
    conmon_morvessa_port_status_ext3_t *p3 = nullptr;
    // The ext2 part ends at 1100, and 60 more records would need 1100 + 60 + 960 = 2120 bytes. The
    // returned length still covers base, ext and ext2.
    EXPECT_EQ(conmon_morvessa_init_clocking_status_ext3(&b, 60, len, len2, &e3, &p3), len2);
    EXPECT_EQ(e3, nullptr);
}

// Reads each field from two golden bodies of neighbouring versions, one on each side of the
// change, so a gate that is off by one version fails. To add a gate, both golden files must exist
// and the field must hold a value that differs from its absent result.
TEST(ConmonMorvessaClockingStatus, VersionGating)
{
    struct Gate {
        const char *what;
        // These name the version where the field is absent and the one where it is present, not
        // the lower and the higher. A field that was withdrawn has them reversed: the unicast
        // delay flag is read from 0x0603 up to 0x071E and gives 0 from 0x071F on.
        uint16_t below, at;
        std::function<long(const conmon_message_body_t *)> read;
        long absent, present;
    };
    // Shared by the readers that capture it by reference, so it must outlive the table. Each of
    // them uses it only after a successful call, so a value left by an earlier gate is not taken
    // for a result.
    uint8_t u8 = 0;
    const Gate gates[] = {
        {"capabilities", 0x0300, 0x0400,
         [](auto b) { return (long)conmon_morvessa_clocking_status_get_capabilities(b); }, 0, 0x01c5},
        {"max drift", 0x0300, 0x0400,
         [](auto b) { return (long)conmon_morvessa_clocking_status_get_max_drift(b); }, 0, 5000},
        {"subdomain", 0x0300, 0x0400,
         [](auto b) { return (long)conmon_morvessa_clocking_status_get_subdomain(b); }, 0, 4},
        {"unicast delay from", 0x0602, 0x0603,
         [](auto b) { return (long)conmon_morvessa_clocking_status_get_unicast_delay_requests(b); }, 0, 1},
        {"unicast delay until", 0x071F, 0x071E,
         [](auto b) { return (long)conmon_morvessa_clocking_status_get_unicast_delay_requests(b); }, 0, 1},
        {"mute flags", 0x0703, 0x0704,
         [](auto b) { return (long)conmon_morvessa_clocking_status_get_mute_flags(b); }, 0, 0x11},
        {"wc state", 0x0704, 0x0705,
         [](auto b) { return (long)conmon_morvessa_clocking_status_get_ext_wc_state(b); }, 0, 3},
        {"slave only", 0x0716, 0x0717,
         [](auto b) { return (long)conmon_morvessa_clocking_status_get_slave_only_enabled(b); }, 0, 1},
        {"ext2", 0x071B, 0x071C,
         [](auto b) { return (long)conmon_morvessa_clocking_status_total_num_ports(b); }, 0, 2},
        {"ext3", 0x0725, 0x0726,
         [](auto b) { return (long)conmon_morvessa_clocking_status_get_ext_capabilities(b); }, 0, 0xA5},
        {"v2 domain", 0x0727, 0x0728,
         [&u8](auto b) {
             // A failure maps to -1 because 0 would also be a possible domain number.
             return conmon_morvessa_clocking_status_get_v2_domain_number(b, &u8) == KVO_SUCCESS ? (long)u8
                                                                                                : -1;
         },
         -1, 7},
        {"preferred locked", 0x072D, 0x072E,
         [](auto b) { return (long)conmon_morvessa_clocking_status_is_preferred_locked(b); }, 0, 1},
        {"v2 uuid", 0x072D, 0x072E,
         [](auto b) { return (long)(conmon_morvessa_clocking_status_get_v2_uuid(b) != nullptr); }, 0, 1},
        {"wc locked", 0x0737, 0x0738,
         [](auto b) { return (long)conmon_morvessa_clocking_status_is_external_wc_locked(b); }, 0, 1},
        {"priority1", 0x0738, 0x0739,
         [&u8](auto b) {
             // The error is kept, negated, so that the gate can demand KVO_ERR_NOTSUPPORTED. That
             // differs from KVO_ERR_NOTFOUND, which the same call gives when the version is new
             // enough but the ext3 part is missing.
             kvo_error_t e = conmon_morvessa_clocking_status_get_v2_priority1(b, &u8);
             return e == KVO_SUCCESS ? (long)u8 : -(long)e;
         },
         -(long)KVO_ERR_NOTSUPPORTED, 128},
        {"tarvoness", 0x0738, 0x0739,
         [](auto b) {
             kvo_bool_t on = 0;
             kvo_error_t e = conmon_morvessa_clocking_status_is_tarvoness_enabled(b, &on);
             return e == KVO_SUCCESS ? (long)on : -(long)e;
         },
         -(long)KVO_ERR_NOTSUPPORTED, 1},
        {"port sync interval", 0x0738, 0x0739,
         [](auto b) {
             // The interval is signed and the golden holds -3, so a negative number cannot stand
             // for failure here; 99 does instead.
             int8_t v = 0;
             auto *p = conmon_morvessa_port_status_ext3_get_port_at_index(b, 0);
             return conmon_morvessa_clocking_status_get_v2_port_sync_interval(b, &v, p) == KVO_SUCCESS
                        ? (long)v
                        : 99;
         },
         99, -3},
        {"port udelay tri-state", 0x071E, 0x071F,
         [](auto b) {
             // Port 0 has flags 5 and valid mask 7, so bit 4 is set and valid. At 0x071E the
             // answer must still be unknown, not disabled: this state begins only with 0x071F.
             return (long)conmon_morvessa_clocking_status_get_port_flag_unicast_delay_request(
                 b, conmon_morvessa_port_status_ext2_get_port_at_index(b, 0));
         },
         CONMON_MORVESSA_PORT_UDELAY_REQUEST_UNKNOWN, CONMON_MORVESSA_PORT_UDELAY_REQUEST_ENABLED},
        {"port user disabled ignores valid below", 0x071F, 0x071E,
         [](auto b) {
             // Port 1 has flags 2 and valid mask 2, so its user disabled bit is clear and not
             // marked valid. From 0x071F the mask counts and the answer is unknown; at 0x071E the
             // mask is ignored and the clear bit reads as not disabled.
             return (long)conmon_morvessa_clocking_status_get_port_flag_user_disabled(
                 b, conmon_morvessa_port_status_ext2_get_port_at_index(b, 1));
         },
         CONMON_MORVESSA_PORT_USER_DISABLED_UNKNOWN, CONMON_MORVESSA_PORT_USER_NOT_DISABLED},
    };
    for (const Gate &g : gates) {
        conmon_message_body_t below = clocking(g.below), at = clocking(g.at);
        EXPECT_EQ(g.read(&below), g.absent) << g.what << " at 0x" << std::hex << g.below;
        EXPECT_EQ(g.read(&at), g.present) << g.what << " at 0x" << std::hex << g.at;
    }
}

// Checks values from the newest golden body, then the older 0x0100 layout and bodies that lack ext
// or ext3. The 0x0739 values are those the writer test stores, so a change there must be carried
// over to here.
TEST(ConmonMorvessaClockingStatus, FieldsAndLayouts)
{
    conmon_message_body_t b = clocking(0x0739);
    EXPECT_EQ(conmon_morvessa_clocking_status_get_drift(&b), -1234);
    EXPECT_EQ(conmon_morvessa_clocking_status_num_ports(&b), 2);
    EXPECT_EQ(
        conmon_morvessa_port_status_get_port_state(conmon_morvessa_clocking_status_port_at_index(&b, 1), &b),
        6);
    // The body has two ports, so index 2 is the first one out of range and gives null.
    EXPECT_EQ(conmon_morvessa_clocking_status_port_at_index(&b, 2), nullptr);
    conmon_morvessa_subdomain_name_buf_t name;
    EXPECT_STREQ(conmon_morvessa_clocking_status_get_subdomain_name(&b, name), "SubDomain-Name-1");
    EXPECT_EQ(conmon_morvessa_clocking_status_get_v2_port_state(&b), 9);
    EXPECT_EQ(conmon_morvessa_clocking_status_get_v2_master_uuid(&b), nullptr);
    ASSERT_NE(conmon_morvessa_clocking_status_get_v2_grandmaster_uuid(&b), nullptr);
    EXPECT_EQ(kvo_load_be64(conmon_morvessa_clocking_status_get_v2_grandmaster_uuid(&b)->data),
              0x001dc1fffe100003ull);
    uint8_t v = 0;
    EXPECT_EQ(conmon_morvessa_clocking_status_get_preferred_protocol(&b, &v), KVO_ERR_NOTFOUND);
    EXPECT_EQ(conmon_morvessa_clocking_status_get_v2_clock_class(&b, &v), KVO_SUCCESS);
    EXPECT_EQ(v, 248);
    auto *p0 = conmon_morvessa_port_status_ext3_get_port_at_index(&b, 0);
    auto *p1 = conmon_morvessa_port_status_ext3_get_port_at_index(&b, 1);
    // The first record holds network index 1 and marks it valid. The second does not, and the
    // default is 0xFFFF rather than 0.
    EXPECT_EQ(conmon_morvessa_clocking_status_get_port_network_index(&b, p0), 1);
    EXPECT_EQ(conmon_morvessa_clocking_status_get_port_network_index(&b, p1), 0xFFFF);
    kvo_bool_t slave = 0;
    EXPECT_EQ(conmon_morvessa_clocking_status_get_port_slave_only(&b, &slave, p0), KVO_SUCCESS);
    EXPECT_TRUE(slave);
    EXPECT_EQ(conmon_morvessa_clocking_status_get_port_ttl(&b, &v, p1), KVO_ERR_NOTFOUND);
    auto *e0 = conmon_morvessa_port_status_ext2_get_port_at_index(&b, 0);
    EXPECT_EQ(conmon_morvessa_clocking_status_get_port_interface_index(&b, e0), 2u);
    // Flags 5 lack bit 2 while mask 7 has it, so the link is known not to be down, which is a
    // different answer from unknown.
    EXPECT_EQ(conmon_morvessa_clocking_status_get_port_flag_link_down(&b, e0),
              CONMON_MORVESSA_PORT_LINK_NOT_DOWN);
    EXPECT_EQ(conmon_morvessa_port_status_ext2_get_port_at_port_id(&b, 1), nullptr);
    EXPECT_EQ(conmon_morvessa_clocking_status_get_port_id(&b, nullptr), 0);
    /* A record from another body is not read. */
    conmon_message_body_t other = clocking(0x0739);
    // Both bodies hold the same bytes, so only the address of e0, which points into b, can make
    // the reader refuse it.
    EXPECT_EQ(conmon_morvessa_clocking_status_get_port_state(&other, e0), 0);

    // The readers choose the layout by the version in the body, so the same calls must work on
    // this older form. It has three ports and no uuid, which reads as null.
    conmon_message_body_t old = body_of("clocking_status_0100");
    EXPECT_EQ(conmon_morvessa_clocking_status_num_ports(&old), 3);
    EXPECT_EQ(conmon_morvessa_port_status_get_port_state(
                  conmon_morvessa_clocking_status_port_at_index(&old, 2), &old),
              6);
    EXPECT_EQ(conmon_morvessa_clocking_status_get_uuid(&old), nullptr);
    EXPECT_EQ(conmon_morvessa_clocking_status_get_clock_stratum(&old), 3);

    /* Multicast ports: true before 0x060B and without an extension; the flag from 0x060B. */
    for (uint16_t version : {0x060A, 0x060B}) {
        conmon_message_body_t m = clocking(version);
        size_t ext = kvo_load_be16(m.data + 46);
        // Clears bit 2 of the ext flags, which lie 10 bytes into the ext, at the place the body
        // itself names. With the bit clear, 0x060A must still answer true because it ignores the
        // flag, and 0x060B must answer false.
        kvo_store_be16(m.data + ext + 10, kvo_load_be16(m.data + ext + 10) & ~2u);
        EXPECT_EQ(conmon_morvessa_clocking_status_get_multicast_ports_enabled(&m), version < 0x060B)
            << version;
    }
    conmon_message_body_t noext = body_of("clocking_status_0739_noext");
    EXPECT_TRUE(conmon_morvessa_clocking_status_get_multicast_ports_enabled(&noext));
    EXPECT_EQ(conmon_morvessa_clocking_status_get_subdomain_name(&noext, name), nullptr);
    conmon_message_body_t noext3 = body_of("clocking_status_0739_noext3");
    EXPECT_EQ(conmon_morvessa_clocking_status_get_ext3_data(&noext3), nullptr);
    // The port total comes from ext2, so losing ext3 must not change it.
    EXPECT_EQ(conmon_morvessa_clocking_status_total_num_ports(&noext3), 2);
}

// Moves one part at a time by overwriting its offset in a good 0x0739 body of 232 bytes. Bytes 46,
// 88 and 96 hold the offsets of ext, ext2 and ext3. The small offsets land in the zeroed tail,
// inside the buffer but past what was received; 65000 lies outside the buffer altogether. Both
// must read as absent.
TEST(ConmonMorvessaClockingStatus, PartsPastTheReceivedBytesReadAsAbsent)
{
    struct Case {
        const char *what;
        size_t field;
        uint16_t offset;
    } cases[] = {
        {"ext", 46, 400},        {"ext far", 46, 65000}, {"ext2", 88, 500},
        {"ext2 far", 88, 65000}, {"ext3", 96, 600},      {"ext3 far", 96, 65000},
    };
    for (const Case &c : cases) {
        conmon_message_body_t b = clocking(0x0739);
        kvo_store_be16(b.data + c.field, c.offset);
        conmon_morvessa_subdomain_name_buf_t name;
        uint8_t v = 0;
        // A moved ext takes ext2 and ext3 with it, so the ext3 checks run for both ext and ext3.
        // They are left out when only ext2 moves.
        if (c.field != 88) {
            EXPECT_EQ(conmon_morvessa_port_status_ext3_get_port_at_index(&b, 0), nullptr) << c.what;
            EXPECT_EQ(conmon_morvessa_clocking_status_get_v2_uuid(&b), nullptr) << c.what;
            // The version still allows priority1, so the error is not found and not the
            // unsupported one that an older version gives.
            EXPECT_EQ(conmon_morvessa_clocking_status_get_v2_priority1(&b, &v), KVO_ERR_NOTFOUND) << c.what;
            EXPECT_EQ(conmon_morvessa_clocking_status_get_ext_capabilities(&b), 0u) << c.what;
        }
        if (c.field != 96) {
            EXPECT_EQ(conmon_morvessa_clocking_status_total_num_ports(&b), 0) << c.what;
            EXPECT_EQ(conmon_morvessa_port_status_ext2_get_port_at_index(&b, 0), nullptr) << c.what;
            // The number of port states is one past the last valid state and serves here as the
            // answer for no state at all.
            EXPECT_EQ(conmon_morvessa_clocking_status_get_v2_port_state(&b), CONMON_MORVESSA_NUM_PORT_STATES);
        }
        if (c.field == 46) {
            EXPECT_EQ(conmon_morvessa_clocking_status_get_capabilities(&b), 0) << c.what;
            EXPECT_EQ(conmon_morvessa_clocking_status_get_subdomain_name(&b, name), nullptr) << c.what;
            EXPECT_EQ(conmon_morvessa_clocking_status_get_ext2_data(&b), nullptr) << c.what;
        }
    }
    /* Port counts far past the body give no record beyond it. */
    conmon_message_body_t b = clocking(0x0739);
    kvo_store_be16(b.data + 44, 0xFFFF);
    // The records start at 48 and take 4 bytes, so index 349 covers 1444 to 1447 and just fits.
    // Index 350 would start at 1448, the end of the body.
    EXPECT_NE(conmon_morvessa_clocking_status_port_at_index(&b, 349), nullptr);
    EXPECT_EQ(conmon_morvessa_clocking_status_port_at_index(&b, 350), nullptr);
}

TEST(ConmonMorvessaClockingStatus, RecordsAtTheBodyEndAndOutsideIt)
{
    /* Ext2 and ext3 records moved to 1400: the record at 1432 ends with the body, the next would
     * pass it, whatever the counts say. */
    conmon_message_body_t b = clocking(0x0739);
    // Byte 100 is the ext2 port count. Bytes 104 and 144 hold the records offsets of ext2 and
    // ext3, and byte 146 the ext3 record size.
    kvo_store_be16(b.data + 100, 0xFFFF);
    kvo_store_be16(b.data + 104, 1400);
    kvo_store_be16(b.data + 144, 1400);
    // This is record 2 of both tables, 1400 + 2 * 16. Ext2 and ext3 share these 16 bytes, so each
    // store below sets a field in both layouts, and changing one for the sake of ext2 can alter an
    // ext3 result.
    uint8_t *last = b.data + 1432;
    kvo_store_be16(last, 3); /* ext2 flags; ext3 valid: network index and sync interval */
    kvo_store_be16(last + 2, 0x1234);
    last[4] = 2;
    last[5] = 1;
    last[6] = 1;    /* ext2 path type; ext3 slave-only mask (the flag is last[5]) */
    last[8] = 0x0B; /* ext3 sync interval 11; ext2 interface index 0x0B000009 */
    kvo_store_be16(last + 10, 9);
    kvo_store_be16(last + 12, 6);
    // Ext2 valid mask 3 covers user disabled and link down but not the unicast delay bit, which is
    // why that reader answers unknown even for this record.
    kvo_store_be16(last + 14, 3);
    auto *p2 = conmon_morvessa_port_status_ext2_get_port_at_index(&b, 2);
    auto *p3 = conmon_morvessa_port_status_ext3_get_port_at_index(&b, 2);
    ASSERT_EQ(reinterpret_cast<const uint8_t *>(p2), last);
    ASSERT_EQ(reinterpret_cast<const uint8_t *>(p3), last);
    EXPECT_EQ(conmon_morvessa_port_status_ext2_get_port_at_index(&b, 3), nullptr);
    EXPECT_EQ(conmon_morvessa_port_status_ext3_get_port_at_index(&b, 3), nullptr);
    // With a record size of 0 each index would yield the same address, so the lookup must refuse
    // it. The size goes back to 16 before the copy is made.
    kvo_store_be16(b.data + 146, 0);
    EXPECT_EQ(conmon_morvessa_port_status_ext3_get_port_at_index(&b, 0), nullptr) << "record size 0";
    kvo_store_be16(b.data + 146, 16);
    conmon_message_body_t shifted = b;
    // One byte further on, record 1 ends at 1433 and still fits, while record 2 would end at 1449,
    // one past the body.
    kvo_store_be16(shifted.data + 104, 1401);
    kvo_store_be16(shifted.data + 144, 1401);
    EXPECT_NE(conmon_morvessa_port_status_ext2_get_port_at_index(&shifted, 1), nullptr);
    EXPECT_EQ(conmon_morvessa_port_status_ext2_get_port_at_index(&shifted, 2), nullptr);
    EXPECT_NE(conmon_morvessa_port_status_ext3_get_port_at_index(&shifted, 1), nullptr);
    EXPECT_EQ(conmon_morvessa_port_status_ext3_get_port_at_index(&shifted, 2), nullptr);
    kvo_store_be16(shifted.data + 104, 0);
    EXPECT_EQ(conmon_morvessa_port_status_ext2_get_port_at_index(&shifted, 0), nullptr) << "records offset 0";
    // The count is handed on as the body states it, even when no record can be reached. Code that
    // loops up to it has to check each record pointer for null.
    EXPECT_EQ(conmon_morvessa_clocking_status_total_num_ports(&shifted), 0xFFFF);

    /* Every record reader: its value from the last record, and its default for a record that is
     * null, passes the end by one byte, lies before the body or belongs to another body. */
    using Rec = const void *;
    // One row for each reader: the value expected from the last record and the default for a
    // record it must not read. The size is that of the record type, 16 for ext2 and ext3 and 4 for
    // a base port, and sets where a record begins to pass the end.
    struct Reader {
        const char *what;
        std::function<long(const conmon_message_body_t *, Rec)> read;
        long at_end, absent;
        size_t size = 16;
    };
    auto e2 = [](Rec r) { return static_cast<const conmon_morvessa_port_status_ext2_t *>(r); };
    auto e3 = [](Rec r) { return static_cast<const conmon_morvessa_port_status_ext3_t *>(r); };
    // Folds value and error into one number: the value on success, the negated error otherwise.
    // The values read through it here are positive, so they cannot be confused with an error.
    auto found = [](kvo_error_t e, long v) { return e == KVO_SUCCESS ? v : -(long)e; };
    const Reader readers[] = {
        {"flags",
         [&](auto b, Rec r) { return (long)conmon_morvessa_clocking_status_get_port_flags(b, e2(r)); }, 3, 0},
        {"port id",
         [&](auto b, Rec r) { return (long)conmon_morvessa_clocking_status_get_port_id(b, e2(r)); }, 0x1234,
         0},
        {"ptp version",
         [&](auto b, Rec r) { return (long)conmon_morvessa_clocking_status_get_port_ptp_version(b, e2(r)); },
         2, 0},
        {"transport",
         [&](auto b, Rec r) {
             return (long)conmon_morvessa_clocking_status_get_port_transport_layer(b, e2(r));
         },
         1, 0},
        {"path type",
         [&](auto b, Rec r) { return (long)conmon_morvessa_clocking_status_get_port_path_type(b, e2(r)); }, 1,
         0},
        {"interface index",
         [&](auto b, Rec r) {
             return (long)conmon_morvessa_clocking_status_get_port_interface_index(b, e2(r));
         },
         0x0B000009L, 0},
        {"state",
         [&](auto b, Rec r) { return (long)conmon_morvessa_clocking_status_get_port_state(b, e2(r)); }, 6, 0},
        {"user disabled",
         [&](auto b, Rec r) {
             return (long)conmon_morvessa_clocking_status_get_port_flag_user_disabled(b, e2(r));
         },
         CONMON_MORVESSA_PORT_USER_DISABLED, CONMON_MORVESSA_PORT_USER_DISABLED_UNKNOWN},
        {"link down",
         [&](auto b, Rec r) {
             return (long)conmon_morvessa_clocking_status_get_port_flag_link_down(b, e2(r));
         },
         CONMON_MORVESSA_PORT_LINK_DOWN, CONMON_MORVESSA_PORT_LINK_DOWN_UNKNOWN},
        {"udelay",
         [&](auto b, Rec r) {
             return (long)conmon_morvessa_clocking_status_get_port_flag_unicast_delay_request(b, e2(r));
         },
         CONMON_MORVESSA_PORT_UDELAY_REQUEST_UNKNOWN, CONMON_MORVESSA_PORT_UDELAY_REQUEST_UNKNOWN},
        {"network index",
         [&](auto b, Rec r) {
             return (long)conmon_morvessa_clocking_status_get_port_network_index(b, e3(r));
         },
         0x1234, 0xFFFF},
        {"sync interval",
         [&](auto b, Rec r) {
             int8_t v = 0;
             kvo_error_t e = conmon_morvessa_clocking_status_get_v2_port_sync_interval(b, &v, e3(r));
             return found(e, v);
         },
         11, -(long)KVO_ERR_NOTFOUND},
        {"ttl",
         [&](auto b, Rec r) {
             // The ttl byte holds 2, but valid mask 3 covers only network index and sync interval.
             // The reader therefore reports not found for this record too.
             uint8_t v = 0;
             kvo_error_t e = conmon_morvessa_clocking_status_get_port_ttl(b, &v, e3(r));
             return found(e, v);
         },
         -(long)KVO_ERR_NOTFOUND, -(long)KVO_ERR_NOTFOUND},
        {"slave only",
         [&](auto b, Rec r) {
             kvo_bool_t v = 0;
             kvo_error_t e = conmon_morvessa_clocking_status_get_port_slave_only(b, &v, e3(r));
             return found(e, v);
         },
         1, -(long)KVO_ERR_NOTFOUND},
        {"base port state",
         [&](auto b, Rec r) {
             return (long)conmon_morvessa_port_status_get_port_state(
                 static_cast<const conmon_morvessa_port_status_t *>(r), b);
         },
         3, 0, 4},
    };
    // A copy with the same bytes at the same offsets, so a reader that failed to compare addresses
    // would return the real value instead of its default.
    conmon_message_body_t other = b;
    for (const Reader &r : readers) {
        EXPECT_EQ(r.read(&b, last), r.at_end) << r.what;
        // The second entry starts one byte after the last fitting place: 1448 - 16 + 1 = 1433 for
        // a 16-byte record and 1445 for a base port. The third is computed as an integer, because
        // moving a pointer to before its array is undefined in C++.
        const Rec outside[] = {
            nullptr,
            b.data + sizeof b.data - r.size + 1,
            reinterpret_cast<Rec>(reinterpret_cast<uintptr_t>(b.data) - 16),
            other.data + 1432,
        };
        for (Rec rec : outside) {
            EXPECT_EQ(r.read(&b, rec), r.absent) << r.what << " record " << rec;
        }
    }
    /* A 4-byte base port record may end with the body. */
    kvo_store_be16(b.data + 1444, 7);
    EXPECT_EQ(conmon_morvessa_port_status_get_port_state(
                  reinterpret_cast<const conmon_morvessa_port_status_t *>(b.data + 1444), &b),
              7);
}

// The control body is 64 bytes plus one 12-byte item for each port that has been given a setting.
// A setter finds the item of its port or appends one, and the size follows the number of items.
TEST(ConmonMorvessaClockingControl, PortItemsAndGolden)
{
    conmon_message_body_t b;
    std::memset(&b, 0xA5, sizeof b);
    conmon_morvessa_init_clocking_control(&b, 0);
    EXPECT_EQ(conmon_morvessa_clocking_control_get_size(&b), 64u);
    EXPECT_NE(conmon_morvessa_clocking_control_set_port_slave_only(&b, 1, 1), nullptr);
    EXPECT_NE(conmon_morvessa_clocking_control_set_port_slave_only(&b, 2, 0), nullptr);
    // Port 1 already has an item, so this call reuses it. The size stays at 64 + 2 * 12 = 88
    // instead of growing to 100.
    EXPECT_NE(conmon_morvessa_clocking_control_set_port_slave_only(&b, 1, 1), nullptr);
    EXPECT_EQ(conmon_morvessa_clocking_control_get_size(&b), 88u);
    EXPECT_EQ(bytes(b, 88), golden("clocking_control_slave_only_1_2_1"));
    // Ports are numbered from 1 to 64. Port 0 has no item, and setting port 65 gives null and
    // leaves the size as it was.
    EXPECT_EQ(conmon_morvessa_clocking_control_get_v2_port_item(&b, 0), nullptr);
    EXPECT_EQ(conmon_morvessa_clocking_control_set_port_ttl(&b, 65, 3), nullptr);
    EXPECT_EQ(conmon_morvessa_clocking_control_get_size(&b), 88u);
    // Ports 1 and 2 have their items already, so these 62 calls bring the total to 64 and the size
    // to 64 + 768 = 832 bytes.
    for (uint16_t p = 3; p <= 64; ++p) {
        ASSERT_NE(conmon_morvessa_clocking_control_set_v2_port_sync_interval(&b, p, -1), nullptr);
    }
    EXPECT_EQ(conmon_morvessa_clocking_control_get_size(&b), 64u + 64 * 12);
    /* A hostile count is searched no further than the 64 ports. */
    std::memset(&b, 0xA5, sizeof b);
    conmon_morvessa_init_clocking_control(&b, 0);
    conmon_morvessa_clocking_control_set_port_ttl(&b, 1, 2);
    // Byte 58 holds the item count. The search for port 5, which has no item, must end without a
    // match despite the count of 65535.
    kvo_store_be16(b.data + 58, 0xFFFF);
    EXPECT_EQ(conmon_morvessa_clocking_control_get_v2_port_item(&b, 5), nullptr);
}

// Sets fields one after another and compares the 64 fixed bytes with a golden, then reads them
// back. The getters must tell a field that was set to 0 from one that was never set.
TEST(ConmonMorvessaClockingControl, FieldsFlagsAndGolden)
{
    conmon_message_body_t b;
    std::memset(&b, 0xA5, sizeof b);
    conmon_morvessa_init_clocking_control(&b, 0);
    conmon_morvessa_clocking_control_set_source(&b, 2);
    conmon_morvessa_clocking_control_set_preferred(&b, 1);
    conmon_morvessa_clocking_control_set_subdomain_name(&b, "Sub-1");
    conmon_morvessa_clocking_control_set_multicast_ports_enabled(&b, 1);
    conmon_morvessa_clocking_control_set_slave_only_enabled(&b, 0);
    conmon_morvessa_clocking_control_set_version_specific_ports_enabled(&b, 2, 1);
    // The golden comparison below also shows that this call leaves the body unchanged.
    conmon_morvessa_clocking_control_set_version_specific_ports_enabled(&b, 3, 1); /* no such version */
    conmon_morvessa_clocking_control_set_transport_layer_ports_enabled(&b, CONMON_MORVESSA_TRANSPORT_LAYER_3,
                                                                       1);
    conmon_morvessa_clocking_control_set_version_specific_unicast_delay_requests(&b, 2, 0);
    conmon_morvessa_clocking_control_set_priority_mapping(&b, 1);
    conmon_morvessa_clocking_control_set_preferred_protocol(&b, 2);
    conmon_morvessa_clocking_control_set_v2_clock_class(&b, 6);
    conmon_morvessa_clocking_control_set_v2_domain_number(&b, 4);
    conmon_morvessa_clocking_control_set_v2_priority1(&b, 10);
    conmon_morvessa_clocking_control_set_v2_priority2(&b, 20);
    conmon_morvessa_clocking_control_disable_tarvoness(&b, 1);
    EXPECT_EQ(bytes(b, 64), golden("clocking_control_fields"));

    uint16_t source = 0;
    EXPECT_EQ(conmon_morvessa_clocking_control_get_clock_source(&b, &source), KVO_SUCCESS);
    EXPECT_EQ(source, 2);
    uint16_t sub = 0;
    // Only the subdomain name was set, not the subdomain itself, so its getter reports an error
    // rather than 0.
    EXPECT_EQ(conmon_morvessa_clocking_control_get_subdomain(&b, &sub), KVO_ERR_INVALIDPARAMETER);
    kvo_bool_t v = 0;
    // The layer enabled above through CONMON_MORVESSA_TRANSPORT_LAYER_3 is read back as 2. Layer 1
    // is known but was not set, hence no data, while 3 is outside the accepted range.
    EXPECT_EQ(conmon_morvessa_clocking_control_get_transport_layer_ports_enabled(&b, 2, &v), KVO_SUCCESS);
    EXPECT_TRUE(v);
    EXPECT_EQ(conmon_morvessa_clocking_control_get_transport_layer_ports_enabled(&b, 1, &v), KVO_ERR_NODATA);
    EXPECT_EQ(conmon_morvessa_clocking_control_get_transport_layer_ports_enabled(&b, 3, &v),
              KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(conmon_morvessa_clocking_control_get_version_specific_unicast_delay_requests(&b, 2, &v),
              KVO_SUCCESS);
    EXPECT_FALSE(v);
    EXPECT_TRUE(conmon_morvessa_clocking_control_get_multicast_ports_enabled(&b));
    EXPECT_FALSE(conmon_morvessa_clocking_control_get_slave_only_enabled(&b));
    // Starts at 7 so that the check below proves the getter writes 0 to the port when nothing is
    // enabled, rather than leaving it alone.
    uint16_t port = 7;
    EXPECT_FALSE(conmon_morvessa_clocking_control_get_port_id_enabled(&b, &port));
    EXPECT_EQ(port, 0);
    conmon_morvessa_clocking_control_set_port_unicast_delay_requests(&b, 5, 1);
    EXPECT_TRUE(conmon_morvessa_clocking_control_get_port_unicast_delay_requests(&b, &port));
    EXPECT_EQ(port, 5);

    /* A subdomain name of 16 characters fills its field and is read back terminated. */
    conmon_morvessa_clocking_control_set_subdomain_name(&b, "0123456789abcdefXYZ");
    conmon_morvessa_subdomain_name_buf_t name;
    EXPECT_STREQ(conmon_morvessa_clocking_control_get_subdomain_name(&b, name), "0123456789abcdef");
    conmon_morvessa_clocking_control_set_subdomain_name(&b, nullptr);
    EXPECT_STREQ(conmon_morvessa_clocking_control_get_subdomain_name(&b, name), "");
}

// The enrol status is reported from 0x0722 and the reboot flag from 0x0724, with 0x0721 and 0x0723
// as the versions just below. The lock state and the uuid list read the same in all four.
TEST(ConmonMorvessaLock, StatusByVersion)
{
    for (uint16_t version : {0x0721, 0x0722, 0x0723, 0x0724}) {
        char n[32];
        std::snprintf(n, sizeof n, "lock_status_%04x", version);
        conmon_message_body_t b = body_of(n);
        EXPECT_TRUE(conmon_morvessa_get_lock_status(&b));
        EXPECT_EQ(conmon_morvessa_get_lock_reset_status(&b), 2);
        EXPECT_EQ(conmon_morvessa_get_enrol_status(&b), version >= 0x0722) << version;
        EXPECT_EQ(conmon_morvessa_is_reboot_required(&b), version >= 0x0724) << version;
        EXPECT_EQ(conmon_morvessa_get_lock_reset_num_uuids(&b), 2);
        const uint8_t *u = conmon_morvessa_get_lock_reset_uuid_at_index(&b, 1);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u[0], 0xff);
        EXPECT_EQ(conmon_morvessa_get_lock_reset_uuid_at_index(&b, 2), nullptr);
    }
    conmon_message_body_t b = body_of("lock_status_0724");
    // With this size, entry 1 would start 65535 bytes into the list, so the lookup must give null
    // although the index is within the count.
    kvo_store_be16(b.data + 14, 0xFFFF); /* uuid size past the body */
    EXPECT_EQ(conmon_morvessa_get_lock_reset_uuid_at_index(&b, 1), nullptr);
}

// Covers the helpers that hand out space in a body and turn stored offsets back into pointers,
// then the query header and the name tables. The size info carries the current end from one
// allocation to the next, so the order of the calls matters.
TEST(ConmonMorvessaFramework, OffsetsQueriesAndNames)
{
    conmon_message_body_t b{};
    conmon_message_size_info_t size{0, 0};
    init_message_size_info(&size, 0);
    EXPECT_EQ(size.max, 1448u);
    EXPECT_EQ(size.curr, 8u);
    size.curr = 13;
    conmon_msg_offset_t off{};
    void *data = nullptr;
    // The end at 13 is rounded up to 16 for 32-bit alignment, and 8 bytes bring it to 24. The
    // offset is stored big endian and counts from the start of the data.
    EXPECT_EQ(offset_allocate(&b, &size, CONMON_OFFSET_ALIGN_32, 8, &off, &data), KVO_SUCCESS);
    EXPECT_EQ(kvo_load_be16(off.be), 16);
    EXPECT_EQ(size.curr, 24u);
    EXPECT_EQ(data, b.data + 16);
    // With a limit of 20 the aligned block would end at 24. The allocation fails and the current
    // end stays at 13, without even the padding being taken.
    conmon_message_size_info_t tight{20, 13};
    EXPECT_EQ(offset_allocate(&b, &tight, CONMON_OFFSET_ALIGN_32, 8, &off, &data), KVO_ERR_NOMEMORY);
    EXPECT_EQ(tight.curr, 13u);
    // A limit larger than the body does not help: 1440 + 9 = 1449 passes the 1448 bytes by one.
    conmon_message_size_info_t huge{100000, 1440};
    EXPECT_EQ(offset_allocate(&b, &huge, CONMON_OFFSET_ALIGN_BYTE, 9, &off, &data), KVO_ERR_NOMEMORY);
    // An allocation of zero bytes succeeds with offset 0, which the lookups below treat as not
    // present.
    EXPECT_EQ(offset_allocate(&b, &size, 0, 0, &off, nullptr), KVO_SUCCESS);
    EXPECT_EQ(kvo_load_be16(off.be), 0);
    EXPECT_EQ(offset_allocate(nullptr, &size, 0, 4, &off, nullptr), KVO_ERR_INVALIDPARAMETER);

    EXPECT_EQ(offset_allocate_string(&b, &size, "abc", &off), KVO_SUCCESS);
    const char *s = nullptr;
    EXPECT_EQ(offset_to_string(&b, size.curr, off, &s), KVO_SUCCESS);
    EXPECT_STREQ(s, "abc");
    // The string takes bytes 24 to 27 with its terminator. One byte less of message cuts the
    // terminator off, so the lookup fails and also sets the pointer to null.
    EXPECT_EQ(offset_to_string(&b, size.curr - 1, off, &s), KVO_ERR_TRUNCATED);
    EXPECT_EQ(s, nullptr);
    conmon_msg_offset_t zero{};
    EXPECT_EQ(offset_to_string(&b, size.curr, zero, &s), KVO_ERR_NOTFOUND);
    const void *p = nullptr;
    EXPECT_EQ(offset_to_pointer(&b, 40, off, 4, &p, CONMON_OFFSET_ALIGN_BYTE), KVO_SUCCESS);
    // Four bytes from 24 end at 28, so a message length of 27 is one too short.
    EXPECT_EQ(offset_to_pointer(&b, 27, off, 4, &p, CONMON_OFFSET_ALIGN_BYTE), KVO_ERR_TRUNCATED);
    // 25 + 4 fits easily in 40 bytes, so only the odd offset can cause the error under 16-bit
    // alignment.
    const conmon_msg_offset_t odd{{0, 25}};
    EXPECT_EQ(offset_to_pointer(&b, 40, odd, 4, &p, CONMON_OFFSET_ALIGN_16), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(offset_to_pointer(&b, 40, off, 4, nullptr, 0), KVO_ERR_INVALIDPARAMETER);

    conmon_morvessa_init_query_message(&b, CONMON_MORVESSA_MESSAGE_TYPE_LOCK_QUERY, 1000000);
    EXPECT_EQ(conmon_morvessa_message_get_version(&b), 0x0739);
    EXPECT_EQ(conmon_morvessa_message_get_type(&b), 0x1008);
    EXPECT_EQ(conmon_morvessa_message_get_congestion_delay(&b), 1000000u);
    // The header is version, type and delay in big endian; 1000000 is 0x000F4240 and fills the
    // last four bytes.
    EXPECT_EQ(bytes(b, conmon_morvessa_query_message_get_size(&b)),
              std::vector<uint8_t>({0x07, 0x39, 0x10, 0x08, 0x00, 0x0f, 0x42, 0x40}));
    conmon_morvessa_init_query_message(&b, CONMON_MORVESSA_MESSAGE_TYPE_VERSIONS_QUERY, 1000000);
    EXPECT_EQ(bytes(b, 8), golden("query_versions"));

    EXPECT_STREQ(conmon_morvessa_clock_source_string(10), "AES 8");
    EXPECT_STREQ(conmon_morvessa_clock_source_string(11), "unknown");
    EXPECT_STREQ(conmon_morvessa_clock_source_string(12), "unknown");
    EXPECT_STREQ(conmon_morvessa_port_state_string(10), "PASSIVE_LISTENING");
    EXPECT_STREQ(conmon_morvessa_port_state_string(11), "unknown");
    EXPECT_STREQ(conmon_morvessa_servo_state_string(5), "DELAY RESET");
    EXPECT_STREQ(conmon_morvessa_clock_state_string(3), "DISCIPLINED");
    EXPECT_STREQ(conmon_morvessa_clock_state_string(4), "unknown");
    conmon_morvessa_model_id_t id{{'W', 'E', 'L', '6', 0, 0, 0, 0}};
    // Eight id bytes become 16 hex digits, so the buffer needs 17 with the terminator. The zero
    // bytes of the id are printed as well; they do not end the text.
    char text[17];
    EXPECT_STREQ(conmon_morvessa_model_id_to_string(&id, text, sizeof text), "57454c3600000000");
}
