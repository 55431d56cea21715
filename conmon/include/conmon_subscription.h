/* The subscription record: one device this client subscribed to, or one remote subscriber. The
 * IPC codec reads and writes it; the client's tables and operations on it live with the client. */
#ifndef CONMON_SUBSCRIPTION_H
#define CONMON_SUBSCRIPTION_H

#include <stdint.h>

#include "conmon_message.h"
#include "kvo_sockaddr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Which fields of a record are valid; 0 means the entry is unused. */
enum {
    CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_CHANNEL_TYPE = 0x01,
    CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_DEVICE_NAME = 0x02,
    CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_PORT = 0x04,
    CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_INSTANCE_ID = 0x08,
    CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_ADDRESSES = 0x10,
    CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_STATUS = 0x20,
    CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_CONNECTIONS_AVAILABLE = 0x40,
    CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_CONNECTIONS_ACTIVE = 0x80
};

typedef struct conmon_client_subscription {
    uint32_t flags;
    conmon_channel_type_t channel_type;
    conmon_name_t device_name;
    uint16_t port;
    conmon_instance_id_t instance_id;
    conmon_endpoint_addresses_t addresses;
    kvo_sockaddr_t sockaddrs[CONMON_MAX_NETWORKS];
    conmon_rxstatus_t status;
    conmon_network_mask_t connections_available;
    conmon_network_mask_t connections_active;
} conmon_client_subscription_t;

/* A subscription this client made; device_name points at the caller's (or a message's) text. */
typedef struct conmon_client_rx_subscription_id {
    conmon_channel_type_t channel_type;
    const char *device_name;
    uint16_t port;
} conmon_client_rx_subscription_id_t;

/* A remote subscriber. */
typedef struct conmon_client_tx_subscription_id {
    conmon_channel_type_t channel_type;
    conmon_instance_id_t instance_id;
    uint16_t port;
} conmon_client_tx_subscription_id_t;

#ifdef __cplusplus
}
#endif

#endif
