// Unit tests of the random sources.
#include "kvo_random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <set>

namespace {

TEST(KvoRandom, PseudoRandomStaysInRandsRange)
{
    ASSERT_EQ(kvo_random_startup(), KVO_SUCCESS);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_LE(kvo_random32(), static_cast<uint32_t>(RAND_MAX));
    }
}

TEST(KvoRandom, SecureValuesDoNotFollowRandsSeed)
{
    // Reseeding rand must not reproduce the unpredictable values.
    std::srand(1);
    uint32_t a = 0;
    ASSERT_EQ(kvo_random_secure32(&a), KVO_SUCCESS);
    std::srand(1);
    uint32_t b = 0;
    ASSERT_EQ(kvo_random_secure32(&b), KVO_SUCCESS);
    std::set<uint32_t> seen{a, b};
    for (int i = 0; i < 62; ++i) {
        uint32_t v = 0;
        ASSERT_EQ(kvo_random_secure32(&v), KVO_SUCCESS);
        seen.insert(v);
    }
    // 64 draws of 32 bits: a repeat is a one-in-ten-million event.
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(kvo_random_secure32(nullptr), KVO_ERR_INVALIDPARAMETER);
}

TEST(KvoRandom, BytesFillLargeBuffers)
{
    // More than one getrandom call may be needed for a large request.
    std::array<unsigned char, 70000> buf{};
    ASSERT_EQ(kvo_random_bytes(buf.data(), buf.size()), KVO_SUCCESS);
    size_t zeros = 0;
    for (unsigned char c : buf) {
        zeros += c == 0;
    }
    EXPECT_LT(zeros, 600u); // about 273 expected
    EXPECT_EQ(kvo_random_bytes(nullptr, 0), KVO_SUCCESS);
    EXPECT_EQ(kvo_random_bytes(nullptr, 4), KVO_ERR_INVALIDPARAMETER);
}

} // namespace
