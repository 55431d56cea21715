// The console's command line: what each option sets, the arguments that end in the usage and exit
// status 1, the password kept off the command line, and the exit status rule.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "zr_test.h"

using routecon_test::captured;
using routecon_test::matches_golden;

namespace {

struct Args {
    std::vector<std::string> text;
    std::vector<char *> argv;

    explicit Args(std::vector<std::string> args) : text(std::move(args))
    {
        text.insert(text.begin(), "routecon");
        for (auto &t : text)
            argv.push_back(t.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(text.size()); }
};

bool parse(zr_test_t *console, std::vector<std::string> args)
{
    Args a(std::move(args));
    zr_test_init(console);
    return zr_test_parse_args(console, a.argc(), a.argv.data());
}

TEST(RouteconArgs, RefusedArgumentsPrintTheUsageAndExitWithOne)
{
    const std::vector<std::vector<std::string>> refused = {
        {"-x"},
        {"-ii=0"},
        {"-i="},
        {"-p="},
        {"-u=yes"},
        {"--zdm", "--zdm"},
        {"--zdm=nohostport"},
        {"--domain=" + std::string(99, 'd')},
        {"-q", "amp"}, // an unknown option before the device
        // Mended: an unreadable address used to become 255.255.255.255, ports were cut to 16 bits,
        // and "-", "--" or an empty key abbreviated --zdm.
        {"-a=bad"},
        {"-a=10.0.0.300"},
        {"-p=70000"},
        {"-p=65536"},
        {"-p=12ab"},
        // Mended too: numbers read by atoi or strtoul, which took "4x" as 4, "x" as 0 and "-1" as
        // the largest value.
        {"-h=x"},
        {"-h=-1"},
        {"-h= -1"},
        {"-h=+"},
        {"-h= "},
        {"-r=4x"},
        {"-r=4 "},
        {"-r=+-4"},
        {"-r=2147483648"},
        {"-ii=3x"},
        {"-ii=-3"},
        {"-ii= 0"},
        {"-target=0x1Fz"},
        {"-target=0x"},
        {"-target=0x100000001"},
        {"-target=4294967296"},
        {"-target=-1"},
        {"--zdm=h:70000"},
        {"-"},
        {"--"},
        {"--=h:1"},
    };
    for (const auto &args : refused) {
        Args a(args);
        int status = -1;
        const std::string out = captured([&] { status = zr_test_main(a.argc(), a.argv.data()); });
        EXPECT_EQ(status, 1) << args[0];
        EXPECT_NE(out.find("\nUsage: routecon OPTIONS [DEVICE]\n  OPTIONS are\n"), std::string::npos)
            << args[0];
    }
}

TEST(RouteconArgs, UsageText)
{
    const std::string out = captured([] { zr_test_usage("routecon"); });
    EXPECT_TRUE(matches_golden("usage.txt", out));
}

TEST(RouteconArgs, OptionsFillTheRecord)
{
    zr_test_t c;
    ASSERT_TRUE(parse(&c, {"-h=5", "-r=4", "-ii=3", "-i=" + std::string(70, 'e'), "-i=eth9", "-a=10.0.0.7",
                           "-a=10.0.0.8", "-a=10.0.0.9", "-u=false", "-p=4455", "-target=0x1F",
                           "device-with-a-name-longer-than-31", "-x"}));
    EXPECT_EQ(c.num_handles, 5);
    EXPECT_EQ(c.request_limit, 4);
    ASSERT_EQ(c.num_interfaces, 2); // the third interface is ignored
    EXPECT_EQ(c.interfaces[0].kind, static_cast<uint32_t>(ZR_TEST_INTERFACE_BY_INDEX));
    EXPECT_EQ(c.interfaces[0].index, 3u);
    EXPECT_EQ(c.interfaces[1].kind, static_cast<uint32_t>(ZR_TEST_INTERFACE_BY_NAME));
    EXPECT_EQ(std::string(c.interfaces[1].name), std::string(62, 'e'));
    ASSERT_EQ(c.num_addresses, 2);
    EXPECT_EQ(c.addresses[0], inet_addr("10.0.0.7"));
    EXPECT_EQ(c.addresses[1], inet_addr("10.0.0.8"));
    EXPECT_FALSE(c.auto_update);
    EXPECT_EQ(c.local_port, 4455);
    EXPECT_EQ(c.domain_routing_id, 31u);
    EXPECT_EQ(std::string(c.device_name), "device-with-a-name-longer-than-");

    // What atoi and strtoul take stays taken: leading blanks, a '+', C notation for the routing id,
    // and 0 where it leaves a field unset.
    using Field = uint32_t (*)(const zr_test_t &);
    const Field handles = [](const zr_test_t &t) { return static_cast<uint32_t>(t.num_handles); };
    const Field requests = [](const zr_test_t &t) { return static_cast<uint32_t>(t.request_limit); };
    const Field port = [](const zr_test_t &t) { return static_cast<uint32_t>(t.local_port); };
    const Field target = [](const zr_test_t &t) { return t.domain_routing_id; };
    const struct {
        std::string arg;
        Field field;
        uint32_t value;
    } numbers[] = {
        {"-h= 4", handles, 4},
        {"-h=0", handles, 0},
        {"-r=+4", requests, 4},
        {"-r=\t 2147483647", requests, 2147483647},
        {"-p=0", port, 0},
        {"-p= +80", port, 80},
        {"-p=65535", port, 65535},
        {"-target=0", target, 0},
        {"-target= +017", target, 15},
        {"-target=0xFFFFFFFF", target, 0xFFFFFFFFu},
        {"-target=4294967295", target, 0xFFFFFFFFu},
    };
    for (const auto &n : numbers) {
        ASSERT_TRUE(parse(&c, {n.arg})) << n.arg;
        EXPECT_EQ(n.field(c), n.value) << n.arg;
    }
    ASSERT_TRUE(parse(&c, {"-ii= +7"}));
    ASSERT_EQ(c.num_interfaces, 1);
    EXPECT_EQ(c.interfaces[0].index, 7u);

    // Interface checks stop once two are given; the device name ends the examination.
    ASSERT_TRUE(parse(&c, {"-i=a", "-i=b", "-i=", "-ii=0", "mydev", "--zdm=nohostport"}));
    EXPECT_EQ(std::string(c.device_name), "mydev");
    EXPECT_TRUE(c.auto_update);
}

TEST(RouteconArgs, DomainOptionsAndThePassword)
{
    unsetenv(ZR_TEST_PASSWORD_ENV);
    zr_test_t c;
    Args a({"--zdm=zdm.test:8999", "--us=operator", "--pass=s3cret", "--domain=Studio", "amp"});
    zr_test_init(&c);
    ASSERT_TRUE(zr_test_parse_args(&c, a.argc(), a.argv.data()));
    EXPECT_TRUE(c.zdm.connect);
    EXPECT_EQ(std::string(c.zdm.address.host), "zdm.test");
    EXPECT_EQ(c.zdm.address.port, 8999);
    EXPECT_EQ(std::string(c.zdm.username), "operator");
    EXPECT_EQ(std::string(c.zdm.password), "s3cret");
    EXPECT_EQ(std::string(c.zdm.domain), "Studio");
    // Once copied, the password no longer shows in the process's command line.
    EXPECT_EQ(std::string(a.argv[3]), "--pass=******");

    // From the environment when the command line has none; the command line wins.
    setenv(ZR_TEST_PASSWORD_ENV, "from-env", 1);
    ASSERT_TRUE(parse(&c, {"--zdm", "--user=u"}));
    EXPECT_EQ(std::string(c.zdm.password), "from-env");
    ASSERT_TRUE(parse(&c, {"--pass=given"}));
    EXPECT_EQ(std::string(c.zdm.password), "given");
    // A password that does not fit is refused rather than cut.
    setenv(ZR_TEST_PASSWORD_ENV, std::string(100, 'p').c_str(), 1);
    EXPECT_FALSE(parse(&c, {"--zdm"}));
    unsetenv(ZR_TEST_PASSWORD_ENV);
}

TEST(RouteconArgs, ExitStatus)
{
    struct Case {
        kvo_error_t result;
        bool unanswered;
        int status;
    };
    const Case cases[] = {
        {KVO_SUCCESS, false, 0}, // answered, or nothing was asked
        {KVO_SUCCESS, true, 1},  // the device never answered what was sent
        {KVO_ERR_NOTFOUND, false, KVO_ERR_NOTFOUND},
        {KVO_ERR_NOTFOUND, true, KVO_ERR_NOTFOUND},
        {ZR_ERR_INVALID_HANDLE, false, 1}, // 256 has a zero low byte
        {ZR_ERR_CAPABILITIES_CHANGED, false, 320 & 0xFF},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zr_test_exit_status(c.result, c.unanswered), c.status) << c.result << " " << c.unanswered;
}

} // namespace
