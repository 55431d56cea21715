// Unit tests of EUI text forms.
#include "zt_eui.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

// Each buffer has the size of the separated form and also serves for the shorter plain one. The
// length checks show that the size constants fit exactly, terminator included: 19 + 1 for the
// 64-bit form and 17 + 1 for the 48-bit one.
TEST(ZtEui, TextForms)
{
    const uint8_t e64[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    const uint8_t e48[6] = {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0xaf};
    char s64[ZT_EUI64_FORMATTED_STR_LEN];
    char s48[ZT_EUI48_FORMATTED_STR_LEN];
    EXPECT_STREQ(zt_eui64_to_str(e64, s64), "0011223344556677");
    EXPECT_STREQ(zt_eui64_to_formatted_str(e64, s64), "0011:2233:4455:6677");
    EXPECT_EQ(std::strlen(s64) + 1, sizeof s64);
    EXPECT_STREQ(zt_eui48_to_str(e48, s48), "001b2c3d4eaf");
    EXPECT_STREQ(zt_eui48_to_formatted_str(e48, s48), "00:1b:2c:3d:4e:af");
    EXPECT_EQ(std::strlen(s48) + 1, sizeof s48);
}

// Runs each text through all four parsers, so that a form accepted by one is shown to be refused
// by the others.
TEST(ZtEui, ParsersAcceptExactlyTheirForm)
{
    struct Case {
        const char *text;
        kvo_error_t plain48, formatted48, plain64, formatted64;
    };
    const kvo_error_t OK = KVO_SUCCESS, TR = KVO_ERR_TRUNCATED, ID = KVO_ERR_INVALIDDATA;
    // The results stand in the order of the fields in Case. The plain parsers report TR for valid
    // digits that end too early: 12 digits complete a 48-bit value but are short for a 64-bit one.
    // Too many digits or a foreign character give ID. The separated parsers answer ID for short
    // text as well.
    const Case cases[] = {
        {"001b2c3d4eaf", OK, ID, TR, ID},
        {"001B2C3D4EAF", OK, ID, TR, ID},
        {"00:1b:2c:3d:4e:af", ID, OK, ID, ID},
        {"0011223344556677", ID, ID, OK, ID},
        {"0011:2233:4455:6677", ID, ID, ID, OK},
        // Outside text that is short or empty must not read as a zero-filled identifier.
        {"", TR, ID, TR, ID},
        {"00", TR, ID, TR, ID},
        {"001b2c3d4ea", TR, ID, TR, ID},
        {"00:1b:2c:3d:4e", ID, ID, ID, ID},
        {"0011:2233:4455", ID, ID, ID, ID},
        // Trailing or foreign characters.
        {"001b2c3d4eaf ", ID, ID, ID, ID},
        {"00:1b:2c:3d:4e:af:", ID, ID, ID, ID},
        {"00:1b:2c:3d:4e:af:00", ID, ID, ID, ID},
        {"001b2c3d4eag", ID, ID, ID, ID},
        {"00-1b-2c-3d-4e-af", ID, ID, ID, ID},
        {"0:01b:2c:3d:4e:af", ID, ID, ID, ID},
        {" 001b2c3d4eaf", ID, ID, ID, ID},
    };
    for (const Case &c : cases) {
        std::array<uint8_t, 6> a48;
        std::array<uint8_t, 8> a64;
        // The fill value makes writes visible. The first byte is enough to catch a parser that
        // stores bytes as it goes: "001b2c3d4eag" goes wrong only at its last digit, when five
        // bytes could already be written. The fill is repeated before each call, because a parser
        // that succeeded has overwritten it.
        a48.fill(0xee);
        EXPECT_EQ(zt_eui48_from_str(a48.data(), c.text), c.plain48) << c.text;
        if (c.plain48 != OK) {
            EXPECT_EQ(a48[0], 0xee) << "written on failure: " << c.text;
        }
        a48.fill(0xee);
        EXPECT_EQ(zt_eui48_from_formatted_str(a48.data(), c.text), c.formatted48) << c.text;
        if (c.formatted48 != OK) {
            EXPECT_EQ(a48[0], 0xee) << "written on failure: " << c.text;
        }
        a64.fill(0xee);
        EXPECT_EQ(zt_eui64_from_str(a64.data(), c.text), c.plain64) << c.text;
        if (c.plain64 != OK) {
            EXPECT_EQ(a64[0], 0xee) << "written on failure: " << c.text;
        }
        a64.fill(0xee);
        EXPECT_EQ(zt_eui64_from_formatted_str(a64.data(), c.text), c.formatted64) << c.text;
        if (c.formatted64 != OK) {
            EXPECT_EQ(a64[0], 0xee) << "written on failure: " << c.text;
        }
    }
    // The table checks only result codes, so the decoded bytes are compared here once.
    uint8_t e48[6];
    ASSERT_EQ(zt_eui48_from_formatted_str(e48, "00:1b:2c:3d:4e:af"), KVO_SUCCESS);
    const uint8_t want[6] = {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0xaf};
    EXPECT_EQ(std::memcmp(e48, want, 6), 0);
    EXPECT_EQ(zt_eui48_from_str(e48, nullptr), KVO_ERR_INVALIDPARAMETER);
}

// Widening puts ff fe between the third and fourth byte; narrowing takes the two middle bytes out
// again.
TEST(ZtEui, Eui48AndEui64)
{
    const uint8_t e48[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    uint8_t e64[8];
    zt_eui64_from_eui48(e64, e48);
    const uint8_t want64[8] = {0x00, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(e64, want64, 8), 0);

    uint8_t back[6];
    EXPECT_TRUE(zt_eui48_from_eui64(back, want64));
    EXPECT_EQ(std::memcmp(back, e48, 6), 0);

    const uint8_t native64[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // Without ff fe in the middle the result is false, yet the output is still written from bytes
    // 0 to 2 and 5 to 7. Unlike with the parsers, false does not mean that the output is
    // untouched.
    EXPECT_FALSE(zt_eui48_from_eui64(back, native64));
    const uint8_t want48[6] = {0x00, 0x11, 0x22, 0x55, 0x66, 0x77};
    EXPECT_EQ(std::memcmp(back, want48, 6), 0);
}

} // namespace
