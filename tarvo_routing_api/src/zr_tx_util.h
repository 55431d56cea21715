// Sending the transmit side's requests: a slot, the packet built in it, the send, and the work
// that follows only a request that went out.
#pragma once

#include "zr_private.h"

template <class Write, class Sent>
kvo_error_t zr_tx_send_request(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *request_id,
                               zgcp_opcode_t opcode, uint32_t code, Write write, Sent sent)
{
    if (request_id)
        *request_id = nullptr;
    if (!device || !device->devices)
        return KVO_ERR_INVALIDSTATE;
    tarvo_request_id_t req = nullptr;
    if (kvo_error_t err = zr_devices_allocate_request(device->devices, device, fn, &req))
        return err;
    zgcp_packet_buf_t *packet = zr_devices_get_request_packet(device->devices, req);
    zr_devices_set_request_code(device->devices, req, code);
    kvo_error_t err = zr_device_init_packet(device, packet, opcode);
    if (!err)
        err = write(packet);
    if (!err)
        err = zr_device_send_message_to_device(device, req, packet);
    if (err) {
        zr_devices_cancel_request(device->devices, req);
        return err;
    }
    if (request_id)
        *request_id = req;
    sent();
    return KVO_SUCCESS;
}

// A follow-up query on the slot of a pending request.
template <class Write>
kvo_error_t zr_tx_requery(zr_device_t *device, tarvo_request_id_t id, zgcp_opcode_t opcode, Write write)
{
    zgcp_packet_buf_t *packet = zr_devices_get_request_packet(device->devices, id);
    if (!packet)
        return KVO_ERR_INVALIDSTATE;
    kvo_error_t err = zr_device_init_packet(device, packet, opcode);
    if (!err)
        err = write(packet);
    if (!err)
        err = zr_device_send_message_to_device(device, id, packet);
    return err;
}

// The next page of a paged query, on its slot. A device that answers the same page again would
// have both sides ask each other for ever: a query that does not get further than the one before
// it is not sent (KVO_ERR_INVALIDDATA).
template <class Write>
kvo_error_t zr_tx_next_page(zr_device_t *device, tarvo_request_id_t id, zgcp_opcode_t opcode, zr_walk_ids ids,
                            Write write)
{
    zgcp_packet_buf_t *packet = zr_devices_get_request_packet(device->devices, id);
    if (!packet)
        return KVO_ERR_INVALIDSTATE;
    const uint32_t before = zr_walk_position(device, zgcp_packet_from_buf(packet), ids);
    kvo_error_t err = zr_device_init_packet(device, packet, opcode);
    if (!err)
        err = write(packet);
    if (!err && zr_walk_position(device, zgcp_packet_from_buf(packet), ids) <= before)
        err = KVO_ERR_INVALIDDATA;
    if (!err)
        err = zr_device_send_message_to_device(device, id, packet);
    return err;
}

// A range list naming one id.
inline kvo_error_t zr_tx_write_id_range(zgcp_packet_buf_t *packet, uint16_t id)
{
    if (!zrcp_query_range_init(packet) || !zrcp_query_range_add_range(packet, 0, id))
        return KVO_ERR_NOMEMORY;
    return KVO_SUCCESS;
}

// A range list from `from` to the last id.
inline kvo_error_t zr_tx_write_from(zgcp_packet_buf_t *packet, uint16_t from)
{
    if (!zrcp_query_range_init(packet) || !zrcp_query_range_add_range(packet, from ? from : 1, 0))
        return KVO_ERR_NOMEMORY;
    return KVO_SUCCESS;
}
