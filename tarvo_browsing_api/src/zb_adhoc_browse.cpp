// Ad-hoc mDNS browsing: the browses, the resolve pool, processing passes, and the restart after a
// lost DNS-SD daemon.
#include "zb_adhoc_browse.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "zb_adhoc_browse_internal.h"
#include "kvo_utime_math.h"
#include "zb_browse_internal.h"
#include "zt_dnssd.h"

using namespace zb_adhoc;

namespace {

// Longest wait between two attempts to browse again after the daemon is lost. arm_restart doubles
// the wait from 1 s, so the attempts come after 1, 2, 4, 8, 16, 32 and then 32 s again, until a
// browse reply resets it.
constexpr uint32_t kMaxRestartDelayS = 32;
// A failed resolve of an advert still present is tried again after 1, 2, 4 .. 32 s.
constexpr uint32_t kMaxRetryDelayS = 32;

// True while one daemon connection carries the browses and resolves. The connection itself is the
// flag, so the answer changes the moment teardown clears shared_ref; code that needs it for an old
// reference has to ask before that.
bool shared(const zb_adhoc_browse *b)
{
    return b->dnssd.shared_ref != nullptr;
}

// Builds the text that identifies an advert in resolve_index and adverts. Network 0, row 2 and
// "Stage-Box" give "0/2/stage-box"; the name is lower-cased because DNS names compare without
// regard to case, so two spellings of one name meet in one entry. The numbers come first, so a
// slash in the name cannot make two keys alike.
std::string resolve_key(uint32_t network, uint32_t row, const char *name)
{
    std::string key = std::to_string(network) + '/' + std::to_string(row) + '/';
    for (const char *p = name; *p; ++p)
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return key;
}

// ---- References and sockets ----

// Worker threads open and close references that have their own daemon connection.
constexpr unsigned kOpenerThreads = 4;

void close_ref(zb_adhoc_browse *b, DNSServiceRef ref, bool on_worker)
{
    // Without workers, because they were not needed yet or could not be made, the reference is
    // closed right here on the calling thread.
    if (on_worker && b->openers)
        b->openers->close(ref);
    else
        DNSServiceRefDeallocate(ref);
}

// A resolve's reference may be closed by a worker when it has its own connection; browses and
// the shared connection are closed here, so that a stopped browser has none left open.
void dealloc_ref(zb_adhoc_browse *b, DNSServiceRef ref, bool resolve = false)
{
    if (!ref)
        return;
    // Decided now: the shared connection may be gone by the time a deferred one goes.
    const bool on_worker = resolve && !shared(b);
    // The library may be calling us through this very reference, so its release waits until
    // dispatch() returns. If the list cannot grow, the reference is closed at once rather than
    // leaked.
    if (b->dispatching) {
        try {
            b->deferred_dealloc.emplace_back(ref, on_worker);
            return;
        } catch (...) {
        }
    }
    close_ref(b, ref, on_worker);
}

// One library dispatch; references released from its callbacks go when it returns.
DNSServiceErrorType dispatch(zb_adhoc_browse *b, kvo_socket_t s, DNSServiceRef ref)
{
    // Counted rather than flagged, so that with nested dispatches the references go when the
    // outermost one returns. The list is swapped into a local first, which leaves the member empty
    // before the first reference is closed.
    ++b->dispatching;
    const DNSServiceErrorType err = zt_dns_sd_process_result(s, ref);
    if (--b->dispatching == 0) {
        std::vector<std::pair<DNSServiceRef, bool>> refs;
        refs.swap(b->deferred_dealloc);
        for (const auto &[r, on_worker] : refs)
            close_ref(b, r, on_worker);
    }
    return err;
}

void sockets_ready_cb(kvo_event_cause_t cause, kvo_socket_t s, kvo_socket_event_type_t type, void *user);

// Has the event loop call sockets_ready_cb when the socket can be read. The sentinel marks the
// entry as watched: sockets_ready_cb ignores an entry without it, and deregister_socket leaves the
// event loop alone for one. A refused watch is noted as an error of the pass and does not undo the
// reference.
void register_socket(zb_adhoc_browse_socket_t *sock)
{
    zb_adhoc_browse *b = sock->browse;
    if (!b->events || sock->socket == KVO_SOCKET_INVALID)
        return;
    sock->sentinel = BROWSE_SOCKET_SENTINEL;
    const kvo_error_t rc =
        kvo_event_loop_socket_update(b->events, sock->socket, KVO_SOCKET_EVENT_TYPE_READ, sockets_ready_cb,
                                     sock, KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST);
    if (rc != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: cannot watch socket %d: %s (%d)\n", __func__,
                sock->socket, kvo_error_message(rc, eb), static_cast<int>(rc));
        note_result(b, rc);
    }
}

// May be called twice for one socket, as when process_socket drops a failed one and teardown or
// release_resolve comes by later. The first call clears the sentinel, so the second never asks the
// loop to remove a watch that MUST_EXIST and no longer does.
void deregister_socket(zb_adhoc_browse_socket_t *sock)
{
    zb_adhoc_browse *b = sock->browse;
    if (b && b->events && sock->socket != KVO_SOCKET_INVALID && sock->sentinel == BROWSE_SOCKET_SENTINEL)
        kvo_event_loop_socket_update(b->events, sock->socket, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                     KVO_EVENT_LOOP_UPDATE_MUST_EXIST);
    sock->sentinel = 0;
    sock->ready = false;
}

void process_ready_sockets(zb_adhoc_browse *b, kvo_utime_t *next_action_time);

// Reports what the pass collected through note_result. process_ready_sockets resets the result at
// its start, so an error is logged with the pass it arose in and not again with the next.
void log_pass_error(zb_adhoc_browse *b)
{
    if (b->async_info.last_result != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "Error processing fdset: %s\n",
                kvo_error_message(b->async_info.last_result, eb));
    }
}

void process_now_cb(kvo_event_cause_t cause, kvo_event_loop_t *, kvo_postproc_event_id_t, void *user)
{
    auto *b = static_cast<zb_adhoc_browse *>(user);
    // Cleared before the pass and also when the event did not fire, so that a socket becoming
    // ready from here on can queue another pass.
    b->process.postproc_id = 0;
    if (cause != KVO_EVENT_CAUSE_FIRED)
        return;
    process_ready_sockets(b, nullptr);
    log_pass_error(b);
}

// Runs a pass when no socket has woken the browser: the deadline armed by arm_deadline stands for
// the earliest resolve time-out or retry.
void process_due(kvo_deadline_t *, void *user)
{
    auto *b = static_cast<zb_adhoc_browse *>(user);
    process_ready_sockets(b, nullptr);
    log_pass_error(b);
}

// Only marks the socket and queues one pass; the library is not called from here. Several sockets
// that become ready in one loop step therefore share a pass. The sentinel and socket number are
// compared because an entry may have been given up, or given another socket, since the event was
// raised.
void sockets_ready_cb(kvo_event_cause_t cause, kvo_socket_t s, kvo_socket_event_type_t, void *user)
{
    auto *sock = static_cast<zb_adhoc_browse_socket_t *>(user);
    if (cause != KVO_EVENT_CAUSE_FIRED || !sock || sock->sentinel != BROWSE_SOCKET_SENTINEL ||
        sock->socket != s)
        return;
    zb_adhoc_browse *b = sock->browse;
    // Read by the pass that runs at the end of this loop step, before the loop waits again.
    sock->ready = true;
    // A failed add leaves the id at 0, so the next socket event tries again; the ready mark stays
    // set until a pass handles the socket.
    if (b->process.postproc_id == 0 &&
        kvo_event_loop_postproc_add(b->events, &b->process.postproc_id, process_now_cb, b) != KVO_SUCCESS)
        b->process.postproc_id = 0;
}

// ---- Resolve records ----

zb_resolve *acquire_resolve(zb_adhoc_browse *b)
{
    if (kvo_list_node_t *n = b->completed_resolves.head) {
        kvo_list_remove(n);
        return static_cast<zb_resolve *>(n->data);
    }
    auto *r = new (std::nothrow) zb_resolve{};
    if (!r)
        return nullptr;
    r->browse = b;
    r->socket.browse = b;
    r->list.data = r;
    return r;
}

// Ends a resolve in whatever stage it is: waiting, being opened by a worker, running or answered.
// The record moves to completed_resolves instead of being freed, because a library callback or the
// pass may still hold a pointer to it; its cleared resolving flag tells them that it is over.
void release_resolve(zb_resolve *r)
{
    zb_adhoc_browse *b = r->browse;
    if (r->resolving) {
        // The worker may still be opening this one. After the job is abandoned its result has no
        // resolve any more, and opened() closes the reference that arrives with it.
        if (r->job) {
            b->openers->abandon(r->job);
            r->job = nullptr;
        }
        // Only a resolve with its own connection has a watch of its own to remove, and that
        // happens before the reference closes the descriptor. With the shared connection the
        // socket goes on serving the other requests.
        if (!shared(b)) {
            deregister_socket(&r->socket);
            if (!b->events)
                b->async_info.sockets_changed = true;
        }
        r->socket.socket = KVO_SOCKET_INVALID;
        r->socket.sentinel = 0;
        dealloc_ref(b, r->sdref, true);
        r->sdref = nullptr;
        r->resolving = false;
    }
    if (!r->key.empty()) {
        const auto it = b->resolve_index.find(r->key);
        // The entry is erased only if it still belongs to this record, so that a later resolve
        // under the same key would keep its own.
        if (it != b->resolve_index.end() && it->second == r)
            b->resolve_index.erase(it);
        r->key.clear();
    }
    r->network = 0;
    r->name[0] = '\0';
    r->type = kIdleRow;
    kvo_list_insert_tail(&b->completed_resolves, &r->list);
}

// Frees the records for good. It is for lists whose records no callback can still reach, which is
// why teardown leaves completed_resolves alone during a dispatch.
void free_list(kvo_list_t *list)
{
    while (kvo_list_node_t *n = list->head) {
        kvo_list_remove(n);
        delete static_cast<zb_resolve *>(n->data);
    }
}

void release_all_resolves(zb_adhoc_browse *b)
{
    // Both loops end because release_resolve takes the head record off its list and puts it on
    // completed_resolves.
    while (b->active_resolves.head)
        release_resolve(static_cast<zb_resolve *>(b->active_resolves.head->data));
    while (b->pending_resolves.head)
        release_resolve(static_cast<zb_resolve *>(b->pending_resolves.head->data));
}

// Queues a resolve unless one of the same network, row and name is running or waiting; the new
// record, or nullptr.
zb_resolve *schedule_resolve(zb_adhoc_browse *b, uint32_t network, uint32_t row, const char *name)
{
    std::string key = resolve_key(network, row, name);
    if (b->resolve_index.count(key)) {
        kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: resolve for %s (%s) already scheduled\n", __func__, name,
                ZB_INDEX_INFOS[row].name);
        return nullptr;
    }
    zb_resolve *r = acquire_resolve(b);
    if (!r) {
        note_result(b, KVO_ERR_NOMEMORY);
        return nullptr;
    }
    try {
        b->resolve_index.emplace(key, r);
        // Set only once the index holds the key. If the insertion throws, the record still has an
        // empty key and goes back to the finished ones without touching the index.
        r->key = std::move(key);
    } catch (...) {
        kvo_list_insert_tail(&b->completed_resolves, &r->list);
        note_result(b, KVO_ERR_NOMEMORY);
        return nullptr;
    }
    r->network = network;
    r->type = row;
    r->attempt = 0;
    std::snprintf(r->name, sizeof r->name, "%s", name);
    kvo_list_insert_tail(&b->pending_resolves, &r->list);
    kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: scheduling resolve for browse type: %s\n", __func__,
            ZB_INDEX_INFOS[row].name);
    return r;
}

// A resolve failed or never answered. The browse does not report an advert again while it stays,
// so one still present is tried again later, the later the more often it failed; then the
// record goes.
void fail_resolve(zb_adhoc_browse *b, zb_resolve *r)
{
    // A retry makes sense only while the advert is there and the browser runs. Without a key the
    // record was never indexed, or has already been released.
    if (b->state == ZB_ADHOC_BROWSE_STATE_RUNNING && !r->key.empty() && b->adverts.count(r->key)) {
        zb_adhoc_browse::retry_t retry{r->network, r->type, r->attempt + 1, {}};
        std::snprintf(retry.name, sizeof retry.name, "%s", r->name);
        // Attempt 0 waits 1 s, attempt 1 waits 2 s, attempt 4 waits 16 s, and from attempt 5 on it
        // is 32 s. The retry stores attempt + 1, and schedule_due_retries hands that to the new
        // record, so the count survives the release of this one.
        const uint32_t delay_s = r->attempt < 5 ? 1u << r->attempt : kMaxRetryDelayS;
        try {
            // Keyed by the due time in microseconds, so that the first entry is the next one due;
            // schedule_due_retries and arm_deadline look only at the front. A delay of 4 s adds
            // 4000000 to the time at which the pass began.
            b->retries.emplace(kvo_utime_to_us(b->async_info.now) + int64_t{delay_s} * 1000000, retry);
            kvo_log(log_of(b), KVO_LOGLEVEL_NOTICE, "%s: resolving %s (%s) again in %u s\n", __func__,
                    r->name, ZB_INDEX_INFOS[r->type].name, delay_s);
        } catch (const std::bad_alloc &) {
            note_result(b, KVO_ERR_NOMEMORY);
        }
    }
    // Last, because the retry and the log line above read the name, row and attempt that the
    // release clears or leaves to a new user.
    release_resolve(r);
}

// Schedules the retries that are due, of adverts still present.
void schedule_due_retries(zb_adhoc_browse *b)
{
    const int64_t now = kvo_utime_to_us(b->async_info.now);
    while (!b->retries.empty() && b->retries.begin()->first <= now) {
        // Copied before the erase, since the entry goes whatever comes of it: a retry whose advert
        // has left, or that finds the same resolve already queued, is simply dropped.
        const zb_adhoc_browse::retry_t retry = b->retries.begin()->second;
        b->retries.erase(b->retries.begin());
        bool present = false;
        try {
            present = b->adverts.count(resolve_key(retry.network, retry.row, retry.name)) != 0;
        } catch (const std::bad_alloc &) {
            note_result(b, KVO_ERR_NOMEMORY);
        }
        if (!present)
            continue;
        // The record is only queued here. The pass starts waiting resolves after this function, so
        // the attempt count is in place before a failing start could read it.
        if (zb_resolve *r = schedule_resolve(b, retry.network, retry.row, retry.name))
            r->attempt = retry.attempt;
    }
}

// The next pass is due at the earliest resolve time-out or retry.
void arm_deadline(zb_adhoc_browse *b, kvo_utime_t *next_action_time)
{
    bool armed = false;
    kvo_utime_t due{};
    // The head of the active list is the oldest start, and one time-out applies to all, so its
    // time-out is the earliest. If it is due in 5 s and the first retry in 2 s, the deadline is
    // set to the 2 s.
    if (kvo_list_node_t *node = b->active_resolves.head) {
        due = static_cast<zb_resolve *>(node->data)->timeout_time;
        armed = true;
    }
    if (!b->retries.empty()) {
        const kvo_utime_t retry = kvo_utime_from_us(b->retries.begin()->first);
        if (!armed || kvo_utime_compare(retry, due) < 0)
            due = retry;
        armed = true;
    }
    // With nothing running and no retry waiting, no time is set and the caller's next_action_time
    // stays as it was.
    if (!armed)
        return;
    kvo_deadline_at(&b->process.deadline, &due);
    kvo_deadline_lower(&b->process.deadline, next_action_time);
}

// Finds a running or waiting resolve by its key. One that failed and waits for its retry is not
// found, because its record was released and its key left the index.
zb_resolve *find_resolve(const zb_adhoc_browse *b, uint32_t network, uint32_t row, const char *name)
{
    const auto it = b->resolve_index.find(resolve_key(network, row, name));
    return it == b->resolve_index.end() ? nullptr : it->second;
}

// Answer to one resolve. A usable reply goes to the row's handler, which updates the tree, and
// then frees the slot; an error goes through fail_resolve and may be tried again later. The
// context is the record, which outlives the dispatch even if the resolve ends inside it.
void DNSSD_API zb_dnssd_resolve(DNSServiceRef, DNSServiceFlags, uint32_t intf, DNSServiceErrorType err,
                                const char *, const char *host, uint16_t port_be, uint16_t txt_len,
                                const unsigned char *txt, void *context)
{
    auto *r = static_cast<zb_resolve *>(context);
    zb_adhoc_browse *b = r->browse;
    // A reply can still come through for a record released earlier in the same dispatch, whose
    // reference is closed only when the dispatch returns.
    if (!r->resolving)
        return;
    if (err != kDNSServiceErr_NoError) {
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: Error resolving '%s' using socket %d (dns error=%d)\n",
                __func__, r->name, r->socket.socket, static_cast<int>(err));
        note_result(b, KVO_ERR_DNSSDFAIL);
        fail_resolve(b, r);
        return;
    }
    const uint32_t expected = interface_index_of_network(b, r->network);
    // A reply from another interface does not end the resolve: it stays active and waits for one
    // from its own network or for its time-out. The warning is kept to the configured networks, so
    // for the local host the reply is dropped silently.
    if (intf != expected) {
        if (r->network < b->config.num_interface_indexes)
            kvo_log(log_of(b), KVO_LOGLEVEL_WARNING, "%s: ignoring resolve for %s on interface %u (not %u)",
                    __func__, r->name, intf, expected);
        return;
    }
    const uint16_t port = ntohs(port_be);
    kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG,
            "%s: Resolved '%s' on network %u using socket %d (device_fqdn=%s port=%d)\n", __func__, r->name,
            r->network, r->socket.socket, host ? host : "", port);
    // The row handler gets a readable pointer even when the library delivers no TXT data; the
    // length passed is then 0.
    static const unsigned char empty_txt[1] = {0};
    ZB_INDEX_INFOS[r->type].resolved(b, r->network, r->name, host ? host : "", port, txt ? txt_len : 0,
                                     txt ? txt : empty_txt);
    // After the handler, because it is given r->name, which the release empties.
    release_resolve(r);
}

void opened(void *user);

// The workers, made at the first resolve with its own connection; false when they cannot be.
bool have_openers(zb_adhoc_browse *b)
{
    if (b->openers)
        return true;
    // One failure is remembered, so later resolves are opened directly without trying to create
    // the threads and logging the warning each time.
    if (b->openers_failed)
        return false;
    b->openers = zb_adhoc::Openers::create(kOpenerThreads, b->events, opened, b);
    if (b->openers)
        return true;
    b->openers_failed = true;
    kvo_log(log_of(b), KVO_LOGLEVEL_WARNING,
            "%s: no worker threads - resolves are opened on the event loop\n", __func__);
    return false;
}

// The reference of a started resolve is open: watch its socket.
void attach_ref(zb_adhoc_browse *b, zb_resolve *r)
{
    r->socket.browse = b;
    r->socket.socket = DNSServiceRefSockFD(r->sdref);
    r->socket.ready = false;
    register_socket(&r->socket);
}

// Starts waiting resolves while the pool has room.
kvo_error_t start_pending_resolves(zb_adhoc_browse *b)
{
    kvo_error_t last = KVO_SUCCESS;
    bool started = false;
    while (b->active_resolves.count < b->max_resolves && b->pending_resolves.head) {
        auto *r = static_cast<zb_resolve *>(b->pending_resolves.head->data);
        if (r->resolving) {
            kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "Error resolving %s: already resolving\n", r->name);
            last = KVO_ERR_INVALIDSTATE;
            release_resolve(r);
            continue;
        }
        const zb_index_info_t &row = ZB_INDEX_INFOS[r->type];
        const uint32_t intf = interface_index_of_network(b, r->network);
        std::unique_ptr<zb_adhoc::OpenJob> job;
        // A resolve with its own connection has to connect to the daemon first, which can hold up
        // the calling thread, so workers do it. If there are none, or the job cannot be allocated,
        // the branch below opens it directly.
        if (!shared(b) && have_openers(b))
            job.reset(new (std::nothrow) zb_adhoc::OpenJob);
        if (job) {
            job->resolve = r;
            job->flags = b->dnssd.flags;
            job->intf = intf;
            std::snprintf(job->name, sizeof job->name, "%s", r->name);
            job->regtype = row.service_name;
            job->callback = zb_dnssd_resolve;
            job->context = r;
            // The record and the job point at each other: release_resolve uses this link to
            // abandon the job, and opened() uses the job's link to find the record.
            r->job = job.get();
            r->sdref = nullptr;
            r->socket.socket = KVO_SOCKET_INVALID;
            b->openers->open(std::move(job));
        } else {
            // On a shared connection the library expects the reference to start as the shared one
            // and replaces it with one for this request. Otherwise it starts as null and the call
            // makes a new connection.
            r->sdref = b->dnssd.shared_ref;
            const DNSServiceErrorType err = DNSServiceResolve(&r->sdref, b->dnssd.flags, intf, r->name,
                                                              row.service_name, "local", zb_dnssd_resolve, r);
            if (err != kDNSServiceErr_NoError || !r->sdref ||
                (!shared(b) && r->sdref == b->dnssd.shared_ref)) {
                kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "Error resolving %s: %d\n", r->name,
                        static_cast<int>(err));
                // Cleared first, since after a failure it may still hold the shared reference,
                // which is not this record's to close.
                r->sdref = nullptr;
                last = KVO_ERR_DNSSDFAIL;
                fail_resolve(b, r);
                continue;
            }
            if (shared(b)) {
                // The copy serves the log lines only. Its sentinel is 0, so neither the ready
                // check nor a later deregister mistakes it for the watch of the shared socket.
                r->socket = b->dnssd.socket;
                r->socket.sentinel = 0;
            } else {
                attach_ref(b, r);
            }
        }
        // Runs from the start of the pass and also covers the time a worker needs to open the
        // reference, so a resolve stuck there gives its slot back as well.
        r->timeout_time = kvo_utime_add(b->async_info.now, b->config.resolve_timeout);
        r->resolving = true;
        kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: resolve '%s' initiated using socket %d\n", __func__,
                r->name, r->socket.socket);
        kvo_list_insert_tail(&b->active_resolves, &r->list);
        started = true;
    }
    // One start is enough for success; an error is returned only when nothing could be started.
    // Failed ones have already been logged and, if their advert is present, queued for a retry.
    return started ? kvo_error_t{KVO_SUCCESS} : last;
}

// Resolves opened by the workers: watched from now on, or closed when given up meanwhile.
void opened(void *user)
{
    auto *b = static_cast<zb_adhoc_browse *>(user);
    if (!b->openers)
        return;
    bool failed = false;
    // This does not run inside a pass, so the time is refreshed here: the retries queued by
    // fail_resolve and the time-outs of newly started resolves are counted from it.
    kvo_utime_get_monotonic(&b->async_info.now);
    zb_adhoc::OpenJob *next = b->openers->take_done();
    while (next) {
        std::unique_ptr<zb_adhoc::OpenJob> job(next);
        // Read before the job is freed at the end of this round.
        next = job->next;
        zb_resolve *r = job->resolve;
        if (!r) {
            b->openers->close(job->ref);
            continue;
        }
        r->job = nullptr;
        if (job->err != kDNSServiceErr_NoError || !job->ref) {
            kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "Error resolving %s: %d\n", r->name,
                    static_cast<int>(job->err));
            failed = true;
            fail_resolve(b, r);
            continue;
        }
        r->sdref = job->ref;
        attach_ref(b, r);
    }
    if (b->state != ZB_ADHOC_BROWSE_STATE_RUNNING)
        return;
    // The failed ones gave up their slots, so waiting resolves can take them now and need not wait
    // for the next pass.
    if (failed)
        start_pending_resolves(b);
    // A resolve that never answers still times out when nothing else wakes the browser.
    arm_deadline(b, nullptr);
}

// ---- Browses ----

void note_daemon_lost(zb_adhoc_browse *b)
{
    b->restart.lost = true;
    note_result(b, KVO_ERR_DNSSDFAIL);
}

// The network an advert seen on interface intf belongs to, or false. The loopback is never
// learnt as a network's interface: its adverts are the local host's or nobody's.
bool network_of_interface(zb_adhoc_browse *b, uint32_t intf, uint32_t *network)
{
    const bool loopback = b->have_localhost && intf == b->localhost.index;
    zb_browse_config_t &c = b->config;
    for (uint32_t n = 0; n < c.num_interface_indexes && n < ZB_BROWSE_MAX_NETWORKS; ++n) {
        if (!(c.interface_bitmask & (1u << n)))
            continue;
        if (c.interface_indexes[n] == 0 && !loopback && intf != 0) {
            kvo_log(log_of(b), KVO_LOGLEVEL_WARNING,
                    "%s: No interface index filter defined for network %u, setting interface index to %d\n",
                    __func__, n, static_cast<int>(intf));
            // The interface learnt stays in the configuration until the next start_config, also
            // across a restart after a lost daemon. With one network at index 0, a first advert on
            // interface 4 ties the network to 4, and adverts on interface 7 are then ignored.
            c.interface_indexes[n] = intf;
            *network = n;
            return true;
        }
        if (c.interface_indexes[n] == intf) {
            *network = n;
            return true;
        }
    }
    // The local host takes the number just past the configured networks: 1 with one network, 2
    // with two. The result tree files such an index under localhost_types, and
    // interface_index_of_network turns it back into the loopback's index.
    if (c.localhost && loopback) {
        *network = c.num_interface_indexes;
        return true;
    }
    return false;
}

// Finds the table row of a service type, ignoring case and accepting it with or without the final
// dot: "_ABC._udp" matches a table entry "_abc._udp.". Returns -1 for null and for a type that is
// not in the table.
int row_of_service_type(const char *type)
{
    if (!type)
        return -1;
    size_t len = std::strlen(type);
    for (uint32_t i = 0; i < ZB_ADHOC_BROWSE_NUM_TYPES; ++i) {
        const char *s = ZB_INDEX_INFOS[i].service_name; // ends with "."
        const size_t slen = std::strlen(s);
        if ((len == slen && strncasecmp(type, s, slen) == 0) ||
            (len == slen - 1 && strncasecmp(type, s, len) == 0))
            return static_cast<int>(i);
    }
    return -1;
}

// Called for each advert that appears or goes. An appearing one is remembered in adverts and
// resolved; a departing one is reported to its row's lost handler and its resolve is dropped.
// Adverts of unknown interfaces, service types or unusable names are ignored before any of that.
void DNSSD_API zb_dnssd_browse(DNSServiceRef, DNSServiceFlags flags, uint32_t intf, DNSServiceErrorType err,
                               const char *name, const char *type, const char *domain, void *context)
{
    auto *b = static_cast<zb_adhoc_browse *>(context);
    if (err != kDNSServiceErr_NoError) {
        kvo_log(log_of(b), KVO_LOGLEVEL_WARNING, "%s: browse %s.%s.%s failed: %d\n", __func__,
                name ? name : "", type ? type : "", domain ? domain : "", static_cast<int>(err));
        note_daemon_lost(b);
        return;
    }
    // The first good reply after a restart shows that the daemon is back. Until then restarting
    // stays set, so a failing start arms the next attempt and the delay keeps growing.
    if (b->restart.restarting) {
        b->restart.restarting = false;
        b->restart.delay_s = 1;
    }
    name = name ? name : "";
    uint32_t network = 0;
    if (!network_of_interface(b, intf, &network)) {
        kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG,
                "%s: Ignoring advertisement %s.%s.%s flags=0x%08x on invalid interface index %d", __func__,
                name, type ? type : "", domain ? domain : "", static_cast<unsigned>(flags),
                static_cast<int>(intf));
        return;
    }
    kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG,
            "%s: name=\"%s\" type=\"%s\" domain=\"%s\" flags=0x%08x intf=%u (net=%u)\n", __func__, name,
            type ? type : "", domain ? domain : "", static_cast<unsigned>(flags), intf, network);
    const int row = row_of_service_type(type);
    if (row < 0) {
        kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: unknown service type %s\n", __func__, type ? type : "");
        return;
    }
    const size_t len = strnlen(name, 256);
    // A name that is empty or reaches the row's limit is refused here rather than cut, because a
    // cut name would resolve, and be stored, as a different one.
    if (len == 0 || len >= ZB_INDEX_INFOS[row].max_name_length) {
        kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: Ignoring invalid name \"%s\" for service type %s\n",
                __func__, name, type);
        return;
    }
    // The set holds the adverts now present, and fail_resolve and schedule_due_retries consult it.
    // Updating it before the resolve is started matters: a start that fails at once finds the
    // advert and queues a retry.
    try {
        std::string key = resolve_key(network, static_cast<uint32_t>(row), name);
        if (flags & kDNSServiceFlagsAdd)
            b->adverts.insert(std::move(key));
        else
            b->adverts.erase(key);
    } catch (const std::bad_alloc &) {
        note_result(b, KVO_ERR_NOMEMORY); // only a failed resolve of this advert is not tried again
    }
    if (flags & kDNSServiceFlagsAdd) {
        schedule_resolve(b, network, static_cast<uint32_t>(row), name);
        note_result(b, start_pending_resolves(b));
        return;
    }
    ZB_INDEX_INFOS[row].lost(b, network, name);
    // Only this advert's resolve goes: another service type of the same name keeps its own.
    if (zb_resolve *r = find_resolve(b, network, static_cast<uint32_t>(row), name))
        release_resolve(r);
}

// Gives up every browse, resolve and the shared connection.
void teardown(zb_adhoc_browse *b)
{
    for (uint32_t i = 0; i < ZB_ADHOC_BROWSE_NUM_TYPES; ++i) {
        if (!(b->types & (1u << i)))
            continue;
        kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: Stopping browsing for type %s using socket %d\n",
                __func__, ZB_INDEX_INFOS[i].name, b->sockets[i].socket);
        if (!shared(b))
            dealloc_ref(b, b->service_refs[i]);
        b->service_refs[i] = nullptr;
        deregister_socket(&b->sockets[i]);
        b->sockets[i].socket = KVO_SOCKET_INVALID;
    }
    // Before the shared reference is cleared below: release_resolve asks shared(b) to tell whether
    // a resolve has its own socket, and the requests on the shared connection are to be closed
    // before the connection.
    release_all_resolves(b);
    b->adverts.clear();
    b->retries.clear();
    // During a dispatch the library may still call back with one of these records, so they are
    // left for the end of the pass.
    if (!b->dispatching)
        free_list(&b->completed_resolves);
    if (shared(b)) {
        deregister_socket(&b->dnssd.socket);
        b->dnssd.socket.socket = KVO_SOCKET_INVALID;
        dealloc_ref(b, b->dnssd.shared_ref);
        b->dnssd.shared_ref = nullptr;
    }
    // start_continue sets the flag again if the next start gets a shared connection. Left set
    // without one, it would go into requests that have nothing to share.
    b->dnssd.flags &= ~static_cast<DNSServiceFlags>(ZT_DNSSD_FLAGS_SHARE_CONNECTION);
    kvo_deadline_stop(&b->process.deadline);
}

// Works in any state. While running it tears everything down; during a start delay nothing is
// open, and stopping the timer is what cancels the start. The back-off returns to 1 s and the
// devices leave the tree, reported or not as notify_user says.
kvo_error_t stop_internal(zb_adhoc_browse *b, bool notify_user)
{
    if (b->state == ZB_ADHOC_BROWSE_STATE_RUNNING)
        teardown(b);
    kvo_deadline_stop(&b->process.deadline);
    if (b->startup.timer)
        kvo_timer_event_stop(b->startup.timer);
    b->restart = {};
    b->restart.delay_s = 1;
    b->state = ZB_ADHOC_BROWSE_STATE_READY;
    return zb_browse_network_clear_devices(b->tree, notify_user);
}

// DNSServiceCreateConnection, asked only until the library says it has none.
std::atomic<bool> g_no_shared_connections{false};

kvo_error_t start_continue(zb_adhoc_browse *b);

// Goes back to the start-delay state and lets the startup timer call start_continue. The wait is
// taken before it is doubled, so the first restart comes after 1 s and the next, if no browse
// reply came in between, after 2 s.
void arm_restart(zb_adhoc_browse *b)
{
    b->state = ZB_ADHOC_BROWSE_STATE_START_DELAY;
    b->restart.restarting = true;
    const kvo_utime_t delay{static_cast<time_t>(b->restart.delay_s), 0};
    kvo_log(log_of(b), KVO_LOGLEVEL_WARNING, "%s: DNS-SD daemon lost - browsing again in %u s\n", __func__,
            b->restart.delay_s);
    b->restart.delay_s = std::min(b->restart.delay_s * 2, kMaxRestartDelayS);
    kvo_timer_event_update_single(b->startup.timer, nullptr, &delay);
}

// The daemon went: nothing it reported can be trusted until it answers again.
void restart_after_loss(zb_adhoc_browse *b)
{
    b->restart.lost = false;
    teardown(b);
    // The user is told of each removal here, unlike at a fresh start. The two marks below make the
    // pass that called this report the changed network and sockets once it is done.
    zb_browse_network_clear_devices(b->tree, true);
    b->async_info.network_changed = true;
    b->async_info.sockets_changed = true;
    arm_restart(b);
}

// Opens the browses, at once from start_config or later from the timer. In shared mode the
// connection comes first, since the browses and later resolves are made on it; if the library has
// none, each request gets its own connection. Adverts then arrive through zb_dnssd_browse, so
// success means that browsing has begun, not that a device was found.
kvo_error_t start_continue(zb_adhoc_browse *b)
{
    if (b->state != ZB_ADHOC_BROWSE_STATE_START_DELAY) {
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "Not in start-delay state");
        return KVO_ERR_INVALIDSTATE;
    }
    // Marks the browser running so that a failure tears down what was made.
    b->state = ZB_ADHOC_BROWSE_STATE_RUNNING;
    // Undoes a start that stopped half-way. In a restart after a loss it arms the next attempt, so
    // the browser keeps trying by itself; in a start asked for by the caller it goes back to READY
    // and leaves the next step to the caller.
    auto fail = [b]() {
        teardown(b);
        if (b->restart.restarting) {
            arm_restart(b);
        } else {
            b->state = ZB_ADHOC_BROWSE_STATE_READY;
            zb_browse_network_clear_devices(b->tree, false);
        }
        return KVO_ERR_DNSSDFAIL;
    };
    if (b->dnssd.mode == ZB_BROWSE_DNSSD_CONNECTION_MODE__SHARED && !g_no_shared_connections.load()) {
        DNSServiceRef ref = nullptr;
        const DNSServiceErrorType err = DNSServiceCreateConnection(&ref);
        if (err == kDNSServiceErr_Unsupported) {
            if (!g_no_shared_connections.exchange(true))
                kvo_log(log_of(b), KVO_LOGLEVEL_NOTICE,
                        "%s: DNS-SD library has no shared connections - one connection per request\n",
                        __func__);
        } else if (err != kDNSServiceErr_NoError || !ref) {
            kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "Error connecting to DNS-SD service (dnssd err=%d)\n",
                    static_cast<int>(err));
            return fail();
        } else {
            b->dnssd.shared_ref = ref;
            b->dnssd.socket.browse = b;
            b->dnssd.socket.socket = DNSServiceRefSockFD(ref);
            register_socket(&b->dnssd.socket);
            b->dnssd.flags |= ZT_DNSSD_FLAGS_SHARE_CONNECTION;
        }
    }
    for (uint32_t i = 0; i < ZB_ADHOC_BROWSE_NUM_TYPES; ++i) {
        if (!(b->types & (1u << i)))
            continue;
        const zb_index_info_t &row = ZB_INDEX_INFOS[i];
        char service[64];
        // A subtype follows the service type after a comma, which is how DNS-SD asks the daemon
        // for the instances of that subtype alone.
        if (b->filter.subtype[0])
            std::snprintf(service, 50, "%s,%s", row.service_name, b->filter.subtype);
        else
            std::snprintf(service, sizeof service, "%s", row.service_name);
        // Starts as the shared reference, or as null when there is none, in which case the call
        // opens a connection for this browse alone.
        b->service_refs[i] = b->dnssd.shared_ref;
        const DNSServiceErrorType err =
            DNSServiceBrowse(&b->service_refs[i], b->dnssd.flags, 0, service, "local", zb_dnssd_browse, b);
        if (err != kDNSServiceErr_NoError || !b->service_refs[i] ||
            (!shared(b) && b->service_refs[i] == b->dnssd.shared_ref)) {
            b->service_refs[i] = nullptr;
            kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "Error starting %s (%s) browse (dnssd err=%d)\n", row.name,
                    service, static_cast<int>(err));
            return fail();
        }
        if (!shared(b)) {
            b->sockets[i].browse = b;
            b->sockets[i].socket = DNSServiceRefSockFD(b->service_refs[i]);
            register_socket(&b->sockets[i]);
        }
        kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: Started browsing for type %s (%s) using socket %d\n",
                __func__, row.name, service, shared(b) ? b->dnssd.socket.socket : b->sockets[i].socket);
    }
    return KVO_SUCCESS;
}

void delayed_start_cb(kvo_event_cause_t cause, kvo_timer_event_t *timer)
{
    if (cause != KVO_EVENT_CAUSE_FIRED)
        return;
    auto *b = static_cast<zb_adhoc_browse *>(kvo_timer_event_user(timer));
    // The result needs no handling here: a failed start has been logged and has already put the
    // browser into its next state, waiting for a restart or READY.
    start_continue(b);
}

// Processes one ready socket; false when the daemon connection behind it failed.
bool process_socket(zb_adhoc_browse *b, zb_adhoc_browse_socket_t *sock, DNSServiceRef ref)
{
    // Cleared before the dispatch, so that an event raised for the socket afterwards counts as
    // new.
    sock->ready = false;
    const DNSServiceErrorType err = dispatch(b, sock->socket, ref);
    if (err == kDNSServiceErr_NoError)
        return true;
    // Stop hearing a dead socket at once: it would read ready on every pass.
    deregister_socket(sock);
    return false;
}

// One pass over what is due: replies first, then resolves that timed out, then either the restart
// after a loss or the retries and waiting resolves, and last the callbacks and the next deadline.
// Outside the RUNNING state it only resets the results.
void process_ready_sockets(zb_adhoc_browse *b, kvo_utime_t *next_action_time)
{
    kvo_utime_get_monotonic(&b->async_info.now);
    b->async_info.last_result = KVO_SUCCESS;
    b->async_info.sockets_changed = false;
    b->async_info.network_changed = false;
    if (b->state != ZB_ADHOC_BROWSE_STATE_RUNNING)
        return;

    if (shared(b)) {
        if (b->dnssd.socket.socket == KVO_SOCKET_INVALID) {
            kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: shared DNS-SD socket is invalid", __func__);
            note_daemon_lost(b);
        } else if (b->dnssd.socket.ready) {
            kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: processing shared socket %d\n", __func__,
                    b->dnssd.socket.socket);
            const bool ok = process_socket(b, &b->dnssd.socket, b->dnssd.shared_ref);
            kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: processed shared socket %d with err %d\n", __func__,
                    b->dnssd.socket.socket, ok ? 0 : 1);
            if (!ok)
                note_daemon_lost(b);
        }
    } else {
        // Collected before the first dispatch because a reply moves its record to another list,
        // which would break a walk over active_resolves. Ready ones that do not fit keep their
        // mark for a later pass.
        zb_resolve *ready[ZB_ADHOC_BROWSE_DEFAULT_MAX_RESOLVES * 4];
        size_t n = 0;
        for (kvo_list_node_t *node = b->active_resolves.head; node && n < std::size(ready);
             node = node->next) {
            auto *r = static_cast<zb_resolve *>(node->data);
            if (r->socket.ready)
                ready[n++] = r;
        }
        for (size_t i = 0; i < n; ++i) {
            zb_resolve *r = ready[i];
            if (!r->resolving || !r->socket.ready)
                continue; // released by an earlier reply of this pass
            kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG,
                    "%s: processing resolve %p (type=%d name=%s sdref=%p s=%u)\n", __func__,
                    static_cast<void *>(r), static_cast<int>(r->type), r->name, static_cast<void *>(r->sdref),
                    static_cast<unsigned>(r->socket.socket));
            if (!process_socket(b, &r->socket, r->sdref)) {
                kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: processed resolve %p with err %d\n", __func__,
                        static_cast<void *>(r), 1);
                note_result(b, KVO_ERR_DNSSDFAIL);
                // An error callback inside the dispatch may have failed and released the resolve
                // already; it must not be released twice.
                if (r->resolving)
                    fail_resolve(b, r);
            }
        }
    }

    // Resolves that never answered.
    while (kvo_list_node_t *node = b->active_resolves.head) {
        auto *r = static_cast<zb_resolve *>(node->data);
        if (kvo_utime_compare(r->timeout_time, b->async_info.now) >= 0)
            break; // started in order with one time-out: the rest are younger
        // Copied out because fail_resolve empties the record, while reconfirm_instance needs these
        // values afterwards. The reconfirm asks the daemon to check an advert that nobody answers
        // for.
        const uint32_t row = r->type;
        const uint32_t intf = interface_index_of_network(b, r->network);
        char name[64];
        std::snprintf(name, sizeof name, "%s", r->name);
        kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG,
                "%s: Resolve %s/%s (%s) timed out, removing and reconfirming\n", __func__, name,
                ZB_INDEX_INFOS[row].service_name, ZB_INDEX_INFOS[row].name);
        fail_resolve(b, r);
        zb_adhoc::reconfirm_instance(b, intf, row, name);
    }

    // With one connection per request each browse has its own socket. A failure of one counts as
    // the loss of the daemon and restarts them all; a failed resolve socket above cost only that
    // resolve.
    if (!shared(b)) {
        for (uint32_t i = 0; i < ZB_ADHOC_BROWSE_NUM_TYPES; ++i) {
            zb_adhoc_browse_socket_t &sock = b->sockets[i];
            if (!(b->types & (1u << i)) || sock.socket == KVO_SOCKET_INVALID || !sock.ready)
                continue;
            kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: processing %s socket %d\n", __func__,
                    ZB_INDEX_INFOS[i].name, sock.socket);
            if (!process_socket(b, &sock, b->service_refs[i]))
                note_daemon_lost(b);
        }
    }

    // After the last dispatch of the pass, so the teardown closes the references at once. Retries
    // and starts are skipped then, as there is no daemon to ask.
    if (b->restart.lost) {
        restart_after_loss(b);
    } else {
        schedule_due_retries(b);
        note_result(b, start_pending_resolves(b));
    }
    // The dispatches of this pass have returned, so the records released during it can go.
    free_list(&b->completed_resolves);

    // Once per pass and after the tree is up to date, however many replies changed it.
    if (b->async_info.network_changed)
        zb_browse_network_fire_network_changed(b->tree);
    if (b->async_info.sockets_changed && b->sockets_changed)
        b->sockets_changed(b);

    arm_deadline(b, next_action_time);
}

} // namespace

namespace zb_adhoc {

// The interface a network is browsed on. An index past the configured networks means the local
// host and gives the loopback's index, or 0 when no loopback was found.
uint32_t interface_index_of_network(const zb_adhoc_browse *b, uint32_t network)
{
    if (network < b->config.num_interface_indexes && network < ZB_BROWSE_MAX_NETWORKS)
        return b->config.interface_indexes[network];
    return b->have_localhost ? b->localhost.index : 0;
}

} // namespace zb_adhoc

// ---- Public interface ----

uint32_t zb_adhoc_browse_num_browses_for_types(zb_browse_types_t types)
{
    // Bits at or above ZB_ADHOC_BROWSE_NUM_TYPES are masked off because no mDNS browse exists for
    // them. Types 0x05 count as 2; a mask with session types alone gives 0, which
    // zb_adhoc_browse_new refuses.
    return static_cast<uint32_t>(__builtin_popcount(types & ((1u << ZB_ADHOC_BROWSE_NUM_TYPES) - 1)));
}

kvo_error_t zb_adhoc_browse_new(kvo_env_t *env, zb_browse_types_t types, zb_browse_network_t *tree,
                                zb_adhoc_browse_t **out)
{
    kvo_log(env ? env->log : nullptr, KVO_LOGLEVEL_DEBUG, "%s: creating new browse (types=0x%08x)\n",
            __func__, types);
    const uint32_t num = zb_adhoc_browse_num_browses_for_types(types);
    if (!out || num == 0 || !tree)
        return KVO_ERR_INVALIDPARAMETER;
    auto *b = new (std::nothrow) zb_adhoc_browse{};
    if (!b)
        return KVO_ERR_NOMEMORY;
    b->env = env;
    b->events = env ? env->events : nullptr;
    b->types = types;
    b->num_browses = num;
    b->dnssd.socket.browse = b;
    for (auto &s : b->sockets)
        s.browse = b;
    // Stays an error when env has no event loop: timers and socket watches depend on one, so no
    // browser is made without it.
    kvo_error_t rc = KVO_ERR_INVALIDPARAMETER;
    if (b->events) {
        rc = kvo_deadline_init(&b->process.deadline, b->events, process_due, b);
        if (rc != KVO_SUCCESS) {
            kvo_errbuf_t eb;
            kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: Error initialising timer : %s (%d)", __func__,
                    kvo_error_message(rc, eb), static_cast<int>(rc));
            delete b;
            return rc;
        }
        rc = kvo_event_loop_timer_alloc(b->events, delayed_start_cb, b, &b->startup.timer);
    }
    if (rc != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: Error initialising startup timer : %s (%d)", __func__,
                kvo_error_message(rc, eb), static_cast<int>(rc));
        kvo_deadline_uninit(&b->process.deadline);
        delete b;
        return rc;
    }
    b->tree = tree;
    const kvo_error_t lrc = kvo_interface_get_loopback(&b->localhost);
    // A missing loopback does not fail the creation; adverts are then not recognised as the local
    // host's.
    if (lrc == KVO_SUCCESS) {
        b->have_localhost = true;
        kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: Found localhost interface with index %d\n", __func__,
                static_cast<int>(b->localhost.index));
    } else {
        kvo_log(log_of(b), KVO_LOGLEVEL_WARNING, "%s: Error getting localhost interface index: %d\n",
                __func__, static_cast<int>(lrc));
    }
    zb_browse_config_init_defaults(&b->config);
    // Last, when nothing can fail any more, so the tree is not tied to a browser that is deleted
    // again.
    wire_tree(b, true);
    *out = b;
    return KVO_SUCCESS;
}

// Stops first, then removes what could still call back with this object: the queued pass, the
// deadline and the startup timer. The workers go after the stop because the stop may hand them
// references to close. The tree must still exist at this point.
void zb_adhoc_browse_delete(zb_adhoc_browse_t *browse, bool notify_user)
{
    if (!browse)
        return;
    if (browse->state != ZB_ADHOC_BROWSE_STATE_READY)
        stop_internal(browse, notify_user);
    if (browse->process.postproc_id)
        kvo_event_loop_postproc_remove(browse->events, browse->process.postproc_id, process_now_cb, browse);
    kvo_deadline_uninit(&browse->process.deadline);
    if (browse->startup.timer)
        kvo_timer_event_remove(browse->startup.timer);
    browse->openers.reset();
    free_list(&browse->completed_resolves);
    // The tree may by now be wired to another browser, whose link has to stay.
    if (browse->tree->adhoc == browse)
        wire_tree(browse, false);
    delete browse;
}

kvo_error_t zb_adhoc_browse_start_config(zb_adhoc_browse_t *browse, const zb_browse_config_t *config,
                                         uint32_t startup_delay_s)
{
    if (!browse || !config)
        return KVO_ERR_INVALIDPARAMETER;
    // A running or delayed browser has to be stopped first; the configuration is not replaced
    // under open browses.
    if (browse->state != ZB_ADHOC_BROWSE_STATE_READY)
        return KVO_ERR_INVALIDSTATE;
    zb_browse_network_clear_devices(browse->tree, false);
    browse->config = *config;
    browse->config.num_interface_indexes =
        std::min<uint32_t>(config->num_interface_indexes, ZB_BROWSE_MAX_NETWORKS);
    // For the log line only. Two indexes of ten digits and a comma need 21 characters, so the list
    // fits.
    char list[32] = "";
    for (uint32_t i = 0; i < browse->config.num_interface_indexes; ++i) {
        const size_t used = std::strlen(list);
        std::snprintf(list + used, sizeof list - used, "%s%u", i ? "," : "",
                      browse->config.interface_indexes[i]);
    }
    kvo_log(log_of(browse), KVO_LOGLEVEL_DEBUG, "%s: starting browse on %d interfaces: %s\n", __func__,
            static_cast<int>(browse->config.num_interface_indexes), list);
    browse->state = ZB_ADHOC_BROWSE_STATE_START_DELAY;
    browse->restart = {};
    browse->restart.delay_s = 1;
    kvo_timer_event_stop(browse->startup.timer);
    // Without a delay the browses are opened within this call and its result is theirs. With one,
    // success only means that the timer is set, and a later failure shows in the log and the
    // state.
    if (startup_delay_s == 0)
        return start_continue(browse);
    const kvo_utime_t delay{static_cast<time_t>(startup_delay_s), 0};
    return kvo_timer_event_update_single(browse->startup.timer, nullptr, &delay);
}

kvo_error_t zb_adhoc_browse_stop(zb_adhoc_browse_t *browse, bool notify_user)
{
    if (!browse)
        return KVO_ERR_INVALIDPARAMETER;
    return stop_internal(browse, notify_user);
}

zb_adhoc_browse_state_t zb_adhoc_browse_get_state(const zb_adhoc_browse_t *browse)
{
    return browse ? browse->state : ZB_ADHOC_BROWSE_STATE_READY;
}

kvo_error_t zb_adhoc_browse_set_subtype(zb_adhoc_browse_t *browse, const char *subtype)
{
    if (!browse)
        return KVO_ERR_INVALIDSTATE;
    // The old filter goes in any case: a null or empty subtype means none, and one that is too
    // long gives KVO_ERR_TRUNCATED and also leaves none. The filter is read when the browses are
    // opened, so a change takes effect at the next start.
    browse->filter.subtype[0] = '\0';
    if (!subtype || !*subtype)
        return KVO_SUCCESS;
    if (std::strlen(subtype) > ZB_ADHOC_BROWSE_SUBTYPE_LENGTH)
        return KVO_ERR_TRUNCATED;
    std::snprintf(browse->filter.subtype, sizeof browse->filter.subtype, "%s", subtype);
    return KVO_SUCCESS;
}

kvo_error_t zb_adhoc_browse_set_id64_filter(zb_adhoc_browse_t *browse, const tarvo_id64_t *id)
{
    if (!browse)
        return KVO_ERR_INVALIDSTATE;
    // The id filter and the subtype share one buffer, so whichever was set last applies. A null
    // id, or one that has no text form, leaves the browse unfiltered and still succeeds.
    browse->filter.subtype[0] = '\0';
    char text[TARVO_ID64_DNSSD_BUF_LENGTH];
    if (id && tarvo_id64_to_dnssd_text(id, text))
        std::snprintf(browse->filter.subtype, sizeof browse->filter.subtype, "%s", text);
    return KVO_SUCCESS;
}

kvo_error_t zb_adhoc_browse_set_dnssd_connection_mode(zb_adhoc_browse_t *browse,
                                                      zb_browse_dnssd_connection_mode_t mode)
{
    if (!browse || browse->state != ZB_ADHOC_BROWSE_STATE_READY)
        return KVO_ERR_INVALIDSTATE;
    // Every value other than LEGACY is taken as SHARED, so the stored mode is one of the two. The
    // READY check keeps the mode from changing while connections of the old one are open.
    if (mode != ZB_BROWSE_DNSSD_CONNECTION_MODE__LEGACY)
        mode = ZB_BROWSE_DNSSD_CONNECTION_MODE__SHARED;
    browse->dnssd.mode = mode;
    return KVO_SUCCESS;
}

zb_browse_dnssd_connection_mode_t zb_adhoc_browse_dnssd_connection_mode(const zb_adhoc_browse_t *browse)
{
    return browse ? browse->dnssd.mode : ZB_BROWSE_DNSSD_CONNECTION_MODE__SHARED;
}

zb_browse_dnssd_connection_mode_t zb_adhoc_browse_dnssd_default_connection_mode(void)
{
    return ZB_BROWSE_DNSSD_CONNECTION_MODE__SHARED;
}

void zb_adhoc_browse_set_discover_port_zero(zb_adhoc_browse_t *browse, bool discover)
{
    if (browse)
        browse->discover_port_zero = discover;
}

uint32_t zb_adhoc_browse_get_min_sockets(const zb_adhoc_browse_t *browse)
{
    if (!browse)
        return 0;
    // The shared connection needs one socket. Otherwise each browse has its own and at least one
    // resolve must be able to run: three browse types need 4.
    return browse->dnssd.mode == ZB_BROWSE_DNSSD_CONNECTION_MODE__SHARED ? 1 : browse->num_browses + 1;
}

uint32_t zb_adhoc_browse_get_max_sockets(const zb_adhoc_browse_t *browse)
{
    if (!browse)
        return 0;
    return browse->dnssd.mode == ZB_BROWSE_DNSSD_CONNECTION_MODE__SHARED
               ? 1
               : browse->num_browses + browse->max_resolves;
}

kvo_error_t zb_adhoc_browse_set_max_sockets(zb_adhoc_browse_t *browse, uint32_t n)
{
    if (!browse)
        return KVO_ERR_INVALIDPARAMETER;
    // Takes a limit on sockets and keeps it as a limit on resolves, whatever the connection mode:
    // with 3 browse types, n = 10 allows 7 at once. Below 4, no resolve could run, so that is
    // refused. While browsing, only a call that changes nothing succeeds.
    if (n < browse->num_browses + 1)
        return KVO_ERR_INVALIDPARAMETER;
    const uint32_t resolves = n - browse->num_browses;
    if (resolves != browse->max_resolves && browse->state == ZB_ADHOC_BROWSE_STATE_RUNNING)
        return KVO_ERR_INVALIDSTATE;
    browse->max_resolves = resolves;
    return KVO_SUCCESS;
}

kvo_error_t zb_adhoc_browse_get_sockets(zb_adhoc_browse_t *browse, tarvo_sockets_t *sockets)
{
    (void)sockets;
    // This browser is driven by its event loop and not by select, so a valid browser gets
    // KVO_ERR_NOTSUPPORTED here, and from zb_adhoc_browse_process as well.
    return browse ? KVO_ERR_NOTSUPPORTED : KVO_ERR_INVALIDPARAMETER;
}

kvo_error_t zb_adhoc_browse_process(zb_adhoc_browse_t *browse, tarvo_sockets_t *sockets,
                                    kvo_utime_t *next_action_time)
{
    (void)sockets;
    (void)next_action_time;
    return browse ? KVO_ERR_NOTSUPPORTED : KVO_ERR_INVALIDPARAMETER;
}

void *zb_adhoc_browse_get_context(const zb_adhoc_browse_t *browse)
{
    return browse ? browse->context : nullptr;
}

void zb_adhoc_browse_set_context(zb_adhoc_browse_t *browse, void *context)
{
    if (browse)
        browse->context = context;
}

void zb_adhoc_browse_set_sockets_changed_callback(zb_adhoc_browse_t *browse,
                                                  zb_adhoc_browse_sockets_changed_fn *fn)
{
    if (browse)
        browse->sockets_changed = fn;
}

zb_adhoc_browse_sockets_changed_fn *
zb_adhoc_browse_get_sockets_changed_callback(const zb_adhoc_browse_t *browse)
{
    return browse ? browse->sockets_changed : nullptr;
}

const zb_browse_config_t *zb_adhoc_browse_get_config(const zb_adhoc_browse_t *browse)
{
    return browse ? &browse->config : nullptr;
}

uint32_t zb_adhoc_browse_num_interface_indexes(const zb_adhoc_browse_t *browse)
{
    return browse ? browse->config.num_interface_indexes : 0;
}

uint32_t zb_adhoc_browse_interface_index_at_index(const zb_adhoc_browse_t *browse, uint32_t i)
{
    if (!browse || i >= browse->config.num_interface_indexes)
        return 0;
    return browse->config.interface_indexes[i];
}

bool zb_adhoc_browse_using_localhost(const zb_adhoc_browse_t *browse)
{
    return browse && browse->config.localhost;
}

kvo_error_t zb_adhoc_browse_device_reresolve(zb_adhoc_browse_t *browse, zb_browse_device_t *device,
                                             zb_browse_types_t browse_types)
{
    if (!browse || !device)
        return KVO_ERR_INVALIDPARAMETER;
    // 0x1D holds the media, conmon, safe-mode and upgrade-mode device bits (0x01, 0x04, 0x08,
    // 0x10); a request with any other bit is refused as a whole. Zero asks for all types the
    // device was seen as.
    if (browse_types & ~0x1Du)
        return KVO_ERR_NOTSUPPORTED;
    if (browse->state != ZB_ADHOC_BROWSE_STATE_RUNNING)
        return KVO_ERR_INVALIDSTATE;
    // The call comes from outside a pass, and the time-outs of the resolves started below are
    // counted from this time.
    kvo_utime_get_monotonic(&browse->async_info.now);
    const char *name = zb_browse_device_get_name(device);
    // Covers the configured networks but not the local host. A resolve already running or waiting
    // is not doubled, because schedule_resolve finds its key.
    for (uint32_t n = 0; n < browse->config.num_interface_indexes; ++n) {
        zb_browse_types_t types = zb_browse_device_get_browse_types_on_network(device, n);
        if (browse_types)
            types &= browse_types;
        for (uint32_t row = 0; row < ZB_ADHOC_BROWSE_NUM_TYPES; ++row) {
            if (!(types & (1u << row)))
                continue;
            kvo_log(log_of(browse), KVO_LOGLEVEL_DEBUG, "%s: Re-resolving device %s on network. Type: %s",
                    __func__, name, ZB_INDEX_INFOS[row].name);
            schedule_resolve(browse, n, row, name);
        }
    }
    start_pending_resolves(browse);
    arm_deadline(browse, nullptr);
    return KVO_SUCCESS;
}

zb_browse_types_t zb_adhoc_browse_device_get_resolves_inprogress(zb_adhoc_browse_t *browse,
                                                                 zb_browse_device_t *device)
{
    if (!browse || !device)
        return 0;
    const char *name = zb_browse_device_get_name(device);
    zb_browse_types_t found = 0;
    for (uint32_t n = 0; n < browse->config.num_interface_indexes; ++n) {
        for (uint32_t row = 0; row < ZB_ADHOC_BROWSE_NUM_TYPES; ++row) {
            // 0x3D leaves out the channel bit 0x02, since channel adverts carry a combined name
            // and not the device's. Waiting resolves count as in progress; those waiting for a
            // retry do not.
            if ((0x3Du & (1u << row)) && find_resolve(browse, n, row, name))
                found |= 1u << row;
        }
    }
    return found;
}

bool zb_adhoc_browse_device_has_resolves_inprogress(zb_adhoc_browse_t *browse, zb_browse_device_t *device)
{
    return zb_adhoc_browse_device_get_resolves_inprogress(browse, device) != 0;
}

// Splits at the first '@': "Left@stage-box" gives channel "Left" and device "stage-box", and a
// further '@' stays in the device name. Both parts must be non-empty and shorter than
// TARVO_NAME_LENGTH. They are checked before anything is written, so a false result leaves both
// buffers untouched.
bool zb_adhoc_browse_split_channel_name(const char *instance_name, tarvo_name_t channel_name,
                                        tarvo_name_t device_name)
{
    if (!instance_name || !channel_name || !device_name)
        return false;
    const char *at = std::strchr(instance_name, '@');
    if (!at)
        return false;
    const size_t clen = static_cast<size_t>(at - instance_name);
    const size_t dlen = std::strlen(at + 1);
    if (clen == 0 || clen >= TARVO_NAME_LENGTH || dlen == 0 || dlen >= TARVO_NAME_LENGTH)
        return false;
    std::memcpy(channel_name, instance_name, clen);
    channel_name[clen] = '\0';
    // dlen + 1 copies the terminating zero too; the channel part has none at its end and gets it
    // above.
    std::memcpy(device_name, at + 1, dlen + 1);
    return true;
}
