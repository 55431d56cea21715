// Multicast membership and destination reception (IP_PKTINFO, IP_RECVTTL) inside a lab board
// namespace: board eth0 169.254.10.1/16 linked to peer1 eth0 169.254.10.2/16. Nothing here
// touches the host's interfaces. Also a local socket reached by a process of another user.

#include "kvo_interface.h"
#include "kvo_socket.h"
#include "testlab/testlab.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <string>

namespace {

// Checks the socket wrapper against real traffic between two network nodes, with Python one-liners
// playing the remote side. The receive tests open a socket through open_receiver, have peer_send
// emit a datagram, then use receive to read the payload together with its sender, destination,
// interface and TTL. The outgoing test turns this round: a listener on the peer writes what it
// gets to a log that the test watches. The last test stays on one machine and sends through a
// socket file from a process under another user ID.
constexpr uint16_t kPort = 5004;
const char *const kGroup = "239.1.2.3";

// Parses with a non-fatal check, so a bad literal marks the test failed but still returns a value
// and the caller carries on.
uint32_t addr(const char *text)
{
    uint32_t a = 0;
    EXPECT_EQ(kvo_inet_aton(text, &a), KVO_SUCCESS);
    return a;
}

// Closes the socket when the test scope ends, which also covers an ASSERT that leaves the test
// early. The handle starts at -1, so close is also called on that value if opening never took
// place.
struct Sock {
    ~Sock() { kvo_socket_close(&s); }
    kvo_socket_t s = -1;
};

// A receiver on 0.0.0.0:kPort with destination reception.
void open_receiver(Sock &rx)
{
    ASSERT_EQ(kvo_socket_init_datagram(&rx.s, KVO_AF_INET), KVO_SUCCESS);
    ASSERT_EQ(kvo_socket_set_reuse_address(rx.s, 1), KVO_SUCCESS);
    kvo_sockaddr_t any;
    ASSERT_EQ(kvo_sockaddr_init_unspec(&any, KVO_AF_INET, kPort), KVO_SUCCESS);
    ASSERT_EQ(kvo_socket_bind(rx.s, &any), KVO_SUCCESS);
    // Switched on before a test sends anything, because receive asks for the destination,
    // interface and TTL of the datagram.
    ASSERT_EQ(kvo_socket_set_recv_destination(rx.s, 1), KVO_SUCCESS);
}

kvo_error_t receive(Sock &rx, kvo_destination_info_t &info, std::string &data, long wait_ms = 3000)
{
    // Splits milliseconds into seconds and microseconds: 3000 becomes {3, 0} and 300 becomes {0,
    // 300000}.
    kvo_utime_t wait{wait_ms / 1000, (wait_ms % 1000) * 1000};
    // Waiting first puts a bound on the read. A timeout comes back as the error itself and leaves
    // info and data as the caller passed them.
    if (kvo_error_t err = kvo_socket_wait_for_read(rx.s, &wait)) {
        return err;
    }
    char buf[256];
    size_t len = sizeof buf;
    // The flags work in both directions: they name the wanted fields before the call and are
    // compared afterwards to see which were filled. They are therefore set again for each receive.
    info.flags = KVO_DESTINATION_INFO_FROM | KVO_DESTINATION_INFO_TO | KVO_DESTINATION_INFO_INDEX |
                 KVO_DESTINATION_INFO_TTL;
    kvo_error_t err = kvo_socket_recv_destination(rx.s, buf, &len, &info);
    // The length is used only after a successful read; on an error data becomes empty.
    data.assign(buf, err ? 0 : len);
    return err;
}

std::string text(const kvo_sockaddr_t &a)
{
    char buf[64];
    return kvo_sockaddr_host_str(&a, buf, sizeof buf);
}

// peer1 sends one datagram from its eth0 to host:port.
int peer_send(const std::string &host, int ttl = 1)
{
    // The script holds single quotes only, since the shell command wraps it in double quotes. Both
    // TTL options are set because multicast datagrams take IP_MULTICAST_TTL and unicast ones
    // IP_TTL, which lets one helper serve both kinds of host.
    std::string py = "import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                     "s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('" +
                     testlab::peer_addr(1) +
                     "')); s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, " + std::to_string(ttl) +
                     "); s.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, " + std::to_string(ttl) +
                     "); s.sendto(b'from-peer', ('" + host + "', " + std::to_string(kPort) + "))";
    return testlab::on_node("peer1", "/usr/bin/python3 -c \"" + py + "\"");
}

TEST(KvoSocketLab, MulticastMembershipOnAnInterface)
{
    TESTLAB_RUN_IN_BOARD();
    kvo_interface_t eth0;
    ASSERT_EQ(kvo_interface_get_by_name(&eth0, "eth0"), KVO_SUCCESS);
    Sock rx;
    open_receiver(rx);
    EXPECT_EQ(kvo_socket_add_membership(rx.s, addr("192.168.0.1"), &eth0), KVO_ERR_INVALIDPARAMETER);
    ASSERT_EQ(kvo_socket_add_membership(rx.s, addr(kGroup), &eth0), KVO_SUCCESS);
    EXPECT_EQ(kvo_socket_add_membership(rx.s, addr(kGroup), &eth0), KVO_ERR_ADDRINUSE); // already a member

    // TTL 4 differs from the helper's default of 1, so the check below proves that the sent value
    // is reported. The nodes share a link, so no router lowers it on the way.
    ASSERT_EQ(peer_send(kGroup, 4), 0);
    kvo_destination_info_t info{};
    std::string data;
    ASSERT_EQ(receive(rx, info, data), KVO_SUCCESS);
    EXPECT_EQ(data, "from-peer");
    EXPECT_EQ(info.flags, static_cast<uint32_t>(KVO_DESTINATION_INFO_FROM | KVO_DESTINATION_INFO_TO |
                                                KVO_DESTINATION_INFO_INDEX | KVO_DESTINATION_INFO_TTL));
    EXPECT_EQ(text(info.from), testlab::peer_addr(1));
    EXPECT_EQ(text(info.to), kGroup);
    // Packet info carries an address but no port, so the port reads 0 and not 5004.
    EXPECT_EQ(kvo_sockaddr_port(&info.to), 0);
    EXPECT_EQ(info.index, eth0.index);
    EXPECT_EQ(info.ttl, 4);

    // After leaving the group nothing more arrives.
    ASSERT_EQ(kvo_socket_drop_membership(rx.s, addr(kGroup), &eth0), KVO_SUCCESS);
    ASSERT_EQ(peer_send(kGroup), 0);
    // A timeout is the expected result here, so the wait is cut to 300 ms: a passing run always
    // spends it in full.
    EXPECT_EQ(receive(rx, info, data, 300), KVO_ERR_TIMEDOUT);
}

TEST(KvoSocketLab, UnicastDestinationAndInterface)
{
    TESTLAB_RUN_IN_BOARD();
    kvo_interface_t eth0;
    ASSERT_EQ(kvo_interface_get_by_name(&eth0, "eth0"), KVO_SUCCESS);
    Sock rx;
    open_receiver(rx);
    ASSERT_EQ(peer_send(testlab::board_addr(1), 7), 0);
    kvo_destination_info_t info{};
    std::string data;
    ASSERT_EQ(receive(rx, info, data), KVO_SUCCESS);
    EXPECT_EQ(text(info.to), testlab::board_addr(1));
    EXPECT_EQ(info.index, eth0.index);
    EXPECT_EQ(info.ttl, 7);
    EXPECT_EQ(text(info.from), testlab::peer_addr(1));
}

TEST(KvoSocketLab, MulticastInterfaceChoosesTheOutgoingLink)
{
    TESTLAB_RUN_IN_BOARD();
    kvo_interface_t eth0;
    ASSERT_EQ(kvo_interface_get_by_name(&eth0, "eth0"), KVO_SUCCESS);
    // Peer1 listens on the group; the board has no route for it, so only the multicast
    // interface makes the datagram leave through eth0.
    std::string py = "import socket,struct; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                     "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('', " +
                     std::to_string(kPort) +
                     ")); s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, "
                     "socket.inet_aton('" +
                     std::string(kGroup) + "') + socket.inet_aton('" + testlab::peer_addr(1) +
                     "')); s.settimeout(5); print(s.recvfrom(64)[0].decode(), flush=True)";
    testlab::TempDir dir;
    std::string log = dir.path() + "/peer.log";
    // The listener runs in the background and may not have joined the group yet when this call
    // returns; the send loop below allows for that.
    ASSERT_EQ(testlab::spawn_on_node("peer1", "/usr/bin/python3 -c \"" + py + "\"", log), 0);
    Sock tx;
    ASSERT_EQ(kvo_socket_init_datagram(&tx.s, KVO_AF_INET), KVO_SUCCESS);
    ASSERT_EQ(kvo_socket_set_multicast_interface(tx.s, &eth0), KVO_SUCCESS);
    ASSERT_EQ(kvo_socket_set_multicast_ttl(tx.s, 1), KVO_SUCCESS);
    kvo_sockaddr_t group;
    ASSERT_EQ(kvo_sockaddr_init(&group, KVO_AF_INET, kGroup, kPort), KVO_SUCCESS);
    std::string out;
    // A datagram sent before the peer has joined is lost, so the send is repeated up to 30 times,
    // until the log shows the text.
    for (int i = 0; i < 30 && out.find("from-board") == std::string::npos; i++) {
        // The length goes in by pointer, so it is set afresh on each pass; 10 is the size of
        // "from-board" without its terminator.
        size_t len = 10;
        ASSERT_EQ(kvo_socket_sendto(tx.s, "from-board", &len, &group), KVO_SUCCESS);
        out = testlab::wait_for_output("cat " + log, "from-board", 200);
    }
    EXPECT_NE(out.find("from-board"), std::string::npos);
}

// Binding leaves the mode of a local socket file to the process (its umask): with umask 0 a
// process of another, unprivileged user can send to it.
TEST(KvoSocketLab, LocalSocketTakesItsModeFromTheUmask)
{
    TESTLAB_RUN_IN_BOARD();
    // The umask belongs to the whole process, so it is cleared just around the bind and put back
    // before the result is asserted. A failing ASSERT in between would leave it at 0 for later
    // tests.
    const mode_t old = umask(0);
    Sock rx;
    kvo_sockaddr_t a;
    const kvo_error_t bound = kvo_socket_bind_auto_datagram(&rx.s, KVO_AF_UNIX, &a);
    umask(old);
    ASSERT_EQ(bound, KVO_SUCCESS);
    const std::string path = kvo_sockaddr_unix_path(&a);
    const std::string py = "import socket; s=socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); "
                           "s.sendto(b'from-nobody', '" +
                           path + "')";
    // Clearing the supplementary groups as well as changing user and group leaves only the
    // permissions for others to grant access to the socket file.
    EXPECT_EQ(
        testlab::sh("setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c \"" + py + "\""),
        0);
    kvo_utime_t wait{3, 0};
    ASSERT_EQ(kvo_socket_wait_for_read(rx.s, &wait), KVO_SUCCESS);
    char buf[32];
    size_t len = sizeof buf;
    ASSERT_EQ(kvo_socket_recv(rx.s, buf, &len), KVO_SUCCESS);
    // The received bytes have no terminator, so the string is built from the returned length.
    EXPECT_EQ(std::string(buf, len), "from-nobody");
}

} // namespace
