/* The state of the daemon's core: its one global record, the network lock with its "used" mark
 * (qelvo_tarvo_net_lock.h) and the inbox through which an unlock wakes the main loop's wait.
 *
 * Threads: the main thread runs start-up, the loop, every library callback and every timer. The
 * library is not thread-safe: any other thread (connection threads, the status poller) calls it
 * only between qelvo_tarvo_net_lock and qelvo_tarvo_net_unlock, and the record's fields that the
 * library owns are used under the same lock. */
#ifndef QELVO_TARVO_STATE_H
#define QELVO_TARVO_STATE_H

#include <stdint.h>

#include "conmon_client.h"
#include "conmon_message.h"
#include "kvo_env.h"
#include "kvo_error.h"
#include "kvo_inbox.h"
#include "qelvo_tarvo_net_lock.h"
#include "qelvo_tarvo_timer.h"
#include "qelvo_tarvo_types.h"
#include "routing.h"
#include "tarvo_domain_handler.h"
#include "tarvo_runtime.h"
#include "tarvo_sockets.h"
#include "zapi.h"
#include "zapi_utils_domains.h"
#include "zb_browse.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Events of the timer set: the daemon's connect timer and one per device. */
#define QELVO_TARVO_NUM_TIMERS 512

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

/* The main thread, under the network lock: the door that wakes its wait (an inbox on the
 * runtime's event loop), NULL before that door is deleted. */
void qelvo_tarvo_net_set_inbox(kvo_inbox_t *inbox);

#ifdef __cplusplus
}
#endif

#endif
