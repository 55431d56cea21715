// tarvod following the network in the lab: browsing starts once the conmon server accepts the
// status registration, and the registration comes back with a restarted server.
#include <gtest/gtest.h>

#include <string>

#include "tarvod_lab.h"
#include "testlab/testlab.h"

namespace {

// The conmon server knows every simulated device, so that its status subscription succeeds.
std::string conmon_script(int devices)
{
    std::string s = R"({"devices": [)";
    for (int k = 1; k <= devices; ++k) {
        char entry[160];
        std::snprintf(entry, sizeof entry,
                      R"(%s{"name": "sim-%04d", "instance_id": "001d%012x/%04x", "subscribe": "ok"})",
                      k == 1 ? "" : ", ", k, k, k);
        s += entry;
    }
    return s + "]}";
}

int count_lines(const std::vector<std::string> &lines, const std::string &needle)
{
    int n = 0;
    for (const std::string &l : lines) {
        n += l.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
}

TEST(TarvodBrowseLab, BrowsingWaitsForTheConmonServerAndOutlivesItsLoss)
{
    TESTLAB_RUN_IN_BOARD();
    tarvod_lab::BoardOptions options;
    options.conmon_up = false;
    options.conmon_script = conmon_script(2);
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

} // namespace
