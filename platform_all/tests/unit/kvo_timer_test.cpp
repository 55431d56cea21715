// Timers: ordering, re-arming and removal from callbacks, recurring timers, static timers.

#include "kvo_event_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Builds a time from plain numbers. The tests hand such times to the loop as the current time, so
// they step through hours without waiting and without reading a clock.
kvo_utime_t at(long sec, long usec = 0)
{
    kvo_utime_t t{};
    t.tv_sec = sec;
    t.tv_usec = usec;
    return t;
}

struct Loop {
    Loop() { EXPECT_EQ(kvo_event_loop_new(&loop), KVO_SUCCESS); }
    ~Loop() { kvo_event_loop_delete(loop); }
    // Runs the due timers (and polls) for a given monotonic time.
    kvo_error_t run(const kvo_utime_t &now)
    {
        return kvo_event_loop_process_timers_and_polls(loop, &now, nullptr);
    }
    // Set to null before the constructor body runs, so the pointer has a defined value even if
    // creating the loop fails.
    kvo_event_loop_t *loop = nullptr;
};

// Names of the timers that ran, in firing order. It is shared by the tests of the fixture, which
// clear it in SetUp.
std::vector<std::string> fired;

void record(kvo_event_cause_t, kvo_timer_event_t *t)
{
    // The user pointer is read as text at firing time, so the name given to a timer must live at
    // least until then.
    fired.push_back(static_cast<const char *>(kvo_timer_event_user(t)));
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { fired.clear(); }
    // Arms a one-shot timer at an absolute time with its name as user data; the cast only fits the
    // parameter type, since record just reads the text. The loop frees such a timer once it has
    // fired, so the returned pointer must not be used after that.
    kvo_timer_event_t *single(const char *name, const kvo_utime_t &when)
    {
        kvo_timer_event_t *t = nullptr;
        EXPECT_EQ(
            kvo_event_loop_timer_add_single(l.loop, record, &when, nullptr, const_cast<char *>(name), &t),
            KVO_SUCCESS);
        return t;
    }
    Loop l;
};

TEST_F(TimerTest, EarliestFirstAndTiesInArmingOrder)
{
    single("late", at(100, 500));
    single("a", at(100));
    single("b", at(100));
    single("early", at(99, 999999));
    single("c", at(100));
    // The earliest timer is due at 99.999999, so nothing may fire at 99.
    EXPECT_EQ(l.run(at(99)), KVO_SUCCESS);
    EXPECT_TRUE(fired.empty());
    // A fourth timer for the same time, added later, fires after the three.
    single("d", at(100));
    // A timer whose time equals the current time is due, which is why "late" at 100.5 fires in
    // this pass as well.
    EXPECT_EQ(l.run(at(100, 500)), KVO_SUCCESS);
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "a", "b", "c", "d", "late"}));
}

TEST_F(TimerTest, RandomArmingFiresInDueOrder)
{
    // Many timers armed in a scrambled order still fire sorted, ties in arming order.
    std::vector<std::string> names;
    std::vector<std::pair<long, int>> expect;
    for (int i = 0; i < 200; i++) {
        // The names are complete before the first timer is armed, because the timers keep pointers
        // into these strings and a growing vector would move them.
        names.push_back(std::to_string(i));
    }
    for (int i = 0; i < 200; i++) {
        // 7919 leaves 1 when divided by 37, so the due times run from 0 to 36 and start again:
        // timers 0, 37, 74, 111, 148 and 185 are all due at 10.
        long due = (i * 7919) % 37; // repeats, so ties happen
        single(names[i].c_str(), at(10 + due));
        expect.emplace_back(due, i);
    }
    // Only the due time is compared; the stable sort keeps equal ones in index order, which is the
    // arming order the loop must follow.
    std::stable_sort(expect.begin(), expect.end(), [](auto &a, auto &b) { return a.first < b.first; });
    l.run(at(1000));
    // Stops the test on a wrong count, since the loop below indexes fired by position.
    ASSERT_EQ(fired.size(), 200u);
    for (size_t i = 0; i < expect.size(); i++) {
        EXPECT_EQ(fired[i], names[expect[i].second]) << i;
    }
}

// Only the test of late runs lets these calls happen; the argument and change tests hand
// count_recurring to a loop that they never run.
int recurring_calls;

void count_recurring(kvo_event_cause_t, kvo_timer_event_t *)
{
    recurring_calls++;
}

TEST_F(TimerTest, RecurringLateRunFiresOnePeriodAfterTheLateRun)
{
    kvo_timer_event_t *t = nullptr;
    kvo_utime_t first = at(10), period = at(0, 100000);
    ASSERT_EQ(kvo_event_loop_timer_add_recurring(l.loop, count_recurring, &first, &period, nullptr, &t),
              KVO_SUCCESS);
    // The next time is counted from the run and not from the plan: 10.03 + 0.1 gives 10.13, where
    // the plan would have given 10.1.
    l.run(at(10, 30000)); // 30 ms late
    EXPECT_EQ(recurring_calls, 1);
    ASSERT_NE(kvo_timer_event_time(t), nullptr);
    EXPECT_EQ(kvo_timer_event_time(t)->tv_sec, 10);
    EXPECT_EQ(kvo_timer_event_time(t)->tv_usec, 130000);
    l.run(at(10, 129999));
    EXPECT_EQ(recurring_calls, 1);
    l.run(at(10, 130000));
    EXPECT_EQ(recurring_calls, 2);
    // Missed periods are not caught up.
    l.run(at(20));
    // Almost a hundred periods went by since 10.13, yet one pass makes one call.
    EXPECT_EQ(recurring_calls, 3);
}

// Tells rearm_cb what to do to its own timer and counts its calls. It is passed as user data, so
// it must outlive the runs of the loop.
struct Rearm {
    int calls = 0;
    enum {
        ONE_SHOT_5S,
        STOP,
        REMOVE,
        NOTHING
    } action;
};

void rearm_cb(kvo_event_cause_t, kvo_timer_event_t *t)
{
    auto *r = static_cast<Rearm *>(kvo_timer_event_user(t));
    r->calls++;
    // Only the first call acts. Without this a re-arming callback would arm its timer again on
    // every firing, and the tests could not see that the second firing is the last.
    if (r->calls > 1) {
        return;
    }
    switch (r->action) {
    case Rearm::ONE_SHOT_5S: {
        // The due time is the sum of both arguments, 10 + 5 = 15. The 10 matches the time at which
        // the tests run the loop for the first call.
        kvo_utime_t now = at(10), five = at(5);
        EXPECT_EQ(kvo_timer_event_update_single(t, &now, &five), KVO_SUCCESS);
        break;
    }
    case Rearm::STOP:
        EXPECT_EQ(kvo_timer_event_stop(t), KVO_SUCCESS);
        break;
    case Rearm::REMOVE:
        EXPECT_EQ(kvo_timer_event_remove(t), KVO_SUCCESS);
        break;
    case Rearm::NOTHING:
        break;
    }
}

TEST_F(TimerTest, RecurringCallbackKeepsWhatItDidToItsTimer)
{
    // A recurring timer re-armed as a 5 s one-shot inside its callback fires after 5 s, once.
    Rearm r{0, Rearm::ONE_SHOT_5S};
    kvo_timer_event_t *t = nullptr;
    kvo_utime_t first = at(10), period = at(0, 100000);
    ASSERT_EQ(kvo_event_loop_timer_add_recurring(l.loop, rearm_cb, &first, &period, &r, &t), KVO_SUCCESS);
    l.run(at(10));
    // The recurring timer must not be put back on its old period after the callback returns, so
    // the change made inside the callback wins.
    EXPECT_FALSE(kvo_timer_event_is_recurring(t));
    l.run(at(14, 999999));
    EXPECT_EQ(r.calls, 1);
    l.run(at(15));
    EXPECT_EQ(r.calls, 2); // fired and freed (one-shot of the loop)
    l.run(at(30));
    EXPECT_EQ(r.calls, 2);
}

TEST_F(TimerTest, StaticRecurringStoppedInItsCallbackStaysStopped)
{
    Rearm r{0, Rearm::STOP};
    kvo_timer_event_t *t = nullptr;
    // Such a static timer starts without a due time and is not freed when it fires, so it can be
    // armed again and has to be removed by its user.
    ASSERT_EQ(kvo_event_loop_timer_alloc(l.loop, rearm_cb, &r, &t), KVO_SUCCESS);
    kvo_utime_t first = at(10), period = at(1);
    ASSERT_EQ(kvo_timer_event_update_recurring(t, &first, &period), KVO_SUCCESS);
    EXPECT_TRUE(kvo_timer_event_is_active(t));
    l.run(at(10));
    EXPECT_FALSE(kvo_timer_event_is_active(t));
    // A stopped timer has no due time, which shows as a null pointer rather than a zero time.
    EXPECT_EQ(kvo_timer_event_time(t), nullptr);
    l.run(at(100));
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(kvo_timer_event_remove(t), KVO_SUCCESS);
}

TEST_F(TimerTest, RecurringRemovedInItsCallbackIsGone)
{
    Rearm r{0, Rearm::REMOVE};
    kvo_timer_event_t *t = nullptr;
    kvo_utime_t first = at(10), period = at(1);
    ASSERT_EQ(kvo_event_loop_timer_add_recurring(l.loop, rearm_cb, &first, &period, &r, &t), KVO_SUCCESS);
    // After this pass t points to a freed timer, so only the call count may be looked at. The pass
    // itself must not touch the timer after its callback either, to re-arm it for instance.
    l.run(at(10));
    l.run(at(100));
    EXPECT_EQ(r.calls, 1); // ASan reports any use of the freed timer
}

TEST_F(TimerTest, OneShotRearmedInItsCallbackFiresAgain)
{
    Rearm r{0, Rearm::ONE_SHOT_5S};
    kvo_timer_event_t *t = nullptr;
    kvo_utime_t when = at(10);
    ASSERT_EQ(kvo_event_loop_timer_add_single(l.loop, rearm_cb, &when, nullptr, &r, &t), KVO_SUCCESS);
    // The loop would free a one-shot timer after its callback; the re-arm to 15 inside the
    // callback has to prevent that.
    l.run(at(10));
    EXPECT_EQ(r.calls, 1);
    l.run(at(15));
    EXPECT_EQ(r.calls, 2);
}

TEST_F(TimerTest, StaticOneShotIsStoppedAfterFiring)
{
    Rearm r{0, Rearm::NOTHING};
    kvo_timer_event_t *t = nullptr;
    ASSERT_EQ(kvo_event_loop_timer_alloc(l.loop, rearm_cb, &r, &t), KVO_SUCCESS);
    EXPECT_FALSE(kvo_timer_event_is_active(t));
    EXPECT_EQ(kvo_timer_event_time(t), nullptr);
    EXPECT_EQ(kvo_timer_event_stop(t), KVO_SUCCESS); // already stopped
    kvo_utime_t when = at(10);
    // With no second time the first is taken as the absolute due time.
    ASSERT_EQ(kvo_timer_event_update_single(t, &when, nullptr), KVO_SUCCESS);
    EXPECT_TRUE(kvo_timer_event_is_active(t));
    l.run(at(10));
    EXPECT_EQ(r.calls, 1);
    // Firing leaves a static one-shot timer stopped but allocated, so it can still be asked for
    // its state and is removed below.
    EXPECT_FALSE(kvo_timer_event_is_active(t));
    EXPECT_EQ(kvo_timer_event_time(t), nullptr);
    EXPECT_EQ(kvo_timer_event_remove(t), KVO_SUCCESS);
}

// The loop for add_past_timer, which gets no user data. It must be set before the timer with that
// callback runs.
kvo_event_loop_t *cb_loop;
// The timers remove_victims takes away. They must not have fired yet when it runs, since the loop
// frees one-shot timers that have.
std::vector<kvo_timer_event_t *> victims;

void add_past_timer(kvo_event_cause_t, kvo_timer_event_t *)
{
    kvo_timer_event_t *t = nullptr;
    // Long past at the time of the run, so the new timer is due at once. It still has to wait for
    // the next pass, or a callback that keeps adding due timers could hold one pass forever.
    kvo_utime_t past = at(1);
    EXPECT_EQ(
        kvo_event_loop_timer_add_single(cb_loop, record, &past, nullptr, const_cast<char *>("added"), &t),
        KVO_SUCCESS);
}

void remove_victims(kvo_event_cause_t, kvo_timer_event_t *)
{
    for (kvo_timer_event_t *v : victims) {
        EXPECT_EQ(kvo_timer_event_remove(v), KVO_SUCCESS);
    }
}

TEST_F(TimerTest, TimerAddedInACallbackFiresOnTheNextPass)
{
    cb_loop = l.loop;
    kvo_timer_event_t *t = nullptr;
    kvo_utime_t when = at(10);
    ASSERT_EQ(kvo_event_loop_timer_add_single(l.loop, add_past_timer, &when, nullptr, nullptr, &t),
              KVO_SUCCESS);
    l.run(at(10));
    EXPECT_TRUE(fired.empty());
    l.run(at(10));
    EXPECT_EQ(fired, std::vector<std::string>{"added"});
}

TEST_F(TimerTest, CallbackRemovesOtherDueTimers)
{
    kvo_timer_event_t *t = nullptr;
    kvo_utime_t when = at(10);
    // Armed before the others, so it fires first among those due at 10 and can remove v1 in time.
    // v2 is due at 11, in the same pass at 20, and "kept" shows that the pass goes on with the
    // remaining timers.
    ASSERT_EQ(kvo_event_loop_timer_add_single(l.loop, remove_victims, &when, nullptr, nullptr, &t),
              KVO_SUCCESS);
    victims = {single("v1", at(10)), single("v2", at(11))};
    single("kept", at(10));
    l.run(at(20));
    EXPECT_EQ(fired, std::vector<std::string>{"kept"});
}

TEST(TimerArguments, Refusals)
{
    Loop l;
    kvo_timer_event_t *t = nullptr;
    // A zero or negative period is refused, while 1000000 us is accepted as one second although it
    // is not normalised.
    kvo_utime_t zero = at(0), one_sec_in_usec = at(0, 1000000), negative = at(-1);
    EXPECT_EQ(kvo_event_loop_timer_add_recurring(l.loop, count_recurring, nullptr, &zero, nullptr, &t),
              KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_event_loop_timer_add_recurring(l.loop, count_recurring, nullptr, &negative, nullptr, &t),
              KVO_ERR_INVALIDPARAMETER);
    // A refused call hands out no timer.
    EXPECT_EQ(t, nullptr);
    ASSERT_EQ(
        kvo_event_loop_timer_add_recurring(l.loop, count_recurring, nullptr, &one_sec_in_usec, nullptr, &t),
        KVO_SUCCESS);
    EXPECT_TRUE(kvo_timer_event_is_recurring(t));
    EXPECT_EQ(kvo_timer_event_stop(t), KVO_ERR_INVALIDPARAMETER); // not static
    EXPECT_FALSE(kvo_timer_event_is_active(t));                   // never for the loop's own
    EXPECT_EQ(kvo_timer_event_update_recurring(t, nullptr, &zero), KVO_ERR_INVALIDPARAMETER);
    // The refused update must leave the timer as it was, still recurring.
    EXPECT_TRUE(kvo_timer_event_is_recurring(t));
    // With neither a time nor a delay there is nothing to compute a due time from.
    EXPECT_EQ(kvo_event_loop_timer_add_single(l.loop, count_recurring, nullptr, nullptr, nullptr, &t),
              KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_event_loop_timer_add_single(nullptr, count_recurring, &zero, nullptr, nullptr, &t),
              KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_event_loop_timer_add_single(l.loop, nullptr, &zero, nullptr, nullptr, &t),
              KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_timer_event_set_fn(nullptr, count_recurring), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_timer_event_tag(nullptr), 0u);
    EXPECT_EQ(kvo_timer_event_tag_func(nullptr), nullptr);
}

struct Changed {
    int calls = 0;
    kvo_event_loop_change_flags_t flags = 0;
};

// The context is used without a null check, which relies on the loop installing no callback when
// the context is null.
void on_changed(kvo_event_loop_t *, void *context, kvo_event_loop_change_flags_t flags)
{
    auto *c = static_cast<Changed *>(context);
    c->calls++;
    c->flags = flags;
}

TEST(TimerChanged, OnlyANewEarliestTimerOutsideProcessingIsAnnounced)
{
    Loop l;
    Changed c;
    // A callback without a context installs nothing.
    ASSERT_EQ(
        kvo_event_loop_set_changed_callback(l.loop, on_changed, nullptr, KVO_EVENT_LOOP_CHANGE_FLAG__TIMEOUT),
        KVO_SUCCESS);
    kvo_timer_event_t *t = nullptr;
    kvo_utime_t t20 = at(20), t30 = at(30), t10 = at(10);
    kvo_event_loop_timer_add_single(l.loop, count_recurring, &t20, nullptr, nullptr, &t);
    EXPECT_EQ(c.calls, 0);
    ASSERT_EQ(
        kvo_event_loop_set_changed_callback(l.loop, on_changed, &c, KVO_EVENT_LOOP_CHANGE_FLAG__TIMEOUT),
        KVO_SUCCESS);
    // 30 is later than the pending 20, so the time of the next wake-up does not change and nothing
    // is announced.
    kvo_event_loop_timer_add_single(l.loop, count_recurring, &t30, nullptr, nullptr, &t);
    EXPECT_EQ(c.calls, 0);
    // 10 comes before 20, so whoever waits for the loop has to shorten the wait; this is the one
    // announcement.
    kvo_event_loop_timer_add_single(l.loop, count_recurring, &t10, nullptr, nullptr, &t);
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(c.flags, KVO_EVENT_LOOP_CHANGE_FLAG__TIMEOUT);
}

} // namespace
