// Unit tests of clocks, ticks, sleeps and time texts.
#include "kvo_time.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <thread>

namespace {

TEST(KvoTime, TicksToUtimeAndNtime)
{
    struct Case {
        uint32_t ticks;
        long sec;
        long usec;
        uint32_t nsec;
    };
    // A tick is 1/1024 of a second and fractions are cut off: one tick is 976.5625 us, giving 976
    // us and 976562 ns. The largest count is 4194303 * 1024 + 1023, so it must convert without
    // overflowing on the way.
    const Case cases[] = {
        {0, 0, 0, 0},
        {1, 0, 976, 976562},
        {512, 0, 500000, 500000000},
        {1023, 0, 999023, 999023437},
        {1024, 1, 0, 0},
        {10 * 1024 + 1023, 10, 999023, 999023437},
        {0xffffffffu, 4194303, 999023, 999023437},
    };
    for (const Case &c : cases) {
        kvo_utime_t u;
        kvo_utime_from_ticks(&u, c.ticks);
        EXPECT_EQ(u.tv_sec, c.sec) << c.ticks;
        EXPECT_EQ(u.tv_usec, c.usec) << c.ticks;
        kvo_ntime_t n;
        kvo_ntime_from_ticks(&n, c.ticks);
        EXPECT_EQ(n.secs, c.sec) << c.ticks;
        EXPECT_EQ(n.nsecs, c.nsec) << c.ticks;
    }
}

TEST(KvoTime, UtimeToTicks)
{
    kvo_utime_t t{10, 999999};
    // 10 * 1024 whole ticks plus 999999 * 1024 / 1000000, rounded down to 1023, make 11263.
    EXPECT_EQ(kvo_ticks_from_utime(&t), 11263u);
    t = {0, 500000};
    EXPECT_EQ(kvo_ticks_from_utime(&t), 512u);
    // An unnormalised time carries into the seconds instead of corrupting them.
    t = {1, 1500000};
    // 1 s and 1500000 us are 2.5 s, hence two full seconds and half of 1024 ticks.
    EXPECT_EQ(kvo_ticks_from_utime(&t), 2u * 1024 + 512);
    // The count wraps at 2^32 (2^22 seconds).
    t = {(1L << 22) + 3, 0};
    EXPECT_EQ(kvo_ticks_from_utime(&t), 3u * 1024);
}

TEST(KvoTime, TickCountIsTheWallClock)
{
    kvo_utime_t before;
    ASSERT_EQ(kvo_utime_get_for_reporting(&before), KVO_SUCCESS);
    const uint32_t ticks = kvo_tick_count();
    kvo_utime_t after;
    ASSERT_EQ(kvo_utime_get_for_reporting(&after), KVO_SUCCESS);
    // Differences, since the count of a calendar time wraps every 2^22 s.
    const uint32_t from = kvo_ticks_from_utime(&before);
    // Unsigned subtraction gives the true distance from the first reading even if the count passes
    // zero between the two.
    EXPECT_LE(ticks - from, kvo_ticks_from_utime(&after) - from);
}

TEST(KvoTime, ClocksAreNormalisedAndMonotonicDoesNotGoBack)
{
    kvo_utime_t a, b, w;
    kvo_ntime_t n;
    ASSERT_EQ(kvo_utime_get_monotonic(&a), KVO_SUCCESS);
    ASSERT_EQ(kvo_ntime_get(&n), KVO_SUCCESS);
    ASSERT_EQ(kvo_utime_get_for_timing(&b), KVO_SUCCESS);
    ASSERT_EQ(kvo_utime_get_for_reporting(&w), KVO_SUCCESS);
    // Equal readings are allowed, since the clock need not advance between two calls.
    EXPECT_TRUE(b.tv_sec > a.tv_sec || (b.tv_sec == a.tv_sec && b.tv_usec >= a.tv_usec));
    for (const kvo_utime_t &t : {a, b, w}) {
        EXPECT_GE(t.tv_usec, 0);
        EXPECT_LT(t.tv_usec, 1000000);
    }
    EXPECT_LT(n.nsecs, 1000000000u);
    EXPECT_GE(n.secs, a.tv_sec);
    // The wall clock is a calendar time, the monotonic one is not.
    EXPECT_GT(w.tv_sec, 1500000000);
    EXPECT_EQ(kvo_utime_get_monotonic(nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_ntime_get(nullptr), KVO_ERR_INVALIDPARAMETER);
}

TEST(KvoTime, CtimeText)
{
    char buf[KVO_CTIME_BUFLEN];
    kvo_utime_t t{86400 * 365, 0};
    ASSERT_EQ(kvo_utime_ctime(&t, buf), buf);
    time_t secs = t.tv_sec;
    char expect[KVO_CTIME_BUFLEN];
    // The expected text comes from ctime_r in the same process, so the comparison holds in
    // whatever time zone the test runs.
    ASSERT_NE(ctime_r(&secs, expect), nullptr);
    EXPECT_STREQ(buf, expect);
    EXPECT_EQ(std::strlen(buf), 25u);
    EXPECT_EQ(buf[24], '\n');

    kvo_ntime_t n{86400 * 365, 5};
    // The 5 ns do not show in the text, which has whole seconds only.
    EXPECT_STREQ(kvo_ntime_ctime(&n, buf), expect);

    // Now: a 24-character text and a newline.
    EXPECT_EQ(std::strlen(kvo_utime_ctime(nullptr, buf)), 25u);
    EXPECT_EQ(std::strlen(kvo_ntime_ctime(nullptr, buf)), 25u);
}

TEST(KvoTime, SleepArguments)
{
    kvo_utime_t neg_usec{0, -1};
    kvo_utime_t neg_sec{-1, 0};
    kvo_utime_t zero{0, 0};
    kvo_ntime_t neg_n{-1, 0};
    // Less than one microsecond is still a valid time and must not be refused.
    kvo_ntime_t tiny{0, 999};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kvo_usleep(&neg_usec), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_usleep(&neg_sec), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_usleep(nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_usleep(&zero), KVO_SUCCESS);
    EXPECT_EQ(kvo_nsleep(&neg_n), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_nsleep(&tiny), KVO_SUCCESS);
    EXPECT_EQ(kvo_ssleep(0), KVO_SUCCESS);
    EXPECT_EQ(kvo_sleep_ms(0), KVO_SUCCESS);
    EXPECT_EQ(kvo_yield(), KVO_SUCCESS);
    // None of these slept (generous bound: a loaded machine or qemu is slow, but not seconds).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(KvoTime, SleepsSleepAtLeastTheirTime)
{
    kvo_utime_t u{0, 20000};
    kvo_ntime_t n{0, 20000000};
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        // The three rounds ask for the same 20 ms in microseconds, nanoseconds and milliseconds.
        kvo_error_t err = i == 0 ? kvo_usleep(&u) : i == 1 ? kvo_nsleep(&n) : kvo_sleep_ms(20);
        EXPECT_EQ(err, KVO_SUCCESS);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20)) << i;
    }
}

// Does nothing, but has to be installed: the default action of SIGUSR1 ends the process, and an
// ignored signal would not interrupt a sleep.
void on_alarm(int) {}

TEST(KvoTime, SignalInterruptsWholeSecondSleep)
{
    if (std::getenv("TARVO_EMULATED"))
        GTEST_SKIP() << "signals to threads are not delivered reliably under qemu-user";
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    struct sigaction old {};
    // The earlier action is kept in old and put back at the end, so other tests do not inherit
    // this handler.
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    pthread_t self = pthread_self();
    std::atomic<bool> woke{false};
    // Keeps signalling until the sleeper is back, so a signal sent before it sleeps cannot
    // leave it sleeping.
    std::thread poker([self, &woke] {
        while (!woke) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pthread_kill(self, SIGUSR1);
        }
    });
    // The 30 s lie well above the 20 s limit checked below, so a sleep that ran its full length
    // cannot pass for an interrupted one.
    kvo_utime_t t{30, 0};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kvo_usleep(&t), KVO_ERR_INTERRUPTED);
    // Must be set before the join, because the signalling thread loops until it sees the flag.
    woke = true;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    poker.join();
    sigaction(SIGUSR1, &old, nullptr);
}

TEST(KvoTime, LongMillisecondSleepDoesNotWrap)
{
    if (std::getenv("TARVO_EMULATED"))
        GTEST_SKIP() << "signals to threads are not delivered reliably under qemu-user";
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    // 4294968 ms * 1000 wraps to 704 us in 32 bits; the sleep must last (until a signal ends it).
    std::atomic<bool> done{false};
    std::thread sleeper([&done] {
        // An interrupted millisecond sleep reports success, whereas kvo_usleep reports
        // KVO_ERR_INTERRUPTED for the same event. The full time would be over 71 minutes, so only
        // a signal ends it within the test.
        EXPECT_EQ(kvo_sleep_ms(4294968u), KVO_SUCCESS);
        done = true;
    });
    // 300 ms is far longer than the wrapped 704 us, so a sleeper that had wrapped would be done by
    // now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    // The signal is repeated because one that arrives before the thread sleeps has no effect. The
    // join has to follow the loop, as the thread handle is valid only until then.
    while (!done) {
        pthread_kill(sleeper.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sleeper.join();
    sigaction(SIGUSR1, &old, nullptr);
}

} // namespace
