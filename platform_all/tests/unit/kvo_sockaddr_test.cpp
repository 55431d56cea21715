// Socket addresses: initialisers, queries, comparisons, text forms and unique local paths.

#include "kvo_sockaddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Builds IPv4 and local (Unix) socket addresses through the different initialisers and checks what
// the queries, comparisons and text functions say about them. The IPv4 helper here serves the
// comparison, text and path tests. Many expectations sit on a boundary: one byte or one address
// further gives the other result. The path tests touch the real file system under /tmp and change
// the working directory for a while, so they remove the placeholder files and go back afterwards.
kvo_sockaddr_t inet(const char *host, uint16_t port)
{
    kvo_sockaddr_t a;
    // A gtest ASSERT returns without a value, so a helper that returns an address has to use
    // EXPECT.
    EXPECT_EQ(kvo_sockaddr_init(&a, KVO_AF_INET, host, port), KVO_SUCCESS);
    return a;
}

TEST(KvoSockaddr, Initialisers)
{
    kvo_sockaddr_t a;
    // The outcomes differ on purpose: a known family that is not offered gives "not supported",
    // while an unspecified family or a malformed host gives "invalid parameter".
    EXPECT_EQ(kvo_sockaddr_init(&a, KVO_AF_INET6, "1.2.3.4", 1), KVO_ERR_NOTSUPPORTED);
    EXPECT_EQ(kvo_sockaddr_init(&a, KVO_AF_UNSPEC, "1.2.3.4", 1), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_sockaddr_init(&a, KVO_AF_INET, "1.2.3.x", 1), KVO_ERR_INVALIDPARAMETER);
    // A failed initialisation leaves the length at 0, so the address does not look filled in.
    EXPECT_EQ(a.len, 0);
    EXPECT_EQ(kvo_sockaddr_init_unspec(&a, KVO_AF_UNIX, 5), KVO_ERR_NOTSUPPORTED);
    ASSERT_EQ(kvo_sockaddr_init_unspec(&a, KVO_AF_INET, 5), KVO_SUCCESS);
    EXPECT_TRUE(kvo_sockaddr_is_zero_addr(&a));
    // 16 is the size of an IPv4 sockaddr_in.
    EXPECT_EQ(a.len, 16);
    EXPECT_EQ(kvo_sockaddr_port(&a), 5);
    EXPECT_EQ(kvo_sockaddr_port_netorder(&a), htons(5));

    ASSERT_EQ(kvo_sockaddr_init_loopback(&a, KVO_AF_INET, 4440), KVO_SUCCESS);
    EXPECT_TRUE(kvo_sockaddr_is_loopback(&a));
    EXPECT_TRUE(kvo_sockaddr_is_local(&a));
    EXPECT_EQ(kvo_sockaddr_init_loopback(&a, KVO_AF_UNIX, 1), KVO_ERR_NOTSUPPORTED);

    kvo_inaddr_t in;
    in.addr8[0] = 239;
    in.addr8[1] = 1;
    in.addr8[2] = 2;
    in.addr8[3] = 3;
    ASSERT_EQ(kvo_sockaddr_init_inaddr(&a, in, 5004), KVO_SUCCESS);
    EXPECT_TRUE(kvo_sockaddr_is_multicast(&a));
    EXPECT_FALSE(kvo_sockaddr_is_multicast(nullptr));

    kvo_sockaddr_init_null(&a);
    EXPECT_TRUE(kvo_sockaddr_is_zero_addr(&a));
    EXPECT_EQ(kvo_sockaddr_port(&a), 0);

    kvo_sockaddr_t u;
    ASSERT_EQ(kvo_sockaddr_init_unix(&u, "/tmp/x"), KVO_SUCCESS);
    // A local address has no port: setting one is refused and reading it gives 0. It counts as
    // local, yet not as loopback, which is kept for network addresses.
    EXPECT_EQ(kvo_sockaddr_set_port(&u, 1), KVO_ERR_AFNOSUPPORT);
    EXPECT_EQ(kvo_sockaddr_port(&u), 0);
    EXPECT_TRUE(kvo_sockaddr_is_local(&u));
    EXPECT_FALSE(kvo_sockaddr_is_loopback(&u));
}

TEST(KvoSockaddr, Multicast)
{
    struct Case {
        const char *addr;
        bool multicast;
    } cases[] = {{"223.255.255.255", false},
                 {"224.0.0.0", true},
                 {"239.255.255.255", true},
                 {"240.0.0.0", false},
                 {"192.168.0.1", false}};
    for (const Case &c : cases) {
        uint32_t a = 0;
        ASSERT_EQ(kvo_inet_aton(c.addr, &a), KVO_SUCCESS);
        EXPECT_EQ(kvo_inaddr_is_multicast(a) != 0, c.multicast) << c.addr;
    }
}

TEST(KvoSockaddr, Equality)
{
    kvo_sockaddr_t a = inet("10.0.0.1", 4440), b = inet("10.0.0.1", 4441), c = inet("10.0.0.1", 4440);
    // a and b differ just in the port (4440 and 4441), which the full comparison counts and the
    // address comparison ignores.
    EXPECT_FALSE(kvo_sockaddr_equal(&a, &b));
    EXPECT_TRUE(kvo_sockaddr_addr_equal(&a, &b));
    EXPECT_TRUE(kvo_sockaddr_equal(&a, &c));
    EXPECT_FALSE(kvo_sockaddr_equal(&a, nullptr));

    // An address whose length was never set still compares by family, port and address.
    kvo_sockaddr_t d = inet("10.0.0.2", 4440);
    // With the length gone, a must still differ from d, which has another host with the same port,
    // and still match c.
    a.len = 0;
    EXPECT_FALSE(kvo_sockaddr_equal(&a, &d));
    EXPECT_TRUE(kvo_sockaddr_equal(&a, &c));

    // Two zeroed addresses have identical bytes but no family, and such addresses do not count as
    // equal.
    kvo_sockaddr_t null1, null2;
    std::memset(&null1, 0, sizeof null1);
    std::memset(&null2, 0, sizeof null2);
    EXPECT_FALSE(kvo_sockaddr_equal(&null1, &null2));

    kvo_sockaddr_t u1, u2, u3;
    kvo_sockaddr_init_unix(&u1, "/tmp/one");
    kvo_sockaddr_init_unix(&u2, "/tmp/one");
    kvo_sockaddr_init_unix(&u3, "/tmp/two");
    EXPECT_TRUE(kvo_sockaddr_equal(&u1, &u2));
    EXPECT_FALSE(kvo_sockaddr_equal(&u1, &u3));
    EXPECT_FALSE(kvo_sockaddr_equal(&u1, &a));
    // The address-only comparison gives false for local addresses, even when their paths are the
    // same.
    EXPECT_FALSE(kvo_sockaddr_addr_equal(&u1, &u2));
}

TEST(KvoSockaddr, Text)
{
    char buf[64];
    uint32_t a = 0;
    ASSERT_EQ(kvo_inet_aton("10.0.0.255", &a), KVO_SUCCESS);
    // The text needs 11 bytes with its terminator, yet 15 are refused: the function asks for room
    // for the longest IPv4 text, 15 characters plus the terminator, whatever the address is.
    EXPECT_STREQ(kvo_inet_ntoa(a, buf, 16), "10.0.0.255");
    EXPECT_EQ(kvo_inet_ntoa(a, buf, 15), nullptr);
    ASSERT_EQ(kvo_inet_aton("255.255.255.255", &a), KVO_SUCCESS);
    EXPECT_STREQ(kvo_inet_ntoa(a, buf, 16), "255.255.255.255");
    EXPECT_EQ(kvo_inet_aton("1.2.3.4.5", &a), KVO_ERR_INVALIDPARAMETER);

    kvo_sockaddr_t m = inet("239.1.2.3", 5004);
    EXPECT_STREQ(kvo_sockaddr_to_string(&m, buf, sizeof buf), "239.1.2.3:5004 (len=16)");
    // The host text follows the same 16-byte rule but gives an empty string where kvo_inet_ntoa
    // gives null.
    EXPECT_STREQ(kvo_sockaddr_host_str(&m, buf, 15), "");
    char small[8];
    std::memset(small, 'x', sizeof small);
    // A network address that does not fit becomes an empty string, never a cut one that could pass
    // for another host. The x bytes prove that the terminator was written.
    kvo_sockaddr_to_string(&m, small, sizeof small);
    EXPECT_STREQ(small, "");

    kvo_sockaddr_t u;
    kvo_sockaddr_init_unix(&u, "/tmp/some.sock");
    EXPECT_STREQ(kvo_sockaddr_to_string(&u, buf, sizeof buf), "/tmp/some.sock");
    // A path, unlike a network address, is cut to fit: 8 bytes hold seven characters and the
    // terminator.
    EXPECT_STREQ(kvo_sockaddr_host_str(&u, small, sizeof small), "/tmp/so");
}

TEST(KvoSockaddr, LocalPaths)
{
    kvo_sockaddr_t u;
    // A null path asks for a generated unique one: "/tmp/s" plus six more characters makes 12. The
    // length of 15 adds two bytes of family and one terminator.
    ASSERT_EQ(kvo_sockaddr_init_unix(&u, nullptr), KVO_SUCCESS);
    const char *path = kvo_sockaddr_unix_path(&u);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::strncmp(path, "/tmp/s", 6), 0);
    EXPECT_EQ(std::strlen(path), 12u);
    EXPECT_EQ(u.len, 15);
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0); // the placeholder reserves the name
    EXPECT_TRUE(S_ISREG(st.st_mode));
    unlink(path);

    // A relative path is made absolute with the current directory. That directory belongs to the
    // whole process, so it is saved here and restored below for the other tests.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir("/tmp"), 0);
    EXPECT_EQ(kvo_sockaddr_init_unix(&u, "sock"), KVO_SUCCESS);
    EXPECT_STREQ(kvo_sockaddr_unix_path(&u), "/tmp/sock");
    EXPECT_EQ(u.len, std::strlen("/tmp/sock") + 3);
    ASSERT_EQ(chdir(cwd), 0);

    // sun_path has 108 bytes, so 107 characters and the terminator just fit and the length is 107
    // + 3 = 110. One more character must fail, not be cut to the name of a different socket.
    std::string p107 = "/" + std::string(106, 'a'), p108 = "/" + std::string(107, 'a');
    EXPECT_EQ(kvo_sockaddr_init_unix(&u, p107.c_str()), KVO_SUCCESS);
    EXPECT_EQ(u.len, 110);
    EXPECT_EQ(kvo_sockaddr_init_unix(&u, p108.c_str()), KVO_ERR_TRUNCATED);
    EXPECT_EQ(u.len, 0); // never usable for a bind

    kvo_sockaddr_t in = inet("1.2.3.4", 1);
    EXPECT_EQ(kvo_sockaddr_set_unix_path(&in, "/tmp/x"), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_sockaddr_unix_path(&in), nullptr);

    char buf[32];
    // The generated path has 12 characters here, so 12 bytes fail and 13 succeed. An empty prefix
    // is refused, and a directory that does not exist gives an error of its own.
    EXPECT_EQ(kvo_get_prefixed_unique_unix_path("", buf, sizeof buf), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(kvo_get_prefixed_unique_unix_path("/tmp", buf, 12), KVO_ERR_NOBUFS);
    ASSERT_EQ(kvo_get_prefixed_unique_unix_path("/tmp", buf, 13), KVO_SUCCESS);
    unlink(buf);
    EXPECT_EQ(kvo_get_prefixed_unique_unix_path("/nonexistent-dir", buf, sizeof buf), KVO_ERR_NODATA);
}

TEST(KvoSockaddr, CopyOfSystemAddresses)
{
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(80);
    sin.sin_addr.s_addr = htonl(0x0a000001);
    kvo_sockaddr_t a;
    ASSERT_EQ(kvo_sockaddr_init_struct_sockaddr(&a, reinterpret_cast<struct sockaddr *>(&sin)), KVO_SUCCESS);
    EXPECT_EQ(a.len, 16);
    EXPECT_EQ(kvo_sockaddr_port(&a), 80);

    // A local address is read only up to its path's end: a short source is never over-read
    // (ASan checks the heap block's bounds).
    const char path[] = "/tmp/short";
    // The block ends right after the terminator: 2 bytes of family and 11 of path make 13, far
    // less than a full sockaddr_un. A copy of the whole structure would read past its end.
    size_t size = offsetof(struct sockaddr_un, sun_path) + sizeof path;
    auto *raw = static_cast<char *>(malloc(size));
    sa_family_t fam = AF_UNIX;
    std::memcpy(raw, &fam, sizeof fam);
    std::memcpy(raw + offsetof(struct sockaddr_un, sun_path), path, sizeof path);
    ASSERT_EQ(kvo_sockaddr_init_struct_sockaddr(&a, reinterpret_cast<struct sockaddr *>(raw)), KVO_SUCCESS);
    // The source is freed before the checks, so the result must hold its own copy of the path.
    free(raw);
    EXPECT_STREQ(kvo_sockaddr_unix_path(&a), "/tmp/short");
    EXPECT_EQ(a.len, std::strlen(path) + 3);

    struct sockaddr other {};
    other.sa_family = AF_INET6;
    EXPECT_EQ(kvo_sockaddr_init_struct_sockaddr(&a, &other), KVO_ERR_NOTSUPPORTED);
}

TEST(KvoSockaddr, HostAndDeviceNames)
{
    char name[256];
    EXPECT_EQ(kvo_inet_get_host_name(name, sizeof name), KVO_SUCCESS);
    size_t needed = 0;
    // A null buffer turns the call into a size query, and the size it gives includes the
    // terminator.
    ASSERT_EQ(kvo_inet_get_host_name_2(nullptr, &needed), KVO_SUCCESS);
    EXPECT_EQ(needed, std::strlen(name) + 1);
    char tiny[2];
    // A host name of one character fits in two bytes and would not be truncated, so the check is
    // skipped for it.
    if (needed > 2) {
        EXPECT_EQ(kvo_inet_get_host_name(tiny, sizeof tiny), KVO_ERR_TRUNCATED);
        EXPECT_EQ(std::strlen(tiny), 1u);
    }
    // The length goes in as the buffer size and comes out as the bytes used: five characters plus
    // the terminator make 6, an exact fit. A size of 0 is refused.
    size_t len = 6;
    ASSERT_EQ(kvo_inet_get_default_device_name(name, &len), KVO_SUCCESS);
    EXPECT_STREQ(name, "Tarvo");
    EXPECT_EQ(len, 6u);
    len = 0;
    EXPECT_EQ(kvo_inet_get_default_device_name(name, &len), KVO_ERR_INVALIDPARAMETER);
}

} // namespace
