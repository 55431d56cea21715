// The poll tracker of socket-event sets: one pollfd entry per descriptor, any descriptor number.
#include "kvo_tracker.h"

#include <cerrno>
#include <new>

namespace Tarvo::Platform {

kvo_fdtracker_poll::kvo_fdtracker_poll(size_t max_fds)
{
    m_fds.reserve(max_fds);
}

short kvo_fdtracker_poll::event_bits_from_evtype(kvo_socket_event_type_t evtype)
{
    switch (evtype) {
    case KVO_SOCKET_EVENT_TYPE_READ:
        return POLLIN;
    case KVO_SOCKET_EVENT_TYPE_WRITE:
        return POLLOUT;
    case KVO_SOCKET_EVENT_TYPE_EXCEPTION:
        // What select reports in its exception set; errors are always reported by poll.
        return POLLPRI;
    default:
        return 0;
    }
}

int kvo_fdtracker_poll::timeout_ms_from_timeout(const kvo_utime_t *timeout)
{
    if (!timeout) {
        return -1;
    }
    if (timeout->tv_sec <= 0) {
        return timeout->tv_sec < 0 || timeout->tv_usec < 0 ? 0 : static_cast<int>(timeout->tv_usec / 1000);
    }
    if (timeout->tv_sec > 3600) {
        return 3600000;
    }
    return static_cast<int>(timeout->tv_sec) * 1000 + static_cast<int>(timeout->tv_usec / 1000);
}

watchref_t kvo_fdtracker_poll::watch(kvo_socket_t sockfd, kvo_socket_event_type_t evtype)
{
    if (sockfd < 0 || !valid_type(evtype)) {
        return 0;
    }
    try {
        uint32_t index;
        auto it = m_index.find(sockfd);
        if (it != m_index.end()) {
            index = it->second;
        } else {
            if (!m_free.empty()) {
                index = m_free.back();
                m_free.pop_back();
                m_fds[index] = pollfd{sockfd, 0, 0};
            } else {
                index = static_cast<uint32_t>(m_fds.size());
                m_fds.push_back(pollfd{sockfd, 0, 0});
            }
            m_index.emplace(sockfd, index);
        }
        short bit = event_bits_from_evtype(evtype);
        if (m_fds[index].events & bit) {
            return 0;
        }
        m_fds[index].events |= bit;
        m_num_watches++;
        return index + 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

void kvo_fdtracker_poll::unwatch(watchref_t ref, kvo_socket_event_type_t evtype)
{
    if (ref == 0 || ref > m_fds.size()) {
        return;
    }
    struct pollfd &p = m_fds[ref - 1];
    short bit = event_bits_from_evtype(evtype);
    if (p.fd < 0 || !(p.events & bit)) {
        return;
    }
    p.events &= static_cast<short>(~bit);
    m_num_watches--;
    if (p.events == 0) {
        // poll reports hang-ups and errors even without events; an entry nobody watches any
        // more must not wake the wait.
        m_index.erase(p.fd);
        p.fd = -1;
        p.revents = 0;
        try {
            m_free.push_back(ref - 1);
        } catch (const std::bad_alloc &) {
            // The entry stays unused; it is reclaimed by the next clear().
        }
    }
}

kvo_error_t kvo_fdtracker_poll::wait_for_fds(const kvo_utime_t *timeout)
{
    int n = ::poll(m_fds.data(), static_cast<nfds_t>(m_fds.size()), timeout_ms_from_timeout(timeout));
    if (n > 0) {
        m_num_ready = static_cast<uint32_t>(n);
        return KVO_SUCCESS;
    }
    m_num_ready = 0;
    if (n == 0) {
        return KVO_ERR_TIMEDOUT;
    }
    return errno_error();
}

bool kvo_fdtracker_poll::fd_is_ready(watchref_t ref, kvo_socket_event_type_t evtype) const
{
    if (ref == 0 || ref > m_fds.size()) {
        return false;
    }
    const struct pollfd &p = m_fds[ref - 1];
    short bit = event_bits_from_evtype(evtype);
    if (p.fd < 0 || !(p.events & bit)) {
        return false;
    }
    // As select does, a failed, hung-up or closed descriptor is ready for what it is watched
    // for, so its owner hears of it.
    return (p.revents & (bit | POLLERR | POLLHUP | POLLNVAL)) != 0;
}

kvo_socket_t kvo_fdtracker_poll::socket_for_ref(watchref_t ref) const
{
    if (ref == 0 || ref > m_fds.size()) {
        return -1;
    }
    return m_fds[ref - 1].fd;
}

void kvo_fdtracker_poll::clear()
{
    m_fds.clear();
    m_index.clear();
    m_free.clear();
    m_num_watches = 0;
    m_num_ready = 0;
}

std::shared_ptr<FdTracker> kvo_fdtracker_new_poll(size_t max_fds) noexcept
{
    try {
        return std::make_shared<kvo_fdtracker_poll>(max_fds);
    } catch (...) {
        return nullptr;
    }
}

} // namespace Tarvo::Platform
