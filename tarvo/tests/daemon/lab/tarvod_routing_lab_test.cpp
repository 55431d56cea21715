// tarvod's routing in the lab: devices advertised by a peer's avahi-daemon and played by the device
// simulator at their addresses reach ACTIVE and fill the listing; every routing row of the command
// table sends its requests, in order and no others (read back from the simulator's log up to a ping
// that follows) and, once the device's change notice came through the conmon server, the listing
// shows the change; bad numbers send nothing.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tarvod_lab.h"
#include "testlab/testlab.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One request a simulated device received.
struct Request {
    std::string dev;
    int op = -1;
    Bytes b;
    double t = 0;
    size_t line = 0; // in the simulator's log
};

Bytes from_hex(const std::string &hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string text(const cJSON *o, const char *key)
{
    const cJSON *m = cJSON_GetObjectItemCaseSensitive(o, key);
    return cJSON_IsString(m) ? m->valuestring : "";
}

double number(const cJSON *o, const char *key)
{
    const cJSON *m = cJSON_GetObjectItemCaseSensitive(o, key);
    return cJSON_IsNumber(m) ? m->valuedouble : -1;
}

// The requests in the simulator's log from line `from` on, of the device under any of these names
// (the log names a device by its name at the time).
std::vector<Request> requests(tarvod_lab::DeviceSimOnPeer &sim, const std::set<std::string> &names,
                              size_t from = 0)
{
    std::vector<Request> out;
    const std::vector<std::string> lines = sim.log();
    for (size_t i = from; i < lines.size(); ++i) {
        cJSON *j = cJSON_Parse(lines[i].c_str());
        const std::string dev = text(j, "dev");
        if (text(j, "dir") == "in" && names.count(dev) != 0) {
            out.push_back(
                {dev, static_cast<int>(number(j, "op")), from_hex(text(j, "hex")), number(j, "t"), i});
        }
        cJSON_Delete(j);
    }
    return out;
}

std::vector<Request> requests(tarvod_lab::DeviceSimOnPeer &sim, const std::string &dev, size_t from = 0)
{
    return requests(sim, std::set<std::string>{dev}, from);
}

uint16_t be16(const Bytes &b, size_t at)
{
    return at + 1 < b.size() ? static_cast<uint16_t>(b[at] << 8 | b[at + 1]) : 0;
}

uint32_t be32(const Bytes &b, size_t at)
{
    return static_cast<uint32_t>(be16(b, at)) << 16 | be16(b, at + 2);
}

std::string text_at(const Bytes &b, size_t at)
{
    std::string out;
    while (at < b.size() && b[at] != 0) {
        out += static_cast<char>(b[at++]);
    }
    return out;
}

// The keys and values of a property set (4-byte entries; keys with bit 15 point at 32 bits).
std::map<uint16_t, uint32_t> properties(const Bytes &b)
{
    std::map<uint16_t, uint32_t> out;
    for (unsigned i = 0; b.size() > 11 && i < b[11]; ++i) {
        const uint16_t key = be16(b, 12 + 4 * i);
        const uint16_t raw = be16(b, 14 + 4 * i);
        out[key] = (key & 0x8000) ? be32(b, raw) : raw;
    }
    return out;
}

// One property of a set, -1 when the set has none (a check then fails instead of throwing).
int64_t property(const Bytes &b, uint16_t key)
{
    const std::map<uint16_t, uint32_t> p = properties(b);
    const auto it = p.find(key);
    return it == p.end() ? -1 : it->second;
}

// The requests that only read; what the daemon asks of its own accord between the rows.
bool is_query(int op)
{
    static const std::set<int> queries = {0x0000, 0x1000, 0x1002, 0x1003, 0x1100, 0x1102, 0x2000,
                                          0x2010, 0x2032, 0x2200, 0x2320, 0x2400, 0x2600, 0x3000,
                                          0x3200, 0x3240, 0x3300, 0x3320, 0x3400, 0x3600, 0x4100};
    return queries.count(op) != 0;
}

// The requests of a window that change something, and those of the opcodes a row expects.
std::vector<Request> changes(const std::vector<Request> &got, const std::set<int> &expected = {})
{
    std::vector<Request> out;
    for (const Request &r : got) {
        if (!is_query(r.op) || expected.count(r.op) != 0) {
            out.push_back(r);
        }
    }
    return out;
}

// The daemon's listing, parsed.
class Listing {
public:
    explicit Listing(tarvod_lab::Board &board)
        : root_(cJSON_Parse(board.command("tarvo get devices!").c_str()))
    {
    }
    ~Listing() { cJSON_Delete(root_); }
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;

    const cJSON *device(const std::string &name) const
    {
        const cJSON *d = nullptr;
        cJSON_ArrayForEach(d, cJSON_GetObjectItemCaseSensitive(root_, "devicelist"))
        {
            if (text(d, "name") == name) {
                return d;
            }
        }
        return nullptr;
    }
    // An entry of "rxchn", "txchn" or "txflow" by its "type" text ("audio"/"video") or number, and id.
    const cJSON *entry(const std::string &dev, const char *list, const std::string &type, int id) const
    {
        const cJSON *e = nullptr;
        cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(device(dev), list))
        {
            const cJSON *t = cJSON_GetObjectItemCaseSensitive(e, "type");
            const std::string kind =
                cJSON_IsString(t) ? t->valuestring : std::to_string(static_cast<int>(t->valuedouble));
            if (kind == type && number(e, "id") == id) {
                return e;
            }
        }
        return nullptr;
    }
    int count(const std::string &dev, const char *list) const
    {
        return cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(device(dev), list));
    }

private:
    cJSON *root_;
};

std::string field(tarvod_lab::Board &board, const std::string &dev, const char *list, const std::string &type,
                  int id, const char *key)
{
    Listing l(board);
    const cJSON *e = l.entry(dev, list, type, id);
    if (e == nullptr) {
        return "(none)";
    }
    const cJSON *m = cJSON_GetObjectItemCaseSensitive(e, key);
    if (cJSON_IsString(m)) {
        return m->valuestring;
    }
    char *printed = cJSON_PrintUnformatted(m);
    std::string out = printed != nullptr ? printed : "";
    cJSON_free(printed);
    return out;
}

// Checks of a media relabel's one entry {per-media channel id, media type, name; none: offset 0}.
std::function<void(const Bytes &)> relabels(uint16_t id, uint16_t media, const char *name)
{
    return [id, media, name](const Bytes &b) {
        EXPECT_EQ(be16(b, 20), id);
        EXPECT_EQ(be16(b, 22), media);
        if (name != nullptr) {
            EXPECT_EQ(text_at(b, be16(b, 24)), name);
        } else {
            EXPECT_EQ(be16(b, 24), 0);
        }
    };
}

// The listing shows sim-0001's tx channel of the media ("audio"/"video") under this name.
std::function<bool(tarvod_lab::Board &)> tx_named(const char *media, int id, std::string name)
{
    return [media, id, name](tarvod_lab::Board &bd) {
        return field(bd, "sim-0001", "txchn", media, id, "name") == name;
    };
}

std::string status(const std::string &reply)
{
    cJSON *j = cJSON_Parse(reply.c_str());
    const std::string s = text(cJSON_GetObjectItemCaseSensitive(j, "ack"), "status");
    cJSON_Delete(j);
    return s;
}

// The status that gives device k its primary MAC 00:1d:c1:00:00:k (asked for once the versions came).
std::string interface_status(int k)
{
    char mac[32];
    std::snprintf(mac, sizeof mac, "00:1d:c1:00:00:%02x", k);
    return std::string(
               R"(, "status": [{"type": "VERSIONS_STATUS", "capabilities": "0x0C001000"}, {"type": "INTERFACE_STATUS", "networks": [{"mac": ")") +
           mac + R"(", "up": true, "speed": 1000, "ip": "169.254.30.1", "netmask": "255.255.0.0"}]}])";
}

// The conmon script of devices sim-0001 .. sim-N, each with its interface status.
std::string conmon_devices_with_macs(int n)
{
    std::string out = R"({"devices": [)";
    for (int k = 1; k <= n; ++k) {
        char id[32];
        std::snprintf(id, sizeof id, "001d%012x/%04x", k, k);
        char name[16];
        std::snprintf(name, sizeof name, "sim-%04d", k);
        out += std::string(k > 1 ? "," : "") + R"({"name": ")" + name + R"(", "instance_id": ")" + id + "\"" +
               interface_status(k) + "}";
    }
    return out + "]}";
}

// A channel change notice from the device through the conmon server.
std::string notice(const std::string &dev, const std::string &body)
{
    return R"({"cmd": "channel_message", "device": ")" + dev + R"(", "body": )" + body + "}";
}

const std::string kTxNotice = R"({"type": "TX_CHANNEL_CHANGE", "ids": [1, 2, 3, 4]})";
const std::string kRxNotice = R"({"type": "RX_CHANNEL_CHANGE", "ids": [1, 2]})";
const std::string kTxFlowNotice = R"({"type": "TX_FLOW_CHANGE", "ids": [1]})";
const std::string kPropertyNotice = R"({"type": "PROPERTY_CHANGE"})";

// sim-0001: audio 2 rx and 4 tx channels and a tx flow, video 1 rx and 1 tx channel, on two
// networks; sim-0002: the transmitter, audio tx channel 2 "Out2" and a video tx channel.
std::string description(const tarvod_lab::PeerDevices &devices)
{
    return R"({"devices": [)" +
           tarvod_lab::sim_device(devices, 1,
                                  R"("media": true, "rx_channel_count": 2, "tx_channel_count": 4,
                         "tx_flows": {"1": {"name": "main", "slots": [1, 2], "addrs": [{"addr": "239.1.1.1", "port": 5004}]}},
                         "video": {"rx_channel_count": 1, "tx_channel_count": 1})") +
           "," +
           tarvod_lab::sim_device(
               devices, 2,
               R"("media": true, "rx_channel_count": 1, "tx_channel_count": 2, "tx_channels": {"2": {"name": "Out2"}},
                         "video": {"tx_channels": {"1": {"name": "cam2"}}})") +
           "]}";
}

// How often the daemon saw the device become ACTIVE.
size_t activations(tarvod_lab::Board &board, const std::string &dev)
{
    const std::string log = board.log();
    size_t n = 0;
    for (size_t at = log.find("Device " + dev); at != std::string::npos;
         at = log.find("Device " + dev, at + 1)) {
        const size_t end = log.find('\n', at);
        if (log.substr(at, end - at).find("-> ACTIVE") != std::string::npos) {
            ++n;
        }
    }
    return n;
}

// A request a row's command sends, with the checks of its bytes.
struct Sent {
    int opcode;
    std::function<void(const Bytes &)> body;
};

struct Row {
    const char *line;
    std::vector<Sent> sends;                        // every request the device gets, in order; none: refused
    std::string notice;                             // the device's change notice afterwards, if any
    std::function<bool(tarvod_lab::Board &)> shows; // the listing's change
};

// Pings the device (by its name or its MAC text) and returns its change requests, and those of the
// `expected` opcodes, from line `from` up to that ping: whatever the daemon sent before the ping is
// in the log once the ping is.
std::vector<Request> changes_until_ping(tarvod_lab::Board &board, tarvod_lab::DeviceSimOnPeer &sim,
                                        const std::set<std::string> &dev, const std::string &ping_as,
                                        size_t from, const std::set<int> &expected = {})
{
    const size_t mark = sim.log().size();
    EXPECT_EQ(status(board.command("tarvo ping " + ping_as + "!")), "success");
    std::vector<Request> got;
    size_t end = 0;
    EXPECT_TRUE(tarvod_lab::eventually(
        [&] {
            got = requests(sim, dev, from);
            for (const Request &r : got) {
                if (r.op == 0x0000 && r.line >= mark) {
                    end = r.line;
                    return true;
                }
            }
            return false;
        },
        10000))
        << "no ping";
    std::vector<Request> out;
    for (const Request &r : changes(got, expected)) {
        if (r.line < end) {
            out.push_back(r);
        }
    }
    return out;
}

std::string opcodes(const std::vector<Request> &got)
{
    std::string out;
    for (const Request &r : got) {
        char op[16];
        std::snprintf(op, sizeof op, " 0x%04x", static_cast<unsigned>(r.op));
        out += op;
    }
    return out.empty() ? " (none)" : out;
}

TEST(TarvodRoutingLab, DevicesBecomeActiveAndEveryRoutingRowReachesThem)
{
    TESTLAB_RUN_IN_BOARD();
    tarvod_lab::BoardOptions options;
    options.conmon_script = conmon_devices_with_macs(2);
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices devices(1, 2, 2);
    ASSERT_TRUE(devices.ok());
    tarvod_lab::DeviceSimOnPeer sim(1, description(devices));
    ASSERT_TRUE(sim.ok()) << sim.output();
    ASSERT_TRUE(board.start());

    // ACTIVE: the listing shows the channels of both media and the tx flow.
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] {
            Listing l(board);
            return l.count("sim-0001", "rxchn") == 3 && l.count("sim-0001", "txchn") == 5 &&
                   l.count("sim-0001", "txflow") == 1 &&
                   l.entry("sim-0001", "txchn", "audio", 4) != nullptr &&
                   l.entry("sim-0002", "txchn", "audio", 2) != nullptr;
        },
        90000))
        << board.log();
    {
        Listing l(board);
        EXPECT_EQ(text(l.entry("sim-0001", "rxchn", "audio", 2), "name"), "rx-2");
        EXPECT_EQ(text(l.entry("sim-0001", "rxchn", "video", 1), "name"), "vrx-1");
        EXPECT_EQ(text(l.entry("sim-0001", "txchn", "video", 1), "fmttype"), "H.264/AVC");
        EXPECT_EQ(text(l.entry("sim-0002", "txchn", "audio", 2), "name"), "Out2");
        const cJSON *flow = l.entry("sim-0001", "txflow", "3", 1);
        ASSERT_NE(flow, nullptr);
        EXPECT_EQ(text(flow, "name"), "main");
        const cJSON *addr = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(flow, "addr"), 0);
        EXPECT_STREQ(cJSON_IsString(addr) ? addr->valuestring : "", "239.1.1.1:5004");
        EXPECT_EQ(number(l.device("sim-0001"), "getflow"), 1);
    }
    // The devices' primary MACs from their interface status, for the rows that name them so.
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] {
            Listing l(board);
            return text(l.device("sim-0001"), "primac") == "001dc1000001" &&
                   text(l.device("sim-0002"), "primac") == "001dc1000002";
        },
        30000))
        << board.command("tarvo get devices!");

    const std::vector<Row> rows = {
        {"tarvo set aud tx chn name sim-0001 1 Main!",
         {{0x2438, relabels(1, 3, "Main")}},
         kTxNotice,
         tx_named("audio", 1, "Main")},
        {"tarvo set vid tx chn name sim-0001 1 Cam!",
         {{0x2438, relabels(1, 4, "Cam")}},
         kTxNotice,
         tx_named("video", 1, "Cam")},
        // A media-capable device takes a label of either media as a media relabel naming the
        // channel, which the channel then carries as its name.
        {"tarvo add aud tx chn label sim-0001 2 Lbl!",
         {{0x2438, relabels(2, 3, "Lbl")}},
         kTxNotice,
         tx_named("audio", 2, "Lbl")},
        {"tarvo add vid tx chn label sim-0001 1 VLbl!",
         {{0x2438, relabels(1, 4, "VLbl")}},
         kTxNotice,
         tx_named("video", 1, "VLbl")},
        {"tarvo set aud tx chn mute sim-0001 3 1!",
         {{0x2031, [](const Bytes &b) { EXPECT_EQ(be16(b, 14), 3); }}},
         kTxNotice,
         [](tarvod_lab::Board &bd) { return field(bd, "sim-0001", "txchn", "audio", 3, "mute") == "1"; }},
        {"tarvo set aud tx chn enable sim-0001 3 0!",
         {{0x2021, [](const Bytes &b) { EXPECT_EQ(be16(b, 14), 3); }}},
         kTxNotice,
         [](tarvod_lab::Board &bd) { return field(bd, "sim-0001", "txchn", "audio", 3, "enable") == "0"; }},
        {"tarvo set aud tx chn reflevel sim-0001 0 -6!",
         {{0x2033,
           [](const Bytes &b) {
               EXPECT_EQ(be16(b, 12), 1);
               EXPECT_EQ(be16(b, 14), 0);
               EXPECT_EQ(static_cast<int16_t>(be16(b, 16)), -6);
           }}},
         "",
         nullptr},
        {"tarvo clear aud tx chn reflevel sim-0001 2!",
         {{0x2033,
           [](const Bytes &b) {
               EXPECT_EQ(be16(b, 14), 2);
               EXPECT_EQ(be16(b, 16), 0x7FFF);
           }}},
         "",
         nullptr},
        {"tarvo add aud tx flow sim-0001 ignored 3 1000 16 4:0:2!",
         {{0x2601,
           [](const Bytes &b) {
               const uint16_t r = be16(b, 18);
               EXPECT_EQ(be16(b, r + 6), 3);
               EXPECT_EQ(be16(b, r + 8), 3);
               EXPECT_EQ(be16(b, r + 20), 0); // no name: the device's default
           }}},
         "",
         [](tarvod_lab::Board &bd) { return field(bd, "sim-0001", "txflow", "3", 3, "slot") == "[4,0,2]"; }},
        {"tarvo replace aud tx flow sim-0001 3 2:1!",
         {{0x2601, [](const Bytes &b) { EXPECT_EQ(be16(b, be16(b, 18) + 8), 3); }}},
         "",
         [](tarvod_lab::Board &bd) { return field(bd, "sim-0001", "txflow", "3", 3, "slot") == "[2,1,0]"; }},
        {"tarvo add vid tx flow sim-0001 v 2 0 0 1!",
         {{0x2601,
           [](const Bytes &b) {
               const uint16_t r = be16(b, 18);
               EXPECT_EQ(be16(b, r + 6), 4);
               EXPECT_EQ(be16(b, r + 8), 2);
           }}},
         "",
         [](tarvod_lab::Board &bd) { return field(bd, "sim-0001", "txflow", "4", 2, "slot") == "[1]"; }},
        {"tarvo del vid tx flow sim-0001 2!",
         {{0x2602,
           [](const Bytes &b) {
               EXPECT_EQ(b[17], 1);
               EXPECT_EQ(be16(b, 18), 4);
               EXPECT_EQ(be16(b, 22), 2);
           }}},
         kTxFlowNotice,
         [](tarvod_lab::Board &bd) { return field(bd, "sim-0001", "txflow", "4", 2, "id") == "(none)"; }},
        {"tarvo del aud tx flow sim-0001 3!",
         {{0x2201, [](const Bytes &b) { EXPECT_EQ(be16(b, be16(b, 12)), 3); }}},
         "",
         [](tarvod_lab::Board &bd) { return field(bd, "sim-0001", "txflow", "3", 3, "id") == "(none)"; }},
        {"tarvo set aud rx chn sub sim-0001 1 sim-0002 2!",
         {{0x3010,
           [](const Bytes &b) {
               EXPECT_EQ(be16(b, 12), 1);
               EXPECT_EQ(text_at(b, be16(b, 14)), "Out2");
               EXPECT_EQ(text_at(b, be16(b, 16)), "sim-0002");
           }}},
         kRxNotice,
         [](tarvod_lab::Board &bd) {
             return field(bd, "sim-0001", "rxchn", "audio", 1, "subchn") == "Out2";
         }},
        {"tarvo set aud rx chn sub sim-0001 1 0 0!",
         {{0x3014, [](const Bytes &b) { EXPECT_EQ(be16(b, 14), 1); }}},
         kRxNotice,
         [](tarvod_lab::Board &bd) {
             return field(bd, "sim-0001", "rxchn", "audio", 1, "status") == "NONE";
         }},
        // A tx device typed as its MAC text goes out under its name.
        {"tarvo set aud rx chn sub sim-0001 2 001DC1000002 2!",
         {{0x3010,
           [](const Bytes &b) {
               EXPECT_EQ(be16(b, 12), 2);
               EXPECT_EQ(text_at(b, be16(b, 16)), "sim-0002");
           }}},
         kRxNotice,
         [](tarvod_lab::Board &bd) {
             return field(bd, "sim-0001", "rxchn", "audio", 2, "subchn") == "Out2";
         }},
        {"tarvo set aud 2 rx chn sub 001dc1000001 2 sim-0002 tx-1!",
         {{0x3010,
           [](const Bytes &b) {
               EXPECT_EQ(be16(b, 12), 2);
               EXPECT_EQ(text_at(b, be16(b, 16)), "sim-0002");
           }}},
         kRxNotice,
         [](tarvod_lab::Board &bd) {
             return field(bd, "sim-0001", "rxchn", "audio", 2, "subchn") == "tx-1";
         }},
        // The video rx channel is global id 3, after the two audio ones.
        {"tarvo set vid rx chn sub sim-0001 1 sim-0002 1!",
         {{0x3010,
           [](const Bytes &b) {
               EXPECT_EQ(be16(b, 12), 3);
               EXPECT_EQ(text_at(b, be16(b, 14)), "cam2");
           }}},
         kRxNotice,
         [](tarvod_lab::Board &bd) {
             return field(bd, "sim-0001", "rxchn", "video", 1, "subchn") == "cam2";
         }},
        {"tarvo set vid 2 rx chn sub 001dc1000001 1 sim-0002 cam9!",
         {{0x3010, [](const Bytes &b) { EXPECT_EQ(text_at(b, be16(b, 14)), "cam9"); }}},
         kRxNotice,
         [](tarvod_lab::Board &bd) {
             return field(bd, "sim-0001", "rxchn", "video", 1, "subchn") == "cam9";
         }},
        {"tarvo set vid rx chn name sim-0001 1 VIn!",
         {{0x3401,
           [](const Bytes &b) {
               EXPECT_EQ(be16(b, 22), 4);
               EXPECT_EQ(text_at(b, be16(b, 24)), "VIn");
           }}},
         kRxNotice,
         [](tarvod_lab::Board &bd) { return field(bd, "sim-0001", "rxchn", "video", 1, "name") == "VIn"; }},
        {"tarvo set aud rx chn name sim-0001 2 In2!",
         {{0x3001,
           [](const Bytes &b) {
               EXPECT_EQ(be16(b, 12), 2);
               EXPECT_EQ(text_at(b, be16(b, 14)), "In2");
           }}},
         kRxNotice,
         [](tarvod_lab::Board &bd) { return field(bd, "sim-0001", "rxchn", "audio", 2, "name") == "In2"; }},
        {"tarvo set aud rx chn mute sim-0001 2 1!",
         {{0x3031, [](const Bytes &b) { EXPECT_EQ(be16(b, 14), 2); }}},
         kRxNotice,
         [](tarvod_lab::Board &bd) { return field(bd, "sim-0001", "rxchn", "audio", 2, "mute") == "1"; }},
        {"tarvo add aud rx flow unicast sim-0001 4 sim-0002 1@Out2!",
         {{0x3241,
           [](const Bytes &b) {
               EXPECT_NE(std::string(b.begin(), b.end()).find("sim-0002"), std::string::npos);
               EXPECT_NE(std::string(b.begin(), b.end()).find("Out2"), std::string::npos);
           }}},
         "",
         nullptr},
        {"tarvo add aud rx flow multicast sim-0001 5 flowA sim-0002 1:2@Out2!",
         {{0x3241,
           [](const Bytes &b) {
               EXPECT_NE(std::string(b.begin(), b.end()).find("flowA"), std::string::npos);
           }}},
         "",
         nullptr},
        // The rx, the tx and the unicast performance, each with the same latency and fpp.
        {"tarvo set aud rx performance sim-0001 2000 32!",
         {{0x1101,
           [](const Bytes &b) {
               EXPECT_EQ(property(b, 0x8301), 2000000);
               EXPECT_EQ(property(b, 0x0310), 32);
           }},
          {0x1101,
           [](const Bytes &b) {
               EXPECT_EQ(property(b, 0x8204), 2000000);
               EXPECT_EQ(property(b, 0x0210), 32);
           }},
          {0x1101, [](const Bytes &b) { EXPECT_EQ(property(b, 0x8205), 2000000); }}},
         "",
         nullptr},
        {"tarvo set aud tx performance sim-0001 3000 8!",
         {{0x1101,
           [](const Bytes &b) {
               EXPECT_EQ(property(b, 0x8204), 3000000);
               EXPECT_EQ(property(b, 0x0210), 8);
           }}},
         "",
         nullptr},
        {"tarvo set aud unicast performance sim-0001 4000 4!",
         {{0x1101, [](const Bytes &b) { EXPECT_EQ(property(b, 0x8205), 4000000); }}},
         "",
         nullptr},
        {"tarvo set aud tx delay sim-0001 250!",
         {{0x1101, [](const Bytes &b) { EXPECT_EQ(properties(b).size(), 1u); }}},
         "",
         nullptr},
        {"tarvo set network loopback sim-0001 1!",
         {{0x1101, [](const Bytes &b) { EXPECT_EQ(property(b, 0x00F0), 1); }}},
         "",
         nullptr},
        {"tarvo set aes67 prefix sim-0001 5!",
         {{0x1101, [](const Bytes &b) { EXPECT_EQ(property(b, 0x8060), 0xEF050000); }}},
         kPropertyNotice,
         [](tarvod_lab::Board &bd) { return number(Listing(bd).device("sim-0001"), "aes67prefix") == 5; }},
        {"tarvo store config sim-0001!", {{0x1F01, nullptr}}, "", nullptr},
        {"tarvo ping sim-0001!", {{0x0000, nullptr}}, "", nullptr},
        // Lockdown is for the local routing engine only: the library refuses it for a device on the
        // network, and nothing is sent.
        {"tarvo set lock sim-0001 1!", {}, "", nullptr},
        // The device opened again after the property change has read its labels: the removals find
        // them and name the channel without a name, which gives it its default name again.
        {"tarvo del aud tx chn label sim-0001 2 Lbl!",
         {{0x2438, relabels(2, 3, nullptr)}},
         kTxNotice,
         tx_named("audio", 2, "tx-2")},
        {"tarvo del vid tx chn label sim-0001 1 VLbl!",
         {{0x2438, relabels(1, 4, nullptr)}},
         kTxNotice,
         tx_named("video", 1, "vtx-1")},
        {"tarvo set name sim-0002 renamed!",
         {{0x1001, [](const Bytes &b) { EXPECT_EQ(text_at(b, 10), "renamed"); }}},
         "",
         nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        const bool renames = std::string(row.line).find("sim-0002 renamed") != std::string::npos;
        const std::string dev = renames ? "sim-0002" : "sim-0001";
        // The renamed device is pinged by its MAC text, which stays, and logged under its new name.
        const std::string ping_as = renames ? "001dc1000002" : dev;
        const std::set<std::string> names = renames ? std::set<std::string>{dev, "renamed"} : std::set{dev};
        std::set<int> expected;
        for (const Sent &s : row.sends) {
            expected.insert(s.opcode);
        }
        const size_t from = sim.log().size();
        if (row.sends.empty()) {
            EXPECT_EQ(status(board.command(row.line)), "failure");
        } else {
            // A label removal that comes before the labels of a device opened again were read is
            // refused (nothing sent); a later try finds them.
            const size_t log_mark = board.log().size();
            std::string reply = status(board.command(row.line));
            for (int tries = 0;
                 reply != "success" && tries < 10 &&
                 board.log().find("qelvo_tarvo_routing_del_tx_chnlabel: ", log_mark) != std::string::npos;
                 ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                reply = status(board.command(row.line));
            }
            ASSERT_EQ(reply, "success") << board.log();
            ASSERT_TRUE(tarvod_lab::eventually(
                [&] { return changes(requests(sim, names, from), expected).size() >= row.sends.size(); },
                10000))
                << "got" << opcodes(changes(requests(sim, names, from), expected));
        }
        // Every request of the command, in order, and nothing else before the ping that follows.
        const std::vector<Request> got = changes_until_ping(board, sim, names, ping_as, from, expected);
        ASSERT_EQ(got.size(), row.sends.size()) << "got" << opcodes(got);
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("request " + std::to_string(i + 1));
            EXPECT_EQ(got[i].op, row.sends[i].opcode) << "got" << opcodes(got);
            if (got[i].op == row.sends[i].opcode && row.sends[i].body) {
                row.sends[i].body(got[i].b);
            }
        }
        if (!row.notice.empty()) {
            // A property change opens the device again: the next rows wait until it is back.
            const size_t active = activations(board, dev);
            ASSERT_NE(board.conmon_command(notice(dev, row.notice)), "");
            if (row.notice == kPropertyNotice) {
                ASSERT_TRUE(tarvod_lab::eventually([&] { return activations(board, dev) > active; }, 20000));
            }
        }
        if (row.shows) {
            EXPECT_TRUE(tarvod_lab::eventually([&] { return row.shows(board); }, 20000))
                << board.command("tarvo get devices " + dev + "!");
        }
    }

    // Negative, zero and too large numbers fail and send nothing.
    const size_t from = sim.log().size();
    for (const char *line :
         {"tarvo set aud tx chn name sim-0001 5 X!", "tarvo set aud tx chn name sim-0001 0 X!",
          "tarvo set aud tx chn name sim-0001 -1 X!", "tarvo set vid tx chn name sim-0001 2 X!",
          "tarvo set aud rx chn mute sim-0001 3 1!", "tarvo set aud rx chn sub sim-0001 1 sim-0002 3!",
          "tarvo set aud rx chn sub sim-0001 -2 sim-0002 1!", "tarvo set aud tx chn reflevel sim-0001 5 1!",
          "tarvo add aud tx flow sim-0001 f 6 1000 16 1:2:3:4:1!", "tarvo del aud tx flow sim-0001 0!"}) {
        EXPECT_EQ(status(board.command(line)), "failure") << line;
    }
    const std::vector<Request> sent = changes_until_ping(board, sim, {"sim-0001"}, "sim-0001", from);
    EXPECT_TRUE(sent.empty()) << "got" << opcodes(sent);
    EXPECT_TRUE(board.running()) << board.log();
}

// sim-0001 in lockdown; sim-0002 with a manual AES67 flow on rx channel 1 and a tx flow whose slot
// the device empties; sim-0003 answers nothing.
TEST(TarvodRoutingLab, LockdownManualAes67EmptiedSlotAndAnUnansweringDevice)
{
    TESTLAB_RUN_IN_BOARD();
    tarvod_lab::BoardOptions options;
    options.conmon_script = tarvod_lab::conmon_script(3);
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices devices(1, 3, 2);
    ASSERT_TRUE(devices.ok());
    const std::string desc =
        R"({"devices": [)" +
        tarvod_lab::sim_device(devices, 1,
                               R"("router_status": 2, "rx_channel_count": 2, "tx_channel_count": 3)") +
        "," +
        tarvod_lab::sim_device(devices, 2,
                               R"("rx_channel_count": 2, "tx_channel_count": 2,
                      "rx_channels": {"1": {"name": "In1", "status": 14}},
                      "rx_flows": {"3": {"flags": 2, "flow_class": 3, "slots": [[], [1]],
                                         "addrs": [{"addr": "239.69.1.2", "port": 5004}],
                                         "aes67": {"origin": "192.168.1.10", "session_id": 7}}},
                      "tx_flows": {"1": {"slots": [1, 2], "addrs": [{"addr": "239.1.1.2", "port": 5004}]}})") +
        "," + tarvod_lab::sim_device(devices, 3, R"("rx_channel_count": 1)") + "]}";
    tarvod_lab::DeviceSimOnPeer sim(1, desc);
    ASSERT_TRUE(sim.ok()) << sim.output();
    ASSERT_NE(
        sim.command(
            R"({"cmd": "fault", "device": "sim-0003", "match": {}, "action": {"drop": true}, "count": -1})"),
        "");
    ASSERT_TRUE(board.start());

    // The locked device shows its arrays, zeroed, and gets no component query.
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] {
            Listing l(board);
            return number(l.device("sim-0001"), "status") == 4 && l.count("sim-0001", "rxchn") == 2 &&
                   l.count("sim-0001", "txchn") == 3 && l.count("sim-0002", "rxchn") == 2;
        },
        90000))
        << board.log();
    EXPECT_EQ(text(Listing(board).entry("sim-0001", "txchn", "audio", 0), "name"), "");
    for (const Request &r : requests(sim, "sim-0001")) {
        EXPECT_LT(r.op, 0x2000) << std::hex << r.op;
    }

    // The manual AES67 channel: its source and slot from the flow.
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] { return field(board, "sim-0002", "rxchn", "audio", 1, "subdev") == "239.69.1.2"; }, 20000))
        << board.command("tarvo get devices sim-0002!");
    EXPECT_EQ(field(board, "sim-0002", "rxchn", "audio", 1, "subchn"), "02");
    EXPECT_EQ(field(board, "sim-0002", "rxchn", "audio", 1, "status"), "MANUAL");

    // The device empties the flow's first slot: the listing follows its notice.
    ASSERT_EQ(field(board, "sim-0002", "txflow", "3", 1, "slot"), "[1,2]");
    ASSERT_NE(sim.command(
                  R"({"cmd": "patch", "device": "sim-0002", "set": {"tx_flows": {"1": {"slots": [0, 2]}}}})"),
              "");
    ASSERT_NE(board.conmon_command(notice("sim-0002", kTxFlowNotice)), "");
    EXPECT_TRUE(tarvod_lab::eventually(
        [&] { return field(board, "sim-0002", "txflow", "3", 1, "slot") == "[0,2]"; }, 20000));

    // The device that does not answer is opened again each time its capability query times out.
    std::vector<Request> queries;
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] {
            queries.clear();
            for (const Request &r : requests(sim, "sim-0003")) {
                if (r.op == 0x1000) {
                    queries.push_back(r);
                }
            }
            return queries.size() >= 4;
        },
        30000));
    for (size_t i = 1; i < queries.size(); ++i) {
        EXPECT_NEAR(queries[i].t - queries[i - 1].t, 3.0, 1.0) << i;
    }
    EXPECT_TRUE(board.running()) << board.log();
}

// How often the daemon saw the device's routing state change to ERROR (its lines on standard
// output; the log's copies carry a time stamp first).
int errors(tarvod_lab::Board &board, const std::string &dev)
{
    char head[64];
    std::snprintf(head, sizeof head, "\nDevice %-16s state changed ", dev.c_str());
    const std::string log = board.log();
    int n = 0;
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const size_t end = log.find('\n', at + 1);
        n += log.substr(at, end - at).find("-> ERROR") != std::string::npos ? 1 : 0;
    }
    return n;
}

// A device whose limits the routing model refuses is opened again every 3 s: its refusal is logged
// once with the reason, again only after the device was ACTIVE in between.
TEST(TarvodRoutingLab, ARefusedDeviceIsLoggedOncePerRefusal)
{
    testlab::Options lab;
    lab.timeout_seconds = 300;
    TESTLAB_RUN_IN_BOARD(lab);
    tarvod_lab::BoardOptions options;
    options.conmon_script = tarvod_lab::conmon_script(1);
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices devices(1, 1, 2);
    ASSERT_TRUE(devices.ok());
    const std::string huge =
        R"("tx_channel_count": 65535, "rx_channel_count": 65535, "max_labels": 65535, "tx_slots": 65535,)"
        R"( "rx_slots": 65535, "max_tx_flows": 65535, "max_rx_flows": 65535)";
    // The simulator lists every channel of the huge shape: the plain one drops them.
    const std::string plain =
        R"("tx_channel_count": 2, "rx_channel_count": 2, "max_labels": 4, "tx_slots": 16,)"
        R"( "rx_slots": 16, "max_tx_flows": 32, "max_rx_flows": 32, "rx_channels": null,)"
        R"( "tx_channels": null, "tx_labels": null)";
    // A patch of the huge shape takes the simulator seconds.
    constexpr int kPatchMs = 60000;
    tarvod_lab::DeviceSimOnPeer sim(1, R"({"devices": [)" + tarvod_lab::sim_device(devices, 1, huge) + "]}");
    ASSERT_TRUE(sim.ok()) << sim.output();
    ASSERT_TRUE(board.start());
    const std::string line = "[sim-0001] : routing refused the device: ";
    ASSERT_TRUE(tarvod_lab::eventually([&] { return errors(board, "sim-0001") >= 3; }, 60000)) << board.log();
    EXPECT_EQ(tarvod_lab::occurrences(board.log(), line), 1) << board.log();
    EXPECT_NE(board.log().find(line + "no buffers: (0x0025=NOBUFS)"), std::string::npos) << board.log();

    // Within its limits it becomes ACTIVE; refused again, it is logged again, once.
    ASSERT_NE(sim.command(R"({"cmd": "patch", "device": "sim-0001", "set": {)" + plain + "}}", kPatchMs), "");
    ASSERT_TRUE(tarvod_lab::eventually([&] { return activations(board, "sim-0001") > 0; }, 30000))
        << board.log();
    ASSERT_NE(sim.command(R"({"cmd": "patch", "device": "sim-0001", "set": {)" + huge + "}}", kPatchMs), "");
    const int before = errors(board, "sim-0001");
    ASSERT_NE(board.conmon_command(notice("sim-0001", kPropertyNotice)), "");
    ASSERT_TRUE(tarvod_lab::eventually([&] { return errors(board, "sim-0001") >= before + 3; }, 60000))
        << board.log();
    EXPECT_EQ(tarvod_lab::occurrences(board.log(), line), 2) << board.log();
    EXPECT_TRUE(board.running());
}

long rss_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// As many devices as the conmon subscription table holds: every one ACTIVE with its channels and
// flow in the listing. The time it took and the daemon's resident size are printed (the figures
// of bench/README.md come from a Release build).
TEST(TarvodRoutingLab, NinetySixDevicesAllActive)
{
    constexpr int kDevices = 96;
    testlab::Options lab;
    lab.timeout_seconds = 900;
    TESTLAB_RUN_IN_BOARD(lab);
    tarvod_lab::BoardOptions options;
    options.conmon_script = tarvod_lab::conmon_script(kDevices);
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices devices(1, kDevices, 2);
    ASSERT_TRUE(devices.ok());
    std::string desc = R"({"devices": [)";
    for (int k = 1; k <= kDevices; ++k) {
        if (k > 1) {
            desc += ',';
        }
        desc += tarvod_lab::sim_device(devices, k, R"("rx_channel_count": 2, "tx_channel_count": 2,
                              "tx_flows": {"1": {"slots": [1, 2], "addrs": [{"addr": "239.1.1.1", "port": 5004}]}})");
    }
    tarvod_lab::DeviceSimOnPeer sim(1, desc + "]}");
    ASSERT_TRUE(sim.ok()) << sim.output();

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(board.start());
    int complete = 0;
    const bool all = tarvod_lab::eventually(
        [&] {
            Listing l(board);
            complete = 0;
            for (int k = 1; k <= kDevices; ++k) {
                const std::string name = devices.name(k);
                complete += l.count(name, "rxchn") == 2 && l.count(name, "txflow") == 1 &&
                            text(l.entry(name, "txchn", "audio", 2), "name") == "tx-2";
            }
            return complete == kDevices;
        },
        180000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!all) {
        // Which ones, and what the daemon said of the first of them.
        Listing l(board);
        std::string missing, first;
        for (int k = 1; k <= kDevices; ++k) {
            const std::string name = devices.name(k);
            if (l.count(name, "rxchn") != 2 || l.count(name, "txflow") != 1) {
                missing += " " + name + "(" + std::to_string(l.count(name, "rxchn")) + "," +
                           std::to_string(l.count(name, "txflow")) + ")";
                first = first.empty() ? name : first;
            }
        }
        std::string said;
        const std::string log = board.log();
        for (size_t at = log.find(first); at != std::string::npos && said.size() < 6000;
             at = log.find(first, at + 1)) {
            const size_t begin = log.rfind('\n', at) + 1;
            const size_t end = log.find('\n', at);
            said += log.substr(begin, end - begin) + "\n";
            at = end;
        }
        std::string dns;
        for (size_t at = log.find("esolv"); at != std::string::npos && dns.size() < 6000;
             at = log.find("esolv", at + 1)) {
            const size_t begin = log.rfind('\n', at) + 1;
            const size_t end = log.find('\n', at);
            dns += log.substr(begin, end - begin) + "\n";
            at = end;
        }
        int refused = 0;
        for (size_t at = log.find("(TRUNCATED)"); at != std::string::npos;
             at = log.find("(TRUNCATED)", at + 1)) {
            refused++;
        }
        std::string conmon;
        for (const std::string &line : board.conmon_log()) {
            if (line.find(first) != std::string::npos && conmon.size() < 6000) {
                conmon += line + "\n";
            }
        }
        std::string requests_seen;
        for (const Request &r : requests(sim, first)) {
            requests_seen += ' ';
            requests_seen += std::to_string(r.op);
        }
        FAIL() << complete << " of " << kDevices << " complete; missing" << missing << "\n"
               << "socket set refused (descriptors past the select limit) " << refused << " times\n"
               << said << dns << "conmon:\n"
               << conmon << "device requests:" << requests_seen << "\n"
               << board.command("tarvo get devices " + first + "!");
    }
    std::printf("%d devices ACTIVE and listed after %.1f s; tarvod VmRSS %ld KiB\n", kDevices, seconds,
                rss_kib(board.pid()));
    // Settled: the daemon keeps them without reopening any.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::printf("tarvod VmRSS %ld KiB after 5 s more\n", rss_kib(board.pid()));
    EXPECT_EQ(Listing(board).count("sim-0096", "rxchn"), 2);
    EXPECT_TRUE(board.running()) << board.log();
}

} // namespace
