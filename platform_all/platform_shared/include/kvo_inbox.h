/* The one door from other threads into the thread that drives an event loop: a queue of
 * callbacks and one wake descriptor.
 *
 * Any thread posts a callback (or only wakes the loop); the loop's thread runs the callbacks in
 * the order their posts took the queue. The wake descriptor is a loopback datagram socket made
 * readable by the first post after each run, so many posts between two runs cost one wake-up. It
 * is connected to the inbox's own sending socket: datagrams from anywhere else never reach it.
 *
 * On a loop the inbox watches its descriptor through the loop's socket watches and runs its
 * callbacks in the loop's socket pass, whatever waits for the loop: its own step, or an
 * application's select over the socket set the loop (or the runtime driver) exports. A thread
 * that changed the library's state under its application's lock therefore wakes that select
 * with kvo_inbox_wake (or posts the work itself) after releasing the lock, and the loop computes
 * its time-out again. Without a loop the owner waits on kvo_inbox_socket and calls kvo_inbox_run.
 *
 * Threads:
 * - any thread: kvo_inbox_post, kvo_inbox_wake, kvo_inbox_socket; they never block beyond a
 *   short mutex hold and never call a callback;
 * - the loop's thread (the owner's thread without a loop): kvo_inbox_new, kvo_inbox_run,
 *   kvo_inbox_clear, kvo_inbox_delete. Delete after every posting thread has stopped posting,
 *   and before the loop. */
#ifndef KVO_INBOX_H
#define KVO_INBOX_H

#include <stdint.h>

#include "kvo_error.h"
#include "kvo_event_loop.h"
#include "kvo_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvo_inbox kvo_inbox_t;

/* Runs on the loop's thread with KVO_EVENT_CAUSE_FIRED, or with KVO_EVENT_CAUSE_LOOP_DELETED
 * when the callback is dropped unrun (clear, delete) so that it can release user. It may post
 * again (that runs in the next run, never in this one) and may delete the inbox. */
typedef void kvo_inbox_fn(kvo_event_cause_t cause, void *user);

/* loop may be NULL. Errors: KVO_ERR_INVALIDPARAMETER, KVO_ERR_NOMEMORY, the code of a socket
 * step, or of the socket watch. */
kvo_error_t kvo_inbox_new(kvo_event_loop_t *loop, kvo_inbox_t **inbox);
/* Drops the pending callbacks (cause LOOP_DELETED), unwatches and closes the descriptor. From one
 * of its own callbacks the rest of that run is dropped and the inbox freed when it ends. */
kvo_error_t kvo_inbox_delete(kvo_inbox_t *inbox);

/* Queues fn(user). NULL fn gives KVO_ERR_INVALIDPARAMETER; a queue that cannot grow
 * KVO_ERR_NOMEMORY, with nothing queued. A wake-up that cannot be sent is not an error: the
 * callback waits for the next wake-up or run. */
kvo_error_t kvo_inbox_post(kvo_inbox_t *inbox, kvo_inbox_fn *fn, void *user);
/* Makes the descriptor readable without queuing anything. */
kvo_error_t kvo_inbox_wake(kvo_inbox_t *inbox);
/* The wake descriptor; the same from creation to deletion. */
kvo_socket_t kvo_inbox_socket(const kvo_inbox_t *inbox);

/* Drains the descriptor and runs the callbacks queued when the run took the queue (count may be
 * NULL). KVO_ERR_INVALIDSTATE from one of its own callbacks. */
kvo_error_t kvo_inbox_run(kvo_inbox_t *inbox, uint32_t *count);
/* Drains the descriptor and drops the queued callbacks (cause LOOP_DELETED). */
kvo_error_t kvo_inbox_clear(kvo_inbox_t *inbox);

#ifdef __cplusplus
}
#endif

#endif
