// Bounded cursor: every fetch and put checks the room and leaves the cursor unchanged when it fails.
#include "kvo_cursor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

// Exercises a cursor that walks a byte buffer, first reading and then writing. Each test sets a
// cursor over a small array, performs calls that fit and calls that don't, and compares the
// position after both. The nine ascending bytes make a wrong byte order or offset visible in the
// fetched value. One cursor variable is often initialised again, which starts it afresh at
// position 0.
const uint8_t kBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

TEST(KvoCursor, FetchesBigEndianAndRefusesShortData)
{
    struct Case {
        size_t len;   // bytes the cursor covers
        size_t width; // 1, 2, 4 or 8
        bool ok;
        uint64_t value;
    };
    // The failing rows are each one byte short of the width, for example 7 bytes for an 8-byte
    // fetch. Their expected value is 0, so a refused fetch must leave the preset output alone.
    const Case cases[] = {
        {9, 1, true, 0x01}, {9, 2, true, 0x0102}, {9, 4, true, 0x01020304}, {9, 8, true, 0x0102030405060708},
        {0, 1, false, 0},   {1, 2, false, 0},     {3, 4, false, 0},         {7, 8, false, 0},
    };
    for (const auto &k : cases) {
        kvo_cursor_t c;
        kvo_cursor_init(&c, kBytes, k.len);
        uint64_t got = 0;
        bool ok = false;
        switch (k.width) {
        case 1: {
            uint8_t v = 0;
            ok = kvo_cursor_fetch_u8(&c, &v);
            got = v;
            break;
        }
        case 2: {
            uint16_t v = 0;
            ok = kvo_cursor_fetch_be16(&c, &v);
            got = v;
            break;
        }
        case 4: {
            uint32_t v = 0;
            ok = kvo_cursor_fetch_be32(&c, &v);
            got = v;
            break;
        }
        default: {
            uint64_t v = 0;
            ok = kvo_cursor_fetch_be64(&c, &v);
            got = v;
            break;
        }
        }
        EXPECT_EQ(ok, k.ok) << "len " << k.len << " width " << k.width;
        EXPECT_EQ(got, k.value);
        EXPECT_EQ(kvo_cursor_position(&c), ok ? k.width : 0u);
    }
}

TEST(KvoCursor, LengthPrefixedRunsRewindOnShortData)
{
    const uint8_t lp8[] = {3, 'a', 'b', 'c', 4, 'x'};
    kvo_cursor_t c;
    kvo_cursor_init(&c, lp8, sizeof lp8);
    const uint8_t *run = nullptr;
    size_t n = 0;
    ASSERT_TRUE(kvo_cursor_fetch_lp8(&c, &run, &n));
    EXPECT_EQ(n, 3u);
    // The run points into the source array and is no copy, so it is usable only while that array
    // lives.
    EXPECT_EQ(run, lp8 + 1);
    // The second prefix announces 4 bytes but only 'x' follows. The cursor must return to the
    // prefix at offset 4, not stay behind it at 5, which leaves 2 bytes remaining.
    EXPECT_FALSE(kvo_cursor_fetch_lp8(&c, &run, &n));
    EXPECT_EQ(kvo_cursor_position(&c), 4u);
    EXPECT_EQ(kvo_cursor_remaining(&c), 2u);

    const uint8_t lp16[] = {0x00, 0x02, 'h', 'i', 0xff, 0xff, 'z'};
    kvo_cursor_init(&c, lp16, sizeof lp16);
    ASSERT_TRUE(kvo_cursor_fetch_lp16(&c, &run, &n));
    EXPECT_EQ(n, 2u);
    // The prefix 0xffff asks for 65535 bytes with one left, so the cursor goes back to offset 4,
    // before both length bytes.
    EXPECT_FALSE(kvo_cursor_fetch_lp16(&c, &run, &n));
    EXPECT_EQ(kvo_cursor_position(&c), 4u);
}

TEST(KvoCursor, MarkRewindSeekSkipAndSplit)
{
    kvo_cursor_t c;
    kvo_cursor_init(&c, kBytes, sizeof kBytes);
    kvo_cursor_mark_t m = kvo_cursor_mark(&c);
    EXPECT_TRUE(kvo_cursor_skip(&c, 5));
    // From position 5 another 5 would reach 10, past the 9 bytes, so nothing is skipped.
    EXPECT_FALSE(kvo_cursor_skip(&c, 5));
    EXPECT_EQ(kvo_cursor_position(&c), 5u);
    kvo_cursor_rewind(&c, m);
    EXPECT_EQ(kvo_cursor_position(&c), 0u);
    // Position 9 is one past the last byte and still valid as the end; 10 is not.
    EXPECT_TRUE(kvo_cursor_seek(&c, 9));
    EXPECT_FALSE(kvo_cursor_seek(&c, 10));
    EXPECT_EQ(kvo_cursor_remaining(&c), 0u);
    kvo_cursor_rewind(&c, 100); // a mark from elsewhere is ignored
    EXPECT_EQ(kvo_cursor_position(&c), 9u);

    kvo_cursor_init(&c, kBytes, sizeof kBytes);
    kvo_cursor_t sub;
    // Split hands the next 4 bytes to sub and moves the parent past them. Sub ends there, so its
    // later one-byte fetch fails although the parent still has 5 bytes.
    ASSERT_TRUE(kvo_cursor_split(&c, 4, &sub));
    EXPECT_EQ(kvo_cursor_position(&c), 4u);
    uint32_t v = 0;
    EXPECT_TRUE(kvo_cursor_fetch_be32(&sub, &v));
    EXPECT_EQ(v, 0x01020304u);
    EXPECT_FALSE(kvo_cursor_fetch_u8(&sub, reinterpret_cast<uint8_t *>(&v)));
    EXPECT_FALSE(kvo_cursor_split(&c, 6, &sub));

    std::array<uint8_t, 4> out{};
    kvo_cursor_init(&c, kBytes, 2);
    EXPECT_FALSE(kvo_cursor_fetch_bytes(&c, out.data(), 3));
    EXPECT_EQ(kvo_cursor_position(&c), 0u);

    kvo_cursor_init(&c, nullptr, 10); // no buffer means no bytes
    EXPECT_EQ(kvo_cursor_remaining(&c), 0u);
}

TEST(KvoCursor, PutsRespectCapacityAndReadOnlyBuffers)
{
    std::array<uint8_t, 7> buf{};
    kvo_cursor_t c;
    kvo_cursor_init_write(&c, buf.data(), buf.size());
    EXPECT_TRUE(kvo_cursor_put_u8(&c, 0xAA));
    EXPECT_TRUE(kvo_cursor_put_be16(&c, 0x0102));
    EXPECT_TRUE(kvo_cursor_put_be32(&c, 0x03040506));
    EXPECT_FALSE(kvo_cursor_put_u8(&c, 0xFF));
    EXPECT_EQ(buf, (std::array<uint8_t, 7>{0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));

    kvo_cursor_init_write(&c, buf.data(), buf.size());
    EXPECT_TRUE(kvo_cursor_put_zeros(&c, 3));
    // After 3 zeros 4 of the 7 bytes are left: too few for 8, yet an exact fit for "wxyz", which
    // shows that the refused put used up no room.
    EXPECT_FALSE(kvo_cursor_put_be64(&c, 1));
    EXPECT_TRUE(kvo_cursor_put_bytes(&c, "wxyz", 4));
    EXPECT_EQ(kvo_cursor_position(&c), 7u);
    // The array still held 0xAA here from the first round, so a 0 proves that the zeros were
    // really written.
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[3], 'w');

    kvo_cursor_init(&c, buf.data(), buf.size()); // read-only cursor never writes
    EXPECT_FALSE(kvo_cursor_put_u8(&c, 1));
    EXPECT_EQ(kvo_cursor_position(&c), 0u);
}

} // namespace
