// The capability query (router query, property availability, names on one request slot), the
// dispatch of every matched response, and the routing-control status mapping.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>

#include "kvo_cursor.h"
#include "routing_domain.h"
#include "zgcp_body.h"
#include "zr_answer.h"
#include "zr_private.h"
#include "zrcp_head.h"
#include "zrcp_media_resource.h"
#include "zrcp_node.h"

namespace {

// One answer with its head already decoded, built on the stack by dispatch_response and handed to
// the handlers by reference. `status_all` is the raw status, `status` its low 12 bits and
// `status_flags` the part under ZGCP_ERR_FLAG_Mask. The device and packet are borrowed for the
// length of the call.
struct Response {
    zr_device_t *device;
    tarvo_request_id_t id;
    const zgcp_packet_t *packet;
    zgcp_status_t status_all;
    zgcp_status_t status;
    zgcp_status_t status_flags;
    zgcp_opcode_t opcode;
};

// Property keys by property index: bit n of the availability masks is key kPropertyKeys[n].
const uint16_t kPropertyKeys[20] = {0x8204, 0x8205, 0x0210, 0x0211, 0x8301, 0x8302, 0x8306,
                                    0x8304, 0x0310, 0x0311, 0x0303, 0x8021, 0x00F0, 0x0022,
                                    0x0201, 0x8060, 0x0063, 0x0064, 0x8218, 0x8219};

// The position in this table is also the index into the settings array and into the model's
// limits.media, while mtype_bitmap uses the media type's value as its bit number. read_settings
// gets the index as type minus TARVO_MEDIA__AUDIO, so the order here must follow consecutive enum
// values.
constexpr tarvo_media_type_t kMedia[ZRM_NUM_MEDIA_TYPES] = {TARVO_MEDIA__AUDIO, TARVO_MEDIA__VIDEO,
                                                            TARVO_MEDIA__ANCIL};
// Bounds the walk over the chained count segments, so a chain that leads back to itself still ends
// after 16 steps.
constexpr unsigned kMaxCountsSegments = 16;

// Each handler must either end the request, here or through fail, or go on to continue_query,
// which may reuse the slot for another message. The request id must not be used after this call.
void complete(Response &r, kvo_error_t result)
{
    zr_devices_complete_request(r.device->devices, r.id, result);
}

// Puts the whole device into the ERROR state, not just the request. The state changes first, so it
// is already in place when the request completes.
void fail(Response &r, kvo_error_t error, const char *action)
{
    zr_device_set_state(r.device, ZR_DEVICE_STATE_INTERNAL_ERROR, error, action);
    complete(r, error);
}

// Drops everything the query built. The records go before the model because the channel and flow
// objects live inside the model's own records. The pointer is then cleared, since may_mark and
// handle_router_query take a null model to mean there is none. The action text is cut to fit 64
// bytes.
void fail_query(Response &r, kvo_error_t error, const char *reason)
{
    char action[64];
    kvo_strlcpy(action, "Querying capabilities: ", sizeof action);
    kvo_strlcat(action, reason, sizeof action);
    zr_device__free_records(r.device);
    zrm_device_delete(r.device->model);
    r.device->model = nullptr;
    fail(r, error, action);
}

// Sends the next step of the capability query on the same slot, or ends it.
void continue_query(Response &r)
{
    // The query flags are a list of steps still to do, filled by zr_device_query_capabilities.
    // With both set, the router answer sends the availability query, that answer sends the name
    // query, and the name answer finds no flag left and completes. Three messages thus share one
    // request id, and the requester gets one completion.
    zr_device_t *dev = r.device;
    zgcp_opcode_t opcode = 0;
    const char *action = nullptr;
    if (dev->dynamic.query_flags & ZR_DEVICE_QUERY_FLAG_PROP_AVAIL) {
        // The flag is cleared before sending, otherwise the answer would bring the same query
        // round again.
        dev->dynamic.query_flags &= ~uint32_t{ZR_DEVICE_QUERY_FLAG_PROP_AVAIL};
        opcode = ZRCP_OP_router_prop_available;
        action = "QueryCapabilities: Error sending PROP_AVAIL query";
    } else if (dev->dynamic.query_flags & ZR_DEVICE_QUERY_FLAG_NAMES) {
        dev->dynamic.query_flags &= ~uint32_t{ZR_DEVICE_QUERY_FLAG_NAMES};
        // capability_flags must already hold the flags of the router answer, as they decide which
        // of the two name queries the device is asked.
        opcode = (dev->capability_flags & ZRCP_NODE_FLAG_IDENTITY) ? ZRCP_OP_router_identity
                                                                   : ZRCP_OP_router_label;
        action = "QueryCapabilities: Error sending NAMES query";
    } else {
        // Only a first query ends in this change of state. A repeated query on an ACTIVE device
        // just completes.
        if (dev->state == ZR_DEVICE_STATE_INTERNAL_QUERIED)
            zr_device_set_state(dev, ZR_DEVICE_STATE_INTERNAL_ACTIVE, KVO_SUCCESS, nullptr);
        complete(r, KVO_SUCCESS);
        return;
    }
    zgcp_packet_buf_t *packet = zr_devices_get_request_packet(dev->devices, r.id);
    // This code is how finish_name and dispatch_error recognise an answer as a step of the
    // capability query.
    zr_devices_set_request_code(dev->devices, r.id, ZR_DEVICE_CODE_NULL);
    zr_device_init_packet(dev, packet, opcode);
    // A failed send would leave the slot pending for ever: the caller learns of it now.
    if (kvo_error_t err = zr_device_send_message_to_device(dev, r.id, packet))
        fail(r, err, action);
}

// Reads either of two layouts. With the MEDIA flag the limits come from a chain of segments, one
// media type each; without it they come from fixed fields and describe audio only. Types that are
// not reported keep zeroed settings and a clear bit in the bitmap.
bool read_settings(const zr_device_t *dev, const zgcp_packet_t *p, uint16_t flags,
                   zrm_settings_t (&settings)[3], uint8_t *bitmap)
{
    *bitmap = 0;
    for (auto &s : settings)
        s = zrm_settings_t{};
    const uint16_t tx_aliases = zrcp_node_query_tx_max_aliases(p);
    if (flags & ZRCP_NODE_FLAG_MEDIA) {
        const zrcp_raw_resource_counts_t *seg = zrcp_node_query_media_resources(p);
        for (unsigned step = 0; seg && step < kMaxCountsSegments; ++step) {
            const zrcp_raw_resource_counts_t *next = nullptr;
            zrcp_util_resource_counts_t curr, limit;
            zrcp_media_type_t type = zrcp_resource_counts_read(seg, &next, &curr, &limit);
            // An unknown media type is skipped, but the walk goes on, so the segments behind it
            // still count.
            if (type >= TARVO_MEDIA__AUDIO && type <= TARVO_MEDIA__ANCIL) {
                zrm_settings_t &s = settings[type - TARVO_MEDIA__AUDIO];
                *bitmap |= static_cast<uint8_t>(1u << type);
                // Only the limits are used, because the model is sized by what the device can
                // hold; the current counts read beside them are dropped.
                s.num_interfaces = limit.nintf;
                s.tx.num_channels = limit.tx.nchan;
                s.tx.num_flows = limit.tx.nflow;
                s.tx.max_flow_slots = limit.tx.nslots;
                s.rx.num_channels = limit.rx.nchan;
                s.rx.num_flows = limit.rx.nflow;
                s.rx.max_flow_slots = limit.rx.nslots;
                s.rx.channel_format_list_length = limit.rx.nformat_options;
                // The label limit is not part of a segment. It comes from a field for the whole
                // packet and is credited to audio, and only if there are tx channels to label.
                if (type == TARVO_MEDIA__AUDIO && s.tx.num_channels)
                    s.tx.num_labels = tx_aliases;
            }
            seg = next;
        }
        return true;
    }
    zrm_settings_t &a = settings[0];
    *bitmap = 1u << TARVO_MEDIA__AUDIO;
    a.tx.num_channels = zrcp_node_query_tx_channels(p);
    a.rx.num_channels = zrcp_node_query_rx_channels(p);
    a.tx.max_flow_slots = zrcp_node_query_tx_slots(p);
    a.rx.max_flow_slots = zrcp_node_query_rx_slots(p);
    // Below version 2.6 one interface is assumed, and the label and flow limits stay 0.
    if (zr_device_get_request_version(dev) < ZRCP_VERSION_2_6) {
        a.num_interfaces = 1;
    } else {
        a.num_interfaces = zrcp_node_query_intfs(p);
        // Without tx channels a reported label limit is ignored: 0 channels and 128 aliases give 0
        // labels.
        a.tx.num_labels = a.tx.num_channels ? tx_aliases : 0;
        a.tx.num_flows = zrcp_node_query_tx_max_bund(p);
        a.rx.num_flows = zrcp_node_query_rx_max_bund(p);
    }
    a.tx.max_channel_labels = zrcp_node_query_tx_max_chan_aliases(p);
    return true;
}

// Compares the sizes the model was built from. Label counts matter for audio alone, and
// channel_format_list_length and max_channel_labels take no part, so a difference in those does
// not fail the query.
bool same_limits(const zrm_settings_t &a, const zrm_settings_t &b, bool audio)
{
    return a.num_interfaces == b.num_interfaces && (!audio || a.tx.num_labels == b.tx.num_labels) &&
           a.tx.num_channels == b.tx.num_channels && a.rx.num_channels == b.rx.num_channels &&
           a.tx.num_flows == b.tx.num_flows && a.rx.num_flows == b.rx.num_flows &&
           a.tx.max_flow_slots == b.tx.max_flow_slots && a.rx.max_flow_slots == b.rx.max_flow_slots;
}

// Weighs the limits, creates the model, registers the limits, closes them, applies the
// capabilities and builds the records, in that order. On failure dev->model may be left half
// built; the caller cleans up through fail_query. `reason` names the step for the error text.
kvo_error_t build_model(zr_device_t *dev, const zrm_settings_t (&settings)[3], uint16_t max_dg,
                        const char **reason)
{
    zrm_struct_sizes_t sizes;
    zrm_struct_sizes_init_defaults(&sizes);
    // Our channel and flow objects embed the model records, so the records are our objects.
    sizes.txchannel_size = sizeof(zr_txchannel);
    sizes.rxchannel_size = sizeof(zr_rxchannel);
    sizes.txflow_size = sizeof(zr_txflow_record);
    sizes.rxflow_size = sizeof(zr_rxflow_record);
    *reason = "setting limits";
    // The limits come from the device: what they would make is weighed before anything is made.
    zrm_settings_t used[ZRM_NUM_MEDIA_TYPES] = {};
    for (unsigned i = 0; i < ZRM_NUM_MEDIA_TYPES; ++i) {
        // Only media types the device reported are weighed; the others stay zero and add no
        // limits.
        if (dev->mtype_bitmap & (1u << kMedia[i]))
            used[i] = settings[i];
    }
    const uint64_t bytes = zrm_device__limits_bytes(&sizes, used, max_dg);
    if (bytes > ZRM_DEVICE_MAX_BYTES) {
        // A device opened by address has no name yet: its address names it.
        char text[64] = "";
        const char *name = zr_device_get_name(dev);
        // With neither a name nor a valid first address, the log falls back to "(unnamed)".
        if (!name && dev->addresses.n && dev->addresses.a[0].valid)
            name = kvo_sockaddr_to_string(&dev->addresses.a[0].addr, text, sizeof text);
        zr_devices__log(dev->devices, KVO_LOGLEVEL_WARNING,
                        "%s: device %s refused: its limits need %llu bytes of routing records, more than the "
                        "%u one device may hold",
                        __func__, name ? name : "(unnamed)", static_cast<unsigned long long>(bytes),
                        ZRM_DEVICE_MAX_BYTES);
        *reason = "limits beyond what one device may hold";
        return KVO_ERR_NOBUFS;
    }
    kvo_error_t err = zrm_device_new(&sizes, &dev->model);
    // From here on the first error skips all remaining steps and is returned before any record is
    // built.
    for (unsigned i = 0; !err && i < ZRM_NUM_MEDIA_TYPES; ++i) {
        if (dev->mtype_bitmap & (1u << kMedia[i]))
            err = zrm_device__add_limits_for_media(dev->model, kMedia[i], &settings[i]);
    }
    if (!err)
        err = zrm_device__add_limit_for_display_groups(dev->model, max_dg);
    if (!err)
        err = zrm_device__limits_done(dev->model);
    // The same settings are passed a second time, now as capabilities, which is done only once
    // zrm_device__limits_done has closed the limits.
    for (unsigned i = 0; !err && i < ZRM_NUM_MEDIA_TYPES; ++i) {
        if (dev->mtype_bitmap & (1u << kMedia[i]))
            err = zrm_device_update_capabilities_for_media(dev->model, kMedia[i], &settings[i]);
    }
    if (!err)
        err = zrm_device_update_model(dev->model);
    if (err)
        return err;
    return zr_device__build_records(dev, reason);
}

// Plays two parts. In QUERYING it builds the model from the answer; in QUERIED or later it only
// checks that the device still has the shape the model was built for, and any difference ends in
// ERROR with the model dropped.
void handle_router_query(Response &r)
{
    zr_device_t *dev = r.device;
    const zgcp_packet_t *p = r.packet;
    const uint16_t flags = zrcp_node_query_flags(p);
    zrm_settings_t settings[3];
    uint8_t bitmap = 0;
    read_settings(dev, p, flags, settings, &bitmap);
    uint32_t status_flags = 0;
    // Older versions leave status_flags at 0. From 2.7.3 on, an answer without the name error also
    // settles the actual name: it is the advertised one.
    if (zgcp_version(&p->head) >= ZRCP_VERSION_2_7_3) {
        const uint32_t status = zrcp_node_query_status(p);
        if (status & ZRCP_NODE_ERR_FLAG_NAME)
            status_flags |= ZR_DEVICE_STATUS_FLAG_NAME_CONFLICT;
        else
            zr_copy_name(dev->actual_name, dev->advertised_name);
        if (status & ZRCP_NODE_ERR_FLAG_LOCKDOWN)
            status_flags |= ZR_DEVICE_STATUS_FLAG_LOCKDOWN;
    }
    if (dev->state == ZR_DEVICE_STATE_INTERNAL_QUERYING) {
        // These fields are stored before build_model because it reads mtype_bitmap, and
        // continue_query later reads capability_flags.
        dev->status_flags = status_flags;
        dev->capability_flags = flags;
        dev->mtype_bitmap = bitmap;
        const char *reason = "setting limits";
        if (kvo_error_t err = build_model(dev, settings, zrcp_node_query_max_display_group_id(p), &reason)) {
            fail_query(r, err, reason);
            return;
        }
        const uint16_t err_flags = zrcp_node_query_per_rxflow_error_flags(p);
        const uint16_t err_fields = zrcp_node_query_per_rxflow_error_fields(p);
        dev->error_reporting.available.flags = err_flags;
        dev->error_reporting.available.fields = err_fields;
        // One value for each pair of interface and rx flow: 2 interfaces and 32 flows give 64. The
        // cast widens the product to 64 bits before multiplying.
        const uint64_t n =
            uint64_t{zrm_device_num_interfaces(dev->model)} * dev->model->limits.all.rx.num_flows;
        if ((err_flags || err_fields) && n) {
            if (err_flags) {
                // The trailing parentheses zero the array, so counting starts from 0. With
                // nothrow, a failed allocation becomes KVO_ERR_NOMEMORY instead of an exception.
                dev->error_reporting.flags.values = new (std::nothrow) uint16_t[n]();
                if (!dev->error_reporting.flags.values) {
                    fail_query(r, KVO_ERR_NOMEMORY, "flags alloc");
                    return;
                }
            }
            // Each set bit gets its own array: err_fields 0x05 allocates fields[0] and fields[2]
            // and skips the rest.
            for (unsigned i = 0; i < 6; ++i) {
                if (!(err_fields & (1u << i)))
                    continue;
                dev->error_reporting.fields[i].values = new (std::nothrow) uint32_t[n]();
                if (!dev->error_reporting.fields[i].values) {
                    fail_query(r, KVO_ERR_NOMEMORY, "fields alloc");
                    return;
                }
            }
        }
        // Must follow build_model, as may_mark refuses a device without a model. The device is not
        // ACTIVE yet, so only the components are marked here and not their children.
        for (unsigned c = 0; c < ZR_DEVICE_COMPONENT_COUNT; ++c)
            zr_device_mark_component_and_children_stale(dev, static_cast<zr_device_component_t>(c),
                                                        MARK_STALE__DEFAULT);
        // The state has to be QUERIED before the query goes on: handle_prop_available takes it as
        // the sign of a first read, and continue_query activates the device from this state only.
        zr_device_set_state(dev, ZR_DEVICE_STATE_INTERNAL_QUERIED, KVO_SUCCESS, nullptr);
        continue_query(r);
        return;
    }
    // An answer that finds the device in any earlier state, or without a model, has nothing to be
    // compared with.
    if (dev->state < ZR_DEVICE_STATE_INTERNAL_QUERIED || !dev->model) {
        fail_query(r, KVO_ERR_INVALIDSTATE, "");
        return;
    }
    // Flags are compared before limits because they also decide which layout the limits were read
    // from.
    if (flags != dev->capability_flags) {
        fail_query(r, ZR_ERR_CAPABILITIES_CHANGED, "capabilities changed");
        return;
    }
    const bool media = flags & ZRCP_NODE_FLAG_MEDIA;
    // A media type that appeared or vanished already settles the matter, and the loop below is
    // then skipped.
    bool same = bitmap == dev->mtype_bitmap;
    for (unsigned i = 0; same && i < ZRM_NUM_MEDIA_TYPES; ++i) {
        // Without the MEDIA flag only the audio bit is set, and its settings are held against the
        // overall limits instead of the limits of one type. Index 0 is audio, the type whose label
        // count matters.
        if (bitmap & (1u << kMedia[i]))
            same = same_limits(settings[i], media ? dev->model->limits.media[i] : dev->model->limits.all,
                               i == 0);
    }
    if (!same) {
        fail_query(r, ZR_ERR_CAPABILITIES_CHANGED, "limits changed");
        return;
    }
    // The shape is confirmed, but the contents may have moved on, so everything is marked for a
    // new read. On an ACTIVE device this reaches the children as well.
    for (unsigned c = 0; c < ZR_DEVICE_COMPONENT_COUNT; ++c)
        zr_device_mark_component_and_children_stale(dev, static_cast<zr_device_component_t>(c),
                                                    MARK_STALE__DEFAULT);
    // Only a repeated query reports a status change here; the first one stores the flags without
    // an event of their own.
    if (status_flags != dev->status_flags) {
        dev->status_flags = status_flags;
        zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_STATUS);
    }
    continue_query(r);
}

void handle_prop_available(Response &r)
{
    zr_device_t *dev = r.device;
    // dispatch_success also lets answers with a warning flag through, so the code is tested again:
    // anything but plain Success fails the query and the device.
    if (r.status != ZGCP_Success) {
        fail(r, zgcp_status_to_kvo_error(r.status_all), "QueryCapabilities: Error handling PROP_AVAIL");
        return;
    }
    // In QUERIED the answer sets the baseline. Later, a key whose access differs from the stored
    // masks means the device has changed, and the query fails.
    const bool first = dev->state == ZR_DEVICE_STATE_INTERNAL_QUERIED;
    // The masks are worked out in local copies and stored after the last entry, so a failed answer
    // leaves the device's masks as they were.
    uint32_t read = dev->properties.available_read, write = dev->properties.available_write;
    const unsigned count = zgcp_array_msg_count(r.packet);
    for (unsigned i = 0; i < count; ++i) {
        auto *prop = static_cast<const zgcp_property_t *>(
            zgcp_array_msg_entry_at_index(r.packet, i, sizeof(zgcp_property_t)));
        // The count comes from the message itself; an entry that cannot be had ends the walk, and
        // those before it still count.
        if (!prop)
            break;
        const uint16_t key = zgcp_prop_key(prop);
        const auto *at = std::find(std::begin(kPropertyKeys), std::end(kPropertyKeys), key);
        // Keys outside the table have no bit and are ignored.
        if (at == std::end(kPropertyKeys))
            continue;
        // Key 0x0210 stands at index 2, so its bit is 1 << 2, or 0x4. If it is readable but not
        // writeable, 0x4 is set in the read mask and cleared in the write mask. Keys the answer
        // leaves out keep their former bits.
        const uint32_t bit = 1u << (at - std::begin(kPropertyKeys));
        const uint16_t value = zgcp_prop_valint(prop);
        const uint32_t r_bit = (value & ZGCP_PROP_AVAIL_Readable) ? bit : 0;
        const uint32_t w_bit = (value & ZGCP_PROP_AVAIL_Writeable) ? bit : 0;
        if (!first && ((read & bit) != r_bit || (write & bit) != w_bit)) {
            fail(r, ZR_ERR_CAPABILITIES_CHANGED, "QueryCapabilities: Error updating PROP_AVAIL");
            return;
        }
        read = (read & ~bit) | r_bit;
        write = (write & ~bit) | w_bit;
    }
    dev->properties.available_read = read;
    dev->properties.available_write = write;
    continue_query(r);
}

// A name: the terminated text starting at `offset`, within the packet and at most 31 characters.
bool read_name_at(const zgcp_packet_t *p, size_t offset, tarvo_name_t out)
{
    kvo_cursor_t c;
    kvo_cursor_init(&c, p, zgcp_size(&p->head));
    if (!kvo_cursor_seek(&c, offset))
        return false;
    // The terminator must fall within the buffer: 31 characters and a zero pass, 32 characters
    // without one fail. On failure `out` may hold unterminated text and must not be used.
    for (size_t i = 0; i < sizeof(tarvo_name_t); ++i) {
        uint8_t ch;
        if (!kvo_cursor_fetch_u8(&c, &ch))
            return false;
        out[i] = static_cast<char>(ch);
        if (!ch)
            return true;
    }
    return false;
}

// The common end of both name handlers, which serve the capability query as well as a name request
// of its own. The request code tells the two apart.
void finish_name(Response &r, zr_device_change_flags_t changes)
{
    const uint32_t code = zr_devices_get_request_code(r.device->devices, r.id);
    if (code == ZR_DEVICE_CODE_NULL) {
        // Inside the capability query the new names are part of becoming ACTIVE.
        continue_query(r);
        return;
    }
    if (changes)
        zr_device_fire_changes(r.device, changes);
    complete(r, KVO_SUCCESS);
}

// Returns the STATUS change flag only when the bit flips, so callers can simply OR it in: setting
// the conflict twice gives STATUS the first time and 0 the second.
zr_device_change_flags_t set_conflict(zr_device_t *dev, bool conflict)
{
    const bool had = dev->status_flags & ZR_DEVICE_STATUS_FLAG_NAME_CONFLICT;
    if (conflict)
        dev->status_flags |= ZR_DEVICE_STATUS_FLAG_NAME_CONFLICT;
    else
        dev->status_flags &= ~uint32_t{ZR_DEVICE_STATUS_FLAG_NAME_CONFLICT};
    return had != conflict ? ZR_DEVICE_CHANGE_FLAG_STATUS : 0;
}

void handle_label(Response &r)
{
    zr_device_t *dev = r.device;
    // Any name answer settles the name step, so a capability query still under way will not ask
    // again.
    dev->dynamic.query_flags &= ~uint32_t{ZR_DEVICE_QUERY_FLAG_NAMES};
    tarvo_name_t name;
    // An unreadable name fails the request alone, whereas handle_identity puts the device into
    // ERROR.
    if (!read_name_at(r.packet, ZGCP_HEAD_SIZE, name)) {
        zr_devices__log(dev->devices, KVO_LOGLEVEL_WARNING,
                        "%s: name answer without a name of at most 31 characters", __func__);
        complete(r, KVO_ERR_INVALIDDATA);
        return;
    }
    zr_device_change_flags_t changes = 0;
    // The comparison minds case, the conflict test below does not. If "Desk-1" is advertised and
    // the answer is "desk-1", a stored name that differs is replaced and reported, but no conflict
    // is set. Local connections skip the conflict test.
    if (std::strcmp(name, dev->actual_name) != 0) {
        zr_copy_name(dev->actual_name, name);
        changes |= ZR_DEVICE_CHANGE_FLAG_NAME;
        if (!dev->local_connection)
            changes |= set_conflict(dev, strcasecmp(name, dev->advertised_name) != 0);
    }
    finish_name(r, changes);
}

void handle_identity(Response &r)
{
    zr_device_t *dev = r.device;
    const zgcp_packet_t *p = r.packet;
    dev->dynamic.query_flags &= ~uint32_t{ZR_DEVICE_QUERY_FLAG_NAMES};
    kvo_cursor_t c;
    kvo_cursor_init(&c, p, zgcp_size(&p->head));
    uint16_t body_size = 0;
    kvo_cursor_seek(&c, ZGCP_HEAD_SIZE);
    kvo_cursor_fetch_be16(&c, &body_size);
    // The size field counts only above version 2.8.8 and when it is not zero. Otherwise the answer
    // is read with a fixed value of 20, which is then handed to both segment readers below.
    const bool sized = zgcp_version(&p->head) > ZRCP_VERSION_2_8_8 && body_size != 0;
    if (sized && body_size < 14) {
        fail(r, KVO_ERR_INVALIDDATA, "Identity query: name record corrupt or missing");
        return;
    }
    const uint32_t lower = sized ? body_size : 20;
    const auto *names = zrcp_identity_query_response_name_segment(p, lower);
    const char *name = names ? zrcp_identity_query_response_name_name(p, names) : nullptr;
    // A name that would not fit with its terminator is refused, not cut short.
    if (!name || std::strlen(name) >= sizeof(tarvo_name_t)) {
        fail(r, KVO_ERR_INVALIDDATA, "Identity query: name record corrupt or missing");
        return;
    }
    const char *def = zrcp_identity_query_response_name_default(p, names);
    const char *adv = zrcp_identity_query_response_name_advertised(p, names);
    // A device that gives no default name is taken to have its current name as the default.
    if (!def)
        def = name;
    zr_device_change_flags_t changes = 0;
    if (std::strcmp(dev->actual_name, name) != 0) {
        zr_copy_name(dev->actual_name, name);
        changes |= ZR_DEVICE_CHANGE_FLAG_NAME;
    }
    // The default name goes through a buffer of the stored size first, so that what is compared is
    // exactly what would be stored.
    tarvo_name_t def_name;
    zr_copy_name(def_name, def);
    if (std::strcmp(dev->default_name, def_name) != 0) {
        zr_copy_name(dev->default_name, def_name);
        changes |= ZR_DEVICE_CHANGE_FLAG_NAME;
    }
    // An advertised name that differs by more than case means a conflict, and it is kept for
    // reference. If it is absent or equal, the stored one is emptied and the conflict bit is
    // cleared.
    if (adv && strcasecmp(adv, name) != 0) {
        char adv_name[ZR_DEVICE_ADVERTISED_NAME_LENGTH];
        zr_copy_name(adv_name, adv);
        if (std::strcmp(adv_name, dev->advertised_name) != 0) {
            zr_copy_name(dev->advertised_name, adv_name);
            changes |= ZR_DEVICE_CHANGE_FLAG_NAME;
        }
        changes |= set_conflict(dev, true);
    } else {
        dev->advertised_name[0] = '\0';
        changes |= set_conflict(dev, false);
    }
    // A sized body of 14 or 15 carries a name but is not searched for a version. A missing version
    // segment is no error: the versions known so far stay.
    if (!sized || body_size > 15) {
        if (const auto *v = zrcp_identity_query_response_version_segment(p, lower)) {
            const uint32_t router = zrcp_identity_query_response_version_router(v);
            const uint16_t native = zrcp_identity_query_response_version_zrcp_native(v);
            // A native version of 0 does not overwrite the one already known.
            if (native)
                dev->zrcp_version = native;
            // The router version is packed as major, minor and bugfix from the top byte down, and
            // the lowest byte is dropped: 0x04020500 gives 4, 2 and 5.
            dev->orbe_version.major = static_cast<uint8_t>(router >> 24);
            dev->orbe_version.minor = static_cast<uint8_t>(router >> 16);
            dev->orbe_version.bugfix = static_cast<uint16_t>((router >> 8) & 0xFF);
        }
    }
    finish_name(r, changes);
}

// Gets only the answers that none of the specialised handlers claimed, and only those that
// succeeded or carry a warning.
void dispatch_success(Response &r)
{
    switch (r.opcode) {
    case ZRCP_OP_router_query:
        handle_router_query(r);
        return;
    case ZRCP_OP_router_prop_available:
        handle_prop_available(r);
        return;
    case ZRCP_OP_router_label:
        handle_label(r);
        return;
    case ZRCP_OP_router_identity:
        handle_identity(r);
        return;
    case ZRCP_OP_reset_reload_store:
        // After such an operation whatever was read before may be out of date. The loop covers
        // display groups too, which zr_device_mark_all_components_stale leaves out.
        for (unsigned c = 0; c < ZR_DEVICE_COMPONENT_COUNT; ++c)
            zr_device_mark_component_and_children_stale(r.device, static_cast<zr_device_component_t>(c),
                                                        MARK_STALE__DEFAULT);
        complete(r, KVO_SUCCESS);
        return;
    default:
        // Answers whose handling belongs to the channel, label, flow and property code complete
        // plainly until that code exists.
        complete(r, KVO_SUCCESS);
        return;
    }
}

void dispatch_error(Response &r)
{
    zr_device_t *dev = r.device;
    const bool opcode_status = (r.status & 0x0F00) != 0 || (r.status & 0x0FF0) == ZGCP_ERR_Opcode;
    // Holds only within the capability query. A label request made on its own gets the error like
    // any other.
    if (opcode_status && r.opcode == ZRCP_OP_router_label &&
        zr_devices_get_request_code(dev->devices, r.id) == ZR_DEVICE_CODE_NULL &&
        (r.status & 0x0FF0) == ZGCP_ERR_Opcode) {
        // A device that cannot tell its name is known by the name it advertises.
        dev->dynamic.query_flags &= ~uint32_t{ZR_DEVICE_QUERY_FLAG_NAMES};
        if (!dev->local_connection)
            zr_copy_name(dev->actual_name, dev->advertised_name);
        continue_query(r);
        return;
    }
    // The error reaches the requester only; the device keeps its state.
    complete(r, zgcp_status_to_kvo_error(r.status_all));
}

// Declared ahead because the two entry points in the extern "C" block call it before its
// definition.
kvo_error_t dispatch_response(zr_device_t *device, tarvo_request_id_t id, const zgcp_packet_t *packet);

} // namespace

extern "C" {

kvo_error_t zgcp_status_to_kvo_error(zgcp_status_t status)
{
    const zgcp_status_t code = status & 0x0FFF;
    // Only the low 12 bits decide success, so flag bits above them do not turn a successful answer
    // into an error. A code of 0 passes as success too.
    if (code <= ZGCP_Success)
        return KVO_SUCCESS;
    // The mask drops the low digit, so sixteen neighbouring codes share one error: 0x0031 becomes
    // 0x0030 and maps to KVO_ERR_NOTSUPPORTED.
    switch (status & 0x7FF0) {
    case 0x0000:
        // Fail and the other codes below 0x10 are failures, not successes.
        return KVO_ERR_FAULT;
    case 0x0010:
        return KVO_ERR_VERSION;
    case 0x0020:
        return KVO_ERR_MSGSIZE;
    case 0x0030:
        return KVO_ERR_NOTSUPPORTED;
    case 0x00F0:
        return KVO_ERR_INVALIDSTATE;
    case 0x0100:
        return KVO_ERR_INVALIDDATA;
    case 0x0110:
        return KVO_ERR_MSGSIZE;
    case 0x0600:
        return KVO_ERR_POLICY;
    default:
        return KVO_ERR_FAULT;
    }
}

// Supplies the texts of the routing errors and leaves every other code to kvo_error_message. The
// returned pointer on this module's own path is the caller's buffer.
char *zr_error_message(kvo_error_t result, kvo_errbuf_t errbuf)
{
    const char *text = nullptr;
    switch (result) {
    case ZR_ERR_INVALID_HANDLE:
        text = "invalid handle";
        break;
    case ZR_ERR_NO_MORE_HANDLES:
        text = "no more handles";
        break;
    case ZR_ERR_CAPABILITIES_CHANGED:
        text = "capabilities changed";
        break;
    case ZR_ERR_LABEL_CANONICAL_THIS:
        text = "label error: the name is the canonical name of this channel";
        break;
    case ZR_ERR_LABEL_CANONICAL_OTHER:
        text = "label error: the name is the canonical name of another channel";
        break;
    case ZR_ERR_LABEL_EXISTS_OTHER:
        text = "label error: the label exists on another channel";
        break;
    case ZR_ERR_LABEL_NOT_FOUND:
        text = "label error: the label doesn't exist";
        break;
    default:
        return kvo_error_message(result, errbuf);
    }
    // The size is taken from the type because an array parameter is only a pointer inside the
    // function, and sizeof errbuf would give the pointer's size.
    std::snprintf(errbuf, sizeof(kvo_errbuf_t), "%s", text);
    return errbuf;
}

// Starts the chain that continue_query carries on. Success means that the first message was sent;
// how the query ends is told by the completion of the request.
kvo_error_t zr_device_query_capabilities(zr_device_t *device, zr_device_response_fn *fn,
                                         tarvo_request_id_t *id)
{
    if (kvo_error_t err = zr_device_check_state_at_least(device, ZR_DEVICE_STATE_INTERNAL_RESOLVED))
        return err;
    tarvo_request_id_t req = nullptr;
    if (kvo_error_t err = zr_devices_allocate_request(device->devices, device, fn, &req))
        return err;
    zgcp_packet_buf_t *packet = zr_devices_get_request_packet(device->devices, req);
    zr_devices_set_request_code(device->devices, req, ZR_DEVICE_CODE_NULL);
    zr_device_init_packet(device, packet, ZRCP_OP_router_query);
    if (kvo_error_t err = zr_device_send_message_to_device(device, req, packet)) {
        // The slot is given back on a failed send. Query flags and state are set further down, so
        // the device is left as it was.
        zr_devices_cancel_request(device->devices, req);
        return err;
    }
    // Both follow-up steps are queued afresh for every query, so a repeated one checks property
    // availability and names again.
    device->dynamic.query_flags = ZR_DEVICE_QUERY_FLAG_PROP_AVAIL | ZR_DEVICE_QUERY_FLAG_NAMES;
    // Only a device that is just RESOLVED moves to QUERYING, which makes handle_router_query build
    // a model. In any later state the answer is checked against the existing one.
    if (device->state == ZR_DEVICE_STATE_INTERNAL_RESOLVED)
        zr_device_set_state(device, ZR_DEVICE_STATE_INTERNAL_QUERYING, KVO_SUCCESS, nullptr);
    if (id)
        *id = req;
    return KVO_SUCCESS;
}

// KVO_SUCCESS says only that the answer was accepted and dispatched. An error the device reported
// goes to the requester through the completed request.
kvo_error_t zr_device_handle_socket_response(zr_device_t *device, tarvo_request_id_t id,
                                             const kvo_sockaddr_t *source, const zgcp_packet_t *packet)
{
    if (!device || !id || !packet)
        return KVO_ERR_INVALIDPARAMETER;
    // Only the device itself may answer: a datagram from anyone else leaves the request pending
    // and the device as it was.
    if (!zr_device__is_known_source(device, source)) {
        char text[64];
        zr_devices__log(device->devices, KVO_LOGLEVEL_ERROR,
                        "%s: Message source %s does not match any known addresses, dropped\n", __func__,
                        kvo_sockaddr_to_string(source, text, sizeof text));
        return KVO_ERR_ADDRNOTAVAIL;
    }
    return dispatch_response(device, id, packet);
}

kvo_error_t zr_device_handle_domain_response(zr_device_t *device, tarvo_request_id_t id,
                                             const zgcp_packet_t *packet)
{
    if (!device || !id || !packet)
        return KVO_ERR_INVALIDPARAMETER;
    // There is no source address to compare on this path; the device must instead be one that is
    // resolved through ZDM. Unlike a datagram from an unknown source, a mismatch here ends the
    // request and puts the device into ERROR.
    if (!device->domain.resolve_via_zdm) {
        zr_devices__log(device->devices, KVO_LOGLEVEL_ERROR, "%s: Message not requested via ZDM!\n",
                        __func__);
        zr_devices_complete_request(device->devices, id, KVO_ERR_ADDRNOTAVAIL);
        zr_device_set_state(device, ZR_DEVICE_STATE_INTERNAL_ERROR, KVO_ERR_INVALIDDATA,
                            "Device domain address not set");
        return KVO_ERR_ADDRNOTAVAIL;
    }
    return dispatch_response(device, id, packet);
}

} // extern "C"

namespace {

kvo_error_t dispatch_response(zr_device_t *device, tarvo_request_id_t id, const zgcp_packet_t *packet)
{
    // All handlers run between begin and end, so however many changes one answer causes, they
    // reach the callback as a single event.
    zr_device__begin_processing(device);
    Response r;
    r.device = device;
    r.id = id;
    r.packet = packet;
    r.status_all = zgcp_status(&packet->head);
    r.status = r.status_all & 0x0FFF;
    r.status_flags = r.status_all & ZGCP_ERR_FLAG_Mask;
    r.opcode = zgcp_opcode(&packet->head);
    // The last field is the success mark: a warning flag counts as success even when the status
    // code is not ZGCP_Success.
    zr_answer a{device,   id,
                packet,   r.status_all,
                r.status, r.status_flags,
                r.opcode, r.status == ZGCP_Success || (r.status_flags & ZGCP_ERR_FLAG_Warn) != 0};
    // The code that owns the answer's opcode takes it first.
    const bool taken = zr_batch__handle_answer(a) || zr_device__handle_request_answer(a) ||
                       zr_rx__handle_answer(a) || zr_tx__handle_answer(a) || zr_properties__handle_answer(a);
    // The chain above stops at the first handler that claims the answer, so no answer is handled
    // twice. These two take what is left.
    if (!taken && a.success)
        dispatch_success(r);
    else if (!taken)
        dispatch_error(r);
    // Has to be reached on every path. With an early return above it the device would stay in
    // processing, and later changes would be gathered without being delivered.
    zr_device__end_processing(device);
    return KVO_SUCCESS;
}

} // namespace
