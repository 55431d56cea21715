/* 8-byte ids (device, instance, manufacturer and model ids) and their text forms. */
#ifndef TARVO_IDS_H
#define TARVO_IDS_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tarvo_id64 {
    uint8_t data[8];
} tarvo_id64_t;

typedef struct tarvo_device_id {
    uint8_t data[8];
} tarvo_device_id_t;

typedef uint16_t tarvo_process_id_t;

typedef struct tarvo_instance_id {
    tarvo_device_id_t device_id;
    tarvo_process_id_t process_id;
} tarvo_instance_id_t;
/* The name the conmon client and browsing use for an instance id: one type, defined here for both. */
typedef tarvo_instance_id_t conmon_instance_id_t;

/* Address of a component inside a managed domain; endpoint 0 means not resolved. */
typedef struct tarvo_domain_routing_id {
    uint32_t endpoint_id;
    uint16_t component_id;
} tarvo_domain_routing_id_t;

/* Buffer sizes of the text forms, terminator included. */
#define TARVO_ID64_HEX_BUF_LENGTH 17
#define TARVO_INSTANCE_ID_BUF_LENGTH 23
#define TARVO_ID64_DNSSD_BUF_LENGTH 18

enum {
    TARVO_ID64_FROM_DNSSD_TEXT__ALLOW_EARLY_NULL = 1,
    TARVO_ID64_FROM_DNSSD_TEXT__ALLOW_TRAILING = 2
};

/* 16 lower-case hex digits; str holds TARVO_ID64_HEX_BUF_LENGTH bytes. Return str. */
char *tarvo_id64_to_hex_string(const tarvo_id64_t *id, char *str);
char *tarvo_device_id_to_string(const tarvo_device_id_t *id, char *str);

/* Optional leading whitespace and 0x/0X, then eight fields as "%02x%02x%02x%02x%02x%02x%02x%02x"
 * reads them (blanks before a field, a '+' sign, one digit when no second follows; text may
 * follow the eighth). Fewer than eight fields: KVO_ERR_INVALIDDATA, id unchanged. A field that
 * sscanf would read as another byte is refused too: "-" with a non-zero number, or "0x". */
kvo_error_t tarvo_id64_from_hex_string(tarvo_id64_t *id, const char *text);

/* The 8 bytes as characters, non-printing ones as '.'; writes at most len bytes. Returns buf. */
char *tarvo_id64_to_ascii_string(const tarvo_id64_t *id, char *buf, size_t len);
/* Up to 8 characters of text, the rest zero-filled. */
kvo_error_t tarvo_id64_from_ascii_string(tarvo_id64_t *id, const char *text);

/* "<16 hex digits>:<decimal process id>"; str holds TARVO_INSTANCE_ID_BUF_LENGTH bytes. */
char *tarvo_instance_id_to_string(const tarvo_instance_id_t *id, char *str);
/* The form above as "%02x%02x%02x%02x%02x%02x%02x%02x:%d" reads it (fields as for
 * tarvo_id64_from_hex_string; blanks and a sign before the process id; text may follow). True
 * when all nine fields were read and the process id fits 0 to 65535; id unchanged otherwise. */
kvo_bool_t tarvo_instance_id_from_string(tarvo_instance_id_t *id, const char *text);

/* DNS-SD text form: a short printable name as it is, else '_' and hex digits of the id without
 * its trailing zero bytes ("_00" for the zero id). buf holds TARVO_ID64_DNSSD_BUF_LENGTH bytes. */
char *tarvo_id64_to_dnssd_text(const tarvo_id64_t *id, char *buf);
char *tarvo_id64_to_dnssd_hex(const tarvo_id64_t *id, char *buf);
kvo_bool_t tarvo_id64_from_dnssd_text(tarvo_id64_t *id, const char *text);
kvo_bool_t tarvo_id64_from_dnssd_text_prefix(tarvo_id64_t *id, const char *text, size_t len,
                                             unsigned int options);

#ifdef __cplusplus
}
#endif

#endif
