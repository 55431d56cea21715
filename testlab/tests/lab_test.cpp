// The lab itself: links and addresses in the board, avahi-daemons that see each other, and a
// teardown that leaves nothing behind however the run ends.
#include "testlab/testlab.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

using ::testing::UnorderedElementsAre;

namespace {

// Checks labs from inside and from the host. The Lab tests run in the board and compare links,
// addresses and avahi results with what was set up or published. The LabLifecycle tests stay
// outside, drive labctl directly and look for remains under /run/netns and /run/testlab. The two
// path helpers serve these: exists for a single look, wait_until where another process does the
// work in its own time.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Waits for path to appear or, with want false, to vanish. The state is checked before the clock,
// so a path already as wanted succeeds even with a zero timeout.
bool wait_until(bool want, const std::string &path, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (exists(path) != want) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace

TEST(Lab, BoardHasEthLinksWithLinkLocalAddress)
{
    testlab::Options o;
    o.peers = 2;
    TESTLAB_RUN_IN_BOARD(o);
    EXPECT_EQ("board", testlab::node_name());
    std::string links = testlab::sh_out("ip -o link show");
    // ip prints a link tied to another one as name@other, hence the @ in the needle.
    EXPECT_NE(std::string::npos, links.find(": eth0@")) << links;
    EXPECT_NE(std::string::npos, links.find(": eth1@")) << links;
    std::string addrs = testlab::sh_out("ip -o -4 addr show dev eth0");
    EXPECT_NE(std::string::npos, addrs.find("inet 169.254.10.1/16")) << addrs;
    // This test does not ask for eth1 addresses, so the link exists but prints no address line.
    EXPECT_EQ("", testlab::sh_out("ip -o -4 addr show dev eth1"));
    // Both peers sit on the bridged eth0 network with their own addresses.
    std::string p2 = testlab::sh_out(testlab::quote(testlab::labctl()) + " exec " + testlab::lab_name() +
                                     " peer2 -- ip -o -4 addr show dev eth0");
    EXPECT_NE(std::string::npos, p2.find("inet " + testlab::peer_addr(2) + "/16")) << p2;
}

TEST(Lab, BoardAvahiSeesServicePublishedByPeer)
{
    testlab::TempDir dir;
    testlab::Options o;
    o.board_avahi = true;
    if (!testlab::inside()) {
        // The space in the name is deliberate: avahi-browse -p prints it as \032, and the quoting
        // on the way to the daemon has to preserve it.
        o.published = {{1, testlab::write_service_file(dir.path(), "labpeer dev", "_davoruzi-zrc._udp", 4440,
                                                       {"txtvers=2", "mf=tarvo"})}};
    }
    TESTLAB_RUN_IN_BOARD(o);

    const std::string peer_host = testlab::lab_name() + "-peer1.local";
    // Waits for the start of the line only; the check below then compares the whole line, so a
    // wrong type or domain shows up in the output instead of as a bare timeout.
    const std::string out = testlab::wait_for_output("avahi-browse -pt _davoruzi-zrc._udp 2>&1",
                                                     "+;eth0;IPv4;labpeer\\032dev;", 30000);
    EXPECT_NE(std::string::npos, out.find("+;eth0;IPv4;labpeer\\032dev;_davoruzi-zrc._udp;local\n")) << out;
    const testlab::ResolvedService s =
        testlab::resolve_service_ipv4("eth0", "labpeer dev", "_davoruzi-zrc._udp");
    EXPECT_EQ(peer_host, s.host) << s.reply;
    EXPECT_EQ(testlab::peer_addr(1), s.address) << s.reply;
    EXPECT_EQ(4440, s.port) << s.reply;
    // Compared without order, so the test does not depend on how the daemon arranges the TXT
    // items.
    EXPECT_THAT(s.txt, UnorderedElementsAre("txtvers=2", "mf=tarvo")) << s.reply;

    std::string a =
        testlab::wait_for_output("avahi-resolve -4 -n " + peer_host, testlab::peer_addr(1), 10000);
    EXPECT_NE(std::string::npos, a.find(peer_host + "\t" + testlab::peer_addr(1))) << a;
}

TEST(Lab, AvahiOnEth1AndABackgroundPeerCommand)
{
    testlab::TempDir dir;
    testlab::Options o;
    o.board_avahi = true;
    o.avahi_interfaces = "eth1";
    o.eth1_addresses = true;
    if (!testlab::inside()) {
        o.published = {
            {1, testlab::write_service_file(dir.path(), "second link", "_davoruzi-cmc._udp", 8800, {})}};
    }
    TESTLAB_RUN_IN_BOARD(o);
    const std::string out = testlab::wait_for_output("avahi-browse -pt _davoruzi-cmc._udp 2>&1",
                                                     "+;eth1;IPv4;second\\032link;", 30000);
    EXPECT_NE(std::string::npos, out.find("+;eth1;IPv4;second\\032link;_davoruzi-cmc._udp;local\n")) << out;
    // No eth0 line may appear, which shows that the daemons keep to the interface they were given.
    EXPECT_EQ(std::string::npos, out.find(";eth0;")) << out;
    const testlab::ResolvedService s =
        testlab::resolve_service_ipv4("eth1", "second link", "_davoruzi-cmc._udp");
    EXPECT_EQ(testlab::lab_name() + "-peer1.local", s.host) << s.reply;
    // The second argument is the link, so the address expected here is 169.254.20.2.
    EXPECT_EQ(testlab::peer_addr(1, 2), s.address) << s.reply;
    EXPECT_EQ(8800, s.port) << s.reply;
    // Collects processes, services and addresses while the lab is still up; after the inner run
    // ends there is nothing left to look at.
    if (HasFailure())
        std::cerr << testlab::sh_out("ps ax; avahi-browse -atp 2>&1; ip -br addr 2>&1") << std::endl;

    // A command left running in a peer: it writes, and it is gone with the lab.
    testlab::TempDir work;
    // Returns 0 although the command goes on for 600 s, so its output must be polled from the log.
    ASSERT_EQ(
        0, testlab::spawn_on_node("peer1", "ip -o -4 addr show dev eth0; sleep 600", work.path() + "/log"));
    std::string log =
        testlab::wait_for_output("cat " + testlab::quote(work.path() + "/log"), testlab::peer_addr(1), 5000);
    EXPECT_NE(std::string::npos, log.find("inet " + testlab::peer_addr(1) + "/16")) << log;
}

// A host on which no system bus or avahi-daemon ever ran lacks /run/dbus and /run/avahi-daemon: the
// lab's daemons start all the same, and what they mount onto is made in their own mount namespace.
TEST(Lab, AvahiWhereTheHostHasNoRunDirectoriesForIt)
{
    TESTLAB_RUN_IN_BOARD();
    const std::string ctl = testlab::quote(testlab::labctl());
    // Up to 150 tries with 0.2 s between them, about 30 s, for the daemon to come up.
    const std::string running =
        "for t in $(seq 1 150); do avahi-daemon -c && exit 0; sleep 0.2; done; exit 1";
    // Each quote call covers one level of shell: running is a single word within nodes, and nodes
    // a single word for hide's sh -c. $n stays outside the quoted parts so that the loop's shell
    // expands it. The closing tests check that both directories are still absent after the daemons
    // ran.
    const std::string nodes = "for n in board peer1; do " + ctl + " exec " +
                              testlab::quote(testlab::lab_name()) + " $n --avahi -- sh -c " +
                              testlab::quote(running) +
                              " || exit 1; done; test ! -e /run/dbus && test ! -e /run/avahi-daemon";
    EXPECT_EQ(0, testlab::sh(ctl + " hide /run/dbus /run/avahi-daemon -- sh -c " + testlab::quote(nodes)));
}

TEST(LabLifecycle, FailingCommandLeavesNothingBehind)
{
    TESTLAB_REQUIRE_CAPABILITY(false);
    int status = 0;
    // The single quotes keep the outer shell from expanding $TESTLAB_NAME, so the name printed is
    // the one set inside the lab.
    std::string name = testlab::sh_out(
        testlab::quote(testlab::labctl()) + " run -- sh -c 'echo $TESTLAB_NAME; exit 3'", &status);
    EXPECT_EQ(3, status);
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    ASSERT_FALSE(name.empty());
    // Checked once, without waiting: labctl run must have finished the teardown before it returns.
    EXPECT_FALSE(exists("/run/netns/" + name + "-board"));
    EXPECT_FALSE(exists("/run/netns/" + name + "-peer1"));
    EXPECT_FALSE(exists("/run/testlab/" + name));
}

TEST(LabLifecycle, KilledOwnerTearsLabDown)
{
    TESTLAB_REQUIRE_CAPABILITY(true);
    testlab::TempDir dir;
    // Chosen here rather than by labctl, because this process needs the name after the owner is
    // dead.
    const std::string name = "tlkill" + std::to_string(getpid());
    const std::string svc = testlab::write_service_file(dir.path(), "gone", "_davoruzi-zrc._udp", 4440, {});
    // The owner holds the lab, publishes a service (a daemon in a private pid namespace) and is
    // then killed without any chance to clean up.
    pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            _exit(1);
        pid_t h = fork();
        if (h == 0) {
            dup2(p[0], 0);
            close(p[0]);
            // The holder must not keep a write end of its own stdin, or it would never see end of
            // file.
            close(p[1]);
            execl(testlab::labctl().c_str(), "labctl", "hold", name.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(p[0]);
        // At most 200 rounds of 50 ms, so 10 s for the peer's namespace to appear.
        for (int i = 0; i < 200 && !exists("/run/netns/" + name + "-peer1"); ++i)
            usleep(50000);
        // The file is how the owner tells the test process that the service is published.
        if (testlab::sh(testlab::quote(testlab::labctl()) + " publish " + name + " peer1 " +
                        testlab::quote(svc)) == 0)
            testlab::sh("touch " + testlab::quote(dir.path() + "/up"));
        // Keeps p[1] open. When the owner is killed the kernel closes it, and that end of file is
        // what tells the holder to tear down.
        pause();
        _exit(0);
    }
    // The result is kept and asserted only after the kill, so that a failed start does not leave
    // the owner and its lab running.
    bool up = wait_until(true, dir.path() + "/up", 20000);
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
    ASSERT_TRUE(up) << "the lab did not come up";
    // The holder was the owner's child, not ours, so waitpid can't report its end and the paths
    // are polled instead.
    EXPECT_TRUE(wait_until(false, "/run/netns/" + name + "-board", 15000));
    EXPECT_TRUE(wait_until(false, "/run/netns/" + name + "-peer1", 15000));
    EXPECT_TRUE(wait_until(false, "/run/testlab/" + name, 15000));
    // The brackets keep pgrep -f from matching the shell that runs it: that command line contains
    // [a]vahi, which the pattern does not match.
    EXPECT_EQ("", testlab::sh_out("pgrep -f '[a]vahi-daemon.*" + name + "' || true"));
}

TEST(LabLifecycle, DownKillsNoProcessThatReusedARecordedPid)
{
    TESTLAB_REQUIRE_CAPABILITY(false);
    const std::string name = "tlreuse" + std::to_string(getpid());
    ASSERT_EQ(0, testlab::sh("TESTLAB_OWNER=" + std::to_string(getpid()) + " " +
                             testlab::quote(testlab::labctl()) + " up " + name));
    // A process outside the lab that got the pid of a recorded process that has ended: the record's
    // start time is not its own.
    pid_t stranger = fork();
    ASSERT_GE(stranger, 0);
    if (stranger == 0) {
        pause();
        _exit(0);
    }
    // Appended, so the lab's own records stay and down still has its real processes to end.
    testlab::sh("echo '" + std::to_string(stranger) + " 4294967295' >> " +
                testlab::quote("/run/testlab/" + name + "/pids"));
    EXPECT_EQ(0, testlab::sh(testlab::quote(testlab::labctl()) + " down " + name));
    int status = 0;
    // With WNOHANG, 0 means the child is still running; had down killed it, its pid would be
    // returned.
    EXPECT_EQ(0, waitpid(stranger, &status, WNOHANG)) << "down killed a process that only has a recorded pid";
    // The stranger sleeps in pause without end, so the test has to kill and reap it itself.
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
    EXPECT_FALSE(exists("/run/testlab/" + name));
    EXPECT_FALSE(exists("/run/netns/" + name + "-board"));
}
