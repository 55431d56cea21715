// The daemon's timer set: a fixed array of events walked up to the high-water mark. The next firing
// is cached and recomputed only after a change, so the main loop's time-out costs nothing between
// changes; each processing walks at most the n events ever handed out. Nothing allocates after the
// set is made.
#include "qelvo_tarvo_timer.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "kvo_utime_math.h"

namespace {

// Misuse by the daemon itself (a NULL set, a free event): continuing would corrupt the set.
[[noreturn]] void timer__fatal(const char *what)
{
    std::fprintf(stderr, "timer set: %s\n", what);
    std::abort();
}

zapi_simple_timer_t *owner__of(zapi_simple_timer_event_t *event)
{
    if (event == nullptr) {
        timer__fatal("NULL event");
    }
    if (event->parent == nullptr) {
        timer__fatal("event of no set");
    }
    return event->parent;
}

bool is_active(const zapi_simple_timer_event_t &e)
{
    return e.parent != nullptr && e.mode != ZAPI_SIMPLE_TIMER_MODE__NONE;
}

} // namespace

zapi_simple_timer_t *qelvo_tarvo_zapi_simple_timer_new(size_t max)
{
    if (max == 0) {
        return nullptr;
    }
    auto *set = new (std::nothrow) zapi_simple_timer_t{};
    if (set == nullptr) {
        return nullptr;
    }
    set->timers.timers = new (std::nothrow) zapi_simple_timer_event_t[max]{};
    if (set->timers.timers == nullptr) {
        delete set;
        return nullptr;
    }
    set->timers.max = max;
    return set;
}

void qelvo_tarvo_zapi_simple_timer_delete(zapi_simple_timer_t *set)
{
    if (set == nullptr) {
        return;
    }
    delete[] set->timers.timers;
    delete set;
}

zapi_simple_timer_event_t *qelvo_tarvo_zapi_simple_timer_event_alloc(zapi_simple_timer_t *set)
{
    if (set == nullptr) {
        timer__fatal("NULL set");
    }
    for (size_t i = 0; i < set->timers.max; ++i) {
        zapi_simple_timer_event_t &e = set->timers.timers[i];
        if (e.parent != nullptr) {
            continue;
        }
        if (i >= set->timers.n) {
            set->timers.n = i + 1;
        }
        e.mode = ZAPI_SIMPLE_TIMER_MODE__NONE;
        e.parent = set;
        return &e;
    }
    return nullptr;
}

void qelvo_tarvo_zapi_simple_timer_event_release(zapi_simple_timer_event_t *event)
{
    owner__of(event);
    // The cached next firing may still name this event; the loop then wakes once and finds nothing.
    event->mode = ZAPI_SIMPLE_TIMER_MODE__NONE;
    event->parent = nullptr;
}

void qelvo_tarvo_zapi_simple_timer_event_set_callback(zapi_simple_timer_event_t *event,
                                                      zapi_simple_timer_event_fn cb, void *context)
{
    owner__of(event);
    event->cb = cb;
    event->context = context;
}

kvo_error_t qelvo_tarvo_zapi_simple_timer_event_schedule_recurring(zapi_simple_timer_event_t *event,
                                                                   const kvo_utime_t *abs,
                                                                   const kvo_utime_t *delta,
                                                                   const kvo_utime_t *period)
{
    zapi_simple_timer_t *set = owner__of(event);
    if (period != nullptr && !kvo_utime_is_positive(kvo_utime_normalised(*period))) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_utime_t next = abs != nullptr ? *abs : kvo_utime_now();
    if (delta != nullptr) {
        next = kvo_utime_add(next, *delta);
    }
    event->next = kvo_utime_normalised(next);
    if (period != nullptr) {
        event->period = kvo_utime_normalised(*period);
        event->mode = ZAPI_SIMPLE_TIMER_MODE__RECURRING;
    } else {
        event->period = kvo_utime_t{};
        event->mode = ZAPI_SIMPLE_TIMER_MODE__SINGLE;
    }
    set->process.changed = true;
    return KVO_SUCCESS;
}

kvo_error_t qelvo_tarvo_zapi_simple_timer_event_schedule_once(zapi_simple_timer_event_t *event,
                                                              const kvo_utime_t *abs,
                                                              const kvo_utime_t *delta)
{
    return qelvo_tarvo_zapi_simple_timer_event_schedule_recurring(event, abs, delta, nullptr);
}

kvo_error_t qelvo_tarvo_zapi_simple_timer_event_stop(zapi_simple_timer_event_t *event)
{
    zapi_simple_timer_t *set = owner__of(event);
    if (event->mode != ZAPI_SIMPLE_TIMER_MODE__NONE) {
        event->mode = ZAPI_SIMPLE_TIMER_MODE__NONE;
        set->process.changed = true;
    }
    return KVO_SUCCESS;
}

const kvo_utime_t *qelvo_tarvo_zapi_simple_timer_get_next_firing(zapi_simple_timer_t *set)
{
    if (set == nullptr) {
        timer__fatal("NULL set");
    }
    zapi_simple_timer_process &p = set->process;
    if (p.changed) {
        size_t active = 0;
        for (size_t i = 0; i < set->timers.n; ++i) {
            const zapi_simple_timer_event_t &e = set->timers.timers[i];
            if (!is_active(e)) {
                continue;
            }
            // Strictly earlier only: on equal times the lower index stays.
            if (active == 0 || kvo_utime_compare(e.next, p.next_time) < 0) {
                p.next_time = e.next;
            }
            ++active;
        }
        p.num_active = active;
        p.changed = false;
    }
    return p.num_active != 0 ? &p.next_time : nullptr;
}

kvo_error_t qelvo_tarvo_zapi_simple_timer_process(zapi_simple_timer_t *set, const kvo_utime_t *now)
{
    if (set == nullptr) {
        timer__fatal("NULL set");
    }
    set->process.curr_time = now != nullptr ? *now : kvo_utime_now();
    const kvo_utime_t curr = set->process.curr_time;
    const kvo_utime_t *next = qelvo_tarvo_zapi_simple_timer_get_next_firing(set);
    if (next == nullptr || kvo_utime_compare(curr, *next) < 0) {
        return KVO_SUCCESS;
    }
    // n is read on every step: events allocated by a callback during the walk are included.
    for (size_t i = 0; i < set->timers.n; ++i) {
        zapi_simple_timer_event_t &e = set->timers.timers[i];
        if (!is_active(e) || kvo_utime_compare(e.next, curr) > 0) {
            continue;
        }
        set->process.changed = true;
        if (e.mode == ZAPI_SIMPLE_TIMER_MODE__SINGLE) {
            e.mode = ZAPI_SIMPLE_TIMER_MODE__NONE;
        } else {
            // From the processing time, not the missed firing: a late event fires once.
            e.next = kvo_utime_add(curr, e.period);
        }
        if (e.cb != nullptr) {
            e.cb(&e, &curr, e.context);
        }
    }
    return KVO_SUCCESS;
}
