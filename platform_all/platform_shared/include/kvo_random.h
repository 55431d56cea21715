/* Random numbers: a cheap pseudo-random source for jitter and spreading, and an unpredictable one
 * (the kernel's getrandom) for anything an off-path sender must not guess, such as DNS
 * transaction ids, request sequence numbers or tokens. */
#ifndef KVO_RANDOM_H
#define KVO_RANDOM_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Seeds the C library's rand with the calendar time in seconds. */
kvo_error_t kvo_random_startup(void);

/* The next value of rand (0 to 2^31 - 1). Predictable: never use it for identifiers that a peer
 * or an attacker must not guess. */
uint32_t kvo_random32(void);

/* Fills len bytes from the kernel's random source (getrandom). Fails with the converted errno
 * only when the kernel cannot supply them; the buffer is then not to be used. */
kvo_error_t kvo_random_bytes(void *buf, size_t len);

/* One unpredictable 32-bit value from kvo_random_bytes. */
kvo_error_t kvo_random_secure32(uint32_t *out);

#ifdef __cplusplus
}
#endif

#endif
