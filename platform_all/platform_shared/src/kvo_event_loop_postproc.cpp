// Deferred callbacks: two buffers that swap roles on every processing, so callbacks added while a
// batch runs wait for the next batch. Ids are positions, so they repeat after each swap.

#include "kvo_event_loop_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

// Queues callbacks to run later, in order of addition. Adding fills the main buffer; processing
// swaps the buffers first and then runs the filled one, so its memory does not move while
// callbacks add more. The bias bit in an id tells which buffer the entry is in, and the remaining
// bits hold its position counted from 1.
constexpr kvo_postproc_event_id_t kBias = KVO_POSTPROC_EVENT_ID_BIAS_ID_MOD;
constexpr uint32_t kMaxEntries = kBias - 1; // positions must stay below bit 31

bool is_second(const kvo_event_postproc *pp, const kvo_event_postproc_list *l)
{
    return l == &pp->buf[1];
}

// A buffer's first allocation takes the size of the larger one, so the second catches up at once;
// after that it doubles, for instance 16, 32, 64.
bool grow(kvo_event_postproc *pp, kvo_event_postproc_list *l)
{
    uint32_t want;
    if (!l->list) {
        want = pp->buf[0].size > pp->buf[1].size ? pp->buf[0].size : pp->buf[1].size;
        if (want == 0) {
            want = pp->initial_size;
        }
    } else {
        // Doubling beyond this would let positions run into the bias bit.
        if (l->size > kMaxEntries / 2) {
            return false;
        }
        want = l->size * 2;
    }
    // If this fails, the old block and its queued entries stay intact.
    auto *fresh = static_cast<kvo_postproc_event *>(std::realloc(l->list, sizeof(kvo_postproc_event) * want));
    if (!fresh) {
        return false;
    }
    uint32_t old = l->list ? l->size : 0;
    std::memset(fresh + old, 0, sizeof(kvo_postproc_event) * (want - old));
    l->list = fresh;
    l->size = want;
    return true;
}

} // namespace

kvo_error_t kvo_event_postproc_init(kvo_event_postproc *pp, kvo_event_loop_t *loop, uint32_t size)
{
    *pp = kvo_event_postproc{};
    pp->loop = loop;
    pp->main = &pp->buf[0];
    pp->proc = &pp->buf[1];
    // Zero would mean uninitialised, and doubling it would never grow.
    pp->initial_size = size ? size : 1;
    return KVO_SUCCESS;
}

kvo_error_t kvo_event_postproc_add(kvo_event_postproc *pp, kvo_postproc_event_id_t *id,
                                   kvo_postproc_event_fn *fn, void *user)
{
    if (id) {
        *id = 0;
    }
    if (!fn) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (!pp->initial_size || !pp->main) {
        return KVO_ERR_NOTINITIALISED;
    }
    kvo_event_postproc_list *l = pp->main;
    if ((!l->list || l->len == l->size) && !grow(pp, l)) {
        return KVO_ERR_NOMEMORY;
    }
    l->list[l->len] = kvo_postproc_event{fn, user};
    l->len++;
    // The length is already increased, so ids start at 1: the third entry gets 3 in the first
    // buffer and 3 with the bias bit in the second.
    if (id) {
        *id = l->len | (is_second(pp, l) ? kBias : 0);
    }
    return KVO_SUCCESS;
}

kvo_error_t kvo_event_postproc_remove(kvo_event_postproc *pp, kvo_postproc_event_id_t id,
                                      kvo_postproc_event_fn *fn, void *user)
{
    if (id == 0 || !fn) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (!pp->initial_size) {
        return KVO_ERR_NOTINITIALISED;
    }
    kvo_event_postproc_list *l = &pp->buf[(id & kBias) ? 1 : 0];
    uint32_t pos = (id & ~kBias);
    if (pos == 0 || pos - 1 >= l->len) {
        return KVO_ERR_NOTFOUND;
    }
    kvo_postproc_event &e = l->list[pos - 1];
    // Positions are reused after a swap, so an old id may point at someone else's entry; function
    // and user must both match.
    if (e.fn != fn || e.user != user) {
        return KVO_ERR_NOTFOUND;
    }
    // The entry keeps its place, since closing the gap would change the ids of those behind it.
    e.fn = nullptr;
    return KVO_SUCCESS;
}

kvo_error_t kvo_event_postproc_process_with_cause(kvo_event_postproc *pp, kvo_event_cause_t cause,
                                                  uint32_t *count)
{
    if (count) {
        *count = 0;
    }
    if (!pp->main) {
        return KVO_ERR_NOTINITIALISED;
    }
    if (pp->running) {
        return KVO_ERR_INVALIDSTATE;
    }
    if (pp->main->len == 0) {
        return KVO_SUCCESS;
    }
    kvo_event_postproc_list *run = pp->main;
    // Swapped before anything runs, so that a callback's additions go to the other buffer and wait
    // for the next batch.
    pp->main = pp->proc;
    pp->main->len = 0;
    pp->proc = run;
    const uint32_t len = run->len;
    const kvo_postproc_event_id_t bias = is_second(pp, run) ? kBias : 0;
    pp->running = true;
    for (uint32_t i = 0; i < len; i++) {
        kvo_postproc_event &e = run->list[i];
        if (!e.fn) {
            continue;
        }
        kvo_postproc_event_fn *fn = e.fn;
        void *user = e.user;
        // Cleared before the call: a callback that removes its own id gets KVO_ERR_NOTFOUND.
        e.fn = nullptr;
        kvo_event_loop_t *loop = pp->loop;
        kvo_event_loop__call_hooked(loop, [=] { fn(cause, loop, (i + 1) | bias, user); });
        if (count) {
            (*count)++;
        }
    }
    // Reset only after the batch, so callbacks can still cancel entries further down in it.
    run->len = 0;
    pp->running = false;
    return KVO_SUCCESS;
}

kvo_error_t kvo_event_postproc_process(kvo_event_postproc *pp, uint32_t *count)
{
    return kvo_event_postproc_process_with_cause(pp, KVO_EVENT_CAUSE_FIRED, count);
}

// Cancelled entries count too, so a batch holding nothing else still cuts the wait short.
bool kvo_event_postproc_pending(const kvo_event_postproc *pp)
{
    return pp->main && pp->main->len > 0;
}

bool kvo_event_postproc_is_running(const kvo_event_postproc *pp)
{
    return pp->running;
}

// Queued entries are dropped without a call, which is why loop deletion runs them beforehand. The
// zero size makes later adds and removals fail as not initialised.
void kvo_event_postproc_uninit(kvo_event_postproc *pp)
{
    std::free(pp->buf[0].list);
    std::free(pp->buf[1].list);
    pp->buf[0] = kvo_event_postproc_list{};
    pp->buf[1] = kvo_event_postproc_list{};
    pp->initial_size = 0;
}
