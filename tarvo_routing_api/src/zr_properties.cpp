// A device's router properties: the read accessors of the cache, the property query that
// refreshes it, the setters and the device-wide requests of the same shape (lockdown, store and
// clear, reloads, reference level), the component-update dispatcher and the rx-flow error
// counters. The answers are handled in zr_property_answers.cpp.
//
// The AES67 prefix setter leaves the cache to the answer instead of writing the prefix before it
// sends: written early, a prefix the device refuses, or one that never left, is reported as the
// device's until the next query, and a prefix it takes raises no change, so a copy kept from
// change events never learns it.
#include <algorithm>
#include <cstdio>

#include "kvo_byteorder.h"
#include "zgcp_body.h"
#include "zr_properties.h"
#include "zrcp_head.h"
#include "zrcp_rxbundle.h"
#include "zrcp_txchannel.h"

namespace {

// Packed the way engine_version() packs it: 3.0.0 is the lowest value that is not below it, while
// 2.9.1 gives 0x02090001 and counts as older.
constexpr uint32_t kEngine3 = 0x03000000u;

// Accepts null, so the getters below can test it first and touch the device's cache only when it
// returns true.
bool active(const zr_device_t *d)
{
    return d && d->state == ZR_DEVICE_STATE_INTERNAL_ACTIVE;
}

// The shift and mask bind tighter than the &&, so a null device gives false before the bitmap is
// read. The index is a bit position: index 3 tests the bit of value 8.
bool readable(const zr_device_t *d, unsigned index)
{
    return d && (d->properties.available_read >> index) & 1u;
}

// The write bitmap is separate from the read one: a property can be reported by the device and
// still not be settable. Setters use this to refuse a request or to leave single entries out.
bool writable(const zr_device_t *d, unsigned index)
{
    return d && (d->properties.available_write >> index) & 1u;
}

// The result goes straight into "%s" log arguments, so a missing name becomes an empty string
// rather than a null pointer.
const char *name_of(const zr_device_t *d)
{
    const char *n = zr_device_get_name(d);
    return n ? n : "";
}

// Major in the top byte and minor in the next make versions comparable as plain integers. Each
// part is widened to 32 bits before the shift, so the major number cannot land in the sign bit of
// an int.
uint32_t engine_version(const zr_device_t *d)
{
    return uint32_t{d->orbe_version.major} << 24 | uint32_t{d->orbe_version.minor} << 16 |
           d->orbe_version.bugfix;
}

// µs to the ns the wire carries; false when the product does not fit 32 bits.
bool to_ns(uint32_t us, uint32_t *ns)
{
    // The product is formed in 64 bits, because a 32-bit one would wrap and pass as a small
    // latency. The largest accepted input is 4294967 µs (4294967000 ns); 4294968 µs is refused and
    // *ns stays unwritten.
    const uint64_t v = uint64_t{us} * 1000u;
    if (v > UINT32_MAX)
        return false;
    *ns = static_cast<uint32_t>(v);
    return true;
}

// One entry of a set message: a 16-bit value in place, or a 32-bit value behind an offset.
struct SetEntry {
    // The key decides the form of the entry: with ZGCP_PROP_FLAG_Offset set the value is stored as
    // 32-bit data, otherwise in place.
    uint16_t key;
    // For a key without the offset flag only the low 16 bits are sent, so a caller must pass a
    // value that fits.
    uint32_t value;
};

bool add_set_entry(zgcp_packet_buf_t *buf, const SetEntry &e)
{
    if (e.key & ZGCP_PROP_FLAG_Offset) {
        uint8_t be[4];
        // The value is laid out most significant byte first, whatever the host's order: 1000 µs is
        // 1000000 ns, stored as 00 0F 42 40.
        kvo_store_be32(be, e.value);
        return zgcp_props_alloc_data(buf, e.key, sizeof be, ZGCP_OFFSET_ALIGN_32, be) != nullptr;
    }
    return zgcp_props_alloc_value(buf, e.key, static_cast<uint16_t>(e.value)) != nullptr;
}

// Sends one set message with n entries. The builder holds the entries by reference, which works
// with arrays on the caller's stack because zr_properties__send runs the builder before it
// returns.
kvo_error_t send_set(zr_device_t *d, zr_device_response_fn *fn, tarvo_request_id_t *id, uint32_t code,
                     const SetEntry *entries, unsigned n)
{
    return zr_properties__send(d, fn, id, ZRCP_OP_router_prop_set, code, [&](zgcp_packet_buf_t *buf) {
        // The entry count is given before the first entry is added, so n has to be the number of
        // entries really filled in, not the size of the caller's array.
        if (!zgcp_props_init(buf, n))
            return false;
        for (unsigned i = 0; i < n; ++i) {
            // One entry that does not fit fails the whole message. zr_properties__send_on_slot
            // turns this into KVO_ERR_NOBUFS and nothing is sent, so the device is never given
            // half a set.
            if (!add_set_entry(buf, entries[i]))
                return false;
        }
        return true;
    });
}

// For requests where the opcode says everything: the builder appends nothing and the packet goes
// out as zr_device_init_packet left it.
kvo_error_t send_head_only(zr_device_t *d, zr_device_response_fn *fn, tarvo_request_id_t *id,
                           zgcp_opcode_t op)
{
    return zr_properties__send(d, fn, id, op, ZR_DEVICE_CODE_NULL, [](zgcp_packet_buf_t *) { return true; });
}

// Common end of the single-value receive setters. The caller has already checked the device and
// converted the value, so a latency out of range is reported before a version that is too old.
kvo_error_t rx_setter(zr_device_t *d, bool reconfigure, zr_device_response_fn *fn, tarvo_request_id_t *id,
                      SetEntry entry)
{
    // Only a request to reconfigure existing flows needs the newer protocol; the plain set goes to
    // older devices too.
    if (reconfigure && zr_device_get_request_version(d) < ZRCP_VERSION_2_6_1)
        return KVO_ERR_VERSION;
    // The code is kept with the request slot and is not an entry of the message; it is what
    // distinguishes the two variants once the message is built.
    return send_set(d, fn, id, reconfigure ? ZR_DEVICE_CODE_CREATE : ZR_DEVICE_CODE_NULL, &entry, 1);
}

// Indexed directly by the error field type, so the order must follow that enumeration. It is one
// shorter than the number of types, and zr_device_update_rxflow_error_fields checks its bound
// before indexing.
constexpr zgcp_opcode_t kErrorFieldOpcodes[TARVO_NUM_RXFLOW_ERROR_TYPES - 1] = {
    ZRCP_OP_RX_bundles_early_packets_query, ZRCP_OP_RX_bundles_late_packets_query,
    ZRCP_OP_RX_bundles_out_of_order_packets_query, ZRCP_OP_RX_bundles_dropped_packets_query,
    ZRCP_OP_RX_bundles_max_latency_query};

kvo_error_t send_error_query(zr_device_t *d, zr_device_response_fn *fn, tarvo_request_id_t *id,
                             zgcp_opcode_t op, bool clear)
{
    // The state is checked before a request slot is taken, so a refused query leaves nothing to
    // cancel.
    if (kvo_error_t err = zr_device_check_state_equals(d, ZR_DEVICE_STATE_INTERNAL_ACTIVE))
        return err;
    return zr_properties__send(d, fn, id, op, ZR_DEVICE_CODE_NULL, [clear](zgcp_packet_buf_t *buf) {
        return zrcp_rx_bundles_error_query_init(buf, clear) != 0;
    });
}

} // namespace

// The keys asked for on every property refresh, in this order. 0x8304 is left out on purpose:
// zr_properties__send_query adds it only for devices that report it. The initialiser count must
// match ZR_PROPERTIES_QUERY_KEYS, since a larger constant would fill the rest with zero keys that
// are then sent.
const uint16_t zr_properties__query_keys[ZR_PROPERTIES_QUERY_KEYS] = {
    0x0201, 0x8204, 0x8205, 0x0210, 0x0211, 0x8218, 0x8219, 0x8301, 0x8302, 0x8306,
    0x0310, 0x0311, 0x0303, 0x8021, 0x00F0, 0x8060, 0x0022, 0x0063, 0x0064};

// Builds and sends a message on a slot the caller already holds. It does not give the slot back on
// failure; both callers here that allocated one cancel it themselves.
kvo_error_t zr_properties__send_on_slot(zr_device_t *d, tarvo_request_id_t id, zgcp_opcode_t op,
                                        const std::function<bool(zgcp_packet_buf_t *)> &build)
{
    zgcp_packet_buf_t *buf = zr_devices_get_request_packet(d->devices, id);
    if (!buf)
        return KVO_ERR_INVALIDPARAMETER;
    // The packet is initialised for the opcode before the builder runs, because the builder
    // appends its body to it.
    zr_device_init_packet(d, buf, op);
    // Any false from a builder is reported as lack of room, so a builder should not use it for
    // other kinds of refusal.
    if (!build(buf))
        return KVO_ERR_NOBUFS;
    return zr_device_send_message_to_device(d, id, buf);
}

// The path of nearly every setter here: take a slot, note the code, build and send, then hand out
// the id. On failure *id is not written, unlike in zr_device_update_properties, which clears it
// first.
kvo_error_t zr_properties__send(zr_device_t *d, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                zgcp_opcode_t op, uint32_t code,
                                const std::function<bool(zgcp_packet_buf_t *)> &build)
{
    if (!d)
        return KVO_ERR_INVALIDPARAMETER;
    tarvo_request_id_t req = nullptr;
    // A failure here means no slot was obtained, so there is nothing to cancel.
    if (kvo_error_t err = zr_devices_allocate_request(d->devices, d, fn, &req))
        return err;
    // Set before the send, so the code is in the slot by the time an answer can be matched to it.
    zr_devices_set_request_code(d->devices, req, code);
    if (kvo_error_t err = zr_properties__send_on_slot(d, req, op, build)) {
        // The slot was taken by this call and the caller never learns its id, so it has to be
        // given back here or it would remain in use.
        zr_devices_cancel_request(d->devices, req);
        return err;
    }
    // Published only once the message has been sent, so a caller never receives the id of a
    // cancelled request. A caller that does not need the id passes null.
    if (id)
        *id = req;
    return KVO_SUCCESS;
}

// Sends the property query on a slot that is already taken, so it can serve any caller holding
// one; the caller cancels the slot when this fails.
kvo_error_t zr_properties__send_query(zr_device_t *d, tarvo_request_id_t id)
{
    // Decided from the read bitmap now in the cache, so a device that has not listed this property
    // is not asked for it.
    const bool network = readable(d, ZR_DEVICE_PROPERTY_INDEX_RX_LATENCY_NETWORK_NS);
    return zr_properties__send_on_slot(d, id, ZRCP_OP_router_prop_query, [network](zgcp_packet_buf_t *buf) {
        if (!zgcp_props_query_init(buf))
            return false;
        for (uint16_t key : zr_properties__query_keys) {
            if (!zgcp_props_query_alloc(buf, key))
                return false;
        }
        // Without it every refresh would report a network latency of 0.
        return !network || zgcp_props_query_alloc(buf, 0x8304) != nullptr;
    });
}

extern "C" {

// The cache holds ns and the division drops the remainder, so 1999 ns reads as 1. A result of 0
// can mean no device, an inactive one, or a latency below 1 µs.
uint32_t zr_device_get_tx_latency_us(const zr_device_t *device)
{
    return active(device) ? device->properties.tx_static_latency_ns / 1000 : 0;
}

// The minimum comes from the cached error latency, the property
// zr_device_set_unicast_performance_us writes with key 0x8205.
uint32_t zr_device_get_tx_latency_min_us(const zr_device_t *device)
{
    return active(device) ? device->properties.tx_error_latency_ns / 1000 : 0;
}

uint32_t zr_device_get_rx_latency_us(const zr_device_t *device)
{
    return active(device) ? device->properties.rx_latency_ns / 1000 : 0;
}

uint32_t zr_device_get_rx_latency_max_us(const zr_device_t *device)
{
    return active(device) ? device->properties.rx_latency_max_ns / 1000 : 0;
}

uint32_t zr_device_get_rx_latency_min_us(const zr_device_t *device)
{
    return active(device) ? device->properties.rx_latency_min_ns / 1000 : 0;
}

// Kept fresh only on devices that list the property as readable, since the refresh query leaves
// its key out for others.
uint32_t zr_device_get_rx_latency_network_us(const zr_device_t *device)
{
    return active(device) ? device->properties.rx_latency_network_ns / 1000 : 0;
}

// The exact cached value: 1500 ns is returned as 1500 here, while the µs getter gives 1.
uint32_t zr_device_get_rx_latency_max_ns(const zr_device_t *device)
{
    return active(device) ? device->properties.rx_latency_max_ns : 0;
}

uint32_t zr_device_get_rx_latency_min_ns(const zr_device_t *device)
{
    return active(device) ? device->properties.rx_latency_min_ns : 0;
}

uint16_t zr_device_get_tx_fpp(const zr_device_t *device)
{
    return active(device) ? device->properties.tx_fpp : 0;
}

// A property of its own beside tx_fpp: zr_device_set_tx_performance_us sets the plain one,
// zr_device_set_unicast_performance_us this one.
uint16_t zr_device_get_tx_fpp_suggested(const zr_device_t *device)
{
    return active(device) ? device->properties.tx_fpp_suggested : 0;
}

uint16_t zr_device_get_rx_fpp(const zr_device_t *device)
{
    return active(device) ? device->properties.rx_fpp : 0;
}

uint16_t zr_device_get_rx_fpp_min(const zr_device_t *device)
{
    return active(device) ? device->properties.rx_fpp_min : 0;
}

uint16_t zr_device_get_rx_flow_default_slots(const zr_device_t *device)
{
    return active(device) ? device->properties.rx_flow_default_slots : 0;
}

// An empty name is returned as null, so a caller must test the result before printing it.
// Otherwise the pointer leads into the device's cache and must not outlive the device.
const char *zr_device_get_clock_subdomain_name(const zr_device_t *device)
{
    return active(device) && device->properties.clock_subdomain_name[0]
               ? device->properties.clock_subdomain_name
               : nullptr;
}

// ZR_ADVERT_SCOPE_NONE also stands for a null or inactive device, so it does not by itself prove
// that the device reported that scope.
zr_advert_scope_t zr_device_get_zbcp_advert_scope(const zr_device_t *device)
{
    return active(device) ? device->properties.zbcp_advert_scope : ZR_ADVERT_SCOPE_NONE;
}

zr_advert_scope_t zr_device_get_tx_advert_scope(const zr_device_t *device)
{
    return active(device) ? device->properties.tx_advert_scope : ZR_ADVERT_SCOPE_NONE;
}

// Presence is judged by the write bitmap: a loopback setting that can only be read does not count.
bool zr_device_has_network_loopback(const zr_device_t *device)
{
    return writable(device, ZR_DEVICE_PROPERTY_INDEX_NETWORK_LOOPBACK);
}

// Returns the cached flag whatever the state of the device, where the latency getters fall back to
// 0 unless it is active.
bool zr_device_get_network_loopback(const zr_device_t *device)
{
    return device && device->properties.network_loopback;
}

// Support is tested before state, so an inactive device without the property answers
// KVO_ERR_NOTSUPPORTED, not KVO_ERR_INVALIDSTATE. The result is in host order with the low 16 bits
// cleared: a cached 0xEF451234 is returned as 0xEF450000. On any error *prefix is left alone.
kvo_error_t zr_device_get_aes67_mcast_prefix(const zr_device_t *device, uint32_t *prefix)
{
    if (!device || !prefix)
        return KVO_ERR_INVALIDPARAMETER;
    if (!readable(device, ZR_DEVICE_PROPERTY_INDEX_AES67_Prefix_v4))
        return KVO_ERR_NOTSUPPORTED;
    if (!active(device))
        return KVO_ERR_INVALIDSTATE;
    *prefix = device->properties.aes67_prefix_v4 & 0xFFFF0000u;
    return KVO_SUCCESS;
}

bool zr_device_is_rtp_supported(const zr_device_t *device)
{
    // The status word counts only when the device lists it as readable and is active; the && order
    // also keeps a null device from being dereferenced.
    return readable(device, ZR_DEVICE_PROPERTY_INDEX_RTP_Status) && active(device) &&
           (device->properties.rtp_status & RTP_STATUS_FLAG_SUPPORTED);
}

// Enabled includes supported: a status with the enabled flag but not the supported one gives
// false.
bool zr_device_is_rtp_enabled(const zr_device_t *device)
{
    return zr_device_is_rtp_supported(device) && (device->properties.rtp_status & RTP_STATUS_FLAG_ENABLED);
}

// The capability flag alone is not enough: with RTP disabled the answer is false even if the
// device could receive unicast.
bool zr_device_aes67_can_unicast_rx(const zr_device_t *device)
{
    return zr_device_is_rtp_enabled(device) && device->aes67.cap.rx_can_unicast;
}

bool zr_device_aes67_can_unicast_tx(const zr_device_t *device)
{
    return zr_device_is_rtp_enabled(device) && device->aes67.cap.tx_can_unicast;
}

// Needs protocol 2.6.1 or later, the same limit zr_device_set_tx_performance_us enforces. The
// setter does not consult the write bitmap, so a caller should ask here first.
bool zr_device_can_set_tx_performance(const zr_device_t *device)
{
    if (!device || zr_device_get_request_version(device) < ZRCP_VERSION_2_6_1)
        return false;
    for (unsigned n : {ZR_DEVICE_PROPERTY_INDEX_TX_STATIC_LATENCY_NS, ZR_DEVICE_PROPERTY_INDEX_TX_FPP}) {
        // Only a property the device reports but does not let be written rules it out. One it does
        // not report at all is no obstacle.
        if (readable(device, n) && !writable(device, n))
            return false;
    }
    return true;
}

// Applies the rule of zr_device_can_set_tx_performance to the error latency alone; the setter
// itself decides entry by entry what else it can send.
bool zr_device_can_set_unicast_performance(const zr_device_t *device)
{
    const unsigned n = ZR_DEVICE_PROPERTY_INDEX_TX_ERROR_LATENCY_NS;
    return device && zr_device_get_request_version(device) >= ZRCP_VERSION_2_6_1 &&
           (!readable(device, n) || writable(device, n));
}

// Both scopes must be writable even if only one is to be changed, because
// zr_device_set_advert_scope uses this single test for either.
bool zr_device_can_set_advert_scope(const zr_device_t *device)
{
    return active(device) && writable(device, ZR_DEVICE_PROPERTY_INDEX_ZBCP_ADVERT_SCOPE) &&
           writable(device, ZR_DEVICE_PROPERTY_INDEX_TX_ADVERT_SCOPE);
}

bool zr_device_has_signal_reference_levels(const zr_device_t *device)
{
    return device && (device->capability_flags & 0x200u);
}

// Arguments are checked first, then state, then version, and both outputs are written only when
// all three pass. The stored range is not checked for being filled or ordered.
kvo_error_t zr_device_get_manual_unicast_receive_port_range(const zr_device_t *device, uint16_t *min,
                                                            uint16_t *max)
{
    if (!device || !min || !max)
        return KVO_ERR_INVALIDPARAMETER;
    if (!active(device))
        return KVO_ERR_INVALIDSTATE;
    if (zr_device_get_request_version(device) < ZRCP_VERSION_2_6)
        return KVO_ERR_VERSION;
    *min = device->min_manual_unicast_port;
    *max = device->max_manual_unicast_port;
    return KVO_SUCCESS;
}

// Both ends belong to the range: with 5000 to 5010, ports 5000 and 5010 pass and 5011 does not.
// State and version are not looked at, so the answer rests on whatever range is stored.
bool zr_device_is_valid_manual_unicast_port(const zr_device_t *device, uint16_t port)
{
    return device && device->min_manual_unicast_port <= port && port <= device->max_manual_unicast_port;
}

// Same checks in the same order as for the manual range, but the AES67 ports are stored apart and
// the two ranges need not agree.
kvo_error_t zr_device_get_aes67_unicast_receive_port_range(const zr_device_t *device, uint16_t *min,
                                                           uint16_t *max)
{
    if (!device || !min || !max)
        return KVO_ERR_INVALIDPARAMETER;
    if (!active(device))
        return KVO_ERR_INVALIDSTATE;
    if (zr_device_get_request_version(device) < ZRCP_VERSION_2_6)
        return KVO_ERR_VERSION;
    *min = device->aes67.rx_unicast_ports.min;
    *max = device->aes67.rx_unicast_ports.max;
    return KVO_SUCCESS;
}

bool zr_device_is_valid_aes67_unicast_port(const zr_device_t *device, uint16_t port)
{
    return device && device->aes67.rx_unicast_ports.min <= port && port <= device->aes67.rx_unicast_ports.max;
}

// Refreshes the cache only when it is marked stale. It does not require the active state itself;
// zr_device_update_component adds that check.
kvo_error_t zr_device_update_properties(zr_device_t *device, zr_device_response_fn *fn,
                                        tarvo_request_id_t *id)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    // Cleared before the staleness test, so KVO_SUCCESS with a null id tells the caller that no
    // request was made.
    if (id)
        *id = nullptr;
    // Nothing is allocated on this path, so fn will not be called. A caller waiting for its
    // callback must look at the id first.
    if (!zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_PROPERTIES))
        return KVO_SUCCESS;
    tarvo_request_id_t req = nullptr;
    if (kvo_error_t err = zr_devices_allocate_request(device->devices, device, fn, &req))
        return err;
    zr_devices_set_request_code(device->devices, req, ZR_DEVICE_CODE_NULL);
    if (kvo_error_t err = zr_properties__send_query(device, req)) {
        // The query was not sent, so the slot taken above is released here; the caller's id stays
        // null from the clearing at the top.
        zr_devices_cancel_request(device->devices, req);
        return err;
    }
    if (id)
        *id = req;
    return KVO_SUCCESS;
}

kvo_error_t zr_device_update_component(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                       zr_device_component_t component)
{
    // One state check covers every component, and it comes before the value of component is
    // examined: an unknown component on an inactive device reports the state error.
    if (kvo_error_t err = zr_device_check_state_equals(device, ZR_DEVICE_STATE_INTERNAL_ACTIVE))
        return err;
    switch (component) {
    case ZR_DEVICE_COMPONENT_TXCHANNELS:
        return zr_device_update_txchannels(device, fn, id);
    case ZR_DEVICE_COMPONENT_RXCHANNELS:
        return zr_device_update_rxchannels(device, fn, id);
    case ZR_DEVICE_COMPONENT_TXLABELS:
        return zr_device_update_txlabels(device, fn, id);
    case ZR_DEVICE_COMPONENT_TXFLOWS:
        return zr_device_update_txflows(device, fn, id);
    case ZR_DEVICE_COMPONENT_RXFLOWS:
        return zr_device_update_rxflows(device, fn, id);
    case ZR_DEVICE_COMPONENT_PROPERTIES:
        return zr_device_update_properties(device, fn, id);
    case ZR_DEVICE_COMPONENT_DISPLAYGROUPS:
        return zr_device_update_display_groups(device, fn, id);
    default:
        return KVO_ERR_INVALIDPARAMETER;
    }
}

kvo_error_t zr_device_set_tx_performance_us(zr_device_t *device, uint32_t latency_us, uint16_t fpp,
                                            zr_device_response_fn *fn, tarvo_request_id_t *id)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    // Logged before the checks that follow, so the line shows what was asked for, not what was
    // sent or accepted.
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO,
                    "%s(%s): setting tx performance properties to: latency=%uus fpp=%u\n", __func__,
                    name_of(device), latency_us, fpp);
    if (zr_device_get_request_version(device) < ZRCP_VERSION_2_6_1)
        return KVO_ERR_VERSION;
    uint32_t ns = 0;
    if (!to_ns(latency_us, &ns))
        return KVO_ERR_RANGE;
    // The latency uses a 32-bit entry in ns, the fpp a 16-bit one in place. Both travel in one
    // message, so they are requested together.
    const SetEntry e[] = {{0x8204, ns}, {0x0210, fpp}};
    return send_set(device, fn, id, ZR_DEVICE_CODE_NULL, e, 2);
}

kvo_error_t zr_device_set_rx_performance_us(zr_device_t *device, uint32_t latency_us, uint16_t requested_fpp,
                                            zr_device_response_fn *fn, tarvo_request_id_t *id)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO,
                    "%s(%s): setting rx performance properties to: latency=%uus fpp=%u\n", __func__,
                    name_of(device), latency_us, requested_fpp);
    if (zr_device_get_request_version(device) < ZRCP_VERSION_2_6_1)
        return KVO_ERR_VERSION;
    uint32_t ns = 0;
    if (!to_ns(latency_us, &ns))
        return KVO_ERR_RANGE;
    // The third entry must stay last: the send below drops it for newer engines simply by passing
    // a smaller count.
    const SetEntry e[] = {{0x8301, ns}, {0x0310, requested_fpp}, {0x8304, 1}};
    // An engine at 2.9.1 is sent all three entries, one at 3.0.0 only the first two.
    return send_set(device, fn, id, ZR_DEVICE_CODE_CREATE, e, engine_version(device) < kEngine3 ? 3 : 2);
}

kvo_error_t zr_device_set_unicast_performance_us(zr_device_t *device, uint32_t latency_us, uint16_t fpp,
                                                 zr_device_response_fn *fn, tarvo_request_id_t *id)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO,
                    "%s(%s): setting unicast performance properties to: latency=%uus fpp=%u\n", __func__,
                    name_of(device), latency_us, fpp);
    if (zr_device_get_request_version(device) < ZRCP_VERSION_2_6_1)
        return KVO_ERR_VERSION;
    uint32_t ns = 0;
    if (!to_ns(latency_us, &ns))
        return KVO_ERR_RANGE;
    // Room for the five conditional entries below. A further one needs a larger array, as the
    // appends do not check the bound.
    SetEntry e[5];
    unsigned n = 0;
    // Each value goes out only if the device lets that property be written, so the message may
    // carry just part of the setting and the call still succeeds.
    if (writable(device, ZR_DEVICE_PROPERTY_INDEX_TX_ERROR_LATENCY_NS))
        e[n++] = {0x8205, ns};
    if (writable(device, ZR_DEVICE_PROPERTY_INDEX_TX_FPP_SUGGESTED))
        e[n++] = {0x0211, fpp};
    if (writable(device, ZR_DEVICE_PROPERTY_INDEX_RX_LATENCY_NS))
        e[n++] = {0x8301, ns};
    if (writable(device, ZR_DEVICE_PROPERTY_INDEX_RX_FPP))
        e[n++] = {0x0310, fpp};
    // This entry depends on the engine version and not on the write bitmap, so an engine below 3
    // has at least one entry.
    if (engine_version(device) < kEngine3)
        e[n++] = {0x8304, 1000};
    // Reached with no entries only from engine 3 on, when none of the four properties is writable.
    // Sending an empty set would look like success to the caller.
    if (!n)
        return KVO_ERR_NOTSUPPORTED;
    return send_set(device, fn, id, ZR_DEVICE_CODE_CREATE, e, n);
}

kvo_error_t zr_device_set_rx_latency(zr_device_t *device, uint32_t latency_us,
                                     bool reconfigure_existing_flows, zr_device_response_fn *fn,
                                     tarvo_request_id_t *id)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s: setting device %s latency to %uus\n", __func__,
                    name_of(device), latency_us);
    uint32_t ns = 0;
    if (!to_ns(latency_us, &ns))
        return KVO_ERR_RANGE;
    // The request version matters only with reconfigure_existing_flows; rx_setter checks it and
    // picks the request code.
    return rx_setter(device, reconfigure_existing_flows, fn, id, {0x8301, ns});
}

kvo_error_t zr_device_set_rx_latency_network_us(zr_device_t *device, uint32_t latency_network_us,
                                                bool reconfigure_existing_flows, zr_device_response_fn *fn,
                                                tarvo_request_id_t *id)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s: setting device %s network latency to %uus\n",
                    __func__, name_of(device), latency_network_us);
    uint32_t ns = 0;
    if (!to_ns(latency_network_us, &ns))
        return KVO_ERR_RANGE;
    // Key 0x8304 carries ns, so 250 µs is sent as 250000. The performance setters write small
    // constants to the same key on engines below 3.
    return rx_setter(device, reconfigure_existing_flows, fn, id, {0x8304, ns});
}

kvo_error_t zr_device_set_rx_fpp(zr_device_t *device, uint16_t fpp, bool reconfigure_existing_flows,
                                 zr_device_response_fn *fn, tarvo_request_id_t *id)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s: setting device %s rx fpp to %u\n", __func__,
                    name_of(device), fpp);
    // The fpp has no unit to convert and its type already fits the 16-bit entry, so there is no
    // range check here.
    return rx_setter(device, reconfigure_existing_flows, fn, id, {0x0310, fpp});
}

kvo_error_t zr_device_set_rx_flow_default_slots(zr_device_t *device, uint16_t num_slots,
                                                zr_device_response_fn *fn, tarvo_request_id_t *id)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s(%s): setting rx default slots=%u\n", __func__,
                    name_of(device), num_slots);
    // Checked without condition, since this setter sends with ZR_DEVICE_CODE_CREATE every time;
    // rx_setter needs the check only when that code is asked for.
    if (zr_device_get_request_version(device) < ZRCP_VERSION_2_6_1)
        return KVO_ERR_VERSION;
    const SetEntry e{0x0303, num_slots};
    return send_set(device, fn, id, ZR_DEVICE_CODE_CREATE, &e, 1);
}

// A null pointer means that scope is to stay as it is. The pointers are read during the call and
// not kept.
kvo_error_t zr_device_set_advert_scope(zr_device_t *device, const zr_advert_scope_t *zbcp_scope,
                                       const zr_advert_scope_t *tx_scope, zr_device_response_fn *fn,
                                       tarvo_request_id_t *id)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s(%s): setting advert scope (%p/%u,%p/%u)\n",
                    __func__, name_of(device), static_cast<const void *>(zbcp_scope),
                    zbcp_scope ? static_cast<unsigned>(*zbcp_scope) : 0u, static_cast<const void *>(tx_scope),
                    tx_scope ? static_cast<unsigned>(*tx_scope) : 0u);
    SetEntry e[2];
    unsigned n = 0;
    // A scope outside the enumeration is skipped like a null one: with a bad zbcp_scope and a good
    // tx_scope, only the second is sent and no error is returned.
    if (zbcp_scope && static_cast<unsigned>(*zbcp_scope) < ZR_NUM_ADVERT_SCOPES)
        e[n++] = {0x0022, static_cast<uint32_t>(*zbcp_scope)};
    if (tx_scope && static_cast<unsigned>(*tx_scope) < ZR_NUM_ADVERT_SCOPES)
        e[n++] = {0x0201, static_cast<uint32_t>(*tx_scope)};
    // Neither scope was usable. This comes before the capability test, so bad arguments are
    // reported as such even on a device that cannot set scopes.
    if (!n)
        return KVO_ERR_INVALIDPARAMETER;
    if (!zr_device_can_set_advert_scope(device))
        return KVO_ERR_NOTSUPPORTED;
    return send_set(device, fn, id, ZR_DEVICE_CODE_NULL, e, n);
}

kvo_error_t zr_device_set_network_loopback(zr_device_t *device, bool loopback, zr_device_response_fn *fn,
                                           tarvo_request_id_t *id)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s: setting device %s network loopback to %s\n",
                    __func__, name_of(device), loopback ? "true" : "false");
    // The flag is an ordinary 16-bit entry of 1 or 0. Whether the device has the setting is not
    // checked here; zr_device_has_network_loopback tells.
    const SetEntry e{0x00F0, loopback ? 1u : 0u};
    return send_set(device, fn, id, ZR_DEVICE_CODE_NULL, &e, 1);
}

kvo_error_t zr_device_set_aes67_mcast_prefix(zr_device_t *device, zr_device_response_fn *fn,
                                             tarvo_request_id_t *id, uint32_t prefix)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    // Unlike most setters here this one asks the write bitmap, and does so before it examines the
    // prefix, so a device without the property answers KVO_ERR_NOTSUPPORTED even for a bad prefix.
    if (!writable(device, ZR_DEVICE_PROPERTY_INDEX_AES67_Prefix_v4))
        return KVO_ERR_NOTSUPPORTED;
    // A host-order address with every bit of 239.0.0.0 set. The cache is written by the answer,
    // not here (see the head comment).
    if ((prefix & 0xEF000000u) != 0xEF000000u)
        return KVO_ERR_INVALIDDATA;
    // The prefix is sent whole, low 16 bits included, although zr_device_get_aes67_mcast_prefix
    // masks them. 0xEF450000 passes the test above; 0xE0450000 fails it, as its masked value is
    // 0xE0000000.
    const SetEntry e{0x8060, prefix};
    return send_set(device, fn, id, ZR_DEVICE_CODE_NULL, &e, 1);
}

kvo_error_t zr_device_set_tx_audio_delay(zr_device_t *device, zr_device_response_fn *fn,
                                         tarvo_request_id_t *id, uint32_t delay_us)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s: setting device %s TX audio delay to %d\n",
                    __func__, name_of(device), static_cast<int>(delay_us));
    // This setter has its own version limit, apart from the 2.6.1 one used by the performance
    // setters.
    if (zr_device_get_request_version(device) < 0x2803)
        return KVO_ERR_VERSION;
    uint32_t ns = 0;
    if (!to_ns(delay_us, &ns))
        return KVO_ERR_RANGE;
    const SetEntry e{0x8218, ns};
    return send_set(device, fn, id, ZR_DEVICE_CODE_NULL, &e, 1);
}

kvo_error_t zr_device_set_txchannel_signal_reflevel(zr_device_t *device, zr_device_response_fn *fn,
                                                    tarvo_request_id_t *id, tarvo_dbu_t dbu)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO,
                    "%s: setting device %s signal reference level to %d\n", __func__, name_of(device), dbu);
    // Not a property set: the level has its own opcode and an array body, so the builder is
    // written out here instead of going through send_set.
    return zr_properties__send(
        device, fn, id, ZRCP_OP_TX_channel_dbu_set, ZR_DEVICE_CODE_NULL, [dbu](zgcp_packet_buf_t *buf) {
            // The record is added only if the array body could be started; failure of either step
            // ends as KVO_ERR_NOBUFS with the slot cancelled.
            return zgcp_array_msg_init(buf) && zrcp_tx_channel_dbu_alloc(buf, 1, 0, dbu);
        });
}

kvo_error_t zr_device_set_lockdown(zr_device_t *device, bool lockdown, zr_device_response_fn *fn,
                                   tarvo_request_id_t *id)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s: %s lockdown for device %s\n", __func__,
                    lockdown ? "setting" : " clearing", name_of(device));
    // Locking and unlocking are both limited to a device reached over the local connection. The
    // attempt has already been logged by then.
    if (!device->local_connection)
        return KVO_ERR_INVALIDSTATE;
    return send_head_only(device, fn, id, lockdown ? ZRCP_OP_lockdown_lock : ZRCP_OP_lockdown_unlock);
}

kvo_error_t zr_device_store_config(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s: storing config for device %s\n", __func__,
                    name_of(device));
    return send_head_only(device, fn, id, ZRCP_OP_router_store_config);
}

kvo_error_t zr_device_clear_config(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_devices__log(device->devices, KVO_LOGLEVEL_INFO, "%s: clearing config for device %s\n", __func__,
                    name_of(device));
    return send_head_only(device, fn, id, ZRCP_OP_reset_reload_new);
}

kvo_error_t zr_device_reload_defaults(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id)
{
    // Shares its whole course with zr_device_reload_advert_overrides; the opcode is the only
    // difference, so a change of behaviour for both belongs in the common function.
    return zr_device_reload_common(device, fn, id, ZRCP_OP_reload_defaults);
}

kvo_error_t zr_device_reload_advert_overrides(zr_device_t *device, zr_device_response_fn *fn,
                                              tarvo_request_id_t *id)
{
    return zr_device_reload_common(device, fn, id, ZRCP_OP_reload_advert_overrides);
}

kvo_error_t zr_device_get_preferred_format(const zr_device_t *device, tarvo_format_t *format)
{
    // The first transmit channel speaks for the whole device. A device without one gives the same
    // KVO_ERR_INVALIDPARAMETER as a null device.
    const zr_txchannel_t *first = device ? zr_device_txchannel_at_index(device, 0) : nullptr;
    if (!first)
        return KVO_ERR_INVALIDPARAMETER;
    return zr_txchannel_get_preferred_format(first, format);
}

uint16_t zr_device_available_rxflow_error_flags(const zr_device_t *device)
{
    return device ? device->error_reporting.available.flags : 0;
}

uint16_t zr_device_available_rxflow_error_fields(const zr_device_t *device)
{
    return device ? device->error_reporting.available.fields : 0;
}

uint32_t zr_device_rxflow_error_subsecond_range(const zr_device_t *device)
{
    return device ? device->error_reporting.available.subseconds_range : 0;
}

// Hands out a pointer to the device's own counters, not a copy, so it must not be used after the
// device is closed. No length is returned, and on error neither output is written.
kvo_error_t zr_device_get_rxflow_error_flags(const zr_device_t *device, const uint16_t **values,
                                             tarvo_rxflow_error_timestamp_t *timestamp)
{
    if (!device || !values)
        return KVO_ERR_INVALIDPARAMETER;
    // No array means the device has no flag reporting set up, which is kept apart from an array
    // whose flags are all zero.
    if (!device->error_reporting.flags.values)
        return KVO_ERR_NOTSUPPORTED;
    *values = device->error_reporting.flags.values;
    if (timestamp)
        *timestamp = device->error_reporting.flags.timestamp;
    return KVO_SUCCESS;
}

kvo_error_t zr_device_get_rxflow_error_fields(const zr_device_t *device, tarvo_rxflow_error_type_t field_type,
                                              const uint32_t **values,
                                              tarvo_rxflow_error_timestamp_t *timestamp)
{
    // The cast makes a negative enumerator a large number, so one comparison guards both ends of
    // the index used below.
    if (!device || !values || static_cast<unsigned>(field_type) >= TARVO_NUM_RXFLOW_ERROR_TYPES)
        return KVO_ERR_INVALIDPARAMETER;
    const auto &f = device->error_reporting.fields[field_type];
    if (!f.values)
        return KVO_ERR_NOTSUPPORTED;
    *values = f.values;
    if (timestamp)
        *timestamp = f.timestamp;
    return KVO_SUCCESS;
}

kvo_error_t zr_device_update_rxflow_error_flags(zr_device_t *device, zr_device_response_fn *fn,
                                                tarvo_request_id_t *id, bool clear)
{
    return send_error_query(device, fn, id, ZRCP_OP_RX_bundles_error_flags_query, clear);
}

kvo_error_t zr_device_update_rxflow_error_fields(zr_device_t *device, zr_device_response_fn *fn,
                                                 tarvo_request_id_t *id, tarvo_rxflow_error_type_t field_type,
                                                 bool clear)
{
    // Must come before the opcode table is indexed. The limit is lower than in
    // zr_device_get_rxflow_error_fields: the maximum interval can be read from the cache but has
    // no query opcode in the table.
    if (static_cast<unsigned>(field_type) >= TARVO_RXFLOW_ERROR_TYPE_MAX_INTERVAL)
        return KVO_ERR_INVALIDPARAMETER;
    return send_error_query(device, fn, id, kErrorFieldOpcodes[field_type], clear);
}

} // extern "C"
