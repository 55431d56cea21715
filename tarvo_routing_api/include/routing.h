/* Routing client: the routing session (zr_devices_t) with its request table, sockets and
 * flow-handle pool, and the remote device (zr_device_t) with its state machine, capability query,
 * response dispatch, change events and stale marks.
 *
 * Error convention: every operation returns a kvo_error_t (or a routing code from 256 upwards,
 * rendered by zr_error_message) and hands results out through out-parameters; received packets
 * that cannot be read, or that come from an unexpected sender, are logged on the session's log
 * and dropped.
 *
 * Threads: nothing here is locked, and every callback runs on the thread that drives the
 * environment's event loop (or calls zr_devices_process). Another thread may, while it holds the
 * application's lock that the loop's thread holds whenever it processes, make requests on devices
 * that are already open (reads, subscriptions, flows, properties, batches) and look up the
 * session's devices and their state; it then wakes the loop's wait (kvo_inbox_wake) so that the
 * requests' time-outs count. Creating and deleting the session, opening and closing devices (they
 * resolve names and watch sockets) and processing happen on the loop's thread: other threads post
 * them through an inbox (kvo_inbox.h). */
#ifndef TARVO_ROUTING_H
#define TARVO_ROUTING_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_env.h"
#include "kvo_error.h"
#include "kvo_interface.h"
#include "kvo_sockaddr.h"
#include "tarvo_domain_uuid.h"
#include "tarvo_formats.h"
#include "tarvo_ids.h"
#include "tarvo_media.h"
#include "tarvo_media_status.h"
#include "tarvo_model_enums.h"
#include "tarvo_routing_types.h"
#include "tarvo_network.h"
#include "tarvo_sdp.h"
#include "tarvo_sockets.h"
#include "tarvo_version.h"
#include "zgcp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zapi zapi_t;
typedef struct zapi_component zapi_component_t;
typedef struct zr_devices zr_devices_t;
typedef struct zr_device zr_device_t;
typedef struct zr_request zr_request_t;
typedef struct zr_handles zr_handles_t;
typedef struct zr_handle zr_handle_t;
typedef struct zr_txchannel zr_txchannel_t;
typedef struct zr_rxchannel zr_rxchannel_t;
typedef struct routing_domain routing_domain_t;

/* The address of the request's slot; valid from the request until its completion callback. */
typedef zr_request_t *tarvo_request_id_t;

/* ---- Routing result codes beyond kvo_error_t ---- */
enum {
    ZR_ERR_INVALID_HANDLE = 256,
    ZR_ERR_NO_MORE_HANDLES = 257,
    ZR_ERR_CAPABILITIES_CHANGED = 320,
    ZR_ERR_LABEL_CANONICAL_THIS = 336,
    ZR_ERR_LABEL_CANONICAL_OTHER = 337,
    ZR_ERR_LABEL_EXISTS_OTHER = 338,
    ZR_ERR_LABEL_NOT_FOUND = 339
};

/* The text of a routing result (256, 257, 320, 336-339) or of any other code through
 * kvo_error_message; errbuf is the caller's 513-byte buffer and is returned. */
char *zr_error_message(kvo_error_t result, kvo_errbuf_t errbuf);
/* Routing-control status to result: 0x0000-0x0001 0 (also with the warning flag 0x8000),
 * 0x0002-0x000F KVO_ERR_FAULT, then by status group, the warning flag ignored: a warning such as
 * 0x8112 (more records) maps like its group, KVO_ERR_MSGSIZE. */
kvo_error_t zgcp_status_to_kvo_error(zgcp_status_t status);

/* ---- Device states, components and change flags ---- */
typedef enum zr_device_state {
    ZR_DEVICE_STATE_DELETING = 0,
    ZR_DEVICE_STATE_ERROR = 1,
    ZR_DEVICE_STATE_RESOLVING = 2,
    ZR_DEVICE_STATE_RESOLVED = 3,
    ZR_DEVICE_STATE_QUERYING = 4,
    ZR_DEVICE_STATE_ACTIVE = 5
} zr_device_state_t;

typedef enum zr_device_state_internal {
    ZR_DEVICE_STATE_INTERNAL_DELETING = 0,
    ZR_DEVICE_STATE_INTERNAL_ERROR = 1,
    ZR_DEVICE_STATE_INTERNAL_RESOLVING = 2,
    ZR_DEVICE_STATE_INTERNAL_RESOLVED = 3,
    ZR_DEVICE_STATE_INTERNAL_QUERYING = 4,
    ZR_DEVICE_STATE_INTERNAL_QUERIED = 5,
    ZR_DEVICE_STATE_INTERNAL_ACTIVE = 6
} zr_device_state_internal_t;

typedef enum zr_device_component {
    ZR_DEVICE_COMPONENT_TXCHANNELS = 0,
    ZR_DEVICE_COMPONENT_RXCHANNELS = 1,
    ZR_DEVICE_COMPONENT_TXLABELS = 2,
    ZR_DEVICE_COMPONENT_TXFLOWS = 3,
    ZR_DEVICE_COMPONENT_RXFLOWS = 4,
    ZR_DEVICE_COMPONENT_PROPERTIES = 5,
    ZR_DEVICE_COMPONENT_DISPLAYGROUPS = 6,
    ZR_DEVICE_COMPONENT_COUNT = 7
} zr_device_component_t;

typedef uint32_t zr_device_change_flags_t;
enum {
    ZR_DEVICE_CHANGE_FLAG_TXCHANNELS = 0x1,
    ZR_DEVICE_CHANGE_FLAG_RXCHANNELS = 0x2,
    ZR_DEVICE_CHANGE_FLAG_TXLABELS = 0x4,
    ZR_DEVICE_CHANGE_FLAG_TXFLOWS = 0x8,
    ZR_DEVICE_CHANGE_FLAG_RXFLOWS = 0x10,
    ZR_DEVICE_CHANGE_FLAG_PROPERTIES = 0x20,
    ZR_DEVICE_CHANGE_FLAG_DISPLAYGROUPS = 0x40,
    ZR_DEVICE_CHANGE_FLAG_NAME = 0x80,
    ZR_DEVICE_CHANGE_FLAG_STATE = 0x100,
    ZR_DEVICE_CHANGE_FLAG_STALE = 0x200,
    ZR_DEVICE_CHANGE_FLAG_STATUS = 0x400,
    ZR_DEVICE_CHANGE_FLAG_ADDRESSES = 0x800,
    ZR_DEVICE_CHANGE_FLAG_RXFLOW_ERROR_FLAGS = 0x1000,
    ZR_DEVICE_CHANGE_FLAG_RXFLOW_EARLY_PACKETS = 0x2000,
    ZR_DEVICE_CHANGE_FLAG_RXFLOW_LATE_PACKETS = 0x4000,
    ZR_DEVICE_CHANGE_FLAG_RXFLOW_DROPPED_PACKETS = 0x8000,
    ZR_DEVICE_CHANGE_FLAG_RXFLOW_OUT_OF_ORDER_PACKETS = 0x10000,
    ZR_DEVICE_CHANGE_FLAG_RXFLOW_MAX_LATENCY = 0x20000
};
#define ZR_DEVICE_CHANGE_INDEX_COUNT 18

typedef enum zr_device_mark_stale_flags {
    MARK_STALE__DEFAULT = 0,
    MARK_STALE__NO_EVENTS = 1
} zr_device_mark_stale_flags_t;

enum {
    ZR_DEVICE_STATUS_FLAG_NAME_CONFLICT = 1,
    ZR_DEVICE_STATUS_FLAG_LOCKDOWN = 4
};

enum {
    ZR_DEVICE_QUERY_FLAG_PROP_AVAIL = 1,
    ZR_DEVICE_QUERY_FLAG_NAMES = 2
};

/* Request codes of multi-step requests. */
enum {
    ZR_DEVICE_CODE_NULL = 0,
    ZR_DEVICE_CODE_CREATE = 1,
    ZR_DEVICE_CODE_MODIFY = 2,
    ZR_DEVICE_CODE_DELETE = 3,
    ZR_DEVICE_CODE_BATCH_SUBSCRIBE = 4,
    ZR_DEVICE_CODE_BATCH_TXLABEL = 5,
    ZR_DEVICE_CODE_BATCH_RXLABEL = 6,
    ZR_DEVICE_CODE_BATCH_TXFLOW = 7,
    ZR_DEVICE_CODE_BATCH_CONFIG = 8,
    ZR_DEVICE_CODE_COUNT = 9
};

#define ZR_DEVICE_DEFAULT_PORT 4440u
#define ZR_DEVICE_DEFAULT_VERSION 0x280Du
#define ZR_DEVICE_LOCAL_PATH "/var/run/tarvo/zrcp"

/* ---- Callbacks ---- */
/* Called once when a request completes, after its slot was released: the id may only be used
 * to read the request's context. */
typedef void zr_device_response_fn(zr_device_t *device, tarvo_request_id_t id, kvo_error_t result);
typedef void zr_device_changed_fn(zr_device_t *device, zr_device_change_flags_t flags);
typedef void zr_device_media_changed_fn(zr_device_t *device, tarvo_media_type_t media_type,
                                        zr_device_change_flags_t flags);
typedef void zr_devices_sockets_changed_fn(zr_devices_t *devices);

typedef enum zr_devices_event_type {
    ZR_DEVICES_EVENT_TYPE_DOMAIN_CHANGING = 0,
    ZR_DEVICES_EVENT_TYPE_DOMAIN_CHANGED = 1
} zr_devices_event_type_t;

typedef struct zr_devices_event {
    zr_devices_t *devices;
    zr_devices_event_type_t type;
} zr_devices_event_t;

typedef void zr_devices_event_fn(const zr_devices_event_t *event);
zr_devices_t *zr_devices_event_get_devices(const zr_devices_event_t *event);
zr_devices_event_type_t zr_devices_event_get_type(const zr_devices_event_t *event);

/* ---- Session ---- */
kvo_error_t zr_devices_new(kvo_env_t *env, zr_devices_t **devices);
kvo_error_t zr_devices_new_zapi(zapi_t *zapi, zr_devices_t **devices);
kvo_error_t zr_devices_delete(zr_devices_t *devices);

kvo_env_t *zr_devices_get_env(const zr_devices_t *devices);
kvo_event_loop_t *zr_devices_events(const zr_devices_t *devices);
zr_handles_t *zr_devices_get_handles(const zr_devices_t *devices);
const kvo_interface_t *zr_devices_get_localhost(const zr_devices_t *devices);
void *zr_devices_get_context(const zr_devices_t *devices);
void zr_devices_set_context(zr_devices_t *devices, void *context);
routing_domain_t *zr_devices_get_routing_domain(const zr_devices_t *devices);
zapi_component_t *zr_devices_get_component(const zr_devices_t *devices);
kvo_socket_t zr_devices_get_socket(const zr_devices_t *devices);
void zr_devices_set_media_aware(zr_devices_t *devices, bool aware);
bool zr_devices_is_media_aware(const zr_devices_t *devices);
void zr_devices_set_fire_callbacks_on_device_close(zr_devices_t *devices, bool fire);
bool zr_devices_get_fire_callbacks_on_device_close(const zr_devices_t *devices);
void zr_devices_set_fire_callbacks_on_manual_events(zr_devices_t *devices, bool fire);
bool zr_devices_get_fire_callbacks_on_manual_events(const zr_devices_t *devices);
void zr_devices_set_event_callback(zr_devices_t *devices, zr_devices_event_fn *fn);
/* Select mode only; ignored with an event loop. */
void zr_devices_set_sockets_changed_callback(zr_devices_t *devices, zr_devices_sockets_changed_fn *fn);
zr_devices_sockets_changed_fn *zr_devices_get_sockets_changed_callback(const zr_devices_t *devices);
tarvo_domain_uuid_t zr_devices_get_domain_uuid(const zr_devices_t *devices);
bool zr_devices_get_zdm_is_connected(const zr_devices_t *devices);
kvo_error_t zr_devices_set_domain(zr_devices_t *devices, const tarvo_domain_uuid_t *uuid);
bool zr_devices_is_standalone_environment(const zr_devices_t *devices);

/* Request table: one zero-filled table of slots taken round robin; a request id is its slot. */
uint32_t zr_devices_get_request_limit(const zr_devices_t *devices);
uint32_t zr_devices_num_requests_pending(const zr_devices_t *devices);
kvo_error_t zr_devices_set_request_limit(zr_devices_t *devices, uint32_t n);
kvo_error_t zr_devices_allocate_request(zr_devices_t *devices, zr_device_t *device,
                                        zr_device_response_fn *callback, tarvo_request_id_t *id);
zgcp_packet_buf_t *zr_devices_get_request_packet(zr_devices_t *devices, tarvo_request_id_t id);
kvo_error_t zr_devices_set_request_code(zr_devices_t *devices, tarvo_request_id_t id, uint32_t code);
uint32_t zr_devices_get_request_code(zr_devices_t *devices, tarvo_request_id_t id);
kvo_error_t zr_devices_set_request_result(zr_devices_t *devices, tarvo_request_id_t id, kvo_error_t result);
kvo_error_t zr_devices_set_request_context(zr_devices_t *devices, tarvo_request_id_t id, void *context);
void *zr_devices_get_request_context(zr_devices_t *devices, tarvo_request_id_t id);
bool zr_devices_is_request_active(zr_devices_t *devices, tarvo_request_id_t id);
kvo_error_t zr_devices_cancel_request(zr_devices_t *devices, tarvo_request_id_t id);
kvo_error_t zr_devices_complete_request(zr_devices_t *devices, tarvo_request_id_t id, kvo_error_t result);

/* Sending a built request: assigns the session's next sequence number. */
kvo_error_t zr_devices_send_message(zr_devices_t *devices, tarvo_request_id_t id, zgcp_packet_buf_t *packet,
                                    zr_device_t *device);

/* Socket work. Event-loop mode: both answer KVO_ERR_NOTSUPPORTED. */
kvo_error_t zr_devices_get_sockets(zr_devices_t *devices, tarvo_sockets_t *sockets);
kvo_error_t zr_devices_process(zr_devices_t *devices, tarvo_sockets_t *sockets);
kvo_error_t zr_devices_update_socket(zr_devices_t *devices, kvo_socket_t socket, kvo_socket_event_fn *fn,
                                     void *user);

/* ---- Flow-handle pool ---- */
typedef enum zr_handle_type {
    ZR_HANDLE_TYPE_NONE = 0,
    ZR_HANDLE_TYPE_TXFLOW = 1,
    ZR_HANDLE_TYPE_RXFLOW = 2
} zr_handle_type_t;

/* Embedded in every flow record: the handle that serves the record, or none. */
typedef struct zr_handle_data {
    zr_handle_t *handle;
} zr_handle_data_t;

struct zr_handle {
    uint16_t type;
    uint16_t numrefs;
    zr_handle_data_t *data;
};

struct zr_handles {
    uint32_t curr;
    uint32_t max;
    zr_handle_t *handles;
};

typedef zr_handle_t zr_txflow_t;
typedef zr_handle_t zr_rxflow_t;

zr_handles_t *zr_handles_new(uint32_t n);
void zr_handles_delete(zr_handles_t *pool);
kvo_error_t zr_handles_set_num_handles(zr_handles_t *pool, uint32_t n);
uint32_t zr_handles_get_num_handles(const zr_handles_t *pool);
/* A referenced handle for the flow record's data, or none when every slot serves another flow. */
zr_handle_t *zr_handles_get_handle(zr_handles_t *pool, zr_handle_data_t *data, zr_handle_type_t type);
/* One reference less; the last one frees the slot and unlinks the flow record. Clears *handle. */
kvo_error_t zr_handle_release(zr_handle_t **handle);
kvo_error_t zr_devices_set_num_handles(zr_devices_t *devices, uint32_t n);
uint32_t zr_devices_get_num_handles(const zr_devices_t *devices);

/* ---- Opening devices ---- */
enum {
    ZR_DEVICE_OPEN_CONFIG__INTF_ADDR = 1,
    ZR_DEVICE_OPEN_CONFIG__INTF_ID = 2
};

typedef struct zr_device_open {
    const char *name;
    struct {
        uint32_t n;
        uint32_t flags;
        kvo_interface_identifier_t intf_id[2];
        struct {
            uint32_t addr; /* IPv4, network order */
            uint16_t port; /* host order; 0: 4440 */
        } addr[2];
        uint32_t mask;
    } interfaces;
    uint32_t domain_id;
} zr_device_open_t;

zr_device_open_t *zr_device_open_config_new(const char *name);
void zr_device_open_config_free(zr_device_open_t *config);
void zr_device_open_config_init(zr_device_open_t *config, const char *name);
void zr_device_open_config_enable_interface_by_index(zr_device_open_t *config, unsigned network,
                                                     uint32_t index);
void zr_device_open_config_enable_interface_by_name(zr_device_open_t *config, unsigned network,
                                                    const char *name);
void zr_device_open_config_enable_address(zr_device_open_t *config, unsigned network, uint32_t address,
                                          uint16_t port);

/* Opening by explicit addresses or by name (resolved through DNS-SD). */
kvo_error_t zr_device_open_with_config(zr_devices_t *devices, const zr_device_open_t *config,
                                       zr_device_t **device);
/* Opening by advertised name in the ad-hoc domain: the device is RESOLVING until DNS-SD finds its
 * address (then RESOLVED, with the ADDRESSES and STATE changes in one callback). Network i is
 * resolved on indexes[i] (networks 2 and above ignored), with the _extended form only for the
 * networks whose bit is set in mask. */
kvo_error_t zr_device_open_remote(zr_devices_t *devices, const char *name, zr_device_t **device);
kvo_error_t zr_device_open_remote_on_interface(zr_devices_t *devices, const char *name, uint32_t index,
                                               zr_device_t **device);
kvo_error_t zr_device_open_remote_on_interfaces(zr_devices_t *devices, const char *name, unsigned n,
                                                const uint32_t *indexes, zr_device_t **device);
kvo_error_t zr_device_open_remote_on_interfaces_extended(zr_devices_t *devices, const char *name, unsigned n,
                                                         const uint32_t *indexes, uint32_t mask,
                                                         zr_device_t **device);
kvo_error_t zr_device_open_addresses_ports(zr_devices_t *devices, unsigned n, const uint32_t *addresses,
                                           const uint16_t *ports, zr_device_t **device);
kvo_error_t zr_device_open_addresses(zr_devices_t *devices, unsigned n, const uint32_t *addresses,
                                     zr_device_t **device);
kvo_error_t zr_device_open_local_sockaddr(zr_devices_t *devices, const kvo_sockaddr_t *address,
                                          uint16_t version, zr_device_t **device);
kvo_error_t zr_device_open_local_extended(zr_devices_t *devices, uint16_t port, uint16_t version,
                                          zr_device_t **device);
kvo_error_t zr_device_open_local_on_port(zr_devices_t *devices, uint16_t port, zr_device_t **device);
kvo_error_t zr_device_open_path(zr_devices_t *devices, const char *path, uint16_t version,
                                zr_device_t **device);
kvo_error_t zr_device_open_local(zr_devices_t *devices, zr_device_t **device);
kvo_error_t zr_device_close(zr_device_t *device);

/* ---- Address records of a device ----
 * One record per network a device is reached on (at most 2): an address, or the DNS-SD resolve
 * and address query that find it. Every device owns one set; the calls also serve a set made
 * with zr_device_addresses_new for a device. */
typedef struct zr_device_addresses_t zr_device_addresses_t;

/* n (1 or 2) idle records without address; NULL for another n, no device or no memory. */
zr_device_addresses_t *zr_device_addresses_new(zr_device_t *device, unsigned n);
/* Closes every running DNS-SD operation, then frees; NULL is accepted. */
void zr_device_addresses_delete(zr_device_addresses_t *addresses);
/* 0 for NULL. */
unsigned zr_device_addresses_num_addresses(const zr_device_addresses_t *addresses);
/* The record's address once usable; NULL before, or out of range. */
const kvo_sockaddr_t *zr_device_addresses_address_at_index(const zr_device_addresses_t *addresses,
                                                           unsigned i);
/* Select mode: adds the socket of each running operation (below FD_SETSIZE) to the read set. */
void zr_device_addresses_get_sockets(const zr_device_addresses_t *addresses, tarvo_sockets_t *sockets);
/* Select mode: processes the records whose socket is readable in the set and takes their sockets
 * out of it; stops at the first error, which is returned. *changes tells whether a record got an
 * address (the caller reports it). */
kvo_error_t zr_device_addresses_process_sockets(zr_device_addresses_t *addresses, tarvo_sockets_t *sockets,
                                                bool *changes);
/* Event-loop mode: after the current loop step the device raises ADDRESSES and, when RESOLVING
 * with a usable address, moves to RESOLVED, in one change; one pending step per device, none
 * without an event loop. */
void zr_device_socket_address_changed(zr_device_t *device);

/* ---- Device ---- */
zr_devices_t *zr_device_get_devices(const zr_device_t *device);
kvo_env_t *zr_device_get_env(const zr_device_t *device);
void *zr_device_get_context(const zr_device_t *device);
void zr_device_set_context(zr_device_t *device, void *context);
void zr_device_set_changed_callback(zr_device_t *device, zr_device_changed_fn *fn);
zr_device_changed_fn *zr_device_get_changed_callback(const zr_device_t *device);
void zr_device_set_media_changed_callback(zr_device_t *device, zr_device_media_changed_fn *fn);
bool zr_device_is_local(const zr_device_t *device);
bool zr_device_is_local_connection(const zr_device_t *device);
const char *zr_device_get_connect_name(const zr_device_t *device);
const char *zr_device_get_actual_name(const zr_device_t *device);
const char *zr_device_get_default_name(const zr_device_t *device);
const char *zr_device_get_advertised_name(const zr_device_t *device);
const char *zr_device_get_name(const zr_device_t *device);
uint16_t zr_device_get_request_version(const zr_device_t *device);
kvo_error_t zr_device_get_protocol_version(const zr_device_t *device, tarvo_version_t *version);
kvo_error_t zr_device_get_orbe_version(const zr_device_t *device, tarvo_version_t *version);
bool zr_device_supports_rx_templates(const zr_device_t *device);
bool zr_device_is_media_supported(const zr_device_t *device);
bool zr_device_is_media_type_supported(const zr_device_t *device, tarvo_media_type_t type);
kvo_error_t zr_device_get_status_flags(const zr_device_t *device, uint32_t *flags);
kvo_error_t zr_device_can_rename(const zr_device_t *device, bool *can);
kvo_error_t zr_device_can_configure_tx_aliases(const zr_device_t *device, bool *can);
kvo_error_t zr_device_can_edit_static_bundles(const zr_device_t *device, bool *can);
uint16_t zr_device_num_interfaces(const zr_device_t *device);
uint16_t zr_device_num_txchannels(const zr_device_t *device);
uint16_t zr_device_num_rxchannels(const zr_device_t *device);
uint16_t zr_device_get_num_rxchannels(const zr_device_t *device);
kvo_error_t zr_device_max_txflows(const zr_device_t *device, uint16_t *n);
kvo_error_t zr_device_max_rxflows(const zr_device_t *device, uint16_t *n);
kvo_error_t zr_device_max_txlabels(const zr_device_t *device, uint16_t *n);
/* Slots of one audio flow (the audio view's limits); 0 unless the device is ACTIVE. */
uint16_t zr_device_max_txflow_slots(const zr_device_t *device);
uint16_t zr_device_max_rxflow_slots(const zr_device_t *device);
uint16_t zr_device_max_display_group_id(const zr_device_t *device);
kvo_error_t zr_device_get_addresses(const zr_device_t *device, unsigned *n, tarvo_ipv4_address_t *addresses);
kvo_error_t zr_device_get_address(const zr_device_t *device, tarvo_ipv4_address_t *address);
kvo_error_t zr_device_get_domain_routing_id(const zr_device_t *device, tarvo_domain_routing_id_t *id);
uint32_t zr_device_get_capability_flags(const zr_device_t *device);

/* State. */
zr_device_state_t zr_device_get_state(const zr_device_t *device);
zr_device_state_internal_t zr_device_get_internal_state(const zr_device_t *device);
kvo_error_t zr_device_set_state(zr_device_t *device, zr_device_state_internal_t state, kvo_error_t error,
                                const char *action);
kvo_error_t zr_device_check_state_at_least(const zr_device_t *device, zr_device_state_internal_t state);
kvo_error_t zr_device_check_state_equals(const zr_device_t *device, zr_device_state_internal_t state);
kvo_error_t zr_device_get_error_state_error(const zr_device_t *device);
const char *zr_device_get_error_state_action(const zr_device_t *device);
const char *zr_device_state_to_string(zr_device_state_t state);
const char *zr_device_internal_state_to_string(zr_device_state_internal_t state);

/* Requests of a device. */
kvo_error_t zr_device_init_packet(const zr_device_t *device, zgcp_packet_buf_t *packet, zgcp_opcode_t opcode);
kvo_error_t zr_device_send_message_to_device(zr_device_t *device, tarvo_request_id_t id,
                                             zgcp_packet_buf_t *packet);
kvo_error_t zr_device_cancel_request(zr_device_t *device, tarvo_request_id_t id);
bool zr_device_is_request_active(zr_device_t *device, tarvo_request_id_t id);

/* Capability query: RESOLVED or later; on success *id (optional) is the request. */
kvo_error_t zr_device_query_capabilities(zr_device_t *device, zr_device_response_fn *fn,
                                         tarvo_request_id_t *id);
/* Entry point of the session's matching for datagrams from a device's socket. */
kvo_error_t zr_device_handle_socket_response(zr_device_t *device, tarvo_request_id_t id,
                                             const kvo_sockaddr_t *source, const zgcp_packet_t *packet);

/* ---- Change events and stale marks ---- */
const char *zr_device_component_to_string(zr_device_component_t component);
const char *zr_device_change_index_to_string(unsigned index);
bool zr_device_is_component_stale(const zr_device_t *device, zr_device_component_t component);
void zr_device_mark_component_stale(zr_device_t *device, zr_device_component_t component);
void zr_device_mark_all_components_stale(zr_device_t *device);
void zr_device_mark_component_and_children_stale(zr_device_t *device, zr_device_component_t component,
                                                 zr_device_mark_stale_flags_t options);
void zr_device_mark_component_stale_inner(zr_device_t *device, zr_device_component_t component,
                                          zr_device_mark_stale_flags_t options);
void zr_device_clear_component_stale(zr_device_t *device, zr_device_component_t component);
void zr_device_fire_changes(zr_device_t *device, zr_device_change_flags_t flags);
void zr_device_fire_media_changes(zr_device_t *device, tarvo_media_type_t media_type,
                                  zr_device_change_flags_t flags);

/* ---- Device requests ---- */
/* Every request takes a response callback and an optional out id; a full request table gives
 * KVO_ERR_NOBUFS, and a request that cannot be sent is given back and its error returned. */
/* The relabel request; a non-empty name must be a valid device name (KVO_ERR_INVALIDDATA). With a
 * callback or an id it takes a slot whose answer is handled; otherwise it is sent without one. */
kvo_error_t zr_device_set_name(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                               const char *name);
/* RESOLVED or later; a failure puts the device in ERROR. A remote device ends in ERROR
 * "Device re-name done" (KVO_ERR_DONE) when its answer comes. */
kvo_error_t zr_device_rename(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                             const char *name);
/* Sends the relabel without a slot and closes the device. */
kvo_error_t zr_device_close_rename(zr_device_t *device, const char *name);
kvo_error_t zr_device_ping(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id);
/* Reads the device's name again; its answer raises the name changes. */
kvo_error_t zr_device_update_name(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id);
/* Sent without a slot; the device then is in ERROR "Device was reset". */
kvo_error_t zr_device_reset(zr_device_t *device);
kvo_error_t zr_device_reload_common(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                    zgcp_opcode_t opcode);
kvo_error_t zr_device_delete_all_xflows(zr_device_t *device, zr_device_response_fn *fn,
                                        tarvo_request_id_t *id, zgcp_opcode_t opcode);
/* Once sent, the flow list is empty and marked stale. */
kvo_error_t zr_device_delete_all_txflows(zr_device_t *device, zr_device_response_fn *fn,
                                         tarvo_request_id_t *id);
kvo_error_t zr_device_delete_all_rxflows(zr_device_t *device, zr_device_response_fn *fn,
                                         tarvo_request_id_t *id);
/* Contiguous ids go out as one range. */
kvo_error_t zr_device_delete_rxflows(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                     uint16_t n, const uint16_t *ids);
/* The soft-limit message to the local engine at ZR_DEVICE_LOCAL_PATH; each limit is optional and a
 * sample rate of 0 lifts that limit. Reports on standard error. */
kvo_error_t zr_device_set_zrcp_soft_limit(const uint16_t *rx_chan, const uint16_t *tx_chan,
                                          const uint32_t *sample_rate);
/* The name of a property index (0 to 19), "?" for any other. */
const char *zr_device_property_to_string(unsigned index);

/* ---- Receive side: rx channels, rx flows, rx updates ---- */
typedef struct zr_rxflows zr_rxflows_t;

/* Refresh of the stale rx channels / of all rx flows (the flow list is emptied once sent). The
 * callback fires when the component is complete or the exchange failed; nothing stale: 0
 * without a request. */
kvo_error_t zr_device_update_rxchannels(zr_device_t *device, zr_device_response_fn *fn,
                                        tarvo_request_id_t *request_id);
kvo_error_t zr_device_update_rxflows(zr_device_t *device, zr_device_response_fn *fn,
                                     tarvo_request_id_t *request_id);
zr_rxchannel_t *zr_device_rxchannel_at_index(const zr_device_t *device, uint16_t index);
/* By 1-based id; NULL out of range or before the capability query. */
zr_rxchannel_t *zr_device_rxchannel_with_id(const zr_device_t *device, uint16_t id);
/* zr_device_rxchannel_at_index under its other name. */
zr_rxchannel_t *zr_device_get_rxchannel(const zr_device_t *device, uint16_t index);
/* Every rx channel of every media type, each out optional; KVO_ERR_INVALIDSTATE before the
 * capability query built them. The array points into the device's own. */
kvo_error_t zr_device_get_rxchannels__all(zr_device_t *device, uint16_t *count,
                                          zr_rxchannel_t *const **channels);
/* The audio rx channels (the audio view's channels). */
kvo_error_t zr_device_get_rxchannels(zr_device_t *device, uint16_t *count, zr_rxchannel_t *const **channels);
zr_rxflows_t *zr_device_get_rxflows(const zr_device_t *device);

/* Rx channels. Requests only mark the channel stale; the next update brings the new values. */
zr_device_t *zr_rxchannel_get_device(const zr_rxchannel_t *channel);
tarvo_id_t zr_rxchannel_get_id(const zr_rxchannel_t *channel);
tarvo_id_t zr_rxchannel_get_global_id(const zr_rxchannel_t *channel);
const char *zr_rxchannel_get_name(const zr_rxchannel_t *channel);
const char *zr_rxchannel_get_default_name(const zr_rxchannel_t *channel);
bool zr_rxchannel_is_stale(const zr_rxchannel_t *channel);
tarvo_rxstatus_t zr_rxchannel_get_status(const zr_rxchannel_t *channel);
const char *zr_rxchannel_get_subscription(const zr_rxchannel_t *channel);
const char *zr_rxchannel_get_subscription_channel(const zr_rxchannel_t *channel);
const char *zr_rxchannel_get_subscription_device(const zr_rxchannel_t *channel);
tarvo_id_t zr_rxchannel_get_associated_flow_id(const zr_rxchannel_t *channel);
uint8_t zr_rxchannel_get_connections_available(const zr_rxchannel_t *channel);
uint8_t zr_rxchannel_get_connections_active(const zr_rxchannel_t *channel);
uint16_t zr_rxchannel_get_flow_slot_id(const zr_rxchannel_t *channel);
void zr_rxchannel_set_flow_slot_id(zr_rxchannel_t *channel, uint16_t slot);
void zr_rxchannel_set_flowsub_schedule_remove(zr_rxchannel_t *channel, bool on);
bool zr_rxchannel_get_flowsub_schedule_remove(const zr_rxchannel_t *channel);
uint32_t zr_rxchannel_get_subscription_latency_us(const zr_rxchannel_t *channel);
bool zr_rxchannel_is_muted(const zr_rxchannel_t *channel);
bool zr_rxchannel_is_enabled(const zr_rxchannel_t *channel);
bool zr_rxchannel_can_subscribe_to_self(const zr_rxchannel_t *channel);
bool zr_rxchannel_can_rename(const zr_rxchannel_t *channel);
bool zr_rxchannel_is_read_only(const zr_rxchannel_t *channel);
tarvo_dbu_t zr_rxchannel_get_signal_reflevel(const zr_rxchannel_t *channel);
tarvo_extstatus_t zr_rxchannel_get_extstatus(const zr_rxchannel_t *channel);
tarvo_media_processing_status_t zr_rxchannel_get_media_processing_status(const zr_rxchannel_t *channel);
tarvo_id_t zr_rxchannel_get_display_group_id(const zr_rxchannel_t *channel);
const char *zr_rxchannel_get_display_group_name(const zr_rxchannel_t *channel);
tarvo_media_type_t zr_rxchannel_get_media_type(const zr_rxchannel_t *channel);
const tarvo_formats_t *zr_rxchannel_get_formats(const zr_rxchannel_t *channel);
const tarvo_video_format_t *zr_rxchannel_get_video_format(const zr_rxchannel_t *channel);
tarvo_samplerate_t zr_rxchannel_get_sample_rate(const zr_rxchannel_t *channel);
uint16_t zr_rxchannel_num_encodings(const zr_rxchannel_t *channel);
tarvo_encoding_t zr_rxchannel_encoding_at_index(const zr_rxchannel_t *channel, uint16_t index);
/* The audio format set's preferred format; KVO_ERR_INVALIDSTATE without id, KVO_ERR_NOTFOUND
 * without an audio format. */
kvo_error_t zr_rxchannel_get_preferred_format(const zr_rxchannel_t *channel, tarvo_format_t *format);
/* Marks the channel and the device's RXCHANNELS component stale without a change event, so that
 * the next update reads it again. */
void zr_rxchannel_mark_stale(zr_rxchannel_t *channel);
/* new_name NULL restores the default name. */
kvo_error_t zr_rxchannel_set_name(zr_rxchannel_t *channel, zr_device_response_fn *fn,
                                  tarvo_request_id_t *request_id, const char *new_name);
kvo_error_t zr_rxchannel_set_muted(zr_rxchannel_t *channel, zr_device_response_fn *fn,
                                   tarvo_request_id_t *request_id, bool muted);
/* Both names: subscribe; a channel name alone or no names: unsubscribe. Device "." is the
 * device itself (needs the channel's self-subscription capability). */
kvo_error_t zr_rxchannel_subscribe(zr_rxchannel_t *channel, zr_device_response_fn *fn,
                                   tarvo_request_id_t *request_id, const char *device,
                                   const char *channel_name);
/* KVO_ERR_DONE, nothing sent, when the channel already is in the requested state. */
kvo_error_t zr_rxchannel_set_read_only(zr_rxchannel_t *channel, zr_device_response_fn *fn,
                                       tarvo_request_id_t *request_id, bool enable);

/* Rx flow list and handles. Handles come from the session's pool (257 when it has none left)
 * and answer 256 once their flow is gone; release every handle taken. */
uint16_t zr_rxflows_num_flows(const zr_rxflows_t *flows);
uint16_t zr_rxflows_num_media_flows(const zr_rxflows_t *flows, tarvo_media_type_t media_type);
kvo_error_t zr_rxflows_media_flow_at_index(const zr_rxflows_t *flows, tarvo_media_type_t media_type,
                                           uint16_t index, zr_rxflow_t **flow);
kvo_error_t zr_rxflows_flow_at_index(const zr_rxflows_t *flows, uint16_t index, zr_rxflow_t **flow);
kvo_error_t zr_rxflows_media_flow_with_id(const zr_rxflows_t *flows, tarvo_id_t id,
                                          tarvo_media_type_t media_type, zr_rxflow_t **flow);
kvo_error_t zr_rxflows_flow_with_id(const zr_rxflows_t *flows, tarvo_id_t id, zr_rxflow_t **flow);
kvo_error_t zr_rxflows_flow_with_channel(const zr_rxflows_t *flows, const zr_rxchannel_t *channel,
                                         zr_rxflow_t **flow);

kvo_error_t zr_rxflow_get_global_id(const zr_rxflow_t *flow, tarvo_id_t *id);
kvo_error_t zr_rxflow_get_id(const zr_rxflow_t *flow, tarvo_id_t *id);
kvo_error_t zr_rxflow_get_name(const zr_rxflow_t *flow, const char **name);
kvo_error_t zr_rxflow_is_manual(const zr_rxflow_t *flow, bool *is);
kvo_error_t zr_rxflow_is_multicast_template(const zr_rxflow_t *flow, bool *is);
kvo_error_t zr_rxflow_is_unicast_template(const zr_rxflow_t *flow, bool *is);
kvo_error_t zr_rxflow_is_persistent(const zr_rxflow_t *flow, bool *is);
kvo_error_t zr_rxflow_is_multicast(const zr_rxflow_t *flow, bool *is);
kvo_error_t zr_rxflow_get_format(const zr_rxflow_t *flow, tarvo_samplerate_t *rate,
                                 tarvo_encoding_t *encoding);
const tarvo_video_format_t *zr_rxflow_get_video_format(const zr_rxflow_t *flow);
/* The ancillary format type of an ancillary flow; KVO_ERR_INVALIDDATA for any other flow. */
kvo_error_t zr_rxflow_get_ancil_format(const zr_rxflow_t *flow, uint32_t *type);
kvo_error_t zr_rxflow_get_tx_device_name(const zr_rxflow_t *flow, const char **name);
kvo_error_t zr_rxflow_get_tx_flow_name(const zr_rxflow_t *flow, const char **name);
kvo_error_t zr_rxflow_get_latency_us(const zr_rxflow_t *flow, uint32_t *us);
kvo_error_t zr_rxflow_get_connections_active(const zr_rxflow_t *flow, uint16_t *bitmap);
kvo_error_t zr_rxflow_num_slots(const zr_rxflow_t *flow, uint16_t *n);
kvo_error_t zr_rxflow_num_slot_channels(const zr_rxflow_t *flow, uint16_t slot, uint16_t *n);
kvo_error_t zr_rxflow_slot_channel_at_index(const zr_rxflow_t *flow, uint16_t slot, uint16_t index,
                                            zr_rxchannel_t **channel);
kvo_error_t zr_rxflow_num_interfaces(const zr_rxflow_t *flow, uint16_t *n);
kvo_error_t zr_rxflow_address_at_index(const zr_rxflow_t *flow, uint16_t index,
                                       tarvo_ipv4_address_t *address);
kvo_error_t zr_rxflow_get_flow_data_status(const zr_rxflow_t *flow, uint16_t index,
                                           tarvo_flow_data_status_t *status);
typedef struct tarvo_rxflow_error_timestamp {
    uint32_t seconds;
    uint32_t subseconds;
} tarvo_rxflow_error_timestamp_t;

kvo_error_t zr_rxflow_get_error_flags(const zr_rxflow_t *flow, uint16_t index, uint16_t *flags,
                                      tarvo_rxflow_error_timestamp_t *timestamp);
kvo_error_t zr_rxflow_get_error_field_uint32(const zr_rxflow_t *flow, tarvo_rxflow_error_type_t type,
                                             uint16_t index, uint32_t *value,
                                             tarvo_rxflow_error_timestamp_t *timestamp);
kvo_error_t zr_rxflow_get_flow_class(const zr_rxflow_t *flow, tarvo_flow_class_t *flow_class);
kvo_error_t zr_rxflow_get_aes67_media_clock_offset(const zr_rxflow_t *flow, uint32_t *offset);
kvo_error_t zr_rxflow_get_aes67_sdp_session_id(const zr_rxflow_t *flow, uint64_t *id);
kvo_error_t zr_rxflow_get_aes67_sdp_origin_addr(const zr_rxflow_t *flow, uint32_t *addr);
kvo_error_t zr_rxflow_get_media_type(const zr_rxflow_t *flow, tarvo_media_type_t *media_type);
kvo_error_t zr_rxflow_release(zr_rxflow_t **flow);
/* Flows the device made for subscriptions cannot be deleted (KVO_ERR_INVALIDPARAMETER). On
 * success the caller's handle is released. */
kvo_error_t zr_rxflow_delete(zr_rxflow_t **flow, zr_device_response_fn *fn, tarvo_request_id_t *request_id);
/* AES67 flows only (else KVO_ERR_NOTFOUND); ref must be a real reference. */
kvo_error_t zr_rxflow_synthesise_sdp_descriptor(const zr_rxflow_t *flow, tarvo_sdp_descriptor_ref_t *ref);

/* Rx flow configurations: owned by the caller until a commit succeeds (which frees them) or
 * zr_rxflow_config_discard. */
typedef enum zr_rxflow_config_modify {
    ZR_RXFLOW_CONFIG_MODIFY_NEW = 0,
    ZR_RXFLOW_CONFIG_MODIFY_FLOW = 1,
    ZR_RXFLOW_CONFIG_MODIFY_REMAP = 2
} zr_rxflow_config_modify_t;
typedef struct zr_rxflow_config zr_rxflow_config_t;

kvo_error_t zr_rxflow_config_new_manual(zr_device_t *device, tarvo_id_t id, uint16_t slots,
                                        zr_rxflow_config_t **config);
kvo_error_t zr_rxflow_config_new_aes67_multicast(zr_device_t *device, tarvo_id_t id, uint16_t slots,
                                                 zr_rxflow_config_t **config);
kvo_error_t zr_rxflow_config_new_aes67_multicast_manual(zr_device_t *device, tarvo_id_t id, uint16_t slots,
                                                        zr_rxflow_config_t **config);
kvo_error_t zr_rxflow_config_new_aes67_unicast(zr_device_t *device, tarvo_id_t id, uint16_t slots,
                                               zr_rxflow_config_t **config);
kvo_error_t zr_rxflow_config_new_unicast(zr_device_t *device, tarvo_id_t id, const char *tx_device,
                                         uint16_t slots, zr_rxflow_config_t **config);
kvo_error_t zr_rxflow_config_new_multicast(zr_device_t *device, tarvo_id_t id, const char *tx_device,
                                           const char *tx_flow, zr_rxflow_config_t **config);
kvo_error_t zr_rxflow_modify_manual_channels(const zr_rxflow_t *flow, zr_rxflow_config_t **config);
kvo_error_t zr_rxflow_replace_associations(const zr_rxflow_t *flow, zr_rxflow_config_t **config);
void zr_rxflow_config_discard(zr_rxflow_config_t *config);

bool zr_rxflow_config_is_multicast_template(const zr_rxflow_config_t *config);
bool zr_rxflow_config_is_unicast_template(const zr_rxflow_config_t *config);
uint16_t zr_rxflow_config_num_slots(const zr_rxflow_config_t *config);
tarvo_samplerate_t zr_rxflow_config_get_samplerate(const zr_rxflow_config_t *config);
tarvo_encoding_t zr_rxflow_config_get_encoding(const zr_rxflow_config_t *config);
const char *zr_rxflow_config_get_tx_device_name(const zr_rxflow_config_t *config);
const char *zr_rxflow_config_get_tx_flow_name(const zr_rxflow_config_t *config);
tarvo_flow_class_t zr_rxflow_config_get_flow_class(const zr_rxflow_config_t *config);
uint16_t zr_rxflow_config_num_slot_channels(const zr_rxflow_config_t *config, uint16_t slot);
zr_rxchannel_t *zr_rxflow_config_slot_channel_at_index(const zr_rxflow_config_t *config, uint16_t slot,
                                                       uint16_t index);

kvo_error_t zr_rxflow_config_add_manual_channel(zr_rxflow_config_t *config, const zr_rxchannel_t *channel,
                                                uint16_t slot);
kvo_error_t zr_rxflow_config_remove_manual_channel(zr_rxflow_config_t *config, const zr_rxchannel_t *channel);
kvo_error_t zr_rxflow_config_clear_slot(zr_rxflow_config_t *config, uint16_t slot);
/* NULL address: the interface gets none. */
kvo_error_t zr_rxflow_config_set_address(zr_rxflow_config_t *config, uint16_t interface,
                                         const tarvo_ipv4_address_t *address);
kvo_error_t zr_rxflow_config_set_latency_us(zr_rxflow_config_t *config, uint32_t latency_us);
kvo_error_t zr_rxflow_config_set_flow_class(zr_rxflow_config_t *config, tarvo_flow_class_t flow_class);
kvo_error_t zr_rxflow_config_set_aes67_stream_id(zr_rxflow_config_t *config, uint64_t session_id,
                                                 uint32_t origin_addr);
kvo_error_t zr_rxflow_config_set_aes67_media_clock_offset(zr_rxflow_config_t *config, uint32_t offset);
kvo_error_t zr_rxflow_config_add_aes67_channel(zr_rxflow_config_t *config, const zr_rxchannel_t *channel,
                                               uint16_t slot);
kvo_error_t zr_rxflow_config_set_aes67_address(zr_rxflow_config_t *config, uint16_t interface,
                                               const tarvo_ipv4_address_t *address);
kvo_error_t zr_rxflow_config_set_aes67_params_from_sap(zr_rxflow_config_t *config,
                                                       const tarvo_sdp_descriptor_t *sdp);
/* length 0: the text's string length. */
kvo_error_t zr_rxflow_config_set_aes67_params_from_sdp_txt(zr_rxflow_config_t *config, const char *text,
                                                           size_t length);
kvo_error_t zr_rxflow_config_set_encoding(zr_rxflow_config_t *config, tarvo_encoding_t encoding);
kvo_error_t zr_rxflow_config_set_flow_sub(zr_rxflow_config_t *config, bool on);
kvo_error_t zr_rxflow_config_set_persistent(zr_rxflow_config_t *config, bool on);
kvo_error_t zr_rxflow_config_add_associated_channel(zr_rxflow_config_t *config, const zr_rxchannel_t *channel,
                                                    const char *tx_channel);
kvo_error_t zr_rxflow_config_remove_associated_channel(zr_rxflow_config_t *config,
                                                       const zr_rxchannel_t *channel);
const char *zr_rxflow_config_get_associated_channel_subscription(const zr_rxflow_config_t *config,
                                                                 const zr_rxchannel_t *channel);
/* On success the configuration is freed; on failure it stays with the caller. A template with
 * more than 128 associated channels or 64 distinct names: KVO_ERR_NOBUFS, nothing sent. */
kvo_error_t zr_rxflow_config_commit(zr_rxflow_config_t *config, zr_device_response_fn *fn,
                                    tarvo_request_id_t *request_id);

/* ---- Transmit channels, labels and flows ----
 * Requests never change the local objects: on success they mark what they touch stale and the
 * next update brings the device's values. A request that cannot be sent is released without
 * callback and its error returned. */
typedef struct zr_txflow_config zr_txflow_config_t;

typedef struct zr_txlabel {
    zr_txchannel_t *tx;
    uint16_t id;
    char name[32];
} zr_txlabel_t;

/* Label request flags: bit 0 allows taking a label away from another channel. */
typedef uint16_t zr_moveflag_t;
enum {
    ZR_MOVEFLAG_MOVE = 1
};

zr_txchannel_t *zr_device_txchannel_at_index(const zr_device_t *device, uint16_t index);
zr_txchannel_t *zr_device_txchannel_with_id(const zr_device_t *device, uint16_t id);
/* zr_device_txchannel_with_id under its other name. */
zr_txchannel_t *zr_device_get_txchannel_by_id(const zr_device_t *device, uint16_t id);
/* Every tx channel of every media type, each out optional; KVO_ERR_INVALIDSTATE before the
 * capability query built them. The array points into the device's own. */
kvo_error_t zr_device_get_txchannels__all(zr_device_t *device, uint16_t *count,
                                          zr_txchannel_t *const **channels);
/* The audio tx channels (the audio view's channels). */
kvo_error_t zr_device_get_txchannels(zr_device_t *device, uint16_t *count, zr_txchannel_t *const **channels);

zr_device_t *zr_txchannel_get_device(const zr_txchannel_t *channel);
uint16_t zr_txchannel_get_id(const zr_txchannel_t *channel);
uint16_t zr_txchannel_get_global_id(const zr_txchannel_t *channel);
tarvo_media_type_t zr_txchannel_get_media_type(const zr_txchannel_t *channel);
bool zr_txchannel_is_stale(const zr_txchannel_t *channel);
bool zr_txchannel_is_enabled(const zr_txchannel_t *channel);
bool zr_txchannel_is_muted(const zr_txchannel_t *channel);
bool zr_txchannel_is_read_only(const zr_txchannel_t *channel);
/* 0x7FFF when the channel reports no level; 0x7FFE for none or a channel without id. */
int16_t zr_txchannel_get_signal_reflevel(const zr_txchannel_t *channel);
uint16_t zr_txchannel_get_extstatus(const zr_txchannel_t *channel);
uint16_t zr_txchannel_get_display_group_id(const zr_txchannel_t *channel);
tarvo_encryption_scheme_t zr_txchannel_get_encryption_scheme(const zr_txchannel_t *channel);
/* NULL name for NULL. */
const char *zr_txchannel_get_display_group_name(const zr_txchannel_t *channel);
/* The video format of a video channel with a global id; NULL otherwise. */
const tarvo_video_format_t *zr_txchannel_get_video_format(const zr_txchannel_t *channel);
const tarvo_formats_t *zr_txchannel_get_formats(const zr_txchannel_t *channel);
tarvo_samplerate_t zr_txchannel_get_sample_rate(const zr_txchannel_t *channel);
uint16_t zr_txchannel_num_encodings(const zr_txchannel_t *channel);
tarvo_encoding_t zr_txchannel_encoding_at_index(const zr_txchannel_t *channel, uint16_t index);
kvo_error_t zr_txchannel_get_preferred_format(const zr_txchannel_t *channel, tarvo_format_t *format);
const char *zr_txchannel_get_name(const zr_txchannel_t *channel);
const char *zr_txchannel_get_default_name(const zr_txchannel_t *channel);
kvo_error_t zr_txchannel_get_txlabels(const zr_txchannel_t *channel, uint16_t *count, zr_txlabel_t *labels);

/* Marks the channel and the device's TXCHANNELS component stale without a change event. */
void zr_txchannel_mark_stale(zr_txchannel_t *channel);
kvo_error_t zr_txchannel_set_enabled(zr_txchannel_t *channel, zr_device_response_fn *response_fn,
                                     tarvo_request_id_t *request_id, bool enabled);
kvo_error_t zr_txchannel_set_muted(zr_txchannel_t *channel, zr_device_response_fn *response_fn,
                                   tarvo_request_id_t *request_id, bool muted);
kvo_error_t zr_txchannel_set_signal_reflevel(zr_txchannel_t *channel, zr_device_response_fn *response_fn,
                                             tarvo_request_id_t *request_id, int16_t dbu);
kvo_error_t zr_txchannel_set_read_only(zr_txchannel_t *channel, zr_device_response_fn *response_fn,
                                       tarvo_request_id_t *request_id, bool enable);

/* Labels. */
kvo_error_t zr_txlabels_get(const zr_device_t *device, uint16_t *count, zr_txlabel_t *labels);
kvo_error_t zr_txlabels_get_for_channel(const zr_txchannel_t *channel, uint16_t *count, zr_txlabel_t *labels);
kvo_error_t zr_txlabel_get_by_id(const zr_device_t *device, uint16_t label_id, zr_txlabel_t *label);
uint16_t zr_txlabels_id_for_name(const zr_device_t *device, const char *name);
zr_txchannel_t *zr_txlabels_channel_for_name(const zr_device_t *device, const char *name, uint16_t *label_id);
uint16_t zr_txlabels_get_count(const zr_device_t *device);
kvo_error_t zr_txlabel_mark_stale(zr_device_t *device, uint16_t label_id);

kvo_error_t zr_txchannel_set_name(zr_txchannel_t *channel, zr_device_response_fn *response_fn,
                                  tarvo_request_id_t *request_id, const char *name);
kvo_error_t zr_txchannel_add_txlabel(zr_txchannel_t *channel, zr_device_response_fn *response_fn,
                                     tarvo_request_id_t *request_id, const char *name, zr_moveflag_t flags);
kvo_error_t zr_txchannel_replace_txlabel(zr_txchannel_t *channel, zr_device_response_fn *response_fn,
                                         tarvo_request_id_t *request_id, const char *old_name,
                                         const char *new_name, zr_moveflag_t flags);
kvo_error_t zr_txchannel_remove_txlabel(zr_txchannel_t *channel, zr_device_response_fn *response_fn,
                                        tarvo_request_id_t *request_id, const char *name);
kvo_error_t zr_device_remove_txlabel_with_id(zr_device_t *device, zr_device_response_fn *response_fn,
                                             tarvo_request_id_t *request_id, uint16_t label_id);

/* Updates: ask the device for what is stale; 0 without a request when nothing is. */
kvo_error_t zr_device_update_txchannels(zr_device_t *device, zr_device_response_fn *response_fn,
                                        tarvo_request_id_t *request_id);
kvo_error_t zr_device_update_txlabels(zr_device_t *device, zr_device_response_fn *response_fn,
                                      tarvo_request_id_t *request_id);
kvo_error_t zr_device_update_txflows(zr_device_t *device, zr_device_response_fn *response_fn,
                                     tarvo_request_id_t *request_id);

/* Tx flows: handles from the session's pool; release each with zr_txflow_release. */
uint16_t zr_device_num_txflows(const zr_device_t *device);
uint16_t zr_device_num_media_txflows(const zr_device_t *device, tarvo_media_type_t media_type);
kvo_error_t zr_device_txflow_at_index(const zr_device_t *device, uint16_t index, zr_txflow_t **flow);
kvo_error_t zr_device_media_txflow_at_index(const zr_device_t *device, tarvo_media_type_t media_type,
                                            uint16_t index, zr_txflow_t **flow);
kvo_error_t zr_device_txflow_with_id(const zr_device_t *device, uint16_t id, zr_txflow_t **flow);
kvo_error_t zr_device_media_txflow_with_id(const zr_device_t *device, tarvo_media_type_t media_type,
                                           uint16_t id, zr_txflow_t **flow);
kvo_error_t zr_txflow_release(zr_txflow_t **flow);

kvo_error_t zr_txflow_get_global_id(const zr_txflow_t *flow, uint16_t *id);
kvo_error_t zr_txflow_get_id(const zr_txflow_t *flow, uint16_t *id);
kvo_error_t zr_txflow_get_media_type(const zr_txflow_t *flow, tarvo_media_type_t *media_type);
kvo_error_t zr_txflow_get_name(const zr_txflow_t *flow, const char **name);
kvo_error_t zr_txflow_is_manual(const zr_txflow_t *flow, bool *manual);
kvo_error_t zr_txflow_is_persistent(const zr_txflow_t *flow, bool *persistent);
kvo_error_t zr_txflow_is_advertised(const zr_txflow_t *flow, bool *advertised);
bool zr_txflow_is_read_only(const zr_txflow_t *flow);
kvo_error_t zr_txflow_get_connections_active(const zr_txflow_t *flow, uint16_t *bitmap);
kvo_error_t zr_txflow_get_format(const zr_txflow_t *flow, tarvo_samplerate_t *rate,
                                 tarvo_encoding_t *encoding);
kvo_error_t zr_txflow_get_latency_us(const zr_txflow_t *flow, uint32_t *latency_us);
kvo_error_t zr_txflow_get_fpp(const zr_txflow_t *flow, uint16_t *fpp);
kvo_error_t zr_txflow_get_destination(const zr_txflow_t *flow, const char **rx_device, const char **rx_flow);
kvo_error_t zr_txflow_num_slots(const zr_txflow_t *flow, uint16_t *n);
kvo_error_t zr_txflow_channel_at_slot(const zr_txflow_t *flow, uint16_t slot, zr_txchannel_t **channel);
kvo_error_t zr_txflow_num_interfaces(const zr_txflow_t *flow, uint16_t *n);
kvo_error_t zr_txflow_address_at_index(const zr_txflow_t *flow, uint16_t index, uint32_t *host,
                                       uint16_t *port);
kvo_error_t zr_txflow_get_flow_class(const zr_txflow_t *flow, tarvo_flow_class_t *flow_class);
/* The AES67 values for the AES67 flow class; 0 otherwise. */
kvo_error_t zr_txflow_get_aes67_media_clock_offset(const zr_txflow_t *flow, uint32_t *offset);
kvo_error_t zr_txflow_get_aes67_sdp_session_id(const zr_txflow_t *flow, uint64_t *id);
kvo_error_t zr_txflow_get_aes67_sdp_origin_addr(const zr_txflow_t *flow, uint32_t *addr);
/* KVO_ERR_INVALIDPARAMETER for an interface index out of range. */
kvo_error_t zr_txflow_get_flow_data_status(const zr_txflow_t *flow, uint16_t index,
                                           tarvo_flow_data_status_t *status);

kvo_error_t zr_txflow_delete(zr_txflow_t **flow, zr_device_response_fn *response_fn,
                             tarvo_request_id_t *request_id);
kvo_error_t zr_txflow_set_read_only(zr_txflow_t *flow, zr_device_response_fn *response_fn,
                                    tarvo_request_id_t *request_id, bool enable);

/* Flow configurations: the caller's until a successful commit or zr_txflow_config_discard. */
kvo_error_t zr_txflow_config_new(zr_device_t *device, uint16_t id, uint16_t slots,
                                 zr_txflow_config_t **config);
kvo_error_t zr_txflow_config_new_aes67_unicast(zr_device_t *device, uint16_t id, uint16_t slots,
                                               zr_txflow_config_t **config);
kvo_error_t zr_txflow_config_new_aes67_multicast(zr_device_t *device, uint16_t id, uint16_t slots,
                                                 zr_txflow_config_t **config);
kvo_error_t zr_txflow_replace_channels(zr_txflow_t *flow, zr_txflow_config_t **config);
const char *zr_txflow_config_get_name(const zr_txflow_config_t *config);
tarvo_flow_class_t zr_txflow_config_get_flow_class(const zr_txflow_config_t *config);
tarvo_media_type_t zr_txflow_config_get_media_type(const zr_txflow_config_t *config);
uint16_t zr_txflow_config_num_slots(const zr_txflow_config_t *config);
zr_txchannel_t *zr_txflow_config_channel_at_slot(const zr_txflow_config_t *config, uint16_t slot);
kvo_error_t zr_txflow_config_set_name(zr_txflow_config_t *config, const char *name);
kvo_error_t zr_txflow_config_set_samplerate(zr_txflow_config_t *config, tarvo_samplerate_t rate);
kvo_error_t zr_txflow_config_set_encoding(zr_txflow_config_t *config, tarvo_encoding_t encoding);
/* KVO_ERR_INVALIDPARAMETER when the latency in ns does not fit 32 bits. */
kvo_error_t zr_txflow_config_set_latency_us(zr_txflow_config_t *config, uint32_t latency_us);
kvo_error_t zr_txflow_config_set_fpp(zr_txflow_config_t *config, uint16_t fpp);
kvo_error_t zr_txflow_config_add_channel(zr_txflow_config_t *config, zr_txchannel_t *channel, uint16_t slot);
kvo_error_t zr_txflow_config_remove_channel(zr_txflow_config_t *config, zr_txchannel_t *channel);
kvo_error_t zr_txflow_config_set_channel_at_slot(zr_txflow_config_t *config, uint16_t slot,
                                                 zr_txchannel_t *channel);
/* A NULL address sets 0.0.0.0 port 0. */
kvo_error_t zr_txflow_config_set_address(zr_txflow_config_t *config, uint16_t interface_index,
                                         const kvo_sockaddr_t *address);
kvo_error_t zr_txflow_config_set_advertised(zr_txflow_config_t *config, bool advertised);
kvo_error_t zr_txflow_config_set_persistent(zr_txflow_config_t *config, bool persistent);
kvo_error_t zr_txflow_config_set_flow_class(zr_txflow_config_t *config, tarvo_flow_class_t flow_class);
kvo_error_t zr_txflow_config_commit(zr_txflow_config_t *config, zr_device_response_fn *response_fn,
                                    tarvo_request_id_t *request_id);
void zr_txflow_config_discard(zr_txflow_config_t *config);

/* ---- Device properties, setters, levels and rx-flow error counters ---- */
typedef enum zr_advert_scope {
    ZR_ADVERT_SCOPE_NONE = 0,
    ZR_ADVERT_SCOPE_MULTICAST = 1,
    ZR_ADVERT_SCOPE_UNICAST = 2,
    ZR_ADVERT_SCOPE_ALL = 3,
    ZR_NUM_ADVERT_SCOPES = 4
} zr_advert_scope_t;

/* Bit n of available_read / available_write. */
enum {
    ZR_DEVICE_PROPERTY_INDEX_TX_STATIC_LATENCY_NS = 0,
    ZR_DEVICE_PROPERTY_INDEX_TX_ERROR_LATENCY_NS = 1,
    ZR_DEVICE_PROPERTY_INDEX_TX_FPP = 2,
    ZR_DEVICE_PROPERTY_INDEX_TX_FPP_SUGGESTED = 3,
    ZR_DEVICE_PROPERTY_INDEX_RX_LATENCY_NS = 4,
    ZR_DEVICE_PROPERTY_INDEX_RX_LATENCY_MAX_NS = 5,
    ZR_DEVICE_PROPERTY_INDEX_RX_LATENCY_MIN_NS = 6,
    ZR_DEVICE_PROPERTY_INDEX_RX_LATENCY_NETWORK_NS = 7,
    ZR_DEVICE_PROPERTY_INDEX_RX_FPP = 8,
    ZR_DEVICE_PROPERTY_INDEX_RX_FPP_MIN = 9,
    ZR_DEVICE_PROPERTY_INDEX_RX_FLOW_DEFAULT_SLOTS = 10,
    ZR_DEVICE_PROPERTY_INDEX_CLOCK_SUBDOMAIN_NAME = 11,
    ZR_DEVICE_PROPERTY_INDEX_NETWORK_LOOPBACK = 12,
    ZR_DEVICE_PROPERTY_INDEX_ZBCP_ADVERT_SCOPE = 13,
    ZR_DEVICE_PROPERTY_INDEX_TX_ADVERT_SCOPE = 14,
    ZR_DEVICE_PROPERTY_INDEX_AES67_Prefix_v4 = 15,
    ZR_DEVICE_PROPERTY_INDEX_RTP_Status = 16,
    ZR_DEVICE_PROPERTY_INDEX_AES67_Zrcp = 17,
    ZR_DEVICE_PROPERTY_INDEX_TX_Audio_delay = 18,
    ZR_DEVICE_PROPERTY_INDEX_TX_Audio_delay_max = 19,
    ZR_DEVICE_NUM_PROPERTIES = 20
};

enum {
    RTP_STATUS_FLAG_SUPPORTED = 1,
    RTP_STATUS_FLAG_ENABLED = 2
};

/* A device's cache of its router properties; latencies in ns, the audio delays in µs. */
typedef struct zr_device_properties {
    uint32_t available_read;
    uint32_t available_write;
    uint32_t tx_static_latency_ns;
    uint32_t tx_error_latency_ns;
    uint16_t tx_fpp;
    uint16_t tx_fpp_suggested;
    uint32_t tx_audio_delay;
    uint32_t tx_audio_delay_max;
    uint32_t rx_latency_ns;
    uint32_t rx_latency_max_ns;
    uint32_t rx_latency_min_ns;
    uint32_t rx_latency_network_ns;
    uint16_t rx_fpp;
    uint16_t rx_fpp_min;
    uint16_t rx_flow_default_slots;
    char clock_subdomain_name[16];
    bool network_loopback;
    zr_advert_scope_t zbcp_advert_scope;
    zr_advert_scope_t tx_advert_scope;
    uint32_t aes67_prefix_v4;
    uint16_t rtp_status;
    uint16_t aes67_zrcp;
} zr_device_properties_t;

typedef struct tarvo_rxflow_available_errors {
    uint16_t flags;
    uint16_t fields;
    uint32_t subseconds_range;
} tarvo_rxflow_available_errors_t;

/* Read accessors: 0 (or NULL) unless the device is ACTIVE, except where noted. */
uint32_t zr_device_get_tx_latency_us(const zr_device_t *device);
uint32_t zr_device_get_tx_latency_min_us(const zr_device_t *device);
uint32_t zr_device_get_rx_latency_us(const zr_device_t *device);
uint32_t zr_device_get_rx_latency_max_us(const zr_device_t *device);
uint32_t zr_device_get_rx_latency_min_us(const zr_device_t *device);
uint32_t zr_device_get_rx_latency_network_us(const zr_device_t *device);
uint32_t zr_device_get_rx_latency_max_ns(const zr_device_t *device);
uint32_t zr_device_get_rx_latency_min_ns(const zr_device_t *device);
uint16_t zr_device_get_tx_fpp(const zr_device_t *device);
uint16_t zr_device_get_tx_fpp_suggested(const zr_device_t *device);
uint16_t zr_device_get_rx_fpp(const zr_device_t *device);
uint16_t zr_device_get_rx_fpp_min(const zr_device_t *device);
uint16_t zr_device_get_rx_flow_default_slots(const zr_device_t *device);
const char *zr_device_get_clock_subdomain_name(const zr_device_t *device);
zr_advert_scope_t zr_device_get_zbcp_advert_scope(const zr_device_t *device);
zr_advert_scope_t zr_device_get_tx_advert_scope(const zr_device_t *device);
bool zr_device_has_network_loopback(const zr_device_t *device);
bool zr_device_get_network_loopback(const zr_device_t *device);
/* The cached prefix's upper 16 bits (host order). */
kvo_error_t zr_device_get_aes67_mcast_prefix(const zr_device_t *device, uint32_t *prefix);
bool zr_device_is_rtp_supported(const zr_device_t *device);
bool zr_device_is_rtp_enabled(const zr_device_t *device);
bool zr_device_aes67_can_unicast_rx(const zr_device_t *device);
bool zr_device_aes67_can_unicast_tx(const zr_device_t *device);
bool zr_device_can_set_tx_performance(const zr_device_t *device);
bool zr_device_can_set_unicast_performance(const zr_device_t *device);
bool zr_device_can_set_advert_scope(const zr_device_t *device);
bool zr_device_has_signal_reference_levels(const zr_device_t *device);
kvo_error_t zr_device_get_manual_unicast_receive_port_range(const zr_device_t *device, uint16_t *min,
                                                            uint16_t *max);
bool zr_device_is_valid_manual_unicast_port(const zr_device_t *device, uint16_t port);
kvo_error_t zr_device_get_aes67_unicast_receive_port_range(const zr_device_t *device, uint16_t *min,
                                                           uint16_t *max);
bool zr_device_is_valid_aes67_unicast_port(const zr_device_t *device, uint16_t port);
kvo_error_t zr_device_get_preferred_format(const zr_device_t *device, tarvo_format_t *format);

/* Requests. On success *id (optional) is the request; a send failure cancels the slot (no
 * callback) and is returned. Values in µs that do not fit 32 bits once in ns: KVO_ERR_RANGE. */
kvo_error_t zr_device_update_properties(zr_device_t *device, zr_device_response_fn *fn,
                                        tarvo_request_id_t *id);
kvo_error_t zr_device_update_component(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                       zr_device_component_t component);
kvo_error_t zr_device_set_tx_performance_us(zr_device_t *device, uint32_t latency_us, uint16_t fpp,
                                            zr_device_response_fn *fn, tarvo_request_id_t *id);
kvo_error_t zr_device_set_rx_performance_us(zr_device_t *device, uint32_t latency_us, uint16_t requested_fpp,
                                            zr_device_response_fn *fn, tarvo_request_id_t *id);
kvo_error_t zr_device_set_unicast_performance_us(zr_device_t *device, uint32_t latency_us, uint16_t fpp,
                                                 zr_device_response_fn *fn, tarvo_request_id_t *id);
kvo_error_t zr_device_set_rx_latency(zr_device_t *device, uint32_t latency_us,
                                     bool reconfigure_existing_flows, zr_device_response_fn *fn,
                                     tarvo_request_id_t *id);
kvo_error_t zr_device_set_rx_latency_network_us(zr_device_t *device, uint32_t latency_network_us,
                                                bool reconfigure_existing_flows, zr_device_response_fn *fn,
                                                tarvo_request_id_t *id);
kvo_error_t zr_device_set_rx_fpp(zr_device_t *device, uint16_t fpp, bool reconfigure_existing_flows,
                                 zr_device_response_fn *fn, tarvo_request_id_t *id);
kvo_error_t zr_device_set_rx_flow_default_slots(zr_device_t *device, uint16_t num_slots,
                                                zr_device_response_fn *fn, tarvo_request_id_t *id);
kvo_error_t zr_device_set_advert_scope(zr_device_t *device, const zr_advert_scope_t *zbcp_scope,
                                       const zr_advert_scope_t *tx_scope, zr_device_response_fn *fn,
                                       tarvo_request_id_t *id);
kvo_error_t zr_device_set_network_loopback(zr_device_t *device, bool loopback, zr_device_response_fn *fn,
                                           tarvo_request_id_t *id);
/* prefix: host-order IPv4 address whose first octet is 239. */
kvo_error_t zr_device_set_aes67_mcast_prefix(zr_device_t *device, zr_device_response_fn *fn,
                                             tarvo_request_id_t *id, uint32_t prefix);
kvo_error_t zr_device_set_tx_audio_delay(zr_device_t *device, zr_device_response_fn *fn,
                                         tarvo_request_id_t *id, uint32_t delay_us);
kvo_error_t zr_device_set_txchannel_signal_reflevel(zr_device_t *device, zr_device_response_fn *fn,
                                                    tarvo_request_id_t *id, tarvo_dbu_t dbu);
kvo_error_t zr_device_set_lockdown(zr_device_t *device, bool lockdown, zr_device_response_fn *fn,
                                   tarvo_request_id_t *id);
kvo_error_t zr_device_store_config(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id);
kvo_error_t zr_device_clear_config(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id);
kvo_error_t zr_device_reload_defaults(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id);
kvo_error_t zr_device_reload_advert_overrides(zr_device_t *device, zr_device_response_fn *fn,
                                              tarvo_request_id_t *id);

/* Rx-flow error reporting: values per (flow, interface), interface-major: the value of flow f
 * on interface i is element i * max rx flows + (f - 1). */
uint16_t zr_device_available_rxflow_error_flags(const zr_device_t *device);
uint16_t zr_device_available_rxflow_error_fields(const zr_device_t *device);
uint32_t zr_device_rxflow_error_subsecond_range(const zr_device_t *device);
kvo_error_t zr_device_get_rxflow_error_flags(const zr_device_t *device, const uint16_t **values,
                                             tarvo_rxflow_error_timestamp_t *timestamp);
kvo_error_t zr_device_get_rxflow_error_fields(const zr_device_t *device, tarvo_rxflow_error_type_t field_type,
                                              const uint32_t **values,
                                              tarvo_rxflow_error_timestamp_t *timestamp);
kvo_error_t zr_device_update_rxflow_error_flags(zr_device_t *device, zr_device_response_fn *fn,
                                                tarvo_request_id_t *id, bool clear);
kvo_error_t zr_device_update_rxflow_error_fields(zr_device_t *device, zr_device_response_fn *fn,
                                                 tarvo_request_id_t *id, tarvo_rxflow_error_type_t field_type,
                                                 bool clear);

/* ---- Forwarding accessors over the tx channels and labels ---- */
/* Name kinds of zr_device_txchannel_with_name: the channel's own names (configured or default),
 * and its labels. Names compare ignoring case. */
#define ZR_TXNAME_TYPE_CANONICAL 1u
#define ZR_TXNAME_TYPE_LABEL 2u
/* The first tx channel, in array order, that carries the name in one of the given kinds; NULL
 * when none does. */
zr_txchannel_t *zr_device_txchannel_with_name(const zr_device_t *device, const char *name,
                                              uint32_t name_types);
kvo_error_t zr_device_get_txlabels(const zr_device_t *device, uint16_t *count, zr_txlabel_t *labels);
kvo_error_t zr_device_txlabel_with_id(const zr_device_t *device, uint16_t label_id, zr_txlabel_t *label);
kvo_error_t zr_device_mark_txlabel_stale(zr_device_t *device, uint16_t label_id);

/* ---- Forwarding accessors over the rx flow list ---- */
/* Without a flow list the counts and the latency are 0 and the lookups KVO_ERR_INVALIDPARAMETER. */
uint16_t zr_device_num_media_rxflows(const zr_device_t *device, tarvo_media_type_t media_type);
uint16_t zr_device_num_rxflows(const zr_device_t *device);
kvo_error_t zr_device_media_rxflow_at_index(const zr_device_t *device, tarvo_media_type_t media_type,
                                            uint16_t index, zr_rxflow_t **flow);
kvo_error_t zr_device_rxflow_at_index(const zr_device_t *device, uint16_t index, zr_rxflow_t **flow);
kvo_error_t zr_device_media_rxflow_with_id(const zr_device_t *device, tarvo_media_type_t media_type,
                                           tarvo_id_t id, zr_rxflow_t **flow);
/* Any media. */
kvo_error_t zr_device_rxflow_with_id(const zr_device_t *device, tarvo_id_t id, zr_rxflow_t **flow);
kvo_error_t zr_device_rxflow_with_channel(const zr_device_t *device, const zr_rxchannel_t *channel,
                                          zr_rxflow_t **flow);
uint32_t zr_device_rxflow_latency_us_for_channel(const zr_device_t *device, const zr_rxchannel_t *channel);

/* ---- Format and label operations shared by the channel code ---- */
struct zrcp_channel_format;
struct zrm_resource_identity;
/* The format must be whole inside its packet (zrcp_channel_format_resolve). */
kvo_error_t zr_read_zrcp_channel_formats(const struct zrcp_channel_format *format, tarvo_formats_t *formats);
/* KVO_ERR_INVALIDSTATE for a set without native encoding. */
kvo_error_t zr_get_preferred_format(const tarvo_formats_t *formats, tarvo_format_t *format);
/* Stores both names (case-insensitive compare; empty is absent); KVO_ERR_INVALIDDATA for an
 * invalid non-empty label, which is stored all the same. */
kvo_error_t zr_ident_set_labels(struct zrm_resource_identity *identity, const char *label,
                                const char *default_label, bool *changed);

/* ---- Encryption accessors and display groups ---- */
bool zr_device_is_tarvo_media_encryption_supported(const zr_device_t *device);
bool zr_device_is_encryption_supported(const zr_device_t *device);
tarvo_encryption_scheme_t zr_txchannel_encryption_scheme(const zr_txchannel_t *txchannel);
tarvo_encryption_scheme_t zr_txchannel_encrypted_signal(const zr_txchannel_t *txchannel);
uint16_t zr_txchannel_encrypted(const zr_txchannel_t *txchannel);
tarvo_encryption_scheme_t zr_rxchannel_encryption_supported(const zr_rxchannel_t *rxchannel);
tarvo_encryption_scheme_t zr_txflow_get_encryption_scheme(const zr_txflow_t *txflow);
tarvo_encryption_scheme_t zr_rxflow_get_encryption_scheme(const zr_rxflow_t *rxflow);
void zr_txflow_get_secure_flow_group_name(const zr_txflow_t *txflow, tarvo_secure_flow_group_name_t out);
void zr_rxflow_get_secure_flow_group_name(const zr_rxflow_t *rxflow, tarvo_secure_flow_group_name_t out);

kvo_error_t zr_display_groups_new(zr_device_t *device);
void zr_display_groups_delete(zr_device_t *device);
bool zr_display_group_is_stale(const zr_device_t *device, uint16_t id);
bool zr_display_groups_mark_stale_inner(zr_device_t *device);
const char *zr_display_group_name_for_id(const zr_device_t *device, uint16_t id);
kvo_error_t zr_device_update_display_groups(zr_device_t *device, zr_device_response_fn *fn,
                                            tarvo_request_id_t *id);

/* ---- Batch configuration ---- */
typedef struct zr_device_batch_config zr_device_batch_config_t;

enum {
    ZR_BATCH_CONFIG_STATE_PREPARING = 0,
    ZR_BATCH_CONFIG_STATE_COMMITTING = 1
};

enum {
    ZR_BATCH_CONFIG_REFS_CLIENT = 2,
    ZR_BATCH_CONFIG_REFS_REQUEST = 4
};

/* Entries of the one-step calls; names are NUL-terminated within their 32 bytes. */
typedef struct zr_batch_subscription {
    uint16_t rxchannel_id;
    char channel[32];
    char device[32];
} zr_batch_subscription_t;

typedef struct zr_batch_txlabel {
    uint16_t txlabel_id;
    uint16_t txchannel_id;
    char label[32];
} zr_batch_txlabel_t;

typedef struct zr_batch_rxlabel {
    uint16_t rxchannel_id;
    char label[32];
} zr_batch_rxlabel_t;

#define ZR_BATCH_TXFLOW_MAX_SLOTS 16
typedef struct zr_batch_txflow {
    uint16_t txflow_id;
    uint16_t num_slots; /* at most 16 */
    uint16_t channels[ZR_BATCH_TXFLOW_MAX_SLOTS];
} zr_batch_txflow_t;

/* The caller's entries a one-step batch request carries (subscriptions, tx labels, rx labels or
 * tx flows) and how many were sent. */
typedef struct zr_batch_data_t {
    uint16_t num_entries;
    uint16_t num_processed;
    const void *entries;
} zr_batch_data_t;

/* The request slot's batch fields; an unknown id is logged and gives NULL. */
zr_batch_data_t *zr_devices_get_batch_data(zr_devices_t *devices, tarvo_request_id_t id);
zr_device_batch_config_t *zr_devices_get_req_batch_config(zr_devices_t *devices, tarvo_request_id_t id);
/* The batch configuration a pending request carries: the request holds it (REQUEST) until it ends
 * or another one is set. An unknown id is logged and gives KVO_ERR_NOTFOUND; a request no longer
 * pending, or a configuration another request carries, KVO_ERR_INVALIDSTATE. */
kvo_error_t zr_devices_set_req_batch_config(zr_devices_t *devices, tarvo_request_id_t id,
                                            zr_device_batch_config_t *config);

/* A new batch of one kind, held by the caller (CLIENT) until zr_batch_config_release; NULL for a
 * device that is not ACTIVE or when memory runs out. */
zr_device_batch_config_t *zr_device_batch_new_rxflow_delete(zr_device_t *device);
zr_device_batch_config_t *zr_device_batch_new_txflow_delete(zr_device_t *device);
zr_device_batch_config_t *zr_device_batch_new_rxchannel_rename(zr_device_t *device);
zr_device_batch_config_t *zr_device_batch_new_txchannel_rename(zr_device_t *device);
zr_device_batch_config_t *zr_device_batch_new_txchannel_relabel(zr_device_t *device);
zr_device_batch_config_t *zr_device_batch_new_rxchannel_subscribe(zr_device_t *device);

kvo_error_t zr_batch_config_release(zr_device_batch_config_t *config);
bool zr_batch_config_is_preparing(const zr_device_batch_config_t *config);
zr_device_t *zr_batch_config_get_device(const zr_device_batch_config_t *config);
uint16_t zr_batch_config_num_pending_msgs(const zr_device_batch_config_t *config);

kvo_error_t zr_batch_config_add_rxflow(zr_device_batch_config_t *config, const zr_rxflow_t *rxflow);
kvo_error_t zr_batch_config_add_txflow(zr_device_batch_config_t *config, const zr_txflow_t *txflow);
kvo_error_t zr_batch_config_add_rxflow_by_id(zr_device_batch_config_t *config, tarvo_media_type_t media_type,
                                             uint16_t flow_id);
kvo_error_t zr_batch_config_add_txflow_by_id(zr_device_batch_config_t *config, tarvo_media_type_t media_type,
                                             uint16_t flow_id);
kvo_error_t zr_batch_config_set_rxchannel_name(zr_device_batch_config_t *config,
                                               const zr_rxchannel_t *rxchannel, const char *name);
kvo_error_t zr_batch_config_set_rxchannel_name_by_id(zr_device_batch_config_t *config,
                                                     tarvo_media_type_t media_type, uint16_t channel_id,
                                                     const char *name);
kvo_error_t zr_batch_config_set_txchannel_name(zr_device_batch_config_t *config,
                                               const zr_txchannel_t *txchannel, const char *name);
kvo_error_t zr_batch_config_set_txchannel_name_by_id(zr_device_batch_config_t *config,
                                                     tarvo_media_type_t media_type, uint16_t channel_id,
                                                     const char *name);
kvo_error_t zr_batch_config_set_rxchannel_subscription(zr_device_batch_config_t *config,
                                                       const zr_rxchannel_t *rxchannel, const char *tx_device,
                                                       const char *tx_channel);
kvo_error_t zr_batch_config_set_rxchannel_subscription_by_id(zr_device_batch_config_t *config,
                                                             tarvo_media_type_t media_type,
                                                             uint16_t channel_id, const char *tx_device,
                                                             const char *tx_channel);
/* Stops at the first entry that cannot be added and returns its error. */
kvo_error_t zr_batch_config_set_txlabel_from_legacy(zr_device_batch_config_t *config, unsigned num_labels,
                                                    const zr_batch_txlabel_t *labels);
/* Sends the first packet; each answer sends the next on the same request. */
kvo_error_t zr_batch_config_commit(zr_device_batch_config_t *config, zr_device_response_fn *response_fn,
                                   tarvo_request_id_t *request_id);

/* One-step batches; the entries are copied, the caller's array is not read again. */
kvo_error_t zr_device_batch_subscribe(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                      unsigned num, const zr_batch_subscription_t *subscriptions);
kvo_error_t zr_device_batch_txlabel(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                    unsigned num, const zr_batch_txlabel_t *labels);
kvo_error_t zr_device_batch_rxlabel(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                    unsigned num, const zr_batch_rxlabel_t *labels);
kvo_error_t zr_device_batch_txflow(zr_device_t *device, zr_device_response_fn *fn, tarvo_request_id_t *id,
                                   unsigned num, const zr_batch_txflow_t *flows);

/* ---- Media views ---- */
/* The window on one media type (audio, video or ancillary data) of a device; lives as long as the
 * device. Channel arrays of a view point into the device's arrays: channels of one media type
 * stand together, in per-media id order. */
typedef struct zr_media_device zr_media_device_t;

zr_media_device_t *zr_media_device_for_media_type(zr_device_t *device, tarvo_media_type_t media_type);
zr_device_t *zr_media_device_get_device(const zr_media_device_t *view);
tarvo_media_type_t zr_media_device_get_media_type(const zr_media_device_t *view);
/* A tx flow configuration of the view's media type with its per-media id; the view's device must be
 * ACTIVE for any slot. The encrypted form gives audio flows the TARVO_V3_IP class and AES-CTR-256. */
kvo_error_t zr_media_txflow_config_new(zr_media_device_t *view, uint16_t id, uint16_t slots,
                                       zr_txflow_config_t **config);
kvo_error_t zr_media_txflow_config_new_encrypted(zr_media_device_t *view, uint16_t id, uint16_t slots,
                                                 zr_txflow_config_t **config);
/* The view of the configuration's media type on its device; NULL for NULL. */
zr_media_device_t *zr_txflow_config_get_media_device(const zr_txflow_config_t *config);

uint16_t zr_media_device_num_txchannels(const zr_media_device_t *view);
uint16_t zr_media_device_num_rxchannels(const zr_media_device_t *view);
kvo_error_t zr_media_device_txchannel_by_id(const zr_media_device_t *view, uint16_t id,
                                            zr_txchannel_t **channel);
kvo_error_t zr_media_device_rxchannel_by_id(const zr_media_device_t *view, uint16_t id,
                                            zr_rxchannel_t **channel);
kvo_error_t zr_media_device_get_txchannels(const zr_media_device_t *view, uint16_t *count,
                                           zr_txchannel_t *const **channels);
kvo_error_t zr_media_device_get_rxchannels(const zr_media_device_t *view, uint16_t *count,
                                           zr_rxchannel_t *const **channels);
kvo_error_t zr_device_get_media_txchannels(zr_device_t *device, tarvo_media_type_t media_type,
                                           uint16_t *count, zr_txchannel_t *const **channels);
kvo_error_t zr_device_get_media_rxchannels(zr_device_t *device, tarvo_media_type_t media_type,
                                           uint16_t *count, zr_rxchannel_t *const **channels);

const tarvo_media_format_t *zr_txchannel_get_media_format(const zr_txchannel_t *channel);
const tarvo_media_format_t *zr_rxchannel_get_media_format(const zr_rxchannel_t *channel);
const tarvo_media_format_list_t *zr_rxchannel_get_media_format_options(const zr_rxchannel_t *channel);
/* The flow's media format; NULL for a bad handle. */
const tarvo_media_format_t *zr_txflow_get_media_format(const zr_txflow_t *flow);
const tarvo_media_format_t *zr_rxflow_get_media_format(const zr_rxflow_t *flow);
/* The video subtypes of the video format options, in list order; `subtypes`, when given, holds as
 * many entries as there are options. */
void zr_rxchannel_get_video_format_subtype_options(const zr_rxchannel_t *channel, uint16_t *count,
                                                   uint32_t *subtypes);

/* Flows of one media type: limits from the routing model, flows from the device's flow lists;
 * handles are referenced: release them with zr_txflow_release / zr_rxflow_release. */
uint16_t zr_media_device_max_txflows(const zr_media_device_t *view);
uint16_t zr_media_device_max_rxflows(const zr_media_device_t *view);
uint16_t zr_media_device_num_txflows(const zr_media_device_t *view);
uint16_t zr_media_device_num_rxflows(const zr_media_device_t *view);
kvo_error_t zr_media_device_txflow_by_id(const zr_media_device_t *view, uint16_t id, zr_txflow_t **flow);
kvo_error_t zr_media_device_rxflow_by_id(const zr_media_device_t *view, uint16_t id, zr_rxflow_t **flow);
kvo_error_t zr_media_device_txflow_at_index(const zr_media_device_t *view, uint16_t index,
                                            zr_txflow_t **flow);
kvo_error_t zr_media_device_rxflow_at_index(const zr_media_device_t *view, uint16_t index,
                                            zr_rxflow_t **flow);
uint16_t zr_media_device_max_txflow_slots(const zr_media_device_t *view);
uint16_t zr_media_device_max_rxflow_slots(const zr_media_device_t *view);

void zr_media_device_mark_component_stale(zr_media_device_t *view, zr_device_component_t component);
void zr_media_device_mark_all_components_stale(zr_media_device_t *view);
void zr_device_mark_media_component_stale(zr_device_t *device, tarvo_media_type_t media_type,
                                          zr_device_component_t component);
uint16_t zr_media_device_first_stale_component(const zr_media_device_t *view,
                                               zr_device_component_t component);
bool zr_media_device_is_component_stale(const zr_media_device_t *view, zr_device_component_t component);

/* The audio view's transmit delay, in µs. */
kvo_error_t zr_media_device_get_tx_audio_delay(const zr_media_device_t *view, uint32_t *delay);
kvo_error_t zr_media_device_get_tx_audio_delay_max(const zr_media_device_t *view, uint32_t *delay);
kvo_error_t zr_media_device_set_tx_audio_delay(zr_media_device_t *view, uint32_t delay, bool *changed);

#ifdef __cplusplus
}
#endif

#endif
