/* Small enumerations of the shared model with their texts: flow classes, client states and
 * routing resource types. */
#ifndef TARVO_MODEL_ENUMS_H
#define TARVO_MODEL_ENUMS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t tarvo_flow_class_t;
enum {
    TARVO_FLOW_CLASS__UNDEF = 0,
    TARVO_FLOW_CLASS__TARVO_IP = 1,
    TARVO_FLOW_CLASS__AES67_IP = 2,
    TARVO_FLOW_CLASS__AES67_MCAST_IP = 2,
    TARVO_FLOW_CLASS__AES67_UCAST_IP = 2,
    TARVO_FLOW_CLASS__TARVO_RTP_VIDEO_IP = 3,
    TARVO_FLOW_CLASS__TARVO_V3_IP = 4,
    TARVO_FLOW_CLASS_COUNT = 5
};

typedef enum tarvo_client_state {
    TARVO_CLIENT_STATE_NONE = 0,
    TARVO_CLIENT_STATE_DISCONNECTED = 1,
    TARVO_CLIENT_STATE_RESOLVING = 2,
    TARVO_CLIENT_STATE_CONNECTING = 3,
    TARVO_CLIENT_STATE_CONNECTED = 4,
    TARVO_CLIENT_STATE_DISCONNECTING = 5,
    TARVO_CLIENT_STATE_ERROR = 6
} tarvo_client_state_t;

typedef enum tarvo_routing_resource_type {
    TARVO_ROUTING_RESOURCE_TYPE__UNDEF = 0,
    TARVO_ROUTING_RESOURCE_TYPE__CHANNEL = 1,
    TARVO_ROUTING_RESOURCE_TYPE__FLOW = 2,
    TARVO_ROUTING_RESOURCE_TYPE_COUNT = 3
} tarvo_routing_resource_type_t;

/* "qt2", "rtp", "qt3"; "?" for anything else. */
const char *tarvo_flow_class_to_string(tarvo_flow_class_t c);
/* "qtp"/"qt2", "qt3", "rtp" ignoring case; anything else TARVO_FLOW_CLASS__UNDEF. */
tarvo_flow_class_t tarvo_flow_class_from_string(const char *text);
const char *tarvo_client_state_to_string(tarvo_client_state_t s);
const char *tarvo_routing_resource_type_to_string(tarvo_routing_resource_type_t t);

#ifdef __cplusplus
}
#endif

#endif
