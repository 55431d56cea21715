/* Readers of the TXT records of the router ("_davoruzi-zrc._udp") and control-and-monitoring
 * ("_davoruzi-cmc._udp") adverts: key=value pairs into a fixed record with a bit per field that
 * was present and valid. Keys are compared exactly; unknown keys are ignored; of a key given
 * twice the later valid value wins (a value that fails leaves the field and its bit as they
 * were).
 *
 * Errors: record readers and the entry reader return kvo_error_t, value parsers kvo_bool_t (false
 * leaves the output as it was); the TXT pair codec (zt_dnssd_txt.h) returns its own negative
 * ZT_DNSSD_TXT_* codes. Nothing here logs: adverts come from the network. */
#ifndef TARVO_ADVERT_TXT_H
#define TARVO_ADVERT_TXT_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "tarvo_ids.h"
#include "tarvo_version.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t tarvo_advert_txt_field_flags_t;

#define TARVO_ADVERT_TXT_STRING_LENGTH 255
typedef char tarvo_advert_txt_string_t[TARVO_ADVERT_TXT_STRING_LENGTH];

/* IPv4 address in network order. */
typedef union tarvo_ipv4_addr {
    uint32_t addr32;
    uint8_t addr8[4];
} tarvo_ipv4_addr_t;

enum {
    TARVO_ADVERT_TXT_ZRCP_FIELD_FLAG__ZRCP_VERSION = 0x1,
    TARVO_ADVERT_TXT_ZRCP_FIELD_FLAG__ZRCP_MIN_VERSION = 0x2,
    TARVO_ADVERT_TXT_ZRCP_FIELD_FLAG__ROUTER_VERSION = 0x4,
    TARVO_ADVERT_TXT_ZRCP_FIELD_FLAG__ROUTER_INFO = 0x8,
    TARVO_ADVERT_TXT_ZRCP_FIELD_FLAG__MANUFACTURER_ID = 0x10,
    TARVO_ADVERT_TXT_ZRCP_FIELD_FLAG__MODEL_ID = 0x20,
    TARVO_ADVERT_TXT_ZRCP_FIELD_FLAG__ROUTER_DEBUG = 0x40
};

enum {
    TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__CMCP_VERSION = 0x1,
    TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__CMCP_MIN_VERSION = 0x2,
    TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__DEVICE_ID = 0x4,
    TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__PROCESS_ID = 0x8,
    TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__VENDOR_ID = 0x10,
    TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__VENDOR_BROADCAST_ADDRESS = 0x20,
    TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__MANUFACTURER_ID = 0x40,
    TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__MODEL_ID = 0x80,
    TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__SERVER_VERSION = 0x100,
    TARVO_ADVERT_TXT_CMCP_FIELD_FLAG__CHANNELS = 0x200
};

/* Router advert. */
typedef struct tarvo_advert_txt_zrcp {
    tarvo_advert_txt_field_flags_t valid_fields;
    tarvo_version_t zrcp_version;           /* "zrcp_vers" */
    tarvo_version_t zrcp_min_version;       /* "zrcp_min" */
    tarvo_version_t router_version;         /* "router_vers" */
    tarvo_advert_txt_string_t router_info;  /* "router_info" */
    tarvo_id64_t manufacturer_id;           /* "mf" */
    tarvo_id64_t model_id;                  /* "model" */
    tarvo_advert_txt_string_t router_debug; /* "router_debug" */
} tarvo_advert_txt_zrcp_t;

/* Control-and-monitoring advert. */
typedef struct tarvo_advert_txt_cmcp {
    tarvo_advert_txt_field_flags_t valid_fields;
    tarvo_version_t cmcp_version;               /* "cmcp_vers" */
    tarvo_version_t cmcp_min_version;           /* "cmcp_min" */
    tarvo_instance_id_t instance_id;            /* "id" (16 hex digits) and "process" (decimal) */
    tarvo_id64_t vendor_id;                     /* "vid" */
    tarvo_ipv4_addr_t vendor_broadcast_address; /* "vba" */
    tarvo_id64_t manufacturer_id;               /* "mf" */
    tarvo_id64_t model_id;                      /* "model" */
    tarvo_version_t server_version;             /* "server_vers" */
    uint32_t channels;                          /* "channels" (hexadecimal) */
} tarvo_advert_txt_cmcp_t;

/* KVO_ERR_INVALIDPARAMETER (rec untouched) for NULL rec or txt; otherwise the record is zeroed
 * and filled from the TXT rdata, KVO_SUCCESS whatever the keys held. A malformed string ends
 * the walk; what was read before it stays. */
kvo_error_t tarvo_advert_txt_zrcp_read(tarvo_advert_txt_zrcp_t *rec, const void *txt, size_t txt_len);
/* "process" and "channels" are read with kvo_strto_uint16_with_range (base 10) and
 * kvo_strto_uint32_with_range (base 16) over their whole range: blanks, a '+' sign, a 0x prefix
 * for "channels" and text behind the number are taken, a value without digits is 0; a '-' sign
 * or a number out of range leaves the flag clear. Without "=" the entry is skipped. */
kvo_error_t tarvo_advert_txt_cmcp_read(tarvo_advert_txt_cmcp_t *rec, const void *txt, size_t txt_len);

/* Value parsers: true when the field was filled; on false the field is unchanged. value is a
 * terminated text or NULL (missing). Numbers are read as sscanf's "%u" reads them (blanks and a
 * '+' before the digits, text may follow), except that a non-zero number with a '-' sign is
 * refused rather than negated modulo 2^32, and a number above 32 bits saturates rather than
 * wraps. */
/* Missing or empty: 0.0.0. Otherwise "%u.%u.%u": the numbers read (missing ones 0), cut to 8,
 * 8 and 16 bits; false when not even the first number is there. */
kvo_bool_t tarvo_advert_txt_parse_version(tarvo_version_t *version, const char *value);
/* At most 254 characters; missing or empty: the empty text. Always true. */
kvo_bool_t tarvo_advert_txt_parse_string(tarvo_advert_txt_string_t str, const char *value);
/* DNS-SD text form of an id; missing or empty: the zero id. */
kvo_bool_t tarvo_advert_txt_parse_id64(tarvo_id64_t *id, const char *value);
/* tarvo_id64_from_hex_string; missing or empty: the zero id. */
kvo_bool_t tarvo_advert_txt_parse_id64_hex(tarvo_id64_t *id, const char *value);
/* "%u.%u.%u.%u": four numbers each at most 255, stored in that order; missing: false. */
kvo_bool_t tarvo_advert_txt_parse_ipv4_addr(tarvo_ipv4_addr_t *addr, const char *value);

/* The length-prefixed string at *offset: KVO_ERR_TRUNCATED when *offset is not below txt_len or
 * the string ends beyond txt_len; otherwise entry points at its first byte, entry_len receives
 * its length, *offset moves past it, KVO_SUCCESS. */
kvo_error_t tarvo_advert_txt_parse_record_entry(const void *txt, size_t *offset, size_t txt_len,
                                                const uint8_t **entry, uint8_t *entry_len);

#ifdef __cplusplus
}
#endif

#endif
