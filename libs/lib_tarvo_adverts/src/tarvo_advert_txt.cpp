// Tarvo advert TXT records: typed fields read from and written to DNS-SD TXT data.
#include "tarvo_advert_txt.h"

#include <cstring>
#include <string_view>

#include "kvo_cursor.h"
#include "kvo_string.h"
#include "kvo_string_convert.h"
#include "zt_dnssd_txt.h"

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The set is fixed, so the result does not depend on the locale, and the terminating zero is not a
// blank, which ends the skipping loop in scan_decimal.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The outcomes are kept apart because the version parser treats them differently: after a dot,
// none merely ends the list of numbers, while negative refuses the whole value.
enum class scanned {
    none,
    number,
    negative
};

// One "%u" field as sscanf reads it: blanks, an optional sign, decimal digits; none when no digit
// follows. A non-zero number with a '-' sign is told apart: sscanf would negate it modulo 2^32
// into another number. A longer digit run saturates at UINT32_MAX where sscanf would wrap it
// (differently on 32-bit and 64-bit targets). p moves past the digits of a number.
scanned scan_decimal(const char *&p, uint32_t &out)
{
    const char *q = p;
    while (is_space(*q))
        ++q;
    const bool negative = *q == '-';
    if (*q == '+' || *q == '-')
        ++q;
    if (!is_digit(*q))
        return scanned::none;
    uint64_t v = 0;
    for (; is_digit(*q); ++q) {
        v = v * 10 + static_cast<uint64_t>(*q - '0');
        // Clamping after each digit keeps v at or below UINT32_MAX before the next step, so v * 10
        // + 9 stays well inside 64 bits. "4294967296" ends as 4294967295.
        if (v > UINT32_MAX)
            v = UINT32_MAX;
    }
    // "-0" passes as the number 0. On this return, as on none, out and p keep their old values.
    if (negative && v != 0)
        return scanned::negative;
    out = static_cast<uint32_t>(v);
    p = q;
    return scanned::number;
}

bool empty(const char *value)
{
    return !value || !*value;
}

// A number as the checked conversion reads it: blanks, a '+' sign and text behind the digits
// are taken, and a text without digits is 0; a '-' sign or a number above max is refused.
template <typename T, typename Convert>
bool parse_number(const char *value, T &out, Convert convert, int base, T max)
{
    T v = 0;
    if (convert(value, &v, nullptr, base, max, 0) != KVO_SUCCESS)
        return false;
    out = v;
    return true;
}

// Decodes into a copy so that a value that fails never leaves a half-written field behind.
template <typename Field, typename Parse>
void decode(Field &field, uint32_t &flags, uint32_t flag, Parse parse)
{
    Field tmp;
    // The copy starts with the field's present bytes, so whatever the parser does not write goes
    // back unchanged.
    std::memcpy(&tmp, &field, sizeof tmp);
    // A refused value leaves both field and flag alone. If a name occurs twice, a good first value
    // survives a bad second one, and a good second value replaces the first.
    if (!parse(tmp))
        return;
    std::memcpy(&field, &tmp, sizeof tmp);
    flags |= flag;
}

// There is no failing case here: field is an array inside the record and a null value is stored as
// an empty text. The flag is therefore set even for an entry without "=".
void decode_string(tarvo_advert_txt_string_t &field, uint32_t &flags, uint32_t flag, const char *value)
{
    tarvo_advert_txt_parse_string(field, value);
    flags |= flag;
}

// Calls fn(name, value) for each pair of the TXT data; value is a terminated text or NULL.
template <typename Fn>
void for_each_pair(const void *txt, size_t txt_len, Fn fn)
{
    zt_dnssd_txt_nvpair_pack_t cursor;
    zt_dnssd_txt_nvpair_unpack_init(&cursor, txt, txt_len);
    zt_dnssd_txt_nvpair_t pair;
    // The loop ends at the end of the data, at the first empty string, or at a string that runs
    // past the data, since all three give 0 or less. Pairs before that point have already been
    // handed to fn.
    while (zt_dnssd_txt_nvpair_unpack_next(&cursor, &pair) > 0) {
        // The pointer leads into pair, which the next round overwrites, so fn has to use the value
        // before it returns. "name=" gives an empty text, not NULL.
        const auto *value = static_cast<const char *>(zt_dnssd_txt_nvpair_value(&pair, nullptr));
        fn(std::string_view(zt_dnssd_txt_nvpair_name(&pair)), value);
    }
}

} // namespace

extern "C" {

// A missing or empty text is accepted as 0.0.0. A refused value leaves *version untouched, because
// the fields are written only after the scanning is done.
kvo_bool_t tarvo_advert_txt_parse_version(tarvo_version_t *version, const char *value)
{
    if (!version)
        return false;
    if (empty(value)) {
        *version = tarvo_version_t{};
        return true;
    }
    // "%u.%u.%u": the numbers read until one is missing; a negative one refuses the value.
    uint32_t n[3] = {0, 0, 0};
    const char *p = value;
    if (scan_decimal(p, n[0]) != scanned::number)
        return false;
    // "2.5" gives {2, 5, 0}, as no dot follows the 5. Text behind the last number is ignored, so
    // "2.5.1-rc" reads as 2.5.1.
    for (int i = 1; i < 3 && *p == '.'; ++i) {
        ++p;
        const scanned r = scan_decimal(p, n[i]);
        if (r == scanned::negative)
            return false;
        if (r == scanned::none)
            break;
    }
    version->major = static_cast<uint8_t>(n[0]);
    version->minor = static_cast<uint8_t>(n[1]);
    version->bugfix = static_cast<uint16_t>(n[2]);
    return true;
}

kvo_bool_t tarvo_advert_txt_parse_string(tarvo_advert_txt_string_t str, const char *value)
{
    if (!str)
        return false;
    // An array parameter decays to a pointer, so sizeof str would not give the buffer size; the
    // caller's buffer must have the length of this constant.
    kvo_strlcpy(str, value ? value : "", TARVO_ADVERT_TXT_STRING_LENGTH);
    return true;
}

// A null or empty value succeeds with an all-zero id. A text that fails to convert returns false
// and leaves *id as it was.
kvo_bool_t tarvo_advert_txt_parse_id64(tarvo_id64_t *id, const char *value)
{
    if (!id)
        return false;
    tarvo_id64_t tmp{};
    if (!empty(value) && !tarvo_id64_from_dnssd_text(&tmp, value))
        return false;
    *id = tmp;
    return true;
}

kvo_bool_t tarvo_advert_txt_parse_id64_hex(tarvo_id64_t *id, const char *value)
{
    if (!id)
        return false;
    tarvo_id64_t tmp{};
    // This converter returns an error code, whereas tarvo_id64_from_dnssd_text is tested as a
    // truth value, so the two conditions are not interchangeable.
    if (!empty(value) && tarvo_id64_from_hex_string(&tmp, value) != KVO_SUCCESS)
        return false;
    *id = tmp;
    return true;
}

// Unlike the version and id parsers, this one refuses a missing or empty text. Text behind the
// fourth number is not examined.
kvo_bool_t tarvo_advert_txt_parse_ipv4_addr(tarvo_ipv4_addr_t *addr, const char *value)
{
    if (!addr || !value)
        return false;
    uint8_t bytes[4];
    const char *p = value;
    for (int i = 0; i < 4; ++i) {
        uint32_t n = 0;
        if ((i > 0 && *p++ != '.') || scan_decimal(p, n) != scanned::number || n > 255)
            return false;
        bytes[i] = static_cast<uint8_t>(n);
    }
    std::memcpy(addr->addr8, bytes, sizeof bytes);
    return true;
}

// Steps through the raw strings, one per call, with *offset carrying the position; it moves only
// on success. At the end of the data the result is KVO_ERR_TRUNCATED too, so a caller must compare
// *offset with txt_len to tell a normal end from damaged data.
kvo_error_t tarvo_advert_txt_parse_record_entry(const void *txt, size_t *offset, size_t txt_len,
                                                const uint8_t **entry, uint8_t *entry_len)
{
    if (!txt || !offset || !entry || !entry_len)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_cursor_t c;
    kvo_cursor_init(&c, txt, txt_len);
    size_t len = 0;
    if (!kvo_cursor_seek(&c, *offset) || !kvo_cursor_fetch_lp8(&c, entry, &len))
        return KVO_ERR_TRUNCATED;
    *entry_len = static_cast<uint8_t>(len);
    *offset = kvo_cursor_position(&c);
    return KVO_SUCCESS;
}

// KVO_SUCCESS says only that the arguments were usable: unknown names are skipped, and refused
// values just leave their flag unset. Callers must check valid_fields before they rely on a field.
kvo_error_t tarvo_advert_txt_zrcp_read(tarvo_advert_txt_zrcp_t *rec, const void *txt, size_t txt_len)
{
    if (!rec || !txt)
        return KVO_ERR_INVALIDPARAMETER;
    // Needed before the walk, because flags are only ever ORed in and decode starts from the
    // field's old bytes.
    std::memset(rec, 0, sizeof *rec);
    uint32_t &flags = rec->valid_fields;
    for_each_pair(txt, txt_len, [&](std::string_view name, const char *value) {
        auto version = [value](tarvo_version_t &v) { return tarvo_advert_txt_parse_version(&v, value) != 0; };
        auto id64 = [value](tarvo_id64_t &id) { return tarvo_advert_txt_parse_id64(&id, value) != 0; };
        if (name == "zrcp_vers")
            decode(rec->zrcp_version, flags, TARVO_ADVERT_TXT_ZRCP_FIELD_FLAG__ZRCP_VERSION, version);
        else if (name == "zrcp_min")
            decode(rec->zrcp_min_version, flags, TARVO_ADVERT_TXT_ZRCP_FIELD_FLAG__ZRCP_MIN_VERSION, version);
        else if (name == "router_vers")
            decode(rec->router_version, flags, TARVO_ADVERT_TXT_ZRCP_FIELD_FLAG__ROUTER_VERSION, version);
        else if (name == "router_info")
            decode_string(rec->router_info, flags, TARVO_ADVERT_TXT_ZRCP_FIELD_FLAG__ROUTER_INFO, value);
        else if (name == "mf")
            decode(rec->manufacturer_id, flags, TARVO_ADVERT_TXT_ZRCP_FIELD_FLAG__MANUFACTURER_ID, id64);
        else if (name == "model")
            decode(rec->model_id, flags, TARVO_ADVERT_TXT_ZRCP_FIELD_FLAG__MODEL_ID, id64);
        else if (name == "router_debug")
            decode_string(rec->router_debug, flags, TARVO_ADVERT_TXT_ZRCP_FIELD_FLAG__ROUTER_DEBUG, value);
    });
    return KVO_SUCCESS;
}

// Entries without "=" are treated in three ways: versions and ids become zero with their flag set,
// process and channels are left alone, and vba is refused.
kvo_error_t tarvo_advert_txt_cmcp_read(tarvo_advert_txt_cmcp_t *rec, const void *txt, size_t txt_len)
{
    if (!rec || !txt)
        return KVO_ERR_INVALIDPARAMETER;
    std::memset(rec, 0, sizeof *rec);
    uint32_t &flags = rec->valid_fields;
    for_each_pair(txt, txt_len, [&](std::string_view name, const char *value) {
        auto version = [value](tarvo_version_t &v) { return tarvo_advert_txt_parse_version(&v, value) != 0; };
        auto id64 = [value](tarvo_id64_t &id) { return tarvo_advert_txt_parse_id64(&id, value) != 0; };
        if (name == "cmcp_vers") {
            decode(rec->cmcp_version, flags, TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__CMCP_VERSION, version);
        } else if (name == "cmcp_min") {
            decode(rec->cmcp_min_version, flags, TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__CMCP_MIN_VERSION, version);
        } else if (name == "id") {
            decode(rec->instance_id.device_id, flags, TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__DEVICE_ID,
                   [value](tarvo_device_id_t &dev) {
                       tarvo_id64_t id;
                       // id is not initialised; the parser fills it on success, and only that path
                       // reads it.
                       if (!tarvo_advert_txt_parse_id64_hex(&id, value))
                           return false;
                       std::memcpy(dev.data, id.data, sizeof dev.data);
                       return true;
                   });
        } else if (name == "process") {
            // Without "=" the entry says nothing: field and flag stay as they were.
            if (value)
                decode(rec->instance_id.process_id, flags, TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__PROCESS_ID,
                       [value](tarvo_process_id_t &pid) {
                           // T is spelled out because UINT16_MAX has type int, which would
                           // conflict with the uint16_t reference if T were deduced.
                           return parse_number<uint16_t>(value, pid, kvo_strto_uint16_with_range, 10,
                                                         UINT16_MAX);
                       });
        } else if (name == "vid") {
            decode(rec->vendor_id, flags, TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__VENDOR_ID, id64);
        } else if (name == "vba") {
            decode(rec->vendor_broadcast_address, flags,
                   TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__VENDOR_BROADCAST_ADDRESS, [value](tarvo_ipv4_addr_t &a) {
                       return tarvo_advert_txt_parse_ipv4_addr(&a, value) != 0;
                   });
        } else if (name == "mf") {
            decode(rec->manufacturer_id, flags, TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__MANUFACTURER_ID, id64);
        } else if (name == "model") {
            decode(rec->model_id, flags, TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__MODEL_ID, id64);
        } else if (name == "server_vers") {
            decode(rec->server_version, flags, TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__SERVER_VERSION, version);
        } else if (name == "channels") {
            if (value)
                decode(
                    rec->channels, flags, TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__CHANNELS, [value](uint32_t &n) {
                        // Base 16, unlike the decimal process number: "10" is 16 here.
                        return parse_number<uint32_t>(value, n, kvo_strto_uint32_with_range, 16, UINT32_MAX);
                    });
        }
    });
    return KVO_SUCCESS;
}

} // extern "C"
