/* The conmon client: the application's handle on control and monitoring. It talks to the module's
 * local conmon server over a datagram session (LOCAL), to the domain manager through its component
 * (DOMAIN) and to devices over UDP channels of its own (DIRECT), and reports through callbacks.
 *
 * Threads: every callback runs on the event loop's thread. Another thread may, while it holds the
 * application's lock that the loop's thread holds whenever it processes, send messages and
 * requests on a client that is started (control and monitoring messages, status queries) and
 * cancel requests or read their context and the client's state, then wake the loop's wait
 * (kvo_inbox_wake). Creating, starting, connecting and deleting the client, channel and
 * subscription changes (they open and close sockets) stay on the loop's thread: other threads post
 * them through an inbox (kvo_inbox.h). Request ids are opaque tokens: they name one use of a handle, so an id
 * whose request has ended (completed, cancelled, dropped with the session) is ignored by cancel and
 * the context calls even after its handle has been reused. A callback may call any request
 * operation of the same client and may delete the client; the deletion then completes when the
 * dispatch that ran the callback returns. */
#ifndef CONMON_CLIENT_H
#define CONMON_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "conmon_ipc.h"
#include "conmon_message.h"
#include "conmon_subscription.h"
#include "kvo_env.h"
#include "kvo_error.h"
#include "kvo_interface.h"
#include "kvo_sockaddr.h"
#include "tarvo_domain_uuid.h"
#include "tarvo_sockets.h"
#include "tarvo_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The struct stays incomplete in this header, so an application holds a client by pointer and can
   neither copy it nor look inside. Its state is reached through the functions below. */
typedef struct conmon_client conmon_client_t;
/* Declared here so that the prototypes can take pointers without this header including the type's
   own definition. The same goes for the component type on the next line. */
typedef struct zapi zapi_t;
typedef struct zapi_component zapi_component_t;

/* A pointer in form only: the value carries a slot number, so it must not be dereferenced or
   freed. Keep it to pass to the cancel and context calls, or to compare with the id a result
   callback receives. */
typedef const void *conmon_client_request_id_t;

/* Channel-type mask of the configuration: bit n is channel type n. */
enum {
    CONMON_CHANNEL_FLAG_CONTROL = 0x001,
    CONMON_CHANNEL_FLAG_METERING = 0x002,
    CONMON_CHANNEL_FLAG_STATUS = 0x004,
    CONMON_CHANNEL_FLAG_BROADCAST = 0x008,
    /* For example 0x010 is bit 4, so LOCAL is channel type 4. A type is turned into its flag with
       1 << type; passing the flag where a conmon_channel_type_t is expected would name a different
       channel. */
    CONMON_CHANNEL_FLAG_LOCAL = 0x010,
    CONMON_CHANNEL_FLAG_SERIAL = 0x020,
    CONMON_CHANNEL_FLAG_KEEPALIVE = 0x040,
    CONMON_CHANNEL_FLAG_VENDOR_BROADCAST = 0x080,
    /* Bit 8 is the highest flag, so the nine types 0 to 8 together make 0x1FF. The global
       subscription calls refuse types from 9 upwards. */
    CONMON_CHANNEL_FLAG_MONITORING = 0x100
};
/* 0x15D is 0x100 + 0x40 + 0x10 + 0x08 + 0x04 + 0x01: monitoring, keepalive, local, broadcast,
   status and control. It shares no bit with the own-channels mask 0xA2 (0x80 + 0x20 + 0x02), so
   metering, serial and vendor broadcast have to be enabled explicitly. The two masks together
   cover all nine types. */
#define CONMON_CHANNEL_FLAGS_DEFAULT 0x15Du
/* The channel types that get UDP channels of the client's own. */
#define CONMON_CHANNEL_FLAGS_OWN_CHANNELS 0xA2u

/* Small by design of the API's accounting: the limit counts requests in progress and also bounds
   the queue of waiting LOCAL requests. An application that issues bursts of more than ten should
   raise it with conmon_client_set_request_limit. */
#define CONMON_CLIENT_DEFAULT_REQUEST_LIMIT 10u
/* Request ids keep a slot number in 16 bits; larger limits are lowered to this. */
#define CONMON_CLIENT_MAX_REQUEST_LIMIT 0xFFFEu
/* Valid indexes for conmon_client_subscription_at_index are therefore 0 to 95, and a device that
   is new to a full table is refused. */
#define CONMON_CLIENT_MAX_SUBSCRIPTIONS 96u
/* This is 128 bytes below the 1448-byte body that the vendor accessors work on. A sender must not
   assume the larger size; it asks conmon_client_control_message_max_body_size or
   conmon_client_monitoring_message_max_body_size. */
#define CONMON_CLIENT_MANAGED_MAX_BODY_SIZE 1320u

/* Tried first, and also the fallback: with both paths present, or with neither, this one is
   chosen. */
#define CONMON_SERVER_PATH_DEFAULT "/var/run/tarvo/conmon.server"
/* Chosen only when this path exists and the first does not at the moment the configuration is
   filled. A server that appears here later is not picked up until the default choice is run again,
   for example by conmon_client_config_set_server_address with null. */
#define CONMON_SERVER_PATH_ALTERNATE "/tmp/conmon.server"

/* Filled with defaults first and then adjusted through the setters. Several of them return an
   error that has to be checked before the configuration is used to create a client. The fields are
   plain data, except that the choice of server path looks at the file system. */
typedef struct conmon_client_config {
    conmon_name_t name;
    /* By default the first of the two server paths that exists (else the first), chosen when the
     * configuration is filled and kept for every connection. */
    kvo_sockaddr_t server_address;
    uint16_t ipc_version;
    /* A mask of the channel flags above, not a count and not a channel type. The bits within 0xA2
       decide which UDP channels the client gets for itself. */
    uint32_t channels;
    uint16_t metering_port;
    kvo_inaddr_t vendor_broadcast_address;
    /* Set by conmon_client_config_allow_metering_channel_init_failure. Where it is true, a client
       can be running without a metering channel, so conmon_client_is_metering_channel_active has
       to be asked before metering data is expected. */
    kvo_bool_t proceed_if_unable_to_open_metering_port;
    /* Indexed by channel type, so it has room for all types although this header has setters for
       three: metering (1), serial (5) and vendor broadcast (7). A cap per pass keeps one busy
       socket from holding the event loop. */
    uint32_t max_packets_per_process[CONMON_NUM_CHANNELS];
    struct {
        /* Tells whether uuid is to be used. The separate switch means that no UUID value has to be
           reserved for "not set". */
        kvo_bool_t enable;
        tarvo_domain_uuid_t uuid;
    } manual_domain;
    /* Whole seconds in 16 bits, as is the timeout below: 65535 is the largest value, a little over
       18 hours, and fractions of a second cannot be expressed. */
    uint16_t keepalive_interval_s;
    uint16_t keepalive_timeout_s;
} conmon_client_config_t;

/* The session with the local server. Readiness and the domain manager's connection are reported
   separately, through conmon_client_is_local_ready, conmon_client_is_remote_ready and
   conmon_client_get_zdm_is_connected, so CONNECTED alone does not answer those questions. */
typedef enum conmon_client_state {
    CONMON_CLIENT_NO_CONNECTION = 0,
    CONMON_CLIENT_CONNECTING = 1,
    /* The one state in which the server version, networks, device name, DNS domain name and
       instance id getters return something other than null. */
    CONMON_CLIENT_CONNECTED = 2,
    CONMON_CLIENT_RECONNECT_PENDING = 3,
    /* The number of states, not a state itself. It serves as an array size or a loop bound and has
       to stay last when a state is added. */
    CONMON_CLIENT_NUM_STATES = 4
} conmon_client_state_t;

typedef enum conmon_client_domain_mode {
    CONMON_CLIENT_DOMAIN_MODE__NONE = 0,
    CONMON_CLIENT_DOMAIN_MODE__ADHOC = 1,
    CONMON_CLIENT_DOMAIN_MODE__MANAGED = 2
} conmon_client_domain_mode_t;

/* Bits that can be combined, so a handler tests each with & and does not compare the whole value.
   For example 0x18 reports a change of both the local connection and local readiness in a single
   event. */
typedef uint32_t conmon_client_event_flags_t;
/* Distinct from DOMAIN_CHANGED (0x02). conmon_client_is_domain_changing gives the current
   position, and conmon_client_get_domain_uuid gives the UUID. */
#define CONMON_CLIENT_EVENT_FLAG__DOMAIN_CHANGING 0x01u
#define CONMON_CLIENT_EVENT_FLAG__DOMAIN_CHANGED 0x02u
#define CONMON_CLIENT_EVENT_FLAG__ZDM_CONNECTION_CHANGED 0x04u
#define CONMON_CLIENT_EVENT_FLAG__LOCAL_CONNECTION_CHANGED 0x08u
#define CONMON_CLIENT_EVENT_FLAG__LOCAL_READY_CHANGED 0x10u
#define CONMON_CLIENT_EVENT_FLAG__REMOTE_READY_CHANGED 0x20u
/* After this event, sizes read earlier from the two max_body_size functions are out of date. A
   sender that caches them has to read them again before building its next body. */
#define CONMON_CLIENT_EVENT_FLAG__MAX_BODY_SIZE_CHANGED 0x40u

/* Says what changed but not the new value. The handler takes the client from the event and asks
   the matching getter, such as conmon_client_state or conmon_client_is_remote_ready. */
typedef struct conmon_client_event {
    conmon_client_t *client;
    conmon_client_event_flags_t flags;
} conmon_client_event_t;

#define CONMON_CLIENT_CALLBACK_INFO_FLAG__SOURCE_TYPE 1u
typedef struct conmon_client_callback_info {
    /* States which of the fields below are filled. Test
       CONMON_CLIENT_CALLBACK_INFO_FLAG__SOURCE_TYPE here before reading src_type, since the field
       has no value that is documented as "absent". */
    uint32_t flags;
    conmon_message_source_type_t src_type;
} conmon_client_callback_info_t;

/* conmon_channel.h has the same typedef, so that either header can be used alone. A source that
   includes both needs C11 or C++, which accept an identical typedef twice; C99 does not. */
typedef struct conmon_client_subscriptions conmon_client_subscriptions_t;

/* Reports how one request ended. As request_id is passed along, one function can serve many
   requests and tell them apart, and the client's own context pointer leads back to the
   application's data. */
typedef void conmon_client_response_fn(conmon_client_t *client, conmon_client_request_id_t request_id,
                                       kvo_error_t result);
typedef void conmon_client_event_fn(const conmon_client_event_t *event);
/* Matters to an application that waits on the sockets itself: a set obtained earlier from
   conmon_client_get_sockets may name closed sockets or lack new ones, so it has to be fetched
   again before the next wait. */
typedef void conmon_client_sockets_changed_fn(conmon_client_t *client);
/* Carries no state, old or new. The handler reads conmon_client_state, which also tells it whether
   the getters that need a CONNECTED session can be used. */
typedef void conmon_client_connection_state_changed_fn(conmon_client_t *client);
typedef void conmon_client_handle_networks_changed_fn(conmon_client_t *client);
typedef void conmon_client_handle_tarvo_device_name_changed_fn(conmon_client_t *client);
typedef void conmon_client_handle_dns_domain_name_changed_fn(conmon_client_t *client);
/* changes is an array of num_changes pointers to const records. A handler reads them but makes its
   own changes through the client's subscription calls. */
typedef void
conmon_client_handle_subscriptions_changed_fn(conmon_client_t *client, unsigned int num_changes,
                                              const conmon_client_subscription_t *const *changes);
/* The message arrives as separate head and body pointers. While this handler runs, and at no other
   time, conmon_client_get_callback_info returns details of where the message came from. */
typedef void conmon_client_handle_control_message_fn(conmon_client_t *client,
                                                     const conmon_message_head_t *head,
                                                     const conmon_message_body_t *body);
/* Channel type and direction are passed in, so the same function can be registered for several
   channels and still know which one delivered the message. */
typedef void conmon_client_handle_monitoring_message_fn(conmon_client_t *client,
                                                        conmon_channel_type_t channel_type,
                                                        conmon_channel_direction_t channel_direction,
                                                        const conmon_message_head_t *head,
                                                        const conmon_message_body_t *body);

/* ---- Configuration ---- */

/* Null when memory runs out. The default server path is the first of the two that exists now. */
conmon_client_config_t *conmon_client_config_new(const char *client_name);
/* Works on storage the caller provides, for instance a local variable, and so needs no matching
   delete. conmon_client_config_delete is for configurations obtained from
   conmon_client_config_new. */
void conmon_client_config_init_defaults(conmon_client_config_t *config, const char *client_name);
void conmon_client_config_delete(conmon_client_config_t *config);
kvo_error_t conmon_client_config_set_name(conmon_client_config_t *config, const char *name);
/* Metering is not in the default mask 0x15D, so an application that wants levels has to turn it on
   here before it creates the client. */
kvo_error_t conmon_client_config_set_metering_channel_enabled(conmon_client_config_t *config,
                                                              kvo_bool_t enabled);
kvo_error_t conmon_client_config_allow_metering_channel_init_failure(conmon_client_config_t *config,
                                                                     kvo_bool_t allow);
kvo_error_t conmon_client_config_set_metering_channel_port(conmon_client_config_t *config, uint16_t port);
kvo_error_t conmon_client_config_set_serial_channel_enabled(conmon_client_config_t *config,
                                                            kvo_bool_t enabled);
kvo_error_t conmon_client_config_set_vendor_broadcast_channel_enabled(conmon_client_config_t *config,
                                                                      kvo_bool_t enabled);
kvo_error_t conmon_client_config_set_vendor_broadcast_channel_address(conmon_client_config_t *config,
                                                                      kvo_inaddr_t address);
kvo_error_t conmon_client_config_set_max_metering_packets_per_process(conmon_client_config_t *config,
                                                                      uint32_t max);
kvo_error_t conmon_client_config_set_max_serial_packets_per_process(conmon_client_config_t *config,
                                                                    uint32_t max);
kvo_error_t conmon_client_config_set_max_vendor_broadcast_packets_per_process(conmon_client_config_t *config,
                                                                              uint32_t max);
kvo_error_t conmon_client_config_set_ipc_version(conmon_client_config_t *config, uint16_t version);
kvo_error_t conmon_client_config_set_keepalive_interval(conmon_client_config_t *config, uint16_t seconds);
kvo_error_t conmon_client_config_set_keepalive_timeout(conmon_client_config_t *config, uint16_t seconds);
/* Null re-runs the default choice. */
kvo_error_t conmon_client_config_set_server_address(conmon_client_config_t *config,
                                                    const kvo_sockaddr_t *address);
/* Null or empty: the default path. */
kvo_error_t conmon_client_config_set_server_unix_path(conmon_client_config_t *config, const char *path);
/* The configuration has a single server_address. A host and port therefore compete with a Unix
   path for the same field, and the two kinds of address cannot both be in force. */
kvo_error_t conmon_client_config_set_server_host_ipv4(conmon_client_config_t *config, kvo_inaddr_t host);
kvo_error_t conmon_client_config_set_server_port(conmon_client_config_t *config, uint16_t port);

/* ---- Creation and deletion ---- */

kvo_error_t conmon_client_new_zapi(zapi_t *zapi, const conmon_client_config_t *config,
                                   conmon_client_t **client);
/* The result code tells whether creation worked; the new client comes back through the last
   parameter. Check the code before using that pointer. Like the other constructors, it belongs on
   the event loop's thread. */
kvo_error_t conmon_client_new_config(kvo_env_t *env, const conmon_client_config_t *config,
                                     conmon_client_t **client);
/* The short form, with no way to pass channel flags, ports or keepalive times. A caller that needs
   any of those builds a configuration and uses conmon_client_new_config. */
kvo_error_t conmon_client_new(kvo_env_t *env, conmon_client_t **client, const char *client_name);
/* Adds the choice of server address and IPC version to the short form, but still takes no channel
   mask. */
kvo_error_t conmon_client_new_extended(kvo_env_t *env, const char *client_name,
                                       const kvo_sockaddr_t *server_address, uint16_t ipc_version,
                                       conmon_client_t **client);
/* The component given here is the client's way to the domain manager, and
   conmon_client_get_component returns the one in use. */
kvo_error_t conmon_client_new_with_component(kvo_env_t *env, zapi_component_t *component,
                                             const conmon_client_config_t *config, conmon_client_t **client);
/* Inside one of the client's callbacks the deletion is completed when that dispatch returns. */
kvo_error_t conmon_client_delete(conmon_client_t *client);

/* ---- Limits, context and callbacks ---- */

/* The limit bounds the handles and also the LOCAL requests that wait in the client while the
 * local server's receive queue is full: they go out in order when the session's socket takes them
 * again; one more is refused with KVO_ERR_NOBUFS. */
uint32_t conmon_client_request_limit(const conmon_client_t *client);
/* A request above 0xFFFE is lowered: asking for 70000 gives 65534. Read the limit back with
   conmon_client_request_limit before sizing anything by it. */
uint32_t conmon_client_set_request_limit(conmon_client_t *client, uint32_t new_limit);
/* The callbacks receive the client, directly or inside the event, and no user pointer of their
   own. This context is how they reach the application's state, so set it before connecting. It is
   separate from the context kept for a single request. */
void conmon_client_set_context(conmon_client_t *client, void *context);
void *conmon_client_context(const conmon_client_t *client);
void conmon_client_set_event_callback(conmon_client_t *client, conmon_client_event_fn *fn);
void conmon_client_set_sockets_changed_callback(conmon_client_t *client,
                                                conmon_client_sockets_changed_fn *fn);
void conmon_client_set_connection_state_changed_callback(conmon_client_t *client,
                                                         conmon_client_connection_state_changed_fn *fn);
void conmon_client_set_networks_changed_callback(conmon_client_t *client,
                                                 conmon_client_handle_networks_changed_fn *fn);
void conmon_client_set_tarvo_device_name_changed_callback(
    conmon_client_t *client, conmon_client_handle_tarvo_device_name_changed_fn *fn);
void conmon_client_set_dns_domain_name_changed_callback(conmon_client_t *client,
                                                        conmon_client_handle_dns_domain_name_changed_fn *fn);
void conmon_client_set_subscriptions_changed_callback(conmon_client_t *client,
                                                      conmon_client_handle_subscriptions_changed_fn *fn);
kvo_error_t conmon_client_set_domain(conmon_client_t *client, const tarvo_domain_uuid_t *domain_uuid);

conmon_client_t *conmon_client_event_get_client(const conmon_client_event_t *event);
conmon_client_event_flags_t conmon_client_event_get_flags(const conmon_client_event_t *event);

/* ---- Connection ---- */

kvo_error_t conmon_client_auto_connect(conmon_client_t *client);
/* Connecting is itself a request with an id and a result callback. conmon_client_auto_connect
   takes neither, so its outcome has to be followed through the connection state callback or
   conmon_client_state. */
kvo_error_t conmon_client_connect(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                  conmon_client_request_id_t *request_id);
/* Requests dropped along with the session have ended. Their ids may still be held by the
   application, and cancelling them afterwards does nothing. */
kvo_error_t conmon_client_disconnect(conmon_client_t *client);
conmon_client_state_t conmon_client_state(const conmon_client_t *client);
const char *conmon_client_state_to_string(conmon_client_state_t state);
kvo_error_t conmon_client_set_server_port(conmon_client_t *client, uint16_t port);

/* ---- Requests ---- */

kvo_error_t conmon_client_set_tarvo_device_name(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                                conmon_client_request_id_t *request_id, const char *name);
kvo_error_t conmon_client_set_remote_control_allowed(conmon_client_t *client,
                                                     conmon_client_response_fn *result_fn,
                                                     conmon_client_request_id_t *request_id,
                                                     kvo_bool_t allowed);
/* Control messages have their own registration because their handler type differs from the
   monitoring one: it gets no channel type or direction. conmon_client_get_control_messages_cb
   reads the registered handler back. */
kvo_error_t conmon_client_register_control_messages(conmon_client_t *client,
                                                    conmon_client_response_fn *result_fn,
                                                    conmon_client_request_id_t *request_id,
                                                    conmon_client_handle_control_message_fn *handler);
/* server_timeout may be null. */
kvo_error_t conmon_client_send_control_message(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                               conmon_client_request_id_t *request_id,
                                               const char *device_name, uint16_t message_class,
                                               const conmon_vendor_id_t *vendor_id, const void *body,
                                               size_t body_size, const kvo_utime_t *server_timeout);
/* Only CONMON_CHANNEL_DIRECTION_TX and _RX; CONTROL is registered with
 * conmon_client_register_control_messages. */
kvo_error_t conmon_client_register_monitoring_messages(conmon_client_t *client,
                                                       conmon_client_response_fn *result_fn,
                                                       conmon_client_request_id_t *request_id,
                                                       conmon_channel_type_t channel_type,
                                                       conmon_channel_direction_t channel_direction,
                                                       conmon_client_handle_monitoring_message_fn *handler);
/* body_size must fit the limit that conmon_client_monitoring_message_max_body_size reports at the
   time of the call. That limit can change while the client runs, so a constant is not enough. */
kvo_error_t conmon_client_send_monitoring_message(conmon_client_t *client,
                                                  conmon_client_response_fn *result_fn,
                                                  conmon_client_request_id_t *request_id,
                                                  conmon_channel_type_t channel_type, uint16_t message_class,
                                                  const conmon_vendor_id_t *vendor_id, const void *body,
                                                  size_t body_size);
/* Takes the same arguments as conmon_client_send_monitoring_message, but the destination is the
   domain manager, whose connection is reported by conmon_client_get_zdm_is_connected. */
kvo_error_t conmon_client_send_monitoring_message_to_zdm(
    conmon_client_t *client, conmon_client_response_fn *result_fn, conmon_client_request_id_t *request_id,
    conmon_channel_type_t channel_type, uint16_t message_class, const conmon_vendor_id_t *vendor_id,
    const void *body, size_t body_size);
/* Carries no body or target. What the caller gets from it is the result callback. */
kvo_error_t conmon_client_send_noop(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                    conmon_client_request_id_t *request_id);
/* Nothing for a null client or id, or an id whose request has ended. Never calls back. */
void conmon_client_request_cancel(conmon_client_t *client, conmon_client_request_id_t request_id);
/* Compare with conmon_client_request_limit to see how much room is left before issuing a batch of
   requests. */
uint32_t conmon_client_requests_pending(const conmon_client_t *client);
/* Null (and no change) for an id whose request has ended. */
void *conmon_client_request_get_context(const conmon_client_t *client, conmon_client_request_id_t request_id);
/* Attach the context straight after the request call, before control returns to the event loop or,
   on another thread, before the application's lock is released. The loop can complete the request
   after that, and the id would then no longer accept a context. */
kvo_error_t conmon_client_request_set_context(conmon_client_t *client, conmon_client_request_id_t request_id,
                                              void *context);

/* ---- Subscriptions ---- */

/* A device new to a full rx subscription table (conmon_client_max_subscriptions): KVO_ERR_NOBUFS,
 * nothing sent. */
kvo_error_t conmon_client_subscribe(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                    conmon_client_request_id_t *request_id,
                                    conmon_channel_type_t channel_type, const char *device_name);
/* Names the subscription by the same pair as conmon_client_subscribe, channel type and device
   name. A global subscription is ended by conmon_client_unsubscribe_global instead. */
kvo_error_t conmon_client_unsubscribe(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                      conmon_client_request_id_t *request_id,
                                      conmon_channel_type_t channel_type, const char *device_name);
/* Channel types of 9 and above: KVO_ERR_INVALIDPARAMETER. */
kvo_error_t conmon_client_subscribe_global(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                           conmon_client_request_id_t *request_id,
                                           conmon_channel_type_t channel_type);
kvo_error_t conmon_client_unsubscribe_global(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                             conmon_client_request_id_t *request_id,
                                             conmon_channel_type_t channel_type);
/* Answers for a channel type as a whole. For one device use conmon_client_get_subscription. */
kvo_bool_t conmon_client_is_subscribed_global(const conmon_client_t *client,
                                              conmon_channel_type_t channel_type);
const conmon_client_subscription_t *conmon_client_get_subscription(const conmon_client_t *client,
                                                                   conmon_channel_type_t channel_type,
                                                                   const char *device_name);
/* Indexes for conmon_client_subscription_at_index start at 0, while the ids of
   conmon_client_update_subscription start at 1. Mixing the two is off by one. Unused entries come
   back as null, so a loop over the table skips nulls and does not stop at the first. */
uint16_t conmon_client_max_subscriptions(const conmon_client_t *client);
/* Null for an unused entry or an index of 96 or more. */
const conmon_client_subscription_t *conmon_client_subscription_at_index(const conmon_client_t *client,
                                                                        uint16_t index);
kvo_error_t conmon_client_set_tx_metering_enabled(conmon_client_t *client,
                                                  conmon_client_response_fn *result_fn,
                                                  conmon_client_request_id_t *request_id, kvo_bool_t enabled);
kvo_bool_t conmon_client_is_tx_metering_enabled(const conmon_client_t *client);
/* subscription_id counts from 1; new_sub null removes. */
kvo_error_t conmon_client_update_subscription(conmon_client_t *client, uint16_t subscription_id,
                                              const conmon_client_subscription_t *new_sub);

/* Records. */
conmon_channel_type_t conmon_client_subscription_get_channel_type(const conmon_client_subscription_t *sub);
const char *conmon_client_subscription_get_device_name(const conmon_client_subscription_t *sub);
const conmon_instance_id_t *
conmon_client_subscription_get_instance_id(const conmon_client_subscription_t *sub);
const conmon_endpoint_addresses_t *
conmon_client_subscription_get_addresses(const conmon_client_subscription_t *sub);
conmon_rxstatus_t conmon_client_subscription_get_rxstatus(const conmon_client_subscription_t *sub);
/* Available and active are separate masks of the same type and can be compared bit by bit. With 3
   available and 1 active, 3 & ~1 leaves 2: one network is available without an active connection. */
conmon_network_mask_t
conmon_client_subscription_get_connections_available(const conmon_client_subscription_t *sub);
conmon_network_mask_t
conmon_client_subscription_get_connections_active(const conmon_client_subscription_t *sub);
void conmon_client_subscription_clear(conmon_client_subscription_t *sub);
/* Transmit and receive records share one structure but are identified by different id types. An
   entry set up here is meant to be found with the tx match and lookup functions, not the rx ones. */
void conmon_client_subscription_initialise_tx(conmon_client_subscription_t *sub,
                                              const conmon_client_tx_subscription_id_t *id,
                                              conmon_rxstatus_t status);
void conmon_client_subscription_initialise_rx(conmon_client_subscription_t *sub,
                                              const conmon_client_rx_subscription_id_t *id,
                                              conmon_rxstatus_t status);
kvo_bool_t conmon_client_subscription_matches_tx(const conmon_client_subscription_t *sub,
                                                 const conmon_client_tx_subscription_id_t *id);
kvo_bool_t conmon_client_subscription_matches_rx(const conmon_client_subscription_t *sub,
                                                 const conmon_client_rx_subscription_id_t *id);
/* A looser match than conmon_client_subscription_matches_rx: two ids that differ in nothing but
   the port match here and not there. */
kvo_bool_t conmon_client_subscription_matches_rx_ignore_port(const conmon_client_subscription_t *sub,
                                                             const conmon_client_rx_subscription_id_t *id);
kvo_bool_t conmon_client_subscription_set_device_name(conmon_client_subscription_t *sub, const char *name);
kvo_bool_t conmon_client_subscription_set_instance_id(conmon_client_subscription_t *sub,
                                                      const conmon_instance_id_t *id);
kvo_bool_t conmon_client_subscription_set_addresses(conmon_client_subscription_t *sub,
                                                    const conmon_endpoint_addresses_t *addresses);
kvo_bool_t conmon_client_subscription_set_status(conmon_client_subscription_t *sub, conmon_rxstatus_t status);
kvo_bool_t conmon_client_subscription_set_connections_available(conmon_client_subscription_t *sub,
                                                                conmon_network_mask_t mask);
kvo_bool_t conmon_client_subscription_set_connections_active(conmon_client_subscription_t *sub,
                                                             conmon_network_mask_t mask);
void conmon_client_subscription_update_sockaddrs(conmon_client_subscription_t *sub);
kvo_bool_t conmon_client_subscription_equals(const conmon_client_subscription_t *a,
                                             const conmon_client_subscription_t *b);

/* Tables. */
conmon_client_subscriptions_t *conmon_client_subscriptions_new(uint16_t size);
/* Entry pointers obtained from the table's lookup, index and add functions are invalid after this
   call, so drop them first. */
void conmon_client_subscriptions_delete(conmon_client_subscriptions_t *table);
uint16_t conmon_client_subscriptions_size(const conmon_client_subscriptions_t *table);
/* Null for an index outside the table. */
conmon_client_subscription_t *
conmon_client_subscriptions_subscription_at_index(conmon_client_subscriptions_t *table, uint16_t index);
/* The same access for code that holds a const table: the entry comes back const too, so a reader
   cannot change it by accident. */
const conmon_client_subscription_t *
conmon_client_subscriptions_subscription_at_index_const(const conmon_client_subscriptions_t *table,
                                                        uint16_t index);
conmon_client_subscription_t *
conmon_client_subscriptions_get_tx_subscription(conmon_client_subscriptions_t *table,
                                                const conmon_client_tx_subscription_id_t *id);
conmon_client_subscription_t *
conmon_client_subscriptions_get_rx_subscription(conmon_client_subscriptions_t *table,
                                                const conmon_client_rx_subscription_id_t *id);
/* Returns one entry at most. If several entries differ only in their port, the caller cannot tell
   from the request which of them it gets; use conmon_client_subscriptions_get_rx_subscription when
   the port matters. */
conmon_client_subscription_t *
conmon_client_subscriptions_get_rx_subscription_ignore_port(conmon_client_subscriptions_t *table,
                                                            const conmon_client_rx_subscription_id_t *id);
/* Empties the table but does not free it, unlike conmon_client_subscriptions_delete, so it can be
   filled again. */
void conmon_client_subscriptions_clear(conmon_client_subscriptions_t *table);
/* The table's size is given when it is created, so adding can fail. Check the error code before
   using the entry returned through the last parameter. */
kvo_error_t conmon_client_subscriptions_add_tx_subscription(conmon_client_subscriptions_t *table,
                                                            const conmon_client_tx_subscription_id_t *id,
                                                            conmon_rxstatus_t status,
                                                            conmon_client_subscription_t **entry);
kvo_error_t conmon_client_subscriptions_add_rx_subscription(conmon_client_subscriptions_t *table,
                                                            const conmon_client_rx_subscription_id_t *id,
                                                            conmon_rxstatus_t status,
                                                            conmon_client_subscription_t **entry);
/* Takes the entry itself, not an id: look it up first, in this same table. Treat the pointer as
   stale afterwards. */
void conmon_client_subscriptions_remove_subscription(conmon_client_subscriptions_t *table,
                                                     conmon_client_subscription_t *entry);

/* ---- State and lookups ---- */

kvo_bool_t conmon_client_is_local_ready(const conmon_client_t *client);
kvo_bool_t conmon_client_is_remote_ready(const conmon_client_t *client);
/* These six: null unless the session is CONNECTED. */
const tarvo_version_t *conmon_client_get_server_version(const conmon_client_t *client);
/* A pointer and not a plain number, so that "not connected" (null) can be told from a build number
   of 0. */
const uint32_t *conmon_client_get_server_version_build(const conmon_client_t *client);
const conmon_networks_t *conmon_client_get_networks(const conmon_client_t *client);
const char *conmon_client_get_tarvo_device_name(const conmon_client_t *client);
const char *conmon_client_get_dns_domain_name(const conmon_client_t *client);
const conmon_instance_id_t *conmon_client_get_instance_id(const conmon_client_t *client);
const char *conmon_client_get_client_name(const conmon_client_t *client);
/* Returned by value, so it has no null to signal that nothing is known. Read it together with
   conmon_client_is_domain_changing. */
tarvo_domain_uuid_t conmon_client_get_domain_uuid(const conmon_client_t *client);
kvo_bool_t conmon_client_is_domain_changing(const conmon_client_t *client);
kvo_bool_t conmon_client_get_zdm_is_connected(const conmon_client_t *client);
kvo_bool_t conmon_client_is_metering_channel_active(const conmon_client_t *client);
size_t conmon_client_control_message_max_body_size(const conmon_client_t *client);
size_t conmon_client_monitoring_message_max_body_size(const conmon_client_t *client);
/* The error code says whether the lookup worked, and the handler comes back through the pointer,
   so the two answers are not mixed up. */
kvo_error_t conmon_client_get_control_messages_cb(const conmon_client_t *client,
                                                  conmon_client_handle_control_message_fn **handler);
/* The handler is found by channel type and direction, the same pair that was used in
   conmon_client_register_monitoring_messages. */
kvo_error_t conmon_client_get_monitoring_messages_cb(const conmon_client_t *client,
                                                     conmon_channel_type_t channel_type,
                                                     conmon_channel_direction_t channel_direction,
                                                     conmon_client_handle_monitoring_message_fn **handler);
/* The opposite direction of conmon_client_instance_id_for_device_name. Both return pointers and
   answer from what the client holds; neither takes a result callback. */
const char *conmon_client_device_name_for_instance_id(const conmon_client_t *client,
                                                      const conmon_instance_id_t *instance_id);
const conmon_instance_id_t *conmon_client_instance_id_for_device_name(const conmon_client_t *client,
                                                                      const char *device_name);
/* While a control handler runs; null otherwise. */
const conmon_client_callback_info_t *conmon_client_get_callback_info(const conmon_client_t *client);
kvo_env_t *conmon_client_get_env(const conmon_client_t *client);
char *conmon_client_get_errbuf(conmon_client_t *client);
zapi_component_t *conmon_client_get_component(const conmon_client_t *client);
const conmon_client_config_t *conmon_client_get_config(const conmon_client_t *client);

/* ---- Processing without an event loop ---- */

kvo_socket_t conmon_client_get_socket(const conmon_client_t *client);
/* First step of a hand-written loop: fetch the sockets, get the next action time, wait until a
   socket is readable or that time comes, then call conmon_client_process_sockets. The channel
   sockets are included here, which is why waiting on conmon_client_get_socket alone would miss
   their datagrams. */
kvo_error_t conmon_client_get_sockets(conmon_client_t *client, tarvo_sockets_t *sockets);
/* An upper bound for the wait. Sleeping past it delays the client's timed work even if no datagram
   arrives. */
kvo_error_t conmon_client_get_next_action_time(conmon_client_t *client, kvo_utime_t *time);
/* Pass the set as the wait left it. The new next_action_time comes back from the same call, so the
   loop need not ask for it separately before waiting again. */
kvo_error_t conmon_client_process_sockets(conmon_client_t *client, tarvo_sockets_t *sockets,
                                          kvo_utime_t *next_action_time);
/* Takes no socket set and returns no action time, so a caller that waits between passes asks
   conmon_client_get_next_action_time itself. */
kvo_error_t conmon_client_process(conmon_client_t *client);

#ifdef __cplusplus
}
#endif

#endif
