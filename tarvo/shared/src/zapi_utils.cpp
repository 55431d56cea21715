// Example utilities: socket-set helpers, one runtime step, the version block and the log hook.
#include "zapi_utils.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <sys/select.h>
#include <unistd.h>

#include "kvo_time.h"
#include "zapi.h"

namespace {

// Waits for and processes one round of the runtime's sockets, and sends log lines to a hook the
// program may install. A step clears the socket set, lets the runtime fill in its descriptors and
// timeout, adds the caller's descriptor, waits, and passes the resulting set back to the runtime.
// The hook pointer is the one piece of shared state; while it is null, log lines are dropped
// before they are formatted.
constexpr int kLogInfo = 600;

// Set once by the program before its threads start.
zapi_utils_log_fn *g_log = nullptr;

void log_line(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void log_line(int priority, const char *format, ...)
{
    if (g_log == nullptr) {
        return;
    }
    // Longer lines are cut to 1023 characters by vsnprintf.
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    g_log(priority, text);
}

} // namespace

void zapi_utils_set_log(zapi_utils_log_fn *fn)
{
    g_log = fn;
}

// Must be called right after the failing call, because later library calls may change errno.
kvo_error_t kvo_error_get_last(void)
{
    return kvo_error_from_system_error(static_cast<kvo_system_error_t>(errno));
}

void tarvo_sockets_clear(tarvo_sockets_t *set)
{
    set->n = 0;
    FD_ZERO(&set->read_fds);
    FD_ZERO(&set->write_fds);
    FD_ZERO(&set->except_fds);
}

bool tarvo_sockets_is_valid_fd(int fd)
{
    return fd >= 0 && fd < FD_SETSIZE;
}

kvo_error_t tarvo_sockets_add_read(tarvo_sockets_t *set, int fd)
{
    // FD_SET past the set's size would write outside it.
    if (!tarvo_sockets_is_valid_fd(fd)) {
        return KVO_ERR_RANGE;
    }
    FD_SET(fd, &set->read_fds);
    // n is the highest descriptor plus one, the form select expects, not the number of
    // descriptors: adding 3 and then 7 gives 8.
    if (fd + 1 > set->n) {
        set->n = fd + 1;
    }
    return KVO_SUCCESS;
}

kvo_error_t zapi_utils_step(tarvo_runtime_t *runtime, int extra_fd, tarvo_sockets_t *sockets)
{
    tarvo_sockets_t local;
    tarvo_sockets_t *set = sockets != nullptr ? sockets : &local;
    // The set is rebuilt for each step because select overwrites it with the ready descriptors. A
    // caller that passes sockets can test extra_fd in it afterwards.
    tarvo_sockets_clear(set);
    kvo_utime_t timeout = {1, 0};
    kvo_error_t rc = tarvo_runtime_get_sockets_and_timeout(runtime, set, &timeout);
    if (rc != KVO_SUCCESS) {
        return rc;
    }
    if (extra_fd != -1) {
        (void)tarvo_sockets_add_read(set, extra_fd);
    }
    // Caps what the runtime asked for: {5, 0} and {1, 500000} both become {1, 0}, while {0,
    // 300000} is kept.
    if (timeout.tv_sec >= 1) {
        timeout = {1, 0};
    }
    if (set->n > 0) {
        if (select(set->n, &set->read_fds, &set->write_fds, &set->except_fds, &timeout) < 0) {
            rc = kvo_error_get_last();
            const char *name = kvo_error_get_name(rc);
            std::printf("Error processing sockets: %s (%d)\n", name != nullptr ? name : "??",
                        static_cast<int>(rc));
            return rc;
        }
    } else {
        // After the cap either the seconds or the microseconds are zero, so the two sleeps do not
        // add up. A signal during sleep ends the step before the runtime has processed anything.
        if (timeout.tv_sec > 0 && sleep(static_cast<unsigned>(timeout.tv_sec)) != 0) {
            return KVO_ERR_INTERRUPTED;
        }
        usleep(static_cast<useconds_t>(timeout.tv_usec));
    }
    // Also reached when the wait timed out, so the runtime can do its timed work with no socket
    // ready.
    return tarvo_runtime_process_with_sockets(runtime, set);
}

void zapi_utils_print_zapi_version(void)
{
    // The hook governs the standard output text as well as the log line.
    if (g_log == nullptr) {
        return;
    }
    const char *platform = zapi_version_info__platform_str();
    const char *variant = zapi_version_info__variant_str();
    const char *version = zapi_version_info__version_str();
    const char *timestamp = zapi_version_info__timestamp_str();
    std::printf("\nTarvo API library version info\n");
    std::printf("   Platform:            %s\n", platform);
    std::printf("   Environment:         %s\n", variant);
    std::printf("   Version:             %s\n", version);
    std::printf("   Build date and time: %s\n", timestamp);
    std::printf("\n");
    log_line(kLogInfo, "platform [%s] environment [%s] version [%s] buildtime [%s]\n", platform, variant,
             version, timestamp);
}
