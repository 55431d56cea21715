/* tarvod, the control daemon: its one global record, start-up, the main loop and its step, the
 * connect-timer dispatch and the network lock. The chief header of the daemon's core; it pulls in
 * the device tables and the glue units.
 *
 * Threads: the main thread runs start-up, the loop, every library callback and every timer. The
 * library is not thread-safe: any other thread (connection threads, the status poller) calls it
 * only between qelvo_tarvo_net_lock and qelvo_tarvo_net_unlock. The main thread holds the lock for
 * a whole step except the wait in select. */
#ifndef QELVO_TARVO_MAIN_H
#define QELVO_TARVO_MAIN_H

#include <stdbool.h>
#include <stdint.h>

#include "conmon_client.h"
#include "conmon_message.h"
#include "kvo_env.h"
#include "kvo_error.h"
#include "kvo_inbox.h"
#include "kvo_time.h"
#include "qelvo_tarvo_browse.h"
#include "qelvo_tarvo_conmon.h"
#include "qelvo_tarvo_connect_timer.h"
#include "qelvo_tarvo_conmon_kvo_print_msg.h"
#include "qelvo_tarvo_dev.h"
#include "qelvo_tarvo_error.h"
#include "qelvo_tarvo_routing.h"
#include "qelvo_tarvo_timer.h"
#include "qelvo_tarvo_types.h"
#include "routing.h"
#include "tarvo_domain_handler.h"
#include "tarvo_runtime.h"
#include "tarvo_sockets.h"
#include "zapi.h"
#include "zapi_utils.h"
#include "zb_browse.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed settings: the daemon reads no configuration of its own. */
#define QELVO_TARVO_LOG_CONFIG "/etc/log4cpp/tarvo.properties"
#define QELVO_TARVO_CONMON_CONF "/etc/conmon.conf"
#define QELVO_TARVO_PORT 6888
#define QELVO_TARVO_NUM_TIMERS 512
#define QELVO_TARVO_BROWSE_TYPES 0x45u /* media devices, conmon devices, AES67 flows */

struct app_request {
    request_tracker_conmon_t register_cm_status;
};

struct app_global_buffers {
    conmon_message_body_t body; /* the daemon's conmon queries */
};

typedef struct app_global {
    zapi_t *zapi;
    kvo_env_t *env;
    tarvo_runtime_t *runtime;
    tarvo_domain_handler_t *handler;
    zb_browse_t *browse; /* NULL until browsing starts */
    conmon_client_t *conmon;
    zr_devices_t *routing;
    local_tarvo_state_t tarvo_state;
    qelvo_tarvo_timer_t timer;
    uint32_t running;
    uint32_t sockets_changed;
    tarvo_sockets_t sockets;
    uint32_t print_node_changes;
    uint32_t network_changed;
    kvo_errbuf_t errbuf;
    zapi_utils_zdm_config_t zdm_config; /* all zero: never a domain manager */
    zb_browse_config_t browse_config;
    zb_browse_types_t types;
    zapi_simple_timer_t *timers;
    struct app_request requests;
    struct app_global_buffers buffers;
} app_global_t;

/* The daemon's one global record. */
extern app_global_t test;

/* The whole daemon: start-up, then the main loop; returns the process exit status. */
int qelvo_tarvo_main(void);

/* Writes the conf file and restarts the two board services; 0. */
int qelvo_tarvo_start_server(void);
/* 0, or -1 when the file cannot be opened for writing. */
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

/* The network lock. Lock order: g_MutexListing (the listing only), the network lock, then
 * g_MutexDev or g_MutexAes67 (never both), then g_MutexReq. */
void qelvo_tarvo_net_lock(void);
void qelvo_tarvo_net_unlock(void);
/* Called under the network lock by a thread other than the main thread after it used the library:
 * the main loop's wait is woken when the lock is released, so it computes its time-out again. */
void qelvo_tarvo_net_used(void);
/* The main thread, under the network lock: the door that wakes its wait (an inbox on the
 * runtime's event loop), NULL before that door is deleted. */
void qelvo_tarvo_net_set_inbox(kvo_inbox_t *inbox);

#ifdef __cplusplus
}
#endif

#endif
