/* The discovery engine: looks a record up by unicast DNS in the resolver's search domain, at the
 * first IPv4 name server of the resolver configuration, and by mDNS in "local".
 *
 * The unicast look-up goes first. When it fails, or gets no answer within the answer time-out
 * (5 s), the mDNS look-up runs, and after the retry wait (10 s) the unicast look-up is tried
 * again, until the owner stops the engine. Unicast results reach the owner's DNS callback (as
 * the query's callback, and as the DNS client's default callback for records that answer no
 * query); mDNS results its mDNS callback.
 *
 * Results are kvo_error_t. Everything runs on the event-loop thread of the environment. */
#ifndef ZDM_DISCOVERY_H
#define ZDM_DISCOVERY_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_time.h"
#include "nslookup.h"
#include "zdm_discovery_mdns.h"
#include "zt_dns_rr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zdm_discovery zdm_discovery_t;

enum {
    ZDM_DISCOVERY_QUERY_INDEX_MAIN = 0,
    ZDM_DISCOVERY_QUERY_INDEX_ALT = 1,
    ZDM_DISCOVERY_MAX_QUERIES = 2
};

typedef uint32_t zdm_discovery_dns_srv_query_state_t;
enum {
    ZDM_DISCOVERY_DNS_SRV_QUERY_STATE_IDLE = 0,
    ZDM_DISCOVERY_DNS_SRV_QUERY_STATE_ACTIVE = 1,
    ZDM_DISCOVERY_DNS_SRV_QUERY_STATE_INACTIVE = 2 /* a response came */
};

typedef uint32_t zdm_discovery_dns_lookup_state_t;
enum {
    ZDM_DISCOVERY_DNS_LOOKUP_STATE_INIT = 0,
    ZDM_DISCOVERY_DNS_LOOKUP_STATE_IN_PROGRESS = 1, /* unicast queries out, answer time-out armed */
    ZDM_DISCOVERY_DNS_LOOKUP_STATE_WAIT = 2,        /* retry wait armed */
    ZDM_DISCOVERY_DNS_LOOKUP_STATE_COMPLETE = 3
};

/* Per looked-up name. */
typedef struct dns_query_info {
    char dns_fullname[256]; /* the name sent */
    kvo_bool_t lookup_query_failed;
    char dns_record_prefix[256]; /* the name given */
    zdm_discovery_dns_srv_query_state_t dns_srv_query_state;
} dns_query_info_t;

/* Longest prefix taken (the "." the engine appends comes on top). */
#define ZDM_DISCOVERY_PREFIX_MAX 254

/* context goes to both callbacks. KVO_ERR_INVALIDPARAMETER without an event loop in env. */
kvo_error_t zdm_discovery_new(kvo_env_t *env, zdm_discovery_t **out, void *context,
                              zt_nslookup_query_result_fn *dns_cb, zdm_discovery_mdns_results_fn *mdns_cb,
                              zdm_discovery_mdns_fields_t fields);
/* Starts (or restarts) the look-ups of prefix and of prefix_alt (NULL or "": none) for type.
 * Type A makes it a host look-up. Prefixes longer than ZDM_DISCOVERY_PREFIX_MAX are refused
 * (KVO_ERR_INVALIDPARAMETER). A DNS client that cannot be opened or retargeted, an mDNS look-up
 * that cannot start and a timer that cannot be armed are returned. */
kvo_error_t zdm_discovery_run(zdm_discovery_t *e, const char *prefix, const char *prefix_alt,
                              kvo_dns_rr_t type);
/* Nothing more is sent or reported until the next run. */
kvo_error_t zdm_discovery_stop(zdm_discovery_t *e);
/* Stop, and close the DNS client's socket and the mDNS look-up's DNS-SD connections as well. */
kvo_error_t zdm_discovery_stop_processing(zdm_discovery_t *e);
/* Stops and frees the engine; safe from inside its callbacks. */
kvo_error_t zdm_discovery_delete(zdm_discovery_t *e);

/* The answer time-out of a unicast attempt and the wait before the next one; NULL keeps a
 * value. Defaults 5 s and 10 s. Taken at the next arming of the timer. */
kvo_error_t zdm_discovery_set_intervals(zdm_discovery_t *e, const kvo_utime_t *answer_timeout,
                                        const kvo_utime_t *retry_wait);

/* Stops the timer; the unicast look-up is COMPLETE. */
void zdm_discovery_mark_dns_complete(zdm_discovery_t *e);
/* A failed unicast answer: starts the mDNS look-up at once. */
kvo_error_t zdm_discovery_handle_dns_lookup_error(zdm_discovery_t *e);
/* The unicast look-up is IN_PROGRESS or WAIT. */
kvo_bool_t zdm_discovery_is_running(const zdm_discovery_t *e);
kvo_bool_t zdm_discovery_is_fqdn_hostname_lookup(const zdm_discovery_t *e);
/* The main prefix as given to the last run. */
const char *zdm_discovery_get_dns_record_prefix(const zdm_discovery_t *e);
/* The resolver's default domain. */
kvo_error_t zdm_discovery_get_dns_domain_name(zdm_discovery_t *e, char *buf, size_t len);

/* Marks the name of query as answered. */
void zdm_discovery_srv_query_response_received(zdm_discovery_t *e, const zt_nslookup_query_t *query);
/* True while no name is marked answered. */
kvo_bool_t zdm_discovery_are_dns_queries_active(const zdm_discovery_t *e);
/* Marks the full name name as failed; true when every name is. */
kvo_bool_t zdm_discovery_all_dns_lookups_failed(zdm_discovery_t *e, const char *name);

#ifdef __cplusplus
}
#endif

#endif
