/* The socket-event set: the loop's registrations of sockets for READ, WRITE and EXCEPTION, a
 * descriptor tracker kept in step with them, the wait and the dispatch (READ, then WRITE, then
 * EXCEPTION). The loop's own wait uses select; the export to an application's own select does not
 * involve the tracker. Applications and modules use the kvo_event_loop_socket* functions of
 * kvo_event_loop.h; this header holds the loop's own operations and the set's classes.
 *
 * A descriptor above 1023 is reported once on standard error and cannot be exported, as select
 * cannot hold it; the loop's own wait then moves to the poll tracker instead of never calling its
 * callback, since a socket registered and never read loses whatever arrives on it. */
#ifndef KVO_SOCKET_EVENT_H
#define KVO_SOCKET_EVENT_H

#include "kvo_error.h"
#include "kvo_event_loop.h"
#include "kvo_fdset.h"
#include "kvo_socket.h"
#include "kvo_time.h"

#ifdef __cplusplus
extern "C" {
#endif

kvo_error_t kvo_event_socket_new(kvo_event_loop_t *loop, kvo_event_socket_t **sockets);
kvo_error_t kvo_event_socket_delete(kvo_event_socket_t **sockets);
kvo_error_t kvo_event_socket_remove_all(kvo_event_socket_t *sockets);
/* Waits until limit (NULL: no wait at all) and dispatches; see kvo_event_loop_process. */
kvo_error_t kvo_event_socket_process(kvo_event_socket_t *sockets, const kvo_utime_t *limit,
                                     kvo_event_loop_count_t *count);
void kvo_event_socket_validate(kvo_event_socket_t *sockets);

#ifdef __cplusplus
}

#include <memory>

#include "kvo_tracker.h"

namespace Tarvo::Platform {

class ISocketEventHooks {
public:
    virtual void pre_callback() {}
    virtual void post_callback() {}
    virtual void sockets_changed() {}

protected:
    ~ISocketEventHooks() = default;
};

class ISocketEvents {
public:
    virtual ~ISocketEvents() = default;
    /* fn non-NULL registers or replaces, NULL removes. */
    virtual kvo_error_t updateEvent(kvo_socket_t s, kvo_socket_event_type_t type, kvo_socket_event_fn *fn,
                                    void *user, kvo_event_loop_update_t update) = 0;
    virtual void remove_all() = 0;
    virtual kvo_error_t process(const kvo_utime_t *limit, kvo_event_loop_count_t *count) = 0;
    virtual kvo_socket_t feature_max_sockfd() const = 0;
    virtual bool status_has_invalid_sockets() const = 0;
};

class SocketEventsInterface : public ISocketEvents {
public:
    virtual void set_event_hooks(ISocketEventHooks *hooks) = 0;
    /* One bit per event type whose registrations changed since it was last exported. */
    virtual uint32_t get_sockets_have_changed() const = 0;
    virtual void clear_changed(uint32_t types) = 0;
    virtual uint32_t num_fds_for_event(kvo_socket_event_type_t type) const = 0;
    virtual kvo_error_t get_fds_for_event(kvo_socket_event_type_t type, kvo_socket_t *sockets,
                                          uint32_t *len) const = 0;
    /* Adds the type's descriptors to fds; KVO_ERR_TRUNCATED when one does not fit an fd_set. */
    virtual kvo_error_t export_fds(kvo_socket_event_type_t type, kvo_fdset_ref_t &fds) = 0;
    virtual void ext_reset_ready(kvo_socket_event_type_t type) = 0;
    virtual kvo_error_t ext_set_fd_is_ready(kvo_socket_event_type_t type, kvo_socket_t fd) = 0;
    /* Marks the type's sockets set in fds ready and clears their bits. */
    virtual void ext_set_ready_from(kvo_socket_event_type_t type, kvo_fdset_ref_t &fds) = 0;
    virtual kvo_error_t ext_process_one_type(kvo_socket_event_type_t type, kvo_event_loop_count_t *count) = 0;
    virtual kvo_error_t ext_post_process() = 0;
    virtual bool is_processing() const = 0;
    /* The largest registered descriptor above 1023, or -1. */
    virtual kvo_socket_t largest_invalid() const = 0;
    virtual void set_fdtracker(std::shared_ptr<FdTracker> tracker) = 0;

    /* nullptr when memory is short. */
    static std::shared_ptr<SocketEventsInterface>
    create_with_tracker(std::shared_ptr<FdTracker> tracker) noexcept;
    static std::shared_ptr<SocketEventsInterface> create_with_select() noexcept;

protected:
    ISocketEventHooks *m_hooks = nullptr;
};

enum class EventMode {
    USE_SELECT = 0,
    USE_POLL = 1,
    USE_EPOLL = 2
};

class SocketEventsFactory {
public:
    explicit SocketEventsFactory(EventMode mode = EventMode::USE_SELECT) : m_mode(mode) {}
    std::shared_ptr<SocketEventsInterface> create() noexcept;
    std::shared_ptr<SocketEventsInterface> createWithHooks(ISocketEventHooks *hooks) noexcept;
    /* Swaps a new tracker of this factory's mode into the set. */
    kvo_error_t updateEvents(SocketEventsInterface &set) noexcept;
    /* A new tracker for a mode; nullptr for an unknown mode or when memory is short. */
    static std::shared_ptr<FdTracker> fdtracker_for_event_mode(EventMode mode) noexcept;

    EventMode m_mode;
};

/* Waits with a tracker of the given mode from the next wait on (kvo_event_loop_sockets__use_select
 * for any mode): the poll and epoll trackers are not chosen by the loop itself, and benches and
 * tests compare them with it. Refused with KVO_ERR_INVALIDSTATE from inside a callback. */
kvo_error_t kvo_event_loop_sockets__use_mode(kvo_event_loop_t *loop, EventMode mode);

} // namespace Tarvo::Platform

#endif

#endif
