/* Checked conversion of text to integers (note the argument order: max before min).
 *
 * The text is converted as strtoul/strtol do in base (0: C notation); next (optional) receives
 * the end of the number and value (optional) the converted number, also on failure.
 * Results: KVO_ERR_RANGE for a number outside [min, max] or too large for the type,
 * KVO_ERR_NODATA for a conversion error with a zero result (such as an invalid base), else
 * KVO_SUCCESS. Text without digits converts to 0 with KVO_SUCCESS and next == str, so callers
 * that need a digit compare next with str.
 *
 * The unsigned forms refuse a '-' sign (after leading whitespace) with KVO_ERR_RANGE, value 0 and
 * next == str, instead of negating modulo the type's width. The fixed-width forms give the same
 * result on 32-bit and 64-bit targets; on failure their value is the number clamped to the type. */
#ifndef KVO_STRING_CONVERT_H
#define KVO_STRING_CONVERT_H

#include <stdint.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

kvo_error_t kvo_strto_ul_with_range(const char *str, unsigned long *value, const char **next, int base,
                                    unsigned long max, unsigned long min);
kvo_error_t kvo_strto_l_with_range(const char *str, long *value, const char **next, int base, long max,
                                   long min);
kvo_error_t kvo_strto_uint32_with_range(const char *str, uint32_t *value, const char **next, int base,
                                        uint32_t max, uint32_t min);
kvo_error_t kvo_strto_uint16_with_range(const char *str, uint16_t *value, const char **next, int base,
                                        uint16_t max, uint16_t min);
kvo_error_t kvo_strto_int32_with_range(const char *str, int32_t *value, const char **next, int base,
                                       int32_t max, int32_t min);
kvo_error_t kvo_strto_int16_with_range(const char *str, int16_t *value, const char **next, int base,
                                       int16_t max, int16_t min);

#ifdef __cplusplus
}
#endif

#endif
