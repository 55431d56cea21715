/* The host table: the IPv4 addresses of named hosts, followed through one long-lived A-record
 * query per host, each address with the interfaces it was seen on. Hosts and addresses are
 * reference-counted so that callbacks can hold on to them. */
#ifndef ZT_DNSSD_HOST_H
#define ZT_DNSSD_HOST_H

#include <stdint.h>

#include "kvo_error.h"
#include "kvo_sockaddr.h"
#include "zt_dnssd.h"
#include "zt_dnssd_query.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zt_dnssd_host_table zt_dnssd_hosts_t;
typedef struct zt_dnssd_host zt_dnssd_host_t;
typedef struct zt_dnssd_host_addr zt_dnssd_host_addr_t;
typedef struct zt_dnssd_host_cb zt_dnssd_host_cb_t;

/* Host state bits. */
#define ZT_DNSSD_HOST_FLAG_PROCESSING 1u /* its callbacks run */
#define ZT_DNSSD_HOST_FLAG_DELETING 2u   /* release deferred */

/* Changes reported to the resolved callback. */
#define ZT_DNSSD_HOST_FLAG_REMOVED 1u
#define ZT_DNSSD_HOST_FLAG_ADDED 2u
/* The address query stopped (e.g. the responder restarted); zt_dnssd_host_retry starts it
 * again. The addresses are kept. */
#define ZT_DNSSD_HOST_FLAG_ERROR 4u

typedef void zt_dnssd_host_resolved_callback_t(zt_dnssd_host_t *host, zt_bitmap32_t flags);
typedef void zt_dnssd_host_addr_callback_t(zt_dnssd_host_t *host, zt_dnssd_host_addr_t *addr, void *context);

/* ---- Table ---- */

kvo_error_t zt_dnssd_hosts_new(zt_dnssd_hosts_t **ht_p, zt_dnssd_t *handle);
void zt_dnssd_hosts_release(zt_dnssd_hosts_t *ht);
/* First host on intf (any when 0) named name (any when NULL). */
zt_dnssd_host_t *zt_dnssd_hosts_lookup(zt_dnssd_hosts_t *ht, const char *name, zt_dnssd_intf_t intf);
/* A host found by lookup is retained and returned; otherwise a new one is appended. */
kvo_error_t zt_dnssd_hosts_new_host(zt_dnssd_hosts_t *ht, zt_dnssd_host_t **host_p, const char *name,
                                    zt_dnssd_intf_t intf);
zt_dnssd_host_t *zt_dnssd_host_next(zt_dnssd_host_t *host);
zt_dnssd_host_t *zt_dnssd_host_prev(zt_dnssd_host_t *host);

/* ---- Host ---- */

/* KVO_ERR_NOMEMORY, or KVO_ERR_DNSSDFAIL when the address query could not be started (nothing is
 * kept then). */
kvo_error_t zt_dnssd_host_new(zt_dnssd_host_t **host_p, zt_dnssd_t *handle, const char *name,
                              zt_dnssd_intf_t intf);
/* Cancels a release deferred from inside a callback. */
zt_dnssd_host_t *zt_dnssd_host_retain(zt_dnssd_host_t *host);
/* From inside one of the host's callbacks the host is freed when its callbacks are done. */
void zt_dnssd_host_release(zt_dnssd_host_t *host);
/* Starts the address query again (after ZT_DNSSD_HOST_FLAG_ERROR); KVO_ERR_DNSSDFAIL when it
 * cannot start. */
kvo_error_t zt_dnssd_host_retry(zt_dnssd_host_t *host);
const char *zt_dnssd_host_name(const zt_dnssd_host_t *host);
void zt_dnssd_host_set_callback(zt_dnssd_host_t *host, zt_dnssd_host_resolved_callback_t *cb);
void zt_dnssd_host_set_context(zt_dnssd_host_t *host, void *context);
void *zt_dnssd_host_context(const zt_dnssd_host_t *host);
/* Addresses of family af (KVO_AF_UNSPEC: all). */
unsigned zt_dnssd_host_addrs_count(const zt_dnssd_host_t *host, kvo_af_t af);
zt_dnssd_host_addr_t *zt_dnssd_host_addr_get(const zt_dnssd_host_t *host, kvo_af_t af, unsigned index);
/* The node with the same IPv4 address (ports ignored); intf is not used. */
zt_dnssd_host_addr_t *zt_dnssd_host_has_addr(const zt_dnssd_host_t *host, const kvo_sockaddr_t *sa,
                                             zt_dnssd_intf_t intf);

/* ---- Address ---- */

zt_dnssd_host_addr_t *zt_dnssd_host_addr_retain(zt_dnssd_host_addr_t *ha);
void zt_dnssd_host_addr_release(zt_dnssd_host_addr_t *ha);
/* True while the address belongs to its host. */
kvo_bool_t zt_dnssd_host_addr_valid(const zt_dnssd_host_addr_t *ha);
const kvo_sockaddr_t *zt_dnssd_host_addr_sa(const zt_dnssd_host_addr_t *ha);
/* Interfaces it was seen on (interface bitmap convention of zt_ifindex_to_ifmask). */
unsigned zt_dnssd_host_addr_nintf(const zt_dnssd_host_addr_t *ha);
zt_ifmap_t zt_dnssd_host_addr_intfs(const zt_dnssd_host_addr_t *ha);
kvo_bool_t zt_dnssd_host_addr_has_intf(const zt_dnssd_host_addr_t *ha, zt_dnssd_intf_t intf);
/* The i-th interface index, ascending (the local-only index last); 0 when there is none. */
zt_dnssd_intf_t zt_dnssd_host_addr_intf(const zt_dnssd_host_addr_t *ha, unsigned i);

/* ---- Callbacks ---- */

/* Called for each address added to the host, and once with a NULL address at its release. */
zt_dnssd_host_cb_t *zt_dnssd_host_addr_set_added_callback(zt_dnssd_host_t *host,
                                                          zt_dnssd_host_addr_callback_t *cb, void *context);
kvo_bool_t zt_dnssd_host_addr_unset_added_callback(zt_dnssd_host_t *host, zt_dnssd_host_addr_callback_t *cb,
                                                   void *context);
/* Called once when the address is removed from its host. */
zt_dnssd_host_cb_t *zt_dnssd_host_addr_set_removed_callback(zt_dnssd_host_addr_t *addr,
                                                            zt_dnssd_host_addr_callback_t *cb, void *context);
kvo_bool_t zt_dnssd_host_addr_unset_removed_callback(zt_dnssd_host_addr_t *addr,
                                                     zt_dnssd_host_addr_callback_t *cb, void *context);

#ifdef __cplusplus
}
#endif

#endif
