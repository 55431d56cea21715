/* Domain browsing: in a managed domain with a connected domain manager, the domain device browser
 * keeps one device lookup registered and turns its records into devices of network 0 of the
 * result tree; the domain SDP browser does the same with one SDP lookup and SDP sessions of source
 * DOMAIN. Both belong to a browse object and run on its event-loop thread. When the manager
 * closes or refuses a lookup, it is registered again after a back-off (1 s doubling to 60 s) while
 * the domain stays usable. */
#ifndef ZB_DOMAIN_BROWSE_H
#define ZB_DOMAIN_BROWSE_H

#include <stdbool.h>

#include "zapi_domain_lookup.h"
#include "zb_browse_network.h"
#include "zb_browse_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum zb_domain_browse_state {
    ZB_DOMAIN_BROWSE_STATE_READY = 0,
    ZB_DOMAIN_BROWSE_STATE_WANT_TO_BROWSE = 1,
    ZB_DOMAIN_BROWSE_STATE_BROWSING = 2
} zb_domain_browse_state_t;

#define ZB_DOMAIN_BROWSE_REREGISTER_MIN_DELAY_MS 1000u
#define ZB_DOMAIN_BROWSE_REREGISTER_MAX_DELAY_MS 60000u

typedef struct zb_domain_browse zb_domain_browse_t;
typedef struct zb_domain_sdp_browse zb_domain_sdp_browse_t;

kvo_error_t zb_domain_browse_new(zb_browse_t *_browse, zb_browse_types_t types, zb_browse_network_t *tree,
                                 zapi_domain_lookup_t *lookup, zb_domain_browse_t **out);
kvo_error_t zb_domain_browse_start_config(zb_domain_browse_t *browse_ptr, const zb_browse_config_t *config);
kvo_error_t zb_domain_browse_stop(zb_domain_browse_t *browse_ptr, bool notify_user);
void zb_domain_browse_delete(zb_domain_browse_t *browse_ptr, bool notify_user);
void zb_domain_browse_on_zdm_connection_state_changed(zb_domain_browse_t *browse_ptr);
void zb_domain_browse_on_access_policy_changed(zb_domain_browse_t *browse_ptr);
zb_browse_network_t *zb_domain_browse_get_network(const zb_domain_browse_t *browse_ptr);
/* filter_id points at the owner's id (or NULL); used at the next lookup registration. */
kvo_error_t zb_domain_browse_set_id64_filter(zb_domain_browse_t *browse, const tarvo_id64_t *filter_id);
zb_domain_browse_state_t zb_domain_browse_get_state(const zb_domain_browse_t *browse_ptr);
/* The registered lookup's id, 0 when none. */
domain_lookup_id_t zb_domain_browse_get_lookup_id(const zb_domain_browse_t *browse_ptr);
/* Handles one device record as the lookup delivers it (also for callers replaying records). */
void zb_domain_browse_device_updated(void *context, const zapi_domain_lookup_device_t *device);

kvo_error_t zb_domain_sdp_browse_new(zb_browse_t *_browse, zb_browse_types_t types, zb_browse_network_t *tree,
                                     zapi_domain_sdp_lookup_t *lookup, zb_domain_sdp_browse_t **out);
kvo_error_t zb_domain_sdp_browse_start_config(zb_domain_sdp_browse_t *browse_ptr,
                                              const zb_browse_config_t *config);
kvo_error_t zb_domain_sdp_browse_stop(zb_domain_sdp_browse_t *browse_ptr, bool notify_user);
void zb_domain_sdp_browse_delete(zb_domain_sdp_browse_t *browse_ptr, bool notify_user);
void zb_domain_sdp_browse_on_zdm_connection_state_changed(zb_domain_sdp_browse_t *browse_ptr);
void zb_domain_sdp_browse_on_access_policy_changed(zb_domain_sdp_browse_t *browse_ptr);
zb_browse_network_t *zb_domain_sdp_browse_get_network(const zb_domain_sdp_browse_t *browse_ptr);
zb_domain_browse_state_t zb_domain_sdp_browse_get_state(const zb_domain_sdp_browse_t *browse_ptr);
domain_lookup_id_t zb_domain_sdp_browse_get_lookup_id(const zb_domain_sdp_browse_t *browse_ptr);
void zb_domain_sdp_browse_sdp_updated(void *context, const zapi_domain_sdp_lookup_sdp_t *sdp);

#ifdef __cplusplus
}
#endif

#endif
