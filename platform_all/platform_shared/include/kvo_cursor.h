/* Bounded byte cursor: the one way byte parsers and writers move through a buffer. Every fetch and put
 * checks the room first and leaves the cursor unchanged when it fails; multi-byte values are big-endian.
 * Offset-addressed packet families (control packets, device-protocol heaps) keep their own resolvers. */
#ifndef KVO_CURSOR_H
#define KVO_CURSOR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kvo_byteorder.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvo_cursor {
    const uint8_t *data; /* first byte of the buffer */
    uint8_t *out;        /* same buffer when writable, else NULL */
    size_t len;          /* bytes readable (or writable) */
    size_t pos;          /* next byte, never above len */
} kvo_cursor_t;

/* A position remembered by kvo_cursor_mark and given back by kvo_cursor_rewind. */
typedef size_t kvo_cursor_mark_t;

static inline void kvo_cursor_init(kvo_cursor_t *c, const void *data, size_t len)
{
    c->data = (const uint8_t *)data;
    c->out = NULL;
    c->len = data != NULL ? len : 0;
    c->pos = 0;
}

static inline void kvo_cursor_init_write(kvo_cursor_t *c, void *data, size_t capacity)
{
    c->data = (const uint8_t *)data;
    c->out = (uint8_t *)data;
    c->len = data != NULL ? capacity : 0;
    c->pos = 0;
}

static inline size_t kvo_cursor_remaining(const kvo_cursor_t *c)
{
    return c->len - c->pos;
}

static inline size_t kvo_cursor_position(const kvo_cursor_t *c)
{
    return c->pos;
}

static inline bool kvo_cursor_has(const kvo_cursor_t *c, size_t n)
{
    return n <= c->len - c->pos;
}

/* Pointer to the next byte; valid only while kvo_cursor_remaining() is above 0. */
static inline const uint8_t *kvo_cursor_here(const kvo_cursor_t *c)
{
    return c->data + c->pos;
}

static inline kvo_cursor_mark_t kvo_cursor_mark(const kvo_cursor_t *c)
{
    return c->pos;
}

static inline void kvo_cursor_rewind(kvo_cursor_t *c, kvo_cursor_mark_t mark)
{
    if (mark <= c->len) {
        c->pos = mark;
    }
}

/* Absolute move inside the buffer (compression pointers, declared offsets). */
static inline bool kvo_cursor_seek(kvo_cursor_t *c, size_t pos)
{
    if (pos > c->len) {
        return false;
    }
    c->pos = pos;
    return true;
}

static inline bool kvo_cursor_skip(kvo_cursor_t *c, size_t n)
{
    if (!kvo_cursor_has(c, n)) {
        return false;
    }
    c->pos += n;
    return true;
}

/* A sub-cursor over the next n bytes; the parent moves past them. */
static inline bool kvo_cursor_split(kvo_cursor_t *c, size_t n, kvo_cursor_t *sub)
{
    if (!kvo_cursor_has(c, n)) {
        return false;
    }
    sub->data = c->data + c->pos;
    sub->out = c->out != NULL ? c->out + c->pos : NULL;
    sub->len = n;
    sub->pos = 0;
    c->pos += n;
    return true;
}

static inline bool kvo_cursor_peek_u8(const kvo_cursor_t *c, uint8_t *v)
{
    if (!kvo_cursor_has(c, 1)) {
        return false;
    }
    *v = c->data[c->pos];
    return true;
}

static inline bool kvo_cursor_peek_be16(const kvo_cursor_t *c, uint16_t *v)
{
    if (!kvo_cursor_has(c, 2)) {
        return false;
    }
    *v = kvo_load_be16(c->data + c->pos);
    return true;
}

static inline bool kvo_cursor_peek_be32(const kvo_cursor_t *c, uint32_t *v)
{
    if (!kvo_cursor_has(c, 4)) {
        return false;
    }
    *v = kvo_load_be32(c->data + c->pos);
    return true;
}

static inline bool kvo_cursor_peek_be64(const kvo_cursor_t *c, uint64_t *v)
{
    if (!kvo_cursor_has(c, 8)) {
        return false;
    }
    *v = kvo_load_be64(c->data + c->pos);
    return true;
}

static inline bool kvo_cursor_fetch_u8(kvo_cursor_t *c, uint8_t *v)
{
    return kvo_cursor_peek_u8(c, v) && kvo_cursor_skip(c, 1);
}

static inline bool kvo_cursor_fetch_be16(kvo_cursor_t *c, uint16_t *v)
{
    return kvo_cursor_peek_be16(c, v) && kvo_cursor_skip(c, 2);
}

static inline bool kvo_cursor_fetch_be32(kvo_cursor_t *c, uint32_t *v)
{
    return kvo_cursor_peek_be32(c, v) && kvo_cursor_skip(c, 4);
}

static inline bool kvo_cursor_fetch_be64(kvo_cursor_t *c, uint64_t *v)
{
    return kvo_cursor_peek_be64(c, v) && kvo_cursor_skip(c, 8);
}

/* Copies the next n bytes out. */
static inline bool kvo_cursor_fetch_bytes(kvo_cursor_t *c, void *out, size_t n)
{
    if (!kvo_cursor_has(c, n)) {
        return false;
    }
    if (n != 0) {
        memcpy(out, c->data + c->pos, n);
    }
    c->pos += n;
    return true;
}

/* Points at the next n bytes without copying them. */
static inline bool kvo_cursor_fetch_view(kvo_cursor_t *c, const uint8_t **run, size_t n)
{
    if (!kvo_cursor_has(c, n)) {
        return false;
    }
    *run = c->data + c->pos;
    c->pos += n;
    return true;
}

/* A run preceded by its length in one byte (DNS character strings, TXT entries). */
static inline bool kvo_cursor_fetch_lp8(kvo_cursor_t *c, const uint8_t **run, size_t *n)
{
    kvo_cursor_mark_t m = kvo_cursor_mark(c);
    uint8_t l;
    if (!kvo_cursor_fetch_u8(c, &l) || !kvo_cursor_fetch_view(c, run, l)) {
        kvo_cursor_rewind(c, m);
        return false;
    }
    *n = l;
    return true;
}

/* A run preceded by its big-endian 16-bit length. */
static inline bool kvo_cursor_fetch_lp16(kvo_cursor_t *c, const uint8_t **run, size_t *n)
{
    kvo_cursor_mark_t m = kvo_cursor_mark(c);
    uint16_t l;
    if (!kvo_cursor_fetch_be16(c, &l) || !kvo_cursor_fetch_view(c, run, l)) {
        kvo_cursor_rewind(c, m);
        return false;
    }
    *n = l;
    return true;
}

static inline bool kvo_cursor__writable(const kvo_cursor_t *c, size_t n)
{
    return c->out != NULL && kvo_cursor_has(c, n);
}

static inline bool kvo_cursor_put_u8(kvo_cursor_t *c, uint8_t v)
{
    if (!kvo_cursor__writable(c, 1)) {
        return false;
    }
    c->out[c->pos++] = v;
    return true;
}

static inline bool kvo_cursor_put_be16(kvo_cursor_t *c, uint16_t v)
{
    if (!kvo_cursor__writable(c, 2)) {
        return false;
    }
    kvo_store_be16(c->out + c->pos, v);
    c->pos += 2;
    return true;
}

static inline bool kvo_cursor_put_be32(kvo_cursor_t *c, uint32_t v)
{
    if (!kvo_cursor__writable(c, 4)) {
        return false;
    }
    kvo_store_be32(c->out + c->pos, v);
    c->pos += 4;
    return true;
}

static inline bool kvo_cursor_put_be64(kvo_cursor_t *c, uint64_t v)
{
    if (!kvo_cursor__writable(c, 8)) {
        return false;
    }
    kvo_store_be64(c->out + c->pos, v);
    c->pos += 8;
    return true;
}

static inline bool kvo_cursor_put_bytes(kvo_cursor_t *c, const void *bytes, size_t n)
{
    if (!kvo_cursor__writable(c, n)) {
        return false;
    }
    if (n != 0) {
        memcpy(c->out + c->pos, bytes, n);
    }
    c->pos += n;
    return true;
}

/* Writes n zero bytes (padding, reserved fields). */
static inline bool kvo_cursor_put_zeros(kvo_cursor_t *c, size_t n)
{
    if (!kvo_cursor__writable(c, n)) {
        return false;
    }
    if (n != 0) {
        memset(c->out + c->pos, 0, n);
    }
    c->pos += n;
    return true;
}

#ifdef __cplusplus
}
#endif

#endif
