// The login client's request texts and reply readers, case by case; the requests themselves run
// against the simulator in the lab tests.
#include <gtest/gtest.h>

#include <string>

#include "kvo_log.h"
#include "zapi_auth_replies.h"

namespace {

using namespace zapi_auth_replies;

// The reply readers take a log and a body and need no loop, client or simulator, so this fixture
// provides just a log whose text is collected in logged. Tests that check no log text use plain
// TEST instead.
class Replies : public ::testing::Test {
protected:
    void SetUp() override
    {
        log = kvo_log_new();
        ASSERT_NE(nullptr, log);
        kvo_log_set_custom_fn(log, capture);
        kvo_log_set_custom_context(log, this);
        kvo_log_set_threshold(log, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_VERBOSE);
    }
    void TearDown() override { kvo_log_delete(log); }

    // The fixture comes back from the log's context, because the callback is a plain function. The
    // text of all cases in a test adds up, so a search in it covers each earlier call too.
    static void capture(kvo_log_t *l, const char *, kvo_loglevel_t, const char *text, size_t len)
    {
        static_cast<Replies *>(kvo_log_get_custom_context(l))->logged.append(text, len);
    }

    kvo_log_t *log = nullptr;
    std::string logged;
};

TEST(UriBase, DropsOneFinalDotAndBracketsIpv6)
{
    EXPECT_EQ("https://zdm.example:8999", make_uri_base("zdm.example.", 8999));
    EXPECT_EQ("https://zdm.example:8999", make_uri_base("zdm.example", 8999));
    // Just one dot is dropped: "zdm.example.." keeps its other dot.
    EXPECT_EQ("https://zdm.example.:1", make_uri_base("zdm.example..", 1));
    EXPECT_EQ("https://127.0.0.1:443", make_uri_base("127.0.0.1", 443));
    // A colon in the host marks an IPv6 address. Without brackets its last group could not be told
    // from the port.
    EXPECT_EQ("https://[::1]:8999", make_uri_base("::1", 8999));
    EXPECT_EQ("https://[fe80::1]:0", make_uri_base("fe80::1", 0));
}

TEST(UriBase, OnlyHostsTheUrlCarriesUnchangedAreAccepted)
{
    for (const char *host : {"zdm.example", "zdm.example.", "zdm_1-a.local", "10.0.0.1", "::1", "fe80::1",
                             "2001:db8::8:800:200c:417a", "localhost"})
        EXPECT_TRUE(host_is_acceptable(host)) << host;
    // Each of these would change the meaning of the URL or break it: / ? and # end the host, @
    // turns what stands before it into user data, :80 would compete with the port, and a line
    // break could add a header. "[::1]" is refused because make_uri_base adds the brackets itself.
    for (const char *host : {"", ".", ".zdm", "zdm.example/evil", "user@evil.test", "evil.test#x", "a b",
                             "zdm?x=1", "1.2.3.4:80", "fe80::1%eth0", "[::1]", "zdm\r\nHost: x", ":::"})
        EXPECT_FALSE(host_is_acceptable(host)) << host;
    // The length of 5 takes in the NUL and the x. A check that stopped at the NUL would see only
    // "zdm", which is acceptable.
    EXPECT_FALSE(host_is_acceptable(std::string_view("zdm\0x", 5)));
    // Made of permitted letters only, so it is the length that gets it refused.
    EXPECT_FALSE(host_is_acceptable(std::string(255, 'a')));
}

TEST(LoginForm, BothValuesAreUrlEscaped)
{
    EXPECT_EQ("username=a%20b&password=p%26q", make_login_form("a b", "p&q").value());
    // Escaping works byte by byte: the two UTF-8 bytes of the accented letter become %C3%A9. A
    // bare + would be read as a blank in form data, so it becomes %2B.
    EXPECT_EQ("username=%C3%A9%3D&password=%2B%25", make_login_form("\xc3\xa9=", "+%").value());
    EXPECT_EQ("username=&password=", make_login_form("", "").value());
}

TEST_F(Replies, ApiVersionSelection)
{
    // The first supported entry wins, not the highest: ["v1","v2"] gives 1. Entries that are not
    // strings are skipped, and the match is exact, so "V2" and "v2 " do not count. A list with no
    // strings at all is malformed, while one that names only other versions is unsupported. The
    // fallback for version 1 managers covers the first kind but not the second.
    struct Case {
        const char *body;
        bool v1_manager;
        zapi_auth_error_t error;
        uint16_t version;
    } const cases[] = {
        {R"(["v3","v2"])", false, ZAPI_AUTH_ERR_SUCCESS, 2},
        {R"(["v1","v2"])", false, ZAPI_AUTH_ERR_SUCCESS, 1},
        {R"([1, {"v":"v2"}, "v2", "v1"])", false, ZAPI_AUTH_ERR_SUCCESS, 2},
        {R"(["v3"])", false, ZAPI_AUTH_ERR_UNSUPPORTED_API, 0},
        {R"(["V2", "v2 "])", false, ZAPI_AUTH_ERR_UNSUPPORTED_API, 0},
        {R"({})", false, ZAPI_AUTH_ERR_MALFORMED_RESPONSE, 0},
        {R"([])", false, ZAPI_AUTH_ERR_MALFORMED_RESPONSE, 0},
        {R"([1,2])", false, ZAPI_AUTH_ERR_MALFORMED_RESPONSE, 0},
        {"", false, ZAPI_AUTH_ERR_MALFORMED_RESPONSE, 0},
        {"[\"v2\"", false, ZAPI_AUTH_ERR_MALFORMED_RESPONSE, 0},
        // A version-1 manager falls back to version 1 where the reply says nothing usable.
        {"", true, ZAPI_AUTH_ERR_SUCCESS, 1},
        {"<html>", true, ZAPI_AUTH_ERR_SUCCESS, 1},
        {R"({})", true, ZAPI_AUTH_ERR_SUCCESS, 1},
        {R"(["v2"])", true, ZAPI_AUTH_ERR_SUCCESS, 2},
        {R"(["v3"])", true, ZAPI_AUTH_ERR_UNSUPPORTED_API, 0},
    };
    for (const auto &c : cases) {
        const ApiSelection s = select_api_version(log, "fn", c.body, c.v1_manager);
        EXPECT_EQ(c.error, s.error) << c.body << " v1=" << c.v1_manager;
        // A failed selection must report version 0, so no stale or half-chosen version can be
        // used.
        EXPECT_EQ(c.version, s.api_version) << c.body << " v1=" << c.v1_manager;
    }
    // 6 bytes of list, the NUL and 7 more bytes make 14. The part before the NUL is valid by
    // itself, so the error shows that the whole length is read.
    const std::string with_nul("[\"v2\"]\0garbage", 14);
    EXPECT_EQ(ZAPI_AUTH_ERR_MALFORMED_RESPONSE, select_api_version(log, "fn", with_nul, false).error);
    EXPECT_NE(std::string::npos, logged.find("fn: Error in server response: on line 1: ")) << logged;
}

TEST_F(Replies, LoginVersion2)
{
    Session s;
    // In [3,"2",2,1] the 3 is not supported and "2" is a string, so the number 2 is taken; the 1
    // after it is not reached.
    const char *full = R"({"authToken":"tok-123","servicePort":8443,"serviceProtocolVersions":[3,"2",2,1],
                          "devicePort":8001,"graphQl":"https://zdm/graphql"})";
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, parse_login_reply(log, "fn", 2, 200, full, s));
    EXPECT_EQ("tok-123", s.token);
    EXPECT_EQ(8443, s.service_port);
    EXPECT_EQ(2, s.service_protocol_version);
    EXPECT_EQ(8001, s.device_port);
    EXPECT_TRUE(s.has_graphql);
    EXPECT_EQ("https://zdm/graphql", s.graphql_url);
    EXPECT_EQ(std::string::npos, logged.find("tok-123")) << "the token never reaches the log";
    EXPECT_NE(std::string::npos, logged.find("fn: Token received")) << logged;

    // The same Session is used again on purpose. The reply leaves out the optional members, so
    // they must return to their defaults, 1, 8000 and no GraphQL address, and not keep 2, 8001 and
    // the old address. Status 201 counts as success like 200.
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS,
              parse_login_reply(log, "fn", 2, 201, R"({"authToken":"t","servicePort":1})", s));
    EXPECT_EQ(1, s.service_protocol_version);
    EXPECT_EQ(8000, s.device_port);
    EXPECT_FALSE(s.has_graphql);

    // A token longer than 255 characters is kept whole.
    const std::string long_token(300, 'k');
    ASSERT_EQ(
        ZAPI_AUTH_ERR_SUCCESS,
        parse_login_reply(log, "fn", 2, 200, R"({"authToken":")" + long_token + R"(","servicePort":1})", s));
    EXPECT_EQ(long_token, s.token);

    // The status is judged before the body, so 401 and 302 fail even with a complete login. Ports
    // must be numbers up to 65535, which makes 65536 the first one refused. A token must be a
    // string that is neither empty nor contains a NUL. A version list that is empty or not a list
    // counts as absent, while one without a usable number is unsupported.
    struct Case {
        long code;
        const char *body;
        zapi_auth_error_t error;
    } const cases[] = {
        {401, "", ZAPI_AUTH_ERR_UNAUTHORISED},
        {401, R"({"authToken":"t","servicePort":1})", ZAPI_AUTH_ERR_UNAUTHORISED},
        {403, "{}", ZAPI_AUTH_ERR_UNAUTHORISED},
        {500, "", ZAPI_AUTH_ERR_COULDNT_CONNECT},
        {302, R"({"authToken":"t","servicePort":1})", ZAPI_AUTH_ERR_COULDNT_CONNECT},
        {200, "not json", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {200, R"({"authToken":"t"})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {200, R"({"authToken":"t","servicePort":"8443"})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {200, R"({"authToken":"t","servicePort":70000})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {200, R"({"authToken":"t","servicePort":-1})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {200, R"({"authToken":"t","servicePort":1,"devicePort":65536})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {200, R"({"servicePort":1})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {200, R"({"authToken":5,"servicePort":1})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {200, R"({"authToken":"","servicePort":1})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {200, R"({"authToken":"a\u0000b","servicePort":1})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {200, R"({"authToken":"t","servicePort":1,"serviceProtocolVersions":[3,"1"]})",
         ZAPI_AUTH_ERR_UNSUPPORTED_API},
        {200, R"({"authToken":"t","servicePort":1,"serviceProtocolVersions":[]})", ZAPI_AUTH_ERR_SUCCESS},
        {200, R"({"authToken":"t","servicePort":1,"serviceProtocolVersions":{}})", ZAPI_AUTH_ERR_SUCCESS},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error, parse_login_reply(log, "fn", 2, c.code, c.body, s)) << c.code << " " << c.body;
        if (c.error != ZAPI_AUTH_ERR_SUCCESS) {
            // The session still holds the 300 character token when the loop begins, so an empty
            // token proves that a failure clears it and does not merely leave it unset.
            EXPECT_TRUE(s.token.empty()) << "nothing kept after a failure";
        }
    }
}

TEST_F(Replies, LoginVersion1)
{
    Session s;
    // Version 1 ignores the status; only the port of "service" is used.
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS,
              parse_login_reply(log, "fn", 1, 500, R"({"authToken":"t1","service":"other.host:9000"})", s));
    EXPECT_EQ("t1", s.token);
    // The port is taken from the text after the colon in "other.host:9000"; the session has no use
    // for the name.
    EXPECT_EQ(9000, s.service_port);
    EXPECT_EQ(8000, s.device_port);
    EXPECT_EQ(1, s.service_protocol_version);
    EXPECT_FALSE(s.has_graphql);

    // An error member is looked at before the token, so "400" refuses a reply that is otherwise
    // complete. It must be one of the known codes as a string: the number 401 and "401x" do not
    // count as refusals. After the port's digits further text is tolerated, as in "h:65535/x", but
    // the host before the colon may not be empty.
    struct Case {
        const char *body;
        zapi_auth_error_t error;
    } const cases[] = {
        {R"({"error":"401"})", ZAPI_AUTH_ERR_UNAUTHORISED},
        {R"({"error":"400","authToken":"t","service":"h:1"})", ZAPI_AUTH_ERR_UNAUTHORISED},
        {R"({"error":"404"})", ZAPI_AUTH_ERR_UNAUTHORISED},
        {R"({"error":"500"})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {R"({"error":"401x"})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {R"({"error":401})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {R"({"authToken":"t"})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {R"({"authToken":"t","service":"nohostport"})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {R"({"authToken":"t","service":":9000"})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {R"({"authToken":"t","service":"h:"})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {R"({"authToken":"t","service":"h:65536"})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {R"({"authToken":"t","service":"h:65535/x"})", ZAPI_AUTH_ERR_SUCCESS},
        {R"({"authToken":"t","service":"h:1:2"})", ZAPI_AUTH_ERR_SUCCESS},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.error, parse_login_reply(log, "fn", 1, 200, c.body, s)) << c.body;
    // Fixes the limit on the host part of "service": 98 characters pass and 99 do not, even though
    // the name itself is not used.
    const std::string long_host(98, 'h'), too_long_host(99, 'h');
    EXPECT_EQ(
        ZAPI_AUTH_ERR_SUCCESS,
        parse_login_reply(log, "fn", 1, 200, R"({"authToken":"t","service":")" + long_host + R"(:1"})", s));
    EXPECT_EQ(ZAPI_AUTH_ERR_MALFORMED_RESPONSE,
              parse_login_reply(log, "fn", 1, 200,
                                R"({"authToken":"t","service":")" + too_long_host + R"(:1"})", s));
    EXPECT_NE(std::string::npos, logged.find("fn: Error returned from server: 401\n")) << logged;
}

TEST_F(Replies, Endpoints)
{
    Session s;
    EndpointsKind kind;
    ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS,
              parse_endpoints_reply(log, "fn", 200, R"({"servicePort":9443,"serviceProtocolVersions":[2]})",
                                    s, kind));
    // The kind tells a list sent by the manager from defaults filled in by the client, which the
    // ports alone would not show.
    EXPECT_EQ(EndpointsKind::Listed, kind);
    EXPECT_EQ(9443, s.service_port);
    EXPECT_EQ(2, s.service_protocol_version);
    EXPECT_EQ(8000, s.device_port);

    // No endpoint service: the defaults, whatever the body says.
    for (const char *body : {"", "<html>Not Found</html>", R"({"servicePort":1})"}) {
        ASSERT_EQ(ZAPI_AUTH_ERR_SUCCESS, parse_endpoints_reply(log, "fn", 404, body, s, kind)) << body;
        EXPECT_EQ(EndpointsKind::Defaults, kind);
        // The session held 9443 from the reply above, and the last body offers port 1. Neither may
        // remain after a 404.
        EXPECT_EQ(8444, s.service_port);
        EXPECT_EQ(8000, s.device_port);
    }

    // Apart from 404, the status decides first here too: 403 and 500 fail although their bodies
    // hold a usable port. Code 0, where there was no HTTP status, is treated like a failed
    // connection. With status 200 the servicePort is required.
    struct Case {
        long code;
        const char *body;
        zapi_auth_error_t error;
    } const cases[] = {
        {401, "", ZAPI_AUTH_ERR_UNAUTHORISED},
        {403, R"({"servicePort":1})", ZAPI_AUTH_ERR_UNAUTHORISED},
        {500, R"({"servicePort":1})", ZAPI_AUTH_ERR_COULDNT_CONNECT},
        {0, "", ZAPI_AUTH_ERR_COULDNT_CONNECT},
        {200, "", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {200, R"({"devicePort":1})", ZAPI_AUTH_ERR_MALFORMED_RESPONSE},
        {200, R"({"servicePort":1,"serviceProtocolVersions":[7]})", ZAPI_AUTH_ERR_UNSUPPORTED_API},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.error, parse_endpoints_reply(log, "fn", c.code, c.body, s, kind))
            << c.code << " " << c.body;
}

} // namespace
