// The product end to end in the lab, as scripts/run starts it: tarvod on the board node, four
// devices of tarvo/lab/product_lab.py on a peer (the device simulator at their advertised
// addresses, their status in the conmon simulator, their change notices passed on between the two)
// and an AES67 session announced by SAP. Every command row against them, with its reply, what the
// simulators received and the listing afterwards; then a device and the conmon server going away
// and coming back. The board's mDNS responder is not restarted: the lab's responder is Avahi, whose
// DNS-SD library calls an uninitialised callback of every resolve or query under way when its
// daemon goes, which crashes any program resolving at that moment.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tarvo_device_sim.h"
#include "tarvod_lab.h"
#include "testlab/testlab.h"

namespace {

using tarvod_lab::eventually;

constexpr int kDevices = 4;

using tarvod_lab::read_file;
using testlab::quote;

// The reply of a generic acknowledgement, as the daemon prints it.
std::string ack(const std::string &cmd, const std::string &status)
{
    return "{\n\t\"ack\":\t{\n\t\t\"cmd\":\t\"" + cmd + "\",\n\t\t\"status\":\t\"" + status + "\"\n\t}\n}";
}

// ---- The listing ----

std::string text_of(const cJSON *v)
{
    if (cJSON_IsString(v)) {
        return v->valuestring;
    }
    if (v == nullptr) {
        return "(none)";
    }
    char *printed = cJSON_PrintUnformatted(v);
    std::string out = printed != nullptr ? printed : "";
    cJSON_free(printed);
    return out;
}

// One listing, asked by queries "DEVICE KEY" for a member of the device, or "DEVICE LIST TYPE ID
// KEY" for a member of an entry of "rxchn", "txchn" ("audio"/"video") or "txflow" (3/4).
class Listing {
public:
    explicit Listing(tarvod_lab::Board &board) : text_(board.command("tarvo get devices!", 20000))
    {
        root_ = cJSON_Parse(text_.c_str());
    }
    ~Listing() { cJSON_Delete(root_); }
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;

    std::string get(const std::string &query) const
    {
        std::istringstream in(query);
        std::string dev, a, type, id, key;
        in >> dev >> a;
        const cJSON *d = nullptr;
        cJSON_ArrayForEach(d, cJSON_GetObjectItemCaseSensitive(root_, "devicelist"))
        {
            if (text_of(cJSON_GetObjectItemCaseSensitive(d, "name")) == dev) {
                break;
            }
        }
        if (d == nullptr) {
            return "(no device)";
        }
        if (!(in >> type >> id >> key)) {
            return text_of(cJSON_GetObjectItemCaseSensitive(d, a.c_str()));
        }
        const cJSON *e = nullptr;
        cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(d, a.c_str()))
        {
            if (text_of(cJSON_GetObjectItemCaseSensitive(e, "type")) == type &&
                text_of(cJSON_GetObjectItemCaseSensitive(e, "id")) == id) {
                return text_of(cJSON_GetObjectItemCaseSensitive(e, key.c_str()));
            }
        }
        return "(none)";
    }
    // "QUERY=VALUE" holds.
    bool holds(const std::string &check) const
    {
        const size_t eq = check.rfind('=');
        return get(check.substr(0, eq)) == check.substr(eq + 1);
    }
    // Every device ACTIVE with its channels read: named rx and tx channels of both media.
    bool all_active() const
    {
        for (int k = 1; k <= kDevices; ++k) {
            char dev[16];
            std::snprintf(dev, sizeof dev, "sim-%04d", k);
            for (const char *q :
                 {"rxchn audio 4 name", "txchn audio 4 name", "rxchn video 1 name", "txchn video 1 name"}) {
                const std::string v = get(std::string(dev) + " " + q);
                if (v.empty() || v[0] == '(') {
                    return false;
                }
            }
        }
        return true;
    }
    const std::string &text() const { return text_; }
    const cJSON *root() const { return root_; }

private:
    std::string text_;
    cJSON *root_ = nullptr;
};

// ---- The product in the board ----

std::string lab_python(const char *script)
{
    return "/usr/bin/python3 -B " + quote(tarvod_lab::lab_script(script));
}

// The devices of product_lab.py, played by two device simulators on peer1 (sim-0004 alone, so that
// it can be killed), with their notices passed on to the conmon simulator.
class Product {
public:
    Product()
    {
        char dir[] = "/tmp/tarvod_product.XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            return;
        }
        tmp_ = dir;
        world_ = tmp_ + "/world";
        if (testlab::sh(lab_python("product_lab.py") + " world " + quote(world_) + " --devices " +
                        std::to_string(kDevices)) != 0) {
            return;
        }
        tarvod_lab::BoardOptions options;
        options.conmon_script = read_file(world_ + "/conmon-script.json");
        board_ = std::make_unique<tarvod_lab::Board>(options);
        adverts_ = std::make_unique<tarvod_lab::PeerDevices>(1, kDevices, 4);
        if (!board_->ok() || !adverts_->ok() || !split_description()) {
            return;
        }
        sims_[0] = start_sim(0);
        sims_[1] = start_sim(1);
        ok_ = sims_[0] != nullptr && sims_[1] != nullptr && board_->start();
    }
    ~Product()
    {
        for (pid_t pid : notices_) {
            kill(pid, SIGKILL);
        }
        sims_[0].reset();
        sims_[1].reset();
        board_.reset();
        adverts_.reset();
        if (!tmp_.empty()) {
            testlab::sh("rm -rf " + quote(tmp_));
        }
    }

    bool ok() const { return ok_; }
    // One announcement of the AES67 session "Stage" (from a sender that is no Tarvo device); the
    // daemon must be listening for SAP already.
    static bool announce_session()
    {
        return testlab::on_node("peer1", "/usr/bin/python3 " + quote(tarvod_lab::sap_announcer_script()) +
                                             " " + testlab::peer_addr(1, 2) +
                                             " stream,0x5e55,4021,1,Stage") == 0;
    }
    tarvod_lab::Board &board() { return *board_; }
    tarvod_lab::PeerDevices &adverts() { return *adverts_; }
    // 0: sim-0001 to sim-0003, 1: sim-0004.
    tarvo_sim::DeviceSim &sim(int i) { return *sims_[i]; }
    tarvo_sim::DeviceSim &sim_of(const std::string &dev) { return *sims_[index_of(dev)]; }
    // The position in dev's simulator log after what it logged so far. The log is read from the
    // last position on: rendering all of it keeps the simulator from answering the daemon.
    uint64_t log_end(const std::string &dev)
    {
        const int i = index_of(dev);
        const std::vector<tarvo_sim::LogRecord> recs = sims_[i]->log(log_end_[i]);
        if (!recs.empty()) {
            log_end_[i] = recs.back().n + 1;
        }
        return log_end_[i];
    }

    // Kills sim-0004's simulator with SIGKILL, or starts it again.
    void kill_sim4()
    {
        kill(sims_[1]->pid(), SIGKILL);
        sims_[1].reset();
        log_end_[1] = 0;
    }
    bool restart_sim4()
    {
        sims_[1] = start_sim(1);
        return sims_[1] != nullptr;
    }

private:
    static int index_of(const std::string &dev) { return dev == "sim-0004" || dev == "Renamed4" ? 1 : 0; }

    // Writes the description of each simulator.
    bool split_description()
    {
        cJSON *all = cJSON_Parse(read_file(world_ + "/devices.json").c_str());
        cJSON *devices = cJSON_GetObjectItemCaseSensitive(all, "devices");
        cJSON *last = cJSON_DetachItemFromArray(devices, kDevices - 1);
        cJSON *alone = cJSON_CreateObject();
        cJSON_AddItemToObject(alone, "devices", cJSON_CreateArray());
        cJSON_AddItemToArray(cJSON_GetObjectItemCaseSensitive(alone, "devices"), last);
        bool ok = last != nullptr;
        for (auto [json, i] : {std::pair{all, 0}, std::pair{alone, 1}}) {
            char *text = cJSON_Print(json);
            descriptions_[i] = text != nullptr ? text : "";
            cJSON_free(text);
            std::ofstream(tmp_ + "/devices" + std::to_string(i) + ".json") << descriptions_[i];
        }
        cJSON_Delete(all);
        cJSON_Delete(alone);
        return ok;
    }

    std::unique_ptr<tarvo_sim::DeviceSim> start_sim(int i)
    {
        tarvo_sim::Options o;
        o.wrapper = {"nsenter", "--net=/run/netns/" + testlab::lab_name() + "-peer1", "--"};
        std::string error;
        auto sim = tarvo_sim::DeviceSim::start(descriptions_[i], &error, o);
        if (sim == nullptr) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string log = sim->directory() + "/log.jsonl";
            const std::string desc = tmp_ + "/devices" + std::to_string(i) + ".json";
            const std::string ctl = board_->work() + "/conmon.ctl";
            const std::string script = tarvod_lab::lab_script("device_notices.py");
            execl("/usr/bin/python3", "python3", "-B", script.c_str(), "--devsim-log", log.c_str(),
                  "--conmon-control", ctl.c_str(), "--description", desc.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        notices_.push_back(pid);
        return sim;
    }

    bool ok_ = false;
    std::string tmp_, world_;
    std::string descriptions_[2];
    std::unique_ptr<tarvod_lab::Board> board_;
    std::unique_ptr<tarvod_lab::PeerDevices> adverts_;
    std::unique_ptr<tarvo_sim::DeviceSim> sims_[2];
    std::vector<pid_t> notices_;
    uint64_t log_end_[2] = {0, 0};
};

// ---- What the simulators received ----

// A request the device simulator logged: by opcode, optionally carrying a text.
struct Request {
    const char *device = nullptr; // nullptr: none expected
    int opcode = -1;
    const char *carries = "";
    int count = 1; // how many of them the command sends
};

// Whether the simulator logged r's requests, as many as the command sends, from position since on
// and before position until.
bool received(tarvo_sim::DeviceSim &sim, uint64_t since, const Request &r, uint64_t until = UINT64_MAX)
{
    int n = 0;
    for (const tarvo_sim::LogRecord &rec : sim.log(since)) {
        n += rec.n < until && rec.dir == "in" && rec.dev == r.device && rec.opcode == r.opcode &&
             std::string(rec.bytes.begin(), rec.bytes.end()).find(r.carries) != std::string::npos;
    }
    return n >= r.count;
}

// A control message the conmon simulator received: its type and one member of the decoded body.
struct Control {
    const char *device = nullptr;
    const char *type = nullptr;
    const char *member = nullptr; // "path=value", "" for none
};

bool controlled(tarvod_lab::Board &board, size_t since, const Control &c)
{
    cJSON *sent = board.conmon_sent();
    bool found = false;
    for (int i = static_cast<int>(since); i < cJSON_GetArraySize(sent) && !found; ++i) {
        const cJSON *d = cJSON_GetArrayItem(sent, i);
        const cJSON *body = cJSON_GetObjectItemCaseSensitive(d, "body");
        if (text_of(cJSON_GetObjectItemCaseSensitive(d, "opcode")) != "SEND_MESSAGE" ||
            text_of(cJSON_GetObjectItemCaseSensitive(d, "device_name")) != c.device ||
            text_of(cJSON_GetObjectItemCaseSensitive(body, "type")) != c.type) {
            continue;
        }
        const std::string m = c.member;
        const size_t eq = m.find('=');
        const size_t dot = m.find('.');
        const cJSON *v = body;
        if (dot != std::string::npos && dot < eq) {
            v = cJSON_GetObjectItemCaseSensitive(v, m.substr(0, dot).c_str());
        }
        const size_t from = dot != std::string::npos && dot < eq ? dot + 1 : 0;
        found =
            m.empty() || text_of(cJSON_GetObjectItemCaseSensitive(v, m.substr(from, eq - from).c_str())) ==
                             m.substr(eq + 1);
    }
    cJSON_Delete(sent);
    return found;
}

size_t conmon_count(tarvod_lab::Board &board)
{
    cJSON *sent = board.conmon_sent();
    const size_t n = static_cast<size_t>(cJSON_GetArraySize(sent));
    cJSON_Delete(sent);
    return n;
}

// ---- The rows ----

struct Row {
    const char *line;
    std::string reply;
    Request request;   // what a device must receive; with reply failure, what it must not
    Control control;   // what the conmon server must receive
    const char *shows; // the listing afterwards: "QUERY=VALUE", several joined by " & ", "" for none
};

std::string ok(const char *cmd)
{
    return ack(cmd, "success");
}

std::string failed(const char *cmd)
{
    return ack(cmd, "failure");
}

// In table order where one row does not need another first. sim-0001 transmits, sim-0002
// receives, sim-0003 takes flows, properties and control messages, sim-0004 the rest.
std::vector<Row> rows()
{
    return {
        {"tarvo ping sim-0001!", ok("tarvo ping"), {"sim-0001", 0x0000}, {}, ""},
        {"tarvo set preferred sim-0003 1!",
         ok("tarvo set preferred"),
         {},
         {"sim-0003", "CLOCKING_CONTROL", "preferred=1"},
         ""},
        {"tarvo set srate sim-0003 96000!",
         ok("tarvo set srate"),
         {},
         {"sim-0003", "SRATE_CONTROL", "new_value=96000"},
         ""},
        {"tarvo upgrade query sim-0003!",
         ok("tarvo upgrade query"),
         {},
         {"sim-0003", "UPGRADE_V3_CONTROL", "fields=0"},
         ""},
        {"tarvo upgrade sim-0003 169.254.10.1 fw/image.bin 4096!",
         ok("tarvo upgrade"),
         {},
         {"sim-0003", "UPGRADE_V3_CONTROL", "file.path=fw/image.bin"},
         ""},
        {"tarvo set enc sim-0003 24!",
         ok("tarvo set enc"),
         {},
         {"sim-0003", "ENC_CONTROL", "new_value=24"},
         ""},
        {"tarvo set aud tx performance sim-0001 2000 32!",
         ok("tarvo set aud tx performance"),
         {"sim-0001", 0x1101},
         {},
         ""},
        {"tarvo set aud tx chn name sim-0001 2 Mic2!",
         ok("tarvo set aud tx chn name"),
         {"sim-0001", 0x2438, "Mic2"},
         {},
         "sim-0001 txchn audio 2 name=Mic2"},
        // A media-capable device takes a label of either media as a media relabel naming the
        // channel, which the channel then carries as its name.
        {"tarvo add aud tx chn label sim-0001 3 Lbl3!",
         ok("tarvo add aud tx chn label"),
         {"sim-0001", 0x2438, "Lbl3"},
         {},
         "sim-0001 txchn audio 3 name=Lbl3"},
        {"tarvo set vid tx chn name sim-0001 1 Cam!",
         ok("tarvo set vid tx chn name"),
         {"sim-0001", 0x2438, "Cam"},
         {},
         "sim-0001 txchn video 1 name=Cam"},
        {"tarvo add vid tx chn label sim-0001 1 VLbl!",
         ok("tarvo add vid tx chn label"),
         {"sim-0001", 0x2438, "VLbl"},
         {},
         "sim-0001 txchn video 1 name=VLbl"},
        // The device announces a relabel as a channel change: its labels are read again when it
        // is opened again after this property change, and the removals find them.
        {"tarvo set aud tx delay sim-0001 500!", ok("tarvo set aud tx delay"), {"sim-0001", 0x1101}, {}, ""},
        {"tarvo del aud tx chn label sim-0001 3 Lbl3!",
         ok("tarvo del aud tx chn label"),
         {"sim-0001", 0x2438},
         {},
         "sim-0001 txchn audio 3 name=ch3"},
        {"tarvo del vid tx chn label sim-0001 1 VLbl!",
         ok("tarvo del vid tx chn label"),
         {"sim-0001", 0x2438},
         {},
         "sim-0001 txchn video 1 name=cam1"},
        {"tarvo set aud tx chn mute sim-0001 3 1!",
         ok("tarvo set aud tx chn mute"),
         {"sim-0001", 0x2031},
         {},
         "sim-0001 txchn audio 3 mute=1"},
        {"tarvo set aud tx chn enable sim-0001 4 0!",
         ok("tarvo set aud tx chn enable"),
         {"sim-0001", 0x2021},
         {},
         "sim-0001 txchn audio 4 enable=0"},
        {"tarvo set aud tx chn reflevel sim-0001 2 -6!",
         ok("tarvo set aud tx chn reflevel"),
         {"sim-0001", 0x2033},
         {},
         ""},
        {"tarvo clear aud tx chn reflevel sim-0001 2!",
         ok("tarvo clear aud tx chn reflevel"),
         {"sim-0001", 0x2033},
         {},
         ""},
        {"tarvo add aud tx flow sim-0001 ignored 3 1000 16 3:4!",
         ok("tarvo add aud tx flow"),
         {"sim-0001", 0x2601},
         {},
         "sim-0001 txflow 3 3 slot=[3,4]"},
        {"tarvo add vid tx flow sim-0001 v 2 0 0 1!",
         ok("tarvo add vid tx flow"),
         {"sim-0001", 0x2601},
         {},
         "sim-0001 txflow 4 2 slot=[1]"},
        {"tarvo replace aud tx flow sim-0001 3 4:3!",
         ok("tarvo replace aud tx flow"),
         {"sim-0001", 0x2601},
         {},
         "sim-0001 txflow 3 3 slot=[4,3]"},
        {"tarvo del aud tx flow sim-0001 3!",
         ok("tarvo del aud tx flow"),
         {"sim-0001", 0x2201},
         {},
         "sim-0001 txflow 3 3 id=(none)"},
        {"tarvo del vid tx flow sim-0001 2!",
         ok("tarvo del vid tx flow"),
         {"sim-0001", 0x2602},
         {},
         "sim-0001 txflow 4 2 id=(none)"},
        // The rx, the tx and the unicast performance: three property sets, and as many as three
        // change notices, each of which opens the device again.
        {"tarvo set aud rx performance sim-0002 2000 32!",
         ok("tarvo set aud rx performance"),
         {"sim-0002", 0x1101, "", 3},
         {},
         "sim-0002 rxlatency=2000"},
        {"tarvo set vid 2 rx chn sub 001dc1010002 1 sim-0001 Cam!",
         ok("tarvo set vid 2 rx chn sub"),
         {"sim-0002", 0x3010, "Cam"},
         {},
         "sim-0002 rxchn video 1 subchn=Cam"},
        {"tarvo set vid rx chn sub sim-0002 1 0 0!",
         ok("tarvo set vid rx chn sub"),
         {"sim-0002", 0x3014},
         {},
         "sim-0002 rxchn video 1 status=NONE"},
        {"tarvo set aud 2 rx chn sub 001dc1010002 3 sim-0001 ch3!",
         ok("tarvo set aud 2 rx chn sub"),
         {"sim-0002", 0x3010, "ch3"},
         {},
         "sim-0002 rxchn audio 3 subchn=ch3"},
        // The product's road: the tx channel by number, sent under its name as the listing has it.
        {"tarvo set aud rx chn sub sim-0002 2 sim-0001 2!",
         ok("tarvo set aud rx chn sub"),
         {"sim-0002", 0x3010, "Mic2"},
         {},
         "sim-0002 rxchn audio 2 subdev=sim-0001 & sim-0002 rxchn audio 2 subchn=Mic2 & "
         "sim-0002 rxchn audio 2 status=DYNAMIC"},
        {"tarvo set aes67 rx chn sub sim-0002 4 Stage 1!",
         ok("tarvo set aes67 rx chn sub"),
         {"sim-0002", 0x3201},
         {},
         "sim-0002 rxchn audio 4 status=MANUAL"},
        {"tarvo set vid rx chn name sim-0002 1 Mon!",
         ok("tarvo set vid rx chn name"),
         {"sim-0002", 0x3401, "Mon"},
         {},
         "sim-0002 rxchn video 1 name=Mon"},
        {"tarvo set aud rx chn name sim-0002 3 In3x!",
         ok("tarvo set aud rx chn name"),
         {"sim-0002", 0x3001, "In3x"},
         {},
         "sim-0002 rxchn audio 3 name=In3x"},
        {"tarvo set aud rx chn mute sim-0002 3 1!",
         ok("tarvo set aud rx chn mute"),
         {"sim-0002", 0x3031},
         {},
         "sim-0002 rxchn audio 3 mute=1"},
        {"tarvo add aud rx flow unicast sim-0003 5 sim-0001 1@ch1:2@ch2!",
         ok("tarvo add aud rx flow unicast"),
         {"sim-0003", 0x3241},
         {},
         "sim-0003 rxchn audio 1 subdev=sim-0001"},
        {"tarvo add aud rx flow multicast sim-0003 6 sim-0001-f1 sim-0001 3@ch1;4@ch2!",
         ok("tarvo add aud rx flow multicast"),
         {"sim-0003", 0x3241},
         {},
         "sim-0003 rxchn audio 4 subdev=sim-0001"},
        {"tarvo set aud unicast performance sim-0003 2000 32!",
         ok("tarvo set aud unicast performance"),
         {"sim-0003", 0x1101},
         {},
         ""},
        {"tarvo set aes67 prefix sim-0003 12!",
         ok("tarvo set aes67 prefix"),
         {"sim-0003", 0x1101},
         {},
         "sim-0003 aes67prefix=12"},
        {"tarvo set aes67 sim-0003 1!",
         ok("tarvo set aes67"),
         {},
         {"sim-0003", "AES67_CONTROL", "config_flags=1"},
         ""},
        {"tarvo store config sim-0003!", ok("tarvo store config"), {"sim-0003", 0x1F01}, {}, ""},
        {"tarvo clear config sim-0003 0!",
         ok("tarvo clear config"),
         {},
         {"sim-0003", "CLEAR_CONFIG_CONTROL", "action=1"},
         ""},
        {"tarvo set dynamic sim-0003 1!",
         ok("tarvo set dynamic"),
         {},
         {"sim-0003", "INTERFACE_CONTROL", "item.index=1"},
         ""},
        {"tarvo set static sim-0003 0 169.254.34.3 255.255.0.0 0 0 0!",
         ok("tarvo set static"),
         {},
         {"sim-0003", "INTERFACE_CONTROL", "item.ip=169.254.34.3"},
         ""},
        {"tarvo set network loopback sim-0003 1!",
         ok("tarvo set network loopback"),
         {"sim-0003", 0x1101},
         {},
         ""},
        // Last for sim-0003: a device that was told to reboot may be away for a moment.
        {"tarvo set reboot sim-0003 0!", ok("tarvo set reboot"), {}, {"sim-0003", "SYS_RESET", "mode=0"}, ""},
        // Lock-down is for the local engine only: refused for a device on the network.
        {"tarvo set lockdown sim-0004 1!", failed("tarvo set lock"), {"sim-0004", 0x1601}, {}, ""},
        {"tarvo set name sim-0004 Renamed4!", ok("tarvo set name"), {"sim-0004", 0x1001, "Renamed4"}, {}, ""},
    };
}

// A device announces a change of its properties, and the daemon opens it again: until it is ACTIVE
// again, requests to it are refused. The requests that change properties (a rename too, but the
// renamed simulated device is no longer the one its notices are sent for):
bool changes_properties(int opcode)
{
    return opcode == 0x1101 || opcode == 0x1601 || opcode == 0x1602;
}

// How often the daemon said dev became ACTIVE.
int times_active(tarvod_lab::Board &board, const std::string &dev)
{
    std::istringstream in(board.log());
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        n += line.rfind("Device " + dev + " ", 0) == 0 && line.find("-> ACTIVE") != std::string::npos;
    }
    return n;
}

// Whether dev was being opened again at some time since position from of the daemon's log: a
// property change notice came before from that it had not become ACTIVE after, or a notice or an
// ACTIVE came since. A request meanwhile may find no channels and be refused, sending nothing.
bool reopened_since(tarvod_lab::Board &board, const std::string &dev, size_t from)
{
    std::istringstream in(board.log());
    bool reopening = false;
    size_t at = 0;
    for (std::string line; std::getline(in, line); at += line.size() + 1) {
        const std::string notice = ": PROPERTY_CHANGE";
        const bool noticed = line.find("MS] message [") != std::string::npos &&
                             line.find("] " + dev + " ") != std::string::npos &&
                             line.size() >= notice.size() &&
                             line.compare(line.size() - notice.size(), notice.size(), notice) == 0;
        const bool active =
            line.rfind("Device " + dev + " ", 0) == 0 && line.find("-> ACTIVE") != std::string::npos;
        if ((noticed || active) && at >= from) {
            return true;
        }
        reopening = noticed || (reopening && !active);
    }
    return reopening;
}

// The requests the routing library refused, as the daemon printed them.
std::string refusals(tarvod_lab::Board &board)
{
    std::istringstream in(board.log());
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("qelvo_tarvo_routing_", 0) == 0 || line.rfind("Error ", 0) == 0) {
            out += line + "\n";
        }
    }
    return out;
}

// ---- Faults ----

// The end of the daemon's output, where a sanitizer's report would be.
std::string log_tail(tarvod_lab::Board &board)
{
    const std::string log = board.log();
    return log.size() > 12000 ? log.substr(log.size() - 12000) : log;
}

// Sends line on a connection of its own and returns once dev's simulator has received the
// request (opcode): the command is then under way, its reply still to come.
std::unique_ptr<tarvod_lab::Client> under_way(Product &p, const char *dev, int opcode,
                                              const std::string &line)
{
    tarvo_sim::DeviceSim &sim = p.sim_of(dev);
    const uint64_t mark = p.log_end(dev);
    auto client = std::make_unique<tarvod_lab::Client>();
    EXPECT_TRUE(client->connected() && client->send(line));
    EXPECT_TRUE(eventually([&] { return received(sim, mark, {dev, opcode}); }, 10000));
    return client;
}

bool answers_ping(tarvod_lab::Board &board, const char *dev)
{
    return board.command(std::string("tarvo ping ") + dev + "!", 30000) == ok("tarvo ping");
}

// A device whose simulator is killed while its answer to a command is outstanding: a setter
// replies once its request is sent, so the reply is success; the daemon stays, and the device
// answers again once its simulator is back.
void device_killed_mid_command(Product &p)
{
    tarvod_lab::Board &board = p.board();
    // The simulator knows the device by the name the rows gave it.
    ASSERT_TRUE(p.sim(1).fault("Renamed4", R"({"opcode": 4097})", R"({"drop": true})", -1));
    auto client = under_way(p, "Renamed4", 0x1001, "tarvo set name sim-0004 Gone!");
    p.kill_sim4();
    EXPECT_EQ(client->reply(60000), ok("tarvo set name"));
    EXPECT_TRUE(board.running()) << log_tail(board);
    ASSERT_TRUE(p.restart_sim4());
    EXPECT_TRUE(eventually([&] { return answers_ping(board, "sim-0004"); }, 90000));
    EXPECT_TRUE(eventually([&] { return Listing(board).all_active(); }, 60000)) << Listing(board).text();
}

// The conmon server killed and started again: the daemon stays and its control messages reach
// the new server.
void conmon_restarted(Product &p)
{
    tarvod_lab::Board &board = p.board();
    board.conmon_kill();
    EXPECT_TRUE(board.running());
    ASSERT_TRUE(board.conmon_start());
    EXPECT_TRUE(eventually(
        [&] {
            return board.command("tarvo set srate sim-0003 48000!", 10000) == ok("tarvo set srate") &&
                   eventually(
                       [&] {
                           return controlled(board, 0, {"sim-0003", "SRATE_CONTROL", "new_value=48000"});
                       },
                       5000);
        },
        60000));
    EXPECT_TRUE(board.running());
}

// A device's adverts withdrawn while its answer to a command is outstanding: the command replies
// as sent, the device leaves the listing, and comes back with its adverts.
void adverts_gone_mid_command(Product &p)
{
    tarvod_lab::Board &board = p.board();
    ASSERT_TRUE(eventually([&] { return Listing(board).all_active(); }, 60000));
    ASSERT_TRUE(p.sim(0).fault("sim-0003", R"({"opcode": 4353})", R"({"drop": true})", -1));
    auto client = under_way(p, "sim-0003", 0x1101, "tarvo set network loopback sim-0003 0!");
    ASSERT_TRUE(p.adverts().withdraw("sim-0003"));
    EXPECT_EQ(client->reply(60000), ok("tarvo set network loopback"));
    ASSERT_TRUE(board.running()) << log_tail(board);
    EXPECT_TRUE(eventually([&] { return Listing(board).get("sim-0003 name") == "(no device)"; }, 60000));
    ASSERT_TRUE(p.sim(0).clear_faults("sim-0003"));
    ASSERT_TRUE(p.adverts().restore("sim-0003"));
    EXPECT_TRUE(eventually([&] { return Listing(board).all_active(); }, 90000)) << Listing(board).text();
    EXPECT_TRUE(answers_ping(board, "sim-0003"));
}

// One lab for the rows and the faults: its start is most of the time.
TEST(TarvodProductLab, EveryCommandRowThenDevicesAndServicesGoingAway)
{
    testlab::Options o;
    o.eth1_addresses = true; // SAP on eth1
    o.timeout_seconds = 900;
    TESTLAB_RUN_IN_BOARD(o);
    Product product;
    ASSERT_TRUE(product.ok());
    tarvod_lab::Board &board = product.board();
    ASSERT_TRUE(board.wait_listening(20000)) << board.log();
    ASSERT_TRUE(eventually([&] { return Listing(board).all_active(); }, 120000)) << Listing(board).text();
    ASSERT_TRUE(eventually([&] { return Listing(board).holds("sim-0002 primac=001dc1010002"); }, 30000));
    ASSERT_TRUE(Product::announce_session());

    // The three rows that only read.
    EXPECT_EQ(board.command("help!"), read_file(TARVO_API_GOLDEN "/help.json"));
    {
        Listing l(board);
        cJSON *acked = cJSON_GetObjectItemCaseSensitive(l.root(), "ack");
        EXPECT_EQ(text_of(cJSON_GetObjectItemCaseSensitive(acked, "status")), "success") << l.text();
        EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(acked, "seq")));
        EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(l.root(), "devicelist")), kDevices);
        EXPECT_TRUE(eventually(
            [&] { return Listing(board).text().find("\"sname\":\t\"Stage\"") != std::string::npos; }, 30000));
        EXPECT_TRUE(l.holds("sim-0002 rxchn audio 1 subdev=sim-0001"));
        EXPECT_TRUE(l.holds("sim-0001 txflow 3 1 slot=[1,2]"));
    }
    {
        const std::string one = board.command("tarvo get devices sim-0003!");
        EXPECT_NE(one.find("\"name\":\t\"sim-0003\""), std::string::npos) << one;
        EXPECT_EQ(one.find("sim-0001\""), std::string::npos) << one;
        EXPECT_NE(one.find("\"aes67list\":\t[]"), std::string::npos) << one;
    }

    for (const Row &r : rows()) {
        SCOPED_TRACE(r.line);
        const uint64_t mark = r.request.device != nullptr ? product.log_end(r.request.device) : 0;
        const bool reopens = r.request.device != nullptr && changes_properties(r.request.opcode);
        const int active_before = reopens ? times_active(board, r.request.device) : 0;
        const size_t conmon_mark = conmon_count(board);
        const bool success = r.reply.find("\"success\"") != std::string::npos;
        // A device re-reads its flows after a flow change notice and has none listed meanwhile:
        // a tx-flow row that comes then is refused, and the next try finds the flow again. So
        // with a label removal that comes before the labels of a device opened again were read,
        // and with any row to a device that a property change notice (of an earlier row: a
        // command may cause several) opens again meanwhile.
        const size_t log_mark = board.log().size();
        const auto refused_for_now = [&] {
            const std::string log = board.log();
            return log.find("Error getting txflow", log_mark) != std::string::npos ||
                   log.find("qelvo_tarvo_routing_del_tx_chnlabel: ", log_mark) != std::string::npos ||
                   (r.request.device != nullptr && reopened_since(board, r.request.device, log_mark));
        };
        std::string reply = board.command(r.line);
        for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             success && reply != r.reply && refused_for_now() &&
             std::chrono::steady_clock::now() < give_up;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            reply = board.command(r.line);
        }
        EXPECT_EQ(reply, r.reply) << refusals(board);
        if (r.request.device != nullptr) {
            tarvo_sim::DeviceSim &sim = product.sim_of(r.request.device);
            if (success) {
                EXPECT_TRUE(eventually([&] { return received(sim, mark, r.request); }, 10000));
            } else {
                // Whatever the daemon sent for the command is in the log before a ping that follows.
                EXPECT_EQ(board.command(std::string("tarvo ping ") + r.request.device + "!"),
                          ok("tarvo ping"));
                const auto ping = sim.wait_for(
                    [&](const tarvo_sim::LogRecord &rec) {
                        return rec.dir == "in" && rec.dev == r.request.device && rec.opcode == 0x0000;
                    },
                    mark, 20000);
                ASSERT_NE(ping, nullptr) << "no ping";
                EXPECT_FALSE(received(sim, mark, r.request, ping->n)) << "sent although refused";
            }
        }
        if (r.control.device != nullptr) {
            EXPECT_TRUE(eventually([&] { return controlled(board, conmon_mark, r.control); }, 10000));
        }
        for (std::string rest = r.shows; !rest.empty();) {
            const size_t amp = rest.find(" & ");
            const std::string check = rest.substr(0, amp);
            rest = amp == std::string::npos ? "" : rest.substr(amp + 3);
            EXPECT_TRUE(eventually([&] { return Listing(board).holds(check); }, 20000))
                << check << ": " << Listing(board).get(check.substr(0, check.rfind('=')));
        }
        if (reopens && success) {
            EXPECT_TRUE(
                eventually([&] { return times_active(board, r.request.device) > active_before; }, 30000));
        }
    }
    ASSERT_TRUE(board.running()) << log_tail(board);

    {
        SCOPED_TRACE("a device killed mid-command");
        device_killed_mid_command(product);
    }
    {
        SCOPED_TRACE("the conmon server restarted");
        conmon_restarted(product);
    }
    {
        SCOPED_TRACE("adverts withdrawn mid-command");
        adverts_gone_mid_command(product);
    }
    EXPECT_TRUE(board.running()) << log_tail(board);
}

} // namespace
