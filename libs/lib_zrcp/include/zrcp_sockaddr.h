/* Socket addresses as the routing-control protocol carries them: _size, _family, the port and
 * an IPv4 or IPv6 address; only _size bytes are on the wire, at 4-byte alignment. */
#ifndef ZRCP_SOCKADDR_H
#define ZRCP_SOCKADDR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "zgcp.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ZRCP_ADDR_UNKNOWN = 0,
    ZRCP_ADDR_INET = 2,
    ZRCP_ADDR_INET6 = 6
};

#define ZRCP_SOCKADDR_SIZE_UNSPEC 2u
#define ZRCP_SOCKADDR_SIZE_INET 8u
#define ZRCP_SOCKADDR_SIZE_INET6 20u

/* The port in wire order. */
typedef uint16_t zrcp_sockaddr_port_t;
/* An IPv4 address in network order. */
typedef uint32_t zrcp_sockaddr_inaddr_t;
typedef struct zrcp_sockaddr_inaddr6 {
    uint8_t addr[16];
} zrcp_sockaddr_inaddr6_t;

extern const zrcp_sockaddr_inaddr6_t k_zrcp_sockaddr_inaddr6_zero;

typedef struct zrcp_sockaddr {
    uint8_t _size;
    uint8_t _family;
    uint8_t _port[2];
    uint8_t _addr[16]; /* IPv4: the first 4 bytes */
} zrcp_sockaddr_t;

/* Room for the IPv4 text with its port and the terminator. */
#define ZRCP_SOCKADDR_STR_BUFLEN 22
/* Room for the IPv6 text (eight groups) with its port and the terminator. */
#define ZRCP_SOCKADDR6_STR_BUFLEN 46

/* Zeroes 20 bytes; INET: size 8, INET6: size 20, anything else size 2 with family 0. */
void zrcp_sockaddr_init_unspec(zrcp_sockaddr_t *sa, unsigned family);
/* Dotted IPv4 text (NULL: 0.0.0.0) and a host-order port; false when the text does not parse. */
bool zrcp_sockaddr_init_inet_str(zrcp_sockaddr_t *sa, const char *addr, uint16_t port);
zrcp_sockaddr_port_t zrcp_sockaddr_port_raw(const zrcp_sockaddr_t *sa);
/* The family for IPv4 and IPv6 (port written), else 0 and nothing written. */
unsigned zrcp_sockaddr_set_port_raw(zrcp_sockaddr_t *sa, zrcp_sockaddr_port_t port);
/* The IPv4 address, or 0xffffffff for any other family. */
zrcp_sockaddr_inaddr_t zrcp_sockaddr_inaddr_raw(const zrcp_sockaddr_t *sa);
bool zrcp_sockaddr_equal(const zrcp_sockaddr_t *a, const zrcp_sockaddr_t *b);
bool zrcp_sockaddr_equal_addr(const zrcp_sockaddr_t *a, const zrcp_sockaddr_t *b);
bool zrcp_sockaddr_is_zero_addr(const zrcp_sockaddr_t *sa);
bool zrcp_sockaddr_is_multicast(const zrcp_sockaddr_t *sa);

/* Text forms, with and without the port ("10.0.0.5.4440"). *buflen is the size of buf on entry,
 * terminator included; at most *buflen - 1 characters and a terminator are written. On return
 * *buflen is the full length of the text (not counting the terminator), so a result at least
 * as long as the buffer was cut. A null address writes "null" (as far as it fits), sets *buflen
 * to 4 and gives NULL; otherwise the result is buf. */
char *zrcp_sockaddr_to_string(const zrcp_sockaddr_t *sa, char *buf, size_t *buflen);
char *zrcp_sockaddr_addr_to_string(const zrcp_sockaddr_t *sa, char *buf, size_t *buflen);

/* An address reached by a raw offset in a received packet (4-byte alignment, at or after
 * lower_bound): the whole record must be there and its _size must match its family (8 for
 * IPv4, 20 for IPv6, 2 for family 0); NULL otherwise. */
const zrcp_sockaddr_t *zrcp_sockaddr_resolve(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                                             uint32_t lower_bound);

#ifdef __cplusplus
}
#endif

#endif
