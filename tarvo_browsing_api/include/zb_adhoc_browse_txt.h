/* TXT decoding of the browsed adverts that browsing reads itself: channel, safe-mode,
 * upgrade-mode and via adverts (router and conmon adverts have their readers in
 * lib_tarvo_adverts).
 *
 * A TXT record is DNS-SD rdata: length-prefixed "key=value" strings. Keys are matched without
 * regard to case and the first entry of a key counts, as DNS-SD does. Values are copied, bounded
 * and terminated, before they are read. A numeric value is the decimal number at the start of the
 * value (characters after its digits are ignored); a value without digits counts as missing, one
 * out of its range is refused like a missing one.
 *
 * Failures are logged at level Error on the environment's log (env may be NULL: no log); the
 * first argument of every message is the function name given by the caller (the resolve handler)
 * or "parse_via_txt_record". */
#ifndef ZB_ADHOC_BROWSE_TXT_H
#define ZB_ADHOC_BROWSE_TXT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvo_env.h"
#include "kvo_error.h"
#include "tarvo_formats.h"
#include "tarvo_ids.h"
#include "tarvo_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "major.minor.bugfix" (missing numbers 0, each cut to its field width); false, version
 * untouched, when not even the first number is there. */
bool zb_adhoc_browse_parse_version(const char *str, tarvo_version_t *version);

/* Via advert: "id" (16 hex digits), "process", "vers_min", "vers_curr", all required.
 * KVO_SUCCESS, or KVO_ERR_INVALIDDATA after logging; the outputs are zeroed by the caller. */
kvo_error_t parse_via_txt_record(kvo_env_t *env, const char *device_name, const void *txt_record,
                                 uint16_t txt_record_len, tarvo_instance_id_t *instance_id,
                                 tarvo_version_t *min_version, tarvo_version_t *curr_version);

/* Channel advert: "id" (1 to 65535), "default" (presence: the channel itself, else a label of
 * it), "rate" (Hz, 1 to 2^32 - 1) and "enc" (at most 8 blank-separated encodings, 1 to 65535).
 * formats is set to the rate with the encodings. KVO_SUCCESS; KVO_ERR_INVALIDDATA for a missing
 * or bad key; KVO_ERR_NOMEMORY for more than 8 encodings. */
kvo_error_t zb_adhoc_browse_parse_channel_txt_record(kvo_env_t *env, const char *function,
                                                     const char *instance_name, const void *txt_record,
                                                     uint16_t txt_record_len, uint16_t *id, bool *is_default,
                                                     tarvo_formats_t *formats);

/* Safe-mode ("safe") and upgrade-mode ("upgr") adverts: the version (0 when absent), "id" and
 * "process". The outputs are always written (a bad "id" keeps the bytes converted, a bad
 * "process" gives 0) and the device is to be added anyway; KVO_ERR_INVALIDDATA tells that
 * something was logged. */
kvo_error_t zb_adhoc_browse_parse_safe_mode_txt_record(kvo_env_t *env, const char *function,
                                                       const char *instance_name, const void *txt_record,
                                                       uint16_t txt_record_len,
                                                       tarvo_instance_id_t *instance_id,
                                                       uint16_t *safe_mode_version);
kvo_error_t zb_adhoc_browse_parse_upgrade_mode_txt_record(kvo_env_t *env, const char *function,
                                                          const char *instance_name, const void *txt_record,
                                                          uint16_t txt_record_len,
                                                          tarvo_instance_id_t *instance_id,
                                                          uint16_t *upgrade_mode_version);

/* The value of key in TXT rdata, copied and terminated into value (value_size bytes, at most 256
 * needed). 1: present with a value; 0: present without "=" (value ""); -1: absent or the rdata
 * is malformed before the key. */
int zb_txt_record_get_value(const void *txt_record, size_t txt_record_len, const char *key, char *value,
                            size_t value_size);

#ifdef __cplusplus
}
#endif

#endif
