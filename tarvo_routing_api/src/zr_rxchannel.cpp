// Receive channels of a remote device: accessors, the updates from rx channel query records
// (2.0.4 entries and media resource records) and the requests that rename, mute, subscribe and
// lock them. Requests never change a channel: they mark it stale and the next query refreshes it.
#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "kvo_byteorder.h"
#include "zgcp_body.h"
#include "zr_private.h"
#include "zr_rx.h"
#include "zrcp_label.h"
#include "zrcp_media_format.h"
#include "zrcp_media_resource.h"
#include "zrcp_rxchannel.h"

namespace {

// Upper bound for the walk in store_interfaces, applied even when the model lists more interfaces
// than this.
constexpr unsigned kChannelInterfaces = 2;
// Marks a channel without a signal level. The updates store it when the record does not flag level
// support or carries no level, and zr_rxchannel_get_signal_reflevel returns it for a null channel.
constexpr tarvo_dbu_t kNoLevel = 0x7FFF;

// Moves wire bits 4 and 5 down to bits 0 and 1 and drops the rest, so 0x20 gives 2 and 0x30 gives
// 3. The muted and enabled accessors test the result with the ZRM_RXCHANNEL_CONFIG_FLAG masks, so
// the two layouts must stay in step.
uint16_t config_flags_from_wire(uint32_t wire)
{
    return static_cast<uint16_t>((wire >> 4) & 3);
}

// Translates flag by flag because wire and model use separate constants. Wire bits not tested here
// are dropped, so a new capability needs its own test.
uint16_t cap_flags_from_wire(uint32_t wire)
{
    uint16_t caps = 0;
    if (wire & ZRCP_RX_CHANNEL_FLAG_LOOPBACK_OK)
        caps |= ZRM_RXCHANNEL_CAP_FLAG_SUBSCRIBE_SELF;
    if (wire & ZRCP_RX_CHANNEL_FLAG_NAME_RDONLY)
        caps |= ZRM_RXCHANNEL_CAP_FLAG_NAME_RDONLY;
    return caps;
}

// Assigns only on a difference and then raises changed. It does not lower the flag, so one flag
// can gather the result of a whole update; the caller has to set it to false before the first
// call.
template <class T>
void store(T &field, const T &value, bool *changed)
{
    if (!(field == value)) {
        field = value;
        *changed = true;
    }
}

// Returns whether the stored name changed, which callers turn into their changed flag.
bool set_name(tarvo_name_t &field, const char *value)
{
    // The value goes through zr_copy_name before the comparison, so the field is compared with the
    // form that would be stored. Comparing the raw value could report a change on each update if
    // the copy had to alter it.
    tarvo_name_t next;
    zr_copy_name(next, value);
    if (std::strcmp(field, next) == 0)
        return false;
    zr_copy_name(field, next);
    return true;
}

// Reads an audio channel format (4-byte aligned, at least 8 bytes) into a format set; false
// when there is none that reads.
bool read_formats(const zrcp_channel_format_t *fmt, tarvo_formats_t *out)
{
    *out = tarvo_formats_t{};
    // The output has already been emptied here, so a caller gets a defined, empty set even when
    // the answer is false.
    if (!fmt)
        return false;
    out->samplerate = zrcp_channel_format_rate(fmt);
    const unsigned n = zrcp_channel_format_encoding_count(fmt);
    for (unsigned i = 0; i < n; ++i) {
        const tarvo_encoding_t e = zrcp_channel_format_encoding_at_index(fmt, i);
        // An encoding of zero counts as none and is left out of the set.
        if (e)
            tarvo_formats_add_encoding(out, e);
    }
    return true;
}

// Replaces the audio formats together with the legacy encodings derived from them. The two must
// move together, since zr_rxchannel_num_encodings and zr_rxchannel_encoding_at_index read the
// derived copy.
void store_formats(zr_rxchannel_t *c, const tarvo_formats_t *formats, bool *changed)
{
    const tarvo_formats_t *now = zrm_rxchannel_get_audio_formats(&c->model);
    // Equal formats are not enough to skip the write: the model's format must also be tagged as
    // audio already, otherwise it is set again and reported as a change.
    if (now && tarvo_formats_equals(now, formats) &&
        tarvo_media_format_type(&c->model.formats) == TARVO_MEDIA__AUDIO)
        return;
    zrm_rxchannel_set_audio_formats(&c->model, formats);
    tarvo_formats_get_legacy_encodings(formats, &c->legacy_encodings);
    *changed = true;
}

// Turns the two connection bit masks into a status per interface, with bit i standing for
// interface i. With supported 3 and active 1, interface 0 becomes ACTIVE and interface 1 NONE.
void store_interfaces(zr_rxchannel_t *c, uint8_t supported, uint8_t active, bool *changed)
{
    zrm_rxchannel_t &m = c->model;
    // A model without an interface array gives a limit of 0, so the loop does not run.
    const unsigned limit = m.interfaces ? std::min<unsigned>(m.num_interfaces, kChannelInterfaces) : 0;
    // The walk ends at the first clear bit in supported. With supported 1, interface 0 is updated
    // and interface 1 keeps the status it had.
    for (unsigned i = 0; i < limit && (supported & (1u << i)); ++i) {
        const zrm_interface_status_t s =
            (active & (1u << i)) ? ZRM_INTERFACE_STATUS_ACTIVE : ZRM_INTERFACE_STATUS_NONE;
        if (m.interfaces[i])
            store(m.interfaces[i]->status, s, changed);
    }
}

// Reaches the session through the owning device; null when the channel or either link is missing,
// which send_request reports as KVO_ERR_INVALIDSTATE.
zr_devices_t *session_of(const zr_rxchannel_t *c)
{
    return c && c->device ? c->device->devices : nullptr;
}

// The common course of a request: slot, packet, body, send. The body writer returns false
// when the packet has no room.
template <class Body>
kvo_error_t send_request(zr_rxchannel_t *c, zgcp_opcode_t opcode, zr_device_response_fn *fn,
                         tarvo_request_id_t *request_id, Body body)
{
    zr_devices_t *devices = session_of(c);
    if (!devices)
        return KVO_ERR_INVALIDSTATE;
    tarvo_request_id_t id = nullptr;
    // The slot comes first because the packet buffer belongs to it and is looked up by its id. A
    // failure here returns directly, as there is no slot to give back yet.
    if (kvo_error_t err = zr_devices_allocate_request(devices, c->device, fn, &id))
        return err;
    zgcp_packet_buf_t *packet = zr_devices_get_request_packet(devices, id);
    kvo_error_t err = zr_device_init_packet(c->device, packet, opcode);
    // The body is written only after the header was set up without error, and the message is sent
    // only if both steps succeeded; err carries the first failure down to the cleanup.
    if (!err && !body(packet))
        err = KVO_ERR_NOMEMORY;
    if (!err)
        err = zr_device_send_message_to_device(c->device, id, packet);
    // From the allocation on, each failure has to pass through here. Returning earlier would leave
    // a request slot taken with no message behind it.
    if (err) {
        zr_devices_cancel_request(devices, id);
        return err;
    }
    // The caller's id is written on success alone, so after an error it still holds what it held
    // before. A null pointer means the caller does not want the id.
    if (request_id)
        *request_id = id;
    return KVO_SUCCESS;
}

// An id of zero means the channel has not been filled from a record. Requests then answer
// KVO_ERR_INVALIDSTATE, and the format and encoding getters return null or 0.
bool has_id(const zr_rxchannel_t *c)
{
    return c && c->model.r.identity.id != 0;
}

} // namespace

// Quiet variant, used after mute and read-only requests: the component is marked without events.
// The channel's own flag acts as a latch, so repeated calls do not mark the component again until
// an update has cleared it.
void zr_rxchannel_mark_stale(zr_rxchannel_t *c)
{
    if (!c || c->stale)
        return;
    c->stale = true;
    zr_device_mark_component_stale_inner(c->device, ZR_DEVICE_COMPONENT_RXCHANNELS, MARK_STALE__NO_EVENTS);
}

// Variant used after rename and subscribe requests, marking the component with the default event
// behaviour. It returns true only if this call made the channel stale, and false for a null
// channel or one that was stale before.
bool zr_rxchannel_mark_stale_component_with_event(zr_rxchannel_t *c)
{
    if (!c || c->stale)
        return false;
    c->stale = true;
    zr_device_mark_component_stale_inner(c->device, ZR_DEVICE_COMPONENT_RXCHANNELS, MARK_STALE__DEFAULT);
    return true;
}

// Brings flow id, subscribed names and receive status up to date; both record updates end with it.
// A subscription needs both names: if either pointer is null, the stored pair and the combined
// text are emptied, and this counts as a change only if a name was set.
kvo_error_t zr_rxchannel_update_subscription(zr_rxchannel_t *c, tarvo_id_t flow_id, const char *channel,
                                             const char *device, tarvo_rxstatus_t status, bool *changed)
{
    if (!c || !changed)
        return KVO_ERR_INVALIDPARAMETER;
    zrm_rxchannel_t &m = c->model;
    store(c->associated_flow_id, flow_id, changed);
    if (channel && device) {
        // The device name "." is let through without the label check, as zr_rxchannel_subscribe
        // does; there it stands for the device's own channels.
        if (!zrcp_is_valid_label(channel) || (std::strcmp(device, ".") != 0 && !zrcp_is_valid_label(device)))
            return KVO_ERR_INVALIDPARAMETER;
        if (std::strcmp(channel, m.subscribed_channel) != 0 ||
            std::strcmp(device, m.subscribed_device) != 0) {
            zr_copy_name(m.subscribed_channel, channel);
            zr_copy_name(m.subscribed_device, device);
            // The combined text is built from the stored copies rather than the arguments, so it
            // agrees with what the two name getters return. Channel "Left" on device "Stage" gives
            // "Left@Stage".
            std::snprintf(c->subscription, sizeof c->subscription, "%s@%s", m.subscribed_channel,
                          m.subscribed_device);
            *changed = true;
        }
    } else if (m.subscribed_channel[0] || m.subscribed_device[0]) {
        m.subscribed_channel[0] = '\0';
        m.subscribed_device[0] = '\0';
        c->subscription[0] = '\0';
        *changed = true;
    }
    store(m.status, status, changed);
    return KVO_SUCCESS;
}

// Applies a 2.0.4 record, which describes audio channels, so a channel of another media type is
// refused before anything is touched. Clearing the stale flag lets a later request mark the
// channel again.
kvo_error_t zr_rxchannel_update(zr_rxchannel_t *c, const zrcp_rx_channel_t *record, const zgcp_packet_t *p,
                                bool *changed)
{
    if (!c || !record || !p || !changed)
        return KVO_ERR_INVALIDPARAMETER;
    zrm_rxchannel_t &m = c->model;
    if (m.r.identity.media_type != TARVO_MEDIA__AUDIO)
        return KVO_ERR_INVALIDPARAMETER;
    c->stale = false;
    const tarvo_id_t id = zrcp_204_rx_channel_id(record);
    store(m.r.identity.id, id, changed);
    // This kind of record has a single number, so the global id and the per-media id are set to
    // the same value. The media update stores two separate ones.
    store(m.r.identity.media_id, id, changed);
    // The record's one label goes into the default name, so a configured name left from an earlier
    // update is cleared.
    if (m.r.identity.configured_name[0]) {
        m.r.identity.configured_name[0] = '\0';
        *changed = true;
    }
    if (set_name(m.r.identity.default_name, zrcp_204_rx_channel_label(record, p)))
        *changed = true;
    const uint16_t wire = zrcp_204_rx_channel_flags(record);
    store(m.config_flags, config_flags_from_wire(wire), changed);
    tarvo_formats_t formats;
    const zrcp_channel_format_t *fmt = zrcp_204_rx_channel_format(record, p);
    // Without a readable format the channel keeps the formats it had, whereas
    // zr_rxchannel_media_update zeroes them in that case.
    if (read_formats(fmt, &formats))
        store_formats(c, &formats, changed);
    store(m.cap_flags, cap_flags_from_wire(wire), changed);
    const uint8_t supported = zrcp_204_rx_channel_connections_supported(record);
    const uint8_t active = zrcp_204_rx_channel_connections_active(record);
    store_interfaces(c, supported, active, changed);
    int16_t dbu = 0;
    // The level is read only if the record's flags announce support for it; a missing flag or a
    // failed read both end in kNoLevel.
    if (!(wire & ZRCP_RX_CHANNEL_FLAG_SUPPORTS_DBU) || !zrcp_rx_channel_dbu(record, p, &dbu))
        dbu = kNoLevel;
    m.audio.dbu = dbu;
    store(c->connections_available, supported, changed);
    store(c->connections_active, active, changed);
    const char *sub_channel = zrcp_204_rx_channel_sub_channel(record, p);
    const char *sub_device = zrcp_204_rx_channel_sub_host(record, p);
    // Only the low byte of the wire value is the status, so 0x0109 is stored as 0x09.
    const auto status = static_cast<tarvo_rxstatus_t>(zrcp_204_rx_channel_status(record) & 0xFF);
    zr_rxchannel_update_subscription(c, 0, sub_channel, sub_device, status, changed);
    return KVO_SUCCESS;
}

// Applies a media resource record in two stages: first it decodes into locals and checks, then it
// stores. The refusals all come before the first store, so a rejected record leaves the channel as
// it was, stale flag included.
kvo_error_t zr_rxchannel_media_update(zr_rxchannel_t *c, const zrcp_raw_resource_t *record,
                                      const zgcp_packet_t *p, bool *changed)
{
    if (!c || !record || !p || !changed)
        return KVO_ERR_INVALIDPARAMETER;
    zrm_rxchannel_t &m = c->model;
    zrcp_resource_alloc_t f{};
    if (zrcp_resource_read_fields(record, &f, nullptr) != KVO_SUCCESS)
        return KVO_ERR_INVALIDDATA;
    // A channel keeps the media type the capabilities gave it; a record naming another (or none)
    // is not this channel's.
    if (zr_media_type_from_wire(f.ident.mtype) != m.r.identity.media_type)
        return KVO_ERR_INVALIDDATA;
    // Records can be shorter than the full layout. Each later field is taken only if the size
    // reaches it and otherwise keeps its empty default. A record of 17 words supplies both status
    // fields, but its encryption stays at none and its display group at 0.
    const unsigned words = zgcp_extensible_data_size_words(&record->head);

    zrm_media_status_t status{};
    tarvo_encryption_scheme_t scheme = TARVO_ENCRYPTION__NONE;
    if (words >= 15)
        status.ext = f.ext_status;
    if (words >= 17)
        status.proc = f.processing_status;
    if (words >= 18) {
        if (f.encrypt.scheme == 1) {
            status.encrypt = TARVO_ENCRYPTION__HDCP;
            scheme = TARVO_ENCRYPTION__HDCP;
        } else if (f.encrypt.scheme == 2) {
            scheme = TARVO_ENCRYPTION__AES_CTR256;
        }
    }
    const uint16_t group = words >= 19 ? f.display_group_id : 0;

    // The receive data follows the record in its block; without it there is no subscription.
    const zrcp_raw_rx_media_channel_data_t *rx = nullptr;
    if (const zgcp_extensible_data_t *next = zgcp_extensible_data_next_segment(&record->head)) {
        // Sizes are counted in words of two bytes, hence the doubling: a segment of 10 words holds
        // 20 bytes. The cast is made only when the whole structure fits, since its fields are read
        // below without further checks.
        if (zgcp_extensible_data_size_words(next) * 2 >= sizeof(zrcp_raw_rx_media_channel_data_t))
            rx = reinterpret_cast<const zrcp_raw_rx_media_channel_data_t *>(next);
    }
    // These defaults describe a channel without receive data: no subscription, status 0 and no
    // connections. They are stored like real values at the end, which clears what an earlier
    // record had set.
    const char *sub_channel = nullptr, *sub_device = nullptr;
    tarvo_rxstatus_t rx_status = 0;
    uint8_t supported = 0, active = 0;
    if (rx) {
        const zgcp_raw_offset_t co = zgcp_raw_offset_load(rx->sub_channel);
        const zgcp_raw_offset_t dof = zgcp_raw_offset_load(rx->sub_device);
        // An offset of zero means no string. Unless both are present, both names stay null, and
        // zr_rxchannel_update_subscription then empties the subscription.
        if (co && dof) {
            sub_channel = zgcp_get_string(p, co, 0, 0, nullptr);
            sub_device = zgcp_get_string(p, dof, 0, 0, nullptr);
        }
        rx_status = static_cast<tarvo_rxstatus_t>(kvo_load_be16(rx->status.status) & 0xFF);
        supported = rx->status.conn_supported;
        active = rx->status.conn_active;
    }

    // The record has been accepted at this point, so from here on the channel itself is changed.
    c->stale = false;
    store(m.r.identity.id, static_cast<tarvo_id_t>(f.ident.res_id), changed);
    if (set_name(m.r.identity.configured_name,
                 f.label ? zgcp_get_string(p, f.label, 0, 0, nullptr) : nullptr))
        *changed = true;
    const char *def =
        words >= 16 && f.default_label ? zgcp_get_string(p, f.default_label, 0, 0, nullptr) : nullptr;
    if (set_name(m.r.identity.default_name, def))
        *changed = true;
    if (m.media_status.ext != status.ext || m.media_status.proc != status.proc ||
        m.media_status.encrypt != status.encrypt) {
        m.media_status = status;
        *changed = true;
    }
    store(m.config_flags, config_flags_from_wire(f.flags), changed);
    // The lock state comes from the record alone; zr_rxchannel_set_read_only later compares the
    // wanted state with this flag.
    const uint16_t ro =
        (f.flags & ZRCP_RX_CHANNEL_FLAG_CHANNEL_RDONLY) ? ZRM_RXCHANNEL_STATUS_FLAG_READONLY : 0;
    store(m.status_flags, ro, changed);
    store(m.r.identity.media_id, static_cast<tarvo_id_t>(f.ident.media_id), changed);
    store(m.r.identity.display_group_id, static_cast<tarvo_id_t>(group), changed);

    switch (f.ident.mtype) {
    case TARVO_MEDIA__VIDEO: {
        tarvo_video_format_t v;
        // A missing or unreadable format is stored as an explicitly invalid one, so the channel
        // does not go on showing the format of an earlier record.
        if (!f.format || zrcp_get_video_format(p, f.format, &v) != KVO_SUCCESS)
            tarvo_video_format_init_invalid(&v);
        const tarvo_video_format_t *now = zrm_rxchannel_get_video_format(&m);
        // A null from the getter means there is nothing to compare with, so the new format is
        // stored and counted as a change.
        if (!now || std::memcmp(now, &v, sizeof v) != 0) {
            zrm_rxchannel_set_video_format(&m, &v);
            *changed = true;
        }
        break;
    }
    case TARVO_MEDIA__ANCIL: {
        tarvo_ancillary_format_t a{};
        // Reset once more after a failed read, so that nothing a partial read may have written
        // reaches the model.
        if (!f.format || zrcp_get_ancil_format(p, f.format, &a) != KVO_SUCCESS)
            a = tarvo_ancillary_format_t{};
        const tarvo_ancillary_format_t *now = zrm_rxchannel_get_ancillary_format(&m);
        if (!now || std::memcmp(now, &a, sizeof a) != 0) {
            zrm_rxchannel_set_ancil_format(&m, &a);
            *changed = true;
        }
        break;
    }
    case TARVO_MEDIA__AUDIO: {
        tarvo_formats_t formats;
        if (read_formats(f.format ? zrcp_channel_format_resolve(p, f.format, 0) : nullptr, &formats)) {
            store_formats(c, &formats, changed);
        } else if (zrm_rxchannel_get_audio_formats(&m)) {
            // Reached only while the model still has formats, so a run of records without any
            // reports the removal once. The legacy encodings go with them, or their getters would
            // still list the old ones.
            zrm_rxchannel_zero_audio_formats(&m);
            c->legacy_encodings = tarvo_legacy_encodings_t{};
            *changed = true;
        }
        break;
    }
    default:
        break;
    }
    store(m.encryption_scheme, scheme, changed);
    if (f.ident.mtype == TARVO_MEDIA__AUDIO) {
        tarvo_dbu_t dbu = kNoLevel;
        // The level sits in the segment after the receive data, so it can be found only when that
        // data was present.
        const zgcp_extensible_data_t *level = rx ? zgcp_extensible_data_next_segment(&rx->head) : nullptr;
        if ((f.flags & ZRCP_RX_CHANNEL_FLAG_SUPPORTS_DBU) && level &&
            zgcp_extensible_data_size_words(level) > 1)
            dbu = static_cast<tarvo_dbu_t>(zgcp_extensible_data_value(level, 1));
        store(m.audio.dbu, dbu, changed);
    }
    store(m.cap_flags, cap_flags_from_wire(f.flags), changed);
    // With bit 0 clear, as it is without receive data, the interfaces keep their status; the
    // connection masks below are stored either way.
    if (supported & 1)
        store_interfaces(c, supported, active, changed);
    store(c->connections_available, supported, changed);
    store(c->connections_active, active, changed);
    // Flow id 0 drops the link to a flow that the channel held until now.
    zr_rxchannel_update_subscription(c, 0, sub_channel, sub_device, rx_status, changed);
    return KVO_SUCCESS;
}

extern "C" {

zr_device_t *zr_rxchannel_get_device(const zr_rxchannel_t *c)
{
    return c ? c->device : nullptr;
}
// Returns the number within the channel's media type, not the identity sent in rename, mute and
// subscribe requests; that one comes from zr_rxchannel_get_global_id. They can differ after a
// media update.
tarvo_id_t zr_rxchannel_get_id(const zr_rxchannel_t *c)
{
    return c ? c->model.r.identity.media_id : 0;
}
tarvo_id_t zr_rxchannel_get_global_id(const zr_rxchannel_t *c)
{
    return c ? c->model.r.identity.id : 0;
}
const char *zr_rxchannel_get_name(const zr_rxchannel_t *c)
{
    return c ? zrm_rxchannel_get_name(&c->model) : nullptr;
}
// Given only if the device supports media, even though a 2.0.4 update fills this field too.
// Callers must expect null for a channel that exists.
const char *zr_rxchannel_get_default_name(const zr_rxchannel_t *c)
{
    if (!c || !zr_device_is_media_supported(c->device))
        return nullptr;
    return c->model.r.identity.default_name;
}
bool zr_rxchannel_is_stale(const zr_rxchannel_t *c)
{
    return c && c->stale;
}
tarvo_rxstatus_t zr_rxchannel_get_status(const zr_rxchannel_t *c)
{
    return c ? c->model.status : 0;
}
// Null when there is no subscription, unlike the two getters below, which then return an empty
// string.
const char *zr_rxchannel_get_subscription(const zr_rxchannel_t *c)
{
    return c && c->subscription[0] ? c->subscription : nullptr;
}
const char *zr_rxchannel_get_subscription_channel(const zr_rxchannel_t *c)
{
    return c ? c->model.subscribed_channel : nullptr;
}
const char *zr_rxchannel_get_subscription_device(const zr_rxchannel_t *c)
{
    return c ? c->model.subscribed_device : nullptr;
}
tarvo_id_t zr_rxchannel_get_associated_flow_id(const zr_rxchannel_t *c)
{
    return c ? c->associated_flow_id : 0;
}
uint8_t zr_rxchannel_get_connections_available(const zr_rxchannel_t *c)
{
    return c ? c->connections_available : 0;
}
uint8_t zr_rxchannel_get_connections_active(const zr_rxchannel_t *c)
{
    return c ? c->connections_active : 0;
}
uint16_t zr_rxchannel_get_flow_slot_id(const zr_rxchannel_t *c)
{
    return c ? c->model.flow_slot_id : 0;
}
void zr_rxchannel_set_flow_slot_id(zr_rxchannel_t *c, uint16_t slot)
{
    if (c)
        c->model.flow_slot_id = slot;
}
void zr_rxchannel_set_flowsub_schedule_remove(zr_rxchannel_t *c, bool on)
{
    if (c)
        c->model.flowsub_schedule_remove = on;
}
bool zr_rxchannel_get_flowsub_schedule_remove(const zr_rxchannel_t *c)
{
    return c && c->model.flowsub_schedule_remove;
}
// The channel stores no latency; it is worked out from the device's receive flows at each call.
uint32_t zr_rxchannel_get_subscription_latency_us(const zr_rxchannel_t *c)
{
    return c ? zr_rxflows_latency_us_for_channel(zr_device__rxflows(c->device), c) : 0;
}
bool zr_rxchannel_is_muted(const zr_rxchannel_t *c)
{
    return c && (c->model.config_flags & ZRM_RXCHANNEL_CONFIG_FLAG_MUTED);
}
// A null channel is neither muted nor enabled, so a false here does not by itself prove that the
// disabled flag is set.
bool zr_rxchannel_is_enabled(const zr_rxchannel_t *c)
{
    return c && !(c->model.config_flags & ZRM_RXCHANNEL_CONFIG_FLAG_DISABLED);
}
bool zr_rxchannel_can_subscribe_to_self(const zr_rxchannel_t *c)
{
    return c && (c->model.cap_flags & ZRM_RXCHANNEL_CAP_FLAG_SUBSCRIBE_SELF);
}
bool zr_rxchannel_can_rename(const zr_rxchannel_t *c)
{
    return c && !(c->model.cap_flags & ZRM_RXCHANNEL_CAP_FLAG_NAME_RDONLY);
}
bool zr_rxchannel_is_read_only(const zr_rxchannel_t *c)
{
    return c && (c->model.status_flags & ZRM_RXCHANNEL_STATUS_FLAG_READONLY);
}
tarvo_dbu_t zr_rxchannel_get_signal_reflevel(const zr_rxchannel_t *c)
{
    return c ? c->model.audio.dbu : kNoLevel;
}
tarvo_extstatus_t zr_rxchannel_get_extstatus(const zr_rxchannel_t *c)
{
    return c ? c->model.media_status.ext : 0;
}
tarvo_media_processing_status_t zr_rxchannel_get_media_processing_status(const zr_rxchannel_t *c)
{
    return c ? c->model.media_status.proc : 0;
}
tarvo_id_t zr_rxchannel_get_display_group_id(const zr_rxchannel_t *c)
{
    return c ? c->model.r.identity.display_group_id : 0;
}
// The group name belongs to the device's model, so a channel whose device has no model yet gives
// null.
const char *zr_rxchannel_get_display_group_name(const zr_rxchannel_t *c)
{
    if (!c || !c->device || !c->device->model)
        return nullptr;
    return zrm_display_group_name_for_id(c->device->model, c->model.r.identity.display_group_id);
}
tarvo_media_type_t zr_rxchannel_get_media_type(const zr_rxchannel_t *c)
{
    return c ? c->model.r.identity.media_type : static_cast<tarvo_media_type_t>(0);
}
const tarvo_formats_t *zr_rxchannel_get_formats(const zr_rxchannel_t *c)
{
    if (!has_id(c) || c->model.r.identity.media_type != TARVO_MEDIA__AUDIO)
        return nullptr;
    return zrm_rxchannel_get_audio_formats(&c->model);
}
// Tells three failures apart: a null argument, a channel without an id, and formats that are
// absent, not audio, or lacking a sample rate or native encoding. The last gives KVO_ERR_NOTFOUND.
kvo_error_t zr_rxchannel_get_preferred_format(const zr_rxchannel_t *c, tarvo_format_t *format)
{
    if (!c || !format)
        return KVO_ERR_INVALIDPARAMETER;
    if (!has_id(c))
        return KVO_ERR_INVALIDSTATE;
    const tarvo_formats_t *f = zr_rxchannel_get_formats(c);
    if (!f || !f->samplerate || !f->native)
        return KVO_ERR_NOTFOUND;
    return zr_get_preferred_format(f, format);
}
const tarvo_video_format_t *zr_rxchannel_get_video_format(const zr_rxchannel_t *c)
{
    if (!has_id(c) || c->model.r.identity.media_type != TARVO_MEDIA__VIDEO)
        return nullptr;
    return zrm_rxchannel_get_video_format(&c->model);
}
// Goes through zr_rxchannel_get_formats and so shares its conditions: 0 for a channel that has no
// id, is not audio or has no formats.
tarvo_samplerate_t zr_rxchannel_get_sample_rate(const zr_rxchannel_t *c)
{
    const tarvo_formats_t *f = zr_rxchannel_get_formats(c);
    return f ? f->samplerate : 0;
}
uint16_t zr_rxchannel_num_encodings(const zr_rxchannel_t *c)
{
    return has_id(c) ? c->legacy_encodings.n : 0;
}
tarvo_encoding_t zr_rxchannel_encoding_at_index(const zr_rxchannel_t *c, uint16_t i)
{
    // Callers stay below the count; the array bound still holds for any index.
    if (!has_id(c) || i >= sizeof c->legacy_encodings.encodings / sizeof c->legacy_encodings.encodings[0])
        return 0;
    return c->legacy_encodings.encodings[i];
}

// Asks the device to rename the channel; a null name asks for the default one. The new name shows
// up in the getters only once a later record brings it.
kvo_error_t zr_rxchannel_set_name(zr_rxchannel_t *c, zr_device_response_fn *fn,
                                  tarvo_request_id_t *request_id, const char *new_name)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    if (new_name && !zrcp_is_valid_label(new_name))
        return KVO_ERR_INVALIDPARAMETER;
    if (!has_id(c))
        return KVO_ERR_INVALIDSTATE;
    const tarvo_id_t id = c->model.r.identity.id;
    kvo_error_t err = send_request(c, ZRCP_OP_RX_relabel, fn, request_id, [&](zgcp_packet_buf_t *b) {
        // The message is an array with one entry, and the entry is allocated only if the array
        // header fitted.
        return zgcp_array_msg_buffer_init(b, 1, ZRCP_CHANNEL_LABEL_SIZE) &&
               zrcp_204_rx_relabel_alloc_with_label(b, id, new_name);
    });
    if (err)
        return err;
    if (new_name)
        zr_devices__log(c->device->devices, KVO_LOGLEVEL_INFO, "%s: renaming %d to %s\n", __func__,
                        c->model.r.identity.media_id, new_name);
    else
        zr_devices__log(c->device->devices, KVO_LOGLEVEL_INFO, "%s: renaming %d to default value\n", __func__,
                        c->model.r.identity.media_id);
    // Marked only after the send succeeded; a failed request leaves the channel's state as valid
    // as it was.
    zr_rxchannel_mark_stale_component_with_event(c);
    return KVO_SUCCESS;
}

// The wanted state is expressed by the opcode alone, and the body carries just the channel's
// global id.
kvo_error_t zr_rxchannel_set_muted(zr_rxchannel_t *c, zr_device_response_fn *fn,
                                   tarvo_request_id_t *request_id, bool muted)
{
    if (kvo_error_t err = zr_channel__check_setter(c, request_id))
        return err;
    const tarvo_id_t id = c->model.r.identity.id;
    const zgcp_opcode_t op = muted ? ZRCP_OP_RX_channel_mute : ZRCP_OP_RX_channel_unmute;
    kvo_error_t err = send_request(c, op, fn, request_id, [&](zgcp_packet_buf_t *b) {
        return zrcp_query_range_init(b) && zrcp_query_range_add_id(b, id);
    });
    if (err)
        return err;
    zr_rxchannel_mark_stale(c);
    return KVO_SUCCESS;
}

// Chooses the message by which names are given: both subscribe, a channel alone sends an entry
// without names, and no channel sends the unsubscribe opcode. Names are checked before a request
// slot is taken.
kvo_error_t zr_rxchannel_subscribe(zr_rxchannel_t *c, zr_device_response_fn *fn,
                                   tarvo_request_id_t *request_id, const char *device, const char *channel)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    if (!has_id(c))
        return KVO_ERR_INVALIDSTATE;
    // The name "." asks for a channel of the same device, which needs the capability that the last
    // record reported. It is tested before the label check so that it is not judged as an ordinary
    // label.
    if (device && std::strcmp(device, ".") == 0) {
        if (!zr_rxchannel_can_subscribe_to_self(c))
            return KVO_ERR_NOTSUPPORTED;
    } else if (device && !zrcp_is_valid_label(device)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (channel && !zrcp_is_valid_label(channel))
        return KVO_ERR_INVALIDPARAMETER;
    const tarvo_id_t id = c->model.r.identity.id;
    kvo_error_t err;
    if (channel && device) {
        err = send_request(c, ZRCP_OP_RX_subscribe_unchecked, fn, request_id, [&](zgcp_packet_buf_t *b) {
            return zgcp_array_msg_buffer_init(b, 1, ZRCP_RX_SUBSCRIPTION_SIZE) &&
                   zrcp_204_rx_sub_req_alloc_str(b, id, channel, device);
        });
    } else if (channel) {
        // A channel without a device removes the subscription: an entry without either name.
        err = send_request(c, ZRCP_OP_RX_subscribe_unchecked, fn, request_id, [&](zgcp_packet_buf_t *b) {
            return zgcp_array_msg_buffer_init(b, 1, ZRCP_RX_SUBSCRIPTION_SIZE) &&
                   zrcp_204_rx_sub_req_alloc(b, id, 0, 0);
        });
    } else {
        err = send_request(c, ZRCP_OP_RX_unsubscribe, fn, request_id, [&](zgcp_packet_buf_t *b) {
            return zrcp_query_range_init(b) && zrcp_query_range_add_range(b, 0, id);
        });
    }
    if (err)
        return err;
    // The log shows the per-media number, while the message carried the global id, so the two can
    // differ for the same request.
    if (channel && device)
        zr_devices__log(c->device->devices, KVO_LOGLEVEL_INFO, "%s: subscribing %d to %s@%s\n", __func__,
                        c->model.r.identity.media_id, channel, device);
    else
        zr_devices__log(c->device->devices, KVO_LOGLEVEL_INFO, "%s: unsubscribing %d\n", __func__,
                        c->model.r.identity.media_id);
    zr_rxchannel_mark_stale_component_with_event(c);
    // A changed subscription also affects the receive flows, so they are queried again too. This
    // mark does not depend on the channel's stale flag and is made even if the channel was stale
    // already.
    zr_device_mark_component_stale_inner(c->device, ZR_DEVICE_COMPONENT_RXFLOWS, MARK_STALE__DEFAULT);
    return KVO_SUCCESS;
}

// Locks or unlocks the channel through one of two opcodes, with a body that names media type and
// number.
kvo_error_t zr_rxchannel_set_read_only(zr_rxchannel_t *c, zr_device_response_fn *fn,
                                       tarvo_request_id_t *request_id, bool enable)
{
    if (kvo_error_t err = zr_channel__check_setter(c, request_id))
        return err;
    // If the last record already showed the wanted state, nothing is sent and KVO_ERR_DONE is
    // returned, so callers should not treat that code as a failed request.
    if (zr_rxchannel_is_read_only(c) == enable)
        return KVO_ERR_DONE;
    // The channel's own media type with its per-media id: a video channel's request must not
    // name the audio channel that shares its number.
    const auto media = static_cast<zrcp_media_type_t>(c->model.r.identity.media_type);
    const tarvo_id_t id = c->model.r.identity.media_id;
    const zgcp_opcode_t op =
        enable ? ZRCP_OP_RX_media_channel_read_only_enable : ZRCP_OP_RX_media_channel_read_only_disable;
    kvo_error_t err = send_request(c, op, fn, request_id, [&](zgcp_packet_buf_t *b) {
        return zrcp_media_query_range_init(b) && zrcp_media_query_range_add_id(b, media, id);
    });
    if (err)
        return err;
    zr_rxchannel_mark_stale(c);
    return KVO_SUCCESS;
}

} // extern "C"
