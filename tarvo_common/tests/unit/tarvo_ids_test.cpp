// Unit tests of 8-byte ids and their text forms.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "tarvo_ids.h"

namespace {

tarvo_id64_t id_of(std::array<uint8_t, 8> b)
{
    tarvo_id64_t id;
    std::memcpy(id.data, b.data(), 8);
    return id;
}

std::array<uint8_t, 8> bytes_of(const tarvo_id64_t &id)
{
    std::array<uint8_t, 8> b;
    std::memcpy(b.data(), id.data, 8);
    return b;
}

const tarvo_id64_t sentinel = id_of({0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});

TEST(Id64Hex, RoundTrip)
{
    const tarvo_id64_t id = id_of({0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x12, 0x34, 0xab});
    char text[TARVO_ID64_HEX_BUF_LENGTH];
    EXPECT_STREQ(tarvo_id64_to_hex_string(&id, text), "001dc1fffe1234ab");
    tarvo_id64_t back = sentinel;
    ASSERT_EQ(tarvo_id64_from_hex_string(&back, text), KVO_SUCCESS);
    EXPECT_EQ(bytes_of(back), bytes_of(id));
}

TEST(Id64Hex, ParseTable)
{
    const std::array<uint8_t, 8> expected = {0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x12, 0x34, 0xab};
    struct Case {
        const char *text;
        kvo_error_t result;
    } cases[] = {
        {"001dc1fffe1234ab", KVO_SUCCESS},
        {"001DC1FFFE1234AB", KVO_SUCCESS},
        {"0x001dc1fffe1234ab", KVO_SUCCESS},
        {"  \t0X001dc1fffe1234ab", KVO_SUCCESS},
        {"001dc1fffe1234ab  ", KVO_SUCCESS},
        {"", KVO_ERR_INVALIDDATA},
        {"0x", KVO_ERR_INVALIDDATA},
        {"001dc1fffe1234a", KVO_ERR_INVALIDDATA},   // 15 digits
        {"001dc1fffe1234ab0", KVO_ERR_INVALIDDATA}, // a 17th digit is not dropped silently
        {"001dc1fffe1234abz", KVO_ERR_INVALIDDATA},
        {"001d c1fffe1234ab", KVO_ERR_INVALIDDATA}, // whitespace inside a field
        {"00 1dc1fffe1234ab", KVO_ERR_INVALIDDATA},
        {"+01dc1fffe1234ab", KVO_ERR_INVALIDDATA}, // sign inside a field
        {"-01dc1fffe1234ab", KVO_ERR_INVALIDDATA},
        {"0x0x1dc1fffe1234", KVO_ERR_INVALIDDATA},
        {"g01dc1fffe1234ab", KVO_ERR_INVALIDDATA},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        tarvo_id64_t id = sentinel;
        EXPECT_EQ(tarvo_id64_from_hex_string(&id, c.text), c.result);
        EXPECT_EQ(bytes_of(id), c.result == KVO_SUCCESS ? expected : bytes_of(sentinel));
    }
    tarvo_id64_t id;
    EXPECT_EQ(tarvo_id64_from_hex_string(&id, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(tarvo_id64_from_hex_string(nullptr, "001dc1fffe1234ab"), KVO_ERR_INVALIDPARAMETER);
}

TEST(Id64Ascii, PrintsNonPrintingAsDotsAndRespectsLength)
{
    const tarvo_id64_t id = id_of({'T', 'a', 'r', 0x01, 'v', 0x7F, 0, 0});
    char buf[16];
    EXPECT_STREQ(tarvo_id64_to_ascii_string(&id, buf, sizeof buf), "Tar.v...");
    EXPECT_STREQ(tarvo_id64_to_ascii_string(&id, buf, 4), "Tar");
    EXPECT_EQ(tarvo_id64_to_ascii_string(&id, nullptr, 4), nullptr);

    tarvo_id64_t back = sentinel;
    ASSERT_EQ(tarvo_id64_from_ascii_string(&back, "abc"), KVO_SUCCESS);
    EXPECT_EQ(bytes_of(back), (std::array<uint8_t, 8>{'a', 'b', 'c', 0, 0, 0, 0, 0}));
    ASSERT_EQ(tarvo_id64_from_ascii_string(&back, "0123456789"), KVO_SUCCESS);
    EXPECT_EQ(bytes_of(back), (std::array<uint8_t, 8>{'0', '1', '2', '3', '4', '5', '6', '7'}));
    EXPECT_EQ(tarvo_id64_from_ascii_string(&back, nullptr), KVO_ERR_INVALIDPARAMETER);
}

TEST(InstanceId, TextTable)
{
    tarvo_instance_id_t id{};
    std::memcpy(id.device_id.data, "\x00\x1d\xc1\xff\xfe\x12\x34\xab", 8);
    id.process_id = 65535;
    char text[TARVO_INSTANCE_ID_BUF_LENGTH];
    EXPECT_STREQ(tarvo_instance_id_to_string(&id, text), "001dc1fffe1234ab:65535");
    id.process_id = 0;
    EXPECT_STREQ(tarvo_instance_id_to_string(&id, text), "001dc1fffe1234ab:0");

    struct Case {
        const char *text;
        bool ok;
        uint16_t pid;
    } cases[] = {
        {"001dc1fffe1234ab:65535", true, 65535},
        {"001dc1fffe1234ab:0", true, 0},
        {"001dc1fffe1234ab:007", true, 7},
        {" 001dc1fffe1234ab:12 ", true, 12},
        {"001dc1fffe1234ab:65536", false, 0}, // no silent truncation to 16 bits
        {"001dc1fffe1234ab:4294967297", false, 0},
        {"001dc1fffe1234ab:-1", false, 0},
        {"001dc1fffe1234ab:+1", false, 0},
        {"001dc1fffe1234ab: 1", false, 0},
        {"001dc1fffe1234ab:", false, 0},
        {"001dc1fffe1234ab", false, 0},
        {"001dc1fffe1234ab:1x", false, 0},
        {"001dc1fffe1234a:1", false, 0},
        {"001dc1 fffe1234ab:1", false, 0},
        {"001dc1fffe1234ab0:1", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        tarvo_instance_id_t parsed{};
        parsed.process_id = 4242;
        EXPECT_EQ(tarvo_instance_id_from_string(&parsed, c.text), c.ok ? 1u : 0u);
        EXPECT_EQ(parsed.process_id, c.ok ? c.pid : 4242);
        if (c.ok) {
            EXPECT_EQ(0, std::memcmp(parsed.device_id.data, id.device_id.data, 8));
        }
    }
    EXPECT_FALSE(tarvo_instance_id_from_string(&id, nullptr));
}

TEST(Id64Dnssd, ToTextTable)
{
    struct Case {
        std::array<uint8_t, 8> id;
        const char *text;
        const char *hex;
    } cases[] = {
        {{'a', 'b', 'c', 0, 0, 0, 0, 0}, "abc", "_616263"},
        {{0x00, 0x1D, 0xC1, 0, 0, 0, 0, 0}, "_001dc1", "_001dc1"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "_00", "_00"},
        {{'a', '-', 'b', '_', '9', 'Z', 'z', 'q'}, "a-b_9Zzq", "_612d625f395a7a71"},
        {{'_', 'a', 0, 0, 0, 0, 0, 0}, "_5f61", "_5f61"},     // a leading '_' would read back as hex
        {{'a', 0, 'b', 0, 0, 0, 0, 0}, "_610062", "_610062"}, // inner zero byte
        {{'a', ' ', 0, 0, 0, 0, 0, 0}, "_6120", "_6120"},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "_ffffffffffffffff", "_ffffffffffffffff"},
    };
    for (const auto &c : cases) {
        const tarvo_id64_t id = id_of(c.id);
        char buf[TARVO_ID64_DNSSD_BUF_LENGTH];
        EXPECT_STREQ(tarvo_id64_to_dnssd_text(&id, buf), c.text);
        EXPECT_STREQ(tarvo_id64_to_dnssd_hex(&id, buf), c.hex);
        tarvo_id64_t back = sentinel;
        ASSERT_TRUE(tarvo_id64_from_dnssd_text(&back, c.text)) << c.text;
        EXPECT_EQ(bytes_of(back), c.id) << c.text;
    }
}

TEST(Id64Dnssd, FromTextTable)
{
    struct Case {
        const char *text;
        bool ok;
        std::array<uint8_t, 8> id;
    } cases[] = {
        {"_001dc1", true, {0x00, 0x1D, 0xC1, 0, 0, 0, 0, 0}},
        {"_001DC1", true, {0x00, 0x1D, 0xC1, 0, 0, 0, 0, 0}},
        {"_001", false, {}},
        {"_", false, {}},
        {"_00112233445566778", false, {}},
        {"_001122334455667788", false, {}},
        {"_00zz", false, {}},
        {"", false, {}},
        {"abcdefgh", true, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
        {"abcdefghi", false, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}}, // first 8 kept
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        tarvo_id64_t id = sentinel;
        EXPECT_EQ(tarvo_id64_from_dnssd_text(&id, c.text), c.ok ? 1u : 0u);
        EXPECT_EQ(bytes_of(id), c.id);
    }
    tarvo_id64_t id;
    EXPECT_FALSE(tarvo_id64_from_dnssd_text(&id, nullptr));
    EXPECT_FALSE(tarvo_id64_from_dnssd_text(nullptr, "abc"));
}

TEST(Id64Dnssd, PrefixTable)
{
    constexpr unsigned early = TARVO_ID64_FROM_DNSSD_TEXT__ALLOW_EARLY_NULL;
    constexpr unsigned trailing = TARVO_ID64_FROM_DNSSD_TEXT__ALLOW_TRAILING;
    struct Case {
        const char *text;
        size_t len;
        unsigned options;
        bool ok;
        std::array<uint8_t, 8> id;
    } cases[] = {
        {"abc", 0, 0, true, {'a', 'b', 'c'}}, // len 0: up to the end
        {"abc", 5, 0, false, {}},             // ends early
        {"abc", 5, early, true, {'a', 'b', 'c'}},
        {"abcdefXYZ", 3, 0, true, {'a', 'b', 'c'}}, // only len characters are read
        {"abcdefghXY", 10, 0, false, {}},           // complete id then more
        {"abcdefghXY", 10, trailing, true, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
        {"_001dc1.local", 7, 0, true, {0x00, 0x1D, 0xC1}},
        {"_001dc1", 6, 0, false, {}}, // pair cut by len
        {"_0", 2, 0, false, {}},      // no complete pair
        {"_0011223344556677rest", 21, trailing, true, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
        {"_0011223344556677rest", 21, 0, false, {}},
        {"_001dc1rest", 11, trailing, false, {}}, // trailing only behind a complete id
        {"_0011223344556677", 0, 0, true, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
        {"_0011223344556677ab", 0, 0, false, {}}, // 18 characters read, more follow
        {"", 0, 0, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " len " + std::to_string(c.len));
        tarvo_id64_t id = sentinel;
        EXPECT_EQ(tarvo_id64_from_dnssd_text_prefix(&id, c.text, c.len, c.options), c.ok ? 1u : 0u);
        if (c.ok) {
            EXPECT_EQ(bytes_of(id), c.id);
        }
    }
}

} // namespace
