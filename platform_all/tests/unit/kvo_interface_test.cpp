// Interface records, argument checks and the parsing of netlink change notices.
#include "kvo_interface.h"
#include "kvo_netif_netlink.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Checks interface records, argument refusal, the parsing of netlink change notices and the
// listing of interfaces from a text file. The record tests take a filled-in baseline from
// make_iface, change one thing in a copy and compare. The notice tests lay netlink messages end to
// end in a byte vector with append, using payloads from addr_msg and link_msg, and mask_of parses
// the result into a bit mask that starts at zero. In that mask bit n stands for interface index n.
// The listing test writes its own input file and rewrites it for a second pass, so its steps
// depend on their order.
kvo_interface_t make_iface(const char *name, uint32_t index, const char *ip)
{
    kvo_interface_t i{};
    // At most size - 1 bytes are copied into a zeroed record, so a name that is too long is cut
    // but still ends in a null byte.
    std::strncpy(i.name, name, sizeof i.name - 1);
    i.index = index;
    i.type = KVO_INTERFACE_TYPE_ETHERNET;
    // The last byte is the low byte of the index, so index 2 gives 02:00:00:00:00:02 and small
    // indexes get distinct addresses.
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(index)};
    std::memcpy(i.ether_address.addr, mac, 6);
    // Both addresses are made null explicitly, so a record built without an IP holds proper null
    // addresses for the comparison to meet.
    kvo_sockaddr_init_null(&i.ip_address);
    kvo_sockaddr_init_null(&i.mask);
    if (ip) {
        kvo_sockaddr_init(&i.ip_address, KVO_AF_INET, ip, 0);
        kvo_sockaddr_init(&i.mask, KVO_AF_INET, "255.255.0.0", 0);
    }
    i.speed = 1000;
    i.is_link_up = 1;
    i.can_multicast = 1;
    return i;
}

// Appends one netlink message with a payload of the given header struct.
template <typename Payload>
void append(std::vector<uint8_t> &buf, uint16_t type, const Payload &payload, uint16_t flags = 0)
{
    nlmsghdr h{};
    // The length field counts header and payload without padding, while the buffer below grows by
    // NLMSG_SPACE, which rounds up to 4 bytes. A 2-byte payload gives length 18 but takes 20
    // bytes, so the next message starts aligned, as a netlink walk expects.
    h.nlmsg_len = NLMSG_LENGTH(sizeof payload);
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    const size_t at = buf.size();
    buf.resize(at + NLMSG_SPACE(sizeof payload));
    std::memcpy(buf.data() + at, &h, sizeof h);
    std::memcpy(buf.data() + at + NLMSG_HDRLEN, &payload, sizeof payload);
}

ifaddrmsg addr_msg(uint32_t index)
{
    ifaddrmsg a{};
    a.ifa_family = AF_INET;
    a.ifa_index = index;
    return a;
}

ifinfomsg link_msg(int index)
{
    ifinfomsg l{};
    l.ifi_index = index;
    return l;
}

// The mask starts at zero for each call, so the result is what this datagram alone contributes.
uint32_t mask_of(const std::vector<uint8_t> &buf)
{
    uint32_t mask = 0;
    kvo_netif__parse_notification(buf.data(), buf.size(), &mask);
    return mask;
}

} // namespace

TEST(InterfaceRecord, EqualsComparesEveryFieldButRunning)
{
    const kvo_interface_t a = make_iface("eth0", 2, "169.254.1.1");
    kvo_interface_t b = a;
    EXPECT_TRUE(kvo_interface_equals(&a, &b));
    // The baseline leaves this field at zero, so the two records now differ in it and must still
    // compare equal.
    b.deprecated_is_running = 1;
    EXPECT_TRUE(kvo_interface_equals(&a, &b));

    // Each entry alters one field to a value that make_iface did not set: the name eth0 becomes
    // eth1, and the last MAC byte goes from 2 to 3. An entry that repeated the baseline value
    // would fail the loop below.
    struct Case {
        const char *what;
        void (*change)(kvo_interface_t &);
    } cases[] = {
        {"name", [](kvo_interface_t &i) { i.name[3] = '1'; }},
        {"index", [](kvo_interface_t &i) { i.index = 3; }},
        {"type", [](kvo_interface_t &i) { i.type = KVO_INTERFACE_TYPE_WIRELESS; }},
        {"mac", [](kvo_interface_t &i) { i.ether_address.addr[5] ^= 1; }},
        {"address",
         [](kvo_interface_t &i) { kvo_sockaddr_init(&i.ip_address, KVO_AF_INET, "169.254.1.2", 0); }},
        {"no address", [](kvo_interface_t &i) { kvo_sockaddr_init_null(&i.ip_address); }},
        {"mask", [](kvo_interface_t &i) { kvo_sockaddr_init(&i.mask, KVO_AF_INET, "255.255.255.0", 0); }},
        {"speed", [](kvo_interface_t &i) { i.speed = 100; }},
        {"link", [](kvo_interface_t &i) { i.is_link_up = 0; }},
        {"loopback", [](kvo_interface_t &i) { i.is_loopback = 1; }},
        {"multicast", [](kvo_interface_t &i) { i.can_multicast = 0; }},
        {"static", [](kvo_interface_t &i) { i.is_ip_address_static = 1; }},
    };
    for (const auto &c : cases) {
        // A fresh copy per case keeps changes from piling up, so an inequality can come only from
        // the field named in the case.
        kvo_interface_t changed = a;
        c.change(changed);
        EXPECT_FALSE(kvo_interface_equals(&a, &changed)) << c.what;
    }
}

// Two null IP addresses and masks have to count as equal, or an interface without an address would
// seem changed at every comparison. A null second record is unequal rather than an error.
TEST(InterfaceRecord, AddresslessInterfaceEqualsItself)
{
    const kvo_interface_t a = make_iface("eth1", 3, nullptr);
    EXPECT_TRUE(kvo_interface_equals(&a, &a));
    EXPECT_FALSE(kvo_interface_equals(&a, nullptr));
}

TEST(InterfaceRecord, EtheraddrIsZero)
{
    kvo_etheraddr_t mac{};
    EXPECT_TRUE(kvo_etheraddr_is_zero(&mac));
    // Only the last of the six bytes is set, which catches a check that stops early.
    mac.addr[5] = 1;
    EXPECT_FALSE(kvo_etheraddr_is_zero(&mac));
}

TEST(InterfaceLookup, RefusesBadArguments)
{
    kvo_interface_t iface;
    // A reference must select by name or by index, not both and not neither. A null name and index
    // 0 mean that the selector is not given.
    kvo_interface_idref_t both{"eth0", 2};
    kvo_interface_idref_t neither{nullptr, 0};
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_interface_get_by_idref(&iface, &both));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_interface_get_by_idref(&iface, &neither));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_interface_get_by_idref(&iface, nullptr));
    kvo_interface_idref_t by_name{"lo", 0};
    // This reference is valid by itself, so the refusal can come only from the missing output
    // record.
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_interface_get_by_idref(nullptr, &by_name));
    kvo_interface_identifier_t none{};
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_interface_get(&iface, &none));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_interface_get(nullptr, &none));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_interface_get_by_name(&iface, nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_interface_get_by_etheraddr(&iface, nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_interface_get_loopback(nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_interface_get_identifiers(nullptr, nullptr, 1));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_interface_get_identifiers(nullptr, &none, 0));
    uint32_t count;
    kvo_interface_t *list;
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_interface_list(nullptr, &count));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_interface_list(&list, nullptr));
    // Freeing a null list has no result to check; the call only has to return.
    kvo_interface_list_free(nullptr);
    kvo_interface_handle_t *h = nullptr;
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER,
              kvo_interface_add_notify(
                  nullptr, [](kvo_event_cause_t, kvo_interface_handle_t *, uint32_t) {}, nullptr, &h));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_interface_add_notify_with_env(nullptr, nullptr, nullptr, &h));
}

// Every case holds a datagram and the exact mask it must give, so a missing bit and an extra bit
// both fail. NLM_F_MULTI on a message lets the walk go on to the next one; a message without it is
// the last one read.
TEST(InterfaceNotice, MaskFromNetlinkDatagrams)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> datagram;
        uint32_t mask;
    };
    std::vector<Case> cases;
    {
        Case c{"new address on 3", {}, 1u << 3};
        append(c.datagram, RTM_NEWADDR, addr_msg(3));
        cases.push_back(c);
    }
    {
        // The second message lacks the multipart flag but is still counted before the walk stops:
        // 4 | 32 = 36.
        Case c{"new link 2 of a multipart answer, then removed address on 5", {}, (1u << 2) | (1u << 5)};
        append(c.datagram, RTM_NEWLINK, link_msg(2), NLM_F_MULTI);
        append(c.datagram, RTM_DELADDR, addr_msg(5));
        cases.push_back(c);
    }
    {
        // A message typed RTM_GETLINK counts like RTM_NEWLINK, giving 2 | 128 = 130.
        Case c{"a link dump answer", {}, (1u << 1) | (1u << 7)};
        append(c.datagram, RTM_GETLINK, link_msg(1), NLM_F_MULTI);
        append(c.datagram, RTM_NEWLINK, link_msg(7), NLM_F_MULTI);
        cases.push_back(c);
    }
    {
        Case c{"index 31 is the last that fits", {}, 1u << 31};
        append(c.datagram, RTM_NEWLINK, link_msg(31));
        cases.push_back(c);
    }
    {
        // Shifting a 32-bit value by 32 is undefined in C, so this index has to be dropped before
        // the shift. Bit 2 from the message before it stays.
        Case c{"index 32 contributes nothing", {}, 1u << 2};
        append(c.datagram, RTM_NEWLINK, link_msg(2), NLM_F_MULTI);
        append(c.datagram, RTM_NEWADDR, addr_msg(32));
        cases.push_back(c);
    }
    {
        Case c{"huge index", {}, 0};
        append(c.datagram, RTM_NEWADDR, addr_msg(0xffffffffu));
        cases.push_back(c);
    }
    {
        // ifi_index is signed, so an upper bound alone would let -3 through to the shift.
        Case c{"negative link index", {}, 0};
        append(c.datagram, RTM_NEWLINK, link_msg(-3));
        cases.push_back(c);
    }
    {
        Case c{"link removal contributes nothing", {}, 1u << 3};
        append(c.datagram, RTM_NEWADDR, addr_msg(3), NLM_F_MULTI);
        append(c.datagram, RTM_DELLINK, link_msg(4));
        cases.push_back(c);
    }
    {
        // The route message carries a link payload with index 9, so bit 9 would show up if the
        // parser ignored the message type.
        Case c{"other message types are ignored", {}, 1u << 4};
        append(c.datagram, RTM_NEWROUTE, link_msg(9), NLM_F_MULTI);
        append(c.datagram, RTM_NEWADDR, addr_msg(4));
        cases.push_back(c);
    }
    {
        // The first message has no multipart flag, so the one for index 4 is never reached
        // although it is complete.
        Case c{"a single notification ends the walk", {}, 1u << 3};
        append(c.datagram, RTM_NEWADDR, addr_msg(3));
        append(c.datagram, RTM_NEWADDR, addr_msg(4));
        cases.push_back(c);
    }
    {
        Case c{"the end of a multipart answer ends the walk", {}, 1u << 3};
        append(c.datagram, RTM_NEWADDR, addr_msg(3), NLM_F_MULTI);
        // The end marker carries the multipart flag itself, so it is its type that must stop the
        // walk before index 4.
        append(c.datagram, NLMSG_DONE, 0, NLM_F_MULTI);
        append(c.datagram, RTM_NEWADDR, addr_msg(4));
        cases.push_back(c);
    }
    {
        Case c{"length past the datagram", {}, 0};
        append(c.datagram, RTM_NEWADDR, addr_msg(3));
        // The header is copied out, changed and copied back, which avoids reading the byte buffer
        // through a struct pointer.
        nlmsghdr h;
        std::memcpy(&h, c.datagram.data(), sizeof h);
        // The header now claims 4096 bytes while the datagram holds 24, a 16-byte header and an
        // 8-byte payload. Nothing of such a message may be used, not even the index that is really
        // there.
        h.nlmsg_len = 4096;
        std::memcpy(c.datagram.data(), &h, sizeof h);
        cases.push_back(c);
    }
    {
        Case c{"what came before an incomplete message stays", {}, 1u << 3};
        append(c.datagram, RTM_NEWADDR, addr_msg(3), NLM_F_MULTI);
        append(c.datagram, RTM_NEWADDR, addr_msg(4));
        // Cutting 4 of 48 bytes leaves 20 for a second message that declares 24. Only index 3
        // counts.
        c.datagram.resize(c.datagram.size() - 4);
        cases.push_back(c);
    }
    {
        Case c{"payload too short for its type", {}, 0};
        // An ifaddrmsg is 8 bytes with its index at offset 4, so the index lies outside this
        // 2-byte payload and must not be read.
        uint8_t two[2] = {3, 0};
        append(c.datagram, RTM_NEWADDR, two);
        cases.push_back(c);
    }
    {
        Case c{"trailing bytes shorter than a header", {}, 1u << 3};
        append(c.datagram, RTM_NEWADDR, addr_msg(3), NLM_F_MULTI);
        // The multipart flag sends the walk on to these 3 bytes, which cannot hold a 16-byte
        // header.
        c.datagram.insert(c.datagram.end(), {1, 2, 3});
        cases.push_back(c);
    }
    {
        Case c{"empty datagram", {}, 0};
        cases.push_back(c);
    }
    for (const auto &c : cases)
        EXPECT_EQ(c.mask, mask_of(c.datagram)) << c.what;
}

// The datagrams of one read add up; one that the mask cannot show takes nothing away.
TEST(InterfaceNotice, DatagramsAddUp)
{
    std::vector<uint8_t> a, b, big, gone;
    append(a, RTM_NEWADDR, addr_msg(1));
    append(b, RTM_NEWADDR, addr_msg(2));
    append(big, RTM_NEWLINK, link_msg(40));
    append(gone, RTM_DELLINK, link_msg(5));
    // One mask is passed through all the calls without a reset, so each call must add bits to it
    // and never overwrite it.
    uint32_t mask = 0;
    kvo_netif__parse_notification(a.data(), a.size(), &mask);
    kvo_netif__parse_notification(b.data(), b.size(), &mask);
    // Indexes 1 and 2 give 2 | 4 = 6.
    EXPECT_EQ(6u, mask);
    kvo_netif__parse_notification(big.data(), big.size(), &mask);
    kvo_netif__parse_notification(gone.data(), gone.size(), &mask);
    kvo_netif__parse_notification(nullptr, 0, &mask);
    EXPECT_EQ(6u, mask);
}

TEST(InterfaceListing, SkipsVanishedAndMalformedLines)
{
    // mkstemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/netdev-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The text has the layout of /proc/net/dev: two header lines, then a name, a colon and
    // counters. The names are looked up on the running system, so lo has to exist there and gone0
    // must not. A reader that takes 1023 characters at a time would begin its next read exactly at
    // the last "lo:" and list lo twice.
    const std::string text = "Inter-|   Receive                |  Transmit\n"
                             " face |bytes    packets errs drop|bytes    packets\n"
                             "  gone0: 1 2 3 4\n" // listed, but gone when examined
                             "    lo: 100 1 0 0 100 1 0 0\n"
                             "no colon here\n"
                             "   : 1 2\n"
                             "averyveryverylongname0: 1 2\n" + // longer than an interface name can be
                             std::string(1023, 'X') +
                             "lo: 1 2\n"; // the tail of an over-long line is no line
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    close(fd);

    kvo_interface_t *list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(KVO_SUCCESS, kvo_netif__list_from(path, &list, &count));
    // This has to stop the test on failure, because the lines below read the first entry.
    ASSERT_EQ(1u, count);
    EXPECT_STREQ("lo", list[0].name);
    EXPECT_EQ(KVO_INTERFACE_TYPE_LOOPBACK, list[0].type);
    EXPECT_TRUE(list[0].is_loopback);
    kvo_interface_list_free(list);

    fd = open(path, O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    const std::string only_header = "Inter-| Receive\n face |bytes\n";
    ASSERT_EQ(static_cast<ssize_t>(only_header.size()), write(fd, only_header.data(), only_header.size()));
    close(fd);
    // The pointer and the count start with values that cannot be right, so null and 0 afterwards
    // prove that the call wrote both. The pointer is never dereferenced.
    list = reinterpret_cast<kvo_interface_t *>(1);
    count = 7;
    ASSERT_EQ(KVO_SUCCESS, kvo_netif__list_from(path, &list, &count));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0u, count);
    // Removing the file cleans up and also sets up the last check, where the path can no longer be
    // opened. The exact error code is left open.
    unlink(path);
    EXPECT_NE(KVO_SUCCESS, kvo_netif__list_from(path, &list, &count));
}
