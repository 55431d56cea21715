// Character tests shared by the parsers of this library. Bytes are unsigned; whitespace is the C
// locale's set; case folding is ASCII only, so results never depend on the process locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zt_hex.h"
#include "zt_string.h"

namespace tarvo_text {

constexpr bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr bool is_alnum(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline int hex_value(char c)
{
    return zt_hexchar_to_value(static_cast<unsigned char>(c));
}

constexpr char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// True when text begins with prefix, ignoring case.
constexpr bool istarts_with(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

inline const char *skip_space(const char *p)
{
    return zt_str_skip_whitespace(p);
}

inline char hex_digit(unsigned v)
{
    return zt_value_to_hexchar(v);
}

// One decimal field as sscanf's "%u" or "%d" reads it: blanks, an optional sign, digits. The
// position behind the digits, or nullptr when there are none. fits tells whether the number,
// sign included, lies in 0 to limit (value is 0 when not): the digit run is read in full where
// sscanf would wrap it (differently on 32-bit and 64-bit targets), and a non-zero negative
// number never fits where sscanf would negate it modulo 2^32.
inline const char *scan_decimal(const char *p, uint32_t limit, uint32_t &value, bool &fits)
{
    p = skip_space(p);
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    if (!is_digit(*p))
        return nullptr;
    uint64_t v = 0;
    fits = true;
    for (; is_digit(*p); ++p) {
        if (fits) {
            v = v * 10 + static_cast<uint64_t>(*p - '0');
            fits = v <= limit;
        }
    }
    fits = fits && !(negative && v != 0);
    value = static_cast<uint32_t>(fits ? v : 0);
    return p;
}

} // namespace tarvo_text
