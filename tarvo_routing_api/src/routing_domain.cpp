// The relay through the domain manager: control packets wrapped in 0x2004 device-protocol
// messages, relayed answers and transport errors matched to their slots, and the domain lookup
// that finds a managed-domain device by name.
#include <cstring>
#include <new>

#include "routing_domain.h"
#include "zapi_core.h"
#include "zdp_domain.h"
#include "zdp_opcodes.h"
#include "zr_private.h"

// Carries control traffic between the session and devices it has no direct path to, and resolves
// such devices by name. Each outgoing packet gets two numbers, one in the control header and one
// in the wrapping message. An answer comes back through the receive dispatch and finds its slot by
// the first; a delivery failure finds it by the second. A name lookup fills in the device's domain
// address and moves it to RESOLVED, after which requests can be sent to that address. Lookup
// callbacks receive the device itself as context, so a device must not go away while its lookup is
// registered.
struct routing_domain {
    // Last relay id handed out. It starts at 0 because the object is value-initialised, so the
    // first request gets 1.
    uint16_t seqnum;
    kvo_env_t *env;
    // Borrowed from the session: deleting the relay frees the lookup client but leaves this alone.
    zr_devices_t *devices;
    zapi_domain_lookup_t *lookup;
    uint16_t max_zgcp_packet_len;
};

namespace {

const char *const kTag = "routing_domain";
constexpr const char *kRouterAdvert = "_davoruzi-zrc._udp";

// Table keys are the sequence number with bit 16 set, so sequence 0x0012 is found under 0x10012
// and sequence 0 still gives the non-zero key 0x10000. The sending side must build its key the
// same way, or answers match nothing.
zr_request_t *slot_with_seqnum(zr_devices_t *d, zgcp_seqnum_t seq)
{
    return zr_request_table_find_key(d, 0x10000u | seq);
}

// A relayed answer, matched by sequence number like one from a socket.
void handle_response(zr_devices_t *d, const uint8_t *data, uint16_t len)
{
    zr_devices__log(d, KVO_LOGLEVEL_DEBUG, "%s: Got a message from ZDM (%u bytes)", kTag,
                    static_cast<unsigned>(len));
    // The message's bytes carry no alignment promise: the readers get an aligned copy.
    if (len > sizeof d->buffer.recv_zgcp_packet.packet) {
        zr_devices__log(d, KVO_LOGLEVEL_WARNING, "%s: Oversized relayed response (%u bytes) dropped", kTag,
                        static_cast<unsigned>(len));
        return;
    }
    // The session has one receive buffer, so the packet passed on below is valid only until the
    // next answer is copied in.
    std::memcpy(d->buffer.recv_zgcp_packet.packet, data, len);
    zgcp_packet_buf_t *buf = zgcp_packet_buf_default_buf(&d->buffer.recv_zgcp_packet);
    const zgcp_head_t *head = zgcp_head_from_buf(buf);
    // The size in the header must agree with the bytes received, and a packet still marked as a
    // request cannot be an answer. Both are checked before any slot is looked up.
    if (zgcp_verify_size(head, len) == 0 || zgcp_status(head) == ZGCP_Request) {
        zr_devices__log(d, KVO_LOGLEVEL_WARNING, "%s: Malformed relayed response (%u bytes) dropped", kTag,
                        static_cast<unsigned>(len));
        return;
    }
    zr_request_t *r = slot_with_seqnum(d, zgcp_seqnum(head));
    // Sequence numbers wrap and get reused, so the number alone is not enough: the opcode must
    // also equal that of the request stored in the slot. A late answer to a different kind of
    // request is logged and dropped here.
    if (!r || zgcp_opcode(zgcp_head_from_buf(zgcp_packet_buf_default_buf(&r->packet))) != zgcp_opcode(head)) {
        zr_devices__log(d, KVO_LOGLEVEL_NOTICE, "%s: Unhandled relayed response seqnum=0x%04x opcode=0x%04x",
                        kTag, zgcp_seqnum(head), zgcp_opcode(head));
        return;
    }
    zr_device_handle_domain_response(r->device, r, zgcp_packet_from_buf(buf));
}

// Completes the request whose relay id the domain manager reported as failed. The sequence number
// cannot be used, because an error is handled without reading any control packet. An id that no
// active slot carries is logged and reported as an invalid parameter.
kvo_error_t handle_transport_error(zr_devices_t *d, uint16_t request_id, kvo_error_t error)
{
    zr_devices__log(d, KVO_LOGLEVEL_NOTICE, "%s: Got a transport layer error from ZDM (%u)", kTag,
                    static_cast<unsigned>(error));
    // Relay ids start at 1: 0 marks a slot whose request was not relayed, and names none.
    zr_request_t *found = nullptr;
    if (request_id) {
        // The lambda has no way to end the walk, so the test on found keeps the first match and
        // ignores later ones.
        zr_request_table_each_active(d, [&found, request_id](zr_request_t *r) {
            if (!found && r->zdm_zdp_request_id == request_id)
                found = r;
        });
    }
    if (found)
        return zr_devices_complete_request(d, found, error);
    zr_devices__log(d, KVO_LOGLEVEL_ERROR, "%s: Unknown ZDP request id %d", kTag,
                    static_cast<int>(request_id));
    return KVO_ERR_INVALIDPARAMETER;
}

// Handles a record for the device being looked up. Records without usable device info or without
// the expected router advert are ignored and leave the lookup registered, so a later record can
// still resolve the device.
void on_lookup_record(void *context, const zapi_domain_lookup_device_t *record)
{
    auto *dev = static_cast<zr_device_t *>(context);
    if (!record || !record->device_info_valid)
        return;
    // Sampled once, because the state changes further down. A record arriving after resolution
    // must not rewrite the address; it only gets as far as the cancel at the end.
    const bool resolving = dev->state == ZR_DEVICE_STATE_INTERNAL_RESOLVING;
    // Route id 0 is no usable address. It fails a device that is still resolving, but does not
    // disturb one that has already left that state.
    if (record->device_info.domain_addr.route_id == 0) {
        if (resolving)
            zr_device_set_state(dev, ZR_DEVICE_STATE_INTERNAL_ERROR, KVO_ERR_INVALIDDATA, nullptr);
        return;
    }
    if (!(record->flags & ZB_DOMAIN_LOOKUP_HAS_ROUTER_RECORD) || !record->router_record.advert_type ||
        std::strcmp(record->router_record.advert_type, kRouterAdvert) != 0)
        return;
    if (resolving) {
        dev->domain.domain_addr.route_id = record->device_info.domain_addr.route_id;
        dev->domain.domain_addr.component_id = record->device_info.domain_addr.component_id;
        // A later record may carry readable versions: the lookup stays until then.
        if (zr_device_extract_zrcp_info(dev, record->router_record.txt_record,
                                        record->router_record.txt_record_len))
            return;
        // The address and this flag are set before the switch to RESOLVED, since the application's
        // callback runs from that switch and may use the device at once.
        dev->domain.resolve_via_zdm = true;
        zr_device__begin_processing(dev);
        zr_device_set_state(dev, ZR_DEVICE_STATE_INTERNAL_RESOLVED, KVO_SUCCESS, nullptr);
        zr_device__end_processing(dev);
        // The application may have closed the device from its callback, which ended the lookup.
        if (dev->state == ZR_DEVICE_STATE_INTERNAL_DELETING)
            return;
    }
    routing_domain_t *domain = dev->devices->domain;
    // The id is cleared only when the cancel succeeds. After a failed cancel it stays, and the
    // next matching record tries again.
    if (dev->domain.lookup_id && domain &&
        routing_domain_cancel_lookup(domain, dev->domain.lookup_id) == KVO_SUCCESS)
        dev->domain.lookup_id = 0;
}

void on_lookup_closed(void *context, zapi_domain_lookup_close_reason_t reason, zdp_status_t status)
{
    auto *dev = static_cast<zr_device_t *>(context);
    // The lookup is already closed, so its id is dropped first; nothing run by the state change
    // below can then try to cancel it. Close reasons other than a manager error leave the device's
    // state as it is.
    dev->domain.lookup_id = 0;
    if (reason == DOMAIN_LOOKUP_CLOSE_REASON__ZDM_ERROR)
        zr_device_set_state(dev, ZR_DEVICE_STATE_INTERNAL_ERROR, routing_domain_zdp_status_to_error(status),
                            "Lookup Failure");
}

} // namespace

extern "C" {

kvo_error_t routing_domain_new(zr_devices_t *devices, routing_domain_t **domain)
{
    if (!devices || !domain || !devices->component)
        return KVO_ERR_INVALIDPARAMETER;
    auto *d = new (std::nothrow) routing_domain();
    if (!d)
        return KVO_ERR_NOMEMORY;
    d->env = devices->env;
    d->devices = devices;
    d->max_zgcp_packet_len = ROUTING_DOMAIN_MAX_ZGCP_PACKET_LEN;
    // If the lookup client cannot be made, the half-built relay is freed and the caller's pointer
    // is left untouched.
    if (kvo_error_t err = zapi_domain_lookup_new(devices->env, devices->component, &d->lookup)) {
        delete d;
        return err;
    }
    *domain = d;
    return KVO_SUCCESS;
}

void routing_domain_delete(routing_domain_t *domain)
{
    if (!domain)
        return;
    zapi_domain_lookup_delete(domain->lookup);
    delete domain;
}

uint16_t routing_domain_get_max_packet_size(const routing_domain_t *domain)
{
    return domain ? domain->max_zgcp_packet_len : 0;
}

uint16_t routing_domain_client_get_zdp_request_id(routing_domain_t *domain)
{
    if (!domain)
        return 0;
    // The 16-bit counter wraps from 65535 to 0 and is then moved on to 1, because 0 in a slot
    // means the request was not relayed.
    if (++domain->seqnum == 0)
        domain->seqnum = 1;
    return domain->seqnum;
}

kvo_error_t routing_domain_send_device_request(routing_domain_t *domain,
                                               const routing_domain_address_t *address, uint16_t request_id,
                                               const void *packet, uint16_t length)
{
    if (!domain || !address || !packet)
        return KVO_ERR_INVALIDPARAMETER;
    zapi_zdp_component_t *endpoint = zapi_component_get_zdp_component(domain->devices->component);
    if (!endpoint)
        return KVO_ERR_INVALIDSTATE;
    zdp_packet_write_info_t out{};
    zdp_message_write_info_t msg{};
    const zdp_domain_routing_address_t to{address->route_id, address->component_id, 0};
    kvo_error_t err = zapi_zdp_component__init_packet_to_address(endpoint, &out, to);
    if (err)
        return err;
    err = zdp_packet_allocate_request_head(&out, &msg, ZDP_OP_ENCAPSULATED_ZRCP, request_id);
    if (!err)
        err = zdp_domain_write_zrcp_message(&msg, packet, length);
    // Once the packet has been started on the endpoint, a failed write must discard it. A failed
    // start returns earlier, with nothing to discard.
    if (err) {
        zapi_zdp_component__discard_packet(endpoint);
        return err;
    }
    return zapi_zdp_component__send_packet(endpoint, &out);
}

kvo_error_t routing_domain_lookup_device_with_name(routing_domain_t *domain, void *context,
                                                   zapi_domain_lookup__on_device_record_fn *on_record,
                                                   zapi_domain_lookup__on_lookup_closed_fn *on_closed,
                                                   const char *name, uint32_t *lookup_id)
{
    if (!domain || !name || !lookup_id)
        return KVO_ERR_INVALIDPARAMETER;
    zapi_domain_lookup_query_params_t query{};
    query.domain_id = zr_devices_get_domain_uuid(domain->devices);
    // The flag marks the name filter as present in the query. The copy below cuts a name that does
    // not fit the field, and the query then asks for the shortened name.
    query.field_flags = ZDP_DOMAIN_RAW_DEVICE_LOOKUP_QUERY__FIELD_FLAG__HAS_DEVICE_NAME_FILTER;
    kvo_strlcpy(query.device_name, name, sizeof query.device_name);
    kvo_error_t err =
        zapi_domain_lookup_register_lookup(domain->lookup, context, on_record, on_closed, &query);
    // Registration reports the new id through the query structure. On failure the caller's id is
    // not written.
    if (!err)
        *lookup_id = query.lookup_id;
    return err;
}

kvo_error_t routing_domain_cancel_lookup(routing_domain_t *domain, uint32_t lookup_id)
{
    if (!domain)
        return KVO_ERR_INVALIDPARAMETER;
    return zapi_domain_lookup_deregister_lookup(domain->lookup, lookup_id);
}

// Statuses not listed, ZDP_STATUS_NOERROR included, become KVO_ERR_SYSTEM, so success must be
// tested before calling this.
kvo_error_t routing_domain_zdp_status_to_error(zdp_status_t status)
{
    switch (status) {
    case ZDP_STATUS_ERROR_UNSUPPORTED_OPCODE:
    case ZDP_STATUS_ERROR_UNSUPPORTED_VERSION:
        return KVO_ERR_INVALIDPARAMETER;
    case ZDP_STATUS_ERROR_INVALID_DATA:
        return KVO_ERR_INVALIDDATA;
    case ZDP_STATUS_ERROR_PERMISSION_DENIED:
        return KVO_ERR_POLICY;
    default:
        return KVO_ERR_SYSTEM;
    }
}

void routing_domain_handle_receive_msg(routing_domain_t *domain,
                                       const zapi_zdp_component__on_recv_msg_t *message)
{
    if (!domain || !message)
        return;
    zr_devices_t *d = domain->devices;
    switch (message->message.opcode) {
    case ZDP_OP_ENCAPSULATED_ZRCP: {
        zdp_status_t status = 0;
        uint16_t request_id = 0, len = 0;
        const uint8_t *data = nullptr;
        if (zdp_domain_read_zrcp_response(&message->message, &status, &request_id, &data, &len)) {
            zr_devices__log(d, KVO_LOGLEVEL_WARNING, "%s: unreadable relayed message dropped", kTag);
            return;
        }
        // A bad status means the relaying itself failed, so the request ends by its relay id.
        // Otherwise the payload is the device's own answer, which may still carry an error of its
        // own. A good status with no payload is ignored.
        if (status != ZDP_STATUS_NOERROR)
            handle_transport_error(d, request_id, routing_domain_zdp_status_to_error(status));
        else if (data && len)
            handle_response(d, data, len);
        return;
    }
    case ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER:
    case ZDP_OP_DOMAIN_DEVICE_BROWSE_DEREGISTER:
    case ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE:
        zapi_domain_lookup_process_message(domain->lookup, message);
        return;
    default:
        return;
    }
}

kvo_error_t zr_devices_send_message_via_zdm(zr_devices_t *devices, tarvo_request_id_t id,
                                            zgcp_packet_buf_t *packet,
                                            const routing_domain_address_t *address)
{
    if (!devices || !packet || !address)
        return KVO_ERR_INVALIDPARAMETER;
    if (!devices->domain)
        return KVO_ERR_INVALIDSTATE;
    zgcp_head_t *head = zgcp_head_from_buf(packet);
    // Every send takes a fresh sequence number and relay id, even for a slot sent before. The slot
    // then holds only the latest pair, so a transport error for an earlier attempt no longer finds
    // it.
    const zgcp_seqnum_t seq = devices->seqnum++;
    zgcp_set_seqnum(head, seq);
    const uint16_t request_id = routing_domain_client_get_zdp_request_id(devices->domain);
    // A missing id, or one the table does not hold, does not stop the send; the packet goes out
    // with no slot to match its answer.
    if (id && zr_request_table_holds(devices, id)) {
        id->seqnum = seq;
        id->zdm_zdp_request_id = request_id;
        // Only an active slot is given a key. The slot is updated before sending and is not rolled
        // back if the send fails.
        if (id->active)
            zr_request_table_set_key(devices, id, 0x10000u | seq);
    }
    return routing_domain_send_device_request(devices->domain, address, request_id, head, zgcp_size(head));
}

kvo_error_t zr_device_create_lookup(zr_device_t *device)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    uint32_t id = 0;
    kvo_error_t err = routing_domain_lookup_device_with_name(
        device->devices->domain, device, on_lookup_record, on_lookup_closed, device->connect_name, &id);
    // The device records an id only for a lookup that was really registered; a failure leaves the
    // field as it was.
    if (!err)
        device->domain.lookup_id = id;
    return err;
}

} // extern "C"
