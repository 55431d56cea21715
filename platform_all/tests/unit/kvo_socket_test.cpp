// Sockets over loopback and local paths: creation, local socket files, options, transfers,
// destination reception and waits.

#include "kvo_socket.h"

#include <fcntl.h>
#include <cstdlib>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Checks the kvo_socket calls against the running kernel, using UDP sockets on the loopback
// address and AF_UNIX socket files. Tests judge the returned error together with what the call
// leaves behind: the descriptor, the length, the flags or the file at a path. Descriptors held in
// a Sock start at -1 and are closed by its destructor, also when a failed ASSERT leaves the test
// early. A test may close one itself, because closing resets it to -1 and closing -1 succeeds.
// Lengths are in/out arguments, so they are set again to the buffer's capacity before a receive.
struct Sock {
    Sock() = default;
    ~Sock() { kvo_socket_close(&s); }
    kvo_socket_t s = -1;
};

// A UDP socket bound to 127.0.0.1 on a system-chosen port.
void bind_loopback(Sock &sock, kvo_sockaddr_t *bound)
{
    // ASSERT macros leave by a plain return, so this helper has to be void and hands the address
    // out through bound.
    kvo_sockaddr_t a;
    ASSERT_EQ(kvo_sockaddr_init_loopback(&a, KVO_AF_INET, 0), KVO_SUCCESS);
    ASSERT_EQ(kvo_socket_bind_datagram(&sock.s, &a), KVO_SUCCESS);
    // The bind asked for port 0, so the port actually given is known only by reading the socket's
    // name back. Senders need that address as their destination.
    ASSERT_EQ(kvo_socket_get_name(sock.s, bound), KVO_SUCCESS);
    ASSERT_NE(kvo_sockaddr_port(bound), 0);
}

std::string unique_path()
{
    char buf[64];
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(kvo_get_unique_unix_path(buf, sizeof buf), KVO_SUCCESS);
    // Whatever file holds the name has to go: callers create their own object there, and both
    // O_EXCL and a plain bind fail on an existing path.
    unlink(buf);
    return buf;
}

TEST(KvoSocket, InitRefusesAnOpenSocket)
{
    // A plain variable instead of a Sock: 3 was not opened here, and a destructor would close a
    // descriptor that belongs to someone else.
    kvo_socket_t s = 3;
    EXPECT_EQ(kvo_socket_init_datagram(&s, KVO_AF_INET), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(s, 3);
    EXPECT_EQ(kvo_socket_init_datagram(nullptr, KVO_AF_INET), KVO_ERR_INVALIDPARAMETER);
    s = -1;
    // A family that is refused must leave the variable at -1, so a caller can try again with the
    // same variable.
    EXPECT_NE(kvo_socket_init_datagram(&s, KVO_AF_INET6), KVO_SUCCESS);
    EXPECT_EQ(s, -1);
    EXPECT_FALSE(kvo_socket_is_valid(-1));
    // Descriptor 0 is a legal socket, so validity must not be tested as nonzero.
    EXPECT_TRUE(kvo_socket_is_valid(0));
    kvo_socket_t none = -1;
    EXPECT_EQ(kvo_socket_close(&none), KVO_SUCCESS);
    EXPECT_EQ(kvo_socket_close(nullptr), KVO_ERR_INVALIDPARAMETER);
}

TEST(KvoSocket, SocketsAreNotInheritedByStartedPrograms)
{
    kvo_socket_t s = -1;
    ASSERT_EQ(kvo_socket_init_datagram(&s, KVO_AF_INET), KVO_SUCCESS);
    // FD_CLOEXEC makes the kernel close the descriptor on exec. Both ends of a pair are checked
    // below, since each descriptor carries its own flag.
    EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC);
    kvo_socket_close(&s);
    kvo_socket_t pair[2] = {-1, -1};
    ASSERT_EQ(kvo_socket_pair(pair), KVO_SUCCESS);
    EXPECT_TRUE(fcntl(pair[0], F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(pair[1], F_GETFD) & FD_CLOEXEC);
    kvo_socket_close(&pair[0]);
    kvo_socket_close(&pair[1]);
}

TEST(KvoSocket, LocalSocketFileLifecycle)
{
    // A unique path: the placeholder file is replaced by the socket, whose mode is what the
    // process's umask leaves (binding does not change it), and which is removed again on close.
    Sock sock;
    kvo_sockaddr_t a;
    // A umask of 027 clears group write and all access for others: 0777 & ~027 = 0750, the mode
    // expected below.
    const mode_t old = umask(027);
    const kvo_error_t bound = kvo_socket_bind_auto_datagram(&sock.s, KVO_AF_UNIX, &a);
    // The umask belongs to the whole process. It is restored before the first ASSERT, which could
    // otherwise return and leave 027 in force for later tests.
    umask(old);
    ASSERT_EQ(bound, KVO_SUCCESS);
    std::string path = kvo_sockaddr_unix_path(&a);
    struct stat st;
    // lstat looks at the path itself, so a symbolic link there would not pass for a socket.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    kvo_socket_close(&sock.s);
    EXPECT_EQ(sock.s, -1);
    // The kernel does not remove a socket file when its descriptor closes, so the file's absence
    // shows that kvo_socket_close unlinked it.
    EXPECT_NE(lstat(path.c_str(), &st), 0);

    // Binding to an automatic address is refused for KVO_AF_INET. The earlier close put sock.s
    // back to -1, so the variable can be used again.
    EXPECT_EQ(kvo_socket_bind_auto_datagram(&sock.s, KVO_AF_INET, nullptr), KVO_ERR_NOTSUPPORTED);
}

TEST(KvoSocket, StaleSocketFileIsReplaced)
{
    std::string path = unique_path();
    kvo_sockaddr_t a;
    ASSERT_EQ(kvo_sockaddr_init_unix(&a, path.c_str()), KVO_SUCCESS);
    // A stale socket file: bound, then the descriptor closed without removing it.
    int stale = socket(AF_UNIX, SOCK_DGRAM, 0);
    // Raw system calls are used on purpose: kvo_socket_close would remove the file and leave
    // nothing stale to test.
    ASSERT_EQ(bind(stale, &a._.sa, a.len), 0);
    close(stale);
    Sock sock;
    // A plain bind on an existing path fails with EADDRINUSE, so success here means that the old
    // socket file was removed first.
    EXPECT_EQ(kvo_socket_bind_datagram(&sock.s, &a), KVO_SUCCESS);
    kvo_socket_close(&sock.s);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(KvoSocket, RegularFileAtThePathIsNeverRemoved)
{
    std::string path = unique_path();
    // O_EXCL makes the open fail if the path exists, so the file under test is certain to be the
    // one created here.
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "keep", 4), 4);
    close(fd);
    kvo_sockaddr_t a;
    ASSERT_EQ(kvo_sockaddr_init_unix(&a, path.c_str()), KVO_SUCCESS);
    Sock sock;
    EXPECT_EQ(kvo_socket_bind_datagram(&sock.s, &a), KVO_ERR_ADDRINUSE);
    EXPECT_EQ(sock.s, -1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The four bytes of "keep" are still there, so the refused bind neither emptied the file nor
    // put another in its place.
    EXPECT_EQ(st.st_size, 4);

    // An empty file made by someone else is not a placeholder of ours either.
    char empty[] = "/tmp/kvo-test-XXXXXX";
    // mkstemp creates the file with no content, which shows that being empty is not enough for a
    // file to be replaced.
    fd = mkstemp(empty);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(kvo_sockaddr_init_unix(&a, empty), KVO_SUCCESS);
    EXPECT_EQ(kvo_socket_bind_datagram(&sock.s, &a), KVO_ERR_ADDRINUSE);
    EXPECT_EQ(access(empty, F_OK), 0);
    unlink(path.c_str());
    unlink(empty);
}

TEST(KvoSocket, CloseLeavesAFileThatReplacedTheSocket)
{
    Sock sock;
    kvo_sockaddr_t a;
    ASSERT_EQ(kvo_socket_bind_auto_datagram(&sock.s, KVO_AF_UNIX, &a), KVO_SUCCESS);
    std::string path = kvo_sockaddr_unix_path(&a);
    // The name is freed and taken by a regular file while the socket stays open. Closing must
    // therefore look at what is at the path now; removing it by the remembered name alone would
    // delete a file the socket does not own.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    kvo_socket_close(&sock.s);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    unlink(path.c_str());
}

TEST(KvoSocket, UdpLoopbackTransfer)
{
    Sock rx, tx;
    kvo_sockaddr_t rx_addr, tx_addr;
    bind_loopback(rx, &rx_addr);
    bind_loopback(tx, &tx_addr);
    const char msg[] = "hello";
    // sizeof counts the terminating zero, so 6 bytes travel and buf can later be compared as a C
    // string.
    size_t len = sizeof msg;
    ASSERT_EQ(kvo_socket_sendto(tx.s, msg, &len, &rx_addr), KVO_SUCCESS);
    EXPECT_EQ(len, sizeof msg);

    char buf[32];
    len = sizeof buf;
    // Peeking leaves the datagram queued: the recvfrom below still gets the same message, and only
    // after that does a second peek find nothing.
    ASSERT_EQ(kvo_socket_recv_peek_no_wait(rx.s, buf, &len), KVO_SUCCESS);
    EXPECT_EQ(len, sizeof msg);
    kvo_sockaddr_t from;
    len = sizeof buf;
    ASSERT_EQ(kvo_socket_recvfrom(rx.s, buf, &len, &from), KVO_SUCCESS);
    EXPECT_STREQ(buf, "hello");
    EXPECT_TRUE(kvo_sockaddr_equal(&from, &tx_addr));
    // An IPv4 sockaddr_in takes 16 bytes, so len must be the size of the address received and not
    // that of the larger storage.
    EXPECT_EQ(from.len, 16);

    len = sizeof buf;
    EXPECT_EQ(kvo_socket_recv_peek_no_wait(rx.s, buf, &len), KVO_ERR_TIMEDOUT);
    // The queue is empty, so a blocking receive would hang the test. In non-blocking mode the lack
    // of data comes back as KVO_ERR_TIMEDOUT.
    ASSERT_EQ(kvo_socket_set_blocking(rx.s, 0), KVO_SUCCESS);
    EXPECT_EQ(kvo_socket_recv(rx.s, buf, &len), KVO_ERR_TIMEDOUT);
    EXPECT_EQ(kvo_socket_recv(rx.s, nullptr, &len), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_socket_sendto(tx.s, msg, &len, nullptr), KVO_ERR_INVALIDPARAMETER);

    // Connected send.
    ASSERT_EQ(kvo_socket_connect(tx.s, &rx_addr), KVO_SUCCESS);
    kvo_sockaddr_t peer;
    ASSERT_EQ(kvo_socket_get_peer_name(tx.s, &peer), KVO_SUCCESS);
    EXPECT_TRUE(kvo_sockaddr_equal(&peer, &rx_addr));
    len = 3;
    ASSERT_EQ(kvo_socket_send_non_blocking(tx.s, "abc", &len), KVO_SUCCESS);
    EXPECT_EQ(kvo_socket_wait_for_read(rx.s, nullptr), KVO_SUCCESS);
}

TEST(KvoSocket, RecvDestinationWithoutDestinationReception)
{
    Sock rx, tx;
    kvo_sockaddr_t rx_addr, tx_addr;
    bind_loopback(rx, &rx_addr);
    bind_loopback(tx, &tx_addr);
    ASSERT_EQ(kvo_socket_set_blocking(rx.s, 0), KVO_SUCCESS);

    // Nothing received: no sender is reported.
    kvo_destination_info_t info{};
    // flags works both ways: it names the details wanted on entry and those filled in on return. A
    // caller has to set it again before each receive.
    info.flags = KVO_DESTINATION_INFO_FROM | KVO_DESTINATION_INFO_TO | KVO_DESTINATION_INFO_INDEX;
    char buf[16];
    size_t len = sizeof buf;
    EXPECT_EQ(kvo_socket_recv_destination(rx.s, buf, &len, &info), KVO_ERR_TIMEDOUT);
    EXPECT_EQ(info.flags, 0u);

    len = 2;
    ASSERT_EQ(kvo_socket_sendto(tx.s, "hi", &len, &rx_addr), KVO_SUCCESS);
    // rx is non-blocking, so the test waits until the datagram can be read instead of risking a
    // timeout.
    ASSERT_EQ(kvo_socket_wait_for_read(rx.s, nullptr), KVO_SUCCESS);
    info.flags = KVO_DESTINATION_INFO_TO | KVO_DESTINATION_INFO_INDEX;
    len = sizeof buf;
    ASSERT_EQ(kvo_socket_recv_destination(rx.s, buf, &len, &info), KVO_SUCCESS);
    EXPECT_EQ(len, 2u);
    // Destination reception was not enabled on rx, so the data arrives but neither requested
    // detail does. Callers must test the flags before reading info.
    EXPECT_EQ(info.flags, 0u);
}

TEST(KvoSocket, RecvDestinationOnLoopback)
{
    Sock rx, tx;
    kvo_sockaddr_t rx_addr, tx_addr;
    bind_loopback(rx, &rx_addr);
    bind_loopback(tx, &tx_addr);
    // Enabled before the send, so the option is already in force when the datagram arrives.
    ASSERT_EQ(kvo_socket_set_recv_destination(rx.s, 1), KVO_SUCCESS);
    size_t len = 2;
    ASSERT_EQ(kvo_socket_sendto(tx.s, "hi", &len, &rx_addr), KVO_SUCCESS);
    kvo_destination_info_t info{};
    info.flags = KVO_DESTINATION_INFO_FROM | KVO_DESTINATION_INFO_TO | KVO_DESTINATION_INFO_INDEX |
                 KVO_DESTINATION_INFO_TTL | KVO_DESTINATION_INFO_NAME;
    char buf[16];
    len = sizeof buf;
    ASSERT_EQ(kvo_socket_recv_destination(rx.s, buf, &len, &info), KVO_SUCCESS);
    // Five details were requested and four come back: KVO_DESTINATION_INFO_NAME is cleared.
    // Comparing the whole word also catches a bit set without cause.
    EXPECT_EQ(info.flags, static_cast<uint32_t>(KVO_DESTINATION_INFO_FROM | KVO_DESTINATION_INFO_TO |
                                                KVO_DESTINATION_INFO_INDEX | KVO_DESTINATION_INFO_TTL));
    EXPECT_TRUE(kvo_sockaddr_equal(&info.from, &tx_addr));
    EXPECT_TRUE(kvo_sockaddr_is_loopback(&info.to));
    // The destination is reported as an address only. Its port stays 0 although the datagram was
    // sent to the nonzero port of rx_addr.
    EXPECT_EQ(kvo_sockaddr_port(&info.to), 0);
    // Interface indexes start at 1, so 0 would mean that none was reported.
    EXPECT_GT(info.index, 0u);
    // 64 is the usual Linux default TTL, and loopback delivery passes no router that would lower
    // it.
    EXPECT_EQ(info.ttl, 64);
}

TEST(KvoSocket, Options)
{
    Sock sock;
    kvo_sockaddr_t a;
    bind_loopback(sock, &a);
    int value = 0;
    socklen_t vlen = sizeof value;

    // Flags enable only on exactly 1.
    struct Case {
        kvo_error_t (*set)(kvo_socket_t, kvo_bool_t);
        int level, name;
    } cases[] = {{kvo_socket_set_reuse_address, SOL_SOCKET, SO_REUSEADDR},
                 {kvo_socket_set_broadcast, SOL_SOCKET, SO_BROADCAST},
                 {kvo_socket_set_multicast_all, IPPROTO_IP, IP_MULTICAST_ALL},
                 {kvo_socket_set_reuse_port, SOL_SOCKET, SO_REUSEPORT}};
    for (const Case &c : cases) {
        kvo_error_t err = c.set(sock.s, 1);
        // The skip needs both this error and the environment variable. Without the variable, an
        // unsupported option fails the ASSERT below.
        if (err == KVO_ERR_NOPROTOOPT && std::getenv("TARVO_EMULATED"))
            continue; // qemu-user does not translate every socket option
        ASSERT_EQ(err, KVO_SUCCESS);
        vlen = sizeof value;
        getsockopt(sock.s, c.level, c.name, &value, &vlen);
        EXPECT_NE(value, 0) << c.name;
        // The option is on at this point, so reading 0 afterwards proves that passing 2 switched
        // it off and was not merely ignored.
        ASSERT_EQ(c.set(sock.s, 2), KVO_SUCCESS);
        vlen = sizeof value;
        getsockopt(sock.s, c.level, c.name, &value, &vlen);
        EXPECT_EQ(value, 0) << c.name;
    }
    EXPECT_EQ(kvo_socket_set_reuse_address(-1, 1), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_socket_set_broadcast(-1, 1), KVO_ERR_BADF); // left to the system call
    ASSERT_EQ(kvo_socket_set_multicast_loopback(sock.s, 0), KVO_SUCCESS);
    // Starts at 1 so that the 0 expected below must have come from getsockopt.
    unsigned char loop = 1;
    vlen = sizeof loop;
    getsockopt(sock.s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, &vlen);
    EXPECT_EQ(loop, 0);
    EXPECT_EQ(kvo_socket_set_multicast_loopback_disable(sock.s), KVO_ERR_NOTSUPPORTED);

    ASSERT_EQ(kvo_socket_set_recv_buffer_size(sock.s, 65536), KVO_SUCCESS);
    uint32_t size = 0;
    ASSERT_EQ(kvo_socket_get_recv_buffer_size(sock.s, &size), KVO_SUCCESS);
    // Linux doubles the requested size for its own bookkeeping, so 65536 may read back as 131072.
    // Hence a lower bound and not equality.
    EXPECT_GE(size, 65536u);
    ASSERT_EQ(kvo_socket_set_send_buffer_size(sock.s, 65536), KVO_SUCCESS);
    ASSERT_EQ(kvo_socket_get_send_buffer_size(sock.s, &size), KVO_SUCCESS);
    EXPECT_GE(size, 65536u);
    EXPECT_EQ(kvo_socket_set_multicast_ttl(sock.s, 4), KVO_SUCCESS);
    EXPECT_EQ(kvo_socket_set_tos_and_priority(sock.s, 0x10, 3), KVO_SUCCESS);
    EXPECT_EQ(kvo_socket_set_tos(-1, 0x10), KVO_ERR_BADF); // the system call judges the descriptor
    kvo_utime_t timeout{0, 250000};
    EXPECT_EQ(kvo_socket_set_recv_timeout(sock.s, &timeout), KVO_SUCCESS);

    // Membership needs a multicast group; refused before any system call.
    uint32_t unicast = htonl(0xc0a80001);
    EXPECT_EQ(kvo_socket_add_membership(sock.s, unicast, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_socket_connect_datagram_on_interface(&sock.s, &a, nullptr), KVO_ERR_NOTSUPPORTED);
}

TEST(KvoSocket, WaitForRead)
{
    Sock a, b, tx;
    kvo_sockaddr_t a_addr, b_addr, tx_addr;
    bind_loopback(a, &a_addr);
    bind_loopback(b, &b_addr);
    bind_loopback(tx, &tx_addr);
    size_t len = 1;
    // Only b gets a datagram, so exactly one of the two sockets waited on is ready.
    ASSERT_EQ(kvo_socket_sendto(tx.s, "x", &len, &b_addr), KVO_SUCCESS);
    kvo_socket_t set[2] = {a.s, b.s};
    ASSERT_EQ(kvo_sockets_wait_for_read(set, 2, nullptr), KVO_SUCCESS);
    // The wait rewrites the caller's array: entries that are not ready become -1 and ready ones
    // keep their descriptor. The array must be filled again before another wait.
    EXPECT_EQ(set[0], -1);
    EXPECT_EQ(set[1], b.s);

    kvo_utime_t short_wait{0, 1000};
    EXPECT_EQ(kvo_socket_wait_for_read(a.s, &short_wait), KVO_ERR_TIMEDOUT);
    kvo_socket_t bad[1] = {1024};
    EXPECT_EQ(kvo_sockets_wait_for_read(bad, 1, &short_wait), KVO_ERR_INVALIDPARAMETER);
}

// A datagram longer than the buffer is reported by every receive, never handed over as its first
// bytes alone; one that fits exactly is read; a peek and a stream read are not cut datagrams.
TEST(KvoSocket, DatagramLongerThanTheBufferIsReported)
{
    Sock rx, tx;
    kvo_sockaddr_t rx_addr, tx_addr;
    bind_loopback(rx, &rx_addr);
    bind_loopback(tx, &tx_addr);
    ASSERT_EQ(kvo_socket_set_recv_destination(rx.s, 1), KVO_SUCCESS);
    const std::string big(100, 'x');
    // The three receive calls differ in their parameters. Lambdas without captures convert to one
    // function pointer type, so the same loop can drive them.
    const struct {
        const char *what;
        kvo_error_t (*receive)(kvo_socket_t, char *, size_t *);
    } receives[] = {
        {"recv", [](kvo_socket_t s, char *b, size_t *n) { return kvo_socket_recv(s, b, n); }},
        {"recvfrom",
         [](kvo_socket_t s, char *b, size_t *n) {
             kvo_sockaddr_t from;
             return kvo_socket_recvfrom(s, b, n, &from);
         }},
        {"recv_destination",
         [](kvo_socket_t s, char *b, size_t *n) {
             kvo_destination_info_t info{};
             info.flags = KVO_DESTINATION_INFO_FROM | KVO_DESTINATION_INFO_INDEX;
             return kvo_socket_recv_destination(s, b, n, &info);
         }},
    };
    for (const auto &r : receives) {
        SCOPED_TRACE(r.what);
        // The datagram has 100 bytes: a size of 100 is the exact fit that must succeed, and 10 is
        // the short buffer that must be reported.
        for (size_t size : {size_t{100}, size_t{10}}) {
            size_t len = big.size();
            ASSERT_EQ(kvo_socket_sendto(tx.s, big.data(), &len, &rx_addr), KVO_SUCCESS);
            char buf[100];
            len = size;
            // The peek gets its own length, leaving len at 10 for the real receive. It succeeds on
            // the same datagram that the receive then reports as truncated.
            if (size == 10) {
                size_t peek = size;
                EXPECT_EQ(kvo_socket_recv_peek_no_wait(rx.s, buf, &peek), KVO_SUCCESS);
            }
            EXPECT_EQ(r.receive(rx.s, buf, &len), size == 100 ? KVO_SUCCESS : KVO_ERR_TRUNCATED);
            // After a truncated receive len is 10, the size of the buffer, and not the 100 bytes
            // that were sent.
            EXPECT_EQ(len, size);
        }
    }
    kvo_socket_t pair[2];
    // A stream has no message boundaries: reading 3 of 6 bytes leaves the other 3 queued. Nothing
    // is lost, so the short read is a success.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    size_t len = 6;
    ASSERT_EQ(kvo_socket_send(pair[0], "abcdef", &len), KVO_SUCCESS);
    char part[3];
    len = sizeof part;
    EXPECT_EQ(kvo_socket_recv(pair[1], part, &len), KVO_SUCCESS);
    EXPECT_EQ(len, 3u);
    close(pair[0]);
    close(pair[1]);
}

TEST(KvoSocket, PairAndNoSigpipe)
{
    kvo_socket_t pair[2];
    ASSERT_EQ(kvo_socket_pair(pair), KVO_SUCCESS);
    // Closing one end first makes the send below hit a broken connection, where an unguarded write
    // on a stream socket would raise SIGPIPE.
    close(pair[1]);
    size_t len = 1;
    // The peer is gone: an error, not a signal that ends the process.
    EXPECT_NE(kvo_socket_send(pair[0], "x", &len), KVO_SUCCESS);
    close(pair[0]);
}

} // namespace
