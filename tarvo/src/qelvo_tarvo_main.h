/* tarvod, the control daemon: start-up and the main loop with its step. The daemon's global record
 * and the network lock belong to the core (qelvo_tarvo_state.h).
 *
 * The main thread runs start-up, the loop, every library callback and every timer. It holds the
 * network lock for a whole step except the wait in select, which another thread that used the
 * library wakes when it releases the lock. */
#ifndef QELVO_TARVO_MAIN_H
#define QELVO_TARVO_MAIN_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_time.h"
#include "qelvo_tarvo_state.h"
#include "tarvo_domain_handler.h"
#include "tarvo_sockets.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed settings: the daemon reads no configuration of its own. */
#define QELVO_TARVO_LOG_CONFIG "/etc/log4cpp/tarvo.properties"
#define QELVO_TARVO_CONMON_CONF "/etc/conmon.conf"
#define QELVO_TARVO_PORT 6888

/* The whole daemon: start-up, then the main loop; returns the process exit status. */
int qelvo_tarvo_main(void);

/* Writes the conf file and restarts the two board services; 0. */
int qelvo_tarvo_start_server(void);
/* Writes the conf file (the file the path names, its links followed) through a temporary file
 * beside it renamed over it, or in place where it cannot be replaced so: 0, or -1 when any step
 * fails (a file replaced by rename is then left as it was). */
int qelvo_tarvo_create_conf(void);
/* The interface's hardware address into mac: 0, or -1 (mac untouched). */
int net_get_host_mac_val(const char *ifname, uint8_t mac[6]);

/* One step of the main loop: reload the socket set when needed, wait, process sockets and timers. */
int qelvo_tarvo_process(app_global_t *app);
kvo_error_t qelvo_tarvo_reload_sockets(app_global_t *app);
/* The wait before the next step. */
void qelvo_tarvo_calculate_select_timeout(app_global_t *app, kvo_utime_t *timeout);

/* The earliest of the candidates merged so far; set is false while there is none. */
typedef struct qelvo_tarvo_next_action {
    bool set;
    kvo_utime_t at;
} qelvo_tarvo_next_action_t;
void qelvo_tarvo_set_next_action(qelvo_tarvo_next_action_t *base, const kvo_utime_t *candidate);
/* The wait from now until the next action: 5 s without one, 0 when it is not in the future. */
void qelvo_tarvo_select_timeout_until(const qelvo_tarvo_next_action_t *next, const kvo_utime_t *now,
                                      kvo_utime_t *timeout);

/* Malloc settings, before any thread starts: few arenas for all threads, fixed thresholds. */
void qelvo_tarvo_memory_init(void);
/* Gives freed heap memory back to the system, at most every QELVO_TARVO_TRIM_INTERVAL_MS (now_ms:
 * monotonic milliseconds); true when it did. The main loop calls it before it waits, outside the
 * network lock. */
#define QELVO_TARVO_TRIM_INTERVAL_MS 30000
bool qelvo_tarvo_memory_release(int64_t now_ms);

/* The domain handler's event callback. */
void zr_test_event_handle_zdh_changes(const zdh_changes_t *changes);

/* Count and all three sets. */
void tarvo_sockets_copy(tarvo_sockets_t *dst, const tarvo_sockets_t *src);

#ifdef __cplusplus
}
#endif

#endif
