/* The status poller's clock: when its next status sweep and its next cancel sweep are due, and the
 * wake-up through which the glue units make a status sweep due at once. The poller thread (conmon
 * glue) sleeps on it; the routing, browse and conmon glue kick it. It calls no other unit, so the
 * routing glue below the conmon glue can wake the poller.
 *
 * Its mutex is a leaf: taken under any of the daemon's locks, and nothing else is taken while it is
 * held. */
#ifndef QELVO_TARVO_CONMON_POLL_H
#define QELVO_TARVO_CONMON_POLL_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Tells the poller that a status sweep may find work now, and wakes it. Under the network lock,
 * after a change that can make a device ask for status: its routing state became ACTIVE, or its
 * status caches were cleared. The conmon glue kicks it itself for status messages, subscriptions and
 * answered or cancelled requests. Between kicks the poller sleeps until a kind may be asked again
 * or a recorded control request may time out: a change that nobody reports waits for that. */
void qelvo_tarvo_conmon_poll_kick(void);

/* ---- The conmon glue's side (times in monotonic milliseconds, INT64_MAX for never) ---- */
/* The next status sweep is due at at; the poller is woken when that is earlier than before. */
void qelvo_tarvo_conmon__poll_set_due(int64_t at);
/* A cancel sweep is due at at, unless one is due earlier already (then nothing changes). */
void qelvo_tarvo_conmon__poll_lower_cancel_due(int64_t at);
/* No cancel sweep is due: a pass takes the due time back before it looks at the request table. */
void qelvo_tarvo_conmon__poll_clear_cancel_due(void);
/* Whether a status sweep is due at now. */
bool qelvo_tarvo_conmon__poll_status_due(int64_t now);
/* Sleeps until a sweep is due and the next pass's turn has come (10 ms after last_pass): true, and
 * the pass is counted; false once a stop is asked. */
bool qelvo_tarvo_conmon__poll_wait(int64_t last_pass);
/* Asks the sleeping poller to stop (true, and wakes it) or lets a new one run (false). */
void qelvo_tarvo_conmon__poll_set_stop(bool stop);

/* ---- Test seams ---- */
/* The time of the next status sweep: 0 after a kick, when a kind may be asked again (a second after
 * the last timed sweep at the earliest), INT64_MAX when only a kick can bring work. */
int64_t qelvo_tarvo_conmon__poll_due(void);
/* When the poller wakes next unless kicked: the status sweep's time or the recorded requests'
 * cancel sweep, whichever comes first. */
int64_t qelvo_tarvo_conmon__poll_next(void);
/* The passes the poller thread has woken for since the process started. */
uint64_t qelvo_tarvo_conmon__poll_wakeups(void);

#ifdef __cplusplus
}
#endif

#endif
