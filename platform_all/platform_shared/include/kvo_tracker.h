/* Descriptor trackers: the objects a socket-event set waits with. The select tracker watches
 * descriptors 0 to 1023; the poll and epoll trackers have no such limit. select and poll scan
 * every watch on each wait; epoll (Linux) keeps its watches in the kernel and reports only what
 * is ready, so a wait costs what is ready, not what is watched. */
#ifndef KVO_TRACKER_H
#define KVO_TRACKER_H

#include <stdint.h>

#include "kvo_error.h"
#include "kvo_event_loop.h"
#include "kvo_socket.h"
#include "kvo_time.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reports a descriptor that select cannot watch with the line
 * "CRITICAL ERROR: select on socket out of range: <fd> > FD_SETSIZE" on standard error. */
void kvo_fdtracker_report_out_of_range(kvo_socket_t fd);

/* Replaces where such lines go (for tests); NULL restores standard error. */
typedef void kvo_fdtracker_report_fn(const char *line);
void kvo_fdtracker_set_report_fn(kvo_fdtracker_report_fn *fn);

#ifdef __cplusplus
}

#include <memory>
#include <unordered_map>
#include <vector>

#include <poll.h>
#include <sys/select.h>

namespace Tarvo::Platform {

/* Reference of one watch (0: not watched). */
using watchref_t = uint32_t;

class FdTracker {
public:
    virtual ~FdTracker() = default;
    virtual watchref_t watch(kvo_socket_t sockfd, kvo_socket_event_type_t evtype) = 0;
    virtual void unwatch(watchref_t ref, kvo_socket_event_type_t evtype) = 0;
    virtual uint32_t num_watches() const = 0;
    /* NULL timeout: no limit. KVO_ERR_TIMEDOUT when nothing became ready. */
    virtual kvo_error_t wait_for_fds(const kvo_utime_t *timeout) = 0;
    virtual uint32_t num_ready() const = 0;
    virtual bool fd_is_ready(watchref_t ref, kvo_socket_event_type_t evtype) const = 0;
    virtual kvo_socket_t socket_for_ref(watchref_t ref) const = 0;
    virtual void clear() = 0;
    /* Largest descriptor the tracker can watch; -1: no limit. */
    virtual kvo_socket_t feature_max_sockfd() const { return -1; }
    virtual bool status_has_invalid_sockets() const { return false; }

    /* A tracker that keeps its watches between waits takes each change as it comes, instead of
     * being reloaded from every registration, and lists what the last wait found ready. */
    virtual bool keeps_watches() const { return false; }
    /* Entry i (below num_ready()) of that list: the descriptor, and in *types one bit per event
     * type it is ready for. */
    virtual kvo_socket_t ready_at(uint32_t i, uint8_t *types) const
    {
        (void)i;
        *types = 0;
        return -1;
    }
    /* Watches the descriptor's file again for the types watched on it: the descriptor may name a
     * new file since it was watched (closed and opened again under the same number). */
    virtual void renew(kvo_socket_t sockfd) { (void)sockfd; }

protected:
    static bool valid_type(kvo_socket_event_type_t t)
    {
        return static_cast<unsigned>(t) < KVO_SOCKET_EVENT_TYPE_COUNT;
    }
    /* The failed system call's errno as a result code. */
    static kvo_error_t errno_error();
};

/* select over three fd_sets; a reference is the descriptor plus 1. */
class kvo_fdtracker_select final : public FdTracker {
public:
    watchref_t watch(kvo_socket_t sockfd, kvo_socket_event_type_t evtype) override;
    void unwatch(watchref_t ref, kvo_socket_event_type_t evtype) override;
    uint32_t num_watches() const override { return m_num_watches; }
    kvo_error_t wait_for_fds(const kvo_utime_t *timeout) override;
    uint32_t num_ready() const override { return m_ready.select_result; }
    bool fd_is_ready(watchref_t ref, kvo_socket_event_type_t evtype) const override;
    kvo_socket_t socket_for_ref(watchref_t ref) const override { return static_cast<kvo_socket_t>(ref) - 1; }
    void clear() override;
    kvo_socket_t feature_max_sockfd() const override { return FD_SETSIZE - 1; }
    bool status_has_invalid_sockets() const override { return m_largest_invalid_socket > 0; }

private:
    fd_set m_fds[KVO_SOCKET_EVENT_TYPE_COUNT] = {};
    kvo_socket_t m_limit = 0;
    uint32_t m_num_watches = 0;
    kvo_socket_t m_largest_invalid_socket = 0; /* kept across clear() */
    struct {
        uint32_t select_result = 0;
        fd_set fds[KVO_SOCKET_EVENT_TYPE_COUNT] = {};
    } m_ready;
};

/* poll over a growable array; a reference is the entry's index plus 1. One entry per descriptor
 * carries the bits of every type watched on it. */
class kvo_fdtracker_poll final : public FdTracker {
public:
    explicit kvo_fdtracker_poll(size_t max_fds = 0);
    watchref_t watch(kvo_socket_t sockfd, kvo_socket_event_type_t evtype) override;
    void unwatch(watchref_t ref, kvo_socket_event_type_t evtype) override;
    uint32_t num_watches() const override { return m_num_watches; }
    kvo_error_t wait_for_fds(const kvo_utime_t *timeout) override;
    uint32_t num_ready() const override { return m_num_ready; }
    bool fd_is_ready(watchref_t ref, kvo_socket_event_type_t evtype) const override;
    kvo_socket_t socket_for_ref(watchref_t ref) const override;
    void clear() override;

    /* -1 without a time-out; at most 3600000 ms. */
    static int timeout_ms_from_timeout(const kvo_utime_t *timeout);
    static short event_bits_from_evtype(kvo_socket_event_type_t evtype);

private:
    std::vector<struct pollfd> m_fds;
    std::unordered_map<kvo_socket_t, uint32_t> m_index; /* descriptor -> entry */
    std::vector<uint32_t> m_free;                       /* entries whose descriptor is -1 */
    uint32_t m_num_watches = 0;
    uint32_t m_num_ready = 0;
};

/* nullptr when memory is short. */
std::shared_ptr<FdTracker> kvo_fdtracker_new_select() noexcept;
std::shared_ptr<FdTracker> kvo_fdtracker_new_poll(size_t max_fds) noexcept;
/* The epoll tracker; its epoll descriptor is opened by the first watch. */
std::shared_ptr<FdTracker> kvo_fdtracker_new_epoll() noexcept;

} // namespace Tarvo::Platform

#endif

#endif
