/* Labels (channel names, aliases, flow names) and the table that stores each distinct label once
 * per packet. */
#ifndef ZRCP_LABEL_H
#define ZRCP_LABEL_H

#include <stdbool.h>
#include <stdint.h>

#include "zgcp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZRCP_LABEL_LEN 31
#define ZRCP_LABEL_SIZE 32

/* 1 to 31 characters, none of them '@', '.' or '='. */
bool zrcp_is_valid_label(const char *label);

typedef struct zrcp_util_label {
    zgcp_raw_offset_t offset; /* where the label is stored */
    const char *label;        /* the stored copy inside the packet */
} zrcp_util_label_t;

/* Caller memory, one per packet being written: `labels` has room for `max` entries, one per
 * distinct label being enough. Entries are kept in the order added, so lowering `n` undoes the
 * last ones; set `n` to 0 to reuse a table. The entries alone say what the table holds: the hash
 * index that finds repeats is the library's own, kept per thread for the table it last served,
 * so finding a repeat costs the same whatever the table holds. */
typedef struct zrcp_util_labels {
    unsigned n;
    unsigned max;
    zrcp_util_label_t *labels;
} zrcp_util_labels_t;

/* The offset of a label already stored through the table, ignoring case; 0 when there is none. */
zgcp_raw_offset_t zrcp_util_get_label(const zgcp_packet_t *packet, const zrcp_util_labels_t *labels,
                                      const char *label);
/* Stores a label once per packet (the first spelling is kept). A null or empty label gives
 * offset 0. False when the table is full or the packet has no room (the table unchanged). */
bool zrcp_util_add_label(zgcp_packet_buf_t *buf, zrcp_util_labels_t *labels, const char *label,
                         zgcp_raw_offset_t *offset_p);

#ifdef __cplusplus
}
#endif

#endif
