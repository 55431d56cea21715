// Device-protocol endpoints: packets started in the demultiplexer's transmit buffer, sent as a
// component's traffic, and inbound packets split into messages for the component's callback.
#include <new>

#include "zapi_zdp_internal.h"

using namespace zapi_zdp;

// The pair is read afresh for each message in on_inbound_packet, so a callback that replaces
// itself during a delivery hands the rest of that packet to the new one, and a null fn stops the
// delivery.
kvo_error_t zapi_zdp_component_common::set_on_recv_msg(zapi_zdp_component__on_recv_msg_fn *fn, void *context)
{
    cb.on_recv_msg.fn = fn;
    cb.on_recv_msg.context = context;
    return KVO_SUCCESS;
}

kvo_error_t zapi_zdp_component_common::set_on_event(zapi_zdp_component__on_event_fn *fn, void *context)
{
    cb.on_event.fn = fn;
    cb.on_event.context = context;
    return KVO_SUCCESS;
}

// Goes through init_packet_to_address, so the refusals for a detached endpoint and for an unsent
// packet apply here too.
kvo_error_t zapi_zdp_component_common::init_packet_to_zdm(zdp_packet_write_info_t *packet)
{
    zdp_domain_routing_address_t zdm{};
    zdm.route_id = ZAPI_ZDP_ZDM_ROUTE_ID;
    zdm.component_id = ZAPI_ZDP_ZDM_COMPONENT_ID;
    return init_packet_to_address(packet, zdm);
}

// Walks the packet message by message and calls the callback synchronously for each. A message
// that cannot be read ends the walk with its error, but the messages before it have already been
// delivered. Without a callback the packet is not examined at all and the result is KVO_ERR_DONE.
kvo_error_t zapi_zdp_component_common::on_inbound_packet(const zdp_packet_read_info_t *packet,
                                                         const zdp_domain_routing_extensions_t *r)
{
    if (!cb.on_recv_msg.fn)
        return KVO_ERR_DONE;
    zapi_zdp_component__on_recv_msg_t rec{};
    rec.client = this;
    rec.packet = packet;
    rec.r = r;

    // A count rather than a flag, because a callback may cause another packet to be delivered to
    // this endpoint. Going from 1 to 2 and back to 1 must not destroy the object while the outer
    // loop still uses it.
    ++delivering_;
    kvo_error_t err;
    uint16_t off = 0;
    for (;;) {
        // The offset of the last message is fed back to find the next one, starting from 0 for the
        // first.
        err = zdp_packet_next_message_offset(packet, &off, off);
        if (err != KVO_SUCCESS)
            break;
        err = zdp_packet_read_message(packet, &rec.message, off);
        if (err != KVO_SUCCESS)
            break;
        // A callback may have removed the callback, or released the endpoint.
        if (!cb.on_recv_msg.fn || release_pending_)
            break;
        // Every callback may change cb or release the endpoint, so nothing read from the members
        // before this call may be relied on after it.
        cb.on_recv_msg.fn(&rec, cb.on_recv_msg.context);
    }
    // Running out of messages is the normal way to leave the loop. Other codes go back to the
    // caller.
    if (err == KVO_ERR_NOTFOUND)
        err = KVO_SUCCESS;
    // Only the outermost delivery carries out a postponed release. After the delete no member may
    // be touched; err is a local and can still be returned.
    if (--delivering_ == 0 && release_pending_)
        delete this;
    return err;
}

// Called by zapi_zdp_component__delete. Inside a delivery the loop still needs the object, so the
// release is only noted and the callbacks are cleared; on_inbound_packet deletes the object when
// its count returns to 0. Until then an unsent packet of this endpoint keeps the transmit buffer
// occupied.
void zapi_zdp_component_common::release()
{
    if (delivering_) {
        release_pending_ = true;
        cb = {};
        return;
    }
    delete this;
}

// Without this the buffer would stay pending for an owner that no longer exists, and start_packet
// would refuse everyone. It reads the demultiplexer, which must therefore still exist or have been
// detached.
zapi_zdp_demux_component::~zapi_zdp_demux_component()
{
    discard_packet();
}

// The refusals made here leave the transmit buffer as it was, so another endpoint's unsent packet
// survives a mistaken send. Once the packet is passed on, the buffer is freed even if sending
// fails, and a retry has to build the packet again.
kvo_error_t zapi_zdp_demux_component::send_packet(zdp_packet_write_info_t *packet)
{
    if (!packet || !packet->buf)
        return KVO_ERR_INVALIDPARAMETER;
    if (!demux_)
        return KVO_ERR_NOTCONN;
    // Only the packet this endpoint started may leave from the shared buffer.
    if (in_txbuf(demux_, packet) && (!demux_->txbuf.pending || demux_->txbuf.owner != this))
        return KVO_ERR_INVALIDSTATE;
    // Uses the id held at the time of sending. If it was 5 when the packet was started and is 9
    // now, the packet is checked and stamped with 9, while the owner id recorded in the buffer is
    // still 5.
    return zapi_zdp_demux__process_outbound_packet(demux_, packet, component_id_);
}

kvo_error_t zapi_zdp_demux_component::init_packet_to_address(zdp_packet_write_info_t *packet,
                                                             zdp_domain_routing_address_t address)
{
    if (!demux_)
        return KVO_ERR_NOTCONN;
    return start_packet(demux_, this, component_id_, packet, &address, nullptr);
}

// With a null src the packet has no FROM address, and one must be added before sending because
// check_and_send refuses packets without it.
kvo_error_t zapi_zdp_demux_component::init_packet_response(zdp_packet_write_info_t *packet,
                                                           const zdp_domain_routing_extensions_t *src)
{
    if (!demux_)
        return KVO_ERR_NOTCONN;
    return start_packet(demux_, this, component_id_, packet, nullptr, src);
}

// This does not raise delivering_, so outside a message delivery a callback that deletes the
// endpoint destroys it at once. Nothing may use the members after the call.
kvo_error_t zapi_zdp_demux_component::on_event()
{
    if (!cb.on_event.fn)
        return KVO_ERR_DONE;
    zapi_zdp_component__on_event_t ev{this};
    cb.on_event.fn(&ev, cb.on_event.context);
    return KVO_SUCCESS;
}

// Succeeds even when there is nothing to give up, so it can be called at any time. A packet
// started by someone else is left alone.
kvo_error_t zapi_zdp_demux_component::discard_packet()
{
    if (demux_ && demux_->txbuf.pending && demux_->txbuf.owner == this)
        release_txbuf(demux_);
    return KVO_SUCCESS;
}

// The packet is discarded first because that needs demux_. The callbacks stay set, so on_event
// still works on a detached endpoint.
void zapi_zdp_demux_component::detach()
{
    discard_packet();
    demux_ = nullptr;
}

// Gives null both for a null client and for an endpoint of another kind, so callers need one check
// for the two cases.
static zapi_zdp_demux_component *as_demux_component(zapi_zdp_component_t *client)
{
    return dynamic_cast<zapi_zdp_demux_component *>(client);
}

extern "C" zapi_zdp_component_t *zapi_zdp_component__new(zapi_zdp_demux_t *demux,
                                                         zapi_component_id_t component_id)
{
    return new (std::nothrow) zapi_zdp_demux_component(demux, component_id);
}

extern "C" void zapi_zdp_component__delete(zapi_zdp_component_t *client)
{
    if (!client)
        return;
    // Endpoints with message delivery must go through release(), since the call may come from
    // their own receive callback.
    if (auto *common = dynamic_cast<zapi_zdp_component_common *>(client))
        common->release();
    else
        delete client;
}

extern "C" kvo_error_t zapi_zdp_component__set_component_id(zapi_zdp_component_t *client,
                                                            zapi_component_id_t component_id)
{
    auto *c = as_demux_component(client);
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    c->set_component_id(component_id);
    return KVO_SUCCESS;
}

// A result of 0 can also mean a null client or an endpoint of another kind.
extern "C" zapi_component_id_t zapi_zdp_component__get_component_id(const zapi_zdp_component_t *client)
{
    const auto *c = dynamic_cast<const zapi_zdp_demux_component *>(client);
    return c ? c->component_id() : 0;
}

extern "C" void zapi_zdp_component__detach(zapi_zdp_component_t *client)
{
    if (auto *c = as_demux_component(client))
        c->detach();
}

extern "C" kvo_error_t zapi_zdp_component__set_on_recv_msg(zapi_zdp_component_t *client,
                                                           zapi_zdp_component__on_recv_msg_fn *fn,
                                                           void *context)
{
    return client ? client->set_on_recv_msg(fn, context) : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

extern "C" kvo_error_t zapi_zdp_component__set_on_event(zapi_zdp_component_t *client,
                                                        zapi_zdp_component__on_event_fn *fn, void *context)
{
    return client ? client->set_on_event(fn, context) : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

extern "C" kvo_error_t zapi_zdp_component__init_packet_to_zdm(zapi_zdp_component_t *client,
                                                              zdp_packet_write_info_t *packet)
{
    return client ? client->init_packet_to_zdm(packet) : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

extern "C" kvo_error_t zapi_zdp_component__init_packet_to_address(zapi_zdp_component_t *client,
                                                                  zdp_packet_write_info_t *packet,
                                                                  zdp_domain_routing_address_t address)
{
    return client ? client->init_packet_to_address(packet, address) : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

extern "C" kvo_error_t zapi_zdp_component__init_packet_response(zapi_zdp_component_t *client,
                                                                zdp_packet_write_info_t *packet,
                                                                const zdp_domain_routing_extensions_t *src)
{
    return client ? client->init_packet_response(packet, src) : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

extern "C" kvo_error_t zapi_zdp_component__send_packet(zapi_zdp_component_t *client,
                                                       zdp_packet_write_info_t *packet)
{
    return client ? client->send_packet(packet) : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

extern "C" kvo_error_t zapi_zdp_component__discard_packet(zapi_zdp_component_t *client)
{
    auto *c = as_demux_component(client);
    return c ? c->discard_packet() : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

extern "C" zapi_zdp_component_t *
zapi_zdp_component__on_recv_msg_get_client(const zapi_zdp_component__on_recv_msg_t *msg)
{
    return msg ? msg->client : nullptr;
}

extern "C" const zdp_packet_read_info_t *
zapi_zdp_component__on_recv_msg_get_packet(const zapi_zdp_component__on_recv_msg_t *msg)
{
    return msg ? msg->packet : nullptr;
}

extern "C" const zdp_domain_routing_extensions_t *
zapi_zdp_component__on_recv_msg_get_routing_extensions(const zapi_zdp_component__on_recv_msg_t *msg)
{
    return msg ? msg->r : nullptr;
}

extern "C" const zdp_message_read_info_t *
zapi_zdp_component__on_recv_msg_get_message(const zapi_zdp_component__on_recv_msg_t *msg)
{
    return msg ? &msg->message : nullptr;
}

// The routing extensions in the record belong to the inbound call, so the response has to be
// started before the receive callback returns. It takes the one transmit buffer, and must be sent
// or discarded before a response to the next message can be started.
extern "C" kvo_error_t
zapi_zdp_component__on_recv_msg_init_response_packet(const zapi_zdp_component__on_recv_msg_t *msg,
                                                     zdp_packet_write_info_t *packet)
{
    if (!msg || !msg->client)
        return KVO_ERR_INVALIDPARAMETER;
    return msg->client->init_packet_response(packet, msg->r);
}

extern "C" kvo_error_t zapi_zdp_demux_component__on_event(zapi_zdp_component_t *client)
{
    auto *c = as_demux_component(client);
    return c ? c->on_event() : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}
