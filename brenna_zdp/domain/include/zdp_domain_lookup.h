/* Domain lookup payloads: device and SDP lookup registrations with the domain manager, their
 * deregistration, and the updates that carry one device record or SDP record each. */
#ifndef ZDP_DOMAIN_LOOKUP_H
#define ZDP_DOMAIN_LOOKUP_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_sockaddr.h"
#include "tarvo_domain_uuid.h"
#include "tarvo_ids.h"
#include "tarvo_names.h"
#include "zdp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the payloads through which one side registers a device or SDP lookup, the other streams
   back updates, and the first side finally deregisters. A caller fills a host struct and hands it
   to a write function, and the matching read function turns a received message into the same kind
   of struct. The lookup id ties these steps together: it is in both query structs, in both update
   structs, and is the one value a deregistration carries. An update holds at most one record plus
   a completion mark, so results for one lookup may be spread over several messages. */
typedef uint32_t zdp_domain_lookup_id_t;

/* The raw types are plain byte arrays, so they have no padding and no alignment need, and sizeof
   gives the exact size, here 32. Multi-byte fields inside them have to be loaded and stored by
   byte offset, not through a struct member. */
typedef struct zdp_domain_raw_device_lookup_query_payload {
    uint8_t raw[32];
} zdp_domain_raw_device_lookup_query_payload_t;
typedef struct zdp_domain_raw_sdp_lookup_query_payload {
    uint8_t raw[28];
} zdp_domain_raw_sdp_lookup_query_payload_t;
typedef struct zdp_domain_raw_lookup_update_payload {
    uint8_t raw[24];
} zdp_domain_raw_lookup_update_payload_t;
typedef struct zdp_domain_raw_lookup_device_payload {
    uint8_t raw[8];
} zdp_domain_raw_lookup_device_payload_t;
typedef struct zdp_domain_raw_lookup_device_info {
    uint8_t raw[20];
} zdp_domain_raw_lookup_device_info_t;
typedef struct zdp_domain_raw_lookup_device_advert {
    uint8_t raw[12];
} zdp_domain_raw_lookup_device_advert_t;
typedef struct zdp_domain_raw_lookup_sdp_payload {
    uint8_t raw[6];
} zdp_domain_raw_lookup_sdp_payload_t;
/* Four bytes are just enough for one zdp_domain_lookup_id_t, which is a uint32_t. */
#define ZDP_DOMAIN_LOOKUP_DEREGISTER_PAYLOAD_SIZE 4

/* Each value is a separate bit, so filters combine by OR: a manufacturer filter with a device mode
   filter gives 1 | 4 = 5. */
enum {
    ZDP_DOMAIN_RAW_DEVICE_LOOKUP_QUERY__FIELD_FLAG__HAS_MANF_FILTER = 1,
    ZDP_DOMAIN_RAW_DEVICE_LOOKUP_QUERY__FIELD_FLAG__HAS_DEVICE_NAME_FILTER = 2,
    ZDP_DOMAIN_RAW_DEVICE_LOOKUP_QUERY__FIELD_FLAG__HAS_DEVICE_MODE_FILTER = 4
};
/* These are bits and not consecutive mode numbers, so a filter can name both modes at once as 3. */
enum {
    ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_DEVICE_MODE_FLAG__DOMAIN = 1,
    ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_DEVICE_MODE_FLAG__DIRECT = 2
};
enum {
    ZDP_DOMAIN_RAW_SDP_LOOKUP_QUERY__FIELD_FLAG__HAS_TYPE = 1
};
/* The raw type for SDP is 0 while the host constant ZDP_DOMAIN_LOOKUP_TYPE_SDP is 1. The two must
   be translated, never copied across. As 0 is a real type here, only the HAS_TYPE flag can tell a
   given type from a missing one. */
enum {
    ZDP_DOMAIN_RAW_SDP_LOOKUP_QUERY__TYPE_SDP = 0
};
/* Completion is a bit of its own, independent of the record bits: 3 stands for a device record
   that also ends the query, and 1 for an end without a record. */
enum {
    ZDP_DOMAIN_RAW_LOOKUP_UPDATE__FLAG__QUERY_COMPLETED = 1,
    ZDP_DOMAIN_RAW_LOOKUP_UPDATE__FLAG__HAS_DEVICE_RECORD = 2,
    ZDP_DOMAIN_RAW_LOOKUP_UPDATE__FLAG__HAS_SDP_RECORD = 4
};
enum {
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE__FLAG__HAS_DEVICE_INFO = 1,
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE__FLAG__HAS_ADVERTS = 2
};
/* One bit per optional field, so any mix can be expressed: 0x60 marks both inaddr fields and
   nothing else. */
enum {
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_DEFAULT_NAME = 0x1,
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_MANUFACTURER = 0x2,
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_MODEL_ID = 0x4,
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_DOMAIN_ADDR = 0x8,
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_DEVICE_MODE = 0x10,
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_INADDR_0 = 0x20,
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__FIELD_FLAG__HAS_INADDR_1 = 0x40
};
/* The mask keeps the low four bits, which is room for the modes above it. A stored 0x12, for
   example, masks to 2, the legacy mode. */
enum {
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__DEVICE_MODE_NONE = 0,
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__DEVICE_MODE_MANAGED = 1,
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__DEVICE_MODE_LEGACY = 2,
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE_INFO__DEVICE_MODE_MASK = 0xf
};
enum {
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE_ADVERT__FLAG__HAS_ADVERT_TYPE = 1,
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE_ADVERT__FLAG__HAS_TXT_RECORD = 2,
    ZDP_DOMAIN_RAW_LOOKUP_DEVICE_ADVERT__FLAG__HAS_PORT = 4
};
enum {
    ZDP_DOMAIN_RAW_LOOKUP_SDP__FLAG__HAS_ID = 1,
    ZDP_DOMAIN_RAW_LOOKUP_SDP__FLAG__HAS_DESCRIPTOR = 2
};

/* Host records. */
enum {
    ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_MANF_FILTER = 1,
    ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_DEVICE_NAME_FILTER = 2,
    ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_DEVICE_MODE_FILTER = 4
};
enum {
    ZDP_DOMAIN_SDP_LOOKUP_QUERY_FIELD_FLAG_HAS_TYPE = 1
};
enum {
    ZDP_DOMAIN_LOOKUP_TYPE_SDP = 1
};
/* Bits for the flags field of zdp_domain_lookup_device_t, one for each of its three advert
   records: 3 means router and conmon are present and via is not. */
enum {
    ZB_DOMAIN_LOOKUP_HAS_ROUTER_RECORD = 1,
    ZB_DOMAIN_LOOKUP_HAS_CONMON_RECORD = 2,
    ZB_DOMAIN_LOOKUP_HAS_VIA_RECORD = 4
};
/* Values 0 to 2 agree with the raw device modes. MAX is one past the last of them, so a range test
   is mode < MAX, and INVALID still fits the uint8_t that holds the mode. Adding a mode means
   moving MAX. */
enum {
    ZDP_DOMAIN_LOOKUP_DEVICE_INFO__DEVICE_MODE__UNDEF = 0,
    ZDP_DOMAIN_LOOKUP_DEVICE_INFO__DEVICE_MODE__MANAGED = 1,
    ZDP_DOMAIN_LOOKUP_DEVICE_INFO__DEVICE_MODE__LEGACY = 2,
    ZDP_DOMAIN_LOOKUP_DEVICE_INFO__DEVICE_MODE__MAX = 3,
    ZDP_DOMAIN_LOOKUP_DEVICE_INFO__DEVICE_MODE__INVALID = 0xff
};

/* The filters are held by value, so a filter that is not in use still has some content.
   field_flags, with the HAS_..._FILTER bits, is what says which of them count. */
typedef struct zdp_domain_device_lookup_query {
    tarvo_domain_uuid_t domain_id;
    zdp_domain_lookup_id_t lookup_id;
    uint16_t field_flags;
    uint16_t device_mode_filter;
    tarvo_name_t device_name;
    tarvo_id64_t manf_filter;
} zdp_domain_device_lookup_query_t;

typedef struct zdp_domain_sdp_lookup_query {
    tarvo_domain_uuid_t domain_id;
    zdp_domain_lookup_id_t lookup_id;
    uint16_t field_flags;
    uint16_t type;
} zdp_domain_sdp_lookup_query_t;

/* The members carry no presence marks of their own, unlike the raw form with its HAS_... bits. A
   zeroed struct has device_mode equal to UNDEF. */
typedef struct zdp_domain_lookup_device_info {
    uint8_t device_mode;
    zdp_domain_routing_address_t domain_addr;
    tarvo_name_t default_name;
    tarvo_id64_t manf_id;
    tarvo_id64_t model_id;
    struct {
        kvo_inaddr_t primary;
        kvo_inaddr_t secondary;
    } address_v4;
} zdp_domain_lookup_device_info_t;

typedef struct zdp_domain_lookup_device_advert {
    const char *advert_type;   /* text in the message when read */
    const uint8_t *txt_record; /* bytes in the message when read */
    /* The record is counted and not terminated, so this length is the only bound on txt_record.
       Its type limits a record to 65535 bytes. */
    uint16_t txt_record_len;
    uint16_t port;
} zdp_domain_lookup_device_advert_t;

typedef struct zdp_domain_lookup_device {
    tarvo_name_t device_name;
    /* Check this before using device_info, since a zeroed device_info cannot be told from one that
       was filled with zeros. */
    kvo_bool_t device_info_valid;
    zdp_domain_lookup_device_info_t device_info;
    uint32_t flags; /* ZB_DOMAIN_LOOKUP_HAS_... */
    zdp_domain_lookup_device_advert_t router_record;
    zdp_domain_lookup_device_advert_t conmon_record;
    zdp_domain_lookup_device_advert_t via_record;
} zdp_domain_lookup_device_t;

/* Holds pointers and no storage, so the text they refer to must outlive this struct. */
typedef struct zdp_domain_lookup_sdp {
    const char *id;
    const char *descriptor;
} zdp_domain_lookup_sdp_t;

typedef struct zdp_domain_device_lookup_update {
    tarvo_domain_uuid_t domain_id;
    zdp_domain_lookup_id_t lookup_id;
    /* Independent of device_valid: the last update may still carry a device, so handle the record
       before closing the lookup. */
    kvo_bool_t lookup_complete;
    kvo_bool_t device_valid;
    zdp_domain_lookup_device_t device;
} zdp_domain_device_lookup_update_t;

typedef struct zdp_domain_sdp_lookup_update {
    tarvo_domain_uuid_t domain_id;
    zdp_domain_lookup_id_t lookup_id;
    kvo_bool_t lookup_complete;
    kvo_bool_t sdp_valid;
    zdp_domain_lookup_sdp_t sdp;
} zdp_domain_sdp_lookup_update_t;

kvo_error_t
zdp_domain_device_lookup_query_register_payload_write(zdp_message_write_info_t *msg,
                                                      const zdp_domain_device_lookup_query_t *query);
kvo_error_t zdp_domain_device_lookup_query_register_payload_read(const zdp_message_read_info_t *msg,
                                                                 zdp_domain_device_lookup_query_t *query);
kvo_error_t zdp_domain_sdp_lookup_query_register_payload_write(zdp_message_write_info_t *msg,
                                                               const zdp_domain_sdp_lookup_query_t *query);
kvo_error_t zdp_domain_sdp_lookup_query_register_payload_read(const zdp_message_read_info_t *msg,
                                                              zdp_domain_sdp_lookup_query_t *query);
/* Takes the id alone, without a domain or a lookup kind, so the same call serves device and SDP
   lookups. */
kvo_error_t zdp_domain_lookup_query_deregister_payload_write(zdp_message_write_info_t *msg,
                                                             zdp_domain_lookup_id_t lookup_id);
kvo_error_t zdp_domain_lookup_query_deregister_payload_read(const zdp_message_read_info_t *msg,
                                                            zdp_domain_lookup_id_t *lookup_id);
kvo_error_t zdp_domain_device_lookup_update_payload_write(zdp_message_write_info_t *msg,
                                                          const zdp_domain_device_lookup_update_t *update);
kvo_error_t zdp_domain_device_lookup_update_payload_read(const zdp_message_read_info_t *msg,
                                                         zdp_domain_device_lookup_update_t *update);
kvo_error_t zdp_domain_sdp_lookup_update_payload_write(zdp_message_write_info_t *msg,
                                                       const zdp_domain_sdp_lookup_update_t *update);
kvo_error_t zdp_domain_sdp_lookup_update_payload_read(const zdp_message_read_info_t *msg,
                                                      zdp_domain_sdp_lookup_update_t *update);
/* offset (writers): where the record's message offset is stored, two big-endian bytes.
 * offset (readers): the record's message offset in host order. */
kvo_error_t zdp_domain_lookup_device_write(zdp_message_write_info_t *msg, void *offset,
                                           const zdp_domain_lookup_device_t *device);
kvo_error_t zdp_domain_lookup_device_read(const zdp_message_read_info_t *msg, zdp_offset_t offset,
                                          zdp_domain_lookup_device_t *device);
/* Appends one advert entry to the array, its type and TXT record on the heap. An advert without
 * a type, or with a TXT length but no record, has heap data that cannot be written:
 * KVO_ERR_NOMEMORY, as for a full buffer, and nothing is appended. */
kvo_error_t zdp_domain_lookup_device_advert_add(zdp_message_write_info_t *msg, zdp_array_t *array,
                                                const zdp_domain_lookup_device_advert_t *advert);
kvo_error_t zdp_domain_lookup_sdp_write(zdp_message_write_info_t *msg, void *offset,
                                        const zdp_domain_lookup_sdp_t *sdp);
kvo_error_t zdp_domain_lookup_sdp_read(const zdp_message_read_info_t *msg, zdp_offset_t offset,
                                       zdp_domain_lookup_sdp_t *sdp);

#ifdef __cplusplus
}
#endif

#endif
