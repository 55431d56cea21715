// Unit tests of hexadecimal conversion.
#include "zt_hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Covers both directions for all 16 digits in either case.
TEST(ZtHex, Digits)
{
    const std::string lower = "0123456789abcdef";
    const std::string upper = "0123456789ABCDEF";
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(zt_hexchar_to_value(lower[i]), static_cast<int>(i));
        EXPECT_EQ(zt_hexchar_to_value(upper[i]), static_cast<int>(i));
        // Adding 0x30 shows that only the low four bits count: 0x3a gives 'a'.
        EXPECT_EQ(zt_value_to_hexchar(i + 0x30), lower[i]);
        EXPECT_EQ(zt_value_to_hexchar_upper(i), upper[i]);
    }
    // These include the direct neighbours of the valid ranges, such as '/' and ':' around the
    // decimal digits and '@' and '`' before the letters, where an off-by-one range check would
    // fail. Values outside ASCII and -1 must be refused too.
    for (int c : {int{'g'}, int{'G'}, int{' '}, int{'/'}, int{':'}, int{'@'}, int{'`'}, 0, 0xff, -1}) {
        EXPECT_EQ(zt_hexchar_to_value(c), -1) << c;
    }
}

// The functions return the number of bytes converted, not of characters written. The last argument
// of the padded forms is the group size in bytes, so 5 bytes in groups of 2 give "001a, ff80, 07",
// and a group size of 0 means no separator.
TEST(ZtHex, BytesToText)
{
    const unsigned char b[] = {0x00, 0x1a, 0xff, 0x80, 0x07};
    char out[32];
    EXPECT_EQ(zt_bytes_to_hex(b, 5, out), 5u);
    EXPECT_STREQ(out, "001aff8007");
    EXPECT_EQ(zt_bytes_to_hex_upper(b, 5, out), 5u);
    EXPECT_STREQ(out, "001AFF8007");
    EXPECT_EQ(zt_bytes_to_hex(b, 0, out), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(zt_bytes_to_hex_padded(b, 5, out, ", ", 2), 5u);
    EXPECT_STREQ(out, "001a, ff80, 07");
    EXPECT_EQ(zt_bytes_to_hex_padded(b, 4, out, "-", 2), 4u);
    EXPECT_STREQ(out, "001a-ff80"); // never after the last byte
    EXPECT_EQ(zt_bytes_to_hex_padded(b, 3, out, "-", 0), 3u);
    EXPECT_STREQ(out, "001aff");
    EXPECT_EQ(zt_bytes_to_hex_padded_char(b, 3, out, ':', 1), 3u);
    EXPECT_STREQ(out, "00:1a:ff");
}

// One parser call: n is both the size of the output buffer and the limit passed to the parser.
struct ParseCase {
    const char *text;
    size_t n;
    size_t result;
    Bytes expect; // the whole output buffer afterwards (pre-filled with 0xee)
};

// Compares the whole buffer, so bytes a parser should have left alone must still hold 0xee.
void run(size_t (*fn)(const char *, void *, size_t), const ParseCase &c, const char *name)
{
    Bytes out(c.n, 0xee);
    EXPECT_EQ(fn(c.text, out.data(), c.n), c.result) << name << " \"" << c.text << "\"";
    EXPECT_EQ(out, c.expect) << name << " \"" << c.text << "\"";
}

// Text that ends early counts as zeros: "12a" gives 12, then a0 from the lone digit, then zero
// bytes, and the result is the full 4. A foreign character stops the parse instead, leaving the
// rest untouched and counting only the complete bytes before it.
TEST(ZtHex, LenientParse)
{
    const ParseCase cases[] = {
        {"12a", 4, 4, {0x12, 0xa0, 0x00, 0x00}},
        {"12x4", 4, 1, {0x12, 0xee, 0xee, 0xee}},
        {"1x", 2, 0, {0xee, 0xee}},
        {"", 2, 2, {0x00, 0x00}},
        {"aBcD", 2, 2, {0xab, 0xcd}},
        {"aabbccdd", 2, 2, {0xaa, 0xbb}}, // further text is not read
        {"ff", 0, 0, {}},
    };
    for (const ParseCase &c : cases) {
        run(zt_hex_to_bytes, c, "plain");
    }
}

// The text must consist of exactly 2 * n digits. Otherwise the result is 0 and nothing is written,
// even when the first digits are good, as in "0011 abb".
TEST(ZtHex, ExactParse)
{
    const ParseCase cases[] = {
        {"0011aabb", 4, 4, {0x00, 0x11, 0xaa, 0xbb}}, {"0011aab", 4, 0, {0xee, 0xee, 0xee, 0xee}},
        {"", 4, 0, {0xee, 0xee, 0xee, 0xee}},         {"0011aabbcc", 4, 0, {0xee, 0xee, 0xee, 0xee}},
        {"0011 abb", 4, 0, {0xee, 0xee, 0xee, 0xee}},
    };
    for (const ParseCase &c : cases) {
        run(zt_hex_to_bytes_exact, c, "exact");
    }
    unsigned char b = 0;
    EXPECT_EQ(zt_hex_to_bytes_exact(nullptr, &b, 1), 0u);
}

// Here short text is not filled up with zeros. The whitespace form stores a lone last digit as the
// high half and counts it, so "12 3" gives 2 bytes. The padded form skips whatever is not a digit.
TEST(ZtHex, WhitespaceAndPaddedParse)
{
    const ParseCase ws[] = {
        {" 1 2\t3\n4", 2, 2, {0x12, 0x34}},
        {"12 3", 3, 2, {0x12, 0x30, 0xee}},
        {"12 3x", 3, 2, {0x12, 0x30, 0xee}},
        {"12 x3", 3, 1, {0x12, 0xee, 0xee}},
        {"", 2, 0, {0xee, 0xee}},
    };
    for (const ParseCase &c : ws) {
        run(zt_hex_to_bytes_ws, c, "ws");
    }
    const ParseCase padded[] = {
        {"00:11-22 33", 4, 4, {0x00, 0x11, 0x22, 0x33}},
        {"xx1yy2zz3", 2, 1, {0x12, 0x30}}, // a lone last digit is stored, not counted
        {"--", 2, 0, {0xee, 0xee}},
    };
    for (const ParseCase &c : padded) {
        run(zt_hex_to_bytes_padded, c, "padded");
    }
}

// Fixes the separator and the period so that run can call the parser through its common signature.
size_t colon_every_2(const char *hex, void *bytes, size_t n)
{
    return zt_hex_to_bytes_with_periodic_separator(hex, bytes, n, ':', 2);
}

size_t dash_each(const char *hex, void *bytes, size_t n)
{
    return zt_hex_to_bytes_with_separator(hex, bytes, n, '-');
}

// The period counts bytes, not digits. A missing or misplaced separator ends the parse and keeps
// the complete bytes before it: "001:12233" yields only 00, because the second byte is cut after
// one digit.
TEST(ZtHex, SeparatorParse)
{
    const ParseCase periodic[] = {
        {"0011:2233", 4, 4, {0x00, 0x11, 0x22, 0x33}},
        {"0011:2233:junk", 4, 4, {0x00, 0x11, 0x22, 0x33}}, // the n-th byte ends it
        {"0011-2233", 4, 2, {0x00, 0x11, 0xee, 0xee}},
        {"001:12233", 4, 1, {0x00, 0xee, 0xee, 0xee}},
        {"0011:", 4, 2, {0x00, 0x11, 0xee, 0xee}},
        {"", 4, 0, {0xee, 0xee, 0xee, 0xee}},
    };
    for (const ParseCase &c : periodic) {
        run(colon_every_2, c, "periodic");
    }
    const ParseCase each[] = {
        {"00-1a-FF", 3, 3, {0x00, 0x1a, 0xff}},
        {"00-1a", 3, 2, {0x00, 0x1a, 0xee}},
        {"001a", 2, 1, {0x00, 0xee}},
    };
    for (const ParseCase &c : each) {
        run(dash_each, c, "separator");
    }
}

} // namespace
