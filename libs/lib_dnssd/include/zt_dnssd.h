/* DNS-SD on the event loop: a wrapper handle over the system's DNS-SD client library, in plain
 * mode (each operation owns a daemon connection and a socket on the loop) or shared mode (one
 * connection and one socket carry every operation of the handle), and the service record of one
 * running operation. Owners are told once per reply batch, never after each reply.
 *
 * Everything runs on the thread that drives the event loop. */
#ifndef ZT_DNSSD_H
#define ZT_DNSSD_H

#include <stdint.h>

#include <dns_sd.h>

#include "kvo_error.h"
#include "kvo_event_loop.h"
#include "kvo_list.h"
#include "kvo_time.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t zt_bitmap32_t;

/* Results of the int operations: 0 or a negative code. */
#define ZT_DNSSD_SUCCESS 0
#define ZT_DNSSD_ERROR (-1)
#define ZT_DNSSD_ERR_SYSTEM (-255)        /* allocation or event-loop failure */
#define ZT_DNSSD_ERR_DNSSD_FAIL (-254)    /* the DNS-SD library refused a request */
#define ZT_DNSSD_ERR_EVENTS_FAIL (-253)   /* a service could not be put on the event loop */
#define ZT_DNSSD_ERR_UNINITIALISED (-252) /* not initialised */
#define ZT_DNSSD_ERR_FULL (-251)          /* a list could not grow */
#define ZT_DNSSD_ERR_BAD_RRTYPE (-250)    /* unsupported record type */
#define ZT_DNSSD_ERR_BAD_ID (-249)        /* no record at the index */
#define ZT_DNSSD_ERR_BAD_DATA (-248)      /* empty or missing record data */
#define ZT_DNSSD_ERR_EXISTS (-247)        /* already present */
#define ZT_DNSSD_ERR_NOT_FOUND (-246)     /* nothing found, or a wait ran out */

/* Creation flag: share one daemon connection between the handle's operations when the daemon
 * supports it. */
#define ZT_DNSSD_FLAG_SHARED 1u

/* The request flag that makes a request a sub-reference of a shared connection. */
#define ZT_DNSSD_FLAGS_SHARE_CONNECTION 0x4000u
/* Daemon versions above this one support shared connections. */
#define ZT_DNSSD_SHARED_MIN_VERSION_EXCLUSIVE 1610099u

typedef struct zt_dnssd_handle zt_dnssd_t;
typedef struct zt_dnssd_service zt_dnssd_service_t;

typedef struct zt_dnssd_notify_done {
    void *_context;
} zt_dnssd_notify_done_t;
typedef void zt_dnssd_notify_done_cb_t(const zt_dnssd_notify_done_t *done);

/* Called once when a running service has been given up because its socket or the shared
 * connection failed, or the daemon reported an error for it (e.g. the responder restarted).
 * The service is already released (all zero) when the call comes; the owner may start it again. */
typedef void zt_dnssd_service_error_cb_t(zt_dnssd_service_t *service, DNSServiceErrorType err, void *context);

struct zt_dnssd_service_notify {
    zt_dnssd_notify_done_cb_t *cb;
    void *context;
};

struct zt_dnssd_service_error {
    zt_dnssd_service_error_cb_t *cb;
    void *context;
};

/* One running DNS-SD operation, embedded by its owner. All zero when not running. */
struct zt_dnssd_service {
    zt_dnssd_t *_handle;                   /* NULL when not running */
    DNSServiceRef _sd_ref;                 /* a sub-reference of the shared connection in shared mode */
    kvo_bool_t _shared;                    /* rides on the shared connection, no socket of its own */
    struct zt_dnssd_service_notify notify; /* plain mode: the notify-done callback */
    struct zt_dnssd_service_error error;   /* told when the service is given up */
    DNSServiceErrorType _failed;           /* error reported for it during the current dispatch */
    kvo_list_node_t _link;                 /* in the handle's list of shared services */
};

/* ---- Handle ---- */

/* size is not used. ZT_DNSSD_ERR_SYSTEM (memory or event loop), ZT_DNSSD_ERR_DNSSD_FAIL (daemon
 * version unreadable, shared connection refused); on failure *handle_p is untouched. */
int zt_dnssd_new_with_size(kvo_event_loop_t *events, zt_dnssd_t **handle_p, uint32_t flags, unsigned size);
/* Shared mode: drops the shared socket, runs the pending notify-done callbacks and deallocates
 * the shared connection. Plain mode: nothing. */
kvo_error_t zt_dnssd_stop_processing(zt_dnssd_t *handle);
/* Stops processing and frees the handle; from inside one of the handle's callbacks this happens
 * when the callbacks of the reply are done. Services are their owners' to release first; any left
 * running are detached (their release then does nothing). */
void zt_dnssd_release(zt_dnssd_t *handle);
kvo_error_t zt_dnssd_set_domain(zt_dnssd_t *handle, const char *domain);
const char *zt_dnssd_domain(zt_dnssd_t *handle);
/* The domain, or "local". */
const char *zt_dnssd_domain_name(zt_dnssd_t *handle);
/* The shared connection (NULL in plain mode) and the flags every request ORs in. */
DNSServiceRef zt_dnssd_sdref(const zt_dnssd_t *handle);
DNSServiceFlags zt_dnssd_std_flags(const zt_dnssd_t *handle);

/* ---- Services ---- */

/* A service with a connection of its own. ZT_DNSSD_ERR_DNSSD_FAIL when the library refuses it,
 * ZT_DNSSD_ERR_EVENTS_FAIL when it cannot be put on the event loop. */
int zt_dnssd_init_service(zt_dnssd_t *handle, zt_dnssd_service_t *service);
/* Hooks a freshly created reference up: a service marked shared on a shared handle registers
 * nothing; otherwise the reference's socket goes on the event loop and the mark is cleared. */
kvo_error_t zt_dnssd_add_handler(zt_dnssd_t *handle, DNSServiceRef sd_ref, zt_dnssd_service_t *service);
kvo_error_t zt_dnssd_remove_handler(zt_dnssd_service_t *service);
/* 0, ZT_DNSSD_ERR_UNINITIALISED for a service not running, ZT_DNSSD_ERR_EVENTS_FAIL when its
 * socket could not be removed (the service is released all the same). */
int zt_dnssd_release_service(zt_dnssd_service_t *service);
void zt_dnssd_disconnect_service(zt_dnssd_service_t *service);
void zt_dnssd_disconnect_sdref(zt_dnssd_t *handle, DNSServiceRef sdref);
/* Set after the service was hooked up (hooking up clears it). */
void zt_dnssd_set_error_callback(zt_dnssd_service_t *service, zt_dnssd_service_error_cb_t *cb, void *context);
/* Called by a reply handler that received an error for the service: once the reply's callbacks
 * are done the service is released and its error callback runs. */
void zt_dnssd_service_failed(zt_dnssd_service_t *service, DNSServiceErrorType err);

/* ---- Notify-done callbacks ---- */

int zt_dnssd_set_notify_when_done(zt_dnssd_service_t *service, zt_dnssd_notify_done_cb_t *cb, void *context);
int zt_dnssd_clear_notify_when_done(zt_dnssd_service_t *service, zt_dnssd_notify_done_cb_t *cb,
                                    const void *context);
/* Called by every reply handler after storing the reply: ends the batch unless more is coming. */
void zt_dnssd_process_morecoming(zt_dnssd_service_t *service, DNSServiceFlags flags);

/* ---- Dispatch ---- */

/* DNSServiceProcessResult(sdRef); s is not used. */
DNSServiceErrorType zt_dns_sd_process_result(kvo_socket_t s, DNSServiceRef sdRef);
void zt_dnssd_service_handle_event_callback(kvo_event_cause_t cause, kvo_socket_t s,
                                            kvo_socket_event_type_t type, void *context);
void zt_dnssd_handle_handle_event_callback(kvo_event_cause_t cause, kvo_socket_t s,
                                           kvo_socket_event_type_t type, void *context);
/* Blocking wait for one reply (NULL timeout: 0.5 s): 0 after processing it,
 * ZT_DNSSD_ERR_NOT_FOUND when the time ran out, -1 on another wait error. */
int zt_dnssd_sdref_process_one(DNSServiceRef sdref, const kvo_utime_t *timeout);

#ifdef __cplusplus
}
#endif

#endif
