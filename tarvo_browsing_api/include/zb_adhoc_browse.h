/* Ad-hoc mDNS browsing: one DNS-SD browse per requested service type, a bounded pool of resolves
 * (host name, port, TXT record) for the instances the browses report, and the results written
 * into the browse result tree. Also reconfirms and re-resolves tree nodes on request and sends
 * raw mDNS rediscovery queries.
 *
 * Needs an environment with an event loop (the start delay, the resolve time-outs and the
 * restart after a lost DNS-SD daemon are timers). When the connection to the DNS-SD daemon is
 * lost, every browse and resolve is given up, the tree's devices are removed with notification
 * and browsing starts again on a back-off timer (1 s doubling up to 32 s) until the daemon
 * answers again.
 *
 * When every request has its own daemon connection (a DNS-SD library without shared connections,
 * or the LEGACY mode), resolves are opened and closed on four worker threads that the browser
 * starts at its first resolve and joins when deleted; their callbacks still run on the event
 * loop. A shared connection is used from the event-loop thread only.
 *
 * Error convention: kvo_error_t results (KVO_ERR_INVALIDPARAMETER, KVO_ERR_INVALIDSTATE,
 * KVO_ERR_NOMEMORY, KVO_ERR_DNSSDFAIL for refusals of the DNS-SD library); failures inside
 * processing are logged on the environment's log. Runs on the event-loop thread only. */
#ifndef ZB_ADHOC_BROWSE_H
#define ZB_ADHOC_BROWSE_H

#include <stdbool.h>
#include <stdint.h>

#include "kvo_env.h"
#include "kvo_error.h"
#include "kvo_time.h"
#include "tarvo_ids.h"
#include "tarvo_names.h"
#include "tarvo_sockets.h"
#include "zb_browse_network.h"
#include "zb_browse_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zb_adhoc_browse zb_adhoc_browse_t;

typedef enum zb_adhoc_browse_state {
    ZB_ADHOC_BROWSE_STATE_READY = 0,
    ZB_ADHOC_BROWSE_STATE_START_DELAY = 1,
    ZB_ADHOC_BROWSE_STATE_RUNNING = 2
} zb_adhoc_browse_state_t;

typedef enum zb_browse_dnssd_connection_mode {
    ZB_BROWSE_DNSSD_CONNECTION_MODE__DEFAULT = 0,
    ZB_BROWSE_DNSSD_CONNECTION_MODE__SHARED = 1, /* one daemon connection for every request */
    ZB_BROWSE_DNSSD_CONNECTION_MODE__LEGACY = 2  /* a connection per browse and per resolve */
} zb_browse_dnssd_connection_mode_t;

/* Number of service-type rows (browse-type bits 0 to 5). */
#define ZB_ADHOC_BROWSE_NUM_TYPES 6u
#define ZB_ADHOC_BROWSE_DEFAULT_MAX_RESOLVES 16u
#define ZB_ADHOC_BROWSE_SUBTYPE_LENGTH 17u

typedef void zb_adhoc_browse_sockets_changed_fn(zb_adhoc_browse_t *browse);

/* Counts the bits 0 to 5 of types. */
uint32_t zb_adhoc_browse_num_browses_for_types(zb_browse_types_t types);

/* KVO_ERR_INVALIDPARAMETER without a browsed type, without out, or without an event loop. */
kvo_error_t zb_adhoc_browse_new(kvo_env_t *env, zb_browse_types_t types, zb_browse_network_t *tree,
                                zb_adhoc_browse_t **out);
void zb_adhoc_browse_delete(zb_adhoc_browse_t *browse, bool notify_user);

/* Clears the tree's devices without notification, copies config and starts browsing after
 * startup_delay_s seconds (0: at once, returning the start's result). Not READY:
 * KVO_ERR_INVALIDSTATE. */
kvo_error_t zb_adhoc_browse_start_config(zb_adhoc_browse_t *browse, const zb_browse_config_t *config,
                                         uint32_t startup_delay_s);
/* Any state; clears the tree's devices (REMOVED reports with notify_user). */
kvo_error_t zb_adhoc_browse_stop(zb_adhoc_browse_t *browse, bool notify_user);
zb_adhoc_browse_state_t zb_adhoc_browse_get_state(const zb_adhoc_browse_t *browse);

/* NULL or "" clears; more than 17 characters clears and gives KVO_ERR_TRUNCATED. Used at the
 * next start. */
kvo_error_t zb_adhoc_browse_set_subtype(zb_adhoc_browse_t *browse, const char *subtype);
kvo_error_t zb_adhoc_browse_set_id64_filter(zb_adhoc_browse_t *browse, const tarvo_id64_t *id);

kvo_error_t zb_adhoc_browse_set_dnssd_connection_mode(zb_adhoc_browse_t *browse,
                                                      zb_browse_dnssd_connection_mode_t mode);
/* The mode asked for; a DNS-SD library without shared connections runs SHARED as LEGACY. */
zb_browse_dnssd_connection_mode_t zb_adhoc_browse_dnssd_connection_mode(const zb_adhoc_browse_t *browse);
zb_browse_dnssd_connection_mode_t zb_adhoc_browse_dnssd_default_connection_mode(void);
void zb_adhoc_browse_set_discover_port_zero(zb_adhoc_browse_t *browse, bool discover);

uint32_t zb_adhoc_browse_get_min_sockets(const zb_adhoc_browse_t *browse);
uint32_t zb_adhoc_browse_get_max_sockets(const zb_adhoc_browse_t *browse);
kvo_error_t zb_adhoc_browse_set_max_sockets(zb_adhoc_browse_t *browse, uint32_t n);

/* Select mode (no event loop): KVO_ERR_NOTSUPPORTED with an event loop. */
kvo_error_t zb_adhoc_browse_get_sockets(zb_adhoc_browse_t *browse, tarvo_sockets_t *sockets);
kvo_error_t zb_adhoc_browse_process(zb_adhoc_browse_t *browse, tarvo_sockets_t *sockets,
                                    kvo_utime_t *next_action_time);

void *zb_adhoc_browse_get_context(const zb_adhoc_browse_t *browse);
void zb_adhoc_browse_set_context(zb_adhoc_browse_t *browse, void *context);
void zb_adhoc_browse_set_sockets_changed_callback(zb_adhoc_browse_t *browse,
                                                  zb_adhoc_browse_sockets_changed_fn *fn);
zb_adhoc_browse_sockets_changed_fn *
zb_adhoc_browse_get_sockets_changed_callback(const zb_adhoc_browse_t *browse);

const zb_browse_config_t *zb_adhoc_browse_get_config(const zb_adhoc_browse_t *browse);
uint32_t zb_adhoc_browse_num_interface_indexes(const zb_adhoc_browse_t *browse);
/* The configured index, or the one learnt from the first advert when 0 was configured. */
uint32_t zb_adhoc_browse_interface_index_at_index(const zb_adhoc_browse_t *browse, uint32_t i);
bool zb_adhoc_browse_using_localhost(const zb_adhoc_browse_t *browse);

/* Reconfirm the PTR records of tree nodes (a no-op, logged once, with a DNS-SD library that
 * cannot reconfirm). */
kvo_error_t zb_adhoc_browse_device_reconfirm(zb_adhoc_browse_t *browse, zb_browse_device_t *device,
                                             zb_browse_types_t browse_types, bool reconfirm_children);
kvo_error_t zb_adhoc_browse_channel_reconfirm(zb_adhoc_browse_t *browse, zb_browse_channel_t *channel,
                                              bool reconfirm_children);
kvo_error_t zb_adhoc_browse_label_reconfirm(zb_adhoc_browse_t *browse, zb_browse_label_t *label);
/* Resolves the device's adverts again (browse_types 0: all it has; a bit outside 0x1D:
 * KVO_ERR_NOTSUPPORTED). An advert with a resolve running or waiting is not resolved twice. */
kvo_error_t zb_adhoc_browse_device_reresolve(zb_adhoc_browse_t *browse, zb_browse_device_t *device,
                                             zb_browse_types_t browse_types);
zb_browse_types_t zb_adhoc_browse_device_get_resolves_inprogress(zb_adhoc_browse_t *browse,
                                                                 zb_browse_device_t *device);
bool zb_adhoc_browse_device_has_resolves_inprogress(zb_adhoc_browse_t *browse, zb_browse_device_t *device);

/* Splits a channel advert's instance name "<channel or label>@<device>" at its first '@'.
 * false when there is no '@' or a part is empty or longer than 31 characters. */
bool zb_adhoc_browse_split_channel_name(const char *instance_name, tarvo_name_t channel_name,
                                        tarvo_name_t device_name);

/* Rediscovery: a multicast DNS query from port 5353 to 224.0.0.251:5353 on every configured
 * network. types: ZB_BROWSE_TYPE_MEDIA_DEVICE and/or ZB_BROWSE_TYPE_CONMON_DEVICE (0: both).
 * Only a failed interface enumeration is returned; failed sends are logged. */
kvo_error_t zb_adhoc_browse_rediscover(zb_adhoc_browse_t *browse, zb_browse_types_t types);
/* TXT then SRV questions for the instance name of one device per selected service. */
kvo_error_t zb_adhoc_browse_rediscover_device(zb_adhoc_browse_t *browse, zb_browse_types_t types,
                                              const char *name);

#ifdef __cplusplus
}
#endif

#endif
