// The DNS-SD client library in the board reaches the board's own avahi-daemon through the
// private system bus and finds, resolves and addresses a service that a peer publishes.
#include "testlab/testlab.h"

#include <gtest/gtest.h>

#include <dns_sd.h>

#include <arpa/inet.h>
#include <sys/select.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Takes the DNS-SD client through browse, resolve and address query, each step using what the one
// before it found. Found is the state they share: it goes to every call as the context pointer,
// the callback fills in its part and sets done, and pump serves the library's socket until that
// happens. Callbacks run inside DNSServiceProcessResult on the test's own thread, so no locking is
// needed.
struct Found {
    std::string name, type, domain;
    std::string target;
    uint16_t port = 0;
    // The record as sent, each item led by a length byte: txtvers=2 is a byte of value 9 and then
    // nine characters.
    std::string txt;
    std::string address;
    bool done = false;
};

// Processes results of ref until found.done or 20 s pass.
bool pump(DNSServiceRef ref, Found &found)
{
    // The same Found serves all three steps, so a flag left from the previous one would end this
    // wait at once.
    found.done = false;
    const int fd = DNSServiceRefSockFD(ref);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!found.done && std::chrono::steady_clock::now() < end) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(fd, &rd);
        // Set up anew each round, like the descriptor set, because select may change both. The 200
        // ms bound how late the deadline is noticed.
        timeval tv{0, 200000};
        // DNSServiceProcessResult blocks when nothing has arrived, so it is called only once the
        // socket is readable.
        if (select(fd + 1, &rd, nullptr, nullptr, &tv) > 0 &&
            DNSServiceProcessResult(ref) != kDNSServiceErr_NoError)
            return false;
    }
    return found.done;
}

// Takes only additions; removals and errors leave done unset, so pump keeps waiting. The strings
// are copied because the library's pointers last only for the callback.
void on_browse(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType err, const char *name,
               const char *type, const char *domain, void *ctx)
{
    auto &f = *static_cast<Found *>(ctx);
    if (err != kDNSServiceErr_NoError || !(flags & kDNSServiceFlagsAdd))
        return;
    f.name = name;
    f.type = type;
    f.domain = domain;
    f.done = true;
}

void on_resolve(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType err, const char *,
                const char *target, uint16_t port, uint16_t txt_len, const unsigned char *txt, void *ctx)
{
    auto &f = *static_cast<Found *>(ctx);
    if (err != kDNSServiceErr_NoError)
        return;
    f.target = target;
    // The library hands over the port in network order. Port 4440 is 0x1158, which a little-endian
    // host would otherwise read as 0x5811, or 22545.
    f.port = ntohs(port);
    // Copied by length, since the data has no terminator and may contain zero bytes.
    f.txt.assign(reinterpret_cast<const char *>(txt), txt_len);
    f.done = true;
}

// Accepts only IPv4 records of exactly four bytes, because inet_ntop reads that many without being
// told the length.
void on_record(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType err, const char *,
               uint16_t rrtype, uint16_t, uint16_t len, const void *rdata, uint32_t, void *ctx)
{
    auto &f = *static_cast<Found *>(ctx);
    if (err != kDNSServiceErr_NoError || rrtype != kDNSServiceType_A || len != 4)
        return;
    char buf[INET_ADDRSTRLEN];
    f.address = inet_ntop(AF_INET, rdata, buf, sizeof buf);
    f.done = true;
}

} // namespace

TEST(LabDnssd, BoardClientBrowsesResolvesAndAddressesPeerService)
{
    testlab::TempDir dir;
    testlab::Options o;
    o.board_avahi = true;
    // Only the outer run writes the file, as it is the one that publishes. The number 1 in the
    // pair selects peer1.
    if (!testlab::inside()) {
        o.published = {{1, testlab::write_service_file(dir.path(), "peer-device", "_davoruzi-zrc._udp", 4440,
                                                       {"txtvers=2", "id=0001"})}};
    }
    TESTLAB_RUN_IN_BOARD(o);

    Found f;
    DNSServiceRef browse = nullptr;
    // Interface 0 means any interface, and the null domain leaves the choice to the library.
    ASSERT_EQ(kDNSServiceErr_NoError,
              DNSServiceBrowse(&browse, 0, 0, "_davoruzi-zrc._udp", nullptr, on_browse, &f));
    ASSERT_TRUE(pump(browse, f)) << "no browse result";
    DNSServiceRefDeallocate(browse);
    EXPECT_EQ("peer-device", f.name);
    EXPECT_EQ("local.", f.domain);

    DNSServiceRef resolve = nullptr;
    // Name, type and domain go back exactly as the browse reported them, as the resolve call
    // expects.
    ASSERT_EQ(kDNSServiceErr_NoError, DNSServiceResolve(&resolve, 0, 0, f.name.c_str(), f.type.c_str(),
                                                        f.domain.c_str(), on_resolve, &f));
    ASSERT_TRUE(pump(resolve, f)) << "no resolve result";
    DNSServiceRefDeallocate(resolve);
    EXPECT_EQ(testlab::lab_name() + "-peer1.local.", f.target);
    EXPECT_EQ(4440, f.port);
    // A search, because length bytes and other items surround the text.
    EXPECT_NE(std::string::npos, f.txt.find("txtvers=2"));

    DNSServiceRef query = nullptr;
    ASSERT_EQ(kDNSServiceErr_NoError, DNSServiceQueryRecord(&query, 0, 0, f.target.c_str(), kDNSServiceType_A,
                                                            kDNSServiceClass_IN, on_record, &f));
    ASSERT_TRUE(pump(query, f)) << "no address record";
    DNSServiceRefDeallocate(query);
    EXPECT_EQ(testlab::peer_addr(1), f.address);
}
