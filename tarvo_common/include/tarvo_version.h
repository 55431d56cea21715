/* Versions of 8 + 8 + 16 bits. */
#ifndef TARVO_VERSION_H
#define TARVO_VERSION_H

#include <stdint.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tarvo_version {
    uint8_t major;
    uint8_t minor;
    uint16_t bugfix;
} tarvo_version_t;

/* Reads "<major>.<minor>.<bugfix>" (decimal; text may follow). True and version filled when
 * all three numbers were read and fit 8, 8 and 16 bits; otherwise false, version unchanged and
 * the reason logged at warning level, rate-limited: versions come from peers, so at most one
 * line per TARVO_VERSION_LOG_INTERVAL_MS, which counts the refusals held back before it. */
kvo_bool_t tarvo_version_parse_checked(const char *text, tarvo_version_t *version);

#define TARVO_VERSION_LOG_INTERVAL_MS 10000

/* Module-private: lets the next refusal be logged at once, as if the interval had passed. */
void tarvo_version__log_interval_expire(void);

#ifdef __cplusplus
}
#endif

#endif
