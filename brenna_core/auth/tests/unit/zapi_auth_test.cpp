// The login client without a peer: refusals, states and settings. Requests run in the lab tests.
#include <gtest/gtest.h>

#include <string>

#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "zapi_auth.h"

namespace {

// Exercises one client object whose requests never get a useful answer. The fixture makes an event
// loop, an environment on that loop and a client in that environment, each needed by the next, and
// takes them down in reverse order. Its callback fails the running test on any report, so a test
// that can tolerate one has to install another callback first. The tests then call the client
// directly and compare result codes, states and outputs, and turn the loop by hand where a late
// report could show up.
class ZapiAuth : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp at once and the test body is skipped, but TearDown still
        // runs. The handles therefore start as null.
        ASSERT_EQ(KVO_SUCCESS, kvo_event_loop_new(&loop));
        ASSERT_EQ(KVO_SUCCESS, kvo_env_setup_local(&env, nullptr, loop));
        ASSERT_EQ(KVO_SUCCESS, zapi_auth__new(env, &auth));
        // The lambda captures nothing, so it converts to a plain function pointer.
        zapi_auth__set_callback(auth, [](void *, zapi_auth_error_t) { ADD_FAILURE() << "no request runs"; });
    }
    void TearDown() override
    {
        // Null when SetUp stopped before the client was made; deleting through a null handle would
        // be refused and add a second, misleading failure.
        if (auth) {
            EXPECT_EQ(KVO_SUCCESS, zapi_auth__delete(&auth));
        }
        // Delete takes the address of the handle so that it can set the handle to null.
        EXPECT_EQ(nullptr, auth);
        // The environment was set up on the loop, so it goes before the loop does.
        kvo_env_delete(env);
        kvo_event_loop_delete(loop);
    }

    kvo_event_loop_t *loop = nullptr;
    kvo_env_t *env = nullptr;
    zapi_auth_t *auth = nullptr;
};

TEST_F(ZapiAuth, CreationNeedsAnEnvironmentWithALoop)
{
    zapi_auth_t *a = nullptr;
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__new(nullptr, &a));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__new(env, nullptr));
    kvo_env_t *bare = nullptr;
    ASSERT_EQ(KVO_SUCCESS, kvo_env_new(0, &bare));
    // This environment was made without being given a loop, which is what sets it apart from the
    // fixture's.
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__new(bare, &a));
    EXPECT_EQ(nullptr, a);
    kvo_env_delete(bare);
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__delete(nullptr));
    // Both levels are checked: the line above passes no handle address, this one the address of a
    // null handle.
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__delete(&a));
}

TEST_F(ZapiAuth, NullHandlesAreRefused)
{
    const char *text = nullptr;
    char *mutable_text = nullptr;
    unsigned len = 0;
    uint16_t u16 = 0;
    zapi_auth__verify_source_t source;
    // This getter returns the state itself and has no room for an error code, so a null client
    // reads as IDLE.
    EXPECT_EQ(ZAPI_AUTH_STATE_IDLE, zapi_auth__get_state(nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__set_context(nullptr, nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__set_callback(nullptr, nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__set_domain_manager(nullptr, "zdm", 1));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__get_domain_manager(nullptr, &text, &u16));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__identify(nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__login(nullptr, "u", "p"));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__login_token(nullptr, nullptr, 0));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__process(nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__clear_login(nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__reset(nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__get_host_identity(nullptr, &text, &len));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__get_verify_source(nullptr, &source));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__get_api_version(nullptr, &u16));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__get_login_token(nullptr, &text, &len));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__get_service_port(nullptr, &u16));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__get_service_protocol_version(nullptr, &u16));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__get_device_port(nullptr, &u16));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__get_service_host(nullptr, &mutable_text));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__get_service_ip(nullptr, &mutable_text));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__get_graphql_url(nullptr, &text, &len));
    // A null value is accepted here and in the next call when the client exists, as
    // TrustSettingsMustHaveTheirForm shows, so the refusal is due to the client alone.
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__set_builtin_ca(nullptr, nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__set_v1_identity(nullptr, nullptr));
}

TEST_F(ZapiAuth, DomainManagerIsStoredAsACopy)
{
    const char *host = nullptr;
    uint16_t port = 0;
    // A missing manager has its own code, distinct from the one for bad arguments.
    EXPECT_EQ(KVO_ERR_NOTSUPPORTED, zapi_auth__get_domain_manager(auth, &host, &port));
    // Asking for neither value is refused, while either one alone may be left out, as the calls
    // further down do. The arguments are judged before the missing manager is, or this would
    // return KVO_ERR_NOTSUPPORTED.
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__get_domain_manager(auth, nullptr, nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__set_domain_manager(auth, nullptr, 8999));
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__identify(auth)) << "no manager to identify";

    std::string given = "zdm.example.";
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__set_domain_manager(auth, given.c_str(), 8999));
    // Changes the caller's string after the call; a client that had kept only the pointer would no
    // longer read the first name.
    given = "changed";
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_domain_manager(auth, &host, nullptr));
    // The trailing dot comes back as it was given.
    EXPECT_STREQ("zdm.example.", host);
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_domain_manager(auth, nullptr, &port));
    EXPECT_EQ(8999, port);

    // Text that would change the request URL never becomes the manager.
    for (const char *bad : {"", "evil.test/zapi?", "zdm@evil.test", "zdm evil"}) {
        EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__set_domain_manager(auth, bad, 1)) << bad;
    }
    // A refused call leaves the earlier manager in place.
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_domain_manager(auth, &host, &port));
    EXPECT_STREQ("zdm.example.", host);
}

TEST_F(ZapiAuth, RequestsAndResultsNeedTheirStates)
{
    // The text and the length start as non-null and non-zero, so the checks after the getters can
    // tell cleared outputs from untouched ones.
    const char *text = "x";
    char *mutable_text = nullptr;
    unsigned len = 7;
    uint16_t u16 = 0;
    zapi_auth__verify_source_t source;
    // With a manager set, the refusals below come from the state and not from a missing manager.
    // The loopback address keeps the later identify requests on this machine.
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__set_domain_manager(auth, "127.0.0.1", 9));

    // IDLE: a login or endpoints request starts nothing.
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__login(auth, "user", "password"));
    const uint8_t token[] = {'t'};
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__login_token(auth, token, 1));
    // The state is wrong here as well, so this code shows that arguments are checked before the
    // state.
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__login_token(auth, nullptr, 1));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__login(auth, nullptr, "p"));
    EXPECT_EQ(ZAPI_AUTH_STATE_IDLE, zapi_auth__get_state(auth));
    // No socket waits on the loop for reading or writing, so the refused logins left no connection
    // behind.
    EXPECT_EQ(0u, kvo_event_loop_sockets__num_for_event(loop, KVO_SOCKET_EVENT_TYPE_READ));
    EXPECT_EQ(0u, kvo_event_loop_sockets__num_for_event(loop, KVO_SOCKET_EVENT_TYPE_WRITE));

    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__get_host_identity(auth, &text, &len));
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__get_verify_source(auth, &source));
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__get_api_version(auth, &u16));
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__get_login_token(auth, &text, &len));
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__get_service_port(auth, &u16));
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__get_service_protocol_version(auth, &u16));
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__get_device_port(auth, &u16));
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__get_service_host(auth, &mutable_text));
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__get_service_ip(auth, &mutable_text));
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__get_graphql_url(auth, &text, &len));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(0u, len);

    // Identify starts at once and is abandoned by a reset without a report.
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__identify(auth));
    EXPECT_EQ(ZAPI_AUTH_STATE_IDENTIFYING, zapi_auth__get_state(auth));
    // The settings are frozen while a request runs. The two null values that follow would be
    // accepted in IDLE, so there too it is the state that refuses.
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__set_domain_manager(auth, "other", 1));
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__set_builtin_ca(auth, nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__set_v1_identity(auth, nullptr));
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__login(auth, "user", "password"));
    // Succeeds although there is no login to clear.
    EXPECT_EQ(KVO_SUCCESS, zapi_auth__clear_login(auth));
    EXPECT_EQ(ZAPI_AUTH_STATE_IDENTIFYING, zapi_auth__get_state(auth)) << "clear_login leaves identify alone";
    EXPECT_EQ(KVO_SUCCESS, zapi_auth__reset(auth));
    EXPECT_EQ(ZAPI_AUTH_STATE_IDLE, zapi_auth__get_state(auth));
    // Turns the loop five times after the reset, with the fixture's failing callback still
    // installed, so a report from the abandoned request would fail the test.
    const kvo_utime_t step{0, 20000};
    for (int i = 0; i < 5; ++i)
        kvo_event_loop_process(loop, &step, nullptr);

    // Deleting a client with a request running is clean too (the sanitizers watch). The refused
    // connection may be reported within the step on a slow machine: that report is allowed here.
    zapi_auth__set_callback(auth, [](void *, zapi_auth_error_t) {});
    // The manager is not set again, so this also shows that a reset keeps it and leaves the client
    // usable.
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__identify(auth));
    // One turn only; TearDown then deletes the client and expects success whether or not the
    // request has ended.
    kvo_event_loop_process(loop, &step, nullptr);
}

TEST_F(ZapiAuth, TrustSettingsMustHaveTheirForm)
{
    EXPECT_EQ(KVO_SUCCESS, zapi_auth__set_v1_identity(auth, nullptr));
    EXPECT_EQ(KVO_SUCCESS,
              zapi_auth__set_v1_identity(auth, "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
    for (const char *bad : {"", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "sha256//short",
                            "SHA256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                            "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=x"}) {
        // The form is matched over its whole length and with case: a missing or upper-case prefix,
        // a short digest and a single character after the closing "=" are each refused.
        EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__set_v1_identity(auth, bad)) << bad;
    }
    // The accepted form has a fixed length: 8 characters for "sha256//" and 44 for a 32-byte
    // digest in base64 make 52.
    EXPECT_EQ(52u, std::string(ZDMV1_0_X_FINGERPRINT).size());

    const std::string pem = zapi_auth__builtin_ca_pem();
    // Position 0 means that nothing precedes the first header line.
    EXPECT_EQ(0u, pem.find("-----BEGIN CERTIFICATE-----\n"));
    EXPECT_EQ(KVO_SUCCESS, zapi_auth__set_builtin_ca(auth, pem.c_str()));
    // Several certificates in one text are accepted.
    EXPECT_EQ(KVO_SUCCESS, zapi_auth__set_builtin_ca(auth, (pem + pem).c_str()));
    EXPECT_EQ(KVO_SUCCESS, zapi_auth__set_builtin_ca(auth, nullptr));
    // The first copy is whole and the second is cut in half but closed with an end line. A check
    // that stopped after the first certificate would accept it, so the refusal shows that the rest
    // is read too.
    const std::string damaged_second = pem + pem.substr(0, pem.size() / 2) + "\n-----END CERTIFICATE-----\n";
    for (const std::string &bad : {std::string(), std::string("garbage"), damaged_second}) {
        EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zapi_auth__set_builtin_ca(auth, bad.c_str())) << bad;
    }
}

// Uses no fixture, since the text functions need no client.
TEST(ZapiAuthTexts, EveryValueHasAText)
{
    EXPECT_STREQ("unauthorised", zapi_auth_error_to_string(ZAPI_AUTH_ERR_UNAUTHORISED));
    // 99 is outside the named values; the fallback is a real string, not null.
    EXPECT_STREQ("unknown", zapi_auth_error_to_string(static_cast<zapi_auth_error_t>(99)));
    EXPECT_STREQ("acquired endpoints", zapi_auth_state_to_string(ZAPI_AUTH_STATE_ACQUIRED_ENDPOINTS));
    EXPECT_STREQ("unknown", zapi_auth_state_to_string(static_cast<zapi_auth_state_t>(99)));
}

} // namespace
