/* Routing model: the in-memory picture of one remote device's channels, labels and flows, sized
 * once from the device's limits and preallocated per media type. */
#ifndef ZRM_MODEL_H
#define ZRM_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_sockaddr.h"
#include "tarvo_media.h"
#include "tarvo_media_status.h"
#include "tarvo_names.h"
#include "tarvo_routing_types.h"
#include "tarvo_sdp.h"
#include "zrm_idset.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Spare records per media type beyond the limit; spares never appear in the combined arrays. */
#define ZRM_EXTRA_RX_FLOWS 1
#define ZRM_EXTRA_RX_CHANNELS 0
#define ZRM_EXTRA_TX_CHANNELS 0
#define ZRM_EXTRA_TX_FLOWS 0
#define ZRM_EXTRA_TX_LABELS 0

/* Length of the media arrays below. Their index is the media type minus TARVO_MEDIA__AUDIO, so a
   type outside the three must be rejected before it is used as an index. */
#define ZRM_NUM_MEDIA_TYPES 3

/* Declared ahead of their bodies because handles, slots and sides point at records defined further
   down, and the records point back at their side. */
typedef struct zrm_device zrm_device_t;
typedef struct zrm_tx zrm_tx_t;
typedef struct zrm_rx zrm_rx_t;
typedef struct zrm_txchannel zrm_txchannel_t;
typedef struct zrm_txlabel zrm_txlabel_t;
typedef struct zrm_txflow zrm_txflow_t;
typedef struct zrm_rxchannel zrm_rxchannel_t;
typedef struct zrm_rxflow zrm_rxflow_t;

/* Record sizes are run-time values, so code that walks a block of records must step by the size
   given here and not by sizeof, which may differ. */
typedef struct zrm_struct_sizes {
    size_t txchannel_size;
    size_t txlabel_size;
    size_t txflow_slot_size;
    size_t txflow_interface_size;
    size_t txflow_size;
    size_t rxchannel_interface_size;
    size_t rxchannel_size;
    size_t rxflow_slot_size;
    size_t rxflow_interface_size;
    size_t rxflow_size;
    size_t tx_size;
    size_t rx_size;
    size_t device_size;
    size_t display_group_size;
} zrm_struct_sizes_t;

typedef struct zrm_txsettings {
    uint16_t num_channels;
    uint16_t num_labels;
    uint16_t num_flows;
    /* Bound for one flow, not for the whole side: 32 flows of 8 slots need 256 slot records. */
    uint16_t max_flow_slots;
    uint16_t max_channel_labels;
} zrm_txsettings_t;

typedef struct zrm_rxsettings {
    uint16_t max_flow_slots;
    uint16_t num_channels;
    uint16_t num_flows;
    uint16_t channel_format_list_length;
} zrm_rxsettings_t;

/* One shape for two uses: the limits that size the memory and the capabilities that are updated
   later. */
typedef struct zrm_settings {
    uint16_t num_interfaces;
    zrm_txsettings_t tx;
    zrm_rxsettings_t rx;
} zrm_settings_t;

/* media[] is indexed by media type minus TARVO_MEDIA__AUDIO. */
typedef struct zrm_media_settings {
    /* Stored apart from media[], so a change to one media entry does not show here until this is
       recomputed. */
    zrm_settings_t all;
    zrm_settings_t media[ZRM_NUM_MEDIA_TYPES];
} zrm_media_settings_t;

typedef struct zrm_resource_identity {
    tarvo_id_t id; /* 1-based in the combined array, 0 while inactive */
    tarvo_media_type_t media_type;
    /* Differs from id as soon as a second media type is active: if two audio channels precede the
       first video channel in the combined array, that video channel has id 3 and media_id 1. */
    tarvo_id_t media_id; /* 1-based within the media type, fixed at allocation */
    tarvo_id_t type_tag;
    tarvo_id_t display_group_id;
    /* Do not test with tarvo_name_equals before applying a new name: it ignores case, so a rename
       from "Mic" to "mic" would be lost. */
    tarvo_name_t configured_name;
    tarvo_name_t default_name;
} zrm_resource_identity_t;

/* Must stay the first member of the transmit records, and identity the first member here, because
   handles rely on that layout. */
typedef struct zrm_txresource {
    zrm_resource_identity_t identity;
    zrm_tx_t *tx;
} zrm_txresource_t;

typedef struct zrm_rxresource {
    zrm_resource_identity_t identity;
    zrm_rx_t *rx;
} zrm_rxresource_t;

/* Carries no tag, so the holder must know which kind of record it has. The identity member works
   for channels, flows and labels alike, because each record starts with its resource and each
   resource with its identity; a member placed before either would break that. */
typedef union zrm_resource_handle {
    void *ptr;
    zrm_resource_identity_t *identity;
    zrm_txchannel_t *txchannel;
    zrm_rxchannel_t *rxchannel;
    zrm_txflow_t *txflow;
    zrm_rxflow_t *rxflow;
    zrm_txlabel_t *txlabel;
} zrm_resource_handle_t;

/* limit and extra describe what was allocated, curr what is in use. With limit 32, extra 1 and
   curr 10 there are 33 records, and a loop over the active ones stops at 10. */
typedef struct zrm_resource_handle_array {
    uint16_t limit;
    uint16_t curr;
    uint16_t extra;
    zrm_resource_handle_t *r;
} zrm_resource_handle_array_t;

typedef struct zrm_resource_handle_media_array {
    zrm_resource_handle_array_t a;
    zrm_resource_handle_t *first;
    struct {
        /* The buffer is untyped, so a record's address is computed in bytes: with 200-byte
           elements, the record at index 3 starts 600 bytes in. */
        size_t elem_size;
        void *buffer;
    } buf;
} zrm_resource_handle_media_array_t;

typedef struct zrm_resource_by_media {
    zrm_resource_handle_array_t full;
    /* Two names for the same storage with the same element type; a write through media[] is seen
       through types[]. */
    union {
        zrm_resource_handle_media_array_t media[ZRM_NUM_MEDIA_TYPES];
        zrm_resource_handle_media_array_t types[ZRM_NUM_MEDIA_TYPES];
    };
    kvo_bool_t dirty;
} zrm_resource_by_media_t;

typedef struct zrm_display_group {
    tarvo_id_t group_id;
    tarvo_name_t group_name;
} zrm_display_group_t;

typedef struct zrm_media_status {
    tarvo_extstatus_t ext;
    tarvo_media_processing_status_t proc;
    tarvo_encryption_scheme_t encrypt;
} zrm_media_status_t;

typedef enum zrm_interface_status {
    ZRM_INTERFACE_STATUS_NONE = 0,
    ZRM_INTERFACE_STATUS_ACTIVE = 1,
    ZRM_INTERFACE_STATUS_INACTIVE = 2,
    ZRM_INTERFACE_STATUS_BAD_ADDRESS = 3,
    ZRM_INTERFACE_STATUS_QOS = 4,
    ZRM_INTERFACE_STATUS_INVALID = 5,
    ZRM_INTERFACE_STATUS_PENDING = 6
} zrm_interface_status_e;
/* Keeps the status to one byte in the records, where the enum itself may take the size of an int.
   The values 0 to 6 fit. */
typedef uint8_t zrm_interface_status_t;

/* Shared by receive and transmit flows; a flow reaches its entries through an array of pointers,
   not an array of these structs. */
typedef struct zrm_xflow_interface {
    kvo_sockaddr_t address;
    zrm_interface_status_t status;
    tarvo_flow_data_status_t data_status;
} zrm_xflow_interface_t;

typedef struct zrm_rxchannel_interface {
    zrm_interface_status_t status;
} zrm_rxchannel_interface_t;

/* A transmit slot is fed by a single channel. The receive slot below holds a set of ids instead,
   since several receive channels can take their audio or other media from the same slot. */
typedef struct zrm_txflow_slot {
    zrm_txchannel_t *channel;
} zrm_txflow_slot_t;

typedef struct zrm_rxflow_slot {
    zrm_idset_t channel_ids;
} zrm_rxflow_slot_t;

/* ---- device, sides ---- */

struct zrm_tx {
    zrm_device_t *device;
    tarvo_fpp_t fpp;
    /* 32 bits of nanoseconds end at about 4.29 seconds, so a longer latency must be clamped or
       refused before it is converted. 5 ms is stored as 5000000. */
    tarvo_latency_ns_t static_latency_ns;
    tarvo_latency_ns_t error_latency_ns;
    zrm_resource_handle_array_t *channels;
    zrm_resource_handle_array_t *labels;
    zrm_resource_handle_array_t *flows;
    zrm_resource_by_media_t media_channels;
    zrm_resource_by_media_t media_flows;
    zrm_resource_by_media_t media_labels;
    /* Same type as a flow's txchannels.slots, so a flow can use a run of this array. With runs of
       8 slots, the third flow's run starts at entry 16. */
    zrm_txflow_slot_t **flow_slots;
    zrm_xflow_interface_t **flow_interfaces;
};

struct zrm_rx {
    zrm_device_t *device;
    tarvo_fpp_t requested_fpp;
    tarvo_fpp_t default_rtp_fpp;
    tarvo_latency_ns_t goal_latency_ns;
    tarvo_latency_ns_t rtp_latency_ns;
    zrm_resource_handle_array_t *channels;
    zrm_resource_handle_array_t *flows;
    zrm_resource_by_media_t media_channels;
    zrm_resource_by_media_t media_flows;
    zrm_rxchannel_interface_t **channel_interfaces;
    zrm_rxflow_slot_t **flow_slots;
    zrm_xflow_interface_t **flow_interfaces;
    /* Raw bytes, unlike the pointer arrays above. An id set can sit on memory it does not own,
       because zrm_idset_initialise allocates a bitmap only when it is given none. */
    uint8_t *flow_slot_ids_buffer;
};

struct zrm_device {
    zrm_struct_sizes_t sizes;
    zrm_media_settings_t limits;
    /* Can be updated after the memory was sized, so limits, not these values, tell how many
       records exist. */
    zrm_media_settings_t capabilities;
    kvo_bool_t dirty;
    tarvo_name_t name;
    tarvo_name_t default_name;
    tarvo_clock_subdomain_name_t clock_subdomain_name;
    tarvo_clock_domain_v2_t clock_domain_v2;
    tarvo_clock_grandmaster_uuid_t grandmaster_uuid;
    zrm_tx_t *tx;
    zrm_rx_t *rx;
    struct {
        uint16_t limit;
        uint16_t curr;
        /* An array of pointers with room for limit entries. zrm_display_group_at_index checks
           against that limit, not against curr, so a group it returns may be one not in use. */
        zrm_display_group_t **display_groups;
    } display_groups;
    /* Pool blocks under the pointer arrays of the sides. */
    struct {
        /* Each block backs many records, so a single record inside it cannot be freed; only the
           start of the block can. */
        void *rxflow_interfaces;
        void *rxflow_slots;
        void *rxchannel_interfaces;
        void *txflow_interfaces;
        void *txflow_slots;
        void *display_groups;
    } pools;
    /* Ends the sizing phase: zrm_device_new comes first, then the limits per media type and for
       display groups, then zrm_device__limits_done. Limits above ZRM_DEVICE_MAX_BYTES are refused
       before anything is allocated. */
    kvo_bool_t limits_done;
};

/* ---- receive records ---- */

typedef uint16_t zrm_rxchannel_field_flags_t;
/* Masks, to be combined with OR. They use 14 of the type's 16 bits, which leaves 0x4000 and 0x8000
   for new fields. */
enum {
    ZRM_RXCHANNEL_FIELD_FLAG_NAME = 0x1,
    ZRM_RXCHANNEL_FIELD_FLAG_MUTED = 0x2,
    ZRM_RXCHANNEL_FIELD_FLAG_DISABLED = 0x4,
    ZRM_RXCHANNEL_FIELD_FLAG_SUBSCRIBED_CHANNEL = 0x8,
    ZRM_RXCHANNEL_FIELD_FLAG_SUBSCRIBED_DEVICE = 0x10,
    ZRM_RXCHANNEL_FIELD_FLAG_FLOW = 0x20,
    ZRM_RXCHANNEL_FIELD_FLAG_FLOW_SLOT_ID = 0x40,
    ZRM_RXCHANNEL_FIELD_FLAG_STATUS = 0x80,
    ZRM_RXCHANNEL_FIELD_FLAG_NUM_INTERFACES = 0x100,
    ZRM_RXCHANNEL_FIELD_FLAG_INTERFACE_STATUS = 0x200,
    ZRM_RXCHANNEL_FIELD_FLAG_DBU = 0x400,
    ZRM_RXCHANNEL_FIELD_FLAG_TRANSPORT_PROTO = 0x800,
    ZRM_RXCHANNEL_FIELD_FLAG_MEDIA_STATUS = 0x1000,
    ZRM_RXCHANNEL_FIELD_FLAG_FLOW_LOCAL_HANDLE = 0x2000
};

typedef uint16_t zrm_rxchannel_capability_flags_t;
enum {
    ZRM_RXCHANNEL_CAP_FLAG_SUBSCRIBE_SELF = 1,
    ZRM_RXCHANNEL_CAP_FLAG_DBU = 2,
    ZRM_RXCHANNEL_CAP_FLAG_NAME_RDONLY = 4
};

typedef uint16_t zrm_rxchannel_config_flags_t;
enum {
    ZRM_RXCHANNEL_CONFIG_FLAG_MUTED = 1,
    ZRM_RXCHANNEL_CONFIG_FLAG_DISABLED = 2
};

typedef uint16_t zrm_rxchannel_status_flags_t;
enum {
    ZRM_RXCHANNEL_STATUS_FLAG_READONLY = 1
};

struct zrm_rxchannel {
    zrm_rxresource_t r;
    tarvo_id_t type_tag;
    /* Uses the field masks above: name and reference level together are 0x1 | 0x400 = 0x401. */
    zrm_rxchannel_field_flags_t manual_flags;
    zrm_rxchannel_capability_flags_t cap_flags;
    zrm_rxchannel_config_flags_t config_flags;
    zrm_rxchannel_status_flags_t status_flags;
    zrm_rxflow_t *flow;
    /* Slot ids count from 1 and the slot arrays from 0, so id 3 is entry 2. Test for 0, which
       means none, before subtracting. */
    uint16_t flow_slot_id;
    tarvo_name_t subscribed_channel;
    tarvo_name_t subscribed_device;
    tarvo_rxstatus_t status;
    zrm_media_status_t media_status;
    tarvo_encryption_scheme_t encryption_scheme;
    tarvo_media_transport_t transports;
    uint16_t num_interfaces;
    zrm_rxchannel_interface_t **interfaces;
    kvo_bool_t flowsub_schedule_remove;
    tarvo_media_format_t formats;
    tarvo_media_format_list_t format_options;
    struct {
        /* 0 is a real level, so absence is expressed by TARVO_DBU_UNSET and not by zero. */
        tarvo_dbu_t dbu;
    } audio;
    tarvo_media_flow_group_local_handle_t flow_handle;
};

typedef enum zrm_rxflow_mode {
    ZRM_RXFLOW_MODE_NONE = 0,
    ZRM_RXFLOW_MODE_INVALID = 1,
    ZRM_RXFLOW_MODE_ADHOC = 2,
    ZRM_RXFLOW_MODE_MANUAL = 3,
    ZRM_RXFLOW_MODE_TEMPLATE_STATIC = 4,
    ZRM_RXFLOW_MODE_TEMPLATE_DYNAMIC = 5,
    ZRM_RXFLOW_MODE_ADHOC_STATIC = 6,
    ZRM_RXFLOW_MODE_ADHOC_DYNAMIC = 7
} zrm_rxflow_mode_t;

typedef uint16_t zrm_rxflow_config_flags_t;
enum {
    ZRM_RXFLOW_CONFIG_FLAG_PERSIST = 1,
    ZRM_RXFLOW_CONFIG_FLAG_FLOWSUB = 2
};

/* Needs 32 bits: the masks from FLOWSUB upwards lie above 0xffff and would be lost in a 16-bit
   variable such as the one used for channel field flags. */
typedef uint32_t zrm_rxflow_field_flags_t;
enum {
    ZRM_RXFLOW_FIELD_FLAG_PERSIST = 0x1,
    ZRM_RXFLOW_FIELD_FLAG_NAME = 0x2,
    ZRM_RXFLOW_FIELD_FLAG_FORMAT_SRATE = 0x4,
    ZRM_RXFLOW_FIELD_FLAG_FORMAT_ENC = 0x8,
    ZRM_RXFLOW_FIELD_FLAG_REQUESTED_FPP = 0x10,
    ZRM_RXFLOW_FIELD_FLAG_LATENCY = 0x20,
    ZRM_RXFLOW_FIELD_FLAG_TX_DEVICE = 0x40,
    ZRM_RXFLOW_FIELD_FLAG_TX_FLOW = 0x80,
    ZRM_RXFLOW_FIELD_FLAG_NUM_SLOTS = 0x100,
    ZRM_RXFLOW_FIELD_FLAG_NUM_INTERFACES = 0x200,
    ZRM_RXFLOW_FIELD_FLAG_CHANNELS = 0x400,
    ZRM_RXFLOW_FIELD_FLAG_ADDRESSES = 0x800,
    ZRM_RXFLOW_FIELD_FLAG_ACTUAL_FPP = 0x1000,
    ZRM_RXFLOW_FIELD_FLAG_INTERFACE_STATUS = 0x2000,
    ZRM_RXFLOW_FIELD_FLAG_STATUS = 0x4000,
    ZRM_RXFLOW_FIELD_FLAG_TRANSPORT_PROTO = 0x8000,
    ZRM_RXFLOW_FIELD_FLAG_FLOWSUB = 0x10000,
    ZRM_RXFLOW_FIELD_FLAG_AES67_CLOCK_OFFSET = 0x20000,
    ZRM_RXFLOW_FIELD_FLAG_AES67_SDP_ID = 0x40000,
    ZRM_RXFLOW_FIELD_FLAG_HDCP_TOKEN = 0x80000,
    ZRM_RXFLOW_FIELD_FLAG_FLOW_ID = 0x100000
};
/* The 21 field bits make 0x1fffff; this mask leaves out 0x87000, which is ACTUAL_FPP,
   INTERFACE_STATUS, STATUS and HDCP_TOKEN. A new field flag is not part of it until the constant
   is changed. */
#define ZRM_RXFLOW_FIELD_FLAGS_CONFIG 0x178fffu

typedef struct zrm_rxflow_compare_filter {
    zrm_rxflow_field_flags_t include_mask;
    zrm_rxflow_field_flags_t exclude_mask;
    kvo_bool_t quick_fail;
} zrm_rxflow_compare_filter_t;

struct zrm_rxflow {
    zrm_rxresource_t r;
    tarvo_id_t type_tag;
    zrm_rxflow_mode_t mode;
    zrm_rxflow_config_flags_t config_flags;
    zrm_rxflow_field_flags_t manual_flags;
    tarvo_latency_ns_t latency_ns;
    uint32_t session_id;
    tarvo_name_t tx_device;
    tarvo_name_t tx_flow;
    uint16_t num_interfaces;
    uint16_t max_interfaces; /* interface records behind `interfaces` */
    zrm_xflow_interface_t **interfaces;
    tarvo_rxstatus_t status;
    zrm_media_status_t media_status;
    tarvo_media_format_t format;
    struct {
        zrm_rxflow_slot_t **slots;
        /* Must not exceed max_slots, since slots has no entries for this flow beyond that. */
        uint16_t num_slots;
        uint16_t max_slots;
    } rxchannels;
    /* Both arms share memory and nothing here says which one is valid; r.identity.media_type has
       to decide. Writing hdcp_token on an audio flow would overwrite requested_fpp and actual_fpp,
       which occupy the same four bytes. */
    union {
        struct {
            tarvo_fpp_t requested_fpp;
            tarvo_fpp_t actual_fpp;
            tarvo_flow_transport_info_t tarvo_transport;
        } audio;
        struct {
            uint32_t hdcp_token;
            kvo_sockaddr_t transport_peer_addr;
        } video;
    };
    tarvo_id_t qtpv3_flow_id;
    tarvo_encryption_scheme_t encryption_scheme;
    tarvo_secure_flow_group_name_t flow_group_name;
    tarvo_media_flow_group_local_handle_t flow_group_local_handle;
};

typedef struct zrm_rxflow_buffers {
    zrm_rxflow_t *flow;
    struct {
        zrm_rxflow_slot_t *buf;
        /* A flow holds pointers to slots rather than the slots themselves, so a contiguous block
           of slots needs this second array, one pointer per slot, before a flow can use it. The
           interfaces below follow the same pattern. */
        zrm_rxflow_slot_t **refs;
    } slots;
    uint8_t *slot_channel_ids;
    struct {
        zrm_xflow_interface_t *buf;
        zrm_xflow_interface_t **refs;
    } interfaces;
} zrm_rxflow_buffers_t;

/* A flow together with the bookkeeping for its buffers. Copying it by assignment copies the
   pointers too, so the copy would still refer to the original's slots and interfaces. */
typedef struct zrm_rxflow_memory {
    zrm_rxflow_t flow;
    zrm_rxflow_buffers_t buffers;
} zrm_rxflow_memory_t;

/* ---- transmit records ---- */

typedef uint16_t zrm_txchannel_capability_flags_t;
/* Bit positions, not masks, unlike the receive capabilities: reference level is 1 << 0 = 1 here
   but 2 there, and read-only name is 1 << 1 = 2 here but 4 there. The two sets cannot be
   exchanged. */
enum {
    ZRM_TXCHANNEL_CAP_INDEX_DBU = 0,
    ZRM_TXCHANNEL_CAP_INDEX_NAME_RDONLY = 1
};

typedef uint16_t zrm_txchannel_config_flags_t;
enum {
    ZRM_TXCHANNEL_CONFIG_FLAG_ENABLED = 0x1,
    ZRM_TXCHANNEL_CONFIG_FLAG_ADVERTISE = 0x2,
    ZRM_TXCHANNEL_CONFIG_FLAG_MUTED = 0x4,
    ZRM_TXCHANNEL_CONFIG_FLAG_NAME = 0x8,
    ZRM_TXCHANNEL_CONFIG_FLAG_FORMAT = 0x10,
    ZRM_TXCHANNEL_CONFIG_FLAG_ENCRYPTED = 0x20
};

typedef uint16_t zrm_txchannel_status_flags_t;
enum {
    ZRM_TXCHANNEL_STATUS_FLAG_ADVERTISED = 1,
    ZRM_TXCHANNEL_STATUS_FLAG_READONLY = 2
};

struct zrm_txchannel {
    zrm_txresource_t r;
    tarvo_id_t type_tag;
    tarvo_id_t group_id;
    zrm_txchannel_capability_flags_t cap_flags;
    zrm_txchannel_config_flags_t config_flags;
    zrm_txchannel_status_flags_t status_flags;
    zrm_media_status_t media_status;
    tarvo_encryption_scheme_t encryption_scheme;
    tarvo_media_transport_t transports;
    tarvo_media_format_t formats;
    struct {
        tarvo_dbu_t dbu;
    } audio;
};

struct zrm_txlabel {
    zrm_txresource_t r;
    /* Several labels may point at the same channel, up to max_channel_labels. */
    zrm_txchannel_t *channel;
};

/* Bit positions for zrm_txflow_field_flags_t, where receive flows define masks: SESSION_ID is 1 <<
   15 = 0x8000. Using an index directly as a mask would test the wrong bits. */
enum {
    ZRM_TXFLOW_FIELD_INDEX_NUM_SLOTS = 0,
    ZRM_TXFLOW_FIELD_INDEX_NUM_INTERFACES = 1,
    ZRM_TXFLOW_FIELD_INDEX_SAMPLE_RATE = 2,
    ZRM_TXFLOW_FIELD_INDEX_ENCODING = 3,
    /* Shares position 3 with ENCODING, so a flag word cannot tell the two apart. */
    ZRM_TXFLOW_FIELD_INDEX_FORMAT = 3,
    ZRM_TXFLOW_FIELD_INDEX_LATENCY = 4,
    ZRM_TXFLOW_FIELD_INDEX_FPP = 5,
    ZRM_TXFLOW_FIELD_INDEX_NAME = 6,
    ZRM_TXFLOW_FIELD_INDEX_RX_DEVICE = 7,
    ZRM_TXFLOW_FIELD_INDEX_RX_FLOW = 8,
    ZRM_TXFLOW_FIELD_INDEX_CHANNELS = 9,
    ZRM_TXFLOW_FIELD_INDEX_ADDRESSES = 10,
    ZRM_TXFLOW_FIELD_INDEX_INTERFACE_STATUS = 11,
    ZRM_TXFLOW_FIELD_INDEX_TRANSPORT_PROTO = 12,
    ZRM_TXFLOW_FIELD_INDEX_AES67_SESSION_ID = 13,
    ZRM_TXFLOW_FIELD_INDEX_AES67_MEDIA_CLOCK = 14,
    ZRM_TXFLOW_FIELD_INDEX_SESSION_ID = 15,
    ZRM_TXFLOW_FIELD_INDEX_FLOW_ID = 16,
    ZRM_TXFLOW_FIELD_INDEX_FLOW_KEY_GROUP = 17,
    ZRM_TXFLOW_FIELD_INDEX_FLOW_GROUP_HANDLE = 18,
    ZRM_TXFLOW_FIELD_INDEX_QTPV3_FLOW_ID = 19,
    /* One above the last position, not the number of names, as two names share a position. It must
       stay at or below 32 for the flag word to hold them. */
    ZRM_TXFLOW_FIELD_COUNT = 20
};
typedef uint32_t zrm_txflow_field_flags_t;

/* Wrapped in a struct, so the compiler rejects mixing it up with the plain integer field and
   status flags. */
typedef struct zrm_txflow_config_flags {
    uint32_t config;
} zrm_txflow_config_flags_t;
enum {
    ZRM_TXFLOW_CONFIG_FLAG_ADVERTISE = 1,
    ZRM_TXFLOW_CONFIG_FLAG_PERSIST = 2,
    ZRM_TXFLOW_CONFIG_FLAG_HDCP_ENCRYPTED = 4,
    ZRM_TXFLOW_CONFIG_FLAG_QTPv3_ENCRYPTED = 8,
    /* The OR of the four flags above, 1 + 2 + 4 + 8; a new flag has to be added here as well. */
    ZRM_TXFLOW_CONFIG_FLAGS_ALL = 0xf
};

typedef uint32_t zrm_txflow_status_flags_t;
enum {
    ZRM_TXFLOW_STATUS_FLAG_ADVERTISED = 1,
    ZRM_TXFLOW_STATUS_FLAG_READONLY = 2
};

struct zrm_txflow {
    zrm_txresource_t r;
    tarvo_id_t type_tag;
    zrm_txflow_field_flags_t manual_flags;
    zrm_txflow_config_flags_t config_flags;
    zrm_txflow_status_flags_t status_flags;
    zrm_xflow_interface_t **interfaces;
    uint16_t num_interfaces;
    uint16_t max_interfaces; /* interface records behind `interfaces` */
    tarvo_name_t rx_device;
    tarvo_name_t rx_flow;
    tarvo_latency_ns_t latency_ns;
    uint32_t session_id;
    zrm_media_status_t media_status;
    tarvo_media_format_t format;
    struct {
        zrm_txflow_slot_t **slots;
        uint16_t num_slots;
        uint16_t max_slots; /* slot records behind `slots` */
    } txchannels;
    /* Overlapping arms, as in the receive flow: token16 and fpp occupy the same two bytes, so
       check the media type before reading either. */
    union {
        struct {
            tarvo_fpp_t fpp;
            tarvo_flow_transport_info_t tarvo_transport;
        } audio;
        struct {
            uint16_t token16;
        } video;
    };
    tarvo_id_t qtpv3_flow_id;
    tarvo_encryption_scheme_t encryption_scheme;
    tarvo_secure_flow_group_name_t flow_group_name;
};

#ifdef __cplusplus
}
#endif

#endif
