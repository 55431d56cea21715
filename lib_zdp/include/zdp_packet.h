/* Device-protocol packets and messages: read views that validate a received packet, write
 * cursors that build one in a caller's buffer, heap items and offset arrays.
 *
 * Every multi-byte field is big-endian and every item starts on a 4-byte boundary. Message
 * offsets count from the first byte of the message header; 0 means absent. Nothing here
 * allocates or grows a buffer: a full buffer is KVO_ERR_NOMEMORY or a null result.
 *
 * Errors: readers return kvo_error_t (KVO_ERR_INVALIDDATA for anything the packet does not hold,
 * KVO_ERR_INVALIDPARAMETER for a null argument), or NULL where they hand out a pointer, and never
 * log; callers decide what a refused packet is worth. Heap items are addressed by offsets, so the
 * heap reader keeps its own resolver (zdp_heap_resolve_sized) in place of the platform's byte
 * cursor. The domain messages (zdp_domain.h) follow the same convention. */
#ifndef ZDP_PACKET_H
#define ZDP_PACKET_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "zdp_opcodes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZDP_VERSION_1_0_0 0x1000
#define ZDP_VERSION_CURRENT ZDP_VERSION_1_0_0

/* Wire sizes. */
#define ZDP_BLOCK_HEADER_SIZE 4
#define ZDP_PACKET_HEADER_SIZE 8
#define ZDP_MESSAGE_HEADER_SIZE 8
#define ZDP_REQUEST_SUBHEADER_SIZE 4
#define ZDP_RESPONSE_SUBHEADER_SIZE 4
#define ZDP_MONITORING_SUBHEADER_SIZE 4
#define ZDP_LOCAL_SUBHEADER_SIZE 8
#define ZDP_ARRAY_HEADER_SIZE 4
#define ZDP_OFFSET_ARRAY_PAYLOAD_SIZE 4
#define ZDP_PACKET_HEADER_EXTENSION_HDR_SIZE 2

/* Largest packet a write cursor builds: lengths are 16 bits and items 4-byte aligned. */
#define ZDP_PACKET_MAX_LENGTH 0xfffc

enum {
    ZDP_PACKET_HEADER_FLAG_DIRECTION_MASK = 3,
    ZDP_PACKET_HEADER_FLAG_DIRECTION_NONE = 0,
    ZDP_PACKET_HEADER_FLAG_DIRECTION_REQUEST = 2,
    ZDP_PACKET_HEADER_FLAG_DIRECTION_RESPONSE = 3,
    ZDP_PACKET_HEADER_FLAG_LINK_INFRASTRUCTURE = 0x80
};

/* Wire layouts, as byte arrays of their exact size: fields are reached only through the
 * big-endian helpers, never through a cast. */
typedef struct zdp_packet_header {
    uint8_t raw[8];
} zdp_packet_header_t;
typedef struct zdp_message_header {
    uint8_t raw[8];
} zdp_message_header_t;
typedef struct zdp_request_subheader {
    uint8_t raw[4];
} zdp_request_subheader_t;
typedef struct zdp_response_subheader {
    uint8_t raw[4];
} zdp_response_subheader_t;
typedef struct zdp_monitoring_subheader {
    uint8_t raw[4];
} zdp_monitoring_subheader_t;
typedef struct zdp_local_subheader {
    uint8_t raw[8];
} zdp_local_subheader_t;
typedef struct zdp_offset_array_payload {
    uint8_t raw[4];
} zdp_offset_array_payload_t;
typedef struct zdp_packet_header_extension_hdr {
    uint8_t raw[2];
} zdp_packet_header_extension_hdr_t;

/* A message offset in host order, and the two wire bytes of one. */
typedef uint16_t zdp_offset_t;
typedef struct zdp_raw_offset {
    uint8_t raw[2];
} zdp_raw_offset_t;

/* An offset array in a message heap: {curr, max} and then max message offsets. Handles of this
 * type point into packet bytes and are only passed to the functions below. */
typedef struct zdp_array zdp_array_t;

typedef struct zdp_block_header {
    uint16_t length_bytes;
    uint16_t opcode;
} zdp_block_header_t;

typedef struct zdp_timestamp {
    uint32_t seconds;
    uint32_t subseconds;
} zdp_timestamp_t;

typedef struct zdp_packet_write_info {
    uint8_t *buf; /* the packet header is at its start */
    uint16_t max_length_bytes;
    uint16_t curr_length_bytes;
} zdp_packet_write_info_t;

typedef struct zdp_message_write_info {
    zdp_packet_write_info_t *packet;
    uint8_t *header;
    uint8_t *subheader;
    uint8_t *payload;
    uint8_t *heap;
} zdp_message_write_info_t;

typedef struct zdp_packet_read_info {
    uint16_t packet_length_bytes;
    uint16_t version;
    const uint8_t *packet;
} zdp_packet_read_info_t;

typedef struct zdp_message_read_info {
    const zdp_packet_read_info_t *packet_info; /* null for a message read on its own */
    uint16_t packet_offset_bytes;
    uint16_t length_bytes;
    zdp_opcode_t opcode;
    uint16_t subheader_length_bytes;
    uint16_t payload_length_bytes;
    uint16_t heap_length_bytes;
    const uint8_t *header;
    const uint8_t *subheader; /* null when its length is 0 */
    const uint8_t *payload;   /* null when its length is 0 */
} zdp_message_read_info_t;

typedef struct zdp_heap_write_info {
    zdp_raw_offset_t msg_offset_bytes; /* wire order */
    uint16_t num_elements;
    uint16_t element_size_bytes;
    uint32_t length_bytes;
    uint8_t *array;
} zdp_heap_write_info_t;

typedef struct zdp_heap_read_info {
    const zdp_message_read_info_t *message_info;
    uint16_t num_elements;
    uint16_t element_size_bytes;
    uint32_t length_bytes;
    const uint8_t *first;
    const zdp_array_t *offset_array; /* for offset arrays only */
} zdp_heap_read_info_t;

typedef struct zdp_packet_header_extension_current {
    uint8_t *extension;
    uint8_t len; /* length with the two low bits cleared */
    uint8_t type;
} zdp_packet_header_extension_current_t;

typedef struct zdp_packet_header_extension_read_info {
    const zdp_packet_read_info_t *packet_info;
    uint16_t ext_start;
    uint16_t ext_end;  /* the packet header's length */
    uint16_t ext_curr; /* 0 before the first */
    zdp_packet_header_extension_current_t current;
} zdp_packet_header_extension_read_info_t;

/* Reading. */
kvo_error_t zdp_packet_init_read(zdp_packet_read_info_t *packet_info, const void *buf, size_t len);
kvo_error_t zdp_packet_init_read_from_write(zdp_packet_read_info_t *packet_info,
                                            const zdp_packet_write_info_t *packet_write_info);
kvo_error_t zdp_packet_read_block_header(const zdp_packet_read_info_t *packet_info, uint16_t offset,
                                         zdp_block_header_t *block_header);
kvo_error_t zdp_packet_read_message(const zdp_packet_read_info_t *packet_info,
                                    zdp_message_read_info_t *message_info, uint16_t offset);
kvo_error_t zdp_message_init_read(zdp_message_read_info_t *message_info, const void *buf, size_t buflen);
kvo_error_t zdp_packet_next_message_offset(const zdp_packet_read_info_t *packet_info, uint16_t *offset_p,
                                           uint16_t curr_offset);
kvo_error_t zdp_packet_first_message_offset(zdp_packet_read_info_t *packet_info, uint16_t *offset_p,
                                            const void *buf, size_t buflen);
kvo_error_t zdp_packet_init_read_first_message(zdp_packet_read_info_t *packet_info,
                                               zdp_message_read_info_t *message_info, const void *buf,
                                               size_t buflen);
kvo_error_t zdp_packet_read_message_from_write_message(zdp_packet_read_info_t *packet,
                                                       zdp_message_read_info_t *message,
                                                       const zdp_message_write_info_t *src);
uint16_t zdp_packet_read_response_request_id(const zdp_message_read_info_t *message_info);
zdp_status_t zdp_packet_read_response_status(const zdp_message_read_info_t *message_info);

/* Heap readers: every result lies wholly inside the message, at or after its payload. */
const uint8_t *zdp_heap_resolve_sized(const zdp_message_read_info_t *message_info,
                                      zdp_offset_t message_offset, size_t min_size);
const char *zdp_heap_read_string(const zdp_message_read_info_t *message_info, zdp_offset_t message_offset);
kvo_error_t zdp_read_heap_array(const zdp_message_read_info_t *message_info, zdp_heap_read_info_t *heap_info,
                                zdp_offset_t msg_payload_offset, uint16_t num_elements,
                                uint16_t element_size_bytes);
const uint8_t *zdp_read_heap_element_at_index(const zdp_heap_read_info_t *heap, uint16_t index);
kvo_error_t zdp_array_init_read(const zdp_message_read_info_t *message_info, zdp_heap_read_info_t *heap,
                                zdp_offset_t array_start_offset);
kvo_error_t zdp_offset_array_payload_init_read(const zdp_message_read_info_t *message_info,
                                               zdp_heap_read_info_t *heap);
zdp_offset_t zdp_array_get_offset(const zdp_heap_read_info_t *heap, uint16_t index);
const uint8_t *zdp_offset_array_get_element(const zdp_heap_read_info_t *heap, uint16_t index);
const uint8_t *zdp_offset_array_read_element_fixed_size(const zdp_heap_read_info_t *heap, uint16_t index,
                                                        size_t size);
const uint8_t *zdp_offset_array_read_element_self_sized(const zdp_heap_read_info_t *heap, uint16_t index,
                                                        size_t min_size);

/* Writing. A message must be complete (payload and heap) before the next one is started. */
kvo_error_t zdp_packet_init_write(zdp_packet_write_info_t *info, void *buf, size_t buf_len);
kvo_error_t zdp_packet_init_write_requests(zdp_packet_write_info_t *info, void *buf, size_t buf_len);
kvo_error_t zdp_packet_init_write_responses(zdp_packet_write_info_t *info, void *buf, size_t buf_len);
kvo_error_t zdp_packet_init_write_with_extension(zdp_packet_write_info_t *info, void *buf, size_t buf_len,
                                                 size_t extension_len);
kvo_bool_t zdp_packet_write_direction_is_valid(const zdp_packet_write_info_t *info, uint8_t flag);
kvo_bool_t zdp_packet_write_apply_direction(zdp_packet_write_info_t *info, uint8_t flag);
kvo_error_t zdp_packet_write_set_link_infrastructure(zdp_packet_write_info_t *info);
uint8_t *zdp_packet_write_grow_packet(zdp_packet_write_info_t *info, size_t bytes);
uint8_t *zdp_message_write_grow_packet(zdp_message_write_info_t *message_info, size_t bytes);

kvo_error_t zdp_packet_allocate_message_head(zdp_packet_write_info_t *info,
                                             zdp_message_write_info_t *message_info, zdp_opcode_t opcode,
                                             uint16_t subheader_length_bytes);
kvo_error_t zdp_packet_allocate_request_head(zdp_packet_write_info_t *info,
                                             zdp_message_write_info_t *message_info, zdp_opcode_t opcode,
                                             uint16_t request_id);
kvo_error_t zdp_packet_allocate_response_head(zdp_packet_write_info_t *info,
                                              zdp_message_write_info_t *message_info, zdp_opcode_t opcode,
                                              uint16_t request_id);
kvo_error_t zdp_packet_allocate_local_head(zdp_packet_write_info_t *info,
                                           zdp_message_write_info_t *message_info, zdp_opcode_t opcode,
                                           zdp_timestamp_t event_timestamp);
kvo_error_t zdp_message_allocate_payload(zdp_message_write_info_t *message_info,
                                         uint16_t payload_length_bytes);
kvo_error_t zdp_packet_allocate_message(zdp_packet_write_info_t *info, zdp_message_write_info_t *message_info,
                                        zdp_opcode_t opcode, uint16_t subheader_length_bytes,
                                        uint16_t payload_length_bytes);
kvo_error_t zdp_packet_allocate_request(zdp_packet_write_info_t *info, zdp_message_write_info_t *message_info,
                                        zdp_opcode_t opcode, uint16_t request_id,
                                        uint16_t payload_length_bytes);
kvo_error_t zdp_packet_allocate_response(zdp_packet_write_info_t *info,
                                         zdp_message_write_info_t *message_info, zdp_opcode_t opcode,
                                         uint16_t request_id, zdp_status_t status,
                                         uint16_t payload_length_bytes);
kvo_error_t zdp_packet_allocate_monitoring(zdp_packet_write_info_t *info,
                                           zdp_message_write_info_t *message_info, zdp_opcode_t opcode,
                                           uint16_t monitoring_seqnum, uint16_t payload_length_bytes);
kvo_error_t zdp_packet_allocate_local(zdp_packet_write_info_t *info, zdp_message_write_info_t *message_info,
                                      zdp_opcode_t opcode, zdp_timestamp_t event_timestamp,
                                      uint16_t payload_length_bytes);

/* Heap writers. `offset` (optional) receives the item's message offset as two big-endian bytes,
 * typically straight into a payload field; 0 when nothing was allocated. */
uint8_t *zdp_message_allocate_on_heap(zdp_message_write_info_t *message_info, void *offset,
                                      size_t heap_bytes);
uint8_t *zdp_message_allocate_on_heap_no_zero(zdp_message_write_info_t *message_info, void *offset,
                                              size_t heap_bytes);
uint8_t *zdp_message_allocate_data(zdp_message_write_info_t *message_info, void *offset, size_t data_len,
                                   const void *data);
char *zdp_message_allocate_string(zdp_message_write_info_t *message_info, void *offset, const char *text);
kvo_error_t zdp_allocate_heap_array(zdp_message_write_info_t *message_info, zdp_heap_write_info_t *heap_info,
                                    uint16_t num_elements, uint16_t element_size);
zdp_array_t *zdp_array_allocate(zdp_message_write_info_t *message_info, void *offset, uint16_t n);
uint8_t *zdp_array_allocate_element(zdp_message_write_info_t *message_info, zdp_array_t *array,
                                    size_t heap_bytes);
zdp_array_t *zdp_offset_array_payload_allocate(zdp_message_write_info_t *message_info, uint16_t n);
kvo_error_t zdp_array_remove_last_element(zdp_array_t *array);
/* Count and capacity of an offset array being written. */
uint16_t zdp_array_curr(const zdp_array_t *array);
uint16_t zdp_array_max(const zdp_array_t *array);
kvo_error_t zdp_packet_write_add_message(zdp_packet_write_info_t *info,
                                         const zdp_message_read_info_t *message_info);

/* Header-extension area. */
kvo_error_t zdp_packet_header_extension_read_first(const zdp_packet_read_info_t *packet_info,
                                                   zdp_packet_header_extension_read_info_t *ext_info);
kvo_error_t zdp_packet_header_extension_read_next(zdp_packet_header_extension_read_info_t *ext_info);
/* packet_header: the start of a packet being written, whose header length covers its area. */
kvo_error_t zdp_packet_insert_hdr_extension(void *packet_header, uint8_t ext_type, size_t ext_size,
                                            uint8_t **extension);
kvo_error_t zdp_packet_read_grow_pkt_hdr_extension(const zdp_packet_read_info_t *current_packet_read_info,
                                                   zdp_packet_write_info_t *new_packet_write_info, void *buf,
                                                   size_t buf_len, size_t addition_extension_block_len);

/* Convenience accessors of a packet header's fields (host order). */
uint16_t zdp_packet_header_length(const void *packet_header);
uint8_t zdp_packet_header_flags(const void *packet_header);
uint8_t zdp_packet_header_extension_offset(const void *packet_header);

#ifdef __cplusplus
}
#endif

#endif
