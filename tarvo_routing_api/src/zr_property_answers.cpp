// Answers to the property, level, lockdown, error-counter and display-group requests: the
// property query chain (properties, port ranges, AES67 transmit and receive), property set
// answers with their follow-up messages, reference levels and the rx-flow error arrays.
#include <cstring>

#include "kvo_cursor.h"
#include "zgcp_body.h"
#include "zr_answer.h"
#include "zr_properties.h"
#include "zrcp_aes67.h"
#include "zrcp_head.h"
#include "zrcp_rxbundle.h"
#include "zrcp_txchannel.h"

namespace {

// An answer whose status says the device does not serve the opcode.
bool opcode_error(const zr_answer &a)
{
    // The mask keeps bits 4 to 11 of the status, so two statuses that differ just in the lowest or
    // highest four bits count as the same error here.
    return (a.status & 0x0FF0) == ZGCP_ERR_Opcode;
}

// Casts to the field's type before comparing, so a value too wide for the field is cut first:
// 0x12345 for a 16-bit field is compared and stored as 0x2345. `changed` is set but not cleared
// here, which lets one flag collect the result of a whole run of stores.
template <class T, class V>
void store(T &field, V value, bool &changed)
{
    const T v = static_cast<T>(value);
    if (field != v) {
        field = v;
        changed = true;
    }
}

// A scope beyond the known ones is not stored: the enum cannot hold it.
bool valid_scope(uint32_t v)
{
    return v < ZR_NUM_ADVERT_SCOPES;
}

void fire_properties(zr_device_t *d)
{
    zr_device_fire_changes(d, ZR_DEVICE_CHANGE_FLAG_PROPERTIES);
}

// The successful end of the query chain, reached from whichever step turns out to be the last. The
// stale mark goes away here and not earlier, so a chain that breaks off with an error leaves the
// properties marked for another query.
void finish_chain(zr_answer &a)
{
    zr_device_clear_component_stale(a.device, ZR_DEVICE_COMPONENT_PROPERTIES);
    zr_answer_complete(a, KVO_SUCCESS);
}

// Sends the next query of the chain, which has no body, on the slot of the current request. The
// caller's request thus stays open across the steps and completes once: in finish_chain, or with
// an error as soon as a step cannot be sent or fails.
void next_step(zr_answer &a, zgcp_opcode_t op)
{
    if (kvo_error_t err =
            zr_properties__send_on_slot(a.device, a.id, op, [](zgcp_packet_buf_t *) { return true; }))
        zr_answer_complete(a, err);
}

// The 32-bit value behind a property's offset: 4 aligned bytes behind the entries.
bool value32(const zgcp_packet_t *p, const zgcp_property_t *prop, uint32_t *v)
{
    const auto *data = static_cast<const uint8_t *>(zgcp_array_msg_buffer_get_data(
        p, zgcp_prop_offset(prop), sizeof(zgcp_property_t), ZGCP_OFFSET_ALIGN_32, 4));
    if (!data)
        return false;
    kvo_cursor_t c;
    kvo_cursor_init(&c, data, 4);
    return kvo_cursor_fetch_be32(&c, v);
}

// The clock subdomain: at most 16 bytes behind the offset, kept to 15 characters.
void read_subdomain(const zgcp_packet_t *p, const zgcp_property_t *prop, char (&out)[16])
{
    // Set first so that the early return below leaves an empty string.
    out[0] = '\0';
    size_t room = 0;
    const void *at = zgcp_offset_resolve_sized(p, zgcp_prop_offset(prop), zgcp_array_msg_size(p, 4), 0,
                                               ZGCP_OFFSET_ALIGN_BYTE, 1, &room);
    if (!at)
        return;
    kvo_cursor_t c;
    // The cursor covers the smaller of the bytes left in the packet and the 16 of `out`, so a name
    // without a terminator near the packet's end stops the loop through a failed fetch.
    kvo_cursor_init(&c, at, room < sizeof out ? room : sizeof out);
    size_t n = 0;
    uint8_t ch = 0;
    // Ends at a zero byte, at the end of the data or at n = 15, which leaves out[15] for the
    // terminator.
    while (n + 1 < sizeof out && kvo_cursor_fetch_u8(&c, &ch) && ch)
        out[n++] = static_cast<char>(ch);
    out[n] = '\0';
}

// First step of the chain. It overwrites the cached properties from one answer, reports a change
// at most once, then either ends the chain or asks for the port ranges.
void handle_prop_query(zr_answer &a)
{
    zr_device_t *d = a.device;
    if (!a.success && !opcode_error(a)) {
        // A failed refresh says nothing about the values: the cache and the stale mark stay.
        zr_answer_complete(a, zgcp_status_to_kvo_error(a.status_all));
        return;
    }
    // A device that does not serve the opcode is handled like one that answered without any
    // property: with p null the lookups below give 0, so old cached values are replaced and the
    // chain goes on.
    const zgcp_packet_t *p = a.success ? a.packet : nullptr;
    auto u16 = [p](uint16_t key) -> uint16_t {
        const zgcp_property_t *prop = p ? zgcp_props_by_key(p, key) : nullptr;
        return prop ? zgcp_prop_valint(prop) : 0;
    };
    // An absent property and one whose four bytes do not lie in the packet both read as 0, and
    // that 0 is stored.
    auto u32 = [p](uint16_t key) -> uint32_t {
        const zgcp_property_t *prop = p ? zgcp_props_by_key(p, key) : nullptr;
        uint32_t v = 0;
        return prop && value32(p, prop, &v) ? v : 0;
    };
    zr_device_properties_t &c = d->properties;
    bool changed = false;
    store(c.tx_fpp, u16(0x0210), changed);
    store(c.tx_fpp_suggested, u16(0x0211), changed);
    store(c.rx_fpp, u16(0x0310), changed);
    store(c.rx_fpp_min, u16(0x0311), changed);
    store(c.rx_flow_default_slots, u16(0x0303), changed);
    store(c.network_loopback, u16(0x00F0) != 0, changed);
    // A scope out of range leaves the cached one as it was. An absent property reads as 0 and
    // takes the same test.
    if (const uint16_t scope = u16(0x0022); valid_scope(scope))
        store(c.zbcp_advert_scope, scope, changed);
    if (const uint16_t scope = u16(0x0201); valid_scope(scope))
        store(c.tx_advert_scope, scope, changed);
    store(c.rtp_status, u16(0x0063), changed);
    store(c.aes67_zrcp, u16(0x0064), changed);
    store(c.tx_static_latency_ns, u32(0x8204), changed);
    store(c.tx_error_latency_ns, u32(0x8205), changed);
    // Integer division drops the rest: 2500 is cached as 2 and 999 as 0. apply_value divides the
    // same key by 1000 too, and the two must stay alike or a set followed by a query would show a
    // false change.
    store(c.tx_audio_delay, u32(0x8218) / 1000, changed);
    store(c.tx_audio_delay_max, u32(0x8219) / 1000, changed);
    store(c.rx_latency_ns, u32(0x8301), changed);
    store(c.rx_latency_max_ns, u32(0x8302), changed);
    store(c.rx_latency_min_ns, u32(0x8306), changed);
    store(c.rx_latency_network_ns, u32(0x8304), changed);
    store(c.aes67_prefix_v4, u32(0x8060), changed);
    // Zero-filled because all 16 bytes are copied into the cache below, including those behind the
    // terminator. If the property is absent the name stays empty and clears the cached one.
    char name[16] = {};
    if (const zgcp_property_t *prop = p ? zgcp_props_by_key(p, 0x8021) : nullptr)
        read_subdomain(p, prop, name);
    if (std::strcmp(name, c.clock_subdomain_name) != 0) {
        std::memcpy(c.clock_subdomain_name, name, sizeof name);
        changed = true;
    }
    if (changed)
        fire_properties(d);
    // Devices with a request version below 2.6 are not asked for port ranges or AES67 settings, so
    // for them the chain ends after this step.
    if (zr_device_get_request_version(d) < ZRCP_VERSION_2_6) {
        finish_chain(a);
        return;
    }
    next_step(a, ZRCP_OP_RX_port_range_query);
}

// Second step of the chain. An opcode error means that there are no port ranges, which are then
// zeroed, and the chain continues; any other error ends the request and keeps the cached ranges.
void handle_port_range(zr_answer &a)
{
    zr_device_t *d = a.device;
    if (a.success) {
        kvo_cursor_t cur;
        kvo_cursor_init(&cur, a.packet, zgcp_size(&a.packet->head));
        uint16_t smin = 0, smax = 0, amin = 0, amax = 0;
        // Reads four 16-bit fields starting 4 bytes behind the head: manual minimum and maximum,
        // then AES67 minimum and maximum. The first failed read ends the expression and the
        // remaining fields keep 0. An AES67 minimum of 0 means no range, so 0 with 6000 is stored
        // as 0 and 0.
        if (kvo_cursor_seek(&cur, ZGCP_HEAD_SIZE + 4) && kvo_cursor_fetch_be16(&cur, &smin) &&
            kvo_cursor_fetch_be16(&cur, &smax) && kvo_cursor_fetch_be16(&cur, &amin) &&
            kvo_cursor_fetch_be16(&cur, &amax) && amin == 0)
            amax = 0;
        bool changed = false;
        store(d->min_manual_unicast_port, smin, changed);
        store(d->max_manual_unicast_port, smax, changed);
        store(d->aes67.rx_unicast_ports.min, amin, changed);
        store(d->aes67.rx_unicast_ports.max, amax, changed);
        if (changed)
            fire_properties(d);
    } else if (opcode_error(a)) {
        d->min_manual_unicast_port = d->max_manual_unicast_port = 0;
        d->aes67.rx_unicast_ports.min = d->aes67.rx_unicast_ports.max = 0;
    } else {
        zr_answer_complete(a, zgcp_status_to_kvo_error(a.status_all));
        return;
    }
    // Bit 0 decides whether the AES67 queries follow: a value of 2 ends the chain, 3 continues it.
    // The test relies on handle_prop_query having stored aes67_zrcp earlier in the same chain.
    if (!(d->properties.aes67_zrcp & 1u)) {
        finish_chain(a);
        return;
    }
    next_step(a, ZRCP_OP_TX_aes67_query);
}

// Serves the last two steps: the transmit answer leads on to the receive query, the receive answer
// ends the chain. The references select which pair of flags is updated.
void handle_aes67(zr_answer &a, bool tx)
{
    zr_device_t *d = a.device;
    bool &cached = tx ? d->aes67.cache.tx : d->aes67.cache.rx;
    bool &cap = tx ? d->aes67.cap.tx_can_unicast : d->aes67.cap.rx_can_unicast;
    if (a.success) {
        uint32_t flags = 0;
        // An answer whose flags cannot be read counts as no unicast support.
        const bool unicast = zrcp_aes67_flags(a.packet, &flags) && (flags & ZRCP_AES67_FLAG__UNICAST);
        bool changed = false;
        // The comparison is with the cached answer alone. `cap` is written together with it, so a
        // repeated identical answer leaves `cap` untouched.
        if (unicast != cached) {
            cached = cap = unicast;
            changed = true;
        }
        uint16_t lo = 0, hi = 0;
        // A port range in the receive answer replaces the one handle_port_range stored just
        // before; without one, the earlier range stays.
        if (!tx && zrcp_rx_aes67_unicast_ports(a.packet, &lo, &hi)) {
            store(d->aes67.rx_unicast_ports.min, lo, changed);
            store(d->aes67.rx_unicast_ports.max, hi, changed);
        }
        if (changed)
            fire_properties(d);
    } else if (opcode_error(a)) {
        // Not serving the query is taken as lacking the capability and not as a failure, so the
        // chain goes on.
        cached = cap = false;
    } else {
        zr_answer_complete(a, zgcp_status_to_kvo_error(a.status_all));
        return;
    }
    if (tx)
        next_step(a, ZRCP_OP_RX_aes67_query);
    else
        finish_chain(a);
}

// What one applied property value did.
struct SetOutcome {
    kvo_error_t result = KVO_SUCCESS;
    // A zero that was not cached, or a delay that could not be applied. handle_prop_set then marks
    // the properties stale so that the real value is queried again.
    bool zero = false;
    // Kept apart by direction because receive and transmit changes lead to different follow-up
    // messages; other_changed leads just to the change notification.
    bool rx_changed = false;
    bool tx_changed = false;
    bool other_changed = false;
    // Keeps the first error; later ones do not replace it.
    void fail(kvo_error_t e)
    {
        if (!result)
            result = e;
    }
};

// Takes one value into the cache. The first switch deals with keys that have their own rule for
// zero, the next part with zero for the remaining keys, the last switch with nonzero values.
// Unlisted keys have no effect. `p` must be the packet `prop` lies in, because offsets are
// resolved against it.
void apply_value(zr_device_t *d, const zgcp_packet_t *p, const zgcp_property_t *prop, uint16_t key,
                 SetOutcome &o)
{
    uint32_t v = 0;
    // A zero offset records an error but does not return: v stays 0 and runs through the zero
    // handling below, so for the keys listed there the properties also become stale. A value lying
    // outside the packet leaves v at 0 as well, without an error.
    if (key & ZGCP_PROP_FLAG_Offset) {
        if (!zgcp_prop_offset(prop))
            o.fail(KVO_ERR_INVALIDDATA);
        else
            value32(p, prop, &v);
    } else {
        v = zgcp_prop_valint(prop);
    }
    zr_device_properties_t &c = d->properties;
    switch (key) {
    case 0x0022:
    case 0x0201:
        if (!valid_scope(v))
            o.fail(KVO_ERR_INVALIDDATA);
        else
            store(key == 0x0022 ? c.zbcp_advert_scope : c.tx_advert_scope, v, o.other_changed);
        return;
    case 0x00F0:
        store(c.network_loopback, v != 0, o.other_changed);
        return;
    // Above version 2.6.2 a zero is not stored but causes a new query; up to that version zero is
    // cached like any other value.
    case 0x0311:
        if (v == 0 && d->zrcp_version > ZRCP_VERSION_2_6_2)
            o.zero = true;
        else
            store(c.rx_fpp_min, v, o.rx_changed);
        return;
    // A nonzero delay goes through the audio media device instead of straight into the cache: 5000
    // is passed on as 5. If that call fails, the properties are queried again. Zero leaves the
    // switch and is handled below.
    case 0x8218:
        if (v) {
            bool changed = false;
            if (zr_media_device_set_tx_audio_delay(zr_media_device_for_media_type(d, TARVO_MEDIA__AUDIO),
                                                   v / 1000, &changed))
                o.zero = true;
            o.tx_changed |= changed;
            return;
        }
        break;
    default:
        break;
    }
    // For the listed keys a zero is not written to the cache. The old value stays until the query
    // that the stale mark brings about.
    if (v == 0) {
        switch (key) {
        case 0x0210:
        case 0x0211:
        case 0x0303:
        case 0x0310:
        case 0x8204:
        case 0x8205:
        case 0x8218:
        case 0x8301:
        case 0x8304:
        case 0x8060:
            o.zero = true;
            break;
        default:
            break;
        }
        return;
    }
    switch (key) {
    case 0x0210:
        store(c.tx_fpp, v, o.tx_changed);
        break;
    case 0x0211:
        store(c.tx_fpp_suggested, v, o.tx_changed);
        break;
    case 0x0303:
        store(c.rx_flow_default_slots, v, o.rx_changed);
        break;
    case 0x0310:
        store(c.rx_fpp, v, o.rx_changed);
        break;
    case 0x8204:
        store(c.tx_static_latency_ns, v, o.tx_changed);
        break;
    case 0x8205:
        store(c.tx_error_latency_ns, v, o.tx_changed);
        break;
    case 0x8301:
        store(c.rx_latency_ns, v, o.rx_changed);
        break;
    case 0x8304:
        store(c.rx_latency_network_ns, v, o.rx_changed);
        break;
    case 0x8060:
        store(c.aes67_prefix_v4, v, o.other_changed);
        break;
    default:
        break;
    }
}

bool add_all_range(zgcp_packet_buf_t *buf)
{
    return zrcp_query_range_init(buf) && zrcp_query_range_add_range(buf, 1, 0);
}

// Walks the entries that were sent, not those in the answer, so that a key the device left out is
// handled too. Each sent key is refused, applied with the value answered, or applied with the
// value sent.
void handle_prop_set(zr_answer &a)
{
    zr_device_t *d = a.device;
    // The entries sent are read to the end before the follow-up messages below are built on the
    // same slot.
    zgcp_packet_buf_t *sent_buf = zr_devices_get_request_packet(d->devices, a.id);
    const zgcp_packet_t *sent = zgcp_packet_from_buf(sent_buf);
    const zgcp_packet_t *p = a.packet;
    SetOutcome o;
    bool refused = false;
    const unsigned n_sent = zgcp_array_msg_count(sent);
    const unsigned n_answer = zgcp_array_msg_count(p);
    for (unsigned i = 0; i < n_sent; ++i) {
        const auto *sp = static_cast<const zgcp_property_t *>(
            zgcp_array_msg_entry_at_index(sent, i, sizeof(zgcp_property_t)));
        if (!sp)
            break;
        const uint16_t key = zgcp_prop_key(sp);
        const zgcp_property_t *match = nullptr;
        bool refused_key = false;
        // The first entry that speaks about the key decides. For a sent 0x0210 that is either an
        // entry with key 0x0210, or a refusal: an entry whose key is at most ZGCP_PROP_Invalid and
        // whose value is 0x0210.
        for (unsigned j = 0; j < n_answer; ++j) {
            const auto *e = static_cast<const zgcp_property_t *>(
                zgcp_array_msg_entry_at_index(p, j, sizeof(zgcp_property_t)));
            if (!e)
                break;
            const uint16_t k = zgcp_prop_key(e);
            if (k == key) {
                match = e;
                break;
            }
            if (k <= ZGCP_PROP_Invalid && zgcp_prop_valint(e) == key) {
                refused_key = true;
                break;
            }
        }
        if (refused_key) {
            refused = true;
            o.fail(KVO_ERR_INVALIDDATA);
            // A refused value is not cached, but the remaining keys are still applied, so a
            // request that ends in an error can have changed some properties.
            continue;
        }
        // The answered value goes before the sent one, since the device may have settled on
        // another. The packet passed along has to be the one that holds the entry.
        if (match)
            apply_value(d, p, match, key, o);
        else
            apply_value(d, sent, sp, key, o);
    }
    if (refused || o.zero)
        zr_device_mark_component_and_children_stale(d, ZR_DEVICE_COMPONENT_PROPERTIES, MARK_STALE__DEFAULT);
    if (o.rx_changed || o.tx_changed || o.other_changed)
        fire_properties(d);
    const uint32_t code = zr_devices_get_request_code(d->devices, a.id);
    // The follow-ups are left out for devices with media support and for requests without a code.
    if (!zr_device_is_media_supported(d) && code != ZR_DEVICE_CODE_NULL) {
        // Existing flows take the new values only once the device rebuilds them; the answers
        // to these messages are not awaited.
        if (o.tx_changed && !d->local_connection) {
            // A failed follow-up sets the result just when no earlier error did, and does not keep
            // the second message from being tried.
            if (kvo_error_t err =
                    zr_properties__send_on_slot(d, a.id, ZRCP_OP_reset_reload_store, add_all_range))
                o.fail(err);
        }
        if (o.rx_changed) {
            if (kvo_error_t err =
                    zr_properties__send_on_slot(d, a.id, ZRCP_OP_RX_bundle_delete_dynamic, add_all_range))
                o.fail(err);
        }
    }
    // Completed last, because the follow-ups above still send on this request's slot.
    zr_answer_complete(a, o.result);
}

void handle_lockdown(zr_answer &a)
{
    zr_device_t *d = a.device;
    // Compared afterwards so that locking a device already known as locked reports no change.
    const uint32_t before = d->status_flags;
    if (a.opcode == ZRCP_OP_lockdown_lock)
        d->status_flags |= ZR_DEVICE_STATUS_FLAG_LOCKDOWN;
    else
        d->status_flags &= ~uint32_t{ZR_DEVICE_STATUS_FLAG_LOCKDOWN};
    if (before != d->status_flags)
        zr_device_fire_changes(d, ZR_DEVICE_CHANGE_FLAG_STATUS);
    zr_answer_complete(a, KVO_SUCCESS);
}

// Applies level entries, each for a range of 1-based audio channel ids, to the channel models.
// Both the query and the set answer end here.
void handle_levels(zr_answer &a)
{
    zr_device_t *d = a.device;
    // Audio channels come first in the channel array, in per-media id order.
    uint16_t first = 0, count = 0;
    // Finds the index of the first audio channel and their number. The lookup below adds the id to
    // `first`, so it holds just as long as the audio channels stand side by side in the array.
    for (uint16_t i = 0; i < d->num_tx; ++i) {
        if (zrm_txchannel_get_media_type(&d->tx[i]->model) != TARVO_MEDIA__AUDIO)
            continue;
        if (!count)
            first = i;
        ++count;
    }
    bool changed = false;
    const unsigned n = zgcp_array_msg_count(a.packet);
    for (unsigned i = 0; i < n; ++i) {
        const zrcp_tx_channel_dbu_t *e = zrcp_tx_channel_dbu_at_index(a.packet, i);
        if (!e)
            break;
        // Brings a range within 1 to count. With 8 audio channels, 0-5 becomes 5-5, 3-0 becomes
        // 3-8 and 6-20 becomes 6-8. 0-0 and 9-10 are skipped, as is each range when there are no
        // audio channels, so the index below stays inside the array.
        unsigned start = zrcp_range_start(&e->_chans), end = zrcp_range_end(&e->_chans);
        if (start == 0)
            start = end;
        if (end == 0 || end > count)
            end = count;
        if (start == 0 || start > count)
            continue;
        const tarvo_dbu_t dbu = zrcp_tx_channel_dbu_level(e);
        // Ids start at 1: with `first` at 0, id 3 is tx[2].
        for (unsigned id = start; id <= end; ++id)
            store(d->tx[first + id - 1]->model.audio.dbu, dbu, changed);
    }
    if (changed)
        zr_device_fire_changes(d, ZR_DEVICE_CHANGE_FLAG_TXCHANNELS);
    zr_device_clear_component_stale(d, ZR_DEVICE_COMPONENT_TXCHANNELS);
    zr_answer_complete(a, KVO_SUCCESS);
}

struct ErrorHead {
    uint16_t array_offset;
    uint16_t start_id;
    uint16_t num_flows;
    uint16_t num_intfs;
    tarvo_rxflow_error_timestamp_t timestamp;
};

// Reads the fields in the order they have in the packet. `flags` is fetched merely to move past
// it. False when the packet is too short for the whole head.
bool read_error_head(const zgcp_packet_t *p, ErrorHead &h, kvo_cursor_t &c)
{
    uint16_t flags = 0;
    kvo_cursor_init(&c, p, zgcp_size(&p->head));
    return kvo_cursor_seek(&c, ZGCP_HEAD_SIZE) && kvo_cursor_fetch_be16(&c, &h.array_offset) &&
           kvo_cursor_fetch_be16(&c, &flags) && kvo_cursor_fetch_be16(&c, &h.start_id) &&
           kvo_cursor_fetch_be16(&c, &h.num_flows) && kvo_cursor_fetch_be16(&c, &h.num_intfs) &&
           kvo_cursor_fetch_be32(&c, &h.timestamp.seconds) &&
           kvo_cursor_fetch_be32(&c, &h.timestamp.subseconds);
}

// Copies the answer's flow x interface values into `values` when the answer matches the model
// and all of them lie in the packet; the result of the request.
template <class T>
kvo_error_t take_error_values(zr_answer &a, T *values, tarvo_rxflow_error_timestamp_t &timestamp,
                              zr_device_change_flags_t change)
{
    zr_device_t *d = a.device;
    // With no array to fill the answer counts as a success, and the timestamp stays as it was.
    if (!values)
        return KVO_SUCCESS;
    ErrorHead h{};
    kvo_cursor_t c;
    // `values` is filled as one flat array sized by the model, so the answer has to start at flow
    // 1 and have exactly the model's flows and interfaces. Other counts would write past the array
    // or put values at the wrong flow.
    if (!read_error_head(a.packet, h, c) || h.start_id != 1 ||
        h.num_flows != d->model->limits.all.rx.num_flows ||
        h.num_intfs != zrm_device_num_interfaces(d->model))
        return KVO_ERR_INVALIDDATA;
    const size_t n = size_t{h.num_flows} * h.num_intfs;
    kvo_cursor_t arr;
    // The offset must lie behind the fixed head and be a multiple of the value size. The split
    // then makes sure that all values are present: 32 flows on 2 interfaces need 64 values, 128
    // bytes at 16 bits or 256 at 32. Nothing is stored before this holds, and the fetches in the
    // loop need no check of their own.
    if (h.array_offset < ZRCP_RX_BUNDLES_ERROR_RESPONSE_SIZE || h.array_offset % sizeof(T) ||
        !kvo_cursor_seek(&c, h.array_offset) || !kvo_cursor_split(&c, n * sizeof(T), &arr))
        return KVO_ERR_INVALIDDATA;
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
        T v = 0;
        // The element type of the target array sets the width read from the packet.
        if constexpr (sizeof(T) == 2)
            kvo_cursor_fetch_be16(&arr, &v);
        else
            kvo_cursor_fetch_be32(&arr, &v);
        store(values[i], v, changed);
    }
    // Updated for each accepted answer, even when the values are the same; a new timestamp alone
    // is not reported as a change.
    timestamp = h.timestamp;
    if (changed)
        zr_device_fire_changes(d, change);
    return KVO_SUCCESS;
}

// The error flags have an array of their own; the counters share er.fields, indexed by error type.
void handle_error_values(zr_answer &a)
{
    auto &er = a.device->error_reporting;
    kvo_error_t result = KVO_SUCCESS;
    switch (a.opcode) {
    case ZRCP_OP_RX_bundles_error_flags_query:
        result = take_error_values(a, er.flags.values, er.flags.timestamp,
                                   ZR_DEVICE_CHANGE_FLAG_RXFLOW_ERROR_FLAGS);
        break;
    default: {
        // Ties each counter query to its array and its change flag. A new counter needs a row here
        // and a case in zr_properties__handle_answer; an opcode without a row would complete as a
        // success with nothing stored.
        struct {
            zgcp_opcode_t op;
            tarvo_rxflow_error_type_t type;
            zr_device_change_flags_t change;
        } static const kFields[] = {
            {ZRCP_OP_RX_bundles_early_packets_query, TARVO_RXFLOW_ERROR_TYPE_EARLY_PACKETS,
             ZR_DEVICE_CHANGE_FLAG_RXFLOW_EARLY_PACKETS},
            {ZRCP_OP_RX_bundles_late_packets_query, TARVO_RXFLOW_ERROR_TYPE_LATE_PACKETS,
             ZR_DEVICE_CHANGE_FLAG_RXFLOW_LATE_PACKETS},
            {ZRCP_OP_RX_bundles_dropped_packets_query, TARVO_RXFLOW_ERROR_TYPE_DROPPED_PACKETS,
             ZR_DEVICE_CHANGE_FLAG_RXFLOW_DROPPED_PACKETS},
            {ZRCP_OP_RX_bundles_out_of_order_packets_query, TARVO_RXFLOW_ERROR_TYPE_OUT_OF_ORDER_PACKETS,
             ZR_DEVICE_CHANGE_FLAG_RXFLOW_OUT_OF_ORDER_PACKETS},
            {ZRCP_OP_RX_bundles_max_latency_query, TARVO_RXFLOW_ERROR_TYPE_MAX_LATENCY,
             ZR_DEVICE_CHANGE_FLAG_RXFLOW_MAX_LATENCY}};
        for (const auto &f : kFields) {
            if (f.op == a.opcode)
                result =
                    take_error_values(a, er.fields[f.type].values, er.fields[f.type].timestamp, f.change);
        }
        break;
    }
    }
    zr_answer_complete(a, result);
}

} // namespace

// Returns true when the answer was dealt with here, meaning the request was completed or its next
// step sent. False leaves the request to the caller, so a handler must not have completed it by
// then.
bool zr_properties__handle_answer(zr_answer &a)
{
    // These four steps come before the success test because they handle failures themselves: an
    // opcode error there is a normal answer that lets the chain continue.
    switch (a.opcode) {
    case ZRCP_OP_router_prop_query:
        handle_prop_query(a);
        return true;
    case ZRCP_OP_RX_port_range_query:
        handle_port_range(a);
        return true;
    case ZRCP_OP_TX_aes67_query:
        handle_aes67(a, true);
        return true;
    case ZRCP_OP_RX_aes67_query:
        handle_aes67(a, false);
        return true;
    default:
        break;
    }
    // Error answers of the other requests complete with the mapped status.
    if (!a.success)
        return false;
    switch (a.opcode) {
    case ZRCP_OP_router_prop_set:
        handle_prop_set(a);
        return true;
    case ZRCP_OP_lockdown_lock:
    case ZRCP_OP_lockdown_unlock:
        handle_lockdown(a);
        return true;
    case ZRCP_OP_TX_channel_dbu_query:
    case ZRCP_OP_TX_channel_dbu_set:
        // The level and error arrays are laid out by the device model, so without one the answer
        // is not taken.
        if (!a.device->model)
            return false;
        handle_levels(a);
        return true;
    case ZRCP_OP_RX_bundles_error_flags_query:
    case ZRCP_OP_RX_bundles_early_packets_query:
    case ZRCP_OP_RX_bundles_late_packets_query:
    case ZRCP_OP_RX_bundles_dropped_packets_query:
    case ZRCP_OP_RX_bundles_out_of_order_packets_query:
    case ZRCP_OP_RX_bundles_max_latency_query:
        if (!a.device->model)
            return false;
        handle_error_values(a);
        return true;
    case ZRCP_OP_display_group_query:
        return zr_display_groups__handle_answer(a);
    default:
        return false;
    }
}
