// Inside the domain handler: its record and the calls shared by the operations and the session.
#ifndef TARVO_DOMAIN_HANDLER_SESSION_H
#define TARVO_DOMAIN_HANDLER_SESSION_H

#include <memory>
#include <string>
#include <vector>

#include "kvo_env.h"
#include "kvo_log_limiter.h"
#include "tarvo_domain_handler_internal.h"
#include "tarvo_sockets.h"
#include "tls_tcp_client.h"
#include "zdm_client_url_discovery.h"

namespace zdh_detail {

// A credential kept for a while: its bytes are overwritten before the memory is given back or
// reused, whichever way the text goes (wipe, a new text, destruction).
class Secret {
public:
    Secret() = default;
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { wipe(); }
    void assign(const char *text)
    {
        wipe();
        text_.assign(text ? text : "");
    }
    void wipe();
    const char *c_str() const { return text_.c_str(); }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

} // namespace zdh_detail

struct tarvo_domain_handler {
    ~tarvo_domain_handler();
    kvo_env_t *env = nullptr;
    zapi_t *zapi = nullptr;
    bool skip_identify = false;
    zdh_state_internal_t state = ZDH_STATE_INTERNAL_DISABLED;
    tarvo_sockets_t active_sockets{};
    std::vector<int> watched;
    tarvo_domain_info_extended_t active{};
    std::vector<tarvo_domain_info_extended_t> available;
    struct {
        bool include_adhoc_in_available = false;
        bool default_to_adhoc = false;
    } policy;
    zdm_client_url_discovery_t *discovery = nullptr;
    std::unique_ptr<zdh_detail::Login> login;
    zdh_detail::Secret skip_username;
    zdh_detail::Secret skip_password;
    uint16_t zdm_device_port = 0;
    tls_tcp_client_t *client = nullptr;
    uint16_t service_protocol_version = 0;
    std::string graphql_url;
    std::string api_key;
    bool has_graphql = false;
    bool user_disconnecting = false;
    uint32_t keepalive_interval_s = 0;
    kvo_timer_event_t *keepalive_timer = nullptr;
    struct {
        zdh_change_event_fn *event_fn = nullptr;
        void *context = nullptr;
    } cb;
    zdh_zapi_callbacks_t zapi_callbacks{};
    bool suppress_events = false;
    zdh_changes_t changes{};
    zdh_changes_t returned_changes{};
    // The lines about refused manager messages: one per interval at most.
    kvo_log_limiter_t refused_log = KVO_LOG_LIMITER_INIT(10 * 1000);
};

namespace zdh_detail {

tarvo_domain_info_extended_t adhoc_entry();
void record_error(tarvo_domain_handler_t *h, kvo_error_t err);
void fire_event(tarvo_domain_handler_t *h);
void to_internal_state(tarvo_domain_handler_t *h, zdh_state_internal_t next);
std::vector<tarvo_domain_info_extended_t> prepared_list(const tarvo_domain_handler_t *h, size_t count,
                                                        bool with_adhoc);
void merge_available(tarvo_domain_handler_t *h, const std::vector<tarvo_domain_info_extended_t> &received,
                     bool has_range, uint16_t start, uint16_t end);
void reevaluate_current_domain(tarvo_domain_handler_t *h);

// The login client over the HTTPS client, the built-in authority and the version-1 identity
// (tarvo_domain_handler_auth.cpp).
kvo_error_t make_auth_login(kvo_env_t *env, std::unique_ptr<Login> *out);
const char *builtin_ca_pem();
const char *v1_identity();

// The session side (tarvo_domain_handler_session.cpp).
kvo_error_t session_create(tarvo_domain_handler_t *h);
void session_destroy(tarvo_domain_handler_t *h);
void session_watch(tarvo_domain_handler_t *h);
void session_unwatch(tarvo_domain_handler_t *h);
void session_start_keepalive(tarvo_domain_handler_t *h);
void session_stop_keepalive(tarvo_domain_handler_t *h);
void session_disconnect(tarvo_domain_handler_t *h);
void on_login_complete(tarvo_domain_handler_t *h, LoginResult result);
void clear_credentials(tarvo_domain_handler_t *h);
bool in_tls_range_state(const tarvo_domain_handler_t *h);
void process_binary_domain_list(tarvo_domain_handler_t *h, const char *payload, uint32_t len);
void process_json_message(tarvo_domain_handler_t *h, const char *payload, uint32_t len);

} // namespace zdh_detail

#endif
