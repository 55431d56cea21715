// Word and number parser of the example utilities.
#include "zapi_parse.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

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
