/* Small types that several units of the daemon share: the connect timer, the conmon request
 * tracker, the local module state and the status kinds. */
#ifndef QELVO_TARVO_TYPES_H
#define QELVO_TARVO_TYPES_H

#include <stdbool.h>
#include <stdint.h>

#include "conmon_client.h"
#include "qelvo_tarvo_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a connect timer is armed for; at most one purpose is pending at a time. */
typedef enum connect_timer_op {
    CONNECT_TIMER_NONE = 0,
    CONNECT_TIMER_REGISTER_CHANNELS = 1,
    CONNECT_TIMER_SUBSCRIBE_CHANNELS = 2,
    CONNECT_TIMER_READY_QUERY = 3, /* kept in the table; nothing arms it */
    CONNECT_TIMER_RETRY_DEVICE = 4,
    CONNECT_TIMER_QUERY_CAP = 5,
    CONNECT_TIMER_UPDATE = 6
} connect_timer_op_t;

/* One for the daemon (context: the global record) and one per device (context: its record). */
typedef struct qelvo_tarvo_timer_st_tag {
    zapi_simple_timer_event_t *connect_timer;
    connect_timer_op_t connect_timer_op;
    void *context;
} qelvo_tarvo_timer_t;

/* A conmon request the daemon waits for. */
typedef struct request_tracker_conmon {
    conmon_client_request_id_t req_id; /* NULL: none pending */
    bool ok;                           /* answered with success */
} request_tracker_conmon_t;

/* The daemon's view of the local Tarvo module. */
typedef enum local_tarvo_state {
    LOCAL_TARVO_NOT_READY = 0,
    LOCAL_TARVO_HAVE_CONMON = 1,
    LOCAL_TARVO_READY = 2,
    LOCAL_TARVO_ACTIVE = 3
} local_tarvo_state_t;

/* Status kinds: bit numbers of a device's wanted and received sets and indexes of its query times. */
typedef enum CONMON_MSG_E {
    CONMON_MSG_INTERFACE = 0,
    CONMON_MSG_VERSION = 1,
    CONMON_MSG_MANFVERSION = 2,
    CONMON_MSG_SRATE = 3,
    CONMON_MSG_CLOCK = 4,
    CONMON_MSG_ENC = 5,
    CONMON_MSG_CLEARCFG = 6,
    CONMON_MSG_LOCK = 7,
    CONMON_MSG_AES67 = 8,
    CONMON_MSG_MAX = 9
} CONMON_MSG_E;

#ifdef __cplusplus
}
#endif

#endif
