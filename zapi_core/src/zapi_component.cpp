// Components: creation with an id and an endpoint, deletion (deferred inside fan-outs), the
// domain pin and the plain accessors.
#include <new>

#include "zapi_component_internal.h"

using namespace zapi_core_detail;

// The context and event callback stay in the component, while the receive callback is handed to
// the endpoint with the same context. The endpoint therefore has to exist first, which is why
// zapi_component_new calls this only after zdp has been filled and checked.
void zapi_component_common::set_callbacks(void *ctx, zapi_component_on_event_fn *on_ev,
                                          zapi_zdp_component__on_recv_msg_fn *on_recv_msg)
{
    context = ctx;
    on_event = on_ev;
    zapi_zdp_component__set_on_recv_msg(zdp.get(), on_recv_msg, ctx);
}

kvo_error_t zapi_core_component::get_domain_address(bool remote, kvo_sockaddr_t *address)
{
    // zapi is null once the component has left its core, and a core may have no address source.
    // Both cases give KVO_ERR_NOTCONN and leave the output address untouched.
    if (!zapi || !zapi->context.get_domain_address)
        return KVO_ERR_NOTCONN;
    return zapi->context.get_domain_address(zapi->context.context, remote, address);
}

// dynamic_cast yields null for a null pointer as well as for a component of another class, so one
// check of the result covers both.
static zapi_core_component *as_core_component(const zapi_component_t *component)
{
    return const_cast<zapi_core_component *>(dynamic_cast<const zapi_core_component *>(component));
}

// A new component takes its environment, domain and connection state from the core at this moment.
// It follows the active domain by default and hears no events until
// zapi_component_set_events_enable turns them on.
extern "C" zapi_component_t *zapi_component_new(zapi_core_t *core, void *context,
                                                zapi_component_on_event_fn *on_event,
                                                zapi_zdp_component__on_recv_msg_fn *on_recv_msg)
{
    if (!core)
        return nullptr;
    auto *c = new (std::nothrow) zapi_core_component;
    if (!c)
        return nullptr;
    const zapi_core_context_t &cx = core->context;
    // The sources in the core's context are optional, so each one is tested before the call and a
    // missing one falls back to a neutral value.
    c->zapi_env = cx.get_zapi_environment ? cx.get_zapi_environment(cx.context) : ZAPI_ENVIRONMENT__NONE;
    c->domain = active_domain_info(core);
    c->zdm_connection_state = cx.get_zdm_connection_state ? cx.get_zdm_connection_state(cx.context)
                                                          : ZAPI_CORE_ZDM_CONNECTION_STATE__UNKNOWN;
    // Registration picks the id that the endpoint is created with below, so it has to come first.
    // A component that fails here was never linked, and deleting it is enough.
    if (register_component(core, c) != KVO_SUCCESS) {
        delete c;
        return nullptr;
    }
    c->zdp.reset(zapi_zdp_component__new(cx.get_zdp_demux ? cx.get_zdp_demux(cx.context) : nullptr, c->id));
    if (!c->zdp) {
        // The list node is a member of the component. Freeing the component while it is still
        // linked would leave the registry pointing into released memory.
        unregister_component(c);
        delete c;
        return nullptr;
    }
    c->set_callbacks(context, on_event, on_recv_msg);
    return c;
}

extern "C" void zapi_component_delete(zapi_component_t *component)
{
    if (!component)
        return;
    zapi_core_component *c = as_core_component(component);
    if (!c) {
        // Only core components enter the registry, so another class needs neither unlinking nor
        // deferral. The virtual destructor makes this delete reach the derived object.
        delete component;
        return;
    }
    // Inside a fan-out the registry is being walked: the component goes when the walk ends.
    if (c->zapi && c->zapi->processing) {
        // The component stays linked and its id stays taken, but deliver passes it over from now
        // on. If it deletes itself from its own event callback, the sweep frees it when the
        // outermost processing_scope ends.
        c->marked_for_deletion = true;
        return;
    }
    unregister_component(c);
    delete c;
}

// A null domain means following the active domain again. A uuid whose bytes are all 0xff pins the
// component to the ad-hoc domain, and other uuids are answered with KVO_ERR_NOTSUPPORTED.
extern "C" kvo_error_t zapi_component_set_domain(zapi_component_t *component,
                                                 const tarvo_domain_uuid_t *domain)
{
    zapi_core_component *c = as_core_component(component);
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    // follow_domain still reads the component after its callbacks return, and a callback may
    // delete it. With a core present, the scope turns that into a mark, and the memory goes only
    // as this function returns, so nothing may use c after that.
    processing_scope scope(c->zapi);
    // Any domain event already on its way to this component is outdated now.
    ++c->domain_epoch;
    if (!domain) {
        // The flag is set before any event goes out, so an active-domain fan-out started from one
        // of the callbacks already includes this component.
        c->tracking_flags |= zapi_core_component::TRACKING_FLAG_ACTIVE_DOMAIN;
        // A detached component has a null zapi, for which active_domain_info returns the default
        // record.
        follow_domain(c, active_domain_info(c->zapi));
        return KVO_SUCCESS;
    }
    // Cleared before the move for the matching reason: a fan-out started from a callback must skip
    // a pinned component.
    c->tracking_flags &= static_cast<uint16_t>(~zapi_core_component::TRACKING_FLAG_ACTIVE_DOMAIN);
    if (!is_adhoc(*domain))
        return KVO_ERR_NOTSUPPORTED;
    follow_domain(c, adhoc_domain_info());
    return KVO_SUCCESS;
}

extern "C" kvo_error_t zapi_component_set_callbacks(zapi_component_t *component, void *context,
                                                    zapi_component_on_event_fn *on_event,
                                                    zapi_zdp_component__on_recv_msg_fn *on_recv_msg)
{
    if (!component)
        return KVO_ERR_INVALIDPARAMETER;
    component->set_callbacks(context, on_event, on_recv_msg);
    return KVO_SUCCESS;
}

// The switch gates on_event alone and leaves the endpoint's receive callback as it is. Events
// suppressed while it is off are not queued, though the domain and connection state keep being
// updated, so the accessors show the current values after enabling.
extern "C" kvo_error_t zapi_component_set_events_enable(zapi_component_t *component, kvo_bool_t enable)
{
    if (!component)
        return KVO_ERR_INVALIDPARAMETER;
    component->set_events_enable(enable != 0);
    return KVO_SUCCESS;
}

extern "C" void *zapi_component_get_context(const zapi_component_t *component)
{
    return component ? component->get_context() : nullptr;
}

// The endpoint remains owned by the component and is freed with it, so the caller must not delete
// it or keep it longer.
extern "C" zapi_zdp_component_t *zapi_component_get_zdp_component(const zapi_component_t *component)
{
    return component ? component->get_zdp_component() : nullptr;
}

// A null component gives a zeroed uuid, which is different from the ad-hoc uuid of 0xff bytes.
extern "C" tarvo_domain_uuid_t zapi_component_get_domain_uuid(const zapi_component_t *component)
{
    return component ? component->get_domain_uuid() : tarvo_domain_uuid_t{};
}

extern "C" zapi_core_domain_policy_t zapi_component_get_domain_policy(const zapi_component_t *component)
{
    return component ? component->get_domain_policy() : 0;
}

extern "C" zapi_core_access_policy_t
zapi_component_get_domain_access_policy(const zapi_component_t *component)
{
    return component ? component->get_domain_access_policy() : 0;
}

extern "C" zapi_core_zdm_connection_state_t
zapi_component_get_zdm_connection_state(const zapi_component_t *component)
{
    return component ? component->get_zdm_connection_state() : ZAPI_CORE_ZDM_CONNECTION_STATE__UNKNOWN;
}

// While the CHANGING event is delivered this is true and the domain accessors still return the old
// domain. By the time CHANGED is delivered it is false and they return the new one.
extern "C" kvo_bool_t zapi_component_is_domain_changing(const zapi_component_t *component)
{
    return component && component->is_domain_changing();
}

extern "C" zapi_environment_t zapi_component_get_zapi_environment(const zapi_component_t *component)
{
    return component ? component->get_zapi_environment() : ZAPI_ENVIRONMENT__NONE;
}

extern "C" zapi_component_id_t zapi_component_get_id(const zapi_component_t *component)
{
    return component ? component->get_id() : 0;
}

extern "C" kvo_error_t zapi_component_set_id(zapi_component_t *component, zapi_component_id_t id)
{
    if (!component)
        return KVO_ERR_INVALIDPARAMETER;
    component->set_id(id);
    return KVO_SUCCESS;
}

extern "C" kvo_error_t zapi_component_get_domain_address(zapi_component_t *component, kvo_bool_t remote,
                                                         kvo_sockaddr_t *address)
{
    if (!component)
        return KVO_ERR_INVALIDPARAMETER;
    return component->get_domain_address(remote != 0, address);
}

extern "C" zapi_component_event_type_t zapi_component_event_get_type(const zapi_component_event_t *event)
{
    return event ? event->type : static_cast<zapi_component_event_type_t>(-1);
}

// Connection events are sent with an empty domain record, so for them this uuid and both policies
// read as zero. For a CHANGING event it is the domain being moved to, not the one the component
// still holds.
extern "C" tarvo_domain_uuid_t
zapi_component_event_get_active_domain_uuid(const zapi_component_event_t *event)
{
    return event ? event->active_domain.uuid : tarvo_domain_uuid_t{};
}

extern "C" zapi_core_domain_policy_t
zapi_component_event_get_active_domain_policy(const zapi_component_event_t *event)
{
    return event ? event->active_domain.domain_policy : 0;
}

extern "C" zapi_core_access_policy_t
zapi_component_event_get_active_access_policy(const zapi_component_event_t *event)
{
    return event ? event->active_domain.access_policy : 0;
}

// Domain and policy events also carry a state here: the one the component held when the event was
// sent.
extern "C" zapi_core_zdm_connection_state_t
zapi_component_event_get_zdm_connection_state(const zapi_component_event_t *event)
{
    return event ? event->zdm_connection_state : ZAPI_CORE_ZDM_CONNECTION_STATE__UNKNOWN;
}
