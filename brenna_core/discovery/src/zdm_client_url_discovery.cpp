// Domain-manager discovery: its SRV record by unicast DNS and by mDNS, reported to the owner.
#include "zdm_client_url_discovery.h"

#include <cstring>
#include <new>

#include "discovery_log.h"

// Connects the discovery engine to a single owner callback. A run starts the engine with this
// object as context; unicast results come back through handle_nslookup_result and mDNS results
// through handle_mdns_result, and both leave through report. The two share dns_state as a gate: a
// usable unicast answer or a stop closes it, which silences both paths until the next run opens it
// again. An mDNS answer leaves the gate open, so the owner can be called several times in one run.
struct zdm_client_url_discovery {
    kvo_env_t *env = nullptr;
    zdm_discovery_t *discovery = nullptr;
    zdm_client_url_discovery_callback *url_cb = nullptr;
    zdm_url_dns_process_state_t dns_state = ZDM_URL_DNS_PROCESS_STATE_INIT;
    void *context = nullptr;
};

namespace {

// The unicast path passes a buffer on its own stack as host, so an owner that needs the text later
// has to copy it during the call.
void report(zdm_client_url_discovery_t *d, const char *host, uint16_t port)
{
    // Last: the owner may stop or delete the discovery from its callback.
    if (d->url_cb)
        d->url_cb(d->context, host, port);
}

void handle_nslookup_result(zt_nslookup_t *client, const zt_nslookup_query_t *query,
                            zt_nslookup_query_result_code_t code, const zt_nslookup_resource_t *resource)
{
    // A record that answers no query arrives with a null query; the object then comes from the
    // client's default context.
    auto *d = static_cast<zdm_client_url_discovery_t *>(query ? query->cb.context
                                                              : zt_nslookup_get_default_context(client));
    if (!d || d->dns_state == ZDM_URL_DNS_PROCESS_STATE_COMPLETE)
        return;
    // Done before the code is examined, so an error reply also counts as a response.
    if (query)
        zdm_discovery_srv_query_response_received(d->discovery, query);
    if (code != ZT_NSLOOKUP_RESULT__SUCCESS) {
        zdm_discovery_handle_dns_lookup_error(d->discovery);
        return;
    }
    // The reply's first SRV record, whether it answers the query or comes to the default callback
    // (another name, or the authority or additional section).
    if (!resource || resource->rrtype != KVO_DNS_RR__SRV || !resource->known.srv.name)
        return;
    char host[ZT_NSSUPPORT_NAME_MAX + 1];
    // The cap leaves one byte for the terminator; a longer name would be cut, not overrun the
    // buffer.
    const size_t len = strnlen(resource->known.srv.name, sizeof host - 1);
    std::memcpy(host, resource->known.srv.name, len);
    host[len] = '\0';
    // "zdm.example." becomes "zdm.example", and "." becomes empty, which the check below relies
    // on. Testing len first avoids reading before the buffer.
    if (len > 0 && host[len - 1] == '.')
        host[len - 1] = '\0';
    // Target "." says the service is not offered there and port 0 reaches nothing: reported, either
    // would end discovery on an address that leads nowhere (the domain handler refuses an empty
    // host outright), so it counts as an error answer.
    if (!host[0] || resource->known.srv.port == 0) {
        // dns_state stays INIT, so a later answer from either path can still be reported.
        zdm_discovery_handle_dns_lookup_error(d->discovery);
        return;
    }
    // The gate is closed and the engine's timer stopped before the owner is called, because d may
    // no longer exist once report returns.
    d->dns_state = ZDM_URL_DNS_PROCESS_STATE_COMPLETE;
    zdm_discovery_mark_dns_complete(d->discovery);
    report(d, host, resource->known.srv.port);
}

void handle_mdns_result(const zdm_discovery_mdns_results_t *results, void *context)
{
    auto *d = static_cast<zdm_client_url_discovery_t *>(context);
    if (!d || !results || d->dns_state == ZDM_URL_DNS_PROCESS_STATE_COMPLETE)
        return;
    // A batch without a port or a target is dropped silently and a later one may bring both. The
    // gate is not closed here, so a unicast answer can still follow.
    if (results->zdm_port != 0 && results->zdm_hostname[0])
        report(d, results->zdm_hostname, results->zdm_port);
}

} // namespace

extern "C" {

kvo_error_t zdm_client_url_discovery_new(kvo_env_t *env, zdm_client_url_discovery_t **out,
                                         zdm_client_url_discovery_callback *cb, void *context)
{
    if (!env || !out)
        return KVO_ERR_INVALIDPARAMETER;
    auto *d = new (std::nothrow) zdm_client_url_discovery_t;
    if (!d) {
        discovery_log(env, KVO_LOGLEVEL_ERROR, "%s: Unable to create ZDM path discovery\n", __func__);
        return KVO_ERR_NOMEMORY;
    }
    d->env = env;
    d->url_cb = cb;
    d->context = context;
    // The address field is not requested: the owner gets a host name, and resolving the address
    // would block the loop.
    const kvo_error_t err =
        zdm_discovery_new(env, &d->discovery, d, handle_nslookup_result, handle_mdns_result,
                          ZDM_DISCOVERY_MDNS_FIELDS_PORT | ZDM_DISCOVERY_MDNS_FIELDS_HOSTNAME);
    if (err != KVO_SUCCESS) {
        // Only this object needs freeing, and *out has not been written on any failure path.
        delete d;
        return err;
    }
    *out = d;
    return KVO_SUCCESS;
}

kvo_error_t zdm_client_url_discovery_run(zdm_client_url_discovery_t *d)
{
    if (!d)
        return KVO_ERR_INVALIDPARAMETER;
    // Opened before the engine starts, since a result delivered during the start would otherwise
    // be dropped.
    d->dns_state = ZDM_URL_DNS_PROCESS_STATE_INIT;
    return zdm_discovery_run(d->discovery, ZDM_CLIENT_URL_DISCOVERY_SERVICE, nullptr, KVO_DNS_RR__SRV);
}

kvo_error_t zdm_client_url_discovery_stop(zdm_client_url_discovery_t *d)
{
    if (!d)
        return KVO_ERR_INVALIDPARAMETER;
    // Closed before the engine is asked to stop, so nothing is reported even if that call fails.
    d->dns_state = ZDM_URL_DNS_PROCESS_STATE_COMPLETE;
    return zdm_discovery_stop(d->discovery);
}

kvo_error_t zdm_client_url_discovery_stop_processing(zdm_client_url_discovery_t *d)
{
    if (!d)
        return KVO_ERR_INVALIDPARAMETER;
    d->dns_state = ZDM_URL_DNS_PROCESS_STATE_COMPLETE;
    return zdm_discovery_stop_processing(d->discovery);
}

kvo_bool_t zdm_client_url_discovery_is_running(const zdm_client_url_discovery_t *d)
{
    // Follows the unicast look-up only: once its answer was reported this is false, and during the
    // retry wait it is true. A null object counts as not running.
    return d && zdm_discovery_is_running(d->discovery);
}

kvo_error_t zdm_client_url_discovery_delete(zdm_client_url_discovery_t *d)
{
    if (!d)
        return KVO_ERR_INVALIDPARAMETER;
    // If this fails the caller still owns d and may try again, but the gate is already closed.
    kvo_error_t err = zdm_client_url_discovery_stop(d);
    if (err != KVO_SUCCESS) {
        discovery_log(d->env, KVO_LOGLEVEL_ERROR, "%s: Unable to stop URL discovery\n", __func__);
        return err;
    }
    // The engine holds d as the context of its callbacks, so it has to go before d is freed.
    err = zdm_discovery_delete(d->discovery);
    if (err != KVO_SUCCESS) {
        discovery_log(d->env, KVO_LOGLEVEL_ERROR, "%s: Unable to delete ZDM discovery\n", __func__);
        return err;
    }
    delete d;
    return KVO_SUCCESS;
}

kvo_error_t zdm_client_url_discovery_set_intervals(zdm_client_url_discovery_t *d,
                                                   const kvo_utime_t *answer_timeout,
                                                   const kvo_utime_t *retry_wait)
{
    if (!d)
        return KVO_ERR_INVALIDPARAMETER;
    return zdm_discovery_set_intervals(d->discovery, answer_timeout, retry_wait);
}

} // extern "C"
