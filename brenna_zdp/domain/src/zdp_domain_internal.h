// Helpers shared by the domain-message sources: bounds-checked field access by message position.
#ifndef ZDP_DOMAIN_INTERNAL_H
#define ZDP_DOMAIN_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "kvo_byteorder.h"
#include "zdp.h"

namespace zdp_domain {

constexpr size_t MSG_HEADER = ZDP_MESSAGE_HEADER_SIZE;
constexpr size_t SUBHEADER_WORD = 4;                    // request or response subheader
constexpr size_t PAYLOAD = MSG_HEADER + SUBHEADER_WORD; // payload position behind a 4-byte subheader

// True when bytes [pos, pos + n) of the message exist.
inline bool has(const zdp_message_read_info_t *m, size_t pos, size_t n)
{
    return m && m->header && uint64_t(pos) + n <= m->length_bytes;
}

inline uint16_t u16(const zdp_message_read_info_t *m, size_t pos)
{
    return kvo_load_be16(m->header + pos);
}
inline uint32_t u32(const zdp_message_read_info_t *m, size_t pos)
{
    return kvo_load_be32(m->header + pos);
}

// The message's payload as written so far; null when none was allocated.
inline uint8_t *payload(zdp_message_write_info_t *m)
{
    return m ? m->payload : nullptr;
}

} // namespace zdp_domain

#endif
