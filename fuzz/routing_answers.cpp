// Answers to a pending capability query: the first byte picks the step the query has reached
// (router query, property availability, names, or a re-query of an ACTIVE device), the rest is the
// answer handed to the device as if it came from the device's own address. The counts of a router
// query answer are bounded, so that each input builds a small model.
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

void answer_head(Packet &pk, uint16_t opcode, uint16_t seq)
{
    zgcp_packet_buf_init(pk.b(), sizeof pk.buf.packet);
    zrcp_msg_head_init_vers(zgcp_head_from_buf(pk.b()), 0x280D, seq, opcode);
    zgcp_set_status(zgcp_head_from_buf(pk.b()), ZGCP_Success);
}

// The router query's answer sizes the device model: counts of up to 65535 channels, slots and
// aliases build a model of tens of MiB for every input. The counts are kept small (0 to 64, the
// edges included), which leaves every path of the answer's reader reachable.
void bound_model(uint8_t *packet, size_t size)
{
    static constexpr size_t kCounts[] = {12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 46};
    for (size_t at : kCounts) {
        if (at + 2 > size)
            break;
        const uint16_t v = static_cast<uint16_t>((packet[at] << 8 | packet[at + 1]) % 65);
        packet[at] = static_cast<uint8_t>(v >> 8);
        packet[at + 1] = static_cast<uint8_t>(v);
    }
}

void deliver(zr_device_t *device, tarvo_request_id_t id, const kvo_sockaddr_t *from, Packet &pk)
{
    zr_device_handle_socket_response(device, id, from, pk.p());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // One session for every input: creating one costs a socket and an interface listing.
    static zr_devices_t *devices = [] {
        kvo_env_t *env = nullptr;
        zr_devices_t *d = nullptr;
        if (kvo_env_new(0, &env) == KVO_SUCCESS)
            zr_devices_new(env, &d);
        return d;
    }();
    if (!devices)
        return 0;
    const unsigned stage = data[0] % 4;
    ++data;
    --size;
    uint32_t host = htonl(INADDR_LOOPBACK);
    uint16_t port = 4440;
    zr_device_t *device = nullptr;
    zr_device_open_addresses_ports(devices, 1, &host, &port, &device);
    kvo_sockaddr_t from;
    kvo_sockaddr_init(&from, KVO_AF_INET, "127.0.0.1", port);

    tarvo_request_id_t id = nullptr;
    zr_device_query_capabilities(device, nullptr, &id);
    Packet pk;
    const unsigned canned = stage == 3 ? 3 : stage;
    for (unsigned step = 0; step < canned && zr_devices_is_request_active(devices, id); ++step) {
        static const uint16_t ops[] = {0x1000, 0x1102, 0x1002};
        answer_head(pk, ops[step], 0);
        if (step == 0)
            zrcp_node_query_response_init(pk.b(), 4, 4, 8, 8, 8, 4, 4, 8, 2, 2, 0x00f9, 0);
        if (step == 2)
            zgcp_offset_allocate_data(pk.b(), 8, ZGCP_OFFSET_ALIGN_BYTE, "fuzzdev");
        deliver(device, id, &from, pk);
    }
    if (stage == 3 && zr_device_get_state(device) == ZR_DEVICE_STATE_ACTIVE)
        zr_device_query_capabilities(device, nullptr, &id);

    if (zr_devices_is_request_active(devices, id) && size >= ZGCP_HEAD_SIZE && size <= sizeof pk.buf.packet) {
        zgcp_packet_buf_init(pk.b(), sizeof pk.buf.packet);
        std::memcpy(pk.buf.packet, data, size);
        if (stage == 0)
            bound_model(pk.buf.packet, size);
        // The session hands on only datagrams whose head tells their size.
        if (zgcp_verify_size(zgcp_head_from_buf(pk.b()), size) && zgcp_status(zgcp_head_from_buf(pk.b())))
            deliver(device, id, &from, pk);
    }
    zr_device_close(device);
    return 0;
}
