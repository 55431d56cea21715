/* The device-protocol demultiplexer: the one point through which a library instance's
 * device-protocol packets leave (checked and stamped with the sending component's id, then
 * handed to the send callback) and enter (routed by their TO component id to that component's
 * endpoint). It owns no buffer: the instance gives it the transmit buffer in which endpoints
 * build outgoing packets, one at a time. Failures are returned as codes; nothing is logged. */
#ifndef ZAPI_ZDP_DEMUX_H
#define ZAPI_ZDP_DEMUX_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "zapi_zdp_component.h"
#include "zdp_packet.h"
#include "zdp_routing.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The domain manager's own routing address. */
#define ZAPI_ZDP_ZDM_ROUTE_ID ZDP_DOMAIN_ROUTING_ADDR__ZDM
#define ZAPI_ZDP_ZDM_COMPONENT_ID ZDP_DOMAIN_ROUTING_COMPONENT__UNDEF

typedef zapi_zdp_component_t *zapi_zdp_demux__get_component_by_id_fn(void *context, zapi_component_id_t id);
/* A next/previous component search; registered for completeness, never called. */
typedef zapi_zdp_component_t *zapi_zdp_demux__get_next_component_fn(void *context, zapi_component_id_t id,
                                                                    kvo_bool_t forward);
typedef kvo_error_t zapi_zdp_demux__on_send_packet_fn(void *context, const void *packet, size_t len);
/* A packet was started in the transmit buffer and is not sent yet. */
typedef void zapi_zdp_demux__on_tx_pending_fn(void *context);

zapi_zdp_demux_t *zapi_zdp_demux__alloc(void);
void zapi_zdp_demux__free(zapi_zdp_demux_t *demux);

/* txbuf: the word-aligned transmit buffer of buflen bytes; it must outlive the demultiplexer. */
kvo_error_t zapi_zdp_demux__init(zapi_zdp_demux_t *demux, uint32_t *txbuf, size_t buflen);
/* The id under which the instance itself takes part in routing; packets to it are consumed. */
kvo_error_t zapi_zdp_demux__config_set_component_id(zapi_zdp_demux_t *demux,
                                                    zapi_component_id_t zdm_component_id);
zapi_component_id_t zapi_zdp_demux__config_get_component_id(const zapi_zdp_demux_t *demux);
kvo_error_t zapi_zdp_demux__set_get_component(zapi_zdp_demux_t *demux,
                                              zapi_zdp_demux__get_component_by_id_fn *fn_id,
                                              zapi_zdp_demux__get_next_component_fn *fn_next, void *context);
kvo_error_t zapi_zdp_demux__set_on_send_packet(zapi_zdp_demux_t *demux, zapi_zdp_demux__on_send_packet_fn *fn,
                                               void *context);
kvo_error_t zapi_zdp_demux__set_on_tx_pending(zapi_zdp_demux_t *demux, zapi_zdp_demux__on_tx_pending_fn *fn,
                                              void *context);

/* Starts a packet in the transmit buffer: a response to the packet whose routing extensions are
 * src, or a plain domain packet when src is NULL. KVO_ERR_INVALIDSTATE while another packet is
 * unsent. */
kvo_error_t zapi_zdp_demux__init_packet(zapi_zdp_demux_t *demux, zdp_packet_write_info_t *packet,
                                        const zdp_domain_routing_extensions_t *src);
/* True while a packet started in the transmit buffer is unsent. */
kvo_bool_t zapi_zdp_demux__tx_pending(const zapi_zdp_demux_t *demux);
/* Gives up the unsent packet in the transmit buffer and stores in started_by (optional) the
 * component id of the endpoint that started it (0 when it was started on the demultiplexer
 * itself); KVO_ERR_NOTFOUND when nothing was pending. */
kvo_error_t zapi_zdp_demux__discard_pending(zapi_zdp_demux_t *demux, zapi_component_id_t *started_by);

/* Checks an outgoing packet, stamps a request's unset FROM component with src_component_id and
 * hands it to the send callback. */
kvo_error_t zapi_zdp_demux__process_outbound_packet(zapi_zdp_demux_t *demux, zdp_packet_write_info_t *packet,
                                                    zapi_component_id_t src_component_id);
/* Routes a packet that arrived from the domain manager to the endpoint of its TO component. */
kvo_error_t zapi_zdp_demux__process_inbound_packet(zapi_zdp_demux_t *demux,
                                                   const zdp_packet_read_info_t *packet);
kvo_error_t zapi_zdp_demux__process_inbound_packet_buf(zapi_zdp_demux_t *demux, const uint32_t *packetbuf,
                                                       size_t len);

#ifdef __cplusplus
}
#endif

#endif
