// The component registry: ids, registration order, and the two event fan-outs.
#include <algorithm>
#include <cstring>
#include <vector>

#include "zapi_component_internal.h"

using namespace zapi_core_detail;

namespace {

// What a core without a domain source reports: ad hoc, with this record's own policies.
const zapi_core_domain_info_t k_default_domain_info = {
    {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
    5,
    3,
};

bool same_uuid(const tarvo_domain_uuid_t &a, const tarvo_domain_uuid_t &b)
{
    return std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

// The component's constructor stores its own pointer in list.data with exactly this type, which is
// what makes the cast back from the node valid.
zapi_core_component *component_of(kvo_list_node_t *node)
{
    return static_cast<zapi_core_component *>(node->data);
}

void deliver(zapi_core_component *c, zapi_component_event_type_t type, const zapi_core_domain_info_t &info,
             zapi_core_zdm_connection_state_t state)
{
    // A component deleted during this fan-out hears nothing more.
    if (!c->events_enabled || !c->on_event || c->marked_for_deletion)
        return;
    // The event lives on the stack for the length of the callback. A receiver that needs it later
    // has to copy the values out, not keep the pointer.
    zapi_component_event_t ev{};
    ev.type = type;
    ev.active_domain = info;
    ev.zdm_connection_state = state;
    c->on_event(c, &ev);
}

// Runs when the last processing_scope ends, so no scoped walk is under way while nodes are
// unlinked and freed.
void sweep(zapi_core_t *core)
{
    kvo_list_node_t *node = core->components.head;
    while (node) {
        // The node is part of the component, so the next pointer must be read before the delete
        // below releases both.
        kvo_list_node_t *next = node->next;
        zapi_core_component *c = component_of(node);
        if (c->marked_for_deletion) {
            c->marked_for_deletion = false;
            unregister_component(c);
            delete c;
        }
        node = next;
    }
}

} // namespace

namespace zapi_core_detail {

zapi_core_domain_info_t adhoc_domain_info()
{
    zapi_core_domain_info_t info{};
    std::memset(info.uuid.data, 0xff, sizeof info.uuid.data);
    info.access_policy = ZAPI_CORE_ADHOC_ACCESS_POLICY;
    info.domain_policy = ZAPI_CORE_ADHOC_DOMAIN_POLICY;
    return info;
}

bool is_adhoc(const tarvo_domain_uuid_t &uuid)
{
    return std::all_of(std::begin(uuid.data), std::end(uuid.data), [](uint8_t b) { return b == 0xff; });
}

zapi_core_domain_info_t active_domain_info(const zapi_core_t *core)
{
    // A null core is a normal input here: it comes from a detached component that is asked to
    // follow the active domain again.
    if (core && core->context.get_active_domain_info)
        return core->context.get_active_domain_info(core->context.context);
    return k_default_domain_info;
}

processing_scope::processing_scope(zapi_core_t *core) : core_(core)
{
    if (core_)
        ++core_->processing;
}

processing_scope::~processing_scope()
{
    // Scopes nest when a callback starts another fan-out. The inner one takes the count from 2 to
    // 1 and frees nothing, because the outer walk still stands on a node; only the step from 1 to
    // 0 sweeps.
    if (core_ && --core_->processing == 0)
        sweep(core_);
}

// Two counters tell what a callback did. A changed core generation means a newer fan-out ran, and
// the result is false so that the caller's walk stops. A changed domain_epoch alone means that
// just this component was moved, so the work on it ends but the result is true and the walk goes
// on to the others.
bool follow_domain(zapi_core_component *c, const zapi_core_domain_info_t &info)
{
    // Kept in a local because unregistering the component in a callback clears c->zapi, while the
    // generation must still be compared afterwards.
    zapi_core_t *core = c->zapi;
    const uint32_t generation = core ? core->generation : 0;
    auto outdated = [&] { return core && core->generation != generation; };

    if (!same_uuid(c->domain.uuid, info.uuid)) {
        const uint32_t epoch = c->domain_epoch;
        c->domain_changing = true;
        // The event carries the new domain while c->domain still holds the old one, so a receiver
        // can compare the two.
        deliver(c, ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGING, info, c->zdm_connection_state);
        // A callback that moved the component itself (a newer fan-out, a pin) has the last word.
        if (outdated() || c->domain_epoch != epoch)
            return !outdated();
        // The record, the epoch and the flag are all settled before CHANGED goes out, so a
        // callback that queries the component sees the finished move.
        c->domain = info;
        ++c->domain_epoch;
        c->domain_changing = false;
        deliver(c, ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGED, info, c->zdm_connection_state);
        return !outdated();
    }
    const uint32_t epoch = c->domain_epoch;
    // With the uuid unchanged, each differing policy gets its own event. Going from domain policy
    // 1 and access policy 3 to 2 and 4 sends two events; the first already carries both new
    // values, while the component's own access policy is still 3.
    if (c->domain.domain_policy != info.domain_policy) {
        c->domain.domain_policy = info.domain_policy;
        deliver(c, ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_POLICY_CHANGED, info, c->zdm_connection_state);
        // If the callback moved the component elsewhere, writing the access policy from this older
        // record would mix two domains.
        if (outdated() || c->domain_epoch != epoch)
            return !outdated();
    }
    if (c->domain.access_policy != info.access_policy) {
        c->domain.access_policy = info.access_policy;
        deliver(c, ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_ACCESS_POLICY_CHANGED, info, c->zdm_connection_state);
        // No write follows this event, so only the generation matters for the result.
        if (outdated())
            return false;
    }
    return true;
}

// Needs a core and an unlinked component. On success the component has its id and core and sits at
// the tail of the list; on failure it is unchanged and still belongs to the caller.
kvo_error_t register_component(zapi_core_t *core, zapi_core_component *c)
{
    const uint32_t base = core->component_id.base;
    const uint32_t max = core->component_id.max;
    if (max <= base)
        return KVO_ERR_NOMEMORY;
    // Components marked for deletion are still linked and therefore counted, so their ids are not
    // reused before the sweep.
    std::vector<zapi_component_id_t> used;
    used.reserve(core->components.count);
    for (kvo_list_node_t *n = core->components.head; n; n = n->next)
        used.push_back(component_of(n)->id);
    std::sort(used.begin(), used.end());

    // Cyclic search from `next` over base + 1 .. max: the lowest free id from `next` upwards.
    const uint32_t span = max - base;
    // The search does not advance next, so an id that has been freed can be given out again by the
    // following registration.
    uint32_t start = core->component_id.next;
    if (start <= base || start > max)
        start = base + 1;
    for (uint32_t i = 0; i < span; ++i) {
        // With base 100, max 105 and next 103, the order is 103, 104, 105, then 106 wraps by the
        // span of 5 to 101, and last comes 102. Each id in the range is tried once and base itself
        // is never given out.
        uint32_t id = start + i;
        if (id > max)
            id -= span;
        if (id == 0)
            return KVO_ERR_NOMEMORY;
        if (!std::binary_search(used.begin(), used.end(), static_cast<zapi_component_id_t>(id))) {
            c->id = static_cast<zapi_component_id_t>(id);
            c->zapi = core;
            kvo_list_insert_tail(&core->components, &c->list);
            return KVO_SUCCESS;
        }
    }
    return KVO_ERR_NOMEMORY;
}

// The null zapi marks the component as detached: its address lookup then reports KVO_ERR_NOTCONN
// and a later delete is no longer deferred.
void unregister_component(zapi_core_component *c)
{
    kvo_list_remove(&c->list);
    c->zapi = nullptr;
}

} // namespace zapi_core_detail

extern "C" const char *zapi_component_event_type_to_string(zapi_component_event_type_t type)
{
    switch (type) {
    case ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGING:
        return "ACTIVE_DOMAIN_CHANGING";
    case ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGED:
        return "ACTIVE_DOMAIN_CHANGED";
    case ZAPI_COMPONENT_EVENT_TYPE_ZDM_CONNECTION_CHANGED:
        return "ZDM_CONNECTION_CHANGED";
    case ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_POLICY_CHANGED:
        return "ACTIVE_DOMAIN_POLICY_CHANGED";
    case ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_ACCESS_POLICY_CHANGED:
        return "ACTIVE_ACCESS_POLICY_CHANGED";
    }
    return "???";
}

// The context struct is copied, but the pointer inside it is still handed to its functions, so
// what it points to must stay valid. Without a context all sources are null and the fallbacks
// apply.
extern "C" kvo_error_t zapi_core_initialise(zapi_core_t *core, kvo_env_t *env,
                                            const zapi_core_context_t *context)
{
    if (!core || !env)
        return KVO_ERR_INVALIDPARAMETER;
    core->env = env;
    core->context = context ? *context : zapi_core_context_t{};
    core->components = {};
    core->processing = 0;
    core->generation = 0;
    // This link is what kvo_env_get_zapi_core reads back.
    kvo_env_set_context(env, core, nullptr);
    return KVO_SUCCESS;
}

extern "C" kvo_error_t zapi_core_terminate(zapi_core_t *core)
{
    if (!core)
        return KVO_ERR_INVALIDPARAMETER;
    // Remaining components still point to this core, so they must be deleted or detached before it
    // can end.
    if (core->components.count)
        return KVO_ERR_INVALIDSTATE;
    // The environment may outlive the core: it must not hand out a freed core.
    if (core->env && kvo_env_get_context(core->env) == core)
        kvo_env_set_context(core->env, nullptr, nullptr);
    core->env = nullptr;
    return KVO_SUCCESS;
}

extern "C" zapi_core_t *kvo_env_get_zapi_core(const kvo_env_t *env)
{
    // The cast from void * checks nothing, so the environment's context has to be the core that
    // zapi_core_initialise stored there.
    return env ? static_cast<zapi_core_t *>(kvo_env_get_context(env)) : nullptr;
}

extern "C" kvo_env_t *zapi_core_get_env(const zapi_core_t *core)
{
    return core ? core->env : nullptr;
}

// base is excluded from the usable range. Base 100 with num_ids 10 gives next 101 and max 109, so
// 9 ids are available and 9 is returned. With num_ids 1, max equals base, the result is 0 and
// registration fails.
extern "C" uint16_t zapi_core_set_component_id_bounds(zapi_core_t *core, zapi_component_id_t base,
                                                      uint16_t num_ids)
{
    if (!core)
        return 0;
    core->component_id.base = base;
    core->component_id.next = static_cast<zapi_component_id_t>(base + 1);
    const auto last = static_cast<zapi_component_id_t>(base + num_ids - 1);
    // Ids end at 0x7fff. Base 0x7ff0 with num_ids 0x20 would end at 0x800f, so max becomes 0x7fff
    // and 15 ids remain. A num_ids of 0 asks for everything up to that limit.
    core->component_id.max = (num_ids != 0 && last < 0x8000) ? last : zapi_component_id_t(0x7fff);
    return core->component_id.max > base ? static_cast<uint16_t>(core->component_id.max - base) : uint16_t(0);
}

// Shifting all registered components by the same amount keeps their ids distinct. The bounds used
// for later registrations are not moved here.
extern "C" void zapi_core_update_component_ids(zapi_core_t *core, uint16_t shift)
{
    if (!core)
        return;
    for (kvo_list_node_t *n = core->components.head; n; n = n->next) {
        zapi_core_component *c = component_of(n);
        c->id = static_cast<zapi_component_id_t>(c->id + shift);
        // Outbound packets carry the endpoint's id: it must move with the component's.
        zapi_zdp_component__set_component_id(c->zdp.get(), c->id);
    }
}

// Walks in registration order and returns the first match. A component marked for deletion is
// still found until the sweep unlinks it.
extern "C" zapi_component_t *zapi_core_component_with_id(const zapi_core_t *core, zapi_component_id_t id)
{
    if (!core)
        return nullptr;
    for (kvo_list_node_t *n = core->components.head; n; n = n->next)
        if (component_of(n)->id == id)
            return component_of(n);
    return nullptr;
}

extern "C" uint32_t zapi_core_num_components(const zapi_core_t *core)
{
    return core ? core->components.count : 0;
}

extern "C" void zapi_core_on_active_domain_changed(zapi_core_t *core)
{
    if (!core)
        return;
    const zapi_core_domain_info_t info = active_domain_info(core);
    processing_scope scope(core);
    // Raised before the walk so that an outer fan-out notices this one. If the outer walk began at
    // generation 7 and a callback gets here, the count becomes 8, the outer follow_domain returns
    // false and its walk ends without spreading its older record.
    ++core->generation;
    // Deletions wait for the scope, so every node stays linked while the walk runs; components
    // created meanwhile are appended and already hold the active domain.
    for (kvo_list_node_t *n = core->components.head; n; n = n->next) {
        zapi_core_component *c = component_of(n);
        // Pinned components keep their domain whatever the active one becomes.
        if (!c->follows_active_domain() || c->marked_for_deletion)
            continue;
        if (!follow_domain(c, info))
            break; // a newer fan-out ran from a callback and brought every component up to date
    }
}

extern "C" void zapi_core_on_zdm_connection_state_changed(zapi_core_t *core)
{
    if (!core)
        return;
    const zapi_core_zdm_connection_state_t state =
        core->context.get_zdm_connection_state ? core->context.get_zdm_connection_state(core->context.context)
                                               : ZAPI_CORE_ZDM_CONNECTION_STATE__UNKNOWN;
    processing_scope scope(core);
    for (kvo_list_node_t *n = core->components.head; n; n = n->next) {
        zapi_core_component *c = component_of(n);
        // Repeating a call with an unchanged state sends nothing. There is no check for pinning,
        // since the connection state concerns pinned components too.
        if (c->zdm_connection_state == state || c->marked_for_deletion)
            continue;
        // Stored before delivery so that the accessor agrees with the event, and so that the
        // comparison after the callback can reveal a nested change.
        c->zdm_connection_state = state;
        deliver(c, ZAPI_COMPONENT_EVENT_TYPE_ZDM_CONNECTION_CHANGED, zapi_core_domain_info_t{}, state);
        // A newer connection fan-out from a callback has told everyone the later state.
        if (c->zdm_connection_state != state)
            break;
    }
}

// Empties the registry so that zapi_core_terminate can succeed. The result counts the components
// that live on detached; their owners still have to delete them.
extern "C" uint32_t zapi_core_detach_components(zapi_core_t *core)
{
    if (!core)
        return 0;
    uint32_t n = 0;
    while (core->components.head) {
        zapi_core_component *c = component_of(core->components.head);
        // Unlinking comes before the branch because the loop always takes the head: both paths
        // must shorten the list, and the deleted component must not stay in it.
        unregister_component(c);
        // One already deleted by its owner, waiting for a fan-out to end, goes now.
        if (c->marked_for_deletion) {
            delete c;
            continue;
        }
        zapi_zdp_component__detach(c->zdp.get());
        ++n;
    }
    return n;
}
