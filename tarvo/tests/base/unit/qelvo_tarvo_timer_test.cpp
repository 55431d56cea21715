// The daemon's timer set: allocation, ordering, recurring events, refusals.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qelvo_tarvo_timer.h"

namespace {

// Lets Set delete the timer set when a test ends, including when a failed ASSERT returns early.
// The tests do not free events themselves; they belong to the set.
struct SetDeleter {
    void operator()(zapi_simple_timer_t *s) const { qelvo_tarvo_zapi_simple_timer_delete(s); }
};
using Set = std::unique_ptr<zapi_simple_timer_t, SetDeleter>;

// Most tests pass such small made-up times as the current time, so they need neither sleeping nor
// the real clock.
kvo_utime_t at(time_t s, suseconds_t us = 0)
{
    return kvo_utime_t{s, us};
}

struct Fired {
    std::vector<int> order;
    std::vector<kvo_utime_t> times;
};

// Records which event fired and the time it was given. The context points to a pair of log and
// number that lives in the test, so it must outlast the processing calls. The time is copied
// because only a pointer arrives.
void note(zapi_simple_timer_event_t *, const kvo_utime_t *now, void *context)
{
    auto *f = static_cast<std::pair<Fired *, int> *>(context);
    f->first->order.push_back(f->second);
    f->first->times.push_back(*now);
}

TEST(TimerSet, HandsOutMaxEventsThenNullAndReusesTheReleasedOne)
{
    Set set(qelvo_tarvo_zapi_simple_timer_new(512));
    ASSERT_TRUE(set);
    std::vector<zapi_simple_timer_event_t *> events;
    for (int i = 0; i < 512; ++i) {
        events.push_back(qelvo_tarvo_zapi_simple_timer_event_alloc(set.get()));
        ASSERT_NE(events.back(), nullptr) << i;
    }
    // The 513th request is refused and the count stays at 512, so the set does not grow.
    EXPECT_EQ(qelvo_tarvo_zapi_simple_timer_event_alloc(set.get()), nullptr);
    EXPECT_EQ(set->timers.n, 512u);
    qelvo_tarvo_zapi_simple_timer_event_release(events[100]);
    // The other 511 events are still held, so the released one is the only one that can be handed
    // out.
    EXPECT_EQ(qelvo_tarvo_zapi_simple_timer_event_alloc(set.get()), events[100]);
    EXPECT_EQ(qelvo_tarvo_zapi_simple_timer_new(0), nullptr);
}

TEST(TimerSet, NextFiringIsTheEarliestActiveAndEqualTimesFireInIndexOrder)
{
    Set set(qelvo_tarvo_zapi_simple_timer_new(8));
    Fired fired;
    std::pair<Fired *, int> ctx[4] = {{&fired, 0}, {&fired, 1}, {&fired, 2}, {&fired, 3}};
    zapi_simple_timer_event_t *e[4];
    for (int i = 0; i < 4; ++i) {
        e[i] = qelvo_tarvo_zapi_simple_timer_event_alloc(set.get());
        qelvo_tarvo_zapi_simple_timer_event_set_callback(e[i], note, &ctx[i]);
    }
    // The events have callbacks but no schedule, and being allocated does not make them active.
    EXPECT_EQ(qelvo_tarvo_zapi_simple_timer_get_next_firing(set.get()), nullptr);

    const kvo_utime_t t10 = at(10), t20 = at(20), d500ms = at(0, 500000);
    // Scheduling in the order 3, 1, 0, 2 makes firing by index distinguishable from firing by
    // order of scheduling.
    qelvo_tarvo_zapi_simple_timer_event_schedule_once(e[3], &t10, nullptr);
    qelvo_tarvo_zapi_simple_timer_event_schedule_once(e[1], &t10, nullptr);
    qelvo_tarvo_zapi_simple_timer_event_schedule_once(e[0], &t20, nullptr);
    // The second time is a delay added to the first: 10 s + 0.5 s makes this event due at 10.5 s.
    qelvo_tarvo_zapi_simple_timer_event_schedule_once(e[2], &t10, &d500ms);
    const kvo_utime_t *next = qelvo_tarvo_zapi_simple_timer_get_next_firing(set.get());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->tv_sec, 10);
    EXPECT_EQ(next->tv_usec, 0);

    // One microsecond before the earliest due time, so nothing may fire yet.
    const kvo_utime_t early = at(9, 999999);
    qelvo_tarvo_zapi_simple_timer_process(set.get(), &early);
    EXPECT_TRUE(fired.order.empty());

    const kvo_utime_t now = at(10, 600000);
    qelvo_tarvo_zapi_simple_timer_process(set.get(), &now);
    // At 10.6 s events 1 and 3 (due at 10) and 2 (due at 10.5) are ready. Event 2 fires before 3
    // although it was due later: within one processing call the index decides, not the due time.
    EXPECT_EQ(fired.order, (std::vector<int>{1, 2, 3}));
    next = qelvo_tarvo_zapi_simple_timer_get_next_firing(set.get());
    ASSERT_NE(next, nullptr);
    // The one-shot events that fired no longer count, which leaves event 0 at 20 s.
    EXPECT_EQ(next->tv_sec, 20);

    qelvo_tarvo_zapi_simple_timer_event_stop(e[0]);
    EXPECT_EQ(qelvo_tarvo_zapi_simple_timer_get_next_firing(set.get()), nullptr);
}

TEST(TimerSet, LateRecurringEventFiresOnceAndCountsItsPeriodFromTheProcessing)
{
    Set set(qelvo_tarvo_zapi_simple_timer_new(2));
    Fired fired;
    std::pair<Fired *, int> ctx{&fired, 7};
    zapi_simple_timer_event_t *e = qelvo_tarvo_zapi_simple_timer_event_alloc(set.get());
    qelvo_tarvo_zapi_simple_timer_event_set_callback(e, note, &ctx);
    const kvo_utime_t start = at(100), one = at(1);
    // Start 100 s plus a delay of 1 s gives a first firing at 101 s; the last argument is the
    // period.
    ASSERT_EQ(qelvo_tarvo_zapi_simple_timer_event_schedule_recurring(e, &start, &one, &one), KVO_SUCCESS);

    const kvo_utime_t late = at(104, 500000); // due at 101: 3.5 s late
    qelvo_tarvo_zapi_simple_timer_process(set.get(), &late);
    ASSERT_EQ(fired.order.size(), 1u);
    // The callback receives the time of processing, not the time at which the event was due.
    EXPECT_EQ(fired.times[0].tv_sec, 104);
    const kvo_utime_t *next = qelvo_tarvo_zapi_simple_timer_get_next_firing(set.get());
    ASSERT_NE(next, nullptr);
    // The next firing is 104.5 + 1 = 105.5 s. The missed firings at 102, 103 and 104 are not made
    // up, and the original whole-second grid is given up.
    EXPECT_EQ(next->tv_sec, 105);
    EXPECT_EQ(next->tv_usec, 500000);
}

TEST(TimerSet, NonPositivePeriodIsRefusedAndLeavesTheEventAlone)
{
    Set set(qelvo_tarvo_zapi_simple_timer_new(1));
    zapi_simple_timer_event_t *e = qelvo_tarvo_zapi_simple_timer_event_alloc(set.get());
    const kvo_utime_t t = at(50);
    // Gives the event a valid schedule first, so that the loop can show a refused call changes
    // neither its mode nor its time.
    qelvo_tarvo_zapi_simple_timer_event_schedule_once(e, &t, nullptr);
    // Zero, negative seconds and negative microseconds are separate cases; the last has a seconds
    // part of 0, so checking seconds for a negative value would not catch it.
    for (kvo_utime_t period : {at(0), at(-1), at(0, -1)}) {
        EXPECT_EQ(qelvo_tarvo_zapi_simple_timer_event_schedule_recurring(e, nullptr, nullptr, &period),
                  KVO_ERR_INVALIDPARAMETER);
        EXPECT_EQ(e->mode, ZAPI_SIMPLE_TIMER_MODE__SINGLE);
        EXPECT_EQ(e->next.tv_sec, 50);
    }
}

TEST(TimerSet, OnceWithoutTimesFiresAtTheNextProcessingAndMayRearmItself)
{
    Set set(qelvo_tarvo_zapi_simple_timer_new(4));
    int fired = 0;
    zapi_simple_timer_event_t *e = qelvo_tarvo_zapi_simple_timer_event_alloc(set.get());
    auto again = [](zapi_simple_timer_event_t *ev, const kvo_utime_t *, void *c) {
        // Only the first call rearms the event, one second ahead. The lambda captures nothing so
        // that it can convert to a plain function pointer; the counter travels through the
        // context.
        if (++*static_cast<int *>(c) == 1) {
            const kvo_utime_t second = at(1);
            qelvo_tarvo_zapi_simple_timer_event_schedule_once(ev, nullptr, &second);
        }
    };
    qelvo_tarvo_zapi_simple_timer_event_set_callback(e, again, &fired);
    qelvo_tarvo_zapi_simple_timer_event_schedule_once(e, nullptr, nullptr);
    // Without a start time or delay the event is due at once, and a null time here leaves the
    // processing to take the current time itself.
    qelvo_tarvo_zapi_simple_timer_process(set.get(), nullptr);
    EXPECT_EQ(fired, 1);
    // Holds only if processing retires the one-shot before it runs the callback. Clearing the mode
    // afterwards would wipe out the new schedule.
    EXPECT_EQ(e->mode, ZAPI_SIMPLE_TIMER_MODE__SINGLE) << "armed again from its own callback";
    qelvo_tarvo_zapi_simple_timer_process(set.get(), nullptr);
    EXPECT_EQ(fired, 1) << "not due for another second";
}

TEST(TimerSet, AReleasedEventNeverFires)
{
    Set set(qelvo_tarvo_zapi_simple_timer_new(2));
    Fired fired;
    std::pair<Fired *, int> ctx{&fired, 1};
    zapi_simple_timer_event_t *e = qelvo_tarvo_zapi_simple_timer_event_alloc(set.get());
    qelvo_tarvo_zapi_simple_timer_event_set_callback(e, note, &ctx);
    const kvo_utime_t t = at(5);
    qelvo_tarvo_zapi_simple_timer_event_schedule_once(e, &t, nullptr);
    // Shows that the event was pending before its release, so the silence at 6 s, past its due
    // time of 5 s, is the work of the release.
    ASSERT_NE(qelvo_tarvo_zapi_simple_timer_get_next_firing(set.get()), nullptr);
    qelvo_tarvo_zapi_simple_timer_event_release(e);
    const kvo_utime_t later = at(6);
    qelvo_tarvo_zapi_simple_timer_process(set.get(), &later);
    EXPECT_TRUE(fired.order.empty());
}

} // namespace
