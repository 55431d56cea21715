/* Browse glue: starts browsing and turns its reports into the device table and the AES67 list.
 * Every callback runs on the main thread under the network lock. */
#ifndef QELVO_TARVO_BROWSE_H
#define QELVO_TARVO_BROWSE_H

#include <stddef.h>

#include "kvo_error.h"
#include "qelvo_tarvo_dev.h"
#include "tarvo_sdp.h"
#include "zb_browse.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct app_global app_global_t;

/* What the daemon browses for: media devices, conmon devices, AES67 flows. */
#define QELVO_TARVO_BROWSE_TYPES 0x45u

/* Creates and starts browsing on the daemon's configuration: 0, or the browse library's code
 * (the browse object is then deleted and app->browse NULL). */
kvo_error_t qelvo_tarvo_browse_init(app_global_t *app);

void zb_test_node_changed(zb_browse_t *browse, const zb_node_t *node, zb_node_change_t change);
/* Only raises app->network_changed. */
void zb_test_network_changed(zb_browse_t *browse);
void zb_test_print_node_change(app_global_t *app, const zb_node_t *node, zb_node_change_t change);
void zb_test_print_device(app_global_t *app, zb_browse_device_t *device, zb_node_change_t change);
void zb_test_print_sdp(app_global_t *app, zb_browse_sdp_t *sdp, zb_node_change_t change);

/* Copies the session's description into the record (its name and flow id stay). */
void qelvo_aes67_browse_get_params(aes67_dev_t *record, const tarvo_sdp_descriptor_t *sdp);

const char *zb_test_node_change_to_string(zb_node_change_t change);
const char *zb_test_node_type_to_string(zb_node_type_t type);
/* "MEDIA|CONMON|..." of the named bits, "" for none; returns buffer. */
char *zb_test_browse_types_to_string(zb_browse_types_t types, char *buffer, size_t size);
const char *zb_test_print_sdp_stream_dir(tarvo_sdp_stream_dir_t dir);

#ifdef __cplusplus
}
#endif

#endif
