// Conmon UDP channels on loopback: which channels a client opens, the metering port it announces,
// the receive checks and the duplicate window, sequence numbers, and sends to explicit addresses.

#include "conmon_channel.h"
#include "conmon_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<uint8_t>> g_got;

void on_message(conmon_channel_t *, const conmon_message_t *m, void *)
{
    const auto *b = reinterpret_cast<const uint8_t *>(m);
    // The copy has a fixed length whatever size the head declares. A message of 26 bytes therefore
    // also brings along the bytes behind it, which lets a test check that they are zero.
    g_got.emplace_back(b, b + 64); // head and the first 40 body bytes
}

// A datagram: head saying `declared` bytes (default: its real size), instance 0102030405060708/0009.
std::vector<uint8_t> datagram(uint16_t seqnum, const std::vector<uint8_t> &body, uint16_t declared = 0)
{
    std::vector<uint8_t> m(24, 0);
    m.reserve(24 + body.size());
    m[0] = m[1] = 0xFF;
    // Sizes and sequence numbers are written high byte first. A declared value of 40 with 6 body
    // bytes gives 00 28 in the head of a datagram that really has 30 bytes. Because 0 selects the
    // real size, a declared size of 0 cannot be made.
    const uint16_t size = declared ? declared : uint16_t(24 + body.size());
    m[2] = uint8_t(size >> 8);
    m[3] = uint8_t(size);
    m[4] = uint8_t(seqnum >> 8);
    m[5] = uint8_t(seqnum);
    m[7] = 9;
    for (int i = 0; i < 8; ++i)
        m[8 + i] = uint8_t(i + 1);
    std::copy(body.begin(), body.end(), std::back_inserter(m));
    return m;
}

struct Channel : ::testing::Test {
    // Both networks are given the loopback interface's index and address, so the code for two
    // networks runs on a machine that has just this one interface. The channel is created but not
    // opened; each test picks the mode it needs.
    Channel()
    {
        g_got.clear();
        EXPECT_EQ(kvo_interface_get_loopback(&ifaces[0]), KVO_SUCCESS);
        ifaces[1] = ifaces[0];
        networks.num_networks = 2;
        for (auto &n : networks.networks) {
            n.interface_index = ifaces[0].index;
            n.is_up = 1;
            n.ip_address = htonl(INADDR_LOOPBACK);
        }
        channel = conmon_channel_new(CONMON_CHANNEL_TYPE_METERING, nullptr, ifaces, &networks);
        EXPECT_NE(channel, nullptr);
        conmon_channel_set_message_callback(channel, on_message, nullptr);
        EXPECT_EQ(kvo_socket_init_datagram(&peer, KVO_AF_INET), KVO_SUCCESS);
    }
    ~Channel() override
    {
        conmon_channel_delete(channel);
        kvo_socket_close(&peer);
    }

    // The port is asked of the channel for each datagram, so the channel must have been
    // initialised first. The tests process the channel right after sending, without a wait, and
    // rely on loopback having queued the datagram by then.
    void send(const std::vector<uint8_t> &bytes)
    {
        kvo_sockaddr_t to{};
        ASSERT_EQ(kvo_sockaddr_init(&to, KVO_AF_INET, "127.0.0.1", conmon_channel_get_unicast_port(channel)),
                  KVO_SUCCESS);
        size_t len = bytes.size();
        ASSERT_EQ(kvo_socket_sendto(peer, bytes.data(), &len, &to), KVO_SUCCESS);
    }

    kvo_interface_t ifaces[2]{};
    conmon_networks_t networks{};
    conmon_channel_t *channel = nullptr;
    kvo_socket_t peer = KVO_SOCKET_INVALID;
};

TEST(ChannelSet, TheDefaultMaskOpensNothing)
{
    conmon_client_config_t *config = conmon_client_config_new("t");
    kvo_env_t *env = nullptr;
    ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_ALL, &env), KVO_SUCCESS);
    conmon_client_t *client = nullptr;
    ASSERT_EQ(conmon_client_new_config(env, config, &client), KVO_SUCCESS);
    EXPECT_FALSE(conmon_client_is_metering_channel_active(client));
    conmon_client_delete(client);

    // With metering on port 0 the channel binds a free port.
    ASSERT_EQ(conmon_client_config_set_metering_channel_enabled(config, 1), KVO_SUCCESS);
    // The same configuration serves both clients; the setting changed in between is what makes the
    // second one open its metering channel.
    ASSERT_EQ(conmon_client_new_config(env, config, &client), KVO_SUCCESS);
    EXPECT_TRUE(conmon_client_is_metering_channel_active(client));
    conmon_client_delete(client);
    conmon_client_config_delete(config);
    kvo_env_delete(env);

    kvo_interface_t ifaces[2]{};
    conmon_networks_t nets{};
    // The two masks share no bit: 0x15D has bits 0, 2, 3, 4, 6 and 8, and 0xA2 has bits 1, 5 and
    // 7, so the result is 0. An empty set is still a valid object, and it returns null for each
    // type.
    conmon_channels_t *set = conmon_channels_new(nullptr, nullptr, ifaces, &nets, 0x15D & 0xA2, 0);
    ASSERT_NE(set, nullptr);
    for (conmon_channel_type_t t = 0; t < CONMON_NUM_CHANNELS; ++t)
        EXPECT_EQ(conmon_channels_get_channel(set, t), nullptr);
    conmon_channels_delete(set);
}

TEST_F(Channel, MeteringOnPortZeroAnnouncesThePortItBound)
{
    ASSERT_EQ(conmon_channel_initialise_remote_unicast(channel, 0, nullptr, nullptr), KVO_SUCCESS);
    EXPECT_EQ(conmon_channel_get_mode(channel), CONMON_CHANNEL_MODE_REMOTE_ANYCAST);
    kvo_sockaddr_t bound{};
    ASSERT_EQ(kvo_socket_get_name(conmon_channel_get_socket(channel), &bound), KVO_SUCCESS);
    ASSERT_NE(kvo_sockaddr_port(&bound), 0);
    // Port 0 lets the system choose, so the expected number is read back from the socket. The
    // second network's entry is checked below because the chosen port has to reach both addresses,
    // as mask 3 (bits 0 and 1) says.
    EXPECT_EQ(conmon_channel_get_unicast_port(channel), kvo_sockaddr_port(&bound));
    const conmon_endpoint_addresses_t *a = conmon_channel_get_unicast_addresses(channel);
    ASSERT_EQ(a->num_networks, 2);
    EXPECT_EQ(a->network_mask, 3);
    EXPECT_EQ(a->addresses[1].port, kvo_sockaddr_port(&bound));
    EXPECT_EQ(a->addresses[1].host, htonl(INADDR_LOOPBACK));
}

TEST_F(Channel, ReceiveChecksAndTheDuplicateWindow)
{
    ASSERT_EQ(conmon_channel_initialise_remote_unicast(channel, 0, nullptr, nullptr), KVO_SUCCESS);
    send(datagram(1, std::vector<uint8_t>(6, 1), 40)); // 30 bytes saying 40
    send(std::vector<uint8_t>(20, 0));                 // shorter than a head
    send(datagram(2, std::vector<uint8_t>(16, 0xAA)));
    send(datagram(2, std::vector<uint8_t>(16, 0xAA))); // the same message again
    // Longer than any conmon datagram, its head claiming the size that fits: dropped, not cut.
    send(datagram(9, std::vector<uint8_t>(CONMON_CHANNEL_MAX_DATAGRAM, 0xBB), CONMON_CHANNEL_MAX_DATAGRAM));
    // Two body bytes sit at offsets 24 and 25, so offset 26 is the first one past this message. A
    // receive buffer with leftovers would show 0xBB or 0xAA there.
    send(datagram(3, {7, 7}));
    // One call drains the whole queue and succeeds although four of the six datagrams are dropped.
    // Left over are the first number 2 and number 3.
    ASSERT_EQ(conmon_channel_process(channel), KVO_SUCCESS);
    ASSERT_EQ(g_got.size(), 2u);
    EXPECT_EQ(g_got[0][24], 0xAA);
    EXPECT_EQ(g_got[1][24], 7);
    EXPECT_EQ(g_got[1][26], 0) << "nothing of the longer message before it";

    // A disabled channel drops; an unknown arrival interface drops.
    conmon_channel_set_enabled(channel, 0);
    send(datagram(4, {}));
    ASSERT_EQ(conmon_channel_process(channel), KVO_SUCCESS);
    conmon_channel_set_enabled(channel, 1);
    networks.networks[0].interface_index = networks.networks[1].interface_index = 9999;
    send(datagram(5, {}));
    ASSERT_EQ(conmon_channel_process(channel), KVO_SUCCESS);
    // Two messages from before plus number 5. Number 4 was taken off the socket and thrown away
    // while the channel was disabled; had it stayed queued, it would have arrived along with
    // number 5 and made four.
    EXPECT_EQ(g_got.size(), 3u) << "loopback maps to network 0 in this mode";
}

TEST_F(Channel, SequenceNumbersAndSendsToAddresses)
{
    conmon_message_t m{};
    // 26 bytes are the 24 of the head and the two of the body.
    std::memcpy(&m, datagram(0, {1, 2}).data(), 26);
    conmon_channel_prepare_message(channel, &m);
    // Preparing a message stamps the next number into its head. The count starts at 0 and advances
    // on each call, even when the same message is prepared twice.
    EXPECT_EQ(conmon_message_head_get_seqnum(&m.head), 0);
    conmon_channel_prepare_message(channel, &m);
    EXPECT_EQ(conmon_message_head_get_seqnum(&m.head), 1);

    ASSERT_EQ(conmon_channel_initialise_passive_multicast(channel), KVO_SUCCESS);
    EXPECT_EQ(conmon_channel_get_mode(channel), CONMON_CHANNEL_MODE_PASSIVE_ANYCAST);
    // A value that no send below should produce, so that a successful send has to overwrite it:
    // first with 0 for local delivery, later with 3.
    conmon_network_mask_t sent = 7;
    EXPECT_EQ(conmon_channel_send_message_to(channel, &m, nullptr, &sent), KVO_ERR_INVALIDSTATE);

    ASSERT_EQ(conmon_channel_initialise_push(channel, 0), KVO_SUCCESS);
    // No addresses: the channel's own callback gets it.
    ASSERT_EQ(conmon_channel_send_message_to(channel, &m, nullptr, &sent), KVO_SUCCESS);
    EXPECT_EQ(g_got.size(), 1u);
    EXPECT_EQ(sent, 0);

    // A peer-given count of networks above two reads no further than two.
    kvo_sockaddr_t self{};
    // Binding to port 0 and reading the name back gives the peer a free port that the messages can
    // be addressed to.
    ASSERT_EQ(kvo_sockaddr_init(&self, KVO_AF_INET, "127.0.0.1", 0), KVO_SUCCESS);
    ASSERT_EQ(kvo_socket_bind(peer, &self), KVO_SUCCESS);
    ASSERT_EQ(kvo_socket_get_name(peer, &self), KVO_SUCCESS);
    conmon_endpoint_addresses_t to{};
    to.num_networks = 40;
    to.network_mask = 0xFFFF;
    for (auto &a : to.addresses)
        a = {htonl(INADDR_LOOPBACK), kvo_sockaddr_port(&self), 0};
    ASSERT_EQ(conmon_channel_send_message_to(channel, &m, &to, &sent), KVO_SUCCESS);
    // Mask 3 is bits 0 and 1: two sends, although 40 networks and sixteen mask bits were given.
    EXPECT_EQ(sent, 3);
    uint8_t buf[64];
    size_t len = sizeof buf;
    // Both addresses lead to this one socket, and reading the first datagram is enough to check
    // the length. The buffer is larger than 26 bytes, so a longer datagram would show in len.
    ASSERT_EQ(kvo_socket_recv(peer, buf, &len), KVO_SUCCESS);
    EXPECT_EQ(len, 26u);
}

} // namespace
