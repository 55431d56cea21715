// Text forms of EUI-48 and EUI-64 identifiers.
#include "zt_eui.h"

#include <cstring>

#include "zt_hex.h"

namespace {

// Plain digits: the whole text must be exactly 2n hex digits.
kvo_error_t from_plain(uint8_t *out, size_t n, const char *str)
{
    if (str == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Looking one character past 2n is enough to detect a text that is too long without scanning
    // all of it.
    size_t len = strnlen(str, 2 * n + 1);
    // Digits are checked before the length, so a short text with a bad character reports
    // KVO_ERR_INVALIDDATA and not KVO_ERR_TRUNCATED. out is not written until both checks pass.
    for (size_t i = 0; i < len; ++i) {
        if (zt_hexchar_to_value(static_cast<unsigned char>(str[i])) < 0) {
            return KVO_ERR_INVALIDDATA;
        }
    }
    if (len < 2 * n) {
        return KVO_ERR_TRUNCATED;
    }
    if (len > 2 * n) {
        return KVO_ERR_INVALIDDATA;
    }
    zt_hex_to_bytes(str, out, n);
    return KVO_SUCCESS;
}

// Groups of period bytes joined by ':'; the text must end right behind the last byte.
kvo_error_t from_formatted(uint8_t *out, size_t n, size_t period, const char *str)
{
    if (str == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Two digits per byte plus the separators between groups: 8 bytes by 2 give 16 + 3 = 19
    // characters, 6 bytes by 1 give 12 + 5 = 17. period must be nonzero and n at most 8, the size
    // of tmp.
    const size_t text_len = 2 * n + (n / period - 1);
    uint8_t tmp[8];
    if (strnlen(str, text_len + 1) != text_len ||
        zt_hex_to_bytes_with_periodic_separator(str, tmp, n, ':', period) != n) {
        return KVO_ERR_INVALIDDATA;
    }
    std::memcpy(out, tmp, n);
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

// str needs room for 17 characters, the terminator included.
char *zt_eui64_to_str(const uint8_t eui64[8], char *str)
{
    zt_bytes_to_hex(eui64, 8, str);
    return str;
}

// str needs 20 characters: 16 digits, 3 colons and the terminator.
char *zt_eui64_to_formatted_str(const uint8_t eui64[8], char *str)
{
    zt_bytes_to_hex_padded_char(eui64, 8, str, ':', 2);
    return str;
}

kvo_error_t zt_eui64_from_str(uint8_t eui64[8], const char *str)
{
    return from_plain(eui64, 8, str);
}

kvo_error_t zt_eui64_from_formatted_str(uint8_t eui64[8], const char *str)
{
    return from_formatted(eui64, 8, 2, str);
}

void zt_eui64_from_eui48(uint8_t eui64[8], const uint8_t eui48[6])
{
    // Built in tmp first so that the two arrays may overlap. The first byte is copied unchanged,
    // unlike in the modified EUI-64 of IPv6 interface identifiers.
    uint8_t tmp[8] = {eui48[0], eui48[1], eui48[2], 0xff, 0xfe, eui48[3], eui48[4], eui48[5]};
    std::memcpy(eui64, tmp, sizeof tmp);
}

char *zt_eui48_to_str(const uint8_t eui48[6], char *str)
{
    zt_bytes_to_hex(eui48, 6, str);
    return str;
}

char *zt_eui48_to_formatted_str(const uint8_t eui48[6], char *str)
{
    zt_bytes_to_hex_padded_char(eui48, 6, str, ':', 1);
    return str;
}

kvo_error_t zt_eui48_from_str(uint8_t eui48[6], const char *str)
{
    return from_plain(eui48, 6, str);
}

kvo_error_t zt_eui48_from_formatted_str(uint8_t eui48[6], const char *str)
{
    return from_formatted(eui48, 6, 1, str);
}

// eui48 is written in either case; the result tells whether the two dropped bytes were the ff fe
// filler that zt_eui64_from_eui48 inserts.
kvo_bool_t zt_eui48_from_eui64(uint8_t eui48[6], const uint8_t eui64[8])
{
    uint8_t tmp[6] = {eui64[0], eui64[1], eui64[2], eui64[5], eui64[6], eui64[7]};
    kvo_bool_t from48 = eui64[3] == 0xff && eui64[4] == 0xfe;
    std::memcpy(eui48, tmp, sizeof tmp);
    return from48;
}

} // extern "C"
