// Character tests shared by the parsers of this library. Bytes are unsigned; whitespace is the C
// locale's set; case folding is ASCII only, so results never depend on the process locale.
#pragma once

#include <cstddef>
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

} // namespace tarvo_text
