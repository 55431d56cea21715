// Interfaces, change notices and the resolver configuration inside a lab board namespace
// (lo, eth0 169.254.10.1/16, eth1 without an address).
#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "kvo_interface.h"
#include "kvo_log.h"
#include "kvo_netif_netlink.h"
#include "kvo_resolver.h"
#include "testlab/testlab.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks interface listing, lookups, link speeds, change notices, resolver settings and the log's
// multicast interface against a real kernel. Each test enters a board namespace first, so its link
// and address commands act there. The notice tests subscribe before they change a link, then
// process the event loop in short steps until the callback has recorded what they expect or five
// seconds pass. Lookup results are compared with an enumerated list, with sysfs or with values the
// test has set itself.
struct ListFree {
    void operator()(kvo_interface_t *p) const { kvo_interface_list_free(p); }
};

std::vector<kvo_interface_t> enumerate()
{
    kvo_interface_t *raw = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(KVO_SUCCESS, kvo_interface_list(&raw, &count));
    // Takes ownership before the copy, so the list is freed even if building the vector throws.
    // Callers get plain copies and have nothing to release.
    std::unique_ptr<kvo_interface_t, ListFree> owner(raw);
    return std::vector<kvo_interface_t>(raw, raw + count);
}

// The returned string is built before buf goes out of scope, so the result can be kept.
std::string host(const kvo_sockaddr_t &a)
{
    char buf[64];
    return kvo_sockaddr_host_str(&a, buf, sizeof buf);
}

// Gives the first line of the attribute without its newline, or an empty string if the file cannot
// be opened.
std::string sys(const std::string &name, const char *file)
{
    std::ifstream f("/sys/class/net/" + name + "/" + file);
    std::string v;
    std::getline(f, v);
    return v;
}

// Sets a link's ETHTOOL speed (tap links accept one).
bool set_speed(int s, const char *name, uint32_t speed)
{
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
    ethtool_cmd cmd{};
    // The current settings are read first because the set command passes the whole structure back;
    // starting from zeros would change more than the speed.
    cmd.cmd = ETHTOOL_GSET;
    ifr.ifr_data = reinterpret_cast<char *>(&cmd);
    if (ioctl(s, SIOCETHTOOL, &ifr) != 0)
        return false;
    cmd.cmd = ETHTOOL_SSET;
    // The speed is split over two 16-bit fields: 100 gives 100 and 0, while 100000 gives 34464 and
    // 1.
    cmd.speed = static_cast<uint16_t>(speed & 0xffff);
    cmd.speed_hi = static_cast<uint16_t>(speed >> 16);
    return ioctl(s, SIOCETHTOOL, &ifr) == 0;
}

// ASSERT_EQ leaves only this helper. A failed command marks the test as failed, but the calling
// test goes on with its next line.
void run(const std::string &cmd)
{
    ASSERT_EQ(0, testlab::sh(cmd)) << cmd;
}

// The pointer refers into list, so it is valid only while that vector lives unchanged. An unknown
// name gives null.
const kvo_interface_t *by_name(const std::vector<kvo_interface_t> &list, const char *name)
{
    for (const auto &i : list) {
        if (std::string(i.name) == name)
            return &i;
    }
    return nullptr;
}

// Collects the masks of change notices while a loop runs.
struct Watch {
    kvo_event_loop_t *loop = nullptr;
    kvo_interface_handle_t *handle = nullptr;
    // Grows with each notice until a test clears it.
    std::vector<uint32_t> masks;

    // Static so that it fits a plain function pointer; the user pointer leads back to the Watch,
    // which therefore has to stay at its address while subscribed.
    static void on_change(kvo_event_cause_t cause, kvo_interface_handle_t *h, uint32_t mask)
    {
        EXPECT_EQ(KVO_EVENT_CAUSE_FIRED, cause);
        static_cast<Watch *>(kvo_interface_handle_user(h))->masks.push_back(mask);
    }
    // EXPECT does not stop a constructor, so tests assert that handle is set before they rely on
    // notices.
    Watch()
    {
        EXPECT_EQ(KVO_SUCCESS, kvo_event_loop_new(&loop));
        EXPECT_EQ(KVO_SUCCESS, kvo_interface_add_notify(loop, on_change, this, &handle));
    }
    ~Watch()
    {
        // The subscription is removed before the loop it was registered on is deleted.
        if (handle) {
            EXPECT_EQ(KVO_SUCCESS, kvo_interface_handle_remove(handle));
        }
        if (loop)
            kvo_event_loop_delete(loop);
    }
    // Runs the loop until a notice satisfies want or 5 s pass.
    template <typename Want>
    bool wait(Want want)
    {
        // The steady clock keeps the limit independent of changes to the wall clock.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            // Each step waits up to 100 ms, so the deadline is checked regularly even when nothing
            // arrives.
            const kvo_utime_t step{0, 100000};
            kvo_event_loop_process(loop, &step, nullptr);
            // The whole list is searched each round, so a mask recorded before this call also
            // satisfies want.
            for (uint32_t m : masks) {
                if (want(m))
                    return true;
            }
        }
        return false;
    }
};

} // namespace

TEST(InterfaceLab, EnumeratesBoardLinksInOrder)
{
    TESTLAB_RUN_IN_BOARD();
    // A tunnel is no Ethernet, loopback or wireless link: it is not offered.
    run("ip tuntap add mode tun name tun0 && ip link set tun0 up");
    auto all = enumerate();
    EXPECT_EQ(nullptr, by_name(all, "tun0"));
    // Kernels with tunnel modules add fallback devices (e.g. gretap0) to every namespace.
    std::vector<kvo_interface_t> list;
    // Filtering keeps the order of the enumeration, so the index checks below still test how the
    // links are sorted.
    for (const auto &i : all) {
        const std::string n = i.name;
        if (n == "lo" || n == "eth0" || n == "eth1")
            list.push_back(i);
    }
    ASSERT_EQ(3u, list.size());
    EXPECT_STREQ("lo", list[0].name);
    EXPECT_STREQ("eth0", list[1].name);
    EXPECT_STREQ("eth1", list[2].name);

    const kvo_interface_t &lo = list[0];
    EXPECT_EQ(KVO_INTERFACE_TYPE_LOOPBACK, lo.type);
    EXPECT_TRUE(lo.is_loopback);
    EXPECT_TRUE(lo.is_link_up);
    EXPECT_EQ("127.0.0.1", host(lo.ip_address));
    EXPECT_EQ("255.0.0.0", host(lo.mask));
    // 16 bytes is the size of an IPv4 sockaddr_in.
    EXPECT_EQ(16u, lo.ip_address.len);

    for (const kvo_interface_t &e : {list[1], list[2]}) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(KVO_INTERFACE_TYPE_ETHERNET, e.type);
        EXPECT_EQ(std::to_string(e.index), sys(e.name, "ifindex"));
        // Six two-digit bytes and five colons make 17 characters, plus the terminator.
        char mac[18];
        const uint8_t *m = e.ether_address.addr;
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        EXPECT_EQ(sys(e.name, "address"), mac);
        EXPECT_TRUE(e.is_link_up);
        EXPECT_FALSE(e.is_loopback);
        EXPECT_TRUE(e.can_multicast);
        EXPECT_EQ(KVO_LINK_SPEED_10G, e.speed); // what veth reports
        EXPECT_EQ(0u, e.flags);
        EXPECT_FALSE(e.is_ip_address_static);
        EXPECT_FALSE(e.deprecated_is_running);
    }
    EXPECT_EQ("169.254.10.1", host(list[1].ip_address));
    EXPECT_EQ("255.255.0.0", host(list[1].mask));
    // A link without an address is marked by an unspecified family, not by 0.0.0.0.
    EXPECT_EQ(KVO_AF_UNSPEC, list[2].ip_address._.sa.sa_family);
    EXPECT_EQ(KVO_AF_UNSPEC, list[2].mask._.sa.sa_family);

    // A link that is down is listed, but not as up.
    run("ip link set eth1 down");
    kvo_interface_t eth1;
    // The earlier list is a snapshot, so the link has to be looked up again to see the change.
    ASSERT_EQ(KVO_SUCCESS, kvo_interface_get_by_name(&eth1, "eth1"));
    EXPECT_FALSE(eth1.is_link_up);
}

TEST(InterfaceLab, Lookups)
{
    TESTLAB_RUN_IN_BOARD();
    const auto list = enumerate();
    const kvo_interface_t *eth0 = by_name(list, "eth0");
    ASSERT_NE(nullptr, eth0);

    kvo_interface_t got;
    ASSERT_EQ(KVO_SUCCESS, kvo_interface_get_by_index(&got, eth0->index));
    EXPECT_TRUE(kvo_interface_equals(eth0, &got));
    ASSERT_EQ(KVO_SUCCESS, kvo_interface_get_by_etheraddr(&got, &eth0->ether_address));
    EXPECT_STREQ("eth0", got.name);
    kvo_interface_idref_t ref{"eth0", 0};
    ASSERT_EQ(KVO_SUCCESS, kvo_interface_get_by_idref(&got, &ref));
    EXPECT_EQ(eth0->index, got.index);
    ASSERT_EQ(KVO_SUCCESS, kvo_interface_get_loopback(&got));
    EXPECT_STREQ("lo", got.name);
    // The output may be null, which turns the lookup into a mere test of existence.
    EXPECT_EQ(KVO_SUCCESS, kvo_interface_get_by_name(nullptr, "eth1"));
    EXPECT_EQ(KVO_ERR_NOTFOUND, kvo_interface_get_by_name(&got, "eth9"));
    EXPECT_EQ(KVO_ERR_NOTFOUND, kvo_interface_get_by_index(&got, 999));

    kvo_interface_identifier_t id{};
    id.flags = KVO_INTERFACE_IDENTIFIER_FLAG_NAME | KVO_INTERFACE_IDENTIFIER_FLAG_INDEX;
    std::snprintf(id.name, sizeof id.name, "eth0");
    // The name matches eth0 but the index is one too high, so a lookup that accepted either
    // criterion would wrongly succeed.
    id.index = eth0->index + 1; // both must match
    EXPECT_EQ(KVO_ERR_NOTFOUND, kvo_interface_get(&got, &id));
    id.index = eth0->index;
    EXPECT_EQ(KVO_SUCCESS, kvo_interface_get(&got, &id));

    // The identifiers are completed in place: the first is found by index and gains its name, the
    // third is found by name and gains its index. The unknown second one ends with flags 0 and
    // does not fail the call.
    kvo_interface_identifier_t ids[3]{};
    ids[0].flags = KVO_INTERFACE_IDENTIFIER_FLAG_INDEX;
    ids[0].index = eth0->index;
    ids[1].flags = KVO_INTERFACE_IDENTIFIER_FLAG_NAME;
    std::snprintf(ids[1].name, sizeof ids[1].name, "nosuch");
    ids[2].flags = KVO_INTERFACE_IDENTIFIER_FLAG_NAME;
    std::snprintf(ids[2].name, sizeof ids[2].name, "eth1");
    ASSERT_EQ(KVO_SUCCESS, kvo_interface_get_identifiers(nullptr, ids, 3));
    EXPECT_STREQ("eth0", ids[0].name);
    EXPECT_EQ(3u, ids[0].flags);
    EXPECT_EQ(0u, ids[1].flags);
    EXPECT_EQ(3u, ids[2].flags);
    EXPECT_EQ(by_name(list, "eth1")->index, ids[2].index);
}

TEST(InterfaceLab, SpeedOfLinksWithoutDriverSpeed)
{
    TESTLAB_RUN_IN_BOARD();
    // Ports of br0: a veth (10000 Mbit/s) and a tap (set to 100 Mbit/s); ifbx reports no speed.
    run("ip link add br0 type bridge && ip link add vb0 type veth peer name vb1 && "
        "ip tuntap add mode tap name tap0 && ip link add ifbx type ifb && "
        "ip link set vb0 master br0 && ip link set tap0 master br0 && ip link set br0 up");
    // No data is sent on this socket; it only carries the ioctl requests.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(set_speed(s, "tap0", 100));
    EXPECT_EQ(10000u, kvo_netif__ethtool_speed(s, "vb0"));
    EXPECT_EQ(100u, kvo_netif__ethtool_speed(s, "tap0"));
    EXPECT_EQ(0u, kvo_netif__ethtool_speed(s, "ifbx"));
    // The lowest non-zero port speed.
    EXPECT_EQ(100u, kvo_netif__bridge_speed(s, "br0"));
    EXPECT_EQ(0u, kvo_netif__bridge_speed(s, "eth0")); // no ports
    // A missing link gives 0 just like one without ports, so the result alone cannot tell them
    // apart.
    EXPECT_EQ(0u, kvo_netif__bridge_speed(s, "nosuch"));
    close(s);

    // An Ethernet-type link whose driver cannot say and that has no ports gets 0.
    kvo_interface_t ifb;
    ASSERT_EQ(KVO_SUCCESS, kvo_interface_get_by_name(&ifb, "ifbx"));
    EXPECT_EQ(KVO_INTERFACE_TYPE_ETHERNET, ifb.type);
    EXPECT_EQ(0u, ifb.speed);
    // The speed set through ethtool also has to reach the public interface record.
    kvo_interface_t tap;
    ASSERT_EQ(KVO_SUCCESS, kvo_interface_get_by_name(&tap, "tap0"));
    EXPECT_EQ(100u, tap.speed);
}

TEST(InterfaceLab, AddressOnEth1CallsBackWithItsBit)
{
    TESTLAB_RUN_IN_BOARD();
    kvo_interface_t eth1;
    ASSERT_EQ(KVO_SUCCESS, kvo_interface_get_by_name(&eth1, "eth1"));
    // Shifting a 32-bit value by 32 or more is undefined, so the index is checked before the bit
    // is built. Index 3 would give mask 8.
    ASSERT_LT(eth1.index, 32u);
    const uint32_t bit = 1u << eth1.index;
    // Subscribing before the address is added makes sure that its notice is not missed.
    Watch w;
    ASSERT_NE(nullptr, w.handle);
    run("ip addr add 169.254.20.1/16 dev eth1");
    // Equality demands a notice that names eth1 and no other link.
    EXPECT_TRUE(w.wait([&](uint32_t m) { return m == bit; })) << "masks seen: " << w.masks.size();
    ASSERT_EQ(KVO_SUCCESS, kvo_interface_get_by_name(&eth1, "eth1"));
    EXPECT_EQ("169.254.20.1", host(eth1.ip_address));

    // Notices read together add up: a removed link and an index above 31 in the same read take
    // nothing away from eth1's bit. Queued before the loop reads, they are drained by one read.
    run("ip link add name vx0 type veth peer name vx1");
    run("ip link add name eth40 index 40 type veth peer name eth41 index 41");
    // Drops the masks of the first part; otherwise the old eth1 bit would satisfy the next wait at
    // once.
    w.masks.clear();
    run("ip addr add 169.254.22.1/16 dev eth1 && ip addr add 169.254.22.2/16 dev eth40 && ip link del vx0");
    // Other links may share the mask here, so just eth1's bit is tested.
    EXPECT_TRUE(w.wait([&](uint32_t m) { return (m & bit) != 0; })) << "masks seen: " << w.masks.size();
}

TEST(InterfaceLab, IndexAbove31StillCallsBack)
{
    TESTLAB_RUN_IN_BOARD();
    run("ip link add name eth40 index 40 type veth peer name eth41 index 41");
    Watch w;
    ASSERT_NE(nullptr, w.handle);
    run("ip addr add 169.254.40.1/16 dev eth40");
    // Index 40 has no bit in a 32-bit mask, so the notice arrives with mask 0. A callback must not
    // take 0 to mean that nothing changed.
    EXPECT_TRUE(w.wait([](uint32_t m) { return m == 0; }));
    kvo_interface_t e;
    ASSERT_EQ(KVO_SUCCESS, kvo_interface_get_by_index(&e, 40));
    EXPECT_STREQ("eth40", e.name);
}

TEST(InterfaceLab, WatchOnTheEnvironmentsLoop)
{
    TESTLAB_RUN_IN_BOARD();
    kvo_env_t *env = nullptr;
    ASSERT_EQ(KVO_SUCCESS, kvo_env_setup_local(&env, nullptr, nullptr));
    kvo_interface_handle_t *h = nullptr;
    int calls = 0;
    // A lambda without captures converts to a plain function pointer, so the counter is reached
    // through the user pointer.
    auto fn = [](kvo_event_cause_t, kvo_interface_handle_t *handle, uint32_t) {
        ++*static_cast<int *>(kvo_interface_handle_user(handle));
    };
    ASSERT_EQ(KVO_SUCCESS, kvo_interface_add_notify_with_env(env, fn, &calls, &h));
    EXPECT_EQ(&calls, kvo_interface_handle_user(h));
    // Taking a link down has to raise a notice as well, not just an address change.
    run("ip link set eth1 down");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (calls == 0 && std::chrono::steady_clock::now() < end) {
        const kvo_utime_t step{0, 100000};
        kvo_event_loop_process(env->events, &step, nullptr);
    }
    EXPECT_GT(calls, 0);
    // Removed while the environment and its loop still exist, and before calls goes out of scope.
    EXPECT_EQ(KVO_SUCCESS, kvo_interface_handle_remove(h));
    // A zeroed environment has no event loop to register on, so the call is refused.
    kvo_env_t no_loop{};
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_interface_add_notify_with_env(&no_loop, fn, nullptr, &h));
    kvo_env_release(env);
}

TEST(ResolverLab, ServersAndDomainFromResolvConf)
{
    TESTLAB_RUN_IN_BOARD();
    // The board runs in a private mount namespace: a bind mount hides the host's file.
    char path[] = "/tmp/resolv-XXXXXX";
    // mkstemp writes the final name into path, which is why path is a writable array. The
    // descriptor is closed because the file is written by name below.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The inner scope closes the stream, so the text is in the file before the resolver reads
        // it.
        std::ofstream f(path);
        f << "domain lab.example\nnameserver 169.254.10.2\nnameserver 10.9.8.7\nnameserver 192.0.2.53\n";
    }
    run(std::string("mount --bind ") + path + " /etc/resolv.conf");

    uint32_t num = 0;
    // A null array asks just for the number of servers.
    ASSERT_EQ(KVO_SUCCESS, kvo_inet_get_dns_servers(&num, nullptr));
    EXPECT_EQ(3u, num);
    kvo_sockaddr_t servers[2];
    // num carries the array's capacity in and the configured total out: 2 goes in, 3 comes back. A
    // caller must not read num entries without comparing it with its capacity.
    num = 2;
    ASSERT_EQ(KVO_SUCCESS, kvo_inet_get_dns_servers(&num, servers));
    EXPECT_EQ(3u, num); // all configured, though only two were written
    EXPECT_EQ("169.254.10.2", host(servers[0]));
    EXPECT_EQ("10.9.8.7", host(servers[1]));
    EXPECT_EQ(0u, kvo_sockaddr_port(&servers[0]));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_inet_get_dns_servers(nullptr, servers));

    char name[64];
    ASSERT_EQ(KVO_SUCCESS, kvo_inet_get_dns_domain_name(name, sizeof name));
    EXPECT_STREQ("lab.example", name);
    // Room for three characters and the terminator: the name is cut to "lab" and the call still
    // succeeds.
    char small[4];
    ASSERT_EQ(KVO_SUCCESS, kvo_inet_get_dns_domain_name(small, sizeof small));
    EXPECT_STREQ("lab", small);

    // A changed file is read again.
    {
        // Opening the stream truncates the same file, so the bind mount shows the new text. A file
        // renamed over this path would leave the mount on the old one.
        std::ofstream f(path);
        f << "nameserver 169.254.10.3\n";
    }
    // Set again because the last call left 3 in num, more than the array holds.
    num = 2;
    ASSERT_EQ(KVO_SUCCESS, kvo_inet_get_dns_servers(&num, servers));
    EXPECT_EQ(1u, num);
    EXPECT_EQ("169.254.10.3", host(servers[0]));
    unlink(path);
}

TEST(LogLab, EndpointMulticastInterface)
{
    TESTLAB_RUN_IN_BOARD();
    kvo_interface_t eth0;
    ASSERT_EQ(KVO_SUCCESS, kvo_interface_get_by_name(&eth0, "eth0"));
    kvo_log_t *log = kvo_log_new();
    // Before the socket exists the record is kept and applied when the address is set.
    ASSERT_EQ(KVO_SUCCESS, kvo_log_set_multicast_interface(log, &eth0));
    // This socket plays the log's receiver on loopback. It binds to port 0, so the kernel picks a
    // free port, which getsockname then reads back for the log's address.
    int listener = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&sin), sizeof sin));
    socklen_t len = sizeof sin;
    getsockname(listener, reinterpret_cast<sockaddr *>(&sin), &len);
    kvo_sockaddr_t to;
    kvo_sockaddr_init_loopback(&to, KVO_AF_INET, ntohs(sin.sin_port));
    ASSERT_EQ(KVO_SUCCESS, kvo_log_set_sockaddr(log, &to));
    ASSERT_EQ(KVO_SUCCESS, kvo_log_set_multicast_interface_by_endpoint(log, &eth0, 0));
    // Endpoint 0 was accepted above, while index 2 is refused as out of range.
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_log_set_multicast_interface_by_endpoint(log, &eth0, 2));
    ASSERT_EQ(KVO_SUCCESS, kvo_log_set_multicast_interface(log, nullptr));
    // Raised to INFO so that the line below is let through to the socket.
    kvo_log_set_threshold(log, KVO_LOGTYPE_SOCKET, KVO_LOGLEVEL_INFO);
    kvo_log(log, KVO_LOGLEVEL_INFO, "via eth0's socket");
    char buf[64] = {};
    // After two seconds without a datagram recv fails, so a lost line fails the test instead of
    // hanging it.
    timeval tv{2, 0};
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = recv(listener, buf, sizeof buf - 1, 0);
    // A failed recv returns -1; using 0 instead avoids a huge length and compares against an empty
    // string. The received line has the level letter in front of the message.
    EXPECT_EQ(std::string(" I via eth0's socket"), std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
    close(listener);
    kvo_log_delete(log);
}
