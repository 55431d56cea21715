/* AES67 messages: the transmit and receive AES67 queries, the receive port ranges, and the
 * flow-information segment of an AES67 flow. */
#ifndef ZRCP_AES67_H
#define ZRCP_AES67_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_sockaddr.h"
#include "zgcp.h"
#include "zrcp_head.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZRCP_AES67_FLAG__UNICAST 0x1u
#define ZRCP_AES67_FLAG__MULTICAST 0x2u
#define ZRCP_AES67_FLAG__RTCP 0x10u

/* Query message of both opcodes (28 bytes): long head, body head {6, 6}, pad, flags, then the
 * transmit side's peer_detect or the receive side's unicast port range. */
typedef struct zrcp_aes67_txquery_resp {
    zgcp_long_head_t head;
    zgcp_extensible_data_t body;
    uint8_t pad[2];
    uint8_t aes_flags[4];
    uint8_t peer_detect[4];
} zrcp_aes67_txquery_resp_t;

typedef struct zrcp_aes67_rxquery_resp {
    zgcp_long_head_t head;
    zgcp_extensible_data_t body;
    uint8_t pad[2];
    uint8_t aes_flags[4];
    zrcp_range_t rxports;
} zrcp_aes67_rxquery_resp_t;

#define ZRCP_AES67_QUERY_SIZE 28u

/* Packet size 28, offsets 16 to 27 zeroed, body head {6, 6}; the long head is the caller's.
 * The size, or 0 when there is no room. */
zgcp_size_t zrcp_tx_aes67_init(zgcp_packet_buf_t *buf);
zgcp_size_t zrcp_rx_aes67_init(zgcp_packet_buf_t *buf);
/* Fields of an initialised query message. */
void zrcp_aes67_set_flags(zgcp_packet_buf_t *buf, uint32_t aes_flags);
void zrcp_tx_aes67_set_peer_detect(zgcp_packet_buf_t *buf, uint32_t peer_detect);
void zrcp_rx_aes67_set_unicast_ports(zgcp_packet_buf_t *buf, uint16_t start, uint16_t end);
/* Readers: false when the body segment is missing or too short for the field. */
bool zrcp_aes67_flags(const zgcp_packet_t *packet, uint32_t *aes_flags);
bool zrcp_tx_aes67_peer_detect(const zgcp_packet_t *packet, uint32_t *peer_detect);
bool zrcp_rx_aes67_unicast_ports(const zgcp_packet_t *packet, uint16_t *start_p, uint16_t *end_p);

/* Receive port ranges (22 bytes). */
typedef struct zrcp_rx_port_range {
    zgcp_head_t head;
    zrcp_range_t _dynamic;
    zrcp_range_t _static;
    zrcp_range_t _aes67;
} zrcp_rx_port_range_t;

#define ZRCP_RX_PORT_RANGE_SIZE 22u

/* Packet size 22 with the three ranges (host order in); 0 when there is no room. */
zgcp_size_t zrcp_rx_port_range_init(zgcp_packet_buf_t *buf, const zrcp_util_range_t *dynamic_ports,
                                    const zrcp_util_range_t *static_ports,
                                    const zrcp_util_range_t *aes67_ports);
/* False when the packet is shorter than 22 bytes; each output is optional. */
bool zrcp_rx_port_range_read(const zgcp_packet_t *packet, zrcp_util_range_t *dynamic_ports,
                             zrcp_util_range_t *static_ports, zrcp_util_range_t *aes67_ports);

/* Flow-information segment (16 or 32 bytes, 4-byte aligned). */
typedef struct zrcp_aes67_flow_info {
    zgcp_extensible_data_t head; /* _size 8 or 16 words */
    uint8_t fields[2];
    uint8_t sap_origin_addr_v4[4];
    uint8_t sdp_session_id_hi[4];
    uint8_t sdp_session_id_lo[4];
    uint8_t sdp_session_vers_hi[4];
    uint8_t sdp_session_vers_lo[4];
    uint8_t media_clock_offset[4];
    uint8_t payload_type;
    uint8_t pad0;
    uint8_t pad1[2];
} zrcp_aes67_flow_info_t;

#define ZRCP_AES67_FLOW_INFO_SHORT_SIZE 16u
#define ZRCP_AES67_FLOW_INFO_SIZE 32u

#define ZRCP_AES67_FLOW_INFO_FIELD__SAP_ORIGIN_ADDR 0x1u
#define ZRCP_AES67_FLOW_INFO_FIELD__SDP_SESSION_ID 0x2u
#define ZRCP_AES67_FLOW_INFO_FIELD__SDP_SESSION_VERSION 0x4u
#define ZRCP_AES67_FLOW_INFO_FIELD__MEDIA_CLOCK_OFFSET 0x8u
#define ZRCP_AES67_FLOW_INFO_FIELD__PAYLOAD_TYPE 0x10u
#define ZRCP_AES67_FLOW_INFO_FIELDS_VALID 0x1fu

typedef struct zrcp_util_aes67_flow_info {
    uint16_t fields;
    kvo_inaddr_t sap_origin_addr_v4;
    uint64_t sdp_session_id;
    uint64_t sdp_session_version;
    uint32_t media_clock_offset;
    uint8_t payload_type;
} zrcp_util_aes67_flow_info_t;

void zrcp_util_aes67_flow_info_init(zrcp_util_aes67_flow_info_t *info);
/* Appends (or reuses the segment at *offset_p) and writes the flagged fields: 16 bytes when only
 * the SAP origin and session id are flagged, else 32. NULL without offset_p; *offset_p = 0 and
 * NULL without buffer, info or any flagged field; NULL when there is no room. */
zrcp_aes67_flow_info_t *zrcp_aes67_flow_info_write(zgcp_packet_buf_t *buf, zgcp_raw_offset_t *offset_p,
                                                   const zrcp_util_aes67_flow_info_t *info);
/* False when the segment is absent, does not resolve or is shorter than 2 words. A flagged field
 * beyond the segment's end is left out. */
bool zrcp_aes67_flow_info_read(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                               zrcp_util_aes67_flow_info_t *info);

#ifdef __cplusplus
}
#endif

#endif
