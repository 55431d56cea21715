// Devices of the result tree: report sequences, names, networks, records.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tree_recorder.h"

namespace {

using Events = std::vector<std::string>;

// Fields not set here stay zero, so two calls with the same mf give equal adverts, and a repeated
// add has nothing new to report.
tarvo_advert_txt_zrcp_t router(uint8_t mf = 0)
{
    tarvo_advert_txt_zrcp_t a{};
    a.zrcp_version = {2, 8, 13};
    a.router_version = {4, 1, 0};
    std::strcpy(a.router_info, "router");
    a.manufacturer_id.data[0] = mf;
    return a;
}

// The process id is fixed, so mf alone sets the manufacturer and dev alone tells one instance id
// from another. Tests pass a nonzero dev, since an all-zero device id reads back as no id at all.
tarvo_advert_txt_cmcp_t conmon(uint8_t mf, uint8_t dev)
{
    tarvo_advert_txt_cmcp_t a{};
    a.manufacturer_id.data[0] = mf;
    a.instance_id.device_id.data[7] = dev;
    a.instance_id.process_id = 2;
    return a;
}

// The advert is the same on each call, and so are host and port unless given. Whatever a test
// varies between two calls is therefore the sole cause of the event it sees. The result is
// returned rather than asserted, because some callers expect a failure.
kvo_error_t add_media(TreeRecorder &r, uint32_t net, const char *name, const char *fqdn = "host.local.",
                      bool *changed = nullptr, uint16_t port = 4440)
{
    const tarvo_advert_txt_zrcp_t a = router();
    return zb_browse_network_add_media_device_on_network(r.tree, net, name, fqdn, nullptr, port, &a, changed);
}

// Walks the tree by index up to its count, so the result shows the order the tree keeps, not the
// order of the adds.
std::vector<std::string> names(const TreeRecorder &r)
{
    std::vector<std::string> out;
    for (unsigned i = 0; i < zb_browse_network_get_num_devices(r.tree); ++i)
        out.emplace_back(zb_browse_device_get_name(zb_browse_network_device_at_index(r.tree, i)));
    return out;
}

TEST(BrowseDevices, SameAdvertTwiceIsAddedThenConfirmed)
{
    TreeRecorder r;
    bool changed = false;
    ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, "Stage", "stage.local.", &changed));
    EXPECT_TRUE(changed);
    // Reset by hand, or the true left by the first add would hide a second call that does not
    // touch the flag.
    changed = false;
    ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, "Stage", "stage.local.", &changed));
    EXPECT_FALSE(changed);
    // The number after the word is the browse type the event is about: 0x1 for media. An equal
    // advert is still reported, as CONFIRMED, while the changed flag stays false.
    EXPECT_EQ((Events{"device Stage ADDED 0x1", "device Stage CONFIRMED 0x1"}), r.take());
    zb_browse_device_t *d = zb_browse_network_device_with_name(r.tree, "Stage");
    EXPECT_EQ(0u, zb_browse_device_get_changed_browse_type(d)); // only set while reporting
    EXPECT_EQ(4440, zb_browse_device_get_router_port(d));
    EXPECT_STREQ("router", zb_browse_device_get_router_info(d));
    EXPECT_STREQ("stage.local.", zb_browse_device_get_fqdn(d));
}

TEST(BrowseDevices, TwoNetworksModifyThenRemove)
{
    struct Step {
        const char *op;
        uint32_t net;
        Events events;
        // Types merged over all networks, so the mask keeps 0x1 as long as one network still has
        // the media advert.
        zb_browse_types_t types_after;
    };
    // Each row builds on the state the rows before it left, so their order matters. The second add
    // finds D known and only brings a new network: MODIFIED. Removing it from network 0 leaves
    // network 1, so that is MODIFIED too; only the last remove takes the final type and gives
    // REMOVED.
    const Step steps[] = {
        {"add", 0, {"device D ADDED 0x1"}, 0x1},       {"add", 1, {"device D MODIFIED 0x1"}, 0x1},
        {"remove", 0, {"device D MODIFIED 0x1"}, 0x1}, {"remove", 0, {}, 0x1}, // gone there already: nothing
        {"remove", 1, {"device D REMOVED 0x1"}, 0},
    };
    TreeRecorder r;
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.op) + " on " + std::to_string(s.net));
        if (std::string(s.op) == "add")
            ASSERT_EQ(KVO_SUCCESS, add_media(r, s.net, "D"));
        else
            ASSERT_EQ(KVO_SUCCESS,
                      zb_browse_network_remove_media_device_on_network(r.tree, s.net, "D", nullptr));
        EXPECT_EQ(s.events, r.take());
        // After the last row the name is no longer found, so this also checks that asking a
        // missing device for its types gives 0.
        EXPECT_EQ(s.types_after,
                  zb_browse_device_get_browse_types(zb_browse_network_device_with_name(r.tree, "D")));
    }
    EXPECT_EQ(0u, zb_browse_network_get_num_devices(r.tree));
    // A known device that lacks the type on this network gave success without an event in the
    // fourth row. Once the device itself is gone, the same call is an error.
    EXPECT_EQ(ZB_ERR_DEVICE_NOT_FOUND,
              zb_browse_network_remove_media_device_on_network(r.tree, 0, "D", nullptr));
    EXPECT_TRUE(r.take().empty());
}

TEST(BrowseDevices, NetworkIndexPastTheNetworksIsTheLocalHost)
{
    TreeRecorder r(1);
    ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, "D"));
    ASSERT_EQ(KVO_SUCCESS, add_media(r, 1, "D")); // one network: index 1 is the local host
    zb_browse_device_t *d = zb_browse_network_device_with_name(r.tree, "D");
    EXPECT_EQ(0x1u, zb_browse_device_get_browse_types_on_network(d, 0));
    // Index 1 was accepted by the add, but it is no network of this tree. The query by network
    // therefore shows nothing there, and the advert is found through the local host getter.
    EXPECT_EQ(0u, zb_browse_device_get_browse_types_on_network(d, 1));
    EXPECT_EQ(0x1u, zb_browse_device_get_browse_types_on_localhost(d));
    // 0x5 is bit 0 for network 0 and bit 2 for the local host. The local host's bit does not
    // follow the index 1 that the add used.
    EXPECT_EQ(0x5u, zb_browse_device_get_networks_for_browse_type(d, ZB_BROWSE_TYPE_MEDIA_DEVICE));
    EXPECT_EQ(0u, zb_browse_device_get_networks_for_browse_type(d, ZB_BROWSE_TYPE_CONMON_DEVICE));
}

TEST(BrowseDevices, NamesDifferingInCaseAreOneDeviceForAddsRemovesAndLookups)
{
    TreeRecorder r;
    ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, "Stage-Left"));
    const tarvo_advert_txt_cmcp_t c = conmon(1, 1);
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_add_conmon_device_on_network(r.tree, 0, "stage-left", "",
                                                                          nullptr, 8800, &c, nullptr));
    EXPECT_EQ(1u, zb_browse_network_get_num_devices(r.tree));
    // The second advert joins the node of the first. It is MODIFIED with the conmon type 0x4, and
    // the event keeps the spelling that came first.
    EXPECT_EQ((Events{"device Stage-Left ADDED 0x1", "device Stage-Left MODIFIED 0x4"}), r.take());
    EXPECT_EQ(zb_browse_network_device_with_name(r.tree, "Stage-Left"),
              zb_browse_network_device_with_name(r.tree, "STAGE-LEFT"));
    // The re-announced spelling removes what the first one added: no ghost device is left.
    EXPECT_EQ(KVO_SUCCESS,
              zb_browse_network_remove_media_device_on_network(r.tree, 0, "stage-LEFT", nullptr));
    EXPECT_EQ(KVO_SUCCESS,
              zb_browse_network_remove_conmon_device_on_network(r.tree, 0, "STAGE-left", nullptr));
    // The first remove leaves the conmon type, so the device is only modified. REMOVED carries 0x4
    // because that type was the last to go.
    EXPECT_EQ((Events{"device Stage-Left MODIFIED 0x1", "device Stage-Left REMOVED 0x4"}), r.take());
    EXPECT_EQ(0u, zb_browse_network_get_num_devices(r.tree));
}

TEST(BrowseDevices, DefaultNameIsTheHostLabel)
{
    struct Case {
        const char *fqdn;
        const char *default_name;
    };
    // The default name is the text before the first dot, cut to 31 characters. The second host has
    // 40 characters and no dot: 26 letters and the digits 01234 make 31. An empty host and one
    // starting with a dot both have an empty label.
    const Case cases[] = {
        {"dev1.local.", "dev1"},
        {"abcdefghijklmnopqrstuvwxyz0123456789ABCD", "abcdefghijklmnopqrstuvwxyz01234"},
        {"", ""},
        {".local.", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fqdn);
        // A new tree for each case, so that no host name of an earlier case can stand in for the
        // one under test.
        TreeRecorder r;
        ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, "D", c.fqdn));
        zb_browse_device_t *d = zb_browse_network_device_with_name(r.tree, "D");
        EXPECT_STREQ(c.default_name, zb_browse_device_get_default_name(d));
        // An empty host name reads back as null, not as an empty string. The host ".local." is
        // different: it is kept whole although its label is empty.
        if (*c.fqdn)
            EXPECT_STREQ(c.fqdn, zb_browse_device_get_fqdn(d));
        else
            EXPECT_EQ(nullptr, zb_browse_device_get_fqdn(d));
    }
}

TEST(BrowseDevices, HostNameChangesAreModifications)
{
    TreeRecorder r;
    ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, "D", "a.local."));
    ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, "D", "b.local."));
    ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, "D", ""));
    ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, "D", ""));
    // An empty host is a value like any other and replaces the one before it. So a to b is
    // MODIFIED, b to empty is MODIFIED, and empty to empty is CONFIRMED.
    EXPECT_EQ((Events{"device D ADDED 0x1", "device D MODIFIED 0x1", "device D MODIFIED 0x1",
                      "device D CONFIRMED 0x1"}),
              r.take());
    EXPECT_EQ(nullptr, zb_browse_device_get_fqdn(zb_browse_network_device_with_name(r.tree, "D")));
}

TEST(BrowseDevices, OrderIgnoresCaseAndSurvivesGrowth)
{
    TreeRecorder r;
    for (const char *n : {"b", "A", "c"})
        ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, n));
    EXPECT_EQ((std::vector<std::string>{"A", "b", "c"}), names(r));
    // This batch is what shows that case is ignored. In byte order the capitals would lead, as A,
    // E, F, b, while the first three names come out the same either way.
    for (const char *n : {"h", "E", "g", "d", "F", "i"})
        ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, n));
    EXPECT_EQ((std::vector<std::string>{"A", "b", "c", "d", "E", "F", "g", "h", "i"}), names(r));
    // Nine devices have the indexes 0 to 8, so 9 is the first one past the end and gives null
    // instead of a device.
    EXPECT_EQ(nullptr, zb_browse_network_device_at_index(r.tree, 9));
    // E sits in the middle, at index 4. Removing it has to close the gap, so F moves from index 5
    // to 4 and the rest keep their order.
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_remove_media_device_on_network(r.tree, 0, "E", nullptr));
    EXPECT_EQ((std::vector<std::string>{"A", "b", "c", "d", "F", "g", "h", "i"}), names(r));
}

TEST(BrowseDevices, BadArguments)
{
    TreeRecorder r;
    const tarvo_advert_txt_zrcp_t a = router();
    // Each of these calls spoils a single argument and keeps the others valid, so the error can
    // come from nowhere else.
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER,
              zb_browse_network_add_media_device_on_network(nullptr, 0, "D", "", nullptr, 1, &a, nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zb_browse_network_add_media_device_on_network(
                                            r.tree, 0, "D", "", nullptr, 1, nullptr, nullptr));
    // A null host name is refused, although an empty one is accepted throughout these tests.
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zb_browse_network_add_media_device_on_network(
                                            r.tree, 0, "D", nullptr, nullptr, 1, &a, nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zb_browse_network_add_conmon_device_on_network(
                                            r.tree, 0, "D", "", nullptr, 1, nullptr, nullptr));
    // The longest name taken is 31 characters; with 32 the add is refused as a whole rather than
    // cut, unlike the default name, which is shortened.
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, add_media(r, 0, std::string(32, 'x').c_str()));
    EXPECT_EQ(KVO_SUCCESS, add_media(r, 0, std::string(31, 'x').c_str()));
    EXPECT_EQ(ZB_ERR_DEVICE_NOT_FOUND,
              zb_browse_network_remove_device_on_network(r.tree, 0, "nope", nullptr));
    // Removal treats an over-long name as one that is not in the tree, so 40 characters give "not
    // found" and not a parameter error.
    EXPECT_EQ(ZB_ERR_DEVICE_NOT_FOUND, zb_browse_network_remove_via_device_on_network(
                                           r.tree, 0, std::string(40, 'x').c_str(), nullptr));
}

TEST(BrowseDevices, ConmonAndMediaShareOneNode)
{
    TreeRecorder r;
    const tarvo_advert_txt_zrcp_t a = router(0x11);
    ASSERT_EQ(KVO_SUCCESS,
              zb_browse_network_add_media_device_on_network(r.tree, 0, "D", "", nullptr, 1, &a, nullptr));
    // The pointer is fetched once and used over the conmon add and remove below. The media type
    // keeps the device in the tree all that time.
    zb_browse_device_t *d = zb_browse_network_device_with_name(r.tree, "D");
    EXPECT_EQ(0x11, zb_browse_device_get_manufacturer_id(d)->data[0]);
    // A media advert has no instance id, so there is none until a conmon record arrives.
    EXPECT_EQ(nullptr, zb_browse_device_get_instance_id(d));
    const tarvo_advert_txt_cmcp_t c = conmon(0x22, 9);
    ASSERT_EQ(KVO_SUCCESS,
              zb_browse_network_add_conmon_device_on_network(r.tree, 0, "D", "", nullptr, 2, &c, nullptr));
    // With both records present the conmon manufacturer wins, 0x22 over 0x11. The media one is not
    // lost: it shows again once the conmon record is removed.
    EXPECT_EQ(0x22, zb_browse_device_get_manufacturer_id(d)->data[0]);
    ASSERT_NE(nullptr, zb_browse_device_get_instance_id(d));
    EXPECT_EQ(9, zb_browse_device_get_instance_id(d)->device_id.data[7]);
    EXPECT_EQ(d, zb_browse_network_device_with_instance_id(r.tree, &c.instance_id));
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_remove_conmon_device_on_network(r.tree, 0, "D", nullptr));
    EXPECT_EQ(0x11, zb_browse_device_get_manufacturer_id(d)->data[0]); // conmon record went with its type
    // The device is still there through its media type, but the lookup by instance id must no
    // longer lead to it, since that id came with the conmon record.
    EXPECT_EQ(nullptr, zb_browse_network_device_with_instance_id(r.tree, &c.instance_id));
}

TEST(BrowseDevices, ModeAndViaRecords)
{
    TreeRecorder r;
    tarvo_instance_id_t id{};
    EXPECT_EQ(KVO_SUCCESS,
              zb_browse_network_add_safe_mode_device_on_network(r.tree, 0, "D", "", &id, nullptr, 3));
    zb_browse_device_t *d = zb_browse_network_device_with_name(r.tree, "D");
    EXPECT_EQ(nullptr, zb_browse_device_get_safe_mode_instance_id(d)); // zero device id
    EXPECT_EQ(3, zb_browse_device_get_safe_mode_version(d));
    // With one byte nonzero the id counts as present, so the upgrade mode record gives it back
    // where the safe mode record gave null.
    id.device_id.data[0] = 7;
    EXPECT_EQ(KVO_SUCCESS,
              zb_browse_network_add_upgrade_mode_device_on_network(r.tree, 0, "D", "", &id, nullptr, 4));
    EXPECT_EQ(7, zb_browse_device_get_upgrade_mode_instance_id(d)->device_id.data[0]);
    const tarvo_version_t vmin{1, 0, 0}, vcur{1, 2, 3};
    EXPECT_EQ(KVO_SUCCESS, zb_browse_network_add_via_device_on_network(r.tree, 1, "D", "", nullptr, 99, &id,
                                                                       &vmin, &vcur, nullptr));
    EXPECT_EQ(99, zb_browse_device_get_via_port(d));
    EXPECT_EQ(3, zb_browse_device_get_via_curr_version(d)->bugfix);
    // 0x38 is 0x8 and 0x10 for the two mode types plus 0x20 for via. The mask spans networks: via
    // was added on network 1 and the others on network 0.
    EXPECT_EQ(0x38u, zb_browse_device_get_browse_types(d));
    // Drops the events of the three adds, so that the next check sees the repeated via advert
    // alone.
    r.take();
    EXPECT_EQ(KVO_SUCCESS, zb_browse_network_add_via_device_on_network(r.tree, 1, "D", "", nullptr, 99, &id,
                                                                       &vmin, &vcur, nullptr));
    EXPECT_EQ((Events{"device D CONFIRMED 0x20"}), r.take());
}

TEST(BrowseDevices, RemovingEveryTypeDeletesTheDeviceOnce)
{
    TreeRecorder r;
    const tarvo_advert_txt_cmcp_t c = conmon(1, 1);
    tarvo_instance_id_t id{};
    ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, "D"));
    ASSERT_EQ(KVO_SUCCESS,
              zb_browse_network_add_conmon_device_on_network(r.tree, 0, "D", "", nullptr, 1, &c, nullptr));
    ASSERT_EQ(KVO_SUCCESS,
              zb_browse_network_add_safe_mode_device_on_network(r.tree, 0, "D", "", &id, nullptr, 1));
    // Network 0 now has media, conmon and safe mode, and network 1 has media only. The device must
    // outlive the removal of everything on network 0.
    ASSERT_EQ(KVO_SUCCESS, add_media(r, 1, "D"));
    r.take();
    bool changed = false;
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_remove_device_on_network(r.tree, 0, "D", &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ((Events{"device D MODIFIED 0x1"}), r.take()); // the media type remains on network 1
    changed = false;
    // Nothing is left to remove on network 0, but network 1 still holds the device, so the call
    // succeeds and reports it while the changed flag stays false.
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_remove_device_on_network(r.tree, 0, "D", &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ((Events{"device D MODIFIED 0x1"}), r.take());
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_remove_device_on_network(r.tree, 1, "D", &changed));
    // In these whole-device removals the number matches the types that are left, 0x1 twice and
    // then 0x0. Removing a single type reports the type that went.
    EXPECT_EQ((Events{"device D REMOVED 0x0"}), r.take());
    EXPECT_EQ(0u, zb_browse_network_get_num_devices(r.tree));
}

TEST(BrowseDevices, NodeCallbackCannotChangeTheTree)
{
    TreeRecorder r;
    r.during = [](TreeRecorder *self, zb_browse_network_t *tree, const zb_node_t *) {
        const tarvo_advert_txt_zrcp_t a = router();
        tarvo_formats_t f{};
        f.samplerate = 48000;
        // The four results are packed into one value, eight bits apart: add, remove, channel add,
        // clear. One comparison then covers them all, and codes below 256 do not overlap.
        kvo_error_t rc =
            zb_browse_network_add_media_device_on_network(tree, 0, "Other", "", nullptr, 1, &a, nullptr);
        rc |= zb_browse_network_remove_media_device_on_network(tree, 0, "D", nullptr) << 8;
        rc |= zb_browse_network_add_media_channel_on_network(tree, 0, "D", "c", 1, &f, nullptr) << 16;
        rc |= zb_browse_network_clear(tree, true) << 24;
        self->during_result = rc;
        // Reading is allowed.
        EXPECT_EQ(1u, zb_browse_network_get_num_devices(tree));
    };
    // The callback runs inside this add, when D is already in the tree. That is why the count it
    // reads is 1.
    ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, "D"));
    const kvo_error_t s = KVO_ERR_INVALIDSTATE;
    EXPECT_EQ(s | s << 8 | s << 16 | s << 24, r.during_result);
    EXPECT_EQ(1u, zb_browse_network_get_num_devices(r.tree));
    // Unhooked first, because the remove reports as well and would run the callback again. Its
    // success shows that the refusal lasts only as long as a report.
    r.during = nullptr;
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_remove_media_device_on_network(r.tree, 0, "D", nullptr));
}

TEST(BrowseDevices, ClearReportsEveryDeviceInOrder)
{
    TreeRecorder r;
    for (const char *n : {"b", "a"})
        ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, n));
    r.take();
    // With true each device is reported as removed, in name order although b was added first. With
    // false, further down, the tree is emptied without a single event.
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_clear(r.tree, true));
    EXPECT_EQ((Events{"device a REMOVED 0x0", "device b REMOVED 0x0"}), r.take());
    ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, "c"));
    r.take();
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_clear(r.tree, false));
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(0u, zb_browse_network_get_num_devices(r.tree));
}

TEST(BrowseDevices, MergingADeviceRecord)
{
    TreeRecorder r;
    zb_browse_device_t *d = zb_browse_network_device_with_name(r.tree, "x");
    EXPECT_EQ(nullptr, d);
    // A domain browser builds the record; here through the tree itself on a second tree.
    TreeRecorder source(2);
    const tarvo_advert_txt_cmcp_t c = conmon(5, 5);
    ASSERT_EQ(KVO_SUCCESS, add_media(source, 0, "Dom", "dom"));
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_add_conmon_device_on_network(source.tree, 0, "Dom", "dom",
                                                                          nullptr, 3, &c, nullptr));
    // This is the live node of the other tree, not a snapshot, so changes made there show up in
    // the next merge.
    const zb_browse_device_t *record = zb_browse_network_device_with_name(source.tree, "Dom");
    bool changed = false;
    // Merging brings network 0 of the target in line with the record: it adds what is new and
    // removes what the record no longer has.
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_add_device_on_network(r.tree, 0, record, &changed));
    EXPECT_TRUE(changed);
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_add_device_on_network(r.tree, 0, record, nullptr));
    // Both types arrive in one event, 0x1 and 0x4 making 0x5, where separate adds would give two.
    // The second merge of the same record leaves no event, not even CONFIRMED.
    EXPECT_EQ((Events{"device Dom ADDED 0x5"}), r.take());
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_remove_conmon_device_on_network(source.tree, 0, "Dom", nullptr));
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_add_device_on_network(r.tree, 0, record, nullptr));
    EXPECT_EQ((Events{"device Dom MODIFIED 0x4"}), r.take());
    // Dom is not on network 1 yet, so this changes nothing. The add on network 1 has to come
    // before the remove on network 0, or the source would lose the device and there would be no
    // record to merge.
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_remove_media_device_on_network(source.tree, 1, "Dom", nullptr));
    ASSERT_EQ(KVO_SUCCESS, add_media(source, 1, "Dom"));
    ASSERT_EQ(KVO_SUCCESS, zb_browse_network_remove_media_device_on_network(source.tree, 0, "Dom", nullptr));
    record = zb_browse_network_device_with_name(source.tree, "Dom");
    ASSERT_EQ(KVO_SUCCESS,
              zb_browse_network_add_device_on_network(r.tree, 0, record, nullptr)); // none on net 0
    // Only the record's types on network 0 count. Its media type is on network 1 by now, so the
    // target loses its last type and the device with it.
    EXPECT_EQ((Events{"device Dom REMOVED 0x0"}), r.take());
}

TEST(BrowseDevices, ActionsWithoutAnAdhocBrowser)
{
    TreeRecorder r;
    ASSERT_EQ(KVO_SUCCESS, add_media(r, 0, "D"));
    zb_browse_device_t *d = zb_browse_network_device_with_name(r.tree, "D");
    EXPECT_EQ(KVO_ERR_NOTSUPPORTED, zb_browse_device_reconfirm(d, 0, false));
    EXPECT_EQ(KVO_ERR_NOTSUPPORTED, zb_browse_device_reresolve(d, 0));
    EXPECT_EQ(0u, zb_browse_device_get_resolves_inprogress(d));
    EXPECT_FALSE(zb_browse_device_has_resolves_inprogress(d));
    // Only the reresolve and in-progress entries are filled. Reresolve returns the type mask as
    // its result, so the 7 below proves that the argument reached it.
    static const zb_browse_adhoc_actions_t actions = {
        nullptr, [](void *, zb_browse_device_t *, zb_browse_types_t t) { return kvo_error_t{t}; },
        [](void *, zb_browse_device_t *) { return zb_browse_types_t{0x4}; }, nullptr, nullptr};
    zb_browse_network_set_adhoc_actions(r.tree, &actions, nullptr);
    EXPECT_EQ(7u, zb_browse_device_reresolve(d, 7));
    EXPECT_TRUE(zb_browse_device_has_resolves_inprogress(d));
    // A null entry in the table behaves like having no table: the call is refused and not made
    // through the null pointer.
    EXPECT_EQ(KVO_ERR_NOTSUPPORTED, zb_browse_device_reconfirm(d, 0, false));
}

} // namespace
