// The conmon glue against the conmon-server simulator: status registration, subscriptions resent
// until answered, a refused subscription, the control messages the commands send, the time-out of
// unanswered requests and the server going away and coming back.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "conmon.h"
#include "conmon_glue_fixture.h"
#include "kvo_byteorder.h"
#include "qelvo_tarvo_conmon_internal.h"

namespace {

using glue::member;
using glue::SimLog;

const char *kScript = R"({
  "server": {"device_name": "board"},
  "devices": [{"name": "Device-01", "instance_id": "001dc1fffe0000a1/0101",
               "addresses": ["169.254.10.5:8700"]},
              {"name": "Gone-01", "instance_id": "001dc1fffe0000a2/0102", "subscribe": 7}],
  "faults": [{"match": {"opcode": "SUBSCRIBE", "direction": "in", "device": "Device-01", "count": 1},
              "action": "drop"}]
})";

class ConmonGlue : public glue::Fixture {
protected:
    void SetUp() override
    {
        GLUE_SKIP_WHEN_EMULATED();
        ASSERT_TRUE(start(kScript));
    }

    // A device as browsing adds it: the record and its first subscription attempt.
    tarvo_dev_t *browse_device(const char *name)
    {
        tarvo_dev_t *dev = add_device(name);
        if (dev != nullptr) {
            (void)qelvo_tarvo_subscribe_conmon_channels(&dev->timer);
        }
        return dev;
    }

    // The simulator takes one command a line.
    void drop_control_messages()
    {
        sim_->command(
            R"({"cmd": "fault", "rule": {"match": {"opcode": "SEND_MESSAGE", "direction": "in"}, "action": "drop"}})");
    }

    bool subscribed(const char *name)
    {
        tarvo_dev_t *dev = qelvo_tarvo_dev_find(name, nullptr, QELVO_TARVO_DEV_FIND_BY_NAME);
        return dev != nullptr && dev->requests.cm_subscribe.ok;
    }
};

TEST_F(ConmonGlue, RegistersThenSubscribesUntilAnswered)
{
    tarvo_dev_t *dev = browse_device("Device-01");
    ASSERT_NE(dev, nullptr);
    // Nothing is subscribed before the registration is confirmed.
    EXPECT_FALSE(test.requests.register_cm_status.ok);
    ASSERT_TRUE(run_until([&] { return subscribed("Device-01"); }, 15000));
    EXPECT_TRUE(test.requests.register_cm_status.ok);
    EXPECT_EQ(test.tarvo_state, LOCAL_TARVO_HAVE_CONMON);
    EXPECT_EQ(test.timer.connect_timer_op, CONNECT_TIMER_NONE);
    EXPECT_EQ(dev->timer.connect_timer_op, CONNECT_TIMER_NONE);

    SimLog log = this->log();
    auto reg = log.in("REGISTER");
    auto sub = log.in("SUBSCRIBE");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(member(reg[0].decoded, "channel_type"), "2");
    EXPECT_EQ(member(reg[0].decoded, "direction"), "1");
    // The first subscription was dropped by the server: the same one again 3 s later.
    ASSERT_EQ(sub.size(), 2u);
    EXPECT_LT(reg[0].t, sub[0].t);
    for (const auto &s : sub) {
        EXPECT_EQ(member(s.decoded, "device_name"), "Device-01");
        EXPECT_EQ(member(s.decoded, "channel_type"), "2");
    }
    EXPECT_NEAR(sub[1].t - sub[0].t, 3.0, 1.0);
}

TEST_F(ConmonGlue, InvalidDataAnswerRemovesTheDevice)
{
    ASSERT_NE(browse_device("Gone-01"), nullptr);
    ASSERT_NE(browse_device("Device-01"), nullptr);
    ASSERT_TRUE(run_until(
        [] { return qelvo_tarvo_dev_find("Gone-01", nullptr, QELVO_TARVO_DEV_FIND_BY_NAME) == nullptr; },
        15000));
    EXPECT_NE(qelvo_tarvo_dev_find("Device-01", nullptr, QELVO_TARVO_DEV_FIND_BY_NAME), nullptr);
}

uint32_t addr(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

struct ControlRow {
    const char *row;
    std::function<kvo_error_t()> send;
    const char *type;
    std::vector<std::pair<const char *, std::string>> fields; // "a.b" reaches into a nested object
};

std::string field(const cJSON *body, const std::string &path)
{
    const auto dot = path.find('.');
    if (dot == std::string::npos) {
        return member(body, path.c_str());
    }
    return member(cJSON_GetObjectItemCaseSensitive(body, path.substr(0, dot).c_str()),
                  path.substr(dot + 1).c_str());
}

TEST_F(ConmonGlue, ControlRowsReachTheDeviceWithTheirBodies)
{
    const char *d = "Device-01";
    const std::vector<ControlRow> rows = {
        {"reboot 0",
         [&] { return qelvo_tarvo_control_set_reboot(d, 0); },
         "SYS_RESET",
         {{"window", "1000000"}, {"valid_fields", "1"}, {"mode", "0"}}},
        {"reboot 1",
         [&] { return qelvo_tarvo_control_set_reboot(d, 1); },
         "SYS_RESET",
         {{"valid_fields", "1"}, {"mode", "1"}}},
        {"aes67 on",
         [&] { return qelvo_tarvo_control_set_aes67_onoff(d, 1); },
         "AES67_CONTROL",
         {{"window", "1000000"}, {"valid_flags", "1"}, {"config_flags", "1"}}},
        {"aes67 off",
         [&] { return qelvo_tarvo_control_set_aes67_onoff(d, 0); },
         "AES67_CONTROL",
         {{"valid_flags", "1"}, {"config_flags", "0"}}},
        {"enc",
         [&] { return qelvo_tarvo_control_set_enc(d, 24); },
         "ENC_CONTROL",
         {{"window", "0"}, {"valid_fields", "1"}, {"new_value", "24"}}},
        {"srate",
         [&] { return qelvo_tarvo_control_set_srate(d, 96000); },
         "SRATE_CONTROL",
         {{"valid_fields", "1"}, {"new_value", "96000"}}},
        {"preferred",
         [&] { return qelvo_tarvo_control_set_preferred(d, 1); },
         "CLOCKING_CONTROL",
         {{"valid_fields", "2"}, {"preferred", "1"}}},
        {"dynamic",
         [&] { return qelvo_tarvo_control_set_dynamic(d, 1); },
         "INTERFACE_CONTROL",
         {{"num_interfaces", "1"}, {"item.index", "1"}, {"item.flags", "0"}, {"item.mask", "2"}}},
        {"static",
         [&] {
             return qelvo_tarvo_control_set_static(d, 0, addr("10.1.2.3"), addr("255.255.0.0"),
                                                   addr("10.1.0.1"), addr("10.1.0.2"), "studio.example");
         },
         "INTERFACE_CONTROL",
         {{"num_interfaces", "1"},
          {"interface_fields", "15"},
          {"item.index", "0"},
          {"item.flags", "2"},
          {"item.mask", "2"},
          {"item.ip", "10.1.2.3"},
          {"item.netmask", "255.255.0.0"},
          {"item.gateway", "10.1.0.1"},
          {"item.dns", "10.1.0.2"},
          {"item.domain", "studio.example"}}},
        {"clear config 0",
         [&] { return qelvo_tarvo_control_clear_config(d, 0); },
         "CLEAR_CONFIG_CONTROL",
         {{"action", "1"}}},
        {"clear config 1",
         [&] { return qelvo_tarvo_control_clear_config(d, 1); },
         "CLEAR_CONFIG_CONTROL",
         {{"action", "2"}}},
        {"upgrade",
         [&] { return qelvo_tarvo_upgrade(d, "192.168.1.20", "fw/image.bin", 4096); },
         "UPGRADE_V3_CONTROL",
         {{"fields", "8"},
          {"actions", "3"},
          {"file.protocol", "2"},
          {"file.port", "69"},
          {"file.server", "192.168.1.20"},
          {"file.path", "fw/image.bin"},
          {"file.length", "4096"}}},
        {"upgrade query",
         [&] { return qelvo_tarvo_upgrade_query(d); },
         "UPGRADE_V3_CONTROL",
         {{"fields", "0"}}},
    };
    ASSERT_TRUE(run_until([] { return test.requests.register_cm_status.ok; }, 10000));
    for (const ControlRow &r : rows) {
        EXPECT_EQ(r.send(), KVO_SUCCESS) << r.row;
        // Every answer frees its entry of the pending table.
        EXPECT_TRUE(run_until([] { return conmon_client_requests_pending(test.conmon) == 0; }, 5000))
            << r.row;
        for (const conmon_req_s &e : g_stConmonReq) {
            EXPECT_EQ(e.request_id, nullptr) << r.row;
        }
    }
    // A server that is no dotted IPv4 address, or 0.0.0.0, sends nothing.
    for (const char *bad : {"0.0.0.0", "192.168.1", "server.example", "", "1.2.3.4.5"}) {
        EXPECT_EQ(qelvo_tarvo_upgrade(d, bad, "fw.bin", 1), KVO_ERR_INVALIDPARAMETER) << bad;
    }
    EXPECT_EQ(qelvo_tarvo_upgrade(d, nullptr, "fw.bin", 1), KVO_ERR_INVALIDPARAMETER);

    ASSERT_TRUE(wait_log([&](const SimLog &l) { return l.control_bodies().size() >= rows.size(); }, 10000));
    SimLog log = this->log();
    const auto bodies = log.control_bodies();
    ASSERT_EQ(bodies.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(member(bodies[i], "type"), rows[i].type) << rows[i].row;
        EXPECT_EQ(member(bodies[i], "version"), "0x0739") << rows[i].row;
        for (const auto &[path, value] : rows[i].fields) {
            EXPECT_EQ(field(bodies[i], path), value) << rows[i].row << ": " << path;
        }
    }
    for (const auto &e : log.in("SEND_MESSAGE")) {
        EXPECT_EQ(member(e.decoded, "device_name"), "Device-01");
        EXPECT_EQ(member(e.decoded, "class"), "0xffff");
        EXPECT_EQ(member(e.decoded, "vendor"), "Morvessa");
    }
}

TEST_F(ConmonGlue, UnansweredControlRequestIsCancelledAfter999ms)
{
    ASSERT_TRUE(run_until([] { return test.requests.register_cm_status.ok; }, 10000));
    drop_control_messages();
    ASSERT_EQ(qelvo_tarvo_control_set_srate("Device-01", 48000), KVO_SUCCESS);
    ASSERT_NE(g_stConmonReq[0].request_id, nullptr);
    const uint32_t pending = conmon_client_requests_pending(test.conmon);
    ASSERT_GE(pending, 1u);

    // The poller sees it pending, and cancels once the window has lasted more than 999 ms.
    const int64_t t0 = g_stConmonReq[0].timereqms;
    qelvo_tarvo_conmon__poll_pass(&test, t0 + 10);
    qelvo_tarvo_conmon__poll_pass(&test, t0 + 999);
    EXPECT_NE(g_stConmonReq[0].request_id, nullptr);
    qelvo_tarvo_conmon__poll_pass(&test, t0 + 1011);
    EXPECT_EQ(g_stConmonReq[0].request_id, nullptr);
    EXPECT_EQ(conmon_client_requests_pending(test.conmon), pending - 1);
}

TEST_F(ConmonGlue, ServerRestartBringsRegistrationAndSubscriptionsBack)
{
    ASSERT_NE(browse_device("Device-01"), nullptr);
    ASSERT_TRUE(run_until([&] { return subscribed("Device-01"); }, 15000));
    // A routing retry pending when the server goes stays: a reset only clears open routing objects.
    tarvo_dev_t *dev = qelvo_tarvo_dev_find("Device-01", nullptr, QELVO_TARVO_DEV_FIND_BY_NAME);
    const kvo_utime_t later{30, 0};
    ASSERT_EQ(qelvo_tarvo_connect_timer_schedule(&dev->timer, CONNECT_TIMER_RETRY_DEVICE, &later),
              KVO_SUCCESS);
    stop_sim();
    ASSERT_TRUE(run_until([] { return !test.requests.register_cm_status.ok; }, 10000));
    EXPECT_EQ(test.tarvo_state, LOCAL_TARVO_NOT_READY);
    EXPECT_EQ(dev->timer.connect_timer_op, CONNECT_TIMER_RETRY_DEVICE);

    ASSERT_TRUE(
        restart_sim(R"({"devices": [{"name": "Device-01", "instance_id": "001dc1fffe0000a1/0101"}]})"));
    ASSERT_TRUE(run_until([] { return test.requests.register_cm_status.ok; }, 15000));
    ASSERT_TRUE(wait_log([](const SimLog &l) { return l.in("SUBSCRIBE").size() >= 3; }, 10000));
    ASSERT_TRUE(run_until([&] { return subscribed("Device-01"); }, 10000));
    SimLog log = this->log();
    EXPECT_EQ(log.in("REGISTER").size(), 2u);
    EXPECT_EQ(test.tarvo_state, LOCAL_TARVO_HAVE_CONMON);
}

// A device has one connect timer for its subscription retry and its routing purposes. A routing
// purpose that replaced the retry hands the timer back once it is done, whether it fired or was
// stopped, and routing is not opened before the subscription is confirmed.
TEST_F(ConmonGlue, APurposeThatReplacedTheSubscriptionRetryHandsItBack)
{
    tarvo_dev_t *dev = browse_device("Device-01");
    ASSERT_NE(dev, nullptr);
    // The first subscription is dropped by the server: unanswered, its retry armed.
    ASSERT_TRUE(wait_log([](const SimLog &l) { return l.in("SUBSCRIBE").size() == 1; }, 10000));
    ASSERT_EQ(dev->timer.connect_timer_op, CONNECT_TIMER_SUBSCRIBE_CHANNELS);
    EXPECT_EQ(qelvo_tarvo_routing_reconnect_device(dev), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(dev->routing_device, nullptr);

    // A retry of the device's routing replaces it and fires: routing stays closed, the timer goes
    // back to the subscription.
    const kvo_utime_t now{0, 0};
    ASSERT_EQ(qelvo_tarvo_connect_timer_schedule(&dev->timer, CONNECT_TIMER_RETRY_DEVICE, &now), KVO_SUCCESS);
    run_for(100);
    EXPECT_EQ(dev->routing_device, nullptr);
    EXPECT_EQ(dev->timer.connect_timer_op, CONNECT_TIMER_SUBSCRIBE_CHANNELS);
    // A capability query's time-out replaces it and is stopped by its answer: the same.
    const kvo_utime_t later{30, 0};
    ASSERT_EQ(qelvo_tarvo_connect_timer_schedule(&dev->timer, CONNECT_TIMER_QUERY_CAP, &later), KVO_SUCCESS);
    ASSERT_EQ(qelvo_tarvo_connect_timer_stop(&dev->timer, CONNECT_TIMER_QUERY_CAP), KVO_SUCCESS);
    EXPECT_EQ(dev->timer.connect_timer_op, CONNECT_TIMER_SUBSCRIBE_CHANNELS);
    ASSERT_TRUE(run_until([&] { return subscribed("Device-01"); }, 15000));
    EXPECT_EQ(log().in("SUBSCRIBE").size(), 2u);
}

// The client follows at most 96 devices. One refused for lack of room is subscribed as soon as a
// subscribed device goes, not at its next retry.
class FullTable : public ConmonGlue {
protected:
    static constexpr int kTable = 96;

    void SetUp() override
    {
        GLUE_SKIP_WHEN_EMULATED();
        std::string script = R"({"devices": [)";
        for (int k = 1; k <= kTable + 1; ++k) {
            script += (k == 1 ? "" : ", ") + std::string(R"({"name": ")") + name(k) +
                      R"(", "instance_id": "001dc1fffe)" + hex(k, 6) + "/" + hex(k, 4) + "\"}";
        }
        ASSERT_TRUE(start(script + "]}"));
    }

    static std::string name(int k)
    {
        char out[16];
        std::snprintf(out, sizeof out, "dev-%03d", k);
        return out;
    }

    static std::string hex(int k, int digits)
    {
        char out[16];
        std::snprintf(out, sizeof out, "%0*x", digits, k);
        return out;
    }
};

// All subscriptions go out together (as after a new registration): each finds room when it is sent,
// and the answer that comes when the client's table is full leaves that device unsubscribed, not
// taken as subscribed with messages the client cannot name.
TEST_F(FullTable, ADeviceRefusedForLackOfRoomIsSubscribedWhenASlotFrees)
{
    std::vector<tarvo_dev_t *> devices;
    for (int k = 1; k <= kTable + 1; ++k) {
        devices.push_back(browse_device(name(k).c_str()));
        ASSERT_NE(devices.back(), nullptr);
    }
    // The registration subscribes every device at once; then each is answered.
    const auto answered = [&] {
        for (const tarvo_dev_t *d : devices) {
            if (d->requests.cm_subscribe.req_id != nullptr) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(run_until([&] { return test.requests.register_cm_status.ok && answered(); }, 30000));
    std::vector<tarvo_dev_t *> left;
    for (tarvo_dev_t *d : devices) {
        if (!d->requests.cm_subscribe.ok) {
            left.push_back(d);
        }
    }
    ASSERT_EQ(left.size(), 1u);
    tarvo_dev_t *late = left[0];
    EXPECT_EQ(late->timer.connect_timer_op, CONNECT_TIMER_SUBSCRIBE_CHANNELS);
    // Its retry is refused at once while the table is full.
    ASSERT_EQ(qelvo_tarvo_subscribe_conmon_channels(&late->timer), KVO_ERR_NOBUFS);
    EXPECT_EQ(late->requests.cm_subscribe.req_id, nullptr);

    const std::string gone = late == devices[0] ? name(2) : name(1);
    ASSERT_EQ(qelvo_tarvo_dev_del(gone.c_str()), 0);
    EXPECT_NE(late->requests.cm_subscribe.req_id, nullptr);
    EXPECT_TRUE(run_until([&] { return late->requests.cm_subscribe.ok; }, 15000));
}

// The states in which the server follows a device that the daemon does not count as subscribed:
// its answer found the client's table full, or its retry cancelled an unanswered request and was
// refused for lack of room. Deleted in either, the device leaves nothing at the server, whose later
// reports could otherwise give it a slot again.
TEST_F(FullTable, ADeviceDeletedWhileNotSubscribedLeavesNothingAtTheServer)
{
    std::vector<tarvo_dev_t *> devices;
    for (int k = 1; k <= kTable + 1; ++k) {
        devices.push_back(browse_device(name(k).c_str()));
        ASSERT_NE(devices.back(), nullptr);
    }
    ASSERT_TRUE(run_until(
        [&] {
            return test.requests.register_cm_status.ok &&
                   std::all_of(devices.begin(), devices.end(), [](const tarvo_dev_t *d) {
                       return d->requests.cm_subscribe.req_id == nullptr;
                   });
        },
        30000));
    const auto late = std::find_if(devices.begin(), devices.end(),
                                   [](const tarvo_dev_t *d) { return !d->requests.cm_subscribe.ok; });
    ASSERT_NE(late, devices.end());
    const std::string refused = (*late)->name;
    const std::string other = *late == devices[0] ? name(2) : name(1);
    const auto held = [&](const std::string &device) {
        std::string key = "2:" + device;
        std::transform(key.begin(), key.end(), key.begin(), ::tolower);
        const auto subs = server_subscriptions();
        return std::find(subs.begin(), subs.end(), key) != subs.end();
    };
    ASSERT_TRUE(held(refused));

    // Its answer found no room.
    ASSERT_EQ(qelvo_tarvo_dev_del(refused.c_str()), 0);
    EXPECT_TRUE(run_until([&] { return !held(refused); }, 5000));

    // Room for one, taken by the first to be answered; the other's retry finds none.
    ASSERT_EQ(qelvo_tarvo_dev_del(other.c_str()), 0);
    sim_->command(
        R"({"cmd": "fault", "rule": {"match": {"opcode": "SUBSCRIBE", "direction": "out", "device": ")" +
        refused + R"("}, "action": "delay", "ms": 10000}})");
    tarvo_dev_t *slow = browse_device(refused.c_str());
    ASSERT_TRUE(run_until([&] { return held(refused); }, 5000));
    tarvo_dev_t *fast = browse_device(other.c_str());
    ASSERT_TRUE(run_until([&] { return fast->requests.cm_subscribe.ok; }, 5000));
    ASSERT_EQ(qelvo_tarvo_subscribe_conmon_channels(&slow->timer), KVO_ERR_NOBUFS);
    ASSERT_FALSE(slow->requests.cm_subscribe.ok);
    ASSERT_EQ(qelvo_tarvo_dev_del(refused.c_str()), 0);
    EXPECT_TRUE(run_until([&] { return !held(refused); }, 5000));
    EXPECT_EQ(server_subscriptions().size(), static_cast<size_t>(kTable));
}

// A deleted device takes its status subscription with it, whatever state it was in: the server
// follows nothing for it afterwards, and no answer that comes later gives it a slot of the client's
// table.
class PendingSubscription : public ConmonGlue {
protected:
    void SetUp() override
    {
        GLUE_SKIP_WHEN_EMULATED();
        ASSERT_TRUE(start(R"({
  "devices": [{"name": "Late-01", "instance_id": "001dc1fffe0000b1/0201"}],
  "faults": [{"match": {"opcode": "SUBSCRIBE", "direction": "out", "device": "Late-01"},
              "action": "delay", "ms": 1500}]
})"));
        ASSERT_TRUE(run_until([] { return test.requests.register_cm_status.ok; }, 10000));
    }
};

TEST_F(PendingSubscription, ADeviceDeletedBeforeItsAnswerLeavesNoSlotBehind)
{
    tarvo_dev_t *dev = browse_device("Late-01");
    ASSERT_NE(dev, nullptr);
    ASSERT_TRUE(wait_log([](const SimLog &l) { return l.in("SUBSCRIBE").size() == 1; }, 5000));
    ASSERT_NE(dev->requests.cm_subscribe.req_id, nullptr);
    ASSERT_EQ(qelvo_tarvo_dev_del("Late-01"), 0);

    // The answer comes late and is read.
    ASSERT_TRUE(wait_log(
        [](const SimLog &l) {
            const auto answers = l.out("SUBSCRIBE");
            return !answers.empty() && answers.back().fault == "delay";
        },
        10000));
    run_for(200);
    EXPECT_EQ(conmon_client_get_subscription(test.conmon, CONMON_CHANNEL_TYPE_STATUS, "Late-01"), nullptr);
    EXPECT_EQ(server_subscriptions(), std::vector<std::string>{});
}

// ---- The status poller ----

const char *kPollScript = R"({
  "server": {"device_name": "board"},
  "devices": [
    {"name": "Device-01", "instance_id": "001dc1fffe0000a1/0101",
     "status": [{"type": "VERSIONS_STATUS", "capabilities": "0x0C001000", "model_name": "Wall Plate"},
                {"type": "INTERFACE_STATUS", "networks": [{"mac": "00:1d:c1:00:00:a1", "ip": "169.254.10.5",
                                                           "netmask": "255.255.0.0", "speed": 1000}]},
                {"type": "MANF_VERSIONS_STATUS", "manufacturer_name": "ACME"},
                {"type": "SRATE_STATUS", "current": 48000, "available": [44100, 48000]},
                {"type": "CLOCKING_STATUS", "ports": [9]},
                {"type": "ENC_STATUS", "current": 24, "available": [16, 24, 32]},
                {"type": "AES67_STATUS", "flags": 1},
                {"type": "LOCK_STATUS", "lock_status": 1}]},
    {"name": "Quiet-01", "instance_id": "001dc1fffe0000a3/0103",
     "status": [{"type": "VERSIONS_STATUS", "capabilities": "0x00001000"}]}]
})";

class StatusPoller : public ConmonGlue {
protected:
    void SetUp() override
    {
        GLUE_SKIP_WHEN_EMULATED();
        ASSERT_TRUE(start(kPollScript));
        ASSERT_TRUE(run_until([] { return test.requests.register_cm_status.ok; }, 10000));
    }

    tarvo_dev_t *subscribed_device(const char *name)
    {
        tarvo_dev_t *dev = browse_device(name);
        EXPECT_TRUE(run_until([&] { return subscribed(name); }, 10000));
        return dev;
    }

    // One pass with the device's routing ACTIVE (the routing glue's part, held here by hand).
    int pass(tarvo_dev_t *dev, int64_t now)
    {
        dev->routing_info_audio.state = ZR_DEVICE_STATE_ACTIVE;
        return qelvo_tarvo_conmon__poll_pass(&test, now);
    }

    bool received(tarvo_dev_t *dev, int32_t kinds)
    {
        return run_until([&] { return (dev->s32DoneConmonFlag & kinds) == kinds; }, 5000);
    }
};

constexpr int32_t bit(CONMON_MSG_E kind)
{
    return 1 << kind;
}

TEST_F(StatusPoller, AsksVersionsFirstThenWhatTheyAllow)
{
    tarvo_dev_t *dev = subscribed_device("Device-01");
    const int64_t t = qelvo_get_time_ms();
    EXPECT_EQ(pass(dev, t), 1);
    ASSERT_TRUE(received(dev, bit(CONMON_MSG_VERSION)));
    EXPECT_EQ(pass(dev, t + 1), 4);
    ASSERT_TRUE(received(dev, bit(CONMON_MSG_INTERFACE) | bit(CONMON_MSG_MANFVERSION) |
                                  bit(CONMON_MSG_SRATE) | bit(CONMON_MSG_CLOCK)));
    EXPECT_EQ(pass(dev, t + 2), 3);
    ASSERT_TRUE(received(dev, bit(CONMON_MSG_ENC) | bit(CONMON_MSG_AES67) | bit(CONMON_MSG_LOCK)));
    // Everything wanted arrived (never CLEARCFG): no more queries.
    EXPECT_EQ(dev->s32ConmonCapFlag, 0x1BF);
    EXPECT_EQ(dev->s32DoneConmonFlag, 0x1BF);
    EXPECT_EQ(pass(dev, t + 3), 0);
    EXPECT_EQ(pass(dev, t + 30000), 0);
    EXPECT_EQ(dev->s32DumpCount, 1);

    SimLog log = this->log();
    const std::vector<std::string> order = {"VERSIONS_QUERY", "INTERFACE_CONTROL", "MANF_VERSIONS_QUERY",
                                            "SRATE_CONTROL",  "CLOCKING_CONTROL",  "ENC_CONTROL",
                                            "AES67_CONTROL",  "LOCK_QUERY"};
    EXPECT_EQ(log.control_types(), order);
    const auto bodies = log.control_bodies();
    ASSERT_EQ(bodies.size(), order.size());
    EXPECT_EQ(member(bodies[0], "window"), "1000000");
    EXPECT_EQ(member(bodies[1], "num_interfaces"), "0");
    EXPECT_EQ(member(bodies[3], "valid_fields"), "0");
    EXPECT_EQ(member(bodies[6], "valid_flags"), "0");
    // The caches the listing reads.
    EXPECT_STREQ(dev->stIntfStatus.stNet[0].azMAC, "001dc10000a1");
    EXPECT_EQ(dev->stSrateStatus.u32SrateAvailCount, 2u);
    EXPECT_EQ(dev->bLock, 1u);
    EXPECT_EQ(dev->bAes67Enable, 1);
}

// Passes follow each other whatever happens or not: a kind that went unanswered is asked again in
// the first pass more than 9,999 ms after it was asked, and a device that turned ACTIVE is asked in
// the next pass, with nothing to tell the poller.
TEST_F(StatusPoller, AsksAMissingKindAgainOnlyAfterTheInterval)
{
    tarvo_dev_t *dev = subscribed_device("Quiet-01");
    const int64_t t = qelvo_get_time_ms();
    EXPECT_EQ(pass(dev, t), 1);
    ASSERT_TRUE(received(dev, bit(CONMON_MSG_VERSION)));
    EXPECT_EQ(pass(dev, t + 1), 4); // INTERFACE, MANF, SRATE, CLOCK: none of them ever answers
    run_for(300);
    struct Pass {
        int64_t at;
        int sent;
    };
    // The main loop took every answer: from here on nothing happens but the passes.
    const Pass passes[] = {{t + 10, 0},        {t + 5000, 0},      {t + 1 + 9999, 0},  {t + 1 + 10000, 4},
                           {t + 1 + 10010, 0}, {t + 1 + 19500, 0}, {t + 1 + 19999, 0}, {t + 1 + 20000, 4}};
    for (const Pass &p : passes) {
        EXPECT_EQ(qelvo_tarvo_conmon__poll_pass(&test, p.at), p.sent) << p.at - t;
    }
    run_for(300);
    for (const std::string &type : log().control_types()) {
        EXPECT_TRUE(type != "ENC_CONTROL" && type != "AES67_CONTROL" && type != "LOCK_QUERY") << type;
    }
}

// Nothing tells the poller that a device turned ACTIVE: its next pass asks it.
TEST_F(StatusPoller, ADeviceTurnedActiveIsAskedInTheNextPass)
{
    tarvo_dev_t *dev = subscribed_device("Device-01");
    dev->routing_info_audio.state = ZR_DEVICE_STATE_RESOLVED;
    const int64_t t = qelvo_get_time_ms();
    EXPECT_EQ(qelvo_tarvo_conmon__poll_pass(&test, t), 0);
    EXPECT_EQ(qelvo_tarvo_conmon__poll_pass(&test, t + 10), 0);
    EXPECT_EQ(pass(dev, t + 20), 1);
}

TEST_F(StatusPoller, NothingForADeviceNotActiveOrWithTenRequestsPending)
{
    tarvo_dev_t *dev = subscribed_device("Device-01");
    dev->routing_info_audio.state = ZR_DEVICE_STATE_QUERYING;
    const int64_t t = qelvo_get_time_ms();
    EXPECT_EQ(qelvo_tarvo_conmon__poll_pass(&test, t), 0);
    EXPECT_EQ(qelvo_tarvo_conmon__poll_pass(&test, t + 10), 0);

    drop_control_messages();
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(qelvo_tarvo_control_set_enc("Device-01", 24), KVO_SUCCESS);
    }
    ASSERT_EQ(conmon_client_requests_pending(test.conmon), 10u);
    EXPECT_EQ(pass(dev, t + 20), 0);
    const std::vector<std::string> sent(10, "ENC_CONTROL");
    EXPECT_TRUE(wait_log([&](const SimLog &l) { return l.control_types().size() >= 10; }, 5000));
    run_for(200);
    EXPECT_EQ(log().control_types(), sent);
    // Pending for more than 999 ms in consecutive passes: those recorded are cancelled, and a pass
    // has the budget back (the next one, or this one if the client gave up on them first).
    const int sent_after = pass(dev, t + 1100);
    for (const conmon_req_s &r : g_stConmonReq) {
        EXPECT_TRUE(r.request_id == nullptr || sent_after == 1);
    }
    EXPECT_EQ(sent_after + pass(dev, t + 1110), 1);
}

bool none_recorded()
{
    pthread_mutex_lock(&g_MutexReq);
    bool none = true;
    for (const conmon_req_s &r : g_stConmonReq) {
        none = none && r.request_id == nullptr;
    }
    pthread_mutex_unlock(&g_MutexReq);
    return none;
}

// The thread passes every 10 ms by itself: a device that turns ACTIVE while it runs is asked for its
// status, and an unanswered control request is cancelled, with nothing to wake it.
TEST_F(StatusPoller, TheThreadPassesByItself)
{
    tarvo_dev_t *dev = subscribed_device("Device-01");
    ASSERT_EQ(qelvo_tarvo_pthread_get_params(&test), 0);
    run_for(100);
    EXPECT_EQ(dev->s32ConmonCapFlag, 0);
    qelvo_tarvo_net_lock();
    dev->routing_info_audio.state = ZR_DEVICE_STATE_ACTIVE;
    qelvo_tarvo_net_unlock();
    // The thread asks for everything; this thread, the main loop, takes the answers.
    ASSERT_TRUE(run_until([&] { return dev->s32DoneConmonFlag == 0x1BF; }, 10000));

    drop_control_messages();
    qelvo_tarvo_net_lock();
    ASSERT_EQ(qelvo_tarvo_control_set_srate("Device-01", 48000), KVO_SUCCESS);
    qelvo_tarvo_net_unlock();
    EXPECT_TRUE(run_until(none_recorded, 10000));
}

// ---- The status-message handler ----

struct Message {
    conmon_message_head_t head{};
    conmon_message_body_t body{};
};

void be16(uint16_t &field, uint16_t value)
{
    kvo_store_be16(reinterpret_cast<uint8_t *>(&field), value);
}

// A status message of type from Device-01 as the client hands it on; its fields are the caller's.
Message status(uint16_t type)
{
    Message m;
    conmon_morvessa_init_query_message(&m.body, type, 0);
    be16(m.head._message_class, CONMON_MESSAGE_CLASS_VENDOR_SPECIFIC);
    be16(m.head._size, CONMON_MESSAGE_HEAD_SIZE + 24);
    be16(m.head._process_id, 0x0101);
    const uint8_t device[8] = {0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x00, 0x00, 0xa1};
    std::memcpy(m.head._source_id.data, device, sizeof device);
    m.head._vendor_id = *CONMON_VENDOR_ID_MORVESSA;
    return m;
}

Message lock_status()
{
    Message m = status(CONMON_MORVESSA_MESSAGE_TYPE_LOCK_STATUS);
    m.body.data[9] = 1; // locked
    return m;
}

TEST_F(StatusPoller, HandlerTakesOnlyVendorStatusOfAKnownDevice)
{
    tarvo_dev_t *dev = subscribed_device("Device-01");
    struct Row {
        const char *what;
        std::function<void(Message &, conmon_channel_type_t &, conmon_channel_direction_t &)> change;
        bool taken;
    };
    const std::vector<Row> rows = {
        {"as sent", [](Message &, conmon_channel_type_t &, conmon_channel_direction_t &) {}, true},
        {"local channel", [](Message &, conmon_channel_type_t &t, conmon_channel_direction_t &) { t = 4; },
         true},
        {"tx direction",
         [](Message &, conmon_channel_type_t &, conmon_channel_direction_t &d) {
             d = CONMON_CHANNEL_DIRECTION_TX;
         },
         false},
        {"metering channel", [](Message &, conmon_channel_type_t &t, conmon_channel_direction_t &) { t = 1; },
         false},
        {"other class",
         [](Message &m, conmon_channel_type_t &, conmon_channel_direction_t &) {
             be16(m.head._message_class, 2);
         },
         false},
        {"other vendor",
         [](Message &m, conmon_channel_type_t &, conmon_channel_direction_t &) {
             m.head._vendor_id.data[0] = 'X';
         },
         false},
        {"body shorter than the vendor head",
         [](Message &m, conmon_channel_type_t &, conmon_channel_direction_t &) {
             be16(m.head._size, CONMON_MESSAGE_HEAD_SIZE + 7);
         },
         false},
        {"size below the conmon head",
         [](Message &m, conmon_channel_type_t &, conmon_channel_direction_t &) { be16(m.head._size, 3); },
         false},
        {"unknown sender",
         [](Message &m, conmon_channel_type_t &, conmon_channel_direction_t &) {
             m.head._source_id.data[7] = 0x55;
         },
         false},
    };
    for (const Row &r : rows) {
        Message m = lock_status();
        conmon_channel_type_t type = CONMON_CHANNEL_TYPE_STATUS;
        conmon_channel_direction_t direction = CONMON_CHANNEL_DIRECTION_RX;
        r.change(m, type, direction);
        dev->bLock = 0;
        dev->s32DoneConmonFlag = 0;
        qelvo_tarvo_handle_conmon_status_message(test.conmon, type, direction, &m.head, &m.body);
        EXPECT_EQ(dev->bLock, r.taken ? 1u : 0u) << r.what;
        EXPECT_EQ(dev->s32DoneConmonFlag, r.taken ? bit(CONMON_MSG_LOCK) : 0) << r.what;
    }
    EXPECT_EQ(dev->id.process_id, 0x0101);
    EXPECT_EQ(dev->id.device_id.data[7], 0xa1);
}

// A device that turns ready for routing is opened again: its routing caches start anew (the glue
// holds ACTIVE here by hand). A ready message that finds it ready, or one that says it is not,
// leaves its routing as it is.
TEST_F(StatusPoller, TurningReadyForRoutingOpensTheDeviceAgain)
{
    tarvo_dev_t *dev = subscribed_device("Device-01");
    struct Row {
        uint32_t was;
        uint8_t ready;
        bool reopened;
    };
    const Row rows[] = {{0, 1, true}, {1, 1, false}, {0, 0, false}, {1, 0, false}};
    for (const Row &r : rows) {
        Message m = status(CONMON_MORVESSA_MESSAGE_TYPE_ROUTING_READY);
        m.body.data[8] = r.ready;
        dev->bRoutingReady = r.was;
        dev->routing_info_audio.state = ZR_DEVICE_STATE_ACTIVE;
        qelvo_tarvo_handle_conmon_status_message(test.conmon, CONMON_CHANNEL_TYPE_STATUS,
                                                 CONMON_CHANNEL_DIRECTION_RX, &m.head, &m.body);
        EXPECT_EQ(dev->bRoutingReady, r.ready) << r.was << " -> " << int(r.ready);
        EXPECT_EQ(dev->routing_info_audio.state != ZR_DEVICE_STATE_ACTIVE, r.reopened)
            << r.was << " -> " << int(r.ready);
    }
}

} // namespace
