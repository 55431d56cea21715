// The login client against the domain-manager simulator's HTTPS side, on loopback: requests as
// the manager sees them, replies and refusals, certificate checks, the event loop kept free.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "zapi_auth.h"
#include "zapi_auth_internal.h"
#include "zdm_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds a JSON string literal by putting a backslash before each quote and backslash, so a"b
// becomes "a\"b". Other characters go through as they are, so the text must not hold control
// characters such as line breaks.
std::string json_string(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Gives each test a client on its own event loop. A test first calls start(), then identify(), and
// then starts further requests and waits for each with complete(). Nothing runs in the background
// on the client's side: the helpers turn the loop, completed() stores each outcome in results, and
// complete() picks it up there. All log text gathers in logged.
class AuthSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trust store comes from the environment, so this has to be in place before a test
        // sends its first request. TheBuiltInAuthorityAcceptsWhatTheSystemStoreDoesNot overwrites
        // it after SetUp and still expects the new value to count.
        setenv("CURL_CA_BUNDLE", certs.file("bundle.pem").c_str(), 1);
        ASSERT_EQ(KVO_SUCCESS, kvo_event_loop_new(&loop));
        ASSERT_EQ(KVO_SUCCESS, kvo_env_setup_local(&env, nullptr, loop));
        // The log sink is attached before the client is made, so that messages from its creation
        // are captured as well.
        kvo_log_set_custom_fn(env->log, capture);
        kvo_log_set_custom_context(env->log, this);
        kvo_log_set_threshold(env->log, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_VERBOSE);
        ASSERT_EQ(KVO_SUCCESS, zapi_auth__new(env, &auth));
        zapi_auth__set_context(auth, this);
        zapi_auth__set_callback(auth, completed);
    }
    void TearDown() override
    {
        // The pointer is null when a test has already deleted the client from its callback, or
        // when SetUp stopped before making one.
        if (auth) {
            EXPECT_EQ(KVO_SUCCESS, zapi_auth__delete(&auth));
        }
        // Teardown runs against the order of SetUp: the client was made from the environment and
        // the environment was set up on the loop, so the loop goes last.
        kvo_env_delete(env);
        kvo_event_loop_delete(loop);
        unsetenv("CURL_CA_BUNDLE");
    }

    // A plain function pointer cannot carry the fixture, so it travels as the log's custom context
    // and is cast back here. The text is appended by its length, without relying on a terminating
    // NUL.
    static void capture(kvo_log_t *l, const char *, kvo_loglevel_t, const char *text, size_t len)
    {
        static_cast<AuthSim *>(kvo_log_get_custom_context(l))->logged.append(text, len);
    }
    // The outcome is recorded before the hook runs, because the hook may start another request or
    // delete the client. After the hook returns, nothing here touches the client again.
    static void completed(void *context, zapi_auth_error_t error)
    {
        auto *self = static_cast<AuthSim *>(context);
        self->results.push_back(error);
        if (self->on_complete)
            self->on_complete(error);
    }

    // The simulator with an HTTPS side; routes is the JSON object of "METHOD PATH" answers.
    void start(const std::string &routes, const std::string &extra = "")
    {
        // The extra text is spliced in right after the routes object, inside "https", so it must
        // be empty or begin with a comma, as in ,"handshake":"stall". With routes {} and no extra
        // the section reads "https":{"routes":{}}.
        sim = std::make_unique<zdmsim::Simulator>("{\"cert_dir\":" + json_string(certs.path()) +
                                                  ",\"https\":{\"routes\":" + routes + extra + "}}");
        ASSERT_NE(0, sim->httpsPort());
    }
    // Replaces the HTTPS section of the running simulator (one control line).
    void rescript(const std::string &routes, const std::string &extra = "")
    {
        std::string line = "{\"cmd\":\"script\",\"script\":{\"https\":{\"routes\":" + routes + extra + "}}}";
        // A control command is one line, while scripts such as kLoginV2 span several. Their line
        // breaks stand between JSON tokens, where a blank means the same.
        std::replace(line.begin(), line.end(), '\n', ' ');
        EXPECT_EQ("{\"ok\":true}", sim->control(line));
    }

    // Turns the loop until the condition holds and returns false once the time is up. The
    // condition is tested first, so one that already holds costs no turn. With a condition that is
    // always false it simply runs the loop for the given time, and callers then ignore the result.
    bool run_until(const std::function<bool()> &done, double seconds = 15)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        // A short step brings control back often, so the condition and the deadline are looked at
        // again between turns.
        const kvo_utime_t step{0, 50000};
        while (!done()) {
            if (Clock::now() > end)
                return false;
            kvo_event_loop_process(loop, &step, nullptr);
        }
        return true;
    }
    // Runs the started request to its one completion.
    zapi_auth_error_t complete()
    {
        // The count is taken here, so a request must not have completed between its start and this
        // call; such a completion would be missed and the wait would run out.
        const size_t before = results.size();
        EXPECT_TRUE(run_until([&] { return results.size() > before; })) << "no completion";
        // Without this return a request that never completed would lead to a read past the end of
        // results.
        if (results.size() <= before)
            return ZAPI_AUTH_ERR_UNKNOWN;
        // One more turn after the completion gives a wrongly repeated callback the chance to
        // arrive and break the count below.
        const kvo_utime_t step{0, 10000};
        kvo_event_loop_process(loop, &step, nullptr);
        EXPECT_EQ(before + 1, results.size()) << "exactly one completion";
        return results[before];
    }
    // Runs one whole identification from a clean state. The reset drops the earlier identification
    // and login, but what a test has configured stays in force: the built-in authority, the
    // version 1 identity and the request timeouts are all set before this call by tests that rely
    // on them.
    zapi_auth_error_t identify(const std::string &host = "localhost")
    {
        zapi_auth__reset(auth);
        EXPECT_EQ(KVO_SUCCESS, zapi_auth__set_domain_manager(auth, host.c_str(), sim->httpsPort()));
        EXPECT_EQ(KVO_SUCCESS, zapi_auth__identify(auth));
        return complete();
    }
    std::string identity()
    {
        const char *text = nullptr;
        unsigned len = 0;
        EXPECT_EQ(KVO_SUCCESS, zapi_auth__get_host_identity(auth, &text, &len));
        EXPECT_EQ(45u, len);
        // A failed getter leaves the pointer null, and a std::string must not be built from null.
        // The copy also lets a test compare identities across later requests.
        return text ? text : "";
    }
    uint16_t api_version()
    {
        uint16_t v = 0;
        EXPECT_EQ(KVO_SUCCESS, zapi_auth__get_api_version(auth, &v));
        return v;
    }
    // The pinned-key text of a certificate of the set, by the openssl command.
    std::string oracle_fingerprint(const std::string &name)
    {
        // Works out the expected identity without the client's code: openssl takes the public key
        // from the certificate, writes it as DER, hashes it with SHA-256 and encodes the hash in
        // base64. An error in the client's own calculation therefore cannot hide in the expected
        // value.
        const std::string out = zdmsim::runCommand(
            "openssl x509 -in " + zdmsim::shellQuote(certs.file(name + ".pem")) +
            " -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | "
            "base64");
        // The command's output ends in a line break, which is not part of the pin.
        return "sha256//" + out.substr(0, out.find('\n'));
    }
    std::vector<std::string> requests(const std::string &path) const
    {
        // The closing quote belongs to the search text, so "/zapi" does not also match requests
        // for "/zapi/v2/login".
        return sim->logLines({"\"event\":\"https_request\"", "\"path\":\"" + path + "\""});
    }

    // Made once per test program, when the first test starts (not when tests are listed).
    static void SetUpTestSuite() { cert_set = std::make_unique<zdmsim::CertSet>(); }
    static void TearDownTestSuite() { cert_set.reset(); }
    static inline std::unique_ptr<zdmsim::CertSet> cert_set;
    // Bound when the fixture object is constructed. That works because GoogleTest runs
    // SetUpTestSuite before it constructs the first fixture of the suite.
    const zdmsim::CertSet &certs = *cert_set;
    kvo_event_loop_t *loop = nullptr;
    kvo_env_t *env = nullptr;
    zapi_auth_t *auth = nullptr;
    // As a member it is destroyed after TearDown, so the simulator outlives the client that talks
    // to it.
    std::unique_ptr<zdmsim::Simulator> sim;
    // One entry for each completion, in order of arrival. It is not cleared within a test, which
    // is why waits compare against an earlier size.
    std::vector<zapi_auth_error_t> results;
    std::function<void(zapi_auth_error_t)> on_complete;
    std::string logged;
};

// Both version lists begin with an entry the client does not take, "v3" and 3, so a client that
// used the first entry unseen would fail. The 404 for endpoints leads to the default ports.
const char kLoginV2[] =
    R"({"GET /zapi":{"json":["v3","v2"]},
        "POST /zapi/v2/login":{"json":{"authToken":"secret-token-42","servicePort":8443,
          "serviceProtocolVersions":[3,2],"devicePort":8001,"graphQl":"https://zdm.test/graphql"}},
        "GET /zapi/v2/endpoints":{"status":404,"text":"Not Found"}})";

// Takes one client through identify, login, endpoints for a held token and clearing the login. The
// state is checked after each start as well as after each completion, so the steps depend on their
// order.
TEST_F(AuthSim, IdentifyLoginAndEndpointsAsTheManagerSeesThem)
{
    start(kLoginV2);
    // A trailing dot leaves every URL; the certificate still matches the name.
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, identify("localhost."));
    EXPECT_EQ(ZAPI_AUTH_STATE_IDENTIFIED, zapi_auth__get_state(auth));
    EXPECT_EQ(2, api_version());
    EXPECT_EQ(oracle_fingerprint("leaf"), identity());
    zapi_auth__verify_source_t source;
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_verify_source(auth, &source));
    // The leaf was accepted through the CA bundle from the environment; no built-in authority has
    // been set here.
    EXPECT_EQ(ZAPI_AUTH_VERIFY_SOURCE_NATIVE, source);
    // The expected authority has no trailing dot although the client was given "localhost.". Both
    // the Host header the manager sees and the logged URL must agree with it.
    const std::string authority = "localhost:" + std::to_string(sim->httpsPort());
    ASSERT_EQ(1u, requests("/zapi").size());
    EXPECT_NE(std::string::npos, requests("/zapi")[0].find("\"method\":\"GET\""));
    EXPECT_NE(std::string::npos, requests("/zapi")[0].find("\"host\":\"" + authority + "\""));
    EXPECT_NE(std::string::npos,
              logged.find("zapi_auth__identify: Attempting to identify on: https://" + authority + "/zapi\n"))
        << logged;

    // Both values hold characters that matter in a form body. Unescaped, the & in p&q would end
    // the password after p and begin a new field.
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__login(auth, "a b", "p&q"));
    // The loop has not turned since the call, so this shows that login only starts the request and
    // returns.
    EXPECT_EQ(ZAPI_AUTH_STATE_ACQUIRING_TOKEN, zapi_auth__get_state(auth));
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, complete());
    EXPECT_EQ(ZAPI_AUTH_STATE_ACQUIRED_TOKEN, zapi_auth__get_state(auth));
    const auto login = requests("/zapi/v2/login");
    ASSERT_EQ(1u, login.size());
    EXPECT_NE(std::string::npos, login[0].find("\"method\":\"POST\""));
    EXPECT_NE(std::string::npos, login[0].find("\"body\":\"username=a%20b&password=p%26q\"")) << login[0];

    const char *token = nullptr, *url = nullptr;
    char *host = nullptr, *ip = nullptr;
    unsigned token_len = 0, url_len = 0;
    uint16_t port = 0;
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_login_token(auth, &token, &token_len));
    EXPECT_STREQ("secret-token-42", token);
    EXPECT_EQ(15u, token_len);
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_service_port(auth, &port));
    EXPECT_EQ(8443, port);
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_service_protocol_version(auth, &port));
    // The manager offered [3,2]; 3 is passed over and 2 is taken.
    EXPECT_EQ(2, port);
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_device_port(auth, &port));
    EXPECT_EQ(8001, port);
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_service_host(auth, &host));
    // The host comes back as configured, with its dot, although the URLs left the dot out.
    EXPECT_STREQ("localhost.", host);
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_service_ip(auth, &ip));
    EXPECT_STREQ("127.0.0.1", ip);
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_graphql_url(auth, &url, &url_len));
    EXPECT_STREQ("https://zdm.test/graphql", url);
    EXPECT_EQ(24u, url_len);

    // The log has the login URL and the token's arrival, never the token or the password.
    EXPECT_NE(std::string::npos, logged.find("zapi_auth__login: Attempting to login on: https://" +
                                             authority + "/zapi/v2/login\n"));
    EXPECT_NE(std::string::npos, logged.find("Token received"));
    // The password is looked for both as typed and as escaped, and "password=" would reveal a
    // logged form body whatever the value was.
    for (const char *secret : {"secret-token-42", "p&q", "p%26q", "password="}) {
        EXPECT_EQ(std::string::npos, logged.find(secret)) << secret << " in " << logged;
    }

    // Endpoints for a token the application holds; 404 means the default ports.
    const std::string kept = "app-token";
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__login_token(auth, reinterpret_cast<const uint8_t *>(kept.data()),
                                                  unsigned(kept.size())));
    EXPECT_EQ(ZAPI_AUTH_STATE_ACQUIRING_ENDPOINTS, zapi_auth__get_state(auth));
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, complete());
    EXPECT_EQ(ZAPI_AUTH_STATE_ACQUIRED_ENDPOINTS, zapi_auth__get_state(auth));
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_service_port(auth, &port));
    // The login before had set 8443 and 8001. Seeing 8444 and 8000 now shows that the defaults
    // replaced the old session's values.
    EXPECT_EQ(8444, port);
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_device_port(auth, &port));
    EXPECT_EQ(8000, port);
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_graphql_url(auth, &url, &url_len));
    // The GraphQL address from the earlier login must not survive into a session that was given
    // none.
    EXPECT_EQ(nullptr, url);
    EXPECT_EQ(0u, url_len);
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_login_token(auth, &token, &token_len));
    EXPECT_EQ(kept, std::string(token, token_len));
    const auto endpoints = requests("/zapi/v2/endpoints");
    ASSERT_EQ(1u, endpoints.size());
    EXPECT_EQ(std::string::npos, endpoints[0].find(kept)) << "the token is kept, not sent";

    // Clearing the login drops the token but keeps the identification, so another login could
    // follow without identifying again.
    EXPECT_EQ(KVO_SUCCESS, zapi_auth__clear_login(auth));
    EXPECT_EQ(ZAPI_AUTH_STATE_IDENTIFIED, zapi_auth__get_state(auth));
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__get_login_token(auth, &token, &token_len));
}

TEST_F(AuthSim, IdentifyUrlOfAHostWithAFinalDotAndPort8999)
{
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__set_domain_manager(auth, "localhost.", 8999));
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__identify(auth));
    // No simulator is started, and any failure will do: the test is about the URL in the log,
    // where the final dot is gone and the port is kept.
    EXPECT_NE(ZAPI_AUTH_ERR_SUCCESS, complete());
    EXPECT_EQ(ZAPI_AUTH_STATE_IDLE, zapi_auth__get_state(auth));
    EXPECT_NE(std::string::npos,
              logged.find("zapi_auth__identify: Attempting to identify on: https://localhost:8999/zapi\n"))
        << logged;
}

TEST_F(AuthSim, ApiVersionSelectionFromTheIdentifyReply)
{
    start(R"({})");
    // The 500 case carries a usable list, which shows that a bad status outweighs a good body. The
    // version of a failing case is not compared, since it is read only after success.
    struct Case {
        const char *answer;
        zapi_auth_error_t error;
        uint16_t version;
    } const cases[] = {
        {R"({"json":["v3","v2"]})", ZAPI_AUTH_ERR_SUCCESS, 2},
        {R"({"json":["v1"]})", ZAPI_AUTH_ERR_SUCCESS, 1},
        {R"({"json":["v3"]})", ZAPI_AUTH_ERR_UNSUPPORTED_API, 0},
        {R"({"json":{}})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE, 0},
        {R"({"text":""})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE, 0},
        {R"({"status":500,"json":["v2"]})", ZAPI_AUTH_ERR_COULDNT_CONNECT, 0},
        {R"({"status":404,"text":""})", ZAPI_AUTH_ERR_COULDNT_CONNECT, 0},
        {R"({"drop":true})", ZAPI_AUTH_ERR_COULDNT_CONNECT, 0},
    };
    for (const auto &c : cases) {
        // Wraps the answer as the only route; the first case gives {"GET
        // /zapi":{"json":["v3","v2"]}}.
        rescript(std::string(R"({"GET /zapi":)") + c.answer + "}");
        EXPECT_EQ(c.error, identify()) << c.answer;
        if (c.error == ZAPI_AUTH_ERR_SUCCESS) {
            EXPECT_EQ(ZAPI_AUTH_STATE_IDENTIFIED, zapi_auth__get_state(auth));
            EXPECT_EQ(c.version, api_version()) << c.answer;
        } else {
            EXPECT_EQ(ZAPI_AUTH_STATE_IDLE, zapi_auth__get_state(auth)) << c.answer;
            const char *text = nullptr;
            unsigned len = 0;
            // A failed identification leaves no identity to read, even where the TLS handshake
            // itself went through.
            EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__get_host_identity(auth, &text, &len));
        }
    }
}

TEST_F(AuthSim, LoginFailuresKeepTheIdentification)
{
    start(kLoginV2);
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, identify());
    const std::string pinned = identity();
    // The replies fail for different reasons: a missing port, a missing token, no JSON, a refusal
    // by status, a server error, and a protocol list without a supported entry.
    struct Case {
        const char *answer;
        zapi_auth_error_t error;
    } const cases[] = {
        {R"({"json":{"authToken":"t"}})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {R"({"json":{"servicePort":1}})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {R"({"text":"not json"})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {R"({"status":401,"text":""})", ZAPI_AUTH_ERR_UNAUTHORISED},
        {R"({"status":403,"json":{"error":"forbidden"}})", ZAPI_AUTH_ERR_UNAUTHORISED},
        {R"({"status":500,"text":""})", ZAPI_AUTH_ERR_COULDNT_CONNECT},
        {R"({"json":{"authToken":"t","servicePort":1,"serviceProtocolVersions":[9]}})",
         ZAPI_AUTH_ERR_UNSUPPORTED_API},
    };
    for (const auto &c : cases) {
        // Only the login route is scripted. The client stays identified through each failure, so
        // no case sends GET /zapi again.
        rescript(std::string(R"({"POST /zapi/v2/login":)") + c.answer + "}");
        ASSERT_EQ(KVO_SUCCESS, zapi_auth__login(auth, "user", "pw"));
        EXPECT_EQ(c.error, complete()) << c.answer;
        EXPECT_EQ(ZAPI_AUTH_STATE_IDENTIFIED, zapi_auth__get_state(auth)) << c.answer;
        // The identity is what later requests are checked against, so a failed login must neither
        // lose nor change it.
        EXPECT_EQ(pinned, identity());
        const char *token = nullptr;
        unsigned len = 0;
        EXPECT_EQ(KVO_ERR_INVALIDSTATE, zapi_auth__get_login_token(auth, &token, &len));
    }
}

TEST_F(AuthSim, ResponsesAboveTheCapFailCleanly)
{
    // ["v2"] is 6 bytes; the simulator pads it with blanks.
    const unsigned cap = ZAPI_AUTH_MAX_RESPONSE_SIZE;
    // 6 bytes and 65531 blanks make 65537, one byte over the cap of 65536. The blanks are harmless
    // JSON whitespace, so size alone makes this reply fail.
    start(R"({"GET /zapi":{"json":["v2"],"pad":)" + std::to_string(cap - 5) + "}}");
    EXPECT_EQ(ZAPI_AUTH_ERR_MALFORMED_RESPONSE, identify());
    EXPECT_EQ(ZAPI_AUTH_STATE_IDLE, zapi_auth__get_state(auth));
    EXPECT_NE(std::string::npos, logged.find("Response larger than 65536 bytes")) << logged;

    // A reply of exactly the cap is read whole; a login reply above it fails and keeps the identity.
    rescript(R"({"GET /zapi":{"json":["v2"],"pad":)" + std::to_string(cap - 6) +
             R"(},"POST /zapi/v2/login":{"json":{"authToken":"t","servicePort":1},"pad":)" +
             std::to_string(cap) + "}}");
    // Here 6 bytes and 65530 blanks make exactly 65536, which is still accepted. The two cases
    // together fix the limit to the byte.
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, identify());
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__login(auth, "u", "p"));
    EXPECT_EQ(ZAPI_AUTH_ERR_MALFORMED_RESPONSE, complete());
    EXPECT_EQ(ZAPI_AUTH_STATE_IDENTIFIED, zapi_auth__get_state(auth));
}

TEST_F(AuthSim, ACertificateThatChangesAfterIdentifyIsRefusedBeforeTheLoginIsSent)
{
    start(kLoginV2);
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, identify());
    const std::string first = identity();
    // Another certificate for the same name that the CA bundle also trusts, with another key.
    rescript(kLoginV2, R"(,"tls":{"name":"unknown"})");
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__login(auth, "user", "password"));
    // The new certificate passes the authority and host name checks, so the refusal comes from
    // comparing its key with the one seen at identify. The first identity stays in place
    // afterwards.
    EXPECT_EQ(ZAPI_AUTH_ERR_CONNECT_ERROR, complete());
    EXPECT_EQ(ZAPI_AUTH_STATE_IDENTIFIED, zapi_auth__get_state(auth));
    EXPECT_EQ(first, identity());
    // The key has to be compared before the request goes out. A check made on the reply would give
    // the same error, but the simulator would have logged the form.
    EXPECT_TRUE(requests("/zapi/v2/login").empty()) << "the password never went out";
    EXPECT_NE(std::string::npos,
              logged.find("zapi_auth__process_acquiring_token_internal: Fingerprint mismatch: "
                          "expected " +
                          first + ", got " + oracle_fingerprint("unknown") + "\n"))
        << logged;

    const uint8_t token[] = {'t', 'k'};
    // A request for endpoints is held to the same identity as a login.
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__login_token(auth, token, 2));
    EXPECT_EQ(ZAPI_AUTH_ERR_CONNECT_ERROR, complete());
    EXPECT_TRUE(requests("/zapi/v2/endpoints").empty());

    // Identifying again accepts the new identity.
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, identify());
    EXPECT_EQ(oracle_fingerprint("unknown"), identity());
}

TEST_F(AuthSim, CertificatesTheTrustStoreAndHostDoNotCoverAreRefused)
{
    start(kLoginV2);
    // Each certificate fails on its own ground: the name it covers, its period of validity, or its
    // issuer.
    for (const char *name : {"wronghost", "expired", "selfsigned"}) {
        rescript(kLoginV2, std::string(R"(,"tls":{"name":")") + name + "\"}");
        EXPECT_EQ(ZAPI_AUTH_ERR_COULDNT_CONNECT, identify()) << name;
        EXPECT_EQ(ZAPI_AUTH_STATE_IDLE, zapi_auth__get_state(auth));
    }
    // The refusals happen during the handshake, so no HTTP request reached the simulator.
    EXPECT_TRUE(requests("/zapi").empty());
    // The leaf names 127.0.0.1 as an address, not 127.0.0.2.
    rescript(kLoginV2);
    // With the normal leaf back, the same client succeeds, so the failures above came from the
    // certificates and not from the set-up.
    EXPECT_EQ(ZAPI_AUTH_ERR_SUCCESS, identify("127.0.0.1"));
}

TEST_F(AuthSim, TheBuiltInAuthorityAcceptsWhatTheSystemStoreDoesNot)
{
    // Replaces the bundle chosen in SetUp with a root that did not sign the leaf, so the default
    // trust must fail until the built-in authority is set.
    setenv("CURL_CA_BUNDLE", certs.file("otherroot.pem").c_str(), 1);
    start(kLoginV2);
    EXPECT_EQ(ZAPI_AUTH_ERR_COULDNT_CONNECT, identify()) << "the default authority did not issue the leaf";

    // The authority is handed over as the PEM text itself, not as a file name.
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__set_builtin_ca(auth, zdmsim::readFile(certs.file("root.pem")).c_str()));
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, identify());
    zapi_auth__verify_source_t source;
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_verify_source(auth, &source));
    // The source tells which of the two trust checks accepted the manager; with the foreign bundle
    // in place it cannot be the native one.
    EXPECT_EQ(ZAPI_AUTH_VERIFY_SOURCE_MORVESSA, source);
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__login(auth, "u", "p"));
    EXPECT_EQ(ZAPI_AUTH_ERR_SUCCESS, complete());

    // The built-in authority checks the host name too.
    rescript(kLoginV2, R"(,"tls":{"name":"wronghost"})");
    EXPECT_EQ(ZAPI_AUTH_ERR_COULDNT_CONNECT, identify());
}

TEST_F(AuthSim, Version1ManagerIsKnownByItsIdentity)
{
    // This reply has neither a good status nor a version list, so nothing but the pinned identity
    // can make the manager acceptable.
    start(R"({"GET /zapi":{"status":500,"text":"<html>"},
              "POST /api/login":{"json":{"authToken":"v1-token","service":"elsewhere:9000"}}})");
    EXPECT_EQ(ZAPI_AUTH_ERR_COULDNT_CONNECT, identify()) << "an unknown manager needs a 2xx reply";

    // Compared whole: a pin that differs only in its last character is another manager.
    std::string near = oracle_fingerprint("leaf");
    // Changes one character and is sure to differ from the original. The base64 text of a SHA-256
    // hash ends in =, so here the = becomes A.
    near.back() = near.back() == 'A' ? 'B' : 'A';
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__set_v1_identity(auth, near.c_str()));
    EXPECT_EQ(ZAPI_AUTH_ERR_COULDNT_CONNECT, identify());

    // The simulator's answer is the same 500 as before; only the matching pin turns it into an
    // accepted version 1 manager.
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__set_v1_identity(auth, oracle_fingerprint("leaf").c_str()));
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, identify());
    EXPECT_EQ(1, api_version());
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__login(auth, "user", "pw"));
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, complete());
    ASSERT_EQ(1u, requests("/api/login").size());
    uint16_t port = 0;
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_service_port(auth, &port));
    // Of "elsewhere:9000" only the port is used. The host check below shows that the name in the
    // reply is ignored.
    EXPECT_EQ(9000, port);
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_service_protocol_version(auth, &port));
    EXPECT_EQ(1, port);
    char *host = nullptr;
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_service_host(auth, &host));
    EXPECT_STREQ("localhost", host) << "the session goes to the configured host";

    // A version 1 refusal comes with status 200 and an error text in the body, so the status alone
    // would make it look like a success. The empty identify reply is accepted because the pin is
    // still set.
    rescript(R"({"GET /zapi":{"text":""},"POST /api/login":{"status":200,"json":{"error":"401"}}})");
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, identify());
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__login(auth, "user", "wrong"));
    EXPECT_EQ(ZAPI_AUTH_ERR_UNAUTHORISED, complete());
}

TEST_F(AuthSim, EndpointsReplies)
{
    start(R"({"GET /zapi":{"json":["v2"]},
              "GET /zapi/v2/endpoints":{"json":{"servicePort":9443,"serviceProtocolVersions":[1],"graphQl":"g"}}})");
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, identify());
    // The token holds a NUL in the middle, so it has to be carried by its length; treated as a C
    // string it would shrink to "a".
    const uint8_t token[] = {'a', 0, 'b'};
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__login_token(auth, token, 3));
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, complete());
    uint16_t port = 0;
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_service_port(auth, &port));
    EXPECT_EQ(9443, port);
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_service_protocol_version(auth, &port));
    EXPECT_EQ(1, port);
    const char *text = nullptr;
    unsigned len = 0;
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_login_token(auth, &text, &len));
    // The expected text also needs its length, because a string built from the bare literal would
    // stop at the NUL.
    EXPECT_EQ(std::string("a\0b", 3), std::string(text, len));
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__get_graphql_url(auth, &text, &len));
    EXPECT_STREQ("g", text);

    // An empty token gets no endpoints.
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__login_token(auth, nullptr, 0));
    // The call itself succeeds and the failure arrives through the callback, so callers learn of
    // it in the same way as of a refused request.
    EXPECT_EQ(ZAPI_AUTH_ERR_UNKNOWN, complete());
    EXPECT_EQ(ZAPI_AUTH_STATE_IDENTIFIED, zapi_auth__get_state(auth));

    // The client has to return to the identified state after each of these failures, since the
    // next round asks for endpoints again without identifying.
    for (const auto &[answer, error] : std::vector<std::pair<std::string, zapi_auth_error_t>>{
             {R"({"status":401,"text":""})", ZAPI_AUTH_ERR_UNAUTHORISED},
             {R"({"status":502,"text":""})", ZAPI_AUTH_ERR_COULDNT_CONNECT},
             {R"({"json":{"devicePort":1}})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE}}) {
        rescript(R"({"GET /zapi/v2/endpoints":)" + answer + "}");
        ASSERT_EQ(KVO_SUCCESS, zapi_auth__login_token(auth, token, 3));
        EXPECT_EQ(error, complete()) << answer;
        EXPECT_EQ(ZAPI_AUTH_STATE_IDENTIFIED, zapi_auth__get_state(auth));
    }
}

TEST_F(AuthSim, TheLoopKeepsRunningWhileTheManagerIsSlowOrSilent)
{
    start(
        R"({"GET /zapi":{"json":["v2"]},"POST /zapi/v2/login":{"delay":3,"json":{"authToken":"t","servicePort":1}}})");
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, identify());

    // Keeps the number of timer calls and the longest gap between two of them. The gap reveals a
    // blocked loop even when many ticks are made up before or after it.
    struct Ticks {
        int count = 0;
        Clock::time_point last = Clock::now();
        Clock::duration longest{};
    } ticks;
    kvo_timer_event_t *timer = nullptr;
    const kvo_utime_t every{0, 10000};
    ASSERT_EQ(KVO_SUCCESS, kvo_event_loop_timer_add_recurring(
                               loop,
                               [](kvo_event_cause_t cause, kvo_timer_event_t *t) {
                                   // The callback is also run for causes other than expiry;
                                   // counting those would spoil the figures.
                                   if (cause != KVO_EVENT_CAUSE_FIRED)
                                       return;
                                   auto *k = static_cast<Ticks *>(kvo_timer_event_user(t));
                                   const auto now = Clock::now();
                                   k->longest = std::max(k->longest, now - k->last);
                                   k->last = now;
                                   ++k->count;
                               },
                               nullptr, &every, &ticks, &timer));

    // Slow: the reply comes after 3 s. A blocking transfer would leave the timer silent for all of
    // it; single steps of the transfer (a TLS handshake under the sanitizers on a loaded machine)
    // may take a good part of a second.
    const auto started = Clock::now();
    // Sets last to the present moment, so time spent before the request does not count as a gap.
    ticks = Ticks{};
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__login(auth, "u", "p"));
    EXPECT_EQ(ZAPI_AUTH_ERR_SUCCESS, complete());
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    // Shows that the 3 second delay really took place; without it the tick figures would prove
    // nothing. The missing tenth is slack for the clocks.
    EXPECT_GE(elapsed, 2.9);
    EXPECT_GE(ticks.count, 10) << "over " << elapsed << " s";
    // If the request takes 3.0 s, the longest gap must stay under 2.4 s. A transfer that blocked
    // the loop would give a gap of nearly the whole 3 s.
    EXPECT_LT(std::chrono::duration<double>(ticks.longest).count(), elapsed * 0.8);

    // Silent: TCP accepted, no handshake ever; the request runs until it is abandoned.
    rescript("{}", R"(,"handshake":"stall")");
    ticks = Ticks{};
    // Started by hand, because the identify() helper would wait for a completion that is not due.
    // The reset keeps the host and port set earlier.
    zapi_auth__reset(auth);
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__identify(auth));
    const size_t before = results.size();
    run_until([] { return false; }, 2.0);
    EXPECT_EQ(ZAPI_AUTH_STATE_IDENTIFYING, zapi_auth__get_state(auth));
    // A blocked loop would not tick at all; a loaded machine may leave it few ticks.
    EXPECT_GE(ticks.count, 3);
    EXPECT_LT(std::chrono::duration<double>(ticks.longest).count(), 2.0 * 0.8);
    EXPECT_EQ(KVO_SUCCESS, zapi_auth__reset(auth));
    // Keeps the loop turning after the reset, so that a late report of the abandoned request would
    // have time to show up.
    run_until([] { return false; }, 0.2);
    EXPECT_EQ(before, results.size()) << "an abandoned request is not reported";
    kvo_timer_event_update_recurring(timer, nullptr, &every);
}

// Every request is bounded: a manager that accepts and never answers, or answers too late, ends
// the request with an error instead of holding it.
TEST_F(AuthSim, SilentOrSlowManagersEndTheRequestAtItsBound)
{
    // The reply has no servicePort, so if it were ever read the result would be a malformed
    // response. The connection error expected below can only come from the time limit.
    start(R"({"GET /zapi":{"json":["v2"]},"POST /zapi/v2/login":{"delay":5,"json":{"authToken":"t"}}})");
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, identify());
    // Short bounds only after the set-up: a loaded machine may take most of a second for a handshake.
    zapi_auth__set_request_timeouts(auth, 1000, 2000);
    auto started = Clock::now();
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__login(auth, "u", "p"));
    EXPECT_EQ(ZAPI_AUTH_ERR_CONNECT_ERROR, complete());
    // Under 5 s means the client gave up before the delayed reply was due.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(ZAPI_AUTH_STATE_IDENTIFIED, zapi_auth__get_state(auth));

    rescript("{}", R"(,"handshake":"stall")");
    started = Clock::now();
    // The helper resets the client first, so ending in time here also shows that the short limits
    // outlast a reset.
    EXPECT_EQ(ZAPI_AUTH_ERR_COULDNT_CONNECT, identify()); // no answer at all
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(ZAPI_AUTH_STATE_IDLE, zapi_auth__get_state(auth));
}

TEST_F(AuthSim, TheCallbackMayStartTheNextRequestOrDeleteTheClient)
{
    start(kLoginV2);
    // Runs inside the client's own callback. The identify completion finds the identified state
    // and starts the login; the login completion finds a different state and deletes the client
    // while it is still reporting.
    on_complete = [&](zapi_auth_error_t error) {
        // A failed login also returns to the identified state, so without this return the hook
        // would log in again after each failure.
        if (error != ZAPI_AUTH_ERR_SUCCESS)
            return;
        if (zapi_auth__get_state(auth) == ZAPI_AUTH_STATE_IDENTIFIED) {
            EXPECT_EQ(KVO_SUCCESS, zapi_auth__login(auth, "u", "p"));
        } else {
            EXPECT_EQ(KVO_SUCCESS, zapi_auth__delete(&auth));
        }
    };
    // Not done through the identify() helper, because complete() insists on a single completion
    // and the hook's login brings a second one.
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__set_domain_manager(auth, "localhost", sim->httpsPort()));
    ASSERT_EQ(KVO_SUCCESS, zapi_auth__identify(auth));
    EXPECT_TRUE(run_until([&] { return results.size() == 2; }));
    // Deleting clears the pointer, which is how TearDown knows to leave the client alone.
    EXPECT_EQ(nullptr, auth);
    // Turns the loop after the deletion, so anything still scheduled for the client would run now
    // and show itself.
    run_until([] { return false; }, 0.2);
    EXPECT_EQ((std::vector<zapi_auth_error_t>{ZAPI_AUTH_ERR_SUCCESS, ZAPI_AUTH_ERR_SUCCESS}), results);
}

} // namespace
