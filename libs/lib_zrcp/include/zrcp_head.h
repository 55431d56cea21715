/* Routing-control messages: the head, protocol versions and the version gates readers use, the
 * opcode and status vocabularies, ids, id ranges and the range-query message, flow classes.
 *
 * Every routing-control message is a control packet (zgcp.h); the rules of that header hold
 * here: records inside packets are byte arrays read and written through big-endian helpers,
 * readers cover every byte they read, writers zero what they append and report a full buffer. */
#ifndef ZRCP_HEAD_H
#define ZRCP_HEAD_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_error.h"
#include "zgcp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Versions. From 2.5 on, 2.a.b is 0x2000 | a << 8 | b; there are no 2.7.13 to 2.7.15. */
enum {
    ZRCP_VERSION_2 = 0x0200,
    ZRCP_VERSION_2_1 = 0x0201,
    ZRCP_VERSION_2_2 = 0x0202,
    ZRCP_VERSION_2_3 = 0x0203,
    ZRCP_VERSION_2_4 = 0x0204,
    ZRCP_VERSION_2_5 = 0x2500,
    ZRCP_VERSION_2_5_1 = 0x2501,
    ZRCP_VERSION_2_5_2 = 0x2502,
    ZRCP_VERSION_2_5_3 = 0x2503,
    ZRCP_VERSION_2_5_4 = 0x2504,
    ZRCP_VERSION_2_6 = 0x2600,
    ZRCP_VERSION_2_6_1 = 0x2601,
    ZRCP_VERSION_2_6_2 = 0x2602,
    ZRCP_VERSION_2_6_3 = 0x2603,
    ZRCP_VERSION_2_6_4 = 0x2604,
    ZRCP_VERSION_2_7 = 0x2700,
    ZRCP_VERSION_2_7_1 = 0x2701,
    ZRCP_VERSION_2_7_2 = 0x2702,
    ZRCP_VERSION_2_7_3 = 0x2703,
    ZRCP_VERSION_2_7_4 = 0x2704,
    ZRCP_VERSION_2_7_5 = 0x2705,
    ZRCP_VERSION_2_7_6 = 0x2706,
    ZRCP_VERSION_2_7_7 = 0x2707,
    ZRCP_VERSION_2_7_8 = 0x2708,
    ZRCP_VERSION_2_7_9 = 0x2709,
    ZRCP_VERSION_2_7_10 = 0x270a,
    ZRCP_VERSION_2_7_11 = 0x270b,
    ZRCP_VERSION_2_7_12 = 0x270c,
    ZRCP_VERSION_2_7_16 = 0x2710,
    ZRCP_VERSION_2_7_17 = 0x2711,
    ZRCP_VERSION_2_7_18 = 0x2712,
    ZRCP_VERSION_2_7_19 = 0x2713,
    ZRCP_VERSION_2_7_20 = 0x2714,
    ZRCP_VERSION_2_7_21 = 0x2715,
    ZRCP_VERSION_2_7_22 = 0x2716,
    ZRCP_VERSION_2_7_23 = 0x2717,
    ZRCP_VERSION_2_7_24 = 0x2718,
    ZRCP_VERSION_2_7_25 = 0x2719,
    ZRCP_VERSION_2_7_26 = 0x271a,
    ZRCP_VERSION_2_7_27 = 0x271b,
    ZRCP_VERSION_2_7_28 = 0x271c,
    ZRCP_VERSION_2_7_29 = 0x271d,
    ZRCP_VERSION_2_7_30 = 0x271e,
    ZRCP_VERSION_2_7_31 = 0x271f,
    ZRCP_VERSION_2_7_32 = 0x2720,
    ZRCP_VERSION_2_7_33 = 0x2721,
    ZRCP_VERSION_2_7_34 = 0x2722,
    ZRCP_VERSION_2_7_35 = 0x2723,
    ZRCP_VERSION_2_7_36 = 0x2724,
    ZRCP_VERSION_2_7_37 = 0x2725,
    ZRCP_VERSION_2_7_38 = 0x2726,
    ZRCP_VERSION_2_7_39 = 0x2727,
    ZRCP_VERSION_2_7_40 = 0x2728,
    ZRCP_VERSION_2_7_41 = 0x2729,
    ZRCP_VERSION_2_7_42 = 0x272a,
    ZRCP_VERSION_2_7_43 = 0x272b,
    ZRCP_VERSION_2_8_0 = 0x2800,
    ZRCP_VERSION_2_8_1 = 0x2801,
    ZRCP_VERSION_2_8_2 = 0x2802,
    ZRCP_VERSION_2_8_3 = 0x2803,
    ZRCP_VERSION_2_8_4 = 0x2804,
    ZRCP_VERSION_2_8_5 = 0x2805,
    ZRCP_VERSION_2_8_6 = 0x2806,
    ZRCP_VERSION_2_8_7 = 0x2807,
    ZRCP_VERSION_2_8_8 = 0x2808,
    ZRCP_VERSION_2_8_9 = 0x2809,
    ZRCP_VERSION_2_8_10 = 0x280a,
    ZRCP_VERSION_2_8_11 = 0x280b,
    ZRCP_VERSION_2_8_12 = 0x280c,
    ZRCP_VERSION_2_8_13 = 0x280d,
    ZRCP_VERSION_2_9_0_INVALID = 0x2900,
    ZRCP_VERSION_2_9_1_INVALID = 0x2901,
    ZRCP_VERSION_CURR = 0x280d
};

extern const zgcp_version_t k_zrcp_version_curr;

/* Routing port of a device that advertises none. */
#define ZRCP_DEFAULT_PORT 4440
extern const uint16_t k_zrcp_default_port;

/* Versions from which readers take optional fields. */
#define ZRCP_VERSION_GATE_NODE_LIMITS ZRCP_VERSION_2_6
#define ZRCP_VERSION_GATE_NODE_STATUS ZRCP_VERSION_2_7_3
#define ZRCP_VERSION_GATE_NODE_RXFLOW_ERRORS ZRCP_VERSION_2_7_17
#define ZRCP_VERSION_GATE_NODE_DISPLAY_GROUPS ZRCP_VERSION_2_8_7
#define ZRCP_VERSION_GATE_RXFLOW_204_STATUS ZRCP_VERSION_2_6
#define ZRCP_VERSION_GATE_TXFLOW_STATUS ZRCP_VERSION_2_6_1

/* Opcodes: 142 names; ZRCP_OP_reset_store and ZRCP_OP_router_store_config share 0x1f01. */
enum {
    ZRCP_OP_router_query = 0x1000,
    ZRCP_OP_router_relabel = 0x1001,
    ZRCP_OP_router_label = 0x1002,
    ZRCP_OP_router_identity = 0x1003,
    ZRCP_OP_router_prop_query = 0x1100,
    ZRCP_OP_router_prop_set = 0x1101,
    ZRCP_OP_router_prop_available = 0x1102,
    ZRCP_OP_softlimit = 0x1200,
    ZRCP_OP_lockdown_lock = 0x1601,
    ZRCP_OP_lockdown_unlock = 0x1602,
    ZRCP_OP_reset_disable = 0x1e01,
    ZRCP_OP_reload_defaults = 0x1e40,
    ZRCP_OP_reload_advert_overrides = 0x1e41,
    ZRCP_OP_reload_orb_addrs = 0x1e42,
    ZRCP_OP_reset_null = 0x1f00,
    ZRCP_OP_reset_store = 0x1f01,
    ZRCP_OP_router_store_config = 0x1f01,
    ZRCP_OP_reset_suspend = 0x1f02,
    ZRCP_OP_reset_suspend_store = 0x1f03,
    ZRCP_OP_reset_reload = 0x1f10,
    ZRCP_OP_reset_reload_store = 0x1f11,
    ZRCP_OP_reset_reload_new = 0x1f12,
    ZRCP_OP_reset_reload_nocache = 0x1f18,
    ZRCP_OP_reset_reload_nocache_store = 0x1f19,
    ZRCP_OP_reset_shutdown = 0x1f20,
    ZRCP_OP_reset_shutdown_store = 0x1f21,
    ZRCP_OP_reset_shutdown_new = 0x1f22,
    ZRCP_OP_reset_sys = 0x1f30,
    ZRCP_OP_reset_sys_store = 0x1f31,
    ZRCP_OP_reset_sys_new = 0x1f32,
    ZRCP_OP_deprecated_reload_defaults = 0x1f40,
    ZRCP_OP_deprecated_reload_advert_overrides = 0x1f41,
    ZRCP_OP_deprecated_reload_orb_addrs = 0x1f42,
    ZRCP_OP_reset_process = 0x1f60,
    ZRCP_OP_reset_process_store = 0x1f61,
    ZRCP_OP_reset_process_new = 0x1f62,
    ZRCP_OP_TX_query = 0x2000,
    ZRCP_OP_TX_query_zbcp = 0x2002,
    ZRCP_OP_TX_query_phys = 0x2008,
    ZRCP_OP_TX_alias_query = 0x2010,
    ZRCP_OP_TX_alias_configure = 0x2011,
    ZRCP_OP_TX_alias_query_channel = 0x2012,
    ZRCP_OP_TX_alias_configure_channel = 0x2013,
    ZRCP_OP_TX_channel_enable = 0x2020,
    ZRCP_OP_TX_channel_disable = 0x2021,
    ZRCP_OP_TX_channel_advert_enable = 0x2022,
    ZRCP_OP_TX_channel_advert_disable = 0x2023,
    ZRCP_OP_TX_channel_unmute = 0x2030,
    ZRCP_OP_TX_channel_mute = 0x2031,
    ZRCP_OP_TX_channel_dbu_query = 0x2032,
    ZRCP_OP_TX_channel_dbu_set = 0x2033,
    ZRCP_OP_TX_channel_advert_query = 0x2040,
    ZRCP_OP_TX_channel_encryption_policy = 0x2041,
    ZRCP_OP_DEBUG_TX_channel_dump_state_query = 0x20f0,
    ZRCP_OP_TX_prop_query = 0x2100,
    ZRCP_OP_TX_prop_set = 0x2101,
    ZRCP_OP_TX_prop_available = 0x2102,
    ZRCP_OP_TX_bundle_query = 0x2200,
    ZRCP_OP_TX_bundle_configure = 0x2201,
    ZRCP_OP_TX_bundle_delete = 0x2202,
    ZRCP_OP_TX_bundle_query_sdp = 0x2204,
    ZRCP_OP_TX_bundle_query_phys = 0x2208,
    ZRCP_OP_TX_bundle_query_sdp_phys = 0x220b,
    ZRCP_OP_TX_bundle_delete_dynamic = 0x2210,
    ZRCP_OP_TX_bundle_delete_static = 0x2211,
    ZRCP_OP_TX_bundle_advert_query = 0x2240,
    ZRCP_OP_DEBUG_TX_bundle_dump_state_query = 0x22f0,
    ZRCP_OP_TX_aes67_query = 0x2320,
    ZRCP_OP_TX_media_query = 0x2400,
    ZRCP_OP_TX_media_query_phys = 0x2408,
    ZRCP_OP_TX_media_channel_enable = 0x2420,
    ZRCP_OP_TX_media_channel_disable = 0x2421,
    ZRCP_OP_TX_media_channel_advert_enable = 0x2422,
    ZRCP_OP_TX_media_channel_advert_disable = 0x2423,
    ZRCP_OP_TX_media_channel_read_only_enable = 0x2424,
    ZRCP_OP_TX_media_channel_read_only_disable = 0x2425,
    ZRCP_OP_TX_media_relabel = 0x2438,
    ZRCP_OP_TX_media_bundle_query = 0x2600,
    ZRCP_OP_TX_media_bundle_configure = 0x2601,
    ZRCP_OP_TX_media_bundle_delete = 0x2602,
    ZRCP_OP_TX_media_bundle_query_phys = 0x2608,
    ZRCP_OP_TX_media_bundle_delete_dynamic = 0x2610,
    ZRCP_OP_TX_media_bundle_delete_static = 0x2611,
    ZRCP_OP_TX_media_bundle_read_only_enable = 0x2624,
    ZRCP_OP_TX_media_bundle_read_only_disable = 0x2625,
    ZRCP_OP_RX_query = 0x3000,
    ZRCP_OP_RX_relabel = 0x3001,
    ZRCP_OP_RX_status_query = 0x3004,
    ZRCP_OP_RX_query_phys = 0x3008,
    ZRCP_OP_RX_subscribe_unchecked = 0x3010,
    ZRCP_OP_RX_subscribe_warn = 0x3012,
    ZRCP_OP_RX_subscribe_fail = 0x3013,
    ZRCP_OP_RX_unsubscribe = 0x3014,
    ZRCP_OP_RX_subscribe_phys_unchecked = 0x3018,
    ZRCP_OP_RX_subscribe_phys_warn = 0x301a,
    ZRCP_OP_RX_subscribe_phys_fail = 0x301b,
    ZRCP_OP_RX_unsubscribe_phys = 0x301c,
    ZRCP_OP_RX_addr_query = 0x3020,
    ZRCP_OP_RX_channel_unmute = 0x3030,
    ZRCP_OP_RX_channel_mute = 0x3031,
    ZRCP_OP_RX_channel_enable = 0x3032,
    ZRCP_OP_RX_channel_disable = 0x3033,
    ZRCP_OP_DEBUG_RX_channel_dump_state_query = 0x30f0,
    ZRCP_OP_RX_prop_query = 0x3100,
    ZRCP_OP_RX_prop_set = 0x3101,
    ZRCP_OP_RX_prop_available = 0x3102,
    ZRCP_OP_RX_bundle_query = 0x3200,
    ZRCP_OP_RX_bundle_configure = 0x3201,
    ZRCP_OP_RX_bundle_delete = 0x3202,
    ZRCP_OP_RX_bundle_query_phys = 0x3208,
    ZRCP_OP_RX_bundle_delete_dynamic = 0x3210,
    ZRCP_OP_RX_bundle_delete_static = 0x3211,
    ZRCP_OP_RX_template_query = 0x3240,
    ZRCP_OP_RX_template_configure = 0x3241,
    ZRCP_OP_DEBUG_RX_bundle_dump_state_query = 0x32f0,
    ZRCP_OP_RX_port_range_query = 0x3300,
    ZRCP_OP_RX_aes67_query = 0x3320,
    ZRCP_OP_RX_media_query = 0x3400,
    ZRCP_OP_RX_media_relabel = 0x3401,
    ZRCP_OP_RX_media_query_phys = 0x3408,
    ZRCP_OP_RX_media_subscribe = 0x3410,
    ZRCP_OP_RX_media_unsubscribe = 0x3414,
    ZRCP_OP_RX_media_channel_enable = 0x3432,
    ZRCP_OP_RX_media_channel_disable = 0x3433,
    ZRCP_OP_RX_media_channel_read_only_enable = 0x3434,
    ZRCP_OP_RX_media_channel_read_only_disable = 0x3435,
    ZRCP_OP_RX_media_bundle_query = 0x3600,
    ZRCP_OP_RX_media_bundle_delete = 0x3602,
    ZRCP_OP_RX_media_bundle_query_phys = 0x3608,
    ZRCP_OP_RX_media_bundle_delete_dynamic = 0x3610,
    ZRCP_OP_RX_media_bundle_delete_static = 0x3611,
    ZRCP_OP_RX_media_hdcp_peer_query = 0x3620,
    ZRCP_OP_RX_media_hdcp_peer_config = 0x3621,
    ZRCP_OP_RX_bundles_error_flags_query = 0x4000,
    ZRCP_OP_RX_bundles_early_packets_query = 0x4010,
    ZRCP_OP_RX_bundles_late_packets_query = 0x4011,
    ZRCP_OP_RX_bundles_dropped_packets_query = 0x4012,
    ZRCP_OP_RX_bundles_out_of_order_packets_query = 0x4013,
    ZRCP_OP_RX_bundles_max_latency_query = 0x4020,
    ZRCP_OP_display_group_query = 0x4100,
    ZRCP_OP_TEST_lock = 0x7010,
    ZRCP_OP_TEST_unlock = 0x7011
};

#define ZRCP_NUM_OPCODE_NAMES 142

/* Status codes of responses, besides the generic ones of the control packet. */
enum {
    ZRCP_ERR_Data_invalid = 0x100,
    ZRCP_ERR_Id_unknown = 0x101,
    ZRCP_ERR_Label_invalid = 0x102,
    ZRCP_ERR_Label_conflict = 0x103,
    ZRCP_ERR_Mode_conflict = 0x104,
    ZRCP_ERR_Failed = 0x10f,
    ZRCP_ERR_Too_long = 0x110,
    ZRCP_ERR_Truncated = 0x111,
    ZRCP_ERR_More_records = 0x112,
    ZRCP_ERR_Subscribe_not_checked = 0x300,
    ZRCP_ERR_Subscribe_fail = 0x301,
    ZRCP_ERR_Not_supported = 0x400,
    ZRCP_ERR_No_resources = 0x401,
    ZRCP_ERR_Policy = 0x600,
    ZRCP_ERR_FLAG_Warn = 0x8000
};

/* Name tables, ended by a row without string. Both names of 0x1f01 are rows; a lookup by value
 * gives the first, "ZRCP_OP_reset_store". */
extern const kvo_string_table_entry_t zrcp_opcode_string_table[];
extern const kvo_string_table_entry_t zrcp_status_string_table[];
/* The opcode's name, or NULL for a value without one. */
const char *zrcp_opcode_to_string(zgcp_opcode_t opcode);
/* The name of a routing-control or generic status code (flag bits ignored), or NULL. */
const char *zrcp_status_to_string(zgcp_status_t status);

/* A request head: size 10, status 0, version ZRCP_VERSION_CURR or the one given. */
void zrcp_msg_head_init(zgcp_head_t *mh, zgcp_seqnum_t seqnum, zgcp_opcode_t opcode);
void zrcp_msg_head_init_vers(zgcp_head_t *mh, zgcp_version_t vers, zgcp_seqnum_t seqnum,
                             zgcp_opcode_t opcode);

/* Ids: 16 bits, 1-based, 0 none. */
typedef uint16_t zrcp_id_t;
#define ZRCP_ID_EMPTY 0

/* An id range on the wire: {0, 0} empty, {0, n} the id n, {s, 0} s to the maximum, {s, e}
 * s..e (end cut to the maximum), e < s empty. */
typedef struct zrcp_range {
    uint8_t _start[2];
    uint8_t _end[2];
} zrcp_range_t;

/* The same in host order. */
typedef struct zrcp_util_range {
    zrcp_id_t from;
    zrcp_id_t to;
} zrcp_util_range_t;

zrcp_id_t zrcp_range_start(const zrcp_range_t *range);
zrcp_id_t zrcp_range_end(const zrcp_range_t *range);
void zrcp_range_set(zrcp_range_t *range, zrcp_id_t start, zrcp_id_t end);

/* Flow classes. */
typedef uint16_t zrcp_flow_class_t;
enum {
    ZRCP_FLOW_CLASS_UNDEF = 0,
    ZRCP_FLOW_CLASS_TARVO_QTP = 1,
    ZRCP_FLOW_CLASS_INVALID__AES67_MCAST = 2,
    ZRCP_FLOW_CLASS_AES67 = 3,
    ZRCP_FLOW_CLASS_TARVO_QTPV3 = 4
};

/* Flow class and the raw offset of its class data (for AES67 the flow-information segment). */
typedef struct zrcp_flow_class_info {
    uint8_t flow_class[2];
    uint8_t info[2]; /* raw offset */
} zrcp_flow_class_info_t;

/* Range-query message: head, _pad (0), _count, then _count ranges; exactly 12 + 4 * _count. */
typedef struct zrcp_query_range_packet {
    zgcp_head_t _head;
    uint8_t _pad;
    uint8_t _count;
    zrcp_range_t _range[1];
} zrcp_query_range_packet_t;

#define ZRCP_QUERY_RANGE_PREFIX_SIZE 2
#define ZRCP_QUERY_RANGE_MAX_RANGES 255

/* The head must be written first. */
zgcp_size_t zrcp_query_range_init(zgcp_packet_buf_t *buf);
/* False for {0, 0}, with 255 ranges present, a packet that has grown past its ranges, or no
 * room. */
bool zrcp_query_range_add_range(zgcp_packet_buf_t *buf, zrcp_id_t start, zrcp_id_t end);
/* False for id 0. Extends a last range that ends at id - 1, else appends {0, id}. */
bool zrcp_query_range_add_id(zgcp_packet_buf_t *buf, zrcp_id_t id);
/* _count, clamped to the ranges the packet holds. */
unsigned zrcp_query_range_count(const zgcp_packet_t *packet);
const zrcp_range_t *zrcp_query_range_at_index(const zgcp_packet_t *packet, unsigned i);
zgcp_status_t zrcp_query_range_validate(const zgcp_packet_t *packet);

/* A wire range as a host range within 1..max_id; the number of ids it holds (0: empty). */
unsigned zrcp_util_normalise_range(const zrcp_range_t *raw_range, zrcp_util_range_t *out_range,
                                   zrcp_id_t max_id);
/* Merges {from, to} into a range when they touch or overlap; false (range unchanged) across a
 * gap. */
bool zrcp_util_range_merge(zrcp_util_range_t *range, zrcp_id_t from, zrcp_id_t to);
bool zrcp_range_merge(zrcp_range_t *raw_range, zrcp_id_t from, zrcp_id_t to);

#ifdef __cplusplus
}
#endif

#endif
