/* Vendor sample-rate, encoding, pull-up, reset, clear-config and AES67 bodies. Readers follow the
 * vendor body rule of conmon.h (nothing read outside the 1448-byte body; gated fields give their
 * default below the version that added them); writers stamp version 0x0739 and zero what they
 * leave unwritten. */
#ifndef CONMON_MORVESSA_FORMAT_H
#define CONMON_MORVESSA_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "conmon_morvessa.h"
#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Values for the 16-bit mode argument of conmon_morvessa_init_srate_status. The enum has no type
   name and the parameter is a plain uint16_t, so the compiler lets other numbers through. */
enum {
    CONMON_MORVESSA_SRATE_MODE_FIXED = 0,
    CONMON_MORVESSA_SRATE_MODE_REBOOT = 1,
    CONMON_MORVESSA_SRATE_MODE_IMMEDIATE = 2
};

/* Flag values start again at 1 for each field they belong to. A test against a constant from
   another group therefore compiles and can appear to work, so keep each constant with its own
   word. */
#define CONMON_MORVESSA_SRATE_CONTROL_FLAG_RATE 1u
#define CONMON_MORVESSA_SRATE_PULLUP_CONTROL_FLAG_PULLUP 1u
/* Has its own bit beside the pull-up bit: a control word of 3 names both fields, 2 the subdomain
   alone. */
#define CONMON_MORVESSA_SRATE_PULLUP_CONTROL_FLAG_CLOCK_SUBDOMAIN 2u
#define CONMON_MORVESSA_SRATE_PULLUP_FLAG__HOST_NOT_SUPPORTED 1u
/* Union of the pull-up status flags defined here, so far just the host bit. A new flag of value 2
   would need this raised to 3. */
#define CONMON_MORVESSA_SRATE_PULLUP_FLAG__ALL 1u
#define CONMON_MORVESSA_SYS_RESET_FIELD_MODE 1u
#define CONMON_MORVESSA_AES67_VALID_FLAG_ENABLE 1u
#define CONMON_MORVESSA_AES67_CONTROL_FLAG_ENABLE 1u
#define CONMON_MORVESSA_AES67_STATUS_FLAG_ENABLE 1u
/* Separate from the enable bit, so the two states can differ: 1 is enabled now only, 2 is enabled
   on reboot only, 3 is both. */
#define CONMON_MORVESSA_AES67_STATUS_FLAG_ENABLE_ON_REBOOT 2u

/* Zero is a real mode, so a zeroed mode field looks the same as SOFT.
   conmon_morvessa_sys_reset_control_get_mode therefore reports failure through its return code and
   passes the mode through a pointer. */
enum {
    CONMON_MORVESSA_SYS_RESET_SOFT = 0,
    CONMON_MORVESSA_SYS_RESET_FACTORY = 1
};

/* Consecutive numbers, not bits: CLEAR_ALL and KEEP_IP combined with OR would give 3, which is no
   action. The control setter takes a uint32_t, so the compiler does not catch such a value. */
typedef enum conmon_morvessa_clear_config_action {
    CONMON_MORVESSA_CLEAR_CONFIG_QUERY = 0,
    CONMON_MORVESSA_CLEAR_CONFIG_CLEAR_ALL = 1,
    CONMON_MORVESSA_CLEAR_CONFIG_KEEP_IP = 2
} conmon_morvessa_clear_config_action_t;

/* Each index is one less than its action: CLEAR_ALL is action 1 and index 0, KEEP_IP is action 2
   and index 1, and QUERY has no index. Mixing the two up shifts the meaning, since index 1 read as
   an action is CLEAR_ALL. */
enum {
    CONMON_MORVESSA_CLEAR_CONFIG_CLEAR_ALL_INDEX = 0,
    CONMON_MORVESSA_CLEAR_CONFIG_KEEP_IP_INDEX = 1
};

/* Width of the name in the message, with no room counted for a terminator. Declare receiving
   buffers with the typedef below, which has 17 bytes: an array parameter decays to a pointer, so a
   16-byte buffer would compile too. */
#define CONMON_CLOCK_SUBDOMAIN_NAME_LENGTH 16u
/* A received subdomain name may fill its 16 bytes: readers hand out a terminated copy. */
typedef char conmon_morvessa_pullup_subdomain_buf_t[CONMON_CLOCK_SUBDOMAIN_NAME_LENGTH + 1];

/* Sample rate / encoding control (same layout). */
void conmon_morvessa_init_srate_control(conmon_message_body_t *body, uint32_t congestion_delay_window_us);
/* Rates need the full 32 bits, as 96000 is already past the 65535 a uint16_t holds. Neither this
   setter nor its init returns a length; take that from conmon_morvessa_srate_control_get_size. */
void conmon_morvessa_srate_control_set_rate(conmon_message_body_t *body, uint32_t rate);
uint32_t conmon_morvessa_srate_control_get_rate(const conmon_message_body_t *body);
uint16_t conmon_morvessa_srate_control_get_size(const conmon_message_body_t *body);
void conmon_morvessa_init_enc_control(conmon_message_body_t *body, uint32_t congestion_delay_window_us);
/* Only 16 bits wide, unlike the rate setter. A rate passed here by mistake is cut without an
   error: 96000 becomes 96000 - 65536 = 30464. */
void conmon_morvessa_enc_control_set_encoding(conmon_message_body_t *body, uint16_t encoding);
uint16_t conmon_morvessa_enc_control_get_encoding(const conmon_message_body_t *body);
uint16_t conmon_morvessa_enc_control_get_size(const conmon_message_body_t *body);

/* Sample rate / encoding status. The init functions return the body length, 0 when the list
 * would pass the body (nothing written then). */
uint16_t conmon_morvessa_init_srate_status(conmon_message_body_t *body, uint16_t mode, uint32_t current,
                                           uint32_t next, uint16_t count, const uint32_t *rates);
/* The count is in entries, not bytes, and the list elements are uint16_t where the sample-rate
   list has uint32_t. Check the result before sending: after a 0 the body still holds whatever it
   held before. */
uint16_t conmon_morvessa_init_enc_status(conmon_message_body_t *body, uint16_t mode, uint16_t current,
                                         uint16_t next, uint16_t count, const uint16_t *encodings);
uint16_t conmon_morvessa_srate_status_get_size(const conmon_message_body_t *body);
uint16_t conmon_morvessa_enc_status_get_size(const conmon_message_body_t *body);
uint16_t conmon_morvessa_srate_get_mode(const conmon_message_body_t *body);
uint32_t conmon_morvessa_srate_get_current(const conmon_message_body_t *body);
/* Reads back what the init function took as next; it differs from the current rate while a change
   is pending. */
uint32_t conmon_morvessa_srate_get_new(const conmon_message_body_t *body);
uint16_t conmon_morvessa_srate_get_available_count(const conmon_message_body_t *body);
/* Indexes start at 0, so a count of 3 is walked with 0, 1 and 2. */
uint32_t conmon_morvessa_srate_get_available(const conmon_message_body_t *body, uint16_t index);
uint16_t conmon_morvessa_enc_get_mode(const conmon_message_body_t *body);
uint16_t conmon_morvessa_enc_get_current(const conmon_message_body_t *body);
uint16_t conmon_morvessa_enc_get_new(const conmon_message_body_t *body);
uint16_t conmon_morvessa_enc_get_available_count(const conmon_message_body_t *body);
uint16_t conmon_morvessa_enc_get_available(const conmon_message_body_t *body, uint16_t index);

/* Pull-up. */
void conmon_morvessa_init_srate_pullup_control(conmon_message_body_t *body,
                                               uint32_t congestion_delay_window_us);
void conmon_morvessa_srate_pullup_control_set_rate(conmon_message_body_t *body, uint32_t pullup);
void conmon_morvessa_srate_pullup_control_set_subdomain(conmon_message_body_t *body, const char *name);
uint16_t conmon_morvessa_srate_pullup_control_get_size(const conmon_message_body_t *body);
uint32_t conmon_morvessa_srate_pullup_control_get_rate(const conmon_message_body_t *body);
/* The name copied into buf, or null. */
const char *conmon_morvessa_srate_pullup_control_get_subdomain(const conmon_message_body_t *body,
                                                               conmon_morvessa_pullup_subdomain_buf_t buf);
/* Flags and subdomain are not among the arguments. Set them after this call, since a writer zeroes
   what it leaves unwritten. */
uint16_t conmon_morvessa_init_srate_pullup_status(conmon_message_body_t *body, uint16_t mode,
                                                  uint32_t current, uint32_t next, uint16_t count,
                                                  const uint32_t *pullups);
void conmon_morvessa_srate_pullup_status_set_flags(conmon_message_body_t *body, uint32_t flags);
void conmon_morvessa_srate_pullup_status_set_subdomain(conmon_message_body_t *body, const char *name);
kvo_bool_t conmon_morvessa_srate_pullup_has_subdomain(const conmon_message_body_t *body);
/* The name lands in the caller's buf, so it outlives a reuse of the body but not buf itself. */
const char *conmon_morvessa_srate_pullup_get_subdomain(const conmon_message_body_t *body,
                                                       conmon_morvessa_pullup_subdomain_buf_t buf);
uint16_t conmon_morvessa_srate_pullup_status_get_size(const conmon_message_body_t *body);
uint16_t conmon_morvessa_srate_pullup_get_mode(const conmon_message_body_t *body);
uint32_t conmon_morvessa_srate_pullup_get_current(const conmon_message_body_t *body);
uint32_t conmon_morvessa_srate_pullup_get_new(const conmon_message_body_t *body);
uint32_t conmon_morvessa_srate_pullup_get_flags_known(const conmon_message_body_t *body);
uint32_t conmon_morvessa_srate_pullup_get_flags(const conmon_message_body_t *body);
uint16_t conmon_morvessa_srate_pullup_get_available_count(const conmon_message_body_t *body);
uint32_t conmon_morvessa_srate_pullup_get_available(const conmon_message_body_t *body, uint16_t index);

/* Resets. */
void conmon_morvessa_init_sys_reset_control(conmon_message_body_t *body, uint32_t congestion_delay_window_us);
void conmon_morvessa_sys_reset_control_set_mode(conmon_message_body_t *body, uint16_t mode);
kvo_error_t conmon_morvessa_sys_reset_control_get_mode(const conmon_message_body_t *body, uint16_t *mode);
uint16_t conmon_morvessa_sys_reset_control_get_size(const conmon_message_body_t *body);
void conmon_morvessa_init_sys_reset_status(conmon_message_body_t *body, uint16_t mode);
uint16_t conmon_morvessa_sys_reset_status_get_mode(const conmon_message_body_t *body);
uint16_t conmon_morvessa_sys_reset_status_get_size(const conmon_message_body_t *body);

/* Unlike the other control inits here, this one can fail and works with a size record. Check its
   result, then pass the same record on to conmon_morvessa_clear_config_control_set_action. */
kvo_error_t conmon_morvessa_init_clear_config_control(conmon_message_body_t *body,
                                                      conmon_message_size_info_t *size,
                                                      uint32_t congestion_delay_window_us);
kvo_error_t conmon_morvessa_clear_config_control_set_action(conmon_message_body_t *body,
                                                            conmon_message_size_info_t *size,
                                                            uint32_t action);
/* KVO_ERR_INVALIDPARAMETER for null arguments, KVO_ERR_TRUNCATED when len is short of the field. */
kvo_error_t conmon_morvessa_clear_config_control_get_action(const conmon_message_body_t *body, size_t len,
                                                            uint32_t *action);
/* Both words are uint32_t, so swapping them compiles unnoticed. The order, supported then
   executed, is the same in the status reader. */
void conmon_morvessa_init_clear_config_status(conmon_message_body_t *body, uint32_t supported,
                                              uint32_t executed);
uint16_t conmon_morvessa_clear_config_status_get_size(const conmon_message_body_t *body);
/* Needs len because the body type spans 1448 bytes however few arrived. */
kvo_error_t conmon_morvessa_clear_config_status_get_status(const conmon_message_body_t *body, size_t len,
                                                           uint32_t *supported, uint32_t *executed);

/* AES67. */
void conmon_morvessa_init_aes67_control(conmon_message_body_t *body, uint32_t congestion_delay_window_us);
void conmon_morvessa_aes67_control_set_enable(conmon_message_body_t *body, kvo_bool_t enable);
kvo_bool_t conmon_morvessa_aes67_control_is_enabled(const conmon_message_body_t *body);
uint16_t conmon_morvessa_aes67_control_get_size(const conmon_message_body_t *body);
/* A boolean has no third value, so a body older than the field, which yields the default, cannot
   be told from one that states that same value. */
kvo_bool_t conmon_morvessa_aes67_status_is_enabled(const conmon_message_body_t *body);
kvo_bool_t conmon_morvessa_aes67_status_is_enabled_on_reboot(const conmon_message_body_t *body);
uint16_t conmon_morvessa_aes67_status_get_size(const conmon_message_body_t *body);

#ifdef __cplusplus
}
#endif

#endif
