// Domain routing extensions TO and FROM, and the routing decision for packets that pass the
// device-protocol demultiplexer.
#include <cstring>

#include "zdp_internal.h"
#include "zdp_routing.h"

using namespace zdp;

namespace {

// This puts the route id at bytes 2 to 5 and the component id at bytes 6 and 7, so the address
// ends exactly at the extension size of 8.
constexpr size_t ADDR_OFFSET = 2; // the six address bytes behind the extension head

// Checks neither null nor length, so ext must point at a complete eight-byte extension. Pointers
// from zdp_domain_packet_get_routing_extensions meet this, because shorter ones are skipped there.
zdp_domain_routing_address_t address_at(const uint8_t *ext)
{
    zdp_domain_routing_address_t a{};
    a.route_id = kvo_load_be32(ext + ADDR_OFFSET);
    a.component_id = kvo_load_be16(ext + ADDR_OFFSET + 4);
    return a;
}

} // namespace

// A null address yields the all-zero address, the same result as six zero bytes, so the caller
// cannot tell the two apart.
extern "C" zdp_domain_routing_address_t
zdp_domain_routing_address_from_raw(const zdp_domain_raw_route_address_t *address)
{
    zdp_domain_routing_address_t a{};
    if (address) {
        a.route_id = kvo_load_be32(address->raw);
        a.component_id = kvo_load_be16(address->raw + 4);
    }
    return a;
}

extern "C" kvo_error_t zdp_domain_routing_address_to_raw(const zdp_domain_routing_address_t *addr_in,
                                                         zdp_domain_raw_route_address_t *addr_raw)
{
    if (!addr_in || !addr_raw)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_store_be32(addr_raw->raw, addr_in->route_id);
    kvo_store_be16(addr_raw->raw + 4, addr_in->component_id);
    return KVO_SUCCESS;
}

extern "C" kvo_error_t
zdp_packet_header_extension_routing_add_address_raw(void *packet, uint8_t ext_type,
                                                    const zdp_domain_raw_route_address_t *address)
{
    uint8_t *ext = nullptr;
    // The insertion makes room in the header and hands back the place in ext, so the address can
    // be copied only after it has succeeded.
    kvo_error_t err =
        zdp_packet_insert_hdr_extension(packet, ext_type, ZDP_DOMAIN_ROUTING_EXTENSION_SIZE, &ext);
    if (err != KVO_SUCCESS)
        return err;
    // Without an address the six bytes stay as the insertion left them. The function below avoids
    // this case by passing a zeroed address instead.
    if (address)
        memcpy(ext + ADDR_OFFSET, address->raw, sizeof address->raw);
    return KVO_SUCCESS;
}

extern "C" kvo_error_t
zdp_packet_header_extension_routing_add_address(void *packet, zdp_domain_routing_dir_t dir,
                                                const zdp_domain_routing_address_t *address)
{
    uint8_t type;
    if (dir == ZDP_DOMAIN_ROUTING_DIR__TO)
        type = ZDP_PACKET_HEADER_EXTENSION_TYPE_ROUTETO;
    else if (dir == ZDP_DOMAIN_ROUTING_DIR__FROM)
        type = ZDP_PACKET_HEADER_EXTENSION_TYPE_ROUTEFROM;
    else
        return KVO_ERR_INVALIDPARAMETER;
    // Starts as zeros so that a null address is written out as route id 0 and component id 0.
    zdp_domain_raw_route_address_t raw{};
    if (address)
        zdp_domain_routing_address_to_raw(address, &raw);
    return zdp_packet_header_extension_routing_add_address_raw(packet, type, &raw);
}

extern "C" kvo_error_t zdp_packet_write_add_routing_address(zdp_packet_write_info_t *packet_info,
                                                            zdp_domain_routing_dir_t dir,
                                                            const zdp_domain_routing_address_t *address)
{
    if (!packet_info || !packet_info->buf)
        return KVO_ERR_INVALIDPARAMETER;
    return zdp_packet_header_extension_routing_add_address(packet_info->buf, dir, address);
}

extern "C" kvo_error_t
zdp_packet_write_add_destination_with_source(zdp_packet_write_info_t *packet_info,
                                             const zdp_domain_routing_address_t *to_address,
                                             const zdp_domain_routing_address_t *from_address)
{
    // The TO goes in first, and an error here returns before a FROM is tried, so a FROM is not
    // added without its TO.
    kvo_error_t err =
        zdp_packet_write_add_routing_address(packet_info, ZDP_DOMAIN_ROUTING_DIR__TO, to_address);
    if (err != KVO_SUCCESS)
        return err;
    return zdp_packet_write_add_routing_address(packet_info, ZDP_DOMAIN_ROUTING_DIR__FROM, from_address);
}

extern "C" kvo_error_t zdp_packet_write_add_reverse_address(zdp_packet_write_info_t *packet_info,
                                                            const zdp_domain_routing_extensions_t *route_info)
{
    if (!route_info)
        return KVO_ERR_INVALIDPARAMETER;
    // Stands in for a side that the received packet did not have, so the answer still gets both
    // extensions.
    const zdp_domain_routing_address_t zero{};
    // The two sides swap: a packet with TO 7/3 and FROM 9/4 (route id/component id) is answered
    // with TO 9/4 and FROM 7/3. Both are read into local copies before the header is written, so
    // later changes to the header cannot alter them.
    const zdp_domain_routing_address_t to = route_info->from ? address_at(route_info->from) : zero;
    const zdp_domain_routing_address_t from = route_info->to ? address_at(route_info->to) : zero;
    return zdp_packet_write_add_destination_with_source(packet_info, &to, &from);
}

extern "C" kvo_error_t
zdp_packet_header_extension_read_routing_address_raw(const void *extension_hdr,
                                                     zdp_domain_raw_route_address_t *address_p)
{
    if (!extension_hdr || !address_p)
        return KVO_ERR_INVALIDPARAMETER;
    const auto *e = static_cast<const uint8_t *>(extension_hdr);
    // Byte 1 is the type. Byte 0 gives the length once its two low bits are masked off: 0x0b
    // counts as 8 and passes, 0x07 counts as 4 and is refused. The length is not compared with the
    // end of the packet, so the extension must already be known to lie inside the header.
    if ((e[1] != ZDP_PACKET_HEADER_EXTENSION_TYPE_ROUTETO &&
         e[1] != ZDP_PACKET_HEADER_EXTENSION_TYPE_ROUTEFROM) ||
        (e[0] & 0xfc) < ZDP_DOMAIN_ROUTING_EXTENSION_SIZE)
        return KVO_ERR_INVALIDDATA;
    memcpy(address_p->raw, e + ADDR_OFFSET, sizeof address_p->raw);
    return KVO_SUCCESS;
}

extern "C" kvo_error_t
zdp_packet_header_extension_read_routing_address(const void *extension_hdr,
                                                 zdp_domain_routing_address_t *address_p)
{
    if (!address_p)
        return KVO_ERR_INVALIDPARAMETER;
    zdp_domain_raw_route_address_t raw;
    kvo_error_t err = zdp_packet_header_extension_read_routing_address_raw(extension_hdr, &raw);
    // The caller's address is written only on success, so an error leaves its old value in place.
    if (err == KVO_SUCCESS)
        *address_p = zdp_domain_routing_address_from_raw(&raw);
    return err;
}

extern "C" kvo_error_t zdp_domain_packet_get_routing_extensions(const zdp_packet_read_info_t *pkt_read_info,
                                                                zdp_domain_routing_extensions_t *route_info)
{
    if (!pkt_read_info || !route_info)
        return KVO_ERR_INVALIDPARAMETER;
    *route_info = {};
    zdp_packet_header_extension_read_info_t ei;
    kvo_error_t err = zdp_packet_header_extension_read_first(pkt_read_info, &ei);
    // Walks the extensions to the end even after both addresses are found, so an error further
    // back in the header is still reported.
    while (err == KVO_SUCCESS) {
        const uint8_t *e = ei.current.extension;
        // Only a complete 8-byte extension is taken as an address.
        if (ei.current.len >= ZDP_DOMAIN_ROUTING_EXTENSION_SIZE) {
            // The test for a null pointer makes the first TO win; later duplicates are ignored,
            // and FROM works the same way. The const is cast away because the brenna_zdp_set_
            // functions later write through these pointers.
            if (ei.current.type == ZDP_PACKET_HEADER_EXTENSION_TYPE_ROUTETO && !route_info->to)
                route_info->to = const_cast<uint8_t *>(e);
            else if (ei.current.type == ZDP_PACKET_HEADER_EXTENSION_TYPE_ROUTEFROM && !route_info->from)
                route_info->from = const_cast<uint8_t *>(e);
        }
        err = zdp_packet_header_extension_read_next(&ei);
    }
    // KVO_ERR_NOTFOUND is the normal end of the walk. It is passed on only if ext_curr is still 0;
    // otherwise the walk counts as a success. Other errors are returned as they are, with pointers
    // found so far left in route_info.
    if (err == KVO_ERR_NOTFOUND)
        return ei.ext_curr == 0 ? KVO_ERR_NOTFOUND : KVO_SUCCESS;
    return err;
}

extern "C" kvo_error_t zdp_domain_packet_read_routing_headers(const zdp_packet_read_info_t *packet,
                                                              zdp_domain_packet_read_routing_headers_t *r)
{
    if (!packet || !packet->packet || !r)
        return KVO_ERR_INVALIDPARAMETER;
    *r = {};
    // Taken before the extensions are searched, so dir is filled in even when the packet turns out
    // to have no TO.
    r->dir = packet->packet[PH_FLAGS] & ZDP_PACKET_HEADER_FLAG_DIRECTION_MASK;
    kvo_error_t err = zdp_domain_packet_get_routing_extensions(packet, &r->exts);
    if (err != KVO_SUCCESS)
        return err;
    if (!r->exts.to)
        return KVO_ERR_NOTFOUND;
    r->to = address_at(r->exts.to);
    if (r->exts.from)
        r->from = address_at(r->exts.from);
    return KVO_SUCCESS;
}

extern "C" kvo_error_t brenna_zdp_route_inbound_packet(const zdp_packet_read_info_t *packet,
                                                       uint32_t my_client_id, uint16_t src_component_id,
                                                       uint16_t zdm_component_id,
                                                       zdp_domain_packet_read_routing_headers_t *r)
{
    kvo_error_t err = zdp_domain_packet_read_routing_headers(packet, r);
    if (err != KVO_SUCCESS)
        return err;
    if (r->to.component_id == ZDP_DOMAIN_ROUTING_COMPONENT__INVALID)
        return KVO_ERR_INVALIDDATA;

    // The component the packet came from decides which rules apply: this branch only delivers
    // locally and does not send a packet back to the domain manager because of its route id.
    if (src_component_id == zdm_component_id) {
        // Arrived through the domain manager: its FROM names the remote sender, so the checks
        // of a local sender's FROM below do not apply.
        if (r->to.route_id == ZDP_DOMAIN_ROUTING_ADDR__UNDEF)
            return KVO_ERR_INVALIDDATA;
        // A my_client_id of 0 switches this comparison off, and a TO with any nonzero route id is
        // then accepted. With id 5, a TO for route id 9 gives KVO_ERR_HOSTUNREACH.
        if (my_client_id != 0 && r->to.route_id != my_client_id)
            return KVO_ERR_HOSTUNREACH;
        r->dest = r->to.component_id;
        return KVO_SUCCESS;
    }

    // With my_client_id 5, a TO of 9/3 goes to the domain manager, while 5/3 and 0/3 go to local
    // component 3. With my_client_id 0, every nonzero route id goes to the domain manager.
    if (r->to.route_id != ZDP_DOMAIN_ROUTING_ADDR__UNDEF && r->to.route_id != my_client_id) {
        r->dest = zdm_component_id;
    } else {
        // Keeps a component from having its own packet delivered straight back to it.
        if (r->to.component_id == src_component_id)
            return KVO_ERR_INVALIDDATA;
        r->dest = r->to.component_id;
    }
    // A local component may only send requests from itself.
    if (r->dir == ZDP_PACKET_HEADER_FLAG_DIRECTION_REQUEST && r->exts.from) {
        // Zero fields pass as not filled in. For component 3 of client 5, a FROM of 0/0, 0/3 or
        // 5/3 is accepted, while 5/4 or 9/3 is refused. r->dest is already set at this point, so
        // it must not be used after an error.
        if ((r->from.route_id != 0 && r->from.route_id != my_client_id) ||
            (r->from.component_id != 0 && r->from.component_id != src_component_id))
            return KVO_ERR_INVALIDDATA;
    }
    return KVO_SUCCESS;
}

extern "C" kvo_error_t brenna_zdp_apply_return_path_from_local(zdp_domain_packet_read_routing_headers_t *r,
                                                               uint16_t src_component_id)
{
    if (!r)
        return KVO_ERR_INVALIDPARAMETER;
    // Looks at the packet bytes rather than r->from, and fills in only a component id of 0. The
    // route id stays as it is; brenna_zdp_set_source_client_id sets that half.
    if (r->exts.from && kvo_load_be16(r->exts.from + ADDR_OFFSET + 4) == 0) {
        kvo_store_be16(r->exts.from + ADDR_OFFSET + 4, src_component_id);
        r->from.component_id = src_component_id;
    }
    return KVO_SUCCESS;
}

extern "C" kvo_error_t brenna_zdp_set_source_client_id(zdp_domain_packet_read_routing_headers_t *r,
                                                       uint32_t src_client_id)
{
    if (!r)
        return KVO_ERR_INVALIDPARAMETER;
    if (!r->exts.from)
        return KVO_ERR_NOTFOUND;
    // Overwrites the route id without looking at the old one, unlike the component id above, which
    // is replaced only when it is 0.
    kvo_store_be32(r->exts.from + ADDR_OFFSET, src_client_id);
    r->from.route_id = src_client_id;
    return KVO_SUCCESS;
}

extern "C" kvo_error_t brenna_zdp_set_dest_address(zdp_domain_packet_read_routing_headers_t *r,
                                                   uint32_t dest_client_id, uint16_t dest_component_id)
{
    if (!r)
        return KVO_ERR_INVALIDPARAMETER;
    if (!r->exts.to)
        return KVO_ERR_NOTFOUND;
    // Packet and struct are updated together, so that r->to keeps describing the bytes that will
    // be forwarded.
    kvo_store_be32(r->exts.to + ADDR_OFFSET, dest_client_id);
    kvo_store_be16(r->exts.to + ADDR_OFFSET + 4, dest_component_id);
    r->to.route_id = dest_client_id;
    r->to.component_id = dest_component_id;
    return KVO_SUCCESS;
}

extern "C" kvo_error_t brenna_zdp_set_dest_component_id(zdp_domain_packet_read_routing_headers_t *r,
                                                        uint16_t dest_component_id)
{
    if (!r)
        return KVO_ERR_INVALIDPARAMETER;
    if (!r->exts.to)
        return KVO_ERR_NOTFOUND;
    // Only bytes 6 and 7 of the extension change; the route id of the TO is kept.
    kvo_store_be16(r->exts.to + ADDR_OFFSET + 4, dest_component_id);
    r->to.component_id = dest_component_id;
    return KVO_SUCCESS;
}
