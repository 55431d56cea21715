/* Login client of the domain manager: the identify, login and endpoints requests over HTTPS.
 *
 * One request runs at a time on libcurl's multi interface, driven from the environment's event
 * loop (socket watches and one timer); nothing ever waits on the loop's thread. Every started
 * request ends in exactly one call of the completion callback, made from a loop callback, never
 * from inside the call that started it; the callback may start the next request or delete the
 * client. An abandoned request (clear_login, reset, delete) is not reported. Every request is
 * bounded: 10 s to connect (TCP and TLS), 20 s for the whole transfer; past them it fails.
 *
 * The manager's certificate is accepted when it chains to the system's CA bundle or to the
 * built-in authority and names the configured host. The bundle is parsed once per client, and
 * again only when its file changes. Identify records the manager's identity (its
 * pinned-key text); login and endpoints pin it, so a manager whose key changed in between is
 * refused before the request is sent. Tokens and passwords never reach the log.
 *
 * Event-loop thread only. */
#ifndef ZAPI_AUTH_H
#define ZAPI_AUTH_H

#include <stdint.h>

#include "kvo_env.h"
#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum zapi_auth_state {
    ZAPI_AUTH_STATE_IDLE = 0,
    ZAPI_AUTH_STATE_IDENTIFYING = 1,
    ZAPI_AUTH_STATE_IDENTIFIED = 2,
    ZAPI_AUTH_STATE_ACQUIRING_TOKEN = 3,
    ZAPI_AUTH_STATE_ACQUIRED_TOKEN = 4,
    ZAPI_AUTH_STATE_ACQUIRING_ENDPOINTS = 5,
    ZAPI_AUTH_STATE_ACQUIRED_ENDPOINTS = 6
} zapi_auth_state_t;

typedef enum zapi_auth_error {
    ZAPI_AUTH_ERR_SUCCESS = 0,
    ZAPI_AUTH_ERR_UNAUTHORISED = 1,
    ZAPI_AUTH_ERR_COULDNT_CONNECT = 2,
    ZAPI_AUTH_ERR_CONNECT_ERROR = 3,
    ZAPI_AUTH_ERR_SSL_ERROR = 4,
    ZAPI_AUTH_ERR_SSL_CACERT = 5,
    ZAPI_AUTH_ERR_MALFORMED_RESPONSE = 6,
    ZAPI_AUTH_ERR_UNSUPPORTED_API = 7,
    ZAPI_AUTH_ERR_UNKNOWN = 8
} zapi_auth_error_t;

typedef enum zapi_auth__verify_source {
    ZAPI_AUTH_VERIFY_SOURCE_NONE = 0,
    ZAPI_AUTH_VERIFY_SOURCE_NATIVE = 1,  /* the system's CA bundle and the host name */
    ZAPI_AUTH_VERIFY_SOURCE_MORVESSA = 2 /* the built-in certificate authority */
} zapi_auth__verify_source_t;

typedef void zapi_auth__request_complete_cb_fn(void *context, zapi_auth_error_t error);

typedef struct zapi_auth zapi_auth_t;

/* Responses larger than this fail with ZAPI_AUTH_ERR_MALFORMED_RESPONSE. */
#define ZAPI_AUTH_MAX_RESPONSE_SIZE 65536u
/* Session defaults when the manager names none. */
#define ZAPI_AUTH_DEFAULT_DEVICE_PORT 8000u
#define ZAPI_AUTH_DEFAULT_SERVICE_PORT 8444u

/* Default identity of version-1 domain managers (pinned-key text, 52 characters), compared
 * whole. Replaceable per client with zapi_auth__set_v1_identity. */
#define ZDMV1_0_X_FINGERPRINT "sha256//nBkArp4iX8XORiV46ah08PBZzSd0M2nu3ClxIkLh1po="

/* The default built-in certificate authority of domain managers (one PEM certificate). The
 * domain handler gives the same text to its TLS client. */
const char *zapi_auth__builtin_ca_pem(void);

kvo_error_t zapi_auth__new(kvo_env_t *env, zapi_auth_t **handle_ptr);
/* Abandons a running request without a callback; *handle_ptr becomes NULL. */
kvo_error_t zapi_auth__delete(zapi_auth_t **handle_ptr);

kvo_error_t zapi_auth__set_context(zapi_auth_t *handle, void *context);
kvo_error_t zapi_auth__set_callback(zapi_auth_t *handle, zapi_auth__request_complete_cb_fn *fn);
/* IDLE for a NULL handle. */
zapi_auth_state_t zapi_auth__get_state(const zapi_auth_t *handle);

/* Trust settings: the built-in authority (PEM, one or more certificates; NULL restores the
 * default) and the version-1 identity (NULL restores ZDMV1_0_X_FINGERPRINT). Refused with
 * KVO_ERR_INVALIDSTATE while a request runs, KVO_ERR_INVALIDPARAMETER for text that is not
 * of the right form. */
kvo_error_t zapi_auth__set_builtin_ca(zapi_auth_t *handle, const char *pem);
kvo_error_t zapi_auth__set_v1_identity(zapi_auth_t *handle, const char *identity);

/* IDLE only. host is a DNS name (one final dot allowed), an IPv4 or an IPv6 literal without
 * brackets; anything else (also characters that would change the request URL) is refused with
 * KVO_ERR_INVALIDPARAMETER. */
kvo_error_t zapi_auth__set_domain_manager(zapi_auth_t *handle, const char *host, uint16_t port);
/* KVO_ERR_NOTSUPPORTED when no host is stored; each output optional, not both NULL. */
kvo_error_t zapi_auth__get_domain_manager(const zapi_auth_t *handle, const char **host, uint16_t *port);

/* Starts identify from any state (the client is reset first); KVO_ERR_INVALIDSTATE without a
 * domain manager. */
kvo_error_t zapi_auth__identify(zapi_auth_t *handle);
/* IDENTIFIED (after a clear_login) only, else KVO_ERR_INVALIDSTATE; KVO_ERR_FAULT for an API
 * version other than 1 and 2. */
kvo_error_t zapi_auth__login(zapi_auth_t *handle, const char *user, const char *password);
/* Asks for the session's endpoints and keeps token (len bytes) for the session handshake; the
 * token is not sent. IDENTIFIED (after a clear_login) only. */
kvo_error_t zapi_auth__login_token(zapi_auth_t *handle, const uint8_t *token, unsigned len);
/* Continues the running request; the loop callbacks call it. */
kvo_error_t zapi_auth__process(zapi_auth_t *handle);
/* From ACQUIRING_TOKEN, ACQUIRED_TOKEN, ACQUIRING_ENDPOINTS or ACQUIRED_ENDPOINTS back to
 * IDENTIFIED, abandoning the request and forgetting the token; otherwise nothing. */
kvo_error_t zapi_auth__clear_login(zapi_auth_t *handle);
/* Back to IDLE from anywhere, forgetting the identity too (the domain manager stays set). */
kvo_error_t zapi_auth__reset(zapi_auth_t *handle);

/* From IDENTIFIED on, else KVO_ERR_INVALIDSTATE. identity_len is the reported length of the
 * identity (45, the Base64 text with its line end); the text itself is NUL-terminated. */
kvo_error_t zapi_auth__get_host_identity(const zapi_auth_t *handle, const char **identity,
                                         unsigned *identity_len);
kvo_error_t zapi_auth__get_verify_source(const zapi_auth_t *handle, zapi_auth__verify_source_t *source);
kvo_error_t zapi_auth__get_api_version(const zapi_auth_t *handle, uint16_t *version);

/* ACQUIRED_TOKEN or ACQUIRED_ENDPOINTS only, else KVO_ERR_INVALIDSTATE. */
kvo_error_t zapi_auth__get_login_token(const zapi_auth_t *handle, const char **token, unsigned *token_len);
kvo_error_t zapi_auth__get_service_port(const zapi_auth_t *handle, uint16_t *port);
kvo_error_t zapi_auth__get_service_protocol_version(const zapi_auth_t *handle, uint16_t *version);
kvo_error_t zapi_auth__get_device_port(const zapi_auth_t *handle, uint16_t *port);
/* The host as configured; KVO_ERR_NOTSUPPORTED when none. */
kvo_error_t zapi_auth__get_service_host(const zapi_auth_t *handle, char **host);
/* The address the last request connected to, as text. */
kvo_error_t zapi_auth__get_service_ip(const zapi_auth_t *handle, char **ip);
/* Both outputs NULL and 0 (with success) when the manager gave no GraphQL address; the length
 * excludes the NUL. */
kvo_error_t zapi_auth__get_graphql_url(const zapi_auth_t *handle, const char **url, unsigned *url_len);

const char *zapi_auth_error_to_string(zapi_auth_error_t error);
const char *zapi_auth_state_to_string(zapi_auth_state_t state);

#ifdef __cplusplus
}
#endif

#endif
