// Record operations, names and errors, wide-string conversions and log printers of the client.
#include "vesk_client.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <unistd.h>

#include "kvo_interface.h"
#include "kvo_log.h"

namespace {

// Works on the client's fixed-size records: finds and compares entries, builds and checks configs,
// and prints them to the log. Options are filled from the host's interface list, configs receive
// copies of option entries, and validation matches a config back to the options by MAC address.
// Lookups stop at the array's capacity as well as at the stored count, so an oversized count
// cannot lead past the array. Status codes the client does not define are passed on to zgcp2. The
// string helpers convert between wide and multibyte text and keep their output terminated.
bool wide_equal(const wchar_t *a, const wchar_t *b, size_t cap)
{
    return std::wcsncmp(a, b, cap) == 0;
}

// Copies the entry into the next free slot. A full config is refused and left as it was.
kvo_error_t config_append(vesk_config_t *config, const vesk_interface_t &entry)
{
    if (config->count >= VESK_MAX_CONFIG) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    config->interfaces[config->count++] = entry;
    return KVO_SUCCESS;
}

// Lets the printers below accept a null environment; they then hand a null log to kvo_log.
kvo_log_t *log_of(kvo_env_t *env)
{
    return env ? env->log : nullptr;
}

} // namespace

extern "C" {

const char *vesk_system_status_name(uint16_t status)
{
    switch (status) {
    case VESK_SYSTEM_STATUS_UNKNOWN:
        return "Unknown";
    case VESK_SYSTEM_STATUS_READY:
        return "Ready";
    case VESK_SYSTEM_STATUS_CHANGING:
        return "Changing";
    case VESK_SYSTEM_STATUS_INVALID_CONFIG:
        return "Invalid Config";
    case VESK_SYSTEM_STATUS_OPTIONS_CHANGED:
        return "Options Changed";
    // The status is a plain 16-bit number, so values outside the named ones still need a printable
    // result.
    default:
        return "???";
    }
}

// Names the client's own codes here and leaves the rest to the transport, so both sets share one
// number space and must not overlap.
const char *vesk_status_name(uint16_t status)
{
    switch (status) {
    case VESK_STATUS_INVALID_API:
        return "Invalid API";
    case VESK_STATUS_INVALID_DATA:
        return "Invalid Data";
    case VESK_STATUS_INVALID_STATE:
        return "Invalid State";
    case VESK_STATUS_SYSTEM_ERROR:
        return "System error";
    default:
        return zgcp2_status_name(status);
    }
}

// Splits codes the same way as vesk_status_name, so a new client status needs a case in both. Two
// different statuses, invalid API and invalid data, become the same error and cannot be told apart
// afterwards.
kvo_error_t vesk_status_to_error(uint16_t status)
{
    switch (status) {
    case VESK_STATUS_INVALID_API:
    case VESK_STATUS_INVALID_DATA:
        return KVO_ERR_INVALIDDATA;
    case VESK_STATUS_INVALID_STATE:
        return KVO_ERR_INVALIDSTATE;
    case VESK_STATUS_SYSTEM_ERROR:
        return KVO_ERR_SYSTEM;
    default:
        return zgcp2_status_to_error(status);
    }
}

// Two nulls are equal, one null is not. The MAC is compared bytewise, the name up to its
// terminator or VESK_NAME_LEN characters, so leftovers behind a terminator do not matter.
bool vesk_interface_equal(const vesk_interface_t *a, const vesk_interface_t *b)
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return std::memcmp(a->mac, b->mac, sizeof a->mac) == 0 && wide_equal(a->name, b->name, VESK_NAME_LEN);
}

bool vesk_interface_is_set(const vesk_interface_t *i)
{
    if (i == nullptr) {
        return true;
    }
    static const vesk_interface_t empty{};
    // Compares the whole record with a zeroed one, so a single nonzero byte anywhere, even behind
    // the name's terminator, makes the entry count as set.
    return std::memcmp(i, &empty, sizeof empty) != 0;
}

const wchar_t *vesk_interface_name(const vesk_interface_t *i)
{
    return i ? i->name : nullptr;
}

const uint8_t *vesk_interface_mac(const vesk_interface_t *i)
{
    return i ? i->mac : nullptr;
}

uint16_t vesk_options_count(const vesk_options_t *o)
{
    return o ? o->count : 0;
}

// Returns a pointer into the record, not a copy, so it lasts no longer than the options do. The
// second bound covers a count larger than the array.
const vesk_interface_t *vesk_options_item(const vesk_options_t *o, unsigned index)
{
    return o && index < o->count && index < VESK_MAX_OPTIONS ? &o->interfaces[index] : nullptr;
}

// Scans from the front, so among entries with the same name the first one wins. The match is exact
// and case-sensitive.
const vesk_interface_t *vesk_options_find_by_name(const vesk_options_t *o, const wchar_t *name)
{
    if (o == nullptr || name == nullptr) {
        return nullptr;
    }
    for (unsigned i = 0; i < o->count && i < VESK_MAX_OPTIONS; ++i) {
        if (wide_equal(o->interfaces[i].name, name, VESK_NAME_LEN)) {
            return &o->interfaces[i];
        }
    }
    return nullptr;
}

const vesk_interface_t *vesk_options_find_by_mac(const vesk_options_t *o, const uint8_t *mac)
{
    if (o == nullptr || mac == nullptr) {
        return nullptr;
    }
    for (unsigned i = 0; i < o->count && i < VESK_MAX_OPTIONS; ++i) {
        // The length 6 is that of a MAC address; the caller's buffer must hold at least that many
        // bytes, since no length is passed along.
        if (std::memcmp(o->interfaces[i].mac, mac, 6) == 0) {
            return &o->interfaces[i];
        }
    }
    return nullptr;
}

// Fills the options from the host's interfaces. Ethernet is accepted by default, wireless and
// virtual ones on request, and loopback or non-multicast interfaces are skipped whatever their
// type. Interfaces beyond VESK_MAX_OPTIONS are dropped without an error.
kvo_error_t vesk_options_from_interfaces(vesk_options_t *o, bool with_wireless, bool with_virtual)
{
    if (o == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Cleared before the listing can fail, so an error leaves empty options. The zeroed tail also
    // matters to vesk_options_equal, which compares unused slots too.
    std::memset(o, 0, sizeof *o);
    kvo_interface_t *ifaces = nullptr;
    uint32_t n = 0;
    kvo_error_t e = kvo_interface_list(&ifaces, &n);
    if (e != KVO_SUCCESS) {
        return e;
    }
    for (uint32_t i = 0; i < n && o->count < VESK_MAX_OPTIONS; ++i) {
        const kvo_interface_t &k = ifaces[i];
        bool type_ok = k.type == KVO_INTERFACE_TYPE_ETHERNET ||
                       (with_wireless && k.type == KVO_INTERFACE_TYPE_WIRELESS) ||
                       (with_virtual && k.type == KVO_INTERFACE_TYPE_VIRTUAL);
        if (k.is_loopback || !k.can_multicast || !type_ok) {
            continue;
        }
        // The slot is claimed after the filter has passed, so skipped interfaces leave no gaps.
        vesk_interface_t &entry = o->interfaces[o->count++];
        // A name that is too long is cut to VESK_NAME_LEN - 1 characters, and the returned length
        // is not checked.
        vesk_wcs_from_mbs(entry.name, k.name, VESK_NAME_LEN);
        std::memcpy(entry.mac, k.ether_address.addr, sizeof entry.mac);
    }
    // Names and addresses have been copied by now, so nothing in the options refers to the list.
    kvo_interface_list_free(ifaces);
    return KVO_SUCCESS;
}

bool vesk_options_equal(const vesk_options_t *a, const vesk_options_t *b)
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    // A bytewise comparison of the full record: order matters, and so do unused slots. Records
    // that were not zeroed before filling can differ here while listing the same interfaces.
    return std::memcmp(a, b, sizeof *a) == 0;
}

void vesk_config_clear(vesk_config_t *config)
{
    if (config) {
        std::memset(config, 0, sizeof *config);
    }
}

uint16_t vesk_config_count(const vesk_config_t *config)
{
    return config ? config->count : 0;
}

const vesk_interface_t *vesk_config_item(const vesk_config_t *config, unsigned index)
{
    return config && index < config->count && index < VESK_MAX_CONFIG ? &config->interfaces[index] : nullptr;
}

// Adds a zeroed entry, which takes up a position in the config without naming an interface.
// vesk_config_is_valid accepts one of these beside a known interface, but not two.
kvo_error_t vesk_config_add_empty(vesk_config_t *config)
{
    if (config == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    return config_append(config, vesk_interface_t{});
}

// Looks the address up in the options and appends a copy of the entry, so the config does not
// depend on the options afterwards.
kvo_error_t vesk_config_add_from_options_by_mac(vesk_config_t *config, const vesk_options_t *options,
                                                const uint8_t *mac)
{
    // Testing for a full config before the lookup settles which error is returned: a full config
    // gives KVO_ERR_INVALIDPARAMETER even when the address is unknown too.
    if (config == nullptr || options == nullptr || mac == nullptr || config->count >= VESK_MAX_CONFIG) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    const vesk_interface_t *found = vesk_options_find_by_mac(options, mac);
    if (found == nullptr) {
        return KVO_ERR_INVALIDDATA;
    }
    return config_append(config, *found);
}

// Same steps and errors as the variant by MAC. With duplicate names, the first option is taken.
kvo_error_t vesk_config_add_from_options_by_name(vesk_config_t *config, const vesk_options_t *options,
                                                 const wchar_t *name)
{
    if (config == nullptr || options == nullptr || name == nullptr || config->count >= VESK_MAX_CONFIG) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    const vesk_interface_t *found = vesk_options_find_by_name(options, name);
    if (found == nullptr) {
        return KVO_ERR_INVALIDDATA;
    }
    return config_append(config, *found);
}

const vesk_interface_t *vesk_config_find_by_mac(const vesk_config_t *config, const uint8_t *mac)
{
    if (config == nullptr || mac == nullptr) {
        return nullptr;
    }
    for (unsigned i = 0; i < config->count && i < VESK_MAX_CONFIG; ++i) {
        if (std::memcmp(config->interfaces[i].mac, mac, 6) == 0) {
            return &config->interfaces[i];
        }
    }
    return nullptr;
}

bool vesk_config_equal(const vesk_config_t *a, const vesk_config_t *b)
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    // Slots 0 and 1 are compared whatever the count is, so an unused slot has to match as well;
    // vesk_config_clear gives both sides the same zeros to start from.
    return a->count == b->count && vesk_interface_equal(&a->interfaces[0], &b->interfaces[0]) &&
           vesk_interface_equal(&a->interfaces[1], &b->interfaces[1]);
}

// Accepts a config that fits the limits, holds no duplicates and has at least one entry whose MAC
// is in the options. An empty config therefore fails, as does any config when options is null.
// Null info merely skips the network limit.
bool vesk_config_is_valid(const vesk_config_t *config, const vesk_info_t *info, const vesk_options_t *options)
{
    if (config == nullptr || config->count > VESK_MAX_CONFIG) {
        return false;
    }
    if (info != nullptr && config->count > info->max_networks) {
        return false;
    }
    bool found = false;
    for (unsigned i = 0; i < config->count; ++i) {
        // Checks entry i against the earlier ones, which covers each pair once. Two empty entries
        // are equal and so fail here, while {empty, known} passes and is accepted through its
        // second entry.
        for (unsigned j = 0; j < i; ++j) {
            if (vesk_interface_equal(&config->interfaces[i], &config->interfaces[j])) {
                return false;
            }
        }
        // An empty entry must not count as found, even if some option has an all-zero address. An
        // unknown address is not rejected by itself; it just does not help.
        if (vesk_interface_is_set(&config->interfaces[i]) &&
            vesk_options_find_by_mac(options, config->interfaces[i].mac) != nullptr) {
            found = true;
        }
    }
    return found;
}

bool vesk_process_equal(const vesk_process_t *a, const vesk_process_t *b)
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    // The name comparison is bounded, so a name that fills its array without a terminator is not
    // read past its end.
    return std::strncmp(a->name, b->name, VESK_NAME_LEN) == 0 && a->pid == b->pid && a->locked == b->locked;
}

const char *vesk_process_name(const vesk_process_t *p)
{
    return p ? p->name : nullptr;
}

// Returns 0 for a null record, which looks the same as a stored pid of 0.
int vesk_process_pid(const vesk_process_t *p)
{
    return p ? p->pid : 0;
}

bool vesk_process_locked(const vesk_process_t *p)
{
    return p && p->locked;
}

kvo_error_t vesk_info_version(const vesk_info_t *info, vesk_version_t *out)
{
    if (info == nullptr || out == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    out->major = info->major;
    out->minor = info->minor;
    out->patch = info->patch;
    return KVO_SUCCESS;
}

uint16_t vesk_info_max_networks(const vesk_info_t *info)
{
    return info ? info->max_networks : 0;
}

uint16_t vesk_state_status(const vesk_state_t *s)
{
    return s ? s->status : 0;
}

const char *vesk_state_device_name(const vesk_state_t *s)
{
    return s ? s->device_name : nullptr;
}

// Withheld while the status is unknown, so callers must be ready for null even with a valid state
// record.
const vesk_config_t *vesk_state_current_config(const vesk_state_t *s)
{
    return s && s->status != VESK_SYSTEM_STATUS_UNKNOWN ? &s->current_config : nullptr;
}

// Available during a change and null otherwise, which keeps a stale pending config from being
// taken for a real one.
const vesk_config_t *vesk_state_pending_config(const vesk_state_t *s)
{
    return s && s->status == VESK_SYSTEM_STATUS_CHANGING ? &s->pending_config : nullptr;
}

uint16_t vesk_state_process_count(const vesk_state_t *s)
{
    return s ? s->process_count : 0;
}

const vesk_process_t *vesk_state_process(const vesk_state_t *s, unsigned index)
{
    return s && index < s->process_count && index < VESK_MAX_PROCESSES ? &s->processes[index] : nullptr;
}

// Returns a malloc copy that the caller releases with free. Null can mean empty input as well as
// failed allocation.
void *vesk_memdup(const void *data, size_t size)
{
    if (data == nullptr || size == 0) {
        return nullptr;
    }
    void *p = std::malloc(size);
    if (p) {
        std::memcpy(p, data, size);
    }
    return p;
}

const char *vesk_basename(const char *path)
{
    if (path == nullptr) {
        return nullptr;
    }
    const char *slash = std::strrchr(path, '/');
    // The result points into the given path. "/usr/bin/app" gives "app", a path without a slash
    // comes back whole, and one ending in a slash gives an empty string.
    return slash ? slash + 1 : path;
}

// Reports success even when pid is null and nothing is stored.
kvo_error_t vesk_getpid(int *pid)
{
    if (pid) {
        *pid = static_cast<int>(getpid());
    }
    return KVO_SUCCESS;
}

// Converts under the current C locale and returns the number of characters the input decodes to,
// not the number stored. A result of capacity or more means truncation: "abcd" with capacity 3
// stores "ab" and returns 4.
size_t vesk_wcs_from_mbs(wchar_t *out, const char *mbs, size_t capacity)
{
    if (out == nullptr || capacity == 0) {
        return 0;
    }
    out[0] = L'\0';
    if (mbs == nullptr) {
        return 0;
    }
    std::mbstate_t st{};
    size_t left = std::strlen(mbs);
    size_t written = 0;
    size_t total = 0;
    while (left > 0) {
        wchar_t wc = 0;
        size_t n = std::mbrtowc(&wc, mbs, left, &st);
        // An invalid or incomplete sequence ends the conversion; what was decoded before it is
        // kept and counted.
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
            break;
        }
        // Leaves one slot for the terminator. Decoding goes on after the output is full so that
        // the total stays right.
        if (written < capacity - 1) {
            out[written++] = wc;
        }
        ++total;
        mbs += n;
        left -= n;
    }
    out[written] = L'\0';
    return total;
}

// Counterpart of vesk_wcs_from_mbs: returns the bytes needed without the terminator, so a result
// of size or more means the text was cut. A character the locale cannot represent ends the
// conversion.
size_t vesk_wcs_to_mbs(char *out, const wchar_t *wcs, size_t size)
{
    if (out == nullptr || size == 0) {
        return 0;
    }
    out[0] = '\0';
    if (wcs == nullptr) {
        return 0;
    }
    std::mbstate_t st{};
    size_t used = 0;
    size_t need = 0;
    bool room = true;
    for (; *wcs != L'\0'; ++wcs) {
        char buf[MB_LEN_MAX];
        size_t n = std::wcrtomb(buf, *wcs, &st);
        if (n == static_cast<size_t>(-1)) {
            break;
        }
        // Copies whole characters, so a multibyte sequence is not split. In UTF-8 with size 4, an
        // "a" followed by a three-byte character and a "b" stores "a" and returns 5.
        if (room && used + n < size) {
            std::memcpy(out + used, buf, n);
            used += n;
        } else {
            // Stays false from here on; otherwise a later, shorter character could slip in after a
            // skipped one and the output would no longer be a prefix.
            room = false;
        }
        need += n;
    }
    out[used] = '\0';
    return need;
}

// Makes a wide string printable without relying on the locale. Pure ASCII is copied as it is; one
// character of 128 or above switches the whole string to hex codes, so the values 0x61 and 0xe9
// give "0061 00e9". Returns out for direct use as a printf argument.
char *vesk_wcs_to_text(const wchar_t *wcs, char *out, size_t size)
{
    if (out == nullptr || size == 0) {
        return out;
    }
    out[0] = '\0';
    if (wcs == nullptr || wcs[0] == L'\0') {
        return out;
    }
    bool ascii = true;
    for (const wchar_t *p = wcs; *p; ++p) {
        if (static_cast<uint32_t>(*p) >= 128) {
            ascii = false;
            break;
        }
    }
    size_t used = 0;
    if (ascii) {
        for (const wchar_t *p = wcs; *p && used + 1 < size; ++p) {
            out[used++] = static_cast<char>(*p);
        }
        out[used] = '\0';
        return out;
    }
    for (const wchar_t *p = wcs; *p; ++p) {
        char item[16];
        int n = std::snprintf(item, sizeof item, "%s%04x", p == wcs ? "" : " ", static_cast<unsigned>(*p));
        // Checks for the whole code plus terminator, so truncation falls between codes.
        if (n < 0 || used + static_cast<size_t>(n) + 1 > size) {
            break;
        }
        std::memcpy(out + used, item, static_cast<size_t>(n));
        used += static_cast<size_t>(n);
    }
    out[used] = '\0';
    return out;
}

static void log_entries(kvo_env_t *env, const char *prefix, const vesk_interface_t *entries, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        // Five chars per character fit a four-digit code and its separator. Longer codes may cut
        // the text, which vesk_wcs_to_text handles.
        char name[VESK_NAME_LEN * 5];
        const uint8_t *m = entries[i].mac;
        kvo_log(log_of(env), KVO_LOGLEVEL_INFO, "%sInterface %d: %s (%02x:%02x:%02x:%02x:%02x:%02x)\n",
                prefix, static_cast<int>(i), vesk_wcs_to_text(entries[i].name, name, sizeof name), m[0], m[1],
                m[2], m[3], m[4], m[5]);
    }
}

void vesk_log_options(kvo_env_t *env, const char *prefix, const vesk_options_t *options)
{
    if (options) {
        // Clamped because log_entries trusts the count it is given.
        unsigned n = options->count < VESK_MAX_OPTIONS ? options->count : VESK_MAX_OPTIONS;
        log_entries(env, prefix ? prefix : "", options->interfaces, n);
    }
}

void vesk_log_config(kvo_env_t *env, const char *prefix, const vesk_config_t *config)
{
    if (config) {
        unsigned n = config->count < VESK_MAX_CONFIG ? config->count : VESK_MAX_CONFIG;
        log_entries(env, prefix ? prefix : "", config->interfaces, n);
    }
}

void vesk_log_system_config(kvo_env_t *env, const char *prefix, const vesk_system_config_t *request)
{
    if (request == nullptr) {
        return;
    }
    const char *p = prefix ? prefix : "";
    if (request->flags & VESK_SYSTEM_CONFIG_FLAG_CONFIG) {
        char inner[128];
        std::snprintf(inner, sizeof inner, "%s  ", p);
        kvo_log(log_of(env), KVO_LOGLEVEL_INFO, "%sConfig:\n", p);
        // A flagged request may carry a null config; the heading then stands alone, as
        // vesk_log_config skips null.
        vesk_log_config(env, inner, request->config);
    }
    if (request->flags & VESK_SYSTEM_CONFIG_FLAG_LOCK) {
        kvo_log(log_of(env), KVO_LOGLEVEL_INFO, "%sLock: %s\n", p, request->lock ? "true" : "false");
    }
}

void vesk_log_state(kvo_env_t *env, const char *prefix, const vesk_state_t *state)
{
    if (state == nullptr) {
        return;
    }
    const char *p = prefix ? prefix : "";
    // A long prefix is truncated in this buffer, which affects the indentation of nested lines but
    // not the lines printed with p.
    char inner[128];
    std::snprintf(inner, sizeof inner, "%s  ", p);
    kvo_log_t *log = log_of(env);
    kvo_log(log, KVO_LOGLEVEL_INFO, "%sSystem status: %s\n", p, vesk_system_status_name(state->status));
    // The precision bounds the read, so the name need not be terminated.
    kvo_log(log, KVO_LOGLEVEL_INFO, "%sDevice Name: %.*s\n", p, static_cast<int>(VESK_DEVICE_NAME_LEN),
            state->device_name);
    kvo_log(log, KVO_LOGLEVEL_INFO, "%sCurrent config:\n", p);
    vesk_log_config(env, inner, &state->current_config);
    kvo_log(log, KVO_LOGLEVEL_INFO, "%sPending config:\n", p);
    // Printed whatever the status is, unlike vesk_state_pending_config, which hides it outside a
    // change.
    vesk_log_config(env, inner, &state->pending_config);
    kvo_log(log, KVO_LOGLEVEL_INFO, "%sProcesses:\n", p);
    unsigned n = state->process_count < VESK_MAX_PROCESSES ? state->process_count : VESK_MAX_PROCESSES;
    for (unsigned i = 0; i < n; ++i) {
        const vesk_process_t &pr = state->processes[i];
        kvo_log(log, KVO_LOGLEVEL_INFO, "%s  %d: %.*s %d %s\n", p, static_cast<int>(i),
                static_cast<int>(VESK_NAME_LEN), pr.name, pr.pid, pr.locked ? "true" : "false");
    }
}

} // extern "C"
