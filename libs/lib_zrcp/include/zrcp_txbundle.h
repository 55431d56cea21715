/* Transmit bundles (transmit flows) in the 2.0.4 layout with their status segment, and the SDP
 * texts of flows. Both are array messages of 2-byte raw offsets (zgcp_array_msg_buffer_init(buf,
 * n, 2)); records lie behind the entries at 4-byte alignment. */
#ifndef ZRCP_TXBUNDLE_H
#define ZRCP_TXBUNDLE_H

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
    ZRCP_TX_BUNDLE_FLAG_AUTO = 0x1,
    ZRCP_TX_BUNDLE_FLAG_SAVE = 0x2,
    ZRCP_TX_BUNDLE_FLAG_SAVE_ADDR = 0x4,
    ZRCP_TX_BUNDLE_FLAG_HIDDEN = 0x10,
    ZRCP_TX_BUNDLE_FLAG_BUNDLE_RDONLY = 0x40,
    ZRCP_TX_BUNDLE_FLAG_PHYS_ID = 0x8000
};
#define ZRCP_TX_BUNDLE_FLAGS__ALL_VALID 0x8057u

/* 18 + 2 * (naddr + nchan) bytes: _data holds naddr address offsets, nchan channel ids (one
 * per slot, 0 for an empty slot) and the status-segment offset. */
typedef struct zrcp_204_tx_bundle {
    uint8_t _id[2];
    uint8_t _flags[2];
    zrcp_channel_format_t _format;
    uint8_t _naddr[2];
    uint8_t _nchan[2];
    uint8_t _data[1][2];
} zrcp_204_tx_bundle_t;
typedef zrcp_204_tx_bundle_t zrcp_tx_bundle_t;

#define ZRCP_204_TX_BUNDLE_HEAD_SIZE 16u
#define ZRCP_204_TX_BUNDLE_MIN_SIZE 18u

/* Status segment: an extensible-data segment of 10 words. A field is present only when the
 * segment's _size exceeds its word index. */
typedef struct zrcp_tx_bundle_status {
    zgcp_extensible_data_t _head;
    uint8_t _active[2];
    uint8_t _dest_router[2]; /* raw offset */
    uint8_t _dest_bundle[2]; /* raw offset */
    uint8_t _fpp[2];
    uint8_t _flow_label[2]; /* raw offset */
    uint8_t _latency_ns[4];
    zrcp_flow_class_info_t _flow_class;
} zrcp_tx_bundle_status_t;

#define ZRCP_TX_BUNDLE_STATUS_SIZE 20u

/* SDP entry: the flow id, then the text. */
typedef struct zrcp_tx_bundle_sdp {
    uint8_t bund_id[2];
    char sdp[2];
} zrcp_tx_bundle_sdp_t;

#define ZRCP_TX_BUNDLE_SDP_HEAD_SIZE 2u

/* Appends a zeroed record and takes the next reserved entry (NULL, nothing changed, when either
 * fails). With naddr and nchan both 0 only the id is written. */
zrcp_204_tx_bundle_t *zrcp_204_tx_bundles_alloc(zgcp_packet_buf_t *buf, zrcp_id_t bund_id,
                                                const zrcp_channel_format_t *format, uint16_t naddr,
                                                uint16_t nchan);
/* Entry i's record when its 18 + 2 * (naddr + nchan) bytes are inside the packet. */
const zrcp_204_tx_bundle_t *zrcp_204_tx_bundles_at_index(const zgcp_packet_t *packet, unsigned i);
zrcp_id_t zrcp_204_tx_bundle_id(const zrcp_204_tx_bundle_t *record);
uint16_t zrcp_204_tx_bundle_flags(const zrcp_204_tx_bundle_t *record);
void zrcp_204_tx_bundle_set_flags(zrcp_204_tx_bundle_t *record, uint16_t flags);
uint16_t zrcp_204_tx_bundle_naddr(const zrcp_204_tx_bundle_t *record);
uint16_t zrcp_204_tx_bundle_nchan(const zrcp_204_tx_bundle_t *record);
/* The channel in slot i (from 0); 0 for an empty slot, i out of range or a slot outside the
 * packet. */
zrcp_id_t zrcp_204_tx_bundle_channel(const zrcp_204_tx_bundle_t *record, const zgcp_packet_t *packet,
                                     unsigned i);
bool zrcp_204_tx_bundle_set_channel(zrcp_204_tx_bundle_t *record, unsigned i, zrcp_id_t chan_id);

const zrcp_sockaddr_t *zrcp_204_tx_bundle_addr(const zrcp_204_tx_bundle_t *record,
                                               const zgcp_packet_t *packet, unsigned i);
bool zrcp_204_tx_bundle_set_addr(zrcp_204_tx_bundle_t *record, zgcp_packet_buf_t *buf, unsigned i,
                                 const zrcp_sockaddr_t *addr);

/* NULL below version 0x2601, for slot 0, or when the segment's declared words are not inside
 * the packet. */
const zrcp_tx_bundle_status_t *zrcp_tx_bundle_status(const zrcp_204_tx_bundle_t *record,
                                                     const zgcp_packet_t *packet);
/* Fields of a status segment; 0 (or NULL) for a field the segment does not reach. */
uint16_t zrcp_tx_bundle_status_active(const zrcp_tx_bundle_status_t *status);
uint16_t zrcp_tx_bundle_status_fpp(const zrcp_tx_bundle_status_t *status);
uint32_t zrcp_tx_bundle_status_latency_ns(const zrcp_tx_bundle_status_t *status);
zrcp_flow_class_t zrcp_tx_bundle_status_flow_class(const zrcp_tx_bundle_status_t *status);
const char *zrcp_tx_bundle_status_dest_router(const zrcp_tx_bundle_status_t *status,
                                              const zgcp_packet_t *packet);
const char *zrcp_tx_bundle_status_dest_bundle(const zrcp_tx_bundle_status_t *status,
                                              const zgcp_packet_t *packet);
const char *zrcp_tx_bundle_status_flow_label(const zrcp_tx_bundle_status_t *status,
                                             const zgcp_packet_t *packet);
/* The AES67 information, only when the segment reaches the info field (10 words). */
bool zrcp_tx_bundle_status_aes67(const zrcp_tx_bundle_status_t *status, const zgcp_packet_t *packet,
                                 zrcp_util_aes67_flow_info_t *info);

/* Setters append the 20-byte segment on first use and reuse it afterwards; false when it cannot
 * be appended or an existing one is shorter than 10 words. */
bool zrcp_tx_bundle_set_status(zrcp_204_tx_bundle_t *record, zgcp_packet_buf_t *buf,
                               uint16_t is_active_bitmap);
bool zrcp_tx_bundle_set_fpp(zrcp_204_tx_bundle_t *record, zgcp_packet_buf_t *buf, uint16_t fpp);
bool zrcp_tx_bundle_set_latency(zrcp_204_tx_bundle_t *record, zgcp_packet_buf_t *buf, uint32_t latency_ns);
bool zrcp_tx_bundle_set_flow_label(zrcp_204_tx_bundle_t *record, zgcp_packet_buf_t *buf, const char *label);
/* Null names are skipped. When a name cannot be stored the packet is put back as it was before
 * the call (a segment this call appended is removed again), both offsets are 0, and the
 * result is false. */
bool zrcp_tx_bundle_set_dest(zrcp_204_tx_bundle_t *record, zgcp_packet_buf_t *buf, const char *router_name,
                             const char *bundle_name);
bool zrcp_tx_bundle_set_flow_class(zrcp_204_tx_bundle_t *record, zgcp_packet_buf_t *buf,
                                   zrcp_flow_class_t flow_class);
bool zrcp_tx_bundle_set_flow_class_aes67(zrcp_204_tx_bundle_t *record, zgcp_packet_buf_t *buf,
                                         const zrcp_util_aes67_flow_info_t *info);

/* With a non-empty text: buflen 0 means its length + 1; a record of buflen + 2 bytes holds at
 * most the text and its NUL (the rest zero), so nothing past the caller's text is read. Without
 * a text a non-zero buflen reserves a zeroed record; a zero buflen gives NULL. */
zrcp_tx_bundle_sdp_t *zrcp_tx_bundles_sdp_alloc(zgcp_packet_buf_t *buf, zrcp_id_t bund_id,
                                                const char *sdp_buffer, size_t buflen);
const zrcp_tx_bundle_sdp_t *zrcp_tx_bundles_sdp_at_index(const zgcp_packet_t *packet, unsigned i);
zrcp_id_t zrcp_tx_bundle_sdp_id(const zrcp_tx_bundle_sdp_t *entry);
/* The text when it ends inside the packet; NULL otherwise. */
const char *zrcp_tx_bundle_sdp_text(const zrcp_tx_bundle_sdp_t *entry, const zgcp_packet_t *packet);

#ifdef __cplusplus
}
#endif

#endif
