// Timers. Armed timers live in a binary min-heap ordered by (due time, arming sequence), so the
// earliest fires first and timers due at the same time fire in the order they were armed, with
// O(log n) arming, removal and firing whatever order the due times come in.
//
// During a timer pass the heap only shrinks from the top: a timer armed, re-armed or fired
// (recurring) in the pass goes to the pass's deferred list and is inserted when the pass ends, so
// it never fires twice in one pass.

#include "kvo_event_loop_internal.h"

#include <new>
#include <vector>

namespace {

constexpr uint32_t kNotInHeap = UINT32_MAX;

struct HeapEntry {
    int64_t key;  // due time in microseconds
    uint64_t seq; // arming order, for ties
    kvo_timer_event_t *timer;
};

inline bool earlier(const HeapEntry &a, const HeapEntry &b)
{
    return a.key < b.key || (a.key == b.key && a.seq < b.seq);
}

} // namespace

struct kvo_timer_event {
    kvo_event_timer_t *parent; // NULL once the loop is gone (static timers only)
    kvo_timer_event_fn *fn;
    void *user;
    uint32_t flags;
    kvo_utime_t time;
    kvo_utime_t interval; // zero for a one-shot timer
    kvo_event_status_t status;
    kvo_list_node_t list;    // the deferred list of a pass
    kvo_list_node_t statics; // the store's list of static timers
    uint32_t heap_index;
    bool removed;            // removal requested during a pass
};

struct kvo_event_timer {
    kvo_event_loop_t *loop;
    std::vector<HeapEntry> heap;
    uint64_t seq;
    kvo_list_t *processing; // the deferred list while a pass runs, else NULL
    kvo_list_t deferred;
    kvo_timer_event_t *current; // the timer whose callback runs
    kvo_list_t statics;
};

namespace {

bool is_static(const kvo_timer_event_t *t)
{
    return (t->flags & KVO_TIMER_EVENT_FLAG_STATIC_ALLOC) != 0;
}

void heap_place(kvo_event_timer_t *ts, uint32_t i, const HeapEntry &e)
{
    ts->heap[i] = e;
    e.timer->heap_index = i;
}

void sift_up(kvo_event_timer_t *ts, uint32_t i, HeapEntry e)
{
    while (i > 0) {
        uint32_t parent = (i - 1) / 2;
        if (!earlier(e, ts->heap[parent])) {
            break;
        }
        heap_place(ts, i, ts->heap[parent]);
        i = parent;
    }
    heap_place(ts, i, e);
}

void sift_down(kvo_event_timer_t *ts, uint32_t i, HeapEntry e)
{
    const uint32_t n = static_cast<uint32_t>(ts->heap.size());
    for (;;) {
        uint32_t child = 2 * i + 1;
        if (child >= n) {
            break;
        }
        if (child + 1 < n && earlier(ts->heap[child + 1], ts->heap[child])) {
            child++;
        }
        if (!earlier(ts->heap[child], e)) {
            break;
        }
        heap_place(ts, i, ts->heap[child]);
        i = child;
    }
    heap_place(ts, i, e);
}

void heap_erase(kvo_event_timer_t *ts, kvo_timer_event_t *t)
{
    uint32_t i = t->heap_index;
    if (i == kNotInHeap) {
        return;
    }
    t->heap_index = kNotInHeap;
    HeapEntry last = ts->heap.back();
    ts->heap.pop_back();
    if (i == ts->heap.size()) {
        return;
    }
    if (i > 0 && earlier(last, ts->heap[(i - 1) / 2])) {
        sift_up(ts, i, last);
    } else {
        sift_down(ts, i, last);
    }
}

kvo_timer_event_t *heap_pop(kvo_event_timer_t *ts)
{
    kvo_timer_event_t *t = ts->heap.front().timer;
    heap_erase(ts, t);
    return t;
}

// Sorted insertion; the caller has made room (reserve_one). Fires the loop's changed callback
// when the timer became the earliest outside a pass.
void insert_sorted(kvo_event_timer_t *ts, kvo_timer_event_t *t)
{
    HeapEntry e{kvo_ut::key(t->time), ts->seq++, t};
    ts->heap.push_back(e);
    sift_up(ts, static_cast<uint32_t>(ts->heap.size() - 1), e);
    if (t->heap_index == 0 && !ts->processing) {
        kvo_event_loop_fire_changed(ts->loop, KVO_EVENT_LOOP_CHANGE_FLAG__TIMEOUT);
    }
}

bool reserve_one(kvo_event_timer_t *ts)
{
    try {
        if (ts->heap.size() == ts->heap.capacity()) {
            ts->heap.reserve(ts->heap.empty() ? 16 : ts->heap.size() * 2);
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void free_timer(kvo_timer_event_t *t)
{
    kvo_list_remove(&t->list);
    kvo_list_remove(&t->statics);
    delete t;
}

// Re-links a timer after its due time changed (timer_event_update_common).
kvo_error_t timer_event_update_common(kvo_timer_event_t *t)
{
    kvo_event_timer_t *ts = t->parent;
    if (ts->processing) {
        heap_erase(ts, t);
        t->status = KVO_EVENT_STATUS_REPLACED;
        if (!t->list.list) {
            kvo_list_insert_tail(ts->processing, &t->list);
        }
        return KVO_SUCCESS;
    }
    heap_erase(ts, t);
    if (!reserve_one(ts)) {
        t->status = KVO_EVENT_STATUS_STOPPED;
        return KVO_ERR_NOMEMORY;
    }
    t->status = KVO_EVENT_STATUS_ACTIVE;
    insert_sorted(ts, t);
    return KVO_SUCCESS;
}

kvo_error_t check_interval(const kvo_utime_t *interval, kvo_utime_t *out)
{
    if (!interval) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_utime_t n = kvo_ut::normalised(*interval);
    if (!kvo_ut::is_positive(n) || n.tv_usec < 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *out = n;
    return KVO_SUCCESS;
}

kvo_utime_t due_time(const kvo_utime_t *when, const kvo_utime_t *delay)
{
    kvo_utime_t t = when ? kvo_ut::normalised(*when) : kvo_ut::now();
    if (delay) {
        t = kvo_ut::add(t, kvo_ut::normalised(*delay));
    }
    return t;
}

kvo_error_t add_timer(kvo_event_loop_t *loop, kvo_timer_event_fn *fn, void *user, uint32_t flags,
                      const kvo_utime_t *time, const kvo_utime_t &interval, kvo_timer_event_t **out)
{
    kvo_event_timer_t *ts = loop->timers;
    auto *t = new (std::nothrow) kvo_timer_event_t{};
    if (!t) {
        return KVO_ERR_NOMEMORY;
    }
    t->parent = ts;
    t->fn = fn;
    t->user = user;
    t->flags = flags;
    t->interval = interval;
    t->heap_index = kNotInHeap;
    t->list.data = t;
    t->statics.data = t;
    if (!time) {
        t->status = KVO_EVENT_STATUS_STOPPED;
    } else if (ts->processing) {
        t->time = *time;
        t->status = KVO_EVENT_STATUS_NEW;
        kvo_list_insert_tail(ts->processing, &t->list);
    } else {
        if (!reserve_one(ts)) {
            delete t;
            return KVO_ERR_NOMEMORY;
        }
        t->time = *time;
        t->status = KVO_EVENT_STATUS_ACTIVE;
        insert_sorted(ts, t);
    }
    if (is_static(t)) {
        kvo_list_insert_tail(&ts->statics, &t->statics);
    }
    *out = t;
    return KVO_SUCCESS;
}

// The hook-wrapped call.
void fire_timer_callback(kvo_event_timer_t *ts, kvo_timer_event_t *t)
{
    kvo_event_loop__call_hooked(ts->loop, [t] { t->fn(KVO_EVENT_CAUSE_FIRED, t); });
}

kvo_error_t loop_timers(kvo_event_loop_t *loop)
{
    if (!loop || !loop->timers) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (loop->deleting) {
        return KVO_ERR_INVALIDSTATE;
    }
    return KVO_SUCCESS;
}

} // namespace

// ---- Store operations used by the loop ---------------------------------------------------------

kvo_error_t kvo_event_timer_new(kvo_event_loop_t *loop, kvo_event_timer_t **timers)
{
    auto *ts = new (std::nothrow) kvo_event_timer_t{};
    if (!ts) {
        return KVO_ERR_NOMEMORY;
    }
    ts->loop = loop;
    *timers = ts;
    return KVO_SUCCESS;
}

kvo_error_t kvo_event_timer_process(kvo_event_timer_t *ts, const kvo_utime_t &now, uint32_t *count)
{
    if (count) {
        *count = 0;
    }
    if (ts->processing) {
        return KVO_ERR_INVALIDSTATE;
    }
    ts->deferred = kvo_list_t{};
    ts->processing = &ts->deferred;
    const int64_t now_key = kvo_ut::key(now);

    while (!ts->heap.empty() && ts->heap.front().key <= now_key) {
        kvo_timer_event_t *t = heap_pop(ts);
        ts->current = t;
        const bool recurring = kvo_timer_event_is_recurring(t);
        if (recurring) {
            t->status = KVO_EVENT_STATUS_FIRED;
        } else {
            t->status = is_static(t) ? KVO_EVENT_STATUS_STOPPED : KVO_EVENT_STATUS_DELETED;
        }
        fire_timer_callback(ts, t);
        if (count) {
            (*count)++;
        }
        ts->current = nullptr;
        // Only a timer still in its fired state is advanced: a callback that re-armed, stopped
        // or removed it keeps what it did.
        if (recurring && t->status == KVO_EVENT_STATUS_FIRED && !t->removed) {
            t->time = kvo_ut::add(now, t->interval);
            kvo_list_insert_tail(ts->processing, &t->list);
        } else if (t->status == KVO_EVENT_STATUS_DELETED && !t->list.list) {
            free_timer(t);
        }
    }

    kvo_error_t result = KVO_SUCCESS;
    while (ts->deferred.head) {
        kvo_timer_event_t *t = static_cast<kvo_timer_event_t *>(kvo_list_remove(ts->deferred.head)->data);
        switch (t->status) {
        case KVO_EVENT_STATUS_DELETED:
            free_timer(t);
            continue;
        case KVO_EVENT_STATUS_STOPPED:
            continue;
        case KVO_EVENT_STATUS_ACTIVE:
            result = KVO_ERR_INVALIDSTATE;
            break;
        default:
            break;
        }
        if (!reserve_one(ts)) {
            // Without room the timer cannot stay armed; a static one is left stopped for its
            // owner, one of the loop's own is dropped.
            if (is_static(t)) {
                t->status = KVO_EVENT_STATUS_STOPPED;
            } else {
                free_timer(t);
            }
            result = KVO_ERR_NOMEMORY;
            continue;
        }
        t->status = KVO_EVENT_STATUS_ACTIVE;
        insert_sorted(ts, t);
    }
    ts->processing = nullptr;
    return result;
}

void kvo_event_timer_update_limit(const kvo_event_timer_t *ts, kvo_utime_t *limit)
{
    if (!ts->heap.empty()) {
        const kvo_utime_t &first = ts->heap.front().timer->time;
        if (kvo_ut::compare(first, *limit) < 0) {
            *limit = first;
        }
    }
}

void kvo_event_timer_remove_all(kvo_event_timer_t *ts)
{
    for (HeapEntry &e : ts->heap) {
        kvo_timer_event_t *t = e.timer;
        t->heap_index = kNotInHeap;
        if (is_static(t)) {
            t->status = KVO_EVENT_STATUS_STOPPED;
        } else {
            delete t;
        }
    }
    ts->heap.clear();
    // Static timers are their owners': detach them so a later kvo_timer_event_remove frees them
    // without touching the store.
    while (ts->statics.head) {
        kvo_timer_event_t *t = static_cast<kvo_timer_event_t *>(kvo_list_remove(ts->statics.head)->data);
        t->parent = nullptr;
        t->status = KVO_EVENT_STATUS_STOPPED;
    }
}

kvo_error_t kvo_event_timer_delete(kvo_event_timer_t *ts)
{
    if (!ts) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (ts->processing) {
        return KVO_ERR_INVALIDSTATE;
    }
    kvo_event_timer_remove_all(ts);
    delete ts;
    return KVO_SUCCESS;
}

void kvo_event_timer_validate(const kvo_event_timer_t *ts)
{
    (void)ts;
}

// ---- Public timer interface --------------------------------------------------------------------

extern "C" {

kvo_error_t kvo_event_loop_timer_add_single(kvo_event_loop_t *loop, kvo_timer_event_fn *fn, const kvo_utime_t *when,
                                            const kvo_utime_t *delay, void *user, kvo_timer_event_t **timer)
{
    if (timer) {
        *timer = nullptr;
    }
    if (!timer || !fn || (!when && !delay)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (kvo_error_t err = loop_timers(loop)) {
        return err;
    }
    kvo_utime_t t = due_time(when, delay);
    return add_timer(loop, fn, user, 0, &t, kvo_utime_t{}, timer);
}

kvo_error_t kvo_event_loop_timer_add_recurring(kvo_event_loop_t *loop, kvo_timer_event_fn *fn,
                                               const kvo_utime_t *first, const kvo_utime_t *interval, void *user,
                                               kvo_timer_event_t **timer)
{
    if (timer) {
        *timer = nullptr;
    }
    kvo_utime_t iv{};
    if (!timer || !fn || check_interval(interval, &iv)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (kvo_error_t err = loop_timers(loop)) {
        return err;
    }
    kvo_utime_t t = first ? kvo_ut::normalised(*first) : kvo_ut::add(kvo_ut::now(), iv);
    return add_timer(loop, fn, user, 0, &t, iv, timer);
}

kvo_error_t kvo_event_loop_timer_alloc(kvo_event_loop_t *loop, kvo_timer_event_fn *fn, void *user,
                                       kvo_timer_event_t **timer)
{
    if (timer) {
        *timer = nullptr;
    }
    if (!timer || !fn) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (kvo_error_t err = loop_timers(loop)) {
        return err;
    }
    return add_timer(loop, fn, user, KVO_TIMER_EVENT_FLAG_STATIC_ALLOC, nullptr, kvo_utime_t{}, timer);
}

kvo_error_t kvo_timer_event_update_single(kvo_timer_event_t *timer, const kvo_utime_t *when, const kvo_utime_t *delay)
{
    if (!timer || (!when && !delay)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (!timer->parent) {
        return KVO_ERR_NOTINITIALISED;
    }
    if (timer->removed) {
        return KVO_ERR_INVALIDSTATE;
    }
    timer->time = due_time(when, delay);
    timer->interval = kvo_utime_t{};
    return timer_event_update_common(timer);
}

kvo_error_t kvo_timer_event_update_recurring(kvo_timer_event_t *timer, const kvo_utime_t *first,
                                             const kvo_utime_t *interval)
{
    kvo_utime_t iv{};
    if (!timer || check_interval(interval, &iv)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (!timer->parent) {
        return KVO_ERR_NOTINITIALISED;
    }
    if (timer->removed) {
        return KVO_ERR_INVALIDSTATE;
    }
    timer->interval = iv;
    timer->time = first ? kvo_ut::normalised(*first) : kvo_ut::add(kvo_ut::now(), iv);
    return timer_event_update_common(timer);
}

kvo_error_t kvo_timer_event_stop(kvo_timer_event_t *timer)
{
    if (!timer || !is_static(timer)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (timer->status == KVO_EVENT_STATUS_STOPPED) {
        return KVO_SUCCESS;
    }
    timer->status = KVO_EVENT_STATUS_STOPPED;
    if (timer->parent) {
        // A timer on the deferred list of a running pass is dropped when the pass ends.
        heap_erase(timer->parent, timer);
    }
    return KVO_SUCCESS;
}

kvo_error_t kvo_timer_event_remove(kvo_timer_event_t *timer)
{
    if (!timer) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_event_timer_t *ts = timer->parent;
    if (!ts) {
        delete timer;
        return KVO_SUCCESS;
    }
    if (timer->removed) {
        return KVO_ERR_INVALIDSTATE;
    }
    heap_erase(ts, timer);
    // The timer being called, or one waiting on the pass's deferred list, is still referenced by
    // the pass: it is freed when the pass lets go of it.
    if (ts->processing && (timer == ts->current || timer->list.list)) {
        timer->status = KVO_EVENT_STATUS_DELETED;
        timer->removed = true;
        return KVO_SUCCESS;
    }
    free_timer(timer);
    return KVO_SUCCESS;
}

kvo_bool_t kvo_timer_event_is_active(const kvo_timer_event_t *timer)
{
    if (!timer || !is_static(timer)) {
        return false;
    }
    return timer->status == KVO_EVENT_STATUS_ACTIVE || timer->status == KVO_EVENT_STATUS_FIRED ||
           timer->status == KVO_EVENT_STATUS_REPLACED;
}

kvo_bool_t kvo_timer_event_is_recurring(const kvo_timer_event_t *timer)
{
    return timer && (timer->interval.tv_sec != 0 || timer->interval.tv_usec != 0);
}

kvo_bool_t kvo_timer_event_is_static(const kvo_timer_event_t *timer)
{
    return timer && is_static(timer);
}

const kvo_utime_t *kvo_timer_event_time(const kvo_timer_event_t *timer)
{
    if (!timer || timer->status == KVO_EVENT_STATUS_STOPPED) {
        return nullptr;
    }
    return &timer->time;
}

kvo_event_status_t kvo_timer_event_status(const kvo_timer_event_t *timer)
{
    return timer ? timer->status : KVO_EVENT_STATUS_STOPPED;
}

void *kvo_timer_event_user(const kvo_timer_event_t *timer)
{
    return timer ? timer->user : nullptr;
}

kvo_error_t kvo_timer_event_set_user(kvo_timer_event_t *timer, void *user)
{
    if (!timer) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    timer->user = user;
    return KVO_SUCCESS;
}

kvo_error_t kvo_timer_event_set_fn(kvo_timer_event_t *timer, kvo_timer_event_fn *fn)
{
    if (!timer || !fn) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    timer->fn = fn;
    return KVO_SUCCESS;
}

kvo_error_t kvo_timer_event_set_tag(kvo_timer_event_t *timer, const char *func, uint32_t tag)
{
    (void)timer;
    (void)func;
    (void)tag;
    return KVO_SUCCESS;
}

uint32_t kvo_timer_event_tag(const kvo_timer_event_t *timer)
{
    (void)timer;
    return 0;
}

const char *kvo_timer_event_tag_func(const kvo_timer_event_t *timer)
{
    (void)timer;
    return nullptr;
}

}
