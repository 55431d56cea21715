/* Domain-manager discovery: finds the host and port of the domain manager from the SRV record of
 * "default._tarvo-zdm-c._tcp", by unicast DNS in the resolver's search domain (at the first IPv4
 * name server of the resolver configuration) and by mDNS in "local", and reports them through
 * one callback.
 *
 * The first SRV record of a unicast reply is taken, in whichever section and for whichever name
 * it comes; its target is reported without its trailing ".", and once: later unicast answers are
 * not reported. A record with the target "." (the service is not offered) or port 0 is taken as
 * an error answer, as the name server's own errors are: the mDNS look-up starts at once. An mDNS
 * answer keeps the trailing "." and is reported on each batch that adds an SRV record, until a
 * unicast answer was reported or discovery is stopped.
 *
 * Results are kvo_error_t. Everything runs on the event-loop thread of the environment; the
 * callback may stop or delete the discovery. */
#ifndef ZDM_CLIENT_URL_DISCOVERY_H
#define ZDM_CLIENT_URL_DISCOVERY_H

#include <stdint.h>

#include "kvo_error.h"
#include "kvo_time.h"
#include "zdm_discovery.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zdm_client_url_discovery zdm_client_url_discovery_t;

typedef void zdm_client_url_discovery_callback(void *context, const char *host, uint16_t port);

typedef uint32_t zdm_url_dns_process_state_t;
enum {
    ZDM_URL_DNS_PROCESS_STATE_INIT = 0,
    ZDM_URL_DNS_PROCESS_STATE_COMPLETE = 1 /* a unicast answer was reported, or discovery stopped */
};

#define ZDM_CLIENT_URL_DISCOVERY_SERVICE "default._tarvo-zdm-c._tcp"

kvo_error_t zdm_client_url_discovery_new(kvo_env_t *env, zdm_client_url_discovery_t **out,
                                         zdm_client_url_discovery_callback *cb, void *context);
kvo_error_t zdm_client_url_discovery_run(zdm_client_url_discovery_t *d);
/* Nothing is reported after these. */
kvo_error_t zdm_client_url_discovery_stop(zdm_client_url_discovery_t *d);
/* Stop, and close the sockets and DNS-SD connections as well. */
kvo_error_t zdm_client_url_discovery_stop_processing(zdm_client_url_discovery_t *d);
kvo_bool_t zdm_client_url_discovery_is_running(const zdm_client_url_discovery_t *d);
/* Stops and frees it; on a failure it is logged, returned and the object kept. */
kvo_error_t zdm_client_url_discovery_delete(zdm_client_url_discovery_t *d);

/* The engine's answer time-out and retry wait (zdm_discovery_set_intervals). */
kvo_error_t zdm_client_url_discovery_set_intervals(zdm_client_url_discovery_t *d,
                                                   const kvo_utime_t *answer_timeout,
                                                   const kvo_utime_t *retry_wait);

#ifdef __cplusplus
}
#endif

#endif
