/* Connect timers: the daemon's and each device's one timer event, armed for one purpose at a time
 * and dispatched by purpose when it fires. Main thread, or under the network lock. */
#ifndef QELVO_TARVO_CONNECT_TIMER_H
#define QELVO_TARVO_CONNECT_TIMER_H

#include "kvo_error.h"
#include "kvo_time.h"
#include "qelvo_tarvo_timer.h"
#include "qelvo_tarvo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Arms the timer once, timeout from now, for op, replacing a pending op (with a warning); with no
 * timeout it stops op. KVO_ERR_INVALIDPARAMETER for CONNECT_TIMER_NONE or a timer without event. */
kvo_error_t qelvo_tarvo_connect_timer_schedule(qelvo_tarvo_timer_t *timer, connect_timer_op_t op,
                                               const kvo_utime_t *timeout);
/* KVO_ERR_NOTFOUND with nothing pending; KVO_ERR_INVALIDSTATE when op is neither CONNECT_TIMER_NONE
 * (whatever is pending) nor the pending op; otherwise stopped. */
kvo_error_t qelvo_tarvo_connect_timer_stop(qelvo_tarvo_timer_t *timer, connect_timer_op_t op);
/* The callback of every connect timer; context is the qelvo_tarvo_timer_t that owns the event. The
 * pending op is cleared before its action runs, so the action may arm the timer again. */
void qelvo_tarvo_connect_timer_fired(zapi_simple_timer_event_t *event, const kvo_utime_t *time,
                                     void *context);

#ifdef __cplusplus
}
#endif

#endif
