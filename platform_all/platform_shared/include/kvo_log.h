/* The library's log: printf-style messages with a level, written to up to six kinds of sink
 * (standard output, standard error, a stream, two UDP endpoints, syslog, a callback), each with
 * its own threshold and optional time stamp ("Mar  4 13:02:11"). A message reaches a sink whose
 * threshold is at least its level; every threshold starts at "None", so a new log writes
 * nothing. Logs belong to the event-loop thread. */
#ifndef KVO_LOG_H
#define KVO_LOG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "kvo_error.h"
#include "kvo_interface.h"
#include "kvo_sockaddr.h"
#include "kvo_time.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Smaller is more severe; a level-0 ("None") message is never written. */
typedef uint32_t kvo_loglevel_t;
#define KVO_LOGLEVEL_NONE 0u
#define KVO_LOGLEVEL_CRITICAL 1u
#define KVO_LOGLEVEL_ERROR 2u
#define KVO_LOGLEVEL_WARNING 3u
#define KVO_LOGLEVEL_NOTICE 4u
#define KVO_LOGLEVEL_INFO 5u
#define KVO_LOGLEVEL_DEBUG 6u
#define KVO_LOGLEVEL_VERBOSE 7u
#define KVO_LOGLEVEL_UNDEF 8u

/* "None" .. "Verbose", then "Undef" for every other value. */
extern const char *const KVO_LOGLEVEL_STRINGS[9];

typedef enum kvo_logtype {
    KVO_LOGTYPE_SOCKET = 0,
    KVO_LOGTYPE_STDOUT = 1,
    KVO_LOGTYPE_STDERR = 2,
    KVO_LOGTYPE_STREAM = 3,
    KVO_LOGTYPE_SYSTEM = 4,
    KVO_LOGTYPE_CUSTOM = 5,
    KVO_NUM_LOGTYPES = 6
} kvo_logtype_t;

/* Time-stamp bits: 1 << logtype. */
enum kvo_logmask {
    KVO_LOGMASK_SOCKET = 1,
    KVO_LOGMASK_STDOUT = 2,
    KVO_LOGMASK_STDERR = 4,
    KVO_LOGMASK_STREAM = 8,
    KVO_LOGMASK_SYSTEM = 16,
    KVO_LOGMASK_CUSTOM = 32,
    KVO_LOGMASK_STREAMS = 14
};

#define KVO_ENV_LOG_BUFSIZE 16384u
#define KVO_LOG_NAME_LEN 128u
/* Largest UDP log datagram. */
#define KVO_LOG_DATAGRAM_MAX 1458u
#define KVO_LOG_NUM_ENDPOINTS 2u

typedef struct _kvo_log kvo_log_t;

/* timestamp is NULL when the callback's sink has no stamp; text is not NUL-terminated beyond len. */
typedef void kvo_log_custom_fn(kvo_log_t *log, const char *timestamp, kvo_loglevel_t level, const char *text,
                               size_t len);

kvo_log_t *kvo_log_new(void);
void kvo_log_delete(kvo_log_t *log);

void kvo_log_set_name(kvo_log_t *log, const char *name);
const char *kvo_log_get_name(const kvo_log_t *log);

kvo_loglevel_t kvo_log_threshold(const kvo_log_t *log, kvo_logtype_t type);
void kvo_log_set_threshold(kvo_log_t *log, kvo_logtype_t type, kvo_loglevel_t level);
void kvo_log_set_all_thresholds(kvo_log_t *log, kvo_loglevel_t level);
void kvo_log_set_timestamping(kvo_log_t *log, kvo_logtype_t type, kvo_bool_t on);
void kvo_log_set_all_timestamping(kvo_log_t *log, kvo_bool_t on);

void kvo_log_set_stream(kvo_log_t *log, FILE *fp);
FILE *kvo_log_stream(const kvo_log_t *log);

void kvo_log_set_custom_fn(kvo_log_t *log, kvo_log_custom_fn *fn);
void kvo_log_set_custom_context(kvo_log_t *log, void *context);
void *kvo_log_get_custom_context(const kvo_log_t *log);

/* UDP endpoints 0 and 1. NULL clears the address and closes the endpoint's socket. */
kvo_error_t kvo_log_set_sockaddr_by_endpoint(kvo_log_t *log, const kvo_sockaddr_t *addr, uint32_t id);
kvo_error_t kvo_log_set_sockaddr(kvo_log_t *log, const kvo_sockaddr_t *addr);
const kvo_sockaddr_t *kvo_log_sockaddr_by_endpoint(const kvo_log_t *log, uint32_t id);
const kvo_sockaddr_t *kvo_log_sockaddr(const kvo_log_t *log);
kvo_error_t kvo_log_set_multicast_interface_by_endpoint(kvo_log_t *log, const kvo_interface_t *iface,
                                                        uint32_t id);
kvo_error_t kvo_log_set_multicast_interface(kvo_log_t *log, const kvo_interface_t *iface);

/* Formatting buffer: an own one of len bytes (0 frees it), or the caller's. */
kvo_error_t kvo_log_set_bufsize(kvo_log_t *log, size_t len);
void kvo_log_set_external_buf(kvo_log_t *log, char *buf, size_t len);

const char *kvo_loglevel_to_string(kvo_loglevel_t level);
/* A decimal number (0..7, else 8) or a level name ignoring case; 8 when nothing matches. */
kvo_loglevel_t kvo_loglevel_from_string(const char *text);

#if defined(__GNUC__)
#define KVO_LOG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define KVO_LOG_PRINTF(f, a)
#endif

void kvo_log(kvo_log_t *log, kvo_loglevel_t level, const char *format, ...) KVO_LOG_PRINTF(3, 4);
void kvo_log_timestamp(kvo_log_t *log, kvo_loglevel_t level, const kvo_utime_t *time, const char *format, ...)
    KVO_LOG_PRINTF(4, 5);
void kvo_vlog(kvo_log_t *log, kvo_loglevel_t level, const char *format, va_list ap) KVO_LOG_PRINTF(3, 0);
void kvo_vlog_timestamp(kvo_log_t *log, kvo_loglevel_t level, const kvo_utime_t *time, const char *format,
                        va_list ap) KVO_LOG_PRINTF(4, 0);
void kvo_log_str(kvo_log_t *log, kvo_loglevel_t level, const char *text);
void kvo_log_str_timestamp(kvo_log_t *log, kvo_loglevel_t level, const kvo_utime_t *time, const char *text);

#ifdef __cplusplus
}
#endif

#endif
