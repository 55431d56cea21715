// The ad-hoc browser over a fake DNS-SD library: the resolve pool, lost adverts, flapping
// adverts, interface learning, resolve time-outs with their reconfirm and retry, and a lost daemon.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvo_utime_math.h"

#include "fake_dns_sd.h"
#include "kvo_env.h"
#include "kvo_interface.h"
#include "tree_recorder.h"
#include "zb_adhoc_browse.h"
#include "../../src/zb_adhoc_browse_internal.h"

namespace {

// Drives the browser through a fake DNS-SD library and a real event loop, and checks both ends:
// the references the library holds open, and the events that the result tree reports through
// r.take(). Adverts and answers are merely queued by the fake, so a test has to pump() before
// their effect shows. The usual path is start(), fake::advert(), pump(), answer_all(), pump(),
// then the events. The fake's settings and counters are shared by the whole program, so the
// fixture resets them before it makes a browser. The last test needs no daemon and checks
// creation, limits and name splitting.
constexpr const char *kRouter = "_davoruzi-zrc._udp.";
constexpr const char *kConmon = "_davoruzi-cmc._udp.";
// The interface that SetUp() gives to network 0. An advert on another index, such as kEth0 + 1,
// belongs to no network and is not resolved.
constexpr uint32_t kEth0 = 7;

// Holds what one test needs. The recorder is a member, so its tree outlives TearDown(), where the
// browser that was given the tree is deleted.
struct AdhocFixture : ::testing::Test {
    TreeRecorder r{1};
    kvo_event_loop_t *loop = nullptr;
    kvo_env_t *env = nullptr;
    zb_adhoc_browse_t *adhoc = nullptr;

    void SetUp() override
    {
        fake::Settings s;
        s.create_connection = kDNSServiceErr_Unsupported; // like Avahi's
        // The fake is reached through free functions, so a failing browse or resolve set by an
        // earlier test would still apply here without this reset. With no shared connection on
        // offer, every browse and every resolve takes a socket of its own, which the budget tests
        // count.
        fake::reset(s);
        ASSERT_EQ(KVO_SUCCESS, kvo_event_loop_new(&loop));
        ASSERT_EQ(KVO_SUCCESS, kvo_env_setup_local(&env, nullptr, loop));
        // Network 0 is bound to its interface before the start. The loopback test overwrites the
        // index with 0 to have the browser learn it from an advert instead.
        r.config.num_interface_indexes = 1;
        r.config.interface_indexes[0] = kEth0;
        r.config.localhost = false;
        // Two types mean two browses, kRouter and kConmon. The socket limits in the tests build on
        // that number: a limit of 3 leaves one resolve at a time.
        ASSERT_EQ(KVO_SUCCESS,
                  zb_adhoc_browse_new(env, ZB_BROWSE_TYPE_MEDIA_DEVICE | ZB_BROWSE_TYPE_CONMON_DEVICE, r.tree,
                                      &adhoc));
    }
    void TearDown() override
    {
        zb_adhoc_browse_delete(adhoc, false);
        // Several tests end with resolves still open, the one with the endless time-out for
        // example. Deleting the browser has to close those and the browses, and this has to happen
        // while its environment and loop still exist.
        EXPECT_EQ(0, fake::live_refs());
        kvo_env_release(env);
        kvo_event_loop_delete(loop);
    }

    // Kept out of SetUp() so that a test can first change r.config or hold the resolves, and can
    // start the same browser again after a stop. A failed assertion here leaves this helper but
    // not the calling test.
    void start() { ASSERT_EQ(KVO_SUCCESS, zb_adhoc_browse_start_config(adhoc, &r.config, 0)); }

    // Runs the loop for ms, and on until the resolve workers have nothing left (they can be slow
    // to get a core, e.g. under an emulator), then once more for what they handed back.
    void pump(int ms = 50, bool settle = true)
    {
        const auto now = [] { return std::chrono::steady_clock::now(); };
        const auto end = now() + std::chrono::milliseconds(ms);
        // A worker that never goes idle must not hang the test: pump(50) gives up after about
        // 10.05 s.
        const auto limit = end + std::chrono::seconds(10);
        // With settle false the workers are not waited for. A test that holds resolves inside the
        // library needs this, as the worker stays busy and each pump would run on to its limit.
        const auto busy = [this, settle] { return settle && adhoc->openers && !adhoc->openers->idle(); };
        do {
            // Waits 5 ms at most in one turn, so that the clock and the state of the workers are
            // looked at often even when no socket has anything to read.
            kvo_utime_t wait{0, 5000};
            kvo_event_loop_process(loop, &wait, nullptr);
        } while (now() < end || (busy() && now() < limit));
        kvo_utime_t none{0, 0};
        kvo_event_loop_process(loop, &none, nullptr);
    }

    // Runs the loop until done() holds, for ms at most.
    template <typename F>
    bool pump_until(F done, int ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The condition is tested before the deadline, so one that already holds returns without
        // running the loop, and one that came true in the last pump still counts. The limit is
        // approximate, as each pump may wait for busy workers.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            pump(20);
        }
        return true;
    }

    // Returns a snapshot. A pump may close these references, so tests ask again after pumping
    // instead of keeping the list.
    std::vector<fake::Ref> resolves_of(const std::string &regtype)
    {
        std::vector<fake::Ref> out;
        for (const auto &x : fake::resolves())
            if (x.regtype == regtype)
                out.push_back(x);
        return out;
    }

    // Answers the resolves open at this moment. Adverts still waiting for a free place are not
    // among them and need another pump and another call.
    void answer_all(const std::string &regtype, uint16_t port = 4440)
    {
        for (const auto &x : resolves_of(regtype))
            fake::answer(x.ref, "box.local.", port, {"router_vers=1.2.3", "id=0011223344556677", "process=5"},
                         x.intf);
    }
};

TEST_F(AdhocFixture, TwentyAdvertsRunSixteenResolvesAndTheRestWait)
{
    start();
    for (int i = 0; i < 20; ++i)
        fake::advert(kRouter, "dev" + std::to_string(i), kEth0, true);
    pump();
    // The default limit is 18 sockets; the two browses take 2 of them, which leaves 16 for
    // resolves. Of 20 adverts 4 have to wait, and they are opened once the first answers free
    // their places.
    ASSERT_EQ(16u, resolves_of(kRouter).size());
    for (const auto &x : resolves_of(kRouter))
        EXPECT_EQ(kEth0, x.intf);
    answer_all(kRouter);
    pump();
    EXPECT_EQ(4u, resolves_of(kRouter).size());
    answer_all(kRouter);
    pump();
    EXPECT_TRUE(resolves_of(kRouter).empty());
    EXPECT_EQ(20u, zb_browse_network_get_num_devices(r.tree));
    const tarvo_version_t *v =
        zb_browse_device_get_router_version(zb_browse_network_device_with_name(r.tree, "dev3"));
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(1, v->major);
    EXPECT_EQ(3, v->bugfix);
}

// Every advert is resolved once by the bounded pool: the browser never holds more references than
// its socket budget, and with every advert resolved it holds its browses alone. A record changed
// since is read again on request, by one more resolve that goes once answered.
TEST_F(AdhocFixture, ResolvedAdvertsLeaveOnlyTheBrowsesOpenWithinTheSocketBudget)
{
    constexpr int kBrowses = 2;
    // Leaves room for four resolves at once, against 24 adverts: 12 devices with two services
    // each.
    constexpr int kBudget = kBrowses + 4;
    constexpr int kDevices = 12;
    ASSERT_EQ(KVO_SUCCESS, zb_adhoc_browse_set_max_sockets(adhoc, kBudget));
    start();
    for (int i = 0; i < kDevices; ++i) {
        fake::advert(kRouter, "dev" + std::to_string(i), kEth0, true);
        fake::advert(kConmon, "dev" + std::to_string(i), kEth0, true);
    }
    const auto all_resolved = [&] {
        unsigned n = 0;
        // 0x5 is the media type 0x1 together with the conmon type 0x4, so a device counts once
        // both of its services are resolved.
        for (unsigned i = 0; i < zb_browse_network_get_num_devices(r.tree); ++i)
            n += zb_browse_device_get_browse_types(zb_browse_network_device_at_index(r.tree, i)) == 0x5;
        return n == kDevices;
    };
    // Four resolves at a time need six rounds of answers for 24 adverts. The bound of 48 is there
    // to end the loop when a resolve gets lost.
    for (int round = 0; round < 4 * kDevices && !all_resolved(); ++round) {
        pump();
        // Checked between the pump and the answers, when the most resolves are open.
        ASSERT_LE(fake::live_refs(), kBudget) << "round " << round;
        answer_all(kRouter);
        answer_all(kConmon, 8800);
    }
    pump();
    ASSERT_TRUE(all_resolved());
    EXPECT_EQ(kBrowses, fake::live_refs());
    EXPECT_TRUE(fake::ops().empty()) << fake::ops().size() << " resolves or queries left open";

    // Drops the events of the first resolves, so that the next take() shows what the re-resolve
    // alone caused.
    r.take();
    zb_browse_device_t *d = zb_browse_network_device_with_name(r.tree, "dev3");
    ASSERT_EQ(KVO_SUCCESS, zb_browse_device_reresolve(d, ZB_BROWSE_TYPE_MEDIA_DEVICE));
    pump();
    ASSERT_EQ(1u, resolves_of(kRouter).size());
    fake::answer(resolves_of(kRouter)[0].ref, "box.local.", 4440,
                 {"router_vers=2.0.1", "id=0011223344556677", "process=5"}, kEth0);
    pump();
    // The device has types 0x5 by now, yet the event says 0x1: a MODIFIED event carries the types
    // that changed, not those the device has.
    EXPECT_EQ((std::vector<std::string>{"device dev3 MODIFIED 0x1"}), r.take());
    EXPECT_EQ(2,
              zb_browse_device_get_router_version(zb_browse_network_device_with_name(r.tree, "dev3"))->major);
    EXPECT_EQ(kBrowses, fake::live_refs());
}

TEST_F(AdhocFixture, ALostAdvertCancelsOnlyItsOwnServicesResolve)
{
    start();
    fake::advert(kRouter, "Stage", kEth0, true);
    fake::advert(kConmon, "Stage", kEth0, true);
    pump();
    ASSERT_EQ(1u, resolves_of(kRouter).size());
    ASSERT_EQ(1u, resolves_of(kConmon).size());
    // Both services advertise the same instance name, so a cancel that went by the name alone
    // would take the conmon resolve as well.
    fake::advert(kRouter, "Stage", kEth0, false);
    pump();
    EXPECT_TRUE(resolves_of(kRouter).empty());
    ASSERT_EQ(1u, resolves_of(kConmon).size()) << "the conmon resolve of the same name was cancelled";
    answer_all(kConmon, 8800);
    pump();
    EXPECT_EQ((std::vector<std::string>{"device Stage ADDED 0x4"}), r.take());
}

TEST_F(AdhocFixture, FlappingAdvertsAreResolvedOnce)
{
    start();
    fake::advert(kRouter, "Flappy", kEth0, true);
    fake::advert(kRouter, "Flappy", kEth0, true);
    // Differs in letter case only. DNS names ignore case, so this is the same instance and must
    // not open a second resolve.
    fake::advert(kRouter, "flappy", kEth0, true);
    pump();
    EXPECT_EQ(1u, resolves_of(kRouter).size());
    // Lost and found again within one pump: whatever happens in between, one resolve is open at
    // the end of it.
    fake::advert(kRouter, "Flappy", kEth0, false);
    fake::advert(kRouter, "Flappy", kEth0, true);
    pump();
    EXPECT_EQ(1u, resolves_of(kRouter).size());
    answer_all(kRouter);
    pump();
    EXPECT_TRUE(resolves_of(kRouter).empty());
    EXPECT_EQ((std::vector<std::string>{"device Flappy ADDED 0x1"}), r.take());
    // Re-resolving while a resolve waits adds none either.
    zb_browse_device_t *d = zb_browse_network_device_with_name(r.tree, "Flappy");
    ASSERT_EQ(KVO_SUCCESS, zb_browse_device_reresolve(d, 0));
    ASSERT_EQ(KVO_SUCCESS, zb_browse_device_reresolve(d, ZB_BROWSE_TYPE_MEDIA_DEVICE));
    // The type counts as in progress from the request on, before a worker has opened the resolve.
    EXPECT_EQ(ZB_BROWSE_TYPE_MEDIA_DEVICE, zb_browse_device_get_resolves_inprogress(d));
    pump(); // opened by a worker
    EXPECT_EQ(1u, resolves_of(kRouter).size());
    EXPECT_EQ(ZB_BROWSE_TYPE_MEDIA_DEVICE, zb_browse_device_get_resolves_inprogress(d));
    EXPECT_EQ(KVO_ERR_NOTSUPPORTED, zb_browse_device_reresolve(d, ZB_BROWSE_TYPE_MEDIA_CHANNEL));
}

// Resolves with their own daemon connection are opened off the event loop.
TEST_F(AdhocFixture, AResolveGivenUpWhileItOpensIsClosedAndAFailedOpenMakesRoom)
{
    fake::hold_resolves(true);
    start();
    fake::advert(kRouter, "Gone", kEth0, true);
    pump(50, false); // the worker waits inside the library
    // The advert goes while the worker still waits inside the library, so there is no reference to
    // close yet. The one that the call returns later has to be closed on arrival.
    fake::advert(kRouter, "Gone", kEth0, false);
    pump(50, false);
    fake::hold_resolves(false);
    pump();
    EXPECT_TRUE(resolves_of(kRouter).empty()) << "the reference opened too late is still open";
    EXPECT_TRUE(r.take().empty());

    zb_adhoc_browse_stop(adhoc, false);
    ASSERT_EQ(KVO_SUCCESS, zb_adhoc_browse_set_max_sockets(adhoc, 3)); // one resolve at a time
    fake::settings().failing_resolve = "Bad";
    start();
    // Advertised first, so it takes the single place for resolves. "Good" can run only if the
    // failed open gives that place back.
    fake::advert(kRouter, "Bad", kEth0, true);
    fake::advert(kRouter, "Good", kEth0, true);
    pump();
    const auto running = resolves_of(kRouter);
    ASSERT_EQ(1u, running.size());
    EXPECT_EQ("Good", running[0].name);
    answer_all(kRouter);
    pump();
    EXPECT_EQ((std::vector<std::string>{"device Good ADDED 0x1"}), r.take());
}

TEST_F(AdhocFixture, TheLoopbackIsNeverLearntAsANetwork)
{
    kvo_interface_t lo{};
    ASSERT_EQ(KVO_SUCCESS, kvo_interface_get_loopback(&lo));
    // Index 0 stands for an interface not known yet; the browser fills it in from an advert it
    // accepts.
    r.config.interface_indexes[0] = 0;
    start();
    fake::advert(kRouter, "Local", lo.index, true);
    pump();
    EXPECT_TRUE(resolves_of(kRouter).empty());
    EXPECT_EQ(0u, zb_adhoc_browse_interface_index_at_index(adhoc, 0));
    fake::advert(kRouter, "Remote", kEth0, true);
    // Queued after "Remote", when interface 7 has already been learnt, so this advert on interface
    // 8 belongs to no network.
    fake::advert(kRouter, "Elsewhere", kEth0 + 1, true);
    pump();
    EXPECT_EQ(kEth0, zb_adhoc_browse_interface_index_at_index(adhoc, 0));
    ASSERT_EQ(1u, resolves_of(kRouter).size());
    EXPECT_EQ("Remote", resolves_of(kRouter)[0].name);
}

TEST_F(AdhocFixture, ATimedOutResolveReconfirmsThePtrRecordThatNamesIt)
{
    // Long enough that an emulated run still sees the resolve open before it times out.
    r.config.resolve_timeout = {1, 0};
    start();
    fake::advert(kConmon, "Mute", kEth0, true);
    pump(20);
    ASSERT_EQ(1u, resolves_of(kConmon).size());
    // Runs past the one-second time-out but stops short of the retry, which would open a resolve
    // again and spoil the next check.
    pump(1300);
    EXPECT_TRUE(resolves_of(kConmon).empty());
    ASSERT_EQ(1u, fake::reconfirms().size());
    const fake::Reconfirm rc = fake::reconfirms()[0];
    EXPECT_EQ(kEth0, rc.intf);
    // In DNS-SD the PTR record is named after the service type and its data is the instance's full
    // name, so the instance appears in rdata and not here.
    EXPECT_EQ("_davoruzi-cmc._udp.local.", rc.fullname);
    EXPECT_EQ(kDNSServiceType_PTR, rc.rrtype);
    // The name in wire form, a length byte before each label: 1+4, 1+13, 1+4 and 1+5 bytes make
    // 30. The zero byte that ends the name is added apart.
    const std::string expected = std::string("\x04Mute\x0d_davoruzi-cmc\x04_udp\x05local", 30) + '\0';
    EXPECT_EQ(expected, std::string(rc.rdata.begin(), rc.rdata.end()));
}

// A resolve that fails or never answers is tried again while its advert is present: the browse
// does not report the advert again, so a device whose adverts came back would otherwise stay
// missing. An advert that goes meanwhile is not resolved again.
TEST_F(AdhocFixture, AFailedOrSilentResolveIsTriedAgainWhileItsAdvertStays)
{
    r.config.resolve_timeout = {1, 0};
    start();
    fake::advert(kRouter, "Stage", kEth0, true);
    fake::advert(kRouter, "Gone", kEth0, true);
    pump();
    ASSERT_EQ(2u, resolves_of(kRouter).size());
    // The daemon gives both resolves up (as a loaded one does); one advert goes meanwhile.
    for (const auto &x : resolves_of(kRouter))
        fake::answer(x.ref, "", 0, {}, x.intf, kDNSServiceErr_Unknown);
    fake::advert(kRouter, "Gone", kEth0, false);
    // The failures are still queued, so the list of open resolves shows the old ones for a while.
    // A rise of this counter is the sure sign of a new attempt.
    const int made = fake::counts().resolve;
    ASSERT_TRUE(pump_until([&] { return fake::counts().resolve > made; }))
        << "the failed resolve was not tried again";
    pump();
    ASSERT_EQ(1u, resolves_of(kRouter).size());
    EXPECT_EQ("Stage", resolves_of(kRouter)[0].name);
    answer_all(kRouter);
    pump();
    EXPECT_EQ((std::vector<std::string>{"device Stage ADDED 0x1"}), r.take());

    // Silent: the resolve times out, and is made again.
    fake::advert(kConmon, "Stage", kEth0, true);
    ASSERT_TRUE(pump_until([] { return !fake::reconfirms().empty(); })) << "the resolve did not time out";
    // After the two first resolves came the retry of "Stage" (made + 1) and the first conmon
    // resolve (made + 2), so a count above that is the retry after the time-out.
    ASSERT_TRUE(pump_until([&] { return fake::counts().resolve > made + 2; }))
        << "the resolve that timed out was not tried again";
    pump();
    ASSERT_EQ(1u, resolves_of(kConmon).size());
    answer_all(kConmon, 8800);
    pump();
    // The router service already put the device in the tree, so the conmon service arrives as a
    // modification.
    EXPECT_EQ((std::vector<std::string>{"device Stage MODIFIED 0x4"}), r.take());

    // Gone for good: nothing is tried again.
    fake::advert(kConmon, "Stage", kEth0, true);
    pump();
    ASSERT_EQ(1u, resolves_of(kConmon).size());
    fake::advert(kConmon, "Stage", kEth0, false);
    // Goes well past the one-second time-out, to give a retry left armed for the lost advert time
    // to show itself.
    pump(2500);
    EXPECT_TRUE(fake::resolves().empty());
}

// A resolve time-out of "never" (the largest time) saturates instead of overflowing: the resolve
// stays open.
TEST_F(AdhocFixture, ANeverResolveTimeOutKeepsTheResolveOpen)
{
    // Added to the current time without saturation, this would wrap round to a deadline in the
    // past, and the resolve would time out at once with a reconfirm.
    r.config.resolve_timeout = {KVO_UTIME__SEC_MAX, 999999};
    start();
    fake::advert(kConmon, "Mute", kEth0, true);
    pump(300);
    EXPECT_EQ(1u, resolves_of(kConmon).size());
    EXPECT_TRUE(fake::reconfirms().empty());
}

TEST_F(AdhocFixture, ALostDaemonClearsTheTreeAndBrowsingComesBackWithoutSpinning)
{
    start();
    fake::advert(kRouter, "Stage", kEth0, true);
    pump();
    answer_all(kRouter);
    fake::advert(kConmon, "Desk", kEth0, true);
    pump();
    r.take();
    // Makes sure that the loss hits a resolve in flight as well as the browses. "Desk" never
    // reached the tree, so no event for it follows.
    ASSERT_EQ(1u, resolves_of(kConmon).size());

    fake::daemon_lost();
    pump(100);
    EXPECT_EQ((std::vector<std::string>{"device Stage REMOVED 0x0"}), r.take());
    EXPECT_EQ(0, fake::live_refs());
    EXPECT_EQ(ZB_ADHOC_BROWSE_STATE_START_DELAY, zb_adhoc_browse_get_state(adhoc));

    // Still away at the first retry: the next one waits twice as long.
    fake::settings().browse = kDNSServiceErr_Unknown;
    // A socket whose peer is gone stays readable. If one were left in the loop, each turn would
    // process it again and this count would climb.
    const int calls = fake::counts().process_calls;
    pump(1300);
    EXPECT_EQ(calls, fake::counts().process_calls) << "sockets of a lost daemon were still processed";
    EXPECT_EQ(nullptr, fake::browse_of(kRouter));

    fake::settings().browse = kDNSServiceErr_NoError;
    // The pumps end about 1.4 s and 3.6 s after the loss: the first retry has to fall before the
    // one, and the second, with its doubled delay, before the other.
    pump(2200);
    ASSERT_NE(nullptr, fake::browse_of(kRouter));
    EXPECT_EQ(ZB_ADHOC_BROWSE_STATE_RUNNING, zb_adhoc_browse_get_state(adhoc));
    fake::advert(kRouter, "Stage", kEth0, true);
    pump();
    answer_all(kRouter);
    pump();
    EXPECT_EQ((std::vector<std::string>{"device Stage ADDED 0x1"}), r.take());
}

TEST(AdhocBrowse, CreationAndSettings)
{
    TreeRecorder r{1};
    kvo_event_loop_t *loop = nullptr;
    ASSERT_EQ(KVO_SUCCESS, kvo_event_loop_new(&loop));
    kvo_env_t *env = nullptr;
    ASSERT_EQ(KVO_SUCCESS, kvo_env_setup_local(&env, nullptr, loop));
    // An environment without an event loop, which the browser refuses to be created on.
    kvo_env_t *no_loop = nullptr;
    ASSERT_EQ(KVO_SUCCESS, kvo_env_new(0, &no_loop));
    zb_adhoc_browse_t *b = nullptr;
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zb_adhoc_browse_new(env, ZB_BROWSE_TYPE_AES67_FLOW, r.tree, &b));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER,
              zb_adhoc_browse_new(no_loop, ZB_BROWSE_TYPE_MEDIA_DEVICE, r.tree, &b));
    EXPECT_EQ(3u, zb_adhoc_browse_num_browses_for_types(0xFF & ~ZB_BROWSE_TYPE_MEDIA_CHANNEL & ~0x30u));
    ASSERT_EQ(KVO_SUCCESS, zb_adhoc_browse_new(
                               env, ZB_BROWSE_TYPE_MEDIA_DEVICE | ZB_BROWSE_TYPE_CONMON_DEVICE, r.tree, &b));
    EXPECT_EQ(ZB_BROWSE_DNSSD_CONNECTION_MODE__SHARED, zb_adhoc_browse_dnssd_connection_mode(b));
    EXPECT_EQ(1u, zb_adhoc_browse_get_min_sockets(b));
    EXPECT_EQ(KVO_SUCCESS,
              zb_adhoc_browse_set_dnssd_connection_mode(b, ZB_BROWSE_DNSSD_CONNECTION_MODE__LEGACY));
    // Without a shared connection each of the two browses needs a socket and one resolve must fit
    // beside them, hence 3. A limit of 2 is refused and 3 is the lowest accepted.
    EXPECT_EQ(3u, zb_adhoc_browse_get_min_sockets(b));
    EXPECT_EQ(18u, zb_adhoc_browse_get_max_sockets(b));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zb_adhoc_browse_set_max_sockets(b, 2));
    EXPECT_EQ(KVO_SUCCESS, zb_adhoc_browse_set_max_sockets(b, 3));
    EXPECT_EQ(3u, zb_adhoc_browse_get_max_sockets(b));
    EXPECT_EQ(KVO_SUCCESS, zb_adhoc_browse_set_subtype(b, "_abc"));
    EXPECT_EQ(KVO_ERR_TRUNCATED, zb_adhoc_browse_set_subtype(b, "_eighteen-chars-xx"));

    tarvo_name_t ch{}, dev{};
    // The first '@' splits the name, so a device name may contain more of them.
    EXPECT_TRUE(zb_adhoc_browse_split_channel_name("Left@Stage@2", ch, dev));
    EXPECT_STREQ("Left", ch);
    EXPECT_STREQ("Stage@2", dev);
    // In turn: no separator, an empty channel, an empty device, and a channel name of 32
    // characters, one more than fits.
    for (const char *bad : {"NoAt", "@Stage", "Left@", "a-channel-name-of-32-characters!@Stage"})
        EXPECT_FALSE(zb_adhoc_browse_split_channel_name(bad, ch, dev)) << bad;

    zb_adhoc_browse_delete(b, false);
    kvo_env_delete(no_loop);
    kvo_env_release(env);
    kvo_event_loop_delete(loop);
}

} // namespace
