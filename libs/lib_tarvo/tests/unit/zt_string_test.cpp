// Unit tests of the text helpers.
#include "zt_string.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes the text by value because words come back as terminated strings inside the buffer, so the
// walk needs a writable copy of its own.
std::vector<std::string> words_of(std::string text)
{
    std::vector<std::string> out;
    char *p = text.data();
    char *next = nullptr;
    // Each round restarts at the position the previous call stored in next. The null return for
    // text without a further word ends the loop, so blank and empty texts give an empty vector.
    while (char *w = zt_get_next_word(p, &next)) {
        out.emplace_back(w);
        p = next;
    }
    return out;
}

TEST(ZtString, WordsAndLines)
{
    EXPECT_EQ(words_of("  one\ttwo \n three"), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(words_of(" \t\r\n").empty());
    EXPECT_TRUE(words_of("").empty());

    char text[] = "last";
    char *next = nullptr;
    EXPECT_STREQ(zt_get_next_word(text, &next), "last");
    EXPECT_EQ(next, text + 4); // at the terminator
    // Seeded with a known pointer so that a write shows up: when no word is found, the call must
    // leave the caller's next pointer as it was.
    char *untouched = text;
    char blank[] = "   ";
    EXPECT_EQ(zt_get_next_word(blank, &untouched), nullptr);
    EXPECT_EQ(untouched, text);

    struct Case {
        const char *text;
        const char *line;
        const char *rest; // nullptr: no line end
    };
    // A mixed pair, \r\n or \n\r, counts as one line end, while \n\n is two, so the rest there
    // still starts with "\n". A line end in last place gives an empty rest, not null.
    const Case cases[] = {
        {"a\r\nb", "a", "b"}, {"a\n\rb", "a", "b"}, {"a\n\nb", "a", "\nb"},
        {"a\rb", "a", "b"},   {"a\n", "a", ""},     {"abc", "abc", nullptr},
    };
    for (const Case &c : cases) {
        // The line is cut off in place, so each case works on a writable copy rather than on the
        // literal.
        std::string buf = c.text;
        char *rest = zt_next_line(buf.data());
        EXPECT_STREQ(buf.c_str(), c.line) << c.text;
        if (c.rest == nullptr) {
            EXPECT_EQ(rest, nullptr) << c.text;
        } else {
            ASSERT_NE(rest, nullptr) << c.text;
            EXPECT_STREQ(rest, c.rest) << c.text;
        }
    }
}

// A plain int(int) function to pass as the callback; the standard name can also stand for the
// locale template, which makes it a poor function argument.
int is_digit(int c)
{
    return std::isdigit(c);
}

TEST(ZtString, WhitespaceAndClasses)
{
    // Six different whitespace characters lead the text; the blank between x and y must survive,
    // as only the leading run is skipped.
    const char *t = " \t\v\f\r\nx y";
    EXPECT_STREQ(zt_str_skip_whitespace(t), "x y");
    EXPECT_EQ(zt_str_skip_whitespace_char(t), 'x');
    EXPECT_EQ(zt_str_skip_whitespace_char("  "), '\0');
    EXPECT_TRUE(zt_str_is_blank(""));
    EXPECT_TRUE(zt_str_is_blank(" \n"));
    EXPECT_FALSE(zt_str_is_blank(" ."));
    EXPECT_EQ(zt_str_prefix_len_non_whitespace("abc def"), 3u);
    EXPECT_EQ(zt_str_prefix_len_non_whitespace(" abc"), 0u);
    EXPECT_STREQ(zt_str_skip_ctype("123abc", is_digit), "abc");
    // Compared by address: when every character matches, the result is the terminator of the same
    // string, here digits + 3, and not null.
    const char *digits = "123";
    EXPECT_EQ(zt_str_skip_ctype(digits, is_digit), digits + 3);
    // Bytes above 0x7f are classified as unsigned values, never as negative ints.
    EXPECT_STREQ(zt_str_skip_whitespace("\xa0x"), "\xa0x");

    // The trailing run is cut by writing into the text, hence arrays here instead of literals.
    // Text made only of digits shrinks to the empty string.
    char trail[] = "abc123";
    EXPECT_STREQ(zt_str_drop_trailing_ctype(trail, is_digit), "abc");
    char all[] = "42";
    EXPECT_STREQ(zt_str_drop_trailing_ctype(all, is_digit), "");
    char mixed[] = "MiXeD 1";
    EXPECT_STREQ(zt_str_tolower(mixed), "mixed 1");
    EXPECT_EQ(zt_str_tolower(nullptr), nullptr);
}

TEST(ZtString, Prefixes)
{
    EXPECT_EQ(zt_strlen_match_prefix("tarvo get devices", "tarvo get"), 9u);
    // The result is the full prefix length or 0, with no partial count: "tarvo" shares five
    // characters with "tarvo get" and still gives 0. An empty prefix gives 0 as well, so it counts
    // as no match.
    EXPECT_EQ(zt_strlen_match_prefix("tarvo", "tarvo get"), 0u);
    EXPECT_EQ(zt_strlen_match_prefix("abc", ""), 0u);
    EXPECT_EQ(zt_strlen_match_prefix("ABC", "ab"), 0u);
    EXPECT_EQ(zt_strlen_match_prefix_case("ABCd", "abc"), 3u);
    // A match returns the text behind the prefix. An empty prefix returns null, in line with the 0
    // from zt_strlen_match_prefix.
    EXPECT_STREQ(zt_str_match_prefix("key=value", "key="), "value");
    EXPECT_EQ(zt_str_match_prefix("key=value", "val"), nullptr);
    EXPECT_EQ(zt_str_match_prefix("key", ""), nullptr);
}

TEST(ZtString, PrefixTable)
{
    // Each table ends with nullptr, as no length is passed. "ab" stands last here, behind two
    // longer entries that start with it, so the exact match has to win regardless of order.
    const char *abc_abd_ab[] = {"abc", "abd", "ab", nullptr};
    const char *abc_abd[] = {"abc", "abd", nullptr};
    const char *xyz[] = {"xyz", nullptr};
    const char *empty[] = {nullptr};
    const char *with_blank[] = {"abc", "", nullptr};
    const char *upper[] = {"Start", "STOP", nullptr};
    struct Case {
        const char *prefix;
        const char *const *table;
        int index;
        int index_case;
    };
    // A unique prefix gives its index, and several candidates give MANY unless one equals the
    // prefix. The empty prefix follows the same rule: it is ambiguous in abc_abd, picks the only
    // entry of xyz, and matches "" exactly at index 1 of with_blank. Ignoring case, "st" fits both
    // "Start" and "STOP", while "sta" fits only index 0.
    const Case cases[] = {
        {"ab", abc_abd_ab, 2, 2},
        {"ab", abc_abd, ZT_MATCH_INDEX_MANY, ZT_MATCH_INDEX_MANY},
        {"abc", abc_abd, 0, 0},
        {"abd", abc_abd, 1, 1},
        {"abcd", abc_abd, ZT_MATCH_INDEX_NONE, ZT_MATCH_INDEX_NONE},
        {"ab", xyz, ZT_MATCH_INDEX_NONE, ZT_MATCH_INDEX_NONE},
        {"ab", empty, ZT_MATCH_INDEX_NONE, ZT_MATCH_INDEX_NONE},
        {"", abc_abd, ZT_MATCH_INDEX_MANY, ZT_MATCH_INDEX_MANY},
        {"", xyz, 0, 0},
        {"", with_blank, 1, 1},
        {"sta", upper, ZT_MATCH_INDEX_NONE, 0},
        {"st", upper, ZT_MATCH_INDEX_NONE, ZT_MATCH_INDEX_MANY},
        {"stop", upper, ZT_MATCH_INDEX_NONE, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(zt_match_prefix(c.prefix, c.table), c.index) << c.prefix;
        EXPECT_EQ(zt_match_prefix_case(c.prefix, c.table), c.index_case) << c.prefix;
    }
}

TEST(ZtString, CopyEscaped)
{
    const uint32_t all = ZT_STRING_ESCAPE_MODE_BACKSLASH | ZT_STRING_ESCAPE_MODE_SINGLE_QUOTE |
                         ZT_STRING_ESCAPE_MODE_DOUBLE_QUOTE;
    struct Case {
        const char *src;
        uint32_t modes;
        // When set, the quotes and backslashes that do the escaping are dropped from the output;
        // when clear, they are copied along.
        kvo_bool_t flatten;
        zt_string_to_t to;
        kvo_error_t result;
        const char *out;
        // Source characters used up, including escaping ones but not the stop character: "one two"
        // up to a space gives 3.
        size_t consumed;
    };
    const Case cases[] = {
        {"plain text", 0, 0, ZT_STRING_TO__END, KVO_SUCCESS, "plain text", 10},
        {"one two", 0, 0, ZT_STRING_TO__SPACE, KVO_SUCCESS, "one", 3},
        {"l1\nl2", 0, 0, ZT_STRING_TO__EOL, KVO_SUCCESS, "l1", 2},
        {"a\\ b c", all, 1, ZT_STRING_TO__SPACE, KVO_SUCCESS, "a b", 4},
        {"a\\ b c", all, 0, ZT_STRING_TO__SPACE, KVO_SUCCESS, "a\\ b", 4},
        {"'it''s' x", all, 1, ZT_STRING_TO__END, KVO_SUCCESS, "its x", 9},
        {"\"say 'hi'\"", all, 1, ZT_STRING_TO__END, KVO_SUCCESS, "say 'hi'", 10},
        {"\"say 'hi'\"", all, 0, ZT_STRING_TO__END, KVO_SUCCESS, "\"say 'hi'\"", 10},
        // Quotes do not protect the stop character; ending inside the quote is an error.
        {"\"a b\"", ZT_STRING_ESCAPE_MODE_DOUBLE_QUOTE, 1, ZT_STRING_TO__SPACE, KVO_ERR_INVALIDDATA, "a", 2},
        {"open\\", all, 1, ZT_STRING_TO__END, KVO_ERR_INVALIDDATA, "open", 5},
        {"'x", all, 1, ZT_STRING_TO__END, KVO_ERR_INVALIDDATA, "x", 2},
        // Without the quote modes quotes are ordinary characters.
        {"'x", ZT_STRING_ESCAPE_MODE_BACKSLASH, 1, ZT_STRING_TO__END, KVO_SUCCESS, "'x", 2},
        {"a\\\nb\nc", all, 1, ZT_STRING_TO__EOL, KVO_SUCCESS, "a\nb", 4},
    };
    for (const Case &c : cases) {
        zt_string_opts_t opts{};
        opts.escape.flatten = c.flatten;
        opts.escape.modes = c.modes;
        opts.to = c.to;
        char dst[32];
        zt_string_length_t len{};
        // The error cases fill dst and len too, so the checks below hold for them just as for the
        // successful ones.
        EXPECT_EQ(zt_str_copy_escaped(dst, c.src, sizeof dst, &opts, &len), c.result) << c.src;
        EXPECT_STREQ(dst, c.out) << c.src;
        EXPECT_EQ(len.src, c.consumed) << c.src;
        EXPECT_EQ(len.dst, std::strlen(c.out)) << c.src;
    }
}

TEST(ZtString, CopyEscapedTruncatesAndMeasures)
{
    zt_string_opts_t opts{};
    opts.escape.flatten = 1;
    opts.escape.modes = ZT_STRING_ESCAPE_MODE_DOUBLE_QUOTE;
    zt_string_length_t len{};
    // A null destination only measures, whatever size is given: all 9 source characters are read,
    // and 7 would be written once the two quotes are gone.
    EXPECT_EQ(zt_str_copy_escaped(nullptr, "\"abc\" def", 100, &opts, &len), KVO_ERR_TRUNCATED);
    EXPECT_EQ(len.src, 9u);
    EXPECT_EQ(len.dst, 7u);

    // One byte larger than the size passed below, so the last '#' proves that nothing is written
    // past the limit. Size 4 holds "abc" and the terminator, while len.dst still reports the full
    // 7.
    char small[5];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(zt_str_copy_escaped(small, "\"abc\" def", 4, &opts, &len), KVO_ERR_TRUNCATED);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(small[4], '#');
    EXPECT_EQ(len.dst, 7u);

    // Three characters and the terminator fill the array exactly, which is not truncation; a
    // fourth character is. Both the options and the length output may be null.
    char exact[4];
    EXPECT_EQ(zt_str_copy_escaped(exact, "abc", sizeof exact, &opts, nullptr), KVO_SUCCESS);
    EXPECT_STREQ(exact, "abc");
    EXPECT_EQ(zt_str_copy_escaped(exact, "abcd", sizeof exact, nullptr, nullptr), KVO_ERR_TRUNCATED);
    EXPECT_STREQ(exact, "abc");
}

} // namespace
