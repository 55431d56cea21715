/* The single-threaded event loop: timers (one-shot, recurring, static), polls, deferred callbacks
 * (post-processing) and socket watches. Every callback runs on the thread that drives the loop.
 *
 * Drive it either by itself with kvo_event_loop_process, or from an application's own select:
 * export the sockets (kvo_event_loop_sockets_get) and the next action time
 * (kvo_event_loop_update_limit), wait, then hand the ready sets back
 * (kvo_event_loop_process_socket_fds, kvo_event_loop_process_sockets_done) and run
 * kvo_event_loop_postprocess_now, kvo_event_loop_process_timers_and_polls and
 * kvo_event_loop_postprocess_now again.
 *
 * Registrations made inside a callback take effect at the next pass. Re-entering the loop from
 * its own callbacks is refused with KVO_ERR_INVALIDSTATE, and so is every socket-watch operation
 * while the changed callback runs. Only deferred callbacks ever receive
 * KVO_EVENT_CAUSE_LOOP_DELETED.
 *
 * Threads: one thread creates, drives and deletes a loop, and every callback runs on it; nothing
 * here is locked. Another thread may arm, stop and remove timers, polls and deferred callbacks
 * only while it holds an application lock that the loop's thread holds whenever it drives the
 * loop (everything but the wait), and then wakes the loop's wait through an inbox (kvo_inbox.h)
 * so that the next wait counts the change. Socket watches change on the loop's thread alone:
 * kvo_event_loop_socket_update refuses any other with KVO_ERR_INVALIDSTATE, since a wait in
 * progress would not hear a new watch; other threads post such work to the loop's thread. */
#ifndef KVO_EVENT_LOOP_H
#define KVO_EVENT_LOOP_H

#include <stdint.h>

#include "kvo_error.h"
#include "kvo_fdset.h"
#include "kvo_socket.h"
#include "kvo_time.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvo_event_loop kvo_event_loop_t;
typedef struct kvo_timer_event kvo_timer_event_t;
typedef struct kvo_poll_event kvo_poll_event_t;
typedef struct kvo_event_timer kvo_event_timer_t;
typedef struct kvo_event_poll kvo_event_poll_t;
typedef struct kvo_event_socket kvo_event_socket_t;

typedef enum kvo_event_status {
    KVO_EVENT_STATUS_ACTIVE = 0,
    KVO_EVENT_STATUS_NEW = 1,      /* added while its list is being processed */
    KVO_EVENT_STATUS_DELETED = 2,  /* removal deferred */
    KVO_EVENT_STATUS_FIRED = 3,    /* called in the current pass */
    KVO_EVENT_STATUS_REPLACED = 4, /* re-armed while its list is being processed */
    KVO_EVENT_STATUS_STOPPED = 5
} kvo_event_status_t;

typedef enum kvo_event_cause {
    KVO_EVENT_CAUSE_FIRED = 0,
    KVO_EVENT_CAUSE_LOOP_DELETED = 1
} kvo_event_cause_t;

typedef uint32_t kvo_event_loop_change_flags_t;
#define KVO_EVENT_LOOP_CHANGE_FLAG__DELETED 1u
#define KVO_EVENT_LOOP_CHANGE_FLAG__SOCKETS 2u /* the socket set changed */
#define KVO_EVENT_LOOP_CHANGE_FLAG__TIMEOUT 4u /* the earliest timer changed */

typedef enum kvo_socket_event_type {
    KVO_SOCKET_EVENT_TYPE_READ = 0,
    KVO_SOCKET_EVENT_TYPE_WRITE = 1,
    KVO_SOCKET_EVENT_TYPE_EXCEPTION = 2,
    KVO_SOCKET_EVENT_TYPE_COUNT = 3
} kvo_socket_event_type_t;

typedef uint32_t kvo_event_loop_update_t;
#define KVO_EVENT_LOOP_UPDATE_DONT_CARE 0u
#define KVO_EVENT_LOOP_UPDATE_MUST_EXIST 1u
#define KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST 2u

/* Id of a deferred callback: its position in its buffer plus 1, with bit 31 set for the second
 * buffer. 0 is never valid; an id is only meaningful until its callback ran. */
typedef uint32_t kvo_postproc_event_id_t;
#define KVO_POSTPROC_EVENT_ID_BIAS_ID_MOD 0x80000000u

/* The timer belongs to its creator and survives firing and stopping. */
#define KVO_TIMER_EVENT_FLAG_STATIC_ALLOC 1u

typedef void kvo_timer_event_fn(kvo_event_cause_t cause, kvo_timer_event_t *timer);
typedef void kvo_poll_event_fn(kvo_event_cause_t cause, kvo_poll_event_t *poll);
typedef void kvo_postproc_event_fn(kvo_event_cause_t cause, kvo_event_loop_t *loop,
                                   kvo_postproc_event_id_t id, void *user);
typedef void kvo_socket_event_fn(kvo_event_cause_t cause, kvo_socket_t s, kvo_socket_event_type_t type,
                                 void *user);
typedef void kvo_event_loop_changed_fn(kvo_event_loop_t *loop, void *context,
                                       kvo_event_loop_change_flags_t flags);

typedef struct kvo_event_loop_hook_data {
    int placeholder; /* always 0 */
} kvo_event_loop_hook_data_t;
typedef void kvo_event_loop_pre_hook_fn(kvo_event_loop_t *loop, kvo_event_loop_hook_data_t *data);
typedef void kvo_event_loop_post_hook_fn(kvo_event_loop_t *loop, kvo_event_loop_hook_data_t *data);

/* Step counters (optional, caller-owned). */
#define KVO_EVENT_LOOP_COUNT_CONTROL__ENABLE 1u
#define KVO_EVENT_LOOP_COUNT_CONTROL__COUNTS 2u
#define KVO_EVENT_LOOP_COUNT_CONTROL__TIMING 4u
#define KVO_EVENT_LOOP_COUNT_CONTROL__SOCKET_CHECK 8u
#define KVO_EVENT_LOOP_COUNT_CONTROL__DEFAULT 3u

typedef struct kvo_event_loop_count {
    struct {
        uint32_t enable;
    } control;
    uint32_t all; /* callbacks of every kind */
    uint32_t timers;
    uint32_t polls;
    uint32_t messages; /* never incremented here */
    uint32_t sockets[KVO_SOCKET_EVENT_TYPE_COUNT];
    uint32_t postproc;
    struct {
        kvo_utime_t start;
        kvo_utime_t limit;
        kvo_utime_t socket_start;
        kvo_utime_t select_done;
        kvo_utime_t socket_done;
    } time;
    struct {
        uint32_t num_ready;
    } socket_check;
} kvo_event_loop_count_t;

/* ---- Loop ---- */

kvo_error_t kvo_event_loop_new(kvo_event_loop_t **loop);
/* Runs every pending deferred callback with KVO_EVENT_CAUSE_LOOP_DELETED while the loop's timers,
 * polls and sockets are still valid (they may remove their registrations; new ones are refused),
 * then drops the timers, polls and socket watches without a call. Static timers stay with their
 * owners, detached: kvo_timer_event_remove still frees them. Refused while processing. */
kvo_error_t kvo_event_loop_delete(kvo_event_loop_t *loop);

/* One step: due timers, polls, a socket wait of at most delay (NULL: 60 s) bounded by the next
 * timer or poll, socket dispatch READ, WRITE, EXCEPTION, then deferred callbacks. */
kvo_error_t kvo_event_loop_process(kvo_event_loop_t *loop, const kvo_utime_t *delay,
                                   kvo_event_loop_count_t *count);
/* One socket pass without waiting. */
kvo_error_t kvo_event_loop_process_sockets(kvo_event_loop_t *loop, kvo_event_loop_count_t *count);
/* External drive: due timers for now, then every poll. Unlike the loop's own step, changes that
 * their callbacks make (sockets, the earliest timer) are announced through the changed callback. */
kvo_error_t kvo_event_loop_process_timers_and_polls(kvo_event_loop_t *loop, const kvo_utime_t *now,
                                                    kvo_event_loop_count_t *count);
/* External drive: the pending deferred callbacks; their changes are announced likewise. */
kvo_error_t kvo_event_loop_postprocess_now(kvo_event_loop_t *loop, kvo_event_loop_count_t *count);
/* Lowers an absolute monotonic time to the earliest timer and poll time; zero when deferred
 * callbacks are pending. */
kvo_error_t kvo_event_loop_update_limit(kvo_event_loop_t *loop, kvo_utime_t *limit);

/* Installed only with a non-NULL context and a non-zero mask; otherwise cleared. */
kvo_error_t kvo_event_loop_set_changed_callback(kvo_event_loop_t *loop, kvo_event_loop_changed_fn *cb,
                                                void *context, kvo_event_loop_change_flags_t mask);
void kvo_event_loop_fire_changed(kvo_event_loop_t *loop, kvo_event_loop_change_flags_t changed);
/* True while the changed callback runs. */
kvo_bool_t kvo_event_loop_deny_access(const kvo_event_loop_t *loop);

void kvo_event_loop_set_hook_context(kvo_event_loop_t *loop, void *context);
void *kvo_event_loop_get_hook_context(const kvo_event_loop_t *loop);
void kvo_event_loop_set_callback_pre_hook(kvo_event_loop_t *loop, kvo_event_loop_pre_hook_fn *fn);
void kvo_event_loop_set_callback_post_hook(kvo_event_loop_t *loop, kvo_event_loop_post_hook_fn *fn);
void kvo_event_loop_fire_pre_hook(kvo_event_loop_t *loop, kvo_event_loop_hook_data_t *data);
void kvo_event_loop_fire_post_hook(kvo_event_loop_t *loop, kvo_event_loop_hook_data_t *data);

/* ---- Deferred callbacks ---- */

kvo_error_t kvo_event_loop_postproc_add(kvo_event_loop_t *loop, kvo_postproc_event_id_t *id,
                                        kvo_postproc_event_fn *fn, void *user);
kvo_error_t kvo_event_loop_postproc_remove(kvo_event_loop_t *loop, kvo_postproc_event_id_t id,
                                           kvo_postproc_event_fn *fn, void *user);

/* ---- Timers (monotonic times; microseconds above 999999 are carried into seconds) ---- */

/* Due at when (NULL: now) plus delay (when given). Owned by the loop: freed after it fires
 * unless re-armed from its callback. */
kvo_error_t kvo_event_loop_timer_add_single(kvo_event_loop_t *loop, kvo_timer_event_fn *fn,
                                            const kvo_utime_t *when, const kvo_utime_t *delay, void *user,
                                            kvo_timer_event_t **timer);
/* First due at first (NULL: now plus interval); interval must be positive. */
kvo_error_t kvo_event_loop_timer_add_recurring(kvo_event_loop_t *loop, kvo_timer_event_fn *fn,
                                               const kvo_utime_t *first, const kvo_utime_t *interval,
                                               void *user, kvo_timer_event_t **timer);
/* A static timer, stopped; its creator frees it with kvo_timer_event_remove. */
kvo_error_t kvo_event_loop_timer_alloc(kvo_event_loop_t *loop, kvo_timer_event_fn *fn, void *user,
                                       kvo_timer_event_t **timer);
kvo_error_t kvo_timer_event_update_single(kvo_timer_event_t *timer, const kvo_utime_t *when,
                                          const kvo_utime_t *delay);
kvo_error_t kvo_timer_event_update_recurring(kvo_timer_event_t *timer, const kvo_utime_t *first,
                                             const kvo_utime_t *interval);
/* Static timers only. */
kvo_error_t kvo_timer_event_stop(kvo_timer_event_t *timer);
kvo_error_t kvo_timer_event_remove(kvo_timer_event_t *timer);
/* False for every non-static timer. */
kvo_bool_t kvo_timer_event_is_active(const kvo_timer_event_t *timer);
kvo_bool_t kvo_timer_event_is_recurring(const kvo_timer_event_t *timer);
kvo_bool_t kvo_timer_event_is_static(const kvo_timer_event_t *timer);
/* The due time, NULL when stopped. */
const kvo_utime_t *kvo_timer_event_time(const kvo_timer_event_t *timer);
kvo_event_status_t kvo_timer_event_status(const kvo_timer_event_t *timer);
void *kvo_timer_event_user(const kvo_timer_event_t *timer);
kvo_error_t kvo_timer_event_set_user(kvo_timer_event_t *timer, void *user);
kvo_error_t kvo_timer_event_set_fn(kvo_timer_event_t *timer, kvo_timer_event_fn *fn);
kvo_error_t kvo_timer_event_set_tag(kvo_timer_event_t *timer, const char *func, uint32_t tag);
uint32_t kvo_timer_event_tag(const kvo_timer_event_t *timer);
const char *kvo_timer_event_tag_func(const kvo_timer_event_t *timer);

/* ---- Polls (called on every step) ---- */

kvo_error_t kvo_event_loop_poll_add(kvo_event_loop_t *loop, kvo_poll_event_fn *fn, void *user,
                                    kvo_poll_event_t **poll);
kvo_error_t kvo_poll_event_remove(kvo_poll_event_t *poll);
/* Absolute monotonic wake time; NULL clears it. */
kvo_error_t kvo_poll_event_set_timeout(kvo_poll_event_t *poll, const kvo_utime_t *time);
kvo_error_t kvo_poll_event_set_delay(kvo_poll_event_t *poll, const kvo_utime_t *delay);
kvo_error_t kvo_poll_event_set_period(kvo_poll_event_t *poll, const kvo_utime_t *period);
/* The wake time, NULL when none. */
const kvo_utime_t *kvo_poll_event_timeout(const kvo_poll_event_t *poll);
void *kvo_poll_event_user(const kvo_poll_event_t *poll);
kvo_error_t kvo_poll_event_set_user(kvo_poll_event_t *poll, void *user);

/* ---- Socket watches ---- */

/* The registration call of the library: a non-NULL fn registers or replaces, a NULL fn removes.
 * Registering a descriptor above 1023, which no fd_set holds, writes the out-of-range line of
 * kvo_tracker.h once for each new largest such descriptor of the loop.
 * Only on the thread that created the loop (KVO_ERR_INVALIDSTATE from any other): another thread
 * hands such work to it through an inbox (kvo_inbox.h). */
kvo_error_t kvo_event_loop_socket_update(kvo_event_loop_t *loop, kvo_socket_t s, kvo_socket_event_type_t type,
                                         kvo_socket_event_fn *fn, void *user, kvo_event_loop_update_t update);
/* Mask of the types whose registrations changed since the last complete export (non-zero: fetch
 * again). While the changed callback runs it returns KVO_ERR_INVALIDSTATE, read as true. */
uint32_t kvo_event_loop_sockets_have_changed(kvo_event_loop_t *loop);
/* Number of registrations of a type; 0 for an unknown type and while the changed callback runs
 * (use kvo_event_loop_sockets__get_for_event for a checked count). */
uint32_t kvo_event_loop_sockets__num_for_event(kvo_event_loop_t *loop, kvo_socket_event_type_t type);
/* Copies at most *n sockets of a type; *n becomes the total. KVO_ERR_TRUNCATED (the changed mask
 * is then kept) when the total exceeds the array. sockets may be NULL with *n 0 to count. */
kvo_error_t kvo_event_loop_sockets__get_for_event(kvo_event_loop_t *loop, kvo_socket_event_type_t type,
                                                  kvo_socket_t *sockets, uint32_t *n);
kvo_error_t kvo_event_loop_sockets__process_for_sockets(kvo_event_loop_t *loop, kvo_socket_event_type_t type,
                                                        const kvo_socket_t *sockets, uint32_t num,
                                                        kvo_event_loop_count_t *counts);
/* Adds the sockets of a type to a caller's set. A descriptor of 1024 or more cannot be exported:
 * the others still are, the result is KVO_ERR_TRUNCATED and the changed mask is kept. */
kvo_error_t kvo_event_loop_sockets_get(kvo_event_loop_t *loop, kvo_socket_event_type_t type,
                                       kvo_fdset_ref_t *fds);
/* Dispatches the registered sockets of a type that are set in fds, clearing their bits. */
kvo_error_t kvo_event_loop_process_socket_fds(kvo_event_loop_t *loop, kvo_socket_event_type_t type,
                                              kvo_fdset_ref_t *fds, kvo_event_loop_count_t *counts);
/* Settles additions and removals made during an external dispatch. */
kvo_error_t kvo_event_loop_process_sockets_done(kvo_event_loop_t *loop);
kvo_error_t kvo_event_loop_sockets__use_select(kvo_event_loop_t *loop);
/* Always KVO_ERR_NOTSUPPORTED: the loop stays on select (the library instance asks at start-up and
 * ignores the answer). */
kvo_error_t kvo_event_loop_sockets__use_poll(kvo_event_loop_t *loop);
/* A descriptor the select-based wait or export cannot handle was registered. */
kvo_bool_t kvo_event_loop__has_invalid_sockets(kvo_event_loop_t *loop);
/* The largest registered descriptor that does not fit an fd_set (above 1023), or -1. */
kvo_socket_t kvo_event_loop_sockets__largest_invalid(kvo_event_loop_t *loop);
kvo_socket_t kvo_event_loop_sockets_feature__max_sockfd(kvo_event_loop_t *loop);
kvo_bool_t kvo_event_loop_sockets_feature__validate_on_add(kvo_event_loop_t *loop);

/* ---- Texts and consistency hooks ---- */

const char *kvo_socket_event_type_to_string(kvo_socket_event_type_t type);
const char *kvo_event_loop_update_to_string(kvo_event_loop_update_t update);
void kvo_event_loop_validate(kvo_event_loop_t *loop);

#ifdef __cplusplus
}
#endif

#endif
