// The discovery engine: one record looked up by unicast DNS in the search domain and by mDNS.
#include "zdm_discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "discovery_log.h"
#include "kvo_env.h"
#include "kvo_resolver.h"

// Alternates unicast DNS attempts with mDNS runs, driven by one timer and dns_lookup_state.
// zdm_discovery_run stores the prefixes and calls lookup_dns, which picks a server, builds the
// full names, registers the queries and arms the answer time-out. When the timer fires,
// retry_dns_lookup starts mDNS and the retry wait, and after that wait it makes a new unicast
// attempt. For a service look-up the cycle goes on until the owner calls
// zdm_discovery_mark_dns_complete or one of the stop functions; results reach the owner through
// the two callbacks given at creation.
struct zdm_discovery {
    kvo_env_t *env = nullptr;
    zt_nslookup_t *nsl = nullptr;
    // Slot i holds the query for the name in query_info[i] and points into that entry's buffer.
    zt_nslookup_query_t nslookup_query[ZDM_DISCOVERY_MAX_QUERIES] = {};
    dns_query_info_t query_info[ZDM_DISCOVERY_MAX_QUERIES] = {};
    kvo_dns_rr_t dns_record_type = KVO_DNS_RR__SRV;
    zdm_discovery_dns_lookup_state_t dns_lookup_state = ZDM_DISCOVERY_DNS_LOOKUP_STATE_INIT;
    void *context = nullptr;
    // Serves both the answer time-out and the retry wait; dns_lookup_state tells which of them has
    // expired.
    kvo_timer_event_t *dns_lookup_timer = nullptr;
    zt_nslookup_query_result_fn *dns_cb = nullptr;
    zdm_discovery_mdns_t *mdns = nullptr;
    kvo_bool_t is_local_hostname = 0;
    kvo_bool_t is_fqdn_hostname_lookup = 0;
    // With the defaults an unanswered attempt is repeated after 5 + 10 = 15 seconds.
    kvo_utime_t answer_timeout = {5, 0};
    kvo_utime_t retry_wait = {10, 0};
};

namespace {

constexpr unsigned kDnsSlots = 4;
constexpr uint16_t kDnsPort = 53;
constexpr uint32_t kMaxServers = 16;

const char *rr_name(kvo_dns_rr_t type)
{
    for (const kvo_string_table_entry_t *row = k_kvo_dns_rr_table; row->string; ++row) {
        if (row->value == static_cast<uint32_t>(type))
            return row->string;
    }
    return "?";
}

bool is_host_lookup(const zdm_discovery_t *e)
{
    return e->dns_record_type == KVO_DNS_RR__A;
}

// Covers unused slots too, and resets the failure marks along with the states, so that a new
// attempt does not inherit the verdict of the last one.
void release_queries(zdm_discovery_t *e)
{
    for (unsigned i = 0; i < ZDM_DISCOVERY_MAX_QUERIES; ++i) {
        zt_nslookup_query_done(e->nsl, &e->nslookup_query[i]);
        e->query_info[i].dns_srv_query_state = ZDM_DISCOVERY_DNS_SRV_QUERY_STATE_IDLE;
        e->query_info[i].lookup_query_failed = 0;
    }
}

kvo_error_t start_wait_timer(zdm_discovery_t *e)
{
    e->dns_lookup_state = ZDM_DISCOVERY_DNS_LOOKUP_STATE_WAIT;
    discovery_log(e->env, KVO_LOGLEVEL_DEBUG, "%s: ZDM discovery DNS lookup wait for %lds\n", __func__,
                  static_cast<long>(e->retry_wait.tv_sec));
    const kvo_error_t err = kvo_timer_event_update_single(e->dns_lookup_timer, nullptr, &e->retry_wait);
    if (err != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        discovery_log(e->env, KVO_LOGLEVEL_ERROR, "%s: Unable to set ZDM discovery DNS lookup timeout: %s\n",
                      __func__, kvo_error_message(err, eb));
    }
    return err;
}

// Only the main prefix is searched by mDNS; the alternative one is for unicast alone. A service
// query already in progress is left as it is and counts as success, so each cycle can call this
// again.
kvo_error_t start_mdns(zdm_discovery_t *e)
{
    const kvo_error_t err =
        zdm_discovery_mdns_run(e->mdns, e->query_info[ZDM_DISCOVERY_QUERY_INDEX_MAIN].dns_record_prefix,
                               is_host_lookup(e), e->is_fqdn_hostname_lookup);
    if (err != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        discovery_log(e->env, KVO_LOGLEVEL_ERROR, "%s: Unable to start mDNS SRV lookup: %s\n", __func__,
                      kvo_error_message(err, eb));
    }
    return err;
}

// The unicast attempt is given up: mDNS, then the wait before the next attempt.
kvo_error_t fall_back_to_mdns(zdm_discovery_t *e)
{
    // A failure here returns before the wait is armed. retry_dns_lookup makes up for that when the
    // attempt came from the timer, while zdm_discovery_run passes the error to its caller.
    kvo_error_t err = start_mdns(e);
    if (err != KVO_SUCCESS)
        return err;
    // A dotted host name gets a single mDNS try, which is finished by now, so neither a wait nor
    // another attempt follows.
    if (is_host_lookup(e) && (e->is_fqdn_hostname_lookup || e->is_local_hostname))
        return KVO_SUCCESS;
    err = start_wait_timer(e);
    if (err != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        discovery_log(e->env, KVO_LOGLEVEL_ERROR, "%s: Unable to start ZDM discovery DNS wait timer: %s\n",
                      __func__, kvo_error_message(err, eb));
    }
    return err;
}

// The first IPv4 name server of the resolver configuration.
bool first_ipv4_server(zdm_discovery_t *e, uint32_t *addr)
{
    kvo_sockaddr_t servers[kMaxServers];
    for (kvo_sockaddr_t &sa : servers)
        kvo_sockaddr_init_null(&sa);
    uint32_t num = kMaxServers;
    kvo_error_t err = kvo_inet_get_dns_servers(&num, servers);
    if (err == KVO_SUCCESS && num == 0)
        err = KVO_ERR_NOTFOUND;
    if (err != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        discovery_log(e->env, KVO_LOGLEVEL_INFO, "%s: Unable to get DNS servers: %s\n", __func__,
                      kvo_error_message(err, eb));
        return false;
    }
    // Only IPv4 servers are written; the rest of the array stays unset.
    for (uint32_t i = 0; i < num && i < kMaxServers; ++i) {
        if (servers[i].len != 0 && servers[i]._.sa.sa_family == AF_INET) {
            *addr = servers[i]._.sin.sin_addr.s_addr;
            return true;
        }
    }
    discovery_log(e->env, KVO_LOGLEVEL_INFO, "%s: No IPv4 DNS servers\n", __func__);
    return false;
}

kvo_error_t target_server(zdm_discovery_t *e, uint32_t addr)
{
    kvo_errbuf_t eb;
    kvo_error_t err;
    if (zt_nslookup_is_initialised(e->nsl)) {
        discovery_log(e->env, KVO_LOGLEVEL_INFO, "%s: Updating DNS address to %x\n", __func__, ntohl(addr));
        err = zt_nslookup_set_dns_addr(e->nsl, addr);
        if (err != KVO_SUCCESS)
            discovery_log(e->env, KVO_LOGLEVEL_ERROR, "%s: Unable to set DNS server address: %s\n", __func__,
                          kvo_error_message(err, eb));
    } else {
        discovery_log(e->env, KVO_LOGLEVEL_INFO, "%s: Setting DNS address to %x\n", __func__, ntohl(addr));
        err = zt_nslookup_init_with_port(e->nsl, addr, kDnsPort);
        if (err != KVO_SUCCESS)
            discovery_log(e->env, KVO_LOGLEVEL_ERROR, "%s: Unable to initialize nslookup: %s\n", __func__,
                          kvo_error_message(err, eb));
    }
    return err;
}

// The names sent: each prefix in the resolver's domain (a dotted host name as it is).
bool build_full_names(zdm_discovery_t *e)
{
    const bool dotted_host = is_host_lookup(e) && e->is_fqdn_hostname_lookup;
    char domain[256] = "";
    if (!dotted_host) {
        const kvo_error_t err = kvo_inet_get_dns_domain_name(domain, sizeof domain);
        if (err != KVO_SUCCESS) {
            kvo_errbuf_t eb;
            discovery_log(e->env, KVO_LOGLEVEL_INFO, "%s: Unable to get DNS domain name: %s\n", __func__,
                          kvo_error_message(err, eb));
            return false;
        }
    }
    for (dns_query_info_t &info : e->query_info) {
        // Cleared first because register_queries and the functions that match answers take an
        // empty full name to mean an unused slot.
        info.dns_fullname[0] = '\0';
        if (!info.dns_record_prefix[0])
            continue;
        const int n = std::snprintf(info.dns_fullname, sizeof info.dns_fullname, "%s%s",
                                    info.dns_record_prefix, domain);
        // snprintf returns the length the whole name needs, so a value equal to the buffer size
        // already means a cut name. That would ask for a different record, so the attempt is given
        // up.
        if (n < 0 || static_cast<size_t>(n) >= sizeof info.dns_fullname) {
            info.dns_fullname[0] = '\0';
            discovery_log(e->env, KVO_LOGLEVEL_INFO, "%s: DNS name %s%s is too long\n", __func__,
                          info.dns_record_prefix, domain);
            return false;
        }
        discovery_log(e->env, KVO_LOGLEVEL_DEBUG, "%s: Searching for DNS %s %s\n", __func__,
                      rr_name(e->dns_record_type), info.dns_fullname);
    }
    return true;
}

bool register_queries(zdm_discovery_t *e)
{
    for (unsigned i = 0; i < ZDM_DISCOVERY_MAX_QUERIES; ++i) {
        dns_query_info_t &info = e->query_info[i];
        if (!info.dns_fullname[0])
            continue;
        zt_nslookup_query_t &q = e->nslookup_query[i];
        q = zt_nslookup_query_t{};
        q.query.name = info.dns_fullname;
        q.query.rrtype = e->dns_record_type;
        q.cb.fn = e->dns_cb;
        q.cb.context = e->context;
        const kvo_error_t err = zt_nslookup_query(e->nsl, &q);
        if (err != KVO_SUCCESS) {
            kvo_errbuf_t eb;
            discovery_log(e->env, err == KVO_ERR_ADDRNOTAVAIL ? KVO_LOGLEVEL_INFO : KVO_LOGLEVEL_WARNING,
                          "%s: Unable to add DNS query: %s\n", __func__, kvo_error_message(err, eb));
            return false;
        }
        info.dns_srv_query_state = ZDM_DISCOVERY_DNS_SRV_QUERY_STATE_ACTIVE;
    }
    return true;
}

// One unicast attempt; it falls back to mDNS where the attempt cannot be made.
kvo_error_t lookup_dns(zdm_discovery_t *e)
{
    if (zdm_discovery_is_running(e)) {
        discovery_log(e->env, KVO_LOGLEVEL_NOTICE,
                      "%s: ZDM lookup query in progress (state %u), restarting\n", __func__,
                      static_cast<unsigned>(e->dns_lookup_state));
        kvo_timer_event_stop(e->dns_lookup_timer);
        // Back to INIT, so that an early return below does not leave the engine looking as if it
        // were still running.
        e->dns_lookup_state = ZDM_DISCOVERY_DNS_LOOKUP_STATE_INIT;
    }
    // Queries of an expired attempt stay registered through the retry wait; they are dropped here,
    // before their names are rebuilt.
    release_queries(e);
    if (is_host_lookup(e) && e->is_fqdn_hostname_lookup && e->is_local_hostname)
        return fall_back_to_mdns(e);
    uint32_t addr = 0;
    if (!first_ipv4_server(e, &addr))
        return fall_back_to_mdns(e);
    // Unlike a missing server, a client that cannot be set up is returned as an error without
    // starting mDNS; retry_dns_lookup starts it when the attempt came from the timer.
    kvo_error_t err = target_server(e, addr);
    if (err != KVO_SUCCESS)
        return err;
    zt_nslookup_set_default_callback(e->nsl, e->dns_cb, e->context);
    if (!build_full_names(e))
        return fall_back_to_mdns(e);
    e->dns_lookup_state = ZDM_DISCOVERY_DNS_LOOKUP_STATE_INIT;
    if (!register_queries(e))
        return fall_back_to_mdns(e);
    // The state becomes IN_PROGRESS only once this timer is armed, because the timer is what ends
    // an attempt nobody answers.
    err = kvo_timer_event_update_single(e->dns_lookup_timer, nullptr, &e->answer_timeout);
    if (err != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        discovery_log(e->env, KVO_LOGLEVEL_ERROR, "%s: Unable to set DNS lookup timeout: %s\n", __func__,
                      kvo_error_message(err, eb));
        return err;
    }
    // mDNS waits while unicast queries are out.
    e->dns_lookup_state = ZDM_DISCOVERY_DNS_LOOKUP_STATE_IN_PROGRESS;
    return KVO_SUCCESS;
}

// Moves the cycle on: IN_PROGRESS becomes WAIT, and WAIT becomes a new attempt. With the defaults
// a silent server is asked at 0 s, mDNS starts at 5 s and the query is registered anew at 15 s.
void retry_dns_lookup(kvo_event_cause_t cause, kvo_timer_event_t *timer)
{
    auto *e = static_cast<zdm_discovery_t *>(kvo_timer_event_user(timer));
    if (cause != KVO_EVENT_CAUSE_FIRED || !e)
        return;
    discovery_log(e->env, KVO_LOGLEVEL_DEBUG, "%s: ZDM discovery DNS lookup timer expired\n", __func__);
    if (e->dns_lookup_state != ZDM_DISCOVERY_DNS_LOOKUP_STATE_WAIT) {
        // No unicast answer in time.
        start_wait_timer(e);
        // Runs after the wait is armed because a host look-up reports from inside this call. If
        // the callback ends discovery there, the stopped timer and the COMPLETE state must not be
        // overwritten by the wait.
        start_mdns(e);
        return;
    }
    // Leaving WAIT first keeps lookup_dns from taking this planned attempt for the restart of a
    // running one.
    e->dns_lookup_state = ZDM_DISCOVERY_DNS_LOOKUP_STATE_INIT;
    const kvo_error_t err = lookup_dns(e);
    if (err == KVO_SUCCESS)
        return;
    kvo_errbuf_t eb;
    discovery_log(e->env, KVO_LOGLEVEL_ERROR, "%s: Unable to re-start ZDM discovery DNS SRV lookup: %s\n",
                  __func__, kvo_error_message(err, eb));
    // A failed attempt must not end discovery: mDNS runs and another attempt follows the wait.
    if (!zdm_discovery_is_running(e)) {
        start_mdns(e);
        start_wait_timer(e);
    }
}

// Zero is accepted, but microseconds must stay below a full second: {0, 500000} passes, {1,
// 1000000} does not.
bool valid_interval(const kvo_utime_t *t)
{
    return t->tv_sec >= 0 && t->tv_usec >= 0 && t->tv_usec < 1000000;
}

// Stores a prefix as the name to look up: "." appended, except to a dotted host name.
void store_prefix(zdm_discovery_t *e, dns_query_info_t &info, const char *prefix)
{
    info.dns_record_prefix[0] = '\0';
    if (!prefix || !prefix[0])
        return;
    // Reads dns_record_type, which must be set already. The SRV prefix "default._tarvo-zdm-c._tcp"
    // gets its final dot despite the dots in it; as host names, "zdm" becomes "zdm." and
    // "zdm.example.com" stays as it is.
    const bool dotted_host = is_host_lookup(e) && std::strchr(prefix, '.');
    std::snprintf(info.dns_record_prefix, sizeof info.dns_record_prefix, "%s%s", prefix,
                  dotted_host ? "" : ".");
}

} // namespace

extern "C" {

// Each failure frees what was made before it, and *out is written only on success. env is kept as
// a pointer and must outlive the engine.
kvo_error_t zdm_discovery_new(kvo_env_t *env, zdm_discovery_t **out, void *context,
                              zt_nslookup_query_result_fn *dns_cb, zdm_discovery_mdns_results_fn *mdns_cb,
                              zdm_discovery_mdns_fields_t fields)
{
    if (!env || !env->events || !out)
        return KVO_ERR_INVALIDPARAMETER;
    auto *e = new (std::nothrow) zdm_discovery_t;
    if (!e) {
        discovery_log(env, KVO_LOGLEVEL_ERROR, "%s: Error creating proxy lookup\n", __func__);
        return KVO_ERR_NOMEMORY;
    }
    e->env = env;
    e->context = context;
    e->dns_cb = dns_cb;
    e->nsl = zt_nslookup_alloc(env, env->events, kDnsSlots);
    if (!e->nsl) {
        discovery_log(env, KVO_LOGLEVEL_ERROR, "%s: failed to allocate nslookup\n", __func__);
        delete e;
        return KVO_ERR_NOMEMORY;
    }
    kvo_errbuf_t eb;
    kvo_error_t err = kvo_event_loop_timer_alloc(env->events, retry_dns_lookup, e, &e->dns_lookup_timer);
    if (err != KVO_SUCCESS) {
        discovery_log(env, KVO_LOGLEVEL_ERROR, "%s: failed to allocate DNS lookup timer: %s\n", __func__,
                      kvo_error_message(err, eb));
        zt_nslookup_free(e->nsl);
        delete e;
        return err;
    }
    err = zdm_discovery_mdns_new(&e->mdns, mdns_cb, fields, context, env);
    if (err != KVO_SUCCESS) {
        discovery_log(env, KVO_LOGLEVEL_ERROR, "%s: failed to allocate mDNS discovery: %s\n", __func__,
                      kvo_error_message(err, eb));
        kvo_timer_event_remove(e->dns_lookup_timer);
        zt_nslookup_free(e->nsl);
        delete e;
        return err;
    }
    *out = e;
    return KVO_SUCCESS;
}

// Starts a look-up or replaces the running one. Bad parameters are refused before anything is
// touched, so a running look-up goes on. prefix_alt may be null or empty, which leaves its slot
// unused.
kvo_error_t zdm_discovery_run(zdm_discovery_t *e, const char *prefix, const char *prefix_alt,
                              kvo_dns_rr_t type)
{
    if (!e || !prefix || !prefix[0] || std::strlen(prefix) > ZDM_DISCOVERY_PREFIX_MAX ||
        (prefix_alt && std::strlen(prefix_alt) > ZDM_DISCOVERY_PREFIX_MAX))
        return KVO_ERR_INVALIDPARAMETER;
    // The registered queries point into the names about to be rewritten.
    release_queries(e);
    if (type == KVO_DNS_RR__SRV)
        zt_nslookup_set_notify_end_of_packet(e->nsl, 1);
    // Set before the prefixes are stored, because store_prefix decides by the type whether to
    // append a dot.
    e->dns_record_type = type;
    e->is_fqdn_hostname_lookup = 0;
    e->is_local_hostname = 0;
    if (type == KVO_DNS_RR__A && std::strchr(prefix, '.')) {
        const size_t len = std::strlen(prefix);
        e->is_fqdn_hostname_lookup = 1;
        // "zdm.local" has 9 characters, so the comparison starts at offset 4 and finds "local".
        // lookup_dns then skips unicast for this name.
        e->is_local_hostname = len > 5 && std::strcmp(prefix + len - 5, "local") == 0;
    }
    store_prefix(e, e->query_info[ZDM_DISCOVERY_QUERY_INDEX_MAIN], prefix);
    store_prefix(e, e->query_info[ZDM_DISCOVERY_QUERY_INDEX_ALT], prefix_alt);
    return lookup_dns(e);
}

kvo_error_t zdm_discovery_stop(zdm_discovery_t *e)
{
    if (!e)
        return KVO_ERR_INVALIDPARAMETER;
    discovery_log(e->env, KVO_LOGLEVEL_INFO, "%s: Stopping discovery\n", __func__);
    zdm_discovery_mark_dns_complete(e);
    release_queries(e);
    return zdm_discovery_mdns_stop(e->mdns);
}

// Also stops the processing of the DNS client and the DNS-SD library, which zdm_discovery_stop
// leaves on. The objects stay allocated until zdm_discovery_delete.
kvo_error_t zdm_discovery_stop_processing(zdm_discovery_t *e)
{
    if (!e)
        return KVO_ERR_INVALIDPARAMETER;
    zdm_discovery_mark_dns_complete(e);
    release_queries(e);
    zt_nslookup_stop_processing(e->nsl);
    return zdm_discovery_mdns_stop_processing(e->mdns);
}

// Stops first, so that the timer and the queries are out of use before their owners are freed.
// After an error the engine still exists and belongs to the caller.
kvo_error_t zdm_discovery_delete(zdm_discovery_t *e)
{
    if (!e)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_error_t err = zdm_discovery_stop(e);
    if (err != KVO_SUCCESS)
        return err;
    // The mDNS look-up goes first: an engine kept after its failure still has its DNS client.
    err = zdm_discovery_mdns_delete(e->mdns);
    if (err != KVO_SUCCESS) {
        discovery_log(e->env, KVO_LOGLEVEL_ERROR, "%s: Unable to delete mDNS discovery\n", __func__);
        return err;
    }
    zt_nslookup_free(e->nsl);
    kvo_timer_event_remove(e->dns_lookup_timer);
    delete e;
    return KVO_SUCCESS;
}

// Both values are checked before either is stored, so a refused call changes nothing. A null
// pointer keeps the present value.
kvo_error_t zdm_discovery_set_intervals(zdm_discovery_t *e, const kvo_utime_t *answer_timeout,
                                        const kvo_utime_t *retry_wait)
{
    if (!e || (answer_timeout && !valid_interval(answer_timeout)) ||
        (retry_wait && !valid_interval(retry_wait)))
        return KVO_ERR_INVALIDPARAMETER;
    if (answer_timeout)
        e->answer_timeout = *answer_timeout;
    if (retry_wait)
        e->retry_wait = *retry_wait;
    return KVO_SUCCESS;
}

// Ends the unicast cycle but leaves registered queries and mDNS alone; zdm_discovery_stop deals
// with those as well.
void zdm_discovery_mark_dns_complete(zdm_discovery_t *e)
{
    if (!e)
        return;
    kvo_timer_event_stop(e->dns_lookup_timer);
    e->dns_lookup_state = ZDM_DISCOVERY_DNS_LOOKUP_STATE_COMPLETE;
}

// Starts mDNS without waiting for the answer time-out. Timer and state stay as they are, so the
// time-out still leads on to the retry wait, and its own start_mdns call leaves an open service
// query alone.
kvo_error_t zdm_discovery_handle_dns_lookup_error(zdm_discovery_t *e)
{
    if (!e)
        return KVO_ERR_INVALIDPARAMETER;
    return start_mdns(e);
}

// The retry wait counts as running, since another attempt is due. An mDNS query may still be open
// when this gives 0.
kvo_bool_t zdm_discovery_is_running(const zdm_discovery_t *e)
{
    return e && (e->dns_lookup_state == ZDM_DISCOVERY_DNS_LOOKUP_STATE_IN_PROGRESS ||
                 e->dns_lookup_state == ZDM_DISCOVERY_DNS_LOOKUP_STATE_WAIT);
}

kvo_bool_t zdm_discovery_is_fqdn_hostname_lookup(const zdm_discovery_t *e)
{
    return e && e->is_fqdn_hostname_lookup;
}

// Gives the stored form, which can carry an appended dot. The pointer leads into the engine: the
// next run rewrites the text, and deletion makes the pointer invalid.
const char *zdm_discovery_get_dns_record_prefix(const zdm_discovery_t *e)
{
    return e ? e->query_info[ZDM_DISCOVERY_QUERY_INDEX_MAIN].dns_record_prefix : nullptr;
}

kvo_error_t zdm_discovery_get_dns_domain_name(zdm_discovery_t *e, char *buf, size_t len)
{
    if (!e || !buf || len == 0)
        return KVO_ERR_INVALIDPARAMETER;
    const kvo_error_t err = kvo_inet_get_dns_domain_name(buf, len);
    if (err != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        discovery_log(e->env, KVO_LOGLEVEL_WARNING, "%s: Unable to get DNS domain name: %s\n", __func__,
                      kvo_error_message(err, eb));
    }
    return err;
}

// Matches by the exact full name, so upper and lower case and a final dot count. An unknown name
// changes nothing.
void zdm_discovery_srv_query_response_received(zdm_discovery_t *e, const zt_nslookup_query_t *query)
{
    if (!e || !query || !query->query.name)
        return;
    for (dns_query_info_t &info : e->query_info) {
        if (info.dns_fullname[0] && std::strcmp(info.dns_fullname, query->query.name) == 0)
            info.dns_srv_query_state = ZDM_DISCOVERY_DNS_SRV_QUERY_STATE_INACTIVE;
    }
}

kvo_bool_t zdm_discovery_are_dns_queries_active(const zdm_discovery_t *e)
{
    if (!e)
        return 0;
    for (const dns_query_info_t &info : e->query_info) {
        if (info.dns_srv_query_state == ZDM_DISCOVERY_DNS_SRV_QUERY_STATE_INACTIVE)
            return 0;
    }
    return 1;
}

// Records the failure of one name and tells whether all names in use have now failed. With a main
// and an alternative name, the first failure gives 0 and the second gives 1. release_queries
// clears the marks for the next attempt.
kvo_bool_t zdm_discovery_all_dns_lookups_failed(zdm_discovery_t *e, const char *name)
{
    if (!e || !name)
        return 0;
    bool all = true;
    for (dns_query_info_t &info : e->query_info) {
        if (!info.dns_fullname[0])
            continue; // no name of this kind is looked up
        if (std::strcmp(info.dns_fullname, name) == 0)
            info.lookup_query_failed = 1;
        // The loop does not stop at a name still open, because the failed name may sit in a later
        // slot and must be marked.
        all = all && info.lookup_query_failed;
    }
    return all;
}

} // extern "C"
