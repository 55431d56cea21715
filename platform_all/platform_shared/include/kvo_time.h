/* Clocks, 1/1024-second ticks, sleeps and the text form of times.
 *
 * Every timer, time-out, retry and age is measured on the monotonic clock
 * (kvo_utime_get_for_timing); only log stamps and reports use the wall clock
 * (kvo_utime_get_for_reporting). */
#ifndef KVO_TIME_H
#define KVO_TIME_H

#include <stdint.h>
#include <sys/time.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds and microseconds; normalised values have tv_usec in 0..999999. */
typedef struct timeval kvo_utime_t;

typedef struct kvo_ntime {
    int32_t secs;
    uint32_t nsecs;
} kvo_ntime_t;

extern const kvo_utime_t KVO_UTIME_ZERO;

/* Ticks count 1/1024 s: upper 22 bits whole seconds, lower 10 bits the fraction; they wrap at
 * 2^32. */
#define KVO_TICKS_PER_SEC 1024u

/* Text form of a time: ctime_r's 26 bytes including the newline and the NUL. */
#define KVO_CTIME_BUFLEN 26

kvo_error_t kvo_utime_get_monotonic(kvo_utime_t *at);
kvo_error_t kvo_utime_get_for_timing(kvo_utime_t *at);
kvo_error_t kvo_utime_get_wallclock(kvo_utime_t *at);
kvo_error_t kvo_utime_get_for_reporting(kvo_utime_t *at);
kvo_error_t kvo_ntime_get(kvo_ntime_t *at);

/* Write the local-time ctime_r text into buf (at least KVO_CTIME_BUFLEN bytes) and return buf.
 * NULL at means now on the reporting clock (the epoch if that cannot be read). A time ctime_r
 * cannot render leaves an empty text. */
char *kvo_utime_ctime(const kvo_utime_t *at, char *buf);
char *kvo_ntime_ctime(const kvo_ntime_t *at, char *buf);

void kvo_tick_init(void);
/* The current wall-clock time as ticks, the counterpart of kvo_utime_from_ticks. It jumps with the
 * wall clock: nothing that times (timers, time-outs, retries, ages) may use it. */
uint32_t kvo_tick_count(void);
/* A time as ticks (seconds << 10 | microseconds * 1024 / 1000000), truncated to 32 bits. */
uint32_t kvo_ticks_from_utime(const kvo_utime_t *at);
void kvo_utime_from_ticks(kvo_utime_t *at, uint32_t ticks);
void kvo_ntime_from_ticks(kvo_ntime_t *at, uint32_t ticks);

/* Sleeps block the calling thread. A signal cutting the whole-second part short gives
 * KVO_ERR_INTERRUPTED. */
kvo_error_t kvo_usleep(const kvo_utime_t *at);
kvo_error_t kvo_nsleep(const kvo_ntime_t *at);
kvo_error_t kvo_ssleep(uint32_t seconds);
/* Sleeps ms milliseconds (the whole range of uint32_t, without wrapping); always KVO_SUCCESS. */
kvo_error_t kvo_sleep_ms(uint32_t ms);
kvo_error_t kvo_yield(void);

#ifdef __cplusplus
}
#endif

#endif
