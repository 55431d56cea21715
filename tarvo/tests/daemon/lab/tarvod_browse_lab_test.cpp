// tarvod following the network in the lab: browsing starts once the conmon server accepts the
// status registration, devices published by a peer's avahi-daemon come and go in the device
// listing, and AES67 sessions announced by SAP on eth1 are listed as first announced and go with
// their session.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <set>
#include <string>

#include "tarvod_lab.h"
#include "testlab/testlab.h"

namespace {

// The values of member key of the objects in the listing's array list.
std::multiset<std::string> listed(tarvod_lab::Board &board, const char *list, const char *key,
                                  size_t *reply_size = nullptr)
{
    const std::string reply = board.command("tarvo get devices!", 20000);
    if (reply_size != nullptr) {
        *reply_size = reply.size();
    }
    std::multiset<std::string> out;
    cJSON *root = cJSON_Parse(reply.c_str());
    const cJSON *array = cJSON_GetObjectItemCaseSensitive(root, list);
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array)
    {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(item, key);
        out.insert(cJSON_IsString(v)   ? v->valuestring
                   : cJSON_IsNumber(v) ? std::to_string(v->valueint)
                                       : "?");
    }
    cJSON_Delete(root);
    return out;
}

int count_lines(const std::vector<std::string> &lines, const std::string &needle)
{
    int n = 0;
    for (const std::string &l : lines) {
        n += l.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
}

std::string sap(const std::string &actions)
{
    return "/usr/bin/python3 '" + std::string(tarvod_lab::sap_announcer_script()) + "' " +
           testlab::peer_addr(1, 2) + " " + actions;
}

TEST(TarvodBrowseLab, BrowsingWaitsForTheConmonServerAndOutlivesItsLoss)
{
    TESTLAB_RUN_IN_BOARD();
    tarvod_lab::BoardOptions options;
    options.conmon_up = false;
    options.conmon_script = tarvod_lab::conmon_script(2);
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices devices(1, 2, 1);
    ASSERT_TRUE(devices.ok());
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(board.wait_log("Current domain configuration", 20000)) << board.log();
    EXPECT_FALSE(board.wait_log("[sim-0001]", 5000)) << "browsing before the status registration";

    ASSERT_TRUE(board.conmon_start());
    ASSERT_TRUE(board.wait_conmon_log("\"REGISTER\"", 20000));
    EXPECT_TRUE(board.wait_log("[sim-0001]", 60000)) << board.log();

    board.conmon_kill();
    const int registrations = count_lines(board.conmon_log(), "\"REGISTER\"");
    ASSERT_TRUE(board.conmon_start());
    EXPECT_TRUE(tarvod_lab::eventually(
        [&] { return count_lines(board.conmon_log(), "\"REGISTER\"") > registrations; }, 60000))
        << "no registration after the server came back";
    EXPECT_TRUE(board.running()) << board.log();
}

TEST(TarvodBrowseLab, DevicesComeAndGoWithTheirAdverts)
{
    // The lab's DNS-SD stand-in wakes every open reference for the bus traffic of the others, so
    // its cost grows with the square of the devices: on a loaded machine 50 devices put their
    // adverts' changes a minute and more behind. The daemon's scale is the load lab's.
    constexpr int kDevices = 24;
    testlab::Options o;
    o.timeout_seconds = 280;
    TESTLAB_RUN_IN_BOARD(o);
    tarvod_lab::BoardOptions options;
    options.conmon_script = tarvod_lab::conmon_script(kDevices);
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices devices(1, kDevices, 1);
    ASSERT_TRUE(devices.ok());
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(board.wait_listening(20000)) << board.log();

    std::multiset<std::string> all;
    for (int k = 1; k <= kDevices; ++k) {
        all.insert(devices.name(k));
    }
    EXPECT_TRUE(tarvod_lab::eventually([&] { return listed(board, "devicelist", "name") == all; }, 120000))
        << listed(board, "devicelist", "name").size() << " of " << kDevices << " listed";

    ASSERT_TRUE(devices.withdraw("sim-0007"));
    EXPECT_TRUE(tarvod_lab::eventually(
        [&] { return listed(board, "devicelist", "name").count("sim-0007") == 0; }, 60000));
    // Printed once the device is out of the list, so it may come after the listing changed.
    EXPECT_TRUE(board.wait_log("qelvo_tarvo_dev_del: sim-0007", 20000));
    ASSERT_TRUE(devices.restore("sim-0007"));
    EXPECT_TRUE(tarvod_lab::eventually([&] { return listed(board, "devicelist", "name") == all; }, 60000));

    for (int k = 1; k <= kDevices; ++k) {
        ASSERT_TRUE(devices.withdraw(devices.name(k)));
    }
    EXPECT_TRUE(tarvod_lab::eventually([&] { return listed(board, "devicelist", "name").empty(); }, 120000))
        << listed(board, "devicelist", "name").size() << " devices left";
    EXPECT_TRUE(board.running()) << board.log();
}

TEST(TarvodBrowseLab, Aes67SessionsListedAsAddedAndGoneWithTheirSession)
{
    testlab::Options o;
    o.eth1_addresses = true; // SAP is browsed on the first interface, eth1
    TESTLAB_RUN_IN_BOARD(o);
    tarvod_lab::Board board;
    ASSERT_TRUE(board.ok());
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(board.wait_listening(20000)) << board.log();
    ASSERT_TRUE(board.wait_conmon_log("\"REGISTER\"", 20000));

    // The daemon opens its SAP socket once the registration is answered, after the simulator
    // logged it: announced again until listed. The same announcement again changes nothing.
    bool first = false;
    for (int tries = 0; tries < 15 && !first; ++tries) {
        ASSERT_EQ(testlab::on_node("peer1", sap("announce,0x1111,4021,1,Stage")), 0);
        first = tarvod_lab::eventually(
            [&] { return listed(board, "aes67list", "sname") == std::multiset<std::string>{"Stage"}; }, 2000);
    }
    EXPECT_TRUE(first);
    EXPECT_EQ(listed(board, "aes67list", "src"), std::multiset<std::string>{testlab::peer_addr(1, 2)});

    // Newer announcements of the session (MODIFIED) leave the list as the first one made it, even
    // when they name the session anew.
    const auto modified = [&](int n) {
        return tarvod_lab::eventually(
            [&] { return tarvod_lab::occurrences(board.log(), "node_change MODIFIED") >= n; }, 30000);
    };
    ASSERT_EQ(testlab::on_node("peer1", sap("announce,0x2222,4021,2,Stage-B")), 0);
    ASSERT_TRUE(modified(1)) << board.log();
    EXPECT_EQ(listed(board, "aes67list", "sname"), std::multiset<std::string>{"Stage"});
    ASSERT_EQ(testlab::on_node("peer1", sap("announce,0x2222,4021,3,Stage")), 0);
    ASSERT_TRUE(modified(2)) << board.log();

    // The session goes, and with it the record it filled.
    ASSERT_EQ(testlab::on_node("peer1", sap("delete,0x2222,4021,3")), 0);
    EXPECT_TRUE(tarvod_lab::eventually([&] { return listed(board, "aes67list", "sname").empty(); }, 30000));

    // Nothing is left to subscribe to, and asking does no harm.
    EXPECT_NE(board.command("tarvo set aes67 rx chn sub sim-0001 1 Stage 1!").find("failure"),
              std::string::npos);
    EXPECT_TRUE(board.running()) << board.log();
}

TEST(TarvodBrowseLab, FiveThousandSessionsLeaveNothingBehind)
{
    testlab::Options o;
    o.eth1_addresses = true;
    o.timeout_seconds = 280;
    TESTLAB_RUN_IN_BOARD(o);
    tarvod_lab::Board board;
    ASSERT_TRUE(board.ok());
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(board.wait_listening(20000)) << board.log();
    ASSERT_TRUE(board.wait_conmon_log("\"REGISTER\"", 20000));
    size_t empty_size = 0;
    EXPECT_TRUE(listed(board, "aes67list", "sname", &empty_size).empty());

    ASSERT_EQ(testlab::on_node("peer1", sap("flood,5000")), 0);
    EXPECT_TRUE(
        tarvod_lab::eventually([&] { return listed(board, "aes67list", "sname").size() > 100; }, 60000));
    // Datagrams dropped under load are sent again, as an announcer repeats its deletions.
    size_t size = 0;
    bool emptied = false;
    for (int round = 0; round < 6 && !emptied; ++round) {
        ASSERT_EQ(testlab::on_node("peer1", sap("unflood,5000")), 0);
        emptied = tarvod_lab::eventually(
            [&] { return listed(board, "aes67list", "sname", &size).empty() && size <= empty_size + 16; },
            20000);
    }
    EXPECT_TRUE(emptied) << size << " bytes, empty listing " << empty_size;
    EXPECT_TRUE(board.running()) << board.log();
}

} // namespace
