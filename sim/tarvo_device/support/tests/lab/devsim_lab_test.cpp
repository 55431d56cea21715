// The simulator in a lab peer: its devices are advertised by the peer's avahi-daemon and answer
// routing-control queries on the peer's link-local address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tarvo_device_sim.h"
#include "testlab/testlab.h"

using ::testing::UnorderedElementsAre;

namespace {

// One router query to addr:port from the board; the answer's status, or -1 without answer.
int router_query_status(const std::string &addr, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // The address must be dotted IPv4 text; host names are not resolved here.
    inet_pton(AF_INET, addr.c_str(), &to.sin_addr);
    const uint8_t req[10] = {0x28, 0x0d, 0, 10, 0, 1, 0x10, 0x00, 0, 0};
    int status = -1;
    // UDP may lose a datagram, so the query is sent up to five times with a wait of one second
    // each. The first usable answer ends the loop.
    for (int attempt = 0; attempt < 5 && status < 0; ++attempt) {
        sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        uint8_t buf[1500];
        // The status sits in bytes 8 and 9, so a shorter datagram is ignored and counts as a
        // failed attempt.
        if (poll(&p, 1, 1000) == 1 && recv(fd, buf, sizeof buf, 0) >= 10) {
            // High byte first: 0x00, 0x01 gives 1.
            status = buf[8] << 8 | buf[9];
        }
    }
    close(fd);
    return status;
}

} // namespace

TEST(LabDeviceSim, PeerDevicesAreAdvertisedAndAnswerOnLinkLocal)
{
    testlab::TempDir dir;
    testlab::Options o;
    o.board_avahi = true;
    TESTLAB_RUN_IN_BOARD(o);

    const std::string peer = testlab::peer_addr(1);
    const std::string desc = dir.path() + "/desc.json";
    // The temporary stream is destroyed at the end of this statement, so the description is
    // completely written before the simulator is spawned.
    std::ofstream(desc) << R"({"bind": ")" << peer << R"(", "devices": [
        {"name": "labdev1", "port": 4440, "rx_channel_count": 8},
        {"name": "labdev2", "port": 4441, "version": "0x2710", "router_version": "0x03020100"}]})";
    const std::string services = dir.path() + "/services";
    std::filesystem::create_directory(services);
    // Started directly on the peer and without a control socket, so DeviceSim plays no part here.
    // The quotes protect the paths from the shell.
    ASSERT_EQ(testlab::spawn_on_node("peer1",
                                     "exec /usr/bin/python3 -B '" + std::string(tarvo_sim::default_script()) +
                                         "' --description '" + desc + "' --avahi-dir '" + services + "'",
                                     dir.path() + "/sim.log"),
              0);
    // The spawn does not tell when the simulator is up, so the service file of the last device
    // described serves as the sign. The loop gives up after ten seconds and the assertion below
    // decides.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(services + "/labdev2.service") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(std::filesystem::exists(services + "/labdev2.service"));
    std::string publish = "'";
    publish += testlab::labctl();
    publish += "' publish ";
    publish += testlab::lab_name();
    publish += " peer1 '" + services + "/labdev1.service' '" + services + "/labdev2.service'";
    ASSERT_EQ(testlab::sh(publish), 0);

    // Waits for labdev2 to show up in the browse output, then checks that same output for both
    // names.
    const std::string seen =
        testlab::wait_for_output("avahi-browse -pt _davoruzi-zrc._udp 2>&1", ";labdev2;", 30000);
    ASSERT_NE(seen.find(";labdev1;"), std::string::npos) << seen;
    ASSERT_NE(seen.find(";labdev2;"), std::string::npos) << seen;
    const testlab::ResolvedService dev1 =
        testlab::resolve_service_ipv4("eth0", "labdev1", "_davoruzi-zrc._udp");
    EXPECT_EQ(peer, dev1.address) << dev1.reply;
    EXPECT_EQ(4440, dev1.port) << dev1.reply;
    const testlab::ResolvedService dev2 =
        testlab::resolve_service_ipv4("eth0", "labdev2", "_davoruzi-zrc._udp");
    EXPECT_EQ(peer, dev2.address) << dev2.reply;
    EXPECT_EQ(4441, dev2.port) << dev2.reply;
    // The versions come from the description: 0x2710 reads as 2, 7 and 0x10, hence 2.7.16, and
    // 0x03020100 as the bytes 3, 2, 1, with the last byte left out.
    EXPECT_THAT(dev2.txt, UnorderedElementsAre("zrcp_vers=2.7.16", "router_vers=3.2.1")) << dev2.reply;

    // The helper gives -1 when no attempt was answered, so a status of 1 also proves that the
    // device replied on this address.
    EXPECT_EQ(router_query_status(peer, 4440), 1);
    EXPECT_EQ(router_query_status(peer, 4441), 1);
}
