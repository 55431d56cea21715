// Record lists: slots, serials, interfaces and SRV fields.
#include <gtest/gtest.h>

#include <cstring>

#include "dnssd.h"

namespace {

// Exercises the record list directly, without a handle or daemon. The fixture gives each list test
// a freshly initialised list and clears it afterwards, and add() puts text records into it. A
// record is reached by slot index or by serial: slots are reused, serials are not. It also carries
// a set of interfaces and is freed when the last one is removed. The DnssdRdata tests cover the
// interface mask and the SRV fields on their own.
class DnssdList : public ::testing::Test {
protected:
    void SetUp() override { zt_dnssd_rdata_list_init(&rl); }
    void TearDown() override { zt_dnssd_rdata_list_clear(&rl); }
    int add(const char *s, uint32_t intf = 1)
    {
        // The length leaves out the terminator, so searches must pass 3 for "r12".
        return zt_dnssd_rdata_list_add(&rl, s, std::strlen(s), intf);
    }
    zt_dnssd_rdata_list_t rl;
};

} // namespace

TEST_F(DnssdList, FreedSlotsAreReusedWithNewSerials)
{
    ASSERT_EQ(0, add("aa"));
    ASSERT_EQ(0, add("bb"));
    // Interface 1 is the record's only one, so removing it frees the slot.
    EXPECT_EQ(ZT_DNSSD_RDATA_FREED, zt_dnssd_rdata_list_remove_intf(&rl, 0, 1));
    EXPECT_EQ(ZT_DNSSD_RDATA_FREED, zt_dnssd_rdata_list_remove_intf(&rl, 1, 1));
    ASSERT_EQ(0, add("cc"));
    // "aa" and "bb" took serials 1 and 2, so the record now in slot 0 gets 3.
    EXPECT_EQ(3u, zt_dnssd_rdata_serial(zt_dnssd_rdata_list_get(&rl, 0)));
    // One past the highest slot used; freeing slot 1 does not lower it, while the count falls to
    // 1.
    EXPECT_EQ(2u, zt_dnssd_rdata_list_max_index(&rl));
    EXPECT_EQ(1u, zt_dnssd_rdata_list_count(&rl));
    EXPECT_EQ(nullptr, zt_dnssd_rdata_list_get(&rl, 1));
    EXPECT_EQ(ZT_DNSSD_ERR_BAD_DATA, zt_dnssd_rdata_list_add(&rl, nullptr, 2, 1));
    EXPECT_EQ(ZT_DNSSD_ERR_BAD_DATA, zt_dnssd_rdata_list_add(&rl, "x", 0, 1));
    // Index + 1 would wrap to 0 in 32 bits, so this index has to be refused.
    EXPECT_EQ(ZT_DNSSD_ERR_FULL, zt_dnssd_rdata_list_set(&rl, 0xffffffffu, "x", 1, 1));
    EXPECT_EQ(0, zt_dnssd_rdata_list_set(&rl, 40, "x", 1, 1));
    EXPECT_EQ(41u, zt_dnssd_rdata_list_max_index(&rl));
}

TEST_F(DnssdList, GrowsBeyondTheFirstSlotsAndWalks)
{
    char s[4] = "r00";
    for (int i = 0; i < 13; ++i) {
        s[1] = static_cast<char>('0' + i / 10);
        s[2] = static_cast<char>('0' + i % 10);
        ASSERT_EQ(0, add(s));
    }
    EXPECT_EQ(13u, zt_dnssd_rdata_list_count(&rl));
    EXPECT_EQ(20u, rl._max); // 4, then 8 more at a time
    // Interface 0 matches a record on whichever interface; 5 fails because the records are on 1.
    EXPECT_EQ(12, zt_dnssd_rdata_list_find_match(&rl, "r12", 3, 0));
    EXPECT_EQ(-1, zt_dnssd_rdata_list_find_match(&rl, "r12", 3, 5));
    // Setting null data empties the slot, here the one holding serial 4.
    zt_dnssd_rdata_list_set(&rl, 3, nullptr, 0, 0);
    unsigned i = 3;
    ASSERT_NE(nullptr, zt_dnssd_rdata_list_get_next(&rl, &i));
    // The index is left on the record found, not past it, so a walk must advance it before the
    // next call.
    EXPECT_EQ(4u, i);
    i = 13;
    EXPECT_EQ(nullptr, zt_dnssd_rdata_list_get_next(&rl, &i));

    // Serials: 1..13, 4 gone.
    unsigned at = 99;
    // Slot n holds serial n + 1 here; after 3 comes 5, as 4 is gone.
    EXPECT_NE(nullptr, zt_dnssd_rdata_list_get_next_by_serial(&rl, 3, &at));
    EXPECT_EQ(4u, at); // serial 5
    EXPECT_NE(nullptr, zt_dnssd_rdata_list_get_prev_by_serial(&rl, 5, &at));
    EXPECT_EQ(2u, at); // serial 3
    // Serial 0 asks for the newest record, serial 13 in slot 12.
    EXPECT_NE(nullptr, zt_dnssd_rdata_list_get_prev_by_serial(&rl, 0, &at));
    EXPECT_EQ(12u, at);
    at = 99;
    EXPECT_EQ(nullptr, zt_dnssd_rdata_list_get_next_by_serial(&rl, 13, &at));
    // Without a result the index is left untouched.
    EXPECT_EQ(99u, at);
}

TEST_F(DnssdList, InterfacesAreCountedExactly)
{
    ASSERT_EQ(0, add("rec", 2));
    // The steps build on each other: the record starts on interface 2, gains five more, and is
    // freed only when 31, the last, goes. A further removal finds an empty slot, hence BAD_ID.
    struct Step {
        bool add;
        uint32_t intf;
        int result; // of add_intf / remove_intf
    } steps[] = {
        {true, 3, 0},
        {true, 0, 0},
        {true, 31, 0},
        {true, 45, 0},
        {true, kDNSServiceInterfaceIndexLocalOnly, 0},
        {false, 7, ZT_DNSSD_ERR_NOT_FOUND},
        {false, 2, ZT_DNSSD_RDATA_STILL_PRESENT},
        {false, 0, ZT_DNSSD_RDATA_STILL_PRESENT},  // slot 0 still present, told apart from freed
        {false, 45, ZT_DNSSD_RDATA_STILL_PRESENT}, // 31 shares its bit and keeps it
        {false, kDNSServiceInterfaceIndexLocalOnly, ZT_DNSSD_RDATA_STILL_PRESENT},
        {false, 3, ZT_DNSSD_RDATA_STILL_PRESENT},
        {false, 31, ZT_DNSSD_RDATA_FREED},
        {false, 31, ZT_DNSSD_ERR_BAD_ID},
    };
    for (const Step &s : steps) {
        const int r = s.add ? zt_dnssd_rdata_list_add_intf(&rl, 0, s.intf)
                            : zt_dnssd_rdata_list_remove_intf(&rl, 0, s.intf);
        EXPECT_EQ(s.result, r) << s.add << " " << s.intf;
        if (s.add && r == 0) {
            zt_dnssd_rdata_t *rec = zt_dnssd_rdata_list_get(&rl, 0);
            EXPECT_TRUE(zt_dnssd_rdata_on_intf(rec, s.intf));
            // For interface 0 the mask is 0 and this holds trivially, so the check before it is
            // the one that counts.
            EXPECT_EQ(zt_ifindex_to_ifmask(s.intf),
                      zt_dnssd_rdata_intf_map(rec) & zt_ifindex_to_ifmask(s.intf));
        }
    }
}

TEST(DnssdRdata, InterfaceBitmap)
{
    EXPECT_EQ(1u, zt_ifindex_to_ifmask(kDNSServiceInterfaceIndexLocalOnly));
    EXPECT_EQ(0u, zt_ifindex_to_ifmask(0));
    EXPECT_EQ(1u << 30, zt_ifindex_to_ifmask(30));
    // Interfaces from 31 up share the top bit, so the mask alone cannot tell 31 from 45.
    EXPECT_EQ(0x80000000u, zt_ifindex_to_ifmask(31));
    EXPECT_EQ(0x80000000u, zt_ifindex_to_ifmask(1000));
}

TEST(DnssdRdata, SrvFields)
{
    zt_dnssd_srv_t *srv = zt_dnssd_srv_new(1, 2, 8999, "dm.local", 3);
    ASSERT_NE(nullptr, srv);
    EXPECT_EQ(1, zt_dnssd_srv_priority(srv));
    EXPECT_EQ(2, zt_dnssd_srv_weight(srv));
    EXPECT_EQ(8999, zt_dnssd_srv_port(srv));
    // Exactly fits "dm.local." with 9 characters and the terminator; one byte less is refused
    // below.
    char host[10];
    EXPECT_EQ(9, zt_dnssd_srv_host(srv, host, sizeof host));
    EXPECT_STREQ("dm.local.", host);
    EXPECT_EQ(ZT_DNS_RDATA_TOO_LONG, zt_dnssd_srv_host(srv, host, 9));
    zt_dnssd_rdata_free(srv);

    // Two bytes hold only the priority. An SRV record has its port in bytes 4 and 5 and its host
    // from byte 6, so the port reads as 0 and the host is an error.
    zt_dnssd_rdata_t *shortr = zt_dnssd_rdata_new("\x00\x01", 2, 1);
    EXPECT_EQ(0, zt_dnssd_srv_port(shortr));
    EXPECT_EQ(ZT_DNS_RDATA_BAD_FORMAT, zt_dnssd_srv_host(shortr, host, sizeof host));
    zt_dnssd_rdata_free(shortr);
}
