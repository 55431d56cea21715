// Helpers shared by the routing-model sources.
#pragma once

#include "zrm_device.h"

namespace zrm {

// ---- Memory and records (zrm_records.cpp) ----

// Zeroed bytes charged to the model and its budget: KVO_ERR_NOBUFS beyond either, KVO_ERR_NOMEMORY
// when the system has none. give() frees and gives the bytes back.
kvo_error_t take(zrm_device_t *d, size_t bytes, void **out);
void give(zrm_device_t *d, void *p, size_t bytes);

enum class Kind {
    rx_flows,
    rx_channels,
    tx_flows,
    tx_channels,
    tx_labels
};
constexpr unsigned kNumKinds = 5;
zrm_resource_by_media_t &records_of(zrm_device_t *d, Kind k);

// The record of a media id, or none (no record was made for it).
void *record_for_id(const zrm_resource_handle_media_array_t &m, uint32_t id);
// Entry i of the combined array (active records of audio, video, ancillary by id), or none.
void *combined_at(const zrm_resource_by_media_t &res, uint32_t i);
// Gives every record its combined id (0 when inactive) and counts the active ones.
void number_records(zrm_resource_by_media_t &res);
// Makes records for media ids first .. first + n - 1 (none of which has one) in one block, linked
// and numbered; with `spare`, the media type's spare record (n 1, no id).
kvo_error_t make_records(zrm_device_t *d, Kind k, unsigned media_index, uint16_t first, uint16_t n,
                         bool spare);
// The record of an active media id, made when it has none (flows, as the device lists them).
kvo_error_t record_for_use(zrm_device_t *d, Kind k, tarvo_media_type_t media_type, uint32_t id, void **out);
template <class F>
kvo_error_t flow_for_use(zrm_device_t *d, Kind k, tarvo_media_type_t media_type, uint32_t id, F **flow)
{
    if (!flow)
        return KVO_ERR_INVALIDPARAMETER;
    void *rec = nullptr;
    const kvo_error_t err = record_for_use(d, k, media_type, id, &rec);
    *flow = static_cast<F *>(rec);
    return err;
}
// Makes a record for every id from 1 to count that has none.
kvo_error_t make_missing(zrm_device_t *d, Kind k, unsigned media_index, uint16_t count);
// Format-option lists for the receive channels made so far, and their release.
kvo_error_t format_lists_for_made(zrm_device_t *d, unsigned media_index, uint16_t length);
void free_format_lists(zrm_device_t *d, zrm_resource_handle_media_array_t &m);
// Frees every block and handle array of the records; the bytes they held.
size_t free_records(zrm_resource_by_media_t &res);

// Back pointer and format head of a record as it is made (zrm_rx.cpp, zrm_tx.cpp).
void init_rx_record(zrm_rxchannel_t *c, zrm_rx_t *rx);
void init_rx_record(zrm_rxflow_t *f, zrm_rx_t *rx);
void init_tx_record(zrm_txchannel_t *c, zrm_tx_t *tx);
void init_tx_record(zrm_txflow_t *f, zrm_tx_t *tx);
void init_tx_record(zrm_txlabel_t *l, zrm_tx_t *tx);

// ---- Shared helpers ----

bool media_array_index(tarvo_media_type_t media_type, unsigned *index);
// An id set over caller bytes whose largest id is max_id (a set of 8192 bytes still has 16-bit ids).
void idset_on_buffer(zrm_idset_t *set, uint8_t *bytes, uint32_t num_bytes, uint16_t max_id);
const zrm_settings_t *capabilities_for(const zrm_device_t *d, tarvo_media_type_t media_type);

template <typename T>
T *handle_at(const zrm_resource_by_media_t &res, uint32_t i)
{
    return static_cast<T *>(combined_at(res, i));
}

template <typename T>
T *with_id(const zrm_resource_by_media_t &res, tarvo_id_t id)
{
    return id ? handle_at<T>(res, id - 1u) : nullptr;
}

// By media type: the record of that media id while id is within the current count (count); by
// combined id for TARVO_MEDIA__ALL.
template <typename T>
T *media_with_id(const zrm_resource_by_media_t &res, tarvo_media_type_t media_type, tarvo_id_t id,
                 uint16_t count)
{
    if (id == 0)
        return nullptr;
    if (media_type == TARVO_MEDIA__ALL)
        return with_id<T>(res, id);
    unsigned index;
    if (!media_array_index(media_type, &index))
        return nullptr;
    const zrm_resource_handle_media_array_t &m = res.media[index];
    if (id > count || id > m.a.limit)
        return nullptr;
    return static_cast<T *>(record_for_id(m, id));
}

// Addresses as the model compares them: two unset addresses are equal.
inline bool addr_equal(const kvo_sockaddr_t *a, const kvo_sockaddr_t *b)
{
    if (a->_.sa.sa_family == AF_UNSPEC && b->_.sa.sa_family == AF_UNSPEC)
        return true;
    return kvo_sockaddr_equal(a, b);
}

// Format setters shared by channels (format sets) and flows (single formats) of both sides.
void set_audio_formats(tarvo_media_format_t *f, const tarvo_formats_t *formats);
void zero_audio_formats(tarvo_media_format_t *f);
void set_video_format(tarvo_media_format_t *f, const tarvo_video_format_t *format);
void set_ancil_format(tarvo_media_format_t *f, const tarvo_ancillary_format_t *format);
void set_audio_encoding(tarvo_media_format_t *f, tarvo_encoding_t encoding);
void set_audio_samplerate(tarvo_media_format_t *f, tarvo_samplerate_t rate);
inline const tarvo_media_format_t *defined_format(const tarvo_media_format_t *f)
{
    return f->head.media_type != TARVO_MEDIA__UNDEF ? f : nullptr;
}
void copy_group_name(const char *group_name, tarvo_secure_flow_group_name_t out);

// The media type of a record: its array's, or its format's for records outside a model.
template <typename R>
tarvo_media_type_t record_media(const R *r, const tarvo_media_format_t &format)
{
    return r->r.identity.media_type != TARVO_MEDIA__UNDEF ? r->r.identity.media_type : format.head.media_type;
}

// Interfaces of a flow of either side that are both in use and backed by records.
template <typename F>
uint16_t usable_interfaces(const F *f)
{
    if (!f || !f->interfaces)
        return 0;
    return f->num_interfaces < f->max_interfaces ? f->num_interfaces : f->max_interfaces;
}

template <typename F>
const zrm_xflow_interface_t *interface_at(const F *f, uint16_t i)
{
    return i < usable_interfaces(f) ? &f->interfaces[i] : nullptr;
}

template <typename F>
uint16_t active_interface_map(const F *f)
{
    uint16_t map = 0;
    for (uint16_t i = 0; i < usable_interfaces(f) && i < 16; ++i) {
        if (f->interfaces[i].status == ZRM_INTERFACE_STATUS_ACTIVE)
            map = static_cast<uint16_t>(map | (1u << i));
    }
    return map;
}

// Audio flows use their own scheme, video flows the media status's; others have none.
template <typename F>
tarvo_encryption_scheme_t flow_encryption_scheme(const F *f, tarvo_media_type_t media)
{
    switch (media) {
    case TARVO_MEDIA__AUDIO:
        return f->encryption_scheme;
    case TARVO_MEDIA__VIDEO:
        return f->media_status.encrypt;
    default:
        return TARVO_ENCRYPTION__NONE;
    }
}

// Text field or NULL when empty.
inline const char *or_null(const char *name)
{
    return name && name[0] ? name : nullptr;
}

// Configured name, else default name, else NULL.
inline const char *display_name(const zrm_resource_identity_t &ident)
{
    if (ident.configured_name[0])
        return ident.configured_name;
    return or_null(ident.default_name);
}

} // namespace zrm
