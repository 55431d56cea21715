// The host table against the fake DNS-SD library: addresses per interface, callbacks, deferred
// release and the stopped query.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dnssd.h"
#include "fake_dns_sd.h"

namespace {

// Fixture with a loop, a plain handle and a host table on top of it. A test creates hosts, injects
// A records through a(), runs pump() to have them delivered and then compares the recorded events
// with what the host reports. With a plain handle there is no shared connection, so
// fake::live_refs() counts exactly the running host queries.
class DnssdHosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        ASSERT_EQ(KVO_SUCCESS, kvo_event_loop_new(&loop));
        ASSERT_EQ(ZT_DNSSD_SUCCESS, zt_dnssd_new_with_size(loop, &h, 0, 0));
        ASSERT_EQ(KVO_SUCCESS, zt_dnssd_hosts_new(&ht, h));
    }
    void TearDown() override
    {
        // Taken down in reverse order of creation, since the table uses the handle and the handle
        // uses the loop. The double-free counter is read before fake::reset() sets it back to
        // zero.
        zt_dnssd_hosts_release(ht);
        zt_dnssd_release(h);
        kvo_event_loop_delete(loop);
        EXPECT_EQ(0, fake::counts().double_frees);
        fake::reset();
    }
    void pump()
    {
        // Polls with a zero timeout. The fake delivers one reply per process call, so 20 passes
        // are enough for the few replies a test queues.
        const kvo_utime_t zero{0, 0};
        for (int i = 0; i < 20; ++i)
            kvo_event_loop_process(loop, &zero, nullptr);
    }
    // Queues an A record for 169.254.10.last, or its removal when flags lacks the Add bit. A live
    // query for the name must exist, because reply() dereferences what find() returns.
    void a(const char *name, DNSServiceFlags flags, uint32_t intf, uint8_t last)
    {
        const uint8_t addr[4] = {169, 254, 10, last};
        fake::reply(fake::find(name, kDNSServiceType_A), flags, intf, addr, 4);
    }
    kvo_event_loop_t *loop = nullptr;
    zt_dnssd_t *h = nullptr;
    zt_dnssd_hosts_t *ht = nullptr;
};

// Collects what the callbacks report and tells them when to release the host. resolved gets one
// entry per call, holding the flags of that call.
struct Events {
    std::vector<zt_bitmap32_t> resolved;
    int added = 0;
    int removed = 0;
    bool release_in_resolved = false;
    bool retain_after = false;
    bool release_in_added = false;
};

// The resolved callback has no context parameter, so it finds its Events here. A test sets this
// before its first pump().
Events *g_ev;

// Releases the host from inside its own callback on request. The retain after the release uses the
// host again, which works only because the release does not destroy it until the callback has
// returned.
void on_resolved(zt_dnssd_host_t *host, zt_bitmap32_t flags)
{
    g_ev->resolved.push_back(flags);
    if (g_ev->release_in_resolved) {
        zt_dnssd_host_release(host);
        if (g_ev->retain_after)
            zt_dnssd_host_retain(host);
    }
}

void on_removed(zt_dnssd_host_t *, zt_dnssd_host_addr_t *, void *context)
{
    ++static_cast<Events *>(context)->removed;
}

// Also runs with a null address when the host itself is released, which must not be counted as an
// added one. For a real address it installs on_removed, so a later removal is counted in the same
// Events.
void on_added(zt_dnssd_host_t *host, zt_dnssd_host_addr_t *addr, void *context)
{
    auto *ev = static_cast<Events *>(context);
    if (!addr)
        return; // the host's release
    ++ev->added;
    zt_dnssd_host_addr_set_removed_callback(addr, on_removed, ev);
    if (ev->release_in_added)
        zt_dnssd_host_release(host);
}

} // namespace

// An address seen on two interfaces is one entry with two interfaces. ADDED is reported with the
// first one and REMOVED with the last one, and the step in between is silent.
TEST_F(DnssdHosts, AddressOnTwoInterfacesIsRemovedWithTheLast)
{
    Events ev;
    g_ev = &ev;
    zt_dnssd_host_t *host = nullptr;
    ASSERT_EQ(KVO_SUCCESS, zt_dnssd_hosts_new_host(ht, &host, "peer.local", 0));
    zt_dnssd_host_set_callback(host, on_resolved);
    zt_dnssd_host_addr_set_added_callback(host, on_added, &ev);
    a("peer.local", kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing, 1, 2);
    a("peer.local", kDNSServiceFlagsAdd, 2, 2);
    pump();
    ASSERT_EQ(1u, zt_dnssd_host_addrs_count(host, KVO_AF_UNSPEC));
    zt_dnssd_host_addr_t *ha = zt_dnssd_host_addr_get(host, KVO_AF_INET, 0);
    EXPECT_EQ(2u, zt_dnssd_host_addr_nintf(ha));
    EXPECT_EQ(1u, zt_dnssd_host_addr_intf(ha, 0));
    EXPECT_EQ(2u, zt_dnssd_host_addr_intf(ha, 1));
    // An index past the last interface yields 0 and not an error.
    EXPECT_EQ(0u, zt_dnssd_host_addr_intf(ha, 2));
    EXPECT_EQ((std::vector<zt_bitmap32_t>{ZT_DNSSD_HOST_FLAG_ADDED}), ev.resolved);
    EXPECT_EQ(1, ev.added);
    char text[16];
    EXPECT_STREQ("169.254.10.2", kvo_sockaddr_host_str(zt_dnssd_host_addr_sa(ha), text, sizeof text));

    // The extra reference keeps the entry readable after the host has dropped it, so its validity
    // can still be checked below. It is given back once that is done.
    zt_dnssd_host_addr_retain(ha); // held by the owner across its removal
    a("peer.local", 0, 1, 2);
    pump();
    EXPECT_TRUE(zt_dnssd_host_addr_valid(ha));
    EXPECT_EQ(0, ev.removed);
    EXPECT_EQ(1u, ev.resolved.size()) << "no change to report while it is still on interface 2";
    a("peer.local", 0, 2, 2);
    pump();
    EXPECT_FALSE(zt_dnssd_host_addr_valid(ha));
    EXPECT_EQ(1, ev.removed);
    EXPECT_EQ(ZT_DNSSD_HOST_FLAG_REMOVED, ev.resolved.back());
    zt_dnssd_host_addr_release(ha);

    // A removal of an unknown address reports nothing.
    a("peer.local", 0, 2, 9);
    pump();
    // Still the two earlier reports, ADDED and REMOVED. The address ending in 9 was never listed,
    // so there is nothing to remove.
    EXPECT_EQ(2u, ev.resolved.size());
    zt_dnssd_host_release(host);
}

// Uses indexes that do not fit a 32-bit map one by one. The host has to remember each of them, so
// the address stays until all four have been removed, in whatever order that happens.
TEST_F(DnssdHosts, InterfacesWithoutABitOfTheirOwn)
{
    Events ev;
    g_ev = &ev;
    zt_dnssd_host_t *host = nullptr;
    ASSERT_EQ(KVO_SUCCESS, zt_dnssd_host_new(&host, h, "peer.local", 0));
    zt_dnssd_host_set_callback(host, on_resolved);
    for (uint32_t intf : {0u, 31u, 40u, kDNSServiceInterfaceIndexLocalOnly})
        a("peer.local", kDNSServiceFlagsAdd, intf, 3);
    pump();
    zt_dnssd_host_addr_t *ha = zt_dnssd_host_addr_get(host, KVO_AF_UNSPEC, 0);
    EXPECT_EQ(4u, zt_dnssd_host_addr_nintf(ha));
    // Four interfaces set just two bits, 0 and 31, while the count above is still 4. The map alone
    // therefore cannot tell which high indexes are present.
    EXPECT_EQ(0x80000001u, zt_dnssd_host_addr_intfs(ha));
    EXPECT_EQ(kDNSServiceInterfaceIndexLocalOnly, zt_dnssd_host_addr_intf(ha, 3));
    // Interface 31 is left for last, to show that removing 40 and the local-only index does not
    // clear it.
    for (uint32_t intf : {40u, 0u, kDNSServiceInterfaceIndexLocalOnly}) {
        a("peer.local", 0, intf, 3);
        pump();
        EXPECT_EQ(1u, zt_dnssd_host_addrs_count(host, KVO_AF_UNSPEC)) << intf;
    }
    EXPECT_TRUE(zt_dnssd_host_addr_has_intf(ha, 31));
    a("peer.local", 0, 31, 3);
    pump();
    EXPECT_EQ(0u, zt_dnssd_host_addrs_count(host, KVO_AF_UNSPEC));
    zt_dnssd_host_release(host);
}

// A release during a callback takes effect after the callback. The host is gone afterwards in the
// first and third case, while in the second the retain that follows the release cancels it.
TEST_F(DnssdHosts, ReleaseFromInsideCallbacksIsDeferred)
{
    struct Case {
        bool in_resolved, retain_after, in_added;
        bool survives;
    } cases[] = {{true, false, false, false}, {true, true, false, true}, {false, false, true, false}};
    for (const Case &c : cases) {
        Events ev;
        g_ev = &ev;
        ev.release_in_resolved = c.in_resolved;
        ev.retain_after = c.retain_after;
        ev.release_in_added = c.in_added;
        zt_dnssd_host_t *host = nullptr;
        ASSERT_EQ(KVO_SUCCESS, zt_dnssd_host_new(&host, h, "peer.local", 0));
        zt_dnssd_host_set_callback(host, on_resolved);
        zt_dnssd_host_addr_set_added_callback(host, on_added, &ev);
        a("peer.local", kDNSServiceFlagsAdd, 1, 2);
        pump();
        // A surviving host still runs its one query. A destroyed host has given its reference back
        // by the time pump() returns.
        EXPECT_EQ(c.survives ? 1 : 0, fake::live_refs()); // the host's query
        if (c.survives) {
            EXPECT_EQ(1u, zt_dnssd_host_addrs_count(host, KVO_AF_INET));
            zt_dnssd_host_release(host);
        }
        EXPECT_EQ(0, fake::live_refs());
    }
}

// Asking the table for a known name returns the same host with one more reference, so three
// requests start two queries. In a lookup, a null name and a 0 each match anything: "one.local"
// was created with 2 and is found with 0, but not with 3.
TEST_F(DnssdHosts, TableFindsRetainsAndWalks)
{
    zt_dnssd_host_t *h1 = nullptr, *h1b = nullptr, *h2 = nullptr;
    ASSERT_EQ(KVO_SUCCESS, zt_dnssd_hosts_new_host(ht, &h1, "one.local", 2));
    ASSERT_EQ(KVO_SUCCESS, zt_dnssd_hosts_new_host(ht, &h1b, "one.local", 2));
    ASSERT_EQ(KVO_SUCCESS, zt_dnssd_hosts_new_host(ht, &h2, "two.local", 0));
    EXPECT_EQ(h1, h1b);
    EXPECT_EQ(2, fake::live_refs());
    EXPECT_EQ(h2, zt_dnssd_host_next(h1));
    EXPECT_EQ(nullptr, zt_dnssd_host_next(h2));
    EXPECT_EQ(nullptr, zt_dnssd_host_prev(h1));
    EXPECT_EQ(h1, zt_dnssd_hosts_lookup(ht, nullptr, 2));
    EXPECT_EQ(h2, zt_dnssd_hosts_lookup(ht, "two.local", 0));
    EXPECT_EQ(nullptr, zt_dnssd_hosts_lookup(ht, "one.local", 3));
    // The hosts still referenced at the end are left to the release of the table in TearDown.
    zt_dnssd_host_release(h1); // count 2 -> 1: still in the table
    EXPECT_EQ(h1, zt_dnssd_hosts_lookup(ht, "one.local", 0));
}

// A host without a running query is not handed out: the pointer stays null, and the lookup that
// matches anything shows that the table kept no entry for it either.
TEST_F(DnssdHosts, NewHostFailsWhenItsQueryCannotStart)
{
    fake::settings().query = kDNSServiceErr_NoMemory;
    zt_dnssd_host_t *host = nullptr;
    EXPECT_EQ(KVO_ERR_DNSSDFAIL, zt_dnssd_host_new(&host, h, "peer.local", 0));
    EXPECT_EQ(nullptr, host);
    EXPECT_EQ(KVO_ERR_DNSSDFAIL, zt_dnssd_hosts_new_host(ht, &host, "peer.local", 0));
    EXPECT_EQ(nullptr, zt_dnssd_hosts_lookup(ht, nullptr, 0));
}

// An error reply ends the query but not the host, which keeps the addresses it knows and waits for
// an explicit retry.
TEST_F(DnssdHosts, StoppedQueryIsReportedAndRetried)
{
    Events ev;
    g_ev = &ev;
    zt_dnssd_host_t *host = nullptr;
    ASSERT_EQ(KVO_SUCCESS, zt_dnssd_host_new(&host, h, "peer.local", 0));
    zt_dnssd_host_set_callback(host, on_resolved);
    a("peer.local", kDNSServiceFlagsAdd, 1, 2);
    pump();
    fake::reply(fake::find("peer.local", kDNSServiceType_A), 0, 0, nullptr, 0, kDNSServiceErr_Unknown);
    pump();
    ASSERT_EQ(2u, ev.resolved.size());
    EXPECT_EQ(ZT_DNSSD_HOST_FLAG_ERROR, ev.resolved[1]);
    // The failed query has been given back already, so the retry has to start a new one. The next
    // a() call finds that one.
    EXPECT_EQ(0, fake::live_refs());
    EXPECT_EQ(1u, zt_dnssd_host_addrs_count(host, KVO_AF_UNSPEC)); // kept
    ASSERT_EQ(KVO_SUCCESS, zt_dnssd_host_retry(host));
    a("peer.local", kDNSServiceFlagsAdd, 1, 4);
    pump();
    // The address ending in 2 was kept across the failure and the one ending in 4 came through the
    // new query.
    EXPECT_EQ(2u, zt_dnssd_host_addrs_count(host, KVO_AF_UNSPEC));
    zt_dnssd_host_release(host);
}
