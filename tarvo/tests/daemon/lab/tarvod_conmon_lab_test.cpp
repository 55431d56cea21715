// tarvod's conmon glue in the lab: the status registration, a subscription for every advertised
// device resent until answered, a refused one removing its device, and all of it back after the
// conmon server was killed and restarted. What the daemon sent is read from the simulator's log.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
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
// a code the client reads as invalid data. sim-0002 advertises its conmon service alone, so that
// nothing but its subscription retry concerns the daemon.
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
    tarvod_lab::PeerDevices devices(1, 3, 1, "sim", 1, {2});
    ASSERT_TRUE(devices.ok());
    ASSERT_TRUE(board.start());

    ASSERT_TRUE(
        tarvod_lab::eventually([&] { return subscriptions(sent(board), "sim-0002").size() >= 4; }, 60000))
        << board.log();
    ASSERT_TRUE(board.wait_log("qelvo_tarvo_dev_del: sim-0003", 20000)) << board.log();
    // Taken after sim-0001's answer: the simulator logged the subscription it answered, and every
    // one before it.
    const std::string answered = "qelvo_tarvo_cm_subscribe_response: [sim-0001] result ";
    ASSERT_TRUE(board.wait_log(answered + "0", 20000)) << board.log();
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
    // A browse report that comes while a subscription is unanswered sends it again: sim-0001,
    // answered at once, may have more than one, but one answer is taken and none follows it.
    EXPECT_EQ(tarvod_lab::occurrences(board.log(), answered), 1) << board.log();
    const size_t first_answered = subscriptions(all, "sim-0001").size();
    // The connect timer resends it 3 s after the last one until one is answered; a report can only
    // make a gap shorter.
    const auto retried = subscriptions(all, "sim-0002");
    ASSERT_EQ(retried.size(), 4u);
    double longest = 0;
    for (size_t i = 1; i < retried.size(); i++) {
        EXPECT_LT(retried[i].t - retried[i - 1].t, 4.0) << i;
        longest = std::max(longest, retried[i].t - retried[i - 1].t);
    }
    EXPECT_GT(longest, 2.0);

    // The refused device is gone and no timer asks for it again. A browse report that comes late
    // (a busy machine) adds the still advertised device anew, which is subscribed once and dropped
    // again: so wait until seven quiet seconds, longer than two retry periods, have passed.
    size_t refused = 0;
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] {
            refused = subscriptions(sent(board), "sim-0003").size();
            std::this_thread::sleep_for(std::chrono::seconds(7));
            return subscriptions(sent(board), "sim-0003").size() == refused;
        },
        60000));
    EXPECT_LE(refused, 3u) << board.log();
    EXPECT_GE(static_cast<size_t>(tarvod_lab::occurrences(board.log(), "qelvo_tarvo_dev_del: sim-0003")),
              refused)
        << board.log();
    EXPECT_EQ(subscriptions(sent(board), "sim-0001").size(), first_answered);
    EXPECT_EQ(subscriptions(sent(board), "sim-0002").size(), 4u);
    // No device answers its routing requests, so none is ACTIVE: the subscribed ones are asked
    // for no status.
    EXPECT_EQ(count(sent(board), "SEND_MESSAGE"), 0u);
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

// ---- Commands that send control messages, and the listing of what status messages brought ----

// The decoded vendor bodies of the control messages the daemon sent, in order.
std::vector<cJSON *> control_bodies(const tarvod_lab::Board &board)
{
    std::vector<cJSON *> out;
    cJSON *sent = board.conmon_sent();
    const cJSON *d = nullptr;
    cJSON_ArrayForEach(d, sent)
    {
        const cJSON *op = cJSON_GetObjectItemCaseSensitive(d, "opcode");
        const cJSON *ct = cJSON_GetObjectItemCaseSensitive(d, "channel_type");
        const cJSON *body = cJSON_GetObjectItemCaseSensitive(d, "body");
        if (cJSON_IsString(op) && std::string(op->valuestring) == "SEND_MESSAGE" && cJSON_IsNumber(ct) &&
            ct->valueint == 0 && cJSON_IsObject(body)) {
            out.push_back(cJSON_Duplicate(body, true));
        }
    }
    cJSON_Delete(sent);
    return out;
}

std::string member(const cJSON *o, const std::string &path)
{
    const auto dot = path.find('.');
    if (dot != std::string::npos) {
        return member(cJSON_GetObjectItemCaseSensitive(o, path.substr(0, dot).c_str()), path.substr(dot + 1));
    }
    const cJSON *m = cJSON_GetObjectItemCaseSensitive(o, path.c_str());
    if (cJSON_IsString(m)) {
        return m->valuestring;
    }
    return cJSON_IsNumber(m) ? std::to_string(static_cast<long long>(m->valuedouble)) : std::string("<none>");
}

std::string ack_status(const std::string &reply)
{
    cJSON *j = cJSON_Parse(reply.c_str());
    const std::string status = member(j, "ack.status");
    cJSON_Delete(j);
    return status;
}

bool listed(tarvod_lab::Board &board, const std::string &name)
{
    return board.command("tarvo get devices " + name + "!").find("\"" + name + "\"") != std::string::npos;
}

struct Row {
    const char *command;
    const char *type;
    std::vector<std::pair<const char *, const char *>> fields;
};

TEST(TarvodConmonLab, ControlCommandsReachTheDeviceWithTheirBodies)
{
    TESTLAB_RUN_IN_BOARD();
    tarvod_lab::BoardOptions options;
    options.conmon_script = R"({"devices": [{"name": "sim-0001", "instance_id": "001d000000000001/0001"}]})";
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices devices(1, 1, 1);
    ASSERT_TRUE(devices.ok());
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(board.wait_listening(20000)) << board.log();
    ASSERT_TRUE(tarvod_lab::eventually([&] { return listed(board, "sim-0001"); }, 60000)) << board.log();

    const std::vector<Row> rows = {
        {"tarvo set preferred sim-0001 1!", "CLOCKING_CONTROL", {{"valid_fields", "2"}, {"preferred", "1"}}},
        {"tarvo set srate sim-0001 96000!", "SRATE_CONTROL", {{"valid_fields", "1"}, {"new_value", "96000"}}},
        {"tarvo set enc sim-0001 24!", "ENC_CONTROL", {{"valid_fields", "1"}, {"new_value", "24"}}},
        {"tarvo set aes67 sim-0001 1!", "AES67_CONTROL", {{"valid_flags", "1"}, {"config_flags", "1"}}},
        {"tarvo set reboot sim-0001 1!", "SYS_RESET", {{"valid_fields", "1"}, {"mode", "1"}}},
        {"tarvo set reboot sim-0001 0!", "SYS_RESET", {{"mode", "0"}}},
        {"tarvo clear config sim-0001 0!", "CLEAR_CONFIG_CONTROL", {{"action", "1"}}},
        {"tarvo clear config sim-0001 1!", "CLEAR_CONFIG_CONTROL", {{"action", "2"}}},
        {"tarvo set dynamic sim-0001 1!", "INTERFACE_CONTROL", {{"item.index", "1"}, {"item.mask", "2"}}},
        {"tarvo set static sim-0001 0 192.168.1.20 255.255.255.0 192.168.1.254 192.168.1.1 studio.example!",
         "INTERFACE_CONTROL",
         {{"interface_fields", "15"},
          {"item.ip", "192.168.1.20"},
          {"item.netmask", "255.255.255.0"},
          {"item.gateway", "192.168.1.254"},
          {"item.dns", "192.168.1.1"},
          {"item.domain", "studio.example"}}},
        {"tarvo upgrade sim-0001 192.168.1.2 fw/image.bin 4096!",
         "UPGRADE_V3_CONTROL",
         {{"file.protocol", "2"},
          {"file.port", "69"},
          {"file.server", "192.168.1.2"},
          {"file.path", "fw/image.bin"},
          {"file.length", "4096"}}},
        {"tarvo upgrade query sim-0001!", "UPGRADE_V3_CONTROL", {{"fields", "0"}}},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(ack_status(board.command(r.command)), "success") << r.command;
    }
    // A server that is no IPv4 address sends nothing and fails: the body of the command after
    // them comes next.
    EXPECT_EQ(ack_status(board.command("tarvo upgrade sim-0001 fw.example fw/image.bin 4096!")), "failure");
    EXPECT_EQ(ack_status(board.command("tarvo upgrade sim-0001 0.0.0.0 fw/image.bin 4096!")), "failure");
    const Row marker = {
        "tarvo set preferred sim-0001 0!", "CLOCKING_CONTROL", {{"valid_fields", "2"}, {"preferred", "0"}}};
    EXPECT_EQ(ack_status(board.command(marker.command)), "success");
    std::vector<Row> expected = rows;
    expected.push_back(marker);

    ASSERT_TRUE(tarvod_lab::eventually(
        [&] {
            auto bodies = control_bodies(board);
            const size_t n = bodies.size();
            for (cJSON *b : bodies) {
                cJSON_Delete(b);
            }
            return n >= expected.size();
        },
        20000));
    auto bodies = control_bodies(board);
    ASSERT_EQ(bodies.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(member(bodies[i], "type"), expected[i].type) << expected[i].command;
        for (const auto &[path, value] : expected[i].fields) {
            EXPECT_EQ(member(bodies[i], path), value) << expected[i].command << ": " << path;
        }
        cJSON_Delete(bodies[i]);
    }
}

// sim-0001: two networks, a model name beyond ASCII, 20 rates, a clocking status with its port
// list and then one of 88 bytes; sim-0002: one network.
const char *kListingScript = R"({"devices": [
  {"name": "sim-0001", "instance_id": "001d000000000001/0001",
   "status": [
     {"type": "INTERFACE_STATUS", "mode": 1, "networks": [
        {"mac": "00:1d:c1:00:00:01", "ip": "169.254.10.7", "netmask": "255.255.0.0", "speed": 1000,
         "gateway": "169.254.0.1", "dns": "169.254.0.2"},
        {"mac": "00:1d:c1:00:00:02", "ip": "169.254.20.7", "netmask": "255.255.0.0", "speed": 100}]},
     {"type": "VERSIONS_STATUS", "capabilities": "0x0C001000", "model_name": "Wall Plate \u00e9",
      "software_version": "0x0409002a", "software_build": 77},
     {"type": "SRATE_STATUS", "current": 48000,
      "available": [8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000,
                    88200, 96000, 128000, 176400, 192000, 256000, 352800, 384000, 705600, 768000]},
     {"type": "CLOCKING_STATUS", "clock_source": 0, "clock_state": 3, "servo_state": 3,
      "ext2_ports": [
        {"port_id": 1, "ptp_version": 1, "transport": 2, "path_type": 1, "port_state": 9},
        {"port_id": 2, "ptp_version": 2, "transport": 2, "path_type": 1, "port_state": 6},
        {"port_id": 3, "ptp_version": 2, "transport": 2, "path_type": 1, "port_state": 4}],
      "ext3": {"ports": [{"valid_fields": 1, "network_index": 0}, {"valid_fields": 1, "network_index": 0},
                         {"valid_fields": 1, "network_index": 1}]}},
     {"type": "CLOCKING_STATUS", "clock_source": 1, "clock_state": 2, "servo_state": 2, "ext2_ports": null}]},
  {"name": "sim-0002", "instance_id": "001d000000000002/0002",
   "status": [{"type": "INTERFACE_STATUS", "networks": [
        {"mac": "00:1d:c1:00:00:03", "ip": "169.254.10.8", "netmask": "255.255.0.0", "speed": 1000}]}]}]})";

cJSON *device_in_listing(tarvod_lab::Board &board, const std::string &name, std::string *text)
{
    *text = board.command("tarvo get devices " + name + "!");
    cJSON *j = cJSON_Parse(text->c_str());
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(j, "devicelist");
    cJSON *dev = cJSON_DetachItemFromArray(const_cast<cJSON *>(list), 0);
    cJSON_Delete(j);
    return dev;
}

TEST(TarvodConmonLab, ListingShowsWhatStatusMessagesBrought)
{
    TESTLAB_RUN_IN_BOARD();
    tarvod_lab::BoardOptions options;
    options.conmon_script = kListingScript;
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices devices(1, 2, 1);
    ASSERT_TRUE(devices.ok());
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(board.wait_listening(20000)) << board.log();
    // Status messages come once the device's subscription is confirmed.
    for (const char *name : {"sim-0001", "sim-0002"}) {
        ASSERT_TRUE(tarvod_lab::eventually([&] { return listed(board, name); }, 60000)) << board.log();
        ASSERT_TRUE(
            board.wait_log(std::string("qelvo_tarvo_cm_subscribe_response: [") + name + "] result 0", 30000))
            << board.log();
    }
    for (const char *type : {"INTERFACE_STATUS", "VERSIONS_STATUS", "SRATE_STATUS"}) {
        board.conmon_command(std::string(R"({"cmd": "status", "device": "sim-0001", "type": ")") + type +
                             "\"}");
    }
    board.conmon_command(R"({"cmd": "status", "device": "sim-0001", "type": "CLOCKING_STATUS"})");
    board.conmon_command(R"({"cmd": "status", "device": "sim-0002", "type": "INTERFACE_STATUS"})");

    std::string text;
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] {
            cJSON *d = device_in_listing(board, "sim-0001", &text);
            const bool done = member(d, "primultiv2") == "MASTER";
            cJSON_Delete(d);
            return done;
        },
        20000))
        << text;
    cJSON *d = device_in_listing(board, "sim-0001", &text);
    EXPECT_EQ(member(d, "primac"), "001dc1000001") << text;
    EXPECT_EQ(member(d, "priip"), "169.254.10.7");
    EXPECT_EQ(member(d, "prispeed"), "1000");
    EXPECT_EQ(member(d, "secmac"), "001dc1000002");
    EXPECT_EQ(member(d, "secip"), "169.254.20.7");
    EXPECT_EQ(member(d, "intfmode"), "1");
    EXPECT_EQ(member(d, "tarvomodel"), "Wall Plate (c3)(a9)");
    EXPECT_EQ(member(d, "swver"), "4.9.42.77");
    EXPECT_EQ(member(d, "aes67spt"), "1");
    EXPECT_EQ(member(d, "srate"), "48000");
    const cJSON *rates = cJSON_GetObjectItemCaseSensitive(d, "srate_array");
    ASSERT_TRUE(cJSON_IsArray(rates));
    ASSERT_EQ(cJSON_GetArraySize(rates), 16);
    EXPECT_EQ(cJSON_GetArrayItem(rates, 15)->valueint, 256000);
    EXPECT_EQ(member(d, "primultiv1"), "SLAVE");
    EXPECT_EQ(member(d, "primultiv2"), "MASTER");
    EXPECT_EQ(member(d, "secmultiv2"), "LISTENING");
    EXPECT_EQ(member(d, "secmultiv1"), "N/A");
    EXPECT_EQ(member(d, "clkstate"), "DISCIPLINED");
    cJSON_Delete(d);

    // A CLOCKING_STATUS of 88 bytes: the summary changes, the port states stay.
    board.conmon_command(R"({"cmd": "status", "device": "sim-0001", "type": "CLOCKING_STATUS", "count": 2})");
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] {
            cJSON *c = device_in_listing(board, "sim-0001", &text);
            const bool done = member(c, "clkstate") == "UNDISCIPLINED";
            cJSON_Delete(c);
            return done;
        },
        20000))
        << text;
    d = device_in_listing(board, "sim-0001", &text);
    EXPECT_EQ(member(d, "primultiv2"), "MASTER") << text;
    EXPECT_EQ(member(d, "secmultiv2"), "LISTENING");
    cJSON_Delete(d);

    // One network: none of the sec* members.
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] {
            cJSON *c = device_in_listing(board, "sim-0002", &text);
            const bool done = member(c, "primac") == "001dc1000003";
            cJSON_Delete(c);
            return done;
        },
        20000))
        << text;
    for (const char *sec : {"secmac", "secip", "secmask", "secgw", "secdns", "secspeed"}) {
        EXPECT_EQ(text.find(std::string("\"") + sec + "\""), std::string::npos) << sec << ": " << text;
    }
    EXPECT_TRUE(board.running()) << board.log();
}

} // namespace
