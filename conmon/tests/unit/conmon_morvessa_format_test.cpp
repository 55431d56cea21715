// Vendor sample-rate, encoding, pull-up, reset and AES67 bodies: writers and readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conmon.h"
#include "conmon_golden.h"
#include "kvo_byteorder.h"

using namespace conmon_test;

namespace {

// The body is zeroed before the copy, so bytes past a short golden message read as zero. The copy
// length is capped at the body size.
conmon_message_body_t body_of(const std::string &name)
{
    conmon_message_body_t b;
    std::memset(&b, 0, sizeof b);
    std::vector<uint8_t> g = golden(name);
    std::memcpy(b.data, g.data(), std::min(g.size(), sizeof b.data));
    return b;
}

/* A writer's buffer full of stale bytes, so unzeroed fields show. */
conmon_message_body_t stale()
{
    conmon_message_body_t b;
    std::memset(&b, 0xA5, sizeof b);
    return b;
}

// The result is compared as a whole vector, so a wrong length fails just as a wrong byte does. n
// must not exceed the size of the body.
std::vector<uint8_t> first(const conmon_message_body_t &b, size_t n)
{
    return std::vector<uint8_t>(b.data, b.data + n);
}

} // namespace

TEST(ConmonMorvessaFormat, ControlWritersEqualTheSimulatorsBodies)
{
    conmon_message_body_t b = stale();
    conmon_morvessa_init_srate_control(&b, 250);
    // Rate 0 is written first and 48000 then goes into the same body, so the setter must work on a
    // body that already carries a rate.
    conmon_morvessa_srate_control_set_rate(&b, 0);
    EXPECT_EQ(first(b, 16), golden("srate_control_none"));
    EXPECT_EQ(conmon_morvessa_srate_control_get_rate(&b), 0u);
    conmon_morvessa_srate_control_set_rate(&b, 48000);
    EXPECT_EQ(first(b, conmon_morvessa_srate_control_get_size(&b)), golden("srate_control_48000"));
    EXPECT_EQ(conmon_morvessa_srate_control_get_rate(&b), 48000u);

    // Each message type starts again from stale bytes, so nothing left by the previous writer can
    // make the next comparison pass.
    b = stale();
    conmon_morvessa_init_enc_control(&b, 0);
    conmon_morvessa_enc_control_set_encoding(&b, 24);
    EXPECT_EQ(first(b, conmon_morvessa_enc_control_get_size(&b)), golden("enc_control_24"));
    EXPECT_EQ(conmon_morvessa_enc_control_get_encoding(&b), 24);

    b = stale();
    conmon_morvessa_init_srate_pullup_control(&b, 7);
    conmon_morvessa_srate_pullup_control_set_rate(&b, 2);
    // The name is shorter than its field. Comparing the full message also covers the bytes after
    // "Sub-A", where stale 0xA5 values would show up.
    conmon_morvessa_srate_pullup_control_set_subdomain(&b, "Sub-A");
    EXPECT_EQ(first(b, conmon_morvessa_srate_pullup_control_get_size(&b)), golden("pullup_control_2_sub"));
    conmon_morvessa_pullup_subdomain_buf_t buf;
    EXPECT_STREQ(conmon_morvessa_srate_pullup_control_get_subdomain(&b, buf), "Sub-A");
    EXPECT_EQ(conmon_morvessa_srate_pullup_control_get_rate(&b), 2u);
    /* A 16-character name fills the field; the reader still gives a terminated copy. */
    conmon_morvessa_srate_pullup_control_set_subdomain(&b, "Sixteen-chars-xx-and-more");
    EXPECT_STREQ(conmon_morvessa_srate_pullup_control_get_subdomain(&b, buf), "Sixteen-chars-xx");
    // The first two bytes hold the version. The subdomain is reported from 0x0711 on, so with
    // 0x0710 the reader returns null even though the name bytes are still in the body.
    kvo_store_be16(b.data, 0x0710);
    EXPECT_EQ(conmon_morvessa_srate_pullup_control_get_subdomain(&b, buf), nullptr);

    b = stale();
    conmon_morvessa_init_sys_reset_control(&b, 9);
    // Starts at a value that is not expected later, so the 1 checked below must have come from the
    // reader.
    uint16_t mode = 7;
    // After init the mode counts as absent until set_mode runs. The reader reports that as
    // KVO_ERR_NODATA, so a caller must check the result before using the mode.
    EXPECT_EQ(conmon_morvessa_sys_reset_control_get_mode(&b, &mode), KVO_ERR_NODATA);
    conmon_morvessa_sys_reset_control_set_mode(&b, CONMON_MORVESSA_SYS_RESET_FACTORY);
    EXPECT_EQ(first(b, conmon_morvessa_sys_reset_control_get_size(&b)), golden("sys_reset_factory"));
    EXPECT_EQ(conmon_morvessa_sys_reset_control_get_mode(&b, &mode), KVO_SUCCESS);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(conmon_morvessa_sys_reset_control_get_mode(nullptr, &mode), KVO_ERR_INVALIDPARAMETER);

    b = stale();
    // This message keeps its length in a separate size record that is passed to both init and the
    // setter. After them, curr is the number of bytes to send or compare.
    conmon_message_size_info_t size{0, 0};
    ASSERT_EQ(conmon_morvessa_init_clear_config_control(&b, &size, 5), KVO_SUCCESS);
    EXPECT_EQ(size.curr, 12u);
    ASSERT_EQ(
        conmon_morvessa_clear_config_control_set_action(&b, &size, CONMON_MORVESSA_CLEAR_CONFIG_KEEP_IP),
        KVO_SUCCESS);
    EXPECT_EQ(first(b, size.curr), golden("clear_config_keep_ip"));
    uint32_t action = 0;
    EXPECT_EQ(conmon_morvessa_clear_config_control_get_action(&b, 12, &action), KVO_SUCCESS);
    EXPECT_EQ(action, 2u);
    // The action needs the full 12 bytes. With one byte fewer the reader reports truncation,
    // although the buffer behind it is larger.
    EXPECT_EQ(conmon_morvessa_clear_config_control_get_action(&b, 11, &action), KVO_ERR_TRUNCATED);
    EXPECT_EQ(conmon_morvessa_clear_config_control_set_action(&b, nullptr, 1), KVO_ERR_INVALIDPARAMETER);

    b = stale();
    conmon_morvessa_init_aes67_control(&b, 3);
    // Disabling still marks the enable field as valid, as the flags at offset 8 show. That keeps
    // an explicit "off" apart from a message that does not mention the setting.
    conmon_morvessa_aes67_control_set_enable(&b, false);
    EXPECT_EQ(first(b, conmon_morvessa_aes67_control_get_size(&b)), golden("aes67_control_disable"));
    EXPECT_FALSE(conmon_morvessa_aes67_control_is_enabled(&b));
    EXPECT_EQ(kvo_load_be16(b.data + 8), CONMON_MORVESSA_AES67_VALID_FLAG_ENABLE);
    conmon_morvessa_aes67_control_set_enable(&b, true);
    EXPECT_EQ(first(b, 12), golden("aes67_control_enable"));
    EXPECT_TRUE(conmon_morvessa_aes67_control_is_enabled(&b));
    // Goes back from on to off in the same body, which fails if the setter can only add the enable
    // bit and not clear it.
    conmon_morvessa_aes67_control_set_enable(&b, false);
    EXPECT_FALSE(conmon_morvessa_aes67_control_is_enabled(&b));
}

TEST(ConmonMorvessaFormat, StatusWritersEqualGoldenAndZeroTheirGaps)
{
    conmon_message_body_t b = stale();
    const uint32_t rates[] = {44100, 48000, 96000};
    // The rate list starts at offset 24 and takes four bytes per rate: 24 + 3 * 4 = 36.
    EXPECT_EQ(conmon_morvessa_init_srate_status(&b, 2, 48000, 96000, 3, rates), 36);
    EXPECT_EQ(conmon_morvessa_srate_status_get_size(&b), 36);
    EXPECT_EQ(first(b, 36), golden("srate_status_0739"));

    b = stale();
    const uint16_t encs[] = {16, 24, 32};
    // The encodings are passed as 16-bit values, yet three of them give the same 36 bytes as three
    // 32-bit rates. The message length therefore cannot be worked out from the size of this array.
    EXPECT_EQ(conmon_morvessa_init_enc_status(&b, 1, 24, 32, 3, encs), 36);
    EXPECT_EQ(first(b, conmon_morvessa_enc_status_get_size(&b)), golden("enc_status_0739"));
    EXPECT_EQ(conmon_morvessa_enc_get_available(&b, 2), 32);
    EXPECT_EQ(conmon_morvessa_enc_get_new(&b), 32);

    b = stale();
    const uint32_t pullups[] = {0, 1, 2, 3};
    // The returned 64 bytes already include the room for the flags and the subdomain, which are
    // filled in afterwards without changing the length.
    EXPECT_EQ(conmon_morvessa_init_srate_pullup_status(&b, 2, 1, 2, 4, pullups), 64);
    conmon_morvessa_srate_pullup_status_set_flags(&b, 1);
    conmon_morvessa_srate_pullup_status_set_subdomain(&b, "Pullup-Domain-16");
    // The golden message has version 0x0711 while the writer stamps 0x0739. Only those two bytes
    // are replaced, so all the others must still match.
    std::vector<uint8_t> g = golden("srate_pullup_status_0711");
    g[0] = 0x07;
    g[1] = 0x39;
    EXPECT_EQ(first(b, conmon_morvessa_srate_pullup_status_get_size(&b)), g);

    b = stale();
    conmon_morvessa_init_sys_reset_status(&b, 1);
    EXPECT_EQ(first(b, conmon_morvessa_sys_reset_status_get_size(&b)), golden("sys_reset_status_1"));
    b = stale();
    // The arguments are the supported actions and then the executed one, in the order in which the
    // status reader returns them below.
    conmon_morvessa_init_clear_config_status(&b, 3, 2);
    EXPECT_EQ(first(b, conmon_morvessa_clear_config_status_get_size(&b)), golden("clear_config_status_3_2"));

    /* A list that would pass the body is refused, nothing written. */
    b = stale();
    // 400 rates would need 24 + 400 * 4 = 1624 bytes, more than the 1448 a body holds. The array
    // has just three elements, so the refusal must come before the list is read.
    EXPECT_EQ(conmon_morvessa_init_srate_status(&b, 2, 0, 0, 400, rates), 0);
    // The first byte is still the stale value, so the size check also comes before the version is
    // written.
    EXPECT_EQ(b.data[0], 0xA5);
}

TEST(ConmonMorvessaFormat, StatusReadersByVersionAndHostileLists)
{
    conmon_message_body_t b = body_of("srate_status_0739");
    EXPECT_EQ(conmon_morvessa_srate_get_mode(&b), 2);
    EXPECT_EQ(conmon_morvessa_srate_get_current(&b), 48000u);
    EXPECT_EQ(conmon_morvessa_srate_get_new(&b), 96000u);
    // Stops the test on a wrong count, since the index checks that follow depend on three rates
    // being present.
    ASSERT_EQ(conmon_morvessa_srate_get_available_count(&b), 3);
    EXPECT_EQ(conmon_morvessa_srate_get_available(&b, 2), 96000u);
    // Index 3 is one past the last rate and gives 0, the same value that a null body gives for the
    // mode.
    EXPECT_EQ(conmon_morvessa_srate_get_available(&b, 3), 0u);
    EXPECT_EQ(conmon_morvessa_srate_get_mode(nullptr), 0);

    // Two bodies on either side of a version step: 0500 is expected to report the reboot mode,
    // 0501 to report mode 2.
    conmon_message_body_t v500 = body_of("srate_status_0500");
    conmon_message_body_t v501 = body_of("srate_status_0501");
    EXPECT_EQ(conmon_morvessa_srate_get_mode(&v500), CONMON_MORVESSA_SRATE_MODE_REBOOT);
    EXPECT_EQ(conmon_morvessa_srate_get_mode(&v501), 2);

    // Offset 26 is not a multiple of four and 0 points into the fixed fields. 1444 + 4 = 1448 just
    // fits, while two entries end at 1452 and do not. For 65535 entries the end is 262164, which
    // would wrap to 20 in 16 bits and seem to fit. A bad list counts as empty and is not
    // shortened.
    struct Case {
        uint16_t offset;
        uint16_t count;
        uint16_t expect;
    } cases[] = {{26, 3, 0}, {0, 3, 0}, {24, 0, 0}, {24, 3, 3}, {1444, 1, 1}, {1444, 2, 0}, {24, 65535, 0}};
    for (const Case &c : cases) {
        // Every case patches its own copy, so a bad offset or count does not carry over into the
        // next one.
        conmon_message_body_t h = b;
        kvo_store_be16(h.data + 8, c.offset);
        kvo_store_be16(h.data + 10, c.count);
        EXPECT_EQ(conmon_morvessa_srate_get_available_count(&h), c.expect) << c.offset << "/" << c.count;
        // The expected count is also the first index out of range. For a refused list that is
        // index 0, so no entry can be read from it at all.
        EXPECT_EQ(conmon_morvessa_srate_get_available(&h, c.expect), 0u);
    }

    conmon_morvessa_pullup_subdomain_buf_t buf;
    conmon_message_body_t p70e = body_of("srate_pullup_status_070e");
    conmon_message_body_t p70f = body_of("srate_pullup_status_070f");
    conmon_message_body_t p710 = body_of("srate_pullup_status_0710");
    conmon_message_body_t p711 = body_of("srate_pullup_status_0711");
    // Version 070e has no flags, so both readers give 0. The known mask tells a flag that is off
    // from one the sender did not report; from 070f on it is 1.
    EXPECT_EQ(conmon_morvessa_srate_pullup_get_flags(&p70e), 0u);
    EXPECT_EQ(conmon_morvessa_srate_pullup_get_flags_known(&p70e), 0u);
    EXPECT_EQ(conmon_morvessa_srate_pullup_get_flags(&p70f), 1u);
    EXPECT_EQ(conmon_morvessa_srate_pullup_get_flags_known(&p70f), 1u);
    EXPECT_FALSE(conmon_morvessa_srate_pullup_has_subdomain(&p710));
    EXPECT_EQ(conmon_morvessa_srate_pullup_get_subdomain(&p710, buf), nullptr);
    EXPECT_TRUE(conmon_morvessa_srate_pullup_has_subdomain(&p711));
    // The name has exactly 16 characters and fills its field without a terminator, so it must be
    // read through the caller's buffer and not straight from the body.
    EXPECT_STREQ(conmon_morvessa_srate_pullup_get_subdomain(&p711, buf), "Pullup-Domain-16");
    EXPECT_EQ(conmon_morvessa_srate_pullup_get_available_count(&p711), 4);
    EXPECT_EQ(conmon_morvessa_srate_pullup_get_available(&p711, 3), 3u);
    EXPECT_EQ(conmon_morvessa_srate_pullup_status_get_size(&p711), 64);

    conmon_message_body_t a = body_of("aes67_status_3");
    EXPECT_TRUE(conmon_morvessa_aes67_status_is_enabled(&a));
    EXPECT_TRUE(conmon_morvessa_aes67_status_is_enabled_on_reboot(&a));
    // Writing 2 clears the lowest bit and leaves the next one set. The current state must then
    // read as off, so it cannot be taken from a mere non-zero test.
    kvo_store_be16(a.data + 8, 2);
    EXPECT_FALSE(conmon_morvessa_aes67_status_is_enabled(&a));
    conmon_message_body_t r = body_of("sys_reset_status_1");
    EXPECT_EQ(conmon_morvessa_sys_reset_status_get_mode(&r), 1);
    conmon_message_body_t c = body_of("clear_config_status_3_2");
    // Both outputs start at 0, so the 3 and 2 checked below must have been written by the reader.
    uint32_t supported = 0;
    uint32_t executed = 0;
    EXPECT_EQ(conmon_morvessa_clear_config_status_get_status(&c, 16, &supported, &executed), KVO_SUCCESS);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(executed, 2u);
    // The two values end at byte 16, so a length of 15 cuts into the last one and the call reports
    // truncation.
    EXPECT_EQ(conmon_morvessa_clear_config_status_get_status(&c, 15, &supported, &executed),
              KVO_ERR_TRUNCATED);
}
