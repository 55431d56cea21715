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

/* Reads "<major>.<minor>.<bugfix>" as sscanf's "%u.%u.%u" does (blanks and a '+' before each
 * number, text may follow). True and version filled when all three numbers were read and fit 8,
 * 8 and 16 bits; otherwise false, version unchanged and one line on standard output:
 * "<file>:<line> - No buffer." (NULL text), "<file>:<line> - sscanf(<text>) failed." (fewer
 * than three numbers), "<file>:<line> - not 8-8-16 bits.". Two departures from sscanf, since
 * both would read a number as another: a number too large for 32 bits does not fit (sscanf
 * wraps it, differently on 32-bit and 64-bit targets), nor does a negative one (sscanf negates
 * it modulo 2^32). Versions come from peers, so the text is shown escaped and cut to 64
 * characters, and at most one line is written per TARVO_VERSION_LOG_INTERVAL_MS. */
kvo_bool_t tarvo_version_parse_checked(const char *text, tarvo_version_t *version);

#define TARVO_VERSION_LOG_INTERVAL_MS 10000

/* Module-private: lets the next refusal be logged at once, as if the interval had passed. */
void tarvo_version__log_interval_expire(void);

#ifdef __cplusplus
}
#endif

#endif
