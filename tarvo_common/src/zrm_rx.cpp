// Routing model: receive channels, receive flows and the receive side.
#include "zrm_rx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zrm_internal.h"

namespace {

// Audio, video and ancillary branches on a flow are chosen through this lookup, which hands over
// both the record and its format, so the getters, the copy and the clear agree on a flow's media
// type.
tarvo_media_type_t flow_media(const zrm_rxflow_t *flow)
{
    return zrm::record_media(flow, flow->format);
}

bool is_audio(const zrm_rxflow_t *flow)
{
    return flow_media(flow) == TARVO_MEDIA__AUDIO;
}

// The bound is max_slots, not the num_slots in use: with max_slots 4 and num_slots 2, index 3
// still yields a set and index 4 yields nullptr. A null flow or a flow without a slot table yields
// nullptr too.
zrm_idset_t *slot_at(const zrm_rxflow_t *flow, uint16_t i)
{
    return flow && flow->rxchannels.slots && i < flow->rxchannels.max_slots
               ? &flow->rxchannels.slots[i]->channel_ids
               : nullptr;
}

// The name up to its terminator, at most 31 characters: the source may fill its whole field.
void copy_name(tarvo_name_t dst, const char *src)
{
    // The limit leaves one byte for the terminator, so n is at most 31 and dst[n] stays inside the
    // name. Bytes behind the terminator keep their old content, so names must be compared as
    // strings and not as raw memory.
    const size_t n = strnlen(src, sizeof(tarvo_name_t) - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

bool names_equal(const char *a, const char *b)
{
    return tarvo_name_equals(a, b);
}

// Slot id sets of both flows below n, as far as both hold slots.
bool slots_equal(const zrm_rxflow_t *a, const zrm_rxflow_t *b, uint16_t n)
{
    for (uint16_t k = 0; k < n; ++k) {
        // A slot missing on both sides counts as equal, a slot missing on one side as a
        // difference.
        zrm_idset_t *sa = slot_at(a, k), *sb = slot_at(b, k);
        if (!sa || !sb) {
            if (sa != sb)
                return false;
            continue;
        }
        if (!zrm_idset_equals(sa, sb))
            return false;
    }
    return true;
}

// Only the address of each interface is compared. Its status is runtime state and plays no part in
// the result.
bool addresses_equal(const zrm_rxflow_t *a, const zrm_rxflow_t *b, uint16_t n)
{
    for (uint16_t k = 0; k < n; ++k) {
        const zrm_xflow_interface_t *ia = zrm::interface_at(a, k), *ib = zrm::interface_at(b, k);
        if (!ia || !ib) {
            if (ia != ib)
                return false;
            continue;
        }
        if (!zrm::addr_equal(&ia->address, &ib->address))
            return false;
    }
    return true;
}

// Stamps the back pointer and the media type into each record of one media array. The casts rely
// on the shared zrm_rxresource_t part standing at the very start of both channel and flow records.
void init_formats(const zrm_resource_handle_media_array_t &m, bool is_channel, tarvo_media_type_t media_type,
                  zrm_rx_t *rx)
{
    // The extra records behind the limit are stamped as well: limit 64 with extra 2 walks 66
    // records. Widening to size_t first keeps the sum from wrapping in a narrower type.
    for (size_t i = 0; i < size_t{m.a.limit} + m.a.extra; ++i) {
        auto *ident = reinterpret_cast<zrm_rxresource_t *>(zrm::record_at(m, i));
        ident->rx = rx;
        tarvo_media_format_t *format = is_channel ? &reinterpret_cast<zrm_rxchannel_t *>(ident)->formats
                                                  : &reinterpret_cast<zrm_rxflow_t *>(ident)->format;
        format->head.media_type = media_type;
        // Only audio channels start with their format marked as set. Flows, and channels of other
        // media types, stay unset until a format is stored.
        format->head.is_set = is_channel && media_type == TARVO_MEDIA__AUDIO;
    }
}

} // namespace

extern "C" {

/* ---- receive channels ---- */

zrm_rx_t *zrm_rxchannel_get_rx(const zrm_rxchannel_t *c)
{
    return c ? c->r.rx : nullptr;
}
tarvo_id_t zrm_rxchannel_get_id(const zrm_rxchannel_t *c)
{
    return c ? c->r.identity.id : 0;
}
tarvo_id_t zrm_rxchannel_get_media_id(const zrm_rxchannel_t *c)
{
    return c ? c->r.identity.media_id : 0;
}
tarvo_media_type_t zrm_rxchannel_get_media_type(const zrm_rxchannel_t *c)
{
    return c ? c->r.identity.media_type : TARVO_MEDIA__UNDEF;
}
tarvo_id_t zrm_rxchannel_get_display_group_id(const zrm_rxchannel_t *c)
{
    return c ? c->r.identity.display_group_id : 0;
}
const char *zrm_rxchannel_get_name(const zrm_rxchannel_t *c)
{
    return c ? zrm::display_name(c->r.identity) : nullptr;
}
const char *zrm_rxchannel_get_default_name(const zrm_rxchannel_t *c)
{
    return c ? c->r.identity.default_name : nullptr;
}
zrm_rxchannel_config_flags_t zrm_rxchannel_get_config_flags(const zrm_rxchannel_t *c)
{
    return c ? c->config_flags : 0;
}
const tarvo_media_format_t *zrm_rxchannel_get_media_formats(const zrm_rxchannel_t *c)
{
    // Hands out the channel's own record as it is, without the defined_format filter that
    // zrm_rxchannel_get_formats applies, so the caller has to judge whether it holds anything.
    return c ? &c->formats : nullptr;
}

const tarvo_media_format_t *zrm_rxchannel_get_formats(const zrm_rxchannel_t *c)
{
    return c ? zrm::defined_format(&c->formats) : nullptr;
}

const tarvo_formats_t *zrm_rxchannel_get_audio_formats(const zrm_rxchannel_t *c)
{
    return c ? tarvo_audio_formats_from_media_format(&c->formats) : nullptr;
}

const tarvo_video_format_t *zrm_rxchannel_get_video_format(const zrm_rxchannel_t *c)
{
    return c ? tarvo_video_format_from_media_format(&c->formats) : nullptr;
}

const tarvo_ancillary_format_t *zrm_rxchannel_get_ancillary_format(const zrm_rxchannel_t *c)
{
    return c ? tarvo_ancillary_format_from_media_format(&c->formats) : nullptr;
}

const tarvo_media_format_list_t *zrm_rxchannel_get_format_options(const zrm_rxchannel_t *c)
{
    // A list with capacity but no entries counts as absent. Right after
    // zrm_rxchannels_allocate_format_lists_for_media the count n is 0, so this returns nullptr
    // until entries are filled in.
    return c && c->format_options.max && c->format_options.n ? &c->format_options : nullptr;
}

const char *zrm_rxchannel_get_subscribed_channel(const zrm_rxchannel_t *c)
{
    // Both subscription names pass through or_null, whereas the flow getters for tx_device and
    // tx_flow return their raw buffers.
    return c ? zrm::or_null(c->subscribed_channel) : nullptr;
}
const char *zrm_rxchannel_get_subscribed_device(const zrm_rxchannel_t *c)
{
    return c ? zrm::or_null(c->subscribed_device) : nullptr;
}
tarvo_rxstatus_t zrm_rxchannel_get_status(const zrm_rxchannel_t *c)
{
    return c ? c->status : 0;
}
tarvo_extstatus_t zrm_rxchannel_get_ext_status(const zrm_rxchannel_t *c)
{
    return c ? c->media_status.ext : 0;
}
tarvo_media_processing_status_t zrm_rxchannel_get_media_processing_status(const zrm_rxchannel_t *c)
{
    return c ? c->media_status.proc : 0;
}

tarvo_encryption_scheme_t zrm_rxchannel_get_encryption_scheme(const zrm_rxchannel_t *c)
{
    if (!c)
        return TARVO_ENCRYPTION__NONE;
    // A video channel reports the scheme held in its media status. Other media types report the
    // channel's own encryption_scheme field.
    return c->r.identity.media_type == TARVO_MEDIA__VIDEO ? c->media_status.encrypt : c->encryption_scheme;
}

// Reads encryption_scheme for every media type. A video channel can therefore support encryption
// while zrm_rxchannel_get_encryption_scheme returns NONE, because that getter looks at the media
// status instead.
bool zrm_rxchannel_supports_encryption(const zrm_rxchannel_t *c)
{
    return c && c->encryption_scheme != TARVO_ENCRYPTION__NONE;
}
tarvo_media_transport_t zrm_rxchannel_get_supported_transports(const zrm_rxchannel_t *c)
{
    return c ? c->transports : 0;
}
zrm_rxflow_t *zrm_rxchannel_get_flow(const zrm_rxchannel_t *c)
{
    return c ? c->flow : nullptr;
}
uint16_t zrm_rxchannel_get_flow_slot_id(const zrm_rxchannel_t *c)
{
    return c ? c->flow_slot_id : 0;
}
uint16_t zrm_rxchannel_num_interfaces(const zrm_rxchannel_t *c)
{
    return c ? c->num_interfaces : 0;
}

zrm_interface_status_t zrm_rxchannel_status_on_interface(const zrm_rxchannel_t *c, uint16_t i)
{
    if (!c || !c->interfaces || i >= c->num_interfaces)
        return ZRM_INTERFACE_STATUS_NONE;
    // num_interfaces may be written from a device's reply: never step past the interfaces the
    // model linked to this channel (its media type's limit).
    unsigned index;
    const zrm_device_t *d = c->r.rx ? c->r.rx->device : nullptr;
    // With num_interfaces 4 on the channel and a device limit of 2, index 2 passes the first check
    // and is stopped here, before the pointer table is read.
    if (d && zrm::media_array_index(c->r.identity.media_type, &index) &&
        i >= d->limits.media[index].num_interfaces)
        return ZRM_INTERFACE_STATUS_NONE;
    return c->interfaces[i]->status;
}

bool zrm_rxchannel_is_read_only(const zrm_rxchannel_t *c)
{
    return c && (c->status_flags & ZRM_RXCHANNEL_STATUS_FLAG_READONLY);
}

// The media type alone is not enough: the type tags in both identities have to match as well, and
// a missing channel or flow is never compatible.
bool zrm_rxchannel_compatible_with_rxflow(const zrm_rxchannel_t *c, const zrm_rxflow_t *f)
{
    return c && f && c->r.identity.media_type == f->r.identity.media_type &&
           c->r.identity.type_tag == f->r.identity.type_tag;
}

// A null format leaves the stored one untouched. Emptying the audio formats is the job of
// zrm_rxchannel_zero_audio_formats.
void zrm_rxchannel_set_audio_formats(zrm_rxchannel_t *c, const tarvo_formats_t *formats)
{
    if (c && formats)
        zrm::set_audio_formats(&c->formats, formats);
}

void zrm_rxchannel_zero_audio_formats(zrm_rxchannel_t *c)
{
    if (c)
        zrm::zero_audio_formats(&c->formats);
}

void zrm_rxchannel_set_video_format(zrm_rxchannel_t *c, const tarvo_video_format_t *format)
{
    if (c && format)
        zrm::set_video_format(&c->formats, format);
}

void zrm_rxchannel_set_ancil_format(zrm_rxchannel_t *c, const tarvo_ancillary_format_t *format)
{
    if (c && format)
        zrm::set_ancil_format(&c->formats, format);
}

void zrm_rxchannel_set_read_only(zrm_rxchannel_t *c, bool on)
{
    if (!c)
        return;
    // Only the read-only bit changes, and the other status bits survive. The complement is
    // computed as a wider integer, so it is cast back to the flag type before masking.
    if (on)
        c->status_flags |= ZRM_RXCHANNEL_STATUS_FLAG_READONLY;
    else
        c->status_flags &= static_cast<zrm_rxchannel_status_flags_t>(~ZRM_RXCHANNEL_STATUS_FLAG_READONLY);
}

// Starts from the manual flags and drops the flow-related bits when the channel's flow would not
// itself persist. Without the FLOW flag nothing depends on a flow, and the manual flags are
// returned unchanged.
zrm_rxchannel_field_flags_t zrm_rxchannel_get_persistent_fields(const zrm_rxchannel_t *c)
{
    if (!c)
        return 0;
    zrm_rxchannel_field_flags_t flags = c->manual_flags;
    if (!(flags & ZRM_RXCHANNEL_FIELD_FLAG_FLOW))
        return flags;
    bool persists = false;
    if (c->flow) {
        // The mode is inferred afresh from the flow's manual flags, because the stored mode may
        // lag behind them. Only a template flow that also carries the PERSIST config flag lets the
        // flow bits through.
        zrm_rxflow_mode_t mode = zrm_rxflow_infer_mode(c->flow);
        persists = (mode == ZRM_RXFLOW_MODE_TEMPLATE_STATIC || mode == ZRM_RXFLOW_MODE_TEMPLATE_DYNAMIC) &&
                   (c->flow->config_flags & ZRM_RXFLOW_CONFIG_FLAG_PERSIST);
    }
    // The mask clears the two bits of 0x28 and keeps the others: flags 0x2b become 0x03.
    return persists ? flags : static_cast<zrm_rxchannel_field_flags_t>(flags & 0xffd7);
}

/* ---- receive flows ---- */

zrm_rx_t *zrm_rxflow_get_rx(const zrm_rxflow_t *f)
{
    return f ? f->r.rx : nullptr;
}
tarvo_id_t zrm_rxflow_get_id(const zrm_rxflow_t *f)
{
    return f ? f->r.identity.id : 0;
}
bool zrm_rxflow_is_active(const zrm_rxflow_t *f)
{
    // Any non-zero status counts as active, whatever its value, so zrm_rxflow_clear_status makes a
    // flow inactive.
    return f && f->status != 0;
}
zrm_rxflow_config_flags_t zrm_rxflow_get_config_flags(const zrm_rxflow_t *f)
{
    return f ? f->config_flags : 0;
}
zrm_rxflow_field_flags_t zrm_rxflow_get_manual_flags(const zrm_rxflow_t *f)
{
    return f ? f->manual_flags : 0;
}
uint16_t zrm_rxflow_num_interfaces(const zrm_rxflow_t *f)
{
    return f ? f->num_interfaces : 0;
}
uint16_t zrm_rxflow_num_slots(const zrm_rxflow_t *f)
{
    // This is the number of slots in use. The capacity is max_slots, and
    // zrm_rxflow_channels_at_slot accepts indexes up to that capacity.
    return f ? f->rxchannels.num_slots : 0;
}

const tarvo_media_format_t *zrm_rxflow_get_format(const zrm_rxflow_t *f)
{
    return f ? zrm::defined_format(&f->format) : nullptr;
}

const tarvo_format_t *zrm_rxflow_get_audio_format(const zrm_rxflow_t *f)
{
    return f ? tarvo_audio_format_from_media_format(&f->format) : nullptr;
}

const tarvo_video_format_t *zrm_rxflow_get_video_format(const zrm_rxflow_t *f)
{
    return f ? tarvo_video_format_from_media_format(&f->format) : nullptr;
}

const tarvo_ancillary_format_t *zrm_rxflow_get_ancillary_format(const zrm_rxflow_t *f)
{
    return f ? tarvo_ancillary_format_from_media_format(&f->format) : nullptr;
}

const char *zrm_rxflow_get_tx_device(const zrm_rxflow_t *f)
{
    // Points into the flow record, so the text changes with the next copy or clear of the flow. A
    // name that is not set comes back as an empty string, and nullptr means there was no flow.
    return f ? f->tx_device : nullptr;
}
const char *zrm_rxflow_get_tx_flow(const zrm_rxflow_t *f)
{
    return f ? f->tx_flow : nullptr;
}
tarvo_latency_ns_t zrm_rxflow_get_latency_ns(const zrm_rxflow_t *f)
{
    return f ? f->latency_ns : 0;
}
tarvo_rxstatus_t zrm_rxflow_get_status(const zrm_rxflow_t *f)
{
    return f ? f->status : 0;
}
tarvo_flow_class_t zrm_rxflow_get_flow_class(const zrm_rxflow_t *f)
{
    // The transport data belongs to audio flows only. For other media types the answer is 0, as it
    // is for a missing flow.
    return f && is_audio(f) ? f->audio.tarvo_transport.flow_class : 0;
}
tarvo_encryption_scheme_t zrm_rxflow_get_media_encryption_scheme(const zrm_rxflow_t *f)
{
    // Returns the stored field as it is. The next getter derives its answer from the flow's media
    // type as well, so the two can differ.
    return f ? f->encryption_scheme : TARVO_ENCRYPTION__NONE;
}

tarvo_encryption_scheme_t zrm_rxflow_get_encryption_scheme(const zrm_rxflow_t *f)
{
    return f ? zrm::flow_encryption_scheme(f, flow_media(f)) : TARVO_ENCRYPTION__NONE;
}

void zrm_rxflow_get_secure_flow_group_name(const zrm_rxflow_t *f, tarvo_secure_flow_group_name_t out)
{
    if (!out)
        return;
    // Terminating the buffer first means a null flow yields an empty string and not whatever the
    // caller's buffer held before.
    out[0] = '\0';
    if (f)
        zrm::copy_group_name(f->flow_group_name, out);
}

uint32_t zrm_rxflow_get_media_clock_offset(const zrm_rxflow_t *f)
{
    // A return of 0 can mean a missing flow, a flow that is not audio or a real offset of 0. The
    // session getters below share this ambiguity.
    return f && is_audio(f) ? f->audio.tarvo_transport.aes67.media_clock_offset : 0;
}

uint64_t zrm_rxflow_get_rtp_sdp_session_id(const zrm_rxflow_t *f)
{
    return f && is_audio(f) ? f->audio.tarvo_transport.aes67.stream_id.session_id : 0;
}

uint64_t zrm_rxflow_get_rtp_sdp_session_version(const zrm_rxflow_t *f)
{
    return f && is_audio(f) ? f->audio.tarvo_transport.aes67.stream_id.session_version : 0;
}

uint32_t zrm_rxflow_get_rtp_transmitter_addr(const zrm_rxflow_t *f)
{
    return f && is_audio(f) ? f->audio.tarvo_transport.aes67.stream_id.origin_addr.addr : 0;
}

// The set is the flow's own and is writable although the flow is const: changing it changes the
// flow's channel mapping.
zrm_idset_t *zrm_rxflow_channels_at_slot(const zrm_rxflow_t *f, uint16_t i)
{
    return slot_at(f, i);
}

const kvo_sockaddr_t *zrm_rxflow_address_on_interface(const zrm_rxflow_t *f, uint16_t i)
{
    const zrm_xflow_interface_t *intf = zrm::interface_at(f, i);
    // The address lives in the interface record, so the pointer is valid only as long as the
    // flow's interface buffers.
    return intf ? &intf->address : nullptr;
}

zrm_interface_status_t zrm_rxflow_status_on_interface(const zrm_rxflow_t *f, uint16_t i)
{
    const zrm_xflow_interface_t *intf = zrm::interface_at(f, i);
    return intf ? intf->status : zrm_interface_status_t{ZRM_INTERFACE_STATUS_NONE};
}

tarvo_flow_data_status_t zrm_rxflow_data_status_on_interface(const zrm_rxflow_t *f, uint16_t i)
{
    const zrm_xflow_interface_t *intf = zrm::interface_at(f, i);
    return intf ? intf->data_status : 0;
}

uint16_t zrm_rxflow_active_interface_map(const zrm_rxflow_t *f)
{
    return zrm::active_interface_map(f);
}

void zrm_rxflow_set_audio_format_encoding(zrm_rxflow_t *f, tarvo_encoding_t encoding)
{
    if (f)
        zrm::set_audio_encoding(&f->format, encoding);
}

void zrm_rxflow_set_audio_format_samplerate(zrm_rxflow_t *f, tarvo_samplerate_t rate)
{
    if (f)
        zrm::set_audio_samplerate(&f->format, rate);
}

void zrm_rxflow_set_video_format(zrm_rxflow_t *f, const tarvo_video_format_t *format)
{
    if (f && format)
        zrm::set_video_format(&f->format, format);
}

void zrm_rxflow_set_ancil_format(zrm_rxflow_t *f, const tarvo_ancillary_format_t *format)
{
    if (f && format)
        zrm::set_ancil_format(&f->format, format);
}

void zrm_rxflow_set_media_clock_offset(zrm_rxflow_t *f, uint32_t offset)
{
    // On a flow of another media type the call is silently ignored, and the same goes for the
    // three setters that follow.
    if (f && is_audio(f))
        f->audio.tarvo_transport.aes67.media_clock_offset = offset;
}

void zrm_rxflow_set_rtp_sdp_session_id(zrm_rxflow_t *f, uint64_t id)
{
    if (f && is_audio(f))
        f->audio.tarvo_transport.aes67.stream_id.session_id = id;
}

void zrm_rxflow_set_rtp_sdp_session_version(zrm_rxflow_t *f, uint64_t version)
{
    if (f && is_audio(f))
        f->audio.tarvo_transport.aes67.stream_id.session_version = version;
}

void zrm_rxflow_set_rtp_transmitter_addr(zrm_rxflow_t *f, uint32_t addr)
{
    if (f && is_audio(f))
        f->audio.tarvo_transport.aes67.stream_id.origin_addr.addr = addr;
}

// Derives the mode mainly from which fields were set by hand. The tests overlap and run from the
// most specific set to the least, so their order decides the result.
zrm_rxflow_mode_t zrm_rxflow_infer_mode(const zrm_rxflow_t *f)
{
    if (!f)
        return ZRM_RXFLOW_MODE_INVALID;
    zrm_rxflow_field_flags_t m = f->manual_flags;
    // A mode needs each of its bits present. Further bits do not prevent a match.
    auto has = [m](zrm_rxflow_field_flags_t bits) { return (m & bits) == bits; };
    // With no manual field the flow is ad hoc only if it names a transmitting device or has slots
    // in use. An empty flow, such as one just cleared, is INVALID.
    if (m == 0)
        return f->tx_device[0] || f->rxchannels.num_slots ? ZRM_RXFLOW_MODE_ADHOC : ZRM_RXFLOW_MODE_INVALID;
    // This test has to precede the templates because NUM_SLOTS also belongs to the dynamic
    // template: a flow with these four flags plus TX_DEVICE is manual, not a template.
    if (has(ZRM_RXFLOW_FIELD_FLAG_NUM_SLOTS | ZRM_RXFLOW_FIELD_FLAG_NUM_INTERFACES |
            ZRM_RXFLOW_FIELD_FLAG_CHANNELS | ZRM_RXFLOW_FIELD_FLAG_ADDRESSES))
        return ZRM_RXFLOW_MODE_MANUAL;
    // A named transmit flow wins over a slot count: TX_DEVICE, TX_FLOW and NUM_SLOTS together give
    // the static template.
    if (has(ZRM_RXFLOW_FIELD_FLAG_TX_DEVICE | ZRM_RXFLOW_FIELD_FLAG_TX_FLOW))
        return ZRM_RXFLOW_MODE_TEMPLATE_STATIC;
    if (has(ZRM_RXFLOW_FIELD_FLAG_TX_DEVICE | ZRM_RXFLOW_FIELD_FLAG_NUM_SLOTS))
        return ZRM_RXFLOW_MODE_TEMPLATE_DYNAMIC;
    return ZRM_RXFLOW_MODE_INVALID;
}

// Stores the inferred mode when it fits the mode already held, and returns the mode that now
// applies. INVALID as result means that nothing usable was inferred or that it contradicts the
// stored mode, which then stays as it was.
zrm_rxflow_mode_t zrm_rxflow_update_inferred_mode(zrm_rxflow_t *f)
{
    if (!f)
        return ZRM_RXFLOW_MODE_INVALID;
    zrm_rxflow_mode_t m = zrm_rxflow_infer_mode(f);
    zrm_rxflow_mode_t s = f->mode;
    // An inference that is unchanged or unusable is returned as it is. In particular, a flow
    // without enough fields keeps its stored mode although the caller gets INVALID.
    if (m == s || m == ZRM_RXFLOW_MODE_NONE || m == ZRM_RXFLOW_MODE_INVALID)
        return m;
    bool unset = s == ZRM_RXFLOW_MODE_NONE || s == ZRM_RXFLOW_MODE_INVALID;
    if (m == ZRM_RXFLOW_MODE_ADHOC) {
        // A stored static or dynamic ad hoc mode says more than the plain ADHOC that inference
        // yields, so the finer mode is kept and returned.
        if (s == ZRM_RXFLOW_MODE_ADHOC || s == ZRM_RXFLOW_MODE_ADHOC_STATIC ||
            s == ZRM_RXFLOW_MODE_ADHOC_DYNAMIC)
            return s;
        // A flow stored as MANUAL whose flags now suggest ad hoc is a conflict: the caller gets
        // INVALID and the stored mode is not overwritten.
        if (!unset)
            return ZRM_RXFLOW_MODE_INVALID;
        f->mode = m;
        return m;
    }
    if (unset || (s == ZRM_RXFLOW_MODE_ADHOC &&
                  (m == ZRM_RXFLOW_MODE_ADHOC_STATIC || m == ZRM_RXFLOW_MODE_ADHOC_DYNAMIC))) {
        f->mode = m;
        return m;
    }
    // Two different firm modes conflict, for example a stored static template with flags that now
    // say manual. The flow keeps the stored mode.
    return ZRM_RXFLOW_MODE_INVALID;
}

// Copies the fields chosen by fields_mask from one flow to the other and reports those that really
// changed. Values are copied into the buffers `to` already has, so no pointer is shared and no
// memory is allocated.
void zrm_rxflow_copy_config_masked(zrm_rxflow_t *to, const zrm_rxflow_t *from,
                                   zrm_rxflow_field_flags_t fields_mask, zrm_rxflow_field_flags_t manual_mask,
                                   zrm_rxflow_field_flags_t *field_changes,
                                   zrm_rxflow_field_flags_t *manual_changes)
{
    zrm_rxflow_field_flags_t changes = 0, manual = 0;
    if (to && from && to != from) {
        // Picks the manual flags that differ within the mask and takes just those from the source.
        // With to 0101, from 0011 and mask 0010, manual is 0010 and the target ends up as 0111.
        manual = (to->manual_flags ^ from->manual_flags) & manual_mask;
        to->manual_flags = (to->manual_flags & ~manual) | (from->manual_flags & manual);

        const struct {
            zrm_rxflow_field_flags_t field;
            zrm_rxflow_config_flags_t config;
        } config_bits[] = {{ZRM_RXFLOW_FIELD_FLAG_PERSIST, ZRM_RXFLOW_CONFIG_FLAG_PERSIST},
                           {ZRM_RXFLOW_FIELD_FLAG_FLOWSUB, ZRM_RXFLOW_CONFIG_FLAG_FLOWSUB}};
        for (const auto &b : config_bits) {
            if ((fields_mask & b.field) && ((to->config_flags ^ from->config_flags) & b.config)) {
                // The bit is known to differ at this point, so flipping it makes it equal to the
                // source without disturbing the other config flags.
                to->config_flags ^= b.config;
                changes |= b.field;
            }
        }
        if ((fields_mask & ZRM_RXFLOW_FIELD_FLAG_NAME) &&
            zrm_resource_identity_apply_name(&to->r.identity, zrm::or_null(from->r.identity.configured_name)))
            changes |= ZRM_RXFLOW_FIELD_FLAG_NAME;

        // The source's media type picks the branch. A type without a case copies no media-specific
        // data, and the common fields below are still handled.
        switch (flow_media(from)) {
        case TARVO_MEDIA__VIDEO:
            // A source without a token leaves the target's token in place, so this copy cannot be
            // used to remove one.
            if (from->video.hdcp_token)
                to->video.hdcp_token = from->video.hdcp_token;
            if (!zrm::addr_equal(&to->video.transport_peer_addr, &from->video.transport_peer_addr))
                to->video.transport_peer_addr = from->video.transport_peer_addr;
            to->format = from->format;
            break;
        case TARVO_MEDIA__ANCIL:
            to->format = from->format;
            break;
        case TARVO_MEDIA__AUDIO:
            if (fields_mask & (ZRM_RXFLOW_FIELD_FLAG_FORMAT_SRATE | ZRM_RXFLOW_FIELD_FLAG_FORMAT_ENC)) {
                const tarvo_format_t *src = tarvo_audio_format_from_media_format(&from->format);
                // With an audio format on both sides, sample rate and encoding are handled one by
                // one. If either side lacks one there is nothing to compare, so the whole format
                // record is taken and each requested format bit is reported as changed.
                if (tarvo_audio_format_from_media_format(&to->format) && src) {
                    if ((fields_mask & ZRM_RXFLOW_FIELD_FLAG_FORMAT_SRATE) &&
                        to->format.formats.audio.samplerate != src->samplerate) {
                        to->format.formats.audio.samplerate = src->samplerate;
                        changes |= ZRM_RXFLOW_FIELD_FLAG_FORMAT_SRATE;
                    }
                    if ((fields_mask & ZRM_RXFLOW_FIELD_FLAG_FORMAT_ENC) &&
                        to->format.formats.audio.encoding != src->encoding) {
                        to->format.formats.audio.encoding = src->encoding;
                        changes |= ZRM_RXFLOW_FIELD_FLAG_FORMAT_ENC;
                    }
                } else {
                    to->format = from->format;
                    changes |=
                        fields_mask & (ZRM_RXFLOW_FIELD_FLAG_FORMAT_SRATE | ZRM_RXFLOW_FIELD_FLAG_FORMAT_ENC);
                }
            }
            if ((fields_mask & ZRM_RXFLOW_FIELD_FLAG_REQUESTED_FPP) &&
                to->audio.requested_fpp != from->audio.requested_fpp) {
                to->audio.requested_fpp = from->audio.requested_fpp;
                changes |= ZRM_RXFLOW_FIELD_FLAG_REQUESTED_FPP;
            }
            // Only a differing flow class triggers the copy, but then the whole transport struct
            // moves over, including the media clock offset and the session ids.
            if ((fields_mask & ZRM_RXFLOW_FIELD_FLAG_TRANSPORT_PROTO) &&
                to->audio.tarvo_transport.flow_class != from->audio.tarvo_transport.flow_class) {
                to->audio.tarvo_transport = from->audio.tarvo_transport;
                changes |= ZRM_RXFLOW_FIELD_FLAG_TRANSPORT_PROTO;
            }
            break;
        default:
            break;
        }
        if ((fields_mask & ZRM_RXFLOW_FIELD_FLAG_LATENCY) && to->latency_ns != from->latency_ns) {
            to->latency_ns = from->latency_ns;
            changes |= ZRM_RXFLOW_FIELD_FLAG_LATENCY;
        }
        if ((fields_mask & ZRM_RXFLOW_FIELD_FLAG_FLOW_ID) && to->qtpv3_flow_id != from->qtpv3_flow_id) {
            to->qtpv3_flow_id = from->qtpv3_flow_id;
            changes |= ZRM_RXFLOW_FIELD_FLAG_FLOW_ID;
        }
        if ((fields_mask & ZRM_RXFLOW_FIELD_FLAG_TX_DEVICE) && !names_equal(to->tx_device, from->tx_device)) {
            // copy_name is used here and for tx_flow so that the target is terminated even if the
            // source fills its whole field.
            copy_name(to->tx_device, from->tx_device);
            changes |= ZRM_RXFLOW_FIELD_FLAG_TX_DEVICE;
        }
        if ((fields_mask & ZRM_RXFLOW_FIELD_FLAG_TX_FLOW) && !names_equal(to->tx_flow, from->tx_flow)) {
            copy_name(to->tx_flow, from->tx_flow);
            changes |= ZRM_RXFLOW_FIELD_FLAG_TX_FLOW;
        }
        // Counts beyond what `to` holds are refused, so no later walk can leave its records.
        if ((fields_mask & ZRM_RXFLOW_FIELD_FLAG_NUM_SLOTS) &&
            to->rxchannels.num_slots != from->rxchannels.num_slots &&
            from->rxchannels.num_slots <= to->rxchannels.max_slots) {
            // A source with 6 slots against a target with room for 4 leaves the target's count
            // alone, and NUM_SLOTS is not reported as changed.
            to->rxchannels.num_slots = from->rxchannels.num_slots;
            changes |= ZRM_RXFLOW_FIELD_FLAG_NUM_SLOTS;
        }
        if ((fields_mask & ZRM_RXFLOW_FIELD_FLAG_NUM_INTERFACES) &&
            to->num_interfaces != from->num_interfaces && from->num_interfaces <= to->max_interfaces) {
            to->num_interfaces = from->num_interfaces;
            changes |= ZRM_RXFLOW_FIELD_FLAG_NUM_INTERFACES;
        }
        if ((fields_mask & ZRM_RXFLOW_FIELD_FLAG_CHANNELS) && to->rxchannels.slots &&
            from->rxchannels.slots) {
            bool any = false;
            // The bound is the target's own count, which the step above may just have updated.
            // Copying the count after this loop would leave newly added slots without their
            // channels.
            for (uint16_t k = 0; k < to->rxchannels.num_slots; ++k) {
                zrm_idset_t *dst = slot_at(to, k), *src = slot_at(from, k);
                // A slot missing on either side is skipped. A slot counts as changed only if the
                // sets differed and the copy into the target's buffer succeeded.
                if (dst && src && !zrm_idset_equals(dst, src) && zrm_idset_copy(dst, src))
                    any = true;
            }
            if (any)
                changes |= ZRM_RXFLOW_FIELD_FLAG_CHANNELS;
        }
        if ((fields_mask & ZRM_RXFLOW_FIELD_FLAG_ADDRESSES) && to->interfaces && from->interfaces) {
            bool any = false;
            for (uint16_t k = 0; k < zrm::usable_interfaces(to); ++k) {
                // Where the source has no such interface, the target keeps its old address.
                const zrm_xflow_interface_t *src = zrm::interface_at(from, k);
                if (src && !zrm::addr_equal(&to->interfaces[k]->address, &src->address)) {
                    to->interfaces[k]->address = src->address;
                    any = true;
                }
            }
            if (any)
                changes |= ZRM_RXFLOW_FIELD_FLAG_ADDRESSES;
        }
    }
    // Both outputs are optional. They are written even when nothing was copied, so a null flow or
    // copying a flow onto itself reports 0 and leaves no stale value with the caller.
    if (field_changes)
        *field_changes = changes;
    if (manual_changes)
        *manual_changes = manual;
}

// The same mask limits both values and manual flags, so manual bits outside the config fields stay
// as the target had them.
void zrm_rxflow_copy_config(zrm_rxflow_t *to, const zrm_rxflow_t *from,
                            zrm_rxflow_field_flags_t *field_changes, zrm_rxflow_field_flags_t *manual_changes)
{
    zrm_rxflow_copy_config_masked(to, from, ZRM_RXFLOW_FIELD_FLAGS_CONFIG, ZRM_RXFLOW_FIELD_FLAGS_CONFIG,
                                  field_changes, manual_changes);
}

void zrm_rxflow_copy_status(zrm_rxflow_t *to, const zrm_rxflow_t *from,
                            zrm_rxflow_field_flags_t *field_changes)
{
    bool changed = false;
    if (to && from) {
        // Only interfaces usable on both sides are visited: 2 against 1 copies the status of index
        // 0 and leaves index 1 of the larger flow alone.
        uint16_t n = std::min(zrm::usable_interfaces(to), zrm::usable_interfaces(from));
        for (uint16_t k = 0; k < n; ++k) {
            if (to->interfaces[k]->status != from->interfaces[k]->status) {
                to->interfaces[k]->status = from->interfaces[k]->status;
                changed = true;
            }
        }
        if (to->status != from->status) {
            to->status = from->status;
            changed = true;
        }
    }
    // There is a single bit for any status change: the ADDRESSES flag is reported even if only the
    // flow's overall status differed.
    if (field_changes)
        *field_changes = changed ? ZRM_RXFLOW_FIELD_FLAG_ADDRESSES : 0;
}

// Resets the configuration but keeps the buffers and their capacities, so the flow can be
// configured again without allocating. Runtime status is left to zrm_rxflow_clear_status.
void zrm_rxflow_clear_config(zrm_rxflow_t *f)
{
    if (!f)
        return;
    f->config_flags = 0;
    f->manual_flags = 0;
    f->mode = ZRM_RXFLOW_MODE_NONE;
    f->type_tag = 0;
    f->r.identity.type_tag = 0;
    f->r.identity.configured_name[0] = '\0';
    // Only the format's payload is reset here, and its head is not touched.
    switch (flow_media(f)) {
    case TARVO_MEDIA__VIDEO:
        tarvo_video_format_init_invalid(&f->format.formats.video);
        f->video.hdcp_token = 0;
        kvo_sockaddr_init_null(&f->video.transport_peer_addr);
        break;
    case TARVO_MEDIA__ANCIL:
        tarvo_ancillary_format_init_invalid(&f->format.formats.ancil);
        break;
    case TARVO_MEDIA__AUDIO:
        f->audio.requested_fpp = 0;
        f->format.formats.audio.encoding = 0;
        f->format.formats.audio.samplerate = 0;
        break;
    default:
        break;
    }
    f->latency_ns = 0;
    f->tx_device[0] = '\0';
    f->tx_flow[0] = '\0';
    if (flow_media(f) == TARVO_MEDIA__AUDIO)
        std::memset(&f->audio.tarvo_transport, 0, sizeof f->audio.tarvo_transport);
    // Runs to max_slots, not num_slots. Otherwise ids in slots beyond the current count would
    // survive and reappear once the count is raised again.
    for (uint16_t k = 0; k < f->rxchannels.max_slots && f->rxchannels.slots; ++k)
        zrm_idset_clear(&f->rxchannels.slots[k]->channel_ids);
    f->rxchannels.num_slots = 0;
    // The whole capacity is cleared for the same reason as with the slots. The status of each
    // interface stays, since it is not configuration.
    for (uint16_t k = 0; k < f->max_interfaces && f->interfaces; ++k)
        kvo_sockaddr_init_null(&f->interfaces[k]->address);
    f->num_interfaces = 0;
    if (flow_media(f) == TARVO_MEDIA__AUDIO) {
        f->flow_group_local_handle = 0;
        f->encryption_scheme = TARVO_ENCRYPTION__NONE;
        std::memset(f->flow_group_name, 0, sizeof f->flow_group_name);
    }
}

// The counterpart of zrm_rxflow_clear_config: drops what was observed at runtime and keeps what
// was configured, such as addresses, counts and names.
void zrm_rxflow_clear_status(zrm_rxflow_t *f)
{
    if (!f)
        return;
    if (flow_media(f) == TARVO_MEDIA__AUDIO)
        f->audio.actual_fpp = 0;
    for (uint16_t k = 0; k < f->max_interfaces && f->interfaces; ++k)
        f->interfaces[k]->status = ZRM_INTERFACE_STATUS_NONE;
    f->status = 0;
    std::memset(&f->media_status, 0, sizeof f->media_status);
}

// Compares the configuration whether or not a field was set by hand, and stops at the first
// difference. The stored mode and the runtime status are not part of it.
bool zrm_rxflow_equal_config(const zrm_rxflow_t *a, const zrm_rxflow_t *b)
{
    // Two missing flows are equal, and a missing flow never equals an existing one.
    // zrm_rx_equal_config relies on this for empty positions.
    if (!a || !b)
        return a == b;
    if (a->manual_flags != b->manual_flags || a->config_flags != b->config_flags ||
        !names_equal(a->r.identity.configured_name, b->r.identity.configured_name) ||
        !tarvo_media_format_equals(&a->format, &b->format) || a->latency_ns != b->latency_ns ||
        !names_equal(a->tx_device, b->tx_device) || !names_equal(a->tx_flow, b->tx_flow) ||
        a->rxchannels.num_slots != b->rxchannels.num_slots || a->num_interfaces != b->num_interfaces)
        return false;
    if (is_audio(a) && is_audio(b) && a->audio.requested_fpp != b->audio.requested_fpp)
        return false;
    // Both slot counts are already known to be equal, so the count of either flow can bound the
    // walk. If one side has no slot table, the contents are not compared.
    if (a->rxchannels.slots && b->rxchannels.slots && !slots_equal(a, b, a->rxchannels.num_slots))
        return false;
    if (a->interfaces && b->interfaces && !addresses_equal(a, b, a->num_interfaces))
        return false;
    return true;
}

// Returns the flags of the fields in which the manual configurations differ, with 0 meaning equal.
// A field differs if only one side set it by hand, or if both did and the values are unlike.
zrm_rxflow_field_flags_t zrm_rxflow_compare_manual_config(const zrm_rxflow_t *a, const zrm_rxflow_t *b,
                                                          const zrm_rxflow_compare_filter_t *filter)
{
    // Against a missing flow the whole configuration counts as different, and two missing flows
    // count as equal.
    if (!a || !b)
        return a == b ? 0 : ZRM_RXFLOW_FIELD_FLAGS_CONFIG;
    zrm_rxflow_field_flags_t d = a->manual_flags ^ b->manual_flags;
    zrm_rxflow_field_flags_t compared;
    bool quick = false;
    if (!filter) {
        // Leaves the fields that are manual on both sides. With a 0111 and b 0101, d is 0010 and
        // compared is 0101: the field set on one side only is already a difference, so its values
        // need no look.
        compared = a->manual_flags & ~d;
    } else {
        // An include_mask of 0 means no restriction, not an empty selection. The exclude_mask is
        // applied last, so a bit present in both masks is left out.
        zrm_rxflow_field_flags_t mask =
            (filter->include_mask ? filter->include_mask : ~zrm_rxflow_field_flags_t{0}) &
            ~filter->exclude_mask;
        d &= mask;
        quick = filter->quick_fail;
        // With quick_fail the result only tells that something differs. It may lack further
        // differing fields, so callers who need the full set must leave it off.
        if (d && quick)
            return d;
        compared = a->manual_flags & mask & ~d;
    }
    const bool audio = is_audio(a);
    const struct {
        zrm_rxflow_field_flags_t flag;
        // All rows are evaluated before the loop filters them, so each expression has to hold up
        // for any pair of flows, which is why slots and interfaces are checked for null first. A
        // flag without a row is compared only as a manual flag, not by value.
        bool differs;
    } fields[] = {
        {ZRM_RXFLOW_FIELD_FLAG_PERSIST,
         ((a->config_flags ^ b->config_flags) & ZRM_RXFLOW_CONFIG_FLAG_PERSIST) != 0},
        {ZRM_RXFLOW_FIELD_FLAG_NAME,
         !names_equal(a->r.identity.configured_name, b->r.identity.configured_name)},
        {ZRM_RXFLOW_FIELD_FLAG_FORMAT_SRATE,
         audio && a->format.formats.audio.samplerate != b->format.formats.audio.samplerate},
        {ZRM_RXFLOW_FIELD_FLAG_FORMAT_ENC,
         audio && a->format.formats.audio.encoding != b->format.formats.audio.encoding},
        {ZRM_RXFLOW_FIELD_FLAG_REQUESTED_FPP, audio && a->audio.requested_fpp != b->audio.requested_fpp},
        {ZRM_RXFLOW_FIELD_FLAG_LATENCY, a->latency_ns != b->latency_ns},
        {ZRM_RXFLOW_FIELD_FLAG_TX_DEVICE, !names_equal(a->tx_device, b->tx_device)},
        {ZRM_RXFLOW_FIELD_FLAG_TX_FLOW, !names_equal(a->tx_flow, b->tx_flow)},
        {ZRM_RXFLOW_FIELD_FLAG_NUM_SLOTS, a->rxchannels.num_slots != b->rxchannels.num_slots},
        {ZRM_RXFLOW_FIELD_FLAG_NUM_INTERFACES, a->num_interfaces != b->num_interfaces},
        {ZRM_RXFLOW_FIELD_FLAG_CHANNELS,
         a->rxchannels.slots && b->rxchannels.slots && !slots_equal(a, b, a->rxchannels.num_slots)},
        {ZRM_RXFLOW_FIELD_FLAG_ADDRESSES,
         a->interfaces && b->interfaces && !addresses_equal(a, b, a->num_interfaces)},
    };
    for (const auto &f : fields) {
        if ((compared & f.flag) && f.differs) {
            d |= f.flag;
            if (quick)
                return d;
        }
    }
    return d;
}

bool zrm_rxflow_equal_manual_config(const zrm_rxflow_t *a, const zrm_rxflow_t *b)
{
    // Zero masks select every field, and quick_fail is enough here because only zero or non-zero
    // matters.
    const zrm_rxflow_compare_filter_t filter = {0, 0, true};
    return zrm_rxflow_compare_manual_config(a, b, &filter) == 0;
}

// Keeps a channel from being mapped to several slots once it has been assigned to one. An
// exclude_slot at or beyond the slot count matches nothing, so the channel is then removed from
// each slot in use.
void zrm_rxflow_remove_channel_from_slots_except(zrm_rxflow_t *f, tarvo_id_t channel_id,
                                                 uint16_t exclude_slot)
{
    if (!f || !f->rxchannels.slots)
        return;
    for (uint16_t k = 0; k < f->rxchannels.num_slots && k < f->rxchannels.max_slots; ++k) {
        if (k != exclude_slot)
            zrm_idset_remove(&f->rxchannels.slots[k]->channel_ids, channel_id);
    }
}

/* ---- receive side ---- */

zrm_device_t *zrm_rx_get_device(const zrm_rx_t *rx)
{
    return rx ? rx->device : nullptr;
}
tarvo_latency_ns_t zrm_rx_get_goal_latency_ns(const zrm_rx_t *rx)
{
    return rx ? rx->goal_latency_ns : 0;
}
tarvo_fpp_t zrm_rx_get_requested_fpp(const zrm_rx_t *rx)
{
    return rx ? rx->requested_fpp : 0;
}
uint16_t zrm_rx_num_channels(const zrm_rx_t *rx)
{
    return rx ? rx->media_channels.full.curr : 0;
}
uint16_t zrm_rx_num_flows(const zrm_rx_t *rx)
{
    return rx ? rx->media_flows.full.curr : 0;
}

// This count comes from the device's capabilities for one media type, while zrm_rx_num_channels
// reads the current count of the `full` array. Without capabilities the answer is 0.
uint16_t zrm_rx_num_media_channels(const zrm_rx_t *rx, tarvo_media_type_t media_type)
{
    const zrm_settings_t *s = rx ? zrm_device_media_capabilities(rx->device, media_type) : nullptr;
    return s ? s->rx.num_channels : 0;
}

uint16_t zrm_rx_num_media_flows(const zrm_rx_t *rx, tarvo_media_type_t media_type)
{
    const zrm_settings_t *s = rx ? zrm_device_media_capabilities(rx->device, media_type) : nullptr;
    return s ? s->rx.num_flows : 0;
}

uint16_t zrm_rx_max_flow_slots(const zrm_rx_t *rx, tarvo_media_type_t media_type)
{
    // ALL is answered with 0 before the device is asked, unlike the two counts above, which pass
    // it on to the capability lookup.
    if (media_type == TARVO_MEDIA__ALL)
        return 0;
    const zrm_settings_t *s = rx ? zrm_device_media_capabilities(rx->device, media_type) : nullptr;
    return s ? s->rx.max_flow_slots : 0;
}

// Looks up by position in the `full` array, whose current count is zrm_rx_num_channels. Use the id
// lookups below when an id is at hand.
zrm_rxchannel_t *zrm_rx_channel_at_index(const zrm_rx_t *rx, uint16_t i)
{
    return rx ? zrm::handle_at<zrm_rxchannel_t>(&rx->media_channels.full, i) : nullptr;
}

zrm_rxflow_t *zrm_rx_flow_at_index(const zrm_rx_t *rx, uint16_t i)
{
    return rx ? zrm::handle_at<zrm_rxflow_t>(&rx->media_flows.full, i) : nullptr;
}

zrm_rxchannel_t *zrm_rx_channel_with_id(const zrm_rx_t *rx, tarvo_id_t id)
{
    return rx ? zrm::with_id<zrm_rxchannel_t>(&rx->media_channels.full, id) : nullptr;
}

zrm_rxflow_t *zrm_rx_flow_with_id(const zrm_rx_t *rx, tarvo_id_t id)
{
    return rx ? zrm::with_id<zrm_rxflow_t>(&rx->media_flows.full, id) : nullptr;
}

// Looks the id up in one media type's array instead of the `full` one, handing over the channel
// count from the device's capabilities for that type.
zrm_rxchannel_t *zrm_rx_media_channel_with_id(const zrm_rx_t *rx, tarvo_media_type_t media_type,
                                              tarvo_id_t id)
{
    return rx ? zrm::media_with_id<zrm_rxchannel_t>(rx->media_channels, media_type, id,
                                                    zrm_rx_num_media_channels(rx, media_type))
              : nullptr;
}

zrm_rxflow_t *zrm_rx_media_flow_with_id(const zrm_rx_t *rx, tarvo_media_type_t media_type, tarvo_id_t id)
{
    return rx ? zrm::media_with_id<zrm_rxflow_t>(rx->media_flows, media_type, id,
                                                 zrm_rx_num_media_flows(rx, media_type))
              : nullptr;
}

// Compares two receive sides position by position, channels first and then flows. The same entries
// in another order therefore count as different.
bool zrm_rx_equal_config(const zrm_rx_t *a, const zrm_rx_t *b)
{
    if (!a || !b)
        return a == b;
    uint16_t n = zrm_rx_num_channels(a);
    if (n != zrm_rx_num_channels(b))
        return false;
    for (uint16_t i = 0; i < n; ++i) {
        const zrm_rxchannel_t *ca = zrm_rx_channel_at_index(a, i), *cb = zrm_rx_channel_at_index(b, i);
        // A position that is empty on both sides is fine, while one that is empty on a single side
        // is a difference.
        if (!ca || !cb) {
            if (ca != cb)
                return false;
            continue;
        }
        if (ca->manual_flags != cb->manual_flags || ca->config_flags != cb->config_flags ||
            !names_equal(ca->r.identity.configured_name, cb->r.identity.configured_name) ||
            !names_equal(ca->subscribed_channel, cb->subscribed_channel) ||
            !names_equal(ca->subscribed_device, cb->subscribed_device))
            return false;
        // The link to a flow counts only if it was set by hand. The manual flags were found equal
        // above, so testing one channel covers both.
        if (ca->manual_flags & ZRM_RXCHANNEL_FIELD_FLAG_FLOW) {
            if (!ca->flow || !cb->flow) {
                if (ca->flow || cb->flow)
                    return false;
            } else if (ca->flow->r.identity.id != cb->flow->r.identity.id) {
                // Flows are matched by id and not by pointer, because each receive side links to
                // flow records of its own.
                return false;
            }
        }
    }
    uint16_t nf = zrm_rx_num_flows(a);
    if (nf != zrm_rx_num_flows(b))
        return false;
    for (uint16_t i = 0; i < nf; ++i) {
        if (!zrm_rxflow_equal_config(zrm_rx_flow_at_index(a, i), zrm_rx_flow_at_index(b, i)))
            return false;
    }
    return true;
}

/* ---- flows outside a model ---- */

kvo_error_t zrm_rxflow_buffers_alloc(zrm_rxflow_t *flow, zrm_rxflow_buffers_t *buffers, uint16_t num_slots,
                                     uint16_t num_interfaces, uint16_t max_channels)
{
    if (!flow || !buffers)
        return KVO_ERR_INVALIDPARAMETER;
    // The struct is wiped without freeing anything, so buffers that still hold memory must go
    // through zrm_rxflow_buffers_delete first, or that memory is lost.
    std::memset(buffers, 0, sizeof *buffers);
    // The two update functions allocate only when the flow has no table yet, so old pointers must
    // be cleared before they run.
    flow->rxchannels.slots = nullptr;
    flow->rxchannels.max_slots = 0;
    flow->interfaces = nullptr;
    flow->num_interfaces = 0;
    flow->max_interfaces = 0;
    // The link has to be set before the update calls, which refuse buffers without a flow.
    buffers->flow = flow;
    kvo_error_t err = KVO_SUCCESS;
    // A count of 0 means the caller wants no slots now, and the step is skipped because the update
    // function would reject it. The same applies to interfaces.
    if (num_slots)
        err = zrm_rxflow_buffers_update_slots(buffers, num_slots, max_channels);
    if (!err && num_interfaces)
        err = zrm_rxflow_buffers_update_interfaces(buffers, num_interfaces);
    // Undoes a partial success, such as slots allocated but interfaces failed. The delete also
    // zeroes the flow, so its earlier content is gone after an error.
    if (err)
        zrm_rxflow_buffers_delete(buffers);
    return err;
}

kvo_error_t zrm_rxflow_buffers_update_slots(zrm_rxflow_buffers_t *buffers, uint16_t num_slots,
                                            uint16_t max_channels)
{
    if (!buffers || !buffers->flow || max_channels == 0 || num_slots == 0)
        return KVO_ERR_INVALIDPARAMETER;
    zrm_rxflow_t *flow = buffers->flow;
    // An existing table is never resized. Asking again for the same slot count succeeds and
    // changes nothing, without checking max_channels, and any other count is INVALIDSTATE.
    if (flow->rxchannels.slots)
        return num_slots == flow->rxchannels.max_slots ? KVO_SUCCESS : KVO_ERR_INVALIDSTATE;
    // One bit per channel, rounded up to whole bytes: 64 channels need 8 bytes and 65 need 9.
    const uint32_t id_bytes = (max_channels + 7u) / 8;
    auto *slots = static_cast<zrm_rxflow_slot_t *>(std::calloc(num_slots, sizeof(zrm_rxflow_slot_t)));
    auto **refs = static_cast<zrm_rxflow_slot_t **>(std::calloc(num_slots, sizeof(zrm_rxflow_slot_t *)));
    auto *ids = static_cast<uint8_t *>(std::calloc(size_t{num_slots} * id_bytes, 1));
    if (!slots || !refs || !ids) {
        // Any of the three may have failed. Freeing a null pointer does nothing, so no case needs
        // its own handling.
        std::free(slots);
        std::free(refs);
        std::free(ids);
        return KVO_ERR_NOMEMORY;
    }
    for (uint16_t k = 0; k < num_slots; ++k) {
        refs[k] = &slots[k];
        // All slots share one id block: with 9 bytes per slot, slot 2 starts at offset 18. The
        // sets only refer to this memory, which is freed as a whole.
        zrm::idset_on_buffer(&slots[k].channel_ids, ids + size_t{k} * id_bytes, id_bytes, max_channels);
    }
    // Buffers and flow are filled in only after every allocation has succeeded, so a failure
    // leaves both as they were.
    buffers->slots.buf = slots;
    buffers->slots.refs = refs;
    buffers->slot_channel_ids = ids;
    flow->rxchannels.slots = refs;
    // Only the capacity is set. The number of slots in use, num_slots, is not changed here and
    // remains for the caller to set.
    flow->rxchannels.max_slots = num_slots;
    return KVO_SUCCESS;
}

kvo_error_t zrm_rxflow_buffers_update_interfaces(zrm_rxflow_buffers_t *buffers, uint16_t num_interfaces)
{
    if (!buffers || !buffers->flow || num_interfaces == 0)
        return KVO_ERR_INVALIDPARAMETER;
    zrm_rxflow_t *flow = buffers->flow;
    // As with the slots, a second call may only confirm the existing size and cannot change it.
    if (flow->interfaces)
        return num_interfaces == flow->max_interfaces ? KVO_SUCCESS : KVO_ERR_INVALIDSTATE;
    auto *intf =
        static_cast<zrm_xflow_interface_t *>(std::calloc(num_interfaces, sizeof(zrm_xflow_interface_t)));
    auto **refs =
        static_cast<zrm_xflow_interface_t **>(std::calloc(num_interfaces, sizeof(zrm_xflow_interface_t *)));
    if (!intf || !refs) {
        std::free(intf);
        std::free(refs);
        return KVO_ERR_NOMEMORY;
    }
    // The flow works with a table of pointers, so each entry is pointed at its element in the one
    // contiguous block.
    for (uint16_t k = 0; k < num_interfaces; ++k)
        refs[k] = &intf[k];
    buffers->interfaces.buf = intf;
    buffers->interfaces.refs = refs;
    flow->interfaces = refs;
    // Unlike the slots, the interfaces all count as in use at once: both the count and the
    // capacity are set.
    flow->num_interfaces = num_interfaces;
    flow->max_interfaces = num_interfaces;
    return KVO_SUCCESS;
}

// Frees what the update functions allocated and wipes the flow completely, including its name and
// settings and not just its buffer pointers. Copy anything still needed beforehand.
void zrm_rxflow_buffers_delete(zrm_rxflow_buffers_t *buffers)
{
    if (!buffers)
        return;
    std::free(buffers->slots.buf);
    std::free(buffers->slots.refs);
    std::free(buffers->slot_channel_ids);
    std::free(buffers->interfaces.buf);
    std::free(buffers->interfaces.refs);
    if (buffers->flow)
        std::memset(static_cast<void *>(buffers->flow), 0, sizeof(zrm_rxflow_t));
    // Clearing the pointers and the flow link means a second call finds only nulls and does
    // nothing to the flow.
    std::memset(buffers, 0, sizeof *buffers);
}

// Puts a flow and its buffer bookkeeping into one allocation, which the caller owns and returns
// through zrm_rxflow_memory_delete. All three sizes must be non-zero, although
// zrm_rxflow_buffers_alloc itself accepts zero counts.
zrm_rxflow_memory_t *zrm_rxflow_memory_new(uint16_t num_slots, uint16_t num_interfaces, uint16_t max_channels)
{
    if (!num_slots || !num_interfaces || !max_channels)
        return nullptr;
    auto *memory = static_cast<zrm_rxflow_memory_t *>(std::calloc(1, sizeof(zrm_rxflow_memory_t)));
    if (!memory)
        return nullptr;
    if (zrm_rxflow_buffers_alloc(&memory->flow, &memory->buffers, num_slots, num_interfaces, max_channels)) {
        // A failed buffer allocation has already released its own parts, so only the outer block
        // remains to be freed.
        std::free(memory);
        return nullptr;
    }
    return memory;
}

void zrm_rxflow_memory_delete(zrm_rxflow_memory_t *memory)
{
    if (!memory)
        return;
    // The buffers go first, because the pointers to them are stored inside the block freed next.
    zrm_rxflow_buffers_delete(&memory->buffers);
    std::free(memory);
}

// Gives each channel record of one media type an empty format list of equal capacity, cut from a
// single shared block. Nothing to allocate counts as success, while an unknown media type or one
// without records is NOTFOUND.
kvo_error_t zrm_rxchannels_allocate_format_lists_for_media(zrm_rx_t *rx, tarvo_media_type_t media_type,
                                                           uint16_t list_max_len)
{
    unsigned index;
    if (!rx || !zrm::media_array_index(media_type, &index))
        return KVO_ERR_NOTFOUND;
    zrm_resource_handle_media_array_t &m = rx->media_channels.media[index];
    if (!m.buf.buffer)
        return KVO_ERR_NOTFOUND;
    size_t records = size_t{m.a.limit} + m.a.extra;
    if (list_max_len == 0 || records == 0)
        return KVO_SUCCESS;
    // All records get their lists together, so the first one shows whether this was done before.
    // zrm_rxchannels_free_format_lists has to run before new lists can be allocated.
    if (reinterpret_cast<zrm_rxchannel_t *>(zrm::record_at(m, 0))->format_options.formats)
        return KVO_ERR_ALREADY;
    // The length is a limit the device reports: keep the lists within the per-device budget.
    if (uint64_t{records} * list_max_len * sizeof(tarvo_media_format_t) > ZRM_DEVICE_MAX_BYTES)
        return KVO_ERR_INVALIDDATA;
    auto *block = static_cast<tarvo_media_format_t *>(
        std::calloc(records * list_max_len, sizeof(tarvo_media_format_t)));
    if (!block)
        return KVO_ERR_NOMEMORY;
    for (size_t i = 0; i < records; ++i) {
        auto *c = reinterpret_cast<zrm_rxchannel_t *>(zrm::record_at(m, i));
        // Each record gets its own slice: with list_max_len 8, record 3 starts at entry 24.
        c->format_options.formats = block + i * list_max_len;
        c->format_options.max = list_max_len;
        c->format_options.n = 0;
        // Only record 0 is marked as owner, since its list pointer is the start of the block and
        // thus the only one that may be passed to free.
        c->format_options.mem.owns_buffer = i == 0;
    }
    return KVO_SUCCESS;
}

void zrm_rxchannels_free_format_lists(zrm_rx_t *rx)
{
    if (!rx)
        return;
    for (auto &m : rx->media_channels.media) {
        if (!m.buf.buffer)
            continue;
        // Covers the extra records as well, because the allocation gave them slices too.
        for (size_t i = 0; i < size_t{m.a.limit} + m.a.extra; ++i) {
            auto *c = reinterpret_cast<zrm_rxchannel_t *>(zrm::record_at(m, i));
            // The owner's free releases the block for all records of this media type. The
            // remaining records only have their pointers dropped, without following them.
            if (c->format_options.mem.owns_buffer) {
                std::free(c->format_options.formats);
                c->format_options.mem.owns_buffer = 0;
            }
            // Resetting the pointer in every record lets a later allocation go ahead instead of
            // returning ALREADY.
            c->format_options.formats = nullptr;
            c->format_options.n = 0;
            c->format_options.max = 0;
        }
    }
}

// Has to run once the media arrays have their records and limits, because init_formats takes its
// record count from them. Afterwards each channel and flow knows its receive side and its media
// type.
void zrm_rx__limits_done(zrm_rx_t *rx)
{
    if (!rx)
        return;
    for (unsigned mi = 0; mi < ZRM_NUM_MEDIA_TYPES; ++mi) {
        // Relies on the media type values following one another from AUDIO in the same order as
        // the media arrays: index 0 is audio, and index 1 is the next value.
        auto media_type = static_cast<tarvo_media_type_t>(TARVO_MEDIA__AUDIO + mi);
        init_formats(rx->media_channels.media[mi], true, media_type, rx);
        init_formats(rx->media_flows.media[mi], false, media_type, rx);
    }
}

} // extern "C"
