// The format and label operations the channel code shares, and the device forwarding accessors
// without a device.
#include <gtest/gtest.h>

#include <cstring>

#include "routing.h"
#include "zrcp_channel_format.h"
#include "zrm_model.h"

namespace {

TEST(RoutingSharedOps, ChannelFormatReadIntoAFormatSet)
{
    // 48 kHz, two encodings (24 and 32 bits), footer: native 24, PCM native 24, PCM map bit 0.
    alignas(4) const uint8_t bytes[] = {0, 0, 0xbb, 0x80, 2, 2, 0, 24, 0, 32, 4, 0, 0, 24, 0, 24, 0, 1};
    // The array is aligned to 4 because it is viewed in place as a wire record. The rate is stored
    // big-endian: 00 00 bb 80 is 0x0000bb80, or 48000.
    const auto *format = reinterpret_cast<const zrcp_channel_format_t *>(bytes);
    tarvo_formats_t formats;
    // Filling the set with 0xAA makes leftovers visible: a reader that wrote just the fields it
    // knows would leave non-PCM encodings behind, and the count checked below would not be 0.
    std::memset(&formats, 0xAA, sizeof formats);
    ASSERT_EQ(zr_read_zrcp_channel_formats(format, &formats), KVO_SUCCESS);
    EXPECT_EQ(tarvo_formats_get_samplerate(&formats), 48000u);
    EXPECT_EQ(tarvo_formats_get_native_encoding(&formats), 24);
    EXPECT_EQ(tarvo_formats_get_native_pcm(&formats), 24);
    EXPECT_TRUE(tarvo_formats_has_encoding(&formats, 24));
    EXPECT_TRUE(tarvo_formats_has_encoding(&formats, 32));
    EXPECT_EQ(tarvo_formats_num_non_pcm_encodings(&formats), 0u) << "stale bytes were cleared";

    tarvo_format_t preferred{};
    ASSERT_EQ(zr_get_preferred_format(&formats, &preferred), KVO_SUCCESS);
    EXPECT_EQ(preferred.samplerate, 48000u);
    EXPECT_EQ(preferred.encoding, 24);
    // A zeroed set has no format to prefer, which is reported as a state error. A null wire record
    // is a parameter error instead.
    const tarvo_formats_t empty{};
    EXPECT_EQ(zr_get_preferred_format(&empty, &preferred), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zr_read_zrcp_channel_formats(nullptr, &formats), KVO_ERR_INVALIDPARAMETER);
}

TEST(RoutingSharedOps, IdentityLabels)
{
    struct Case {
        const char *label, *default_label;
        kvo_error_t result;
        bool changed;
        const char *configured_after, *default_after;
    };
    // Each case runs on the identity the previous one left.
    const Case cases[] = {
        {"Mic-1", "01", KVO_SUCCESS, true, "Mic-1", "01"},
        {"MIC-1", "01", KVO_SUCCESS, false, "Mic-1", "01"},    // case only: no change
        {"", "01", KVO_SUCCESS, true, "", "01"},               // empty stores as absent
        {"a=b", "01", KVO_ERR_INVALIDDATA, true, "a=b", "01"}, // stored all the same
        {nullptr, nullptr, KVO_SUCCESS, true, "", ""},
    };
    // The identity starts zeroed, so the first case reports a change from no labels to Mic-1.
    zrm_resource_identity_t identity{};
    for (const Case &c : cases) {
        // Presetting the opposite of the expected value makes a call that leaves the flag
        // unwritten fail the comparison.
        bool changed = !c.changed;
        EXPECT_EQ(zr_ident_set_labels(&identity, c.label, c.default_label, &changed), c.result)
            << (c.label ? c.label : "(null)");
        EXPECT_EQ(changed, c.changed) << (c.label ? c.label : "(null)");
        // EXPECT_STREQ tells a null pointer from an empty string, so after the null case both
        // names must read as "" and not as null.
        EXPECT_STREQ(identity.configured_name, c.configured_after);
        EXPECT_STREQ(identity.default_name, c.default_after);
    }
    EXPECT_EQ(zr_ident_set_labels(nullptr, "x", "y", nullptr), KVO_ERR_INVALIDPARAMETER);
}

// Without a device, counts and the latency answer 0, accessors that return a pointer answer null,
// and calls that fill an output argument return a parameter error. Callers can therefore loop over
// a count of 0 without checking the device first.
TEST(RoutingSharedOps, ForwardingWithoutADevice)
{
    zr_rxflow_t *rx = nullptr;
    zr_txlabel_t label{};
    uint16_t n = 4;
    EXPECT_EQ(zr_device_num_rxflows(nullptr), 0);
    EXPECT_EQ(zr_device_num_media_rxflows(nullptr, TARVO_MEDIA__VIDEO), 0);
    EXPECT_EQ(zr_device_rxflow_at_index(nullptr, 0, &rx), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_device_rxflow_with_id(nullptr, 1, &rx), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_device_media_rxflow_with_id(nullptr, TARVO_MEDIA__AUDIO, 1, &rx), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_device_rxflow_with_channel(nullptr, nullptr, &rx), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_device_rxflow_latency_us_for_channel(nullptr, nullptr), 0u);
    EXPECT_EQ(zr_device_txchannel_with_name(nullptr, "x", ZR_TXNAME_TYPE_CANONICAL), nullptr);
    EXPECT_EQ(zr_device_get_txlabels(nullptr, &n, &label), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_device_txlabel_with_id(nullptr, 1, &label), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_device_mark_txlabel_stale(nullptr, 1), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_txchannel_get_display_group_name(nullptr), nullptr);
    EXPECT_EQ(zr_txchannel_get_video_format(nullptr), nullptr);
}

} // namespace
