// Domain browsing end to end: a library instance logs in to the domain-manager simulator over
// HTTPS, opens the TLS session, joins a managed domain, and the browse object's lookups bring the
// simulator's devices and SDP sessions into the tree. Loopback only.

#include "tarvo_domain_handler.h"
#include "zb_browse.h"
#include "zdm_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// The doubled backslashes leave the two characters \r or \n in the text, which are JSON escapes.
// script() pastes this into a JSON string, where a real line break would be invalid.
const char *kSdp = "v=0\\r\\no=- 7 1 IN IP4 10.0.0.9\\r\\ns=Desk\\r\\nc=IN IP4 239.0.0.1/32\\r\\nt=0 0\\r\\n"
                   "m=audio 5004 RTP/AVP 96\\r\\na=rtpmap:96 L24/48000/2\\r\\n";

// A device with a via advert and a router advert (media) whose TXT record is empty when asked:
// that is how the manager says the device no longer routes media.
std::string device_json(const std::string &name, bool router_txt)
{
    // Type and port stay in the advert either way; with router_txt false the txt array is [],
    // which is what makes the media type go.
    const std::string router = std::string(R"({"type":"_davoruzi-zrc._udp","port":4440,"txt":[)") +
                               (router_txt ? R"("txtvers=1")" : "") + "]}";
    // The name is pasted in unescaped, so it must hold no quote or backslash. "desk" gives the
    // default name "desk-01".
    return R"({"name":")" + name + R"(","default_name":")" + name + R"(-01","route":77,"adverts":[)" +
           router +
           R"(,{"type":"_davoruzi-via._tcp","port":4455,"txt":["id=0011223344556677","process=2",)"
           R"("vers_min=1.0.0","vers_curr=1.2.3"]}]})";
}

// Builds the script the simulator starts with: a reply to the hello frame, the domain list as the
// reply to the handshake, and a domain that already holds "desk" and flow-1. The HTTPS routes stay
// empty here because the login reply has to name a port that is known only once the simulator
// runs.
std::string script()
{
    // This JSON travels as the text value of another JSON object, hence the backslash before each
    // inner quote; the raw strings keep those backslashes.
    const std::string list =
        R"({\"type\":\"domain_list\",\"domainItems\":[{\"id16\":7,\"uuid\":\"0102030405060708090a0b0c0d0e0f10\",)"
        R"(\"name\":\"Studio A\",\"ptpV1SubdomainName\":\"_DFLT\",\"policyFlags\":12,\"accessPolicy\":3,)"
        R"(\"capabilityMask\":{\"capCount\":1,\"caps\":\"00\",\"validCaps\":\"00\"}}]})";
    return std::string(R"({"tls":{"name":"leaf"},"https":{"routes":{}},"on_frame":[)") +
           R"({"type":7,"contains":"\"hello\"","actions":[{"send":{"type":7,"text":"{\"type\":\"hello_response\"}","nul":true}}]},)" +
           R"({"type":7,"contains":"handshake","actions":[{"send":{"type":7,"text":")" + list +
           R"(","nul":true}}]}],"domain":{"devices":[)" + device_json("desk", true) +
           R"(],"sdp":[{"id":"flow-1","sdp":")" + kSdp + R"("}]}})";
}

// Members are destroyed after the destructor body and in reverse order, so the simulator and the
// journal still exist while the library instance shuts down and may still report nodes.
struct DomainBrowseSim : ::testing::Test {
    DomainBrowseSim() : sim(script())
    {
        // Set before zapi_new so that the instance finds the simulator's certificates from its
        // start; the final 1 replaces a value already in the environment.
        setenv("CURL_CA_BUNDLE", (sim.certDir() + "/bundle.pem").c_str(), 1);
        // Adds the login routes now that sim.port() can be asked. It carries an https part alone:
        // the test still counts on the frame replies and the domain from script().
        const std::string routes =
            std::string(R"({"cmd":"script","script":{"https":{"routes":{"GET /zapi":{"json":["v2"]},)") +
            R"("POST /zapi/v2/login":{"json":{"authToken":"tok-1","servicePort":)" +
            std::to_string(sim.port()) + R"(,"serviceProtocolVersions":[2],"devicePort":8001}}}}}})";
        EXPECT_EQ(sim.control(routes), "{\"ok\":true}");
        EXPECT_EQ(zapi_new(&zapi), KVO_SUCCESS);
    }
    ~DomainBrowseSim() override
    {
        // The browse was made from zapi and its callback writes to this fixture, so it goes first,
        // then the connection, then the instance.
        zb_browse_delete(browse);
        // A failed EXPECT in the constructor does not stop the test, so zapi can still be null
        // here.
        if (zapi)
            tarvo_domain_handler_disconnect(zapi_get_domain_handler(zapi));
        zapi_delete(zapi);
        unsetenv("CURL_CA_BUNDLE");
    }

    // Turns the event loop until done() holds or the limit passes. The condition is tested before
    // the clock, so one that already holds returns true without a pass, and one met by the last
    // pass still counts.
    bool run_until(const std::function<bool()> &done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // Seconds and microseconds: a pass waits up to 20 ms, after which the condition and
            // the deadline are looked at again.
            const kvo_utime_t delay{0, 20000};
            kvo_event_loop_process(zapi_get_env(zapi)->events, &delay, nullptr);
        }
        return true;
    }

    std::string dump() const
    {
        std::string out;
        for (const auto &j : journal)
            out += j + "; ";
        for (const auto &l : sim.logLines({"\"event\":\"zdp\""}))
            out += "\n" + l;
        return out;
    }

    // Compares whole lines and ignores their order or age. The test therefore clears the journal
    // between phases: an old "device desk ADDED" would otherwise satisfy the wait for the device's
    // return.
    bool seen(const std::string &line) const
    {
        for (const auto &j : journal)
            if (j == line)
                return true;
        return false;
    }

    zdmsim::Simulator sim;
    zapi_t *zapi = nullptr;
    zb_browse_t *browse = nullptr;
    std::vector<std::string> journal;
};

// The phases build on each other: the tree left by one is the starting point of the next, so a
// step cannot be moved or dropped alone.
TEST_F(DomainBrowseSim, DevicesAndSessionsOfTheManagedDomainReachTheTree)
{
    tarvo_domain_handler_t *h = zapi_get_domain_handler(zapi);
    ASSERT_EQ(tarvo_domain_handler_set_manual_zdm(h, "localhost", sim.httpsPort()), KVO_SUCCESS);
    ASSERT_EQ(tarvo_domain_handler_connect(h, "user", "pw"), KVO_SUCCESS);
    // A successful connect call only starts the work; login and the TLS session need the event
    // loop to run.
    ASSERT_TRUE(run_until([&] { return tarvo_domain_handler_get_state(h) == ZDH_STATE_CONNECTED; },
                          std::chrono::seconds(15)));
    // The name has to match the entry in the domain list that script() sends.
    ASSERT_EQ(tarvo_domain_handler_set_current_domain_by_name(h, "Studio A"), KVO_SUCCESS);

    ASSERT_EQ(zb_browse_new_zapi(zapi,
                                 ZB_BROWSE_TYPE_MEDIA_DEVICE | ZB_BROWSE_TYPE_VIA_DEVICE | ZB_BROWSE_TYPE_SDP,
                                 &browse),
              KVO_SUCCESS);
    // The callback casts this context back to the fixture, so it must be in place before browsing
    // starts.
    zb_browse_set_context(browse, this);
    zb_browse_set_node_changed_callback(
        browse, [](zb_browse_t *b, const zb_node_t *node, zb_node_change_t c) {
            // Indexed by the enum value, so the order must follow zb_node_change_t.
            static const char *const names[] = {"ADDED", "MODIFIED", "REMOVED", "CONFIRMED"};
            auto *self = static_cast<DomainBrowseSim *>(zb_browse_get_context(b));
            // Whatever is not a device is read as an SDP node. That holds for the types requested
            // above; asking for channels as well would need another branch.
            const std::string what = node->type == ZB_NODE_TYPE_DEVICE
                                         ? std::string("device ") + zb_browse_get_node_device_name(node)
                                         : std::string("sdp ") + zb_browse_sdp_get_id(node->sdp);
            self->journal.push_back(what + " " + names[c]);
        });
    ASSERT_EQ(zb_browse_start(browse), KVO_SUCCESS);

    // The lookups registered with the manager bring what the domain holds.
    ASSERT_TRUE(run_until([&] { return seen("device desk ADDED") && seen("sdp flow-1 ADDED"); }))
        << journal.size();
    EXPECT_TRUE(sim.waitForLog({"\"op\":\"0x2009\"", "\"kind\":\"request\"", "\"uuid\":\"0102030405060708"}));
    EXPECT_TRUE(sim.waitForLog({"\"op\":\"0x200c\"", "\"kind\":\"request\""}));
    EXPECT_TRUE(sim.waitForLog({"\"op\":\"0x200b\"", "\"kind\":\"response\"", "\"status\":0"}))
        << "each update is answered";
    EXPECT_TRUE(sim.waitForLog({"\"op\":\"0x200e\"", "\"kind\":\"response\"", "\"status\":0"}));
    zb_browse_network_t *tree = zb_browse_get_network(browse);
    zb_browse_device_t *desk = zb_browse_network_device_with_name(tree, "desk");
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ(zb_browse_device_get_browse_types(desk),
              uint32_t(ZB_BROWSE_TYPE_MEDIA_DEVICE | ZB_BROWSE_TYPE_VIA_DEVICE));
    // 4455 is the port of the via advert; the router advert carries 4440.
    EXPECT_EQ(zb_browse_device_get_via_port(desk), 4455);
    EXPECT_EQ(zb_browse_get_num_sdp_descriptors(browse), 1u);

    // Updates apply: the media type goes, another device comes, the session and the device go.
    journal.clear();
    // The via advert is still there, so "desk" must be reported as MODIFIED and stay in the tree
    // with the via type alone.
    ASSERT_EQ(sim.control(R"({"cmd":"device","device":)" + device_json("desk", false) + "}"),
              "{\"ok\":true}");
    ASSERT_EQ(sim.control(R"({"cmd":"device","device":)" + device_json("amp", true) + "}"), "{\"ok\":true}");
    ASSERT_EQ(sim.control(R"({"cmd":"sdp","sdp":{"id":"flow-1","sdp":""}})"), "{\"ok\":true}");
    ASSERT_TRUE(run_until([&] { return seen("device amp ADDED") && seen("sdp flow-1 REMOVED"); })) << dump();
    // No wait of its own: this update was sent before the two that were just awaited.
    EXPECT_TRUE(seen("device desk MODIFIED"));
    desk = zb_browse_network_device_with_name(tree, "desk");
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ(zb_browse_device_get_browse_types(desk), uint32_t(ZB_BROWSE_TYPE_VIA_DEVICE));
    EXPECT_EQ(zb_browse_get_num_sdp_descriptors(browse), 0u);
    ASSERT_EQ(sim.control(R"({"cmd":"device","device":{"name":"amp","removed":true}})"), "{\"ok\":true}");
    ASSERT_TRUE(run_until([&] { return seen("device amp REMOVED"); }));

    // The manager closes the device lookup: browsing registers it again after a back-off and the
    // domain's devices come back.
    journal.clear();
    // Taken before the command, so the span measured below includes the whole back-off.
    const auto closed_at = std::chrono::steady_clock::now();
    // The count of 1 shows that a single device lookup was open.
    ASSERT_EQ(sim.control(R"({"cmd":"close_lookups","kind":"device"})"), "{\"ok\":true,\"count\":1}");
    ASSERT_TRUE(run_until([&] { return seen("device desk REMOVED"); }));
    ASSERT_TRUE(run_until([&] { return seen("device desk ADDED"); }, std::chrono::seconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - closed_at, std::chrono::milliseconds(900));
    // The log covers the whole run: one request from the start and one after the close. A third
    // would mean the lookup was registered more often than needed.
    EXPECT_EQ(sim.logLines({"\"op\":\"0x2009\"", "\"kind\":\"request\""}).size(), 2u);
    EXPECT_EQ(zb_browse_network_device_with_name(tree, "amp"), nullptr) << "removed devices stay away";
    EXPECT_TRUE(sim.logLines({"\"dir\":\"in\"", "\"kind\":\"response\"", "\"status\":2"}).empty())
        << "one answer per update, from the client that owns the lookup";
}

} // namespace
