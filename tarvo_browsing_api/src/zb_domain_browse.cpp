// Domain device and SDP browsing: one lookup each with the domain manager while the owner sees a
// managed domain and a connected manager; records become tree entries.
#include "zb_domain_browse.h"

#include <cstring>
#include <new>

#include "kvo_log.h"
#include "zb_adhoc_browse_txt.h"
#include "zb_browse_object_internal.h"

namespace {

kvo_log_t *log_of(kvo_env_t *env)
{
    // A browser made without an environment logs to a null log, so callers here need no check of
    // their own.
    return env ? env->log : nullptr;
}

// Decides whether a lookup may be held at all; it is asked again at start, at state events, when
// the retry timer fires and when a lookup closes, because the answer can change between them. A
// domain id made only of 0x00 bytes or only of 0xff bytes does not count as a managed domain,
// while a mix such as 00 .. 00 01 does.
bool can_browse(const zb_browse_t *owner)
{
    const tarvo_domain_uuid_t u = zb_browse_get_domain_uuid(owner);
    bool all_zero = true, all_ff = true;
    for (uint8_t b : u.data) {
        all_zero = all_zero && b == 0;
        all_ff = all_ff && b == 0xff;
    }
    return !all_zero && !all_ff &&
           zb_browse_get_zdm_connection_state(owner) == ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED;
}

// Shared life cycle of both browsers; Kind supplies the registration and the tree's entries.
struct Common {
    kvo_env_t *env = nullptr;
    zb_browse_t *browse = nullptr;
    zb_browse_types_t types = 0;
    zb_browse_config_t config{};
    zb_browse_network_t *tree = nullptr;
    zb_domain_browse_state_t state = ZB_DOMAIN_BROWSE_STATE_READY;
    // Zero means that no lookup is held. In state BROWSING a zero id marks the gap between a
    // closed lookup and the next registration.
    domain_lookup_id_t lookup_id = 0;
    kvo_timer_event_t *retry = nullptr;
    // Delay for the next arming of the timer, not for the one already running; a successful
    // registration or a new start sets it back to the minimum.
    uint32_t retry_delay_ms = ZB_DOMAIN_BROWSE_REREGISTER_MIN_DELAY_MS;

    virtual ~Common()
    {
        // The timer carries a pointer to this object, so it has to go before the memory does. The
        // destructor does not deregister the lookup; the delete functions call stop() for that
        // first.
        if (retry)
            kvo_timer_event_remove(retry);
    }
    // On success an implementation stores the new id in lookup_id and resets retry_delay_ms; on
    // failure it leaves both alone, since the callers rely on a zero id and on the grown delay to
    // try again.
    virtual kvo_error_t register_lookup() = 0;
    virtual kvo_error_t deregister_lookup() = 0;
    virtual void clear_entries(bool notify) = 0;

    kvo_error_t start_internal()
    {
        // A failure returns before entries or state are touched, so a waiting browser stays in
        // WANT_TO_BROWSE and one in BROWSING keeps its zero id; either way the next state event
        // tries again.
        const kvo_error_t err = register_lookup();
        if (err != KVO_SUCCESS)
            return err;
        clear_entries(false);
        state = ZB_DOMAIN_BROWSE_STATE_BROWSING;
        return KVO_SUCCESS;
    }

    // Accepts the wish to browse even when no lookup is possible yet. Started while the manager is
    // disconnected, it returns success in WANT_TO_BROWSE; the connection event then makes
    // check_state() register and move to BROWSING, and a later disconnect moves it back to
    // WANT_TO_BROWSE.
    kvo_error_t start_config(const zb_browse_config_t *cfg)
    {
        if (state != ZB_DOMAIN_BROWSE_STATE_READY)
            return KVO_ERR_INVALIDSTATE;
        if (cfg)
            config = *cfg;
        state = ZB_DOMAIN_BROWSE_STATE_WANT_TO_BROWSE;
        retry_delay_ms = ZB_DOMAIN_BROWSE_REREGISTER_MIN_DELAY_MS;
        if (!can_browse(browse))
            return KVO_SUCCESS;
        const kvo_error_t err = start_internal();
        // An immediate registration that fails is reported and undone to READY, so the caller may
        // start again without a stop. A failure in a later check_state() is not reported and
        // leaves the wish in place.
        if (err != KVO_SUCCESS)
            state = ZB_DOMAIN_BROWSE_STATE_READY;
        return err;
    }

    kvo_error_t stop(bool notify)
    {
        if (state == ZB_DOMAIN_BROWSE_STATE_READY)
            return KVO_ERR_INVALIDSTATE;
        if (retry)
            kvo_timer_event_stop(retry);
        // Cleared before deregistering so that the caller's notify choice applies: the closed
        // handler clears with notification, and by then it should find no entries left.
        clear_entries(notify);
        kvo_error_t err = KVO_SUCCESS;
        if (lookup_id)
            err = deregister_lookup();
        lookup_id = 0;
        // The browser ends in READY even when deregistering failed; the error is only passed on,
        // and a new start is possible.
        state = ZB_DOMAIN_BROWSE_STATE_READY;
        return err;
    }

    // Brings the state in line with what can_browse() says now. It takes no event details and may
    // be called at any time: in READY, or when nothing relevant has changed, it does nothing.
    void check_state()
    {
        const bool can = can_browse(browse);
        if (state == ZB_DOMAIN_BROWSE_STATE_WANT_TO_BROWSE && can) {
            start_internal();
        } else if (state == ZB_DOMAIN_BROWSE_STATE_BROWSING && !can) {
            if (retry)
                kvo_timer_event_stop(retry);
            // can_browse() is already false here, so a closed handler run by this call arms no
            // retry even though the state is still BROWSING. Without a lookup no such handler will
            // come, and the entries are cleared directly.
            if (lookup_id)
                deregister_lookup(); // the entries leave through the closed handler
            else
                clear_entries(true);
            lookup_id = 0;
            state = ZB_DOMAIN_BROWSE_STATE_WANT_TO_BROWSE;
        } else if (state == ZB_DOMAIN_BROWSE_STATE_BROWSING && can && !lookup_id) {
            start_internal(); // the manager closed the lookup: a connection or policy event retries
        }
    }

    static void retry_cb(kvo_event_cause_t cause, kvo_timer_event_t *timer)
    {
        // Other causes are turned away before the user pointer is read.
        if (cause != KVO_EVENT_CAUSE_FIRED)
            return;
        auto *self = static_cast<Common *>(kvo_timer_event_user(timer));
        // The timer may fire after its reason has gone, for example when a connection event has
        // registered again in the meantime. The check of lookup_id then prevents a second lookup
        // beside the first.
        if (self->state != ZB_DOMAIN_BROWSE_STATE_BROWSING || self->lookup_id || !can_browse(self->browse))
            return;
        // Registers directly and not through start_internal(): the state is already BROWSING and
        // on_closed() has emptied the tree. Each failure arms the timer again with the longer
        // delay.
        if (self->register_lookup() != KVO_SUCCESS)
            self->arm_retry();
    }

    // The manager closed or refused the lookup while the domain is still usable: register again
    // later, backing off so a manager that keeps refusing is not flooded.
    void arm_retry()
    {
        // Without an event loop there is no timed retry; the next call of check_state() registers
        // instead. The same holds when the timer cannot be allocated.
        if (!env || !env->events)
            return;
        // Allocated at the first need and then reused until destruction; stopping it does not free
        // it.
        if (!retry && kvo_event_loop_timer_alloc(env->events, &retry_cb, this, &retry) != KVO_SUCCESS) {
            retry = nullptr;
            return;
        }
        kvo_utime_t delay{};
        // The delay is split into seconds and microseconds: 2500 ms gives tv_sec 2 and tv_usec 500
        // * 1000 = 500000.
        delay.tv_sec = retry_delay_ms / 1000;
        delay.tv_usec = retry_delay_ms % 1000 * 1000;
        kvo_timer_event_update_single(retry, nullptr, &delay);
        // Doubles the delay for the next attempt up to the maximum. With a current delay of 1000
        // ms and a maximum of 5000 ms, the waits would be 1000, 2000, 4000, 5000 and then 5000
        // again.
        retry_delay_ms = retry_delay_ms * 2 > ZB_DOMAIN_BROWSE_REREGISTER_MAX_DELAY_MS
                             ? ZB_DOMAIN_BROWSE_REREGISTER_MAX_DELAY_MS
                             : retry_delay_ms * 2;
    }

    // Runs for every close, whoever caused it. Only a close by the manager during BROWSING leads
    // to a retry; one that follows our own deregistration must not bring the lookup back.
    void on_closed(bool by_manager)
    {
        clear_entries(true);
        // Has to be zero before the timer fires, as retry_cb() gives up when it still sees an id.
        lookup_id = 0;
        if (by_manager && state == ZB_DOMAIN_BROWSE_STATE_BROWSING && can_browse(browse))
            arm_retry();
    }
};

} // namespace

// Browser for devices. The lookup handle is borrowed from the caller and is not released here.
struct zb_domain_browse : Common {
    zapi_domain_lookup_t *lookup = nullptr;
    const tarvo_id64_t *manf_filter = nullptr;

    static void closed_cb(void *ctx, zapi_domain_lookup_close_reason_t reason, zdp_status_t)
    {
        // The context is cast back to the exact type that register_lookup() passed as this; the
        // two must stay the same type.
        static_cast<zb_domain_browse *>(ctx)->on_closed(reason == DOMAIN_LOOKUP_CLOSE_REASON__ZDM_CLOSED ||
                                                        reason == DOMAIN_LOOKUP_CLOSE_REASON__ZDM_ERROR);
    }

    kvo_error_t register_lookup() override
    {
        // The query is built anew for each registration, so a retry uses the domain id, filter and
        // legacy setting of that moment. Both filters may be set together, as their flags are
        // combined.
        zapi_domain_lookup_query_params_t q{};
        if (manf_filter) {
            q.field_flags |= ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_MANF_FILTER;
            q.manf_filter = *manf_filter;
        }
        if (zb_browse_get_browse_for_legacy(browse)) {
            q.field_flags |= ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_DEVICE_MODE_FILTER;
            q.device_mode_filter = ZDP_DOMAIN_LOOKUP_DEVICE_INFO__DEVICE_MODE__LEGACY;
        }
        q.domain_id = zb_browse_get_domain_uuid(browse);
        const kvo_error_t err = zapi_domain_lookup_register_lookup(
            lookup, this, &zb_domain_browse_device_updated, &closed_cb, &q);
        if (err == KVO_SUCCESS) {
            lookup_id = q.lookup_id;
            retry_delay_ms = ZB_DOMAIN_BROWSE_REREGISTER_MIN_DELAY_MS;
        }
        return err;
    }
    kvo_error_t deregister_lookup() override
    {
        const domain_lookup_id_t id = lookup_id;
        return zapi_domain_lookup_deregister_lookup(lookup, id);
    }
    void clear_entries(bool notify) override { zb_browse_network_clear_devices(tree, notify); }
};

// Browser for SDP descriptions. It shares the whole life cycle with the device browser and differs
// in its lookup calls, its fixed query type and the kind of entries it clears.
struct zb_domain_sdp_browse : Common {
    zapi_domain_sdp_lookup_t *lookup = nullptr;

    static void closed_cb(void *ctx, zapi_domain_sdp_lookup_close_reason_t reason)
    {
        static_cast<zb_domain_sdp_browse *>(ctx)->on_closed(
            reason == DOMAIN_SDP_LOOKUP_CLOSE_REASON__ZDM_CLOSED ||
            reason == DOMAIN_SDP_LOOKUP_CLOSE_REASON__ZDM_ERROR);
    }

    kvo_error_t register_lookup() override
    {
        zapi_domain_sdp_lookup_query_params_t q{};
        q.domain_id = zb_browse_get_domain_uuid(browse);
        q.field_flags = ZDP_DOMAIN_SDP_LOOKUP_QUERY_FIELD_FLAG_HAS_TYPE;
        q.type = ZDP_DOMAIN_LOOKUP_TYPE_SDP;
        const kvo_error_t err = zapi_domain_sdp_lookup_register_lookup(
            lookup, this, &zb_domain_sdp_browse_sdp_updated, &closed_cb, &q);
        if (err == KVO_SUCCESS) {
            lookup_id = q.lookup_id;
            retry_delay_ms = ZB_DOMAIN_BROWSE_REREGISTER_MIN_DELAY_MS;
        }
        return err;
    }
    kvo_error_t deregister_lookup() override
    {
        const domain_lookup_id_t id = lookup_id;
        return zapi_domain_sdp_lookup_deregister_lookup(lookup, id);
    }
    void clear_entries(bool notify) override { zb_browse_network_clear_sdp_descriptors(tree, notify); }
};

namespace {

// Creates either browser; the type of lookup must match the member of B. On failure *out is not
// written. Owner, tree and lookup are borrowed and must outlive the browser.
template <class B, class L>
kvo_error_t make(zb_browse_t *owner, zb_browse_types_t types, zb_browse_network_t *tree, L *lookup, B **out)
{
    if (!out || !tree || !lookup)
        return KVO_ERR_INVALIDPARAMETER;
    auto *b = new (std::nothrow) B{};
    if (!b)
        return KVO_ERR_NOMEMORY;
    b->env = zb_browse_get_env(owner);
    b->browse = owner;
    b->types = types;
    b->tree = tree;
    b->lookup = lookup;
    *out = b;
    return KVO_SUCCESS;
}

constexpr const char kDeviceFn[] = "zb_domain_browse_device_updated";

} // namespace

extern "C" {

kvo_error_t zb_domain_browse_new(zb_browse_t *_browse, zb_browse_types_t types, zb_browse_network_t *tree,
                                 zapi_domain_lookup_t *lookup, zb_domain_browse_t **out)
{
    return make(_browse, types, tree, lookup, out);
}

kvo_error_t zb_domain_browse_start_config(zb_domain_browse_t *b, const zb_browse_config_t *config)
{
    return b ? b->start_config(config) : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

kvo_error_t zb_domain_browse_stop(zb_domain_browse_t *b, bool notify_user)
{
    return b ? b->stop(notify_user) : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

void zb_domain_browse_delete(zb_domain_browse_t *b, bool notify_user)
{
    if (!b)
        return;
    // Deregisters while the object is still whole, so the lookup does not keep a context pointer
    // to freed memory. The error of a browser that was never started is ignored on purpose.
    b->stop(notify_user);
    delete b;
}

void zb_domain_browse_on_zdm_connection_state_changed(zb_domain_browse_t *b)
{
    if (b)
        b->check_state();
}

void zb_domain_browse_on_access_policy_changed(zb_domain_browse_t *b)
{
    if (b)
        b->check_state();
}

zb_browse_network_t *zb_domain_browse_get_network(const zb_domain_browse_t *b)
{
    return b ? b->tree : nullptr;
}

kvo_error_t zb_domain_browse_set_id64_filter(zb_domain_browse_t *b, const tarvo_id64_t *filter_id)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    // Keeps the pointer, not the value: the filter must stay valid as long as the browser may
    // register. A change takes effect at the next registration, not in a running lookup, and null
    // removes the filter.
    b->manf_filter = filter_id;
    return KVO_SUCCESS;
}

zb_domain_browse_state_t zb_domain_browse_get_state(const zb_domain_browse_t *b)
{
    // A null browser looks like one that is not started.
    return b ? b->state : ZB_DOMAIN_BROWSE_STATE_READY;
}

domain_lookup_id_t zb_domain_browse_get_lookup_id(const zb_domain_browse_t *b)
{
    return b ? b->lookup_id : 0;
}

// Lookup callback for one device. It applies the records to the tree one by one, gathers their
// effect in changed and reports at most once, so a device with three new records causes one
// notification.
void zb_domain_browse_device_updated(void *context, const zapi_domain_lookup_device_t *d)
{
    auto *b = static_cast<zb_domain_browse *>(context);
    if (!b || !d)
        return;
    kvo_log_t *log = log_of(b->env);
    zb_browse_network_t *tree = b->tree;
    const zb_browse_types_t supported = b->types;
    bool changed = false;

    // Neither device information nor any record means that the device as a whole has gone, so it
    // is removed whatever types were asked for.
    if (!d->device_info_valid &&
        !(d->flags & (ZB_DOMAIN_LOOKUP_HAS_ROUTER_RECORD | ZB_DOMAIN_LOOKUP_HAS_CONMON_RECORD |
                      ZB_DOMAIN_LOOKUP_HAS_VIA_RECORD))) {
        zb_browse_network_remove_device_on_network(tree, 0, d->device_name, &changed);
        if (changed)
            zb_browse_network_fire_network_changed(tree);
        return;
    }
    if (!d->device_name[0] || !d->device_info.default_name[0])
        return;
    const char *name = d->device_name;
    const tarvo_domain_routing_id_t addr{d->device_info.domain_addr.route_id,
                                         d->device_info.domain_addr.component_id};
    const char *host = d->device_info.default_name;

    // A record type the owner did not ask for is skipped. A flagged record with an empty TXT part
    // withdraws only this role of the device; the other roles stay.
    if ((d->flags & ZB_DOMAIN_LOOKUP_HAS_ROUTER_RECORD) && (supported & ZB_BROWSE_TYPE_MEDIA_DEVICE)) {
        const auto &r = d->router_record;
        if (!r.txt_record_len) {
            zb_browse_network_remove_media_device_on_network(tree, 0, name, &changed);
        } else {
            tarvo_advert_txt_zrcp_t advert{};
            // A record that cannot be parsed or added is logged and passed over, so the records
            // after it are still handled.
            if (tarvo_advert_txt_zrcp_read(&advert, r.txt_record, r.txt_record_len) != KVO_SUCCESS)
                kvo_log(log, KVO_LOGLEVEL_ERROR, "%s: Error parsing txt_record for media device \"%s\"\n",
                        kDeviceFn, name);
            else if (zb_browse_network_add_media_device_on_network(tree, 0, name, host, &addr, 0, &advert,
                                                                   &changed) != KVO_SUCCESS)
                kvo_log(log, KVO_LOGLEVEL_ERROR, "%s: Error adding media device \"%s\" to tree\n", kDeviceFn,
                        name);
        }
    }
    if ((d->flags & ZB_DOMAIN_LOOKUP_HAS_CONMON_RECORD) && (supported & ZB_BROWSE_TYPE_CONMON_DEVICE)) {
        const auto &r = d->conmon_record;
        if (!r.txt_record_len) {
            zb_browse_network_remove_conmon_device_on_network(tree, 0, name, &changed);
        } else {
            tarvo_advert_txt_cmcp_t advert{};
            if (tarvo_advert_txt_cmcp_read(&advert, r.txt_record, r.txt_record_len) != KVO_SUCCESS)
                kvo_log(log, KVO_LOGLEVEL_ERROR, "%s: Error parsing txt_record for conmon device \"%s\"\n",
                        kDeviceFn, name);
            else if (zb_browse_network_add_conmon_device_on_network(tree, 0, name, host, &addr, 0, &advert,
                                                                    &changed) != KVO_SUCCESS)
                kvo_log(log, KVO_LOGLEVEL_ERROR, "%s: Error adding conmon device \"%s\" to tree\n", kDeviceFn,
                        name);
        }
    }
    if ((d->flags & ZB_DOMAIN_LOOKUP_HAS_VIA_RECORD) && (supported & ZB_BROWSE_TYPE_VIA_DEVICE)) {
        const auto &r = d->via_record;
        if (!r.txt_record_len) {
            zb_browse_network_remove_via_device_on_network(tree, 0, name, &changed);
        } else {
            tarvo_instance_id_t instance{};
            tarvo_version_t min_version{}, curr_version{};
            // Unlike the two records above, this one also carries a port and versions into the
            // tree, which is why it is read by a parser of its own.
            if (parse_via_txt_record(b->env, name, r.txt_record, r.txt_record_len, &instance, &min_version,
                                     &curr_version) != KVO_SUCCESS)
                kvo_log(log, KVO_LOGLEVEL_ERROR, "%s: Error parsing txt_record for via device \"%s\"\n",
                        kDeviceFn, name);
            else if (zb_browse_network_add_via_device_on_network(tree, 0, name, host, &addr, r.port,
                                                                 &instance, &min_version, &curr_version,
                                                                 &changed) != KVO_SUCCESS)
                kvo_log(log, KVO_LOGLEVEL_ERROR, "%s: Error adding via device \"%s\" to tree\n", kDeviceFn,
                        name);
        }
    }
    if (changed)
        zb_browse_network_fire_network_changed(tree);
}

kvo_error_t zb_domain_sdp_browse_new(zb_browse_t *_browse, zb_browse_types_t types, zb_browse_network_t *tree,
                                     zapi_domain_sdp_lookup_t *lookup, zb_domain_sdp_browse_t **out)
{
    return make(_browse, types, tree, lookup, out);
}

kvo_error_t zb_domain_sdp_browse_start_config(zb_domain_sdp_browse_t *b, const zb_browse_config_t *config)
{
    return b ? b->start_config(config) : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

kvo_error_t zb_domain_sdp_browse_stop(zb_domain_sdp_browse_t *b, bool notify_user)
{
    return b ? b->stop(notify_user) : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

void zb_domain_sdp_browse_delete(zb_domain_sdp_browse_t *b, bool notify_user)
{
    if (!b)
        return;
    b->stop(notify_user);
    delete b;
}

void zb_domain_sdp_browse_on_zdm_connection_state_changed(zb_domain_sdp_browse_t *b)
{
    if (b)
        b->check_state();
}

void zb_domain_sdp_browse_on_access_policy_changed(zb_domain_sdp_browse_t *b)
{
    if (b)
        b->check_state();
}

zb_browse_network_t *zb_domain_sdp_browse_get_network(const zb_domain_sdp_browse_t *b)
{
    return b ? b->tree : nullptr;
}

zb_domain_browse_state_t zb_domain_sdp_browse_get_state(const zb_domain_sdp_browse_t *b)
{
    return b ? b->state : ZB_DOMAIN_BROWSE_STATE_READY;
}

domain_lookup_id_t zb_domain_sdp_browse_get_lookup_id(const zb_domain_sdp_browse_t *b)
{
    return b ? b->lookup_id : 0;
}

void zb_domain_sdp_browse_sdp_updated(void *context, const zapi_domain_sdp_lookup_sdp_t *sdp)
{
    static constexpr const char fn[] = "zb_domain_sdp_browse_sdp_updated";
    auto *b = static_cast<zb_domain_sdp_browse *>(context);
    if (!b || !sdp || !sdp->id)
        return;
    bool changed = false;
    // A missing or empty description withdraws the session with this id.
    if (!sdp->descriptor || !sdp->descriptor[0]) {
        zb_browse_network_remove_sdp_on_network(b->tree, SDP_SOURCE_DOMAIN, sdp->id, nullptr, &changed);
    } else {
        // The whole text: its last character is part of the description.
        sdp_parsed_buffer_t *parsed = nullptr;
        // A description that cannot be parsed leaves the tree as it was, including an earlier
        // entry under the same id.
        if (sdp_parsed_buffer__new(sdp->descriptor, std::strlen(sdp->descriptor), &parsed) != KVO_SUCCESS) {
            kvo_log(log_of(b->env), KVO_LOGLEVEL_ERROR, "%s: Error parsing sdp \"%s\"\n", fn, sdp->id);
            return;
        }
        if (zb_browse_network_add_sdp_on_network(b->tree, SDP_SOURCE_DOMAIN, sdp->id, parsed, &changed) !=
            KVO_SUCCESS) {
            kvo_log(log_of(b->env), KVO_LOGLEVEL_ERROR, "%s: Error adding sdp \"%s\" to tree\n", fn, sdp->id);
            // The tree takes over the parsed buffer only when the add succeeds; after a failure it
            // still belongs to this function and would leak.
            sdp_parsed_buffer__delete(parsed);
        }
    }
    if (changed)
        zb_browse_network_fire_network_changed(b->tree);
}

} // extern "C"
