// Packet buffers for the media codec tests: a builder pre-filled so that a byte a writer forgets
// shows up, and received bytes held in memory of exactly their length so that a reader stepping
// past them is caught by the address sanitizer.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "zgcp.h"
#include "zrcp_head.h"

namespace media_test {

using Bytes = std::vector<uint8_t>;

struct Builder {
    zgcp_packet_buf_default_t mem;

    explicit Builder(uint16_t opcode = ZRCP_OP_TX_media_bundle_query,
                     uint32_t capacity = ZGCP_PACKET_DEFAULT_SIZE)
    {
        std::memset(&mem, 0xAA, sizeof mem);
        zgcp_packet_buf_init(buf(), capacity);
        zrcp_msg_head_init(zgcp_head_from_buf(buf()), 1, opcode);
    }
    zgcp_packet_buf_t *buf() { return zgcp_packet_buf_default_buf(&mem); }
    const zgcp_packet_t *packet() { return zgcp_packet_from_buf(buf()); }
    uint8_t *bytes() { return mem.packet; }
    uint16_t size() { return zgcp_pkt_buf_pkt_size(buf()); }
    Bytes wire() { return Bytes(bytes(), bytes() + size()); }
    Bytes slice(size_t at, size_t n) { return Bytes(bytes() + at, bytes() + at + n); }
    uint16_t pos(const void *p) { return static_cast<uint16_t>(static_cast<const uint8_t *>(p) - bytes()); }
};

struct Received {
    std::vector<uint8_t> mem;
    explicit Received(Bytes b) : mem(std::move(b))
    {
        // The size field says exactly how many bytes there are.
        mem[2] = static_cast<uint8_t>(mem.size() >> 8);
        mem[3] = static_cast<uint8_t>(mem.size());
        mem.shrink_to_fit();
    }
    const zgcp_packet_t *packet() const { return reinterpret_cast<const zgcp_packet_t *>(mem.data()); }
};

inline uint16_t host_of(zgcp_raw_offset_t raw)
{
    return zgcp_raw_offset_to_host(raw);
}
inline zgcp_raw_offset_t raw_of(uint16_t off)
{
    return zgcp_raw_offset_from_host(off);
}

} // namespace media_test
