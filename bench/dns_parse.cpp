// Parsing SRV, PTR, TXT and A replies: the DNS client's message parser side by side with
// c-ares's reply parsers on the same packets. Read the ratio of each pair.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <ares.h>

#include <cstring>
#include <vector>

#include "nssupport_message.h"
#include "zt_dns_rr.h"

namespace {

struct Packet {
    std::vector<uint8_t> bytes;
};

// A reply as a name server sends it: the question, then the records, written with compression.
template <typename Fill>
Packet make_reply(const char *qname, uint16_t qtype, Fill &&fill)
{
    std::vector<uint8_t> buf(ZT_NSSUPPORT_BUF_SIZE);
    zt_nssupport_message_t m{};
    message_init_output(&m, buf.data(), buf.size());
    m.id = 0x4a21;
    m.header.qr = 1;
    m.header.rd = 1;
    m.header.ra = 1;
    message_qd(&m, qname, qtype, KVO_DNS_CLASS__IN);
    fill(m);
    message_packet(&m);
    buf.resize(message_packet_len(&m));
    return {buf};
}

const Packet &srv_reply()
{
    static const Packet p = make_reply("default._tarvo-zdm-c._tcp.example.com", KVO_DNS_RR__SRV, [](auto &m) {
        message_an(&m, "default._tarvo-zdm-c._tcp.example.com", KVO_DNS_RR__SRV, 1, 300);
        message_rdata_srv(&m, 10, 20, 8999, "zdm1.example.com");
        message_an(&m, "default._tarvo-zdm-c._tcp.example.com", KVO_DNS_RR__SRV, 1, 300);
        message_rdata_srv(&m, 20, 10, 8999, "zdm2.example.com");
    });
    return p;
}

const Packet &ptr_reply()
{
    static const Packet p = make_reply("7.0.0.10.in-addr.arpa", KVO_DNS_RR__PTR, [](auto &m) {
        message_an(&m, "7.0.0.10.in-addr.arpa", KVO_DNS_RR__PTR, 1, 300);
        message_rdata_name(&m, "zdm1.example.com");
    });
    return p;
}

const Packet &txt_reply()
{
    static const Packet p = make_reply("info.example.com", KVO_DNS_RR__TXT, [](auto &m) {
        static const char txt[] = "\x03v=1\x08role=zdm\x0fmodel=tarvo-100\x0cpath=/zdm/v1";
        message_an(&m, "info.example.com", KVO_DNS_RR__TXT, 1, 300);
        message_rdata_raw(&m, txt, sizeof txt - 1);
    });
    return p;
}

const Packet &a_reply()
{
    static const Packet p = make_reply("zdm1.example.com", KVO_DNS_RR__A, [](auto &m) {
        for (uint32_t i = 1; i <= 3; ++i) {
            message_an(&m, "zdm1.example.com", KVO_DNS_RR__A, 1, 300);
            message_rdata_ip(&m, htonl(0x0A000000u + i));
        }
    });
    return p;
}

// The client's parser over the whole reply, as the client walks it.
void ours(benchmark::State &state, const Packet &p)
{
    for (auto _ : state) {
        zt_nssupport_message_t m;
        const uint8_t *q = message_parse_head(&m, p.bytes.data(), p.bytes.size());
        size_t records = 0;
        while ((q = message_parse_next(&m, q, 0))) {
            if (m.an) {
                benchmark::DoNotOptimize(m.an->known.srv.port);
                ++records;
            }
        }
        benchmark::DoNotOptimize(records);
    }
}

void BM_Ours_SRV(benchmark::State &state)
{
    ours(state, srv_reply());
}
void BM_Ours_PTR(benchmark::State &state)
{
    ours(state, ptr_reply());
}
void BM_Ours_TXT(benchmark::State &state)
{
    ours(state, txt_reply());
}
void BM_Ours_A(benchmark::State &state)
{
    ours(state, a_reply());
}

void BM_Cares_SRV(benchmark::State &state)
{
    const Packet &p = srv_reply();
    for (auto _ : state) {
        ares_srv_reply *out = nullptr;
        if (ares_parse_srv_reply(p.bytes.data(), static_cast<int>(p.bytes.size()), &out) != ARES_SUCCESS)
            state.SkipWithError("c-ares refused the SRV reply");
        benchmark::DoNotOptimize(out);
        ares_free_data(out);
    }
}

void BM_Cares_PTR(benchmark::State &state)
{
    const Packet &p = ptr_reply();
    const unsigned char addr[4] = {10, 0, 0, 7};
    for (auto _ : state) {
        hostent *host = nullptr;
        if (ares_parse_ptr_reply(p.bytes.data(), static_cast<int>(p.bytes.size()), addr, sizeof addr, AF_INET,
                                 &host) != ARES_SUCCESS)
            state.SkipWithError("c-ares refused the PTR reply");
        benchmark::DoNotOptimize(host);
        ares_free_hostent(host);
    }
}

void BM_Cares_TXT(benchmark::State &state)
{
    const Packet &p = txt_reply();
    for (auto _ : state) {
        ares_txt_reply *out = nullptr;
        if (ares_parse_txt_reply(p.bytes.data(), static_cast<int>(p.bytes.size()), &out) != ARES_SUCCESS)
            state.SkipWithError("c-ares refused the TXT reply");
        benchmark::DoNotOptimize(out);
        ares_free_data(out);
    }
}

void BM_Cares_A(benchmark::State &state)
{
    const Packet &p = a_reply();
    for (auto _ : state) {
        hostent *host = nullptr;
        ares_addrttl ttls[4];
        int nttls = 4;
        if (ares_parse_a_reply(p.bytes.data(), static_cast<int>(p.bytes.size()), &host, ttls, &nttls) !=
            ARES_SUCCESS)
            state.SkipWithError("c-ares refused the A reply");
        benchmark::DoNotOptimize(host);
        ares_free_hostent(host);
    }
}

struct AresLibrary {
    AresLibrary() { ares_library_init(ARES_LIB_INIT_ALL); }
    ~AresLibrary() { ares_library_cleanup(); }
} ares_library;

} // namespace

BENCHMARK(BM_Ours_SRV);
BENCHMARK(BM_Cares_SRV);
BENCHMARK(BM_Ours_PTR);
BENCHMARK(BM_Cares_PTR);
BENCHMARK(BM_Ours_TXT);
BENCHMARK(BM_Cares_TXT);
BENCHMARK(BM_Ours_A);
BENCHMARK(BM_Cares_A);

BENCHMARK_MAIN();
