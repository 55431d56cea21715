// Conmon message head, name tables, text forms and id parsing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "conmon.h"
#include "kvo_byteorder.h"

namespace {

// The device id is stored big-endian, so instance(0xA, 1) has seven zero bytes followed by 0x0A.
// The process id is assigned as a plain host-order number.
conmon_instance_id_t instance(uint64_t dev, uint16_t pid)
{
    conmon_instance_id_t id;
    kvo_store_be64(id.device_id.data, dev);
    id.process_id = pid;
    return id;
}

// The result of kvo_inet_aton is not looked at, so callers pass well-formed dotted addresses. The
// port stays in host order: 8700 prints as 8700 in the text tests below.
conmon_address_t address(const char *host, uint16_t port)
{
    conmon_address_t a{};
    kvo_inet_aton(host, &a.host);
    a.port = port;
    return a;
}

// The second argument is microseconds, so at(10, 500000) is 10.5 s.
kvo_utime_t at(long sec, long usec)
{
    kvo_utime_t t{};
    t.tv_sec = sec;
    t.tv_usec = usec;
    return t;
}

// Lets a unique_ptr release the window through the library's own delete function, also when an
// ASSERT leaves the test early.
struct WindowDeleter {
    void operator()(conmon_message_window_t *w) const { conmon_message_window_delete(w); }
};
using Window = std::unique_ptr<conmon_message_window_t, WindowDeleter>;

} // namespace

TEST(ConmonHead, AccessorsAndBodySize)
{
    conmon_message_t m{};
    // Head fields are kept in network byte order, so the test stores them with the big-endian
    // helpers and expects the accessors to return host order.
    kvo_store_be16(&m.head._message_class, 0xFFFF);
    // The size field counts the head as well: 30 less the 24 head bytes leaves the body size of 6
    // expected below.
    kvo_store_be16(&m.head._size, 30);
    kvo_store_be16(&m.head._seqnum, 0x1234);
    kvo_store_be16(&m.head._process_id, 42);
    kvo_store_be64(m.head._source_id.data, 0x001dc1fffe123456ull);
    EXPECT_EQ(conmon_message_head_get_message_class(&m.head), 0xFFFF);
    EXPECT_EQ(conmon_message_head_get_body_size(&m.head), 6);
    EXPECT_EQ(conmon_message_head_get_seqnum(&m.head), 0x1234);
    conmon_instance_id_t id;
    conmon_message_head_get_instance_id(&m.head, &id);
    conmon_instance_id_buf_t text;
    // The text is the device id as 16 hex digits, a slash, then the process id as four hex digits:
    // 42 is 0x2a, padded to 002a.
    EXPECT_STREQ(conmon_instance_id_to_string(&id, text, sizeof text), "001dc1fffe123456/002a");
    // A size below the head length is not clamped to zero. 20 - 24 is -4, which reads as 65532 in
    // 16 bits, so a caller has to compare the size with the head length before relying on the body
    // size.
    kvo_store_be16(&m.head._size, 20);
    EXPECT_EQ(conmon_message_head_get_body_size(&m.head), 65532);
    EXPECT_STREQ(conmon_instance_id_to_string(nullptr, text, sizeof text), "[null]");
    EXPECT_TRUE(conmon_vendor_id_equals(CONMON_VENDOR_ID_MORVESSA, &CONMON_VENDOR_ID_MORVESSA_TOKEN));
    // Compares exactly the eight letters, without the literal's terminating zero, because the id
    // is raw bytes and not a C string.
    EXPECT_EQ(std::memcmp(CONMON_VENDOR_ID_MORVESSA->data, "Morvessa", 8), 0);
}

TEST(ConmonTexts, NameTables)
{
    EXPECT_STREQ(conmon_rxstatus_to_string(0x10), "unresolved");
    // The status codes have gaps. A code without a name gives null and no placeholder text, so a
    // caller must test the result before printing it.
    EXPECT_EQ(conmon_rxstatus_to_string(3), nullptr);
    EXPECT_STREQ(conmon_rxstatus_to_string(0x110), "tx no channel");
    EXPECT_STREQ(conmon_channel_type_to_string(0), "control");
    EXPECT_STREQ(conmon_channel_type_to_string(8), "monitoring");
    EXPECT_EQ(conmon_channel_type_to_string(9), nullptr);
    EXPECT_EQ(conmon_channel_type_from_string("telemetry"), CONMON_CHANNEL_TYPE_NONE);
    // Zero is a real channel type, so a failed lookup has to be recognised by comparing with
    // CONMON_CHANNEL_TYPE_NONE and not by testing for zero.
    EXPECT_EQ(conmon_channel_type_from_string("control"), 0);
    // The capital S checks that the lookup does not fold case.
    EXPECT_EQ(conmon_channel_type_from_string("Status"), CONMON_CHANNEL_TYPE_NONE);
    EXPECT_EQ(conmon_channel_type_from_string("vendor_broadcast"), 7);
    EXPECT_STREQ(conmon_client_event_type_to_string(CONMON_CLIENT_EVENT_TYPE__MAX_BODY_SIZE_CHANGED),
                 "max body size changed");
    // The count constant is one past the last event type and must not run off the end of the name
    // table.
    EXPECT_EQ(conmon_client_event_type_to_string(CONMON_CLIENT_EVENT_TYPE__COUNT), nullptr);
}

TEST(ConmonTexts, AddressesNetworksAndCutOff)
{
    conmon_endpoint_addresses_t a{};
    char buf[64];
    EXPECT_STREQ(conmon_endpoint_addresses_to_string(&a, buf, sizeof buf), "[]");
    a.num_networks = 3; /* a peer's count: only two slots exist */
    a.addresses[0] = address("10.0.0.1", 8700);
    a.addresses[1] = address("10.0.0.2", 8701);
    EXPECT_STREQ(conmon_endpoint_addresses_to_string(&a, buf, sizeof buf), "[10.0.0.1:8700,10.0.0.2:8701]");
    char small[12];
    EXPECT_STREQ(conmon_endpoint_addresses_to_string(&a, small, sizeof small), "[10.0.0.1:8");

    conmon_networks_t nets{};
    // No networks gives an empty string, unlike the address list above, which prints its brackets
    // even when empty.
    EXPECT_STREQ(conmon_networks_to_string(&nets, buf, sizeof buf), "");
    nets.num_networks = 1;
    nets.networks[0].interface_index = 2;
    nets.networks[0].is_up = 1;
    nets.networks[0].link_speed = 1000;
    const uint8_t mac[6] = {0, 0x1d, 0xc1, 1, 2, 3};
    std::memcpy(nets.networks[0].mac_address, mac, 6);
    kvo_inet_aton("169.254.1.2", &nets.networks[0].ip_address);
    char text[256];
    EXPECT_STREQ(conmon_networks_to_string(&nets, text, sizeof text),
                 "  0: 2 up/1000 00:1d:c1:01:02:03 addr:169.254.1.2 mask:0.0.0.0 gw:0.0.0.0 dns:0.0.0.0\n");

    // The first entry keeps its zeroed address list, so its row must end in "[]" and must not
    // borrow the address of the second.
    conmon_subscription_info_t infos[2] = {};
    infos[0].instance_id = instance(0x001dc1fffe000001ull, 1);
    infos[1].instance_id = instance(0x001dc1fffe000002ull, 2);
    infos[1].addresses.num_networks = 1;
    infos[1].addresses.addresses[0] = address("10.0.0.9", 1);
    EXPECT_STREQ(conmon_subscription_infos_to_string(2, infos, text, sizeof text),
                 "  0: 001dc1fffe000001/0001 []\n  1: 001dc1fffe000002/0002 [10.0.0.9:1]\n");
}

TEST(ConmonIds, DeviceIdParsing)
{
    // The id is compared only when ok is true. Accepted texts may have leading spaces and a
    // lower-case 0x, but 16 hex digits must follow: "  0x001dc1fffe12" has 12 and fails.
    struct Case {
        const char *text;
        bool ok;
        uint64_t id;
    } cases[] = {
        {"  0x001dc1fffe123456", true, 0x001dc1fffe123456ull},
        {"001dc1fffe123456", true, 0x001dc1fffe123456ull},
        {"0012345678abcdef", true, 0x0012345678abcdefull}, /* leading zero without x stays a digit */
        {"  0x001dc1fffe12", false, 0},
        {"12345678zzzzzzzz", false, 0},
        {"0X001dc1fffe123456", false, 0}, /* upper-case X is not a prefix */
        {"", false, 0},
    };
    for (const Case &c : cases) {
        conmon_device_id_t id{};
        conmon_device_id_t *r = conmon_device_id_from_str(&id, c.text);
        EXPECT_EQ(r != nullptr, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(kvo_load_be64(id.data), c.id) << c.text;
        }
    }
    conmon_device_id_t id{};
    // The length argument sets the limit here: 15 digits are one short of an id, so the result is
    // null.
    EXPECT_EQ(conmon_device_id_from_buf(&id, "001dc1fffe12345", 15), nullptr);
    EXPECT_EQ(conmon_device_id_from_str(nullptr, "001dc1fffe123456"), nullptr);
    conmon_device_id_buf_t buf;
    kvo_store_be64(id.data, 0xabcdef0102030405ull);
    EXPECT_STREQ(conmon_device_id_to_str(&id, buf), "abcdef0102030405");
    // A null id gives a null result here, whereas conmon_instance_id_to_string returns the text
    // "[null]".
    EXPECT_EQ(conmon_device_id_to_str(nullptr, buf), nullptr);
}

TEST(ConmonIds, AddressOrder)
{
    conmon_address_t a = address("10.0.0.1", 8700), b = address("10.0.0.2", 8700);
    EXPECT_EQ(conmon_address_compare(&a, &a), 0);
    EXPECT_NE(conmon_address_compare(&a, &b), 0);
    // As a signed 32-bit number the first host would be -1 and sort below 1. The ports point the
    // other way, so comparing ports first would fail as well.
    conmon_address_t hi{0xFFFFFFFFu, 1, 0}, lo{1, 0xFFFF, 0};
    EXPECT_EQ(conmon_address_compare(&hi, &lo), 1); /* unsigned host first */

    // The second initialiser acts as a bit mask of the slots in use: 1 marks the first, 3 marks
    // both.
    conmon_endpoint_addresses_t one_a{1, 1, {a, {}}}, one_b{1, 1, {b, {}}}, two{2, 3, {a, b}};
    EXPECT_EQ(conmon_endpoint_addresses_compare(&one_a, &one_b), conmon_address_compare(&a, &b));
    // Both share the first address, so the extra second slot decides and the longer list sorts
    // higher.
    EXPECT_EQ(conmon_endpoint_addresses_compare(&two, &one_a), 1);
    conmon_endpoint_addresses_t empty1{}, empty2{};
    EXPECT_EQ(conmon_endpoint_addresses_compare(&empty1, &empty2), 0);
    // The count is 1 but the mask is 0, so the slot counts as missing although it holds the same
    // address as one_a, and the list sorts lower.
    conmon_endpoint_addresses_t absent{1, 0, {a, {}}};
    EXPECT_EQ(conmon_endpoint_addresses_compare(&absent, &one_a), -1);
    /* A peer's count of 3 reads as 2: no slot past the two is touched. */
    conmon_endpoint_addresses_t three{3, 3, {a, b}};
    EXPECT_EQ(conmon_endpoint_addresses_compare(&three, &two), 0);
}

TEST(ConmonWindow, DuplicatesAcrossNetworksAndTimeout)
{
    Window w(conmon_message_window_new(32, 2));
    ASSERT_TRUE(w);
    conmon_instance_id_t a = instance(0xA, 1), b = instance(0xB, 1);
    kvo_sockaddr_t addr0{}, addr1{};
    kvo_sockaddr_init_inet(&addr0, 0x0A000001u, 8800);
    kvo_sockaddr_init_inet(&addr1, 0x0B000001u, 8800);
    // t3 is exactly 2 s after t1 but 1.9 s after t2. The add at t3 expects the entry made at t1 to
    // have expired, even though a duplicate arrived at t2.
    kvo_utime_t t1 = at(10, 500000), t2 = at(10, 600000), t3 = at(12, 500000);
    EXPECT_EQ(conmon_message_window_add(w.get(), &a, 7, 0, &addr0, &t1), 1);
    // The same instance and sequence number on the second network is a duplicate, so the result is
    // 0. The entry still learns from it: mask 1 becomes 1 | 2 = 3, and the sender goes into
    // address slot 1.
    EXPECT_EQ(conmon_message_window_add(w.get(), &a, 7, 1, &addr1, &t2), 0);
    EXPECT_EQ(w->messages[0].network_mask, 3);
    EXPECT_TRUE(kvo_sockaddr_equal(&w->messages[0].addresses[1], &addr1));
    // Sequence number 7 from another instance is a new message, because the instance is part of
    // the key.
    EXPECT_EQ(conmon_message_window_add(w.get(), &b, 7, 0, &addr0, &t2), 1);
    EXPECT_EQ(conmon_message_window_add(w.get(), &a, 7, 0, &addr0, &t3), 1); /* deadline reached */
    // Three adds returned 1 and each took an entry. The duplicate took none, so the index is 3 and
    // not 4.
    EXPECT_EQ(w->next_message, 3);
    EXPECT_EQ(conmon_message_window_add(w.get(), nullptr, 7, 1, &addr1, &t3), 0); /* any instance */
}

TEST(ConmonWindow, ThirtyThirdMessageEvictsTheFirst)
{
    Window w(conmon_message_window_new(32, 2));
    ASSERT_TRUE(w);
    conmon_instance_id_t a = instance(0xA, 1);
    kvo_utime_t t = at(100, 0);
    // Every add uses the same time, so nothing can expire. The 33rd message pushes out the first
    // purely because the window has 32 entries.
    for (uint16_t s = 1; s <= 33; ++s) {
        EXPECT_EQ(conmon_message_window_add(w.get(), &a, s, 0, nullptr, &t), 1);
    }
    // Sequence 1 was overwritten and counts as new again, while 33 is still held and is reported
    // as a duplicate.
    EXPECT_EQ(conmon_message_window_add(w.get(), &a, 1, 1, nullptr, &t), 1);
    EXPECT_EQ(conmon_message_window_add(w.get(), &a, 33, 1, nullptr, &t), 0);
}

TEST(ConmonWindow, RefusesWhatWouldIndexOutside)
{
    EXPECT_EQ(conmon_message_window_new(0, 2), nullptr);
    Window w(conmon_message_window_new(1, 2));
    ASSERT_TRUE(w);
    conmon_instance_id_t a = instance(0xA, 1);
    kvo_utime_t t = at(5, 0);
    // The valid network indexes are 0 and 1. Index 2 is reported as new, so the message is not
    // dropped, but no entry is filled.
    EXPECT_EQ(conmon_message_window_add(w.get(), &a, 9, 2, nullptr, &t), 1);
    EXPECT_EQ(w->messages[0].network_mask, 0); /* nothing recorded */
    // Still new, because the refused add above left no trace of sequence 9.
    EXPECT_EQ(conmon_message_window_add(w.get(), &a, 9, 0, nullptr, &t), 1);
    EXPECT_EQ(conmon_message_window_add(w.get(), &a, 10, 0, nullptr, &t), 1);
    EXPECT_EQ(w->next_message, 0); /* one entry wraps onto itself */
    conmon_message_window_delete(nullptr);
}
