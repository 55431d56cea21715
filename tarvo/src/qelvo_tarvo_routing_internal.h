/* Test seams of the routing glue: how a device's routing object is opened (a test opens the
 * simulator by its address rather than by name through DNS-SD), and the text formatters shared by
 * the glue's two units. */
#ifndef QELVO_TARVO_ROUTING_INTERNAL_H
#define QELVO_TARVO_ROUTING_INTERNAL_H

#include <stddef.h>

#include "qelvo_tarvo_dev.h"
#include "qelvo_tarvo_routing.h"
#include "routing.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the open configuration of a device (its name is already set). */
typedef void (*qelvo_tarvo_routing_open_fill_fn)(zr_device_open_t *config, const tarvo_dev_t *dev);

/* Replaces the daemon's own filler (resolution by name on eth0 and eth1); NULL restores it. */
void qelvo_tarvo_routing__set_open_fill(qelvo_tarvo_routing_open_fill_fn fn);

/* Copies at most size - 1 characters of text (none for NULL) and terminates dst. */
void qelvo_tarvo_routing__copy_text(char *dst, size_t size, const char *text);

#ifdef __cplusplus
}
#endif

#endif
