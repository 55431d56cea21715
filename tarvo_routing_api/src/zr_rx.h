// Inside the receive side of the routing client: channel updates and marks, the rx flow list
// with its records, and the answers of rx queries and configure requests.
#pragma once

#include <vector>

#include "zr_private.h"
#include "zrcp_media_resource.h"
#include "zrcp_rxbundle.h"
#include "zrcp_rxchannel.h"

// One rx flow as the device last described it: a model flow with its own buffers, so that it
// lives apart from the device's model arrays. `data` is first: the handle pool links to it.
struct zr_rxflow_data {
    zr_handle_data_t data;
    zr_device_t *device;
    zrm_rxflow_memory_t flow;
    bool alloced;
    // On the first record of each allocation block: the records the block holds.
    size_t num_alloc_elems;
    // The channel ids of every slot in order, preceded by where each slot's ids start (num_slots
    // + 1 entries): built by the first listing after the record was written, so that listing a
    // slot by index costs one step per channel rather than a walk of its bitmap. Empty: not built.
    mutable std::vector<uint32_t> slot_listing;
};
typedef struct zr_rxflow_data zr_rxflow_data_t;

// Lookups over a flow list: open-addressed tables of 1 + list index (0: empty) by global id and
// by media type and per-media id, each key naming its first record in list order, and the first
// run of consecutive records of each media type. Records appended to the list are added on the
// next lookup; a record whose identity changed marks the whole stale, to be built again. Without
// memory for the tables (empty) the list is scanned.
struct zr_rxflow_lookup {
    std::vector<uint16_t> by_id, by_media;
    uint16_t indexed = 0; // records [0, indexed) are in the tables and runs
    bool stale = true;
    uint16_t run_first[TARVO_MEDIA_TYPE_COUNT] = {};
    uint16_t run_len[TARVO_MEDIA_TYPE_COUNT] = {};
};

struct zr_rxflows {
    zr_device_t *device;
    zr_handles_t *handles;
    uint16_t num_flows;
    uint16_t max_flows;
    zr_rxflow_data_t **flows;
    uint16_t max_slots;
    // Rx channel id -> 1 + index of the first flow whose slots hold it (0: none); rebuilt on
    // the first lookup after the flows changed, so per-channel lookups stay constant-time.
    mutable uint16_t *channel_flow;
    mutable size_t channel_flow_len;
    mutable bool channel_flow_dirty;
    // Finding a record per answer record, and walking the flows by index, cost constant time.
    mutable zr_rxflow_lookup lookup;
};

// Channels.
bool zr_rxchannel_mark_stale_component_with_event(zr_rxchannel_t *channel);
kvo_error_t zr_rxchannel_update_subscription(zr_rxchannel_t *channel, tarvo_id_t flow_id,
                                             const char *channel_name, const char *device_name,
                                             tarvo_rxstatus_t status, bool *changed);
kvo_error_t zr_rxchannel_update(zr_rxchannel_t *channel, const zrcp_rx_channel_t *record,
                                const zgcp_packet_t *p, bool *changed);
kvo_error_t zr_rxchannel_media_update(zr_rxchannel_t *channel, const zrcp_raw_resource_t *record,
                                      const zgcp_packet_t *p, bool *changed);
// The device's rx channel with this global id, or none.
zr_rxchannel_t *zr_device__rxchannel_with_id(const zr_device_t *device, tarvo_id_t id);

// The device's own protocol version: its latest answer's, never above what it was opened with.
uint16_t zr_device__own_version(const zr_device_t *device);
// The flow list of a device (created with its records), or none.
zr_rxflows_t *zr_device__rxflows(const zr_device_t *device);
zr_rxflows_t *zr_rxflows_new(zr_device_t *device, zr_handles_t *handles, uint16_t max_slots);
void zr_rxflows_delete(zr_rxflows_t *flows);
void zr_rxflows_clear(zr_rxflows_t *flows);
kvo_error_t zr_rxflows_add_flow_internal(zr_rxflows_t *flows, const zrcp_rx_bundle_compat_t *record,
                                         const zgcp_packet_t *p);
kvo_error_t zr_rxflows_add_media_flow_internal(zr_rxflows_t *flows, const zrcp_raw_resource_t *record,
                                               const zgcp_packet_t *p);
kvo_error_t zr_rxflows_add_template_internal(zr_rxflows_t *flows, const zrm_rxflow_t *flow,
                                             zrm_rxflow_t **out);
uint32_t zr_rxflows_latency_us_for_channel(const zr_rxflows_t *flows, const zr_rxchannel_t *channel);
// The list's record with this model id (global), or none.
zr_rxflow_data_t *zr_rxflows__find(const zr_rxflows_t *flows, tarvo_id_t id);
// Flow class mapping of the wire class; AES67 values are taken from info when it is given.
tarvo_flow_class_t zr_rxflow__map_class(zrm_rxflow_t *flow, zrcp_flow_class_t wire,
                                        const zrcp_util_aes67_flow_info_t *info);

// The flow record behind a handle, or none for a bad or stale handle.
zr_rxflow_data_t *zr_rxflow__record(const zr_handle_t *handle);
// The device's receive latency range in ns from its properties; false (and the range left as
// given) while they were not read.
bool zr_device__rx_latency_range_ns(const zr_device_t *device, uint32_t *min, uint32_t *max);

struct zr_rxflow_association {
    tarvo_name_t subscribed_channel; // empty: a free entry
    zrm_idset_t channel_ids;
};
typedef struct zr_rxflow_association zr_rxflow_association_t;

struct zr_rxflow_config {
    zrm_rxflow_mode_t mode;
    zr_rxflow_config_modify_t modifying;
    zr_device_t *device;
    zrm_rxflow_t model;
    zrm_rxflow_buffers_t model_buffers;
    bool buffers_alloced;
    uint16_t num_associations;
    zr_rxflow_association_t *associations;
    uint8_t *association_channel_id_bytes;
};
