// tarvod with more devices than the conmon client follows (96): a device refused for lack of room
// is subscribed once a subscribed device goes, even when its media advert came meanwhile, and a
// change of its status then reaches the listing; the same after the conmon server restarted, when
// the new registration subscribes every device at once. A device gone before its subscription is
// answered leaves no slot taken behind it.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tarvod_lab.h"
#include "testlab/testlab.h"

namespace {

constexpr int kTable = 96;
// What every device reports when asked for its sample rate; the listing shows 0 until then.
constexpr int kRate = 96000;

std::string name(int k)
{
    char out[16];
    std::snprintf(out, sizeof out, "sim-%04d", k);
    return out;
}

// The simulator knows devices 1 .. n by the instance ids of their adverts, each with its rate.
std::string script(int n)
{
    std::string s = R"({"devices": [)";
    for (int k = 1; k <= n; ++k) {
        char entry[256];
        std::snprintf(
            entry, sizeof entry,
            R"(%s{"name": "%s", "instance_id": "001d%012x/%04x", "status": [{"type": "SRATE_STATUS",)"
            R"( "current": %d, "available": [48000, %d]}]})",
            k == 1 ? "" : ", ", name(k).c_str(), k, k, kRate, kRate);
        s += entry;
    }
    return s + "]}";
}

// Splits a device's withdrawn service group into its conmon advert (DEV.service) and its router
// advert (zrc_at_DEV.service, published with the channel adverts CH_at_DEV.service).
bool split_router_advert(const std::string &withdrawn, const std::string &dev)
{
    const std::string path = withdrawn + "/" + dev + ".service";
    const std::string text = tarvod_lab::read_file(path);
    const size_t router_type = text.find("_davoruzi-zrc._udp");
    const size_t begin = text.rfind("<service>", router_type);
    const size_t end = text.find("</service>", router_type);
    if (router_type == std::string::npos || begin == std::string::npos || end == std::string::npos) {
        return false;
    }
    const size_t cut = text.find('\n', end) + 1;
    const size_t line = text.rfind('\n', begin) + 1;
    const std::string block = text.substr(line, cut - line);
    const size_t group_end = text.find("</service-group>");
    const std::string head = text.substr(0, text.find("<service>"));
    const std::string head_line = head.substr(0, head.rfind('\n') + 1);
    return tarvod_lab::write_file(path, text.substr(0, line) + text.substr(cut)) &&
           tarvod_lab::write_file(withdrawn + "/zrc_at_" + dev + ".service",
                                  head_line + block + text.substr(group_end));
}

// Moves adverts of the set between its published and its withdrawn directory (files: shell words
// naming them).
bool move(const tarvod_lab::PeerDevices &set, bool publish, const std::string &files)
{
    const std::string published = testlab::quote(set.services());
    const std::string withdrawn = testlab::quote(set.services() + "/../withdrawn");
    return testlab::sh("cd " + (publish ? withdrawn : published) + " && mv -f " + files + " " +
                       (publish ? published : withdrawn) + "/") == 0;
}

// Each listed device's rate.
std::map<std::string, int> rates(tarvod_lab::Board &board)
{
    std::map<std::string, int> out;
    cJSON *root = cJSON_Parse(board.command("tarvo get devices!", 20000).c_str());
    const cJSON *d = nullptr;
    cJSON_ArrayForEach(d, cJSON_GetObjectItemCaseSensitive(root, "devicelist"))
    {
        const cJSON *n = cJSON_GetObjectItemCaseSensitive(d, "name");
        const cJSON *r = cJSON_GetObjectItemCaseSensitive(d, "srate");
        if (cJSON_IsString(n) && cJSON_IsNumber(r)) {
            out[n->valuestring] = r->valueint;
        }
    }
    cJSON_Delete(root);
    return out;
}

// Has the conmon server send each device's rate until every one of them shows it in the listing: the
// devices whose rate is still missing then.
std::vector<std::string> rates_not_shown(tarvod_lab::Board &board, const std::vector<std::string> &devices)
{
    std::vector<std::string> missing = devices;
    tarvod_lab::eventually(
        [&] {
            for (const std::string &d : missing) {
                board.conmon_command(R"({"cmd": "status", "device": ")" + d +
                                     R"(", "type": "SRATE_STATUS"})");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const auto now = rates(board);
            std::vector<std::string> still;
            for (const std::string &d : missing) {
                const auto it = now.find(d);
                if (it == now.end() || it->second != kRate) {
                    still.push_back(d);
                }
            }
            missing = still;
            return missing.empty();
        },
        30000);
    return missing;
}

// Devices 1 .. n.
std::vector<int> first(int n)
{
    std::vector<int> out;
    for (int k = 1; k <= n; ++k) {
        out.push_back(k);
    }
    return out;
}

// A lab of peers, bounded for a run that subscribes a whole table.
testlab::Options lab_with(int peers)
{
    testlab::Options lab;
    lab.peers = peers;
    lab.timeout_seconds = 600;
    return lab;
}

std::string joined(const std::vector<std::string> &names)
{
    std::string out;
    for (const std::string &n : names) {
        out += " " + n;
    }
    return out;
}

// How many SUBSCRIBE datagrams of the simulator's log went dir with member (of the log line for
// "fault", else of the decoded datagram) equal to value.
int subscribe_lines(const tarvod_lab::Board &board, const std::string &dir, const std::string &member,
                    const std::string &value)
{
    int n = 0;
    for (const std::string &line : board.conmon_log()) {
        cJSON *j = cJSON_Parse(line.c_str());
        const cJSON *decoded = cJSON_GetObjectItemCaseSensitive(j, "decoded");
        const cJSON *opcode = cJSON_GetObjectItemCaseSensitive(decoded, "opcode");
        const cJSON *d = cJSON_GetObjectItemCaseSensitive(j, "dir");
        const cJSON *m = cJSON_GetObjectItemCaseSensitive(member == "fault" ? j : decoded, member.c_str());
        if (cJSON_IsString(d) && d->valuestring == dir && cJSON_IsString(opcode) &&
            std::string(opcode->valuestring) == "SUBSCRIBE" && cJSON_IsString(m) && m->valuestring == value) {
            ++n;
        }
        cJSON_Delete(j);
    }
    return n;
}

int requests_for(const tarvod_lab::Board &board, const std::string &device)
{
    return subscribe_lines(board, "in", "device_name", device);
}

int late_answers(const tarvod_lab::Board &board)
{
    return subscribe_lines(board, "out", "fault", "delay");
}

} // namespace

TEST(TarvodSubscriptionRoomLab, ARefusedDeviceIsSubscribedWhenRoomIsMadeAlsoAfterAServerRestart)
{
    TESTLAB_RUN_IN_BOARD(lab_with(2));
    tarvod_lab::BoardOptions options;
    options.conmon_script = script(kTable + 1);
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices table(1, kTable, 1, "sim", 1, first(kTable));
    ASSERT_TRUE(table.ok());
    // The 97th: its conmon advert first, its router and channel adverts later.
    const std::string late = name(kTable + 1);
    tarvod_lab::PeerDevices extra(2, 1, 2, "sim", kTable + 1);
    ASSERT_TRUE(extra.ok());
    ASSERT_TRUE(extra.withdraw(late));
    ASSERT_TRUE(split_router_advert(extra.services() + "/../withdrawn", late));

    ASSERT_TRUE(board.start());
    ASSERT_TRUE(board.wait_listening(20000)) << board.log();
    const auto subscribed = [&] { return tarvod_lab::occurrences(board.log(), "] result 0\n"); };
    ASSERT_TRUE(tarvod_lab::eventually([&] { return subscribed() >= kTable; }, 240000))
        << subscribed() << " of " << kTable << " subscribed";

    // Refused for lack of room; then its media advert, which must not cost it its subscription retry.
    const int refused = tarvod_lab::occurrences(board.log(), "Subscribe status failed: 37");
    ASSERT_TRUE(move(extra, true, testlab::quote(late + ".service")));
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] { return tarvod_lab::occurrences(board.log(), "Subscribe status failed: 37") > refused; }, 60000))
        << board.log();
    ASSERT_TRUE(move(extra, true, "*_at_" + testlab::quote(late) + ".service"));
    ASSERT_TRUE(board.wait_log("[" + late + "] MEDIA MODIFIED", 60000)) << board.log();

    // Room made: the 97th's status reaches the listing.
    ASSERT_TRUE(move(table, false, testlab::quote(name(1) + ".service")));
    ASSERT_TRUE(board.wait_log("qelvo_tarvo_dev_del: " + name(1), 60000)) << board.log();
    EXPECT_EQ(joined(rates_not_shown(board, {late})), "") << board.log();

    // The first device back, refused; the server restarts and the registration subscribes all 97 at
    // once: one finds no room. Room made again, every device's status reaches the listing. The 97th
    // is subscribed, so the first device back is the only one refused from here on; the restart waits
    // for it to be listed and refused, or the registration would find room for every device.
    const int refused_before = tarvod_lab::occurrences(board.log(), "Subscribe status failed: 37");
    ASSERT_TRUE(move(table, true, testlab::quote(name(1) + ".service")));
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] {
            return tarvod_lab::occurrences(board.log(), "Subscribe status failed: 37") > refused_before &&
                   board.command("tarvo get devices " + name(1) + "!", 20000)
                           .find("\"name\":\t\"" + name(1) + "\"") != std::string::npos;
        },
        60000))
        << board.log();
    board.conmon_kill();
    ASSERT_TRUE(board.conmon_start());
    ASSERT_TRUE(tarvod_lab::eventually([&] { return subscribed() >= 2 * kTable; }, 60000)) << board.log();
    // The newest device, subscribed first after the restart, makes the room.
    ASSERT_TRUE(move(table, false, testlab::quote(name(1) + ".service")));
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] { return tarvod_lab::occurrences(board.log(), "qelvo_tarvo_dev_del: " + name(1)) == 2; }, 60000))
        << board.log();
    std::vector<std::string> all;
    for (int k = 2; k <= kTable + 1; ++k) {
        all.push_back(name(k));
    }
    EXPECT_EQ(joined(rates_not_shown(board, all)), "") << board.log();
    EXPECT_TRUE(board.running());
}

// With 95 devices followed, a device comes back and goes again before its subscription is answered;
// the answer comes when it is gone. Its slot in the conmon client's table stays free: the next device
// that comes is subscribed and its status reaches the listing, and the server follows nothing for
// the gone one.
TEST(TarvodSubscriptionRoomLab, ADeviceGoneBeforeItsSubscriptionIsAnsweredLeavesItsSlot)
{
    TESTLAB_RUN_IN_BOARD(lab_with(1));
    tarvod_lab::BoardOptions options;
    options.conmon_script = script(kTable + 1);
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices devices(1, kTable + 1, 1, "sim", 1, first(kTable + 1));
    ASSERT_TRUE(devices.ok());
    const std::string gone = name(1);
    const std::string next = name(kTable + 1);
    ASSERT_TRUE(
        move(devices, false, testlab::quote(gone + ".service") + " " + testlab::quote(next + ".service")));

    ASSERT_TRUE(board.start());
    ASSERT_TRUE(board.wait_listening(20000)) << board.log();
    const auto subscribed = [&] { return tarvod_lab::occurrences(board.log(), "] result 0\n"); };
    ASSERT_TRUE(tarvod_lab::eventually([&] { return subscribed() >= kTable - 1; }, 240000))
        << subscribed() << " of " << kTable - 1 << " subscribed";

    // Every answer to its subscription comes 15 s late, room enough on a busy machine for it to go
    // before the first.
    board.conmon_command(
        R"({"cmd": "fault", "rule": {"match": {"opcode": "SUBSCRIBE", "direction": "out", "device": ")" +
        gone + R"("}, "action": "delay", "ms": 15000}})");
    ASSERT_TRUE(move(devices, true, testlab::quote(gone + ".service")));
    ASSERT_TRUE(tarvod_lab::eventually([&] { return requests_for(board, gone) > 0; }, 60000)) << board.log();
    ASSERT_TRUE(move(devices, false, testlab::quote(gone + ".service")));
    ASSERT_TRUE(board.wait_log("qelvo_tarvo_dev_del: " + gone, 60000)) << board.log();
    ASSERT_EQ(tarvod_lab::occurrences(board.log(), "[" + gone + "] result"), 0) << board.log();
    // Every late answer is out.
    ASSERT_TRUE(
        tarvod_lab::eventually([&] { return late_answers(board) == requests_for(board, gone); }, 60000));

    ASSERT_TRUE(move(devices, true, testlab::quote(next + ".service")));
    EXPECT_EQ(joined(rates_not_shown(board, {next})), "") << board.log();
    const std::string clients = board.conmon_command(R"({"cmd": "clients"})");
    EXPECT_NE(clients.find("\"subscriptions\""), std::string::npos) << clients;
    EXPECT_EQ(clients.find("2:" + gone), std::string::npos) << clients;
    EXPECT_TRUE(board.running());
}
