/* SAP session browsing: listens for SAP announcements (RFC 2974) of AES67 sessions on one
 * interface and keeps them in the browse result tree as SDP sessions of source SAP. A session
 * leaves the tree on a deletion announcement, after an hour without announcement, or when the
 * browser stops.
 *
 * The socket is non-blocking and only datagrams that arrived on the opened interface are taken.
 * At most ZB_SAP_BROWSE_DEFAULT_MAX_SESSIONS sessions are kept (a setting); announcements of new
 * sessions beyond that are dropped with a rate-limited log line.
 *
 * A session is known by its message hash, origin address and session id. A new hash for the same
 * origin and session is a new description and replaces the stored one, whatever its version: a
 * sender that restarted counts its versions from the start again, and ignoring it would keep the
 * stale description for an hour. A deletion removes the session of its hash and origin, or else
 * the one of its session id and origin when its version is at least the stored one, whatever its
 * hash; one whose origin line is missing or malformed is refused (KVO_ERR_INVALIDDATA, logged).
 * A session whose origin is not IPv4 (an IPv6 o= line) is known by its hash and SAP source
 * instead, which then stands in its descriptor's origin address (with no address type); so is a
 * deletion with such an origin. An SDP text ending in NUL bytes, or without the last line end,
 * is taken as if it had none, or had one.
 *
 * Error convention: kvo_error_t results; failures are logged on the environment's log with the
 * function name first. Drive it from the environment's event loop (socket watch and timer, set
 * up by open) or, without one, with zb_sap_browse_get_socket and zb_sap_browse_process. */
#ifndef ZB_SAP_BROWSE_H
#define ZB_SAP_BROWSE_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_env.h"
#include "kvo_error.h"
#include "kvo_socket.h"
#include "kvo_time.h"
#include "zb_browse_network.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZB_SAP_BROWSE_PORT 9875
#define ZB_SAP_BROWSE_RECV_SIZE 1500
#define ZB_SAP_BROWSE_SESSION_LIFETIME_S 3600
#define ZB_SAP_BROWSE_DEFAULT_MAX_SESSIONS 1024u

typedef struct zb_sap_browse zb_sap_browse_t;

/* A monotonic time source; the browser reads now through it (default: the monotonic clock). */
typedef void zb_sap_browse_clock_fn(void *context, kvo_utime_t *now);

/* On env's event loop when it has one. KVO_ERR_INVALIDPARAMETER for NULL tree or out;
 * KVO_ERR_NOMEMORY. */
kvo_error_t zb_sap_browse_new(kvo_env_t *env, zb_browse_network_t *tree, zb_sap_browse_t **out);
/* Opens the socket on port 9875, joins group on the interface with index itf_index (an open
 * socket is closed first). itf_index 0: KVO_ERR_INVALIDPARAMETER, no socket; no such interface:
 * KVO_ERR_NODEV. */
kvo_error_t zb_sap_browse_open(zb_sap_browse_t *browse, uint32_t itf_index, const char *group);
/* KVO_SOCKET_INVALID when closed. */
kvo_socket_t zb_sap_browse_get_socket(const zb_sap_browse_t *browse);
/* Reads at most one datagram (none waiting is not an error), handles it, then runs the expiry
 * pass, which may lower *next_action_time (NULL: not wanted; zero: set). KVO_ERR_INVALIDDATA for
 * a datagram that is not a SAP announcement of an SDP session. */
kvo_error_t zb_sap_browse_process(zb_sap_browse_t *browse, kvo_utime_t *next_action_time);
/* Handles one datagram received elsewhere (its arrival interface already checked), then runs
 * the expiry pass; as zb_sap_browse_process otherwise. */
kvo_error_t zb_sap_browse_process_datagram(zb_sap_browse_t *browse, const uint8_t *data, size_t len,
                                           kvo_utime_t *next_action_time);
/* Removes sessions not announced for an hour; always KVO_SUCCESS. */
kvo_error_t zb_sap_browse_node_timeout_process(zb_sap_browse_t *browse, kvo_utime_t *next_action_time);
/* Closes the socket, stops the timer, removes every session from the tree. notify_user is
 * honoured: each removal is reported with it and none without, so that a stop of the browse
 * object, which reports no device either, is silent for sessions too. */
kvo_error_t zb_sap_browse_stop(zb_sap_browse_t *browse, bool notify_user);
kvo_error_t zb_sap_browse_delete_all(zb_sap_browse_t *browse, bool notify_user);
/* NULL is ignored. */
void zb_sap_browse_delete(zb_sap_browse_t *browse, bool notify_user);

void zb_sap_browse_set_user(zb_sap_browse_t *browse, void *user);
void *zb_sap_browse_get_user(const zb_sap_browse_t *browse);
unsigned zb_sap_browse_get_num_sessions(const zb_sap_browse_t *browse);
/* Settings: the session cap (0 restores the default) and the time source (NULL restores the
 * monotonic clock). */
void zb_sap_browse_set_max_sessions(zb_sap_browse_t *browse, uint32_t max_sessions);
void zb_sap_browse_set_clock(zb_sap_browse_t *browse, zb_sap_browse_clock_fn *fn, void *context);

/* A SAP packet read by the browser: kvo_cursor based, no allocation. The payload type is
 * optional (RFC 2974); when present it must be "application/sdp". Deletions may carry only the
 * origin line. KVO_ERR_INVALIDDATA for anything else (version, IPv6 source, encryption,
 * compression, zero hash or source, short packet, empty payload). */
typedef struct zb_sap_packet {
    bool is_delete;
    uint16_t msg_id_hash; /* packet byte 2 plus 256 times byte 3 (tarvo_sap_msg_id_hash_t) */
    uint32_t source;      /* network order */
    const uint8_t *payload;
    size_t payload_len;
} zb_sap_packet_t;
kvo_error_t zb_sap_packet_read(const uint8_t *data, size_t len, zb_sap_packet_t *packet);
/* The o= line of an SDP text (or a deletion's origin-only payload): session id, version and IPv4
 * origin. KVO_ERR_NOTSUPPORTED for a line of another network or address type (an IPv6 origin);
 * KVO_ERR_INVALIDDATA when there is none or it is malformed. */
kvo_error_t zb_sap_read_origin(const uint8_t *text, size_t len, tarvo_sdp_stream_id_t *stream_id);

#ifdef __cplusplus
}
#endif

#endif
