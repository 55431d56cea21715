/* Conmon message head, the small shared value types of the conmon library, their text forms and
 * the duplicate-message window. */
#ifndef CONMON_MESSAGE_H
#define CONMON_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_log.h"
#include "kvo_sockaddr.h"
#include "kvo_time.h"
#include "tarvo_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CONMON_MESSAGE_CLASS_VENDOR_SPECIFIC 0xFFFFu
#define CONMON_MESSAGE_CLASS_RESERVED 0xFFFEu

#define CONMON_MESSAGE_HEAD_SIZE 24u
#define CONMON_MESSAGE_MAX_BODY_SIZE 1448u
#define CONMON_MESSAGE_MAX_SIZE (CONMON_MESSAGE_HEAD_SIZE + CONMON_MESSAGE_MAX_BODY_SIZE)

typedef tarvo_device_id_t conmon_device_id_t;
typedef tarvo_process_id_t conmon_process_id_t;
/* conmon_instance_id_t: tarvo_ids.h, shared with browsing. */

typedef struct conmon_vendor_id {
    uint8_t data[8];
} conmon_vendor_id_t;

/* The eight bytes "Morvessa", no terminator; senders pass CONMON_VENDOR_ID_MORVESSA. */
extern const conmon_vendor_id_t CONMON_VENDOR_ID_MORVESSA_TOKEN;
extern const conmon_vendor_id_t *const CONMON_VENDOR_ID_MORVESSA;

/* 24 bytes; every multi-byte field is big-endian here as on the wire (read through the
 * accessors). */
typedef struct conmon_message_head {
    uint16_t _message_class;
    uint16_t _size;
    uint16_t _seqnum;
    uint16_t _process_id;
    conmon_device_id_t _source_id;
    conmon_vendor_id_t _vendor_id;
} conmon_message_head_t;

typedef union conmon_message_body {
    uint8_t data[CONMON_MESSAGE_MAX_BODY_SIZE];
    uint16_t data16[CONMON_MESSAGE_MAX_BODY_SIZE / 2];
    uint32_t data32[CONMON_MESSAGE_MAX_BODY_SIZE / 4];
} conmon_message_body_t;

typedef struct conmon_message {
    conmon_message_head_t head;
    conmon_message_body_t body;
} conmon_message_t;

#define CONMON_DEVICE_ID_STRLEN 16
typedef char conmon_device_id_buf_t[CONMON_DEVICE_ID_STRLEN + 1];
typedef char conmon_instance_id_buf_t[22];

#define CONMON_NAME_LENGTH 32
typedef char conmon_name_t[CONMON_NAME_LENGTH];

typedef struct conmon_address {
    uint32_t host; /* network byte order, as received */
    uint16_t port;
    uint16_t padding;
} conmon_address_t;

#define CONMON_MAX_NETWORKS 2

/* Bit n: network n (0 primary, 1 secondary) is present. */
typedef uint16_t conmon_network_mask_t;

typedef struct conmon_endpoint_addresses {
    uint16_t num_networks;
    conmon_network_mask_t network_mask;
    conmon_address_t addresses[CONMON_MAX_NETWORKS];
} conmon_endpoint_addresses_t;

enum {
    CONMON_NETWORK_FLAG_RESERVED = 1,
    CONMON_NETWORK_FLAG_STATIC = 2
};

typedef struct conmon_network {
    char deprecated[64];
    uint32_t interface_index;
    uint32_t flags;
    kvo_bool_t is_up;
    uint8_t mac_address[6];
    uint32_t link_speed;
    uint32_t ip_address; /* these four in network byte order */
    uint32_t netmask;
    uint32_t gateway;
    uint32_t dns_server;
} conmon_network_t;

typedef struct conmon_networks {
    uint16_t num_networks;
    conmon_network_t networks[CONMON_MAX_NETWORKS];
} conmon_networks_t;

typedef struct conmon_subscription_info {
    conmon_name_t name;
    conmon_instance_id_t instance_id;
    conmon_endpoint_addresses_t addresses;
} conmon_subscription_info_t;

/* Name tables: rows in search order, ended by a row whose name is null. */
typedef struct conmon_uint16_map {
    uint16_t id;
    const char *name;
} conmon_uint16_map_t;

typedef uint16_t conmon_channel_type_t;
enum {
    CONMON_CHANNEL_TYPE_CONTROL = 0,
    CONMON_CHANNEL_TYPE_METERING = 1,
    CONMON_CHANNEL_TYPE_STATUS = 2,
    CONMON_CHANNEL_TYPE_BROADCAST = 3,
    CONMON_CHANNEL_TYPE_LOCAL = 4,
    CONMON_CHANNEL_TYPE_SERIAL = 5,
    CONMON_CHANNEL_TYPE_KEEPALIVE = 6,
    CONMON_CHANNEL_TYPE_VENDOR_BROADCAST = 7,
    CONMON_CHANNEL_TYPE_MONITORING = 8,
    CONMON_CHANNEL_TYPE_TELEMETRY = 8,
    CONMON_NUM_CHANNELS = 9,
    CONMON_CHANNEL_TYPE_NONE = 0xFFFF
};

typedef uint16_t conmon_channel_direction_t;
enum {
    CONMON_CHANNEL_DIRECTION_TX = 0,
    CONMON_CHANNEL_DIRECTION_RX = 1,
    CONMON_NUM_CHANNEL_DIRECTIONS = 2
};

typedef uint16_t conmon_rxstatus_t;
enum {
    CONMON_RXSTATUS_NONE = 0,
    CONMON_RXSTATUS_PREPARING = 1,
    CONMON_RXSTATUS_RESOLVED = 2,
    CONMON_RXSTATUS_UNRESOLVED = 0x10,
    CONMON_RXSTATUS_UNICAST = 0x11,
    CONMON_RXSTATUS_MULTICAST = 0x12,
    CONMON_RXSTATUS_DOMAIN = 0x13,
    CONMON_RXSTATUS_COMMS_ERROR = 0x101,
    CONMON_RXSTATUS_NO_CONNECTION = 0x102,
    CONMON_RXSTATUS_INVALID_REPLY = 0x103,
    CONMON_RXSTATUS_POLICY = 0x104,
    CONMON_RXSTATUS_TX_NO_CHANNEL = 0x110
};

typedef enum conmon_client_event_type {
    CONMON_CLIENT_EVENT_TYPE__DOMAIN_CHANGING = 0,
    CONMON_CLIENT_EVENT_TYPE__DOMAIN_CHANGED = 1,
    CONMON_CLIENT_EVENT_TYPE__ZDM_CONNECTION_CHANGED = 2,
    CONMON_CLIENT_EVENT_TYPE__LOCAL_CONNECTION_CHANGED = 3,
    CONMON_CLIENT_EVENT_TYPE__LOCAL_READY_CHANGED = 4,
    CONMON_CLIENT_EVENT_TYPE__REMOTE_READY_CHANGED = 5,
    CONMON_CLIENT_EVENT_TYPE__MAX_BODY_SIZE_CHANGED = 6,
    CONMON_CLIENT_EVENT_TYPE__COUNT = 7
} conmon_client_event_type_t;

extern const conmon_uint16_map_t CONMON_CHANNEL_TYPE_STRINGS[];
extern const conmon_uint16_map_t CONMON_RXSTATUS_STRINGS[];
extern const conmon_uint16_map_t CONMON_CLIENT_EVENT_TYPE_STRINGS[];

/* One remembered message of a window. */
typedef struct conmon_message_info {
    uint16_t seqnum;
    conmon_instance_id_t instance_id;
    conmon_network_mask_t network_mask;
    kvo_sockaddr_t addresses[CONMON_MAX_NETWORKS];
    kvo_utime_t timestamp;
} conmon_message_info_t;

typedef struct conmon_message_window {
    uint16_t num_messages;
    uint16_t timeout_secs;
    uint16_t next_message;
    conmon_message_info_t *messages;
} conmon_message_window_t;

/* Head accessors: no validation; the receivers check _size against what arrived. */
uint16_t conmon_message_head_get_message_class(const conmon_message_head_t *head);
uint16_t conmon_message_head_get_seqnum(const conmon_message_head_t *head);
uint16_t conmon_message_head_get_process_id(const conmon_message_head_t *head);
/* _size minus 24, modulo 65536. */
uint16_t conmon_message_head_get_body_size(const conmon_message_head_t *head);
const conmon_device_id_t *conmon_message_head_get_source_id(const conmon_message_head_t *head);
const conmon_vendor_id_t *conmon_message_head_get_vendor_id(const conmon_message_head_t *head);
void conmon_message_head_get_instance_id(const conmon_message_head_t *head,
                                         conmon_instance_id_t *instance_id);

kvo_bool_t conmon_vendor_id_equals(const conmon_vendor_id_t *a, const conmon_vendor_id_t *b);

/* Text forms: always terminated within len (len 0 writes nothing); an item that does not fit is
 * cut off and the items after it are dropped. Each returns buf. */
char *conmon_device_id_to_string(const conmon_device_id_t *id, char *buf, size_t len);
char *conmon_vendor_id_to_string(const conmon_vendor_id_t *id, char *buf, size_t len);
char *conmon_instance_id_to_string(const conmon_instance_id_t *id, char *buf, size_t len);
char *conmon_networks_to_string(const conmon_networks_t *networks, char *buf, size_t len);
/* At most two networks are written whatever num_networks says. */
char *conmon_endpoint_addresses_to_string(const conmon_endpoint_addresses_t *addresses, char *buf,
                                          size_t len);
char *conmon_subscription_infos_to_string(uint16_t num, const conmon_subscription_info_t *infos, char *buf,
                                          size_t len);
void conmon_log_message(kvo_log_t *log, kvo_loglevel_t level, const conmon_message_t *message,
                        const char *prefix);
char *conmon_error_message(kvo_error_t result, kvo_errbuf_t errbuf);

/* Null for a value without a row. */
const char *conmon_channel_type_to_string(conmon_channel_type_t type);
const char *conmon_rxstatus_to_string(conmon_rxstatus_t status);
const char *conmon_client_event_type_to_string(conmon_client_event_type_t type);
/* CONMON_CHANNEL_TYPE_NONE when no row's text equals name exactly. */
conmon_channel_type_t conmon_channel_type_from_string(const char *name);

/* str_buf holds CONMON_DEVICE_ID_STRLEN + 1 bytes; null for null arguments. */
char *conmon_device_id_to_str(const conmon_device_id_t *dev_id, char *str_buf);
/* Null unless the first 16 characters of buf are hex digits (len at least 16). */
conmon_device_id_t *conmon_device_id_from_buf(conmon_device_id_t *dev_id, const char *buf, size_t len);
/* Leading white space and a "0x" prefix are skipped, then as conmon_device_id_from_buf. */
conmon_device_id_t *conmon_device_id_from_str(conmon_device_id_t *dev_id, const char *str);

int conmon_address_compare(const conmon_address_t *a, const conmon_address_t *b);
/* Network counts above two are compared as two. */
int conmon_endpoint_addresses_compare(const conmon_endpoint_addresses_t *a,
                                      const conmon_endpoint_addresses_t *b);

/* Null for a window_size of 0 or when memory runs out. */
conmon_message_window_t *conmon_message_window_new(uint16_t window_size, uint16_t timeout_secs);
void conmon_message_window_delete(conmon_message_window_t *window);
/* 1: new, deliver it; 0: a duplicate. A network_id above 1 (or a null window) leaves the window
 * untouched and gives 1, so that the message is not lost. */
int conmon_message_window_add(conmon_message_window_t *window, const conmon_instance_id_t *instance_id,
                              uint16_t seqnum, uint16_t network_id, const kvo_sockaddr_t *address,
                              const kvo_utime_t *now);

#ifdef __cplusplus
}
#endif

#endif
