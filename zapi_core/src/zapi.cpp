// The library instance: environments, runtime, registry, domain source and demultiplexer, and
// the callbacks that wire them together without knowing each other's types.
#include <cstring>
#include <new>

#include "zapi_component_internal.h"
#include "tarvo_domain_handler.h"
#include "zapi_domain_source.h"

using namespace zapi_core_detail;

namespace {

// The instance hands the domain handler's policy flags to the core unchanged: both sets name
// the same bits.
constexpr uint32_t kSamePolicyBits[][2] = {
    {ZDH_DOMAIN_POLICY_FLAG__BROWSE_ADHOC_DEVICES, ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_ADHOC_DEVICES},
    {ZDH_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_DEVICES, ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_DEVICES},
    {ZDH_DOMAIN_POLICY_FLAG__BROWSE_SAP_SDP, ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_SAP_SDP},
    {ZDH_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_SDP, ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_SDP},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__BROWSE, ZAPI_CORE_ACCESS_POLICY_FLAG__BROWSE},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__NAME, ZAPI_CORE_ACCESS_POLICY_FLAG__NAME},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__INTERFACE_REDUNDANCY, ZAPI_CORE_ACCESS_POLICY_FLAG__INTERFACE_REDUNDANCY},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__SWITCH_VLAN, ZAPI_CORE_ACCESS_POLICY_FLAG__SWITCH_VLAN},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__PREFERRED_MASTER_CLOCK,
     ZAPI_CORE_ACCESS_POLICY_FLAG__PREFERRED_MASTER_CLOCK},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__EXTERNAL_WORD_CLOCK, ZAPI_CORE_ACCESS_POLICY_FLAG__EXTERNAL_WORD_CLOCK},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__SAMPLE_RATE_PULLUP, ZAPI_CORE_ACCESS_POLICY_FLAG__SAMPLE_RATE_PULLUP},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__SAMPLE_RATE, ZAPI_CORE_ACCESS_POLICY_FLAG__SAMPLE_RATE},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__ENCODING, ZAPI_CORE_ACCESS_POLICY_FLAG__ENCODING},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__DEVICE_LATENCY, ZAPI_CORE_ACCESS_POLICY_FLAG__DEVICE_LATENCY},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__HAREMOTE_BRIDGE_MODE, ZAPI_CORE_ACCESS_POLICY_FLAG__HAREMOTE_BRIDGE_MODE},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__INTERFACE_IPV4_ADDRESSES,
     ZAPI_CORE_ACCESS_POLICY_FLAG__INTERFACE_IPV4_ADDRESSES},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__TX_CHANNEL_LABELS, ZAPI_CORE_ACCESS_POLICY_FLAG__TX_CHANNEL_LABELS},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__TX_FLOW, ZAPI_CORE_ACCESS_POLICY_FLAG__TX_FLOW},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__RX_CHANNEL_NAMES, ZAPI_CORE_ACCESS_POLICY_FLAG__RX_CHANNEL_NAMES},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__RX_CHANNEL_SUBSCRIPTIONS,
     ZAPI_CORE_ACCESS_POLICY_FLAG__RX_CHANNEL_SUBSCRIPTIONS},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__AES67_INTEROPERABILITY,
     ZAPI_CORE_ACCESS_POLICY_FLAG__AES67_INTEROPERABILITY},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__DEVICE_UPGRADE, ZAPI_CORE_ACCESS_POLICY_FLAG__DEVICE_UPGRADE},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__CLOCK_UNICAST_DELAY_REQUESTS,
     ZAPI_CORE_ACCESS_POLICY_FLAG__CLOCK_UNICAST_DELAY_REQUESTS},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__CLEAR_CONFIG, ZAPI_CORE_ACCESS_POLICY_FLAG__CLEAR_CONIFG},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__INTERFACE_CLEAR_ERROR_COUNTER,
     ZAPI_CORE_ACCESS_POLICY_FLAG__INTERACFE_CLEAR_ERROR_COUNTER},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__PDK_BASEBOARD_CONFIG, ZAPI_CORE_ACCESS_POLICY_FLAG__PDK_BASEBOARD_CONFIG},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__INTERFACE_LINK_LOCAL, ZAPI_CORE_ACCESS_POLICY_FLAG__INTERFACE_LINK_LOCAL},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__IGMP_VERSION, ZAPI_CORE_ACCESS_POLICY_FLAG__IGMP_VERSION},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__SERIAL_PORT_CONFIG, ZAPI_CORE_ACCESS_POLICY_FLAG__SERIAL_PORT_CONFIG},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__AUDIO_RX_ERROR_THRESHOLD,
     ZAPI_CORE_ACCESS_POLICY_FLAG__AUDIO_RX_ERROR_THRESHOLD},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__GPIO_CONFIG, ZAPI_CORE_ACCESS_POLICY_FLAG__GPIO_CONFIG},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__REBOOT, ZAPI_CORE_ACCESS_POLICY_FLAG__REBOOT},
    {ZDH_ZAPI_POLICY__ACCESS_FLAG__DEVICE_CODEC, ZAPI_CORE_ACCESS_POLICY_FLAG__DEVICE_CODEC},
};

// Evaluated by the compiler through the static_assert below, so a pair that differs stops the
// build. handler_get_current_domain relies on this when it copies the masks without translation. A
// flag without a row in the table is not checked.
constexpr bool policy_bits_agree()
{
    for (const auto &pair : kSamePolicyBits) {
        if (pair[0] != pair[1]) {
            return false;
        }
    }
    return true;
}
static_assert(policy_bits_agree(), "a domain-handler policy flag differs from the core's");

} // namespace

// Owns the domain handler's configuration: zapi_config_new creates both or neither, and
// zapi_config_delete frees both.
struct zapi_config {
    tarvo_domain_handler_config_t *domain_handler;
};

// One library instance. global_env and local_env are set only by zapi_new_config; with
// zapi_new_env they stay null, which is how teardown knows to leave the caller's environment
// alone. Code that needs the environment in use takes it from core.env.
struct zapi {
    kvo_env_t *global_env = nullptr;
    kvo_env_t *local_env = nullptr;
    zapi_core_t core{};
    tarvo_runtime_t *runtime = nullptr;
    tarvo_domain_handler_t *domain_handler = nullptr;
    // From the start of assemble on, every operation in here is non-null, because sources pass
    // through completed() or are the ad-hoc one. The callbacks below call through it without
    // checking.
    zapi_domain_source_t source{};
    zapi_zdp_demux_t *demux = nullptr;
    // An unsent packet still in the transmit buffer when the loop gets back to its deferred
    // callbacks was given up by its builder; this sweep frees the buffer for everyone else.
    struct {
        // True while a sweep is queued on the loop, which limits it to one at a time; id has a
        // meaning only during that time.
        bool pending = false;
        kvo_postproc_event_id_t id = 0;
    } tx_sweep;
    // Lent to the demultiplexer for building packets, so it must stay in place until the
    // demultiplexer is freed. The size constant is in bytes, hence the division.
    alignas(8) uint32_t tx_buffer[ZAPI_TX_BUFFER_SIZE / sizeof(uint32_t)]{};
};

namespace {

// ---- The built-in ad-hoc source: no domain manager, so no session, no sending ----

zapi_environment_t adhoc_get_zapi_environment(void *)
{
    return ZAPI_ENVIRONMENT__STANDALONE;
}

zapi_core_domain_info_t adhoc_get_current_domain(void *)
{
    return adhoc_domain_info();
}

zapi_core_zdm_connection_state_t adhoc_get_zdm_connection_state(void *)
{
    return ZAPI_CORE_ZDM_CONNECTION_STATE__DISCONNECTED;
}

kvo_error_t adhoc_get_domain_address(void *, kvo_bool_t, kvo_sockaddr_t *)
{
    // The address is left unwritten, so a caller must look at the result before using it.
    return KVO_ERR_NOTCONN;
}

zapi_component_id_t adhoc_get_base_component_id(void *)
{
    return ZDP_DOMAIN_ROUTING_COMPONENT__ROUTER;
}

uint16_t adhoc_get_max_num_component_ids(void *)
{
    return 0;
}

kvo_error_t adhoc_send_packet(void *, const void *, size_t)
{
    // An error rather than a silent success, so a sender learns that the packet went nowhere.
    return KVO_ERR_INVALIDSTATE;
}

// Filled by position, so the order must follow the members of zapi_domain_source_t. The context
// can be null because none of these functions reads it.
const zapi_domain_source_t k_adhoc_source = {
    nullptr,
    adhoc_get_zapi_environment,
    adhoc_get_current_domain,
    adhoc_get_zdm_connection_state,
    adhoc_get_domain_address,
    adhoc_get_base_component_id,
    adhoc_get_max_num_component_ids,
    adhoc_send_packet,
};

// A source's missing operations answer as the ad-hoc source does.
zapi_domain_source_t completed(const zapi_domain_source_t &s)
{
    zapi_domain_source_t out = s;
    if (!out.get_zapi_environment)
        out.get_zapi_environment = adhoc_get_zapi_environment;
    if (!out.get_current_domain)
        out.get_current_domain = adhoc_get_current_domain;
    if (!out.get_zdm_connection_state)
        out.get_zdm_connection_state = adhoc_get_zdm_connection_state;
    if (!out.get_domain_address)
        out.get_domain_address = adhoc_get_domain_address;
    if (!out.get_base_component_id)
        out.get_base_component_id = adhoc_get_base_component_id;
    if (!out.get_max_num_component_ids)
        out.get_max_num_component_ids = adhoc_get_max_num_component_ids;
    if (!out.send_packet)
        out.send_packet = adhoc_send_packet;
    return out;
}

// ---- Core context ----

zapi_environment_t zapi_get_zapi_environment_cb(void *context)
{
    auto *z = static_cast<zapi_t *>(context);
    // No instance answers NONE, which keeps it apart from an instance without a manager, where the
    // ad-hoc source answers STANDALONE.
    return z ? z->source.get_zapi_environment(z->source.context) : ZAPI_ENVIRONMENT__NONE;
}

zapi_zdp_demux_t *zapi_get_zdp_demux_cb(void *context)
{
    auto *z = static_cast<zapi_t *>(context);
    return z ? z->demux : nullptr;
}

// For the ad-hoc domain the built-in record replaces the source's whole answer, so policies that a
// source sends along with that UUID have no effect. For other domains, domain policy bits unknown
// to the core are masked off, while the access policy passes as given.
zapi_core_domain_info_t zapi_get_active_domain_info_cb(void *context)
{
    auto *z = static_cast<zapi_t *>(context);
    zapi_core_domain_info_t info = z ? z->source.get_current_domain(z->source.context) : adhoc_domain_info();
    if (is_adhoc(info.uuid))
        return adhoc_domain_info();
    info.domain_policy &= ZAPI_CORE_DOMAIN_POLICY_FLAGS__ALL;
    return info;
}

kvo_error_t zapi_get_domain_address_cb(void *context, kvo_bool_t remote, kvo_sockaddr_t *address)
{
    auto *z = static_cast<zapi_t *>(context);
    return z ? z->source.get_domain_address(z->source.context, remote, address)
             : kvo_error_t(KVO_ERR_NOTCONN);
}

// Reduces the source's answer to two values: whatever is not CONNECTED counts as DISCONNECTED.
zapi_core_zdm_connection_state_t zapi_get_zdm_connection_state_cb(void *context)
{
    auto *z = static_cast<zapi_t *>(context);
    if (z &&
        z->source.get_zdm_connection_state(z->source.context) == ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED)
        return ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED;
    return ZAPI_CORE_ZDM_CONNECTION_STATE__DISCONNECTED;
}

// ---- Demultiplexer callbacks ----

zapi_zdp_component_t *zapi_get_component_by_id(void *context, zapi_component_id_t id)
{
    auto *z = static_cast<zapi_t *>(context);
    zapi_component_t *c = z ? zapi_core_component_with_id(&z->core, id) : nullptr;
    return zapi_component_get_zdp_component(c);
}

// Looks the source up at each send, so a source set later takes effect with the next packet and
// the demultiplexer needs no new callback.
kvo_error_t zapi_on_send_packet(void *context, const void *packet, size_t len)
{
    auto *z = static_cast<zapi_t *>(context);
    if (!z)
        return KVO_ERR_NOTSUPPORTED;
    return z->source.send_packet(z->source.context, packet, len);
}

// Runs from the loop's deferred callbacks, after the code that began a packet has had its chance
// to send it. A cause other than FIRED returns before the instance is touched.
void zapi_tx_sweep(kvo_event_cause_t cause, kvo_event_loop_t *, kvo_postproc_event_id_t, void *user)
{
    if (cause != KVO_EVENT_CAUSE_FIRED)
        return;
    auto *z = static_cast<zapi_t *>(user);
    // Cleared first, so that the next packet can queue a new sweep whatever the discard below
    // returns.
    z->tx_sweep.pending = false;
    zapi_component_id_t started_by = 0;
    // Only a successful discard is worth a warning, as it names the component that left its packet
    // behind; otherwise the sweep ends quietly.
    if (zapi_zdp_demux__discard_pending(z->demux, &started_by) == KVO_SUCCESS)
        kvo_log(z->core.env->log, KVO_LOGLEVEL_WARNING,
                "zapi: discarded an unsent device-protocol packet of component %u\n", unsigned(started_by));
}

// The demultiplexer's notice that a packet is pending. Several notices before the loop's next turn
// share one sweep. If queuing fails, pending stays false and the next notice tries again.
void zapi_on_tx_pending(void *context)
{
    auto *z = static_cast<zapi_t *>(context);
    if (z->tx_sweep.pending || !z->core.env || !z->core.env->events)
        return;
    if (kvo_event_loop_postproc_add(z->core.env->events, &z->tx_sweep.id, zapi_tx_sweep, z) == KVO_SUCCESS)
        z->tx_sweep.pending = true;
}

// Brings the core and the demultiplexer to the source's current component IDs; both must be set up
// before this is called.
void zapi_reset_component_ids(zapi_t *z)
{
    // Read before the new bounds go in, since the shift is the difference between the two. From
    // base 10 to 300 it is 290; from 300 back to 10 the cast turns -290 into 65246, and 300 plus
    // 65246 in 16 bits is 10 again.
    const zapi_component_id_t previous = z->core.component_id.base;
    const zapi_component_id_t base = z->source.get_base_component_id(z->source.context);
    zapi_core_set_component_id_bounds(&z->core, base, z->source.get_max_num_component_ids(z->source.context));
    if (base != previous)
        zapi_core_update_component_ids(&z->core, static_cast<uint16_t>(base - previous));
    zapi_zdp_demux__config_set_component_id(z->demux, base);
}

// ---- The domain handler as the instance's domain source ----

tarvo_domain_handler_t *handler_of(void *context)
{
    return static_cast<zapi_t *>(context)->domain_handler;
}

zapi_environment_t handler_get_zapi_environment(void *context)
{
    return tarvo_domain_handler_get_zapi_environment(handler_of(context));
}

// Gathers the domain from three separate handler calls. Both policies are copied bit for bit,
// which the static_assert on the flag pairs allows.
zapi_core_domain_info_t handler_get_current_domain(void *context)
{
    const tarvo_domain_handler_t *h = handler_of(context);
    zapi_core_domain_info_t info{};
    info.uuid = tarvo_domain_handler_get_current_domain_uuid(h);
    info.access_policy = tarvo_domain_handler_get_access_policy(h);
    info.domain_policy = tarvo_domain_handler_get_domain_policy(h);
    return info;
}

// Only the handler's CONNECTED state counts; each state on the way there or back reads as
// disconnected.
zapi_core_zdm_connection_state_t handler_get_zdm_connection_state(void *context)
{
    return tarvo_domain_handler_get_state(handler_of(context)) == ZDH_STATE_CONNECTED
               ? ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED
               : ZAPI_CORE_ZDM_CONNECTION_STATE__DISCONNECTED;
}

kvo_error_t handler_get_domain_address(void *context, kvo_bool_t remote, kvo_sockaddr_t *address)
{
    return tarvo_domain_handler_get_domain_address(handler_of(context), remote, address);
}

zapi_component_id_t handler_get_base_component_id(void *context)
{
    return tarvo_domain_handler_get_base_component_id(handler_of(context));
}

uint16_t handler_get_max_num_component_ids(void *context)
{
    return tarvo_domain_handler_get_max_num_component_ids(handler_of(context));
}

kvo_error_t handler_send_packet(void *context, const void *packet, size_t len)
{
    return tarvo_domain_handler_send_message(handler_of(context), packet, len);
}

// Wires both directions: the source lets the instance ask the handler, and the callbacks let the
// handler report packets, domain changes and connection changes. The source goes in only once the
// handler exists, so until then questions get ad-hoc answers; setting it re-reads the IDs and
// notifies the core.
kvo_error_t attach_domain_handler(zapi_t *z, const tarvo_domain_handler_config_t *config)
{
    zapi_domain_source_t source{};
    // The context is the instance and not the handler; handler_of fetches the handler from it on
    // each call.
    source.context = z;
    source.get_zapi_environment = handler_get_zapi_environment;
    source.get_current_domain = handler_get_current_domain;
    source.get_zdm_connection_state = handler_get_zdm_connection_state;
    source.get_domain_address = handler_get_domain_address;
    source.get_base_component_id = handler_get_base_component_id;
    source.get_max_num_component_ids = handler_get_max_num_component_ids;
    source.send_packet = handler_send_packet;
    zdh_zapi_callbacks_t callbacks{zapi_process_inbound_packet, zapi_on_active_domain_changed,
                                   zapi_on_zdm_connection_changed};
    kvo_error_t err = tarvo_domain_handler_new(z, &callbacks, config, &z->domain_handler);
    if (err != KVO_SUCCESS)
        return err;
    return zapi_set_domain_source(z, &source);
}

// Steps shared by both ways of creating an instance, on its environment.
kvo_error_t assemble(zapi_t *z, kvo_env_t *env, const tarvo_domain_handler_config_t *config)
{
    zapi_core_context_t cx{};
    cx.context = z;
    cx.get_zapi_environment = zapi_get_zapi_environment_cb;
    cx.get_zdp_demux = zapi_get_zdp_demux_cb;
    cx.get_active_domain_info = zapi_get_active_domain_info_cb;
    cx.get_domain_address = zapi_get_domain_address_cb;
    cx.get_zdm_connection_state = zapi_get_zdm_connection_state_cb;
    // Must come before the core is initialised and the IDs are reset, because the context
    // callbacks call through the source without checking its pointers.
    z->source = k_adhoc_source;

    kvo_error_t err = zapi_core_initialise(&z->core, env, &cx);
    if (err != KVO_SUCCESS)
        return err;
    // Gives the environment a loop if it had none; without one, zapi_on_tx_pending would never
    // queue a sweep.
    err = tarvo_runtime_new(env, &z->runtime);
    if (err != KVO_SUCCESS)
        return err;
    z->demux = zapi_zdp_demux__alloc();
    if (!z->demux)
        return KVO_ERR_NOMEMORY;
    err = zapi_zdp_demux__init(z->demux, z->tx_buffer, sizeof z->tx_buffer);
    if (err != KVO_SUCCESS)
        return err;
    zapi_reset_component_ids(z);
    zapi_zdp_demux__set_get_component(z->demux, zapi_get_component_by_id, nullptr, z);
    zapi_zdp_demux__set_on_send_packet(z->demux, zapi_on_send_packet, z);
    zapi_zdp_demux__set_on_tx_pending(z->demux, zapi_on_tx_pending, z);
    // Comes last because the handler can deliver packets and events into the instance, which need
    // the core, the runtime and the demultiplexer in place. On any failure nothing is undone here:
    // the callers run teardown.
    return attach_domain_handler(z, config);
}

// Takes apart a complete instance or one whose creation stopped halfway; members not reached yet
// still hold their null initialisers.
void teardown(zapi_t *z)
{
    if (z->core.env) {
        const uint32_t left = zapi_core_num_components(&z->core);
        // Components belong to their owners, so leftovers are detached and not deleted, and the
        // log tells the application that its order of deletion was wrong.
        if (left) {
            kvo_log(
                z->core.env->log, KVO_LOGLEVEL_CRITICAL,
                "zapi_delete: %u component(s) still registered; deleting their owners first is required\n",
                unsigned(left));
            zapi_core_detach_components(&z->core);
        }
        // The queued sweep carries a pointer to this instance, and a caller's loop may outlive it.
        // Left in place, it would fire on freed memory.
        if (z->tx_sweep.pending && z->core.env->events)
            kvo_event_loop_postproc_remove(z->core.env->events, z->tx_sweep.id, zapi_tx_sweep, z);
    }
    zapi_zdp_demux__free(z->demux);
    z->demux = nullptr;
    tarvo_domain_handler_delete(z->domain_handler);
    z->domain_handler = nullptr;
    if (z->runtime)
        tarvo_runtime_delete(z->runtime);
    z->runtime = nullptr;
    zapi_core_terminate(&z->core);
    // The environment goes after everything that uses its loop or log; deleting the runtime, for
    // one, may still unhook a callback from the loop. The local one is deleted, while the global
    // one is released to match kvo_env_setup_zapi. For zapi_new_env both are null.
    if (z->local_env)
        kvo_env_delete(z->local_env);
    if (z->global_env)
        kvo_env_release(z->global_env);
    delete z;
}

} // namespace

extern "C" kvo_error_t zapi_new(zapi_t **pzapi)
{
    return zapi_new_config(nullptr, pzapi);
}

// Creates an instance on an environment of its own. A null configuration is passed on to the
// handler as null. The configuration is not freed here and remains the caller's to delete. The
// output pointer is null unless the call succeeds.
extern "C" kvo_error_t zapi_new_config(const zapi_config_t *config, zapi_t **pzapi)
{
    if (!pzapi)
        return KVO_ERR_INVALIDPARAMETER;
    *pzapi = nullptr;
    auto *z = new (std::nothrow) zapi_t;
    if (!z)
        return KVO_ERR_NOMEMORY;
    kvo_error_t err = kvo_env_setup_zapi(&z->global_env);
    if (err != KVO_SUCCESS) {
        // Keeps teardown from releasing an environment whose setup failed.
        z->global_env = nullptr;
        teardown(z);
        return err;
    }
    err = kvo_env_new(KVO_ENV_ADOPT_LOG | KVO_ENV_ADOPT_EVENTS, &z->local_env);
    if (err != KVO_SUCCESS) {
        z->local_env = nullptr;
        teardown(z);
        return err;
    }
    // Lets the loop's own waits hear descriptors above 1023; the answer does not matter.
    kvo_event_loop_sockets__use_poll(z->local_env->events);
    err = assemble(z, z->local_env, config ? config->domain_handler : nullptr);
    if (err != KVO_SUCCESS) {
        teardown(z);
        return err;
    }
    *pzapi = z;
    return KVO_SUCCESS;
}

// Builds the instance on the caller's environment, which must outlive it and is not freed with it.
// An environment without a loop gains one that stays after the instance is gone.
extern "C" kvo_error_t zapi_new_env(kvo_env_t *env, zapi_t **pzapi)
{
    if (!pzapi)
        return KVO_ERR_INVALIDPARAMETER;
    *pzapi = nullptr;
    if (!env)
        return KVO_ERR_INVALIDPARAMETER;
    auto *z = new (std::nothrow) zapi_t;
    if (!z)
        return KVO_ERR_NOMEMORY;
    kvo_error_t err = assemble(z, env, nullptr);
    if (err != KVO_SUCCESS) {
        teardown(z);
        return err;
    }
    *pzapi = z;
    return KVO_SUCCESS;
}

extern "C" void zapi_delete(zapi_t *zapi)
{
    if (zapi)
        teardown(zapi);
}

// Does the same as zapi_delete: teardown tells the two kinds of instance apart by their
// environment members, not by the function called.
extern "C" void zapi_delete_env(zapi_t *zapi)
{
    if (zapi)
        teardown(zapi);
}

extern "C" kvo_env_t *zapi_get_env(const zapi_t *zapi)
{
    return zapi ? zapi->core.env : nullptr;
}

// Like the getters around it, returns something that belongs to the instance: it is valid until
// the instance is deleted and must not be freed by the caller.
extern "C" zapi_core_t *zapi_get_core(zapi_t *zapi)
{
    return zapi ? &zapi->core : nullptr;
}

extern "C" zapi_zdp_demux_t *zapi_get_zdp_demux(const zapi_t *zapi)
{
    return zapi ? zapi->demux : nullptr;
}

extern "C" tarvo_runtime_t *zapi_get_runtime(const zapi_t *zapi)
{
    return zapi ? zapi->runtime : nullptr;
}

extern "C" tarvo_domain_handler_t *zapi_get_domain_handler(const zapi_t *zapi)
{
    return zapi ? zapi->domain_handler : nullptr;
}

extern "C" zapi_environment_t zapi_get_zapi_environment(const zapi_t *zapi)
{
    return zapi_get_zapi_environment_cb(const_cast<zapi_t *>(zapi));
}

// Copies the struct, so the caller's may go away, but its context must stay valid while the source
// is installed. Null brings back the ad-hoc source. The IDs are reset before the core is notified,
// so whoever reacts already finds the new ones.
extern "C" kvo_error_t zapi_set_domain_source(zapi_t *zapi, const zapi_domain_source_t *source)
{
    if (!zapi)
        return KVO_ERR_INVALIDPARAMETER;
    zapi->source = source ? completed(*source) : k_adhoc_source;
    zapi_reset_component_ids(zapi);
    zapi_core_on_active_domain_changed(&zapi->core);
    zapi_core_on_zdm_connection_state_changed(&zapi->core);
    return KVO_SUCCESS;
}

// Leaves the component IDs as they are; only a connection change or a new source makes the
// instance read them again.
extern "C" void zapi_on_active_domain_changed(zapi_t *zapi)
{
    if (zapi)
        zapi_core_on_active_domain_changed(&zapi->core);
}

// The source's component ID range can differ once the connection changes, so the IDs are read
// again before the core is told.
extern "C" void zapi_on_zdm_connection_changed(zapi_t *zapi)
{
    if (!zapi)
        return;
    zapi_reset_component_ids(zapi);
    zapi_core_on_zdm_connection_state_changed(&zapi->core);
}

// Entry point for packets received by the domain handler. A packet whose header cannot be read is
// refused here with the parser's error and does not reach the demultiplexer.
extern "C" kvo_error_t zapi_process_inbound_packet(zapi_t *zapi, const uint32_t *packet, size_t len)
{
    if (!zapi || !packet)
        return KVO_ERR_INVALIDPARAMETER;
    zdp_packet_read_info_t info;
    kvo_error_t err = zdp_packet_init_read(&info, packet, len);
    if (err != KVO_SUCCESS)
        return err;
    return zapi_zdp_demux__process_inbound_packet(zapi->demux, &info);
}

extern "C" zapi_config_t *zapi_config_new(void)
{
    auto *config = new (std::nothrow) zapi_config_t{};
    if (!config)
        return nullptr;
    config->domain_handler = tarvo_domain_handler_config_new();
    if (!config->domain_handler) {
        delete config;
        return nullptr;
    }
    return config;
}

extern "C" void zapi_config_delete(zapi_config_t *config)
{
    if (!config)
        return;
    tarvo_domain_handler_config_delete(config->domain_handler);
    delete config;
}

// The result still belongs to the configuration. Deleting it separately would make
// zapi_config_delete free it a second time.
extern "C" tarvo_domain_handler_config_t *zapi_config_get_domain_handler_config(zapi_config_t *config)
{
    return config ? config->domain_handler : nullptr;
}

// All fields start at zero except the keepalive interval, which gets its default.
extern "C" tarvo_domain_handler_config_t *tarvo_domain_handler_config_new(void)
{
    auto *config = new (std::nothrow) tarvo_domain_handler_config_t{};
    if (config)
        config->keepalive_interval_s = TARVO_DOMAIN_HANDLER_DEFAULT_KEEPALIVE_INTERVAL_S;
    return config;
}

extern "C" void tarvo_domain_handler_config_delete(tarvo_domain_handler_config_t *config)
{
    delete config;
}

// This and the three functions below return string literals, valid for the whole run and not to be
// freed.
extern "C" const char *zapi_version_info__platform_str(void)
{
    return "armv7";
}

extern "C" const char *zapi_version_info__variant_str(void)
{
    return "STANDALONE";
}

extern "C" const char *zapi_version_info__version_str(void)
{
    return "4.9.1.3";
}

extern "C" const char *zapi_version_info__timestamp_str(void)
{
    // The compiler fills in the moment this source was compiled, so the text stays the same when
    // only other sources are rebuilt.
    return __DATE__ " " __TIME__;
}
