/* The conmon client core: configuration, creation and deletion, request handles, domain mode and
 * readiness, component events, the local-disconnect cleanup and the lookups. */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "conmon_client_private.h"
#include "conmon_client_routing.h"
#include "tarvo_names.h"
#include "zapi.h"

namespace {

/* A request id: the handle's generation above 16 bits, its slot + 1 (or 0xFFFF for the session's
 * connection handle) below. Never null. */
constexpr uintptr_t kSlotBits = 16;
// In the low half this value also marks the connection handle, so a table slot has to stay below
// 0xFFFE or its slot + 1 would collide with that marker.
constexpr uintptr_t kSlotMask = 0xFFFF;
// The generation bits that survive the shift in encode_id: 0xFFFF where pointers have 32 bits, 48
// bits where they have 64. Lookups compare generations through this mask, because the bits above
// it are lost in the id.
constexpr uintptr_t kGenMask = UINTPTR_MAX >> kSlotBits;

// Packs slot and generation into one pointer-sized value that conmon_client_handle_for_id takes
// apart again. Slot 2 with generation 5 gives low = 3 and the id 0x50003. Adding 1 to the slot
// keeps the low half nonzero, so slot 0 cannot produce a null id.
conmon_client_request_id_t encode_id(const cc_req_handle_t *h)
{
    uintptr_t low = h->slot == CC_CONNECTION_SLOT ? kSlotMask : static_cast<uintptr_t>(h->slot) + 1;
    uintptr_t v = ((static_cast<uintptr_t>(h->generation) & kGenMask) << kSlotBits) | low;
    return reinterpret_cast<conmon_client_request_id_t>(v);
}

// Recognises the two special domain UUIDs: cc_update_message_params asks for all 0x00 and for all
// 0xFF.
bool all_bytes(const tarvo_domain_uuid_t &u, uint8_t b)
{
    for (uint8_t x : u.data) {
        if (x != b) {
            return false;
        }
    }
    return true;
}

// Both the device id and the process id have to match, so two processes on one device count as
// different instances.
bool same_instance(const conmon_instance_id_t *a, const conmon_instance_id_t *b)
{
    return std::memcmp(a->device_id.data, b->device_id.data, 8) == 0 && a->process_id == b->process_id;
}

// A length of 0 means the address was not filled in, so the family is looked at only after that
// test.
bool is_inet(const kvo_sockaddr_t &a)
{
    return a.len != 0 && a._.sa.sa_family == AF_INET;
}

// The path is probed at this moment and stored in the configuration. A server socket that appears
// later does not change the choice.
void set_default_server(conmon_client_config_t *config)
{
    kvo_sockaddr_init_unix(&config->server_address, cc_default_server_path());
}

} // namespace

// Accepts a path only if it is itself a socket owned by root or by the effective user. lstat does
// not follow a symbolic link, so a link fails the S_ISSOCK test even when it points at a socket. A
// null or missing path gives false.
bool cc_server_path_trusted(const char *path)
{
    struct stat st;
    if (path == nullptr || lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return false;
    }
    return st.st_uid == 0 || st.st_uid == geteuid();
}

// Tries the default path first, then the alternate one, and takes the first that
// cc_server_path_trusted accepts. The result is a constant and is not null.
const char *cc_default_server_path(void)
{
    if (cc_server_path_trusted(CONMON_SERVER_PATH_DEFAULT)) {
        return CONMON_SERVER_PATH_DEFAULT;
    }
    if (cc_server_path_trusted(CONMON_SERVER_PATH_ALTERNATE)) {
        return CONMON_SERVER_PATH_ALTERNATE;
    }
    // Neither path passed, for example because the server has not created its socket yet. The
    // default is returned all the same, so that a later connect has an address to try.
    return CONMON_SERVER_PATH_DEFAULT;
}

// Each channel type is a bit number in config.channels. The test against 32 comes first because
// shifting a 32-bit value by 32 or more is undefined. func is the caller's name and goes into the
// log line when the channel is off.
bool cc_channel_enabled(conmon_client_t *client, conmon_channel_type_t channel_type, const char *func)
{
    if (channel_type < 32 && (client->config.channels & (1u << channel_type)) != 0) {
        return true;
    }
    kvo_log(client->env->log, KVO_LOGLEVEL_ERROR, "%s: not initialised", func);
    return false;
}

// Takes a handle into use: the fields of the previous request are wiped and a new generation
// begins, so ids given out for the previous use no longer match in conmon_client_handle_for_id.
void cc_handle_activate(cc_req_handle_t *handle, bool local)
{
    handle->active = true;
    handle->local = local;
    handle->context = nullptr;
    handle->callback = nullptr;
    handle->ipc.seqnum = 0;
    handle->ipc.opcode = 0;
    handle->zdp.request_id = 0;
    ++handle->generation;
    // Skips generations whose visible bits are all zero. With 32-bit pointers, 0xFFFF is followed
    // by 0x10000, which masks to 0, so the count restarts at 1. A handle fresh from the zeroed
    // table has generation 0 and gets 1 on first use.
    if ((handle->generation & kGenMask) == 0) {
        handle->generation = 1;
    }
}

// Does nothing when no flag is set, so callers can collect flags and call this unconditionally.
// The event is a local variable, so the callback must not keep its address after returning. The
// callback may delete the client, so callers that go on using it have to be between
// conmon_client_dispatch_begin and conmon_client_dispatch_end.
void cc_fire_event(conmon_client_t *client, conmon_client_event_flags_t flags)
{
    if (flags != 0 && client->event_fn != nullptr) {
        conmon_client_event_t event{client, flags};
        client->event_fn(&event);
    }
}

// Derives the domain mode from the component's domain UUID, and the maximum body size from the
// mode. Run it before cc_update_ready, which reads the mode stored here. flags may be null when no
// event is to be sent, as during creation.
void cc_update_message_params(conmon_client_t *client, conmon_client_event_flags_t *flags)
{
    // A client without a component has no domain of its own to ask for and counts as ad hoc.
    conmon_client_domain_mode_t mode = CONMON_CLIENT_DOMAIN_MODE__ADHOC;
    if (client->component.component != nullptr) {
        tarvo_domain_uuid_t uuid = zapi_component_get_domain_uuid(client->component.component);
        // All bytes 0x00 means no domain, all bytes 0xFF means ad hoc, and any other value is the
        // UUID of a managed domain.
        mode = all_bytes(uuid, 0)      ? CONMON_CLIENT_DOMAIN_MODE__NONE
               : all_bytes(uuid, 0xFF) ? CONMON_CLIENT_DOMAIN_MODE__ADHOC
                                       : CONMON_CLIENT_DOMAIN_MODE__MANAGED;
    }
    client->params.mode = mode;
    size_t size = mode == CONMON_CLIENT_DOMAIN_MODE__MANAGED ? CONMON_CLIENT_MANAGED_MAX_BODY_SIZE
                                                             : CONMON_MESSAGE_MAX_BODY_SIZE;
    // Compared before the new size is stored, so the flag is raised only on a real change and a
    // second call in the same event adds nothing.
    if (size != client->params.msg_size.control && flags != nullptr) {
        *flags |= CONMON_CLIENT_EVENT_FLAG__MAX_BODY_SIZE_CHANGED;
    }
    client->params.msg_size.control = size;
}

// Recomputes both readiness states, adds a flag for each one that differs from the stored value,
// then stores them. Unlike in cc_update_message_params, flags must not be null here. Flags already
// set by the caller are kept.
void cc_update_ready(conmon_client_t *client, conmon_client_event_flags_t *flags)
{
    conmon_client_domain_mode_t mode = client->params.mode;
    // Local readiness needs both the server connection and a domain: a connected client whose mode
    // is NONE is not ready.
    bool local_ready = conmon_client_local_get_state(client->local) == CONMON_CLIENT_CONNECTED &&
                       mode != CONMON_CLIENT_DOMAIN_MODE__NONE;
    bool remote_ready = false;
    zapi_component_t *c = client->component.component;
    // While the component is changing domains, remote readiness stays false in every mode.
    // Otherwise ad hoc mode follows local readiness, while managed mode depends on the ZDM
    // connection alone and can be ready without the local server.
    if (c == nullptr || !zapi_component_is_domain_changing(c)) {
        if (mode == CONMON_CLIENT_DOMAIN_MODE__ADHOC) {
            remote_ready = local_ready;
        } else if (mode == CONMON_CLIENT_DOMAIN_MODE__MANAGED) {
            remote_ready =
                zapi_component_get_zdm_connection_state(c) == ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED;
        }
    }
    // The comparisons need the old values, so the two assignments below have to come after both
    // tests.
    if (local_ready != client->local_ready) {
        *flags |= CONMON_CLIENT_EVENT_FLAG__LOCAL_READY_CHANGED;
    }
    if (remote_ready != client->remote_ready) {
        *flags |= CONMON_CLIENT_EVENT_FLAG__REMOTE_READY_CHANGED;
    }
    client->local_ready = local_ready;
    client->remote_ready = remote_ready;
}

namespace {

// Forgets what was set up for receiving from other devices: the RX monitoring callbacks, the
// global subscription marks and the subscription table. The control channel's handler is left
// alone, and so are the TX callbacks, which conmon_client_on_local_disconnected clears.
void cleanup_remote_configuration(conmon_client_t *client)
{
    for (unsigned t = 0; t < CONMON_NUM_CHANNELS; ++t) {
        if (t != CONMON_CHANNEL_TYPE_CONTROL) {
            client->callbacks[t][CONMON_CHANNEL_DIRECTION_RX].monitoring = nullptr;
            client->global_rx_subscriptions[t] = false;
        }
    }
    conmon_client_subscriptions_clear(client->rx_subscriptions);
}

// Frees a client in any stage of construction, which is why create_common starts from a zeroed
// object. Call it only when no dispatch is running; conmon_client_delete and
// conmon_client_dispatch_end see to that.
void free_client(conmon_client_t *client)
{
    // The connection is closed first, while the handle table, subscriptions and channels that
    // conmon_client_on_local_disconnected works on still exist.
    if (client->local != nullptr) {
        conmon_client_local_disconnect(client->local);
    }
    delete[] client->req_handles;
    conmon_client_subscriptions_delete(client->rx_subscriptions);
    conmon_client_subscriptions_delete(client->tx_metering_subscriptions);
    conmon_client_channels_delete(client);
    conmon_client_domain_delete(client->domain);
    // The ad hoc path was created on top of client->local, so it is deleted before it.
    conmon_client_adhoc_delete(client->adhoc);
    conmon_client_local_delete(client->local);
    if (client->component.component != nullptr) {
        // A component the client made is deleted with it. One supplied by the caller stays theirs
        // and only loses its callbacks, so that it no longer refers to the freed client.
        if (client->component.local) {
            zapi_component_delete(client->component.component);
        } else {
            zapi_component_set_callbacks(client->component.component, nullptr, nullptr, nullptr);
        }
    }
    delete client;
}

// Turns a component event into changes of mode, paths and readiness, then reports them all to the
// application in one event. The dispatch bracket keeps the client alive if the application deletes
// it from a callback. conmon_client_dispatch_end may free it, so nothing may touch the client
// afterwards.
void on_component_event(zapi_component_t *component, const zapi_component_event_t *event)
{
    auto *client = static_cast<conmon_client_t *>(zapi_component_get_context(component));
    if (client == nullptr || client->delete_pending) {
        return;
    }
    conmon_client_dispatch_begin(client);
    conmon_client_event_flags_t flags = 0;
    switch (zapi_component_event_get_type(event)) {
    case ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGING: {
        // params.mode still describes the old domain here, because it is recomputed only by
        // cc_update_message_params, which this case does not call.
        bool leaving_adhoc = client->params.mode == CONMON_CLIENT_DOMAIN_MODE__ADHOC;
        flags = CONMON_CLIENT_EVENT_FLAG__DOMAIN_CHANGING;
        // The application hears about the change, along with any loss of readiness, before the
        // domain and ad hoc paths are told and the receive setup is dropped.
        cc_update_ready(client, &flags);
        cc_fire_event(client, flags);
        conmon_client_domain_on_domain_changing(client->domain);
        conmon_client_adhoc_on_domain_changing(client->adhoc, leaving_adhoc);
        cleanup_remote_configuration(client);
        // Returning here skips the common tail, so mode and body size keep their old values until
        // the ACTIVE_DOMAIN_CHANGED event.
        conmon_client_dispatch_end(client);
        return;
    }
    case ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGED:
        // The mode has to be recomputed before the channels are told about it. The repeat call in
        // the tail then finds the same size and leaves the flags as they are.
        cc_update_message_params(client, &flags);
        conmon_client_channels_on_mode(client, client->params.mode);
        conmon_client_domain_on_domain_changed(client->domain);
        conmon_client_adhoc_on_domain_changed(client->adhoc);
        flags |= CONMON_CLIENT_EVENT_FLAG__DOMAIN_CHANGED;
        break;
    case ZAPI_COMPONENT_EVENT_TYPE_ZDM_CONNECTION_CHANGED:
        // A new ZDM connection is passed on in any mode, but a lost one only in managed mode.
        // There the loss also drops the receive setup, so subscriptions have to be made again.
        if (zapi_component_get_zdm_connection_state(component) == ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED) {
            conmon_client_domain_on_zdm_connection(client->domain, true);
        } else if (client->params.mode == CONMON_CLIENT_DOMAIN_MODE__MANAGED) {
            conmon_client_domain_on_zdm_connection(client->domain, false);
            cleanup_remote_configuration(client);
        }
        flags |= CONMON_CLIENT_EVENT_FLAG__ZDM_CONNECTION_CHANGED;
        break;
    default:
        break;
    }
    // Common tail for every case but ACTIVE_DOMAIN_CHANGING. For an event type not handled above,
    // flags may still be 0 after these calls, and then cc_fire_event sends nothing.
    cc_update_message_params(client, &flags);
    cc_update_ready(client, &flags);
    cc_fire_event(client, flags);
    conmon_client_dispatch_end(client);
}

// Hands a received message to the domain path. Here the client arrives as the context argument,
// not through the component. Messages are dropped once deletion is pending.
void on_component_recv_msg(const zapi_zdp_component__on_recv_msg_t *msg, void *context)
{
    auto *client = static_cast<conmon_client_t *>(context);
    if (client == nullptr || client->delete_pending) {
        return;
    }
    conmon_client_dispatch_begin(client);
    conmon_client_domain_on_recv_msg(client->domain, msg);
    conmon_client_dispatch_end(client);
}

/* The common part of every creation; on failure nothing is left. */
kvo_error_t create_common(kvo_env_t *env, const conmon_client_config_t *config, conmon_client_t **out)
{
    // The braces zero the object. free_client depends on this, since a null pointer is how it
    // recognises a part that was not created.
    auto *client = new (std::nothrow) conmon_client_t{};
    if (client == nullptr) {
        return KVO_ERR_NOMEMORY;
    }
    client->env = env;
    // The configuration is copied, so the caller may free or reuse its own at once. The terminator
    // is forced because the caller may have filled the name in directly.
    client->config = *config;
    client->config.name[sizeof(conmon_name_t) - 1] = '\0';
    client->req_limit = CONMON_CLIENT_DEFAULT_REQUEST_LIMIT;
    // The local path comes first because the ad hoc path is built on it. After a failure each
    // later step is skipped, and the single cleanup below handles every case.
    kvo_error_t result = conmon_client_local_new(client, &client->local);
    if (result == KVO_SUCCESS) {
        result = conmon_client_adhoc_new(client, client->local, &client->adhoc);
    }
    if (result == KVO_SUCCESS) {
        // There is no component yet, so this sets ad hoc mode and its body size. attach_component
        // computes them again once there is a component.
        cc_update_message_params(client, nullptr);
        client->rx_subscriptions = conmon_client_subscriptions_new(CONMON_CLIENT_MAX_SUBSCRIPTIONS);
        client->tx_metering_subscriptions = conmon_client_subscriptions_new(CONMON_CLIENT_MAX_SUBSCRIPTIONS);
        if (client->rx_subscriptions == nullptr || client->tx_metering_subscriptions == nullptr) {
            result = KVO_ERR_NOMEMORY;
        }
    }
    if (result == KVO_SUCCESS) {
        result = conmon_client_channels_new(client);
    }
    if (result != KVO_SUCCESS) {
        free_client(client);
        return result;
    }
    *out = client;
    return KVO_SUCCESS;
}

/* Attaches a component (own or the caller's) and creates the domain path. */
kvo_error_t attach_component(conmon_client_t *client, zapi_core_t *core, zapi_component_t *component)
{
    // A null component asks for one to be made from core; otherwise core is not used. In both
    // branches the component is recorded in the client before a later step can fail, so the
    // caller's free_client either deletes it or detaches its callbacks.
    if (component == nullptr) {
        component = zapi_component_new(core, client, on_component_event, on_component_recv_msg);
        if (component == nullptr) {
            return KVO_ERR_NOMEMORY;
        }
        client->component.component = component;
        client->component.local = true;
        // The manual domain applies only to a component made here. A component supplied by the
        // caller keeps the domain it already has.
        if (client->config.manual_domain.enable) {
            zapi_component_set_domain(component, &client->config.manual_domain.uuid);
        }
    } else {
        client->component.component = component;
        client->component.local = false;
        kvo_error_t result =
            zapi_component_set_callbacks(component, client, on_component_event, on_component_recv_msg);
        if (result != KVO_SUCCESS) {
            return result;
        }
    }
    // The component's UUID decides the mode from here on, so mode and body size are refreshed
    // before the channels are told.
    cc_update_message_params(client, nullptr);
    conmon_client_channels_on_mode(client, client->params.mode);
    kvo_error_t result = conmon_client_domain_new(client, &client->domain);
    if (result != KVO_SUCCESS) {
        return result;
    }
    // Events are switched on last, because on_component_event passes client->domain on and that
    // has to exist by then. For a component supplied by the caller, the event setting is left
    // alone.
    if (client->component.local) {
        zapi_component_set_events_enable(component, true);
    }
    return KVO_SUCCESS;
}

// A client whose local path does not exist reports NO_CONNECTION.
conmon_client_state_t local_state(const conmon_client_t *client)
{
    return client->local != nullptr ? conmon_client_local_get_state(client->local)
                                    : CONMON_CLIENT_NO_CONNECTION;
}

// Gate for the getters of server data below: they return null unless the client exists and is
// connected right now.
bool connected(const conmon_client_t *client)
{
    return client != nullptr && local_state(client) == CONMON_CLIENT_CONNECTED;
}

} // namespace

extern "C" {

/* ---- Configuration ---- */

void conmon_client_config_init_defaults(conmon_client_config_t *config, const char *client_name)
{
    if (config == nullptr) {
        return;
    }
    // Zeroing first gives every field not set below a defined value. It also terminates the name:
    // strncpy copies at most one byte less than the field holds, so the last byte stays zero and a
    // longer name is cut.
    std::memset(config, 0, sizeof *config);
    if (client_name != nullptr) {
        std::strncpy(config->name, client_name, sizeof config->name - 1);
    }
    set_default_server(config);
    config->ipc_version = CONMON_IPC_VERSION_CURR;
    config->channels = CONMON_CHANNEL_FLAGS_DEFAULT;
    config->keepalive_interval_s = 3;
    config->keepalive_timeout_s = 10;
}

// Returns null when memory runs out. The caller owns the result and frees it with
// conmon_client_config_delete.
conmon_client_config_t *conmon_client_config_new(const char *client_name)
{
    auto *config = new (std::nothrow) conmon_client_config_t;
    if (config != nullptr) {
        conmon_client_config_init_defaults(config, client_name);
    }
    return config;
}

void conmon_client_config_delete(conmon_client_config_t *config)
{
    delete config;
}

// Returns from the enclosing function, so it works only where the parameter is called config and
// the return type is kvo_error_t.
#define CC_CONFIG_CHECK()                                                                                    \
    if (config == nullptr) {                                                                                 \
        return KVO_ERR_INVALIDPARAMETER;                                                                     \
    }

// A null name keeps the current one and still succeeds. The field is cleared before copying, so no
// tail of a longer old name remains, and a name that does not fit is cut.
kvo_error_t conmon_client_config_set_name(conmon_client_config_t *config, const char *name)
{
    CC_CONFIG_CHECK();
    if (name != nullptr) {
        std::memset(config->name, 0, sizeof config->name);
        std::strncpy(config->name, name, sizeof config->name - 1);
    }
    return KVO_SUCCESS;
}

// Sets or clears one flag and keeps the others. With channels 0x5 and flag 0x2, enabling gives
// 0x7, and disabling again gives 0x5.
static kvo_error_t set_channel_flag(conmon_client_config_t *config, uint32_t flag, kvo_bool_t enabled)
{
    CC_CONFIG_CHECK();
    config->channels = enabled ? (config->channels | flag) : (config->channels & ~flag);
    return KVO_SUCCESS;
}

kvo_error_t conmon_client_config_set_metering_channel_enabled(conmon_client_config_t *config,
                                                              kvo_bool_t enabled)
{
    return set_channel_flag(config, CONMON_CHANNEL_FLAG_METERING, enabled);
}

kvo_error_t conmon_client_config_allow_metering_channel_init_failure(conmon_client_config_t *config,
                                                                     kvo_bool_t allow)
{
    CC_CONFIG_CHECK();
    config->proceed_if_unable_to_open_metering_port = allow;
    return KVO_SUCCESS;
}

kvo_error_t conmon_client_config_set_metering_channel_port(conmon_client_config_t *config, uint16_t port)
{
    CC_CONFIG_CHECK();
    config->metering_port = port;
    return KVO_SUCCESS;
}

kvo_error_t conmon_client_config_set_serial_channel_enabled(conmon_client_config_t *config,
                                                            kvo_bool_t enabled)
{
    return set_channel_flag(config, CONMON_CHANNEL_FLAG_SERIAL, enabled);
}

kvo_error_t conmon_client_config_set_vendor_broadcast_channel_enabled(conmon_client_config_t *config,
                                                                      kvo_bool_t enabled)
{
    return set_channel_flag(config, CONMON_CHANNEL_FLAG_VENDOR_BROADCAST, enabled);
}

kvo_error_t conmon_client_config_set_vendor_broadcast_channel_address(conmon_client_config_t *config,
                                                                      kvo_inaddr_t address)
{
    CC_CONFIG_CHECK();
    config->vendor_broadcast_address = address;
    return KVO_SUCCESS;
}

kvo_error_t conmon_client_config_set_max_metering_packets_per_process(conmon_client_config_t *config,
                                                                      uint32_t max)
{
    // Packet limits are held per channel type, so this one leaves the serial and vendor broadcast
    // limits as they are.
    CC_CONFIG_CHECK();
    config->max_packets_per_process[CONMON_CHANNEL_TYPE_METERING] = max;
    return KVO_SUCCESS;
}

kvo_error_t conmon_client_config_set_max_serial_packets_per_process(conmon_client_config_t *config,
                                                                    uint32_t max)
{
    CC_CONFIG_CHECK();
    config->max_packets_per_process[CONMON_CHANNEL_TYPE_SERIAL] = max;
    return KVO_SUCCESS;
}

kvo_error_t conmon_client_config_set_max_vendor_broadcast_packets_per_process(conmon_client_config_t *config,
                                                                              uint32_t max)
{
    CC_CONFIG_CHECK();
    config->max_packets_per_process[CONMON_CHANNEL_TYPE_VENDOR_BROADCAST] = max;
    return KVO_SUCCESS;
}

// Affects only clients created from this configuration afterwards. An existing client has its own
// copy, which conmon_client_set_config_ipc_version changes.
kvo_error_t conmon_client_config_set_ipc_version(conmon_client_config_t *config, uint16_t version)
{
    CC_CONFIG_CHECK();
    config->ipc_version = version;
    return KVO_SUCCESS;
}

kvo_error_t conmon_client_config_set_keepalive_interval(conmon_client_config_t *config, uint16_t seconds)
{
    CC_CONFIG_CHECK();
    config->keepalive_interval_s = seconds;
    return KVO_SUCCESS;
}

kvo_error_t conmon_client_config_set_keepalive_timeout(conmon_client_config_t *config, uint16_t seconds)
{
    CC_CONFIG_CHECK();
    config->keepalive_timeout_s = seconds;
    return KVO_SUCCESS;
}

// A null address goes back to the default server and probes the socket paths again. Any other
// address is copied in whole.
kvo_error_t conmon_client_config_set_server_address(conmon_client_config_t *config,
                                                    const kvo_sockaddr_t *address)
{
    CC_CONFIG_CHECK();
    if (address == nullptr) {
        set_default_server(config);
    } else {
        config->server_address = *address;
    }
    return KVO_SUCCESS;
}

// A null or empty path, or one that kvo_sockaddr_init_unix rejects, is replaced by the fixed
// default path without probing the alternate one. The result is still success, so it does not tell
// the caller which path is in use.
kvo_error_t conmon_client_config_set_server_unix_path(conmon_client_config_t *config, const char *path)
{
    CC_CONFIG_CHECK();
    if (path == nullptr || path[0] == '\0' ||
        kvo_sockaddr_init_unix(&config->server_address, path) != KVO_SUCCESS) {
        kvo_sockaddr_init_unix(&config->server_address, CONMON_SERVER_PATH_DEFAULT);
    }
    return KVO_SUCCESS;
}

// Keeps the port if the address is already IPv4, and otherwise starts with port 0. Set the host
// before the port: while the address is still a Unix path, conmon_client_config_set_server_port
// has nothing to store the port in.
kvo_error_t conmon_client_config_set_server_host_ipv4(conmon_client_config_t *config, kvo_inaddr_t host)
{
    CC_CONFIG_CHECK();
    uint16_t port = is_inet(config->server_address) ? kvo_sockaddr_port(&config->server_address) : 0;
    return kvo_sockaddr_init_inaddr(&config->server_address, host, port);
}

kvo_error_t conmon_client_config_set_server_port(conmon_client_config_t *config, uint16_t port)
{
    CC_CONFIG_CHECK();
    // With a Unix path there is no port to set, so the call changes nothing and still reports
    // success.
    if (is_inet(config->server_address)) {
        return kvo_sockaddr_set_port(&config->server_address, port);
    }
    return KVO_SUCCESS;
}

/* ---- Creation and deletion ---- */

kvo_error_t conmon_client_new_zapi(zapi_t *zapi, const conmon_client_config_t *config,
                                   conmon_client_t **client)
{
    if (zapi == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_env_t *env = zapi_get_env(zapi);
    // The core is found through the environment, and it has to offer get_zapi_environment. Without
    // either, creation fails with INVALIDDATA before *client has been written.
    zapi_core_t *core = env != nullptr ? kvo_env_get_zapi_core(env) : nullptr;
    if (core == nullptr || core->context.get_zapi_environment == nullptr) {
        return KVO_ERR_INVALIDDATA;
    }
    zapi_environment_t kind = core->context.get_zapi_environment(core->context.context);
    // Only environment kinds 1 and 2 can have a client created this way.
    if (kind != 1 && kind != 2) {
        return KVO_ERR_INVALIDDATA;
    }
    // These arguments are checked after the environment, so a null config in an unsuitable
    // environment reports INVALIDDATA. From here on a failure leaves *client null.
    if (config == nullptr || client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *client = nullptr;
    conmon_client_t *c = nullptr;
    kvo_error_t result = create_common(env, config, &c);
    if (result != KVO_SUCCESS) {
        return result;
    }
    result = attach_component(c, core, nullptr);
    // create_common cleans up after its own failures. Once it has succeeded the client belongs to
    // this function, so a failed attach has to free it here.
    if (result != KVO_SUCCESS) {
        free_client(c);
        return result;
    }
    *client = c;
    return KVO_SUCCESS;
}

kvo_error_t conmon_client_new_config(kvo_env_t *env, const conmon_client_config_t *config,
                                     conmon_client_t **client)
{
    if (env == nullptr || config == nullptr || client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *client = nullptr;
    conmon_client_t *c = nullptr;
    kvo_error_t result = create_common(env, config, &c);
    if (result != KVO_SUCCESS) {
        return result;
    }
    // An environment without a core is allowed. The client then has no component: it stays in ad
    // hoc mode and conmon_client_set_domain answers NOTSUPPORTED.
    zapi_core_t *core = kvo_env_get_zapi_core(env);
    if (core != nullptr) {
        result = attach_component(c, core, nullptr);
        if (result != KVO_SUCCESS) {
            free_client(c);
            return result;
        }
    }
    *client = c;
    return KVO_SUCCESS;
}

kvo_error_t conmon_client_new(kvo_env_t *env, conmon_client_t **client, const char *client_name)
{
    // A local configuration is enough, because create_common copies it into the client.
    conmon_client_config_t config;
    conmon_client_config_init_defaults(&config, client_name);
    return conmon_client_new_config(env, &config, client);
}

kvo_error_t conmon_client_new_extended(kvo_env_t *env, const char *client_name,
                                       const kvo_sockaddr_t *server_address, uint16_t ipc_version,
                                       conmon_client_t **client)
{
    conmon_client_config_t config;
    conmon_client_config_init_defaults(&config, client_name);
    // Without an address the default server chosen by the line above stays in place.
    if (server_address != nullptr) {
        config.server_address = *server_address;
    }
    config.ipc_version = ipc_version;
    return conmon_client_new_config(env, &config, client);
}

kvo_error_t conmon_client_new_with_component(kvo_env_t *env, zapi_component_t *component,
                                             const conmon_client_config_t *config, conmon_client_t **client)
{
    if (env == nullptr || component == nullptr || config == nullptr || client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *client = nullptr;
    conmon_client_t *c = nullptr;
    kvo_error_t result = create_common(env, config, &c);
    if (result != KVO_SUCCESS) {
        return result;
    }
    // No core is needed because the component already exists. It has to outlive the client, since
    // free_client calls it to remove the callbacks.
    result = attach_component(c, nullptr, component);
    if (result != KVO_SUCCESS) {
        free_client(c);
        return result;
    }
    *client = c;
    return KVO_SUCCESS;
}

// May be called from inside a callback. The callbacks are cleared at once, but while a dispatch is
// running the memory is freed only when the outermost conmon_client_dispatch_end is reached.
kvo_error_t conmon_client_delete(conmon_client_t *client)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // A repeated call before the delayed free is harmless and reports success.
    if (client->delete_pending) {
        return KVO_SUCCESS;
    }
    /* Nothing of the application is called from here on. */
    client->event_fn = nullptr;
    client->sockets_changed = nullptr;
    client->connection_state_changed = nullptr;
    client->networks_changed = nullptr;
    client->tarvo_device_name_changed = nullptr;
    client->dns_domain_name_changed = nullptr;
    client->subscriptions_changed = nullptr;
    std::memset(client->callbacks, 0, sizeof client->callbacks);
    // Open requests keep their handles but lose their callbacks, and conmon_client_fire_response
    // skips a handle without one. The table is null until the first connect.
    for (uint32_t i = 0; client->req_handles != nullptr && i < client->req_limit; ++i) {
        client->req_handles[i].callback = nullptr;
    }
    // Code further up the call stack is still using the client, so it is only marked. The mark
    // also makes the component callbacks and the callback setters ignore it from now on.
    if (client->dispatch_depth > 0) {
        client->delete_pending = true;
        return KVO_SUCCESS;
    }
    free_client(client);
    return KVO_SUCCESS;
}

// Marks the client as in use by a running call. Calls nest, and each needs its own
// conmon_client_dispatch_end.
void conmon_client_dispatch_begin(conmon_client_t *client)
{
    ++client->dispatch_depth;
}

// Returns false if the client has been freed or is about to be; the caller must then stop using
// it. If it is deleted at depth 2, the inner call drops the depth to 1 and returns false without
// freeing, and the outer call reaches 0 and frees it.
bool conmon_client_dispatch_end(conmon_client_t *client)
{
    if (--client->dispatch_depth == 0 && client->delete_pending) {
        free_client(client);
        return false;
    }
    return !client->delete_pending;
}

/* ---- Limits, context and callbacks ---- */

uint32_t conmon_client_request_limit(const conmon_client_t *client)
{
    return client != nullptr ? client->req_limit : 0;
}

uint32_t conmon_client_set_request_limit(conmon_client_t *client, uint32_t new_limit)
{
    if (client == nullptr) {
        return 0;
    }
    // The limit is fixed once conmon_client_pre_connect has allocated the table, because every
    // loop over the table uses it as the size. Zero is ignored and a value above the maximum is
    // reduced to it. The limit in force is returned, so callers should read the result.
    if (new_limit != 0 && client->req_handles == nullptr) {
        client->req_limit =
            new_limit < CONMON_CLIENT_MAX_REQUEST_LIMIT ? new_limit : CONMON_CLIENT_MAX_REQUEST_LIMIT;
    }
    return client->req_limit;
}

void conmon_client_set_context(conmon_client_t *client, void *context)
{
    if (client != nullptr) {
        client->context = context;
    }
}

void *conmon_client_context(const conmon_client_t *client)
{
    return client != nullptr ? client->context : nullptr;
}

// Defines a setter for one callback; passing null removes it. The delete_pending test keeps a
// callback running during deletion from bringing back what conmon_client_delete has cleared.
#define CC_SETTER(fn_name, member, type)                                                                     \
    void fn_name(conmon_client_t *client, type *fn)                                                          \
    {                                                                                                        \
        if (client != nullptr && !client->delete_pending) {                                                  \
            client->member = fn;                                                                             \
        }                                                                                                    \
    }

CC_SETTER(conmon_client_set_event_callback, event_fn, conmon_client_event_fn)
CC_SETTER(conmon_client_set_sockets_changed_callback, sockets_changed, conmon_client_sockets_changed_fn)
CC_SETTER(conmon_client_set_connection_state_changed_callback, connection_state_changed,
          conmon_client_connection_state_changed_fn)
CC_SETTER(conmon_client_set_networks_changed_callback, networks_changed,
          conmon_client_handle_networks_changed_fn)
CC_SETTER(conmon_client_set_tarvo_device_name_changed_callback, tarvo_device_name_changed,
          conmon_client_handle_tarvo_device_name_changed_fn)
CC_SETTER(conmon_client_set_dns_domain_name_changed_callback, dns_domain_name_changed,
          conmon_client_handle_dns_domain_name_changed_fn)
CC_SETTER(conmon_client_set_subscriptions_changed_callback, subscriptions_changed,
          conmon_client_handle_subscriptions_changed_fn)

kvo_error_t conmon_client_set_domain(conmon_client_t *client, const tarvo_domain_uuid_t *domain_uuid)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (client->component.component == nullptr) {
        return KVO_ERR_NOTSUPPORTED;
    }
    // The client's mode does not change here. It follows when the component reports the change to
    // on_component_event.
    return zapi_component_set_domain(client->component.component, domain_uuid);
}

conmon_client_t *conmon_client_event_get_client(const conmon_client_event_t *event)
{
    return event != nullptr ? event->client : nullptr;
}

conmon_client_event_flags_t conmon_client_event_get_flags(const conmon_client_event_t *event)
{
    return event != nullptr ? event->flags : 0;
}

/* ---- Connection ---- */

kvo_error_t conmon_client_auto_connect(conmon_client_t *client)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    return conmon_client_local_auto_connect(client->local);
}

// The id returned belongs to the connection handle, which is not in the request table. It can be
// cancelled like others, but it is not counted by conmon_client_requests_pending. On failure
// *request_id becomes null.
kvo_error_t conmon_client_connect(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                  conmon_client_request_id_t *request_id)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_error_t result = conmon_client_local_connect(client->local, result_fn);
    if (request_id != nullptr) {
        *request_id = result == KVO_SUCCESS
                          ? conmon_client_get_handle_id(
                                client, conmon_client_local_get_connection_req_handle(client->local))
                          : nullptr;
    }
    return result;
}

kvo_error_t conmon_client_disconnect(conmon_client_t *client)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (client->local == nullptr) {
        return KVO_ERR_INVALIDSTATE;
    }
    return conmon_client_local_disconnect(client->local);
}

conmon_client_state_t conmon_client_state(const conmon_client_t *client)
{
    return client != nullptr ? local_state(client) : CONMON_CLIENT_NO_CONNECTION;
}

const char *conmon_client_state_to_string(conmon_client_state_t state)
{
    switch (state) {
    case CONMON_CLIENT_NO_CONNECTION:
        return "NO_CONNECTION";
    case CONMON_CLIENT_CONNECTING:
        return "CONNECTING";
    case CONMON_CLIENT_CONNECTED:
        return "CONNECTED";
    case CONMON_CLIENT_RECONNECT_PENDING:
        return "RECONNECT_PENDING";
    default:
        return "???";
    }
}

kvo_error_t conmon_client_set_server_port(conmon_client_t *client, uint16_t port)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Refused in every state but NO_CONNECTION, so also while a reconnect is pending.
    if (local_state(client) != CONMON_CLIENT_NO_CONNECTION) {
        return KVO_ERR_INVALIDSTATE;
    }
    // Replaces the whole address with IPv4 loopback and this port. A Unix path or another host set
    // earlier is lost.
    return kvo_sockaddr_init_loopback(&client->config.server_address, KVO_AF_INET, port);
}

/* ---- Request handles ---- */

static cc_req_handle_t *cc_new_handle(conmon_client_t *client, bool local)
{
    // The table is created by conmon_client_pre_connect, so no handle can be had before the first
    // connect. The count test avoids scanning a full table.
    if (client->req_handles == nullptr || client->req_count >= client->req_limit) {
        return nullptr;
    }
    // Searches in a circle from just after the slot handed out last, which delays the reuse of a
    // slot just released. With a limit of 4 and req_next 3, the order is 3, 0, 1, 2; if slot 3 is
    // busy and slot 0 free, slot 0 is taken and req_next becomes 1.
    for (uint32_t i = 0; i < client->req_limit; ++i) {
        uint32_t slot = (client->req_next + i) % client->req_limit;
        cc_req_handle_t *h = &client->req_handles[slot];
        if (!h->active) {
            cc_handle_activate(h, local);
            client->req_next = (slot + 1) % client->req_limit;
            ++client->req_count;
            return h;
        }
    }
    return nullptr;
}

// A local handle is released by conmon_client_on_local_disconnected, so it does not outlast the
// connection to the server. Null means that no handle is free.
cc_req_handle_t *conmon_client_acquire_local_handle(conmon_client_t *client)
{
    return client != nullptr ? cc_new_handle(client, true) : nullptr;
}

// A domain handle stays active through a local disconnect, and it is the only kind that
// conmon_client_handle_for_zdp_request_id finds.
cc_req_handle_t *conmon_client_acquire_domain_handle(conmon_client_t *client)
{
    return client != nullptr ? cc_new_handle(client, false) : nullptr;
}

void conmon_client_release_handle(conmon_client_t *client, cc_req_handle_t *handle)
{
    // Releasing an inactive handle does nothing, so a double release cannot lower req_count twice.
    if (client == nullptr || handle == nullptr || !handle->active) {
        return;
    }
    // The local path gets the handle while it is still active and holds its sequence number.
    conmon_client_local_release_seqnum(client->local, handle);
    handle->active = false;
    // The connection handle was not counted by cc_new_handle, so it must not be subtracted here.
    if (handle->slot != CC_CONNECTION_SLOT) {
        --client->req_count;
    }
}

conmon_client_request_id_t conmon_client_get_handle_id(const conmon_client_t *, const cc_req_handle_t *handle)
{
    return handle != nullptr ? encode_id(handle) : nullptr;
}

// Reverses encode_id: 0x50003 gives low = 3 and gen = 5, hence slot 2. Returns null for an id that
// is null, out of range, already released or from an earlier use of the slot.
cc_req_handle_t *conmon_client_handle_for_id(conmon_client_t *client, conmon_client_request_id_t request_id)
{
    if (client == nullptr || request_id == nullptr) {
        return nullptr;
    }
    auto v = reinterpret_cast<uintptr_t>(request_id);
    uintptr_t low = v & kSlotMask;
    uintptr_t gen = v >> kSlotBits;
    cc_req_handle_t *h = nullptr;
    // 0xFFFF is tested before the table range, as it stands for the connection handle and not for
    // a slot. A low half of 0 is not produced by encode_id and is rejected.
    if (low == kSlotMask) {
        h = client->local != nullptr ? conmon_client_local_get_connection_req_handle(client->local) : nullptr;
    } else if (low != 0 && client->req_handles != nullptr && low - 1 < client->req_limit) {
        h = &client->req_handles[low - 1];
    }
    // If slot 2 has been released and taken again with generation 6, the old id 0x50003 fails here
    // and does not reach the new request.
    if (h == nullptr || !h->active || (h->generation & kGenMask) != gen) {
        return nullptr;
    }
    return h;
}

cc_req_handle_t *conmon_client_handle_for_zdp_request_id(conmon_client_t *client, uint16_t zdp_request_id)
{
    for (uint32_t i = 0; client != nullptr && client->req_handles != nullptr && i < client->req_limit; ++i) {
        cc_req_handle_t *h = &client->req_handles[i];
        // A released handle keeps its old ZDP request id until its next activation, so the active
        // test is needed to avoid matching a finished request.
        if (h->active && !h->local && h->zdp.request_id == zdp_request_id) {
            return h;
        }
    }
    return nullptr;
}

// Calls the callback but keeps the handle, so further responses can follow under the same id.
// cc_fire_callback is the variant that ends the request.
void conmon_client_fire_response(conmon_client_t *client, cc_req_handle_t *handle, kvo_error_t result)
{
    if (client != nullptr && handle != nullptr && handle->callback != nullptr) {
        handle->callback(client, encode_id(handle), result);
    }
}

// Delivers the last response and then releases the handle. The handle is read again after the
// callback, so the caller has to be inside a dispatch bracket; otherwise deleting the client from
// the callback would free the table underneath this function.
void cc_fire_callback(conmon_client_t *client, cc_req_handle_t *handle, kvo_error_t result)
{
    // The callback may cancel this request and start another in the same slot. With generation 7
    // saved and 8 found afterwards, the handle belongs to the new request and is left alone.
    uint32_t generation = handle->generation;
    conmon_client_fire_response(client, handle, result);
    if (handle->active && handle->generation == generation) {
        conmon_client_release_handle(client, handle);
    }
}

// Ends a request without calling its callback. An unknown or outdated id is ignored, so cancelling
// a request that has just finished does no harm.
void conmon_client_request_cancel(conmon_client_t *client, conmon_client_request_id_t request_id)
{
    cc_req_handle_t *h = conmon_client_handle_for_id(client, request_id);
    if (h == nullptr) {
        return;
    }
    // The connection request concerns only the local path, which is told before the handle is
    // released. The domain path has no part in it.
    if (h->slot == CC_CONNECTION_SLOT) {
        conmon_client_local_on_connection_request_cancelled(client->local);
        conmon_client_release_handle(client, h);
        return;
    }
    // The domain path is told first, while the handle still holds the data that identifies the
    // request.
    if (client->domain != nullptr) {
        conmon_client_domain_on_cancelling_request(client->domain, h);
    }
    conmon_client_release_handle(client, h);
}

uint32_t conmon_client_requests_pending(const conmon_client_t *client)
{
    return client != nullptr ? client->req_count : 0;
}

void *conmon_client_request_get_context(const conmon_client_t *client, conmon_client_request_id_t request_id)
{
    // The cast is needed because the lookup returns a handle that can be changed; the lookup
    // itself does not modify the client. A null result can mean an unknown request as well as a
    // context that was not set.
    cc_req_handle_t *h = conmon_client_handle_for_id(const_cast<conmon_client_t *>(client), request_id);
    return h != nullptr ? h->context : nullptr;
}

kvo_error_t conmon_client_request_set_context(conmon_client_t *client, conmon_client_request_id_t request_id,
                                              void *context)
{
    cc_req_handle_t *h = conmon_client_handle_for_id(client, request_id);
    if (h == nullptr) {
        // Separates a missing argument from an id that no longer names an active request.
        return client == nullptr || request_id == nullptr ? KVO_ERR_INVALIDPARAMETER : KVO_ERR_NOTFOUND;
    }
    h->context = context;
    return KVO_SUCCESS;
}

/* ---- Services ---- */

conmon_ipc_message_t *conmon_client_get_request_buffer(conmon_client_t *client)
{
    // There is a single buffer per client, so a message built in it has to be finished with before
    // the next one is begun.
    return &client->request_buffer;
}

uint16_t conmon_client_get_server_flags(const conmon_client_t *client)
{
    // Comes from the last connect response and is not reset on disconnect.
    return client->server_flags;
}

void conmon_client_set_config_ipc_version(conmon_client_t *client, uint16_t version)
{
    client->config.ipc_version = version;
}

kvo_error_t conmon_client_pre_connect(conmon_client_t *client)
{
    // The table is allocated at the first connect and kept for later ones, so handles and their
    // generations survive a reconnect. The zeroed entries start out inactive.
    if (client->req_handles == nullptr) {
        client->req_handles = new (std::nothrow) cc_req_handle_t[client->req_limit]();
        if (client->req_handles == nullptr) {
            return KVO_ERR_NOMEMORY;
        }
        for (uint32_t i = 0; i < client->req_limit; ++i) {
            // Each handle records its own index, since encode_id sees only the handle and not the
            // table.
            client->req_handles[i].slot = static_cast<uint16_t>(i);
        }
    }
    /* The default path was chosen when the configuration was filled; only an address that was
     * never given one gets the first path here. */
    const kvo_sockaddr_t &server = client->config.server_address;
    if (server.len == 0 || server._.sa.sa_family == AF_UNSPEC) {
        const char *path = CONMON_SERVER_PATH_DEFAULT;
        kvo_error_t result = kvo_sockaddr_init_unix(&client->config.server_address, path);
        if (result != KVO_SUCCESS) {
            kvo_log(client->env->log, KVO_LOGLEVEL_ERROR,
                    "%s: Error creating unix server address with path '%s': %s\n", __func__, path,
                    conmon_error_message(result, client->errbuf));
            return result;
        }
    }
    return KVO_SUCCESS;
}

void conmon_client_fire_sockets_changed(conmon_client_t *client)
{
    if (client->sockets_changed != nullptr) {
        client->sockets_changed(client);
    }
}

void conmon_client_fire_connection_state_changed(conmon_client_t *client, bool suppress_connection_event)
{
    // suppress_connection_event silences only this callback; the event below is sent in either
    // case. The callback runs before readiness is recomputed, so the ready getters still give it
    // the old values.
    if (!suppress_connection_event && client->connection_state_changed != nullptr) {
        client->connection_state_changed(client);
    }
    // The flag is set from the start, so cc_fire_event always has something to report, and
    // cc_update_ready adds any change in readiness to the same event.
    conmon_client_event_flags_t flags = CONMON_CLIENT_EVENT_FLAG__LOCAL_CONNECTION_CHANGED;
    cc_update_ready(client, &flags);
    cc_fire_event(client, flags);
}

void conmon_client_fire_named_channel_message(conmon_client_t *client, conmon_channel_type_t channel_type,
                                              conmon_channel_direction_t channel_direction, const char *name,
                                              const conmon_message_t *message)
{
    // The first two tests keep the indexes inside the callback table. Control messages are refused
    // because they have a handler of a different type.
    if (channel_type >= CONMON_NUM_CHANNELS || channel_direction >= CONMON_NUM_CHANNEL_DIRECTIONS ||
        channel_type == CONMON_CHANNEL_TYPE_CONTROL) {
        return;
    }
    conmon_client_handle_monitoring_message_fn *fn =
        client->callbacks[channel_type][channel_direction].monitoring;
    if (fn == nullptr) {
        return;
    }
    // Published for the length of the callback, so that conmon_client_device_name_for_instance_id
    // can name a sender that is not in the subscription table.
    client->current_named_channel_message_name = name;
    client->current_named_channel_message_head = &message->head;
    fn(client, channel_type, channel_direction, &message->head, &message->body);
    // Both pointers refer to data of the current message and must not remain after the callback.
    // The client is used again here, so the caller needs a dispatch bracket in case the callback
    // deletes it.
    client->current_named_channel_message_name = nullptr;
    client->current_named_channel_message_head = nullptr;
}

void conmon_client_set_ipc_connect_response_data(conmon_client_t *client,
                                                 const conmon_ipc_connect_response_data_t *data)
{
    client->server_flags = data->server_flags;
    client->server_version = data->server_version;
    client->server_version_build = data->server_version_build;
    std::memcpy(client->tarvo_device_name, data->tarvo_device_name, sizeof client->tarvo_device_name);
    // The names come from the server's response, so the terminator is forced whatever was
    // received.
    client->tarvo_device_name[sizeof client->tarvo_device_name - 1] = '\0';
    std::memcpy(client->dns_domain_name, data->dns_domain_name, sizeof client->dns_domain_name);
    client->dns_domain_name[sizeof client->dns_domain_name - 1] = '\0';
    client->instance_id = data->instance_id;
    client->networks = data->networks;
    // The count also comes from the response. It is capped because it controls how far the loop
    // below reads networks and fills ifaces.
    if (client->networks.num_networks > CONMON_MAX_NETWORKS) {
        client->networks.num_networks = CONMON_MAX_NETWORKS;
    }
    // The channels get the address of the client's own copy, not of data. This happens before
    // their sockets are set up.
    conmon_client_channels_set_instance_id(client, &client->instance_id);
    std::memset(client->ifaces, 0, sizeof client->ifaces);
    for (unsigned i = 0; i < client->networks.num_networks; ++i) {
        kvo_error_t result =
            kvo_interface_get_by_index(&client->ifaces[i], client->networks.networks[i].interface_index);
        // If an interface cannot be found, the setup stops with a warning and no channel sockets
        // are opened. The server's identity and networks are already stored, so the getters still
        // work.
        if (result != KVO_SUCCESS) {
            kvo_log(client->env->log, KVO_LOGLEVEL_WARNING, "%s: Error initialising interfaces: %s", __func__,
                    conmon_error_message(result, client->errbuf));
            return;
        }
    }
    kvo_error_t result = conmon_client_channels_initialise_sockets(client);
    // A failure here is only logged; the channels are still told about the addresses.
    if (result != KVO_SUCCESS) {
        kvo_log(client->env->log, KVO_LOGLEVEL_WARNING, "%s: Error initialising channel sockets: %s",
                __func__, conmon_error_message(result, client->errbuf));
    }
    conmon_client_channels_on_address_change(client);
}

void conmon_client_on_local_disconnected(conmon_client_t *client)
{
    // In ad hoc mode the remote side depends on the local connection, so its setup goes too. In
    // managed mode it hangs on the ZDM connection and is kept.
    if (client->params.mode == CONMON_CLIENT_DOMAIN_MODE__ADHOC) {
        cleanup_remote_configuration(client);
    }
    conmon_client_channels_terminate(client);
    for (uint32_t i = 0; client->req_handles != nullptr && i < client->req_limit; ++i) {
        cc_req_handle_t *h = &client->req_handles[i];
        // Only requests to the local server end here, and their callbacks are not called. Domain
        // requests stay active.
        if (h->active && h->local) {
            conmon_client_release_handle(client, h);
        }
    }
    // The TX monitoring callbacks go in every mode, whereas the RX ones go only through
    // cleanup_remote_configuration.
    for (unsigned t = 0; t < CONMON_NUM_CHANNELS; ++t) {
        client->callbacks[t][CONMON_CHANNEL_DIRECTION_TX].monitoring = nullptr;
    }
    // The lookups by instance id and by device name do not test the connection, so the old
    // identity is wiped to keep it from matching after a disconnect.
    std::memset(client->tarvo_device_name, 0, sizeof client->tarvo_device_name);
    std::memset(&client->networks, 0, sizeof client->networks);
    std::memset(&client->instance_id, 0, sizeof client->instance_id);
    conmon_client_channels_set_instance_id(client, nullptr);
}

/* ---- State and lookups ---- */

kvo_bool_t conmon_client_is_local_ready(const conmon_client_t *client)
{
    // Returns the value stored by the last cc_update_ready and does not compute it anew.
    return client != nullptr && client->local_ready;
}

kvo_bool_t conmon_client_is_remote_ready(const conmon_client_t *client)
{
    return client != nullptr && client->remote_ready;
}

const tarvo_version_t *conmon_client_get_server_version(const conmon_client_t *client)
{
    // This and the following getters return addresses inside the client. The contents are
    // overwritten by the next connect response, so copy what has to last.
    return connected(client) ? &client->server_version : nullptr;
}

const uint32_t *conmon_client_get_server_version_build(const conmon_client_t *client)
{
    return connected(client) ? &client->server_version_build : nullptr;
}

const conmon_networks_t *conmon_client_get_networks(const conmon_client_t *client)
{
    return connected(client) ? &client->networks : nullptr;
}

const char *conmon_client_get_tarvo_device_name(const conmon_client_t *client)
{
    return connected(client) ? client->tarvo_device_name : nullptr;
}

const char *conmon_client_get_dns_domain_name(const conmon_client_t *client)
{
    return connected(client) ? client->dns_domain_name : nullptr;
}

const conmon_instance_id_t *conmon_client_get_instance_id(const conmon_client_t *client)
{
    return connected(client) ? &client->instance_id : nullptr;
}

const char *conmon_client_get_client_name(const conmon_client_t *client)
{
    return client != nullptr ? client->config.name : nullptr;
}

tarvo_domain_uuid_t conmon_client_get_domain_uuid(const conmon_client_t *client)
{
    tarvo_domain_uuid_t uuid;
    if (client != nullptr && client->component.component != nullptr) {
        return zapi_component_get_domain_uuid(client->component.component);
    }
    // Without a component the answer is all 0xFF, the same pattern that cc_update_message_params
    // reads as ad hoc.
    std::memset(uuid.data, 0xFF, sizeof uuid.data);
    return uuid;
}

kvo_bool_t conmon_client_is_domain_changing(const conmon_client_t *client)
{
    return client != nullptr && client->component.component != nullptr &&
           zapi_component_is_domain_changing(client->component.component);
}

kvo_bool_t conmon_client_get_zdm_is_connected(const conmon_client_t *client)
{
    return client != nullptr && client->component.component != nullptr &&
           zapi_component_get_zdm_connection_state(client->component.component) ==
               ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED;
}

kvo_bool_t conmon_client_is_metering_channel_active(const conmon_client_t *client)
{
    return client != nullptr && conmon_client_channels_metering_active(client);
}

size_t conmon_client_control_message_max_body_size(const conmon_client_t *client)
{
    // Depends on the domain mode, so it has to be read again after an event with the
    // MAX_BODY_SIZE_CHANGED flag.
    return client != nullptr ? client->params.msg_size.control : 0;
}

size_t conmon_client_monitoring_message_max_body_size(const conmon_client_t *client)
{
    return conmon_client_control_message_max_body_size(client);
}

kvo_error_t conmon_client_get_control_messages_cb(const conmon_client_t *client,
                                                  conmon_client_handle_control_message_fn **handler)
{
    if (client == nullptr || handler == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    conmon_client_state_t state = local_state(client);
    // A pending reconnect is accepted, so the handler can still be read between two connections.
    // On an error *handler is not written; success with a null handler means none is set.
    if (state == CONMON_CLIENT_NO_CONNECTION || state == CONMON_CLIENT_CONNECTING) {
        return KVO_ERR_NOTCONN;
    }
    *handler = client->callbacks[CONMON_CHANNEL_TYPE_CONTROL][CONMON_CHANNEL_DIRECTION_RX].control;
    return KVO_SUCCESS;
}

kvo_error_t conmon_client_get_monitoring_messages_cb(const conmon_client_t *client,
                                                     conmon_channel_type_t channel_type,
                                                     conmon_channel_direction_t channel_direction,
                                                     conmon_client_handle_monitoring_message_fn **handler)
{
    // The control channel is refused because its handler has another type and its own getter
    // above. The range tests protect the table access below.
    if (client == nullptr || handler == nullptr || channel_type >= CONMON_NUM_CHANNELS ||
        channel_type == CONMON_CHANNEL_TYPE_CONTROL || channel_direction >= CONMON_NUM_CHANNEL_DIRECTIONS) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    conmon_client_state_t state = local_state(client);
    if (state == CONMON_CLIENT_NO_CONNECTION || state == CONMON_CLIENT_CONNECTING) {
        return KVO_ERR_NOTCONN;
    }
    *handler = client->callbacks[channel_type][channel_direction].monitoring;
    return KVO_SUCCESS;
}

// Looks in three places in turn: the client's own identity, the subscriptions, and the message
// being delivered. Null means the instance is unknown.
const char *conmon_client_device_name_for_instance_id(const conmon_client_t *client,
                                                      const conmon_instance_id_t *instance_id)
{
    if (client == nullptr || instance_id == nullptr) {
        return nullptr;
    }
    if (same_instance(instance_id, &client->instance_id)) {
        return client->tarvo_device_name;
    }
    const conmon_client_subscriptions_t *table = client->rx_subscriptions;
    for (uint16_t i = 0; i < table->size; ++i) {
        const conmon_client_subscription_t &s = table->subscriptions[i];
        // Flags of 0 mark an unused entry, and an entry without the instance id flag has no id to
        // compare. Here only the device id counts, so any process on a subscribed device yields
        // the device's name.
        if (s.flags != 0 && (s.flags & CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_INSTANCE_ID) != 0 &&
            std::memcmp(s.instance_id.device_id.data, instance_id->device_id.data, 8) == 0) {
            return s.device_name;
        }
    }
    // Set only while a monitoring callback is running. A name returned from here is the caller's
    // string in conmon_client_fire_named_channel_message, so it should not be kept beyond that
    // callback.
    if (client->current_named_channel_message_head != nullptr) {
        conmon_instance_id_t current;
        conmon_message_head_get_instance_id(client->current_named_channel_message_head, &current);
        if (same_instance(&current, instance_id)) {
            return client->current_named_channel_message_name;
        }
    }
    return nullptr;
}

const conmon_instance_id_t *conmon_client_instance_id_for_device_name(const conmon_client_t *client,
                                                                      const char *device_name)
{
    if (client == nullptr || device_name == nullptr || device_name[0] == '\0') {
        return nullptr;
    }
    // The client's own name is tried first, then the subscriptions. The result points into the
    // client or its subscription table and changes along with them.
    if (tarvo_name_equals(device_name, client->tarvo_device_name)) {
        return &client->instance_id;
    }
    const conmon_client_subscriptions_t *table = client->rx_subscriptions;
    for (uint16_t i = 0; i < table->size; ++i) {
        const conmon_client_subscription_t &s = table->subscriptions[i];
        // Only a subscription whose instance id is known can answer. The name has to match byte
        // for byte, up to the size of the field.
        if (s.flags != 0 && (s.flags & CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_INSTANCE_ID) != 0 &&
            std::strncmp(s.device_name, device_name, sizeof s.device_name) == 0) {
            return &s.instance_id;
        }
    }
    return nullptr;
}

const conmon_client_callback_info_t *conmon_client_get_callback_info(const conmon_client_t *client)
{
    return client != nullptr ? client->curr_cb_info : nullptr;
}

kvo_env_t *conmon_client_get_env(const conmon_client_t *client)
{
    return client != nullptr ? client->env : nullptr;
}

char *conmon_client_get_errbuf(conmon_client_t *client)
{
    // The buffer is shared with the client's own log messages, which overwrite it, so use the text
    // before making another call.
    return client != nullptr ? client->errbuf : nullptr;
}

zapi_component_t *conmon_client_get_component(const conmon_client_t *client)
{
    // Ownership does not pass to the caller. A component made by the client disappears when the
    // client is freed.
    return client != nullptr ? client->component.component : nullptr;
}

const conmon_client_config_t *conmon_client_get_config(const conmon_client_t *client)
{
    // This is the client's own copy, so it shows later changes such as those of
    // conmon_client_set_server_port, but not changes to the structure the client was created from.
    return client != nullptr ? &client->config : nullptr;
}

} // extern "C"
