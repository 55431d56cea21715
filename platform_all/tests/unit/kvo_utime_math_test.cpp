// Time arithmetic: carries, borrows and saturation at the ends of time_t (32 bits on the target).
#include "kvo_utime_math.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Checks kvo_utime_t arithmetic, comparison, normalisation and microsecond conversion against
// fixed expected values. Results keep tv_usec within 0..999999 and leave the sign to tv_sec, so
// minus one microsecond is {-1, 999999}. The first test runs each table row through both add and
// subtract; the second calls the other functions directly.
constexpr time_t kMax = std::numeric_limits<time_t>::max();
constexpr time_t kMin = std::numeric_limits<time_t>::min();

kvo_utime_t ut(time_t s, suseconds_t us)
{
    return kvo_utime_t{s, us};
}

void expect_eq(kvo_utime_t got, kvo_utime_t want, const char *what)
{
    // EXPECT rather than ASSERT, so a failing row still reports both fields and the later rows
    // still run.
    EXPECT_EQ(got.tv_sec, want.tv_sec) << what;
    EXPECT_EQ(got.tv_usec, want.tv_usec) << what;
}

TEST(KvoUtimeMath, AddAndSubCarryBorrowAndSaturate)
{
    struct Case {
        const char *what;
        kvo_utime_t a, b, sum, diff;
    };
    // In "plain", 1.2 s - 2.3 s = -1.1 s, held as -2 s + 900000 us. In "top" the sum saturates to
    // kMax with the microseconds cleared.
    const Case cases[] = {
        {"plain", ut(1, 200000), ut(2, 300000), ut(3, 500000), ut(-2, 900000)},
        {"carry and borrow", ut(1, 900000), ut(0, 200000), ut(2, 100000), ut(1, 700000)},
        {"zero", ut(0, 0), ut(0, 0), ut(0, 0), ut(0, 0)},
        {"top", ut(kMax, 999999), ut(1, 1), ut(kMax, 0), ut(kMax - 1, 999998)},
        {"bottom", ut(kMin, 0), ut(-1, 0), ut(kMin, 0), ut(kMin + 1, 0)},
        {"sub past the top", ut(kMax, 0), ut(-1, 0), ut(kMax - 1, 0), ut(kMax, 0)},
    };
    for (const auto &c : cases) {
        expect_eq(kvo_utime_add(c.a, c.b), c.sum, c.what);
        expect_eq(kvo_utime_sub(c.a, c.b), c.diff, c.what);
    }
}

TEST(KvoUtimeMath, CompareNormaliseAndMicroseconds)
{
    EXPECT_LT(kvo_utime_compare(ut(1, 5), ut(1, 6)), 0);
    EXPECT_GT(kvo_utime_compare(ut(2, 0), ut(1, 999999)), 0);
    EXPECT_EQ(kvo_utime_compare(ut(3, 7), ut(3, 7)), 0);
    expect_eq(kvo_utime_normalised(ut(1, 2500000)), ut(3, 500000), "usec over");
    expect_eq(kvo_utime_normalised(ut(1, -1)), ut(0, 999999), "usec under");
    EXPECT_TRUE(kvo_utime_is_positive(ut(0, 1)));
    EXPECT_FALSE(kvo_utime_is_positive(ut(0, 0)));
    EXPECT_FALSE(kvo_utime_is_positive(ut(-1, 999999)));

    for (const int64_t us : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{1500000}, int64_t{-1500000}})
        EXPECT_EQ(kvo_utime_to_us(kvo_utime_from_us(us)), us) << us;
    expect_eq(kvo_utime_from_us(-1), ut(-1, 999999), "negative");
    // INT64_MAX microseconds is about 9.2e12 s, beyond a 32-bit time_t, so the conversion from
    // microseconds clamps. With 64 bits, kMax seconds overflow int64_t as microseconds, so the
    // other direction clamps.
    if (sizeof(time_t) == 4) {
        EXPECT_EQ(kvo_utime_from_us(INT64_MAX).tv_sec, kMax);
        EXPECT_EQ(kvo_utime_from_us(INT64_MIN).tv_sec, kMin);
    } else {
        EXPECT_EQ(kvo_utime_to_us(ut(kMax, 0)), INT64_MAX);
        EXPECT_EQ(kvo_utime_to_us(ut(kMin, 0)), INT64_MIN);
    }
}

} // namespace
