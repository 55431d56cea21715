/* The routing session's relay through the domain manager: control packets to a managed-domain
 * device travel inside device-protocol messages (opcode 0x2004) on the session's component, and
 * devices are found by name through domain lookups. Results are kvo_error_t; messages that cannot
 * be read are logged on the session's log and dropped. Runs on the session's thread only. */
#ifndef TARVO_ROUTING_DOMAIN_H
#define TARVO_ROUTING_DOMAIN_H

#include <stdint.h>

#include "routing.h"
#include "zapi_domain_lookup.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest control packet sent through the domain manager. */
#define ROUTING_DOMAIN_MAX_ZGCP_PACKET_LEN 1380u

typedef struct routing_domain_address {
    uint32_t route_id;
    uint16_t component_id;
    uint16_t pad0;
} routing_domain_address_t;

/* A relay with a lookup client on the session's component; the lookup client's failure is
 * returned. */
kvo_error_t routing_domain_new(zr_devices_t *devices, routing_domain_t **domain);
/* Deletes the lookup client (deregistering every lookup) and frees the relay. NULL ignored. */
void routing_domain_delete(routing_domain_t *domain);
uint16_t routing_domain_get_max_packet_size(const routing_domain_t *domain);
/* 1, 2, ... 65535, then 1 again: 0 is never handed out. */
uint16_t routing_domain_client_get_zdp_request_id(routing_domain_t *domain);
/* Wraps the control packet into a 0x2004 request to the device's domain address and sends it;
 * the first failing step's result is returned. */
kvo_error_t routing_domain_send_device_request(routing_domain_t *domain,
                                               const routing_domain_address_t *address, uint16_t request_id,
                                               const void *packet, uint16_t length);
/* A lookup of the device name (at most 31 characters) in the session's domain. */
kvo_error_t routing_domain_lookup_device_with_name(routing_domain_t *domain, void *context,
                                                   zapi_domain_lookup__on_device_record_fn *on_record,
                                                   zapi_domain_lookup__on_lookup_closed_fn *on_closed,
                                                   const char *name, uint32_t *lookup_id);
kvo_error_t routing_domain_cancel_lookup(routing_domain_t *domain, uint32_t lookup_id);
kvo_error_t routing_domain_zdp_status_to_error(zdp_status_t status);
/* Every device-protocol message the session's component receives. */
void routing_domain_handle_receive_msg(routing_domain_t *domain,
                                       const zapi_zdp_component__on_recv_msg_t *message);

/* Opening a managed-domain device by its routing id: RESOLVED at once, reached through the relay. */
kvo_error_t zr_device_open_domain_id(zr_devices_t *devices, uint32_t route_id, zr_device_t **device);
/* Sends a built request through the relay to a device's domain address. */
kvo_error_t zr_devices_send_message_via_zdm(zr_devices_t *devices, tarvo_request_id_t id,
                                            zgcp_packet_buf_t *packet,
                                            const routing_domain_address_t *address);
/* Entry point of the session's matching for answers relayed by the domain manager. */
kvo_error_t zr_device_handle_domain_response(zr_device_t *device, tarvo_request_id_t id,
                                             const zgcp_packet_t *packet);
/* Starts the domain lookup of the device's name; its id is kept in the device. */
kvo_error_t zr_device_create_lookup(zr_device_t *device);

#ifdef __cplusplus
}
#endif

#endif
