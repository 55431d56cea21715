/* Module-private helpers of the interface code (Linux): route netlink, speeds, the listing. */
#ifndef KVO_NETIF_NETLINK_H
#define KVO_NETIF_NETLINK_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Large enough for the biggest RTM_NEWLINK datagram; of a longer one only what fits is read. */
#define KVO_NETIF_NETLINK_BUFSIZE 65536u

/* Adds to mask (bit i: interface i changed) the interface indexes below 32 of the link and address
 * messages of one netlink datagram: the first message, or a multipart answer up to its end.
 * Link removals, other messages and indexes of 32 or more add nothing; bounds-checked, the walk
 * ends at the first message the datagram does not hold whole. */
void kvo_netif__parse_notification(const uint8_t *buf, size_t len, uint32_t *mask);

/* Reads one datagram of the answer to a link dump request with sequence number seq (the step
 * behind kvo_netif__bridge_speed): *links gets the number of link records it held, *done whether
 * it ended the dump. False on an error answer or a malformed datagram. */
kvo_bool_t kvo_netif__parse_link_dump(const uint8_t *buf, size_t len, uint32_t seq, uint32_t *links,
                                      kvo_bool_t *done);
/* Speed of an interface whose driver reports none: the lowest non-zero ETHTOOL speed of the
 * links whose master it is (found by a route-netlink link dump); 0 when none is known or on any
 * failure. s is an IPv4 datagram socket for the ioctls. */
uint32_t kvo_netif__bridge_speed(int s, const char *name);
/* The enumeration over a file in the format of /proc/net/dev. */
kvo_error_t kvo_netif__list_from(const char *path, kvo_interface_t **ifaces, uint32_t *count);
/* ETHTOOL_GSET speed in Mbit/s; 0 when unknown or when the query fails. */
uint32_t kvo_netif__ethtool_speed(int s, const char *name);

#ifdef __cplusplus
}
#endif

#endif
