// The process-wide text log.
#include "zt_log.h"

#include "kvo_interface.h"
#include "kvo_time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <syslog.h>

namespace {

// Formats log messages and passes them to the outputs chosen by a bit set: stdout, stderr, a
// caller's stream, syslog and a datagram socket. zt_log formats through vlog, which hands the text
// to zt_log_str, and write_outputs then calls the writer of each selected output. The _threshold
// gate, derived by update_threshold, stops unwanted messages early, and the stream and socket
// writers test their own levels again. A redirect log, when set, receives messages with their
// level mapped to the kvo scale. The settings are one process-wide object, so configure them
// before other threads start logging.
constexpr size_t kIfaceNameMax = 62;
// Length of the month, day and time part of a ctime text, without weekday and year.
constexpr size_t kStampLen = 15;

struct log_settings_stream_t {
    zt_loglevel_t _threshold;
    bool _timestamp;
    FILE *_fp;
};

struct log_settings_socket_t {
    zt_loglevel_t _threshold;
    bool _timestamp;
    kvo_sockaddr_t _addr;
    char _iface_name[kIfaceNameMax + 1];
    kvo_socket_t _s;
};

// Optional caller-supplied buffer for formatting; vlog allocates from the heap for each message
// when it is not set.
struct log_tempbuf_t {
    size_t _len;
    char *_buf;
};

// _threshold is derived from _to and the two output thresholds, so a change to any of these has to
// be followed by update_threshold.
struct log_settings_t {
    unsigned _to;
    zt_loglevel_t _threshold;
    log_settings_stream_t _stream;
    log_settings_socket_t _socket;
    log_tempbuf_t _tbuf;
    kvo_log_t *_redirect;
};

// The initial gate equals the stream threshold because stderr is the output selected at start. The
// socket must begin at -1, since open_socket takes any value from 0 up as already open.
log_settings_t g_log_settings = {
    ZT_LOGTO_STDERR, ZT_LOG_WARN, {ZT_LOG_WARN, true, nullptr}, {ZT_LOG_INFO, false, {}, {}, -1},
    {0, nullptr},    nullptr,
};

// True on this thread while a socket message is being sent: its failure report must not loop.
thread_local bool t_in_sock_log = false;

log_settings_t &get_settings()
{
    return g_log_settings;
}

// Indexed by level through level_index, in step with k_log_syslog, so a new level needs an entry
// at the same place in both tables and in the map of map_level.
const char *const k_log_txt[] = {"No error", "Debug",          "Info",        "Notice",         "Warning",
                                 "Error",    "Critical error", "Fatal error", "Undefined error"};

const int k_log_syslog[] = {LOG_INFO, LOG_DEBUG, LOG_INFO,  LOG_NOTICE, LOG_WARNING,
                            LOG_ERR,  LOG_CRIT,  LOG_ALERT, LOG_ERR};

// zt level -> kvo level; levels above UNDEF map to 0, which kvo_log never writes.
kvo_loglevel_t map_level(zt_loglevel_t level)
{
    // The kvo scale runs the other way: the index rises with severity while the mapped number
    // falls, from 7 at index 0 to 1 for the last three.
    static const kvo_loglevel_t map[] = {7, 6, 5, 4, 3, 2, 1, 1, 1};
    const unsigned l = static_cast<unsigned>(level);
    return l <= static_cast<unsigned>(ZT_LOG_UNDEF) ? map[l] : KVO_LOGLEVEL_NONE;
}

// Clamps unknown levels to ZT_LOG_UNDEF, which keeps the table lookups in range. A negative level
// turns into a large unsigned number and is clamped too.
unsigned level_index(zt_loglevel_t level)
{
    const unsigned l = static_cast<unsigned>(level);
    return l <= static_cast<unsigned>(ZT_LOG_UNDEF) ? l : static_cast<unsigned>(ZT_LOG_UNDEF);
}

// The gate is the lowest threshold among the selected outputs, so that it drops nothing an output
// would still write. With stderr at WARN and the socket at INFO it becomes INFO.
void update_threshold()
{
    log_settings_t &s = get_settings();
    unsigned t = ZT_LOG_UNDEF;
    // Syslog has no threshold of its own here, so selecting it opens the gate fully.
    if (s._to & ZT_LOGTO_SYSLOG) {
        t = ZT_LOG_NONE;
    } else {
        if ((s._to & (ZT_LOGTO_STDOUT | ZT_LOGTO_STDERR | ZT_LOGTO_STREAM)) &&
            s._stream._threshold < ZT_LOG_UNDEF)
            t = s._stream._threshold;
        if ((s._to & ZT_LOGTO_SOCKET) && static_cast<unsigned>(s._socket._threshold) < t)
            t = s._socket._threshold;
    }
    s._threshold = static_cast<zt_loglevel_t>(t);
}

void make_stamp(char (&out)[kStampLen + 1])
{
    char text[KVO_CTIME_BUFLEN] = {};
    kvo_utime_ctime(nullptr, text);
    out[0] = '\0';
    // A shorter text leaves the stamp empty, and the writers then omit it.
    if (std::strlen(text) >= 4 + kStampLen) {
        std::memcpy(out, text + 4, kStampLen);
        out[kStampLen] = '\0';
    }
}

void log_stream(FILE *fp, zt_loglevel_t level, const char *stamp, const char *text)
{
    const log_settings_t &s = get_settings();
    // The common gate may have been lowered for another output, so the stream level has to be
    // tested again.
    if (level < s._stream._threshold)
        return;
    if (s._stream._timestamp && stamp[0])
        std::fprintf(fp, "%s ", stamp);
    std::fprintf(fp, "%s: %s", zt_loglevel_to_str(level), text);
    const size_t n = std::strlen(text);
    // Adds a line end unless the text already brought one, so each message closes its line.
    if (n == 0 || text[n - 1] != '\n')
        std::fputc('\n', fp);
    std::fflush(fp);
}

void log_syslog(zt_loglevel_t level, const char *text)
{
    // The text is passed as an argument, not as the format, so percent signs in it are printed as
    // they stand.
    syslog(k_log_syslog[level_index(level)], "%s", text);
}

void log_socket(zt_loglevel_t level, const char *stamp, const char *text)
{
    log_settings_t &s = get_settings();
    if (level < s._socket._threshold || t_in_sock_log)
        return;
    char buf[LOG_SOCKET_BUF_MAX];
    int n = 0;
    if (s._socket._timestamp && stamp[0] && std::strlen(stamp) + 2 <= sizeof buf)
        n = std::snprintf(buf, sizeof buf, "%s ", stamp);
    // The level is cut to the first letter of its name, so an error message starts with "E ".
    const int m = std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%c %s",
                                zt_loglevel_to_str(level)[0], text);
    if (m < 0)
        return;
    // With its NUL; a text cut to the buffer keeps 4095 characters.
    size_t len = std::min(static_cast<size_t>(n) + static_cast<size_t>(m), sizeof buf - 1) + 1;
    if (s._socket._s < 0)
        return;
    // Stays set during the failure report below: that zt_log call can still reach the other
    // outputs, while the nested log_socket returns at once.
    t_in_sock_log = true;
    kvo_error_t err = zt_sendto_segments(s._socket._s, buf, &len, &s._socket._addr, LOG_SOCKET_MSG_MAX);
    if (err != KVO_SUCCESS)
        zt_log(ZT_LOG_NOTICE, "%s: network logging failed: %s (%d)", "log_socket", kvo_error_get_name(err),
               static_cast<int>(err));
    t_in_sock_log = false;
}

void write_outputs(zt_loglevel_t level, const char *text)
{
    const log_settings_t &s = get_settings();
    char stamp[kStampLen + 1] = {};
    // One stamp is made for all outputs, so the copies of a message carry the same time.
    if (s._stream._timestamp || s._socket._timestamp)
        make_stamp(stamp);
    if (s._to & ZT_LOGTO_STDOUT)
        log_stream(stdout, level, stamp, text);
    if (s._to & ZT_LOGTO_STDERR)
        log_stream(stderr, level, stamp, text);
    if ((s._to & ZT_LOGTO_STREAM) && s._stream._fp)
        log_stream(s._stream._fp, level, stamp, text);
    if (s._to & ZT_LOGTO_SYSLOG)
        log_syslog(level, text);
    // The socket comes last for a reason: a failed send logs again through zt_log and may
    // overwrite the shared temporary buffer that text points to, which by then is no longer
    // needed.
    if (s._to & ZT_LOGTO_SOCKET)
        log_socket(level, stamp, text);
}

void open_socket()
{
    log_settings_t &s = get_settings();
    if (s._socket._s >= 0)
        return;
    if (kvo_socket_init_datagram(&s._socket._s, KVO_AF_INET) != KVO_SUCCESS)
        return;
    kvo_interface_t iface;
    // The interface name is read when the socket is opened, so a name set later has no effect on
    // an open socket. If the lookup fails, the socket stays in use without a chosen interface.
    if (s._socket._iface_name[0] && kvo_interface_get_by_name(&iface, s._socket._iface_name) == KVO_SUCCESS)
        kvo_socket_set_multicast_interface(s._socket._s, &iface);
}

void vlog(zt_loglevel_t level, const char *format, va_list ap)
{
    log_settings_t &s = get_settings();
    // Handled before the gate, so the redirect log gets messages of all levels and can apply its
    // own filter.
    if (s._redirect) {
        kvo_vlog(s._redirect, map_level(level), format, ap);
        return;
    }
    if (level < s._threshold || !format)
        return;
    // A message longer than the buffer is cut to _len - 1 characters, and no heap memory is used.
    if (s._tbuf._buf && s._tbuf._len) {
        const int n = std::vsnprintf(s._tbuf._buf, s._tbuf._len, format, ap);
        if (n <= 0)
            return;
        zt_log_str(level, s._tbuf._buf);
        return;
    }
    va_list copy;
    // The measuring pass consumes its argument list, so it works on a copy and ap remains usable
    // for the real pass.
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return;
    char *text = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (!text)
        return;
    if (std::vsnprintf(text, static_cast<size_t>(n) + 1, format, ap) > 0)
        zt_log_str(level, text);
    std::free(text);
}

} // namespace

extern "C" {

void zt_log(zt_loglevel_t level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vlog(level, format, ap);
    va_end(ap);
}

void zt_log_str(zt_loglevel_t level, const char *text)
{
    const log_settings_t &s = get_settings();
    if (!text)
        return;
    if (s._redirect)
        kvo_log_str(s._redirect, map_level(level), text);
    if (level >= s._threshold && text[0] != '\0')
        write_outputs(level, text);
}

void zt_log_strbuf(zt_loglevel_t level, zt_stringbuf_t *strbuf)
{
    const log_settings_t &s = get_settings();
    if (!strbuf)
        return;
    // Tested first so that no text is extracted for a message that would be dropped.
    if (!s._redirect && level < s._threshold)
        return;
    const char *text;
    // The _len test also keeps _len - 1 from wrapping around.
    if (s._tbuf._buf && s._tbuf._len) {
        text = zt_stringbuf_substr(strbuf, s._tbuf._buf, 0, s._tbuf._len - 1);
    } else {
        text = zt_stringbuf_rawbuf(strbuf);
    }
    if (!text)
        return;
    if (s._redirect) {
        kvo_log_str(s._redirect, map_level(level), text);
        return;
    }
    zt_log_str(level, text);
}

kvo_error_t zt_logto(unsigned bits)
{
    log_settings_t &s = get_settings();
    s._to = bits;
    // Under a redirect the bits are only remembered: the gate stays as it was.
    if (s._redirect)
        return KVO_SUCCESS;
    if (bits & ZT_LOGTO_SOCKET)
        open_socket();
    else if (s._socket._s >= 0)
        kvo_socket_close(&s._socket._s);
    update_threshold();
    return KVO_SUCCESS;
}

unsigned zt_logto_get(void)
{
    return get_settings()._to;
}
zt_loglevel_t zt_log_threshold(void)
{
    return get_settings()._threshold;
}
zt_loglevel_t zt_log_get_stream_threshold(void)
{
    return get_settings()._stream._threshold;
}

void zt_log_set_stream_threshold(zt_loglevel_t level)
{
    get_settings()._stream._threshold = level;
    update_threshold();
}

void zt_log_set_socket_threshold(zt_loglevel_t level)
{
    get_settings()._socket._threshold = level;
    update_threshold();
}

// fp is stored but not closed here, so it must stay open as long as the stream output is selected.
// Null mutes that output.
void zt_log_set_stream(FILE *fp)
{
    get_settings()._stream._fp = fp;
}
FILE *zt_log_get_stream(void)
{
    return get_settings()._stream._fp;
}

// Picks a single stream when several are selected, in the order caller's stream, stderr, stdout.
FILE *zt_log_get_stream_active(void)
{
    const log_settings_t &s = get_settings();
    if ((s._to & ZT_LOGTO_STREAM) && s._stream._fp)
        return s._stream._fp;
    if (s._to & ZT_LOGTO_STDERR)
        return stderr;
    if (s._to & ZT_LOGTO_STDOUT)
        return stdout;
    return nullptr;
}

void zt_log_set_socket_addr(const kvo_sockaddr_t *addr)
{
    if (addr)
        get_settings()._socket._addr = *addr;
    else
        kvo_sockaddr_init_null(&get_settings()._socket._addr);
}

void zt_log_set_socket_interface(const char *name)
{
    char *dst = get_settings()._socket._iface_name;
    // Names are cut to 62 characters, and a null name stores an empty one, which makes open_socket
    // skip the interface choice.
    const size_t n = name ? strnlen(name, kIfaceNameMax) : 0;
    if (n)
        std::memcpy(dst, name, n);
    dst[n] = '\0';
}

// A null buffer or a zero length clears both fields, which returns vlog to heap formatting. The
// buffer must outlive its use by the log.
void zt_log_set_tempbuf(size_t len, char *buf)
{
    get_settings()._tbuf._len = buf ? len : 0;
    get_settings()._tbuf._buf = len ? buf : nullptr;
}

// Swaps the pointer and nothing else: output bits given to zt_logto under a redirect open or close
// the socket at the next zt_logto call made without one.
void zt_log_set_redirect_log(kvo_log_t *log)
{
    get_settings()._redirect = log;
}
kvo_log_t *zt_log_get_redirect_log(void)
{
    return get_settings()._redirect;
}

const char *zt_loglevel_to_str(zt_loglevel_t level)
{
    return k_log_txt[level_index(level)];
}

// Splits the data into datagrams of at most segment_len bytes: 2500 bytes with a limit of 1000 go
// out as 1000, 1000 and 500. After the argument checks, *len reports the bytes sent, on failure
// too, so the caller knows where sending stopped.
kvo_error_t zt_sendto_segments(kvo_socket_t s, const void *buf, size_t *len, const kvo_sockaddr_t *to,
                               size_t segment_len)
{
    if (!buf || !len || !to || segment_len == 0)
        return KVO_ERR_INVALIDPARAMETER;
    const auto *p = static_cast<const char *>(buf);
    const size_t total = *len;
    size_t sent = 0;
    while (sent < total) {
        size_t chunk = std::min(total - sent, segment_len);
        kvo_error_t err = kvo_socket_sendto(s, p + sent, &chunk, to);
        if (err == KVO_SUCCESS && chunk == 0)
            err = KVO_ERR_FAULT; // no progress: stop rather than spin
        if (err != KVO_SUCCESS) {
            *len = sent;
            return err;
        }
        sent += chunk;
    }
    *len = sent;
    return KVO_SUCCESS;
}

} // extern "C"
