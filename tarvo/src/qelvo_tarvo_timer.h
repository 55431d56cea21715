/* The daemon's timer set: a fixed array of one-shot and recurring events driven by the main loop,
 * which asks it for its next firing and lets it fire what is due. Not thread-safe: main thread, or
 * any thread holding the network lock. */
#ifndef QELVO_TARVO_TIMER_H
#define QELVO_TARVO_TIMER_H

#include <stdbool.h>
#include <stddef.h>

#include "kvo_error.h"
#include "kvo_time.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zapi_simple_timer zapi_simple_timer_t;
typedef struct zapi_simple_timer_event zapi_simple_timer_event_t;

typedef enum zapi_simple_timer_mode {
    ZAPI_SIMPLE_TIMER_MODE__NONE = 0, /* stopped */
    ZAPI_SIMPLE_TIMER_MODE__SINGLE = 1,
    ZAPI_SIMPLE_TIMER_MODE__RECURRING = 2
} zapi_simple_timer_mode_t;

typedef void (*zapi_simple_timer_event_fn)(zapi_simple_timer_event_t *event, const kvo_utime_t *now,
                                           void *context);

struct zapi_simple_timer_event {
    zapi_simple_timer_mode_t mode;
    kvo_utime_t next; /* absolute monotonic time of the next firing */
    kvo_utime_t period;
    zapi_simple_timer_event_fn cb;
    void *context;
    zapi_simple_timer_t *parent; /* NULL: the event is free */
};

struct zapi_simple_timer_timers {
    size_t n;   /* high-water mark: one more than the highest index ever handed out */
    size_t max; /* events in the array */
    zapi_simple_timer_event_t *timers;
};

struct zapi_simple_timer_process {
    bool changed;      /* next_time must be recomputed */
    size_t num_active; /* active events at the last computation */
    kvo_utime_t curr_time;
    kvo_utime_t next_time;
};

struct zapi_simple_timer {
    struct zapi_simple_timer_timers timers;
    struct zapi_simple_timer_process process;
};

/* NULL for max 0 or no memory. */
zapi_simple_timer_t *qelvo_tarvo_zapi_simple_timer_new(size_t max);
/* NULL ignored. */
void qelvo_tarvo_zapi_simple_timer_delete(zapi_simple_timer_t *set);

/* The lowest free event, stopped, callback and context as they were; NULL when all are in use. */
zapi_simple_timer_event_t *qelvo_tarvo_zapi_simple_timer_event_alloc(zapi_simple_timer_t *set);
void qelvo_tarvo_zapi_simple_timer_event_release(zapi_simple_timer_event_t *event);
void qelvo_tarvo_zapi_simple_timer_event_set_callback(zapi_simple_timer_event_t *event,
                                                      zapi_simple_timer_event_fn cb, void *context);
/* Due at abs (now when NULL) plus delta (none when NULL). */
kvo_error_t qelvo_tarvo_zapi_simple_timer_event_schedule_once(zapi_simple_timer_event_t *event,
                                                              const kvo_utime_t *abs,
                                                              const kvo_utime_t *delta);
/* As schedule_once, then every period counted from each processing that fires it;
 * KVO_ERR_INVALIDPARAMETER (event unchanged) for a period that is not positive. */
kvo_error_t qelvo_tarvo_zapi_simple_timer_event_schedule_recurring(zapi_simple_timer_event_t *event,
                                                                   const kvo_utime_t *abs,
                                                                   const kvo_utime_t *delta,
                                                                   const kvo_utime_t *period);
kvo_error_t qelvo_tarvo_zapi_simple_timer_event_stop(zapi_simple_timer_event_t *event);

/* The earliest firing of the active events (lower index first on a tie); NULL when none is active. */
const kvo_utime_t *qelvo_tarvo_zapi_simple_timer_get_next_firing(zapi_simple_timer_t *set);
/* Fires every active event due at now (the clock when NULL), in index order. */
kvo_error_t qelvo_tarvo_zapi_simple_timer_process(zapi_simple_timer_t *set, const kvo_utime_t *now);

#ifdef __cplusplus
}
#endif

#endif
