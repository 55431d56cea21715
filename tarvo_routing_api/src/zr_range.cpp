// Id ranges of requests: checked against a count before the answer applies them, and read back
// to tell how far a paged query has got.
#include <algorithm>

#include "zr_private.h"
#include "zrcp_head.h"
#include "zrcp_media_resource.h"

namespace {

constexpr uint32_t kPastEveryId = 0x10000;

// {0, n} asks for the id n; any other range starts at its start.
uint32_t first_id(const zrcp_range_t *r)
{
    const uint16_t start = zrcp_range_start(r);
    return start ? start : zrcp_range_end(r);
}

} // namespace

bool zr_check_zrcp_range(uint16_t *start, uint16_t *end, uint16_t max)
{
    if (*start == 0) {
        if (*end < 1 || *end > max)
            return false;
        *start = *end;
        return true;
    }
    if (*end >= 1 && *end <= max)
        return *end >= *start;
    *end = max;
    return *start <= max;
}

uint32_t zr_walk_position(const zr_device_t *device, const zgcp_packet_t *query, zr_walk_ids ids)
{
    uint32_t from = kPastEveryId;
    if (ids == zr_walk_ids::plain) {
        const unsigned n = zrcp_query_range_count(query);
        for (unsigned i = 0; i < n; ++i)
            from = std::min(from, first_id(zrcp_query_range_at_index(query, i)));
        return from;
    }
    const unsigned n = zrcp_media_query_range_count(query);
    if (ids == zr_walk_ids::any_media) {
        for (unsigned i = 0; i < n; ++i)
            from = std::min(from, first_id(&zrcp_media_query_range_at_index(query, i)->range));
        return from;
    }
    uint32_t position = 0;
    for (tarvo_media_type_t type : {TARVO_MEDIA__AUDIO, TARVO_MEDIA__VIDEO, TARVO_MEDIA__ANCIL}) {
        if (!zr_device_is_media_type_supported(device, type))
            continue;
        from = kPastEveryId;
        for (unsigned i = 0; i < n; ++i) {
            const zrcp_media_range_t *r = zrcp_media_query_range_at_index(query, i);
            const zrcp_media_type_t m = zrcp_media_range_media(r);
            if (m == ZRCP_MEDIA_TYPE__ALL || m == static_cast<zrcp_media_type_t>(type))
                from = std::min(from, first_id(&r->range));
        }
        position += from;
    }
    return position;
}
