// A packet buffer for the routing-control tests, pre-filled so that a byte a writer forgets
// shows up, and a way to hand the readers received bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "kvo_byteorder.h"
#include "zgcp.h"

using Bytes = std::vector<uint8_t>;

struct Pkt {
    zgcp_packet_buf_default_t mem;

    explicit Pkt(uint32_t capacity = 0, uint8_t fill = 0xAA)
    {
        std::memset(&mem, fill, sizeof mem);
        mem.prefix.bufsize = capacity;
    }
    // A request head (sequence 1) to build behind.
    Pkt &head(zgcp_opcode_t opcode, zgcp_version_t vers = 0x280d)
    {
        zgcp_init(zgcp_head_from_buf(buf()), vers, 1, opcode);
        return *this;
    }
    zgcp_packet_buf_t *buf() { return zgcp_packet_buf_default_buf(&mem); }
    const zgcp_packet_t *packet() { return zgcp_packet_from_buf(buf()); }
    uint8_t *bytes() { return mem.packet; }
    uint16_t size() { return zgcp_pkt_buf_pkt_size(buf()); }
    Bytes wire() { return Bytes(bytes(), bytes() + size()); }
    uint16_t be16(size_t at) { return static_cast<uint16_t>(bytes()[at] << 8 | bytes()[at + 1]); }
    // Byte position of a pointer into the packet.
    size_t at(const void *p) { return static_cast<const uint8_t *>(p) - bytes(); }
};

// Received bytes in memory of exactly their length, so that a reader stepping past the stated
// size is caught by the address sanitizer.
struct Received {
    std::vector<uint8_t> mem;
    explicit Received(Bytes b) : mem(std::move(b)) { mem.shrink_to_fit(); }
    const zgcp_packet_t *packet() const { return reinterpret_cast<const zgcp_packet_t *>(mem.data()); }
    void put16(size_t at, uint16_t v)
    {
        mem[at] = uint8_t(v >> 8);
        mem[at + 1] = uint8_t(v);
    }
};

// A packet: head (version, size computed, sequence 1, opcode, status 1) and body bytes.
inline Bytes make_packet(uint16_t vers, uint16_t opcode, const Bytes &body)
{
    const size_t size = 10 + body.size();
    const uint8_t head[] = {uint8_t(vers >> 8),
                            uint8_t(vers),
                            uint8_t(size >> 8),
                            uint8_t(size),
                            0,
                            1,
                            uint8_t(opcode >> 8),
                            uint8_t(opcode),
                            0,
                            1};
    Bytes p(head, head + sizeof head);
    p.reserve(size);
    std::copy(body.begin(), body.end(), std::back_inserter(p));
    return p;
}

inline uint16_t host_of(zgcp_raw_offset_t raw)
{
    return zgcp_raw_offset_to_host(raw);
}
inline zgcp_raw_offset_t raw_of(uint16_t off)
{
    return zgcp_raw_offset_from_host(off);
}
