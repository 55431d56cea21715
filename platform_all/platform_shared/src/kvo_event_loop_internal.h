// The loop's own structure and the internal operations of its stores (timers, polls, deferred
// callbacks), shared by the loop's source files only.
#ifndef KVO_EVENT_LOOP_INTERNAL_H
#define KVO_EVENT_LOOP_INTERNAL_H

#include <pthread.h>

#include <cstdint>

#include "kvo_event_loop.h"
#include "kvo_list.h"
#include "kvo_utime_math.h"

// ---- Deferred callbacks ------------------------------------------------------------------------
struct kvo_postproc_event {
    kvo_postproc_event_fn *fn; // NULL: cancelled or already run
    void *user;
};

struct kvo_event_postproc_list {
    kvo_postproc_event *list;
    uint32_t size; // capacity in entries
    uint32_t len;  // entries in use
};

struct kvo_event_postproc {
    kvo_event_loop_t *loop;
    kvo_event_postproc_list buf[2];
    kvo_event_postproc_list *main; // being filled
    kvo_event_postproc_list *proc; // last processed
    uint32_t initial_size;         // 0 before init and after uninit
    bool running;                  // a batch runs: processing again would swap the buffers under it
};

// ---- The loop ----------------------------------------------------------------------------------
struct kvo_event_loop {
    kvo_event_timer_t *timers;
    kvo_event_poll_t *polls;
    kvo_event_socket_t *sockets;
    kvo_event_postproc postproc;
    // Set while the loop's own step or one of its socket passes runs: changes made meanwhile are
    // not announced through the changed callback, since the step takes them into account itself.
    // The external timer, poll and deferred passes leave it clear (their stores guard themselves),
    // so that an application driving the loop from its own select hears of them.
    bool processing;
    // Set while the loop is being deleted: registrations may be removed, not added.
    bool deleting;
    // The thread that created the loop: the only one whose socket-watch changes are taken, so that
    // a wait in progress never misses one. Other threads post to the loop's thread instead.
    pthread_t owner;
    struct {
        kvo_event_loop_changed_fn *cb;
        void *context;
        kvo_event_loop_change_flags_t mask;
        bool is_active;
    } changed;
    struct {
        void *context;
        kvo_event_loop_pre_hook_fn *pre_fn;
        kvo_event_loop_post_hook_fn *post_fn;
    } hooks;
};

// Runs a callback between the loop's pre- and post-hook.
template <typename F>
inline void kvo_event_loop__call_hooked(kvo_event_loop_t *loop, F &&call)
{
    kvo_event_loop_hook_data_t data{0};
    kvo_event_loop_fire_pre_hook(loop, &data);
    call();
    data.placeholder = 0;
    kvo_event_loop_fire_post_hook(loop, &data);
}

// Timers (kvo_timer.cpp).
kvo_error_t kvo_event_timer_new(kvo_event_loop_t *loop, kvo_event_timer_t **timers);
kvo_error_t kvo_event_timer_process(kvo_event_timer_t *timers, const kvo_utime_t &now, uint32_t *count);
void kvo_event_timer_update_limit(const kvo_event_timer_t *timers, kvo_utime_t *limit);
// Frees the loop's own timers; static timers are detached and stay with their owners.
void kvo_event_timer_remove_all(kvo_event_timer_t *timers);
kvo_error_t kvo_event_timer_delete(kvo_event_timer_t *timers);
bool kvo_event_timer_is_processing(const kvo_event_timer_t *timers);
void kvo_event_timer_validate(const kvo_event_timer_t *timers);

// Polls (kvo_event_loop_poll.cpp).
kvo_error_t kvo_event_poll_new(kvo_event_loop_t *loop, kvo_event_poll_t **polls);
kvo_error_t kvo_event_poll_process(kvo_event_poll_t *polls, uint32_t *count);
void kvo_event_poll_update_limit(kvo_event_poll_t *polls, kvo_utime_t *limit);
void kvo_event_poll_remove_all(kvo_event_poll_t *polls);
kvo_error_t kvo_event_poll_delete(kvo_event_poll_t *polls);
bool kvo_event_poll_is_processing(const kvo_event_poll_t *polls);
void kvo_event_poll_validate(const kvo_event_poll_t *polls);

// Deferred callbacks (kvo_event_loop_postproc.cpp).
kvo_error_t kvo_event_postproc_init(kvo_event_postproc *pp, kvo_event_loop_t *loop, uint32_t size);
kvo_error_t kvo_event_postproc_add(kvo_event_postproc *pp, kvo_postproc_event_id_t *id,
                                   kvo_postproc_event_fn *fn, void *user);
kvo_error_t kvo_event_postproc_remove(kvo_event_postproc *pp, kvo_postproc_event_id_t id,
                                      kvo_postproc_event_fn *fn, void *user);
kvo_error_t kvo_event_postproc_process(kvo_event_postproc *pp, uint32_t *count);
kvo_error_t kvo_event_postproc_process_with_cause(kvo_event_postproc *pp, kvo_event_cause_t cause,
                                                  uint32_t *count);
bool kvo_event_postproc_pending(const kvo_event_postproc *pp);
bool kvo_event_postproc_is_running(const kvo_event_postproc *pp);
void kvo_event_postproc_uninit(kvo_event_postproc *pp);

// Socket-event set (kvo_socket_event.cpp): callbacks are being dispatched.
bool kvo_event_socket_is_processing(const kvo_event_socket_t *sockets);

// A timer, poll, deferred or socket callback of the loop runs (kvo_event_loop.cpp).
bool kvo_event_loop__in_callback(const kvo_event_loop_t *loop);

// The timer pass and then the poll pass, filling the count.
kvo_error_t event_loop_internal_process_timers_and_polls(kvo_event_loop_t *loop, const kvo_utime_t &now,
                                                         kvo_event_loop_count_t *count);

#endif
