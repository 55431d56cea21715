// Datagrams of the local service as the zgcp2 client receives them: over a real loopback UDP
// socket, to a client with a request open or none, with the datagram's sequence number set to the
// open request's (so responses reach the matching) and its size field set to its length, or left
// as the input has them. A datagram counts when the client's own read took it from its socket:
// the client has no explicit destination, so nothing stands between that read and its handling
// of the datagram, whose first step (a datagram shorter than a head) reads nothing else.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/delivery_check.h"
#include "zgcp2_client.h"

using fuzz_support::DeliveryCheck;

namespace {

kvo_socket_t client_socket = KVO_SOCKET_INVALID;

} // namespace

extern "C" kvo_error_t __real_kvo_socket_recv(kvo_socket_t s, void *buf, size_t *len);

extern "C" kvo_error_t __wrap_kvo_socket_recv(kvo_socket_t s, void *buf, size_t *len)
{
    const kvo_error_t e = __real_kvo_socket_recv(s, buf, len);
    if (e == KVO_SUCCESS && s == client_socket)
        DeliveryCheck::handed(buf, *len);
    return e;
}

namespace {

struct Harness {
    kvo_socket_t server = KVO_SOCKET_INVALID;
    kvo_socket_t socket = KVO_SOCKET_INVALID;
    kvo_sockaddr_t client_addr{};
    zgcp2_client_t *client = nullptr;
    zgcp2_message_t message{};

    Harness()
    {
        kvo_sockaddr_t any;
        kvo_sockaddr_init_loopback(&any, KVO_AF_INET, 0);
        if (kvo_socket_bind_datagram(&server, &any) != KVO_SUCCESS)
            std::abort();
        kvo_sockaddr_t bound;
        kvo_socket_get_name(server, &bound);
        kvo_sockaddr_t to;
        kvo_sockaddr_init_loopback(&to, KVO_AF_INET, kvo_sockaddr_port(&bound));
        if (kvo_socket_connect_datagram(&socket, &to) != KVO_SUCCESS)
            std::abort();
        kvo_socket_set_blocking(socket, false);
        kvo_socket_set_blocking(server, false);
        kvo_socket_get_name(socket, &client_addr);
        kvo_sockaddr_init_loopback(&client_addr, KVO_AF_INET, kvo_sockaddr_port(&client_addr));
        client = zgcp2_client_new(nullptr, false, 2, true);
        // Not connection-oriented: the client is connected at once, so events are taken too.
        if (!client || zgcp2_client_initialise(client, nullptr, socket, false, false, nullptr) != KVO_SUCCESS)
            std::abort();
        client_socket = socket;
    }

    uint16_t seq = 0;

    // Sends a request unless one is open; the sequence number of the open one, or 0.
    uint16_t open_request()
    {
        if (zgcp2_client_get_busy_count(client) > 0)
            return seq;
        zgcp2_request_t *slot = nullptr;
        if (zgcp2_client_request_alloc(client, &slot) != KVO_SUCCESS)
            return 0;
        zgcp2_message_t *m = zgcp2_client_request_message(slot);
        zgcp2_head_init_request(m, 0x1001, 0x0101);
        if (zgcp2_client_request_send(slot) != KVO_SUCCESS)
            return 0;
        uint8_t sent[64];
        size_t len = sizeof sent;
        kvo_socket_recv(server, sent, &len); // the service does not need to see it
        return seq = zgcp2_head_seqnum(m);
    }

    void send(size_t size) { kvo_socket_sendto(server, message.buffer, &size, &client_addr); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness h;
    static DeliveryCheck delivery("zgcp2_client_datagrams");
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    size = std::min(size, sizeof h.message.buffer);
    zgcp2_message_init(&h.message, 2);
    std::memcpy(h.message.buffer, data, size);
    if (mode & 1) {
        const uint16_t seq = h.open_request();
        if ((mode & 2) && size >= zgcp2_message_head_size(&h.message))
            zgcp2_head_set_seqnum(&h.message, seq);
    }
    // The head's size field as received (a datagram of another size is refused first).
    if ((mode & 4) && size >= 4) {
        h.message.buffer[2] = static_cast<uint8_t>(size >> 8);
        h.message.buffer[3] = static_cast<uint8_t>(size);
    }
    delivery.deliver(
        h.message.buffer, size, [&] { h.send(size); }, [&] { zgcp2_client_process(h.client, nullptr); });
    return 0;
}
