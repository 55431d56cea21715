// Name helpers: wire labels to text and back, label lengths, reverse names, full names, and the
// comparisons that the DNS-SD code uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dnssd.h"

namespace {

// Checks the name helpers on fixed inputs, without a daemon or event loop. wire() builds the
// length-prefixed labels that the rdata tests decode, and tables pair inputs with the exact length
// or error code expected. Many cases sit right at a buffer's limit, so the numbers depend on
// whether a terminator is counted. Buffers filled with 'Z' show that a terminator found later was
// written by the helper.
std::string wire(std::initializer_list<std::string> labels, bool end = true)
{
    std::string s;
    for (const auto &l : labels) {
        // One length byte, then the text as it is: {"host", "local"} gives 1+4 and 1+5 bytes, 12
        // with the final zero.
        s += static_cast<char>(l.size());
        s += l;
    }
    if (end)
        s += '\0';
    return s;
}

} // namespace

TEST(DnssdNames, RdataToName)
{
    // A result of 0 or more is the text length without its terminator: "host.local." is 11 and
    // needs a buffer of 12. With 11 only the labels that fit are kept, "host.". A null text leaves
    // the content unchecked.
    struct Case {
        std::string rdata;
        int name_len;
        int result;
        const char *text;
    } cases[] = {
        {wire({"host", "local"}), 64, 11, "host.local."},
        {wire({"host", "local"}), 12, 11, "host.local."},
        {wire({"host", "local"}), 11, ZT_DNS_RDATA_TOO_LONG, "host."},
        {wire({"host", "local"}, false), 64, 11, "host.local."}, // the end of the data ends it too
        {"", 64, 0, ""},
        {std::string(1, '\0'), 64, 0, ""},
        {wire({"a.b", "c"}), 64, 7, "a\\.b.c."},
        {std::string("\x05"
                     "ab",
                     3),
         64, ZT_DNS_RDATA_BAD_FORMAT, ""},
        {wire({"x"}).substr(0, 2) + std::string("\xc0\x0c", 2), 64, ZT_DNS_RDATA_HAS_PTR, "x."},
        {wire({std::string(63, 'a')}), 64, ZT_DNS_RDATA_TOO_LONG, ""},
        {wire({std::string(63, 'a')}), 65, 64, nullptr},
    };
    for (const Case &c : cases) {
        char name[128];
        std::memset(name, 'Z', sizeof name);
        EXPECT_EQ(c.result,
                  zt_dns_rdata_to_name(c.rdata.data(), static_cast<int>(c.rdata.size()), name, c.name_len))
            << c.text;
        if (c.text) {
            EXPECT_STREQ(c.text, name);
        }
        // Holds for the error cases too: the output is terminated within the given length.
        EXPECT_NE(nullptr, std::memchr(name, '\0', static_cast<size_t>(c.name_len)));
    }
    EXPECT_STREQ("name contains pointer", zt_dns_rdata_error_string(ZT_DNS_RDATA_HAS_PTR));
    EXPECT_STREQ("unknown error code", zt_dns_rdata_error_string(-9));
}

TEST(DnssdNames, AddLabelsRoundTrip)
{
    unsigned char buf[32] = {};
    // The result is the offset of the closing zero, 3 + 6 = 9, so 10 bytes are in use.
    EXPECT_EQ(9, zt_dnsutil_rdata_add_labels(buf, sizeof buf, "dm.local", 0));
    EXPECT_EQ(0, std::memcmp(buf,
                             "\x02"
                             "dm\x05"
                             "local\x00",
                             10));
    // The new label starts on the old closing zero: 9 + 1 + 3 = 13, as the escaped dot is stored
    // as one byte.
    EXPECT_EQ(13, zt_dnsutil_rdata_add_labels(buf, sizeof buf, "a\\.b.", 0)); // appended, escape honoured
    char text[64];
    // The input is 14 bytes with its closing zero; the expected 14 counts characters of text,
    // where the escape takes two.
    EXPECT_EQ(14, zt_dns_rdata_to_name(buf, 14, text, sizeof text));
    EXPECT_STREQ("dm.local.a\\.b.", text);

    unsigned char small[8] = {};
    // Needs 1 + 7 + 1 = 9 bytes and has 8. The next call returning 6 shows that the refusal left
    // no partial label behind.
    EXPECT_EQ(ZT_DNS_RDATA_TOO_LONG, zt_dnsutil_rdata_add_labels(small, sizeof small, "abcdefg", 0));
    EXPECT_EQ(6, zt_dnsutil_rdata_add_labels(small, sizeof small, "abcde", 0));
    EXPECT_EQ(ZT_DNS_RDATA_BAD_NAME, zt_dnsutil_rdata_add_labels(buf, sizeof buf, nullptr, 0));
    EXPECT_EQ(ZT_DNS_RDATA_BAD_NAME, zt_dnsutil_rdata_add_labels(buf, sizeof buf, "ab\\", 0));
    unsigned char big[128] = {};
    // The buffer has room; it is the 63-byte limit on a label that refuses this.
    EXPECT_EQ(ZT_DNS_RDATA_BAD_NAME,
              zt_dnsutil_rdata_add_labels(big, sizeof big, std::string(64, 'x').c_str(), 0));
    // The existing labels are walked first, and a length of 9 runs past the 4 bytes.
    unsigned char bad[4] = {9, 'a', 'b', 'c'};
    EXPECT_EQ(ZT_DNS_RDATA_BAD_FORMAT, zt_dnsutil_rdata_add_labels(bad, sizeof bad, "x", 0));
}

TEST(DnssdNames, LabelsDotsAndComparisons)
{
    // Lengths count the text as written, backslash included; a dangling backslash gives 0.
    EXPECT_EQ(4u, zt_dns_name_first_label_len("a\\.b.c"));
    EXPECT_EQ(4u, zt_dns_name_first_label_len("host"));
    EXPECT_EQ(0u, zt_dns_name_first_label_len("ab\\"));
    // The escaped dot counts as well.
    EXPECT_EQ(3, zt_count_dots("a.b\\.c."));

    // MATCH means equal except for case, EQUAL the same bytes.
    EXPECT_EQ(ZT_DNS_NAME_MATCH, zt_dns_names_cmp("Host.local", "host.local"));
    EXPECT_EQ(ZT_DNS_NAME_EQUAL, zt_dns_names_cmp("host.local", "host.local"));
    EXPECT_EQ(ZT_DNS_NAME_NOMATCH, zt_dns_names_cmp("a.b", "a.b.c"));
    EXPECT_EQ(1, zt_islocal("dm.LOCAL."));
    EXPECT_EQ(0, zt_islocal("dm.example"));
}

TEST(DnssdNames, ReverseAddress)
{
    const unsigned char addr[4] = {192, 168, 1, 20};
    // The prefix is rounded up to whole octets: 9 bits take two, giving 168.192. A prefix of -1
    // means the full address, and 33 is out of range.
    struct Case {
        int prefix;
        const char *text;
    } cases[] = {
        {24, "1.168.192.in-addr.arpa"},    {32, "20.1.168.192.in-addr.arpa"},
        {-1, "20.1.168.192.in-addr.arpa"}, {0, "in-addr.arpa"},
        {9, "168.192.in-addr.arpa"},       {33, nullptr},
    };
    for (const Case &c : cases) {
        char buf[64];
        const char *r = zt_format_reverse_addr(KVO_AF_INET, addr, c.prefix, buf, sizeof buf);
        if (c.text) {
            EXPECT_STREQ(c.text, r);
        } else {
            EXPECT_EQ(nullptr, r);
        }
    }
    char tiny[10];
    EXPECT_EQ(nullptr, zt_format_reverse_addr(KVO_AF_INET, addr, 24, tiny, sizeof tiny));
    char buf[64];
    EXPECT_EQ(nullptr, zt_format_reverse_addr(KVO_AF_INET6, addr, 24, buf, sizeof buf));
}

TEST(DnssdNames, ConstructFullNameIsBounded)
{
    char out[64];
    ASSERT_EQ(KVO_SUCCESS, zt_construct_full_name(out, sizeof out, "dev 1", "_davoruzi-zrc._udp", "local"));
    // Only the start and the tail are compared, which leaves open how the space is escaped.
    EXPECT_EQ(0, std::strncmp(out, "dev", 3));
    EXPECT_NE(nullptr, std::strstr(out, "._davoruzi-zrc._udp.local"));
    // The name has 17 characters, one more than the buffer even before the terminator.
    char small[16];
    std::memset(small, 'Z', sizeof small);
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER,
              zt_construct_full_name(small, sizeof small, "dev", "_x._udp", "local"));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zt_construct_full_name(out, sizeof out, "dev", nullptr, "local"));
    // Escaping makes the name longer than its parts: refused, nothing written past the buffer.
    const std::string spaces(40, ' ');
    // Unescaped the name would be 40 + 14 = 54 characters and fit in 80; at four characters per
    // escaped space it needs over 160. A heap block lets a memory checker notice a write past its
    // end.
    std::vector<char> heap(80);
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER,
              zt_construct_full_name(heap.data(), heap.size(), spaces.c_str(), "_x._udp", "local"));
}
