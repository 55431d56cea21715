// Channel formats and wire socket addresses.
#include <gtest/gtest.h>

#include <string>

#include "../../../lib_zgcp/tests/support/zgcp_log_capture.h"
#include "zrcp.h"
#include "zrcp_test_packet.h"

namespace {

// Builds channel format records and socket addresses in packet layout and reads them back through
// the library's accessors and resolvers. Writers are checked against literal big-endian bytes.
// Readers get hand-built packets, where an offset must be nonzero, aligned, at or above a lower
// bound and followed by the whole record before a pointer comes back. Two helpers make the IPv4
// and IPv6 addresses for the comparison and text tests. The text functions use one in/out length,
// which has to be set again before the next call.
TEST(ZrcpChannelFormat, FixedRecordBytes)
{
    zrcp_channel_format_t f;
    // Filled with 0xAA first, so a byte that init leaves alone shows up in the comparison below.
    std::memset(&f, 0xAA, sizeof f);
    zrcp_channel_format_init(&f);
    zrcp_channel_format_set_rate(&f, 48000);
    zrcp_channel_format_set_encoding(&f, TARVO_ENCODING_PCM24);
    const auto *b = reinterpret_cast<const uint8_t *>(&f);
    // The rate comes first, big-endian (48000 = 0xbb80). The next two bytes stay zero because no
    // encoding list was added, and the last two hold the encoding.
    EXPECT_EQ(Bytes(b, b + 8), (Bytes{0, 0, 0xbb, 0x80, 0, 0, 0, 24}));
    EXPECT_EQ(zrcp_channel_format_rate(&f), 48000u);
    EXPECT_EQ(zrcp_channel_format_encoding(&f), 24);
    EXPECT_EQ(zrcp_channel_format_encoding_count(&f), 0u);
    EXPECT_EQ(zrcp_channel_format_encoding_at_index(&f, 0), 0) << "beyond the count";
    // Without a footer the native encoding and the PCM map read as 0, not as whatever follows the
    // 8-byte record.
    EXPECT_EQ(zrcp_channel_format_native_encoding(&f), 0);
    EXPECT_EQ(zrcp_channel_format_pcm_map(&f), 0);
    EXPECT_EQ(zrcp_channel_format_record_size(&f), 8u);
}

// Allocation reserves the full capacity at once: encodings start at byte 6 of the record, three of
// them end at 12, and 8 bytes of footer make 20. Later adds fill reserved slots and do not grow
// the packet.
TEST(ZrcpChannelFormat, AvailableEncodingsWithFooter)
{
    Pkt p;
    p.head(ZRCP_OP_RX_query);
    // The odd size forces padding: records start on a multiple of 4, so this one lands at 16.
    zgcp_set_msg_size(p.buf(), 13);
    zrcp_channel_format_avail_t *f = nullptr;
    const zgcp_raw_offset_t off = zrcp_channel_format_avail_alloc(p.buf(), &f, 3);
    ASSERT_EQ(host_of(off), 16);
    EXPECT_EQ(p.size(), 16 + 20);
    zrcp_channel_format_set_rate(f, 96000);
    EXPECT_EQ(zrcp_channel_format_avail_add_encoding(f, 16), 1u);
    EXPECT_EQ(zrcp_channel_format_avail_add_encoding(f, 24), 2u);
    EXPECT_EQ(zrcp_channel_format_avail_add_encoding(f, 32), 3u);
    // All three slots are taken, so the add returns 0 where a successful one returns the new
    // count.
    EXPECT_EQ(zrcp_channel_format_avail_add_encoding(f, 8), 0u);
    zrcp_channel_format_avail_set_native_encoding(f, 24);
    zrcp_channel_format_avail_set_pcm(f, 24, 0x7);
    // Bytes 10 to 12 already belonged to the message and keep their 0xAA, while the padding at 13
    // to 15 is zeroed. Then follow the rate (96000 = 0x17700), capacity 3, count 3, the encodings
    // and the footer.
    EXPECT_EQ(p.wire(),
              (Bytes{0x28, 0x0d, 0, 36, 0, 1,  0x30, 0,  0, 0,  0xAA, 0xAA, 0xAA, 0,  0, 0,  0, 1,
                     0x77, 0,    3, 3,  0, 16, 0,    24, 0, 32, 4,    0,    0,    24, 0, 24, 0, 7}));

    Received r(p.wire());
    // The last argument is the lowest offset accepted: 16 passes with 12 and fails with 20.
    const zrcp_channel_format_t *g = zrcp_channel_format_resolve(r.packet(), off, 12);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(zrcp_channel_format_rate(g), 96000u);
    EXPECT_EQ(zrcp_channel_format_encoding_count(g), 3u);
    EXPECT_EQ(zrcp_channel_format_encoding_at_index(g, 2), 32);
    EXPECT_EQ(zrcp_channel_format_encoding_at_index(g, 3), 0);
    EXPECT_EQ(zrcp_channel_format_native_encoding(g), 24);
    EXPECT_EQ(zrcp_channel_format_pcm_native(g), 24);
    EXPECT_EQ(zrcp_channel_format_pcm_map(g), 7);
    EXPECT_EQ(zrcp_channel_format_resolve(r.packet(), off, 20), nullptr) << "below the lower bound";
    EXPECT_EQ(zrcp_channel_format_resolve(r.packet(), raw_of(18), 12), nullptr) << "misaligned";
}

TEST(ZrcpChannelFormat, ReceivedCountBeyondThePacketIsRefused)
{
    // A fixed format whose count claims 200 encodings, and one whose _max puts the footer past
    // the end: neither resolves, so no accessor can read beyond the packet.
    Received counted(make_packet(0x280d, ZRCP_OP_RX_query, {0, 0, 0, 0, 0xbb, 0x80, 0, 200, 0, 24}));
    // The record at 12 has 8 bytes before the packet ends at 20, but 200 encodings of 2 bytes from
    // byte 6 would need 406.
    EXPECT_EQ(zrcp_channel_format_resolve(counted.packet(), raw_of(12), 0), nullptr);
    // The single encoding fits exactly, yet the nonzero capacity announces a footer for which no
    // bytes remain.
    Received footer(make_packet(0x280d, ZRCP_OP_RX_query, {0, 0, 0, 0, 0xbb, 0x80, 1, 1, 0, 24}));
    EXPECT_EQ(zrcp_channel_format_resolve(footer.packet(), raw_of(12), 0), nullptr);
    // Two encodings need 6 + 4 = 10 bytes, so the record ends exactly at the packet's 22 bytes;
    // touching the end is accepted.
    Received fits(make_packet(0x280d, ZRCP_OP_RX_query, {0, 0, 0, 0, 0xbb, 0x80, 0, 2, 0, 24, 0, 16}));
    const zrcp_channel_format_t *f = zrcp_channel_format_resolve(fits.packet(), raw_of(12), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(zrcp_channel_format_encoding_at_index(f, 1), 16);
    EXPECT_FALSE(zrcp_channel_format_is_valid(
        fits.packet(), reinterpret_cast<const zrcp_channel_format_t *>(fits.mem.data() + 16)));
}

// Only a refused offset is logged; a record that resolves but runs past the packet end is
// refused silently, as the readers' convention says.
TEST(ZrcpChannelFormat, OnlyARefusedOffsetIsLogged)
{
    Received r(
        make_packet(0x280d, ZRCP_OP_RX_query, {0, 0, 0, 0, 0xbb, 0x80, 0, 200, 0, 24, 0, 0, 0, 0, 0, 0}));
    LogCapture log;
    // Offset 0 stands for an absent record: the result is null and nothing is logged.
    EXPECT_EQ(zrcp_channel_format_resolve(r.packet(), 0, 0), nullptr);
    EXPECT_EQ(zrcp_channel_format_resolve(r.packet(), raw_of(12), 0), nullptr);
    EXPECT_TRUE(log.lines().empty());
    // 14 is 2 past a multiple of 4. The next offset, 20, is aligned but leaves 26 - 20 = 6 bytes,
    // fewer than the 8 of the fixed record.
    EXPECT_EQ(zrcp_channel_format_resolve(r.packet(), raw_of(14), 0), nullptr);
    EXPECT_EQ(zrcp_channel_format_resolve(r.packet(), raw_of(20), 0), nullptr);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[0].find("zgcp_offset_resolve_sized: offset 14 mismatched alignment 2 (3)"),
              std::string::npos)
        << log.lines()[0];
    EXPECT_NE(log.lines()[1].find("zgcp_offset_resolve_sized: max size 6 < min size 8"), std::string::npos)
        << log.lines()[1];
}

// A text that does not parse is reported as a test failure, but the helper still returns, so
// callers must pass valid dotted text.
zrcp_sockaddr_t inet(const char *text, uint16_t port)
{
    zrcp_sockaddr_t sa;
    EXPECT_TRUE(zrcp_sockaddr_init_inet_str(&sa, text, port));
    return sa;
}

// Init zeroes the address, so a short list leaves the rest zero: {0xff, 2} is ff02::. The list
// must not exceed the 16 address bytes, as the copy does not check.
zrcp_sockaddr_t inet6(std::initializer_list<uint8_t> addr, uint16_t port)
{
    zrcp_sockaddr_t sa;
    zrcp_sockaddr_init_unspec(&sa, ZRCP_ADDR_INET6);
    std::copy(addr.begin(), addr.end(), sa._addr);
    kvo_store_be16(sa._port, port);
    return sa;
}

TEST(ZrcpSockaddr, InitForms)
{
    zrcp_sockaddr_t sa;
    std::memset(&sa, 0xAA, sizeof sa);
    zrcp_sockaddr_init_unspec(&sa, ZRCP_ADDR_INET6);
    EXPECT_EQ(sa._size, 20);
    EXPECT_EQ(sa._family, 6);
    EXPECT_TRUE(zrcp_sockaddr_is_zero_addr(&sa));
    // An unknown family becomes unspecified, a record of just size and family. It has no port or
    // address, so setting a port returns 0 and the address reads as all ones.
    zrcp_sockaddr_init_unspec(&sa, 99);
    EXPECT_EQ(sa._size, 2);
    EXPECT_EQ(sa._family, 0);
    EXPECT_EQ(zrcp_sockaddr_set_port_raw(&sa, 0x1234), 0u);
    EXPECT_EQ(zrcp_sockaddr_port_raw(&sa), 0);
    EXPECT_EQ(zrcp_sockaddr_inaddr_raw(&sa), 0xffffffffu);

    sa = inet("10.0.0.5", 4440);
    const auto *b = reinterpret_cast<const uint8_t *>(&sa);
    // 4440 is 0x1158, stored high byte first.
    EXPECT_EQ(Bytes(b, b + 8), (Bytes{8, 2, 0x11, 0x58, 10, 0, 0, 5}));
    const zrcp_sockaddr_inaddr_t in = zrcp_sockaddr_inaddr_raw(&sa);
    // The raw address keeps network order, so its bytes are compared and not its integer value,
    // which depends on the host.
    EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t *>(&in), reinterpret_cast<const uint8_t *>(&in) + 4),
              (Bytes{10, 0, 0, 5}));
    // A null text is accepted and means the zero address, unlike a text that does not parse.
    EXPECT_TRUE(zrcp_sockaddr_init_inet_str(&sa, nullptr, 1));
    EXPECT_TRUE(zrcp_sockaddr_is_zero_addr(&sa));
    EXPECT_FALSE(zrcp_sockaddr_init_inet_str(&sa, "10.0.0.x", 1));
    // The setter takes the port in wire order and returns the family it wrote to, which is still
    // IPv4 after the failed parse above.
    EXPECT_EQ(zrcp_sockaddr_set_port_raw(&sa, zgcp_raw_offset_from_host(80)), unsigned{ZRCP_ADDR_INET});
    EXPECT_EQ(kvo_load_be16(sa._port), 80);
}

TEST(ZrcpSockaddr, Compare)
{
    const zrcp_sockaddr_t a = inet("192.168.1.2", 4440);
    const zrcp_sockaddr_t a_other_port = inet("192.168.1.2", 4441);
    const zrcp_sockaddr_t mc = inet("239.1.2.3", 5004);
    const zrcp_sockaddr_t v6 = inet6({0xff, 2}, 5004);
    zrcp_sockaddr_t unspec;
    zrcp_sockaddr_init_unspec(&unspec, 0);

    EXPECT_TRUE(zrcp_sockaddr_equal(nullptr, nullptr));
    EXPECT_FALSE(zrcp_sockaddr_equal(&a, nullptr));
    EXPECT_TRUE(zrcp_sockaddr_equal(&a, &a));
    EXPECT_FALSE(zrcp_sockaddr_equal(&a, &a_other_port));
    EXPECT_TRUE(zrcp_sockaddr_equal_addr(&a, &a_other_port));
    EXPECT_FALSE(zrcp_sockaddr_equal(&a, &v6));
    EXPECT_TRUE(zrcp_sockaddr_equal(&v6, &v6));
    // An unspecified address is unequal even to itself, although two null pointers count as equal.
    EXPECT_FALSE(zrcp_sockaddr_equal(&unspec, &unspec)) << "no family to compare";
    EXPECT_FALSE(zrcp_sockaddr_is_multicast(&a));
    EXPECT_TRUE(zrcp_sockaddr_is_multicast(&mc));
    EXPECT_TRUE(zrcp_sockaddr_is_multicast(&v6));
    EXPECT_FALSE(zrcp_sockaddr_is_multicast(nullptr));
    EXPECT_FALSE(zrcp_sockaddr_is_zero_addr(&unspec));
}

TEST(ZrcpSockaddr, TextNeverWritesPastTheBuffer)
{
    const zrcp_sockaddr_t a = inet("192.168.1.2", 4440);
    char buf[32];
    // Read as the buffer size, then overwritten with the length of the full text without its
    // terminator, even when the text was cut. A result at or above the size passed in therefore
    // means truncation.
    size_t len = ZRCP_SOCKADDR_STR_BUFLEN;
    EXPECT_EQ(zrcp_sockaddr_to_string(&a, buf, &len), buf);
    EXPECT_STREQ(buf, "192.168.1.2.4440");
    EXPECT_EQ(len, 16u);

    std::memset(buf, '#', sizeof buf);
    len = 5;
    EXPECT_EQ(zrcp_sockaddr_to_string(&a, buf, &len), buf);
    EXPECT_STREQ(buf, "192.") << "5 bytes: 4 characters and the terminator";
    EXPECT_EQ(buf[5], '#');
    EXPECT_EQ(len, 16u);

    len = sizeof buf;
    zrcp_sockaddr_addr_to_string(&a, buf, &len);
    EXPECT_STREQ(buf, "192.168.1.2");

    // The longest IPv6 text is 45 characters: far more than the IPv4 buffer size.
    const zrcp_sockaddr_t v6 = inet6(
        {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10, 0xff, 0xff, 0xee, 0xee, 0xdd, 0xdd, 0xcc, 0xcc},
        65535);
    // The four bytes behind the stated size are a guard against writes past it.
    char small[ZRCP_SOCKADDR_STR_BUFLEN + 4];
    std::memset(small, '#', sizeof small);
    len = ZRCP_SOCKADDR_STR_BUFLEN;
    zrcp_sockaddr_to_string(&v6, small, &len);
    // 32 digits, 7 colons, a dot and 5 port digits make 45; the buffer has room for 21 of them and
    // the terminator.
    EXPECT_EQ(len, 45u);
    EXPECT_EQ(std::string(small), "fedc:ba98:7654:3210:f");
    EXPECT_EQ(small[ZRCP_SOCKADDR_STR_BUFLEN], '#');
    char big[ZRCP_SOCKADDR6_STR_BUFLEN];
    len = sizeof big;
    zrcp_sockaddr_to_string(&v6, big, &len);
    EXPECT_STREQ(big, "fedc:ba98:7654:3210:ffff:eeee:dddd:cccc.65535");
    // Groups lose their leading zeros, but runs of zero groups are not shortened to "::".
    const zrcp_sockaddr_t v6_short = inet6({0, 0, 0, 1}, 0);
    len = sizeof big;
    zrcp_sockaddr_addr_to_string(&v6_short, big, &len);
    EXPECT_STREQ(big, "0:1:0:0:0:0:0:0");

    // A null address returns null yet still writes text, here "null" cut to two characters, and
    // reports its length of 4.
    len = 3;
    EXPECT_EQ(zrcp_sockaddr_to_string(nullptr, buf, &len), nullptr);
    EXPECT_STREQ(buf, "nu");
    EXPECT_EQ(len, 4u);
    zrcp_sockaddr_t unspec;
    zrcp_sockaddr_init_unspec(&unspec, 0);
    len = sizeof buf;
    zrcp_sockaddr_to_string(&unspec, buf, &len);
    EXPECT_STREQ(buf, "<unknown>");
    // Even with no room for a terminator the needed length is reported, so a caller can ask for
    // the size first.
    len = 0;
    EXPECT_EQ(zrcp_sockaddr_to_string(&a, buf, &len), buf);
    EXPECT_EQ(len, 16u);
}

TEST(ZrcpSockaddr, ResolveNeedsTheWholeRecordOfItsFamily)
{
    // The leading size and family must agree (8 with 2, 20 with 6, 2 with 0), and the bytes left
    // in the packet must cover that size.
    struct Case {
        Bytes record;
        bool ok;
    } cases[] = {
        {{8, 2, 0, 1, 10, 0, 0, 1}, true},
        {{2, 0}, true},
        {{2, 2, 0, 1}, false}, // IPv4 family with the unspecified size
        {{20, 2, 0, 1, 10, 0, 0, 1}, false},
        {{8, 2, 0, 1, 10, 0}, false}, // cut by the packet end
        {{20, 6, 0, 1, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
        {{20, 6, 0, 1, 0xfe, 0x80, 0, 0, 0, 0, 0, 0}, false},
        {{8, 9, 0, 1, 10, 0, 0, 1}, false}, // unknown family
    };
    for (const auto &c : cases) {
        // Two filler bytes behind the 10-byte head put the record at offset 12, exactly on the
        // lower bound used below.
        Bytes body{0, 0};
        body.insert(body.end(), c.record.begin(), c.record.end());
        Received r(make_packet(0x280d, ZRCP_OP_RX_addr_query, body));
        EXPECT_EQ(zrcp_sockaddr_resolve(r.packet(), raw_of(12), 12) != nullptr, c.ok) << c.record.size();
    }
}

} // namespace
