// The string builder over a caller's fixed buffer that keeps counting past its end.
#include "kvo_stringbuf.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// curr only grows; saturate rather than wrap on 32-bit targets so that "did not fit" holds.
void advance(kvo_stringbuf_t *sb, size_t n)
{
    // Comparing against the remaining distance keeps the test itself from wrapping.
    sb->curr =
        n > std::numeric_limits<size_t>::max() - sb->curr ? std::numeric_limits<size_t>::max() : sb->curr + n;
}

// A builder without a buffer only counts.
bool has_room(const kvo_stringbuf_t *sb)
{
    return sb->buf != nullptr && sb->curr < sb->len;
}

// Ends the text at curr, or in the last byte when the count ran past the buffer: with len 10 and
// curr 12 the zero goes to index 9 and the result is false.
kvo_bool_t terminate(kvo_stringbuf_t *sb)
{
    if (sb->buf != nullptr && sb->len != 0) {
        sb->buf[sb->curr < sb->len ? sb->curr : sb->len - 1] = '\0';
    }
    return sb->curr < sb->len;
}

// Two digits when they and a terminator fit, only the high one when just that fits.
void put_byte(kvo_stringbuf_t *sb, unsigned char b, const char *digits)
{
    // With len 8 and curr 6 only the high digit is stored, at index 6, and curr becomes 8, which
    // stops further writes. No terminator is written here, so callers finish with terminate.
    if (sb->buf != nullptr && sb->curr < sb->len && sb->len - sb->curr > 2) {
        sb->buf[sb->curr] = digits[b >> 4];
        sb->buf[sb->curr + 1] = digits[b & 0x0f];
    } else if (sb->buf != nullptr && sb->curr < sb->len && sb->len - sb->curr > 1) {
        sb->buf[sb->curr] = digits[b >> 4];
    }
    advance(sb, 2);
}

// The table ends at an entry whose src is the zero character. The first match wins.
const kvo_stringbuf_transform_t *find_transform(const kvo_stringbuf_transform_t *table, char c)
{
    for (; table != nullptr && table->src != '\0'; ++table) {
        if (table->src == c) {
            return table;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

// The result says whether everything appended so far fits, not just this string; once false it
// stays false, since curr never goes back. With len 8 and curr 5, "hello" stores "he" and moves
// curr to 10.
kvo_bool_t kvo_stringbuf_append(kvo_stringbuf_t *sb, const char *string)
{
    if (sb == nullptr || string == nullptr) {
        return false;
    }
    size_t n = std::strlen(string);
    if (has_room(sb)) {
        kvo_strlcpy(sb->buf + sb->curr, string, sb->len - sb->curr);
    }
    advance(sb, n);
    return sb->curr < sb->len;
}

kvo_bool_t kvo_stringbuf_appendv(kvo_stringbuf_t *sb, va_list ap)
{
    if (sb == nullptr) {
        return false;
    }
    size_t n;
    if (has_room(sb)) {
        // Nothing is appended yet at curr, whatever the caller's buffer held there.
        sb->buf[sb->curr] = '\0';
        // The concatenation starts at the terminator just placed, so n counts the new strings
        // alone.
        n = kvo_strl_concatv(sb->buf + sb->curr, sb->len - sb->curr, ap);
    } else {
        // Without room the strings are still measured, so that curr ends at the length a large
        // enough buffer would need.
        n = kvo_strl_concatv(nullptr, 0, ap);
    }
    advance(sb, n);
    return sb->curr < sb->len;
}

kvo_bool_t kvo_stringbuf_append_strings(kvo_stringbuf_t *sb, ...)
{
    va_list ap;
    va_start(ap, sb);
    kvo_bool_t ok = kvo_stringbuf_appendv(sb, ap);
    va_end(ap);
    return ok;
}

kvo_bool_t kvo_stringbuf_vprintf(kvo_stringbuf_t *sb, const char *format, va_list ap)
{
    if (sb == nullptr || format == nullptr) {
        return false;
    }
    bool room = has_room(sb);
    int n = std::vsnprintf(room ? sb->buf + sb->curr : nullptr, room ? sb->len - sb->curr : 0, format, ap);
    // A formatting error leaves curr as it was.
    if (n < 0) {
        return false;
    }
    advance(sb, static_cast<size_t>(n));
    return sb->curr < sb->len;
}

kvo_bool_t kvo_stringbuf_printf(kvo_stringbuf_t *sb, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    kvo_bool_t ok = kvo_stringbuf_vprintf(sb, format, ap);
    va_end(ap);
    return ok;
}

kvo_bool_t kvo_stringbuf_append_transform(kvo_stringbuf_t *sb, const char *string,
                                          const kvo_stringbuf_transform_t *transform)
{
    if (transform == nullptr) {
        return kvo_stringbuf_append(sb, string);
    }
    if (sb == nullptr || string == nullptr) {
        return false;
    }
    char *out = has_room(sb) ? sb->buf + sb->curr : nullptr;
    // One byte is held back for the terminator; has_room guarantees curr < len, so the subtraction
    // cannot wrap.
    size_t room = out != nullptr ? sb->len - sb->curr - 1 : 0;
    size_t count = 0;
    for (const char *p = string; *p != '\0'; ++p) {
        const kvo_stringbuf_transform_t *t = find_transform(transform, *p);
        // An entry with a null out leaves its character unchanged.
        if (t == nullptr || t->out == nullptr) {
            if (count < room) {
                out[count] = *p;
            }
            ++count;
        } else {
            if (count < room) {
                // The added 1 gives kvo_strlcpy the held-back terminator byte. With room 4 and
                // count 2, a five-character replacement stores two characters and its terminator
                // at index 4, while count grows to 7.
                kvo_strlcpy(out + count, t->out, room - count + 1);
            }
            count += std::strlen(t->out);
        }
    }
    if (out != nullptr) {
        out[count < room ? count : room] = '\0';
    }
    advance(sb, count);
    return sb->curr < sb->len;
}

kvo_bool_t kvo_stringbuf_append_hexbytes(kvo_stringbuf_t *sb, const void *bytes, size_t n,
                                         const kvo_stringbuf_append_hexbytes_options_t *opts)
{
    if (sb == nullptr) {
        return false;
    }
    // Nothing to append: the buffer is not touched, not even to terminate it.
    if (n == 0 || bytes == nullptr) {
        return sb->curr < sb->len;
    }
    const auto *b = static_cast<const unsigned char *>(bytes);
    const char *digits = opts != nullptr && opts->uppercase ? "0123456789ABCDEF" : "0123456789abcdef";

    // Without grouping the output is one run of digits, and every prefix choice except NEVER puts
    // a single "0x" in front.
    if (opts == nullptr || (opts->term.bytes == 0 && opts->line.bytes == 0)) {
        if (opts != nullptr && opts->prefix_each != KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__NEVER) {
            kvo_stringbuf_append(sb, "0x");
        }
        for (size_t i = 0; i < n; ++i) {
            put_byte(sb, b[i], digits);
        }
        return terminate(sb);
    }

    // An unset line size makes all n bytes one line, and an unset term size makes each line one
    // term. Both divisors are thus non-zero, as n is.
    const size_t line_bytes = opts->line.bytes != 0 ? opts->line.bytes : n;
    const size_t term_bytes = opts->term.bytes != 0 ? opts->term.bytes : line_bytes;
    if (opts->prefix_each == KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__START) {
        kvo_stringbuf_append(sb, "0x");
    }
    for (size_t i = 0; i < n; ++i) {
        // Terms are counted from the start of the line, so 5-byte lines with 2-byte terms group as
        // 2, 2, 1 on every full line.
        const size_t in_line = i % line_bytes;
        if (in_line == 0) {
            if (i != 0 && opts->line.separator != nullptr) {
                kvo_stringbuf_append(sb, opts->line.separator);
            }
            if (opts->prefix_each == KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__LINE) {
                kvo_stringbuf_append(sb, "0x");
            }
        }
        if (in_line % term_bytes == 0) {
            // The first term of a line follows the line separator, if any, and gets no term
            // separator of its own.
            if (in_line != 0 && opts->term.separator != nullptr) {
                kvo_stringbuf_append(sb, opts->term.separator);
            }
            if (opts->prefix_each == KVO_STRINGBUF_APPEND_HEXBYTES_OPTIONS_OX__TERM) {
                kvo_stringbuf_append(sb, "0x");
            }
        }
        put_byte(sb, b[i], digits);
    }
    return terminate(sb);
}

} // extern "C"
