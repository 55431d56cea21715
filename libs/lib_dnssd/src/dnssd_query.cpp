// The long-lived service query (SRV and TXT records of one instance name) and the single-record
// query, both riding on a wrapper handle.
#include <cstdlib>
#include <cstring>
#include <new>

#include "zt_dnssd_query.h"
#include "dnssd_internal.h"
#include "zt_log.h"

// Keeps one SRV and one TXT query running for the same name and gathers their records in two
// lists. query_reply updates the lists and sets change bits in _flags; notify_done_callback later
// hands these to the owner through fire, once for the batch. A failure of either query reaches
// fire through query_service_error instead. Both services carry the address of this struct as
// their context, so it must stay in place until delete_now has released them.
struct zt_dnssd_query {
    char *_name;
    zt_dnssd_service_t _service_srv;
    zt_dnssd_service_t _service_txt;
    zt_dnssd_rdata_list_t _srv;
    zt_dnssd_rdata_list_t _txt;
    // Holds the change bits gathered since the last fire, and the PROCESSING and DELETING marks
    // while the owner's callback runs.
    unsigned _flags;
    zt_dnssd_query_callback_t *_callback;
    void *_callback_context;
    zt_dnssd_t *_handle; // kept apart: a service that failed has lost its handle
};

namespace {

// The bits that are worth a call to the owner. A batch that only repeats known records sets none
// of them, and fire then returns at once.
constexpr unsigned kChangeFlags =
    ZT_DNSSD_QUERY_FLAG_SRV_ANY | ZT_DNSSD_QUERY_FLAG_TXT_ANY | ZT_DNSSD_QUERY_FLAG_ERROR;

void query_reply(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                 DNSServiceErrorType errorCode, const char *fullname, uint16_t rrtype, uint16_t rrclass,
                 uint16_t rdlen, const void *rdata, uint32_t ttl, void *context);
void query_service_error(zt_dnssd_service_t *service, DNSServiceErrorType err, void *context);

// The services go first, because their callbacks use the name and the lists through q. It also
// runs on a half-built query, so it relies on a service that was never started being all zero.
void delete_now(zt_dnssd_query_t *q)
{
    zt_dnssd_release_service(&q->_service_srv);
    zt_dnssd_release_service(&q->_service_txt);
    zt_dnssd_rdata_list_clear(&q->_srv);
    zt_dnssd_rdata_list_clear(&q->_txt);
    std::free(q->_name);
    delete q;
}

int create_query(zt_dnssd_query_t *q, uint16_t rrtype, zt_dnssd_service_t *service)
{
    zt_dnssd_t *h = q->_handle;
    // A local copy: the query call gets its address and may write the new query's ref there, while
    // the handle keeps its own. From here on ref stands for this one query, which is why the
    // failure path below disconnects it and not the handle.
    DNSServiceRef ref = zt_dnssd_sdref(h);
    const DNSServiceErrorType err =
        zt_dnssd__query_record(&ref, zt_dnssd_std_flags(h) | kDNSServiceFlagsLongLivedQuery, 0, q->_name,
                               rrtype, kDNSServiceClass_IN, query_reply, q);
    if (err != kDNSServiceErr_NoError) {
        zt_log(ZT_LOG_ERR, "%s(%p, \"%s\",%u,%p,%p): failed to create query: %d", __func__,
               static_cast<void *>(h), q->_name, rrtype, reinterpret_cast<void *>(q->_callback),
               q->_callback_context, static_cast<int>(err));
        return ZT_DNSSD_ERR_DNSSD_FAIL;
    }
    service->_shared = 1;
    if (zt_dnssd_add_handler(h, ref, service) != KVO_SUCCESS) {
        zt_log(ZT_LOG_ERR, "%s(%p, \"%s\",%u,%p,%p): failed to add service as event", __func__,
               static_cast<void *>(h), q->_name, rrtype, reinterpret_cast<void *>(q->_callback),
               q->_callback_context);
        zt_dnssd_disconnect_sdref(h, ref);
        return ZT_DNSSD_ERR_EVENTS_FAIL;
    }
    // Set only once the service is attached, so a failed start is reported by the return code
    // alone and not through the owner's callback as well.
    zt_dnssd_set_error_callback(service, query_service_error, q);
    return ZT_DNSSD_SUCCESS;
}

// Tells the owner what the batch changed; a delete asked for meanwhile happens afterwards.
void fire(zt_dnssd_query_t *q)
{
    if (!(q->_flags & kChangeFlags))
        return;
    if (q->_callback) {
        // While this bit is set, zt_dnssd_query_delete only marks the query, so q and its lists
        // stay readable until the callback returns. The owner sees the bit too, as the flags are
        // passed after it is set.
        q->_flags |= ZT_DNSSD_QUERY_FLAG_PROCESSING;
        q->_callback(q, q->_callback_context, q->_flags);
        q->_flags &= ~ZT_DNSSD_QUERY_FLAG_PROCESSING;
    }
    if (q->_flags & ZT_DNSSD_QUERY_FLAG_DELETING) {
        delete_now(q);
        return;
    }
    // Starts the next batch with no changes. The records themselves stay in the lists.
    q->_flags = 0;
}

void notify_done_callback(const zt_dnssd_notify_done_t *done)
{
    auto *q = static_cast<zt_dnssd_query_t *>(done ? done->_context : nullptr);
    if (!q) {
        zt_log(ZT_LOG_CRIT, "%s: NULL context", __func__);
        return;
    }
    if (!q->_name) {
        zt_log(ZT_LOG_CRIT, "%s: processing query 0x%p with null name", __func__, static_cast<void *>(q));
        q->_flags = 0;
        return;
    }
    fire(q);
}

// One of the record queries stopped: both are given up, so that the owner hears of it once and
// a retry starts both afresh.
void query_service_error(zt_dnssd_service_t *service, DNSServiceErrorType err, void *context)
{
    (void)service;
    auto *q = static_cast<zt_dnssd_query_t *>(context);
    zt_log(ZT_LOG_WARN, "%s: query for '%s' stopped: %d", __func__, q->_name, static_cast<int>(err));
    zt_dnssd_release_service(&q->_service_srv);
    zt_dnssd_release_service(&q->_service_txt);
    // Set after both services are released, so the owner can call zt_dnssd_query_retry or
    // zt_dnssd_query_delete straight from the callback.
    q->_flags |= ZT_DNSSD_QUERY_FLAG_ERROR;
    fire(q);
}

// Serves both record types. It only updates the lists and flags; the owner is called later, when
// the batch is done.
void query_reply(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                 DNSServiceErrorType errorCode, const char *fullname, uint16_t rrtype, uint16_t rrclass,
                 uint16_t rdlen, const void *rdata, uint32_t ttl, void *context)
{
    (void)rrclass;
    (void)fullname;
    auto *q = static_cast<zt_dnssd_query_t *>(context);
    if (errorCode != kDNSServiceErr_NoError) {
        zt_log(ZT_LOG_WARN, "%s: error %d", __func__, static_cast<int>(errorCode));
        // Both queries share this function and context, so only the ref tells which one failed. A
        // ref that is not the TXT one is put down to SRV.
        zt_dnssd_service_failed(sdRef == q->_service_txt._sd_ref ? &q->_service_txt : &q->_service_srv,
                                errorCode);
        return;
    }
    zt_dnssd_rdata_list_t *list;
    unsigned added_flag, removed_flag;
    zt_dnssd_service_t *service;
    const char *tname;
    if (rrtype == kDNSServiceType_SRV) {
        list = &q->_srv;
        added_flag = ZT_DNSSD_QUERY_FLAG_SRV_ADDED;
        removed_flag = ZT_DNSSD_QUERY_FLAG_SRV_REMOVED;
        service = &q->_service_srv;
        tname = "SRV";
    } else if (rrtype == kDNSServiceType_TXT) {
        list = &q->_txt;
        added_flag = ZT_DNSSD_QUERY_FLAG_TXT_ADDED;
        removed_flag = ZT_DNSSD_QUERY_FLAG_TXT_REMOVED;
        service = &q->_service_txt;
        tname = "TXT";
    } else {
        zt_log(ZT_LOG_ERR, "%s: unexpected RR type %u for %s", __func__, rrtype, q->_name);
        return;
    }
    // Makes the special interface indexes readable in the log: kDNSServiceInterfaceIndexLocalOnly,
    // 4294967295 unsigned, prints as -1.
    const long intf_l = static_cast<int32_t>(interfaceIndex);
    zt_log(ZT_LOG_DEBUG, "%s: '%s', type %s (%u), intf %ld, flags 0x%4.4x %u bytes, ttl %u", __func__,
           q->_name, tname, rrtype, intf_l, flags, rdlen, ttl);

    const bool add = (flags & kDNSServiceFlagsAdd) != 0;
    // Interface 0 matches the bytes on any interface, so the branches below can tell a new record
    // from a known one seen somewhere else. A reply without data gives -1; if it is an add, the
    // list then refuses it.
    const int i = rdata ? zt_dnssd_rdata_list_find_match(list, rdata, rdlen, 0) : -1;
    if (i < 0) {
        if (add) {
            // A new local-only record takes the place of the one in slot 0. If slot 0 was seen on
            // that interface alone, it is freed, and the add below reuses the slot with a new
            // serial. If it was also seen on interface 4, it stays with 4 only and the new record
            // gets another slot.
            if (interfaceIndex == kDNSServiceInterfaceIndexLocalOnly && zt_dnssd_rdata_list_get(list, 0))
                zt_dnssd_rdata_list_remove_intf(list, 0, kDNSServiceInterfaceIndexLocalOnly);
            const int rc = zt_dnssd_rdata_list_add(list, rdata, rdlen, interfaceIndex);
            if (rc == ZT_DNSSD_SUCCESS)
                q->_flags |= added_flag;
            else
                zt_log(ZT_LOG_ERR, "%s: failed to add to list: %d", __func__, rc);
        } else {
            zt_log(ZT_LOG_INFO, "%s: remove of non-existent %s record: '%s', len %u", __func__, tname,
                   q->_name, rdlen);
        }
    } else if (zt_dnssd_rdata_on_intf(zt_dnssd_rdata_list_get(list, static_cast<unsigned>(i)),
                                      interfaceIndex)) {
        if (add) {
            zt_log(ZT_LOG_DEBUG, "%s: already seen this %s record: '%s', len %u, intf %ld", __func__, tname,
                   q->_name, rdlen, intf_l);
        } else {
            const int rc = zt_dnssd_rdata_list_remove_intf(list, static_cast<unsigned>(i), interfaceIndex);
            // The owner hears of a removal only when the last interface is gone. A record on
            // interfaces 2 and 5 that leaves 2 sets no flag; leaving 5 as well does.
            if (rc == ZT_DNSSD_RDATA_FREED)
                q->_flags |= removed_flag;
            else if (rc < 0)
                zt_log(ZT_LOG_ERR, "%s: failed to remove from list: %d", __func__, rc);
        }
    } else if (add) {
        // The record is already known to the owner, so one more interface sets no change flag.
        zt_dnssd_rdata_list_add_intf(list, static_cast<unsigned>(i), interfaceIndex);
        zt_log(ZT_LOG_DEBUG, "%s: seen this %s record on other interface: '%s', len %u, intf %ld", __func__,
               tname, q->_name, rdlen, intf_l);
    } else {
        zt_log(ZT_LOG_INFO, "%s: remove of non-existent %s record: '%s', len %u, intf %ld", __func__, tname,
               q->_name, rdlen, intf_l);
    }
    // Registered before the flags are looked at, so that a batch ending with this very reply
    // already finds the callback. Replies that changed nothing get here too; fire sorts them out.
    zt_dnssd_set_notify_when_done(service, notify_done_callback, q);
    zt_dnssd_process_morecoming(service, flags);
}

void query_record_error(zt_dnssd_service_t *service, DNSServiceErrorType err, void *context)
{
    (void)service;
    auto *q = static_cast<zt_dnssd_query_record_t *>(context);
    if (!q->_cb)
        return;
    // Apart from the query and the error, all fields are zero or null, so an owner must check the
    // error before it reads the name or the data.
    zt_dnssd_query_record_result_t result{q, err, 0, 0, nullptr, 0, 0, nullptr};
    q->_cb(&result, q->_context);
}

// Passes each reply straight to the owner, without gathering records or waiting for the end of the
// batch. The name and data pointers are handed on as received, not copied.
void query_record_reply(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                        DNSServiceErrorType errorCode, const char *fullname, uint16_t rrtype,
                        uint16_t rrclass, uint16_t rdlen, const void *rdata, uint32_t ttl, void *context)
{
    (void)sdRef;
    (void)rrclass;
    auto *q = static_cast<zt_dnssd_query_record_t *>(context);
    if (errorCode != kDNSServiceErr_NoError) {
        // Delivered to the owner once the query has been given up (query_record_error).
        zt_log(ZT_LOG_WARN, "%s: error %d", __func__, static_cast<int>(errorCode));
        zt_dnssd_service_failed(&q->_service, errorCode);
        return;
    }
    zt_log(ZT_LOG_DEBUG, "%s: '%s', type %u, intf %u, flags 0x%4.4x %u bytes, ttl %u", __func__,
           fullname ? fullname : "", rrtype, interfaceIndex, flags, rdlen, ttl);
    if (q->_cb) {
        // The owner may delete the query, and free what holds it, from inside its callback.
        kvo_bool_t alive = 1;
        // Points at a variable on this stack frame, through which zt_dnssd_query_record_delete
        // reports back. After the callback alive must be tested before q, as q may be gone by
        // then.
        q->_in_reply = &alive;
        zt_dnssd_query_record_result_t result{q,        errorCode, flags, interfaceIndex,
                                              fullname, rrtype,    rdlen, rdata};
        q->_cb(&result, q->_context);
        if (!alive)
            return;
        // Must be reset before returning, or a later delete would write to a dead stack frame.
        q->_in_reply = nullptr;
    }
    zt_dnssd_process_morecoming(&q->_service, flags);
}

} // namespace

// Copies the name but keeps handle and context as plain pointers, so both must outlive the query.
// The result is freed with zt_dnssd_query_delete. cb may be null; the lists are filled all the
// same.
zt_dnssd_query_t *zt_dnssd_query_service(zt_dnssd_t *handle, const char *name, zt_dnssd_query_callback_t *cb,
                                         void *context)
{
    if (!name || !*name) {
        zt_log(ZT_LOG_ERR, "%s: empty service name", __func__);
        return nullptr;
    }
    if (!handle)
        return nullptr;
    // The braces zero the services, lists and flags, which delete_now needs if a later step fails.
    auto *q = new (std::nothrow) zt_dnssd_query{};
    char *copy = q ? strdup(name) : nullptr;
    if (!copy) {
        zt_log(ZT_LOG_ERR, "%s(\"%s\",%p,%p): failed to allocate memory", __func__, name,
               reinterpret_cast<void *>(cb), context);
        delete q;
        return nullptr;
    }
    q->_name = copy;
    q->_handle = handle;
    q->_callback = cb;
    q->_callback_context = context;
    // create_query reads the name, handle and callback from q, so they are filled in first. If TXT
    // fails after SRV has started, delete_now releases the SRV query too.
    if (create_query(q, kDNSServiceType_SRV, &q->_service_srv) != ZT_DNSSD_SUCCESS ||
        create_query(q, kDNSServiceType_TXT, &q->_service_txt) != ZT_DNSSD_SUCCESS) {
        delete_now(q);
        return nullptr;
    }
    return q;
}

void zt_dnssd_query_delete(zt_dnssd_query_t *query)
{
    if (!query)
        return;
    if (query->_flags & ZT_DNSSD_QUERY_FLAG_PROCESSING) {
        // Called from inside the owner's callback: fire does the freeing once that returns.
        // Clearing the callback keeps the owner from being called again before then.
        query->_flags |= ZT_DNSSD_QUERY_FLAG_DELETING;
        query->_callback = nullptr;
        query->_callback_context = nullptr;
        return;
    }
    delete_now(query);
}

const char *zt_dnssd_query_name(const zt_dnssd_query_t *q)
{
    return q ? q->_name : nullptr;
}

zt_dnssd_rdata_list_t *zt_dnssd_query_results_srv(zt_dnssd_query_t *q)
{
    return q ? &q->_srv : nullptr;
}

zt_dnssd_rdata_list_t *zt_dnssd_query_results_txt(zt_dnssd_query_t *q)
{
    return q ? &q->_txt : nullptr;
}

// Starts both queries again under the same name and callback. The lists are kept, so a record that
// is sent again on a known interface is not reported as added. If this fails, the query is deleted
// and the caller must not use it any more.
int zt_dnssd_query_retry(zt_dnssd_query_t *query)
{
    if (!query)
        return ZT_DNSSD_ERROR;
    zt_dnssd_release_service(&query->_service_srv);
    int rc = create_query(query, kDNSServiceType_SRV, &query->_service_srv);
    if (rc == ZT_DNSSD_SUCCESS) {
        zt_dnssd_release_service(&query->_service_txt);
        rc = create_query(query, kDNSServiceType_TXT, &query->_service_txt);
    }
    if (rc != ZT_DNSSD_SUCCESS) {
        // Inside the query's own callback the caller still holds it: free it afterwards.
        zt_dnssd_release_service(&query->_service_srv);
        zt_dnssd_release_service(&query->_service_txt);
        zt_dnssd_query_delete(query);
    }
    return rc;
}

// Covers the SRV records only. With none in the list it succeeds without asking anything.
kvo_error_t zt_dnssd_query_reconfirm(zt_dnssd_query_t *query)
{
    if (!query)
        return KVO_ERR_INVALIDPARAMETER;
    return zt_dnssd_rdata_list_reconfirm(&query->_srv, query->_name, kDNSServiceType_SRV) == ZT_DNSSD_SUCCESS
               ? KVO_SUCCESS
               : KVO_ERR_DNSSDFAIL;
}

int zt_dnssd_query_record(zt_dnssd_t *handle, zt_dnssd_query_record_t *query,
                          const zt_dnssd_query_record_desc_t *qd)
{
    if (!handle || !query || !qd || !qd->_record_name)
        return ZT_DNSSD_ERROR;
    // Wipes the caller's struct, so it must not hold a query that is still running. The struct is
    // also the context of the replies and has to stay at this address until it is deleted.
    std::memset(query, 0, sizeof *query);
    DNSServiceRef ref = zt_dnssd_sdref(handle);
    const DNSServiceErrorType err =
        zt_dnssd__query_record(&ref, zt_dnssd_std_flags(handle) | qd->_flags, 0, qd->_record_name,
                               qd->_rrtype, kDNSServiceClass_IN, query_record_reply, query);
    if (err != kDNSServiceErr_NoError) {
        zt_log(ZT_LOG_ERR, "%s(%p,%p): failed to register query: %d", __func__, static_cast<void *>(handle),
               static_cast<void *>(query), static_cast<int>(err));
        return ZT_DNSSD_ERR_DNSSD_FAIL;
    }
    query->_service._shared = 1;
    if (zt_dnssd_add_handler(handle, ref, &query->_service) != KVO_SUCCESS) {
        zt_log(ZT_LOG_ERR, "%s(%p,%p): failed to add query as event", __func__, static_cast<void *>(handle),
               static_cast<void *>(query));
        zt_dnssd_disconnect_sdref(handle, ref);
        return ZT_DNSSD_ERR_EVENTS_FAIL;
    }
    zt_dnssd_set_error_callback(&query->_service, query_record_error, query);
    // Filled in last, so after a failed start the query holds no callback.
    query->_cb = qd->_cb;
    query->_context = qd->_context;
    return ZT_DNSSD_SUCCESS;
}

// Stops the query but does not free the struct, which belongs to the caller. It may be called from
// inside the query's own callback: clearing the flag behind _in_reply makes query_record_reply
// return without touching the query.
int zt_dnssd_query_record_delete(zt_dnssd_query_record_t *query)
{
    if (!query)
        return ZT_DNSSD_ERROR;
    const int rc = zt_dnssd_release_service(&query->_service);
    query->_cb = nullptr;
    query->_context = nullptr;
    if (query->_in_reply) {
        *query->_in_reply = 0;
        query->_in_reply = nullptr;
    }
    return rc;
}
