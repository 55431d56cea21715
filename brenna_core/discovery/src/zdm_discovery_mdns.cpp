// The mDNS half of discovery: a DNS-SD service query or a host address look-up on the event loop.
#include "zdm_discovery_mdns.h"

#include <cstring>
#include <new>
#include <cstdio>

#include "discovery_log.h"
#include "kvo_env.h"

// Carries out one mDNS look-up at a time and reports through mdns_cb. A service look-up opens a
// DNS-SD query whose results are parsed in handle_dnssd_query_result and, if the fields ask for
// it, resolved to an address; a host look-up reports from inside zdm_discovery_mdns_run. The state
// rules the order of calls: IN_PROGRESS and PENDING_COMPLETE keep the open query, INIT and
// COMPLETE let a new run begin, and COMPLETE also silences late results.
struct zdm_discovery_mdns {
    kvo_env_t *env = nullptr;
    zt_dnssd_t *dnssd = nullptr;
    // Null while no service query is open; deleted only through delete_query.
    zt_dnssd_query_t *dnssd_query = nullptr;
    zdm_discovery_mdns_results_fn *mdns_cb = nullptr;
    void *context = nullptr;
    zdm_discovery_mdns_state_t state = ZDM_DISCOVERY_MDNS_STATE_INIT;
    zdm_discovery_mdns_fields_t fields = 0;
};

namespace {

// The longest name handed to the DNS-SD library.
constexpr size_t kFullNameMax = 1008;
constexpr char kLocal[] = "local";
constexpr kvo_utime_t kHostTimeout = {0, 500000};

// Clears the pointer after the deletion, so that a repeated stop does not delete the query twice.
void delete_query(zdm_discovery_mdns_t *m)
{
    if (m->dnssd_query) {
        zt_dnssd_query_delete(m->dnssd_query);
        m->dnssd_query = nullptr;
    }
}

void handle_dnssd_query_result(const zt_dnssd_query_t *query, void *context, unsigned flags)
{
    auto *m = static_cast<zdm_discovery_mdns_t *>(context);
    if (!m || m->state == ZDM_DISCOVERY_MDNS_STATE_COMPLETE)
        return;
    if (flags & ZT_DNSSD_QUERY_FLAG_ERROR) {
        // The responder dropped the query (it restarted, say): the next mDNS run starts it anew.
        discovery_log(m->env, KVO_LOGLEVEL_WARNING, "%s: mDNS query for %s stopped\n", __func__,
                      zt_dnssd_query_name(query));
        delete_query(m);
        // Without this change zdm_discovery_mdns_run would take the dropped query for a running
        // one and not start another.
        m->state = ZDM_DISCOVERY_MDNS_STATE_INIT;
        return;
    }
    zdm_discovery_mdns_results_t results;
    kvo_errbuf_t eb;
    // A result without the added flag gives KVO_ERR_INVALIDSTATE and is not reported. The query
    // stays open, so a service that appears later is still found.
    kvo_error_t err = zdm_discovery_mdns_parse_query_results(query, flags, &results);
    if (err != KVO_SUCCESS) {
        discovery_log(m->env, KVO_LOGLEVEL_DEBUG, "%s: No usable SRV record: %s\n", __func__,
                      kvo_error_message(err, eb));
        return;
    }
    if ((m->fields & ZDM_DISCOVERY_MDNS_FIELDS_IP) && results.zdm_hostname[0]) {
        // The address is there when the call returns, so the event loop waits for it meanwhile.
        err = zt_dnssd_gethostbyname_inet(results.zdm_hostname, &results.zdm_ip, &kHostTimeout, 1);
        if (err != KVO_SUCCESS) {
            discovery_log(m->env, KVO_LOGLEVEL_INFO, "%s: Unable to resolve %s: %s\n", __func__,
                          results.zdm_hostname, kvo_error_message(err, eb));
            return;
        }
    }
    // The query stays open in this state: a service withdrawn and published again is reported
    // again, while repeated runs from the engine do not open a second query.
    m->state = ZDM_DISCOVERY_MDNS_STATE_PENDING_COMPLETE;
    // Last: the owner may stop or delete the look-up from its callback.
    if (m->mdns_cb)
        m->mdns_cb(&results, m->context);
}

// The callback runs before this returns, with only the address filled in. Each failure becomes
// KVO_ERR_DNSSDFAIL, reports nothing and leaves the state at INIT for another try.
kvo_error_t run_host_lookup(zdm_discovery_mdns_t *m, const char *name)
{
    zdm_discovery_mdns_results_t results{};
    if (zt_dnssd_gethostbyname_inet(name, &results.zdm_ip, &kHostTimeout, 1) != KVO_SUCCESS)
        return KVO_ERR_DNSSDFAIL;
    m->state = ZDM_DISCOVERY_MDNS_STATE_COMPLETE;
    if (m->mdns_cb)
        m->mdns_cb(&results, m->context);
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

kvo_error_t zdm_discovery_mdns_new(zdm_discovery_mdns_t **m, zdm_discovery_mdns_results_fn *cb,
                                   zdm_discovery_mdns_fields_t fields, void *context, kvo_env_t *env)
{
    if (!m || !env || !env->events)
        return KVO_ERR_INVALIDPARAMETER;
    auto *mdns = new (std::nothrow) zdm_discovery_mdns_t;
    if (!mdns)
        return KVO_ERR_NOMEMORY;
    const int rc = zt_dnssd_new_with_size(env->events, &mdns->dnssd, 0, 0);
    // The library has result codes of its own, so the number is only logged and the caller gets
    // KVO_ERR_NOMEMORY.
    if (rc != ZT_DNSSD_SUCCESS) {
        discovery_log(env, KVO_LOGLEVEL_ERROR, "%s: Failed to initialise dnssd: %d\n", __func__, rc);
        delete mdns;
        return KVO_ERR_NOMEMORY;
    }
    mdns->env = env;
    mdns->mdns_cb = cb;
    mdns->context = context;
    mdns->fields = fields;
    *m = mdns;
    return KVO_SUCCESS;
}

kvo_error_t zdm_discovery_mdns_run(zdm_discovery_mdns_t *m, const char *prefix, kvo_bool_t is_hostname_lookup,
                                   kvo_bool_t is_fqdn_lookup)
{
    if (!m || !prefix)
        return KVO_ERR_INVALIDPARAMETER;
    if (m->state == ZDM_DISCOVERY_MDNS_STATE_IN_PROGRESS ||
        m->state == ZDM_DISCOVERY_MDNS_STATE_PENDING_COMPLETE) {
        discovery_log(m->env, KVO_LOGLEVEL_INFO, "%s: mDNS lookup in progress not restarting\n", __func__);
        return KVO_SUCCESS;
    }
    const bool fqdn_host = is_hostname_lookup && is_fqdn_lookup;
    char name[kFullNameMax + 1];
    // "default._tarvo-zdm-c._tcp." becomes "default._tarvo-zdm-c._tcp.local", while the dotted
    // host name "zdm.local" is used as it is.
    const int len = std::snprintf(name, sizeof name, "%s%s", prefix, fqdn_host ? "" : kLocal);
    // 1008 characters fit and 1009 are refused, before the state or the query is touched.
    if (len < 0 || static_cast<size_t>(len) >= sizeof name)
        return KVO_ERR_INVALIDPARAMETER;
    m->state = ZDM_DISCOVERY_MDNS_STATE_INIT;
    delete_query(m);
    discovery_log(m->env, KVO_LOGLEVEL_INFO, "%s: Searching for mDNS record %s\n", __func__, name);
    if (is_hostname_lookup)
        return run_host_lookup(m, name);
    // The look-up is the callback's context, so the query must be gone before m is freed;
    // zdm_discovery_mdns_delete stops first for that reason.
    m->dnssd_query = zt_dnssd_query_service(m->dnssd, name, handle_dnssd_query_result, m);
    if (!m->dnssd_query) {
        discovery_log(m->env, KVO_LOGLEVEL_ERROR, "%s: Failed to initialise dnssd query\n", __func__);
        return KVO_ERR_NOMEMORY;
    }
    m->state = ZDM_DISCOVERY_MDNS_STATE_IN_PROGRESS;
    return KVO_SUCCESS;
}

// COMPLETE is set before the query is deleted, so the handler drops a result that still arrives. A
// second call finds no query and succeeds.
kvo_error_t zdm_discovery_mdns_stop(zdm_discovery_mdns_t *m)
{
    if (!m)
        return KVO_ERR_INVALIDPARAMETER;
    m->state = ZDM_DISCOVERY_MDNS_STATE_COMPLETE;
    delete_query(m);
    return KVO_SUCCESS;
}

kvo_error_t zdm_discovery_mdns_stop_processing(zdm_discovery_mdns_t *m)
{
    const kvo_error_t err = zdm_discovery_mdns_stop(m);
    if (err != KVO_SUCCESS)
        return err;
    return zt_dnssd_stop_processing(m->dnssd);
}

kvo_error_t zdm_discovery_mdns_delete(zdm_discovery_mdns_t *m)
{
    const kvo_error_t err = zdm_discovery_mdns_stop(m);
    if (err != KVO_SUCCESS)
        return err;
    zt_dnssd_release(m->dnssd);
    delete m;
    return KVO_SUCCESS;
}

// Takes the first SRV record only. Errors found before that record is read leave *results as it
// was, so callers must not use it after a failure.
kvo_error_t zdm_discovery_mdns_parse_query_results(const zt_dnssd_query_t *query, unsigned flags,
                                                   zdm_discovery_mdns_results_t *results)
{
    if (!query || !results)
        return KVO_ERR_INVALIDPARAMETER;
    if (!(flags & ZT_DNSSD_QUERY_FLAG_SRV_ADDED))
        return KVO_ERR_INVALIDSTATE;
    // The lists are read only; the accessor takes the query as the callback cannot give it.
    zt_dnssd_rdata_list_t *srvs = zt_dnssd_query_results_srv(const_cast<zt_dnssd_query_t *>(query));
    if (zt_dnssd_rdata_list_count(srvs) == 0)
        return KVO_ERR_NODATA;
    const zt_dnssd_srv_t *srv = zt_dnssd_rdata_list_get(srvs, 0);
    if (!srv)
        return KVO_ERR_INVALIDDATA;
    *results = zdm_discovery_mdns_results_t{};
    if (zt_dnssd_srv_host(srv, results->zdm_hostname, sizeof results->zdm_hostname) <= 0) {
        results->zdm_hostname[0] = '\0';
        return KVO_ERR_NODATA;
    }
    results->zdm_port = zt_dnssd_srv_port(srv);
    return KVO_SUCCESS;
}

// Takes the first IPv4 address, in network byte order. On an error *ip is left unchanged.
kvo_error_t zdm_discovery_mdns_parse_host_results(const zt_dnssd_host_t *host, zt_bitmap32_t flags,
                                                  uint32_t *ip)
{
    if (!host || !ip)
        return KVO_ERR_INVALIDPARAMETER;
    if (!(flags & ZT_DNSSD_HOST_FLAG_ADDED))
        return KVO_ERR_INVALIDSTATE;
    const zt_dnssd_host_addr_t *ha = zt_dnssd_host_addr_get(host, KVO_AF_INET, 0);
    const kvo_sockaddr_t *sa = ha ? zt_dnssd_host_addr_sa(ha) : nullptr;
    if (!sa)
        return KVO_ERR_NODATA;
    *ip = sa->_.sin.sin_addr.s_addr;
    return KVO_SUCCESS;
}

} // extern "C"
