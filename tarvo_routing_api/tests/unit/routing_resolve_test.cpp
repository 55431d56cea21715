// Opening a device by name over a fake DNS-SD library: resolve, TXT versions, address query, the
// interface filter, loopback answers, malformed answers, refusals and unready sockets, in
// select mode and on the event loop.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../src/zr_private.h"
#include "fake_dns_sd.h"
#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "routing.h"

namespace {

// These tests open devices by name and play the network's part themselves: a test takes the
// running operation from the fake's list, hands it an answer, lets the session do its socket work,
// then reads the device. A resolve answer brings the port, the TXT versions and the interface, and
// unless it came over loopback an address query follows that brings the host. The fake's operation
// list and this vector are global, so each session setup resets the fake before anything is
// opened. Whatever is still listed after a close was not given back.
std::vector<zr_device_change_flags_t> g_changes;

void on_changed(zr_device_t *, zr_device_change_flags_t flags)
{
    g_changes.push_back(flags);
}

const std::vector<std::string> kTxt = {"txtvers=1", "zrcp_vers=2.8.13", "router_vers=4.2.1"};

// The parameter picks the mode: true creates an environment with an event loop, false one driven
// by select. The test bodies are the same for both, since only step() looks at the difference,
// through env->events.
struct ResolveFixture : ::testing::TestWithParam<bool> {
    void SetUp() override
    {
        fake::reset();
        g_changes.clear();
        ASSERT_EQ(kvo_env_new(GetParam() ? KVO_ENV_ADOPT_ALL : KVO_ENV_ADOPT_LOG, &env), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
    }
    void TearDown() override
    {
        // The device goes before the session that holds it, and the session before its
        // environment. The pointer is null here when an open was refused or when the test closed
        // the device itself.
        if (device)
            zr_device_close(device);
        if (devices) {
            EXPECT_EQ(zr_devices_delete(devices), KVO_SUCCESS);
        }
        kvo_env_delete(env);
        // Counted after the device, session and environment are gone, so anything listed has
        // leaked, and before the reset so that the reset cannot disturb the result.
        EXPECT_TRUE(fake::ops().empty()) << "every DNS-SD operation is given back";
        fake::reset();
    }
    // A failed ASSERT here leaves only this helper, not the test that called it. The callback is
    // set right after the open, before any socket work, so no change can be reported ahead of it.
    void open(const char *name = "dev-a")
    {
        ASSERT_EQ(zr_device_open_remote(devices, name, &device), KVO_SUCCESS);
        zr_device_set_changed_callback(device, on_changed);
        ASSERT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_RESOLVING);
    }
    // One pass of the session's socket work; the select-mode result of the device processing is
    // logged, so the test reads the device.
    void step()
    {
        if (env->events) {
            // A zero delay makes the pass handle what is ready now and not wait for more.
            kvo_utime_t delay{0, 0};
            kvo_event_loop_process(env->events, &delay, nullptr);
            return;
        }
        tarvo_sockets_t set{};
        FD_ZERO(&set.read_fds);
        zr_devices_get_sockets(devices, &set);
        timeval tv{0, 0};
        // The zero timeout makes this a poll. Processing runs only when a socket is readable,
        // because a DNS-SD socket with nothing to read is refused, as
        // UnreadySocketIsRefusedNotRead shows.
        if (select(set.n, &set.read_fds, nullptr, nullptr, &tv) > 0)
            zr_devices_process(devices, &set);
    }
    // One answer may need several passes before the device shows its effect, such as starting the
    // query or reporting the change. Tests therefore run a few and check the outcome, not the
    // number of passes.
    void steps(int n = 5)
    {
        for (int i = 0; i < n; ++i)
            step();
    }
    // Uses EXPECT because ASSERT needs a function returning void. With no operation running it
    // returns an empty Ref, so the test fails on its checks and does not index an empty vector.
    static fake::Ref only_op()
    {
        auto ops = fake::ops();
        EXPECT_EQ(ops.size(), 1u);
        return ops.empty() ? fake::Ref{} : ops[0];
    }
    uint32_t loopback() const { return zr_devices_get_localhost(devices)->index; }

    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
};

TEST_P(ResolveFixture, ResolveThenQueryGivesResolvedInOneCallback)
{
    open();
    fake::Ref resolve = only_op();
    EXPECT_TRUE(resolve.kind == fake::Kind::resolve);
    EXPECT_EQ(resolve.name, "dev-a");
    EXPECT_EQ(resolve.regtype, "_davoruzi-zrc._udp.");
    EXPECT_EQ(resolve.intf, 0u);
    // A device opened by name cannot be renamed while it is still resolving.
    EXPECT_EQ(zr_device_rename(device, nullptr, nullptr, "dev-b"), KVO_ERR_INVALIDSTATE);

    // Port 4455 and the versions come from this answer and must survive until the address record
    // arrives, since that record carries only the host.
    fake::answer(resolve.ref, "dev-a.local.", 4455, kTxt, 7);
    steps();
    fake::Ref query = only_op();
    ASSERT_TRUE(query.kind == fake::Kind::query);
    EXPECT_EQ(query.name, "dev-a.local.");
    EXPECT_EQ(query.rrtype, kDNSServiceType_A);
    EXPECT_EQ(query.rrclass, kDNSServiceClass_IN);
    EXPECT_EQ(query.flags, 0x500u);
    // The query goes out on any interface although the resolve was answered on 7. The restriction
    // to one interface is applied to the replies instead.
    EXPECT_EQ(query.intf, 0u);
    EXPECT_TRUE(g_changes.empty());

    fake::reply(query.ref, kDNSServiceFlagsAdd, 7, std::vector<uint8_t>{10, 1, 2, 3});
    steps();
    // The new address and the new state arrive as one callback with both flags set, not as two
    // calls.
    ASSERT_EQ(g_changes.size(), 1u);
    EXPECT_EQ(g_changes[0], ZR_DEVICE_CHANGE_FLAG_ADDRESSES | ZR_DEVICE_CHANGE_FLAG_STATE);
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_RESOLVED);
    EXPECT_TRUE(fake::ops().empty());
    tarvo_ipv4_address_t a{};
    ASSERT_EQ(zr_device_get_address(device, &a), KVO_SUCCESS);
    EXPECT_EQ(a.host, inet_addr("10.1.2.3"));
    EXPECT_EQ(a.port, 4455);
    tarvo_version_t v{};
    ASSERT_EQ(zr_device_get_protocol_version(device, &v), KVO_SUCCESS);
    // Version 2.8.13 packs into 16 bits as hex digit 2, hex digit 8 and then 13 as the byte 0D,
    // giving 0x280D.
    EXPECT_EQ(zr_device_get_request_version(device), 0x280D);
    ASSERT_EQ(zr_device_get_orbe_version(device, &v), KVO_SUCCESS);
    EXPECT_EQ(v.major, 4);
    EXPECT_EQ(v.minor, 2);
    EXPECT_EQ(v.bugfix, 1);
}

TEST_P(ResolveFixture, LoopbackAnswerNeedsNoQuery)
{
    open();
    fake::answer(only_op().ref, "this-host.local.", 4460, kTxt, loopback());
    steps();
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_RESOLVED);
    tarvo_ipv4_address_t a{};
    ASSERT_EQ(zr_device_get_address(device, &a), KVO_SUCCESS);
    EXPECT_EQ(a.host, inet_addr("127.0.0.1"));
    EXPECT_EQ(a.port, 4460);
}

TEST_P(ResolveFixture, FirstInterfaceIsKeptLoopbackAlwaysAccepted)
{
    open();
    fake::Ref resolve = only_op();
    // The interface of the resolve answer, 5, is the one the later address replies are measured
    // against.
    fake::answer(resolve.ref, "dev-a.local.", 4440, kTxt, 5);
    steps();
    fake::Ref query = only_op();
    // An answer over another network is ignored; the one on the first interface is taken.
    fake::reply(query.ref, kDNSServiceFlagsAdd, 9, std::vector<uint8_t>{10, 9, 9, 9});
    steps();
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_RESOLVING);
    // The same query reference is used again, so the ignored reply must have left the query
    // running.
    fake::reply(query.ref, kDNSServiceFlagsAdd, 5, std::vector<uint8_t>{10, 5, 5, 5});
    steps();
    tarvo_ipv4_address_t a{};
    ASSERT_EQ(zr_device_get_address(device, &a), KVO_SUCCESS);
    EXPECT_EQ(a.host, inet_addr("10.5.5.5"));
}

TEST_P(ResolveFixture, MalformedAnswersFailTheRecord)
{
    // An empty rdata means the case must already fail on the resolve answer, with no query
    // started. Only the first case gets as far as a query, where a record of 16 bytes is refused
    // because an IPv4 address has 4.
    const struct {
        const char *what;
        std::vector<std::string> txt;
        std::vector<uint8_t> rdata;
        DNSServiceErrorType resolve_err;
    } cases[] = {
        {"16-byte address record", kTxt, std::vector<uint8_t>(16, 1), kDNSServiceErr_NoError},
        {"zrcp_vers with two numbers", {"zrcp_vers=2.8", "router_vers=4.2.1"}, {}, kDNSServiceErr_NoError},
        {"router_vers major 0", {"zrcp_vers=2.8.13", "router_vers=0.2.1"}, {}, kDNSServiceErr_NoError},
        {"no router_vers", {"zrcp_vers=2.8.13"}, {}, kDNSServiceErr_NoError},
        {"resolve error", kTxt, {}, kDNSServiceErr_Unknown},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // open() overwrites the pointer, so the device of the previous case has to be closed
        // first. The last one is left to TearDown.
        if (device)
            zr_device_close(device);
        steps(1);
        open();
        fake::answer(only_op().ref, "dev-a.local.", 4440, c.txt, 3, c.resolve_err);
        steps();
        if (!c.rdata.empty()) {
            fake::reply(only_op().ref, kDNSServiceFlagsAdd, 3, c.rdata);
            steps();
        }
        // The record's operation is closed and the device stays where it was.
        EXPECT_TRUE(fake::ops().empty());
        EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_RESOLVING);
        EXPECT_TRUE(g_changes.empty());
    }
}

TEST_P(ResolveFixture, SafeKeySetsSafeModeAndSkipsVersions)
{
    open();
    // Without the "safe" key this TXT record would fail for want of router_vers. With it the
    // device resolves, and its version is the default, not one read from the 2.6.0 given here. The
    // loopback index spares the test an address query.
    fake::answer(only_op().ref, "dev-a.local.", 4440, {"safe", "zrcp_vers=2.6.0"}, loopback());
    steps();
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_RESOLVED);
    EXPECT_TRUE(device->safe_mode);
    EXPECT_EQ(device->zrcp_version, ZR_DEVICE_DEFAULT_VERSION);
}

TEST_P(ResolveFixture, AvahiStyleQueryRefusalFallsBackToPlainQuery)
{
    fake::Settings s;
    s.refuse_query_flags = true;
    // The settings must be in place before open(), which starts the first operation. SetUp has
    // already reset the fake to its defaults.
    fake::reset(s);
    open();
    fake::answer(only_op().ref, "dev-a.local.", 4440, kTxt, 4);
    steps();
    fake::Ref query = only_op();
    // The query with flags was refused and a second one without them took its place; only the
    // accepted one is listed.
    EXPECT_EQ(query.flags, 0u);
    fake::reply(query.ref, kDNSServiceFlagsAdd, 4, std::vector<uint8_t>{10, 0, 0, 4});
    steps();
    EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_RESOLVED);
}

TEST_P(ResolveFixture, RefusedResolveLeavesNothing)
{
    fake::Settings s;
    // Here the resolve cannot even be started, so the open itself fails and hands out no device.
    // An error that arrives later in the answer is different: the device then exists and stays in
    // RESOLVING.
    s.resolve = kDNSServiceErr_Unknown;
    fake::reset(s);
    EXPECT_EQ(zr_device_open_remote(devices, "dev-a", &device), KVO_ERR_NOTFOUND);
    EXPECT_EQ(device, nullptr);
    EXPECT_TRUE(fake::ops().empty());
}

TEST_P(ResolveFixture, CloseWhileQueryingGivesTheOperationBack)
{
    open();
    fake::answer(only_op().ref, "dev-a.local.", 4440, kTxt, 4);
    steps();
    EXPECT_EQ(fake::ops().size(), 1u);
    zr_device_close(device);
    // Cleared so that TearDown does not close the device a second time.
    device = nullptr;
    steps(1);
    EXPECT_TRUE(fake::ops().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ResolveFixture, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "EventLoop" : "Select"; });

// Opening on interfaces by index: a network whose index is 0, or whose bit the mask leaves out,
// asks for no interface; with none asked for the name is resolved on any interface.
TEST(RoutingResolve, OpenOnInterfacesByIndex)
{
    fake::reset();
    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_LOG, &env), KVO_SUCCESS);
    ASSERT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
    const uint32_t lo = zr_devices_get_localhost(devices)->index;
    // Both positions use the loopback index, so the cases need no second interface on the host.
    // The repeated index also shows that duplicates are not merged: two selected positions start
    // two resolves.
    const uint32_t zeros[] = {0, 0}, lo_second[] = {0, lo}, lo_both[] = {lo, lo};
    const struct {
        const char *what;
        unsigned n;
        const uint32_t *indexes;
        // Bit i selects indexes[i]: with {lo, lo}, mask 0x2 drops the first entry and leaves one
        // resolve. Mask 0x4 lies beyond the two entries, selects nothing and falls back to any
        // interface, whereas mask 0 is refused as a parameter error.
        uint32_t mask;
        kvo_error_t result;
        // The interface of each resolve in the order they were started, where 0 means any
        // interface. It is empty for refused calls, which must start nothing.
        std::vector<uint32_t> resolves_on;
    } cases[] = {
        {"all indexes 0", 2, zeros, 0x3, KVO_SUCCESS, {0}},
        {"no network's bit", 2, lo_both, 0x4, KVO_SUCCESS, {0}},
        {"second network only", 2, lo_second, 0x3, KVO_SUCCESS, {lo}},
        {"first network masked out", 2, lo_both, 0x2, KVO_SUCCESS, {lo}},
        {"both networks", 2, lo_both, 0x3, KVO_SUCCESS, {lo, lo}},
        {"no array", 2, nullptr, 0x3, KVO_ERR_INVALIDPARAMETER, {}},
        {"no network", 0, zeros, 0x3, KVO_ERR_INVALIDPARAMETER, {}},
        {"no bit", 2, lo_both, 0, KVO_ERR_INVALIDPARAMETER, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zr_device_t *device = nullptr;
        EXPECT_EQ(
            zr_device_open_remote_on_interfaces_extended(devices, "dev-a", c.n, c.indexes, c.mask, &device),
            c.result);
        std::vector<uint32_t> on;
        for (const fake::Ref &op : fake::ops()) {
            EXPECT_TRUE(op.kind == fake::Kind::resolve);
            EXPECT_EQ(op.name, "dev-a");
            on.push_back(op.intf);
        }
        EXPECT_EQ(on, c.resolves_on);
        if (device) {
            EXPECT_EQ(zr_device_get_state(device), ZR_DEVICE_STATE_RESOLVING);
            zr_device_close(device);
        }
        EXPECT_TRUE(fake::ops().empty());
    }
    EXPECT_EQ(zr_devices_delete(devices), KVO_SUCCESS);
    kvo_env_delete(env);
    fake::reset();
}

// A session (select mode, or on an event loop) with one device: by name, or at 127.0.0.1.
struct OneDevice {
    // Checks with EXPECT because ASSERT cannot be used in a constructor, so the test goes on even
    // if a step here fails.
    explicit OneDevice(bool by_name, bool loop = false)
    {
        fake::reset();
        g_changes.clear();
        EXPECT_EQ(kvo_env_new(loop ? KVO_ENV_ADOPT_ALL : KVO_ENV_ADOPT_LOG, &env), KVO_SUCCESS);
        EXPECT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
        uint32_t host = inet_addr("127.0.0.1");
        EXPECT_EQ(by_name ? zr_device_open_remote(devices, "dev-a", &device)
                          : zr_device_open_addresses(devices, 1, &host, &device),
                  KVO_SUCCESS);
    }
    ~OneDevice()
    {
        zr_device_close(device);
        EXPECT_EQ(zr_devices_delete(devices), KVO_SUCCESS);
        kvo_env_delete(env);
    }
    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
};

TEST(RoutingResolve, UnreadySocketIsRefusedNotRead)
{
    OneDevice one(true);
    zr_device_t *device = one.device;
    tarvo_sockets_t set{};
    FD_ZERO(&set.read_fds);
    zr_device_get_sockets(device, &set);
    ASSERT_GT(set.n, 0);
    testing::internal::CaptureStderr();
    // No select ran and the fake was given no answer, so the socket in the set has nothing to
    // read. The library has to find that out itself, as a read would block.
    EXPECT_EQ(zr_device_process_sockets(device, &set), KVO_ERR_INVALIDSTATE);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR, about to read blocked mDNS socket (poll returned 0)"), std::string::npos)
        << err;
    EXPECT_EQ(fake::ops().size(), 1u) << "the resolve keeps running";
}

// A set of address records of its own for a device: resolved and read through the object's
// calls in select mode, closed by its delete.
TEST(RoutingResolve, AddressRecordsOfTheirOwn)
{
    OneDevice one(true);
    zr_device_t *device = one.device;
    EXPECT_EQ(zr_device_addresses_new(nullptr, 1), nullptr);
    // A set holds one or two addresses here: 0 and 3 are refused, and 2 is accepted below.
    EXPECT_EQ(zr_device_addresses_new(device, 0), nullptr);
    EXPECT_EQ(zr_device_addresses_new(device, 3), nullptr);
    EXPECT_EQ(zr_device_addresses_num_addresses(nullptr), 0u);
    zr_device_addresses_delete(nullptr);

    zr_device_addresses_t *a = zr_device_addresses_new(device, 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(zr_device_addresses_num_addresses(a), 2u);
    EXPECT_EQ(zr_device_addresses_address_at_index(a, 1), nullptr);
    // The device's own resolve by name is still running, so operations of the set are counted
    // relative to this number.
    const size_t device_ops = fake::ops().size();
    ASSERT_EQ(zr_device_addresses_resolve_address_at_index(a, 1, 6), KVO_SUCCESS);
    auto process = [&] {
        tarvo_sockets_t set{};
        FD_ZERO(&set.read_fds);
        zr_device_addresses_get_sockets(a, &set);
        EXPECT_GT(set.n, 0);
        timeval tv{1, 0};
        EXPECT_GT(select(set.n, &set.read_fds, nullptr, nullptr, &tv), 0);
        // Starts as true so that a call that leaves it untouched fails the first check below,
        // which expects false.
        bool changes = true;
        EXPECT_EQ(zr_device_addresses_process_sockets(a, &set, &changes), KVO_SUCCESS);
        EXPECT_EQ(set.n, 0) << "the processed socket is taken out of the set";
        return changes;
    };
    fake::answer(fake::ops().back().ref, "dev-a.local.", 4450, kTxt, 6);
    // The resolve answer alone is no change of address; it only leads to the query. The change is
    // reported once the address record has been read.
    EXPECT_FALSE(process());
    ASSERT_TRUE(fake::ops().back().kind == fake::Kind::query);
    fake::reply(fake::ops().back().ref, kDNSServiceFlagsAdd, 6, std::vector<uint8_t>{10, 6, 6, 6});
    EXPECT_TRUE(process());
    const kvo_sockaddr_t *got = zr_device_addresses_address_at_index(a, 1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->_.sin.sin_addr.s_addr, inet_addr("10.6.6.6"));
    EXPECT_EQ(kvo_sockaddr_port(got), 4450);
    // Index 0 was never resolved and index 2 is outside the set; both read as null.
    EXPECT_EQ(zr_device_addresses_address_at_index(a, 0), nullptr);
    EXPECT_EQ(zr_device_addresses_address_at_index(a, 2), nullptr);

    // A running operation goes with the set.
    ASSERT_EQ(zr_device_addresses_resolve_address_at_index(a, 0, 6), KVO_SUCCESS);
    // Just one more than the device's own, so the finished resolve and query of index 1 have
    // already been given back.
    EXPECT_EQ(fake::ops().size(), device_ops + 1);
    zr_device_addresses_delete(a);
    EXPECT_EQ(fake::ops().size(), device_ops);
}

// A change of addresses is reported once after the loop step, however often it is noted; without
// an event loop it is the select-mode processing that reports.
TEST(RoutingResolve, AddressChangeIsReportedOnceAfterTheLoopStep)
{
    for (const bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "event loop" : "select");
        OneDevice one(false, loop);
        zr_device_t *device = one.device;
        zr_device_set_changed_callback(device, on_changed);
        zr_device_socket_address_changed(device);
        zr_device_socket_address_changed(device);
        EXPECT_TRUE(g_changes.empty()) << "nothing before the loop step";
        if (loop) {
            kvo_utime_t delay{0, 0};
            kvo_event_loop_process(one.env->events, &delay, nullptr);
        }
        // The select half never calls zr_devices_process, so nothing reports the change and the
        // list stays empty.
        EXPECT_EQ(g_changes, loop ? std::vector<zr_device_change_flags_t>{ZR_DEVICE_CHANGE_FLAG_ADDRESSES}
                                  : std::vector<zr_device_change_flags_t>{});
        zr_device_socket_address_changed(nullptr);
    }
}

TEST(RoutingResolve, RouterTxtKeys)
{
    OneDevice one(true);
    zr_device_t *device = one.device;
    const std::string long_value(64, '1');
    // The two keys differ in strictness: router_vers=5 is read as 5.0.0, while zrcp_vers needs all
    // three numbers. A zrcp_vers that is short, empty, 64 characters long or not numeric fails the
    // record and leaves both versions unwritten.
    const struct {
        std::vector<std::string> txt;
        kvo_error_t result;
        uint16_t zrcp;
        tarvo_version_t orbe;
    } cases[] = {
        {{"zrcp_vers=2.8.13", "router_vers=4.2.1"}, KVO_SUCCESS, 0x280D, {4, 2, 1}},
        {{"zrcp_vers=2.7.3", "router_vers=5"}, KVO_SUCCESS, 0x2703, {5, 0, 0}},
        {{"zrcp_vers=2.8", "router_vers=4.2.1"}, KVO_ERR_NOTFOUND, 0, {}},
        {{"zrcp_vers=", "router_vers=4.2.1"}, KVO_ERR_NOTFOUND, 0, {}},
        {{"zrcp_vers=" + long_value, "router_vers=4.2.1"}, KVO_ERR_NOTFOUND, 0, {}},
        {{"zrcp_vers=2.8.x", "router_vers=4.2.1"}, KVO_ERR_NOTFOUND, 0, {}},
        // A failed router_vers keeps the protocol version just read.
        {{"zrcp_vers=2.6.1", "router_vers=0.1.1"}, KVO_ERR_NOTFOUND, 0x2601, {}},
        {{"zrcp_vers=2.6.2"}, KVO_ERR_NOTFOUND, 0x2602, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.txt[0]);
        // One device serves all cases, so both versions are cleared first. A zero afterwards then
        // proves that the call wrote nothing, not that an earlier value was overwritten.
        device->zrcp_version = 0;
        device->orbe_version = tarvo_version_t{};
        const auto bytes = fake::txt_bytes(c.txt);
        EXPECT_EQ(zr_device_extract_zrcp_info(device, bytes.data(), static_cast<uint16_t>(bytes.size())),
                  c.result);
        EXPECT_EQ(device->zrcp_version, c.zrcp);
        EXPECT_EQ(device->orbe_version.major, c.orbe.major);
        EXPECT_EQ(device->orbe_version.minor, c.orbe.minor);
        EXPECT_EQ(device->orbe_version.bugfix, c.orbe.bugfix);
    }
}

} // namespace
