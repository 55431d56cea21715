// tarvod's conmon glue in the lab: the status registration, a subscription for every advertised
// device resent until answered, a refused one removing its device, and all of it back after the
// conmon server was killed and restarted. What the daemon sent is read from the simulator's log.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tarvod_lab.h"
#include "testlab/testlab.h"

namespace {

// One datagram the daemon sent to the conmon server.
struct Sent {
    double t;
    std::string opcode;
    std::string device;
    int channel_type;
    int direction;
};

std::vector<Sent> sent(const tarvod_lab::Board &board)
{
    std::vector<Sent> out;
    for (const std::string &line : board.conmon_log()) {
        cJSON *j = cJSON_Parse(line.c_str());
        const cJSON *dir = cJSON_GetObjectItemCaseSensitive(j, "dir");
        const cJSON *d = cJSON_GetObjectItemCaseSensitive(j, "decoded");
        if (cJSON_IsString(dir) && std::string(dir->valuestring) == "in" && cJSON_IsObject(d)) {
            auto text = [&](const char *k) {
                const cJSON *m = cJSON_GetObjectItemCaseSensitive(d, k);
                return cJSON_IsString(m) ? std::string(m->valuestring) : std::string();
            };
            auto number = [&](const cJSON *o, const char *k) {
                const cJSON *m = cJSON_GetObjectItemCaseSensitive(o, k);
                return cJSON_IsNumber(m) ? m->valuedouble : -1.0;
            };
            out.push_back({number(j, "t"), text("opcode"), text("device_name"),
                           static_cast<int>(number(d, "channel_type")),
                           static_cast<int>(number(d, "direction"))});
        }
        cJSON_Delete(j);
    }
    return out;
}

std::vector<Sent> subscriptions(const std::vector<Sent> &all, const std::string &device)
{
    std::vector<Sent> out;
    for (const Sent &s : all) {
        if (s.opcode == "SUBSCRIBE" && s.device == device) {
            out.push_back(s);
        }
    }
    return out;
}

size_t count(const std::vector<Sent> &all, const std::string &opcode)
{
    size_t n = 0;
    for (const Sent &s : all) {
        n += s.opcode == opcode ? 1 : 0;
    }
    return n;
}

// sim-0001 answers at once, sim-0002's first three subscriptions are lost, sim-0003 is refused with
// a code the client reads as invalid data.
const char *kScript = R"({"devices": [
  {"name": "sim-0001", "instance_id": "001d000000000001/0001"},
  {"name": "sim-0002", "instance_id": "001d000000000002/0002"},
  {"name": "sim-0003", "instance_id": "001d000000000003/0003", "subscribe": 7}],
 "faults": [{"match": {"direction": "in", "opcode": "SUBSCRIBE", "device": "sim-0002", "count": 3},
             "action": "drop"}]})";

TEST(TarvodConmonLab, SubscribesEveryDeviceUntilAnsweredAndDropsARefusedOne)
{
    TESTLAB_RUN_IN_BOARD();
    tarvod_lab::BoardOptions options;
    options.conmon_script = kScript;
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices devices(1, 3, 1);
    ASSERT_TRUE(devices.ok());
    ASSERT_TRUE(board.start());

    ASSERT_TRUE(
        tarvod_lab::eventually([&] { return subscriptions(sent(board), "sim-0002").size() >= 4; }, 60000))
        << board.log();
    ASSERT_TRUE(board.wait_log("qelvo_tarvo_dev_del: sim-0003", 20000)) << board.log();
    const std::vector<Sent> all = sent(board);
    ASSERT_FALSE(all.empty());
    // The status registration comes first, for received status messages.
    size_t reg = 0;
    while (reg < all.size() && all[reg].opcode != "REGISTER") {
        EXPECT_NE(all[reg].opcode, "SUBSCRIBE");
        reg++;
    }
    ASSERT_LT(reg, all.size());
    EXPECT_EQ(all[reg].channel_type, 2);
    EXPECT_EQ(all[reg].direction, 1);
    // Each device's status channel; the unanswered one again every 3 s until answered.
    for (const char *name : {"sim-0001", "sim-0002", "sim-0003"}) {
        const auto subs = subscriptions(all, name);
        ASSERT_FALSE(subs.empty()) << name;
        EXPECT_EQ(subs[0].channel_type, 2) << name;
        EXPECT_GT(subs[0].t, all[reg].t) << name;
    }
    EXPECT_EQ(subscriptions(all, "sim-0001").size(), 1u);
    // A browse report may resend it early; the connect timer resends it 3 s after the last one,
    // until one is answered.
    const auto retried = subscriptions(all, "sim-0002");
    ASSERT_EQ(retried.size(), 4u);
    for (size_t i = 1; i < retried.size(); i++) {
        EXPECT_LT(retried[i].t - retried[i - 1].t, 4.0) << i;
    }
    EXPECT_NEAR(retried[3].t - retried[2].t, 3.0, 1.0);

    // The refused device is gone: nothing more is sent for it.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    EXPECT_EQ(subscriptions(sent(board), "sim-0003").size(), 1u);
    EXPECT_EQ(subscriptions(sent(board), "sim-0002").size(), 4u);
    EXPECT_TRUE(board.running()) << board.log();
}

TEST(TarvodConmonLab, KilledServerGetsTheRegistrationAndEverySubscriptionBack)
{
    TESTLAB_RUN_IN_BOARD();
    tarvod_lab::BoardOptions options;
    options.conmon_script = R"({"devices": [{"name": "sim-0001", "instance_id": "001d000000000001/0001"},
                                            {"name": "sim-0002", "instance_id": "001d000000000002/0002"}]})";
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices devices(1, 2, 1);
    ASSERT_TRUE(devices.ok());
    ASSERT_TRUE(board.start());
    auto both = [&] {
        const auto all = sent(board);
        return !subscriptions(all, "sim-0001").empty() && !subscriptions(all, "sim-0002").empty();
    };
    ASSERT_TRUE(tarvod_lab::eventually(both, 60000)) << board.log();

    board.conmon_kill();
    const size_t before = sent(board).size();
    ASSERT_TRUE(board.conmon_start());
    // After the new registration, a subscription for each device again.
    auto back = [&] {
        const auto all = sent(board);
        size_t reg = before;
        while (reg < all.size() && all[reg].opcode != "REGISTER") {
            reg++;
        }
        int subscribed = 0;
        for (size_t i = reg; i < all.size(); i++) {
            subscribed |= all[i].opcode == "SUBSCRIBE" && all[i].device == "sim-0001" ? 1 : 0;
            subscribed |= all[i].opcode == "SUBSCRIBE" && all[i].device == "sim-0002" ? 2 : 0;
        }
        return subscribed == 3;
    };
    EXPECT_TRUE(tarvod_lab::eventually(back, 60000)) << board.log();
    EXPECT_EQ(count(sent(board), "REGISTER"), 2u);
    EXPECT_TRUE(board.running()) << board.log();
}

} // namespace
