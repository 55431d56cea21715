/* The browse object: the application's handle on device discovery. It owns the result tree, the
 * sub-browsers that fill it (ad-hoc mDNS, SAP, domain devices, domain SDP sessions), the two
 * domain lookup clients and one component of the library instance's core; which sub-browsers
 * exist follows the active domain's policies. Not thread-safe: everything runs on the event-loop
 * thread, or in select mode on the thread calling zb_browse_process. */
#ifndef ZB_BROWSE_OBJECT_H
#define ZB_BROWSE_OBJECT_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_env.h"
#include "kvo_error.h"
#include "tarvo_domain_uuid.h"
#include "tarvo_ids.h"
#include "tarvo_sockets.h"
#include "zapi.h"
#include "zb_adhoc_browse.h"
#include "zb_browse_network.h"
#include "zb_browse_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum zb_browse_state {
    ZB_BROWSE_STATE_READY = 0,
    ZB_BROWSE_STATE_RUNNING = 1
} zb_browse_state_t;

typedef enum zb_browse_event_type {
    ZB_BROWSE_EVENT_TYPE_DOMAIN_CHANGING = 0,
    ZB_BROWSE_EVENT_TYPE_DOMAIN_CHANGED = 1
} zb_browse_event_type_t;

typedef struct zb_browse_event {
    zb_browse_t *browse;
    zb_browse_event_type_t type;
} zb_browse_event_t;

typedef void zb_browse_sockets_changed_fn(zb_browse_t *browse);
typedef void zb_browse_event_fn(const zb_browse_event_t *event);

/* Mask of the device types (all but channels) and of the session types. */
#define ZB_BROWSE_TYPES_DEVICES 0x3Du
#define ZB_BROWSE_TYPES_SESSIONS 0xC0u
/* Connection mode reported without an ad-hoc browser. */
#define ZB_BROWSE_DNSSD_CONNECTION_MODE__NONE 5
#define ZB_BROWSE_SAP_GROUP "239.255.255.255"

zb_browse_t *zb_browse_event_get_browse(const zb_browse_event_t *event);
zb_browse_event_type_t zb_browse_event_get_type(const zb_browse_event_t *event);

kvo_error_t zb_browse_new(kvo_env_t *env, zb_browse_types_t types, zb_browse_t **out);
kvo_error_t zb_browse_new_zapi(zapi_t *zapi, zb_browse_types_t types, zb_browse_t **out);
void zb_browse_delete(zb_browse_t *browse);
/* A failed start (or domain change) leaves the object READY and the sub-browsers it started
 * running until the next stop, start or delete; stop stops them in either state. */
kvo_error_t zb_browse_start(zb_browse_t *browse);
kvo_error_t zb_browse_start_config(zb_browse_t *browse, const zb_browse_config_t *config);
kvo_error_t zb_browse_stop(zb_browse_t *browse);
kvo_error_t zb_browse_restart(zb_browse_t *browse);
zb_browse_state_t zb_browse_get_state(const zb_browse_t *browse);

kvo_error_t zb_browse_set_max_sockets(zb_browse_t *browse, uint32_t n);
uint32_t zb_browse_get_min_sockets(const zb_browse_t *browse);
uint32_t zb_browse_get_max_sockets(const zb_browse_t *browse);
kvo_error_t zb_browse_get_sockets(zb_browse_t *browse, tarvo_sockets_t *sockets);
kvo_error_t zb_browse_process(zb_browse_t *browse, tarvo_sockets_t *sockets, kvo_utime_t *next_action_time);

void *zb_browse_get_context(const zb_browse_t *browse);
void zb_browse_set_context(zb_browse_t *browse, void *context);
zb_browse_network_t *zb_browse_get_network(const zb_browse_t *browse);
void zb_browse_set_node_changed_callback(zb_browse_t *browse, zb_browse_node_changed_fn *fn);
zb_browse_node_changed_fn *zb_browse_get_node_changed_callback(const zb_browse_t *browse);
void zb_browse_set_network_changed_callback(zb_browse_t *browse, zb_browse_network_changed_fn *fn);
zb_browse_network_changed_fn *zb_browse_get_network_changed_callback(const zb_browse_t *browse);
void zb_browse_set_sockets_changed_callback(zb_browse_t *browse, zb_browse_sockets_changed_fn *fn);
zb_browse_sockets_changed_fn *zb_browse_get_sockets_changed_callback(const zb_browse_t *browse);
void zb_browse_set_event_callback(zb_browse_t *browse, zb_browse_event_fn *fn);
kvo_env_t *zb_browse_get_env(const zb_browse_t *browse);

zapi_core_zdm_connection_state_t zb_browse_get_zdm_connection_state(const zb_browse_t *browse);
tarvo_domain_uuid_t zb_browse_get_domain_uuid(const zb_browse_t *browse);
kvo_error_t zb_browse_set_domain(zb_browse_t *browse, const tarvo_domain_uuid_t *uuid);

kvo_error_t zb_browse_set_id64_filter(zb_browse_t *browse, const tarvo_id64_t *manf_id);
kvo_error_t zb_browse_set_adhoc_startup_delay(zb_browse_t *browse, uint32_t seconds);
kvo_error_t zb_browse_set_browse_for_legacy(zb_browse_t *browse, bool flag);
kvo_error_t zb_browse_disable_set_discover_adhoc_port_zero(zb_browse_t *browse, bool flag);
kvo_error_t zb_browse_set_subtype(zb_browse_t *browse, const char *subtype);
kvo_error_t zb_browse_set_dnssd_connection_mode(zb_browse_t *browse, zb_browse_dnssd_connection_mode_t mode);
zb_browse_dnssd_connection_mode_t zb_browse_dnssd_connection_mode(const zb_browse_t *browse);
zb_browse_dnssd_connection_mode_t zb_browse_dnssd_default_connection_mode(const zb_browse_t *browse);
kvo_error_t zb_browse_rediscover(zb_browse_t *browse, zb_browse_types_t types);

uint32_t zb_browse_num_interface_indexes(const zb_browse_t *browse);
uint32_t zb_browse_interface_index_at_index(const zb_browse_t *browse, uint32_t i);
bool zb_browse_using_localhost(const zb_browse_t *browse);
unsigned zb_browse_get_num_sdp_descriptors(const zb_browse_t *browse);
const tarvo_sdp_descriptor_t *zb_browse_sdp_descriptor_at_index(const zb_browse_t *browse, unsigned i);
unsigned zb_browse_get_num_aes67_descriptors(const zb_browse_t *browse);
const tarvo_sdp_descriptor_t *zb_browse_aes67_descriptor_at_index(const zb_browse_t *browse, unsigned i);
zb_adhoc_browse_t *zb_browse_get_adhoc(const zb_browse_t *browse);

#ifdef __cplusplus
}
#endif

#endif
