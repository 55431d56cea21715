/* Control packet bodies: array, offset-array, static-array and property messages, strings,
 * extensible data and the offset tables that store a repeated item once per packet. */
#ifndef ZGCP_BODY_H
#define ZGCP_BODY_H

#include "zgcp_packet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Array message: head, _pad (capacity when reserved), _count, then the entries from byte 12. */
typedef struct zgcp_array_msg {
    zgcp_head_t _head;
    uint8_t _pad;
    uint8_t _count;
} zgcp_array_msg_t;

/* Offset-array message: long head, then an offset array (_max, _count, offsets) from byte 16. */
typedef struct zgcp_offset_array_msg {
    zgcp_long_head_t head;
    zgcp_offset_array_t array;
} zgcp_offset_array_msg_t;

/* Static-array message: long head, elem_bytes, pad, then an array (_max, _count, entries). */
typedef struct zgcp_static_array_msg {
    zgcp_long_head_t head;
    uint8_t elem_bytes;
    uint8_t pad;
    zgcp_array_t array;
} zgcp_static_array_msg_t;

/* Extensible data. A segment starts with _size (its length in 16-bit words, head included) and
 * _block (words from this segment to the end of its block); its fields follow. */
typedef struct zgcp_extensible_data {
    uint8_t _size;
    uint8_t _block;
} zgcp_extensible_data_t;

#define ZGCP_ARRAY_MSG_HEAD_SIZE 12u
#define ZGCP_OFFSET_ARRAY_MSG_HEAD_SIZE 18u
#define ZGCP_STATIC_ARRAY_MSG_HEAD_SIZE 20u

/* Array messages (all entries of a message have one size). */
zgcp_size_t zgcp_array_msg_init(zgcp_packet_buf_t *buf);
/* Only while the entries are the last thing in the packet; NULL otherwise or when full. */
void *zgcp_array_msg_alloc_entry(zgcp_packet_buf_t *buf, size_t size);
zgcp_size_t zgcp_array_msg_buffer_init(zgcp_packet_buf_t *buf, unsigned n, size_t size);
void *zgcp_array_msg_buffer_alloc_entry(zgcp_packet_buf_t *buf, size_t size);
void *zgcp_array_msg_entry_at_index_mutable(zgcp_packet_buf_t *buf, unsigned i, size_t size);
void zgcp_array_msg_decrement(zgcp_packet_buf_t *buf);
const void *zgcp_array_msg_buffer_get_data(const zgcp_packet_t *packet, zgcp_raw_offset_t offset, size_t size,
                                           zgcp_offset_align_t alignment, size_t data_min_size);
const void *zgcp_array_msg_offset_at_index(const zgcp_packet_t *packet, unsigned i, size_t min_entry_size);

/* The readers a response walks per entry are inline: a call per field would cost more than the
 * field. They check exactly what the out-of-line resolvers check. */

/* 0 for a packet too short to hold the count. */
static inline unsigned zgcp_array_msg_count(const zgcp_packet_t *packet)
{
    const uint8_t *p = (const uint8_t *)packet;
    if (!p || kvo_load_be16(p + 2) < ZGCP_ARRAY_MSG_HEAD_SIZE)
        return 0;
    return p[11];
}

/* Entry i; NULL when i is not below the count or the entry does not lie wholly in the packet. */
static inline const void *zgcp_array_msg_entry_at_index(const zgcp_packet_t *packet, unsigned i, size_t size)
{
    const uint8_t *p = (const uint8_t *)packet;
    uint32_t psize;
    if (!p || size == 0 || size > ZGCP_PACKET_MAX_SIZE)
        return NULL;
    psize = kvo_load_be16(p + 2);
    if (psize < ZGCP_ARRAY_MSG_HEAD_SIZE || i >= p[11])
        return NULL;
    /* i < 256 and size <= 65535: no wrap, on 32-bit hosts too. */
    if (ZGCP_ARRAY_MSG_HEAD_SIZE + ((size_t)i + 1) * size > psize)
        return NULL;
    return p + ZGCP_ARRAY_MSG_HEAD_SIZE + (size_t)i * size;
}

/* The end of the entries in use: the lower bound of every offset an entry holds. */
static inline uint32_t zgcp_array_msg_size(const zgcp_packet_t *packet, size_t size)
{
    const uint64_t end = ZGCP_ARRAY_MSG_HEAD_SIZE + (uint64_t)zgcp_array_msg_count(packet) * size;
    return end > UINT32_MAX ? UINT32_MAX : (uint32_t)end;
}

/* Strings behind the fixed part: the text at the offset when its NUL lies before the limit
 * (the packet end, or upper_bound when smaller); NULL otherwise. Only a refused offset is
 * logged. */
static inline const char *zgcp_get_string(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                                          uint32_t lower_bound, uint32_t upper_bound, uint32_t *strlen_p)
{
    size_t room = 0;
    const char *text = (const char *)zgcp_offset_check(packet, kvo_load_be16(&offset), lower_bound,
                                                       upper_bound, ZGCP_OFFSET_ALIGN_BYTE, 1, &room);
    const char *nul;
    if (!text) {
        if (packet && offset) /* resolved again, out of line, for its log line */
            (void)zgcp_offset_resolve_sized(packet, offset, lower_bound, upper_bound, ZGCP_OFFSET_ALIGN_BYTE,
                                            1, NULL);
        return NULL;
    }
    /* Without a length to report, a NUL in the limit's last byte ends every string before it. */
    if (!strlen_p && text[room - 1] == 0)
        return text;
    nul = (const char *)memchr(text, 0, room);
    if (!nul)
        return NULL;
    if (strlen_p)
        *strlen_p = (uint32_t)(nul - text);
    return text;
}

static inline const char *zgcp_array_msg_buffer_get_string(const zgcp_packet_t *packet,
                                                           zgcp_raw_offset_t offset, size_t size)
{
    return zgcp_get_string(packet, offset, zgcp_array_msg_size(packet, size), 0, NULL);
}

/* An absent text gives 0; an empty text stores a single NUL. */
zgcp_raw_offset_t zgcp_store_string(zgcp_packet_buf_t *buf, const char *text);
zgcp_raw_offset_t zgcp_store_string_p(zgcp_packet_buf_t *buf, const char *text, char **text_p);

/* Offset-array messages. */
zgcp_size_t zgcp_offset_array_msg_init(zgcp_packet_buf_t *buf, unsigned n);
zgcp_extensible_data_t *zgcp_offset_array_msg_alloc_entry_ed(zgcp_packet_buf_t *buf, size_t size,
                                                             zgcp_offset_align_t align);
/* The next offset slot (2 bytes, write it with zgcp_raw_offset_store), cleared to 0. */
void *zgcp_offset_array_msg_reserve_entry(zgcp_packet_buf_t *buf);
void zgcp_offset_array_msg_decrement(zgcp_packet_buf_t *buf);
zgcp_size_t zgcp_offset_array_msg__restore_size(zgcp_packet_buf_t *buf,
                                                const zgcp_packet_buf_size_cache_t *cache);
bool zgcp_offset_array_msg_is_valid(const zgcp_packet_t *packet);
/* The message's offset array, or NULL when the message is not valid. */
const zgcp_offset_array_t *zgcp_offset_array_msg_array(const zgcp_packet_t *packet);

/* Static-array messages. */
zgcp_size_t zgcp_static_array_msg_init(zgcp_packet_buf_t *buf, unsigned n, size_t elem_size);
void *zgcp_static_array_msg_alloc_entry(zgcp_packet_buf_t *buf);
void zgcp_static_array_msg_decrement(zgcp_packet_buf_t *buf);
bool zgcp_static_array_msg_is_valid(const zgcp_packet_t *packet);
/* Reading: the count clamped to the entries the packet holds, and entry i of them. */
unsigned zgcp_static_array_msg_count(const zgcp_packet_t *packet);
const void *zgcp_static_array_msg_entry_at_index(const zgcp_packet_t *packet, unsigned i);

/* Properties: a 16-bit key and a 16-bit value, an integer or (key bit 0x8000) a raw offset. */
typedef uint16_t zgcp_prop_key_t;
typedef uint16_t zgcp_prop_valint_t;

typedef struct zgcp_property {
    uint8_t _key[2];
    uint8_t _value[2];
} zgcp_property_t;

#define ZGCP_PROP_FLAG_Offset 0x8000u

enum {
    ZGCP_PROP_Unknown = 0,
    ZGCP_PROP_No_value = 1,
    ZGCP_PROP_Invalid = 2,
    ZGCP_PROP_Access = 3,
    ZGCP_PROP_Avail_flags = 0x10
};

enum {
    ZGCP_PROP_AVAIL_Readable = 1,
    ZGCP_PROP_AVAIL_Writeable = 2,
    ZGCP_PROP_AVAIL_Persist = 4,
    ZGCP_PROP_AVAIL_RW = 3,
    ZGCP_PROP_AVAIL_PERSIST = 7
};

zgcp_size_t zgcp_props_init(zgcp_packet_buf_t *buf, unsigned n);
zgcp_size_t zgcp_props_query_init(zgcp_packet_buf_t *buf);
zgcp_prop_key_t zgcp_prop_key(const zgcp_property_t *prop);
zgcp_prop_valint_t zgcp_prop_valint(const zgcp_property_t *prop);
zgcp_raw_offset_t zgcp_prop_offset(const zgcp_property_t *prop);
const zgcp_property_t *zgcp_props_by_key(const zgcp_packet_t *packet, zgcp_prop_key_t key);
const zgcp_property_t *zgcp_props_by_valint(const zgcp_packet_t *packet, zgcp_prop_valint_t value);
/* `value` is already in wire order. */
zgcp_property_t *zgcp_props_alloc(zgcp_packet_buf_t *buf, zgcp_prop_key_t key, uint16_t value);
zgcp_property_t *zgcp_props_alloc_value(zgcp_packet_buf_t *buf, zgcp_prop_key_t key,
                                        zgcp_prop_valint_t value);
zgcp_property_t *zgcp_props_alloc_offset(zgcp_packet_buf_t *buf, zgcp_prop_key_t key,
                                         zgcp_raw_offset_t offset);
zgcp_property_t *zgcp_props_alloc_data(zgcp_packet_buf_t *buf, zgcp_prop_key_t key, size_t bytes,
                                       zgcp_offset_align_t alignment, const void *data);
zgcp_property_t *zgcp_props_avail_resp_alloc(zgcp_packet_buf_t *buf, zgcp_prop_key_t key,
                                             zgcp_prop_valint_t value);
void *zgcp_props_query_alloc(zgcp_packet_buf_t *buf, zgcp_prop_key_t key);

/* A typed segment: the head, then the identifier (type and subtype byte, or one 16-bit ident). */
typedef struct zgcp_raw_typed_segment {
    zgcp_extensible_data_t _head;
    uint8_t seg_type;
    uint8_t seg_subtype;
} zgcp_raw_typed_segment_t;

typedef struct zgcp_typed_segment_info {
    size_t size;
    uint16_t ident;
} zgcp_typed_segment_info_t;

#define ZGCP_EXTENSIBLE_DATA_MAX_SEGMENTS_PER_CHAIN 16
#define ZGCP_EXTENSIBLE_DATA_MAX_SEGMENTS_PER_LINK 4
#define ZGCP_EXTENSIBLE_DATA_MAX_BYTES 510u

typedef struct zgcp_extensible_data_segment_desc {
    size_t size; /* bytes; 0 ends the link */
    zgcp_offset_align_t align;
    uint16_t segtype; /* 0: untyped */
} zgcp_extensible_data_segment_desc_t;

typedef struct zgcp_extensible_data_segments_alloc {
    zgcp_extensible_data_segment_desc_t seg[ZGCP_EXTENSIBLE_DATA_MAX_SEGMENTS_PER_LINK];
    const struct zgcp_extensible_data_segments_alloc *next;
} zgcp_extensible_data_segments_alloc_t;

/* Word i of a segment (the head is word 0), or 0 when the segment is not longer than i words. */
uint16_t zgcp_extensible_data_value(const zgcp_extensible_data_t *d, unsigned i);
unsigned zgcp_extensible_data_size_words(const zgcp_extensible_data_t *d);
unsigned zgcp_extensible_data_block_words(const zgcp_extensible_data_t *d);
/* A segment whose own words and block lie inside the packet; NULL otherwise or when it is
 * shorter than min_size bytes. */
const zgcp_extensible_data_t *zgcp_extensible_data_resolve(const zgcp_packet_t *packet,
                                                           zgcp_raw_offset_t offset, uint32_t lower_bound,
                                                           zgcp_offset_align_t alignment, size_t min_size);
zgcp_extensible_data_t *zgcp_extensible_data_next_segment(const zgcp_extensible_data_t *d);
unsigned zgcp_extensible_data_get_segments(const zgcp_extensible_data_t *head,
                                           const zgcp_extensible_data_t **segments, unsigned max_segments);
kvo_error_t zgcp_extensible_data__get_seg_info(const zgcp_extensible_data_t *data,
                                               zgcp_typed_segment_info_t *info);
const void *zgcp_extensible_data_offset_array_index(const zgcp_extensible_data_t *d, unsigned word,
                                                    const zgcp_packet_t *packet, unsigned index,
                                                    zgcp_offset_align_t alignment);
const zgcp_extensible_data_t *
zgcp_offset_array_resolve_extensible_element(const zgcp_packet_t *packet, const zgcp_offset_array_t *array,
                                             unsigned n, zgcp_offset_align_t alignment, size_t min_size);
zgcp_extensible_data_t *zgcp_extensible_data_allocate_get(zgcp_packet_buf_t *buf, size_t bytes,
                                                          uint32_t lower_bound, zgcp_offset_align_t alignment,
                                                          zgcp_raw_offset_t *offset_p);
kvo_error_t zgcp_extensible_data_init_sub_segment(zgcp_extensible_data_t *segment,
                                                  const zgcp_extensible_data_t *parent, size_t segment_size);
kvo_error_t zgcp_extensible_data_allocate_chain(zgcp_packet_buf_t *buf,
                                                const zgcp_extensible_data_segments_alloc_t *chain,
                                                zgcp_extensible_data_t **segment_heads,
                                                zgcp_raw_offset_t *offset_p);
zgcp_extensible_data_t *zgcp_extensible_data_allocate_array(zgcp_packet_buf_t *buf, size_t segment_size,
                                                            unsigned segment_count,
                                                            zgcp_offset_align_t alignment,
                                                            zgcp_raw_offset_t *offset_p);
/* Size setters (bytes / 2 words); false and nothing written above 510 bytes. */
bool zgcp_extensible_data_set_size_bytes(zgcp_extensible_data_t *d, size_t bytes);
bool zgcp_extensible_data_set_segment_size_bytes(zgcp_extensible_data_t *d, size_t bytes);
bool zgcp_extensible_data_set_total_size_bytes(zgcp_extensible_data_t *d, size_t bytes);

/* Offset tables: where a source object was already written in this packet. */
typedef bool zgcp_util_offset_table_compare_t(const void *a, const void *b);

typedef struct zgcp_util_offset_table_node {
    const void *orig;
    zgcp_raw_offset_t offset;
} zgcp_util_offset_table_node_t;

typedef struct zgcp_util_offset_table {
    unsigned n;
    unsigned max;
    zgcp_util_offset_table_node_t *node;
} zgcp_util_offset_table_t;

bool zgcp_util_offset_table_add(zgcp_util_offset_table_t *table, const void *orig, zgcp_raw_offset_t offset);
zgcp_raw_offset_t zgcp_util_offset_table_lookup(const zgcp_util_offset_table_t *table, const void *orig,
                                                zgcp_util_offset_table_compare_t *cmp_fn);
/* True when the texts are equal as DNS names (zt_dns_names_cmp: the same bytes, or differing
 * only in letter case or escapes), so a repeated label is written once under its first
 * spelling. */
bool zgcp_util_offset_table_cmp_string(const void *s1, const void *s2);
zgcp_raw_offset_t zgcp_util_offset_table_write_label(zgcp_packet_buf_t *buf, zgcp_util_offset_table_t *table,
                                                     const char *text);

#ifdef __cplusplus
}
#endif

#endif
