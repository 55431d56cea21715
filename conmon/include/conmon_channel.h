/* Conmon UDP channels: the conmon client's own sockets for exchanging conmon messages directly
 * with other devices, one channel per channel type, gathered in a channel set. A channel's mode
 * decides whether it sends to subscribers, sends to a multicast group and receives from one.
 * Received datagrams pass size, sender, network and direction checks and the duplicate window
 * before they reach the channel's callback. Runs on the event-loop thread; without an event
 * loop the owner reads the sockets with conmon_channel(s)_process. Errors are returned as
 * kvo_error_t and logged with the channel type's text. */
#ifndef CONMON_CHANNEL_H
#define CONMON_CHANNEL_H

#include <stdint.h>

#include "conmon_message.h"
#include "conmon_subscription.h"
#include "kvo_env.h"
#include "kvo_error.h"
#include "kvo_event_loop.h"
#include "kvo_interface.h"
#include "kvo_socket.h"
#include "tarvo_sockets.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t conmon_channel_mode_t;
enum {
    CONMON_CHANNEL_MODE_PUSH = 0,
    CONMON_CHANNEL_MODE_PASSIVE_ANYCAST = 1,
    CONMON_CHANNEL_MODE_PASSIVE_MULTICAST = 2,
    CONMON_CHANNEL_MODE_REMOTE_ANYCAST = 3,
    CONMON_CHANNEL_MODE_REMOTE_MULTICAST = 4,
    CONMON_CHANNEL_MODE_MULTICAST_ONLY = 5,
    CONMON_CHANNEL_MODE_COMBO_UNICAST_RECV = 6,
    CONMON_CHANNEL_MODE_COMBO_MULTICAST_RECV = 7,
    CONMON_CHANNEL_MODE_LOCAL = 8,
    CONMON_CHANNEL_MODE_SUBSCRIBE_ONLY = 9,
    CONMON_CHANNEL_MODE_COUNT = 10
};

enum {
    CONMON_DEFAULT_CONTROL_PORT = 8700,
    CONMON_DEFAULT_BASE_CHANNEL_PORT = 8700,
    CONMON_DEFAULT_METERING_PORT = 8701,
    CONMON_DEFAULT_STATUS_PORT = 8702,
    CONMON_DEFAULT_BROADCAST_PORT = 8703,
    CONMON_DEFAULT_SERIAL_PORT = 8705,
    CONMON_DEFAULT_VENDOR_BROADCAST_PORT = 8707,
    CONMON_DEFAULT_MONITORING_PORT = 8708,
    CONMON_DEFAULT_CMCP_PORT = 8800
};

/* The serial channel's group, 224.0.0.232, in network byte order on any host. */
#define CONMON_SERIAL_MULTICAST_GROUP_TEXT "224.0.0.232"
/* Largest datagram a channel reads. */
#define CONMON_CHANNEL_MAX_DATAGRAM 1472u
/* Datagrams read per processing pass unless configured. */
#define CONMON_CHANNEL_DEFAULT_MAX_PACKETS_PER_PROCESS 32u

typedef struct conmon_channel conmon_channel_t;
typedef struct conmon_channels conmon_channels_t;
typedef struct conmon_client_subscriptions conmon_client_subscriptions_t;

/* A new message (the body zeroed past its length); valid during the call. */
typedef void conmon_channel_handle_message_fn(conmon_channel_t *channel, const conmon_message_t *message,
                                              void *context);

/* Channel set. ifaces and networks are the owner's (two entries each) and are read live. */
conmon_channels_t *conmon_channels_new(kvo_env_t *env, kvo_errbuf_t *errbuf, const kvo_interface_t *ifaces,
                                       const conmon_networks_t *networks, uint32_t channels_mask,
                                       kvo_bool_t multicast_loopback);
void conmon_channels_delete(conmon_channels_t *channels);
kvo_error_t conmon_channels_initialise(conmon_channels_t *channels);
/* Closes the transmit multicast sockets only. */
void conmon_channels_terminate(conmon_channels_t *channels);
conmon_channel_t *conmon_channels_get_channel(conmon_channels_t *channels, conmon_channel_type_t type);
kvo_error_t conmon_channels_get_sockets(conmon_channels_t *channels, tarvo_sockets_t *sockets);
void conmon_channels_set_enabled(conmon_channels_t *channels, kvo_bool_t enabled);
void conmon_channels_set_channel_enabled(conmon_channels_t *channels, conmon_channel_type_t type,
                                         kvo_bool_t enabled);
void conmon_channels_set_validate_interface_index(conmon_channels_t *channels, kvo_bool_t on);
kvo_bool_t conmon_channels_is_validating_interface_index(const conmon_channels_t *channels);
/* Null: zero. */
void conmon_channels_set_instance_id(conmon_channels_t *channels, const conmon_instance_id_t *id);
void conmon_channels_on_address_change(conmon_channels_t *channels);
/* Each channel in type order; the first error is returned. */
kvo_error_t conmon_channels_process(conmon_channels_t *channels);
kvo_errbuf_t *conmon_channels_get_errbuf(conmon_channels_t *channels);

/* One channel. */
conmon_channel_t *conmon_channel_new(conmon_channel_type_t type, kvo_env_t *env,
                                     const kvo_interface_t *ifaces, const conmon_networks_t *networks);
void conmon_channel_delete(conmon_channel_t *channel);

/* Initialisers: set the mode, reset the sequence number, set the addresses and open what the
 * mode needs. */
kvo_error_t conmon_channel_initialise_push(conmon_channel_t *channel, uint16_t unicast_port);
kvo_error_t conmon_channel_initialise_passive_anycast(conmon_channel_t *channel, uint16_t unicast_port);
kvo_error_t conmon_channel_initialise_subscribe_only(conmon_channel_t *channel, uint16_t unicast_port);
kvo_error_t conmon_channel_initialise_local(conmon_channel_t *channel);
kvo_error_t conmon_channel_initialise_passive_multicast(conmon_channel_t *channel);
kvo_error_t conmon_channel_initialise_remote_unicast(conmon_channel_t *channel, uint16_t unicast_port,
                                                     conmon_client_subscriptions_t *tx_subscriptions,
                                                     conmon_client_subscriptions_t *rx_subscriptions);
/* multicast_host: the group in network byte order. */
kvo_error_t conmon_channel_initialise_remote_multicast(conmon_channel_t *channel, uint16_t multicast_port,
                                                       uint32_t multicast_host);
kvo_error_t conmon_channel_initialise_multicast(conmon_channel_t *channel, uint16_t multicast_port,
                                                uint32_t multicast_host);
kvo_error_t conmon_channel_initialise_combo_unicast_recv(conmon_channel_t *channel, uint16_t unicast_port,
                                                         uint16_t multicast_port, uint32_t multicast_host,
                                                         conmon_client_subscriptions_t *tx_subscriptions,
                                                         conmon_client_subscriptions_t *rx_subscriptions);
kvo_error_t conmon_channel_initialise_combo_multicast_recv(conmon_channel_t *channel, uint16_t unicast_port,
                                                           uint16_t multicast_port, uint32_t multicast_host,
                                                           conmon_client_subscriptions_t *tx_subscriptions,
                                                           conmon_client_subscriptions_t *rx_subscriptions);
void conmon_channel_terminate(conmon_channel_t *channel);
/* 0 means 32. */
void conmon_channel_set_max_packets_per_process(conmon_channel_t *channel, uint32_t n);
void conmon_channel_set_message_callback(conmon_channel_t *channel, conmon_channel_handle_message_fn *fn,
                                         void *context);
void conmon_channel_set_enabled(conmon_channel_t *channel, kvo_bool_t enabled);
kvo_bool_t conmon_channel_is_enabled(const conmon_channel_t *channel);
/* The normal socket is open. */
kvo_bool_t conmon_channel_is_active(const conmon_channel_t *channel);
conmon_channel_mode_t conmon_channel_get_mode(const conmon_channel_t *channel);
conmon_channel_type_t conmon_channel_get_channel_type(const conmon_channel_t *channel);
uint16_t conmon_channel_get_unicast_port(const conmon_channel_t *channel);
uint16_t conmon_channel_get_multicast_port(const conmon_channel_t *channel);
const conmon_endpoint_addresses_t *conmon_channel_get_unicast_addresses(const conmon_channel_t *channel);
void conmon_channel_on_address_change(conmon_channel_t *channel);
/* The normal socket, KVO_SOCKET_INVALID when closed. */
kvo_socket_t conmon_channel_get_socket(const conmon_channel_t *channel);

/* Sending: prepare stamps the channel's next sequence number (0, 1, ...). */
void conmon_channel_prepare_message(conmon_channel_t *channel, conmon_message_t *message);
kvo_error_t conmon_channel_send_message(conmon_channel_t *channel, const conmon_message_t *message);
/* PUSH mode only. Null addresses hand the message to the channel's own callback. At most two
 * networks are used whatever addresses->num_networks says. */
kvo_error_t conmon_channel_send_message_to(conmon_channel_t *channel, const conmon_message_t *message,
                                           const conmon_endpoint_addresses_t *addresses,
                                           conmon_network_mask_t *sent_interfaces);

/* Receiving. */
void conmon_channel_handle_message(kvo_event_cause_t cause, kvo_socket_t s, kvo_socket_event_type_t type,
                                   void *user);
kvo_error_t conmon_channel_process(conmon_channel_t *channel);

#ifdef __cplusplus
}
#endif

#endif
