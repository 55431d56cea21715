/* Receive templates: receive flows described by what they should receive (transmitting device,
 * its flow, format, slots, channel subscriptions) rather than by addresses. A template message
 * holds a list of template flows and a list of unattached channel lists; this codec converts
 * between them and the routing model's receive flow plus a plain list of channels.
 *
 * Writers push every new flow and every new unattached list to the front of its list, so each
 * list runs from the end of the packet towards its start. Readers follow a list in the
 * direction of its first link (back, or forward for a list built in order) and end it at any
 * link that does not point strictly further on in that direction. */
#ifndef ZRCP_RXTEMPLATE_H
#define ZRCP_RXTEMPLATE_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "tarvo_media_status.h"
#include "tarvo_names.h"
#include "tarvo_routing_types.h"
#include "zgcp.h"
#include "zrcp_channel_format.h"
#include "zrcp_head.h"
#include "zrcp_label.h"
#include "zrcp_sockaddr.h"
#include "zrm_model.h"
#include "zrm_rx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Template message (18 bytes before the records). */
typedef struct zrcp_rx_templates_msg {
    zgcp_head_t head;
    struct {
        uint8_t _head; /* 8: this record's length */
        uint8_t _pad;
        uint8_t _flows[2];   /* raw offset of the first template flow */
        uint8_t _chans[2];   /* raw offset of the first unattached channel list */
        uint8_t _changed[2]; /* raw offset of a list of changed flows */
    } _templates;
} zrcp_rx_templates_msg_t;

#define ZRCP_RX_TEMPLATES_MSG_SIZE 18u

/* Template flow (44 bytes, 4-byte aligned). */
typedef struct zrcp_rx_template_flow {
    uint8_t _head; /* 44 */
    uint8_t _pad0;
    uint8_t _id[2];
    uint8_t _next[2];         /* raw offset */
    uint8_t _chans[2];        /* raw offset */
    uint8_t _flags[4];        /* zrm_rxflow_config_flags_t */
    uint8_t _manual_flags[4]; /* zrm_rxflow_field_flags_t */
    uint8_t _name[2];         /* raw offset */
    uint8_t _tx_flowname[2];  /* raw offset */
    uint8_t _tx_device[2];    /* raw offset */
    uint8_t _nslots[2];
    zrcp_channel_format_t _format;
    uint8_t _latency_ns[4];
    uint8_t _fpp_goal[2];
    uint8_t _fpp[2];
    uint8_t _pad;
    uint8_t _status;
    uint8_t _interfaces[2]; /* raw offset */
} zrcp_rx_template_flow_t;

#define ZRCP_RX_TEMPLATE_FLOW_SIZE 44u

/* Interface record (2 + 4 * count bytes, 2-byte aligned). */
typedef struct zrcp_rx_interface {
    uint8_t _status; /* zrm_interface_status_t */
    uint8_t _pad;
    uint8_t _addr[2]; /* raw offset of an IPv4 zrcp_sockaddr_t, or 0 */
} zrcp_rx_interface_t;

typedef struct zrcp_rx_interfaces {
    uint8_t _pad;
    uint8_t _count;
    zrcp_rx_interface_t _intf[1];
} zrcp_rx_interfaces_t;

#define ZRCP_RX_INTERFACES_HEAD_SIZE 2u
#define ZRCP_RX_INTERFACE_SIZE 4u

/* Template channel list (8 + 8 * nchan bytes, 2-byte aligned). */
typedef struct zrcp_rx_template_channel {
    uint8_t _id[2];
    uint8_t _pad;
    uint8_t _status;
    uint8_t _slot[2];
    uint8_t _sub[2]; /* raw offset */
} zrcp_rx_template_channel_t;

typedef struct zrcp_rx_template_channels {
    uint8_t _id[2];
    uint8_t _next[2]; /* raw offset */
    uint8_t _nchan[2];
    uint8_t _pad[2];
    zrcp_rx_template_channel_t _chan[1];
} zrcp_rx_template_channels_t;

#define ZRCP_RX_TEMPLATE_CHANNELS_HEAD_SIZE 8u
#define ZRCP_RX_TEMPLATE_CHANNEL_SIZE 8u

/* Host channel list: n is the capacity on input to a reader and the count on output; chan has
 * room for n entries (allocate ZRCP_ZRM_RX_CHANS_SIZE(n) bytes). */
typedef struct zrcp_zrm_rx_channel {
    tarvo_id_t chan_id;
    tarvo_id_t slot_id;
    tarvo_rxstatus_t status;
    tarvo_name_t sub;
} zrcp_zrm_rx_channel_t;

typedef struct zrcp_zrm_rx_chans {
    unsigned n;
    tarvo_id_t flow;
    zrcp_zrm_rx_channel_t chan[1];
} zrcp_zrm_rx_chans_t;

#define ZRCP_ZRM_RX_CHANS_SIZE(n)                                                                            \
    (offsetof(zrcp_zrm_rx_chans_t, chan) + ((n) ? (n) : 1) * sizeof(zrcp_zrm_rx_channel_t))

typedef struct zrcp_zrm_rxflow_limits {
    uint16_t max_chans;
    uint16_t max_intf;
} zrcp_zrm_rxflow_limits_t;

/* Packet size and label count before a flow is written, to undo a partial write. */
typedef struct zrcp_rx_template_checkpoint {
    zgcp_size_t size;
    unsigned labels;
} zrcp_rx_template_checkpoint_t;

/* Packet size 18, no flows or lists. The head must be written first; 0 when there is no room. */
zgcp_size_t zrcp_rx_templates_init(zgcp_packet_buf_t *buf);

/* The first flow (curr NULL) or the one after curr; NULL at the end, for a link that does not
 * resolve (44 bytes at 4-byte alignment) or that does not move on in the list's direction. */
const zrcp_rx_template_flow_t *zrcp_rx_template_next_flow(const zgcp_packet_t *packet,
                                                          const zrcp_rx_template_flow_t *curr);
/* The first unattached channel list (curr NULL) or the one after curr; each list's 8-byte head
 * lies inside the packet, strictly further on than curr in the list's direction. */
const zrcp_rx_template_channels_t *zrcp_rx_template_next_chans(const zgcp_packet_t *packet,
                                                               const zrcp_rx_template_channels_t *curr);

zrcp_id_t zrcp_rx_template_flow_id(const zrcp_rx_template_flow_t *tmpl);
zrcp_id_t zrcp_rx_template_chans_flow_id(const zrcp_rx_template_channels_t *list);

/* Fills a model receive flow (whose interface records exist) and, when flow_chans is given, its
 * channel list. KVO_ERR_INVALIDDATA when the interface record, an address or the channel list
 * does not resolve. At most min(count, limits->max_intf, the flow's interface records)
 * interfaces are read. */
kvo_error_t zrcp_rx_template_read_flow(const zgcp_packet_t *packet, const zrcp_rx_template_flow_t *tmpl,
                                       zrm_rxflow_t *flow, const zrcp_zrm_rxflow_limits_t *limits,
                                       zrcp_zrm_rx_chans_t *flow_chans);
/* At most chans->n channels, and only those inside the packet. */
kvo_error_t zrcp_rx_template_read_chans(const zgcp_packet_t *packet, const zrcp_rx_template_channels_t *list,
                                        zrcp_zrm_rx_chans_t *chans);

/* Appends a template flow built from a model flow (and its channel list when chans is given) and
 * puts it at the front of the message's flows. On failure the packet size and the label count
 * are as before and nothing is linked: KVO_ERR_NOMEMORY when something does not fit,
 * KVO_ERR_INVALIDPARAMETER for more than 255 interfaces. */
kvo_error_t zrcp_rx_template_alloc_flow_with_chans(zgcp_packet_buf_t *buf, const zrm_rxflow_t *rxflow,
                                                   const zrcp_zrm_rx_chans_t *chans,
                                                   zrcp_rx_template_flow_t **tmpl_p,
                                                   zrcp_rx_template_channels_t **chans_p,
                                                   zrcp_util_labels_t *labels);
/* Appends a channel list: tmpl's own list with tmpl, else the front of the unattached lists. */
kvo_error_t zrcp_rx_template_alloc_chans(zgcp_packet_buf_t *buf, const zrcp_zrm_rx_chans_t *chans,
                                         zrcp_rx_template_flow_t *tmpl, zrcp_rx_template_channels_t **chans_p,
                                         zrcp_util_labels_t *labels);

#ifdef __cplusplus
}
#endif

#endif
