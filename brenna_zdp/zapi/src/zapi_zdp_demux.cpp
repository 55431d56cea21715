// The demultiplexer: the shared transmit buffer, the outbound checks and the inbound routing of
// device-protocol packets by their TO component id.
#include <new>

#include "zapi_zdp_internal.h"
#include "zdp_domain.h"

namespace zapi_zdp {

// Compares the start address only, so a packet counts as shared only if it begins exactly at the
// buffer. The null test keeps a packet without a buffer from matching a demultiplexer that has
// none yet.
bool in_txbuf(const zapi_zdp_demux_t *demux, const zdp_packet_write_info_t *packet)
{
    return demux->txbuf.buf && packet->buf == reinterpret_cast<const uint8_t *>(demux->txbuf.buf);
}

// Clears the bookkeeping but not the bytes. Old packet records still point at the buffer, which is
// why the senders test pending as well as the address.
void release_txbuf(zapi_zdp_demux_t *demux)
{
    demux->txbuf.pending = false;
    demux->txbuf.owner = nullptr;
    demux->txbuf.owner_id = 0;
}

// Builds the header in the shared buffer and then claims it for owner. A given to wins over src;
// with neither, a plain domain packet is started. The owner pointer serves only as an identity to
// compare with.
kvo_error_t start_packet(zapi_zdp_demux_t *demux, const void *owner, zapi_component_id_t owner_id,
                         zdp_packet_write_info_t *packet, const zdp_domain_routing_address_t *to,
                         const zdp_domain_routing_extensions_t *src)
{
    if (!demux || !packet)
        return KVO_ERR_INVALIDPARAMETER;
    if (!demux->txbuf.buf)
        return KVO_ERR_NOTINITIALISED;
    // Writing over an unsent packet would corrupt what its builder still holds and sends.
    if (demux->txbuf.pending)
        return KVO_ERR_INVALIDSTATE;
    kvo_error_t err;
    if (to) {
        err = zdp_domain_packet_header_init(packet, demux->txbuf.buf, demux->txbuf.len, 0);
        if (err == KVO_SUCCESS) {
            // Component 0 marks the sender as not filled in yet; check_and_send replaces it when
            // the request leaves.
            const zdp_domain_routing_address_t from{};
            err = zdp_packet_write_add_destination_with_source(packet, to, &from);
        }
    } else if (src) {
        err = zdp_domain_packet_header_init_response(packet, demux->txbuf.buf, demux->txbuf.len, 0, src);
    } else {
        err = zdp_domain_packet_header_init(packet, demux->txbuf.buf, demux->txbuf.len, 0);
    }
    // Nothing has been claimed at this point, so after a failure the buffer is still free for the
    // next attempt.
    if (err != KVO_SUCCESS)
        return err;
    demux->txbuf.pending = true;
    demux->txbuf.owner = owner;
    demux->txbuf.owner_id = owner_id;
    // Called last, so the callback already sees the packet as pending with its owner recorded.
    if (demux->cb.on_tx_pending.fn)
        demux->cb.on_tx_pending.fn(demux->cb.on_tx_pending.context);
    return KVO_SUCCESS;
}

} // namespace zapi_zdp

using namespace zapi_zdp;

extern "C" zapi_zdp_demux_t *zapi_zdp_demux__alloc(void)
{
    return new (std::nothrow) zapi_zdp_demux_t{};
}

// Endpoints are not told about this. Each one must be detached or deleted first, because its
// destructor would otherwise read the freed demultiplexer.
extern "C" void zapi_zdp_demux__free(zapi_zdp_demux_t *demux)
{
    delete demux;
}

extern "C" kvo_error_t zapi_zdp_demux__init(zapi_zdp_demux_t *demux, uint32_t *txbuf, size_t buflen)
{
    if (!demux || !txbuf || buflen == 0)
        return KVO_ERR_INVALIDPARAMETER;
    demux->txbuf.buf = txbuf;
    demux->txbuf.len = buflen;
    // Initialising again forgets any unsent packet; the callbacks and the configured id are kept.
    release_txbuf(demux);
    return KVO_SUCCESS;
}

extern "C" kvo_error_t zapi_zdp_demux__config_set_component_id(zapi_zdp_demux_t *demux,
                                                               zapi_component_id_t zdm_component_id)
{
    if (!demux)
        return KVO_ERR_INVALIDPARAMETER;
    demux->config.zdm_component_id = zdm_component_id;
    return KVO_SUCCESS;
}

extern "C" zapi_component_id_t zapi_zdp_demux__config_get_component_id(const zapi_zdp_demux_t *demux)
{
    return demux ? demux->config.zdm_component_id : 0;
}

// The lookup runs for each inbound packet not addressed to the instance itself. While fn_id is
// null, those packets end in KVO_ERR_NOTFOUND.
extern "C" kvo_error_t zapi_zdp_demux__set_get_component(zapi_zdp_demux_t *demux,
                                                         zapi_zdp_demux__get_component_by_id_fn *fn_id,
                                                         zapi_zdp_demux__get_next_component_fn *fn_next,
                                                         void *context)
{
    if (!demux)
        return KVO_ERR_INVALIDPARAMETER;
    demux->cb.get_component.fn_id = fn_id;
    demux->cb.get_component.fn_next = fn_next;
    demux->cb.get_component.context = context;
    return KVO_SUCCESS;
}

extern "C" kvo_error_t zapi_zdp_demux__set_on_send_packet(zapi_zdp_demux_t *demux,
                                                          zapi_zdp_demux__on_send_packet_fn *fn,
                                                          void *context)
{
    if (!demux)
        return KVO_ERR_INVALIDPARAMETER;
    demux->cb.on_send_packet.fn = fn;
    demux->cb.on_send_packet.context = context;
    return KVO_SUCCESS;
}

extern "C" kvo_error_t zapi_zdp_demux__set_on_tx_pending(zapi_zdp_demux_t *demux,
                                                         zapi_zdp_demux__on_tx_pending_fn *fn, void *context)
{
    if (!demux)
        return KVO_ERR_INVALIDPARAMETER;
    demux->cb.on_tx_pending.fn = fn;
    demux->cb.on_tx_pending.context = context;
    return KVO_SUCCESS;
}

// The demultiplexer itself is recorded as owner, so no endpoint can send or discard this packet
// through its own methods. It leaves through zapi_zdp_demux__process_outbound_packet.
extern "C" kvo_error_t zapi_zdp_demux__init_packet(zapi_zdp_demux_t *demux, zdp_packet_write_info_t *packet,
                                                   const zdp_domain_routing_extensions_t *src)
{
    return start_packet(demux, demux, 0, packet, nullptr, src);
}

extern "C" kvo_bool_t zapi_zdp_demux__tx_pending(const zapi_zdp_demux_t *demux)
{
    return demux && demux->txbuf.pending;
}

// Works whoever started the packet. The endpoint concerned is not notified; if it still tries to
// send, it gets KVO_ERR_INVALIDSTATE. When nothing is pending, started_by is not written.
extern "C" kvo_error_t zapi_zdp_demux__discard_pending(zapi_zdp_demux_t *demux,
                                                       zapi_component_id_t *started_by)
{
    if (!demux)
        return KVO_ERR_INVALIDPARAMETER;
    if (!demux->txbuf.pending)
        return KVO_ERR_NOTFOUND;
    // Must be read before release_txbuf, which resets the id to 0.
    if (started_by)
        *started_by = demux->txbuf.owner_id;
    release_txbuf(demux);
    return KVO_SUCCESS;
}

// Parses the finished packet again instead of relying on how it was started, since the caller may
// have built it in its own buffer.
static kvo_error_t check_and_send(zapi_zdp_demux_t *demux, zdp_packet_write_info_t *packet,
                                  zapi_component_id_t src_component_id)
{
    if (!demux->cb.on_send_packet.fn)
        return KVO_ERR_NOTINITIALISED;
    zdp_packet_read_info_t view;
    kvo_error_t err = zdp_packet_init_read_from_write(&view, packet);
    if (err != KVO_SUCCESS)
        return err;
    zdp_domain_packet_read_routing_headers_t r;
    err = zdp_domain_packet_read_routing_headers(&view, &r);
    if (err != KVO_SUCCESS)
        return err;
    if (!r.exts.from)
        return KVO_ERR_INVALIDDATA;
    // A request goes out from its sender only; responses keep the reversed addresses as written.
    if (r.dir == ZDP_PACKET_HEADER_FLAG_DIRECTION_REQUEST) {
        // With src_component_id 7, a FROM component of 0 is stamped as 7, 7 passes unchanged, and
        // 9 is refused with KVO_ERR_INVALIDDATA. The stamp has to be applied before the callback
        // below receives the bytes.
        if (r.from.component_id == 0)
            brenna_zdp_apply_return_path_from_local(&r, src_component_id);
        else if (r.from.component_id != src_component_id)
            return KVO_ERR_INVALIDDATA;
    }
    return demux->cb.on_send_packet.fn(demux->cb.on_send_packet.context, packet->buf,
                                       packet->curr_length_bytes);
}

// Does not check who started the packet; send_packet does that for endpoints. A packet in a
// caller's buffer neither needs nor changes the pending state.
extern "C" kvo_error_t zapi_zdp_demux__process_outbound_packet(zapi_zdp_demux_t *demux,
                                                               zdp_packet_write_info_t *packet,
                                                               zapi_component_id_t src_component_id)
{
    if (!demux || !packet || !packet->buf)
        return KVO_ERR_INVALIDPARAMETER;
    const bool shared = in_txbuf(demux, packet);
    // A view of the transmit buffer whose packet was already sent or discarded is stale.
    if (shared && !demux->txbuf.pending)
        return KVO_ERR_INVALIDSTATE;
    const kvo_error_t err = check_and_send(demux, packet, src_component_id);
    // Freed only after the send callback has returned, so a callback that tries to start another
    // packet gets KVO_ERR_INVALIDSTATE and cannot overwrite the bytes being sent. A failed send
    // frees the buffer too.
    if (shared)
        release_txbuf(demux);
    return err;
}

extern "C" kvo_error_t zapi_zdp_demux__process_inbound_packet(zapi_zdp_demux_t *demux,
                                                              const zdp_packet_read_info_t *packet)
{
    if (!demux || !packet || !packet->packet)
        return KVO_ERR_INVALIDPARAMETER;
    const zapi_component_id_t own = demux->config.zdm_component_id;
    // Lives on the stack and is handed to the receive callback by pointer, so its routing
    // extensions are gone once this call returns.
    zdp_domain_packet_read_routing_headers_t r;
    // Arriving from the domain manager: routed by TO only; its FROM names the remote sender.
    kvo_error_t err = brenna_zdp_route_inbound_packet(packet, 0, own, own, &r);
    if (err != KVO_SUCCESS)
        return err;
    if (!r.exts.from)
        return KVO_ERR_INVALIDDATA;
    // Tested before the comparison with own, so a packet to component 0 is refused even if the
    // instance's id is still 0.
    if (r.dest == ZDP_DOMAIN_ROUTING_COMPONENT__UNDEF || r.dest == ZDP_DOMAIN_ROUTING_COMPONENT__INVALID)
        return KVO_ERR_INVALIDDATA;
    // Packets for the instance itself are accepted here without being delivered to an endpoint.
    if (r.dest == own)
        return KVO_SUCCESS;
    if (!demux->cb.get_component.fn_id)
        return KVO_ERR_NOTFOUND;
    zapi_zdp_component_t *client = demux->cb.get_component.fn_id(demux->cb.get_component.context, r.dest);
    if (!client)
        return KVO_ERR_NOTFOUND;
    // Only kinds derived from the common class can split a packet into messages.
    auto *common = dynamic_cast<zapi_zdp_component_common *>(client);
    if (!common)
        return KVO_ERR_INVALIDPARAMETER;
    // The callback may release the endpoint, so client must not be used after this call. An
    // endpoint without a receive callback yields KVO_ERR_DONE.
    return common->on_inbound_packet(packet, &r.exts);
}

// The packet record built here is a local, so a receive callback must not keep the pointer it gets
// to it.
extern "C" kvo_error_t zapi_zdp_demux__process_inbound_packet_buf(zapi_zdp_demux_t *demux,
                                                                  const uint32_t *packetbuf, size_t len)
{
    if (!demux || !packetbuf)
        return KVO_ERR_INVALIDPARAMETER;
    zdp_packet_read_info_t packet;
    kvo_error_t err = zdp_packet_init_read(&packet, packetbuf, len);
    if (err != KVO_SUCCESS)
        return err;
    return zapi_zdp_demux__process_inbound_packet(demux, &packet);
}
