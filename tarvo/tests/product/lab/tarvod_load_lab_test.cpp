// tarvod under load in the lab's board node: a thousand clients at once, 64 clients sending
// hostile input under the sanitizers, and more devices than the conmon subscription table holds.
// Figures are printed for bench/README.md; no assertion measures speed.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tarvod_lab.h"
#include "testlab/testlab.h"

namespace {

// Runs tarvo/lab/load_client.py inside the board; its JSON summary (null when it printed none).
cJSON *load_client(const std::string &args)
{
    const std::string out = testlab::sh_out("/usr/bin/python3 -B '" +
                                            tarvod_lab::lab_script("load_client.py") + "' " + args + " 2>&1");
    std::printf("load_client %s\n  %s", args.c_str(), out.c_str());
    const size_t brace = out.rfind("\n{");
    return cJSON_Parse(out.c_str() + (brace == std::string::npos ? 0 : brace + 1));
}

double number(const cJSON *o, const char *key)
{
    const cJSON *m = cJSON_GetObjectItemCaseSensitive(o, key);
    return cJSON_IsNumber(m) ? m->valuedouble : -1;
}

std::string examples(const cJSON *o)
{
    char *text = cJSON_Print(cJSON_GetObjectItemCaseSensitive(o, "examples"));
    std::string s = text != nullptr ? text : "";
    std::free(text);
    return s;
}

// A sanitizer report in the daemon's output.
bool sanitizer_report(const std::string &log)
{
    return log.find("AddressSanitizer") != std::string::npos ||
           log.find("runtime error:") != std::string::npos || log.find("LeakSanitizer") != std::string::npos;
}

// One "tarvo get devices!" of the whole table. A Debug daemon under the sanitizers builds and sends
// a listing of 256 devices in well under a second on an idle machine and in a few seconds on a
// loaded one, so a listing gets a minute, and one that brings no reply is asked again: "" only when
// none of the tries brought one.
std::string listing(tarvod_lab::Board &board)
{
    constexpr int kTries = 3;
    constexpr int kListingTimeoutMs = 60000;
    for (int i = 0; i < kTries; ++i) {
        std::string reply = board.command("tarvo get devices!", kListingTimeoutMs);
        if (!reply.empty()) {
            return reply;
        }
    }
    return "";
}

// The "status" of a reply's "ack"; "" when the reply is no JSON object with one.
std::string ack_status(const std::string &reply)
{
    cJSON *j = cJSON_Parse(reply.c_str());
    const cJSON *status =
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(j, "ack"), "status");
    std::string out = cJSON_IsString(status) ? status->valuestring : "";
    cJSON_Delete(j);
    return out;
}

// The devices sim-0001.. missing from a listing.
std::vector<std::string> unlisted(const std::string &listing, int devices)
{
    std::vector<std::string> out;
    for (int k = 1; k <= devices; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "sim-%04d", k);
        std::string quoted = "\"";
        quoted += name;
        quoted += '"';
        if (listing.find(quoted) == std::string::npos) {
            out.emplace_back(name);
        }
    }
    return out;
}

// The lines of the daemon's output that name the device.
std::string daemon_lines(tarvod_lab::Board &board, const std::string &name)
{
    const std::string log = board.log();
    std::string out;
    for (size_t at = log.find(name); at != std::string::npos; at = log.find(name, at + 1)) {
        const size_t begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        const size_t end = std::min(log.find('\n', at), log.size());
        out += "  " + log.substr(begin, end - begin) + "\n";
        at = end;
    }
    return out;
}

TEST(TarvodLoadLab, AThousandClientsAtOnceAreServedSixtyFourAtATime)
{
    TESTLAB_RUN_IN_BOARD();
    tarvod_lab::Board board;
    ASSERT_TRUE(board.ok());
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(board.wait_listening(20000)) << board.log();
    ASSERT_TRUE(board.wait_conmon_log("\"REGISTER\"", 20000));

    cJSON *r = load_client("many --clients 1000 --timeout 200 --pid " + std::to_string(board.pid()) +
                           " 'help!' 'tarvo get devices!' 'tarvo ping nodev!'");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(number(r, "completed"), 1000);
    EXPECT_EQ(number(r, "replies"), 3000);
    EXPECT_EQ(number(r, "invalid"), 0) << examples(r);
    EXPECT_GT(number(r, "served_max"), 0);
    EXPECT_LE(number(r, "served_max"), 64);
    cJSON_Delete(r);
    EXPECT_TRUE(board.running()) << board.log();
    EXPECT_FALSE(sanitizer_report(board.log())) << board.log();
}

TEST(TarvodLoadLab, HostileInputFromSixtyFourClientsGetsOnlyJsonReplies)
{
    const char *env = std::getenv("TARVO_HOSTILE_SECONDS");
    const int seconds = env != nullptr ? std::atoi(env) : 60;
    testlab::Options o;
    o.timeout_seconds = seconds + 180;
    TESTLAB_RUN_IN_BOARD(o);
    tarvod_lab::BoardOptions options;
    options.conmon_script = tarvod_lab::conmon_script(2);
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices devices(1, 2, 1);
    ASSERT_TRUE(devices.ok());
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(board.wait_listening(20000)) << board.log();
    ASSERT_TRUE(tarvod_lab::eventually(
        [&] {
            return board.command("tarvo get devices sim-0002!").find("\"sim-0002\"") != std::string::npos;
        },
        60000))
        << board.log();

    cJSON *r = load_client("hostile --clients 64 --device sim-0001 --seconds " + std::to_string(seconds));
    ASSERT_NE(r, nullptr);
    EXPECT_GT(number(r, "replies"), 64 * seconds);
    EXPECT_EQ(number(r, "invalid"), 0) << examples(r);
    EXPECT_EQ(number(r, "stalled"), 0);
    EXPECT_EQ(number(r, "connect_failed"), 0);
    cJSON_Delete(r);
    // Still serving, with what it knew before.
    EXPECT_NE(board.command("tarvo get devices sim-0002!").find("\"sim-0002\""), std::string::npos);
    EXPECT_TRUE(board.running()) << board.log().substr(0, 4000);
    EXPECT_FALSE(sanitizer_report(board.log())) << board.log();
}

// The conmon client follows at most 96 devices. Those beyond are listed all the same, their
// subscriptions are refused by the client and tried again every 3 s, and the first 96 (answered by
// the device simulator) keep theirs.
TEST(TarvodLoadLab, DevicesBeyondTheSubscriptionTableAreListedAndRetriedQuietly)
{
    constexpr int kTable = 96;
    constexpr int kMore = 160;
    testlab::Options o;
    o.peers = 2;
    o.timeout_seconds = 840;
    TESTLAB_RUN_IN_BOARD(o);
    tarvod_lab::BoardOptions options;
    options.conmon_script = tarvod_lab::conmon_script(kTable + kMore);
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    tarvod_lab::PeerDevices first(1, kTable, 1);
    ASSERT_TRUE(first.ok());
    // The subscribed devices answer routing: ones that did not would be reopened every 3 s each.
    std::string desc = R"({"devices": [)";
    for (int k = 1; k <= kTable; ++k) {
        if (k > 1) {
            desc += ',';
        }
        desc += tarvod_lab::sim_device(first, k, R"("rx_channel_count": 1)");
    }
    tarvod_lab::DeviceSimOnPeer sim(1, desc + "]}");
    ASSERT_TRUE(sim.ok()) << sim.output();
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(board.wait_listening(20000)) << board.log();
    const auto subscribed = [&] { return tarvod_lab::occurrences(board.log(), "] result 0\n"); };
    ASSERT_TRUE(tarvod_lab::eventually([&] { return subscribed() >= kTable; }, 240000))
        << subscribed() << " of " << kTable << " subscribed";
    const size_t first_phase = board.conmon_log().size();

    tarvod_lab::PeerDevices more(2, kMore, 1, "sim", kTable + 1);
    ASSERT_TRUE(more.ok());
    // Asked once a second: listings back to back would take the network lock and the CPU from the
    // main loop that is taking the new devices in.
    const auto listed = [&] {
        if (tarvod_lab::occurrences(listing(board), "\"defname\":") == kTable + kMore) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return false;
    };
    // With 256 devices announced at once the lab's responder may lose one: the daemon must list
    // every device that the board's responder knows.
    if (!tarvod_lab::eventually(listed, 240000)) {
        const std::string last = listing(board);
        const std::string log = board.log();
        ASSERT_FALSE(last.empty()) << "no reply to the listing in three tries of a minute each; the daemon's "
                                   << "output ends:\n"
                                   << log.substr(log.size() - std::min<size_t>(log.size(), 8000));
        ASSERT_EQ(ack_status(last), "success") << "the listing failed:\n" << last.substr(0, 2000);
        const std::vector<std::string> missing = unlisted(last, kTable + kMore);
        const std::string known = testlab::sh_out("timeout 60 avahi-browse -apt 2>&1");
        ASSERT_NE(known.find(";sim-0001;"), std::string::npos) << "the responder answered nothing:\n"
                                                               << known.substr(0, 2000);
        for (const std::string &name : missing) {
            EXPECT_EQ(known.find(";" + name + ";"), std::string::npos)
                << name << " is known to the board's responder but not listed\n"
                << daemon_lines(board, name);
        }
        std::printf("figure: %zu of %d devices not listed (a listing of %zu bytes)\n", missing.size(),
                    kTable + kMore, last.size());
        ASSERT_LE(missing.size(), 8u);
    }

    // Every device beyond the table is refused and tried again at most every 3 s, not in a loop.
    // Only the upper bound is asserted: a device that goes frees a slot and has the waiting ones
    // tried at once.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const int before = tarvod_lab::occurrences(board.log(), "Subscribe status failed");
    const double cpu_before = board.cpu_seconds();
    const double seconds = 15.0;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const int refusals = tarvod_lab::occurrences(board.log(), "Subscribe status failed") - before;
    std::printf("figure: %d refusals and %.2f s of CPU in %.1f s with %d devices beyond the table\n",
                refusals, board.cpu_seconds() - cpu_before, seconds, kMore);
    EXPECT_LE(refusals, kMore * (static_cast<int>(seconds / 3) + 2));
    EXPECT_EQ(subscribed(), kTable);

    // The first 96 kept their subscriptions: none was sent or cancelled for them since.
    const std::vector<std::string> log = board.conmon_log();
    for (size_t i = first_phase; i < log.size(); i++) {
        const size_t at = log[i].find("\"device_name\": \"sim-");
        const bool subscription = log[i].find("SUBSCRIBE\"") != std::string::npos;
        if (subscription && at != std::string::npos && std::atoi(log[i].c_str() + at + 20) <= kTable) {
            ADD_FAILURE() << log[i];
            break;
        }
    }
    EXPECT_TRUE(board.running()) << board.log().substr(0, 4000);
}

} // namespace
