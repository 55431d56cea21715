// Ad-hoc mDNS browsing against real responders: simulated devices published by an avahi-daemon
// in peer1, the browser in the board talking to the board's own avahi-daemon, and the
// rediscovery query checked on the wire by a dnspython listener in peer1.
#include <net/if.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "testlab/testlab.h"
#include "tree_recorder.h"
#include "zb_adhoc_browse.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string py(const char *script)
{
    return "/usr/bin/python3 " + quote(script) + " ";
}

// Writes the simulated devices into dir and starts an avahi-daemon in peer1 publishing them.
// Returns the directory the daemon reads (a copy of dir's files), "" on failure.
std::string publish_devices(const std::string &dir, int devices, int channels)
{
    if (testlab::sh(py(TARVO_ADVERTS_SIM) + "write " + quote(dir) + " --devices " + std::to_string(devices) +
                    " --channels " + std::to_string(channels) + " >/dev/null") != 0)
        return "";
    std::string cmd =
        quote(testlab::labctl()) + " spawn " + testlab::lab_name() + " peer1 --avahi-ifaces eth0";
    std::string files = testlab::sh_out("cd " + quote(dir) + " && ls *.service");
    size_t start = 0;
    while (start < files.size()) {
        const size_t end = files.find('\n', start);
        const std::string f = files.substr(start, end - start);
        if (!f.empty())
            cmd += " --service " + quote(dir + "/" + f);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (testlab::sh(cmd + " -- sleep infinity") != 0)
        return "";
    // The daemon's own service directory: the copy holding the first device's file.
    const std::string found = testlab::wait_for_output("find /run/testlab/" + testlab::lab_name() +
                                                           " -path '*/peer1.*/services/sim-0001.service'",
                                                       "sim-0001", 10000);
    const size_t slash = found.rfind('/');
    return slash == std::string::npos ? "" : found.substr(0, slash);
}

// The browser on the board's eth0, driven by its own event loop.
struct Board {
    TreeRecorder r{1};
    kvo_event_loop_t *loop = nullptr;
    kvo_env_t *env = nullptr;
    zb_adhoc_browse_t *adhoc = nullptr;

    explicit Board(zb_browse_types_t types)
    {
        EXPECT_EQ(KVO_SUCCESS, kvo_event_loop_new(&loop));
        EXPECT_EQ(KVO_SUCCESS, kvo_env_setup_local(&env, nullptr, loop));
        kvo_log_set_threshold(env->log, KVO_LOGTYPE_STDERR, KVO_LOGLEVEL_WARNING);
        r.config.num_interface_indexes = 1;
        r.config.interface_indexes[0] = if_nametoindex("eth0");
        r.config.localhost = false;
        EXPECT_EQ(KVO_SUCCESS, zb_adhoc_browse_new(env, types, r.tree, &adhoc));
    }
    ~Board()
    {
        zb_adhoc_browse_delete(adhoc, false);
        kvo_env_release(env);
        kvo_event_loop_delete(loop);
    }

    kvo_error_t start() { return zb_adhoc_browse_start_config(adhoc, &r.config, 0); }

    // Runs the loop until done() holds or seconds pass.
    bool pump_until(const std::function<bool()> &done, int seconds)
    {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (Clock::now() >= end)
                return false;
            kvo_utime_t wait{0, 100000};
            kvo_event_loop_process(loop, &wait, nullptr);
        }
        return true;
    }

    void pump_for(int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            kvo_utime_t wait{0, 50000};
            kvo_event_loop_process(loop, &wait, nullptr);
        }
    }

    // Runs the loop for ms in waits of up to a second; returns how many callbacks it ran. A quiet
    // browser runs a few (its timers); one that keeps the loop busy, thousands.
    unsigned callbacks_for(int ms)
    {
        unsigned n = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            kvo_event_loop_count_t count{};
            kvo_utime_t wait{1, 0};
            kvo_event_loop_process(loop, &wait, &count);
            n += count.all;
        }
        return n;
    }

    // Devices with both device types and all their channels.
    unsigned complete_devices(unsigned channels) const
    {
        unsigned n = 0;
        for (unsigned i = 0; i < zb_browse_network_get_num_devices(r.tree); ++i) {
            zb_browse_device_t *d = zb_browse_network_device_at_index(r.tree, i);
            const zb_browse_types_t t = zb_browse_device_get_browse_types(d);
            if ((t & 0x5) == 0x5 && zb_browse_device_get_num_channels(d) == channels)
                ++n;
        }
        return n;
    }

    std::string about(const std::string &name) const
    {
        std::string out;
        for (const auto &e : r.events)
            if (e.find(name) != std::string::npos)
                out += e + "; ";
        return out;
    }

    bool seen(const std::string &event) const
    {
        for (const auto &e : r.events)
            if (e == event)
                return true;
        return false;
    }
};

// Sends from the board's port 5353 what its responder sends on its own: a host-name probe (an ANY
// question with the proposed record as authority) and a question for another service.
int send_responder_like_queries()
{
    const std::string script = "import socket,dns.message,dns.rrset\n"
                               "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                               "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                               "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEPORT,1)\n"
                               "s.bind(('',5353))\n"
                               "s.setsockopt(socket.IPPROTO_IP,socket.IP_MULTICAST_IF,socket.inet_aton('" +
                               testlab::board_addr() +
                               "'))\n"
                               "p=dns.message.make_query('board-probe.local.','ANY')\n"
                               "p.id=0\n"
                               "p.authority.append(dns.rrset.from_text('board-probe.local.',120,'IN','A','" +
                               testlab::board_addr() +
                               "'))\n"
                               "q=dns.message.make_query('_davoruzi-chan._udp.local.','PTR')\n"
                               "q.id=0\n"
                               "for m in (p,q): s.sendto(m.to_wire(),('224.0.0.251',5353))\n";
    return testlab::sh("/usr/bin/python3 -c " + quote(script));
}

constexpr int kDevices = 50;
constexpr unsigned kChannels = 2;

} // namespace

TEST(AdhocLab, FiftyDevicesRemovalReresolveAndDaemonRestart)
{
    testlab::TempDir dir;
    testlab::Options o;
    o.board_avahi = true;
    o.timeout_seconds = 280;
    TESTLAB_RUN_IN_BOARD(o);

    const std::string live = publish_devices(dir.path(), kDevices, kChannels);
    ASSERT_FALSE(live.empty()) << "the simulated devices could not be published";

    Board b(ZB_BROWSE_TYPE_MEDIA_DEVICE | ZB_BROWSE_TYPE_MEDIA_CHANNEL | ZB_BROWSE_TYPE_CONMON_DEVICE);
    ASSERT_EQ(KVO_SUCCESS, b.start());
    ASSERT_EQ(ZB_ADHOC_BROWSE_STATE_RUNNING, zb_adhoc_browse_get_state(b.adhoc));
    ASSERT_TRUE(b.pump_until([&] { return b.complete_devices(kChannels) == kDevices; }, 90))
        << b.complete_devices(kChannels) << " of " << kDevices << " devices complete";

    // Versions and ids come from the adverts' TXT records.
    zb_browse_device_t *d12 = zb_browse_network_device_with_name(b.r.tree, "sim-0012");
    ASSERT_NE(nullptr, d12);
    const tarvo_version_t *rv = zb_browse_device_get_router_version(d12);
    ASSERT_NE(nullptr, rv);
    EXPECT_EQ(4, rv->major);
    EXPECT_EQ(12, rv->minor);
    EXPECT_EQ(12, rv->bugfix);
    EXPECT_EQ(4440, zb_browse_device_get_router_port(d12));
    EXPECT_EQ(8800, zb_browse_device_get_conmon_port(d12));
    const tarvo_instance_id_t *iid = zb_browse_device_get_instance_id(d12);
    ASSERT_NE(nullptr, iid);
    EXPECT_EQ(12, iid->process_id);
    zb_browse_channel_t *ch2 =
        zb_browse_device_channel_with_name(d12, "ch2", ZB_BROWSE_TXNAME_TYPE_CANONICAL);
    ASSERT_NE(nullptr, ch2);
    EXPECT_EQ(2, zb_browse_channel_get_id(ch2));
    EXPECT_EQ(48000u, zb_browse_channel_get_sample_rate(ch2));
    EXPECT_EQ(testlab::lab_name() + "-peer1.local.", zb_browse_device_get_fqdn(d12));
    EXPECT_FALSE(zb_browse_device_has_resolves_inprogress(d12));
    b.r.take();

    // One device's services go: the device is reported REMOVED.
    ASSERT_EQ(0, testlab::sh("rm -f " + quote(live) + "/sim-0007.service " + quote(live) +
                             "/ch*_at_sim-0007.service"));
    // Its two adverts go in either order, so the last report names the type that went last.
    ASSERT_TRUE(b.pump_until([&] { return !zb_browse_network_device_with_name(b.r.tree, "sim-0007"); }, 60))
        << b.about("sim-0007") << testlab::sh_out("ls " + quote(live) + " | grep -c service");
    EXPECT_NE(std::string::npos, b.about("sim-0007").find("device sim-0007 REMOVED"));
    EXPECT_EQ(kDevices - 1, static_cast<int>(zb_browse_network_get_num_devices(b.r.tree)));

    // A changed TXT value, resolved again on request, is reported MODIFIED.
    ASSERT_EQ(0, testlab::sh("sed -i 's/router_vers=4.3.3/router_vers=9.8.7/' " + quote(live) +
                             "/sim-0003.service"));
    b.r.take();
    // The peer's daemon reloads the file and the board's cache takes the new TXT in their own
    // time: while a resolve still finds the old value, it is asked again.
    bool updated = false;
    for (int round = 0; round < 15 && !updated; ++round) {
        zb_browse_device_t *d3 = zb_browse_network_device_with_name(b.r.tree, "sim-0003");
        ASSERT_NE(nullptr, d3);
        ASSERT_EQ(KVO_SUCCESS, zb_browse_device_reresolve(d3, ZB_BROWSE_TYPE_MEDIA_DEVICE));
        updated = b.pump_until(
            [&] {
                zb_browse_device_t *d = zb_browse_network_device_with_name(b.r.tree, "sim-0003");
                const tarvo_version_t *v = d ? zb_browse_device_get_router_version(d) : nullptr;
                return v && v->major == 9;
            },
            2);
    }
    ASSERT_TRUE(updated) << b.about("sim-0003");
    EXPECT_TRUE(b.seen("device sim-0003 MODIFIED 0x1"));
    EXPECT_FALSE(b.seen("device sim-0003 REMOVED 0x0"));

    // With every device found, the loop waits quietly.
    b.pump_for(1000);
    const unsigned settled = b.callbacks_for(4000);
    EXPECT_LE(settled, 40u) << "the browser kept the loop busy with every device found";

    // The board's daemon restarts: the browser notices, tears down, comes back on its back-off
    // timer and finds every device again, without spinning meanwhile.
    b.r.take();
    const auto t0 = Clock::now();
    ASSERT_TRUE(testlab::board_avahi_kill());
    ASSERT_TRUE(b.pump_until([&] { return b.seen("device sim-0012 REMOVED 0x0"); }, 20))
        << "the lost daemon was not noticed";
    ASSERT_TRUE(testlab::board_avahi_wait_gone());
    // While the daemon stays away the browser only retries on its back-off timer.
    const unsigned away = b.callbacks_for(4000);
    EXPECT_LE(away, 40u) << "the browser kept the loop busy while the daemon was away";
    ASSERT_TRUE(testlab::board_avahi_start());
    ASSERT_TRUE(b.pump_until([&] { return b.complete_devices(kChannels) == kDevices - 1; }, 90))
        << b.complete_devices(kChannels) << " of " << kDevices - 1 << " devices found again";
    std::printf("daemon restart: devices back after %.1f s; loop callbacks in 4 s: %u settled, %u without a "
                "daemon\n",
                std::chrono::duration<double>(Clock::now() - t0).count(), settled, away);

    EXPECT_EQ(KVO_SUCCESS, zb_adhoc_browse_stop(b.adhoc, true));
    EXPECT_EQ(0u, zb_browse_network_get_num_devices(b.r.tree));
}

TEST(AdhocLab, RediscoveryQueriesOnTheWire)
{
    testlab::Options o;
    o.board_avahi = true; // the responder holds port 5353 too
    TESTLAB_RUN_IN_BOARD(o);

    testlab::TempDir dir;
    const std::string log = dir.path() + "/listener.log";
    // The board's responder sends from the same address and port (its host-name probes, the
    // questions of the browses it runs): only questions for the two services are counted.
    ASSERT_EQ(0,
              testlab::spawn_on_node("peer1",
                                     py(MDNS_LISTENER) + testlab::peer_addr(1) + " " + testlab::board_addr() +
                                         " 4 60 _davoruzi-zrc._udp.local. _davoruzi-cmc._udp.local.",
                                     log));
    ASSERT_NE(std::string::npos, testlab::wait_for_output("cat " + quote(log), "ready", 20000).find("ready"));

    // The browser browses channels only, so that the responder asks nothing of those services.
    Board b(ZB_BROWSE_TYPE_MEDIA_CHANNEL);
    ASSERT_EQ(KVO_SUCCESS, b.start());
    ASSERT_EQ(0, send_responder_like_queries());
    ASSERT_EQ(KVO_SUCCESS, zb_adhoc_browse_rediscover(b.adhoc, 0));
    ASSERT_EQ(KVO_SUCCESS, zb_adhoc_browse_rediscover(b.adhoc, ZB_BROWSE_TYPE_MEDIA_DEVICE));
    ASSERT_EQ(KVO_SUCCESS,
              zb_adhoc_browse_rediscover_device(b.adhoc, ZB_BROWSE_TYPE_CONMON_DEVICE, "studio-1"));
    ASSERT_EQ(KVO_SUCCESS, zb_adhoc_browse_rediscover_device(b.adhoc, 0, "Stage-Box-With-A-Long-Name-0031"));

    const std::string out = testlab::wait_for_output("cat " + quote(log), "Stage-Box", 20000);
    std::vector<std::string> lines;
    for (size_t s = 0, e; s < out.size(); s = e + 1) {
        e = out.find('\n', s);
        if (e == std::string::npos)
            e = out.size();
        if (out.compare(s, 1, "{") == 0)
            lines.push_back(out.substr(s, e - s));
    }
    ASSERT_EQ(4u, lines.size()) << out;
    const std::string head = "{\"id\": 0, \"flags\": 0, \"port\": 5353, ";
    EXPECT_EQ(head + "\"qd\": [[\"_davoruzi-zrc._udp.local.\", \"PTR\", \"IN\"], "
                     "[\"_davoruzi-cmc._udp.local.\", \"PTR\", \"IN\"]], \"an\": 0, \"ns\": 0, \"ar\": 0, "
                     "\"len\": 72}",
              lines[0]);
    EXPECT_EQ(
        head + "\"qd\": [[\"_davoruzi-zrc._udp.local.\", \"PTR\", \"IN\"]], \"an\": 0, \"ns\": 0, \"ar\": 0, "
               "\"len\": 42}",
        lines[1]);
    EXPECT_EQ(
        head + "\"qd\": [[\"studio-1._davoruzi-cmc._udp.local.\", \"TXT\", \"IN\"], "
               "[\"studio-1._davoruzi-cmc._udp.local.\", \"SRV\", \"IN\"]], \"an\": 0, \"ns\": 0, \"ar\": 0, "
               "\"len\": 90}",
        lines[2]);
    // Four questions for a 31-character name: none is left out.
    const std::string n = "Stage-Box-With-A-Long-Name-0031";
    EXPECT_EQ(
        head + "\"qd\": [[\"" + n + "._davoruzi-zrc._udp.local.\", \"TXT\", \"IN\"], [\"" + n +
            "._davoruzi-zrc._udp.local.\", \"SRV\", \"IN\"], [\"" + n +
            "._davoruzi-cmc._udp.local.\", \"TXT\", \"IN\"], [\"" + n +
            "._davoruzi-cmc._udp.local.\", \"SRV\", \"IN\"]], \"an\": 0, \"ns\": 0, \"ar\": 0, \"len\": 260}",
        lines[3]);
}

// The board's responder restarts again and again: while the browser resolves what came back after
// the last restart, while it resolves every device again on request, and with all settled. Every
// restart is noticed and every device found again.
TEST(AdhocLab, RepeatedResponderRestartsFindEveryDeviceAgain)
{
    constexpr int kRestartDevices = 24;
    constexpr int kRestarts = 6;
    testlab::TempDir dir;
    testlab::Options o;
    o.board_avahi = true;
    o.timeout_seconds = 600;
    TESTLAB_RUN_IN_BOARD(o);

    const std::string live = publish_devices(dir.path(), kRestartDevices, 1);
    ASSERT_FALSE(live.empty()) << "the simulated devices could not be published";
    // An advert whose host has no address: the responder keeps its resolve open for a while after
    // every restart.
    ASSERT_EQ(
        0,
        testlab::sh("printf '%s' '<service-group><name>ghost</name><service><type>_davoruzi-zrc._udp</type>"
                    "<port>4440</port><host-name>ghost-host.local</host-name></service></service-group>' > " +
                    quote(live + "/ghost.service")));
    Board b(ZB_BROWSE_TYPE_MEDIA_DEVICE | ZB_BROWSE_TYPE_MEDIA_CHANNEL | ZB_BROWSE_TYPE_CONMON_DEVICE);
    ASSERT_EQ(KVO_SUCCESS, b.start());
    const auto all_back = [&] { return b.complete_devices(1) == kRestartDevices; };
    ASSERT_TRUE(b.pump_until(all_back, 90)) << b.complete_devices(1) << " of " << kRestartDevices;

    const auto resolving = [&] {
        unsigned n = 0;
        for (unsigned i = 0; i < zb_browse_network_get_num_devices(b.r.tree); ++i)
            n += zb_browse_device_has_resolves_inprogress(zb_browse_network_device_at_index(b.r.tree, i));
        return n;
    };
    for (int round = 1; round <= kRestarts; ++round) {
        if (round % 2 == 0) {
            // Every device listed is resolved again; the daemon goes once the first answer came.
            const unsigned listed = zb_browse_network_get_num_devices(b.r.tree);
            for (unsigned i = 0; i < listed; ++i)
                ASSERT_EQ(KVO_SUCCESS,
                          zb_browse_device_reresolve(zb_browse_network_device_at_index(b.r.tree, i), 0));
            ASSERT_TRUE(b.pump_until([&] { return resolving() < listed; }, 30)) << "round " << round;
        }
        ASSERT_TRUE(testlab::board_avahi_kill()) << "round " << round;
        ASSERT_TRUE(b.pump_until([&] { return zb_browse_network_get_num_devices(b.r.tree) == 0; }, 30))
            << "round " << round << ": the lost daemon was not noticed";
        ASSERT_TRUE(testlab::board_avahi_wait_gone()) << "round " << round;
        ASSERT_TRUE(testlab::board_avahi_start()) << "round " << round;
        // After odd rounds the next restart comes as soon as the first devices are back.
        const bool early = round % 2 == 1;
        ASSERT_TRUE(b.pump_until([&] { return early ? b.complete_devices(1) > 0 : all_back(); }, 120))
            << "round " << round << ": " << b.complete_devices(1) << " of " << kRestartDevices
            << " devices found again";
    }
    EXPECT_EQ(ZB_ADHOC_BROWSE_STATE_RUNNING, zb_adhoc_browse_get_state(b.adhoc));
}
