/* A rate limiter for log lines about outside input: at most one line per interval, and the line
 * that passes learns how many were held back before it, so a flood of bad packets writes one
 * line per interval instead of one per packet.
 *
 * Threads: any thread, without a lock (the fields are read and written atomically), so one
 * process-wide limiter may serve parsers on every thread. */
#ifndef KVO_LOG_LIMITER_H
#define KVO_LOG_LIMITER_H

#include <stdint.h>

#include "kvo_error.h"
#include "kvo_time.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The fields are private; a static limiter is initialised with KVO_LOG_LIMITER_INIT. */
typedef struct kvo_log_limiter {
    int64_t interval_us;
    int64_t next_us; /* monotonic microseconds from which the next line may pass */
    uint32_t held_back;
} kvo_log_limiter_t;

#define KVO_LOG_LIMITER_INIT(interval_ms)                                                                    \
    {                                                                                                        \
        (int64_t)(interval_ms) * 1000, INT64_MIN, 0u                                                         \
    }

void kvo_log_limiter_init(kvo_log_limiter_t *limiter, uint32_t interval_ms);
/* True when a line may be written at now (NULL: the monotonic clock); *held_back (may be NULL)
 * then receives the number of lines held back since the last one that passed. False counts this
 * line as held back. The first line always passes. */
kvo_bool_t kvo_log_limiter_allow(kvo_log_limiter_t *limiter, const kvo_utime_t *now, uint32_t *held_back);
/* Ends the current interval: the next line passes, and learns the count held back so far. */
void kvo_log_limiter_expire(kvo_log_limiter_t *limiter);

#ifdef __cplusplus
}
#endif

#endif
