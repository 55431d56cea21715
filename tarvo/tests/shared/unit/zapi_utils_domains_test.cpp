// Domain options and domain texts of the shared utilities.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zapi_utils.h"

namespace {

// Checks how domain options are parsed, how domain information is written as text and how a socket
// set takes descriptors. The option tests mostly go through offer, which hands one argument to the
// parser and returns the consumed count beside the result code. The configuration is passed by
// reference and keeps its values between calls, so the order of offers within a test matters.
struct Parsed {
    int consumed;
    kvo_error_t rc;
};

Parsed offer(zapi_utils_zdm_config_t &c, const char *arg)
{
    // Preset to a value no check expects, so that a parser that leaves rc unwritten fails the
    // comparison even when it consumes nothing.
    kvo_error_t rc = 12345;
    const int consumed = zapi_utils_zdm_config_parse_one(&c, arg, &rc);
    return {consumed, rc};
}

TEST(ZdmOptions, ZdmWithAddressSetsHostPortAndConnect)
{
    zapi_utils_zdm_config_t c{};
    Parsed p = offer(c, "--zdm=h:1");
    EXPECT_EQ(p.consumed, 1);
    EXPECT_EQ(p.rc, KVO_SUCCESS);
    EXPECT_TRUE(c.connect);
    EXPECT_STREQ(c.address.host, "h");
    EXPECT_EQ(c.address.port, 1);

    p = offer(c, "--zdm");
    EXPECT_EQ(p.consumed, 1);
    EXPECT_EQ(p.rc, KVO_ERR_INVALIDPARAMETER) << "a second --zdm";
}

TEST(ZdmOptions, PortAboveSixteenBitsIsRefused)
{
    zapi_utils_zdm_config_t c{};
    // Cut to 16 bits, 70000 would become 4464; the port must stay 0 instead.
    EXPECT_EQ(offer(c, "--zdm=zdm.local:70000").rc, KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(c.address.port, 0);
    zapi_utils_zdm_config_t top{};
    EXPECT_EQ(offer(top, "--zdm=zdm.local:65535").rc, KVO_SUCCESS);
    EXPECT_EQ(top.address.port, 65535);
}

TEST(ZdmOptions, EachOptionAbbreviatedOrNotAndItsFailures)
{
    struct Case {
        const char *arg;
        int consumed;
        kvo_error_t rc;
    };
    // Consumed 1 with an error means a known option with a bad value; consumed 0 with success
    // leaves the argument to others. Names may be shortened, as --zd is, but not lengthened, as
    // --zdmx is.
    const Case cases[] = {
        {"--zd=host:8999", 1, KVO_SUCCESS},
        {"--zdm=nohostport", 1, KVO_ERR_INVALIDPARAMETER},
        {"--us=alice", 1, KVO_SUCCESS},
        {"--user", 1, KVO_ERR_INVALIDPARAMETER},
        {"--user=", 1, KVO_ERR_INVALIDPARAMETER},
        {"--pass=secret", 1, KVO_SUCCESS},
        {"--dom=studio", 1, KVO_SUCCESS},
        {"--domain=", 1, KVO_SUCCESS},
        {"--zdmx", 0, KVO_SUCCESS},
        {"--verbose", 0, KVO_SUCCESS},
        {"=value", 0, KVO_SUCCESS},
        {"-", 0, KVO_SUCCESS},
        {"--", 0, KVO_SUCCESS},
        {"--=h:1", 0, KVO_SUCCESS},
        {"-zdm=h:1", 0, KVO_SUCCESS},
        {"dev1", 0, KVO_SUCCESS},
    };
    for (const auto &k : cases) {
        // A fresh configuration for each row, or the second --zdm row would be refused as a repeat
        // and prove nothing.
        zapi_utils_zdm_config_t c{};
        const Parsed p = offer(c, k.arg);
        EXPECT_EQ(p.consumed, k.consumed) << k.arg;
        EXPECT_EQ(p.rc, k.rc) << k.arg;
    }
    zapi_utils_zdm_config_t c{};
    offer(c, "--us=alice");
    offer(c, "--pa=secret");
    offer(c, "--do=studio");
    EXPECT_STREQ(c.username, "alice");
    EXPECT_STREQ(c.password, "secret");
    EXPECT_STREQ(c.domain, "studio");
    EXPECT_FALSE(c.connect);
}

TEST(ZdmOptions, DomainLongerThan98IsRefusedAndCleared)
{
    zapi_utils_zdm_config_t c{};
    offer(c, "--domain=kept");
    const std::string ok = "--domain=" + std::string(98, 'd');
    EXPECT_EQ(offer(c, ok.c_str()).rc, KVO_SUCCESS);
    EXPECT_EQ(std::strlen(c.domain), 98u);
    const std::string too_long = "--domain=" + std::string(99, 'd');
    // One character over the limit also wipes the 98 characters stored just before, so no old
    // domain survives a refusal.
    EXPECT_EQ(offer(c, too_long.c_str()).rc, KVO_ERR_INVALIDPARAMETER);
    EXPECT_STREQ(c.domain, "");
}

TEST(ZdmOptions, ParseRemovesConsumedArgumentsUpToTheFirstOther)
{
    std::vector<std::string> words = {"routecon", "--zdm=h:9", "--user=u", "dev1", "--pass=p"};
    std::vector<char *> argv;
    for (auto &w : words) {
        argv.push_back(w.data());
    }
    int argc = static_cast<int>(argv.size());
    zapi_utils_zdm_config_t c{};
    // A leftover value shows that parsing clears the configuration first.
    std::strcpy(c.domain, "stale");
    EXPECT_EQ(zapi_utils_zdm_config_parse(&c, &argc, argv.data(), 1, true), 0);
    // Two of five words are taken, leaving 3. The --pass after dev1 stays in argv and the password
    // stays empty, because parsing ends at dev1.
    ASSERT_EQ(argc, 3);
    EXPECT_STREQ(argv[1], "dev1");
    EXPECT_STREQ(argv[2], "--pass=p");
    EXPECT_STREQ(c.username, "u");
    EXPECT_STREQ(c.domain, "");
    EXPECT_STREQ(c.password, "");
}

TEST(DomainText, AdhocNoneAndANamedDomain)
{
    char buf[256];
    tarvo_domain_info_t info{};
    EXPECT_STREQ(zapi_utils_domain_info_to_string(&info, buf, sizeof buf), "NONE");
    std::memset(info.uuid.data, 0xFF, sizeof info.uuid.data);
    EXPECT_STREQ(zapi_utils_domain_info_to_string(&info, buf, sizeof buf), "ADHOC");

    info = tarvo_domain_info_t{};
    for (unsigned i = 0; i < sizeof info.uuid.data; ++i) {
        info.uuid.data[i] = static_cast<uint8_t>(i);
    }
    info.id = 7;
    std::strcpy(info.name, "studio");
    std::strcpy(info.role, "Admin");
    info.access_control_policy_summary = TARVO_ACCESS_POLICY__READ_WRITE;
    std::strcpy(info.clock_subdomain_name.data, "_DFLT");
    EXPECT_STREQ(zapi_utils_domain_info_to_string(&info, buf, sizeof buf),
                 "id=7 name=studio uuid=00010203-0405-0607-0809-0a0b0c0d0e0f role=\"Admin\" "
                 "access_control=READ_WRITE clock_subdomain=_DFLT");
    char small[10];
    // Ten bytes hold nine characters and the terminator, so the text is cut after name.
    EXPECT_STREQ(zapi_utils_domain_info_to_string(&info, small, sizeof small), "id=7 name");
}

TEST(SocketSet, DescriptorsBeyondTheSetAreRefused)
{
    tarvo_sockets_t s;
    tarvo_sockets_clear(&s);
    EXPECT_EQ(tarvo_sockets_add_read(&s, 5), KVO_SUCCESS);
    // n is the highest descriptor plus one, as select expects: 5 gives 6, and the lower 2 leaves
    // it alone.
    EXPECT_EQ(s.n, 6);
    EXPECT_EQ(tarvo_sockets_add_read(&s, 2), KVO_SUCCESS);
    EXPECT_EQ(s.n, 6);
    EXPECT_EQ(tarvo_sockets_add_read(&s, FD_SETSIZE), KVO_ERR_RANGE);
    EXPECT_EQ(tarvo_sockets_add_read(&s, -1), KVO_ERR_RANGE);
    EXPECT_EQ(s.n, 6);
    EXPECT_TRUE(FD_ISSET(5, &s.read_fds));
    EXPECT_TRUE(FD_ISSET(2, &s.read_fds));
}

} // namespace
