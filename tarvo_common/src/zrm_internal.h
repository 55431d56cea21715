// Helpers shared by the routing-model sources.
#pragma once

#include "zrm_device.h"

namespace zrm {

uint8_t *record_at(const zrm_resource_handle_media_array_t &m, size_t i);
bool media_array_index(tarvo_media_type_t media_type, unsigned *index);
// An id set over caller bytes whose largest id is max_id (a set of 8192 bytes still has 16-bit ids).
void idset_on_buffer(zrm_idset_t *set, uint8_t *bytes, uint32_t num_bytes, uint16_t max_id);
const zrm_settings_t *capabilities_for(const zrm_device_t *d, tarvo_media_type_t media_type);

template <typename T> T *handle_at(const zrm_resource_handle_array_t *a, uint32_t i)
{
    return a && a->r && i < a->curr ? static_cast<T *>(a->r[i].ptr) : nullptr;
}

template <typename T> T *with_id(const zrm_resource_handle_array_t *a, tarvo_id_t id)
{
    return id ? handle_at<T>(a, id - 1u) : nullptr;
}

// By media type: the media array's record id - 1 while id is within the current count (count);
// by combined id for TARVO_MEDIA__ALL.
template <typename T>
T *media_with_id(const zrm_resource_by_media_t &res, tarvo_media_type_t media_type, tarvo_id_t id, uint16_t count)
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

// Text field or NULL when empty.
inline const char *or_null(const char *name) { return name && name[0] ? name : nullptr; }

// Configured name, else default name, else NULL.
inline const char *display_name(const zrm_resource_identity_t &ident)
{
    if (ident.configured_name[0])
        return ident.configured_name;
    return or_null(ident.default_name);
}

} // namespace zrm
