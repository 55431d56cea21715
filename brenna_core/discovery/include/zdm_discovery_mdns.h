/* The mDNS half of domain-manager discovery: one DNS-SD service query (SRV and TXT) for a
 * service instance in "local", or a blocking address look-up of a host, on a plain DNS-SD handle
 * of the environment's event loop. Results reach the owner through one callback; a service
 * answer is reported again on each later batch that adds an SRV record, until the look-up is
 * stopped.
 *
 * Results are kvo_error_t. Everything runs on the event-loop thread. */
#ifndef ZDM_DISCOVERY_MDNS_H
#define ZDM_DISCOVERY_MDNS_H

#include <stdint.h>

#include "kvo_error.h"
#include "zt_dnssd_host.h"
#include "zt_dnssd_query.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef KVO_ENV_T_DEFINED
#define KVO_ENV_T_DEFINED
typedef struct kvo_env kvo_env_t;
#endif

typedef struct zdm_discovery_mdns zdm_discovery_mdns_t;

typedef uint32_t zdm_discovery_mdns_state_t;
enum {
    ZDM_DISCOVERY_MDNS_STATE_INIT = 0,
    ZDM_DISCOVERY_MDNS_STATE_IN_PROGRESS = 1,
    ZDM_DISCOVERY_MDNS_STATE_PENDING_COMPLETE = 2, /* an answer was reported; the query runs on */
    ZDM_DISCOVERY_MDNS_STATE_COMPLETE = 3
};

/* Which results are wanted. */
typedef uint32_t zdm_discovery_mdns_fields_t;
enum {
    ZDM_DISCOVERY_MDNS_FIELDS_IP = 1, /* resolves the target's address, blocking up to 0.5 s */
    ZDM_DISCOVERY_MDNS_FIELDS_PORT = 2,
    ZDM_DISCOVERY_MDNS_FIELDS_HOSTNAME = 4
};

/* Longest target text taken from an answer; longer targets are not reported. */
#define ZDM_DISCOVERY_MDNS_HOSTNAME_LEN 71

typedef struct zdm_discovery_mdns_results {
    uint32_t zdm_ip;                                        /* network byte order, 0 when unknown */
    char zdm_hostname[ZDM_DISCOVERY_MDNS_HOSTNAME_LEN + 1]; /* with its trailing ".", "" when none */
    uint16_t zdm_port;
    uint16_t pad;
} zdm_discovery_mdns_results_t;

/* The results are valid only during the call. */
typedef void zdm_discovery_mdns_results_fn(const zdm_discovery_mdns_results_t *results, void *context);

/* A plain DNS-SD handle on the environment's loop; KVO_ERR_NOMEMORY when it cannot be made. */
kvo_error_t zdm_discovery_mdns_new(zdm_discovery_mdns_t **m, zdm_discovery_mdns_results_fn *cb,
                                   zdm_discovery_mdns_fields_t fields, void *context, kvo_env_t *env);
/* Looks up prefix followed by "local" (a dotted host name as it is). A look-up in progress, or
 * one that answered and runs on, is not restarted. A host look-up answers before it returns. */
kvo_error_t zdm_discovery_mdns_run(zdm_discovery_mdns_t *m, const char *prefix, kvo_bool_t is_hostname_lookup,
                                   kvo_bool_t is_fqdn_lookup);
/* State COMPLETE, the service query deleted; nothing more is reported. */
kvo_error_t zdm_discovery_mdns_stop(zdm_discovery_mdns_t *m);
kvo_error_t zdm_discovery_mdns_stop_processing(zdm_discovery_mdns_t *m);
/* From inside the results callback the DNS-SD parts go when the reply is done. */
kvo_error_t zdm_discovery_mdns_delete(zdm_discovery_mdns_t *m);

/* Port and target of the SRV record in the query's first slot, for a batch that added one
 * (KVO_ERR_INVALIDSTATE otherwise); KVO_ERR_NODATA for an empty list or a target that cannot be
 * converted, KVO_ERR_INVALIDDATA for an empty first slot. */
kvo_error_t zdm_discovery_mdns_parse_query_results(const zt_dnssd_query_t *query, unsigned flags,
                                                   zdm_discovery_mdns_results_t *results);
/* First IPv4 address (network byte order) of a host whose batch added addresses
 * (KVO_ERR_INVALIDSTATE otherwise); KVO_ERR_NODATA when it has none. */
kvo_error_t zdm_discovery_mdns_parse_host_results(const zt_dnssd_host_t *host, zt_bitmap32_t flags,
                                                  uint32_t *ip);

#ifdef __cplusplus
}
#endif

#endif
