/* Error reports and the millisecond clock that the daemon's units share. */
#ifndef QELVO_TARVO_ERROR_H
#define QELVO_TARVO_ERROR_H

#include <stdint.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "text: code (name)" on standard error, "??" for a code without a name. */
void qelvo_tarvo_log_error(kvo_error_t error, const char *text);
/* Nothing for KVO_SUCCESS; otherwise the report above. Returns error. */
kvo_error_t qelvo_tarvo_check_for_error(kvo_error_t error, const char *text);
/* Milliseconds of the monotonic clock. */
int64_t qelvo_get_time_ms(void);

#ifdef __cplusplus
}
#endif

#endif
