/* Text forms of EUI-48 (6 bytes) and EUI-64 (8 bytes) identifiers, in network order.
 * Text buffers are the caller's: ZT_EUI64_STR_LEN / ZT_EUI64_FORMATTED_STR_LEN and
 * ZT_EUI48_STR_LEN / ZT_EUI48_FORMATTED_STR_LEN bytes, terminator included.
 *
 * The parsers take text that may come from users or peers: they accept exactly the form they
 * name, the whole text, and write the identifier only on success. */
#ifndef ZT_EUI_H
#define ZT_EUI_H

#include <stdint.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZT_EUI64_STR_LEN 17
#define ZT_EUI64_FORMATTED_STR_LEN 20
#define ZT_EUI48_STR_LEN 13
#define ZT_EUI48_FORMATTED_STR_LEN 18

/* 16 lower-case digits. */
char *zt_eui64_to_str(const uint8_t eui64[8], char *str);
/* 0011:2233:4455:6677 */
char *zt_eui64_to_formatted_str(const uint8_t eui64[8], char *str);
/* Exactly 16 hex digits: KVO_SUCCESS; a shorter (or empty) text of digits KVO_ERR_TRUNCATED;
 * any other character or further text KVO_ERR_INVALIDDATA. */
kvo_error_t zt_eui64_from_str(uint8_t eui64[8], const char *str);
/* Exactly the 0011:2233:4455:6677 form, else KVO_ERR_INVALIDDATA. */
kvo_error_t zt_eui64_from_formatted_str(uint8_t eui64[8], const char *str);
/* Bytes 0-2 of the EUI-48, FF FE, bytes 3-5. */
void zt_eui64_from_eui48(uint8_t eui64[8], const uint8_t eui48[6]);

/* 12 lower-case digits. */
char *zt_eui48_to_str(const uint8_t eui48[6], char *str);
/* 00:11:22:33:44:55 */
char *zt_eui48_to_formatted_str(const uint8_t eui48[6], char *str);
/* Exactly 12 hex digits, with the results of zt_eui64_from_str. */
kvo_error_t zt_eui48_from_str(uint8_t eui48[6], const char *str);
/* Exactly the 00:11:22:33:44:55 form, else KVO_ERR_INVALIDDATA. */
kvo_error_t zt_eui48_from_formatted_str(uint8_t eui48[6], const char *str);
/* Bytes 0, 1, 2, 5, 6, 7 of the EUI-64; true when bytes 3 and 4 are FF FE (it was formed from an
 * EUI-48). */
kvo_bool_t zt_eui48_from_eui64(uint8_t eui48[6], const uint8_t eui64[8]);

#ifdef __cplusplus
}
#endif

#endif
