/* The process-wide text log of the protocol libraries and the DNS clients. One set of settings
 * for the whole process: standard output, standard error, a stream, syslog and a UDP socket, or
 * a redirection into a kvo_log_t. Unless reconfigured it writes "Warning" and above, time-stamped,
 * to standard error. The settings are meant to be set once at start (they are not locked);
 * messages may come from any thread unless a shared temporary buffer is set. */
#ifndef ZT_LOG_H
#define ZT_LOG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "kvo_error.h"
#include "kvo_log.h"
#include "kvo_sockaddr.h"
#include "kvo_socket.h"
#include "zt_stringbuf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Larger is more severe. */
typedef enum zt_loglevel {
    ZT_LOG_NONE = 0,
    ZT_LOG_DEBUG = 1,
    ZT_LOG_INFO = 2,
    ZT_LOG_NOTICE = 3,
    ZT_LOG_WARN = 4,
    ZT_LOG_ERR = 5,
    ZT_LOG_CRIT = 6,
    ZT_LOG_FATAL = 7,
    ZT_LOG_UNDEF = 8,
    ZT_LOG_WARNING = 4,
    ZT_LOG_ERROR = 5,
    ZT_LOG_CRITICAL = 6
} zt_loglevel_t;

/* Output bits. */
#define ZT_LOGTO_NONE 0u
#define ZT_LOGTO_STDOUT 1u
#define ZT_LOGTO_STDERR 2u
#define ZT_LOGTO_SYSLOG 4u
#define ZT_LOGTO_SOCKET 16u
#define ZT_LOGTO_STREAM 32u

#define LOG_SOCKET_BUF_MAX 4096u /* one socket message */
#define LOG_SOCKET_MSG_MAX 1458u /* largest datagram */

#if defined(__GNUC__)
#define ZT_LOG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define ZT_LOG_PRINTF(f, a)
#endif

void zt_log(zt_loglevel_t level, const char *format, ...) ZT_LOG_PRINTF(2, 3);
void zt_log_str(zt_loglevel_t level, const char *text);
void zt_log_strbuf(zt_loglevel_t level, zt_stringbuf_t *strbuf);

/* Sets the outputs; opens the UDP socket for ZT_LOGTO_SOCKET (closes it without). With a
 * redirect log only the bits change. */
kvo_error_t zt_logto(unsigned bits);
unsigned zt_logto_get(void);
/* The gate: messages below it are dropped before formatting. */
zt_loglevel_t zt_log_threshold(void);
zt_loglevel_t zt_log_get_stream_threshold(void);
/* The stream threshold governs standard output, standard error and the stream alike. */
void zt_log_set_stream_threshold(zt_loglevel_t level);
void zt_log_set_socket_threshold(zt_loglevel_t level);

void zt_log_set_stream(FILE *fp);
FILE *zt_log_get_stream(void);
/* The stream in use: the set stream (STREAM), else standard error (STDERR), else standard
 * output (STDOUT), else NULL. */
FILE *zt_log_get_stream_active(void);

void zt_log_set_socket_addr(const kvo_sockaddr_t *addr);
/* Multicast interface of the socket (at most 62 characters); NULL clears. */
void zt_log_set_socket_interface(const char *name);

/* A caller's formatting buffer used instead of an allocation per message (one thread only). */
void zt_log_set_tempbuf(size_t len, char *buf);

void zt_log_set_redirect_log(kvo_log_t *log);
kvo_log_t *zt_log_get_redirect_log(void);

const char *zt_loglevel_to_str(zt_loglevel_t level);

/* Sends len bytes in consecutive datagrams of at most segment_len bytes. On failure len is the
 * number of bytes sent before it. */
kvo_error_t zt_sendto_segments(kvo_socket_t s, const void *buf, size_t *len, const kvo_sockaddr_t *to,
                               size_t segment_len);

#ifdef __cplusplus
}
#endif

#endif
