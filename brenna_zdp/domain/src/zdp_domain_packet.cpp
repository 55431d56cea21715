// Domain packets: a device-protocol packet with room for its TO and FROM routing extensions,
// started as a request, a response or an error response to every message of a request.
#include <cstring>

#include "zdp_domain.h"
#include "zdp_domain_internal.h"

using namespace zdp_domain;

// Reserves one block of extension space, the caller's extra bytes plus room for the routing
// header, so that addresses can be added once the header is set up. Both response builders below
// start here.
extern "C" kvo_error_t zdp_domain_packet_header_init(zdp_packet_write_info_t *packet_write_info, void *buf,
                                                     size_t len, size_t extra_header_size)
{
    // Bounding the extra size first keeps the sum below from wrapping around size_t to a small
    // value.
    if (extra_header_size > ZDP_PACKET_MAX_LENGTH)
        return KVO_ERR_INVALIDPARAMETER;
    return zdp_packet_init_write_with_extension(packet_write_info, buf, len,
                                                extra_header_size + ZDP_DOMAIN_PACKET_ROUTING_HEADER_SIZE);
}

extern "C" kvo_error_t
zdp_domain_packet_header_init_response(zdp_packet_write_info_t *packet_write_info, void *buf, size_t len,
                                       size_t extra_header_size,
                                       const zdp_domain_routing_extensions_t *route_info)
{
    kvo_error_t err = zdp_domain_packet_header_init(packet_write_info, buf, len, extra_header_size);
    if (err != KVO_SUCCESS)
        return err;
    zdp_packet_write_apply_direction(packet_write_info, ZDP_PACKET_HEADER_FLAG_DIRECTION_RESPONSE);
    // A null route_info is allowed and gives a response without routing addresses.
    return route_info ? zdp_packet_write_add_reverse_address(packet_write_info, route_info)
                      : kvo_error_t(KVO_SUCCESS);
}

extern "C" kvo_error_t
zdp_domain_packet_init_error_response_messages(zdp_packet_write_info_t *packet_write_info, void *buf,
                                               size_t len, const zdp_packet_read_info_t *src_packet,
                                               zdp_status_t error_status)
{
    if (!packet_write_info || !buf || !src_packet || !src_packet->packet)
        return KVO_ERR_INVALIDPARAMETER;
    zdp_domain_routing_extensions_t route{};
    kvo_error_t err = zdp_domain_packet_get_routing_extensions(src_packet, &route);
    if (err != KVO_SUCCESS)
        return err;
    // The request's extensions are copied out before the response buffer is written.
    zdp_domain_routing_address_t to{}, from{};
    // A request may lack either extension; that address then stays all zero and is still handed to
    // the write below.
    if (route.to)
        zdp_packet_header_extension_read_routing_address(route.to, &to);
    if (route.from)
        zdp_packet_header_extension_read_routing_address(route.from, &from);
    err = zdp_domain_packet_header_init(packet_write_info, buf, len, 0);
    if (err != KVO_SUCCESS)
        return err;
    zdp_packet_write_apply_direction(packet_write_info, ZDP_PACKET_HEADER_FLAG_DIRECTION_RESPONSE);
    // The addresses swap roles: the request's FROM goes in as the destination and its TO as the
    // source.
    err = zdp_packet_write_add_destination_with_source(packet_write_info, &from, &to);
    if (err != KVO_SUCCESS)
        return err;

    uint16_t off = 0;
    // Each pass feeds the last offset back in to find the next message. KVO_ERR_NOTFOUND is the
    // normal end, so a request without messages still gives success. The request is read while the
    // response grows, so its messages must stay intact until the loop ends.
    for (;;) {
        err = zdp_packet_next_message_offset(src_packet, &off, off);
        if (err == KVO_ERR_NOTFOUND)
            return KVO_SUCCESS;
        if (err != KVO_SUCCESS)
            return err;
        zdp_message_read_info_t req;
        err = zdp_packet_read_message(src_packet, &req, off);
        if (err != KVO_SUCCESS)
            return err;
        zdp_message_write_info_t rsp;
        err = zdp_packet_allocate_response(packet_write_info, &rsp, req.opcode,
                                           zdp_packet_read_response_request_id(&req), error_status, 0);
        // One failed allocation ends the call; responses allocated earlier stay in the packet.
        if (err != KVO_SUCCESS)
            return err;
    }
}
