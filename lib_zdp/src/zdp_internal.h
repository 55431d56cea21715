// Field positions and small helpers shared by the device-protocol codec's sources.
#ifndef ZDP_INTERNAL_H
#define ZDP_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "kvo_byteorder.h"
#include "zdp_packet.h"

namespace zdp {

// Packet header.
constexpr size_t PH_LENGTH = 0;
constexpr size_t PH_OPCODE = 2;
constexpr size_t PH_VERSION = 4;
constexpr size_t PH_FLAGS = 6;
constexpr size_t PH_EXT_OFFSET = 7;

// Message header.
constexpr size_t MH_LENGTH = 0;
constexpr size_t MH_OPCODE = 2;
constexpr size_t MH_SUBHEADER_LEN = 4;
constexpr size_t MH_PAYLOAD_LEN = 6;

// Offset array.
constexpr size_t ARR_CURR = 0;
constexpr size_t ARR_MAX = 2;

constexpr uint32_t round4(uint32_t n)
{
    return (n + 3u) & ~3u;
}

inline uint8_t *bytes(zdp_array_t *a)
{
    return reinterpret_cast<uint8_t *>(a);
}
inline const uint8_t *bytes(const zdp_array_t *a)
{
    return reinterpret_cast<const uint8_t *>(a);
}

// Stores a host-order offset as two big-endian bytes when a destination was given.
inline void store_offset(void *dst, uint32_t off)
{
    if (dst)
        kvo_store_be16(dst, static_cast<uint16_t>(off));
}

// The message's length as written so far.
inline uint16_t message_length(const zdp_message_write_info_t *m)
{
    return kvo_load_be16(m->header + MH_LENGTH);
}

} // namespace zdp

#endif
