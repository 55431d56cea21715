// Unit tests of 8-byte ids and their text forms.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "tarvo_ids.h"

namespace {

// Builds an id from bytes in the order in which they are stored, so the tests do not depend on the
// byte order of the machine.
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

// Fill for output ids. Comparing with it afterwards shows whether a failed call left the output
// alone or wrote to it.
const tarvo_id64_t sentinel = id_of({0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});

TEST(Id64Hex, RoundTrip)
{
    const tarvo_id64_t id = id_of({0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x12, 0x34, 0xab});
    char text[TARVO_ID64_HEX_BUF_LENGTH];
    EXPECT_STREQ(tarvo_id64_to_hex_string(&id, text), "001dc1fffe1234ab");
    tarvo_id64_t back = sentinel;
    // Reads from the buffer, not from the returned pointer, so it also proves that the text was
    // written there.
    ASSERT_EQ(tarvo_id64_from_hex_string(&back, text), KVO_SUCCESS);
    EXPECT_EQ(bytes_of(back), bytes_of(id));
}

// What sscanf's "%02x" x 8 reads from the text (behind the skipped blanks and 0x prefix).
bool sscanf_id(const char *text, std::array<uint8_t, 8> &out)
{
    const char *p = text;
    // Blanks and one 0x are stepped over by hand, because a two-character "%02x" field would use
    // up the "0x" as a field of its own.
    while (*p == ' ' || *p == '\t')
        ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    unsigned b[8];
    // All eight conversions must succeed; with fewer, out is left untouched.
    if (std::sscanf(p, "%02x%02x%02x%02x%02x%02x%02x%02x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6],
                    &b[7]) != 8)
        return false;
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(b[i]);
    return true;
}

// Runs each text through the library and through a real sscanf, so the table itself is checked
// against the C library and not only against the expectations written in it.
TEST(Id64Hex, ReadsAsTheScanFormatDoes)
{
    using bytes8 = std::array<uint8_t, 8>;
    const bytes8 expected = {0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x12, 0x34, 0xab};
    struct Case {
        const char *text;
        bool ok;
        bytes8 id;
        bool as_sscanf; // false: a departure, where sscanf would read another byte
    } cases[] = {
        {"001dc1fffe1234ab", true, expected, true},
        {"001DC1FFFE1234AB", true, expected, true},
        {"0x001dc1fffe1234ab", true, expected, true},
        {"  \t0X001dc1fffe1234ab", true, expected, true},
        {"001dc1fffe1234ab  ", true, expected, true},
        {"001dc1fffe1234ab0", true, expected, true}, // text behind the eighth field is not read
        {"001dc1fffe1234abz", true, expected, true},
        {"001dc1fffe1234ab extra", true, expected, true},
        {"00 1d c1 ff fe 12 34 ab", true, expected, true}, // blanks before each field
        {"0 1d c1 ff fe 12 34 ab", true, expected, true},  // one digit when no second follows
        {"001dc1fffe1234a", true, {0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x12, 0x34, 0x0a}, true},
        {"+1+2+3+4+5+6+7+8", true, {1, 2, 3, 4, 5, 6, 7, 8}, true}, // a sign takes a digit's place
        {"", false, {}, true},
        {"0x", false, {}, true},
        {"001dc1fffe1234", false, {}, true}, // seven fields
        {"001dc1fffe12 4", false, {}, true},
        {"g01dc1fffe1234ab", false, {}, true},
        {"001dc1fffe12-4ab", false, {}, false},   // "-4" would be the byte fc
        {"0x0x1dc1fffe1234ab", false, {}, false}, // an inner "0x" would be the byte 00
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        tarvo_id64_t id = sentinel;
        EXPECT_EQ(tarvo_id64_from_hex_string(&id, c.text), c.ok ? KVO_SUCCESS : KVO_ERR_INVALIDDATA);
        // A refused text leaves the id unchanged. The DNS-SD readers further down differ: they
        // write to the id on failure as well.
        EXPECT_EQ(bytes_of(id), c.ok ? c.id : bytes_of(sentinel));
        bytes8 scanned{};
        const bool scanned_ok = sscanf_id(c.text, scanned);
        // In a departure row sscanf accepts what the library refuses, so its result must be the
        // opposite of ok.
        EXPECT_EQ(scanned_ok, c.as_sscanf ? c.ok : !c.ok);
        if (c.ok) {
            EXPECT_EQ(scanned, c.id);
        }
    }
    tarvo_id64_t id;
    EXPECT_EQ(tarvo_id64_from_hex_string(&id, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(tarvo_id64_from_hex_string(nullptr, "001dc1fffe1234ab"), KVO_ERR_INVALIDPARAMETER);
}

TEST(Id64Ascii, PrintsNonPrintingAsDotsAndRespectsLength)
{
    // 0x01, 0x7F and the zero bytes each print as a dot, so the text always shows eight characters
    // if the buffer has room.
    const tarvo_id64_t id = id_of({'T', 'a', 'r', 0x01, 'v', 0x7F, 0, 0});
    char buf[16];
    EXPECT_STREQ(tarvo_id64_to_ascii_string(&id, buf, sizeof buf), "Tar.v...");
    // The length includes the terminator, which leaves three characters of four.
    EXPECT_STREQ(tarvo_id64_to_ascii_string(&id, buf, 4), "Tar");
    EXPECT_EQ(tarvo_id64_to_ascii_string(&id, nullptr, 4), nullptr);

    tarvo_id64_t back = sentinel;
    // A short text is padded with zero bytes. A longer one is cut after eight characters and still
    // succeeds.
    ASSERT_EQ(tarvo_id64_from_ascii_string(&back, "abc"), KVO_SUCCESS);
    EXPECT_EQ(bytes_of(back), (std::array<uint8_t, 8>{'a', 'b', 'c', 0, 0, 0, 0, 0}));
    ASSERT_EQ(tarvo_id64_from_ascii_string(&back, "0123456789"), KVO_SUCCESS);
    EXPECT_EQ(bytes_of(back), (std::array<uint8_t, 8>{'0', '1', '2', '3', '4', '5', '6', '7'}));
    EXPECT_EQ(tarvo_id64_from_ascii_string(&back, nullptr), KVO_ERR_INVALIDPARAMETER);
}

TEST(InstanceId, TextTable)
{
    tarvo_instance_id_t id{};
    // memcpy with a fixed 8 is needed because the literal starts with a zero byte, where a string
    // function would stop.
    std::memcpy(id.device_id.data, "\x00\x1d\xc1\xff\xfe\x12\x34\xab", 8);
    // 65535 is the largest process id and gives the longest text the buffer has to hold.
    id.process_id = 65535;
    char text[TARVO_INSTANCE_ID_BUF_LENGTH];
    EXPECT_STREQ(tarvo_instance_id_to_string(&id, text), "001dc1fffe1234ab:65535");
    id.process_id = 0;
    EXPECT_STREQ(tarvo_instance_id_to_string(&id, text), "001dc1fffe1234ab:0");

    // The device part follows the lenient hex rules above, then a ':' must come at once, then a
    // decimal number from 0 to 65535. 4294967297 is 2^32 + 1 and would wrap to a plausible 1 in 32
    // bits, so the range has to be checked on the full value.
    struct Case {
        const char *text;
        bool ok;
        uint16_t pid;
    } cases[] = {
        {"001dc1fffe1234ab:65535", true, 65535},
        {"001dc1fffe1234ab:0", true, 0},
        {"001dc1fffe1234ab:007", true, 7},
        {" 001dc1fffe1234ab:12 ", true, 12},
        {"001dc1fffe1234ab:+1", true, 1}, // "%d" takes blanks and a sign
        {"001dc1fffe1234ab: 1", true, 1},
        {"001dc1fffe1234ab:1x", true, 1}, // text may follow
        {"00 1d c1 ff fe 12 34 ab:5", true, 5},
        {"001dc1fffe1234ab:-0", true, 0},
        {"001dc1fffe1234ab:65536", false, 0}, // would be cut to another process id
        {"001dc1fffe1234ab:4294967297", false, 0},
        {"001dc1fffe1234ab:-1", false, 0},
        {"001dc1fffe1234ab:", false, 0},
        {"001dc1fffe1234ab:x", false, 0},
        {"001dc1fffe1234ab", false, 0},
        {"001dc1fffe1234ab :1", false, 0}, // the ':' follows the eighth field directly
        {"001dc1fffe1234:1", false, 0},
        {"001dc1fffe1234ab0:1", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        tarvo_instance_id_t parsed{};
        // 4242 appears in no row, so finding it afterwards proves that a refused text did not
        // touch the process id.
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
    // Bytes print as plain text if they are letters, digits, '-' or '_', with no leading '_' and
    // no zero byte inside. Anything else becomes '_' and hex pairs. Both forms drop zero bytes at
    // the end, so 00 1d c1 gives _001dc1, but one pair always remains: the zero id is _00.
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
        // Reading the text back must restore the dropped zero bytes, whichever of the two forms
        // was chosen.
        ASSERT_TRUE(tarvo_id64_from_dnssd_text(&back, c.text)) << c.text;
        EXPECT_EQ(bytes_of(back), c.id) << c.text;
    }
}

TEST(Id64Dnssd, FromTextTable)
{
    // A leading '_' selects hex, which needs one to eight complete pairs; an odd digit fails.
    // Other text may have up to eight characters.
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
        // Checked for failures too: the sentinel must be gone, replaced by zeros or, for a plain
        // text that is too long, by its first eight characters.
        EXPECT_EQ(bytes_of(id), c.id);
    }
    tarvo_id64_t id;
    EXPECT_FALSE(tarvo_id64_from_dnssd_text(&id, nullptr));
    EXPECT_FALSE(tarvo_id64_from_dnssd_text(nullptr, "abc"));
}

// Reads an id from the front of a longer text. A nonzero len is the exact number of characters to
// use: an earlier end needs the early-null option, and characters behind a complete id need the
// trailing option.
TEST(Id64Dnssd, PrefixTable)
{
    constexpr unsigned early = TARVO_ID64_FROM_DNSSD_TEXT__ALLOW_EARLY_NULL;
    constexpr unsigned trailing = TARVO_ID64_FROM_DNSSD_TEXT__ALLOW_TRAILING;
    // In "_001dc1.local" len 7 covers the '_' and three pairs, so ".local" is never looked at.
    // With "_0011223344556677rest" len 21 takes in the four extra letters, and only the trailing
    // option lets them pass. It does not help "_001dc1rest", where the id has just three bytes
    // when the 'r' appears.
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
        // What a failed call leaves in the id is not fixed here, only its return value of 0.
        if (c.ok) {
            EXPECT_EQ(bytes_of(id), c.id);
        }
    }
}

} // namespace
