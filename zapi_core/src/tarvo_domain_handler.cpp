// The domain handler: states, lists, change records and the public operations.
#include "tarvo_domain_handler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tarvo_domain_handler_session.h"

using namespace zdh_detail;

// Keeps a client's view of its domain manager: an internal connection state, the list of available
// domains, a copy of the active domain and a record of what changed. Public operations check the
// state, then drive discovery, login and session through to_internal_state(), which does the side
// effects of leaving and entering states. Changes collect as flags in h->changes and leave by one
// of two ways: finish_operation() moves those of a public call into returned_changes, while
// fire_event() hands asynchronous ones to the application's callback. An operation sets
// suppress_events before it changes anything, and finish_operation() clears it again.
const tarvo_domain_info_extended_t TARVO_DOMAIN_INFO_INTERNAL_NONE = {};

namespace zdh_detail {

// Built afresh on each call. Name and role stay empty, so a lookup for the empty name can match
// this entry.
tarvo_domain_info_extended_t adhoc_entry()
{
    tarvo_domain_info_extended_t e{};
    e.public_info.id = TARVO_DOMAIN_ID_ADHOC;
    // An all-ones uuid keeps ad-hoc distinct from the all-zero uuid of "no domain";
    // set_current_domain() tells domains apart by uuid alone.
    std::memset(e.public_info.uuid.data, 0xFF, sizeof e.public_info.uuid.data);
    e.access_policy = 0xFFFFFFFFu;
    e.domain_policy = ZDH_DOMAIN_POLICY_FLAG__BROWSE_ADHOC_DEVICES | ZDH_DOMAIN_POLICY_FLAG__BROWSE_SAP_SDP;
    return e;
}

// Compares field by field, not the structs as raw memory, so padding and bytes behind the end of a
// name or role cannot make equal entries look changed.
bool entries_equal(const tarvo_domain_info_extended_t &a, const tarvo_domain_info_extended_t &b)
{
    return std::memcmp(a.public_info.uuid.data, b.public_info.uuid.data, 16) == 0 &&
           std::strcmp(a.public_info.name, b.public_info.name) == 0 &&
           std::strcmp(a.public_info.role, b.public_info.role) == 0 && a.public_info.id == b.public_info.id &&
           a.public_info.access_control_policy_summary == b.public_info.access_control_policy_summary &&
           std::memcmp(a.public_info.clock_subdomain_name.data, b.public_info.clock_subdomain_name.data,
                       16) == 0 &&
           a.access_policy == b.access_policy && a.domain_policy == b.domain_policy;
}

bool uuid_equal(const tarvo_domain_uuid_t &a, const tarvo_domain_uuid_t &b)
{
    return std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

// Folds the internal states into the public ones. The result depends on skip_identify as well as
// on the state, so that flag must be set before a transition whose public effect is to be
// reported.
zdh_state_t public_state(const tarvo_domain_handler_t *h)
{
    switch (h->state) {
    case ZDH_STATE_INTERNAL_DISABLED:
        return ZDH_STATE_DISABLED;
    case ZDH_STATE_INTERNAL_DISCOVERING:
        return ZDH_STATE_DISCOVERING;
    case ZDH_STATE_INTERNAL_DISCONNECTED:
        return ZDH_STATE_DISCONNECTED;
    case ZDH_STATE_INTERNAL_IDENTIFYING:
        // A connect() that starts from DISCONNECTED goes through identification by itself; the
        // application then sees one CONNECTING phase and no stop at IDENTIFIED.
        return h->skip_identify ? ZDH_STATE_CONNECTING : ZDH_STATE_IDENTIFYING;
    case ZDH_STATE_INTERNAL_IDENTIFIED:
        return h->skip_identify ? ZDH_STATE_CONNECTING : ZDH_STATE_IDENTIFIED;
    case ZDH_STATE_INTERNAL_TOKEN_ACCEPTED:
        return ZDH_STATE_CONNECTED;
    case ZDH_STATE_INTERNAL_ERROR:
        return ZDH_STATE_ERROR;
    // Intermediate steps such as AUTHENTICATING and ACQUIRING_ENDPOINTS end here, and so does the
    // internal CONNECTED: the public CONNECTED needs an accepted token.
    default:
        return ZDH_STATE_CONNECTING;
    }
}

// Relies on the declaration order of the internal states, as do the range checks further down. A
// new state has to be placed in the enum with these comparisons in mind.
bool in_tls_range(zdh_state_internal_t s)
{
    return s >= ZDH_STATE_INTERNAL_CONNECTING && s <= ZDH_STATE_INTERNAL_TOKEN_ACCEPTED;
}

// Only notes the error; it reaches the application when the caller goes on to fire_event() or
// finish_operation().
void record_error(tarvo_domain_handler_t *h, kvo_error_t err)
{
    h->changes.last_error = err;
    h->changes.flags |= ZDH_CHANGE_FLAG_ERROR;
}

// Reports the collected flags once. During a public operation they are left in place for
// finish_operation(); without a callback they are dropped, so a callback installed later gets no
// old changes.
void fire_event(tarvo_domain_handler_t *h)
{
    if (!h->suppress_events && h->changes.flags && h->cb.event_fn) {
        // The report is a copy and the flags are cleared before the call, so an operation started
        // from inside the callback can record its own changes without altering this report.
        zdh_changes_t report = h->changes;
        h->changes.flags = 0;
        h->cb.event_fn(&report);
        return;
    }
    if (!h->suppress_events) {
        h->changes.flags = 0;
    }
}

// Makes a copy of the entry the active domain. A different uuid is what counts as a change of
// domain and sets CURRENT_DOMAIN; choosing the present domain again sets no flag.
void set_current_domain(tarvo_domain_handler_t *h, const tarvo_domain_info_extended_t &entry)
{
    if (!uuid_equal(entry.public_info.uuid, h->active.public_info.uuid)) {
        // Assigned before the callback, so a read of the handler from inside it already gives the
        // new domain.
        h->active = entry;
        h->changes.flags |= ZDH_CHANGE_FLAG_CURRENT_DOMAIN;
        if (h->zapi_callbacks.on_active_domain_changed) {
            h->zapi_callbacks.on_active_domain_changed(h->zapi);
        }
    } else if (entry.public_info.access_control_policy_summary !=
               h->active.public_info.access_control_policy_summary) {
        if (h->zapi_callbacks.on_active_domain_changed) {
            h->zapi_callbacks.on_active_domain_changed(h->zapi);
        }
    }
}

// Returns the first match as a pointer into h->available, as the two lookups below do. It holds
// only until the list is next changed.
const tarvo_domain_info_extended_t *find_by_id(const tarvo_domain_handler_t *h, tarvo_domain_id_t id)
{
    for (const auto &e : h->available) {
        if (e.public_info.id == id) {
            return &e;
        }
    }
    return nullptr;
}

const tarvo_domain_info_extended_t *find_by_uuid(const tarvo_domain_handler_t *h,
                                                 const tarvo_domain_uuid_t &uuid)
{
    for (const auto &e : h->available) {
        if (uuid_equal(e.public_info.uuid, uuid)) {
            return &e;
        }
    }
    return nullptr;
}

// A NULL name matches nothing, while an empty one matches the first unnamed entry. With duplicate
// names the earlier entry wins.
const tarvo_domain_info_extended_t *find_by_name(const tarvo_domain_handler_t *h, const char *name)
{
    if (!name) {
        return nullptr;
    }
    for (const auto &e : h->available) {
        if (std::strcmp(e.public_info.name, name) == 0) {
            return &e;
        }
    }
    return nullptr;
}

// Gives an empty list, or one that starts with the ad-hoc entry if the policy lists it. The extra
// slot in the reservation is for that entry, so count is the number of managed domains the caller
// means to add.
std::vector<tarvo_domain_info_extended_t> prepared_list(const tarvo_domain_handler_t *h, size_t count,
                                                        bool with_adhoc)
{
    std::vector<tarvo_domain_info_extended_t> list;
    list.reserve(count + 1);
    if (with_adhoc && h->policy.include_adhoc_in_available) {
        list.push_back(adhoc_entry());
    }
    return list;
}

// Brings a received list, or one page of it, into h->available and sets AVAILABLE_DOMAINS only on
// a real difference. Example for a page with range 5 to 10: present ad-hoc, 5, 9, 12 and received
// 5, 10 give ad-hoc, 5, 12, 10. Here 9 is dropped as missing from its range, 12 lies outside and
// stays, and 10 is new and goes to the end.
void merge_available(tarvo_domain_handler_t *h, const std::vector<tarvo_domain_info_extended_t> &received,
                     bool has_range, uint16_t start, uint16_t end)
{
    // Without a range the received list is the whole list and replaces the old one. The comparison
    // goes by position, so the same entries in another order count as a change.
    if (!has_range || h->available.empty()) {
        if (received.size() == h->available.size()) {
            bool same = true;
            for (size_t i = 0; i < received.size() && same; ++i) {
                same = entries_equal(received[i], h->available[i]);
            }
            if (same) {
                return;
            }
        }
        h->available = received;
        h->changes.flags |= ZDH_CHANGE_FLAG_AVAILABLE_DOMAINS;
        return;
    }
    bool changed = false;
    // Marks received entries already matched to a present one, so each is taken once. What is
    // still unmarked after the first loop is new.
    std::vector<bool> used(received.size(), false);
    std::vector<tarvo_domain_info_extended_t> merged;
    merged.reserve(h->available.size() + received.size());
    for (const auto &present : h->available) {
        const uint16_t id = present.public_info.id;
        // Ranges are inclusive at both ends. The ad-hoc entry is the handler's own and no page
        // of the manager's list covers it, whatever the range says.
        if (id < start || id > end || id == TARVO_DOMAIN_ID_ADHOC) {
            merged.push_back(present);
            continue;
        }
        size_t i = 0;
        while (i < received.size() && (used[i] || received[i].public_info.id != id)) {
            ++i;
        }
        // The id lies within the page's range but the page does not have it: the domain is gone,
        // so it is not carried over.
        if (i == received.size()) {
            changed = true;
            continue;
        }
        used[i] = true;
        if (!entries_equal(present, received[i])) {
            changed = true;
        }
        // The received version is taken in the old position, which keeps the order of the list
        // stable across updates.
        merged.push_back(received[i]);
    }
    for (size_t i = 0; i < received.size(); ++i) {
        // Id 0 stands for "no domain" and is not added from a page.
        if (!used[i] && received[i].public_info.id != 0) {
            merged.push_back(received[i]);
            changed = true;
        }
    }
    if (changed) {
        h->available = std::move(merged);
        h->changes.flags |= ZDH_CHANGE_FLAG_AVAILABLE_DOMAINS;
    }
}

// Brings h->active back in line with the list. Because active is a copy, a changed list does not
// reach it by itself; a caller that alters the list has to run this to refresh the policies or to
// leave a domain that is no longer listed.
void reevaluate_current_domain(tarvo_domain_handler_t *h)
{
    const auto *listed = find_by_uuid(h, h->active.public_info.uuid);
    if (!listed) {
        // The active domain has gone from the list: fall back to ad-hoc if the policy lists it,
        // else to an entry with id 0, and without such an entry to no domain.
        const tarvo_domain_id_t id = h->policy.include_adhoc_in_available ? TARVO_DOMAIN_ID_ADHOC : 0;
        const auto *entry = find_by_id(h, id);
        set_current_domain(h, entry ? *entry : TARVO_DOMAIN_INFO_INTERNAL_NONE);
        return;
    }
    // Compared before the three fields are overwritten below, as the difference cannot be seen
    // afterwards. A change of policies alone informs the zapi instance but sets no CURRENT_DOMAIN
    // flag, since the domain is still the same.
    const bool changed = listed->public_info.access_control_policy_summary !=
                             h->active.public_info.access_control_policy_summary ||
                         listed->domain_policy != h->active.domain_policy ||
                         listed->access_policy != h->active.access_policy;
    h->active.public_info.access_control_policy_summary = listed->public_info.access_control_policy_summary;
    h->active.domain_policy = listed->domain_policy;
    h->active.access_policy = listed->access_policy;
    if (changed && h->zapi_callbacks.on_active_domain_changed) {
        h->zapi_callbacks.on_active_domain_changed(h->zapi);
    }
}

// The one place here that moves a live handler to another state. It undoes what the old state had
// set up, switches, sets up what the new one needs, and flags STATE only if the public state
// differs. Moving to the present state does nothing at all, not even the resets below.
void to_internal_state(tarvo_domain_handler_t *h, zdh_state_internal_t next)
{
    if (next == h->state) {
        return;
    }
    // Taken before anything changes; it is compared with the public state after the switch to
    // decide on the callback and the STATE flag.
    const zdh_state_t before = public_state(h);
    const zdh_state_internal_t prev = h->state;
    // The managed domains belong to the accepted session. On leaving it the list shrinks to what
    // prepared_list() gives and the active domain is reset. h->state is still the old one here, so
    // on_active_domain_changed runs before the switch.
    if (prev == ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
        auto list = prepared_list(h, 0, true);
        merge_available(h, list, false, 0, 0);
        if (h->policy.default_to_adhoc) {
            set_current_domain(h, adhoc_entry());
        } else {
            tarvo_domain_uuid_t none{};
            // With default_to_adhoc off, an entry with an all-zero uuid is looked for first; if
            // the list has none, the built-in empty entry is used.
            const auto *entry = find_by_uuid(h, none);
            set_current_domain(h, entry ? *entry : TARVO_DOMAIN_INFO_INTERNAL_NONE);
        }
        session_stop_keepalive(h);
    }
    h->state = next;
    const zdh_state_t after = public_state(h);
    // The session is watched exactly while the state lies in the TLS range. Steps within the range
    // leave the watch alone, so it is not started twice.
    if (!in_tls_range(prev) && in_tls_range(next)) {
        session_watch(h);
    } else if (in_tls_range(prev) && !in_tls_range(next)) {
        session_unwatch(h);
    }
    if (next == ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
        session_start_keepalive(h);
    }
    if (next == ZDH_STATE_INTERNAL_DISABLED || next == ZDH_STATE_INTERNAL_DISCOVERING ||
        next == ZDH_STATE_INTERNAL_DISCONNECTED) {
        // Both discovery and a manual setting store the manager's address before they enter
        // DISCONNECTED, so the address has to survive this reset: start_identify() reads it back
        // later.
        h->login->reset();
    }
    // Falling back to IDENTIFIED or lower drops the login data, so a failed login from IDENTIFIED
    // starts afresh on the next try.
    if (next <= ZDH_STATE_INTERNAL_IDENTIFIED) {
        h->login->clear_login();
    }
    // These values are good for one connection. The getters hand out pointers into the two
    // strings, so a caller must not keep them beyond a disconnect.
    if (next <= ZDH_STATE_INTERNAL_CONNECTED) {
        h->graphql_url.clear();
        h->api_key.clear();
        h->has_graphql = false;
    }
    // Fires only when the public CONNECTED is entered or left, and after h->state was switched, so
    // the instance reads the new connection state from inside the callback.
    if ((before == ZDH_STATE_CONNECTED) != (after == ZDH_STATE_CONNECTED) &&
        h->zapi_callbacks.on_zdm_connection_changed) {
        h->zapi_callbacks.on_zdm_connection_changed(h->zapi);
    }
    if (before != after) {
        h->changes.flags |= ZDH_CHANGE_FLAG_STATE;
    }
}

// The common end of every public operation that changes the connection.
kvo_error_t finish_operation(tarvo_domain_handler_t *h, kvo_error_t result)
{
    h->suppress_events = false;
    if (result != KVO_SUCCESS) {
        h->returned_changes.flags = 0;
        h->returned_changes.last_error = KVO_SUCCESS;
    } else {
        h->returned_changes.flags = h->changes.flags;
        h->returned_changes.last_error = h->changes.last_error;
    }
    h->changes.flags = 0;
    h->changes.last_error = KVO_SUCCESS;
    return result;
}

// Clears the pointer after the delete, so it may be called at any time and more than once.
void delete_discovery(tarvo_domain_handler_t *h)
{
    if (h->discovery) {
        zdm_client_url_discovery_delete(h->discovery);
        h->discovery = nullptr;
    }
}

// Discovery callback with the handler as context. A result that comes after the state has moved on
// is ignored; otherwise the found manager is stored and the handler waits in DISCONNECTED for
// identify() or connect().
void handle_zdm_discovered(void *context, const char *hostname, uint16_t port)
{
    auto *h = static_cast<tarvo_domain_handler_t *>(context);
    if (h->state != ZDH_STATE_INTERNAL_DISCOVERING) {
        return;
    }
    // Only stopped, not deleted, as this code runs inside that object's own callback. The object
    // goes with the next start_discovery(), disable() or the handler's deletion.
    zdm_client_url_discovery_stop_processing(h->discovery);
    if (h->login->set_domain_manager(hostname, port) == KVO_SUCCESS) {
        to_internal_state(h, ZDH_STATE_INTERNAL_DISCONNECTED);
    } else {
        to_internal_state(h, ZDH_STATE_INTERNAL_DISABLED);
        // Recorded after the transition, so the one event below carries both the error and the
        // change of state.
        record_error(h, KVO_ERR_INVALIDDATA);
    }
    fire_event(h);
}

// Checks that a manager is set before it touches the state, so a handler without one stays as it
// was. If identify() cannot start, the state goes back to DISCONNECTED.
kvo_error_t start_identify(tarvo_domain_handler_t *h)
{
    const char *host = nullptr;
    uint16_t port = 0;
    kvo_error_t err = h->login->get_domain_manager(&host, &port);
    if (err != KVO_SUCCESS) {
        return err;
    }
    to_internal_state(h, ZDH_STATE_INTERNAL_IDENTIFYING);
    err = h->login->identify();
    if (err != KVO_SUCCESS) {
        to_internal_state(h, ZDH_STATE_INTERNAL_DISCONNECTED);
    }
    return err;
}

// A call whose result is an error leaves the handler where it was: the STATE flag of a round trip
// back to the starting state is not an effect of the call.
kvo_error_t finish_connect_operation(tarvo_domain_handler_t *h, zdh_state_internal_t started_in,
                                     kvo_error_t err)
{
    finish_operation(h, err);
    if (h->state == started_in) {
        h->returned_changes.flags &= ~ZDH_CHANGE_FLAG_STATE;
    }
    return err;
}

} // namespace zdh_detail

// Takes ownership of the login client. Its completion callback holds the bare handler pointer, so
// the client must not outlive the handler.
void zdh_detail::set_login(tarvo_domain_handler_t *h, std::unique_ptr<Login> login)
{
    h->login = std::move(login);
    h->login->on_complete = [h](LoginResult r) { on_login_complete(h, r); };
}

// Defined here and not in the class, since destroying the owned Login needs its complete type.
tarvo_domain_handler::~tarvo_domain_handler() = default;

// Creates a handler in DISABLED state with ad-hoc as the active domain. The output is NULL on
// every failure once the pointer itself has been checked. A NULL config means the default
// keepalive interval.
extern "C" kvo_error_t tarvo_domain_handler_new(zapi_t *zapi, zdh_zapi_callbacks_t *callbacks,
                                                const tarvo_domain_handler_config_t *config,
                                                tarvo_domain_handler_t **phandler)
{
    if (!phandler) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *phandler = nullptr;
    auto *h = new (std::nothrow) tarvo_domain_handler_t{};
    if (!h) {
        return KVO_ERR_NOMEMORY;
    }
    h->env = zapi_get_env(zapi);
    h->zapi = zapi;
    if (callbacks) {
        h->zapi_callbacks = *callbacks;
    }
    h->keepalive_interval_s =
        config ? config->keepalive_interval_s : TARVO_DOMAIN_HANDLER_DEFAULT_KEEPALIVE_INTERVAL_S;
    h->changes.handler = h;
    h->returned_changes.handler = h;
    std::unique_ptr<Login> login;
    kvo_error_t err = make_auth_login(h->env, &login);
    if (err != KVO_SUCCESS) {
        // A plain delete is enough here: neither login client nor session is attached yet.
        delete h;
        return err;
    }
    set_login(h, std::move(login));
    err = session_create(h);
    if (err != KVO_SUCCESS) {
        // From here on the full teardown is needed. It also runs session_destroy() after a failed
        // session_create(), so that function has to cope with a half-built session.
        tarvo_domain_handler_delete(h);
        return err;
    }
    h->policy.include_adhoc_in_available = true;
    h->policy.default_to_adhoc = true;
    h->available.reserve(4);
    h->available.push_back(adhoc_entry());
    // The active entry is still all zero, so this counts as a change and informs the zapi instance
    // while the caller's handler pointer is still NULL. The callback must work from the instance
    // it is given.
    set_current_domain(h, adhoc_entry());
    // The initial domain is no change to the application, so the flags set while building the
    // handler are dropped.
    h->changes.flags = 0;
    *phandler = h;
    return KVO_SUCCESS;
}

// Accepts NULL. Session, discovery and login client are taken down while the handler still exists,
// because their callbacks and helpers work on it.
extern "C" void tarvo_domain_handler_delete(tarvo_domain_handler_t *h)
{
    if (!h) {
        return;
    }
    session_destroy(h);
    delete_discovery(h);
    h->login.reset();
    delete h;
}

// This and the two component id functions give fixed answers and do not look at the handler, so
// NULL is fine.
extern "C" zapi_environment_t tarvo_domain_handler_get_zapi_environment(const tarvo_domain_handler_t *)
{
    return ZAPI_ENVIRONMENT__STANDALONE;
}

extern "C" uint16_t tarvo_domain_handler_get_base_component_id(const tarvo_domain_handler_t *)
{
    return 1;
}

// Zero means that the number of component ids is not limited.
extern "C" uint16_t tarvo_domain_handler_get_max_num_component_ids(const tarvo_domain_handler_t *)
{
    return 0;
}

extern "C" zapi_t *tarvo_domain_handler_get_zapi(const tarvo_domain_handler_t *h)
{
    return h ? h->zapi : nullptr;
}

// Reads the active copy, not the list, so the answer is as fresh as the last
// reevaluate_current_domain() or change of domain.
extern "C" zdh_domain_policy_flags_t tarvo_domain_handler_get_domain_policy(const tarvo_domain_handler_t *h)
{
    return h ? h->active.domain_policy : 0;
}

extern "C" zdh_access_policy_flags_t tarvo_domain_handler_get_access_policy(const tarvo_domain_handler_t *h)
{
    return h ? h->active.access_policy : 0;
}

extern "C" void *tarvo_domain_handler_get_context(const tarvo_domain_handler_t *h)
{
    return h ? h->cb.context : nullptr;
}

extern "C" void tarvo_domain_handler_set_context(tarvo_domain_handler_t *h, void *context)
{
    if (h) {
        h->cb.context = context;
    }
}

// NULL turns reports off; changes that would have been reported in the meantime are lost, not
// kept.
extern "C" void tarvo_domain_handler_set_event_fn(tarvo_domain_handler_t *h, zdh_change_event_fn *fn)
{
    if (h) {
        h->cb.event_fn = fn;
    }
}

// Points at a record inside the handler that the next finished operation overwrites. Calls that
// return early, such as identify() in a wrong state, do not reach finish_operation() and leave the
// earlier record standing.
extern "C" const zdh_changes_t *tarvo_domain_handler_get_last_changes(const tarvo_domain_handler_t *h)
{
    return h ? &h->returned_changes : nullptr;
}

extern "C" zdh_change_flags_t tarvo_domain_handler_get_last_change_flags(const tarvo_domain_handler_t *h)
{
    return h ? h->returned_changes.flags : 0;
}

extern "C" tarvo_domain_handler_t *zdh_changes_get_domain_handler(const zdh_changes_t *c)
{
    return c ? c->handler : nullptr;
}

extern "C" zdh_change_flags_t zdh_changes_get_change_flags(const zdh_changes_t *c)
{
    return c ? c->flags : 0;
}

extern "C" kvo_error_t zdh_changes_get_error_code(const zdh_changes_t *c)
{
    return c ? c->last_error : kvo_error_t(KVO_SUCCESS);
}

extern "C" zdh_state_t tarvo_domain_handler_get_state(const tarvo_domain_handler_t *h)
{
    return h ? public_state(h) : ZDH_STATE_DISABLED;
}

// ---- Lists ----

extern "C" unsigned tarvo_domain_handler_num_available_domains(const tarvo_domain_handler_t *h)
{
    return h ? static_cast<unsigned>(h->available.size()) : 0;
}

// Does not return NULL: a bad index or handler gives the shared empty entry, and the lookups below
// do the same when nothing matches. Otherwise the pointer leads into the list and is good until
// the list changes.
extern "C" const tarvo_domain_info_extended_t *
tarvo_domain_handler_domain_at_index(const tarvo_domain_handler_t *h, unsigned index)
{
    if (!h || index >= h->available.size()) {
        return &TARVO_DOMAIN_INFO_INTERNAL_NONE;
    }
    return &h->available[index];
}

extern "C" const tarvo_domain_info_extended_t *
tarvo_domain_handler_domain_with_name(const tarvo_domain_handler_t *h, const char *name)
{
    const auto *e = h ? find_by_name(h, name) : nullptr;
    return e ? e : &TARVO_DOMAIN_INFO_INTERNAL_NONE;
}

extern "C" const tarvo_domain_info_extended_t *
tarvo_domain_handler_domain_with_id(const tarvo_domain_handler_t *h, tarvo_domain_id_t id)
{
    const auto *e = h ? find_by_id(h, id) : nullptr;
    return e ? e : &TARVO_DOMAIN_INFO_INTERNAL_NONE;
}

extern "C" const tarvo_domain_info_extended_t *
tarvo_domain_handler_domain_with_uuid(const tarvo_domain_handler_t *h, tarvo_domain_uuid_t uuid)
{
    const auto *e = h ? find_by_uuid(h, uuid) : nullptr;
    return e ? e : &TARVO_DOMAIN_INFO_INTERNAL_NONE;
}

// Returns a copy, as do the next three, so the result stays usable after the list has changed,
// unlike the pointers above.
extern "C" tarvo_domain_info_t tarvo_domain_handler_available_domain_at_index(const tarvo_domain_handler_t *h,
                                                                              unsigned index)
{
    return tarvo_domain_handler_domain_at_index(h, index)->public_info;
}

extern "C" tarvo_domain_info_t
tarvo_domain_handler_available_domain_with_name(const tarvo_domain_handler_t *h, const char *name)
{
    return tarvo_domain_handler_domain_with_name(h, name)->public_info;
}

extern "C" tarvo_domain_info_t tarvo_domain_handler_available_domain_with_id(const tarvo_domain_handler_t *h,
                                                                             tarvo_domain_id_t id)
{
    return tarvo_domain_handler_domain_with_id(h, id)->public_info;
}

extern "C" tarvo_domain_info_t
tarvo_domain_handler_available_domain_with_uuid(const tarvo_domain_handler_t *h, tarvo_domain_uuid_t uuid)
{
    return tarvo_domain_handler_domain_with_uuid(h, uuid)->public_info;
}

// Looks the active uuid up in the list instead of returning the active copy, so name and role come
// from the latest list. If the active domain is not listed, the empty entry is returned.
extern "C" tarvo_domain_info_t tarvo_domain_handler_get_current_domain(const tarvo_domain_handler_t *h)
{
    return h ? tarvo_domain_handler_domain_with_uuid(h, h->active.public_info.uuid)->public_info
             : TARVO_DOMAIN_INFO_INTERNAL_NONE.public_info;
}

extern "C" tarvo_domain_uuid_t tarvo_domain_handler_get_current_domain_uuid(const tarvo_domain_handler_t *h)
{
    return h ? h->active.public_info.uuid : tarvo_domain_uuid_t{};
}

extern "C" tarvo_domain_uuid_t tarvo_domain_info_extended_get_uuid(const tarvo_domain_info_extended_t *i)
{
    return i ? i->public_info.uuid : tarvo_domain_uuid_t{};
}

extern "C" tarvo_domain_id_t tarvo_domain_info_extended_get_id(const tarvo_domain_info_extended_t *i)
{
    return i ? i->public_info.id : 0;
}

extern "C" tarvo_access_policy_t
tarvo_domain_info_extended_get_access_control_policy_summary(const tarvo_domain_info_extended_t *i)
{
    return i ? i->public_info.access_control_policy_summary : TARVO_ACCESS_POLICY__UNDEF;
}

// The name lies inside the entry and lives as long as the entry does. The same holds for the role
// and the clock subdomain name below.
extern "C" const char *tarvo_domain_info_extended_get_name(const tarvo_domain_info_extended_t *i)
{
    return i ? i->public_info.name : nullptr;
}

extern "C" const tarvo_clock_subdomain_name_t *
tarvo_domain_info_extended_get_ptp_v1_subdomain_name(const tarvo_domain_info_extended_t *i)
{
    return i ? &i->public_info.clock_subdomain_name : nullptr;
}

extern "C" const char *tarvo_domain_info_extended_get_role(const tarvo_domain_info_extended_t *i)
{
    return i ? i->public_info.role : nullptr;
}

// No domain grants nothing, and ad-hoc grants all but enrolment without a look at its policy word.
// A managed domain is decided by its access policy bits.
extern "C" kvo_bool_t tarvo_domain_info_extended_has_write_permission(const tarvo_domain_info_extended_t *i,
                                                                      tarvo_capability_t capability)
{
    if (!i || i->public_info.id == TARVO_DOMAIN_ID_NONE) {
        return kvo_bool_t{0};
    }
    if (i->public_info.id == TARVO_DOMAIN_ID_ADHOC) {
        return capability != TARVO_CAPABILITY_ENROL ? kvo_bool_t{1} : kvo_bool_t{0};
    }
    // A capability this library does not know is never granted by a managed domain.
    if (capability > TARVO_CAPABILITY_ENROL) {
        return kvo_bool_t{0};
    }
    // Capability n is held in bit n + 1, so capability 0 tests mask 2 and capability 2 tests mask
    // 8. Bit 0 is not tested for any capability. The range check above also keeps the shift small.
    return (i->access_policy & (2u << capability)) ? kvo_bool_t{1} : kvo_bool_t{0};
}

// Answers for the active domain; the last argument is not used.
extern "C" kvo_bool_t tarvo_domain_handler_has_write_permission(const tarvo_domain_handler_t *h,
                                                                tarvo_capability_t capability, const char *)
{
    return h ? tarvo_domain_info_extended_has_write_permission(&h->active, capability) : kvo_bool_t{0};
}

// ---- Operations ----

extern "C" kvo_error_t tarvo_domain_handler_start_discovery(tarvo_domain_handler_t *h, const uint32_t *)
{
    if (!h) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    h->suppress_events = true;
    kvo_error_t err = KVO_SUCCESS;
    if (h->state != ZDH_STATE_INTERNAL_DISABLED && h->state != ZDH_STATE_INTERNAL_DISCONNECTED) {
        err = KVO_ERR_INVALIDSTATE;
    } else {
        // A search that ended earlier was only stopped, so its object may still be here; it is
        // freed before the pointer is overwritten.
        delete_discovery(h);
        err = zdm_client_url_discovery_new(h->env, &h->discovery, handle_zdm_discovered, h);
        if (err == KVO_SUCCESS) {
            err = zdm_client_url_discovery_run(h->discovery);
        }
        if (err != KVO_SUCCESS) {
            delete_discovery(h);
        } else {
            to_internal_state(h, ZDH_STATE_INTERNAL_DISCOVERING);
        }
    }
    return finish_operation(h, err);
}

// Valid only while discovering. It goes to DISABLED even if the search was started from
// DISCONNECTED.
extern "C" kvo_error_t tarvo_domain_handler_stop_discovery(tarvo_domain_handler_t *h)
{
    if (!h) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    h->suppress_events = true;
    kvo_error_t err = KVO_ERR_INVALIDSTATE;
    if (h->state == ZDH_STATE_INTERNAL_DISCOVERING) {
        if (h->discovery) {
            zdm_client_url_discovery_stop_processing(h->discovery);
        }
        to_internal_state(h, ZDH_STATE_INTERNAL_DISABLED);
        err = KVO_SUCCESS;
    }
    return finish_operation(h, err);
}

extern "C" kvo_error_t tarvo_domain_handler_set_manual_zdm(tarvo_domain_handler_t *h, const char *hostname,
                                                           uint16_t port)
{
    if (!h) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    h->suppress_events = true;
    kvo_error_t err = KVO_SUCCESS;
    if (!hostname) {
        err = KVO_ERR_INVALIDPARAMETER;
    } else if (h->state != ZDH_STATE_INTERNAL_DISABLED && h->state != ZDH_STATE_INTERNAL_DISCOVERING &&
               h->state != ZDH_STATE_INTERNAL_DISCONNECTED) {
        err = KVO_ERR_INVALIDSTATE;
    } else {
        if (h->state == ZDH_STATE_INTERNAL_DISCOVERING && h->discovery) {
            zdm_client_url_discovery_stop_processing(h->discovery);
        }
        // The login client takes a new manager only when idle.
        h->login->reset();
        // Port 0 stands for the default port.
        err = h->login->set_domain_manager(hostname, port ? port : ZDH_DEFAULT_ZDM_PORT);
        if (err == KVO_SUCCESS) {
            // If the handler was already in DISCONNECTED this does nothing, which is why the login
            // client is reset by hand above and not left to the transition.
            to_internal_state(h, ZDH_STATE_INTERNAL_DISCONNECTED);
        }
    }
    return finish_operation(h, err);
}

// Refused during a connection attempt or a live session; disconnect() has to come first. Disabling
// a disabled handler succeeds with no changes.
extern "C" kvo_error_t tarvo_domain_handler_disable(tarvo_domain_handler_t *h)
{
    if (!h) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    h->suppress_events = true;
    kvo_error_t err = KVO_SUCCESS;
    if (h->state != ZDH_STATE_INTERNAL_DISABLED && h->state != ZDH_STATE_INTERNAL_DISCOVERING &&
        h->state != ZDH_STATE_INTERNAL_DISCONNECTED) {
        err = KVO_ERR_INVALIDSTATE;
    } else {
        delete_discovery(h);
        to_internal_state(h, ZDH_STATE_INTERNAL_DISABLED);
    }
    return finish_operation(h, err);
}

extern "C" kvo_error_t tarvo_domain_handler_identify(tarvo_domain_handler_t *h)
{
    if (!h) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (h->state != ZDH_STATE_INTERNAL_DISCONNECTED) {
        return KVO_ERR_INVALIDSTATE;
    }
    // Set only after the checks: an early return above this line would otherwise leave events
    // switched off, as only finish_operation() turns them on again.
    h->suppress_events = true;
    h->skip_identify = false;
    return finish_connect_operation(h, ZDH_STATE_INTERNAL_DISCONNECTED, start_identify(h));
}

// Works from two states. From IDENTIFIED it logs in at once; from DISCONNECTED it stores the
// credentials and starts identification first. Success means that the attempt has started, not
// that the handler is connected.
extern "C" kvo_error_t tarvo_domain_handler_connect(tarvo_domain_handler_t *h, const char *username_utf8,
                                                    const char *password_utf8)
{
    if (!h || !username_utf8 || !password_utf8) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    const zdh_state_internal_t started_in = h->state;
    if (started_in != ZDH_STATE_INTERNAL_DISCONNECTED && started_in != ZDH_STATE_INTERNAL_IDENTIFIED) {
        return KVO_ERR_INVALIDSTATE;
    }
    h->suppress_events = true;
    kvo_error_t err;
    if (started_in == ZDH_STATE_INTERNAL_DISCONNECTED) {
        // Set before start_identify(), so the transition to IDENTIFYING is already reported as
        // CONNECTING.
        h->skip_identify = true;
        h->skip_username.assign(username_utf8);
        h->skip_password.assign(password_utf8);
        err = start_identify(h);
        if (err != KVO_SUCCESS) {
            // Without a running attempt there is no use for the stored password, so it is not
            // kept.
            clear_credentials(h);
            h->skip_identify = false;
        }
    } else {
        to_internal_state(h, ZDH_STATE_INTERNAL_AUTHENTICATING);
        err = h->login->login(username_utf8, password_utf8);
        if (err != KVO_SUCCESS) {
            to_internal_state(h, ZDH_STATE_INTERNAL_IDENTIFIED);
        }
    }
    return finish_connect_operation(h, started_in, err);
}

// Needs an identified manager and, unlike connect(), does not start identification itself. The
// token takes the place of a login, so AUTHENTICATING is passed over.
extern "C" kvo_error_t tarvo_domain_handler_connect_with_token(tarvo_domain_handler_t *h,
                                                               const uint8_t *token, unsigned len)
{
    if (!h || !token) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (h->state != ZDH_STATE_INTERNAL_IDENTIFIED) {
        return KVO_ERR_INVALIDSTATE;
    }
    h->suppress_events = true;
    to_internal_state(h, ZDH_STATE_INTERNAL_ACQUIRING_ENDPOINTS);
    kvo_error_t err = h->login->login_token(token, len);
    if (err != KVO_SUCCESS) {
        to_internal_state(h, ZDH_STATE_INTERNAL_IDENTIFIED);
    }
    return finish_connect_operation(h, ZDH_STATE_INTERNAL_IDENTIFIED, err);
}

extern "C" kvo_error_t tarvo_domain_handler_disconnect(tarvo_domain_handler_t *h)
{
    if (!h) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    h->suppress_events = true;
    // Without a connection attempt there is nothing to end: the call succeeds with no changes.
    if (h->state >= ZDH_STATE_INTERNAL_IDENTIFYING && h->state <= ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
        // Credentials and session are ended before the state changes. Leaving an accepted session
        // also resets list and domain, so one call may return STATE, AVAILABLE_DOMAINS and
        // CURRENT_DOMAIN together.
        clear_credentials(h);
        session_disconnect(h);
        to_internal_state(h, ZDH_STATE_INTERNAL_DISCONNECTED);
        h->skip_identify = false;
    }
    return finish_operation(h, KVO_SUCCESS);
}

namespace {

// The shared end of the three selection calls. NULL selects no domain; choosing the domain that is
// already active succeeds with no flags set.
kvo_error_t select_entry(tarvo_domain_handler_t *h, const tarvo_domain_info_extended_t *entry)
{
    h->suppress_events = true;
    set_current_domain(h, entry ? *entry : TARVO_DOMAIN_INFO_INTERNAL_NONE);
    return finish_operation(h, KVO_SUCCESS);
}

} // namespace

extern "C" kvo_error_t tarvo_domain_handler_set_current_domain_by_name(tarvo_domain_handler_t *h,
                                                                       const char *name)
{
    if (!h) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (h->state != ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
        return KVO_ERR_INVALIDSTATE;
    }
    if (!name || !*name) {
        // An empty name takes the first unnamed entry. The ad-hoc entry has no name, so it can be
        // the one selected; with no unnamed entry the domain is cleared.
        return select_entry(h, find_by_name(h, ""));
    }
    const auto *entry = find_by_name(h, name);
    // An unknown name returns before select_entry(), so the active domain and the last change
    // record stay untouched.
    return entry ? select_entry(h, entry) : kvo_error_t(KVO_ERR_NOTFOUND);
}

extern "C" kvo_error_t tarvo_domain_handler_set_current_domain_by_id(tarvo_domain_handler_t *h,
                                                                     tarvo_domain_id_t id)
{
    if (!h) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (h->state != ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
        return KVO_ERR_INVALIDSTATE;
    }
    const auto *entry = find_by_id(h, id);
    // Id 0 is accepted even if no entry has it, and then clears the active domain.
    if (!entry && id != 0) {
        return KVO_ERR_NOTFOUND;
    }
    return select_entry(h, entry);
}

extern "C" kvo_error_t tarvo_domain_handler_set_current_domain_by_uuid(tarvo_domain_handler_t *h,
                                                                       tarvo_domain_uuid_t uuid)
{
    if (!h) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (h->state != ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
        return KVO_ERR_INVALIDSTATE;
    }
    const tarvo_domain_uuid_t none{};
    // The all-zero uuid clears the domain without a search of the list.
    if (uuid_equal(uuid, none)) {
        return select_entry(h, nullptr);
    }
    const auto *entry = find_by_uuid(h, uuid);
    return entry ? select_entry(h, entry) : kvo_error_t(KVO_ERR_NOTFOUND);
}

// ---- The manager ----

extern "C" kvo_error_t tarvo_domain_handler_get_identity(const tarvo_domain_handler_t *h,
                                                         const char **identity)
{
    if (!h || !identity) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (h->state < ZDH_STATE_INTERNAL_IDENTIFIED || h->state > ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
        return KVO_ERR_INVALIDSTATE;
    }
    unsigned len = 0;
    // Whatever the login client's error was, the caller gets KVO_ERR_FAULT, since the state check
    // has already ruled out a call made too early.
    return h->login->get_identity(identity, &len) == KVO_SUCCESS ? KVO_SUCCESS : KVO_ERR_FAULT;
}

extern "C" kvo_error_t tarvo_domain_handler_get_verify_source(const tarvo_domain_handler_t *h,
                                                              zdh_verify_source_t *source)
{
    if (!h || !source) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (h->state < ZDH_STATE_INTERNAL_IDENTIFIED || h->state > ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
        return KVO_ERR_INVALIDSTATE;
    }
    LoginVerify v = LoginVerify::None;
    if (h->login->get_verify_source(&v) != KVO_SUCCESS) {
        return KVO_ERR_FAULT;
    }
    *source = v == LoginVerify::BuiltInCa ? ZDH_VERIFY_SOURCE_MORVESSA
              : v == LoginVerify::Native  ? ZDH_VERIFY_SOURCE_NATIVE
                                          : ZDH_VERIFY_SOURCE_NONE;
    return KVO_SUCCESS;
}

// Available from DISCONNECTED on, thus before identification, as the address is known once a
// manager has been set.
extern "C" kvo_error_t tarvo_domain_handler_get_host(const tarvo_domain_handler_t *h, const char **address,
                                                     uint16_t *port)
{
    if (!h) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (h->state < ZDH_STATE_INTERNAL_DISCONNECTED || h->state > ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
        return KVO_ERR_INVALIDSTATE;
    }
    return h->login->get_domain_manager(address, port);
}

extern "C" kvo_error_t tarvo_domain_handler_get_address(const tarvo_domain_handler_t *h, const char **address,
                                                        uint16_t *port)
{
    return tarvo_domain_handler_get_host(h, address, port);
}

extern "C" kvo_error_t tarvo_domain_handler_get_device_port(const tarvo_domain_handler_t *h, uint16_t *port)
{
    if (!h) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (h->state != ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
        return KVO_ERR_INVALIDSTATE;
    }
    // The port is optional; with NULL the call only tells whether there is an accepted session.
    if (port) {
        *port = h->zdm_device_port;
    }
    return KVO_SUCCESS;
}

// The output is set to NULL first, so the caller never keeps an old URL after an error. On success
// it points into the handler and is cleared with the connection.
extern "C" kvo_error_t tarvo_domain_handler_get_graphql_url(const tarvo_domain_handler_t *h, const char **url)
{
    if (url) {
        *url = nullptr;
    }
    if (!h || !url) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (h->state != ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
        return KVO_ERR_INVALIDSTATE;
    }
    if (!h->has_graphql) {
        return KVO_ERR_NOTSUPPORTED;
    }
    *url = h->graphql_url.c_str();
    return KVO_SUCCESS;
}

extern "C" kvo_error_t tarvo_domain_handler_get_graphql_api_key(const tarvo_domain_handler_t *h,
                                                                const char **key)
{
    if (key) {
        *key = nullptr;
    }
    if (!h || !key) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (h->state != ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
        return KVO_ERR_INVALIDSTATE;
    }
    // A manager may offer a URL without a key; then the URL call succeeds and this one gives
    // KVO_ERR_NOTSUPPORTED.
    if (!h->has_graphql || h->api_key.empty()) {
        return KVO_ERR_NOTSUPPORTED;
    }
    *key = h->api_key.c_str();
    return KVO_SUCCESS;
}

// ---- Texts ----

extern "C" const char *zdh_state_to_string(zdh_state_t state)
{
    switch (state) {
    case ZDH_STATE_DISABLED:
        return "DISABLED";
    case ZDH_STATE_DISCOVERING:
        return "DISCOVERING";
    case ZDH_STATE_DISCONNECTED:
        return "DISCONNECTED";
    case ZDH_STATE_CONNECTING:
        return "CONNECTING";
    case ZDH_STATE_CONNECTED:
        return "CONNECTED";
    default:
        return "???";
    }
}

extern "C" const char *zdh_change_type_to_string(zdh_change_type_t type)
{
    switch (type) {
    case ZDH_CHANGE_TYPE_ERROR:
        return "ERROR";
    case ZDH_CHANGE_TYPE_STATE:
        return "STATE";
    case ZDH_CHANGE_TYPE_CURRENT_DOMAIN:
        return "CURRENT_DOMAIN";
    case ZDH_CHANGE_TYPE_AVAILABLE_DOMAINS:
        return "AVAILABLE_DOMAINS";
    default:
        return "???";
    }
}

// Writes the set flags as a bracketed list with commas, in the order of their type numbers, where
// type t is bit t. The text is cut to fit and is terminated whenever len is at least 1. Returns
// buf, also when nothing could be written.
extern "C" char *zdh_change_flags_to_string(zdh_change_flags_t flags, char *buf, size_t len)
{
    if (!buf || len == 0) {
        return buf;
    }
    size_t off = 0;
    auto append = [&](const char *text) {
        // Only the place for the terminator is left, so further pieces are dropped.
        if (off + 1 >= len) {
            return;
        }
        const int n = std::snprintf(buf + off, len - off, "%s", text);
        if (n > 0) {
            // snprintf returns the length it would have liked to write, so the offset is capped at
            // the terminator. With len 5 and only STATE set, "[" gives offset 1, "STATE" would
            // give 6 and is capped to 4, and the result is "[STA".
            off = std::min(len - 1, off + static_cast<size_t>(n));
        }
    };
    // Needed for len 1, where each append returns at once and the buffer would otherwise stay
    // unset.
    buf[0] = '\0';
    append("[");
    bool first = true;
    for (int t = 0; t < ZDH_CHANGE_TYPE_COUNT; ++t) {
        if (flags & (1u << t)) {
            if (!first) {
                append(",");
            }
            append(zdh_change_type_to_string(static_cast<zdh_change_type_t>(t)));
            first = false;
        }
    }
    append("]");
    return buf;
}
