/* Media resources: the record that describes one channel or flow of a media type, its allocation
 * as the first segment of a chain, the per-media-type resource counts of the router query, media
 * label and subscription entries, the media id-range query and receive media channels.
 *
 * Records are byte arrays inside control packets (zgcp.h); every multi-byte field is big-endian
 * and read through the functions below. A received record is read only as far as its own _size
 * says: a field the record does not cover reads as absent (0). */
#ifndef ZRCP_MEDIA_RESOURCE_H
#define ZRCP_MEDIA_RESOURCE_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_error.h"
#include "zgcp.h"
#include "zrcp_head.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t zrcp_media_type_t;
enum {
    ZRCP_MEDIA_TYPE__UNDEF = 0,
    ZRCP_MEDIA_TYPE__ALL = 1,
    ZRCP_MEDIA_TYPE__GENERIC = 2,
    ZRCP_MEDIA_TYPE__AUDIO = 3,
    ZRCP_MEDIA_TYPE__VIDEO = 4,
    ZRCP_MEDIA_TYPE__ANCIL = 5
};

/* res_id, phys_id, mtype, media_id. */
typedef struct zrcp_raw_resource_ident {
    uint8_t res_id[2];
    uint8_t phys_id[2];
    uint8_t mtype[2];
    uint8_t media_id[2];
} zrcp_raw_resource_ident_t;

/* The resource record (44 bytes, 4-byte aligned), first segment of every resource chain. */
typedef struct zrcp_raw_resource {
    zgcp_extensible_data_t head;
    zrcp_raw_resource_ident_t ident;
    uint8_t pad[2];
    uint8_t flags[4];
    uint8_t flags_valid[4];
    uint8_t label[2];  /* raw offset */
    uint8_t format[2]; /* raw offset */
    uint8_t latency_ns[4];
    uint8_t ext_status[2];
    uint8_t default_label[2]; /* raw offset */
    uint8_t processing_status[2];
    struct {
        uint8_t scheme;
        uint8_t info;
    } encrypt;
    uint8_t display_group_id[2];
    uint8_t format_list[2]; /* raw offset */
    uint8_t transports[2];
    uint8_t data_status[2]; /* raw offset */
} zrcp_raw_resource_t;

#define ZRCP_RESOURCE_SIZE 44u
/* The least a received record must hold: everything up to the format offset. */
#define ZRCP_RESOURCE_MIN_SIZE 24u

/* Host order. */
typedef struct zrcp_resource_ident {
    uint16_t res_id;
    uint16_t phys_id;
    zrcp_media_type_t mtype;
    uint16_t media_id;
} zrcp_resource_ident_t;

/* A resource description in host order; the offsets are raw offsets already in the packet. */
typedef struct zrcp_resource_alloc {
    zrcp_resource_ident_t ident;
    uint32_t flags;
    uint32_t flags_valid;
    zgcp_raw_offset_t label;
    zgcp_raw_offset_t format;
    uint32_t latency_ns;
    uint16_t ext_status;
    uint16_t processing_status;
    struct {
        uint8_t scheme;
        uint8_t info;
    } encrypt;
    zgcp_raw_offset_t default_label;
    uint16_t display_group_id;
    zgcp_raw_offset_t format_list;
    uint16_t transports;
} zrcp_resource_alloc_t;

/* What a reader takes from a received record; label points into the packet. */
typedef struct zrcp_util_resource_desc {
    zrcp_resource_ident_t ident;
    struct {
        uint32_t value;
        uint32_t valid;
    } flags;
    const char *label;
    uint32_t latency_ns;
} zrcp_util_resource_desc_t;

/* Writes the ident, flags, label, format, latency, statuses, encryption, default label, display
 * group, format list and transports; flags_valid, pad and data_status are left alone. */
void zrcp_resource_alloc_init_fields(zrcp_raw_resource_t *record, const zrcp_resource_alloc_t *res);
/* A zeroed record of alloc_size bytes (at least 44) appended as the next entry of an offset-array
 * message and filled from res; above 44 bytes its _size is 22 words, the rest of the block
 * following it. NULL when the list or the packet is full or alloc_size is below 44. */
zrcp_raw_resource_t *zrcp_resource_alloc_block(zgcp_packet_buf_t *buf, const zrcp_resource_alloc_t *res,
                                               size_t alloc_size);
/* Appends the record as the first segment of a chain followed by the segments of `extra`, and
 * records the chain as the next entry of the offset-array message. res_p (optional, room for 16)
 * receives every segment, the record first. KVO_ERR_NOMEMORY when the list or the packet is full,
 * or the chain error; on failure the entry is given back. */
kvo_error_t zrcp_resource_alloc_chain(zgcp_packet_buf_t *buf, const zrcp_resource_alloc_t *res,
                                      zgcp_extensible_data_t **res_p,
                                      const zgcp_extensible_data_segments_alloc_t *extra);
/* Entry i of a received offset-array message: a record of at least 24 bytes at 4-byte alignment
 * whose block lies inside the packet; NULL otherwise. */
const zrcp_raw_resource_t *zrcp_resource_at_index(const zgcp_packet_t *packet, unsigned i);
/* Clears out and fills ident, label (NULL when it does not resolve) and latency, each only when
 * the record covers it. KVO_ERR_INVALIDPARAMETER for absent arguments, else KVO_SUCCESS. */
kvo_error_t zrcp_util_resource_from_packet(const zgcp_packet_t *packet, const zrcp_raw_resource_t *record,
                                           zrcp_util_resource_desc_t *out);
/* Every field of a received record that its _size covers; the others read 0. data_status
 * (optional) receives the data-status offset. */
kvo_error_t zrcp_resource_read_fields(const zrcp_raw_resource_t *record, zrcp_resource_alloc_t *out,
                                      zgcp_raw_offset_t *data_status);

/* Resource counts: one 40-byte segment per media type. */
typedef struct zrcp_raw_resource_count {
    uint8_t n[2];
    uint8_t limit[2];
} zrcp_raw_resource_count_t;

typedef struct zrcp_raw_resource_counts {
    zgcp_extensible_data_t head;
    uint8_t media_type[2];
    zrcp_raw_resource_count_t nintf;
    zrcp_raw_resource_count_t txchan;
    zrcp_raw_resource_count_t rxchan;
    zrcp_raw_resource_count_t txflow;
    zrcp_raw_resource_count_t rxflow;
    zrcp_raw_resource_count_t txflow_slots;
    zrcp_raw_resource_count_t rxflow_slots;
    zrcp_raw_resource_count_t txformat_options;
    zrcp_raw_resource_count_t rxformat_options;
} zrcp_raw_resource_counts_t;

#define ZRCP_RESOURCE_COUNTS_SIZE 40u
/* A counts segment without the format options. */
#define ZRCP_RESOURCE_COUNTS_MIN_SIZE 32u

typedef struct zrcp_util_resource_counts_dir {
    uint16_t nchan;
    uint16_t nflow;
    uint16_t nslots;
    uint16_t nformat_options;
} zrcp_util_resource_counts_dir_t;

typedef struct zrcp_util_resource_counts {
    uint16_t nintf;
    zrcp_util_resource_counts_dir_t tx;
    zrcp_util_resource_counts_dir_t rx;
} zrcp_util_resource_counts_t;

/* An array of n_media zeroed segments at word alignment; its offset into *offset_p (optional). */
zrcp_raw_resource_counts_t *zrcp_resource_counts_alloc(zgcp_packet_buf_t *buf, zgcp_raw_offset_t *offset_p,
                                                       unsigned n_media);
/* Writes the media type, the seven current counts and, with limits, the nine limits; the next
 * segment of the array, or NULL after the last. */
zrcp_raw_resource_counts_t *zrcp_resource_counts_fill(zrcp_raw_resource_counts_t *counts,
                                                      zrcp_media_type_t media_type,
                                                      const zrcp_util_resource_counts_t *curr,
                                                      const zrcp_util_resource_counts_t *limits);
/* A received counts segment (word alignment, at least 32 bytes). */
const zrcp_raw_resource_counts_t *zrcp_resource_counts_get(const zgcp_packet_t *packet,
                                                           zgcp_raw_offset_t offset);
/* The first counts segment of a router query response of version 0x2802 or later. */
const zrcp_raw_resource_counts_t *zrcp_node_query_media_resources(const zgcp_packet_t *packet);
/* The media type of a segment (0 for an absent or short one); for a non-zero type curr and limit
 * (optional) are cleared and filled. next (optional) receives the next segment of the array,
 * NULL when there is none of at least 32 bytes. */
zrcp_media_type_t zrcp_resource_counts_read(const zrcp_raw_resource_counts_t *counts,
                                            const zrcp_raw_resource_counts_t **next,
                                            zrcp_util_resource_counts_t *curr,
                                            zrcp_util_resource_counts_t *limit);

/* Media label entry (6 bytes) and media subscription entry (8 bytes) of static-array messages. */
typedef struct zrcp_raw_media_label {
    uint8_t media_id[2];
    uint8_t media_type[2];
    uint8_t label[2]; /* raw offset */
} zrcp_raw_media_label_t;

typedef struct zrcp_raw_media_sub {
    uint8_t media_id[2];
    uint8_t media_type[2];
    uint8_t channel[2]; /* raw offset of the transmit channel name */
    uint8_t device[2];  /* raw offset of the transmit device name */
} zrcp_raw_media_sub_t;

#define ZRCP_MEDIA_LABEL_SIZE 6u
#define ZRCP_MEDIA_SUB_SIZE 8u

/* The next entry with id, type and the label (an absent or empty label: offset 0). NULL when the
 * message has no entry left, its entries are too small, or the label cannot be stored (the entry
 * is then given back). */
zrcp_raw_media_label_t *zrcp_resource_label_alloc_entry(zgcp_packet_buf_t *buf, uint16_t media_id,
                                                        zrcp_media_type_t media_type, const char *label);
/* Entries the packet holds (0 when its entry size is below 6). */
unsigned zrcp_resource_label_count(const zgcp_packet_t *packet);
const zrcp_raw_media_label_t *zrcp_resource_label_entry_at_index(const zgcp_packet_t *packet, unsigned i);
zrcp_raw_media_sub_t *zrcp_rx_media_sub_alloc_entry(zgcp_packet_buf_t *buf, uint16_t media_id,
                                                    zrcp_media_type_t media_type,
                                                    zgcp_raw_offset_t channel_offset,
                                                    zgcp_raw_offset_t device_offset);
const zrcp_raw_media_sub_t *zrcp_rx_media_sub_entry_at_index(const zgcp_packet_t *packet, unsigned i);

/* Media id-range query: long head, pad, count, then count ranges of 6 bytes from byte 18. */
typedef struct zrcp_media_range {
    uint8_t media[2];
    zrcp_range_t range;
} zrcp_media_range_t;

typedef struct zrcp_media_query_range_packet {
    zgcp_long_head_t head;
    uint8_t pad;
    uint8_t count;
    zrcp_media_range_t ranges[1];
} zrcp_media_query_range_packet_t;

#define ZRCP_MEDIA_QUERY_RANGE_HEAD_SIZE 18u
#define ZRCP_MEDIA_RANGE_SIZE 6u

/* Packet size 18, bytes 10 to 17 zero; the head is the caller's. The size, or 0. */
zgcp_size_t zrcp_media_query_range_init(zgcp_packet_buf_t *buf);
/* False for {0, 0}, with 255 ranges present, a packet that has grown past its ranges, or no
 * room. */
bool zrcp_media_query_range_add_range(zgcp_packet_buf_t *buf, zrcp_media_type_t media, zrcp_id_t start,
                                      zrcp_id_t end);
/* False for id 0. Extends the last range when it has this media type and ends at id - 1,
 * otherwise appends {media, 0, id}. */
bool zrcp_media_query_range_add_id(zgcp_packet_buf_t *buf, zrcp_media_type_t media, zrcp_id_t id);
/* count, clamped to the ranges the packet holds. */
unsigned zrcp_media_query_range_count(const zgcp_packet_t *packet);
const zrcp_media_range_t *zrcp_media_query_range_at_index(const zgcp_packet_t *packet, unsigned i);
zrcp_media_type_t zrcp_media_range_media(const zrcp_media_range_t *range);
zgcp_status_t zrcp_media_query_range_validate(const zgcp_packet_t *packet);

/* Receive media channel: the record and, in the same block, the receive-channel data. */
typedef struct zrcp_raw_rxstatus {
    uint8_t status[2];
    uint8_t conn_supported;
    uint8_t conn_active;
} zrcp_raw_rxstatus_t;

typedef struct zrcp_raw_rx_media_channel_data {
    zgcp_extensible_data_t head;
    uint8_t pad[2];
    uint8_t sub_channel[2]; /* raw offset */
    uint8_t sub_device[2];  /* raw offset */
    zrcp_raw_rxstatus_t status;
} zrcp_raw_rx_media_channel_data_t;

typedef struct zrcp_raw_rx_media_channel {
    zrcp_raw_resource_t res;
    zrcp_raw_rx_media_channel_data_t rxdata;
} zrcp_raw_rx_media_channel_t;

#define ZRCP_RX_MEDIA_CHANNEL_SIZE 56u

/* alloc_size 0 means 56; any other size below 58 is refused. NULL when refused or full. */
zrcp_raw_rx_media_channel_t *
zrcp_rx_media_channels_alloc(zgcp_packet_buf_t *buf, const zrcp_resource_alloc_t *res, size_t alloc_size);

#ifdef __cplusplus
}
#endif

#endif
