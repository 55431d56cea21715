// The command server over real loopback sockets: the reading rules as a client sees them, clients
// that hang up, many clients at once, and the limit of 64 served connections.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "api_client.h"
#include "fake_ops.h"
#include "qelvo_tarvo_api.h"

namespace {

using api_test::ack_of;
using api_test::Client;

// One server for the whole program, on a free loopback port, started by the first test that needs
// it and left running until the program ends.
void start_server()
{
    Tcpserver_init();
    Tcpserver_registerCallback(Main_FUNC_TcpserverProc);
    Tcpserver_registerReplySize(Main_FUNC_TcpserverReplySize);
    ASSERT_EQ(Tcpserver_start(0), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (__atomic_load_n(&g_connect_running, __ATOMIC_ACQUIRE) == 0 &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(g_connect_running, 0) << "the server did not start listening";
}

struct Server : ::testing::Test {
    static void SetUpTestSuite()
    {
        if (g_running == 0) {
            start_server();
        }
    }
    void SetUp() override
    {
        fake_ops::reset();
        fake_ops::add_device("dev", "001dc1aabbcc");
    }
    // The records and the call log are reset only once no connection is served any more.
    void TearDown() override
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Tcpserver_served() > 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(Tcpserver_served(), 0);
        fake_ops::reset();
    }
};

TEST_F(Server, ReadingRules)
{
    Client c(g_port);
    ASSERT_GE(c.fd(), 0);
    const auto ask = [&](const std::string &bytes) {
        EXPECT_TRUE(c.send(bytes));
        return ack_of(c.reply());
    };

    EXPECT_EQ(ask("  help!").cmd, "help");
    // The CR LF after "!" starts the next line and is removed from it, after its leading blanks
    // were looked for: blanks behind it stay.
    EXPECT_EQ(ask("tarvo get devices!\r\n").cmd, "tarvo get devices");
    EXPECT_EQ(ask("help!\r\n").cmd, "help");
    EXPECT_EQ(ask("  help!").cmd, "  help!");
    EXPECT_EQ(ask("tar\r\nvo pi\rng dev!").cmd, "tarvo ping");
    const api_test::Ack upper = ask("HELP!");
    EXPECT_EQ(upper.cmd, "HELP!");
    EXPECT_EQ(upper.status, "failure");
    EXPECT_EQ(ask("tarvo set lockdown dev 1!").cmd, "tarvo set lock");
    EXPECT_EQ(ask("tarvo upgrade query dev!").cmd, "tarvo upgrade query");
    EXPECT_EQ(fake_ops::take_calls(), (std::vector<std::string>{R"~(ping("dev"))~", R"(set_lock("dev", 1))",
                                                                R"(upgrade_query("dev"))"}));

    // Two commands in one segment: two replies, nothing between them.
    ASSERT_TRUE(c.send("tarvo ping a!tarvo ping b!"));
    EXPECT_EQ(ack_of(c.reply()).cmd, "tarvo ping");
    EXPECT_EQ(ack_of(c.reply()).cmd, "tarvo ping");
    EXPECT_EQ(fake_ops::take_calls(), (std::vector<std::string>{R"~(ping("a"))~", R"~(ping("b"))~"}));

    // A command in four writes.
    for (const char *piece : {"tarvo", " ping s", "pl", "it!"}) {
        ASSERT_TRUE(c.send(piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ack_of(c.reply()).cmd, "tarvo ping");
    EXPECT_EQ(fake_ops::take_calls(), std::vector<std::string>{R"~(ping("split"))~"});

    // 5,000 bytes without "!": two commands of 2,047 bytes, and 906 bytes wait for the third.
    ASSERT_TRUE(c.send(std::string(5000, 'a')));
    EXPECT_EQ(ack_of(c.reply()).cmd, std::string(QELVO_TARVO_CMD_MAX, 'a'));
    EXPECT_EQ(ack_of(c.reply()).cmd, std::string(QELVO_TARVO_CMD_MAX, 'a'));
    EXPECT_EQ(c.reply(300), "");
    EXPECT_EQ(ask("!").cmd, std::string(906, 'a') + "!");

    // "exit" anywhere closes without a reply and without running the command.
    ASSERT_TRUE(c.send("tarvo set name exitroom x!"));
    EXPECT_TRUE(c.closed_silently());
    EXPECT_TRUE(fake_ops::take_calls().empty());

    Client telnet(g_port);
    ASSERT_TRUE(telnet.send(std::string("\xFF\xF4\xFF\xFD\x06", 5) + "help!"));
    EXPECT_TRUE(telnet.closed_silently());
}

TEST_F(Server, ClientsThatHangUpBeforeTheirReply)
{
    fake_ops::set_recording(false);
    for (int i = 0; i < 50; ++i) {
        Client c(g_port);
        ASSERT_GE(c.fd(), 0);
        // Half reset the connection at once, half close it normally.
        if (i % 2 == 0) {
            const struct linger hard = {1, 0};
            setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ASSERT_TRUE(c.send("tarvo get devices!help!help!"));
    }
    Client after(g_port);
    ASSERT_TRUE(after.send("help!"));
    EXPECT_EQ(ack_of(after.reply()).cmd, "help");
}

TEST_F(Server, TwoHundredClientsAtOnceEachGetTheirOwnReply)
{
    constexpr int kClients = 200;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([i, &answered] {
            Client c(g_port);
            const std::string line = "client-" + std::to_string(i) + "!";
            if (c.fd() >= 0 && c.send(line) && ack_of(c.reply(60000)).cmd == line) {
                ++answered;
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(answered.load(), kClients);
}

TEST_F(Server, SixtyFifthClientWaitsUntilOneOfSixtyFourCloses)
{
    std::vector<std::unique_ptr<Client>> served;
    for (int i = 0; i < QELVO_TARVO_MAX_CONNECTIONS; ++i) {
        served.push_back(std::make_unique<Client>(g_port));
        ASSERT_TRUE(served.back()->send("help!"));
        ASSERT_EQ(ack_of(served.back()->reply()).cmd, "help") << "connection " << i;
    }
    Client waiting(g_port); // completes its handshake in the listen queue
    ASSERT_GE(waiting.fd(), 0);
    ASSERT_TRUE(waiting.send("help!"));
    EXPECT_EQ(waiting.reply(500), "");

    served[17]->close();
    EXPECT_EQ(ack_of(waiting.reply()).cmd, "help");

    // The others are still served.
    ASSERT_TRUE(served[0]->send("help!"));
    EXPECT_EQ(ack_of(served[0]->reply()).cmd, "help");
}

} // namespace
