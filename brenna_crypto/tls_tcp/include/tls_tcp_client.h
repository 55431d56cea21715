/* Plain-function interface of the framed TLS client. Every function is called on the event-loop
 * thread; callbacks run on it too, from inside tls_tcp_client_connect, tls_tcp_client_disconnect
 * and tls_tcp_client_process. No exception leaves these functions. */
#ifndef TLS_TCP_CLIENT_H
#define TLS_TCP_CLIENT_H

#include <stdint.h>

#include "kvo_env.h"
#include "kvo_error.h"
#include "kvo_sockaddr.h"
#include "kvo_time.h"
#include "message_header.h"
#include "tarvo_sockets.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tls_tcp_client tls_tcp_client_t;

typedef enum tls_tcp_client_state {
    CLIENT_STATE_DISCONNECTED = 0,
    CLIENT_STATE_CONNECTING = 1,
    CLIENT_STATE_CONNECTED = 2
} tls_tcp_client_state_t;

typedef void tls_tcp_client_on_state_changed_cb_fn(tls_tcp_client_t *client, tls_tcp_client_state_t state,
                                                   void *user);
/* payload is NULL for an empty payload and valid only during the call. */
typedef void tls_tcp_client_on_message_cb_fn(tls_tcp_client_t *client, uint32_t message_type,
                                             const char *payload, uint32_t payload_len, void *user);

kvo_error_t tls_tcp_client_new(kvo_env_t *env, uint32_t server_sync, uint32_t client_sync,
                               tls_tcp_client_t **handle);
void tls_tcp_client_delete(tls_tcp_client_t **handle);
kvo_error_t tls_tcp_client_set_user(tls_tcp_client_t *handle, void *user);
void tls_tcp_client_register_on_message_cb(tls_tcp_client_t *handle,
                                           tls_tcp_client_on_message_cb_fn *callback);
void tls_tcp_client_register_on_state_changed_cb(tls_tcp_client_t *handle,
                                                 tls_tcp_client_on_state_changed_cb_fn *callback);

/* Plain TCP. */
kvo_error_t tls_tcp_client_initialise(tls_tcp_client_t *handle);
/* TLS with the trust anchors of a PEM file or PEM text. KVO_ERR_INVALIDSTATE while connecting or
 * connected. */
kvo_error_t tls_tcp_client_initialise_from_file(tls_tcp_client_t *handle, const char *caCertPath);
kvo_error_t tls_tcp_client_initialise_from_buffer(tls_tcp_client_t *handle, const char *caCertBuf);

/* Certificate check of the next connect: by default the trust anchors and the host name; a pinned
 * key ("sha256//" and Base64) accepts exactly that leaf key; the native trust chain verifies
 * against the system CA bundle ("CURL_CA_BUNDLE") and the host name. */
kvo_error_t tls_tcp_client_clear_custom_verify_callback(tls_tcp_client_t *handle);
kvo_error_t tls_tcp_client_set_pinned_public_key(tls_tcp_client_t *handle, const char *publicKeyHash);
kvo_error_t tls_tcp_client_set_use_native_trustchain(tls_tcp_client_t *handle);

/* Incoming payloads above max_bytes end the connection (default 16 MiB). */
kvo_error_t tls_tcp_client_set_max_payload_size(tls_tcp_client_t *handle, uint32_t max_bytes);

void tls_tcp_client_connect(tls_tcp_client_t *handle, const char *host, uint16_t port);
void tls_tcp_client_disconnect(tls_tcp_client_t *handle);
/* Dropped without a connection, and when buffer_len is above 0xFFFFFFF3. */
void tls_tcp_client_enqueue_message(tls_tcp_client_t *handle, uint32_t message_type, const char *buffer,
                                    uint32_t buffer_len);
kvo_error_t tls_tcp_client_get_address(tls_tcp_client_t *handle, kvo_bool_t remote, kvo_sockaddr_t *address);
void tls_tcp_client_get_sockets(tls_tcp_client_t *handle, tarvo_sockets_t *sockets);
void tls_tcp_client_get_next_action_time(tls_tcp_client_t *handle, kvo_utime_t *timeout);
kvo_error_t tls_tcp_client_process(tls_tcp_client_t *handle, tarvo_sockets_t *selectedSockets);

#ifdef __cplusplus
}
#endif

#endif
