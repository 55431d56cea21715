/* A deadline for an owner that runs either on an event loop or from its application's own
 * polling: one-shot or recurring, with one callback for both ways of running.
 *
 * With a loop the deadline arms a static timer of it and the loop calls the callback. Without one
 * it only records its due time: the owner lowers its next-action time with kvo_deadline_lower
 * and calls kvo_deadline_poll from its process function, which calls the callback when the time
 * has come. Times are monotonic (kvo_utime_get_for_timing) and all arithmetic saturates
 * (kvo_utime_math.h), so a huge delay or interval never wraps into the past.
 *
 * Threads: a deadline belongs to its owner's thread, the one that drives the loop (or calls the
 * owner's process function); nothing here is locked. Another thread may use it only under the
 * lock that serialises all its owner's calls. */
#ifndef KVO_DEADLINE_H
#define KVO_DEADLINE_H

#include "kvo_error.h"
#include "kvo_event_loop.h"
#include "kvo_time.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvo_deadline kvo_deadline_t;

/* Called when the deadline is due. A one-shot deadline is no longer set when it runs, a
 * recurring one already carries its next due time; either may be set, stopped or uninitialised
 * from here. */
typedef void kvo_deadline_fn(kvo_deadline_t *deadline, void *user);

/* Embedded in its owner; the fields are private. It must not move between init and uninit (the
 * loop's timer points at it). A zeroed deadline is safe to uninit. */
struct kvo_deadline {
    kvo_timer_event_t *timer; /* with a loop */
    kvo_deadline_fn *fn;
    void *user;
    kvo_utime_t due;      /* without a loop, while set */
    kvo_utime_t interval; /* without a loop: zero for one-shot */
    kvo_bool_t set;       /* without a loop */
};

/* loop NULL: the polled way. NULL deadline or fn gives KVO_ERR_INVALIDPARAMETER; a timer that
 * cannot be made gives its code and leaves the deadline zeroed. Starts stopped. */
kvo_error_t kvo_deadline_init(kvo_deadline_t *deadline, kvo_event_loop_t *loop, kvo_deadline_fn *fn,
                              void *user);
/* Stops it and releases its timer; the deadline is zeroed. */
void kvo_deadline_uninit(kvo_deadline_t *deadline);

/* One-shot at an absolute time (a time already past is due at once). */
kvo_error_t kvo_deadline_at(kvo_deadline_t *deadline, const kvo_utime_t *when);
/* One-shot at now plus delay. */
kvo_error_t kvo_deadline_in(kvo_deadline_t *deadline, const kvo_utime_t *delay);
/* Recurring: first due at first (NULL: now plus interval), then interval after each run. The
 * interval must be positive, else KVO_ERR_INVALIDPARAMETER and the deadline is left as it was. */
kvo_error_t kvo_deadline_every(kvo_deadline_t *deadline, const kvo_utime_t *first,
                               const kvo_utime_t *interval);
void kvo_deadline_stop(kvo_deadline_t *deadline);

/* The due time, NULL while stopped. */
const kvo_utime_t *kvo_deadline_due(const kvo_deadline_t *deadline);
/* Lowers an owner's next-action time to the due time; a zero next-action time means none yet. */
void kvo_deadline_lower(const kvo_deadline_t *deadline, kvo_utime_t *next_action);
/* The polled way: when set and due at now (NULL: the clock), re-arms a recurring deadline from
 * now, stops a one-shot one, calls the callback and returns true; otherwise false. Always false
 * with a loop, whose timer does the calling. */
kvo_bool_t kvo_deadline_poll(kvo_deadline_t *deadline, const kvo_utime_t *now);

#ifdef __cplusplus
}
#endif

#endif
