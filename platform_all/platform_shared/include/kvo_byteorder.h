/* Big-endian loads and stores over unaligned bytes: the only way wire codecs touch multi-byte
 * fields. */
#ifndef KVO_BYTEORDER_H
#define KVO_BYTEORDER_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Converts between host integers and big-endian bytes by shifting, so the result does not depend
   on the host's byte order, and copies through byte arrays so that p needs no alignment. */
static inline uint16_t kvo_load_be16(const void *p)
{
    uint8_t b[2];
    memcpy(b, p, 2);
    return (uint16_t)((uint16_t)b[0] << 8 | b[1]);
}

static inline uint32_t kvo_load_be32(const void *p)
{
    uint8_t b[4];
    memcpy(b, p, 4);
    /* Widened before shifting: a byte of 0x80 or more, promoted to int, would overflow at 24 bits. */
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

static inline uint64_t kvo_load_be64(const void *p)
{
    const uint8_t *b = (const uint8_t *)p;
    return (uint64_t)kvo_load_be32(b) << 32 | kvo_load_be32(b + 4);
}

static inline void kvo_store_be16(void *p, uint16_t v)
{
    uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
    memcpy(p, b, 2);
}

static inline void kvo_store_be32(void *p, uint32_t v)
{
    uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    memcpy(p, b, 4);
}

static inline void kvo_store_be64(void *p, uint64_t v)
{
    uint8_t *b = (uint8_t *)p;
    /* High half first: 0x0102030405060708 puts 0x01020304 in bytes 0 to 3. */
    kvo_store_be32(b, (uint32_t)(v >> 32));
    kvo_store_be32(b + 4, (uint32_t)v);
}

#ifdef __cplusplus
}
#endif

#endif
