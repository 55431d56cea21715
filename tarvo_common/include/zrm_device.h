/* Routing model: creation and sizing of a device, capabilities, display groups and the per-media
 * record arrays. */
#ifndef ZRM_DEVICE_H
#define ZRM_DEVICE_H

#include <stdbool.h>

#include "zrm_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Upper bound of the records and pools one device's limits may make. Limits that need more are
 * refused with KVO_ERR_NOBUFS before anything is allocated; it admits 1,024 channels and 1,024
 * flows each way of a few hundred slots. */
#define ZRM_DEVICE_MAX_BYTES (64u * 1024u * 1024u)

/* Bytes that a model with these limits (the three media types' settings, audio first) and display
 * groups holds: records, their handle arrays, the pools and their pointer arrays. */
uint64_t zrm_device__limits_bytes(const zrm_struct_sizes_t *sizes, const zrm_settings_t *media,
                                  uint16_t num_display_groups);

void zrm_struct_sizes_init_defaults(zrm_struct_sizes_t *sizes);

kvo_error_t zrm_device_new(const zrm_struct_sizes_t *sizes, zrm_device_t **model_ptr);
kvo_error_t zrm_device__add_limits_for_media(zrm_device_t *device, tarvo_media_type_t media_type,
                                             const zrm_settings_t *limits);
kvo_error_t zrm_device__add_limit_for_display_groups(zrm_device_t *device, uint16_t limit);
kvo_error_t zrm_device__limits_done(zrm_device_t *device);
kvo_error_t zrm_device_new__audio(const zrm_settings_t *audio_settings, const zrm_struct_sizes_t *sizes,
                                  zrm_device_t **model_ptr);
void zrm_device_delete(zrm_device_t *model);
kvo_error_t zrm_device_initialise(zrm_device_t *model);
void zrm_device_terminate(zrm_device_t *model);

kvo_error_t zrm_device_update_capabilities_for_media(zrm_device_t *model, tarvo_media_type_t media_type,
                                                     const zrm_settings_t *capabilities);
kvo_error_t zrm_device_update_capabilities_for_audio(zrm_device_t *model, const zrm_settings_t *capabilities);
kvo_error_t zrm_device_update_model(zrm_device_t *model);
void zrm_settings_aggregate(zrm_settings_t *dst, const zrm_settings_t *src);
const zrm_settings_t *zrm_device_media_capabilities(const zrm_device_t *device,
                                                    tarvo_media_type_t media_type);
uint16_t zrm_device_num_interfaces(const zrm_device_t *model);
uint16_t zrm_device_num_media_interfaces(const zrm_device_t *device, tarvo_media_type_t media_type);

const char *zrm_device_get_name(const zrm_device_t *device);
const char *zrm_device_get_default_name(const zrm_device_t *device);
bool zrm_device_is_default_name(const zrm_device_t *device);
zrm_tx_t *zrm_device_get_tx(const zrm_device_t *device);
zrm_rx_t *zrm_device_get_rx(const zrm_device_t *device);
zrm_resource_by_media_t *zrm_device__all_tx_channels(zrm_device_t *device);
zrm_resource_by_media_t *zrm_device__all_tx_flows(zrm_device_t *device);
zrm_resource_by_media_t *zrm_device__all_tx_labels(zrm_device_t *device);
zrm_resource_by_media_t *zrm_device__all_rx_channels(zrm_device_t *device);
zrm_resource_by_media_t *zrm_device__all_rx_flows(zrm_device_t *device);

bool zrm_device_equal_config(const zrm_device_t *d1, const zrm_device_t *d2);
bool zrm_device_validate_tree(const zrm_device_t *model);

uint16_t zrm_device_max_display_group_id(const zrm_device_t *device);
/* NULL for an index at or above the display-group limit. */
zrm_display_group_t *zrm_display_group_at_index(const zrm_device_t *device, uint16_t index);
const char *zrm_display_group_name_for_id(const zrm_device_t *device, tarvo_id_t id);
tarvo_id_t zrm_display_group_get_id(const zrm_display_group_t *group);
const char *zrm_display_group_get_name(const zrm_display_group_t *group);

typedef void (*zrm_resource_handles_fn)(unsigned int index, zrm_resource_handle_media_array_t *array,
                                        void *context);

kvo_error_t zrm_resource_media__alloc_media(zrm_resource_by_media_t *res, tarvo_media_type_t media_type,
                                            size_t size, uint16_t limit, uint16_t extra);
kvo_error_t zrm_resource_media__alloc_final(zrm_resource_by_media_t *res);
void zrm_resource_media__free(zrm_resource_by_media_t *res);
kvo_error_t zrm_resource_media__set_curr_for_media(zrm_resource_by_media_t *res,
                                                   tarvo_media_type_t media_type, uint16_t curr);
void zrm_resource_media__update(zrm_resource_by_media_t *res);
zrm_resource_handle_array_t *zrm_resource_media__all_handles_for_media(zrm_resource_by_media_t *res,
                                                                       tarvo_media_type_t media_type);
zrm_resource_handle_array_t *zrm_resource_media__all_handles_for_media_index(zrm_resource_by_media_t *res,
                                                                             unsigned int index);
void zrm_resource_media__apply_to_media_handles(zrm_resource_by_media_t *res, zrm_resource_handles_fn fn,
                                                void *context);
/* Applies a configured name; true when it changed. Names compare case-sensitively, so a
 * case-only rename is applied. */
bool zrm_resource_identity_apply_name(zrm_resource_identity_t *ident, const char *name);

zrm_rxflow_t *zrm_rx__temp_rxflow_for_media(zrm_rx_t *rx, tarvo_media_type_t media_type);

#ifdef __cplusplus
}
#endif

#endif
