/* zgcp2 messages: the datagram format of the platform-configuration service protocol. A 20-byte
 * (type 2) or 10-byte (type 1) big-endian head, then a payload of items that refer to each other by
 * offsets counted from the first payload byte.
 *
 * Error convention: every operation returns kvo_error_t and never logs. Writers append at the
 * payload end and raise the head's size field, or fail with KVO_ERR_MSGSIZE leaving the message
 * unchanged; readers take an offset, read through a bounded cursor over the received payload and
 * fail with KVO_ERR_INVALIDPARAMETER (missing argument, misaligned offset, offset at or past the
 * end) or KVO_ERR_INVALIDDATA (the item runs past the end). */
#ifndef ZGCP2_MESSAGE_H
#define ZGCP2_MESSAGE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "kvo_error.h"
#include "kvo_sockaddr.h"
#include "tarvo_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZGCP2_MESSAGE_BUFFER_SIZE 16384u
#define ZGCP2_HEAD_TYPE_1_SIZE 10u
#define ZGCP2_HEAD_TYPE_2_SIZE 20u

/* Opcodes of the transport. */
#define ZGCP2_OPCODE_NULL 0u
#define ZGCP2_OPCODE_CONNECT 1u
#define ZGCP2_OPCODE_DISCONNECT 2u

/* Statuses. */
#define ZGCP2_STATUS_REQUEST 0u
#define ZGCP2_STATUS_RESPONSE 1u
#define ZGCP2_STATUS_EVENT 2u
#define ZGCP2_STATUS_VERSION_MAJOR_OBSOLETE 0x14u
#define ZGCP2_STATUS_VERSION_MINOR_OBSOLETE 0x16u
#define ZGCP2_STATUS_NOT_CONNECTED 0x81u
#define ZGCP2_STATUS_TOO_MANY_CLIENTS 0x82u

/* Version word: major in bits 12-15, minor in bits 0-11. */
#define ZGCP2_VERSION_MAJOR(v) (((v) >> 12) & 0xFu)
#define ZGCP2_VERSION_MINOR(v) ((v)&0xFFFu)

/* One datagram in memory: head and payload in one buffer. */
typedef struct zgcp2_message {
    uint8_t head_type;    /* 1, 2, or anything else for no head */
    uint8_t head_size;    /* 10, 20 or 0 */
    uint16_t max_payload; /* 16374, 16364 or 0 */
    uint8_t buffer[ZGCP2_MESSAGE_BUFFER_SIZE];
} zgcp2_message_t;

typedef struct zgcp2_version_range {
    uint16_t lowest;
    uint16_t highest;
} zgcp2_version_range_t;

/* ---- Message and head ---- */

void zgcp2_message_init(zgcp2_message_t *message, unsigned head_type);
/* The head's size field minus the head size; 0 when the field is smaller. */
size_t zgcp2_message_payload_size(const zgcp2_message_t *message);
uint8_t *zgcp2_message_buffer(zgcp2_message_t *message);
uint8_t *zgcp2_message_head(zgcp2_message_t *message);
/* The byte after the head; NULL for a message without head. */
uint8_t *zgcp2_message_payload(zgcp2_message_t *message);
const uint8_t *zgcp2_message_payload_const(const zgcp2_message_t *message);
size_t zgcp2_message_head_size(const zgcp2_message_t *message);
size_t zgcp2_message_max_payload(const zgcp2_message_t *message);

/* Head fields (the first five are those of every control packet). */
uint16_t zgcp2_head_version(const zgcp2_message_t *message);
uint16_t zgcp2_head_size(const zgcp2_message_t *message);
uint16_t zgcp2_head_seqnum(const zgcp2_message_t *message);
uint16_t zgcp2_head_opcode(const zgcp2_message_t *message);
uint16_t zgcp2_head_status(const zgcp2_message_t *message);
void zgcp2_head_set_seqnum(zgcp2_message_t *message, uint16_t seqnum);
void zgcp2_head_set_status(zgcp2_message_t *message, uint16_t status);

/* Size = head size, sequence number 0, status 0 (request) or 2 (event). */
void zgcp2_head_init_request(zgcp2_message_t *message, uint16_t version, uint16_t opcode);
void zgcp2_head_init_event(zgcp2_message_t *message, uint16_t version, uint16_t opcode);
/* Version 0 takes the request's; the request's sequence number and opcode, status 1. */
void zgcp2_head_init_response(zgcp2_message_t *message, const zgcp2_message_t *request, uint16_t version);

/* Client id of a type-2 head (port = process id, then the device id); NULL writes zeros. Heads of
 * other types have none: setters do nothing, getters give zeros. */
void zgcp2_head_set_client_id(zgcp2_message_t *message, const tarvo_instance_id_t *id);
tarvo_instance_id_t zgcp2_head_client_id(const zgcp2_message_t *message);
void zgcp2_head_set_client_port(zgcp2_message_t *message, uint16_t port);
uint16_t zgcp2_head_client_port(const zgcp2_message_t *message);
void zgcp2_head_set_client_device_id(zgcp2_message_t *message, const tarvo_device_id_t *id);
tarvo_device_id_t zgcp2_head_client_device_id(const zgcp2_message_t *message);

/* ---- Versions (for responders) ---- */

/* 1 (Response) with *peer_version lowered to at most the highest; 0x14 when the peer's major is
 * below the lowest's; 0x16 when the majors match and the peer's minor is below the lowest's. */
uint16_t zgcp2_version_check(const zgcp2_version_range_t *supported, uint16_t *peer_version);
/* The highest version both ranges hold, 0 when they do not overlap. */
uint16_t zgcp2_version_range_intersect(const zgcp2_version_range_t *a, const zgcp2_version_range_t *b);
/* 0 below the range's lowest, else the smaller of version and the range's highest. */
uint16_t zgcp2_version_clamp(const zgcp2_version_range_t *range, uint16_t version);

/* ---- Names and errors ---- */

const char *zgcp2_opcode_name(uint16_t opcode);
const char *zgcp2_status_name(uint16_t status);
kvo_error_t zgcp2_status_to_error(uint16_t status);

/* ---- Payload writers: each gives the offset of what it wrote ---- */

/* Reserves an array of count u16 elements; *elements points at the big-endian slots to fill with
 * zgcp2_payload_set_element. */
kvo_error_t zgcp2_payload_write_array(zgcp2_message_t *message, uint16_t count, uint16_t *offset,
                                      uint8_t **elements);
void zgcp2_payload_set_element(uint8_t *elements, uint16_t index, uint16_t value);
kvo_error_t zgcp2_payload_write_string(zgcp2_message_t *message, const char *string, uint16_t *offset);
kvo_error_t zgcp2_payload_write_wstring(zgcp2_message_t *message, const wchar_t *string, uint16_t *offset);
kvo_error_t zgcp2_payload_write_u32(zgcp2_message_t *message, uint32_t value, uint16_t *offset);
/* NULL data writes len zero bytes. */
kvo_error_t zgcp2_payload_write_raw(zgcp2_message_t *message, const void *data, size_t len, uint16_t *offset);
kvo_error_t zgcp2_payload_write_blob(zgcp2_message_t *message, const void *data, uint16_t len,
                                     uint16_t *offset);
kvo_error_t zgcp2_payload_write_u16_array(zgcp2_message_t *message, const uint16_t *values, uint16_t count,
                                          uint16_t *offset);
kvo_error_t zgcp2_payload_write_u32_array(zgcp2_message_t *message, const uint32_t *values, uint16_t count,
                                          uint16_t *offset);
/* Reserves a u32 array (values zeroed); *values points at the big-endian slots. */
kvo_error_t zgcp2_payload_begin_u32_array(zgcp2_message_t *message, uint16_t count, uint16_t *offset,
                                          uint8_t **values);
/* Family 2 (IPv4) or an unset address (the 2-byte empty record); other families NOTSUPPORTED. */
kvo_error_t zgcp2_payload_write_address(zgcp2_message_t *message, const kvo_sockaddr_t *address,
                                        uint16_t *offset);

/* ---- Payload readers ---- */

/* The count and a pointer to the big-endian elements (read with zgcp2_payload_element). */
kvo_error_t zgcp2_payload_read_array(const zgcp2_message_t *message, uint16_t offset, uint16_t *count,
                                     const uint8_t **elements);
uint16_t zgcp2_payload_element(const uint8_t *elements, uint16_t index);
/* As read_array without checking that the elements lie inside the payload. */
kvo_error_t zgcp2_payload_get_array_unchecked(const zgcp2_message_t *message, uint16_t offset,
                                              uint16_t *count, const uint8_t **elements);
/* Copies truncated to *size (always terminated); *size becomes the string's full length. */
kvo_error_t zgcp2_payload_read_string(const zgcp2_message_t *message, uint16_t offset, char *out,
                                      size_t *size);
/* Copies at most *capacity - 1 characters and terminates; *capacity becomes the number copied. */
kvo_error_t zgcp2_payload_read_wstring(const zgcp2_message_t *message, uint16_t offset, wchar_t *out,
                                       size_t *capacity);
kvo_error_t zgcp2_payload_read_u32(const zgcp2_message_t *message, uint16_t offset, uint32_t *value);
/* NULL out only checks. */
kvo_error_t zgcp2_payload_read_raw(const zgcp2_message_t *message, uint16_t offset, void *out, size_t len);
/* Copies at most *capacity bytes; *capacity becomes the stored length. */
kvo_error_t zgcp2_payload_read_blob(const zgcp2_message_t *message, uint16_t offset, void *out,
                                    size_t *capacity);
kvo_error_t zgcp2_payload_read_u16_array(const zgcp2_message_t *message, uint16_t offset, uint16_t *values,
                                         size_t *capacity);
kvo_error_t zgcp2_payload_read_u32_array(const zgcp2_message_t *message, uint16_t offset, uint32_t *values,
                                         size_t *capacity);
kvo_error_t zgcp2_payload_get_u32_array(const zgcp2_message_t *message, uint16_t offset, uint16_t *count,
                                        const uint8_t **values);
kvo_error_t zgcp2_payload_read_address(const zgcp2_message_t *message, uint16_t offset,
                                       kvo_sockaddr_t *address);
/* The terminated string at an even offset, or NULL. */
const char *zgcp2_payload_string_at(const zgcp2_message_t *message, uint16_t offset);

#ifdef __cplusplus
}
#endif

#endif
