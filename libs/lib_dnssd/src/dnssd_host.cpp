// The host table: IPv4 addresses of named hosts followed through long-lived A-record queries.
#include <cstdlib>
#include <cstring>
#include <new>

#include "dnssd_ifset.h"
#include "zt_dnssd_host.h"
#include "zt_log.h"

namespace {

// Follows the IPv4 addresses of named hosts by turning DNS-SD answers into a list of addresses per
// host and reporting changes at two levels. An answer enters at host_addr_callback, which updates
// the list and runs the per-address callbacks at once, while change flags gather until
// notify_done_cb passes them to the host's own callback after the batch. Hosts and addresses are
// reference counted; while answers are handled, the busy depth keeps a host in memory and its
// final release waits for end_busy. Counters and lists carry no locks, so calls on a host must be
// serialised with its answers.
enum {
    PROTO_IDX_INET = 0,
    PROTO_IDX_MAX = 1
};

// Callbacks kept as pairs of function and context. While _processing is set, entries are only
// marked invalid and stay linked, because a walk in cb_trigger_all may be standing on the one
// being dropped.
struct host_cb_list_t {
    kvo_list_t _list;
    kvo_bool_t _processing;
};

} // namespace

struct zt_dnssd_host_cb {
    host_cb_list_t *_parent;
    kvo_list_node_t _list;
    // Cleared by an unset that arrives during a walk; the entry is then skipped, and freed when
    // the outermost walk ends.
    kvo_bool_t _valid;
    zt_dnssd_host_addr_callback_t *_cb;
    void *_context;
};

struct zt_dnssd_host_addr {
    kvo_list_node_t _list;
    // One reference belongs to the host while the address is listed, the others to callers who
    // need it to outlive its removal.
    unsigned _refcount;
    zt_dnssd_host_t *_parent; // NULL once removed
    dnssd_ifset _intfs;
    kvo_sockaddr_t _sa;
    host_cb_list_t _remove_cb;
};

struct zt_dnssd_host {
    zt_dnssd_t *_handle;
    char *_name;
    zt_dnssd_intf_t _intf;
    // Holds the PROCESSING and DELETING marks that postpone destruction while callbacks run.
    uint32_t _flags;
    zt_dnssd_query_record_t _queries[PROTO_IDX_MAX];
    kvo_list_t _list; // addresses, newest first
    void *_context;
    zt_dnssd_host_resolved_callback_t *_cb;
    // Changes gathered since the host's callback last ran; fire passes them on and clears them.
    zt_bitmap32_t _cbflags;
    host_cb_list_t _add_cb;
    unsigned _refcount;
    // Node in the table's list; a host made directly with zt_dnssd_host_new stays unlinked.
    kvo_list_node_t _htable;
    unsigned _busy; // depth of the host's callbacks running
    // Tells whether _queries holds a query that has to be deleted; an error answer or a failed
    // start clears it.
    bool _query_running;
    // Once set, releases, retries and answers turn back at once, so callbacks run from destroy
    // cannot start it a second time.
    bool _destroying;
};

// Hosts linked through their own _htable nodes. The table adds no reference of its own to the one
// a new host starts with.
struct zt_dnssd_host_table {
    kvo_list_t _list;
    zt_dnssd_t *_handle;
};

namespace {

// What free_entries drops: just the entries unset during a walk, or the whole list when its owner
// is going away.
enum class Free {
    Invalid,
    All
};

// Registering the same pair twice yields the same entry, so it is called once per event. A pair
// unset during a walk is still linked and is revived here instead of being added again.
zt_dnssd_host_cb_t *add_callback(host_cb_list_t *list, zt_dnssd_host_addr_callback_t *cb, void *context)
{
    for (kvo_list_node_t *n = list->_list.head; n; n = n->next) {
        auto *e = static_cast<zt_dnssd_host_cb_t *>(n->data);
        if (e->_cb == cb && e->_context == context) {
            if (e->_valid)
                zt_log(ZT_LOG_DEBUG, "%s: callback 0x%p with context 0x%p already in list", __func__,
                       reinterpret_cast<void *>(cb), context);
            e->_valid = 1;
            return e;
        }
    }
    auto *e = new (std::nothrow) zt_dnssd_host_cb_t{};
    if (!e) {
        zt_log(ZT_LOG_CRIT, "%s: memory error", __func__);
        return nullptr;
    }
    e->_parent = list;
    e->_valid = 1;
    e->_cb = cb;
    e->_context = context;
    e->_list.data = e;
    // Tail insertion keeps calls in order of registration, and a callback added from within a walk
    // is still reached by that walk.
    kvo_list_insert_tail(&list->_list, &e->_list);
    return e;
}

kvo_bool_t free_callback(host_cb_list_t *list, zt_dnssd_host_addr_callback_t *cb, void *context)
{
    for (kvo_list_node_t *n = list->_list.head; n; n = n->next) {
        auto *e = static_cast<zt_dnssd_host_cb_t *>(n->data);
        if (e->_valid && e->_cb == cb && e->_context == context) {
            // A running walk still needs this node's next pointer, so the entry may only be marked
            // until the walk is over.
            if (list->_processing) {
                e->_valid = 0;
            } else {
                kvo_list_remove(&e->_list);
                delete e;
            }
            return 1;
        }
    }
    zt_log(ZT_LOG_DEBUG, "%s: callback 0x%p with context 0x%p not in list", __func__,
           reinterpret_cast<void *>(cb), context);
    return 0;
}

void free_entries(host_cb_list_t *list, Free which)
{
    for (kvo_list_node_t *n = list->_list.head; n;) {
        // Read before the delete, which takes the embedded node with it.
        kvo_list_node_t *next = n->next;
        auto *e = static_cast<zt_dnssd_host_cb_t *>(n->data);
        if (which == Free::All || !e->_valid) {
            kvo_list_remove(n);
            delete e;
        }
        n = next;
    }
}

// Walks nest when a callback triggers the same list again. Only the outermost one, which found
// _processing clear, resets it and frees entries; an inner walk doing so would pull nodes from
// under the outer loop.
void cb_trigger_all(host_cb_list_t *list, zt_dnssd_host_t *host, zt_dnssd_host_addr_t *addr, Free which)
{
    const kvo_bool_t outer = !list->_processing;
    list->_processing = 1;
    for (kvo_list_node_t *n = list->_list.head; n; n = n->next) {
        auto *e = static_cast<zt_dnssd_host_cb_t *>(n->data);
        if (e->_valid)
            e->_cb(host, addr, e->_context);
    }
    if (!outer)
        return;
    list->_processing = 0;
    free_entries(list, which);
}

zt_dnssd_host_addr_t *find_addr(const zt_dnssd_host_t *host, const kvo_sockaddr_t *sa)
{
    for (kvo_list_node_t *n = host->_list.head; n; n = n->next) {
        auto *ha = static_cast<zt_dnssd_host_addr_t *>(n->data);
        if (kvo_sockaddr_addr_equal(&ha->_sa, sa))
            return ha;
    }
    return nullptr;
}

// The address leaves its host: its removed-callbacks run once, then the host's reference goes.
void remove_addr(zt_dnssd_host_t *host, zt_dnssd_host_addr_t *ha)
{
    // Runs before the unlinking, so the callbacks still see a valid address with its parent set.
    cb_trigger_all(&ha->_remove_cb, host, ha, Free::All);
    // Must precede the release, which refuses to free a listed address. Without another holder the
    // count goes from 1 to 0 and the address is freed; with one it goes from 2 to 1, and that
    // holder keeps an address with no parent and no interfaces but a readable _sa.
    kvo_list_remove(&ha->_list);
    ha->_parent = nullptr;
    dnssd_ifset_clear(&ha->_intfs);
    zt_dnssd_host_addr_release(ha);
}

// Final teardown. The query stops before the addresses go, so that no answer refills the list, and
// the name is freed after the last callback because callbacks may still ask for it.
void destroy(zt_dnssd_host_t *host)
{
    host->_destroying = true;
    // Also runs for a host that zt_dnssd_hosts_release has already unlinked or that was never put
    // in a table.
    kvo_list_remove(&host->_htable);
    zt_dnssd_query_record_t *q = &host->_queries[PROTO_IDX_INET];
    if (host->_query_running)
        zt_dnssd_query_record_delete(q);
    host->_query_running = false;
    while (host->_list.head)
        remove_addr(host, static_cast<zt_dnssd_host_addr_t *>(host->_list.head->data));
    // The null address tells the added-callbacks that the host is going, so they must be ready for
    // it.
    cb_trigger_all(&host->_add_cb, host, nullptr, Free::All);
    std::free(host->_name);
    delete host;
}

void begin_busy(zt_dnssd_host_t *host)
{
    ++host->_busy;
    host->_flags |= ZT_DNSSD_HOST_FLAG_PROCESSING;
}

// Ends one level of callbacks; a release asked for meanwhile completes after the outermost.
// Returns false when the host is gone.
bool end_busy(zt_dnssd_host_t *host)
{
    // With a depth of 2 the inner end leaves 1 and settles nothing; the outer end reaches 0 and
    // completes a postponed release.
    if (--host->_busy > 0)
        return true;
    host->_flags &= ~ZT_DNSSD_HOST_FLAG_PROCESSING;
    if (host->_flags & ZT_DNSSD_HOST_FLAG_DELETING) {
        // The reference count is 0 and PROCESSING is clear by now, so this call goes through to
        // destroy. A retain made in between would have cleared DELETING.
        zt_dnssd_host_release(host);
        return false;
    }
    return true;
}

// Callers must hold the host busy: the callback may release it, and _cbflags is still written
// after the callback returns.
void fire(zt_dnssd_host_t *host)
{
    if (host->_cbflags && host->_cb) {
        zt_log(ZT_LOG_NOTICE, "%s: '%s' firing (callback=%p flags=0x%0x)", __func__, host->_name,
               reinterpret_cast<void *>(host->_cb), host->_cbflags);
        host->_cb(host, host->_cbflags);
    } else {
        zt_log(ZT_LOG_NOTICE, "%s: '%s' no callback / flags (callback=%p flags=0x%0x)", __func__, host->_name,
               reinterpret_cast<void *>(host->_cb), host->_cbflags);
    }
    host->_cbflags = 0;
}

// Runs after a batch of answers. Three new addresses in one batch give three rounds of
// added-callbacks but one call of the host's callback.
void notify_done_cb(const zt_dnssd_notify_done_t *done)
{
    auto *host = static_cast<zt_dnssd_host_t *>(done->_context);
    if (!host || host->_destroying)
        return;
    begin_busy(host);
    fire(host);
    end_busy(host);
}

// A known address only gains an interface: the flag is raised for the owner, but the
// added-callbacks stay silent because they report new addresses.
void addr_added(zt_dnssd_host_t *host, const kvo_sockaddr_t &sa, uint32_t intf)
{
    zt_dnssd_host_addr_t *ha = find_addr(host, &sa);
    bool added = false;
    if (ha) {
        const bool first = dnssd_ifset_count(&ha->_intfs) == 0;
        if (dnssd_ifset_add(&ha->_intfs, intf, &added) && added && first)
            zt_dnssd_host_addr_retain(ha);
        host->_cbflags |= ZT_DNSSD_HOST_FLAG_ADDED;
        return;
    }
    ha = new (std::nothrow) zt_dnssd_host_addr_t{};
    // A failed add leaves nothing allocated in the fresh set, so deleting the address is enough.
    if (!ha || !dnssd_ifset_add(&ha->_intfs, intf, &added)) {
        delete ha;
        zt_log(ZT_LOG_CRIT, "%s: memory error", __func__);
        return;
    }
    ha->_parent = host;
    ha->_sa = sa;
    ha->_refcount = 1;
    ha->_list.data = ha;
    // Linked before the callbacks run, so they already find the address through the host, at index
    // 0.
    kvo_list_insert_head(&host->_list, &ha->_list);
    cb_trigger_all(&host->_add_cb, host, ha, Free::Invalid);
    host->_cbflags |= ZT_DNSSD_HOST_FLAG_ADDED;
}

void addr_removed(zt_dnssd_host_t *host, const kvo_sockaddr_t &sa, uint32_t intf)
{
    zt_dnssd_host_addr_t *ha = find_addr(host, &sa);
    if (!ha || !dnssd_ifset_remove(&ha->_intfs, intf))
        return;
    // An address seen on interfaces 2 and 3 survives its removal on 2: one member is left, and
    // neither a callback nor a flag follows.
    if (dnssd_ifset_count(&ha->_intfs) > 0)
        return; // still seen elsewhere
    remove_addr(host, ha);
    host->_cbflags |= ZT_DNSSD_HOST_FLAG_REMOVED;
}

void host_addr_callback(const zt_dnssd_query_record_result_t *r, void *context)
{
    auto *host = static_cast<zt_dnssd_host_t *>(context);
    if (!host) {
        zt_log(ZT_LOG_ERR, "%s: no host in callback for '%s', type %u", __func__, r->_name ? r->_name : "",
               r->_rrtype);
        return;
    }
    // Answers that arrive during teardown must not add addresses to a list that is being emptied.
    if (host->_destroying)
        return;
    begin_busy(host);
    if (r->_err != kDNSServiceErr_NoError) {
        // The query stopped: tell the owner now, no batch end will come.
        host->_query_running = false;
        host->_cbflags |= ZT_DNSSD_HOST_FLAG_ERROR;
        fire(host);
        end_busy(host);
        return;
    }
    char text[KVO_INET_ADDRSTRLEN] = "";
    kvo_sockaddr_t sa{};
    if (r->_rrtype != kDNSServiceType_A) {
        zt_log(ZT_LOG_CRIT, "%s: Unexpected RR type %u while resolving address for '%s'", __func__,
               r->_rrtype, host->_name);
    } else if (r->_rdlen != 4 || !r->_rdata) {
        zt_log(ZT_LOG_ERR, "%s: Invalid rdlen = %u for A record", __func__, r->_rdlen);
    } else {
        kvo_inaddr_t in{};
        // Copied bytewise, since record data need not be aligned; the length test above guarantees
        // the four bytes.
        std::memcpy(in.addr8, r->_rdata, 4);
        if (kvo_sockaddr_init_inaddr(&sa, in, 0) != KVO_SUCCESS) {
            zt_log(ZT_LOG_ERR, "%s: bad address (type %u) while resolving '%s'", __func__, r->_rrtype,
                   host->_name);
        } else {
            const bool add = (r->_flags & kDNSServiceFlagsAdd) != 0;
            kvo_inet_ntoa(in.addr, text, sizeof text);
            zt_log(ZT_LOG_DEBUG, "%s: '%s': address '%s' %s on interface %u", __func__, host->_name, text,
                   add ? "added" : "removed", r->_intf);
            if (add)
                addr_added(host, sa, r->_intf);
            else
                addr_removed(host, sa, r->_intf);
            // Asked for after each accepted answer. The queue keeps one pending entry per callback
            // and context, so the batch still ends in a single call.
            zt_dnssd_set_notify_when_done(&host->_queries[PROTO_IDX_INET]._service, notify_done_cb, host);
        }
    }
    // The host may be freed in here, so nothing may touch it afterwards.
    end_busy(host);
}

// Records the outcome in _query_running, which tells destroy and zt_dnssd_host_retry whether there
// is a query to delete. The host is the query's context and must therefore stay allocated as long
// as the query runs.
bool start_query(zt_dnssd_host_t *host)
{
    const zt_dnssd_query_record_desc_t desc{host->_name, host->_intf,        kDNSServiceType_A,
                                            0,           host_addr_callback, host};
    host->_query_running =
        zt_dnssd_query_record(host->_handle, &host->_queries[PROTO_IDX_INET], &desc) == ZT_DNSSD_SUCCESS;
    if (!host->_query_running)
        zt_log(ZT_LOG_WARN, "%s: failed to create query for '%s', intf '%u', type '%u'", __func__,
               host->_name, host->_intf, static_cast<unsigned>(kDNSServiceType_A));
    return host->_query_running;
}

} // namespace

kvo_error_t zt_dnssd_hosts_new(zt_dnssd_hosts_t **ht_p, zt_dnssd_t *handle)
{
    if (!ht_p)
        return KVO_ERR_INVALIDPARAMETER;
    auto *ht = new (std::nothrow) zt_dnssd_hosts_t{};
    if (!ht)
        return KVO_ERR_NOMEMORY;
    ht->_handle = handle;
    *ht_p = ht;
    return KVO_SUCCESS;
}

// Drops one reference per host; a host with further references lives on outside the table.
void zt_dnssd_hosts_release(zt_dnssd_hosts_t *ht)
{
    if (!ht)
        return;
    while (ht->_list.head) {
        auto *host = static_cast<zt_dnssd_host_t *>(ht->_list.head->data);
        // Unlinking first keeps the loop moving: a host that survives its release would otherwise
        // stay at the head forever.
        kvo_list_remove(&host->_htable);
        zt_dnssd_host_release(host);
    }
    delete ht;
}

// Interface 0 and a null name each match everything, so (ht, nullptr, 0) gives the first host of
// the table. Names compare case-sensitively, and the result carries no new reference.
zt_dnssd_host_t *zt_dnssd_hosts_lookup(zt_dnssd_hosts_t *ht, const char *name, zt_dnssd_intf_t intf)
{
    if (!ht)
        return nullptr;
    for (kvo_list_node_t *n = ht->_list.head; n; n = n->next) {
        auto *host = static_cast<zt_dnssd_host_t *>(n->data);
        if ((intf == 0 || host->_intf == intf) && (!name || std::strcmp(host->_name, name) == 0))
            return host;
    }
    return nullptr;
}

// Either way the caller gains one reference: a found host is retained, a new one starts at 1. With
// interface 0 a host of that name on any interface is reused.
kvo_error_t zt_dnssd_hosts_new_host(zt_dnssd_hosts_t *ht, zt_dnssd_host_t **host_p, const char *name,
                                    zt_dnssd_intf_t intf)
{
    if (!ht || !host_p || !name)
        return KVO_ERR_INVALIDPARAMETER;
    if (zt_dnssd_host_t *found = zt_dnssd_hosts_lookup(ht, name, intf)) {
        *host_p = zt_dnssd_host_retain(found);
        return KVO_SUCCESS;
    }
    zt_dnssd_host_t *host = nullptr;
    const kvo_error_t rc = zt_dnssd_host_new(&host, ht->_handle, name, intf);
    if (rc != KVO_SUCCESS)
        return rc;
    host->_htable.data = host;
    kvo_list_insert_tail(&ht->_list, &host->_htable);
    *host_p = host;
    return KVO_SUCCESS;
}

// Steps in table order. Fetch the next host before releasing the current one, whose node may be
// freed with it.
zt_dnssd_host_t *zt_dnssd_host_next(zt_dnssd_host_t *host)
{
    return host && host->_htable.next ? static_cast<zt_dnssd_host_t *>(host->_htable.next->data) : nullptr;
}

zt_dnssd_host_t *zt_dnssd_host_prev(zt_dnssd_host_t *host)
{
    return host && host->_htable.prev ? static_cast<zt_dnssd_host_t *>(host->_htable.prev->data) : nullptr;
}

kvo_error_t zt_dnssd_host_new(zt_dnssd_host_t **host_p, zt_dnssd_t *handle, const char *name,
                              zt_dnssd_intf_t intf)
{
    if (!host_p || !handle || !name)
        return KVO_ERR_INVALIDPARAMETER;
    auto *host = new (std::nothrow) zt_dnssd_host_t{};
    // Skipped when the host itself could not be allocated, so one test of copy covers both
    // failures.
    char *copy = host ? strdup(name) : nullptr;
    if (!copy) {
        delete host;
        return KVO_ERR_NOMEMORY;
    }
    host->_handle = handle;
    host->_name = copy;
    host->_intf = intf;
    host->_refcount = 1;
    host->_htable.data = host;
    // After a failed start there is no query to stop and no callback to inform, so the two
    // allocations are simply freed.
    if (!start_query(host)) {
        std::free(host->_name);
        delete host;
        return KVO_ERR_DNSSDFAIL;
    }
    *host_p = host;
    return KVO_SUCCESS;
}

zt_dnssd_host_t *zt_dnssd_host_retain(zt_dnssd_host_t *host)
{
    if (!host)
        return nullptr;
    ++host->_refcount;
    zt_log(ZT_LOG_DEBUG, "%s: retain for '%s' is %u", __func__, host->_name, host->_refcount);
    // Calls off a postponed destruction: a callback may retain a host whose count has already
    // fallen to 0 and so keep it alive.
    host->_flags &= ~ZT_DNSSD_HOST_FLAG_DELETING;
    return host;
}

void zt_dnssd_host_release(zt_dnssd_host_t *host)
{
    if (!host || host->_destroying)
        return;
    if (host->_refcount > 0) {
        --host->_refcount;
        zt_log(ZT_LOG_DEBUG, "%s: release for '%s' is %u", __func__, host->_name, host->_refcount);
        if (host->_refcount > 0)
            return;
    } else if (host->_flags & ZT_DNSSD_HOST_FLAG_DELETING) {
        zt_log(ZT_LOG_DEBUG, "%s: post-callback cleanup of '%s'", __func__, host->_name);
    } else {
        zt_log(ZT_LOG_ERR, "%s: release for '%s' already 0", __func__, host->_name);
    }
    // A callback further up the stack still uses the host, so destruction is left to the outermost
    // end_busy.
    if (host->_flags & ZT_DNSSD_HOST_FLAG_PROCESSING) {
        host->_flags |= ZT_DNSSD_HOST_FLAG_DELETING;
        return;
    }
    destroy(host);
}

// Replaces the query, for instance after the owner was told of an error. Known addresses stay in
// the list, and answers that repeat them are merged by addr_added.
kvo_error_t zt_dnssd_host_retry(zt_dnssd_host_t *host)
{
    if (!host || host->_destroying)
        return KVO_ERR_INVALIDPARAMETER;
    if (host->_query_running)
        zt_dnssd_query_record_delete(&host->_queries[PROTO_IDX_INET]);
    return start_query(host) ? KVO_SUCCESS : KVO_ERR_DNSSDFAIL;
}

const char *zt_dnssd_host_name(const zt_dnssd_host_t *host)
{
    return host ? host->_name : nullptr;
}

void zt_dnssd_host_set_callback(zt_dnssd_host_t *host, zt_dnssd_host_resolved_callback_t *cb)
{
    if (host)
        host->_cb = cb;
}

void zt_dnssd_host_set_context(zt_dnssd_host_t *host, void *context)
{
    if (host)
        host->_context = context;
}

void *zt_dnssd_host_context(const zt_dnssd_host_t *host)
{
    return host ? host->_context : nullptr;
}

// The list holds IPv4 addresses only, so the unspecified family gives the same count as IPv4 and
// another family gives 0.
unsigned zt_dnssd_host_addrs_count(const zt_dnssd_host_t *host, kvo_af_t af)
{
    if (!host || (af != KVO_AF_UNSPEC && af != KVO_AF_INET))
        return 0;
    return host->_list.count;
}

// Index 0 is the newest: after A and then B were added, 0 gives B and 1 gives A. Additions shift
// the indexes, and the result is not retained.
zt_dnssd_host_addr_t *zt_dnssd_host_addr_get(const zt_dnssd_host_t *host, kvo_af_t af, unsigned index)
{
    if (!host || index >= host->_list.count || (af != KVO_AF_UNSPEC && af != KVO_AF_INET))
        return nullptr;
    kvo_list_node_t *n = host->_list.head;
    for (unsigned i = 0; n && i < index; ++i)
        n = n->next;
    return n ? static_cast<zt_dnssd_host_addr_t *>(n->data) : nullptr;
}

zt_dnssd_host_addr_t *zt_dnssd_host_has_addr(const zt_dnssd_host_t *host, const kvo_sockaddr_t *sa,
                                             zt_dnssd_intf_t intf)
{
    (void)intf;
    return host && sa ? find_addr(host, sa) : nullptr;
}

zt_dnssd_host_addr_t *zt_dnssd_host_addr_retain(zt_dnssd_host_addr_t *ha)
{
    if (!ha)
        return nullptr;
    ++ha->_refcount;
    zt_log(ZT_LOG_DEBUG, "%s: retain for '%s' (0x%p) is %u", __func__, ha->_parent ? ha->_parent->_name : "",
           static_cast<void *>(ha), ha->_refcount);
    return ha;
}

void zt_dnssd_host_addr_release(zt_dnssd_host_addr_t *ha)
{
    if (!ha)
        return;
    if (ha->_refcount > 0)
        --ha->_refcount;
    char text[KVO_INET_ADDRSTRLEN] = "";
    kvo_sockaddr_host_str(&ha->_sa, text, sizeof text);
    if (ha->_parent)
        zt_log(ZT_LOG_DEBUG, "%s: release for %s for '%s' (0x%p) is %u", __func__, text, ha->_parent->_name,
               static_cast<void *>(ha), ha->_refcount);
    else
        zt_log(ZT_LOG_DEBUG, "%s: release for %s [no parent] (0x%p) is %u", __func__, text,
               static_cast<void *>(ha), ha->_refcount);
    if (ha->_refcount > 0)
        return;
    // While listed, the address still owes the host its reference. The count returns to 1 so that
    // remove_addr has one to drop later.
    if (ha->_list.list) {
        zt_log(ZT_LOG_CRIT, "%s: release while still in list - too many 'release' calls?", __func__);
        ha->_refcount = 1;
        return;
    }
    free_entries(&ha->_remove_cb, Free::All);
    dnssd_ifset_clear(&ha->_intfs);
    delete ha;
}

// Tells a holder whether the address still belongs to a host; it turns to 0 after the
// removed-callbacks have run.
kvo_bool_t zt_dnssd_host_addr_valid(const zt_dnssd_host_addr_t *ha)
{
    return ha && ha->_list.list ? 1 : 0;
}

const kvo_sockaddr_t *zt_dnssd_host_addr_sa(const zt_dnssd_host_addr_t *ha)
{
    return ha ? &ha->_sa : nullptr;
}

unsigned zt_dnssd_host_addr_nintf(const zt_dnssd_host_addr_t *ha)
{
    return ha ? dnssd_ifset_count(&ha->_intfs) : 0;
}

zt_ifmap_t zt_dnssd_host_addr_intfs(const zt_dnssd_host_addr_t *ha)
{
    return ha ? ha->_intfs.map : 0;
}

kvo_bool_t zt_dnssd_host_addr_has_intf(const zt_dnssd_host_addr_t *ha, zt_dnssd_intf_t intf)
{
    return ha && dnssd_ifset_has(&ha->_intfs, intf) ? 1 : 0;
}

// Returns 0 when there is no i-th member, but 0 can also be a member, so bound i by
// zt_dnssd_host_addr_nintf.
zt_dnssd_intf_t zt_dnssd_host_addr_intf(const zt_dnssd_host_addr_t *ha, unsigned i)
{
    uint32_t intf = 0;
    return ha && dnssd_ifset_nth(&ha->_intfs, i, &intf) ? intf : 0;
}

// Addresses already in the list are not reported to the new callback. The list owns the returned
// entry, which is gone after an unset or the end of the host.
zt_dnssd_host_cb_t *zt_dnssd_host_addr_set_added_callback(zt_dnssd_host_t *host,
                                                          zt_dnssd_host_addr_callback_t *cb, void *context)
{
    return host && cb ? add_callback(&host->_add_cb, cb, context) : nullptr;
}

kvo_bool_t zt_dnssd_host_addr_unset_added_callback(zt_dnssd_host_t *host, zt_dnssd_host_addr_callback_t *cb,
                                                   void *context)
{
    return host ? free_callback(&host->_add_cb, cb, context) : 0;
}

// The registration lasts for one removal at most, since remove_addr frees the entries after
// running them.
zt_dnssd_host_cb_t *zt_dnssd_host_addr_set_removed_callback(zt_dnssd_host_addr_t *addr,
                                                            zt_dnssd_host_addr_callback_t *cb, void *context)
{
    return addr && cb ? add_callback(&addr->_remove_cb, cb, context) : nullptr;
}

kvo_bool_t zt_dnssd_host_addr_unset_removed_callback(zt_dnssd_host_addr_t *addr,
                                                     zt_dnssd_host_addr_callback_t *cb, void *context)
{
    return addr ? free_callback(&addr->_remove_cb, cb, context) : 0;
}
