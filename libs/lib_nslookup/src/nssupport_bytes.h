// Big-endian field helpers of the message codec: each reads or writes one field and advances the
// position. Callers check the room first.
#pragma once

#include <cstdint>

#include "kvo_byteorder.h"

namespace nssupport {

inline uint16_t net2short(const uint8_t *&p)
{
    const uint16_t v = kvo_load_be16(p);
    p += 2;
    return v;
}

inline uint32_t net2long(const uint8_t *&p)
{
    const uint32_t v = kvo_load_be32(p);
    p += 4;
    return v;
}

inline void short2net(uint8_t *&p, uint16_t v)
{
    kvo_store_be16(p, v);
    p += 2;
}

inline void long2net(uint8_t *&p, uint32_t v)
{
    kvo_store_be32(p, v);
    p += 4;
}

} // namespace nssupport
