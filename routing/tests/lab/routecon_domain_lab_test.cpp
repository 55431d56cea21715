// routecon in a managed domain: it logs in to the domain-manager simulator (HTTPS identify and login,
// the framed TLS session with its domain list), makes the preferred domain current and reaches the
// simulated device through the manager, which relays the routing-control packets: by routing id
// (-target=N) and by name (a domain lookup). The password comes from the environment.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "console_fixture.h"
#include "program.h"
#include "tarvo_device_sim.h"
#include "zdm_sim.h"

using routecon_test::mask_pointers;
using routecon_test::ProgramRun;
using routecon_test::run_program;

namespace {

// Runs routecon against a simulated device that is reached through a simulated domain manager, and
// checks its output and the manager's log. The fixture starts the device first, because the
// manager's script needs the device's port, and then adds the login route, which needs the
// manager's own port. The tests cover opening by routing id, opening by name, and a preferred
// domain that is not offered. This id ties the manager's device entry to the -target argument and
// to the relay log entry.
constexpr int kRoute = 77;

// Builds the manager's script: a reply to the hello frame, the domain list in reply to the
// handshake, and one device whose control packets are relayed to device_port on the loopback
// address.
std::string frames_script(uint16_t device_port)
{
    // This JSON is sent as a text value inside the outer JSON, so its quotes carry backslashes;
    // the raw literals pass them on unchanged.
    const std::string list =
        R"({\"type\":\"domain_list\",\"domainItems\":[{\"id16\":7,\"uuid\":\"0102030405060708090a0b0c0d0e0f10\",)"
        R"(\"name\":\"Studio\",\"ptpV1SubdomainName\":\"_DFLT\",\"policyFlags\":12,\"accessPolicy\":3,)"
        R"(\"capabilityMask\":{\"capCount\":1,\"caps\":\"00\",\"validCaps\":\"00\"}}]})";
    return std::string(R"({"tls":{"name":"leaf"},"https":{"routes":{}},"on_frame":[)") +
           R"({"type":7,"contains":"\"hello\"","actions":[{"send":{"type":7,"text":"{\"type\":\"hello_response\"}","nul":true}}]},)" +
           R"({"type":7,"contains":"handshake","actions":[{"send":{"type":7,"text":")" + list +
           R"(","nul":true}}]}],"domain":{"devices":[{"name":"stage-amp","route":)" + std::to_string(kRoute) +
           R"(,"adverts":[{"type":"_davoruzi-zrc._udp","port":4440,"txt":["zrcp_vers=2.8.13","router_vers=4.2.1"]}],)"
           R"("zrcp":{"addr":"127.0.0.1","port":)" +
           std::to_string(device_port) + "}}]}}";
}

// Holds both simulators for one test. Members are destroyed in reverse order, so the manager goes
// before the device it relays to.
class RouteconDomain : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string err;
        device = tarvo_sim::DeviceSim::start(
            R"({"devices": [{"name": "stage-amp", "tx_channel_count": 2, "rx_channel_count": 2,
                "tx_channels": {"1": {"name": "Left"}}, "rx_channels": {"1": {"name": "In-A"}}}]})",
            &err);
        // A failed assertion leaves SetUp at once, so the device is not dereferenced below when it
        // did not start.
        ASSERT_TRUE(device) << err;
        zdm = std::make_unique<zdmsim::Simulator>(frames_script(device->devices().at(0).port));
        // servicePort sends the program from the HTTPS login to the framed session on the same
        // simulator. That port is known only once the simulator exists, so the route is added by a
        // control command.
        const std::string routes =
            std::string(R"({"cmd":"script","script":{"https":{"routes":{"GET /zapi":{"json":["v2"]},)") +
            R"("POST /zapi/v2/login":{"json":{"authToken":"tok-1","servicePort":)" +
            std::to_string(zdm->port()) + R"(,"serviceProtocolVersions":[2],"devicePort":8001}}}}}})";
        ASSERT_EQ(zdm->control(routes), "{\"ok\":true}");
    }

    // Runs the program with the manager's address, user and domain as arguments, while the
    // certificate bundle and the password go in through the environment.
    ProgramRun routecon(const std::string &device_argument, const std::string &domain = "Studio")
    {
        return run_program(
            {ROUTECON_PROGRAM, "--zdm=localhost:" + std::to_string(zdm->httpsPort()), "--user=op",
             "--domain=" + domain, device_argument},
            {"CURL_CA_BUNDLE=" + zdm->certDir() + "/bundle.pem", "TARVO_ZDM_PASSWORD=pw-from-env"});
    }

    std::unique_ptr<tarvo_sim::DeviceSim> device;
    std::unique_ptr<zdmsim::Simulator> zdm;
};

TEST_F(RouteconDomain, ByRoutingIdThroughTheManager)
{
    const ProgramRun run = routecon("-target=" + std::to_string(kRoute));
    const std::string out = mask_pointers(run.out);
    EXPECT_EQ(run.status, 0) << out;
    EXPECT_NE(out.find("Connecting to Domain Manager using credentials provided\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Connected to Domain Manager\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Set current domain to 'Studio'"), std::string::npos) << out;
    // The id is printed in hexadecimal: 77 is 4 * 16 + 13, so 0x4d. A changed kRoute needs a new
    // text here.
    EXPECT_NE(out.find("  Domain Routing Id: 0x0000004d.0\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" TX Channels for device stage-amp:\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  au.1   Left "), std::string::npos) << out;
    // The password went to the login request and is printed nowhere.
    EXPECT_TRUE(zdm->waitForLog({"\"event\":\"https_request\"", "pw-from-env"}));
    EXPECT_EQ(run.out.find("pw-from-env"), std::string::npos);
    // Every routing-control request went through the manager.
    EXPECT_TRUE(zdm->waitForLog({"\"event\":\"relay\"", "\"dir\":\"out\"", "\"route\":77"}));
}

TEST_F(RouteconDomain, ByNameThroughADomainLookup)
{
    // No routing id is given, so the program has to get it from the manager; the log check at the
    // end confirms that a request for this name was made.
    const ProgramRun run = routecon("stage-amp");
    const std::string out = mask_pointers(run.out);
    EXPECT_EQ(run.status, 0) << out;
    EXPECT_NE(out.find(" RX Channels for device stage-amp:\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  au.1   In-A "), std::string::npos) << out;
    EXPECT_TRUE(zdm->waitForLog({"\"op\":\"0x2009\"", "\"kind\":\"request\"", "\"name\":\"stage-amp\""}));
}

// The manager's list offers just "Studio", so asking for "Missing" must leave the program in ADHOC
// with the device unopened.
TEST_F(RouteconDomain, PreferredDomainNotAvailable)
{
    const ProgramRun run = routecon("stage-amp", "Missing");
    EXPECT_EQ(run.status, 0) << run.out; // nothing was opened, so nothing was asked
    EXPECT_NE(run.out.find("WARNING: Domain 'Missing' not available\n"), std::string::npos) << run.out;
    // Searched as one string, so the two warnings must follow each other directly.
    EXPECT_NE(run.out.find("\nWARNING: Current domain set to ADHOC\n"
                           "WARNING: Unable to open the device as requested domain is not available\n"),
              std::string::npos)
        << run.out;
    // These absence checks show that the program neither tried the connection nor printed a
    // channel table after the warnings.
    EXPECT_EQ(run.out.find("Opening connection"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("RX Channels"), std::string::npos) << run.out;
}

} // namespace
