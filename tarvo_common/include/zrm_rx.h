/* Routing model: receive channels, receive flows and the receive side. */
#ifndef ZRM_RX_H
#define ZRM_RX_H

#include <stdbool.h>

#include "zrm_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receive channels; indexes are range-checked (null or 0 when out of range). */
zrm_rx_t *zrm_rxchannel_get_rx(const zrm_rxchannel_t *channel);
/* The plain id and the media id have separate lookups: zrm_rx_channel_with_id takes an id alone,
   while zrm_rx_media_channel_with_id needs the media type beside it. */
tarvo_id_t zrm_rxchannel_get_id(const zrm_rxchannel_t *channel);
tarvo_id_t zrm_rxchannel_get_media_id(const zrm_rxchannel_t *channel);
tarvo_media_type_t zrm_rxchannel_get_media_type(const zrm_rxchannel_t *channel);
tarvo_id_t zrm_rxchannel_get_display_group_id(const zrm_rxchannel_t *channel);
const char *zrm_rxchannel_get_name(const zrm_rxchannel_t *channel);
const char *zrm_rxchannel_get_default_name(const zrm_rxchannel_t *channel);
zrm_rxchannel_config_flags_t zrm_rxchannel_get_config_flags(const zrm_rxchannel_t *channel);
/* The format getters from here to zrm_rxchannel_get_format_options return const pointers: callers
   read through them and make changes with the setters below. */
const tarvo_media_format_t *zrm_rxchannel_get_media_formats(const zrm_rxchannel_t *channel);
const tarvo_media_format_t *zrm_rxchannel_get_formats(const zrm_rxchannel_t *channel);
const tarvo_formats_t *zrm_rxchannel_get_audio_formats(const zrm_rxchannel_t *channel);
const tarvo_video_format_t *zrm_rxchannel_get_video_format(const zrm_rxchannel_t *channel);
const tarvo_ancillary_format_t *zrm_rxchannel_get_ancillary_format(const zrm_rxchannel_t *channel);
const tarvo_media_format_list_t *zrm_rxchannel_get_format_options(const zrm_rxchannel_t *channel);
const char *zrm_rxchannel_get_subscribed_channel(const zrm_rxchannel_t *channel);
const char *zrm_rxchannel_get_subscribed_device(const zrm_rxchannel_t *channel);
tarvo_rxstatus_t zrm_rxchannel_get_status(const zrm_rxchannel_t *channel);
tarvo_extstatus_t zrm_rxchannel_get_ext_status(const zrm_rxchannel_t *channel);
tarvo_media_processing_status_t zrm_rxchannel_get_media_processing_status(const zrm_rxchannel_t *channel);
tarvo_encryption_scheme_t zrm_rxchannel_get_encryption_scheme(const zrm_rxchannel_t *channel);
bool zrm_rxchannel_supports_encryption(const zrm_rxchannel_t *channel);
tarvo_media_transport_t zrm_rxchannel_get_supported_transports(const zrm_rxchannel_t *channel);
zrm_rxflow_t *zrm_rxchannel_get_flow(const zrm_rxchannel_t *channel);
/* A slot number means something only together with the flow from zrm_rxchannel_get_flow, because
   each flow has its own slot count (zrm_rxflow_num_slots). */
uint16_t zrm_rxchannel_get_flow_slot_id(const zrm_rxchannel_t *channel);
/* Bound for the index of zrm_rxchannel_status_on_interface: with a count of 2, i may be 0 or 1. */
uint16_t zrm_rxchannel_num_interfaces(const zrm_rxchannel_t *channel);
/* An index past the interface count reads as 0, so compare i with zrm_rxchannel_num_interfaces
   first when that must be told apart from a real status of 0. */
zrm_interface_status_t zrm_rxchannel_status_on_interface(const zrm_rxchannel_t *channel, uint16_t i);
bool zrm_rxchannel_is_read_only(const zrm_rxchannel_t *channel);
/* Both arguments are const: the call tests the pairing and does not record it in the channel or
   the flow. */
bool zrm_rxchannel_compatible_with_rxflow(const zrm_rxchannel_t *channel, const zrm_rxflow_t *flow);

/* The channel setters return nothing, so a caller that needs to know the outcome has to read the
   value back through the matching getter. */
void zrm_rxchannel_set_audio_formats(zrm_rxchannel_t *channel, const tarvo_formats_t *formats);
void zrm_rxchannel_zero_audio_formats(zrm_rxchannel_t *channel);
void zrm_rxchannel_set_video_format(zrm_rxchannel_t *channel, const tarvo_video_format_t *format);
void zrm_rxchannel_set_ancil_format(zrm_rxchannel_t *channel, const tarvo_ancillary_format_t *format);
void zrm_rxchannel_set_read_only(zrm_rxchannel_t *channel, bool on);
/* The result is a set of field flags, not field values; the values come from the individual
   getters. */
zrm_rxchannel_field_flags_t zrm_rxchannel_get_persistent_fields(const zrm_rxchannel_t *channel);

/* Receive flows. */
zrm_rx_t *zrm_rxflow_get_rx(const zrm_rxflow_t *flow);
tarvo_id_t zrm_rxflow_get_id(const zrm_rxflow_t *flow);
bool zrm_rxflow_is_active(const zrm_rxflow_t *flow);
zrm_rxflow_config_flags_t zrm_rxflow_get_config_flags(const zrm_rxflow_t *flow);
zrm_rxflow_field_flags_t zrm_rxflow_get_manual_flags(const zrm_rxflow_t *flow);
uint16_t zrm_rxflow_num_interfaces(const zrm_rxflow_t *flow);
/* Bound for the slot index of zrm_rxflow_channels_at_slot: slots run from 0 to this count minus
   one, and a count of 0 leaves no slot to ask for. */
uint16_t zrm_rxflow_num_slots(const zrm_rxflow_t *flow);
const tarvo_media_format_t *zrm_rxflow_get_format(const zrm_rxflow_t *flow);
const tarvo_format_t *zrm_rxflow_get_audio_format(const zrm_rxflow_t *flow);
const tarvo_video_format_t *zrm_rxflow_get_video_format(const zrm_rxflow_t *flow);
const tarvo_ancillary_format_t *zrm_rxflow_get_ancillary_format(const zrm_rxflow_t *flow);
const char *zrm_rxflow_get_tx_device(const zrm_rxflow_t *flow);
const char *zrm_rxflow_get_tx_flow(const zrm_rxflow_t *flow);
tarvo_latency_ns_t zrm_rxflow_get_latency_ns(const zrm_rxflow_t *flow);
tarvo_rxstatus_t zrm_rxflow_get_status(const zrm_rxflow_t *flow);
tarvo_flow_class_t zrm_rxflow_get_flow_class(const zrm_rxflow_t *flow);
tarvo_encryption_scheme_t zrm_rxflow_get_media_encryption_scheme(const zrm_rxflow_t *flow);
tarvo_encryption_scheme_t zrm_rxflow_get_encryption_scheme(const zrm_rxflow_t *flow);
/* The name goes into out, storage that the caller supplies, and the void return leaves no error
   code to check. */
void zrm_rxflow_get_secure_flow_group_name(const zrm_rxflow_t *flow, tarvo_secure_flow_group_name_t out);
uint32_t zrm_rxflow_get_media_clock_offset(const zrm_rxflow_t *flow);
uint64_t zrm_rxflow_get_rtp_sdp_session_id(const zrm_rxflow_t *flow);
uint64_t zrm_rxflow_get_rtp_sdp_session_version(const zrm_rxflow_t *flow);
uint32_t zrm_rxflow_get_rtp_transmitter_addr(const zrm_rxflow_t *flow);
/* A receive slot yields a set of ids, not one channel, so several channels can share a slot. The
   set is non-const even though the flow is const, so the type does not stop a caller from
   modifying it. */
zrm_idset_t *zrm_rxflow_channels_at_slot(const zrm_rxflow_t *flow, uint16_t i);
/* Here i counts interfaces, as in the two status calls that follow; zrm_rxflow_num_interfaces is
   the bound for all three. */
const kvo_sockaddr_t *zrm_rxflow_address_on_interface(const zrm_rxflow_t *flow, uint16_t i);
zrm_interface_status_t zrm_rxflow_status_on_interface(const zrm_rxflow_t *flow, uint16_t i);
tarvo_flow_data_status_t zrm_rxflow_data_status_on_interface(const zrm_rxflow_t *flow, uint16_t i);
/* The 16-bit result can describe at most sixteen interfaces at one bit each, although the type of
   zrm_rxflow_num_interfaces allows larger counts. */
uint16_t zrm_rxflow_active_interface_map(const zrm_rxflow_t *flow);

/* Encoding and sample rate have a setter each, so changing both takes two calls, and a reader in
   between can see the new encoding beside the old rate. */
void zrm_rxflow_set_audio_format_encoding(zrm_rxflow_t *flow, tarvo_encoding_t encoding);
void zrm_rxflow_set_audio_format_samplerate(zrm_rxflow_t *flow, tarvo_samplerate_t rate);
void zrm_rxflow_set_video_format(zrm_rxflow_t *flow, const tarvo_video_format_t *format);
void zrm_rxflow_set_ancil_format(zrm_rxflow_t *flow, const tarvo_ancillary_format_t *format);
/* The offset is unsigned: a negative one passed in wraps modulo 2^32, so -1 arrives as 4294967295. */
void zrm_rxflow_set_media_clock_offset(zrm_rxflow_t *flow, uint32_t offset);
void zrm_rxflow_set_rtp_sdp_session_id(zrm_rxflow_t *flow, uint64_t id);
void zrm_rxflow_set_rtp_sdp_session_version(zrm_rxflow_t *flow, uint64_t version);
void zrm_rxflow_set_rtp_transmitter_addr(zrm_rxflow_t *flow, uint32_t addr);

/* Takes a const flow, so the inferred mode is only returned. Use zrm_rxflow_update_inferred_mode,
   which takes a writable flow, when the flow itself has to change. */
zrm_rxflow_mode_t zrm_rxflow_infer_mode(const zrm_rxflow_t *flow);
zrm_rxflow_mode_t zrm_rxflow_update_inferred_mode(zrm_rxflow_t *flow);
/* Slots and interfaces are copied only within what `to` holds; a count that does not fit is
 * left unchanged and not reported. */
void zrm_rxflow_copy_config_masked(zrm_rxflow_t *to, const zrm_rxflow_t *from,
                                   zrm_rxflow_field_flags_t fields_mask, zrm_rxflow_field_flags_t manual_mask,
                                   zrm_rxflow_field_flags_t *field_changes,
                                   zrm_rxflow_field_flags_t *manual_changes);
/* Takes no masks, unlike zrm_rxflow_copy_config_masked, but has the same two outputs, which keep
   field changes and manual changes apart. */
void zrm_rxflow_copy_config(zrm_rxflow_t *to, const zrm_rxflow_t *from,
                            zrm_rxflow_field_flags_t *field_changes,
                            zrm_rxflow_field_flags_t *manual_changes);
/* Has a single change output, with none for manual fields. Configuration is the job of the two
   copy calls above, so bringing over both halves of a flow takes two calls. */
void zrm_rxflow_copy_status(zrm_rxflow_t *to, const zrm_rxflow_t *from,
                            zrm_rxflow_field_flags_t *field_changes);
/* Configuration and status are cleared separately; resetting both takes this call and
   zrm_rxflow_clear_status. */
void zrm_rxflow_clear_config(zrm_rxflow_t *flow);
void zrm_rxflow_clear_status(zrm_rxflow_t *flow);
bool zrm_rxflow_equal_config(const zrm_rxflow_t *a, const zrm_rxflow_t *b);
/* Returns field flags rather than a yes or no, so the caller can act on single fields;
   zrm_rxflow_equal_manual_config is the bool form and takes no filter. */
zrm_rxflow_field_flags_t zrm_rxflow_compare_manual_config(const zrm_rxflow_t *a, const zrm_rxflow_t *b,
                                                          const zrm_rxflow_compare_filter_t *filter);
bool zrm_rxflow_equal_manual_config(const zrm_rxflow_t *a, const zrm_rxflow_t *b);
void zrm_rxflow_remove_channel_from_slots_except(zrm_rxflow_t *flow, tarvo_id_t channel_id,
                                                 uint16_t exclude_slot);

/* Receive side. */
zrm_device_t *zrm_rx_get_device(const zrm_rx_t *rx);
tarvo_latency_ns_t zrm_rx_get_goal_latency_ns(const zrm_rx_t *rx);
tarvo_fpp_t zrm_rx_get_requested_fpp(const zrm_rx_t *rx);
uint16_t zrm_rx_num_channels(const zrm_rx_t *rx);
uint16_t zrm_rx_num_flows(const zrm_rx_t *rx);
/* Not a bound for zrm_rx_channel_at_index, which takes no media type and goes with
   zrm_rx_num_channels. If a device has just 4 audio and 2 video channels, that index runs from 0
   to 5. */
uint16_t zrm_rx_num_media_channels(const zrm_rx_t *rx, tarvo_media_type_t media_type);
uint16_t zrm_rx_num_media_flows(const zrm_rx_t *rx, tarvo_media_type_t media_type);
uint16_t zrm_rx_max_flow_slots(const zrm_rx_t *rx, tarvo_media_type_t media_type);
zrm_rxchannel_t *zrm_rx_channel_at_index(const zrm_rx_t *rx, uint16_t i);
zrm_rxflow_t *zrm_rx_flow_at_index(const zrm_rx_t *rx, uint16_t i);
zrm_rxchannel_t *zrm_rx_channel_with_id(const zrm_rx_t *rx, tarvo_id_t id);
zrm_rxflow_t *zrm_rx_flow_with_id(const zrm_rx_t *rx, tarvo_id_t id);
zrm_rxchannel_t *zrm_rx_media_channel_with_id(const zrm_rx_t *rx, tarvo_media_type_t media_type,
                                              tarvo_id_t id);
zrm_rxflow_t *zrm_rx_media_flow_with_id(const zrm_rx_t *rx, tarvo_media_type_t media_type, tarvo_id_t id);
bool zrm_rx_equal_config(const zrm_rx_t *a, const zrm_rx_t *b);

/* Flows outside a model. */
kvo_error_t zrm_rxflow_buffers_alloc(zrm_rxflow_t *flow, zrm_rxflow_buffers_t *buffers, uint16_t num_slots,
                                     uint16_t num_interfaces, uint16_t max_channels);
/* Works on buffers set up earlier by zrm_rxflow_buffers_alloc. Check the result before relying on
   the new slot count, since the resize can fail. */
kvo_error_t zrm_rxflow_buffers_update_slots(zrm_rxflow_buffers_t *buffers, uint16_t num_slots,
                                            uint16_t max_channels);
kvo_error_t zrm_rxflow_buffers_update_interfaces(zrm_rxflow_buffers_t *buffers, uint16_t num_interfaces);
/* Belongs to zrm_rxflow_buffers_alloc; an object from zrm_rxflow_memory_new goes to
   zrm_rxflow_memory_delete instead. */
void zrm_rxflow_buffers_delete(zrm_rxflow_buffers_t *buffers);
/* There is no error code here, so a failure can show only in the returned pointer. The caller owns
   the result and ends it with zrm_rxflow_memory_delete. */
zrm_rxflow_memory_t *zrm_rxflow_memory_new(uint16_t num_slots, uint16_t num_interfaces,
                                           uint16_t max_channels);
void zrm_rxflow_memory_delete(zrm_rxflow_memory_t *memory);

/* KVO_ERR_ALREADY when the media type's lists exist already. */
kvo_error_t zrm_rxchannels_allocate_format_lists_for_media(zrm_rx_t *rx, tarvo_media_type_t media_type,
                                                           uint16_t list_max_len);
/* Takes no media type, so it is not limited to one. Since allocating again reports KVO_ERR_ALREADY
   while lists exist, a different list_max_len needs this call first, followed by a new allocation
   for each media type in use. */
void zrm_rxchannels_free_format_lists(zrm_rx_t *rx);
void zrm_rx__limits_done(zrm_rx_t *rx);

#ifdef __cplusplus
}
#endif

#endif
