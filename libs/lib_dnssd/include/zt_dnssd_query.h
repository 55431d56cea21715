/* DNS-SD look-ups on a wrapper handle: a long-lived service query that keeps the SRV and TXT
 * records of one service instance name, a single-record query that hands every reply to its
 * owner, and a blocking IPv4 address look-up of a host name. */
#ifndef ZT_DNSSD_QUERY_H
#define ZT_DNSSD_QUERY_H

#include <stdint.h>

#include "kvo_error.h"
#include "kvo_sockaddr.h"
#include "kvo_time.h"
#include "zt_dnssd.h"
#include "zt_dnssd_rdata.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Service query ---- */

#define ZT_DNSSD_QUERY_FLAG_SRV_ADDED 0x1u
#define ZT_DNSSD_QUERY_FLAG_SRV_REMOVED 0x2u
#define ZT_DNSSD_QUERY_FLAG_SRV_ANY 0x3u
#define ZT_DNSSD_QUERY_FLAG_TXT_ADDED 0x10u
#define ZT_DNSSD_QUERY_FLAG_TXT_REMOVED 0x20u
#define ZT_DNSSD_QUERY_FLAG_TXT_ANY 0x30u
/* The query stopped (its connection failed or the daemon reported an error, e.g. a restart):
 * no more replies come until zt_dnssd_query_retry. The lists are kept. */
#define ZT_DNSSD_QUERY_FLAG_ERROR 0x40u
#define ZT_DNSSD_QUERY_FLAG_PROCESSING 0x100u /* the callback is running */
#define ZT_DNSSD_QUERY_FLAG_DELETING 0x200u   /* delete requested during the callback */

typedef struct zt_dnssd_query zt_dnssd_query_t;
typedef void zt_dnssd_query_callback_t(const zt_dnssd_query_t *query, void *context, unsigned flags);

/* SRV and TXT queries for name; the callback runs once per reply batch that changed a list, and
 * once with ZT_DNSSD_QUERY_FLAG_ERROR when the query stopped. NULL on failure. */
zt_dnssd_query_t *zt_dnssd_query_service(zt_dnssd_t *handle, const char *name, zt_dnssd_query_callback_t *cb,
                                         void *context);
/* From inside the query's callback the deletion happens when the callback returns. */
void zt_dnssd_query_delete(zt_dnssd_query_t *query);
const char *zt_dnssd_query_name(const zt_dnssd_query_t *q);
zt_dnssd_rdata_list_t *zt_dnssd_query_results_srv(zt_dnssd_query_t *q);
zt_dnssd_rdata_list_t *zt_dnssd_query_results_txt(zt_dnssd_query_t *q);
/* Starts both record queries again on the query's handle, keeping the lists. On failure the
 * query is deleted (from inside its callback: when the callback returns) and the code returned;
 * the caller must not use the query afterwards. */
int zt_dnssd_query_retry(zt_dnssd_query_t *query);
/* Asks the daemon to reconfirm every SRV record held. */
kvo_error_t zt_dnssd_query_reconfirm(zt_dnssd_query_t *query);

/* ---- Single-record query ---- */

typedef struct zt_dnssd_query_record zt_dnssd_query_record_t;

/* One reply, valid only during the call. _err non-zero: the query has stopped (the record
 * fields are empty); the owner may start it again. */
typedef struct zt_dnssd_query_record_result {
    zt_dnssd_query_record_t *_query;
    DNSServiceErrorType _err;
    DNSServiceFlags _flags;
    uint32_t _intf;
    const char *_name;
    uint16_t _rrtype;
    uint16_t _rdlen;
    const void *_rdata;
} zt_dnssd_query_record_result_t;

typedef void zt_dnssd_query_record_cb_t(const zt_dnssd_query_record_result_t *result, void *context);

struct zt_dnssd_query_record {
    zt_dnssd_service_t _service;
    zt_dnssd_query_record_cb_t *_cb;
    void *_context;
    kvo_bool_t *_in_reply; /* set while _cb runs; cleared through it when the query is deleted */
};

typedef struct zt_dnssd_query_record_desc {
    const char *_record_name;
    uint32_t _intf; /* not used: the query runs on all interfaces */
    uint16_t _rrtype;
    DNSServiceFlags _flags;
    zt_dnssd_query_record_cb_t *_cb;
    void *_context;
} zt_dnssd_query_record_desc_t;

/* ZT_DNSSD_ERR_DNSSD_FAIL when the library refuses, ZT_DNSSD_ERR_EVENTS_FAIL when it cannot be
 * put on the event loop. */
int zt_dnssd_query_record(zt_dnssd_t *handle, zt_dnssd_query_record_t *query,
                          const zt_dnssd_query_record_desc_t *qd);
int zt_dnssd_query_record_delete(zt_dnssd_query_record_t *query);

/* ---- Blocking host address look-up (outside the event loop; holds the calling thread) ---- */

typedef struct zt_dnssd_gethostbyname {
    kvo_af_t _af;
    const char *_host;
    const kvo_utime_t *_timeout; /* NULL: 0.5 s */
    uint32_t _intf;
    kvo_bool_t _local_only; /* forced multicast */
    uint8_t _addr[16];
} zt_dnssd_gethostbyname_t;

/* The 4-byte IPv4 address (network byte order) into addr. KVO_ERR_NOTFOUND after an unusable
 * reply, KVO_ERR_DNSSDFAIL when refused or nothing came in time. */
kvo_error_t zt_dnssd_gethostbyname_inet(const char *host, void *addr, const kvo_utime_t *timeout,
                                        kvo_bool_t local);
/* KVO_ERR_PROTONOSUPPORT for a family other than KVO_AF_INET. */
kvo_error_t zt_dnssd_gethostbyname_s(zt_dnssd_gethostbyname_t *s);

#ifdef __cplusplus
}
#endif

#endif
