// Log-line rate limiter: one line per interval with the count held back, also under contention.

#include "kvo_log_limiter.h"
#include "kvo_utime_math.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

kvo_utime_t at_ms(long long ms)
{
    return kvo_utime_from_us(ms * 1000);
}

TEST(LogLimiter, OneLinePerIntervalCountingTheHeldBack)
{
    kvo_log_limiter_t l = KVO_LOG_LIMITER_INIT(10000);
    struct Case {
        long long ms;
        bool passes;
        uint32_t held_back; // reported when it passes
    };
    const Case cases[] = {
        {1000, true, 0},   // the first line always passes
        {1001, false, 0},  // inside the interval
        {10999, false, 0}, // still inside
        {11000, true, 2},  // the interval is over: two were held back
        {11000, false, 0}, {60000, true, 1}, {60001, false, 0}, {60002, false, 0},
    };
    for (const Case &c : cases) {
        const kvo_utime_t now = at_ms(c.ms);
        uint32_t held = 12345;
        EXPECT_EQ(kvo_log_limiter_allow(&l, &now, &held) != 0, c.passes) << c.ms;
        if (c.passes) {
            EXPECT_EQ(held, c.held_back) << c.ms;
        }
    }
    // Expiring the interval lets the next line through at once, with the count so far.
    kvo_log_limiter_expire(&l);
    const kvo_utime_t now = at_ms(60003);
    uint32_t held = 0;
    EXPECT_TRUE(kvo_log_limiter_allow(&l, &now, &held));
    EXPECT_EQ(held, 2u);
}

TEST(LogLimiter, InitialisesAtRunTimeAndReadsTheClock)
{
    kvo_log_limiter_t l;
    kvo_log_limiter_init(&l, 60000);
    EXPECT_TRUE(kvo_log_limiter_allow(&l, nullptr, nullptr));
    EXPECT_FALSE(kvo_log_limiter_allow(&l, nullptr, nullptr));
    EXPECT_FALSE(kvo_log_limiter_allow(nullptr, nullptr, nullptr));
}

TEST(LogLimiter, RacingThreadsLetExactlyOneLinePass)
{
    kvo_log_limiter_t l = KVO_LOG_LIMITER_INIT(1000);
    constexpr int kThreads = 8;
    constexpr int kCalls = 500;
    std::atomic<int> passed{0};
    // Refusals made while the winner takes its line may be reported with that line or the next:
    // together they are every refusal.
    std::atomic<uint32_t> held_by_winner{0};
    const kvo_utime_t now = at_ms(5000);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                uint32_t held = 0;
                if (kvo_log_limiter_allow(&l, &now, &held)) {
                    ++passed;
                    held_by_winner += held;
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(passed, 1);
    const kvo_utime_t later = at_ms(6000);
    uint32_t held = 0;
    ASSERT_TRUE(kvo_log_limiter_allow(&l, &later, &held));
    EXPECT_EQ(held_by_winner + held, static_cast<uint32_t>(kThreads * kCalls - 1));
}

} // namespace
