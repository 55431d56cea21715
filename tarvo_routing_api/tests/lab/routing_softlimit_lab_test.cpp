// The soft-limit message to the local routing engine at its fixed path: the test runs itself again
// in a private mount namespace whose /var/run/tarvo is a tmpfs served by the device simulator, and
// the inner run checks the 32-byte message the simulator logged and the lines on standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "routing.h"
#include "testlab/testlab.h"

namespace {

// Wraps a string for the shell in single quotes. An inner quote closes the string, adds an escaped
// quote and opens it again, so a'b becomes 'a'\''b'.
std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The simulator's softlimit events and the length of each 0x1200 datagram it received.
struct Logged {
    // Whole log lines in the order of the log, so entry i belongs to the call of case i.
    std::vector<std::string> events;
    std::vector<std::string> lengths;
};

// Reads the log from its start on each call, so a polling caller can replace its earlier result. A
// log that cannot be opened gives empty lists.
Logged read_log(const char *path)
{
    Logged out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"event\": \"softlimit\"") != std::string::npos)
            out.events.push_back(line);
        // The key with its colon and space is 7 characters long. In "len": 32, the value starts at
        // len + 7 and the comma stands at len + 9, which leaves the two characters 32.
        const size_t len = line.find("\"len\": ");
        if (line.find("\"dir\": \"in\"") != std::string::npos && len != std::string::npos)
            out.lengths.push_back(line.substr(len + 7, line.find_first_of(",}", len) - len - 7));
    }
    return out;
}

TEST(RoutingSoftLimit, SentToTheEngineAtItsFixedPath)
{
    // Unset in the outer run, which starts the inner one and judges it by its exit status; set in
    // the inner run, where it names the log to read.
    const char *log = std::getenv("TARVO_DEVSIM_LOG");
    if (!log) {
        TESTLAB_REQUIRE_CAPABILITY(false);
        testlab::TempDir dir;
        const std::string desc = dir.path() + "/engine.json";
        std::ofstream(desc) << R"({"devices": [{"name": "engine", "udp": false, "unix": "default"}]})";
        // Filled with zeros and read one byte short, because readlink writes no terminator.
        char self[PATH_MAX] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const std::string cmd = quote(TARVO_PRIVATE_ENGINE) + " " + quote(desc) + " -- " + quote(self) +
                                " --gtest_filter=RoutingSoftLimit.SentToTheEngineAtItsFixedPath";
        EXPECT_EQ(testlab::sh(cmd), 0) << cmd;
        return;
    }
    // The three flags choose which pointers are passed. In has_field, transmit is bit 0x1, receive
    // 0x2 and rate 0x4. The first case passes a rate of 0: the field is present, yet its limited
    // bit stays clear.
    const struct {
        bool tx, rx, rate;
        uint16_t tx_chan, rx_chan;
        uint32_t sample_rate;
        const char *stderr_line;
        const char *logged;
    } cases[] = {
        {false, false, true, 0, 0, 0,
         "Sending softlimit message to ORBE: sample_rate=0 has_field=0x4 is_limited=0x0\n",
         "\"has_field\": 4, \"limited\": 0"},
        {true, true, true, 8, 16, 48000,
         "Sending softlimit message to ORBE: tx_chan=8 rx_chan=16 sample_rate=48000 has_field=0x7 "
         "is_limited=0x7\n",
         "\"has_field\": 7, \"limited\": 7, \"tx_chan\": 8, \"rx_chan\": 16, \"sample_rate\": 48000"},
        {true, false, false, 2, 0, 0,
         "Sending softlimit message to ORBE: tx_chan=2 has_field=0x1 is_limited=0x1\n",
         "\"has_field\": 1, \"limited\": 1, \"tx_chan\": 2"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.stderr_line);
        testing::internal::CaptureStderr();
        // The call takes receive before transmit, the reverse of the order in the table.
        EXPECT_EQ(zr_device_set_zrcp_soft_limit(c.rx ? &c.rx_chan : nullptr, c.tx ? &c.tx_chan : nullptr,
                                                c.rate ? &c.sample_rate : nullptr),
                  KVO_SUCCESS);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(c.stderr_line) + "Sent softlimit message to ORBE\n");
        Logged logged;
        // The log grows over the cases, so case i waits for i + 1 events, looking every 20 ms for
        // about 20 seconds at most.
        for (int waited = 0; waited < 20000 && logged.events.size() <= i; waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            logged = read_log(log);
        }
        ASSERT_GT(logged.events.size(), i);
        EXPECT_NE(logged.events[i].find(c.logged), std::string::npos) << logged.events[i];
        // Indexed in step with the events, which holds as long as each call logs a single incoming
        // datagram.
        ASSERT_GT(logged.lengths.size(), i);
        EXPECT_EQ(logged.lengths[i], "32");
    }
    // Nothing of ours is left beside the engine's socket.
    EXPECT_EQ(testlab::sh_out("ls -A /var/run/tarvo | grep -v -e '^zrcp$' -e '^\\.sim' | wc -l"), "0\n");
}

} // namespace
