/* Test seams of the conmon glue: the client started on a given configuration (a test serves the
 * simulator on a path of its own), one poller pass run by the caller on the caller's clock, and the
 * poller's state. */
#ifndef QELVO_TARVO_CONMON_INTERNAL_H
#define QELVO_TARVO_CONMON_INTERNAL_H

#include <stdint.h>

#include "conmon_client.h"
#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct app_global app_global_t;

/* qelvo_tarvo_conmon_init on the caller's configuration, which the caller keeps and deletes. */
kvo_error_t qelvo_tarvo_conmon__start(app_global_t *app, const conmon_client_config_t *config);

/* One pass of the status poller at now_ms (monotonic milliseconds), as the poller thread runs it
 * every 10 ms: under the network lock, the time-out of control requests and the status queries.
 * Returns the number of status queries sent. */
int qelvo_tarvo_conmon__poll_pass(app_global_t *app, int64_t now_ms);

/* Stops the poller thread started by qelvo_tarvo_pthread_get_params and waits for it (the daemon
 * never stops it). */
void qelvo_tarvo_conmon__poll_stop(void);

/* Forgets since when requests have been pending (between tests). */
void qelvo_tarvo_conmon__poll_reset(void);

#ifdef __cplusplus
}
#endif

#endif
