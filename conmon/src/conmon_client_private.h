/* Inside the conmon client: the client object, its request handles, the local session and the
 * seam to the domain path and the UDP channels (conmon_client_domain.cpp). C++ only. */
#ifndef CONMON_CLIENT_PRIVATE_H
#define CONMON_CLIENT_PRIVATE_H

#include <array>
#include <cstdint>

#include "conmon_client.h"
#include "kvo_event_loop.h"
#include "zapi_core.h"

typedef enum conmon_pipe {
    CONMON_PIPE__NONE = 0,
    CONMON_PIPE__LOCAL = 1,
    CONMON_PIPE__DOMAIN = 2,
    CONMON_PIPE__DIRECT = 3
} conmon_pipe_t;

/* One request handle. `generation` changes every time the handle is taken, and the request id
 * handed out carries it, so that an id outlives nothing of its request. */
typedef struct cc_req_handle {
    bool active;
    bool local; /* LOCAL pipe, else DOMAIN */
    struct {
        uint16_t seqnum;
        uint16_t opcode;
    } ipc;
    struct {
        uint16_t request_id;
    } zdp;
    conmon_client_response_fn *callback;
    void *context;
    uint32_t generation;
    uint16_t slot; /* index in the table; CC_CONNECTION_SLOT for the session's handle */
} cc_req_handle_t;

#define CC_CONNECTION_SLOT 0xFFFFu

typedef struct conmon_client_domain conmon_client_domain_t;
typedef struct conmon_channels conmon_channels_t;
typedef struct conmon_client_local conmon_client_local_t;
typedef struct conmon_client_adhoc conmon_client_adhoc_t;

struct conmon_client_subscriptions {
    uint16_t size;
    conmon_client_subscription_t *subscriptions;
};

struct conmon_client {
    kvo_env_t *env;
    kvo_errbuf_t errbuf;
    struct {
        zapi_component_t *component;
        bool local;
    } component;
    conmon_client_config_t config;
    conmon_channels_t *channels;
    conmon_client_local_t *local;
    conmon_client_adhoc_t *adhoc;
    conmon_client_domain_t *domain;

    uint16_t server_flags;
    tarvo_version_t server_version;
    uint32_t server_version_build;
    conmon_name_t tarvo_device_name;
    conmon_dns_domain_name_t dns_domain_name;
    conmon_instance_id_t instance_id;
    conmon_networks_t networks;
    kvo_interface_t ifaces[CONMON_MAX_NETWORKS];

    struct {
        conmon_client_domain_mode_t mode;
        struct {
            size_t control;
        } msg_size;
    } params;

    const char *current_named_channel_message_name;
    const conmon_message_head_t *current_named_channel_message_head;

    uint32_t req_limit;
    uint32_t req_count;
    uint32_t req_next;
    cc_req_handle_t *req_handles;

    bool local_ready;
    bool remote_ready;
    bool tx_metering_enabled;
    conmon_client_subscriptions_t *tx_metering_subscriptions;
    bool global_rx_subscriptions[CONMON_NUM_CHANNELS];
    conmon_client_subscriptions_t *rx_subscriptions;

    void *context;
    conmon_client_event_fn *event_fn;
    conmon_client_sockets_changed_fn *sockets_changed;
    conmon_client_connection_state_changed_fn *connection_state_changed;
    conmon_client_handle_networks_changed_fn *networks_changed;
    conmon_client_handle_tarvo_device_name_changed_fn *tarvo_device_name_changed;
    conmon_client_handle_dns_domain_name_changed_fn *dns_domain_name_changed;
    conmon_client_handle_subscriptions_changed_fn *subscriptions_changed;

    union conmon_client_callback {
        conmon_client_handle_control_message_fn *control;
        conmon_client_handle_monitoring_message_fn *monitoring;
    } callbacks[CONMON_NUM_CHANNELS][CONMON_NUM_CHANNEL_DIRECTIONS];

    conmon_client_callback_info_t *curr_cb_info;
    conmon_client_callback_info_t cb_info_storage;

    conmon_ipc_message_t request_buffer;
    conmon_ipc_message_t response_buffer;
    conmon_message_t message_buffer;
    /* A received message handed to handlers: the body zeroed past its received length. */
    conmon_message_t rx_message;

    /* Depth of dispatches in progress; a deletion asked for meanwhile waits for 0. */
    uint32_t dispatch_depth;
    bool delete_pending;
};

extern "C" {

/* ---- Services of the core to the session, the ad-hoc path, the domain path and the channels ---- */

conmon_ipc_message_t *conmon_client_get_request_buffer(conmon_client_t *client);
uint16_t conmon_client_get_server_flags(const conmon_client_t *client);
void conmon_client_set_config_ipc_version(conmon_client_t *client, uint16_t version);
kvo_error_t conmon_client_pre_connect(conmon_client_t *client);

cc_req_handle_t *conmon_client_acquire_local_handle(conmon_client_t *client);
cc_req_handle_t *conmon_client_acquire_domain_handle(conmon_client_t *client);
void conmon_client_release_handle(conmon_client_t *client, cc_req_handle_t *handle);
conmon_client_request_id_t conmon_client_get_handle_id(const conmon_client_t *client,
                                                       const cc_req_handle_t *handle);
/* The active handle a request id names, or null (the connection handle included). */
cc_req_handle_t *conmon_client_handle_for_id(conmon_client_t *client, conmon_client_request_id_t request_id);
cc_req_handle_t *conmon_client_handle_for_zdp_request_id(conmon_client_t *client, uint16_t zdp_request_id);
/* Calls the handle's callback, if any; the handle stays as it is. */
void conmon_client_fire_response(conmon_client_t *client, cc_req_handle_t *handle, kvo_error_t result);
void conmon_client_fire_sockets_changed(conmon_client_t *client);
void conmon_client_fire_connection_state_changed(conmon_client_t *client, bool suppress_connection_event);
void conmon_client_fire_named_channel_message(conmon_client_t *client, conmon_channel_type_t channel_type,
                                              conmon_channel_direction_t channel_direction, const char *name,
                                              const conmon_message_t *message);
void conmon_client_set_ipc_connect_response_data(conmon_client_t *client,
                                                 const conmon_ipc_connect_response_data_t *data);
void conmon_client_on_local_disconnected(conmon_client_t *client);
kvo_error_t conmon_client_process_sockets_inner(conmon_client_t *client, tarvo_sockets_t *sockets,
                                                kvo_utime_t *next_action_time);
/* A message from one of the client's own UDP channels (whole message, body_size bytes of body). */
void conmon_client_handle_message(conmon_client_t *client, conmon_channel_type_t channel_type,
                                  const conmon_message_head_t *head, const uint8_t *body, size_t body_size);
/* Entry and exit of a dispatch that may call application callbacks: the client stays alive until
 * the outermost one ends. conmon_client_dispatch_end returns false when the client was deleted. */
void conmon_client_dispatch_begin(conmon_client_t *client);
bool conmon_client_dispatch_end(conmon_client_t *client);

/* ---- Local session (conmon_client_local.cpp) ---- */

kvo_error_t conmon_client_local_new(conmon_client_t *client, conmon_client_local_t **local);
void conmon_client_local_delete(conmon_client_local_t *local);
kvo_error_t conmon_client_local_auto_connect(conmon_client_local_t *local);
kvo_error_t conmon_client_local_connect(conmon_client_local_t *local, conmon_client_response_fn *result_fn);
kvo_error_t conmon_client_local_disconnect(conmon_client_local_t *local);
conmon_client_state_t conmon_client_local_get_state(const conmon_client_local_t *local);
bool conmon_client_local_is_auto_connect(const conmon_client_local_t *local);
cc_req_handle_t *conmon_client_local_get_connection_req_handle(conmon_client_local_t *local);
kvo_socket_t conmon_client_local_get_socket(const conmon_client_local_t *local);
kvo_error_t conmon_client_local_get_sockets(const conmon_client_local_t *local, tarvo_sockets_t *sockets);
/* A LOCAL handle records the sequence number of its request, which no later request takes while the
 * handle is active; releasing the handle frees the number. */
void conmon_client_local_hold_seqnum(conmon_client_local_t *local, cc_req_handle_t *handle, uint16_t seq);
void conmon_client_local_release_seqnum(conmon_client_local_t *local, cc_req_handle_t *handle);
kvo_error_t conmon_client_local_send_message(conmon_client_local_t *local, conmon_ipc_message_t *req,
                                             bool expecting_response);
kvo_error_t conmon_client_local_send_message_with_handler(conmon_client_local_t *local,
                                                          conmon_client_response_fn *result_fn,
                                                          conmon_client_request_id_t *request_id,
                                                          conmon_ipc_message_t *req);
kvo_error_t conmon_client_local_process_sockets(conmon_client_local_t *local, tarvo_sockets_t *sockets,
                                                conmon_ipc_message_t *resp, size_t *size);
kvo_error_t conmon_client_local_process_actions(conmon_client_local_t *local);
kvo_error_t conmon_client_local_get_next_action_time(const conmon_client_local_t *local, kvo_utime_t *time);
void conmon_client_local_update_connection_timeout(conmon_client_local_t *local);
/* What the connection time-out does when it fires (the timer and the manual drive call it). */
void conmon_client_local_on_connection_timeout(conmon_client_local_t *local);
kvo_error_t conmon_client_local_on_connect_response(conmon_client_local_t *local,
                                                    const conmon_ipc_message_t *msg, cc_req_handle_t *handle);
kvo_error_t conmon_client_local_on_null_response(conmon_client_local_t *local,
                                                 const conmon_ipc_message_t *msg, cc_req_handle_t *handle);
void conmon_client_local_on_connection_request_cancelled(conmon_client_local_t *local);
bool conmon_client_local_on_socket_error(conmon_client_local_t *local, kvo_error_t result);

/* ---- Ad-hoc path (conmon_client_local.cpp) ---- */

kvo_error_t conmon_client_adhoc_new(conmon_client_t *client, conmon_client_local_t *local,
                                    conmon_client_adhoc_t **adhoc);
void conmon_client_adhoc_delete(conmon_client_adhoc_t *adhoc);
kvo_error_t conmon_client_adhoc_register_control_messages(conmon_client_adhoc_t *adhoc,
                                                          conmon_client_response_fn *result_fn,
                                                          conmon_client_request_id_t *request_id,
                                                          bool registering);
kvo_error_t conmon_client_adhoc_send_control_message(conmon_client_adhoc_t *adhoc,
                                                     conmon_client_response_fn *result_fn,
                                                     conmon_client_request_id_t *request_id,
                                                     const char *device_name, uint16_t message_class,
                                                     const conmon_vendor_id_t *vendor_id, const void *body,
                                                     uint16_t body_size, const kvo_utime_t *server_timeout);
kvo_error_t conmon_client_adhoc_register_monitoring_messages(conmon_client_adhoc_t *adhoc,
                                                             conmon_client_response_fn *result_fn,
                                                             conmon_client_request_id_t *request_id,
                                                             conmon_channel_type_t channel_type,
                                                             conmon_channel_direction_t channel_direction,
                                                             uint16_t port, bool registering);
kvo_error_t conmon_client_adhoc_send_monitoring_message(
    conmon_client_adhoc_t *adhoc, conmon_client_response_fn *result_fn,
    conmon_client_request_id_t *request_id, conmon_channel_type_t channel_type, uint16_t message_class,
    const conmon_vendor_id_t *vendor_id, const void *body, uint16_t body_size);
kvo_error_t conmon_client_adhoc_send_monitoring_message_to_zdm(
    conmon_client_adhoc_t *adhoc, conmon_client_response_fn *result_fn,
    conmon_client_request_id_t *request_id, conmon_channel_type_t channel_type, uint16_t message_class,
    const conmon_vendor_id_t *vendor_id, const void *body, uint16_t body_size);
kvo_error_t conmon_client_adhoc_send_noop(conmon_client_adhoc_t *adhoc, conmon_client_response_fn *result_fn,
                                          conmon_client_request_id_t *request_id);
kvo_error_t conmon_client_adhoc_subscribe(conmon_client_adhoc_t *adhoc, conmon_client_response_fn *result_fn,
                                          conmon_client_request_id_t *request_id,
                                          conmon_channel_type_t channel_type, const char *device_name,
                                          uint16_t port, bool subscribe);
void conmon_client_adhoc_on_domain_changing(conmon_client_adhoc_t *adhoc, bool leaving_adhoc);
void conmon_client_adhoc_on_domain_changed(conmon_client_adhoc_t *adhoc);

/* ---- Seam: domain path and UDP channels (conmon_client_domain.cpp) ----
 *
 * The core calls these for the DOMAIN and DIRECT routes and for its channels. The domain path
 * exists only when the client has a component; `domain` is whatever conmon_client_domain_new
 * left in client->domain (it may be null). */

kvo_error_t conmon_client_domain_new(conmon_client_t *client, conmon_client_domain_t **domain);
void conmon_client_domain_delete(conmon_client_domain_t *domain);
kvo_error_t conmon_client_domain_send_control_message(conmon_client_domain_t *domain,
                                                      conmon_client_response_fn *result_fn,
                                                      conmon_client_request_id_t *request_id,
                                                      const char *device_name, uint16_t message_class,
                                                      const conmon_vendor_id_t *vendor_id, const void *body,
                                                      uint16_t body_size, const kvo_utime_t *lookup_timeout);
kvo_error_t conmon_client_domain_send_monitoring_message(
    conmon_client_domain_t *domain, conmon_client_response_fn *result_fn,
    conmon_client_request_id_t *request_id, conmon_channel_type_t channel_type, uint16_t message_class,
    const conmon_vendor_id_t *vendor_id, const void *body, uint16_t body_size);
kvo_error_t conmon_client_domain_register_monitoring_messages(conmon_client_domain_t *domain,
                                                              conmon_client_response_fn *result_fn,
                                                              conmon_client_request_id_t *request_id,
                                                              conmon_channel_type_t channel_type,
                                                              conmon_channel_direction_t channel_direction,
                                                              uint16_t port, bool registering);
kvo_error_t conmon_client_domain_subscribe(conmon_client_domain_t *domain,
                                           conmon_client_response_fn *result_fn,
                                           conmon_client_request_id_t *request_id,
                                           conmon_channel_type_t channel_type, const char *device_name,
                                           uint16_t port, bool subscribe);
kvo_error_t conmon_client_domain_send_noop(conmon_client_domain_t *domain,
                                           conmon_client_response_fn *result_fn,
                                           conmon_client_request_id_t *request_id);
void conmon_client_domain_on_domain_changing(conmon_client_domain_t *domain);
void conmon_client_domain_on_domain_changed(conmon_client_domain_t *domain);
void conmon_client_domain_on_zdm_connection(conmon_client_domain_t *domain, bool is_connected);
void conmon_client_domain_on_cancelling_request(conmon_client_domain_t *domain, cc_req_handle_t *handle);
void conmon_client_domain_on_recv_msg(conmon_client_domain_t *domain,
                                      const zapi_zdp_component__on_recv_msg_t *recv);

/* Creation steps for the channel set and the metering, serial and vendor-broadcast channels of
 * config.channels & CONMON_CHANNEL_FLAGS_OWN_CHANNELS; fills client->channels. */
kvo_error_t conmon_client_channels_new(conmon_client_t *client);
void conmon_client_channels_delete(conmon_client_t *client);
void conmon_client_channels_set_instance_id(conmon_client_t *client, const conmon_instance_id_t *instance_id);
/* After a stored Connect response: open the channels' sockets, then the address change. */
kvo_error_t conmon_client_channels_initialise_sockets(conmon_client_t *client);
void conmon_client_channels_on_address_change(conmon_client_t *client);
/* Closes the transmit multicast sockets only. */
void conmon_client_channels_terminate(conmon_client_t *client);
/* Interface validation, and the serial and vendor-broadcast channels, follow the ADHOC mode. */
void conmon_client_channels_on_mode(conmon_client_t *client, conmon_client_domain_mode_t mode);
kvo_error_t conmon_client_channels_get_sockets(conmon_client_t *client, tarvo_sockets_t *sockets);
kvo_error_t conmon_client_channels_process(conmon_client_t *client);
/* The metering channel's unicast port, 0 without one. */
uint16_t conmon_client_channels_metering_port(const conmon_client_t *client);
bool conmon_client_channels_metering_active(const conmon_client_t *client);
/* DIRECT send of a built message (head and body in network order): the channel stamps its
 * sequence number and sends to its destinations. */
kvo_error_t conmon_client_channels_send(conmon_client_t *client, conmon_channel_type_t channel_type,
                                        conmon_message_t *message);

} // extern "C"

#endif
