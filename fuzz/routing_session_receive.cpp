// Datagrams arriving at the routing session's socket over real loopback: a device opened on a
// peer socket of the harness has a request open; the input goes out from the device's address
// (or from another socket), as it is or with the open request's sequence number, so that the
// session's receive, the match by sender and sequence number and the hand-over to the device run.
// An input counts when the session's receive handed it to the size check that starts its reading.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/select.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kvo_env.h"
#include "kvo_socket.h"
#include "routing.h"
#include "support/delivery_check.h"
#include "support/socket_wait.h"
#include "zgcp.h"

using fuzz_support::DeliveryCheck;

extern "C" zgcp_size_t __real_zgcp_verify_size(const zgcp_head_t *head, size_t buf_len);

// The session's receive checks every datagram's size before it reads anything else of it.
extern "C" zgcp_size_t __wrap_zgcp_verify_size(const zgcp_head_t *head, size_t buf_len)
{
    if (head)
        DeliveryCheck::handed(head, buf_len);
    return __real_zgcp_verify_size(head, buf_len);
}

namespace {

void on_done(zr_device_t *, tarvo_request_id_t, kvo_error_t) {}

struct Harness {
    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
    kvo_socket_t peer = KVO_SOCKET_INVALID;
    kvo_socket_t stranger = KVO_SOCKET_INVALID;
    kvo_sockaddr_t session{};
    tarvo_request_id_t id = nullptr;
    uint16_t seq = 0;

    Harness()
    {
        kvo_sockaddr_t any;
        kvo_sockaddr_init(&any, KVO_AF_INET, "127.0.0.1", 0);
        if (kvo_env_new(KVO_ENV_ADOPT_LOG, &env) != KVO_SUCCESS ||
            zr_devices_new(env, &devices) != KVO_SUCCESS ||
            kvo_socket_bind_datagram(&peer, &any) != KVO_SUCCESS ||
            kvo_socket_bind_datagram(&stranger, &any) != KVO_SUCCESS)
            std::abort();
        kvo_sockaddr_t peer_addr;
        kvo_socket_get_name(peer, &peer_addr);
        uint32_t host = htonl(INADDR_LOOPBACK);
        uint16_t port = kvo_sockaddr_port(&peer_addr);
        if (zr_device_open_addresses_ports(devices, 1, &host, &port, &device) != KVO_SUCCESS)
            std::abort();
    }

    // Reads every request waiting at the peer, waiting up to wait_ms for the first: the newest
    // tells where the session sends from and its sequence number. Reading them all keeps one
    // left unread (its wait cut short) from standing in for a newer request later.
    void learn(int wait_ms)
    {
        while (fuzz_support::wait_for(peer, POLLIN, wait_ms)) {
            wait_ms = 0;
            uint8_t buf[1400];
            size_t len = sizeof buf;
            kvo_sockaddr_t from;
            if (kvo_socket_recvfrom(peer, buf, &len, &from) != KVO_SUCCESS)
                return;
            if (len >= ZGCP_HEAD_SIZE) {
                session = from;
                seq = zgcp_seqnum(reinterpret_cast<const zgcp_head_t *>(buf));
            }
        }
    }

    // Keeps one request open.
    void open_request()
    {
        learn(0);
        if (id && zr_devices_is_request_active(devices, id))
            return;
        if (zr_devices_allocate_request(devices, device, on_done, &id) != KVO_SUCCESS)
            return;
        zgcp_packet_buf_t *p = zr_devices_get_request_packet(devices, id);
        zr_device_init_packet(device, p, 0x1000);
        if (zr_device_send_message_to_device(device, id, p) == KVO_SUCCESS)
            learn(100);
    }

    // Lets the session read what waits at its socket: the input, after anything an input before
    // left there.
    void process()
    {
        for (int round = 0; round < 8; ++round) {
            tarvo_sockets_t set{};
            FD_ZERO(&set.read_fds);
            FD_ZERO(&set.write_fds);
            FD_ZERO(&set.except_fds);
            if (zr_devices_get_sockets(devices, &set) != KVO_SUCCESS)
                return;
            timeval tv{0, round == 0 ? 20000 : 0};
            const int n = select(set.n, &set.read_fds, nullptr, nullptr, &tv);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            zr_devices_process(devices, &set);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness h;
    if (size < 1 || size > 1 + 1400)
        return 0;
    const uint8_t mode = data[0];
    static DeliveryCheck delivery("routing_session_receive");
    h.open_request();
    if (kvo_sockaddr_port(&h.session) == 0) {
        delivery.miss();
        return 0;
    }
    alignas(4) uint8_t buf[1400];
    size_t len = size - 1;
    std::memcpy(buf, data + 1, len);
    if ((mode & 1) && len >= ZGCP_HEAD_SIZE)
        zgcp_set_seqnum(reinterpret_cast<zgcp_head_t *>(buf), h.seq);
    delivery.deliver(
        buf, len, [&] { kvo_socket_sendto((mode & 2) ? h.stranger : h.peer, buf, &len, &h.session); },
        [&] { h.process(); });
    return 0;
}
