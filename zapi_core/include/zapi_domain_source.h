/* Inside the library: the seam between an instance and the source of its active domain. The
 * source is the domain handler once the application has one; until then the instance's own
 * ad-hoc source stands in (ad-hoc domain, no domain-manager connection, nothing can be sent).
 * The source tells the instance of changes through the three zapi_on_... / zapi_process_...
 * calls below, on the event-loop thread; the instance asks it through the operations. */
#ifndef ZAPI_DOMAIN_SOURCE_H
#define ZAPI_DOMAIN_SOURCE_H

#include <stddef.h>
#include <stdint.h>

#include "zapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every operation gets `context`; each may be NULL (the ad-hoc answer is used then). */
typedef struct zapi_domain_source {
    void *context;
    zapi_environment_t (*get_zapi_environment)(void *context);
    /* The current domain and its two policy words as the source keeps them; the instance gives
     * the ad-hoc domain its own policies and keeps only the four domain-policy flags. */
    zapi_core_domain_info_t (*get_current_domain)(void *context);
    zapi_core_zdm_connection_state_t (*get_zdm_connection_state)(void *context);
    kvo_error_t (*get_domain_address)(void *context, kvo_bool_t remote, kvo_sockaddr_t *address);
    /* The instance's own component id and how many ids the session allows (0: no limit). */
    zapi_component_id_t (*get_base_component_id)(void *context);
    uint16_t (*get_max_num_component_ids)(void *context);
    /* Frames one device-protocol packet onto the domain-manager session. */
    kvo_error_t (*send_packet)(void *context, const void *packet, size_t len);
} zapi_domain_source_t;

/* Installs a source (copied; its context is not owned), or the ad-hoc one for NULL. Component ids
 * are reset to the source's base and every component is told of the resulting domain and
 * connection state. */
kvo_error_t zapi_set_domain_source(zapi_t *zapi, const zapi_domain_source_t *source);

/* The source's current domain or its policies may have changed. */
void zapi_on_active_domain_changed(zapi_t *zapi);
/* The source's domain-manager connection went up or down. */
void zapi_on_zdm_connection_changed(zapi_t *zapi);
/* A device-protocol packet arrived from the domain manager (packet words, length in bytes). */
kvo_error_t zapi_process_inbound_packet(zapi_t *zapi, const uint32_t *packet, size_t len);

#ifdef __cplusplus
}
#endif

#endif
