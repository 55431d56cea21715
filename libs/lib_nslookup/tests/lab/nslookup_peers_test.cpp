// The client against dnsmasq and against a hostile responder written with dnspython.
#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>

#include <chrono>

#include "client_fixture.h"
#include "kvo_time.h"
#include "peer_process.h"

namespace {

using dnstest::ClientFixture;
using dnstest::Dnsmasq;
using dnstest::Process;
using dnstest::Result;
using dnstest::UdpPeer;

// Runs the client over loopback UDP against two kinds of server and checks what reaches its
// callbacks. One fixture starts dnsmasq with a few fixed records and one domain forwarded to a
// silent socket; the other starts a Python script in a mode named by the test. A test registers
// queries, pumps the event loop so that replies and timers are handled, then checks the collected
// results. The loop runs on the test's own thread, so the client handles nothing between pumps.
const char kSrvName[] = "default._tarvo-zdm-c._tcp.example.com";

// Hands the loop a time the given seconds ahead of the real clock, so that timers due by then can
// run without the wait. Microseconds are carried into seconds by hand: 3.05 s added to a tv_usec
// of 980000 gives 4030000, so tv_sec grows by 4 and 30000 remains.
void advance(kvo_event_loop_t *loop, double seconds)
{
    kvo_utime_t now;
    kvo_utime_get_for_timing(&now);
    const long usec = now.tv_usec + static_cast<long>(seconds * 1e6);
    now.tv_sec += usec / 1000000;
    now.tv_usec = usec % 1000000;
    kvo_event_loop_process_timers_and_polls(loop, &now, nullptr);
}

class AgainstDnsmasq : public ::testing::Test {
protected:
    void SetUp() override
    {
        DNSTEST_REQUIRE(Dnsmasq::missing());
        // The local line makes dnsmasq answer example.com names from its own records alone, so an
        // unknown one gets NXDOMAIN instead of being forwarded. Names under quiet.test go to the
        // upstream socket. The numbers in srv-host are port, priority and weight.
        ASSERT_TRUE(dnsmasq.start({
            "srv-host=default._tarvo-zdm-c._tcp.example.com,zdm1.example.com,8999,10,20",
            "host-record=zdm1.example.com,10.0.0.7",
            "txt-record=info.example.com,\"v=1\",\"role=zdm\"",
            "local=/example.com/",
            "server=/quiet.test/127.0.0.1#" + std::to_string(upstream.port),
        }));
        f = std::make_unique<ClientFixture>(4, dnsmasq.port());
    }

    // Members are destroyed in reverse order: the client goes first, then dnsmasq, and last the
    // socket it forwards to.
    UdpPeer upstream; // never answers
    Dnsmasq dnsmasq;
    std::unique_ptr<ClientFixture> f;
};

TEST_F(AgainstDnsmasq, SrvATxtAnswers)
{
    zt_nslookup_query_t srv, a, txt;
    f->register_query(srv, kSrvName, KVO_DNS_RR__SRV);
    f->register_query(a, "zdm1.example.com.", KVO_DNS_RR__A);
    f->register_query(txt, "INFO.example.com", KVO_DNS_RR__TXT);
    f->pump_until(4, 3000);
    // Pumping on after the fourth result gives a surplus one time to arrive, so the count below
    // catches too many as well as too few.
    f->pump(200);
    // dnsmasq adds the target's address to the SRV reply as an additional record: it goes to the
    // A query as well as that query's own answer does.
    ASSERT_EQ(f->results.size(), 4u);
    int addresses = 0;
    for (const Result &r : f->results) {
        EXPECT_TRUE(r.to_query) << r.name;
        addresses += r.rrtype == KVO_DNS_RR__A;
    }
    EXPECT_EQ(addresses, 2);
    for (const Result &r : f->results) {
        EXPECT_EQ(r.code, ZT_NSLOOKUP_RESULT__SUCCESS);
        if (r.rrtype == KVO_DNS_RR__SRV) {
            EXPECT_EQ(r.name, std::string(kSrvName) + ".");
            EXPECT_EQ(r.port, 8999);
            EXPECT_EQ(r.target, "zdm1.example.com.");
        } else if (r.rrtype == KVO_DNS_RR__A) {
            // The address is compared as a number with its first octet on top: 0x0A is 10 and the
            // low byte is 7.
            EXPECT_EQ(r.ip, 0x0A000007u);
        } else {
            EXPECT_EQ(r.rrtype, KVO_DNS_RR__TXT);
            EXPECT_EQ(r.name, "INFO.example.com."); // matched ignoring case
        }
    }

    // Priority and weight, and the TXT data as it came.
    struct Seen {
        // Zero stands for not seen yet in the wait below, which works because the configured
        // priority is 10.
        uint16_t priority = 0, weight = 0;
        std::string txt;
    } seen;
    zt_nslookup_query_t again{};
    again.query.name = kSrvName;
    again.query.rrtype = KVO_DNS_RR__ANY;
    again.cb.context = &seen;
    again.cb.fn = [](zt_nslookup_t *, const zt_nslookup_query_t *q, zt_nslookup_query_result_code_t,
                     const zt_nslookup_resource_t *r) {
        auto *s = static_cast<Seen *>(q->cb.context);
        // The ANY query accepts other record types too, so the callback picks out the SRV record.
        if (r && r->rrtype == KVO_DNS_RR__SRV) {
            s->priority = r->known.srv.priority;
            s->weight = r->known.srv.weight;
        }
    };
    zt_nslookup_query_t t2{};
    t2.query.name = "info.example.com";
    t2.query.rrtype = KVO_DNS_RR__TXT;
    t2.cb.context = &seen;
    t2.cb.fn = [](zt_nslookup_t *, const zt_nslookup_query_t *q, zt_nslookup_query_result_code_t,
                  const zt_nslookup_resource_t *r) {
        if (r && r->rdata)
            static_cast<Seen *>(q->cb.context)
                ->txt.assign(reinterpret_cast<const char *>(r->rdata), r->rdlen);
    };
    zt_nslookup_query_done(f->nsl, &srv);
    zt_nslookup_query_done(f->nsl, &txt);
    ASSERT_EQ(zt_nslookup_query(f->nsl, &again), KVO_SUCCESS);
    ASSERT_EQ(zt_nslookup_query(f->nsl, &t2), KVO_SUCCESS);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((seen.priority == 0 || seen.txt.empty()) && std::chrono::steady_clock::now() < end)
        f->pump(20);
    EXPECT_EQ(seen.priority, 10);
    EXPECT_EQ(seen.weight, 20);
    // The raw TXT data keeps a length byte before each string: 1 + 3 for v=1 and 1 + 8 for
    // role=zdm make 13 bytes. The hex escapes end in the right place because v and r are not hex
    // digits.
    EXPECT_EQ(seen.txt, std::string("\x03v=1\x08role=zdm", 13));
}

TEST_F(AgainstDnsmasq, NxdomainCalledOnceAndNotResent)
{
    zt_nslookup_query_t q;
    f->register_query(q, "missing.example.com", KVO_DNS_RR__A);
    f->pump_until(1, 15000);
    ASSERT_EQ(f->results.size(), 1u);
    EXPECT_TRUE(f->results[0].to_query);
    EXPECT_EQ(f->results[0].code, ZT_NSLOOKUP_RESULT__ERR_NS_NXDOMAIN);
    EXPECT_FALSE(f->results[0].has_resource);
    for (int i = 1; i <= 3; ++i) {
        // Each call starts again from the real clock, which moves on by only about 100 ms per
        // pass. The offset therefore grows, 3.05, 6.1 and 9.15 s, to put each pass a further
        // three-second resend period ahead.
        advance(f->loop, 3.05 * i);
        f->pump(100);
    }
    EXPECT_EQ(f->results.size(), 1u);
    // dnsmasq may write its log line after it answered.
    for (int i = 0; i < 100 && dnsmasq.count_log("query[A] missing.example.com") < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A resend that got the same answer might not show in the results, so dnsmasq's count of
    // queries is checked as well.
    EXPECT_EQ(dnsmasq.count_log("query[A] missing.example.com"), 1);
}

TEST_F(AgainstDnsmasq, UnansweredQueryIsResentEveryThreeSeconds)
{
    zt_nslookup_query_t q;
    f->register_query(q, "zdm.quiet.test", KVO_DNS_RR__SRV);
    const auto start = std::chrono::steady_clock::now();
    std::vector<double> at;
    while (at.size() < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        f->pump(20);
        // A zero timeout only polls, and the pump before it takes about 20 ms, so arrivals are
        // timed to roughly that step.
        if (!upstream.recv(0).empty())
            at.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    EXPECT_TRUE(f->results.empty());
    ASSERT_EQ(at.size(), 3u) << "dnsmasq forwards each resend";
    // With the loop no longer run nothing more is sent; dnsmasq may log the last one after it
    // forwarded it.
    const std::string logged = "query[SRV] zdm.quiet.test from 127.0.0.1";
    for (int i = 0; i < 100 && dnsmasq.count_log(logged) < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(dnsmasq.count_log(logged), 3);
    // Every send arms the three-second timer again, so a resend never comes sooner; a loaded
    // machine may only delay one. The slack below three seconds is dnsmasq's forwarding delay.
    for (size_t i = 1; i < at.size(); ++i) {
        EXPECT_GE(at[i] - at[i - 1], 2.8) << "resend " << i;
        EXPECT_LE(at[i] - at[i - 1], 5.0) << "resend " << i;
    }
}

class AgainstHostileResponder : public ::testing::Test {
protected:
    void SetUp() override { DNSTEST_REQUIRE(dnstest::dnspython_missing()); }

    // Starts the script in the given mode and reads its port from the first line it prints. A
    // failed assertion returns from this function only, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void start(const char *mode)
    {
        ASSERT_TRUE(responder.start({"/usr/bin/python3", "tests/lab/dns_responder.py", mode}));
        std::string line;
        ASSERT_TRUE(responder.read_line(line, 5000)) << "responder did not start";
        f = std::make_unique<ClientFixture>(4, static_cast<uint16_t>(std::stoi(line)));
    }

    Process responder;
    std::unique_ptr<ClientFixture> f;
};

TEST_F(AgainstHostileResponder, ForgedRepliesAreIgnoredAndMalformedOnesDeliverNothing)
{
    for (const char *mode : {"wrong-id", "wrong-port", "wrong-question", "loop", "truncated"}) {
        SCOPED_TRACE(mode);
        ASSERT_NO_FATAL_FAILURE(start(mode));
        zt_nslookup_query_t q;
        f->register_query(q, kSrvName, KVO_DNS_RR__SRV);
        f->pump_until(1, 3000);
        f->pump(200);
        // The bad reply came first and carried port 6666; only the good one may arrive.
        ASSERT_EQ(f->results.size(), 1u);
        EXPECT_TRUE(f->results[0].to_query);
        EXPECT_EQ(f->results[0].port, 8999);
        // The next mode reuses both members, so the client is freed and its server stopped before
        // start() fills them again.
        f.reset();
        responder.stop();
    }
}

TEST_F(AgainstHostileResponder, RecordsOfEverySectionAnswer)
{
    ASSERT_NO_FATAL_FAILURE(start("additional-only"));
    zt_nslookup_query_t q;
    f->register_query(q, kSrvName, KVO_DNS_RR__SRV);
    f->pump_until(1, 3000);
    f->pump(200);
    ASSERT_EQ(f->results.size(), 1u);
    EXPECT_TRUE(f->results[0].to_query) << "an additional record of the name asked for";
    EXPECT_EQ(f->results[0].port, 7777);
    // The query stops counting as active once answered, without a call to zt_nslookup_query_done.
    EXPECT_EQ(zt_nslookup_num_active_queries(f->nsl), 0u);
}

TEST_F(AgainstHostileResponder, QueryDoneWhileActiveThenSeveralRetryPeriods)
{
    ASSERT_NO_FATAL_FAILURE(start("silent"));
    zt_nslookup_query_t q;
    f->register_query(q, kSrvName, KVO_DNS_RR__SRV);
    f->pump(100);
    // From here on q must get no callback. The passes below reach up to 15.25 s ahead, so a resend
    // timer left armed would come due.
    zt_nslookup_query_done(f->nsl, &q);
    for (int i = 1; i <= 5; ++i) {
        advance(f->loop, 3.05 * i);
        f->pump(50);
    }
    EXPECT_TRUE(f->results.empty());
    EXPECT_EQ(zt_nslookup_num_active_queries(f->nsl), 0u);
}

} // namespace
