// Unit tests of splitting DNS names into labels.
#include "kvo_string_dns.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KvoStringDns, SeparatorTable)
{
    struct Case {
        const char *name;
        long sep; // offset of the separator, -1 for none
    };
    const Case cases[] = {
        {"a.b", 1},        {"host.local.", 4}, {"a\\.b.c", 4}, // escaped dot belongs to the label
        {"a\\\\.b", 3},                                        // escaped backslash, then a real separator
        {"nodots", -1},    {"", -1},           {".lead", 0},
        {"trail\\", -1}, // a trailing backslash escapes nothing
        {"a\\.b\\.c", -1},
    };
    for (const Case &c : cases) {
        const char *sep = kvo_dns_name_find_separator(c.name);
        EXPECT_EQ(sep == nullptr ? -1 : sep - c.name, c.sep) << c.name;
    }
}

TEST(KvoStringDns, FirstLabel)
{
    char name[] = "My\\.Device._davoruzi-zrc._udp";
    char *tail = nullptr;
    EXPECT_EQ(kvo_dns_name_first_label(name, &tail), name);
    EXPECT_STREQ(name, "My\\.Device");
    EXPECT_STREQ(tail, "_davoruzi-zrc._udp");
    char *tail2 = nullptr;
    kvo_dns_name_first_label(tail, &tail2);
    EXPECT_STREQ(tail, "_davoruzi-zrc");
    EXPECT_STREQ(tail2, "_udp");
    char *tail3 = name;
    EXPECT_STREQ(kvo_dns_name_first_label(tail2, &tail3), "_udp");
    EXPECT_EQ(tail3, nullptr);
    char single[] = "x";
    EXPECT_STREQ(kvo_dns_name_first_label(single, nullptr), "x");
}

} // namespace
