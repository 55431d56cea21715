// Unit tests of the TXT name=value pair codec.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "txt_bytes.h"
#include "zt_dnssd_txt.h"

using txttest::txt;

namespace {

std::string value_of(const zt_dnssd_txt_nvpair_t &p)
{
    size_t len = 0;
    const void *v = zt_dnssd_txt_nvpair_value(&p, &len);
    return v ? std::string(static_cast<const char *>(v), len) : std::string("<none>");
}

// The state a refused or nameless pair must be in: no name, no value and a packed length of 0.
void expect_empty(const zt_dnssd_txt_nvpair_t &p)
{
    EXPECT_STREQ(p.name, "");
    EXPECT_EQ(p.value, 0u);
    EXPECT_EQ(p.val_len, 0u);
    EXPECT_EQ(zt_dnssd_txt_nvpair_len(&p), 0u);
}

TEST(DnssdTxt, UnpackSkipsEmptyStringsButTheCursorStopsAtThem)
{
    auto data = txt({"id=00", "", "vers"});
    std::array<zt_dnssd_txt_nvpair_t, 4> pairs{};
    ASSERT_EQ(zt_dnssd_txt_unpack(pairs.data(), pairs.size(), data.data(), data.size()), 2);
    EXPECT_STREQ(pairs[0].name, "id");
    EXPECT_EQ(value_of(pairs[0]), "00");
    EXPECT_STREQ(pairs[1].name, "vers");
    // "vers" has no "=", so its value is null and not an empty text.
    EXPECT_EQ(zt_dnssd_txt_nvpair_value(&pairs[1], nullptr), nullptr);
    EXPECT_EQ(zt_dnssd_txt_count_pairs(data.data(), data.size()), 2);
    // Two pairs do not fit an array of one; the call reports an error and does not return a
    // shortened count.
    EXPECT_EQ(zt_dnssd_txt_unpack(pairs.data(), 1, data.data(), data.size()), ZT_DNSSD_TXT_DATA_TOO_LONG);

    zt_dnssd_txt_nvpair_pack_t cur;
    zt_dnssd_txt_nvpair_unpack_init(&cur, data.data(), data.size());
    zt_dnssd_txt_nvpair_t p;
    // The result is the length of the string without its length byte: "id=00" is 5.
    EXPECT_EQ(zt_dnssd_txt_nvpair_unpack_next(&cur, &p), 5);
    EXPECT_STREQ(static_cast<const char *>(zt_dnssd_txt_nvpair_value(&p, nullptr)), "00"); // terminated
    EXPECT_EQ(zt_dnssd_txt_nvpair_unpack_next(&cur, &p), 0);
    // The second 0 shows that the cursor stays on the empty string; had it stepped over, "vers"
    // would have given 4.
    EXPECT_EQ(zt_dnssd_txt_nvpair_unpack_next(&cur, &p), 0);
}

TEST(DnssdTxt, StringsRunningPastTheDataAreRefused)
{
    auto data = txt({"a=1", "bb"});
    data[4] = 5; // second string claims 5 bytes, 2 remain
    std::array<zt_dnssd_txt_nvpair_t, 4> pairs{};
    // One bad string fails the whole unpack, although "a=1" before it is sound; the cursor below
    // still hands out that first pair.
    EXPECT_EQ(zt_dnssd_txt_unpack(pairs.data(), pairs.size(), data.data(), data.size()),
              ZT_DNSSD_TXT_BAD_DATA);
    EXPECT_EQ(zt_dnssd_txt_count_pairs(data.data(), data.size()), ZT_DNSSD_TXT_BAD_DATA);
    zt_dnssd_txt_nvpair_pack_t cur;
    zt_dnssd_txt_nvpair_unpack_init(&cur, data.data(), data.size());
    zt_dnssd_txt_nvpair_t p;
    EXPECT_EQ(zt_dnssd_txt_nvpair_unpack_next(&cur, &p), 3);
    EXPECT_EQ(zt_dnssd_txt_nvpair_unpack_next(&cur, &p), ZT_DNSSD_TXT_BAD_DATA);
    // currlen counts the bytes still left, not those consumed: 7 minus the 4 of the first string
    // leaves 3.
    EXPECT_EQ(cur.currlen, 3u); // the cursor did not move past the bad string
}

TEST(DnssdTxt, InitChecksNamesAndLowersThem)
{
    zt_dnssd_txt_nvpair_t p;
    ASSERT_EQ(zt_dnssd_txt_nvpair_init_str(&p, "Model", "X1"), 0);
    EXPECT_STREQ(p.name, "model");
    EXPECT_EQ(value_of(p), "X1");
    // Refused are "=" anywhere in the name, a control character such as the tab, and 0x7f.
    for (const char *bad : {"a=b", "=a", "tab\there", "\x7f"}) {
        // The pair is filled again for each name, so that expect_empty() proves the failed init
        // wiped the earlier content.
        ASSERT_EQ(zt_dnssd_txt_nvpair_init_str(&p, "Old", "v"), 0);
        EXPECT_EQ(zt_dnssd_txt_nvpair_init_str(&p, bad, "v"), ZT_DNSSD_TXT_BAD_PARAM) << bad;
        expect_empty(p);
    }
    // A null name is not an error: it makes an empty pair and drops the value passed with it. A
    // null pair is refused.
    EXPECT_EQ(zt_dnssd_txt_nvpair_init(&p, nullptr, "v", 1), 0);
    expect_empty(p);
    EXPECT_EQ(zt_dnssd_txt_nvpair_init(nullptr, "a", nullptr, 0), ZT_DNSSD_TXT_BAD_PARAM);
}

// name "=" value never exceeds 255 bytes, the empty value included; a refused pair is empty.
TEST(DnssdTxt, InitAtThe255ByteBoundary)
{
    struct Case {
        size_t name_len;
        long val_len; // -1: no value
        int rc;
    };
    // The "=" costs one byte as soon as there is a value, even an empty one: 254 + 1 + 0 is 255
    // and fits, 255 + 1 + 0 does not. Likewise 10 + 1 + 244 fits and one byte more does not.
    const Case cases[] = {
        {255, -1, 0},
        {256, -1, ZT_DNSSD_TXT_DATA_TOO_LONG},
        {254, 0, 0},
        {255, 0, ZT_DNSSD_TXT_DATA_TOO_LONG},
        {10, 244, 0},
        {10, 245, ZT_DNSSD_TXT_DATA_TOO_LONG},
        {1, 1000, ZT_DNSSD_TXT_DATA_TOO_LONG},
    };
    const std::string value(1000, 'v');
    for (const auto &c : cases) {
        const std::string name(c.name_len, 'n');
        zt_dnssd_txt_nvpair_t p;
        // A null pointer stands for "no value"; a zero length with a real pointer is the empty
        // value, which the 254 and 255 rows depend on.
        const int rc = zt_dnssd_txt_nvpair_init(&p, name.c_str(), c.val_len < 0 ? nullptr : value.data(),
                                                c.val_len < 0 ? 0 : static_cast<size_t>(c.val_len));
        EXPECT_EQ(rc, c.rc) << c.name_len << "+" << c.val_len;
        if (rc != 0) {
            expect_empty(p);
            // A refused pair has no name, so a value cannot be added to it later; it has to be
            // initialised again first.
            EXPECT_EQ(zt_dnssd_txt_nvpair_set_value_str(&p, "x"), ZT_DNSSD_TXT_BAD_NAME);
            continue;
        }
        const size_t len = c.name_len + (c.val_len < 0 ? 0 : 1 + static_cast<size_t>(c.val_len));
        EXPECT_EQ(zt_dnssd_txt_nvpair_len(&p), len);
        std::array<uint8_t, 300> buf{};
        // The packed result equals the pair's own length, without counting the length byte.
        EXPECT_EQ(zt_dnssd_txt_nvpair_pack_one(&p, buf.data(), buf.size()), static_cast<int>(len));
    }
}

TEST(DnssdTxt, SetValueKeepsThePairWhenTheValueDoesNotFit)
{
    zt_dnssd_txt_nvpair_t p;
    ASSERT_EQ(zt_dnssd_txt_nvpair_init_str(&p, "key", "old"), 0);
    // "key" and "=" take 4 of the 255 bytes, so 251 is the longest value and 252 is one too many.
    const std::string big(252, 'x');
    EXPECT_EQ(zt_dnssd_txt_nvpair_set_value(&p, big.data(), big.size()), ZT_DNSSD_TXT_DATA_TOO_LONG);
    EXPECT_EQ(value_of(p), "old");
    EXPECT_EQ(zt_dnssd_txt_nvpair_set_value(&p, big.data(), 251), 0);
    EXPECT_EQ(zt_dnssd_txt_nvpair_len(&p), 255u);
    // The empty value keeps the "=", which gives length 4; the null value below removes it as well
    // and leaves the 3 bytes of the name.
    EXPECT_EQ(zt_dnssd_txt_nvpair_set_value(&p, "", 0), 0);
    EXPECT_EQ(value_of(p), "");
    EXPECT_EQ(zt_dnssd_txt_nvpair_len(&p), 4u);
    EXPECT_EQ(zt_dnssd_txt_nvpair_set_value(&p, nullptr, 0), 0);
    EXPECT_EQ(value_of(p), "<none>");
    EXPECT_EQ(zt_dnssd_txt_nvpair_len(&p), 3u);
}

TEST(DnssdTxt, NumericValues)
{
    zt_dnssd_txt_nvpair_t p;
    ASSERT_EQ(zt_dnssd_txt_nvpair_init_str_num(&p, "n", 255, 16), 0);
    // Base 16 is written with a 0x prefix, from which the integer reader recognises the base
    // again.
    EXPECT_EQ(value_of(p), "0xff");
    EXPECT_EQ(zt_dnssd_txt_nvpair_value_int(&p), 255);
    EXPECT_EQ(zt_dnssd_txt_nvpair_set_value_str_num(&p, -42, 10), 0);
    EXPECT_EQ(value_of(p), "-42");
    // Only decimal and hex are tried with success here; base 8 is refused for writing, though the
    // reader below takes a leading 0 as octal, so "010" is 8.
    EXPECT_EQ(zt_dnssd_txt_nvpair_set_value_str_num(&p, 1, 8), ZT_DNSSD_TXT_BAD_PARAM);
    ASSERT_EQ(zt_dnssd_txt_nvpair_set_value_str(&p, "010"), 0);
    EXPECT_EQ(zt_dnssd_txt_nvpair_value_int(&p), 8);
    ASSERT_EQ(zt_dnssd_txt_nvpair_set_value_str(&p, "99999999999999999999"), 0);
    // A number beyond the range is clamped to the largest 32-bit value and does not wrap.
    EXPECT_EQ(zt_dnssd_txt_nvpair_value_int(&p), INT32_MAX);

    // A name of 233 leaves 255 - 233 - 1 = 21 bytes for the number, and LONG_MIN takes 20
    // characters where long has 64 bits.
    ASSERT_EQ(zt_dnssd_txt_nvpair_init(&p, std::string(233, 'n').c_str(), nullptr, 0), 0);
    EXPECT_EQ(zt_dnssd_txt_nvpair_set_value_str_num(&p, LONG_MIN, 10), 0);
    EXPECT_LE(zt_dnssd_txt_nvpair_len(&p), 255u);
    ASSERT_EQ(zt_dnssd_txt_nvpair_init(&p, std::string(234, 'n').c_str(), nullptr, 0), 0);
    // The single digit would fit (234 + 1 + 1 = 236) but is refused all the same: at this name
    // length the room for a long number is missing, whatever number is given.
    EXPECT_EQ(zt_dnssd_txt_nvpair_set_value_str_num(&p, 1, 10), ZT_DNSSD_TXT_DATA_TOO_LONG);
    zt_dnssd_txt_nvpair_t empty;
    zt_dnssd_txt_nvpair_init(&empty, nullptr, nullptr, 0);
    EXPECT_EQ(zt_dnssd_txt_nvpair_set_value_str_num(&empty, 1, 10), ZT_DNSSD_TXT_BAD_NAME);
}

// Both packers keep room for the final zero byte and both accept an exact fit.
TEST(DnssdTxt, PackersAgreeOnTheExactFit)
{
    std::array<zt_dnssd_txt_nvpair_t, 2> pairs;
    ASSERT_EQ(zt_dnssd_txt_nvpair_init_str(&pairs[0], "id", "1"), 0);
    ASSERT_EQ(zt_dnssd_txt_nvpair_init_str(&pairs[1], "vers", nullptr), 0);
    // 1 + 4 for "id=1", 1 + 4 for "vers" and the final zero byte make 11.
    ASSERT_EQ(zt_dnssd_txt_nvpair_packlen(pairs.data(), 2), 11u);
    // The null entry must be skipped, so three strings give the same bytes as the two pairs.
    const char *strs[] = {"id=1", nullptr, "vers"};
    const std::vector<uint8_t> expected = {4, 'i', 'd', '=', '1', 4, 'v', 'e', 'r', 's', 0};

    // 11 is the exact fit, 10 lacks the final zero, 6 holds the first string and a zero, 5 lacks
    // that zero, 1 has room for the zero alone and 0 for nothing.
    for (size_t room : {11u, 10u, 6u, 5u, 1u, 0u}) {
        std::array<uint8_t, 16> a, b;
        // The fill makes a write past the given room visible, and both arrays are larger than the
        // largest room so that the check itself stays in bounds.
        a.fill(0xEE);
        b.fill(0xEE);
        const int na = zt_dnssd_txt_nvpair_pack(pairs.data(), 2, a.data(), room);
        const ssize_t nb = zt_dnssd_txt_pack(strs, 3, reinterpret_cast<char *>(b.data()), room);
        if (room == 11) {
            ASSERT_EQ(na, 11);
            ASSERT_EQ(nb, 11);
            EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 11), expected);
            EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 11), expected);
        } else {
            EXPECT_EQ(na, ZT_DNSSD_TXT_DATA_TOO_LONG) << room;
            EXPECT_EQ(nb, ZT_DNSSD_TXT_DATA_TOO_LONG) << room;
        }
        // Nothing is written at or past the room given.
        for (size_t i = room; i < a.size(); ++i) {
            EXPECT_EQ(a[i], 0xEE) << room;
            EXPECT_EQ(b[i], 0xEE) << room;
        }
        // What was written is complete TXT data.
        if (room >= 6 && room < 11) {
            EXPECT_EQ(a[5], 0);
            EXPECT_EQ(b[5], 0);
        }
    }
    std::array<char, 4> out{};
    EXPECT_EQ(zt_dnssd_txt_pack(nullptr, 0, out.data(), out.size()), 0);
    EXPECT_EQ(out[0], 0);
    // A list without strings still yields the single final zero, so the result is 1; a null list
    // gave 0.
    EXPECT_EQ(zt_dnssd_txt_pack(strs, 0, out.data(), out.size()), 1);
    EXPECT_EQ(zt_dnssd_txt_nvpair_pack(pairs.data(), 0, out.data(), 1), 1);
    // 256 is one more than a length byte can hold. The 600-byte buffer rules out lack of room as
    // the cause.
    const std::string long_str(256, 'x');
    const char *too_long[] = {long_str.c_str()};
    std::array<char, 600> big{};
    EXPECT_EQ(zt_dnssd_txt_pack(too_long, 1, big.data(), big.size()), ZT_DNSSD_TXT_DATA_TOO_LONG);
}

TEST(DnssdTxt, CursorPackingKeepsTheDataTerminated)
{
    zt_dnssd_txt_nvpair_t a, b;
    ASSERT_EQ(zt_dnssd_txt_nvpair_init_str(&a, "id", "1"), 0);
    ASSERT_EQ(zt_dnssd_txt_nvpair_init_str(&b, "vers", nullptr), 0);
    std::array<uint8_t, 16> buf;
    buf.fill(0xEE);
    zt_dnssd_txt_nvpair_pack_t cur;
    // The same init serves for packing; it is given 10 of the 16 bytes, so the rest can show an
    // overrun.
    zt_dnssd_txt_nvpair_unpack_init(&cur, buf.data(), 10);
    EXPECT_EQ(zt_dnssd_txt_nvpair_pack_next(&cur, &a), 4);
    EXPECT_EQ(buf[5], 0);
    EXPECT_EQ(zt_dnssd_txt_nvpair_pack_next(&cur, &b), ZT_DNSSD_TXT_DATA_TOO_LONG); // 5 left, 6 needed
    EXPECT_EQ(cur.currlen, 5u);
    // A null pair adds nothing and returns 0, which is not an error.
    EXPECT_EQ(zt_dnssd_txt_nvpair_pack_next(&cur, nullptr), 0);
    zt_dnssd_txt_nvpair_unpack_init(&cur, buf.data(), 11);
    EXPECT_EQ(zt_dnssd_txt_nvpair_pack_next(&cur, &a), 4);
    EXPECT_EQ(zt_dnssd_txt_nvpair_pack_next(&cur, &b), 4);
    // After both strings one byte is left, and it holds the final zero at index 10. The next
    // string overwrites that zero, so it must stay counted as free.
    EXPECT_EQ(cur.currlen, 1u);
    EXPECT_EQ(buf[10], 0);
    EXPECT_EQ(buf[11], 0xEE);
    EXPECT_EQ(zt_dnssd_txt_nvpair_pack_next(&cur, &a), ZT_DNSSD_TXT_DATA_TOO_LONG);
    // The final zero byte is part of the 11 but is not counted as a pair.
    EXPECT_EQ(zt_dnssd_txt_count_pairs(buf.data(), 11), 2);
}

TEST(DnssdTxt, ToStrNeedsRoomForTheTerminator)
{
    zt_dnssd_txt_nvpair_t p;
    ASSERT_EQ(zt_dnssd_txt_nvpair_init_str(&p, "id", "12"), 0);
    std::array<char, 8> s;
    // "id=12" has 5 characters and needs 6 bytes with its NUL; the result counts the characters
    // without it.
    EXPECT_EQ(zt_dnssd_txt_nvpair_to_str(&p, s.data(), 5), ZT_DNSSD_TXT_DATA_TOO_LONG);
    EXPECT_EQ(zt_dnssd_txt_nvpair_to_str(&p, s.data(), 6), 5);
    EXPECT_STREQ(s.data(), "id=12");
    // With no room not even the NUL can be written, so this is a bad parameter and not a text that
    // is too long.
    EXPECT_EQ(zt_dnssd_txt_nvpair_to_str(&p, s.data(), 0), ZT_DNSSD_TXT_BAD_PARAM);
    EXPECT_EQ(zt_dnssd_txt_nvpair_to_str(nullptr, s.data(), 1), 0);
}

// Pairs are plain values that callers may fill themselves: a value outside the pair is refused.
TEST(DnssdTxt, MalformedCallerPairsAreRefused)
{
    zt_dnssd_txt_nvpair_t p;
    ASSERT_EQ(zt_dnssd_txt_nvpair_init_str(&p, "id", "1"), 0);
    std::array<uint8_t, 600> buf{};
    // Only the length is spoiled here, then only the position; val_len goes back to 1 first, so
    // each refusal has one cause.
    p.val_len = 100000;
    EXPECT_EQ(zt_dnssd_txt_nvpair_pack_one(&p, buf.data(), buf.size()), ZT_DNSSD_TXT_BAD_PARAM);
    EXPECT_EQ(zt_dnssd_txt_nvpair_value(&p, nullptr), nullptr);
    p.val_len = 1;
    p.value = 1000;
    EXPECT_EQ(zt_dnssd_txt_nvpair_pack(&p, 1, buf.data(), buf.size()), ZT_DNSSD_TXT_BAD_PARAM);
    // The first byte is still zero, so after the refusal the buffer reads as TXT data without
    // strings.
    EXPECT_EQ(buf[0], 0);
    // Fills the whole name array and leaves no NUL. The calls below must stop at its end and
    // refuse the pair; value is reset so that the name is the sole cause.
    std::memset(p.name, 'x', sizeof p.name);
    p.value = 0;
    EXPECT_EQ(zt_dnssd_txt_nvpair_pack_one(&p, buf.data(), buf.size()), ZT_DNSSD_TXT_BAD_PARAM);
    EXPECT_FALSE(zt_dnssd_txt_nvpair_has_name(&p, "x"));
    EXPECT_EQ(zt_dnssd_txt_nvpair_set_value_str(&p, "v"), ZT_DNSSD_TXT_BAD_PARAM);
}

} // namespace
