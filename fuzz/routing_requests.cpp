// Answers to pending device requests: the first byte picks the request (rename of a remote device
// or of the local engine, ping, name update, flow deletes, a reload) and how the answer arrives
// (from the device's address, or relayed for a managed-domain device); the rest is the answer.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "kvo_env.h"
#include "routing.h"
#include "routing_domain.h"
#include "zgcp.h"

namespace {

struct Packet {
    alignas(4) zgcp_packet_buf_default_t buf;
    zgcp_packet_buf_t *b() { return zgcp_packet_buf_default_buf(&buf); }
    const zgcp_packet_t *p() { return zgcp_packet_from_buf(b()); }
};

kvo_error_t start(unsigned kind, zr_device_t *device, tarvo_request_id_t *id)
{
    switch (kind) {
    case 0:
        return zr_device_rename(device, nullptr, id, "fuzz-renamed");
    case 1:
        return zr_device_ping(device, nullptr, id);
    case 2:
        return zr_device_update_name(device, nullptr, id);
    case 3:
        return zr_device_delete_all_rxflows(device, nullptr, id);
    case 4: {
        const uint16_t ids[] = {1, 2, 4};
        return zr_device_delete_rxflows(device, nullptr, id, 3, ids);
    }
    default:
        return zr_device_reload_common(device, nullptr, id, 0x1F11);
    }
}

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
        return d;
    }();
    if (!devices)
        return 0;
    const unsigned kind = data[0] % 6;
    const unsigned path = (data[0] / 6) % 3; // remote, local engine, relayed
    ++data;
    --size;
    uint32_t host = htonl(INADDR_LOOPBACK);
    uint16_t port = 4440;
    zr_device_t *device = nullptr;
    if (path == 1)
        zr_device_open_local_on_port(devices, port, &device);
    else
        zr_device_open_addresses_ports(devices, 1, &host, &port, &device);
    if (!device)
        return 0;
    kvo_sockaddr_t from;
    kvo_sockaddr_init(&from, KVO_AF_INET, "127.0.0.1", port);

    tarvo_request_id_t id = nullptr;
    Packet pk;
    if (start(kind, device, &id) == KVO_SUCCESS && size >= ZGCP_HEAD_SIZE && size <= sizeof pk.buf.packet) {
        zgcp_packet_buf_init(pk.b(), sizeof pk.buf.packet);
        std::memcpy(pk.buf.packet, data, size);
        if (zgcp_verify_size(zgcp_head_from_buf(pk.b()), size) && zgcp_status(zgcp_head_from_buf(pk.b()))) {
            // A relayed answer to a device that was not opened through the manager is refused.
            if (path == 2)
                zr_device_handle_domain_response(device, id, pk.p());
            else
                zr_device_handle_socket_response(device, id, &from, pk.p());
        }
    }
    zr_device_close(device);
    return 0;
}
