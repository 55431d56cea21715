// Deadlines: a static loop timer when the owner has a loop, a recorded due time when it polls.
#include "kvo_deadline.h"

#include "kvo_utime_math.h"

namespace {

// Loop callback for a deadline that has a timer; the timer's user pointer is the deadline that
// kvo_deadline_init registered. Causes other than a firing are ignored.
void fired(kvo_event_cause_t cause, kvo_timer_event_t *timer)
{
    auto *d = static_cast<kvo_deadline_t *>(kvo_timer_event_user(timer));
    if (cause == KVO_EVENT_CAUSE_FIRED && d && d->fn) {
        d->fn(d, d->user); // last: the owner may release the deadline here
    }
}

kvo_utime_t clock_now(const kvo_utime_t *now)
{
    return now ? kvo_utime_normalised(*now) : kvo_utime_now();
}

void record(kvo_deadline_t *d, const kvo_utime_t &due, const kvo_utime_t &interval)
{
    d->due = due;
    d->interval = interval;
    d->set = true;
}

} // namespace

extern "C" {

kvo_error_t kvo_deadline_init(kvo_deadline_t *deadline, kvo_event_loop_t *loop, kvo_deadline_fn *fn,
                              void *user)
{
    if (!deadline || !fn) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *deadline = kvo_deadline_t{};
    if (loop) {
        kvo_timer_event_t *timer = nullptr;
        // The timer keeps the deadline's address, so the structure must stay in place until
        // kvo_deadline_uninit removes the timer. On failure the deadline stays zeroed, and its
        // null fn makes later arming calls return KVO_ERR_INVALIDPARAMETER.
        if (kvo_error_t err = kvo_event_loop_timer_alloc(loop, fired, deadline, &timer)) {
            return err;
        }
        deadline->timer = timer;
    }
    deadline->fn = fn;
    deadline->user = user;
    return KVO_SUCCESS;
}

void kvo_deadline_uninit(kvo_deadline_t *deadline)
{
    if (!deadline) {
        return;
    }
    if (deadline->timer) {
        kvo_timer_event_remove(deadline->timer);
    }
    *deadline = kvo_deadline_t{};
}

kvo_error_t kvo_deadline_at(kvo_deadline_t *deadline, const kvo_utime_t *when)
{
    if (!deadline || !deadline->fn || !when) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    const kvo_utime_t due = kvo_utime_normalised(*when);
    if (deadline->timer) {
        return kvo_timer_event_update_single(deadline->timer, &due, nullptr);
    }
    // The zero interval marks a single deadline, which also ends a repetition set earlier by
    // kvo_deadline_every.
    record(deadline, due, kvo_utime_t{});
    return KVO_SUCCESS;
}

kvo_error_t kvo_deadline_in(kvo_deadline_t *deadline, const kvo_utime_t *delay)
{
    if (!delay) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The saturating addition turns a huge delay into the latest representable time instead of
    // wrapping into the past.
    const kvo_utime_t due = kvo_utime_add(kvo_utime_now(), kvo_utime_normalised(*delay));
    return kvo_deadline_at(deadline, &due);
}

kvo_error_t kvo_deadline_every(kvo_deadline_t *deadline, const kvo_utime_t *first,
                               const kvo_utime_t *interval)
{
    if (!deadline || !deadline->fn || !interval) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    const kvo_utime_t step = kvo_utime_normalised(*interval);
    // Tested after normalising, so 1 s with -1000000 us counts as zero and is refused.
    // kvo_deadline_poll would take a non-positive interval for a single deadline.
    if (!kvo_utime_is_positive(step)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    const kvo_utime_t due = first ? kvo_utime_normalised(*first) : kvo_utime_add(kvo_utime_now(), step);
    if (deadline->timer) {
        return kvo_timer_event_update_recurring(deadline->timer, &due, &step);
    }
    record(deadline, due, step);
    return KVO_SUCCESS;
}

void kvo_deadline_stop(kvo_deadline_t *deadline)
{
    if (!deadline) {
        return;
    }
    if (deadline->timer) {
        kvo_timer_event_stop(deadline->timer);
    }
    deadline->set = false;
}

const kvo_utime_t *kvo_deadline_due(const kvo_deadline_t *deadline)
{
    if (!deadline) {
        return nullptr;
    }
    if (deadline->timer) {
        return kvo_timer_event_time(deadline->timer);
    }
    return deadline->set ? &deadline->due : nullptr;
}

void kvo_deadline_lower(const kvo_deadline_t *deadline, kvo_utime_t *next_action)
{
    const kvo_utime_t *due = kvo_deadline_due(deadline);
    if (!due || !next_action) {
        return;
    }
    // Zero in next_action stands for no action yet, so a due time replaces it; otherwise only an
    // earlier one does: 12 s against a due time of 9 s becomes 9 s.
    const bool none = next_action->tv_sec == 0 && next_action->tv_usec == 0;
    if (none || kvo_utime_compare(*due, *next_action) < 0) {
        *next_action = *due;
    }
}

kvo_bool_t kvo_deadline_poll(kvo_deadline_t *deadline, const kvo_utime_t *now)
{
    if (!deadline || deadline->timer || !deadline->set) {
        return false;
    }
    const kvo_utime_t t = clock_now(now);
    if (kvo_utime_compare(deadline->due, t) > 0) {
        return false;
    }
    if (kvo_utime_is_positive(deadline->interval)) {
        // Counts from the poll time, not from the old due time, so missed periods collapse into
        // one call: due at 10 s with interval 5 s, polled at 23 s, it is next due at 28 s.
        deadline->due = kvo_utime_add(t, deadline->interval);
    } else {
        deadline->set = false;
    }
    // The state is settled before this call, so fn may re-arm, stop or release the deadline;
    // nothing reads it afterwards.
    deadline->fn(deadline, deadline->user);
    return true;
}
}
