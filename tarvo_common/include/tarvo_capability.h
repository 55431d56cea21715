/* Access policy and the capability mask that tells which device capabilities are known and which
 * are granted. */
#ifndef TARVO_CAPABILITY_H
#define TARVO_CAPABILITY_H

#include <stdint.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defines a four-value access policy and, separately from it, a bit mask that records for numbered
   device capabilities whether each is known and whether it is granted. The capability numbers
   double as bit positions, so the enum, the byte count and the text buffer size have to agree.
   Callers own the mask records and pass them by pointer; the combining functions take two const
   masks, write a third and report through kvo_error_t. */
typedef enum tarvo_access_policy {
    /* Zero is distinct from NO_ACCESS, so a zeroed policy reads as undefined, not as a refusal. */
    TARVO_ACCESS_POLICY__UNDEF = 0,
    TARVO_ACCESS_POLICY__NO_ACCESS = 1,
    TARVO_ACCESS_POLICY__READ_ONLY = 2,
    TARVO_ACCESS_POLICY__READ_WRITE = 3
} tarvo_access_policy_t;

/* Callers can pass numbers outside the enum below, and a wider integer is cut to 16 bits on
   conversion: 65536 arrives as 0, which is TARVO_CAPABILITY_NAME. */
typedef uint16_t tarvo_capability_t;
enum {
    TARVO_CAPABILITY_NAME = 0,
    TARVO_CAPABILITY_INTERFACE_REDUNDANCY = 1,
    TARVO_CAPABILITY_SWITCH_VLAN = 2,
    TARVO_CAPABILITY_PREFERRED_MASTER_CLOCK = 3,
    TARVO_CAPABILITY_EXTERNAL_WORD_CLOCK = 4,
    TARVO_CAPABILITY_SAMPLE_RATE_PULLUP = 5,
    TARVO_CAPABILITY_SAMPLE_RATE = 6,
    TARVO_CAPABILITY_ENCODING = 7,
    TARVO_CAPABILITY_DEVICE_LATENCY = 8,
    TARVO_CAPABILITY_HAREMOTE_BRIDGE_MODE = 9,
    TARVO_CAPABILITY_INTERFACE_IPV4_ADDRESSES = 10,
    TARVO_CAPABILITY_TX_CHANNEL_LABELS = 11,
    TARVO_CAPABILITY_TX_FLOW = 12,
    TARVO_CAPABILITY_RX_CHANNEL_NAMES = 13,
    TARVO_CAPABILITY_RX_CHANNEL_SUBSCRIPTIONS = 14,
    TARVO_CAPABILITY_AES67_INTEROPERABILITY = 15,
    TARVO_CAPABILITY_DEVICE_UPGRADE = 16,
    TARVO_CAPABILITY_CLOCK_UNICAST_DELAY_REQUESTS = 17,
    TARVO_CAPABILITY_CLEAR_CONFIG = 18,
    TARVO_CAPABILITY_INTERFACE_CLEAR_ERROR_COUNTER = 19,
    TARVO_CAPABILITY_PDK_BASEBOARD_CONFIG = 20,
    TARVO_CAPABILITY_INTERFACE_LINK_LOCAL = 21,
    TARVO_CAPABILITY_IGMP_VERSION = 22,
    TARVO_CAPABILITY_SERIAL_PORT_CONFIG = 23,
    TARVO_CAPABILITY_AUDIO_RX_ERROR_THRESHOLD = 24,
    TARVO_CAPABILITY_GPIO_CONFIG = 25,
    TARVO_CAPABILITY_REBOOT = 26,
    TARVO_CAPABILITY_DEVICE_CODEC = 27,
    TARVO_CAPABILITY_ENROL = 28,
    /* One past the highest number, not a capability. 29 bits need 4 bytes, which leaves bits 29 to
       31 spare; a 33rd capability would need a larger TARVO_CAPABILITY_MASK_BYTES. */
    TARVO_CAPABILITY_COUNT = 29
};

#define TARVO_CAPABILITY_MASK_BYTES 4
/* Two hex digits per mask byte plus the terminator: 2 * 4 + 1. It must change together with the
   byte count. */
#define TARVO_CAPABILITY_MASK_STRING_LENGTH 9

/* Capability c is bit c % 8 of byte c / 8; only capabilities below caps_length * 8 exist.
 * caps_length never counts more than the arrays hold: every operation clamps it. */
typedef struct tarvo_capability_mask {
    /* Counts bytes, not capabilities: with 2, numbers 0 to 15 exist and 16 does not. */
    uint16_t caps_length;
    uint8_t valid_caps[TARVO_CAPABILITY_MASK_BYTES];
    /* A clear bit here does not tell a refused capability from an unknown one; the same bit in
       valid_caps does. Capability 14 is bit 6 (0x40) of byte 1 in both arrays. */
    uint8_t caps[TARVO_CAPABILITY_MASK_BYTES];
} tarvo_capability_mask_t;

const char *tarvo_access_policy_to_string(tarvo_access_policy_t p);

void tarvo_capability_mask_init(tarvo_capability_mask_t *mask);
kvo_error_t tarvo_capability_mask_copy(tarvo_capability_mask_t *dst, const tarvo_capability_mask_t *src);
kvo_bool_t tarvo_capability_mask_equals(const tarvo_capability_mask_t *m1, const tarvo_capability_mask_t *m2);
void tarvo_capability_mask_set(tarvo_capability_mask_t *mask, tarvo_capability_t c);
void tarvo_capability_mask_clear(tarvo_capability_mask_t *mask, tarvo_capability_t c);
kvo_bool_t tarvo_capability_mask_isvalid(const tarvo_capability_mask_t *mask, tarvo_capability_t c);
kvo_bool_t tarvo_capability_mask_isset(const tarvo_capability_mask_t *mask, tarvo_capability_t c);
kvo_error_t tarvo_capability_mask_logical_and(tarvo_capability_mask_t *result,
                                              const tarvo_capability_mask_t *m1,
                                              const tarvo_capability_mask_t *m2);
kvo_error_t tarvo_capability_mask_logical_or(tarvo_capability_mask_t *result,
                                             const tarvo_capability_mask_t *m1,
                                             const tarvo_capability_mask_t *m2);
/* Each non-NULL buffer (TARVO_CAPABILITY_MASK_STRING_LENGTH bytes) receives its array as 8 hex
 * digits of a little-endian number. */
kvo_error_t tarvo_capability_mask_to_string(const tarvo_capability_mask_t *mask, char *valid_caps,
                                            char *caps);

#ifdef __cplusplus
}
#endif

#endif
