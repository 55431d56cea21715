/* Vendor ("Morvessa") message framework: the 8-byte vendor head, format versions and version-gated
 * readers, offset-addressed variable parts; the clocking messages, the lock status and the text
 * forms of clock values. Bodies are big-endian; offsets count from the first byte of the body.
 *
 * Wire records are declared with byte-array fields (alignment 1): read them only through the
 * accessors, write them with kvo_store_be16/32. Every accessor follows the body rule of conmon.h:
 * nothing outside the 1448-byte body is read, parts beyond the received bytes read as absent. */
#ifndef CONMON_MORVESSA_H
#define CONMON_MORVESSA_H

#include <stddef.h>
#include <stdint.h>

#include "conmon_message.h"
#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lays out vendor messages as byte-exact records over a caller's message body and declares the
   calls that build and read them. A sender initialises a body, applies setters or offset
   allocations that write into it, then asks for the size to send; a receiver takes version and
   type from the head and follows offsets to the variable parts. The body is the state these calls
   share, joined by a size record while parts are being allocated. The clocking status extensions
   are chained, the length returned by one initialiser being the input of the next. Many optional
   values travel with validity bits, because zero can be a real value. */
typedef uint16_t conmon_morvessa_message_version_t;
typedef uint16_t conmon_morvessa_message_type_t;

/* Version 0.M.N is (M << 8) | N; only the ones the readers of this library gate on are named. */
enum {
    /* With M in the high byte, plain integer comparison orders versions correctly as long as N
       stays below 256: 0.6.11 is 0x060B, which is less than 0.7.4 at 0x0704. Gates can therefore
       be written as version >= constant. N is stored as a binary number, not as decimal digits, so
       0.7.23 ends in 0x17. */
    CONMON_MORVESSA_MESSAGE_VERSION_0_1_0 = 0x0100,
    CONMON_MORVESSA_MESSAGE_VERSION_0_2_0 = 0x0200,
    CONMON_MORVESSA_MESSAGE_VERSION_0_3_0 = 0x0300,
    CONMON_MORVESSA_MESSAGE_VERSION_0_4_0 = 0x0400,
    CONMON_MORVESSA_MESSAGE_VERSION_0_5_0 = 0x0500,
    CONMON_MORVESSA_MESSAGE_VERSION_0_6_3 = 0x0603,
    CONMON_MORVESSA_MESSAGE_VERSION_0_6_11 = 0x060B,
    CONMON_MORVESSA_MESSAGE_VERSION_0_7_4 = 0x0704,
    CONMON_MORVESSA_MESSAGE_VERSION_0_7_5 = 0x0705,
    CONMON_MORVESSA_MESSAGE_VERSION_0_7_23 = 0x0717,
    CONMON_MORVESSA_MESSAGE_VERSION_0_7_28 = 0x071C,
    CONMON_MORVESSA_MESSAGE_VERSION_0_7_30 = 0x071E,
    CONMON_MORVESSA_MESSAGE_VERSION_0_7_31 = 0x071F,
    CONMON_MORVESSA_MESSAGE_VERSION_0_7_34 = 0x0722,
    CONMON_MORVESSA_MESSAGE_VERSION_0_7_36 = 0x0724,
    CONMON_MORVESSA_MESSAGE_VERSION_0_7_38 = 0x0726,
    CONMON_MORVESSA_MESSAGE_VERSION_0_7_40 = 0x0728,
    CONMON_MORVESSA_MESSAGE_VERSION_0_7_46 = 0x072E,
    CONMON_MORVESSA_MESSAGE_VERSION_0_7_56 = 0x0738,
    CONMON_MORVESSA_MESSAGE_VERSION_0_7_57 = 0x0739,
    /* The unsuffixed name is an alias for the newest version listed, 0x0739. A version added above
       has no effect on code using this name until the alias is moved to it. */
    CONMON_MORVESSA_MESSAGE_VERSION = CONMON_MORVESSA_MESSAGE_VERSION_0_7_57
};

/* Some values carry two names, for example INTERFACE_CONTROL and INTERFACE_QUERY at 0x0013, or
   ROUTING_READY_STATUS and ROUTING_READY at 0x0100. The type alone cannot tell such a pair apart,
   and a switch can list just one of the two names as a case label. */
enum {
    CONMON_MORVESSA_MESSAGE_TYPE_TOPOLOGY_CHANGE = 0x0010,
    CONMON_MORVESSA_MESSAGE_TYPE_INTERFACE_STATUS = 0x0011,
    CONMON_MORVESSA_MESSAGE_TYPE_INTERFACE_CONTROL = 0x0013,
    CONMON_MORVESSA_MESSAGE_TYPE_INTERFACE_QUERY = 0x0013,
    CONMON_MORVESSA_MESSAGE_TYPE_SWITCH_VLAN_STATUS = 0x0014,
    CONMON_MORVESSA_MESSAGE_TYPE_SWITCH_VLAN_CONTROL = 0x0015,
    CONMON_MORVESSA_MESSAGE_TYPE_CLOCKING_STATUS = 0x0020,
    CONMON_MORVESSA_MESSAGE_TYPE_CLOCKING_CONTROL = 0x0021,
    CONMON_MORVESSA_MESSAGE_TYPE_MASTER_STATUS = 0x0022,
    CONMON_MORVESSA_MESSAGE_TYPE_MASTER_QUERY = 0x0023,
    CONMON_MORVESSA_MESSAGE_TYPE_UNICAST_CLOCKING_STATUS = 0x0024,
    CONMON_MORVESSA_MESSAGE_TYPE_UNICAST_CLOCKING_CONTROL = 0x0025,
    CONMON_MORVESSA_MESSAGE_TYPE_UNICAST_CLOCKING_QUERY = 0x0025,
    CONMON_MORVESSA_MESSAGE_TYPE_NAME_ID_STATUS = 0x0026,
    CONMON_MORVESSA_MESSAGE_TYPE_NAME_ID_CONTROL = 0x0027,
    CONMON_MORVESSA_MESSAGE_TYPE_PTP_LOGGING_STATUS = 0x0028,
    CONMON_MORVESSA_MESSAGE_TYPE_PTP_LOGGING_CONTROL = 0x0029,
    CONMON_MORVESSA_MESSAGE_TYPE_CLOCKING_UNMUTE_CONTROL = 0x002a,
    CONMON_MORVESSA_MESSAGE_TYPE_IFSTATS_STATUS = 0x0040,
    CONMON_MORVESSA_MESSAGE_TYPE_IFSTATS_CONTROL = 0x0041,
    CONMON_MORVESSA_MESSAGE_TYPE_IFSTATS_QUERY = 0x0041,
    CONMON_MORVESSA_MESSAGE_TYPE_IGMP_VERS_STATUS = 0x0050,
    CONMON_MORVESSA_MESSAGE_TYPE_IGMP_VERS_CONTROL = 0x0051,
    CONMON_MORVESSA_MESSAGE_TYPE_VERSIONS_STATUS = 0x0060,
    CONMON_MORVESSA_MESSAGE_TYPE_VERSIONS_QUERY = 0x0061,
    CONMON_MORVESSA_MESSAGE_TYPE_IDENTIFY_STATUS = 0x0062,
    CONMON_MORVESSA_MESSAGE_TYPE_IDENTIFY_QUERY = 0x0063,
    CONMON_MORVESSA_MESSAGE_TYPE_UPGRADE_STATUS = 0x0070,
    CONMON_MORVESSA_MESSAGE_TYPE_UPGRADE_CONTROL = 0x0071,
    CONMON_MORVESSA_MESSAGE_TYPE_CONFIG_CONTROL = 0x0073,
    CONMON_MORVESSA_MESSAGE_TYPE_UPGRADE_V3_CONTROL = 0x0075,
    CONMON_MORVESSA_MESSAGE_TYPE_CLEAR_CONFIG_CONTROL = 0x0077,
    CONMON_MORVESSA_MESSAGE_TYPE_CLEAR_CONFIG_STATUS = 0x0078,
    CONMON_MORVESSA_MESSAGE_TYPE_SRATE_STATUS = 0x0080,
    CONMON_MORVESSA_MESSAGE_TYPE_SRATE_CONTROL = 0x0081,
    CONMON_MORVESSA_MESSAGE_TYPE_ENC_STATUS = 0x0082,
    CONMON_MORVESSA_MESSAGE_TYPE_ENC_CONTROL = 0x0083,
    CONMON_MORVESSA_MESSAGE_TYPE_SRATE_PULLUP_STATUS = 0x0084,
    CONMON_MORVESSA_MESSAGE_TYPE_SRATE_PULLUP_CONTROL = 0x0085,
    CONMON_MORVESSA_MESSAGE_TYPE_AUDIO_INTERFACE_STATUS = 0x0086,
    CONMON_MORVESSA_MESSAGE_TYPE_AUDIO_INTERFACE_QUERY = 0x0087,
    CONMON_MORVESSA_MESSAGE_TYPE_SYS_RESET = 0x0090,
    CONMON_MORVESSA_MESSAGE_TYPE_SYS_RESET_STATUS = 0x0092,
    CONMON_MORVESSA_MESSAGE_TYPE_ZEK_BOARD_STATUS = 0x00a0,
    CONMON_MORVESSA_MESSAGE_TYPE_ZEK_BOARD_CONTROL = 0x00a1,
    CONMON_MORVESSA_MESSAGE_TYPE_ACCESS_STATUS = 0x00b0,
    CONMON_MORVESSA_MESSAGE_TYPE_ACCESS_CONTROL = 0x00b1,
    CONMON_MORVESSA_MESSAGE_TYPE_MANF_VERSIONS_STATUS = 0x00c0,
    CONMON_MORVESSA_MESSAGE_TYPE_MANF_VERSIONS_QUERY = 0x00c1,
    CONMON_MORVESSA_MESSAGE_TYPE_LED_STATUS = 0x00d0,
    CONMON_MORVESSA_MESSAGE_TYPE_LED_QUERY = 0x00d1,
    CONMON_MORVESSA_MESSAGE_TYPE_METERING_STATUS = 0x00e0,
    CONMON_MORVESSA_MESSAGE_TYPE_METERING_CONTROL = 0x00e1,
    CONMON_MORVESSA_MESSAGE_TYPE_SERIAL_PORT_STATUS = 0x00f0,
    CONMON_MORVESSA_MESSAGE_TYPE_SERIAL_PORT_CONTROL = 0x00f1,
    CONMON_MORVESSA_MESSAGE_TYPE_ROUTING_READY_STATUS = 0x0100,
    CONMON_MORVESSA_MESSAGE_TYPE_ROUTING_READY = 0x0100,
    CONMON_MORVESSA_MESSAGE_TYPE_TX_CHANNEL_CHANGE = 0x0101,
    CONMON_MORVESSA_MESSAGE_TYPE_RX_CHANNEL_CHANGE = 0x0102,
    CONMON_MORVESSA_MESSAGE_TYPE_TX_LABEL_CHANGE = 0x0103,
    CONMON_MORVESSA_MESSAGE_TYPE_TX_FLOW_CHANGE = 0x0104,
    CONMON_MORVESSA_MESSAGE_TYPE_RX_FLOW_CHANGE = 0x0105,
    CONMON_MORVESSA_MESSAGE_TYPE_PROPERTY_CHANGE = 0x0106,
    CONMON_MORVESSA_MESSAGE_TYPE_RX_FLOW_ERROR_CHANGE = 0x0108,
    CONMON_MORVESSA_MESSAGE_TYPE_TX_SIGNAL_REFLEVEL_CHANGE = 0x0109,
    CONMON_MORVESSA_MESSAGE_TYPE_RX_SIGNAL_REFLEVEL_CHANGE = 0x010a,
    CONMON_MORVESSA_MESSAGE_TYPE_TX_CHANNEL_ADVERT_CHANGE = 0x010c,
    CONMON_MORVESSA_MESSAGE_TYPE_TX_FLOW_ADVERT_CHANGE = 0x010d,
    CONMON_MORVESSA_MESSAGE_TYPE_ROUTING_READY_QUERY = 0x010f,
    CONMON_MORVESSA_MESSAGE_TYPE_RX_CHANNEL_RX_ERROR = 0x0110,
    CONMON_MORVESSA_MESSAGE_TYPE_RX_CHANNEL_RX_ERROR_QUERY = 0x0111,
    CONMON_MORVESSA_MESSAGE_TYPE_RX_ERROR_THRES_STATUS = 0x0112,
    CONMON_MORVESSA_MESSAGE_TYPE_RX_ERROR_THRES_CONTROL = 0x0113,
    CONMON_MORVESSA_MESSAGE_TYPE_ROUTING_DEVICE_CHANGE = 0x0120,
    CONMON_MORVESSA_MESSAGE_TYPE_TARVO_READY = 0x0130,
    CONMON_MORVESSA_MESSAGE_TYPE_TARVO_READY_QUERY = 0x0131,
    /* The low bit does not give the direction of a message. Here the query is even and the status
       odd, the reverse of pairs such as VERSIONS_STATUS 0x0060 and VERSIONS_QUERY 0x0061, so
       compare with the named values instead of testing bit 0. */
    CONMON_MORVESSA_MESSAGE_TYPE_GPIO_QUERY = 0x0140,
    CONMON_MORVESSA_MESSAGE_TYPE_GPIO_STATUS = 0x0141,
    CONMON_MORVESSA_MESSAGE_TYPE_BRENNA_CONNECTION_EVENT = 0x0200,
    CONMON_MORVESSA_MESSAGE_TYPE_ACCESS_CONTROL_POLICY_CHANGED = 0x0202,
    CONMON_MORVESSA_MESSAGE_TYPE_HAREMOTE_STATUS = 0x1000,
    CONMON_MORVESSA_MESSAGE_TYPE_HAREMOTE_QUERY = 0x1001,
    CONMON_MORVESSA_MESSAGE_TYPE_HAREMOTE_CONTROL = 0x1001,
    CONMON_MORVESSA_MESSAGE_TYPE_HAREMOTE = 0x1002,
    CONMON_MORVESSA_MESSAGE_TYPE_HAREMOTE_STATS_STATUS = 0x1004,
    CONMON_MORVESSA_MESSAGE_TYPE_HAREMOTE_STATS_QUERY = 0x1005,
    CONMON_MORVESSA_MESSAGE_TYPE_AES67_CONTROL = 0x1006,
    CONMON_MORVESSA_MESSAGE_TYPE_AES67_STATUS = 0x1007,
    CONMON_MORVESSA_MESSAGE_TYPE_LOCK_QUERY = 0x1008,
    CONMON_MORVESSA_MESSAGE_TYPE_LOCK_STATUS = 0x1009,
    CONMON_MORVESSA_MESSAGE_TYPE_CODEC_CONTROL = 0x100a,
    CONMON_MORVESSA_MESSAGE_TYPE_CODEC_STATUS = 0x100b,
    CONMON_MORVESSA_MESSAGE_TYPE_TX_CHANNEL_LABEL_CHANGE = 0x100c,
    CONMON_MORVESSA_MESSAGE_TYPE_VIDEO_CONTROL = 0x100d,
    CONMON_MORVESSA_MESSAGE_TYPE_VIDEO_STATUS = 0x100e,
    CONMON_MORVESSA_MESSAGE_TYPE_VIRE_BOOTSTRAP_CONTROL = 0x100f,
    CONMON_MORVESSA_MESSAGE_TYPE_VIRE_BOOTSTRAP_STATUS = 0x1010,
    CONMON_MORVESSA_MESSAGE_TYPE_OEM_READONLY_CONTROL = 0x1021,
    CONMON_MORVESSA_MESSAGE_TYPE_OEM_READONLY_QUERY = 0x1022,
    CONMON_MORVESSA_MESSAGE_TYPE_OEM_READONLY_STATUS = 0x1023
};

/* Must equal the size of the head record below: 2 + 2 + 4 bytes. */
#define CONMON_MORVESSA_MESSAGE_HEAD_SIZE 8u

/* Starts at byte 0 of the body, so the payload after it begins at byte 8. Byte arrays keep the
   compiler from adding padding and allow the record to lie at any address. */
typedef struct conmon_morvessa_message_head {
    uint8_t version[2];
    uint8_t type[2];
    uint8_t congestion_delay_window_us[4];
} conmon_morvessa_message_head_t;

/* A big-endian offset field of a body; 0 means absent. */
typedef struct conmon_msg_offset {
    /* Wrapped in a struct so that the raw wire value cannot be used by accident as a host integer.
       Offset 48 is stored as the bytes 0x00, 0x30. Zero is free to mean absent because byte 0 of
       the body belongs to the head, where no variable part can start. */
    uint8_t be[2];
} conmon_msg_offset_t;

/* Carries the running total from one allocation to the next, so the same record must be passed for
   all parts placed in one body. A fresh record with a smaller curr would hand out bytes that are
   already in use. */
typedef struct conmon_message_size_info {
    size_t max;  /* room available, 1448 unless set otherwise (never more is used) */
    size_t curr; /* bytes used so far */
} conmon_message_size_info_t;

/* The values are low-bit masks, one less than the alignment in bytes, not the alignment itself.
   Rounding up with such a mask is (n + mask) & ~mask: with ALIGN_32, 50 becomes (50 + 3) & ~3 =
   52. Passing 2 or 4 instead would select the wrong bits. */
enum {
    CONMON_OFFSET_ALIGN_BYTE = 0,
    CONMON_OFFSET_ALIGN_16 = 1,
    CONMON_OFFSET_ALIGN_32 = 3
};

/* Eight raw bytes with no terminator, so the field must not be handed to string functions
   directly; conmon_morvessa_model_id_to_string produces a text form in a caller's buffer. */
typedef struct conmon_morvessa_model_id {
    uint8_t data[8];
} conmon_morvessa_model_id_t;

/* Six bytes plus two of padding give the same eight-byte size as the v2 form below. Size alone
   therefore does not tell which form a buffer holds. */
typedef struct conmon_morvessa_clock_uuid {
    uint8_t data[6];
    uint8_t padding[2];
} conmon_morvessa_clock_uuid_t;

typedef struct conmon_morvessa_v2_clock_uuid {
    uint8_t data[8];
} conmon_morvessa_v2_clock_uuid_t;

/* Clocking status: 48 bytes (24 at version 0x0100), the 4-byte port records, the extension. */
typedef struct conmon_morvessa_port_status {
    /* A 16-bit big-endian value, numbered as the CONMON_MORVESSA_PORT_STATE_ constants. With four
       bytes to a record, the one at index 3 starts 12 bytes after the first. */
    uint8_t state[2];
    uint8_t padding[2];
} conmon_morvessa_port_status_t;

/* A fixed block of 32 bytes, with the name at byte 12. Inserting or resizing a field moves those
   after it and breaks agreement with peers on the wire. */
typedef struct conmon_morvessa_clocking_status_ext {
    uint8_t capabilities[2];
    uint8_t subdomain_index[2];
    uint8_t max_drift[4];
    uint8_t ptp_version;
    /* Zero is a legal PTP domain number, so this byte cannot signal its own absence;
       CONMON_MORVESSA_CLOCKING_FLAG_PTP_V2_DOMAIN_IS_VALID exists to make that distinction. */
    uint8_t v2_domain_number;
    uint8_t flags[2];
    /* A name of 16 characters leaves no terminating null, so strlen or a %s print on the field
       could run on into mute_flags. Use the 17-byte copy. */
    char subdomain_name[16];
    uint8_t mute_flags[2];
    uint8_t wc_valid[2];
} conmon_morvessa_clocking_status_ext_t;

/* A 12-byte directory rather than the data itself: it gives the places in the body where the ext2
   and ext3 blocks lie. This lets those blocks follow a varying number of port records without
   having fixed positions. */
typedef struct conmon_morvessa_clocking_status_ext2 {
    uint8_t ext2_data_offset[2];
    uint8_t ext2_data_size_not_valid[2];
    uint8_t valid_flags[2];
    uint8_t ext2_length[2];
    uint8_t ext3_data_offset[2];
    uint8_t ext3_data_size[2];
} conmon_morvessa_clocking_status_ext2_t;

/* Heads the ext2 block in eight bytes. num_ports and ext2_port_status_offset together describe an
   array of conmon_morvessa_port_status_ext2_t, and both have to be checked against the received
   length before an element is read. */
typedef struct conmon_morvessa_clocking_status_ext2_data {
    uint8_t num_ports[2];
    uint8_t ext2_flags[2];
    uint8_t ext2_port_status_offset[2];
    uint8_t ext2_port_status_size_not_valid[2];
} conmon_morvessa_clocking_status_ext2_data_t;

/* Sixteen bytes for one port. The port is identified by port_id and not by its place in the array,
   which is why a lookup by id is offered alongside. */
typedef struct conmon_morvessa_port_status_ext2 {
    uint8_t flags[2];
    uint8_t port_id[2];
    uint8_t ptp_version;
    uint8_t transport_layer;
    uint8_t castness;
    uint8_t padding1;
    uint8_t interface_index[4];
    uint8_t port_state[2];
    /* Qualifies other members of the record: a clear bit in flags may mean either no or not
       reported, and this word is what separates the two. */
    uint8_t valid_flags[2];
} conmon_morvessa_port_status_ext2_t;

/* A 24-byte parameter block embedded at the end of the ext3 data. Its valid_flags use the
   CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__ masks, so a zero priority or domain can be told from
   one that was not supplied. */
typedef struct conmon_morvessa_clocking_v2_params {
    uint8_t valid_flags[4];
    uint8_t property_flags[2];
    /* Pairs with property_flags: the mask says which bits carry information and the other word
       gives their values. Mask 1 with flags 0 states that the property is off, while mask 0 says
       nothing about it. */
    uint8_t property_flags_mask[2];
    uint8_t reserved[4];
    uint8_t priority_mapping;
    uint8_t preferred_protocol;
    uint8_t v2_domain_number;
    uint8_t v2_clock_class;
    uint8_t v2_priority1;
    uint8_t v2_priority2;
    uint8_t port_v2_data_num[2];
    /* Counts from the first byte of the body like the other offsets, not from the start of this
       block. Copying the block to another body makes it stale unless the port data lies at the
       same place there. */
    uint8_t port_v2_data_offset[2];
    uint8_t port_v2_data_size[2];
} conmon_morvessa_clocking_v2_params_t;

/* Sixty bytes: 8 for the port array description, three 8-byte ids at bytes 8, 16 and 24, the
   capabilities at 32 and the parameter block at 36. The port array is separate and is found
   through ext3_port_status_offset. */
typedef struct conmon_morvessa_clocking_status_ext3_data {
    uint8_t num_ports[2];
    uint8_t ext3_flags[2];
    uint8_t ext3_port_status_offset[2];
    uint8_t ext3_port_status_size[2];
    conmon_morvessa_v2_clock_uuid_t uuid;
    conmon_morvessa_v2_clock_uuid_t master_uuid;
    conmon_morvessa_v2_clock_uuid_t gm_uuid;
    uint8_t ext_capabilities[4];
    conmon_morvessa_clocking_v2_params_t clocking_v2_params;
} conmon_morvessa_clocking_status_ext3_data_t;

/* The intervals are signed because PTP expresses message intervals as base-2 logarithms of
   seconds: -3 stands for 1/8 second and 0 for one second. Zero is thus an ordinary value, and the
   reader needs the validity bits of the enclosing record to know whether an interval was given. */
typedef struct conmon_morvessa_clocking_v2_ext_port_status {
    int8_t sync_interval;
    int8_t announce_interval;
    int8_t delay_request_interval;
    int8_t peer_delay_interval;
    int8_t delay_mechanism;
    uint8_t pad;
    uint8_t pad1[2];
} conmon_morvessa_clocking_v2_ext_port_status_t;

/* Sixteen bytes, eight of them the nested interval record. valid_fields covers members at both
   levels, so the nested record must not be interpreted without it. */
typedef struct conmon_morvessa_port_status_ext3 {
    uint8_t valid_fields[2];
    uint8_t network_index[2];
    uint8_t ttl;
    uint8_t status_flags;
    uint8_t status_flags_mask;
    uint8_t pad;
    conmon_morvessa_clocking_v2_ext_port_status_t ext_port_status;
} conmon_morvessa_port_status_ext3_t;

/* One 12-byte item of a clocking control message, holding the requested settings of one port.
   Members whose bit in valid_flags is clear are not part of the request, whatever value they
   contain. */
typedef struct port_v2_control_data {
    uint8_t valid_flags[2];
    uint8_t port_id[2];
    uint8_t ttl;
    int8_t v2_sync_interval;
    int8_t v2_announce_interval;
    int8_t v2_delay_request_interval;
    int8_t v2_peer_delay_interval;
    uint8_t v2_delay_mechanism;
    /* Works with config_flags_mask: to turn slave-only off, the mask needs bit 1 while this byte
       leaves it clear. With the mask bit also clear, the request would be indistinguishable from
       one that does not mention the setting. */
    uint8_t config_flags;
    uint8_t config_flags_mask;
} port_v2_control_data_t;

/* Bit masks to be combined: 0xC0 means that both PTP versions are supported. The numbering is
   separate from the clocking flags below, where version 1 is 8 rather than 0x40, so a mask from
   one group must not be applied to the other. */
enum {
    CONMON_MORVESSA_CLOCK_CAPABILITY_FLAG_SUBDOMAINS = 1,
    CONMON_MORVESSA_CLOCK_CAPABILITY_FLAG_SUBDOMAIN_NAMES = 4,
    CONMON_MORVESSA_CLOCK_CAPABILITY_FLAG_UNICAST_DELAY_REQESTS = 8,
    CONMON_MORVESSA_CLOCK_CAPABILITY_FLAG_PULLUPS_HAVE_SUBDOMAIN = 0x10,
    CONMON_MORVESSA_CLOCK_CAPABILITY_FLAG_SLAVE_ONLY_DEVICE = 0x20,
    CONMON_MORVESSA_CLOCK_CAPABILITY_FLAG_PTP_VERSION_1 = 0x40,
    CONMON_MORVESSA_CLOCK_CAPABILITY_FLAG_PTP_VERSION_2 = 0x80,
    CONMON_MORVESSA_CLOCK_CAPABILITY_FLAG_DISALLOW_PREFERRED = 0x100,
    CONMON_MORVESSA_CLOCK_CAPABILITY_FLAG_PER_PORT_UDELAY_REQUESTS = 0x200
};

/* On and off states within a 16-bit word, combined by OR: 0x18 has the version 1 and version 2
   port bits set. The highest one, 0x2000, still fits the two-byte field. */
enum {
    CONMON_MORVESSA_CLOCKING_FLAG_UNICAST_DELAY_REQUESTS_DEPRECATED = 1,
    CONMON_MORVESSA_CLOCKING_FLAG_MULTICAST_PORTS_ENABLED = 2,
    CONMON_MORVESSA_CLOCKING_FLAG_SLAVE_ONLY_ENABLED = 4,
    CONMON_MORVESSA_CLOCKING_FLAG_VERSION_1_PORTS_ENABLED = 8,
    CONMON_MORVESSA_CLOCKING_FLAG_VERSION_2_PORTS_ENABLED = 0x10,
    CONMON_MORVESSA_CLOCKING_FLAG_LAYER_2_PORTS_ENABLED = 0x20,
    CONMON_MORVESSA_CLOCKING_FLAG_LAYER_3_PORTS_ENABLED = 0x40,
    CONMON_MORVESSA_CLOCKING_FLAG_PORT_ID_PORT_ENABLED = 0x80,
    CONMON_MORVESSA_CLOCKING_FLAG_PER_PORT_UNICAST_DELAY_REQUESTS = 0x100,
    CONMON_MORVESSA_CLOCKING_FLAG_VERSION_1_UNICAST_DELAY_REQUESTS = 0x200,
    CONMON_MORVESSA_CLOCKING_FLAG_VERSION_2_UNICAST_DELAY_REQUESTS = 0x400,
    CONMON_MORVESSA_CLOCKING_FLAG_PTP_V2_DOMAIN_IS_VALID = 0x0800,
    CONMON_MORVESSA_CLOCKING_FLAG_PREFERRED_LOCKED = 0x1000,
    CONMON_MORVESSA_CLOCKING_FLAG_EXTERNAL_WC_LOCKED = 0x2000
};

/* Consecutive positions, unlike the masks around them. To use one as a bit it has to be shifted
   first: PTP is index 3, hence 1 << 3 = 8. Used unshifted as a mask, 3 would test the positions of
   SYNC and EXT_CLK instead. */
typedef enum conmon_clock_mute_index {
    CONMON_MORVESSA_CLOCK_MUTE_INDEX_SYNC = 0,
    CONMON_MORVESSA_CLOCK_MUTE_INDEX_EXT_CLK = 1,
    CONMON_MORVESSA_CLOCK_MUTE_INDEX_INT_CLK = 2,
    CONMON_MORVESSA_CLOCK_MUTE_INDEX_PTP = 3,
    CONMON_MORVESSA_CLOCK_MUTE_INDEX_USER = 4
} conmon_clock_mute_index_t;

/* Compare with VALID explicitly. NONE, INVALID and MISSING are nonzero too, so a plain truth test
   would take them for a usable word clock. */
enum {
    CONMON_MORVESSA_EXTERNAL_WC_STATE_UNKNOWN = 0,
    CONMON_MORVESSA_EXTERNAL_WC_STATE_NONE = 1,
    CONMON_MORVESSA_EXTERNAL_WC_STATE_INVALID = 2,
    CONMON_MORVESSA_EXTERNAL_WC_STATE_VALID = 3,
    CONMON_MORVESSA_EXTERNAL_WC_STATE_MISSING = 4
};

/* Single-bit masks for a flags word. They are distinct from the three-way answers further down,
   where 1 and 2 are whole values and not bits. */
enum {
    CONMON_MORVESSA_PORT_INT_FLAG_USER_DISABLED = 1,
    CONMON_MORVESSA_PORT_INT_FLAG_LINK_DOWN = 2,
    CONMON_MORVESSA_PORT_INT_FLAG_UDELAY_REQUEST_ENABLED = 4
};
/* The nonzero values equal the PTP version number. */
enum {
    CONMON_MORVESSA_PORT_VERSION_UNKNOWN = 0,
    CONMON_MORVESSA_PORT_VERSION_V1 = 1,
    CONMON_MORVESSA_PORT_VERSION_V2 = 2
};
/* The values are not the layer numbers: layer 2 is 1 and layer 3 is 2. Comparing a stored value
   with the literal 2 would select layer 3. */
enum {
    CONMON_MORVESSA_TRANSPORT_LAYER_UNKNOWN = 0,
    CONMON_MORVESSA_TRANSPORT_LAYER_2 = 1,
    CONMON_MORVESSA_TRANSPORT_LAYER_3 = 2
};
enum {
    CONMON_MORVESSA_PORT_PATH_TYPE_UNKNOWN = 0,
    CONMON_MORVESSA_PORT_PATH_TYPE_MULTICAST = 1,
    CONMON_MORVESSA_PORT_PATH_TYPE_UNICAST = 2
};
/* Three-way answers in which 0 means not known. The sense of 1 differs by group: it means disabled
   for the user setting, down for the link, but disabled, not enabled, for delay requests. Test for
   the named value, since any known answer is nonzero. */
enum {
    CONMON_MORVESSA_PORT_USER_DISABLED_UNKNOWN = 0,
    CONMON_MORVESSA_PORT_USER_DISABLED = 1,
    CONMON_MORVESSA_PORT_USER_NOT_DISABLED = 2,
    CONMON_MORVESSA_PORT_LINK_DOWN_UNKNOWN = 0,
    CONMON_MORVESSA_PORT_LINK_DOWN = 1,
    CONMON_MORVESSA_PORT_LINK_NOT_DOWN = 2,
    CONMON_MORVESSA_PORT_UDELAY_REQUEST_UNKNOWN = 0,
    CONMON_MORVESSA_PORT_UDELAY_REQUEST_DISABLED = 1,
    CONMON_MORVESSA_PORT_UDELAY_REQUEST_ENABLED = 2
};

/* Says which of the three ids in the ext3 data are filled in. A value of 5 is 1 + 4: the clock's
   own id and the grandmaster id are present, the master id is not. */
enum {
    CONMON_MORVESSA_CLOCKING_EXT3_FLAG__CLOCK_ID = 1,
    CONMON_MORVESSA_CLOCKING_EXT3_FLAG__MASTER_ID = 2,
    CONMON_MORVESSA_CLOCKING_EXT3_FLAG__GRANDMASTER_ID = 4
};
/* The bit order does not follow the member order of the parameter block: clock class is bit 4 and
   domain number bit 8, although the domain byte comes first. Do not derive a mask from a member's
   position. */
enum {
    CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PRIORITY_MAPPING_VALID = 1,
    CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PREFERRED_PROTOCOL_VALID = 2,
    CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__CLOCK_CLASS_VALID = 4,
    CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__DOMAIN_NUMBER_VALID = 8,
    CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PRIORITY1_VALID = 0x10,
    CONMON_MORVESSA_CLOCKING_V2_FIELD_FLAG__PRIORITY2_VALID = 0x20
};
enum {
    CONMON_MORVESSA_CLOCKING_V2_CONFIG_PROPERTY_FLAG__TARVONESS = 1
};
/* Validity masks for conmon_morvessa_port_status_ext3_t. They differ from those of the control
   item: the sync interval is 2 here and 4 there, TTL is 0x40 here and 2 there, so a validity word
   cannot be copied from a status into a control item. */
enum {
    CONMON_MOREVSSA_PORT_STATUS_EXT3__NETWORK_INDEX_VALID = 1,
    CONMON_MOREVSSA_PORT_STATUS_EXT3__SYNC_INTERVAL_VALID = 2,
    CONMON_MOREVSSA_PORT_STATUS_EXT3__ANNOUNCE_INTERVAL_VALID = 4,
    CONMON_MOREVSSA_PORT_STATUS_EXT3__DELAY_REQUEST_INTERVAL_VALID = 8,
    CONMON_MOREVSSA_PORT_STATUS_EXT3__PEER_DELAY_INTERVAL_VALID = 0x10,
    CONMON_MOREVSSA_PORT_STATUS_EXT3__DELAY_MECHANISM_VALID = 0x20,
    CONMON_MOREVSSA_PORT_STATUS_EXT3__TTL_VALID = 0x40
};
enum {
    CONMON_MORVESSA_CLOCK_EXT3_PORT_STATUS_FLAG__SLAVE_ONLY = 1
};

/* Masks for the parts of a control message that the sender wants changed, 0x0A being the preferred
   setting together with the subdomain name. Bit 0x10 has no name here. */
enum {
    CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_SOURCE = 1,
    CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_PREFERRED = 2,
    CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_SUBDOMAIN_INDEX_DEPRECATED = 4,
    CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_SUBDOMAIN_NAME = 8,
    CONMON_MORVESSA_CLOCKING_CONTROL_FIELD_PORT_ID = 0x20
};
/* Validity masks for port_v2_control_data_t. PORT_ID_VALID matters as much as the settings, as it
   tells a real port id of zero from an item that was left blank. */
enum {
    CONMON_MORVESSA_CLOCKING_PORT_CONTROL_FIELD_FLAG__PORT_ID_VALID = 1,
    CONMON_MORVESSA_CLOCKING_PORT_CONTROL_FIELD_FLAG__TTL_VALID = 2,
    CONMON_MORVESSA_CLOCKING_PORT_CONTROL_FIELD_FLAG__SYNC_INTERVAL_VALID = 4,
    CONMON_MORVESSA_CLOCKING_PORT_CONTROL_FIELD_FLAG__ANNOUNCE_INTERVAL_VALID = 8,
    CONMON_MORVESSA_CLOCKING_PORT_CONTROL_FIELD_FLAG__DELAY_REQUEST_INTERVAL_VALID = 0x10,
    CONMON_MORVESSA_CLOCKING_PORT_CONTROL_FIELD_FLAG__PEER_DELAY_INTERVAL_VALID = 0x20,
    CONMON_MORVESSA_CLOCKING_PORT_CONTROL_FIELD_FLAG__DELAY_MECHANISM_VALID = 0x40
};
enum {
    CONMON_MORVESSA_CLOCKING_PORT_CONFIG_FLAG_SLAVE_ONLY = 1
};

enum {
    CONMON_LOCK_STATUS_FLAG__NEED_TO_REBOOT = 1
};
typedef uint16_t conmon_lock_reset_state_t;

/* Port, clock, servo states and clock sources. */
enum {
    CONMON_MORVESSA_PORT_STATE_STARTUP = 0,
    CONMON_MORVESSA_PORT_STATE_INITIALIZING = 1,
    CONMON_MORVESSA_PORT_STATE_FAULTY = 2,
    CONMON_MORVESSA_PORT_STATE_DISABLED = 3,
    CONMON_MORVESSA_PORT_STATE_LISTENING = 4,
    CONMON_MORVESSA_PORT_STATE_PRE_MASTER = 5,
    CONMON_MORVESSA_PORT_STATE_MASTER = 6,
    CONMON_MORVESSA_PORT_STATE_PASSIVE = 7,
    CONMON_MORVESSA_PORT_STATE_UNCALIBRATED = 8,
    CONMON_MORVESSA_PORT_STATE_SLAVE = 9,
    CONMON_MORVESSA_PORT_STATE_PASSIVE_LISTENING = 10,
    /* Sizes the matching string table, and the states run from 0 to 10 without a gap so that a
       state can serve as the index. A new state goes before this line, with its text at the same
       index. */
    CONMON_MORVESSA_NUM_PORT_STATES = 11
};
/* There is no count constant here or for the servo states; the string tables below are declared
   with the literal sizes 4 and 7, which have to change together with these lists. */
enum {
    CONMON_MORVESSA_CLOCK_STATE_NONE = 0,
    CONMON_MORVESSA_CLOCK_STATE_PASSIVE = 1,
    CONMON_MORVESSA_CLOCK_STATE_UNDISCIPLINED = 2,
    CONMON_MORVESSA_CLOCK_STATE_DISCIPLINED = 3
};
/* Zero means faulty, not unknown, which is 4. A zero-filled value would therefore be reported as a
   fault. */
enum {
    CONMON_MORVESSA_SERVO_STATE_FAULTY = 0,
    CONMON_MORVESSA_SERVO_STATE_RESET = 1,
    CONMON_MORVESSA_SERVO_STATE_SYNCING = 2,
    CONMON_MORVESSA_SERVO_STATE_SYNC = 3,
    CONMON_MORVESSA_SERVO_STATE_UNKNOWN = 4,
    CONMON_MORVESSA_SERVO_STATE_DELAY_RESET = 5,
    CONMON_MORVESSA_SERVO_STATE_NONE = 6
};
enum {
    CONMON_MORVESSA_CLOCK_SOURCE_INTERNAL = 0,
    CONMON_MORVESSA_CLOCK_SOURCE_BNC = 1,
    CONMON_MORVESSA_CLOCK_SOURCE_AES = 2,
    CONMON_MORVESSA_CLOCK_SOURCE_AES_1 = 3,
    /* Numbers 4 to 9 are left unnamed between AES_1 and AES_8. By the same spacing source n is 2 +
       n, so the fifth is 7. The plain AES source, 2, is a separate value. */
    CONMON_MORVESSA_CLOCK_SOURCE_AES_8 = 10,
    CONMON_MORVESSA_CLOCK_SOURCE_INVALID = 11,
    /* Counts INVALID as well, so being below this number proves that a table entry exists, not
       that the source is usable. */
    CONMON_MORVESSA_NUM_CLOCK_SOURCES = 12
};

/* Indexing these tables directly performs no range check, and a 16-bit value from the wire can be
   far larger than the last index. The text functions at the end of this header have an answer for
   such values. */
extern const char *const CONMON_MORVESSA_PORT_STATE_STRINGS[CONMON_MORVESSA_NUM_PORT_STATES];
extern const char *const CONMON_MORVESSA_CLOCK_STATE_STRINGS[4];
extern const char *const CONMON_MORVESSA_SERVO_STATE_STRINGS[7];
extern const char *const CONMON_MORVESSA_CLOCK_SOURCE_STRINGS[CONMON_MORVESSA_NUM_CLOCK_SOURCES];

/* A subdomain name field may fill its 16 bytes: it is read into this terminated copy. */
typedef char conmon_morvessa_subdomain_name_buf_t[17];

/* Framework. */
size_t conmon_morvessa_message_get_head_size(void);
/* Check this before interpreting parts that depend on the version: a clocking status of version
   0x0100 has a fixed part of 24 bytes instead of 48, so the later layout would take following data
   for fixed fields. */
uint16_t conmon_morvessa_message_get_version(const conmon_message_body_t *body);
uint16_t conmon_morvessa_message_get_type(const conmon_message_body_t *body);
uint32_t conmon_morvessa_message_get_congestion_delay(const conmon_message_body_t *body);
/* The type is one of the message type constants and the delay is in microseconds, as the head
   field is named. Follow with conmon_morvessa_query_message_get_size to learn how many bytes to
   send. */
void conmon_morvessa_init_query_message(conmon_message_body_t *body, uint16_t type,
                                        uint32_t congestion_delay_window_us);
size_t conmon_morvessa_query_message_get_size(const conmon_message_body_t *body);

/* Has to come before the first allocation, since offset_allocate depends on the totals kept in
   this record. */
void init_message_size_info(conmon_message_size_info_t *size, size_t min_size);
/* Yields the place twice: as a wire-form offset to be stored in the message and as a pointer for
   filling in the data. Check the result before using either. With max 1448 and curr 1440 there are
   8 bytes left, so a 16-byte request cannot be met. The alignment is one of the
   CONMON_OFFSET_ALIGN_ masks. */
kvo_error_t offset_allocate(conmon_message_body_t *body, conmon_message_size_info_t *size, uint16_t alignment,
                            size_t alloc_len, conmon_msg_offset_t *offset, void **data);
kvo_error_t offset_allocate_string(conmon_message_body_t *body, conmon_message_size_info_t *size,
                                   const char *string, conmon_msg_offset_t *offset);
/* len is the received length and min_data_len the number of bytes the caller is about to read.
   With len 60, an offset of 52 and a 16-byte record, the record would end at 68 and so is not
   fully there. Use *data just on success. Note that alignment comes last here, but third in
   offset_allocate. */
kvo_error_t offset_to_pointer(const conmon_message_body_t *body, size_t len, conmon_msg_offset_t raw_offset,
                              size_t min_data_len, const void **data, uint16_t alignment);
/* There is no destination buffer, so the result is not a private copy: treat it as tied to the
   body, and copy the text if it has to outlive the message. */
kvo_error_t offset_to_string(const conmon_message_body_t *body, size_t len, conmon_msg_offset_t raw_offset,
                             const char **string);

/* Clocking status, reading: the readers are inline, in conmon_morvessa_clocking_read.h (included
 * at the end of this header). These two search or stand for a search. */
const conmon_morvessa_port_status_ext2_t *
conmon_morvessa_port_status_ext2_get_port_at_port_id(const conmon_message_body_t *body, uint16_t port_id);
/* Returns a bare 16-bit state with no error channel, suited to conmon_morvessa_port_state_string. */
uint16_t conmon_morvessa_clocking_status_get_v2_port_state(const conmon_message_body_t *body);

/* Clocking status, writing. Each refuses (returns 0, or len unchanged for the extensions, with
 * null outputs) port counts that would pass the 1448-byte body. */
size_t conmon_morvessa_init_clocking_status(conmon_message_body_t *body, uint16_t num_ports,
                                            conmon_morvessa_port_status_t **ports,
                                            conmon_morvessa_clocking_status_ext_t **ext);
/* len is the size of the message so far and the result is the size to carry on with. As a refusal
   returns len unchanged, test the output pointers for null. The block itself needs 8 bytes plus 16
   per port, so four ports take 72. */
size_t conmon_morvessa_init_clocking_status_ext2(conmon_message_body_t *body, uint16_t total_num_ports,
                                                 size_t len,
                                                 conmon_morvessa_clocking_status_ext2_data_t **ext2_data,
                                                 conmon_morvessa_port_status_ext2_t **ports_ext2);
/* Comes after the ext2 step, whose result is passed in as len. The data needs 60 bytes plus 16 per
   port, 124 for four ports, so a port count that fitted the previous step may still be refused
   here. */
size_t conmon_morvessa_init_clocking_status_ext3(conmon_message_body_t *body, uint16_t total_num_ports,
                                                 size_t ext2_status_offset, size_t len,
                                                 conmon_morvessa_clocking_status_ext3_data_t **ext3,
                                                 conmon_morvessa_port_status_ext3_t **ports_ext3);
/* The source has the same wire-form type as the embedded block, so its multi-byte members must
   already be big-endian when passed in. */
void conmon_morvessa_clocking_status_set_ext3_ptpv2_params(
    conmon_morvessa_clocking_status_ext3_data_t *ext3, const conmon_morvessa_clocking_v2_params_t *params);

/* Clocking control, writing (the setters return the body, the port items the item or null). */
void conmon_morvessa_init_clocking_control(conmon_message_body_t *body, uint32_t congestion_delay_window_us);
/* The message has to be initialised first. Returning the body allows setters to be nested or
   chained; the value is one of the CONMON_MORVESSA_CLOCK_SOURCE_ constants. */
conmon_message_body_t *conmon_morvessa_clocking_control_set_source(conmon_message_body_t *body,
                                                                   uint16_t source);
conmon_message_body_t *conmon_morvessa_clocking_control_set_preferred(conmon_message_body_t *body,
                                                                      kvo_bool_t preferred);
/* Selects the subdomain by index, the form that the control field constants mark as deprecated;
   the name setter is the other way to choose one. */
conmon_message_body_t *conmon_morvessa_clocking_control_set_subdomain(conmon_message_body_t *body,
                                                                      uint16_t index);
/* A name field is 16 bytes wide and may be filled completely, so 16 characters fit without a
   terminator while a 17th has no place. */
conmon_message_body_t *conmon_morvessa_clocking_control_set_subdomain_name(conmon_message_body_t *body,
                                                                           const char *name);
conmon_message_body_t *
conmon_morvessa_clocking_control_set_unicast_delay_requests(conmon_message_body_t *body, kvo_bool_t on);
conmon_message_body_t *
conmon_morvessa_clocking_control_set_multicast_ports_enabled(conmon_message_body_t *body, kvo_bool_t on);
conmon_message_body_t *conmon_morvessa_clocking_control_set_slave_only_enabled(conmon_message_body_t *body,
                                                                               kvo_bool_t on);
/* Versions 1 and 2 have separate enable bits, 8 and 0x10, so switching one leaves the other to its
   own call. */
conmon_message_body_t *
conmon_morvessa_clocking_control_set_version_specific_ports_enabled(conmon_message_body_t *body,
                                                                    uint8_t ptp_version, kvo_bool_t on);
conmon_message_body_t *
conmon_morvessa_clocking_control_set_transport_layer_ports_enabled(conmon_message_body_t *body, uint8_t layer,
                                                                   kvo_bool_t on);
/* Again one bit per PTP version, 0x200 and 0x400, distinct from the older unversioned request bit
   1. */
conmon_message_body_t *conmon_morvessa_clocking_control_set_version_specific_unicast_delay_requests(
    conmon_message_body_t *body, uint8_t ptp_version, kvo_bool_t on);
conmon_message_body_t *conmon_morvessa_clocking_control_set_port_id_enabled(conmon_message_body_t *body,
                                                                            uint16_t port_id, kvo_bool_t on);
conmon_message_body_t *
conmon_morvessa_clocking_control_set_port_unicast_delay_requests(conmon_message_body_t *body,
                                                                 uint16_t port_id, kvo_bool_t on);
conmon_message_body_t *conmon_morvessa_clocking_control_set_priority_mapping(conmon_message_body_t *body,
                                                                             uint8_t v);
conmon_message_body_t *conmon_morvessa_clocking_control_set_preferred_protocol(conmon_message_body_t *body,
                                                                               uint8_t v);
/* In PTP master selection a lower class wins, and it is compared after priority1 but before
   priority2. */
conmon_message_body_t *conmon_morvessa_clocking_control_set_v2_clock_class(conmon_message_body_t *body,
                                                                           uint8_t v);
/* PTP clocks synchronise within one domain, so changing this can detach a device from its current
   master. Zero is a legal choice, not a request to clear the setting. */
conmon_message_body_t *conmon_morvessa_clocking_control_set_v2_domain_number(conmon_message_body_t *body,
                                                                             uint8_t v);
/* Lower numbers win in PTP and this is the first criterion compared: a clock with 127 is preferred
   over one with 128 whatever their classes. */
conmon_message_body_t *conmon_morvessa_clocking_control_set_v2_priority1(conmon_message_body_t *body,
                                                                         uint8_t v);
/* Breaks ties, as it counts in PTP master selection only when priority1 and the clock quality are
   equal. */
conmon_message_body_t *conmon_morvessa_clocking_control_set_v2_priority2(conmon_message_body_t *body,
                                                                         uint8_t v);
/* The argument is inverted relative to the property flag's name: a true value asks for the
   property to be off. */
conmon_message_body_t *conmon_morvessa_clocking_control_disable_tarvoness(conmon_message_body_t *body,
                                                                          kvo_bool_t disable);
/* The body is not const because the returned item is meant to be written. Handle null before use.
   Code that fills in a member directly also has to set its bit in valid_flags, for example 2 for
   the TTL. */
port_v2_control_data_t *conmon_morvessa_clocking_control_get_v2_port_item(conmon_message_body_t *body,
                                                                          uint16_t port_id);
port_v2_control_data_t *
conmon_morvessa_clocking_control_set_v2_port_sync_interval(conmon_message_body_t *body, uint16_t port_id,
                                                           int8_t v);
port_v2_control_data_t *
conmon_morvessa_clocking_control_set_v2_port_announce_interval(conmon_message_body_t *body, uint16_t port_id,
                                                               int8_t v);
port_v2_control_data_t *
conmon_morvessa_clocking_control_set_v2_port_delay_request_interval(conmon_message_body_t *body,
                                                                    uint16_t port_id, int8_t v);
port_v2_control_data_t *
conmon_morvessa_clocking_control_set_v2_port_peer_delay_interval(conmon_message_body_t *body,
                                                                 uint16_t port_id, int8_t v);
port_v2_control_data_t *
conmon_morvessa_clocking_control_set_v2_port_delay_mechanism(conmon_message_body_t *body, uint16_t port_id,
                                                             uint8_t v);
/* From the v2 port setters on, the result is the port item and not the body, so these calls cannot
   be chained like the earlier ones; null is the sign that the setting was not made. */
port_v2_control_data_t *conmon_morvessa_clocking_control_set_port_ttl(conmon_message_body_t *body,
                                                                      uint16_t port_id, uint8_t v);
port_v2_control_data_t *conmon_morvessa_clocking_control_set_port_slave_only(conmon_message_body_t *body,
                                                                             uint16_t port_id, kvo_bool_t on);
/* Ask for the size after the last setter, as port items make the length of the message variable. */
size_t conmon_morvessa_clocking_control_get_size(const conmon_message_body_t *body);

/* Clocking control, reading. */
uint16_t conmon_morvessa_clocking_control_get_valid_fields(const conmon_message_body_t *body);
/* A separate word from the valid fields. Consult it before trusting a false answer from the on/off
   getters below. */
uint16_t conmon_morvessa_clocking_control_get_valid_flags(const conmon_message_body_t *body);
/* The error result keeps a missing source apart from source 0, which is the internal clock. Read
   *value just when the call succeeds. */
kvo_error_t conmon_morvessa_clocking_control_get_clock_source(const conmon_message_body_t *body,
                                                              uint16_t *value);
kvo_error_t conmon_morvessa_clocking_control_get_clock_preferred(const conmon_message_body_t *body,
                                                                 kvo_bool_t *value);
kvo_error_t conmon_morvessa_clocking_control_get_subdomain(const conmon_message_body_t *body,
                                                           uint16_t *value);
/* The caller supplies the 17-byte buffer, which must stay in scope as long as the returned text is
   used. */
const char *conmon_morvessa_clocking_control_get_subdomain_name(const conmon_message_body_t *body,
                                                                conmon_morvessa_subdomain_name_buf_t buf);
/* Returns a bare truth value, so false alone does not show whether the sender asked for off or
   left the setting out. The getters that return an error code can express that difference. */
kvo_bool_t conmon_morvessa_clocking_control_get_unicast_delay_requests(const conmon_message_body_t *body);
kvo_bool_t conmon_morvessa_clocking_control_get_multicast_ports_enabled(const conmon_message_body_t *body);
kvo_bool_t conmon_morvessa_clocking_control_get_slave_only_enabled(const conmon_message_body_t *body);
kvo_error_t
conmon_morvessa_clocking_control_get_version_specific_ports_enabled(const conmon_message_body_t *body,
                                                                    uint8_t ptp_version, kvo_bool_t *value);
kvo_error_t
conmon_morvessa_clocking_control_get_transport_layer_ports_enabled(const conmon_message_body_t *body,
                                                                   uint8_t layer, kvo_bool_t *value);
kvo_error_t conmon_morvessa_clocking_control_get_version_specific_unicast_delay_requests(
    const conmon_message_body_t *body, uint8_t ptp_version, kvo_bool_t *value);
/* Gives two results: the enable state and, through port_id, the single port it applies to.
   Settings for several ports travel in the per-port items, which have their own ids. */
kvo_bool_t conmon_morvessa_clocking_control_get_port_id_enabled(const conmon_message_body_t *body,
                                                                uint16_t *port_id);
kvo_bool_t conmon_morvessa_clocking_control_get_port_unicast_delay_requests(const conmon_message_body_t *body,
                                                                            uint16_t *port_id);

/* Lock status. */
kvo_bool_t conmon_morvessa_get_lock_status(const conmon_message_body_t *body);
conmon_lock_reset_state_t conmon_morvessa_get_lock_reset_status(const conmon_message_body_t *body);
kvo_bool_t conmon_morvessa_get_enrol_status(const conmon_message_body_t *body);
uint16_t conmon_morvessa_get_lock_reset_num_uuids(const conmon_message_body_t *body);
/* The id size comes from the message, so callers should not assume 6 or 8 bytes when copying or
   comparing. */
uint16_t conmon_morvessa_get_lock_reset_uuid_size(const conmon_message_body_t *body);
/* The index starts at zero and belongs below the reported number of ids. The pointer carries no
   length, so take the size from conmon_morvessa_get_lock_reset_uuid_size. */
const uint8_t *conmon_morvessa_get_lock_reset_uuid_at_index(const conmon_message_body_t *body,
                                                            uint16_t index);
kvo_bool_t conmon_morvessa_is_reboot_required(const conmon_message_body_t *body);

/* Text forms: the table text, or "unknown". */
const char *conmon_morvessa_port_state_string(uint16_t state);
const char *conmon_morvessa_clock_state_string(uint16_t state);
const char *conmon_morvessa_servo_state_string(uint16_t state);
/* INVALID lies within the table, so it gets that entry's text; the fallback is for values from 12
   upward. */
const char *conmon_morvessa_clock_source_string(uint16_t source);
/* len is the full size of buf, including room for the terminator. */
char *conmon_morvessa_model_id_to_string(const conmon_morvessa_model_id_t *id, char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#include "conmon_morvessa_clocking_read.h"

#endif
