/* Receive bundles (receive flows) as the routing-control protocol carries them: the 2.0.4 record
 * with a bitmap per slot, the fixed 48-byte 2.8.0 record (flag ZRCP_RX_BUNDLE_FLAG_MAP_28) whose
 * channel-to-slot mapping is a chain of slices, the flow status segment and the receive-flow
 * error query.
 *
 * A flow list is an array message of 2-byte raw offsets, one per record (started with
 * zgcp_array_msg_buffer_init(buf, n, 2)); records, addresses, maps and segments lie behind the
 * entries. A message may mix both layouts: validate it (zrcp_rx_bundles_validate) before using
 * the views that zrcp_rx_bundles_get_at_index gives. */
#ifndef ZRCP_RXBUNDLE_H
#define ZRCP_RXBUNDLE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "zgcp.h"
#include "zrcp_aes67.h"
#include "zrcp_channel_format.h"
#include "zrcp_head.h"
#include "zrcp_sockaddr.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ZRCP_RX_BUNDLE_FLAG_AUTO = 0x1,
    ZRCP_RX_BUNDLE_FLAG_SAVE = 0x2,
    ZRCP_RX_BUNDLE_FLAG_TEMPLATE = 0x100,
    ZRCP_RX_BUNDLE_FLAG_SUBSCRIPTION = 0x200,
    ZRCP_RX_BUNDLE_FLAG_MAP_28 = 0x4000,
    ZRCP_RX_BUNDLE_FLAG_PHYS_ID = 0x8000
};
#define ZRCP_RX_BUNDLE_FLAGS__ALL_VALID 0xc303u

/* 2.0.4 record: 20 + 2 * (naddr + nchan) bytes. _data holds naddr address offsets, nchan
 * channel-map offsets and the status-segment offset. */
typedef struct zrcp_204_rx_bundle {
    uint8_t _id[2];
    uint8_t _flags[2];
    zrcp_channel_format_t _format;
    uint8_t _naddr[2];
    uint8_t _nchan[2];
    uint8_t _map_width[2];
    uint8_t _data[1][2];
} zrcp_204_rx_bundle_t;
typedef zrcp_204_rx_bundle_t zrcp_rx_bundle_t;

#define ZRCP_204_RX_BUNDLE_HEAD_SIZE 18u
#define ZRCP_204_RX_BUNDLE_MIN_SIZE 20u

/* A channel map: _map_width 16-bit words; channel n (from 1) is bit (n - 1) % 16 of word
 * (n - 1) / 16, bit 0 the least significant. */
typedef struct zrcp_rx_channel_map {
    uint8_t _word[1][2];
} zrcp_rx_channel_map_t;

/* Flow status segment (16 bytes; 12 from older devices, without the flow class). */
typedef struct zrcp_rx_bundle_status {
    uint8_t _sub[2];
    uint8_t _receiving[2];
    uint8_t _size; /* 16-bit words */
    uint8_t _pad;
    uint8_t _pad1[2];
    uint8_t _latency_ns[4];
    zrcp_flow_class_info_t _flow_class;
} zrcp_rx_bundle_status_t;

#define ZRCP_RX_BUNDLE_STATUS_SIZE 16u
#define ZRCP_RX_BUNDLE_STATUS_MIN_SIZE 12u

/* The channels of a 2.8.0 flow: slot count and the raw offset of the first slice. */
typedef struct zrcp_raw_rx_flow_channels {
    uint8_t nslots[2];
    uint8_t chan_map[2];
} zrcp_raw_rx_flow_channels_t;

/* 2.8.0 record (48 bytes). */
typedef struct zrcp_280_rx_bundle {
    uint8_t bundle_id[2];
    uint8_t flags[2];
    zrcp_channel_format_t format;
    uint8_t naddr[2];
    uint8_t nchan_zero[2];
    uint8_t map_width_zero[2];
    uint8_t addr_offset[2][2];
    uint8_t addr_pad[2];
    uint8_t addr_pad1[4];
    zrcp_flow_class_info_t flow_class;
    uint8_t latency_ns[4];
    zrcp_raw_rx_flow_channels_t channels;
    uint8_t field_flags[4];
    struct {
        uint8_t sub[2];
        uint8_t receiving[2];
    } status;
} zrcp_280_rx_bundle_t;

#define ZRCP_280_RX_BUNDLE_SIZE 48u
#define ZRCP_280_RX_BUNDLE_MAX_ADDRS 2u

/* A slice: channels start_id .. start_id + nchan - 1, one slot byte each (0: not mapped). Its
 * size is 6 + nchan bytes; channel_slot is declared with the smallest even length. */
typedef struct zrcp_280_rx_channel_map {
    uint8_t start_id[2];
    uint8_t nchan[2];
    uint8_t next[2];
    uint8_t channel_slot[2];
} zrcp_280_rx_channel_map_t;

#define ZRCP_280_RX_CHANNEL_MAP_HEAD_SIZE 6u

/* Compatible view of one record of a flow list. */
typedef struct zrcp_rx_bundle_compat {
    const zrcp_204_rx_bundle_t *common;
    const zrcp_204_rx_bundle_t *v2_0;
    const zrcp_280_rx_bundle_t *v2_8;
} zrcp_rx_bundle_compat_t;

/* Slice builder (caller memory): set data, p and map.map/map.len, zero the rest. */
typedef struct zrcp_util_rx_add_channel_map {
    zrcp_raw_rx_flow_channels_t *data;
    zgcp_packet_buf_t *p;
    zrcp_280_rx_channel_map_t *last_map;
    struct {
        uint8_t *map;
        size_t len;
    } map;
    struct {
        uint16_t start_chan;
        uint16_t nchan;
    } sub;
} zrcp_util_rx_add_channel_map_t;

/* Receive-flow error query (16 bytes) and the head of its responses (28 bytes). */
typedef struct zrcp_rx_bundles_error_query {
    zgcp_head_t head;
    uint8_t _flags[2];
    uint8_t _range_start[2];
    uint8_t _range_end[2];
} zrcp_rx_bundles_error_query_t;

#define ZRCP_RX_BUNDLES_ERROR_QUERY_FLAG_CLEAR 1u
#define ZRCP_RX_BUNDLES_ERROR_QUERY_SIZE 16u

typedef struct zrcp_rx_bundles_error_flags {
    zgcp_head_t head;
    uint8_t _array_offset_bytes[2];
    uint8_t _flags[2];
    uint8_t _start_id[2];
    uint8_t _num_bundles[2];
    uint8_t _num_intfs[2];
    uint8_t _timestamp_seconds[4];
    uint8_t _timestamp_subseconds[4];
} zrcp_rx_bundles_error_flags_t;
typedef zrcp_rx_bundles_error_flags_t zrcp_rx_bundles_error_fields_t;

#define ZRCP_RX_BUNDLES_ERROR_RESPONSE_SIZE 28u

/* ---- 2.0.4 layout ---- */

/* Appends a zeroed record and takes the next reserved entry for it. With nchan, one zeroed
 * block of nchan * map_width words holds the maps; when anything cannot be appended, the
 * packet and the entry count are put back and the result is NULL. */
zrcp_204_rx_bundle_t *zrcp_204_rx_bundles_alloc(zgcp_packet_buf_t *buf, zrcp_id_t bund_id,
                                                const zrcp_channel_format_t *format, uint16_t naddr,
                                                uint16_t nchan, uint16_t map_width);
/* Entry i's record (at least 20 bytes); NULL for a 2.8.0 record. */
const zrcp_204_rx_bundle_t *zrcp_204_rx_bundles_at_index(const zgcp_packet_t *packet, unsigned i);
bool zrcp_204_rx_bundles_validate(const zgcp_packet_t *packet);

zrcp_id_t zrcp_204_rx_bundle_id(const zrcp_204_rx_bundle_t *record);
uint16_t zrcp_204_rx_bundle_flags(const zrcp_204_rx_bundle_t *record);
void zrcp_204_rx_bundle_set_flags(zrcp_204_rx_bundle_t *record, uint16_t flags);
uint16_t zrcp_204_rx_bundle_naddr(const zrcp_204_rx_bundle_t *record);
uint16_t zrcp_204_rx_bundle_nchan(const zrcp_204_rx_bundle_t *record);
uint16_t zrcp_204_rx_bundle_map_width(const zrcp_204_rx_bundle_t *record);

/* Readers of a received record: NULL when i is out of range, the slot is 0, the slot or the
 * item is not inside the packet. */
const zrcp_sockaddr_t *zrcp_204_rx_bundle_addr(const zrcp_204_rx_bundle_t *record,
                                               const zgcp_packet_t *packet, unsigned i);
const zrcp_rx_channel_map_t *zrcp_204_rx_bundle_chan_map(const zrcp_204_rx_bundle_t *record,
                                                         const zgcp_packet_t *packet, unsigned i);
/* For a record this buffer's builder made (no bounds check beyond the capacity). */
zrcp_rx_channel_map_t *zrcp_204_rx_bundle_chan_map_editable(zrcp_204_rx_bundle_t *record,
                                                            zgcp_packet_buf_t *buf, unsigned i);
/* A null address clears the slot; false when i is out of range or there is no room. */
bool zrcp_204_rx_bundle_set_addr(zrcp_204_rx_bundle_t *record, zgcp_packet_buf_t *buf, unsigned i,
                                 const zrcp_sockaddr_t *addr);

/* Membership in a map of map_width words: false (nothing set) for channel 0 and for a channel
 * beyond the map. */
bool zrcp_rx_channel_map_has_chan(const zrcp_rx_channel_map_t *map, uint16_t map_width, zrcp_id_t chan_id);
void zrcp_rx_channel_map_set_has_chan(zrcp_rx_channel_map_t *map, uint16_t map_width, zrcp_id_t chan_id);

/* Status segment of a 2.0.4 record: NULL below version 0x2600, for slot 0, or when the slot or
 * the segment's first 12 bytes are not inside the packet. */
const zrcp_rx_bundle_status_t *zrcp_rx_bundle_status(const zrcp_204_rx_bundle_t *record,
                                                     const zgcp_packet_t *packet);
uint16_t zrcp_rx_bundle_status_sub(const zrcp_rx_bundle_status_t *status);
uint16_t zrcp_rx_bundle_status_receiving(const zrcp_rx_bundle_status_t *status);
uint32_t zrcp_rx_bundle_status_latency_ns(const zrcp_rx_bundle_status_t *status);
/* The flow class, read only when the declared segment (at least 8 words) lies inside the
 * packet; ZRCP_FLOW_CLASS_UNDEF otherwise. */
zrcp_flow_class_t zrcp_rx_bundle_status_flow_class(const zrcp_rx_bundle_status_t *status,
                                                   const zgcp_packet_t *packet);
bool zrcp_rx_bundle_status_aes67(const zrcp_rx_bundle_status_t *status, const zgcp_packet_t *packet,
                                 zrcp_util_aes67_flow_info_t *info);
/* Each appends the 16-byte segment on first use; false when there is no room. */
bool zrcp_rx_bundle_set_status(zrcp_204_rx_bundle_t *record, zgcp_packet_buf_t *buf,
                               uint16_t subscription_status, uint16_t is_receiving_bitmap,
                               uint32_t latency_ns);
bool zrcp_rx_bundle_set_flow_class(zrcp_204_rx_bundle_t *record, zgcp_packet_buf_t *buf,
                                   zrcp_flow_class_t flow_class, zgcp_raw_offset_t flow_class_info);
/* A null info sets the info offset to 0. */
bool zrcp_rx_bundle_set_flow_class_aes67(zrcp_204_rx_bundle_t *record, zgcp_packet_buf_t *buf,
                                         const zrcp_util_aes67_flow_info_t *info);

/* ---- 2.8.0 layout ---- */

zrcp_280_rx_bundle_t *zrcp_280_rx_bundles_alloc(zgcp_packet_buf_t *buf, zrcp_id_t bund_id,
                                                const zrcp_channel_format_t *format, uint16_t naddr,
                                                uint16_t nslots);
/* Entry i's record when all 48 bytes are inside the packet and it carries _MAP_28. */
const zrcp_280_rx_bundle_t *zrcp_280_rx_bundles_at_index(const zgcp_packet_t *packet, unsigned i);

zrcp_id_t zrcp_280_rx_bundle_id(const zrcp_280_rx_bundle_t *record);
uint16_t zrcp_280_rx_bundle_flags(const zrcp_280_rx_bundle_t *record);
void zrcp_280_rx_bundle_set_flags(zrcp_280_rx_bundle_t *record, uint16_t flags);
uint16_t zrcp_280_rx_bundle_naddr(const zrcp_280_rx_bundle_t *record);
uint16_t zrcp_280_rx_bundle_nslots(const zrcp_280_rx_bundle_t *record);
uint32_t zrcp_280_rx_bundle_latency_ns(const zrcp_280_rx_bundle_t *record);
void zrcp_280_rx_bundle_set_latency_ns(zrcp_280_rx_bundle_t *record, uint32_t latency_ns);
uint32_t zrcp_280_rx_bundle_field_flags(const zrcp_280_rx_bundle_t *record);
void zrcp_280_rx_bundle_set_field_flags(zrcp_280_rx_bundle_t *record, uint32_t field_flags);
uint16_t zrcp_280_rx_bundle_sub(const zrcp_280_rx_bundle_t *record);
uint16_t zrcp_280_rx_bundle_receiving(const zrcp_280_rx_bundle_t *record);
void zrcp_280_rx_bundle_set_status(zrcp_280_rx_bundle_t *record, uint16_t sub, uint16_t receiving);
zrcp_flow_class_t zrcp_280_rx_bundle_flow_class(const zrcp_280_rx_bundle_t *record);

const zrcp_sockaddr_t *zrcp_280_rx_bundle_addr(const zrcp_280_rx_bundle_t *record,
                                               const zgcp_packet_t *packet, unsigned i);
bool zrcp_280_rx_bundle_set_addr(zrcp_280_rx_bundle_t *record, zgcp_packet_buf_t *buf, unsigned i,
                                 const zrcp_sockaddr_t *addr);
bool zrcp_280_rx_bundle_aes67(const zrcp_280_rx_bundle_t *record, const zgcp_packet_t *packet,
                              zrcp_util_aes67_flow_info_t *info);
bool zrcp_280_rx_bundle_set_flow_class(zrcp_280_rx_bundle_t *record, zrcp_flow_class_t flow_class,
                                       zgcp_raw_offset_t flow_class_info);
bool zrcp_280_rx_bundle_set_flow_class_aes67(zrcp_280_rx_bundle_t *record, zgcp_packet_buf_t *buf,
                                             const zrcp_util_aes67_flow_info_t *info);

/* Slices of a received record. Each slice lies wholly behind the previous one (the builder
 * appends them in order), so a chain that loops or points back ends there. */
const zrcp_280_rx_channel_map_t *zrcp_280_rx_bundle_channel_map(const zrcp_280_rx_bundle_t *record,
                                                                const zgcp_packet_t *packet);
const zrcp_280_rx_channel_map_t *zrcp_280_rx_first_channel_map(const zrcp_raw_rx_flow_channels_t *channels,
                                                               const zgcp_packet_t *packet);
const zrcp_280_rx_channel_map_t *zrcp_280_rx_next_channel_map(const zrcp_280_rx_channel_map_t *slice,
                                                              const zgcp_packet_t *packet);
zrcp_id_t zrcp_280_rx_channel_map_start_id(const zrcp_280_rx_channel_map_t *slice);
uint16_t zrcp_280_rx_channel_map_nchan(const zrcp_280_rx_channel_map_t *slice);
/* The slot channel start_id + i feeds (0: none, or i beyond the slice). */
uint8_t zrcp_280_rx_channel_map_slot(const zrcp_280_rx_channel_map_t *slice, unsigned i);

/* Appends a zeroed slice of nchan rounded up to even and links it. */
zrcp_280_rx_channel_map_t *zrcp_280_rx_flow_channels_add_slice(zrcp_raw_rx_flow_channels_t *channels,
                                                               zgcp_packet_buf_t *buf,
                                                               zrcp_280_rx_channel_map_t *last_slice,
                                                               zrcp_id_t start_id, uint16_t nchan);
/* Channels in ascending order; false for channel or slot 0, a channel at or before the open
 * slice's start, a channel already in the open slice, or no room. */
bool zrcp_util_rx_add_channel_map__add_chan(zrcp_util_rx_add_channel_map_t *map, zrcp_id_t chan_id,
                                            uint8_t slot_id);
bool zrcp_util_rx_add_channel_map__finish(zrcp_util_rx_add_channel_map_t *map);

/* ---- both layouts ---- */

/* 0: entry i missing or its record does not resolve (20 bytes, 48 for a 2.8.0 record);
 * 1: a 2.0.4 record; 2: a 2.8.0 record. compat is optional. */
unsigned zrcp_rx_bundles_get_at_index(const zgcp_packet_t *packet, unsigned i,
                                      zrcp_rx_bundle_compat_t *compat);
bool zrcp_rx_bundles_validate(const zgcp_packet_t *packet);

/* Packet size 16: flags (CLEAR when clear), range {1, 0}. The head must be written first;
 * 0 when there is no room. */
zgcp_size_t zrcp_rx_bundles_error_query_init(zgcp_packet_buf_t *buf, bool clear);

#ifdef __cplusplus
}
#endif

#endif
