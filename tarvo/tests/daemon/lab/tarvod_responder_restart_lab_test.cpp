// tarvod while the board's responder (mdnsd) restarts again and again: with every device ACTIVE,
// and while the devices that came back after the last restart are still being resolved. The
// daemon lives on and every device is ACTIVE again after the last restart.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>

#include "tarvod_lab.h"
#include "testlab/testlab.h"

namespace {

constexpr int kDevices = 24;

// The devices in the daemon's listing, and how many of them are ACTIVE with their two receive
// channels. A reply that is no listing (none came, or it is cut) counts as none read, not as none
// listed.
struct Count {
    bool read = false;
    int listed = 0;
    int active = 0;
};

Count count(tarvod_lab::Board &board)
{
    Count c;
    cJSON *root = cJSON_Parse(board.command("tarvo get devices!", 20000).c_str());
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "devicelist");
    c.read = cJSON_IsArray(list);
    const cJSON *d = nullptr;
    cJSON_ArrayForEach(d, list)
    {
        c.listed++;
        c.active += cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(d, "rxchn")) == 2;
    }
    cJSON_Delete(root);
    return c;
}

} // namespace

TEST(TarvodResponderRestartLab, EveryDeviceIsActiveAgainAfterRepeatedRestarts)
{
    constexpr int kRestarts = 6;
    testlab::Options lab;
    lab.timeout_seconds = 900;
    TESTLAB_RUN_IN_BOARD(lab);
    tarvod_lab::BoardOptions options;
    options.conmon_script = tarvod_lab::conmon_script(kDevices);
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices devices(1, kDevices, 2);
    ASSERT_TRUE(devices.ok());
    tarvod_lab::DeviceSimOnPeer sim(
        1, tarvod_lab::sim_devices(devices, kDevices, R"("rx_channel_count": 2, "tx_channel_count": 2)"));
    ASSERT_TRUE(sim.ok()) << sim.output();
    ASSERT_TRUE(board.start());
    const auto all_active = [&] { return count(board).active == kDevices; };
    ASSERT_TRUE(tarvod_lab::eventually(all_active, 180000)) << count(board).active << " of " << kDevices;

    for (int round = 1; round <= kRestarts; ++round) {
        ASSERT_TRUE(testlab::board_avahi_kill()) << "round " << round;
        EXPECT_TRUE(tarvod_lab::eventually(
            [&] {
                const Count c = count(board);
                return c.read && c.listed == 0;
            },
            60000))
            << "round " << round << ": the lost responder was not noticed";
        ASSERT_TRUE(testlab::board_avahi_wait_gone()) << "round " << round;
        ASSERT_TRUE(board.running()) << "round " << round << "\n" << board.log();
        ASSERT_TRUE(testlab::board_avahi_start("/mnt/common/mdnsd")) << "round " << round;
        // After odd rounds the next restart comes as soon as the first devices are listed again.
        const bool early = round % 2 == 1;
        ASSERT_TRUE(
            tarvod_lab::eventually([&] { return early ? count(board).listed > 0 : all_active(); }, 180000))
            << "round " << round << ": " << count(board).active << " of " << kDevices << " ACTIVE again";
        ASSERT_TRUE(board.running()) << "round " << round << "\n" << board.log();
    }
}
