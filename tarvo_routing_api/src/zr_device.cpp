// The remote device: opening, the state machine, names, addresses, versions and accessors,
// closing and freeing.
#include <arpa/inet.h>

#include <algorithm>
#include <new>

#include "routing_domain.h"
#include "zr_private.h"
#include "zrcp_head.h"

namespace {

// Indexed by internal state, so the order must follow the enum, and the bound of 7 in
// zr_device_internal_state_to_string must follow the length of this table.
const char *const kInternalNames[] = {"DELETING", "ERROR",   "RESOLVING", "RESOLVED",
                                      "QUERYING", "QUERIED", "ACTIVE"};

// Folds the internal states into the public ones. QUERYING and QUERIED look the same from outside,
// so zr_device_set_state reports no change between them. A value without a case reads as ERROR.
zr_device_state_t public_state(zr_device_state_internal_t s)
{
    switch (s) {
    case ZR_DEVICE_STATE_INTERNAL_DELETING:
        return ZR_DEVICE_STATE_DELETING;
    case ZR_DEVICE_STATE_INTERNAL_RESOLVING:
        return ZR_DEVICE_STATE_RESOLVING;
    case ZR_DEVICE_STATE_INTERNAL_RESOLVED:
        return ZR_DEVICE_STATE_RESOLVED;
    case ZR_DEVICE_STATE_INTERNAL_QUERYING:
    case ZR_DEVICE_STATE_INTERNAL_QUERIED:
        return ZR_DEVICE_STATE_QUERYING;
    case ZR_DEVICE_STATE_INTERNAL_ACTIVE:
        return ZR_DEVICE_STATE_ACTIVE;
    default:
        return ZR_DEVICE_STATE_ERROR;
    }
}

// DELETING is final, and ERROR can only be left for DELETING. From the other states a device may
// move forward, skipping steps if need be, or drop to ERROR or DELETING. RESOLVED to ACTIVE is
// allowed; ACTIVE back to RESOLVED is not.
bool is_legal(zr_device_state_internal_t from, zr_device_state_internal_t to)
{
    if (from == ZR_DEVICE_STATE_INTERNAL_DELETING)
        return false;
    if (from == ZR_DEVICE_STATE_INTERNAL_ERROR)
        return to == ZR_DEVICE_STATE_INTERNAL_DELETING;
    // The comparison uses the numeric order of the enum, so a new state has to be placed where it
    // belongs in the sequence.
    return to > from || to == ZR_DEVICE_STATE_INTERNAL_ERROR || to == ZR_DEVICE_STATE_INTERNAL_DELETING;
}

// Makes a device that is not yet on the list of its devices object. Until zr_devices__add_device
// is called, the caller owns it and deletes it directly on failure.
zr_device_t *device_alloc(zr_devices_t *devices, const char *name, uint16_t version)
{
    auto *dev = new (std::nothrow) zr_device_t();
    if (!dev)
        return nullptr;
    // The embedded list node points back at the device, so code that walks the list can get from a
    // node to its device.
    dev->list.data = dev;
    dev->devices = devices;
    dev->env = devices->env;
    // Version 0 means no preference and becomes the default.
    dev->zrcp_version = version ? version : ZR_DEVICE_DEFAULT_VERSION;
    // RESOLVED suits callers that already know where the device is. Those that must look it up
    // first set RESOLVING right after this call.
    dev->state = ZR_DEVICE_STATE_INTERNAL_RESOLVED;
    zr_copy_name(dev->connect_name, name);
    const tarvo_media_type_t media[] = {TARVO_MEDIA__AUDIO, TARVO_MEDIA__VIDEO, TARVO_MEDIA__ANCIL};
    // Each media view pairs the device with one media type, in the order of the table above. The
    // table must have at least as many entries as there are views.
    for (unsigned i = 0; i < ZR_DEVICE_NUM_MEDIA_VIEWS; ++i)
        dev->media_device[i] = {dev, media[i]};
    zr_device_addresses__init(&dev->addresses, dev, 0);
    return dev;
}

// A managed-domain device is found through a lookup at the domain manager, now when it is
// reachable, else once it is.
kvo_error_t open_managed(zr_devices_t *devices, const zr_device_open_t *config, zr_device_t **device)
{
    // The lookup goes by name, so a managed device cannot be opened without one.
    if (!config->name || !*config->name)
        return KVO_ERR_INVALIDPARAMETER;
    zr_device_t *dev = device_alloc(devices, config->name, ZR_DEVICE_DEFAULT_VERSION);
    if (!dev)
        return KVO_ERR_NOMEMORY;
    dev->state = ZR_DEVICE_STATE_INTERNAL_RESOLVING;
    if (zr_devices_get_zdm_is_connected(devices)) {
        // The device is not on any list yet, so a failed lookup is undone with a plain delete.
        if (kvo_error_t err = zr_device_create_lookup(dev)) {
            delete dev;
            return err;
        }
    }
    zr_devices__add_device(devices, dev);
    *device = dev;
    return KVO_SUCCESS;
}

// Opening by name in the ad-hoc domain: network i is resolved on its interface (any with
// none given). No resolve started: KVO_ERR_NOTFOUND (or the interface lookup's failure).
kvo_error_t open_by_name(zr_devices_t *devices, const zr_device_open_t *config, zr_device_t **device)
{
    // Keeps the interface count within the `ids` array below, which is filled from the
    // configuration.
    if (config->interfaces.n > ZR_DEVICE_MAX_ADDRESSES)
        return KVO_ERR_INVALIDPARAMETER;
    const bool by_interface =
        (config->interfaces.flags & ZR_DEVICE_OPEN_CONFIG__INTF_ID) && config->interfaces.n;
    kvo_interface_identifier_t ids[ZR_DEVICE_MAX_ADDRESSES] = {};
    // Without interfaces there is a single resolve, at address slot 0 with interface index 0. With
    // them, each one gets its own slot.
    unsigned n = 1;
    if (by_interface) {
        n = config->interfaces.n;
        for (unsigned i = 0; i < n; ++i)
            ids[i] = config->interfaces.intf_id[i];
        // Works on the local copies, since the configuration is const. The loop further down
        // relies on the index and its flag in these copies.
        if (kvo_error_t err = kvo_interface_get_identifiers(devices->env, ids, n))
            return err;
    }
    zr_device_t *dev = device_alloc(devices, config->name, ZR_DEVICE_DEFAULT_VERSION);
    if (!dev)
        return KVO_ERR_NOMEMORY;
    dev->state = ZR_DEVICE_STATE_INTERNAL_RESOLVING;
    dev->addresses.n = n;
    bool started = false;
    for (unsigned i = 0; i < n; ++i) {
        // A network without a usable interface index is skipped, but its slot keeps its position:
        // with only network 1 usable, the result goes to slot 1.
        if (by_interface && (!(ids[i].flags & KVO_INTERFACE_IDENTIFIER_FLAG_INDEX) || !ids[i].index))
            continue;
        // Zero means the resolve was started. One started resolve is enough to keep the device,
        // even when others fail.
        if (!zr_device_addresses_resolve_address_at_index(&dev->addresses, i,
                                                          by_interface ? ids[i].index : 0))
            started = true;
    }
    if (!started) {
        // Resolving is stopped before the delete, so nothing set up by the attempts still refers
        // to the device when its memory goes.
        zr_device__stop_resolving(dev);
        delete dev;
        return KVO_ERR_NOTFOUND;
    }
    zr_devices__add_device(devices, dev);
    *device = dev;
    return KVO_SUCCESS;
}

// Fills an address slot and marks it valid. Port 0 becomes the default port.
void set_address(zr_device_address_t &a, uint32_t host, uint16_t port)
{
    kvo_sockaddr_init_inet(&a.addr, host, port ? port : ZR_DEVICE_DEFAULT_PORT);
    a.valid = true;
}

// Shared by the at-least and equals checks. A closing device gives KVO_ERR_CLOSING before any
// comparison, so callers can tell it from one that is merely not ready.
kvo_error_t check_state(const zr_device_t *device, bool at_least, zr_device_state_internal_t state)
{
    if (!device)
        return KVO_ERR_INVALIDDATA;
    if (device->state == ZR_DEVICE_STATE_INTERNAL_DELETING)
        return KVO_ERR_CLOSING;
    // At-least uses the numeric order of the states. ERROR sorts below RESOLVING, so a failed
    // device does not pass for a resolved or active one.
    bool met = at_least ? device->state >= state : device->state == state;
    return met ? KVO_SUCCESS : KVO_ERR_INVALIDSTATE;
}

// Gate for values that come from the queried model. The state alone is not trusted: the model
// pointer must be set as well, because callers go on to read through it.
bool queried(const zr_device_t *device)
{
    return device && device->state >= ZR_DEVICE_STATE_INTERNAL_QUERIED && device->model;
}

// Turns an empty name into null. `text` itself must not be null, as its first character is read
// straight away.
const char *non_empty(const char *text)
{
    return text[0] ? text : nullptr;
}

} // namespace

// Tells whether a message's source matches one of the device's valid addresses. Both ends are
// compared, address and port, so another port on the same host is not a match.
bool zr_device__is_known_source(const zr_device_t *device, const kvo_sockaddr_t *source)
{
    if (!device || !source)
        return false;
    for (unsigned i = 0; i < device->addresses.n; ++i) {
        const zr_device_address_t &a = device->addresses.a[i];
        // Slots can be invalid while lower or higher ones are in use, so they are skipped one by
        // one. Differing families are skipped too, since the branches below read family-specific
        // fields.
        if (!a.valid || a.addr._.sa.sa_family != source->_.sa.sa_family)
            continue;
        // Local sockets are compared by path. A source without a path matches nothing.
        if (a.addr._.sa.sa_family == AF_UNIX) {
            const char *p = kvo_sockaddr_unix_path(source);
            if (p && std::strcmp(p, kvo_sockaddr_unix_path(&a.addr)) == 0)
                return true;
        } else if (a.addr._.sin.sin_port == source->_.sin.sin_port &&
                   a.addr._.sin.sin_addr.s_addr == source->_.sin.sin_addr.s_addr) {
            return true;
        }
    }
    return false;
}

// Frees the device and what it owns. Resolving stops first and the records go before the model;
// the device itself goes last because the log calls still read `device->devices`. zr_device_close
// does not call this directly but releases the device to its devices object.
void zr_device__delete(zr_device_t *device)
{
    zr_devices__log(device->devices, KVO_LOGLEVEL_DEBUG, "%s: starting, device '%s'\n", __func__,
                    zr_device_get_name(device) ? zr_device_get_name(device) : "");
    zr_device__stop_resolving(device);
    zr_device__free_records(device);
    zrm_device_delete(device->model);
    device->model = nullptr;
    zr_devices__log(device->devices, KVO_LOGLEVEL_DEBUG, "%s: finished\n", __func__);
    delete device;
}

extern "C" {

// Stores the pointer, not the text, so the name must stay valid until the device has been opened.
// Returns null when out of memory; release it with zr_device_open_config_free.
zr_device_open_t *zr_device_open_config_new(const char *name)
{
    auto *config = new (std::nothrow) zr_device_open_t();
    if (config)
        config->name = name;
    return config;
}

void zr_device_open_config_free(zr_device_open_t *config)
{
    delete config;
}

// Resets a caller-owned configuration, dropping interfaces and addresses set earlier. The name is
// kept as a pointer here as well.
void zr_device_open_config_init(zr_device_open_t *config, const char *name)
{
    if (!config)
        return;
    *config = zr_device_open_t{};
    config->name = name;
}

// Sets or clears the interface of network 0 or 1; other network numbers are silently ignored.
void zr_device_open_config_enable_interface_by_index(zr_device_open_t *config, unsigned network,
                                                     uint32_t index)
{
    if (!config || network >= 2)
        return;
    kvo_interface_identifier_t &id = config->interfaces.intf_id[network];
    if (index) {
        config->interfaces.flags |= ZR_DEVICE_OPEN_CONFIG__INTF_ID;
        // The count covers the highest network set and never shrinks. Setting just network 1 gives
        // n = 2, with network 0 left without an interface.
        config->interfaces.n = std::max<uint32_t>(config->interfaces.n, network + 1);
        id.flags |= KVO_INTERFACE_IDENTIFIER_FLAG_INDEX;
    } else {
        // Index 0 clears this network's index only. The count and the general interface flag stay,
        // and open_by_name later skips a network that ends up without an index.
        id.flags &= ~uint32_t{KVO_INTERFACE_IDENTIFIER_FLAG_INDEX};
    }
    id.index = index;
}

// Works like the index variant, but with its own flag, so one network may carry both an index and
// a name. A null or empty name clears the name and leaves an index alone.
void zr_device_open_config_enable_interface_by_name(zr_device_open_t *config, unsigned network,
                                                    const char *name)
{
    if (!config || network >= 2)
        return;
    kvo_interface_identifier_t &id = config->interfaces.intf_id[network];
    if (name && *name) {
        config->interfaces.flags |= ZR_DEVICE_OPEN_CONFIG__INTF_ID;
        config->interfaces.n = std::max<uint32_t>(config->interfaces.n, network + 1);
        id.flags |= KVO_INTERFACE_IDENTIFIER_FLAG_NAME;
        kvo_strlcpy(id.name, name, 63);
    } else {
        id.flags &= ~uint32_t{KVO_INTERFACE_IDENTIFIER_FLAG_NAME};
        id.name[0] = '\0';
    }
}

// Address 0 empties the slot and its port but leaves the count as it is.
// zr_device_open_with_config skips such a slot when it fills the device's addresses.
void zr_device_open_config_enable_address(zr_device_open_t *config, unsigned network, uint32_t address,
                                          uint16_t port)
{
    if (!config || network >= 2)
        return;
    if (address) {
        config->interfaces.flags |= ZR_DEVICE_OPEN_CONFIG__INTF_ADDR;
        config->interfaces.n = std::max<uint32_t>(config->interfaces.n, network + 1);
    } else {
        port = 0;
    }
    config->interfaces.addr[network].addr = address;
    config->interfaces.addr[network].port = port;
}

// Picks one of three ways to open. A managed domain looks the name up through the domain manager;
// the ad-hoc domain uses given addresses directly, or else resolves the name. `*device` is null
// after a failure past the parameter check.
kvo_error_t zr_device_open_with_config(zr_devices_t *devices, const zr_device_open_t *config,
                                       zr_device_t **device)
{
    zr_devices__log(devices, KVO_LOGLEVEL_DEBUG, "%s: starting\n", __func__);
    if (!devices || !config || !device)
        return KVO_ERR_INVALIDPARAMETER;
    *device = nullptr;
    tarvo_domain_uuid_t uuid = zr_devices_get_domain_uuid(devices);
    // One pass tells the two special domain ids apart: all bytes 0 means no domain yet, all bytes
    // 0xFF means ad-hoc. Anything else is a managed domain.
    bool zero = true, adhoc = true;
    for (uint8_t b : uuid.data) {
        zero = zero && b == 0;
        adhoc = adhoc && b == 0xFF;
    }
    if (zero)
        return KVO_ERR_INVALIDSTATE;
    const bool named = config->name && *config->name;
    const bool by_addr =
        (config->interfaces.flags & ZR_DEVICE_OPEN_CONFIG__INTF_ADDR) && config->interfaces.n;
    // Interfaces and addresses make sense only in the ad-hoc domain. A managed device is found by
    // name, so a configuration that carries them is refused rather than partly ignored.
    if (!adhoc && config->interfaces.n)
        return KVO_ERR_INVALIDPARAMETER;
    if (adhoc && !named && !by_addr)
        return KVO_ERR_INVALIDPARAMETER;
    if (!adhoc) {
        kvo_error_t err = open_managed(devices, config, device);
        if (!err)
            zr_devices__log(devices, KVO_LOGLEVEL_DEBUG, "%s: finished\n", __func__);
        return err;
    }
    // Addresses win over the name. When both are given no resolving takes place, and the name is
    // just kept as the connect name.
    if (!by_addr) {
        kvo_error_t err = open_by_name(devices, config, device);
        if (!err)
            zr_devices__log(devices, KVO_LOGLEVEL_DEBUG, "%s: finished\n", __func__);
        return err;
    }
    if (config->interfaces.n > ZR_DEVICE_MAX_ADDRESSES)
        return KVO_ERR_INVALIDPARAMETER;
    zr_device_t *dev = device_alloc(devices, config->name, ZR_DEVICE_DEFAULT_VERSION);
    if (!dev)
        return KVO_ERR_NOMEMORY;
    dev->addresses.n = config->interfaces.n;
    bool any = false;
    for (unsigned i = 0; i < config->interfaces.n; ++i) {
        // An empty slot stays invalid but keeps its place, so the slot number still equals the
        // network number.
        if (!config->interfaces.addr[i].addr)
            continue;
        set_address(dev->addresses.a[i], config->interfaces.addr[i].addr, config->interfaces.addr[i].port);
        any = true;
    }
    // A count above 0 does not mean there is an address: each slot may hold 0. Such a device could
    // not be reached, so it is dropped.
    if (!any) {
        delete dev;
        return KVO_ERR_NOTFOUND;
    }
    // The device goes on the list in state RESOLVED, as device_alloc left it, because its
    // addresses are already known.
    zr_devices__add_device(devices, dev);
    *device = dev;
    zr_devices__log(devices, KVO_LOGLEVEL_DEBUG, "%s: finished\n", __func__);
    return KVO_SUCCESS;
}

kvo_error_t zr_device_open_domain_id(zr_devices_t *devices, uint32_t route_id, zr_device_t **device)
{
    if (!devices || !device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_device_t *dev = device_alloc(devices, nullptr, ZR_DEVICE_DEFAULT_VERSION);
    if (!dev)
        return KVO_ERR_NOMEMORY;
    // This flag sends messages through the domain manager, addressed by route id. It also makes
    // zr_device_get_addresses refuse, as the device has no socket address of its own.
    dev->domain.resolve_via_zdm = true;
    dev->domain.domain_addr.route_id = route_id;
    zr_devices__add_device(devices, dev);
    *device = dev;
    return KVO_SUCCESS;
}

kvo_error_t zr_device_open_remote(zr_devices_t *devices, const char *name, zr_device_t **device)
{
    zr_device_open_t config;
    zr_device_open_config_init(&config, name);
    return zr_device_open_with_config(devices, &config, device);
}

kvo_error_t zr_device_open_remote_on_interface(zr_devices_t *devices, const char *name, uint32_t index,
                                               zr_device_t **device)
{
    return zr_device_open_remote_on_interfaces(devices, name, 1, &index, device);
}

// The mask 0x3 has the bits of networks 0 and 1 set, so indexes given for those two are both used.
kvo_error_t zr_device_open_remote_on_interfaces(zr_devices_t *devices, const char *name, unsigned n,
                                                const uint32_t *indexes, zr_device_t **device)
{
    return zr_device_open_remote_on_interfaces_extended(devices, name, n, indexes, 0x3, device);
}

// Bit i of the mask decides whether indexes[i] is used. With two non-zero indexes and mask 0x2,
// only network 1 is enabled.
kvo_error_t zr_device_open_remote_on_interfaces_extended(zr_devices_t *devices, const char *name, unsigned n,
                                                         const uint32_t *indexes, uint32_t mask,
                                                         zr_device_t **device)
{
    if (n == 0 || !indexes || !mask)
        return KVO_ERR_INVALIDPARAMETER;
    // Index 0 asks for no interface: with none asked for, the name is resolved on any.
    zr_device_open_t config;
    zr_device_open_config_init(&config, name);
    for (unsigned i = 0; i < n && i < ZR_DEVICE_MAX_ADDRESSES; ++i) {
        if (mask & (1u << i))
            zr_device_open_config_enable_interface_by_index(&config, i, indexes[i]);
    }
    return zr_device_open_with_config(devices, &config, device);
}

// `ports` may be null, and a port of 0 falls back to the default when the address is stored.
// Addresses beyond ZR_DEVICE_MAX_ADDRESSES are ignored.
kvo_error_t zr_device_open_addresses_ports(zr_devices_t *devices, unsigned n, const uint32_t *addresses,
                                           const uint16_t *ports, zr_device_t **device)
{
    if (!addresses || n == 0)
        return KVO_ERR_INVALIDPARAMETER;
    zr_device_open_t config;
    zr_device_open_config_init(&config, nullptr);
    for (unsigned i = 0; i < n && i < ZR_DEVICE_MAX_ADDRESSES; ++i)
        zr_device_open_config_enable_address(&config, i, addresses[i], ports ? ports[i] : 0);
    // Set again here because enabling an address of 0 changes neither flag nor count. With nothing
    // but zero addresses, the ad-hoc open then still takes the address branch and answers
    // KVO_ERR_NOTFOUND instead of a parameter error.
    config.interfaces.flags |= ZR_DEVICE_OPEN_CONFIG__INTF_ADDR;
    config.interfaces.n = std::min(n, static_cast<unsigned>(ZR_DEVICE_MAX_ADDRESSES));
    return zr_device_open_with_config(devices, &config, device);
}

kvo_error_t zr_device_open_addresses(zr_devices_t *devices, unsigned n, const uint32_t *addresses,
                                     zr_device_t **device)
{
    return zr_device_open_addresses_ports(devices, n, addresses, nullptr, device);
}

// Opens a device whose socket address is already known, so nothing is resolved and it starts out
// RESOLVED. The other local open functions build an address and end up here.
kvo_error_t zr_device_open_local_sockaddr(zr_devices_t *devices, const kvo_sockaddr_t *address,
                                          uint16_t version, zr_device_t **device)
{
    zr_devices__log(devices, KVO_LOGLEVEL_DEBUG, "%s: starting\n", __func__);
    if (!devices || !address || !device)
        return KVO_ERR_INVALIDPARAMETER;
    *device = nullptr;
    // The address family must be usable before a device with such an address exists; on failure
    // there is nothing to undo.
    if (kvo_error_t err = zr_devices__enable_protocol(devices, address)) {
        zr_devices__log(devices, KVO_LOGLEVEL_ERROR, "%s: failed to enable protocol %d", __func__,
                        address->_.sa.sa_family);
        return err;
    }
    zr_device_t *dev = device_alloc(devices, nullptr, version);
    if (!dev)
        return KVO_ERR_NOMEMORY;
    dev->addresses.n = 1;
    dev->addresses.a[0].valid = true;
    dev->addresses.a[0].addr = *address;
    // Beyond answering zr_device_is_local, this flag changes zr_device_get_name, which then
    // reports just the actual name.
    dev->local_connection = true;
    zr_devices__add_device(devices, dev);
    *device = dev;
    zr_devices__log(devices, KVO_LOGLEVEL_DEBUG, "%s: finished\n", __func__);
    return KVO_SUCCESS;
}

// Connects over the loopback address. Port 0 becomes the default port, and version 0 becomes the
// default version in device_alloc.
kvo_error_t zr_device_open_local_extended(zr_devices_t *devices, uint16_t port, uint16_t version,
                                          zr_device_t **device)
{
    kvo_sockaddr_t addr;
    kvo_error_t err =
        kvo_sockaddr_init(&addr, KVO_AF_INET, "127.0.0.1", port ? port : ZR_DEVICE_DEFAULT_PORT);
    return err ? err : zr_device_open_local_sockaddr(devices, &addr, version, device);
}

kvo_error_t zr_device_open_local_on_port(zr_devices_t *devices, uint16_t port, zr_device_t **device)
{
    return zr_device_open_local_extended(devices, port, 0, device);
}

// A null or empty path selects the default local socket path, which is what zr_device_open_local
// relies on.
kvo_error_t zr_device_open_path(zr_devices_t *devices, const char *path, uint16_t version,
                                zr_device_t **device)
{
    if (!path || !*path)
        path = ZR_DEVICE_LOCAL_PATH;
    kvo_sockaddr_t addr;
    kvo_error_t err = kvo_sockaddr_init_unix(&addr, path);
    return err ? err : zr_device_open_local_sockaddr(devices, &addr, version, device);
}

kvo_error_t zr_device_open_local(zr_devices_t *devices, zr_device_t **device)
{
    if (zr_devices_is_standalone_environment(devices))
        return KVO_ERR_NOTSUPPORTED;
    return zr_device_open_path(devices, nullptr, 0, device);
}

// Starts the end of a device: callbacks off, state to DELETING, resolving stopped, then the device
// released to its devices object. The caller must not use the pointer afterwards. A call on a
// device already in DELETING gets KVO_ERR_CLOSING.
kvo_error_t zr_device_close(zr_device_t *device)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    if (device->state == ZR_DEVICE_STATE_INTERNAL_DELETING)
        return KVO_ERR_CLOSING;
    zr_devices__log(device->devices, KVO_LOGLEVEL_DEBUG, "%s: starting, device '%s'\n", __func__,
                    zr_device_get_name(device) ? zr_device_get_name(device) : "");
    // Both callbacks are cleared before the state changes, because zr_device_set_state fires a
    // change for DELETING and the client should not be called for a device it is closing.
    device->changed = nullptr;
    device->media_changed = nullptr;
    zr_device_set_state(device, ZR_DEVICE_STATE_INTERNAL_DELETING, KVO_SUCCESS, nullptr);
    zr_device__stop_resolving(device);
    zr_devices__release_device(device->devices, device);
    return KVO_SUCCESS;
}

zr_devices_t *zr_device_get_devices(const zr_device_t *device)
{
    return device ? device->devices : nullptr;
}

kvo_env_t *zr_device_get_env(const zr_device_t *device)
{
    return device ? device->env : nullptr;
}

void *zr_device_get_context(const zr_device_t *device)
{
    return device ? device->context : nullptr;
}

void zr_device_set_context(zr_device_t *device, void *context)
{
    if (device)
        device->context = context;
}

// A device reports through one of the two callbacks, so setting this one clears the per-media one,
// even when `fn` is null.
void zr_device_set_changed_callback(zr_device_t *device, zr_device_changed_fn *fn)
{
    // Ignored while deleting, so callbacks cleared by zr_device_close cannot be put back.
    if (!device || device->state == ZR_DEVICE_STATE_INTERNAL_DELETING)
        return;
    device->changed = fn;
    device->media_changed = nullptr;
}

zr_device_changed_fn *zr_device_get_changed_callback(const zr_device_t *device)
{
    return device ? device->changed : nullptr;
}

void zr_device_set_media_changed_callback(zr_device_t *device, zr_device_media_changed_fn *fn)
{
    if (!device || device->state == ZR_DEVICE_STATE_INTERNAL_DELETING)
        return;
    // Changes are reported per media type from now on.
    device->media_changed = fn;
    device->changed = nullptr;
}

bool zr_device_is_local(const zr_device_t *device)
{
    return device && device->local_connection;
}

bool zr_device_is_local_connection(const zr_device_t *device)
{
    return device && device->local_connection;
}

const char *zr_device_get_connect_name(const zr_device_t *device)
{
    return device ? non_empty(device->connect_name) : nullptr;
}

const char *zr_device_get_actual_name(const zr_device_t *device)
{
    return device ? non_empty(device->actual_name) : nullptr;
}

const char *zr_device_get_default_name(const zr_device_t *device)
{
    return device ? non_empty(device->default_name) : nullptr;
}

// Falls back to the actual name when nothing is advertised, and gives null when both are empty.
const char *zr_device_get_advertised_name(const zr_device_t *device)
{
    if (!device)
        return nullptr;
    return device->advertised_name[0] ? device->advertised_name : non_empty(device->actual_name);
}

// For a remote device the order is advertised name, actual name, then the name it was opened with,
// so a device not yet queried can still be named. A local connection has no such fallback and may
// give null.
const char *zr_device_get_name(const zr_device_t *device)
{
    if (!device)
        return nullptr;
    if (device->local_connection)
        return non_empty(device->actual_name);
    const char *name = zr_device_get_advertised_name(device);
    return name ? name : non_empty(device->connect_name);
}

// The lower of the device's version and the library's default, so a newer device is addressed in a
// version this side knows. Packets and feature checks both use this value.
uint16_t zr_device_get_request_version(const zr_device_t *device)
{
    return device ? std::min<uint16_t>(device->zrcp_version, ZR_DEVICE_DEFAULT_VERSION)
                  : ZR_DEVICE_DEFAULT_VERSION;
}

kvo_error_t zr_device_get_protocol_version(const zr_device_t *device, tarvo_version_t *version)
{
    if (!device || !version)
        return KVO_ERR_INVALIDPARAMETER;
    if (device->state <= ZR_DEVICE_STATE_INTERNAL_RESOLVING)
        return KVO_ERR_INVALIDSTATE;
    // Unpacks 4 bits of major, 4 of minor and 8 of bugfix: 0x2709 gives 2.7.9.
    version->major = static_cast<uint8_t>(device->zrcp_version >> 12);
    version->minor = static_cast<uint8_t>((device->zrcp_version >> 8) & 0xF);
    version->bugfix = static_cast<uint16_t>(device->zrcp_version & 0xFF);
    return KVO_SUCCESS;
}

kvo_error_t zr_device_get_orbe_version(const zr_device_t *device, tarvo_version_t *version)
{
    if (!device || !version)
        return KVO_ERR_INVALIDPARAMETER;
    if (device->state < ZR_DEVICE_STATE_INTERNAL_RESOLVED)
        return KVO_ERR_INVALIDSTATE;
    *version = device->orbe_version;
    return KVO_SUCCESS;
}

// Judged by the request version, which is capped at the library default, so both sides have to
// reach 2.7.
bool zr_device_supports_rx_templates(const zr_device_t *device)
{
    return device && zr_device_get_request_version(device) >= ZRCP_VERSION_2_7;
}

bool zr_device_is_media_supported(const zr_device_t *device)
{
    return device && (device->capability_flags & 0x1000u);
}

bool zr_device_is_media_type_supported(const zr_device_t *device, tarvo_media_type_t type)
{
    // Bit `type` of the bitmap stands for that media type: a bitmap of 0x5 supports types 0 and 2.
    // The limit of 8 comes first so the shift stays in range.
    return device && static_cast<unsigned>(type) < 8 && (device->mtype_bitmap >> type) & 1u;
}

kvo_error_t zr_device_get_status_flags(const zr_device_t *device, uint32_t *flags)
{
    if (!device || !flags)
        return KVO_ERR_INVALIDPARAMETER;
    if (device->state < ZR_DEVICE_STATE_INTERNAL_QUERIED)
        return KVO_ERR_INVALIDSTATE;
    *flags = device->status_flags;
    return KVO_SUCCESS;
}

// Shared by the public capability queries. `*can` is written only on success; before the device
// reaches QUERIED the answer is a state error, not false.
static kvo_error_t capability(const zr_device_t *device, bool *can, uint32_t flag)
{
    if (!device || !can)
        return KVO_ERR_INVALIDPARAMETER;
    if (device->state < ZR_DEVICE_STATE_INTERNAL_QUERIED)
        return KVO_ERR_INVALIDSTATE;
    *can = (device->capability_flags & flag) != 0;
    return KVO_SUCCESS;
}

kvo_error_t zr_device_can_rename(const zr_device_t *device, bool *can)
{
    return capability(device, can, 0x1);
}

kvo_error_t zr_device_can_configure_tx_aliases(const zr_device_t *device, bool *can)
{
    return capability(device, can, 0x10);
}

kvo_error_t zr_device_can_edit_static_bundles(const zr_device_t *device, bool *can)
{
    return capability(device, can, 0x20);
}

// Returns 0 both for a device without interfaces and for one not queried yet; check the state to
// tell them apart. The channel counts below behave the same way.
uint16_t zr_device_num_interfaces(const zr_device_t *device)
{
    return queried(device) ? zrm_device_num_interfaces(device->model) : 0;
}

uint16_t zr_device_num_txchannels(const zr_device_t *device)
{
    return queried(device) ? device->num_tx : 0;
}

uint16_t zr_device_num_rxchannels(const zr_device_t *device)
{
    return queried(device) ? device->num_rx : 0;
}

uint16_t zr_device_get_num_rxchannels(const zr_device_t *device)
{
    return zr_device_num_rxchannels(device);
}

// Checks arguments, then query state, then version, so an old device gives KVO_ERR_VERSION only
// once it has been queried. `*n` is left alone on error.
static kvo_error_t model_limit(const zr_device_t *device, uint16_t *n, uint16_t zrm_settings_t::*, bool tx,
                               uint16_t value)
{
    (void)tx;
    if (!device || !n)
        return KVO_ERR_INVALIDPARAMETER;
    if (!queried(device))
        return KVO_ERR_INVALIDSTATE;
    if (zr_device_get_request_version(device) < ZRCP_VERSION_2_6)
        return KVO_ERR_VERSION;
    *n = value;
    return KVO_SUCCESS;
}

kvo_error_t zr_device_max_txflows(const zr_device_t *device, uint16_t *n)
{
    // The argument is evaluated before model_limit can check anything, so the model is read only
    // behind queried(). The two functions below need the same guard.
    return model_limit(device, n, nullptr, true,
                       queried(device) ? device->model->limits.all.tx.num_flows : 0);
}

kvo_error_t zr_device_max_rxflows(const zr_device_t *device, uint16_t *n)
{
    return model_limit(device, n, nullptr, false,
                       queried(device) ? device->model->limits.all.rx.num_flows : 0);
}

kvo_error_t zr_device_max_txlabels(const zr_device_t *device, uint16_t *n)
{
    return model_limit(device, n, nullptr, true,
                       queried(device) ? device->model->limits.all.tx.num_labels : 0);
}

uint16_t zr_device_max_display_group_id(const zr_device_t *device)
{
    return queried(device) ? device->num_display_groups : 0;
}

// `*n` is the capacity on entry and the device's address count on return, which can be larger.
// With capacity 1 and two addresses, one is written and `*n` becomes 2. Passing null for
// `addresses` asks for the count alone.
kvo_error_t zr_device_get_addresses(const zr_device_t *device, unsigned *n, tarvo_ipv4_address_t *addresses)
{
    if (!device || !n)
        return KVO_ERR_INVALIDPARAMETER;
    if (device->state <= ZR_DEVICE_STATE_INTERNAL_RESOLVING || device->domain.resolve_via_zdm)
        return KVO_ERR_INVALIDSTATE;
    // Read before the next line overwrites it, since the copy loop still needs the caller's limit.
    const unsigned capacity = *n;
    *n = device->addresses.n;
    if (addresses) {
        for (unsigned i = 0; i < std::min(capacity, device->addresses.n); ++i) {
            const zr_device_address_t &a = device->addresses.a[i];
            // The address is passed on in network byte order, while the port is converted to host
            // order. A slot that is invalid or not IPv4 is written as zeros, so positions still
            // match the networks.
            if (a.valid && a.addr._.sa.sa_family == AF_INET)
                addresses[i] = {a.addr._.sin.sin_addr.s_addr, ntohs(a.addr._.sin.sin_port)};
            else
                addresses[i] = {0, 0};
        }
    }
    return KVO_SUCCESS;
}

kvo_error_t zr_device_get_address(const zr_device_t *device, tarvo_ipv4_address_t *address)
{
    if (!address)
        return KVO_ERR_INVALIDPARAMETER;
    unsigned n = 1;
    return zr_device_get_addresses(device, &n, address);
}

// Counterpart of zr_device_get_addresses for devices reached through the domain manager; others
// get a state error. `*id` is cleared first, so it holds no old value after that error.
kvo_error_t zr_device_get_domain_routing_id(const zr_device_t *device, tarvo_domain_routing_id_t *id)
{
    if (!device || !id)
        return KVO_ERR_INVALIDPARAMETER;
    *id = tarvo_domain_routing_id_t{};
    if (!device->domain.resolve_via_zdm || device->state < ZR_DEVICE_STATE_INTERNAL_RESOLVED)
        return KVO_ERR_INVALIDSTATE;
    id->endpoint_id = device->domain.domain_addr.route_id;
    id->component_id = device->domain.domain_addr.component_id;
    return KVO_SUCCESS;
}

uint32_t zr_device_get_capability_flags(const zr_device_t *device)
{
    return device ? device->capability_flags : 0;
}

zr_device_state_t zr_device_get_state(const zr_device_t *device)
{
    return device ? public_state(device->state) : ZR_DEVICE_STATE_ERROR;
}

zr_device_state_internal_t zr_device_get_internal_state(const zr_device_t *device)
{
    return device ? device->state : ZR_DEVICE_STATE_INTERNAL_ERROR;
}

// Single gate for state changes: refuses illegal moves, stores the reason, and tells the client
// when the public state differs.
kvo_error_t zr_device_set_state(zr_device_t *device, zr_device_state_internal_t state, kvo_error_t error,
                                const char *action)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    const zr_device_state_internal_t old = device->state;
    // Setting the current state again succeeds without effect, so the stored error and action stay
    // as they were.
    if (state == old)
        return KVO_SUCCESS;
    const char *name = zr_device_get_name(device) ? zr_device_get_name(device) : "";
    if (!is_legal(old, state)) {
        zr_devices__log(device->devices, KVO_LOGLEVEL_NOTICE, "%s(%s): Unable to set state from %s to %s\n",
                        __func__, name, zr_device_internal_state_to_string(old),
                        zr_device_internal_state_to_string(state));
        return KVO_ERR_INVALIDSTATE;
    }
    zr_devices__log(device->devices, KVO_LOGLEVEL_DEBUG, "%s(%s): Setting state to %s (was %s)\n", __func__,
                    name, zr_device_internal_state_to_string(state), zr_device_internal_state_to_string(old));
    // State and error details are stored before the change is fired, so a callback that reads the
    // device sees the new values.
    device->state = state;
    device->error_state.error = error;
    zr_copy_name(device->error_state.action, action);
    // Moving from QUERYING to QUERIED changes nothing the client can see, so no change is fired
    // for it.
    if (public_state(old) != public_state(state))
        zr_device_fire_changes(device, ZR_DEVICE_CHANGE_FLAG_STATE);
    return KVO_SUCCESS;
}

kvo_error_t zr_device_check_state_at_least(const zr_device_t *device, zr_device_state_internal_t state)
{
    return check_state(device, true, state);
}

kvo_error_t zr_device_check_state_equals(const zr_device_t *device, zr_device_state_internal_t state)
{
    return check_state(device, false, state);
}

kvo_error_t zr_device_get_error_state_error(const zr_device_t *device)
{
    return device ? device->error_state.error : static_cast<kvo_error_t>(KVO_ERR_INVALIDPARAMETER);
}

const char *zr_device_get_error_state_action(const zr_device_t *device)
{
    return device ? non_empty(device->error_state.action) : nullptr;
}

const char *zr_device_state_to_string(zr_device_state_t state)
{
    static const char *const names[] = {"UNKNOWN", "ERROR", "RESOLVING", "RESOLVED", "QUERYING", "ACTIVE"};
    // The cast turns a negative value into a large one, so a single comparison covers both ends of
    // the table.
    return static_cast<unsigned>(state) < 6 ? names[state] : "UNKNOWN";
}

const char *zr_device_internal_state_to_string(zr_device_state_internal_t state)
{
    return static_cast<unsigned>(state) < 7 ? kInternalNames[state] : "UNKNOWN";
}

// Writes the header with the capped request version. zr_batch.cpp calls it before laying out a
// packet's body.
kvo_error_t zr_device_init_packet(const zr_device_t *device, zgcp_packet_buf_t *packet, zgcp_opcode_t opcode)
{
    if (!device || !packet)
        return KVO_ERR_INVALIDPARAMETER;
    zrcp_msg_head_init_vers(zgcp_head_from_buf(packet), zr_device_get_request_version(device), 0, opcode);
    return KVO_SUCCESS;
}

kvo_error_t zr_device_send_message_to_device(zr_device_t *device, tarvo_request_id_t id,
                                             zgcp_packet_buf_t *packet)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    // The route is chosen per message from this flag: by route and component id through the domain
    // manager, or straight to the device's own addresses.
    if (device->domain.resolve_via_zdm) {
        const routing_domain_address_t address{device->domain.domain_addr.route_id,
                                               device->domain.domain_addr.component_id, 0};
        return zr_devices_send_message_via_zdm(device->devices, id, packet, &address);
    }
    return zr_devices_send_message(device->devices, id, packet, device);
}

kvo_error_t zr_device_cancel_request(zr_device_t *device, tarvo_request_id_t id)
{
    return device ? zr_devices_cancel_request(device->devices, id)
                  : static_cast<kvo_error_t>(KVO_ERR_INVALIDPARAMETER);
}

bool zr_device_is_request_active(zr_device_t *device, tarvo_request_id_t id)
{
    return device && zr_devices_is_request_active(device->devices, id);
}

} // extern "C"
