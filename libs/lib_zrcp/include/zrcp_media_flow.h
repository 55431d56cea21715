/* Media flows: a transmit or receive flow is a resource record whose chain carries the flow data,
 * the addresses, the transmit channel map, audio and HDCP data; the data status and the secure
 * flow group name hang off it by offsets. Allocation, the readers that split a flow into its
 * segments, and the whole-transmit-flow writer and reader.
 *
 * A segment of a received flow is read only as far as its _size says; a field beyond it is
 * absent. Counts from the wire are clamped to what the segment holds and to the caller's
 * storage. */
#ifndef ZRCP_MEDIA_FLOW_H
#define ZRCP_MEDIA_FLOW_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_error.h"
#include "tarvo_media.h"
#include "tarvo_routing_types.h"
#include "zgcp.h"
#include "zrcp_aes67.h"
#include "zrcp_head.h"
#include "zrcp_media_format.h"
#include "zrcp_media_resource.h"
#include "zrcp_sockaddr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Transmit flow data (20 bytes, word alignment). */
typedef struct zrcp_raw_tx_flow_data {
    zgcp_extensible_data_t head;
    uint8_t pad[2];
    uint8_t dest_router[2];            /* raw offset */
    uint8_t dest_flow[2];              /* raw offset */
    zrcp_flow_class_info_t flow_class; /* the class and the offset of its information */
    uint8_t session_id[4];
    uint8_t encryption_info[2]; /* raw offset */
    uint8_t pad1[2];
} zrcp_raw_tx_flow_data_t;

/* Word indexes of the transmit flow data; a field is present when _size exceeds its index. */
enum {
    ZRCP3_TX_FLOW_STATUS_OFFSET_HEAD = 0,
    ZRCP3_TX_FLOW_STATUS_OFFSET_PAD = 1,
    ZRCP3_TX_FLOW_STATUS_OFFSET_DEST_ROUTER = 2,
    ZRCP3_TX_FLOW_STATUS_OFFSET_DEST_FLOW = 3,
    ZRCP3_TX_FLOW_STATUS_OFFSET_FLOW_CLASS = 4,
    ZRCP3_TX_FLOW_STATUS_OFFSET_SESSION_ID = 6,
    ZRCP3_TX_FLOW_STATUS_OFFSET_ENCRYPTION_INFO = 8,
    ZRCP3_TX_FLOW_STATUS_OFFSET_MAX = 9
};

/* Receive flow data (24 bytes, word alignment). */
typedef struct zrcp_raw_rx_flow_data {
    zgcp_extensible_data_t head;
    uint8_t pad[2];
    zrcp_raw_rxstatus_t status;
    zrcp_flow_class_info_t flow_class; /* the class and the offset of its information */
    struct {
        uint8_t nslots[2];
        uint8_t chan_map[2]; /* raw offset of the first channel-map slice */
    } map;
    uint8_t session_id[4];
    uint8_t encryption_info[2]; /* raw offset */
    uint8_t pad1[2];
} zrcp_raw_rx_flow_data_t;

#define ZRCP_MEDIA_FLOW_MAX_INTF 2u

/* Address data (8 bytes): n_addr interfaces, a bitmap of the active ones, two address offsets. */
typedef struct zrcp_raw_addr_data {
    zgcp_extensible_data_t head;
    uint8_t n_addr;
    uint8_t active;
    uint8_t addr[ZRCP_MEDIA_FLOW_MAX_INTF][2]; /* raw offsets of zrcp_sockaddr_t, 0 for none */
} zrcp_raw_addr_data_t;

/* Transmit map: n_slots, then one transmit channel id per slot. */
typedef struct zrcp_raw_txmap_data {
    zgcp_extensible_data_t head;
    uint8_t n_slots[2];
    uint8_t chan_id[1][2];
} zrcp_raw_txmap_data_t;

typedef struct zrcp_raw_tx_flow_audio_data {
    zgcp_extensible_data_t head;
    uint8_t fpp[2];
} zrcp_raw_tx_flow_audio_data_t;

/* A typed segment with identifier 0x0101. */
typedef struct zrcp_raw_hdcp_data {
    zgcp_raw_typed_segment_t head;
    uint8_t hdcp_token[4];
} zrcp_raw_hdcp_data_t;

#define ZRCP_HDCP_SEGMENT_IDENT 0x0101u

typedef struct zrcp_raw_flow_encryption_info {
    zgcp_extensible_data_t head;
    uint8_t flow_group_name[2]; /* raw offset */
} zrcp_raw_flow_encryption_info_t;

/* Data status: head {3, 3}, n_intf, pad0, the offset of the values that directly follow. */
typedef struct zrcp_raw_data_status {
    zgcp_extensible_data_t head;
    uint8_t n_intf;
    uint8_t pad0;
    uint8_t status_summary[2]; /* raw offset */
} zrcp_raw_data_status_t;

typedef uint16_t zrcp_data_status_t;
enum {
    ZRCP_DATA_STATUS__NONE = 0,
    ZRCP_DATA_STATUS__ACTIVE = 1,
    ZRCP_DATA_STATUS__ENCRYPT_PENDING = 2,
    ZRCP_DATA_STATUS__SESSION_KEY_ID_MISMATCH = 3,
    ZRCP_DATA_STATUS__FLOW_ID_MISMATCH = 4,
    ZRCP_DATA_STATUS__SENTINEL_CHECK_FAILED = 5,
    ZRCP_DATA_STATUS__ENCRYPT_SUBSYSTEM_ERROR = 6,
    ZRCP_DATA_STATUS__INVALID_DATA = 7
};

#define ZRCP_DATA_STATUS_MAX_INTF 2u

typedef struct zrcp_data_status_alloc_result {
    zrcp_raw_data_status_t *s;
    uint8_t *status_summary; /* n_status big-endian 16-bit values */
    unsigned n_status;
} zrcp_data_status_alloc_result_t;

/* Flow allocation descriptions. */
typedef struct zrcp_tx_media_flow_resource_alloc {
    zrcp_resource_alloc_t res;
    uint16_t n_intf;
    uint16_t n_chan;
} zrcp_tx_media_flow_resource_alloc_t;

typedef struct zrcp_rx_media_flow_resource_alloc {
    zrcp_resource_alloc_t res;
    uint16_t n_intf;
    uint16_t n_chan;
} zrcp_rx_media_flow_resource_alloc_t;

/* Segment views; absent segments are NULL. */
typedef struct zrcp_tx_media_flow_segments {
    zrcp_raw_resource_t *res;
    zrcp_raw_tx_flow_data_t *txdata;
    zrcp_raw_addr_data_t *addr;
    zrcp_raw_txmap_data_t *txmap;
} zrcp_tx_media_flow_segments_t;

typedef struct zrcp_tx_flow_audio_segments {
    zrcp_raw_resource_t *res;
    zrcp_raw_tx_flow_data_t *txdata;
    zrcp_raw_addr_data_t *addr;
    zrcp_raw_txmap_data_t *txmap;
    zrcp_raw_tx_flow_audio_data_t *audio;
} zrcp_tx_flow_audio_segments_t;

typedef struct zrcp_tx_flow_video_hdcp_segments {
    zrcp_raw_resource_t *res;
    zrcp_raw_tx_flow_data_t *txdata;
    zrcp_raw_addr_data_t *addr;
    zrcp_raw_txmap_data_t *txmap;
    zrcp_raw_hdcp_data_t *hdcp;
} zrcp_tx_flow_video_hdcp_segments_t;

typedef struct zrcp_rx_media_flow_segments {
    zrcp_raw_resource_t *res;
    zrcp_raw_rx_flow_data_t *rxdata;
    zrcp_raw_addr_data_t *addr;
} zrcp_rx_media_flow_segments_t;

typedef zrcp_rx_media_flow_segments_t zrcp_rx_flow_audio_segments_t;

typedef struct zrcp_util_tx_media_flow_segments {
    zrcp_media_type_t media_type;
    zrcp_raw_resource_t *res;
    zrcp_raw_tx_flow_data_t *txdata;
    zrcp_raw_addr_data_t *addr;
    zrcp_raw_txmap_data_t *txmap;
    zrcp_raw_tx_flow_audio_data_t *audio;
    zrcp_raw_hdcp_data_t *hdcp;
} zrcp_util_tx_media_flow_segments_t;

typedef struct zrcp_util_rx_media_flow_segments {
    zrcp_media_type_t media_type;
    zrcp_raw_resource_t *res;
    zrcp_raw_rx_flow_data_t *rxdata;
    zrcp_raw_addr_data_t *addr;
} zrcp_util_rx_media_flow_segments_t;

/* A whole transmit flow in host order. When read back, the texts point into the packet and the
 * arrays into the caller's read buffers. */
typedef struct zrcp_util_tx_flow_desc {
    zrcp_resource_ident_t ident;
    struct {
        uint32_t value;
        uint32_t valid;
    } flags;
    const char *label;
    uint32_t latency_ns;
    struct {
        uint16_t n;
        const zrcp_sockaddr_t *addrs;
        uint8_t active_map;
    } intf;
    struct {
        const char *router;
        const char *flow_name;
    } dest;
    struct {
        uint16_t n;
        const zrcp_id_t *slots;
    } chan;
    struct {
        tarvo_fpp_t fpp;
        uint32_t flow_class;
        zrcp_util_aes67_flow_info_t aes67;
    } audio;
    struct {
        uint32_t hdcp_token;
    } video;
    struct {
        uint8_t scheme;
        uint8_t info;
    } encrypt;
    tarvo_secure_flow_group_name_t flow_group_name;
    const tarvo_media_format_t *format;
    struct {
        uint8_t n;
        zrcp_data_status_t status[ZRCP_DATA_STATUS_MAX_INTF];
    } data_status;
} zrcp_util_tx_flow_desc_t;

/* Where zrcp_util_txflow_from_packet copies arrays and the format; any may be absent. */
typedef struct zrcp_util_txflow_bufs {
    struct {
        uint16_t max;
        zrcp_id_t *array;
    } slots;
    struct {
        uint16_t max;
        zrcp_sockaddr_t *array;
    } addrs;
    tarvo_media_format_t *format;
} zrcp_util_txflow_bufs_t;

/* Allocation: KVO_ERR_INVALIDPARAMETER for more than 2 interfaces (nothing appended), else the
 * errors of zrcp_resource_alloc_chain. */
kvo_error_t zrcp_tx_media_flows_alloc(zgcp_packet_buf_t *buf, const zrcp_tx_media_flow_resource_alloc_t *res,
                                      zrcp_tx_media_flow_segments_t *txflow,
                                      const zgcp_extensible_data_segments_alloc_t *extra);
kvo_error_t zrcp_tx_flows_alloc_audio(zgcp_packet_buf_t *buf, const zrcp_tx_media_flow_resource_alloc_t *res,
                                      zrcp_tx_flow_audio_segments_t *flow);
kvo_error_t zrcp_rx_media_flows_alloc(zgcp_packet_buf_t *buf, const zrcp_rx_media_flow_resource_alloc_t *res,
                                      zrcp_rx_media_flow_segments_t *rxflow,
                                      const zgcp_extensible_data_segments_alloc_t *extra);
kvo_error_t zrcp_rx_flows_alloc_audio(zgcp_packet_buf_t *buf, const zrcp_rx_media_flow_resource_alloc_t *res,
                                      zrcp_rx_flow_audio_segments_t *flow);
/* Flow class 3; with info the AES67 flow information is written (its success returned),
 * without the information offset is cleared. */
bool zrcp_rx_media_flow_set_flow_class_aes67(zrcp_flow_class_info_t *flow_class, zgcp_packet_buf_t *buf,
                                             const zrcp_util_aes67_flow_info_t *info);
/* Address `index` (below n_addr): a copy of addr (its own _size bytes, at most 20) at 4-byte
 * alignment, or, without addr, a cleared slot. False for a bad index or no room. */
bool zrcp_write_addr(zrcp_raw_addr_data_t *addrs, zgcp_packet_buf_t *buf, unsigned index,
                     const zrcp_sockaddr_t *addr);
/* A data status for n_status (at most 2) values; {NULL, NULL, 0} when refused or full. */
zrcp_data_status_alloc_result_t zrcp_raw_data_status_alloc(zgcp_packet_buf_t *buf,
                                                           zgcp_raw_offset_t *out_offset, unsigned n_status);
bool zrcp_flow_group_name_write(zgcp_packet_buf_t *buf, zrcp_raw_flow_encryption_info_t *info,
                                const char *name);

/* Readers. flow_ptr is a received record (zrcp_resource_at_index). KVO_ERR_INVALIDDATA when the
 * chain yields no segment. */
kvo_error_t zrcp_tx_media_flow_get_data(const zrcp_raw_resource_t *flow_ptr,
                                        zrcp_tx_media_flow_segments_t *flow);
kvo_error_t zrcp_tx_flow_audio_get_data(const zrcp_raw_resource_t *flow_ptr,
                                        zrcp_tx_flow_audio_segments_t *flow);
kvo_error_t zrcp_rx_media_flow_get_data(const zrcp_raw_resource_t *flow_ptr,
                                        zrcp_rx_media_flow_segments_t *flow);
kvo_error_t zrcp_rx_flow_audio_get_data(const zrcp_raw_resource_t *flow_ptr,
                                        zrcp_rx_flow_audio_segments_t *flow);
kvo_error_t zrcp_util_get_tx_media_flow_segments(const zrcp_raw_resource_t *flow,
                                                 zrcp_util_tx_media_flow_segments_t *info);
kvo_error_t zrcp_util_get_rx_media_flow_segments(const zrcp_raw_resource_t *flow,
                                                 zrcp_util_rx_media_flow_segments_t *info);
tarvo_fpp_t zrcp_util_tx_media_flow__fpp(const zrcp_util_tx_media_flow_segments_t *info);
bool zrcp_util_tx_media_flow__aes67(const zrcp_util_tx_media_flow_segments_t *info,
                                    const zgcp_packet_t *packet, zrcp_util_aes67_flow_info_t *aes67_info);
/* 0 unless a video flow with an HDCP segment of at least 4 words. */
uint32_t zrcp_util_tx_media_flow__hdcp_token(const zrcp_util_tx_media_flow_segments_t *info);
bool zrcp_util_tx_media_flow__group_name(const zrcp_util_tx_media_flow_segments_t *info,
                                         const zgcp_packet_t *packet, tarvo_secure_flow_group_name_t name);
bool zrcp_util_rx_media_flow__group_name(const zrcp_util_rx_media_flow_segments_t *info,
                                         const zgcp_packet_t *packet, tarvo_secure_flow_group_name_t name);
/* The name, cut to 48 characters. */
bool zrcp_flow_group_name_read(const zgcp_packet_t *packet, const zrcp_raw_flow_encryption_info_t *info,
                               tarvo_secure_flow_group_name_t name);
/* Address `index` (below n_addr and 2), a whole record whose size fits its family; else NULL. */
const zrcp_sockaddr_t *zrcp_addr_data_get_addr(const zrcp_raw_addr_data_t *addrs, const zgcp_packet_t *packet,
                                               unsigned index);
const zrcp_raw_data_status_t *zrcp_raw_data_status_get(const zgcp_packet_t *packet, zgcp_raw_offset_t offset);
/* Copies min(n_intf, n) values; that count, or 0. */
unsigned zrcp_raw_data_status__summary(const zgcp_packet_t *packet, const zrcp_raw_data_status_t *s,
                                       zrcp_data_status_t *summary_array, unsigned n);

/* Whole transmit flows. The writer gives KVO_ERR_NOMEMORY whenever the packet is full and
 * KVO_ERR_INVALIDPARAMETER (before appending anything) for more than 2 interfaces or data-status
 * values; the flow group name and the HDCP token are not written. */
kvo_error_t zrcp_util_add_txflow_to_packet(zgcp_packet_buf_t *buf, const zrcp_util_tx_flow_desc_t *flow,
                                           const zrcp_util_media_offset_tables_t *offsets);
/* The counts of out_flow say what was copied into bufs (without a buffer, what the packet
 * holds). */
kvo_error_t zrcp_util_txflow_from_packet(const zgcp_packet_t *packet, const zrcp_raw_resource_t *flow,
                                         zrcp_util_tx_flow_desc_t *out_flow,
                                         const zrcp_util_txflow_bufs_t *bufs);

#ifdef __cplusplus
}
#endif

#endif
