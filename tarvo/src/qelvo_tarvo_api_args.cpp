// The command handlers' argument reader and the strict conversions of their arguments.
#include "qelvo_tarvo_api_args.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "zapi_parse.h"

namespace qelvo_api {

namespace {

// The blanks of scanf in the C locale; CR and LF are already gone from a cleaned line.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr size_t kMaxEntries = 64;
constexpr size_t kMaxTxChannelName = 63;
// A slot list's channel numbers: digits only, so no sign.
constexpr Range kSlotNumber{0, INT32_MAX};

// Calls f(piece) for each piece of text between separators; stops at the first false.
template <typename F>
bool each_piece(std::string_view text, char separator, F f)
{
    for (;;) {
        const size_t end = text.find(separator);
        if (!f(text.substr(0, end))) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(end + 1);
    }
}

bool piece_number(std::string_view piece, Range range)
{
    int64_t value = 0;
    return zapi_parse_decimal(piece.data(), piece.size(), range.min, range.max, &value) == KVO_SUCCESS;
}

// "numbers@name" with at most max_numbers rx channel numbers separated by ":".
bool association_ok(std::string_view piece, size_t max_numbers)
{
    const size_t at = piece.find('@');
    if (piece.size() - at - 1 > kMaxTxChannelName) {
        return false;
    }
    size_t numbers = 0;
    return each_piece(piece.substr(0, at), ':', [&](std::string_view n) {
        return ++numbers <= max_numbers && piece_number(n, kSlotNumber);
    });
}

} // namespace

void ArgReader::skip_blanks()
{
    while (is_blank(*p_)) {
        ++p_;
    }
}

ArgReader &ArgReader::skip(int words)
{
    for (int i = 0; i < words && ok_; ++i) {
        skip_blanks();
        if (*p_ == '\0') {
            ok_ = false;
            break;
        }
        while (*p_ != '\0' && !is_blank(*p_)) {
            ++p_;
        }
    }
    return *this;
}

ArgReader &ArgReader::take(char *out, size_t width, bool to_bang)
{
    if (!ok_) {
        return *this;
    }
    skip_blanks();
    size_t n = 0;
    while (p_[n] != '\0' && (to_bang ? p_[n] != '!' : !is_blank(p_[n]))) {
        ++n;
    }
    // Blanks before "!" that the rest's buffer has no room for are dropped; anything else beyond
    // the buffer makes the argument too long.
    size_t text = n;
    while (to_bang && text > width && is_blank(p_[text - 1])) {
        --text;
    }
    // A missing argument, or one that its field cannot hold whole.
    if (n == 0 || text > width) {
        ok_ = false;
        return *this;
    }
    const size_t kept = std::min(n, width);
    std::memcpy(out, p_, kept);
    out[kept] = '\0';
    p_ += n;
    return *this;
}

bool number(const char *text, Range range, int64_t &out)
{
    size_t length = std::strlen(text);
    while (length > 0 && is_blank(text[length - 1])) {
        --length;
    }
    // A sign is part of a whole decimal: "+1" is 1, and "-0" is 0 also where the type is unsigned.
    // The parser takes a "-" only, and only where its range is negative: the range is checked here.
    if (length > 1 && text[0] == '+' && text[1] != '-') {
        ++text;
        --length;
    }
    int64_t value = 0;
    if (zapi_parse_decimal(text, length, INT64_MIN, INT64_MAX, &value) != KVO_SUCCESS || value < range.min ||
        value > range.max) {
        return false;
    }
    out = value;
    return true;
}

bool address(const char *text, uint32_t &out)
{
    return zapi_parse_ipv4(text, std::strlen(text), &out) == KVO_SUCCESS;
}

bool optional_address(const char *text, uint32_t &out)
{
    if (std::strcmp(text, "0") == 0) {
        out = 0;
        return true;
    }
    return address(text, out);
}

bool mac_text(const char *text)
{
    return zapi_parse_mac_text(text, std::strlen(text)) == KVO_SUCCESS;
}

bool txflow_slots_ok(char *slots)
{
    zapi_parse_drop_trailing_whitespace(slots);
    size_t entries = 0;
    return each_piece(slots, ':', [&](std::string_view piece) {
        return ++entries <= kMaxEntries && piece_number(piece, kSlotNumber);
    });
}

bool unicast_slots_ok(const char *slots)
{
    size_t entries = 0;
    return each_piece(slots, ':', [&](std::string_view piece) {
        if (piece.find('@') == std::string_view::npos) {
            return true;
        }
        return ++entries <= kMaxEntries && association_ok(piece, 1);
    });
}

bool multicast_slots_ok(const char *slots)
{
    size_t entries = 0;
    return each_piece(slots, ';', [&](std::string_view piece) {
        if (piece.find('@') == std::string_view::npos) {
            return true;
        }
        return ++entries <= kMaxEntries && association_ok(piece, kMaxEntries);
    });
}

} // namespace qelvo_api
