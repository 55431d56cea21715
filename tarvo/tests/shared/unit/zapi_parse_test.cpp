// Word, number and range parsing of the shared utilities.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "zapi_parse.h"

namespace {

// Runs the text parsers over tables of inputs and compares result code, value and stopping point.
// The readers that take a next pointer accept a leading part of the text and report where they
// stopped, while the decimal, IPv4 and MAC readers accept the given length as a whole or refuse
// it. Outputs are preset to values such as 1234, so a written zero can be told from an untouched
// variable.
struct Uint16Case {
    const char *text;
    kvo_error_t rc;
    uint16_t value;
    size_t consumed;
};

TEST(ZapiParse, Uint16ClampsAndReportsWhereItStopped)
{
    // The prefix picks the base: "0x10" is 16, and "017" is octal, 1*8+7 = 15. Out-of-range
    // numbers are clamped but consumed to their last digit, so "70000" gives 65535 after 5
    // characters and "-3" gives 0 after 2. Without digits nothing is consumed.
    const Uint16Case cases[] = {
        {"0x10", KVO_SUCCESS, 16, 4},     {"017", KVO_SUCCESS, 15, 3},
        {"65535", KVO_SUCCESS, 65535, 5}, {"70000", KVO_ERR_RANGE, 65535, 5},
        {"-3", KVO_ERR_RANGE, 0, 2},      {"0", KVO_SUCCESS, 0, 1},
        {"abc", KVO_ERR_NODATA, 0, 0},    {"", KVO_ERR_NODATA, 0, 0},
        {"12,7", KVO_SUCCESS, 12, 2},     {"99999999999999999999", KVO_ERR_RANGE, 65535, 20},
    };
    for (const auto &c : cases) {
        // No row expects 1234, so the 0 wanted for "abc" proves that the value is written on
        // failure too.
        uint16_t v = 1234;
        const char *next = nullptr;
        EXPECT_EQ(zapi_parse_uint16(c.text, &v, &next), c.rc) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(next, c.text + c.consumed) << c.text;
    }
}

// Gives an empty string for a count of zero, so a row expecting "" also checks that no range was
// counted.
std::string ranges_text(const zapi_parse_range_t *r, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += '{';
        s += std::to_string(r[i].lo);
        s += ',';
        s += std::to_string(r[i].hi);
        s += '}';
    }
    return s;
}

struct RangesCase {
    const char *text;
    size_t room;
    kvo_error_t rc;
    const char *ranges;
    const char *rest;
};

TEST(ZapiParse, RangesReadUpToTheRoomAndStopAtTheFirstThingThatIsNotOne)
{
    // A single number is a range with equal ends, and an open end is stored as hi 0, so "9-"
    // becomes {9,0}. With room for 2 the call still succeeds and leaves "9-", the comma already
    // consumed. A bad range after a good one keeps the good one and stops at the start of the bad
    // one. "2,x" succeeds because one range was read, whereas "x" alone has no data.
    const RangesCase cases[] = {
        {"1-4,7,9-", 8, KVO_SUCCESS, "{1,4}{7,7}{9,0}", ""},
        {"1-4,7,9-", 2, KVO_SUCCESS, "{1,4}{7,7}", "9-"},
        {"0,5", 8, KVO_SUCCESS, "{0,0}{5,5}", ""},
        {"3 rest", 8, KVO_SUCCESS, "{3,3}", " rest"},
        {"2,x", 8, KVO_SUCCESS, "{2,2}", "x"},
        {"2,3-1", 8, KVO_ERR_INVALIDDATA, "{2,2}", "3-1"},
        {"5-3", 8, KVO_ERR_INVALIDDATA, "", "5-3"},
        {"x", 8, KVO_ERR_NODATA, "", "x"},
    };
    for (const auto &c : cases) {
        zapi_parse_range_t r[8] = {};
        // Goes in as the room and comes back as the number of ranges read, so it is set afresh for
        // each row.
        size_t n = c.room;
        const char *next = nullptr;
        EXPECT_EQ(zapi_parse_ranges(c.text, r, &n, &next), c.rc) << c.text;
        EXPECT_EQ(ranges_text(r, n), c.ranges) << c.text;
        EXPECT_STREQ(next, c.rest) << c.text;
    }
    zapi_parse_range_t r[1];
    size_t zero = 0;
    EXPECT_EQ(zapi_parse_ranges("1", r, &zero, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zapi_parse_ranges("1", nullptr, &zero, nullptr), KVO_ERR_INVALIDPARAMETER);
}

TEST(ZapiParse, RangeWithHiBelowLoLeavesNextAtTheStart)
{
    zapi_parse_range_t r{7, 7};
    const char *text = "5-3";
    const char *next = nullptr;
    EXPECT_EQ(zapi_parse_range(text, &r, &next), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(next, text);
}

TEST(ZapiParse, NextWordEndsWordsInPlace)
{
    // Has to be a writable array, since each word is ended inside it. Once only blanks remain, the
    // call returns null and leaves next where it was.
    char line[] = "  open  dev-1 \t";
    char *next = nullptr;
    char *w = zapi_parse_next_word(line, &next);
    EXPECT_STREQ(w, "open");
    w = zapi_parse_next_word(next, &next);
    EXPECT_STREQ(w, "dev-1");
    char *before = next;
    EXPECT_EQ(zapi_parse_next_word(next, &next), nullptr);
    EXPECT_EQ(next, before);

    char last[] = "tail";
    EXPECT_STREQ(zapi_parse_next_word(last, &next), "tail");
    // The last word ends at the string's own terminator, and next stays on it; one step further
    // would leave the string.
    EXPECT_EQ(next, last + 4);
}

TEST(ZapiParse, GetNextWordCopiesWithinTheBufferAndReportsTheFullLength)
{
    const char *text = " abcdefgh next";
    // Room for three characters and the terminator. The return value is still 8, the full length
    // of the word, so a result not below the buffer size means the copy was cut. The next pointer
    // passes the whole word, not just the copied part.
    char buf[4];
    const char *next = nullptr;
    EXPECT_EQ(zapi_parse_get_next_word(text, buf, sizeof buf, &next), 8u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_STREQ(next, " next");
    // A null buffer of size 0 only measures the word, yet still moves past it.
    EXPECT_EQ(zapi_parse_get_next_word(next, nullptr, 0, &next), 4u);
    const char *end = next;
    EXPECT_EQ(zapi_parse_get_next_word(next, buf, sizeof buf, &next), 0u);
    EXPECT_EQ(next, end);
}

TEST(ZapiParse, WhitespaceTrimming)
{
    char text[] = " \tword \n ";
    EXPECT_STREQ(zapi_parse_drop_trailing_whitespace(zapi_parse_drop_whitespace(text)), "word");
    EXPECT_EQ(zapi_parse_word_len("ab cd"), 2u);
    // With nothing but blanks, the trim from the end has to stop at the start of the text.
    char blank[] = "   ";
    EXPECT_STREQ(zapi_parse_drop_trailing_whitespace(blank), "");
}

// The whole-text readers take a typo for what it is: each case is the text, the range where it
// matters, the result and the value read.
TEST(ZapiParse, DecimalIsTheWholeTextWithinItsRange)
{
    // Leading zeros do not mean octal, so "007" is 7. Form is judged before range: the long run of
    // nines is out of range, but with an "x" behind it it is invalid. A minus sign counts as
    // invalid when min is 0, so "-1" is not a range error there.
    struct Case {
        const char *text;
        int64_t min;
        int64_t max;
        kvo_error_t rc;
        int64_t value;
    } const cases[] = {
        {"0", 0, 1, KVO_SUCCESS, 0},
        {"007", 0, 9, KVO_SUCCESS, 7},
        {"65535", 0, 65535, KVO_SUCCESS, 65535},
        {"4294967295", 0, UINT32_MAX, KVO_SUCCESS, UINT32_MAX},
        {"-10", INT16_MIN, INT16_MAX, KVO_SUCCESS, -10},
        {"-9223372036854775808", INT64_MIN, 0, KVO_SUCCESS, INT64_MIN},
        {"65536", 0, 65535, KVO_ERR_RANGE, 0},
        {"2", 0, 1, KVO_ERR_RANGE, 0},
        {"0", 1, 9, KVO_ERR_RANGE, 0},
        {"9223372036854775808", 0, INT64_MAX, KVO_ERR_RANGE, 0},
        {"99999999999999999999999", 0, 9, KVO_ERR_RANGE, 0},
        {"-1", 0, 9, KVO_ERR_INVALIDDATA, 0},
        {"", 0, 9, KVO_ERR_INVALIDDATA, 0},
        {"-", -9, 9, KVO_ERR_INVALIDDATA, 0},
        {"+1", 0, 9, KVO_ERR_INVALIDDATA, 0},
        {" 1", 0, 9, KVO_ERR_INVALIDDATA, 0},
        {"1 ", 0, 9, KVO_ERR_INVALIDDATA, 0},
        {"ch2", 0, 9, KVO_ERR_INVALIDDATA, 0},
        {"2ch", 0, 9, KVO_ERR_INVALIDDATA, 0},
        {"0x1", 0, 9, KVO_ERR_INVALIDDATA, 0},
        {"99999999999999999999999x", 0, 9, KVO_ERR_INVALIDDATA, 0},
    };
    for (const auto &c : cases) {
        int64_t v = 1234;
        EXPECT_EQ(zapi_parse_decimal(c.text, std::strlen(c.text), c.min, c.max, &v), c.rc) << c.text;
        // Unlike the 16-bit reader, a failure leaves the output untouched.
        EXPECT_EQ(v, c.rc == KVO_SUCCESS ? c.value : 1234) << c.text;
    }
    int64_t v = 0;
    EXPECT_EQ(zapi_parse_decimal("12!", 2, 0, 99, &v), KVO_SUCCESS); // only the length given is read
    EXPECT_EQ(v, 12);
}

TEST(ZapiParse, Ipv4IsAWholeDottedQuad)
{
    struct Case {
        const char *text;
        kvo_error_t rc;
        uint32_t value;
    } const cases[] = {
        {"192.168.1.10", KVO_SUCCESS, 0xC0A8010A},
        {"0.0.0.0", KVO_SUCCESS, 0},
        {"255.255.255.255", KVO_SUCCESS, 0xFFFFFFFF},
        {"010.0.0.1", KVO_SUCCESS, 0x0A000001},
        {"999.1.1", KVO_ERR_INVALIDDATA, 0},
        {"1.2.3.256", KVO_ERR_INVALIDDATA, 0},
        {"a.b.c.d", KVO_ERR_INVALIDDATA, 0},
        {"1.2.3.4.5", KVO_ERR_INVALIDDATA, 0},
        {"1.2.3.", KVO_ERR_INVALIDDATA, 0},
        {".1.2.3", KVO_ERR_INVALIDDATA, 0},
        {"1..3.4", KVO_ERR_INVALIDDATA, 0},
        {"1.2.3.4 ", KVO_ERR_INVALIDDATA, 0},
        {" 1.2.3.4", KVO_ERR_INVALIDDATA, 0},
        {"1.2.-3.4", KVO_ERR_INVALIDDATA, 0},
        {"1.2.+3.4", KVO_ERR_INVALIDDATA, 0},
        {"0001.2.3.4", KVO_ERR_INVALIDDATA, 0},
        {"0", KVO_ERR_INVALIDDATA, 0},
        {"", KVO_ERR_INVALIDDATA, 0},
    };
    for (const auto &c : cases) {
        uint32_t v = 1234;
        EXPECT_EQ(zapi_parse_ipv4(c.text, std::strlen(c.text), &v), c.rc) << c.text;
        EXPECT_EQ(v, c.rc == KVO_SUCCESS ? c.value : 1234u) << c.text;
    }
}

TEST(ZapiParse, MacTextIsTwelveHexDigits)
{
    for (const char *good : {"001dc1aabbcc", "001DC1AABBCC"}) {
        EXPECT_EQ(zapi_parse_mac_text(good, std::strlen(good)), KVO_SUCCESS) << good;
    }
    // One digit short, one too many, separators, a non-hex letter at the right length, and no
    // text.
    for (const char *bad : {"001dc1aabbc", "001dc1aabbccd", "00:1d:c1:aa:bb:cc", "001dc1aabbcg", ""}) {
        EXPECT_EQ(zapi_parse_mac_text(bad, std::strlen(bad)), KVO_ERR_INVALIDDATA) << bad;
    }
}

} // namespace
