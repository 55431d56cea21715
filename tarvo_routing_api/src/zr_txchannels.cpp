// Transmit channels: updates from the device's channel records, accessors, and the enable, mute,
// level and read-only requests.
#include "zrcp_media_format.h"
#include "zr_private.h"
#include "zr_tx_util.h"

namespace {

// Stored as the level when a record lacks the DBU flag. This is 32767, the top of int16_t, so it
// must not be treated as a real level.
constexpr int16_t kNoLevel = 0x7FFF;
// Answered by the level getter for a null channel or one with id 0. It is one below kNoLevel, so a
// caller can tell "no channel" from "channel without a level".
constexpr int16_t kNoChannel = 0x7FFE;

// Id 0 counts as no channel. The getters built on this test give their empty answer until an
// update has stored a non-zero id, even though the object itself exists.
bool has_id(const zr_txchannel_t *c)
{
    return c && c->model.r.identity.id != 0;
}

// Reads through the pointer without a null check, so a caller tests the channel first.
// zr_txchannel_get_formats does so by putting has_id on the left of the &&.
bool is_audio(const zr_txchannel_t *c)
{
    return c->model.r.identity.media_type == TARVO_MEDIA__AUDIO;
}

// The audio format of a record as a format set; false when the record has none.
bool read_format_set(const zgcp_packet_t *packet, zgcp_raw_offset_t offset, tarvo_formats_t *out)
{
    *out = tarvo_formats_t{};
    tarvo_media_format_t mf{};
    // Offset 0 stands for "no format record" and is not handed to the parser. In that case, and
    // when parsing fails, `out` stays empty because it was reset first.
    if (!offset || zrcp_get_media_format_record(packet, offset, ZRCP_MEDIA_TYPE__AUDIO, &mf) != KVO_SUCCESS)
        return false;
    // The record comes in two shapes: a whole set, taken over as it is, or a single format, turned
    // into a set below.
    if (mf.head.is_set) {
        *out = mf.formats.audio_set;
        return true;
    }
    // An encoding of 0 is not added, so a single format with a rate and no encoding gives a set
    // that holds the rate alone and still counts as read.
    out->samplerate = mf.formats.audio.samplerate;
    if (mf.formats.audio.encoding)
        tarvo_formats_add_encoding(out, mf.formats.audio.encoding);
    return true;
}

// legacy_encodings is derived from the format set, so both must change together. When the set is
// equal to the stored one, neither is touched and no change is reported.
void store_formats(zr_txchannel_t *c, const tarvo_formats_t *set, bool *changed)
{
    const tarvo_formats_t *now = zrm_txchannel_get_audio_formats(&c->model);
    if (now && tarvo_formats_equals(now, set))
        return;
    zrm_txchannel_set_audio_formats(&c->model, set);
    tarvo_formats_get_legacy_encodings(set, &c->legacy_encodings);
    *changed = true;
}

// The counterpart of store_formats for a record without a readable format. A set that is already
// empty is no change, which keeps repeated records of this kind from reporting one again.
void clear_formats(zr_txchannel_t *c, bool *changed)
{
    const tarvo_formats_t *now = zrm_txchannel_get_audio_formats(&c->model);
    const tarvo_formats_t empty{};
    if (now && tarvo_formats_equals(now, &empty))
        return;
    zrm_txchannel_zero_audio_formats(&c->model);
    c->legacy_encodings = tarvo_legacy_encodings_t{};
    *changed = true;
}

// Raises `*changed` on a difference and otherwise leaves it alone, so one flag gathers the result
// of a whole update. The caller has to initialise it, because nothing here sets it to false.
template <class T>
void set_value(T &field, T value, bool *changed)
{
    if (field != value) {
        field = value;
        *changed = true;
    }
}

// Null is taken as the empty string, so a missing label clears the stored name. The comparison
// stops at the field's size, and `*changed` is raised in the same way as in set_value.
void set_name(tarvo_name_t &field, const char *value, bool *changed)
{
    const char *v = value ? value : "";
    if (std::strncmp(field, v, sizeof(tarvo_name_t)) != 0) {
        zr_copy_name(field, v);
        *changed = true;
    }
}

// Offset 0 means the string is absent and gives null, which set_name then stores as an empty name.
const char *packet_string(const zgcp_packet_t *packet, zgcp_raw_offset_t offset)
{
    return offset ? zgcp_offset_resolve_str_len(packet, offset, 0, nullptr) : nullptr;
}

// Sends a request whose body `write` builds; marks the channel stale once it went out.
template <class Write>
kvo_error_t send_channel_request(zr_txchannel_t *c, zr_device_response_fn *fn, tarvo_request_id_t *request_id,
                                 zgcp_opcode_t opcode, Write write)
{
    return zr_tx_send_request(c->device, fn, request_id, opcode, ZR_DEVICE_CODE_NULL, write,
                              [c] { zr_txchannel_mark_stale(c); });
}

// A switch (enable, mute) whose body names the channel alone.
kvo_error_t send_switch_request(zr_txchannel_t *c, zr_device_response_fn *fn, tarvo_request_id_t *request_id,
                                zgcp_opcode_t opcode)
{
    if (kvo_error_t err = zr_channel__check_setter(c, request_id))
        return err;
    // Copied out so the body builder captures a plain number. These requests name the channel by
    // its global id, while the read-only request below uses the media id together with the media
    // type.
    const uint16_t id = c->model.r.identity.id;
    return send_channel_request(c, fn, request_id, opcode, [id](zgcp_packet_buf_t *p) -> kvo_error_t {
        return zr_tx_write_id_range(p, id);
    });
}

} // namespace

// Channels normally sit at index id - 1, so id 5 is looked for in tx[4] first. The scan covers a
// table in another order. An id above num_tx is refused at once, so the scan finds no channel
// numbered beyond the table's size.
zr_txchannel_t *zr_device__txchannel_with_global_id(const zr_device_t *device, uint16_t id)
{
    if (!device || id == 0 || id > device->num_tx)
        return nullptr;
    zr_txchannel_t *c = device->tx[id - 1];
    if (c && c->model.r.identity.id == id)
        return c;
    for (uint16_t i = 0; i < device->num_tx; ++i) {
        if (device->tx[i] && device->tx[i]->model.r.identity.id == id)
            return device->tx[i];
    }
    return nullptr;
}

// Applies a 2.0.4 channel record to the model. `*changed` is raised if a stored value differs and
// is not reset here, so a caller can pass one flag through several records.
kvo_error_t zr_txchannel_update(zr_txchannel_t *c, const zrcp_204_tx_channel_t *record,
                                const zgcp_packet_t *packet, bool *changed)
{
    if (!c || !record || !packet || !changed)
        return KVO_ERR_INVALIDPARAMETER;
    // Such a record describes audio only. The refusal comes before the stale mark is cleared, so a
    // channel of another type stays as it was.
    if (!is_audio(c))
        return KVO_ERR_INVALIDPARAMETER;
    zrm_txchannel_t &m = c->model;
    c->stale = false;
    // The record has a single id, which serves as both the global and the media id.
    const uint16_t id = zrcp_204_tx_channel_id(record);
    set_value(m.r.identity.id, id, changed);
    set_value(m.r.identity.media_id, id, changed);
    const uint16_t wire = zrcp_204_tx_channel_flags(record);
    // Bits 1 to 3 of the wire flags become bits 0 to 2 of the configuration flags. Wire 0x000A,
    // for example, gives (10 >> 1) & 7 = 5, and bit 0 is dropped.
    const auto flags = static_cast<zrm_txchannel_config_flags_t>((wire >> 1) & 7);
    set_value(m.config_flags, flags, changed);
    // The one label of this record goes into the default name. The configured name is emptied so
    // that an earlier one does not stay on the channel.
    set_name(m.r.identity.configured_name, nullptr, changed);
    set_name(m.r.identity.default_name, zrcp_204_tx_channel_label(record, packet), changed);
    tarvo_formats_t set{};
    const zgcp_raw_offset_t fmt = zgcp_raw_offset_load(record->_format);
    if (read_format_set(packet, fmt, &set))
        store_formats(c, &set, changed);
    else
        clear_formats(c, changed);
    // Without the flag the level is overwritten with the marker. With it, the stored level is
    // kept, since no level is read from the record here.
    if (!(wire & ZRCP_TX_CHANNEL_FLAG_SUPPORTS_DBU))
        set_value(m.audio.dbu, kNoLevel, changed);
    return KVO_SUCCESS;
}

// Applies a media resource record, for audio, video and ancillary channels alike. It follows the
// same `*changed` rule as zr_txchannel_update, but takes separate global and media ids and both
// names from the record.
kvo_error_t zr_txchannel_media_update(zr_txchannel_t *c, const zrcp_raw_resource_t *record,
                                      const zgcp_packet_t *packet, bool *changed)
{
    if (!c || !record || !packet || !changed)
        return KVO_ERR_INVALIDPARAMETER;
    zrcp_resource_alloc_t f{};
    zrcp_resource_read_fields(record, &f, nullptr);
    zrm_txchannel_t &m = c->model;
    // A channel keeps the media type the capabilities gave it; a record naming another (or none)
    // is not this channel's.
    const tarvo_media_type_t media = zr_media_type_from_wire(f.ident.mtype);
    // Checked before the first write, so a mismatch leaves the model and the stale mark untouched.
    if (media != m.r.identity.media_type)
        return KVO_ERR_INVALIDDATA;
    zrm_media_status_t status{};
    status.ext = f.ext_status;
    status.proc = f.processing_status;
    tarvo_encryption_scheme_t scheme = TARVO_ENCRYPTION__NONE;
    // Scheme 1 is entered in the media status as well as in the channel's scheme, while scheme 2
    // goes into the channel's scheme alone. Other values leave both at none.
    if (f.encrypt.scheme == 1) {
        status.encrypt = TARVO_ENCRYPTION__HDCP;
        scheme = TARVO_ENCRYPTION__HDCP;
    } else if (f.encrypt.scheme == 2) {
        scheme = TARVO_ENCRYPTION__AES_CTR256;
    }
    c->stale = false;
    set_value(m.r.identity.id, f.ident.res_id, changed);
    // Built up from zero, so a flag missing from the record is cleared in the model as well.
    uint16_t config = 0;
    if (f.flags & ZRCP_TX_CHANNEL_FLAG_ENABLED)
        config |= ZRM_TXCHANNEL_CONFIG_FLAG_ENABLED;
    if (f.flags & ZRCP_TX_CHANNEL_FLAG_ADVERT)
        config |= ZRM_TXCHANNEL_CONFIG_FLAG_ADVERTISE;
    if (f.flags & ZRCP_TX_CHANNEL_FLAG_MUTED)
        config |= ZRM_TXCHANNEL_CONFIG_FLAG_MUTED;
    if (f.flags & ZRCP_TX_CHANNEL_FLAG_ENCRYPTED)
        config |= ZRM_TXCHANNEL_CONFIG_FLAG_ENCRYPTED;
    set_value(m.config_flags, static_cast<zrm_txchannel_config_flags_t>(config), changed);
    const auto status_flags = static_cast<zrm_txchannel_status_flags_t>(
        (f.flags & ZRCP_TX_CHANNEL_FLAG_CHANNEL_RDONLY) ? ZRM_TXCHANNEL_STATUS_FLAG_READONLY : 0);
    set_value(m.status_flags, status_flags, changed);
    set_name(m.r.identity.configured_name, packet_string(packet, f.label), changed);
    set_name(m.r.identity.default_name, packet_string(packet, f.default_label), changed);
    set_value(m.r.identity.media_id, f.ident.media_id, changed);
    if (!zrm_media_status_equal(&m.media_status, &status)) {
        m.media_status = status;
        *changed = true;
    }
    set_value(m.r.identity.display_group_id, f.display_group_id, changed);
    if (media == TARVO_MEDIA__VIDEO) {
        tarvo_video_format_t v;
        // An unreadable format is replaced by the invalid value, so the channel does not go on
        // showing a format that its latest record no longer gives. Ancillary formats below are
        // handled in the same way.
        if (zrcp_get_video_format(packet, f.format, &v) != KVO_SUCCESS)
            tarvo_video_format_init_invalid(&v);
        const tarvo_video_format_t *now = zrm_txchannel_get_video_formats(&m);
        if (!now || !tarvo_video_format_equals(now, &v)) {
            zrm_txchannel_set_video_format(&m, &v);
            *changed = true;
        }
    } else if (media == TARVO_MEDIA__ANCIL) {
        tarvo_ancillary_format_t a;
        if (zrcp_get_ancil_format(packet, f.format, &a) != KVO_SUCCESS)
            tarvo_ancillary_format_init_invalid(&a);
        const tarvo_ancillary_format_t *now = zrm_txchannel_get_ancillary_format(&m);
        if (!now || !tarvo_ancillary_format_equals(now, &a)) {
            zrm_txchannel_set_ancil_format(&m, &a);
            *changed = true;
        }
    } else {
        tarvo_formats_t set{};
        if (read_format_set(packet, f.format, &set))
            store_formats(c, &set, changed);
        else
            clear_formats(c, changed);
    }
    set_value(m.encryption_scheme, scheme, changed);
    // The level belongs to the audio part of the model, so the test on the media type keeps other
    // channels' records from writing there.
    if (media == TARVO_MEDIA__AUDIO && !(f.flags & ZRCP_TX_CHANNEL_FLAG_SUPPORTS_DBU))
        set_value(m.audio.dbu, kNoLevel, changed);
    return KVO_SUCCESS;
}

// Sets or clears bits in the local model and sends nothing. `flags` may hold several bits, and the
// bits outside it keep their value.
void zr_txchannel_set_flag_internal(zr_txchannel_t *c, uint16_t flags, bool on)
{
    if (!c)
        return;
    const auto f = static_cast<zrm_txchannel_config_flags_t>(flags);
    c->model.config_flags = static_cast<zrm_txchannel_config_flags_t>(on ? (c->model.config_flags | f)
                                                                         : (c->model.config_flags & ~f));
}

// Returns early for a channel that is already stale, so the component is marked once per
// fresh-to-stale step. No event is raised; zr_txchannel_mark_stale_component_with_event is the
// variant that does.
void zr_txchannel_mark_stale(zr_txchannel_t *c)
{
    if (!c || c->stale)
        return;
    c->stale = true;
    zr_device_mark_component_stale_inner(c->device, ZR_DEVICE_COMPONENT_TXCHANNELS, MARK_STALE__NO_EVENTS);
}

// Returns whether the channel was fresh before the call.
bool zr_txchannel_mark_stale_component_with_event(zr_txchannel_t *c)
{
    if (!c)
        return false;
    const bool was_fresh = !c->stale;
    c->stale = true;
    // Marking the component raises the stale event itself when it was fresh.
    const bool component_stale = zr_device_is_component_stale(c->device, ZR_DEVICE_COMPONENT_TXCHANNELS);
    // The component's state has to be read before this call changes it. If the component was
    // already stale, marking it raises nothing, so the event for a newly stale channel is fired by
    // hand below; otherwise it would be lost.
    zr_device_mark_component_stale_inner(c->device, ZR_DEVICE_COMPONENT_TXCHANNELS, MARK_STALE__DEFAULT);
    if (was_fresh && component_stale)
        zr_device_fire_changes(c->device, ZR_DEVICE_CHANGE_FLAG_STALE);
    return was_fresh;
}

extern "C" {

// Takes a zero-based position, not an id, and answers null past the end. The entry itself may also
// be null.
zr_txchannel_t *zr_device_txchannel_at_index(const zr_device_t *device, uint16_t index)
{
    return device && index < device->num_tx ? device->tx[index] : nullptr;
}

zr_txchannel_t *zr_device_txchannel_with_id(const zr_device_t *device, uint16_t id)
{
    return zr_device__txchannel_with_global_id(device, id);
}

zr_txchannel_t *zr_device_get_txchannel_by_id(const zr_device_t *device, uint16_t id)
{
    return zr_device__txchannel_with_global_id(device, id);
}

zr_device_t *zr_txchannel_get_device(const zr_txchannel_t *c)
{
    return c ? c->device : nullptr;
}

// Answers the media id, although the test for a valid channel looks at the global id.
// zr_txchannel_get_global_id gives the other number.
uint16_t zr_txchannel_get_id(const zr_txchannel_t *c)
{
    return has_id(c) ? c->model.r.identity.media_id : 0;
}

uint16_t zr_txchannel_get_global_id(const zr_txchannel_t *c)
{
    return c ? c->model.r.identity.id : 0;
}

tarvo_media_type_t zr_txchannel_get_media_type(const zr_txchannel_t *c)
{
    return c ? c->model.r.identity.media_type : TARVO_MEDIA__UNDEF;
}

bool zr_txchannel_is_stale(const zr_txchannel_t *c)
{
    return c && c->stale;
}

bool zr_txchannel_is_enabled(const zr_txchannel_t *c)
{
    return c && (c->model.config_flags & ZRM_TXCHANNEL_CONFIG_FLAG_ENABLED);
}

bool zr_txchannel_is_muted(const zr_txchannel_t *c)
{
    return c && (c->model.config_flags & ZRM_TXCHANNEL_CONFIG_FLAG_MUTED);
}

bool zr_txchannel_is_read_only(const zr_txchannel_t *c)
{
    return c && zrm_txchannel_is_read_only(&c->model);
}

// Has two special answers: kNoChannel for a missing channel, and kNoLevel, read from the model,
// for a channel without level support.
int16_t zr_txchannel_get_signal_reflevel(const zr_txchannel_t *c)
{
    return has_id(c) ? c->model.audio.dbu : kNoChannel;
}

uint16_t zr_txchannel_get_extstatus(const zr_txchannel_t *c)
{
    return c ? c->model.media_status.ext : 0;
}

uint16_t zr_txchannel_get_display_group_id(const zr_txchannel_t *c)
{
    return c ? c->model.r.identity.display_group_id : 0;
}

tarvo_encryption_scheme_t zr_txchannel_get_encryption_scheme(const zr_txchannel_t *c)
{
    return c ? c->model.encryption_scheme : TARVO_ENCRYPTION__NONE;
}

const tarvo_formats_t *zr_txchannel_get_formats(const zr_txchannel_t *c)
{
    return has_id(c) && is_audio(c) ? zrm_txchannel_get_audio_formats(&c->model) : nullptr;
}

tarvo_samplerate_t zr_txchannel_get_sample_rate(const zr_txchannel_t *c)
{
    const tarvo_formats_t *f = zr_txchannel_get_formats(c);
    return f ? f->samplerate : 0;
}

uint16_t zr_txchannel_num_encodings(const zr_txchannel_t *c)
{
    return has_id(c) ? c->legacy_encodings.n : 0;
}

tarvo_encoding_t zr_txchannel_encoding_at_index(const zr_txchannel_t *c, uint16_t index)
{
    // The index must be below the stored count and also below 8, so a larger count cannot lead to
    // a read past the eighth entry.
    if (!has_id(c) || index >= c->legacy_encodings.n || index >= 8)
        return 0;
    return c->legacy_encodings.encodings[index];
}

kvo_error_t zr_txchannel_get_preferred_format(const zr_txchannel_t *c, tarvo_format_t *format)
{
    if (!c || !format)
        return KVO_ERR_INVALIDPARAMETER;
    if (!has_id(c))
        return KVO_ERR_INVALIDSTATE;
    const tarvo_formats_t *f = zrm_txchannel_get_audio_formats(&c->model);
    // Both the rate and the native encoding must be known. `format` is written only on success, so
    // a failing call leaves the caller's value alone.
    if (!f || !f->samplerate || !f->native)
        return KVO_ERR_NOTFOUND;
    format->samplerate = f->samplerate;
    format->encoding = f->native;
    return KVO_SUCCESS;
}

// Sends the request but does not change the local flag. zr_txchannel_is_enabled goes on giving the
// old answer until the model is updated. Muting below works in the same way.
kvo_error_t zr_txchannel_set_enabled(zr_txchannel_t *c, zr_device_response_fn *fn,
                                     tarvo_request_id_t *request_id, bool enabled)
{
    return send_switch_request(c, fn, request_id,
                               enabled ? ZRCP_OP_TX_channel_enable : ZRCP_OP_TX_channel_disable);
}

kvo_error_t zr_txchannel_set_muted(zr_txchannel_t *c, zr_device_response_fn *fn,
                                   tarvo_request_id_t *request_id, bool muted)
{
    return send_switch_request(c, fn, request_id,
                               muted ? ZRCP_OP_TX_channel_mute : ZRCP_OP_TX_channel_unmute);
}

kvo_error_t zr_txchannel_set_signal_reflevel(zr_txchannel_t *c, zr_device_response_fn *fn,
                                             tarvo_request_id_t *request_id, int16_t dbu)
{
    if (kvo_error_t err = zr_channel__check_setter(c, request_id))
        return err;
    // Levels exist for audio channels only.
    if (!is_audio(c))
        return KVO_ERR_NOTSUPPORTED;
    const uint16_t id = c->model.r.identity.id;
    return send_channel_request(c, fn, request_id, ZRCP_OP_TX_channel_dbu_set,
                                [id, dbu](zgcp_packet_buf_t *p) -> kvo_error_t {
                                    // The message is an array holding one entry, the channel's
                                    // global id with its level. A failure of either step is
                                    // reported as lack of packet space.
                                    if (!zgcp_array_msg_init(p) || !zrcp_tx_channel_dbu_alloc(p, 0, id, dbu))
                                        return KVO_ERR_NOMEMORY;
                                    return KVO_SUCCESS;
                                });
}

kvo_error_t zr_txchannel_set_read_only(zr_txchannel_t *c, zr_device_response_fn *fn,
                                       tarvo_request_id_t *request_id, bool enable)
{
    if (kvo_error_t err = zr_channel__check_setter(c, request_id))
        return err;
    // Nothing is sent when the model already shows the wanted state. The caller gets KVO_ERR_DONE
    // and must not wait for a response.
    if (zrm_txchannel_is_read_only(&c->model) == enable)
        return KVO_ERR_DONE;
    const auto media = static_cast<zrcp_media_type_t>(c->model.r.identity.media_type);
    // The media id is unique only within its media type, so the range below carries both.
    const uint16_t id = c->model.r.identity.media_id;
    return send_channel_request(
        c, fn, request_id,
        enable ? ZRCP_OP_TX_media_channel_read_only_enable : ZRCP_OP_TX_media_channel_read_only_disable,
        [media, id](zgcp_packet_buf_t *p) -> kvo_error_t {
            if (!zrcp_media_query_range_init(p) || !zrcp_media_query_range_add_range(p, media, 0, id))
                return KVO_ERR_NOMEMORY;
            return KVO_SUCCESS;
        });
}

const char *zr_txchannel_get_display_group_name(const zr_txchannel_t *c)
{
    if (!c || !c->device || !c->device->model)
        return nullptr;
    return zrm_display_group_name_for_id(c->device->model, c->model.r.identity.display_group_id);
}

const tarvo_video_format_t *zr_txchannel_get_video_format(const zr_txchannel_t *c)
{
    if (!has_id(c) || c->model.r.identity.media_type != TARVO_MEDIA__VIDEO)
        return nullptr;
    return zrm_txchannel_get_video_formats(&c->model);
}

} // extern "C"
