// The browse object: domain policy decides which sub-browsers fill the tree; component events
// reconfigure them on a domain change.
#include "zb_browse_object.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>
#include <new>

#include "kvo_log.h"
#include "zapi_domain_lookup.h"
#include "zb_browse_object_internal.h"
#include "zb_domain_browse.h"
#include "zb_sap_browse.h"

namespace {

// Two fill values are in use here: 0xff gives the id of the ad hoc domain, and 0 gives an id that
// stands for no configured domain.
tarvo_domain_uuid_t uuid_filled(uint8_t v)
{
    tarvo_domain_uuid_t u;
    std::memset(u.data, v, sizeof u.data);
    return u;
}

bool same_uuid(const tarvo_domain_uuid_t &a, const tarvo_domain_uuid_t &b)
{
    return std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

// The masks are applied before policies are stored or compared, so a change in a bit that is not
// looked at here does not restart browsing. For example, a policy of 0x15 becomes 0x5 and equals a
// stored 0x5.
constexpr zapi_core_domain_policy_t kPolicyMask = 0xF;
constexpr zapi_core_access_policy_t kAccessMask = ZAPI_CORE_ACCESS_POLICY_FLAG__BROWSE;

// The first interface that is up, running and multicast-capable, other than loopback; 0 if none.
uint32_t first_multicast_interface()
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    uint32_t index = 0;
    // The loop ends at the first non-zero index. if_nametoindex gives 0 when the name cannot be
    // resolved, for instance because the interface has just gone, and the search then moves on to
    // the next entry.
    for (struct ifaddrs *i = list; i && !index; i = i->ifa_next) {
        const unsigned want = IFF_UP | IFF_RUNNING | IFF_MULTICAST;
        // Comparing with want requires all three flags at once; a plain non-zero test would accept
        // an interface that is up but cannot do multicast.
        if (i->ifa_name && (i->ifa_flags & want) == want && !(i->ifa_flags & IFF_LOOPBACK))
            index = if_nametoindex(i->ifa_name);
    }
    freeifaddrs(list);
    return index;
}

} // namespace

// One browse object owns the result tree, the optional component with its two lookups, and up to
// four sub-browsers that fill the tree. The sub-browsers come and go with the domain policy, while
// the tree, the settings and the callbacks outlive them. Settings are therefore kept here and
// pushed again into each newly made sub-browser.
struct zb_browse {
    kvo_env_t *env = nullptr;
    zb_browse_state_t state = ZB_BROWSE_STATE_READY;
    // The domain and policies last given to configure_domain. The id is zero before the first
    // configuration and after one that failed.
    tarvo_domain_uuid_t domain_uuid{};
    zapi_core_domain_policy_t domain_policy = 0;
    zapi_core_access_policy_t access_policy = 0;
    // Both lookups are made only when there is a core. Without them configure_domain makes neither
    // of the domain browsers.
    zapi_domain_lookup_t *lookup = nullptr;
    zapi_domain_sdp_lookup_t *sdp_lookup = nullptr;
    // Null when the object was created without a core. The domain is then fixed as the ad hoc one
    // at creation and no domain events arrive.
    zapi_component_t *zapi_component = nullptr;
    zb_browse_config_t config{};
    // While false, start_common fills config with defaults. zb_browse_start clears it to drop an
    // earlier configuration, whereas zb_browse_restart leaves it alone and so reuses the last one.
    bool have_config = false;
    zb_browse_types_t types = 0;
    zb_browse_network_t *tree = nullptr;
    struct {
        // Derived from types at creation; the socket limits are checked and computed against it.
        uint32_t num_browse_types = 0;
        // 0 means that no limit was set, and the ad hoc browser then keeps its own. The socket for
        // SAP is already taken off this value.
        uint32_t max_sockets = 0;
        bool discover_port_zero = false;
        uint32_t start_delay_s = 0;
    } adhoc_config;
    bool manf_filter_valid = false;
    tarvo_id64_t manf_filter{};
    bool browse_for_legacy = false;
    struct {
        // A one-shot request: domain_changed sets it on a move into the ad hoc domain, and the
        // next successful ad hoc start or a zb_browse_stop clears it.
        bool apply = false;
    } adhoc_delay;
    // A null pointer means that the policy, the access right or the browse types do not call for
    // that sub-browser, so each use tests its pointer first.
    struct {
        zb_domain_browse_t *domain = nullptr;
        zb_adhoc_browse_t *adhoc = nullptr;
        zb_domain_sdp_browse_t *sdp_domain = nullptr;
        zb_sap_browse_t *sdp_sap = nullptr;
    } impl;
    void *context = nullptr;
    zb_browse_sockets_changed_fn *sockets_changed_cb = nullptr;
    zb_browse_event_fn *event_cb = nullptr;
};

namespace {

kvo_log_t *log_of(const zb_browse *b)
{
    // env may be null, because zb_browse_new accepts a null environment.
    return b->env ? b->env->log : nullptr;
}

// With an event loop in the environment the caller does not drive the sockets:
// zb_browse_get_sockets and zb_browse_process then answer KVO_ERR_NOTSUPPORTED.
bool has_events(const zb_browse *b)
{
    return b->env && b->env->events;
}

void adhoc_sockets_changed(zb_adhoc_browse_t *adhoc)
{
    // The context is the owning browse object, set in configure_domain before the callback is
    // installed.
    auto *b = static_cast<zb_browse *>(zb_adhoc_browse_get_context(adhoc));
    if (b && b->sockets_changed_cb)
        b->sockets_changed_cb(b);
}

// This and the next four functions adapt the ad hoc browser's calls to the untyped table the tree
// uses. The first argument must be the ad hoc browser registered together with the table, since
// the cast is not checked.
kvo_error_t act_device_reconfirm(void *a, zb_browse_device_t *d, zb_browse_types_t t, bool children)
{
    return zb_adhoc_browse_device_reconfirm(static_cast<zb_adhoc_browse_t *>(a), d, t, children);
}
kvo_error_t act_device_reresolve(void *a, zb_browse_device_t *d, zb_browse_types_t t)
{
    return zb_adhoc_browse_device_reresolve(static_cast<zb_adhoc_browse_t *>(a), d, t);
}
zb_browse_types_t act_resolves(void *a, zb_browse_device_t *d)
{
    return zb_adhoc_browse_device_get_resolves_inprogress(static_cast<zb_adhoc_browse_t *>(a), d);
}
kvo_error_t act_channel_reconfirm(void *a, zb_browse_channel_t *c, bool children)
{
    return zb_adhoc_browse_channel_reconfirm(static_cast<zb_adhoc_browse_t *>(a), c, children);
}
kvo_error_t act_label_reconfirm(void *a, zb_browse_label_t *l)
{
    return zb_adhoc_browse_label_reconfirm(static_cast<zb_adhoc_browse_t *>(a), l);
}
const zb_browse_adhoc_actions_t kAdhocActions = {act_device_reconfirm, act_device_reresolve, act_resolves,
                                                 act_channel_reconfirm, act_label_reconfirm};

// Runs before every new configuration, after a failed one and at destruction. Each pointer is set
// to null once its browser is deleted, so the checks elsewhere see that it is gone and a second
// run does not delete it twice.
void delete_sub_browsers(zb_browse *b, bool notify)
{
    if (b->impl.adhoc) {
        // The tree holds the ad hoc browser as the argument of its actions, so the link is cut
        // before the browser is deleted; otherwise an action on a node could reach a deleted
        // browser.
        zb_browse_network_set_adhoc_actions(b->tree, nullptr, nullptr);
        zb_adhoc_browse_delete(b->impl.adhoc, notify);
        b->impl.adhoc = nullptr;
    }
    zb_domain_browse_delete(b->impl.domain, notify);
    b->impl.domain = nullptr;
    zb_domain_sdp_browse_delete(b->impl.sdp_domain, notify);
    b->impl.sdp_domain = nullptr;
    zb_sap_browse_delete(b->impl.sdp_sap, notify);
    b->impl.sdp_sap = nullptr;
}

// Every sub-browser that runs stops; stopping one that does not changes nothing.
void stop_sub_browsers(zb_browse *b, bool notify)
{
    // The ad hoc and SAP browsers are stopped whenever they exist, while the two domain browsers
    // are stopped only if they have left their READY state.
    if (b->impl.adhoc)
        zb_adhoc_browse_stop(b->impl.adhoc, notify);
    if (b->impl.sdp_sap)
        zb_sap_browse_stop(b->impl.sdp_sap, notify);
    if (b->impl.domain && zb_domain_browse_get_state(b->impl.domain) != ZB_DOMAIN_BROWSE_STATE_READY)
        zb_domain_browse_stop(b->impl.domain, notify);
    if (b->impl.sdp_domain &&
        zb_domain_sdp_browse_get_state(b->impl.sdp_domain) != ZB_DOMAIN_BROWSE_STATE_READY)
        zb_domain_sdp_browse_stop(b->impl.sdp_domain, notify);
}

// Rebuilds the set of sub-browsers for one domain without starting any of them. Old results and
// old sub-browsers go first, then each policy flag that also matches the requested types yields
// one browser. On an error none remain. Callers must push the filter and start the browsers
// afterwards, as start_common and domain_changed do.
kvo_error_t configure_domain(zb_browse *b, const tarvo_domain_uuid_t &uuid, zapi_core_domain_policy_t policy,
                             zapi_core_access_policy_t access)
{
    static constexpr const char fn[] = "zb_browse_configure_domain";
    b->domain_uuid = uuid;
    b->domain_policy = policy;
    b->access_policy = access;
    zb_browse_network_clear(b->tree, false);
    delete_sub_browsers(b, false);
    // Without browse access the object has no sub-browsers, and that is a success: a start then
    // has nothing to run, and the object still becomes RUNNING with an empty tree.
    if (!(access & ZAPI_CORE_ACCESS_POLICY_FLAG__BROWSE))
        return KVO_SUCCESS;

    kvo_error_t err = KVO_SUCCESS;
    // Both sides must agree: a policy that allows ad hoc devices makes no ad hoc browser for an
    // object created for sessions only.
    if ((policy & ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_ADHOC_DEVICES) &&
        (b->types & ZB_BROWSE_TYPES_DEVICES)) {
        err = zb_adhoc_browse_new(b->env, b->types, b->tree, &b->impl.adhoc);
        if (err != KVO_SUCCESS) {
            // Whatever the failed constructor left in the pointer must not reach
            // delete_sub_browsers below.
            b->impl.adhoc = nullptr;
            kvo_log(log_of(b), KVO_LOGLEVEL_WARNING, "%s: Error constructing Adhoc browsing : %d\n", fn,
                    int(err));
            goto fail;
        }
        zb_adhoc_browse_set_context(b->impl.adhoc, b);
        zb_adhoc_browse_set_sockets_changed_callback(b->impl.adhoc, &adhoc_sockets_changed);
        // The flag is read at this point only, so changing it does not affect an ad hoc browser
        // that already exists.
        zb_adhoc_browse_set_discover_port_zero(b->impl.adhoc, b->adhoc_config.discover_port_zero);
        // From here on, actions on nodes of the tree reach this ad hoc browser, until
        // delete_sub_browsers withdraws the table.
        zb_browse_network_set_adhoc_actions(b->tree, &kAdhocActions, b->impl.adhoc);
    }
    if ((policy & ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_SAP_SDP) && (b->types & ZB_BROWSE_TYPES_SESSIONS)) {
        err = zb_sap_browse_new(b->env, b->tree, &b->impl.sdp_sap);
        if (err != KVO_SUCCESS) {
            b->impl.sdp_sap = nullptr;
            kvo_log(log_of(b), KVO_LOGLEVEL_WARNING, "%s: Error constructing SAP browsing : %d\n", fn,
                    int(err));
            return KVO_SUCCESS;
        }
    }
    // The lookup exists only with a core, so an object without one never browses domain devices,
    // whatever the policy says.
    if ((policy & ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_DEVICES) &&
        (b->types & ZB_BROWSE_TYPES_DEVICES) && b->lookup) {
        err = zb_domain_browse_new(b, b->types, b->tree, b->lookup, &b->impl.domain);
        if (err != KVO_SUCCESS)
            goto fail;
    }
    if ((policy & ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_SDP) && (b->types & ZB_BROWSE_TYPE_SDP) &&
        b->sdp_lookup) {
        err = zb_domain_sdp_browse_new(b, b->types, b->tree, b->sdp_lookup, &b->impl.sdp_domain);
        if (err != KVO_SUCCESS)
            goto fail;
    }
    return KVO_SUCCESS;
fail:
    delete_sub_browsers(b, false);
    // The zeroed id no longer equals the ad hoc id. After a failure the AES67 getters therefore
    // report nothing, and domain_changed does not take the ad hoc domain as reached.
    b->domain_uuid = uuid_filled(0);
    return err;
}

// Newly made browsers know nothing of the filter, so this runs after each configuration and before
// the start. A null pointer removes the filter. The two session browsers are not given one.
void push_filter(zb_browse *b)
{
    const tarvo_id64_t *f = b->manf_filter_valid ? &b->manf_filter : nullptr;
    if (b->impl.adhoc)
        zb_adhoc_browse_set_id64_filter(b->impl.adhoc, f);
    if (b->impl.domain)
        zb_domain_browse_set_id64_filter(b->impl.domain, f);
}

// Starts what configure_domain made, in the order ad hoc, SAP, domain devices, domain SDP. An
// early return does not undo the earlier starts; the caller leaves them running until the next
// stop.
kvo_error_t start_sub_browsers(zb_browse *b)
{
    kvo_error_t adhoc_err = KVO_SUCCESS;
    if (b->impl.adhoc) {
        // Zero means that the user set no limit, so none is passed on.
        if (b->adhoc_config.max_sockets) {
            const kvo_error_t err =
                zb_adhoc_browse_set_max_sockets(b->impl.adhoc, b->adhoc_config.max_sockets);
            if (err != KVO_SUCCESS)
                return err;
        }
        // With a delay of 5 seconds set, a start after a move into the ad hoc domain passes 5, and
        // the one after it passes 0 because the request has been used up. A failed start keeps the
        // request for the next attempt. A start by the user passes 0, since zb_browse_stop drops
        // the request.
        adhoc_err = zb_adhoc_browse_start_config(b->impl.adhoc, &b->config,
                                                 b->adhoc_delay.apply ? b->adhoc_config.start_delay_s : 0);
        if (adhoc_err == KVO_SUCCESS)
            b->adhoc_delay.apply = false;
    }
    if (b->impl.sdp_sap) {
        // Index 0 means any interface: take the first usable one, and on failure browse on without
        // sessions rather than failing the whole start.
        const bool any = b->config.interface_indexes[0] == 0;
        // SAP browsing uses one interface only, the first of the configured indexes. If that is 0
        // and no interface qualifies, itf stays 0 and the result is KVO_ERR_NOTFOUND without an
        // attempt to open a socket.
        const uint32_t itf = any ? first_multicast_interface() : b->config.interface_indexes[0];
        const kvo_error_t err = itf ? zb_sap_browse_open(b->impl.sdp_sap, itf, ZB_BROWSE_SAP_GROUP)
                                    : kvo_error_t(KVO_ERR_NOTFOUND);
        // An interface the user named must work: with index 3 a failed open ends the start, while
        // with index 0 the same failure is only logged.
        if (err != KVO_SUCCESS && !any)
            return err;
        if (err != KVO_SUCCESS)
            kvo_log(log_of(b), KVO_LOGLEVEL_WARNING,
                    "%s: no usable multicast interface for SAP browsing (%d), sessions are not browsed\n",
                    "zb_browse_start", int(err));
    }
    kvo_error_t domain_err = KVO_SUCCESS;
    bool domain = false;
    if (b->impl.domain) {
        domain = true;
        domain_err = zb_domain_browse_start_config(b->impl.domain, &b->config);
        if (domain_err != KVO_SUCCESS)
            return domain_err;
    }
    if (b->impl.sdp_domain) {
        domain = true;
        domain_err = zb_domain_sdp_browse_start_config(b->impl.sdp_domain, &b->config);
        if (domain_err != KVO_SUCCESS)
            return domain_err;
    }
    // When a domain browser exists, its result decides and an ad hoc error does not fail the
    // start. An ad hoc error is returned only if the ad hoc browser had no domain browser beside
    // it.
    return domain ? domain_err : adhoc_err;
}

// The shared part of start, start with configuration and restart. The caller must have made sure
// that the object is not running. The order matters: configuration, new sub-browsers, filter,
// start, and only then the component's events.
kvo_error_t start_common(zb_browse *b)
{
    if (!b->have_config) {
        zb_browse_config_init_defaults(&b->config);
        b->have_config = true;
    }
    // Events are off while the object is stopped, so the stored domain may be out of date. The
    // component is asked again and the sub-browsers are made anew for its present answer.
    if (b->zapi_component) {
        const kvo_error_t err =
            configure_domain(b, zapi_component_get_domain_uuid(b->zapi_component),
                             zapi_component_get_domain_policy(b->zapi_component) & kPolicyMask,
                             zapi_component_get_domain_access_policy(b->zapi_component) & kAccessMask);
        if (err != KVO_SUCCESS)
            return err;
    }
    // Without a core the sub-browsers are not made anew: those an earlier failed start left
    // running stop first, or starting them again would be refused.
    stop_sub_browsers(b, false);
    push_filter(b);
    // A failed start leaves the object READY and what it started running until the next stop.
    const kvo_error_t err = start_sub_browsers(b);
    if (err != KVO_SUCCESS)
        return err;
    b->state = ZB_BROWSE_STATE_RUNNING;
    // Events are enabled only after a successful start, so a start that failed is not revived by a
    // later domain change.
    if (b->zapi_component)
        zapi_component_set_events_enable(b->zapi_component, true);
    return KVO_SUCCESS;
}

void fire_event(zb_browse *b, zb_browse_event_type_t type)
{
    if (!b->event_cb)
        return;
    // The event lives on the stack, so a callback must not keep the pointer after it returns.
    const zb_browse_event_t ev{b, type};
    b->event_cb(&ev);
}

// Moves a browse object to another domain or policy: announce, stop the old browsers, rebuild,
// start, announce again. Policy events use it too, passing the stored values for whatever did not
// change.
void domain_changed(zb_browse *b, const tarvo_domain_uuid_t &uuid, zapi_core_domain_policy_t policy,
                    zapi_core_access_policy_t access)
{
    policy &= kPolicyMask;
    access &= kAccessMask;
    const bool same_policies = policy == b->domain_policy && access == b->access_policy;
    // Nothing changed: keep browsing as it is.
    if (same_uuid(uuid, b->domain_uuid) && same_policies && b->state == ZB_BROWSE_STATE_RUNNING)
        return;
    // The startup delay applies only when the id and the policies both change and the new domain
    // is the ad hoc one. A move to the ad hoc id under unchanged policies starts without delay.
    const tarvo_domain_uuid_t adhoc = uuid_filled(0xff);
    if (!same_uuid(uuid, b->domain_uuid) && !same_policies && same_uuid(uuid, adhoc))
        b->adhoc_delay.apply = true;
    // Sent before anything stops, so the callback still finds the old results in the tree.
    fire_event(b, ZB_BROWSE_EVENT_TYPE_DOMAIN_CHANGING);
    bool sockets_changed = false;
    if (b->impl.adhoc) {
        zb_adhoc_browse_stop(b->impl.adhoc, true);
        sockets_changed = true;
    }
    if (b->impl.sdp_sap) {
        zb_sap_browse_stop(b->impl.sdp_sap, true);
        sockets_changed = true;
    }
    if (b->impl.domain && zb_domain_browse_get_state(b->impl.domain) != ZB_DOMAIN_BROWSE_STATE_READY)
        zb_domain_browse_stop(b->impl.domain, true);
    if (b->impl.sdp_domain &&
        zb_domain_sdp_browse_get_state(b->impl.sdp_domain) != ZB_DOMAIN_BROWSE_STATE_READY)
        zb_domain_sdp_browse_stop(b->impl.sdp_domain, true);
    // The object counts as stopped during the rebuild, and stays READY if configuring or starting
    // fails. A repeat of the same event is then not dismissed as unchanged but tried again.
    b->state = ZB_BROWSE_STATE_READY;
    // The registrations belong to the old domain and are dropped after its browsers have stopped,
    // before configure_domain makes new ones on the same lookups.
    zapi_domain_lookup_deregister_all(b->lookup);
    zapi_domain_sdp_lookup_deregister_all(b->sdp_lookup);
    if (configure_domain(b, uuid, policy, access) == KVO_SUCCESS) {
        push_filter(b);
        if (start_sub_browsers(b) == KVO_SUCCESS)
            b->state = ZB_BROWSE_STATE_RUNNING;
    }
    // Sent after a failure as well; a callback that needs to know the outcome has to ask for the
    // state.
    fire_event(b, ZB_BROWSE_EVENT_TYPE_DOMAIN_CHANGED);
    // The caller's socket set is stale if a browser with sockets was stopped or the ad hoc domain
    // is now in force. The stored id is tested rather than the argument because a failed
    // configuration has zeroed it.
    if ((sockets_changed || same_uuid(b->domain_uuid, adhoc)) && b->sockets_changed_cb)
        b->sockets_changed_cb(b);
}

void on_event(zapi_component_t *component, const zapi_component_event_t *event)
{
    auto *b = static_cast<zb_browse *>(zapi_component_get_context(component));
    if (!b)
        return;
    switch (zapi_component_event_get_type(event)) {
    case ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGED:
        domain_changed(b, zapi_component_event_get_active_domain_uuid(event),
                       zapi_component_event_get_active_domain_policy(event),
                       zapi_component_event_get_active_access_policy(event));
        break;
    // A change of the connection alone does not rebuild anything; the two domain browsers are told
    // and react themselves.
    case ZAPI_COMPONENT_EVENT_TYPE_ZDM_CONNECTION_CHANGED:
        zb_domain_browse_on_zdm_connection_state_changed(b->impl.domain);
        zb_domain_sdp_browse_on_zdm_connection_state_changed(b->impl.sdp_domain);
        break;
    // A policy event carries one value only, so the domain id and the other policy come from the
    // last configuration. The same holds for the access policy event below.
    case ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_POLICY_CHANGED:
        domain_changed(b, b->domain_uuid, zapi_component_event_get_active_domain_policy(event),
                       b->access_policy);
        break;
    case ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_ACCESS_POLICY_CHANGED:
        domain_changed(b, b->domain_uuid, b->domain_policy,
                       zapi_component_event_get_active_access_policy(event));
        break;
    default:
        break;
    }
}

void on_recv_msg(const zapi_zdp_component__on_recv_msg_t *msg, void *context)
{
    auto *b = static_cast<zb_browse *>(context);
    if (!b)
        return;
    // Each message goes to one client only: the manager expects one answer per request, and a
    // client answers opcodes it does not know with UNSUPPORTED_OPCODE.
    const uint16_t op = msg->message.opcode;
    // The SDP opcodes form one range with both ends included. With both browsers present, the
    // range goes to the SDP lookup and the rest to the device lookup. With only the SDP browser
    // present, its lookup receives every opcode and so also answers the unknown ones.
    const bool sdp_op = op >= ZDP_OP_DOMAIN_SDP_BROWSE_REGISTER && op <= ZDP_OP_DOMAIN_SDP_BROWSE_UPDATE;
    if (b->impl.domain && !sdp_op)
        zapi_domain_lookup_process_message(b->lookup, msg);
    else if (b->impl.sdp_domain && (sdp_op || !b->impl.domain))
        zapi_domain_sdp_lookup_process_message(b->sdp_lookup, msg);
}

// The common constructor. With a core it makes the component and the lookups but no sub-browsers,
// as those depend on a domain that is read at start. Without a core the ad hoc policy is fixed, so
// the sub-browsers are made here and only started later. *out is written on success only.
kvo_error_t create(kvo_env_t *env, zapi_core_t *core, zb_browse_types_t types, zb_browse_t **out)
{
    // At least one bit in the low byte must be set: types of 0x100 is refused although it is not
    // zero.
    if (!out || !(types & 0xFFu))
        return KVO_ERR_INVALIDPARAMETER;
    auto *b = new (std::nothrow) zb_browse{};
    if (!b)
        return KVO_ERR_NOMEMORY;
    b->env = env;
    b->types = types;
    b->adhoc_config.num_browse_types = zb_adhoc_browse_num_browses_for_types(types);
    b->tree = zb_browse_network_new(&b->config, types);
    // The preset result serves the two checks for null below, the tree and the component, which
    // give no error code of their own.
    kvo_error_t err = KVO_ERR_NOMEMORY;
    if (!b->tree)
        goto fail;
    zb_browse_network_set_context(b->tree, b);
    if (core) {
        // b is the component's context, from which on_event finds its object.
        b->zapi_component = zapi_component_new(core, b, &on_event, nullptr);
        if (!b->zapi_component)
            goto fail;
        zapi_zdp_component__set_on_recv_msg(zapi_component_get_zdp_component(b->zapi_component), &on_recv_msg,
                                            b);
        err = zapi_domain_lookup_new(env, b->zapi_component, &b->lookup);
        if (err == KVO_SUCCESS)
            err = zapi_domain_sdp_lookup_new(env, b->zapi_component, &b->sdp_lookup);
        if (err != KVO_SUCCESS)
            goto fail;
    } else {
        err = configure_domain(b, uuid_filled(0xff), ZAPI_CORE_ADHOC_DOMAIN_POLICY & kPolicyMask,
                               ZAPI_CORE_ACCESS_POLICY_FLAG__BROWSE);
        if (err != KVO_SUCCESS)
            goto fail;
    }
    *out = b;
    return KVO_SUCCESS;
fail:
    zb_browse_delete(b);
    return err;
}

} // namespace

bool zb_browse_get_browse_for_legacy(const zb_browse_t *b)
{
    return b && b->browse_for_legacy;
}

extern "C" {

zb_browse_t *zb_browse_event_get_browse(const zb_browse_event_t *event)
{
    return event ? event->browse : nullptr;
}

zb_browse_event_type_t zb_browse_event_get_type(const zb_browse_event_t *event)
{
    return event ? event->type : ZB_BROWSE_EVENT_TYPE_DOMAIN_CHANGING;
}

kvo_error_t zb_browse_new(kvo_env_t *env, zb_browse_types_t types, zb_browse_t **out)
{
    if (!(types & 0xFFu))
        return KVO_ERR_INVALIDPARAMETER;
    // An environment without a core, or no environment at all, gives an object that browses the ad
    // hoc domain only.
    return create(env, env ? kvo_env_get_zapi_core(env) : nullptr, types, out);
}

kvo_error_t zb_browse_new_zapi(zapi_t *zapi, zb_browse_types_t types, zb_browse_t **out)
{
    if (!zapi)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_env_t *env = zapi_get_env(zapi);
    zapi_core_t *core = zapi_get_core(zapi);
    if (!env || !core)
        return KVO_ERR_INVALIDDATA;
    const zapi_environment_t kind = zapi_get_zapi_environment(zapi);
    if (kind != 1 && kind != 2)
        return KVO_ERR_INVALIDDATA;
    return create(env, core, types, out);
}

void zb_browse_delete(zb_browse_t *b)
{
    if (!b)
        return;
    // Stopping first turns the component's events off, so no domain change can rebuild
    // sub-browsers during the teardown. After that, users go before what they use: sub-browsers
    // before the lookups and the tree they were given, and the lookups before their component.
    zb_browse_stop(b);
    delete_sub_browsers(b, false);
    zapi_domain_lookup_delete(b->lookup);
    zapi_domain_sdp_lookup_delete(b->sdp_lookup);
    zb_browse_network_delete(b->tree);
    zapi_component_delete(b->zapi_component);
    delete b;
}

kvo_error_t zb_browse_start(zb_browse_t *b)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    if (b->state == ZB_BROWSE_STATE_RUNNING)
        return KVO_ERR_INVALIDSTATE;
    // Forgets a configuration from an earlier zb_browse_start_config, so this start uses the
    // defaults.
    b->have_config = false;
    return start_common(b);
}

kvo_error_t zb_browse_start_config(zb_browse_t *b, const zb_browse_config_t *config)
{
    if (!b || !config)
        return KVO_ERR_INVALIDPARAMETER;
    if (b->state == ZB_BROWSE_STATE_RUNNING)
        return KVO_ERR_INVALIDSTATE;
    b->config = *config;
    // A count beyond the array is cut, and the surplus interfaces are ignored without an error.
    if (b->config.num_interface_indexes > ZB_BROWSE_MAX_NETWORKS)
        b->config.num_interface_indexes = ZB_BROWSE_MAX_NETWORKS;
    b->have_config = true;
    return start_common(b);
}

kvo_error_t zb_browse_stop(zb_browse_t *b)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    // Events go off first; a domain change arriving after the sub-browsers stopped would otherwise
    // start them again.
    if (b->zapi_component)
        zapi_component_set_events_enable(b->zapi_component, false);
    b->adhoc_delay.apply = false;
    // Also when READY: a failed start or domain change leaves what it started running.
    stop_sub_browsers(b, false);
    zb_browse_network_clear(b->tree, false);
    b->state = ZB_BROWSE_STATE_READY;
    return KVO_SUCCESS;
}

kvo_error_t zb_browse_restart(zb_browse_t *b)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    // The result is not needed, because b is not null and stopping then succeeds. The
    // configuration is kept; an object that was never started gets the defaults.
    zb_browse_stop(b);
    return start_common(b);
}

zb_browse_state_t zb_browse_get_state(const zb_browse_t *b)
{
    return b ? b->state : ZB_BROWSE_STATE_READY;
}

kvo_error_t zb_browse_set_max_sockets(zb_browse_t *b, uint32_t n)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    if (b->state == ZB_BROWSE_STATE_RUNNING)
        return KVO_ERR_INVALIDSTATE;
    // One socket is set aside for SAP before the limit is checked. With 4 browse types and
    // sessions, n = 6 leaves 5, which is stored; n = 5 leaves 4 and is refused, as more than one
    // socket per browse type is needed. The test for 0 keeps the unsigned value from wrapping
    // round.
    if (b->types & ZB_BROWSE_TYPES_SESSIONS) {
        if (n == 0)
            return KVO_ERR_INVALIDPARAMETER;
        --n;
    }
    if (n <= b->adhoc_config.num_browse_types)
        return KVO_ERR_INVALIDPARAMETER;
    b->adhoc_config.max_sockets = n;
    return KVO_SUCCESS;
}

uint32_t zb_browse_get_min_sockets(const zb_browse_t *b)
{
    if (!b)
        return 0;
    uint32_t n;
    if (has_events(b))
        n = 9;
    else if (zb_adhoc_browse_dnssd_default_connection_mode() == ZB_BROWSE_DNSSD_CONNECTION_MODE__SHARED)
        n = 1;
    else
        n = b->adhoc_config.num_browse_types + 1;
    return n + ((b->types & ZB_BROWSE_TYPES_SESSIONS) ? 1 : 0);
}

uint32_t zb_browse_get_max_sockets(const zb_browse_t *b)
{
    if (!b)
        return 0;
    if (has_events(b))
        return 9;
    return zb_adhoc_browse_dnssd_default_connection_mode() == ZB_BROWSE_DNSSD_CONNECTION_MODE__SHARED
               ? 1
               : b->adhoc_config.max_sockets;
}

kvo_error_t zb_browse_get_sockets(zb_browse_t *b, tarvo_sockets_t *sockets)
{
    if (!b || !sockets)
        return KVO_ERR_INVALIDPARAMETER;
    if (has_events(b))
        return KVO_ERR_NOTSUPPORTED;
    if (b->impl.sdp_sap) {
        const kvo_socket_t s = zb_sap_browse_get_socket(b->impl.sdp_sap);
        // FD_SET is undefined for descriptors outside 0 to FD_SETSIZE - 1, so a socket beyond that
        // is left out of the set.
        if (s != KVO_SOCKET_INVALID && s >= 0 && s < FD_SETSIZE) {
            FD_SET(s, &sockets->read_fds);
            // n is the highest descriptor plus one, as select expects: socket 7 raises n to 8. It
            // is never lowered, so what the caller already put in stays covered.
            if (sockets->n < s + 1)
                sockets->n = s + 1;
        }
    }
    return b->impl.adhoc ? zb_adhoc_browse_get_sockets(b->impl.adhoc, sockets) : kvo_error_t(KVO_SUCCESS);
}

kvo_error_t zb_browse_process(zb_browse_t *b, tarvo_sockets_t *sockets, kvo_utime_t *next_action_time)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    if (has_events(b))
        return KVO_ERR_NOTSUPPORTED;
    // Cleared first, so the caller does not read an old time when no sub-browser sets one.
    if (next_action_time)
        *next_action_time = kvo_utime_t{};
    // An ad hoc error ends the call before SAP gets its turn.
    if (b->impl.adhoc) {
        const kvo_error_t err = zb_adhoc_browse_process(b->impl.adhoc, sockets, next_action_time);
        if (err != KVO_SUCCESS)
            return err;
    }
    if (b->impl.sdp_sap) {
        const kvo_socket_t s = zb_sap_browse_get_socket(b->impl.sdp_sap);
        // A readable SAP socket is processed; without socket sets, or with nothing to read, only
        // the timeout work is done. Call this when the next action time has come, too, and not
        // only when a socket is readable.
        if (sockets && s != KVO_SOCKET_INVALID && s >= 0 && s < FD_SETSIZE && FD_ISSET(s, &sockets->read_fds))
            return zb_sap_browse_process(b->impl.sdp_sap, next_action_time);
        return zb_sap_browse_node_timeout_process(b->impl.sdp_sap, next_action_time);
    }
    return KVO_SUCCESS;
}

void *zb_browse_get_context(const zb_browse_t *b)
{
    return b ? b->context : nullptr;
}

void zb_browse_set_context(zb_browse_t *b, void *context)
{
    if (b)
        b->context = context;
}

zb_browse_network_t *zb_browse_get_network(const zb_browse_t *b)
{
    return b ? b->tree : nullptr;
}

void zb_browse_set_node_changed_callback(zb_browse_t *b, zb_browse_node_changed_fn *fn)
{
    if (b)
        zb_browse_network_set_node_changed_callback(b->tree, fn);
}

zb_browse_node_changed_fn *zb_browse_get_node_changed_callback(const zb_browse_t *b)
{
    return b ? zb_browse_network_get_node_changed_callback(b->tree) : nullptr;
}

void zb_browse_set_network_changed_callback(zb_browse_t *b, zb_browse_network_changed_fn *fn)
{
    if (b)
        zb_browse_network_set_network_changed_callback(b->tree, fn);
}

zb_browse_network_changed_fn *zb_browse_get_network_changed_callback(const zb_browse_t *b)
{
    return b ? zb_browse_network_get_network_changed_callback(b->tree) : nullptr;
}

void zb_browse_set_sockets_changed_callback(zb_browse_t *b, zb_browse_sockets_changed_fn *fn)
{
    if (b)
        b->sockets_changed_cb = fn;
}

zb_browse_sockets_changed_fn *zb_browse_get_sockets_changed_callback(const zb_browse_t *b)
{
    return b ? b->sockets_changed_cb : nullptr;
}

void zb_browse_set_event_callback(zb_browse_t *b, zb_browse_event_fn *fn)
{
    if (b)
        b->event_cb = fn;
}

kvo_env_t *zb_browse_get_env(const zb_browse_t *b)
{
    return b ? b->env : nullptr;
}

zapi_core_zdm_connection_state_t zb_browse_get_zdm_connection_state(const zb_browse_t *b)
{
    if (!b || !b->zapi_component)
        return ZAPI_CORE_ZDM_CONNECTION_STATE__DISCONNECTED;
    return zapi_component_get_zdm_connection_state(b->zapi_component);
}

// Gives the component's present domain, which can differ from the stored one while the object is
// stopped. Without a component it is the ad hoc id.
tarvo_domain_uuid_t zb_browse_get_domain_uuid(const zb_browse_t *b)
{
    if (!b || !b->zapi_component)
        return uuid_filled(0xff);
    return zapi_component_get_domain_uuid(b->zapi_component);
}

kvo_error_t zb_browse_set_domain(zb_browse_t *b, const tarvo_domain_uuid_t *uuid)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    if (!b->zapi_component)
        return KVO_ERR_NOTSUPPORTED;
    // This only asks the component to change. The sub-browsers follow through on_event while
    // running, or at the next start.
    return zapi_component_set_domain(b->zapi_component, uuid);
}

kvo_error_t zb_browse_set_id64_filter(zb_browse_t *b, const tarvo_id64_t *manf_id)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    // The filter is copied and takes effect at once on the existing browsers; those made later
    // receive it from the stored copy.
    b->manf_filter_valid = manf_id != nullptr;
    b->manf_filter = manf_id ? *manf_id : tarvo_id64_t{};
    push_filter(b);
    return KVO_SUCCESS;
}

// Takes effect at an ad hoc start that follows a domain change, not at a start by the user.
kvo_error_t zb_browse_set_adhoc_startup_delay(zb_browse_t *b, uint32_t seconds)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    b->adhoc_config.start_delay_s = seconds;
    return KVO_SUCCESS;
}

kvo_error_t zb_browse_set_browse_for_legacy(zb_browse_t *b, bool flag)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    b->browse_for_legacy = flag;
    return KVO_SUCCESS;
}

kvo_error_t zb_browse_disable_set_discover_adhoc_port_zero(zb_browse_t *b, bool flag)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    b->adhoc_config.discover_port_zero = flag;
    return KVO_SUCCESS;
}

// Needs an existing ad hoc browser and is not stored here. With a core there is none before the
// first start, and each new configuration makes a fresh one, so the subtype has to be set again
// after it. The same holds for the connection mode below.
kvo_error_t zb_browse_set_subtype(zb_browse_t *b, const char *subtype)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    return b->impl.adhoc ? zb_adhoc_browse_set_subtype(b->impl.adhoc, subtype)
                         : kvo_error_t(KVO_ERR_INVALIDSTATE);
}

kvo_error_t zb_browse_set_dnssd_connection_mode(zb_browse_t *b, zb_browse_dnssd_connection_mode_t mode)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    return b->impl.adhoc ? zb_adhoc_browse_set_dnssd_connection_mode(b->impl.adhoc, mode)
                         : kvo_error_t(KVO_ERR_INVALIDSTATE);
}

zb_browse_dnssd_connection_mode_t zb_browse_dnssd_connection_mode(const zb_browse_t *b)
{
    return b && b->impl.adhoc ? zb_adhoc_browse_dnssd_connection_mode(b->impl.adhoc)
                              : zb_browse_dnssd_connection_mode_t(ZB_BROWSE_DNSSD_CONNECTION_MODE__NONE);
}

zb_browse_dnssd_connection_mode_t zb_browse_dnssd_default_connection_mode(const zb_browse_t *b)
{
    return b && b->impl.adhoc ? zb_adhoc_browse_dnssd_default_connection_mode()
                              : zb_browse_dnssd_connection_mode_t(ZB_BROWSE_DNSSD_CONNECTION_MODE__NONE);
}

kvo_error_t zb_browse_rediscover(zb_browse_t *b, zb_browse_types_t types)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    return b->impl.adhoc ? zb_adhoc_browse_rediscover(b->impl.adhoc, types)
                         : kvo_error_t(KVO_ERR_NOTSUPPORTED);
}

uint32_t zb_browse_num_interface_indexes(const zb_browse_t *b)
{
    return b ? b->config.num_interface_indexes : 0;
}

uint32_t zb_browse_interface_index_at_index(const zb_browse_t *b, uint32_t i)
{
    if (!b || i >= b->config.num_interface_indexes || i >= ZB_BROWSE_MAX_NETWORKS)
        return 0;
    // A running ad hoc browser knows the indexes it really uses, so it is asked first; the
    // configured value is the fallback.
    return b->impl.adhoc ? zb_adhoc_browse_interface_index_at_index(b->impl.adhoc, i)
                         : b->config.interface_indexes[i];
}

bool zb_browse_using_localhost(const zb_browse_t *b)
{
    return b && b->config.localhost;
}

unsigned zb_browse_get_num_sdp_descriptors(const zb_browse_t *b)
{
    return b ? zb_browse_network_get_num_sdp_descriptors(b->tree) : 0;
}

const tarvo_sdp_descriptor_t *zb_browse_sdp_descriptor_at_index(const zb_browse_t *b, unsigned i)
{
    return b ? zb_browse_network_sdp_descriptor_at_index(b->tree, i) : nullptr;
}

// SDP sessions count as AES67 only in the ad hoc domain. The test uses the id of the last
// configuration, so with a core the answer is 0 until the first start.
unsigned zb_browse_get_num_aes67_descriptors(const zb_browse_t *b)
{
    return b && same_uuid(b->domain_uuid, uuid_filled(0xff)) ? zb_browse_get_num_sdp_descriptors(b) : 0;
}

const tarvo_sdp_descriptor_t *zb_browse_aes67_descriptor_at_index(const zb_browse_t *b, unsigned i)
{
    return b && same_uuid(b->domain_uuid, uuid_filled(0xff)) ? zb_browse_sdp_descriptor_at_index(b, i)
                                                             : nullptr;
}

// The object keeps ownership. The pointer is valid only until the next configuration, which a
// start with a core or a domain change brings about.
zb_adhoc_browse_t *zb_browse_get_adhoc(const zb_browse_t *b)
{
    return b ? b->impl.adhoc : nullptr;
}

} // extern "C"
