// DNS name comparison and suffix tests.
#include <gtest/gtest.h>

#include <string>

#include "zt_dns_name.h"

namespace {

// EQUAL stands for identical bytes in the compared labels, MATCH for the same name written with
// other letter case or escapes. The third value limits how many labels are compared: "a.b" and
// "a.c" are equal for 1 label and differ for 2, and with 0 nothing is compared.
TEST(ZtDnsName, LabelsCompare)
{
    const struct {
        const char *a, *b;
        unsigned n;
        zt_dns_name_cmp_t expected;
    } cases[] = {
        {"host.local", "host.local", 255, ZT_DNS_NAME_EQUAL},
        {"Host.local", "host.local", 255, ZT_DNS_NAME_MATCH},
        {"a.b", "a.b.c", 255, ZT_DNS_NAME_NOMATCH},
        {"a.b.", "a.b", 255, ZT_DNS_NAME_NOMATCH},
        {"a.b.", "a.b.", 255, ZT_DNS_NAME_EQUAL},
        {"a.b", "a.c", 1, ZT_DNS_NAME_EQUAL},
        {"a.b", "a.c", 2, ZT_DNS_NAME_NOMATCH},
        {"ab", "a", 255, ZT_DNS_NAME_NOMATCH},
        {"x", "y", 0, ZT_DNS_NAME_EQUAL},
        {"a\\.b", "a.b", 255, ZT_DNS_NAME_NOMATCH}, // one label against two
        {"a\\.b.c", "a\\.B.c", 255, ZT_DNS_NAME_MATCH},
        {"\\a", "a", 255, ZT_DNS_NAME_MATCH},     // same name, different bytes
        {"a\\", "a\\\\", 255, ZT_DNS_NAME_MATCH}, // lone trailing escape is a backslash
        {"My\\ Device._x._udp", "My\\ Device._x._udp", 255, ZT_DNS_NAME_EQUAL},
        {"", "", 255, ZT_DNS_NAME_EQUAL},
        {"", "a", 255, ZT_DNS_NAME_NOMATCH},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zt_dns_labels_cmp(c.a, c.b, c.n), c.expected) << c.a << " / " << c.b << " / " << c.n;
    // A null name on either side has a result of its own, distinct from a mismatch.
    EXPECT_EQ(zt_dns_names_cmp(nullptr, "a"), ZT_DNS_NAME_ERROR);
    EXPECT_EQ(zt_dns_names_cmp("a", nullptr), ZT_DNS_NAME_ERROR);
}

// The two names share 255 labels and differ in the 256th. zt_dns_names_cmp must not see that
// difference, while zt_dns_labels_cmp with a limit of 256 must.
TEST(ZtDnsName, NamesCompareStopsAfter255Labels)
{
    std::string a, b;
    for (int i = 0; i < 255; ++i) {
        a += "x.";
        b += "x.";
    }
    a += "a";
    b += "b";
    EXPECT_EQ(zt_dns_names_cmp(a.c_str(), b.c_str()), ZT_DNS_NAME_EQUAL);
    EXPECT_EQ(zt_dns_labels_cmp(a.c_str(), b.c_str(), 256), ZT_DNS_NAME_NOMATCH);
}

// The results are 1 for a suffix, 0 for none and -2 for a malformed domain. A suffix has to start
// at a label boundary, so "hostlocal" does not end in "local". One dot before or after the domain
// is ignored, but a doubled one is an error, and case does not matter.
TEST(ZtDnsName, Suffix)
{
    const struct {
        const char *name, *domain;
        int expected;
    } cases[] = {
        {"host.local", "local", 1},
        {"host.LOCAL.", "local", 1},
        {"host.local", ".local.", 1},
        {"local", "local", 1},
        {"hostlocal", "local", 0},
        {"host.example", "local", 0},
        {"", "local", 1},
        {".local", "local", 1},
        {"host", "", 1},
        {"host.local..", "local", 1},
        {"host.local", "..local", -2},
        {"host.local", "local..", -2},
        {"a.b.c", "B.c", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zt_cmp_dns_suffix(c.name, c.domain), c.expected) << c.name << " / " << c.domain;
    // The trailing dot of a fully qualified name must not hide the suffix.
    EXPECT_TRUE(zt_islocal("studio-1.local."));
    EXPECT_FALSE(zt_islocal("studio-1.lan"));
}

} // namespace
