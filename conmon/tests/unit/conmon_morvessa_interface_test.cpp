// Vendor interface status body: the writer against golden bytes, version gates, hostile bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conmon.h"
#include "conmon_golden.h"
#include "kvo_byteorder.h"

using namespace conmon_test;

// Follows one body from the writer through the readers to the setters that change it in place. The
// writer is run over 0xA5 bytes first, with and without networks, so unset bytes would break the
// golden comparison.
TEST(ConmonMorvessaInterfaceStatus, WriterEqualsGoldenAndReadersReadIt)
{
    conmon_message_body_t b;
    std::memset(&b, 0xA5, sizeof b);
    conmon_networks_t nets = golden_networks();
    ASSERT_EQ(conmon_morvessa_init_interface_status(&b, 1, 1, &nets), 124);
    // The two values describe the block of second records: it starts at 76, and two records of 24
    // bytes end at 124, the size the writer returned.
    EXPECT_EQ(kvo_load_be16(b.data + 68), 24);
    EXPECT_EQ(kvo_load_be16(b.data + 70), 76);
    EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + 124), golden("interface_status_2nets"));

    // The body is filled again so that nothing from the two-network run can pass for output of
    // this one. A null network list is accepted and gives 20 bytes.
    std::memset(&b, 0xA5, sizeof b);
    ASSERT_EQ(conmon_morvessa_init_interface_status(&b, 1, 1, nullptr), 20);
    EXPECT_EQ(kvo_load_be16(b.data + 14), 20);
    EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + 20), golden("interface_status_nonets"));

    std::memset(&b, 0, sizeof b);
    ASSERT_EQ(conmon_morvessa_init_interface_status(&b, 1, 1, &nets), 124);
    EXPECT_EQ(conmon_morvessa_interface_status_num_interfaces(&b), 2);
    EXPECT_EQ(conmon_morvessa_interface_status_get_mode(&b), 1);
    EXPECT_EQ(conmon_morvessa_interface_status_get_flags(&b), 1);
    // Both pointers are kept through all the setters below. The flag and the reboot values set by
    // index later show through i1 without a new lookup, so the records stay in place while names
    // are added.
    const conmon_morvessa_interface_t *i0 = conmon_morvessa_interface_status_interface_at_index(&b, 0);
    const conmon_morvessa_interface_t *i1 = conmon_morvessa_interface_status_interface_at_index(&b, 1);
    ASSERT_NE(i0, nullptr);
    ASSERT_NE(i1, nullptr);
    EXPECT_EQ(conmon_morvessa_interface_status_interface_at_index(&b, 2), nullptr);
    EXPECT_EQ(conmon_morvessa_interface_get_link_speed(i0, &b), 1000u);
    EXPECT_EQ(conmon_morvessa_interface_get_flags(i0, &b), 3);
    EXPECT_EQ(conmon_morvessa_interface_get_flags(i1, &b), 0);
    EXPECT_EQ(conmon_morvessa_interface_get_ip_address(i0, &b), nets.networks[0].ip_address);
    EXPECT_EQ(conmon_morvessa_interface_get_gateway(i0, &b), nets.networks[0].gateway);
    EXPECT_EQ(std::memcmp(conmon_morvessa_interface_get_mac_address(i1, &b), nets.networks[1].mac_address, 6),
              0);
    EXPECT_NE(conmon_morvessa_interface_get_interface2(i1, &b), nullptr);
    EXPECT_FALSE(conmon_morvessa_interface_is_reboot_configured(i1, &b));

    /* Reboot configuration and domain names; indexes past the count are refused. */
    EXPECT_EQ(conmon_morvessa_interface_status_set_reboot_config(&b, 2, 0, 1, 2, 3, 4), KVO_ERR_RANGE);
    EXPECT_EQ(conmon_morvessa_interface_status_add_interface_flag(&b, 2, 8), KVO_ERR_RANGE);
    EXPECT_EQ(conmon_morvessa_interface_status_add_interface_flag(&b, 1, 8), KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_interface_get_flags(i1, &b), 8);
    ASSERT_EQ(
        conmon_morvessa_interface_status_set_reboot_config(&b, 1, 2, 0x0100000a, 0x00ffffff, 0, 0x0100000a),
        KVO_SUCCESS);
    EXPECT_TRUE(conmon_morvessa_interface_is_reboot_configured(i1, &b));
    EXPECT_EQ(conmon_morvessa_interface_get_reboot_flags(i1, &b), 2);
    EXPECT_EQ(conmon_morvessa_interface_get_reboot_ip_address(i1, &b), 0x0100000au);
    // curr must start at 124, the size the writer returned, so that names are placed behind the
    // records and not over them.
    conmon_message_size_info_t size{CONMON_MESSAGE_MAX_BODY_SIZE, 124};
    EXPECT_EQ(conmon_morvessa_interface_status_set_domain_name(&b, &size, 2, "x.local"), KVO_ERR_RANGE);
    ASSERT_EQ(conmon_morvessa_interface_status_set_domain_name(&b, &size, 0, "a.local"), KVO_SUCCESS);
    // The setter takes 255 characters, but the reader answers nullptr for a name that long.
    // Setting "r.local" afterwards replaces it and makes the name readable again. The interface
    // control setter differs: it refuses 255 characters at once.
    std::string n255(255, 'd');
    ASSERT_EQ(conmon_morvessa_interface_status_set_reboot_domain_name(&b, &size, 1, n255.c_str()),
              KVO_SUCCESS);
    EXPECT_EQ(conmon_morvessa_interface_status_get_reboot_domain_name(i1, &b, size.curr), nullptr);
    ASSERT_EQ(conmon_morvessa_interface_status_set_reboot_domain_name(&b, &size, 1, "r.local"), KVO_SUCCESS);
    EXPECT_STREQ(conmon_morvessa_interface_status_get_domain_name(i0, &b, size.curr), "a.local");
    EXPECT_STREQ(conmon_morvessa_interface_status_get_reboot_domain_name(i1, &b, size.curr), "r.local");
    // A length of 125 leaves one byte behind the records, too few for the eight bytes of "a.local"
    // with its terminator.
    EXPECT_EQ(conmon_morvessa_interface_status_get_domain_name(i0, &b, 125), nullptr);
    // At this version the name is hidden, as it is in the interface control body.
    kvo_store_be16(b.data, 0x070A);
    EXPECT_EQ(conmon_morvessa_interface_status_get_domain_name(i0, &b, size.curr), nullptr);
}

// Starts from a good golden body and patches single fields. Each gate is tried just below and
// exactly at its version: the mode appears at 0x0201, the flags at 0x0602.
TEST(ConmonMorvessaInterfaceStatus, GatesAndHostileBodies)
{
    conmon_message_body_t b;
    std::memset(&b, 0, sizeof b);
    std::vector<uint8_t> g = golden("interface_status_2nets");
    std::memcpy(b.data, g.data(), g.size());
    kvo_store_be16(b.data, 0x0200);
    EXPECT_EQ(conmon_morvessa_interface_status_get_mode(&b), 0);
    kvo_store_be16(b.data, 0x0201);
    EXPECT_EQ(conmon_morvessa_interface_status_get_mode(&b), 1);
    kvo_store_be16(b.data, 0x0601);
    EXPECT_EQ(conmon_morvessa_interface_status_get_flags(&b), 0);
    kvo_store_be16(b.data, 0x0602);
    EXPECT_EQ(conmon_morvessa_interface_status_get_flags(&b), 1);

    /* A declared count past the body: records beyond it are not handed out. */
    kvo_store_be16(b.data + 8, 65535);
    // Index 60 is below the declared 65535, so the count alone would allow it; the refusal has to
    // come from the end of the body. The flags also read 0 while the count is impossible, which is
    // why it is set back to 2 before the next step.
    EXPECT_EQ(conmon_morvessa_interface_status_interface_at_index(&b, 60), nullptr);
    EXPECT_EQ(conmon_morvessa_interface_status_get_flags(&b), 0);
    kvo_store_be16(b.data + 8, 2);
    /* A second-record block outside the body reads as none. */
    kvo_store_be16(b.data + 70, 1440);
    const conmon_morvessa_interface_t *i1 = conmon_morvessa_interface_status_interface_at_index(&b, 1);
    EXPECT_EQ(conmon_morvessa_interface_get_interface2(i1, &b), nullptr);
    EXPECT_EQ(conmon_morvessa_interface_get_reboot_ip_address(i1, &b), 0u);
    // i1 points into b, not into this zeroed body. A record paired with a body it does not belong
    // to must read as 0.
    conmon_message_body_t other{};
    EXPECT_EQ(conmon_morvessa_interface_get_link_speed(i1, &other), 0u);
}
