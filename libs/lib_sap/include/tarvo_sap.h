/* Session Announcement Protocol packets carrying SDP texts of AES67 streams.
 *
 * Errors: readers return kvo_error_t (KVO_ERR_INVALIDDATA for a packet or text refused,
 * KVO_ERR_INVALIDPARAMETER for a null argument). parse_sap_header reports a refused header with
 * the line "parse_sap_header : sanity check error" on standard output, at most once per
 * TARVO_SAP_LOG_INTERVAL_MS, since any host can send one; tarvo_sap_header_check and the SDP
 * reader (sdp_reader.h) do not log. */
#ifndef TARVO_SAP_H
#define TARVO_SAP_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "sdp_reader.h"
#include "tarvo_sdp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tarvo_sap_message_type {
    TARVO_SAP_SESSION_ANNOUNCE = 0,
    TARVO_SAP_SESSION_DELETE = 1
} tarvo_sap_message_type_t;

/* Packet byte 2 plus 256 times packet byte 3: the hash bytes as they lie in the packet, read on
 * a little-endian host. */
typedef uint16_t tarvo_sap_msg_id_hash_t;

typedef struct sap_header_info {
    tarvo_sap_message_type_t recv_sap_type;
    tarvo_sap_msg_id_hash_t announcer_sap_msg_id_hash;
    struct in_addr announcer_addr; /* originating source */
} sap_header_info_t;

typedef struct sap_recv_st {
    tarvo_sap_message_type_t recv_sap_type;
    tarvo_sap_msg_id_hash_t announcer_sap_msg_id_hash;
    struct in_addr announcer_addr;
    tarvo_sdp_descriptor_t recv_aes67_sdp;
} sap_recv_t;

/* Whether the payload type may be left out (RFC 2974): then the payload must begin with "v=" or
 * "o=" (a deletion may carry only its origin line). */
typedef enum tarvo_sap_payload_type_rule {
    TARVO_SAP_PAYLOAD_TYPE_REQUIRED = 0,
    TARVO_SAP_PAYLOAD_TYPE_OPTIONAL = 1
} tarvo_sap_payload_type_rule_t;

/* The one SAP header check, without a log line: as parse_sap_header under the given payload type
 * rule. A refusal gives KVO_ERR_INVALIDDATA and, when why is given, a short reason. */
kvo_error_t tarvo_sap_header_check(const uint8_t *packet, size_t len, tarvo_sap_payload_type_rule_t rule,
                                   sap_header_info_t *header, const uint8_t **payload, size_t *payload_len,
                                   const char **why);

/* Checks a SAP packet: version 1, IPv4 source, neither encrypted nor compressed, non-zero hash
 * and source, the authentication data and the payload type "application/sdp" present, at least
 * one byte of SDP. On success fills header, points payload at the SDP text and stores its
 * length. Any failed check gives KVO_ERR_INVALIDDATA and prints the sanity-check line,
 * rate-limited (the packets come from any host on the network). NULL arguments:
 * KVO_ERR_INVALIDPARAMETER. */
kvo_error_t parse_sap_header(const uint8_t *packet, size_t len, sap_header_info_t *header,
                             const uint8_t **payload, size_t *payload_len);

#define TARVO_SAP_LOG_INTERVAL_MS 10000

/* Module-private: lets the next refusal be reported at once, as if the interval had passed. */
void tarvo_sap__log_interval_expire(void);

/* parse_sap_header, then the SDP text (modified in place) into recv: the header's error, or
 * KVO_ERR_NOTSUPPORTED when the SDP text is refused, else KVO_SUCCESS. */
kvo_error_t get_sdp_parsed_structure(uint8_t *packet, size_t len, sap_recv_t *recv);

/* sdp_descriptor_read into recv's descriptor. */
kvo_error_t sdp_message_read(sap_recv_t *recv, char *text, size_t len);

#ifdef __cplusplus
}
#endif

#endif
