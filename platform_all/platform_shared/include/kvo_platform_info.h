/* Start-up and shut-down hooks of the platform layer, and the operating system's identity. */
#ifndef KVO_PLATFORM_INFO_H
#define KVO_PLATFORM_INFO_H

#include <stddef.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Seeds the pseudo-random generator (kvo_random_startup) and returns its result. */
kvo_error_t kvo_platform_startup(void);
kvo_error_t kvo_platform_shutdown(void);

/* Each copies its text ("Linux", uname's sysname, uname's release) into buf. NULL buf gives
 * KVO_ERR_INVALIDPARAMETER, a failing uname KVO_ERR_FAULT; a text that does not fit in len bytes
 * with its NUL gives KVO_ERR_INVALIDPARAMETER and leaves it cut to len - 1 characters. */
kvo_error_t kvo_os_get_vendor(char *buf, size_t len);
kvo_error_t kvo_os_get_name(char *buf, size_t len);
kvo_error_t kvo_os_get_version(char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
