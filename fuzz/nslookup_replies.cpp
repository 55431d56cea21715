// Replies to the DNS client's queries over a real loopback socket: the input as it is, with the
// outstanding query's id, or behind the query's own id and question with the header's flags,
// response code and section counts taken from the input, so that matching by id and question,
// error replies, truncation and the answer, authority and additional records are all reached.
//
// Input: mode, then the reply. mode bit 0: the raw reply carries the query's id; bit 1: the
// structured reply: flags (AA, TC, RD in bits 0-2), then RA/Z/AD/CD and the response code, then
// the answer, authority and additional counts, then the records; bits 2-3: the query's type.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

using fuzz_support::Sabotage;

void on_result(zt_nslookup_t *, const zt_nslookup_query_t *, zt_nslookup_query_result_code_t,
               const zt_nslookup_resource_t *)
{
}

// The UDP socket of this process bound to port, other than skip; -1 when there is none. The
// client keeps its socket to itself: this is how the harness watches it.
int datagram_socket_on(uint16_t port, int skip)
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int found = -1;
    while (const dirent *e = readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == skip || fd == dirfd(dir))
            continue;
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        int type = 0;
        socklen_t type_len = sizeof type;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&sa), &len) != 0 ||
            sa.ss_family != AF_INET ||
            getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &type_len) != 0 ||
            type != SOCK_DGRAM)
            continue;
        if (ntohs(reinterpret_cast<const sockaddr_in *>(&sa)->sin_port) == port) {
            found = static_cast<int>(fd);
            break;
        }
    }
    closedir(dir);
    return found;
}

struct Harness {
    kvo_event_loop_t *loop = nullptr;
    zt_nslookup_t *nsl = nullptr;
    kvo_socket_t server = KVO_SOCKET_INVALID;
    kvo_socket_t decoy = KVO_SOCKET_INVALID; // a port nobody reads (the wrong-port sabotage)
    zt_nslookup_query_t query{};
    std::vector<uint8_t> asked; // the last query the server saw
    kvo_sockaddr_t client{};
    int client_fd = -1;
    uint16_t client_port = 0;

    Harness()
    {
        kvo_sockaddr_t sa;
        kvo_sockaddr_init_loopback(&sa, KVO_AF_INET, 0);
        if (kvo_socket_bind_datagram(&server, &sa) != KVO_SUCCESS ||
            kvo_socket_bind_datagram(&decoy, &sa) != KVO_SUCCESS || kvo_event_loop_new(&loop) != KVO_SUCCESS)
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
                if (kvo_sockaddr_port(&client) != client_port) {
                    client_port = kvo_sockaddr_port(&client);
                    client_fd = datagram_socket_on(client_port, server);
                }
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

    bool send(const std::vector<uint8_t> &reply, Sabotage sabotage)
    {
        size_t len = reply.size();
        switch (sabotage) {
        case Sabotage::skip_send:
            return true;
        case Sabotage::wrong_port: {
            kvo_sockaddr_t to;
            kvo_socket_get_name(decoy, &to);
            const bool sent = kvo_socket_sendto(server, reply.data(), &len, &to) == KVO_SUCCESS;
            uint8_t b[2048];
            size_t n = sizeof b;
            kvo_socket_recv(decoy, b, &n);
            return sent;
        }
        default:
            return kvo_socket_sendto(server, reply.data(), &len, &client) == KVO_SUCCESS;
        }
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
    static fuzz_support::DeliveryCheck delivery("nslookup_replies",
                                                {Sabotage::skip_send, Sabotage::wrong_port});
    if (size < 2)
        return 0;
    static const kvo_dns_rr_t types[] = {KVO_DNS_RR__SRV, KVO_DNS_RR__A, KVO_DNS_RR__TXT, KVO_DNS_RR__ANY};
    const uint8_t mode = data[0];
    h.outstanding(types[(mode >> 2) % 4]);
    if (h.asked.empty()) {
        delivery.count(false);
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
    delivery.read_by(
        h.client_fd, [&] { return h.send(reply, delivery.sabotage()); },
        [&] {
            for (int i = 0; i < 2; ++i)
                h.pump();
        });
    return 0;
}
