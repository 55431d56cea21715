// A default packet buffer for tests, pre-filled with 0xAA so that any byte a writer forgets to
// set shows up in the output.
#pragma once

#include <cstring>
#include <vector>

#include "zgcp.h"

struct TestBuf {
    zgcp_packet_buf_default_t mem;

    explicit TestBuf(uint32_t capacity = 0, uint8_t fill = 0xAA)
    {
        std::memset(&mem, fill, sizeof mem);
        mem.prefix.bufsize = capacity;
    }
    zgcp_packet_buf_t *buf() { return zgcp_packet_buf_default_buf(&mem); }
    zgcp_packet_t *packet() { return zgcp_packet_from_buf(buf()); }
    zgcp_head_t *head() { return zgcp_head_from_buf(buf()); }
    uint8_t *bytes() { return mem.packet; }
    zgcp_size_t size() { return zgcp_pkt_buf_pkt_size(buf()); }
    std::vector<uint8_t> wire() { return std::vector<uint8_t>(bytes(), bytes() + size()); }
    uint16_t be16(size_t at) { return static_cast<uint16_t>(bytes()[at] << 8 | bytes()[at + 1]); }
    // A request head of the given version and opcode, sequence number 1.
    TestBuf &request(zgcp_opcode_t opcode = 0x1000, zgcp_version_t vers = 0x280d)
    {
        zgcp_init(head(), vers, 1, opcode);
        return *this;
    }
};

inline uint16_t host_of(zgcp_raw_offset_t raw)
{
    return zgcp_raw_offset_to_host(raw);
}
inline zgcp_raw_offset_t raw_of(uint16_t off)
{
    return zgcp_raw_offset_from_host(off);
}
