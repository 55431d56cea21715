// tarvod's start-up in the lab's board node: the conf file, the board's two services, the log
// configuration, an idle loop and a conmon server that goes away.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tarvod_lab.h"
#include "testlab/testlab.h"

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool has_process(const std::string &name)
{
    return testlab::sh("pgrep -x " + name + " >/dev/null") == 0;
}

TEST(TarvodLab, ConfFileNamesEth1ThenEth0AndRestartsTheBoardServices)
{
    TESTLAB_RUN_IN_BOARD();
    ASSERT_EQ(testlab::sh(
                  "ip link set eth0 address 02:00:5e:10:00:0a && ip link set eth1 address 02:00:5e:10:00:1b"),
              0);
    tarvod_lab::Board board;
    ASSERT_TRUE(board.ok());
    {
        std::ofstream old("/etc/conmon.conf");
        old << "interface eth9 ff.ff.ff.ff.ff.ff\nleft over from before\n";
    }
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(tarvod_lab::eventually([] { return has_process("mdnsd") && has_process("cmhostd"); }, 20000))
        << board.log();
    EXPECT_EQ(read_file("/etc/conmon.conf"),
              "interface eth1 02.00.5e.10.00.1b\ninterface eth0 02.00.5e.10.00.0a");
    EXPECT_TRUE(board.running()) << board.log();
}

TEST(TarvodLab, ConfFileWithoutTheLinksHasZeroAddresses)
{
    TESTLAB_RUN_IN_BOARD();
    ASSERT_EQ(testlab::sh("ip link del eth0 && ip link del eth1"), 0);
    tarvod_lab::Board board;
    ASSERT_TRUE(board.ok());
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(tarvod_lab::eventually([] { return has_process("cmhostd"); }, 20000)) << board.log();
    EXPECT_EQ(read_file("/etc/conmon.conf"),
              "interface eth1 00.00.00.00.00.00\ninterface eth0 00.00.00.00.00.00");
    EXPECT_TRUE(board.running()) << board.log();
}

TEST(TarvodLab, MissingOrBrokenLogConfigurationEndsWithOneLineAndAFailure)
{
    TESTLAB_RUN_IN_BOARD();
    struct Case {
        const char *what;
        tarvod_lab::BoardOptions options;
    };
    tarvod_lab::BoardOptions missing;
    missing.properties = false;
    tarvod_lab::BoardOptions broken;
    broken.properties_text =
        "log4cpp.rootCategory=INFO, a\nlog4cpp.appender.a=org.apache.log4cpp.NoSuchAppender\n";
    for (const Case &c : {Case{"missing", missing}, Case{"broken", broken}}) {
        tarvod_lab::Board board(c.options);
        ASSERT_TRUE(board.ok()) << c.what;
        ASSERT_TRUE(board.start()) << c.what;
        const int status = board.wait_exit(20000);
        EXPECT_GT(status, 0) << c.what;
        EXPECT_LT(status, 128) << c.what << ": ended by a signal";
        const std::string log = board.log();
        EXPECT_NE(log.find("tarvo.properties"), std::string::npos) << c.what << ": " << log;
        EXPECT_EQ(log.find('\n'), log.size() - 1) << c.what << ": " << log;
    }
}

TEST(TarvodLab, IdlesWithoutAConmonServerAndOutlivesItsLoss)
{
    TESTLAB_RUN_IN_BOARD();
    tarvod_lab::BoardOptions options;
    options.conmon_up = false;
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(tarvod_lab::eventually([] { return has_process("mdnsd"); }, 20000)) << board.log();
    // Let start-up settle, then measure a quiet stretch.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double before = board.cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double used = board.cpu_seconds() - before;
    ASSERT_TRUE(board.running()) << board.log();
    EXPECT_LT(used, 0.1) << "more than 1% of a core while idle";

    ASSERT_TRUE(board.conmon_start());
    board.conmon_kill();
    ASSERT_TRUE(board.conmon_start());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(board.running()) << board.log();
}

} // namespace
