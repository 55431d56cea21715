/* The daemon's reactions that reach both the routing and the conmon glue: what a connect timer does
 * when it fires, and what a deleted device record lets go of (its routing object and its status
 * subscription). They sit above both glue units, so that the device table and the connect-timer unit
 * below them call neither. Main thread, network lock held. */
#ifndef QELVO_TARVO_REACTIONS_H
#define QELVO_TARVO_REACTIONS_H

#include "kvo_time.h"
#include "qelvo_tarvo_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the device table bind every new record's connect timer to qelvo_tarvo_connect_timer_fired
 * and let go of a deleted record's routing object and status subscription. Start-up, before the
 * first record is added. */
void qelvo_tarvo_reactions_init(void);

/* The callback of every connect timer; context is the qelvo_tarvo_timer_t that owns the event. The
 * pending op is cleared before its action runs, so the action may arm the timer again. */
void qelvo_tarvo_connect_timer_fired(zapi_simple_timer_event_t *event, const kvo_utime_t *time,
                                     void *context);

#ifdef __cplusplus
}
#endif

#endif
