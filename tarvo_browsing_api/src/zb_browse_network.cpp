// The result tree: lifecycle, reporting, and devices with their browse types and records.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "zb_browse_internal.h"

namespace zb {

// Keeps a case-insensitive map of named devices, each with a set of type bits per network and one
// record per type. An add call finds or creates the device, sets the bit, merges host name and
// record field by field, and reports ADDED, MODIFIED or CONFIRMED depending on whether anything
// differed. A removal clears bits and deletes the device once it has neither types nor channels.
// The add, remove and clear functions share the tree's reporting counter and refuse to run while a
// node callback is active. Position lookups use a separate index that is rebuilt on demand after
// the map changes.
std::string fold_name(std::string_view name)
{
    std::string key(name);
    for (char &c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

namespace {

// A tree without a config counts as having one network. The clamp keeps a larger configured count
// from indexing past network_types.
uint32_t num_networks(const zb_browse_network *tree)
{
    const uint32_t n = tree->config ? tree->config->num_interface_indexes : 1;
    return std::min<uint32_t>(n, ZB_BROWSE_MAX_NETWORKS);
}

} // namespace

// Returns a reference so callers can edit the bits in place; recompute_all must follow any edit.
// Every index at or above the configured count lands on localhost: with one interface configured,
// network 0 gives network_types[0] while 1, 2 or more give localhost_types.
zb_browse_types_t &types_for_network(const zb_browse_network *tree, zb_interface_browse_types_t &t,
                                     uint32_t network)
{
    if (network < num_networks(tree))
        return t.network_types[network];
    return t.localhost_types;
}

// all_types is a cached union, so it is rebuilt from scratch rather than patched. Clearing a bit
// on one network must not drop it from the union while another network still has it.
void recompute_all(zb_interface_browse_types_t &t)
{
    t.all_types = t.network_types[0] | t.network_types[1] | t.localhost_types;
}

// Builds a bitmap of places: 1 for network 0, 2 for network 1, 4 for localhost. A place counts
// when it has at least one of the requested types, so types found on network 1 and localhost give
// 2 | 4 = 6.
uint32_t networks_for_type(const zb_interface_browse_types_t &t, zb_browse_types_t types)
{
    uint32_t bits = 0;
    if (t.network_types[0] & types)
        bits |= 1;
    if (t.network_types[1] & types)
        bits |= 2;
    if (t.localhost_types & types)
        bits |= 4;
    return bits;
}

// Indexes the slots by fixed position and ignores the config, unlike types_for_network. Localhost
// is only at ZB_BROWSE_MAX_NETWORKS, and anything higher yields no types instead of falling back
// to localhost.
zb_browse_types_t types_on_network(const zb_interface_browse_types_t &t, uint32_t n)
{
    if (n < ZB_BROWSE_MAX_NETWORKS)
        return t.network_types[n];
    if (n == ZB_BROWSE_MAX_NETWORKS)
        return t.localhost_types;
    return 0;
}

void report(zb_browse_network *tree, const zb_node_t &node, zb_node_change_t change)
{
    if (!tree->node_changed_cb)
        return;
    // While this count is above zero the add, remove and clear functions return
    // KVO_ERR_INVALIDSTATE, so a callback cannot free the device its caller is still using. A
    // counter rather than a flag keeps the guard up if reports nest.
    ++tree->reporting;
    tree->node_changed_cb(tree->context, &node, change);
    --tree->reporting;
}

void report_device(zb_browse_network *tree, zb_browse_device *device, zb_node_change_t change)
{
    // The node lives on this stack frame, so a callback must copy what it needs and not keep the
    // node pointer.
    zb_node_t node{};
    node.type = ZB_NODE_TYPE_DEVICE;
    node.device = device;
    report(tree, node, change);
}

void report_channel(zb_browse_network *tree, zb_browse_channel *channel, zb_node_change_t change)
{
    zb_node_t node{};
    node.type = ZB_NODE_TYPE_CHANNEL;
    node.channel = channel;
    report(tree, node, change);
}

void report_label(zb_browse_network *tree, zb_browse_label *label, zb_node_change_t change)
{
    zb_node_t node{};
    node.type = ZB_NODE_TYPE_LABEL;
    node.label = label;
    report(tree, node, change);
}

// Takes the name in any case and folds it the same way as fold_name, which made the map keys; the
// two must stay in step or lookups would miss. A name of TARVO_NAME_LENGTH characters or more
// cannot have been stored by get_device, so it is simply not found.
zb_browse_device *find_device(const zb_browse_network *tree, std::string_view name)
{
    // Folded on the stack: lookups and removals never allocate.
    if (name.size() >= TARVO_NAME_LENGTH)
        return nullptr;
    char key[TARVO_NAME_LENGTH];
    for (size_t i = 0; i < name.size(); ++i)
        key[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    const auto it = tree->devices.find(std::string_view(key, name.size()));
    return it == tree->devices.end() ? nullptr : it->second.get();
}

// Finds a device by name or inserts a new one, telling the caller which through created. The new
// device has had no type set yet, so the caller has to set one. An over-long name is rejected, not
// truncated, so two long names cannot collapse into one device.
kvo_error_t get_device(zb_browse_network *tree, const char *name, zb_browse_device **device, bool *created)
{
    const size_t len = strnlen(name, TARVO_NAME_LENGTH);
    if (len >= TARVO_NAME_LENGTH)
        return KVO_ERR_INVALIDPARAMETER;
    if (zb_browse_device *found = find_device(tree, std::string_view(name, len))) {
        *device = found;
        *created = false;
        return KVO_SUCCESS;
    }
    std::string key = fold_name(std::string_view(name, len));
    auto dev = std::make_unique<zb_browse_device>();
    dev->parent = tree;
    std::memcpy(dev->name, name, len);
    // The device keeps its own copy of the folded key, since delete_device uses it to find the map
    // entry again. The name itself keeps the caller's spelling.
    dev->key = key;
    // Channel storage is decided once, at creation, from the types the tree was told to support.
    dev->channel_storage = (tree->supported_types & ZB_BROWSE_TYPE_MEDIA_CHANNEL) != 0;
    if (dev->channel_storage)
        dev->channels.reserve(2);
    // The raw pointer is taken before ownership moves into the map, because dev is null
    // afterwards.
    zb_browse_device *raw = dev.get();
    tree->devices.emplace(std::move(key), std::move(dev));
    // Adding an entry can shift the position of others, so the index must be rebuilt before its
    // next use.
    tree->device_index_valid = false;
    *device = raw;
    *created = true;
    return KVO_SUCCESS;
}

// Having no types is not enough: a device that still owns channels stays in the tree.
bool device_is_empty(const zb_browse_device *device)
{
    return device->types.all_types == 0 && device->channels.empty();
}

// Unhooks the device first and reports it second, so a callback that queries the tree no longer
// finds it. The device is freed on return, so callers must not touch their pointer after this
// call.
void delete_device(zb_browse_network *tree, zb_browse_device *device)
{
    const auto it = tree->devices.find(std::string_view(device->key));
    // The pointer comparison makes sure that the entry under this key is this very device and not
    // another one of the same name.
    if (it == tree->devices.end() || it->second.get() != device)
        return;
    // Ownership is taken out before the erase, which would otherwise destroy the device before it
    // could be reported.
    std::unique_ptr<zb_browse_device> owned = std::move(it->second);
    tree->devices.erase(it);
    tree->device_index_valid = false;
    report_device(tree, owned.get(), ZB_NODE_CHANGE_REMOVED);
    owned->types.changed_type = 0;
}

} // namespace zb

using namespace zb;

namespace {

// Order matters to zb_browse_network_add_device_on_network, which walks this list and applies
// records in turn. Its switch treats any type without a case of its own as VIA, so a new entry
// here needs a case there.
constexpr zb_browse_types_t kDeviceTypes[] = {ZB_BROWSE_TYPE_MEDIA_DEVICE, ZB_BROWSE_TYPE_CONMON_DEVICE,
                                              ZB_BROWSE_TYPE_SAFE_MODE_DEVICE,
                                              ZB_BROWSE_TYPE_UPGRADE_MODE_DEVICE, ZB_BROWSE_TYPE_VIA_DEVICE};
// Limits which bits of an incoming device record are considered; bits outside the mask are dropped
// before the record is applied.
constexpr zb_browse_types_t kAllDeviceTypes = 0x3D;

// Compares raw bytes, so it suits types without padding, where equal values always have equal
// bytes. Like the other update helpers, it returns true only if it wrote something, which is how
// callers tell a change from a repeat.
template <class T>
bool update_bytes(T &field, const T &value)
{
    if (std::memcmp(&field, &value, sizeof(T)) == 0)
        return false;
    field = value;
    return true;
}

// Only the id bytes and the process id are compared and copied; any other member of the field is
// left as it was.
bool update_instance_id(tarvo_instance_id_t &field, const tarvo_instance_id_t &value)
{
    if (std::memcmp(field.device_id.data, value.device_id.data, sizeof field.device_id.data) == 0 &&
        field.process_id == value.process_id)
        return false;
    field.device_id = value.device_id;
    field.process_id = value.process_id;
    return true;
}

bool update_version(tarvo_version_t &field, const tarvo_version_t &value)
{
    if (field.major == value.major && field.minor == value.minor && field.bugfix == value.bugfix)
        return false;
    field = value;
    return true;
}

// A null address counts as a zeroed one, so passing null clears a stored address instead of
// keeping it. The address is shared by the router, conmon and VIA records: whichever was applied
// last decides its value.
bool update_domain_address(zb_browse_device *device, const tarvo_domain_routing_id_t *address)
{
    tarvo_domain_routing_id_t next{};
    if (address) {
        next.endpoint_id = address->endpoint_id;
        next.component_id = address->component_id;
    }
    if (device->domain_address.endpoint_id == next.endpoint_id &&
        device->domain_address.component_id == next.component_id)
        return false;
    device->domain_address = next;
    return true;
}

template <class T>
bool update_value(T &field, T value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// Size includes the terminator. With size 4, "abcd" is cut to "abc", and passing "abcd" again
// compares equal and reports no change. Null is treated as an empty string.
bool update_text(char *field, size_t size, const char *value)
{
    const size_t len = value ? strnlen(value, size - 1) : 0;
    if (strnlen(field, size) == len && std::memcmp(field, value ? value : "", len) == 0)
        return false;
    if (len)
        std::memcpy(field, value, len);
    // Since len is at most size - 1, this writes at least one zero byte, so the text is always
    // terminated and no tail of a longer old value remains.
    std::memset(field + len, 0, size - len);
    return true;
}

// Returns true only when the bit is new on this network, even if the device already has the type
// elsewhere.
bool set_type(zb_browse_network *tree, zb_interface_browse_types_t &types, uint32_t network,
              zb_browse_types_t t)
{
    zb_browse_types_t &entry = types_for_network(tree, types, network);
    if (entry & t)
        return false;
    entry |= t;
    recompute_all(types);
    return true;
}

// Default name and host name from a host name; host is moved in only when it changes.
bool update_host(zb_browse_device *device, std::string &host)
{
    bool changed = false;
    // The label is the part before the first dot, so "studio.local" gives "studio"; a host without
    // a dot is used whole. The view points into host, so it must be used before the swap below.
    const std::string_view label = std::string_view(host).substr(0, host.find('.'));
    changed |= update_text(device->default_name, sizeof device->default_name,
                           std::string(label.substr(0, TARVO_NAME_LENGTH - 1)).c_str());
    if (host.empty()) {
        if (!device->fqdn.empty()) {
            device->fqdn.clear();
            changed = true;
        }
    } else if (device->fqdn != host) {
        // After the swap host holds the previous name, so a caller that needs its string again
        // must pass a copy.
        device->fqdn.swap(host);
        changed = true;
    }
    return changed;
}

// Each step uses |= and not ||, so every field is updated even after an earlier one has changed.
// The stored record is merged rather than replaced, which is what lets a repeated advert be
// recognised as unchanged.
bool apply_router(zb_browse_device *device, const tarvo_domain_routing_id_t *address,
                  const zb_browse_router_record &r)
{
    bool changed = update_domain_address(device, address);
    zb_browse_router_record &s = device->router;
    changed |= update_value(s.port, r.port);
    changed |= update_version(s.zrcp_version, r.zrcp_version);
    changed |= update_version(s.zrcp_min_version, r.zrcp_min_version);
    changed |= update_version(s.router_version, r.router_version);
    changed |= update_text(s.router_info, sizeof s.router_info, r.router_info);
    changed |= update_bytes(s.mf_id, r.mf_id);
    changed |= update_bytes(s.model_id, r.model_id);
    return changed;
}

bool apply_conmon(zb_browse_device *device, const tarvo_domain_routing_id_t *address,
                  const zb_browse_conmon_record &r)
{
    bool changed = update_domain_address(device, address);
    zb_browse_conmon_record &s = device->conmon;
    changed |= update_value(s.port, r.port);
    changed |= update_instance_id(s.instance_id, r.instance_id);
    changed |= update_bytes(s.vendor_id, r.vendor_id);
    changed |= update_value(s.vendor_broadcast_address, r.vendor_broadcast_address);
    changed |= update_bytes(s.mf_id, r.mf_id);
    changed |= update_bytes(s.model_id, r.model_id);
    changed |= update_value(s.channels, r.channels);
    return changed;
}

bool apply_safe_mode(zb_browse_device *device, const zb_browse_safe_mode_record &r)
{
    // Both fields are updated whatever the first one did.
    bool changed = update_instance_id(device->safe_mode.instance_id, r.instance_id);
    changed = update_value(device->safe_mode.safe_mode_version, r.safe_mode_version) || changed;
    return changed;
}

bool apply_upgrade_mode(zb_browse_device *device, const zb_browse_upgrade_mode_record &r)
{
    bool changed = update_instance_id(device->upgrade_mode.instance_id, r.instance_id);
    // The call stands to the left of ||, so the version is stored even when the instance id has
    // already changed.
    changed = update_value(device->upgrade_mode.upgrade_mode_version, r.upgrade_mode_version) || changed;
    return changed;
}

bool apply_via(zb_browse_device *device, const tarvo_domain_routing_id_t *address,
               const zb_browse_via_record &r)
{
    bool changed = update_domain_address(device, address);
    zb_browse_via_record &s = device->via;
    changed |= update_value(s.port, r.port);
    changed |= update_instance_id(s.instance_id, r.instance_id);
    changed |= update_version(s.min_version, r.min_version);
    changed |= update_version(s.curr_version, r.curr_version);
    return changed;
}

// Clears a type on a network; a type gone from every network takes its record with it.
bool clear_type(zb_browse_network *tree, zb_browse_device *device, uint32_t network, zb_browse_types_t t)
{
    zb_browse_types_t &entry = types_for_network(tree, device->types, network);
    if (!(entry & t))
        return false;
    entry &= ~t;
    recompute_all(device->types);
    // Relies on the union just recomputed. If a type is on network 0 and localhost, clearing
    // network 0 leaves the bit in all_types and the record stays; clearing localhost as well then
    // resets it.
    if (!(device->types.all_types & t)) {
        if (t == ZB_BROWSE_TYPE_MEDIA_DEVICE)
            device->router = {};
        else if (t == ZB_BROWSE_TYPE_CONMON_DEVICE)
            device->conmon = {};
        else if (t == ZB_BROWSE_TYPE_VIA_DEVICE)
            device->via = {};
    }
    // The default name and host name belong to the device and not to one type, so they go only
    // with the last type. The device may still live on after this because of its channels.
    if (device->types.all_types == 0) {
        std::memset(device->default_name, 0, sizeof device->default_name);
        device->fqdn.clear();
    }
    return true;
}

// Common path of the typed add functions; apply merges the type's own record and returns whether
// it changed anything. It runs before this function returns, so it may capture the caller's locals
// by reference.
template <class Apply>
kvo_error_t add_type(zb_browse_network *tree, uint32_t network, const char *name, const char *fqdn,
                     zb_browse_types_t t, bool *network_changed, Apply apply)
{
    if (!tree || !name || !fqdn)
        return KVO_ERR_INVALIDPARAMETER;
    if (tree->reporting)
        return KVO_ERR_INVALIDSTATE;
    try {
        // The host is copied before the device is looked up, so running out of memory here leaves
        // the tree untouched.
        std::string host(fqdn);
        zb_browse_device *device = nullptr;
        bool created = false;
        const kvo_error_t rc = get_device(tree, name, &device, &created);
        if (rc != KVO_SUCCESS)
            return rc;
        bool changed = set_type(tree, device->types, network, t);
        changed |= update_host(device, host);
        changed |= apply(device);
        // Set before the report so that the callback can tell which type the event is about.
        device->types.changed_type = t;
        if (changed) {
            set_flag(network_changed);
            report_device(tree, device, created ? ZB_NODE_CHANGE_ADDED : ZB_NODE_CHANGE_MODIFIED);
        } else {
            // A repeat that alters nothing is still reported, as CONFIRMED, but network_changed is
            // left alone. Callers should therefore initialise that flag themselves.
            report_device(tree, device, ZB_NODE_CHANGE_CONFIRMED);
        }
        // With a callback installed the value has been delivered and is reset; without one,
        // changed_type still holds t after the return.
        if (tree->node_changed_cb)
            device->types.changed_type = 0;
        return KVO_SUCCESS;
    } catch (const std::bad_alloc &) {
        return KVO_ERR_NOMEMORY;
    }
}

kvo_error_t remove_type(zb_browse_network *tree, uint32_t network, const char *name, zb_browse_types_t t,
                        bool *network_changed)
{
    if (!tree || !name)
        return KVO_ERR_INVALIDPARAMETER;
    if (tree->reporting)
        return KVO_ERR_INVALIDSTATE;
    zb_browse_device *device = find_device(tree, strnlen_view(name));
    if (!device)
        return ZB_ERR_DEVICE_NOT_FOUND;
    // Removing a type the device does not have on this network succeeds silently, with no report
    // and no change flagged. Only an unknown device name is an error.
    if (!clear_type(tree, device, network, t))
        return KVO_SUCCESS;
    device->types.changed_type = t;
    set_flag(network_changed);
    // The deleting branch must not touch the device afterwards, which is why changed_type is reset
    // only in the other one.
    if (device_is_empty(device)) {
        delete_device(tree, device);
    } else {
        report_device(tree, device, ZB_NODE_CHANGE_MODIFIED);
        device->types.changed_type = 0;
    }
    return KVO_SUCCESS;
}

// Leaves the port unset, since the advert text does not supply it here; the caller fills it in.
zb_browse_router_record router_from_advert(const tarvo_advert_txt_zrcp_t &a)
{
    zb_browse_router_record r{};
    r.zrcp_version = a.zrcp_version;
    r.zrcp_min_version = a.zrcp_min_version;
    r.router_version = a.router_version;
    // At most size - 1 bytes are copied, without a terminator; the final zero comes from the
    // value-initialised record.
    const size_t len = strnlen(a.router_info, sizeof r.router_info - 1);
    std::memcpy(r.router_info, a.router_info, len);
    r.mf_id = a.manufacturer_id;
    r.model_id = a.model_id;
    return r;
}

kvo_error_t clear_devices(zb_browse_network *tree, bool notify_user)
{
    if (!tree)
        return KVO_ERR_INVALIDPARAMETER;
    if (tree->reporting)
        return KVO_ERR_INVALIDSTATE;
    DeviceMap devices;
    // The map is emptied before the first report, so a callback that queries the tree already sees
    // no devices. The local map keeps them alive in the meantime.
    devices.swap(tree->devices);
    tree->device_index.clear();
    // An empty index is correct for an empty map, so no rebuild is needed.
    tree->device_index_valid = true;
    for (auto &entry : devices) {
        if (notify_user) {
            report_device(tree, entry.second.get(), ZB_NODE_CHANGE_REMOVED);
            entry.second->types.changed_type = 0;
        }
        // Each device is freed right after its own report, so a callback must not hold on to
        // devices from earlier ones.
        entry.second.reset();
    }
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

zb_browse_network_t *zb_browse_network_new(const zb_browse_config_t *config,
                                           zb_browse_types_t supported_types)
{
    zb_browse_network *tree = new (std::nothrow) zb_browse_network;
    if (!tree)
        return nullptr;
    // Only the pointer is kept, and it is read on later calls to pick a network slot, so the
    // config must outlive the tree. Null is accepted and means a single network.
    tree->config = config;
    tree->supported_types = supported_types;
    // Reserves a little room up front; if that fails, the tree is deleted and the caller gets
    // null, never a half-prepared tree.
    try {
        tree->device_index.reserve(8);
        tree->sdps.reserve(8);
    } catch (const std::bad_alloc &) {
        delete tree;
        return nullptr;
    }
    return tree;
}

void zb_browse_network_delete(zb_browse_network_t *tree)
{
    if (!tree)
        return;
    // Clears without notifying, so deleting a tree raises no REMOVED reports.
    zb_browse_network_clear(tree, false);
    delete tree;
}

kvo_error_t zb_browse_network_clear(zb_browse_network_t *tree, bool notify_user)
{
    // Devices go first. This step also rejects a null tree and a call made from a node callback,
    // and in either case the SDP descriptors are left alone.
    const kvo_error_t rc = clear_devices(tree, notify_user);
    if (rc != KVO_SUCCESS)
        return rc;
    return zb_browse_network_clear_sdp_descriptors(tree, notify_user);
}

kvo_error_t zb_browse_network_clear_devices(zb_browse_network_t *tree, bool notify_user)
{
    return clear_devices(tree, notify_user);
}

// The context is handed back as the first argument of both the node and the network callback.
void zb_browse_network_set_context(zb_browse_network_t *tree, zb_browse_t *context)
{
    if (tree)
        tree->context = context;
}

zb_browse_t *zb_browse_network_get_context(const zb_browse_network_t *tree)
{
    return tree ? tree->context : nullptr;
}

void zb_browse_network_set_node_changed_callback(zb_browse_network_t *tree, zb_browse_node_changed_fn *fn)
{
    if (tree)
        tree->node_changed_cb = fn;
}

zb_browse_node_changed_fn *zb_browse_network_get_node_changed_callback(const zb_browse_network_t *tree)
{
    return tree ? tree->node_changed_cb : nullptr;
}

void zb_browse_network_set_network_changed_callback(zb_browse_network_t *tree,
                                                    zb_browse_network_changed_fn *fn)
{
    if (tree)
        tree->network_changed_cb = fn;
}

zb_browse_network_changed_fn *zb_browse_network_get_network_changed_callback(const zb_browse_network_t *tree)
{
    return tree ? tree->network_changed_cb : nullptr;
}

// The add and remove functions only flag a change for their caller; this delivers the notice, so
// several changes can be covered by one call. It does not raise the reporting count itself.
void zb_browse_network_fire_network_changed(zb_browse_network_t *tree)
{
    if (tree && tree->network_changed_cb)
        tree->network_changed_cb(tree->context);
}

void zb_browse_network_set_adhoc_actions(zb_browse_network_t *tree, const zb_browse_adhoc_actions_t *actions,
                                         void *adhoc)
{
    if (!tree)
        return;
    tree->adhoc_actions = actions;
    // Without actions the adhoc pointer is dropped too, so no stale pointer outlives the table it
    // was meant for.
    tree->adhoc = actions ? adhoc : nullptr;
}

unsigned zb_browse_network_get_num_devices(const zb_browse_network_t *tree)
{
    return tree ? static_cast<unsigned>(tree->devices.size()) : 0;
}

// Positions follow the map's order and can shift after any add or removal. The first call after
// such a change rebuilds the whole index, and later calls are direct lookups. The tree is const
// here, yet its index may be rewritten.
zb_browse_device_t *zb_browse_network_device_at_index(const zb_browse_network_t *tree, unsigned i)
{
    if (!tree || i >= tree->devices.size())
        return nullptr;
    if (!tree->device_index_valid) {
        try {
            tree->device_index.clear();
            tree->device_index.reserve(tree->devices.size());
            for (const auto &entry : tree->devices)
                tree->device_index.push_back(entry.second.get());
        } catch (const std::bad_alloc &) {
            // Without memory for the index, the map is walked i steps instead, which gives the
            // same device because the index copies map order. The index stays marked invalid, so
            // the next call tries again.
            tree->device_index.clear();
            auto it = tree->devices.begin();
            std::advance(it, i);
            return it->second.get();
        }
        tree->device_index_valid = true;
    }
    return tree->device_index[i];
}

zb_browse_device_t *zb_browse_network_device_with_name(const zb_browse_network_t *tree, const char *name)
{
    if (!tree || !name)
        return nullptr;
    return find_device(tree, strnlen_view(name));
}

// Scans all devices, as there is no index by instance id, and returns the first match.
zb_browse_device_t *zb_browse_network_device_with_instance_id(const zb_browse_network_t *tree,
                                                              const conmon_instance_id_t *id)
{
    if (!tree || !id)
        return nullptr;
    for (const auto &entry : tree->devices) {
        const zb_browse_device *d = entry.second.get();
        // The type test comes first because a device without this type may hold a reset record,
        // whose blank id should not count as a match.
        if ((d->types.all_types & ZB_BROWSE_TYPE_CONMON_DEVICE) &&
            std::memcmp(d->conmon.instance_id.device_id.data, id->device_id.data,
                        sizeof id->device_id.data) == 0 &&
            d->conmon.instance_id.process_id == id->process_id)
            return entry.second.get();
    }
    return nullptr;
}

kvo_error_t zb_browse_network_add_media_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                          const char *name, const char *fqdn,
                                                          const tarvo_domain_routing_id_t *domain_address,
                                                          uint16_t port,
                                                          const tarvo_advert_txt_zrcp_t *advert,
                                                          bool *network_changed)
{
    // Checked here because the advert is read before add_type runs; add_type checks the tree and
    // the names.
    if (!advert)
        return KVO_ERR_INVALIDPARAMETER;
    zb_browse_router_record r = router_from_advert(*advert);
    r.port = port;
    return add_type(tree, network, name, fqdn, ZB_BROWSE_TYPE_MEDIA_DEVICE, network_changed,
                    [&](zb_browse_device *d) { return apply_router(d, domain_address, r); });
}

// The advert is required, but domain_address may be null, which clears the stored address.
kvo_error_t zb_browse_network_add_conmon_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                           const char *name, const char *fqdn,
                                                           const tarvo_domain_routing_id_t *domain_address,
                                                           uint16_t port,
                                                           const tarvo_advert_txt_cmcp_t *advert,
                                                           bool *network_changed)
{
    if (!advert)
        return KVO_ERR_INVALIDPARAMETER;
    zb_browse_conmon_record r{};
    r.port = port;
    r.instance_id.device_id = advert->instance_id.device_id;
    r.instance_id.process_id = advert->instance_id.process_id;
    r.vendor_id = advert->vendor_id;
    r.vendor_broadcast_address = advert->vendor_broadcast_address.addr32;
    r.mf_id = advert->manufacturer_id;
    r.model_id = advert->model_id;
    r.channels = advert->channels;
    return add_type(tree, network, name, fqdn, ZB_BROWSE_TYPE_CONMON_DEVICE, network_changed,
                    [&](zb_browse_device *d) { return apply_conmon(d, domain_address, r); });
}

// Takes no domain address, so whatever address another type has stored on the device stays in
// place.
kvo_error_t zb_browse_network_add_safe_mode_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                              const char *name, const char *fqdn,
                                                              const tarvo_instance_id_t *instance_id,
                                                              bool *network_changed,
                                                              uint16_t safe_mode_version)
{
    zb_browse_safe_mode_record r{};
    if (instance_id) {
        r.instance_id.device_id = instance_id->device_id;
        r.instance_id.process_id = instance_id->process_id;
    }
    r.safe_mode_version = safe_mode_version;
    return add_type(tree, network, name, fqdn, ZB_BROWSE_TYPE_SAFE_MODE_DEVICE, network_changed,
                    [&](zb_browse_device *d) { return apply_safe_mode(d, r); });
}

kvo_error_t zb_browse_network_add_upgrade_mode_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                                 const char *name, const char *fqdn,
                                                                 const tarvo_instance_id_t *instance_id,
                                                                 bool *network_changed,
                                                                 uint16_t upgrade_mode_version)
{
    zb_browse_upgrade_mode_record r{};
    if (instance_id) {
        r.instance_id.device_id = instance_id->device_id;
        r.instance_id.process_id = instance_id->process_id;
    }
    r.upgrade_mode_version = upgrade_mode_version;
    return add_type(tree, network, name, fqdn, ZB_BROWSE_TYPE_UPGRADE_MODE_DEVICE, network_changed,
                    [&](zb_browse_device *d) { return apply_upgrade_mode(d, r); });
}

kvo_error_t zb_browse_network_add_via_device_on_network(
    zb_browse_network_t *tree, uint32_t network, const char *name, const char *fqdn,
    const tarvo_domain_routing_id_t *domain_address, uint16_t port, const tarvo_instance_id_t *instance_id,
    const tarvo_version_t *min_version, const tarvo_version_t *curr_version, bool *network_changed)
{
    // Omitted ids and versions stay at their defaults in this record, and merging it overwrites
    // stored values with those defaults; null does not mean "keep the old value".
    zb_browse_via_record r{};
    r.port = port;
    if (instance_id) {
        r.instance_id.device_id = instance_id->device_id;
        r.instance_id.process_id = instance_id->process_id;
    }
    if (min_version)
        r.min_version = *min_version;
    if (curr_version)
        r.curr_version = *curr_version;
    return add_type(tree, network, name, fqdn, ZB_BROWSE_TYPE_VIA_DEVICE, network_changed,
                    [&](zb_browse_device *d) { return apply_via(d, domain_address, r); });
}

// Clears the bit on the given network only. The device goes away once no network has any type for
// it and it has no channels.
kvo_error_t zb_browse_network_remove_media_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                             const char *name, bool *network_changed)
{
    return remove_type(tree, network, name, ZB_BROWSE_TYPE_MEDIA_DEVICE, network_changed);
}

kvo_error_t zb_browse_network_remove_conmon_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                              const char *name, bool *network_changed)
{
    return remove_type(tree, network, name, ZB_BROWSE_TYPE_CONMON_DEVICE, network_changed);
}

kvo_error_t zb_browse_network_remove_safe_mode_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                                 const char *name, bool *network_changed)
{
    return remove_type(tree, network, name, ZB_BROWSE_TYPE_SAFE_MODE_DEVICE, network_changed);
}

kvo_error_t zb_browse_network_remove_upgrade_mode_device_on_network(zb_browse_network_t *tree,
                                                                    uint32_t network, const char *name,
                                                                    bool *network_changed)
{
    return remove_type(tree, network, name, ZB_BROWSE_TYPE_UPGRADE_MODE_DEVICE, network_changed);
}

kvo_error_t zb_browse_network_remove_via_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                           const char *name, bool *network_changed)
{
    return remove_type(tree, network, name, ZB_BROWSE_TYPE_VIA_DEVICE, network_changed);
}

// Clears every device type on one network and ends in a single report, where separate typed
// removals would send one each. An unknown name gives ZB_ERR_DEVICE_NOT_FOUND, which
// zb_browse_network_add_device_on_network turns into success.
kvo_error_t zb_browse_network_remove_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                       const char *name, bool *network_changed)
{
    if (!tree || !name)
        return KVO_ERR_INVALIDPARAMETER;
    if (tree->reporting)
        return KVO_ERR_INVALIDSTATE;
    zb_browse_device *device = find_device(tree, strnlen_view(name));
    if (!device)
        return ZB_ERR_DEVICE_NOT_FOUND;
    // The five removals only clear; the device is deleted at most once, at the end.
    bool removed = false;
    for (zb_browse_types_t t : kDeviceTypes)
        removed |= clear_type(tree, device, network, t);
    if (removed)
        set_flag(network_changed);
    device->types.changed_type = device->types.all_types;
    if (device_is_empty(device)) {
        delete_device(tree, device);
    } else {
        report_device(tree, device, ZB_NODE_CHANGE_MODIFIED);
        device->types.changed_type = 0;
    }
    return KVO_SUCCESS;
}

// Makes the device's types on this network match those in new_device: listed types are set and
// merged, and the others are cleared. One report covers the whole change, and unlike add_type, an
// identical record produces no CONFIRMED report.
kvo_error_t zb_browse_network_add_device_on_network(zb_browse_network_t *tree, uint32_t network,
                                                    const zb_browse_device_t *new_device,
                                                    bool *network_changed)
{
    if (!tree || !new_device)
        return KVO_ERR_INVALIDPARAMETER;
    if (tree->reporting)
        return KVO_ERR_INVALIDSTATE;
    // Copied because types_for_network needs a non-const reference. The slot is chosen by this
    // tree's config, so an index past its network count reads the record's localhost types.
    zb_interface_browse_types_t record_types = new_device->types;
    const zb_browse_types_t wanted = types_for_network(tree, record_types, network) & 0xFF & kAllDeviceTypes;
    if (!wanted) {
        const kvo_error_t rc =
            zb_browse_network_remove_device_on_network(tree, network, new_device->name, network_changed);
        // If the record lists no types and the device is unknown, the wanted state already holds,
        // so that counts as success.
        return rc == ZB_ERR_DEVICE_NOT_FOUND ? kvo_error_t{KVO_SUCCESS} : rc;
    }
    try {
        std::string host(new_device->fqdn);
        zb_browse_device *device = nullptr;
        bool created = false;
        const kvo_error_t rc = get_device(tree, new_device->name, &device, &created);
        if (rc != KVO_SUCCESS)
            return rc;
        bool changed = false;
        zb_browse_types_t changed_types = 0;
        const tarvo_domain_routing_id_t *address = &new_device->domain_address;
        for (zb_browse_types_t t : kDeviceTypes) {
            bool c = false;
            if (wanted & t) {
                c = set_type(tree, device->types, network, t);
                // A fresh copy for each type, because update_host may swap the old name into its
                // argument. A changed host is counted for the first wanted type in the list; later
                // ones find it already stored.
                std::string h = host;
                c |= update_host(device, h);
                switch (t) {
                case ZB_BROWSE_TYPE_MEDIA_DEVICE:
                    c |= apply_router(device, address, new_device->router);
                    break;
                case ZB_BROWSE_TYPE_CONMON_DEVICE:
                    c |= apply_conmon(device, address, new_device->conmon);
                    break;
                case ZB_BROWSE_TYPE_SAFE_MODE_DEVICE:
                    c |= apply_safe_mode(device, new_device->safe_mode);
                    break;
                case ZB_BROWSE_TYPE_UPGRADE_MODE_DEVICE:
                    c |= apply_upgrade_mode(device, new_device->upgrade_mode);
                    break;
                default:
                    c |= apply_via(device, address, new_device->via);
                    break;
                }
            } else {
                // This can briefly leave the device with no types. If it had only CONMON and the
                // record lists only VIA, clearing CONMON wipes the default name and host name, and
                // the VIA pass then sets its bit and writes both again. Deletion is therefore
                // decided only after the loop.
                c = clear_type(tree, device, network, t);
            }
            // Gathers added, altered and cleared types alike; a callback has to look at the
            // device's current types to tell them apart.
            if (c)
                changed_types |= t;
            changed |= c;
        }
        if (!changed)
            return KVO_SUCCESS;
        set_flag(network_changed);
        device->types.changed_type = changed_types;
        if (device_is_empty(device)) {
            delete_device(tree, device);
        } else {
            // Here changed_type may hold several bits at once, whereas add_type reports a single
            // one.
            report_device(tree, device, created ? ZB_NODE_CHANGE_ADDED : ZB_NODE_CHANGE_MODIFIED);
            device->types.changed_type = 0;
        }
        return KVO_SUCCESS;
    } catch (const std::bad_alloc &) {
        return KVO_ERR_NOMEMORY;
    }
}

} // extern "C"
