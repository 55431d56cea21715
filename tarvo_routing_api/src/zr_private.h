// Inside the routing client: the session, the request slot, the device and the bare records the
// capability query creates. Later parts of the client fill the records in.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "kvo_event_loop.h"
#include "kvo_list.h"
#include "kvo_log.h"
#include "kvo_string.h"
#include "routing.h"
#include "tarvo_formats.h"
#include "zrm_device.h"
#include "zrm_rx.h"
#include "zrm_tx.h"
#include "zrcp_media_resource.h"
#include "zrcp_txbundle.h"
#include "zrcp_txchannel.h"

struct zr_request {
    bool active;
    zgcp_seqnum_t seqnum;
    uint16_t zdm_zdp_request_id;
    zr_device_t *device;
    zr_device_response_fn *callback;
    uint32_t code;
    kvo_error_t result;
    zr_batch_data_t batch_data;
    void *batch_config;
    void *context;
    // A paged walk's own state, cleared when the slot is taken: whether a page changed a record
    // (the change is raised once, when the walk ends).
    bool walk_changed;
    zgcp_packet_buf_default_t packet;
};

struct zr_devices {
    kvo_env_t *env;
    zapi_component_t *component;
    kvo_event_loop_t *events;
    routing_domain_t *domain;
    bool media_aware;
    bool fire_callbacks_on_device_close;
    bool fire_callbacks_on_manual_events;
    zr_handles_t *handles;
    void *context;
    zr_devices_sockets_changed_fn *sockets_changed;
    zr_devices_event_fn *event_fn;
    uint32_t request_limit;
    uint32_t request_count;
    uint32_t request_next;
    // One table of `request_limit` slots, zero-filled as it is allocated: the pages of slots no
    // request has taken yet stay untouched and cost no resident memory.
    zr_request_t *requests;
    // Match keys parallel to `requests`: 0x10000 | sequence number once an active slot's request
    // was sent, else 0. A compact array keeps matching fast with thousands of slots.
    uint32_t *request_keys;
    zgcp_seqnum_t seqnum;
    kvo_socket_t s;
    kvo_socket_t s_unix;
    kvo_sockaddr_t s_unix_addr;
    kvo_list_t active_devices;
    kvo_list_t closed_devices;
    kvo_interface_t localhost;
    bool have_localhost;
    struct {
        bool processing;
        bool sockets_changed;
    } async_info;
    kvo_postproc_event_id_t delete_closed_postproc_event_id;
    // Nesting of dispatches (socket reads, domain events) in progress: devices closed meanwhile
    // are freed when the outermost one ends.
    uint32_t dispatch_depth;
    // Completion callbacks running: the request table is not replaced meanwhile.
    uint32_t callback_depth;
    struct {
        zgcp_packet_buf_default_t recv_zgcp_packet;
        kvo_sockaddr_t source_addr;
        kvo_errbuf_t errbuf;
    } buffer;
};

// The request table of the session (zr_request_table.cpp), used on the session's thread only.
// A new table of n slots replaces the old one, which must be idle; when memory runs out the old one
// stays and the result is KVO_ERR_NOMEMORY.
kvo_error_t zr_request_table_reset(zr_devices_t *d, uint32_t n);
void zr_request_table_free(zr_devices_t *d);
// The next free slot round robin, marked active and counted; KVO_ERR_NOBUFS when all are in use.
kvo_error_t zr_request_table_take(zr_devices_t *d, zr_request_t **out);
void zr_request_table_release(zr_devices_t *d, zr_request_t *r);
// Whether the id is the address of a slot of the table.
bool zr_request_table_holds(const zr_devices_t *d, const zr_request_t *id);
void zr_request_table_set_key(zr_devices_t *d, zr_request_t *r, uint32_t key);
// The first slot in table order whose sent request carries the key, or none.
zr_request_t *zr_request_table_find_key(const zr_devices_t *d, uint32_t key);
// Calls fn(slot) for each active slot in table order (fn may release it or others).
template <class Fn>
void zr_request_table_each_active(const zr_devices_t *d, Fn fn)
{
    for (uint32_t i = 0; i < d->request_limit; ++i) {
        if (d->requests[i].active)
            fn(&d->requests[i]);
    }
}

typedef struct _DNSServiceRef_t *DNSServiceRef;

#define ZR_DEVICE_ADDRESS_FLAG_RESOLVING 2u
#define ZR_DEVICE_ADDRESS_FLAG_QUERYING 4u
#define ZR_DEVICE_TARGETNAME_LENGTH 1008

// One way of reaching a device: an IPv4 address and port, or the local engine's path; `valid`
// when usable. A record opened by name finds its address through DNS-SD: a resolve of the
// router service, then an address query for the target host.
struct zr_device_address_t {
    bool valid;
    kvo_sockaddr_t addr;
    zr_device_addresses_t *addresses;
    uint32_t flags;
    unsigned address_index;
    uint32_t local_interface_index; // 0: any; the first answer fixes it
    DNSServiceRef sdref;
    kvo_socket_t s = -1;
    struct {
        char targetname[ZR_DEVICE_TARGETNAME_LENGTH + 1];
        uint16_t port; // host order; non-zero while the target's address is queried
    } resolved;
};

#define ZR_DEVICE_MAX_ADDRESSES 2

struct zr_device_addresses_t {
    zr_device_t *device;
    unsigned n;
    zr_device_address_t a[ZR_DEVICE_MAX_ADDRESSES];
    struct {
        kvo_error_t result; // noted by a DNS-SD callback, reported by the socket processing
    } dynamic;
};

// Records built on the routing model's records: the model record comes first, so the model's
// record size is the size of the whole object.
struct zr_txchannel {
    zrm_txchannel_t model;
    zr_device_t *device;
    bool stale;
    tarvo_legacy_encodings_t legacy_encodings; // derived from the audio formats
};
struct zr_rxchannel {
    zrm_rxchannel_t model;
    zr_device_t *device;
    bool stale;
    tarvo_legacy_encodings_t legacy_encodings;
    tarvo_id_t associated_flow_id;
    uint8_t connections_available;
    uint8_t connections_active;
    char subscription[64];
};
// What every channel setter checks before it sends: the caller's request id cleared first, then a
// channel (else KVO_ERR_INVALIDPARAMETER) of a device in a session that has numbered it (else
// KVO_ERR_INVALIDSTATE).
template <class Channel>
kvo_error_t zr_channel__check_setter(const Channel *c, tarvo_request_id_t *request_id)
{
    if (request_id)
        *request_id = nullptr;
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    if (!c->device || !c->device->devices || c->model.r.identity.id == 0)
        return KVO_ERR_INVALIDSTATE;
    return KVO_SUCCESS;
}
struct zr_txflow_record {
    zrm_txflow_t model;
    zr_device_t *device;
    zr_handle_data_t handle_data;
    bool listed; // in the device's tx flow list
};
struct zr_rxflow_record {
    zrm_rxflow_t model;
    zr_device_t *device;
    zr_handle_data_t handle_data;
};

struct zr_txlabel_record {
    zrm_txlabel_t *model;
    bool stale;
    zr_txchannel_t *tx; // owner; none while the id is free
};

struct zr_flows_t {
    uint16_t max_slots;
    uint16_t num;
    void **records; // zr_txflow_record / zr_rxflow_record of the model
};

// Record k-1 belongs to display group k; the name and id live in the routing model.
struct zr_display_group_record {
    zrm_display_group_t *model;
    bool stale;
};

typedef zr_device_properties_t zr_device_properties_cache;

// A device's view of one media type; the device holds one per media type, audio first.
struct zr_media_device {
    zr_device_t *device;
    tarvo_media_type_t media_type;
};
#define ZR_DEVICE_NUM_MEDIA_VIEWS 3

#define ZR_DEVICE_ACTION_LENGTH 128
#define ZR_DEVICE_ADVERTISED_NAME_LENGTH 40

struct zr_device {
    zrm_device_t *model;
    zr_devices_t *devices;
    kvo_env_t *env;
    kvo_list_node_t list;
    void *context;
    bool local_connection;
    struct {
        bool resolve_via_zdm;
        struct {
            uint32_t route_id;
            uint16_t component_id;
            uint16_t pad0;
        } domain_addr;
        uint32_t lookup_id;
    } domain;
    zr_device_changed_fn *changed;
    zr_device_media_changed_fn *media_changed;
    zr_device_addresses_t addresses;
    kvo_postproc_event_id_t postproc_id;
    zr_device_state_internal_t state;
    bool stale[ZR_DEVICE_COMPONENT_COUNT];
    bool safe_mode;
    tarvo_version_t orbe_version;
    uint16_t zrcp_version;
    char connect_name[ZR_DEVICE_ADVERTISED_NAME_LENGTH];
    char advertised_name[ZR_DEVICE_ADVERTISED_NAME_LENGTH];
    tarvo_name_t actual_name;
    tarvo_name_t default_name;
    uint32_t status_flags;
    uint32_t capability_flags;
    uint16_t num_tx, num_rx;
    zr_txchannel_t **tx;
    zr_rxchannel_t **rx;
    uint16_t num_txlabel;
    zr_txlabel_record *tx_labels;
    zr_flows_t txflows, rxflows;
    struct {
        tarvo_rxflow_available_errors_t available;
        struct {
            tarvo_rxflow_error_timestamp_t timestamp;
            uint16_t *values;
        } flags;
        struct {
            tarvo_rxflow_error_timestamp_t timestamp;
            uint32_t *values;
        } fields[6];
    } error_reporting;
    zr_device_properties_cache properties;
    uint16_t min_manual_unicast_port, max_manual_unicast_port;
    struct {
        struct {
            uint16_t min, max;
        } rx_unicast_ports;
        struct {
            bool tx_can_unicast, rx_can_unicast;
        } cap;
        // The unicast flags of the last AES67 transmit and receive answers.
        struct {
            bool tx, rx;
        } cache;
    } aes67;
    struct {
        bool processing;
        zr_device_change_flags_t changes;
        uint32_t query_flags;
    } dynamic;
    struct {
        kvo_error_t error;
        char action[ZR_DEVICE_ACTION_LENGTH];
    } error_state;
    uint8_t mtype_bitmap;
    zr_media_device media_device[ZR_DEVICE_NUM_MEDIA_VIEWS];
    uint16_t num_display_groups;
    zr_display_group_record *display_groups;
    // Receive side: the rx flow list and the cursor of the running rx update walk.
    zr_rxflows_t *rxflow_list;
    struct {
        uint16_t cursor;
        // Protocol version of the device's latest answer: it decides the layout of records
        // the device is sent.
        uint16_t answer_version;
    } rx_update;

    // Transmit side: labels in use, and the tx flow list in the order the device reported the
    // flows (room for every record of dev->txflows).
    struct {
        uint16_t labels_in_use;
        // The tx flow list: one run per media type (audio, video, ancillary), in the order the
        // device reported them; room for every flow record of the type.
        uint16_t num_flows[ZRM_NUM_MEDIA_TYPES];
        uint16_t max_flows[ZRM_NUM_MEDIA_TYPES];
        zr_txflow_record **flows[ZRM_NUM_MEDIA_TYPES];
        bool have_flow_list;
        // Per tx channel index: the lowest label id it owns (0: none), rebuilt when dirty.
        uint16_t *first_label;
        bool first_label_dirty;
    } txside;
};

// Session internals shared by the device code.
void zr_devices__log(const zr_devices_t *devices, kvo_loglevel_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
kvo_error_t zr_devices__enable_protocol(zr_devices_t *devices, const kvo_sockaddr_t *address);
void zr_devices__add_device(zr_devices_t *devices, zr_device_t *device);
// Completes or drops the device's pending requests, takes it off the open list and frees it
// after the current loop step (at once without a loop).
void zr_devices__release_device(zr_devices_t *devices, zr_device_t *device);
void zr_devices__drop_requests_of(zr_devices_t *devices, zr_device_t *device, bool fire);
kvo_error_t zr_devices__request_opcode(zr_devices_t *devices, tarvo_request_id_t id, zgcp_opcode_t *opcode);

// Device internals.
void zr_device__delete(zr_device_t *device);
void zr_device__begin_processing(zr_device_t *device);
void zr_device__end_processing(zr_device_t *device);
void zr_device__free_records(zr_device_t *device);
kvo_error_t zr_device__build_records(zr_device_t *device, const char **reason);
// The sender of a datagram is one of the device's valid addresses (address and port, or path).
bool zr_device__is_known_source(const zr_device_t *device, const kvo_sockaddr_t *source);

template <size_t N>
inline void zr_copy_name(char (&dst)[N], const char *src)
{
    kvo_strlcpy(dst, src ? src : "", N);
}

// Device resolution: the DNS-SD operations of a device's address records.
// Binds the records to their owner; n records in use.
void zr_device_addresses__init(zr_device_addresses_t *addresses, zr_device_t *device, unsigned n);
void zr_device_addresses_close(zr_device_addresses_t *addresses);
unsigned zr_device_addresses_num_valid_addresses(const zr_device_addresses_t *addresses);
kvo_error_t zr_device_addresses_set_address_at_index(zr_device_addresses_t *addresses, unsigned i,
                                                     const kvo_sockaddr_t *address);
kvo_error_t zr_device_addresses_resolve_address_at_index(zr_device_addresses_t *addresses, unsigned i,
                                                         uint32_t local_interface_index);
void zr_device_get_sockets(zr_device_t *device, tarvo_sockets_t *sockets);
kvo_error_t zr_device_process_sockets(zr_device_t *device, tarvo_sockets_t *sockets);
// Reads "zrcp_vers" and "router_vers" of a router TXT record into the device; KVO_ERR_NOTFOUND when
// either is missing or malformed.
kvo_error_t zr_device_extract_zrcp_info(zr_device_t *device, const void *txt, uint16_t length);
// Stops the name-service work of a device that is closing: its operations and a pending
// address post-process.
void zr_device__stop_resolving(zr_device_t *device);

// ---- Transmit side: channels, labels, flows ----
// The media type a record names: audio, video or ancillary, else UNDEF (wire values beyond the
// enumeration never become one).
inline tarvo_media_type_t zr_media_type_from_wire(uint16_t wire)
{
    return wire >= TARVO_MEDIA__AUDIO && wire <= TARVO_MEDIA__ANCIL ? static_cast<tarvo_media_type_t>(wire)
                                                                    : TARVO_MEDIA__UNDEF;
}
// Range check of a request's id range against a count: start 0 names the single id end.
bool zr_check_zrcp_range(uint16_t *start, uint16_t *end, uint16_t max);
// How a paged query names its ids: a plain range list, a media range list read per media type,
// or a media range list whose ids are the same for every type (display groups).
enum class zr_walk_ids {
    plain,
    per_media,
    any_media
};
// How far a paged query has got: the first id it asks for; read per media type, the sum over
// the device's media types, a type it asks nothing of counting as past every id. The query for
// the next page must get further than the one it follows.
uint32_t zr_walk_position(const zr_device_t *device, const zgcp_packet_t *query, zr_walk_ids ids);

zr_txchannel_t *zr_device__txchannel_with_global_id(const zr_device_t *device, uint16_t id);
kvo_error_t zr_txchannel_update(zr_txchannel_t *channel, const zrcp_204_tx_channel_t *record,
                                const zgcp_packet_t *packet, bool *changed);
kvo_error_t zr_txchannel_media_update(zr_txchannel_t *channel, const zrcp_raw_resource_t *record,
                                      const zgcp_packet_t *packet, bool *changed);
void zr_txchannel_set_flag_internal(zr_txchannel_t *channel, uint16_t flags, bool on);
bool zr_txchannel_mark_stale_component_with_event(zr_txchannel_t *channel);

struct zr_track_changes_t {
    bool changes;
    bool stale_state; // the change comes from a configure answer, not a full query
};
kvo_error_t zr_txlabel_set(zr_device_t *device, uint16_t label_id, uint16_t channel_id, const char *name,
                           zr_track_changes_t *changes);
kvo_error_t zr_txlabel_set_inner(zr_device_t *device, uint16_t label_id, zr_txchannel_t *channel,
                                 const char *name, zr_track_changes_t *changes);
kvo_error_t zr_txlabel_delete(zr_device_t *device, uint16_t label_id, zr_track_changes_t *changes);
void zr_txlabels_clear_labels_for_channel(zr_device_t *device, zr_txchannel_t *channel);
bool zr_txlabels_mark_stale_inner(zr_device_t *device);
// Appends to the label query the stale label ids from `from` on; false when none is stale.
bool zr_txlabels__add_stale_ids(zr_device_t *device, zgcp_packet_buf_t *packet, uint16_t from);

// The tx flow list and the name index over the device's records.
kvo_error_t zr_tx__init_side(zr_device_t *device);
void zr_tx__free_side(zr_device_t *device);
void zr_txflows_clear(zr_device_t *device);
kvo_error_t zr_txflows_add_flow_internal(zr_device_t *device, const zrcp_204_tx_bundle_t *record,
                                         const zgcp_packet_t *packet);
kvo_error_t zr_txflows_add_media_flow_internal(zr_device_t *device, const zrcp_raw_resource_t *record,
                                               const zgcp_packet_t *packet);
// Sends the tx flow query from id 1 on the slot (all media on media-capable devices).
kvo_error_t zr_txflows__send_query(zr_device_t *device, tarvo_request_id_t id);

// Properties, levels, error counters, batches and display groups.
// The per-media view of a device's audio transmit delay, in µs; *changed tells a new value.
kvo_error_t zr_device__set_tx_audio_delay_us(zr_device_t *device, uint32_t delay_us, bool *changed);
// A request slot ends (completed, cancelled or dropped): the batch it carries loses its
// REQUEST reference and copied transmit-flow entries are freed.
void zr_batch__request_ended(zr_request_t *request);
// The request holds the configuration (REQUEST) and lets go of the one it held; a
// configuration another request carries: KVO_ERR_INVALIDSTATE.
kvo_error_t zr_batch__set_request_config(zr_request_t *request, zr_device_batch_config_t *config);
