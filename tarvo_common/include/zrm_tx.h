/* Routing model: transmit channels, labels, flows and the transmit side. */
#ifndef ZRM_TX_H
#define ZRM_TX_H

#include <stdbool.h>

#include "zrm_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* As on the receive side, this id goes with zrm_tx_channel_with_id, and the media id below goes
   with zrm_tx_media_channel_with_id, which also wants the media type. */
tarvo_id_t zrm_txchannel_get_id(const zrm_txchannel_t *channel);
tarvo_id_t zrm_txchannel_get_media_id(const zrm_txchannel_t *channel);
tarvo_media_type_t zrm_txchannel_get_media_type(const zrm_txchannel_t *channel);
tarvo_id_t zrm_txchannel_get_display_group_id(const zrm_txchannel_t *channel);
/* A second group id beside the display group id; receive channels offer only the display one, so
   code shared by both directions cannot count on this value. */
tarvo_id_t zrm_txchannel_get_group_id(const zrm_txchannel_t *channel);
zrm_txchannel_config_flags_t zrm_txchannel_get_config_flags(const zrm_txchannel_t *channel);
zrm_txchannel_status_flags_t zrm_txchannel_get_status_flags(const zrm_txchannel_t *channel);
const char *zrm_txchannel_get_name(const zrm_txchannel_t *channel);
/* The format getters hand out const pointers without an element count; changes go through the
   setters further down. */
const tarvo_media_format_t *zrm_txchannel_get_media_formats(const zrm_txchannel_t *channel);
const tarvo_media_format_t *zrm_txchannel_get_formats(const zrm_txchannel_t *channel);
const tarvo_formats_t *zrm_txchannel_get_audio_formats(const zrm_txchannel_t *channel);
const tarvo_video_format_t *zrm_txchannel_get_video_formats(const zrm_txchannel_t *channel);
const tarvo_ancillary_format_t *zrm_txchannel_get_ancillary_format(const zrm_txchannel_t *channel);
tarvo_extstatus_t zrm_txchannel_get_ext_status(const zrm_txchannel_t *channel);
tarvo_encryption_scheme_t zrm_txchannel_get_encryption_scheme(const zrm_txchannel_t *channel);
bool zrm_txchannel_supports_encryption(const zrm_txchannel_t *channel);
tarvo_media_transport_t zrm_txchannel_get_supported_transports(const zrm_txchannel_t *channel);
/* A test only: both arguments are const, so the answer is not stored in the channel or the flow. */
bool zrm_txchannel_compatible_with_txflow(const zrm_txchannel_t *channel, const zrm_txflow_t *flow);
bool zrm_txchannel_is_read_only(const zrm_txchannel_t *channel);
void zrm_txchannel_set_audio_formats(zrm_txchannel_t *channel, const tarvo_formats_t *formats);
/* Separate from zrm_txchannel_set_audio_formats, so a caller can reset the audio formats without
   building an empty tarvo_formats_t. */
void zrm_txchannel_zero_audio_formats(zrm_txchannel_t *channel);
void zrm_txchannel_set_video_format(zrm_txchannel_t *channel, const tarvo_video_format_t *format);
void zrm_txchannel_set_ancil_format(zrm_txchannel_t *channel, const tarvo_ancillary_format_t *format);
void zrm_txchannel_set_read_only(zrm_txchannel_t *channel, bool on);

/* Labels and flows have an active state, so an entry found by index is not necessarily in use.
   Test this before using its name or channel. */
bool zrm_txlabel_is_active(const zrm_txlabel_t *label);
tarvo_id_t zrm_txlabel_get_id(const zrm_txlabel_t *label);
const char *zrm_txlabel_get_name(const zrm_txlabel_t *label);
/* Leads from a label to its channel. The pointer is writable even when the label is const. */
zrm_txchannel_t *zrm_txlabel_get_channel(const zrm_txlabel_t *label);
tarvo_id_t zrm_txlabel_get_media_id(const zrm_txlabel_t *label);
tarvo_media_type_t zrm_txlabel_get_media_type(const zrm_txlabel_t *label);
void zrm_txlabel_clear_name(zrm_txlabel_t *label);

tarvo_id_t zrm_txflow_get_id(const zrm_txflow_t *flow);
/* Not the same question as zrm_txflow_is_active: a flow can be asked separately whether it is
   dynamic and whether it is active. */
bool zrm_txflow_is_dynamic(const zrm_txflow_t *flow);
const char *zrm_txflow_get_name(const zrm_txflow_t *flow);
uint16_t zrm_txflow_num_interfaces(const zrm_txflow_t *flow);
uint16_t zrm_txflow_num_slots(const zrm_txflow_t *flow);
bool zrm_txflow_is_active(const zrm_txflow_t *flow);
const tarvo_media_format_t *zrm_txflow_get_format(const zrm_txflow_t *flow);
const tarvo_format_t *zrm_txflow_get_audio_format(const zrm_txflow_t *flow);
const tarvo_video_format_t *zrm_txflow_get_video_format(const zrm_txflow_t *flow);
const tarvo_ancillary_format_t *zrm_txflow_get_ancillary_format(const zrm_txflow_t *flow);
tarvo_latency_ns_t zrm_txflow_get_latency_ns(const zrm_txflow_t *flow);
/* Audio-only fields read 0 for other media types. */
tarvo_fpp_t zrm_txflow_get_fpp(const zrm_txflow_t *flow);
tarvo_flow_class_t zrm_txflow_get_flow_class(const zrm_txflow_t *flow);
tarvo_encryption_scheme_t zrm_txflow_get_media_encryption_scheme(const zrm_txflow_t *flow);
tarvo_encryption_scheme_t zrm_txflow_get_encryption_scheme(const zrm_txflow_t *flow);
/* The caller supplies the storage for out; with a void return there is no error code to check. */
void zrm_txflow_get_secure_flow_group_name(const zrm_txflow_t *flow, tarvo_secure_flow_group_name_t out);
bool zrm_txflow_is_read_only(const zrm_txflow_t *flow);
uint32_t zrm_txflow_get_media_clock_offset(const zrm_txflow_t *flow);
uint8_t zrm_txflow_get_media_payload_type(const zrm_txflow_t *flow);
uint64_t zrm_txflow_get_rtp_sdp_session_id(const zrm_txflow_t *flow);
/* The session version can be read here, but the setters below cover only the session id; receive
   flows have a setter for both. */
uint64_t zrm_txflow_get_rtp_sdp_session_version(const zrm_txflow_t *flow);
uint32_t zrm_txflow_get_rtp_sap_origin_addr(const zrm_txflow_t *flow);
/* A transmit slot holds a single channel, while zrm_rxflow_channels_at_slot returns a set of ids.
   Code that walks slots therefore cannot treat the two directions alike. */
zrm_txchannel_t *zrm_txflow_channel_at_slot(const zrm_txflow_t *flow, uint16_t i);
const kvo_sockaddr_t *zrm_txflow_address_on_interface(const zrm_txflow_t *flow, uint16_t i);
zrm_interface_status_t zrm_txflow_status_on_interface(const zrm_txflow_t *flow, uint16_t i);
tarvo_flow_data_status_t zrm_txflow_data_status_on_interface(const zrm_txflow_t *flow, uint16_t i);
const char *zrm_txflow_get_rx_flow(const zrm_txflow_t *flow);
const char *zrm_txflow_get_rx_device(const zrm_txflow_t *flow);
/* Counts active interfaces only, so it is no index bound. With 2 interfaces of which only the
   second is active, this is 1, yet the index of interest is 1 too; loop up to
   zrm_txflow_num_interfaces. */
uint16_t zrm_txflow_num_active_interfaces(const zrm_txflow_t *flow);
uint16_t zrm_txflow_active_interface_map(const zrm_txflow_t *flow);
zrm_txflow_field_flags_t zrm_txflow_get_manual_flags(const zrm_txflow_t *flow);
/* Returns a plain uint32_t, unlike the manual and status flags with their own types, so the
   compiler will not notice when flags of another kind are tested against it. */
uint32_t zrm_txflow_get_config_flags(const zrm_txflow_t *flow);
zrm_txflow_status_flags_t zrm_txflow_get_status_flags(const zrm_txflow_t *flow);
bool zrm_txflow_can_advertise(const zrm_txflow_t *flow);

/* Sets the encoding alone; the sample rate keeps its value until
   zrm_txflow_set_audio_format_samplerate is called. */
void zrm_txflow_set_audio_format_encoding(zrm_txflow_t *flow, tarvo_encoding_t encoding);
void zrm_txflow_set_audio_format_samplerate(zrm_txflow_t *flow, tarvo_samplerate_t rate);
void zrm_txflow_set_video_format(zrm_txflow_t *flow, const tarvo_video_format_t *format);
void zrm_txflow_set_ancil_format(zrm_txflow_t *flow, const tarvo_ancillary_format_t *format);
void zrm_txflow_set_read_only(zrm_txflow_t *flow, bool on);
void zrm_txflow_set_media_clock_offset(zrm_txflow_t *flow, uint32_t offset);
/* The parameter is 8 bits wide: a larger number is cut modulo 256 at the call, so 300 arrives as
   44. */
void zrm_txflow_set_media_payload_type(zrm_txflow_t *flow, uint8_t payload_type);
void zrm_txflow_set_rtp_sdp_session_id(zrm_txflow_t *flow, uint64_t id);
void zrm_txflow_set_rtp_sap_origin_addr(zrm_txflow_t *flow, uint32_t addr);

uint16_t zrm_tx_num_channels(const zrm_tx_t *tx);
uint16_t zrm_tx_num_labels(const zrm_tx_t *tx);
uint16_t zrm_tx_num_flows(const zrm_tx_t *tx);
uint16_t zrm_tx_num_media_channels(const zrm_tx_t *tx, tarvo_media_type_t media_type);
uint16_t zrm_tx_num_media_flows(const zrm_tx_t *tx, tarvo_media_type_t media_type);
uint16_t zrm_tx_max_flow_slots(const zrm_tx_t *tx, tarvo_media_type_t media_type);
uint16_t zrm_tx_max_channel_labels(const zrm_tx_t *tx);
/* Active entries need not sit at the front, so this is not a loop bound for zrm_tx_label_at_index.
   Walk up to zrm_tx_num_labels and test zrm_txlabel_is_active; the same goes for flows. */
uint16_t zrm_tx_num_active_labels(const zrm_tx_t *tx);
uint16_t zrm_tx_num_active_flows(const zrm_tx_t *tx);
zrm_txchannel_t *zrm_tx_channel_at_index(const zrm_tx_t *tx, uint16_t i);
zrm_txlabel_t *zrm_tx_label_at_index(const zrm_tx_t *tx, uint16_t i);
zrm_txflow_t *zrm_tx_flow_at_index(const zrm_tx_t *tx, uint16_t i);
/* Looks up by id, which is not the index that zrm_tx_channel_at_index takes; keep the two kinds of
   number apart. */
zrm_txchannel_t *zrm_tx_channel_with_id(const zrm_tx_t *tx, tarvo_id_t id);
zrm_txlabel_t *zrm_tx_label_with_id(const zrm_tx_t *tx, tarvo_id_t id);
zrm_txflow_t *zrm_tx_flow_with_id(const zrm_tx_t *tx, tarvo_id_t id);
zrm_txchannel_t *zrm_tx_media_channel_with_id(const zrm_tx_t *tx, tarvo_media_type_t media_type,
                                              tarvo_id_t id);
zrm_txflow_t *zrm_tx_media_flow_with_id(const zrm_tx_t *tx, tarvo_media_type_t media_type, tarvo_id_t id);
/* Compares configuration, so a true result says nothing about status; zrm_media_status_equal
   compares one status record. */
bool zrm_tx_equal_config(const zrm_tx_t *t1, const zrm_tx_t *t2);
void zrm_tx__limits_done(zrm_tx_t *tx);
bool zrm_media_status_equal(const zrm_media_status_t *s1, const zrm_media_status_t *s2);

#ifdef __cplusplus
}
#endif

#endif
