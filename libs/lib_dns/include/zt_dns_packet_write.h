/* Writer of DNS messages (RFC 1035 wire format) into a caller's buffer: questions from dotted
 * name parts, and records with name compression through a table of names already written.
 * Functions return a byte count, 0 meaning failure (nothing written), unless they return a
 * kvo_error_t. */
#ifndef ZT_DNS_PACKET_WRITE_H
#define ZT_DNS_PACKET_WRITE_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "zt_dns_labels.h"
#include "zt_dns_rr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum zt_dns_packet_section {
    ZT_DNS_PACKET_SECTION__QD = 0,
    ZT_DNS_PACKET_SECTION__AN = 1,
    ZT_DNS_PACKET_SECTION__NS = 2,
    ZT_DNS_PACKET_SECTION__AR = 3
} zt_dns_packet_section_t;

typedef enum zt_dns_packet_cache_flush {
    ZT_DNS_PACKET_CACHE_FLUSH__UNSET = 0,
    ZT_DNS_PACKET_CACHE_FLUSH__AUTO = 1, /* set on TXT and SRV records */
    ZT_DNS_PACKET_CACHE_FLUSH__SET = 2
} zt_dns_packet_cache_flush_t;

#define ZT_DNS_COMPRESSION_TABLE_SIZE 128

/* One name suffix already in the packet. Entries form a tree: entry 0 is the root, parent the
 * suffix one label shorter, child the first longer name, next the next sibling (0: none). */
typedef struct zt_dns_packet_write_compressed_name {
    const uint8_t *label; /* the packed label inside the packet */
    uint16_t ptr_bytes;   /* 0xC000 | offset of the label */
    struct {
        uint8_t self;
        uint8_t parent;
        uint8_t child;
        uint8_t next;
    } index;
    uint8_t depth; /* labels of the name ending here */
} zt_dns_packet_write_compressed_name_t;

/* Owned by the caller; belongs to the one packet it describes. n counts the entries in use, the
 * root included. */
typedef struct zt_dns_packet_write_name_compression {
    size_t n;
    zt_dns_packet_write_compressed_name_t name[ZT_DNS_COMPRESSION_TABLE_SIZE];
} zt_dns_packet_write_name_compression_t;

typedef struct zt_dns_packet_write {
    uint8_t *packet; /* caller's buffer, not owned; read the header with zt_dns_header_load */
    size_t len;      /* bytes written, header included */
    size_t max;
    zt_dns_packet_write_name_compression_t *name_table;
    zt_dns_packet_section_t curr_section;
    zt_dns_rrclass_t curr_class;
    zt_dns_packet_cache_flush_t cache_flush_curr;
} zt_dns_packet_write_t;

/* Bookmark of a record being written. */
typedef struct zt_dns_write_record {
    size_t start;            /* len before the record */
    size_t rdstart;          /* just after RDLENGTH; 0 for a question */
    size_t name_table_start; /* table n before the record */
} zt_dns_write_record_t;

/* Zeroes the buffer and the writer: len 12, section QD, class IN, no table. */
kvo_error_t zt_dns_packet_write_init(zt_dns_packet_write_t *p, void *packet, size_t bufsize);
size_t zt_dns_packet_write_data_length(const zt_dns_packet_write_t *p);

/* Packs the first label of a dotted text with escapes ("\\", "\." and "\ddd"). An empty text
 * packs the root label (result 1). An empty label (a text starting with an unescaped "."), a label
 * over 63 bytes or over the buffer, or a bad escape gives 0 with the count reached in the length
 * byte. *next (optional) is left at the "." or the end that stopped the label. */
size_t zt_dns_pack_label(const char *label, const char **next, uint8_t *packed, size_t size);

/* One question from the first count name parts (each a dotted text; a final "." ends a part),
 * then type and curr_class. Only in section QD. Returns the bytes written; 0 leaves len as it
 * was. */
size_t zt_dns_packet_write_query_namelist_n(zt_dns_packet_write_t *p, uint16_t dnstype, const char **names,
                                            size_t count);
/* The same with the parts as arguments, ended by NULL or an empty string; at most 32 parts. */
size_t zt_dns_packet_write_query_names(zt_dns_packet_write_t *p, unsigned dnstype, ...);

/* Compressed writer. Labels are arrays of pointers to packed labels; a final root label is
 * dropped, an empty label elsewhere refuses the name. */
void zt_dns_packet_write_init_name_table(zt_dns_packet_write_t *p,
                                         zt_dns_packet_write_name_compression_t *table);
size_t zt_dns_packet_write_compressed_query(zt_dns_packet_write_t *p, const uint8_t *const *labels, size_t n,
                                            uint16_t dnstype);
size_t zt_dns_packet_write_compressed_record(zt_dns_packet_write_t *p, const uint8_t *const *labels, size_t n,
                                             uint16_t dnstype, uint32_t ttl, uint16_t rdlen, const void *raw);
/* Owner name, type, class, TTL and a reserved RDLENGTH; one of the two data writers below
 * completes the record. */
size_t zt_dns_packet_write_compressed_record_header(zt_dns_packet_write_t *p, zt_dns_write_record_t *record,
                                                    const uint8_t *const *labels, size_t n, uint16_t dnstype,
                                                    uint32_t ttl);
size_t zt_dns_packet_write_compressed_rdata_srv(zt_dns_packet_write_t *p, zt_dns_write_record_t *record,
                                                const uint8_t *const *labels, size_t n, uint16_t weight,
                                                uint16_t priority, uint16_t port);
size_t zt_dns_packet_write_compressed_rdata_name(zt_dns_packet_write_t *p, zt_dns_write_record_t *record,
                                                 const uint8_t *const *labels, size_t n);
size_t zt_dns_packet_write_compressed_name(zt_dns_packet_write_t *p, const uint8_t *const *labels, size_t n);
/* Forgets the entries from n on and unlinks them from their parents. */
void zt_dns_packet_write_compressed_names_revert_to_size(zt_dns_packet_write_name_compression_t *table,
                                                         size_t n);
/* The entry of the longest suffix of the name already written, or NULL. */
const zt_dns_packet_write_compressed_name_t *
zt_dns_packet_write_longest_matching_compressed_suffix(const zt_dns_packet_write_name_compression_t *table,
                                                       const uint8_t *const *labels, size_t n);

#ifdef __cplusplus
}
#endif

#endif
