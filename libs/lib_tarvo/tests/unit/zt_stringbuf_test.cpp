// Unit tests of the segmented growable string.
#include "zt_stringbuf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Lets unique_ptr release the string through its own free function, also when an ASSERT leaves a
// test early.
struct Deleter {
    void operator()(zt_stringbuf_t *sb) const { zt_stringbuf_free(sb); }
};
using Owned = std::unique_ptr<zt_stringbuf_t, Deleter>;

// Uses EXPECT because the ASSERT macros can't be used in a function that returns a value; a failed
// creation is recorded and the test goes on.
Owned make(size_t default_alloc)
{
    zt_stringbuf_t *sb = nullptr;
    EXPECT_EQ(zt_stringbuf_new(&sb, default_alloc), KVO_SUCCESS);
    return Owned(sb);
}

// The duplicate belongs to the caller and is released with std::free. A null result becomes
// "<null>", since a std::string must not be built from a null pointer.
std::string text(const zt_stringbuf_t *sb)
{
    char *s = zt_stringbuf_strdup(sb);
    std::string out = s != nullptr ? s : "<null>";
    std::free(s);
    return out;
}

// Walks the internal list so that tests can check how the text is divided, not just what it says.
// Each piece is built from pointer and length because a full segment has no terminator.
std::vector<std::string> segments(const zt_stringbuf_t *sb)
{
    std::vector<std::string> out;
    for (kvo_list_node_t *n = sb->_list.head; n != nullptr; n = n->next) {
        auto *seg = static_cast<buf_node_t *>(n->data);
        out.emplace_back(seg->_buf, seg->_len);
    }
    return out;
}

// Segments of exactly the given texts, each full.
Owned segmented(std::initializer_list<const char *> parts)
{
    // A segment size of 2 matches the two-character parts the tests pass, so each part fills one
    // segment and the next must open another.
    Owned sb = make(2);
    for (const char *p : parts) {
        EXPECT_EQ(zt_stringbuf_append_printf(sb.get(), "%s", p), static_cast<int>(std::strlen(p)));
    }
    return sb;
}

TEST(ZtStringbuf, InsertIntoAFullSegmentSplitsIt)
{
    Owned sb = make(3);
    ASSERT_EQ(zt_stringbuf_append_str(sb.get(), "abc"), KVO_SUCCESS);
    EXPECT_EQ(segments(sb.get()), (std::vector<std::string>{"abc"}));
    // The new text goes between the halves as a segment of its own, giving "a", "xyz", "bc".
    ASSERT_EQ(zt_stringbuf_insert_str(sb.get(), 1, "xyz"), KVO_SUCCESS);
    EXPECT_EQ(text(sb.get()), "axyzbc");
    EXPECT_EQ(zt_stringbuf_len(sb.get()), 6u);
    EXPECT_EQ(segments(sb.get()), (std::vector<std::string>{"a", "xyz", "bc"}));
    // The first half has room left: a short insertion behind "a" fills it in place.
    ASSERT_EQ(zt_stringbuf_insert_char(sb.get(), 1, '-'), KVO_SUCCESS);
    EXPECT_EQ(segments(sb.get()), (std::vector<std::string>{"a-", "xyz", "bc"}));
    ASSERT_EQ(zt_stringbuf_insert_str(sb.get(), 0, "<<"), KVO_SUCCESS);
    // A position beyond the end appends. With the 6 characters from before, "-", "<<" and ">" make
    // 10; the empty insertion adds nothing.
    ASSERT_EQ(zt_stringbuf_insert_str(sb.get(), 999, ">"), KVO_SUCCESS);
    ASSERT_EQ(zt_stringbuf_insert_str(sb.get(), 3, ""), KVO_SUCCESS);
    EXPECT_EQ(text(sb.get()), "<<a-xyzbc>");
    EXPECT_EQ(zt_stringbuf_len(sb.get()), 10u);
}

TEST(ZtStringbuf, ReadAcrossSegments)
{
    Owned sb = segmented({"ab", "cd", "ef"});
    ASSERT_EQ(segments(sb.get()).size(), 3u);
    char out[8];
    // Arguments are start and count: three characters from 2 take all of "cd" and the "e" of the
    // next segment. A count beyond the end is cut, so 7 from position 1 gives five characters.
    EXPECT_STREQ(zt_stringbuf_substr(sb.get(), out, 2, 3), "cde");
    EXPECT_STREQ(zt_stringbuf_substr(sb.get(), out, 1, 7), "bcdef");
    EXPECT_STREQ(zt_stringbuf_substr(sb.get(), out, 6, 3), "");
    EXPECT_STREQ(zt_stringbuf_substr(sb.get(), out, 0, 0), "");
    EXPECT_EQ(zt_stringbuf_char(sb.get(), 3), 'd');
    EXPECT_EQ(zt_stringbuf_char(sb.get(), 5), 'f');
    EXPECT_EQ(zt_stringbuf_char(sb.get(), 6), '\0');
}

TEST(ZtStringbuf, PrintfAndStrbufInsertions)
{
    // A size of 0 selects the default of 64.
    Owned sb = make(0);
    EXPECT_EQ(sb->_default, 64u);
    EXPECT_EQ(zt_stringbuf_append_printf(sb.get(), "%d-%s", 12, "ab"), 5);
    EXPECT_EQ(zt_stringbuf_append_printf(sb.get(), "%s", ""), 0);
    Owned other = segmented({"XY"});
    ASSERT_EQ(zt_stringbuf_insert_strbuf(sb.get(), 2, other.get()), KVO_SUCCESS);
    EXPECT_EQ(text(sb.get()), "12XY-ab");
    // Source and destination are the same list here, so the append must stop at the original end
    // and not follow its own additions: 7 characters become 14.
    ASSERT_EQ(zt_stringbuf_append_strbuf(sb.get(), sb.get()), KVO_SUCCESS); // itself
    EXPECT_EQ(text(sb.get()), "12XY-ab12XY-ab");
    Owned empty = make(0);
    ASSERT_EQ(zt_stringbuf_append_strbuf(sb.get(), empty.get()), KVO_SUCCESS);
    EXPECT_EQ(zt_stringbuf_len(sb.get()), 14u);

    zt_stringbuf_t *copy = nullptr;
    ASSERT_EQ(zt_stringbuf_dup(&copy, sb.get()), KVO_SUCCESS);
    // Takes ownership at once, so the copy is freed however the test ends.
    Owned owned_copy(copy);
    EXPECT_EQ(text(copy), "12XY-ab12XY-ab");
    EXPECT_EQ(copy->_default, 64u);

    // Clearing drops the segments too, yet the string stays usable and still duplicates as ""
    // rather than null.
    zt_stringbuf_clear(sb.get());
    EXPECT_EQ(zt_stringbuf_len(sb.get()), 0u);
    EXPECT_EQ(sb->_list.count, 0u);
    EXPECT_EQ(text(sb.get()), "");
}

TEST(ZtStringbuf, RawbufIsAlwaysTerminated)
{
    Owned sb = make(4);
    EXPECT_STREQ(zt_stringbuf_rawbuf(sb.get()), "");

    // A single full segment has no spare byte for the terminator.
    ASSERT_EQ(zt_stringbuf_append_str(sb.get(), "abcd"), KVO_SUCCESS);
    // Makes sure the text really sits in one full segment, the case this step is about.
    ASSERT_EQ(sb->_list.count, 1u);
    EXPECT_STREQ(zt_stringbuf_rawbuf(sb.get()), "abcd");

    // A split leaves old bytes behind the first half: the terminator must still be written.
    Owned split = make(8);
    ASSERT_EQ(zt_stringbuf_append_str(split.get(), "abcdefgh"), KVO_SUCCESS);
    // Splits the full segment into "ab" and "cdefgh" around ten digits; compacting then has to
    // join all 18 characters in order.
    ASSERT_EQ(zt_stringbuf_insert_str(split.get(), 2, "0123456789"), KVO_SUCCESS);
    ASSERT_EQ(zt_stringbuf_compact(split.get()), KVO_SUCCESS);
    EXPECT_EQ(split->_list.count, 1u);
    EXPECT_STREQ(zt_stringbuf_rawbuf(split.get()), "ab0123456789cdefgh");

    // Segments of one character spread the text over several, so rawbuf has to return one
    // contiguous string from many pieces.
    Owned chars = make(1);
    for (char c : std::string("hello")) {
        ASSERT_EQ(zt_stringbuf_append_char(chars.get(), c), KVO_SUCCESS);
    }
    ASSERT_EQ(zt_stringbuf_insert_char(chars.get(), 0, '>'), KVO_SUCCESS);
    EXPECT_GT(chars->_list.count, 1u);
    EXPECT_STREQ(zt_stringbuf_rawbuf(chars.get()), ">hello");
    // Appending must still work after rawbuf has been called, and the next call must show the new
    // character.
    ASSERT_EQ(zt_stringbuf_append_char(chars.get(), '!'), KVO_SUCCESS);
    EXPECT_STREQ(zt_stringbuf_rawbuf(chars.get()), ">hello!");
}

} // namespace
