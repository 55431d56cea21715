/* Datagram sockets over kvo_sockaddr_t: creation, bind and connect, options, multicast
 * membership, transfers with in/out lengths, reception with destination information and small
 * blocking waits. Every operating-system failure is returned converted (kvo_error.h). The
 * functions keep no state; any thread may call them for sockets it owns. */
#ifndef KVO_SOCKET_H
#define KVO_SOCKET_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_sockaddr.h"
#include "kvo_time.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A descriptor; -1 means none. */
typedef int kvo_socket_t;
#define KVO_SOCKET_INVALID (-1)

struct kvo_interface; /* kvo_interface.h */

typedef enum kvo_destination_info_flag {
    KVO_DESTINATION_INFO_FROM = 1,
    KVO_DESTINATION_INFO_TO = 2,
    KVO_DESTINATION_INFO_NAME = 4,
    KVO_DESTINATION_INFO_INDEX = 8,
    KVO_DESTINATION_INFO_TTL = 16
} kvo_destination_info_flag_t;

#define KVO_DESTINATION_INFO_NAME_LENGTH 64

typedef struct kvo_destination_info {
    uint32_t flags;      /* on entry the items wanted, on return the items delivered */
    kvo_sockaddr_t from; /* sender */
    kvo_sockaddr_t to;   /* the packet's destination address, port 0 */
    char name[KVO_DESTINATION_INFO_NAME_LENGTH]; /* never filled */
    uint32_t name_length;                        /* never filled */
    uint32_t index;                              /* receiving interface index */
    uint8_t ttl;
} kvo_destination_info_t;

kvo_bool_t kvo_socket_is_valid(kvo_socket_t s);

kvo_error_t kvo_socket_init_datagram(kvo_socket_t *s, kvo_af_t af);
/* Binding a local address replaces a stale socket file (or this process's unique-path
 * placeholder) at the path, never any other file; the socket file is made owner-only. */
kvo_error_t kvo_socket_bind(kvo_socket_t s, const kvo_sockaddr_t *asa);
kvo_error_t kvo_socket_connect(kvo_socket_t s, const kvo_sockaddr_t *asa);
kvo_error_t kvo_socket_bind_datagram(kvo_socket_t *s, const kvo_sockaddr_t *asa);
kvo_error_t kvo_socket_connect_datagram(kvo_socket_t *s, const kvo_sockaddr_t *asa);
kvo_error_t kvo_socket_bind_auto_datagram(kvo_socket_t *s, kvo_af_t af, kvo_sockaddr_t *asa);
kvo_error_t kvo_socket_connect_datagram_on_interface(kvo_socket_t *s, const kvo_sockaddr_t *asa,
                                                     const struct kvo_interface *iface);
/* Closes the socket and sets *s to -1; the socket file of a bound local socket is removed. */
kvo_error_t kvo_socket_close(kvo_socket_t *s);
kvo_error_t kvo_socket_get_name(kvo_socket_t s, kvo_sockaddr_t *asa);
kvo_error_t kvo_socket_get_peer_name(kvo_socket_t s, kvo_sockaddr_t *asa);
/* A connected pair of local stream sockets. */
kvo_error_t kvo_socket_pair(kvo_socket_t sockets[2]);

/* The reuse, broadcast and multicast flags enable only on the value 1. */
kvo_error_t kvo_socket_set_blocking(kvo_socket_t s, kvo_bool_t blocking);
kvo_error_t kvo_socket_set_recv_timeout(kvo_socket_t s, const kvo_utime_t *at);
kvo_error_t kvo_socket_set_reuse_address(kvo_socket_t s, kvo_bool_t reuse);
kvo_error_t kvo_socket_set_reuse_port(kvo_socket_t s, kvo_bool_t reuse);
kvo_error_t kvo_socket_set_bind_to_interface(kvo_socket_t s, const char *name);
kvo_error_t kvo_socket_get_recv_buffer_size(kvo_socket_t s, uint32_t *size);
kvo_error_t kvo_socket_set_recv_buffer_size(kvo_socket_t s, uint32_t size);
kvo_error_t kvo_socket_get_send_buffer_size(kvo_socket_t s, uint32_t *size);
kvo_error_t kvo_socket_set_send_buffer_size(kvo_socket_t s, uint32_t size);
kvo_error_t kvo_socket_set_tos(kvo_socket_t s, uint8_t tos);
kvo_error_t kvo_socket_set_tos_and_priority(kvo_socket_t s, uint8_t tos, int priority);
kvo_error_t kvo_socket_set_broadcast(kvo_socket_t s, kvo_bool_t broadcast);
kvo_error_t kvo_socket_set_multicast_ttl(kvo_socket_t s, int ttl);
kvo_error_t kvo_socket_set_multicast_interface(kvo_socket_t s, const struct kvo_interface *iface);
kvo_error_t kvo_socket_set_multicast_loopback(kvo_socket_t s, kvo_bool_t loop);
kvo_error_t kvo_socket_set_multicast_loopback_disable(kvo_socket_t s);
kvo_error_t kvo_socket_set_multicast_all(kvo_socket_t s, kvo_bool_t all);
/* IP_RECVTTL and IP_PKTINFO, for kvo_socket_recv_destination. */
kvo_error_t kvo_socket_set_recv_destination(kvo_socket_t s, kvo_bool_t enabled);

/* group: IPv4 multicast address in network order. */
kvo_error_t kvo_socket_add_membership(kvo_socket_t s, uint32_t group, const struct kvo_interface *iface);
kvo_error_t kvo_socket_drop_membership(kvo_socket_t s, uint32_t group, const struct kvo_interface *iface);

/* Lengths are in/out: the buffer size or byte count in, the bytes transferred out. A receive on
 * a non-blocking socket with no data gives KVO_ERR_TIMEDOUT. A datagram longer than the buffer
 * fills it and gives KVO_ERR_TRUNCATED (*len: the bytes kept; the rest is gone), so that a caller
 * never takes the cut bytes for the datagram; a peek reports it as read. */
kvo_error_t kvo_socket_recv(kvo_socket_t s, void *buf, size_t *len);
kvo_error_t kvo_socket_recv_peek_no_wait(kvo_socket_t s, void *buf, size_t *len);
kvo_error_t kvo_socket_recvfrom(kvo_socket_t s, void *buf, size_t *len, kvo_sockaddr_t *from);
kvo_error_t kvo_socket_send(kvo_socket_t s, const void *buf, size_t *len);
kvo_error_t kvo_socket_send_non_blocking(kvo_socket_t s, const void *buf, size_t *len);
kvo_error_t kvo_socket_sendto(kvo_socket_t s, const void *buf, size_t *len, const kvo_sockaddr_t *to);
/* One datagram with the items of info->flags that arrived (the sender only after a successful
 * receive); KVO_ERR_TRUNCATED as above. */
kvo_error_t kvo_socket_recv_destination(kvo_socket_t s, void *buf, size_t *len, kvo_destination_info_t *info);

/* Waits until one of num descriptors (0 to 1023) is readable or timeout passes (NULL: no limit);
 * entries that are not readable become -1. Nothing readable gives KVO_ERR_TIMEDOUT. */
kvo_error_t kvo_sockets_wait_for_read(kvo_socket_t *sockets, size_t num, const kvo_utime_t *timeout);
kvo_error_t kvo_socket_wait_for_read(kvo_socket_t s, const kvo_utime_t *timeout);

#ifdef __cplusplus
}
#endif

#endif
