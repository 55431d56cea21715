/* Arithmetic on kvo_utime_t values for deadlines and time-outs: every operation saturates at the
 * ends of the range instead of overflowing (time_t is 32 bits on the ARM target), and results are
 * normalised (tv_usec in 0..999999). */
#ifndef KVO_UTIME_MATH_H
#define KVO_UTIME_MATH_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_time.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_UTIME__SEC_MAX ((time_t)(sizeof(time_t) == 8 ? INT64_MAX : INT32_MAX))
#define KVO_UTIME__SEC_MIN ((time_t)(sizeof(time_t) == 8 ? INT64_MIN : INT32_MIN))

/* Moves whole seconds out of tv_usec (either sign), saturating the seconds. */
static inline kvo_utime_t kvo_utime_normalised(kvo_utime_t t)
{
    time_t carry = (time_t)(t.tv_usec / 1000000);
    t.tv_usec %= 1000000;
    if (t.tv_usec < 0) {
        t.tv_usec += 1000000;
        carry -= 1;
    }
    if (__builtin_add_overflow(t.tv_sec, carry, &t.tv_sec)) {
        t.tv_sec = carry > 0 ? KVO_UTIME__SEC_MAX : KVO_UTIME__SEC_MIN;
    }
    return t;
}

/* -1, 0 or 1 as a is before, at or after b. */
static inline int kvo_utime_compare(kvo_utime_t a, kvo_utime_t b)
{
    if (a.tv_sec != b.tv_sec) {
        return a.tv_sec < b.tv_sec ? -1 : 1;
    }
    if (a.tv_usec != b.tv_usec) {
        return a.tv_usec < b.tv_usec ? -1 : 1;
    }
    return 0;
}

static inline kvo_utime_t kvo_utime_add(kvo_utime_t a, kvo_utime_t b)
{
    kvo_utime_t r = {0, 0};
    if (__builtin_add_overflow(a.tv_sec, b.tv_sec, &r.tv_sec)) {
        r.tv_sec = b.tv_sec > 0 ? KVO_UTIME__SEC_MAX : KVO_UTIME__SEC_MIN;
    }
    r.tv_usec = a.tv_usec + b.tv_usec;
    return kvo_utime_normalised(r);
}

/* a - b. */
static inline kvo_utime_t kvo_utime_sub(kvo_utime_t a, kvo_utime_t b)
{
    kvo_utime_t r = {0, 0};
    if (__builtin_sub_overflow(a.tv_sec, b.tv_sec, &r.tv_sec)) {
        r.tv_sec = b.tv_sec < 0 ? KVO_UTIME__SEC_MAX : KVO_UTIME__SEC_MIN;
    }
    r.tv_usec = a.tv_usec - b.tv_usec;
    return kvo_utime_normalised(r);
}

static inline bool kvo_utime_is_positive(kvo_utime_t t)
{
    return t.tv_sec > 0 || (t.tv_sec == 0 && t.tv_usec > 0);
}

/* Now on the timing (monotonic) clock. */
static inline kvo_utime_t kvo_utime_now(void)
{
    kvo_utime_t t = {0, 0};
    kvo_utime_get_for_timing(&t);
    return t;
}

/* Microseconds in one ordering key, saturating at the ends of int64. */
static inline int64_t kvo_utime_to_us(kvo_utime_t t)
{
    int64_t us;
    if (__builtin_mul_overflow((int64_t)t.tv_sec, (int64_t)1000000, &us) ||
        __builtin_add_overflow(us, (int64_t)t.tv_usec, &us)) {
        return t.tv_sec < 0 ? INT64_MIN : INT64_MAX;
    }
    return us;
}

/* A count of microseconds as a time, saturating where time_t cannot hold it. */
static inline kvo_utime_t kvo_utime_from_us(int64_t us)
{
    kvo_utime_t t = {0, 0};
    int64_t s = us / 1000000;
    int64_t u = us % 1000000;
    if (u < 0) {
        u += 1000000;
        s -= 1;
    }
    if (s > (int64_t)KVO_UTIME__SEC_MAX) {
        t.tv_sec = KVO_UTIME__SEC_MAX;
    } else if (s < (int64_t)KVO_UTIME__SEC_MIN) {
        t.tv_sec = KVO_UTIME__SEC_MIN;
    } else {
        t.tv_sec = (time_t)s;
    }
    t.tv_usec = (suseconds_t)u;
    return t;
}

#ifdef __cplusplus
}
#endif

#endif
