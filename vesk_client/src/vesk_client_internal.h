// The client record, shared by the client and its creation on a library instance.
#ifndef VESK_CLIENT_INTERNAL_H
#define VESK_CLIENT_INTERNAL_H

#include "vesk_client.h"

// Gathers in one record what a client holds for its lifetime: environment, optional component,
// socket, transport, callback and the protocol records kept by value.
typedef struct zapi_component zapi_component_t;

struct vesk_client {
    kvo_env_t *env = nullptr;
    // Null when the environment has no zapi core.
    zapi_component_t *component = nullptr;
    uint16_t port = 0;
    kvo_socket_t socket = KVO_SOCKET_INVALID;
    zgcp2_client_t *transport = nullptr;
    void *context = nullptr;
    vesk_client_event_fn *callback = nullptr;
    zgcp2_request_t *request = nullptr;
    vesk_client_connection_state_t state = VESK_CLIENT_CONNECTION_STATE_INITIALISED;
    vesk_process_t hello{};
    uint32_t valid = 0;
    vesk_info_t info{};
    vesk_options_t options{};
    vesk_state_t state_record{};
    vesk_config_t scratch{};
};

// Takes over the component on success; after a null result the caller still has to delete it.
extern "C" vesk_client_t *vesk_client__new(kvo_env_t *env, zapi_component_t *component);

#endif
