// The DNS-SD wrapper handle: plain or shared connections on the event loop, service hook-up and
// release, dispatch of replies and the end of reply batches.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dnssd_internal.h"
#include "kvo_utime_math.h"
#include "zt_log.h"

// Not every DNS-SD library has it (Avahi's compatibility library does not): without it the
// daemon version is unknown and connections are not shared.
extern "C" DNSServiceErrorType DNSServiceGetProperty(const char *property, void *result, uint32_t *size)
    __attribute__((weak));

namespace {

// Every program that processes DNS-SD replies links this file: the library's blocks are zeroed
// before main, so before any thread makes a reference.
__attribute__((constructor)) void zero_fill_before_main()
{
    zt_dnssd__zero_fill_library_blocks();
}

// DNSServiceCreateConnection, asked only until the library says it has none (Avahi warns on
// every call).
DNSServiceErrorType create_connection(DNSServiceRef *ref)
{
    if (zt_dnssd__unsupported().connection.load())
        return kDNSServiceErr_Unsupported;
    const DNSServiceErrorType err = DNSServiceCreateConnection(ref);
    // exchange hands back the old value, so when several threads get the refusal at once, one of
    // them logs it.
    if (err == kDNSServiceErr_Unsupported && !zt_dnssd__unsupported().connection.exchange(true))
        zt_log(ZT_LOG_NOTICE,
               "%s: DNS-SD library has no daemon connections of their own - using one per request", __func__);
    return err;
}

// Tells whether the handle shares its connection now; drop_shared_connection clears the flag,
// while _was_shared stays set.
bool shared_mode(const zt_dnssd_t *h)
{
    return (h->_std_flags & ZT_DNSSD_FLAGS_SHARE_CONNECTION) != 0;
}

// Gives a reference back. While any dispatch runs on the handle it is only queued, because the
// library may still be working on that reference further up the stack; the outermost Frame
// deallocates it.
void dealloc_ref(zt_dnssd_t *h, DNSServiceRef ref)
{
    if (!ref)
        return;
    if (h && h->_frames) {
        // When the queue cannot grow, the reference is deallocated at once instead of being
        // leaked.
        try {
            h->_deferred_dealloc.push_back(ref);
            return;
        } catch (...) {
        }
    }
    DNSServiceRefDeallocate(ref);
}

void release_now(zt_dnssd_t *h);

// Marks a dispatch in progress for as long as it is in scope. Frames nest through prev when a
// callback starts another dispatch, and while one exists both deallocation of references and
// release of the handle wait. The service pointer lets a dispatch learn that its service was
// released under it.
struct Frame {
    zt_dnssd_t *h;
    dnssd_frame f;

    Frame(zt_dnssd_t *handle, zt_dnssd_service_t *service) : h(handle), f{handle->_frames, service}
    {
        h->_frames = &f;
    }
    ~Frame()
    {
        h->_frames = f.prev;
        if (h->_frames)
            return;
        // Outermost dispatch done: sub-references go before a parent deferred after them.
        std::vector<DNSServiceRef> refs;
        // No frame is left at this point, so a dealloc_ref from here on acts at once and adds
        // nothing to the queue.
        refs.swap(h->_deferred_dealloc);
        for (DNSServiceRef r : refs)
            DNSServiceRefDeallocate(r);
        // The handle may be deleted here, so code that holds a Frame must not touch the handle
        // after the Frame's scope ends. The flag is cleared first because release_now opens a
        // Frame of its own through zt_dnssd_stop_processing, whose end would otherwise release the
        // handle a second time.
        if (h->_release_pending) {
            h->_release_pending = false;
            release_now(h);
        }
    }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
};

// Releases the service and tells its owner.
void fail_service(zt_dnssd_service_t *service, DNSServiceErrorType err)
{
    // Copied first, since the release zeroes the whole service. The owner's callback therefore
    // gets a service that is already detached and that it may set up again.
    const zt_dnssd_service_error e = service->error;
    zt_dnssd_release_service(service);
    if (e.cb)
        e.cb(service, err, e.context);
}

// Gives every service of the list up, one at a time: a callback may release others meanwhile.
void fail_list(kvo_list_t *list, DNSServiceErrorType err)
{
    while (list->head) {
        // The head is read afresh each time round: a service that a callback releases leaves this
        // list too, so a saved next pointer could be stale.
        kvo_list_node_t *n = list->head;
        kvo_list_remove(n);
        auto *service = static_cast<zt_dnssd_service_t *>(n->data);
        // An error recorded for this service in particular wins over the common one.
        fail_service(service, service->_failed ? service->_failed : err);
    }
}

// The parent connection goes; deallocating it disposes of its sub-references.
void drop_shared_connection(zt_dnssd_t *h)
{
    DNSServiceRef ref = h->_sd_ref;
    h->_sd_ref = nullptr;
    h->_std_flags = 0; // requests from now on get connections of their own
    // The sub-references end with the parent. Clearing them here keeps a later
    // zt_dnssd_release_service from deallocating one again.
    for (kvo_list_node_t *n = h->_services.head; n; n = n->next) {
        auto *service = static_cast<zt_dnssd_service_t *>(n->data);
        if (service->_shared)
            service->_sd_ref = nullptr;
    }
    dealloc_ref(h, ref);
}

// Has to run while _sd_ref is still set, as the socket to take off the loop is read from it.
void remove_shared_socket(zt_dnssd_t *h)
{
    kvo_event_loop_socket_update(h->_events, DNSServiceRefSockFD(h->_sd_ref), KVO_SOCKET_EVENT_TYPE_READ,
                                 nullptr, nullptr, KVO_EVENT_LOOP_UPDATE_MUST_EXIST);
}

// Opens the common connection and puts its socket on the loop. A library without such connections
// is no error: *fallback is set and the handle goes on unshared. On failure the handle is left
// without reference or flags, so the caller can simply delete it.
int init_shared_body(zt_dnssd_t *h, bool *fallback)
{
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType err = create_connection(&ref);
    if (err == kDNSServiceErr_Unsupported) {
        *fallback = true;
        return ZT_DNSSD_SUCCESS;
    }
    if (err != kDNSServiceErr_NoError) {
        zt_log(ZT_LOG_ERR, "%s: failed to initialise DNS-SD connection: %d", __func__, static_cast<int>(err));
        return ZT_DNSSD_ERR_DNSSD_FAIL;
    }
    h->_sd_ref = ref;
    h->_std_flags = ZT_DNSSD_FLAGS_SHARE_CONNECTION;
    const kvo_error_t rc = kvo_event_loop_socket_update(
        h->_events, DNSServiceRefSockFD(ref), KVO_SOCKET_EVENT_TYPE_READ,
        zt_dnssd_handle_handle_event_callback, h, KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST);
    if (rc != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        zt_log(ZT_LOG_ERR, "%s: could not add to event loop: %s (%d)", __func__, kvo_error_message(rc, eb),
               static_cast<int>(rc));
        h->_sd_ref = nullptr;
        h->_std_flags = 0;
        DNSServiceRefDeallocate(ref);
        return ZT_DNSSD_ERR_SYSTEM;
    }
    return ZT_DNSSD_SUCCESS;
}

// Whether the daemon is new enough to share connections; false also when it cannot tell.
int daemon_supports_sharing(bool *yes)
{
    *yes = false;
    // The weak symbol has a null address when the library does not define it, and calling it would
    // crash.
    if (!DNSServiceGetProperty) {
        zt_log(ZT_LOG_NOTICE, "%s: DNS-SD library cannot report the daemon version", __func__);
        return ZT_DNSSD_SUCCESS;
    }
    uint32_t version = 0;
    uint32_t size = sizeof version;
    const DNSServiceErrorType err = DNSServiceGetProperty("DaemonVersion", &version, &size);
    // Counts as an answer of no, unlike other errors, which make the creation of the handle fail.
    if (err == kDNSServiceErr_Unsupported)
        return ZT_DNSSD_SUCCESS;
    if (err != kDNSServiceErr_NoError) {
        zt_log(ZT_LOG_ERR, "%s: failed to get DNS-SD version", __func__);
        return ZT_DNSSD_ERR_DNSSD_FAIL;
    }
    *yes = version > ZT_DNSSD_SHARED_MIN_VERSION_EXCLUSIVE;
    return ZT_DNSSD_SUCCESS;
}

// Called only when no frame is open. The connection is stopped first, while services and pending
// notifications still exist, then each remaining service is detached, and the memory goes last.
// _releasing makes a zt_dnssd_release from a callback on the way do nothing.
void release_now(zt_dnssd_t *h)
{
    h->_releasing = true;
    zt_dnssd_stop_processing(h);
    // Services their owners left running are detached: their release then does nothing.
    while (h->_services.head) {
        auto *service = static_cast<zt_dnssd_service_t *>(h->_services.head->data);
        kvo_list_remove(&service->_link);
        // A service with its own connection is taken off the loop before its reference goes,
        // because the socket comes from that reference. Shared ones lost theirs with the parent.
        if (!service->_shared) {
            zt_dnssd_remove_handler(service);
            dealloc_ref(h, service->_sd_ref);
        }
        // A null _handle is what makes the owner's later zt_dnssd_release_service return
        // ZT_DNSSD_ERR_UNINITIALISED without touching the deleted handle.
        std::memset(service, 0, sizeof *service);
    }
    zt_dnssd_postprocess_discard(&h->_pp);
    std::free(h->_domain);
    delete h;
}

} // namespace

// One set of flags for the whole process, made on first use, so what one handle learns about the
// library spares the others the refused call.
dnssd_unsupported &zt_dnssd__unsupported()
{
    static dnssd_unsupported u;
    return u;
}

// DNSServiceQueryRecord that gives up the two hint flags if the library refuses them. The first
// refusal is remembered and later calls leave the hints out from the start. For example, a query
// with only kDNSServiceFlagsForceMulticast is repeated with flags 0.
DNSServiceErrorType zt_dnssd__query_record(DNSServiceRef *sdRef, DNSServiceFlags flags,
                                           uint32_t interfaceIndex, const char *fullname, uint16_t rrtype,
                                           uint16_t rrclass, DNSServiceQueryRecordReply callBack,
                                           void *context)
{
    constexpr DNSServiceFlags hints = kDNSServiceFlagsLongLivedQuery | kDNSServiceFlagsForceMulticast;
    std::atomic<bool> &dropped = zt_dnssd__unsupported().query_hints;
    if (dropped.load())
        flags &= ~hints;
    // With a shared connection *sdRef is input as well as output: it carries the parent reference.
    // The refused call may have changed it, so the second try needs the saved value.
    const DNSServiceRef given = *sdRef;
    DNSServiceErrorType err =
        DNSServiceQueryRecord(sdRef, flags, interfaceIndex, fullname, rrtype, rrclass, callBack, context);
    // A refusal of a query without hints has another cause, so it goes back to the caller as it
    // is.
    if (err == kDNSServiceErr_Unsupported && (flags & hints)) {
        if (!dropped.exchange(true))
            zt_log(ZT_LOG_NOTICE, "%s: DNS-SD library refuses query flags 0x%x - querying without them",
                   __func__, static_cast<unsigned>(flags & hints));
        *sdRef = given;
        err = DNSServiceQueryRecord(sdRef, flags & ~hints, interfaceIndex, fullname, rrtype, rrclass,
                                    callBack, context);
    }
    return err;
}

// Creates a handle; *handle_p is written only on success. Asking for a shared connection is a
// wish: an old daemon or a library without the feature yields a working unshared handle, while a
// real daemon or event loop error fails the call.
int zt_dnssd_new_with_size(kvo_event_loop_t *events, zt_dnssd_t **handle_p, uint32_t flags, unsigned size)
{
    (void)size;
    if (!handle_p)
        return ZT_DNSSD_ERROR;
    auto *h = new (std::nothrow) zt_dnssd_handle{};
    if (!h)
        return ZT_DNSSD_ERR_SYSTEM;
    h->_events = events;
    zt_dnssd_postprocess_init(&h->_pp);
    if (flags & ZT_DNSSD_FLAG_SHARED) {
        bool sharing = false;
        int rc = daemon_supports_sharing(&sharing);
        bool fallback = false;
        if (rc == ZT_DNSSD_SUCCESS && sharing)
            rc = init_shared_body(h, &fallback);
        if (rc != ZT_DNSSD_SUCCESS) {
            delete h;
            return rc;
        }
        if (!sharing || fallback)
            zt_log(ZT_LOG_NOTICE,
                   "%s: shared mode not supported - initialising as non-shared mDNS connection", __func__);
        // Remembers how the handle began, so zt_dnssd_stop_processing can tell a shared handle
        // already stopped from one that never had a common connection.
        h->_was_shared = shared_mode(h);
    }
    *handle_p = h;
    return ZT_DNSSD_SUCCESS;
}

// Ends the common connection but keeps the handle usable: later services get connections of their
// own. An unshared handle has nothing to stop, since its services each own a socket.
kvo_error_t zt_dnssd_stop_processing(zt_dnssd_t *handle)
{
    if (!handle) {
        zt_log(ZT_LOG_WARN, "%s: null handle", __func__);
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (!handle->_was_shared)
        return KVO_SUCCESS;
    if (!handle->_sd_ref) {
        zt_log(ZT_LOG_WARN, "%s: null SD ref for handle 0x%p", __func__, static_cast<void *>(handle));
        return KVO_SUCCESS;
    }
    // Keeps the handle alive through the notifications below, even if one of them releases it.
    Frame frame(handle, nullptr);
    remove_shared_socket(handle);
    // Batches still waiting for their end are reported now, as no further reply will come over
    // this connection to end them.
    zt_dnssd_postprocess(&handle->_pp);
    if (handle->_sd_ref) // a callback may have stopped it already
        drop_shared_connection(handle);
    return KVO_SUCCESS;
}

// From inside a callback the release is only noted and happens when the outermost frame ends.
// Either way the caller gives up the handle with this call.
void zt_dnssd_release(zt_dnssd_t *handle)
{
    if (!handle || handle->_releasing)
        return;
    if (handle->_frames) {
        handle->_release_pending = true;
        return;
    }
    release_now(handle);
}

// Keeps its own copy; a null domain clears it. The old string is freed first, so a pointer got
// from zt_dnssd_domain ends here, and running out of memory leaves no domain set.
kvo_error_t zt_dnssd_set_domain(zt_dnssd_t *handle, const char *domain)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    std::free(handle->_domain);
    handle->_domain = nullptr;
    if (!domain)
        return KVO_SUCCESS;
    handle->_domain = strdup(domain);
    return handle->_domain ? KVO_SUCCESS : KVO_ERR_NOMEMORY;
}

const char *zt_dnssd_domain(zt_dnssd_t *handle)
{
    return handle ? handle->_domain : nullptr;
}

// Unlike zt_dnssd_domain, which returns null for an unset domain, this gives a name in every case.
const char *zt_dnssd_domain_name(zt_dnssd_t *handle)
{
    return handle && handle->_domain ? handle->_domain : "local";
}

DNSServiceRef zt_dnssd_sdref(const zt_dnssd_t *handle)
{
    return handle ? handle->_sd_ref : nullptr;
}

DNSServiceFlags zt_dnssd_std_flags(const zt_dnssd_t *handle)
{
    return handle ? handle->_std_flags : 0;
}

// Gives the service a connection of its own, whatever the mode of the handle. It fails where the
// library has no such connections.
int zt_dnssd_init_service(zt_dnssd_t *handle, zt_dnssd_service_t *service)
{
    if (!handle || !service)
        return ZT_DNSSD_ERROR;
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType err = create_connection(&ref);
    if (err != kDNSServiceErr_NoError) {
        zt_log(ZT_LOG_ERR, "%s: failed to initialise DNS-SD connection: %d", __func__, static_cast<int>(err));
        return ZT_DNSSD_ERR_DNSSD_FAIL;
    }
    service->_shared = 0;
    // zt_dnssd_add_handler takes the reference only when it succeeds, so on failure it is still
    // ours to deallocate.
    if (zt_dnssd_add_handler(handle, ref, service) != KVO_SUCCESS) {
        DNSServiceRefDeallocate(ref);
        return ZT_DNSSD_ERR_EVENTS_FAIL;
    }
    return ZT_DNSSD_SUCCESS;
}

// Ties a service to the handle and hands it sd_ref. Callbacks set earlier are cleared, so the
// error and notify callbacks must be set after this call.
kvo_error_t zt_dnssd_add_handler(zt_dnssd_t *handle, DNSServiceRef sd_ref, zt_dnssd_service_t *service)
{
    if (!handle || !sd_ref || !service)
        return KVO_ERR_INVALIDPARAMETER;
    // The service's wish counts only while the handle still shares; otherwise the service is
    // treated as having its own connection and gets its own socket on the loop.
    const bool shared = service->_shared && shared_mode(handle);
    if (!shared) {
        // Done before any field is written, so a failure leaves the service as it was.
        const kvo_error_t rc = kvo_event_loop_socket_update(
            handle->_events, DNSServiceRefSockFD(sd_ref), KVO_SOCKET_EVENT_TYPE_READ,
            zt_dnssd_service_handle_event_callback, service, KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST);
        if (rc != KVO_SUCCESS)
            return rc;
    }
    service->_shared = shared ? 1 : 0;
    service->_handle = handle;
    service->_sd_ref = sd_ref;
    service->notify.cb = nullptr;
    service->notify.context = nullptr;
    service->error.cb = nullptr;
    service->error.context = nullptr;
    service->_failed = kDNSServiceErr_NoError;
    service->_link = kvo_list_node_t{};
    service->_link.data = service;
    kvo_list_insert_tail(&handle->_services, &service->_link);
    return KVO_SUCCESS;
}

// Needs _sd_ref still set for the socket. A shared service succeeds with nothing done, because the
// parent's socket serves the other services too.
kvo_error_t zt_dnssd_remove_handler(zt_dnssd_service_t *service)
{
    if (!service || !service->_handle || !service->_handle->_events)
        return KVO_ERR_INVALIDSTATE;
    if (service->_shared)
        return KVO_SUCCESS;
    const kvo_socket_t s = DNSServiceRefSockFD(service->_sd_ref);
    const kvo_error_t rc =
        kvo_event_loop_socket_update(service->_handle->_events, s, KVO_SOCKET_EVENT_TYPE_READ, nullptr,
                                     nullptr, KVO_EVENT_LOOP_UPDATE_MUST_EXIST);
    if (rc != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        zt_log(ZT_LOG_ERR, "%s(%p): Failed to delete event for socket %d: %s (%d)", __func__,
               static_cast<void *>(service), s, kvo_error_message(rc, eb), static_cast<int>(rc));
    }
    return rc;
}

// Detaches the service completely and may be called from its own callbacks. The order matters: the
// notifications and the socket are found through _handle and _sd_ref, which the later steps clear.
// A loop error is reported only after the release is complete.
int zt_dnssd_release_service(zt_dnssd_service_t *service)
{
    if (!service || !service->_handle)
        return ZT_DNSSD_ERR_UNINITIALISED;
    zt_dnssd_t *h = service->_handle;
    zt_dnssd_clear_notify_when_done(service, nullptr, nullptr);
    const kvo_error_t rc = zt_dnssd_remove_handler(service);
    // A dispatch of this service may be on the stack; clearing its pointer tells
    // zt_dnssd_service_handle_event_callback not to touch the service again.
    for (dnssd_frame *f = h->_frames; f; f = f->prev) {
        if (f->service == service)
            f->service = nullptr;
    }
    kvo_list_remove(&service->_link);
    zt_dnssd_disconnect_service(service);
    std::memset(service, 0, sizeof *service);
    return rc == KVO_SUCCESS ? ZT_DNSSD_SUCCESS : ZT_DNSSD_ERR_EVENTS_FAIL;
}

// Gives up the reference only. The socket handler and the list link must be off already, as in
// zt_dnssd_release_service, because without _handle they can no longer be reached through the
// service.
void zt_dnssd_disconnect_service(zt_dnssd_service_t *service)
{
    if (!service || !service->_handle)
        return;
    zt_dnssd_disconnect_sdref(service->_handle, service->_sd_ref);
    service->_sd_ref = nullptr;
    service->_handle = nullptr;
}

void zt_dnssd_disconnect_sdref(zt_dnssd_t *handle, DNSServiceRef sdref)
{
    dealloc_ref(handle, sdref);
}

void zt_dnssd_set_error_callback(zt_dnssd_service_t *service, zt_dnssd_service_error_cb_t *cb, void *context)
{
    if (!service)
        return;
    service->error.cb = cb;
    service->error.context = context;
}

// Reports a failure found outside the library's own result, for instance in a reply. During a
// dispatch it is only recorded, and the event callback gives the service up once the library has
// returned; otherwise the service is released and its owner told at once.
void zt_dnssd_service_failed(zt_dnssd_service_t *service, DNSServiceErrorType err)
{
    if (!service || !service->_handle || err == kDNSServiceErr_NoError)
        return;
    zt_dnssd_t *h = service->_handle;
    if (h->_frames) {
        service->_failed = err;
        // The handle's event callback looks through its services only when this is set; a service
        // with its own connection is checked directly.
        if (service->_shared)
            h->_any_failed = true;
        return;
    }
    // A release of the handle by the owner's callback waits until fail_service has returned.
    Frame frame(h, nullptr);
    fail_service(service, err);
}

// Shared services queue on the handle, because the end of a batch there belongs to the connection
// and not to one service. A service with its own connection has a single slot, so a second call
// replaces the first.
int zt_dnssd_set_notify_when_done(zt_dnssd_service_t *service, zt_dnssd_notify_done_cb_t *cb, void *context)
{
    if (!service || !service->_handle)
        return ZT_DNSSD_ERR_UNINITIALISED;
    if (service->_shared)
        return zt_dnssd_postprocess_add_node(&service->_handle->_pp, cb, context, service);
    service->notify.cb = cb;
    service->notify.context = context;
    return ZT_DNSSD_SUCCESS;
}

int zt_dnssd_clear_notify_when_done(zt_dnssd_service_t *service, zt_dnssd_notify_done_cb_t *cb,
                                    const void *context)
{
    if (!service || !service->_handle)
        return ZT_DNSSD_ERR_UNINITIALISED;
    if (service->_shared) {
        // Two nulls remove everything queued for this service; otherwise only what matches cb and
        // context goes.
        if (!cb && !context)
            return zt_dnssd_postprocess_remove_service(&service->_handle->_pp, service);
        return zt_dnssd_postprocess_remove_node(&service->_handle->_pp, cb, context);
    }
    service->notify.cb = nullptr;
    service->notify.context = nullptr;
    return ZT_DNSSD_SUCCESS;
}

// To be called with the flags of each reply. Of three replies where the first two carry
// kDNSServiceFlagsMoreComing, only the third triggers the notifications, so owners can act once
// per batch.
void zt_dnssd_process_morecoming(zt_dnssd_service_t *service, DNSServiceFlags flags)
{
    if ((flags & kDNSServiceFlagsMoreComing) || !service || !service->_handle)
        return;
    zt_dnssd_t *h = service->_handle;
    Frame frame(h, nullptr);
    if (service->_shared) {
        zt_dnssd_postprocess(&h->_pp);
    } else if (service->notify.cb) {
        zt_dnssd_notify_done_t done{service->notify.context};
        service->notify.cb(&done);
    }
}

// The event callbacks and the blocking zt_dnssd_sdref_process_one all hand replies to the library
// through here.
DNSServiceErrorType zt_dns_sd_process_result(kvo_socket_t s, DNSServiceRef sdRef)
{
    (void)s;
    return DNSServiceProcessResult(sdRef);
}

void zt_dnssd_service_handle_event_callback(kvo_event_cause_t cause, kvo_socket_t s,
                                            kvo_socket_event_type_t type, void *context)
{
    auto *service = static_cast<zt_dnssd_service_t *>(context);
    if (!service) {
        zt_log(ZT_LOG_ERR, "%s(%d,%d,%d,%p): Null context", __func__, static_cast<int>(cause), s,
               static_cast<int>(type), context);
        return;
    }
    // A released service is all zero, so fd becomes -1 and a late event for it is dropped.
    const int fd = service->_sd_ref ? DNSServiceRefSockFD(service->_sd_ref) : -1;
    if (!service->_handle || fd != s) {
        zt_log(ZT_LOG_ERR, "%s(%d,%d,%d,%p): Mismatch between passed socket (%d) and service ref fd (%d)",
               __func__, static_cast<int>(cause), s, static_cast<int>(type), context, s, fd);
        return;
    }
    Frame frame(service->_handle, service);
    const DNSServiceErrorType rc = zt_dns_sd_process_result(s, service->_sd_ref);
    // Comes before any other use of the service, since its owner may already have freed the
    // memory.
    if (!frame.f.service)
        return; // released by a callback
    if (rc != kDNSServiceErr_NoError)
        zt_log(ZT_LOG_CRIT, "%s(%d,%d,%d,%p): zt_dns_sd_process_result failed: %d", __func__,
               static_cast<int>(cause), s, static_cast<int>(type), context, static_cast<int>(rc));
    // An error from the library takes precedence over one recorded by a reply callback.
    const DNSServiceErrorType err = rc != kDNSServiceErr_NoError ? rc : service->_failed;
    if (err != kDNSServiceErr_NoError)
        fail_service(service, err);
}

void zt_dnssd_handle_handle_event_callback(kvo_event_cause_t cause, kvo_socket_t s,
                                           kvo_socket_event_type_t type, void *context)
{
    auto *h = static_cast<zt_dnssd_t *>(context);
    if (!h) {
        zt_log(ZT_LOG_ERR, "%s(%d,%d,%d,%p): Null context", __func__, static_cast<int>(cause), s,
               static_cast<int>(type), context);
        return;
    }
    const int fd = h->_sd_ref ? DNSServiceRefSockFD(h->_sd_ref) : -1;
    if (fd != s) {
        zt_log(ZT_LOG_ERR, "%s(%d,%d,%d,%p): Mismatch between passed socket (%d) and service ref fd (%d)",
               __func__, static_cast<int>(cause), s, static_cast<int>(type), context, s, fd);
        return;
    }
    Frame frame(h, nullptr);
    const DNSServiceErrorType rc = zt_dns_sd_process_result(s, h->_sd_ref);
    // Without _sd_ref a callback has stopped the connection during the call, and its result no
    // longer matters. The handle itself is still valid, as the frame holds back its release.
    if (rc != kDNSServiceErr_NoError && h->_sd_ref) {
        zt_log(ZT_LOG_CRIT, "%s(%d,%d,%d,%p): zt_dns_sd_process_result failed: %d", __func__,
               static_cast<int>(cause), s, static_cast<int>(type), context, static_cast<int>(rc));
        remove_shared_socket(h);
        // Has to come before the services are moved to the failing list, because it clears their
        // sub-references by walking h->_services.
        drop_shared_connection(h);
        // Failing services get a list of their own, so any service an owner's callback starts anew
        // joins h->_services and is not failed with them.
        kvo_list_t failing{};
        for (kvo_list_node_t *n = h->_services.head; n;) {
            // Read before n moves to the other list, which changes its links.
            kvo_list_node_t *next = n->next;
            if (static_cast<zt_dnssd_service_t *>(n->data)->_shared)
                kvo_list_insert_tail(&failing, n);
            n = next;
        }
        fail_list(&failing, rc);
        return;
    }
    if (h->_any_failed) {
        // Cleared before the callbacks run, so a service marked by one of them sets it again for
        // the next dispatch.
        h->_any_failed = false;
        kvo_list_t failing{};
        for (kvo_list_node_t *n = h->_services.head; n;) {
            kvo_list_node_t *next = n->next;
            auto *service = static_cast<zt_dnssd_service_t *>(n->data);
            if (service->_shared && service->_failed)
                kvo_list_insert_tail(&failing, n);
            n = next;
        }
        // The services picked here carry their own error in _failed, and that is what their owners
        // are told.
        fail_list(&failing, kDNSServiceErr_Unknown);
    }
}

// Waits for one readable moment and runs one pass. ZT_DNSSD_SUCCESS says only that the pass ran;
// whether an answer came shows in the reply callback's context. ZT_DNSSD_ERR_NOT_FOUND means the
// time ran out, and a null timeout means half a second.
int zt_dnssd_sdref_process_one(DNSServiceRef sdref, const kvo_utime_t *timeout)
{
    const kvo_socket_t s = DNSServiceRefSockFD(sdref);
    const kvo_utime_t allowed = timeout ? *timeout : kvo_utime_t{0, 500000};
    const kvo_utime_t deadline = kvo_utime_add(kvo_utime_now(), allowed);
    int64_t remaining = kvo_utime_to_us(allowed);
    for (;;) {
        kvo_utime_t wait = kvo_utime_from_us(remaining);
        const kvo_error_t rc = kvo_socket_wait_for_read(s, &wait);
        // Measured against the fixed deadline, so restarts do not stretch the wait: interrupted
        // after 200000 of 500000 us, the next wait gets about 300000.
        remaining = kvo_utime_to_us(kvo_utime_sub(deadline, kvo_utime_now()));
        const int rem_s = static_cast<int>(remaining / 1000000);
        const long rem_us = static_cast<long>(remaining % 1000000);
        if (rc == KVO_SUCCESS) {
            zt_dns_sd_process_result(s, sdref);
            return ZT_DNSSD_SUCCESS;
        }
        if (rc == KVO_ERR_INTERRUPTED) {
            if (remaining < 0) {
                zt_log(ZT_LOG_INFO, "%s: interrupted (%d.%06ld remains), timed out", __func__, rem_s, rem_us);
                return ZT_DNSSD_ERR_NOT_FOUND;
            }
            zt_log(ZT_LOG_INFO, "%s: interrupted (%d.%06ld remains), restarting", __func__, rem_s, rem_us);
            continue;
        }
        // The wait may end slightly before the deadline; it is then repeated for the rest, so the
        // caller gets the full time.
        if (rc == KVO_ERR_TIMEDOUT) {
            if (remaining < 0)
                return ZT_DNSSD_ERR_NOT_FOUND;
            zt_log(ZT_LOG_NOTICE, "%s: early return from wait (%d.%06ld remains), restarting", __func__,
                   rem_s, rem_us);
            continue;
        }
        kvo_errbuf_t eb;
        zt_log(ZT_LOG_ERR, "%s: %s (%d)", __func__, kvo_error_message(rc, eb), static_cast<int>(rc));
        return -1;
    }
}
