// What the login client makes of the manager's replies and what it sends: the request URL base,
// the login form and the JSON replies of identify, login and endpoints. Pure functions over the
// received bytes; messages go to the given log, never the token.
#ifndef ZAPI_AUTH_REPLIES_H
#define ZAPI_AUTH_REPLIES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kvo_log.h"
#include "zapi_auth.h"

namespace zapi_auth_replies {

// A host the request URL can carry unchanged: a DNS name of letters, digits, '-', '_' and '.',
// an IPv4 literal or an IPv6 literal (no brackets, no zone).
bool host_is_acceptable(std::string_view host);
// "https://" host ":" port, with one final dot removed and an IPv6 literal in brackets.
std::string make_uri_base(std::string_view host, uint16_t port);
// "username=U&password=P", both URL-escaped; nullopt when escaping fails.
std::optional<std::string> make_login_form(const char *user, const char *password);

struct ApiSelection {
    zapi_auth_error_t error = ZAPI_AUTH_ERR_SUCCESS;
    uint16_t api_version = 0;
};
// The identify reply: a JSON array whose first string entry "v1" or "v2" selects the API.
// A version-1 manager (known by its identity) falls back to version 1 where the reply says
// nothing usable.
ApiSelection select_api_version(kvo_log_t *log, const char *fn, std::string_view body, bool version1_manager);

struct Session {
    std::string token;
    uint16_t service_port = 0;
    uint16_t service_protocol_version = 0;
    uint16_t device_port = ZAPI_AUTH_DEFAULT_DEVICE_PORT;
    bool has_graphql = false;
    std::string graphql_url;
};

// The login reply of API version 1 or 2 with its HTTP status.
zapi_auth_error_t parse_login_reply(kvo_log_t *log, const char *fn, uint16_t api_version, long http_code,
                                    std::string_view body, Session &out);

enum class EndpointsKind {
    Listed,
    Defaults
};
// The endpoints reply with its HTTP status; a 404 means the manager has no endpoint service and
// the default ports apply (kind Defaults).
zapi_auth_error_t parse_endpoints_reply(kvo_log_t *log, const char *fn, long http_code, std::string_view body,
                                        Session &out, EndpointsKind &kind);

} // namespace zapi_auth_replies

#endif
