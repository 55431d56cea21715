// The runtime driver: socket sets, next action time and processing for an application's loop.
#include "tarvo_runtime.h"

#include "kvo_fdset.h"
#include "kvo_tracker.h"
#include "kvo_utime_math.h"

#include <new>

namespace {

constexpr kvo_event_loop_change_flags_t kEventLoopChangeFlags =
    KVO_EVENT_LOOP_CHANGE_FLAG__SOCKETS | KVO_EVENT_LOOP_CHANGE_FLAG__TIMEOUT;
constexpr long kMaxWaitSeconds = 60;

} // namespace

struct tarvo_runtime_notify {
    bool enable;
    tarvo_runtime_async_change_fn *cb;
    void *context;
};

struct tarvo_runtime {
    kvo_env_t *env;
    kvo_event_loop_t *loop;
    bool processing;
    tarvo_runtime_notify notify;
    kvo_socket_t reported_invalid; // largest unexportable descriptor already logged
};

namespace {

fd_set *set_of(tarvo_sockets_t *sockets, int type)
{
    switch (type) {
    case TARVO_SOCKETS_TYPE_READ:
        return &sockets->read_fds;
    case TARVO_SOCKETS_TYPE_WRITE:
        return &sockets->write_fds;
    default:
        return &sockets->except_fds;
    }
}

void loop_changed(kvo_event_loop_t *, void *context, kvo_event_loop_change_flags_t flags)
{
    auto *rt = static_cast<tarvo_runtime_t *>(context);
    if ((flags & kEventLoopChangeFlags) && rt->notify.enable && rt->notify.cb) {
        rt->notify.cb(rt, rt->notify.context);
    }
}

// Once per new largest descriptor, so a daemon turning every few milliseconds does not flood.
void report_unexportable(tarvo_runtime_t *rt)
{
    kvo_socket_t largest = kvo_event_loop_sockets__largest_invalid(rt->loop);
    if (largest > rt->reported_invalid) {
        rt->reported_invalid = largest;
        kvo_fdtracker_report_out_of_range(rt->env ? rt->env->log : nullptr, largest);
    }
}

kvo_error_t process_common(tarvo_runtime_t *rt)
{
    kvo_error_t err = kvo_event_loop_postprocess_now(rt->loop, nullptr);
    if (err) {
        return err;
    }
    kvo_utime_t now{};
    kvo_utime_get_for_timing(&now);
    err = kvo_event_loop_process_timers_and_polls(rt->loop, &now, nullptr);
    if (err) {
        return err;
    }
    return kvo_event_loop_postprocess_now(rt->loop, nullptr);
}

kvo_error_t check_process(const tarvo_runtime_t *rt)
{
    if (!rt) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (rt->processing || !rt->loop) {
        return KVO_ERR_INVALIDSTATE;
    }
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

kvo_error_t tarvo_runtime_new(kvo_env_t *env, tarvo_runtime_t **runtime_ptr)
{
    if (!env || !runtime_ptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *runtime_ptr = nullptr;
    auto *rt = new (std::nothrow) tarvo_runtime_t{};
    if (!rt) {
        return KVO_ERR_NOMEMORY;
    }
    if (!env->events) {
        kvo_event_loop_t *loop = nullptr;
        kvo_error_t err = kvo_event_loop_new(&loop);
        if (err) {
            delete rt;
            return err;
        }
        env->events = loop;
        env->flags |= KVO_ENV_FLAG_LOCAL_EVENTS;
    }
    rt->env = env;
    rt->loop = env->events;
    rt->reported_invalid = -1;
    *runtime_ptr = rt;
    return KVO_SUCCESS;
}

kvo_error_t tarvo_runtime_delete(tarvo_runtime_t *runtime)
{
    if (!runtime) {
        return KVO_ERR_NOTINITIALISED;
    }
    if (runtime->notify.cb && runtime->loop) {
        kvo_event_loop_set_changed_callback(runtime->loop, nullptr, nullptr, 0);
    }
    delete runtime;
    return KVO_SUCCESS;
}

kvo_bool_t tarvo_runtime_sockets_have_changed(const tarvo_runtime_t *runtime)
{
    if (!runtime || !runtime->loop) {
        return false;
    }
    return kvo_event_loop_sockets_have_changed(runtime->loop) != 0;
}

kvo_error_t tarvo_runtime_get_sockets_and_timeout(tarvo_runtime_t *runtime, tarvo_sockets_t *sockets,
                                                  kvo_utime_t *max_timeout)
{
    if (!sockets && !max_timeout) {
        return KVO_SUCCESS;
    }
    if (!runtime) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (!runtime->loop) {
        return KVO_ERR_INVALIDSTATE;
    }
    bool truncated = false;
    if (sockets) {
        for (int type = TARVO_SOCKETS_TYPE_READ; type < TARVO_SOCKETS_TYPE_COUNT; type++) {
            kvo_fdset_ref_t ref{&sockets->n, set_of(sockets, type)};
            kvo_error_t err =
                kvo_event_loop_sockets_get(runtime->loop, static_cast<kvo_socket_event_type_t>(type), &ref);
            if (err == KVO_ERR_TRUNCATED) {
                // The other descriptors, of this type and the next, are still exported: a
                // socket select cannot take must not deafen the loop to the rest.
                truncated = true;
            } else if (err) {
                return err;
            }
        }
        if (truncated) {
            report_unexportable(runtime);
        }
    }
    if (max_timeout) {
        const kvo_utime_t now = kvo_utime_now();
        kvo_utime_t limit = kvo_utime_add(now, kvo_utime_t{kMaxWaitSeconds, 0});
        kvo_event_loop_update_limit(runtime->loop, &limit);
        *max_timeout = kvo_utime_compare(limit, now) > 0 ? kvo_utime_sub(limit, now) : kvo_utime_t{};
    }
    return truncated ? KVO_ERR_TRUNCATED : KVO_SUCCESS;
}

kvo_error_t tarvo_runtime_process_with_sockets(tarvo_runtime_t *runtime, tarvo_sockets_t *sockets)
{
    if (kvo_error_t err = check_process(runtime)) {
        return err;
    }
    runtime->processing = true;
    if (sockets) {
        for (int type = TARVO_SOCKETS_TYPE_READ; type < TARVO_SOCKETS_TYPE_COUNT; type++) {
            kvo_fdset_ref_t ref{&sockets->n, set_of(sockets, type)};
            kvo_event_loop_process_socket_fds(runtime->loop, static_cast<kvo_socket_event_type_t>(type), &ref,
                                              nullptr);
        }
        kvo_event_loop_process_sockets_done(runtime->loop);
    }
    kvo_error_t err = process_common(runtime);
    runtime->processing = false;
    return err;
}

kvo_error_t tarvo_runtime_process(tarvo_runtime_t *runtime)
{
    if (kvo_error_t err = check_process(runtime)) {
        return err;
    }
    runtime->processing = true;
    kvo_error_t err = kvo_event_loop_process_sockets(runtime->loop, nullptr);
    if (!err) {
        err = process_common(runtime);
    }
    runtime->processing = false;
    return err;
}

kvo_event_loop_t *tarvo_runtime_get_events(tarvo_runtime_t *runtime)
{
    return runtime ? runtime->loop : nullptr;
}

kvo_error_t tarvo_runtime_set_async_change_event(tarvo_runtime_t *runtime, tarvo_runtime_async_change_fn *cb,
                                                 void *context)
{
    if (!runtime) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    runtime->notify.cb = cb;
    runtime->notify.context = context;
    if (runtime->loop) {
        if (cb) {
            kvo_event_loop_set_changed_callback(runtime->loop, loop_changed, runtime, kEventLoopChangeFlags);
        } else {
            kvo_event_loop_set_changed_callback(runtime->loop, nullptr, nullptr, 0);
        }
    }
    return KVO_SUCCESS;
}

kvo_error_t tarvo_runtime_enable_async_change_event(tarvo_runtime_t *runtime, kvo_bool_t enable)
{
    if (!runtime) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    runtime->notify.enable = enable != 0;
    return KVO_SUCCESS;
}
}
