// Answers to a pending rx update: a device is brought to ACTIVE with canned answers, an rx
// channel or rx flow update is started, and the input becomes its answer. The first byte picks
// the protocol version the device is opened with (2.0.4 layouts below 0x2800) and the answer's
// opcode (rx channel, rx media channel, rx flow, rx media flow, template query and configure,
// flow configure); the rest is the answer's body behind a head the target writes.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "kvo_env.h"
#include "routing.h"
#include "zgcp.h"
#include "zrcp_head.h"
#include "zrcp_node.h"

namespace {

struct Packet {
    alignas(4) zgcp_packet_buf_default_t buf;
    zgcp_packet_buf_t *b() { return zgcp_packet_buf_default_buf(&buf); }
    const zgcp_packet_t *p() { return zgcp_packet_from_buf(b()); }
};

void answer_head(Packet &pk, uint16_t version, uint16_t opcode, uint16_t status)
{
    zgcp_packet_buf_init(pk.b(), sizeof pk.buf.packet);
    zrcp_msg_head_init_vers(zgcp_head_from_buf(pk.b()), version, 0, opcode);
    zgcp_set_status(zgcp_head_from_buf(pk.b()), status);
}

const uint16_t kOpcodes[] = {0x3000, 0x3400, 0x3200, 0x3600, 0x3240, 0x3241, 0x3201, 0x3200};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static zr_devices_t *devices = [] {
        kvo_env_t *env = nullptr;
        zr_devices_t *d = nullptr;
        if (kvo_env_new(0, &env) == KVO_SUCCESS)
            zr_devices_new(env, &d);
        if (d)
            zr_devices_set_num_handles(d, 64);
        return d;
    }();
    if (!devices)
        return 0;
    const uint16_t version = (data[0] & 0x80) ? 0x280D : 0x2700;
    const uint16_t opcode = kOpcodes[data[0] & 7];
    const bool more = data[0] & 0x40;
    ++data;
    --size;

    uint32_t host = htonl(INADDR_LOOPBACK);
    uint16_t port = 4440;
    zr_device_t *device = nullptr;
    if (zr_device_open_addresses_ports(devices, 1, &host, &port, &device) != KVO_SUCCESS)
        return 0;
    kvo_sockaddr_t from;
    kvo_sockaddr_init(&from, KVO_AF_INET, "127.0.0.1", port);

    tarvo_request_id_t id = nullptr;
    zr_device_query_capabilities(device, nullptr, &id);
    Packet pk;
    static const uint16_t steps[] = {0x1000, 0x1102, 0x1002};
    for (uint16_t op : steps) {
        if (!zr_devices_is_request_active(devices, id))
            break;
        answer_head(pk, version, op, ZGCP_Success);
        if (op == 0x1000)
            zrcp_node_query_response_init(pk.b(), 4, 24, 8, 8, 8, 8, 8, 8, 2, 2, 0x00f9, 0);
        if (op == 0x1002)
            zgcp_offset_allocate_data(pk.b(), 8, ZGCP_OFFSET_ALIGN_BYTE, "fuzzdev");
        zr_device_handle_socket_response(device, id, &from, pk.p());
    }
    if (zr_device_get_state(device) == ZR_DEVICE_STATE_ACTIVE) {
        id = nullptr;
        if (opcode == 0x3000 || opcode == 0x3400)
            zr_device_update_rxchannels(device, nullptr, &id);
        else
            zr_device_update_rxflows(device, nullptr, &id);
    }
    if (id && zr_devices_is_request_active(devices, id) && size <= sizeof pk.buf.packet - ZGCP_HEAD_SIZE) {
        answer_head(pk, version, opcode, more ? 0x8112 : ZGCP_Success);
        std::memcpy(pk.buf.packet + ZGCP_HEAD_SIZE, data, size);
        zgcp_set_size(zgcp_head_from_buf(pk.b()), static_cast<zgcp_size_t>(ZGCP_HEAD_SIZE + size));
        zr_device_handle_socket_response(device, id, &from, pk.p());
        // Whatever the answer started, the flows it left must read back through handles.
        zr_rxflows_t *list = zr_device_get_rxflows(device);
        for (uint16_t i = 0; i < zr_rxflows_num_flows(list); ++i) {
            zr_rxflow_t *h = nullptr;
            if (zr_rxflows_media_flow_at_index(list, TARVO_MEDIA__ALL, i, &h) != KVO_SUCCESS)
                break;
            uint16_t n = 0;
            zr_rxflow_num_slots(h, &n);
            for (uint16_t s = 0; s < n; ++s) {
                zr_rxchannel_t *c = nullptr;
                zr_rxflow_slot_channel_at_index(h, s, 0, &c);
            }
            zr_rxflow_release(&h);
        }
        for (uint16_t i = 0; i < zr_device_num_rxchannels(device); ++i)
            zr_rxchannel_get_subscription_latency_us(zr_device_rxchannel_at_index(device, i));
    }
    zr_device_close(device);
    return 0;
}
