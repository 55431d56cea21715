// Unit tests of bounded string copies and printing.
#include "kvo_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The return value is the full length of the source, so a result equal to or above the size means
// the text was cut: "abcdef" into 4 gives 6 and leaves "abc".
TEST(KvoString, BoundedCopy)
{
    char buf[8];
    // The fill makes a write past the stated size visible: with size 4 only indexes 0 to 3 may
    // change.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(kvo_strlcpy(buf, "abcdef", 4), 6u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'x');
    EXPECT_EQ(kvo_strlcpy(buf, "abc", 4), 3u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(kvo_strlcpy(buf, "", 4), 0u);
    EXPECT_STREQ(buf, "");
    // Size 0 only measures.
    buf[0] = 'q';
    EXPECT_EQ(kvo_strlcpy(buf, "abc", 0), 3u);
    EXPECT_EQ(buf[0], 'q');
}

TEST(KvoString, BoundedAppend)
{
    char buf[8] = "ab";
    EXPECT_EQ(kvo_strlcat(buf, "cd", sizeof buf), 4u);
    EXPECT_STREQ(buf, "abcd");
    // 4 characters present plus 6 wanted make 10, but 8 bytes hold 7 and the terminator, so just
    // "efg" is added.
    EXPECT_EQ(kvo_strlcat(buf, "efghij", sizeof buf), 10u);
    EXPECT_STREQ(buf, "abcdefg");

    // No terminator within size: nothing written, size returned.
    char raw[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(kvo_strlcat(raw, "abc", sizeof raw), 4u);
    EXPECT_EQ(std::memcmp(raw, "wxyz", 4), 0);
}

TEST(KvoString, WideCopies)
{
    wchar_t buf[4];
    EXPECT_EQ(kvo_wcslcpy(buf, L"abcdef", 4), 6u);
    EXPECT_EQ(std::wstring(buf), L"abc");
    wchar_t cat[6] = L"ab";
    // Sizes count wide characters, not bytes. The wanted length 2 + 4 equals the size 6, which
    // already means a cut: 'f' gives way to the terminator.
    EXPECT_EQ(kvo_wcslcat(cat, L"cdef", 6), 6u);
    EXPECT_EQ(std::wstring(cat), L"abcde");
    wchar_t raw[2] = {L'a', L'b'};
    EXPECT_EQ(kvo_wcslcat(raw, L"c", 2), 2u);
    EXPECT_EQ(raw[1], L'b');
}

TEST(KvoString, Concatenation)
{
    char buf[8] = "";
    // The null pointer ends the argument list. The pieces count 3 + 5 + 2 even though "ij" finds
    // no room.
    EXPECT_EQ(kvo_strl_concat(buf, sizeof buf, "abc", "defgh", "ij", nullptr), 10u);
    EXPECT_STREQ(buf, "abcdefg");

    char buf2[16] = "x=";
    // Text already in the buffer counts too: 2 + 1 + 4 + 1 = 8.
    EXPECT_EQ(kvo_strl_concat(buf2, sizeof buf2, "1", ", y=", "2", nullptr), 8u);
    EXPECT_STREQ(buf2, "x=1, y=2");

    // Exactly filling the buffer is no truncation.
    char exact[4] = "";
    EXPECT_EQ(kvo_strl_concat(exact, sizeof exact, "ab", "c", nullptr), 3u);
    EXPECT_STREQ(exact, "abc");

    EXPECT_EQ(kvo_strl_concat(nullptr, 0, "abc", "de", nullptr), 5u);
    EXPECT_EQ(kvo_strl_concat(nullptr, 8, "abc", nullptr), 0u);
    char raw[3] = {'a', 'b', 'c'};
    // Unlike kvo_strlcat, which returns the size here, an unterminated buffer gives 0.
    EXPECT_EQ(kvo_strl_concat(raw, sizeof raw, "d", nullptr), 0u);
    EXPECT_EQ(std::memcmp(raw, "abc", 3), 0);
}

TEST(KvoString, PrintingAtAnOffset)
{
    char buf[16];
    int off = kvo_offset_snprintf2(buf, sizeof buf, 0, "%s", "abc");
    EXPECT_EQ(off, 3);
    off = kvo_offset_snprintf2(buf, sizeof buf, off, "-%d", 42);
    EXPECT_EQ(off, 6);
    EXPECT_STREQ(buf, "abc-42");
    // Past the end only the length is counted, and the chain keeps counting.
    off = kvo_offset_snprintf2(buf, sizeof buf, off, "%s", "0123456789abcdef");
    EXPECT_EQ(off, 22);
    EXPECT_EQ(std::strlen(buf), 15u);
    off = kvo_offset_snprintf2(buf, sizeof buf, off, "zz");
    EXPECT_EQ(off, 24);
    // A negative offset comes back unchanged, so an error survives the rest of a chain.
    EXPECT_EQ(kvo_offset_snprintf2(buf, sizeof buf, -5, "zz"), -5);

    // The first form is handed the buffer already advanced.
    char b2[8];
    int o = kvo_offset_snprintf(b2, sizeof b2, 0, "ab");
    // The size stays that of the whole buffer although the pointer has moved; the offset tells how
    // much is used.
    o = kvo_offset_snprintf(b2 + o, sizeof b2, o, "cd");
    EXPECT_EQ(o, 4);
    EXPECT_STREQ(b2, "abcd");
    EXPECT_EQ(kvo_offset_snprintf(b2, sizeof b2, -1, "x"), -1);
    EXPECT_EQ(kvo_offset_snprintf(b2, sizeof b2, 9, "xyz"), 12);
}

} // namespace
