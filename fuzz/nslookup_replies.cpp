// Replies to the DNS client's queries over a real loopback socket: the input as it is, with the
// outstanding query's id, or behind the query's own id and question with the header's flags,
// response code and section counts taken from the input, so that matching by id and question,
// error replies, truncation and the answer, authority and additional records are all reached.
//
// Input: mode, then the reply. mode bit 0: the raw reply carries the query's id; bit 1: the
// structured reply: flags (AA, TC, RD in bits 0-2), then RA/Z/AD/CD and the response code, then
// the answer, authority and additional counts, then the records; bits 2-3: the query's type. The
// reply is cut to the client's buffer.
//
// A reply counts when the client hands the whole of it to its parser while a query waits for it:
// one from another address is dropped before that.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvo_event_loop.h"
#include "kvo_socket.h"
#include "nslookup.h"
#include "support/delivery_check.h"

using fuzz_support::DeliveryCheck;

namespace {

zt_nslookup_t *client_under_test = nullptr;

} // namespace

extern "C" const uint8_t *__real_message_parse_head(zt_nssupport_message_t *m, const uint8_t *packet,
                                                    size_t len);

// The client reads the head of every reply from the server here first.
extern "C" const uint8_t *__wrap_message_parse_head(zt_nssupport_message_t *m, const uint8_t *packet,
                                                    size_t len)
{
    if (packet && zt_nslookup_num_active_queries(client_under_test) > 0)
        DeliveryCheck::handed(packet, len);
    return __real_message_parse_head(m, packet, len);
}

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
        client_under_test = nsl;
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
    // a query that waits for it, not one that was answered already.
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

    void send(const std::vector<uint8_t> &reply)
    {
        size_t len = reply.size();
        kvo_socket_sendto(server, reply.data(), &len, &client);
    }
};

// The query's id and question as a reply with the input's flags and section counts: a response
// to a standard query (QR set, opcode 0), as the client's matching requires.
std::vector<uint8_t> structured_reply(const std::vector<uint8_t> &asked, const uint8_t *data, size_t size)
{
    std::vector<uint8_t> reply = asked;
    reply[2] = static_cast<uint8_t>(0x80 | (data[0] & 0x07));
    reply[3] = data[1];
    reply[6] = 0;
    reply[7] = data[2];
    reply[8] = 0;
    reply[9] = data[3];
    reply[10] = 0;
    reply[11] = data[4];
    reply.insert(reply.end(), data + 5, data + std::min<size_t>(size, 5 + 1400));
    return reply;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness h;
    static DeliveryCheck delivery("nslookup_replies");
    if (size < 2)
        return 0;
    static const kvo_dns_rr_t types[] = {KVO_DNS_RR__SRV, KVO_DNS_RR__A, KVO_DNS_RR__TXT, KVO_DNS_RR__ANY};
    const uint8_t mode = data[0];
    h.outstanding(types[(mode >> 2) % 4]);
    if (h.asked.empty()) {
        delivery.miss();
        return 0;
    }
    std::vector<uint8_t> reply;
    if ((mode & 2) && size >= 6) {
        reply = structured_reply(h.asked, data + 1, size - 1);
    } else {
        reply.assign(data + 1, data + std::min<size_t>(size, 1 + 1400));
        if ((mode & 1) && reply.size() >= 2)
            std::memcpy(reply.data(), h.asked.data(), 2);
    }
    // A longer reply would be dropped by its length before anything reads it.
    reply.resize(std::min<size_t>(reply.size(), ZT_NSSUPPORT_BUF_SIZE));
    // The client reads one datagram a turn: a second turn takes the input when an earlier one
    // was left waiting.
    delivery.deliver(
        reply.data(), reply.size(), [&] { h.send(reply); },
        [&] {
            for (int i = 0; i < 2; ++i)
                h.pump();
        });
    return 0;
}
