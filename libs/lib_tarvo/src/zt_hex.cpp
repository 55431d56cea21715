// Hexadecimal conversion in its several layouts.
#include "zt_hex.h"

#include <cctype>
#include <cstring>

namespace {

// Converts bytes to hexadecimal text and back. The writers share to_hex, which differs by digit
// table and separator, while the readers differ in what they accept between digits and in how they
// treat text that ends early. The readers return a byte count, so callers compare it with n to
// learn whether the input sufficed. The shared digit lookup is zt_hexchar_to_value, which gives -1
// for anything that is not a hex digit, the terminator included.
const char kLower[] = "0123456789abcdef";
const char kUpper[] = "0123456789ABCDEF";

int digit(char c)
{
    return zt_hexchar_to_value(static_cast<unsigned char>(c));
}

// hex must hold 2n digits, the separators and a terminator. The result is the number of bytes
// converted, not the length of the text.
size_t to_hex(const void *bytes, size_t n, char *hex, const char *digits, const char *pad, size_t padlen,
              size_t period)
{
    const auto *b = static_cast<const unsigned char *>(bytes);
    char *out = hex;
    for (size_t i = 0; i < n; ++i) {
        // Separators go between groups and not in front of the first: four bytes 01 02 03 04 with
        // period 2 and ":" give "0102:0304". A period of 0 turns them off.
        if (i != 0 && period != 0 && i % period == 0) {
            std::memcpy(out, pad, padlen);
            out += padlen;
        }
        *out++ = digits[b[i] >> 4];
        *out++ = digits[b[i] & 0x0f];
    }
    *out = '\0';
    return n;
}

} // namespace

extern "C" {

int zt_hexchar_to_value(int ch)
{
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

char zt_value_to_hexchar(unsigned n)
{
    return kLower[n & 0x0f];
}

char zt_value_to_hexchar_upper(unsigned n)
{
    return kUpper[n & 0x0f];
}

size_t zt_bytes_to_hex(const void *bytes, size_t n, char *hex)
{
    return to_hex(bytes, n, hex, kLower, nullptr, 0, 0);
}

size_t zt_bytes_to_hex_upper(const void *bytes, size_t n, char *hex)
{
    return to_hex(bytes, n, hex, kUpper, nullptr, 0, 0);
}

size_t zt_bytes_to_hex_padded(const void *bytes, size_t n, char *hex, const char *pad, size_t period)
{
    // Without a pad text the period is cleared, so to_hex does not reach its memcpy with a null
    // source.
    if (pad == nullptr) {
        period = 0;
    }
    return to_hex(bytes, n, hex, kLower, pad, pad != nullptr ? std::strlen(pad) : 0, period);
}

size_t zt_bytes_to_hex_padded_char(const void *bytes, size_t n, char *hex, char pad, size_t period)
{
    return to_hex(bytes, n, hex, kLower, &pad, 1, period);
}

// Text that ends early is padded with zeros and still counts as n bytes, so "abc" with n = 4 gives
// ab c0 00 00 and returns 4. A character that is not a digit stops the conversion instead, and the
// count of finished bytes is returned.
size_t zt_hex_to_bytes(const char *hex, void *bytes, size_t n)
{
    auto *b = static_cast<unsigned char *>(bytes);
    const char *p = hex;
    for (size_t i = 0; i < n; ++i) {
        if (p[0] == '\0') {
            std::memset(b + i, 0, n - i);
            return n;
        }
        int hi = digit(p[0]);
        if (hi < 0) {
            return i;
        }
        if (p[1] == '\0') {
            b[i] = static_cast<unsigned char>(hi << 4);
            std::memset(b + i + 1, 0, n - i - 1);
            return n;
        }
        int lo = digit(p[1]);
        if (lo < 0) {
            return i;
        }
        b[i] = static_cast<unsigned char>((hi << 4) | lo);
        p += 2;
    }
    return n;
}

// Checks length and digits up front, so bytes stays untouched on failure and the early-end padding
// of zt_hex_to_bytes cannot occur.
size_t zt_hex_to_bytes_exact(const char *hex, void *bytes, size_t n)
{
    if (hex == nullptr || n == 0 || strnlen(hex, 2 * n + 1) != 2 * n) {
        return 0;
    }
    for (size_t i = 0; i < 2 * n; ++i) {
        if (digit(hex[i]) < 0) {
            return 0;
        }
    }
    return zt_hex_to_bytes(hex, bytes, n);
}

// Whitespace may stand before either digit of a byte. Bytes beyond the returned count are not
// cleared, unlike in zt_hex_to_bytes.
size_t zt_hex_to_bytes_ws(const char *hex, void *bytes, size_t n)
{
    auto *b = static_cast<unsigned char *>(bytes);
    const char *p = hex;
    for (size_t i = 0; i < n; ++i) {
        while (std::isspace(static_cast<unsigned char>(*p))) {
            ++p;
        }
        int hi = digit(*p);
        if (hi < 0) {
            return i;
        }
        ++p;
        while (std::isspace(static_cast<unsigned char>(*p))) {
            ++p;
        }
        int lo = digit(*p);
        // A single digit at the end becomes the high half and counts as a byte: "41 7" gives 41 70
        // and returns 2.
        if (lo < 0) {
            b[i] = static_cast<unsigned char>(hi << 4);
            return i + 1;
        }
        ++p;
        b[i] = static_cast<unsigned char>((hi << 4) | lo);
    }
    return n;
}

size_t zt_hex_to_bytes_padded(const char *hex, void *bytes, size_t n)
{
    auto *b = static_cast<unsigned char *>(bytes);
    const char *p = hex;
    // Everything that is not a hex digit is skipped, so a separator containing letters from a to f
    // would be read as data. p is captured by reference so that progress carries over between
    // calls.
    auto next_digit = [&p]() {
        while (*p != '\0' && digit(*p) < 0) {
            ++p;
        }
        return *p != '\0' ? digit(*p++) : -1;
    };
    for (size_t i = 0; i < n; ++i) {
        int hi = next_digit();
        if (hi < 0) {
            return i;
        }
        int lo = next_digit();
        if (lo < 0) {
            b[i] = static_cast<unsigned char>(hi << 4);
            return i;
        }
        b[i] = static_cast<unsigned char>((hi << 4) | lo);
    }
    return n;
}

size_t zt_hex_to_bytes_with_periodic_separator(const char *hex, void *bytes, size_t n, char sep,
                                               size_t period)
{
    auto *b = static_cast<unsigned char *>(bytes);
    const char *p = hex;
    for (size_t i = 0; i < n; ++i) {
        int hi = digit(p[0]);
        if (hi < 0) {
            return i;
        }
        // p[1] is read after p[0] proved to be a digit, so the terminator is not passed.
        int lo = digit(p[1]);
        if (lo < 0) {
            return i;
        }
        b[i] = static_cast<unsigned char>((hi << 4) | lo);
        p += 2;
        // Returns before looking for a separator, so text after the last byte is not examined;
        // from_formatted checks the length itself for that reason.
        if (i + 1 == n) {
            return n;
        }
        if (period != 0 && (i + 1) % period == 0) {
            if (*p != sep) {
                return i + 1;
            }
            ++p;
        }
    }
    return n;
}

size_t zt_hex_to_bytes_with_separator(const char *hex, void *bytes, size_t n, char sep)
{
    return zt_hex_to_bytes_with_periodic_separator(hex, bytes, n, sep, 1);
}

} // extern "C"
