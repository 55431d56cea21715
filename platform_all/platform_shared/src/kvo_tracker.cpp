// Descriptor trackers of socket-event sets: the select and the poll tracker.
#include "kvo_tracker.h"
#include "kvo_env.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

namespace {

// Tracks socket descriptors for read, write and exception events behind one FdTracker interface,
// with a select version and a poll version. A caller registers a descriptor with watch, keeps the
// returned ref, calls wait_for_fds, then asks fd_is_ready for each ref and event type. A ref is
// one more than the descriptor (select) or the entry's index (poll), so 0 is free to mean failure.
// Waiting fills the result state that fd_is_ready reads, so the wait has to come first.
// Descriptors too large for select are reported through a replaceable function that writes to a
// log or to stderr.
bool writes_critical(const kvo_log_t *log)
{
    // One log type that lets critical lines through is enough, since the line then has somewhere
    // to go.
    for (int t = 0; t < KVO_NUM_LOGTYPES; t++) {
        if (kvo_log_threshold(log, static_cast<kvo_logtype_t>(t)) >= KVO_LOGLEVEL_CRITICAL) {
            return true;
        }
    }
    return false;
}

void report_to_log(kvo_log_t *log, const char *line)
{
    // Without a log from the caller the environment's log is tried; if that is missing too, the
    // line goes to stderr.
    if (!log) {
        kvo_env_t *env = kvo_env_get();
        log = env ? env->log : nullptr;
    }
    if (log && writes_critical(log)) {
        // The text is passed as an argument to "%s", so a percent sign in it is not read as a
        // format.
        kvo_log(log, KVO_LOGLEVEL_CRITICAL, "%s", line);
    } else {
        std::fputs(line, stderr);
    }
}

// Atomic so that one thread can replace the function while another reports. It never holds null,
// which lets the report call it unchecked.
std::atomic<kvo_fdtracker_report_fn *> report_fn{report_to_log};

// The cast turns a negative value into a very large one, so a single comparison rejects both ends.
// Callers use the type as an index into the fd_set arrays afterwards.
bool valid_type(kvo_socket_event_type_t t)
{
    return static_cast<unsigned>(t) < KVO_SOCKET_EVENT_TYPE_COUNT;
}

// Has to run right after the failed system call, before another call can overwrite errno.
kvo_error_t errno_error()
{
    return kvo_error_from_system_error(static_cast<kvo_system_error_t>(errno));
}

} // namespace

extern "C" {

void kvo_fdtracker_report_out_of_range(kvo_log_t *log, kvo_socket_t fd)
{
    char line[96];
    // The fixed text and a ten-digit descriptor need 72 bytes with the terminator, so the line is
    // not cut.
    std::snprintf(line, sizeof line, "CRITICAL ERROR: select on socket out of range: %d > FD_SETSIZE\n", fd);
    report_fn.load()(log, line);
}

void kvo_fdtracker_set_report_fn(kvo_fdtracker_report_fn *fn)
{
    report_fn.store(fn ? fn : report_to_log);
}
}

namespace Tarvo::Platform {

// ---- select ------------------------------------------------------------------------------------

watchref_t kvo_fdtracker_select::watch(kvo_socket_t sockfd, kvo_socket_event_type_t evtype)
{
    if (sockfd < 0 || !valid_type(evtype)) {
        return 0;
    }
    // An fd_set has room for descriptors 0 to FD_SETSIZE - 1; FD_SET beyond that would write
    // outside it.
    if (sockfd >= FD_SETSIZE) {
        // Reports a descriptor only when it exceeds the largest one seen so far, so retries do not
        // flood the log. Once 1500 is recorded, 1500 or 1200 stays silent and 1600 is reported.
        if (sockfd > m_largest_invalid_socket) {
            m_largest_invalid_socket = sockfd;
            kvo_fdtracker_report_out_of_range(nullptr, sockfd);
        }
        return 0;
    }
    fd_set &set = m_fds[evtype];
    // Watching the same pair twice gives the same ref and counts once, so a single unwatch ends
    // it.
    if (!FD_ISSET(sockfd, &set)) {
        FD_SET(sockfd, &set);
        m_num_watches++;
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
    // Undoes the offset from watch: ref 8 is descriptor 7. m_limit is not lowered here; select
    // then merely scans some cleared bits until clear() resets it.
    int fd = static_cast<int>(ref - 1);
    if (FD_ISSET(fd, &m_fds[evtype])) {
        FD_CLR(fd, &m_fds[evtype]);
        m_num_watches--;
    }
}

kvo_error_t kvo_fdtracker_select::wait_for_fds(const kvo_utime_t *timeout)
{
    // select overwrites the sets it is given with the ready descriptors, so it works on copies and
    // the registrations survive for the next wait.
    for (int t = 0; t < KVO_SOCKET_EVENT_TYPE_COUNT; t++) {
        m_ready.fds[t] = m_fds[t];
    }
    struct timeval tv {};
    // select may change the timeout on Linux, hence the local copy. A null timeout waits without
    // limit.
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
    m_ready.select_result = 0;
    if (n == 0) {
        return KVO_ERR_TIMEDOUT;
    }
    return errno_error();
}

// Reads the result of the last wait, not the registrations, so a later unwatch does not change the
// answer.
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

// ---- poll --------------------------------------------------------------------------------------

kvo_fdtracker_poll::kvo_fdtracker_poll(size_t max_fds)
{
    // Only reserves memory; it is no upper limit, as watch can still grow the vector.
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
        // No entry contains a zero bit, so unwatch and fd_is_ready reject unknown types without a
        // check of their own.
        return 0;
    }
}

// Converts to poll's milliseconds, where -1 waits without limit. {2 s, 500000 us} gives 2500, a
// negative time gives 0, and more than 3600 s is cut to 3600000, which keeps the product within
// int.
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
            // Freed slots are reused before the vector grows. With descriptors 5, 9 and 12 at refs
            // 1, 2 and 3, dropping 9 and adding 20 gives 20 ref 2, while 12 keeps ref 3.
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
        // poll skips negative descriptors, so the slot can stay in place and other refs remain
        // valid. The map entry is erased first because p.fd is its key.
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

// Gives -1 for a ref out of range and also for a released slot, whose descriptor is -1.
kvo_socket_t kvo_fdtracker_poll::socket_for_ref(watchref_t ref) const
{
    if (ref == 0 || ref > m_fds.size()) {
        return -1;
    }
    return m_fds[ref - 1].fd;
}

// Invalidates earlier refs: the next watched descriptor starts again at ref 1.
void kvo_fdtracker_poll::clear()
{
    m_fds.clear();
    m_index.clear();
    m_free.clear();
    m_num_watches = 0;
    m_num_ready = 0;
}

std::shared_ptr<FdTracker> kvo_fdtracker_new_select() noexcept
{
    try {
        return std::make_shared<kvo_fdtracker_select>();
    } catch (...) {
        return nullptr;
    }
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
