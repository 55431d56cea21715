/* The component registry (the core) of a library instance and its components.
 *
 * Every service that talks to devices through a domain manager (browsing, routing, monitoring,
 * the domain-lookup clients) is a component: it registers with the core, gets a 16-bit id and
 * a device-protocol endpoint, follows the active domain (or is pinned to the ad-hoc one) and is
 * told by events when the active domain, its policies or the domain-manager connection change.
 * The core is found from an environment with kvo_env_get_zapi_core.
 *
 * Event-loop thread only. Event callbacks run synchronously inside the fan-outs and may create
 * and delete components, their own included: a component deleted during a fan-out is freed when
 * the fan-out ends and gets no further events meanwhile. */
#ifndef ZAPI_CORE_H
#define ZAPI_CORE_H

#include <stdint.h>

#include "kvo_env.h"
#include "kvo_error.h"
#include "kvo_list.h"
#include "kvo_sockaddr.h"
#include "tarvo_domain_uuid.h"
#include "zapi_zdp_component.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ZAPI_COMPONENT_ID_T_DEFINED
#define ZAPI_COMPONENT_ID_T_DEFINED
typedef uint16_t zapi_component_id_t;
#endif

typedef struct zapi_core zapi_core_t;
typedef struct zapi_component zapi_component_t;

/* What kind of instance a component lives in. Routing treats exactly STANDALONE as an instance
 * with its own domain handler. */
typedef uint32_t zapi_environment_t;
#define ZAPI_ENVIRONMENT__STANDALONE 2u
#define ZAPI_ENVIRONMENT__NONE 3u /* no environment source (the value of KVO_ERR_INVALIDPARAMETER) */

typedef enum zapi_core_zdm_connection_state {
    ZAPI_CORE_ZDM_CONNECTION_STATE__UNKNOWN = 0,
    ZAPI_CORE_ZDM_CONNECTION_STATE__DISCONNECTED = 1,
    ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED = 2,
    ZAPI_CORE_ZDM_CONNECTION_STATE__COUNT = 3
} zapi_core_zdm_connection_state_t;

typedef uint32_t zapi_core_domain_policy_t;
#define ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_ADHOC_DEVICES 0x1u
#define ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_DEVICES 0x2u
#define ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_SAP_SDP 0x4u
#define ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_SDP 0x8u
#define ZAPI_CORE_DOMAIN_POLICY_FLAGS__ALL 0xFu

typedef uint32_t zapi_core_access_policy_t;
#define ZAPI_CORE_ACCESS_POLICY_FLAG__BROWSE 0x1u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__NAME 0x2u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__INTERFACE_REDUNDANCY 0x4u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__SWITCH_VLAN 0x8u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__PREFERRED_MASTER_CLOCK 0x10u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__EXTERNAL_WORD_CLOCK 0x20u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__SAMPLE_RATE_PULLUP 0x40u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__SAMPLE_RATE 0x80u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__ENCODING 0x100u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__DEVICE_LATENCY 0x200u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__HAREMOTE_BRIDGE_MODE 0x400u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__INTERFACE_IPV4_ADDRESSES 0x800u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__TX_CHANNEL_LABELS 0x1000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__TX_FLOW 0x2000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__RX_CHANNEL_NAMES 0x4000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__RX_CHANNEL_SUBSCRIPTIONS 0x8000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__AES67_INTEROPERABILITY 0x10000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__DEVICE_UPGRADE 0x20000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__CLOCK_UNICAST_DELAY_REQUESTS 0x40000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__CLEAR_CONIFG 0x80000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__INTERACFE_CLEAR_ERROR_COUNTER 0x100000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__PDK_BASEBOARD_CONFIG 0x200000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__INTERFACE_LINK_LOCAL 0x400000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__IGMP_VERSION 0x800000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__SERIAL_PORT_CONFIG 0x1000000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__AUDIO_RX_ERROR_THRESHOLD 0x2000000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__GPIO_CONFIG 0x4000000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__REBOOT 0x8000000u
#define ZAPI_CORE_ACCESS_POLICY_FLAG__DEVICE_CODEC 0x10000000u
#define ZAPI_CORE_ACCESS_POLICY_FLAGS__ALL 0x1FFFFFFFu

/* The ad-hoc domain as an instance reports it: every right, browse ad-hoc devices and SAP/SDP. */
#define ZAPI_CORE_ADHOC_ACCESS_POLICY ZAPI_CORE_ACCESS_POLICY_FLAGS__ALL
#define ZAPI_CORE_ADHOC_DOMAIN_POLICY                                                                        \
    (ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_ADHOC_DEVICES | ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_SAP_SDP)

/* The active domain as components see it. */
typedef struct zapi_core_domain_info {
    tarvo_domain_uuid_t uuid;
    zapi_core_access_policy_t access_policy;
    zapi_core_domain_policy_t domain_policy;
} zapi_core_domain_info_t;

/* Callbacks of the core into its owner, each handed `context`; each may be NULL. */
typedef struct zapi_core_context {
    void *context;
    zapi_environment_t (*get_zapi_environment)(void *context);
    zapi_zdp_demux_t *(*get_zdp_demux)(void *context);
    zapi_core_domain_info_t (*get_active_domain_info)(void *context);
    kvo_error_t (*get_domain_address)(void *context, kvo_bool_t remote, kvo_sockaddr_t *address);
    zapi_core_zdm_connection_state_t (*get_zdm_connection_state)(void *context);
} zapi_core_context_t;

/* The registry; embedded in its owner and set up with zapi_core_initialise. */
struct zapi_core {
    kvo_env_t *env;
    kvo_list_t components; /* zapi_component_t in registration order */
    struct {
        zapi_component_id_t base; /* the core's own id */
        zapi_component_id_t max;
        zapi_component_id_t next; /* where the search for a free id starts */
    } component_id;
    zapi_core_context_t context;
    uint32_t processing; /* depth of event fan-outs in progress; deletions wait for 0 */
    uint32_t generation; /* counts active-domain fan-outs, so that an outdated one stops */
};

typedef enum zapi_component_event_type {
    ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGING = 0,
    ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_CHANGED = 1,
    ZAPI_COMPONENT_EVENT_TYPE_ZDM_CONNECTION_CHANGED = 2,
    ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_DOMAIN_POLICY_CHANGED = 3,
    ZAPI_COMPONENT_EVENT_TYPE_ACTIVE_ACCESS_POLICY_CHANGED = 4
} zapi_component_event_type_t;

typedef struct zapi_component_event {
    zapi_component_event_type_t type;
    zapi_core_domain_info_t active_domain;
    zapi_core_zdm_connection_state_t zdm_connection_state;
} zapi_component_event_t;

typedef void zapi_component_on_event_fn(zapi_component_t *component, const zapi_component_event_t *event);

/* "ACTIVE_DOMAIN_CHANGING" ... "ACTIVE_ACCESS_POLICY_CHANGED"; "???" for other values. */
const char *zapi_component_event_type_to_string(zapi_component_event_type_t type);

/* ---- Core ---- */

/* Stores env, copies the context (no callbacks when NULL), empties the registry and makes the
 * core the environment's context. The id range is set separately. */
kvo_error_t zapi_core_initialise(zapi_core_t *core, kvo_env_t *env, const zapi_core_context_t *context);
/* KVO_ERR_INVALIDSTATE while components are registered; otherwise forgets the environment (and
 * leaves it without a core). */
kvo_error_t zapi_core_terminate(zapi_core_t *core);
/* The core stored as the environment's context, NULL when none. */
zapi_core_t *kvo_env_get_zapi_core(const kvo_env_t *env);
kvo_env_t *zapi_core_get_env(const zapi_core_t *core);
/* Ids from base + 1 to base + num_ids - 1 (num_ids 0, or a range reaching 0x8000: up to
 * 0x7FFF). Returns the number of usable ids. */
uint16_t zapi_core_set_component_id_bounds(zapi_core_t *core, zapi_component_id_t base, uint16_t num_ids);
/* Adds shift (16-bit wrap) to the id of every registered component and of its endpoint. */
void zapi_core_update_component_ids(zapi_core_t *core, uint16_t shift);
/* The first registered component with that id, or NULL. */
zapi_component_t *zapi_core_component_with_id(const zapi_core_t *core, zapi_component_id_t id);
uint32_t zapi_core_num_components(const zapi_core_t *core);
/* Fan-outs: tells every following component of a change of the active domain or its policies,
 * and every component of a change of the domain-manager connection. */
void zapi_core_on_active_domain_changed(zapi_core_t *core);
void zapi_core_on_zdm_connection_state_changed(zapi_core_t *core);
/* Cuts every registered component off the core, which is going away: they stay valid for their
 * owners' zapi_component_delete, report no domain address and send nothing. Returns how many. */
uint32_t zapi_core_detach_components(zapi_core_t *core);

/* ---- Components ---- */

/* A registered component with its endpoint, following the active domain, events disabled until
 * zapi_component_set_events_enable; NULL when no id is free or memory runs out. */
zapi_component_t *zapi_component_new(zapi_core_t *core, void *context, zapi_component_on_event_fn *on_event,
                                     zapi_zdp_component__on_recv_msg_fn *on_recv_msg);
/* NULL ignored. Inside a fan-out the component is only marked and freed when the fan-out ends. */
void zapi_component_delete(zapi_component_t *component);
/* NULL: follow the active domain again (adopted at once, with events). The ad-hoc uuid pins the
 * component to ad hoc; any other uuid gives KVO_ERR_NOTSUPPORTED and the component keeps its
 * domain but no longer follows the active one. */
kvo_error_t zapi_component_set_domain(zapi_component_t *component, const tarvo_domain_uuid_t *domain);
kvo_error_t zapi_component_set_callbacks(zapi_component_t *component, void *context,
                                         zapi_component_on_event_fn *on_event,
                                         zapi_zdp_component__on_recv_msg_fn *on_recv_msg);
kvo_error_t zapi_component_set_events_enable(zapi_component_t *component, kvo_bool_t enable);
void *zapi_component_get_context(const zapi_component_t *component);
zapi_zdp_component_t *zapi_component_get_zdp_component(const zapi_component_t *component);
/* The domain the component follows (all 0 for a NULL component). */
tarvo_domain_uuid_t zapi_component_get_domain_uuid(const zapi_component_t *component);
zapi_core_domain_policy_t zapi_component_get_domain_policy(const zapi_component_t *component);
zapi_core_access_policy_t zapi_component_get_domain_access_policy(const zapi_component_t *component);
zapi_core_zdm_connection_state_t zapi_component_get_zdm_connection_state(const zapi_component_t *component);
/* True between an ACTIVE_DOMAIN_CHANGING and the following ACTIVE_DOMAIN_CHANGED event. */
kvo_bool_t zapi_component_is_domain_changing(const zapi_component_t *component);
zapi_environment_t zapi_component_get_zapi_environment(const zapi_component_t *component);
zapi_component_id_t zapi_component_get_id(const zapi_component_t *component);
/* Changes the component's id only, not its endpoint's. */
kvo_error_t zapi_component_set_id(zapi_component_t *component, zapi_component_id_t id);
/* The local (remote false) or the domain manager's (remote true) address of the domain-manager
 * session; KVO_ERR_NOTCONN when there is none. */
kvo_error_t zapi_component_get_domain_address(zapi_component_t *component, kvo_bool_t remote,
                                              kvo_sockaddr_t *address);

/* ---- Events ---- */

zapi_component_event_type_t zapi_component_event_get_type(const zapi_component_event_t *event);
tarvo_domain_uuid_t zapi_component_event_get_active_domain_uuid(const zapi_component_event_t *event);
zapi_core_domain_policy_t zapi_component_event_get_active_domain_policy(const zapi_component_event_t *event);
zapi_core_access_policy_t zapi_component_event_get_active_access_policy(const zapi_component_event_t *event);
zapi_core_zdm_connection_state_t
zapi_component_event_get_zdm_connection_state(const zapi_component_event_t *event);

#ifdef __cplusplus
}
#endif

#endif
