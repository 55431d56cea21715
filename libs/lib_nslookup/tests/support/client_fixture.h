// An event loop with a DNS client pointed at a UDP socket of the test on 127.0.0.1, and helpers to
// read the client's queries and answer them.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dns_wire.h"
#include "kvo_event_loop.h"
#include "kvo_socket.h"
#include "nslookup.h"

namespace dnstest {

struct Result {
    bool to_query; // false: the default callback
    zt_nslookup_query_result_code_t code;
    bool has_resource;
    std::string name;
    uint16_t rrtype = 0;
    uint16_t port = 0;
    std::string target;
    uint32_t ip = 0;
};

// A UDP socket on 127.0.0.1 with a port of the system's choosing.
struct UdpPeer {
    kvo_socket_t s = KVO_SOCKET_INVALID;
    uint16_t port = 0;

    UdpPeer();
    ~UdpPeer();
    // One datagram within timeout_ms, or empty.
    std::vector<uint8_t> recv(int timeout_ms, kvo_sockaddr_t *from = nullptr);
    void send(const std::vector<uint8_t> &b, const kvo_sockaddr_t &to);
};

struct Query {
    std::vector<uint8_t> bytes;
    kvo_sockaddr_t from;
    uint16_t id() const { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }
};

class ClientFixture {
public:
    explicit ClientFixture(unsigned slots = 4, uint16_t server_port = 0);
    ~ClientFixture();

    // Runs the loop for about ms milliseconds.
    void pump(int ms);
    // Runs the loop until results has at least n entries or ms passed.
    void pump_until(size_t n, int ms);
    Query next_query(int timeout_ms = 1000);
    // The standard reply to q: its id and question, QR and RA set, with the given rcode.
    Wire reply_head(const Query &q, uint16_t an, uint16_t ns, uint16_t ar, uint16_t rcode = 0);
    void reply(const Wire &w, const Query &q) { server.send(w.b, q.from); }
    void register_query(zt_nslookup_query_t &q, const char *name, kvo_dns_rr_t type);

    static void on_result(zt_nslookup_t *, const zt_nslookup_query_t *q, zt_nslookup_query_result_code_t code,
                          const zt_nslookup_resource_t *r);

    kvo_event_loop_t *loop = nullptr;
    zt_nslookup_t *nsl = nullptr;
    UdpPeer server;
    std::vector<Result> results;
};

} // namespace dnstest
