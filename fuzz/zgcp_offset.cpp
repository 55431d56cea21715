// Offset, string and array resolution and the offset walker over an arbitrary received packet.
// The first 8 input bytes choose the offsets and bounds; the rest is the packet, in a buffer of
// exactly its length so that any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zgcp.h"

namespace {

volatile uint8_t g_sink;

void touch(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        g_sink = b[i];
}

void walk(const zgcp_packet_t *packet, zgcp_raw_offset_t first, zgcp_walk_direction_t dir,
          zgcp_offset_align_t align, size_t min_size)
{
    zgcp_offset_walk_t w;
    zgcp_offset_walk_init(&w, packet, 0, dir);
    const size_t item = min_size < 2 ? 2 : min_size;
    zgcp_raw_offset_t next = first;
    for (const void *p; (p = zgcp_offset_walk_next(&w, next, align, item));) {
        touch(p, item);
        next = zgcp_raw_offset_load(p);
    }
    if (w.steps > zgcp_size(&packet->head))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8 + ZGCP_HEAD_SIZE)
        return 0;
    const uint8_t *param = data;
    std::vector<uint8_t> mem(data + 8, data + size);
    const auto *packet = reinterpret_cast<const zgcp_packet_t *>(mem.data());
    if (!zgcp_verify_size(&packet->head, mem.size()))
        return 0;
    mem.resize(zgcp_size(&packet->head)); // only the stated bytes are the packet
    mem.shrink_to_fit();
    packet = reinterpret_cast<const zgcp_packet_t *>(mem.data());

    zgcp_raw_offset_t off;
    std::memcpy(&off, param, 2);
    const uint32_t lower = param[2];
    const uint32_t upper = param[3] ? param[3] * 2u : 0;
    const auto align = static_cast<zgcp_offset_align_t>(param[4] & 3);
    const size_t min_size = param[5];

    size_t room = 0;
    if (const void *p = zgcp_offset_resolve_sized(packet, off, lower, upper, align, min_size, &room)) {
        if (room < min_size)
            __builtin_trap();
        touch(p, room);
    }
    uint32_t len = 0;
    if (const char *s = zgcp_offset_resolve_str_len(packet, off, lower, &len))
        touch(s, len + 1);
    if (const char *s = zgcp_get_string(packet, off, lower, upper, &len))
        touch(s, len + 1);
    if (const zgcp_offset_array_t *a = zgcp_offset_array_resolve(packet, off, lower)) {
        for (unsigned i = 0; i <= a->_count; ++i)
            g_sink = static_cast<uint8_t>(zgcp_offset_array_get_element(a, i));
    }
    walk(packet, off, ZGCP_WALK_FORWARD, align, min_size);
    walk(packet, off, ZGCP_WALK_BACKWARD, align, min_size);
    g_sink = static_cast<uint8_t>(zgcp_packet_object_is_valid(packet, mem.data() + param[6], param[7]));
    g_sink = static_cast<uint8_t>(zgcp_pkt_data_size(packet));
    return 0;
}
