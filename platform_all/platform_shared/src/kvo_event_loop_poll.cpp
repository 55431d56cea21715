// Polls: callbacks made on every step, in order of addition, optionally lowering the wait.

#include "kvo_event_loop_internal.h"

#include <new>

// Keeps a loop's polls in a list and calls each active one on every pass. While a pass runs,
// nothing is freed or unlinked: removal only marks a poll, and additions wait as new. A second
// walk then frees the marked polls and makes the others active. Between passes, the limit update
// turns periods into absolute wake times and shortens the loop's wait to the earliest. A wake time
// only ends the wait early; it does not decide whether a poll is called.
struct kvo_poll_event {
    // Lets a removal see whether a pass is running without being given the loop.
    kvo_event_poll_t *parent;
    kvo_poll_event_fn *fn;
    void *user;
    kvo_utime_t timeout_next;   // absolute monotonic wake time; seconds 0 means none
    kvo_utime_t timeout_period; // zero for none
    // ACTIVE becomes FIRED when called and ACTIVE again after the pass; NEW and DELETED mark
    // changes made during it.
    kvo_event_status_t status;
    kvo_list_node_t list;
};

struct kvo_event_poll {
    kvo_event_loop_t *loop;
    kvo_list_t list;
    bool processing;
};

namespace {

kvo_poll_event_t *poll_of(kvo_list_node_t *node)
{
    return static_cast<kvo_poll_event_t *>(node->data);
}

// The node lives inside the poll, so it is unlinked before the memory goes. A caller walking the
// list must have read the next node already.
void free_poll(kvo_poll_event_t *p)
{
    kvo_list_remove(&p->list);
    delete p;
}

} // namespace

kvo_error_t kvo_event_poll_new(kvo_event_loop_t *loop, kvo_event_poll_t **polls)
{
    auto *ps = new (std::nothrow) kvo_event_poll_t{};
    if (!ps) {
        return KVO_ERR_NOMEMORY;
    }
    ps->loop = loop;
    *polls = ps;
    return KVO_SUCCESS;
}

kvo_error_t kvo_event_poll_process(kvo_event_poll_t *ps, uint32_t *count)
{
    if (count) {
        *count = 0;
    }
    if (ps->processing) {
        return KVO_ERR_INVALIDSTATE;
    }
    ps->processing = true;
    // Additions go to the tail, so this walk may reach a poll added by a callback; its NEW status
    // makes the walk skip it until the next pass.
    for (kvo_list_node_t *n = ps->list.head, *next; n; n = next) {
        next = n->next;
        kvo_poll_event_t *p = poll_of(n);
        if (p->status != KVO_EVENT_STATUS_ACTIVE) {
            continue;
        }
        // Set before the call, so that a DELETED mark made by the callback on its own poll is not
        // overwritten.
        p->status = KVO_EVENT_STATUS_FIRED;
        // Cleared before the call, so a wake time set by the callback survives. If it sets none,
        // the period starts afresh at the next limit update.
        p->timeout_next = kvo_utime_t{};
        kvo_event_loop__call_hooked(ps->loop, [p] { p->fn(KVO_EVENT_CAUSE_FIRED, p); });
        if (count) {
            (*count)++;
        }
    }
    ps->processing = false;
    for (kvo_list_node_t *n = ps->list.head, *next; n; n = next) {
        next = n->next;
        kvo_poll_event_t *p = poll_of(n);
        if (p->status == KVO_EVENT_STATUS_DELETED) {
            free_poll(p);
        } else {
            p->status = KVO_EVENT_STATUS_ACTIVE;
        }
    }
    return KVO_SUCCESS;
}

// A poll with a 5 s period and no wake time gets 105 s when the clock reads 100 s, and lowers a
// limit of 110 s to 105 s. Later calls keep the 105 s, so asking repeatedly does not postpone it.
// The clock is read at most once, and only if a period has to start.
void kvo_event_poll_update_limit(kvo_event_poll_t *ps, kvo_utime_t *limit)
{
    kvo_utime_t now{};
    bool have_now = false;
    for (kvo_list_node_t *n = ps->list.head; n; n = n->next) {
        kvo_poll_event_t *p = poll_of(n);
        // Marked polls can turn up here because a callback may ask for the limit during the pass.
        if (p->status == KVO_EVENT_STATUS_DELETED) {
            continue;
        }
        if (p->timeout_next.tv_sec <= 0 && kvo_utime_is_positive(p->timeout_period)) {
            if (!have_now) {
                now = kvo_utime_now();
                have_now = true;
            }
            p->timeout_next = kvo_utime_add(now, p->timeout_period);
        }
        if (p->timeout_next.tv_sec > 0 && kvo_utime_compare(p->timeout_next, *limit) < 0) {
            *limit = p->timeout_next;
        }
    }
}

// During a pass the polls are only marked, and the walk that ends the pass frees them.
void kvo_event_poll_remove_all(kvo_event_poll_t *ps)
{
    for (kvo_list_node_t *n = ps->list.head, *next; n; n = next) {
        next = n->next;
        kvo_poll_event_t *p = poll_of(n);
        if (ps->processing) {
            p->status = KVO_EVENT_STATUS_DELETED;
        } else {
            free_poll(p);
        }
    }
}

bool kvo_event_poll_is_processing(const kvo_event_poll_t *ps)
{
    return ps && ps->processing;
}

kvo_error_t kvo_event_poll_delete(kvo_event_poll_t *ps)
{
    if (!ps) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (ps->processing) {
        return KVO_ERR_INVALIDSTATE;
    }
    kvo_event_poll_remove_all(ps);
    delete ps;
    return KVO_SUCCESS;
}

void kvo_event_poll_validate(const kvo_event_poll_t *ps)
{
    (void)ps;
}

extern "C" {

// The handle is required, as it is what the caller later removes the poll with. It is null after
// any failure.
kvo_error_t kvo_event_loop_poll_add(kvo_event_loop_t *loop, kvo_poll_event_fn *fn, void *user,
                                    kvo_poll_event_t **poll)
{
    if (poll) {
        *poll = nullptr;
    }
    if (!loop || !loop->polls || !fn || !poll) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (loop->deleting) {
        return KVO_ERR_INVALIDSTATE;
    }
    auto *p = new (std::nothrow) kvo_poll_event_t{};
    if (!p) {
        return KVO_ERR_NOMEMORY;
    }
    kvo_event_poll_t *ps = loop->polls;
    p->parent = ps;
    p->fn = fn;
    p->user = user;
    p->status = ps->processing ? KVO_EVENT_STATUS_NEW : KVO_EVENT_STATUS_ACTIVE;
    p->list.data = p;
    kvo_list_insert_tail(&ps->list, &p->list);
    *poll = p;
    return KVO_SUCCESS;
}

// Treat the handle as gone after this call: the poll is freed now or, during a pass, when that
// pass ends.
kvo_error_t kvo_poll_event_remove(kvo_poll_event_t *poll)
{
    if (!poll) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (poll->parent->processing) {
        poll->status = KVO_EVENT_STATUS_DELETED;
    } else {
        free_poll(poll);
    }
    return KVO_SUCCESS;
}

// Takes an absolute time. Clearing it with null does not stop a period, which sets a new one at
// the next limit update.
kvo_error_t kvo_poll_event_set_timeout(kvo_poll_event_t *poll, const kvo_utime_t *time)
{
    if (!poll) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    poll->timeout_next = time ? kvo_utime_normalised(*time) : kvo_utime_t{};
    return KVO_SUCCESS;
}

// Stored as an absolute time, so the delay runs from this call, not from the next wait. A zero
// delay makes the next wait end at once.
kvo_error_t kvo_poll_event_set_delay(kvo_poll_event_t *poll, const kvo_utime_t *delay)
{
    if (!poll) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (!delay) {
        poll->timeout_next = kvo_utime_t{};
        return KVO_SUCCESS;
    }
    if (delay->tv_sec < 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    poll->timeout_next = kvo_utime_add(kvo_utime_now(), kvo_utime_normalised(*delay));
    return KVO_SUCCESS;
}

// A wake time already set is left alone, so a new period counts only once that one has been
// cleared. A negative period is an error but still switches the old period off.
kvo_error_t kvo_poll_event_set_period(kvo_poll_event_t *poll, const kvo_utime_t *period)
{
    if (!poll) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (period && period->tv_sec < 0) {
        poll->timeout_period = kvo_utime_t{};
        return KVO_ERR_INVALIDPARAMETER;
    }
    poll->timeout_period = period ? kvo_utime_normalised(*period) : kvo_utime_t{};
    return KVO_SUCCESS;
}

// Points into the poll itself: the value changes with later passes and settings, and the pointer
// dies with the poll.
const kvo_utime_t *kvo_poll_event_timeout(const kvo_poll_event_t *poll)
{
    if (!poll || poll->timeout_next.tv_sec == 0) {
        return nullptr;
    }
    return &poll->timeout_next;
}

void *kvo_poll_event_user(const kvo_poll_event_t *poll)
{
    return poll ? poll->user : nullptr;
}

kvo_error_t kvo_poll_event_set_user(kvo_poll_event_t *poll, void *user)
{
    if (!poll) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    poll->user = user;
    return KVO_SUCCESS;
}
}
