/* Vendor routing-change bodies: id sets (version 1 and the media records of version 2), id range
 * lists, id/value lists, the boolean body and ROUTING_READY_STATUS. Readers follow the vendor body
 * rule of conmon.h; the readers taking a len check every offset against it and return the codes
 * listed. Writers work on a whole 1448-byte body and refuse to pass it (KVO_ERR_NOMEMORY).
 *
 * Byte order: big-endian like every vendor body, except the id range list, which is kept in the
 * little-endian order of the targets that send it (no reader of it here). */
#ifndef CONMON_MORVESSA_ROUTING_H
#define CONMON_MORVESSA_ROUTING_H

#include <stddef.h>
#include <stdint.h>

#include "conmon_morvessa.h"
#include "kvo_byteorder.h"
#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t conmon_morvessa_id_t;
typedef uint8_t conmon_morvessa_id_set_elem_t;

#define ID_SET_TO_INDEX 8u
#define ID_SET_OFFSET_MASK 7u
#define ID_SET_ALL_SET 255u
/* Set bytes a body has room for, and so the highest id: (1448 - 10) x 8 = 11504. */
#define CONMON_MORVESSA_ID_SET_MAX_BYTES 1438u
#define CONMON_MORVESSA_ID_SET_MAX_ID 11504u

#define CONMON_MORVESSA_ID_SET_MSG_EXT1__FIELD_FLAG_MEDIA_RECORDS 1u
#define CONMON_MORVESSA_ID_SET_MSG_MEDIA_RECORD__ALL_SET 1u

/* Version 1 layout: head, count, then count set bytes. */
typedef struct conmon_morvessa_id_set_v1_msg {
    conmon_morvessa_message_head_t head;
    uint8_t count[2];
    conmon_morvessa_id_set_elem_t set[CONMON_MORVESSA_ID_SET_MAX_BYTES];
} conmon_morvessa_id_set_msg_t;
typedef conmon_morvessa_id_set_msg_t conmon_morvessa_id_set_v2_msg_t;

typedef struct conmon_morvessa_id_set_msg_ext1 {
    uint8_t field_flags[4];
    uint8_t num_media_records[2];
    conmon_msg_offset_t media_records;
} conmon_morvessa_id_set_msg_ext1_t;

typedef struct conmon_morvessa_id_set_media_record {
    uint8_t rlen;
    uint8_t pad0;
    uint8_t flags[2];
    uint8_t valid_flags[2];
    uint8_t media_type[2];
    uint8_t first_byte[2];
    uint8_t num_bytes[2];
    conmon_msg_offset_t bytes;
} conmon_morvessa_id_set_media_record_t;

typedef struct conmon_morvessa_id_set_media_read {
    const conmon_message_body_t *kvo_msg;
    size_t len;
    const conmon_morvessa_id_set_msg_ext1_t *media; /* null: the plain set */
    const conmon_msg_offset_t *records;
} conmon_morvessa_id_set_media_read_t;

typedef struct conmon_morvessa_id_set_media_record_read {
    const conmon_morvessa_id_set_media_read_t *parent;
    const conmon_morvessa_id_set_media_record_t *record; /* null: the plain set */
    const uint8_t *bytes;
} conmon_morvessa_id_set_media_record_read_t;

typedef struct conmon_morvessa_id_set_init_v2 {
    uint16_t media_type; /* audio 3, video 4, ancillary 5 */
    uint16_t elem_count;
    const conmon_morvessa_id_set_elem_t *elems;
} conmon_morvessa_id_set_init_v2_t;

/* Version 1 writers. The head is the caller's (conmon_morvessa_init_query_message). */
void conmon_morvessa_id_set_msg_init(conmon_message_body_t *m);
size_t conmon_morvessa_id_set_msg_size(const conmon_message_body_t *m);
/* KVO_ERR_NOMEMORY for an id above 11504; id 0 changes nothing. */
kvo_error_t conmon_morvessa_id_set_msg_add_id(conmon_message_body_t *m, conmon_morvessa_id_t ident);
kvo_error_t conmon_morvessa_id_set_msg_add(conmon_message_body_t *m, conmon_morvessa_id_t from,
                                           conmon_morvessa_id_t to);
/* KVO_ERR_NOMEMORY past 359 words. */
kvo_error_t conmon_morvessa_id_set_msg_set_from_uint32(conmon_message_body_t *m, const uint32_t *data,
                                                       size_t len);

/* Version 1 readers: the count, and set bytes inside the body (0 at or past the count). */
uint16_t conmon_morvessa_id_set_num_elements(const conmon_message_body_t *body);
conmon_morvessa_id_set_elem_t conmon_morvessa_id_set_element_at_index(const conmon_message_body_t *body,
                                                                      uint16_t index);

/* Version 2 readers over a received body of len bytes. */
kvo_error_t conmon_morvessa_id_set__get_media_only(const conmon_message_body_t *body, size_t len,
                                                   conmon_morvessa_id_set_media_read_t *media_read);
kvo_error_t conmon_morvessa_id_set__get_media(const conmon_message_body_t *body, size_t len,
                                              conmon_morvessa_id_set_media_read_t *media_read);
uint16_t conmon_morvessa_id_set__num_media_records(const conmon_morvessa_id_set_media_read_t *media_read);
kvo_error_t conmon_morvessa_id_set__media_record_at(const conmon_morvessa_id_set_media_read_t *media_read,
                                                    uint16_t index,
                                                    conmon_morvessa_id_set_media_record_read_t *record_read);
uint16_t conmon_morvessa_id_set_media_record__media_type_no_validation(
    const conmon_morvessa_id_set_media_record_read_t *record_read);
uint16_t conmon_morvessa_id_set_media_record__media_type(
    const conmon_morvessa_id_set_media_record_read_t *record_read);
uint32_t conmon_morvessa_id_set_media_record__num_elements(
    const conmon_morvessa_id_set_media_record_read_t *record_read);

/* Byte index of the record's set (0 outside its range, 255 for an all-set record). Inline: the
 * change walk calls it once per byte, and the record's bounds it reads here become locals of that
 * loop. The record reader has checked the record and its bytes against the received length; the
 * plain set is bounded by its count and the body. */
static inline conmon_morvessa_id_set_elem_t conmon_morvessa_id_set_media_record__element_at_index(
    const conmon_morvessa_id_set_media_record_read_t *record_read, uint32_t index)
{
    const conmon_morvessa_id_set_media_record_t *r;
    uint32_t at;
    if (record_read == NULL || record_read->parent == NULL) {
        return 0;
    }
    r = record_read->record;
    if (r == NULL) {
        const conmon_message_body_t *b = record_read->parent->kvo_msg;
        if (b == NULL || index >= CONMON_MORVESSA_ID_SET_MAX_BYTES || index >= kvo_load_be16(b->data + 8)) {
            return 0;
        }
        return b->data[10 + index];
    }
    at = index - kvo_load_be16(r->first_byte); /* wraps for an index before the first byte */
    if (at >= kvo_load_be16(r->num_bytes)) {
        return 0;
    }
    if ((kvo_load_be16(r->flags) & CONMON_MORVESSA_ID_SET_MSG_MEDIA_RECORD__ALL_SET) != 0) {
        return (conmon_morvessa_id_set_elem_t)ID_SET_ALL_SET;
    }
    return record_read->bytes != NULL ? record_read->bytes[at] : 0;
}

/* Version 2 writer: KVO_ERR_INVALIDSTATE without an audio item when the version 1 part is not
 * empty; reservation errors leave the body incomplete. */
kvo_error_t conmon_morvessa_id_set_msg__init_v2(conmon_message_body_t *m, conmon_message_size_info_t *size,
                                                uint16_t media_count,
                                                const conmon_morvessa_id_set_init_v2_t *media_items);

/* Id range list: head, num_ranges, ranges {from, to}; a single id n is {0, n}. */
typedef struct conmon_morvessa_id_range {
    uint16_t from;
    uint16_t to;
} conmon_morvessa_id_range_t;
#define CONMON_MORVESSA_ID_RANGE_MAX 359u

/* KVO_ERR_NOTFOUND when max_ranges (at most 359, the body's room) ranges exist already. */
kvo_error_t conmon_morvessa_id_range_add(conmon_message_body_t *r, uint16_t max_ranges,
                                         conmon_morvessa_id_t from, conmon_morvessa_id_t to);
uint16_t conmon_morvessa_id_range_num_ranges(const conmon_message_body_t *r);
size_t conmon_morvessa_id_range_msg_size(const conmon_message_body_t *r);

/* Id/value list: head, count, pad, 8-byte entries {from, to, value}. */
typedef struct conmon_morvessa_id_value32 {
    conmon_morvessa_id_t _from;
    conmon_morvessa_id_t _to;
    uint32_t value;
} conmon_morvessa_id_value32_t;

void conmon_morvessa_id_value32_msg_init(conmon_message_body_t *m, conmon_message_size_info_t *size);
kvo_error_t conmon_morvessa_id_value32_msg_add_entry(conmon_message_body_t *m,
                                                     conmon_message_size_info_t *size,
                                                     conmon_morvessa_id_t from, conmon_morvessa_id_t to,
                                                     uint32_t value);
kvo_error_t conmon_morvessa_id_value32_msg_add(conmon_message_body_t *m, conmon_message_size_info_t *size,
                                               conmon_morvessa_id_t from, conmon_morvessa_id_t to,
                                               uint32_t value);
kvo_error_t conmon_morvessa_id_value32_msg_add_next(conmon_message_body_t *m,
                                                    conmon_message_size_info_t *size,
                                                    conmon_morvessa_id_t ident, uint32_t value);
size_t conmon_morvessa_id_value32_msg_size(const conmon_message_body_t *m);
uint16_t conmon_morvessa_id_value32_num_elements(const conmon_message_body_t *body);
/* KVO_ERR_NOTFOUND at or past the count, or for an entry outside the body. */
kvo_error_t conmon_morvessa_id_value32_element_at_index(const conmon_message_body_t *body, uint16_t index,
                                                        conmon_morvessa_id_value32_t *value);

kvo_bool_t conmon_morvessa_bool_msg_get_value(const conmon_message_body_t *body);

kvo_bool_t conmon_morvessa_routing_ready_status_is_ready(const conmon_message_body_t *body);
uint16_t conmon_morvessa_routing_ready_status_num_txchannels(const conmon_message_body_t *body);
uint16_t conmon_morvessa_routing_ready_status_num_rxchannels(const conmon_message_body_t *body);
uint8_t conmon_morvessa_routing_ready_status_link(const conmon_message_body_t *body);

#ifdef __cplusplus
}
#endif

#endif
