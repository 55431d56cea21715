// Inside the domain handler: the login client as the handler sees it. The handler drives it
// through this interface so the HTTPS client can be bound in (or replaced by a test double)
// without the handler knowing its type.
#ifndef TARVO_DOMAIN_HANDLER_INTERNAL_H
#define TARVO_DOMAIN_HANDLER_INTERNAL_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tarvo_domain_handler.h"

namespace zdh_detail {

enum class LoginResult {
    Success = 0,
    Unauthorised = 1,
    CouldntConnect = 2,
    ConnectError = 3,
    SslError = 4,
    SslCacert = 5,
    MalformedResponse = 6,
    UnsupportedApi = 7,
    Unknown = 8
};

enum class LoginState {
    Idle = 0,
    Identifying = 1,
    Identified = 2,
    AcquiringToken = 3,
    AcquiredToken = 4,
    AcquiringEndpoints = 5,
    AcquiredEndpoints = 6
};

enum class LoginVerify {
    None = 0,
    Native = 1,
    BuiltInCa = 2
};

// What a finished login yields for the session.
struct LoginSession {
    uint16_t protocol_version = 0;
    uint16_t service_port = 0;
    uint16_t device_port = 0;
    std::string service_host;
    std::string token;
    std::string graphql_url; // empty: the manager offers none
};

class Login {
public:
    virtual ~Login() = default;
    // Called on the event-loop thread when a started request ends.
    std::function<void(LoginResult)> on_complete;

    virtual LoginState state() const = 0;
    virtual kvo_error_t set_domain_manager(const char *host, uint16_t port) = 0;
    virtual kvo_error_t get_domain_manager(const char **host, uint16_t *port) const = 0;
    virtual kvo_error_t identify() = 0;
    virtual kvo_error_t login(const char *user, const char *password) = 0;
    virtual kvo_error_t login_token(const uint8_t *token, unsigned len) = 0;
    virtual void clear_login() = 0;
    virtual void reset() = 0;
    // From Identified on.
    virtual kvo_error_t get_identity(const char **identity, unsigned *len) const = 0;
    virtual kvo_error_t get_verify_source(LoginVerify *source) const = 0;
    virtual kvo_error_t get_api_version(uint16_t *version) const = 0;
    // Only in AcquiredToken / AcquiredEndpoints.
    virtual kvo_error_t get_session(LoginSession *session) const = 0;
};

// Replaces the handler's login client (the old one is deleted; the state is not touched).
void set_login(tarvo_domain_handler_t *handler, std::unique_ptr<Login> login);
// Replaces the built-in authority the session is checked against (not while a session runs).
kvo_error_t set_trust_anchors(tarvo_domain_handler_t *handler, const char *pem);
// Whether the handler holds both its HTTPS client (behind its own login client, not a double set
// with set_login) and its TLS session client; it makes them as it is created.
bool manager_clients_made(const tarvo_domain_handler_t *handler);

} // namespace zdh_detail

#endif
