/* Types shared by every part of device browsing: browse-type bits, the browse configuration, the
 * nodes handed to the node callback and the callback types. */
#ifndef ZB_BROWSE_TYPES_H
#define ZB_BROWSE_TYPES_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_time.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a device, channel or label was seen as; also the types a browse asks for. */
typedef uint32_t zb_browse_types_t;
enum {
    ZB_BROWSE_TYPE_MEDIA_DEVICE = 0x01,
    ZB_BROWSE_TYPE_MEDIA_CHANNEL = 0x02,
    ZB_BROWSE_TYPE_CONMON_DEVICE = 0x04,
    ZB_BROWSE_TYPE_SAFE_MODE_DEVICE = 0x08,
    ZB_BROWSE_TYPE_UPGRADE_MODE_DEVICE = 0x10,
    ZB_BROWSE_TYPE_VIA_DEVICE = 0x20,
    ZB_BROWSE_TYPE_AES67_FLOW = 0x40,
    ZB_BROWSE_TYPE_SDP = 0x80
};

/* Results of the tree's removals, outside the kvo_error_t table. */
#define ZB_ERR_DEVICE_NOT_FOUND 0x200u
#define ZB_ERR_CHANNEL_NOT_FOUND 0x201u
#define ZB_ERR_SDP_NOT_FOUND 0x202u

#define ZB_BROWSE_MAX_NETWORKS 2

typedef struct zb_browse_config {
    uint32_t num_interface_indexes;                     /* networks browsed, 1 or 2 */
    uint32_t interface_indexes[ZB_BROWSE_MAX_NETWORKS]; /* 0: any interface */
    uint32_t interface_bitmask;                         /* networks used */
    bool localhost;                                     /* also services of the local host */
    kvo_utime_t resolve_timeout;                        /* one mDNS resolve at most */
} zb_browse_config_t;

/* One network, indexes 0, bitmask all ones, local host on, resolve time-out 30 s. */
void zb_browse_config_init_defaults(zb_browse_config_t *config);

/* Types seen per network. Every operation that takes a network index uses network_types[index]
 * when the index is below the configuration's number of networks, and localhost_types for any
 * other index. */
typedef struct zb_interface_browse_types {
    zb_browse_types_t all_types; /* OR of the three below */
    zb_browse_types_t network_types[ZB_BROWSE_MAX_NETWORKS];
    zb_browse_types_t localhost_types;
    zb_browse_types_t changed_type; /* devices: the type the current report is about */
} zb_interface_browse_types_t;

typedef struct zb_browse zb_browse_t;
typedef struct zb_browse_network zb_browse_network_t;
typedef struct zb_browse_device zb_browse_device_t;
typedef struct zb_browse_channel zb_browse_channel_t;
typedef struct zb_browse_label zb_browse_label_t;
typedef struct zb_browse_sdp zb_browse_sdp_t;
typedef zb_browse_sdp_t zb_browse_aes67_t;

typedef enum zb_node_type {
    ZB_NODE_TYPE_DEVICE = 0,
    ZB_NODE_TYPE_CHANNEL = 1,
    ZB_NODE_TYPE_LABEL = 2,
    ZB_NODE_TYPE_SDP = 3,
    ZB_NODE_TYPE_AES67_SAP = 3
} zb_node_type_t;

typedef enum zb_node_change {
    ZB_NODE_CHANGE_ADDED = 0,
    ZB_NODE_CHANGE_MODIFIED = 1,
    ZB_NODE_CHANGE_REMOVED = 2,
    ZB_NODE_CHANGE_CONFIRMED = 3
} zb_node_change_t;

/* Valid only during the node callback; what it points to stays the tree's. */
typedef struct zb_node {
    zb_node_type_t type;
    union {
        zb_browse_device_t *device;
        zb_browse_channel_t *channel;
        zb_browse_label_t *label;
        zb_browse_sdp_t *sdp;
        zb_browse_aes67_t *aes67;
    };
} zb_node_t;

typedef void zb_browse_node_changed_fn(zb_browse_t *browse, const zb_node_t *node, zb_node_change_t change);
typedef void zb_browse_network_changed_fn(zb_browse_t *browse);

/* Where an SDP session came from. */
typedef uint32_t sdp_source_t;
#define SDP_SOURCE_SAP 0u
#define SDP_SOURCE_DOMAIN 1u

/* The name of the device a device node points to; NULL for another node. */
const char *zb_browse_get_node_device_name(const zb_node_t *node);

#ifdef __cplusplus
}
#endif

#endif
