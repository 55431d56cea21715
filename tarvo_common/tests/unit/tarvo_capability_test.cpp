// Unit tests of access policy and capability masks.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tarvo_capability.h"

namespace {

// Copies all four bytes of both arrays whatever len says, so a test can claim a length below or
// above the real four bytes and still know what lies behind it. Bytes left out of a braced
// argument are zero: {0xFF, 0x01} means ff 01 00 00.
tarvo_capability_mask_t mask_of(uint16_t len, std::array<uint8_t, 4> valid, std::array<uint8_t, 4> caps)
{
    tarvo_capability_mask_t m;
    m.caps_length = len;
    std::copy(valid.begin(), valid.end(), m.valid_caps);
    std::copy(caps.begin(), caps.end(), m.caps);
    return m;
}

// Joins both maps as "valid/granted" with the highest byte first, so caps {1, 2, 3, 4} reads
// 04030201. The return code is dropped here; a test that needs it has to make the call itself.
std::string texts(const tarvo_capability_mask_t &m)
{
    char v[TARVO_CAPABILITY_MASK_STRING_LENGTH], c[TARVO_CAPABILITY_MASK_STRING_LENGTH];
    tarvo_capability_mask_to_string(&m, v, c);
    return std::string(v) + "/" + c;
}

TEST(CapabilityMask, InitSetClearAndValidity)
{
    tarvo_capability_mask_t m;
    tarvo_capability_mask_init(&m);
    // Bits 0 to 28 start out valid, which gives 1fffffff, and none is granted.
    EXPECT_EQ(texts(m), "1fffffff/00000000");
    tarvo_capability_mask_set(&m, 29); // not valid: no change
    EXPECT_EQ(texts(m), "1fffffff/00000000");
    tarvo_capability_mask_set(&m, TARVO_CAPABILITY_SAMPLE_RATE_PULLUP);
    EXPECT_EQ(m.caps[0], 0x20);
    tarvo_capability_mask_set(&m, TARVO_CAPABILITY_ENROL);
    // The new bit is bit 28, which is bit 4 of byte 3 and prints as the leading 10. The 20 set
    // before has to survive.
    EXPECT_EQ(texts(m), "1fffffff/10000020");
    EXPECT_TRUE(tarvo_capability_mask_isset(&m, TARVO_CAPABILITY_ENROL));
    tarvo_capability_mask_clear(&m, TARVO_CAPABILITY_ENROL);
    EXPECT_FALSE(tarvo_capability_mask_isset(&m, TARVO_CAPABILITY_ENROL));
    // Three ranges: 28 is the last valid bit, 31 lies inside the four bytes but has a clear valid
    // bit, and 4000 lies past the arrays.
    EXPECT_TRUE(tarvo_capability_mask_isvalid(&m, 28));
    EXPECT_FALSE(tarvo_capability_mask_isvalid(&m, 31));
    EXPECT_FALSE(tarvo_capability_mask_isvalid(&m, 4000));

    m.caps_length = 1; // capabilities from byte 1 on do not exist
    EXPECT_FALSE(tarvo_capability_mask_isvalid(&m, 8));
    tarvo_capability_mask_set(&m, 8);
    EXPECT_EQ(m.caps[1], 0);
}

TEST(CapabilityMask, OversizedLengthIsClamped)
{
    tarvo_capability_mask_t m = mask_of(4000, {0xFF, 0xFF, 0xFF, 0xFF}, {1, 2, 3, 4});
    // Capability 32 would be bit 0 of byte 4, the first byte that does not exist, although the
    // stored length of 4000 covers it.
    EXPECT_FALSE(tarvo_capability_mask_isvalid(&m, 32));
    tarvo_capability_mask_set(&m, 3000); // far past the arrays: no store
    char v[TARVO_CAPABILITY_MASK_STRING_LENGTH], c[TARVO_CAPABILITY_MASK_STRING_LENGTH];
    EXPECT_EQ(tarvo_capability_mask_to_string(&m, v, c), KVO_ERR_TRUNCATED);
    EXPECT_STREQ(c, "04030201");

    // The destination length is wrong as well. The copy stores the clamped 4 there while m keeps
    // 4000, so the comparison has to clamp for itself.
    tarvo_capability_mask_t dst = mask_of(9, {}, {});
    EXPECT_EQ(tarvo_capability_mask_copy(&dst, &m), KVO_SUCCESS);
    EXPECT_EQ(dst.caps_length, 4);
    EXPECT_TRUE(tarvo_capability_mask_equals(&dst, &m));

    tarvo_capability_mask_t result = mask_of(700, {}, {});
    EXPECT_EQ(tarvo_capability_mask_logical_or(&result, &m, &dst), KVO_SUCCESS);
    EXPECT_EQ(result.caps_length, 4);
    EXPECT_EQ(texts(result), "ffffffff/04030201");
}

TEST(CapabilityMask, CopyAndEquals)
{
    const tarvo_capability_mask_t two = mask_of(2, {0xFF, 0x01}, {0x21, 0x01});
    // Ones in every byte make leftovers visible: without clearing bytes 2 and 3 the valid map
    // would read 010101ff.
    tarvo_capability_mask_t four = mask_of(4, {1, 1, 1, 1}, {1, 1, 1, 1});
    EXPECT_EQ(tarvo_capability_mask_copy(&four, &two), KVO_ERR_TRUNCATED);
    EXPECT_EQ(texts(four), "000001ff/00000121");
    EXPECT_TRUE(tarvo_capability_mask_equals(&four, &two));

    tarvo_capability_mask_t small = mask_of(1, {}, {});
    EXPECT_EQ(tarvo_capability_mask_copy(&small, &two), KVO_SUCCESS);
    EXPECT_EQ(small.caps[0], 0x21);
    EXPECT_EQ(small.caps[1], 0);

    // A granted bit whose valid bit is clear does not count.
    const tarvo_capability_mask_t a = mask_of(4, {0x0F, 0, 0, 0}, {0x13, 0, 0, 0});
    // Valid 0x0F cuts the 0x13 of a down to 0x03, which is what b grants.
    const tarvo_capability_mask_t b = mask_of(4, {0x0F, 0, 0, 0}, {0x03, 0, 0, 0});
    EXPECT_TRUE(tarvo_capability_mask_equals(&a, &b));
    const tarvo_capability_mask_t c = mask_of(4, {0x0F, 0, 0, 0}, {0x01, 0, 0, 0});
    EXPECT_FALSE(tarvo_capability_mask_equals(&a, &c));
    // A byte present in one mask only must hold no valid granted bit.
    const tarvo_capability_mask_t longer = mask_of(3, {0x0F, 0, 0x01}, {0x03, 0, 0x01});
    EXPECT_FALSE(tarvo_capability_mask_equals(&b, &longer));
    // The valid maps still differ in byte 2, 01 against 00. Equality looks only at bits that are
    // both valid and granted.
    const tarvo_capability_mask_t longer_clear = mask_of(3, {0x0F, 0, 0x01}, {0x03, 0, 0x00});
    EXPECT_TRUE(tarvo_capability_mask_equals(&b, &longer_clear));
}

TEST(CapabilityMask, LogicalOperationsTable)
{
    // Only bytes 0 to 2 exist in both masks. Byte 3 of m2 is filled with ff behind its length of 3
    // and must not leak into a result; byte 3 of m1 is not carried over by the "or" either.
    const tarvo_capability_mask_t m1 = mask_of(4, {0xFF, 0xFF, 0xFF, 0x1F}, {0x0F, 0xF0, 0x00, 0x01});
    const tarvo_capability_mask_t m2 = mask_of(3, {0x0F, 0xFF, 0xFF, 0xFF}, {0x05, 0x10, 0x80, 0xFF});
    struct Case {
        const char *name;
        bool is_and;
        uint16_t result_len;
        kvo_error_t rc;
        std::string text;
    } cases[] = {
        {"and, longer result clears beyond the inputs", true, 4, KVO_SUCCESS, "00ffff0f/00001005"},
        {"or, longer result", false, 4, KVO_SUCCESS, "00ffffff/0080f00f"},
        {"or, short result loses a set byte", false, 2, KVO_ERR_TRUNCATED, "aaaaffff/aaaaf00f"},
        {"and, short result loses nothing set", true, 2, KVO_SUCCESS, "aaaaff0f/aaaa1005"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The 0xAA fill tells written bytes from untouched ones. With length 2, "or" would need 00
        // | 80 = 80 in byte 2, so a set bit is lost and the call reports it; "and" gives 00 & 80 =
        // 00 there and succeeds. Bytes 2 and 3 stay aa in both cases.
        tarvo_capability_mask_t r = mask_of(c.result_len, {0xAA, 0xAA, 0xAA, 0xAA}, {0xAA, 0xAA, 0xAA, 0xAA});
        const kvo_error_t rc = c.is_and ? tarvo_capability_mask_logical_and(&r, &m1, &m2)
                                        : tarvo_capability_mask_logical_or(&r, &m1, &m2);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(r.caps_length, c.result_len);
        r.caps_length = 4; // look at every byte, the untouched ones too
        EXPECT_EQ(texts(r), c.text);
    }
}

TEST(CapabilityMask, AccessPolicyTexts)
{
    EXPECT_STREQ(tarvo_access_policy_to_string(TARVO_ACCESS_POLICY__UNDEF), "UNDEF");
    EXPECT_STREQ(tarvo_access_policy_to_string(TARVO_ACCESS_POLICY__READ_WRITE), "READ_WRITE");
    // A value without a name gives a fixed text, not a null pointer.
    EXPECT_STREQ(tarvo_access_policy_to_string(static_cast<tarvo_access_policy_t>(4)), "???");
}

} // namespace
