// The domain handler's states, lists, change records and message handling, with a scripted login
// client and without a network.
#include "../../src/tarvo_domain_handler_session.h"
#include "tarvo_domain_handler.h"
#include "zapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace zdh_detail;

namespace {

// Login client that the tests step by hand: they set st and call on_complete, and no request is
// made. It keeps the state rules that the handler's calls can run into, and it records the logins
// it is asked for.
struct FakeLogin final : Login {
    LoginState st = LoginState::Idle;
    std::string host;
    uint16_t port = 0;
    // Tells "no manager given yet" apart from any host text. Until it is set, get_domain_manager
    // answers KVO_ERR_NOTSUPPORTED, the same code that HandlerClients expects from the login
    // client made at creation.
    bool has_host = false;
    // The scripted outcome of identify(). With anything but success, st stays where it was.
    kvo_error_t identify_result = KVO_SUCCESS;
    // One "user:password" entry for a login() call, so the size shows how often the handler logged
    // in.
    std::vector<std::string> logins;
    LoginSession session;
    int resets = 0;

    LoginState state() const override { return st; }
    // A null host is refused before the state is looked at. Outside Idle a new manager is refused
    // as well, so the host cannot change under a running request.
    kvo_error_t set_domain_manager(const char *h, uint16_t p) override
    {
        if (!h)
            return KVO_ERR_INVALIDPARAMETER;
        if (st != LoginState::Idle)
            return KVO_ERR_INVALIDSTATE;
        host = h;
        port = p;
        has_host = true;
        return KVO_SUCCESS;
    }
    kvo_error_t get_domain_manager(const char **h, uint16_t *p) const override
    {
        if (!has_host)
            return KVO_ERR_NOTSUPPORTED;
        if (h)
            *h = host.c_str();
        if (p)
            *p = port;
        return KVO_SUCCESS;
    }
    kvo_error_t identify() override
    {
        if (identify_result == KVO_SUCCESS)
            st = LoginState::Identifying;
        return identify_result;
    }
    // Both arguments must be non-null, since they go into a std::string. The request only starts
    // here; its outcome comes from the test.
    kvo_error_t login(const char *u, const char *pw) override
    {
        logins.push_back(std::string(u) + ":" + pw);
        st = LoginState::AcquiringToken;
        return KVO_SUCCESS;
    }
    // The token is already there, so this skips AcquiringToken and goes on to the endpoints.
    kvo_error_t login_token(const uint8_t *, unsigned) override
    {
        st = LoginState::AcquiringEndpoints;
        return KVO_SUCCESS;
    }
    // Ends a login but keeps the identification: AcquiringToken goes back to Identified, while
    // Identifying is not touched.
    void clear_login() override
    {
        if (st >= LoginState::AcquiringToken)
            st = LoginState::Identified;
    }
    // The manager's host and port survive a reset, so they need not be given again for the next
    // attempt.
    void reset() override
    {
        ++resets;
        st = LoginState::Idle;
    }
    // An identity exists only from Identified on. The text is a literal, so the pointer stays
    // valid, and 16 is its length without the terminator.
    kvo_error_t get_identity(const char **id, unsigned *len) const override
    {
        if (st < LoginState::Identified)
            return KVO_ERR_INVALIDSTATE;
        *id = "sha256//identity";
        *len = 16;
        return KVO_SUCCESS;
    }
    kvo_error_t get_verify_source(LoginVerify *v) const override
    {
        *v = LoginVerify::BuiltInCa;
        return KVO_SUCCESS;
    }
    kvo_error_t get_api_version(uint16_t *v) const override
    {
        *v = 2;
        return KVO_SUCCESS;
    }
    kvo_error_t get_session(LoginSession *s) const override
    {
        *s = session;
        return KVO_SUCCESS;
    }
};

// What the handler reported through its callbacks. Changes made by an application call are
// returned by that call instead, so many tests check that events stays empty.
struct Recorder {
    std::vector<zdh_changes_t> events;
    int domain_changes = 0;
    int connection_changes = 0;
    std::vector<size_t> packets;
};

// The callbacks carry no user pointer, so they find the current fixture's recorder here. It is set
// before the handler is created and cleared only after both deletions, so a callback during either
// still has a target.
Recorder *g_rec = nullptr;

void on_change(const zdh_changes_t *c)
{
    g_rec->events.push_back(*c);
}

kvo_error_t on_packet(zapi_t *, const uint32_t *, size_t len)
{
    g_rec->packets.push_back(len);
    return KVO_SUCCESS;
}

void on_domain(zapi_t *)
{
    ++g_rec->domain_changes;
}

void on_connection(zapi_t *)
{
    ++g_rec->connection_changes;
}

// The handler under test is a second one, made directly with tarvo_domain_handler_new so that the
// three callbacks can be the recording ones. The instance's own handler, which zapi_new creates,
// is not used by these tests.
class Handler : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_rec = &rec;
        ASSERT_EQ(zapi_new(&zapi), KVO_SUCCESS);
        zdh_zapi_callbacks_t cb{on_packet, on_domain, on_connection};
        ASSERT_EQ(tarvo_domain_handler_new(zapi, &cb, nullptr, &h), KVO_SUCCESS);
        auto fake = std::make_unique<FakeLogin>();
        login = fake.get();
        // Swaps in the scripted login before any manager is set, so no request goes out. The
        // pointer kept in login is borrowed from here on.
        set_login(h, std::move(fake));
        tarvo_domain_handler_set_event_fn(h, on_change);
        // The calls above may already have counted a change; the tests count from here.
        rec.domain_changes = 0;
    }
    void TearDown() override
    {
        // The handler goes first because it was created with the instance and may still use it.
        tarvo_domain_handler_delete(h);
        zapi_delete(zapi);
        g_rec = nullptr;
    }
    // Brings the handler to a session without a network: login done, TLS range, list pending.
    void to_token_sent()
    {
        // Needs a handler with no attempt running, because a new manager is refused during one.
        // Port 0 selects the default port.
        ASSERT_EQ(tarvo_domain_handler_set_manual_zdm(h, "zdm.example", 0), KVO_SUCCESS);
        ASSERT_EQ(tarvo_domain_handler_connect(h, "user", "pw"), KVO_SUCCESS);
        login->st = LoginState::Identified;
        login->on_complete(LoginResult::Success);
        // The jump to TOKEN_SENT skips the TLS connection and is not an event of the test, so no
        // callback may come from it.
        h->suppress_events = true;
        to_internal_state(h, ZDH_STATE_INTERNAL_TOKEN_SENT);
        h->suppress_events = false;
        // Clears what the jump has collected. Otherwise the next record would also carry flags
        // that the tested message did not cause.
        h->changes = {h, 0, KVO_SUCCESS};
        rec.events.clear();
    }
    // The length includes the terminating zero, so "{}" is passed as 3 bytes.
    void json(const std::string &text) { process_json_message(h, text.c_str(), uint32_t(text.size() + 1)); }
    // Ends the refusal lines' interval, so that the next refusal is written.
    void next_interval() { kvo_log_limiter_expire(&h->refused_log); }

    Recorder rec;
    zapi_t *zapi = nullptr;
    tarvo_domain_handler_t *h = nullptr;
    FakeLogin *login = nullptr;
};

// A restricted domain: the handler turns policyFlags 6 into the two browse flags, and accessPolicy
// 2 with this mask into BROWSE and NAME. Capability 0 can then be written and capability 1 cannot.
const char *kDomainA = R"({"id16":7,"uuid":"0102030405060708090a0b0c0d0e0f10","name":"Studio A",
  "ptpV1SubdomainName":"_DFLT","roleName":"engineer","policyFlags":6,"accessPolicy":2,
  "capabilityMask":{"capCount":4,"caps":"01000000","validCaps":"03000000"}})";
// A domain with full access: accessPolicy 3 gives an access word with all bits set. roleName and
// policyFlags are absent, which must not make the entry invalid.
const char *kDomainB = R"({"id16":9,"uuid":"1111111111111111111111111111111f","name":"Studio B",
  "ptpV1SubdomainName":"_DFLT","accessPolicy":3,
  "capabilityMask":{"capCount":0,"caps":"","validCaps":""}})";

} // namespace

TEST_F(Handler, ANewHandlerIsDisabledWithTheAdhocDomainListedAndCurrent)
{
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_DISABLED);
    ASSERT_EQ(tarvo_domain_handler_num_available_domains(h), 1u);
    const tarvo_domain_info_t adhoc = tarvo_domain_handler_available_domain_at_index(h, 0);
    // 0xFFFF is the id of the ad-hoc domain, and its uuid is 16 bytes of 0xFF.
    EXPECT_EQ(adhoc.id, 0xFFFF);
    tarvo_domain_uuid_t all_ff;
    std::memset(all_ff.data, 0xFF, 16);
    EXPECT_EQ(std::memcmp(adhoc.uuid.data, all_ff.data, 16), 0);
    EXPECT_EQ(tarvo_domain_handler_get_current_domain(h).id, 0xFFFF);
    // With no manager to restrict access, all bits of the access word are set.
    EXPECT_EQ(tarvo_domain_handler_get_access_policy(h), 0xFFFFFFFFu);
    EXPECT_EQ(tarvo_domain_handler_get_domain_policy(h), 5u);
    // The lookup returns its result by value and so has no null to give; an id of 0 means that
    // there is no such entry.
    EXPECT_EQ(tarvo_domain_handler_available_domain_at_index(h, 1).id, 0) << "past the end: none";
    EXPECT_EQ(tarvo_domain_handler_available_domain_with_name(h, nullptr).id, 0);
    EXPECT_EQ(tarvo_domain_handler_get_zapi_environment(h), ZAPI_ENVIRONMENT__STANDALONE);
    EXPECT_EQ(tarvo_domain_handler_get_base_component_id(h), 1);
    EXPECT_EQ(tarvo_domain_handler_get_max_num_component_ids(h), 0);
    kvo_sockaddr_t sa{};
    EXPECT_EQ(tarvo_domain_handler_get_domain_address(h, 1, &sa), KVO_ERR_NOTCONN);
    // Without a session, a send is refused with INVALIDSTATE, while the address lookup above gives
    // NOTCONN. A caller cannot test both with one code.
    EXPECT_EQ(tarvo_domain_handler_send_message(h, "abcd", 4), KVO_ERR_INVALIDSTATE);
    const char *identity = nullptr;
    EXPECT_EQ(tarvo_domain_handler_get_identity(h, &identity), KVO_ERR_INVALIDSTATE);
}

// Creation makes the login (HTTPS) client and the TLS session client, before any manager is known;
// the login client then knows no manager until one is given.
TEST(HandlerClients, MadeAtCreation)
{
    zapi_t *zapi = nullptr;
    ASSERT_EQ(zapi_new(&zapi), KVO_SUCCESS);
    // This is the instance's own handler with its own login client, unlike the fixture's handler
    // with the scripted one.
    tarvo_domain_handler_t *h = zapi_get_domain_handler(zapi);
    EXPECT_TRUE(manager_clients_made(h));
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_DISABLED);
    const char *host = nullptr;
    uint16_t port = 0;
    EXPECT_EQ(h->login->get_domain_manager(&host, &port), KVO_ERR_NOTSUPPORTED);
    ASSERT_EQ(tarvo_domain_handler_set_manual_zdm(h, "zdm.example.", 0), KVO_SUCCESS);
    ASSERT_EQ(tarvo_domain_handler_get_host(h, &host, &port), KVO_SUCCESS);
    // The host comes back as it was set, final dot included.
    EXPECT_STREQ(host, "zdm.example.");
    EXPECT_EQ(port, 8999);
    zapi_delete(zapi);
}

TEST(HandlerTexts, StatesChangeTypesAndFlags)
{
    const struct {
        zdh_state_t s;
        const char *text;
    } states[] = {{ZDH_STATE_DISABLED, "DISABLED"},
                  {ZDH_STATE_DISCOVERING, "DISCOVERING"},
                  {ZDH_STATE_DISCONNECTED, "DISCONNECTED"},
                  {ZDH_STATE_IDENTIFYING, "???"},
                  {ZDH_STATE_IDENTIFIED, "???"},
                  {ZDH_STATE_CONNECTING, "CONNECTING"},
                  {ZDH_STATE_CONNECTED, "CONNECTED"},
                  {ZDH_STATE_ERROR, "???"}};
    for (const auto &c : states)
        EXPECT_STREQ(zdh_state_to_string(c.s), c.text);
    EXPECT_STREQ(zdh_change_type_to_string(ZDH_CHANGE_TYPE_AVAILABLE_DOMAINS), "AVAILABLE_DOMAINS");
    EXPECT_STREQ(zdh_change_type_to_string(ZDH_CHANGE_TYPE_COUNT), "???");
    // The longest text, with all four names, is 46 characters, so it fits.
    char buf[80];
    EXPECT_STREQ(zdh_change_flags_to_string(0, buf, sizeof buf), "[]");
    // 6 is 2 + 4, the bits of STATE and CURRENT_DOMAIN. 0xF has all four known bits, and 0x10 has
    // none of them, so nothing is printed for it.
    EXPECT_STREQ(zdh_change_flags_to_string(6, buf, sizeof buf), "[STATE,CURRENT_DOMAIN]");
    EXPECT_STREQ(zdh_change_flags_to_string(0xF, buf, sizeof buf),
                 "[ERROR,STATE,CURRENT_DOMAIN,AVAILABLE_DOMAINS]");
    EXPECT_STREQ(zdh_change_flags_to_string(0x10, buf, sizeof buf), "[]");
    char small[8];
    // The text is cut, not refused: 8 bytes hold the seven characters "[ERROR," and the
    // terminator.
    EXPECT_STREQ(zdh_change_flags_to_string(0xF, small, sizeof small), "[ERROR,");
    EXPECT_EQ(zdh_changes_get_change_flags(nullptr), 0u);
    EXPECT_EQ(zdh_changes_get_domain_handler(nullptr), nullptr);
}

TEST_F(Handler, ManualManagerReturnsItsChangesAndNeverCallsBack)
{
    ASSERT_EQ(tarvo_domain_handler_set_manual_zdm(h, "zdm.example", 0), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_DISCONNECTED);
    // The flags describe the last call alone and replace the callback for it, which is why
    // rec.events is still empty below.
    EXPECT_EQ(tarvo_domain_handler_get_last_change_flags(h), ZDH_CHANGE_FLAG_STATE);
    const char *host = nullptr;
    uint16_t port = 0;
    ASSERT_EQ(tarvo_domain_handler_get_host(h, &host, &port), KVO_SUCCESS);
    EXPECT_STREQ(host, "zdm.example");
    // The port was given as 0, which selects 8999.
    EXPECT_EQ(port, 8999);
    EXPECT_TRUE(rec.events.empty());

    // A failing call says so and returns no changes.
    EXPECT_EQ(tarvo_domain_handler_set_manual_zdm(h, nullptr, 1), KVO_ERR_INVALIDPARAMETER);
    // The STATE flag of the first call is gone, because a new call starts a new record. An
    // application has to read the flags before its next call.
    EXPECT_EQ(tarvo_domain_handler_get_last_change_flags(h), 0u);
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_DISCONNECTED);

    // While a connection attempt runs, a new manager or disabling would leave the attempt running:
    // success would report a failure.
    ASSERT_EQ(tarvo_domain_handler_connect(h, "user", "secret"), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_set_manual_zdm(h, "other.example", 1), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(tarvo_domain_handler_get_last_change_flags(h), 0u);
    EXPECT_EQ(tarvo_domain_handler_disable(h), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(tarvo_domain_handler_get_last_change_flags(h), 0u);
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_CONNECTING);
    ASSERT_EQ(tarvo_domain_handler_get_host(h, &host, &port), KVO_SUCCESS);
    // The refused call has not touched the manager already set.
    EXPECT_STREQ(host, "zdm.example");
    ASSERT_EQ(tarvo_domain_handler_disconnect(h), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_get_last_change_flags(h), ZDH_CHANGE_FLAG_STATE);

    // Allowed again now that disconnect has ended the attempt.
    ASSERT_EQ(tarvo_domain_handler_disable(h), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_DISABLED);
    // Nothing to end: disconnect succeeds and changes nothing.
    EXPECT_EQ(tarvo_domain_handler_disconnect(h), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_get_last_change_flags(h), 0u);
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_DISABLED);
    // Stopping is an error when no discovery runs, whereas disconnect with nothing to end
    // succeeds.
    EXPECT_EQ(tarvo_domain_handler_stop_discovery(h), KVO_ERR_INVALIDSTATE);
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(Handler, IdentifyWithoutManagerKeepsTheStateAndReturnsNoStateFlag)
{
    // The scripted failure stands for a login client without a manager. The handler itself does
    // get one in the next call, only to leave DISABLED, since identify is accepted from
    // DISCONNECTED alone.
    login->identify_result = KVO_ERR_NOTSUPPORTED;
    ASSERT_EQ(tarvo_domain_handler_set_manual_zdm(h, "zdm.example", 1), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_identify(h), KVO_ERR_NOTSUPPORTED);
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_DISCONNECTED);
    // Only the STATE bit is tested; whether other flags are set is left open.
    EXPECT_EQ(tarvo_domain_handler_get_last_change_flags(h) & ZDH_CHANGE_FLAG_STATE, 0u);
    EXPECT_EQ(tarvo_domain_handler_disable(h), KVO_SUCCESS);
    // Set back to success, so that the refusal that follows can come only from the handler's
    // state.
    login->identify_result = KVO_SUCCESS;
    EXPECT_EQ(tarvo_domain_handler_identify(h), KVO_ERR_INVALIDSTATE) << "only from DISCONNECTED";
}

TEST_F(Handler, ConnectRunsIdentifyAndLoginAndTheSkipFlagServesOnlyThatConnect)
{
    ASSERT_EQ(tarvo_domain_handler_set_manual_zdm(h, "zdm.example", 1), KVO_SUCCESS);
    ASSERT_EQ(tarvo_domain_handler_connect(h, "user", "secret"), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_CONNECTING);
    EXPECT_EQ(tarvo_domain_handler_get_last_change_flags(h), ZDH_CHANGE_FLAG_STATE);
    EXPECT_TRUE(rec.events.empty()) << "the call's own changes are returned, not reported";

    // The state must be in place before on_complete, because a Success is judged by the login's
    // state. The handler then calls login() from inside the completion, with the credentials kept
    // since connect.
    login->st = LoginState::Identified;
    login->on_complete(LoginResult::Success);
    ASSERT_EQ(login->logins.size(), 1u);
    EXPECT_EQ(login->logins[0], "user:secret");
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_CONNECTING);
    // The kept credentials are cleared as soon as login() has been given them.
    EXPECT_TRUE(h->skip_username.empty() && h->skip_password.empty());

    // The login fails: the network event goes to the callback with its mapped error.
    testing::internal::CaptureStderr();
    login->on_complete(LoginResult::Unauthorised);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Request Unauthorised.\n");
    // No application call is in progress at this point, so the change is reported through the
    // callback.
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].flags, ZDH_CHANGE_FLAG_STATE | ZDH_CHANGE_FLAG_ERROR);
    EXPECT_EQ(rec.events[0].last_error, KVO_ERR_POLICY);
    EXPECT_EQ(rec.events[0].handler, h);
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_DISCONNECTED);

    // A later plain identify stops at IDENTIFIED and says so.
    ASSERT_EQ(tarvo_domain_handler_identify(h), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_IDENTIFYING);
    login->st = LoginState::Identified;
    login->on_complete(LoginResult::Success);
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_IDENTIFIED);
    // Still the one login of the earlier connect: identify does not reuse its credentials.
    EXPECT_EQ(login->logins.size(), 1u);
    const char *identity = nullptr;
    EXPECT_EQ(tarvo_domain_handler_get_identity(h, &identity), KVO_SUCCESS);
    zdh_verify_source_t vs{};
    EXPECT_EQ(tarvo_domain_handler_get_verify_source(h, &vs), KVO_SUCCESS);
    // The scripted login reports BuiltInCa, which the handler translates to this public value.
    EXPECT_EQ(vs, ZDH_VERIFY_SOURCE_MORVESSA);
}

// The handler keeps no time-out of its own: however long a step of the set-up takes, only the
// application ends it.
TEST_F(Handler, TheSetUpArmsNoTimer)
{
    const auto no_timer_due = [&] {
        // The limit is only ever lowered: from the far future, it stays there when nothing is due.
        kvo_utime_t far{};
        // Half of the largest value is still far beyond any real time-out, and leaves room should
        // a time be added to it.
        far.tv_sec = std::numeric_limits<decltype(far.tv_sec)>::max() / 2;
        kvo_utime_t limit = far;
        EXPECT_EQ(kvo_event_loop_update_limit(zapi_get_env(zapi)->events, &limit), KVO_SUCCESS);
        return limit.tv_sec == far.tv_sec && limit.tv_usec == far.tv_usec;
    };
    // A baseline before the attempt: if no timer is due now, one that shows up in the later checks
    // comes from the set-up.
    ASSERT_TRUE(no_timer_due());
    ASSERT_EQ(tarvo_domain_handler_set_manual_zdm(h, "zdm.example", 1), KVO_SUCCESS);
    ASSERT_EQ(tarvo_domain_handler_connect(h, "user", "secret"), KVO_SUCCESS);
    // The public state is CONNECTING during both steps checked here; only the internal state tells
    // identifying and authenticating apart.
    EXPECT_EQ(h->state, ZDH_STATE_INTERNAL_IDENTIFYING);
    EXPECT_TRUE(no_timer_due());
    login->st = LoginState::Identified;
    login->on_complete(LoginResult::Success);
    EXPECT_EQ(h->state, ZDH_STATE_INTERNAL_AUTHENTICATING);
    EXPECT_TRUE(no_timer_due());
}

TEST_F(Handler, LoginErrorsMapToTheirMessageAndCode)
{
    // The problems in reaching the manager share CONNREFUSED and differ only in their text. A
    // broken answer is INVALIDDATA, and what has no message of its own ends as FAULT.
    const struct {
        LoginResult r;
        const char *text;
        kvo_error_t err;
    } cases[] = {
        {LoginResult::CouldntConnect, "Failed to connect.\n", KVO_ERR_CONNREFUSED},
        {LoginResult::ConnectError, "Unknown connection error.\n", KVO_ERR_CONNREFUSED},
        {LoginResult::SslError, "SSL Handshake Error.\n", KVO_ERR_CONNREFUSED},
        {LoginResult::SslCacert, "CA Certificate Error.\n", KVO_ERR_CONNREFUSED},
        {LoginResult::MalformedResponse, "Response was malformed.\n", KVO_ERR_INVALIDDATA},
        {LoginResult::UnsupportedApi, "Unknown Error occurred.\n", KVO_ERR_FAULT},
        {LoginResult::Unknown, "Unknown Error occurred.\n", KVO_ERR_FAULT},
        {LoginResult::Success, "Unknown Error occurred.\n",
         KVO_ERR_FAULT}, // success in the wrong login state
    };
    ASSERT_EQ(tarvo_domain_handler_set_manual_zdm(h, "zdm.example", 1), KVO_SUCCESS);
    for (const auto &c : cases) {
        rec.events.clear();
        // A round starts from DISCONNECTED, where the previous failure left the handler.
        // identify() leaves the login at Identifying and the loop does not move it on, so even the
        // last case, a Success, counts as a failure.
        ASSERT_EQ(tarvo_domain_handler_identify(h), KVO_SUCCESS);
        testing::internal::CaptureStderr();
        login->on_complete(c.r);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
        ASSERT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(rec.events[0].last_error, c.err);
        EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_DISCONNECTED);
    }
}

TEST(HandlerPermissions, WriteAccessByEntryKind)
{
    // Id 0 marks an entry that does not exist, and it grants nothing.
    tarvo_domain_info_extended_t none{};
    tarvo_domain_info_extended_t adhoc{};
    // The ad-hoc entry's access_policy stays 0, so its grants come from the id alone. Of the
    // capabilities tried, only 28 is refused for it.
    adhoc.public_info.id = 0xFFFF;
    tarvo_domain_info_extended_t managed{};
    managed.public_info.id = 7;
    managed.access_policy = ZDH_ZAPI_POLICY__ACCESS_FLAG__NAME | ZDH_ZAPI_POLICY__ACCESS_FLAG__ENROL;
    // For the managed entry the flags decide: NAME lets capability 0 through and ENROL lets 28
    // through. 500 is far outside a 32-bit flag word and must give false.
    const struct {
        const tarvo_domain_info_extended_t *e;
        tarvo_capability_t cap;
        bool expect;
    } cases[] = {
        {&none, 0, false},     {&adhoc, 0, true},     {&adhoc, 27, true},     {&adhoc, 28, false},
        {&adhoc, 29, true},    {&managed, 0, true},   {&managed, 1, false},   {&managed, 28, true},
        {&managed, 29, false}, {&managed, 31, false}, {&managed, 500, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tarvo_domain_info_extended_has_write_permission(c.e, c.cap) != 0, c.expect)
            << "id " << c.e->public_info.id << " capability " << c.cap;
    // A null handler grants nothing and is not an error for the caller.
    EXPECT_EQ(tarvo_domain_handler_has_write_permission(nullptr, 0, nullptr), 0u);
}

TEST_F(Handler, JsonDomainListWithAnInvalidEntryThenSelectionAndFallback)
{
    to_token_sent();
    testing::internal::CaptureStderr();
    // The list holds two good entries and one whose uuid "00" is too short. The bad one costs a
    // line on standard error, while the others still bring the handler to CONNECTED.
    json(std::string(R"({"type":"domain_list","domainItems":[)") + kDomainA + "," + kDomainB +
         R"(,{"id16":3,"uuid":"00","name":"x","ptpV1SubdomainName":"","capabilityMask":{}}]})");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "handle_tls_tcp_client_message: Domain uuid was not hexadecimal.\n");
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_CONNECTED);
    EXPECT_EQ(rec.connection_changes, 1);
    // The new state and the new list come from one message, so they share one record.
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].flags, ZDH_CHANGE_FLAG_STATE | ZDH_CHANGE_FLAG_AVAILABLE_DOMAINS);
    ASSERT_EQ(tarvo_domain_handler_num_available_domains(h), 3u);
    EXPECT_EQ(tarvo_domain_handler_available_domain_at_index(h, 0).id, 0xFFFF);
    const auto *a = tarvo_domain_handler_domain_with_name(h, "Studio A");
    EXPECT_EQ(a->public_info.id, 7);
    EXPECT_STREQ(a->public_info.role, "engineer");
    EXPECT_STREQ(a->public_info.clock_subdomain_name.data, "_DFLT");
    EXPECT_EQ(a->domain_policy,
              ZDH_DOMAIN_POLICY_FLAG__BROWSE_SAP_SDP | ZDH_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_DEVICES);
    EXPECT_EQ(a->access_policy, ZDH_ZAPI_POLICY__ACCESS_FLAG__BROWSE | ZDH_ZAPI_POLICY__ACCESS_FLAG__NAME);
    // Domain B's access word has all bits set, as for the ad-hoc domain.
    EXPECT_EQ(tarvo_domain_handler_domain_with_id(h, 9)->access_policy, 0xFFFFFFFFu);

    // The same list again changes nothing.
    rec.events.clear();
    // The bad entry is missing this time, but it was not kept before either, so the stored list is
    // the same and no record is sent.
    json(std::string(R"({"type":"domain_list","domainItems":[)") + kDomainA + "," + kDomainB + "]}");
    EXPECT_TRUE(rec.events.empty());

    // Selections: the call's changes are returned.
    EXPECT_EQ(tarvo_domain_handler_set_current_domain_by_name(h, "Nowhere"), KVO_ERR_NOTFOUND);
    rec.domain_changes = 0;
    ASSERT_EQ(tarvo_domain_handler_set_current_domain_by_name(h, "Studio A"), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_get_last_change_flags(h), ZDH_CHANGE_FLAG_CURRENT_DOMAIN);
    // The instance hears of the selection through its own callback, even though the application's
    // event function stays silent.
    EXPECT_EQ(rec.domain_changes, 1);
    EXPECT_EQ(tarvo_domain_handler_get_current_domain(h).id, 7);
    ASSERT_EQ(tarvo_domain_handler_set_current_domain_by_id(h, 9), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_get_current_domain(h).id, 9);
    EXPECT_EQ(tarvo_domain_handler_set_current_domain_by_id(h, 4), KVO_ERR_NOTFOUND);
    ASSERT_EQ(tarvo_domain_handler_set_current_domain_by_uuid(h, a->public_info.uuid), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_get_current_domain(h).id, 7);
    // Domain 7 is current again, so its NAME flag answers for capability 0. Without a flag for
    // capability 1, that one is refused.
    EXPECT_TRUE(tarvo_domain_handler_has_write_permission(h, 0, nullptr));
    EXPECT_FALSE(tarvo_domain_handler_has_write_permission(h, 1, nullptr));
    ASSERT_EQ(tarvo_domain_handler_set_current_domain_by_name(h, ""), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_get_current_domain(h).id, 0xFFFF);
    EXPECT_TRUE(rec.events.empty());

    // The current domain disappears from the next list: ad hoc again.
    ASSERT_EQ(tarvo_domain_handler_set_current_domain_by_id(h, 9), KVO_SUCCESS);
    json(std::string(R"({"type":"domain_list","domainItems":[)") + kDomainA + "]}");
    ASSERT_EQ(rec.events.size(), 1u);
    // The shorter list removes domain 9 while it is current, so both flags belong to one record.
    // This one goes to the callback, because a message caused it and not a call.
    EXPECT_EQ(rec.events[0].flags, ZDH_CHANGE_FLAG_CURRENT_DOMAIN | ZDH_CHANGE_FLAG_AVAILABLE_DOMAINS);
    EXPECT_EQ(tarvo_domain_handler_get_current_domain(h).id, 0xFFFF);

    // Application disconnect: same fallback, returned, no error, no callback.
    rec.events.clear();
    // Selects a managed domain again, so that the disconnect has something to fall back from.
    ASSERT_EQ(tarvo_domain_handler_set_current_domain_by_id(h, 7), KVO_SUCCESS);
    ASSERT_EQ(tarvo_domain_handler_disconnect(h), KVO_SUCCESS);
    EXPECT_EQ(tarvo_domain_handler_get_last_change_flags(h),
              ZDH_CHANGE_FLAG_STATE | ZDH_CHANGE_FLAG_CURRENT_DOMAIN | ZDH_CHANGE_FLAG_AVAILABLE_DOMAINS);
    EXPECT_EQ(tarvo_domain_handler_num_available_domains(h), 1u);
    EXPECT_EQ(tarvo_domain_handler_get_current_domain(h).id, 0xFFFF);
    // One for the connection coming up with the first list and one for this disconnect; the lists
    // in between do not count.
    EXPECT_EQ(rec.connection_changes, 2);
    EXPECT_TRUE(rec.events.empty());
    // Without a connection the state is checked before the list, so this is INVALIDSTATE and not
    // the NOTFOUND that an unknown id gave above.
    EXPECT_EQ(tarvo_domain_handler_set_current_domain_by_id(h, 7), KVO_ERR_INVALIDSTATE);
}

TEST_F(Handler, JsonMessagesOutOfPlaceOrBrokenAreDropped)
{
    to_token_sent();
    const struct {
        const char *text;
        const char *err;
    } cases[] = {
        {"{not json", "handle_tls_tcp_client_message: Error in server response : on line 1 : "},
        {R"({"kind":1})", "handle_tls_tcp_client_message: No type for json message).\n"},
        {R"({"type":"surprise"})",
         "handle_tls_tcp_client_message: Unrecognised type for json message (type=surprise).\n"},
        {R"({"type":"hello_response"})", ""},
    };
    for (const auto &c : cases) {
        // Without this, the limiter would hold back the second and later refusals, and their text
        // would be missing.
        next_interval();
        testing::internal::CaptureStderr();
        json(c.text);
        const std::string out = testing::internal::GetCapturedStderr();
        // Compares only the beginning, because the JSON parser's own description follows the fixed
        // part of the first message.
        EXPECT_EQ(out.substr(0, std::strlen(c.err)), c.err) << c.text;
        EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_CONNECTING);
    }
    EXPECT_TRUE(rec.events.empty());
    // An error without a code.
    json(R"({"type":"handshake_response","result":"error","error":{}})");
    // A well-formed error answer ends the attempt even without a code, unlike the broken messages
    // above, which leave it running.
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].last_error, KVO_ERR_FAULT);
    EXPECT_EQ(tarvo_domain_handler_get_state(h), ZDH_STATE_DISCONNECTED);
}

// A manager can send refused messages without end: their lines reach standard error at most once
// an interval, and the next one tells how many were held back. The handler's other lines are not
// held back meanwhile.
TEST_F(Handler, RefusedManagerMessagesAreRateLimitedOnStandardError)
{
    to_token_sent();
    testing::internal::CaptureStderr();
    // A round makes two refusals, one JSON and one binary, and both go through the same limiter:
    // 2000 in all, of which the first is written and 1999 are held back.
    for (int i = 0; i < 1000; ++i) {
        json("{not json");
        process_binary_domain_list(h, nullptr, 0);
    }
    // A line of another kind, to show that the limiter covers the refused messages only.
    login->on_complete(LoginResult::Unauthorised);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string first = "handle_tls_tcp_client_message: Error in server response : on line 1 : ";
    // rfind with position 0 finds the text only at the very start, so the first refusal must be
    // the first thing written.
    EXPECT_EQ(err.rfind(first, 0), 0u) << err;
    // One line end for the first refusal and one for the login error.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(err.substr(err.find('\n') + 1), "Request Unauthorised.\n");

    next_interval();
    testing::internal::CaptureStderr();
    json(R"({"type":"surprise"})");
    // The held-back count follows the new refusal as a line of its own: 2000 refusals less the one
    // written make 1999.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "handle_tls_tcp_client_message: Unrecognised type for json message (type=surprise).\n"
              "tarvo_domain_handler: 1999 more messages of the domain manager refused since the last "
              "report.\n");
}

// A summary outside the four known values cannot live in the enum: it is kept as UNDEF.
TEST_F(Handler, UnknownAccessPoliciesAreUndefined)
{
    to_token_sent();
    // 4 is the first value past the known ones, -1 lies below them, and 65536 would turn into 0 if
    // it were cut to 16 bits before the check.
    for (const char *policy : {"4", "65536", "-1"}) {
        SCOPED_TRACE(policy);
        json(
            std::string(
                R"({"type":"domain_list","domainItems":[{"id16":5,"uuid":"0102030405060708090a0b0c0d0e0f10",)") +
            R"("name":"Odd","ptpV1SubdomainName":"","accessPolicy":)" + policy +
            R"(,"capabilityMask":{"capCount":0,"caps":"","validCaps":""}}]})");
        const auto *odd = tarvo_domain_handler_domain_with_id(h, 5);
        ASSERT_EQ(odd->public_info.id, 5);
        EXPECT_EQ(odd->public_info.access_control_policy_summary, TARVO_ACCESS_POLICY__UNDEF);
        // An unknown summary leaves only browsing, so it cannot grant write access by accident.
        EXPECT_EQ(odd->access_policy, ZDH_ZAPI_POLICY__ACCESS_FLAG__BROWSE);
    }
}

// Kept credentials are overwritten, not only released.
TEST(HandlerSecret, WipeOverwritesTheText)
{
    Secret s;
    s.assign("correct horse battery staple");
    // The address is taken before the wipe, so the comparison looks at the very bytes that held
    // the text. s has to stay alive until then.
    const char *bytes = s.c_str();
    const std::string before(bytes, 28);
    s.wipe();
    EXPECT_TRUE(s.empty());
    // The 28 bytes are compared by count, the length of the text, because a comparison as a C
    // string would stop at the first zero.
    EXPECT_EQ(std::string(bytes, 28), std::string(28, '\0')) << before;
}

TEST_F(Handler, HandshakeErrorCodes)
{
    // A code that the handler does not know gives FAULT, the same as an error without any code.
    const struct {
        const char *code;
        kvo_error_t err;
    } cases[] = {{"invalid-state", KVO_ERR_INVALIDSTATE},
                 {"not-authorized", KVO_ERR_ACCES},
                 {"token-expired", KVO_ERR_NOTCONN},
                 {"other", KVO_ERR_FAULT}};
    for (const auto &c : cases) {
        // Puts the handler back to a state from which to_token_sent can set a manager. In the
        // first round it is already DISABLED.
        tarvo_domain_handler_disable(h);
        rec.events.clear();
        to_token_sent();
        json(std::string(R"({"type":"handshake_response","result":"error","error":{"code":")") + c.code +
             "\"}}");
        // The error and the return to DISCONNECTED must come as one record, whatever the code.
        ASSERT_EQ(rec.events.size(), 1u) << c.code;
        EXPECT_EQ(rec.events[0].last_error, c.err) << c.code;
    }
}
