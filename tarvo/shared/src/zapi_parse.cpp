// Word and number parser of the example utilities.
#include "zapi_parse.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Reads words, 16-bit ids and ranges from the front of a text, and whole texts that must match one
// form exactly. The front readers skip or stop at white space and hand back where they stopped, so
// calls can be chained along one line; lists are built from ranges and ranges from single numbers.
// The whole-text readers take a length instead, go digit by digit without strtol, and write their
// output last, after every check has passed. Characters are cast to unsigned char first because
// the ctype functions are undefined for negative values.
bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// False for the terminating NUL, so callers can test the character after a "-" or "," without a
// separate end check.
bool is_digit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

const char *skip_space(const char *text)
{
    while (*text != '\0' && is_space(*text)) {
        ++text;
    }
    return text;
}

} // namespace

char *zapi_parse_drop_whitespace(char *text)
{
    return const_cast<char *>(skip_space(text));
}

size_t zapi_parse_word_len(const char *text)
{
    size_t n = 0;
    while (text[n] != '\0' && !is_space(text[n])) {
        ++n;
    }
    return n;
}

char *zapi_parse_next_word(char *text, char **next)
{
    char *word = zapi_parse_drop_whitespace(text);
    if (*word == '\0') {
        return nullptr;
    }
    // For "ab cd" the blank is overwritten and *next points to "cd". For a last word, *next points
    // to the terminating NUL, so the following call returns NULL.
    char *end = word + zapi_parse_word_len(word);
    if (*end != '\0') {
        *end++ = '\0';
    }
    if (next != nullptr) {
        *next = end;
    }
    return word;
}

size_t zapi_parse_get_next_word(const char *text, char *buffer, size_t size, const char **next)
{
    const char *word = skip_space(text);
    if (*word == '\0') {
        return 0;
    }
    const size_t len = zapi_parse_word_len(word);
    if (buffer != nullptr && size > 0) {
        // One byte is reserved for the terminator: "hello" with size 4 is stored as "hel" while 5
        // is returned, so a result of at least size tells the caller that the word was cut.
        const size_t n = len < size - 1 ? len : size - 1;
        std::memcpy(buffer, word, n);
        buffer[n] = '\0';
    }
    if (next != nullptr) {
        *next = word + len;
    }
    return len;
}

kvo_error_t zapi_parse_uint16(const char *text, uint16_t *value, const char **next)
{
    char *end = nullptr;
    errno = 0;
    // Base 0 means "0x10" reads as 16 and "010" as 8; leading white space and a sign are accepted
    // too. A number too big for long is clamped by strtol and so lands in the range checks below.
    const long v = std::strtol(text, &end, 0);
    if (next != nullptr) {
        *next = end;
    }
    if (end == text) {
        *value = 0;
        return KVO_ERR_NODATA;
    }
    if (v < 0) {
        *value = 0;
        return KVO_ERR_RANGE;
    }
    if (v > UINT16_MAX) {
        *value = UINT16_MAX;
        return KVO_ERR_RANGE;
    }
    *value = static_cast<uint16_t>(v);
    return KVO_SUCCESS;
}

kvo_error_t zapi_parse_range(const char *text, zapi_parse_range_t *range, const char **next)
{
    const char *unused = nullptr;
    if (next == nullptr) {
        next = &unused;
    }
    const char *p = text;
    uint16_t lo = 0;
    kvo_error_t rc = zapi_parse_uint16(text, &lo, &p);
    if (rc != KVO_SUCCESS) {
        *next = text;
        return rc;
    }
    // A lower bound of 0 ends the range at once: "0-5" gives {0, 0} with *next at "-5".
    if (lo == 0) {
        *range = {0, 0};
        *next = p;
        return KVO_SUCCESS;
    }
    if (*p != '-') {
        *range = {lo, lo};
        *next = p;
        return KVO_SUCCESS;
    }
    // Checking for a digit keeps strtol from skipping blanks or taking a sign after the "-".
    if (!is_digit(p[1])) {
        // "9-": open-ended, hi 0.
        *range = {lo, 0};
        *next = p + 1;
        return KVO_SUCCESS;
    }
    uint16_t hi = 0;
    rc = zapi_parse_uint16(p + 1, &hi, &p);
    if (rc != KVO_SUCCESS) {
        *next = text;
        return rc;
    }
    // "9-3" is refused, whereas "9-0" passes and equals the open-ended "9-".
    if (hi != 0 && hi < lo) {
        *next = text;
        return KVO_ERR_INVALIDDATA;
    }
    *range = {lo, hi};
    *next = p;
    return KVO_SUCCESS;
}

kvo_error_t zapi_parse_ranges(const char *text, zapi_parse_range_t *ranges, size_t *count, const char **next)
{
    if (text == nullptr || ranges == nullptr || count == nullptr || *count < 1) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    const char *p = text;
    kvo_error_t rc = zapi_parse_range(text, &ranges[0], &p);
    if (rc != KVO_SUCCESS) {
        *count = 0;
        if (next != nullptr) {
            *next = text;
        }
        return rc;
    }
    size_t n = 1;
    // On entry *count is the capacity. "1-4,9,12-" with room for 8 gives {1,4}, {9,9}, {12,0} and
    // a count of 3. A comma not followed by a digit ends the list.
    while (n < *count && p[0] == ',' && is_digit(p[1])) {
        const char *q = p;
        rc = zapi_parse_range(p + 1, &ranges[n], &q);
        if (rc != KVO_SUCCESS) {
            if (rc == KVO_ERR_NODATA) {
                rc = KVO_SUCCESS;
            }
            break;
        }
        ++n;
        p = q;
    }
    // Steps over one comma, so with room for 2 the text "1,2,3" leaves *next at "3" and the caller
    // can continue there. If a later range failed, *next is the start of that range and the ranges
    // before it are still counted.
    if (*p == ',') {
        ++p;
    }
    *count = n;
    if (next != nullptr) {
        *next = p;
    }
    return rc;
}

char *zapi_parse_drop_trailing_whitespace(char *text)
{
    size_t n = std::strlen(text);
    while (n > 0 && is_space(text[n - 1])) {
        text[--n] = '\0';
    }
    return text;
}

kvo_error_t zapi_parse_decimal(const char *text, size_t length, int64_t min, int64_t max, int64_t *value)
{
    if (text == nullptr || value == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    size_t i = 0;
    // With min at 0 or above the "-" is not taken as a sign and fails the digit check, so "-5" is
    // then KVO_ERR_INVALIDDATA, not KVO_ERR_RANGE.
    const bool negative = min < 0 && length > 0 && text[0] == '-';
    if (negative) {
        ++i;
    }
    if (i == length) {
        return KVO_ERR_INVALIDDATA;
    }
    // The magnitude is kept at most 2^63, which every int64_t bound lies within.
    constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX) + 1;
    uint64_t magnitude = 0;
    bool too_large = false;
    for (; i < length; ++i) {
        if (!is_digit(text[i])) {
            return KVO_ERR_INVALIDDATA;
        }
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, so the magnitude cannot wrap. From 922337203685477580, a digit
        // 8 gives exactly 2^63 and is accepted; a digit 9 lowers the limit to 922337203685477579
        // and is too large.
        if (magnitude > (kLimit - digit) / 10) {
            too_large = true; // digits are still checked to the end
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (too_large) {
        return KVO_ERR_RANGE;
    }
    int64_t v;
    if (negative) {
        // 2^63 has no positive int64_t form, so negating it after a cast would overflow; INT64_MIN
        // is given directly.
        v = magnitude == kLimit ? INT64_MIN : -static_cast<int64_t>(magnitude);
    } else {
        if (magnitude == kLimit) {
            return KVO_ERR_RANGE;
        }
        v = static_cast<int64_t>(magnitude);
    }
    if (v < min || v > max) {
        return KVO_ERR_RANGE;
    }
    *value = v;
    return KVO_SUCCESS;
}

kvo_error_t zapi_parse_ipv4(const char *text, size_t length, uint32_t *value)
{
    if (text == nullptr || value == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    uint32_t address = 0;
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        size_t end = start;
        while (end < length && text[end] != '.') {
            ++end;
        }
        // Not the last part: a "." must follow; the last runs to the end of the text.
        if ((part < 3) == (end == length)) {
            return KVO_ERR_INVALIDDATA;
        }
        int64_t byte = 0;
        // The length limit refuses "0001", though its value would fit; "001" is read as decimal 1.
        // An empty part or 256 also ends as KVO_ERR_INVALIDDATA.
        if (end - start > 3 || zapi_parse_decimal(text + start, end - start, 0, 255, &byte) != KVO_SUCCESS) {
            return KVO_ERR_INVALIDDATA;
        }
        address = (address << 8) | static_cast<uint32_t>(byte);
        start = end + 1;
    }
    *value = address;
    return KVO_SUCCESS;
}

kvo_error_t zapi_parse_mac_text(const char *text, size_t length)
{
    if (text == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (length != 12) {
        return KVO_ERR_INVALIDDATA;
    }
    // Upper and lower case digits both pass. A NUL inside the length is not a hexadecimal digit
    // and ends the check.
    for (size_t i = 0; i < length; ++i) {
        if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
            return KVO_ERR_INVALIDDATA;
        }
    }
    return KVO_SUCCESS;
}
