/* Helpers shared by the client's own units (not part of the seam). */
#ifndef CONMON_CLIENT_ROUTING_H
#define CONMON_CLIENT_ROUTING_H

#include "conmon_client_private.h"

extern "C" {

typedef enum cc_operation {
    CC_OP_SEND_CONTROL,
    CC_OP_REGISTER_MONITORING,
    CC_OP_SEND_MONITORING,
    CC_OP_SEND_TO_ZDM
} cc_operation_t;

/* The pipe an operation takes in the client's mode and environment kind; CONMON_PIPE__NONE with
 * *refusal set when it is refused. The body and channel-flag checks come before this. */
conmon_pipe_t cc_route(const conmon_client_t *client, cc_operation_t operation,
                       conmon_channel_type_t channel_type, conmon_channel_direction_t channel_direction,
                       const char *device_name, kvo_error_t *refusal);
/* The channel type's flag is set in the configuration; otherwise logs "<func>: not initialised". */
bool cc_channel_enabled(conmon_client_t *client, conmon_channel_type_t channel_type, const char *func);
/* Applies a subscriptions block of the local server; fills changes (room for 96) and returns
 * how many entries changed. */
unsigned cc_handle_subscriptions(conmon_client_t *client, const conmon_ipc_message_t *msg,
                                 const conmon_client_subscription_t **changes);
/* Completes a LOCAL request: the callback, then the handle is freed if still active. */
void cc_fire_callback(conmon_client_t *client, cc_req_handle_t *handle, kvo_error_t result);
/* Marks a handle active under a new generation (the connection handle uses it too). */
void cc_handle_activate(cc_req_handle_t *handle, bool local);
/* The domain mode from the component's domain. */
void cc_update_message_params(conmon_client_t *client, conmon_client_event_flags_t *flags);
void cc_update_ready(conmon_client_t *client, conmon_client_event_flags_t *flags);
void cc_fire_event(conmon_client_t *client, conmon_client_event_flags_t flags);
/* Whether the path at a server address may be trusted (a socket owned by root or by us). */
bool cc_server_path_trusted(const char *path);
/* The default server path, chosen now. */
const char *cc_default_server_path(void);

} // extern "C"

#endif
