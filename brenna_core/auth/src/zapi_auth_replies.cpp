// The login client's request texts and its readers of the manager's JSON replies.
#include "zapi_auth_replies.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <jansson.h>

#include <cstring>
#include <memory>

namespace zapi_auth_replies {

namespace {

// Turns the manager's raw reply bytes and HTTP status into an error code plus session data, and
// builds the URL base and form text for requests. The API version chosen from the identify reply
// decides which checks and fields parse_login_reply uses; version 2 logins and endpoints replies
// share read_session_fields. A parsed document lives in a Json pointer that drops its reference at
// scope end, so strings borrowed from jansson must be copied before then. Both Session parsers
// reset the caller's object first, and an error never leaves it half filled.
struct JsonDeleter {
    void operator()(json_t *j) const { json_decref(j); }
};
using Json = std::unique_ptr<json_t, JsonDeleter>;

Json parse(kvo_log_t *log, const char *fn, std::string_view body)
{
    // The length is passed explicitly, so the body needs no terminating NUL. With flags 0 jansson
    // accepts only an array or object as the root; an empty body gives a null pointer and a log
    // line.
    json_error_t err{};
    Json root(json_loadb(body.data(), body.size(), 0, &err));
    if (!root)
        kvo_log(log, KVO_LOGLEVEL_ERROR, "%s: Error in server response: on line %d: %s\n", fn, err.line,
                err.text);
    return root;
}

bool is_success(long http_code)
{
    return http_code >= 200 && http_code <= 299;
}

// A JSON integer that fits a port; out of range is as bad as missing.
bool port_value(const json_t *value, uint16_t &port)
{
    // Also false for a null pointer, which is how a missing key arrives here. A quoted "443" or a
    // real 443.0 fails too.
    if (!json_is_integer(value))
        return false;
    const json_int_t v = json_integer_value(value);
    // Checked before the narrowing cast, which would turn 65536 into 0. Port 0 itself passes.
    if (v < 0 || v > 65535)
        return false;
    port = static_cast<uint16_t>(v);
    return true;
}

// "servicePort", "serviceProtocolVersions", "devicePort" and "graphQl" of an API version 2
// login reply or an endpoints reply.
zapi_auth_error_t read_session_fields(const json_t *root, Session &out)
{
    // The one required field. If root is an array, json_object_get returns null and the reply ends
    // here as malformed.
    if (!port_value(json_object_get(root, "servicePort"), out.service_port))
        return ZAPI_AUTH_ERR_MALFORMED_RESPONSE;

    // A missing, empty or non-array version list means protocol version 1.
    out.service_protocol_version = 1;
    const json_t *versions = json_object_get(root, "serviceProtocolVersions");
    if (json_is_array(versions) && json_array_size(versions) > 0) {
        // Zero marks that nothing has matched yet. The first supported entry wins in the manager's
        // order: [3, 2, 1] gives 2, [1, 2] gives 1, and [3] stays 0 and is unsupported.
        out.service_protocol_version = 0;
        size_t i;
        const json_t *v;
        json_array_foreach(versions, i, v)
        {
            if (json_is_integer(v) && (json_integer_value(v) == 2 || json_integer_value(v) == 1)) {
                out.service_protocol_version = static_cast<uint16_t>(json_integer_value(v));
                break;
            }
        }
        if (out.service_protocol_version == 0)
            return ZAPI_AUTH_ERR_UNSUPPORTED_API;
    }

    const json_t *device = json_object_get(root, "devicePort");
    // Only an integer out of range is an error; a missing value or one of another type takes the
    // default port.
    if (json_is_integer(device)) {
        if (!port_value(device, out.device_port))
            return ZAPI_AUTH_ERR_MALFORMED_RESPONSE;
    } else {
        out.device_port = ZAPI_AUTH_DEFAULT_DEVICE_PORT;
    }

    const json_t *graphql = json_object_get(root, "graphQl");
    if (json_is_string(graphql)) {
        out.graphql_url.assign(json_string_value(graphql), json_string_length(graphql));
        // The URL is optional, so one with an embedded NUL is dropped without failing the reply.
        out.has_graphql = out.graphql_url.find('\0') == std::string::npos;
        if (!out.has_graphql)
            out.graphql_url.clear();
    }
    return ZAPI_AUTH_ERR_SUCCESS;
}

// Version 1 "service": "host:port"; only the port is used.
bool service_port_v1(std::string_view service, uint16_t &port)
{
    const size_t colon = service.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 98)
        return false;
    size_t i = colon + 1;
    unsigned long value = 0;
    const size_t first = i;
    // Reading stops at the first non-digit: "mgr:7000/x" has its colon at 3, starts at 4 and gives
    // 7000. Testing the range after each digit keeps value far from overflow.
    while (i < service.size() && i - first < 99 && service[i] >= '0' && service[i] <= '9') {
        value = value * 10 + static_cast<unsigned long>(service[i] - '0');
        if (value > 65535)
            return false;
        ++i;
    }
    if (i == first)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool is_unauthorised_v1(std::string_view error)
{
    // Exact text matches; with any other error string the caller goes on to look for a token.
    return error == "400" || error == "401" || error == "404";
}

} // namespace

bool host_is_acceptable(std::string_view host)
{
    // A lone dot would become an empty host once make_uri_base removes the final dot.
    if (host.empty() || host.size() > 254 || host == ".")
        return false;
    // A colon can only mean IPv6 here, so "mgr:443" fails in inet_pton. The NUL test comes first
    // because c_str() would end at the NUL and hide whatever follows it.
    if (host.find(':') != std::string_view::npos) {
        const std::string text(host);
        in6_addr a;
        return text.find('\0') == std::string::npos && inet_pton(AF_INET6, text.c_str(), &a) == 1;
    }
    // Characters such as '/', '@', '?' and '#' are refused because they would change how the
    // finished URL is split.
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return host.front() != '.';
}

std::string make_uri_base(std::string_view host, uint16_t port)
{
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    std::string uri = "https://";
    if (host.find(':') != std::string_view::npos)
        uri.append("[").append(host).append("]");
    else
        uri.append(host);
    return uri + ":" + std::to_string(port);
}

std::optional<std::string> make_login_form(const char *user, const char *password)
{
    // Length 0 makes curl measure the string itself, so both arguments must be NUL-terminated.
    // Escaping turns "a&b" into "a%26b", so a value cannot start a new form field. The results
    // must be released with curl_free.
    std::unique_ptr<char, decltype(&curl_free)> u(curl_easy_escape(nullptr, user, 0), &curl_free);
    std::unique_ptr<char, decltype(&curl_free)> p(curl_easy_escape(nullptr, password, 0), &curl_free);
    if (!u || !p)
        return std::nullopt;
    return std::string("username=") + u.get() + "&password=" + p.get();
}

ApiSelection select_api_version(kvo_log_t *log, const char *fn, std::string_view body, bool version1_manager)
{
    const ApiSelection fallback = version1_manager ? ApiSelection{ZAPI_AUTH_ERR_SUCCESS, 1}
                                                   : ApiSelection{ZAPI_AUTH_ERR_MALFORMED_RESPONSE, 0};
    Json root = parse(log, fn, body);
    if (!root || !json_is_array(root.get()))
        return fallback;
    // Separates a list naming only unknown versions from one naming none: ["v3"] is unsupported
    // even for a version 1 manager, while [] or [3] takes the fallback.
    bool strings = false;
    size_t i;
    const json_t *entry;
    json_array_foreach(root.get(), i, entry)
    {
        if (!json_is_string(entry))
            continue;
        strings = true;
        const std::string_view v(json_string_value(entry), json_string_length(entry));
        if (v == "v1")
            return {ZAPI_AUTH_ERR_SUCCESS, 1};
        if (v == "v2")
            return {ZAPI_AUTH_ERR_SUCCESS, 2};
    }
    return strings ? ApiSelection{ZAPI_AUTH_ERR_UNSUPPORTED_API, 0} : fallback;
}

zapi_auth_error_t parse_login_reply(kvo_log_t *log, const char *fn, uint16_t api_version, long http_code,
                                    std::string_view body, Session &out)
{
    out = Session{};
    kvo_log(log, KVO_LOGLEVEL_INFO, "%s: Response received from server (HTTP %ld, %zu bytes)\n", fn,
            http_code, body.size());
    // The status decides before the body: a refusal often comes with no JSON at all.
    if (api_version == 2) {
        // Version 1 skips these status checks, since its refusals are read from the "error" text
        // in the body.
        if (http_code == 401 || http_code == 403)
            return ZAPI_AUTH_ERR_UNAUTHORISED;
        if (!is_success(http_code))
            return ZAPI_AUTH_ERR_COULDNT_CONNECT;
    }
    Json root = parse(log, fn, body);
    if (!root)
        return ZAPI_AUTH_ERR_MALFORMED_RESPONSE;

    if (api_version == 1) {
        const json_t *error = json_object_get(root.get(), "error");
        if (json_is_string(error)) {
            kvo_log(log, KVO_LOGLEVEL_ERROR, "%s: Error returned from server: %s\n", fn,
                    json_string_value(error));
            if (is_unauthorised_v1(std::string_view(json_string_value(error), json_string_length(error))))
                return ZAPI_AUTH_ERR_UNAUTHORISED;
        }
    }

    const json_t *token = json_object_get(root.get(), "authToken");
    if (!json_is_string(token) || json_string_length(token) == 0)
        return ZAPI_AUTH_ERR_MALFORMED_RESPONSE;
    // Copied by length, because the text belongs to root and goes away with it.
    out.token.assign(json_string_value(token), json_string_length(token));
    if (out.token.find('\0') != std::string::npos) {
        out.token.clear();
        return ZAPI_AUTH_ERR_MALFORMED_RESPONSE;
    }
    kvo_log(log, KVO_LOGLEVEL_INFO, "%s: Token received (%zu characters)\n", fn, out.token.size());

    zapi_auth_error_t result = ZAPI_AUTH_ERR_SUCCESS;
    if (api_version == 1) {
        const json_t *service = json_object_get(root.get(), "service");
        // The host part of "service" is checked for form but not kept.
        if (!json_is_string(service) ||
            !service_port_v1(std::string_view(json_string_value(service), json_string_length(service)),
                             out.service_port))
            result = ZAPI_AUTH_ERR_MALFORMED_RESPONSE;
        out.device_port = ZAPI_AUTH_DEFAULT_DEVICE_PORT;
        out.service_protocol_version = 1;
    } else {
        result = read_session_fields(root.get(), out);
    }
    // The token is already stored by now, so a bad port or version must clear it as well.
    if (result != ZAPI_AUTH_ERR_SUCCESS)
        out = Session{};
    return result;
}

zapi_auth_error_t parse_endpoints_reply(kvo_log_t *log, const char *fn, long http_code, std::string_view body,
                                        Session &out, EndpointsKind &kind)
{
    // This also wipes any token the caller's Session held, and no path here sets one, so pass a
    // separate object if the login's token is still needed.
    out = Session{};
    kind = EndpointsKind::Listed;
    // Tested ahead of the general status check, which would report 404 as a failed connection. The
    // body is not read, and service_protocol_version stays 0.
    if (http_code == 404) {
        kind = EndpointsKind::Defaults;
        out.service_port = ZAPI_AUTH_DEFAULT_SERVICE_PORT;
        out.device_port = ZAPI_AUTH_DEFAULT_DEVICE_PORT;
        return ZAPI_AUTH_ERR_SUCCESS;
    }
    if (http_code == 401 || http_code == 403)
        return ZAPI_AUTH_ERR_UNAUTHORISED;
    if (!is_success(http_code))
        return ZAPI_AUTH_ERR_COULDNT_CONNECT;
    Json root = parse(log, fn, body);
    if (!root)
        return ZAPI_AUTH_ERR_MALFORMED_RESPONSE;
    const zapi_auth_error_t result = read_session_fields(root.get(), out);
    if (result != ZAPI_AUTH_ERR_SUCCESS)
        out = Session{};
    return result;
}

} // namespace zapi_auth_replies
