/* The one resolver through which every vendor accessor reaches a body (module-private): a part is
 * given only when it lies wholly inside the 1448-byte body. */
#ifndef CONMON_MORVESSA_BODY_H
#define CONMON_MORVESSA_BODY_H

#include <cstddef>
#include <cstdint>

#include "conmon_morvessa.h"
#include "kvo_byteorder.h"

namespace conmon::body {

constexpr size_t kSize = CONMON_MESSAGE_MAX_BODY_SIZE;

inline const uint8_t *part(const conmon_message_body_t *b, size_t off, size_t n)
{
    if (b == nullptr || off > kSize || n > kSize - off) {
        return nullptr;
    }
    return b->data + off;
}

inline uint8_t *part(conmon_message_body_t *b, size_t off, size_t n)
{
    if (b == nullptr || off > kSize || n > kSize - off) {
        return nullptr;
    }
    return b->data + off;
}

inline uint8_t u8(const conmon_message_body_t *b, size_t off)
{
    const uint8_t *p = part(b, off, 1);
    return p != nullptr ? *p : 0;
}

inline uint16_t be16(const conmon_message_body_t *b, size_t off)
{
    const uint8_t *p = part(b, off, 2);
    return p != nullptr ? kvo_load_be16(p) : 0;
}

inline uint32_t be32(const conmon_message_body_t *b, size_t off)
{
    const uint8_t *p = part(b, off, 4);
    return p != nullptr ? kvo_load_be32(p) : 0;
}

inline uint16_t version(const conmon_message_body_t *b)
{
    return be16(b, 0);
}

/* Offset of a record handed back by the caller, when the record lies inside the body. */
inline bool record_offset(const conmon_message_body_t *b, const void *rec, size_t n, size_t *off)
{
    if (b == nullptr || rec == nullptr) {
        return false;
    }
    auto base = reinterpret_cast<uintptr_t>(b->data);
    auto at = reinterpret_cast<uintptr_t>(rec);
    if (at < base || at - base > kSize || n > kSize - (at - base)) {
        return false;
    }
    *off = at - base;
    return true;
}

} // namespace conmon::body

#endif
