/* zgcp2 client transport: request/response exchanges, events and keepalives between a client and a
 * local service over one UDP socket. Runs on the environment's event loop (socket watch, a recurring
 * keepalive timer and a one-shot receive timer) or, without event support, from its owner's own
 * select loop through zgcp2_client_process. Single-threaded. */
#ifndef ZGCP2_CLIENT_H
#define ZGCP2_CLIENT_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_env.h"
#include "kvo_error.h"
#include "kvo_socket.h"
#include "kvo_time.h"
#include "tarvo_ids.h"
#include "zgcp2_message.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Owner event flags. */
#define ZGCP2_CLIENT_EVENT_FLAG_STATE 0x1u
#define ZGCP2_CLIENT_EVENT_FLAG_SERVER_GONE 0x2u
#define ZGCP2_CLIENT_EVENT_FLAG_REQUEST_DONE 0x4u
#define ZGCP2_CLIENT_EVENT_FLAG_EVENT 0x8u

/* Client flags. */
#define ZGCP2_CLIENT_FLAG_EXPLICIT_DESTINATION 0x1u
#define ZGCP2_CLIENT_FLAG_KEEPALIVES 0x2u

typedef enum zgcp2_client_state {
    ZGCP2_CLIENT_STATE_DISCONNECTED = 0,
    ZGCP2_CLIENT_STATE_CONNECTING = 1,
    ZGCP2_CLIENT_STATE_CONNECTED = 2,
    ZGCP2_CLIENT_STATE_DISCONNECTING = 3
} zgcp2_client_state_t;

typedef struct zgcp2_client zgcp2_client_t;
typedef struct zgcp2_request zgcp2_request_t;

typedef struct zgcp2_client_event {
    uint32_t flags;
    zgcp2_request_t *request;       /* or NULL */
    const zgcp2_message_t *message; /* or NULL */
    kvo_error_t error;
} zgcp2_client_event_t;

typedef void zgcp2_client_event_fn(zgcp2_client_t *client, const zgcp2_client_event_t *event);

/* A clock for the transport's time-outs (the monotonic clock by default). */
typedef void zgcp2_client_clock_fn(kvo_utime_t *now);

/* ---- Life ---- */

zgcp2_client_t *zgcp2_client_new(kvo_env_t *env, bool event_driven, unsigned head_type, bool with_request);
kvo_error_t zgcp2_client_set_request_count(zgcp2_client_t *client, unsigned count);
kvo_error_t zgcp2_client_initialise(zgcp2_client_t *client, const tarvo_instance_id_t *client_id,
                                    kvo_socket_t socket, bool connection_oriented,
                                    bool wait_for_disconnect_response, const kvo_sockaddr_t *destination);
kvo_error_t zgcp2_client_set_keepalives(zgcp2_client_t *client, uint16_t version,
                                        const kvo_utime_t *send_interval, const kvo_utime_t *recv_timeout);
void zgcp2_client_set_sleeping(zgcp2_client_t *client, bool sleeping);
void zgcp2_client_deinitialise(zgcp2_client_t *client);
void zgcp2_client_delete(zgcp2_client_t *client);
/* Replaces the clock (NULL restores the monotonic one); for tests that drive time. */
void zgcp2_client_set_clock(zgcp2_client_t *client, zgcp2_client_clock_fn *clock);

zgcp2_client_state_t zgcp2_client_get_state(const zgcp2_client_t *client);
void *zgcp2_client_get_context(const zgcp2_client_t *client);
void zgcp2_client_set_context(zgcp2_client_t *client, void *context);
zgcp2_client_event_fn *zgcp2_client_get_callback(const zgcp2_client_t *client);
void zgcp2_client_set_callback(zgcp2_client_t *client, zgcp2_client_event_fn *fn);
unsigned zgcp2_client_get_request_count(const zgcp2_client_t *client);
unsigned zgcp2_client_get_busy_count(const zgcp2_client_t *client);
bool zgcp2_client_is_sleeping(const zgcp2_client_t *client);
kvo_env_t *zgcp2_client_get_env(const zgcp2_client_t *client);

/* ---- Requests ---- */

kvo_error_t zgcp2_client_request_alloc(zgcp2_client_t *client, zgcp2_request_t **slot);
void zgcp2_client_request_free(zgcp2_request_t *slot);
zgcp2_request_t *zgcp2_client_request_at_index(zgcp2_client_t *client, unsigned index);
unsigned zgcp2_client_request_index(const zgcp2_request_t *slot);
zgcp2_message_t *zgcp2_client_request_message(zgcp2_request_t *slot);
kvo_error_t zgcp2_client_request_send(zgcp2_request_t *slot);
/* Stamps the next sequence number and sends the head's size in bytes. */
kvo_error_t zgcp2_client_send_message(zgcp2_client_t *client, zgcp2_message_t *message);

/* ---- Receiving ---- */

kvo_error_t zgcp2_client_process(zgcp2_client_t *client, kvo_utime_t *next_action_time);
void zgcp2_client_socket_event(kvo_event_cause_t cause, kvo_socket_t s, kvo_socket_event_type_t type,
                               void *user);
kvo_error_t zgcp2_client_get_next_action_time(const zgcp2_client_t *client, kvo_utime_t *time);

#ifdef __cplusplus
}
#endif

#endif
