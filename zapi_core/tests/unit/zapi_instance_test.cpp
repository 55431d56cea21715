// The library instance, its registry and the components: creation and deletion, ids, the ad-hoc
// domain, the active-domain and connection fan-outs with a fake domain source, deletion from
// callbacks, and the instance's device-protocol path.

#include "tarvo_domain_handler.h"
#include "zapi.h"
#include "zapi_domain_source.h"

#include "kvo_log.h"
#include "zdp_domain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Repeats one byte through the whole UUID, so a test can name a distinct domain by a single
// number: 0xff for ad hoc, 0x42 and 0x43 for two managed ones.
tarvo_domain_uuid_t uuid_of(uint8_t fill)
{
    tarvo_domain_uuid_t u;
    std::memset(u.data, fill, sizeof u.data);
    return u;
}

const tarvo_domain_uuid_t kAdhoc = uuid_of(0xff);
const tarvo_domain_uuid_t kManaged = uuid_of(0x42);

bool same(const tarvo_domain_uuid_t &a, const tarvo_domain_uuid_t &b)
{
    return std::memcmp(a.data, b.data, 16) == 0;
}

// A domain source standing in for the domain handler: the test sets what it reports.
struct FakeSource {
    // Starts out as the ad-hoc record with full access bits, so installing a fresh fake leaves
    // components ad hoc until a test changes current and announces it through
    // zapi_on_active_domain_changed.
    zapi_core_domain_info_t current{kAdhoc, 0xffffffffu, 5};
    zapi_core_zdm_connection_state_t state = ZAPI_CORE_ZDM_CONNECTION_STATE__DISCONNECTED;
    std::vector<std::vector<uint8_t>> sent;

    // Builds the callback table over this object. The lambdas capture nothing, so they convert to
    // plain function pointers and find the fake through context. They read current and state at
    // call time, so a test can change either field without installing the source again.
    zapi_domain_source_t source()
    {
        zapi_domain_source_t s{};
        s.context = this;
        s.get_current_domain = [](void *c) { return static_cast<FakeSource *>(c)->current; };
        s.get_zdm_connection_state = [](void *c) { return static_cast<FakeSource *>(c)->state; };
        // The bytes are copied into sent, so a test can inspect the packet after the sender's
        // buffer has gone on to other use.
        s.send_packet = [](void *c, const void *p, size_t len) {
            const auto *b = static_cast<const uint8_t *>(p);
            static_cast<FakeSource *>(c)->sent.emplace_back(b, b + len);
            // The explicit type makes the lambda return kvo_error_t, which the conversion to the
            // function pointer needs whatever the type of KVO_SUCCESS.
            return kvo_error_t(KVO_SUCCESS);
        };
        return s;
    }
};

// What a component saw: one line per event, with what the component itself reported then.
struct Watcher {
    std::string name;
    std::vector<std::string> *journal = nullptr;
    zapi_component_t *component = nullptr;
    std::function<void(const zapi_component_event_t *)> also;

    // Static, so it can serve as the library's callback; the Watcher comes back through the
    // component's context. The own= part is what the component reports at that moment and event=
    // is what the event carries, so a journal line shows whether the component had already moved.
    static void on_event(zapi_component_t *c, const zapi_component_event_t *ev)
    {
        auto *w = static_cast<Watcher *>(zapi_component_get_context(c));
        std::string line =
            w->name + " " + zapi_component_event_type_to_string(zapi_component_event_get_type(ev));
        if (ev->type == ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGING ||
            ev->type == ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGED) {
            // Two-way test: whatever is not the ad-hoc UUID prints as managed, so 0x42 and 0x43
            // look the same in the journal. Tests that must tell them apart compare the UUIDs
            // themselves.
            line += same(zapi_component_get_domain_uuid(c), kAdhoc) ? " own=adhoc" : " own=managed";
            line += same(zapi_component_event_get_active_domain_uuid(ev), kAdhoc) ? " event=adhoc"
                                                                                  : " event=managed";
            line += zapi_component_is_domain_changing(c) ? " changing" : "";
        }
        w->journal->push_back(line);
        // The hook runs after the line is recorded, so events it sets off are journalled after the
        // one that caused them. It may delete components, so nothing here touches c or ev
        // afterwards.
        if (w->also)
            w->also(ev);
    }
};

// Fixture with one instance and any watchers a test adds. The destructor deletes components before
// the instance, because an instance deleted with components left logs a critical line and cuts
// them off. A test that deletes one of these itself must null the pointer, or it would be deleted
// twice.
struct Instance : ::testing::Test {
    Instance() { EXPECT_EQ(zapi_new(&zapi), KVO_SUCCESS); }
    ~Instance() override
    {
        for (auto &w : watchers)
            zapi_component_delete(w.component);
        zapi_delete(zapi);
    }

    // Creates a component whose context is its Watcher and returns that Watcher. The order of
    // calls is the registration order, which decides both the ids (2, 3, 4 and so on) and the
    // order in which the fan-outs visit.
    Watcher &add(const std::string &name, bool events = true)
    {
        // Component contexts and the tests' references point into this vector, so it must not
        // reallocate. Reserving 16 places keeps those addresses valid up to 16 watchers; a test
        // needing more has to raise the number.
        watchers.reserve(16);
        watchers.push_back({name, &journal, nullptr, nullptr});
        Watcher &w = watchers.back();
        w.component = zapi_component_new(zapi_get_core(zapi), &w, Watcher::on_event, nullptr);
        EXPECT_NE(w.component, nullptr);
        zapi_component_set_events_enable(w.component, events);
        return w;
    }

    void use(FakeSource &fake)
    {
        const zapi_domain_source_t s = fake.source();
        ASSERT_EQ(zapi_set_domain_source(zapi, &s), KVO_SUCCESS);
    }

    zapi_t *zapi = nullptr;
    std::vector<Watcher> watchers;
    // Shared by all watchers of a test, so it shows the order of events across components and not
    // just within one.
    std::vector<std::string> journal;
};

TEST(InstanceLife, CreatesItsPartsAndDeletesCleanly)
{
    EXPECT_EQ(zapi_new(nullptr), KVO_ERR_INVALIDPARAMETER);
    zapi_t *zapi = nullptr;
    ASSERT_EQ(zapi_new(&zapi), KVO_SUCCESS);
    kvo_env_t *env = zapi_get_env(zapi);
    ASSERT_NE(env, nullptr);
    EXPECT_NE(env, kvo_env_get()) << "the instance has an environment of its own";
    EXPECT_EQ(kvo_env_get_zapi_core(env), zapi_get_core(zapi));
    EXPECT_EQ(zapi_core_get_env(zapi_get_core(zapi)), env);
    EXPECT_NE(zapi_get_runtime(zapi), nullptr);
    EXPECT_EQ(tarvo_runtime_get_events(zapi_get_runtime(zapi)), env->events);
    EXPECT_NE(zapi_get_zdp_demux(zapi), nullptr);
    // The demultiplexer holds component id 1, which is why components made later start at 2.
    EXPECT_EQ(zapi_zdp_demux__config_get_component_id(zapi_get_zdp_demux(zapi)), 1);
    ASSERT_NE(zapi_get_domain_handler(zapi), nullptr);
    EXPECT_EQ(tarvo_domain_handler_get_zapi(zapi_get_domain_handler(zapi)), zapi);
    EXPECT_EQ(zapi_get_zapi_environment(zapi), ZAPI_ENVIRONMENT__STANDALONE);
    zapi_delete(zapi);
    zapi_delete(nullptr);

    // The getters accept a null instance and answer with null, or with NONE for the environment
    // kind.
    EXPECT_EQ(zapi_get_env(nullptr), nullptr);
    EXPECT_EQ(zapi_get_core(nullptr), nullptr);
    EXPECT_EQ(zapi_get_runtime(nullptr), nullptr);
    EXPECT_EQ(zapi_get_zapi_environment(nullptr), ZAPI_ENVIRONMENT__NONE);
}

TEST(InstanceLife, ConfigurationAndVersionTexts)
{
    zapi_config_t *config = zapi_config_new();
    ASSERT_NE(config, nullptr);
    ASSERT_NE(zapi_config_get_domain_handler_config(config), nullptr);
    EXPECT_EQ(zapi_config_get_domain_handler_config(config)->keepalive_interval_s, 120u);
    zapi_t *zapi = nullptr;
    ASSERT_EQ(zapi_new_config(config, &zapi), KVO_SUCCESS);
    zapi_delete(zapi);
    zapi_config_delete(config);
    zapi_config_delete(nullptr);

    EXPECT_STREQ(zapi_version_info__platform_str(), "armv7");
    EXPECT_STREQ(zapi_version_info__variant_str(), "STANDALONE");
    // The texts are compared exactly, so a change of version, variant or platform must be made
    // here too.
    EXPECT_STREQ(zapi_version_info__version_str(), "4.9.1.3");
    // "Mar 18 2025 07:00:26"
    const std::string stamp = zapi_version_info__timestamp_str();
    // The format is fixed at 20 characters with the day at positions 4 and 5, the year from 7 and
    // the time from 12. Checking just the length and separators lets the test pass whatever the
    // time stamp is.
    ASSERT_EQ(stamp.size(), 20u);
    EXPECT_EQ(stamp[3], ' ');
    EXPECT_EQ(stamp[11], ' ');
    EXPECT_EQ(stamp[14], ':');
    EXPECT_EQ(stamp[17], ':');
}

// With zapi_new_env the environment stays the caller's. zapi_delete_env unregisters the core from
// it but leaves the event loop in place, and the caller deletes the environment last.
TEST(InstanceLife, OnACallersEnvironmentLeavesItWithoutCore)
{
    kvo_env_t *env = nullptr;
    ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_ALL, &env), KVO_SUCCESS);
    zapi_t *zapi = nullptr;
    EXPECT_EQ(zapi_new_env(nullptr, &zapi), KVO_ERR_INVALIDPARAMETER);
    ASSERT_EQ(zapi_new_env(env, &zapi), KVO_SUCCESS);
    EXPECT_EQ(zapi_get_env(zapi), env);
    EXPECT_EQ(kvo_env_get_zapi_core(env), zapi_get_core(zapi));
    zapi_delete_env(zapi);
    EXPECT_EQ(kvo_env_get_zapi_core(env), nullptr);
    EXPECT_NE(env->events, nullptr);
    kvo_env_delete(env);
}

TEST(InstanceLife, RefusedWhenTheProcessWideEnvironmentIsSuppressed)
{
    if (std::getenv("TARVO_EMULATED"))
        GTEST_SKIP() << "death tests do not run under qemu-user";
    // In a child: the suppression is for good.
    EXPECT_EXIT(
        {
            kvo_env_suppress_global_env();
            zapi_t *zapi = reinterpret_cast<zapi_t *>(1);
            const kvo_error_t err = zapi_new(&zapi);
            std::exit(err == KVO_ERR_POLICY && zapi == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Instance, RuntimeDrivesTheInstancesLoop)
{
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    int hits = 0;
    kvo_event_loop_t *loop = zapi_get_env(zapi)->events;
    ASSERT_EQ(kvo_event_loop_socket_update(
                  loop, fd[0], KVO_SOCKET_EVENT_TYPE_READ,
                  [](kvo_event_cause_t, kvo_socket_t s, kvo_socket_event_type_t, void *u) {
                      char c;
                      EXPECT_EQ(read(s, &c, 1), 1);
                      ++*static_cast<int *>(u);
                  },
                  &hits, KVO_EVENT_LOOP_UPDATE_DONT_CARE),
              KVO_SUCCESS);
    // The byte is written before the runtime is asked for its sockets, so the read in the callback
    // has data and cannot block.
    ASSERT_EQ(write(fd[1], "x", 1), 1);
    tarvo_sockets_t s{};
    kvo_utime_t wait{};
    ASSERT_EQ(tarvo_runtime_get_sockets_and_timeout(zapi_get_runtime(zapi), &s, &wait), KVO_SUCCESS);
    EXPECT_TRUE(FD_ISSET(fd[0], &s.read_fds));
    // No select is called in between: the set still marks each watched socket, so handing it back
    // unchanged tells the runtime that they are ready. That is true for fd[0], which holds the one
    // byte.
    ASSERT_EQ(tarvo_runtime_process_with_sockets(zapi_get_runtime(zapi), &s), KVO_SUCCESS);
    EXPECT_EQ(hits, 1);
    // The watch is taken off before the pipe is closed, so the loop is not left watching a closed
    // descriptor, or another file that later gets the same number.
    kvo_event_loop_socket_update(loop, fd[0], KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                 KVO_EVENT_LOOP_UPDATE_DONT_CARE);
    close(fd[0]);
    close(fd[1]);
}

TEST_F(Instance, WithoutDomainManagerEveryComponentIsInTheAdhocDomain)
{
    Watcher &follower = add("f");
    Watcher &pinned = add("p");
    ASSERT_EQ(zapi_component_set_domain(pinned.component, &kAdhoc), KVO_SUCCESS);
    // The follower and the pinned component must give identical answers here, since the active
    // domain and the pinned one are both ad hoc.
    for (zapi_component_t *c : {follower.component, pinned.component}) {
        EXPECT_TRUE(same(zapi_component_get_domain_uuid(c), kAdhoc));
        EXPECT_EQ(zapi_component_get_domain_access_policy(c), 0x1FFFFFFFu);
        EXPECT_EQ(zapi_component_get_domain_policy(c), ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_ADHOC_DEVICES |
                                                           ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_SAP_SDP);
        EXPECT_EQ(zapi_component_get_zdm_connection_state(c), ZAPI_CORE_ZDM_CONNECTION_STATE__DISCONNECTED);
        EXPECT_EQ(zapi_component_get_zapi_environment(c), ZAPI_ENVIRONMENT__STANDALONE);
        EXPECT_FALSE(zapi_component_is_domain_changing(c));
        kvo_sockaddr_t sa;
        EXPECT_EQ(zapi_component_get_domain_address(c, 1, &sa), KVO_ERR_NOTCONN);
    }
    EXPECT_TRUE(journal.empty()) << "pinning to the domain it is in tells nothing";

    // Nothing can be sent without a domain-manager session.
    zdp_packet_write_info_t w;
    zapi_zdp_component_t *ep = zapi_component_get_zdp_component(follower.component);
    // Preparing a packet works without a session; the refusal comes at sending.
    ASSERT_EQ(zapi_zdp_component__init_packet_to_zdm(ep, &w), KVO_SUCCESS);
    EXPECT_EQ(zapi_zdp_component__send_packet(ep, &w), KVO_ERR_INVALIDSTATE);
}

TEST_F(Instance, ComponentIdsStartAtTwoAndTheLowestFreeIsReused)
{
    zapi_core_t *core = zapi_get_core(zapi);
    // Eight empty slots, of which the steps use seven. Deleted slots go back to null, and the
    // clean-up loop relies on zapi_component_delete accepting null.
    std::vector<zapi_component_t *> live(8, nullptr);
    // Each step: create into a slot (expected id) or delete a slot (expected 0).
    struct Step {
        bool create;
        int slot;
        zapi_component_id_t id;
    } steps[] = {
        {true, 0, 2}, {false, 0, 0}, {true, 0, 2},  // a freed id comes back
        {true, 1, 3}, {true, 2, 4},  {false, 0, 0}, // 2 freed while 3 and 4 live
        {true, 3, 2}, {false, 1, 0}, {false, 2, 0}, // lowest first: 2, then 3, then 4
        {true, 4, 3}, {true, 5, 4},  {true, 6, 5},
    };
    // Plays the steps in order and checks each new component in three ways: its own id, its
    // endpoint's id and the registry's lookup by id must agree.
    for (const Step &s : steps) {
        if (s.create) {
            live[s.slot] = zapi_component_new(core, nullptr, nullptr, nullptr);
            ASSERT_NE(live[s.slot], nullptr);
            EXPECT_EQ(zapi_component_get_id(live[s.slot]), s.id);
            EXPECT_EQ(zapi_zdp_component__get_component_id(zapi_component_get_zdp_component(live[s.slot])),
                      s.id);
            EXPECT_EQ(zapi_core_component_with_id(core, s.id), live[s.slot]);
        } else {
            zapi_component_delete(live[s.slot]);
            live[s.slot] = nullptr;
        }
    }
    // Slots 3 to 6 are the live ones, with ids 2, 3, 4 and 5.
    EXPECT_EQ(zapi_core_num_components(core), 4u);
    EXPECT_EQ(zapi_core_component_with_id(core, 1), nullptr) << "id 1 is the core's own";
    for (zapi_component_t *c : live)
        zapi_component_delete(c);
    EXPECT_EQ(zapi_core_num_components(core), 0u);
}

TEST(Core, IdBoundsAndExhaustion)
{
    kvo_env_t *env = nullptr;
    ASSERT_EQ(kvo_env_new(0, &env), KVO_SUCCESS);
    zapi_core_t core{};
    ASSERT_EQ(zapi_core_initialise(&core, env, nullptr), KVO_SUCCESS);
    // The base id is kept for the core, so components start at base + 1. The highest id is base +
    // num - 1, capped at 0x7fff, and num 0 means up to that cap. Usable is max - base: base 1 with
    // num 4 gives max 4 and three ids, while base 10 with num 1 leaves none.
    struct {
        uint16_t base, num, max, usable;
    } bounds[] = {
        {1, 0, 0x7fff, 0x7ffe},      {1, 4, 4, 3},           {10, 1, 10, 0},
        {1, 0x8000, 0x7fff, 0x7ffe}, {0x7fff, 0, 0x7fff, 0},
    };
    for (auto &b : bounds) {
        EXPECT_EQ(zapi_core_set_component_id_bounds(&core, b.base, b.num), b.usable);
        EXPECT_EQ(core.component_id.max, b.max);
        EXPECT_EQ(core.component_id.next, b.base + 1);
    }

    // Ids 2..4 only: the fourth component finds none, and nothing stays registered for it.
    zapi_core_set_component_id_bounds(&core, 1, 4);
    std::vector<zapi_component_t *> cs;
    for (int i = 0; i < 3; ++i)
        cs.push_back(zapi_component_new(&core, nullptr, nullptr, nullptr));
    EXPECT_EQ(zapi_component_new(&core, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(zapi_core_num_components(&core), 3u);
    // A core with components still registered refuses to terminate and stays usable, as the checks
    // that follow show.
    EXPECT_EQ(zapi_core_terminate(&core), KVO_ERR_INVALIDSTATE);

    // Without a source a component reports the default record, kind 3 and an unknown connection.
    EXPECT_TRUE(same(zapi_component_get_domain_uuid(cs[0]), kAdhoc));
    // Here the access policy is 5, where a component with a source in the ad-hoc domain reports
    // 0x1FFFFFFF.
    EXPECT_EQ(zapi_component_get_domain_access_policy(cs[0]), 5u);
    EXPECT_EQ(zapi_component_get_domain_policy(cs[0]), 3u);
    EXPECT_EQ(zapi_component_get_zapi_environment(cs[0]), ZAPI_ENVIRONMENT__NONE);
    EXPECT_EQ(zapi_component_get_zdm_connection_state(cs[0]), ZAPI_CORE_ZDM_CONNECTION_STATE__UNKNOWN);

    // Shifting moves the endpoints' ids with the components'.
    zapi_core_update_component_ids(&core, 10);
    // The argument is an offset added to the id, not a new base: 2 + 10 = 12.
    EXPECT_EQ(zapi_component_get_id(cs[0]), 12);
    EXPECT_EQ(zapi_zdp_component__get_component_id(zapi_component_get_zdp_component(cs[0])), 12);

    // Once the components are gone, the same terminate call that was refused above succeeds and
    // takes the core out of the environment.
    for (zapi_component_t *c : cs)
        zapi_component_delete(c);
    EXPECT_EQ(zapi_core_terminate(&core), KVO_SUCCESS);
    EXPECT_EQ(kvo_env_get_zapi_core(env), nullptr);
    kvo_env_delete(env);
}

TEST_F(Instance, FollowersHearTheDomainChangeInRegistrationOrderAndAPinnedComponentNothing)
{
    FakeSource fake;
    use(fake);
    Watcher &a = add("a");
    Watcher &pinned = add("p");
    Watcher &quiet = add("q", false);
    Watcher &b = add("b");
    // Pinned while the active domain is still ad hoc, so this adds nothing to the journal and the
    // list expected below starts with the change itself.
    ASSERT_EQ(zapi_component_set_domain(pinned.component, &kAdhoc), KVO_SUCCESS);

    fake.current = {kManaged, 0x3, ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_DEVICES | 0x30};
    zapi_on_active_domain_changed(zapi);
    // Each component gets its CHANGING and CHANGED as a pair before the next one is visited.
    // During CHANGING it still reports the old domain while the event names the new one; by
    // CHANGED the two agree.
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "a ACTIVE_DOMAIN_CHANGING own=adhoc event=managed changing",
                           "a ACTIVE_DOMAIN_CHANGED own=managed event=managed",
                           "b ACTIVE_DOMAIN_CHANGING own=adhoc event=managed changing",
                           "b ACTIVE_DOMAIN_CHANGED own=managed event=managed",
                       }));
    // The component without events follows all the same; domain policy keeps its four flags.
    for (Watcher *w : {&a, &quiet, &b}) {
        EXPECT_TRUE(same(zapi_component_get_domain_uuid(w->component), kManaged));
        EXPECT_EQ(zapi_component_get_domain_access_policy(w->component), 0x3u);
        EXPECT_EQ(zapi_component_get_domain_policy(w->component),
                  ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_DEVICES);
    }
    EXPECT_TRUE(same(zapi_component_get_domain_uuid(pinned.component), kAdhoc));
    EXPECT_EQ(zapi_component_get_domain_access_policy(pinned.component), 0x1FFFFFFFu);

    journal.clear();
    // The way back is told to the followers alone; the pinned component stays silent even though
    // the active domain is now the one it is pinned to. The source's 0xffffffff is reported by the
    // component as 0x1FFFFFFF.
    fake.current = {kAdhoc, 0xffffffffu, 5};
    zapi_on_active_domain_changed(zapi);
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "a ACTIVE_DOMAIN_CHANGING own=managed event=adhoc changing",
                           "a ACTIVE_DOMAIN_CHANGED own=adhoc event=adhoc",
                           "b ACTIVE_DOMAIN_CHANGING own=managed event=adhoc changing",
                           "b ACTIVE_DOMAIN_CHANGED own=adhoc event=adhoc",
                       }));
    EXPECT_EQ(zapi_component_get_domain_access_policy(a.component), 0x1FFFFFFFu);
    EXPECT_EQ(zapi_component_get_domain_policy(a.component), 5u);
}

TEST_F(Instance, PolicyChangesComeDomainPolicyFirstAndOnlyWhenChanged)
{
    FakeSource fake;
    // Set before the component exists, so it starts with this record and the first case, with the
    // same values, is no change.
    fake.current = {kManaged, 0x3, 0x2};
    use(fake);
    Watcher &a = add("a");
    // The cases build on each other, each compared with the one before. From 0x3/0x2, the second
    // changes both values, the third takes just the domain policy from 0xa back to 0x2, and the
    // fourth just the access policy from 0x7 to 0x1. Reordering them changes the expected events.
    struct {
        uint32_t access, domain;
        std::vector<std::string> expect;
    } cases[] = {
        {0x3, 0x2, {}},
        {0x7, 0xa, {"a ACTIVE_DOMAIN_POLICY_CHANGED", "a ACTIVE_ACCESS_POLICY_CHANGED"}},
        {0x7, 0x2, {"a ACTIVE_DOMAIN_POLICY_CHANGED"}},
        {0x1, 0x2, {"a ACTIVE_ACCESS_POLICY_CHANGED"}},
    };
    for (auto &c : cases) {
        journal.clear();
        fake.current.access_policy = c.access;
        fake.current.domain_policy = c.domain;
        zapi_on_active_domain_changed(zapi);
        EXPECT_EQ(journal, c.expect);
        EXPECT_EQ(zapi_component_get_domain_access_policy(a.component), c.access);
        EXPECT_EQ(zapi_component_get_domain_policy(a.component), c.domain);
    }
}

TEST_F(Instance, PinningAndFollowingAgain)
{
    FakeSource fake;
    fake.current = {kManaged, 0x3, 0x2};
    use(fake);
    Watcher &a = add("a");

    // A managed domain cannot be pinned: the component keeps its domain and stops following.
    EXPECT_EQ(zapi_component_set_domain(a.component, &kManaged), KVO_ERR_NOTSUPPORTED);
    // The refused call still has an effect: the active domain moves on to 0x43, yet the component
    // stays in 0x42 and hears nothing.
    fake.current = {uuid_of(0x43), 0x3, 0x2};
    zapi_on_active_domain_changed(zapi);
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(same(zapi_component_get_domain_uuid(a.component), kManaged));

    // Pinned to ad hoc: it moves there with the ad-hoc policies.
    ASSERT_EQ(zapi_component_set_domain(a.component, &kAdhoc), KVO_SUCCESS);
    EXPECT_EQ(journal, (std::vector<std::string>{"a ACTIVE_DOMAIN_CHANGING own=managed event=adhoc changing",
                                                 "a ACTIVE_DOMAIN_CHANGED own=adhoc event=adhoc"}));
    // These are the ad-hoc policies, not the 0x3 and 0x2 that the source reports for the active
    // domain.
    EXPECT_EQ(zapi_component_get_domain_access_policy(a.component), 0x1FFFFFFFu);
    EXPECT_EQ(zapi_component_get_domain_policy(a.component), 5u);

    // Following again adopts the active domain at once.
    journal.clear();
    ASSERT_EQ(zapi_component_set_domain(a.component, nullptr), KVO_SUCCESS);
    // The move raises two events without a new zapi_on_active_domain_changed, and lands in 0x43,
    // which became active while the component was not following.
    EXPECT_EQ(journal.size(), 2u);
    EXPECT_TRUE(same(zapi_component_get_domain_uuid(a.component), uuid_of(0x43)));
}

TEST_F(Instance, ConnectionChangesReachEveryComponent)
{
    FakeSource fake;
    use(fake);
    Watcher &a = add("a");
    Watcher &pinned = add("p");
    // Pinning shields a component from domain changes but not from connection changes, so both
    // watchers are expected in the journal.
    zapi_component_set_domain(pinned.component, &kAdhoc);

    fake.state = ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED;
    zapi_on_zdm_connection_changed(zapi);
    EXPECT_EQ(journal, (std::vector<std::string>{"a ZDM_CONNECTION_CHANGED", "p ZDM_CONNECTION_CHANGED"}));
    EXPECT_EQ(zapi_component_get_zdm_connection_state(a.component),
              ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED);

    // Unchanged: nothing. The instance's ids stay where they were.
    journal.clear();
    zapi_on_zdm_connection_changed(zapi);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(zapi_component_get_id(a.component), 2);
}

TEST_F(Instance, ComponentDeletedFromItsOwnCallbackLivesUntilTheFanOutEnds)
{
    FakeSource fake;
    use(fake);
    // The three get ids 2, 3 and 4, which the checks on ids below depend on.
    Watcher &a = add("a");
    Watcher &b = add("b");
    Watcher &c = add("c");
    int freed_reads = 0;
    // Acts on CHANGING alone. As a is visited first, both deletions happen before b has heard
    // anything.
    a.also = [&](const zapi_component_event_t *ev) {
        if (ev->type != ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGING)
            return;
        zapi_component_delete(a.component);
        zapi_component_delete(b.component); // another one, not yet visited
        // Still valid inside the fan-out.
        freed_reads += zapi_component_get_id(a.component) == 2;
        zapi_core_t *core = zapi_get_core(zapi);
        // A component created meanwhile takes a fresh id and is in the new domain already.
        zapi_component_t *extra = zapi_component_new(core, nullptr, nullptr, nullptr);
        // Ids 2 and 3 are not free yet, because the deleted components are kept until the fan-out
        // ends, and 4 belongs to c; so the lowest free id is 5.
        EXPECT_EQ(zapi_component_get_id(extra), 5);
        zapi_component_delete(extra);
    };
    fake.current = {kManaged, 0x3, 0x2};
    zapi_on_active_domain_changed(zapi);
    EXPECT_EQ(freed_reads, 1);
    // The deleted a never gets its CHANGED and b gets nothing at all, while c is still visited
    // normally.
    EXPECT_EQ(journal, (std::vector<std::string>{"a ACTIVE_DOMAIN_CHANGING own=adhoc event=managed changing",
                                                 "c ACTIVE_DOMAIN_CHANGING own=adhoc event=managed changing",
                                                 "c ACTIVE_DOMAIN_CHANGED own=managed event=managed"}));
    zapi_core_t *core = zapi_get_core(zapi);
    EXPECT_EQ(zapi_core_num_components(core), 1u);
    EXPECT_EQ(zapi_core_component_with_id(core, 4), c.component);
    // Both are already deleted, so the pointers are cleared to keep the fixture's destructor from
    // deleting them again.
    a.component = b.component = nullptr;
    zapi_component_delete(c.component);
    c.component = nullptr;
    EXPECT_EQ(zapi_core_num_components(core), 0u);
}

TEST_F(Instance, ADomainChangeFromInsideACallbackWins)
{
    FakeSource fake;
    use(fake);
    Watcher &a = add("a");
    Watcher &b = add("b");
    const tarvo_domain_uuid_t second = uuid_of(0x43);
    a.also = [&](const zapi_component_event_t *ev) {
        // Matching on kManaged also stops the recursion: the nested change announces 0x43, so the
        // hook does nothing when it is called for that one.
        if (ev->type == ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGING &&
            same(ev->active_domain.uuid, kManaged)) {
            fake.current.uuid = second;
            zapi_on_active_domain_changed(zapi);
        }
    };
    fake.current = {kManaged, 0x3, 0x2};
    zapi_on_active_domain_changed(zapi);
    // The outer change to 0x42 resumes after the nested one to 0x43 and must not put any component
    // back. These UUID checks prove it, since the journal prints both domains as managed.
    EXPECT_TRUE(same(zapi_component_get_domain_uuid(a.component), second));
    EXPECT_TRUE(same(zapi_component_get_domain_uuid(b.component), second));
    EXPECT_FALSE(zapi_component_is_domain_changing(a.component));
    // The later fan-out's CHANGED is the last word each component heard.
    EXPECT_EQ(journal.back(), "b ACTIVE_DOMAIN_CHANGED own=managed event=managed");
}

TEST_F(Instance, DeletingWithComponentsLeftLogsCriticalAndCutsThemOff)
{
    std::vector<std::string> lines;
    kvo_log_t *log = zapi_get_env(zapi)->log;
    kvo_log_set_custom_context(log, &lines);
    kvo_log_set_custom_fn(
        log, [](kvo_log_t *l, const char *, kvo_loglevel_t level, const char *text, size_t len) {
            auto *out = static_cast<std::vector<std::string> *>(kvo_log_get_custom_context(l));
            // The level is put in front of the text, so a critical line starts with "1 ", which is
            // checked below. The length is passed along, so the text is not assumed to be
            // null-terminated.
            out->push_back(std::to_string(level) + " " + std::string(text, len));
        });
    kvo_log_set_threshold(log, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_CRITICAL);

    zapi_component_t *left = zapi_component_new(zapi_get_core(zapi), nullptr, nullptr, nullptr);
    zapi_zdp_component_t *ep = zapi_component_get_zdp_component(left);
    zdp_packet_write_info_t w;
    // Leaves a prepared, unsent packet open, so the instance is deleted while the endpoint is in
    // the middle of writing.
    ASSERT_EQ(zapi_zdp_component__init_packet_to_zdm(ep, &w), KVO_SUCCESS);
    zapi_delete(zapi);
    // Keeps the fixture's destructor from deleting the instance a second time; deleting null does
    // nothing.
    zapi = nullptr;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("1 ", 0), 0u) << lines[0];

    // The orphan reaches nothing of the freed instance and is still deleted cleanly.
    kvo_sockaddr_t sa;
    // The cut-off endpoint answers NOTCONN, unlike one on a live instance without a session, where
    // sending gives INVALIDSTATE.
    EXPECT_EQ(zapi_component_get_domain_address(left, 0, &sa), KVO_ERR_NOTCONN);
    EXPECT_EQ(zapi_zdp_component__init_packet_to_zdm(ep, &w), KVO_ERR_NOTCONN);
    EXPECT_EQ(zapi_zdp_component__send_packet(ep, &w), KVO_ERR_NOTCONN);
    EXPECT_EQ(zapi_component_set_domain(left, nullptr), KVO_SUCCESS);
    zapi_component_delete(left);
}

TEST_F(Instance, PacketsTravelThroughTheDomainSource)
{
    FakeSource fake;
    use(fake);
    std::vector<uint16_t> got;
    // Made directly and not through add, because it needs a message callback. The context is the
    // vector of opcodes, and the test must delete the component itself since the fixture does not
    // know of it.
    zapi_component_t *c = zapi_component_new(zapi_get_core(zapi), &got, nullptr,
                                             [](const zapi_zdp_component__on_recv_msg_t *m, void *ctx) {
                                                 static_cast<std::vector<uint16_t> *>(ctx)->push_back(
                                                     zapi_zdp_component__on_recv_msg_get_message(m)->opcode);
                                             });
    ASSERT_EQ(zapi_component_get_id(c), 2);

    zapi_zdp_component_t *ep = zapi_component_get_zdp_component(c);
    zdp_packet_write_info_t w;
    ASSERT_EQ(zapi_zdp_component__init_packet_to_zdm(ep, &w), KVO_SUCCESS);
    zdp_message_write_info_t m;
    ASSERT_EQ(zdp_packet_allocate_request(&w, &m, ZDP_OP_DEVICE_IDENTITY, 1, 0), KVO_SUCCESS);
    ASSERT_EQ(zapi_zdp_component__send_packet(ep, &w), KVO_SUCCESS);
    ASSERT_EQ(fake.sent.size(), 1u);
    // FROM component (bytes 22, 23 of the packet) is the sender's id.
    EXPECT_EQ(fake.sent[0][22], 0);
    EXPECT_EQ(fake.sent[0][23], 2);

    // The answer comes back addressed to component 2.
    alignas(4) uint8_t in[64] = {};
    zdp_packet_write_info_t r;
    // Points at the two 8-byte routing extensions of the packet just sent, at offsets 8 and 16.
    // The response header is made from them, which is how the answer finds its way to component 2.
    zdp_domain_routing_extensions_t ext{fake.sent[0].data() + 8, fake.sent[0].data() + 16};
    ASSERT_EQ(zdp_domain_packet_header_init_response(&r, in, sizeof in, 0, &ext), KVO_SUCCESS);
    in[8 + 2 + 3] = 7; // TO route id 7: the manager stamps the route on the way back
    ASSERT_EQ(zdp_packet_allocate_response(&r, &m, ZDP_OP_DEVICE_IDENTITY, 1, 0, 0), KVO_SUCCESS);
    // The length is read after the response has been allocated, so it covers header and message.
    // The buffer is aligned to 4 bytes because it is passed as 32-bit words.
    EXPECT_EQ(zapi_process_inbound_packet(zapi, reinterpret_cast<uint32_t *>(in), r.curr_length_bytes),
              KVO_SUCCESS);
    EXPECT_EQ(got, std::vector<uint16_t>{ZDP_OP_DEVICE_IDENTITY});
    // The same valid bytes with a stated length of 4 are refused, so the length argument decides
    // and not the buffer's contents.
    EXPECT_EQ(zapi_process_inbound_packet(zapi, reinterpret_cast<uint32_t *>(in), 4), KVO_ERR_INVALIDDATA);

    zapi_component_delete(c);
}

TEST_F(Instance, AnAbandonedPacketIsDiscardedAtTheNextLoopPass)
{
    std::vector<std::string> lines;
    kvo_log_t *log = zapi_get_env(zapi)->log;
    kvo_log_set_custom_context(log, &lines);
    kvo_log_set_custom_fn(log, [](kvo_log_t *l, const char *, kvo_loglevel_t, const char *text, size_t len) {
        static_cast<std::vector<std::string> *>(kvo_log_get_custom_context(l))->emplace_back(text, len);
    });
    kvo_log_set_threshold(log, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_WARNING);

    zapi_component_t *a = zapi_component_new(zapi_get_core(zapi), nullptr, nullptr, nullptr);
    zapi_component_t *b = zapi_component_new(zapi_get_core(zapi), nullptr, nullptr, nullptr);
    zdp_packet_write_info_t w;
    ASSERT_EQ(zapi_zdp_component__init_packet_to_zdm(zapi_component_get_zdp_component(a), &w), KVO_SUCCESS);
    // The instance has room for one open packet at a time, shared by its components: while a holds
    // it, b is refused.
    EXPECT_EQ(zapi_zdp_component__init_packet_to_zdm(zapi_component_get_zdp_component(b), &w),
              KVO_ERR_INVALIDSTATE);
    // One pass of the loop, with no sockets ready, is enough to drop the unsent packet and free
    // the place for b.
    ASSERT_EQ(tarvo_runtime_process_with_sockets(zapi_get_runtime(zapi), nullptr), KVO_SUCCESS);
    EXPECT_EQ(zapi_zdp_component__init_packet_to_zdm(zapi_component_get_zdp_component(b), &w), KVO_SUCCESS);
    ASSERT_EQ(lines.size(), 1u);
    // The warning names the component that left the packet behind: a, which was created first and
    // so has id 2.
    EXPECT_NE(lines[0].find("component 2"), std::string::npos) << lines[0];
    zapi_component_delete(a);
    zapi_component_delete(b);
}

} // namespace
