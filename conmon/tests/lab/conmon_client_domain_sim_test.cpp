// The conmon client in a managed domain end to end: a library instance logs in to the
// domain-manager simulator, joins a domain, and the client's subscriptions, control messages and
// monitoring messages travel through the manager's TLS session. Loopback only.

#include "../../src/conmon_client_private.h"
#include "conmon_client.h"
#include "tarvo_domain_handler.h"
#include "zdm_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// These are globals because the callbacks handed to the client are plain function pointers: those
// lambdas capture nothing and so cannot reach the fixture. The fixture's constructor empties all
// three, which keeps one test's entries out of the next.
std::vector<kvo_error_t> g_results;
std::vector<conmon_client_event_flags_t> g_events;
std::vector<std::string> g_sources;

// Builds the simulator's JSON script. Two frame rules answer the session's opening exchange, and
// the domain section gives the device amp its route, its instance id and the status 17 that the
// test later reads back from the subscription.
std::string script()
{
    // The list is JSON carried inside a string value of another JSON text, so its quotes are
    // escaped once more. The raw literals keep the backslashes as typed, and parsing the outer
    // script turns them back into plain quotes.
    const std::string list =
        R"({\"type\":\"domain_list\",\"domainItems\":[{\"id16\":7,\"uuid\":\"0102030405060708090a0b0c0d0e0f10\",)"
        R"(\"name\":\"Studio A\",\"ptpV1SubdomainName\":\"_DFLT\",\"policyFlags\":12,\"accessPolicy\":3,)"
        R"(\"capabilityMask\":{\"capCount\":1,\"caps\":\"00\",\"validCaps\":\"00\"}}]})";
    // The first rule matches hello together with its quotes, so the longer word hello_response
    // does not trigger it.
    return std::string(R"({"tls":{"name":"leaf"},"https":{"routes":{}},"on_frame":[)") +
           R"({"type":7,"contains":"\"hello\"","actions":[{"send":{"type":7,"text":"{\"type\":\"hello_response\"}","nul":true}}]},)" +
           R"({"type":7,"contains":"handshake","actions":[{"send":{"type":7,"text":")" + list +
           R"(","nul":true}}]}],"domain":{"devices":[{"name":"amp","route":77,"instance_id":"0102030405060708/0009"}],)"
           R"("conmon":{"subscription_status":17}}})";
}

struct ConmonDomainSim : ::testing::Test {
    ConmonDomainSim() : sim(script())
    {
        g_results.clear();
        g_events.clear();
        g_sources.clear();
        setenv("CURL_CA_BUNDLE", (sim.certDir() + "/bundle.pem").c_str(), 1);
        // The login reply has to name the port the simulator listens on, which is known only once
        // it runs. That is why this route is added through the control channel and not in
        // script().
        const std::string routes =
            std::string(R"({"cmd":"script","script":{"https":{"routes":{"GET /zapi":{"json":["v2"]},)") +
            R"("POST /zapi/v2/login":{"json":{"authToken":"tok-1","servicePort":)" +
            std::to_string(sim.port()) + R"(,"serviceProtocolVersions":[2],"devicePort":8001}}}}}})";
        // EXPECT is used here because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(sim.control(routes), "{\"ok\":true}");
        EXPECT_EQ(zapi_new(&zapi), KVO_SUCCESS);
    }
    ~ConmonDomainSim() override
    {
        // The client was created on zapi, so it goes first. It is still null when a test stopped
        // before creating it. The simulator is a member and is destroyed after this body, so the
        // manager is still there during the disconnect.
        if (client)
            conmon_client_delete(client);
        tarvo_domain_handler_disconnect(zapi_get_domain_handler(zapi));
        zapi_delete(zapi);
        unsetenv("CURL_CA_BUNDLE");
    }

    // Turns the event loop until the condition holds. The condition is tested before the first
    // turn, so one that already holds returns true without processing anything. The deadline is
    // checked between turns of at most about 20 ms.
    bool run_until(const std::function<bool()> &done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            const kvo_utime_t delay{0, 20000};
            kvo_event_loop_process(zapi_get_env(zapi)->events, &delay, nullptr);
        }
        return true;
    }

    zdmsim::Simulator sim;
    zapi_t *zapi = nullptr;
    conmon_client_t *client = nullptr;
};

TEST_F(ConmonDomainSim, SubscriptionsControlAndMonitoringThroughTheManager)
{
    conmon_client_config_t *config = conmon_client_config_new("lab");
    // The client is created before the login on purpose: it starts outside a domain and has to
    // notice the change to a managed one. The configuration can be deleted as soon as the client
    // exists.
    ASSERT_EQ(conmon_client_new_zapi(zapi, config, &client), KVO_SUCCESS);
    conmon_client_config_delete(config);
    ASSERT_EQ(conmon_client_pre_connect(client), KVO_SUCCESS); // the handle table, without a local server
    conmon_client_set_event_callback(
        client, [](const conmon_client_event_t *e) { g_events.push_back(conmon_client_event_get_flags(e)); });
    EXPECT_EQ(conmon_client_control_message_max_body_size(client), 1448u);

    tarvo_domain_handler_t *h = zapi_get_domain_handler(zapi);
    ASSERT_EQ(tarvo_domain_handler_set_manual_zdm(h, "localhost", sim.httpsPort()), KVO_SUCCESS);
    ASSERT_EQ(tarvo_domain_handler_connect(h, "user", "pw"), KVO_SUCCESS);
    ASSERT_TRUE(run_until([&] { return tarvo_domain_handler_get_state(h) == ZDH_STATE_CONNECTED; },
                          std::chrono::seconds(15)));
    // Drops the events of the login, so that the flag looked for below can only come from choosing
    // the domain. No loop turn lies between that call and the check, so the event must arrive
    // during the call.
    g_events.clear();
    ASSERT_EQ(tarvo_domain_handler_set_current_domain_by_name(h, "Studio A"), KVO_SUCCESS);

    // MANAGED: the largest body drops to 1320 and the manager hears the new domain.
    bool limit_event = false;
    // The flag may come in one of several events, so the flags of all of them are combined.
    for (auto f : g_events)
        limit_event |= (f & CONMON_CLIENT_EVENT_FLAG__MAX_BODY_SIZE_CHANGED) != 0;
    EXPECT_TRUE(limit_event);
    EXPECT_EQ(conmon_client_control_message_max_body_size(client), 1320u);
    EXPECT_TRUE(sim.waitForLog({"\"op\":\"0x2012\"", "\"uuid\":\"0102030405060708090a0b0c0d0e0f10\""}));

    // A subscription: the manager's record lands in the rx table.
    ASSERT_EQ(
        conmon_client_subscribe(
            client,
            [](conmon_client_t *, conmon_client_request_id_t, kvo_error_t r) { g_results.push_back(r); },
            nullptr, CONMON_CHANNEL_TYPE_STATUS, "amp"),
        KVO_SUCCESS);
    ASSERT_TRUE(run_until([] { return !g_results.empty(); }));
    EXPECT_EQ(g_results[0], KVO_SUCCESS);
    const conmon_client_subscription_t *sub =
        conmon_client_get_subscription(client, CONMON_CHANNEL_TYPE_STATUS, "amp");
    ASSERT_NE(sub, nullptr);
    // Both values come from the script: subscription_status is 17, and the instance id
    // 0102030405060708/0009 ends in process id 9.
    EXPECT_EQ(conmon_client_subscription_get_rxstatus(sub), 17);
    EXPECT_EQ(conmon_client_subscription_get_instance_id(sub)->process_id, 9);
    EXPECT_TRUE(sim.waitForLog({"\"op\":\"0x2011\"", "\"kind\":\"request\"", "\"name\":\"amp\""}));

    // A control message: the lookup resolves "amp", the message goes to its route, the device answers.
    g_results.clear();
    // In hex, Morv is 4d 6f 72 76, so the eight bytes appear in the simulator's log as
    // 4d6f727601020304.
    const uint8_t body[8] = {'M', 'o', 'r', 'v', 1, 2, 3, 4};
    ASSERT_EQ(
        conmon_client_send_control_message(
            client,
            [](conmon_client_t *, conmon_client_request_id_t, kvo_error_t r) { g_results.push_back(r); },
            nullptr, "amp", 0xFFFF, CONMON_VENDOR_ID_MORVESSA, body, sizeof body, nullptr),
        KVO_SUCCESS);
    // The list was emptied above; otherwise the subscription's result would end this wait at once.
    ASSERT_TRUE(run_until([] { return !g_results.empty(); }));
    EXPECT_EQ(g_results[0], KVO_SUCCESS);
    EXPECT_TRUE(sim.waitForLog({"\"op\":\"0x2009\"", "\"kind\":\"request\"", "\"name\":\"amp\""}));
    EXPECT_TRUE(
        sim.waitForLog({"\"op\":\"0x2002\"", "\"kind\":\"request\"", "\"body\":\"4d6f727601020304\""}));
    EXPECT_EQ(conmon_client_requests_pending(client), 0u);

    // A monitoring event from the device reaches the RX handler with the device's name.
    ASSERT_EQ(conmon_client_register_monitoring_messages(
                  client, nullptr, nullptr, CONMON_CHANNEL_TYPE_STATUS, CONMON_CHANNEL_DIRECTION_RX,
                  [](conmon_client_t *c, conmon_channel_type_t, conmon_channel_direction_t,
                     const conmon_message_head_t *head, const conmon_message_body_t *) {
                      conmon_instance_id_t id{};
                      conmon_message_head_get_instance_id(head, &id);
                      const char *name = conmon_client_device_name_for_instance_id(c, &id);
                      // The name can be null, and a std::string must not be built from a null
                      // pointer.
                      g_sources.push_back(name ? name : "?");
                  }),
              KVO_SUCCESS);
    EXPECT_TRUE(sim.waitForLog({"\"op\":\"0x2010\"", "\"kind\":\"request\"", "\"registering\":1"}));
    // The message is addressed to the client's own component, whose id is asked for at run time.
    // The instance id is the one the script gives amp.
    const std::string event = std::string(R"({"cmd":"monitoring","channel_type":2,"source":"amp",)") +
                              R"("instance_id":"0102030405060708/0009","body_hex":"0102","component":)" +
                              std::to_string(zapi_component_get_id(client->component.component)) + "}";
    ASSERT_EQ(sim.control(event), "{\"ok\":true,\"count\":1}");
    ASSERT_TRUE(run_until([] { return !g_sources.empty(); }));
    EXPECT_EQ(g_sources[0], "amp");
}

} // namespace
