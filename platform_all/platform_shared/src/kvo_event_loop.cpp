// The loop: creation and deletion, its own step, the external-drive passes, the wait limit, the
// changed callback and the callback hooks.

#include "kvo_event_loop_internal.h"
#include "kvo_socket_event.h"

#include <new>

namespace {

// Runs an event loop made of four stores: timers, polls, sockets and deferred callbacks. A full
// step fires timers, then polls, waits on the sockets until the nearest wake time, and then runs
// the deferred batch. An application with its own select can call these passes one by one and ask
// for the wait limit instead. Each driving call goes through check_drive first, so passes do not
// nest. The rest registers and fires the changed callback and the hooks around callbacks.
constexpr uint32_t kPostprocInitialSize = 16;
// Longest wait of a step whose caller passes no delay: 60 seconds.
constexpr kvo_utime_t kDefaultDelay{60, 0};

// Takes the time only if both the general enable bit and the requested bit are set. The field may
// be null as long as the count is null too, because the count is tested first.
void stamp(kvo_event_loop_count_t *count, uint32_t bit, kvo_utime_t *field)
{
    if (count && (count->control.enable & KVO_EVENT_LOOP_COUNT_CONTROL__ENABLE) &&
        (count->control.enable & bit)) {
        kvo_utime_get_for_timing(field);
    }
}

// Zeroes everything but the control word; without ENABLE only counting is done.
void reset_count(kvo_event_loop_count_t *count)
{
    if (!count) {
        return;
    }
    // The control word is the caller's request and has to be saved before the whole structure is
    // wiped.
    uint32_t enable = count->control.enable;
    *count = kvo_event_loop_count_t{};
    count->control.enable =
        (enable & KVO_EVENT_LOOP_COUNT_CONTROL__ENABLE) ? enable : KVO_EVENT_LOOP_COUNT_CONTROL__COUNTS;
}

} // namespace

// A pass of one of the stores runs: the caller is one of their callbacks, also when an application
// drives the passes one by one (they leave `processing` clear).
bool kvo_event_loop__in_callback(const kvo_event_loop_t *loop)
{
    return kvo_event_timer_is_processing(loop->timers) || kvo_event_poll_is_processing(loop->polls) ||
           kvo_event_postproc_is_running(&loop->postproc) || kvo_event_socket_is_processing(loop->sockets);
}

namespace {

// Driving the loop (or deleting it) is refused from any of its callbacks, from its changed
// callback and while it is being deleted.
kvo_error_t check_drive(const kvo_event_loop_t *loop)
{
    if (!loop) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (loop->processing || loop->changed.is_active || loop->deleting || kvo_event_loop__in_callback(loop)) {
        return KVO_ERR_INVALIDSTATE;
    }
    return KVO_SUCCESS;
}

// Moves the limit earlier where a store needs it. With a limit of 110 s, a poll due at 104 s
// brings it to 104 s; a pending deferred callback sets it to zero, a time long past, so that the
// wait ends at once.
void lower_limit(kvo_event_loop_t *loop, kvo_utime_t *limit)
{
    kvo_event_timer_update_limit(loop->timers, limit);
    kvo_event_poll_update_limit(loop->polls, limit);
    if (kvo_event_postproc_pending(&loop->postproc)) {
        *limit = kvo_utime_t{};
    }
}

// Also cleans up a loop that was only partly built, hence the null tests. The deferred part needs
// none: freeing its null buffers does nothing.
void destroy(kvo_event_loop_t *loop)
{
    if (loop->timers) {
        kvo_event_timer_delete(loop->timers);
        loop->timers = nullptr;
    }
    if (loop->polls) {
        kvo_event_poll_delete(loop->polls);
        loop->polls = nullptr;
    }
    if (loop->sockets) {
        kvo_event_socket_delete(&loop->sockets);
    }
    kvo_event_postproc_uninit(&loop->postproc);
    delete loop;
}

} // namespace

// A timer error skips the polls, but the count is filled in either way. The total is added to
// rather than set, so a count reused over several external passes keeps accumulating.
kvo_error_t event_loop_internal_process_timers_and_polls(kvo_event_loop_t *loop, const kvo_utime_t &now,
                                                         kvo_event_loop_count_t *count)
{
    uint32_t timers = 0;
    uint32_t polls = 0;
    kvo_error_t err = kvo_event_timer_process(loop->timers, now, &timers);
    if (!err) {
        kvo_event_poll_process(loop->polls, &polls);
    }
    if (count) {
        count->time.start = now;
        count->timers = timers;
        count->polls = polls;
        count->all += timers + polls;
    }
    return err;
}

extern "C" {

kvo_error_t kvo_event_loop_new(kvo_event_loop_t **out)
{
    if (!out) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *out = nullptr;
    auto *loop = new (std::nothrow) kvo_event_loop_t{};
    if (!loop) {
        return KVO_ERR_NOMEMORY;
    }
    // Socket-watch changes are taken from this thread only, so create the loop on the thread that
    // will make them.
    loop->owner = pthread_self();
    kvo_error_t err = kvo_event_timer_new(loop, &loop->timers);
    if (!err) {
        err = kvo_event_poll_new(loop, &loop->polls);
    }
    if (!err) {
        err = kvo_event_socket_new(loop, &loop->sockets);
    }
    // The size is just remembered here; the deferred buffers are allocated at the first add.
    if (!err) {
        err = kvo_event_postproc_init(&loop->postproc, loop, kPostprocInitialSize);
    }
    if (err) {
        destroy(loop);
        return err;
    }
    *out = loop;
    return KVO_SUCCESS;
}

kvo_error_t kvo_event_loop_delete(kvo_event_loop_t *loop)
{
    if (kvo_error_t err = check_drive(loop)) {
        return err;
    }
    // The owners of pending deferred callbacks hear of the deletion while everything they may
    // still hold (timers, polls, socket watches) is valid; they can only remove, not add.
    loop->deleting = true;
    // One batch is enough: with the deleting flag already set, kvo_event_loop_postproc_add refuses
    // new entries, so none can be left behind.
    kvo_event_postproc_process_with_cause(&loop->postproc, KVO_EVENT_CAUSE_LOOP_DELETED, nullptr);
    loop->changed.cb = nullptr; // dropping the watches below is nobody's news
    destroy(loop);
    return KVO_SUCCESS;
}

// The count is optional. An error in one phase skips the later ones and is returned, with the
// count holding what was done until then.
kvo_error_t kvo_event_loop_process(kvo_event_loop_t *loop, const kvo_utime_t *delay,
                                   kvo_event_loop_count_t *count)
{
    if (kvo_error_t err = check_drive(loop)) {
        return err;
    }
    kvo_utime_t wait = kDefaultDelay;
    if (delay) {
        wait = kvo_utime_normalised(*delay);
        // Refused before the count is touched or any callback runs.
        if (wait.tv_sec < 0) {
            return KVO_ERR_INVALIDPARAMETER;
        }
    }
    reset_count(count);
    const kvo_utime_t now = kvo_utime_now();
    // There must be no early return from here until the flag is cleared at the end; a flag left
    // set would make check_drive refuse every later step.
    loop->processing = true;

    kvo_error_t err = event_loop_internal_process_timers_and_polls(loop, now, count);
    if (!err) {
        // Counted from the start of the step, so time spent in callbacks shortens the wait: with a
        // delay of 5 s and 2 s of timer callbacks, 3 s remain.
        kvo_utime_t limit = kvo_utime_add(now, wait);
        // Has to follow the timer and poll passes, since their callbacks may have added timers or
        // deferred work that must shorten this wait.
        lower_limit(loop, &limit);
        if (count) {
            count->time.limit = limit;
        }
        // The conditional avoids forming a member address from a null count.
        stamp(count, KVO_EVENT_LOOP_COUNT_CONTROL__TIMING, count ? &count->time.socket_start : nullptr);
        err = kvo_event_socket_process(loop->sockets, &limit, count);
        stamp(count, KVO_EVENT_LOOP_COUNT_CONTROL__TIMING, count ? &count->time.socket_done : nullptr);
        // After a socket error the deferred callbacks stay queued and run in a later step.
        if (!err) {
            uint32_t ran = 0;
            err = kvo_event_postproc_process(&loop->postproc, &ran);
            if (count) {
                count->postproc = ran;
                count->all += ran;
            }
        }
    }
    loop->processing = false;
    return err;
}

// Dispatches sockets without a limit of its own. Unlike a full step, it wipes the count together
// with its control word.
kvo_error_t kvo_event_loop_process_sockets(kvo_event_loop_t *loop, kvo_event_loop_count_t *count)
{
    if (kvo_error_t err = check_drive(loop)) {
        return err;
    }
    if (count) {
        *count = kvo_event_loop_count_t{};
    }
    loop->processing = true;
    kvo_error_t err = kvo_event_socket_process(loop->sockets, nullptr, count);
    loop->processing = false;
    return err;
}

// Does not clear the count first, so the caller prepares it. A null time means the current one.
kvo_error_t kvo_event_loop_process_timers_and_polls(kvo_event_loop_t *loop, const kvo_utime_t *now,
                                                    kvo_event_loop_count_t *count)
{
    if (kvo_error_t err = check_drive(loop)) {
        return err;
    }
    const kvo_utime_t at = now ? kvo_utime_normalised(*now) : kvo_utime_now();
    return event_loop_internal_process_timers_and_polls(loop, at, count);
}

kvo_error_t kvo_event_loop_postprocess_now(kvo_event_loop_t *loop, kvo_event_loop_count_t *count)
{
    if (kvo_error_t err = check_drive(loop)) {
        return err;
    }
    uint32_t ran = 0;
    kvo_error_t err = kvo_event_postproc_process(&loop->postproc, &ran);
    if (count) {
        count->postproc = ran;
        count->all += ran;
    }
    return err;
}

// The limit is input as well as output: the caller fills in the latest acceptable absolute time
// and the stores lower it. Calling this also starts the period of polls that have no wake time
// yet.
kvo_error_t kvo_event_loop_update_limit(kvo_event_loop_t *loop, kvo_utime_t *limit)
{
    if (!loop || !limit) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    lower_limit(loop, limit);
    return KVO_SUCCESS;
}

// Callback, context and mask must all be given; if one is missing, even only the context, the
// registration is cleared and the call still succeeds.
kvo_error_t kvo_event_loop_set_changed_callback(kvo_event_loop_t *loop, kvo_event_loop_changed_fn *cb,
                                                void *context, kvo_event_loop_change_flags_t mask)
{
    if (!loop) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (cb && context && mask) {
        loop->changed.cb = cb;
        loop->changed.context = context;
        loop->changed.mask = mask;
    } else {
        loop->changed.cb = nullptr;
        loop->changed.context = nullptr;
        loop->changed.mask = 0;
    }
    return KVO_SUCCESS;
}

// Changes made during a step or inside the changed callback are dropped, not queued for later.
void kvo_event_loop_fire_changed(kvo_event_loop_t *loop, kvo_event_loop_change_flags_t changed)
{
    if (!loop || !loop->changed.cb || loop->processing || loop->changed.is_active) {
        return;
    }
    kvo_event_loop_change_flags_t flags = changed & loop->changed.mask;
    if (!flags) {
        return;
    }
    // While this is set, check_drive refuses to delete the loop, so the loop still exists when the
    // callback returns and the flag is cleared.
    loop->changed.is_active = true;
    loop->changed.cb(loop, loop->changed.context, flags);
    loop->changed.is_active = false;
}

kvo_bool_t kvo_event_loop_deny_access(const kvo_event_loop_t *loop)
{
    return loop && loop->changed.is_active;
}

// One context serves both hooks. They are handed the loop, not the context, and fetch it with the
// getter below.
void kvo_event_loop_set_hook_context(kvo_event_loop_t *loop, void *context)
{
    if (loop) {
        loop->hooks.context = context;
    }
}

void *kvo_event_loop_get_hook_context(const kvo_event_loop_t *loop)
{
    return loop ? loop->hooks.context : nullptr;
}

void kvo_event_loop_set_callback_pre_hook(kvo_event_loop_t *loop, kvo_event_loop_pre_hook_fn *fn)
{
    if (loop) {
        loop->hooks.pre_fn = fn;
    }
}

// Null removes the hook. The pointer is read when the hook fires, so a post-hook installed inside
// a callback runs after that callback although no matching pre-hook ran.
void kvo_event_loop_set_callback_post_hook(kvo_event_loop_t *loop, kvo_event_loop_post_hook_fn *fn)
{
    if (loop) {
        loop->hooks.post_fn = fn;
    }
}

void kvo_event_loop_fire_pre_hook(kvo_event_loop_t *loop, kvo_event_loop_hook_data_t *data)
{
    if (loop && loop->hooks.pre_fn) {
        loop->hooks.pre_fn(loop, data);
    }
}

void kvo_event_loop_fire_post_hook(kvo_event_loop_t *loop, kvo_event_loop_hook_data_t *data)
{
    if (loop && loop->hooks.post_fn) {
        loop->hooks.post_fn(loop, data);
    }
}

// The id is zeroed first, and 0 is never a valid id, so a caller can test it after a failure.
kvo_error_t kvo_event_loop_postproc_add(kvo_event_loop_t *loop, kvo_postproc_event_id_t *id,
                                        kvo_postproc_event_fn *fn, void *user)
{
    if (id) {
        *id = 0;
    }
    if (!loop) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // A null function keeps the error it has on a live loop, even during deletion.
    if (loop->deleting) {
        return fn ? KVO_ERR_NOTINITIALISED : KVO_ERR_INVALIDPARAMETER;
    }
    return kvo_event_postproc_add(&loop->postproc, id, fn, user);
}

// Still allowed while the loop is being deleted, so that owners can withdraw their remaining
// callbacks.
kvo_error_t kvo_event_loop_postproc_remove(kvo_event_loop_t *loop, kvo_postproc_event_id_t id,
                                           kvo_postproc_event_fn *fn, void *user)
{
    if (!loop) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    return kvo_event_postproc_remove(&loop->postproc, id, fn, user);
}

// Unknown values give a fixed text instead of null, so the result can go straight into a format
// string.
const char *kvo_socket_event_type_to_string(kvo_socket_event_type_t type)
{
    switch (type) {
    case KVO_SOCKET_EVENT_TYPE_READ:
        return "READ";
    case KVO_SOCKET_EVENT_TYPE_WRITE:
        return "WRITE";
    case KVO_SOCKET_EVENT_TYPE_EXCEPTION:
        return "EXCEPTION";
    default:
        return "???";
    }
}

const char *kvo_event_loop_update_to_string(kvo_event_loop_update_t update)
{
    switch (update) {
    case KVO_EVENT_LOOP_UPDATE_DONT_CARE:
        return "DONT_CARE";
    case KVO_EVENT_LOOP_UPDATE_MUST_EXIST:
        return "MUST_EXIST";
    case KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST:
        return "MUST_NOT_EXIST";
    default:
        return "???";
    }
}

void kvo_event_loop_validate(kvo_event_loop_t *loop)
{
    if (!loop) {
        return;
    }
    kvo_event_timer_validate(loop->timers);
    kvo_event_poll_validate(loop->polls);
    kvo_event_socket_validate(loop->sockets);
}
}
