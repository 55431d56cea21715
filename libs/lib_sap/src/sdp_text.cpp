// Number and word helpers of the SDP reader.
#include <cstring>

#include "sdp_reader.h"
#include "zt_string.h"

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits only (no sign, no blanks: strtoul's would make "-1" depend on the width of long).
bool read_decimal(const char *text, uint64_t limit, uint64_t *out)
{
    // Null, empty text, signs and leading blanks all end here, since the first character has to be
    // a digit.
    if (!text || !is_digit(*text))
        return false;
    uint64_t v = 0;
    for (; is_digit(*text); ++text) {
        const uint64_t d = static_cast<uint64_t>(*text - '0');
        // Tested before the multiplication, so v cannot wrap even when limit is UINT64_MAX. With
        // limit 255 and v at 25, a further 5 gives 255 and passes, while a 6 is refused.
        if (v > limit / 10 || (v == limit / 10 && d > limit % 10))
            return false;
        v = v * 10 + d;
    }
    // Text such as "12x" is refused before *out is written, so a failed read leaves the caller's
    // value as it was.
    if (*text != '\0')
        return false;
    *out = v;
    return true;
}

} // namespace

extern "C" {

// The limit is itself 32 bits wide, so a number that passes it loses nothing in the cast.
kvo_bool_t read_with_limit(const char *text, uint32_t *value, uint32_t limit)
{
    uint64_t v = 0;
    if (!value || !read_decimal(text, limit, &v))
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

kvo_bool_t read_u64(const char *text, uint64_t *value)
{
    uint64_t v = 0;
    if (!value || !read_decimal(text, UINT64_MAX, &v))
        return false;
    *value = v;
    return true;
}

// Empty pieces are kept, so positions stay meaningful: "a:b::c" gives "a", "b", "" and "c". Empty
// text gives no terms at all. The terms point into out->linebuf, so they last only until out is
// filled again.
kvo_error_t tokenise_term(tokenise_t *out, const char *term, char sep)
{
    if (!out || !term)
        return KVO_ERR_INVALIDPARAMETER;
    out->num_terms = 0;
    const size_t len = std::strlen(term);
    if (len >= sizeof out->linebuf)
        return KVO_ERR_TRUNCATED;
    std::memcpy(out->linebuf, term, len + 1);
    if (len == 0)
        return KVO_SUCCESS;
    char *p = out->linebuf;
    while (true) {
        if (out->num_terms == TOKENISE_MAX_TERMS)
            return KVO_ERR_TRUNCATED;
        out->terms[out->num_terms++] = p;
        char *s = std::strchr(p, sep);
        if (!s)
            return KVO_SUCCESS;
        *s = '\0';
        p = s + 1;
    }
}

kvo_error_t tokenise_line(tokenise_t *out, const char *line, const char *prefix, unsigned expected)
{
    if (!out || !line || !prefix)
        return KVO_ERR_INVALIDPARAMETER;
    out->num_terms = 0;
    const size_t plen = std::strlen(prefix);
    if (std::strncmp(line, prefix, plen) != 0)
        return KVO_ERR_INVALIDDATA;
    const char *rest = line + plen;
    const size_t len = std::strlen(rest);
    if (len >= sizeof out->linebuf)
        return KVO_ERR_TRUNCATED;
    std::memcpy(out->linebuf, rest, len + 1);
    char *p = out->linebuf;
    char *word;
    while ((word = zt_get_next_word(p, &p)) != nullptr) {
        // Tested only once another word has been found, so blanks after the last permitted word do
        // not count against the maximum.
        if (out->num_terms == TOKENISE_MAX_TERMS)
            return KVO_ERR_TRUNCATED;
        out->terms[out->num_terms++] = word;
    }
    // An expected count of 0 accepts any number of words up to the maximum.
    if (expected != 0 && out->num_terms != expected)
        return KVO_ERR_INVALIDDATA;
    return KVO_SUCCESS;
}

} // extern "C"
