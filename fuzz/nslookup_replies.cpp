// Replies to the DNS client's queries over a real loopback socket: the input as it is, with the
// outstanding query's id, or as the answer section behind the query's own header and question, so
// that matching by id and question and the record parser are all reached.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvo_event_loop.h"
#include "kvo_socket.h"
#include "nslookup.h"

namespace {

void on_result(zt_nslookup_t *, const zt_nslookup_query_t *, zt_nslookup_query_result_code_t,
               const zt_nslookup_resource_t *)
{
}

struct Harness {
    kvo_event_loop_t *loop = nullptr;
    zt_nslookup_t *nsl = nullptr;
    kvo_socket_t server = KVO_SOCKET_INVALID;
    zt_nslookup_query_t query{};
    std::vector<uint8_t> asked; // the last query the server saw
    kvo_sockaddr_t client{};

    Harness()
    {
        kvo_sockaddr_t sa;
        kvo_sockaddr_init_loopback(&sa, KVO_AF_INET, 0);
        if (kvo_socket_bind_datagram(&server, &sa) != KVO_SUCCESS || kvo_event_loop_new(&loop) != KVO_SUCCESS)
            std::abort();
        kvo_sockaddr_t bound;
        kvo_socket_get_name(server, &bound);
        nsl = zt_nslookup_alloc(nullptr, loop, 4);
        if (!nsl ||
            zt_nslookup_init_with_port(nsl, htonl(INADDR_LOOPBACK), kvo_sockaddr_port(&bound)) != KVO_SUCCESS)
            std::abort();
        zt_nslookup_set_default_callback(nsl, on_result, nullptr);
    }

    void pump()
    {
        const kvo_utime_t none{0, 0};
        kvo_event_loop_process(loop, &none, nullptr);
    }

    // Keeps one query outstanding and learns its id and question.
    void outstanding(kvo_dns_rr_t type)
    {
        if (zt_nslookup_num_active_queries(nsl) == 0) {
            query = zt_nslookup_query_t{};
            query.query.name = "_tarvo-zdm._tcp.example.test";
            query.query.rrtype = type;
            query.cb.fn = on_result;
            if (zt_nslookup_query(nsl, &query) != KVO_SUCCESS)
                return;
        }
        for (int i = 0; i < 4; ++i) {
            kvo_utime_t wait{0, i == 0 ? 0 : 10000};
            if (kvo_socket_wait_for_read(server, &wait) == KVO_SUCCESS) {
                uint8_t b[512];
                size_t len = sizeof b;
                if (kvo_socket_recvfrom(server, b, &len, &client) == KVO_SUCCESS && len >= 12)
                    asked.assign(b, b + len);
                return;
            }
            pump();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness h;
    if (size < 2)
        return 0;
    static const kvo_dns_rr_t types[] = {KVO_DNS_RR__SRV, KVO_DNS_RR__A, KVO_DNS_RR__TXT, KVO_DNS_RR__ANY};
    const uint8_t mode = data[0];
    h.outstanding(types[(mode >> 2) % 4]);
    std::vector<uint8_t> reply;
    if ((mode & 2) && !h.asked.empty()) {
        // The query's header and question, answered with data[1] records from the input.
        reply = h.asked;
        reply[2] |= 0x80;
        reply[6] = 0;
        reply[7] = data[1];
        reply.insert(reply.end(), data + 2, data + std::min<size_t>(size, 2 + 1400));
    } else {
        reply.assign(data + 1, data + std::min<size_t>(size, 1 + 1400));
        if ((mode & 1) && reply.size() >= 2 && h.asked.size() >= 2)
            std::memcpy(reply.data(), h.asked.data(), 2);
    }
    if (h.asked.empty())
        return 0;
    size_t len = reply.size();
    kvo_socket_sendto(h.server, reply.data(), &len, &h.client);
    for (int i = 0; i < 2; ++i)
        h.pump();
    return 0;
}
