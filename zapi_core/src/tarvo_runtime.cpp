// The runtime driver: socket sets, next action time and processing for an application's loop.
#include "tarvo_runtime.h"

#include "kvo_fdset.h"
#include "kvo_utime_math.h"

#include <algorithm>
#include <new>
#include <vector>

#include <poll.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/epoll.h>
#endif

namespace {

// Adapts a kvo event loop to an application that waits on select-style socket sets.
// tarvo_runtime_get_sockets_and_timeout fills the sets and the longest wait, the application
// waits, and tarvo_runtime_process_with_sockets dispatches from the same sets. Descriptors at or
// above FD_SETSIZE travel in an overflow list that collect_overflow builds and process_overflow
// polls; an epoll descriptor in the read set stands for them where there is one.
// tarvo_runtime_process leaves the socket work to the loop instead. Both processing calls end in
// process_common and refuse to run nested.
constexpr kvo_event_loop_change_flags_t kEventLoopChangeFlags =
    KVO_EVENT_LOOP_CHANGE_FLAG__SOCKETS | KVO_EVENT_LOOP_CHANGE_FLAG__TIMEOUT;
constexpr long kMaxWaitSeconds = 60;

} // namespace

struct tarvo_runtime_notify {
    bool enable;
    tarvo_runtime_async_change_fn *cb;
    void *context;
};

// The loop belongs to the environment, even when tarvo_runtime_new had to create it, so deleting
// the runtime leaves it alone. The epoll descriptor in overflow_fd is the runtime's own and is
// closed with it.
struct tarvo_runtime {
    kvo_env_t *env;
    kvo_event_loop_t *loop;
    bool processing;
    tarvo_runtime_notify notify;
    // Registrations an fd_set cannot hold, served by the runtime itself: an epoll set below the
    // select limit stands for them in the exported read set (-1: none, they are polled each turn).
    int overflow_fd;
    std::vector<pollfd> overflow;
    // Holds the loop's listing in collect_overflow and the ready descriptors in process_overflow;
    // neither expects contents left by the other.
    std::vector<kvo_socket_t> scratch;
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

// Passes a loop change on only when it concerns sockets or the timeout, a callback is set and the
// application has enabled it.
void loop_changed(kvo_event_loop_t *, void *context, kvo_event_loop_change_flags_t flags)
{
    auto *rt = static_cast<tarvo_runtime_t *>(context);
    if ((flags & kEventLoopChangeFlags) && rt->notify.enable && rt->notify.cb) {
        rt->notify.cb(rt, rt->notify.context);
    }
}

// Indexed by socket type, so the order must stay read, write, except.
constexpr short kPollEvents[TARVO_SOCKETS_TYPE_COUNT] = {POLLIN, POLLOUT, POLLPRI};

// Without epoll, or with a descriptor too high for an fd_set, overflow_fd stays -1. The export
// then keeps answering KVO_ERR_TRUNCATED and process_overflow polls the list on each turn.
void open_overflow_set(tarvo_runtime_t *rt)
{
    rt->overflow_fd = -1;
#if defined(__linux__)
    int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd >= FD_SETSIZE) {
        close(fd); // could not be exported either
    } else if (fd >= 0) {
        rt->overflow_fd = fd;
    }
#endif
}

// Removal from the epoll set goes by the list, so this must run before the list is rebuilt; a
// descriptor dropped from the list alone would keep waking the application.
void forget_overflow(tarvo_runtime_t *rt)
{
#if defined(__linux__)
    for (const pollfd &p : rt->overflow) {
        epoll_event ev{};
        (void)epoll_ctl(rt->overflow_fd, EPOLL_CTL_DEL, p.fd, &ev); // gone already when closed
    }
#endif
    rt->overflow.clear();
}

// Takes over the registrations the export left out; the full listing also marks the loop's
// sockets as fetched, so a complete set is not exported again on every turn.
void collect_overflow(tarvo_runtime_t *rt)
{
    forget_overflow(rt);
    for (int type = TARVO_SOCKETS_TYPE_READ; type < TARVO_SOCKETS_TYPE_COUNT; type++) {
        const auto t = static_cast<kvo_socket_event_type_t>(type);
        uint32_t n = kvo_event_loop_sockets__num_for_event(rt->loop, t);
        try {
            rt->scratch.resize(n);
        } catch (const std::bad_alloc &) {
            continue;
        }
        if (kvo_event_loop_sockets__get_for_event(rt->loop, t, rt->scratch.data(), &n) != KVO_SUCCESS) {
            continue;
        }
        for (uint32_t i = 0; i < n; i++) {
            // Lower descriptors are already in the exported sets; taking them here too would
            // dispatch them twice.
            if (rt->scratch[i] >= FD_SETSIZE) {
                try {
                    rt->overflow.push_back(pollfd{rt->scratch[i], kPollEvents[type], 0});
                } catch (const std::bad_alloc &) {
                }
            }
        }
    }
    // One entry per descriptor with the events of all its types.
    std::sort(rt->overflow.begin(), rt->overflow.end(),
              [](const pollfd &a, const pollfd &b) { return a.fd < b.fd; });
    // Merges neighbours in place. Entries 1100 read, 1100 write, 1200 read become 1100 read and
    // write, 1200 read, with kept at 2. The epoll set needs this, as it refuses a second add of
    // the same descriptor.
    size_t kept = 0;
    for (size_t i = 0; i < rt->overflow.size(); i++) {
        if (kept > 0 && rt->overflow[kept - 1].fd == rt->overflow[i].fd) {
            rt->overflow[kept - 1].events |= rt->overflow[i].events;
        } else {
            rt->overflow[kept++] = rt->overflow[i];
        }
    }
    rt->overflow.resize(kept);
    try {
        // process_overflow lists ready ones in scratch: it must never allocate there.
        rt->scratch.reserve(kept);
    } catch (const std::bad_alloc &) {
        rt->overflow.clear();
    }
#if defined(__linux__)
    if (rt->overflow_fd >= 0) {
        for (const pollfd &p : rt->overflow) {
            epoll_event ev{};
            // The poll and epoll bits for in, out and priority have the same values on Linux, so
            // the mask carries over unchanged. Without EPOLLET the set stays readable for as long
            // as a member is ready.
            ev.events = static_cast<uint32_t>(p.events);
            ev.data.fd = p.fd;
            (void)epoll_ctl(rt->overflow_fd, EPOLL_CTL_ADD, p.fd, &ev);
        }
    }
#endif
}

// Dispatches the taken-over registrations that are ready now; true when it asked the loop.
bool process_overflow(tarvo_runtime_t *rt, tarvo_sockets_t *sockets)
{
    if (rt->overflow.empty()) {
        return false;
    }
    if (rt->overflow_fd >= 0) {
        if (!sockets || !FD_ISSET(rt->overflow_fd, &sockets->read_fds)) {
            return false;
        }
        // The bit is the runtime's own and matches no loop registration, so it leaves the set once
        // it has been read.
        FD_CLR(rt->overflow_fd, &sockets->read_fds);
    }
    // The epoll bit says only that something is ready; this poll, with a zero timeout, finds out
    // which descriptors and for what.
    if (poll(rt->overflow.data(), static_cast<nfds_t>(rt->overflow.size()), 0) <= 0) {
        return false;
    }
    // Hang-ups and errors are reported by poll unasked. An error reaches readers and writers
    // alike, a hang-up alone only readers.
    constexpr short kAnyRead = POLLIN | POLLHUP | POLLERR;
    constexpr short kReadyFor[TARVO_SOCKETS_TYPE_COUNT] = {kAnyRead, POLLOUT | POLLERR, POLLPRI};
    for (int type = TARVO_SOCKETS_TYPE_READ; type < TARVO_SOCKETS_TYPE_COUNT; type++) {
        rt->scratch.clear(); // reserved for every taken-over descriptor
        for (const pollfd &p : rt->overflow) {
            if ((p.events & kPollEvents[type]) && (p.revents & kReadyFor[type]) && !(p.revents & POLLNVAL)) {
                rt->scratch.push_back(p.fd);
            }
        }
        if (!rt->scratch.empty()) {
            kvo_event_loop_sockets__process_for_sockets(rt->loop, static_cast<kvo_socket_event_type_t>(type),
                                                        rt->scratch.data(),
                                                        static_cast<uint32_t>(rt->scratch.size()), nullptr);
        }
    }
    return true;
}

// Runs callbacks deferred by the socket work, then timers, then whatever the timers deferred, so
// that work need not wait for another turn. The time is taken after the first pass and so includes
// what that pass used up.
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

// An environment without a loop is given one here and keeps it, flagged as its own. The output
// pointer stays null on failure.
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
    open_overflow_set(rt);
    *runtime_ptr = rt;
    return KVO_SUCCESS;
}

kvo_error_t tarvo_runtime_delete(tarvo_runtime_t *runtime)
{
    if (!runtime) {
        return KVO_ERR_NOTINITIALISED;
    }
    // The loop's callback carries this runtime as its context and the loop may live on, so it is
    // unhooked before the memory goes.
    if (runtime->notify.cb && runtime->loop) {
        kvo_event_loop_set_changed_callback(runtime->loop, nullptr, nullptr, 0);
    }
    if (runtime->overflow_fd >= 0) {
        close(runtime->overflow_fd);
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

// Either output may be null. KVO_ERR_TRUNCATED is no total failure: the sockets that fit and the
// timeout are still filled in.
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
            collect_overflow(runtime);
            if (runtime->overflow_fd >= 0) {
                kvo_fdset_ref_t read{&sockets->n, &sockets->read_fds};
                kvo_fdset_ref_set(&read, runtime->overflow_fd);
                truncated = false; // every registration is waited for
            }
        } else if (!runtime->overflow.empty()) {
            // Everything fits in the sets again, so the earlier overflow is dropped; otherwise its
            // descriptors would be dispatched from both places.
            forget_overflow(runtime);
        }
    }
    if (max_timeout) {
        const kvo_utime_t now = kvo_utime_now();
        // The wait starts at 60 seconds and the loop may shorten it. A limit that comes back as
        // now plus 2 seconds gives 2 seconds; one at or before now gives zero, never a negative
        // wait.
        kvo_utime_t limit = kvo_utime_add(now, kvo_utime_t{kMaxWaitSeconds, 0});
        kvo_event_loop_update_limit(runtime->loop, &limit);
        *max_timeout = kvo_utime_compare(limit, now) > 0 ? kvo_utime_sub(limit, now) : kvo_utime_t{};
    }
    return truncated ? KVO_ERR_TRUNCATED : KVO_SUCCESS;
}

// Expects the sets as the application's wait left them. Results of the socket dispatch are not
// reported; the return value comes from the timers and deferred callbacks.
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
    }
    // process_overflow stands first so that it runs even without sockets; the loop is then told
    // once that socket processing is over.
    if (process_overflow(runtime, sockets) || sockets) {
        kvo_event_loop_process_sockets_done(runtime->loop);
    }
    kvo_error_t err = process_common(runtime);
    runtime->processing = false;
    return err;
}

// A socket error skips timers and deferred callbacks for this turn, but the processing flag is
// cleared on both paths.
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

// Holds one callback at a time; null removes it. Nothing is delivered until
// tarvo_runtime_enable_async_change_event has switched delivery on, since a new runtime starts
// with it off.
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

// Only gates loop_changed; the loop's registration stays as it is, and changes that arrive while
// disabled are not delivered later.
kvo_error_t tarvo_runtime_enable_async_change_event(tarvo_runtime_t *runtime, kvo_bool_t enable)
{
    if (!runtime) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    runtime->notify.enable = enable != 0;
    return KVO_SUCCESS;
}
}
