/* A small RFC 1035 message codec: the parser takes one record at a time, decompresses names into
 * dotted text and decodes the data of A, NS, CNAME, PTR and SRV records; the writer builds
 * questions and records with name compression.
 *
 * Error convention. Both sides read and write through the platform's bounded cursor
 * (kvo_cursor.h) and never log: replies come from the network, and a log line per bad reply
 * would let any sender flood the log. The parser reports failure by returning NULL (see
 * message_parse_next for telling "done" from "malformed"); a record it cannot use is skipped,
 * not reported. Writers return kvo_error_t and, on any failure, leave the message as it was. */
#ifndef NSSUPPORT_MESSAGE_H
#define NSSUPPORT_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZT_NSSUPPORT_BUF_SIZE 1024
/* Room for one parsed record's texts and data: its name, a decoded name and a copy of the data.
 * Fixed so that a record fits or not alike on every host. */
#define ZT_NSSUPPORT_PARSE_AREA_SIZE 288
/* Longest name text, trailing dots included. */
#define ZT_NSSUPPORT_NAME_MAX 255
#define ZT_NSSUPPORT_LABELS 40
/* Positions of written labels remembered for compression. */
#define ZT_NSSUPPORT_COMPRESS_LABELS 19
/* Most compression pointers followed in one name: bounds the work of a chain of pointers. */
#define ZT_NSSUPPORT_MAX_JUMPS 64

/* One record as the parser hands it out; valid until the next parse call. */
typedef struct zt_nslookup_resource {
    const char *name; /* dotted text ending in "." */
    uint16_t rrtype;
    uint16_t rrclass;
    uint32_t ttl;
    uint16_t rdlen;
    const uint8_t *rdata; /* copy of the data for A, NS, CNAME, PTR, SRV and TXT, else NULL */
    union {
        struct {
            uint32_t ip; /* the address read as a big-endian number */
        } a;
        struct {
            const char *name;
        } ns;
        struct {
            const char *name;
        } cname;
        struct {
            const char *name;
        } ptr;
        struct {
            uint16_t priority;
            uint16_t weight;
            uint16_t port;
            const char *name;
        } srv;
    } known;
} zt_nslookup_resource_t;

typedef struct zt_nssupport_question {
    const char *name;
    uint16_t type;
    uint16_t rrclass;
} zt_nssupport_question_t;

typedef struct zt_nssupport_message {
    uint16_t id;
    struct {
        unsigned qr : 1;
        unsigned opcode : 4;
        unsigned aa : 1;
        unsigned tc : 1;
        unsigned rd : 1;
        unsigned ra : 1;
        unsigned z : 3;
        unsigned rcode : 4;
    } header;
    /* Writing: records written per section. Parsing: 1 for the section of the record just
     * parsed, whose pointer below is then set. */
    uint16_t qdcount, ancount, nscount, arcount;
    const zt_nssupport_question_t *qd;
    const zt_nslookup_resource_t *an, *ns, *ar;

    uint16_t _labels[ZT_NSSUPPORT_LABELS]; /* offsets of labels written, for compression */
    unsigned _label;
    const uint8_t *_rxBuf;
    size_t _maxRxLen;
    uint8_t *_buf; /* write position */
    uint16_t qd2parse, an2parse, ns2parse, ar2parse;
    uint8_t *_packet; /* the message being built, or the area that receives a parsed record */
    size_t _len;
    size_t _maxPacketLen;

    zt_nssupport_question_t _question;
    zt_nslookup_resource_t _resource;
    uint8_t _area[ZT_NSSUPPORT_PARSE_AREA_SIZE];
} zt_nssupport_message_t;

/* Parsing. message_parse_head reads the 12-byte header of len bytes at packet (kept as the data to
 * parse) and returns the position behind it, or NULL when len < 12. Each message_parse_next takes
 * the next question, answer, authority record (only when filter is 0; otherwise they are stepped
 * over) or additional record and returns the position behind it. NULL ends the parse: when a
 * to-parse counter is still non-zero the record at ptr was malformed. A record whose name and data
 * do not fit the parse area, or whose data is malformed, is skipped: the result is not NULL but
 * all four counts are 0. */
const uint8_t *message_parse_head(zt_nssupport_message_t *m, const uint8_t *packet, size_t len);
const uint8_t *message_parse_next(zt_nssupport_message_t *m, const uint8_t *ptr, int filter);

/* Writing, in the output area set by zt_nssupport_init_message (or message_init_output). Each
 * writer returns KVO_ERR_NOMEMORY when the area is full and KVO_ERR_INVALIDDATA for a name that
 * is not a valid DNS name; a failed writer leaves the message as it was. */
void message_init_output(zt_nssupport_message_t *m, uint8_t *packet, size_t size);
kvo_error_t message_qd(zt_nssupport_message_t *m, const char *name, uint16_t type, uint16_t rrclass);
kvo_error_t message_an(zt_nssupport_message_t *m, const char *name, uint16_t type, uint16_t rrclass,
                       uint32_t ttl);
kvo_error_t message_ns(zt_nssupport_message_t *m, const char *name, uint16_t type, uint16_t rrclass,
                       uint32_t ttl);
kvo_error_t message_ar(zt_nssupport_message_t *m, const char *name, uint16_t type, uint16_t rrclass,
                       uint32_t ttl);
kvo_error_t message_rdata_long(zt_nssupport_message_t *m, uint32_t l);
/* ip in network byte order, copied as it is. */
kvo_error_t message_rdata_ip(zt_nssupport_message_t *m, uint32_t ip);
kvo_error_t message_rdata_name(zt_nssupport_message_t *m, const char *name);
kvo_error_t message_rdata_srv(zt_nssupport_message_t *m, uint16_t priority, uint16_t weight, uint16_t port,
                              const char *name);
/* Data longer than the room left gives KVO_ERR_NOMEMORY, like every other writer. */
kvo_error_t message_rdata_raw(zt_nssupport_message_t *m, const void *data, size_t len);
/* Writes the header (id, flags, the four counts) and returns the message. */
uint8_t *message_packet(zt_nssupport_message_t *m);
size_t message_packet_len(const zt_nssupport_message_t *m);

/* Big-endian fields: each reads or writes one value at *p and moves *p behind it. They check
 * nothing: the caller makes sure the buffer covers the field. */
uint16_t net2short(const uint8_t **p);
uint32_t net2long(const uint8_t **p);
void short2net(uint8_t **p, uint16_t v);
void long2net(uint8_t **p, uint32_t v);

#ifdef __cplusplus
}
#endif

#endif
