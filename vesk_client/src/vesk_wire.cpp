// Wire forms of the client's records: zgcp2 u16 arrays whose elements are inline values or payload
// offsets of further items written after the array.
#include "vesk_client.h"

#include <cstdio>
#include <cstring>

namespace {

// An array being written: elements are filled as the children are appended.
struct ArrayWriter {
    // Where the array sits in the payload; a parent stores this value in one of its own elements.
    uint16_t offset = 0;
    // Used again after the children are written, so it relies on the array staying in place while
    // the message grows.
    uint8_t *elements = nullptr;
};

// Reserves the array before any child is written, which is why parents precede their children in
// the payload and elements are filled in last.
kvo_error_t begin(zgcp2_message_t *m, uint16_t count, ArrayWriter &a)
{
    return zgcp2_payload_write_array(m, count, &a.offset, &a.elements);
}

// Writes an interface as two offsets, name then MAC. On failure *offset is left alone; unlike in
// the public writers, the pointer must not be null.
kvo_error_t write_interface(zgcp2_message_t *m, const vesk_interface_t &i, uint16_t *offset)
{
    ArrayWriter a;
    kvo_error_t e = begin(m, 2, a);
    uint16_t name = 0;
    uint16_t mac = 0;
    if (e == KVO_SUCCESS) {
        // The string writer takes no length, so it gets a terminated copy. A name that fills the
        // whole array loses its last character.
        wchar_t bounded[VESK_NAME_LEN];
        std::memcpy(bounded, i.name, sizeof bounded);
        bounded[VESK_NAME_LEN - 1] = L'\0';
        e = zgcp2_payload_write_wstring(m, bounded, &name);
    }
    if (e == KVO_SUCCESS) {
        e = zgcp2_payload_write_raw(m, i.mac, sizeof i.mac, &mac);
    }
    if (e == KVO_SUCCESS) {
        zgcp2_payload_set_element(a.elements, 0, name);
        zgcp2_payload_set_element(a.elements, 1, mac);
        *offset = a.offset;
    }
    return e;
}

// An array of offsets, one per entry, each entry written after it by write_one.
template <typename T, typename WriteOne>
kvo_error_t write_list(zgcp2_message_t *m, const T *entries, unsigned count, WriteOne write_one,
                       uint16_t *offset)
{
    ArrayWriter a;
    // The count is narrowed to 16 bits; callers clamp it to a record's capacity first.
    kvo_error_t e = begin(m, static_cast<uint16_t>(count), a);
    // Stops at the first failed entry. The array then stays in the message partly filled, and the
    // error tells the caller not to use it.
    for (unsigned i = 0; e == KVO_SUCCESS && i < count; ++i) {
        uint16_t at = 0;
        e = write_one(m, entries[i], &at);
        zgcp2_payload_set_element(a.elements, static_cast<uint16_t>(i), at);
    }
    if (e == KVO_SUCCESS) {
        *offset = a.offset;
    }
    return e;
}

kvo_error_t write_interface_list(zgcp2_message_t *m, const vesk_interface_t *entries, unsigned count,
                                 uint16_t *offset)
{
    return write_list(m, entries, count, write_interface, offset);
}

// Options and config records: one element, the offset of their interface list.
kvo_error_t write_interface_list_record(zgcp2_message_t *m, const vesk_interface_t *entries, unsigned count,
                                        uint16_t *offset)
{
    // The extra level makes a config with two interfaces nest as [list], then [first, second],
    // then [name, mac] for each of them. vesk_read_options and vesk_read_config unwrap the same
    // levels.
    ArrayWriter a;
    uint16_t list = 0;
    kvo_error_t e = begin(m, 1, a);
    if (e == KVO_SUCCESS) {
        e = write_interface_list(m, entries, count, &list);
    }
    if (e == KVO_SUCCESS) {
        zgcp2_payload_set_element(a.elements, 0, list);
        // Null is allowed for a caller that does not need to refer to the record.
        if (offset) {
            *offset = a.offset;
        }
    }
    return e;
}

// Reads an array's elements; the ones it lacks read as 0.
struct ArrayReader {
    uint16_t count = 0;
    const uint8_t *elements = nullptr;
    // Reading 0 past the end lets a shorter array stand for unset trailing fields, such as a
    // process without a locked element.
    uint16_t at(uint16_t i) const { return i < count ? zgcp2_payload_element(elements, i) : 0; }
};

// Here need is a minimum: with need 5, an array of 4 gives KVO_ERR_NODATA, while one of 6 is
// accepted and its last element ignored. With need 0 any length passes, and the caller tests the
// count itself.
kvo_error_t read_array(const zgcp2_message_t *m, uint16_t offset, uint16_t need, ArrayReader &a)
{
    kvo_error_t e = zgcp2_payload_read_array(m, offset, &a.count, &a.elements);
    if (e == KVO_SUCCESS && a.count < need) {
        return KVO_ERR_NODATA;
    }
    return e;
}

// Accepts arrays shorter than two. Missing fields keep what out already held, so callers pass
// zeroed entries.
kvo_error_t read_interface(const zgcp2_message_t *m, uint16_t offset, vesk_interface_t *out)
{
    ArrayReader a;
    kvo_error_t e = read_array(m, offset, 0, a);
    if (e != KVO_SUCCESS) {
        return e;
    }
    if (a.count > 0) {
        // Counted in wide characters, not bytes.
        size_t cap = VESK_NAME_LEN;
        e = zgcp2_payload_read_wstring(m, a.at(0), out->name, &cap);
        if (e != KVO_SUCCESS) {
            return e;
        }
    }
    if (a.count > 1) {
        return zgcp2_payload_read_raw(m, a.at(1), out->mac, sizeof out->mac);
    }
    return KVO_SUCCESS;
}

// Reads as many entries as fit and drops the rest without an error: a list of 3 into a capacity of
// 2 gives a count of 2. The count moves up after each complete entry, so a failure leaves it
// covering the good ones; for an empty list it is not written and must already be 0.
kvo_error_t read_interface_list(const zgcp2_message_t *m, uint16_t offset, vesk_interface_t *entries,
                                unsigned capacity, uint16_t *count)
{
    ArrayReader a;
    kvo_error_t e = read_array(m, offset, 0, a);
    if (e != KVO_SUCCESS) {
        return e;
    }
    unsigned n = a.count < capacity ? a.count : capacity;
    for (unsigned i = 0; i < n; ++i) {
        e = read_interface(m, a.at(static_cast<uint16_t>(i)), &entries[i]);
        if (e != KVO_SUCCESS) {
            return e;
        }
        *count = static_cast<uint16_t>(i + 1);
    }
    return KVO_SUCCESS;
}

kvo_error_t write_process_list(zgcp2_message_t *m, const vesk_process_t *entries, unsigned count,
                               uint16_t *offset)
{
    // Adapts vesk_write_process, which takes a pointer, to the reference that write_list passes.
    auto one = [](zgcp2_message_t *msg, const vesk_process_t &p, uint16_t *at) {
        return vesk_write_process(msg, &p, at);
    };
    return write_list(m, entries, count, one, offset);
}

// Writes a string that may lack a terminator within cap bytes. The local buffer also limits it, so
// no more than VESK_NAME_LEN - 1 bytes are sent even if cap is larger.
kvo_error_t write_bounded_string(zgcp2_message_t *m, const char *s, size_t cap, uint16_t *offset)
{
    char bounded[VESK_NAME_LEN];
    size_t n = strnlen(s, cap < sizeof bounded ? cap : sizeof bounded - 1);
    std::memcpy(bounded, s, n);
    bounded[n] = '\0';
    return zgcp2_payload_write_string(m, bounded, offset);
}

} // namespace

extern "C" {

kvo_error_t vesk_write_options(zgcp2_message_t *m, const vesk_options_t *options, uint16_t *offset)
{
    if (m == nullptr || options == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // A count above the capacity is cut rather than refused.
    unsigned n = options->count < VESK_MAX_OPTIONS ? options->count : VESK_MAX_OPTIONS;
    return write_interface_list_record(m, options->interfaces, n, offset);
}

// Cuts the config to its first entry for a peer below VESK_PROTOCOL_VERSION. The state and system
// config writers pass the current version and so keep both entries.
kvo_error_t vesk_write_config(zgcp2_message_t *m, const vesk_config_t *config, uint16_t peer_version,
                              uint16_t *offset)
{
    if (m == nullptr || config == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    unsigned n = config->count < VESK_MAX_CONFIG ? config->count : VESK_MAX_CONFIG;
    if (peer_version < VESK_PROTOCOL_VERSION && n > 1) {
        n = 1; // older services know only a primary network
    }
    return write_interface_list_record(m, config->interfaces, n, offset);
}

// Three elements: the offsets of name and pid, and the locked flag inline.
kvo_error_t vesk_write_process(zgcp2_message_t *m, const vesk_process_t *p, uint16_t *offset)
{
    if (m == nullptr || p == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    ArrayWriter a;
    uint16_t name = 0;
    uint16_t pid = 0;
    kvo_error_t e = begin(m, 3, a);
    if (e == KVO_SUCCESS) {
        e = write_bounded_string(m, p->name, VESK_NAME_LEN, &name);
    }
    if (e == KVO_SUCCESS) {
        // An element has 16 bits, and a pid such as 70000 would not fit, so it becomes an item of
        // its own.
        e = zgcp2_payload_write_u32(m, static_cast<uint32_t>(p->pid), &pid);
    }
    if (e == KVO_SUCCESS) {
        zgcp2_payload_set_element(a.elements, 0, name);
        zgcp2_payload_set_element(a.elements, 1, pid);
        zgcp2_payload_set_element(a.elements, 2, p->locked ? 1 : 0);
        if (offset) {
            *offset = a.offset;
        }
    }
    return e;
}

// Five elements: the status inline, then offsets of the device name, current config, pending
// config and process list. vesk_read_state depends on this order.
kvo_error_t vesk_write_state(zgcp2_message_t *m, const vesk_state_t *s, uint16_t *offset)
{
    if (m == nullptr || s == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    ArrayWriter a;
    uint16_t name = 0;
    uint16_t current = 0;
    uint16_t pending = 0;
    uint16_t processes = 0;
    kvo_error_t e = begin(m, 5, a);
    if (e == KVO_SUCCESS) {
        e = write_bounded_string(m, s->device_name, VESK_DEVICE_NAME_LEN, &name);
    }
    if (e == KVO_SUCCESS) {
        e = vesk_write_config(m, &s->current_config, VESK_PROTOCOL_VERSION, &current);
    }
    // Outside a change the pending offset stays 0, which vesk_read_state takes as no pending
    // config.
    if (e == KVO_SUCCESS && s->status == VESK_SYSTEM_STATUS_CHANGING) {
        e = vesk_write_config(m, &s->pending_config, VESK_PROTOCOL_VERSION, &pending);
    }
    if (e == KVO_SUCCESS) {
        unsigned n = s->process_count < VESK_MAX_PROCESSES ? s->process_count : VESK_MAX_PROCESSES;
        e = write_process_list(m, s->processes, n, &processes);
    }
    if (e == KVO_SUCCESS) {
        zgcp2_payload_set_element(a.elements, 0, s->status);
        zgcp2_payload_set_element(a.elements, 1, name);
        zgcp2_payload_set_element(a.elements, 2, current);
        zgcp2_payload_set_element(a.elements, 3, pending);
        zgcp2_payload_set_element(a.elements, 4, processes);
        if (offset) {
            *offset = a.offset;
        }
    }
    return e;
}

// The four values fit in elements, so this record has no children.
kvo_error_t vesk_write_info(zgcp2_message_t *m, const vesk_info_t *info, uint16_t *offset)
{
    if (m == nullptr || info == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    ArrayWriter a;
    kvo_error_t e = begin(m, 4, a);
    if (e == KVO_SUCCESS) {
        zgcp2_payload_set_element(a.elements, 0, info->major);
        zgcp2_payload_set_element(a.elements, 1, info->minor);
        zgcp2_payload_set_element(a.elements, 2, info->patch);
        zgcp2_payload_set_element(a.elements, 3, info->max_networks);
        if (offset) {
            *offset = a.offset;
        }
    }
    return e;
}

kvo_error_t vesk_write_system_config(zgcp2_message_t *m, const vesk_system_config_t *r, uint16_t *offset)
{
    if (m == nullptr || r == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // A set flag with a null config is not an error: the flag is still sent, with offset 0 in
    // place of the config.
    bool with_config = (r->flags & VESK_SYSTEM_CONFIG_FLAG_CONFIG) && r->config != nullptr;
    bool with_lock = r->flags & VESK_SYSTEM_CONFIG_FLAG_LOCK;
    ArrayWriter a;
    uint16_t config = 0;
    kvo_error_t e = begin(m, 3, a);
    if (e == KVO_SUCCESS && with_config) {
        e = vesk_write_config(m, r->config, VESK_PROTOCOL_VERSION, &config);
    }
    if (e == KVO_SUCCESS) {
        if (with_lock) {
            std::fprintf(stderr, "writing lock value %d\n", r->lock ? 1 : 0);
        }
        zgcp2_payload_set_element(a.elements, 0, r->flags);
        zgcp2_payload_set_element(a.elements, 1, config);
        // The lock value is sent as 0 unless its flag is set; readers must look at the flag to
        // tell unlock from no change.
        zgcp2_payload_set_element(a.elements, 2, with_lock && r->lock ? 1 : 0);
        if (offset) {
            *offset = a.offset;
        }
    }
    return e;
}

kvo_error_t vesk_read_options(const zgcp2_message_t *m, uint16_t offset, vesk_options_t *o)
{
    if (o == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Cleared first because the list reader does not reset the count or fields missing from the
    // message. On failure the record may hold the entries read so far.
    std::memset(o, 0, sizeof *o);
    ArrayReader a;
    kvo_error_t e = read_array(m, offset, 1, a);
    return e == KVO_SUCCESS ? read_interface_list(m, a.at(0), o->interfaces, VESK_MAX_OPTIONS, &o->count) : e;
}

kvo_error_t vesk_read_config(const zgcp2_message_t *m, uint16_t offset, vesk_config_t *c)
{
    if (c == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Needed for the same reason as in vesk_read_options; it also zeroes the unused slot that
    // vesk_config_equal compares.
    std::memset(c, 0, sizeof *c);
    ArrayReader a;
    kvo_error_t e = read_array(m, offset, 1, a);
    return e == KVO_SUCCESS ? read_interface_list(m, a.at(0), c->interfaces, VESK_MAX_CONFIG, &c->count) : e;
}

// Tolerates short arrays: a missing name stays empty, a missing pid 0 and a missing flag false.
kvo_error_t vesk_read_process(const zgcp2_message_t *m, uint16_t offset, vesk_process_t *p)
{
    if (p == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    std::memset(p, 0, sizeof *p);
    ArrayReader a;
    kvo_error_t e = read_array(m, offset, 0, a);
    if (e != KVO_SUCCESS) {
        return e;
    }
    if (a.count > 0) {
        // Counted in bytes here, as the name is a narrow string.
        size_t size = sizeof p->name;
        e = zgcp2_payload_read_string(m, a.at(0), p->name, &size);
        if (e != KVO_SUCCESS) {
            return e;
        }
    }
    if (a.count > 1) {
        uint32_t pid = 0;
        e = zgcp2_payload_read_u32(m, a.at(1), &pid);
        if (e != KVO_SUCCESS) {
            return e;
        }
        // Undoes the cast in vesk_write_process, so a negative pid survives the round trip.
        p->pid = static_cast<int>(pid);
    }
    p->locked = a.at(2) != 0;
    return KVO_SUCCESS;
}

kvo_error_t vesk_read_state(const zgcp2_message_t *m, uint16_t offset, vesk_state_t *s)
{
    if (s == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    std::memset(s, 0, sizeof *s);
    ArrayReader a;
    // The five elements are required, unlike those of a process, so a shorter state fails before
    // any field is set.
    kvo_error_t e = read_array(m, offset, 5, a);
    if (e != KVO_SUCCESS) {
        return e;
    }
    s->status = a.at(0);
    size_t size = sizeof s->device_name;
    e = zgcp2_payload_read_string(m, a.at(1), s->device_name, &size);
    if (e == KVO_SUCCESS) {
        e = vesk_read_config(m, a.at(2), &s->current_config);
    }
    // Offset 0 means absent and must not be followed; the pending config then stays zeroed. The
    // offset decides here, not the status.
    if (e == KVO_SUCCESS && a.at(3) != 0) {
        e = vesk_read_config(m, a.at(3), &s->pending_config);
    }
    if (e != KVO_SUCCESS) {
        return e;
    }
    ArrayReader list;
    e = read_array(m, a.at(4), 0, list);
    if (e != KVO_SUCCESS) {
        return e;
    }
    // Processes beyond the capacity are ignored.
    unsigned n = list.count < VESK_MAX_PROCESSES ? list.count : VESK_MAX_PROCESSES;
    for (unsigned i = 0; i < n; ++i) {
        e = vesk_read_process(m, list.at(static_cast<uint16_t>(i)), &s->processes[i]);
        if (e != KVO_SUCCESS) {
            return e;
        }
        // Raised after a complete read, so after an error the count leaves out the broken entry.
        s->process_count = static_cast<uint16_t>(i + 1);
    }
    return KVO_SUCCESS;
}

kvo_error_t vesk_read_info(const zgcp2_message_t *m, uint16_t offset, vesk_info_t *info)
{
    if (info == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    std::memset(info, 0, sizeof *info);
    ArrayReader a;
    kvo_error_t e = read_array(m, offset, 4, a);
    if (e != KVO_SUCCESS) {
        return e;
    }
    // Major and minor keep their low eight bits: a received 258 becomes 2.
    info->major = static_cast<uint8_t>(a.at(0));
    info->minor = static_cast<uint8_t>(a.at(1));
    info->patch = a.at(2);
    info->max_networks = a.at(3);
    return KVO_SUCCESS;
}

// The caller supplies the storage for the config, and r->config ends up pointing at it, so it must
// live as long as r is used.
kvo_error_t vesk_read_system_config(const zgcp2_message_t *m, uint16_t offset, vesk_system_config_t *r,
                                    vesk_config_t *config)
{
    if (r == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *r = vesk_system_config_t{};
    ArrayReader a;
    kvo_error_t e = read_array(m, offset, 3, a);
    if (e != KVO_SUCCESS) {
        return e;
    }
    r->flags = a.at(0);
    // If the offset is 0 or no storage is given, the flag stays set although no config was read.
    // Users of r must therefore check the pointer as well as the flag.
    if ((r->flags & VESK_SYSTEM_CONFIG_FLAG_CONFIG) && a.at(1) != 0 && config != nullptr) {
        e = vesk_read_config(m, a.at(1), config);
        if (e != KVO_SUCCESS) {
            return e;
        }
        // Linked after a successful read, so r does not point at a half-read config.
        r->config = config;
    }
    if (r->flags & VESK_SYSTEM_CONFIG_FLAG_LOCK) {
        r->lock = a.at(2) != 0;
    }
    return KVO_SUCCESS;
}

} // extern "C"
