// Accessors and owner-forwarded actions of the result tree's devices.
#include <cstring>

#include "zb_browse_internal.h"

using namespace zb;

namespace {

// True when at least one bit of t is set, so a mask of several types asks for one of them, not for
// all: types 0110 match a mask of 1100.
bool has(const zb_browse_device *d, zb_browse_types_t t)
{
    return (d->types.all_types & t) != 0;
}

// An id of zero bytes stands for one that was not given; the accessors below turn it into null or
// move on to another record.
bool id_is_zero(const tarvo_id64_t &id)
{
    static const tarvo_id64_t zero{};
    return std::memcmp(id.data, zero.data, sizeof id.data) == 0;
}

bool device_id_is_zero(const tarvo_device_id_t &id)
{
    static const tarvo_device_id_t zero{};
    return std::memcmp(id.data, zero.data, sizeof id.data) == 0;
}

// Covers a null device and one without a network in a single test. A non-null result therefore
// also proves that device->parent can be followed, which the callers rely on.
const zb_browse_adhoc_actions_t *actions(const zb_browse_device *d)
{
    return d && d->parent ? d->parent->adhoc_actions : nullptr;
}

} // namespace

extern "C" {

// The whole struct is reset before the defaults are set, so values a caller stored earlier are
// lost; settings of its own belong after this call.
void zb_browse_config_init_defaults(zb_browse_config_t *config)
{
    if (!config)
        return;
    *config = {};
    config->num_interface_indexes = 1;
    config->interface_bitmask = 0xFFFFFFFFu;
    config->localhost = true;
    config->resolve_timeout.tv_sec = 30;
    config->resolve_timeout.tv_usec = 0;
}

// The node type is checked before the device is used, so channel and label nodes give null rather
// than the name of their device.
const char *zb_browse_get_node_device_name(const zb_node_t *node)
{
    if (!node || node->type != ZB_NODE_TYPE_DEVICE || !node->device)
        return nullptr;
    return node->device->name;
}

zb_browse_network_t *zb_browse_device_get_network(const zb_browse_device_t *device)
{
    return device ? device->parent : nullptr;
}

zb_browse_types_t zb_browse_device_get_browse_types(const zb_browse_device_t *device)
{
    return device ? device->types.all_types : 0;
}

zb_browse_types_t zb_browse_device_get_browse_types_on_network(const zb_browse_device_t *device, uint32_t n)
{
    return device ? types_on_network(device->types, n) : 0;
}

zb_browse_types_t zb_browse_device_get_browse_types_on_localhost(const zb_browse_device_t *device)
{
    return device ? device->types.localhost_types : 0;
}

uint32_t zb_browse_device_get_networks_for_browse_type(const zb_browse_device_t *device,
                                                       zb_browse_types_t types)
{
    return device ? networks_for_type(device->types, types) : 0;
}

zb_browse_types_t zb_browse_device_get_changed_browse_type(const zb_browse_device_t *device)
{
    return device ? device->types.changed_type : 0;
}

const char *zb_browse_device_get_name(const zb_browse_device_t *device)
{
    return device ? device->name : nullptr;
}

// Null means no device. A device whose default name was not filled in gives an empty string, so
// callers need to test for both.
const char *zb_browse_device_get_default_name(const zb_browse_device_t *device)
{
    return device ? device->default_name : nullptr;
}

// Here an unknown name becomes null instead of an empty string. The pointer belongs to the
// record's string and is good until that string changes or the device is freed.
const char *zb_browse_device_get_fqdn(const zb_browse_device_t *device)
{
    return device && !device->fqdn.empty() ? device->fqdn.c_str() : nullptr;
}

// Returned by value, so a null device yields a zeroed address, which can't be told from a device
// whose address is still zero.
tarvo_domain_routing_id_t zb_browse_device_get_domain_address(const zb_browse_device_t *device)
{
    tarvo_domain_routing_id_t none{};
    return device ? device->domain_address : none;
}

const tarvo_instance_id_t *zb_browse_device_get_instance_id(const zb_browse_device_t *device)
{
    if (!device)
        return nullptr;
    // The conmon record wins when a device has both types. The id is returned as stored, without
    // the zero test that the safe mode and upgrade mode accessors make.
    if (has(device, ZB_BROWSE_TYPE_CONMON_DEVICE))
        return &device->conmon.instance_id;
    if (has(device, ZB_BROWSE_TYPE_VIA_DEVICE))
        return &device->via.instance_id;
    return nullptr;
}

// Needs the type bit and a non-zero device_id. Only that part of the instance id is tested, so the
// rest may be zero in a returned id.
const tarvo_instance_id_t *zb_browse_device_get_safe_mode_instance_id(const zb_browse_device_t *device)
{
    if (!device || !has(device, ZB_BROWSE_TYPE_SAFE_MODE_DEVICE) ||
        device_id_is_zero(device->safe_mode.instance_id.device_id))
        return nullptr;
    return &device->safe_mode.instance_id;
}

const tarvo_instance_id_t *zb_browse_device_get_upgrade_mode_instance_id(const zb_browse_device_t *device)
{
    if (!device || !has(device, ZB_BROWSE_TYPE_UPGRADE_MODE_DEVICE) ||
        device_id_is_zero(device->upgrade_mode.instance_id.device_id))
        return nullptr;
    return &device->upgrade_mode.instance_id;
}

// Read without looking at the device's types. The records start zeroed, so 0 is also the answer
// for a device whose safe mode record was not filled in.
uint16_t zb_browse_device_get_safe_mode_version(const zb_browse_device_t *device)
{
    return device ? device->safe_mode.safe_mode_version : 0;
}

uint16_t zb_browse_device_get_upgrade_mode_version(const zb_browse_device_t *device)
{
    return device ? device->upgrade_mode.upgrade_mode_version : 0;
}

uint16_t zb_browse_device_get_router_port(const zb_browse_device_t *device)
{
    return device ? device->router.port : 0;
}

// The router accessors return pointers into the record for whatever device is given, so a non-null
// result doesn't show that a router was found; an unfilled record reads as zeros.
const tarvo_version_t *zb_browse_device_get_zrcp_version(const zb_browse_device_t *device)
{
    return device ? &device->router.zrcp_version : nullptr;
}

const tarvo_version_t *zb_browse_device_get_zrcp_min_version(const zb_browse_device_t *device)
{
    return device ? &device->router.zrcp_min_version : nullptr;
}

const tarvo_version_t *zb_browse_device_get_router_version(const zb_browse_device_t *device)
{
    return device ? &device->router.router_version : nullptr;
}

const char *zb_browse_device_get_router_info(const zb_browse_device_t *device)
{
    return device ? device->router.router_info : nullptr;
}

uint16_t zb_browse_device_get_conmon_port(const zb_browse_device_t *device)
{
    return device ? device->conmon.port : 0;
}

uint32_t zb_browse_device_get_conmon_channels(const zb_browse_device_t *device)
{
    return device ? device->conmon.channels : 0;
}

// Three cases give null: no device, no conmon type, and a conmon record whose vendor id is zero.
const tarvo_id64_t *zb_browse_device_get_vendor_id(const zb_browse_device_t *device)
{
    if (!device || !has(device, ZB_BROWSE_TYPE_CONMON_DEVICE) || id_is_zero(device->conmon.vendor_id))
        return nullptr;
    return &device->conmon.vendor_id;
}

// Without the conmon type the answer is 0, whatever the record holds.
uint32_t zb_browse_device_get_vendor_broadcast_address(const zb_browse_device_t *device)
{
    if (!device || !has(device, ZB_BROWSE_TYPE_CONMON_DEVICE))
        return 0;
    return device->conmon.vendor_broadcast_address;
}

const tarvo_id64_t *zb_browse_device_get_manufacturer_id(const zb_browse_device_t *device)
{
    if (!device)
        return nullptr;
    // The conmon id is preferred, but a zero one doesn't end the search: a device of both types
    // with a zero conmon mf_id and a set router mf_id returns the router's.
    if (has(device, ZB_BROWSE_TYPE_CONMON_DEVICE) && !id_is_zero(device->conmon.mf_id))
        return &device->conmon.mf_id;
    if (has(device, ZB_BROWSE_TYPE_MEDIA_DEVICE) && !id_is_zero(device->router.mf_id))
        return &device->router.mf_id;
    return nullptr;
}

const tarvo_id64_t *zb_browse_device_get_model_id(const zb_browse_device_t *device)
{
    if (!device)
        return nullptr;
    // Chosen apart from the manufacturer id, though by the same order, so for one device the two
    // ids can come from different records.
    if (has(device, ZB_BROWSE_TYPE_CONMON_DEVICE) && !id_is_zero(device->conmon.model_id))
        return &device->conmon.model_id;
    if (has(device, ZB_BROWSE_TYPE_MEDIA_DEVICE) && !id_is_zero(device->router.model_id))
        return &device->router.model_id;
    return nullptr;
}

// The via accessors check the type first, so a via record is not shown for a device that lacks the
// type.
uint16_t zb_browse_device_get_via_port(const zb_browse_device_t *device)
{
    return device && has(device, ZB_BROWSE_TYPE_VIA_DEVICE) ? device->via.port : 0;
}

const tarvo_version_t *zb_browse_device_get_via_min_version(const zb_browse_device_t *device)
{
    return device && has(device, ZB_BROWSE_TYPE_VIA_DEVICE) ? &device->via.min_version : nullptr;
}

const tarvo_version_t *zb_browse_device_get_via_curr_version(const zb_browse_device_t *device)
{
    return device && has(device, ZB_BROWSE_TYPE_VIA_DEVICE) ? &device->via.curr_version : nullptr;
}

void *zb_browse_device_get_context(const zb_browse_device_t *device)
{
    return device ? device->context : nullptr;
}

// Stored without being interpreted. A null device is ignored, so the caller gets no sign that
// nothing was kept.
void zb_browse_device_set_context(zb_browse_device_t *device, void *context)
{
    if (device)
        device->context = context;
}

kvo_error_t zb_browse_device_reconfirm(zb_browse_device_t *device, zb_browse_types_t browse_types,
                                       bool reconfirm_children)
{
    const zb_browse_adhoc_actions_t *a = actions(device);
    // actions() returns null for several reasons, so the device is looked at again to choose the
    // error: null is an invalid parameter, while a device without a network, table or entry is
    // unsupported.
    if (!a || !a->device_reconfirm)
        return device ? KVO_ERR_NOTSUPPORTED : KVO_ERR_INVALIDPARAMETER;
    // The result is whatever the owner's action returns; nothing in the tree is changed here.
    return a->device_reconfirm(device->parent->adhoc, device, browse_types, reconfirm_children);
}

kvo_error_t zb_browse_device_reresolve(zb_browse_device_t *device, zb_browse_types_t browse_types)
{
    const zb_browse_adhoc_actions_t *a = actions(device);
    if (!a || !a->device_reresolve)
        return device ? KVO_ERR_NOTSUPPORTED : KVO_ERR_INVALIDPARAMETER;
    return a->device_reresolve(device->parent->adhoc, device, browse_types);
}

// 0 means either that nothing is being resolved or that the owner can't tell, since there is no
// error code to separate the two.
zb_browse_types_t zb_browse_device_get_resolves_inprogress(zb_browse_device_t *device)
{
    const zb_browse_adhoc_actions_t *a = actions(device);
    if (!a || !a->device_get_resolves_inprogress)
        return 0;
    return a->device_get_resolves_inprogress(device->parent->adhoc, device);
}

// Inherits that rule, so false also covers a null device and an owner without the action.
bool zb_browse_device_has_resolves_inprogress(zb_browse_device_t *device)
{
    return zb_browse_device_get_resolves_inprogress(device) != 0;
}

} // extern "C"
