// The command port of the real daemon in the lab's board node: loopback only, the help reply byte
// for byte, the listing's "seq" across connections and failures for devices it does not know.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "api_client.h"
#include "tarvod_lab.h"
#include "testlab/testlab.h"

namespace {

// The result of connecting to address:6888: 0, or the errno.
int connect_error(const char *address)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(6888);
    inet_pton(AF_INET, address, &addr.sin_addr);
    const int ret = connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0 ? 0 : errno;
    close(fd);
    return ret;
}

TEST(TarvodCommandsLab, LoopbackOnlyHelpListingAndUnknownDevices)
{
    testlab::Options options;
    options.eth1_addresses = true; // the board has 169.254.20.1 on eth1
    TESTLAB_RUN_IN_BOARD(options);
    tarvod_lab::Board board;
    ASSERT_TRUE(board.ok());
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(board.wait_listening(20000)) << board.log();

    EXPECT_EQ(connect_error("127.0.0.1"), 0);
    EXPECT_EQ(connect_error("169.254.20.1"), ECONNREFUSED);

    EXPECT_EQ(board.command("help!"), api_test::read_file(TARVO_API_GOLDEN "/help.json"));

    // "seq" counts listings on every connection.
    const auto seq = [&] {
        const std::string reply = board.command("tarvo get devices!");
        const size_t at = reply.find("\"seq\":\t");
        return at == std::string::npos ? -1L : std::stol(reply.substr(at + 7));
    };
    const long first = seq();
    ASSERT_GE(first, 0) << board.log();
    EXPECT_EQ(seq(), first + 1);

    for (const char *line : {"tarvo set enc nodev 24!", "tarvo set reboot nodev 1!", "tarvo ping nodev!",
                             "tarvo upgrade query nodev!"}) {
        EXPECT_EQ(api_test::ack_of(board.command(line)).status, "failure") << line;
    }
    EXPECT_TRUE(board.running()) << board.log();
}

} // namespace
