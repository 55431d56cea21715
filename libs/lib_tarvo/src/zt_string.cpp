// Text helpers over NUL-terminated strings: splitting, whitespace, prefixes, quoted copies.
#include "zt_string.h"

#include <cctype>
#include <cstring>

namespace {

// Splits, trims, matches and copies NUL-terminated strings. The splitters cut the input in place
// by writing terminators into it and return pointers into the same memory, so they need writable
// text and allocate nothing. The prefix functions share match_prefix_len, and the table lookups
// add match_table on top of it. Characters are widened through unsigned char before they reach the
// ctype functions, whose behaviour is undefined for other negative values.
bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

int fold(char c)
{
    return std::tolower(static_cast<unsigned char>(c));
}

// Returns 0 both for a mismatch and for an empty prefix, so callers that must tell these apart
// test the prefix themselves.
size_t match_prefix_len(const char *str, const char *prefix, bool ignore_case)
{
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        bool same = ignore_case ? fold(str[i]) == fold(prefix[i]) : str[i] == prefix[i];
        // A mismatch at str's terminator also ends here, so str is never read past its end.
        if (!same) {
            return 0;
        }
    }
    return i;
}

// Finds the entry that prefix abbreviates. With "start", "status" and "stop", "sto" gives 2 and
// "sta" gives ZT_MATCH_INDEX_MANY. The table must end with a null pointer.
int match_table(const char *prefix, const char *const *strs, bool ignore_case)
{
    if (strs == nullptr) {
        return ZT_MATCH_INDEX_NONE;
    }
    const size_t plen = std::strlen(prefix);
    int found = ZT_MATCH_INDEX_NONE;
    for (int i = 0; strs[i] != nullptr; ++i) {
        const char *s = strs[i];
        size_t slen = std::strlen(s);
        if (slen < plen) {
            continue;
        }
        // An empty prefix fits each entry, but match_prefix_len reports 0 for it, so it skips the
        // comparison.
        if (plen != 0 && match_prefix_len(s, prefix, ignore_case) != plen) {
            continue;
        }
        // A full match wins at once, even after shorter forms seemed ambiguous: with "setup" and
        // "set", "set" gives 1.
        if (slen == plen) {
            return i;
        }
        found = found == ZT_MATCH_INDEX_NONE ? i : ZT_MATCH_INDEX_MANY;
    }
    return found;
}

} // namespace

extern "C" {

// Feed *next back in as input to walk through a text. At the last word it points to the
// terminator, so the following call returns null, and in that case *next is left unchanged.
char *zt_get_next_word(char *input, char **next)
{
    char *word = zt_str_skip_whitespace(input);
    if (*word == '\0') {
        return nullptr;
    }
    char *end = word;
    while (*end != '\0' && !is_space(*end)) {
        ++end;
    }
    if (*end != '\0') {
        *end++ = '\0';
    }
    if (next != nullptr) {
        *next = end;
    }
    return word;
}

char *zt_next_line(char *input)
{
    char *p = input;
    while (*p != '\0' && *p != '\r' && *p != '\n') {
        ++p;
    }
    if (*p == '\0') {
        return nullptr;
    }
    char first = *p;
    *p++ = '\0';
    // "\r\n" and "\n\r" count as one line end, while "\n\n" counts as two and yields an empty line
    // between them.
    if ((first == '\r' && *p == '\n') || (first == '\n' && *p == '\r')) {
        *p++ = '\0';
    }
    return p;
}

char *zt_str_skip_whitespace(const char *str)
{
    // The terminator is not whitespace, so the loop stops there by itself.
    while (is_space(*str)) {
        ++str;
    }
    return const_cast<char *>(str);
}

char zt_str_skip_whitespace_char(const char *str)
{
    return *zt_str_skip_whitespace(str);
}

kvo_bool_t zt_str_is_blank(const char *str)
{
    return zt_str_skip_whitespace_char(str) == '\0';
}

size_t zt_str_prefix_len_non_whitespace(const char *str)
{
    size_t n = 0;
    while (str[n] != '\0' && !is_space(str[n])) {
        ++n;
    }
    return n;
}

char *zt_str_skip_ctype(const char *str, ctype_fn fn)
{
    // The terminator is tested separately because fn may accept the value 0.
    while (*str != '\0' && fn(static_cast<unsigned char>(*str)) != 0) {
        ++str;
    }
    return const_cast<char *>(str);
}

char *zt_str_drop_trailing_ctype(char *str, ctype_fn fn)
{
    size_t n = std::strlen(str);
    while (n > 0 && fn(static_cast<unsigned char>(str[n - 1])) != 0) {
        --n;
    }
    str[n] = '\0';
    return str;
}

char *zt_str_tolower(char *str)
{
    if (str == nullptr) {
        return nullptr;
    }
    for (char *p = str; *p != '\0'; ++p) {
        *p = static_cast<char>(fold(*p));
    }
    return str;
}

size_t zt_strlen_match_prefix(const char *str, const char *prefix)
{
    return match_prefix_len(str, prefix, false);
}

size_t zt_strlen_match_prefix_case(const char *str, const char *prefix)
{
    return match_prefix_len(str, prefix, true);
}

// Returns the text behind the prefix, or null on a mismatch; an empty prefix also gives null.
char *zt_str_match_prefix(const char *str, const char *prefix)
{
    size_t n = match_prefix_len(str, prefix, false);
    return n != 0 ? const_cast<char *>(str + n) : nullptr;
}

int zt_match_prefix(const char *prefix, const char *const *strs)
{
    return match_table(prefix, strs, false);
}

int zt_match_prefix_case(const char *prefix, const char *const *strs)
{
    return match_table(prefix, strs, true);
}

// Copies src while handling the quotes and backslashes enabled in modes; flatten drops these marks
// from the copy. A null dst works as a size query: nothing is written, yet lengths still receives
// the counts.
kvo_error_t zt_str_copy_escaped(char *dst, const char *src, size_t dstlen, const zt_string_opts_t *opts,
                                zt_string_length_t *lengths)
{
    if (dst == nullptr) {
        dstlen = 0;
    }
    const uint32_t modes = opts != nullptr ? opts->escape.modes : 0;
    const bool flatten = opts != nullptr && opts->escape.flatten;
    const zt_string_to_t to = opts != nullptr ? opts->to : ZT_STRING_TO__END;

    size_t si = 0;
    size_t di = 0;
    bool escaped = false;
    char quote = '\0';
    auto emit = [&](char c) {
        // Leaves room for the terminator and goes on counting when dst is full, so di ends as the
        // length the complete copy would have.
        if (di + 1 < dstlen) {
            dst[di] = c;
        }
        ++di;
    };

    for (; src[si] != '\0'; ++si) {
        const char c = src[si];
        // The character after a backslash is copied as it stands and cannot open a quote, close
        // one or end the copy.
        if (escaped) {
            escaped = false;
            emit(c);
            continue;
        }
        if (c == '\\' && (modes & ZT_STRING_ESCAPE_MODE_BACKSLASH) != 0) {
            escaped = true;
            if (!flatten) {
                emit(c);
            }
            continue;
        }
        const bool is_quote = (c == '\'' && (modes & ZT_STRING_ESCAPE_MODE_SINGLE_QUOTE) != 0) ||
                              (c == '"' && (modes & ZT_STRING_ESCAPE_MODE_DOUBLE_QUOTE) != 0);
        // Inside an open quote the other quote character is ordinary text, as the apostrophe in
        // "it's".
        if (is_quote && (quote == '\0' || quote == c)) {
            quote = quote == '\0' ? c : '\0';
            if (!flatten) {
                emit(c);
            }
            continue;
        }
        if ((to == ZT_STRING_TO__EOL && c == '\n') || (to == ZT_STRING_TO__SPACE && is_space(c))) {
            break;
        }
        emit(c);
    }

    if (dstlen > 0) {
        // With dstlen 4 and "hello", di reaches 5, dst holds "hel" and the terminator goes to
        // index 3.
        dst[di < dstlen ? di : dstlen - 1] = '\0';
    }
    if (lengths != nullptr) {
        // src is the index of the character that ended the copy, so the caller can continue from
        // there. dst leaves out the terminator.
        lengths->src = si;
        lengths->dst = di;
    }
    // An unclosed quote or a trailing backslash takes precedence over truncation in the result.
    if (quote != '\0' || escaped) {
        return KVO_ERR_INVALIDDATA;
    }
    return di >= dstlen ? KVO_ERR_TRUNCATED : KVO_SUCCESS;
}

} // extern "C"
