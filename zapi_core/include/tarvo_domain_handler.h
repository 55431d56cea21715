/* The domain handler: the library's connection to a domain manager. It finds or is given the
 * manager, logs in, holds the framed TLS session, keeps the list of domains the user may use and
 * the current domain the components follow. Event-loop thread only.
 *
 * Change reporting: each public operation that changes the connection returns its own effect in
 * tarvo_domain_handler_get_last_changes(); the change callback reports only what happens later on
 * the network. A failed set-up is one change record carrying the state and the error.
 *
 * The handler has no time-out and never retries: a manager that stops answering during the set-up
 * leaves it connecting until the application calls tarvo_domain_handler_disconnect. The session
 * goes to the host the requests went to (one final dot dropped). An access summary outside 0 to 3
 * is kept as UNDEF.
 *
 * set_manual_zdm, disable and disconnect succeed whenever the handler ends in the state asked for.
 * Where success would report a failure they answer an error, with empty returned changes:
 * set_manual_zdm for a NULL host (KVO_ERR_INVALIDPARAMETER), a state outside DISABLED, DISCOVERING
 * and DISCONNECTED (KVO_ERR_INVALIDSTATE) or a host the login client refuses (its error); disable
 * in a state outside those three (KVO_ERR_INVALIDSTATE), since the session stays up. disconnect
 * without a connection attempt succeeds with no changes. A NULL handler is KVO_ERR_INVALIDPARAMETER. */
#ifndef TARVO_DOMAIN_HANDLER_H
#define TARVO_DOMAIN_HANDLER_H

#include <stddef.h>
#include <stdint.h>

#include "kvo_error.h"
#include "kvo_sockaddr.h"
#include "tarvo_capability.h"
#include "tarvo_domain_handler_config.h"
#include "tarvo_domain_uuid.h"
#include "tarvo_sdp.h"
#include "zapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The two ends of the 16-bit range are reserved: 0 means no domain and 0xFFFF means the ad-hoc
   domain. A zeroed record therefore already carries the no-domain id, and ad hoc can never be
   mistaken for it. */
typedef uint16_t tarvo_domain_id_t;

#define TARVO_DOMAIN_ID_ADHOC 0xFFFFu
#define TARVO_DOMAIN_ID_NONE 0u
/* The size of the array, terminator included, so a terminated name has at most 127 bytes. The same
   holds for the role. */
#define TARVO_DOMAIN_NAME_LENGTH 128
#define TARVO_DOMAIN_ROLE_LENGTH 128
#define ZDH_DEFAULT_ZDM_PORT 8999u

/* The texts are arrays rather than pointers, so the queries can return this record by value and
   the copy stays usable after the domain list changes. The policy flags are not part of it; code
   that needs them takes a tarvo_domain_info_extended_t. */
typedef struct tarvo_domain_info {
    tarvo_domain_uuid_t uuid;
    tarvo_access_policy_t access_control_policy_summary;
    tarvo_domain_id_t id;
    char name[TARVO_DOMAIN_NAME_LENGTH];
    tarvo_clock_subdomain_name_t clock_subdomain_name;
    char role[TARVO_DOMAIN_ROLE_LENGTH];
} tarvo_domain_info_t;

/* A set of bits with the same values as ZAPI_CORE_DOMAIN_POLICY_FLAG__*, so a change here needs
   the same change in zapi_core.h wherever values pass between the two. Browsing ad-hoc devices and
   SAP/SDP, for example, is 1 | 4 = 5 in both. */
typedef uint32_t zdh_domain_policy_flags_t;
#define ZDH_DOMAIN_POLICY_FLAG__BROWSE_ADHOC_DEVICES 1u
#define ZDH_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_DEVICES 2u
#define ZDH_DOMAIN_POLICY_FLAG__BROWSE_SAP_SDP 4u
#define ZDH_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_SDP 8u

/* Bits 0 to 28 have the same values as the ZAPI_CORE_ACCESS_POLICY_FLAG__* bits, so those bits
   mean the same right on both sides. Keep the two lists in step when a right is added or moved. */
typedef uint32_t zdh_access_policy_flags_t;
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__BROWSE 0x1u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__NAME 0x2u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__INTERFACE_REDUNDANCY 0x4u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__SWITCH_VLAN 0x8u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__PREFERRED_MASTER_CLOCK 0x10u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__EXTERNAL_WORD_CLOCK 0x20u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__SAMPLE_RATE_PULLUP 0x40u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__SAMPLE_RATE 0x80u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__ENCODING 0x100u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__DEVICE_LATENCY 0x200u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__HAREMOTE_BRIDGE_MODE 0x400u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__INTERFACE_IPV4_ADDRESSES 0x800u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__TX_CHANNEL_LABELS 0x1000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__TX_FLOW 0x2000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__RX_CHANNEL_NAMES 0x4000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__RX_CHANNEL_SUBSCRIPTIONS 0x8000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__AES67_INTEROPERABILITY 0x10000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__DEVICE_UPGRADE 0x20000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__CLOCK_UNICAST_DELAY_REQUESTS 0x40000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__CLEAR_CONFIG 0x80000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__INTERFACE_CLEAR_ERROR_COUNTER 0x100000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__PDK_BASEBOARD_CONFIG 0x200000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__INTERFACE_LINK_LOCAL 0x400000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__IGMP_VERSION 0x800000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__SERIAL_PORT_CONFIG 0x1000000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__AUDIO_RX_ERROR_THRESHOLD 0x2000000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__GPIO_CONFIG 0x4000000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__REBOOT 0x8000000u
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__DEVICE_CODEC 0x10000000u
/* Has no counterpart in the core's flags: ZAPI_CORE_ACCESS_POLICY_FLAGS__ALL is 0x1FFFFFFF and
   stops one bit below. A set with every right of this header is 0x3FFFFFFF, so it does not compare
   equal to the core's full set, and the core's ad-hoc policy does not contain this bit. */
#define ZDH_ZAPI_POLICY__ACCESS_FLAG__ENROL 0x20000000u

/* One entry of the domain list: what the application may see plus the two policies the components
   work by. The public queries return only public_info, so the policies are reached through the
   pointer queries or the handler's own policy getters. */
typedef struct tarvo_domain_info_extended {
    tarvo_domain_info_t public_info;
    zdh_domain_policy_flags_t domain_policy;
    zdh_access_policy_flags_t access_policy;
} tarvo_domain_info_extended_t;

/* A counted array: n records are in use and max is the room for them. Pointers handed out by the
   tarvo_domain_handler_domain_* queries point into such storage, which is why a list change ends
   their validity. */
typedef struct tarvo_domain_list {
    unsigned n;
    unsigned max;
    tarvo_domain_info_extended_t *domains;
} tarvo_domain_list_t;

/* Every byte 0: no domain. */
extern const tarvo_domain_info_extended_t TARVO_DOMAIN_INFO_INTERNAL_NONE;

/* The fine-grained progress of a connection, with separate steps for login, endpoint lookup and
   the token exchange. Numbers agree with zdh_state_t only from 0 to 4, so a value has to be
   mapped, never cast: 5 is AUTHENTICATING here but CONNECTING there, and 7 is ACQUIRING_ENDPOINTS
   here but ERROR there. */
typedef enum zdh_state_internal {
    ZDH_STATE_INTERNAL_DISABLED = 0,
    ZDH_STATE_INTERNAL_DISCOVERING = 1,
    ZDH_STATE_INTERNAL_DISCONNECTED = 2,
    ZDH_STATE_INTERNAL_IDENTIFYING = 3,
    ZDH_STATE_INTERNAL_IDENTIFIED = 4,
    ZDH_STATE_INTERNAL_AUTHENTICATING = 5,
    ZDH_STATE_INTERNAL_AUTHENTICATED = 6,
    ZDH_STATE_INTERNAL_ACQUIRING_ENDPOINTS = 7,
    ZDH_STATE_INTERNAL_CONNECTING = 8,
    /* Not the end of the set-up: the token and domain-list steps are numbered after it. Code that
       needs a usable session must not take this value alone as proof of one. */
    ZDH_STATE_INTERNAL_CONNECTED = 9,
    ZDH_STATE_INTERNAL_TOKEN_SENT = 10,
    ZDH_STATE_INTERNAL_AWAIT_DOMAIN_LIST = 11,
    ZDH_STATE_INTERNAL_TOKEN_ACCEPTED = 12,
    ZDH_STATE_INTERNAL_ERROR = 13
} zdh_state_internal_t;

/* The coarser state shown to the application, eight values for the fourteen internal ones. The
   login, endpoint, token and domain-list steps have no value of their own, so an application
   cannot tell from the state which of them a slow set-up is in. */
typedef enum zdh_state {
    ZDH_STATE_DISABLED = 0,
    ZDH_STATE_DISCOVERING = 1,
    ZDH_STATE_DISCONNECTED = 2,
    ZDH_STATE_IDENTIFYING = 3,
    ZDH_STATE_IDENTIFIED = 4,
    ZDH_STATE_CONNECTING = 5,
    ZDH_STATE_CONNECTED = 6,
    ZDH_STATE_ERROR = 7
} zdh_state_t;

/* Numbers the kinds of change from 0, each value being the bit position of its flag:
   CURRENT_DOMAIN is 2 and its flag is 1 << 2 = 4. A new kind goes before COUNT and needs a flag
   that keeps this relation. */
typedef enum zdh_change_type {
    ZDH_CHANGE_TYPE_ERROR = 0,
    ZDH_CHANGE_TYPE_STATE = 1,
    ZDH_CHANGE_TYPE_CURRENT_DOMAIN = 2,
    ZDH_CHANGE_TYPE_AVAILABLE_DOMAINS = 3,
    /* A bound for loops and range checks, not a kind of change; valid values are 0 to 3. */
    ZDH_CHANGE_TYPE_COUNT = 4
} zdh_change_type_t;

/* A set, because one record can report several changes at once. A failed set-up, for example,
   gives STATE | ERROR = 2 | 1 = 3, so test single bits instead of comparing the whole value. */
typedef uint32_t zdh_change_flags_t;
#define ZDH_CHANGE_FLAG_ERROR 1u
#define ZDH_CHANGE_FLAG_STATE 2u
#define ZDH_CHANGE_FLAG_CURRENT_DOMAIN 4u
#define ZDH_CHANGE_FLAG_AVAILABLE_DOMAINS 8u

/* One report of what changed, used both for the result of an operation and for the change
   callback. It says which things changed but not their new values; those are read from the
   handler. */
typedef struct zdh_changes {
    /* Lets a callback that receives nothing but the record get back to the handler, and from there
       to the application's context. */
    tarvo_domain_handler_t *handler;
    zdh_change_flags_t flags;
    /* Belongs to the ERROR flag. The code of a refused call is not found here, since such a call
       leaves its changes empty; it is only the call's return value. */
    kvo_error_t last_error;
} zdh_changes_t;

/* Has no context parameter: take the handler with zdh_changes_get_domain_handler, then the
   application's pointer with tarvo_domain_handler_get_context. It does not run for the direct
   effect of the application's own calls, so code that follows the state must also look at the last
   changes after each call. */
typedef void zdh_change_event_fn(const zdh_changes_t *changes);

typedef enum zdh_verify_source {
    ZDH_VERIFY_SOURCE_NONE = 0,
    ZDH_VERIFY_SOURCE_MORVESSA = 1,
    ZDH_VERIFY_SOURCE_NATIVE = 2,
    /* A bound, not a source; valid values are 0 to 2. */
    ZDH_VERIFY_SOURCE_COUNT = 3
} zdh_verify_source_t;

/* The handler's way back into the library instance, which is passed as the first argument of each
   call. Packets from the session enter through the first function; the other two announce the same
   two kinds of event for which the core has separate fan-outs. */
typedef struct zdh_zapi_callbacks {
    /* The packet is passed as 32-bit words, so a caller must supply a buffer aligned for them, not
       an arbitrary byte position in a receive stream. */
    kvo_error_t (*process_inbound_packet)(zapi_t *zapi, const uint32_t *packet, size_t len);
    /* In the core, the matching fan-out runs component callbacks synchronously, and these may
       create or delete components. Handler data must therefore be consistent before this is
       called. */
    void (*on_active_domain_changed)(zapi_t *zapi);
    void (*on_zdm_connection_changed)(zapi_t *zapi);
} zdh_zapi_callbacks_t;

/* ---- Creation and access ---- */
kvo_error_t tarvo_domain_handler_new(zapi_t *zapi, zdh_zapi_callbacks_t *callbacks,
                                     const tarvo_domain_handler_config_t *config,
                                     tarvo_domain_handler_t **phandler);
void tarvo_domain_handler_delete(tarvo_domain_handler_t *handler);

zapi_environment_t tarvo_domain_handler_get_zapi_environment(const tarvo_domain_handler_t *handler);
/* With the next value this has the form zapi_core_set_component_id_bounds expects: the base is the
   core's own id and components get the ones after it. A base of 0x100 with 16 ids gives components
   0x101 to 0x10F, which is 15 usable ids. */
uint16_t tarvo_domain_handler_get_base_component_id(const tarvo_domain_handler_t *handler);
uint16_t tarvo_domain_handler_get_max_num_component_ids(const tarvo_domain_handler_t *handler);
zapi_t *tarvo_domain_handler_get_zapi(const tarvo_domain_handler_t *handler);
/* Uses the bit values of the core's domain policy, so a result of 5 reads the same in
   zapi_core_domain_info_t. */
zdh_domain_policy_flags_t tarvo_domain_handler_get_domain_policy(const tarvo_domain_handler_t *handler);
/* May be compared bit by bit with the core's access policy, except for the ENROL bit, which the
   core does not define. */
zdh_access_policy_flags_t tarvo_domain_handler_get_access_policy(const tarvo_domain_handler_t *handler);
/* The remote argument chooses the end of the session: false for the local address, true for the
   manager's, as in zapi_component_get_domain_address. */
kvo_error_t tarvo_domain_handler_get_domain_address(const tarvo_domain_handler_t *handler, kvo_bool_t remote,
                                                    kvo_sockaddr_t *sa);
void *tarvo_domain_handler_get_context(const tarvo_domain_handler_t *handler);
void tarvo_domain_handler_set_context(tarvo_domain_handler_t *handler, void *context);
void tarvo_domain_handler_set_event_fn(tarvo_domain_handler_t *handler, zdh_change_event_fn *fn);
/* Read it directly after the operation it belongs to, since the next one reports its own effect in
   the same place. Empty changes do not show whether a call worked: a refused set_manual_zdm and a
   disconnect with nothing to end both leave them empty, and only the return code tells them apart. */
const zdh_changes_t *tarvo_domain_handler_get_last_changes(const tarvo_domain_handler_t *handler);
zdh_change_flags_t tarvo_domain_handler_get_last_change_flags(const tarvo_domain_handler_t *handler);
tarvo_domain_handler_t *zdh_changes_get_domain_handler(const zdh_changes_t *changes);
zdh_change_flags_t zdh_changes_get_change_flags(const zdh_changes_t *changes);
kvo_error_t zdh_changes_get_error_code(const zdh_changes_t *changes);
/* Returns the coarse state, so several internal steps can pass without this value changing. */
zdh_state_t tarvo_domain_handler_get_state(const tarvo_domain_handler_t *handler);

/* ---- Domain lists ("none" is the all-zero record) ---- */
unsigned tarvo_domain_handler_num_available_domains(const tarvo_domain_handler_t *handler);
/* Recognise a missing domain by its id, which is TARVO_DOMAIN_ID_NONE in the all-zero record. The
   same test serves all the queries that return a record by value. */
tarvo_domain_info_t tarvo_domain_handler_available_domain_at_index(const tarvo_domain_handler_t *handler,
                                                                   unsigned index);
tarvo_domain_info_t tarvo_domain_handler_available_domain_with_name(const tarvo_domain_handler_t *handler,
                                                                    const char *name);
tarvo_domain_info_t tarvo_domain_handler_available_domain_with_id(const tarvo_domain_handler_t *handler,
                                                                  tarvo_domain_id_t id);
tarvo_domain_info_t tarvo_domain_handler_available_domain_with_uuid(const tarvo_domain_handler_t *handler,
                                                                    tarvo_domain_uuid_t uuid);
tarvo_domain_info_t tarvo_domain_handler_get_current_domain(const tarvo_domain_handler_t *handler);
/* For no domain the uuid is all zero bytes, which differs from the ad-hoc domain's sixteen 0xFF
   bytes; a check for one does not cover the other. */
tarvo_domain_uuid_t tarvo_domain_handler_get_current_domain_uuid(const tarvo_domain_handler_t *handler);
/* Pointers into the list, valid until it changes; never NULL. */
const tarvo_domain_info_extended_t *
tarvo_domain_handler_domain_at_index(const tarvo_domain_handler_t *handler, unsigned index);
/* A NULL check on the result finds nothing. Test the record's id against TARVO_DOMAIN_ID_NONE, and
   copy what must outlast the next list change. */
const tarvo_domain_info_extended_t *
tarvo_domain_handler_domain_with_name(const tarvo_domain_handler_t *handler, const char *name);
const tarvo_domain_info_extended_t *tarvo_domain_handler_domain_with_id(const tarvo_domain_handler_t *handler,
                                                                        tarvo_domain_id_t id);
const tarvo_domain_info_extended_t *
tarvo_domain_handler_domain_with_uuid(const tarvo_domain_handler_t *handler, tarvo_domain_uuid_t uuid);

tarvo_domain_uuid_t tarvo_domain_info_extended_get_uuid(const tarvo_domain_info_extended_t *info);
tarvo_domain_id_t tarvo_domain_info_extended_get_id(const tarvo_domain_info_extended_t *info);
tarvo_access_policy_t
tarvo_domain_info_extended_get_access_control_policy_summary(const tarvo_domain_info_extended_t *info);
/* The text lies in the record's own array, so it lives only as long as the record: a pointer taken
   from a list entry ends with the next list change. */
const char *tarvo_domain_info_extended_get_name(const tarvo_domain_info_extended_t *info);
const tarvo_clock_subdomain_name_t *
tarvo_domain_info_extended_get_ptp_v1_subdomain_name(const tarvo_domain_info_extended_t *info);
const char *tarvo_domain_info_extended_get_role(const tarvo_domain_info_extended_t *info);
/* Takes a tarvo_capability_t, not one of the access flag bits above, and answers for the given
   record, whether or not that domain is the current one. */
kvo_bool_t tarvo_domain_info_extended_has_write_permission(const tarvo_domain_info_extended_t *info,
                                                           tarvo_capability_t capability);
kvo_bool_t tarvo_domain_handler_has_write_permission(const tarvo_domain_handler_t *handler,
                                                     tarvo_capability_t capability, const char *target_name);

/* ---- Operations that change the connection ---- */
kvo_error_t tarvo_domain_handler_start_discovery(tarvo_domain_handler_t *handler, const uint32_t *index);
kvo_error_t tarvo_domain_handler_stop_discovery(tarvo_domain_handler_t *handler);
/* Replacing the manager of a running connection takes two calls: in CONNECTED this one answers
   KVO_ERR_INVALIDSTATE, and after tarvo_domain_handler_disconnect has brought the handler to
   DISCONNECTED it is accepted. */
kvo_error_t tarvo_domain_handler_set_manual_zdm(tarvo_domain_handler_t *handler, const char *hostname,
                                                uint16_t port);
kvo_error_t tarvo_domain_handler_disable(tarvo_domain_handler_t *handler);
/* The return code covers only the start of the work. The manager's answer comes later on the
   network and is reported through the change callback, so the identity is not to be expected as
   soon as this returns. */
kvo_error_t tarvo_domain_handler_identify(tarvo_domain_handler_t *handler);
/* As with identify, success here is not a finished login. Wrong credentials can show only once the
   manager has answered, as a change record with the state and the error. */
kvo_error_t tarvo_domain_handler_connect(tarvo_domain_handler_t *handler, const char *username_utf8,
                                         const char *password_utf8);
/* The token is counted bytes, not a string: it needs no terminator and may contain zero bytes. */
kvo_error_t tarvo_domain_handler_connect_with_token(tarvo_domain_handler_t *handler, const uint8_t *token,
                                                    unsigned len);
/* Also the way out of a set-up that hangs, so an application that wants a time limit runs its own
   timer and calls this when it expires. */
kvo_error_t tarvo_domain_handler_disconnect(tarvo_domain_handler_t *handler);

/* ---- Selecting the current domain (only with a session) ---- */
kvo_error_t tarvo_domain_handler_set_current_domain_by_name(tarvo_domain_handler_t *handler,
                                                            const char *name);
/* The effect is found in the last changes under CURRENT_DOMAIN, not in a callback, because the
   application made the change itself. */
kvo_error_t tarvo_domain_handler_set_current_domain_by_id(tarvo_domain_handler_t *handler,
                                                          tarvo_domain_id_t id);
kvo_error_t tarvo_domain_handler_set_current_domain_by_uuid(tarvo_domain_handler_t *handler,
                                                            tarvo_domain_uuid_t uuid);

/* ---- The manager ---- */
kvo_error_t tarvo_domain_handler_get_identity(const tarvo_domain_handler_t *handler, const char **identity);
kvo_error_t tarvo_domain_handler_get_verify_source(const tarvo_domain_handler_t *handler,
                                                   zdh_verify_source_t *source);
kvo_error_t tarvo_domain_handler_get_host(const tarvo_domain_handler_t *handler, const char **address,
                                          uint16_t *port);
kvo_error_t tarvo_domain_handler_get_address(const tarvo_domain_handler_t *handler, const char **address,
                                             uint16_t *port);
kvo_error_t tarvo_domain_handler_get_device_port(const tarvo_domain_handler_t *handler, uint16_t *port);
kvo_error_t tarvo_domain_handler_get_graphql_url(const tarvo_domain_handler_t *handler, const char **url);
kvo_error_t tarvo_domain_handler_get_graphql_api_key(const tarvo_domain_handler_t *handler, const char **key);

/* Queues one device-protocol packet on the session (only with a session). */
kvo_error_t tarvo_domain_handler_send_message(tarvo_domain_handler_t *handler, const void *packet,
                                              size_t len);

/* ---- Texts ---- */
const char *zdh_state_to_string(zdh_state_t state);
const char *zdh_change_type_to_string(zdh_change_type_t type);
/* Flags combine, so there is no constant text to return as for a single type: four flags give 16
   possible sets. The caller supplies the buffer and its size, which keeps results in separate
   buffers independent of each other. */
char *zdh_change_flags_to_string(zdh_change_flags_t flags, char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
