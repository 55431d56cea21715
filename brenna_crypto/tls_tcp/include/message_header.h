/* The 12-byte header of a framed message: sync word of the sending side, message type and
 * payload size, each a big-endian 32-bit word on the wire. Readers return false for too few
 * bytes and never log. */
#ifndef MESSAGE_HEADER_H
#define MESSAGE_HEADER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MESSAGE_HEADER_SIZE 12u

/* Largest outgoing payload: header and payload together fit in 32 bits. */
#define MESSAGE_MAX_OUTGOING_PAYLOAD 0xFFFFFFF3u

/* Sync words of the domain-manager channel. */
#define BRENNA_CONTROLLER_SYNC_TO_MANAGER 0xB91A3726u
#define BRENNA_CONTROLLER_SYNC_FROM_MANAGER 0xB91A3725u

enum {
    BRENNA_CONTROLLER_MESSAGE_TYPE_HANDSHAKE = 1,
    BRENNA_CONTROLLER_MESSAGE_TYPE_ZDP = 2,
    BRENNA_CONTROLLER_MESSAGE_TYPE_DOMAIN_LIST = 3,
    BRENNA_CONTROLLER_MESSAGE_TYPE_HELLO = 5,
    BRENNA_CONTROLLER_MESSAGE_TYPE_KEEPALIVE = 6,
    BRENNA_CONTROLLER_MESSAGE_TYPE_JSON = 7
};

/* Host-order copy of a decoded header. */
typedef struct message_header {
    uint32_t sync;
    uint32_t message_type;
    uint32_t payload_size;
} message_header_t;

/* Decodes the first 12 of len bytes. */
bool message_header_read(const uint8_t *data, size_t len, message_header_t *header);
/* Encodes into the first 12 of capacity bytes. */
bool message_header_write(const message_header_t *header, uint8_t *out, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
