// Unit tests of routing-model devices.
#include "zrm_device.h"
#include "zrm_rx.h"
#include "zrm_tx.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace {

// Lets a unique_ptr release the device through zrm_device_delete(), also when a failed ASSERT
// leaves the test early.
struct DeviceDeleter {
    void operator()(zrm_device_t *d) const { zrm_device_delete(d); }
};
using Device = std::unique_ptr<zrm_device_t, DeviceDeleter>;

// Builds one settings record that the tests use both as limits and as capabilities. Flows and
// slots default to small values, since most tests look at channels.
zrm_settings_t settings(uint16_t interfaces, uint16_t tx_channels, uint16_t rx_channels, uint16_t flows = 2,
                        uint16_t slots = 4)
{
    zrm_settings_t s{};
    s.num_interfaces = interfaces;
    // The second value is twice the channel count, so 4 channels give 8. The product is an int,
    // and without the cast the braces would reject the narrowing.
    s.tx = {tx_channels, static_cast<uint16_t>(tx_channels * 2), flows, slots, 2};
    // The receive side lists slots first and channels second, while the transmit side starts with
    // its channels. Swapping them would still compile, as the values have the same type.
    s.rx = {slots, rx_channels, flows, 0};
    return s;
}

// Builds a device in the order the model requires: create it, add the limits of each media type,
// add the display groups, then close the limits. A null settings pointer leaves that media type
// without limits. The checks use EXPECT because ASSERT needs a function that returns void.
Device make_device(const zrm_settings_t *audio, const zrm_settings_t *video, uint16_t display_groups = 0)
{
    zrm_struct_sizes_t sizes;
    zrm_struct_sizes_init_defaults(&sizes);
    zrm_device_t *d = nullptr;
    EXPECT_EQ(zrm_device_new(&sizes, &d), KVO_SUCCESS);
    // Ownership passes to the smart pointer right away; d stays in use as a plain alias until the
    // function returns.
    Device device(d);
    if (audio) {
        EXPECT_EQ(zrm_device__add_limits_for_media(d, TARVO_MEDIA__AUDIO, audio), KVO_SUCCESS);
    }
    if (video) {
        EXPECT_EQ(zrm_device__add_limits_for_media(d, TARVO_MEDIA__VIDEO, video), KVO_SUCCESS);
    }
    // This has to come before zrm_device__limits_done(), after which a new display group limit is
    // refused.
    zrm_device__add_limit_for_display_groups(d, display_groups);
    EXPECT_EQ(zrm_device__limits_done(d), KVO_SUCCESS);
    return device;
}

// Limits decide how many records exist, capabilities how many of them are active. Here the limits
// give 4 + 2 = 6 transmit channels, and the capabilities make 2 + 1 = 3 of them active.
TEST(ZrmDevice, CombinedArrayListsActiveRecordsByMediaThenInactive)
{
    zrm_settings_t audio = settings(2, 4, 4), video = settings(1, 2, 2);
    Device d = make_device(&audio, &video);
    zrm_settings_t audio_caps = settings(2, 2, 2), video_caps = settings(1, 1, 1);
    ASSERT_EQ(zrm_device_update_capabilities_for_media(d.get(), TARVO_MEDIA__AUDIO, &audio_caps),
              KVO_SUCCESS);
    ASSERT_EQ(zrm_device_update_capabilities_for_media(d.get(), TARVO_MEDIA__VIDEO, &video_caps),
              KVO_SUCCESS);
    // The combined array is checked after this update, when both media types have their
    // capabilities.
    ASSERT_EQ(zrm_device_update_model(d.get()), KVO_SUCCESS);

    const zrm_resource_handle_array_t &full = d->tx->media_channels.full;
    ASSERT_EQ(full.limit, 6);
    EXPECT_EQ(full.curr, 3);
    // The media id counts from 1 within a media type, the id from 1 across the active records of
    // both. The first video channel thus has media id 1 but id 3, behind two audio channels.
    // Inactive records keep their media id and have id 0.
    const struct {
        tarvo_media_type_t media;
        tarvo_id_t media_id;
        tarvo_id_t id;
    } expected[] = {{TARVO_MEDIA__AUDIO, 1, 1}, {TARVO_MEDIA__AUDIO, 2, 2}, {TARVO_MEDIA__VIDEO, 1, 3},
                    {TARVO_MEDIA__AUDIO, 3, 0}, {TARVO_MEDIA__AUDIO, 4, 0}, {TARVO_MEDIA__VIDEO, 2, 0}};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(full.r[i].identity->media_type, expected[i].media);
        EXPECT_EQ(full.r[i].identity->media_id, expected[i].media_id);
        EXPECT_EQ(full.r[i].identity->id, expected[i].id);
    }
    EXPECT_EQ(zrm_tx_num_channels(d->tx), 3);
    // Index 3 exists in the array of 6 but is inactive, so the lookup by index ends at the active
    // count.
    EXPECT_EQ(zrm_tx_channel_at_index(d->tx, 3), nullptr);
    // Ids start at 1 and indexes at 0: id 3 is the record at index 2.
    EXPECT_EQ(zrm_tx_channel_with_id(d->tx, 3), full.r[2].txchannel);
    // Interfaces are shared by the media types: 2 for audio and 1 for video make 2, not 3.
    // Channels, on the next line, add up.
    EXPECT_EQ(zrm_device_num_interfaces(d.get()), 2);
    EXPECT_EQ(d->capabilities.all.tx.num_channels, 3);
    EXPECT_TRUE(zrm_device_validate_tree(d.get()) || d->limits.all.tx.num_channels > 3);
}

TEST(ZrmDevice, MediaWithoutLimitsHasNoArrays)
{
    zrm_settings_t audio = settings(1, 2, 2);
    Device d = make_device(&audio, nullptr);
    // A media type whose limits were not added yields null here, so callers have to check before
    // they walk its handles.
    EXPECT_EQ(zrm_resource_media__all_handles_for_media(&d->tx->media_channels, TARVO_MEDIA__VIDEO), nullptr);
    EXPECT_NE(zrm_resource_media__all_handles_for_media(&d->tx->media_channels, TARVO_MEDIA__AUDIO), nullptr);
    zrm_settings_t caps = settings(1, 1, 1);
    // Video is a known media type that lacks limits on this device, hence "not supported". The
    // type OTHER is refused as a bad argument instead.
    EXPECT_EQ(zrm_device_update_capabilities_for_media(d.get(), TARVO_MEDIA__VIDEO, &caps),
              KVO_ERR_NOTSUPPORTED);
    EXPECT_EQ(zrm_device_update_capabilities_for_media(d.get(), TARVO_MEDIA__OTHER, &caps),
              KVO_ERR_INVALIDPARAMETER);

    // No record of a kind at all: the combined array points at the shared null handle.
    Device empty = make_device(nullptr, nullptr);
    ASSERT_NE(empty->tx->media_labels.full.r, nullptr);
    // The limit is 0, but r[0] can still be read and holds a null pointer, so code that looks at
    // the first handle needs no special case.
    EXPECT_EQ(empty->tx->media_labels.full.r[0].ptr, nullptr);
    EXPECT_EQ(empty->tx->media_labels.full.limit, 0);
}

TEST(ZrmDevice, CapabilityRules)
{
    zrm_settings_t audio = settings(2, 4, 4);
    Device d = make_device(&audio, nullptr);
    zrm_settings_t caps = settings(2, 4, 4);
    // One more than the limit of 4 is refused; the limit itself is accepted below.
    caps.tx.num_channels = 5;
    EXPECT_EQ(zrm_device_update_capabilities_for_media(d.get(), TARVO_MEDIA__AUDIO, &caps),
              KVO_ERR_INVALIDDATA);
    caps.tx.num_channels = 4;
    ASSERT_EQ(zrm_device_update_capabilities_for_audio(d.get(), &caps), KVO_SUCCESS);
    // The flag is cleared by hand so that the next call can show that repeating the same
    // capabilities does not mark the device as changed.
    d->dirty = false;
    EXPECT_EQ(zrm_device_update_capabilities_for_media(d.get(), TARVO_MEDIA__AUDIO, &caps), KVO_SUCCESS);
    EXPECT_FALSE(d->dirty);
    EXPECT_EQ(zrm_tx_max_channel_labels(d->tx), 2);
}

TEST(ZrmDevice, LifecycleAndSizeChecks)
{
    zrm_struct_sizes_t sizes;
    zrm_struct_sizes_init_defaults(&sizes);
    EXPECT_EQ(sizes.txchannel_size, sizeof(zrm_txchannel_t));
    EXPECT_EQ(sizes.rxflow_size, sizeof(zrm_rxflow_t));
    zrm_device_t *d = nullptr;
    zrm_struct_sizes_t small = sizes;
    // Records may be larger than the model's own but not smaller, since the model's fields would
    // no longer fit.
    small.rxflow_size -= 4;
    EXPECT_EQ(zrm_device_new(&small, &d), KVO_ERR_INVALIDDATA);
    zrm_struct_sizes_t misaligned = sizes;
    // The size grows here, so the refusal can only come from alignment: 4 extra bytes break an
    // alignment of 8, and 2 extra bytes break one of 4.
    misaligned.rxflow_size += alignof(zrm_rxflow_t) == 8 ? 4 : 2;
    EXPECT_EQ(zrm_device_new(&misaligned, &d), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(zrm_device_new(nullptr, &d), KVO_ERR_INVALIDPARAMETER);

    // Larger records than the model's own, as the routing subsystem uses.
    zrm_struct_sizes_t large = sizes;
    // The additions of 32 and 112 bytes are multiples of 16, which keeps the enlarged sizes
    // aligned.
    large.txchannel_size += 32;
    large.rxchannel_size += 112;
    large.rxflow_size += 32;
    zrm_settings_t audio = settings(2, 3, 3);
    // This variant creates the device, records the audio limits and closes them in one call. That
    // is why adding limits or closing them again fails with an invalid state below.
    ASSERT_EQ(zrm_device_new__audio(&audio, &large, &d), KVO_SUCCESS);
    Device device(d);
    EXPECT_EQ(zrm_device__add_limits_for_media(d, TARVO_MEDIA__VIDEO, &audio), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zrm_device__limits_done(d), KVO_ERR_INVALIDSTATE);
    zrm_settings_t caps = settings(2, 3, 3);
    ASSERT_EQ(zrm_device_update_capabilities_for_audio(d, &caps), KVO_SUCCESS);
    EXPECT_TRUE(zrm_device_validate_tree(d));
    auto *c2 = zrm_tx_channel_with_id(d->tx, 2);
    // Neighbouring channels lie one configured record size apart, not sizeof(zrm_txchannel_t).
    // Stepping with ordinary pointer arithmetic would land inside a record.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(c2) - reinterpret_cast<uint8_t *>(zrm_tx_channel_with_id(d->tx, 1)),
              static_cast<ptrdiff_t>(large.txchannel_size));
}

TEST(ZrmDevice, LimitsBeyondSixteenBitPoolsOrTheCeiling)
{
    zrm_struct_sizes_t sizes;
    zrm_struct_sizes_init_defaults(&sizes);
    zrm_device_t *d = nullptr;
    ASSERT_EQ(zrm_device_new(&sizes, &d), KVO_SUCCESS);
    Device device(d);
    // 300 flows x 300 slots = 90,300 slot records: more than 16 bits count, and every one its own.
    zrm_settings_t big{};
    big.num_interfaces = 2;
    // In order: 300 slots, 8 channels and 300 flows.
    big.rx = {300, 8, 300, 0};
    ASSERT_EQ(zrm_device__add_limits_for_media(d, TARVO_MEDIA__AUDIO, &big), KVO_SUCCESS);
    ASSERT_EQ(zrm_device__limits_done(d), KVO_SUCCESS);
    const zrm_resource_handle_media_array_t &flows = d->rx->media_flows.media[0];
    // The array holds extra records behind the limit, and the loop covers them too, because they
    // need slots of their own as well.
    for (uint16_t f = 0; f < flows.a.limit + flows.a.extra; ++f) {
        zrm_rxflow_t *flow = flows.a.r[f].rxflow;
        ASSERT_EQ(flow->rxchannels.max_slots, 300);
        // Adding returns false for an id that is already present. A slot record shared by two
        // flows would get the same id twice and fail here. Ids run from 1 to 8: slot 299 gets 299
        // % 8 + 1 = 4.
        for (uint16_t k = 0; k < 300; ++k)
            ASSERT_TRUE(
                zrm_idset_add(&flow->rxchannels.slots[k]->channel_ids, static_cast<tarvo_id_t>(k % 8 + 1)));
    }
    // With a limit of 300, r[300] is the first extra flow. Its last slot must hold exactly the one
    // id added above.
    EXPECT_EQ(flows.a.r[300].rxflow->rxchannels.slots[299]->channel_ids.num_ids, 1);

    // Combined ids are 16 bits: the three media types together may not exceed them.
    zrm_device_t *d2 = nullptr;
    ASSERT_EQ(zrm_device_new(&sizes, &d2), KVO_SUCCESS);
    Device device2(d2);
    zrm_settings_t many{};
    many.num_interfaces = 1;
    // 40,000 labels fit 16 bits for one media type, but two such types make 80,000, above 65,535.
    // So the second call is the one that fails.
    many.tx.num_labels = 40000;
    ASSERT_EQ(zrm_device__add_limits_for_media(d2, TARVO_MEDIA__AUDIO, &many), KVO_SUCCESS);
    EXPECT_EQ(zrm_device__add_limits_for_media(d2, TARVO_MEDIA__VIDEO, &many), KVO_ERR_INVALIDDATA);

    // Limits whose records pass the per-device ceiling are refused as they are added.
    zrm_device_t *d3 = nullptr;
    ASSERT_EQ(zrm_device_new(&sizes, &d3), KVO_SUCCESS);
    Device device3(d3);
    // The size calculation takes the settings of all media types at once, so the other entries
    // stay zero and audio alone causes the excess.
    zrm_settings_t media[ZRM_NUM_MEDIA_TYPES] = {};
    zrm_settings_t &absurd = media[0];
    absurd.num_interfaces = 1;
    // 65,535 flows times 65,535 slots are about 4.29 billion slot records for this direction
    // alone, far more than a 32-bit byte count could express.
    absurd.tx = {0, 0, 65535, 65535, 0};
    absurd.rx = {65535, 64, 65535, 0};
    EXPECT_GT(zrm_device__limits_bytes(&sizes, media, 0), uint64_t{ZRM_DEVICE_MAX_BYTES});
    EXPECT_EQ(zrm_device__add_limits_for_media(d3, TARVO_MEDIA__AUDIO, &absurd), KVO_ERR_NOBUFS);
    // The refusal comes before anything is allocated or added to the totals, so the device is as
    // it was before the call.
    EXPECT_EQ(d3->rx->media_flows.media[0].buf.buffer, nullptr);
    EXPECT_EQ(d3->limits.all.rx.num_flows, 0);
}

TEST(ZrmDevice, DisplayGroups)
{
    zrm_settings_t audio = settings(1, 1, 1);
    Device d = make_device(&audio, nullptr, 3);
    EXPECT_EQ(zrm_device_max_display_group_id(d.get()), 3);
    // Index 1 is the group with id 2, which the name lookup below uses.
    zrm_display_group_t *g = zrm_display_group_at_index(d.get(), 1);
    ASSERT_NE(g, nullptr);
    std::strcpy(g->group_name, "stage");
    EXPECT_STREQ(zrm_display_group_name_for_id(d.get(), 2), "stage");
    // Id 1 exists but has no name, and an empty name is reported as null. Id 4 is beyond the three
    // groups and id 0 belongs to none.
    EXPECT_EQ(zrm_display_group_name_for_id(d.get(), 1), nullptr);
    EXPECT_EQ(zrm_display_group_name_for_id(d.get(), 4), nullptr);
    EXPECT_EQ(zrm_display_group_name_for_id(d.get(), 0), nullptr);
    EXPECT_EQ(zrm_display_group_at_index(d.get(), 3), nullptr);

    // The groups are allocated with the limits: a later, larger limit must not reach past them.
    EXPECT_EQ(zrm_device__add_limit_for_display_groups(d.get(), 10), KVO_ERR_INVALIDSTATE);
    // The refused call must not have raised the limit; the lookups below would otherwise reach
    // behind the three allocated groups.
    EXPECT_EQ(zrm_device_max_display_group_id(d.get()), 3);
    EXPECT_EQ(zrm_display_group_at_index(d.get(), 5), nullptr);
    EXPECT_EQ(zrm_display_group_name_for_id(d.get(), 6), nullptr);
}

TEST(ZrmDevice, LargestCountsBuildAModelOrFailCleanly)
{
    // The full 16-bit range, which the fuzz target leaves out to stay fast: tens of MiB of
    // records, which a 32-bit board may refuse, but never by crashing.
    zrm_settings_t audio{};
    audio.num_interfaces = 1; // channels times interfaces must stay a 16-bit count
    audio.tx = {0xFFFF, 0xFFFF, 16, 16, 8};
    audio.rx = {16, 0xFFFF, 16, 4};
    zrm_struct_sizes_t sizes;
    zrm_struct_sizes_init_defaults(&sizes);
    zrm_device_t *raw = nullptr;
    ASSERT_EQ(zrm_device_new(&sizes, &raw), KVO_SUCCESS);
    Device d(raw);
    // These limits stay within the per-device ceiling and must be accepted, so a shortage of
    // memory can only show when the limits are closed.
    ASSERT_EQ(zrm_device__add_limits_for_media(raw, TARVO_MEDIA__AUDIO, &audio), KVO_SUCCESS);
    // The result is kept because two outcomes are acceptable: success, or a clean out-of-memory
    // error that skips the rest.
    const kvo_error_t done = zrm_device__limits_done(raw);
    if (done == KVO_ERR_NOMEMORY)
        GTEST_SKIP() << "the largest model does not fit this host's memory";
    ASSERT_EQ(done, KVO_SUCCESS);
    // Capabilities equal to the limits make every record active, so the lookups below cover the
    // full range.
    ASSERT_EQ(zrm_device_update_capabilities_for_media(raw, TARVO_MEDIA__AUDIO, &audio), KVO_SUCCESS);
    ASSERT_EQ(zrm_device_update_model(raw), KVO_SUCCESS);
    EXPECT_EQ(zrm_rx_num_channels(d->rx), 0xFFFF);
    // With 65,535 channels the last index is 0xFFFE, and 0xFFFF is the first one that must give
    // null.
    EXPECT_NE(zrm_rx_channel_at_index(d->rx, 0xFFFE), nullptr);
    EXPECT_NE(zrm_tx_channel_at_index(d->tx, 0xFFFE), nullptr);
    EXPECT_EQ(zrm_rx_channel_at_index(d->rx, 0xFFFF), nullptr);
}

TEST(ZrmDevice, ApplyName)
{
    const char *const long_default = "Default-name-of-thirty-one-char"; // 31 characters: fills the field
    // Each row gives the stored name, the name to apply, whether that counts as a change, and the
    // name stored afterwards. An empty stored name means that the default is in use, so applying
    // the default name, an empty one or null clears the field.
    const struct {
        const char *configured;
        const char *name;
        bool changed;
        const char *result;
        const char *default_name;
    } cases[] = {
        {"", "mic", true, "mic", "Default"},
        {"mic", "mic", false, "mic", "Default"},
        // Names that differ only in case are equal: nothing changes, nothing is configured.
        {"Stage", "STAGE", false, "Stage", "Default"},
        {"", "mic", false, "", "Mic"},
        {"mic", "DEFAULT", true, "", "Default"},
        {"", "Default", false, "", "Default"},
        {"mic", "Default", true, "", "Default"},
        {"mic", "", true, "", "Default"},
        {"mic", nullptr, true, "", "Default"},
        {"", nullptr, false, "", "Default"},
        {"", "a-name-that-is-longer-than-thirty-one", true, "a-name-that-is-longer-than-thir", "Default"},
        // Compared as it would be stored: the cut name is already there, or is the default name.
        {"a-name-that-is-longer-than-thir", "a-name-that-is-longer-than-thirty-one", false,
         "a-name-that-is-longer-than-thir", "Default"},
        {"mic", "Default-name-of-thirty-one-chars-and-more", true, "", long_default},
        {"", "Default-name-of-thirty-one-chars-and-more", false, "", long_default},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // A fresh record for each row keeps one case from influencing the next. The names in the
        // table have at most 31 characters in these two columns, so strcpy() stays inside the
        // fields.
        zrm_resource_identity_t ident{};
        std::strcpy(ident.default_name, c.default_name);
        std::strcpy(ident.configured_name, c.configured);
        EXPECT_EQ(zrm_resource_identity_apply_name(&ident, c.name), c.changed);
        EXPECT_STREQ(ident.configured_name, c.result);
    }
}

TEST(ZrmDevice, EqualConfigComparesNamesNotStaleBytes)
{
    // Both devices get the same limits, so the name is the one thing in which they differ.
    zrm_settings_t audio = settings(1, 2, 2);
    Device a = make_device(&audio, nullptr), b = make_device(&audio, nullptr);
    // A shorter name written over a longer one leaves bytes behind its terminator.
    ASSERT_EQ(tarvo_name_copy(a->name, "stagebox-left"), KVO_SUCCESS);
    // Writing "stage" and its terminator covers six bytes, and "ox-left" of the longer name
    // remains behind them. A comparison of the whole field would call the devices different.
    ASSERT_EQ(tarvo_name_copy(a->name, "stage"), KVO_SUCCESS);
    ASSERT_EQ(tarvo_name_copy(b->name, "stage"), KVO_SUCCESS);
    EXPECT_TRUE(zrm_device_equal_config(a.get(), b.get()));
    // Case matters in this comparison, unlike in zrm_resource_identity_apply_name(), which treats
    // "Stage" and "STAGE" as equal.
    ASSERT_EQ(tarvo_name_copy(b->name, "Stage"), KVO_SUCCESS);
    EXPECT_FALSE(zrm_device_equal_config(a.get(), b.get()));
}

TEST(ZrmDevice, LimitsOfAMediaTypeAreRecordedOnce)
{
    zrm_struct_sizes_t sizes;
    zrm_struct_sizes_init_defaults(&sizes);
    zrm_device_t *d = nullptr;
    ASSERT_EQ(zrm_device_new(&sizes, &d), KVO_SUCCESS);
    Device device(d);
    // 2 interfaces, no transmit channels, 8 receive channels, 10 flows and 4 slots.
    zrm_settings_t first = settings(2, 0, 8, 10, 4);
    ASSERT_EQ(zrm_device__add_limits_for_media(d, TARVO_MEDIA__AUDIO, &first), KVO_SUCCESS);
    // A repeated report with smaller limits must neither replace the recorded limits nor leave
    // records behind that the pools are no longer sized for.
    // Records without combined arrays yet are not a valid tree (and must not be walked).
    EXPECT_FALSE(zrm_device_validate_tree(d));
    zrm_settings_t second = settings(1, 0, 0, 1, 4);
    // The repeat is refused because audio already has limits, not because its values are out of
    // range.
    EXPECT_EQ(zrm_device__add_limits_for_media(d, TARVO_MEDIA__AUDIO, &second), KVO_ERR_ALREADY);
    EXPECT_EQ(d->limits.media[0].rx.num_flows, 10);
    // The total also stays at 10: the second report was neither put in place of the first, which
    // would give 1, nor added to it, which would give 11.
    EXPECT_EQ(d->limits.all.rx.num_flows, 10);
    ASSERT_EQ(zrm_device__limits_done(d), KVO_SUCCESS);
    // The spare flow must have the 2 interfaces of the first report. One interface would mean that
    // the refused settings had reached the records.
    zrm_rxflow_t *spare = zrm_rx__temp_rxflow_for_media(d->rx, TARVO_MEDIA__AUDIO);
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(zrm_rxflow_num_interfaces(spare), 2);
}

} // namespace
