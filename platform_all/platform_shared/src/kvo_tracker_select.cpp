// The select tracker of socket-event sets, and the report of descriptors select cannot watch.
#include "kvo_tracker.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

namespace {

// Tracks descriptors with select and reports those that do not fit into an fd_set. watch and
// unwatch edit the registered sets, wait_for_fds copies them into the ready sets for select to
// overwrite, and fd_is_ready reads that result. A ref is the descriptor plus one, which leaves 0
// for failure. Reports pass through an atomic function pointer that writes to stderr by default.
void report_to_stderr(const char *line)
{
    std::fputs(line, stderr);
}

std::atomic<kvo_fdtracker_report_fn *> report_fn{report_to_stderr};

} // namespace

extern "C" {

void kvo_fdtracker_report_out_of_range(kvo_socket_t fd)
{
    char line[96];
    std::snprintf(line, sizeof line, "CRITICAL ERROR: select on socket out of range: %d > FD_SETSIZE\n", fd);
    report_fn.load()(line);
}

// Null restores the stderr default, so the stored pointer stays callable.
void kvo_fdtracker_set_report_fn(kvo_fdtracker_report_fn *fn)
{
    report_fn.store(fn ? fn : report_to_stderr);
}
}

namespace Tarvo::Platform {

kvo_error_t FdTracker::errno_error()
{
    return kvo_error_from_system_error(static_cast<kvo_system_error_t>(errno));
}

watchref_t kvo_fdtracker_select::watch(kvo_socket_t sockfd, kvo_socket_event_type_t evtype)
{
    if (sockfd < 0 || !valid_type(evtype)) {
        return 0;
    }
    if (sockfd >= FD_SETSIZE) {
        // Only a new maximum is reported. clear() keeps this mark, so a tracker that is cleared
        // and refilled does not repeat itself.
        if (sockfd > m_largest_invalid_socket) {
            m_largest_invalid_socket = sockfd;
            kvo_fdtracker_report_out_of_range(sockfd);
        }
        return 0;
    }
    fd_set &set = m_fds[evtype];
    if (!FD_ISSET(sockfd, &set)) {
        FD_SET(sockfd, &set);
        m_num_watches++;
        // select expects the highest descriptor plus one: watching 3 and then 7 makes the limit 8.
        if (sockfd + 1 > m_limit) {
            m_limit = sockfd + 1;
        }
    }
    return static_cast<watchref_t>(sockfd) + 1;
}

void kvo_fdtracker_select::unwatch(watchref_t ref, kvo_socket_event_type_t evtype)
{
    if (ref == 0 || ref > FD_SETSIZE || !valid_type(evtype)) {
        return;
    }
    int fd = static_cast<int>(ref - 1);
    if (FD_ISSET(fd, &m_fds[evtype])) {
        FD_CLR(fd, &m_fds[evtype]);
        m_num_watches--;
    }
}

kvo_error_t kvo_fdtracker_select::wait_for_fds(const kvo_utime_t *timeout)
{
    // Copying keeps the registrations intact, because select clears the bits of descriptors that
    // are not ready.
    for (int t = 0; t < KVO_SOCKET_EVENT_TYPE_COUNT; t++) {
        m_ready.fds[t] = m_fds[t];
    }
    struct timeval tv {};
    if (timeout) {
        tv = *timeout;
    }
    int n =
        select(m_limit, &m_ready.fds[KVO_SOCKET_EVENT_TYPE_READ], &m_ready.fds[KVO_SOCKET_EVENT_TYPE_WRITE],
               &m_ready.fds[KVO_SOCKET_EVENT_TYPE_EXCEPTION], timeout ? &tv : nullptr);
    if (n > 0) {
        m_ready.select_result = static_cast<uint32_t>(n);
        return KVO_SUCCESS;
    }
    // A timeout or an error leaves no ready count behind from an earlier wait.
    m_ready.select_result = 0;
    if (n == 0) {
        return KVO_ERR_TIMEDOUT;
    }
    return errno_error();
}

bool kvo_fdtracker_select::fd_is_ready(watchref_t ref, kvo_socket_event_type_t evtype) const
{
    if (ref == 0 || ref > FD_SETSIZE || !valid_type(evtype)) {
        return false;
    }
    return FD_ISSET(static_cast<int>(ref - 1), &m_ready.fds[evtype]);
}

void kvo_fdtracker_select::clear()
{
    for (int t = 0; t < KVO_SOCKET_EVENT_TYPE_COUNT; t++) {
        FD_ZERO(&m_fds[t]);
        FD_ZERO(&m_ready.fds[t]);
    }
    m_limit = 0;
    m_num_watches = 0;
    m_ready.select_result = 0;
}

// noexcept holds because a failed allocation is turned into a null pointer, which the caller has
// to check.
std::shared_ptr<FdTracker> kvo_fdtracker_new_select() noexcept
{
    try {
        return std::make_shared<kvo_fdtracker_select>();
    } catch (...) {
        return nullptr;
    }
}

} // namespace Tarvo::Platform
