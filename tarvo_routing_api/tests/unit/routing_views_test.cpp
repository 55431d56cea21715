// Media views over a device whose routing model the test builds itself (audio and video, as a
// capability query would leave it): lookups, channel arrays per media type, per-media stale
// marks, the media-changed callback and the audio delay gates. No peer is needed.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "kvo_env.h"
#include "routing.h"
// The records the capability query builds are internal: the test builds them the same way.
#include "../../src/zr_private.h"

namespace {

// The callbacks carry no context pointer, so whatever they receive lands in these globals. SetUp
// empties both, so events of an earlier test don't count in the next one.
std::vector<zr_device_change_flags_t> g_plain;
std::vector<std::pair<tarvo_media_type_t, zr_device_change_flags_t>> g_media;

void on_plain(zr_device_t *, zr_device_change_flags_t flags)
{
    g_plain.push_back(flags);
}

void on_media(zr_device_t *, tarvo_media_type_t type, zr_device_change_flags_t flags)
{
    g_media.emplace_back(type, flags);
}

// One interface, and two flows of up to four slots in each direction. The label count stays zero
// from the value initialisation, so a caller that wants labels sets it afterwards.
zrm_settings_t settings(uint16_t tx, uint16_t rx)
{
    zrm_settings_t s{};
    s.num_interfaces = 1;
    s.tx.num_channels = tx;
    s.tx.num_flows = 2;
    s.tx.max_flow_slots = 4;
    s.rx.num_channels = rx;
    s.rx.num_flows = 2;
    s.rx.max_flow_slots = 4;
    return s;
}

// SetUp stops at an opened device with no model, which lets a test check the answers before the
// capability query and then call build() to move on to the state after it.
struct Views : ::testing::Test {
    void SetUp() override
    {
        g_plain.clear();
        g_media.clear();
        ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_LOG, &env), KVO_SUCCESS);
        ASSERT_EQ(zr_devices_new(env, &devices), KVO_SUCCESS);
        // Addresses are passed in network byte order, hence the htonl.
        uint32_t host = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(zr_device_open_addresses(devices, 1, &host, &device), KVO_SUCCESS);
    }
    void TearDown() override
    {
        // Teardown runs against the order of creation: the device came from devices, and devices
        // from env. The delete result is checked too, so a device set that refuses to go fails the
        // test.
        zr_device_close(device);
        EXPECT_EQ(zr_devices_delete(devices), KVO_SUCCESS);
        kvo_env_delete(env);
    }
    // Audio 4 tx / 6 rx channels with 3 tx labels, video 2 tx / 3 rx channels.
    void build(bool video = true)
    {
        // The device passes through the states of a real query: QUERYING before a model exists,
        // then QUERIED and ACTIVE once the records stand.
        ASSERT_EQ(zr_device_set_state(device, ZR_DEVICE_STATE_INTERNAL_QUERYING, 0, nullptr), KVO_SUCCESS);
        zrm_struct_sizes_t sizes;
        zrm_struct_sizes_init_defaults(&sizes);
        // The zr_ records hold their model object as a member (a test below takes &rxs[i]->model),
        // so the model has to be given the size of the whole record. These sizes must be set
        // before zrm_device_new gets them.
        sizes.txchannel_size = sizeof(zr_txchannel);
        sizes.rxchannel_size = sizeof(zr_rxchannel);
        sizes.txflow_size = sizeof(zr_txflow_record);
        sizes.rxflow_size = sizeof(zr_rxflow_record);
        ASSERT_EQ(zrm_device_new(&sizes, &device->model), KVO_SUCCESS);
        zrm_settings_t audio = settings(4, 6), vid = settings(2, 3);
        // Only audio brings labels, so the three tx labels of the device all come from this entry.
        audio.tx.num_labels = 3;
        vid.tx.max_flow_slots = 8; // apart from audio's, to tell the views' limits apart
        vid.rx.max_flow_slots = 2;
        // One bit per media type. The video bit follows the same flag as the video limits and
        // capabilities below, so the bitmap and the model agree on which types exist.
        device->mtype_bitmap =
            static_cast<uint8_t>(1u << TARVO_MEDIA__AUDIO | (video ? 1u << TARVO_MEDIA__VIDEO : 0));
        device->capability_flags = 0x1000;
        // Limits go in first, type by type, and zrm_device__limits_done closes them before any
        // capabilities are given. The same settings serve for both, so each type uses its limits
        // in full.
        ASSERT_EQ(zrm_device__add_limits_for_media(device->model, TARVO_MEDIA__AUDIO, &audio), KVO_SUCCESS);
        if (video) {
            ASSERT_EQ(zrm_device__add_limits_for_media(device->model, TARVO_MEDIA__VIDEO, &vid), KVO_SUCCESS);
        }
        ASSERT_EQ(zrm_device__add_limit_for_display_groups(device->model, 0), KVO_SUCCESS);
        ASSERT_EQ(zrm_device__limits_done(device->model), KVO_SUCCESS);
        ASSERT_EQ(zrm_device_update_capabilities_for_media(device->model, TARVO_MEDIA__AUDIO, &audio),
                  KVO_SUCCESS);
        if (video) {
            ASSERT_EQ(zrm_device_update_capabilities_for_media(device->model, TARVO_MEDIA__VIDEO, &vid),
                      KVO_SUCCESS);
        }
        // The model is brought up to date before zr_device__build_records makes the device's own
        // records from it.
        ASSERT_EQ(zrm_device_update_model(device->model), KVO_SUCCESS);
        const char *reason = nullptr;
        ASSERT_EQ(zr_device__build_records(device, &reason), KVO_SUCCESS);
        ASSERT_EQ(zr_device_set_state(device, ZR_DEVICE_STATE_INTERNAL_QUERIED, 0, nullptr), KVO_SUCCESS);
        ASSERT_EQ(zr_device_set_state(device, ZR_DEVICE_STATE_INTERNAL_ACTIVE, 0, nullptr), KVO_SUCCESS);
    }

    kvo_env_t *env = nullptr;
    zr_devices_t *devices = nullptr;
    zr_device_t *device = nullptr;
};

// The three real media types have a view as soon as the device is open, before any query. ALL and
// OTHER have none, and a null device gives a null view, not a crash.
TEST_F(Views, ViewsByMediaType)
{
    EXPECT_EQ(zr_media_device_for_media_type(device, TARVO_MEDIA__ALL), nullptr);
    EXPECT_EQ(zr_media_device_for_media_type(device, TARVO_MEDIA__OTHER), nullptr);
    EXPECT_EQ(zr_media_device_for_media_type(nullptr, TARVO_MEDIA__AUDIO), nullptr);
    // ANCIL is included although no test here puts it in the bitmap: a view exists whether or not
    // the device has channels of that type.
    for (tarvo_media_type_t t : {TARVO_MEDIA__AUDIO, TARVO_MEDIA__VIDEO, TARVO_MEDIA__ANCIL}) {
        zr_media_device_t *v = zr_media_device_for_media_type(device, t);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(zr_media_device_get_device(v), device);
        EXPECT_EQ(zr_media_device_get_media_type(v), t);
        // Nothing is known before the capability query.
        EXPECT_EQ(zr_media_device_num_txchannels(v), 0);
    }
    EXPECT_EQ(zr_media_device_get_media_type(nullptr), 0);
    zr_txchannel_t *tx = nullptr;
    // Two different refusals: a null view is a parameter error, while a proper view asked for
    // channel 1 before the query is a state error.
    EXPECT_EQ(zr_media_device_txchannel_by_id(nullptr, 1, &tx), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(
        zr_media_device_txchannel_by_id(zr_media_device_for_media_type(device, TARVO_MEDIA__AUDIO), 1, &tx),
        KVO_ERR_INVALIDSTATE);
}

// Checks that each view numbers its channels from 1 and that its arrays hold them in that order,
// so media id i + 1 sits at index i. ANCIL covers the view with no channels.
TEST_F(Views, ChannelArraysIndexEveryChannelOfTheirType)
{
    build();
    const struct {
        tarvo_media_type_t type;
        uint16_t tx, rx;
    } cases[] = {{TARVO_MEDIA__AUDIO, 4, 6}, {TARVO_MEDIA__VIDEO, 2, 3}, {TARVO_MEDIA__ANCIL, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        zr_media_device_t *v = zr_media_device_for_media_type(device, c.type);
        EXPECT_EQ(zr_media_device_num_txchannels(v), c.tx);
        EXPECT_EQ(zr_media_device_num_rxchannels(v), c.rx);
        // Starts at a value no case expects, so the zero for ANCIL must have been written by the
        // call.
        uint16_t n = 99;
        zr_txchannel_t *const *txs = nullptr;
        ASSERT_EQ(zr_device_get_media_txchannels(device, c.type, &n, &txs), KVO_SUCCESS);
        EXPECT_EQ(n, c.tx);
        // The array is null exactly when the type has no channels: for ANCIL, but not for audio or
        // video.
        EXPECT_EQ(txs == nullptr, c.tx == 0);
        for (uint16_t i = 0; i < n; ++i) {
            EXPECT_EQ(zr_txchannel_get_media_type(txs[i]), c.type);
            zr_txchannel_t *by_id = nullptr;
            ASSERT_EQ(zr_media_device_txchannel_by_id(v, static_cast<uint16_t>(i + 1), &by_id), KVO_SUCCESS);
            EXPECT_EQ(by_id, txs[i]);
        }
        zr_rxchannel_t *const *rxs = nullptr;
        ASSERT_EQ(zr_media_device_get_rxchannels(v, &n, &rxs), KVO_SUCCESS);
        EXPECT_EQ(n, c.rx);
        for (uint16_t i = 0; i < n; ++i) {
            EXPECT_EQ(zr_rxchannel_get_media_type(rxs[i]), c.type);
            // This id counts within the media type, so the first video channel has 1 just as the
            // first audio channel does.
            EXPECT_EQ(zrm_rxchannel_get_media_id(&rxs[i]->model), i + 1);
        }
        zr_rxchannel_t *rx = nullptr;
        // Both ends of the id range: 0 is never valid, and neither is one past the count. For
        // video that is 4, for ANCIL it is already 1.
        EXPECT_EQ(zr_media_device_rxchannel_by_id(v, 0, &rx), KVO_ERR_INVALIDPARAMETER);
        EXPECT_EQ(zr_media_device_rxchannel_by_id(v, static_cast<uint16_t>(c.rx + 1), &rx),
                  KVO_ERR_INVALIDPARAMETER);
    }
    uint16_t n = 0;
    zr_txchannel_t *const *all = nullptr;
    // ALL has no view of its own, yet this call accepts it and counts 4 audio plus 2 video
    // channels. OTHER is turned down as not supported.
    ASSERT_EQ(zr_device_get_media_txchannels(device, TARVO_MEDIA__ALL, &n, &all), KVO_SUCCESS);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(zr_device_get_media_txchannels(device, TARVO_MEDIA__OTHER, &n, &all), KVO_ERR_NOTSUPPORTED);
}

// The device's own forms of the audio view, of all its channels and of its channels by id.
TEST_F(Views, DeviceFormsOfTheAudioViewAndOfAllChannels)
{
    uint16_t n = 0;
    zr_txchannel_t *const *txs = nullptr;
    zr_rxchannel_t *const *rxs = nullptr;
    // Before the query, calls with a result code report the state, while those that return a value
    // directly can only answer null or 0. A null device is a parameter error even then.
    EXPECT_EQ(zr_device_get_txchannels__all(device, &n, &txs), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zr_device_get_rxchannels(device, &n, &rxs), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zr_device_get_txchannels(nullptr, &n, &txs), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_device_rxchannel_with_id(device, 1), nullptr);
    EXPECT_EQ(zr_device_max_txflow_slots(device), 0);
    build();

    ASSERT_EQ(zr_device_get_txchannels__all(device, &n, &txs), KVO_SUCCESS);
    EXPECT_EQ(n, 6);
    // Indexes over the whole device start at 0, so 5 is the last of the six tx channels.
    EXPECT_EQ(txs[5], zr_device_txchannel_at_index(device, 5));
    ASSERT_EQ(zr_device_get_txchannels(device, &n, &txs), KVO_SUCCESS);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(zr_txchannel_get_media_type(txs[3]), TARVO_MEDIA__AUDIO);
    // Either output may be null: here only the count is wanted, 6 audio plus 3 video rx channels,
    // and further down only the array.
    ASSERT_EQ(zr_device_get_rxchannels__all(device, &n, nullptr), KVO_SUCCESS);
    EXPECT_EQ(n, 9);
    ASSERT_EQ(zr_device_get_rxchannels(device, nullptr, &rxs), KVO_SUCCESS);
    EXPECT_EQ(rxs[0], zr_device_rxchannel_at_index(device, 0));

    // Both limits are audio's. Video was built with 8 tx and 2 rx slots, so an answer taken from
    // the video view, or a maximum over both types, would show up here.
    EXPECT_EQ(zr_device_max_txflow_slots(device), 4);
    EXPECT_EQ(zr_device_max_rxflow_slots(device), 4);
    EXPECT_EQ(zr_device_max_rxflow_slots(nullptr), 0);

    // Ids over the whole device start at 1, so id 9 is index 8, and 0 and 10 fall just outside the
    // nine rx channels. zr_device_get_rxchannel below takes an index instead, so there 8 is the
    // last and 9 is out.
    EXPECT_EQ(zr_device_rxchannel_with_id(device, 9), zr_device_rxchannel_at_index(device, 8));
    EXPECT_EQ(zr_device_rxchannel_with_id(device, 0), nullptr);
    EXPECT_EQ(zr_device_rxchannel_with_id(device, 10), nullptr);
    EXPECT_EQ(zr_device_get_rxchannel(device, 8), zr_device_rxchannel_at_index(device, 8));
    EXPECT_EQ(zr_device_get_rxchannel(device, 9), nullptr);
    // Checked for null first, since the comparison after it would also hold if both lookups found
    // nothing.
    ASSERT_NE(zr_device_get_txchannel_by_id(device, 6), nullptr);
    EXPECT_EQ(zr_device_get_txchannel_by_id(device, 6), zr_device_txchannel_with_id(device, 6));
    EXPECT_EQ(zr_device_get_txchannel_by_id(device, 7), nullptr);
}

TEST_F(Views, StaleMarksPerMediaType)
{
    build();
    zr_media_device_t *audio = zr_media_device_for_media_type(device, TARVO_MEDIA__AUDIO);
    zr_media_device_t *video = zr_media_device_for_media_type(device, TARVO_MEDIA__VIDEO);
    // As after a full refresh: nothing stale.
    for (unsigned c = 0; c < ZR_DEVICE_COMPONENT_COUNT; ++c)
        zr_device_clear_component_stale(device, static_cast<zr_device_component_t>(c));
    // Channels and labels have a stale flag of their own beside the device's component marks. Both
    // kinds are lowered, so that anything found stale later comes from the marks made in this
    // test.
    for (uint16_t i = 0; i < device->num_tx; ++i)
        device->tx[i]->stale = false;
    for (uint16_t i = 0; i < device->num_rx; ++i)
        device->rx[i]->stale = false;
    for (uint16_t i = 0; i < device->num_txlabel; ++i)
        device->tx_labels[i].stale = false;
    // Ids start at 1, which leaves 0 free to mean that nothing is stale.
    EXPECT_EQ(zr_media_device_first_stale_component(video, ZR_DEVICE_COMPONENT_TXLABELS), 0);

    // Properties are no component of a view.
    zr_media_device_mark_component_stale(audio, ZR_DEVICE_COMPONENT_PROPERTIES);
    EXPECT_FALSE(zr_media_device_is_component_stale(audio, ZR_DEVICE_COMPONENT_PROPERTIES));
    // Labels are not per media type: the video view marks them all.
    zr_media_device_mark_component_stale(video, ZR_DEVICE_COMPONENT_TXLABELS);
    EXPECT_EQ(zr_media_device_first_stale_component(audio, ZR_DEVICE_COMPONENT_TXLABELS), 1);
    EXPECT_TRUE(zr_media_device_is_component_stale(audio, ZR_DEVICE_COMPONENT_TXLABELS));
    // Channels are: video marks leave the audio channels alone.
    zr_media_device_mark_component_stale(video, ZR_DEVICE_COMPONENT_RXCHANNELS);
    // The 1 is the id within the video view. Counted over the whole device, channel 1 is an audio
    // channel, and the next check shows that audio stayed fresh.
    EXPECT_EQ(zr_media_device_first_stale_component(video, ZR_DEVICE_COMPONENT_RXCHANNELS), 1);
    EXPECT_FALSE(zr_media_device_is_component_stale(audio, ZR_DEVICE_COMPONENT_RXCHANNELS));
    // For the device as a whole, stale channels of one type are enough to make the component
    // stale.
    EXPECT_TRUE(zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_RXCHANNELS));
    zr_device_mark_media_component_stale(device, TARVO_MEDIA__ALL, ZR_DEVICE_COMPONENT_TXCHANNELS);
    EXPECT_EQ(zr_media_device_first_stale_component(audio, ZR_DEVICE_COMPONENT_TXCHANNELS), 1);
    EXPECT_EQ(zr_media_device_first_stale_component(video, ZR_DEVICE_COMPONENT_TXCHANNELS), 1);
    // Marking everything still leaves properties out, in line with the single mark that had no
    // effect above.
    zr_media_device_mark_all_components_stale(audio);
    EXPECT_TRUE(zr_media_device_is_component_stale(audio, ZR_DEVICE_COMPONENT_RXFLOWS));
    EXPECT_FALSE(zr_media_device_is_component_stale(audio, ZR_DEVICE_COMPONENT_PROPERTIES));
    // Marking raises no event.
    EXPECT_TRUE(g_plain.empty());
}

// Setting the media callback drops the plain one. The PROPERTIES event fired before the switch is
// therefore all that g_plain holds, and the TXCHANNELS event fired after it reaches g_media alone.
TEST_F(Views, MediaChangedCallbackReplacesThePlainOne)
{
    // Built with audio only, and the one event is then expected to arrive exactly once.
    build(false);
    zr_device_set_changed_callback(device, on_plain);
    zr_device_fire_changes(device, ZR_DEVICE_CHANGE_FLAG_PROPERTIES);
    zr_device_set_media_changed_callback(device, on_media);
    EXPECT_EQ(zr_device_get_changed_callback(device), nullptr);
    zr_device_fire_changes(device, ZR_DEVICE_CHANGE_FLAG_TXCHANNELS);
    EXPECT_EQ(g_plain, std::vector<zr_device_change_flags_t>{ZR_DEVICE_CHANGE_FLAG_PROPERTIES});
    ASSERT_EQ(g_media.size(), 1u);
    EXPECT_EQ(g_media[0].second, ZR_DEVICE_CHANGE_FLAG_TXCHANNELS);
}

TEST_F(Views, TxAudioDelayGates)
{
    zr_media_device_t *audio = zr_media_device_for_media_type(device, TARVO_MEDIA__AUDIO);
    zr_media_device_t *video = zr_media_device_for_media_type(device, TARVO_MEDIA__VIDEO);
    uint32_t d = 0;
    bool changed = false;
    // Before the query both calls are refused for the state, even though the view itself exists.
    EXPECT_EQ(zr_media_device_get_tx_audio_delay(audio, &d), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zr_media_device_set_tx_audio_delay(audio, 5, &changed), KVO_ERR_INVALIDSTATE);
    build(false);
    EXPECT_EQ(zr_media_device_get_tx_audio_delay(nullptr, &d), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zr_media_device_get_tx_audio_delay(video, &d), KVO_ERR_NOTSUPPORTED);
    // Unlike the outputs of the channel array calls, the changed flag is required.
    EXPECT_EQ(zr_media_device_set_tx_audio_delay(audio, 5, nullptr), KVO_ERR_INVALIDPARAMETER);
    // The first call moves the delay to 1500 and reports a change. Repeating the same value
    // succeeds as well but reports none, and the getter then returns 1500.
    ASSERT_EQ(zr_media_device_set_tx_audio_delay(audio, 1500, &changed), KVO_SUCCESS);
    EXPECT_TRUE(changed);
    ASSERT_EQ(zr_media_device_set_tx_audio_delay(audio, 1500, &changed), KVO_SUCCESS);
    EXPECT_FALSE(changed);
    ASSERT_EQ(zr_media_device_get_tx_audio_delay(audio, &d), KVO_SUCCESS);
    EXPECT_EQ(d, 1500u);
    // A device with audio only: the video view has no channels.
    EXPECT_EQ(zr_media_device_num_txchannels(video), 0);
}

} // namespace
