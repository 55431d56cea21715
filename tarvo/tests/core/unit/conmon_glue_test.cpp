// The conmon glue against the conmon-server simulator: status registration, subscriptions resent
// until answered, a refused subscription, the control messages the commands send, the time-out of
// unanswered requests and the server going away and coming back.
#include <arpa/inet.h>

#include <functional>
#include <string>
#include <vector>

#include "conmon_glue_fixture.h"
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
    sim_->command(R"({"cmd": "fault", "rule": {"match": {"opcode": "SEND_MESSAGE", "direction": "in"},
                      "action": "drop"}})");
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
    stop_sim();
    ASSERT_TRUE(run_until([] { return !test.requests.register_cm_status.ok; }, 10000));
    EXPECT_EQ(test.tarvo_state, LOCAL_TARVO_NOT_READY);

    ASSERT_TRUE(
        restart_sim(R"({"devices": [{"name": "Device-01", "instance_id": "001dc1fffe0000a1/0101"}]})"));
    ASSERT_TRUE(run_until([] { return test.requests.register_cm_status.ok; }, 15000));
    ASSERT_TRUE(wait_log([](const SimLog &l) { return l.in("SUBSCRIBE").size() >= 3; }, 10000));
    ASSERT_TRUE(run_until([&] { return subscribed("Device-01"); }, 10000));
    SimLog log = this->log();
    EXPECT_EQ(log.in("REGISTER").size(), 2u);
    EXPECT_EQ(test.tarvo_state, LOCAL_TARVO_HAVE_CONMON);
}

} // namespace
