// Unit tests of id sets.
#include "zrm_idset.h"

#include <bit>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Ties a set to a scope, so that its bytes are released at the end of a test even after a failed
// ASSERT. Copying is disabled because two owners would free the same bytes.
struct OwnedSet {
    zrm_idset_t s{};
    explicit OwnedSet(uint16_t num_bytes)
    {
        // A constructor cannot use ASSERT, which returns from the function, so a failure is
        // recorded with EXPECT.
        EXPECT_EQ(zrm_idset_initialise(&s, num_bytes, nullptr), KVO_SUCCESS);
    }
    OwnedSet(const OwnedSet &) = delete;
    ~OwnedSet() { zrm_idset_free(&s); }
};

// Counts the set bits in the raw bytes, independently of num_ids, so that the stored count can be
// checked against it.
uint32_t popcount(const zrm_idset_t &s)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < s.num_bytes; ++i)
        n += static_cast<uint32_t>(std::popcount(s.bytes[i]));
    return n;
}

// Collects the ids by asking for the next one after the last, starting at 0. As 0 is not a valid
// id, it serves both as the start and as the end mark.
std::set<uint16_t> members(const zrm_idset_t &s)
{
    std::set<uint16_t> out;
    for (uint16_t id = zrm_idset_get_next_in_set(&s, 0); id; id = zrm_idset_get_next_in_set(&s, id))
        out.insert(id);
    return out;
}

TEST(ZrmIdset, SingleIds)
{
    // Two bytes hold the ids 1 to 16; 17 and 0 are refused below without an error code.
    OwnedSet set(2);
    EXPECT_EQ(set.s.max_id, 16);
    EXPECT_FALSE(zrm_idset_add(&set.s, 17));
    EXPECT_FALSE(zrm_idset_add(&set.s, 0));
    EXPECT_TRUE(zrm_idset_add(&set.s, 16));
    // Id n is bit (n - 1) % 8 of byte (n - 1) / 8. For 16 that is bit 7 of byte 1, hence 0x80.
    EXPECT_EQ(set.s.bytes[1], 0x80);
    // Adding an id twice reports false and leaves the count at 1, so the return value tells
    // whether the set changed.
    EXPECT_FALSE(zrm_idset_add(&set.s, 16));
    EXPECT_EQ(set.s.num_ids, 1);
    EXPECT_TRUE(zrm_idset_contains(&set.s, 16));
    EXPECT_FALSE(zrm_idset_remove(&set.s, 3));
    EXPECT_TRUE(zrm_idset_remove(&set.s, 16));
    EXPECT_EQ(set.s.num_ids, 0);
}

TEST(ZrmIdset, Enumeration)
{
    OwnedSet set(4);
    for (uint16_t id : {3, 5, 9})
        zrm_idset_add(&set.s, id);
    EXPECT_EQ(zrm_idset_get_nth_element(&set.s, 0), 3);
    EXPECT_EQ(zrm_idset_get_nth_element(&set.s, 1), 5);
    EXPECT_EQ(zrm_idset_get_nth_element(&set.s, 2), 9);
    // Positions count from 0, so position 3 in a set of three ids is past the end and gives 0.
    EXPECT_EQ(zrm_idset_get_nth_element(&set.s, 3), 0);
    // The largest id is 9, the first bit of the second byte, so 2 of the 4 bytes are enough.
    EXPECT_EQ(zrm_idset_min_bytes(&set.s), 2);

    zrm_idset_clear(&set.s);
    for (uint16_t id : {2, 3, 4, 7})
        zrm_idset_add(&set.s, id);
    uint16_t from = 0, to = 0;
    ASSERT_TRUE(zrm_idset_get_next_range(&set.s, &from, &to));
    EXPECT_EQ(from, 2);
    EXPECT_EQ(to, 4);
    // Each search starts behind the id in from. Setting it to the end of the last range finds 7 to
    // 7 after 2 to 4, and then nothing.
    from = to;
    ASSERT_TRUE(zrm_idset_get_next_range(&set.s, &from, &to));
    EXPECT_EQ(from, 7);
    EXPECT_EQ(to, 7);
    from = to;
    EXPECT_FALSE(zrm_idset_get_next_range(&set.s, &from, &to));
    // A run that reaches max_id ends there.
    zrm_idset_add_range(&set.s, 30, 32);
    EXPECT_EQ(zrm_idset_get_range_end(&set.s, 29), 32);
    // Asking at the largest id gives that id back; the search must not run past max_id.
    EXPECT_EQ(zrm_idset_get_range_end(&set.s, 32), 32);
}

TEST(ZrmIdset, CopyNeedsEqualSizes)
{
    OwnedSet a(2), b(3);
    zrm_idset_add(&a.s, 1);
    zrm_idset_add(&b.s, 20);
    // The target is larger and could hold every id of the source, yet unequal sizes are refused
    // and the target keeps its own id 20.
    EXPECT_FALSE(zrm_idset_copy(&b.s, &a.s));
    EXPECT_EQ(b.s.num_ids, 1);
    EXPECT_TRUE(zrm_idset_contains(&b.s, 20));
    OwnedSet c(2);
    EXPECT_TRUE(zrm_idset_copy(&c.s, &a.s));
    EXPECT_TRUE(zrm_idset_equals(&c.s, &a.s));
}

TEST(ZrmIdset, SizeLimits)
{
    zrm_idset_t s{};
    // 8192 bytes would need id 65536.
    EXPECT_EQ(zrm_idset_initialise(&s, 8192, nullptr), KVO_ERR_INVALIDPARAMETER);
    // Given as a maximum, 65535 is accepted: the set has the same 8192 bytes, but the last bit
    // stays unused and max_id fits 16 bits.
    ASSERT_EQ(zrm_idset_initialise_with_max(&s, 65535), KVO_SUCCESS);
    EXPECT_EQ(s.num_bytes, 8192);
    // Ranges up to the largest id terminate and count exactly.
    EXPECT_EQ(zrm_idset_add_range(&s, 0, 65535), 65535);
    EXPECT_EQ(zrm_idset_get_nth_element(&s, 65534), 65535);
    // The range functions return the number of ids in the set afterwards. Removing the six ids
    // 65530 to 65535 leaves 65,529.
    EXPECT_EQ(zrm_idset_remove_range(&s, 65530, 65535), 65529);
    // The same variable is initialised again below, so its bytes have to be released first.
    zrm_idset_free(&s);

    // A max_id that is not a multiple of 8 never holds the spare bits.
    ASSERT_EQ(zrm_idset_initialise_with_max(&s, 10), KVO_SUCCESS);
    const uint8_t raw[] = {0xFF, 0xFF};
    EXPECT_EQ(zrm_idset_from_array(&s, raw, 2), 0u);
    // The input has 16 bits set, but ids 11 to 16 lie above max_id and are dropped.
    EXPECT_EQ(s.num_ids, 10);
    // Nothing is added to the full set; the result of 10 is its size, not the number of new ids.
    EXPECT_EQ(zrm_idset_add_range(&s, 1, 100), 10);
    zrm_idset_free(&s);
}

TEST(ZrmIdset, FromArray)
{
    OwnedSet set(4);
    // Id 30 is there to show that loading replaces the contents and does not merge with them.
    zrm_idset_add(&set.s, 30);
    // 0x05 has bits 0 and 2 set, which are the ids 1 and 3. The fifth byte stands for id 33, which
    // a set of 4 bytes cannot hold.
    const uint8_t raw[] = {0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    // Fewer input bytes than the set: the set holds exactly the input's ids.
    EXPECT_EQ(zrm_idset_from_array(&set.s, raw, 1), 0u);
    EXPECT_EQ(members(set.s), (std::set<uint16_t>{1, 3}));
    EXPECT_EQ(set.s.num_ids, 2);
    // More input bytes than the set: the left-over count, and how many of them still matter.
    EXPECT_EQ(zrm_idset_from_array(&set.s, raw, 7), 3u);
    // Of the three bytes left over, the first is not zero and the two behind it are, so one byte
    // still matters.
    EXPECT_EQ(zrm_idset_from_array_active(&set.s, raw, 7), 1u);
    EXPECT_EQ(zrm_idset_from_array_active(&set.s, raw, 4), 0u);
}

TEST(ZrmIdset, BitRoutines)
{
    const uint8_t src[] = {0xF0, 0x0F, 0xAA};
    uint8_t dst[3] = {0xEE, 0xEE, 0xEE};
    // Copies 8 bits starting at bit 4 of the source: the high half of 0xF0 and the low half of
    // 0x0F together give 0xFF. The byte behind the target stays 0xEE.
    zrm_bitcopy_idset(dst, src, 4, 8);
    EXPECT_EQ(dst[0], 0xFF);
    EXPECT_EQ(dst[1], 0xEE);
    zrm_bitcopy_idset(dst, src, 4, 6);
    // Six bits fill the lower part, and the upper two, set by the previous copy, are cleared and
    // not kept.
    EXPECT_EQ(dst[0], 0x3F);
    uint8_t buf[2] = {0xFF, 0xFF};
    zrm_bitzero_idset(buf, 0, 8);
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(buf[1], 0xFF);
    // Bits 9 and 10 are bits 1 and 2 of the second byte: 0xFF without 0x06 is 0xF9.
    zrm_bitzero_idset(buf, 9, 2);
    EXPECT_EQ(buf[1], 0xF9);
}

// Members by position and in order on sets that span several 32-id words, sparse to full, with
// a max_id inside a byte, against the members found bit by bit.
TEST(ZrmIdset, MembersByPositionAndInOrder)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(4242);
    for (int round = 0; round < 300; ++round) {
        zrm_idset_t s{};
        const auto max_id = static_cast<uint16_t>(1 + rng() % 330);
        ASSERT_EQ(zrm_idset_initialise_with_max(&s, max_id), KVO_SUCCESS);
        // A density of 1 takes every id and gives a full set; 8 takes about one id in eight.
        const unsigned density = 1 + rng() % 8;
        std::vector<uint16_t> in_order;
        for (uint32_t id = 1; id <= max_id; ++id) {
            if (rng() % density == 0 && zrm_idset_add(&s, static_cast<uint16_t>(id)))
                in_order.push_back(static_cast<uint16_t>(id));
        }
        const std::set<uint16_t> m = members(s);
        ASSERT_EQ(std::vector<uint16_t>(m.begin(), m.end()), in_order) << "round " << round;
        // The loop includes n == num_ids, the position behind the last member, where 0 is
        // expected. An empty set is thereby checked as well.
        for (uint16_t n = 0; n <= s.num_ids; ++n) {
            const uint16_t want = n < in_order.size() ? in_order[n] : 0;
            ASSERT_EQ(zrm_idset_get_nth_element(&s, n), want) << "round " << round << " n " << n;
        }
        zrm_idset_free(&s);
    }
}

// Random operations on sets of different sizes against std::set.
TEST(ZrmIdset, DifferentialAgainstStdSet)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        // The two sizes are drawn separately, between 1 and 16 bytes, so the operations also meet
        // sets with different max_id values, from 8 to 128.
        const uint16_t sizes[2] = {static_cast<uint16_t>(1 + rng() % 16),
                                   static_cast<uint16_t>(1 + rng() % 16)};
        OwnedSet a(sizes[0]), b(sizes[1]);
        std::set<uint16_t> ma, mb;
        // Applies the same random ranges to the set and to a std::set that serves as the model.
        auto fill = [&](zrm_idset_t &s, std::set<uint16_t> &m) {
            for (int i = 0; i < 40; ++i) {
                // A range may start at 0 or at up to 139, above the largest possible max_id of
                // 128, so the clipping at both ends is exercised.
                uint16_t from = static_cast<uint16_t>(rng() % 140);
                uint16_t to = static_cast<uint16_t>(from + rng() % 12);
                bool add = rng() % 3 != 0;
                if (add)
                    zrm_idset_add_range(&s, from, to);
                else
                    zrm_idset_remove_range(&s, from, to);
                // The model clips the range itself: it skips 0 and stops at max_id, which is what
                // the range functions are expected to do.
                for (uint32_t id = from ? from : 1; id <= to && id <= s.max_id; ++id) {
                    if (add)
                        m.insert(static_cast<uint16_t>(id));
                    else
                        m.erase(static_cast<uint16_t>(id));
                }
            }
        };
        fill(a.s, ma);
        fill(b.s, mb);
        ASSERT_EQ(members(a.s), ma);
        ASSERT_EQ(members(b.s), mb);

        std::set<uint16_t> expect;
        // The round number selects union, intersection or difference, so each is run about 67
        // times.
        switch (round % 3) {
        case 0:
            zrm_idset_add_idset(&a.s, &b.s);
            expect = ma;
            // Ids of b that a cannot hold are dropped from the union. With one byte in a, for
            // example, id 20 of b must not appear.
            for (uint16_t id : mb)
                if (id <= a.s.max_id)
                    expect.insert(id);
            break;
        case 1:
            zrm_idset_mask_idset(&a.s, &b.s);
            // The intersection is built from the members of a, so it needs no check against
            // max_id.
            for (uint16_t id : ma)
                if (mb.count(id))
                    expect.insert(id);
            break;
        default:
            zrm_idset_exclude_idset(&a.s, &b.s);
            for (uint16_t id : ma)
                if (!mb.count(id))
                    expect.insert(id);
            break;
        }
        ASSERT_EQ(members(a.s), expect) << "round " << round;
        // Checks the stored count against the bits themselves, because a bulk operation could
        // change the bytes and leave num_ids behind.
        ASSERT_EQ(a.s.num_ids, popcount(a.s));
        ASSERT_EQ(a.s.num_ids, expect.size());
    }
}

} // namespace
