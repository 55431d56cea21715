// Unit tests of the fixed-buffer string builder.
#include "kvo_stringbuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A builder over a buffer with guard bytes behind it, to catch writes past len.
struct Builder {
    // The fill leaves no terminator in storage, so text() may be called only after a builder call
    // has written one. len must not exceed the 64 bytes of storage.
    explicit Builder(size_t len)
    {
        std::memset(storage, '#', sizeof storage);
        sb.buf = storage;
        sb.len = len;
        sb.curr = 0;
    }
    std::string text() const { return std::string(storage); }
    // Looks at the bytes from len to the end of storage, which must still hold the fill. With len
    // 4 that is indexes 4 to 63.
    bool guard_intact() const
    {
        for (size_t i = sb.len; i < sizeof storage; ++i) {
            if (storage[i] != '#') {
                return false;
            }
        }
        return true;
    }
    char storage[64];
    // Its buf points into this object's own storage, so a copied Builder would still write to the
    // storage of the first one.
    kvo_stringbuf_t sb;
};

TEST(KvoStringbuf, AppendKeepsCountingPastTheEnd)
{
    Builder b(4);
    EXPECT_TRUE(kvo_stringbuf_append(&b.sb, "abc"));
    EXPECT_EQ(b.sb.curr, 3u);
    // The count becomes 4, equal to len, and that is already a failure because the terminator
    // needs the last byte. An append succeeds while the count stays below len.
    EXPECT_FALSE(kvo_stringbuf_append(&b.sb, "d"));
    EXPECT_EQ(b.text(), "abc");
    EXPECT_EQ(b.sb.curr, 4u);
    EXPECT_FALSE(kvo_stringbuf_append(&b.sb, "ef"));
    EXPECT_EQ(b.text(), "abc");
    EXPECT_EQ(b.sb.curr, 6u);
    EXPECT_TRUE(b.guard_intact());
}

TEST(KvoStringbuf, AppendStringsAndPrintf)
{
    Builder b(10);
    // The buffer holds garbage, not a terminator: nothing of it may end up in the text.
    EXPECT_TRUE(kvo_stringbuf_append_strings(&b.sb, "ab", "cd", nullptr));
    EXPECT_EQ(b.text(), "abcd");
    EXPECT_TRUE(kvo_stringbuf_printf(&b.sb, "-%d-", 7));
    EXPECT_EQ(b.text(), "abcd-7-");
    // Seven characters are in place and ten bytes hold nine, so 'x' and 'y' are stored and 'z' is
    // only counted.
    EXPECT_FALSE(kvo_stringbuf_printf(&b.sb, "%s", "xyz"));
    EXPECT_EQ(b.text(), "abcd-7-xy");
    EXPECT_EQ(b.sb.curr, 10u);
    // Nothing fits any more, yet both pieces are counted: 10 + 2 + 3 = 15.
    EXPECT_FALSE(kvo_stringbuf_append_strings(&b.sb, "12", "345", nullptr));
    EXPECT_EQ(b.sb.curr, 15u);
    EXPECT_EQ(b.text(), "abcd-7-xy");
    EXPECT_TRUE(b.guard_intact());

    // Without a buffer it only measures.
    kvo_stringbuf_t count{nullptr, 0, 0};
    // The calls report false because no text is stored, but the count still grows by 5 and then by
    // 3, which gives the length a real buffer would need, less the terminator.
    EXPECT_FALSE(kvo_stringbuf_printf(&count, "%05d", 1));
    EXPECT_FALSE(kvo_stringbuf_append(&count, "abc"));
    EXPECT_EQ(count.curr, 8u);
}

TEST(KvoStringbuf, Transform)
{
    // The entry with character 0 ends the table. An empty replacement drops the character, while a
    // null one leaves it as it is, so 'k' passes through and a newline vanishes.
    const kvo_stringbuf_transform_t quote[] = {{'"', "\\\""}, {'\n', ""}, {'k', nullptr}, {0, nullptr}};
    Builder b(32);
    EXPECT_TRUE(kvo_stringbuf_append_transform(&b.sb, "a\"b", quote));
    EXPECT_EQ(b.text(), "a\\\"b");
    // The count is that of the output, not the input: three characters went in and four came out.
    EXPECT_EQ(b.sb.curr, 4u);
    EXPECT_TRUE(kvo_stringbuf_append_transform(&b.sb, "k\nk", quote));
    EXPECT_EQ(b.text(), "a\\\"bkk");
    EXPECT_TRUE(kvo_stringbuf_append_transform(&b.sb, "+", nullptr));
    EXPECT_EQ(b.text(), "a\\\"bkk+");

    // A replacement cut by the end of the buffer; the count still covers all of it.
    Builder small(4);
    // The output would be five characters long and three fit, so the backslash is kept without the
    // quote it belongs to.
    EXPECT_FALSE(kvo_stringbuf_append_transform(&small.sb, "ab\"c", quote));
    EXPECT_EQ(small.text(), "ab\\");
    EXPECT_EQ(small.sb.curr, 5u);
    EXPECT_FALSE(kvo_stringbuf_append_transform(&small.sb, "zz", quote));
    EXPECT_EQ(small.text(), "ab\\");
    EXPECT_EQ(small.sb.curr, 7u);
    EXPECT_TRUE(small.guard_intact());
}

TEST(KvoStringbuf, HexbytesGrouping)
{
    const unsigned char bytes[] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02};
    using Opts = kvo_stringbuf_append_hexbytes_options_t;
    // The options are, in order, where "0x" goes, whether digits are upper case, the bytes per
    // term with their separator, and the bytes per line with theirs.
    struct Case {
        const char *name;
        Opts opts;
        size_t n;
        const char *expect;
    };
    // A group size of 0 turns that grouping off even when a separator is given. Terms are counted
    // from the start of each line: with 3 per term and 4 per line, six bytes give "deadbe ef" and
    // then "0102", not a term running across the line break.
    const Case cases[] = {
        {"terms with 0x",
         {KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__TERM, 0, {2, " "}, {0, nullptr}},
         4,
         "0xdead 0xbeef"},
        {"upper, start",
         {KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__START, 1, {2, ":"}, {0, nullptr}},
         4,
         "0xDEAD:BEEF"},
        {"lines",
         {KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__LINE, 0, {0, nullptr}, {4, "\n"}},
         6,
         "0xdeadbeef\n0x0102"},
        {"terms restart per line",
         {KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__NEVER, 0, {3, " "}, {4, "|"}},
         6,
         "deadbe ef|0102"},
        {"no grouping, prefix once",
         {KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__TERM, 0, {0, " "}, {0, "|"}},
         3,
         "0xdeadbe"},
        {"separator every byte",
         {KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__NEVER, 0, {1, " "}, {0, nullptr}},
         3,
         "de ad be"},
    };
    for (const Case &c : cases) {
        // 40 bytes are more than the longest expected text of 17 characters needs, so no case is
        // cut.
        Builder b(40);
        EXPECT_TRUE(kvo_stringbuf_append_hexbytes(&b.sb, bytes, c.n, &c.opts)) << c.name;
        EXPECT_EQ(b.text(), c.expect) << c.name;
        // Prefixes and separators count as well as digits, so the count must match the whole text.
        EXPECT_EQ(b.sb.curr, std::strlen(c.expect)) << c.name;
    }
}

TEST(KvoStringbuf, HexbytesCutOff)
{
    const unsigned char bytes[] = {0xab, 0xcd, 0xef};
    Builder plain(40);
    EXPECT_TRUE(kvo_stringbuf_append_hexbytes(&plain.sb, bytes, 3, nullptr));
    EXPECT_EQ(plain.text(), "abcdef");

    // Room for three characters: one whole pair and the high digit of the next byte.
    Builder b(4);
    EXPECT_FALSE(kvo_stringbuf_append_hexbytes(&b.sb, bytes, 3, nullptr));
    EXPECT_EQ(b.text(), "abc");
    EXPECT_EQ(b.sb.curr, 6u);
    EXPECT_TRUE(b.guard_intact());

    Builder grouped(5);
    const kvo_stringbuf_append_hexbytes_options_t opts = {
        KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__TERM, 0, {1, " "}, {0, nullptr}};
    EXPECT_FALSE(kvo_stringbuf_append_hexbytes(&grouped.sb, bytes, 3, &opts));
    // Four characters fill the five bytes together with the terminator. The separator and the
    // other two terms are only counted, which brings the count to 14.
    EXPECT_EQ(grouped.text(), "0xab");
    EXPECT_EQ(grouped.sb.curr, std::strlen("0xab 0xcd 0xef"));
    EXPECT_TRUE(grouped.guard_intact());

    // n = 0 writes nothing at all.
    Builder none(8);
    EXPECT_TRUE(kvo_stringbuf_append_hexbytes(&none.sb, bytes, 0, &opts));
    // Not even a terminator is written, so storage must be checked directly here; text() would
    // find no end.
    EXPECT_EQ(none.storage[0], '#');
    EXPECT_EQ(none.sb.curr, 0u);
}

} // namespace
