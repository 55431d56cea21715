/* The browse result tree: every device, channel, label and SDP session that browsing found.
 *
 * Sub-browsers add and remove what they see; the tree works out what changed and reports it
 * through the node callback (one call per added, modified, removed or confirmed node, made inside
 * the call that changed the tree). Sub-browsers fire the network callback once per batch.
 *
 * Device names are compared without regard to case everywhere (adds, removes, lookups); a device
 * keeps the spelling of its first add. Channel and label names are compared exactly.
 *
 * The node callback may read the tree but not change it: adds, removes and clears made from it
 * give KVO_ERR_INVALIDSTATE.
 *
 * network_changed arguments are optional flags, set to true when the tree changed and never
 * cleared. */
#ifndef ZB_BROWSE_NETWORK_H
#define ZB_BROWSE_NETWORK_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_error.h"
#include "sdp_reader.h"
#include "tarvo_advert_txt.h"
#include "tarvo_formats.h"
#include "tarvo_ids.h"
#include "tarvo_sdp.h"
#include "tarvo_version.h"
#include "zb_browse_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Tree ---- */

/* config (the owner's, read for the number of networks; may be NULL for one network) must
 * outlive the tree. NULL when out of memory. */
zb_browse_network_t *zb_browse_network_new(const zb_browse_config_t *config,
                                           zb_browse_types_t supported_types);
/* Clears without notification and frees. NULL is ignored. */
void zb_browse_network_delete(zb_browse_network_t *tree);
/* Devices, then SDP sessions. */
kvo_error_t zb_browse_network_clear(zb_browse_network_t *tree, bool notify_user);
/* With notification a REMOVED device node per device, in name order. */
kvo_error_t zb_browse_network_clear_devices(zb_browse_network_t *tree, bool notify_user);

void zb_browse_network_set_context(zb_browse_network_t *tree, zb_browse_t *context);
zb_browse_t *zb_browse_network_get_context(const zb_browse_network_t *tree);
void zb_browse_network_set_node_changed_callback(zb_browse_network_t *tree, zb_browse_node_changed_fn *fn);
zb_browse_node_changed_fn *zb_browse_network_get_node_changed_callback(const zb_browse_network_t *tree);
void zb_browse_network_set_network_changed_callback(zb_browse_network_t *tree,
                                                    zb_browse_network_changed_fn *fn);
zb_browse_network_changed_fn *zb_browse_network_get_network_changed_callback(const zb_browse_network_t *tree);
/* network_changed_cb(owner) when set. */
void zb_browse_network_fire_network_changed(zb_browse_network_t *tree);

unsigned zb_browse_network_get_num_devices(const zb_browse_network_t *tree);
/* In name order (ignoring case); NULL past the end. */
zb_browse_device_t *zb_browse_network_device_at_index(const zb_browse_network_t *tree, unsigned i);
zb_browse_device_t *zb_browse_network_device_with_name(const zb_browse_network_t *tree, const char *name);
/* A device with the conmon type whose conmon instance id equals id in all 10 bytes. */
zb_browse_device_t *zb_browse_network_device_with_instance_id(const zb_browse_network_t *tree,
                                                              const conmon_instance_id_t *id);

/* ---- Devices: one browse type on one network ----
 * KVO_ERR_INVALIDPARAMETER for a NULL tree, name, host name (fqdn; "" is allowed) or required
 * record, a name longer than 31 characters, or a call from the node callback
 * (KVO_ERR_INVALIDSTATE); KVO_ERR_NOMEMORY; otherwise KVO_SUCCESS, also when nothing changed
 * (reported CONFIRMED). */
kvo_error_t zb_browse_network_add_media_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                          const char *name, const char *fqdn,
                                                          const tarvo_domain_routing_id_t *domain_address,
                                                          uint16_t port,
                                                          const tarvo_advert_txt_zrcp_t *advert,
                                                          bool *network_changed);
kvo_error_t zb_browse_network_add_conmon_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                           const char *name, const char *fqdn,
                                                           const tarvo_domain_routing_id_t *domain_address,
                                                           uint16_t port,
                                                           const tarvo_advert_txt_cmcp_t *advert,
                                                           bool *network_changed);
kvo_error_t zb_browse_network_add_safe_mode_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                              const char *name, const char *fqdn,
                                                              const tarvo_instance_id_t *instance_id,
                                                              bool *network_changed,
                                                              uint16_t safe_mode_version);
kvo_error_t zb_browse_network_add_upgrade_mode_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                                 const char *name, const char *fqdn,
                                                                 const tarvo_instance_id_t *instance_id,
                                                                 bool *network_changed,
                                                                 uint16_t upgrade_mode_version);
kvo_error_t zb_browse_network_add_via_device_on_network(
    zb_browse_network_t *tree, uint32_t network, const char *name, const char *fqdn,
    const tarvo_domain_routing_id_t *domain_address, uint16_t port, const tarvo_instance_id_t *instance_id,
    const tarvo_version_t *min_version, const tarvo_version_t *curr_version, bool *network_changed);

/* Removes one browse type of a device on a network: ZB_ERR_DEVICE_NOT_FOUND for an unknown name;
 * a type not seen there is success without a report. */
kvo_error_t zb_browse_network_remove_media_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                             const char *name, bool *network_changed);
kvo_error_t zb_browse_network_remove_conmon_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                              const char *name, bool *network_changed);
kvo_error_t zb_browse_network_remove_safe_mode_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                                 const char *name, bool *network_changed);
kvo_error_t zb_browse_network_remove_upgrade_mode_device_on_network(zb_browse_network_t *tree,
                                                                    uint32_t network, const char *name,
                                                                    bool *network_changed);
kvo_error_t zb_browse_network_remove_via_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                           const char *name, bool *network_changed);
/* All five device types on a network. */
kvo_error_t zb_browse_network_remove_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                       const char *name, bool *network_changed);
/* Merges a complete device record built by a sub-browser of this library for one network. */
kvo_error_t zb_browse_network_add_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                    const zb_browse_device_t *new_device,
                                                    bool *network_changed);

/* ---- Channels and labels ----
 * KVO_ERR_INVALIDPARAMETER for a NULL tree, device name, channel or label name or formats, or a
 * label name longer than 31 characters; KVO_ERR_NOTSUPPORTED on a tree that does not support
 * ZB_BROWSE_TYPE_MEDIA_CHANNEL. Formats that differ from the stored ones replace them and are
 * reported as a MODIFIED channel. An over-long label is refused once its device and channel are
 * found or made: those made for it are removed again (ADDED, then REMOVED). */
kvo_error_t zb_browse_network_add_media_channel_on_network(zb_browse_network_t *tree, uint32_t network,
                                                           const char *device_name, const char *channel_name,
                                                           uint16_t id, const tarvo_formats_t *formats,
                                                           bool *network_changed);
kvo_error_t zb_browse_network_add_media_label_on_network(zb_browse_network_t *tree, uint32_t network,
                                                         const char *device_name, const char *label_name,
                                                         uint16_t id, const tarvo_formats_t *formats,
                                                         bool *network_changed);
/* The channel or label called name: channels in id order, each one's canonical name before its
 * labels. ZB_ERR_DEVICE_NOT_FOUND, ZB_ERR_CHANNEL_NOT_FOUND. Emptied nodes are removed and
 * reported label, channel, device. */
kvo_error_t zb_browse_network_remove_media_channel_or_label_on_network(zb_browse_network_t *tree,
                                                                       uint32_t network,
                                                                       const char *device_name,
                                                                       const char *name,
                                                                       bool *network_changed);

/* ---- SDP sessions ----
 * A session is identified by its source and origin together with either its key (id: the SAP
 * message hash as hex text, or the domain manager's SDP id) or its o= session id. An add that
 * matches a stored session replaces it in place unless the stored one has a higher version or the
 * same key and text (KVO_ERR_DONE, nothing changes, sdp stays the caller's); a replacement is
 * reported MODIFIED when the text differs. On KVO_SUCCESS the tree owns sdp. */
kvo_error_t zb_browse_network_add_sdp_on_network(zb_browse_network_t *tree, sdp_source_t source,
                                                 const char *id, sdp_parsed_buffer_t *sdp,
                                                 bool *network_changed);
/* By key and the stream id's origin, else by the stream id's session id and origin with its
 * version as the limit; without a stream id by key alone. ZB_ERR_SDP_NOT_FOUND. */
kvo_error_t zb_browse_network_remove_sdp_on_network(zb_browse_network_t *tree, sdp_source_t source,
                                                    const char *id, const tarvo_sdp_stream_id_t *stream_id,
                                                    bool *network_changed);
kvo_error_t zb_browse_network_find_sdp_by_origin_and_hash(const zb_browse_network_t *tree,
                                                          sdp_source_t source, const char *id,
                                                          uint32_t origin_addr, unsigned *index);
/* KVO_SUCCESS when the stored version is at most max_version, else KVO_ERR_ALREADY (index
 * written in both cases); KVO_ERR_NOTFOUND. */
kvo_error_t zb_browse_network_find_sdp_by_origin_and_sessionID(const zb_browse_network_t *tree,
                                                               tarvo_sdp_session_id_t session_id,
                                                               uint32_t origin_addr, uint64_t max_version,
                                                               sdp_source_t source, unsigned *index);
kvo_error_t zb_browse_network_clear_sdp_descriptors(zb_browse_network_t *tree, bool notify_user);
unsigned zb_browse_network_get_num_sdp_descriptors(const zb_browse_network_t *tree);
/* In insertion order (a replacement keeps its place); NULL past the end. */
const tarvo_sdp_descriptor_t *zb_browse_network_sdp_descriptor_at_index(const zb_browse_network_t *tree,
                                                                        unsigned i);
zb_browse_sdp_t *zb_browse_network_sdp_at_index(const zb_browse_network_t *tree, unsigned i);

/* ---- Device accessors (NULL device: 0 or NULL) ---- */
zb_browse_network_t *zb_browse_device_get_network(const zb_browse_device_t *device);
zb_browse_types_t zb_browse_device_get_browse_types(const zb_browse_device_t *device);
/* n = 2 gives the local host's types. */
zb_browse_types_t zb_browse_device_get_browse_types_on_network(const zb_browse_device_t *device, uint32_t n);
zb_browse_types_t zb_browse_device_get_browse_types_on_localhost(const zb_browse_device_t *device);
/* Bit 0: network 0 has any of types; bit 1: network 1; bit 2: the local host. */
uint32_t zb_browse_device_get_networks_for_browse_type(const zb_browse_device_t *device,
                                                       zb_browse_types_t types);
zb_browse_types_t zb_browse_device_get_changed_browse_type(const zb_browse_device_t *device);
const char *zb_browse_device_get_name(const zb_browse_device_t *device);
const char *zb_browse_device_get_default_name(const zb_browse_device_t *device);
/* NULL when unknown. */
const char *zb_browse_device_get_fqdn(const zb_browse_device_t *device);
tarvo_domain_routing_id_t zb_browse_device_get_domain_address(const zb_browse_device_t *device);
/* The conmon instance id with the conmon type, else the via one with the via type, else NULL. */
const tarvo_instance_id_t *zb_browse_device_get_instance_id(const zb_browse_device_t *device);
const tarvo_instance_id_t *zb_browse_device_get_safe_mode_instance_id(const zb_browse_device_t *device);
const tarvo_instance_id_t *zb_browse_device_get_upgrade_mode_instance_id(const zb_browse_device_t *device);
uint16_t zb_browse_device_get_safe_mode_version(const zb_browse_device_t *device);
uint16_t zb_browse_device_get_upgrade_mode_version(const zb_browse_device_t *device);
uint16_t zb_browse_device_get_router_port(const zb_browse_device_t *device);
const tarvo_version_t *zb_browse_device_get_zrcp_version(const zb_browse_device_t *device);
const tarvo_version_t *zb_browse_device_get_zrcp_min_version(const zb_browse_device_t *device);
const tarvo_version_t *zb_browse_device_get_router_version(const zb_browse_device_t *device);
const char *zb_browse_device_get_router_info(const zb_browse_device_t *device);
uint16_t zb_browse_device_get_conmon_port(const zb_browse_device_t *device);
uint32_t zb_browse_device_get_conmon_channels(const zb_browse_device_t *device);
const tarvo_id64_t *zb_browse_device_get_vendor_id(const zb_browse_device_t *device);
uint32_t zb_browse_device_get_vendor_broadcast_address(const zb_browse_device_t *device);
/* The conmon record's id while the conmon type is present and the id is non-zero, else the
 * router record's while the media-device type is present and it is non-zero, else NULL. */
const tarvo_id64_t *zb_browse_device_get_manufacturer_id(const zb_browse_device_t *device);
const tarvo_id64_t *zb_browse_device_get_model_id(const zb_browse_device_t *device);
uint16_t zb_browse_device_get_via_port(const zb_browse_device_t *device);
const tarvo_version_t *zb_browse_device_get_via_min_version(const zb_browse_device_t *device);
const tarvo_version_t *zb_browse_device_get_via_curr_version(const zb_browse_device_t *device);
void *zb_browse_device_get_context(const zb_browse_device_t *device);
void zb_browse_device_set_context(zb_browse_device_t *device, void *context);

/* Forwarded to the owner's ad-hoc browser (zb_browse_network_set_adhoc_actions); without one
 * KVO_ERR_NOTSUPPORTED, or 0 for the two queries. */
kvo_error_t zb_browse_device_reconfirm(zb_browse_device_t *device, zb_browse_types_t browse_types,
                                       bool reconfirm_children);
kvo_error_t zb_browse_device_reresolve(zb_browse_device_t *device, zb_browse_types_t browse_types);
zb_browse_types_t zb_browse_device_get_resolves_inprogress(zb_browse_device_t *device);
bool zb_browse_device_has_resolves_inprogress(zb_browse_device_t *device);

/* ---- Channel and label accessors (the channel or label must not be NULL) ---- */
unsigned zb_browse_device_get_num_channels(const zb_browse_device_t *device);
/* In id order; NULL past the end. */
zb_browse_channel_t *zb_browse_device_channel_at_index(const zb_browse_device_t *device, unsigned i);
/* Bit 1 of txname_type: canonical names; bit 2: label names. First match in id order. */
#define ZB_BROWSE_TXNAME_TYPE_CANONICAL 1u
#define ZB_BROWSE_TXNAME_TYPE_LABEL 2u
zb_browse_channel_t *zb_browse_device_channel_with_name(const zb_browse_device_t *device, const char *name,
                                                        uint32_t txname_type);
zb_browse_device_t *zb_browse_channel_get_device(const zb_browse_channel_t *channel);
const char *zb_browse_channel_get_canonical_name(const zb_browse_channel_t *channel);
uint16_t zb_browse_channel_get_id(const zb_browse_channel_t *channel);
const tarvo_formats_t *zb_browse_channel_get_formats(const zb_browse_channel_t *channel);
tarvo_samplerate_t zb_browse_channel_get_sample_rate(const zb_browse_channel_t *channel);
uint16_t zb_browse_channel_get_num_encodings(const zb_browse_channel_t *channel);
/* 0 unless i is below the count. */
tarvo_encoding_t zb_browse_channel_encoding_at_index(const zb_browse_channel_t *channel, unsigned i);
unsigned zb_browse_channel_get_num_labels(const zb_browse_channel_t *channel);
/* In byte-wise name order; NULL past the end. */
zb_browse_label_t *zb_browse_channel_label_at_index(const zb_browse_channel_t *channel, unsigned i);
zb_browse_types_t zb_browse_channel_get_browse_types(const zb_browse_channel_t *channel);
zb_browse_types_t zb_browse_channel_get_browse_types_on_network(const zb_browse_channel_t *channel,
                                                                uint32_t n);
zb_browse_types_t zb_browse_channel_get_browse_types_on_localhost(const zb_browse_channel_t *channel);
uint32_t zb_browse_channel_get_networks_for_browse_type(const zb_browse_channel_t *channel,
                                                        zb_browse_types_t types);
void *zb_browse_channel_get_context(const zb_browse_channel_t *channel);
void zb_browse_channel_set_context(zb_browse_channel_t *channel, void *context);
kvo_error_t zb_browse_channel_reconfirm(zb_browse_channel_t *channel, bool reconfirm_children);

zb_browse_channel_t *zb_browse_label_get_channel(const zb_browse_label_t *label);
const char *zb_browse_label_get_name(const zb_browse_label_t *label);
zb_browse_types_t zb_browse_label_get_browse_types(const zb_browse_label_t *label);
zb_browse_types_t zb_browse_label_get_browse_types_on_network(const zb_browse_label_t *label, uint32_t n);
zb_browse_types_t zb_browse_label_get_browse_types_on_localhost(const zb_browse_label_t *label);
uint32_t zb_browse_label_get_networks_for_browse_type(const zb_browse_label_t *label,
                                                      zb_browse_types_t types);
void *zb_browse_label_get_context(const zb_browse_label_t *label);
void zb_browse_label_set_context(zb_browse_label_t *label, void *context);
kvo_error_t zb_browse_label_reconfirm(zb_browse_label_t *label);

/* ---- SDP session accessors ---- */
/* Writes the parsed descriptor (owned by the tree) to *out when sdp, out and the buffer exist;
 * otherwise *out is left alone. */
void zb_browse_sdp_get_descriptor(const zb_browse_sdp_t *sdp, const tarvo_sdp_descriptor_t **out);
void zb_browse_aes67_get_sdp_descriptor(const zb_browse_aes67_t *sdp, const tarvo_sdp_descriptor_t **out);
sdp_source_t zb_browse_sdp_get_source(const zb_browse_sdp_t *sdp);
const char *zb_browse_sdp_get_id(const zb_browse_sdp_t *sdp);

/* ---- Owner's hooks (the browse object wires its ad-hoc browser here) ---- */
typedef struct zb_browse_adhoc_actions {
    kvo_error_t (*device_reconfirm)(void *adhoc, zb_browse_device_t *device, zb_browse_types_t browse_types,
                                    bool reconfirm_children);
    kvo_error_t (*device_reresolve)(void *adhoc, zb_browse_device_t *device, zb_browse_types_t browse_types);
    zb_browse_types_t (*device_get_resolves_inprogress)(void *adhoc, zb_browse_device_t *device);
    kvo_error_t (*channel_reconfirm)(void *adhoc, zb_browse_channel_t *channel, bool reconfirm_children);
    kvo_error_t (*label_reconfirm)(void *adhoc, zb_browse_label_t *label);
} zb_browse_adhoc_actions_t;

/* actions must outlive the tree or be replaced; NULL removes them. */
void zb_browse_network_set_adhoc_actions(zb_browse_network_t *tree, const zb_browse_adhoc_actions_t *actions,
                                         void *adhoc);

#ifdef __cplusplus
}
#endif

#endif
