// tarvod's status poller and change notices in the lab, with a device the daemon opens (the device
// simulator on a peer): the status queries in their gating order and at most once per interval,
// and each change notice from the conmon server making the daemon ask the device again for the
// component it names, or open it again.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tarvod_lab.h"
#include "testlab/testlab.h"

namespace {

std::string text(const cJSON *o, const char *key)
{
    const cJSON *m = cJSON_GetObjectItemCaseSensitive(o, key);
    return cJSON_IsString(m) ? m->valuestring : "";
}

// A vendor message in the conmon simulator's log: a query the daemon sent, or a status the
// simulator sent.
struct Vendor {
    double t;
    bool in;
    std::string type;
};

// Those of device 1 (by name when sent to it, by device id when from it).
std::vector<Vendor> vendor_messages(const tarvod_lab::Board &board)
{
    std::vector<Vendor> out;
    for (const std::string &line : board.conmon_log()) {
        cJSON *j = cJSON_Parse(line.c_str());
        const cJSON *d = cJSON_GetObjectItemCaseSensitive(j, "decoded");
        const cJSON *t = cJSON_GetObjectItemCaseSensitive(j, "t");
        const std::string type = text(cJSON_GetObjectItemCaseSensitive(d, "body"), "type");
        const bool in = text(j, "dir") == "in";
        const bool ours = in ? text(d, "device_name") == "sim-0001" : text(d, "source") == "001d000000000001";
        if (!type.empty() && ours) {
            out.push_back({cJSON_IsNumber(t) ? t->valuedouble : 0.0, in, type});
        }
        cJSON_Delete(j);
    }
    return out;
}

// The opcodes of the routing requests device 1 received, from line `from` of the simulator's log.
std::vector<int> requests(tarvod_lab::DeviceSimOnPeer &sim, size_t from = 0)
{
    std::vector<int> out;
    const std::vector<std::string> lines = sim.log();
    for (size_t i = from; i < lines.size(); ++i) {
        cJSON *j = cJSON_Parse(lines[i].c_str());
        const cJSON *op = cJSON_GetObjectItemCaseSensitive(j, "op");
        if (text(j, "dir") == "in" && text(j, "dev") == "sim-0001" && cJSON_IsNumber(op)) {
            out.push_back(op->valueint);
        }
        cJSON_Delete(j);
    }
    return out;
}

// The routing requests device 1 received so far, and how many of them are not answered yet.
struct Traffic {
    size_t requests = 0;
    size_t unanswered = 0;
};

Traffic traffic(tarvod_lab::DeviceSimOnPeer &sim)
{
    Traffic out;
    std::multiset<int> open; // sequence numbers of the requests without an answer
    for (const std::string &line : sim.log()) {
        cJSON *j = cJSON_Parse(line.c_str());
        const cJSON *op = cJSON_GetObjectItemCaseSensitive(j, "op");
        const cJSON *seq = cJSON_GetObjectItemCaseSensitive(j, "seq");
        if (text(j, "dev") == "sim-0001" && cJSON_IsNumber(op) && cJSON_IsNumber(seq)) {
            if (text(j, "dir") == "in") {
                out.requests++;
                open.insert(seq->valueint);
            } else if (text(j, "dir") == "out" && open.count(seq->valueint) != 0) {
                open.erase(open.find(seq->valueint));
            }
        }
        cJSON_Delete(j);
    }
    out.unanswered = open.size();
    return out;
}

// sim-0001 with four tx and four rx channels and a tx flow, at its advertised address.
std::string description(const tarvod_lab::PeerDevices &devices)
{
    return R"({"devices": [{"name": ")" + devices.name(1) + R"(", "addr": ")" + devices.address(1) +
           R"(", "port": 4440, "tx_channel_count": 4, "rx_channel_count": 4,
               "tx_flows": {"1": {"name": "main", "slots": [1, 2], "addrs": [{"addr": "239.1.1.1", "port": 5004}]}}}]})";
}

// The conmon server answers every status query but LOCK's.
const char *kScript = R"({"devices": [{"name": "sim-0001", "instance_id": "001d000000000001/0001",
  "status": [
    {"type": "VERSIONS_STATUS", "capabilities": "0x0C001000", "model_name": "SimBox"},
    {"type": "INTERFACE_STATUS", "networks": [{"mac": "00:1d:c1:00:00:01", "ip": "169.254.34.1",
                                               "netmask": "255.255.0.0", "speed": 1000}]},
    {"type": "MANF_VERSIONS_STATUS", "manufacturer_name": "Tarvo", "model_name": "SimBox 1"},
    {"type": "SRATE_STATUS", "current": 48000, "available": [44100, 48000, 96000]},
    {"type": "CLOCKING_STATUS", "clock_source": 0, "clock_state": 3, "servo_state": 3},
    {"type": "ENC_STATUS", "current": 24, "available": [16, 24, 32]},
    {"type": "AES67_STATUS", "flags": 1}]}]})";

// A lab with sim-0001 advertised, played by the device simulator and known to the conmon server.
struct OpenedDevice {
    tarvod_lab::Board board;
    tarvod_lab::PeerDevices devices{1, 1, 4};
    tarvod_lab::DeviceSimOnPeer sim{1, description(devices)};

    static tarvod_lab::BoardOptions options()
    {
        tarvod_lab::BoardOptions o;
        o.conmon_script = kScript;
        return o;
    }
    OpenedDevice() : board(options()) {}

    bool ok() { return board.ok() && devices.ok() && sim.ok() && board.start(); }
};

// The query each status kind is asked with, by the status that answers it.
const std::vector<std::pair<std::string, std::string>> kQueries = {
    {"VERSIONS_QUERY", "VERSIONS_STATUS"},
    {"INTERFACE_CONTROL", "INTERFACE_STATUS"},
    {"MANF_VERSIONS_QUERY", "MANF_VERSIONS_STATUS"},
    {"SRATE_CONTROL", "SRATE_STATUS"},
    {"CLOCKING_CONTROL", "CLOCKING_STATUS"},
    {"ENC_CONTROL", "ENC_STATUS"},
    {"AES67_CONTROL", "AES67_STATUS"},
    {"LOCK_QUERY", "LOCK_STATUS"},
};

TEST(TarvodStatusPollLab, QueriesInTheirGatingOrderAndAtMostOncePerInterval)
{
    TESTLAB_RUN_IN_BOARD();
    OpenedDevice lab;
    ASSERT_TRUE(lab.ok()) << lab.sim.output();
    auto asked = [&](const std::string &query) {
        std::vector<double> out;
        for (const Vendor &v : vendor_messages(lab.board)) {
            if (v.in && v.type == query) {
                out.push_back(v.t);
            }
        }
        return out;
    };
    // LOCK goes unanswered: asked again once the interval has passed.
    ASSERT_TRUE(tarvod_lab::eventually([&] { return asked("LOCK_QUERY").size() >= 2; }, 90000))
        << lab.board.log();

    const std::vector<Vendor> all = vendor_messages(lab.board);
    auto first_status = [&](const std::string &type) {
        for (size_t i = 0; i < all.size(); i++) {
            if (!all[i].in && all[i].type == type) {
                return i;
            }
        }
        return all.size();
    };
    const size_t versions = first_status("VERSIONS_STATUS");
    const size_t interface = first_status("INTERFACE_STATUS");
    ASSERT_LT(versions, interface);
    ASSERT_LT(interface, all.size());
    ASSERT_TRUE(all[0].in);
    EXPECT_EQ(all[0].type, "VERSIONS_QUERY");
    // INTERFACE, SRATE, CLOCKING and MANF (capability bit) only after the versions came; ENC,
    // AES67 and LOCK (capability bits) only after the interface status.
    const std::set<std::string> after_versions = {"INTERFACE_CONTROL", "MANF_VERSIONS_QUERY", "SRATE_CONTROL",
                                                  "CLOCKING_CONTROL"};
    const std::set<std::string> after_interface = {"ENC_CONTROL", "AES67_CONTROL", "LOCK_QUERY"};
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i].in && after_versions.count(all[i].type) != 0) {
            EXPECT_GT(i, versions) << all[i].type;
        }
        if (all[i].in && after_interface.count(all[i].type) != 0) {
            EXPECT_GT(i, interface) << all[i].type;
        }
    }
    // An answered kind is asked once; the unanswered one no sooner than the interval.
    for (const auto &[query, status] : kQueries) {
        if (query != "LOCK_QUERY") {
            EXPECT_EQ(asked(query).size(), 1u) << query;
        }
    }
    const std::vector<double> lock = asked("LOCK_QUERY");
    for (size_t i = 1; i < lock.size(); i++) {
        EXPECT_GT(lock[i] - lock[i - 1], 9.5) << i;
    }
    // The listing shows what the polling brought.
    const std::string listing = lab.board.command("tarvo get devices sim-0001!");
    cJSON *j = cJSON_Parse(listing.c_str());
    const cJSON *dev = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(j, "devicelist"), 0);
    EXPECT_EQ(text(dev, "primac"), "001dc1000001") << listing;
    EXPECT_EQ(text(dev, "tarvomodel"), "SimBox");
    EXPECT_EQ(text(dev, "manfname"), "Tarvo");
    EXPECT_EQ(text(dev, "clkstate"), "DISCIPLINED");
    const cJSON *srate = cJSON_GetObjectItemCaseSensitive(dev, "srate");
    EXPECT_TRUE(cJSON_IsNumber(srate) && srate->valueint == 48000) << listing;
    const cJSON *aes67 = cJSON_GetObjectItemCaseSensitive(dev, "aes67spt");
    EXPECT_TRUE(cJSON_IsNumber(aes67) && aes67->valueint == 1) << listing;
    cJSON_Delete(j);
    EXPECT_TRUE(lab.board.running()) << lab.board.log();
}

constexpr int kRouterQuery = 0x1000;
const std::set<int> kTxChannels = {0x2000, 0x2400};
const std::set<int> kRxChannels = {0x3000, 0x3400};
const std::set<int> kTxFlows = {0x2200};
const std::set<int> kRxFlows = {0x3200};

struct Notice {
    const char *body;
    std::set<int> asks;  // one of these must follow
    std::set<int> never; // and none of these
};

TEST(TarvodStatusPollLab, ChangeNoticesAskForTheirComponentOrOpenTheDeviceAgain)
{
    TESTLAB_RUN_IN_BOARD();
    OpenedDevice lab;
    ASSERT_TRUE(lab.ok()) << lab.sim.output();
    // Opened and read: the listing has the channels and the flow.
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] {
            const std::string l = lab.board.command("tarvo get devices sim-0001!");
            return l.find("\"main\"") != std::string::npos && l.find("\"tx-4\"") != std::string::npos;
        },
        90000))
        << lab.board.log();
    // Quiet: every request answered and nothing more asked for 3 s, since an answer can bring the
    // next request of a chain (an opening's next step). A command on a fresh control connection
    // is answered only after the simulator logged what reached it before.
    auto settle = [&] {
        return tarvod_lab::eventually(
            [&] {
                const Traffic before = traffic(lab.sim);
                std::this_thread::sleep_for(std::chrono::seconds(3));
                return before.unanswered == 0 && lab.sim.command(R"({"cmd": "ping"})", 30000) != "" &&
                       traffic(lab.sim).requests == before.requests;
            },
            60000);
    };
    ASSERT_TRUE(settle());

    std::set<int> others_of_tx = kRxChannels;
    others_of_tx.insert({0x2200, 0x3200, kRouterQuery});
    std::set<int> others_of_rx = kTxChannels;
    others_of_rx.insert({0x2200, 0x3200, kRouterQuery});
    std::set<int> others_of_txflow = kTxChannels;
    others_of_txflow.insert({0x3000, 0x3400, 0x3200, kRouterQuery});
    std::set<int> others_of_rxflow = kTxChannels;
    others_of_rxflow.insert({0x3000, 0x3400, 0x2200, kRouterQuery});
    const std::vector<Notice> notices = {
        {R"({"type": "TX_CHANNEL_CHANGE", "ids": [2]})", kTxChannels, others_of_tx},
        {R"({"type": "RX_CHANNEL_CHANGE", "ids": [3]})", kRxChannels, others_of_rx},
        {R"({"type": "TX_FLOW_CHANGE", "ids": [1]})", kTxFlows, others_of_txflow},
        {R"({"type": "RX_FLOW_CHANGE", "ids": [1]})", kRxFlows, others_of_rxflow},
        // A channel beyond the four cached: the caches are out of date, the device is opened again.
        {R"({"type": "TX_CHANNEL_CHANGE", "ids": [9]})", {kRouterQuery}, {}},
        {R"({"type": "RX_CHANNEL_CHANGE", "ids": [5]})", {kRouterQuery}, {}},
        {R"({"type": "PROPERTY_CHANGE"})", {kRouterQuery}, {}},
    };
    for (const Notice &n : notices) {
        const size_t from = lab.sim.log().size();
        ASSERT_NE(
            lab.board.conmon_command(
                std::string(R"({"cmd": "channel_message", "device": "sim-0001", "body": )") + n.body + "}"),
            "");
        auto asked = [&] {
            for (int op : requests(lab.sim, from)) {
                if (n.asks.count(op) != 0) {
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(tarvod_lab::eventually(asked, 20000)) << n.body;
        ASSERT_TRUE(settle()) << n.body;
        for (int op : requests(lab.sim, from)) {
            EXPECT_EQ(n.never.count(op), 0u) << n.body << ": opcode " << std::hex << op;
        }
    }
    EXPECT_TRUE(lab.board.running()) << lab.board.log();
}

} // namespace
