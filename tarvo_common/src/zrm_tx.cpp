// Routing model: transmit channels, labels, flows and the transmit side.
#include "zrm_tx.h"

#include <cstring>
#include <type_traits>

#include "zrm_internal.h"

namespace {

// Both is_audio and zrm_txflow_get_encryption_scheme take a flow's media type from here, so the
// two cannot disagree. zrm_txchannel_compatible_with_txflow reads the identity's media type
// directly instead. The flow must not be null, because its format is read before the helper is
// entered; callers test for null first.
tarvo_media_type_t flow_media(const zrm_txflow_t *f)
{
    return zrm::record_media(f, f->format);
}

// The audio fpp shares storage with the video token: it is read for audio flows only. The transport
// fields behind it overlap nothing of the video part and are kept whatever the media type.
bool is_audio(const zrm_txflow_t *f)
{
    return f && flow_media(f) == TARVO_MEDIA__AUDIO;
}

// An index has to lie below both num_slots and max_slots. With num_slots at 4 and max_slots at 2,
// index 1 is looked up while index 2 yields null. The stored slot pointer is returned as it
// stands, so callers test the result even for an index in range.
zrm_txflow_slot_t *slot_at(const zrm_txflow_t *f, uint16_t i)
{
    return f && f->txchannels.slots && i < f->txchannels.num_slots && i < f->txchannels.max_slots
               ? f->txchannels.slots[i]
               : nullptr;
}

// Prepares each record of one media type: it stores the back pointer to the transmit side and, for
// channels and flows, seeds the head of the format. T has to be the type the records were really
// laid out as, since the cast below checks nothing.
template <typename T>
void init_records(const zrm_resource_handle_media_array_t &m, zrm_tx_t *tx, bool channel_set)
{
    // The sum is formed in size_t, so the width of the two fields does not limit it. The extra
    // records behind the limit are prepared just like the others.
    for (size_t i = 0; i < size_t{m.a.limit} + m.a.extra; ++i) {
        auto *rec = reinterpret_cast<T *>(zrm::record_at(m, i));
        rec->r.tx = tx;
        // For labels this block is discarded at compile time, so no format member is looked up on
        // them. Channels call theirs formats and flows format, hence the inner choice.
        if constexpr (!std::is_same_v<T, zrm_txlabel_t>) {
            tarvo_media_format_t *format;
            if constexpr (std::is_same_v<T, zrm_txchannel_t>)
                format = &rec->formats;
            else
                format = &rec->format;
            // The media type is copied from the identity, which therefore has to be filled in
            // before this runs.
            format->head.media_type = rec->r.identity.media_type;
            // Only an audio channel starts with is_set true. Channels of other media types start
            // with false, and so do flows of every type, because their caller passes channel_set
            // as false.
            format->head.is_set = channel_set && rec->r.identity.media_type == TARVO_MEDIA__AUDIO;
        }
    }
}

} // namespace

extern "C" {

// A null channel gives 0, so a 0 result alone does not tell a missing channel from a record whose
// id is 0. The other numeric getters follow the same convention.
tarvo_id_t zrm_txchannel_get_id(const zrm_txchannel_t *c)
{
    return c ? c->r.identity.id : 0;
}
tarvo_id_t zrm_txchannel_get_media_id(const zrm_txchannel_t *c)
{
    return c ? c->r.identity.media_id : 0;
}
tarvo_media_type_t zrm_txchannel_get_media_type(const zrm_txchannel_t *c)
{
    return c ? c->r.identity.media_type : TARVO_MEDIA__UNDEF;
}
tarvo_id_t zrm_txchannel_get_display_group_id(const zrm_txchannel_t *c)
{
    return c ? c->r.identity.display_group_id : 0;
}
tarvo_id_t zrm_txchannel_get_group_id(const zrm_txchannel_t *c)
{
    return c ? c->group_id : 0;
}
zrm_txchannel_config_flags_t zrm_txchannel_get_config_flags(const zrm_txchannel_t *c)
{
    return c ? c->config_flags : 0;
}
zrm_txchannel_status_flags_t zrm_txchannel_get_status_flags(const zrm_txchannel_t *c)
{
    return c ? c->status_flags : 0;
}
const char *zrm_txchannel_get_name(const zrm_txchannel_t *c)
{
    return c ? zrm::display_name(c->r.identity) : nullptr;
}
// Gives the address of the stored formats even while is_set is false; zrm_txchannel_get_formats
// passes the same address through zrm::defined_format first. The pointer leads into the channel
// record, so it must not outlive it.
const tarvo_media_format_t *zrm_txchannel_get_media_formats(const zrm_txchannel_t *c)
{
    return c ? &c->formats : nullptr;
}

const tarvo_media_format_t *zrm_txchannel_get_formats(const zrm_txchannel_t *c)
{
    return c ? zrm::defined_format(&c->formats) : nullptr;
}

const tarvo_formats_t *zrm_txchannel_get_audio_formats(const zrm_txchannel_t *c)
{
    return c ? tarvo_audio_formats_from_media_format(&c->formats) : nullptr;
}

const tarvo_video_format_t *zrm_txchannel_get_video_formats(const zrm_txchannel_t *c)
{
    return c ? tarvo_video_format_from_media_format(&c->formats) : nullptr;
}

const tarvo_ancillary_format_t *zrm_txchannel_get_ancillary_format(const zrm_txchannel_t *c)
{
    return c ? tarvo_ancillary_format_from_media_format(&c->formats) : nullptr;
}

tarvo_extstatus_t zrm_txchannel_get_ext_status(const zrm_txchannel_t *c)
{
    return c ? c->media_status.ext : 0;
}

// The source depends on the media type: a video channel answers from its media status, any other
// type from the channel's own encryption_scheme field.
tarvo_encryption_scheme_t zrm_txchannel_get_encryption_scheme(const zrm_txchannel_t *c)
{
    if (!c)
        return TARVO_ENCRYPTION__NONE;
    return c->r.identity.media_type == TARVO_MEDIA__VIDEO ? c->media_status.encrypt : c->encryption_scheme;
}

// Looks at the channel's own field for every media type, video included, and not at the scheme in
// the media status.
bool zrm_txchannel_supports_encryption(const zrm_txchannel_t *c)
{
    return c && c->encryption_scheme != TARVO_ENCRYPTION__NONE;
}
tarvo_media_transport_t zrm_txchannel_get_supported_transports(const zrm_txchannel_t *c)
{
    return c ? c->transports : 0;
}

// Media type and type tag must both match; an audio channel and an audio flow with different tags
// are not compatible. A null on either side gives false.
bool zrm_txchannel_compatible_with_txflow(const zrm_txchannel_t *c, const zrm_txflow_t *f)
{
    return c && f && c->r.identity.media_type == f->r.identity.media_type &&
           c->r.identity.type_tag == f->r.identity.type_tag;
}

bool zrm_txchannel_is_read_only(const zrm_txchannel_t *c)
{
    return c && (c->status_flags & ZRM_TXCHANNEL_STATUS_FLAG_READONLY);
}

// A null formats pointer leaves the channel as it was and does not clear it. Clearing is a call of
// its own, zrm_txchannel_zero_audio_formats.
void zrm_txchannel_set_audio_formats(zrm_txchannel_t *c, const tarvo_formats_t *formats)
{
    if (c && formats)
        zrm::set_audio_formats(&c->formats, formats);
}

void zrm_txchannel_zero_audio_formats(zrm_txchannel_t *c)
{
    if (c)
        zrm::zero_audio_formats(&c->formats);
}

void zrm_txchannel_set_video_format(zrm_txchannel_t *c, const tarvo_video_format_t *format)
{
    if (c && format)
        zrm::set_video_format(&c->formats, format);
}

void zrm_txchannel_set_ancil_format(zrm_txchannel_t *c, const tarvo_ancillary_format_t *format)
{
    if (c && format)
        zrm::set_ancil_format(&c->formats, format);
}

void zrm_txchannel_set_read_only(zrm_txchannel_t *c, bool on)
{
    if (!c)
        return;
    // Setting and clearing touch the read-only bit alone and keep the other status bits. The cast
    // brings the complement back to the flag type before it is applied.
    if (on)
        c->status_flags |= ZRM_TXCHANNEL_STATUS_FLAG_READONLY;
    else
        c->status_flags &= static_cast<zrm_txchannel_status_flags_t>(~ZRM_TXCHANNEL_STATUS_FLAG_READONLY);
}

// A label counts as active when it is attached to a channel; its name plays no part.
// zrm_tx_num_active_labels relies on null giving false here.
bool zrm_txlabel_is_active(const zrm_txlabel_t *l)
{
    return l && l->channel;
}
tarvo_id_t zrm_txlabel_get_id(const zrm_txlabel_t *l)
{
    return l ? l->r.identity.id : 0;
}
// After zrm_txlabel_clear_name this returns an empty string, not null. Null means that there was
// no label.
const char *zrm_txlabel_get_name(const zrm_txlabel_t *l)
{
    return l ? l->r.identity.configured_name : nullptr;
}
zrm_txchannel_t *zrm_txlabel_get_channel(const zrm_txlabel_t *l)
{
    return l ? l->channel : nullptr;
}
tarvo_id_t zrm_txlabel_get_media_id(const zrm_txlabel_t *l)
{
    return l ? l->r.identity.media_id : 0;
}
tarvo_media_type_t zrm_txlabel_get_media_type(const zrm_txlabel_t *l)
{
    return l ? l->r.identity.media_type : TARVO_MEDIA__UNDEF;
}

// Only the first character is overwritten, so old characters may remain behind the terminator and
// names must be compared as strings, not as raw memory. The channel link stays, so an active label
// remains active.
void zrm_txlabel_clear_name(zrm_txlabel_t *l)
{
    if (l)
        l->r.identity.configured_name[0] = '\0';
}

tarvo_id_t zrm_txflow_get_id(const zrm_txflow_t *f)
{
    return f ? f->r.identity.id : 0;
}
// A single bit in manual_flags is enough to make a flow not dynamic. Null also gives false, so
// false does not prove that a manual flow exists.
bool zrm_txflow_is_dynamic(const zrm_txflow_t *f)
{
    return f && f->manual_flags == 0;
}
const char *zrm_txflow_get_name(const zrm_txflow_t *f)
{
    return f ? zrm::display_name(f->r.identity) : nullptr;
}
uint16_t zrm_txflow_num_interfaces(const zrm_txflow_t *f)
{
    return f ? f->num_interfaces : 0;
}
uint16_t zrm_txflow_num_slots(const zrm_txflow_t *f)
{
    return f ? f->txchannels.num_slots : 0;
}
// Activity follows from the slot count alone: a flow with two slots is active even if neither has
// a channel.
bool zrm_txflow_is_active(const zrm_txflow_t *f)
{
    return f && f->txchannels.num_slots != 0;
}

const tarvo_media_format_t *zrm_txflow_get_format(const zrm_txflow_t *f)
{
    return f ? zrm::defined_format(&f->format) : nullptr;
}

const tarvo_format_t *zrm_txflow_get_audio_format(const zrm_txflow_t *f)
{
    return f ? tarvo_audio_format_from_media_format(&f->format) : nullptr;
}

const tarvo_video_format_t *zrm_txflow_get_video_format(const zrm_txflow_t *f)
{
    return f ? tarvo_video_format_from_media_format(&f->format) : nullptr;
}

const tarvo_ancillary_format_t *zrm_txflow_get_ancillary_format(const zrm_txflow_t *f)
{
    return f ? tarvo_ancillary_format_from_media_format(&f->format) : nullptr;
}

tarvo_latency_ns_t zrm_txflow_get_latency_ns(const zrm_txflow_t *f)
{
    return f ? f->latency_ns : 0;
}
tarvo_fpp_t zrm_txflow_get_fpp(const zrm_txflow_t *f)
{
    return is_audio(f) ? f->audio.fpp : 0;
}
// No audio check is needed here, unlike for fpp, because the transport fields do not share storage
// with the video part.
tarvo_flow_class_t zrm_txflow_get_flow_class(const zrm_txflow_t *f)
{
    return f ? f->audio.tarvo_transport.flow_class : 0;
}
tarvo_encryption_scheme_t zrm_txflow_get_media_encryption_scheme(const zrm_txflow_t *f)
{
    return f ? f->encryption_scheme : TARVO_ENCRYPTION__NONE;
}

// Resolves the scheme from the flow together with its media type, whereas
// zrm_txflow_get_media_encryption_scheme returns the stored field unchanged.
tarvo_encryption_scheme_t zrm_txflow_get_encryption_scheme(const zrm_txflow_t *f)
{
    return f ? zrm::flow_encryption_scheme(f, flow_media(f)) : TARVO_ENCRYPTION__NONE;
}

void zrm_txflow_get_secure_flow_group_name(const zrm_txflow_t *f, tarvo_secure_flow_group_name_t out)
{
    if (!out)
        return;
    // The buffer is terminated before the flow is tested, so a null flow leaves the caller with an
    // empty string instead of old content.
    out[0] = '\0';
    if (f)
        zrm::copy_group_name(f->flow_group_name, out);
}

bool zrm_txflow_is_read_only(const zrm_txflow_t *f)
{
    return f && (f->status_flags & ZRM_TXFLOW_STATUS_FLAG_READONLY);
}
uint32_t zrm_txflow_get_media_clock_offset(const zrm_txflow_t *f)
{
    return f ? f->audio.tarvo_transport.aes67.media_clock_offset : 0;
}
uint8_t zrm_txflow_get_media_payload_type(const zrm_txflow_t *f)
{
    return f ? f->audio.tarvo_transport.aes67.payload_type : 0;
}
uint64_t zrm_txflow_get_rtp_sdp_session_id(const zrm_txflow_t *f)
{
    return f ? f->audio.tarvo_transport.aes67.stream_id.session_id : 0;
}
uint64_t zrm_txflow_get_rtp_sdp_session_version(const zrm_txflow_t *f)
{
    return f ? f->audio.tarvo_transport.aes67.stream_id.session_version : 0;
}
uint32_t zrm_txflow_get_rtp_sap_origin_addr(const zrm_txflow_t *f)
{
    return f ? f->audio.tarvo_transport.aes67.stream_id.origin_addr.addr : 0;
}

// Null can mean an index out of range, an empty slot entry or a slot without a channel.
// zrm_tx_equal_config treats these cases alike.
zrm_txchannel_t *zrm_txflow_channel_at_slot(const zrm_txflow_t *f, uint16_t i)
{
    zrm_txflow_slot_t *slot = slot_at(f, i);
    return slot ? slot->channel : nullptr;
}

const kvo_sockaddr_t *zrm_txflow_address_on_interface(const zrm_txflow_t *f, uint16_t i)
{
    const zrm_xflow_interface_t *intf = zrm::interface_at(f, i);
    return intf ? &intf->address : nullptr;
}

// An interface that cannot be found reports the NONE status, the same value a present interface
// may hold. Use zrm_txflow_address_on_interface to tell them apart, as it returns null for a
// missing one.
zrm_interface_status_t zrm_txflow_status_on_interface(const zrm_txflow_t *f, uint16_t i)
{
    const zrm_xflow_interface_t *intf = zrm::interface_at(f, i);
    return intf ? intf->status : zrm_interface_status_t{ZRM_INTERFACE_STATUS_NONE};
}

tarvo_flow_data_status_t zrm_txflow_data_status_on_interface(const zrm_txflow_t *f, uint16_t i)
{
    const zrm_xflow_interface_t *intf = zrm::interface_at(f, i);
    return intf ? intf->data_status : 0;
}

const char *zrm_txflow_get_rx_flow(const zrm_txflow_t *f)
{
    return f ? zrm::or_null(f->rx_flow) : nullptr;
}
const char *zrm_txflow_get_rx_device(const zrm_txflow_t *f)
{
    return f ? zrm::or_null(f->rx_device) : nullptr;
}

uint16_t zrm_txflow_num_active_interfaces(const zrm_txflow_t *f)
{
    uint16_t n = 0;
    // The body dereferences the interface array and its entries without a test, so the bound has
    // to come from zrm::usable_interfaces; num_interfaces would not do in its place. Each
    // comparison adds 0 or 1.
    for (uint16_t i = 0; i < zrm::usable_interfaces(f); ++i)
        n = static_cast<uint16_t>(n + (f->interfaces[i]->status == ZRM_INTERFACE_STATUS_ACTIVE));
    return n;
}

uint16_t zrm_txflow_active_interface_map(const zrm_txflow_t *f)
{
    return zrm::active_interface_map(f);
}

zrm_txflow_field_flags_t zrm_txflow_get_manual_flags(const zrm_txflow_t *f)
{
    return f ? f->manual_flags : 0;
}
uint32_t zrm_txflow_get_config_flags(const zrm_txflow_t *f)
{
    return f ? f->config_flags.config : 0;
}
zrm_txflow_status_flags_t zrm_txflow_get_status_flags(const zrm_txflow_t *f)
{
    return f ? f->status_flags : 0;
}

// The advertise flag is required for every flow. Beyond that, a flow that is not audio passes at
// once, while an audio flow must also have one of the two IP flow classes; with the flag set but
// another class, the answer is false.
bool zrm_txflow_can_advertise(const zrm_txflow_t *f)
{
    if (!f || !(f->config_flags.config & ZRM_TXFLOW_CONFIG_FLAG_ADVERTISE))
        return false;
    if (!is_audio(f))
        return true;
    tarvo_flow_class_t c = f->audio.tarvo_transport.flow_class;
    return c == TARVO_FLOW_CLASS__TARVO_IP || c == TARVO_FLOW_CLASS__TARVO_V3_IP;
}

void zrm_txflow_set_audio_format_encoding(zrm_txflow_t *f, tarvo_encoding_t encoding)
{
    if (f)
        zrm::set_audio_encoding(&f->format, encoding);
}

// Changes the sample rate only. The encoding has its own setter, so a complete audio format takes
// both calls.
void zrm_txflow_set_audio_format_samplerate(zrm_txflow_t *f, tarvo_samplerate_t rate)
{
    if (f)
        zrm::set_audio_samplerate(&f->format, rate);
}

void zrm_txflow_set_video_format(zrm_txflow_t *f, const tarvo_video_format_t *format)
{
    if (f && format)
        zrm::set_video_format(&f->format, format);
}

void zrm_txflow_set_ancil_format(zrm_txflow_t *f, const tarvo_ancillary_format_t *format)
{
    if (f && format)
        zrm::set_ancil_format(&f->format, format);
}

void zrm_txflow_set_read_only(zrm_txflow_t *f, bool on)
{
    if (!f)
        return;
    // The constant is converted to the flag type before it is inverted, and the braces reject a
    // value that would not fit. Clearing thus keeps the other status bits.
    if (on)
        f->status_flags |= ZRM_TXFLOW_STATUS_FLAG_READONLY;
    else
        f->status_flags &= ~zrm_txflow_status_flags_t{ZRM_TXFLOW_STATUS_FLAG_READONLY};
}

// This setter and the ones below write through the audio member whatever the media type. That
// holds for video flows too, because the transport fields lie outside the shared storage.
void zrm_txflow_set_media_clock_offset(zrm_txflow_t *f, uint32_t offset)
{
    if (f)
        f->audio.tarvo_transport.aes67.media_clock_offset = offset;
}

void zrm_txflow_set_media_payload_type(zrm_txflow_t *f, uint8_t payload_type)
{
    if (f)
        f->audio.tarvo_transport.aes67.payload_type = payload_type;
}

void zrm_txflow_set_rtp_sdp_session_id(zrm_txflow_t *f, uint64_t id)
{
    if (f)
        f->audio.tarvo_transport.aes67.stream_id.session_id = id;
}

void zrm_txflow_set_rtp_sap_origin_addr(zrm_txflow_t *f, uint32_t addr)
{
    if (f)
        f->audio.tarvo_transport.aes67.stream_id.origin_addr.addr = addr;
}

// This count is the bound for zrm_tx_channel_at_index, whose indexes start at 0. It belongs to the
// full list, not to one media type.
uint16_t zrm_tx_num_channels(const zrm_tx_t *tx)
{
    return tx ? tx->media_channels.full.curr : 0;
}
uint16_t zrm_tx_num_labels(const zrm_tx_t *tx)
{
    return tx ? tx->media_labels.full.curr : 0;
}
uint16_t zrm_tx_num_flows(const zrm_tx_t *tx)
{
    return tx ? tx->media_flows.full.curr : 0;
}

// The number comes from the device's settings for the media type, not from the lists held here.
// Without a transmit side or without settings for that type it is 0.
uint16_t zrm_tx_num_media_channels(const zrm_tx_t *tx, tarvo_media_type_t media_type)
{
    const zrm_settings_t *s = tx ? zrm_device_media_capabilities(tx->device, media_type) : nullptr;
    return s ? s->tx.num_channels : 0;
}

uint16_t zrm_tx_num_media_flows(const zrm_tx_t *tx, tarvo_media_type_t media_type)
{
    const zrm_settings_t *s = tx ? zrm_device_media_capabilities(tx->device, media_type) : nullptr;
    return s ? s->tx.num_flows : 0;
}

uint16_t zrm_tx_max_flow_slots(const zrm_tx_t *tx, tarvo_media_type_t media_type)
{
    // A limit per flow does not add up across media types as channel or flow counts do, so a
    // request for all types gets 0 before the settings are consulted.
    if (media_type == TARVO_MEDIA__ALL)
        return 0;
    const zrm_settings_t *s = tx ? zrm_device_media_capabilities(tx->device, media_type) : nullptr;
    return s ? s->tx.max_flow_slots : 0;
}

// The label limit is always taken from the audio settings, so a device without them reports 0.
uint16_t zrm_tx_max_channel_labels(const zrm_tx_t *tx)
{
    const zrm_settings_t *s = tx ? zrm_device_media_capabilities(tx->device, TARVO_MEDIA__AUDIO) : nullptr;
    return s ? s->tx.max_channel_labels : 0;
}

uint16_t zrm_tx_num_active_labels(const zrm_tx_t *tx)
{
    uint16_t n = 0;
    // A null handle adds nothing, because the activity test accepts null. With 8 labels of which 3
    // have a channel, the result is 3.
    for (uint16_t i = 0; i < zrm_tx_num_labels(tx); ++i)
        n = static_cast<uint16_t>(n + zrm_txlabel_is_active(zrm_tx_label_at_index(tx, i)));
    return n;
}

uint16_t zrm_tx_num_active_flows(const zrm_tx_t *tx)
{
    uint16_t n = 0;
    for (uint16_t i = 0; i < zrm_tx_num_flows(tx); ++i)
        n = static_cast<uint16_t>(n + zrm_txflow_is_active(zrm_tx_flow_at_index(tx, i)));
    return n;
}

zrm_txchannel_t *zrm_tx_channel_at_index(const zrm_tx_t *tx, uint16_t i)
{
    return tx ? zrm::handle_at<zrm_txchannel_t>(&tx->media_channels.full, i) : nullptr;
}

zrm_txlabel_t *zrm_tx_label_at_index(const zrm_tx_t *tx, uint16_t i)
{
    return tx ? zrm::handle_at<zrm_txlabel_t>(&tx->media_labels.full, i) : nullptr;
}

zrm_txflow_t *zrm_tx_flow_at_index(const zrm_tx_t *tx, uint16_t i)
{
    return tx ? zrm::handle_at<zrm_txflow_t>(&tx->media_flows.full, i) : nullptr;
}

// Takes an id, not a list position as zrm_tx_channel_at_index does, and searches the full list.
zrm_txchannel_t *zrm_tx_channel_with_id(const zrm_tx_t *tx, tarvo_id_t id)
{
    return tx ? zrm::with_id<zrm_txchannel_t>(&tx->media_channels.full, id) : nullptr;
}

zrm_txlabel_t *zrm_tx_label_with_id(const zrm_tx_t *tx, tarvo_id_t id)
{
    return tx ? zrm::with_id<zrm_txlabel_t>(&tx->media_labels.full, id) : nullptr;
}

zrm_txflow_t *zrm_tx_flow_with_id(const zrm_tx_t *tx, tarvo_id_t id)
{
    return tx ? zrm::with_id<zrm_txflow_t>(&tx->media_flows.full, id) : nullptr;
}

// Narrows the lookup to one media type and hands over that type's channel count from the device
// settings, so the result depends on those settings as well as on the id.
zrm_txchannel_t *zrm_tx_media_channel_with_id(const zrm_tx_t *tx, tarvo_media_type_t media_type,
                                              tarvo_id_t id)
{
    return tx ? zrm::media_with_id<zrm_txchannel_t>(tx->media_channels, media_type, id,
                                                    zrm_tx_num_media_channels(tx, media_type))
              : nullptr;
}

zrm_txflow_t *zrm_tx_media_flow_with_id(const zrm_tx_t *tx, tarvo_media_type_t media_type, tarvo_id_t id)
{
    return tx ? zrm::media_with_id<zrm_txflow_t>(tx->media_flows, media_type, id,
                                                 zrm_tx_num_media_flows(tx, media_type))
              : nullptr;
}

// Compares configuration by position, so the same entries in another order are unequal. Status
// flags, latency and encryption are left out, and channels are compared by their config flags
// alone. Two null pointers are equal; one null is not.
bool zrm_tx_equal_config(const zrm_tx_t *t1, const zrm_tx_t *t2)
{
    if (!t1 || !t2)
        return t1 == t2;
    // The counts are compared first because the loops below run to the counts of t1 and use the
    // same indexes on t2.
    if (zrm_tx_num_channels(t1) != zrm_tx_num_channels(t2) ||
        zrm_tx_num_labels(t1) != zrm_tx_num_labels(t2) || zrm_tx_num_flows(t1) != zrm_tx_num_flows(t2))
        return false;
    for (uint16_t i = 0; i < zrm_tx_num_channels(t1); ++i) {
        const zrm_txchannel_t *a = zrm_tx_channel_at_index(t1, i), *b = zrm_tx_channel_at_index(t2, i);
        // If either handle is null, the pair matches only when both are.
        if ((!a || !b) ? a != b : a->config_flags != b->config_flags)
            return false;
    }
    for (uint16_t i = 0; i < zrm_tx_num_labels(t1); ++i) {
        const zrm_txlabel_t *a = zrm_tx_label_at_index(t1, i), *b = zrm_tx_label_at_index(t2, i);
        if (!a || !b) {
            if (a != b)
                return false;
            continue;
        }
        if (!tarvo_name_equals(a->r.identity.configured_name, b->r.identity.configured_name))
            return false;
        // Attached channels are compared by id, since each side points to its own records and the
        // pointers would differ even for equal setups. A label with a channel never equals one
        // without.
        if (!a->channel || !b->channel) {
            if (a->channel || b->channel)
                return false;
        } else if (a->channel->r.identity.id != b->channel->r.identity.id) {
            return false;
        }
    }
    for (uint16_t i = 0; i < zrm_tx_num_flows(t1); ++i) {
        const zrm_txflow_t *a = zrm_tx_flow_at_index(t1, i), *b = zrm_tx_flow_at_index(t2, i);
        if (!a || !b) {
            if (a != b)
                return false;
            continue;
        }
        // The fpp takes part only if both flows are audio, as the storage holds something else
        // otherwise. The slot and interface counts must match here, because the loops below take
        // their bounds from a alone.
        if (a->manual_flags != b->manual_flags || a->config_flags.config != b->config_flags.config ||
            !tarvo_name_equals(a->r.identity.configured_name, b->r.identity.configured_name) ||
            !tarvo_media_format_equals(&a->format, &b->format) ||
            (is_audio(a) && is_audio(b) && a->audio.fpp != b->audio.fpp) ||
            !tarvo_name_equals(a->rx_device, b->rx_device) || !tarvo_name_equals(a->rx_flow, b->rx_flow) ||
            a->txchannels.num_slots != b->txchannels.num_slots || a->num_interfaces != b->num_interfaces)
            return false;
        // Slots are matched in order by channel id: ids 3 and 5 against 5 and 3 are unequal. Two
        // slots without a channel match.
        for (uint16_t k = 0; k < a->txchannels.num_slots; ++k) {
            const zrm_txchannel_t *ca = zrm_txflow_channel_at_slot(a, k),
                                  *cb = zrm_txflow_channel_at_slot(b, k);
            if ((!ca || !cb) ? ca != cb : ca->r.identity.id != cb->r.identity.id)
                return false;
        }
        // Addresses are compared only when both flows have an interface array; otherwise the equal
        // interface counts decide.
        if (a->interfaces && b->interfaces) {
            for (uint16_t k = 0; k < a->num_interfaces; ++k) {
                const zrm_xflow_interface_t *ia = zrm::interface_at(a, k), *ib = zrm::interface_at(b, k);
                if ((!ia || !ib) ? ia != ib : !zrm::addr_equal(&ia->address, &ib->address))
                    return false;
            }
        }
    }
    return true;
}

// Has to run once the records exist and their identities carry a media type, because init_records
// reads both. Only the channel pass sets channel_set, which is what lets audio channels start with
// is_set true.
void zrm_tx__limits_done(zrm_tx_t *tx)
{
    if (!tx)
        return;
    for (unsigned mi = 0; mi < ZRM_NUM_MEDIA_TYPES; ++mi) {
        init_records<zrm_txchannel_t>(tx->media_channels.media[mi], tx, true);
        init_records<zrm_txflow_t>(tx->media_flows.media[mi], tx, false);
        init_records<zrm_txlabel_t>(tx->media_labels.media[mi], tx, false);
    }
}

bool zrm_media_status_equal(const zrm_media_status_t *s1, const zrm_media_status_t *s2)
{
    // The pointer comparison comes first so that two nulls count as equal; after it, a single null
    // means unequal.
    if (s1 == s2)
        return true;
    if (!s1 || !s2)
        return false;
    return s1->ext == s2->ext && s1->encrypt == s2->encrypt && s1->proc == s2->proc;
}

} // extern "C"
