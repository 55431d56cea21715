/* DNS record types, classes and the message header. */
#ifndef ZT_DNS_RR_H
#define ZT_DNS_RR_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum kvo_dns_rr {
    KVO_DNS_RR__INVALID = 0,
    KVO_DNS_RR__A = 1,
    KVO_DNS_RR__NS = 2,
    KVO_DNS_RR__CNAME = 5,
    KVO_DNS_RR__SOA = 6,
    KVO_DNS_RR__NULL = 10,
    KVO_DNS_RR__PTR = 12,
    KVO_DNS_RR__HINFO = 13,
    KVO_DNS_RR__TXT = 16,
    KVO_DNS_RR__AAAA = 28,
    KVO_DNS_RR__SRV = 33,
    KVO_DNS_RR__OPT = 41,
    KVO_DNS_RR__NSEC = 47,
    KVO_DNS_RR__ANY = 255
} kvo_dns_rr_t;

/* Names of the record types for log texts (HINFO has none); ends with a row without string. */
extern const kvo_string_table_entry_t k_kvo_dns_rr_table[];

typedef enum kvo_dns_class {
    KVO_DNS_CLASS__INVALID = 0,
    KVO_DNS_CLASS__IN = 1,
    KVO_DNS_CLASS__NONE = 254,
    KVO_DNS_CLASS__ANY = 255
} kvo_dns_class_t;

typedef uint16_t zt_dns_rrclass_t;

/* Class bit of an mDNS record that asks receivers to flush cached records of the same name. */
#define ZT_DNS_CLASS_CACHE_FLUSH 0x8000u

/* The 12-byte message header in host byte order; on the wire every field is big-endian. */
typedef struct zt_dns_header {
    uint16_t xid;
    uint16_t flags;
    struct {
        uint16_t qd;
        uint16_t an;
        uint16_t ns;
        uint16_t ar;
    } count;
} zt_dns_header_t;

#define ZT_DNS_HEADER_SIZE 12

/* Reads the header at the start of a message of len bytes; KVO_ERR_TRUNCATED when len < 12. */
kvo_error_t zt_dns_header_load(const void *packet, size_t len, zt_dns_header_t *header);

#ifdef __cplusplus
}
#endif

#endif
