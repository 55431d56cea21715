// The component classes behind zapi_component_t, shared by the registry and the component
// functions.
#ifndef ZAPI_COMPONENT_INTERNAL_H
#define ZAPI_COMPONENT_INTERNAL_H

#include <memory>

#include "zapi_core.h"

struct zapi_component {
    zapi_component() = default;
    zapi_component(const zapi_component &) = delete;
    zapi_component &operator=(const zapi_component &) = delete;
    virtual ~zapi_component() = default;

    virtual void *get_context() const = 0;
    virtual zapi_zdp_component_t *get_zdp_component() const = 0;
    virtual tarvo_domain_uuid_t get_domain_uuid() const = 0;
    virtual zapi_core_domain_policy_t get_domain_policy() const = 0;
    virtual zapi_core_access_policy_t get_domain_access_policy() const = 0;
    virtual zapi_core_zdm_connection_state_t get_zdm_connection_state() const = 0;
    virtual bool is_domain_changing() const = 0;
    virtual zapi_environment_t get_zapi_environment() const = 0;
    virtual zapi_component_id_t get_id() const = 0;
    virtual void set_events_enable(bool enable) = 0;
    virtual void set_id(zapi_component_id_t id) = 0;
    virtual kvo_error_t get_domain_address(bool remote, kvo_sockaddr_t *address) = 0;
    virtual void set_callbacks(void *context, zapi_component_on_event_fn *on_event,
                               zapi_zdp_component__on_recv_msg_fn *on_recv_msg) = 0;
};

struct zdp_endpoint_deleter {
    void operator()(zapi_zdp_component_t *client) const { zapi_zdp_component__delete(client); }
};

struct zapi_component_common : zapi_component {
    void *get_context() const override { return context; }
    zapi_zdp_component_t *get_zdp_component() const override { return zdp.get(); }
    tarvo_domain_uuid_t get_domain_uuid() const override { return domain.uuid; }
    zapi_core_domain_policy_t get_domain_policy() const override { return domain.domain_policy; }
    zapi_core_access_policy_t get_domain_access_policy() const override { return domain.access_policy; }
    zapi_core_zdm_connection_state_t get_zdm_connection_state() const override
    {
        return zdm_connection_state;
    }
    bool is_domain_changing() const override { return domain_changing; }
    zapi_environment_t get_zapi_environment() const override { return zapi_env; }
    zapi_component_id_t get_id() const override { return id; }
    void set_events_enable(bool enable) override { events_enabled = enable; }
    void set_id(zapi_component_id_t new_id) override { id = new_id; }
    void set_callbacks(void *ctx, zapi_component_on_event_fn *on_ev,
                       zapi_zdp_component__on_recv_msg_fn *on_recv_msg) override;

    zapi_environment_t zapi_env = ZAPI_ENVIRONMENT__NONE;
    zapi_component_id_t id = 0;
    void *context = nullptr;
    std::unique_ptr<zapi_zdp_component_t, zdp_endpoint_deleter> zdp;
    zapi_core_domain_info_t domain{};
    zapi_core_zdm_connection_state_t zdm_connection_state = ZAPI_CORE_ZDM_CONNECTION_STATE__UNKNOWN;
    zapi_component_on_event_fn *on_event = nullptr;
    bool events_enabled = false;
    bool domain_changing = false;
};

struct zapi_core_component final : zapi_component_common {
    static constexpr uint16_t TRACKING_FLAG_ACTIVE_DOMAIN = 1;

    zapi_core_component() { list.data = this; }
    kvo_error_t get_domain_address(bool remote, kvo_sockaddr_t *address) override;
    bool follows_active_domain() const { return tracking_flags & TRACKING_FLAG_ACTIVE_DOMAIN; }

    zapi_core_t *zapi = nullptr; // its core; NULL once the core has gone
    kvo_list_node_t list{};
    uint16_t tracking_flags = TRACKING_FLAG_ACTIVE_DOMAIN;
    bool marked_for_deletion = false;
    uint32_t domain_epoch = 0; // counts assignments of `domain`
};

namespace zapi_core_detail {

// The ad-hoc domain with the policies an instance reports for it.
zapi_core_domain_info_t adhoc_domain_info();
bool is_adhoc(const tarvo_domain_uuid_t &uuid);
// The active domain from the core's source, or the default record without one.
zapi_core_domain_info_t active_domain_info(const zapi_core_t *core);
// Moves one component to `info` with its events (the uuid first, else the two policies).
// False when a newer active-domain fan-out ran inside one of its callbacks.
bool follow_domain(zapi_core_component *c, const zapi_core_domain_info_t &info);
kvo_error_t register_component(zapi_core_t *core, zapi_core_component *c);
void unregister_component(zapi_core_component *c);

// Holds back deletions while events are delivered; the outermost scope frees the marked
// components on leaving.
class processing_scope {
public:
    explicit processing_scope(zapi_core_t *core);
    ~processing_scope();
    processing_scope(const processing_scope &) = delete;
    processing_scope &operator=(const processing_scope &) = delete;

private:
    zapi_core_t *core_;
};

} // namespace zapi_core_detail

#endif
