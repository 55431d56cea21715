// The handler's login client: the HTTPS client of the domain manager behind the handler's view.
#include <cstring>
#include <memory>
#include <new>

#include "tarvo_domain_handler_session.h"
#include "zapi_auth.h"

namespace zdh_detail {

namespace {

// The HTTPS client is made when the handler is first given a manager: with it come libcurl's global
// set-up, TLS and the built-in authority, which a library instance without a manager never needs.
// Until then the login is idle and knows no manager, as the client would be.
class AuthLogin final : public Login {
public:
    explicit AuthLogin(kvo_env_t *env) : env_(env) {}
    ~AuthLogin() override
    {
        if (auth_) {
            zapi_auth__delete(&auth_);
        }
    }
    AuthLogin(const AuthLogin &) = delete;
    AuthLogin &operator=(const AuthLogin &) = delete;

    bool made() const { return auth_ != nullptr; }

    LoginState state() const override
    {
        return auth_ ? static_cast<LoginState>(zapi_auth__get_state(auth_)) : LoginState::Idle;
    }
    kvo_error_t set_domain_manager(const char *host, uint16_t port) override
    {
        if (!host) {
            return KVO_ERR_INVALIDPARAMETER;
        }
        if (!auth_) {
            const kvo_error_t err = zapi_auth__new(env_, &auth_);
            if (err != KVO_SUCCESS) {
                return err;
            }
            zapi_auth__set_context(auth_, this);
            zapi_auth__set_callback(auth_, complete);
        }
        return zapi_auth__set_domain_manager(auth_, host, port);
    }
    kvo_error_t get_domain_manager(const char **host, uint16_t *port) const override
    {
        if (!auth_) {
            return !host && !port ? KVO_ERR_INVALIDPARAMETER : KVO_ERR_NOTSUPPORTED;
        }
        return zapi_auth__get_domain_manager(auth_, host, port);
    }
    kvo_error_t identify() override
    {
        return auth_ ? zapi_auth__identify(auth_) : kvo_error_t(KVO_ERR_INVALIDSTATE);
    }
    kvo_error_t login(const char *user, const char *password) override
    {
        if (!auth_) {
            return !user || !password ? KVO_ERR_INVALIDPARAMETER : KVO_ERR_INVALIDSTATE;
        }
        return zapi_auth__login(auth_, user, password);
    }
    kvo_error_t login_token(const uint8_t *token, unsigned len) override
    {
        if (!auth_) {
            return !token && len ? KVO_ERR_INVALIDPARAMETER : KVO_ERR_INVALIDSTATE;
        }
        return zapi_auth__login_token(auth_, token, len);
    }
    void clear_login() override
    {
        if (auth_) {
            zapi_auth__clear_login(auth_);
        }
    }
    void reset() override
    {
        if (auth_) {
            zapi_auth__reset(auth_);
        }
    }
    kvo_error_t get_identity(const char **identity, unsigned *len) const override
    {
        if (!auth_) {
            return KVO_ERR_INVALIDSTATE;
        }
        kvo_error_t err = zapi_auth__get_host_identity(auth_, identity, len);
        // The handler compares and pins the whole NUL-terminated text.
        if (err == KVO_SUCCESS && *identity) {
            *len = static_cast<unsigned>(std::strlen(*identity));
        }
        return err;
    }
    kvo_error_t get_verify_source(LoginVerify *source) const override
    {
        if (!auth_) {
            return KVO_ERR_INVALIDSTATE;
        }
        zapi_auth__verify_source_t v = ZAPI_AUTH_VERIFY_SOURCE_NONE;
        kvo_error_t err = zapi_auth__get_verify_source(auth_, &v);
        *source = v == ZAPI_AUTH_VERIFY_SOURCE_MORVESSA ? LoginVerify::BuiltInCa
                  : v == ZAPI_AUTH_VERIFY_SOURCE_NATIVE ? LoginVerify::Native
                                                        : LoginVerify::None;
        return err;
    }
    kvo_error_t get_api_version(uint16_t *version) const override
    {
        return auth_ ? zapi_auth__get_api_version(auth_, version) : kvo_error_t(KVO_ERR_INVALIDSTATE);
    }
    kvo_error_t get_session(LoginSession *s) const override
    {
        if (!auth_) {
            return KVO_ERR_INVALIDSTATE;
        }
        const char *token = nullptr;
        unsigned token_len = 0;
        kvo_error_t err = zapi_auth__get_login_token(auth_, &token, &token_len);
        if (err != KVO_SUCCESS) {
            return err;
        }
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
        if (self->on_complete) {
            self->on_complete(static_cast<LoginResult>(error));
        }
    }
    kvo_env_t *env_;
    zapi_auth_t *auth_ = nullptr;
};

} // namespace

kvo_error_t make_auth_login(kvo_env_t *env, std::unique_ptr<Login> *out)
{
    out->reset(new (std::nothrow) AuthLogin(env));
    return *out ? KVO_SUCCESS : KVO_ERR_NOMEMORY;
}

bool manager_clients_made(const tarvo_domain_handler_t *h)
{
    const auto *auth = dynamic_cast<const AuthLogin *>(h->login.get());
    return h->client != nullptr || (auth != nullptr && auth->made());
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
