// The one walker for chains of offsets inside a packet.
#include <algorithm>

#include "zgcp_internal.h"

using namespace zgcp;

extern "C" {

void zgcp_offset_walk_init(zgcp_offset_walk_t *walk, const zgcp_packet_t *packet, uint32_t lower_bound,
                           zgcp_walk_direction_t direction)
{
    if (!walk)
        return;
    walk->packet = packet;
    walk->lower_bound = lower_bound;
    walk->upper_bound = 0;
    walk->steps = 0;
    walk->direction = direction;
}

const void *zgcp_offset_walk_next(zgcp_offset_walk_t *walk, zgcp_raw_offset_t next,
                                  zgcp_offset_align_t alignment, size_t min_size)
{
    if (!walk || !walk->packet || next == 0)
        return nullptr;
    // Every accepted item narrows the window, so this bound is never the one that stops a
    // well-formed chain; it keeps the walk finite even if the window logic were bypassed.
    if (walk->steps >= packet_size(walk->packet))
        return nullptr;
    const size_t item = std::max<size_t>(min_size, 1);
    const void *p = zgcp_offset_resolve_sized(walk->packet, next, walk->lower_bound, walk->upper_bound,
                                              alignment, item, nullptr);
    if (!p)
        return nullptr;
    const uint32_t off = host(next);
    if (walk->direction == ZGCP_WALK_BACKWARD)
        walk->upper_bound = off;
    else
        walk->lower_bound = static_cast<uint32_t>(off + item);
    ++walk->steps;
    return p;
}

} // extern "C"
