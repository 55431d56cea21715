/* The 16-byte domain uuid and its text forms. All bytes 0xFF: the ad-hoc (unmanaged) domain;
 * all bytes 0: no domain. */
#ifndef TARVO_DOMAIN_UUID_H
#define TARVO_DOMAIN_UUID_H

#include <stdint.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef union tarvo_domain_uuid {
    uint8_t data[16];
    uint32_t data32[4];
} tarvo_domain_uuid_t;

typedef struct tarvo_domain_uuid_hex {
    char str[33];
} tarvo_domain_uuid_hex_t;

typedef struct tarvo_domain_uuid_string {
    char str[37];
} tarvo_domain_uuid_string_t;

typedef enum tarvo_domain_uuid_parse_length {
    TARVO_DOMAIN_UUID_PARSE__LENGTH__ANY = 0,
    TARVO_DOMAIN_UUID_PARSE__LENGTH__EXACT = 1
} tarvo_domain_uuid_parse_length_t;

typedef enum tarvo_domain_uuid_parse_separators {
    TARVO_DOMAIN_UUID_PARSE__SEPARATORS__LOOSE = 0,
    TARVO_DOMAIN_UUID_PARSE__SEPARATORS__CANON = 1,
    TARVO_DOMAIN_UUID_PARSE__SEPARATORS__NONE = 2
} tarvo_domain_uuid_parse_separators_t;

typedef enum tarvo_domain_uuid_parse_padding {
    TARVO_DOMAIN_UUID_PARSE__PADDING__ANY = 0,
    TARVO_DOMAIN_UUID_PARSE__PADDING__NONE = 1
} tarvo_domain_uuid_parse_padding_t;

typedef struct tarvo_domain_uuid_parse_options {
    tarvo_domain_uuid_parse_length_t length;
    tarvo_domain_uuid_parse_separators_t separators;
    tarvo_domain_uuid_parse_padding_t padding;
} tarvo_domain_uuid_parse_options_t;

/* memcmp of the two uuids: 0 when equal. */
int tarvo_domain_uuid_cmp(tarvo_domain_uuid_t a, tarvo_domain_uuid_t b);
kvo_bool_t tarvo_domain_handler_is_pgid_none(const tarvo_domain_uuid_t *uuid);
kvo_bool_t tarvo_domain_handler_is_pgid_unknown(const tarvo_domain_uuid_t *uuid);

kvo_error_t tarvo_domain_uuid_to_hex(const tarvo_domain_uuid_t *uuid, tarvo_domain_uuid_hex_t *hex);
/* Exactly 32 hex digits; anything else zeroes uuid and gives KVO_ERR_INVALIDDATA. */
kvo_error_t tarvo_domain_uuid_from_hex(const char *text, tarvo_domain_uuid_t *uuid);
/* Lower-case 8-4-4-4-12 form. */
kvo_error_t tarvo_domain_uuid_to_string(const tarvo_domain_uuid_t *uuid, tarvo_domain_uuid_string_t *str);

/* Lenient parse with the default options: a short text, an empty one included, gives
 * KVO_SUCCESS with the missing bytes zero, so an empty text reads as "no domain". Parse user or
 * configuration input with tarvo_domain_uuid_from_string or with length EXACT instead. */
kvo_error_t tarvo_domain_uuid_parse(const char *text, tarvo_domain_uuid_t *uuid, const char **next);
/* Exactly the dashed form and nothing else. */
kvo_error_t tarvo_domain_uuid_from_string(const char *text, tarvo_domain_uuid_t *uuid);
/* NULL options mean the defaults (all 0). next (optional) receives the position behind the
 * last digit read. */
kvo_error_t tarvo_domain_uuid_parse_with_options(const char *text, tarvo_domain_uuid_t *uuid,
                                                 const char **next,
                                                 const tarvo_domain_uuid_parse_options_t *options);

#ifdef __cplusplus
}
#endif

#endif
