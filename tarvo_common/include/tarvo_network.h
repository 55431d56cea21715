/* Plain host addresses and network indices of status records and IPC payloads. */
#ifndef TARVO_NETWORK_H
#define TARVO_NETWORK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tarvo_ipv4_address {
    uint32_t host; /* IPv4 address in network byte order */
    uint16_t port; /* host byte order */
} tarvo_ipv4_address_t;

/* 0 primary network, 1 secondary, 0xFFFF none. */
typedef uint16_t tarvo_network_index_t;

#ifdef __cplusplus
}
#endif

#endif
