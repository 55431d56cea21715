/* Node messages: the router query response, the router relabel request, the receive address
 * query response, the identity response, the reload-defaults response and the soft-limit
 * message. Offsets are from the packet start; every multi-byte field is big-endian. */
#ifndef ZRCP_NODE_H
#define ZRCP_NODE_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_sockaddr.h"
#include "zgcp.h"
#include "zrcp_sockaddr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Router query response (48 bytes). */
typedef struct zrcp_node_query_resp {
    zgcp_head_t head;
    uint8_t _flags[2];
    uint8_t _ntxchan[2];
    uint8_t _nrxchan[2];
    uint8_t _ntxalias[2];
    uint8_t _ntxslots[2];
    uint8_t _nrxslots[2];
    uint8_t _max_txbund[2];
    uint8_t _max_rxbund[2];
    uint8_t _max_alias[2];
    uint8_t _max_chan_alias[2];
    uint8_t _nintf[2];
    uint8_t _status[4];
    uint8_t _per_rxflow_error_flags[2];
    uint8_t _per_rxflow_error_fields[2];
    uint8_t _rxflow_error_subseconds_range[4];
    uint8_t media_resources[2]; /* raw offset */
    uint8_t max_display_group_id[2];
} zrcp_node_query_resp_t;

#define ZRCP_NODE_QUERY_RESP_SIZE 48u

enum {
    ZRCP_NODE_FLAG_EDIT_NAME = 0x1,
    ZRCP_NODE_FLAG_EDIT_TX = 0x4,
    ZRCP_NODE_FLAG_EDIT_RX = 0x8,
    ZRCP_NODE_FLAG_EDIT_ALIAS = 0x10,
    ZRCP_NODE_FLAG_EDIT_STATIC = 0x20,
    ZRCP_NODE_FLAG_UNICAST = 0x40,
    ZRCP_NODE_FLAG_MULTICAST = 0x80,
    ZRCP_NODE_FLAG_IDENTITY = 0x100,
    ZRCP_NODE_FLAG_DBU = 0x200,
    ZRCP_NODE_FLAG_FLOWSUB = 0x400,
    ZRCP_NODE_FLAG_ZBCP_QUERY = 0x800,
    ZRCP_NODE_FLAG_MEDIA = 0x1000,
    ZRCP_NODE_FLAG_HAS_FLOW_ENCRYPTION = 0x2000,
    ZRCP_NODE_FLAG_DISABLED = 0x8000,
    ZRCP_NODE_FLAGS_SIMPLE = 0x19,
    ZRCP_NODE_FLAGS_FULL = 0x39,
    ZRCP_NODE_FLAGS_ALLCAST = 0xc0
};

#define ZRCP_NODE_ERR_FLAG_DISABLED 0x1u
#define ZRCP_NODE_ERR_FLAG_LOCKDOWN 0x2u
#define ZRCP_NODE_ERR_FLAG_LOCK 0x4u
#define ZRCP_NODE_ERR_FLAG_CONFIG_LOCK 0x8u
#define ZRCP_NODE_ERR_FLAG_NAME 0x20000u
#define ZRCP_NODE_ERR_FLAG_UNKNOWN 0x80000000u

/* Packet size 48, fields in wire order, offsets 36 to 47 zeroed. NULL when there is no room. */
zrcp_node_query_resp_t *zrcp_node_query_response_init(zgcp_packet_buf_t *buf, uint16_t ntxchans,
                                                      uint16_t nrxchans, uint16_t ntxalias, uint16_t ntxslots,
                                                      uint16_t nrxslots, uint16_t max_txbund,
                                                      uint16_t max_rxbund, uint16_t max_alias,
                                                      uint16_t max_chan_alias, uint16_t nintf, uint16_t flags,
                                                      uint32_t status);
void zrcp_node_query_response_set_max_display_group_id(zrcp_node_query_resp_t *resp, uint16_t id);

/* Readers: 0 for a field the packet does not hold, or below the field's version gate. */
uint16_t zrcp_node_query_flags(const zgcp_packet_t *packet);
uint16_t zrcp_node_query_tx_channels(const zgcp_packet_t *packet);
uint16_t zrcp_node_query_rx_channels(const zgcp_packet_t *packet);
uint16_t zrcp_node_query_tx_aliases(const zgcp_packet_t *packet);
uint16_t zrcp_node_query_tx_slots(const zgcp_packet_t *packet);
uint16_t zrcp_node_query_rx_slots(const zgcp_packet_t *packet);
uint16_t zrcp_node_query_tx_max_bund(const zgcp_packet_t *packet);
uint16_t zrcp_node_query_rx_max_bund(const zgcp_packet_t *packet);
uint16_t zrcp_node_query_tx_max_aliases(const zgcp_packet_t *packet);
uint16_t zrcp_node_query_tx_max_chan_aliases(const zgcp_packet_t *packet);
uint16_t zrcp_node_query_intfs(const zgcp_packet_t *packet);
uint32_t zrcp_node_query_status(const zgcp_packet_t *packet);
uint16_t zrcp_node_query_per_rxflow_error_flags(const zgcp_packet_t *packet);
uint16_t zrcp_node_query_per_rxflow_error_fields(const zgcp_packet_t *packet);
uint16_t zrcp_node_query_max_display_group_id(const zgcp_packet_t *packet);

/* Router relabel request: the name and its NUL at offset 10; false (packet unchanged) for a
 * null name, one of more than 31 characters, or no room. */
bool zrcp_node_relabel_req_init(zgcp_packet_buf_t *buf, const char *label);
/* The name of a relabel request, or NULL when the packet holds no terminated name of at most
 * 31 characters. */
const char *zrcp_node_relabel_req_label(const zgcp_packet_t *packet);

/* Receive address query response: _pad (capacity while building, at most 20), _count, then the
 * raw offsets of IPv4 address records whose port carries the interface index. */
typedef struct zrcp_addr_query_response {
    zgcp_head_t _head;
    uint8_t _pad;
    uint8_t _count;
    uint8_t _addr[1][2]; /* raw offsets */
} zrcp_addr_query_response_t;

#define ZRCP_ADDR_QUERY_MAX_ADDRS 20u

/* The packet size 12 + 2 * naddr (slots zeroed), or 0 for more than 20 addresses or no room. */
zgcp_size_t zrcp_addr_query_resp_init(zgcp_packet_buf_t *buf, unsigned naddr);
/* Appends {size 8, family INET, port = intf, address} and records it; its raw offset, or 0 for
 * a null address, a full list or no room. */
zgcp_raw_offset_t zrcp_addr_query_resp_inaddr_add(zgcp_packet_buf_t *buf, const kvo_inaddr_t *addr,
                                                  uint16_t intf);
/* _count, clamped to the slots the packet holds. */
unsigned zrcp_addr_query_resp_count(const zgcp_packet_t *packet);
/* Address i, a whole IPv4 or IPv6 record; NULL otherwise. */
const zrcp_sockaddr_t *zrcp_addr_query_resp_addr(const zgcp_packet_t *packet, unsigned i);

/* Identity response. */
typedef struct zrcp_identity_query_response {
    zgcp_head_t _head;
    uint8_t _body_size[2];
    uint8_t _name[2];         /* raw offset */
    uint8_t _version[2];      /* raw offset */
    uint8_t _router_info[2];  /* raw offset */
    uint8_t _router_debug[2]; /* raw offset */
    uint8_t _release_id[2];   /* raw offset */
    uint8_t _platform[2];     /* raw offset */
    uint8_t _timestamp[2];    /* raw offset */
    uint8_t _build_id[2];     /* raw offset */
} zrcp_identity_query_response_t;

typedef struct zrcp_identity_query_response_name {
    zgcp_extensible_data_t _head; /* _size 5 words */
    uint8_t _name[2];             /* raw offset */
    uint8_t _default[2];          /* raw offset */
    uint8_t _advertised[2];       /* raw offset */
    uint8_t _domain[2];           /* raw offset */
} zrcp_identity_query_response_name_t;

typedef struct zrcp_identity_query_response_version {
    zgcp_extensible_data_t _head; /* _size 10, _block 10 */
    uint8_t _pad[2];
    uint8_t _router[4];
    uint8_t _zrcp_native[2];
    uint8_t _zrcp_min[2];
    uint8_t _zbcp_native[2];
    uint8_t _zbcp_min[2];
    uint8_t _zrcp3_native[2];
    uint8_t _zrcp3_min[2];
} zrcp_identity_query_response_version_t;

/* The layout as the device writes it (124 bytes). */
typedef struct zrcp_identity_query_response_internal {
    zrcp_identity_query_response_t head;
    zrcp_identity_query_response_name_t name;
    uint8_t _pad[2];
    zrcp_identity_query_response_version_t version;
    char name_buf[32];
    char default_buf[32];
} zrcp_identity_query_response_internal_t;

#define ZRCP_IDENTITY_BODY_SIZE 28u
#define ZRCP_IDENTITY_NAME_OFFSET 28u
#define ZRCP_IDENTITY_VERSION_OFFSET 40u
#define ZRCP_IDENTITY_NAME_BUF_OFFSET 60u
#define ZRCP_IDENTITY_DEFAULT_BUF_OFFSET 92u
#define ZRCP_IDENTITY_INTERNAL_SIZE 124u

/* Zeroes offsets 10 to 123 and writes the fixed part (packet size 124); NULL when there is no
 * room. */
zrcp_identity_query_response_t *
zrcp_identity_query_response_init(zgcp_packet_buf_t *buf, uint32_t router_vers, zgcp_version_t zrcp_min);
/* Names; false only when an advertised name of its own could not be appended (its offset is
 * then 0). */
bool zrcp_identity_query_response_set_names(zgcp_packet_buf_t *buf, const char *name,
                                            const char *default_name, const char *advert_name);
bool zrcp_identity_query_response_set_domain(zgcp_packet_buf_t *buf, const char *domain);
bool zrcp_identity_query_response_set_info(zgcp_packet_buf_t *buf, const char *text);
bool zrcp_identity_query_response_set_debug(zgcp_packet_buf_t *buf, const char *text);
bool zrcp_identity_query_response_set_release_id(zgcp_packet_buf_t *buf, const char *text);
bool zrcp_identity_query_response_set_platform(zgcp_packet_buf_t *buf, const char *text);
bool zrcp_identity_query_response_set_timestamp(zgcp_packet_buf_t *buf, const char *text);
bool zrcp_identity_query_response_set_build_id(zgcp_packet_buf_t *buf, const char *text);
bool zrcp_identity_query_response_set_zbcp_versions(zgcp_packet_buf_t *buf, zgcp_version_t native,
                                                    zgcp_version_t min);
bool zrcp_identity_query_response_set_zrcp_version(zgcp_packet_buf_t *buf, zgcp_version_t native);

/* Reading. The segments come from the resolvers below (or any resolver that covers the
 * segment's _size words); field readers give NULL or 0 for a field the segment is too short
 * to hold. */
const zrcp_identity_query_response_name_t *zrcp_identity_query_response_name_segment(const zgcp_packet_t *p,
                                                                                     uint32_t lower_bound);
const zrcp_identity_query_response_version_t *
zrcp_identity_query_response_version_segment(const zgcp_packet_t *p, uint32_t lower_bound);
const char *zrcp_identity_query_response_name_name(const zgcp_packet_t *p,
                                                   const zrcp_identity_query_response_name_t *d);
const char *zrcp_identity_query_response_name_default(const zgcp_packet_t *p,
                                                      const zrcp_identity_query_response_name_t *d);
const char *zrcp_identity_query_response_name_advertised(const zgcp_packet_t *p,
                                                         const zrcp_identity_query_response_name_t *d);
const char *zrcp_identity_query_response_name_domain(const zgcp_packet_t *p,
                                                     const zrcp_identity_query_response_name_t *d);
uint32_t zrcp_identity_query_response_version_router(const zrcp_identity_query_response_version_t *d);
zgcp_version_t
zrcp_identity_query_response_version_zrcp_native(const zrcp_identity_query_response_version_t *d);
zgcp_version_t zrcp_identity_query_response_version_zrcp_min(const zrcp_identity_query_response_version_t *d);
zgcp_version_t
zrcp_identity_query_response_version_zbcp_native(const zrcp_identity_query_response_version_t *d);
zgcp_version_t zrcp_identity_query_response_version_zbcp_min(const zrcp_identity_query_response_version_t *d);

/* The descriptive texts, by the position of their offset in the body. */
typedef enum zrcp_identity_text {
    ZRCP_IDENTITY_TEXT_ROUTER_INFO = 16,
    ZRCP_IDENTITY_TEXT_ROUTER_DEBUG = 18,
    ZRCP_IDENTITY_TEXT_RELEASE_ID = 20,
    ZRCP_IDENTITY_TEXT_PLATFORM = 22,
    ZRCP_IDENTITY_TEXT_TIMESTAMP = 24,
    ZRCP_IDENTITY_TEXT_BUILD_ID = 26
} zrcp_identity_text_t;

/* The text, or NULL when absent or not a terminated string at or after lower_bound. */
const char *zrcp_identity_query_response_text(const zgcp_packet_t *p, zrcp_identity_text_t which,
                                              uint32_t lower_bound);

/* Reload-defaults response: a base array at offset 10 holding the offsets of the transmit and
 * receive arrays of presentation ids. KVO_ERR_NOBUFS when an array cannot be appended (also for
 * a side without channels: an empty array cannot be stored). */
kvo_error_t zrcp_reload_defaults_response_init(zgcp_packet_buf_t *p, uint16_t num_physical_tx_channels,
                                               const uint16_t *tx_channel_presentation_ids,
                                               uint16_t num_physical_rx_channels,
                                               const uint16_t *rx_channel_presentation_ids);
/* *num is the capacity of the id array on entry and the count on return; min(capacity, count)
 * ids are copied in host order. */
kvo_error_t zrcp_reload_defaults_response_parse(const zgcp_packet_t *p, uint16_t *num_physical_tx_channels,
                                                uint16_t *tx_channel_presentation_ids,
                                                uint16_t *num_physical_rx_channels,
                                                uint16_t *rx_channel_presentation_ids);

/* Soft-limit message (32 bytes). */
typedef struct zrcp_soft_limit_data {
    uint8_t _has_field[4];
    uint8_t _limited[4];
    uint8_t _ntxchan[2];
    uint8_t _nrxchan[2];
    uint8_t _sample_rate[4];
} zrcp_soft_limit_data_t;

typedef struct zrcp_soft_limit_overlay {
    zgcp_head_t head;
    uint8_t _flags[2];
    uint8_t _data[2]; /* raw offset */
    uint8_t _pad[2];
    zrcp_soft_limit_data_t data;
} zrcp_soft_limit_overlay_t;

#define ZRCP_SOFTLIMIT_FIELD_TX_CHANNELS 1u
#define ZRCP_SOFTLIMIT_FIELD_RX_CHANNELS 2u
#define ZRCP_SOFTLIMIT_FIELD_SAMPLE_RATE 4u
#define ZRCP_SOFTLIMIT_FIELDS_ALL 7u
#define ZRCP_SOFT_LIMIT_SIZE 32u

typedef struct zrcp_util_soft_limit {
    uint32_t has_field;
    uint32_t is_limited;
    uint16_t tx_chan;
    uint16_t rx_chan;
    uint32_t sample_rate;
} zrcp_util_soft_limit_t;

/* 32, or 0 when the buffer cannot hold it. */
zgcp_size_t zrcp_soft_limit_init(zgcp_packet_buf_t *buf, const zrcp_util_soft_limit_t *limits);
bool zrcp_soft_limits_from_packet(const zgcp_packet_t *packet, zrcp_util_soft_limit_t *limits);

#ifdef __cplusplus
}
#endif

#endif
