// The socket-event set and the loop's socket-watch functions.
//
// Registrations are kept per type in an intrusive list (dispatch order = registration order) and
// indexed by descriptor, so registering, removing and marking a socket ready cost O(1) however
// many sockets are registered. A tracker that keeps its watches (epoll) is told of each change as
// it comes and lists what is ready, so the loop's own wait dispatches only the ready
// registrations; the select and poll trackers are reloaded after changes and asked about every
// registration.

#include "kvo_socket_event.h"
#include "kvo_event_loop_internal.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <vector>

using namespace Tarvo::Platform;

namespace {

bool valid_type(kvo_socket_event_type_t t)
{
    // The cast turns a negative value into a very large unsigned one, so a single comparison
    // rejects both ends of the range. The result guards each use of a type as an array index or
    // shift count.
    return static_cast<unsigned>(t) < KVO_SOCKET_EVENT_TYPE_COUNT;
}

// One bit per type, the same layout as the changed, fired and pending masks. With a count of 3
// this is (1 << 3) - 1 = 7; the masks are uint8_t, so they have room for eight types at most.
constexpr uint8_t kAllTypes = (1u << KVO_SOCKET_EVENT_TYPE_COUNT) - 1;

// The default hooks object. It lets the set call m_hooks without testing for null, both before
// hooks are installed and while the set is being destroyed.
class EmptyHooks final : public ISocketEventHooks {};
EmptyHooks kEmptyHooks;

} // namespace

// One registration: a callback for one descriptor and one type. The set allocates it and links it
// in both the list and the index of its type, and release_event() takes it out of both before
// freeing it. A descriptor watched for READ and WRITE has two of these.
struct kvo_socket_event {
    SocketEventsInterface *parent;
    kvo_socket_t socket;
    kvo_socket_event_type_t type;
    // Only ACTIVE registrations are dispatched. NEW becomes ACTIVE and DELETED is freed in
    // post_process(), so changes made by a callback take effect after the pass that made them.
    kvo_event_status_t status; // ACTIVE, NEW or DELETED
    kvo_socket_event_fn *fn;
    void *user;
    watchref_t tracked; // 0: not watched
    // Set from the tracker or by the ext_ functions before a pass, and cleared by fire() just
    // before the callback.
    bool is_ready;
    uint64_t seq; // place in the list: registrations ready at once are dispatched in this order
    // The node is embedded, so linking allocates nothing; its data pointer leads back to this
    // registration.
    kvo_list_node_t list;
};
using kvo_socket_event_t = kvo_socket_event;

namespace {

class SocketEvents final : public SocketEventsInterface {
public:
    explicit SocketEvents(std::shared_ptr<FdTracker> tracker)
    {
        m_fds.cache = std::move(tracker);
        m_hooks = &kEmptyHooks;
    }
    ~SocketEvents() override
    {
        // The owner's hooks may already be gone: kvo_event_socket declares its hooks after the
        // set, so they are destroyed first. Switching to the static hooks keeps the notification
        // at the end of remove_all() from reaching a dead object.
        m_hooks = &kEmptyHooks;
        // With this flag set, remove_all() would only mark registrations DELETED and nothing would
        // be left to free them.
        m_processing = false;
        remove_all();
    }

    kvo_error_t updateEvent(kvo_socket_t s, kvo_socket_event_type_t type, kvo_socket_event_fn *fn, void *user,
                            kvo_event_loop_update_t update) override;
    void remove_all() override;
    kvo_error_t process(const kvo_utime_t *limit, kvo_event_loop_count_t *count) override;
    kvo_socket_t feature_max_sockfd() const override
    {
        return m_fds.cache ? m_fds.cache->feature_max_sockfd() : -1;
    }
    bool status_has_invalid_sockets() const override
    {
        return m_saw_invalid || (m_fds.cache && m_fds.cache->status_has_invalid_sockets());
    }

    // The hooks are borrowed, so they must outlive the set or be replaced first. Null brings back
    // the default object, which keeps m_hooks usable at every call.
    void set_event_hooks(ISocketEventHooks *hooks) override { m_hooks = hooks ? hooks : &kEmptyHooks; }
    uint32_t get_sockets_have_changed() const override { return m_event_type.changed; }
    // Clears only the named bits: with changed at 0b101, clearing 0b001 leaves 0b100. The other
    // types stay marked until their own lists are fetched.
    void clear_changed(uint32_t types) override { m_event_type.changed &= static_cast<uint8_t>(~types); }
    uint32_t num_fds_for_event(kvo_socket_event_type_t type) const override
    {
        // The count covers every linked registration, including those marked DELETED that still
        // wait for post-processing. It matches what get_fds_for_event() lists.
        return valid_type(type) ? m_events[type].list.count : 0;
    }
    kvo_error_t get_fds_for_event(kvo_socket_event_type_t type, kvo_socket_t *sockets,
                                  uint32_t *len) const override;
    kvo_error_t export_fds(kvo_socket_event_type_t type, kvo_fdset_ref_t &fds) override;
    void ext_reset_ready(kvo_socket_event_type_t type) override;
    kvo_error_t ext_set_fd_is_ready(kvo_socket_event_type_t type, kvo_socket_t fd) override;
    void ext_set_ready_from(kvo_socket_event_type_t type, kvo_fdset_ref_t &fds) override;
    kvo_error_t ext_process_one_type(kvo_socket_event_type_t type, kvo_event_loop_count_t *count) override;
    kvo_error_t ext_post_process() override
    {
        post_process();
        return KVO_SUCCESS;
    }
    bool is_processing() const override { return m_processing; }
    // Walks all types for the highest descriptor that does not fit an fd_set; -1 means each of
    // them fits. With an FD_SETSIZE of 1024 and descriptors 7, 1023, 1024 and 1500, the answer is
    // 1500.
    kvo_socket_t largest_invalid() const override
    {
        kvo_socket_t largest = -1;
        for (const EventInfo &info : m_events) {
            for (const kvo_list_node_t *n = info.list.head; n; n = n->next) {
                kvo_socket_t s = static_cast<const kvo_socket_event_t *>(n->data)->socket;
                if (s >= FD_SETSIZE && s > largest) {
                    largest = s;
                }
            }
        }
        return largest;
    }
    // Swaps the tracker and leaves the registrations alone. It must not run during a pass, because
    // process() and dispatch_ready_list() hold a reference to the current tracker.
    void set_fdtracker(std::shared_ptr<FdTracker> tracker) override
    {
        m_fds.cache = std::move(tracker);
        if (m_fds.cache) {
            m_fds.cache->clear();
        }
        // The watch references in the registrations still belong to the old tracker. While this
        // flag is set, tracker_follows() is false, so none of them is handed to the new tracker
        // before the reload replaces them.
        m_fds.update = true;
    }

private:
    struct EventInfo {
        kvo_list_t list{};
        // Finds the registration for a descriptor without walking the list. Each descriptor
        // appears at most once per type, and the entry points at the same object as the list node.
        std::unordered_map<kvo_socket_t, kvo_socket_event_t *> index;
    };

    static kvo_socket_event_t *event_of(kvo_list_node_t *n)
    {
        return static_cast<kvo_socket_event_t *>(n->data);
    }
    // Called last in an update, once the list, index and tracker agree, because the hook passes
    // control to outside code. The bit stays set until clear_changed(), so several changes between
    // two fetches merge into one.
    void set_changed(kvo_socket_event_type_t type)
    {
        m_event_type.changed |= static_cast<uint8_t>(1u << type);
        m_hooks->sockets_changed();
    }
    kvo_socket_event_t *event_for_socket(kvo_socket_t s, kvo_socket_event_type_t type) const
    {
        auto it = m_events[type].index.find(s);
        return it == m_events[type].index.end() ? nullptr : it->second;
    }
    void update_ready();
    void process_one_type(kvo_socket_event_type_t type, kvo_event_loop_count_t *count);
    void post_process();
    // Loads every registration into the tracker; false when one could not be watched.
    bool reload_socket_tracking();
    // Undoes a registration completely: index, list, tracker, then memory. The caller must have
    // read the next list node beforehand, and no pass may be running, since a pass holds pointers
    // to registrations.
    void release_event(kvo_socket_event_t *ev)
    {
        m_events[ev->type].index.erase(ev->socket);
        kvo_list_remove(&ev->list);
        watch_dropped(ev);
        delete ev;
    }
    // The tracker follows the registrations change by change while it keeps its watches and is
    // loaded; otherwise it is reloaded before the next wait.
    bool tracker_follows() const { return m_fds.cache && m_fds.cache->keeps_watches() && !m_fds.update; }
    // Adds the watch at once when the tracker can take it. If the tracker refuses, the flag makes
    // the next process() reload everything, and a second refusal there moves the set to a poll
    // tracker.
    void watch_added(kvo_socket_event_t *ev)
    {
        if (tracker_follows()) {
            ev->tracked = m_fds.cache->watch(ev->socket, ev->type);
            if (ev->tracked)
                return;
        }
        m_fds.update = true;
    }
    // A tracker that is not being followed cannot drop a single watch here, so it is marked for a
    // reload, which clears it and leaves this descriptor out. The stored reference is zeroed in
    // both cases because it no longer names a watch.
    void watch_dropped(kvo_socket_event_t *ev)
    {
        if (tracker_follows()) {
            if (ev->tracked)
                m_fds.cache->unwatch(ev->tracked, ev->type);
        } else {
            m_fds.update = true;
        }
        ev->tracked = 0;
    }
    // A callback registered again for a descriptor may come with a new file behind the number.
    void watch_renewed(kvo_socket_event_t *ev)
    {
        if (tracker_follows() && ev->tracked)
            m_fds.cache->renew(ev->socket);
    }
    void dispatch_ready_list(kvo_event_loop_count_t *count);
    void fire(kvo_socket_event_t *ev, kvo_event_loop_count_t *count);

    EventInfo m_events[KVO_SOCKET_EVENT_TYPE_COUNT];
    struct {
        std::shared_ptr<FdTracker> cache;
        // Starts true so that the first process() loads the tracker. Only reload_socket_tracking()
        // clears it.
        bool update = true;
    } m_fds;
    // Goes up only when a registration is linked at the tail, so ascending numbers match list
    // order.
    uint64_t m_next_seq = 0;
    // The registrations a wait found ready, by type; kept between waits so they seldom allocate.
    std::vector<kvo_socket_event_t *> m_ready[KVO_SOCKET_EVENT_TYPE_COUNT];
    // True while callbacks are being dispatched. Removals are then deferred, additions start as
    // NEW, and a nested process() or ext_process_one_type() is refused.
    bool m_processing = false;
    // Once set it stays set for the life of the set, even after the descriptor in question is
    // removed.
    bool m_saw_invalid = false;
    // Largest descriptor reported as beyond an fd_set; kept for the life of the set, whatever
    // tracker it waits with, so each new largest is reported once.
    kvo_socket_t m_reported_invalid = 0;
    // Bit masks indexed by type. changed serves users who keep their own descriptor lists; pending
    // names the types that have NEW or DELETED registrations for post_process() to settle.
    struct {
        uint8_t changed = 0;
        uint8_t fired = 0;
        uint8_t pending = 0;
    } m_event_type;
};

// Adds, replaces or removes one registration: a non-null fn adds or replaces, a null fn removes.
// The outcome depends on whether the pair of descriptor and type is absent, present but DELETED,
// or live, and the three parts below take these cases in that order.
kvo_error_t SocketEvents::updateEvent(kvo_socket_t s, kvo_socket_event_type_t type, kvo_socket_event_fn *fn,
                                      void *user, kvo_event_loop_update_t update)
{
    if (!valid_type(type) || s < 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_socket_event_t *ev = event_for_socket(s, type);
    if (!ev) {
        if (update == KVO_EVENT_LOOP_UPDATE_MUST_EXIST) {
            return KVO_ERR_NOTFOUND;
        }
        // Removing something that is not registered succeeds, unless the caller asked for
        // MUST_EXIST above.
        if (!fn) {
            return KVO_SUCCESS;
        }
        ev = new (std::nothrow) kvo_socket_event_t{};
        if (!ev) {
            return KVO_ERR_NOMEMORY;
        }
        try {
            // The index entry is the only step here that can throw, so it comes before linking and
            // watching. On failure there is just the object itself to free.
            m_events[type].index.emplace(s, ev);
        } catch (const std::bad_alloc &) {
            delete ev;
            return KVO_ERR_NOMEMORY;
        }
        ev->parent = this;
        ev->socket = s;
        ev->type = type;
        ev->fn = fn;
        ev->user = user;
        ev->list.data = ev;
        // A registration added by a callback must not run in the same pass, even if the walk
        // reaches it at the tail. NEW keeps it out until post_process() makes it ACTIVE.
        if (m_processing) {
            ev->status = KVO_EVENT_STATUS_NEW;
            m_event_type.pending |= static_cast<uint8_t>(1u << type);
        } else {
            ev->status = KVO_EVENT_STATUS_ACTIVE;
        }
        ev->seq = m_next_seq++;
        kvo_list_insert_tail(&m_events[type].list, &ev->list);
        watch_added(ev);
        // Neither select nor the export to an application's select can hold it: said when it is
        // registered, not first when something waits with it.
        if (s >= FD_SETSIZE && s > m_reported_invalid) {
            m_reported_invalid = s;
            kvo_fdtracker_report_out_of_range(s);
        }
        set_changed(type);
        return KVO_SUCCESS;
    }
    // Removed earlier but not yet freed, so to the caller it does not exist: MUST_EXIST fails and
    // MUST_NOT_EXIST is satisfied. Registering again reuses the object, which keeps its old place
    // in the list and its seq.
    if (ev->status == KVO_EVENT_STATUS_DELETED) {
        if (update == KVO_EVENT_LOOP_UPDATE_MUST_EXIST) {
            return KVO_ERR_NOTFOUND;
        }
        if (!fn) {
            return KVO_SUCCESS;
        }
        ev->fn = fn;
        ev->user = user;
        // NEW rather than ACTIVE, so that readiness found for the removed callback is not
        // delivered to its replacement in this pass.
        ev->status = KVO_EVENT_STATUS_NEW;
        m_event_type.pending |= static_cast<uint8_t>(1u << type);
        watch_renewed(ev);
        set_changed(type);
        return KVO_SUCCESS;
    }
    // This applies to a null fn as well: asking to remove a live registration with MUST_NOT_EXIST
    // returns KVO_ERR_ALREADY and leaves it in place.
    if (update == KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST) {
        return KVO_ERR_ALREADY;
    }
    // Replaces the callback in place. The status is kept, so an ACTIVE registration that is ready
    // and not yet called in this pass runs the new function with the new user pointer.
    if (fn) {
        ev->fn = fn;
        ev->user = user;
        watch_renewed(ev);
    } else if (m_processing) {
        // Still watched until post-processing frees it; it is never dispatched again.
        ev->status = KVO_EVENT_STATUS_DELETED;
        m_event_type.pending |= static_cast<uint8_t>(1u << type);
    } else {
        release_event(ev);
    }
    set_changed(type);
    return KVO_SUCCESS;
}

// During a pass the registrations are only marked, because the running walk still points at them.
// Otherwise they are freed at once, including any left DELETED by an earlier pass. Either way
// every type is reported changed with a single notification.
void SocketEvents::remove_all()
{
    for (int t = 0; t < KVO_SOCKET_EVENT_TYPE_COUNT; t++) {
        for (kvo_list_node_t *n = m_events[t].list.head, *next; n; n = next) {
            next = n->next;
            kvo_socket_event_t *ev = event_of(n);
            if (m_processing) {
                ev->status = KVO_EVENT_STATUS_DELETED;
                m_event_type.pending |= static_cast<uint8_t>(1u << t);
            } else {
                release_event(ev);
            }
        }
    }
    m_event_type.changed = kAllTypes;
    m_hooks->sockets_changed();
}

// Copies as many descriptors as fit and sets *len to the full number. With room for 2 and 5
// registered, two are written, *len becomes 5 and the result is KVO_ERR_TRUNCATED. A null array
// with *len of 0 asks for the number alone.
kvo_error_t SocketEvents::get_fds_for_event(kvo_socket_event_type_t type, kvo_socket_t *sockets,
                                            uint32_t *len) const
{
    if (!valid_type(type) || !len || (!sockets && *len)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    uint32_t room = *len;
    uint32_t total = 0;
    for (kvo_list_node_t *n = m_events[type].list.head; n; n = n->next) {
        if (total < room) {
            sockets[total] = event_of(n)->socket;
        }
        total++;
    }
    *len = total;
    return total > room ? KVO_ERR_TRUNCATED : KVO_SUCCESS;
}

// Adds the descriptors to the caller's set without clearing it first, so bits already there
// remain. One that does not fit an fd_set is skipped and the rest are still exported, with
// KVO_ERR_TRUNCATED telling the caller that the set is incomplete.
kvo_error_t SocketEvents::export_fds(kvo_socket_event_type_t type, kvo_fdset_ref_t &fds)
{
    if (!valid_type(type) || !fds.limit || !fds.fdset) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_error_t result = KVO_SUCCESS;
    for (kvo_list_node_t *n = m_events[type].list.head; n; n = n->next) {
        kvo_socket_t s = event_of(n)->socket;
        if (s >= FD_SETSIZE) {
            m_saw_invalid = true;
            result = KVO_ERR_TRUNCATED;
            continue;
        }
        kvo_fdset_ref_set(&fds, s);
    }
    return result;
}

void SocketEvents::ext_reset_ready(kvo_socket_event_type_t type)
{
    if (!valid_type(type)) {
        return;
    }
    for (kvo_list_node_t *n = m_events[type].list.head; n; n = n->next) {
        event_of(n)->is_ready = false;
    }
}

kvo_error_t SocketEvents::ext_set_fd_is_ready(kvo_socket_event_type_t type, kvo_socket_t fd)
{
    if (!valid_type(type)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_socket_event_t *ev = event_for_socket(fd, type);
    if (!ev) {
        return KVO_ERR_NOTFOUND;
    }
    ev->is_ready = true;
    return KVO_SUCCESS;
}

void SocketEvents::ext_set_ready_from(kvo_socket_event_type_t type, kvo_fdset_ref_t &fds)
{
    if (!valid_type(type) || !fds.fdset) {
        return;
    }
    for (kvo_list_node_t *n = m_events[type].list.head; n; n = n->next) {
        kvo_socket_event_t *ev = event_of(n);
        if (kvo_fdset_ref_isset(&fds, ev->socket)) {
            ev->is_ready = true;
            // The bit is taken out once it has been matched, so what remains in the caller's set
            // belongs to descriptors that have no registration of this type here.
            kvo_fdset_ref_clr(&fds, ev->socket);
        }
    }
}

// Runs one type from readiness supplied by the caller. It does no post-processing, so several
// types can be run in a row; registrations added or removed by the callbacks stay NEW or DELETED
// until ext_post_process().
kvo_error_t SocketEvents::ext_process_one_type(kvo_socket_event_type_t type, kvo_event_loop_count_t *count)
{
    if (!valid_type(type)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (m_processing) {
        return KVO_ERR_INVALIDSTATE;
    }
    m_processing = true;
    process_one_type(type, count);
    m_processing = false;
    return KVO_SUCCESS;
}

void SocketEvents::process_one_type(kvo_socket_event_type_t type, kvo_event_loop_count_t *count)
{
    bool ran = false;
    // The successor is taken before each callback; a registration removed by a callback stays
    // linked (DELETED) until post-processing, so the walk never reaches freed memory.
    for (kvo_list_node_t *n = m_events[type].list.head, *next; n; n = next) {
        next = n->next;
        kvo_socket_event_t *ev = event_of(n);
        // A READ callback may remove the WRITE registration of the same socket. That one is then
        // DELETED and is skipped here even though it was found ready.
        if (!ev->is_ready || ev->status != KVO_EVENT_STATUS_ACTIVE) {
            continue;
        }
        fire(ev, count);
        ran = true;
    }
    if (ran) {
        m_event_type.fired |= static_cast<uint8_t>(1u << type);
    }
}

void SocketEvents::fire(kvo_socket_event_t *ev, kvo_event_loop_count_t *count)
{
    // Cleared before the call, so the registration does not count as ready again while its own
    // callback runs.
    ev->is_ready = false;
    m_hooks->pre_callback();
    ev->fn(KVO_EVENT_CAUSE_FIRED, ev->socket, ev->type, ev->user);
    m_hooks->post_callback();
    // The callback may have removed its own registration. Reading ev->type is still valid, because
    // removal during a pass only marks the object DELETED.
    if (count) {
        count->all++;
        count->sockets[ev->type]++;
    }
}

// The tracker's ready list, resolved to registrations before any callback runs and dispatched by
// type (READ, WRITE, EXCEPTION) in list order, with the rules of the list walk: a registration
// added or removed by a callback of this pass is not called.
void SocketEvents::dispatch_ready_list(kvo_event_loop_count_t *count)
{
    FdTracker &tracker = *m_fds.cache;
    for (uint32_t i = 0, n = tracker.num_ready(); i < n; ++i) {
        uint8_t types = 0;
        const kvo_socket_t fd = tracker.ready_at(i, &types);
        for (int t = 0; types && t < KVO_SOCKET_EVENT_TYPE_COUNT; t++) {
            const auto type = static_cast<kvo_socket_event_type_t>(t);
            if (!(types & (1u << t)))
                continue;
            kvo_socket_event_t *ev = event_for_socket(fd, type);
            // An entry may have no registration for this type, or may name one already collected.
            // The is_ready test keeps a registration from entering the vector twice and so being
            // called twice.
            if (!ev || !ev->tracked || ev->is_ready)
                continue;
            try {
                m_ready[t].push_back(ev);
            } catch (const std::bad_alloc &) {
                continue; // still ready: the next wait lists it again
            }
            ev->is_ready = true;
        }
    }
    for (int t = 0; t < KVO_SOCKET_EVENT_TYPE_COUNT; t++) {
        std::vector<kvo_socket_event_t *> &ready = m_ready[t];
        if (ready.empty())
            continue;
        // The tracker lists descriptors in its own order. Sorting restores registration order:
        // ready registrations with seq 9, 2 and 5 are called as 2, 5, 9, as the list walk would
        // do.
        std::sort(ready.begin(), ready.end(),
                  [](const kvo_socket_event_t *a, const kvo_socket_event_t *b) { return a->seq < b->seq; });
        bool ran = false;
        for (kvo_socket_event_t *ev : ready) {
            // Removed (or removed and registered again) by an earlier callback of this pass.
            if (!ev->is_ready || ev->status != KVO_EVENT_STATUS_ACTIVE)
                continue;
            fire(ev, count);
            ran = true;
        }
        // Those skipped above still carry the flag. Left set, it would make the collecting loop
        // pass over them at the next wait.
        for (kvo_socket_event_t *ev : ready)
            ev->is_ready = false;
        ready.clear();
        if (ran)
            m_event_type.fired |= static_cast<uint8_t>(1u << t);
    }
}

// Settles what the callbacks changed: DELETED registrations are freed and the others become
// ACTIVE. It must run after the last dispatch of a pass, when no walk or ready vector refers to
// them any more. Types without a pending bit are not walked.
void SocketEvents::post_process()
{
    m_event_type.fired = 0;
    for (int t = 0; t < KVO_SOCKET_EVENT_TYPE_COUNT; t++) {
        if (!(m_event_type.pending & (1u << t))) {
            continue;
        }
        for (kvo_list_node_t *n = m_events[t].list.head, *next; n; n = next) {
            next = n->next;
            kvo_socket_event_t *ev = event_of(n);
            if (ev->status == KVO_EVENT_STATUS_DELETED) {
                release_event(ev);
            } else {
                ev->status = KVO_EVENT_STATUS_ACTIVE;
            }
        }
    }
    m_event_type.pending = 0;
}

// Builds the tracker's watches again from the lists and stores fresh references. Readiness is
// cleared too, since it came from the earlier watches.
bool SocketEvents::reload_socket_tracking()
{
    FdTracker &tracker = *m_fds.cache;
    tracker.clear();
    const kvo_socket_t max = tracker.feature_max_sockfd();
    bool all_watched = true;
    for (int t = 0; t < KVO_SOCKET_EVENT_TYPE_COUNT; t++) {
        auto type = static_cast<kvo_socket_event_type_t>(t);
        for (kvo_list_node_t *n = m_events[t].list.head; n; n = n->next) {
            kvo_socket_event_t *ev = event_of(n);
            // A descriptor past the tracker's limit was reported when it was registered.
            ev->tracked = max >= 0 && ev->socket > max ? 0 : tracker.watch(ev->socket, type);
            ev->is_ready = false;
            // A reference of 0 counts as a failure when the descriptor is past the limit, or when
            // the tracker keeps its watches and refused this one.
            if (!ev->tracked && ((max >= 0 && ev->socket > max) || tracker.keeps_watches())) {
                all_watched = false;
            }
        }
    }
    m_fds.update = false;
    return all_watched;
}

// Asks the tracker about each watched registration and overwrites its flag, so readiness left from
// an earlier pass does not survive. All types are asked before the first callback runs.
void SocketEvents::update_ready()
{
    FdTracker &tracker = *m_fds.cache;
    for (int t = 0; t < KVO_SOCKET_EVENT_TYPE_COUNT; t++) {
        auto type = static_cast<kvo_socket_event_type_t>(t);
        for (kvo_list_node_t *n = m_events[t].list.head; n; n = n->next) {
            kvo_socket_event_t *ev = event_of(n);
            if (ev->tracked) {
                ev->is_ready = tracker.fd_is_ready(ev->tracked, type);
            }
        }
    }
}

// One round of the loop: bring the tracker up to date, wait until the limit, dispatch,
// post-process. The limit is an absolute time, and a timeout counts as success.
kvo_error_t SocketEvents::process(const kvo_utime_t *limit, kvo_event_loop_count_t *count)
{
    if (m_processing) {
        return KVO_ERR_INVALIDSTATE;
    }
    if (!m_fds.cache) {
        return KVO_ERR_NOTINITIALISED;
    }
    // Stays zero without a limit or when the limit has passed, which makes the wait a plain check.
    // A limit 2 seconds ahead gives a wait of 2 seconds.
    kvo_utime_t wait{};
    if (limit) {
        kvo_utime_t now = kvo_utime_now();
        if (kvo_utime_compare(*limit, now) > 0) {
            wait = kvo_utime_sub(*limit, now);
        }
    }
    if (m_fds.update && !reload_socket_tracking()) {
        // A descriptor select cannot watch is registered, or epoll refused a watch: rather than
        // go deaf on it, the set moves to a poll tracker, which watches every descriptor.
        if (m_fds.cache->feature_max_sockfd() >= 0) {
            m_saw_invalid = true;
        }
        // If no poll tracker can be made, the present one stays and the set waits on the
        // descriptors it could watch.
        if (auto poll = SocketEventsFactory::fdtracker_for_event_mode(EventMode::USE_POLL)) {
            m_fds.cache = std::move(poll);
            reload_socket_tracking();
        }
    }
    // Taken only after the possible move above, which may have released the previous tracker.
    FdTracker &tracker = *m_fds.cache;
    // With nothing to watch, the time up to the limit is slept away, so that a loop calling this
    // repeatedly does not spin.
    if (tracker.num_watches() == 0) {
        return kvo_usleep(&wait);
    }
    kvo_error_t err = tracker.wait_for_fds(&wait);
    if (count && (count->control.enable & KVO_EVENT_LOOP_COUNT_CONTROL__ENABLE) &&
        (count->control.enable & KVO_EVENT_LOOP_COUNT_CONTROL__TIMING)) {
        kvo_utime_get_for_timing(&count->time.select_done);
    }
    if (err == KVO_SUCCESS) {
        m_processing = true;
        if (tracker.keeps_watches()) {
            dispatch_ready_list(count);
        } else {
            update_ready();
            // READ, WRITE, EXCEPTION is the same order that dispatch_ready_list() follows, so the
            // choice of tracker does not alter the order of callbacks.
            process_one_type(KVO_SOCKET_EVENT_TYPE_READ, count);
            process_one_type(KVO_SOCKET_EVENT_TYPE_WRITE, count);
            process_one_type(KVO_SOCKET_EVENT_TYPE_EXCEPTION, count);
        }
        m_processing = false;
        if (count && (count->control.enable & KVO_EVENT_LOOP_COUNT_CONTROL__ENABLE) &&
            (count->control.enable & KVO_EVENT_LOOP_COUNT_CONTROL__SOCKET_CHECK)) {
            const kvo_utime_t zero{};
            // The callbacks may have changed the registrations, so the tracker is brought up to
            // date before a zero wait counts what is still ready.
            if (m_fds.update && !reload_socket_tracking()) {
                // Leave the move to a tracker that watches every descriptor to the next wait.
                m_fds.update = true;
            }
            count->socket_check.num_ready =
                tracker.wait_for_fds(&zero) == KVO_SUCCESS ? tracker.num_ready() : 0;
        }
        post_process();
        return KVO_SUCCESS;
    }
    if (err == KVO_ERR_DONE || err == KVO_ERR_TIMEDOUT) {
        // Nothing was dispatched, but registrations left NEW or DELETED by ext_process_one_type()
        // may still be waiting to be settled.
        post_process();
        return KVO_SUCCESS;
    }
    return err;
}

// Reports callbacks and changes to the loop.
class SocketEventHooksStd final : public ISocketEventHooks {
public:
    explicit SocketEventHooksStd(kvo_event_loop_t *loop) : m_loop(loop) {}
    void pre_callback() override
    {
        kvo_event_loop_hook_data_t data{0};
        kvo_event_loop_fire_pre_hook(m_loop, &data);
    }
    void post_callback() override
    {
        kvo_event_loop_hook_data_t data{0};
        kvo_event_loop_fire_post_hook(m_loop, &data);
    }
    void sockets_changed() override
    {
        kvo_event_loop_fire_changed(m_loop, KVO_EVENT_LOOP_CHANGE_FLAG__SOCKETS);
    }

private:
    // Borrowed: the loop must outlive these hooks.
    kvo_event_loop_t *m_loop;
};

} // namespace

// The loop's handle on its socket events. The set keeps a pointer to the hooks member, so the
// object must stay at one address for as long as the set uses it.
struct kvo_event_socket {
    explicit kvo_event_socket(kvo_event_loop_t *loop) : hooks(loop) {}
    std::shared_ptr<SocketEventsInterface> s;
    EventMode event_mode = default_event_mode;
    SocketEventHooksStd hooks;
    static constexpr EventMode default_event_mode = EventMode::USE_SELECT;
};

// ---- Factories ---------------------------------------------------------------------------------

namespace Tarvo::Platform {

std::shared_ptr<SocketEventsInterface>
SocketEventsInterface::create_with_tracker(std::shared_ptr<FdTracker> tracker) noexcept
{
    if (!tracker) {
        return nullptr;
    }
    try {
        return std::make_shared<SocketEvents>(std::move(tracker));
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<SocketEventsInterface> SocketEventsInterface::create_with_select() noexcept
{
    return create_with_tracker(kvo_fdtracker_new_select());
}

std::shared_ptr<FdTracker> SocketEventsFactory::fdtracker_for_event_mode(EventMode mode) noexcept
{
    switch (mode) {
    case EventMode::USE_SELECT:
        return kvo_fdtracker_new_select();
    case EventMode::USE_POLL:
        return kvo_fdtracker_new_poll(0);
    case EventMode::USE_EPOLL:
#if defined(__linux__)
        return kvo_fdtracker_new_epoll();
#else
        return nullptr;
#endif
    }
    return nullptr;
}

std::shared_ptr<SocketEventsInterface> SocketEventsFactory::create() noexcept
{
    return SocketEventsInterface::create_with_tracker(fdtracker_for_event_mode(m_mode));
}

std::shared_ptr<SocketEventsInterface> SocketEventsFactory::createWithHooks(ISocketEventHooks *hooks) noexcept
{
    auto set = create();
    if (set && hooks) {
        set->set_event_hooks(hooks);
    }
    return set;
}

kvo_error_t SocketEventsFactory::updateEvents(SocketEventsInterface &set) noexcept
{
    // The new tracker is made before the set is touched, so on failure the set goes on with the
    // one it has.
    auto tracker = fdtracker_for_event_mode(m_mode);
    if (!tracker) {
        return KVO_ERR_NOMEMORY;
    }
    set.set_fdtracker(std::move(tracker));
    return KVO_SUCCESS;
}

} // namespace Tarvo::Platform

// ---- The loop's own operations -----------------------------------------------------------------

extern "C" {

kvo_error_t kvo_event_socket_new(kvo_event_loop_t *loop, kvo_event_socket_t **sockets)
{
    if (!sockets) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *sockets = nullptr;
    auto *h = new (std::nothrow) kvo_event_socket_t(loop);
    if (!h) {
        return KVO_ERR_NOMEMORY;
    }
    // The hooks are installed at creation, so the first registration already reaches the loop as a
    // change.
    h->s = SocketEventsFactory(h->event_mode).createWithHooks(&h->hooks);
    if (!h->s) {
        delete h;
        return KVO_ERR_NOMEMORY;
    }
    *sockets = h;
    return KVO_SUCCESS;
}

kvo_error_t kvo_event_socket_delete(kvo_event_socket_t **sockets)
{
    if (!sockets) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Frees the remaining registrations without notifying the loop. A handle that is already null
    // is accepted, and the caller's pointer is cleared so that a second call does nothing.
    delete *sockets;
    *sockets = nullptr;
    return KVO_SUCCESS;
}

kvo_error_t kvo_event_socket_remove_all(kvo_event_socket_t *sockets)
{
    if (!sockets || !sockets->s) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    sockets->s->remove_all();
    return KVO_SUCCESS;
}

kvo_error_t kvo_event_socket_process(kvo_event_socket_t *sockets, const kvo_utime_t *limit,
                                     kvo_event_loop_count_t *count)
{
    if (!sockets || !sockets->s) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    return sockets->s->process(limit, count);
}

void kvo_event_socket_validate(kvo_event_socket_t *sockets)
{
    (void)sockets;
}
}

bool kvo_event_socket_is_processing(const kvo_event_socket_t *sockets)
{
    return sockets && sockets->s && sockets->s->is_processing();
}

// ---- Socket watches on the loop ----------------------------------------------------------------

namespace {

// Every socket-watch operation is refused while the loop's changed callback runs.
kvo_error_t set_of(kvo_event_loop_t *loop, SocketEventsInterface **set)
{
    if (!loop) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (kvo_event_loop_deny_access(loop)) {
        return KVO_ERR_INVALIDSTATE;
    }
    if (!loop->sockets || !loop->sockets->s) {
        return KVO_ERR_NOTINITIALISED;
    }
    *set = loop->sockets->s.get();
    return KVO_SUCCESS;
}

// The dispatching operations are also refused from inside any callback of the loop.
kvo_error_t dispatch_set_of(kvo_event_loop_t *loop, SocketEventsInterface **set)
{
    if (kvo_error_t err = set_of(loop, set)) {
        return err;
    }
    // A nested dispatch would run callbacks inside a callback, and changing the tracker there
    // would pull it from under the running pass.
    if (loop->processing || loop->deleting || kvo_event_loop__in_callback(loop)) {
        return KVO_ERR_INVALIDSTATE;
    }
    return KVO_SUCCESS;
}

uint32_t type_bit(kvo_socket_event_type_t type)
{
    return 1u << type;
}

} // namespace

kvo_error_t Tarvo::Platform::kvo_event_loop_sockets__use_mode(kvo_event_loop_t *loop, EventMode mode)
{
    SocketEventsInterface *set;
    if (kvo_error_t err = dispatch_set_of(loop, &set)) {
        return err;
    }
    // Asking for the recorded mode does nothing. The mode is recorded only after a successful
    // change, so a failed request can be tried again.
    if (loop->sockets->event_mode == mode) {
        return KVO_SUCCESS;
    }
    kvo_error_t err = SocketEventsFactory(mode).updateEvents(*set);
    if (!err) {
        loop->sockets->event_mode = mode;
    }
    return err;
}

extern "C" {

kvo_error_t kvo_event_loop_socket_update(kvo_event_loop_t *loop, kvo_socket_t s, kvo_socket_event_type_t type,
                                         kvo_socket_event_fn *fn, void *user, kvo_event_loop_update_t update)
{
    SocketEventsInterface *set;
    if (kvo_error_t err = set_of(loop, &set)) {
        return err;
    }
    // Registrations can still be removed while the loop is being deleted, but not added. Only the
    // owning thread may change them, since the set takes no lock.
    if ((fn && loop->deleting) || !pthread_equal(loop->owner, pthread_self())) {
        return KVO_ERR_INVALIDSTATE;
    }
    return set->updateEvent(s, type, fn, user, update);
}

uint32_t kvo_event_loop_sockets_have_changed(kvo_event_loop_t *loop)
{
    SocketEventsInterface *set;
    kvo_error_t err = set_of(loop, &set);
    if (err == KVO_ERR_INVALIDSTATE) {
        return KVO_ERR_INVALIDSTATE;
    }
    return err ? 0 : set->get_sockets_have_changed();
}

uint32_t kvo_event_loop_sockets__num_for_event(kvo_event_loop_t *loop, kvo_socket_event_type_t type)
{
    SocketEventsInterface *set;
    if (set_of(loop, &set)) {
        return 0;
    }
    return set->num_fds_for_event(type);
}

kvo_error_t kvo_event_loop_sockets__get_for_event(kvo_event_loop_t *loop, kvo_socket_event_type_t type,
                                                  kvo_socket_t *sockets, uint32_t *n)
{
    SocketEventsInterface *set;
    if (kvo_error_t err = set_of(loop, &set)) {
        return err;
    }
    kvo_error_t err = set->get_fds_for_event(type, sockets, n);
    // A caller whose array was too small gets KVO_ERR_TRUNCATED and the type stays marked changed,
    // so it can enlarge the array to the returned number and ask again.
    if (err == KVO_SUCCESS) {
        set->clear_changed(type_bit(type));
    }
    return err;
}

kvo_error_t kvo_event_loop_sockets__process_for_sockets(kvo_event_loop_t *loop, kvo_socket_event_type_t type,
                                                        const kvo_socket_t *sockets, uint32_t num,
                                                        kvo_event_loop_count_t *counts)
{
    SocketEventsInterface *set;
    if (kvo_error_t err = dispatch_set_of(loop, &set)) {
        return err;
    }
    if (!valid_type(type) || (!sockets && num)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Marks left from an earlier call are dropped first, so that only the sockets named here are
    // called.
    set->ext_reset_ready(type);
    for (uint32_t i = 0; i < num; i++) {
        // The result is ignored on purpose: a socket that is no longer registered is passed over.
        // For the list 5, 9, 9 the second 9 only sets a flag that is already set, so its callback
        // runs once.
        set->ext_set_fd_is_ready(type, sockets[i]);
    }
    // Makes dispatch_set_of() refuse another dispatch on this loop until the callbacks have
    // returned.
    loop->processing = true;
    kvo_error_t err = set->ext_process_one_type(type, counts);
    loop->processing = false;
    return err;
}

kvo_error_t kvo_event_loop_sockets_get(kvo_event_loop_t *loop, kvo_socket_event_type_t type,
                                       kvo_fdset_ref_t *fds)
{
    SocketEventsInterface *set;
    if (kvo_error_t err = set_of(loop, &set)) {
        return err;
    }
    if (!fds || !valid_type(type)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_error_t err = set->export_fds(type, *fds);
    // A truncated export leaves the type marked changed: the caller's sets are incomplete.
    if (err == KVO_SUCCESS) {
        set->clear_changed(type_bit(type));
    }
    return err;
}

kvo_error_t kvo_event_loop_process_socket_fds(kvo_event_loop_t *loop, kvo_socket_event_type_t type,
                                              kvo_fdset_ref_t *fds, kvo_event_loop_count_t *counts)
{
    SocketEventsInterface *set;
    if (kvo_error_t err = dispatch_set_of(loop, &set)) {
        return err;
    }
    if (!valid_type(type) || !fds || !fds->fdset || !fds->limit) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    set->ext_reset_ready(type);
    // Changes the caller's fd set: the bits of matched sockets are cleared, so a caller that still
    // needs them must keep a copy.
    set->ext_set_ready_from(type, *fds);
    loop->processing = true;
    kvo_error_t err = set->ext_process_one_type(type, counts);
    loop->processing = false;
    return err;
}

// Ends a round of the per-type process calls. Until it runs, registrations added by their
// callbacks stay NEW and are not dispatched, and those they removed stay in the lists.
kvo_error_t kvo_event_loop_process_sockets_done(kvo_event_loop_t *loop)
{
    SocketEventsInterface *set;
    if (kvo_error_t err = dispatch_set_of(loop, &set)) {
        return err;
    }
    return set->ext_post_process();
}

kvo_error_t kvo_event_loop_sockets__use_select(kvo_event_loop_t *loop)
{
    return kvo_event_loop_sockets__use_mode(loop, EventMode::USE_SELECT);
}

kvo_error_t kvo_event_loop_sockets__use_poll(kvo_event_loop_t *loop)
{
    (void)loop;
    return KVO_ERR_NOTSUPPORTED;
}

kvo_bool_t kvo_event_loop__has_invalid_sockets(kvo_event_loop_t *loop)
{
    // Reads the state without set_of(), so the answer is also available while the loop's changed
    // callback runs.
    return loop && loop->sockets && loop->sockets->s && loop->sockets->s->status_has_invalid_sockets();
}

kvo_socket_t kvo_event_loop_sockets__largest_invalid(kvo_event_loop_t *loop)
{
    if (!loop || !loop->sockets || !loop->sockets->s) {
        return -1;
    }
    return loop->sockets->s->largest_invalid();
}

kvo_socket_t kvo_event_loop_sockets_feature__max_sockfd(kvo_event_loop_t *loop)
{
    if (!loop || !loop->sockets || !loop->sockets->s) {
        return -1;
    }
    return loop->sockets->s->feature_max_sockfd();
}

kvo_bool_t kvo_event_loop_sockets_feature__validate_on_add(kvo_event_loop_t *loop)
{
    (void)loop;
    return false;
}
}
