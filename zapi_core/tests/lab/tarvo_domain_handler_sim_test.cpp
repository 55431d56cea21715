// The domain handler's session end to end against the domain-manager simulator: an instance's own
// handler, a scripted login result, the real framed TLS client, both session protocol versions.
#include "../../src/tarvo_domain_handler_session.h"
#include "tarvo_domain_handler.h"
#include "zapi.h"
#include "zapi_core.h"
#include "zdm_sim.h"
#include "zdp_domain.h"
#include "zdp_packet.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace zdh_detail;

namespace {

// The login client at the point where it has a token for the session.
struct ReadyLogin final : Login {
    // Nothing here advances by itself: HandlerSim::connect() assigns this field and then calls
    // on_complete, in the order in which a login would go through these states.
    LoginState st = LoginState::Idle;
    std::string host;
    uint16_t port = 0;
    // start() fills this in before the handler connects. Its protocol_version decides whether the
    // handler speaks session protocol 1 or 2, so it is the switch between the two versions under
    // test.
    LoginSession session;

    LoginState state() const override { return st; }
    // Takes a manager in any state. h must not be null, because it is assigned to a std::string.
    kvo_error_t set_domain_manager(const char *h, uint16_t p) override
    {
        host = h;
        port = p;
        return KVO_SUCCESS;
    }
    // Both outputs are optional. The host pointer refers to the string held in this object, so it
    // is valid until the next set_domain_manager or until the login object is destroyed.
    kvo_error_t get_domain_manager(const char **h, uint16_t *p) const override
    {
        if (h)
            *h = host.c_str();
        if (p)
            *p = port;
        return KVO_SUCCESS;
    }
    // Only records that the request has begun. The test delivers the outcome later through
    // on_complete, so start and completion stay two separate steps, as with a network request.
    kvo_error_t identify() override
    {
        st = LoginState::Identifying;
        return KVO_SUCCESS;
    }
    kvo_error_t login(const char *, const char *) override
    {
        st = LoginState::AcquiringToken;
        return KVO_SUCCESS;
    }
    // The tests that use this login connect with a user name and a password, so the path with a
    // ready token is refused.
    kvo_error_t login_token(const uint8_t *, unsigned) override { return KVO_ERR_INVALIDSTATE; }
    // The comparison relies on the order of the LoginState values: from AcquiringToken on, the
    // state falls back to Identified, so the identification is kept. Earlier states are left
    // alone.
    void clear_login() override
    {
        if (st >= LoginState::AcquiringToken)
            st = LoginState::Identified;
    }
    // Goes back further than clear_login, since the identification is lost too. The host and port
    // stay.
    void reset() override { st = LoginState::Idle; }
    kvo_error_t get_identity(const char **id, unsigned *len) const override
    {
        *id = "";
        *len = 0;
        return KVO_SUCCESS;
    }
    kvo_error_t get_verify_source(LoginVerify *v) const override
    {
        *v = LoginVerify::Native;
        return KVO_SUCCESS;
    }
    // Reads the same field that get_session hands out, so the two cannot disagree about the
    // protocol.
    kvo_error_t get_api_version(uint16_t *v) const override
    {
        *v = session.protocol_version;
        return KVO_SUCCESS;
    }
    kvo_error_t get_session(LoginSession *s) const override
    {
        *s = session;
        return KVO_SUCCESS;
    }
};

// The event function gets no user pointer, so the records go to a global. It outlives a single
// test, which is why start() and the tests without the fixture clear it first.
std::vector<zdh_changes_t> g_events;
std::vector<std::pair<zapi_component_event_type_t, uint16_t>> g_component_events;

// Copies the record, so that a test can read it after the callback has returned.
void on_change(const zdh_changes_t *c)
{
    g_events.push_back(*c);
}

void on_component_event(zapi_component_t *, const zapi_component_event_t *e)
{
    g_component_events.push_back({zapi_component_event_get_type(e), 0});
}

// Two lower-case digits for a byte, high half first: 0x5A gives "5a". The tests use it both to put
// packets into a script and to search the simulator's log for payload bytes.
std::string hex(const uint8_t *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// The simulator's time stamp of a log line; negative when the line has none.
double log_time(const std::string &line)
{
    const std::string tag = "\"t\":";
    const size_t p = line.find(tag);
    // strtod stops at the first character that cannot belong to the number, so a line with
    // "t":12.5, gives 12.5 without the field being cut out first. The search takes the first such
    // tag in the line.
    return p == std::string::npos ? -1 : std::strtod(line.c_str() + p + tag.size(), nullptr);
}

// The uuid is derived from the id so that the items of one list differ: id 1 gives the bytes 0x10
// to 0x1f, id 2 gives 0x20 to 0x2f, and 0x9000 gives 0x00 to 0x0f because the cast keeps only the
// low byte. Two ids with the same low four bits would therefore share a uuid.
zdp_domain_list_item_t item(uint16_t id, const char *label)
{
    zdp_domain_list_item_t it{};
    it.id = id;
    for (int i = 0; i < 16; ++i)
        it.uuid.data[i] = uint8_t(id * 16 + i);
    it.label = label;
    // Copies the five characters without a terminator; what follows them in the field is zero from
    // the initialisation of the item.
    std::memcpy(it.clock_subdomain_name, "_DFLT", 5);
    it.policy_flags = 4;
    it.access_policy = TARVO_ACCESS_POLICY__READ_WRITE;
    tarvo_capability_mask_init(&it.capability_mask);
    it.role = "operator";
    return it;
}

// One page of a binary domain list, as hex for the simulator.
std::string page(const std::vector<zdp_domain_list_item_t> &items, uint16_t start, uint16_t end)
{
    alignas(4) std::array<uint8_t, 1400> buf{};
    zdp_packet_write_info_t w{};
    EXPECT_EQ(zdp_packet_init_write(&w, buf.data(), buf.size()), KVO_SUCCESS);
    zdp_message_write_info_t m{};
    EXPECT_EQ(zdp_packet_allocate_response_head(&w, &m, ZDP_OP_DOMAIN_DOMAIN_INFO, 1), KVO_SUCCESS);
    zdp_domain_list_msg_info_t info{};
    info.msg = &m;
    // The item count and the range are set before the payload is allocated, because that call is
    // given nothing but info. The items can be added only afterwards.
    info.domain_list_items.max = uint16_t(items.size());
    // The range is the span of ids that the page speaks for, not its item count: the first page of
    // the two-page test covers 1 to 0x8000 with two items in it. The single-page test passes 0 and
    // 0, and its handler connects after that page.
    info.range.start = start;
    info.range.end = end;
    EXPECT_EQ(zdp_domain_list_msg__payload_allocate(&info), KVO_SUCCESS);
    for (const auto &it : items)
        EXPECT_EQ(zdp_domain_list_msg__add_item(&info, &it), KVO_SUCCESS);
    // Only the length that the writer has reached is turned into hex, not the whole 1400-byte
    // buffer.
    return hex(buf.data(), w.curr_length_bytes);
}

// Fixture for the session tests. There is no SetUp: a test calls start() itself, because the
// script, the protocol and the keepalive interval differ, then connect(), and then drives the
// event loop with run_until. Everything runs on the test's thread, so the handler makes progress
// only inside run_until or a direct call.
class HandlerSim : public ::testing::Test {
protected:
    void start(const std::string &script, uint16_t protocol, uint32_t keepalive_s = 120)
    {
        sim = std::make_unique<zdmsim::Simulator>(script);
        // Set before the instance exists, since creating an instance also creates the handler and
        // its clients. TearDown removes the variable again, so it does not carry over to the next
        // test in the process.
        setenv("CURL_CA_BUNDLE", (sim->certDir() + "/root.pem").c_str(), 1);
        zapi_config_t *config = zapi_config_new();
        // The interval reaches the handler through the configuration, so it has to be in place
        // before zapi_new_config.
        zapi_config_get_domain_handler_config(config)->keepalive_interval_s = keepalive_s;
        ASSERT_EQ(zapi_new_config(config, &zapi), KVO_SUCCESS);
        zapi_config_delete(config);
        h = zapi_get_domain_handler(zapi);
        auto l = std::make_unique<ReadyLogin>();
        // The plain pointer is taken before the std::move below gives the object away. From then
        // on it is borrowed, and connect() uses it to play the login's part.
        login = l.get();
        login->session.protocol_version = protocol;
        login->session.service_host = "localhost";
        login->session.service_port = sim->port();
        login->session.device_port = 4440;
        login->session.token = "token-abc";
        // Replaces the login client made with the handler. It has to happen before connect(), or a
        // real HTTPS request would start.
        set_login(h, std::move(l));
        // This call takes the PEM text itself, where the environment variable above takes a path
        // to the same file.
        ASSERT_EQ(set_trust_anchors(h, zdmsim::readFile(sim->certDir() + "/root.pem").c_str()), KVO_SUCCESS);
        tarvo_domain_handler_set_event_fn(h, on_change);
        component = zapi_component_new(zapi_get_core(zapi), nullptr, on_component_event, nullptr);
        ASSERT_NE(component, nullptr);
        zapi_component_set_events_enable(component, 1);
        // Drops what the set-up or an earlier test recorded, so that the tests can count records
        // from zero.
        g_events.clear();
        g_component_events.clear();
    }
    void TearDown() override
    {
        // component is still null when start() ended early. It is deleted before the instance
        // because it was made from that instance's core.
        if (component)
            zapi_component_delete(component);
        zapi_delete(zapi);
        unsetenv("CURL_CA_BUNDLE");
    }
    // Runs the handler's event loop until done() holds and tells whether it did within the limit.
    // done() is tested first, so a condition that already holds returns true without a pass of the
    // loop. With a condition that is never true, it serves as a plain "keep running for this
    // long", and the false result is then ignored.
    bool run_until(const std::function<bool()> &done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // The second member is in microseconds, so a pass is given 20 ms, which is short
            // against the limits used here (200 ms to 20 s).
            const kvo_utime_t delay{0, 20000};
            kvo_event_loop_process(zapi_get_env(zapi)->events, &delay, nullptr);
        }
        return true;
    }
    // Manual manager, connect, identification and login done: the TLS session starts.
    void connect()
    {
        ASSERT_EQ(tarvo_domain_handler_set_manual_zdm(h, "localhost", sim->port()), KVO_SUCCESS);
        ASSERT_EQ(tarvo_domain_handler_connect(h, "user", "pw"), KVO_SUCCESS);
        // The state is set before on_complete because the handler judges a Success by it. The
        // first completion makes the handler call login(), which moves st to AcquiringToken; the
        // second one, with AcquiredToken, lets it take the session data and open the TLS
        // connection.
        login->st = LoginState::Identified;
        login->on_complete(LoginResult::Success);
        login->st = LoginState::AcquiredToken;
        login->on_complete(LoginResult::Success);
    }

    // Destroyed with the fixture, after TearDown has deleted the instance, so the peer still
    // exists while the handler shuts down.
    std::unique_ptr<zdmsim::Simulator> sim;
    zapi_t *zapi = nullptr;
    tarvo_domain_handler_t *h = nullptr;
    ReadyLogin *login = nullptr;
    zapi_component_t *component = nullptr;
};

// The text goes inside a JSON string of the simulator's script, so its quotes keep their
// backslashes, which the raw literal leaves as they are. The second entry's uuid "xyz" is not
// hexadecimal: the handler must leave that entry out and keep the first.
const char *kJsonList =
    R"({\"type\":\"domain_list\",\"domainItems\":[{\"id16\":7,\"uuid\":\"0102030405060708090a0b0c0d0e0f10\",)"
    R"(\"name\":\"Studio A\",\"ptpV1SubdomainName\":\"_DFLT\",\"policyFlags\":4,\"accessPolicy\":3,)"
    R"(\"capabilityMask\":{\"capCount\":1,\"caps\":\"00\",\"validCaps\":\"01\"}},)"
    R"({\"id16\":8,\"uuid\":\"xyz\",\"name\":\"Bad\",\"ptpV1SubdomainName\":\"\",\"capabilityMask\":{}}]})";

} // namespace

TEST_F(HandlerSim, ProtocolTwoJsonSessionWithSelectionKeepalivesAndADrop)
{
    // The manager answers the hello with hello_response and the handshake straight away with the
    // domain list. The arrival of that list is what brings the handler to CONNECTED. Type 2 frames
    // are echoed.
    const std::string script =
        std::string(R"({"tls":{"name":"leaf"},"on_frame":[)") +
        R"({"type":7,"contains":"\"hello\"","actions":[{"send":{"type":7,"text":"{\"type\":\"hello_response\"}","nul":true}}]},)" +
        R"({"type":7,"contains":"handshake","actions":[{"send":{"type":7,"text":")" + kJsonList +
        R"(","nul":true}}]},)" + R"({"type":2,"actions":[{"echo":true}]}]})";
    start(script, 2, 1);
    // Capturing starts before connect(), because the line about the entry left out is written
    // while run_until drives the session.
    testing::internal::CaptureStderr();
    connect();
    const bool up = run_until([&] { return tarvo_domain_handler_get_state(h) == ZDH_STATE_CONNECTED; });
    ASSERT_TRUE(up);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("handle_tls_tcp_client_message: Domain uuid was not hexadecimal.\n"),
              std::string::npos)
        << err;

    // The hello, then the handshake with the token after the manager's answer.
    EXPECT_TRUE(
        sim->waitForLog({"\"dir\":\"in\"", "\"type\":7", hex((const uint8_t *)"{\"type\": \"hello\"", 10)}));
    const auto in = sim->logLines({"\"dir\":\"in\"", "\"type\":7"});
    ASSERT_GE(in.size(), 2u);
    // The order counts, not only the presence: the token must be in the second type 7 frame. 9 is
    // the length of the text without its terminator.
    EXPECT_NE(in[1].find(hex((const uint8_t *)"token-abc", 9)), std::string::npos);
    // The two are the ad-hoc entry and "Studio A"; "Bad" is not counted.
    EXPECT_EQ(tarvo_domain_handler_num_available_domains(h), 2u);
    uint16_t device_port = 0;
    EXPECT_EQ(tarvo_domain_handler_get_device_port(h, &device_port), KVO_SUCCESS);
    // This value comes from the login session that start() filled in, not from a message of the
    // manager.
    EXPECT_EQ(device_port, 4440);
    EXPECT_EQ(zapi_component_get_zdm_connection_state(component), ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED);

    // Selecting a domain fans out CHANGING then CHANGED to the components.
    g_component_events.clear();
    ASSERT_EQ(tarvo_domain_handler_set_current_domain_by_name(h, "Studio A"), KVO_SUCCESS);
    // Both events are delivered inside the selection call, since no pass of the loop lies between
    // it and this check. More may follow, but these two must come first and in this order.
    ASSERT_GE(g_component_events.size(), 2u);
    EXPECT_EQ(g_component_events[0].first, ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGING);
    EXPECT_EQ(g_component_events[1].first, ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGED);
    // The uuid text in the list begins with 01, so the first byte is 1.
    EXPECT_EQ(zapi_component_get_domain_uuid(component).data[0], 1);

    // Keepalives flow on the idle session at the configured interval (1 s). Their timer runs from
    // the token's acceptance, so the gap between two of them is what shows the interval.
    const std::vector<std::string> keepalive = {"\"dir\":\"in\"", "\"type\":6", "\"size\":0"};
    // The wait has to go through run_until: the handler sends from its event loop, which a mere
    // wait on the log would not drive.
    ASSERT_TRUE(run_until([&] { return sim->logLines(keepalive).size() >= 2; }, std::chrono::seconds(20)));
    const auto keepalives = sim->logLines(keepalive);
    ASSERT_GE(keepalives.size(), 2u);
    const double first = log_time(keepalives[0]), second = log_time(keepalives[1]);
    ASSERT_GT(first, 0) << keepalives[0];
    ASSERT_GT(second, 0) << keepalives[1];
    // The bounds leave 0.1 s for jitter below the 1 s interval and several seconds above it for a
    // slow machine. Stamps of 3.1 and 4.1 give about 1.0 and pass.
    EXPECT_GE(second - first, 0.9) << "one per second, not more";
    EXPECT_LT(second - first, 5.0) << "the configured interval, not the default";

    // A device-protocol packet re-arms the keepalive and reaches the manager.
    const uint32_t words[4] = {};
    // Four words of 4 bytes make the 16 bytes that the log filter below looks for; the length is
    // given in bytes, not in words.
    EXPECT_EQ(tarvo_domain_handler_send_message(h, words, sizeof words), KVO_SUCCESS);
    EXPECT_TRUE(run_until([&] {
        return !sim->logLines({"\"dir\":\"in\"", "\"type\":2", "\"size\":16"}).empty();
    }));

    kvo_sockaddr_t sa{};
    EXPECT_EQ(tarvo_domain_handler_get_domain_address(h, 1, &sa), KVO_SUCCESS);

    // The manager drops the session.
    g_events.clear();
    sim->control(R"({"cmd":"do","actions":[{"drop":true}]})");
    ASSERT_TRUE(run_until([&] { return tarvo_domain_handler_get_state(h) == ZDH_STATE_DISCONNECTED; }));
    // A lost connection has four effects, and they must arrive in one record: the error, the new
    // state, the fallback from domain 7 to the ad-hoc one (0xFFFF) and the list without the
    // manager's entry.
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].flags, ZDH_CHANGE_FLAG_ERROR | ZDH_CHANGE_FLAG_STATE |
                                     ZDH_CHANGE_FLAG_CURRENT_DOMAIN | ZDH_CHANGE_FLAG_AVAILABLE_DOMAINS);
    EXPECT_EQ(g_events[0].last_error, KVO_ERR_NOTCONN);
    EXPECT_EQ(tarvo_domain_handler_get_current_domain(h).id, 0xFFFF);
    EXPECT_EQ(zapi_component_get_zdm_connection_state(component),
              ZAPI_CORE_ZDM_CONNECTION_STATE__DISCONNECTED);
}

TEST_F(HandlerSim, ProtocolOneBinaryListInTwoPagesThenApplicationDisconnect)
{
    // The first page ends at 0x8000, so the handler keeps waiting; the second one reaches 0xFFFF
    // and completes the list. Id 0x9000 lies in the second range.
    const std::string p1 = page({item(1, "One"), item(2, "Two")}, 1, 0x8000);
    const std::string p2 = page({item(0x9000, "Three")}, 0x8001, 0xFFFF);
    // The type 1 frame, which carries the token, triggers both pages. The sleep between them keeps
    // the handler waiting long enough for the test to see that state; without it, both pages could
    // be handled before the condition is tested again.
    const std::string script = std::string(R"({"tls":{"name":"leaf"},"on_frame":[{"type":1,"actions":[)") +
                               R"({"send":{"type":3,"hex":")" + p1 + R"("}},{"sleep":0.3},)" +
                               R"({"send":{"type":3,"hex":")" + p2 + R"("}}]}]})";
    // In protocol 1 the handler does not wait for an answer to its hello: the script has no rule
    // for the type 5 frame, and the token still follows.
    start(script, 1);
    connect();
    ASSERT_TRUE(run_until([&] { return h->state == ZDH_STATE_INTERNAL_AWAIT_DOMAIN_LIST; }));
    EXPECT_TRUE(g_events.empty()) << "the first page is not reported";
    ASSERT_TRUE(run_until([&] { return tarvo_domain_handler_get_state(h) == ZDH_STATE_CONNECTED; }));
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].flags, ZDH_CHANGE_FLAG_STATE | ZDH_CHANGE_FLAG_AVAILABLE_DOMAINS);
    // The ad-hoc entry stays with a paged list.
    ASSERT_EQ(tarvo_domain_handler_num_available_domains(h), 4u);
    // Index 0 of the four entries is the ad-hoc one; the other three come from the two pages.
    EXPECT_EQ(tarvo_domain_handler_available_domain_at_index(h, 0).id, 0xFFFF);
    EXPECT_STREQ(tarvo_domain_handler_available_domain_with_id(h, 0x9000).name, "Three");
    EXPECT_STREQ(tarvo_domain_handler_available_domain_with_id(h, 2).role, "operator");

    // HELLO (4 zero bytes) and the token's bytes as HANDSHAKE.
    EXPECT_TRUE(sim->waitForLog({"\"dir\":\"in\"", "\"type\":5", "\"hex\":\"00000000\""}));
    EXPECT_TRUE(sim->waitForLog({"\"dir\":\"in\"", "\"type\":1", hex((const uint8_t *)"token-abc", 9)}));

    // With a managed domain selected, the disconnect has to fall back to the ad-hoc one, which is
    // why its flags include CURRENT_DOMAIN.
    ASSERT_EQ(tarvo_domain_handler_set_current_domain_by_id(h, 2), KVO_SUCCESS);
    g_events.clear();
    ASSERT_EQ(tarvo_domain_handler_disconnect(h), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_get_last_change_flags(h),
              ZDH_CHANGE_FLAG_STATE | ZDH_CHANGE_FLAG_CURRENT_DOMAIN | ZDH_CHANGE_FLAG_AVAILABLE_DOMAINS);
    // The condition is never true, so the loop simply runs for 200 ms and gives a late event the
    // chance to show up.
    run_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(g_events.empty()) << "an application disconnect reports no error later";
}

// A failed set-up is one change record, the state and the error together.
TEST_F(HandlerSim, AFailedSetUpIsOneChangeRecord)
{
    start(
        R"({"tls":{"name":"leaf"},"on_frame":[{"type":7,"contains":"\"hello\"","actions":[{"send":{"type":7,)"
        R"("text":"{\"type\":\"hello_response\"}","nul":true}}]},{"type":7,"contains":"handshake","actions":[)"
        R"({"send":{"type":7,"text":"{\"type\":\"handshake_response\",\"result\":\"error\",)"
        R"(\"error\":{\"code\":\"not-authorized\"}}","nul":true}}]}]})",
        2);
    connect();
    ASSERT_TRUE(run_until([&] { return tarvo_domain_handler_get_state(h) == ZDH_STATE_DISCONNECTED; }));
    // Runs on after the failure, so that a second record, such as one from the closing connection,
    // would be caught by the count below.
    run_until([] { return false; }, std::chrono::milliseconds(200));
    ASSERT_EQ(g_events.size(), 1u);
    // There are no domain flags here: no list had arrived, so neither the list nor the current
    // domain changed.
    EXPECT_EQ(g_events[0].flags, ZDH_CHANGE_FLAG_ERROR | ZDH_CHANGE_FLAG_STATE);
    EXPECT_EQ(g_events[0].last_error, KVO_ERR_ACCES);
}

// The handler has no time-out of its own: a manager that never answers the hello leaves it
// connecting, and the application ends the attempt.
TEST_F(HandlerSim, AStalledSessionWaitsForTheApplicationToDisconnect)
{
    // The script has no rule for frames, so the hello stays unanswered.
    start(R"({"tls":{"name":"leaf"}})", 2);
    connect();
    // Waits for the hello in the log first, so that the 1.5 s below are spent waiting for the
    // answer and not on setting up TLS.
    ASSERT_TRUE(run_until([&] { return !sim->logLines({"\"dir\":\"in\"", "\"type\":7"}).empty(); }));
    run_until([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(h->state, ZDH_STATE_INTERNAL_CONNECTED);
    EXPECT_TRUE(g_events.empty());

    ASSERT_EQ(tarvo_domain_handler_disconnect(h), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_DISCONNECTED);
    EXPECT_EQ(tarvo_domain_handler_get_last_change_flags(h), ZDH_CHANGE_FLAG_STATE);
    run_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(g_events.empty()) << "an application disconnect reports no error later";
}

// A binary list item's access summary outside 0 to 3 is kept as UNDEF.
TEST_F(HandlerSim, BinaryItemWithAnUnknownAccessSummary)
{
    auto odd = item(3, "Odd");
    odd.access_policy = 7;
    // One page with the range 0 to 0 is a complete list, so the handler connects without a second
    // page.
    const std::string p = page({odd}, 0, 0);
    start(
        std::string(R"({"tls":{"name":"leaf"},"on_frame":[{"type":1,"actions":[{"send":{"type":3,"hex":")") +
            p + R"("}}]}]})",
        1);
    connect();
    ASSERT_TRUE(run_until([&] { return tarvo_domain_handler_get_state(h) == ZDH_STATE_CONNECTED; }));
    const auto *d = tarvo_domain_handler_domain_with_id(h, 3);
    // The entry itself stays in the list and only its summary is replaced, unlike an entry with a
    // bad uuid, which is left out.
    ASSERT_EQ(d->public_info.id, 3);
    EXPECT_EQ(d->public_info.access_control_policy_summary, TARVO_ACCESS_POLICY__UNDEF);
}

// A manager whose HTTPS side never answers: the login request runs until the application
// disconnects, which ends the request with the attempt.
TEST(HandlerSimLogin, ASilentLoginRunsUntilTheApplicationDisconnects)
{
    zdmsim::Simulator sim(R"({"tls":{"name":"leaf"},"https":{"handshake":"stall"}})");
    zapi_t *zapi = nullptr;
    ASSERT_EQ(zapi_new(&zapi), KVO_SUCCESS);
    // The handler belongs to the instance: it goes with zapi_delete at the end and is not deleted
    // separately. Its own login client is kept here, so the request is a real one.
    tarvo_domain_handler_t *h = zapi_get_domain_handler(zapi);
    g_events.clear();
    tarvo_domain_handler_set_event_fn(h, on_change);
    ASSERT_EQ(tarvo_domain_handler_set_manual_zdm(h, "localhost", sim.httpsPort()), KVO_SUCCESS);
    ASSERT_EQ(tarvo_domain_handler_connect(h, "user", "pw"), KVO_SUCCESS);
    // Counterpart of the fixture's run_until for a test without the fixture: it runs the loop for
    // a fixed time with no condition.
    const auto run_for = [&](std::chrono::milliseconds d) {
        const auto end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) {
            const kvo_utime_t delay{0, 20000};
            kvo_event_loop_process(zapi_get_env(zapi)->events, &delay, nullptr);
        }
    };
    testing::internal::CaptureStderr();
    run_for(std::chrono::milliseconds(1500));
    // Identification is the first HTTPS step, so a stalled handshake holds the attempt there.
    EXPECT_EQ(h->state, ZDH_STATE_INTERNAL_IDENTIFYING);
    EXPECT_TRUE(g_events.empty());
    ASSERT_EQ(tarvo_domain_handler_disconnect(h), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_DISCONNECTED);
    run_for(std::chrono::milliseconds(200));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_events.empty()) << "the abandoned request completes nothing";
    zapi_delete(zapi);
}

// The whole sequence through the public interface: HTTPS identify and login, then the session,
// for a host name with a final dot and an address (the HTTPS requests and the session go to one
// host form; no TLS server name for an address, none with a final dot).
TEST(HandlerSimLogin, ConnectLogsInAndOpensTheSession)
{
    const std::string script =
        std::string(R"({"tls":{"name":"leaf"},"on_frame":[)") +
        R"({"type":7,"contains":"\"hello\"","actions":[{"send":{"type":7,"text":"{\"type\":\"hello_response\"}","nul":true}}]},)" +
        R"({"type":7,"contains":"handshake","actions":[{"send":{"type":7,"text":")" + kJsonList +
        R"(","nul":true}}]}],"https":{"routes":{}}})";
    // One round for each host form, with the server name that the simulator's log must show for
    // it.
    for (const auto &[host, server_name] : std::vector<std::pair<std::string, std::string>>{
             {"localhost.", "\"name\":\"localhost\""}, {"127.0.0.1", "\"name\":null"}}) {
        SCOPED_TRACE(host);
        zdmsim::Simulator sim(script);
        setenv("CURL_CA_BUNDLE", (sim.certDir() + "/bundle.pem").c_str(), 1);
        // The routes are sent after construction because the login answer has to name the session
        // port, which is known only once the simulator exists. The script therefore starts with an
        // empty route table.
        const std::string routes =
            std::string(R"({"cmd":"script","script":{"https":{"routes":{"GET /zapi":{"json":["v2"]},)") +
            R"("POST /zapi/v2/login":{"json":{"authToken":"tok-77","servicePort":)" +
            std::to_string(sim.port()) +
            R"(,"serviceProtocolVersions":[2],"devicePort":8001,"graphQl":"https://zdm.test/graphql"}}}}}})";
        ASSERT_EQ(sim.control(routes), "{\"ok\":true}");

        zapi_t *zapi = nullptr;
        ASSERT_EQ(zapi_new(&zapi), KVO_SUCCESS);
        tarvo_domain_handler_t *h = zapi_get_domain_handler(zapi);
        g_events.clear();
        tarvo_domain_handler_set_event_fn(h, on_change);
        ASSERT_EQ(tarvo_domain_handler_set_manual_zdm(h, host.c_str(), sim.httpsPort()), KVO_SUCCESS);
        ASSERT_EQ(tarvo_domain_handler_connect(h, "user", "pw"), KVO_SUCCESS);
        // connect() has already changed the state when it returns. The loop below depends on that,
        // since it runs only while the state is CONNECTING.
        EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_CONNECTING);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        testing::internal::CaptureStderr();
        // Leaves on any other state, good or bad, or after 15 s. The check after the loop tells
        // these apart and prints the captured text on failure.
        while (tarvo_domain_handler_get_state(h) == ZDH_STATE_CONNECTING &&
               std::chrono::steady_clock::now() < end) {
            const kvo_utime_t delay{0, 20000};
            kvo_event_loop_process(zapi_get_env(zapi)->events, &delay, nullptr);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_CONNECTED) << err;
        EXPECT_EQ(tarvo_domain_handler_num_available_domains(h), 2u);
        // The token in the handshake is the one from the HTTPS login answer, which ties the two
        // halves of the sequence together. The same token is expected below as the GraphQL key.
        EXPECT_TRUE(sim.waitForLog({"\"dir\":\"in\"", "\"type\":7", hex((const uint8_t *)"tok-77", 6)}));
        const char *url = nullptr;
        EXPECT_EQ(tarvo_domain_handler_get_graphql_url(h, &url), KVO_SUCCESS);
        EXPECT_STREQ(url, "https://zdm.test/graphql");
        const char *key = nullptr;
        EXPECT_EQ(tarvo_domain_handler_get_graphql_api_key(h, &key), KVO_SUCCESS);
        EXPECT_STREQ(key, "tok-77");
        zdh_verify_source_t vs{};
        EXPECT_EQ(tarvo_domain_handler_get_verify_source(h, &vs), KVO_SUCCESS);
        EXPECT_EQ(vs, ZDH_VERIFY_SOURCE_NATIVE);
        // The two HTTPS entries belong to GET /zapi and the login POST; the single one under
        // "frames" belongs to the session.
        EXPECT_EQ(sim.logLines({"\"event\":\"server_name\"", "\"side\":\"https\"", server_name}).size(), 2u);
        EXPECT_EQ(sim.logLines({"\"event\":\"server_name\"", "\"side\":\"frames\"", server_name}).size(), 1u);
        ASSERT_EQ(tarvo_domain_handler_disconnect(h), KVO_SUCCESS);
        zapi_delete(zapi);
        unsetenv("CURL_CA_BUNDLE");
    }
}
