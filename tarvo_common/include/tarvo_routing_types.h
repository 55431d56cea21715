/* Scalar types of the routing vocabulary shared by the model, the codecs and the routing
 * subsystem. */
#ifndef TARVO_ROUTING_TYPES_H
#define TARVO_ROUTING_TYPES_H

#include <stdint.h>

#include "tarvo_model_enums.h"
#include "tarvo_sdp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1-based id of a channel, label, flow or slot; 0 means none. */
typedef uint16_t tarvo_id_t;
/* Frames per packet. */
typedef uint16_t tarvo_fpp_t;
typedef uint32_t tarvo_latency_ns_t;
typedef uint32_t tarvo_latency_us_t;
/* Reference level in dBu. */
typedef int16_t tarvo_dbu_t;
/* The level that clears a channel's reference level. */
#define TARVO_DBU_UNSET 32767
/* Bit set of media transports a channel supports. */
typedef uint16_t tarvo_media_transport_t;
typedef uint32_t tarvo_media_flow_group_local_handle_t;

#define TARVO_SECURE_FLOW_GROUP_NAME_LENGTH 49
typedef char tarvo_secure_flow_group_name_t[TARVO_SECURE_FLOW_GROUP_NAME_LENGTH];

typedef struct tarvo_clock_domain_v2 {
    uint8_t valid;
    uint8_t domain_id;
} tarvo_clock_domain_v2_t;

/* How a flow is carried; the AES67 fields only mean something for AES67 flow classes. */
typedef struct tarvo_flow_transport_info {
    tarvo_flow_class_t flow_class;
    struct {
        tarvo_sdp_stream_id_t stream_id;
        uint32_t media_clock_offset;
        uint8_t payload_type;
    } aes67;
} tarvo_flow_transport_info_t;

#ifdef __cplusplus
}
#endif

#endif
