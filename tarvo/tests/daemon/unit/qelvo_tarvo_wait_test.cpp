// The main loop's wait: the earliest of the runtime's next action and the timer set's next firing.
#include <gtest/gtest.h>

#include "kvo_utime_math.h"
#include "qelvo_tarvo_main.h"

namespace {

kvo_utime_t t(time_t s, suseconds_t us = 0)
{
    return kvo_utime_t{s, us};
}

TEST(MainLoopWait, FromTheEarliestCandidate)
{
    struct Case {
        const char *what;
        std::vector<kvo_utime_t> candidates;
        kvo_utime_t expect;
    };
    // The fraction makes the subtraction borrow from the seconds: 1002 s less 1000.25 s is 1 s and
    // 750000 us.
    const kvo_utime_t now = t(1000, 250000);
    const Case cases[] = {
        {"nothing to wait for", {}, t(5)},
        {"one candidate ahead", {t(1060, 250000)}, t(60)},
        {"the earlier of two", {t(1060, 250000), t(1002)}, t(1, 750000)},
        {"the earlier in either order", {t(1002), t(1060)}, t(1, 750000)},
        {"a time in the past", {t(1060), t(999)}, t(0)},
        {"exactly now", {t(1000, 250000)}, t(0)},
    };
    for (const auto &c : cases) {
        // Each case starts from a zeroed action; with no candidates nothing is ever set in it, and
        // the 5 s default is expected.
        qelvo_tarvo_next_action_t next{};
        for (const kvo_utime_t &cand : c.candidates) {
            qelvo_tarvo_set_next_action(&next, &cand);
        }
        // No case expects -7, so a call that left the result unwritten would fail.
        kvo_utime_t wait = t(-7);
        qelvo_tarvo_select_timeout_until(&next, &now, &wait);
        EXPECT_EQ(wait.tv_sec, c.expect.tv_sec) << c.what;
        EXPECT_EQ(wait.tv_usec, c.expect.tv_usec) << c.what;
    }
}

// The whole computation over a real runtime and timer set; the bounds allow for the clock moving
// on between the test's reading and the computation's.
struct Wait : ::testing::Test {
    app_global_t app{};
    zapi_t *zapi = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(zapi_new(&zapi), KVO_SUCCESS);
        app.runtime = zapi_get_runtime(zapi);
        app.timers = qelvo_tarvo_zapi_simple_timer_new(4);
    }
    void TearDown() override
    {
        qelvo_tarvo_zapi_simple_timer_delete(app.timers);
        zapi_delete(zapi);
    }
    // The wait in seconds as a double. Whole seconds convert exactly, which lets tests compare
    // with 0.0 and 5.0 for equality.
    double wait_s()
    {
        kvo_utime_t w{};
        qelvo_tarvo_calculate_select_timeout(&app, &w);
        return static_cast<double>(w.tv_sec) + static_cast<double>(w.tv_usec) / 1e6;
    }
    // Schedules a single firing that many seconds from now; a negative count puts it in the past.
    void timer_in(time_t seconds)
    {
        zapi_simple_timer_event_t *e = qelvo_tarvo_zapi_simple_timer_event_alloc(app.timers);
        const kvo_utime_t now = kvo_utime_now();
        const kvo_utime_t delta = t(seconds);
        qelvo_tarvo_zapi_simple_timer_event_schedule_once(e, &now, &delta);
    }
};

TEST_F(Wait, IdleLibraryWaitsItsSixtySecondCap)
{
    const double w = wait_s();
    EXPECT_GT(w, 59.0);
    EXPECT_LE(w, 60.0);
}

TEST_F(Wait, TheTimerSetsNextFiringWins)
{
    // The runtime still offers its own time-out of up to 60 s, so a result near 2 shows that the
    // earlier of the two was taken.
    timer_in(2);
    const double w = wait_s();
    EXPECT_GT(w, 1.0);
    EXPECT_LE(w, 2.0);
}

TEST_F(Wait, AFiringInThePastWaitsNothing)
{
    timer_in(-3);
    EXPECT_EQ(wait_s(), 0.0);
}

TEST_F(Wait, FiveSecondsOnlyWithoutAnyTimeOut)
{
    // TearDown deletes through zapi, not app.runtime, so clearing this pointer leaks nothing. The
    // timer set is still empty, which leaves no candidate until the 3 s timer is added.
    app.runtime = nullptr; // the runtime's time-out cannot be obtained
    EXPECT_EQ(wait_s(), 5.0);
    timer_in(3);
    const double w = wait_s();
    EXPECT_GT(w, 2.0);
    EXPECT_LE(w, 3.0);
}

} // namespace
