// TXT decoding of channel, safe-mode, upgrade-mode and via adverts.
#include "zb_adhoc_browse_txt.h"

#include <cstring>
#include <strings.h>

#include "kvo_cursor.h"
#include "kvo_log.h"
#include "zt_hex.h"

namespace {

// One TXT value: up to 255 bytes and the terminator.
using Value = char[256];

// Reads at most 20 digits so the sum cannot wrap; more digits are out of any range here.
bool read_decimal(const char *text, uint64_t *out, uint64_t max)
{
    // Reads the leading digits and stops at the first other character, so "12ab" gives 12; a
    // caller that needs digits only must check that itself. Without a leading digit, or above max,
    // it returns false and leaves *out untouched.
    kvo_cursor_t c;
    kvo_cursor_init(&c, text, std::strlen(text));
    uint64_t v = 0;
    unsigned digits = 0;
    uint8_t ch = 0;
    while (kvo_cursor_peek_u8(&c, &ch) && ch >= '0' && ch <= '9') {
        // Nineteen nines are still below 2^64, so v cannot wrap; one more digit is refused before
        // it is added. Leading zeros count as digits too.
        if (++digits > 19)
            return false;
        v = v * 10 + (ch - '0');
        kvo_cursor_skip(&c, 1);
    }
    if (digits == 0 || v > max)
        return false;
    *out = v;
    return true;
}

// The format must hold exactly two %s, first for the function and then for the advert's name.
// Without an env or a log the message is dropped, so callers may pass a null env to parse quietly.
void log_error(kvo_env_t *env, const char *format, const char *function, const char *name)
{
    if (env && env->log)
        kvo_log(env->log, KVO_LOGLEVEL_ERROR, format, function, name);
}

// Present with a non-empty value.
bool get_nonempty(const void *txt, uint16_t len, const char *key, Value value)
{
    // Refuses a missing key, a key without '=' and "key=" alike. The lookup overwrites value in
    // each case, so a caller must be done with the previous field before it reuses the buffer.
    return zb_txt_record_get_value(txt, len, key, value, sizeof(Value)) == 1 && value[0] != '\0';
}

// "id" of 16 hex digits into the device id. 1: done; 0: wrong length; -1: fewer than 8 bytes.
int read_device_id(const void *txt, uint16_t len, tarvo_device_id_t *id)
{
    Value value;
    // The length is checked first, so a value that is too short or too long gives 0 like a missing
    // one, and only 16 characters that do not all convert can give -1.
    if (zb_txt_record_get_value(txt, len, "id", value, sizeof value) != 1 || std::strlen(value) != 16)
        return 0;
    return zt_hex_to_bytes(value, id->data, sizeof id->data) < sizeof id->data ? -1 : 1;
}

// Shared by the safe-mode and upgrade-mode parsers, which differ in the version key and the
// message for a bad id. It does not stop at the first bad field: each problem is logged, rc
// remembers the failure, and the outputs may be partly filled when an error is returned.
kvo_error_t parse_mode_record(kvo_env_t *env, const char *function, const char *instance_name,
                              const void *txt, uint16_t len, const char *version_key, const char *id_message,
                              tarvo_instance_id_t *instance_id, uint16_t *version)
{
    kvo_error_t rc = KVO_SUCCESS;
    Value value;
    uint64_t n = 0;
    *version = 0;
    // The version is optional: if it is absent or empty, *version stays 0 and that is no error.
    // Only a value that is present but has no leading number or exceeds 65535 fails the record.
    if (get_nonempty(txt, len, version_key, value)) {
        if (read_decimal(value, &n, UINT16_MAX)) {
            *version = static_cast<uint16_t>(n);
        } else {
            if (env && env->log)
                kvo_log(
                    env->log, KVO_LOGLEVEL_ERROR,
                    "%s: Resolve Error: txt record '%s' field has invalid data for conmon device \"%s\"\n",
                    function, version_key, instance_name);
            rc = KVO_ERR_INVALIDDATA;
        }
    }
    *instance_id = {};
    // Runs after the whole instance id was cleared, so a field that fails below does not keep a
    // value from an earlier call.
    const int id = read_device_id(txt, len, &instance_id->device_id);
    if (id == 0) {
        log_error(env, id_message, function, instance_name);
        rc = KVO_ERR_INVALIDDATA;
    } else if (id < 0) {
        log_error(env,
                  "%s: Resolve Error: txt record 'id' field has insufficient data for conmon device \"%s\"\n",
                  function, instance_name);
        rc = KVO_ERR_INVALIDDATA;
    }
    // A value that is present but not a number in range ends in the same branch and message as a
    // missing one.
    if (get_nonempty(txt, len, "process", value) && read_decimal(value, &n, UINT16_MAX)) {
        instance_id->process_id = static_cast<uint16_t>(n);
    } else {
        log_error(env,
                  "%s: Resolve Error: txt record 'process' field missing or empty for conmon device \"%s\"\n",
                  function, instance_name);
        rc = KVO_ERR_INVALIDDATA;
    }
    return rc;
}

} // namespace

extern "C" {

// Looks a key up in a TXT record, ignoring case. Returns 1 with the text after '=', 0 for a key
// that stands without '=', and -1 if the key is absent or an argument is unusable. Whenever value
// can be written it ends up terminated, and empty unless 1 is returned.
int zb_txt_record_get_value(const void *txt_record, size_t txt_record_len, const char *key, char *value,
                            size_t value_size)
{
    if (!key || !value || value_size == 0)
        return -1;
    value[0] = '\0';
    if (!txt_record)
        return -1;
    const size_t key_len = std::strlen(key);
    kvo_cursor_t c;
    kvo_cursor_init(&c, txt_record, txt_record_len);
    const uint8_t *entry = nullptr;
    size_t entry_len = 0;
    // A TXT record is a run of strings, each led by one length byte. The first entry with the key
    // decides, so later duplicates are not looked at.
    while (kvo_cursor_fetch_lp8(&c, &entry, &entry_len)) {
        const void *eq = std::memchr(entry, '=', entry_len);
        const size_t name_len =
            eq ? static_cast<size_t>(static_cast<const uint8_t *>(eq) - entry) : entry_len;
        // Equal lengths are required before the text is compared, so "id" does not match "idx=1"
        // and the comparison stays inside the entry, which has no terminator.
        if (name_len != key_len || strncasecmp(reinterpret_cast<const char *>(entry), key, key_len) != 0)
            continue;
        if (!eq)
            return 0;
        // What is left after the name and the '=': "rate=48000" has 10 bytes, less 4 and 1 leaves
        // 5.
        size_t n = entry_len - name_len - 1;
        // A longer value is cut to leave room for the terminator, and the result is still 1. A
        // Value buffer is large enough that this does not happen, as an entry has at most 255
        // bytes.
        if (n > value_size - 1)
            n = value_size - 1;
        std::memcpy(value, entry + name_len + 1, n);
        value[n] = '\0';
        return 1;
    }
    return -1;
}

bool zb_adhoc_browse_parse_version(const char *str, tarvo_version_t *version)
{
    if (!str || !version)
        return false;
    kvo_cursor_t c;
    kvo_cursor_init(&c, str, std::strlen(str));
    uint32_t parts[3] = {0, 0, 0};
    unsigned read = 0;
    for (; read < 3; ++read) {
        if (read > 0) {
            uint8_t dot = 0;
            // Text that does not go on with a dot ends the version without failing it: "4.2-x" is
            // read as 4, 2, 0.
            if (!kvo_cursor_peek_u8(&c, &dot) || dot != '.')
                break;
            kvo_cursor_skip(&c, 1);
        }
        uint8_t ch = 0;
        while (kvo_cursor_peek_u8(&c, &ch) && (ch == ' ' || ch == '\t'))
            kvo_cursor_skip(&c, 1);
        unsigned digits = 0;
        uint32_t v = 0;
        while (kvo_cursor_peek_u8(&c, &ch) && ch >= '0' && ch <= '9') {
            v = v * 10 + (ch - '0'); // cut to the field below; wrapping first does not change that
            ++digits;
            kvo_cursor_skip(&c, 1);
        }
        // A dot with no number behind it ends the loop as well, so "4." still counts as one part
        // read.
        if (digits == 0)
            break;
        parts[read] = v;
    }
    if (read == 0)
        return false;
    // The casts keep the low bits only: a first part of 300 becomes 44.
    version->major = static_cast<uint8_t>(parts[0]);
    version->minor = static_cast<uint8_t>(parts[1]);
    version->bugfix = static_cast<uint16_t>(parts[2]);
    return true;
}

// Reads id, process, vers_min and vers_curr in that order and, unlike parse_mode_record, returns
// at the first bad one. Outputs filled before that point keep their new values, so use them only
// on KVO_SUCCESS.
kvo_error_t parse_via_txt_record(kvo_env_t *env, const char *device_name, const void *txt_record,
                                 uint16_t txt_record_len, tarvo_instance_id_t *instance_id,
                                 tarvo_version_t *min_version, tarvo_version_t *curr_version)
{
    static const char kFn[] = "parse_via_txt_record";
    if (!instance_id || !min_version || !curr_version)
        return KVO_ERR_INVALIDPARAMETER;
    // The name goes to a %s in the messages, so null is replaced by an empty string.
    const char *name = device_name ? device_name : "";
    const int id = read_device_id(txt_record, txt_record_len, &instance_id->device_id);
    if (id == 0) {
        log_error(env, "%s: Resolve Error: txt record 'id' field missing or empty for via device \"%s\"\n",
                  kFn, name);
        return KVO_ERR_INVALIDDATA;
    }
    if (id < 0) {
        log_error(env,
                  "%s: Resolve Error: txt record 'id' field has insufficient data for via device \"%s\"\n",
                  kFn, name);
        return KVO_ERR_INVALIDDATA;
    }
    Value value;
    uint64_t n = 0;
    if (!get_nonempty(txt_record, txt_record_len, "process", value) || !read_decimal(value, &n, UINT16_MAX)) {
        log_error(env,
                  "%s: Resolve Error: txt record 'process' field missing or empty for via device \"%s\"\n",
                  kFn, name);
        return KVO_ERR_INVALIDDATA;
    }
    // Cannot lose bits, since read_decimal has already refused anything above UINT16_MAX.
    instance_id->process_id = static_cast<uint16_t>(n);
    if (!get_nonempty(txt_record, txt_record_len, "vers_min", value)) {
        log_error(env,
                  "%s: Resolve Error: txt record 'vers_min' field missing or empty for via device \"%s\"\n",
                  kFn, name);
        return KVO_ERR_INVALIDDATA;
    }
    if (!zb_adhoc_browse_parse_version(value, min_version)) {
        log_error(env, "%s: Resolve Error: txt record 'vers_min' has invalid data for via device \"%s\"\n",
                  kFn, name);
        return KVO_ERR_INVALIDDATA;
    }
    if (!get_nonempty(txt_record, txt_record_len, "vers_curr", value)) {
        log_error(env,
                  "%s: Resolve Error: txt record 'vcp_curr' field missing or empty for via device \"%s\"\n",
                  kFn, name);
        return KVO_ERR_INVALIDDATA;
    }
    if (!zb_adhoc_browse_parse_version(value, curr_version)) {
        log_error(env, "%s: Resolve Error: txt record 'vcp_curr' has invalid data for via device \"%s\"\n",
                  kFn, name);
        return KVO_ERR_INVALIDDATA;
    }
    return KVO_SUCCESS;
}

// Reads id, default, rate and enc, stopping at the first bad field; *id and *is_default may
// already be set when an error is returned. The "default" key counts by its presence alone, with
// or without a value, and its absence is no error.
kvo_error_t zb_adhoc_browse_parse_channel_txt_record(kvo_env_t *env, const char *function,
                                                     const char *instance_name, const void *txt_record,
                                                     uint16_t txt_record_len, uint16_t *id, bool *is_default,
                                                     tarvo_formats_t *formats)
{
    if (!id || !is_default || !formats)
        return KVO_ERR_INVALIDPARAMETER;
    const char *fn = function ? function : "";
    const char *name = instance_name ? instance_name : "";
    Value value;
    uint64_t n = 0;
    // An id of 0 is refused like a missing one.
    if (!get_nonempty(txt_record, txt_record_len, "id", value) || !read_decimal(value, &n, UINT16_MAX) ||
        n == 0) {
        log_error(env, "%s: Resolve error: txt record 'id' field missing or empty for channel \"%s\"\n", fn,
                  name);
        return KVO_ERR_INVALIDDATA;
    }
    *id = static_cast<uint16_t>(n);
    *is_default = zb_txt_record_get_value(txt_record, txt_record_len, "default", value, sizeof value) >= 0;
    if (!get_nonempty(txt_record, txt_record_len, "rate", value) || !read_decimal(value, &n, UINT32_MAX) ||
        n == 0) {
        log_error(env, "%s: Resolve Error: txt record 'rate' field missing or empty for channel \"%s\"\n", fn,
                  name);
        return KVO_ERR_INVALIDDATA;
    }
    *formats = {};
    formats->samplerate = static_cast<tarvo_samplerate_t>(n);
    // The structure was just zeroed, so its capacity is set here, before the first encoding is
    // added.
    formats->max_non_pcm_encodings = TARVO_FORMATS_MAX_NON_PCM_ENCODINGS;
    if (!get_nonempty(txt_record, txt_record_len, "enc", value)) {
        log_error(env, "%s: Resolve Error: txt record 'enc' field missing or empty for channel \"%s\"\n", fn,
                  name);
        return KVO_ERR_INVALIDDATA;
    }
    kvo_cursor_t c;
    kvo_cursor_init(&c, value, std::strlen(value));
    unsigned blanks = 0;
    for (size_t i = 0; value[i]; ++i)
        blanks += value[i] == ' ';
    // Seven blanks separate eight tokens, the most that are accepted; a longer list is refused
    // before any encoding is added.
    if (blanks > 7) {
        log_error(env, "%s: Resolve error: out of memory while allocating encodings for channel \"%s\"\n", fn,
                  name);
        return KVO_ERR_NOMEMORY;
    }
    for (;;) {
        // Points into value itself, whose terminator stops the strcspn below at the last token.
        // For "16 24" the first pass takes two characters and skips the blank, and the second
        // takes "24" and finds nothing left to skip.
        const char *token = reinterpret_cast<const char *>(kvo_cursor_here(&c));
        uint64_t e = 0;
        // Each token is digits only, ended by one blank or the end of the value.
        const size_t token_len = std::strcspn(token, " ");
        Value digits;
        std::memcpy(digits, token, token_len);
        digits[token_len] = '\0';
        // The strspn test is needed because read_decimal would accept "16x" as 16. An empty token,
        // from a doubled, leading or trailing blank, has no digits and fails the whole list, and
        // the encodings gathered so far are cleared with the rest of formats.
        if (std::strspn(digits, "0123456789") != token_len || !read_decimal(digits, &e, UINT16_MAX) ||
            e == 0 || tarvo_formats_add_encoding(formats, static_cast<tarvo_encoding_t>(e)) != KVO_SUCCESS) {
            log_error(env, "%s: Resolve Error: txt record 'enc' has invalid data for channel \"%s\"\n", fn,
                      name);
            *formats = {};
            return KVO_ERR_INVALIDDATA;
        }
        kvo_cursor_skip(&c, token_len);
        // Steps over the blank; when there is none, the end of the value has been reached and the
        // list is complete.
        if (!kvo_cursor_skip(&c, 1))
            break;
    }
    return KVO_SUCCESS;
}

kvo_error_t zb_adhoc_browse_parse_safe_mode_txt_record(kvo_env_t *env, const char *function,
                                                       const char *instance_name, const void *txt_record,
                                                       uint16_t txt_record_len,
                                                       tarvo_instance_id_t *instance_id,
                                                       uint16_t *safe_mode_version)
{
    if (!instance_id || !safe_mode_version)
        return KVO_ERR_INVALIDPARAMETER;
    // The message is passed on as a format for log_error, so it needs its two %s. The version is
    // read from "safe", and null names become empty strings.
    return parse_mode_record(
        env, function ? function : "", instance_name ? instance_name : "", txt_record, txt_record_len, "safe",
        "%s: Resolve Error: txt record 'id' field missing or empty for safe mode conmon device \"%s\"\n",
        instance_id, safe_mode_version);
}

kvo_error_t zb_adhoc_browse_parse_upgrade_mode_txt_record(kvo_env_t *env, const char *function,
                                                          const char *instance_name, const void *txt_record,
                                                          uint16_t txt_record_len,
                                                          tarvo_instance_id_t *instance_id,
                                                          uint16_t *upgrade_mode_version)
{
    if (!instance_id || !upgrade_mode_version)
        return KVO_ERR_INVALIDPARAMETER;
    // Same path as the safe-mode parser, with the version taken from "upgr"; a record without that
    // key still succeeds, with version 0, if id and process are good.
    return parse_mode_record(
        env, function ? function : "", instance_name ? instance_name : "", txt_record, txt_record_len, "upgr",
        "%s: Resolve Error: txt record 'id' field missing or empty for upgrade mode conmon device \"%s\"\n",
        instance_id, upgrade_mode_version);
}

} // extern "C"
