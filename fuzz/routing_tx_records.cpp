// Tx channel, tx label and tx flow records of an ACTIVE 2.0.4 device: the first byte picks the
// way in, the rest is a routing-control packet. 0-2: the answer to a pending tx channel, tx flow or
// tx label update (opcode forced, status as given, the same answer again for every follow-up page);
// 3: each media resource record into a tx channel and into the tx flow list; 4: each 2.0.4 flow
// record into the tx flow list.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "kvo_env.h"
#include "routing.h"
#include "zgcp.h"
#include "zrcp_head.h"
#include "zrcp_media_resource.h"
#include "zrcp_node.h"
#include "zrcp_txbundle.h"
// The record operations are the device's own.
#include "../tarvo_routing_api/src/zr_private.h"

namespace {

struct Packet {
    alignas(4) zgcp_packet_buf_default_t buf;
    zgcp_packet_buf_t *b() { return zgcp_packet_buf_default_buf(&buf); }
    const zgcp_packet_t *p() { return zgcp_packet_from_buf(b()); }
};

void answer_head(Packet &pk, uint16_t opcode)
{
    zgcp_packet_buf_init(pk.b(), sizeof pk.buf.packet);
    zrcp_msg_head_init_vers(zgcp_head_from_buf(pk.b()), 0x280D, 0, opcode);
    zgcp_set_status(zgcp_head_from_buf(pk.b()), ZGCP_Success);
}

// A device brought to ACTIVE by canned answers: 8 tx channels, 16 labels, 8 tx flows of 4 slots.
zr_device_t *active_device(zr_devices_t *devices, const kvo_sockaddr_t *from)
{
    uint32_t host = htonl(INADDR_LOOPBACK);
    uint16_t port = 4440;
    zr_device_t *device = nullptr;
    if (zr_device_open_addresses_ports(devices, 1, &host, &port, &device) != KVO_SUCCESS)
        return nullptr;
    tarvo_request_id_t id = nullptr;
    zr_device_query_capabilities(device, nullptr, &id);
    Packet pk;
    static const uint16_t ops[] = {0x1000, 0x1102, 0x1002};
    for (unsigned step = 0; step < 3 && zr_devices_is_request_active(devices, id); ++step) {
        answer_head(pk, ops[step]);
        if (step == 0)
            zrcp_node_query_response_init(pk.b(), 8, 4, 16, 4, 4, 8, 4, 16, 2, 2, 0x00f9, 0);
        if (step == 2)
            zgcp_offset_allocate_data(pk.b(), 8, ZGCP_OFFSET_ALIGN_BYTE, "fuzzdev");
        zr_device_handle_socket_response(device, id, from, pk.p());
    }
    if (zr_device_get_state(device) != ZR_DEVICE_STATE_ACTIVE) {
        zr_device_close(device);
        return nullptr;
    }
    return device;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 + ZGCP_HEAD_SIZE)
        return 0;
    static zr_devices_t *devices = [] {
        kvo_env_t *env = nullptr;
        zr_devices_t *d = nullptr;
        if (kvo_env_new(0, &env) == KVO_SUCCESS)
            zr_devices_new(env, &d);
        if (d)
            zr_devices_set_num_handles(d, 16);
        return d;
    }();
    if (!devices)
        return 0;
    const unsigned way = data[0] % 5;
    ++data;
    --size;
    Packet pk;
    if (size > sizeof pk.buf.packet)
        return 0;
    zgcp_packet_buf_init(pk.b(), sizeof pk.buf.packet);
    std::memcpy(pk.buf.packet, data, size);
    zgcp_head_t *head = zgcp_head_from_buf(pk.b());
    if (!zgcp_verify_size(head, size))
        return 0;

    kvo_sockaddr_t from;
    kvo_sockaddr_init(&from, KVO_AF_INET, "127.0.0.1", 4440);
    zr_device_t *device = active_device(devices, &from);
    if (!device)
        return 0;

    if (way < 3) {
        static const uint16_t ops[] = {ZRCP_OP_TX_query, ZRCP_OP_TX_bundle_query, ZRCP_OP_TX_alias_query};
        tarvo_request_id_t id = nullptr;
        kvo_error_t sent = way == 0   ? zr_device_update_txchannels(device, nullptr, &id)
                           : way == 1 ? zr_device_update_txflows(device, nullptr, &id)
                                      : zr_device_update_txlabels(device, nullptr, &id);
        zgcp_set_opcode(head, ops[way]);
        for (unsigned page = 0; sent == KVO_SUCCESS && page < 4 && zr_devices_is_request_active(devices, id);
             ++page)
            zr_device_handle_socket_response(device, id, &from, pk.p());
    } else if (way == 3) {
        const zgcp_offset_array_t *arr = zgcp_offset_array_msg_array(pk.p());
        const unsigned n = arr ? arr->_count : 0;
        for (unsigned i = 0; i < n; ++i) {
            const zrcp_raw_resource_t *r = zrcp_resource_at_index(pk.p(), i);
            if (!r)
                continue;
            bool changed = false;
            zr_txchannel_media_update(device->tx[i % device->num_tx], r, pk.p(), &changed);
            zr_txflows_add_media_flow_internal(device, r, pk.p());
        }
    } else {
        const unsigned n = zgcp_array_msg_count(pk.p());
        for (unsigned i = 0; i < n; ++i) {
            if (const zrcp_204_tx_bundle_t *r = zrcp_204_tx_bundles_at_index(pk.p(), i))
                zr_txflows_add_flow_internal(device, r, pk.p());
        }
    }
    // Every flow the list holds can be read through a handle.
    for (uint16_t i = 0; i < zr_device_num_media_txflows(device, TARVO_MEDIA__ALL); ++i) {
        zr_txflow_t *flow = nullptr;
        if (zr_device_media_txflow_at_index(device, TARVO_MEDIA__ALL, i, &flow) != KVO_SUCCESS)
            continue;
        uint16_t slots = 0;
        zr_txflow_num_slots(flow, &slots);
        for (uint16_t s = 0; s < slots; ++s) {
            zr_txchannel_t *c = nullptr;
            zr_txflow_channel_at_slot(flow, s, &c);
        }
        zr_txflow_release(&flow);
    }
    for (uint16_t i = 0; i < zr_device_num_txchannels(device); ++i)
        (void)zr_txchannel_get_name(zr_device_txchannel_at_index(device, i));
    zr_device_close(device);
    return 0;
}
