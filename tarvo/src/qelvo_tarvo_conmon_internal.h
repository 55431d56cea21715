/* Test seams of the conmon glue: the client started on a given configuration (a test serves the
 * simulator on a path of its own), one poller pass run by the caller, and the poller's state (its
 * clock's seams are in qelvo_tarvo_conmon_poll.h). */
#ifndef QELVO_TARVO_CONMON_INTERNAL_H
#define QELVO_TARVO_CONMON_INTERNAL_H

#include <stdint.h>

#include "conmon_client.h"
#include "kvo_error.h"
#include "qelvo_tarvo_conmon_poll.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct app_global app_global_t;

/* qelvo_tarvo_conmon_init on the caller's configuration, which the caller keeps and deletes. */
kvo_error_t qelvo_tarvo_conmon__start(app_global_t *app, const conmon_client_config_t *config);

/* One pass of the status poller at now_ms (monotonic milliseconds), as the poller thread runs it:
 * takes the network lock only when a cancel sweep or a status sweep is due. Returns the number of
 * status queries sent. */
int qelvo_tarvo_conmon__poll_pass(app_global_t *app, int64_t now_ms);

/* Stops the poller thread started by qelvo_tarvo_pthread_get_params and waits for it (the daemon
 * never stops it). */
void qelvo_tarvo_conmon__poll_stop(void);

/* Forgets the poller's cancel window and sets the sweep due now (between tests). */
void qelvo_tarvo_conmon__poll_reset(void);

#ifdef __cplusplus
}
#endif

#endif
