/* The values every reader of a routing tx flow takes first, in one order and with one failure text
 * each: the daemon's tx-flow records and the console's tx-flow table read them here. */
#ifndef ZAPI_UTILS_TXFLOW_H
#define ZAPI_UTILS_TXFLOW_H

#include <stdbool.h>
#include <stdint.h>

#include "routing.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A flow's values in the order they are read. name is the flow's own text: valid while the flow is
 * held. */
typedef struct zapi_utils_txflow {
    uint16_t id;
    const char *name;
    tarvo_media_type_t media_type;
    bool manual;
    tarvo_samplerate_t rate;
    tarvo_encoding_t encoding;
    uint32_t latency_us;
    uint16_t fpp;
    uint16_t num_slots;
    uint16_t num_interfaces;
} zapi_utils_txflow_t;

/* Which value could not be read (the values before it were). */
typedef enum zapi_utils_txflow_value {
    ZAPI_UTILS_TXFLOW_ALL_READ = 0,
    ZAPI_UTILS_TXFLOW_ID,
    ZAPI_UTILS_TXFLOW_NAME,
    ZAPI_UTILS_TXFLOW_MEDIA_TYPE,
    ZAPI_UTILS_TXFLOW_MANUAL,
    ZAPI_UTILS_TXFLOW_FORMAT,
    ZAPI_UTILS_TXFLOW_LATENCY,
    ZAPI_UTILS_TXFLOW_FPP,
    ZAPI_UTILS_TXFLOW_NUM_SLOTS,
    ZAPI_UTILS_TXFLOW_NUM_INTERFACES
} zapi_utils_txflow_value_t;

/* Reads the values of flow into out in the order of its fields. The first that cannot be read ends
 * the reading: its text ("Error getting flow id: %s\n", ...) goes to standard output with the
 * routing library's message, and which value it was is returned; ZAPI_UTILS_TXFLOW_ALL_READ when
 * every value was read. */
zapi_utils_txflow_value_t zapi_utils_read_txflow(const zr_txflow_t *flow, zapi_utils_txflow_t *out);

#ifdef __cplusplus
}
#endif

#endif
