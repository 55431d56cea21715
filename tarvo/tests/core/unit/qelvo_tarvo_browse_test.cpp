// Browse glue: device and session reports turned into the device table and the AES67 list,
// through a browse object's result tree (not started: the tests add and remove what browsing
// would report).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qelvo_tarvo_browse.h"
#include "qelvo_tarvo_dev.h"
#include "qelvo_tarvo_error.h"
#include "qelvo_tarvo_reactions.h"
#include "qelvo_tarvo_state.h"
#include "sdp_reader.h"

namespace {

// Builds a one-stream announcement with CRLF line ends. Session and version go into the o= line
// and channels closes the rtpmap value; the rest is fixed, so the address, port, payload type,
// rate and clock offset expected by the session test are the literals here.
std::string sdp_text(uint64_t session, uint64_t version, const char *name, int channels)
{
    return "v=0\r\no=- " + std::to_string(session) + " " + std::to_string(version) +
           " IN IP4 10.10.1.20\r\ns=" + name +
           "\r\nc=IN IP4 239.69.1.2/32\r\nt=0 0\r\nm=audio 5004 RTP/AVP 97\r\n"
           "a=rtpmap:97 L24/48000/" +
           std::to_string(channels) + "\r\na=ptime:1\r\na=mediaclk:direct=963214424\r\n";
}

// The table, the AES67 list and test are process-wide, so each test starts by resetting test and
// ends by emptying both lists. The callbacks run inside the tree calls, which is why tests can
// check records right after an add or remove.
struct Glue : ::testing::Test {
    zapi_t *zapi = nullptr;
    zb_browse_t *browse = nullptr;
    zb_browse_network_t *tree = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(zapi_new(&zapi), KVO_SUCCESS);
        // Comes before the assignments below, since it would wipe the environment, types and
        // timers they store.
        test = app_global_t{};
        test.env = zapi_get_env(zapi);
        test.types = QELVO_TARVO_BROWSE_TYPES;
        test.print_node_changes = 1;
        // Must exist before the first device is reported, because a new record gets its connect
        // timer then.
        test.timers = qelvo_tarvo_zapi_simple_timer_new(16);
        qelvo_tarvo_reactions_init();
        ASSERT_EQ(zb_browse_new(test.env, test.types, &browse), KVO_SUCCESS);
        // Both callbacks and the context are set before a test touches the tree, so that no report
        // is missed.
        zb_browse_set_node_changed_callback(browse, zb_test_node_changed);
        zb_browse_set_network_changed_callback(browse, zb_test_network_changed);
        zb_browse_set_context(browse, &test);
        tree = zb_browse_get_network(browse);
        ASSERT_NE(tree, nullptr);
    }
    void TearDown() override
    {
        // The order matters: the browse goes first, while its environment and the lists still
        // exist. Device records carry timers, so they go before the timer set, and test is cleared
        // last because test.timers is still read above it.
        zb_browse_delete(browse);
        // Ends only because each deletion unlinks the head; the name is read again from the new
        // head every round.
        while (g_pTarvoDev != nullptr) {
            qelvo_tarvo_dev_del(g_pTarvoDev->name);
        }
        while (g_pAes67Dev != nullptr) {
            qelvo_aes67_dev_del(g_pAes67Dev);
        }
        qelvo_tarvo_zapi_simple_timer_delete(test.timers);
        zapi_delete(zapi);
        test = app_global_t{};
    }

    // A failed ASSERT here leaves only this helper; the calling test runs on, so it has to check
    // for the record itself.
    void media(const char *name, const char *host)
    {
        tarvo_advert_txt_zrcp_t advert{};
        ASSERT_EQ(zb_browse_network_add_media_device_on_network(tree, 0, name, host, nullptr, 4440, &advert,
                                                                nullptr),
                  KVO_SUCCESS);
    }
    // With the name of a known media device this extends that node, so the glue sees a MODIFIED
    // report rather than an ADDED one.
    void conmon(const char *name, const char *host)
    {
        tarvo_advert_txt_cmcp_t advert{};
        ASSERT_EQ(zb_browse_network_add_conmon_device_on_network(tree, 0, name, host, nullptr, 8800, &advert,
                                                                 nullptr),
                  KVO_SUCCESS);
    }
    // The tree tells sessions apart by id, not by the name in the text: a repeated id with a
    // higher version is MODIFIED, while a new id is ADDED even under a name already in use.
    void announce(const char *id, uint64_t session, uint64_t version, const char *name, int channels)
    {
        const std::string text = sdp_text(session, version, name, channels);
        sdp_parsed_buffer_t *b = nullptr;
        ASSERT_EQ(sdp_parsed_buffer__new(text.data(), text.size(), &b), KVO_SUCCESS);
        ASSERT_EQ(zb_browse_network_add_sdp_on_network(tree, SDP_SOURCE_SAP, id, b, nullptr), KVO_SUCCESS);
    }
    // The default name is the host without its domain: "Stage-001dc1aabbcc.local" is found as
    // "Stage-001dc1aabbcc". Gives null when there is no record.
    static tarvo_dev_t *by_defname(const char *defname)
    {
        return qelvo_tarvo_dev_find(defname, nullptr, QELVO_TARVO_DEV_FIND_BY_DEFNAME);
    }
    static size_t count()
    {
        size_t n = 0;
        for (tarvo_dev_t *d = g_pTarvoDev; d != nullptr; d = d->next) {
            ++n;
        }
        return n;
    }
};

TEST_F(Glue, DevicesComeGoAndComeBackWithFreshRecords)
{
    media("Stage", "Stage-001dc1aabbcc.local");
    tarvo_dev_t *dev = by_defname("Stage-001dc1aabbcc");
    ASSERT_NE(dev, nullptr);
    EXPECT_STREQ(dev->name, "Stage");
    EXPECT_NE(dev->timer.connect_timer, nullptr);
    // A marker in the old record: if it were kept or reused uncleared, the check after the second
    // add would read 0x1234 instead of 0.
    dev->stVer.u32Cap = 0x1234;

    // The media advert was the only one, so the whole device goes. dev dangles from here until it
    // is looked up again.
    ASSERT_EQ(zb_browse_network_remove_media_device_on_network(tree, 0, "Stage", nullptr), KVO_SUCCESS);
    EXPECT_EQ(count(), 0u);

    media("Stage", "Stage-001dc1aabbcc.local");
    dev = by_defname("Stage-001dc1aabbcc");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->stVer.u32Cap, 0u) << "a re-added device starts empty";

    // A rename is a new device of the same default name: it replaces the old record.
    media("Stage Left", "Stage-001dc1aabbcc.local");
    // The tree now holds two nodes, "Stage" and "Stage Left", but the table has one record, as
    // both share the default name.
    EXPECT_EQ(count(), 1u);
    EXPECT_STREQ(by_defname("Stage-001dc1aabbcc")->name, "Stage Left");
}

TEST_F(Glue, EveryChangedConmonAdvertResetsTheMonitoringCaches)
{
    media("Stage", "Stage-001dc1aabbcc.local");
    tarvo_dev_t *dev = by_defname("Stage-001dc1aabbcc");
    ASSERT_NE(dev, nullptr);
    // Refilled before each report, otherwise values cleared by the previous one would let the next
    // check pass. Holding the pointer is fine because these reports keep the same record.
    auto fill = [dev] {
        std::strcpy(dev->stIntfStatus.stNet[0].azIP, "169.254.10.2");
        std::strcpy(dev->stIntfStatus.stNet[0].azMAC, "001dc1aabbcc");
        dev->stVer.u32Cap = 7;
        dev->s32DoneConmonFlag = 0x1FF;
        dev->bGetFlows = 1;
    };
    fill();
    conmon("Stage", "Stage-001dc1aabbcc.local"); // MODIFIED, changed type CONMON
    // The IP address survives the reset while the MAC next to it is cleared.
    EXPECT_STREQ(dev->stIntfStatus.stNet[0].azIP, "169.254.10.2");
    EXPECT_STREQ(dev->stIntfStatus.stNet[0].azMAC, "");
    EXPECT_EQ(dev->stVer.u32Cap, 0u);
    EXPECT_EQ(dev->s32DoneConmonFlag, 0);
    EXPECT_EQ(dev->bGetFlows, 0);

    // The advert goes and comes back at once: each report resets the caches again.
    fill();
    // The media advert remains, so this is a change to the device and not its removal, and dev
    // stays valid.
    ASSERT_EQ(zb_browse_network_remove_conmon_device_on_network(tree, 0, "Stage", nullptr), KVO_SUCCESS);
    EXPECT_EQ(dev->stVer.u32Cap, 0u);
    EXPECT_EQ(dev->s32DoneConmonFlag, 0);
    fill();
    conmon("Stage", "Stage-001dc1aabbcc.local");
    EXPECT_EQ(dev->stVer.u32Cap, 0u);
    EXPECT_STREQ(dev->stIntfStatus.stNet[0].azMAC, "");
}

TEST_F(Glue, ModifiedDeviceWithoutRecordIsAddedAndNothingChangesWhileSilenced)
{
    // The tree still takes the device in; only the glue ignores the report, which leaves a node
    // without a record.
    test.print_node_changes = 0;
    media("Stage", "Stage-001dc1aabbcc.local");
    EXPECT_EQ(count(), 0u);
    test.print_node_changes = 1;
    // Switching reports back on replays nothing. The record appears only with this next change,
    // which is MODIFIED for the tree but finds no record to update.
    conmon("Stage", "Stage-001dc1aabbcc.local");
    ASSERT_NE(by_defname("Stage-001dc1aabbcc"), nullptr);
    EXPECT_STREQ(by_defname("Stage-001dc1aabbcc")->name, "Stage");
}

TEST_F(Glue, SessionRecordsAreFoundByNameAndFilledOnlyWhenAdded)
{
    announce("a1", 4021, 1, "Stage Box", 8);
    aes67_dev_t *rec = qelvo_aes67_dev_find("Stage Box");
    ASSERT_NE(rec, nullptr);
    // Kept to show later that refreshing the record does not hand out a new flow id.
    const uint16_t flow = rec->u16FlowId;
    EXPECT_STREQ(rec->srcaddr, "10.10.1.20");
    EXPECT_STREQ(rec->streamaddr, "239.69.1.2");
    EXPECT_EQ(rec->u16StreamPort, 5004);
    EXPECT_EQ(rec->u16ChnNum, 8);
    EXPECT_EQ(rec->u32SampleRate, 48000u);
    EXPECT_EQ(rec->u8PayloadType, 97);
    EXPECT_EQ(rec->u32ClockOffset, 963214424u);
    EXPECT_EQ(rec->u64SessionId, 4021u);
    ASSERT_NE(rec->sdp_desc, nullptr);

    // A newer announcement of the session (MODIFIED) leaves the list alone: the record keeps the
    // name and fields its ADDED report gave it, and its own copy of that description, which stays
    // readable after the tree freed the node it came from.
    announce("a1", 4021, 2, "Stage Box B", 2);
    EXPECT_EQ(qelvo_aes67_dev_find("Stage Box"), rec);
    EXPECT_EQ(qelvo_aes67_dev_find("Stage Box B"), nullptr);
    EXPECT_EQ(rec->u16ChnNum, 8);
    // Still version 1, although the tree now holds version 2.
    EXPECT_EQ(rec->sdp_desc->stream_id.session_version, 1u);
    EXPECT_EQ(tarvo_sdp_get_stream_num_chans(rec->sdp_desc), 8);

    // Another session ADDED under that name: the same record and flow id, its fields refreshed.
    announce("a2", 5000, 1, "Stage Box", 4);
    EXPECT_EQ(qelvo_aes67_dev_find("Stage Box"), rec);
    EXPECT_EQ(rec->u16FlowId, flow);
    EXPECT_EQ(rec->u16ChnNum, 4);
    EXPECT_EQ(rec->u64SessionId, 5000u);
    EXPECT_EQ(rec->next, nullptr) << "one record";

    // A session that goes takes the record of its name with it only when the record describes it.
    announce("a3", 6000, 1, "Stage Box", 6);
    // The a3 announcement has just rewritten the record as session 6000 with 6 channels. Removing
    // a2, session 5000, therefore matches the name but not the session, and the record stays.
    ASSERT_EQ(zb_browse_network_remove_sdp_on_network(tree, SDP_SOURCE_SAP, "a2", nullptr, nullptr),
              KVO_SUCCESS);
    EXPECT_EQ(qelvo_aes67_dev_find("Stage Box"), rec);
    EXPECT_EQ(rec->u16ChnNum, 6);
    ASSERT_EQ(zb_browse_network_remove_sdp_on_network(tree, SDP_SOURCE_SAP, "a3", nullptr, nullptr),
              KVO_SUCCESS);
    EXPECT_EQ(qelvo_aes67_dev_find("Stage Box"), nullptr);
    EXPECT_EQ(g_pAes67Dev, nullptr);
    // The latest name of a1 is "Stage Box B", which never got a record, so its removal must cope
    // with an empty list.
    ASSERT_EQ(zb_browse_network_remove_sdp_on_network(tree, SDP_SOURCE_SAP, "a1", nullptr, nullptr),
              KVO_SUCCESS);
    EXPECT_EQ(g_pAes67Dev, nullptr);
}

TEST(BrowseTexts, TypesChangesAndDirections)
{
    struct Case {
        zb_browse_types_t types;
        const char *text;
    };
    // Names follow bit order, joined by a bar: 0x05 is 0x01 plus 0x04, and 0x38 is 0x08, 0x10 and
    // 0x20. The bits of 0xC2 have no name and add nothing, so its text is empty like that of zero.
    const Case cases[] = {
        {0x01, "MEDIA"}, {0x04, "CONMON"}, {0x05, "MEDIA|CONMON"}, {0x38, "SAFE_MODE|UPGRADE_MODE|VIA"},
        {0xC2, ""},      {0, ""},
    };
    char buf[64];
    for (const Case &c : cases) {
        EXPECT_STREQ(zb_test_browse_types_to_string(c.types, buf, sizeof buf), c.text) << c.types;
    }
    // Room for eight characters and the terminator, so "MEDIA|CONMON" is cut in the middle of a
    // name.
    char small[9];
    EXPECT_STREQ(zb_test_browse_types_to_string(0x05, small, sizeof small), "MEDIA|CO");
    EXPECT_STREQ(zb_test_node_change_to_string(ZB_NODE_CHANGE_CONFIRMED), "CONFIRMED");
    EXPECT_STREQ(zb_test_node_change_to_string(static_cast<zb_node_change_t>(9)), "?");
    EXPECT_STREQ(zb_test_node_type_to_string(ZB_NODE_TYPE_SDP), "SDP");
    // A valid node type can lack a text too, and reads the same as an out-of-range value.
    EXPECT_STREQ(zb_test_node_type_to_string(ZB_NODE_TYPE_LABEL), "?");
    EXPECT_STREQ(zb_test_print_sdp_stream_dir(TARVO_SDP_DIR__SEND_ONLY), "SDP_STREAM_DIRECTION_SEND_ONLY");
    EXPECT_STREQ(zb_test_print_sdp_stream_dir(TARVO_SDP_DIR__UNDEF), "SDP_STREAM_DIRECTION_UNKNOWN");
}

} // namespace
