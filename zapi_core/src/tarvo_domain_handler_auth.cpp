// The handler's login client: the HTTPS client of the domain manager behind the handler's view.
#include <cstring>
#include <memory>
#include <new>

#include "tarvo_domain_handler_session.h"
#include "zapi_auth.h"

namespace zdh_detail {

namespace {

// Adapts the C login client zapi_auth to the Login interface, so that the domain handler can drive
// it without knowing its type. An AuthLogin owns one zapi_auth_t, and most calls pass straight
// through to it. Finished requests come back through a static callback, which finds the object by
// the context pointer and calls on_complete. After a successful login, get_session gathers the
// token, ports, host and GraphQL address into a LoginSession. make_auth_login builds the adapter,
// and the free functions after it give the session code its trust material.
class AuthLogin final : public Login {
public:
    explicit AuthLogin(zapi_auth_t *auth) : auth_(auth)
    {
        // The client keeps this raw pointer for its callback, so the object must stay at one
        // address. That is why copying is deleted below.
        zapi_auth__set_context(auth_, this);
        zapi_auth__set_callback(auth_, complete);
    }
    ~AuthLogin() override { zapi_auth__delete(&auth_); }
    AuthLogin(const AuthLogin &) = delete;
    AuthLogin &operator=(const AuthLogin &) = delete;

    const zapi_auth_t *client() const { return auth_; }

    // The cast works by number: the LoginState values must stay equal to the client's own state
    // values.
    LoginState state() const override { return static_cast<LoginState>(zapi_auth__get_state(auth_)); }
    kvo_error_t set_domain_manager(const char *host, uint16_t port) override
    {
        return zapi_auth__set_domain_manager(auth_, host, port);
    }
    kvo_error_t get_domain_manager(const char **host, uint16_t *port) const override
    {
        return zapi_auth__get_domain_manager(auth_, host, port);
    }
    kvo_error_t identify() override { return zapi_auth__identify(auth_); }
    kvo_error_t login(const char *user, const char *password) override
    {
        return zapi_auth__login(auth_, user, password);
    }
    kvo_error_t login_token(const uint8_t *token, unsigned len) override
    {
        return zapi_auth__login_token(auth_, token, len);
    }
    void clear_login() override { zapi_auth__clear_login(auth_); }
    void reset() override { zapi_auth__reset(auth_); }
    kvo_error_t get_identity(const char **identity, unsigned *len) const override
    {
        kvo_error_t err = zapi_auth__get_host_identity(auth_, identity, len);
        // The handler compares and pins the whole NUL-terminated text.
        if (err == KVO_SUCCESS && *identity) {
            *len = static_cast<unsigned>(std::strlen(*identity));
        }
        return err;
    }
    kvo_error_t get_verify_source(LoginVerify *source) const override
    {
        // Preset to NONE, so a call that fails without writing v yields LoginVerify::None, as does
        // a source outside the two named here.
        zapi_auth__verify_source_t v = ZAPI_AUTH_VERIFY_SOURCE_NONE;
        kvo_error_t err = zapi_auth__get_verify_source(auth_, &v);
        *source = v == ZAPI_AUTH_VERIFY_SOURCE_MORVESSA ? LoginVerify::BuiltInCa
                  : v == ZAPI_AUTH_VERIFY_SOURCE_NATIVE ? LoginVerify::Native
                                                        : LoginVerify::None;
        return err;
    }
    kvo_error_t get_api_version(uint16_t *version) const override
    {
        return zapi_auth__get_api_version(auth_, version);
    }
    kvo_error_t get_session(LoginSession *s) const override
    {
        const char *token = nullptr;
        unsigned token_len = 0;
        // The token decides the result: if it cannot be had, the function returns here and s is
        // left as it was.
        kvo_error_t err = zapi_auth__get_login_token(auth_, &token, &token_len);
        if (err != KVO_SUCCESS) {
            return err;
        }
        // The text is copied into s, so the session outlives a later clear_login. A null pointer
        // becomes an empty string, with length 0 to match.
        s->token.assign(token ? token : "", token ? token_len : 0);
        zapi_auth__get_service_port(auth_, &s->service_port);
        zapi_auth__get_service_protocol_version(auth_, &s->protocol_version);
        zapi_auth__get_device_port(auth_, &s->device_port);
        char *host = nullptr;
        s->service_host = zapi_auth__get_service_host(auth_, &host) == KVO_SUCCESS && host ? host : "";
        // The session goes to the host the requests went to: one final dot is dropped there too.
        if (!s->service_host.empty() && s->service_host.back() == '.')
            s->service_host.pop_back();
        const char *url = nullptr;
        unsigned url_len = 0;
        zapi_auth__get_graphql_url(auth_, &url, &url_len);
        s->graphql_url.assign(url ? url : "", url ? url_len : 0);
        return KVO_SUCCESS;
    }

private:
    static void complete(void *context, zapi_auth_error_t error)
    {
        auto *self = static_cast<AuthLogin *>(context);
        // An unset std::function would throw when called, so a result that arrives with no
        // listener is dropped.
        if (self->on_complete) {
            self->on_complete(static_cast<LoginResult>(error));
        }
    }
    zapi_auth_t *auth_;
};

} // namespace

kvo_error_t make_auth_login(kvo_env_t *env, std::unique_ptr<Login> *out)
{
    zapi_auth_t *auth = nullptr;
    kvo_error_t err = zapi_auth__new(env, &auth);
    if (err != KVO_SUCCESS) {
        return err;
    }
    // With nothrow, a failed allocation gives null and the constructor does not run. The client
    // then still belongs to this function and is deleted below. On success the AuthLogin owns it.
    out->reset(new (std::nothrow) AuthLogin(auth));
    if (!*out) {
        zapi_auth__delete(&auth);
        return KVO_ERR_NOMEMORY;
    }
    return KVO_SUCCESS;
}

bool manager_clients_made(const tarvo_domain_handler_t *h)
{
    // The cast gives null both for an empty login pointer and for another Login type, such as a
    // test double, so either makes the answer false.
    const auto *auth = dynamic_cast<const AuthLogin *>(h->login.get());
    return h->client != nullptr && auth != nullptr && auth->client() != nullptr;
}

const char *builtin_ca_pem()
{
    return zapi_auth__builtin_ca_pem();
}

const char *v1_identity()
{
    return ZDMV1_0_X_FINGERPRINT;
}

} // namespace zdh_detail
