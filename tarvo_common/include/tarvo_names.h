/* Device, channel, label and flow names with their rules, copies and comparisons. */
#ifndef TARVO_NAMES_H
#define TARVO_NAMES_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TARVO_NAME_LENGTH 32
#define TARVO_ADVERTISED_NAME_LENGTH 40
#define TARVO_FRIENDLY_NAME_LENGTH 128
#define TARVO_DNS_DOMAIN_NAME_LENGTH 256

/* At most 31 characters and a terminator. */
typedef char tarvo_name_t[TARVO_NAME_LENGTH];
/* The name a device advertises, at most 39 characters. */
typedef char tarvo_advertised_name_t[TARVO_ADVERTISED_NAME_LENGTH];
/* Fixed text fields of status bodies and IPC payloads, NUL-terminated when shorter. */
typedef char tarvo_friendly_name_t[TARVO_FRIENDLY_NAME_LENGTH];
typedef char tarvo_dns_domain_name_t[TARVO_DNS_DOMAIN_NAME_LENGTH];

typedef enum tarvo_name_copy_options {
    TARVO_NAME_COPY__UNCHECKED = 1,       /* no character check */
    TARVO_NAME_COPY__ZERO_ON_INVALID = 2, /* empty the destination when failing */
    TARVO_NAME_COPY__TRUNCATE = 4,        /* cut a long name instead of refusing it */
    TARVO_NAME_COPY__ADVERTISED = 8       /* advertised name: limit 40, no character check */
} tarvo_name_copy_options_t;

/* 1 to 31 characters, letters, digits or '-', first and last a letter or digit. */
kvo_bool_t tarvo_name_is_valid_device_name(const char *name);
/* 1 to 31 characters, none of them '=', '@' or '.'. */
kvo_bool_t tarvo_name_is_valid_channel_or_label_name(const char *name);
/* Equal ignoring case; the same pointer (NULL included) is equal, one NULL is not. */
kvo_bool_t tarvo_name_equals(const char *a, const char *b);

kvo_error_t tarvo_name_copy(tarvo_name_t dst, const char *src);
kvo_error_t tarvo_advertised_name_copy(tarvo_advertised_name_t dst, const char *src);
/* dst must hold 40 bytes with TARVO_NAME_COPY__ADVERTISED, 32 otherwise. */
kvo_error_t tarvo_name_copy_with_options(char *dst, const char *src, unsigned int options);
/* Makes dst equal to src (ignoring case); true when dst changed. */
kvo_bool_t tarvo_name_update(tarvo_name_t dst, const char *src);

/* The host name up to its first '.', when it is a valid device name, else the default device
 * name. *len is the size of name on entry and the size used on return. */
kvo_error_t tarvo_name_from_host_name(char *name, size_t *len);

/* A label of a subscription text: up to 32 characters and a terminator. One character longer
 * than a name, so a label that fills it does not fit a tarvo_name_t (tarvo_name_copy cuts it
 * and says so with KVO_ERR_TRUNCATED). */
#define ZRM_SUBSCRIPTION_LABEL_LENGTH 33
typedef char zrm_subscription_label_t[ZRM_SUBSCRIPTION_LABEL_LENGTH];

/* Splits "<channel>@<device>[.rest]"; each label holds up to 32 characters, so both buffers
 * hold ZRM_SUBSCRIPTION_LABEL_LENGTH bytes. Without device_label, returns the text behind the
 * '@'; with it, the text behind the '.' that ended the device label (or the end of the text).
 * NULL when malformed; an empty device part is malformed when device_label is given. */
const char *zrm_split_subscription(const char *text, zrm_subscription_label_t channel_label,
                                   zrm_subscription_label_t device_label);

#ifdef __cplusplus
}
#endif

#endif
