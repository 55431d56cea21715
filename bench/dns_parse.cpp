// Parsing DNS replies: the DNS client's message parser beside c-ares's reply parsers, on the
// same packets (two SRV answers; one SRV answer with two A records in the additional section;
// PTR; one TXT record of four strings; three A answers). Rows per reply, run in turn:
//   Ours/Walk:   message_parse_head, then message_parse_next over every record; each record is
//                decoded into the message's reused parse area (names as text), nothing kept.
//   Ours/Copy:   the same walk, keeping copies of what c-ares hands back, in a result area the
//                caller reuses: SRV priority, weight, port and target name; the PTR name; each
//                TXT string split out; A addresses and TTLs; for the SRV reply with additional
//                records, the two A addresses too.
//   Ours/Client: what the client does with a received reply before and while delivering it:
//                header checks, id and question match, a validating pass over the whole
//                message on a copy of the parser state, then the delivering pass keeping copies
//                as Ours/Copy does of the records that answer the question.
//   Cares:       ares_parse_srv_reply / ares_parse_ptr_reply / ares_parse_txt_reply /
//                ares_parse_a_reply: each allocates its result (names copied out, TXT strings
//                split) and ares_free_data / ares_free_hostent frees it. c-ares 1.18 has no
//                reader of the additional section, so on the SRV reply with additional records
//                it reads the SRV answer only.
// Every row checks it found the expected number of records (c-ares: list length, addresses)
// and counts allocations per parse (malloc included).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <ares.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "nssupport_message.h"
#include "zt_dns_rr.h"

namespace {

struct Packet {
    std::vector<uint8_t> bytes;
    const char *qname;
    uint16_t qtype;
};

constexpr uint16_t kId = 0x4a21;

// A reply as a name server sends it: the question, then the records, written with compression.
template <typename Fill>
Packet make_reply(const char *qname, uint16_t qtype, Fill &&fill)
{
    std::vector<uint8_t> buf(ZT_NSSUPPORT_BUF_SIZE);
    zt_nssupport_message_t m{};
    message_init_output(&m, buf.data(), buf.size());
    m.id = kId;
    m.header.qr = 1;
    m.header.rd = 1;
    m.header.ra = 1;
    message_qd(&m, qname, qtype, KVO_DNS_CLASS__IN);
    fill(m);
    message_packet(&m);
    buf.resize(message_packet_len(&m));
    return {buf, qname, qtype};
}

const char kSrvName[] = "default._tarvo-zdm-c._tcp.example.com";

const Packet &srv_reply()
{
    static const Packet p = make_reply(kSrvName, KVO_DNS_RR__SRV, [](auto &m) {
        message_an(&m, kSrvName, KVO_DNS_RR__SRV, 1, 300);
        message_rdata_srv(&m, 10, 20, 8999, "zdm1.example.com");
        message_an(&m, kSrvName, KVO_DNS_RR__SRV, 1, 300);
        message_rdata_srv(&m, 20, 10, 8999, "zdm2.example.com");
    });
    return p;
}

const Packet &srv_additional_reply()
{
    static const Packet p = make_reply(kSrvName, KVO_DNS_RR__SRV, [](auto &m) {
        message_an(&m, kSrvName, KVO_DNS_RR__SRV, 1, 300);
        message_rdata_srv(&m, 10, 20, 8999, "zdm1.example.com");
        message_ar(&m, "zdm1.example.com", KVO_DNS_RR__A, 1, 300);
        message_rdata_ip(&m, htonl(0x0A000001u));
        message_ar(&m, "zdm1.example.com", KVO_DNS_RR__A, 1, 300);
        message_rdata_ip(&m, htonl(0x0B000001u));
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

// The caller's reused result area: what c-ares would hand back, copied out of the parse area.
struct Results {
    struct Srv {
        uint16_t priority, weight, port;
        char host[ZT_NSSUPPORT_NAME_MAX + 1];
    } srv[8];
    struct Txt {
        size_t length;
        char text[256];
    } txt[16];
    struct Addr {
        uint32_t ip;
        uint32_t ttl;
    } addr[8];
    char name[ZT_NSSUPPORT_NAME_MAX + 1];
    unsigned nsrv, ntxt, naddr, nname;

    void clear() { nsrv = ntxt = naddr = nname = 0; }
    unsigned count() const { return nsrv + ntxt + naddr + nname; }
};

void copy_name(char *to, const char *from)
{
    const size_t n = strnlen(from, ZT_NSSUPPORT_NAME_MAX);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

void keep(Results &out, const zt_nslookup_resource_t *r)
{
    switch (r->rrtype) {
    case KVO_DNS_RR__SRV:
        if (out.nsrv < 8) {
            auto &s = out.srv[out.nsrv++];
            s.priority = r->known.srv.priority;
            s.weight = r->known.srv.weight;
            s.port = r->known.srv.port;
            copy_name(s.host, r->known.srv.name);
        }
        break;
    case KVO_DNS_RR__PTR:
        copy_name(out.name, r->known.ptr.name);
        out.nname = 1;
        break;
    case KVO_DNS_RR__TXT:
        for (size_t at = 0; r->rdata && at < r->rdlen && out.ntxt < 16;) {
            const size_t len = r->rdata[at];
            if (len > r->rdlen - at - 1)
                break;
            auto &t = out.txt[out.ntxt++];
            std::memcpy(t.text, r->rdata + at + 1, len);
            t.text[len] = '\0';
            t.length = len;
            at += 1 + len;
        }
        break;
    case KVO_DNS_RR__A:
        if (out.naddr < 8)
            out.addr[out.naddr++] = {r->known.a.ip, r->ttl};
        break;
    default:
        break;
    }
}

enum class Mode {
    Walk,
    Copy,
    Client
};

bool names_equal(const char *a, const char *b)
{
    size_t la = strlen(a), lb = strlen(b);
    if (la > 1 && a[la - 1] == '.')
        --la;
    if (lb > 1 && b[lb - 1] == '.')
        --lb;
    return la == lb && strncasecmp(a, b, la) == 0;
}

// Header, id and question checks, then a validating pass over the rest on a copy of the parser
// state; the position behind the question, or null.
const uint8_t *client_validate(zt_nssupport_message_t *m, const Packet &p)
{
    const uint8_t *q = message_parse_head(m, p.bytes.data(), p.bytes.size());
    if (!q || !m->header.qr || m->header.opcode != 0 || m->qdcount != 1 || m->id != kId)
        return nullptr;
    q = message_parse_next(m, q, 0);
    if (!q || !m->qd || m->qd->type != p.qtype || (m->qd->rrclass & 0x7FFFu) != KVO_DNS_CLASS__IN ||
        !names_equal(m->qd->name, p.qname))
        return nullptr;
    zt_nssupport_message_t probe = *m;
    for (const uint8_t *r = q; r;)
        r = message_parse_next(&probe, r, 0);
    if (probe.an2parse || probe.ns2parse || probe.ar2parse)
        return nullptr;
    return q;
}

void ours(benchmark::State &state, const Packet &p, Mode mode, unsigned expected)
{
    static Results out;
    const unsigned long before = bench::allocations();
    for (auto _ : state) {
        zt_nssupport_message_t m;
        out.clear();
        unsigned walked = 0;
        const uint8_t *q = mode == Mode::Client ? client_validate(&m, p)
                                                : message_parse_head(&m, p.bytes.data(), p.bytes.size());
        while (q && (q = message_parse_next(&m, q, 0))) {
            const zt_nslookup_resource_t *r = m.an ? m.an : m.ar;
            if (!r)
                continue;
            if (mode == Mode::Walk) {
                benchmark::DoNotOptimize(r->known.srv.port);
                ++walked;
            } else if (m.ar || mode == Mode::Copy ||
                       (r->rrtype == p.qtype && names_equal(r->name, p.qname))) {
                keep(out, r);
            }
        }
        const unsigned records = mode == Mode::Walk ? walked : out.count();
        benchmark::DoNotOptimize(out);
        if (records != expected) {
            state.SkipWithError("wrong record count");
            break;
        }
    }
    bench::report_allocations(state, before);
}

void cares_srv(benchmark::State &state, const Packet &p, unsigned expected)
{
    const unsigned long before = bench::allocations();
    for (auto _ : state) {
        ares_srv_reply *out = nullptr;
        if (ares_parse_srv_reply(p.bytes.data(), static_cast<int>(p.bytes.size()), &out) != ARES_SUCCESS) {
            state.SkipWithError("c-ares refused the SRV reply");
            break;
        }
        unsigned n = 0;
        for (const ares_srv_reply *s = out; s; s = s->next)
            ++n;
        benchmark::DoNotOptimize(out);
        ares_free_data(out);
        if (n != expected) {
            state.SkipWithError("wrong record count");
            break;
        }
    }
    bench::report_allocations(state, before);
}

void cares_ptr(benchmark::State &state, const Packet &p, unsigned expected)
{
    const unsigned char addr[4] = {10, 0, 0, 7};
    const unsigned long before = bench::allocations();
    for (auto _ : state) {
        hostent *host = nullptr;
        if (ares_parse_ptr_reply(p.bytes.data(), static_cast<int>(p.bytes.size()), addr, sizeof addr, AF_INET,
                                 &host) != ARES_SUCCESS) {
            state.SkipWithError("c-ares refused the PTR reply");
            break;
        }
        const unsigned n = host->h_name != nullptr ? 1 : 0;
        benchmark::DoNotOptimize(host);
        ares_free_hostent(host);
        if (n != expected) {
            state.SkipWithError("wrong record count");
            break;
        }
    }
    bench::report_allocations(state, before);
}

void cares_txt(benchmark::State &state, const Packet &p, unsigned expected)
{
    const unsigned long before = bench::allocations();
    for (auto _ : state) {
        ares_txt_reply *out = nullptr;
        if (ares_parse_txt_reply(p.bytes.data(), static_cast<int>(p.bytes.size()), &out) != ARES_SUCCESS) {
            state.SkipWithError("c-ares refused the TXT reply");
            break;
        }
        unsigned n = 0;
        for (const ares_txt_reply *t = out; t; t = t->next)
            ++n;
        benchmark::DoNotOptimize(out);
        ares_free_data(out);
        if (n != expected) {
            state.SkipWithError("wrong record count");
            break;
        }
    }
    bench::report_allocations(state, before);
}

void cares_a(benchmark::State &state, const Packet &p, unsigned expected)
{
    const unsigned long before = bench::allocations();
    for (auto _ : state) {
        hostent *host = nullptr;
        ares_addrttl ttls[8];
        int nttls = 8;
        if (ares_parse_a_reply(p.bytes.data(), static_cast<int>(p.bytes.size()), &host, ttls, &nttls) !=
            ARES_SUCCESS) {
            state.SkipWithError("c-ares refused the A reply");
            break;
        }
        benchmark::DoNotOptimize(host);
        ares_free_hostent(host);
        if (static_cast<unsigned>(nttls) != expected) {
            state.SkipWithError("wrong record count");
            break;
        }
    }
    bench::report_allocations(state, before);
}

struct AresLibrary {
    AresLibrary() { ares_library_init(ARES_LIB_INIT_ALL); }
    ~AresLibrary() { ares_library_cleanup(); }
} ares_library;

struct Reply {
    const char *name;
    const Packet &(*packet)();
    unsigned ours;  // records our rows keep (TXT: strings)
    unsigned cares; // records c-ares reads
    void (*cares_fn)(benchmark::State &, const Packet &, unsigned);
};

void register_rows()
{
    static const Reply replies[] = {
        {"SRV", srv_reply, 2, 2, cares_srv}, {"SRV+additional", srv_additional_reply, 3, 1, cares_srv},
        {"PTR", ptr_reply, 1, 1, cares_ptr}, {"TXT", txt_reply, 4, 4, cares_txt},
        {"A", a_reply, 3, 3, cares_a},
    };
    for (const Reply &r : replies) {
        const std::string base = std::string("DNS/") + r.name;
        // A walk counts records, so the TXT walk sees one.
        const unsigned walked = r.packet == txt_reply ? 1 : r.ours;
        benchmark::RegisterBenchmark((base + "/Ours/Walk").c_str(), [&r, walked](benchmark::State &s) {
            ours(s, r.packet(), Mode::Walk, walked);
        });
        benchmark::RegisterBenchmark((base + "/Ours/Copy").c_str(),
                                     [&r](benchmark::State &s) { ours(s, r.packet(), Mode::Copy, r.ours); });
        benchmark::RegisterBenchmark((base + "/Ours/Client").c_str(), [&r](benchmark::State &s) {
            ours(s, r.packet(), Mode::Client, r.ours);
        });
        benchmark::RegisterBenchmark((base + "/Cares").c_str(),
                                     [&r](benchmark::State &s) { r.cares_fn(s, r.packet(), r.cares); });
    }
}

} // namespace

int main(int argc, char **argv)
{
    register_rows();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
