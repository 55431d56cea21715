// Channels and labels of the result tree: id order, cascades, name precedence, formats.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tree_recorder.h"

namespace {

using Events = std::vector<std::string>;

// Builds a result tree by hand, with no browser or daemon, and compares the events it reports with
// the state it is left in. Channels are found by id, and labels are further names hung on a
// channel. Adding a label or channel makes the parents it needs, and removing the last reason for
// a parent takes it away again, from label to channel to device. The helpers work on one device,
// "Dev", on a given network, with formats from this function. r.take() hands over the events since
// the last call, so its place in a test matters.
tarvo_formats_t formats(tarvo_samplerate_t rate, tarvo_encoding_t enc = 24)
{
    tarvo_formats_t f{};
    f.samplerate = rate;
    f.max_non_pcm_encodings = TARVO_FORMATS_MAX_NON_PCM_ENCODINGS;
    tarvo_formats_add_encoding(&f, enc);
    return f;
}

// The device is made on the way if it is not there yet. Pass changed to learn whether the tree
// reported a difference.
kvo_error_t add_channel(TreeRecorder &r, uint32_t net, const char *name, uint16_t id,
                        tarvo_samplerate_t rate = 48000, bool *changed = nullptr)
{
    const tarvo_formats_t f = formats(rate);
    return zb_browse_network_add_media_channel_on_network(r.tree, net, "Dev", name, id, &f, changed);
}

// Here the name is the label and id the channel it belongs to; a channel that is not there yet is
// made without a name.
kvo_error_t add_label(TreeRecorder &r, uint32_t net, const char *name, uint16_t id,
                      tarvo_samplerate_t rate = 48000)
{
    const tarvo_formats_t f = formats(rate);
    return zb_browse_network_add_media_label_on_network(r.tree, net, "Dev", name, id, &f, nullptr);
}

// Goes by name alone, with no word on whether a channel or a label is meant. Where both exist, the
// order of the search decides.
kvo_error_t remove(TreeRecorder &r, uint32_t net, const char *name)
{
    return zb_browse_network_remove_media_channel_or_label_on_network(r.tree, net, "Dev", name, nullptr);
}

TEST(BrowseChannels, KeptInIdOrder)
{
    TreeRecorder r;
    // Added out of order on purpose: the events follow the order of arrival, while the index
    // follows the id.
    for (uint16_t id : {3, 1, 2})
        ASSERT_EQ(KVO_SUCCESS, add_channel(r, 0, ("ch" + std::to_string(id)).c_str(), id));
    zb_browse_device_t *d = zb_browse_network_device_with_name(r.tree, "Dev");
    ASSERT_EQ(3u, zb_browse_device_get_num_channels(d));
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(i + 1, zb_browse_channel_get_id(zb_browse_device_channel_at_index(d, i)));
    EXPECT_EQ(nullptr, zb_browse_device_channel_at_index(d, 3));
    EXPECT_EQ((Events{"device Dev ADDED 0x0", "channel 3 'ch3' ADDED", "channel 1 'ch1' ADDED",
                      "channel 2 'ch2' ADDED"}),
              r.take());
    EXPECT_EQ(0u, zb_browse_device_get_browse_types(d)); // channels alone give the device no type
}

TEST(BrowseChannels, ReAddKeepsTheNameOnTheSameNetworkAndTakesItOnAnother)
{
    TreeRecorder r;
    bool changed = false;
    ASSERT_EQ(KVO_SUCCESS, add_channel(r, 0, "Left", 1));
    // The same id on the same network with another name: the first name stays, and no change is
    // reported. The same advert on network 1 does rename the channel.
    ASSERT_EQ(KVO_SUCCESS, add_channel(r, 0, "Renamed", 1, 48000, &changed));
    zb_browse_device_t *d = zb_browse_network_device_with_name(r.tree, "Dev");
    zb_browse_channel_t *c = zb_browse_device_channel_at_index(d, 0);
    EXPECT_STREQ("Left", zb_browse_channel_get_canonical_name(c));
    EXPECT_FALSE(changed);
    ASSERT_EQ(KVO_SUCCESS, add_channel(r, 1, "Renamed", 1, 48000, &changed));
    EXPECT_STREQ("Renamed", zb_browse_channel_get_canonical_name(c));
    EXPECT_TRUE(changed);
    EXPECT_EQ((Events{"device Dev ADDED 0x0", "channel 1 'Left' ADDED", "channel 1 'Renamed' MODIFIED"}),
              r.take());
    // One bit per network: 0x3 is networks 0 and 1.
    EXPECT_EQ(0x3u, zb_browse_channel_get_networks_for_browse_type(c, ZB_BROWSE_TYPE_MEDIA_CHANNEL));
    // Lookups and removals follow the rename.
    EXPECT_EQ(nullptr, zb_browse_device_channel_with_name(d, "Left", 1));
    EXPECT_EQ(c, zb_browse_device_channel_with_name(d, "Renamed", 1));
    EXPECT_EQ(ZB_ERR_CHANNEL_NOT_FOUND, remove(r, 0, "Left"));
    // Network 1 still has the channel, so this is a modification. The next removal takes the last
    // network, and the device goes as well because it has no type of its own.
    ASSERT_EQ(KVO_SUCCESS, remove(r, 0, "Renamed"));
    ASSERT_EQ(KVO_SUCCESS, remove(r, 1, "Renamed"));
    EXPECT_EQ(
        (Events{"channel 1 'Renamed' MODIFIED", "channel 1 'Renamed' REMOVED", "device Dev REMOVED 0x0"}),
        r.take());
}

TEST(BrowseChannels, ChangedFormatsAreModifications)
{
    TreeRecorder r;
    ASSERT_EQ(KVO_SUCCESS, add_channel(r, 0, "Left", 1, 48000));
    // An identical advert again, which must raise no event. The two MODIFIED events below come
    // from the 96000 rate and from the label.
    ASSERT_EQ(KVO_SUCCESS, add_channel(r, 0, "Left", 1, 48000));
    ASSERT_EQ(KVO_SUCCESS, add_channel(r, 0, "Left", 1, 96000));
    // A label brings formats too, and they replace those of its channel: the rate becomes 44100,
    // and the channel's event comes before the label's.
    ASSERT_EQ(KVO_SUCCESS, add_label(r, 0, "Talk", 1, 44100));
    EXPECT_EQ((Events{"device Dev ADDED 0x0", "channel 1 'Left' ADDED", "channel 1 'Left' MODIFIED",
                      "channel 1 'Left' MODIFIED", "label Talk ADDED"}),
              r.take());
    zb_browse_channel_t *c =
        zb_browse_device_channel_at_index(zb_browse_network_device_with_name(r.tree, "Dev"), 0);
    EXPECT_EQ(44100u, zb_browse_channel_get_sample_rate(c));
    const tarvo_formats_t f = formats(44100, 16);
    // The rate is the same as before and the encoding alone differs, which is enough for an event.
    ASSERT_EQ(KVO_SUCCESS,
              zb_browse_network_add_media_channel_on_network(r.tree, 0, "Dev", "Left", 1, &f, nullptr));
    EXPECT_EQ((Events{"channel 1 'Left' MODIFIED"}), r.take());
    EXPECT_EQ(TARVO_ENCODING_PCM16, tarvo_formats_get_native_pcm(zb_browse_channel_get_formats(c)));
    ASSERT_EQ(1, zb_browse_channel_get_num_encodings(c)); // legacy peers see every PCM width as 24
    EXPECT_EQ(24, zb_browse_channel_encoding_at_index(c, 0));
    EXPECT_EQ(0, zb_browse_channel_encoding_at_index(c, 1));
}

TEST(BrowseChannels, LabelOfAnUnadvertisedChannelCascades)
{
    TreeRecorder r;
    ASSERT_EQ(KVO_SUCCESS, add_label(r, 0, "Vox", 7));
    EXPECT_EQ((Events{"device Dev ADDED 0x0", "channel 7 '' ADDED", "label Vox ADDED"}), r.take());
    zb_browse_channel_t *c =
        zb_browse_device_channel_at_index(zb_browse_network_device_with_name(r.tree, "Dev"), 0);
    // The channel exists for its label's sake, so it has no type and an empty name.
    EXPECT_EQ(0u, zb_browse_channel_get_browse_types(c));
    ASSERT_EQ(KVO_SUCCESS, add_label(r, 1, "Vox", 7));
    EXPECT_EQ((Events{"label Vox MODIFIED"}), r.take());
    // Not symmetrical with the add: a second network raised a MODIFIED event when it came, but
    // raises none when it goes.
    ASSERT_EQ(KVO_SUCCESS, remove(r, 1, "Vox"));
    EXPECT_TRUE(r.take().empty()); // still seen on network 0
    ASSERT_EQ(KVO_SUCCESS, remove(r, 0, "Vox"));
    // Children go before their parents, so a listener can still look at the channel and the device
    // while it handles the label's event.
    EXPECT_EQ((Events{"label Vox REMOVED", "channel 7 '' REMOVED", "device Dev REMOVED 0x0"}), r.take());
    EXPECT_EQ(0u, zb_browse_network_get_num_devices(r.tree));
}

TEST(BrowseChannels, ChannelWithLabelsAndDeviceTypesOutliveItsRemoval)
{
    TreeRecorder r;
    const tarvo_advert_txt_zrcp_t a{};
    ASSERT_EQ(KVO_SUCCESS,
              zb_browse_network_add_media_device_on_network(r.tree, 0, "Dev", "", nullptr, 1, &a, nullptr));
    ASSERT_EQ(KVO_SUCCESS, add_channel(r, 0, "Left", 1));
    // Added as B, then A; the channel lists its labels by name, not by arrival.
    ASSERT_EQ(KVO_SUCCESS, add_label(r, 0, "B", 1));
    ASSERT_EQ(KVO_SUCCESS, add_label(r, 0, "A", 1));
    zb_browse_channel_t *c =
        zb_browse_device_channel_at_index(zb_browse_network_device_with_name(r.tree, "Dev"), 0);
    ASSERT_EQ(2u, zb_browse_channel_get_num_labels(c));
    EXPECT_STREQ("A", zb_browse_label_get_name(zb_browse_channel_label_at_index(c, 0)));
    EXPECT_STREQ("B", zb_browse_label_get_name(zb_browse_channel_label_at_index(c, 1)));
    r.take();
    // The channel's own advert goes, but it stays for its two labels and keeps its name. It is
    // removed with the last label, and the device stays on account of its media type.
    ASSERT_EQ(KVO_SUCCESS, remove(r, 0, "Left"));
    EXPECT_EQ((Events{"channel 1 'Left' MODIFIED"}), r.take()); // labels keep it
    ASSERT_EQ(KVO_SUCCESS, remove(r, 0, "A"));
    ASSERT_EQ(KVO_SUCCESS, remove(r, 0, "B"));
    EXPECT_EQ((Events{"label A REMOVED", "label B REMOVED", "channel 1 'Left' REMOVED"}), r.take());
    EXPECT_EQ(1u, zb_browse_network_get_num_devices(r.tree)); // the media type keeps the device
    EXPECT_EQ(ZB_ERR_CHANNEL_NOT_FOUND, remove(r, 0, "Left"));
    EXPECT_EQ(ZB_ERR_DEVICE_NOT_FOUND,
              zb_browse_network_remove_media_channel_or_label_on_network(r.tree, 0, "Nobody", "x", nullptr));
}

TEST(BrowseChannels, RemovalWalksChannelByChannelCanonicalNameFirst)
{
    TreeRecorder r;
    ASSERT_EQ(KVO_SUCCESS, add_channel(r, 0, "One", 1));
    ASSERT_EQ(KVO_SUCCESS, add_label(r, 0, "Shared", 1));
    ASSERT_EQ(KVO_SUCCESS, add_channel(r, 0, "Shared", 2));
    zb_browse_device_t *d = zb_browse_network_device_with_name(r.tree, "Dev");
    // The last argument picks the names to search: 1 for canonical names, 2 for labels, 3 for
    // both. Channels are walked by id and both kinds of name are tried on one before the next, so
    // the label on channel 1 is met before the name of channel 2.
    EXPECT_EQ(1, zb_browse_channel_get_id(zb_browse_device_channel_with_name(d, "Shared", 3)));
    EXPECT_EQ(2, zb_browse_channel_get_id(zb_browse_device_channel_with_name(d, "Shared", 1)));
    EXPECT_EQ(nullptr, zb_browse_device_channel_with_name(d, "One", 2));
    r.take();
    // Removal takes one match per call in that same order: the label on channel 1 first, then
    // channel 2 on the second call.
    ASSERT_EQ(KVO_SUCCESS, remove(r, 0, "Shared"));
    EXPECT_EQ((Events{"label Shared REMOVED"}), r.take());
    ASSERT_EQ(KVO_SUCCESS, remove(r, 0, "Shared"));
    EXPECT_EQ((Events{"channel 2 'Shared' REMOVED"}), r.take());
}

TEST(BrowseChannels, AnOverlongLabelIsRefusedAfterItsDeviceAndChannelAreMade)
{
    TreeRecorder r;
    // One character more than the 31 a label may have.
    const std::string overlong(32, 'l');
    const tarvo_formats_t f = formats(48000);
    bool changed = false;
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zb_browse_network_add_media_label_on_network(
                                            r.tree, 0, "Dev", overlong.c_str(), 1, &f, &changed));
    EXPECT_EQ((Events{"device Dev ADDED 0x0", "channel 1 '' ADDED", "channel 1 '' REMOVED",
                      "device Dev REMOVED 0x0"}),
              r.take());
    // The tree ends as it began, yet changed is set, because events for the device and channel
    // made on the way, and for their removal, went out.
    EXPECT_TRUE(changed);
    EXPECT_EQ(0u, zb_browse_network_get_num_devices(r.tree));

    // A channel that is advertised itself stays, and so does its device.
    ASSERT_EQ(KVO_SUCCESS, add_channel(r, 0, "Left", 1));
    r.take();
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, add_label(r, 0, overlong.c_str(), 1));
    // Undoing the failed label touches just what it made itself. The channel was there before, so
    // nothing is reported.
    EXPECT_TRUE(r.take().empty());
    zb_browse_device_t *d = zb_browse_network_device_with_name(r.tree, "Dev");
    ASSERT_EQ(1u, zb_browse_device_get_num_channels(d));
    EXPECT_EQ(0u, zb_browse_channel_get_num_labels(zb_browse_device_channel_at_index(d, 0)));
    EXPECT_EQ(KVO_SUCCESS, add_label(r, 0, std::string(31, 'l').c_str(), 1)) << "31 characters fit";
}

TEST(BrowseChannels, BadArgumentsLeaveNothingBehind)
{
    TreeRecorder r;
    const tarvo_formats_t f = formats(48000);
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER,
              zb_browse_network_add_media_channel_on_network(r.tree, 0, "Dev", "c", 1, nullptr, nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zb_browse_network_add_media_channel_on_network(
                                            r.tree, 0, std::string(32, 'd').c_str(), "c", 1, &f, nullptr));
    // Missing formats and an overlong device name are refused before a device is made, unlike the
    // overlong label, so there are no events to undo.
    EXPECT_EQ(0u, zb_browse_network_get_num_devices(r.tree));
    EXPECT_TRUE(r.take().empty());
    // This tree is set up for media devices alone, so even a well-formed channel is refused.
    TreeRecorder no_channels(1, ZB_BROWSE_TYPE_MEDIA_DEVICE);
    EXPECT_EQ(KVO_ERR_NOTSUPPORTED, zb_browse_network_add_media_channel_on_network(no_channels.tree, 0, "Dev",
                                                                                   "c", 1, &f, nullptr));
}

TEST(BrowseChannels, DeletingADeviceFreesItsChannelsSilently)
{
    TreeRecorder r;
    const tarvo_advert_txt_zrcp_t a{};
    ASSERT_EQ(KVO_SUCCESS, add_channel(r, 0, "Left", 1));
    ASSERT_EQ(KVO_SUCCESS, add_label(r, 0, "L", 1));
    ASSERT_EQ(KVO_SUCCESS,
              zb_browse_network_add_media_device_on_network(r.tree, 0, "Dev", "", nullptr, 1, &a, nullptr));
    r.take();
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_clear_devices(r.tree, true));
    // One event stands for the whole device. A listener that keeps pointers to channels or labels
    // must drop them here, as no events for those follow.
    EXPECT_EQ((Events{"device Dev REMOVED 0x0"}), r.take());
}

} // namespace
