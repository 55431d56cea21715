/* Connect timers: the daemon's and each device's one timer event, armed for one purpose at a time.
 * What each purpose does when it fires is the reactions unit's (qelvo_tarvo_connect_timer_fired in
 * qelvo_tarvo_reactions.h). Main thread, or under the network lock. */
#ifndef QELVO_TARVO_CONNECT_TIMER_H
#define QELVO_TARVO_CONNECT_TIMER_H

#include "kvo_error.h"
#include "kvo_time.h"
#include "qelvo_tarvo_timer.h"
#include "qelvo_tarvo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called when a purpose of a timer ended with nothing armed in its place: stopped, or fired without its
 * action arming the timer again (the reactions unit calls it then). A device has one timer for its
 * status subscription and its routing purposes, so a purpose that replaced the pending subscription
 * retry hands the timer back through it. Set once at start-up by the reactions unit. */
typedef void (*qelvo_tarvo_connect_timer_free_fn)(qelvo_tarvo_timer_t *timer);
void qelvo_tarvo_connect_timer_set_free_callback(qelvo_tarvo_connect_timer_free_fn fn);

/* Arms the timer once, timeout from now, for op, replacing a pending op (with a warning); with no
 * timeout it stops op. KVO_ERR_INVALIDPARAMETER for CONNECT_TIMER_NONE or a timer without event. */
kvo_error_t qelvo_tarvo_connect_timer_schedule(qelvo_tarvo_timer_t *timer, connect_timer_op_t op,
                                               const kvo_utime_t *timeout);
/* KVO_ERR_NOTFOUND with nothing pending; KVO_ERR_INVALIDSTATE when op is neither CONNECT_TIMER_NONE
 * (whatever is pending) nor the pending op; otherwise stopped, and the timer handed to the free
 * callback unless what stopped was the subscription retry itself. */
kvo_error_t qelvo_tarvo_connect_timer_stop(qelvo_tarvo_timer_t *timer, connect_timer_op_t op);

#ifdef __cplusplus
}
#endif

#endif
