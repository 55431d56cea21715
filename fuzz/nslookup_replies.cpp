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
#include "support/delivery_check.h"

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

    // The next datagram the client sent, waiting up to wait_us for it.
    bool take_query(long wait_us)
    {
        kvo_utime_t wait{0, 0};
        for (;;) {
            if (kvo_socket_wait_for_read(server, &wait) == KVO_SUCCESS) {
                uint8_t b[512];
                size_t len = sizeof b;
                if (kvo_socket_recvfrom(server, b, &len, &client) != KVO_SUCCESS || len < 12)
                    return false;
                asked.assign(b, b + len);
                return true;
            }
            if (wait_us <= 0)
                return false;
            pump();
            wait = kvo_utime_t{0, 10000};
            wait_us -= 10000;
        }
    }

    // Keeps one query outstanding and learns its id and question. A query that a reply answered
    // or refused is no longer active: it is released and asked again, so that every input meets
    // an outstanding query rather than the client's refusal of a reply nobody waits for.
    void outstanding(kvo_dns_rr_t type)
    {
        if (query.admin && zt_nslookup_num_active_queries(nsl) == 0)
            zt_nslookup_query_done(nsl, &query);
        if (query.admin) {
            // Resends of the outstanding query repeat its id and question.
            while (take_query(0)) {
            }
            return;
        }
        while (take_query(0)) { // resends of the released query: not the new one's id
        }
        asked.clear();
        query = zt_nslookup_query_t{};
        query.query.name = "_tarvo-zdm._tcp.example.test";
        query.query.rrtype = type;
        query.cb.fn = on_result;
        if (zt_nslookup_query(nsl, &query) == KVO_SUCCESS)
            take_query(30000);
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
    static fuzz_support::DeliveryCheck delivery("nslookup_replies");
    if (h.asked.empty()) {
        delivery.count(false);
        return 0;
    }
    // Only a reply to a query still outstanding can reach the matching and the parser.
    const bool awaited = zt_nslookup_num_active_queries(h.nsl) > 0;
    size_t len = reply.size();
    delivery.count(kvo_socket_sendto(h.server, reply.data(), &len, &h.client) == KVO_SUCCESS && awaited);
    for (int i = 0; i < 2; ++i)
        h.pump();
    return 0;
}
