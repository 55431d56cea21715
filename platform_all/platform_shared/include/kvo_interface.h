/* Network interfaces of the host: enumeration, lookups and change notification. */
#ifndef KVO_INTERFACE_H
#define KVO_INTERFACE_H

#include <stdint.h>

#include "kvo_error.h"
#include "kvo_event_loop.h"
#include "kvo_sockaddr.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef KVO_ENV_T_DEFINED
#define KVO_ENV_T_DEFINED
typedef struct kvo_env kvo_env_t;
#endif

#define KVO_ETHER_LEN 6
#define KVO_ETHER_LEN16 3
#define KVO_INTERFACE_NAME_LEN 64

typedef char kvo_interface_name_t[KVO_INTERFACE_NAME_LEN];

typedef union kvo_etheraddr {
    uint8_t addr[KVO_ETHER_LEN];
    uint16_t uint16[KVO_ETHER_LEN16];
} kvo_etheraddr_t;

typedef enum kvo_interface_type {
    KVO_INTERFACE_TYPE_OTHER = 0,
    KVO_INTERFACE_TYPE_ETHERNET = 1,
    KVO_INTERFACE_TYPE_LOOPBACK = 2,
    KVO_INTERFACE_TYPE_WIRELESS = 3,
    KVO_INTERFACE_TYPE_VIRTUAL = 4,
    KVO_INTERFACE_TYPE_FIREWIRE = 5,
    KVO_INTERFACE_TYPE_BLUETOOTH = 6,
    KVO_INTERFACE_TYPE_COUNT = 7
} kvo_interface_type_t;

/* Link speed in Mbit/s; 0 when unknown. */
typedef uint32_t kvo_link_speed_t;
#define KVO_LINK_SPEED_UNKNOWN 0u
#define KVO_LINK_SPEED_1M 1u
#define KVO_LINK_SPEED_10M 10u
#define KVO_LINK_SPEED_100M 100u
#define KVO_LINK_SPEED_1G 1000u
#define KVO_LINK_SPEED_2_5G 2500u
#define KVO_LINK_SPEED_5G 5000u
#define KVO_LINK_SPEED_10G 10000u

#define KVO_INTERFACE_FLAGINDEX_STATIC 0

typedef struct kvo_interface {
    kvo_interface_name_t name;
    uint32_t index;
    uint32_t flags; /* always 0 from the enumeration */
    kvo_interface_type_t type;
    kvo_etheraddr_t ether_address;
    kvo_bool_t is_ip_address_static; /* always false from the enumeration */
    kvo_sockaddr_t ip_address;       /* family KVO_AF_UNSPEC when the interface has none */
    kvo_sockaddr_t mask;
    kvo_link_speed_t speed;
    kvo_bool_t is_link_up;            /* IFF_UP and IFF_RUNNING */
    kvo_bool_t deprecated_is_running; /* always false */
    kvo_bool_t is_loopback;
    kvo_bool_t can_multicast;
} kvo_interface_t;

#define KVO_INTERFACE_IDENTIFIER_FLAG_NAME 1u
#define KVO_INTERFACE_IDENTIFIER_FLAG_INDEX 2u

typedef struct kvo_interface_identifier {
    uint32_t flags;
    kvo_interface_name_t name;
    uint32_t index;
} kvo_interface_identifier_t;

/* Exactly one of the two is given. */
typedef struct kvo_interface_idref {
    const char *ifname; /* or NULL */
    uint32_t ifindex;   /* or 0 */
} kvo_interface_idref_t;

typedef struct kvo_interface_handle kvo_interface_handle_t;

/* mask: bit i set when interface i (0..31) changed. A mask of 0 means "something changed that
 * the mask cannot show" (an index of 32 or more, a removed link, a lost notification):
 * re-enumerate. */
typedef void kvo_interface_notify_fn(kvo_event_cause_t cause, kvo_interface_handle_t *handle, uint32_t mask);

/* ---- Enumeration: usable interfaces (Ethernet, loopback, wireless) in /proc/net/dev order ---- */

/* A new array (free with kvo_interface_list_free) and its length; NULL and 0 when there is none.
 * An interface that disappears while it is being examined is left out. env is not used. */
kvo_error_t kvo_interface_list_with_env(kvo_env_t *env, kvo_interface_t **ifaces, uint32_t *count);
kvo_error_t kvo_interface_list(kvo_interface_t **ifaces, uint32_t *count);
void kvo_interface_list_free(kvo_interface_t *ifaces);

/* ---- Lookups: each enumerates afresh; iface may be NULL; KVO_ERR_NOTFOUND on no match ---- */

kvo_error_t kvo_interface_get(kvo_interface_t *iface, const kvo_interface_identifier_t *id);
kvo_error_t kvo_interface_get_by_name(kvo_interface_t *iface, const char *name);
kvo_error_t kvo_interface_get_by_index(kvo_interface_t *iface, uint32_t index);
/* Here iface must be given. */
kvo_error_t kvo_interface_get_by_idref(kvo_interface_t *iface, const kvo_interface_idref_t *idref);
kvo_error_t kvo_interface_get_by_etheraddr(kvo_interface_t *iface, const kvo_etheraddr_t *mac);
kvo_error_t kvo_interface_get_loopback(kvo_interface_t *iface);
/* Completes each identifier from the interface with its index (else its name); flags become
 * NAME|INDEX when found, 0 when not. */
kvo_error_t kvo_interface_get_identifiers(kvo_env_t *env, kvo_interface_identifier_t *ids, uint32_t n);

kvo_bool_t kvo_etheraddr_is_zero(const kvo_etheraddr_t *mac);
kvo_bool_t kvo_interface_equals(const kvo_interface_t *a, const kvo_interface_t *b);

/* ---- Change notification over route netlink (link and IPv4 address changes) ---- */

kvo_error_t kvo_interface_add_notify(kvo_event_loop_t *loop, kvo_interface_notify_fn *fn, void *user,
                                     kvo_interface_handle_t **handle);
kvo_error_t kvo_interface_add_notify_with_env(kvo_env_t *env, kvo_interface_notify_fn *fn, void *user,
                                              kvo_interface_handle_t **handle);
kvo_error_t kvo_interface_handle_remove(kvo_interface_handle_t *handle);
void *kvo_interface_handle_user(const kvo_interface_handle_t *handle);

#ifdef __cplusplus
}
#endif

#endif
