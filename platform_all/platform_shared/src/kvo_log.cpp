// The library's log object and its sinks.
#include "kvo_log.h"

#include "kvo_socket.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <syslog.h>

// Formats messages and hands each one to the sinks whose threshold admits it: stdout, stderr, a
// caller's stream, datagram endpoints, syslog and a custom callback. The printf-style calls meet
// in kvo_vlog_timestamp, which checks the gate, formats into the log's buffer and calls dispatch;
// the string calls go to dispatch without that buffer. A socket that fails is reported through
// dispatch again, with the failing endpoint closed or suspended so that the report cannot return
// to it. Nothing here takes a lock, so callers sharing one log must serialise their calls, setters
// included.
struct _kvo_log {
    char name[KVO_LOG_NAME_LEN];
    kvo_loglevel_t _threshold; // the largest sink threshold: the first gate of every message
    // One threshold for each sink type, also the index of its bit in _timestamping. Larger levels
    // are more detailed, and 0 switches the sink off.
    kvo_loglevel_t _thresholds[KVO_NUM_LOGTYPES];
    uint32_t _timestamping;
    struct {
        // Borrowed: the log flushes it but never closes it.
        FILE *_fp;
    } _stream;
    struct {
        kvo_sockaddr_t _addr;
        // Kept even while no socket is open, and applied when one is opened; an empty name means
        // none was chosen.
        kvo_interface_t _iface;
        // Negative while the endpoint is closed; dispatch skips it then.
        kvo_socket_t _s;
        bool suspended; // while this endpoint's own failure is being reported
    } _socket[KVO_LOG_NUM_ENDPOINTS];
    struct {
        kvo_log_custom_fn *fn;
        void *context;
    } custom;
    // Either null with _buflen 0, or non-null with _buflen at least 1. Allocated on the first
    // formatted message if nobody sized it earlier.
    char *_buf;
    size_t _buflen;
    // The buffer belongs to the caller, so the log must neither free nor resize it.
    bool _buf_external;
};

extern "C" const char *const KVO_LOGLEVEL_STRINGS[9] = {"None", "Critical", "Error",   "Warning", "Notice",
                                                        "Info", "Debug",    "Verbose", "Undef"};

namespace {

constexpr size_t kStampLen = 15; // "Mar  4 13:02:11"

bool valid_type(kvo_logtype_t type)
{
    // The cast turns a negative value into a large one, so a single comparison covers both ends of
    // the range.
    return static_cast<uint32_t>(type) < KVO_NUM_LOGTYPES;
}

void update_threshold(kvo_log_t *log)
{
    // Must run after every change to _thresholds, or the gate would judge messages by an outdated
    // maximum. With sinks at 3 and 5 the maximum is 5: a level 4 message passes the gate and
    // reaches only the second sink.
    log->_threshold = *std::max_element(std::begin(log->_thresholds), std::end(log->_thresholds));
}

bool stamped(const kvo_log_t *log, kvo_logtype_t type)
{
    return (log->_timestamping >> type) & 1u;
}

bool passes(const kvo_log_t *log, kvo_logtype_t type, kvo_loglevel_t level)
{
    return log->_thresholds[type] >= level;
}

void socket_close(kvo_log_t *log, uint32_t id)
{
    // Closing twice is harmless, because the descriptor is set to -1 whatever the close returned.
    if (log->_socket[id]._s >= 0)
        kvo_socket_close(&log->_socket[id]._s);
    log->_socket[id]._s = -1;
}

// Month, day and time of day of the ctime text.
void make_stamp(const kvo_utime_t *time, char (&out)[kStampLen + 1])
{
    char text[KVO_CTIME_BUFLEN] = {};
    kvo_utime_ctime(time, text);
    // The copy needs 4 skipped characters, the weekday and a space, plus 15 of stamp. A text
    // shorter than 19 gives an empty stamp instead of a read past its end.
    if (std::strlen(text) < 4 + kStampLen) {
        out[0] = '\0';
        return;
    }
    std::memcpy(out, text + 4, kStampLen);
    out[kStampLen] = '\0';
}

void to_stream(FILE *fp, const char *stamp, kvo_loglevel_t level, std::string_view text)
{
    if (stamp)
        std::fprintf(fp, "%s ", stamp);
    std::fprintf(fp, "%s ", kvo_loglevel_to_string(level));
    std::fwrite(text.data(), 1, text.size(), fp);
    // Add a newline only if the text lacks one, so messages written with or without it both take
    // up one line end.
    if (text.empty() || text.back() != '\n')
        std::fputc('\n', fp);
    std::fflush(fp);
}

int syslog_priority(kvo_loglevel_t level)
{
    switch (level) {
    case KVO_LOGLEVEL_CRITICAL:
        return LOG_CRIT;
    case KVO_LOGLEVEL_ERROR:
        return LOG_ERR;
    case KVO_LOGLEVEL_WARNING:
        return LOG_WARNING;
    case KVO_LOGLEVEL_NOTICE:
        return LOG_NOTICE;
    case KVO_LOGLEVEL_INFO:
        return LOG_INFO;
    case KVO_LOGLEVEL_DEBUG:
        return LOG_DEBUG;
    default:
        return LOG_ERR;
    }
}

// Declared ahead because dispatch and report_socket_failure call each other through to_endpoint.
void dispatch(kvo_log_t *log, kvo_loglevel_t level, const kvo_utime_t *time, std::string_view text);

void report_socket_failure(kvo_log_t *log, uint32_t id, kvo_error_t err)
{
    // Reported from a buffer of its own: the formatting buffer still holds the failed message.
    char msg[256];
    auto &ep = log->_socket[id];
    if (err == KVO_ERR_NOTSOCK) {
        // Saved for the message, since closing resets the descriptor to -1.
        const int fd = ep._s;
        kvo_sockaddr_init_null(&ep._addr);
        // Close before reporting: dispatch then skips this endpoint, while the other sinks still
        // receive the error.
        socket_close(log, id);
        std::snprintf(msg, sizeof msg,
                      "kvo_log: bad network logging socket %d - network logging disabled: %s (%d)", fd,
                      kvo_error_get_name(err), static_cast<int>(err));
        dispatch(log, KVO_LOGLEVEL_ERROR, nullptr, msg);
        return;
    }
    char addr[50];
    kvo_sockaddr_to_string(&ep._addr, addr, sizeof addr);
    std::snprintf(msg, sizeof msg, "kvo_log: network logging to %s (fd %d) failed: %s (%d)", addr, ep._s,
                  kvo_error_get_name(err), static_cast<int>(err));
    // Other endpoints may still carry this notice. If one of them fails as well, it is suspended
    // or closed in turn, so the nesting is bounded by the number of endpoints.
    ep.suspended = true;
    dispatch(log, KVO_LOGLEVEL_NOTICE, nullptr, msg);
    ep.suspended = false;
}

// One endpoint: a header datagram and as many continuation datagrams as the text needs. After a
// failure the rest of this message is not offered to that endpoint again.
void to_endpoint(kvo_log_t *log, uint32_t id, const char *stamp, kvo_loglevel_t level, std::string_view text)
{
    char first[KVO_LOG_DATAGRAM_MAX];
    const char letter = kvo_loglevel_to_string(level)[0];
    // The header is the stamp, a space, the level's initial and a space: 18 bytes with a full
    // stamp, or 3 such as " W " without one.
    int head = std::snprintf(first, sizeof first, "%s %c ", stamp ? stamp : "", letter);
    if (head < 0)
        return;
    const size_t header = static_cast<size_t>(head);
    // The first datagram carries whatever text fits behind the header; the loop below sends the
    // rest.
    const size_t first_text = std::min(text.size(), sizeof first - header);
    std::memcpy(first + header, text.data(), first_text);

    auto &ep = log->_socket[id];
    // len goes in as the bytes offered and is read back as the bytes sent.
    size_t len = header + first_text;
    kvo_error_t err = kvo_socket_sendto(ep._s, first, &len, &ep._addr);
    // Fewer bytes than the header would make len - header wrap around below, so this counts as a
    // failure.
    if (err == KVO_SUCCESS && len < header)
        err = KVO_ERR_FAULT;
    if (err != KVO_SUCCESS) {
        report_socket_failure(log, id, err);
        return;
    }
    // Progress is counted in text bytes only. With an 18-byte header and 50 bytes sent, done is 32
    // and the next datagram starts at text offset 32.
    size_t done = len - header;
    while (done < text.size()) {
        size_t chunk = std::min<size_t>(text.size() - done, KVO_LOG_DATAGRAM_MAX);
        err = kvo_socket_sendto(ep._s, text.data() + done, &chunk, &ep._addr);
        // A send that succeeds with no bytes makes no progress and would keep this loop going
        // forever.
        if (err == KVO_SUCCESS && chunk == 0)
            err = KVO_ERR_FAULT;
        if (err != KVO_SUCCESS) {
            report_socket_failure(log, id, err);
            return;
        }
        done += chunk;
    }
}

void dispatch(kvo_log_t *log, kvo_loglevel_t level, const kvo_utime_t *time, std::string_view text)
{
    char stamp[kStampLen + 1] = {};
    // The stamp is built once for all sinks, and only if at least one sink type wants it.
    if (log->_timestamping & ((1u << KVO_NUM_LOGTYPES) - 1))
        make_stamp(time, stamp);
    // Null tells a sink that stamping is off for it.
    auto stamp_for = [&](kvo_logtype_t t) -> const char * { return stamped(log, t) ? stamp : nullptr; };

    if (passes(log, KVO_LOGTYPE_STDOUT, level))
        to_stream(stdout, stamp_for(KVO_LOGTYPE_STDOUT), level, text);
    if (passes(log, KVO_LOGTYPE_STDERR, level))
        to_stream(stderr, stamp_for(KVO_LOGTYPE_STDERR), level, text);
    if (log->_stream._fp && passes(log, KVO_LOGTYPE_STREAM, level))
        to_stream(log->_stream._fp, stamp_for(KVO_LOGTYPE_STREAM), level, text);
    if (passes(log, KVO_LOGTYPE_SOCKET, level)) {
        for (uint32_t id = 0; id < KVO_LOG_NUM_ENDPOINTS; ++id) {
            if (log->_socket[id]._s >= 0 && !log->_socket[id].suspended)
                to_endpoint(log, id, stamp_for(KVO_LOGTYPE_SOCKET), level, text);
        }
    }
    if (passes(log, KVO_LOGTYPE_SYSTEM, level)) {
        // The text is a view with a length, so it is passed with a precision instead of relying on
        // a terminator.
        syslog(syslog_priority(level), "%s %.*s", kvo_loglevel_to_string(level),
               static_cast<int>(text.size()), text.data());
    }
    // The callback receives the log rather than its context, which it can fetch with
    // kvo_log_get_custom_context. For formatted messages the text points into the log's buffer, so
    // it must be copied to be kept.
    if (log->custom.fn && passes(log, KVO_LOGTYPE_CUSTOM, level))
        log->custom.fn(log, stamp_for(KVO_LOGTYPE_CUSTOM), level, text.data(), text.size());
}

// A level-0 message ("None") is never written: thresholds of 0 mean "off".
bool gate(const kvo_log_t *log, kvo_loglevel_t level)
{
    return log && level != 0 && level <= log->_threshold;
}

kvo_error_t set_buf_with_size(kvo_log_t *log, size_t len)
{
    // An external buffer has to be detached through kvo_log_set_external_buf first.
    if (log->_buf_external)
        return KVO_ERR_INVALIDSTATE;
    // Zero releases the memory but does not stop logging: the next formatted message allocates the
    // default size.
    if (len == 0) {
        std::free(log->_buf);
        log->_buf = nullptr;
        log->_buflen = 0;
        return KVO_SUCCESS;
    }
    // Shrinking keeps the block and only lowers the usable length. The real capacity is not
    // remembered, so going from 1024 to 256 and then to 512 allocates anew.
    if (log->_buf && log->_buflen >= len) {
        log->_buflen = len;
        return KVO_SUCCESS;
    }
    char *buf = static_cast<char *>(std::calloc(len, 1));
    if (!buf)
        return KVO_ERR_NOMEMORY;
    // The old buffer is freed only once the new one exists, so a failed allocation leaves the log
    // usable. Its contents are not carried over.
    std::free(log->_buf);
    log->_buf = buf;
    log->_buflen = len;
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

kvo_log_t *kvo_log_new(void)
{
    // Zeroed memory means every threshold is 0, so a new log writes nothing until a threshold is
    // raised.
    auto *log = static_cast<kvo_log_t *>(std::calloc(1, sizeof(kvo_log_t)));
    if (!log)
        return nullptr;
    log->_timestamping = KVO_LOGMASK_STREAMS;
    for (auto &ep : log->_socket) {
        // Zero would pass for an open descriptor, so closed endpoints need an explicit -1.
        ep._s = -1;
        kvo_sockaddr_init_null(&ep._addr);
    }
    return log;
}

void kvo_log_delete(kvo_log_t *log)
{
    if (!log)
        return;
    for (uint32_t id = 0; id < KVO_LOG_NUM_ENDPOINTS; ++id)
        socket_close(log, id);
    // An external buffer, like the stream, stays with the caller.
    if (!log->_buf_external)
        std::free(log->_buf);
    std::free(log);
}

void kvo_log_set_name(kvo_log_t *log, const char *name)
{
    if (!log)
        return;
    // Leaves room for the terminator, so longer names are cut; a null name becomes the empty
    // string.
    const size_t n = name ? strnlen(name, KVO_LOG_NAME_LEN - 1) : 0;
    if (n)
        std::memcpy(log->name, name, n);
    log->name[n] = '\0';
}

const char *kvo_log_get_name(const kvo_log_t *log)
{
    return log ? log->name : nullptr;
}

kvo_loglevel_t kvo_log_threshold(const kvo_log_t *log, kvo_logtype_t type)
{
    return log && valid_type(type) ? log->_thresholds[type] : KVO_LOGLEVEL_NONE;
}

void kvo_log_set_threshold(kvo_log_t *log, kvo_logtype_t type, kvo_loglevel_t level)
{
    if (!log || !valid_type(type))
        return;
    log->_thresholds[type] = level;
    update_threshold(log);
}

void kvo_log_set_all_thresholds(kvo_log_t *log, kvo_loglevel_t level)
{
    if (!log)
        return;
    std::fill(std::begin(log->_thresholds), std::end(log->_thresholds), level);
    update_threshold(log);
}

void kvo_log_set_timestamping(kvo_log_t *log, kvo_logtype_t type, kvo_bool_t on)
{
    if (!log || !valid_type(type))
        return;
    if (on)
        log->_timestamping |= 1u << type;
    else
        log->_timestamping &= ~(1u << type);
}

void kvo_log_set_all_timestamping(kvo_log_t *log, kvo_bool_t on)
{
    // Sets one bit for each sink type: three types would give 1 << 3, less 1, which is binary 111.
    if (log)
        log->_timestamping = on ? (1u << KVO_NUM_LOGTYPES) - 1 : 0;
}

void kvo_log_set_stream(kvo_log_t *log, FILE *fp)
{
    if (log)
        log->_stream._fp = fp;
}

FILE *kvo_log_stream(const kvo_log_t *log)
{
    return log ? log->_stream._fp : nullptr;
}

void kvo_log_set_custom_fn(kvo_log_t *log, kvo_log_custom_fn *fn)
{
    if (log)
        log->custom.fn = fn;
}

void kvo_log_set_custom_context(kvo_log_t *log, void *context)
{
    if (log)
        log->custom.context = context;
}

void *kvo_log_get_custom_context(const kvo_log_t *log)
{
    return log ? log->custom.context : nullptr;
}

kvo_error_t kvo_log_set_sockaddr_by_endpoint(kvo_log_t *log, const kvo_sockaddr_t *addr, uint32_t id)
{
    if (!log || id >= KVO_LOG_NUM_ENDPOINTS)
        return KVO_ERR_INVALIDPARAMETER;
    auto &ep = log->_socket[id];
    // A null address turns the endpoint off and closes its socket.
    if (!addr) {
        kvo_sockaddr_init_null(&ep._addr);
        socket_close(log, id);
        return KVO_SUCCESS;
    }
    ep._addr = *addr;
    // An open socket is kept, since the destination is passed with each send and not bound to the
    // socket.
    if (ep._s >= 0)
        return KVO_SUCCESS;
    kvo_error_t err = kvo_socket_init_datagram(&ep._s, KVO_AF_INET);
    if (err != KVO_SUCCESS)
        return err;
    // Apply an interface that was chosen before this socket existed, so the two setters may be
    // called in either order.
    if (ep._iface.name[0] != '\0')
        return kvo_socket_set_multicast_interface(ep._s, &ep._iface);
    return KVO_SUCCESS;
}

kvo_error_t kvo_log_set_sockaddr(kvo_log_t *log, const kvo_sockaddr_t *addr)
{
    return kvo_log_set_sockaddr_by_endpoint(log, addr, 0);
}

const kvo_sockaddr_t *kvo_log_sockaddr_by_endpoint(const kvo_log_t *log, uint32_t id)
{
    return log && id < KVO_LOG_NUM_ENDPOINTS ? &log->_socket[id]._addr : nullptr;
}

const kvo_sockaddr_t *kvo_log_sockaddr(const kvo_log_t *log)
{
    return kvo_log_sockaddr_by_endpoint(log, 0);
}

kvo_error_t kvo_log_set_multicast_interface_by_endpoint(kvo_log_t *log, const kvo_interface_t *iface,
                                                        uint32_t id)
{
    if (!log || id >= KVO_LOG_NUM_ENDPOINTS)
        return KVO_ERR_INVALIDPARAMETER;
    auto &ep = log->_socket[id];
    if (!iface) {
        // Only forgets the choice for sockets opened later; one already open is not touched.
        std::memset(&ep._iface, 0, sizeof ep._iface);
        return KVO_SUCCESS;
    }
    ep._iface = *iface;
    ep._iface.name[KVO_INTERFACE_NAME_LEN - 1] = '\0';
    if (ep._s >= 0)
        return kvo_socket_set_multicast_interface(ep._s, &ep._iface);
    return KVO_SUCCESS;
}

kvo_error_t kvo_log_set_multicast_interface(kvo_log_t *log, const kvo_interface_t *iface)
{
    return kvo_log_set_multicast_interface_by_endpoint(log, iface, 0);
}

kvo_error_t kvo_log_set_bufsize(kvo_log_t *log, size_t len)
{
    if (!log)
        return KVO_ERR_INVALIDPARAMETER;
    return set_buf_with_size(log, len);
}

void kvo_log_set_external_buf(kvo_log_t *log, char *buf, size_t len)
{
    if (!log)
        return;
    // The caller's buffer must stay valid until it is replaced, detached or the log is deleted. A
    // null buffer or zero length detaches it, and has no effect on a buffer the log allocated
    // itself.
    if (buf && len) {
        if (!log->_buf_external)
            std::free(log->_buf);
        log->_buf = buf;
        log->_buflen = len;
        log->_buf_external = true;
    } else if (log->_buf_external) {
        log->_buf = nullptr;
        log->_buflen = 0;
        log->_buf_external = false;
    }
}

const char *kvo_loglevel_to_string(kvo_loglevel_t level)
{
    // Out-of-range levels share the last entry, so the result is never null.
    return KVO_LOGLEVEL_STRINGS[level < KVO_LOGLEVEL_UNDEF ? level : KVO_LOGLEVEL_UNDEF];
}

kvo_loglevel_t kvo_loglevel_from_string(const char *text)
{
    if (!text)
        return KVO_LOGLEVEL_UNDEF;
    if (std::isdigit(static_cast<unsigned char>(*text))) {
        // Decimal; anything past 7 (including overlong numbers) is undefined.
        uint32_t v = 0;
        for (const char *p = text; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
            v = v * 10 + static_cast<uint32_t>(*p - '0');
            // Checked after each digit, so v cannot overflow: "12" gives 1, then 12, and stops.
            // "007" gives 7, and parsing ends at the first non-digit, so "3x" gives 3.
            if (v > KVO_LOGLEVEL_VERBOSE)
                return KVO_LOGLEVEL_UNDEF;
        }
        return v;
    }
    for (kvo_loglevel_t l = 0; l < KVO_LOGLEVEL_UNDEF; ++l) {
        // The whole name must match, in any case: "warning" gives 3, "warn" gives UNDEF.
        if (strcasecmp(text, KVO_LOGLEVEL_STRINGS[l]) == 0)
            return l;
    }
    return KVO_LOGLEVEL_UNDEF;
}

void kvo_vlog_timestamp(kvo_log_t *log, kvo_loglevel_t level, const kvo_utime_t *time, const char *format,
                        va_list ap)
{
    // The gate comes first, so a message that no sink wants costs no formatting or allocation.
    if (!gate(log, level) || !format)
        return;
    if (!log->_buf && set_buf_with_size(log, KVO_ENV_LOG_BUFSIZE) != KVO_SUCCESS)
        return;
    // This consumes ap; a caller that needs the arguments again must make its own va_copy
    // beforehand.
    int n = std::vsnprintf(log->_buf, log->_buflen, format, ap);
    if (n <= 0)
        return;
    // vsnprintf returns the length the full text would have had. A 40-character message in a
    // 16-byte buffer returns 40, and 15 characters are passed on.
    const size_t len = std::min(static_cast<size_t>(n), log->_buflen - 1);
    dispatch(log, level, time, std::string_view(log->_buf, len));
}

void kvo_vlog(kvo_log_t *log, kvo_loglevel_t level, const char *format, va_list ap)
{
    kvo_vlog_timestamp(log, level, nullptr, format, ap);
}

void kvo_log(kvo_log_t *log, kvo_loglevel_t level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    kvo_vlog_timestamp(log, level, nullptr, format, ap);
    va_end(ap);
}

void kvo_log_timestamp(kvo_log_t *log, kvo_loglevel_t level, const kvo_utime_t *time, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    kvo_vlog_timestamp(log, level, time, format, ap);
    va_end(ap);
}

void kvo_log_str_timestamp(kvo_log_t *log, kvo_loglevel_t level, const kvo_utime_t *time, const char *text)
{
    if (!gate(log, level) || !text || text[0] == '\0')
        return;
    // The text is passed on as it is: a percent sign has no special meaning and the buffer size
    // does not cut it.
    dispatch(log, level, time, text);
}

void kvo_log_str(kvo_log_t *log, kvo_loglevel_t level, const char *text)
{
    kvo_log_str_timestamp(log, level, nullptr, text);
}

} // extern "C"
