// The epoll tracker: watches live in the kernel between waits, and a wait lists only the ready
// descriptors, so a turn of the loop costs what is ready however many sockets are registered.
#include "kvo_tracker.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <vector>

namespace Tarvo::Platform {
namespace {

constexpr uint8_t kTypeBits = (1u << KVO_SOCKET_EVENT_TYPE_COUNT) - 1;
// Set beside the type bits of a descriptor that epoll refuses to watch (see kvo_fdtracker_epoll).
constexpr uint8_t kAlwaysReady = 0x80;
constexpr size_t kFirstEvents = 32;
// The longest single wait; a longer one is cut and the loop simply turns again.
constexpr int kMaxWaitMs = 3600 * 1000;

uint32_t epoll_bits(uint8_t types)
{
    uint32_t bits = 0;
    if (types & (1u << KVO_SOCKET_EVENT_TYPE_READ))
        bits |= EPOLLIN;
    if (types & (1u << KVO_SOCKET_EVENT_TYPE_WRITE))
        bits |= EPOLLOUT;
    // What select reports in its exception set.
    if (types & (1u << KVO_SOCKET_EVENT_TYPE_EXCEPTION))
        bits |= EPOLLPRI;
    return bits;
}

// As select and poll do, a failed or hung-up descriptor is ready for every type watched on it,
// so its owner hears of it.
uint8_t ready_types(uint32_t events, uint8_t watched)
{
    if (events & (EPOLLERR | EPOLLHUP))
        return watched;
    uint8_t types = 0;
    if (events & EPOLLIN)
        types |= 1u << KVO_SOCKET_EVENT_TYPE_READ;
    if (events & EPOLLOUT)
        types |= 1u << KVO_SOCKET_EVENT_TYPE_WRITE;
    if (events & EPOLLPRI)
        types |= 1u << KVO_SOCKET_EVENT_TYPE_EXCEPTION;
    return types & watched;
}

// Rounded up: a wait that ends before the loop's next due time would only turn the loop idle
// until the time has come.
int timeout_ms(const kvo_utime_t *timeout)
{
    if (!timeout)
        return -1;
    if (timeout->tv_sec < 0 || (timeout->tv_sec == 0 && timeout->tv_usec <= 0))
        return 0;
    if (timeout->tv_sec >= kMaxWaitMs / 1000)
        return kMaxWaitMs;
    const long usec = timeout->tv_usec < 0 ? 0 : static_cast<long>(timeout->tv_usec);
    return static_cast<int>(timeout->tv_sec * 1000 + (usec + 999) / 1000);
}

// A watch reference is the descriptor plus 1; one epoll registration per descriptor carries the
// bits of every type watched on it. Regular files (and descriptors that are not open) cannot be
// added to epoll; select and poll report them ready, and so does this tracker, on every wait.
class kvo_fdtracker_epoll final : public FdTracker {
public:
    ~kvo_fdtracker_epoll() override { close_epoll(); }

    watchref_t watch(kvo_socket_t sockfd, kvo_socket_event_type_t evtype) override
    {
        if (sockfd < 0 || !valid_type(evtype))
            return 0;
        const auto fd = static_cast<size_t>(sockfd);
        try {
            if (fd >= m_watched.size())
                m_watched.resize(fd + 1, 0);
        } catch (const std::bad_alloc &) {
            return 0;
        }
        const uint8_t bit = static_cast<uint8_t>(1u << evtype);
        const uint8_t old = m_watched[fd];
        if (old & bit)
            return static_cast<watchref_t>(fd) + 1;
        if (!change(sockfd, old, static_cast<uint8_t>(old | bit)))
            return 0;
        m_num_watches++;
        // Room to list every watched descriptor, so one wait finds all that are ready, as select
        // does; short of memory, what does not fit is listed by the next wait (it stays ready).
        if (m_events.size() < m_num_watches) {
            try {
                m_events.resize(std::max<size_t>(2 * m_events.size(), m_num_watches));
            } catch (const std::bad_alloc &) {
            }
        }
        return static_cast<watchref_t>(fd) + 1;
    }

    void unwatch(watchref_t ref, kvo_socket_event_type_t evtype) override
    {
        if (ref == 0 || ref > m_watched.size() || !valid_type(evtype))
            return;
        const auto sockfd = static_cast<kvo_socket_t>(ref - 1);
        const uint8_t bit = static_cast<uint8_t>(1u << evtype);
        const uint8_t old = m_watched[ref - 1];
        if (!(old & bit))
            return;
        // A failure leaves at worst a stale kernel watch on a descriptor nobody listens to.
        change(sockfd, old, static_cast<uint8_t>(old & ~bit));
        m_num_watches--;
    }

    uint32_t num_watches() const override { return m_num_watches; }

    kvo_error_t wait_for_fds(const kvo_utime_t *timeout) override
    {
        m_num_epoll = 0;
        m_num_ready = 0;
        const int ms = m_always.empty() ? timeout_ms(timeout) : 0;
        if (m_epfd >= 0) {
            const int n = epoll_wait(m_epfd, m_events.data(), static_cast<int>(m_events.size()), ms);
            if (n < 0)
                return errno_error();
            m_num_epoll = static_cast<uint32_t>(n);
        } else if (m_always.empty() && ms != 0) {
            // Nothing watched in the kernel: the wait is a plain sleep.
            const kvo_utime_t wait = timeout ? *timeout : kvo_utime_t{kMaxWaitMs / 1000, 0};
            if (kvo_error_t err = kvo_usleep(&wait))
                return err;
        }
        m_num_ready = m_num_epoll + static_cast<uint32_t>(m_always.size());
        return m_num_ready ? KVO_SUCCESS : KVO_ERR_TIMEDOUT;
    }

    uint32_t num_ready() const override { return m_num_ready; }

    kvo_socket_t ready_at(uint32_t i, uint8_t *types) const override
    {
        *types = 0;
        if (i >= m_num_ready)
            return -1;
        const kvo_socket_t fd = i < m_num_epoll ? m_events[i].data.fd : m_always[i - m_num_epoll];
        if (fd < 0 || static_cast<size_t>(fd) >= m_watched.size())
            return -1;
        const uint8_t watched = m_watched[static_cast<size_t>(fd)] & kTypeBits;
        *types = i < m_num_epoll ? ready_types(m_events[i].events, watched) : watched;
        return fd;
    }

    bool fd_is_ready(watchref_t ref, kvo_socket_event_type_t evtype) const override
    {
        for (uint32_t i = 0; i < m_num_ready; ++i) {
            uint8_t types = 0;
            if (ready_at(i, &types) == static_cast<kvo_socket_t>(ref) - 1)
                return (types >> evtype) & 1u;
        }
        return false;
    }

    kvo_socket_t socket_for_ref(watchref_t ref) const override { return static_cast<kvo_socket_t>(ref) - 1; }

    void clear() override
    {
        close_epoll();
        m_watched.clear();
        m_always.clear();
        m_num_watches = 0;
        m_num_epoll = 0;
        m_num_ready = 0;
    }

    bool keeps_watches() const override { return true; }

    void renew(kvo_socket_t sockfd) override
    {
        if (sockfd < 0 || static_cast<size_t>(sockfd) >= m_watched.size())
            return;
        const uint8_t watched = m_watched[static_cast<size_t>(sockfd)];
        if ((watched & kTypeBits) && !(watched & kAlwaysReady))
            control(EPOLL_CTL_MOD, sockfd, watched);
    }

private:
    bool open_epoll()
    {
        if (m_epfd >= 0)
            return true;
        try {
            if (m_events.size() < kFirstEvents)
                m_events.resize(kFirstEvents);
        } catch (const std::bad_alloc &) {
            return false;
        }
        // Not inherited by the programs the daemon starts.
        m_epfd = epoll_create1(EPOLL_CLOEXEC);
        return m_epfd >= 0;
    }

    void close_epoll()
    {
        if (m_epfd >= 0)
            ::close(m_epfd);
        m_epfd = -1;
    }

    // One epoll_ctl, mended when the kernel's view of the number differs from ours: a descriptor
    // closed while watched left epoll by itself, and its number may be back as another file.
    bool control(int op, kvo_socket_t sockfd, uint8_t types)
    {
        epoll_event ev{};
        ev.events = epoll_bits(types);
        ev.data.fd = sockfd;
        if (epoll_ctl(m_epfd, op, sockfd, &ev) == 0)
            return true;
        if (op == EPOLL_CTL_MOD && errno == ENOENT)
            return epoll_ctl(m_epfd, EPOLL_CTL_ADD, sockfd, &ev) == 0;
        if (op == EPOLL_CTL_ADD && errno == EEXIST)
            return epoll_ctl(m_epfd, EPOLL_CTL_MOD, sockfd, &ev) == 0;
        return op == EPOLL_CTL_DEL && (errno == ENOENT || errno == EBADF);
    }

    // Moves a descriptor's watch from the types in `old` to those in `now`.
    bool change(kvo_socket_t sockfd, uint8_t old, uint8_t now)
    {
        auto &watched = m_watched[static_cast<size_t>(sockfd)];
        if (old & kAlwaysReady) {
            watched = now;
            if (!(now & kTypeBits)) {
                watched = 0;
                const auto it = std::find(m_always.begin(), m_always.end(), sockfd);
                if (it != m_always.end())
                    m_always.erase(it);
            }
            return true;
        }
        if (!(now & kTypeBits)) {
            control(EPOLL_CTL_DEL, sockfd, 0);
            watched = 0;
            return true;
        }
        if (!open_epoll())
            return false;
        const int op = (old & kTypeBits) ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (control(op, sockfd, now)) {
            watched = now;
            return true;
        }
        if (op == EPOLL_CTL_ADD && (errno == EPERM || errno == EBADF)) {
            try {
                m_always.push_back(sockfd);
            } catch (const std::bad_alloc &) {
                return false;
            }
            watched = static_cast<uint8_t>(now | kAlwaysReady);
            return true;
        }
        return false;
    }

    int m_epfd = -1;
    std::vector<uint8_t> m_watched; // by descriptor: the types watched, and kAlwaysReady
    std::vector<kvo_socket_t> m_always;
    std::vector<epoll_event> m_events;
    uint32_t m_num_watches = 0;
    uint32_t m_num_epoll = 0; // entries of m_events the last wait filled
    uint32_t m_num_ready = 0;
};

} // namespace

std::shared_ptr<FdTracker> kvo_fdtracker_new_epoll() noexcept
{
    try {
        return std::make_shared<kvo_fdtracker_epoll>();
    } catch (...) {
        return nullptr;
    }
}

} // namespace Tarvo::Platform
