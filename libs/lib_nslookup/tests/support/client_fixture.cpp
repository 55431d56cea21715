// A DNS client on its own event loop, with the answers it reports collected for the tests.
#include "client_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace dnstest {

// Runs a client on an event loop of its own and stores each callback as a Result. A test can
// register a query, take the client's datagram with next_query, build the answer on reply_head,
// send it with reply and pump until the result arrives. Callbacks run inside the pumps on the
// calling thread, so results needs no lock.
UdpPeer::UdpPeer()
{
    kvo_sockaddr_t sa;
    kvo_sockaddr_init_loopback(&sa, KVO_AF_INET, 0);
    EXPECT_EQ(kvo_socket_bind_datagram(&s, &sa), KVO_SUCCESS);
    kvo_sockaddr_t bound;
    kvo_socket_get_name(s, &bound);
    port = kvo_sockaddr_port(&bound);
}

UdpPeer::~UdpPeer()
{
    kvo_socket_close(&s);
}

std::vector<uint8_t> UdpPeer::recv(int timeout_ms, kvo_sockaddr_t *from)
{
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. A timeout and
    // a failed receive both come back as an empty vector.
    kvo_utime_t t = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (kvo_socket_wait_for_read(s, &t) != KVO_SUCCESS)
        return {};
    std::vector<uint8_t> b(2048);
    size_t len = b.size();
    if (kvo_socket_recvfrom(s, b.data(), &len, from) != KVO_SUCCESS)
        return {};
    b.resize(len);
    return b;
}

void UdpPeer::send(const std::vector<uint8_t> &b, const kvo_sockaddr_t &to)
{
    size_t len = b.size();
    EXPECT_EQ(kvo_socket_sendto(s, b.data(), &len, &to), KVO_SUCCESS);
}

ClientFixture::ClientFixture(unsigned slots, uint16_t server_port)
{
    EXPECT_EQ(kvo_event_loop_new(&loop), KVO_SUCCESS);
    nsl = zt_nslookup_alloc(nullptr, loop, slots);
    EXPECT_NE(nsl, nullptr);
    zt_nslookup_set_default_callback(nsl, on_result, this);
    // Port 0 selects the fixture's own server socket. As a member it is already bound when this
    // body runs, so its port is known.
    EXPECT_EQ(
        zt_nslookup_init_with_port(nsl, htonl(INADDR_LOOPBACK), server_port ? server_port : server.port),
        KVO_SUCCESS);
}

ClientFixture::~ClientFixture()
{
    // The client was allocated on this loop, so it is freed while the loop still exists.
    if (nsl)
        zt_nslookup_free(nsl);
    kvo_event_loop_delete(loop);
}

void ClientFixture::pump(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        const kvo_utime_t step = {0, 20000};
        kvo_event_loop_process(loop, &step, nullptr);
    }
}

void ClientFixture::pump_until(size_t n, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // One pass may deliver several answers, so results can hold more than n entries on return;
    // after a timeout it holds fewer.
    while (results.size() < n && std::chrono::steady_clock::now() < end) {
        const kvo_utime_t step = {0, 20000};
        kvo_event_loop_process(loop, &step, nullptr);
    }
}

Query ClientFixture::next_query(int timeout_ms)
{
    Query q;
    kvo_sockaddr_init_null(&q.from);
    q.bytes = server.recv(timeout_ms, &q.from);
    return q;
}

Wire ClientFixture::reply_head(const Query &q, uint16_t an, uint16_t ns, uint16_t ar, uint16_t rcode)
{
    Wire w;
    // 0x8180 also sets RD beside QR and RA, and the rcode fills the low four bits: 3 gives 0x8183.
    // The record counts are only declared here; the caller appends the records.
    w.header(q.id(), static_cast<uint16_t>(0x8180 | rcode), 1, an, ns, ar);
    // The header takes 12 bytes, and everything after it is copied, so the query must hold one
    // question and nothing more.
    w.b.insert(w.b.end(), q.bytes.begin() + 12, q.bytes.end()); // the question as asked
    return w;
}

void ClientFixture::register_query(zt_nslookup_query_t &q, const char *name, kvo_dns_rr_t type)
{
    q = zt_nslookup_query_t{};
    q.query.name = name;
    q.query.rrtype = type;
    q.cb.fn = on_result;
    q.cb.context = this;
    EXPECT_EQ(zt_nslookup_query(nsl, &q), KVO_SUCCESS);
}

void ClientFixture::on_result(zt_nslookup_t *nsl, const zt_nslookup_query_t *q,
                              zt_nslookup_query_result_code_t code, const zt_nslookup_resource_t *r)
{
    // Default callbacks come without a query, so the fixture is then found through the client's
    // default context.
    auto *self = static_cast<ClientFixture *>(q ? q->cb.context : zt_nslookup_get_default_context(nsl));
    Result res{q != nullptr, code, r != nullptr, {}, 0, 0, {}, 0};
    if (r) {
        res.name = r->name;
        res.rrtype = r->rrtype;
        if (r->rrtype == KVO_DNS_RR__SRV) {
            res.port = r->known.srv.port;
            res.target = r->known.srv.name;
        }
        if (r->rrtype == KVO_DNS_RR__A)
            res.ip = r->known.a.ip;
    }
    self->results.push_back(res);
}

} // namespace dnstest
