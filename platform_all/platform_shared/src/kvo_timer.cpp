// Timers. Armed timers live in a 4-ary min-heap ordered by (due time, arming sequence), so the
// earliest fires first and timers due at the same time fire in the order they were armed, with
// O(log n) arming, removal and firing whatever order the due times come in.
//
// Each timer has a slot number, and the heap position of each slot is kept in a dense array:
// moving entries never writes into the scattered timer records, which keeps large timer sets
// cache-friendly.
//
// During a timer pass the heap only shrinks from the top: a timer armed, re-armed or fired
// (recurring) in the pass goes to the pass's deferred list and is inserted when the pass ends, so
// it never fires twice in one pass.

#include "kvo_event_loop_internal.h"

#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KVO_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KVO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KVO_POISON(p, n) ((void)(p), (void)(n))
#define KVO_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr uint32_t kNotInHeap = UINT32_MAX;

struct HeapEntry {
    int64_t key;   // due time in microseconds
    uint32_t seq;  // arming order, for ties; compared modulo 2^32
    uint32_t slot; // the timer's slot
    kvo_timer_event_t *timer;
};

// Sequence numbers are compared as a wrapping difference: ties are ordered correctly as long as
// two timers due at the same microsecond were armed fewer than 2^31 armings apart.
inline bool earlier(const HeapEntry &a, const HeapEntry &b)
{
    return a.key < b.key || (a.key == b.key && static_cast<int32_t>(a.seq - b.seq) < 0);
}

} // namespace

// Kept small: with many timers, fetching the records dominates the cost.
struct kvo_timer_event {
    kvo_event_timer_t *parent; // NULL once the loop is gone (static timers only)
    kvo_timer_event_fn *fn;
    void *user;
    kvo_utime_t time;
    kvo_utime_t interval; // zero for a one-shot timer
    uint32_t flags;
    kvo_event_status_t status;
    uint32_t slot;         // for the life of the record, also while it is spare
    uint32_t static_index; // position in the store's list of static timers
    bool deferred;         // on the deferred list of the running pass
    bool removed;          // removal requested during a pass
};

struct kvo_event_timer {
    kvo_event_loop_t *loop;
    std::vector<HeapEntry> heap;
    std::vector<uint32_t> pos; // heap position by slot, kNotInHeap when none
    uint32_t seq;
    bool processing;                           // a timer pass runs
    std::vector<kvo_timer_event_t *> deferred; // armed or fired during the pass, in that order
    kvo_timer_event_t *current;                // the timer whose callback runs
    std::vector<kvo_timer_event_t *> statics;  // every static timer, for detaching them
    // Freed timers kept for reuse: firing and arming many timers then costs no allocation. The
    // store never holds more than the most timers that were alive at once.
    std::vector<kvo_timer_event_t *> spare;
};

namespace {

bool is_static(const kvo_timer_event_t *t)
{
    return (t->flags & KVO_TIMER_EVENT_FLAG_STATIC_ALLOC) != 0;
}

void heap_place(kvo_event_timer_t *ts, uint32_t i, const HeapEntry &e)
{
    ts->heap[i] = e;
    ts->pos[e.slot] = i;
}

uint32_t &heap_pos(kvo_event_timer_t *ts, const kvo_timer_event_t *t)
{
    return ts->pos[t->slot];
}

// A 4-ary heap: half the levels of a binary heap, so fewer entries (and fewer timers' indexes)
// move per operation.
constexpr uint32_t kArity = 4;

void sift_up(kvo_event_timer_t *ts, uint32_t i, HeapEntry e)
{
    while (i > 0) {
        uint32_t parent = (i - 1) / kArity;
        if (!earlier(e, ts->heap[parent])) {
            break;
        }
        heap_place(ts, i, ts->heap[parent]);
        i = parent;
    }
    heap_place(ts, i, e);
}

// Without branches: with random due times every comparison is a coin toss, and mispredicted
// branches would dominate the cost of large heaps.
inline bool earlier_nb(const HeapEntry &a, const HeapEntry &b)
{
    return (a.key < b.key) | ((a.key == b.key) & (static_cast<int32_t>(a.seq - b.seq) < 0));
}

void sift_down(kvo_event_timer_t *ts, uint32_t i, HeapEntry e)
{
    const uint32_t n = static_cast<uint32_t>(ts->heap.size());
    const HeapEntry *h = ts->heap.data();
    for (;;) {
        uint32_t first = kArity * i + 1;
        if (first >= n) {
            break;
        }
        uint32_t best;
        if (first + kArity <= n) {
            uint32_t b01 = earlier_nb(h[first + 1], h[first]) ? first + 1 : first;
            uint32_t b23 = earlier_nb(h[first + 3], h[first + 2]) ? first + 3 : first + 2;
            best = earlier_nb(h[b23], h[b01]) ? b23 : b01;
        } else {
            best = first;
            for (uint32_t c = first + 1; c < n; c++) {
                best = earlier_nb(h[c], h[best]) ? c : best;
            }
        }
        if (!earlier(h[best], e)) {
            break;
        }
        heap_place(ts, i, h[best]);
        i = best;
    }
    heap_place(ts, i, e);
}

void heap_erase(kvo_event_timer_t *ts, kvo_timer_event_t *t)
{
    uint32_t i = heap_pos(ts, t);
    if (i == kNotInHeap) {
        return;
    }
    heap_pos(ts, t) = kNotInHeap;
    HeapEntry last = ts->heap.back();
    ts->heap.pop_back();
    if (i == ts->heap.size()) {
        return;
    }
    if (i > 0 && earlier(last, ts->heap[(i - 1) / kArity])) {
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
    HeapEntry e{kvo_utime_to_us(t->time), ts->seq++, t->slot, t};
    ts->heap.push_back(e);
    sift_up(ts, static_cast<uint32_t>(ts->heap.size() - 1), e);
    if (heap_pos(ts, t) == 0 && !ts->processing) {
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

kvo_timer_event_t *alloc_timer(kvo_event_timer_t *ts)
{
    if (!ts->spare.empty()) {
        kvo_timer_event_t *t = ts->spare.back();
        ts->spare.pop_back();
        if (!ts->spare.empty()) {
            // The next arming will take this one: have it fetched meanwhile.
            __builtin_prefetch(ts->spare.back(), 1);
        }
        KVO_UNPOISON(t, sizeof *t);
        uint32_t slot = t->slot;
        *t = kvo_timer_event_t{};
        t->slot = slot;
        return t;
    }
    if (ts->pos.size() >= kNotInHeap - 1) {
        return nullptr;
    }
    auto *t = new (std::nothrow) kvo_timer_event_t{};
    if (!t) {
        return nullptr;
    }
    try {
        ts->pos.push_back(kNotInHeap);
    } catch (const std::bad_alloc &) {
        delete t;
        return nullptr;
    }
    t->slot = static_cast<uint32_t>(ts->pos.size() - 1);
    return t;
}

void release_timer(kvo_event_timer_t *ts, kvo_timer_event_t *t)
{
    if (ts && ts->spare.size() < ts->spare.capacity()) {
        ts->spare.push_back(t);
        KVO_POISON(t, sizeof *t);
        return;
    }
    if (ts) {
        try {
            ts->spare.reserve(ts->spare.empty() ? 16 : ts->spare.size() * 2);
            ts->spare.push_back(t);
            KVO_POISON(t, sizeof *t);
            return;
        } catch (const std::bad_alloc &) {
        }
    }
    delete t;
}

// Appends to the pass's deferred list; false when memory is short.
bool defer(kvo_event_timer_t *ts, kvo_timer_event_t *t)
{
    if (t->deferred) {
        return true;
    }
    try {
        ts->deferred.push_back(t);
    } catch (const std::bad_alloc &) {
        return false;
    }
    t->deferred = true;
    return true;
}

void forget_static(kvo_event_timer_t *ts, kvo_timer_event_t *t)
{
    if (!ts || !is_static(t) || t->static_index >= ts->statics.size() || ts->statics[t->static_index] != t) {
        return;
    }
    kvo_timer_event_t *last = ts->statics.back();
    ts->statics[t->static_index] = last;
    last->static_index = t->static_index;
    ts->statics.pop_back();
}

void free_timer(kvo_timer_event_t *t)
{
    forget_static(t->parent, t);
    release_timer(t->parent, t);
}

// Re-links a timer after its due time changed (timer_event_update_common).
kvo_error_t timer_event_update_common(kvo_timer_event_t *t)
{
    kvo_event_timer_t *ts = t->parent;
    if (ts->processing) {
        heap_erase(ts, t);
        if (!defer(ts, t)) {
            t->status = KVO_EVENT_STATUS_STOPPED;
            return KVO_ERR_NOMEMORY;
        }
        t->status = KVO_EVENT_STATUS_REPLACED;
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
    kvo_utime_t n = kvo_utime_normalised(*interval);
    if (!kvo_utime_is_positive(n) || n.tv_usec < 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *out = n;
    return KVO_SUCCESS;
}

kvo_utime_t due_time(const kvo_utime_t *when, const kvo_utime_t *delay)
{
    kvo_utime_t t = when ? kvo_utime_normalised(*when) : kvo_utime_now();
    if (delay) {
        t = kvo_utime_add(t, kvo_utime_normalised(*delay));
    }
    return t;
}

kvo_error_t add_timer(kvo_event_loop_t *loop, kvo_timer_event_fn *fn, void *user, uint32_t flags,
                      const kvo_utime_t *time, const kvo_utime_t &interval, kvo_timer_event_t **out)
{
    kvo_event_timer_t *ts = loop->timers;
    kvo_timer_event_t *t = alloc_timer(ts);
    if (!t) {
        return KVO_ERR_NOMEMORY;
    }
    t->parent = ts;
    t->fn = fn;
    t->user = user;
    t->flags = flags;
    t->interval = interval;
    if (is_static(t)) {
        try {
            ts->statics.push_back(t);
        } catch (const std::bad_alloc &) {
            release_timer(ts, t);
            return KVO_ERR_NOMEMORY;
        }
        t->static_index = static_cast<uint32_t>(ts->statics.size() - 1);
    }
    if (!time) {
        t->status = KVO_EVENT_STATUS_STOPPED;
    } else if (ts->processing) {
        if (!defer(ts, t)) {
            free_timer(t);
            return KVO_ERR_NOMEMORY;
        }
        t->time = *time;
        t->status = KVO_EVENT_STATUS_NEW;
    } else {
        if (!reserve_one(ts)) {
            free_timer(t);
            return KVO_ERR_NOMEMORY;
        }
        t->time = *time;
        t->status = KVO_EVENT_STATUS_ACTIVE;
        insert_sorted(ts, t);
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
    ts->deferred.clear();
    ts->processing = true;
    kvo_error_t result = KVO_SUCCESS;
    const int64_t now_key = kvo_utime_to_us(now);

    while (!ts->heap.empty() && ts->heap.front().key <= now_key) {
        kvo_timer_event_t *t = heap_pop(ts);
        if (!ts->heap.empty()) {
            // The next timer to fire is known now: fetch its record while this one runs.
            __builtin_prefetch(ts->heap.front().timer, 1);
        }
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
            t->time = kvo_utime_add(now, t->interval);
            if (!defer(ts, t)) {
                t->status = KVO_EVENT_STATUS_DELETED;
                result = KVO_ERR_NOMEMORY;
            }
        }
        if (t->status == KVO_EVENT_STATUS_DELETED && !t->deferred) {
            if (is_static(t) && !t->removed) {
                t->status = KVO_EVENT_STATUS_STOPPED; // its owner still holds it
            } else {
                free_timer(t);
            }
        }
    }

    // No callback runs from here on, so the deferred list no longer grows.
    for (size_t i = 0; i < ts->deferred.size(); i++) {
        kvo_timer_event_t *t = ts->deferred[i];
        t->deferred = false;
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
    ts->deferred.clear();
    ts->processing = false;
    return result;
}

void kvo_event_timer_update_limit(const kvo_event_timer_t *ts, kvo_utime_t *limit)
{
    if (!ts->heap.empty()) {
        const kvo_utime_t &first = ts->heap.front().timer->time;
        if (kvo_utime_compare(first, *limit) < 0) {
            *limit = first;
        }
    }
}

void kvo_event_timer_remove_all(kvo_event_timer_t *ts)
{
    for (HeapEntry &e : ts->heap) {
        kvo_timer_event_t *t = e.timer;
        ts->pos[e.slot] = kNotInHeap;
        if (is_static(t)) {
            t->status = KVO_EVENT_STATUS_STOPPED;
        } else {
            delete t;
        }
    }
    ts->heap.clear();
    // Static timers are their owners': detach them so a later kvo_timer_event_remove frees them
    // without touching the store.
    for (kvo_timer_event_t *t : ts->statics) {
        t->parent = nullptr;
        t->status = KVO_EVENT_STATUS_STOPPED;
    }
    ts->statics.clear();
}

bool kvo_event_timer_is_processing(const kvo_event_timer_t *ts)
{
    return ts && ts->processing;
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
    for (kvo_timer_event_t *t : ts->spare) {
        KVO_UNPOISON(t, sizeof *t);
        delete t;
    }
    delete ts;
    return KVO_SUCCESS;
}

void kvo_event_timer_validate(const kvo_event_timer_t *ts)
{
    (void)ts;
}

// ---- Public timer interface --------------------------------------------------------------------

extern "C" {

kvo_error_t kvo_event_loop_timer_add_single(kvo_event_loop_t *loop, kvo_timer_event_fn *fn,
                                            const kvo_utime_t *when, const kvo_utime_t *delay, void *user,
                                            kvo_timer_event_t **timer)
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
                                               const kvo_utime_t *first, const kvo_utime_t *interval,
                                               void *user, kvo_timer_event_t **timer)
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
    kvo_utime_t t = first ? kvo_utime_normalised(*first) : kvo_utime_add(kvo_utime_now(), iv);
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

kvo_error_t kvo_timer_event_update_single(kvo_timer_event_t *timer, const kvo_utime_t *when,
                                          const kvo_utime_t *delay)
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
    timer->time = first ? kvo_utime_normalised(*first) : kvo_utime_add(kvo_utime_now(), iv);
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
    if (ts->processing && (timer == ts->current || timer->deferred)) {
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
