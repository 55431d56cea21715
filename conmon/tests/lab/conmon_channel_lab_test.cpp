// The multicast channels on the board's two links: a peer device (the conmon simulator's codec)
// in peer1, linked to board eth0 and eth1, hears a serial or vendor-broadcast message on both
// links, and its own message, sent once on each link, reaches the channel's callback once.

#include "conmon_channel.h"
#include "testlab/testlab.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<conmon_message_t> g_got;

void on_message(conmon_channel_t *, const conmon_message_t *m, void *)
{
    g_got.push_back(*m);
}

size_t count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

struct Case {
    conmon_channel_type_t type;
    const char *group;
    uint16_t port;
};

void run_case(const Case &c, const std::string &dir)
{
    SCOPED_TRACE(c.group);
    g_got.clear();
    kvo_interface_t ifaces[2]{};
    ASSERT_EQ(kvo_interface_get_by_name(&ifaces[0], "eth0"), KVO_SUCCESS);
    ASSERT_EQ(kvo_interface_get_by_name(&ifaces[1], "eth1"), KVO_SUCCESS);
    conmon_networks_t networks{};
    networks.num_networks = 2;
    for (int n = 0; n < 2; ++n) {
        networks.networks[n].interface_index = ifaces[n].index;
        networks.networks[n].is_up = 1;
        networks.networks[n].ip_address = inet_addr(testlab::board_addr(n + 1).c_str());
    }
    conmon_channels_t *set = conmon_channels_new(nullptr, nullptr, ifaces, &networks, 1u << c.type, 0);
    ASSERT_NE(set, nullptr);
    conmon_channel_t *channel = conmon_channels_get_channel(set, c.type);
    ASSERT_EQ(conmon_channel_initialise_remote_multicast(channel, c.port, inet_addr(c.group)), KVO_SUCCESS);
    conmon_channel_set_message_callback(channel, on_message, nullptr);
    ASSERT_EQ(conmon_channels_initialise(set), KVO_SUCCESS);

    const std::string log = dir + "/peer-" + std::to_string(c.port) + ".log";
    ASSERT_EQ(testlab::spawn_on_node("peer1",
                                     "exec /usr/bin/python3 -B '" + std::string(CHANNEL_PEER) + "' --group " +
                                         c.group + " --port " + std::to_string(c.port) + " --reply-seqnum 5",
                                     log),
              0);
    ASSERT_NE(testlab::wait_for_output("cat '" + log + "'", "ready", 10000).find("ready"), std::string::npos);

    // One message from the board: the peer hears it on both links, with sequence number 0.
    conmon_message_t m{};
    const uint8_t head[24] = {0xFF, 0xFF, 0, 26, 0,   0,   0,   3,   0xA, 0xB, 0xC, 0xD,
                              0xE,  0xF,  1, 2,  'M', 'o', 'r', 'v', 'e', 's', 's', 'a'};
    std::memcpy(&m.head, head, sizeof head);
    conmon_channel_prepare_message(channel, &m);
    ASSERT_EQ(conmon_channel_send_message(channel, &m), KVO_SUCCESS);
    // Either link's copy may come first: both are waited for before they are counted.
    testlab::wait_for_output("cat '" + log + "'", "\"link\":\"eth0\"", 20000);
    const std::string seen = testlab::wait_for_output("cat '" + log + "'", "\"link\":\"eth1\"", 20000);
    EXPECT_EQ(count(seen, "\"link\":\"eth0\""), 1u) << seen;
    EXPECT_EQ(count(seen, "\"link\":\"eth1\""), 1u) << seen;
    EXPECT_NE(seen.find("\"seqnum\":0,\"instance\":\"0a0b0c0d0e0f0102/0003\""), std::string::npos) << seen;

    // The peer's answer arrives on both networks and is delivered once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(conmon_channels_process(set), KVO_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_EQ(conmon_message_head_get_seqnum(&g_got[0].head), 5);
    EXPECT_EQ(conmon_message_head_get_process_id(&g_got[0].head), 7);
    conmon_channels_delete(set);
}

TEST(ChannelLab, MulticastChannelsOnBothLinks)
{
    testlab::TempDir dir;
    testlab::Options o;
    o.eth1_addresses = true;
    TESTLAB_RUN_IN_BOARD(o);
    for (const Case &c :
         {Case{CONMON_CHANNEL_TYPE_SERIAL, "224.0.0.232", CONMON_DEFAULT_SERIAL_PORT},
          Case{CONMON_CHANNEL_TYPE_VENDOR_BROADCAST, "239.255.40.7", CONMON_DEFAULT_VENDOR_BROADCAST_PORT}})
        run_case(c, dir.path());
}

} // namespace
