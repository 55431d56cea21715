// Unit tests of the domain uuid and its text forms.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "tarvo_domain_uuid.h"

namespace {

using bytes16 = std::array<uint8_t, 16>;

// Turns the C struct into a std::array, which has operator== and which gtest can print byte by
// byte when a check fails.
bytes16 bytes_of(const tarvo_domain_uuid_t &u)
{
    bytes16 b;
    std::memcpy(b.data(), u.data, 16);
    return b;
}

// Inverse of bytes_of. The memcpy fills all 16 bytes, so the struct needs no initial value.
tarvo_domain_uuid_t uuid_of(const bytes16 &b)
{
    tarvo_domain_uuid_t u;
    std::memcpy(u.data, b.data(), 16);
    return u;
}

// The 16 bytes all differ, so a swapped or skipped byte changes the result. The two texts below
// spell the same bytes and must be changed together with them.
const bytes16 seq = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const char *const seq_dashed = "00010203-0405-0607-0809-0a0b0c0d0e0f";
const char *const seq_hex = "000102030405060708090a0b0c0d0e0f";

TEST(DomainUuid, SpecialValuesAndCompare)
{
    // Two reserved values: all bytes zero means no domain, all bytes 0xFF means unknown. Neither
    // check may accept the other's value.
    tarvo_domain_uuid_t none{}, adhoc;
    std::memset(adhoc.data, 0xFF, 16);
    EXPECT_TRUE(tarvo_domain_handler_is_pgid_none(&none));
    EXPECT_FALSE(tarvo_domain_handler_is_pgid_unknown(&none));
    EXPECT_TRUE(tarvo_domain_handler_is_pgid_unknown(&adhoc));
    EXPECT_FALSE(tarvo_domain_handler_is_pgid_none(&adhoc));
    EXPECT_EQ(tarvo_domain_uuid_cmp(adhoc, adhoc), 0);
    // Only the sign of the comparison is fixed, not its size, so the tests use less and greater
    // than zero.
    EXPECT_LT(tarvo_domain_uuid_cmp(none, adhoc), 0);
    EXPECT_GT(tarvo_domain_uuid_cmp(adhoc, uuid_of(seq)), 0);
}

TEST(DomainUuid, TextForms)
{
    const tarvo_domain_uuid_t u = uuid_of(seq);
    tarvo_domain_uuid_string_t str;
    tarvo_domain_uuid_hex_t hex;
    // Fatal on failure, because str has no initial value and would be read by the next check.
    ASSERT_EQ(tarvo_domain_uuid_to_string(&u, &str), KVO_SUCCESS);
    EXPECT_STREQ(str.str, seq_dashed);
    ASSERT_EQ(tarvo_domain_uuid_to_hex(&u, &hex), KVO_SUCCESS);
    EXPECT_STREQ(hex.str, seq_hex);
    EXPECT_EQ(tarvo_domain_uuid_to_string(nullptr, &str), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(tarvo_domain_uuid_to_hex(&u, nullptr), KVO_ERR_INVALIDPARAMETER);
}

// Accepts exactly 32 hex digits in either case and nothing else: 31 or 33 digits, a blank at
// either end and dashes are all refused.
TEST(DomainUuid, FromHexTable)
{
    struct Case {
        const char *text;
        bool ok;
    } cases[] = {
        {seq_hex, true},
        {"000102030405060708090A0B0C0D0E0F", true},
        {"000102030405060708090a0b0c0d0e0", false},
        {"000102030405060708090a0b0c0d0e0f0", false},
        {" 000102030405060708090a0b0c0d0e0f", false},
        {"000102030405060708090a0b0c0d0e0f ", false},
        {seq_dashed, false},
        {"", false},
        {nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        tarvo_domain_uuid_t u;
        // The fill proves that a refused text overwrites the output with zeros; a parser that
        // returned early would leave aa behind.
        std::memset(u.data, 0xAA, 16);
        EXPECT_EQ(tarvo_domain_uuid_from_hex(c.text, &u), c.ok ? KVO_SUCCESS : KVO_ERR_INVALIDDATA);
        EXPECT_EQ(bytes_of(u), c.ok ? seq : bytes16{});
    }
    // A null output is a parameter error, whereas the null text in the table counts as bad data.
    EXPECT_EQ(tarvo_domain_uuid_from_hex(seq_hex, nullptr), KVO_ERR_INVALIDPARAMETER);
}

// The strict reader takes only the 8-4-4-4-12 grouping with dashes, in either case. Other
// separators, doubled dashes, missing groups and anything before or behind the text are refused,
// even the blank or comma that the option parser below accepts as an end.
TEST(DomainUuid, FromStringIsExact)
{
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {seq_dashed, true},
        {"00010203-0405-0607-0809-0A0B0C0D0E0F", true},
        {std::string(" ") + seq_dashed, false},
        {std::string(seq_dashed) + "x", false},
        {std::string(seq_dashed) + " ", false},
        {std::string(seq_dashed) + ",", false},
        {seq_hex, false},
        {"00010203-0405-0607-0809-0a0b0c0d0e", false},
        {"00010203-0405-0607-0809", false},
        {"", false},
        {"0001:0203-0405-0607-0809-0a0b0c0d0e0f", false},
        {"00010203--0405-0607-0809-0a0b0c0d0e0f", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        tarvo_domain_uuid_t u;
        EXPECT_EQ(tarvo_domain_uuid_from_string(c.text.c_str(), &u),
                  c.ok ? KVO_SUCCESS : KVO_ERR_INVALIDDATA);
        // Here u gets no fill, so this comparison relies on the parser writing all 16 bytes on
        // failure too.
        EXPECT_EQ(bytes_of(u), c.ok ? seq : bytes16{});
    }
    tarvo_domain_uuid_t u;
    EXPECT_EQ(tarvo_domain_uuid_from_string(nullptr, &u), KVO_ERR_INVALIDDATA);
}

TEST(DomainUuid, ParseWithOptionsTable)
{
    using O = tarvo_domain_uuid_parse_options_t;
    // Zeroed options act as the most lenient choice in the rows below: any length, loose
    // separators, blanks and a following comma allowed. Each of the other four sets tightens a
    // single one of these settings.
    const O deflt{};
    const O exact{TARVO_DOMAIN_UUID_PARSE__LENGTH__EXACT, TARVO_DOMAIN_UUID_PARSE__SEPARATORS__LOOSE,
                  TARVO_DOMAIN_UUID_PARSE__PADDING__ANY};
    // Dashes are required at their usual places, but the text may stop early: "00010203" is
    // accepted, while "00010203-" fails at offset 8 because nothing follows the dash.
    const O canon{TARVO_DOMAIN_UUID_PARSE__LENGTH__ANY, TARVO_DOMAIN_UUID_PARSE__SEPARATORS__CANON,
                  TARVO_DOMAIN_UUID_PARSE__PADDING__ANY};
    const O nosep{TARVO_DOMAIN_UUID_PARSE__LENGTH__ANY, TARVO_DOMAIN_UUID_PARSE__SEPARATORS__NONE,
                  TARVO_DOMAIN_UUID_PARSE__PADDING__ANY};
    // Refuses leading blanks at offset 0, and also a comma behind a complete id, at offset 32.
    const O nopad{TARVO_DOMAIN_UUID_PARSE__LENGTH__ANY, TARVO_DOMAIN_UUID_PARSE__SEPARATORS__LOOSE,
                  TARVO_DOMAIN_UUID_PARSE__PADDING__NONE};
    const bytes16 b0123 = {0, 1, 2, 3};
    // Digits fill the id from the left and the rest stays zero. "0-0:01" gives 00 01, since a
    // loose separator may even split a byte, and "00a" gives 00 a0, since a lone digit is the high
    // half. A failing row expects zero bytes, even where digits were read before the error.
    struct Case {
        const char *name;
        std::string text;
        const O *options;
        kvo_error_t result;
        bytes16 bytes;
        size_t next; // offset of next from the text
    } cases[] = {
        {"loose short", "0001:02-03", &deflt, KVO_SUCCESS, b0123, 10},
        {"loose dashed", seq_dashed, &deflt, KVO_SUCCESS, seq, 36},
        {"loose between nibbles", "0-0:01", &deflt, KVO_SUCCESS, {0, 1}, 6},
        {"cut byte keeps its high nibble", "00a", &deflt, KVO_SUCCESS, {0, 0xA0}, 3},
        {"empty is no domain", "", &deflt, KVO_SUCCESS, {}, 0},
        {"empty exact", "", &exact, KVO_ERR_INVALIDDATA, {}, 0},
        {"short exact", "0001:02-03", &exact, KVO_ERR_INVALIDDATA, {}, 10},
        {"leading blanks", "  00010203", &deflt, KVO_SUCCESS, b0123, 10},
        {"leading blanks refused", "  00010203", &nopad, KVO_ERR_INVALIDDATA, {}, 0},
        {"comma ends", "0001,ff", &deflt, KVO_SUCCESS, {0, 1}, 4},
        {"blank ends", "0001 ff", &deflt, KVO_SUCCESS, {0, 1}, 4},
        {"bad character", "00x1", &deflt, KVO_ERR_INVALIDDATA, {}, 2},
        {"full then comma", std::string(seq_hex) + ",next", &deflt, KVO_SUCCESS, seq, 32},
        {"full then letter", std::string(seq_hex) + "g", &deflt, KVO_ERR_INVALIDDATA, {}, 32},
        {"full then comma, no padding", std::string(seq_hex) + ",", &nopad, KVO_ERR_INVALIDDATA, {}, 32},
        {"full then 17th byte", std::string(seq_hex) + "00", &deflt, KVO_ERR_INVALIDDATA, {}, 32},
        {"canon", seq_dashed, &canon, KVO_SUCCESS, seq, 36},
        {"canon missing dash", seq_hex, &canon, KVO_ERR_INVALIDDATA, {}, 8},
        {"canon short at dash", "00010203", &canon, KVO_SUCCESS, b0123, 8},
        {"canon dash then end", "00010203-", &canon, KVO_ERR_INVALIDDATA, {}, 8},
        {"canon colon", "0001:0203", &canon, KVO_ERR_INVALIDDATA, {}, 4},
        {"none refuses dashes", seq_dashed, &nosep, KVO_ERR_INVALIDDATA, {}, 8},
        {"none plain", seq_hex, &nosep, KVO_SUCCESS, seq, 32},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tarvo_domain_uuid_t u;
        std::memset(u.data, 0xAA, 16);
        // Starts as null so that the check below also proves that next is set when parsing fails.
        const char *next = nullptr;
        EXPECT_EQ(tarvo_domain_uuid_parse_with_options(c.text.c_str(), &u, &next, c.options), c.result);
        EXPECT_EQ(bytes_of(u), c.bytes);
        // Compares addresses, not characters, so both c_str() calls must return the same buffer;
        // c.text is not changed in between. On success next is where reading ended, so in
        // "0001,ff" it points at the comma and a caller can go on from there. On failure it marks
        // the spot refused, or the end if the text was too short.
        EXPECT_EQ(next, c.text.c_str() + c.next);
    }
}

TEST(DomainUuid, NullArguments)
{
    tarvo_domain_uuid_t u;
    // Any value other than null will do: it shows that parsing a null text really stores null in
    // next.
    const char *next = "x";
    EXPECT_EQ(tarvo_domain_uuid_parse("00", nullptr, &next), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(tarvo_domain_uuid_parse(nullptr, &u, &next), KVO_SUCCESS);
    EXPECT_EQ(next, nullptr);
    const tarvo_domain_uuid_parse_options_t exact{TARVO_DOMAIN_UUID_PARSE__LENGTH__EXACT,
                                                  TARVO_DOMAIN_UUID_PARSE__SEPARATORS__LOOSE,
                                                  TARVO_DOMAIN_UUID_PARSE__PADDING__ANY};
    // A null text behaves like an empty one: fine by default, bad data once the exact length is
    // asked for. The next argument itself may be null.
    EXPECT_EQ(tarvo_domain_uuid_parse_with_options(nullptr, &u, nullptr, &exact), KVO_ERR_INVALIDDATA);
}

} // namespace
