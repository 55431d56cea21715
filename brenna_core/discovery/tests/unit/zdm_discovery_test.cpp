// Discovery objects without a network: creation, refusals before anything is sent, and a full
// life cycle that the sanitizers check for leaks. The look-ups themselves run in the lab tests.
#include <gtest/gtest.h>

#include <string>

#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "zdm_client_url_discovery.h"

namespace {

// Exercises the discovery API on a local environment, with no call that could start a query. SetUp
// builds the event loop first because the environment is set up on it, and TearDown releases them
// in the opposite order. Tests that create a discovery object delete it in their own body, before
// the environment under it goes away.
class ZdmDiscovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(KVO_SUCCESS, kvo_event_loop_new(&loop));
        ASSERT_EQ(KVO_SUCCESS, kvo_env_setup_local(&env, nullptr, loop));
    }
    void TearDown() override
    {
        kvo_env_delete(env);
        kvo_event_loop_delete(loop);
    }

    kvo_event_loop_t *loop = nullptr;
    kvo_env_t *env = nullptr;
};

// Serves as the callback wherever no result may arrive; a call during stop or delete would fail
// the running test too.
void never(void *, const char *, uint16_t)
{
    ADD_FAILURE() << "nothing may be reported";
}

TEST_F(ZdmDiscovery, CreationNeedsAnEventLoop)
{
    zdm_client_url_discovery_t *d = nullptr;
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zdm_client_url_discovery_new(nullptr, &d, never, nullptr));
    kvo_env_t *bare = nullptr;
    // The second refusal: the environment exists but was given no event loop.
    ASSERT_EQ(KVO_SUCCESS, kvo_env_new(0, &bare));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zdm_client_url_discovery_new(bare, &d, never, nullptr));
    EXPECT_EQ(nullptr, d);
    kvo_env_delete(bare);
}

TEST_F(ZdmDiscovery, UnusedDiscoveryStopsAndGoesCleanly)
{
    zdm_client_url_discovery_t *d = nullptr;
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_new(env, &d, never, nullptr));
    EXPECT_FALSE(zdm_client_url_discovery_is_running(d));
    EXPECT_EQ(KVO_SUCCESS, zdm_client_url_discovery_stop(d));
    // Both ways of stopping must succeed on an object that never ran, even one after the other.
    EXPECT_EQ(KVO_SUCCESS, zdm_client_url_discovery_stop_processing(d));
    EXPECT_FALSE(zdm_client_url_discovery_is_running(d));
    EXPECT_EQ(KVO_SUCCESS, zdm_client_url_discovery_delete(d));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zdm_client_url_discovery_delete(nullptr));
}

TEST_F(ZdmDiscovery, EngineRefusesPrefixesAndIntervalsItCannotUse)
{
    zdm_discovery_t *e = nullptr;
    ASSERT_EQ(KVO_SUCCESS,
              zdm_discovery_new(env, &e, nullptr, nullptr, nullptr, ZDM_DISCOVERY_MDNS_FIELDS_PORT));
    const std::string too_long(ZDM_DISCOVERY_PREFIX_MAX + 1, 'a');
    struct {
        // The last case pairs a usable prefix with an overlong alternative, so only the
        // alternative can cause the refusal.
        const char *prefix, *alt;
    } const cases[] = {
        {nullptr, nullptr}, {"", nullptr}, {too_long.c_str(), nullptr}, {"zdm", too_long.c_str()}};
    for (const auto &c : cases) {
        EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zdm_discovery_run(e, c.prefix, c.alt, KVO_DNS_RR__SRV));
        EXPECT_FALSE(zdm_discovery_is_running(e));
    }
    // 1000000 microseconds make a full second and are out of range. Each bad value is passed with
    // null for the other interval, so it is tested alone.
    const kvo_utime_t bad_usec{1, 1000000}, negative{-1, 0}, fine{0, 250000};
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zdm_discovery_set_intervals(e, &bad_usec, nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zdm_discovery_set_intervals(e, nullptr, &negative));
    EXPECT_EQ(KVO_SUCCESS, zdm_discovery_set_intervals(e, &fine, &fine));
    EXPECT_EQ(KVO_SUCCESS, zdm_discovery_delete(e));
}

} // namespace
