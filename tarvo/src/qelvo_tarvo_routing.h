/* Routing glue and the routing operations behind the commands.
 *
 * Glue: the daemon's routing session, each device's routing object opened by name, retried and
 * refreshed through the device's connect timer, and the channel, flow and property caches kept
 * from the routing change events. It runs on the main thread under the network lock.
 *
 * Operations: each finds its device in the table, indexes the cached channel arrays (channel
 * numbers are 1-based positions in them), sends one request and returns 0 or -1. They run on
 * connection threads under the network lock. */
#ifndef QELVO_TARVO_ROUTING_H
#define QELVO_TARVO_ROUTING_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_time.h"
#include "qelvo_tarvo_dev.h"
#include "qelvo_tarvo_types.h"
#include "routing.h"
#include "tarvo_media.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct app_global app_global_t;

#define UPDATE_TIMEOUT 3               /* seconds */
#define QELVO_TARVO_ROUTING_LIMIT 2048 /* request limit and flow handles of the session */

/* ---- Session and device connection ---- */
kvo_error_t qelvo_tarvo_routing_init(app_global_t *app);
kvo_error_t qelvo_tarvo_routing_open_device(tarvo_dev_t *dev);
/* KVO_ERR_INVALIDSTATE when a routing object is open, or while the status registration or the device's
 * status subscription is not confirmed (the confirmation connects it); a failed open arms
 * RETRY_DEVICE. */
kvo_error_t qelvo_tarvo_routing_connect_device(tarvo_dev_t *dev);
kvo_error_t qelvo_tarvo_routing_reconnect_device(tarvo_dev_t *dev);
/* Closes the routing object and clears both routing info records. */
void qelvo_tarvo_routing_clear_device(tarvo_dev_t *dev);

/* ---- Component refresh ---- */
void qelvo_tarvo_update_routing_component(tarvo_dev_t *dev, zr_device_component_t component,
                                          bool force_stale);
/* component_map: bit per component, 0 for all seven. */
void qelvo_tarvo_update_routing_components(tarvo_dev_t *dev, uint32_t component_map, bool force_stale);
void qelvo_tarvo_routing_message_response(zr_device_t *device, tarvo_request_id_t request_id,
                                          kvo_error_t result);
kvo_error_t qelvo_tarvo_routing_query_device_capabilities(tarvo_dev_t *dev);
void qelvo_tarvo_query_capabilities_response(zr_device_t *device, tarvo_request_id_t request_id,
                                             kvo_error_t result);

/* ---- Change events and caches ---- */
void qelvo_tarvo_routing_handle_device_change(zr_device_t *device, tarvo_media_type_t media_type,
                                              zr_device_change_flags_t change_flags);
void qelvo_tarvo_device_sockets_changed(zr_devices_t *devices);
void qelvo_tarvo_process_device_state_change(tarvo_dev_t *dev);
void qelvo_tarvo_get_txchannel_info(tarvo_dev_t *dev, tarvo_routing_info_t *info, bool skip_stale);
void qelvo_tarvo_get_rxchannel_info(tarvo_dev_t *dev, tarvo_routing_info_t *info);
void qelvo_tarvo_print_txflow(tarvo_dev_t *dev, tarvo_media_type_t media_type);
void qelvo_tarvo_routing_get_rxflows(tarvo_dev_t *dev);
kvo_error_t qelvo_tarvo_print_properties(tarvo_dev_t *dev);

/* ---- Operations behind the commands: 0, or -1 when the request could not be made ---- */
int qelvo_tarvo_routing_set_aud_rx_performance(const char *name, uint32_t latency_us, uint16_t fpp);
int qelvo_tarvo_routing_set_aes67_prefix(const char *name, int prefix);
int qelvo_tarvo_routing_set_aud_unicast_performance(const char *name, uint32_t latency_us, uint16_t fpp);
int qelvo_tarvo_routing_set_aud_tx_delay(const char *name, uint32_t delay_us);
int qelvo_tarvo_routing_set_aud_tx_performance(const char *name, uint32_t latency_us, uint16_t fpp);
int qelvo_tarvo_routing_del_tx_chnlabel(const char *name, int media, int channel, const char *label);
int qelvo_tarvo_routing_add_tx_chnlabel(const char *name, int media, int channel, const char *label);
int qelvo_tarvo_routing_set_tx_chnname(const char *name, int media, int channel, const char *new_name);
int qelvo_tarvo_routing_clear_aud_tx_chn_reflevel(const char *name, int channel);
int qelvo_tarvo_routing_set_aud_tx_chn_reflevel(const char *name, int channel, int16_t dbu);
int qelvo_tarvo_routing_set_aud_tx_chn_enable(const char *name, int channel, int enable);
int qelvo_tarvo_routing_set_aud_tx_chn_mute(const char *name, int channel, int mute);
int qelvo_tarvo_routing_set_aud_rx_chn_mute(const char *name, int channel, int mute);
int qelvo_tarvo_routing_store_config(const char *name);
int qelvo_tarvo_routing_set_lock(const char *name, int lock);
int qelvo_tarvo_routing_set_network_loopback(const char *name, int on);
int qelvo_tarvo_routing_ping(const char *name);
/* By default name (or primary MAC text). */
int qelvo_tarvo_routing_set_name(const char *defname, const char *new_name);
int qelvo_tarvo_routing_set_rx_chnname(const char *name, int media, int channel, const char *new_name);
/* tx_channel 0 or tx_device "0" removes the subscription. */
int qelvo_tarvo_routing_set_rx_chn_sub(const char *rx_name, int media, int rx_channel, const char *tx_device,
                                       int tx_channel);
/* The receiving device by its primary MAC text. */
int qelvo_tarvo_routing_set_rx_chn_sub_2(const char *rx_mac, int media, int rx_channel, const char *tx_device,
                                         const char *tx_channel_name);
int qelvo_tarvo_routing_set_rx_chn_sub_aes67(const char *rx_name, int rx_channel, const char *session,
                                             int session_channel);
int qelvo_tarvo_routing_del_tx_flow(const char *name, int media, int flow_id);
int qelvo_tarvo_routing_add_tx_flow(const char *name, int media, const char *flow_name, int flow_id,
                                    uint32_t latency_us, uint16_t fpp, const char *slots);
int qelvo_tarvo_routing_replace_aud_tx_flow(const char *name, int flow_id, const char *slots);
int qelvo_tarvo_routing_add_aud_rx_flow_unicast(const char *name, uint16_t flow_id, const char *tx_device,
                                                const char *slots);
int qelvo_tarvo_routing_add_aud_rx_flow_multicast(const char *name, uint16_t flow_id,
                                                  const char *tx_flow_name, const char *tx_device,
                                                  const char *slots);

#ifdef __cplusplus
}
#endif

#endif
