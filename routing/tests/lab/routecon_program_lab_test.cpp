// The routecon program end to end: opened by address, as the local engine at its fixed path and
// by name in the lab, it prints the r, d, t and g tables of the simulated device byte for byte; a
// device that never answers what was sent and a refused command line end with a non-zero status.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "console_fixture.h"
#include "program.h"
#include "tarvo_device_sim.h"
#include "testlab/testlab.h"

using routecon_test::mask_pointers;
using routecon_test::matches_golden;
using routecon_test::ProgramRun;
using routecon_test::run_program;

namespace {

// Channels, labels, flows on two interfaces, properties and display groups.
const char *const kDevice = R"("name": "stage-amp", "interfaces": 2, "node_flags": "0x03fd", "media": true,
  "tx_channel_count": 4, "rx_channel_count": 4, "max_labels": 8, "max_tx_flows": 4, "max_rx_flows": 4,
  "tx_channels": {"1": {"name": "Left", "dbu": -10, "display_group": 1}, "2": {"name": "Right", "display_group": 1},
                  "3": {"name": "Mono", "flags": "0xf", "display_group": 2}},
  "rx_channels": {"1": {"name": "In-A", "sub": {"channel": "Out-1", "device": "mixer"}, "display_group": 2},
                  "2": {"name": "In-B", "sub": {"channel": "Out-2", "device": "mixer"}}},
  "tx_labels": {"1": {"channel": 1, "name": "Main-L"}, "2": {"channel": 2, "name": "Main-R"}},
  "tx_flows": {"1": {"flags": 2, "slots": [1, 2], "name": "stage-out", "latency_ns": 2000000, "fpp": 16,
                     "addrs": [{"addr": "239.1.2.3", "port": 5004}, {"addr": "239.2.2.3", "port": 5004}]}},
  "rx_flows": {"1": {"flags": "0x2", "slots": [[1], [2]], "name": "from-mixer", "receiving": 1,
                     "addrs": [{"addr": "239.9.9.9", "port": 5004}, {"addr": "239.9.9.10", "port": 5004}]}},
  "properties": {"0x00f0": {"value": 1}},
  "max_display_group_id": 2, "display_groups": {"1": {"name": "Stage"}, "2": {"name": "Booth"}})";

std::string description(const std::string &extra)
{
    return std::string(R"({"bind": "0.0.0.0", "devices": [{)") + kDevice + extra + "}]}";
}

// The program's path in its first line, and the device's port, vary from run to run.
std::string masked(const ProgramRun &run, const std::string &port = "")
{
    std::string text = std::regex_replace(run.out, std::regex(ROUTECON_PROGRAM), "routecon");
    if (!port.empty())
        text = std::regex_replace(text, std::regex(":" + port + "\\b"), ":PORT");
    return mask_pointers(text);
}

// From the first table to the end: what the four dump commands print.
std::string tables(const std::string &out)
{
    const size_t at = out.find(" RX Channels for device");
    return at == std::string::npos ? "" : out.substr(at);
}

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

TEST(RouteconProgram, ByAddressPrintsTheTables)
{
    std::string err;
    auto sim = tarvo_sim::DeviceSim::start(description(""), &err);
    ASSERT_TRUE(sim) << err;
    const std::string port = std::to_string(sim->devices().at(0).port);
    const ProgramRun run = run_program({ROUTECON_PROGRAM, "-a=127.0.0.1", "-p=" + port});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(matches_golden("by_address.txt", masked(run, port)));
    // Standard input ended at once: the loop stops watching it rather than waking at once on
    // every pass for the whole run (which took several seconds of processor time).
    EXPECT_LT(run.cpu_seconds, 2.0);
}

TEST(RouteconProgram, ExitStatus)
{
    // A bound port that never answers.
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr *>(&a), &len), 0);
    ProgramRun run =
        run_program({ROUTECON_PROGRAM, "-a=127.0.0.1", "-p=" + std::to_string(ntohs(a.sin_port))});
    close(silent);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out.find("RX Channels"), std::string::npos) << run.out;

    // Without automatic updates nothing is asked, so nothing went unanswered: no tables, status 0.
    std::string err;
    auto sim = tarvo_sim::DeviceSim::start(description(""), &err);
    ASSERT_TRUE(sim) << err;
    run = run_program({ROUTECON_PROGRAM, "-r=4", "-u=false", "-a=127.0.0.1",
                       "-p=" + std::to_string(sim->devices().at(0).port)});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Opening connection using 1 explicit addresses\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("RX Channels"), std::string::npos) << run.out;
    EXPECT_TRUE(sim->log().empty());

    run = run_program({ROUTECON_PROGRAM, "-x"});
    EXPECT_EQ(run.status, 1);
    const std::string head =
        "routecon: Routing API version 4.0.0\nUsage: routecon OPTIONS [DEVICE]\n  OPTIONS are\n";
    EXPECT_EQ(masked(run).substr(0, head.size()), head);
}

TEST(RouteconProgram, LocalEngineAtItsFixedPath)
{
    TESTLAB_REQUIRE_CAPABILITY(false);
    testlab::TempDir dir;
    const std::string desc = dir.path() + "/engine.json";
    std::ofstream(desc) << description(R"(, "udp": false, "unix": "default")");
    const ProgramRun run = run_program({TARVO_PRIVATE_ENGINE, desc, "--", ROUTECON_PROGRAM});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(matches_golden("local_engine.txt", masked(run)));
}

testlab::Options lab_options(const testlab::TempDir &dir)
{
    testlab::Options o;
    o.board_avahi = true;
    if (!testlab::inside())
        o.published = {
            {1, testlab::write_service_file(dir.path(), "stage-amp", "_davoruzi-zrc._udp", 14440,
                                            {"txtvers=1", "zrcp_vers=2.8.13", "router_vers=4.2.1"})}};
    return o;
}

TEST(RouteconProgram, ByNameInTheLab)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab_options(dir));
    setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    const std::string desc = "/tmp/routecon-lab-device.json";
    std::ofstream(desc) << description(R"(, "port": 14440)");
    const std::string log = "/tmp/routecon-lab-sim.log";
    ASSERT_EQ(
        testlab::spawn_on_node(
            "peer1", "/usr/bin/python3 -B " + quote(TARVO_DEVICE_SIM) + " --description " + quote(desc), log),
        0);
    ASSERT_NE(testlab::wait_for_output("cat " + log, "\"ready\": true", 20000).find("\"ready\""),
              std::string::npos);
    // The name resolves through the board's avahi-daemon; the first run may still wait for it.
    ASSERT_NE(
        testlab::wait_for_output("avahi-resolve-host-name -4 -n " + testlab::lab_name() + "-peer1.local",
                                 testlab::peer_addr(1), 20000)
            .find(testlab::peer_addr(1)),
        std::string::npos);
    ProgramRun run;
    // The program gives a device three seconds; under load the first resolve can take longer.
    for (int attempt = 0; attempt < 3 && run.status != 0; ++attempt)
        run = run_program({ROUTECON_PROGRAM, "-i=eth0", "stage-amp"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string out = masked(run, "14440");
    EXPECT_NE(out.find("Opening connection to remote device stage-amp using 1 interfaces\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(matches_golden("by_name_tables.txt", tables(out)));

    // Opened by name with a request limit and no automatic updates: nothing is asked, nothing
    // completes, no table, status 0; what follows the name is ignored.
    run = run_program({ROUTECON_PROGRAM, "-r=4", "-u=false", "stage-amp", "extra"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Opening connection to remote device stage-amp\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("EVENT: completed request"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("RX Channels"), std::string::npos) << run.out;
}

} // namespace
