/* DNS-SD records as the library delivers them (wire format), each with the set of interfaces it
 * was seen on, and record lists that hold a record once however many interfaces report it. */
#ifndef ZT_DNSSD_RDATA_H
#define ZT_DNSSD_RDATA_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "zt_dnssd.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t zt_dnssd_rdata_serial_t;
typedef zt_bitmap32_t zt_ifmap_t;
typedef uint32_t zt_dnssd_intf_t;

/* Interface bitmap: the local-only index is bit 0, index 1 to 30 bit index, every index of 31 or
 * more bit 31; index 0 (any interface) has no bit. Records and host addresses keep the exact
 * interfaces besides, so a shared bit or no bit never loses track of one. */
zt_ifmap_t zt_ifindex_to_ifmask(uint32_t intf);

typedef struct zt_dnssd_rdata zt_dnssd_rdata_t;
/* An SRV record: priority, weight, port (big-endian), then the target as DNS labels. */
typedef zt_dnssd_rdata_t zt_dnssd_srv_t;

#define RDATA_INITIAL_SIZE 4u
#define RDATA_ALLOC_SIZE 8u

typedef struct zt_dnssd_rdata_list {
    unsigned _n;                     /* records present */
    unsigned _max;                   /* slots allocated */
    unsigned _cmax;                  /* one past the highest slot ever used; never shrinks */
    zt_dnssd_rdata_serial_t _serial; /* last serial given */
    zt_dnssd_rdata_t **_r;           /* slots; an empty slot is NULL */
} zt_dnssd_rdata_list_t;

/* Results of zt_dnssd_rdata_list_remove_intf besides the errors. */
#define ZT_DNSSD_RDATA_FREED 0
#define ZT_DNSSD_RDATA_STILL_PRESENT 1

/* ---- Records ---- */

/* A record of len bytes seen on intf; NULL when memory runs out or data is missing. */
zt_dnssd_rdata_t *zt_dnssd_rdata_new(const void *data, size_t len, uint32_t intf);
void zt_dnssd_rdata_free(zt_dnssd_rdata_t *r);
size_t zt_dnssd_rdata_len(const zt_dnssd_rdata_t *r);
zt_dnssd_rdata_serial_t zt_dnssd_rdata_serial(const zt_dnssd_rdata_t *r);
const void *zt_dnssd_rdata_data(const zt_dnssd_rdata_t *r);
zt_ifmap_t zt_dnssd_rdata_intf_map(const zt_dnssd_rdata_t *r);
/* Non-zero when the record was seen on exactly this interface index. */
int zt_dnssd_rdata_on_intf(const zt_dnssd_rdata_t *r, uint32_t intf);
/* Asks the daemon to reconfirm the record on each interface 1 to 31 it was seen on;
 * KVO_ERR_DNSSDFAIL at the first refusal. A library without reconfirmation makes it a no-op. */
kvo_error_t zt_dnssd_rdata_reconfirm(const zt_dnssd_rdata_t *r, const char *fullname, uint16_t rrtype);

/* An SRV record built from its fields; NULL for a bad host name or no memory. */
zt_dnssd_srv_t *zt_dnssd_srv_new(uint16_t priority, uint16_t weight, uint16_t port, const char *host,
                                 uint32_t intf);
/* Host byte order; 0 for a record too short to hold the field. */
uint16_t zt_dnssd_srv_priority(const zt_dnssd_srv_t *srv);
uint16_t zt_dnssd_srv_weight(const zt_dnssd_srv_t *srv);
uint16_t zt_dnssd_srv_port(const zt_dnssd_srv_t *srv);
/* The target as dotted text (zt_dns_rdata_to_name); ZT_DNS_RDATA_BAD_FORMAT for a record shorter
 * than its fixed fields. */
int zt_dnssd_srv_host(const zt_dnssd_srv_t *srv, char *buf, int len);

/* ---- Record lists ---- */

int zt_dnssd_rdata_list_init(zt_dnssd_rdata_list_t *rl);
void zt_dnssd_rdata_list_clear(zt_dnssd_rdata_list_t *rl);
int zt_dnssd_rdata_list_add(zt_dnssd_rdata_list_t *rl, const void *data, size_t len, uint32_t intf);
int zt_dnssd_rdata_list_set(zt_dnssd_rdata_list_t *rl, unsigned i, const void *data, size_t len,
                            uint32_t intf);
/* Takes r (may be NULL to empty the slot); r is freed when the slot cannot be made. */
int zt_dnssd_rdata_list_set_rdata(zt_dnssd_rdata_list_t *rl, unsigned i, zt_dnssd_rdata_t *r);
/* Returns i, ZT_DNSSD_ERR_BAD_ID for a missing record, ZT_DNSSD_ERR_FULL without memory. */
int zt_dnssd_rdata_list_add_intf(zt_dnssd_rdata_list_t *rl, unsigned i, uint32_t intf);
/* Takes the interface off record i: ZT_DNSSD_RDATA_STILL_PRESENT while other interfaces
 * remain, ZT_DNSSD_RDATA_FREED when it was the last (the slot is emptied), ZT_DNSSD_ERR_BAD_ID
 * for a missing record, ZT_DNSSD_ERR_NOT_FOUND when the record was not seen on it. */
int zt_dnssd_rdata_list_remove_intf(zt_dnssd_rdata_list_t *rl, unsigned i, uint32_t intf);
zt_dnssd_rdata_t *zt_dnssd_rdata_list_get(const zt_dnssd_rdata_list_t *rl, unsigned i);
zt_dnssd_rdata_t *zt_dnssd_rdata_list_get_next(const zt_dnssd_rdata_list_t *rl, unsigned *i);
unsigned zt_dnssd_rdata_list_count(const zt_dnssd_rdata_list_t *rl);
unsigned zt_dnssd_rdata_list_max_index(const zt_dnssd_rdata_list_t *rl);
/* Lowest slot with the same bytes (and, for a non-zero intf, seen on it); -1 when none. */
int zt_dnssd_rdata_list_find_match(const zt_dnssd_rdata_list_t *rl, const void *data, size_t len,
                                   uint32_t intf);
zt_dnssd_rdata_t *zt_dnssd_rdata_list_get_next_by_serial(const zt_dnssd_rdata_list_t *rl,
                                                         zt_dnssd_rdata_serial_t s, unsigned *i);
/* s = 0 means no upper bound. */
zt_dnssd_rdata_t *zt_dnssd_rdata_list_get_prev_by_serial(const zt_dnssd_rdata_list_t *rl,
                                                         zt_dnssd_rdata_serial_t s, unsigned *i);
/* 0, or ZT_DNSSD_ERR_DNSSD_FAIL at the first refusal. */
int zt_dnssd_rdata_list_reconfirm(const zt_dnssd_rdata_list_t *rl, const char *fullname, uint16_t rrtype);

#ifdef __cplusplus
}
#endif

#endif
