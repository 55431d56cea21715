/* Request routing over the LOCAL, DOMAIN and DIRECT pipes, and the dispatch of what the local
 * server sends. */
#include <cstring>

#include "conmon_client_private.h"
#include "conmon_client_routing.h"
#include "kvo_byteorder.h"

namespace {

kvo_log_t *log_of(const conmon_client_t *client)
{
    return client->env->log;
}

/* The component's environment kind; a client without a component counts as kind 3. */
zapi_environment_t env_kind(const conmon_client_t *client)
{
    return client->component.component != nullptr
               ? zapi_component_get_zapi_environment(client->component.component)
               : 3u;
}

// A null vendor id never counts as the token, so callers may pass the optional vendor_id straight
// through.
bool is_vendor_token(const conmon_vendor_id_t *vendor_id)
{
    return vendor_id != nullptr && conmon_vendor_id_equals(vendor_id, &CONMON_VENDOR_ID_MORVESSA_TOKEN);
}

// Smallest body accepted together with the vendor token id: check_body refuses 7 bytes with
// KVO_ERR_MSGSIZE and passes 8. Other vendor ids, and a null one, have no minimum.
constexpr size_t kVendorHeadSize = 8;

/* Checks 2 and 3 of the send operations. */
kvo_error_t check_body(conmon_client_t *client, const conmon_vendor_id_t *vendor_id, size_t body_size,
                       bool check_vendor, const char *func, int channel_type)
{
    // The upper limit is tested first and for every caller, so an oversized body gives
    // KVO_ERR_TRUNCATED whatever its vendor id. The same params.msg_size.control limit serves
    // control and monitoring sends.
    if (body_size > client->params.msg_size.control) {
        return KVO_ERR_TRUNCATED;
    }
    if (check_vendor && is_vendor_token(vendor_id) && body_size < kVendorHeadSize) {
        // A negative channel_type marks a control send, which has no channel to name in the log
        // line. Monitoring senders pass their real type.
        if (channel_type < 0) {
            kvo_log(log_of(client), KVO_LOGLEVEL_ERROR, "%s: message (body) size too small %u\n", func,
                    static_cast<unsigned>(body_size));
        } else {
            kvo_log(log_of(client), KVO_LOGLEVEL_ERROR,
                    "%s: message (body) size too small %u channel type %d\n", func,
                    static_cast<unsigned>(body_size), channel_type);
        }
        return KVO_ERR_MSGSIZE;
    }
    return KVO_SUCCESS;
}

// Public operations call this right after their null-client check, so every later failure leaves
// the caller with a null id instead of a stale one. With a null client the id is not touched.
void clear_id(conmon_client_request_id_t *request_id)
{
    if (request_id != nullptr) {
        *request_id = nullptr;
    }
}

// Picks the pipe for a control message from the domain mode, the environment kind and whether the
// target is this device. In MANAGED mode with a component, kind 1 sends to itself by LOCAL and to
// others by DOMAIN, kind 2 refuses itself and sends to others by DOMAIN, and kind 3 uses LOCAL for
// both. The refusal code is preset and only means something when the result is CONMON_PIPE__NONE.
conmon_pipe_t route_control(const conmon_client_t *client, const char *device_name, kvo_error_t *refusal)
{
    conmon_client_domain_mode_t mode = client->params.mode;
    *refusal = KVO_ERR_INVALIDSTATE;
    if (mode == CONMON_CLIENT_DOMAIN_MODE__NONE) {
        return CONMON_PIPE__NONE;
    }
    // Without a component there is no domain path, so each mode except NONE goes to the local
    // server. This return also means that the kind read below comes from a real component, not
    // from the fallback of env_kind.
    if (client->component.component == nullptr) {
        return CONMON_PIPE__LOCAL;
    }
    zapi_environment_t kind = env_kind(client);
    // An unknown kind is refused before the ADHOC test, so even ad-hoc traffic needs a kind from 1
    // to 3 once a component is present.
    if (kind < 1 || kind > 3) {
        return CONMON_PIPE__NONE;
    }
    if (mode == CONMON_CLIENT_DOMAIN_MODE__ADHOC) {
        return CONMON_PIPE__LOCAL;
    }
    // A null or empty device name addresses this device, as does the name last stored from the
    // local server. While the stored name is still empty, any non-empty name therefore counts as
    // another device.
    bool own = device_name == nullptr || device_name[0] == '\0' ||
               std::strncmp(device_name, client->tarvo_device_name, sizeof client->tarvo_device_name) == 0;
    if (own) {
        return kind == 2 ? CONMON_PIPE__NONE : CONMON_PIPE__LOCAL;
    }
    return kind == 3 ? CONMON_PIPE__LOCAL : CONMON_PIPE__DOMAIN;
}

// Picks the pipe for a monitoring send by channel type. Outside mode NONE, metering is DIRECT in
// both other modes, while serial and vendor-broadcast are DIRECT only when the mode is not
// MANAGED. Broadcast moves from LOCAL to DOMAIN in MANAGED mode.
conmon_pipe_t route_monitoring(const conmon_client_t *client, conmon_channel_type_t channel_type,
                               kvo_error_t *refusal)
{
    conmon_client_domain_mode_t mode = client->params.mode;
    bool managed = mode == CONMON_CLIENT_DOMAIN_MODE__MANAGED;
    // The component test matters because env_kind answers 3 without one; kind2 is true only for a
    // component that really reports 2.
    bool kind2 = client->component.component != nullptr && env_kind(client) == 2;
    *refusal = KVO_ERR_INVALIDSTATE;
    if (mode == CONMON_CLIENT_DOMAIN_MODE__NONE) {
        return CONMON_PIPE__NONE;
    }
    switch (channel_type) {
    case CONMON_CHANNEL_TYPE_METERING:
        return CONMON_PIPE__DIRECT;
    case CONMON_CHANNEL_TYPE_STATUS:
    case CONMON_CHANNEL_TYPE_MONITORING: {
        zapi_environment_t kind = env_kind(client);
        // Status and monitoring go to the local server or nowhere. With a component of kind 2 they
        // are refused with KVO_ERR_INVALIDSTATE in ADHOC mode too, since the mode is not looked at
        // here.
        bool refused = client->component.component != nullptr && kind != 1 && kind != 3;
        return refused ? CONMON_PIPE__NONE : CONMON_PIPE__LOCAL;
    }
    case CONMON_CHANNEL_TYPE_BROADCAST:
        return managed ? CONMON_PIPE__DOMAIN : CONMON_PIPE__LOCAL;
    case CONMON_CHANNEL_TYPE_LOCAL:
        // The local channel is refused only for the pair MANAGED and kind 2. The same component in
        // ADHOC mode still gets LOCAL.
        return managed && kind2 ? CONMON_PIPE__NONE : CONMON_PIPE__LOCAL;
    case CONMON_CHANNEL_TYPE_SERIAL:
    case CONMON_CHANNEL_TYPE_VENDOR_BROADCAST:
        return managed ? CONMON_PIPE__DOMAIN : CONMON_PIPE__DIRECT;
    // Control messages and unknown types end here: the caller used a channel that this operation
    // does not carry, so the code becomes KVO_ERR_INVALIDPARAMETER instead of the state error
    // preset above.
    default:
        *refusal = KVO_ERR_INVALIDPARAMETER;
        return CONMON_PIPE__NONE;
    }
}

// Answers either LOCAL or a refusal, never DOMAIN or DIRECT, which is why the sender needs to test
// for LOCAL only. Mode NONE is checked first, so it reports KVO_ERR_INVALIDSTATE even for channel
// types that are not supported in any mode.
conmon_pipe_t route_to_zdm(const conmon_client_t *client, conmon_channel_type_t channel_type,
                           kvo_error_t *refusal)
{
    conmon_client_domain_mode_t mode = client->params.mode;
    *refusal = KVO_ERR_INVALIDSTATE;
    if (mode == CONMON_CLIENT_DOMAIN_MODE__NONE) {
        return CONMON_PIPE__NONE;
    }
    switch (channel_type) {
    case CONMON_CHANNEL_TYPE_METERING:
    case CONMON_CHANNEL_TYPE_SERIAL:
    case CONMON_CHANNEL_TYPE_VENDOR_BROADCAST:
        *refusal = KVO_ERR_NOTSUPPORTED;
        return CONMON_PIPE__NONE;
    case CONMON_CHANNEL_TYPE_STATUS:
    case CONMON_CHANNEL_TYPE_BROADCAST:
    case CONMON_CHANNEL_TYPE_MONITORING:
        *refusal = KVO_ERR_NOTSUPPORTED;
        // These three channels reach the local server in ADHOC mode only; in MANAGED mode the
        // refusal set just above applies. For the LOCAL result that code is left set but has no
        // meaning.
        return mode == CONMON_CLIENT_DOMAIN_MODE__ADHOC ? CONMON_PIPE__LOCAL : CONMON_PIPE__NONE;
    case CONMON_CHANNEL_TYPE_LOCAL:
        return CONMON_PIPE__LOCAL;
    default:
        *refusal = KVO_ERR_INVALIDPARAMETER;
        return CONMON_PIPE__NONE;
    }
}

// Picks the pipe for registering a monitoring handler. Unlike the send routes it does not check
// the channel type beyond the LOCAL case, so callers must have validated it.
conmon_pipe_t route_register(const conmon_client_t *client, conmon_channel_type_t channel_type,
                             conmon_channel_direction_t channel_direction, kvo_error_t *refusal)
{
    conmon_client_domain_mode_t mode = client->params.mode;
    bool kind2 = client->component.component != nullptr && env_kind(client) == 2;
    *refusal = KVO_ERR_INVALIDSTATE;
    // Transmit registrations are decided before the mode NONE test, so they go to the local server
    // even when no domain mode is set. Moving this below that test would refuse them with
    // KVO_ERR_INVALIDSTATE.
    if (channel_direction == CONMON_CHANNEL_DIRECTION_TX) {
        return mode == CONMON_CLIENT_DOMAIN_MODE__MANAGED && kind2 ? CONMON_PIPE__NONE : CONMON_PIPE__LOCAL;
    }
    if (mode == CONMON_CLIENT_DOMAIN_MODE__NONE) {
        return CONMON_PIPE__NONE;
    }
    if (mode == CONMON_CLIENT_DOMAIN_MODE__ADHOC) {
        return CONMON_PIPE__LOCAL;
    }
    // Only MANAGED mode is left here. Receive registrations take the domain path, except the local
    // channel on a kind 2 component, which is refused.
    return channel_type == CONMON_CHANNEL_TYPE_LOCAL && kind2 ? CONMON_PIPE__NONE : CONMON_PIPE__DOMAIN;
}

} // namespace

// Gives the routing decision without sending anything. The send and register functions below call
// the same route helpers directly, so a change to a helper alters both this answer and the real
// behaviour. `refusal` must not be null, as every path writes it.
conmon_pipe_t cc_route(const conmon_client_t *client, cc_operation_t operation,
                       conmon_channel_type_t channel_type, conmon_channel_direction_t channel_direction,
                       const char *device_name, kvo_error_t *refusal)
{
    switch (operation) {
    case CC_OP_SEND_CONTROL:
        return route_control(client, device_name, refusal);
    case CC_OP_REGISTER_MONITORING:
        return route_register(client, channel_type, channel_direction, refusal);
    case CC_OP_SEND_MONITORING:
        return route_monitoring(client, channel_type, refusal);
    case CC_OP_SEND_TO_ZDM:
        return route_to_zdm(client, channel_type, refusal);
    }
    *refusal = KVO_ERR_INVALIDPARAMETER;
    return CONMON_PIPE__NONE;
}

namespace {

// Builds a complete message in client->message_buffer and hands it to the channel itself,
// bypassing the local server. There is no response to wait for, so no response callback is taken
// and the request id stays null; the return value is the whole outcome.
kvo_error_t send_direct(conmon_client_t *client, conmon_client_request_id_t *request_id,
                        conmon_channel_type_t channel_type, uint16_t message_class,
                        const conmon_vendor_id_t *vendor_id, const void *body, size_t body_size)
{
    conmon_message_t *m = &client->message_buffer;
    // The buffer is shared by successive direct sends. Clearing it keeps fields of the previous
    // message, such as its vendor id when this call passes none, out of the new one.
    std::memset(m, 0, sizeof *m);
    uint8_t *h = reinterpret_cast<uint8_t *>(&m->head);
    // The head is written through a byte pointer in network order: the class at bytes 0 and 1, the
    // total length at bytes 2 and 3, the process id at bytes 6 and 7. The length counts the head
    // as well, so an empty body still gives CONMON_MESSAGE_HEAD_SIZE.
    kvo_store_be16(h, message_class);
    kvo_store_be16(h + 2, static_cast<uint16_t>(body_size + CONMON_MESSAGE_HEAD_SIZE));
    if (vendor_id != nullptr) {
        m->head._vendor_id = *vendor_id;
    }
    // The guard keeps a null body, which the public senders allow with size 0, away from memcpy.
    if (body_size != 0) {
        std::memcpy(m->body.data, body, body_size);
    }
    // Device and process id together identify the sender. conmon_client_handle_message compares
    // the same pair to recognise the client's own messages.
    m->head._source_id = client->instance_id.device_id;
    kvo_store_be16(h + 6, client->instance_id.process_id);
    kvo_error_t result = conmon_client_channels_send(client, channel_type, m);
    if (result != KVO_SUCCESS) {
        // The type's text may be null for a value without a name, and a null must not reach the %s
        // of the log call.
        const char *text = conmon_channel_type_to_string(channel_type);
        kvo_log(log_of(client), KVO_LOGLEVEL_DEBUG, "%s: error sending %s message: %s", __func__,
                text != nullptr ? text : "?", conmon_error_message(result, client->errbuf));
        return result;
    }
    clear_id(request_id);
    return KVO_SUCCESS;
}

void log_send_error(conmon_client_t *client, const char *func, kvo_error_t result)
{
    if (result != KVO_SUCCESS) {
        kvo_log(log_of(client), KVO_LOGLEVEL_DEBUG, "%s: error sending message: %s", func,
                conmon_error_message(result, client->errbuf));
    }
}

/* Writes one of the client's own head-and-field requests and sends it on the LOCAL pipe. */
kvo_error_t send_local_written(conmon_client_t *client, conmon_client_response_fn *result_fn,
                               conmon_client_request_id_t *request_id, kvo_error_t written, const char *func)
{
    // `written` is the result of encoding into client->request_buffer, which callers do while
    // evaluating the arguments of this call. If encoding failed, the buffer is not sent and the
    // encoding error is logged and returned like a send error.
    kvo_error_t result = written;
    if (result == KVO_SUCCESS) {
        result = conmon_client_local_send_message_with_handler(client->local, result_fn, request_id,
                                                               &client->request_buffer);
    }
    log_send_error(client, func, result);
    return result;
}

} // namespace

extern "C" {

kvo_error_t conmon_client_set_tarvo_device_name(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                                conmon_client_request_id_t *request_id, const char *name)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    clear_id(request_id);
    return send_local_written(
        client, result_fn, request_id,
        conmon_ipc_write_set_tarvo_device_name(&client->request_buffer, client->config.ipc_version, 0, name),
        __func__);
}

kvo_error_t conmon_client_set_remote_control_allowed(conmon_client_t *client,
                                                     conmon_client_response_fn *result_fn,
                                                     conmon_client_request_id_t *request_id,
                                                     kvo_bool_t allowed)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    clear_id(request_id);
    return send_local_written(client, result_fn, request_id,
                              conmon_ipc_write_set_remote_control_allowed(
                                  &client->request_buffer, client->config.ipc_version, 0, allowed),
                              __func__);
}

// A non-null handler registers and a null one unregisters; the same call does both, and the local
// server is told which through the last argument.
kvo_error_t conmon_client_register_control_messages(conmon_client_t *client,
                                                    conmon_client_response_fn *result_fn,
                                                    conmon_client_request_id_t *request_id,
                                                    conmon_client_handle_control_message_fn *handler)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    clear_id(request_id);
    // The handler is stored before the request goes out and is not rolled back if the request
    // fails. Control messages have just this one slot: delivery looks in the RX direction only.
    client->callbacks[CONMON_CHANNEL_TYPE_CONTROL][CONMON_CHANNEL_DIRECTION_RX].control = handler;
    return conmon_client_adhoc_register_control_messages(client->adhoc, result_fn, request_id,
                                                         handler != nullptr);
}

// Validates, routes and forwards a control message. Errors come in a fixed order: bad arguments,
// mode NONE, body size, then the routing refusal.
kvo_error_t conmon_client_send_control_message(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                               conmon_client_request_id_t *request_id,
                                               const char *device_name, uint16_t message_class,
                                               const conmon_vendor_id_t *vendor_id, const void *body,
                                               size_t body_size, const kvo_utime_t *server_timeout)
{
    if (client == nullptr || (body == nullptr && body_size != 0)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    clear_id(request_id);
    // route_control would refuse this mode as well, but only after check_body. Testing it here
    // makes KVO_ERR_INVALIDSTATE win over a size error.
    if (client->params.mode == CONMON_CLIENT_DOMAIN_MODE__NONE) {
        return KVO_ERR_INVALIDSTATE;
    }
    kvo_error_t result = check_body(client, vendor_id, body_size, true, __func__, -1);
    if (result != KVO_SUCCESS) {
        return result;
    }
    kvo_error_t refusal;
    // The narrowing relies on check_body having limited body_size to params.msg_size.control, so
    // that limit has to stay within 16 bits.
    auto size = static_cast<uint16_t>(body_size);
    switch (route_control(client, device_name, &refusal)) {
    case CONMON_PIPE__LOCAL:
        return conmon_client_adhoc_send_control_message(client->adhoc, result_fn, request_id, device_name,
                                                        message_class, vendor_id, body, size, server_timeout);
    // The time-out the caller passes for the server is used by the domain path as its lookup
    // time-out.
    case CONMON_PIPE__DOMAIN:
        return conmon_client_domain_send_control_message(client->domain, result_fn, request_id, device_name,
                                                         message_class, vendor_id, body, size,
                                                         server_timeout);
    default:
        return refusal;
    }
}

// Installs the handler in the table and then tells the local server or the domain path to start or
// stop delivering. A null handler means stop.
kvo_error_t conmon_client_register_monitoring_messages(conmon_client_t *client,
                                                       conmon_client_response_fn *result_fn,
                                                       conmon_client_request_id_t *request_id,
                                                       conmon_channel_type_t channel_type,
                                                       conmon_channel_direction_t channel_direction,
                                                       conmon_client_handle_monitoring_message_fn *handler)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    clear_id(request_id);
    if (!cc_channel_enabled(client, channel_type, __func__)) {
        return KVO_ERR_NOTINITIALISED;
    }
    /* The handler table has one slot per type and direction; CONTROL has its own registration. */
    if (channel_type >= CONMON_NUM_CHANNELS || channel_type == CONMON_CHANNEL_TYPE_CONTROL ||
        channel_direction >= CONMON_NUM_CHANNEL_DIRECTIONS) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_error_t refusal;
    conmon_pipe_t pipe = route_register(client, channel_type, channel_direction, &refusal);
    // The handler is stored once type and direction are known to be in range, but before the pipe
    // is examined, so it is in place even when the route is refused. Messages from the client's
    // own channels look it up in this table directly.
    client->callbacks[channel_type][channel_direction].monitoring = handler;
    // Only a metering registration carries a unicast port. Other channels, and a metering
    // unregistration, pass 0.
    uint16_t port = channel_type == CONMON_CHANNEL_TYPE_METERING && handler != nullptr
                        ? conmon_client_channels_metering_port(client)
                        : 0;
    switch (pipe) {
    case CONMON_PIPE__LOCAL:
        if (channel_type == CONMON_CHANNEL_TYPE_SERIAL ||
            channel_type == CONMON_CHANNEL_TYPE_VENDOR_BROADCAST) {
            return KVO_SUCCESS; /* those channels deliver to the handler themselves */
        }
        return conmon_client_adhoc_register_monitoring_messages(
            client->adhoc, result_fn, request_id, channel_type, channel_direction, port, handler != nullptr);
    case CONMON_PIPE__DOMAIN:
        return conmon_client_domain_register_monitoring_messages(
            client->domain, result_fn, request_id, channel_type, channel_direction, port, handler != nullptr);
    default:
        return refusal;
    }
}

// Validates, routes and forwards a monitoring message over one of three pipes. Unlike the control
// send, the size check runs before any look at the mode, so an oversized body in mode NONE gives
// KVO_ERR_TRUNCATED, not KVO_ERR_INVALIDSTATE.
kvo_error_t conmon_client_send_monitoring_message(conmon_client_t *client,
                                                  conmon_client_response_fn *result_fn,
                                                  conmon_client_request_id_t *request_id,
                                                  conmon_channel_type_t channel_type, uint16_t message_class,
                                                  const conmon_vendor_id_t *vendor_id, const void *body,
                                                  size_t body_size)
{
    if (client == nullptr || (body == nullptr && body_size != 0)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    clear_id(request_id);
    if (!cc_channel_enabled(client, channel_type, __func__)) {
        return KVO_ERR_NOTINITIALISED;
    }
    // Metering bodies skip the vendor token minimum but not the upper limit.
    kvo_error_t result = check_body(client, vendor_id, body_size,
                                    channel_type != CONMON_CHANNEL_TYPE_METERING, __func__, channel_type);
    if (result != KVO_SUCCESS) {
        return result;
    }
    kvo_error_t refusal;
    auto size = static_cast<uint16_t>(body_size);
    switch (route_monitoring(client, channel_type, &refusal)) {
    case CONMON_PIPE__LOCAL:
        return conmon_client_adhoc_send_monitoring_message(client->adhoc, result_fn, request_id, channel_type,
                                                           message_class, vendor_id, body, size);
    case CONMON_PIPE__DOMAIN:
        return conmon_client_domain_send_monitoring_message(
            client->domain, result_fn, request_id, channel_type, message_class, vendor_id, body, size);
    case CONMON_PIPE__DIRECT:
        // result_fn is not passed on: a direct send ends when this returns and the callback is not
        // called for it.
        return send_direct(client, request_id, channel_type, message_class, vendor_id, body, body_size);
    default:
        return refusal;
    }
}

kvo_error_t conmon_client_send_monitoring_message_to_zdm(
    conmon_client_t *client, conmon_client_response_fn *result_fn, conmon_client_request_id_t *request_id,
    conmon_channel_type_t channel_type, uint16_t message_class, const conmon_vendor_id_t *vendor_id,
    const void *body, size_t body_size)
{
    if (client == nullptr || (body == nullptr && body_size != 0)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    clear_id(request_id);
    if (!cc_channel_enabled(client, channel_type, __func__)) {
        return KVO_ERR_NOTINITIALISED;
    }
    kvo_error_t result = check_body(client, vendor_id, body_size,
                                    channel_type != CONMON_CHANNEL_TYPE_METERING, __func__, channel_type);
    if (result != KVO_SUCCESS) {
        return result;
    }
    kvo_error_t refusal;
    // The route yields LOCAL or nothing, so any other value means that `refusal` holds the reason.
    if (route_to_zdm(client, channel_type, &refusal) != CONMON_PIPE__LOCAL) {
        return refusal;
    }
    return conmon_client_adhoc_send_monitoring_message_to_zdm(client->adhoc, result_fn, request_id,
                                                              channel_type, message_class, vendor_id, body,
                                                              static_cast<uint16_t>(body_size));
}

kvo_error_t conmon_client_send_noop(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                    conmon_client_request_id_t *request_id)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    clear_id(request_id);
    switch (client->params.mode) {
    case CONMON_CLIENT_DOMAIN_MODE__ADHOC:
        conmon_client_adhoc_send_noop(client->adhoc, result_fn, request_id);
        break;
    case CONMON_CLIENT_DOMAIN_MODE__MANAGED:
        conmon_client_domain_send_noop(client->domain, result_fn, request_id);
        break;
    default:
        break;
    }
    return KVO_SUCCESS;
}

/* ---- Processing without an event loop ---- */

kvo_socket_t conmon_client_get_socket(const conmon_client_t *client)
{
    // -1 stands for no socket when the client is null.
    return client != nullptr ? conmon_client_local_get_socket(client->local) : -1;
}

kvo_error_t conmon_client_get_sockets(conmon_client_t *client, tarvo_sockets_t *sockets)
{
    if (client == nullptr || sockets == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Manual polling and an event loop exclude each other: with a loop in the environment the
    // caller is refused here and in conmon_client_process_sockets.
    if (client->env->events != nullptr) {
        return KVO_ERR_NOTSUPPORTED;
    }
    conmon_client_local_get_sockets(client->local, sockets);
    return conmon_client_channels_get_sockets(client, sockets);
}

// The time is cleared before the session is asked, so the caller does not read an uninitialised
// value whatever the session leaves in it.
kvo_error_t conmon_client_get_next_action_time(conmon_client_t *client, kvo_utime_t *time)
{
    if (client == nullptr || time == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *time = {0, 0};
    return conmon_client_local_get_next_action_time(client->local, time);
}

kvo_error_t conmon_client_process_sockets(conmon_client_t *client, tarvo_sockets_t *sockets,
                                          kvo_utime_t *next_action_time)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (client->env->events != nullptr) {
        return KVO_ERR_NOTSUPPORTED;
    }
    // Callbacks run inside the inner call and may ask for the client's deletion; the dispatch
    // depth postpones that until the matching end. The result is kept in a local because the
    // client may be gone after conmon_client_dispatch_end and must not be touched again.
    conmon_client_dispatch_begin(client);
    kvo_error_t result = conmon_client_process_sockets_inner(client, sockets, next_action_time);
    conmon_client_dispatch_end(client);
    return result;
}

kvo_error_t conmon_client_process(conmon_client_t *client)
{
    return conmon_client_process_sockets(client, nullptr, nullptr);
}

} // extern "C"

/* ---- Dispatch of the local server's datagrams ---- */

namespace {

/* The carried message, copied with its body zeroed past the received length. */
const conmon_message_t *take_carried(conmon_client_t *client, const conmon_message_head_t *head,
                                     const uint8_t *body, uint16_t body_size)
{
    // A single buffer serves every carried message, whether from the local server or from the
    // client's own channels. The pointer returned here is good only until the next one arrives, so
    // a handler that wants to keep the data must copy it.
    conmon_message_t *m = &client->rx_message;
    std::memcpy(&m->head, head, CONMON_MESSAGE_HEAD_SIZE);
    // A length above CONMON_MESSAGE_MAX_BODY_SIZE is cut to it, and a shorter body is padded with
    // zeros, so handlers can read the full body array without meeting bytes of an earlier message.
    size_t n = body_size < CONMON_MESSAGE_MAX_BODY_SIZE ? body_size : CONMON_MESSAGE_MAX_BODY_SIZE;
    std::memcpy(m->body.data, body, n);
    std::memset(m->body.data + n, 0, CONMON_MESSAGE_MAX_BODY_SIZE - n);
    return m;
}

// Unpacks a message carried in a datagram of the local server and calls the matching handler.
// Named messages take their own route and do not use the callback table; others are looked up by
// type and direction.
void deliver_channel_message(conmon_client_t *client, const conmon_ipc_message_t *msg, bool named)
{
    conmon_channel_type_t type = 0;
    conmon_channel_direction_t direction = 0;
    uint8_t flags = 0;
    const char *name = nullptr;
    const conmon_message_head_t *head = nullptr;
    const uint8_t *body = nullptr;
    uint16_t body_size = 0;
    if (conmon_ipc_read_carried_message(msg, &type, &direction, &flags, &name, &head, &body, &body_size) !=
            KVO_SUCCESS ||
        type >= CONMON_NUM_CHANNELS || direction >= CONMON_NUM_CHANNEL_DIRECTIONS) {
        // Type and direction come from the datagram and index client->callbacks below, so values
        // outside the table are dropped here, along with datagrams that cannot be read.
        return;
    }
    const conmon_message_t *m = take_carried(client, head, body, body_size);
    if (named) {
        conmon_client_fire_named_channel_message(client, type, direction, name, m);
        return;
    }
    if (type != CONMON_CHANNEL_TYPE_CONTROL) {
        conmon_client_handle_monitoring_message_fn *fn = client->callbacks[type][direction].monitoring;
        if (fn != nullptr) {
            fn(client, type, direction, &m->head, &m->body);
        }
        return;
    }
    /* The control handler lives in the RX slot only. */
    conmon_client_handle_control_message_fn *fn =
        client->callbacks[CONMON_CHANNEL_TYPE_CONTROL][CONMON_CHANNEL_DIRECTION_RX].control;
    if (fn == nullptr || direction != CONMON_CHANNEL_DIRECTION_RX) {
        return;
    }
    auto source = static_cast<conmon_message_source_type_t>(flags & CONMON_IPC_MESSAGE_SOURCE_MASK);
    // With a component, a control message is delivered only if its source fits the current mode:
    // one marked DOMAIN is dropped in ADHOC mode, one marked ADHOC is dropped in MANAGED mode.
    // Without a component neither test applies.
    if (client->component.component != nullptr) {
        if (source == CONMON_MESSAGE_SOURCE__DOMAIN &&
            client->params.mode != CONMON_CLIENT_DOMAIN_MODE__MANAGED) {
            return;
        }
        if (source == CONMON_MESSAGE_SOURCE__ADHOC &&
            client->params.mode != CONMON_CLIENT_DOMAIN_MODE__ADHOC) {
            return;
        }
    }
    client->cb_info_storage = {CONMON_CLIENT_CALLBACK_INFO_FLAG__SOURCE_TYPE, source};
    // The callback info is reachable through curr_cb_info only while the handler runs. Resetting
    // it afterwards writes to the client, which relies on the enclosing dispatch to keep it alive
    // if the handler asked for deletion.
    client->curr_cb_info = &client->cb_info_storage;
    fn(client, &m->head, &m->body);
    client->curr_cb_info = nullptr;
}

// Applies a server event to the client's stored state first and calls the application afterwards,
// so a callback that queries the client sees the new values. Events that bring no change to the
// networks or names end without a callback, and unknown opcodes are ignored.
void handle_event(conmon_client_t *client, const conmon_ipc_message_t *msg)
{
    switch (conmon_ipc_message_get_opcode(msg)) {
    case CONMON_IPC_OP_NETWORKS_CHANGED: {
        conmon_networks_t networks;
        // The new value is compared as raw bytes with memcmp, so entries that the reader leaves
        // unfilled have to start out as zero.
        std::memset(&networks, 0, sizeof networks);
        if (conmon_ipc_read_networks_changed(msg, &networks) != KVO_SUCCESS ||
            std::memcmp(&networks, &client->networks, sizeof networks) == 0) {
            return;
        }
        client->networks = networks;
        std::memset(client->ifaces, 0, sizeof client->ifaces);
        kvo_error_t result = KVO_SUCCESS;
        // Stops at the first interface that cannot be looked up; later entries keep the zeros from
        // the memset. The count is also held to CONMON_MAX_NETWORKS, the size of ifaces.
        for (unsigned i = 0; i < networks.num_networks && i < CONMON_MAX_NETWORKS && result == KVO_SUCCESS;
             ++i) {
            result = kvo_interface_get_by_index(&client->ifaces[i], networks.networks[i].interface_index);
        }
        if (result != KVO_SUCCESS) {
            kvo_log(log_of(client), KVO_LOGLEVEL_WARNING, "%s: Error initialising interfaces: %s", __func__,
                    conmon_error_message(result, client->errbuf));
        } else {
            // The channels hear of the address change only when every interface was resolved. The
            // application's networks_changed callback runs in both cases, because client->networks
            // has already been replaced.
            conmon_client_channels_on_address_change(client);
        }
        if (client->networks_changed != nullptr) {
            client->networks_changed(client);
        }
        return;
    }
    case CONMON_IPC_OP_TARVO_DEVICE_NAME_CHANGED:
    case CONMON_IPC_OP_DNS_DOMAIN_NAME_CHANGED: {
        // Both names share one path: the opcode selects the stored array, its capacity and the
        // callback.
        bool device = conmon_ipc_message_get_opcode(msg) == CONMON_IPC_OP_TARVO_DEVICE_NAME_CHANGED;
        char *stored = device ? client->tarvo_device_name : client->dns_domain_name;
        size_t cap = device ? sizeof client->tarvo_device_name : sizeof client->dns_domain_name;
        /* The name field follows the 10-byte head and runs to the datagram's end. */
        size_t size = conmon_ipc_message_get_size(msg);
        char next[CONMON_DNS_DOMAIN_NAME_LENGTH] = {};
        // A datagram that ends with its head leaves `next` empty, so it clears the stored name. A
        // longer name is cut to cap - 1 bytes to keep room for the terminator.
        if (size > CONMON_IPC_HEAD_SIZE) {
            size_t n = size - CONMON_IPC_HEAD_SIZE;
            n = n < cap - 1 ? n : cap - 1;
            std::memcpy(next, msg->data + CONMON_IPC_HEAD_SIZE, n);
            next[n] = '\0';
        }
        if (std::strncmp(next, stored, cap) == 0) {
            return;
        }
        // Zeroing the whole array first removes the tail of a longer old name, as only the
        // characters of the new name are copied.
        std::memset(stored, 0, cap);
        std::memcpy(stored, next, std::strlen(next));
        auto *fn = device ? client->tarvo_device_name_changed : client->dns_domain_name_changed;
        if (fn != nullptr) {
            fn(client);
        }
        return;
    }
    case CONMON_IPC_OP_CHANNEL_MESSAGE:
        deliver_channel_message(client, msg, false);
        return;
    case CONMON_IPC_OP_NAMED_CHANNEL_MESSAGE:
        deliver_channel_message(client, msg, true);
        return;
    case CONMON_IPC_OP_SUBSCRIPTIONS_CHANGED: {
        // The array holds pointers for this one callback only; it lives on the stack and is gone
        // when the event is done.
        const conmon_client_subscription_t *changes[CONMON_CLIENT_MAX_SUBSCRIPTIONS];
        unsigned n = cc_handle_subscriptions(client, msg, changes);
        if (n != 0 && client->subscriptions_changed != nullptr) {
            client->subscriptions_changed(client, n, changes);
        }
        return;
    }
    default:
        return;
    }
}

/* The handle a response answers: the session's connection handle, else the first active LOCAL
 * handle in slot order with that sequence number. DOMAIN handles never match. */
cc_req_handle_t *handle_for_response(conmon_client_t *client, uint16_t seqnum)
{
    cc_req_handle_t *conn = conmon_client_local_get_connection_req_handle(client->local);
    if (conn->active && conn->ipc.seqnum == seqnum) {
        return conn;
    }
    // The table may not be allocated, in which case only the connection handle can match. The
    // active test matters because a released slot can still hold an old sequence number.
    for (uint32_t i = 0; client->req_handles != nullptr && i < client->req_limit; ++i) {
        cc_req_handle_t *h = &client->req_handles[i];
        if (h->active && h->local && h->ipc.seqnum == seqnum) {
            return h;
        }
    }
    return nullptr;
}

/* Returns false when the session re-sent its Connect (the time-out is then not restarted). */
bool handle_response(conmon_client_t *client, const conmon_ipc_message_t *msg)
{
    uint16_t seqnum = conmon_ipc_message_get_seqnum(msg);
    uint16_t opcode = conmon_ipc_message_get_opcode(msg);
    // The flag bits are masked off so that the status compares equal to the plain status codes.
    uint16_t status = conmon_ipc_message_get_status_and_flags(msg) & CONMON_IPC_STATUS_CODE_MASK;
    cc_req_handle_t *h = handle_for_response(client, seqnum);
    if (h == nullptr) {
        kvo_log(log_of(client), KVO_LOGLEVEL_INFO, "%s: Unhandled response seqnum=0x%04x opcode=0x%04x",
                __func__, seqnum, opcode);
        return true;
    }
    cc_req_handle_t *conn = conmon_client_local_get_connection_req_handle(client->local);
    // A matching sequence number with a different opcode is not taken as the answer. The request
    // is completed with KVO_ERR_INVALIDDATA so that its caller is not left waiting.
    if (opcode != h->ipc.opcode) {
        kvo_log(log_of(client), KVO_LOGLEVEL_ERROR,
                "%s: Response seqnum=0x%04x has opcode 0x%04x, expected 0x%04x", __func__, seqnum, opcode,
                h->ipc.opcode);
        cc_fire_callback(client, h, KVO_ERR_INVALIDDATA);
        return true;
    }
    // The session handles answers to its own requests itself, whatever their status, so they do
    // not reach the generic completion below. Only a Connect answer here can lead to false.
    if (h == conn) {
        if (opcode == CONMON_IPC_OP_NULL) {
            conmon_client_local_on_null_response(client->local, msg, h);
        } else if (opcode == CONMON_IPC_OP_CONNECT) {
            return conmon_client_local_on_connect_response(client->local, msg, h) != KVO_ERR_DONE;
        }
        return true;
    }
    if (status == CONMON_IPC_SC_RESPONSE) {
        if (opcode == CONMON_IPC_OP_SET_TARVO_DEVICE_NAME) {
            size_t size = conmon_ipc_message_get_size(msg);
            if (size > CONMON_IPC_HEAD_SIZE) {
                size_t n = size - CONMON_IPC_HEAD_SIZE;
                n = n < sizeof(conmon_name_t) - 1 ? n : sizeof(conmon_name_t) - 1;
                // The accepted name is stored at once, without calling tarvo_device_name_changed.
                // A later event with the same name then finds nothing different and makes no
                // callback either.
                std::memset(client->tarvo_device_name, 0, sizeof client->tarvo_device_name);
                std::memcpy(client->tarvo_device_name, msg->data + CONMON_IPC_HEAD_SIZE, n);
                client->tarvo_device_name[n] = '\0';
            }
        } else if (opcode == CONMON_IPC_OP_SUBSCRIBE && conmon_ipc_message_get_size(msg) > 10) {
            // The order matters: the subscriptions are updated first, then the request's callback
            // runs, then the change callback. The request's callback may ask for the client's
            // deletion, so delete_pending is tested before the second one.
            const conmon_client_subscription_t *changes[CONMON_CLIENT_MAX_SUBSCRIPTIONS];
            unsigned n = cc_handle_subscriptions(client, msg, changes);
            cc_fire_callback(client, h, KVO_SUCCESS);
            if (n != 0 && client->subscriptions_changed != nullptr && !client->delete_pending) {
                client->subscriptions_changed(client, n, changes);
            }
            return true;
        } else if (opcode == CONMON_IPC_OP_ENABLE_TX_METERING) {
            // Set only on the server's positive answer, not when the request is sent.
            client->tx_metering_enabled = true;
        }
    }
    // Common end for accepted and failed requests: the status is turned into the error that the
    // callback receives.
    cc_fire_callback(client, h, conmon_ipc_status_to_error(status));
    return true;
}

/* A response the client cannot read still names its request when its head is whole: that request
 * ends with KVO_ERR_INVALIDDATA instead of waiting for an answer that has come. */
void complete_refused_response(conmon_client_t *client, const conmon_ipc_message_t *msg, size_t size)
{
    // Status and sequence number are read from the head, so a shorter datagram cannot name a
    // request and is just dropped.
    if (size < CONMON_IPC_HEAD_SIZE) {
        return;
    }
    uint16_t status = conmon_ipc_message_get_status_and_flags(msg) & CONMON_IPC_STATUS_CODE_MASK;
    // Requests and events do not answer anything; matching their sequence number could end an
    // unrelated request.
    if (status == CONMON_IPC_SC_REQUEST || status == CONMON_IPC_SC_EVENT) {
        return;
    }
    if (cc_req_handle_t *h = handle_for_response(client, conmon_ipc_message_get_seqnum(msg))) {
        cc_fire_callback(client, h, KVO_ERR_INVALIDDATA);
    }
}

} // namespace

/* One validated-or-dropped datagram of the local server. */
static kvo_error_t process_local_message(conmon_client_t *client, size_t size)
{
    const conmon_ipc_message_t *msg = &client->response_buffer;
    conmon_ipc_status_t fault = conmon_ipc_validate(msg, size);
    if (fault != 0) {
        kvo_log(log_of(client), KVO_LOGLEVEL_ERROR, "%s: Error validating: %s!", __func__,
                conmon_ipc_status_to_string(fault));
        // The validation fault is still reported to the caller of the request if the datagram
        // names one.
        complete_refused_response(client, msg, size);
        return KVO_ERR_INVALIDDATA;
    }
    bool restart = true;
    if ((conmon_ipc_message_get_status_and_flags(msg)) == CONMON_IPC_SC_EVENT) {
        handle_event(client, msg);
    } else {
        restart = handle_response(client, msg);
    }
    // A processed message counts as a sign of life and restarts the connection time-out, except
    // after a re-sent Connect or once deletion is pending.
    if (restart && !client->delete_pending) {
        conmon_client_local_update_connection_timeout(client->local);
    }
    return KVO_SUCCESS;
}

// One processing pass: reads at most one datagram from the local server and dispatches it, then,
// without an event loop, drives the channels and the session's due actions. The caller must hold a
// dispatch open, since the client is used after callbacks have run.
kvo_error_t conmon_client_process_sockets_inner(conmon_client_t *client, tarvo_sockets_t *sockets,
                                                kvo_utime_t *next_action_time)
{
    size_t size = sizeof client->response_buffer;
    kvo_error_t result =
        conmon_client_local_process_sockets(client->local, sockets, &client->response_buffer, &size);
    if (result == KVO_SUCCESS && size > 0) {
        // The outcome is not passed on: a malformed datagram is logged there and does not make the
        // pass fail.
        process_local_message(client, size);
    } else if (result == KVO_ERR_TRUNCATED) {
        // Longer than any datagram of the protocol: its cut bytes are not taken for a message.
        kvo_log(log_of(client), KVO_LOGLEVEL_ERROR, "%s: Dropped a datagram longer than %u bytes", __func__,
                static_cast<unsigned>(sizeof client->response_buffer));
        result = KVO_SUCCESS;
    }
    // A time-out means only that no local datagram came. The channels and timed actions still need
    // their turn, so it is handled like success and reported as such.
    if (result == KVO_SUCCESS || result == KVO_ERR_TIMEDOUT) {
        if (client->env->events == nullptr && !client->delete_pending) {
            kvo_error_t r = conmon_client_channels_process(client);
            if (r != KVO_SUCCESS) {
                kvo_log(log_of(client), KVO_LOGLEVEL_ERROR, "%s: Error processing channels: %s", __func__,
                        conmon_error_message(r, client->errbuf));
                return r;
            }
            conmon_client_local_process_actions(client->local);
        }
        result = KVO_SUCCESS;
    } else if (result == KVO_ERR_INTERRUPTED) {
        // An interrupted wait goes back to the caller without a log entry, and neither the
        // channels nor the timed actions run in this pass.
        return result;
    } else if ((result == KVO_ERR_CONNREFUSED || result == KVO_ERR_CONNRESET) &&
               conmon_client_local_on_socket_error(client->local, result)) {
        // The session decides whether a refused or reset connection is something it can handle
        // itself. If it returns false, the error is logged and returned like any other socket
        // error.
        result = KVO_SUCCESS;
    } else {
        kvo_log(log_of(client), KVO_LOGLEVEL_ERROR, "%s: Error reading local socket: %s", __func__,
                conmon_error_message(result, client->errbuf));
        return result;
    }
    if (next_action_time != nullptr && !client->delete_pending) {
        conmon_client_get_next_action_time(client, next_action_time);
    }
    return result;
}

// Entry for messages received on the client's own UDP channels. It sorts them into the same
// callback table that the local server's messages use, deriving the direction from the sender
// instead of reading it from a datagram.
void conmon_client_handle_message(conmon_client_t *client, conmon_channel_type_t channel_type,
                                  const conmon_message_head_t *head, const uint8_t *body, size_t body_size)
{
    if (client == nullptr || head == nullptr || channel_type >= CONMON_NUM_CHANNELS ||
        channel_type == CONMON_CHANNEL_TYPE_CONTROL) {
        return;
    }
    conmon_instance_id_t source;
    conmon_message_head_get_instance_id(head, &source);
    // The whole instance id must match: all 8 device id bytes and the process id. A message from
    // another process on the same device therefore counts as received, not as the client's own.
    bool own = std::memcmp(source.device_id.data, client->instance_id.device_id.data, 8) == 0 &&
               source.process_id == client->instance_id.process_id;
    conmon_channel_direction_t direction = own ? CONMON_CHANNEL_DIRECTION_TX : CONMON_CHANNEL_DIRECTION_RX;
    conmon_client_handle_monitoring_message_fn *fn = client->callbacks[channel_type][direction].monitoring;
    if (fn == nullptr) {
        return;
    }
    // The size is clamped before the cast because a plain cast would wrap: 0x10005 would become 5,
    // whereas here it becomes 0xFFFF and take_carried then cuts it to the body capacity.
    const conmon_message_t *m =
        take_carried(client, head, body, static_cast<uint16_t>(body_size < 0xFFFF ? body_size : 0xFFFF));
    // The channels can call in from outside any other dispatch, so the handler gets its own guard.
    // Nothing may use the client after the matching end, which can complete a deletion.
    conmon_client_dispatch_begin(client);
    fn(client, channel_type, direction, &m->head, &m->body);
    conmon_client_dispatch_end(client);
}
