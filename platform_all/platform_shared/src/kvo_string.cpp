// Bounded copies, concatenations and printing at an offset.
#include "kvo_string.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// Copies and appends narrow and wide strings within a size that includes the terminator, joins
// argument lists of strings, and formats text while carrying a running offset. The templates do
// the work for both character types. With a usable destination, results count the whole
// untruncated text, so a result at or above the size tells the caller that output was cut.
template <typename Char>
size_t length_of(const Char *s)
{
    size_t n = 0;
    while (s[n] != Char(0)) {
        ++n;
    }
    return n;
}

// With src "hello" and size 4 this stores "hel" plus a terminator and returns 5. Size 0 writes
// nothing and still returns the length.
template <typename Char>
size_t bounded_copy(Char *dst, const Char *src, size_t size)
{
    size_t len = length_of(src);
    if (size != 0) {
        size_t n = len < size - 1 ? len : size - 1;
        std::memmove(dst, src, n * sizeof(Char));
        dst[n] = Char(0);
    }
    return len;
}

// With dst "ab", src "cdef" and size 5, two characters fit, dst becomes "abcd" and the result is
// 6.
template <typename Char>
size_t bounded_append(Char *dst, const Char *src, size_t size)
{
    size_t used = 0;
    while (used < size && dst[used] != Char(0)) {
        ++used;
    }
    // No terminator within size: dst is left alone and the result is size, without the length of
    // src added.
    if (used == size) {
        return size;
    }
    return used + bounded_copy(dst + used, src, size - used);
}

int offset_print(char *at, size_t room, int offset, const char *fmt, va_list ap)
{
    int n = std::vsnprintf(room != 0 ? at : nullptr, room, fmt, ap);
    if (n < 0) {
        return n;
    }
    // Callers pass a non-negative offset, so this subtraction cannot overflow, whereas testing
    // offset + n could.
    if (n > INT_MAX - offset) {
        return -1;
    }
    return offset + n;
}

} // namespace

extern "C" {

size_t kvo_strlcpy(char *dst, const char *src, size_t size)
{
    return bounded_copy(dst, src, size);
}

size_t kvo_strlcat(char *dst, const char *src, size_t size)
{
    return bounded_append(dst, src, size);
}

size_t kvo_wcslcpy(wchar_t *dst, const wchar_t *src, size_t size)
{
    return bounded_copy(dst, src, size);
}

size_t kvo_wcslcat(wchar_t *dst, const wchar_t *src, size_t size)
{
    return bounded_append(dst, src, size);
}

size_t kvo_strl_concatv(char *dst, size_t size, va_list ap)
{
    size_t total = 0;
    // A size of 0 only measures; dst is not touched and may be null.
    if (size == 0) {
        for (const char *s = va_arg(ap, const char *); s != nullptr; s = va_arg(ap, const char *)) {
            total += std::strlen(s);
        }
        return total;
    }
    if (dst == nullptr) {
        return 0;
    }
    total = strnlen(dst, size);
    if (total == size) {
        return 0;
    }
    bool cut = false;
    for (const char *s = va_arg(ap, const char *); s != nullptr; s = va_arg(ap, const char *)) {
        size_t len = std::strlen(s);
        // This guard also protects the subtraction below: after a cut, total can exceed size - 1
        // and the difference would wrap. Later strings are then only counted.
        if (!cut) {
            if (len <= size - 1 - total) {
                std::memcpy(dst + total, s, len);
            } else {
                std::memcpy(dst + total, s, size - 1 - total);
                dst[size - 1] = '\0';
                cut = true;
            }
        }
        total += len;
    }
    // memcpy brings no terminator along, so an uncut result gets its own here.
    if (!cut) {
        dst[total] = '\0';
    }
    return total;
}

size_t kvo_strl_concat(char *dst, size_t size, ...)
{
    va_list ap;
    va_start(ap, size);
    size_t n = kvo_strl_concatv(dst, size, ap);
    va_end(ap);
    return n;
}

int kvo_offset_vsnprintf(char *buffer, size_t size, int offset, const char *fmt, va_list ap)
{
    // A negative offset is handed back unchanged, so an earlier error survives a chain of calls.
    if (offset < 0) {
        return offset;
    }
    size_t off = static_cast<size_t>(offset);
    return offset_print(buffer, off < size ? size - off : 0, offset, fmt, ap);
}

int kvo_offset_snprintf(char *buffer, size_t size, int offset, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = kvo_offset_vsnprintf(buffer, size, offset, fmt, ap);
    va_end(ap);
    return n;
}

int kvo_offset_vsnprintf2(char *buffer, size_t size, int offset, const char *fmt, va_list ap)
{
    if (offset < 0) {
        return offset;
    }
    size_t off = static_cast<size_t>(offset);
    // Past the end nothing is written, but the offset keeps growing by the full formatted length.
    if (off >= size) {
        return offset_print(nullptr, 0, offset, fmt, ap);
    }
    return offset_print(buffer + off, size - off, offset, fmt, ap);
}

int kvo_offset_snprintf2(char *buffer, size_t size, int offset, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = kvo_offset_vsnprintf2(buffer, size, offset, fmt, ap);
    va_end(ap);
    return n;
}

} // extern "C"
