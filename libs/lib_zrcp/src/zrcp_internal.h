// Private helpers shared by the routing-control sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kvo_byteorder.h"
#include "zgcp.h"

namespace zrcp {

inline const uint8_t *bytes(const zgcp_packet_t *p) { return reinterpret_cast<const uint8_t *>(p); }
inline uint8_t *bytes(zgcp_packet_buf_t *buf)
{
    return reinterpret_cast<uint8_t *>(zgcp_packet_from_buf(buf));
}
inline const uint8_t *bytes(const void *p) { return static_cast<const uint8_t *>(p); }
inline uint8_t *bytes(void *p) { return static_cast<uint8_t *>(p); }

inline uint32_t size_of(const zgcp_packet_t *p) { return p ? zgcp_size(&p->head) : 0; }
inline uint32_t size_of(const zgcp_packet_buf_t *buf) { return buf ? zgcp_pkt_buf_pkt_size(buf) : 0; }

// A field of `width` bytes at `at` that the packet holds.
inline bool covers(const zgcp_packet_t *p, size_t at, size_t width)
{
    return p && at + width <= size_of(p);
}

inline uint16_t host(zgcp_raw_offset_t raw) { return zgcp_raw_offset_to_host(raw); }
inline zgcp_raw_offset_t raw(uint16_t host_offset) { return zgcp_raw_offset_from_host(host_offset); }
inline zgcp_raw_offset_t load_raw(const void *where) { return zgcp_raw_offset_load(where); }
inline void store_raw(void *where, zgcp_raw_offset_t r) { zgcp_raw_offset_store(where, r); }

// Bit length of an 8-bit connection map: the highest set bit's index plus one.
inline unsigned bit_length(uint8_t map)
{
    unsigned n = 0;
    while (map) {
        ++n;
        map = static_cast<uint8_t>(map >> 1);
    }
    return n;
}

} // namespace zrcp
