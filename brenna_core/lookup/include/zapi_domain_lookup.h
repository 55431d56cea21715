/* Domain lookup clients. A lookup is a standing query registered with the domain manager: the
 * manager answers with the matching records and keeps sending updates until the lookup is
 * deregistered or the manager closes it. Each client is bound to one component; the owner hands
 * it every message the component receives (zapi_domain_lookup_process_message). Runs on the
 * event-loop thread only. Errors are returned as kvo_error_t; the clients do not log. */
#ifndef ZAPI_DOMAIN_LOOKUP_H
#define ZAPI_DOMAIN_LOOKUP_H

#include <stdint.h>

#include "kvo_env.h"
#include "kvo_error.h"
#include "zapi_core.h"
#include "zapi_zdp_component.h"
#include "zdp_domain_lookup.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef zdp_domain_lookup_id_t domain_lookup_id_t;
typedef uint16_t zdp_request_id_t;

/* How many times a registration is sent when the send times out (10 ms apart). */
#define ZAPI_DOMAIN_LOOKUP_REGISTER_ATTEMPTS 3

typedef enum zapi_domain_lookup_close_reason {
    DOMAIN_LOOKUP_CLOSE_REASON__NONE = 0,
    DOMAIN_LOOKUP_CLOSE_REASON__ZDM_CLOSED = 1,
    DOMAIN_LOOKUP_CLOSE_REASON__DISCONNECTED = 2,
    DOMAIN_LOOKUP_CLOSE_REASON__DEREGISTERED = 3,
    DOMAIN_LOOKUP_CLOSE_REASON__ZDM_ERROR = 4
} zapi_domain_lookup_close_reason_t;

typedef enum zapi_domain_sdp_lookup_close_reason {
    DOMAIN_SDP_LOOKUP_CLOSE_REASON__NONE = 0,
    DOMAIN_SDP_LOOKUP_CLOSE_REASON__ZDM_CLOSED = 1,
    DOMAIN_SDP_LOOKUP_CLOSE_REASON__DISCONNECTED = 2,
    DOMAIN_SDP_LOOKUP_CLOSE_REASON__DEREGISTERED = 3,
    DOMAIN_SDP_LOOKUP_CLOSE_REASON__ZDM_ERROR = 4
} zapi_domain_sdp_lookup_close_reason_t;

typedef zdp_domain_device_lookup_query_t zapi_domain_lookup_query_params_t;
typedef zdp_domain_sdp_lookup_query_t zapi_domain_sdp_lookup_query_params_t;
typedef zdp_domain_lookup_device_t zapi_domain_lookup_device_t;
typedef zdp_domain_lookup_sdp_t zapi_domain_sdp_lookup_sdp_t;

typedef struct zapi_domain_lookup zapi_domain_lookup_t;
typedef struct zapi_domain_sdp_lookup zapi_domain_sdp_lookup_t;

/* Records are valid only during the call. The callbacks may register and deregister lookups. */
typedef void zapi_domain_lookup__on_device_record_fn(void *context,
                                                     const zapi_domain_lookup_device_t *device);
typedef void zapi_domain_lookup__on_lookup_closed_fn(void *context, zapi_domain_lookup_close_reason_t reason,
                                                     zdp_status_t status);
typedef void zapi_domain_sdp_lookup__on_sdp_record_fn(void *context, const zapi_domain_sdp_lookup_sdp_t *sdp);
typedef void zapi_domain_sdp_lookup__on_lookup_closed_fn(void *context,
                                                         zapi_domain_sdp_lookup_close_reason_t reason);

/* Device lookups. */
kvo_error_t zapi_domain_lookup_new(kvo_env_t *env, zapi_component_t *component,
                                   zapi_domain_lookup_t **lookup_ptr);
/* Assigns the lookup id (component id << 16 | counter; the counter wraps and passes over ids
 * still registered), writes it into query_params and sends the registration; on an error
 * nothing is kept. KVO_ERR_NOMEMORY also when every id of the component is registered. */
kvo_error_t zapi_domain_lookup_register_lookup(zapi_domain_lookup_t *lookup_ptr, void *context,
                                               zapi_domain_lookup__on_device_record_fn *on_device_record_cb,
                                               zapi_domain_lookup__on_lookup_closed_fn *on_lookup_closed_cb,
                                               zapi_domain_lookup_query_params_t *query_params);
kvo_error_t zapi_domain_lookup_deregister_lookup(zapi_domain_lookup_t *lookup_ptr,
                                                 domain_lookup_id_t lookup_id);
kvo_error_t zapi_domain_lookup_deregister_all(zapi_domain_lookup_t *lookup_ptr);
void zapi_domain_lookup_delete(zapi_domain_lookup_t *lookup_ptr);
kvo_error_t zapi_domain_lookup_process_message(zapi_domain_lookup_t *lookup_ptr,
                                               const zapi_zdp_component__on_recv_msg_t *recv);
/* Number of registered lookups. */
uint32_t zapi_domain_lookup_num_lookups(const zapi_domain_lookup_t *lookup_ptr);

/* SDP-session lookups. */
kvo_error_t zapi_domain_sdp_lookup_new(kvo_env_t *env, zapi_component_t *component,
                                       zapi_domain_sdp_lookup_t **lookup_ptr);
kvo_error_t
zapi_domain_sdp_lookup_register_lookup(zapi_domain_sdp_lookup_t *lookup_ptr, void *context,
                                       zapi_domain_sdp_lookup__on_sdp_record_fn *on_sdp_record_cb,
                                       zapi_domain_sdp_lookup__on_lookup_closed_fn *on_lookup_closed_cb,
                                       zapi_domain_sdp_lookup_query_params_t *query_params);
kvo_error_t zapi_domain_sdp_lookup_deregister_lookup(zapi_domain_sdp_lookup_t *lookup_ptr,
                                                     domain_lookup_id_t lookup_id);
kvo_error_t zapi_domain_sdp_lookup_deregister_all(zapi_domain_sdp_lookup_t *lookup_ptr);
void zapi_domain_sdp_lookup_delete(zapi_domain_sdp_lookup_t *lookup_ptr);
kvo_error_t zapi_domain_sdp_lookup_process_message(zapi_domain_sdp_lookup_t *lookup_ptr,
                                                   const zapi_zdp_component__on_recv_msg_t *recv);
kvo_error_t zapi_domain_sdp_lookup_get_last_error_status(const zapi_domain_sdp_lookup_t *lookup_ptr,
                                                         domain_lookup_id_t lookup_id, zdp_status_t *status);
uint32_t zapi_domain_sdp_lookup_num_lookups(const zapi_domain_sdp_lookup_t *lookup_ptr);

#ifdef __cplusplus
}
#endif

#endif
