// Helpers shared by the routing-model sources.
#pragma once

#include "zrm_device.h"

namespace zrm {

uint8_t *record_at(const zrm_resource_handle_media_array_t &m, size_t i);
bool media_array_index(tarvo_media_type_t media_type, unsigned *index);
// An id set over caller bytes whose largest id is max_id (a set of 8192 bytes still has 16-bit ids).
void idset_on_buffer(zrm_idset_t *set, uint8_t *bytes, uint32_t num_bytes, uint16_t max_id);
// The same over bytes that are zero already (a zero-filled pool), which it leaves untouched.
void idset_on_zeroed_buffer(zrm_idset_t *set, uint8_t *bytes, uint32_t num_bytes, uint16_t max_id);
const zrm_settings_t *capabilities_for(const zrm_device_t *d, tarvo_media_type_t media_type);

template <typename T>
T *handle_at(const zrm_resource_handle_array_t *a, uint32_t i)
{
    return a && a->r && i < a->curr ? static_cast<T *>(a->r[i].ptr) : nullptr;
}

template <typename T>
T *with_id(const zrm_resource_handle_array_t *a, tarvo_id_t id)
{
    return id ? handle_at<T>(a, id - 1u) : nullptr;
}

// By media type: the media array's record id - 1 while id is within the current count (count);
// by combined id for TARVO_MEDIA__ALL.
template <typename T>
T *media_with_id(const zrm_resource_by_media_t &res, tarvo_media_type_t media_type, tarvo_id_t id,
                 uint16_t count)
{
    if (id == 0)
        return nullptr;
    if (media_type == TARVO_MEDIA__ALL)
        return with_id<T>(&res.full, id);
    unsigned index;
    if (!media_array_index(media_type, &index))
        return nullptr;
    const zrm_resource_handle_media_array_t &m = res.media[index];
    if (id > count || id > m.a.limit)
        return nullptr;
    return static_cast<T *>(m.a.r[id - 1].ptr);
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
    return i < usable_interfaces(f) ? f->interfaces[i] : nullptr;
}

template <typename F>
uint16_t active_interface_map(const F *f)
{
    uint16_t map = 0;
    for (uint16_t i = 0; i < usable_interfaces(f) && i < 16; ++i) {
        if (f->interfaces[i]->status == ZRM_INTERFACE_STATUS_ACTIVE)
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
