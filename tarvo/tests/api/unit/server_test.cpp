// The command server over real loopback sockets: the reading rules as a client sees them, clients
// that hang up or never read, many clients at once, the limit of 64 served connections, listings
// while the records change and random bytes; and the memory a connection's reply buffer keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "api_client.h"
#include "fake_ops.h"
#include "qelvo_tarvo_api.h"
#include "qelvo_tarvo_net_lock.h"
#include "qelvo_tarvo_server_reply.h"

namespace {

using api_test::ack_of;
using api_test::Client;

std::atomic<int> g_dispatched{0};

// The dispatcher, counting the commands it is given.
int counting_dispatcher(int fd, char *line, char *reply, int size)
{
    ++g_dispatched;
    return Main_FUNC_TcpserverProc(fd, line, reply, size);
}

// Waits (up to seconds) until count connections are served.
void wait_served(int count, int seconds = 30)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Tcpserver_served() != count && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// One server for the whole program, on a free loopback port, started by the first test that needs
// it and left running until the program ends.
void start_server()
{
    Tcpserver_init();
    Tcpserver_registerCallback(counting_dispatcher);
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
        wait_served(0);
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

TEST_F(Server, TheConnectionIdleLongestGivesWayWhenAllSixtyFourAreTaken)
{
    std::vector<std::unique_ptr<Client>> served;
    for (int i = 0; i < QELVO_TARVO_MAX_CONNECTIONS; ++i) {
        served.push_back(std::make_unique<Client>(g_port));
        ASSERT_TRUE(served.back()->send("help!"));
        ASSERT_EQ(ack_of(served.back()->reply()).cmd, "help") << "connection " << i;
    }
    // The first connected is busy again last: the second is now idle longest.
    ASSERT_TRUE(served[0]->send("help!"));
    ASSERT_EQ(ack_of(served[0]->reply()).cmd, "help");

    Client newcomer(g_port);
    ASSERT_TRUE(newcomer.send("help!"));
    EXPECT_EQ(ack_of(newcomer.reply()).cmd, "help");
    EXPECT_TRUE(served[1]->closed_silently());
    for (int i : {0, 2, 63}) {
        ASSERT_TRUE(served[i]->send("help!"));
        EXPECT_EQ(ack_of(served[i]->reply()).cmd, "help") << "connection " << i;
    }

    // With a slot free nobody gives way, however long idle.
    served[1].reset();
    served[40].reset();
    wait_served(QELVO_TARVO_MAX_CONNECTIONS - 1);
    Client another(g_port);
    ASSERT_TRUE(another.send("help!"));
    EXPECT_EQ(ack_of(another.reply()).cmd, "help");
    for (size_t i = 2; i < served.size(); ++i) {
        if (served[i] != nullptr) {
            ASSERT_TRUE(served[i]->send("help!"));
            EXPECT_EQ(ack_of(served[i]->reply()).cmd, "help") << "connection " << i;
        }
    }
}

// Clients that send commands but never read: each connection's reply stalls in the socket, and
// after the bound on sending a reply the connection is closed, which makes room for others.
TEST_F(Server, AReplyNotSentWithinItsBoundClosesItsConnection)
{
    fake_ops::set_recording(false);
    std::string commands;
    for (int i = 0; i < 2000; ++i) {
        commands += "help!";
    }
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < QELVO_TARVO_MAX_CONNECTIONS; ++i) {
        stalled.push_back(std::make_unique<Client>(g_port, 4096));
        ASSERT_TRUE(stalled.back()->send(commands)) << "connection " << i;
    }
    Client waiting(g_port);
    ASSERT_TRUE(waiting.send("help!"));
    EXPECT_EQ(ack_of(waiting.reply(60000)).cmd, "help");
    wait_served(1, 60);
    EXPECT_EQ(Tcpserver_served(), 1);
}

// A client that queues thousands of commands and leaves: once a reply cannot be delivered, the
// commands still buffered are dropped instead of being run for nobody.
TEST_F(Server, AFailedSendEndsTheConnectionAtOnce)
{
    fake_ops::set_recording(false);
    std::string commands;
    for (int i = 0; i < 2000; ++i) {
        commands += "tarvo get devices!";
    }
    g_dispatched = 0;
    {
        // The handlers wait for the network lock until the client, once served, has sent
        // everything and gone.
        qelvo_tarvo_net_lock();
        Client leaving(g_port);
        wait_served(1);
        const bool served = Tcpserver_served() == 1;
        const bool sent = leaving.send(commands);
        leaving.close();
        qelvo_tarvo_net_unlock();
        ASSERT_TRUE(served);
        ASSERT_TRUE(sent);
    }
    wait_served(0, 60);
    EXPECT_GE(g_dispatched.load(), 1);
    EXPECT_LT(g_dispatched.load(), 100);
}

// Listings from several clients while another thread changes the records under the network lock,
// as the main loop does: each listing shows every record as it was at one moment (the fields a
// change sets together agree), and nothing reads a record outside the lock (ThreadSanitizer).
TEST_F(Server, ListingsWhileTheRecordsChangeShowEachRecordAtOneMoment)
{
    constexpr int kDevices = 8;
    constexpr int kChannels = 4;
    std::vector<std::vector<tarvo_rxchn_params_t>> rx(2 * kDevices,
                                                      std::vector<tarvo_rxchn_params_t>(kChannels));
    std::vector<tarvo_dev_t *> devices;
    fake_ops::reset();
    fake_ops::set_recording(false);
    for (int i = 0; i < kDevices; ++i) {
        devices.push_back(fake_ops::add_device(("dev" + std::to_string(i)).c_str(), "001dc1aabbcc"));
    }
    aes67_dev_t *session = fake_ops::add_session("sess");

    // Generation g: defname, manfname, the session's source and every rx channel's name say "g<g>",
    // and the rx cache is the other of the device's two arrays, with g % kChannels + 1 channels.
    const auto change = [&](int g) {
        char text[16];
        std::snprintf(text, sizeof text, "g%d", g);
        for (int i = 0; i < kDevices; ++i) {
            tarvo_dev_t *d = devices[i];
            std::snprintf(d->defname, sizeof d->defname, "%s", text);
            std::snprintf(d->stManfVer.azManfName, sizeof d->stManfVer.azManfName, "%s", text);
            std::vector<tarvo_rxchn_params_t> &cache = rx[2 * i + g % 2];
            for (tarvo_rxchn_params_t &c : cache) {
                std::snprintf(c.name, sizeof c.name, "%s", text);
            }
            d->routing_info_audio.rxcparams = cache.data();
            d->routing_info_audio.num_rxc = static_cast<uint16_t>(g % kChannels + 1);
        }
        std::snprintf(session->srcaddr, sizeof session->srcaddr, "%s", text);
    };
    qelvo_tarvo_net_lock();
    change(0);
    qelvo_tarvo_net_unlock();

    std::atomic<bool> listing{true};
    std::thread changer([&] {
        for (int g = 1; listing; ++g) {
            qelvo_tarvo_net_lock();
            change(g);
            qelvo_tarvo_net_unlock();
            std::this_thread::yield();
        }
    });
    std::atomic<int> consistent{0};
    std::vector<std::string> faults;
    std::mutex faults_mutex;
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&] {
            Client c(g_port);
            for (int n = 0; n < 20; ++n) {
                if (!c.send("tarvo get devices!")) {
                    break;
                }
                const std::string reply = c.reply(60000);
                cJSON *root = cJSON_Parse(reply.c_str());
                std::string generation;
                bool ok = root != nullptr;
                const auto same = [&](const cJSON *item) {
                    ok =
                        ok && cJSON_IsString(item) && (generation.empty() || generation == item->valuestring);
                    if (ok) {
                        generation = item->valuestring;
                    }
                };
                const cJSON *dev = nullptr;
                cJSON_ArrayForEach(dev, cJSON_GetObjectItemCaseSensitive(root, "devicelist"))
                {
                    same(cJSON_GetObjectItemCaseSensitive(dev, "defname"));
                    same(cJSON_GetObjectItemCaseSensitive(dev, "manfname"));
                    const cJSON *channels = cJSON_GetObjectItemCaseSensitive(dev, "rxchn");
                    const int g = std::atoi(generation.c_str() + 1);
                    ok = ok && cJSON_GetArraySize(channels) == g % kChannels + 1;
                    const cJSON *channel = nullptr;
                    cJSON_ArrayForEach(channel, channels)
                    {
                        same(cJSON_GetObjectItemCaseSensitive(channel, "name"));
                    }
                }
                same(cJSON_GetObjectItemCaseSensitive(
                    cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "aes67list"), 0), "src"));
                ok = ok &&
                     cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(root, "devicelist")) == kDevices;
                cJSON_Delete(root);
                if (ok) {
                    ++consistent;
                } else {
                    std::lock_guard<std::mutex> lock(faults_mutex);
                    faults.push_back(reply);
                }
            }
        });
    }
    for (std::thread &t : clients) {
        t.join();
    }
    listing = false;
    changer.join();
    EXPECT_EQ(consistent.load(), 4 * 20);
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// Pages of a reply buffer's mapping that hold memory.
size_t resident_pages(const qelvo_server::ReplyBuffer &buffer)
{
    if (buffer.mapping() == nullptr) {
        return 0;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((buffer.mapping_size() + page - 1) / page);
    if (mincore(const_cast<char *>(buffer.mapping()), buffer.mapping_size(), in.data()) != 0) {
        return SIZE_MAX;
    }
    size_t n = 0;
    for (unsigned char c : in) {
        n += c & 1;
    }
    return n;
}

// A connection keeps its listing's pages for the next listing, and gives back what an unusually
// large one took once the two after it are smaller.
TEST(ReplyBuffer, KeepsWhatItsListingsNeedAndGivesBackTheRest)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const auto reply = [](qelvo_server::ReplyBuffer &buffer, size_t n) {
        buffer.prepare(QELVO_TARVO_REPLY_CAPACITY);
        EXPECT_EQ(buffer.capacity(), static_cast<size_t>(QELVO_TARVO_REPLY_CAPACITY));
        std::memset(buffer.data(), 'x', n);
        buffer.data()[n] = '\0';
        buffer.sent(n);
    };
    qelvo_server::ReplyBuffer buffer;
    buffer.prepare(100);
    EXPECT_EQ(buffer.mapping(), nullptr) << "a small reply needs no mapping";

    reply(buffer, 400 * 1024);
    const char *mapping = buffer.mapping();
    EXPECT_GE(resident_pages(buffer), 400 * 1024 / page);
    reply(buffer, QELVO_TARVO_REPLY_CAPACITY); // unusually large
    EXPECT_EQ(buffer.mapping(), mapping) << "the mapping is kept";
    EXPECT_GE(resident_pages(buffer), static_cast<size_t>(QELVO_TARVO_REPLY_CAPACITY) / page);
    reply(buffer, 400 * 1024);
    EXPECT_GE(resident_pages(buffer), static_cast<size_t>(QELVO_TARVO_REPLY_CAPACITY) / page);
    reply(buffer, 300 * 1024); // twice 400 KiB is kept
    EXPECT_LE(resident_pages(buffer), 800 * 1024 / page + 1);
    EXPECT_GE(resident_pages(buffer), 400 * 1024 / page);
    reply(buffer, 10);
    reply(buffer, 10);
    EXPECT_LE(resident_pages(buffer), qelvo_server::ReplyBuffer::kPagesKept / page);

    buffer.prepare(100); // small replies leave the mapping as it is
    EXPECT_EQ(buffer.capacity(), qelvo_server::ReplyBuffer::kSmallReply - 1);
    buffer.sent(50);
    EXPECT_EQ(buffer.mapping(), mapping);
    buffer.release();
    EXPECT_EQ(buffer.mapping(), nullptr);
}

// Random bytes: every reply is one JSON object with an "ack", in valid UTF-8.
TEST_F(Server, RandomBytesGetOnlyJsonObjectsOfValidUtf8)
{
    fake_ops::set_recording(false);
    std::mt19937 random(61);
    std::string bytes(64 * 1024, '\0');
    for (char &c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    // The seed's bytes hold nothing that closes the connection.
    ASSERT_EQ(bytes.find("exit"), std::string::npos);
    Client c(g_port);
    ASSERT_TRUE(c.send(bytes + "!help!"));
    int replies = 0;
    for (;;) {
        const std::string reply = c.reply();
        ASSERT_FALSE(reply.empty()) << "after " << replies << " replies";
        ++replies;
        EXPECT_TRUE(api_test::is_utf8(reply)) << reply;
        const api_test::Ack ack = ack_of(reply);
        ASSERT_FALSE(ack.status.empty()) << reply;
        if (ack.cmd == "help") {
            break;
        }
    }
    EXPECT_GT(replies, 200);
}

} // namespace
