// The DNS-SD wrapper against a real avahi-daemon in the board of a network lab, with services
// published by a peer: browse and resolve on the event loop, SRV/TXT/A queries, removal, the
// host table, and a daemon restart.
#include "testlab/testlab.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "dnssd.h"
#include "zt_log.h"

namespace {

// The tests drive a real daemon from inside the lab's board. Each one creates a Loop first and a
// Handle on it second, so that the handle is released before the loop it runs on. Callbacks copy
// what they hear into a Browsed, QueryEvents or HostEvents on the test's stack, and the test spins
// run_until on a condition over that struct. Shell commands cause the removals and the restart. A
// callback runs only while the loop is being processed, so the shared structs need no locking.
const char *kDm = "default._tarvo-zdm-c._tcp.local";

testlab::Options lab_options(const testlab::TempDir &dir)
{
    testlab::Options o;
    o.board_avahi = true;
    if (!testlab::inside()) {
        // Both files go to peer 1, the one withdraw_dm() searches. The tests compare against these
        // values: 8999 for the SRV query, "peer-device" and 4440 for browse and resolve.
        o.published = {
            {1, testlab::write_service_file(dir.path(), "default", "_tarvo-zdm-c._tcp", 8999, {"path=/dm"})},
            {1, testlab::write_service_file(dir.path(), "peer-device", "_davoruzi-zrc._udp", 4440,
                                            {"txtvers=2"})},
        };
    }
    return o;
}

class Loop {
public:
    Loop()
    {
        // Avahi's compatibility library prints a warning for programs that use it unless this is
        // set, so it must be in the environment before the first DNS-SD call.
        setenv("AVAHI_COMPAT_NOWARN", "1", 1);
        if (getenv("DNSSD_LAB_DEBUG"))
            zt_log_set_stream_threshold(ZT_LOG_DEBUG);
        // EXPECT rather than ASSERT, because a fatal assertion returns a value and cannot be used
        // in a constructor.
        EXPECT_EQ(KVO_SUCCESS, kvo_event_loop_new(&loop));
    }
    ~Loop() { kvo_event_loop_delete(loop); }
    // Runs the loop until done() or the time is up.
    bool run_until(const std::function<bool()> &done, int ms)
    {
        // The steady clock keeps the limit right even if the system time is changed during a run.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        const kvo_utime_t step{0, 100000};
        // The condition is tested before the time on each round, so an event handled in the last
        // step still counts: with a limit of 15000 ms and a step that ends at 15050 ms, a true
        // done() gives true.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            kvo_event_loop_process(loop, &step, nullptr);
        }
        return true;
    }
    kvo_event_loop_t *loop = nullptr;
};

// Filled in two stages: on_browse sets name, type and domain, which the test passes on to the
// resolve, and on_resolve sets target and port. An empty name or a port of 0 means that the stage
// has not reported yet.
struct Browsed {
    std::string name, type, domain, target;
    uint16_t port = 0;
};

// Removals and errors are ignored, so the fields keep the last service added. The strings are
// copied because the test reads them after the callback has returned.
void on_browse(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType err, const char *name,
               const char *type, const char *domain, void *ctx)
{
    auto *b = static_cast<Browsed *>(ctx);
    if (err == kDNSServiceErr_NoError && (flags & kDNSServiceFlagsAdd)) {
        b->name = name;
        b->type = type;
        b->domain = domain;
    }
}

void on_resolve(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType err, const char *,
                const char *target, uint16_t port, uint16_t, const unsigned char *, void *ctx)
{
    auto *b = static_cast<Browsed *>(ctx);
    if (err == kDNSServiceErr_NoError) {
        b->target = target;
        // The port arrives in network byte order: 4440 is 0x1158, which a little-endian host would
        // read as 0x5811, or 22545, without the conversion.
        b->port = ntohs(port);
    }
}

struct QueryEvents {
    unsigned all = 0;
    int calls = 0;
    bool delete_on_removed = false;
    bool deleted = false;
    uint16_t port = 0;
    std::string host;
};

void on_query(const zt_dnssd_query_t *q, void *context, unsigned flags)
{
    auto *e = static_cast<QueryEvents *>(context);
    // Flags are gathered over the calls, because SRV and TXT may be reported separately while the
    // test waits for both.
    e->all |= flags;
    ++e->calls;
    // The callback gets a const query, but reading its results and deleting it take a mutable
    // pointer.
    auto *mq = const_cast<zt_dnssd_query_t *>(q);
    unsigned i = 0;
    // Looks at the first SRV record present, from slot 0 on. When none is left, as after a
    // removal, port and host keep their last values.
    if (zt_dnssd_rdata_t *r = zt_dnssd_rdata_list_get_next(zt_dnssd_query_results_srv(mq), &i)) {
        e->port = zt_dnssd_srv_port(r);
        char host[128];
        if (zt_dnssd_srv_host(r, host, sizeof host) > 0)
            e->host = host;
    }
    // This has to stay the last step: the query and its records must not be touched after the
    // delete. The event struct belongs to the test and can still be written.
    if (e->delete_on_removed && (flags & ZT_DNSSD_QUERY_FLAG_SRV_REMOVED)) {
        zt_dnssd_query_delete(mq);
        e->deleted = true;
    }
}

// Releases the handle however the test ends.
struct Handle {
    zt_dnssd_t *h = nullptr;
    ~Handle() { zt_dnssd_release(h); }
};

// Removes the domain manager's service file from peer1's daemon, which then withdraws it.
std::string withdraw_dm()
{
    // The file is found by its content, so its name does not matter. Without a match rm gets no
    // operand and fails, which the callers' check for 0 reports.
    return "rm $(grep -l _tarvo-zdm-c /run/testlab/" + testlab::lab_name() + "/peer1.*/services/*)";
}

} // namespace

TEST(DnssdLab, BrowseResolveQueryAndRemoval)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab_options(dir));

    Loop l;
    Handle hg;
    ASSERT_EQ(ZT_DNSSD_SUCCESS, zt_dnssd_new_with_size(l.loop, &hg.h, ZT_DNSSD_FLAG_SHARED, 0));
    zt_dnssd_t *h = hg.h;
    EXPECT_EQ(0u, zt_dnssd_std_flags(h)) << "this library cannot share connections";
    zt_dnssd_service_t own{};
    // Follows from the missing shared connection: browse and resolve below therefore open
    // references of their own and hand them over with zt_dnssd_add_handler.
    EXPECT_EQ(ZT_DNSSD_ERR_DNSSD_FAIL, zt_dnssd_init_service(h, &own));

    // Browse and resolve through the wrapper's dispatch.
    Browsed b;
    zt_dnssd_service_t browse{}, resolve{};
    DNSServiceRef ref = nullptr;
    ASSERT_EQ(kDNSServiceErr_NoError,
              DNSServiceBrowse(&ref, 0, 0, "_davoruzi-zrc._udp", nullptr, on_browse, &b));
    ASSERT_EQ(KVO_SUCCESS, zt_dnssd_add_handler(h, ref, &browse));
    ASSERT_TRUE(l.run_until([&] { return !b.name.empty(); }, 15000)) << "no browse result";
    EXPECT_EQ("peer-device", b.name);
    // The browse reference now belongs to the browse service, so the variable is free to take the
    // resolve's own reference.
    ref = nullptr;
    ASSERT_EQ(kDNSServiceErr_NoError, DNSServiceResolve(&ref, 0, 0, b.name.c_str(), b.type.c_str(),
                                                        b.domain.c_str(), on_resolve, &b));
    ASSERT_EQ(KVO_SUCCESS, zt_dnssd_add_handler(h, ref, &resolve));
    ASSERT_TRUE(l.run_until([&] { return b.port != 0; }, 15000)) << "no resolve result";
    EXPECT_EQ(4440, b.port);
    EXPECT_EQ(testlab::lab_name() + "-peer1.local.", b.target);
    EXPECT_EQ(ZT_DNSSD_SUCCESS, zt_dnssd_release_service(&browse));
    EXPECT_EQ(ZT_DNSSD_SUCCESS, zt_dnssd_release_service(&resolve));

    // The blocking address look-up of the resolved target.
    uint8_t addr[4] = {};
    const kvo_utime_t two{2, 0};
    ASSERT_EQ(KVO_SUCCESS, zt_dnssd_gethostbyname_inet(b.target.c_str(), addr, &two, 1));
    // Exactly enough for the longest IPv4 text, 15 characters and the terminator.
    char text[16];
    EXPECT_EQ(testlab::peer_addr(1), inet_ntop(AF_INET, addr, text, sizeof text));
    EXPECT_EQ(KVO_ERR_DNSSDFAIL, zt_dnssd_gethostbyname_inet("nobody-here.local", addr, nullptr, 1));

    // The domain manager's SRV record, then its removal; the query is deleted from inside the
    // callback that reports it.
    QueryEvents e;
    e.delete_on_removed = true;
    zt_dnssd_query_t *q = zt_dnssd_query_service(h, kDm, on_query, &e);
    ASSERT_NE(nullptr, q);
    ASSERT_TRUE(l.run_until(
        [&] { return (e.all & ZT_DNSSD_QUERY_FLAG_SRV_ADDED) && (e.all & ZT_DNSSD_QUERY_FLAG_TXT_ADDED); },
        15000));
    EXPECT_EQ(8999, e.port);
    EXPECT_EQ(testlab::lab_name() + "-peer1.local.", e.host);
    EXPECT_EQ(KVO_SUCCESS, zt_dnssd_query_reconfirm(q)); // a no-op here, said once

    // From here on q must not be used: the withdrawal makes on_query delete it while the loop
    // runs.
    ASSERT_EQ(0, testlab::sh(withdraw_dm()));
    ASSERT_TRUE(l.run_until([&] { return e.deleted; }, 20000)) << "no SRV removal";
    EXPECT_TRUE(e.all & ZT_DNSSD_QUERY_FLAG_SRV_REMOVED);
}

namespace {

struct HostEvents {
    zt_bitmap32_t all = 0;
    std::string address;
    bool release_inside = false;
    bool released = false;
};

void on_host(zt_dnssd_host_t *host, zt_bitmap32_t flags)
{
    auto *e = static_cast<HostEvents *>(zt_dnssd_host_context(host));
    e->all |= flags;
    // Without an IPv4 address left the last text stays, so a removal does not clear it.
    if (zt_dnssd_host_addr_t *ha = zt_dnssd_host_addr_get(host, KVO_AF_INET, 0)) {
        char text[16];
        e->address = kvo_sockaddr_host_str(zt_dnssd_host_addr_sa(ha), text, sizeof text);
    }
    // Last for the same reason as in on_query: the host may be gone after the release.
    if (e->release_inside && (flags & ZT_DNSSD_HOST_FLAG_REMOVED)) {
        zt_dnssd_host_release(host);
        e->released = true;
    }
}

} // namespace

TEST(DnssdLab, HostTableFollowsAPublishedAddress)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab_options(dir));

    Loop l;
    Handle hg;
    ASSERT_EQ(ZT_DNSSD_SUCCESS, zt_dnssd_new_with_size(l.loop, &hg.h, 0, 0));
    zt_dnssd_t *h = hg.h;
    zt_dnssd_hosts_t *ht = nullptr;
    ASSERT_EQ(KVO_SUCCESS, zt_dnssd_hosts_new(&ht, h));

    // avahi-publish holds the record only while it runs, so it goes to the background and its
    // process id is kept in pub.pid; killing it later withdraws the address. -R leaves out the
    // reverse record.
    ASSERT_EQ(0,
              testlab::sh("(avahi-publish -a -R tarvo-host.local 169.254.10.77 >/dev/null 2>&1 & echo $! > " +
                          testlab::quote(dir.path() + "/pub.pid") + ")"));
    HostEvents e;
    e.release_inside = true;
    zt_dnssd_host_t *host = nullptr;
    ASSERT_EQ(KVO_SUCCESS, zt_dnssd_hosts_new_host(ht, &host, "tarvo-host.local", 0));
    zt_dnssd_host_set_context(host, &e);
    zt_dnssd_host_set_callback(host, on_host);
    ASSERT_TRUE(l.run_until([&] { return (e.all & ZT_DNSSD_HOST_FLAG_ADDED) != 0; }, 15000)) << "no address";
    EXPECT_EQ("169.254.10.77", e.address);
    EXPECT_EQ(1u, zt_dnssd_host_addrs_count(host, KVO_AF_UNSPEC));

    // Withdrawn: the host reports it and is released from inside that callback.
    testlab::sh("kill $(cat " + testlab::quote(dir.path() + "/pub.pid") + ")");
    ASSERT_TRUE(l.run_until([&] { return e.released; }, 20000)) << "no removal";
    // The callback gave back the test's reference to the host, so the table must no longer find
    // the name.
    EXPECT_EQ(nullptr, zt_dnssd_hosts_lookup(ht, "tarvo-host.local", 0));
    zt_dnssd_hosts_release(ht);
}

TEST(DnssdLab, DaemonRestartIsReportedAndARetryRecovers)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab_options(dir));

    Loop l;
    Handle hg;
    ASSERT_EQ(ZT_DNSSD_SUCCESS, zt_dnssd_new_with_size(l.loop, &hg.h, ZT_DNSSD_FLAG_SHARED, 0));
    zt_dnssd_t *h = hg.h;
    QueryEvents e;
    zt_dnssd_query_t *q = zt_dnssd_query_service(h, kDm, on_query, &e);
    ASSERT_NE(nullptr, q);
    zt_dnssd_host_t *host = nullptr;
    HostEvents he;
    ASSERT_EQ(KVO_SUCCESS, zt_dnssd_host_new(&host, h, (testlab::lab_name() + "-peer1.local").c_str(), 0));
    zt_dnssd_host_set_context(host, &he);
    zt_dnssd_host_set_callback(host, on_host);
    // Both must have worked once before the stop; otherwise a later error could not be put down to
    // it.
    ASSERT_TRUE(l.run_until(
        [&] { return (e.all & ZT_DNSSD_QUERY_FLAG_SRV_ADDED) && (he.all & ZT_DNSSD_HOST_FLAG_ADDED); },
        15000));

    ASSERT_EQ(0, testlab::sh("avahi-daemon -k"));
    ASSERT_TRUE(l.run_until(
        [&] { return (e.all & ZT_DNSSD_QUERY_FLAG_ERROR) && (he.all & ZT_DNSSD_HOST_FLAG_ERROR); }, 15000))
        << "the stop was not reported";
    // Waiting for the old daemon to go keeps the new one from meeting it at start.
    ASSERT_TRUE(testlab::board_avahi_wait_gone()) << "the daemon did not stop";
    ASSERT_TRUE(testlab::board_avahi_start()) << "the daemon did not start again";

    // The bits only accumulate, so an ADDED left from before the stop would end the next wait at
    // once.
    e.all = 0;
    he.all = 0;
    ASSERT_EQ(ZT_DNSSD_SUCCESS, zt_dnssd_query_retry(q));
    ASSERT_EQ(KVO_SUCCESS, zt_dnssd_host_retry(host));
    // Both run again: the host hears its address anew; the query kept its records, which the
    // daemon reports again without a change, so it shows once the service is withdrawn.
    ASSERT_TRUE(l.run_until([&] { return (he.all & ZT_DNSSD_HOST_FLAG_ADDED) != 0; }, 15000))
        << "host did not recover";
    // The withdrawal shows only once the new daemon holds the service again; the query's browser
    // already runs there, so a resolve that brings the record into its cache shows it to the query.
    const testlab::ResolvedService dm = testlab::resolve_service_ipv4("eth0", "default", "_tarvo-zdm-c._tcp");
    ASSERT_FALSE(dm.host.empty()) << "the new daemon did not learn the service: " << dm.reply;
    ASSERT_EQ(0, testlab::sh(withdraw_dm()));
    ASSERT_TRUE(l.run_until([&] { return (e.all & ZT_DNSSD_QUERY_FLAG_SRV_REMOVED) != 0; }, 20000))
        << "the query did not recover";
    // Only the service was withdrawn, not the peer's address, and hearing that address again after
    // the restart must not have added a second entry.
    EXPECT_EQ(1u, zt_dnssd_host_addrs_count(host, KVO_AF_INET));
    // delete_on_removed is off in this test, so the query outlived its removal callback and is
    // deleted here.
    zt_dnssd_query_delete(q);
    zt_dnssd_host_release(host);
}
