/* Subscription records and tables, and the client's subscription operations. */
#include <cstring>
#include <new>

#include "conmon_client_private.h"
#include "conmon_client_routing.h"
#include "tarvo_names.h"

namespace {

// Keeps subscription records in fixed tables and sends the client's subscribe and unsubscribe
// calls to the ad hoc or managed domain. These bits in a record's flags word say which fields hold
// a value, and a word of zero marks a free slot, so clearing a record is also how it leaves its
// table. The subscribe calls write no rx record themselves. Records come from the local server's
// blocks through cc_handle_subscriptions, or from conmon_client_update_subscription. The lookups
// then find them by channel type and device name, with or without the port.
constexpr uint32_t F_CT = CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_CHANNEL_TYPE;
constexpr uint32_t F_NAME = CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_DEVICE_NAME;
constexpr uint32_t F_PORT = CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_PORT;
constexpr uint32_t F_ID = CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_INSTANCE_ID;
constexpr uint32_t F_ADDR = CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_ADDRESSES;
constexpr uint32_t F_STATUS = CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_STATUS;
constexpr uint32_t F_AVAIL = CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_CONNECTIONS_AVAILABLE;
constexpr uint32_t F_ACTIVE = CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_CONNECTIONS_ACTIVE;

// The whole buffer is zeroed first so that a null source gives an empty name, a long one is cut
// but still terminated, and no stale bytes follow the text. The memcmp calls on names further down
// depend on that clean tail.
void copy_name(conmon_name_t dst, const char *src)
{
    std::memset(dst, 0, sizeof(conmon_name_t));
    if (src != nullptr) {
        std::strncpy(dst, src, sizeof(conmon_name_t) - 1);
    }
}

// Compares field by field, so padding inside the struct cannot make two equal ids differ.
bool ids_equal(const conmon_instance_id_t *a, const conmon_instance_id_t *b)
{
    return std::memcmp(a->device_id.data, b->device_id.data, 8) == 0 && a->process_id == b->process_id;
}

// The first entry the test takes, in slot order, or NULL: the one walk of every lookup. A table holds
// at most CONMON_CLIENT_MAX_SUBSCRIPTIONS entries, so a walk per received record stays bounded.
template <typename Test>
conmon_client_subscription_t *find_entry(conmon_client_subscriptions_t *table, Test test)
{
    // The null test sits in the loop condition, so a missing table behaves like an empty one and
    // table->size is not read. Slots do not move, which keeps a returned pointer good for as long
    // as the table lives, though its slot may be cleared and reused.
    for (uint16_t i = 0; table != nullptr && i < table->size; ++i) {
        if (test(&table->subscriptions[i])) {
            return &table->subscriptions[i];
        }
    }
    return nullptr;
}

// A slot is free only while its flags are zero. A record whose last flag is removed by a setter
// therefore becomes free as well, whatever its other fields still hold.
conmon_client_subscription_t *first_unused(conmon_client_subscriptions_t *table)
{
    return find_entry(table, [](const conmon_client_subscription_t *sub) { return sub->flags == 0; });
}

// Fills the first unused entry; KVO_ERR_NOBUFS when the table is full.
template <typename Fill>
kvo_error_t add_entry(conmon_client_subscriptions_t *table, conmon_client_subscription_t **entry, Fill fill)
{
    // A null table also ends up here as NULL and is reported as KVO_ERR_NOBUFS.
    conmon_client_subscription_t *sub = first_unused(table);
    if (sub == nullptr) {
        return KVO_ERR_NOBUFS;
    }
    // The fill must leave at least one flag set, or the slot still counts as free and the next add
    // overwrites it. Both initialise functions do so.
    fill(sub);
    if (entry != nullptr) {
        *entry = sub;
    }
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

conmon_channel_type_t conmon_client_subscription_get_channel_type(const conmon_client_subscription_t *sub)
{
    return sub->channel_type;
}

const char *conmon_client_subscription_get_device_name(const conmon_client_subscription_t *sub)
{
    return sub->device_name;
}

// Returns a pointer into the record, not a copy: it shows later changes and reads as zeros once
// the record is cleared. NULL means the field is absent, which a caller could not tell from an
// all-zero id.
const conmon_instance_id_t *
conmon_client_subscription_get_instance_id(const conmon_client_subscription_t *sub)
{
    return (sub->flags & F_ID) != 0 ? &sub->instance_id : nullptr;
}

const conmon_endpoint_addresses_t *
conmon_client_subscription_get_addresses(const conmon_client_subscription_t *sub)
{
    return (sub->flags & F_ADDR) != 0 ? &sub->addresses : nullptr;
}

// This getter and the two mask getters below check no flag. A cleared record simply yields zero.
conmon_rxstatus_t conmon_client_subscription_get_rxstatus(const conmon_client_subscription_t *sub)
{
    return sub->status;
}

conmon_network_mask_t
conmon_client_subscription_get_connections_available(const conmon_client_subscription_t *sub)
{
    return sub->connections_available;
}

conmon_network_mask_t
conmon_client_subscription_get_connections_active(const conmon_client_subscription_t *sub)
{
    return sub->connections_active;
}

// Zeroing the flags along with the rest is what returns a table slot to the free ones.
void conmon_client_subscription_clear(conmon_client_subscription_t *sub)
{
    std::memset(sub, 0, sizeof *sub);
}

void conmon_client_subscription_initialise_tx(conmon_client_subscription_t *sub,
                                              const conmon_client_tx_subscription_id_t *id,
                                              conmon_rxstatus_t status)
{
    conmon_client_subscription_clear(sub);
    // Set after the clear, which would wipe them. The addresses and both connection masks start
    // out absent and zero.
    sub->flags = F_CT | F_PORT | F_ID | F_STATUS;
    sub->channel_type = id->channel_type;
    sub->port = id->port;
    sub->instance_id = id->instance_id;
    sub->status = status;
}

void conmon_client_subscription_initialise_rx(conmon_client_subscription_t *sub,
                                              const conmon_client_rx_subscription_id_t *id,
                                              conmon_rxstatus_t status)
{
    conmon_client_subscription_clear(sub);
    // The name flag is set even when the id has a null name; the record then holds an empty name.
    sub->flags = F_CT | F_NAME | F_PORT | F_STATUS;
    sub->channel_type = id->channel_type;
    copy_name(sub->device_name, id->device_name);
    sub->port = id->port;
    sub->status = status;
}

kvo_bool_t conmon_client_subscription_matches_tx(const conmon_client_subscription_t *sub,
                                                 const conmon_client_tx_subscription_id_t *id)
{
    // The flag test turns away a free slot, whose zeroed fields could otherwise equal an id made
    // of zeros.
    return (sub->flags & (F_CT | F_PORT | F_ID)) != 0 && sub->channel_type == id->channel_type &&
           ids_equal(&sub->instance_id, &id->instance_id) && sub->port == id->port;
}

kvo_bool_t conmon_client_subscription_matches_rx_ignore_port(const conmon_client_subscription_t *sub,
                                                             const conmon_client_rx_subscription_id_t *id)
{
    // A null name is looked up as the empty string, the same form copy_name stores for it, so
    // tarvo_name_equals is not handed a null pointer.
    const char *name = id->device_name != nullptr ? id->device_name : "";
    return (sub->flags & (F_CT | F_NAME | F_PORT)) != 0 && sub->channel_type == id->channel_type &&
           tarvo_name_equals(sub->device_name, name);
}

kvo_bool_t conmon_client_subscription_matches_rx(const conmon_client_subscription_t *sub,
                                                 const conmon_client_rx_subscription_id_t *id)
{
    // The port must be equal as well, and 0 is no wildcard: an id with port 0 finds only records
    // stored with port 0.
    return conmon_client_subscription_matches_rx_ignore_port(sub, id) && sub->port == id->port;
}

kvo_bool_t conmon_client_subscription_set_device_name(conmon_client_subscription_t *sub, const char *name)
{
    // An empty name counts as no name. As in the other setters that take a pointer, removing a
    // field reports a change only if the field was present.
    if (name == nullptr || name[0] == '\0') {
        bool had = (sub->flags & F_NAME) != 0;
        sub->flags &= ~F_NAME;
        std::memset(sub->device_name, 0, sizeof sub->device_name);
        return had;
    }
    conmon_name_t next;
    // The name is cut and padded in a local buffer before the comparison, so setting the same
    // overlong name twice reports no change the second time. It also lets the caller pass a
    // pointer into this very record.
    copy_name(next, name);
    if ((sub->flags & F_NAME) != 0 && std::memcmp(next, sub->device_name, sizeof next) == 0) {
        return false;
    }
    sub->flags |= F_NAME;
    std::memcpy(sub->device_name, next, sizeof next);
    return true;
}

kvo_bool_t conmon_client_subscription_set_instance_id(conmon_client_subscription_t *sub,
                                                      const conmon_instance_id_t *id)
{
    if (id == nullptr) {
        bool had = (sub->flags & F_ID) != 0;
        sub->flags &= ~F_ID;
        std::memset(&sub->instance_id, 0, sizeof sub->instance_id);
        return had;
    }
    // The flag is tested too, because an absent id is stored as zeros: setting an all-zero id on a
    // record without one is still a change.
    if ((sub->flags & F_ID) != 0 && ids_equal(&sub->instance_id, id)) {
        return false;
    }
    sub->flags |= F_ID;
    sub->instance_id = *id;
    return true;
}

kvo_bool_t conmon_client_subscription_set_addresses(conmon_client_subscription_t *sub,
                                                    const conmon_endpoint_addresses_t *addresses)
{
    if (addresses == nullptr) {
        bool had = (sub->flags & F_ADDR) != 0;
        sub->flags &= ~F_ADDR;
        std::memset(&sub->addresses, 0, sizeof sub->addresses);
        return had;
    }
    if ((sub->flags & F_ADDR) != 0 && conmon_endpoint_addresses_compare(&sub->addresses, addresses) == 0) {
        return false;
    }
    sub->flags |= F_ADDR;
    sub->addresses = *addresses;
    // The count is capped on the stored copy, leaving the caller's struct alone, so that a loop
    // over the stored networks stays within CONMON_MAX_NETWORKS.
    if (sub->addresses.num_networks > CONMON_MAX_NETWORKS) {
        sub->addresses.num_networks = CONMON_MAX_NETWORKS;
    }
    return true;
}

kvo_bool_t conmon_client_subscription_set_status(conmon_client_subscription_t *sub, conmon_rxstatus_t status)
{
    if (sub->status == status) {
        return false;
    }
    sub->status = status;
    return true;
}

kvo_bool_t conmon_client_subscription_set_connections_available(conmon_client_subscription_t *sub,
                                                                conmon_network_mask_t mask)
{
    // The comparison has to come before the assignment, which overwrites the old mask.
    bool changed = sub->connections_available != mask;
    sub->connections_available = mask;
    // A connection cannot stay active once it is no longer available, so the active mask is cut to
    // the new one. With active 0b11 and a new available mask of 0b01, active becomes 0b01. The
    // cast is needed because the & promotes small integers to int.
    conmon_network_mask_t active = static_cast<conmon_network_mask_t>(sub->connections_active & mask);
    if (active != sub->connections_active) {
        sub->connections_active = active;
        changed = true;
    }
    return changed;
}

kvo_bool_t conmon_client_subscription_set_connections_active(conmon_client_subscription_t *sub,
                                                             conmon_network_mask_t mask)
{
    // Stores the mask as given, without checking it against the available one. A caller that
    // updates both should set the available mask first, since that call may clear active bits.
    if (sub->connections_active == mask) {
        return false;
    }
    sub->connections_active = mask;
    return true;
}

void conmon_client_subscription_update_sockaddrs(conmon_client_subscription_t *sub)
{
    if ((sub->flags & F_ADDR) == 0) {
        return;
    }
    // The count is capped again here because a record can arrive without passing through
    // set_addresses, for example as a whole copy in conmon_client_update_subscription.
    unsigned n =
        sub->addresses.num_networks < CONMON_MAX_NETWORKS ? sub->addresses.num_networks : CONMON_MAX_NETWORKS;
    for (unsigned i = 0; i < n; ++i) {
        // Only networks whose mask bit is set are written. With a count of 2 and a mask of 0b10,
        // entry 1 is filled and entry 0 keeps what it held.
        if ((sub->addresses.network_mask & (1u << i)) != 0) {
            kvo_sockaddr_init_inet(&sub->sockaddrs[i], sub->addresses.addresses[i].host,
                                   sub->addresses.addresses[i].port);
        }
    }
}

kvo_bool_t conmon_client_subscription_equals(const conmon_client_subscription_t *a,
                                             const conmon_client_subscription_t *b)
{
    // A null record equals nothing, not even another null. Once the flags are known to be the
    // same, reading them from one side is enough for the tests below.
    if (a == nullptr || b == nullptr || a->flags != b->flags) {
        return false;
    }
    uint32_t f = a->flags;
    // A field counts only if its flag is set, so leftover values in absent fields do not matter
    // and two cleared records are equal. Names are compared byte for byte over the whole buffer,
    // unlike the lookups, which go through tarvo_name_equals. The socket addresses take no part.
    return ((f & F_CT) == 0 || a->channel_type == b->channel_type) &&
           ((f & F_NAME) == 0 || std::memcmp(a->device_name, b->device_name, sizeof a->device_name) == 0) &&
           ((f & F_PORT) == 0 || a->port == b->port) &&
           ((f & F_ID) == 0 || ids_equal(&a->instance_id, &b->instance_id)) &&
           ((f & F_ADDR) == 0 || conmon_endpoint_addresses_compare(&a->addresses, &b->addresses) == 0) &&
           ((f & F_STATUS) == 0 || a->status == b->status) &&
           ((f & F_AVAIL) == 0 || a->connections_available == b->connections_available) &&
           ((f & F_ACTIVE) == 0 || a->connections_active == b->connections_active);
}

conmon_client_subscriptions_t *conmon_client_subscriptions_new(uint16_t size)
{
    auto *table = new (std::nothrow) conmon_client_subscriptions_t{};
    if (table == nullptr) {
        return nullptr;
    }
    // A size of 0 gives a valid table without storage: every lookup in it finds nothing and every
    // add returns KVO_ERR_NOBUFS.
    if (size != 0) {
        // The trailing parentheses zero the array, so each slot starts with flags 0 and is free.
        // The nothrow form turns a failed allocation into a NULL return instead of an exception
        // leaving a C interface.
        table->subscriptions = new (std::nothrow) conmon_client_subscription_t[size]();
        if (table->subscriptions == nullptr) {
            delete table;
            return nullptr;
        }
    }
    table->size = size;
    return table;
}

void conmon_client_subscriptions_delete(conmon_client_subscriptions_t *table)
{
    // Accepts NULL. Entry pointers handed out earlier point into this array and must not be used
    // afterwards.
    if (table != nullptr) {
        delete[] table->subscriptions;
        delete table;
    }
}

// This is the capacity of the table, not the number of records in use.
uint16_t conmon_client_subscriptions_size(const conmon_client_subscriptions_t *table)
{
    return table != nullptr ? table->size : 0;
}

conmon_client_subscription_t *
conmon_client_subscriptions_subscription_at_index(conmon_client_subscriptions_t *table, uint16_t index)
{
    // Returns free slots too, so a caller can fill one in place; the const variant below hides
    // them.
    return table != nullptr && index < table->size ? &table->subscriptions[index] : nullptr;
}

const conmon_client_subscription_t *
conmon_client_subscriptions_subscription_at_index_const(const conmon_client_subscriptions_t *table,
                                                        uint16_t index)
{
    // Removal leaves holes, so NULL does not mean the end of the table. With slots 0 and 2 in use
    // out of 4, index 1 gives NULL while index 2 still gives a record. A caller must walk all
    // indices up to the size and skip the NULLs.
    if (table == nullptr || index >= table->size || table->subscriptions[index].flags == 0) {
        return nullptr;
    }
    return &table->subscriptions[index];
}

conmon_client_subscription_t *
conmon_client_subscriptions_get_tx_subscription(conmon_client_subscriptions_t *table,
                                                const conmon_client_tx_subscription_id_t *id)
{
    return find_entry(table, [id](const conmon_client_subscription_t *sub) {
        return conmon_client_subscription_matches_tx(sub, id) != 0;
    });
}

conmon_client_subscription_t *
conmon_client_subscriptions_get_rx_subscription(conmon_client_subscriptions_t *table,
                                                const conmon_client_rx_subscription_id_t *id)
{
    return find_entry(table, [id](const conmon_client_subscription_t *sub) {
        return conmon_client_subscription_matches_rx(sub, id) != 0;
    });
}

conmon_client_subscription_t *
conmon_client_subscriptions_get_rx_subscription_ignore_port(conmon_client_subscriptions_t *table,
                                                            const conmon_client_rx_subscription_id_t *id)
{
    return find_entry(table, [id](const conmon_client_subscription_t *sub) {
        return conmon_client_subscription_matches_rx_ignore_port(sub, id) != 0;
    });
}

void conmon_client_subscriptions_clear(conmon_client_subscriptions_t *table)
{
    for (uint16_t i = 0; table != nullptr && i < table->size; ++i) {
        conmon_client_subscription_clear(&table->subscriptions[i]);
    }
}

kvo_error_t conmon_client_subscriptions_add_tx_subscription(conmon_client_subscriptions_t *table,
                                                            const conmon_client_tx_subscription_id_t *id,
                                                            conmon_rxstatus_t status,
                                                            conmon_client_subscription_t **entry)
{
    // Does not look for an existing record with the same id. Adding one twice uses two slots, and
    // lookups then return only the lower one, so callers look first. The same holds for the rx
    // variant.
    return add_entry(table, entry, [&](conmon_client_subscription_t *sub) {
        conmon_client_subscription_initialise_tx(sub, id, status);
    });
}

kvo_error_t conmon_client_subscriptions_add_rx_subscription(conmon_client_subscriptions_t *table,
                                                            const conmon_client_rx_subscription_id_t *id,
                                                            conmon_rxstatus_t status,
                                                            conmon_client_subscription_t **entry)
{
    return add_entry(table, entry, [&](conmon_client_subscription_t *sub) {
        conmon_client_subscription_initialise_rx(sub, id, status);
    });
}

void conmon_client_subscriptions_remove_subscription(conmon_client_subscriptions_t *,
                                                     conmon_client_subscription_t *entry)
{
    // Zeroes the slot in place and moves nothing, so pointers to the other entries stay valid. The
    // table itself is not needed for this.
    if (entry != nullptr) {
        conmon_client_subscription_clear(entry);
    }
}

/* ---- Client operations ---- */

namespace {

/* The server would make a subscription whose reports the full rx table then drops, leaving the
 * device's messages unnamed: a device new to a full table is refused. */
bool rx_table_has_room(conmon_client_t *client, conmon_channel_type_t channel_type, const char *device_name)
{
    // Without a device name there is no particular device to find a slot for, so the check passes.
    if (device_name == nullptr || *device_name == '\0') {
        return true;
    }
    const conmon_client_rx_subscription_id_t id{channel_type, device_name, 0};
    conmon_client_subscriptions_t *table = client->rx_subscriptions;
    // A device already in the table needs no new slot, whatever port it was stored with. Nothing
    // is reserved here: the slot is taken later, when cc_handle_subscriptions sees the server's
    // report.
    return conmon_client_subscriptions_get_rx_subscription_ignore_port(table, &id) != nullptr ||
           first_unused(table) != nullptr;
}

} // namespace

kvo_error_t conmon_client_subscribe(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                    conmon_client_request_id_t *request_id,
                                    conmon_channel_type_t channel_type, const char *device_name)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Cleared before anything can fail, so that after a later error the caller does not hold a
    // stale id. A null client returns earlier and leaves it untouched.
    if (request_id != nullptr) {
        *request_id = nullptr;
    }
    if (!cc_channel_enabled(client, channel_type, __func__)) {
        return KVO_ERR_NOTINITIALISED;
    }
    // Only metering names a port of the client's own; for other channel types the request carries
    // 0.
    uint16_t port =
        channel_type == CONMON_CHANNEL_TYPE_METERING ? conmon_client_channels_metering_port(client) : 0;
    // The room check is skipped when there is no domain mode, so that case ends in
    // KVO_ERR_INVALIDSTATE below and not in a misleading report of a full table.
    if (client->params.mode != CONMON_CLIENT_DOMAIN_MODE__NONE &&
        !rx_table_has_room(client, channel_type, device_name)) {
        kvo_log(client->env->log, KVO_LOGLEVEL_ERROR, "%s: subscription table full", __func__);
        return KVO_ERR_NOBUFS;
    }
    switch (client->params.mode) {
    case CONMON_CLIENT_DOMAIN_MODE__ADHOC:
        return conmon_client_adhoc_subscribe(client->adhoc, result_fn, request_id, channel_type, device_name,
                                             port, true);
    case CONMON_CLIENT_DOMAIN_MODE__MANAGED:
        return conmon_client_domain_subscribe(client->domain, result_fn, request_id, channel_type,
                                              device_name, port, true);
    default:
        return KVO_ERR_INVALIDSTATE;
    }
}

kvo_error_t conmon_client_unsubscribe(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                      conmon_client_request_id_t *request_id,
                                      conmon_channel_type_t channel_type, const char *device_name)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (request_id != nullptr) {
        *request_id = nullptr;
    }
    if (!cc_channel_enabled(client, channel_type, __func__)) {
        return KVO_ERR_NOTINITIALISED;
    }
    // The result is kept instead of returned at once, because the local record has to be dropped
    // on every path through the switch.
    kvo_error_t result;
    switch (client->params.mode) {
    case CONMON_CLIENT_DOMAIN_MODE__ADHOC:
        result = conmon_client_adhoc_subscribe(client->adhoc, result_fn, request_id, channel_type,
                                               device_name, 0, false);
        break;
    case CONMON_CLIENT_DOMAIN_MODE__MANAGED:
        result = conmon_client_domain_subscribe(client->domain, result_fn, request_id, channel_type,
                                                device_name, 0, false);
        break;
    default:
        result = KVO_ERR_INVALIDSTATE;
        break;
    }
    // The port is ignored in this lookup, so the 0 in the id has no effect.
    conmon_client_rx_subscription_id_t id{channel_type, device_name, 0};
    conmon_client_subscription_t *sub =
        conmon_client_subscriptions_get_rx_subscription_ignore_port(client->rx_subscriptions, &id);
    // The record goes whatever the request returned, and subscriptions_changed is not called for
    // it. Clearing must stay after the request: device_name may be the pointer from
    // conmon_client_subscription_get_device_name, which lies inside this record and reads as empty
    // afterwards.
    if (sub != nullptr) {
        conmon_client_subscription_clear(sub);
    }
    return result;
}

kvo_error_t conmon_client_subscribe_global(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                           conmon_client_request_id_t *request_id,
                                           conmon_channel_type_t channel_type)
{
    // The channel type indexes global_rx_subscriptions below, so it is checked here. Unlike
    // conmon_client_subscribe, this call does not ask cc_channel_enabled.
    if (client == nullptr || channel_type >= CONMON_NUM_CHANNELS) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (request_id != nullptr) {
        *request_id = nullptr;
    }
    // Starts as success because without a domain mode no request is sent: the call then only sets
    // the flag. The unsubscribe counterpart returns KVO_ERR_INVALIDSTATE in that case.
    kvo_error_t result = KVO_SUCCESS;
    switch (client->params.mode) {
    case CONMON_CLIENT_DOMAIN_MODE__ADHOC:
        // A null device name with port 0 is how the request covers the whole channel type instead
        // of one device.
        result = conmon_client_adhoc_subscribe(client->adhoc, result_fn, request_id, channel_type, nullptr, 0,
                                               true);
        break;
    case CONMON_CLIENT_DOMAIN_MODE__MANAGED:
        result = conmon_client_domain_subscribe(client->domain, result_fn, request_id, channel_type, nullptr,
                                                0, true);
        break;
    default:
        break;
    }
    // Set even when the request failed, so the flag records what was asked for and not what the
    // server confirmed.
    client->global_rx_subscriptions[channel_type] = true;
    return result;
}

kvo_error_t conmon_client_unsubscribe_global(conmon_client_t *client, conmon_client_response_fn *result_fn,
                                             conmon_client_request_id_t *request_id,
                                             conmon_channel_type_t channel_type)
{
    if (client == nullptr || channel_type >= CONMON_NUM_CHANNELS) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (request_id != nullptr) {
        *request_id = nullptr;
    }
    kvo_error_t result;
    switch (client->params.mode) {
    case CONMON_CLIENT_DOMAIN_MODE__ADHOC:
        result = conmon_client_adhoc_subscribe(client->adhoc, result_fn, request_id, channel_type, nullptr, 0,
                                               false);
        break;
    case CONMON_CLIENT_DOMAIN_MODE__MANAGED:
        result = conmon_client_domain_subscribe(client->domain, result_fn, request_id, channel_type, nullptr,
                                                0, false);
        break;
    default:
        result = KVO_ERR_INVALIDSTATE;
        break;
    }
    // Cleared whatever the result, including KVO_ERR_INVALIDSTATE.
    client->global_rx_subscriptions[channel_type] = false;
    return result;
}

kvo_bool_t conmon_client_is_subscribed_global(const conmon_client_t *client,
                                              conmon_channel_type_t channel_type)
{
    return client != nullptr && channel_type < CONMON_NUM_CHANNELS &&
           client->global_rx_subscriptions[channel_type];
}

const conmon_client_subscription_t *conmon_client_get_subscription(const conmon_client_t *client,
                                                                   conmon_channel_type_t channel_type,
                                                                   const char *device_name)
{
    if (client == nullptr) {
        return nullptr;
    }
    conmon_client_rx_subscription_id_t id{channel_type, device_name, 0};
    // Looks for port 0, which is the port cc_handle_subscriptions gives the records it adds. The
    // result points into the live table, so its contents change with later reports.
    return conmon_client_subscriptions_get_rx_subscription(client->rx_subscriptions, &id);
}

uint16_t conmon_client_max_subscriptions(const conmon_client_t *client)
{
    // Gives the upper bound for conmon_client_subscription_at_index, not the number of active
    // subscriptions.
    return client != nullptr ? conmon_client_subscriptions_size(client->rx_subscriptions) : 0;
}

const conmon_client_subscription_t *conmon_client_subscription_at_index(const conmon_client_t *client,
                                                                        uint16_t index)
{
    return client != nullptr
               ? conmon_client_subscriptions_subscription_at_index_const(client->rx_subscriptions, index)
               : nullptr;
}

kvo_error_t conmon_client_set_tx_metering_enabled(conmon_client_t *client,
                                                  conmon_client_response_fn *result_fn,
                                                  conmon_client_request_id_t *request_id, kvo_bool_t enabled)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (request_id != nullptr) {
        *request_id = nullptr;
    }
    if (!cc_channel_enabled(client, CONMON_CHANNEL_TYPE_METERING, __func__)) {
        return KVO_ERR_NOTINITIALISED;
    }
    bool on = enabled != 0;
    // When the state already matches, no request goes out, so result_fn is not passed on and
    // request_id stays null although the call succeeds.
    if (on == client->tx_metering_enabled) {
        return KVO_SUCCESS;
    }
    conmon_ipc_message_t *req = conmon_client_get_request_buffer(client);
    kvo_error_t result =
        conmon_ipc_write_set_tx_metering_enabled_request(req, client->config.ipc_version, 0, on);
    if (result == KVO_SUCCESS) {
        result = conmon_client_local_send_message_with_handler(client->local, result_fn, request_id, req);
    }
    if (result != KVO_SUCCESS) {
        kvo_log(client->env->log, KVO_LOGLEVEL_DEBUG, "%s: error sending message: %s", __func__,
                conmon_error_message(result, client->errbuf));
        return result;
    }
    // Switching off takes effect locally as soon as the request is sent: with the flag down,
    // cc_handle_subscriptions ignores tx blocks that still arrive, and the cleared table is not
    // refilled. Switching on does not raise the flag here, so success only means that the request
    // was sent.
    if (!on) {
        client->tx_metering_enabled = false;
        conmon_client_subscriptions_clear(client->tx_metering_subscriptions);
    }
    return KVO_SUCCESS;
}

kvo_bool_t conmon_client_is_tx_metering_enabled(const conmon_client_t *client)
{
    return client != nullptr && client->tx_metering_enabled;
}

kvo_error_t conmon_client_update_subscription(conmon_client_t *client, uint16_t subscription_id,
                                              const conmon_client_subscription_t *new_sub)
{
    if (client == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    conmon_client_subscriptions_t *table = client->rx_subscriptions;
    // Ids count from 1, so id 1 is slot 0 and the id equal to the table size is the last slot. Id
    // 0 has to be refused because the subtraction below would give an index of -1.
    if (subscription_id == 0 || subscription_id > table->size) {
        return KVO_ERR_INVALIDDATA;
    }
    conmon_client_subscription_t *entry = &table->subscriptions[subscription_id - 1];
    if (new_sub != nullptr) {
        // An update that changes nothing returns early, so the callback runs only for real
        // changes.
        if (conmon_client_subscription_equals(entry, new_sub)) {
            return KVO_SUCCESS;
        }
        *entry = *new_sub;
    } else {
        if (entry->flags == 0) {
            return KVO_SUCCESS;
        }
        conmon_client_subscription_clear(entry);
    }
    if (client->subscriptions_changed != nullptr) {
        // The array lives on the stack and is valid only during the callback. For a removed
        // subscription the callback receives the slot already cleared, with flags 0, so it cannot
        // learn from it which device is gone.
        const conmon_client_subscription_t *changes[1] = {entry};
        client->subscriptions_changed(client, 1, changes);
    }
    return KVO_SUCCESS;
}

} // extern "C"

/* A subscriptions block of the local server: rx blocks update the rx table and collect the
 * changed entries; tx blocks replace the tx metering table while metering is enabled. */
unsigned cc_handle_subscriptions(conmon_client_t *client, const conmon_ipc_message_t *msg,
                                 const conmon_client_subscription_t **changes)
{
    conmon_channel_direction_t direction = 0;
    uint16_t num = 0;
    // An unreadable block leaves both tables as they were.
    if (conmon_ipc_read_subscription_changes(msg, &direction, &num) != KVO_SUCCESS) {
        return 0;
    }
    if (direction == CONMON_CHANNEL_DIRECTION_TX) {
        if (!client->tx_metering_enabled) {
            return 0;
        }
        conmon_client_subscriptions_t *tx = client->tx_metering_subscriptions;
        // A tx block is the full list, not a difference: clearing first drops every entry it no
        // longer contains.
        conmon_client_subscriptions_clear(tx);
        // The server's count is limited by the table size, and surplus records are ignored.
        for (uint16_t i = 0; i < num && i < tx->size; ++i) {
            conmon_client_subscription_t *entry = &tx->subscriptions[i];
            if (conmon_ipc_read_subscription_change(msg, i, entry) != KVO_SUCCESS) {
                // A failed read may have filled part of the slot, so it is cleared to keep half a
                // record out of the table. The entries read before it stay.
                conmon_client_subscription_clear(entry);
                break;
            }
            conmon_client_subscription_update_sockaddrs(entry);
        }
        // The changes array is for rx entries only, so a tx block reports none.
        return 0;
    }
    unsigned n = 0;
    for (uint16_t i = 0; i < num; ++i) {
        conmon_client_subscription_t rec;
        if (conmon_ipc_read_subscription_change(msg, i, &rec) != KVO_SUCCESS) {
            break;
        }
        // The id uses port 0 for both the lookup and the add, so the next report for the same
        // device finds the entry made here.
        conmon_client_rx_subscription_id_t id{rec.channel_type, rec.device_name, 0};
        conmon_client_subscription_t *entry =
            conmon_client_subscriptions_get_rx_subscription(client->rx_subscriptions, &id);
        bool changed = false;
        if (entry == nullptr) {
            if (conmon_client_subscriptions_add_rx_subscription(client->rx_subscriptions, &id, rec.status,
                                                                &entry) != KVO_SUCCESS) {
                break;
            }
            // Has to be set by hand: the add already stored the status, so for a new record that
            // carries nothing else every setter below would report no change.
            changed = true;
        }
        // The setters are joined with |= and not ||, so each one runs even after an earlier one
        // has reported a change. A field missing from the report is passed as null, which removes
        // it from the entry.
        changed |= conmon_client_subscription_set_instance_id(
                       entry, (rec.flags & F_ID) != 0 ? &rec.instance_id : nullptr) != 0;
        changed |= conmon_client_subscription_set_addresses(entry, (rec.flags & F_ADDR) != 0 ? &rec.addresses
                                                                                             : nullptr) != 0;
        changed |= conmon_client_subscription_set_status(entry, rec.status) != 0;
        changed |=
            conmon_client_subscription_set_connections_available(entry, rec.connections_available) != 0;
        // Comes after the available mask, so the entry ends with the active mask exactly as
        // reported. In the reverse order, bits outside the available mask would be cut off.
        changed |= conmon_client_subscription_set_connections_active(entry, rec.connections_active) != 0;
        // The count in the message is not limited, and a device named twice can be listed twice,
        // so this bound keeps the writes inside the caller's array. An entry beyond it is still
        // updated, only not listed.
        if (changed && n < CONMON_CLIENT_MAX_SUBSCRIPTIONS) {
            changes[n++] = entry;
        }
    }
    return n;
}
