/* Client of the Tarvo module's local platform-configuration service: the module's interface
 * options, its state and processes, and requests to switch interfaces. One copy of each record is
 * kept; the user learns only what changed, through change flags. Single-threaded: everything runs
 * on the thread that drives the environment's event loop (or calls vesk_client_process). */
#ifndef VESK_CLIENT_H
#define VESK_CLIENT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "kvo_env.h"
#include "kvo_error.h"
#include "kvo_time.h"
#include "zgcp2_client.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VESK_DEFAULT_PORT 8850u
#define VESK_PROTOCOL_VERSION 0x1001u
#define VESK_NAME_LEN 64u
#define VESK_DEVICE_NAME_LEN 32u
#define VESK_MAX_OPTIONS 16u
#define VESK_MAX_CONFIG 2u
#define VESK_MAX_PROCESSES 16u

/* Opcodes of the service beside the transport's own. */
#define VESK_OPCODE_OPTIONS_EVENT 0x100u
#define VESK_OPCODE_STATE_EVENT 0x101u
#define VESK_OPCODE_SET_CONFIG 0x110u

/* Statuses of the service beside the transport's own. */
#define VESK_STATUS_INVALID_API 0x100u
#define VESK_STATUS_INVALID_DATA 0x101u
#define VESK_STATUS_INVALID_STATE 0x102u
#define VESK_STATUS_SYSTEM_ERROR 0x103u

/* Change flags raised to the user. */
#define VESK_CLIENT_EVENT_FLAG_REQUEST 0x1u
#define VESK_CLIENT_EVENT_FLAG_CONNECTION 0x2u
#define VESK_CLIENT_EVENT_FLAG_LOCK 0x4u
#define VESK_CLIENT_EVENT_FLAG_OPTIONS 0x8u
#define VESK_CLIENT_EVENT_FLAG_STATE 0x10u

/* SET_CONFIG flags. */
#define VESK_SYSTEM_CONFIG_FLAG_CONFIG 0x1u
#define VESK_SYSTEM_CONFIG_FLAG_LOCK 0x2u

typedef enum vesk_system_status {
    VESK_SYSTEM_STATUS_UNKNOWN = 0,
    VESK_SYSTEM_STATUS_READY = 1,
    VESK_SYSTEM_STATUS_CHANGING = 2,
    VESK_SYSTEM_STATUS_INVALID_CONFIG = 3,
    VESK_SYSTEM_STATUS_OPTIONS_CHANGED = 4
} vesk_system_status_t;

typedef enum vesk_client_connection_state {
    VESK_CLIENT_CONNECTION_STATE_INITIALISED = 0,
    VESK_CLIENT_CONNECTION_STATE_CONNECTING = 1,
    VESK_CLIENT_CONNECTION_STATE_CONNECTED = 2
} vesk_client_connection_state_t;

/* The all-zero record is the empty interface. */
typedef struct vesk_interface {
    wchar_t name[VESK_NAME_LEN];
    uint8_t mac[6];
} vesk_interface_t;

typedef struct vesk_options {
    uint16_t count;
    vesk_interface_t interfaces[VESK_MAX_OPTIONS];
} vesk_options_t;

/* Entry 0 the primary network, entry 1 the secondary (redundant) one. */
typedef struct vesk_config {
    uint16_t count;
    vesk_interface_t interfaces[VESK_MAX_CONFIG];
} vesk_config_t;

typedef struct vesk_process {
    char name[VESK_NAME_LEN];
    int pid;
    bool locked;
} vesk_process_t;

typedef struct vesk_state {
    uint16_t status; /* vesk_system_status_t */
    char device_name[VESK_DEVICE_NAME_LEN];
    vesk_config_t current_config;
    vesk_config_t pending_config; /* meaningful only while status is CHANGING */
    uint16_t process_count;
    vesk_process_t processes[VESK_MAX_PROCESSES];
} vesk_state_t;

typedef struct vesk_info {
    uint8_t major;
    uint8_t minor;
    uint16_t patch;
    uint16_t max_networks; /* 2 or more: redundancy */
} vesk_info_t;

typedef struct vesk_system_config {
    uint16_t flags;
    const vesk_config_t *config;
    bool lock;
} vesk_system_config_t;

typedef struct vesk_client_event {
    uint32_t flags;
    kvo_error_t error;
} vesk_client_event_t;

typedef struct vesk_version {
    uint8_t major;
    uint8_t minor;
    uint16_t patch;
} vesk_version_t;

typedef struct vesk_client vesk_client_t;
typedef void vesk_client_event_fn(vesk_client_t *client, const vesk_client_event_t *event);

typedef struct zapi zapi_t;

/* ---- Life ---- */

vesk_client_t *vesk_client_new(kvo_env_t *env);
vesk_client_t *vesk_client_new_from_zapi(zapi_t *zapi);
kvo_error_t vesk_client_set_server_port(vesk_client_t *client, uint16_t port);
kvo_error_t vesk_client_init(vesk_client_t *client, const char *process_name);
kvo_error_t vesk_client_deinit(vesk_client_t *client);
void vesk_client_delete(vesk_client_t *client);
void vesk_client_set_context(vesk_client_t *client, void *context);
void *vesk_client_get_context(const vesk_client_t *client);
void vesk_client_set_callback(vesk_client_t *client, vesk_client_event_fn *fn);
vesk_client_event_fn *vesk_client_get_callback(const vesk_client_t *client);

/* ---- Requests, one at a time ---- */

kvo_error_t vesk_client_connect(vesk_client_t *client);
kvo_error_t vesk_client_disconnect(vesk_client_t *client);
kvo_error_t vesk_client_set_system_config(vesk_client_t *client, const vesk_system_config_t *request);
bool vesk_client_has_request(const vesk_client_t *client);
kvo_error_t vesk_client_cancel_request(vesk_client_t *client);
kvo_error_t vesk_client_set_sleeping(vesk_client_t *client, bool sleeping);

/* ---- Driving without an event loop ---- */

kvo_socket_t vesk_client_get_socket(const vesk_client_t *client);
kvo_error_t vesk_client_process(vesk_client_t *client, kvo_utime_t *next_action_time);
kvo_error_t vesk_client_get_next_action_time(const vesk_client_t *client, kvo_utime_t *time);

/* ---- Read access: NULL while the record is not held ---- */

const vesk_info_t *vesk_client_get_info(const vesk_client_t *client);
const vesk_options_t *vesk_client_get_options(const vesk_client_t *client);
const vesk_state_t *vesk_client_get_state(const vesk_client_t *client);
vesk_client_connection_state_t vesk_client_get_connection_state(const vesk_client_t *client);
const vesk_process_t *vesk_client_get_process(const vesk_client_t *client);
vesk_config_t *vesk_client_get_scratch_config(vesk_client_t *client);
/* The transport under the client (tests and diagnostics). */
zgcp2_client_t *vesk_client_get_zgcp2_client(const vesk_client_t *client);

/* ---- Names and errors ---- */

const char *vesk_system_status_name(uint16_t status);
const char *vesk_status_name(uint16_t status);
kvo_error_t vesk_status_to_error(uint16_t status);

/* ---- Records ---- */

bool vesk_interface_equal(const vesk_interface_t *a, const vesk_interface_t *b);
bool vesk_interface_is_set(const vesk_interface_t *i);
const wchar_t *vesk_interface_name(const vesk_interface_t *i);
const uint8_t *vesk_interface_mac(const vesk_interface_t *i);

uint16_t vesk_options_count(const vesk_options_t *options);
const vesk_interface_t *vesk_options_item(const vesk_options_t *options, unsigned index);
const vesk_interface_t *vesk_options_find_by_name(const vesk_options_t *options, const wchar_t *name);
const vesk_interface_t *vesk_options_find_by_mac(const vesk_options_t *options, const uint8_t *mac);
kvo_error_t vesk_options_from_interfaces(vesk_options_t *options, bool with_wireless, bool with_virtual);
bool vesk_options_equal(const vesk_options_t *a, const vesk_options_t *b);

void vesk_config_clear(vesk_config_t *config);
uint16_t vesk_config_count(const vesk_config_t *config);
const vesk_interface_t *vesk_config_item(const vesk_config_t *config, unsigned index);
kvo_error_t vesk_config_add_empty(vesk_config_t *config);
kvo_error_t vesk_config_add_from_options_by_mac(vesk_config_t *config, const vesk_options_t *options,
                                                const uint8_t *mac);
kvo_error_t vesk_config_add_from_options_by_name(vesk_config_t *config, const vesk_options_t *options,
                                                 const wchar_t *name);
const vesk_interface_t *vesk_config_find_by_mac(const vesk_config_t *config, const uint8_t *mac);
bool vesk_config_equal(const vesk_config_t *a, const vesk_config_t *b);
bool vesk_config_is_valid(const vesk_config_t *config, const vesk_info_t *info,
                          const vesk_options_t *options);

bool vesk_process_equal(const vesk_process_t *a, const vesk_process_t *b);
const char *vesk_process_name(const vesk_process_t *p);
int vesk_process_pid(const vesk_process_t *p);
bool vesk_process_locked(const vesk_process_t *p);

kvo_error_t vesk_info_version(const vesk_info_t *info, vesk_version_t *out);
uint16_t vesk_info_max_networks(const vesk_info_t *info);

uint16_t vesk_state_status(const vesk_state_t *state);
const char *vesk_state_device_name(const vesk_state_t *state);
/* NULL while the status is UNKNOWN. */
const vesk_config_t *vesk_state_current_config(const vesk_state_t *state);
/* NULL unless the status is CHANGING. */
const vesk_config_t *vesk_state_pending_config(const vesk_state_t *state);
uint16_t vesk_state_process_count(const vesk_state_t *state);
const vesk_process_t *vesk_state_process(const vesk_state_t *state, unsigned index);

void *vesk_memdup(const void *data, size_t size);
const char *vesk_basename(const char *path);
kvo_error_t vesk_getpid(int *pid);

/* ---- Log printers (through the environment's log, Info level) ---- */

void vesk_log_options(kvo_env_t *env, const char *prefix, const vesk_options_t *options);
void vesk_log_config(kvo_env_t *env, const char *prefix, const vesk_config_t *config);
void vesk_log_system_config(kvo_env_t *env, const char *prefix, const vesk_system_config_t *request);
void vesk_log_state(kvo_env_t *env, const char *prefix, const vesk_state_t *state);

/* ---- Wide strings ---- */

size_t vesk_wcs_from_mbs(wchar_t *out, const char *mbs, size_t capacity);
size_t vesk_wcs_to_mbs(char *out, const wchar_t *wcs, size_t size);
char *vesk_wcs_to_text(const wchar_t *wcs, char *out, size_t size);

/* ---- Record wire forms (zgcp2 payload items; each gives the offset of the record) ---- */

kvo_error_t vesk_write_options(zgcp2_message_t *message, const vesk_options_t *options, uint16_t *offset);
kvo_error_t vesk_write_config(zgcp2_message_t *message, const vesk_config_t *config, uint16_t peer_version,
                              uint16_t *offset);
kvo_error_t vesk_write_process(zgcp2_message_t *message, const vesk_process_t *process, uint16_t *offset);
kvo_error_t vesk_write_state(zgcp2_message_t *message, const vesk_state_t *state, uint16_t *offset);
kvo_error_t vesk_write_info(zgcp2_message_t *message, const vesk_info_t *info, uint16_t *offset);
kvo_error_t vesk_write_system_config(zgcp2_message_t *message, const vesk_system_config_t *request,
                                     uint16_t *offset);
/* Readers fill a zeroed record; a failure part-way leaves zeros from the failing field on. */
kvo_error_t vesk_read_options(const zgcp2_message_t *message, uint16_t offset, vesk_options_t *options);
kvo_error_t vesk_read_config(const zgcp2_message_t *message, uint16_t offset, vesk_config_t *config);
kvo_error_t vesk_read_process(const zgcp2_message_t *message, uint16_t offset, vesk_process_t *process);
kvo_error_t vesk_read_state(const zgcp2_message_t *message, uint16_t offset, vesk_state_t *state);
kvo_error_t vesk_read_info(const zgcp2_message_t *message, uint16_t offset, vesk_info_t *info);
/* config receives the config record when the request carries one (request->config then points at it). */
kvo_error_t vesk_read_system_config(const zgcp2_message_t *message, uint16_t offset,
                                    vesk_system_config_t *request, vesk_config_t *config);

#ifdef __cplusplus
}
#endif

#endif
