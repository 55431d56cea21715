/* Unicast DNS client: sends queries over UDP to one configured server and hands the records of
 * each reply to the registered queries. Runs on an event loop: one UDP socket watched for reading
 * and one retry timer that sends every unanswered query again every 3 s. The client never times a
 * query out; that is its user's task.
 *
 * A reply is taken only when it comes from the server's address and port, carries the transaction
 * id of a registered query and repeats that query's question. The ids are drawn at random for each
 * registration rather than counted per slot: a counted id, and a reply without the question,
 * would let any sender that can reach the socket forge the answer. A reply with response code 0
 * answers its query (it is not sent again, whatever the records), and each of its answer,
 * authority and additional records goes to the first registered query, in slot order, that
 * accepts it, or else to the default callback; a record that cannot be parsed ends the reply.
 *
 * Threads: the event loop's thread only; the message parser works on the caller's bytes and may
 * be called from any thread. */
#ifndef NSLOOKUP_H
#define NSLOOKUP_H

#include <stdint.h>

#include "kvo_error.h"
#include "kvo_event_loop.h"
#include "nssupport_message.h"
#include "zt_dns_rr.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef KVO_ENV_T_DEFINED
#define KVO_ENV_T_DEFINED
typedef struct kvo_env kvo_env_t;
#endif

typedef struct zt_nslookup zt_nslookup_t;
typedef struct zt_nslookup_query zt_nslookup_query_t;
struct zt_nslookup_query_admin;

/* A reply's response code is passed on as it stands, so values above 6 occur too. */
typedef uint32_t zt_nslookup_query_result_code_t;
enum {
    ZT_NSLOOKUP_RESULT__SUCCESS = 0,
    ZT_NSLOOKUP_RESULT__ERR_NS_FORMAT = 1,
    ZT_NSLOOKUP_RESULT__ERR_NS_SERVFAIL = 2,
    ZT_NSLOOKUP_RESULT__ERR_NS_NXDOMAIN = 3,
    ZT_NSLOOKUP_RESULT__ERR_NS_NOTIMPL = 4,
    ZT_NSLOOKUP_RESULT__ERR_NS_REFUSED = 5,
    ZT_NSLOOKUP_RESULT__ERR = 6
};

/* query NULL: the default callback, for records that answer no query (resource set) and the
 * end-of-packet notice (resource NULL). The resource is valid only during the call. */
typedef void zt_nslookup_query_result_fn(zt_nslookup_t *client, const zt_nslookup_query_t *query,
                                         zt_nslookup_query_result_code_t code,
                                         const zt_nslookup_resource_t *resource);

/* Owned by the caller and kept alive while registered. */
struct zt_nslookup_query {
    struct {
        const char *name;    /* dotted text, not copied */
        kvo_dns_rr_t rrtype; /* KVO_DNS_RR__ANY accepts every type */
    } query;
    struct {
        zt_nslookup_query_result_fn *fn;
        void *context;
    } cb;
    struct zt_nslookup_query_admin *admin; /* set by the client while registered */
};

/* The client on events (the environment's loop when NULL) with max_queries slots, at most 127: a
 * larger number is cut to 127, not to its low 7 bits, which would leave 128 with no slot at all. */
zt_nslookup_t *zt_nslookup_alloc(kvo_env_t *env, kvo_event_loop_t *events, unsigned max_queries);
/* Frees the client; called from one of its callbacks, the client goes when the reply is done. */
void zt_nslookup_free(zt_nslookup_t *nsl);

/* Server addr (network byte order):port; opens the UDP socket and watches it. */
kvo_error_t zt_nslookup_init_with_port(zt_nslookup_t *nsl, uint32_t addr, uint16_t port);
kvo_bool_t zt_nslookup_is_initialised(const zt_nslookup_t *nsl);
/* A new server (port 53) sends every registered query again; the same address does nothing. */
kvo_error_t zt_nslookup_set_dns_addr(zt_nslookup_t *nsl, uint32_t addr);
kvo_error_t zt_nslookup_set_dns_addr_port(zt_nslookup_t *nsl, uint32_t addr, uint16_t port);
uint32_t zt_nslookup_get_dns_addr(const zt_nslookup_t *nsl);

/* Registers the query in the lowest free slot and sends it (KVO_ERR_NOMEMORY without a free
 * slot). A failed send is returned and leaves the query registered and active: the next resend
 * takes it along. From a callback of this client the query is only registered and goes out when
 * the reply is done. Refused before a slot is taken: a name that is not a valid DNS name
 * (KVO_ERR_INVALIDDATA; it would go out malformed at every resend), and a query registered
 * already (KVO_ERR_INVALIDSTATE; query_done would free one of its slots and leave the other
 * pointing at a query its owner may free). */
kvo_error_t zt_nslookup_query(zt_nslookup_t *nsl, zt_nslookup_query_t *query);
/* Releases the query's slot (nothing is sent for it any more); KVO_SUCCESS also for an unknown
 * query. */
kvo_error_t zt_nslookup_query_done(zt_nslookup_t *nsl, const zt_nslookup_query_t *query);
unsigned zt_nslookup_num_active_queries(const zt_nslookup_t *nsl);

void zt_nslookup_set_default_callback(zt_nslookup_t *nsl, zt_nslookup_query_result_fn *fn, void *context);
void *zt_nslookup_get_default_context(const zt_nslookup_t *nsl);
/* Call the default callback once with no resource after each reply. */
void zt_nslookup_set_notify_end_of_packet(zt_nslookup_t *nsl, kvo_bool_t notify);

/* Closes the socket and removes the retry timer: nothing is sent until initialised again, and
 * queries sent after that are not repeated. */
kvo_error_t zt_nslookup_stop_processing(zt_nslookup_t *nsl);

#ifdef __cplusplus
}
#endif

#endif
