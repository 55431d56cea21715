/* Receive channel messages: channel entries of the receive query response, subscription entries
 * of the subscribe and unsubscribe requests, relabel entries and channel status entries. All are
 * entries of array messages; strings and records they point at lie behind the entries. */
#ifndef ZRCP_RXCHANNEL_H
#define ZRCP_RXCHANNEL_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_byteorder.h"
#include "zgcp.h"
#include "zrcp_channel_format.h"
#include "zrcp_head.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receive channel entry (20 bytes). */
typedef struct zrcp_204_rx_channel {
    uint8_t _chan_id[2];
    uint8_t _flags[2];
    uint8_t _format[2];  /* raw offset */
    uint8_t _channel[2]; /* raw offset */
    uint8_t _host[2];    /* raw offset */
    uint8_t _label[2];   /* raw offset */
    uint8_t _connections_supported;
    uint8_t _connections_active;
    uint8_t _status[2];
    uint8_t _connection_status[2]; /* raw offset */
    uint8_t _extra[2];             /* raw offset */
} zrcp_204_rx_channel_t;
typedef zrcp_204_rx_channel_t zrcp_rx_channel_t;

#define ZRCP_RX_CHANNEL_SIZE 20u

enum {
    ZRCP_RX_CHANNEL_FLAG_REDUNDANCY_ENABLED = 0x1,
    ZRCP_RX_CHANNEL_FLAG_UNICAST_ENABLED = 0x2,
    ZRCP_RX_CHANNEL_FLAG_MULTICAST_ENABLED = 0x4,
    ZRCP_RX_CHANNEL_FLAG_LOOPBACK_OK = 0x8,
    ZRCP_RX_CHANNEL_FLAG_MUTED = 0x10,
    ZRCP_RX_CHANNEL_FLAG_DISABLED = 0x20,
    ZRCP_RX_CHANNEL_FLAG_CHANNEL_RDONLY = 0x40,
    ZRCP_RX_CHANNEL_FLAG_SUPPORTS_DBU = 0x100,
    ZRCP_RX_CHANNEL_FLAG_FLOWSUB = 0x200,
    ZRCP_RX_CHANNEL_FLAG_NAME_RDONLY = 0x400
};

/* Receive status (the entry's _status and the per-connection status bytes). */
typedef uint8_t zrcp_rx_status_t;
enum {
    ZRCP_RX_STATUS_NONE = 0,
    ZRCP_RX_STATUS_UNRESOLVED = 1,
    ZRCP_RX_STATUS_RESOLVED = 2,
    ZRCP_RX_STATUS_RESOLVE_FAIL = 3,
    ZRCP_RX_STATUS_LOOPBACK = 4,
    ZRCP_RX_STATUS_IN_PROGRESS = 8,
    ZRCP_RX_STATUS_DYNAMIC = 9,
    ZRCP_RX_STATUS_UNICAST = 9,
    ZRCP_RX_STATUS_STATIC = 10,
    ZRCP_RX_STATUS_MULTICAST = 10,
    ZRCP_RX_STATUS_NO_CONNECTION = 15,
    ZRCP_RX_STATUS_CHANNEL_FORMAT = 16,
    ZRCP_RX_STATUS_BUNDLE_FORMAT = 17,
    ZRCP_RX_STATUS_NO_RX = 18,
    ZRCP_RX_STATUS_RX_FAIL = 19,
    ZRCP_RX_STATUS_NO_TX = 20,
    ZRCP_RX_STATUS_TX_FAIL = 21,
    ZRCP_RX_STATUS_QOS_FAIL_RX = 22,
    ZRCP_RX_STATUS_QOS_FAIL = 22,
    ZRCP_RX_STATUS_QOS_FAIL_TX = 23,
    ZRCP_RX_STATUS_TX_REJECTED_ADDR = 24,
    ZRCP_RX_STATUS_INVALID_MSG = 25,
    ZRCP_RX_STATUS_CHANNEL_LATENCY = 26,
    ZRCP_RX_STATUS_CLOCK_DOMAIN = 27,
    ZRCP_RX_STATUS_UNSUPPORTED = 28,
    ZRCP_RX_STATUS_RX_LINK_DOWN = 29,
    ZRCP_RX_STATUS_TX_LINK_DOWN = 30,
    ZRCP_RX_STATUS_DYNAMIC_PROTOCOL = 31,
    ZRCP_RX_STATUS_INVALID_CHANNEL = 32,
    ZRCP_RX_STATUS_TEMPLATE_MISMATCH_DEVICE = 64,
    ZRCP_RX_STATUS_TEMPLATE_MISMATCH_FORMAT = 65,
    ZRCP_RX_STATUS_TEMPLATE_MISSING_CHANNEL = 66,
    ZRCP_RX_STATUS_TEMPLATE_MISMATCH_CONFIG = 67,
    ZRCP_RX_STATUS_TEMPLATE_FULL = 68,
    ZRCP_RX_STATUS_SYSTEM_FAIL = 255,
    ZRCP_RX_STATUS_FLAG_NO_ADVERT = 0x100,
    ZRCP_RX_STATUS_FLAG_NO_ZBCP = 0x200
};

/* Older names of some of the values. */
enum {
    ZRCP_RX_chan_err_None = 0,
    ZRCP_RX_chan_err_Unresolved = 1,
    ZRCP_RX_chan_err_Resolve_fail = 3,
    ZRCP_RX_chan_err_In_progress = 8,
    ZRCP_RX_chan_err_Connected = 9,
    ZRCP_RX_chan_err_No_connection = 15,
    ZRCP_RX_chan_err_Channel_format = 16,
    ZRCP_RX_chan_err_Bundle_format = 17,
    ZRCP_RX_chan_err_RX_bund = 18,
    ZRCP_RX_chan_err_TX_bund = 20,
    ZRCP_RX_chan_err_QoS = 22,
    ZRCP_RX_chan_err_System = 255
};

/* Connections are the bits of an 8-bit map: interface indexes 0 to 7. */
#define ZRCP_RX_CHANNEL_MAX_CONNECTIONS 8u
/* Returned for a connection without a status. */
#define ZRCP_RX_CHANNEL_CONNECTION_STATUS_NONE 255u

/* Extra segment: head, level in dBu (signed), physical id, padding. */
typedef struct zrcp_rx_channel_extra {
    zgcp_extensible_data_t _head;
    uint8_t _dbu[2];
    uint8_t _physical_id[2];
    uint8_t _pad[2];
} zrcp_rx_channel_extra_t;

#define ZRCP_RX_CHANNEL_EXTRA_OFFSET_HEAD 0
#define ZRCP_RX_CHANNEL_EXTRA_OFFSET_DBU 1
#define ZRCP_RX_CHANNEL_EXTRA_OFFSET_PHYSICAL_ID 2
#define ZRCP_RX_CHANNEL_EXTRA_SIZE 4

/* Subscription entry (6 bytes); both offsets 0 means unsubscribe. */
typedef struct zrcp_204_rx_subscription {
    uint8_t _chan_id[2];
    uint8_t _channel[2]; /* raw offset */
    uint8_t _host[2];    /* raw offset */
} zrcp_204_rx_subscription_t;
typedef zrcp_204_rx_subscription_t zrcp_rx_subscription_t;

#define ZRCP_RX_SUBSCRIPTION_SIZE 6u

/* Relabel entry (4 bytes); label 0 clears the name. */
typedef struct zrcp_channel_label {
    uint8_t _id[2];
    uint8_t _label[2]; /* raw offset */
} zrcp_channel_label_t;

#define ZRCP_CHANNEL_LABEL_SIZE 4u

/* Channel status entry (10 bytes). */
typedef struct zrcp_rx_channel_status {
    uint8_t _chan_id[2];
    uint8_t _status[2];
    uint8_t _physical_id[2];
    uint8_t _connections_supported;
    uint8_t _connections_active;
    uint8_t _connection_status[2]; /* raw offset */
} zrcp_rx_channel_status_t;

#define ZRCP_RX_CHANNEL_STATUS_SIZE 10u

/* Building: start the message with zgcp_array_msg_buffer_init(buf, n, entry size). Each
 * builder gives the entry, or NULL when no reserved entry is left or the packet has no room. */
zrcp_204_rx_channel_t *zrcp_204_rx_channels_alloc(zgcp_packet_buf_t *buf, zrcp_id_t chan_id);
void zrcp_204_rx_channel_set_flags(zrcp_204_rx_channel_t *entry, uint16_t flags);
void zrcp_204_rx_channel_set_status(zrcp_204_rx_channel_t *entry, uint16_t status);
void zrcp_204_rx_channel_set_format(zrcp_204_rx_channel_t *entry, zgcp_raw_offset_t format);
void zrcp_204_rx_channel_set_label(zrcp_204_rx_channel_t *entry, zgcp_raw_offset_t label);
void zrcp_204_rx_channel_set_subscription(zrcp_204_rx_channel_t *entry, zgcp_raw_offset_t channel,
                                          zgcp_raw_offset_t host);
void zrcp_204_rx_channel_set_connections(zrcp_204_rx_channel_t *entry, uint8_t supported, uint8_t active);
/* False for an interface outside the 8-bit map or not supported, or no room. */
bool zrcp_204_rx_channel_set_connection_status_for_intf(zrcp_204_rx_channel_t *entry, zgcp_packet_buf_t *buf,
                                                        zrcp_rx_status_t status, unsigned intf);
zrcp_rx_channel_extra_t *zrcp_rx_channel_alloc_extra(zrcp_204_rx_channel_t *entry, zgcp_packet_buf_t *buf,
                                                     unsigned words);
/* To carry both, set the physical id first (its 3-word segment holds the level too). */
zrcp_rx_channel_extra_t *zrcp_rx_channel_set_dbu(zrcp_204_rx_channel_t *entry, zgcp_packet_buf_t *buf,
                                                 int16_t dbu);
zrcp_rx_channel_extra_t *zrcp_rx_channel_set_physical_id(zrcp_204_rx_channel_t *entry, zgcp_packet_buf_t *buf,
                                                         zrcp_id_t id);

zrcp_204_rx_subscription_t *zrcp_204_rx_sub_req_alloc(zgcp_packet_buf_t *buf, zrcp_id_t chan_id,
                                                      zgcp_raw_offset_t sub_chan, zgcp_raw_offset_t sub_host);
/* The offset of a string equal to name (ignoring case) that an earlier subscription entry of
 * this message refers to; else, with alloc, the name stored; else 0. */
zgcp_raw_offset_t zrcp_204_rx_sub_req_find_name(zgcp_packet_buf_t *buf, const char *name, bool alloc);
/* Both names absent or empty: an unsubscribe entry; only one of them: NULL. NULL (and nothing
 * added) when a name cannot be stored. */
zrcp_204_rx_subscription_t *zrcp_204_rx_sub_req_alloc_str(zgcp_packet_buf_t *buf, zrcp_id_t chan_id,
                                                          const char *channel_name, const char *device_name);

/* NULL for channel 0. */
zrcp_channel_label_t *zrcp_204_rx_relabel_alloc(zgcp_packet_buf_t *buf, zrcp_id_t chan_id,
                                                zgcp_raw_offset_t label_offset);
/* A null label clears the name; an empty one stores an empty string. */
zrcp_channel_label_t *zrcp_204_rx_relabel_alloc_with_label(zgcp_packet_buf_t *buf, zrcp_id_t chan_id,
                                                           const char *label);

zrcp_rx_channel_status_t *zrcp_rx_channel_status_alloc(zgcp_packet_buf_t *buf, zrcp_id_t chan_id);
void zrcp_rx_channel_status_set_connections(zrcp_rx_channel_status_t *entry, uint8_t supported,
                                            uint8_t active);
void zrcp_rx_channel_status_set_status(zrcp_rx_channel_status_t *entry, uint16_t status,
                                       zrcp_id_t physical_id);
/* False for an interface outside the 8-bit map or not supported, or no room. */
bool zrcp_rx_channel_status_set_connection_status_for_intf(zrcp_rx_channel_status_t *entry,
                                                           zgcp_packet_buf_t *buf, zrcp_rx_status_t status,
                                                           unsigned intf);

/* Reading a received message. Entries come from the *_at_index readers, which check that the
 * packet holds them; strings and records are resolved behind the entries. */
/* The readers a receive query response is walked with, per channel, are inline. */
static inline const zrcp_204_rx_channel_t *zrcp_204_rx_channels_at_index(const zgcp_packet_t *packet,
                                                                         unsigned i)
{
    return (const zrcp_204_rx_channel_t *)zgcp_array_msg_entry_at_index(packet, i, ZRCP_RX_CHANNEL_SIZE);
}
static inline zrcp_id_t zrcp_204_rx_channel_id(const zrcp_204_rx_channel_t *entry)
{
    return entry ? kvo_load_be16(entry->_chan_id) : 0;
}
static inline uint16_t zrcp_204_rx_channel_flags(const zrcp_204_rx_channel_t *entry)
{
    return entry ? kvo_load_be16(entry->_flags) : 0;
}
static inline uint16_t zrcp_204_rx_channel_status(const zrcp_204_rx_channel_t *entry)
{
    return entry ? kvo_load_be16(entry->_status) : 0;
}
static inline uint8_t zrcp_204_rx_channel_connections_supported(const zrcp_204_rx_channel_t *entry)
{
    return entry ? entry->_connections_supported : 0;
}
static inline uint8_t zrcp_204_rx_channel_connections_active(const zrcp_204_rx_channel_t *entry)
{
    return entry ? entry->_connections_active : 0;
}
/* Records and strings an entry names lie behind the entries in use. */
static inline const zrcp_channel_format_t *zrcp_204_rx_channel_format(const zrcp_204_rx_channel_t *entry,
                                                                      const zgcp_packet_t *packet)
{
    return entry ? zrcp_channel_format_resolve(packet, zgcp_raw_offset_load(entry->_format),
                                               zgcp_array_msg_size(packet, ZRCP_RX_CHANNEL_SIZE))
                 : NULL;
}
static inline const char *zrcp_204_rx_channel_label(const zrcp_204_rx_channel_t *entry,
                                                    const zgcp_packet_t *packet)
{
    return entry ? zgcp_array_msg_buffer_get_string(packet, zgcp_raw_offset_load(entry->_label),
                                                    ZRCP_RX_CHANNEL_SIZE)
                 : NULL;
}
static inline const char *zrcp_204_rx_channel_sub_channel(const zrcp_204_rx_channel_t *entry,
                                                          const zgcp_packet_t *packet)
{
    return entry ? zgcp_array_msg_buffer_get_string(packet, zgcp_raw_offset_load(entry->_channel),
                                                    ZRCP_RX_CHANNEL_SIZE)
                 : NULL;
}
static inline const char *zrcp_204_rx_channel_sub_host(const zrcp_204_rx_channel_t *entry,
                                                       const zgcp_packet_t *packet)
{
    return entry ? zgcp_array_msg_buffer_get_string(packet, zgcp_raw_offset_load(entry->_host),
                                                    ZRCP_RX_CHANNEL_SIZE)
                 : NULL;
}
/* The status bytes (one per connection up to the highest supported one), or NULL. */
const zrcp_rx_status_t *zrcp_204_rx_channel_connection_status(const zrcp_204_rx_channel_t *entry,
                                                              const zgcp_packet_t *packet);
/* The status of one connection; 255 when it is outside the map, unsupported or absent. */
zrcp_rx_status_t zrcp_204_rx_channel_connection_status_for_intf(const zrcp_204_rx_channel_t *entry,
                                                                const zgcp_packet_t *packet, unsigned intf);
/* The extra segment's fields: false when there is no segment or it does not cover the field. */
bool zrcp_rx_channel_dbu(const zrcp_204_rx_channel_t *entry, const zgcp_packet_t *packet, int16_t *dbu);
bool zrcp_rx_channel_physical_id(const zrcp_204_rx_channel_t *entry, const zgcp_packet_t *packet,
                                 zrcp_id_t *id);

const zrcp_204_rx_subscription_t *zrcp_204_rx_sub_req_at_index(const zgcp_packet_t *packet, unsigned i);
zrcp_id_t zrcp_204_rx_subscription_id(const zrcp_204_rx_subscription_t *entry);
const char *zrcp_204_rx_subscription_channel(const zrcp_204_rx_subscription_t *entry,
                                             const zgcp_packet_t *packet);
const char *zrcp_204_rx_subscription_host(const zrcp_204_rx_subscription_t *entry,
                                          const zgcp_packet_t *packet);

const zrcp_channel_label_t *zrcp_204_rx_relabel_at_index(const zgcp_packet_t *packet, unsigned i);
zrcp_id_t zrcp_channel_label_id(const zrcp_channel_label_t *entry);
/* NULL when the entry clears the name or the string does not resolve. */
const char *zrcp_channel_label_label(const zrcp_channel_label_t *entry, const zgcp_packet_t *packet);

const zrcp_rx_channel_status_t *zrcp_rx_channel_status_at_index(const zgcp_packet_t *packet, unsigned i);
zrcp_id_t zrcp_rx_channel_status_id(const zrcp_rx_channel_status_t *entry);
uint16_t zrcp_rx_channel_status_status(const zrcp_rx_channel_status_t *entry);
zrcp_id_t zrcp_rx_channel_status_physical_id(const zrcp_rx_channel_status_t *entry);
zrcp_rx_status_t zrcp_rx_channel_status_connection_status_for_intf(const zrcp_rx_channel_status_t *entry,
                                                                   const zgcp_packet_t *packet,
                                                                   unsigned intf);

#ifdef __cplusplus
}
#endif

#endif
