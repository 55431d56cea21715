// Deadlines: the same calls at the same times whether a loop timer or the owner's polling runs
// them; next-action lowering and saturation.

#include "kvo_deadline.h"
#include "kvo_utime_math.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs each deadline scenario twice, once with an event loop firing the callback and once with the
// owner polling. Time is simulated: the fixture takes one base from the clock, and drive sets the
// owner's current time before passing it on, so the tests don't sleep. The callback records its
// run time relative to that base, and the tests compare the list with exact milliseconds. A last
// test, without the fixture, covers how polling and the wait limit behave when a loop is present.
kvo_utime_t ms(long long n)
{
    return kvo_utime_from_us(n * 1000);
}

// Holds the deadline together with what its callback needs. The callback gets this object's
// address at init and compares the deadline's address too, so an Owner must stay in place while
// its deadline is set up.
struct Owner {
    kvo_deadline_t d{};
    std::vector<long long> calls; // milliseconds after base at which the callback ran
    kvo_utime_t base{};
    kvo_utime_t now{};
    // What the callback does besides recording.
    enum {
        kNothing,
        kRearm,
        kUninit
    } action = kNothing;
};

void on_due(kvo_deadline_t *d, void *user)
{
    auto *o = static_cast<Owner *>(user);
    EXPECT_EQ(d, &o->d);
    o->calls.push_back(kvo_utime_to_us(kvo_utime_sub(o->now, o->base)) / 1000);
    if (o->action == Owner::kRearm) {
        // Cleared before arming again, so the next run only records. A run at 10 ms thus arms 60
        // ms, and the chain ends there unless the test sets another action.
        o->action = Owner::kNothing;
        kvo_utime_t again = kvo_utime_add(o->now, ms(50));
        EXPECT_EQ(kvo_deadline_at(d, &again), KVO_SUCCESS);
    } else if (o->action == Owner::kUninit) {
        // Tears the deadline down from inside its own callback, while the loop or the poll that
        // called it is still at work.
        kvo_deadline_uninit(d);
    }
}

// Runs the owner's deadline at base + t: through the loop's timer pass, or by polling.
class DeadlineTest : public ::testing::TestWithParam<bool> {
protected:
    // In the polled variant loop stays null. That null goes to init and later makes drive choose
    // polling.
    void SetUp() override
    {
        if (GetParam()) {
            ASSERT_EQ(kvo_event_loop_new(&loop), KVO_SUCCESS);
        }
        o.base = kvo_utime_now();
        ASSERT_EQ(kvo_deadline_init(&o.d, loop, on_due, &o), KVO_SUCCESS);
    }
    void TearDown() override
    {
        // The deadline is released before the loop it was registered with. After the kUninit case
        // this is a second uninit of the same deadline, so repeating it has to be harmless.
        kvo_deadline_uninit(&o.d);
        if (loop) {
            kvo_event_loop_delete(loop);
        }
    }
    kvo_utime_t t(long long n) { return kvo_utime_add(o.base, ms(n)); }
    void drive(long long n)
    {
        // Must be set before the deadline runs, since on_due reads this time and not the clock.
        o.now = t(n);
        if (loop) {
            ASSERT_EQ(kvo_event_loop_process_timers_and_polls(loop, &o.now, nullptr), KVO_SUCCESS);
        } else {
            kvo_deadline_poll(&o.d, &o.now);
        }
    }
    // A stopped deadline has no due time and gives false for every n.
    bool due_at(long long n)
    {
        const kvo_utime_t *due = kvo_deadline_due(&o.d);
        return due && kvo_utime_compare(*due, t(n)) == 0;
    }
    kvo_event_loop_t *loop = nullptr;
    Owner o;
};

TEST_P(DeadlineTest, OneShotRunsOnceWhenItsTimeHasCome)
{
    EXPECT_EQ(kvo_deadline_due(&o.d), nullptr); // starts stopped
    kvo_utime_t when = t(100);
    ASSERT_EQ(kvo_deadline_at(&o.d, &when), KVO_SUCCESS);
    EXPECT_TRUE(due_at(100));
    drive(99);
    EXPECT_TRUE(o.calls.empty());
    drive(100); // due at exactly now counts
    drive(500);
    EXPECT_EQ(o.calls, std::vector<long long>{100});
    EXPECT_EQ(kvo_deadline_due(&o.d), nullptr);
}

TEST_P(DeadlineTest, RecurringFollowsTheLateRunAndStopEndsIt)
{
    kvo_utime_t first = t(200);
    kvo_utime_t interval = ms(100);
    ASSERT_EQ(kvo_deadline_every(&o.d, &first, &interval), KVO_SUCCESS);
    // Due at 200 but run at 230, so the next run falls at 230 + 100 = 330; counting from the
    // planned time would give 300.
    drive(230); // 30 ms late: the next one is an interval after this run
    EXPECT_TRUE(due_at(330));
    drive(329);
    drive(330);
    EXPECT_EQ(o.calls, (std::vector<long long>{230, 330}));
    kvo_deadline_stop(&o.d);
    EXPECT_EQ(kvo_deadline_due(&o.d), nullptr);
    drive(1000);
    EXPECT_EQ(o.calls.size(), 2u);
}

TEST_P(DeadlineTest, CallbackMayRearmOrUninit)
{
    kvo_utime_t when = t(10);
    o.action = Owner::kRearm;
    ASSERT_EQ(kvo_deadline_at(&o.d, &when), KVO_SUCCESS);
    drive(10);
    EXPECT_TRUE(due_at(60));
    // This run, at 60, removes the deadline, so driving to 200 must add no third call.
    o.action = Owner::kUninit;
    drive(60);
    drive(200);
    EXPECT_EQ(o.calls, (std::vector<long long>{10, 60}));
    EXPECT_EQ(kvo_deadline_due(&o.d), nullptr);
}

TEST_P(DeadlineTest, LowersTheNextActionTimeOnlyWhenEarlier)
{
    kvo_utime_t next{};
    kvo_deadline_lower(&o.d, &next); // stopped: nothing
    EXPECT_FALSE(kvo_utime_is_positive(next));
    kvo_utime_t when = t(100);
    ASSERT_EQ(kvo_deadline_at(&o.d, &when), KVO_SUCCESS);
    kvo_deadline_lower(&o.d, &next); // zero means none yet
    EXPECT_EQ(kvo_utime_compare(next, t(100)), 0);
    next = t(50);
    kvo_deadline_lower(&o.d, &next);
    EXPECT_EQ(kvo_utime_compare(next, t(50)), 0);
    next = t(150);
    kvo_deadline_lower(&o.d, &next);
    EXPECT_EQ(kvo_utime_compare(next, t(100)), 0);
}

TEST_P(DeadlineTest, HugeDelaysSaturateInsteadOfWrapping)
{
    // Adding the current time to the largest seconds value would overflow; the due time must stop
    // at that maximum, as a wrapped one could look long past and fire at once.
    const kvo_utime_t huge{KVO_UTIME__SEC_MAX, 999999};
    ASSERT_EQ(kvo_deadline_in(&o.d, &huge), KVO_SUCCESS);
    const kvo_utime_t *due = kvo_deadline_due(&o.d);
    ASSERT_NE(due, nullptr);
    EXPECT_EQ(due->tv_sec, KVO_UTIME__SEC_MAX);
    drive(1000000);
    EXPECT_TRUE(o.calls.empty());

    kvo_utime_t first = t(0);
    ASSERT_EQ(kvo_deadline_every(&o.d, &first, &huge), KVO_SUCCESS);
    // The first run happens at 0 and computes the next from the huge interval, so the recurring
    // path has to saturate as well.
    drive(0);
    ASSERT_NE(kvo_deadline_due(&o.d), nullptr);
    EXPECT_EQ(kvo_deadline_due(&o.d)->tv_sec, KVO_UTIME__SEC_MAX);
}

TEST_P(DeadlineTest, RefusesWhatCannotBeADeadline)
{
    const kvo_utime_t zero{};
    const kvo_utime_t negative{-1, 0};
    kvo_utime_t when = t(100);
    ASSERT_EQ(kvo_deadline_at(&o.d, &when), KVO_SUCCESS);
    // A zero or negative interval is refused before anything changes, so the one-shot set for 100
    // stays armed.
    EXPECT_EQ(kvo_deadline_every(&o.d, nullptr, &zero), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_deadline_every(&o.d, nullptr, &negative), KVO_ERR_INVALIDPARAMETER);
    EXPECT_TRUE(due_at(100)); // left as it was
    EXPECT_EQ(kvo_deadline_at(&o.d, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_deadline_in(nullptr, &zero), KVO_ERR_INVALIDPARAMETER);
    kvo_deadline_t unset{};
    EXPECT_EQ(kvo_deadline_init(&unset, loop, nullptr, nullptr), KVO_ERR_INVALIDPARAMETER);
    // Init without a callback failed, so the deadline remains unset and can't be armed.
    EXPECT_EQ(kvo_deadline_at(&unset, &when), KVO_ERR_INVALIDPARAMETER);
    kvo_deadline_uninit(&unset); // zeroed: harmless
}

INSTANTIATE_TEST_SUITE_P(Both, DeadlineTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "OnLoop" : "Polled";
                         });

TEST(Deadline, PollingIsTheLoopsJobWhenThereIsOne)
{
    kvo_event_loop_t *loop = nullptr;
    ASSERT_EQ(kvo_event_loop_new(&loop), KVO_SUCCESS);
    Owner o;
    ASSERT_EQ(kvo_deadline_init(&o.d, loop, on_due, &o), KVO_SUCCESS);
    const kvo_utime_t soon = ms(20);
    ASSERT_EQ(kvo_deadline_in(&o.d, &soon), KVO_SUCCESS);
    const kvo_utime_t later = kvo_utime_add(kvo_utime_now(), ms(1000));
    // The polled time is well past the 20 ms deadline, yet polling does nothing, because a
    // deadline with a loop is run by the loop alone.
    EXPECT_FALSE(kvo_deadline_poll(&o.d, &later));
    EXPECT_TRUE(o.calls.empty());
    // The loop's own wait ends at the deadline.
    kvo_utime_t limit = later;
    // The limit enters about 1000 ms ahead and is lowered to the due time, about 20 ms ahead, so a
    // wait wouldn't sleep past the deadline.
    ASSERT_EQ(kvo_event_loop_update_limit(loop, &limit), KVO_SUCCESS);
    EXPECT_EQ(kvo_utime_compare(limit, *kvo_deadline_due(&o.d)), 0);
    kvo_deadline_uninit(&o.d);
    kvo_event_loop_delete(loop);
}

} // namespace
