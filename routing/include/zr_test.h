/* The routing console: its record, command line, request table, device handling, printers, batch
 * mode and command dispatcher. Single-threaded: every call runs on the thread that steps the runtime. */
#ifndef ZR_TEST_H
#define ZR_TEST_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "kvo_error.h"
#include "routing.h"
#include "tarvo_domain_handler.h"
#include "zapi.h"
#include "zapi_utils.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZR_TEST_MAX_REQUESTS 128
#define ZR_TEST_MAX_LABELS 128
#define ZR_TEST_INPUT_BUF_SIZE 8192
#define ZR_TEST_BATCH_FILE_MAX 32

/* Names the password environment variable that stands in for --pass=. */
#define ZR_TEST_PASSWORD_ENV "TARVO_ZDM_PASSWORD"

enum {
    ZR_TEST_INTERFACE_BY_NAME = 1,
    ZR_TEST_INTERFACE_BY_INDEX = 2
};

typedef struct zr_test_request {
    tarvo_request_id_t id; /* NULL while the slot is free */
    char description[64];
} zr_test_request_t;

typedef struct zr_test_interface {
    uint32_t kind;
    char name[64];
    uint32_t index;
} zr_test_interface_t;

typedef struct zr_test {
    zapi_utils_zdm_config_t zdm;
    int num_handles;
    int request_limit;
    uint16_t local_port;
    char device_name[32];
    int num_addresses;
    uint32_t addresses[2]; /* network order */
    uint32_t domain_routing_id;
    int num_interfaces;
    zr_test_interface_t interfaces[2];
    bool auto_update;
    zapi_t *zapi;
    kvo_env_t *env;
    tarvo_runtime_t *runtime;
    tarvo_domain_handler_t *domain_handler;
    zr_devices_t *devices;
    zr_device_t *device;
    uint16_t num_txchannels;
    uint16_t num_rxchannels;
    zr_txchannel_t *const *txchannels;
    zr_rxchannel_t *const *rxchannels;
    zr_test_request_t requests[ZR_TEST_MAX_REQUESTS];
    bool batch_by_resource;
} zr_test_t;

/* Program-wide state. */
extern int g_bStartGetInfo;
extern char g_input_buf[ZR_TEST_INPUT_BUF_SIZE];
extern kvo_errbuf_t g_test_errbuf;
extern zr_txlabel_t g_test_labels[ZR_TEST_MAX_LABELS];
extern bool g_test_running;
extern bool g_test_quit;

/* Zeroes the record (auto update on) and resets the program-wide state, input back to stdin. */
void zr_test_init(zr_test_t *console);
/* Where the prompts read their answers (NULL: standard input); the stream stays the caller's. */
void zr_test_set_input(FILE *input);

/* ---- Command line ---- */
void zr_test_usage(const char *program);
/* Fills the record from argv[1..]; false when the usage must be printed and the program end
 * with status 1. A password given with --pass= is blanked in argv once copied. */
bool zr_test_parse_args(zr_test_t *console, int argc, char **argv);

/* ---- Start-up, main loop, teardown ---- */
/* The library instance and the routing session with the record's limits. */
kvo_error_t zr_test_start(zr_test_t *console);
/* Closes the device and deletes the session and the instance. */
void zr_test_stop(zr_test_t *console);
kvo_error_t zr_test_main_loop(zr_test_t *console);
/* The whole program; returns the exit status. */
int zr_test_main(int argc, char **argv);
/* The failed step's result as its low byte (1 when that is 0), else 1 when requests were sent and
 * none was answered, else 0. */
int zr_test_exit_status(kvo_error_t result, bool unanswered);

/* ---- Request table ---- */
zr_test_request_t *zr_test_alloc_request(zr_test_t *console, const char *description);
void zr_test_free_request(zr_test_request_t *request);
void zr_test_on_response(zr_device_t *device, tarvo_request_id_t id, kvo_error_t result);
void zr_test_cancel_requests(zr_test_t *console);

/* ---- Device ---- */
kvo_error_t zr_test_open_device(zr_test_t *console);
kvo_error_t zr_test_close_device(zr_test_t *console);
kvo_error_t zr_test_query_capabilities(zr_test_t *console);
kvo_error_t zr_test_update_stale_components(zr_test_t *console);
void zr_test_handle_device_state(zr_test_t *console);
void zr_test_on_device_changed(zr_device_t *device, tarvo_media_type_t media_type,
                               zr_device_change_flags_t changes);
void zr_test_on_domain_changes(const zdh_changes_t *changes);

/* ---- Printers ---- */
void zr_test_print_txchannels(zr_device_t *device);
void zr_test_print_rxchannels(zr_device_t *device);
void zr_test_print_txflows(zr_device_t *device, tarvo_media_type_t media_type);
void zr_test_print_rxflows(zr_device_t *device, tarvo_media_type_t media_type);
void zr_test_print_device(zr_device_t *device);
void zr_test_print_names(zr_device_t *device);
void zr_test_print_txlabels(zr_device_t *device, uint16_t channel_id);
void zr_test_print_labels(zr_device_t *device, uint16_t label_id, bool quiet);
void zr_test_print_rxflow_errors(zr_device_t *device, uint16_t flow_id);
void zr_test_print_display_groups(zr_device_t *device, uint16_t id);

/* ---- Commands ---- */
/* One command line (trimmed in place); always 0. */
kvo_error_t zr_test_process_line(zr_test_t *console, char *line);
/* Letter 0: every section. */
void zr_test_help(char letter);

#ifdef __cplusplus
}
#endif

#endif
