// The command handlers' argument reader and the checks of numbers and slot lists.
#include "qelvo_tarvo_api_args.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qelvo_api {

namespace {

// The blanks of scanf in the C locale; CR and LF are already gone from a cleaned line.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr size_t kMaxEntries = 64;
constexpr size_t kMaxTxChannelName = 63;
constexpr int kMaxNumber = 0xFFFF;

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

// atoi's reading of text, saturated.
int read_int(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && is_blank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulated as a negative value so that INT_MIN itself fits.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 - (text[i] - '0');
        if (value < INT_MIN) {
            return negative ? INT_MIN : INT_MAX;
        }
    }
    if (negative) {
        return static_cast<int>(value);
    }
    return value < -static_cast<int64_t>(INT_MAX) ? INT_MAX : static_cast<int>(-value);
}

// "numbers@name" with at most max_numbers numbers separated by ":", each a valid rx channel.
bool association_ok(std::string_view piece, size_t max_numbers)
{
    const size_t at = piece.find('@');
    if (piece.size() - at - 1 > kMaxTxChannelName) {
        return false;
    }
    size_t numbers = 0;
    return each_piece(piece.substr(0, at), ':', [&](std::string_view n) {
        return ++numbers <= max_numbers && number_ok(read_int(n), false);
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
    for (int i = 0; i < words && !stopped_; ++i) {
        skip_blanks();
        if (*p_ == '\0') {
            stopped_ = true;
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
    if (stopped_) {
        return *this;
    }
    skip_blanks();
    size_t n = 0;
    while (n < width && p_[n] != '\0' && (to_bang ? p_[n] != '!' : !is_blank(p_[n]))) {
        ++n;
    }
    if (n == 0) {
        stopped_ = true;
        return *this;
    }
    std::memcpy(out, p_, n);
    out[n] = '\0';
    p_ += n;
    ++count_;
    return *this;
}

int to_int(const char *text)
{
    return read_int(text);
}

bool number_ok(int n, bool zero_allowed)
{
    return n <= kMaxNumber && (zero_allowed ? n >= 0 : n >= 1);
}

bool txflow_slots_ok(const char *slots)
{
    size_t entries = 0;
    return each_piece(slots, ':', [&](std::string_view piece) {
        return ++entries <= kMaxEntries && number_ok(read_int(piece), true);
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
