// Unit tests of checked text-to-integer conversion.
#include "kvo_string_convert.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// Feeds text to the kvo_strto_*_with_range functions and checks the error, the stored value and,
// where requested, the pointer to the first unread character. A number that fits the type but not
// the caller's range is stored unchanged with KVO_ERR_RANGE, while one too big for the type is
// clamped to the type's limit. The unsigned forms refuse a minus sign and store 0 where the value
// is checked. Text without digits succeeds with 0, so only the end pointer tells it from a real
// zero.
struct U32Case {
    const char *text;
    int base;
    uint32_t max;
    uint32_t min;
    kvo_error_t result;
    uint32_t value;
    size_t consumed;
};

// The same results on 32-bit and 64-bit targets: the armhf run checks that.
TEST(KvoStringConvert, Uint32Table)
{
    // Consumed counts from the start of the text, skipped blanks included: "  42xyz" gives 2
    // blanks + 2 digits = 4. Base 0 takes the base from the prefix, so "0x1f" is 31 and "017" is
    // octal 15.
    const U32Case cases[] = {
        {"42", 10, 100, 0, KVO_SUCCESS, 42, 2},
        {"  42xyz", 10, 100, 0, KVO_SUCCESS, 42, 4},
        {"0x1f", 0, UINT32_MAX, 0, KVO_SUCCESS, 31, 4},
        {"017", 0, UINT32_MAX, 0, KVO_SUCCESS, 15, 3},
        {"ff", 16, UINT32_MAX, 0, KVO_SUCCESS, 255, 2},
        {"4294967295", 10, UINT32_MAX, 0, KVO_SUCCESS, UINT32_MAX, 10},
        {"4294967296", 10, UINT32_MAX, 0, KVO_ERR_RANGE, UINT32_MAX, 10},
        {"99999999999999999999999", 10, UINT32_MAX, 0, KVO_ERR_RANGE, UINT32_MAX, 23},
        {"0", 10, 10, 1, KVO_ERR_RANGE, 0, 1},
        {"11", 10, 10, 1, KVO_ERR_RANGE, 11, 2},
        {"abc", 10, 10, 0, KVO_SUCCESS, 0, 0},
        {"", 10, 10, 0, KVO_SUCCESS, 0, 0},
        {"+7", 10, 10, 0, KVO_SUCCESS, 7, 2},
        // A sign must not wrap to a huge value: refused, nothing consumed.
        {"-1", 10, UINT32_MAX, 0, KVO_ERR_RANGE, 0, 0},
        {" -0", 10, UINT32_MAX, 0, KVO_ERR_RANGE, 0, 0},
        {"-4294967295", 10, UINT32_MAX, 0, KVO_ERR_RANGE, 0, 0},
        // A base the C library rejects: a conversion error with a zero result.
        {"5", 99, 10, 0, KVO_ERR_NODATA, 0, 0},
        {"11", 1, 10, 0, KVO_ERR_NODATA, 0, 0},
        {"-11", 37, 10, 0, KVO_ERR_RANGE, 0, 0},
    };
    for (const U32Case &c : cases) {
        // 12345 is no row's expected value, so an output left unwritten fails the comparison, even
        // in rows that expect 0.
        uint32_t v = 12345;
        const char *next = nullptr;
        EXPECT_EQ(kvo_strto_uint32_with_range(c.text, &v, &next, c.base, c.max, c.min), c.result) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(next - c.text), c.consumed) << c.text;
    }
}

TEST(KvoStringConvert, Uint16)
{
    uint16_t v = 0;
    const char *next = nullptr;
    const char *text = "70000";
    // 70000 is above 65535; cutting it to 16 bits would give 70000 - 65536 = 4464, a plausible but
    // wrong number.
    EXPECT_EQ(kvo_strto_uint16_with_range(text, &v, &next, 10, 65535, 0), KVO_ERR_RANGE);
    EXPECT_EQ(v, 65535u); // clamped, not 70000 mod 65536
    EXPECT_EQ(kvo_strto_uint16_with_range("0", &v, nullptr, 10, 65535, 1), KVO_ERR_RANGE);
    text = "x1";
    EXPECT_EQ(kvo_strto_uint16_with_range(text, &v, &next, 10, 65535, 0), KVO_SUCCESS);
    EXPECT_EQ(v, 0u);
    // next equal to text means that no digit was read. A caller who must reject such input has to
    // compare the two, as the result is KVO_SUCCESS.
    EXPECT_EQ(next, text);
    EXPECT_EQ(kvo_strto_uint16_with_range("-1", &v, nullptr, 10, 65535, 0), KVO_ERR_RANGE);
    EXPECT_EQ(kvo_strto_uint16_with_range("65535", &v, nullptr, 10, 65535, 0), KVO_SUCCESS);
    EXPECT_EQ(v, 65535u);
    // Outputs are optional.
    EXPECT_EQ(kvo_strto_uint16_with_range("12", nullptr, nullptr, 10, 65535, 0), KVO_SUCCESS);
}

TEST(KvoStringConvert, SignedForms)
{
    int32_t v = 0;
    EXPECT_EQ(kvo_strto_int32_with_range("-2147483648", &v, nullptr, 10, INT32_MAX, INT32_MIN), KVO_SUCCESS);
    EXPECT_EQ(v, INT32_MIN);
    // One above INT32_MAX, so the value is clamped to the upper limit instead of wrapping to
    // INT32_MIN.
    EXPECT_EQ(kvo_strto_int32_with_range("2147483648", &v, nullptr, 10, INT32_MAX, INT32_MIN), KVO_ERR_RANGE);
    EXPECT_EQ(v, INT32_MAX);
    // Bounds are inclusive: with a minimum of -4, -5 is refused and -4 is accepted.
    EXPECT_EQ(kvo_strto_int32_with_range("-5", &v, nullptr, 10, 10, -4), KVO_ERR_RANGE);
    EXPECT_EQ(kvo_strto_int32_with_range("-4", &v, nullptr, 10, 10, -4), KVO_SUCCESS);
    EXPECT_EQ(v, -4);
    int16_t s = 0;
    EXPECT_EQ(kvo_strto_int16_with_range("-32769", &s, nullptr, 10, INT16_MAX, INT16_MIN), KVO_ERR_RANGE);
    EXPECT_EQ(s, INT16_MIN);
    // With base 0 the prefix is still recognised after the sign: -0x10 is -16.
    EXPECT_EQ(kvo_strto_int16_with_range("-0x10", &s, nullptr, 0, INT16_MAX, INT16_MIN), KVO_SUCCESS);
    EXPECT_EQ(s, -16);
    long l = 0;
    EXPECT_EQ(kvo_strto_l_with_range("-7", &l, nullptr, 10, LONG_MAX, LONG_MIN), KVO_SUCCESS);
    EXPECT_EQ(l, -7);
    // 23 digits exceed a long of 32 or 64 bits, so the clamp to LONG_MAX holds on both.
    EXPECT_EQ(kvo_strto_l_with_range("99999999999999999999999", &l, nullptr, 10, LONG_MAX, LONG_MIN),
              KVO_ERR_RANGE);
    EXPECT_EQ(l, LONG_MAX);
}

TEST(KvoStringConvert, UnsignedLongRefusesSign)
{
    // Starts at 1, so the 0 expected after the refused sign must have been written by the call.
    unsigned long v = 1;
    EXPECT_EQ(kvo_strto_ul_with_range("-1", &v, nullptr, 10, ULONG_MAX, 0), KVO_ERR_RANGE);
    EXPECT_EQ(v, 0ul);
    // The width of unsigned long depends on the target, so the text is built from ULONG_MAX. The
    // temporary string lives until the call ends, and no end pointer into it is requested.
    EXPECT_EQ(kvo_strto_ul_with_range(std::to_string(ULONG_MAX).c_str(), &v, nullptr, 10, ULONG_MAX, 0),
              KVO_SUCCESS);
    EXPECT_EQ(v, ULONG_MAX);
    EXPECT_EQ(kvo_strto_ul_with_range("99999999999999999999999", &v, nullptr, 10, ULONG_MAX, 0),
              KVO_ERR_RANGE);
    EXPECT_EQ(v, ULONG_MAX);
    EXPECT_EQ(kvo_strto_ul_with_range(nullptr, &v, nullptr, 10, ULONG_MAX, 0), KVO_ERR_INVALIDPARAMETER);
}

} // namespace
