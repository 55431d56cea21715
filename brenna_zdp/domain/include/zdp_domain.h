/* Domain messages exchanged with the domain manager: domain packets with their TO and FROM
 * routing extensions, error responses, encapsulated control packets and the domain list.
 *
 * Errors as in zdp_packet.h: kvo_error_t (KVO_ERR_INVALIDDATA for a payload that does not hold,
 * KVO_ERR_INVALIDPARAMETER for a null argument, KVO_ERR_NOMEMORY for a full buffer), no logging;
 * a reader's output is meant to be used only when it returns KVO_SUCCESS. */
#ifndef ZDP_DOMAIN_H
#define ZDP_DOMAIN_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "tarvo_capability.h"
#include "tarvo_domain_uuid.h"
#include "zdp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room for one TO and one FROM domain routing extension. */
#define ZDP_DOMAIN_PACKET_ROUTING_HEADER_SIZE 16

/* Encapsulated control packet: request id and status (the subheader), then this payload, then
 * the control packet in the heap. */
typedef struct zdp_zrcp_payload {
    uint8_t raw[8];
} zdp_zrcp_payload_t;
#define ZDP_ZRCP_MESSAGE_MIN_LENGTH 20

typedef struct zdp_raw_domain_list_payload {
    uint8_t raw[12];
} zdp_raw_domain_list_payload_t;
typedef struct zdp_raw_domain_list_item {
    uint8_t raw[56];
} zdp_raw_domain_list_item_t;

enum {
    ZDP_RAW_DOMAIN_LIST__FIELD_FLAG__ALL_ITEMS = 1,
    ZDP_RAW_DOMAIN_LIST__FIELD_FLAG__RANGE = 2
};

enum {
    ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_UUID = 0x1,
    ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_LABEL = 0x2,
    ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_ID = 0x4,
    ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_ACCESS_POLICY = 0x8,
    ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_CLOCK_SUBDOMAIN = 0x10,
    ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_LEGACY_CAPABILITY_MASK = 0x20,
    ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_CAPS_LENGTH = 0x40,
    ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_VALID_CAPABILITIES = 0x80,
    ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_CAPABILITIES = 0x100,
    ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_ROLE = 0x200,
    ZDP_RAW_DOMAIN_LIST_ITEM__FIELD_FLAG__HAS_POLICY = 0x400
};

typedef enum zdp_raw_domain_list_item__policy_flags {
    ZDP_RAW_DOMAIN_LIST_ITEM__POLICY_FLAG__BROWSE_ADHOC_TARVO = 1,
    ZDP_RAW_DOMAIN_LIST_ITEM__POLICY_FLAG__BROWSE_SAP_SDP = 2,
    ZDP_RAW_DOMAIN_LIST_ITEM__POLICY_FLAG__BROWSE_DOMAIN_TARVO = 4,
    ZDP_RAW_DOMAIN_LIST_ITEM__POLICY_FLAG__BROWSE_DOMAIN_SDP = 8
} zdp_raw_domain_list_item__policy_flags;

/* The legacy capability mask in the heap: a 16-bit length, then four valid-capability and four
 * capability bytes. */
#define ZDP_DOMAIN_LIST_LEGACY_CAPABILITY_MASK_SIZE 10

#define ZDP_DOMAIN_LIST_CLOCK_SUBDOMAIN_NAME_LENGTH 16

typedef struct zdp_domain_list_item {
    uint16_t id;
    tarvo_domain_uuid_t uuid;
    const char *label; /* text in the message, or NULL */
    uint8_t clock_subdomain_name[ZDP_DOMAIN_LIST_CLOCK_SUBDOMAIN_NAME_LENGTH];
    uint32_t policy_flags;
    /* the wire value: a tarvo_access_policy_t when 0 to 3, any other 16-bit value as sent */
    uint16_t access_policy;
    tarvo_capability_mask_t capability_mask;
    const char *role; /* text in the message, or NULL */
} zdp_domain_list_item_t;

typedef struct zdp_domain_list_msg_info {
    zdp_message_write_info_t *msg;
    struct {
        uint16_t max;
        uint16_t curr;
        zdp_array_t *array;
    } domain_list_items;
    struct {
        uint16_t start;
        uint16_t end;
    } range;
} zdp_domain_list_msg_info_t;

typedef struct zdp_domain_list_msg_read_info {
    const zdp_message_read_info_t *msg;
    zdp_heap_read_info_t items; /* items.offset_array is NULL without an item array */
    struct {
        uint16_t start;
        uint16_t end;
    } range;
} zdp_domain_list_msg_read_info_t;

/* Domain packets. */
kvo_error_t zdp_domain_packet_header_init(zdp_packet_write_info_t *packet_write_info, void *buf, size_t len,
                                          size_t extra_header_size);
kvo_error_t zdp_domain_packet_header_init_response(zdp_packet_write_info_t *packet_write_info, void *buf,
                                                   size_t len, size_t extra_header_size,
                                                   const zdp_domain_routing_extensions_t *route_info);
kvo_error_t zdp_domain_packet_init_error_response_messages(zdp_packet_write_info_t *packet_write_info,
                                                           void *buf, size_t len,
                                                           const zdp_packet_read_info_t *src_packet,
                                                           zdp_status_t error_status);

/* Encapsulated control packets. Outputs are optional. */
kvo_error_t zdp_domain_write_zrcp_message(zdp_message_write_info_t *message_info, const void *buf,
                                          size_t len);
kvo_error_t zdp_domain_read_zrcp_request(const zdp_message_read_info_t *message_info,
                                         uint16_t *out_request_id, const uint8_t **out_data,
                                         uint16_t *out_len);
kvo_error_t zdp_domain_read_zrcp_event(const zdp_message_read_info_t *message_info, uint16_t *out_request_id,
                                       const uint8_t **out_data, uint16_t *out_len);
kvo_error_t zdp_domain_read_zdp_event(const zdp_message_read_info_t *message_info, uint16_t *out_request_id,
                                      const uint8_t **out_data, uint16_t *out_len);
kvo_error_t zdp_domain_read_zrcp_response(const zdp_message_read_info_t *message_info,
                                          zdp_status_t *out_status, uint16_t *out_request_id,
                                          const uint8_t **out_data, uint16_t *out_len);

/* Domain lists (writer). Offsets are stored as two big-endian bytes at `offset`. */
kvo_error_t zdp_domain_list_msg__payload_allocate(zdp_domain_list_msg_info_t *info);
kvo_error_t zdp_domain_list_msg__set_range_end(zdp_domain_list_msg_info_t *info, uint16_t end);
kvo_error_t zdp_domain_list_msg__add_item(zdp_domain_list_msg_info_t *info,
                                          const zdp_domain_list_item_t *item);
kvo_error_t zdp_domain_list_item__write(zdp_message_write_info_t *msg, void *offset,
                                        const zdp_domain_list_item_t *item);

/* Domain lists (reader). */
kvo_error_t zdp_domain_list_msg__read(const zdp_message_read_info_t *msg,
                                      zdp_domain_list_msg_read_info_t *read_info);
const zdp_array_t *zdp_domain_list_msg__get_all_items(const zdp_message_read_info_t *msg);
/* offset: the item's message offset in host order (as zdp_array_get_offset gives it). */
kvo_error_t zdp_domain_list_item__read(const zdp_message_read_info_t *msg, zdp_offset_t offset,
                                       zdp_domain_list_item_t *item);

#ifdef __cplusplus
}
#endif

#include "zdp_domain_conmon.h"
#include "zdp_domain_lookup.h"

#endif
