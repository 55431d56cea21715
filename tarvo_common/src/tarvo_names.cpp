// Device, channel, label and flow names: rules, copies and comparisons.
#include "tarvo_names.h"

#include <cstring>
#include <string_view>

#include "kvo_sockaddr.h"
#include "tarvo_text.hpp"

using namespace tarvo_text;

namespace {

// Validates, copies, compares and splits names held in fixed-size caller buffers. The length
// constants count the terminator, so the longest text is one character shorter. Functions measure
// or cut their input first and then write it through store, which checks nothing itself. Copies
// report truncation or bad characters by error code, whereas checks, comparisons and updates
// answer true or false.
constexpr size_t max_name_chars = TARVO_NAME_LENGTH - 1;
constexpr size_t max_label_chars = ZRM_SUBSCRIPTION_LABEL_LENGTH - 1;

// '@' and '.' are the separators zrm_split_subscription cuts at, so a name containing one could
// not be taken apart again.
bool has_reserved_char(std::string_view s)
{
    return s.find_first_of(".=@") != std::string_view::npos;
}

// The caller guarantees room for s.size() + 1 bytes and that s does not overlap dst, as memcpy
// requires. s itself needs no terminator.
void store(char *dst, std::string_view s)
{
    std::memcpy(dst, s.data(), s.size());
    dst[s.size()] = '\0';
}

} // namespace

extern "C" {

kvo_bool_t tarvo_name_is_valid_device_name(const char *name)
{
    if (!name)
        return false;
    // The scan stops after TARVO_NAME_LENGTH bytes. A name with no terminator by then has a size
    // above max_name_chars and is refused, without reading further.
    const std::string_view s(name, strnlen(name, TARVO_NAME_LENGTH));
    if (s.empty() || s.size() > max_name_chars)
        return false;
    for (char c : s)
        if (!is_alnum(c) && c != '-')
            return false;
    // front() and back() need a non-empty view, which the size test above ensures. "a-1" passes,
    // "-a" and "a-" do not.
    return is_alnum(s.front()) && is_alnum(s.back());
}

// Looser than the device name rule: blanks and punctuation are allowed, apart from the reserved
// characters.
kvo_bool_t tarvo_name_is_valid_channel_or_label_name(const char *name)
{
    if (!name)
        return false;
    const std::string_view s(name, strnlen(name, TARVO_NAME_LENGTH));
    return !s.empty() && s.size() <= max_name_chars && !has_reserved_char(s);
}

kvo_bool_t tarvo_name_equals(const char *a, const char *b)
{
    // Also makes two null pointers equal, while null and an empty text stay different.
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return iequals(a, b);
}

kvo_error_t tarvo_name_copy(tarvo_name_t dst, const char *src)
{
    // With these options a reserved character leaves dst empty, while a name that is only too long
    // is cut and still reported as KVO_ERR_TRUNCATED.
    return tarvo_name_copy_with_options(dst, src,
                                        TARVO_NAME_COPY__ZERO_ON_INVALID | TARVO_NAME_COPY__TRUNCATE);
}

kvo_error_t tarvo_advertised_name_copy(tarvo_advertised_name_t dst, const char *src)
{
    if (!dst)
        return KVO_ERR_INVALIDPARAMETER;
    if (!src || !*src) {
        dst[0] = '\0';
        return KVO_SUCCESS;
    }
    const size_t n = strnlen(src, TARVO_ADVERTISED_NAME_LENGTH);
    // n equal to the limit means there is no room for the terminator, so the last character that
    // would fit is given up for it.
    if (n >= TARVO_ADVERTISED_NAME_LENGTH) {
        store(dst, std::string_view(src, TARVO_ADVERTISED_NAME_LENGTH - 1));
        return KVO_ERR_TRUNCATED;
    }
    store(dst, std::string_view(src, n));
    return KVO_SUCCESS;
}

kvo_error_t tarvo_name_copy_with_options(char *dst, const char *src, unsigned int options)
{
    if (!dst)
        return KVO_ERR_INVALIDPARAMETER;
    if (!src || !*src) {
        dst[0] = '\0';
        return KVO_SUCCESS;
    }
    const bool advertised = options & TARVO_NAME_COPY__ADVERTISED;
    const size_t limit = advertised ? TARVO_ADVERTISED_NAME_LENGTH : TARVO_NAME_LENGTH;
    const std::string_view s(src);
    // The whole source is tested, including a tail that truncation would drop. Without
    // TARVO_NAME_COPY__ZERO_ON_INVALID a refused name leaves dst as it was.
    if (!advertised && !(options & TARVO_NAME_COPY__UNCHECKED) && has_reserved_char(s)) {
        if (options & TARVO_NAME_COPY__ZERO_ON_INVALID)
            dst[0] = '\0';
        return KVO_ERR_INVALIDDATA;
    }
    if (s.size() < limit) {
        store(dst, s);
        return KVO_SUCCESS;
    }
    // Truncation takes precedence over emptying; with neither option dst keeps its old text. The
    // result is KVO_ERR_TRUNCATED in all three cases.
    if (options & TARVO_NAME_COPY__TRUNCATE)
        store(dst, s.substr(0, limit - 1));
    else if (options & TARVO_NAME_COPY__ZERO_ON_INVALID)
        dst[0] = '\0';
    return KVO_ERR_TRUNCATED;
}

kvo_bool_t tarvo_name_update(tarvo_name_t dst, const char *src)
{
    if (!dst)
        return false;
    const std::string_view current(dst, strnlen(dst, TARVO_NAME_LENGTH));
    // Compare what would be stored, so that a long name reports a change only once.
    const std::string_view next =
        src ? std::string_view(src, strnlen(src, max_name_chars)) : std::string_view();
    if (next.empty()) {
        if (current.empty())
            return false;
        dst[0] = '\0';
        return true;
    }
    // A difference in case alone is no change: with "Foo" stored, "foo" returns false and "Foo"
    // stays.
    if (iequals(current, next))
        return false;
    store(dst, next);
    return true;
}

kvo_error_t tarvo_name_from_host_name(char *name, size_t *len)
{
    if (!name || !len || *len == 0)
        return KVO_ERR_INVALIDPARAMETER;
    const size_t capacity = *len;
    // A separate copy, because the size reported by the lookup is compared with the real capacity
    // below.
    size_t needed = capacity;
    if (kvo_inet_get_host_name_2(name, &needed) == KVO_SUCCESS) {
        const size_t stored = strnlen(name, capacity);
        const char *dot = static_cast<const char *>(std::memchr(name, '.', stored));
        // A label cut by a short buffer is not the host's name: use it only when whole.
        if (dot || needed <= capacity) {
            // Only the first label is kept: "studio-1.local" becomes "studio-1", and *len becomes
            // 9 with the terminator.
            if (dot)
                name[dot - name] = '\0';
            if (tarvo_name_is_valid_device_name(name)) {
                *len = std::strlen(name) + 1;
                return KVO_SUCCESS;
            }
        }
    }
    *len = capacity;
    return kvo_inet_get_default_device_name(name, len);
}

const char *zrm_split_subscription(const char *text, zrm_subscription_label_t channel_label,
                                   zrm_subscription_label_t device_label)
{
    if (!text || !channel_label || text[0] == '\0' || text[0] == '@' || text[0] == '.')
        return nullptr;
    const char *at = text;
    while (*at != '@') {
        // The length test runs only on characters other than '@', so a channel of exactly
        // max_label_chars still passes.
        if (*at == '\0' || *at == '.' || static_cast<size_t>(at - text) >= max_label_chars)
            return nullptr;
        ++at;
    }
    const std::string_view channel(text, static_cast<size_t>(at - text));
    const char *device = at + 1;
    if (!device_label) {
        store(channel_label, channel);
        return device;
    }
    if (*device == '\0' || *device == '.' || *device == '@')
        return nullptr;
    const char *end = device;
    while (*end != '\0' && *end != '.') {
        if (*end == '@' || static_cast<size_t>(end - device) >= max_label_chars)
            return nullptr;
        ++end;
    }
    // Both labels are written only after the whole text has been accepted, so a refused text
    // leaves them untouched.
    store(channel_label, channel);
    store(device_label, std::string_view(device, static_cast<size_t>(end - device)));
    // "ch@dev" and "ch@dev." both return an empty text, not null, which stays reserved for
    // failure.
    return *end == '.' ? end + 1 : end;
}

} // extern "C"
