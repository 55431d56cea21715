/* Example utilities shared by the daemon and the routing console: socket-set helpers, one step of
 * the runtime, the library's version block and the log hook through which they log.
 *
 * The utilities log nothing until a program installs a hook: the daemon routes it into its log,
 * the console leaves it unset (and then the version block prints nothing either). */
#ifndef ZAPI_UTILS_H
#define ZAPI_UTILS_H

#include <stdbool.h>

#include "kvo_error.h"
#include "tarvo_runtime.h"
#include "tarvo_sockets.h"
#include "zapi_cmd_dispatcher.h"
#include "zapi_parse.h"
#include "zapi_utils_domains.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Priorities are log4cpp's numbers (600 INFO). */
typedef void zapi_utils_log_fn(int priority, const char *text);
void zapi_utils_set_log(zapi_utils_log_fn *fn);

/* The current operating-system error as a result code. */
kvo_error_t kvo_error_get_last(void);

/* Count 0, all three sets empty. */
void tarvo_sockets_clear(tarvo_sockets_t *set);
/* 0 <= fd < FD_SETSIZE: the descriptor fits a descriptor set. */
bool tarvo_sockets_is_valid_fd(int fd);
/* Adds fd to the read set and raises the count; a descriptor that does not fit is refused with
 * KVO_ERR_RANGE and the set is unchanged. */
kvo_error_t tarvo_sockets_add_read(tarvo_sockets_t *set, int fd);

/* One runtime step: waits at most 1 s for the runtime's sockets (and extra_fd unless it is -1),
 * then lets the runtime process them. sockets may be NULL. */
kvo_error_t zapi_utils_step(tarvo_runtime_t *runtime, int extra_fd, tarvo_sockets_t *sockets);
void zapi_utils_print_zapi_version(void);

#ifdef __cplusplus
}
#endif

#endif
