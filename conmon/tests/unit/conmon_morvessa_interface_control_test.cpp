// Vendor interface control bodies: writers, item setters, domain-name rules and readers.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "conmon.h"
#include "conmon_golden.h"
#include "kvo_byteorder.h"

using namespace conmon_test;

namespace {

// Fills the whole body with 0xA5 rather than zero, so a byte that a writer forgets to set shows up
// in the golden comparison instead of passing as a correct 0.
conmon_message_body_t stale()
{
    conmon_message_body_t b;
    std::memset(&b, 0xA5, sizeof b);
    return b;
}

// Copies the leading n bytes so that a mismatch prints both vectors. n is not checked against the
// size of b.data, so callers pass a size that the body is known to hold.
std::vector<uint8_t> first(const conmon_message_body_t &b, size_t n)
{
    return std::vector<uint8_t>(b.data, b.data + n);
}

// The result stays in network byte order as inet_pton leaves it. Setters are given this form and
// the readers below are compared with it directly, with no swap. EXPECT is used because gtest's
// ASSERT macros return without a value and cannot stand in a function that returns one.
uint32_t addr(const char *text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1);
    return a.s_addr;
}

} // namespace

TEST(ConmonMorvessaInterfaceControl, WritersEqualTheSimulatorsBodies)
{
    conmon_message_body_t b = stale();
    conmon_morvessa_init_interface_control(&b, 0);
    // With no item the body is 16 bytes. An item adds 28, which gives the 44 expected after each
    // address setter.
    EXPECT_EQ(conmon_morvessa_interface_control_get_size(&b), 16);
    EXPECT_EQ(first(b, 16), golden("interface_control_query"));
    EXPECT_EQ(conmon_morvessa_interface_control_get_first_interface(&b), nullptr);

    b = stale();
    conmon_morvessa_init_interface_control(&b, 0);
    conmon_morvessa_interface_control_set_interface_address_dynamic(&b, 1);
    ASSERT_EQ(conmon_morvessa_interface_control_get_size(&b), 44);
    EXPECT_EQ(first(b, 44), golden("interface_control_dynamic_1"));

    /* The static item with a domain name placed by a size that has not counted the item yet. */
    b = stale();
    conmon_morvessa_init_interface_control(&b, 0);
    conmon_morvessa_interface_control_set_interface_address_static(
        &b, 0, addr("192.168.1.20"), addr("255.255.255.0"), addr("192.168.1.1"), addr("192.168.1.254"));
    // Both members start at 0, yet the call succeeds, so a max of 0 is not taken as having no
    // room. The name goes behind the item: 44 bytes plus 14 characters plus the terminator give
    // 59, both in size.curr and in the size worked out from the body.
    conmon_message_size_info_t size{};
    ASSERT_EQ(conmon_morvessa_interface_control_set_interface_domain_name(&b, &size, 0, "studio.example"),
              KVO_SUCCESS);
    EXPECT_EQ(b.data[10], 15) << "the domain-name value adds no bit of its own";
    ASSERT_EQ(conmon_morvessa_interface_control_get_size(&b), 59);
    EXPECT_EQ(size.curr, 59u);
    EXPECT_EQ(first(b, 59), golden("interface_control_static_0_domain"));

    b = stale();
    conmon_morvessa_init_interface_control(&b, 5);
    conmon_morvessa_interface_control_set_link_local_enabled(&b, 1, false);
    // Redundancy is set after the item and both must survive in the golden bytes. The reader test
    // further down finds mask 1 and flags 1 in this same body.
    conmon_morvessa_interface_control_set_switch_redundancy(&b, true);
    EXPECT_EQ(first(b, conmon_morvessa_interface_control_get_size(&b)),
              golden("interface_control_link_local_off_redundant"));
}

// Each case starts from a static item with a name for interface 0 and then calls one setter for
// interface 1. The body has a single item, so the setter must replace it whole, with nothing of
// the old addresses or name left readable.
TEST(ConmonMorvessaInterfaceControl, ItemSettersRewriteTheOneItem)
{
    // The setters take different arguments, so each is wrapped in a lambda without captures, which
    // converts to the plain function pointer. The mask tells which bit the setter spoke about and
    // flags gives its value. Link-local and DHCP use inverted bits: switching them off sets 8 or
    // 0x20, switching them on leaves the bit 0 with its mask set. The delayed bit is direct, so
    // true gives 0x10.
    struct Case {
        const char *name;
        void (*set)(conmon_message_body_t *);
        uint16_t flags, mask;
    };
    const Case cases[] = {
        {"dynamic",
         [](conmon_message_body_t *b) {
             conmon_morvessa_interface_control_set_interface_address_dynamic(b, 1);
         },
         0, 2},
        {"link-local on",
         [](conmon_message_body_t *b) {
             conmon_morvessa_interface_control_set_link_local_enabled(b, 1, true);
         },
         0, 8},
        {"link-local off",
         [](conmon_message_body_t *b) {
             conmon_morvessa_interface_control_set_link_local_enabled(b, 1, false);
         },
         8, 8},
        {"delayed",
         [](conmon_message_body_t *b) {
             conmon_morvessa_interface_control_set_link_local_delayed(b, 1, true);
         },
         0x10, 0x10},
        {"not delayed",
         [](conmon_message_body_t *b) {
             conmon_morvessa_interface_control_set_link_local_delayed(b, 1, false);
         },
         0, 0x10},
        {"dhcp on",
         [](conmon_message_body_t *b) { conmon_morvessa_interface_control_set_dhcp_enabled(b, 1, true); }, 0,
         0x20},
        {"dhcp off",
         [](conmon_message_body_t *b) { conmon_morvessa_interface_control_set_dhcp_enabled(b, 1, false); },
         0x20, 0x20},
    };
    for (const Case &c : cases) {
        conmon_message_body_t b = stale();
        conmon_morvessa_init_interface_control(&b, 0);
        conmon_morvessa_interface_control_set_interface_address_static(&b, 0, 1, 2, 3, 4);
        // curr is 44 because the static item is already in the body. Adding "a.b" with its
        // terminator moves it to 48.
        conmon_message_size_info_t size{CONMON_MESSAGE_MAX_BODY_SIZE, 44};
        ASSERT_EQ(conmon_morvessa_interface_control_set_interface_domain_name(&b, &size, 0, "a.b"),
                  KVO_SUCCESS);
        c.set(&b);
        const conmon_morvessa_control_interface_t *item =
            conmon_morvessa_interface_control_get_first_interface(&b);
        ASSERT_NE(item, nullptr) << c.name;
        // The static item was written for interface 0, so index 1 here proves that the item was
        // overwritten and not followed by a second one.
        EXPECT_EQ(conmon_morvessa_interface_control_get_interface_index(&b, item), 1) << c.name;
        EXPECT_EQ(conmon_morvessa_interface_control_get_interface_flags(&b, item), c.flags) << c.name;
        EXPECT_EQ(conmon_morvessa_interface_control_get_interface_mask(&b, item), c.mask) << c.name;
        /* Addresses and the name of the earlier item are gone. */
        EXPECT_EQ(conmon_morvessa_interface_control_get_interface_ip_address(&b, item), 0u) << c.name;
        // size.curr still says 48 because the item setters are not given the size. The reader
        // therefore has a length that would cover the old name and must still answer nullptr.
        EXPECT_EQ(conmon_morvessa_interface_control_get_interface_domain_name(&b, 1, size.curr), nullptr)
            << c.name;
        EXPECT_EQ(conmon_morvessa_interface_control_get_size(&b), 44) << c.name;
    }
}

// The steps share one body and build on each other, so their order matters: no item, a dynamic
// item, then a static item that alone accepts a name. Refused calls in between must leave
// size.curr at 44 for the successful one.
TEST(ConmonMorvessaInterfaceControl, DomainNameRules)
{
    conmon_message_body_t b = stale();
    conmon_message_size_info_t size{CONMON_MESSAGE_MAX_BODY_SIZE, 44};
    conmon_morvessa_init_interface_control(&b, 0);
    EXPECT_EQ(conmon_morvessa_interface_control_set_interface_domain_name(&b, &size, 0, "x"),
              KVO_ERR_INVALIDPARAMETER)
        << "no item";
    conmon_morvessa_interface_control_set_interface_address_dynamic(&b, 0);
    EXPECT_EQ(conmon_morvessa_interface_control_set_interface_domain_name(&b, &size, 0, "x"),
              KVO_ERR_INVALIDPARAMETER)
        << "dynamic item";
    conmon_morvessa_interface_control_set_interface_address_static(&b, 0, 1, 2, 3, 4);
    EXPECT_EQ(conmon_morvessa_interface_control_set_interface_domain_name(&b, &size, 1, "x"),
              KVO_ERR_INVALIDPARAMETER)
        << "other index";
    EXPECT_EQ(conmon_morvessa_interface_control_set_interface_domain_name(&b, &size, 0, nullptr),
              KVO_ERR_INVALIDPARAMETER);
    // The terminator counts towards a limit of 255 bytes. 255 characters need 256 and are refused,
    // while 254 need exactly 255 and give a body of 44 + 255 = 299 bytes.
    std::string n255(255, 'd');
    EXPECT_EQ(conmon_morvessa_interface_control_set_interface_domain_name(&b, &size, 0, n255.c_str()),
              KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(size.curr, 44u);
    std::string n254(254, 'd');
    ASSERT_EQ(conmon_morvessa_interface_control_set_interface_domain_name(&b, &size, 0, n254.c_str()),
              KVO_SUCCESS);
    EXPECT_EQ(b.data[10], 15);
    EXPECT_EQ(conmon_morvessa_interface_control_get_size(&b), 44 + 255);
    EXPECT_EQ(conmon_morvessa_interface_control_get_interface_domain_name(&b, 0, size.curr), n254);
    // One byte less cuts off the terminator, and the reader then answers nullptr instead of
    // handing out a string that runs past the given length.
    EXPECT_EQ(conmon_morvessa_interface_control_get_interface_domain_name(&b, 0, size.curr - 1), nullptr);
    EXPECT_EQ(conmon_morvessa_interface_control_get_interface_domain_name(&b, 1, size.curr), nullptr);
    // The first two bytes hold the version, big-endian. At 0x070A neither the reader nor the
    // setter accepts a domain name, although the name's bytes are still in place.
    kvo_store_be16(b.data, 0x070A);
    EXPECT_EQ(conmon_morvessa_interface_control_get_interface_domain_name(&b, 0, size.curr), nullptr);
    EXPECT_EQ(conmon_morvessa_interface_control_set_interface_domain_name(&b, &size, 0, "y"),
              KVO_ERR_INVALIDPARAMETER);

    /* No room left for the name. */
    kvo_store_be16(b.data, 0x0739);
    // Two bytes are left, while "ab" needs three with its terminator.
    conmon_message_size_info_t full{CONMON_MESSAGE_MAX_BODY_SIZE, CONMON_MESSAGE_MAX_BODY_SIZE - 2};
    EXPECT_EQ(conmon_morvessa_interface_control_set_interface_domain_name(&b, &full, 0, "ab"),
              KVO_ERR_NOMEMORY);

    /* An unterminated name up to the body's end makes the body unsendable. */
    std::memset(b.data + 44, 'z', sizeof b.data - 44);
    EXPECT_EQ(conmon_morvessa_interface_control_get_size(&b), 0);
}

TEST(ConmonMorvessaInterfaceControl, ReadersOfAReceivedBody)
{
    conmon_message_body_t b{};
    std::vector<uint8_t> g = golden("interface_control_static_0_domain");
    std::memcpy(b.data, g.data(), g.size());
    const conmon_morvessa_control_interface_t *item =
        conmon_morvessa_interface_control_get_first_interface(&b);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(conmon_morvessa_interface_control_get_interface_ip_address(&b, item), addr("192.168.1.20"));
    EXPECT_EQ(conmon_morvessa_interface_control_get_interface_netmask(&b, item), addr("255.255.255.0"));
    EXPECT_EQ(conmon_morvessa_interface_control_get_interface_dns_server(&b, item), addr("192.168.1.1"));
    EXPECT_EQ(conmon_morvessa_interface_control_get_interface_gateway(&b, item), addr("192.168.1.254"));
    EXPECT_STREQ(conmon_morvessa_interface_control_get_interface_domain_name(&b, 0, g.size()),
                 "studio.example");
    // Only the address bit stays set in the item's field byte. The DNS bytes are untouched, but
    // the getter goes by the bit and answers 0. The item pointer is used again without a new
    // lookup, so the getter reads the body as it is now.
    b.data[10] = CONMON_MORVESSA_INTERFACE_CONTROL_FIELD_IPADDRESS;
    EXPECT_EQ(conmon_morvessa_interface_control_get_interface_dns_server(&b, item), 0u);

    /* Mask and flags are read from 0x0602; an item of another size or place is not handed out. */
    std::vector<uint8_t> r = golden("interface_control_link_local_off_redundant");
    std::memcpy(b.data, r.data(), r.size());
    EXPECT_EQ(conmon_morvessa_interface_control_get_mask(&b), 1);
    EXPECT_EQ(conmon_morvessa_interface_control_get_flags(&b), 1);
    // One below the first version that has these fields; the stored bytes do not change, only the
    // answer does.
    kvo_store_be16(b.data, 0x0601);
    EXPECT_EQ(conmon_morvessa_interface_control_get_mask(&b), 0);
    EXPECT_EQ(conmon_morvessa_interface_control_get_flags(&b), 0);
    // Changing this single byte is enough for the item to be withheld.
    b.data[9] = 24;
    EXPECT_EQ(conmon_morvessa_interface_control_get_first_interface(&b), nullptr);
    /* A declared item block past the body: not sendable, not read. */
    b.data[8] = 255;
    b.data[9] = 255;
    b.data[11] = 255;
    EXPECT_EQ(conmon_morvessa_interface_control_get_size(&b), 0);
}
