// The result tree's records. Shared by the tree's sources and the sub-browsers of this library.
#ifndef ZB_BROWSE_INTERNAL_H
#define ZB_BROWSE_INTERNAL_H

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarvo_names.h"
#include "zb_browse_network.h"

struct zb_browse_label {
    zb_browse_channel *parent = nullptr;
    zb_interface_browse_types_t types{};
    void *context = nullptr;
    tarvo_name_t name{};
};

struct zb_browse_channel {
    zb_browse_device *parent = nullptr;
    zb_interface_browse_types_t types{};
    void *context = nullptr;
    tarvo_name_t canonical_name{};
    uint16_t id = 0;
    tarvo_formats_t formats{};
    tarvo_legacy_encodings_t legacy_encodings{};
    std::vector<std::unique_ptr<zb_browse_label>> labels; // byte-wise name order
};

struct zb_browse_conmon_record {
    uint16_t port;
    conmon_instance_id_t instance_id;
    tarvo_id64_t vendor_id;
    uint32_t vendor_broadcast_address;
    tarvo_id64_t mf_id;
    tarvo_id64_t model_id;
    uint32_t channels;
};

struct zb_browse_via_record {
    uint16_t port;
    tarvo_instance_id_t instance_id;
    tarvo_version_t min_version;
    tarvo_version_t curr_version;
};

struct zb_browse_router_record {
    uint16_t port;
    tarvo_version_t zrcp_version;
    tarvo_version_t zrcp_min_version;
    tarvo_version_t router_version;
    char router_info[64];
    tarvo_id64_t mf_id;
    tarvo_id64_t model_id;
};

struct zb_browse_safe_mode_record {
    tarvo_instance_id_t instance_id;
    uint16_t safe_mode_version;
};

struct zb_browse_upgrade_mode_record {
    tarvo_instance_id_t instance_id;
    uint16_t upgrade_mode_version;
};

namespace zb {

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// A channel's canonical name or one of its labels.
struct NameRef {
    zb_browse_channel *channel;
    bool label;
};

// Every canonical and label name of a device's channels, so that a removal or lookup by name
// does not walk the channels.
using NameIndex = std::unordered_multimap<std::string, NameRef, NameHash, std::equal_to<>>;

} // namespace zb

struct zb_browse_device {
    zb_browse_network *parent = nullptr;
    zb_interface_browse_types_t types{};
    void *context = nullptr;
    tarvo_name_t name{};
    std::string key; // name folded, the tree's key
    tarvo_name_t default_name{};
    std::string fqdn; // empty when unknown
    tarvo_domain_routing_id_t domain_address{};
    zb_browse_conmon_record conmon{};
    zb_browse_via_record via{};
    zb_browse_router_record router{};
    zb_browse_safe_mode_record safe_mode{};
    zb_browse_upgrade_mode_record upgrade_mode{};
    bool channel_storage = false;
    std::vector<std::unique_ptr<zb_browse_channel>> channels; // ascending id
    zb::NameIndex names;
};

struct zb_browse_sdp {
    sdp_source_t source = SDP_SOURCE_SAP;
    std::string id;
    sdp_parsed_buffer_t *descriptor = nullptr; // owned

    ~zb_browse_sdp() { sdp_parsed_buffer__delete(descriptor); }
};

namespace zb {

// Device key: the name folded to lower case, so that the map's order is the case-insensitive
// name order and one comparison rule serves adds, removes and lookups.
std::string fold_name(std::string_view name);

using DeviceMap = std::map<std::string, std::unique_ptr<zb_browse_device>, std::less<>>;

} // namespace zb

struct zb_browse_network {
    zb_browse_t *context = nullptr;
    const zb_browse_config_t *config = nullptr;
    zb_browse_types_t supported_types = 0;
    zb_browse_node_changed_fn *node_changed_cb = nullptr;
    zb_browse_network_changed_fn *network_changed_cb = nullptr;

    zb::DeviceMap devices;
    // Devices by index, rebuilt after a change on the first indexed read.
    mutable std::vector<zb_browse_device *> device_index;
    mutable bool device_index_valid = true;

    std::vector<std::unique_ptr<zb_browse_sdp>> sdps; // insertion order

    unsigned reporting = 0; // depth of node callbacks running

    const zb_browse_adhoc_actions_t *adhoc_actions = nullptr;
    void *adhoc = nullptr;
};

namespace zb {

// The entry of types for a network index (the local host for any index past the networks).
zb_browse_types_t &types_for_network(const zb_browse_network *tree, zb_interface_browse_types_t &t,
                                     uint32_t network);
void recompute_all(zb_interface_browse_types_t &t);
uint32_t networks_for_type(const zb_interface_browse_types_t &t, zb_browse_types_t types);
zb_browse_types_t types_on_network(const zb_interface_browse_types_t &t, uint32_t n);

void report(zb_browse_network *tree, const zb_node_t &node, zb_node_change_t change);
void report_device(zb_browse_network *tree, zb_browse_device *device, zb_node_change_t change);
void report_channel(zb_browse_network *tree, zb_browse_channel *channel, zb_node_change_t change);
void report_label(zb_browse_network *tree, zb_browse_label *label, zb_node_change_t change);

inline void set_flag(bool *flag)
{
    if (flag)
        *flag = true;
}

zb_browse_device *find_device(const zb_browse_network *tree, std::string_view name);
// A name read no further than one character past the longest name.
inline std::string_view strnlen_view(const char *name)
{
    return std::string_view(name, strnlen(name, TARVO_NAME_LENGTH));
}
// Finds the device or creates it (not yet reported); KVO_ERR_INVALIDPARAMETER for a name longer
// than 31 characters.
kvo_error_t get_device(zb_browse_network *tree, const char *name, zb_browse_device **device, bool *created);
// Removes the device from the tree, reports it REMOVED and frees it with its channels and labels.
void delete_device(zb_browse_network *tree, zb_browse_device *device);
bool device_is_empty(const zb_browse_device *device);

// SDP sessions for the sub-browsers: a removal that may be silent (a stop), and the replacement
// of the session stored under old_id and origin by sdp under a new id whatever the versions (a
// sender's new description). Both as zb_browse_network_remove_sdp_on_network and
// zb_browse_network_add_sdp_on_network otherwise; the replacement adds sdp when no session is
// stored under old_id.
kvo_error_t remove_sdp(zb_browse_network *tree, sdp_source_t source, const char *id,
                       const tarvo_sdp_stream_id_t *stream_id, bool *network_changed, bool notify);
kvo_error_t replace_sdp(zb_browse_network *tree, sdp_source_t source, const char *old_id, uint32_t origin,
                        const char *id, sdp_parsed_buffer_t *sdp, bool *network_changed);

} // namespace zb

#endif
