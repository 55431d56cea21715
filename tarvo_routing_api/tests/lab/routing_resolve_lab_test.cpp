// Opening devices by name against real responders: device simulators in peer1 advertised by its
// avahi-daemon, the routing session in the board resolving through the board's own avahi-daemon,
// then querying the device to ACTIVE. One network, two networks, and a device in safe mode.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../../src/zr_private.h"
#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "routing.h"
#include "testlab/testlab.h"

namespace {

// Runs the routing library against simulated devices and checks what name resolution and a
// capability query yield. Each test enters the lab, builds a Board that starts the simulator and
// the routing session, opens devices by name and drives the event loop until the expected state
// appears or time runs out. The callbacks report through globals, which Board resets on
// construction, so only one Board may be in use at a time.
std::vector<zr_device_change_flags_t> g_changes;
int g_done = 0;
kvo_error_t g_result = 0;

void on_changed(zr_device_t *, zr_device_change_flags_t flags)
{
    g_changes.push_back(flags);
}

// The count tells the waiting loop that a reply came, while the result is kept apart so that a
// failed request also ends the wait.
void on_done(zr_device_t *, tarvo_request_id_t, kvo_error_t result)
{
    g_done++;
    g_result = result;
}

// Makes a string one shell word. A single quote closes the quoting, adds an escaped quote and
// reopens it: it's becomes 'it'\''s'.
std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The first test expects these values back in parsed form, so change both together.
const std::vector<std::string> kTxt = {"txtvers=1", "zrcp_vers=2.8.13", "router_vers=4.2.1"};

testlab::Options lab_options(const testlab::TempDir &dir, bool two_networks)
{
    testlab::Options o;
    o.board_avahi = true;
    if (two_networks) {
        o.eth1_addresses = true;
        o.avahi_interfaces = "eth0,eth1";
    }
    // The service files are written only by the process outside the lab, where the published list
    // is put together.
    if (!testlab::inside()) {
        o.published = {
            {1, testlab::write_service_file(dir.path(), "dev1", "_davoruzi-zrc._udp", 14440, kTxt)},
            {1, testlab::write_service_file(dir.path(), "safedev", "_davoruzi-zrc._udp", 14441,
                                            {"txtvers=1", "safe"})},
        };
    }
    return o;
}

// Checks here use EXPECT because the ASSERT macros return from the function, which a constructor
// does not allow.
struct Board {
    explicit Board(const testlab::TempDir &dir)
    {
        // Silences the warning that Avahi's compatibility library prints to programs using it.
        setenv("AVAHI_COMPAT_NOWARN", "1", 1);
        g_changes.clear();
        g_done = 0;
        // Both devices answer on every address of peer1.
        const std::string desc = R"({"bind": "0.0.0.0", "devices": [{"name": "dev1", "port": 14440},)"
                                 R"( {"name": "safedev", "port": 14441}]})";
        const std::string file = dir.path() + "/devices.json", out = dir.path() + "/devices.out";
        EXPECT_EQ(testlab::sh("printf '%s' " + quote(desc) + " > " + quote(file)), 0);
        EXPECT_EQ(testlab::spawn_on_node("peer1",
                                         "/usr/bin/python3 -B " + quote(TARVO_DEVICE_SIM) +
                                             " --description " + quote(file),
                                         out),
                  0);
        // A request sent before the devices listen is lost: nothing resends it.
        EXPECT_NE(testlab::wait_for_output("cat " + quote(out), "\"ready\": true", 20000).find("\"ready\""),
                  std::string::npos);
        EXPECT_EQ(kvo_env_new(KVO_ENV_ADOPT_ALL, &env), KVO_SUCCESS);
        EXPECT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
    }
    ~Board()
    {
        // The order matters: close the devices, give the loop 50 ms to handle what that left
        // pending, then delete the session and last the environment it was built on.
        for (zr_device_t *d : opened)
            zr_device_close(d);
        run_until([] { return false; }, 50);
        EXPECT_EQ(zr_devices_delete(devices), KVO_SUCCESS);
        kvo_env_delete(env);
    }
    // The predicate is tested before the clock, so a condition that comes true during the last
    // round still counts.
    bool run_until(const std::function<bool()> &pred, int timeout_ms = 15000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            kvo_utime_t delay{0, 50000};
            kvo_event_loop_process(env->events, &delay, nullptr);
        }
        return true;
    }
    // Hands the device to Board, which closes it on destruction. Call it right after a successful
    // open, before the loop runs, or early change events are missed.
    zr_device_t *track(zr_device_t *d)
    {
        opened.push_back(d);
        zr_device_set_changed_callback(d, on_changed);
        return d;
    }
    // Queries the device, which then is ACTIVE.
    bool query(zr_device_t *d)
    {
        // Reset before sending, so an earlier reply cannot end this wait.
        g_done = 0;
        tarvo_request_id_t id = nullptr;
        if (zr_device_query_capabilities(d, on_done, &id) != KVO_SUCCESS)
            return false;
        if (run_until([] { return g_done > 0; }, 20000))
            return g_result == KVO_SUCCESS && zr_device_get_state(d) == ZR_DEVICE_STATE_ACTIVE;
        // After a timeout the request is cancelled, since a late reply would raise g_done during a
        // later query.
        zr_device_cancel_request(d, id);
        return false;
    }

    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    std::vector<zr_device_t *> opened;
};

TEST(RoutingResolveLab, OpenedByNameOnOneNetwork)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab_options(dir, false));
    Board b(dir);
    zr_device_t *dev = nullptr;
    ASSERT_EQ(zr_device_open_remote(b.devices, "dev1", &dev), KVO_SUCCESS);
    b.track(dev);
    ASSERT_TRUE(b.run_until([&] { return zr_device_get_state(dev) == ZR_DEVICE_STATE_RESOLVED; }));
    ASSERT_FALSE(g_changes.empty());
    // The first event must carry both flags at once: the address and the new state are reported
    // together.
    EXPECT_EQ(g_changes.front(), ZR_DEVICE_CHANGE_FLAG_ADDRESSES | ZR_DEVICE_CHANGE_FLAG_STATE);
    tarvo_ipv4_address_t a{};
    ASSERT_EQ(zr_device_get_address(dev, &a), KVO_SUCCESS);
    // inet_addr returns network byte order, so the host is compared in that order, while the port
    // is a plain number.
    EXPECT_EQ(a.host, inet_addr(testlab::peer_addr(1).c_str()));
    EXPECT_EQ(a.port, 14440);
    // The advertised 2.8.13 packs into 0x280D: 2 and 8 take one hex digit each, and 13 is the low
    // byte 0x0D.
    EXPECT_EQ(dev->zrcp_version, 0x280D);
    tarvo_version_t orbe{};
    ASSERT_EQ(zr_device_get_orbe_version(dev, &orbe), KVO_SUCCESS);
    EXPECT_EQ(orbe.major, 4);
    EXPECT_FALSE(dev->safe_mode);
    EXPECT_TRUE(b.query(dev));

    zr_device_t *safe = nullptr;
    ASSERT_EQ(zr_device_open_remote(b.devices, "safedev", &safe), KVO_SUCCESS);
    b.track(safe);
    ASSERT_TRUE(b.run_until([&] { return zr_device_get_state(safe) == ZR_DEVICE_STATE_RESOLVED; }));
    EXPECT_TRUE(safe->safe_mode);
    // The safe device's TXT record has no zrcp_vers, so the default version applies.
    EXPECT_EQ(safe->zrcp_version, ZR_DEVICE_DEFAULT_VERSION);
}

TEST(RoutingResolveLab, TwoNetworksGiveTwoAddresses)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab_options(dir, true));
    Board b(dir);
    const uint32_t indexes[2] = {if_nametoindex("eth0"), if_nametoindex("eth1")};
    // if_nametoindex returns 0 for an unknown interface, so this catches a lab without the second
    // network before the open.
    ASSERT_NE(indexes[0], 0u);
    ASSERT_NE(indexes[1], 0u);
    zr_device_t *dev = nullptr;
    ASSERT_EQ(zr_device_open_remote_on_interfaces(b.devices, "dev1", 2, indexes, &dev), KVO_SUCCESS);
    b.track(dev);
    tarvo_ipv4_address_t a[2] = {};
    // Success alone is not enough, as one address may come before the other; both hosts must be
    // non-zero.
    ASSERT_TRUE(b.run_until([&] {
        unsigned n = 2;
        return zr_device_get_addresses(dev, &n, a) == KVO_SUCCESS && a[0].host && a[1].host;
    }));
    // Addresses follow the order of the indexes passed to the open call: eth0 first, then eth1.
    EXPECT_EQ(a[0].host, inet_addr(testlab::peer_addr(1, 1).c_str()));
    EXPECT_EQ(a[1].host, inet_addr(testlab::peer_addr(1, 2).c_str()));
    EXPECT_EQ(zr_device_get_state(dev), ZR_DEVICE_STATE_RESOLVED);
    EXPECT_TRUE(b.query(dev));
}

} // namespace
