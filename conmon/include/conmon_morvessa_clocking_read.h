/* Clocking status readers, defined inline: a reader of every port calls several of them per
 * record, and out of line each call paid again for its version gate and offset chain. Included by
 * conmon_morvessa.h; include that instead.
 *
 * Every part is read only when it lies wholly inside the 1448-byte body (the body rule of
 * conmon.h); records handed back by the caller are read only when they lie inside the body.
 *
 * The checks are written so that a loop over the ports makes the per-body ones once: the counts
 * and offsets of a block are loaded unconditionally (from a zero block when the block is missing)
 * and a record that fails its check reads as the zero record, so the accessors of one record
 * share one test instead of each branching on its own. */
#ifndef CONMON_MORVESSA_CLOCKING_READ_H
#define CONMON_MORVESSA_CLOCKING_READ_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kvo_byteorder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Resolver (not part of the interface). */

static inline const uint8_t *conmon_mcs__part(const conmon_message_body_t *b, size_t off, size_t n)
{
    /* n is a constant at every call: one comparison is left. */
    if (b == NULL || n > CONMON_MESSAGE_MAX_BODY_SIZE || off > CONMON_MESSAGE_MAX_BODY_SIZE - n) {
        return NULL;
    }
    return b->data + off;
}

static inline uint8_t conmon_mcs__u8(const conmon_message_body_t *b, size_t off)
{
    const uint8_t *p = conmon_mcs__part(b, off, 1);
    return p != NULL ? *p : 0;
}

static inline uint16_t conmon_mcs__be16(const conmon_message_body_t *b, size_t off)
{
    const uint8_t *p = conmon_mcs__part(b, off, 2);
    return p != NULL ? kvo_load_be16(p) : 0;
}

static inline uint32_t conmon_mcs__be32(const conmon_message_body_t *b, size_t off)
{
    const uint8_t *p = conmon_mcs__part(b, off, 4);
    return p != NULL ? kvo_load_be32(p) : 0;
}

static inline uint16_t conmon_mcs__version(const conmon_message_body_t *b)
{
    return conmon_mcs__be16(b, 0);
}

/* Sixteen zero bytes, the stand-in for a missing block or record (every count, offset, flag and
 * valid bit in it reads as 0). Defined out of line: seen as zeros, the compiler would fold the
 * missing case back into a branch per call. */
extern const uint8_t conmon_morvessa__zero_part[16];

/* Offset of a record of n bytes the caller holds, when it lies inside the body (b is not null).
 * A null record, or one before the body, wraps to a distance no body can have: one comparison
 * covers them. */
static inline int conmon_mcs__record(const conmon_message_body_t *b, const void *rec, size_t n, size_t *off)
{
    *off = (size_t)((uintptr_t)rec - (uintptr_t)b->data);
    return *off <= CONMON_MESSAGE_MAX_BODY_SIZE - n;
}

/* The bytes of a record of n (at most 16) bytes the caller holds, or the zero record when it does
 * not lie inside the body. Null is tested on its own: the compiler then follows a record fresh
 * from an index reader to its fields without testing it again. */
static inline const uint8_t *conmon_mcs__record_or_zero(const conmon_message_body_t *b, const void *rec,
                                                        size_t n)
{
    size_t off;
    if (rec == NULL) {
        return conmon_morvessa__zero_part;
    }
    return conmon_mcs__record(b, rec, n, &off) ? b->data + off : conmon_morvessa__zero_part;
}

/* The bytes of a block at offset off, or the zero block when off is 0 (missing). */
static inline const uint8_t *conmon_mcs__block_or_zero(const conmon_message_body_t *b, size_t off)
{
    return off != 0 ? b->data + off : conmon_morvessa__zero_part;
}

/* Offset of the extension block (32 bytes), 0 when the body has none the reader may look at. */
static inline size_t conmon_mcs__ext(const conmon_message_body_t *b)
{
    size_t off;
    if (b == NULL) {
        return 0;
    }
    /* Tests combined without branches: readers of every port resolve this chain per call. */
    off = kvo_load_be16(b->data + 46);
    return ((kvo_load_be16(b->data) >= CONMON_MORVESSA_MESSAGE_VERSION_0_4_0) & (off != 0) &
            (off <= CONMON_MESSAGE_MAX_BODY_SIZE - 32))
               ? off
               : 0;
}

static inline uint16_t conmon_mcs__ext_flags(const conmon_message_body_t *b)
{
    size_t e = conmon_mcs__ext(b);
    return e != 0 ? conmon_mcs__be16(b, e + 10) : 0;
}

/* Offsets of the ext2 and ext3 data blocks (8 and 60 bytes), 0 when the body has none the reader
 * may look at. Every load is made, from offset 0 where a link is missing, and the tests combined
 * without branches: a loop over the ports then resolves the chain once instead of per call. */
static inline size_t conmon_mcs__ext2_head(const conmon_message_body_t *b)
{
    const size_t e = conmon_mcs__ext(b);
    const uint16_t v = conmon_mcs__version(b);
    return ((e != 0) & (v >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_28) &
            (e <= CONMON_MESSAGE_MAX_BODY_SIZE - 44))
               ? e + 32
               : 0;
}

static inline size_t conmon_mcs__ext2_data(const conmon_message_body_t *b)
{
    size_t off, h;
    uint16_t size;
    if (b == NULL) {
        return 0;
    }
    h = conmon_mcs__ext2_head(b);
    off = kvo_load_be16(b->data + h);
    size = kvo_load_be16(b->data + h + 2);
    return ((h != 0) & (size != 0) & (off != 0) & (off <= CONMON_MESSAGE_MAX_BODY_SIZE - 8)) ? off : 0;
}

static inline size_t conmon_mcs__ext3_data(const conmon_message_body_t *b)
{
    size_t off, h;
    uint16_t v, head_len, size;
    if (b == NULL) {
        return 0;
    }
    h = conmon_mcs__ext2_head(b);
    off = kvo_load_be16(b->data + h + 8);
    v = kvo_load_be16(b->data);
    head_len = kvo_load_be16(b->data + h + 6);
    size = kvo_load_be16(b->data + h + 10);
    return ((h != 0) & (v >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_38) & (head_len >= 12) & (off != 0) &
            (size != 0) & (off <= CONMON_MESSAGE_MAX_BODY_SIZE - 60))
               ? off
               : 0;
}

static inline uint16_t conmon_mcs__ext2_field16(const conmon_message_body_t *b,
                                                const conmon_morvessa_port_status_ext2_t *rec, size_t field)
{
    return b != NULL ? kvo_load_be16(conmon_mcs__record_or_zero(b, rec, 16) + field) : 0;
}

static inline uint8_t conmon_mcs__ext2_field8(const conmon_message_body_t *b,
                                              const conmon_morvessa_port_status_ext2_t *rec, size_t field)
{
    return b != NULL ? conmon_mcs__record_or_zero(b, rec, 16)[field] : 0;
}

/* A per-port ext3 value from 0x0739 when its valid bit is set (a zero record has none set). */
static inline kvo_error_t conmon_mcs__ext3_port_value(const conmon_message_body_t *b,
                                                      const conmon_morvessa_port_status_ext3_t *rec,
                                                      uint16_t valid_bit, size_t field, uint8_t *value)
{
    const uint8_t *r;
    if (b == NULL) {
        return KVO_ERR_NOTFOUND;
    }
    /* Resolved before the version gate, so that the accessors of one record share it. */
    r = conmon_mcs__record_or_zero(b, rec, 16);
    if (kvo_load_be16(b->data) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_57 ||
        (kvo_load_be16(r) & valid_bit) == 0) {
        return KVO_ERR_NOTFOUND;
    }
    if (value == NULL) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *value = r[field];
    return KVO_SUCCESS;
}

/* A v2 parameter of the ext3 data (at 36 inside it) from 0x0739 when its valid bit is set. */
static inline kvo_error_t conmon_mcs__v2_param(const conmon_message_body_t *b, uint32_t valid_bit,
                                               size_t field, uint8_t *value)
{
    size_t e3;
    if (conmon_mcs__version(b) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_57) {
        return KVO_ERR_NOTSUPPORTED;
    }
    e3 = conmon_mcs__ext3_data(b);
    if (e3 == 0 || (conmon_mcs__be32(b, e3 + 36) & valid_bit) == 0) {
        return KVO_ERR_NOTFOUND;
    }
    if (value == NULL) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *value = conmon_mcs__u8(b, e3 + 36 + field);
    return KVO_SUCCESS;
}

static inline const conmon_morvessa_v2_clock_uuid_t *conmon_mcs__v2_uuid(const conmon_message_body_t *b,
                                                                         uint16_t flag, size_t field)
{
    size_t e3;
    if (conmon_mcs__version(b) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_46) {
        return NULL;
    }
    e3 = conmon_mcs__ext3_data(b);
    if (e3 == 0 || (conmon_mcs__be16(b, e3 + 2) & flag) == 0) {
        return NULL;
    }
    return (const conmon_morvessa_v2_clock_uuid_t *)conmon_mcs__part(b, e3 + field, 8);
}

/* Tri-state of a port flag: 1 set, 2 clear, 0 unknown (valid bit clear from 0x071F). */
static inline int conmon_mcs__tri_state(const conmon_message_body_t *b,
                                        const conmon_morvessa_port_status_ext2_t *rec, uint16_t bit)
{
    size_t off;
    if (b == NULL || !conmon_mcs__record(b, rec, 16, &off)) {
        return 0;
    }
    if (conmon_mcs__version(b) >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_31 &&
        (kvo_load_be16(b->data + off + 14) & bit) == 0) {
        return 0;
    }
    return ((kvo_load_be16(b->data + off) & bit) != 0) ? 1 : 2;
}

static inline const conmon_morvessa_clock_uuid_t *conmon_mcs__clock_uuid(const conmon_message_body_t *b,
                                                                         size_t off)
{
    if (conmon_mcs__version(b) < CONMON_MORVESSA_MESSAGE_VERSION_0_2_0) {
        return NULL;
    }
    return (const conmon_morvessa_clock_uuid_t *)conmon_mcs__part(b, off, 8);
}

/* Base fields. */

static inline uint16_t conmon_morvessa_clocking_status_get_clock_state(const conmon_message_body_t *body)
{
    return conmon_mcs__be16(body, 8);
}

static inline uint16_t conmon_morvessa_clocking_status_get_servo_state(const conmon_message_body_t *body)
{
    return conmon_mcs__be16(body, 10);
}

static inline uint16_t conmon_morvessa_clocking_status_get_clock_source(const conmon_message_body_t *body)
{
    return conmon_mcs__be16(body, 12);
}

static inline kvo_bool_t conmon_morvessa_clocking_status_is_clock_preferred(const conmon_message_body_t *body)
{
    return conmon_mcs__u8(body, 14) != 0;
}

static inline uint8_t conmon_morvessa_clocking_status_get_clock_stratum(const conmon_message_body_t *body)
{
    return conmon_mcs__u8(body, 15);
}

static inline int32_t conmon_morvessa_clocking_status_get_drift(const conmon_message_body_t *body)
{
    return (int32_t)conmon_mcs__be32(body, 16);
}

static inline const conmon_morvessa_clock_uuid_t *
conmon_morvessa_clocking_status_get_uuid(const conmon_message_body_t *body)
{
    return conmon_mcs__clock_uuid(body, 20);
}

static inline const conmon_morvessa_clock_uuid_t *
conmon_morvessa_clocking_status_get_master_uuid(const conmon_message_body_t *body)
{
    return conmon_mcs__clock_uuid(body, 28);
}

static inline const conmon_morvessa_clock_uuid_t *
conmon_morvessa_clocking_status_get_grandmaster_uuid(const conmon_message_body_t *body)
{
    return conmon_mcs__clock_uuid(body, 36);
}

/* Version 0x0100 bodies have a 24-byte base with the port count at 20. */
static inline uint16_t conmon_morvessa_clocking_status_num_ports(const conmon_message_body_t *body)
{
    uint16_t v = conmon_mcs__version(body);
    if (v == CONMON_MORVESSA_MESSAGE_VERSION_0_1_0) {
        return conmon_mcs__be16(body, 20);
    }
    return v >= CONMON_MORVESSA_MESSAGE_VERSION_0_2_0 ? conmon_mcs__be16(body, 44) : 0;
}

static inline const conmon_morvessa_port_status_t *
conmon_morvessa_clocking_status_port_at_index(const conmon_message_body_t *body, uint16_t index)
{
    size_t first;
    if (index >= conmon_morvessa_clocking_status_num_ports(body)) {
        return NULL;
    }
    first = conmon_mcs__version(body) == CONMON_MORVESSA_MESSAGE_VERSION_0_1_0 ? 24 : 48;
    return (const conmon_morvessa_port_status_t *)conmon_mcs__part(body, first + 4 * (size_t)index, 4);
}

static inline uint16_t conmon_morvessa_port_status_get_port_state(const conmon_morvessa_port_status_t *record,
                                                                  const conmon_message_body_t *body)
{
    return body != NULL ? kvo_load_be16(conmon_mcs__record_or_zero(body, record, 4)) : 0;
}

/* Extension block. */

static inline uint16_t conmon_morvessa_clocking_status_get_capabilities(const conmon_message_body_t *body)
{
    size_t e = conmon_mcs__ext(body);
    return e != 0 ? conmon_mcs__be16(body, e) : 0;
}

static inline uint16_t conmon_morvessa_clocking_status_get_subdomain_index(const conmon_message_body_t *body)
{
    size_t e = conmon_mcs__ext(body);
    return e != 0 ? conmon_mcs__be16(body, e + 2) : 0;
}

static inline uint16_t conmon_morvessa_clocking_status_get_subdomain(const conmon_message_body_t *body)
{
    return conmon_morvessa_clocking_status_get_subdomain_index(body);
}

static inline int32_t conmon_morvessa_clocking_status_get_max_drift(const conmon_message_body_t *body)
{
    size_t e = conmon_mcs__ext(body);
    return e != 0 ? (int32_t)conmon_mcs__be32(body, e + 4) : 0;
}

static inline kvo_error_t
conmon_morvessa_clocking_status_get_v2_domain_number(const conmon_message_body_t *body, uint8_t *number)
{
    size_t e = conmon_mcs__ext(body);
    if (conmon_mcs__version(body) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_40 || e == 0 ||
        (conmon_mcs__be16(body, e + 10) & CONMON_MORVESSA_CLOCKING_FLAG_PTP_V2_DOMAIN_IS_VALID) == 0) {
        return KVO_ERR_NOTFOUND;
    }
    if (number == NULL) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *number = conmon_mcs__u8(body, e + 9);
    return KVO_SUCCESS;
}

/* The name copied into buf, or null when absent or empty. */
static inline const char *
conmon_morvessa_clocking_status_get_subdomain_name(const conmon_message_body_t *body,
                                                   conmon_morvessa_subdomain_name_buf_t buf)
{
    size_t e = conmon_mcs__ext(body);
    if (e == 0 || buf == NULL) {
        return NULL;
    }
    memcpy(buf, body->data + e + 12, 16);
    buf[16] = '\0';
    return buf[0] != '\0' ? buf : NULL;
}

static inline uint16_t conmon_morvessa_clocking_status_get_mute_flags(const conmon_message_body_t *body)
{
    size_t e = conmon_mcs__ext(body);
    return e != 0 && conmon_mcs__version(body) >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_4
               ? conmon_mcs__be16(body, e + 28)
               : 0;
}

static inline uint16_t conmon_morvessa_clocking_status_get_ext_wc_state(const conmon_message_body_t *body)
{
    size_t e = conmon_mcs__ext(body);
    return e != 0 && conmon_mcs__version(body) >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_5
               ? conmon_mcs__be16(body, e + 30)
               : 0;
}

static inline kvo_bool_t
conmon_morvessa_clocking_status_get_unicast_delay_requests(const conmon_message_body_t *body)
{
    uint16_t v = conmon_mcs__version(body);
    return v >= CONMON_MORVESSA_MESSAGE_VERSION_0_6_3 && v < CONMON_MORVESSA_MESSAGE_VERSION_0_7_31 &&
           (conmon_mcs__ext_flags(body) & CONMON_MORVESSA_CLOCKING_FLAG_UNICAST_DELAY_REQUESTS_DEPRECATED) !=
               0;
}

static inline kvo_bool_t
conmon_morvessa_clocking_status_get_multicast_ports_enabled(const conmon_message_body_t *body)
{
    if (conmon_mcs__version(body) < CONMON_MORVESSA_MESSAGE_VERSION_0_6_11 || conmon_mcs__ext(body) == 0) {
        return 1;
    }
    return (conmon_mcs__ext_flags(body) & CONMON_MORVESSA_CLOCKING_FLAG_MULTICAST_PORTS_ENABLED) != 0;
}

static inline kvo_bool_t
conmon_morvessa_clocking_status_get_slave_only_enabled(const conmon_message_body_t *body)
{
    return conmon_mcs__version(body) >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_23 &&
           (conmon_mcs__ext_flags(body) & CONMON_MORVESSA_CLOCKING_FLAG_SLAVE_ONLY_ENABLED) != 0;
}

static inline kvo_bool_t
conmon_morvessa_clocking_status_is_preferred_locked(const conmon_message_body_t *body)
{
    return conmon_mcs__version(body) >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_46 &&
           (conmon_mcs__ext_flags(body) & CONMON_MORVESSA_CLOCKING_FLAG_PREFERRED_LOCKED) != 0;
}

static inline kvo_bool_t
conmon_morvessa_clocking_status_is_external_wc_locked(const conmon_message_body_t *body)
{
    return conmon_mcs__version(body) >= CONMON_MORVESSA_MESSAGE_VERSION_0_7_56 &&
           (conmon_mcs__ext_flags(body) & CONMON_MORVESSA_CLOCKING_FLAG_EXTERNAL_WC_LOCKED) != 0;
}

/* Ext2: data block and per-port records. */

static inline const conmon_morvessa_clocking_status_ext2_data_t *
conmon_morvessa_clocking_status_get_ext2_data(const conmon_message_body_t *body)
{
    size_t d = conmon_mcs__ext2_data(body);
    return d != 0 ? (const conmon_morvessa_clocking_status_ext2_data_t *)(body->data + d) : NULL;
}

static inline const conmon_morvessa_clocking_status_ext3_data_t *
conmon_morvessa_clocking_status_get_ext3_data(const conmon_message_body_t *body)
{
    size_t d = conmon_mcs__ext3_data(body);
    return d != 0 ? (const conmon_morvessa_clocking_status_ext3_data_t *)(body->data + d) : NULL;
}

static inline uint16_t conmon_morvessa_clocking_status_total_num_ports(const conmon_message_body_t *body)
{
    size_t d = conmon_mcs__ext2_data(body);
    return d != 0 ? conmon_mcs__be16(body, d) : 0;
}

static inline const conmon_morvessa_port_status_ext2_t *
conmon_morvessa_port_status_ext2_get_port_at_index(const conmon_message_body_t *body, uint16_t index)
{
    const uint8_t *d;
    size_t off, first, at;
    if (body == NULL) {
        return NULL;
    }
    /* Without records (offset 0) the block reads as the zero block too: its count is then 0. */
    off = conmon_mcs__ext2_data(body);
    d = conmon_mcs__block_or_zero(body, kvo_load_be16(body->data + off + 4) != 0 ? off : 0);
    first = kvo_load_be16(d + 4);
    at = first + 16 * (size_t)index;
    if (index < kvo_load_be16(d) && at <= CONMON_MESSAGE_MAX_BODY_SIZE - 16) {
        return (const conmon_morvessa_port_status_ext2_t *)(body->data + at);
    }
    return NULL;
}

static inline uint16_t
conmon_morvessa_clocking_status_get_port_flags(const conmon_message_body_t *body,
                                               const conmon_morvessa_port_status_ext2_t *record)
{
    return conmon_mcs__ext2_field16(body, record, 0);
}

static inline uint16_t
conmon_morvessa_clocking_status_get_port_id(const conmon_message_body_t *body,
                                            const conmon_morvessa_port_status_ext2_t *record)
{
    return conmon_mcs__ext2_field16(body, record, 2);
}

static inline uint8_t
conmon_morvessa_clocking_status_get_port_ptp_version(const conmon_message_body_t *body,
                                                     const conmon_morvessa_port_status_ext2_t *record)
{
    return conmon_mcs__ext2_field8(body, record, 4);
}

static inline uint8_t
conmon_morvessa_clocking_status_get_port_transport_layer(const conmon_message_body_t *body,
                                                         const conmon_morvessa_port_status_ext2_t *record)
{
    return conmon_mcs__ext2_field8(body, record, 5);
}

static inline uint8_t
conmon_morvessa_clocking_status_get_port_path_type(const conmon_message_body_t *body,
                                                   const conmon_morvessa_port_status_ext2_t *record)
{
    return conmon_mcs__ext2_field8(body, record, 6);
}

static inline uint32_t
conmon_morvessa_clocking_status_get_port_interface_index(const conmon_message_body_t *body,
                                                         const conmon_morvessa_port_status_ext2_t *record)
{
    return body != NULL ? kvo_load_be32(conmon_mcs__record_or_zero(body, record, 16) + 8) : 0;
}

static inline uint16_t
conmon_morvessa_clocking_status_get_port_state(const conmon_message_body_t *body,
                                               const conmon_morvessa_port_status_ext2_t *record)
{
    return conmon_mcs__ext2_field16(body, record, 12);
}

static inline int
conmon_morvessa_clocking_status_get_port_flag_user_disabled(const conmon_message_body_t *body,
                                                            const conmon_morvessa_port_status_ext2_t *record)
{
    return conmon_mcs__tri_state(body, record, CONMON_MORVESSA_PORT_INT_FLAG_USER_DISABLED);
}

static inline int
conmon_morvessa_clocking_status_get_port_flag_link_down(const conmon_message_body_t *body,
                                                        const conmon_morvessa_port_status_ext2_t *record)
{
    return conmon_mcs__tri_state(body, record, CONMON_MORVESSA_PORT_INT_FLAG_LINK_DOWN);
}

static inline int conmon_morvessa_clocking_status_get_port_flag_unicast_delay_request(
    const conmon_message_body_t *body, const conmon_morvessa_port_status_ext2_t *record)
{
    const uint8_t *r;
    const uint16_t bit = CONMON_MORVESSA_PORT_INT_FLAG_UDELAY_REQUEST_ENABLED;
    if (body == NULL || kvo_load_be16(body->data) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_31) {
        return CONMON_MORVESSA_PORT_UDELAY_REQUEST_UNKNOWN;
    }
    r = conmon_mcs__record_or_zero(body, record, 16);
    if ((kvo_load_be16(r + 14) & bit) == 0) {
        return CONMON_MORVESSA_PORT_UDELAY_REQUEST_UNKNOWN;
    }
    return ((kvo_load_be16(r) & bit) != 0) ? CONMON_MORVESSA_PORT_UDELAY_REQUEST_ENABLED
                                           : CONMON_MORVESSA_PORT_UDELAY_REQUEST_DISABLED;
}

/* Ext3: data block and per-port records (the record size is the body's own). */

static inline const conmon_morvessa_port_status_ext3_t *
conmon_morvessa_port_status_ext3_get_port_at_index(const conmon_message_body_t *body, uint16_t index)
{
    const uint8_t *d;
    size_t first, rsize, at;
    if (body == NULL) {
        return NULL;
    }
    d = conmon_mcs__block_or_zero(body, conmon_mcs__ext3_data(body));
    first = kvo_load_be16(d + 4);
    rsize = kvo_load_be16(d + 6);
    at = first + rsize * index;
    if (first != 0 && rsize != 0 && at <= CONMON_MESSAGE_MAX_BODY_SIZE - 16) {
        return (const conmon_morvessa_port_status_ext3_t *)(body->data + at);
    }
    return NULL;
}

static inline uint16_t
conmon_morvessa_clocking_status_get_port_network_index(const conmon_message_body_t *body,
                                                       const conmon_morvessa_port_status_ext3_t *record)
{
    const uint8_t *r;
    if (body == NULL) {
        return 0xFFFF;
    }
    r = conmon_mcs__record_or_zero(body, record, 16);
    if (kvo_load_be16(body->data) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_38 ||
        (kvo_load_be16(r) & CONMON_MOREVSSA_PORT_STATUS_EXT3__NETWORK_INDEX_VALID) == 0) {
        return 0xFFFF;
    }
    return kvo_load_be16(r + 2);
}

static inline kvo_error_t
conmon_morvessa_clocking_status_get_v2_port_sync_interval(const conmon_message_body_t *body, int8_t *value,
                                                          const conmon_morvessa_port_status_ext3_t *record)
{
    return conmon_mcs__ext3_port_value(body, record, CONMON_MOREVSSA_PORT_STATUS_EXT3__SYNC_INTERVAL_VALID, 8,
                                       (uint8_t *)value);
}

static inline kvo_error_t conmon_morvessa_clocking_status_get_v2_port_announce_interval(
    const conmon_message_body_t *body, int8_t *value, const conmon_morvessa_port_status_ext3_t *record)
{
    return conmon_mcs__ext3_port_value(
        body, record, CONMON_MOREVSSA_PORT_STATUS_EXT3__ANNOUNCE_INTERVAL_VALID, 9, (uint8_t *)value);
}

static inline kvo_error_t conmon_morvessa_clocking_status_get_v2_port_delay_request_interval(
    const conmon_message_body_t *body, int8_t *value, const conmon_morvessa_port_status_ext3_t *record)
{
    return conmon_mcs__ext3_port_value(
        body, record, CONMON_MOREVSSA_PORT_STATUS_EXT3__DELAY_REQUEST_INTERVAL_VALID, 10, (uint8_t *)value);
}

static inline kvo_error_t conmon_morvessa_clocking_status_get_v2_port_peer_delay_interval(
    const conmon_message_body_t *body, int8_t *value, const conmon_morvessa_port_status_ext3_t *record)
{
    return conmon_mcs__ext3_port_value(
        body, record, CONMON_MOREVSSA_PORT_STATUS_EXT3__PEER_DELAY_INTERVAL_VALID, 11, (uint8_t *)value);
}

static inline kvo_error_t
conmon_morvessa_clocking_status_get_v2_port_delay_mechanism(const conmon_message_body_t *body, int8_t *value,
                                                            const conmon_morvessa_port_status_ext3_t *record)
{
    return conmon_mcs__ext3_port_value(body, record, CONMON_MOREVSSA_PORT_STATUS_EXT3__DELAY_MECHANISM_VALID,
                                       12, (uint8_t *)value);
}

static inline kvo_error_t
conmon_morvessa_clocking_status_get_port_ttl(const conmon_message_body_t *body, uint8_t *value,
                                             const conmon_morvessa_port_status_ext3_t *record)
{
    return conmon_mcs__ext3_port_value(body, record, CONMON_MOREVSSA_PORT_STATUS_EXT3__TTL_VALID, 4, value);
}

static inline kvo_error_t
conmon_morvessa_clocking_status_get_port_slave_only(const conmon_message_body_t *body, kvo_bool_t *value,
                                                    const conmon_morvessa_port_status_ext3_t *record)
{
    const uint8_t *r;
    const uint8_t bit = CONMON_MORVESSA_CLOCK_EXT3_PORT_STATUS_FLAG__SLAVE_ONLY;
    if (body == NULL || kvo_load_be16(body->data) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_57) {
        return KVO_ERR_NOTFOUND;
    }
    r = conmon_mcs__record_or_zero(body, record, 16);
    if ((r[6] & bit) == 0) {
        return KVO_ERR_NOTFOUND;
    }
    if (value == NULL) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *value = (r[5] & bit) != 0;
    return KVO_SUCCESS;
}

static inline const conmon_morvessa_v2_clock_uuid_t *
conmon_morvessa_clocking_status_get_v2_uuid(const conmon_message_body_t *body)
{
    return conmon_mcs__v2_uuid(body, CONMON_MORVESSA_CLOCKING_EXT3_FLAG__CLOCK_ID, 8);
}

static inline const conmon_morvessa_v2_clock_uuid_t *
conmon_morvessa_clocking_status_get_v2_master_uuid(const conmon_message_body_t *body)
{
    return conmon_mcs__v2_uuid(body, CONMON_MORVESSA_CLOCKING_EXT3_FLAG__MASTER_ID, 16);
}

static inline const conmon_morvessa_v2_clock_uuid_t *
conmon_morvessa_clocking_status_get_v2_grandmaster_uuid(const conmon_message_body_t *body)
{
    return conmon_mcs__v2_uuid(body, CONMON_MORVESSA_CLOCKING_EXT3_FLAG__GRANDMASTER_ID, 24);
}

static inline uint32_t conmon_morvessa_clocking_status_get_ext_capabilities(const conmon_message_body_t *body)
{
    size_t d = conmon_mcs__ext3_data(body);
    return d != 0 ? conmon_mcs__be32(body, d + 32) : 0;
}

static inline kvo_error_t
conmon_morvessa_clocking_status_is_tarvoness_enabled(const conmon_message_body_t *body, kvo_bool_t *enabled)
{
    size_t d;
    const uint16_t bit = CONMON_MORVESSA_CLOCKING_V2_CONFIG_PROPERTY_FLAG__TARVONESS;
    if (conmon_mcs__version(body) < CONMON_MORVESSA_MESSAGE_VERSION_0_7_57) {
        return KVO_ERR_NOTSUPPORTED;
    }
    d = conmon_mcs__ext3_data(body);
    if (d == 0 || (conmon_mcs__be16(body, d + 36 + 6) & bit) == 0) {
        return KVO_ERR_NOTFOUND;
    }
    if (enabled == NULL) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *enabled = (conmon_mcs__be16(body, d + 36 + 4) & bit) != 0;
    return KVO_SUCCESS;
}

static inline kvo_error_t conmon_morvessa_clocking_status_get_v2_priority1(const conmon_message_body_t *body,
                                                                           uint8_t *value)
{
    return conmon_mcs__v2_param(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PRIORITY1_VALID, 16, value);
}

static inline kvo_error_t conmon_morvessa_clocking_status_get_v2_priority2(const conmon_message_body_t *body,
                                                                           uint8_t *value)
{
    return conmon_mcs__v2_param(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PRIORITY2_VALID, 17, value);
}

static inline kvo_error_t
conmon_morvessa_clocking_status_get_priority_mapping(const conmon_message_body_t *body, uint8_t *value)
{
    return conmon_mcs__v2_param(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PRIORITY_MAPPING_VALID, 12,
                                value);
}

static inline kvo_error_t
conmon_morvessa_clocking_status_get_preferred_protocol(const conmon_message_body_t *body, uint8_t *value)
{
    return conmon_mcs__v2_param(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PREFERRED_PROTOCOL_VALID, 13,
                                value);
}

static inline kvo_error_t
conmon_morvessa_clocking_status_get_v2_clock_class(const conmon_message_body_t *body, uint8_t *value)
{
    return conmon_mcs__v2_param(body, CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__CLOCK_CLASS_VALID, 15, value);
}

#ifdef __cplusplus
}
#endif

#endif
