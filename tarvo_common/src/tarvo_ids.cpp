// 8-byte device, instance, manufacturer and model ids and their text forms.
#include "tarvo_ids.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "tarvo_text.hpp"

using namespace tarvo_text;

static_assert(sizeof(tarvo_id64_t) == 8 && sizeof(tarvo_device_id_t) == 8);

namespace {

// Returns the position of the terminator.
char *bytes_to_hex(std::span<const uint8_t> bytes, char *out)
{
    return out + 2 * zt_bytes_to_hex(bytes.data(), bytes.size(), out);
}

// One "%02x" field as sscanf reads it: blanks, then at most two characters of an optional sign
// and hex digits, one digit being enough when no second follows. The position behind it, or
// nullptr. Two departures, where sscanf would read the text as another byte: a non-zero
// number with a '-' sign is refused (sscanf negates it modulo 2^32), and so is a "0x" in the
// field (the C library reads it as the byte 0).
const char *scan_hex_field(const char *p, uint8_t &out)
{
    p = skip_space(p);
    const bool signed_field = *p == '+' || *p == '-';
    const bool negative = *p == '-';
    if (signed_field)
        ++p;
    const int hi = hex_value(*p);
    if (hi < 0)
        return nullptr;
    ++p;
    unsigned v = static_cast<unsigned>(hi);
    if (!signed_field) {
        if (v == 0 && (*p == 'x' || *p == 'X'))
            return nullptr;
        const int lo = hex_value(*p);
        if (lo >= 0) {
            v = v << 4 | static_cast<unsigned>(lo);
            ++p;
        }
    }
    if (negative && v != 0)
        return nullptr;
    out = static_cast<uint8_t>(v);
    return p;
}

// "%02x%02x%02x%02x%02x%02x%02x%02x": the position behind the eighth field, or nullptr.
const char *scan_hex8(const char *p, std::array<uint8_t, 8> &out)
{
    for (auto &b : out) {
        p = scan_hex_field(p, b);
        if (!p)
            return nullptr;
    }
    return p;
}

// One "%d" field (blanks, an optional sign, decimal digits), kept when it fits 0 to 65535:
// sscanf would keep a larger or negative one, and in 16 bits it would be another process id.
const char *scan_process_id(const char *p, uint16_t &out)
{
    uint32_t v = 0;
    bool fits = false;
    p = scan_decimal(p, UINT16_MAX, v, fits);
    if (!p || !fits)
        return nullptr;
    out = static_cast<uint16_t>(v);
    return p;
}

bool is_dnssd_plain_char(uint8_t c)
{
    return is_alnum(static_cast<char>(c)) || c == '_' || c == '-';
}

char *id_to_dnssd(const tarvo_id64_t *id, char *buf, bool allow_plain)
{
    size_t n = sizeof id->data;
    while (n > 0 && id->data[n - 1] == 0)
        --n;
    if (n == 0) {
        std::memcpy(buf, "_00", 4);
        return buf;
    }
    const std::span<const uint8_t> bytes(id->data, n);
    bool plain = allow_plain && bytes[0] != '_';
    for (uint8_t c : bytes)
        plain = plain && is_dnssd_plain_char(c);
    if (plain) {
        std::memcpy(buf, bytes.data(), n);
        buf[n] = '\0';
        return buf;
    }
    buf[0] = '_';
    bytes_to_hex(bytes, buf + 1);
    return buf;
}

// Reads the DNS-SD form from the characters of text (no terminator inside). trailing_ok allows
// characters behind a complete id.
bool dnssd_read(tarvo_id64_t *id, std::string_view text, bool trailing_ok)
{
    std::memset(id->data, 0, sizeof id->data);
    if (text.empty())
        return false;
    if (text[0] != '_') {
        const size_t n = std::min(text.size(), sizeof id->data);
        std::memcpy(id->data, text.data(), n);
        return text.size() <= sizeof id->data || trailing_ok;
    }
    std::string_view digits = text.substr(1);
    if (digits.size() > 2 * sizeof id->data) {
        if (!trailing_ok)
            return false;
        digits = digits.substr(0, 2 * sizeof id->data);
    }
    if (digits.empty() || digits.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hex_value(digits[i]);
        const int lo = hex_value(digits[i + 1]);
        if (hi < 0 || lo < 0) {
            std::memset(id->data, 0, sizeof id->data);
            return false;
        }
        id->data[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

} // namespace

extern "C" {

char *tarvo_id64_to_hex_string(const tarvo_id64_t *id, char *str)
{
    bytes_to_hex(id->data, str);
    return str;
}

char *tarvo_device_id_to_string(const tarvo_device_id_t *id, char *str)
{
    bytes_to_hex(id->data, str);
    return str;
}

kvo_error_t tarvo_id64_from_hex_string(tarvo_id64_t *id, const char *text)
{
    if (!id || !text)
        return KVO_ERR_INVALIDPARAMETER;
    const char *p = skip_space(text);
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    std::array<uint8_t, 8> bytes{};
    if (!scan_hex8(p, bytes))
        return KVO_ERR_INVALIDDATA;
    std::memcpy(id->data, bytes.data(), bytes.size());
    return KVO_SUCCESS;
}

char *tarvo_id64_to_ascii_string(const tarvo_id64_t *id, char *buf, size_t len)
{
    if (!buf || len == 0)
        return buf;
    size_t i = 0;
    for (; i < sizeof id->data && i + 1 < len; ++i) {
        const uint8_t c = id->data[i];
        buf[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    buf[i] = '\0';
    return buf;
}

kvo_error_t tarvo_id64_from_ascii_string(tarvo_id64_t *id, const char *text)
{
    if (!id || !text)
        return KVO_ERR_INVALIDPARAMETER;
    const size_t n = strnlen(text, sizeof id->data);
    std::memset(id->data, 0, sizeof id->data);
    std::memcpy(id->data, text, n);
    return KVO_SUCCESS;
}

char *tarvo_instance_id_to_string(const tarvo_instance_id_t *id, char *str)
{
    char *p = bytes_to_hex(id->device_id.data, str);
    *p++ = ':';
    char digits[6];
    int n = 0;
    unsigned v = id->process_id;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        *p++ = digits[--n];
    *p = '\0';
    return str;
}

kvo_bool_t tarvo_instance_id_from_string(tarvo_instance_id_t *id, const char *text)
{
    if (!id || !text)
        return false;
    std::array<uint8_t, 8> bytes{};
    const char *p = scan_hex8(text, bytes);
    if (!p || *p != ':')
        return false;
    uint16_t pid = 0;
    if (!scan_process_id(p + 1, pid))
        return false;
    std::memcpy(id->device_id.data, bytes.data(), bytes.size());
    id->process_id = pid;
    return true;
}

char *tarvo_id64_to_dnssd_text(const tarvo_id64_t *id, char *buf)
{
    return id_to_dnssd(id, buf, true);
}

char *tarvo_id64_to_dnssd_hex(const tarvo_id64_t *id, char *buf)
{
    return id_to_dnssd(id, buf, false);
}

kvo_bool_t tarvo_id64_from_dnssd_text(tarvo_id64_t *id, const char *text)
{
    if (!id || !text)
        return false;
    return dnssd_read(id, text, false);
}

kvo_bool_t tarvo_id64_from_dnssd_text_prefix(tarvo_id64_t *id, const char *text, size_t len,
                                             unsigned int options)
{
    if (!id || !text)
        return false;
    if (len == 0) {
        len = TARVO_ID64_DNSSD_BUF_LENGTH;
        options |= TARVO_ID64_FROM_DNSSD_TEXT__ALLOW_EARLY_NULL;
    }
    const size_t n = strnlen(text, len);
    if (n < len && !(options & TARVO_ID64_FROM_DNSSD_TEXT__ALLOW_EARLY_NULL)) {
        std::memset(id->data, 0, sizeof id->data);
        return false;
    }
    return dnssd_read(id, std::string_view(text, n), options & TARVO_ID64_FROM_DNSSD_TEXT__ALLOW_TRAILING);
}

} // extern "C"
