/* Device-protocol endpoints of the library's components. Each component owns one endpoint; it
 * starts packets in the instance's one transmit buffer, sends them through the demultiplexer
 * (stamped with its component id) and receives the messages of packets addressed to its id.
 *
 * The transmit buffer is shared: start, write, send, then the next packet. Starting a packet
 * while another one is unsent is refused with KVO_ERR_INVALIDSTATE; an endpoint that gives up
 * a packet it started calls zapi_zdp_component__discard_packet. Every failure is returned as a
 * code; nothing here logs. */
#ifndef ZAPI_ZDP_COMPONENT_H
#define ZAPI_ZDP_COMPONENT_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "zdp_packet.h"
#include "zdp_routing.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ZAPI_COMPONENT_ID_T_DEFINED
#define ZAPI_COMPONENT_ID_T_DEFINED
typedef uint16_t zapi_component_id_t;
#endif

typedef struct zapi_zdp_demux zapi_zdp_demux_t;
typedef struct zapi_zdp_component zapi_zdp_component_t;

/* One message of an inbound packet, handed to the receive callback once per message; the same
 * record is reused for every message of a packet and is valid only during the call. */
typedef struct zapi_zdp_component__on_recv_msg {
    zapi_zdp_component_t *client;
    const zdp_packet_read_info_t *packet;
    const zdp_domain_routing_extensions_t *r;
    zdp_message_read_info_t message;
} zapi_zdp_component__on_recv_msg_t;

typedef struct zapi_zdp_component__on_event {
    zapi_zdp_component_t *client;
} zapi_zdp_component__on_event_t;

typedef void zapi_zdp_component__on_recv_msg_fn(const zapi_zdp_component__on_recv_msg_t *msg, void *context);
typedef void zapi_zdp_component__on_event_fn(const zapi_zdp_component__on_event_t *event, void *context);

/* An endpoint bound to the demultiplexer and component id; NULL when out of memory. */
zapi_zdp_component_t *zapi_zdp_component__new(zapi_zdp_demux_t *demux, zapi_component_id_t component_id);
/* NULL ignored. An unsent packet the endpoint started is discarded. */
void zapi_zdp_component__delete(zapi_zdp_component_t *client);
kvo_error_t zapi_zdp_component__set_component_id(zapi_zdp_component_t *client,
                                                 zapi_component_id_t component_id);
zapi_component_id_t zapi_zdp_component__get_component_id(const zapi_zdp_component_t *client);
/* Cuts the endpoint off its demultiplexer, which is going away: later packets are refused with
 * KVO_ERR_NOTCONN. */
void zapi_zdp_component__detach(zapi_zdp_component_t *client);

kvo_error_t zapi_zdp_component__set_on_recv_msg(zapi_zdp_component_t *client,
                                                zapi_zdp_component__on_recv_msg_fn *fn, void *context);
kvo_error_t zapi_zdp_component__set_on_event(zapi_zdp_component_t *client,
                                             zapi_zdp_component__on_event_fn *fn, void *context);

/* Starts a domain packet in the transmit buffer addressed to the domain manager
 * (route 0xFFFFFFFF, component 0). */
kvo_error_t zapi_zdp_component__init_packet_to_zdm(zapi_zdp_component_t *client,
                                                   zdp_packet_write_info_t *packet);
/* Starts a domain packet in the transmit buffer with TO = address and FROM = route 0,
 * component 0 (filled with the sender's id when a request is sent). */
kvo_error_t zapi_zdp_component__init_packet_to_address(zapi_zdp_component_t *client,
                                                       zdp_packet_write_info_t *packet,
                                                       zdp_domain_routing_address_t address);
/* Starts a response to the request whose routing extensions are src: direction RESPONSE and the
 * request's addresses reversed. With src NULL a plain domain packet without routing extensions. */
kvo_error_t zapi_zdp_component__init_packet_response(zapi_zdp_component_t *client,
                                                     zdp_packet_write_info_t *packet,
                                                     const zdp_domain_routing_extensions_t *src);
/* Sends the packet this endpoint started (or one built in a buffer of the caller's) as traffic
 * of the endpoint's component id. The transmit buffer is free again afterwards, whatever the
 * result. A packet in the transmit buffer that this endpoint did not start, or already sent,
 * is refused with KVO_ERR_INVALIDSTATE. */
kvo_error_t zapi_zdp_component__send_packet(zapi_zdp_component_t *client, zdp_packet_write_info_t *packet);
/* Gives up the unsent packet this endpoint started, freeing the transmit buffer. */
kvo_error_t zapi_zdp_component__discard_packet(zapi_zdp_component_t *client);

/* The inbound record's parts. */
zapi_zdp_component_t *
zapi_zdp_component__on_recv_msg_get_client(const zapi_zdp_component__on_recv_msg_t *msg);
const zdp_packet_read_info_t *
zapi_zdp_component__on_recv_msg_get_packet(const zapi_zdp_component__on_recv_msg_t *msg);
const zdp_domain_routing_extensions_t *
zapi_zdp_component__on_recv_msg_get_routing_extensions(const zapi_zdp_component__on_recv_msg_t *msg);
const zdp_message_read_info_t *
zapi_zdp_component__on_recv_msg_get_message(const zapi_zdp_component__on_recv_msg_t *msg);
/* Starts a response routed back to the sender of the received packet, on the receiving endpoint. */
kvo_error_t zapi_zdp_component__on_recv_msg_init_response_packet(const zapi_zdp_component__on_recv_msg_t *msg,
                                                                 zdp_packet_write_info_t *packet);

/* Calls the endpoint's event callback; KVO_ERR_DONE without one, KVO_ERR_INVALIDPARAMETER for
 * NULL or an endpoint of another kind. */
kvo_error_t zapi_zdp_demux_component__on_event(zapi_zdp_component_t *client);

#ifdef __cplusplus
}
#endif

#endif
