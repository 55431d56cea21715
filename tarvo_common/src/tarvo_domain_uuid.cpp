// The 16-byte domain uuid and its text forms.
#include "tarvo_domain_uuid.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "tarvo_text.hpp"

using namespace tarvo_text;

// The loops and dash positions assume 16 bytes. Text takes 32 digits, plus 4 dashes and the
// terminator for 37, or the terminator alone for 33.
static_assert(sizeof(tarvo_domain_uuid_t) == 16);
static_assert(sizeof(tarvo_domain_uuid_string_t) == 37 && sizeof(tarvo_domain_uuid_hex_t) == 33);

namespace {

// A null uuid gives false, so it counts as neither none nor unknown.
bool all_bytes(const tarvo_domain_uuid_t *uuid, uint8_t value)
{
    return uuid && std::all_of(std::begin(uuid->data), std::end(uuid->data),
                               [value](uint8_t b) { return b == value; });
}

bool ends_text(char c)
{
    return c == '\0' || c == ',' || is_space(c);
}

// A dash goes before these bytes, which gives digit groups of 8-4-4-4-12.
bool is_canon_dash_position(int byte)
{
    return byte == 4 || byte == 6 || byte == 8 || byte == 10;
}

} // namespace

extern "C" {

int tarvo_domain_uuid_cmp(tarvo_domain_uuid_t a, tarvo_domain_uuid_t b)
{
    // Bytes compare as unsigned from the first on; only the sign of the result has meaning.
    return std::memcmp(a.data, b.data, sizeof a.data);
}

kvo_bool_t tarvo_domain_handler_is_pgid_none(const tarvo_domain_uuid_t *uuid)
{
    return all_bytes(uuid, 0);
}

kvo_bool_t tarvo_domain_handler_is_pgid_unknown(const tarvo_domain_uuid_t *uuid)
{
    return all_bytes(uuid, 0xFF);
}

kvo_error_t tarvo_domain_uuid_to_hex(const tarvo_domain_uuid_t *uuid, tarvo_domain_uuid_hex_t *hex)
{
    if (!uuid || !hex)
        return KVO_ERR_INVALIDPARAMETER;
    zt_bytes_to_hex(uuid->data, sizeof uuid->data, hex->str);
    return KVO_SUCCESS;
}

kvo_error_t tarvo_domain_uuid_from_hex(const char *text, tarvo_domain_uuid_t *uuid)
{
    if (!uuid)
        return KVO_ERR_INVALIDPARAMETER;
    std::memset(uuid->data, 0, sizeof uuid->data);
    if (!text)
        return KVO_ERR_INVALIDDATA;
    // Digits are collected in a local copy, so a failure halfway leaves the caller's uuid all zero
    // instead of partly filled.
    tarvo_domain_uuid_t parsed{};
    for (size_t i = 0; i < sizeof parsed.data; ++i) {
        const int hi = hex_value(text[2 * i]);
        // Leaving at the first non-digit, the terminator included, keeps the next read inside a
        // short text.
        if (hi < 0)
            return KVO_ERR_INVALIDDATA;
        const int lo = hex_value(text[2 * i + 1]);
        if (lo < 0)
            return KVO_ERR_INVALIDDATA;
        parsed.data[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    // Exactly 32 digits are accepted; anything after them is an error.
    if (text[2 * sizeof parsed.data] != '\0')
        return KVO_ERR_INVALIDDATA;
    *uuid = parsed;
    return KVO_SUCCESS;
}

kvo_error_t tarvo_domain_uuid_to_string(const tarvo_domain_uuid_t *uuid, tarvo_domain_uuid_string_t *str)
{
    if (!uuid || !str)
        return KVO_ERR_INVALIDPARAMETER;
    char *p = str->str;
    for (int i = 0; i < 16; ++i) {
        if (is_canon_dash_position(i))
            *p++ = '-';
        *p++ = hex_digit(uuid->data[i] >> 4);
        *p++ = hex_digit(uuid->data[i]);
    }
    *p = '\0';
    return KVO_SUCCESS;
}

kvo_error_t tarvo_domain_uuid_parse(const char *text, tarvo_domain_uuid_t *uuid, const char **next)
{
    return tarvo_domain_uuid_parse_with_options(text, uuid, next, nullptr);
}

kvo_error_t tarvo_domain_uuid_from_string(const char *text, tarvo_domain_uuid_t *uuid)
{
    // Accepts just the 36-character dashed form, with no space around it and nothing after it.
    const tarvo_domain_uuid_parse_options_t exact = {TARVO_DOMAIN_UUID_PARSE__LENGTH__EXACT,
                                                     TARVO_DOMAIN_UUID_PARSE__SEPARATORS__CANON,
                                                     TARVO_DOMAIN_UUID_PARSE__PADDING__NONE};
    return tarvo_domain_uuid_parse_with_options(text, uuid, nullptr, &exact);
}

kvo_error_t tarvo_domain_uuid_parse_with_options(const char *text, tarvo_domain_uuid_t *uuid,
                                                 const char **next,
                                                 const tarvo_domain_uuid_parse_options_t *options)
{
    if (!uuid)
        return KVO_ERR_INVALIDPARAMETER;
    static const tarvo_domain_uuid_parse_options_t defaults{};
    const tarvo_domain_uuid_parse_options_t &opt = options ? *options : defaults;
    const bool exact = opt.length == TARVO_DOMAIN_UUID_PARSE__LENGTH__EXACT;
    // Needed by the OR that stores nibbles below, and it leaves the bytes a short text does not
    // reach at zero.
    std::memset(uuid->data, 0, sizeof uuid->data);
    if (!text) {
        if (next)
            *next = nullptr;
        return exact ? KVO_ERR_INVALIDDATA : KVO_SUCCESS;
    }

    // Reported through next: the place after the last digit taken, not the character that stopped
    // the parse. Without a digit it stays at text, even when leading space was skipped.
    const char *behind_digit = text;
    // Every exit from here on goes through this, so a failure wipes bytes already stored and next
    // is still set.
    auto finish = [&](kvo_error_t result) {
        if (result != KVO_SUCCESS)
            std::memset(uuid->data, 0, sizeof uuid->data);
        if (next)
            *next = behind_digit;
        return result;
    };

    const char *p = text;
    if (is_space(*p)) {
        if (opt.padding == TARVO_DOMAIN_UUID_PARSE__PADDING__NONE)
            return finish(KVO_ERR_INVALIDDATA);
        p = skip_space(p);
    }
    for (int byte = 0; byte < 16; ++byte) {
        for (int nibble = 0; nibble < 2; ++nibble) {
            // Loose mode skips any run of dashes and colons before any digit, even between the two
            // halves of a byte.
            if (opt.separators == TARVO_DOMAIN_UUID_PARSE__SEPARATORS__LOOSE) {
                while (*p == '-' || *p == ':')
                    ++p;
            } else if (opt.separators == TARVO_DOMAIN_UUID_PARSE__SEPARATORS__CANON && nibble == 0 &&
                       is_canon_dash_position(byte) && !ends_text(*p)) {
                // The dash is required if text goes on, and a digit must follow it: 12345678 can
                // pass as a short form, but 12345678- fails.
                if (*p != '-' || hex_value(p[1]) < 0)
                    return finish(KVO_ERR_INVALIDDATA);
                ++p;
            }
            // Unless the length is exact, text may stop after any digit, even mid-byte: 123 gives
            // 0x12, 0x30 and then zeros.
            if (ends_text(*p))
                return finish(exact ? KVO_ERR_INVALIDDATA : KVO_SUCCESS);
            const int v = hex_value(*p);
            if (v < 0)
                return finish(KVO_ERR_INVALIDDATA);
            uuid->data[byte] = static_cast<uint8_t>(uuid->data[byte] | (nibble == 0 ? v << 4 : v));
            behind_digit = ++p;
        }
    }
    // After 32 digits a further digit fails in both cases; a comma or space may follow only when
    // padding is allowed.
    const bool ok = opt.padding == TARVO_DOMAIN_UUID_PARSE__PADDING__NONE ? *p == '\0' : ends_text(*p);
    return finish(ok ? KVO_SUCCESS : KVO_ERR_INVALIDDATA);
}

} // extern "C"
