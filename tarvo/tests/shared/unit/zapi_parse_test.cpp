// Word, number and range parsing of the shared utilities.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zapi_parse.h"

namespace {

struct Uint16Case {
    const char *text;
    kvo_error_t rc;
    uint16_t value;
    size_t consumed;
};

TEST(ZapiParse, Uint16ClampsAndReportsWhereItStopped)
{
    const Uint16Case cases[] = {
        {"0x10", KVO_SUCCESS, 16, 4},     {"017", KVO_SUCCESS, 15, 3},
        {"65535", KVO_SUCCESS, 65535, 5}, {"70000", KVO_ERR_RANGE, 65535, 5},
        {"-3", KVO_ERR_RANGE, 0, 2},      {"0", KVO_SUCCESS, 0, 1},
        {"abc", KVO_ERR_NODATA, 0, 0},    {"", KVO_ERR_NODATA, 0, 0},
        {"12,7", KVO_SUCCESS, 12, 2},     {"99999999999999999999", KVO_ERR_RANGE, 65535, 20},
    };
    for (const auto &c : cases) {
        uint16_t v = 1234;
        const char *next = nullptr;
        EXPECT_EQ(zapi_parse_uint16(c.text, &v, &next), c.rc) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(next, c.text + c.consumed) << c.text;
    }
}

std::string ranges_text(const zapi_parse_range_t *r, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += "{" + std::to_string(r[i].lo) + "," + std::to_string(r[i].hi) + "}";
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
    EXPECT_EQ(next, last + 4);
}

TEST(ZapiParse, GetNextWordCopiesWithinTheBufferAndReportsTheFullLength)
{
    const char *text = " abcdefgh next";
    char buf[4];
    const char *next = nullptr;
    EXPECT_EQ(zapi_parse_get_next_word(text, buf, sizeof buf, &next), 8u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_STREQ(next, " next");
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
    char blank[] = "   ";
    EXPECT_STREQ(zapi_parse_drop_trailing_whitespace(blank), "");
}

} // namespace
