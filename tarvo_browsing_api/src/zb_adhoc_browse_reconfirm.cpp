// Reconfirming the PTR records behind tree nodes, and the tree's hooks into the browser.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "kvo_cursor.h"
#include "zb_adhoc_browse_internal.h"

using namespace zb_adhoc;

namespace {

// Avahi's library has no reconfirmation and warns on every call: asked once, then a no-op.
std::atomic<bool> g_no_reconfirm{false};

// Appends one DNS wire-format label, a length byte and then the text: "local" becomes 5 followed
// by its five letters. Empty text is refused because a zero length byte ends a name, and 63 is the
// longest label DNS allows. Dots in the text need no escaping, since the length marks where the
// label ends.
bool put_label(kvo_cursor_t *c, const char *text)
{
    const size_t n = std::strlen(text);
    return n > 0 && n <= 63 && kvo_cursor_put_u8(c, static_cast<uint8_t>(n)) &&
           kvo_cursor_put_bytes(c, text, n);
}

// Rebuilds the advertised instance name of a channel or label, the reverse of the split done when
// the advert was resolved. Both kinds are adverts of table row 1.
kvo_error_t reconfirm_child(zb_adhoc_browse *b, uint32_t network, const char *name, const char *device)
{
    char instance[64];
    const int n = std::snprintf(instance, sizeof instance, "%s@%s", name, device);
    // snprintf returns the length it wanted, so 64 or more means the name was cut. A cut name
    // would point at a different record; the 63 characters that fit are also the limit of
    // put_label.
    if (n < 0 || static_cast<size_t>(n) >= sizeof instance)
        return KVO_ERR_INVALIDPARAMETER;
    return reconfirm_instance(b, interface_index_of_network(b, network), 1, instance);
}

// The networks (and the local host) on which types holds a bit.
template <typename F>
kvo_error_t for_each_network(const zb_adhoc_browse *b, F &&f)
{
    // The bound is inclusive because the index after the last interface stands for the local host.
    // With two interfaces n runs over 0 and 1, and reaches 2 only when config.localhost is set.
    for (uint32_t n = 0; n <= b->config.num_interface_indexes; ++n) {
        if (n == b->config.num_interface_indexes && !b->config.localhost)
            break;
        // The first failure ends the walk and is returned, so later networks are not visited. A
        // callback skips a network by returning success.
        const kvo_error_t rc = f(n);
        if (rc != KVO_SUCCESS)
            return rc;
    }
    return KVO_SUCCESS;
}

// A label is advertised as "label@device", and the device name is reached through the channel that
// owns the label.
kvo_error_t label_reconfirm(zb_adhoc_browse *b, zb_browse_label_t *label)
{
    zb_browse_channel_t *channel = zb_browse_label_get_channel(label);
    const char *device = zb_browse_device_get_name(zb_browse_channel_get_device(channel));
    return for_each_network(b, [&](uint32_t n) -> kvo_error_t {
        if (!zb_browse_label_get_browse_types_on_network(label, n))
            return KVO_SUCCESS;
        return reconfirm_child(b, n, zb_browse_label_get_name(label), device);
    });
}

kvo_error_t channel_reconfirm(zb_adhoc_browse *b, zb_browse_channel_t *channel, bool children)
{
    const char *device = zb_browse_device_get_name(zb_browse_channel_get_device(channel));
    kvo_error_t rc = for_each_network(b, [&](uint32_t n) -> kvo_error_t {
        // A channel can be known on a network without its own advert there, so the media channel
        // bit is tested and not just any bit.
        if (!(zb_browse_channel_get_browse_types_on_network(channel, n) & ZB_BROWSE_TYPE_MEDIA_CHANNEL))
            return KVO_SUCCESS;
        return reconfirm_child(b, n, zb_browse_channel_get_canonical_name(channel), device);
    });
    // Labels follow only when the channel's own records went through, and the loop stops at the
    // first one that fails.
    for (unsigned i = 0; rc == KVO_SUCCESS && children && i < zb_browse_channel_get_num_labels(channel); ++i)
        rc = label_reconfirm(b, zb_browse_channel_label_at_index(channel, i));
    return rc;
}

kvo_error_t device_reconfirm(zb_adhoc_browse *b, zb_browse_device_t *device, zb_browse_types_t browse_types,
                             bool children)
{
    // Row 1 is left out because channel adverts are named "channel@device", not by the device name
    // alone; channel_reconfirm handles them.
    static const uint32_t order[] = {0, 2, 3, 4, 5}; // media, conmon, safe, upgrade, via
    const char *name = zb_browse_device_get_name(device);
    kvo_error_t rc = for_each_network(b, [&](uint32_t n) -> kvo_error_t {
        zb_browse_types_t types = zb_browse_device_get_browse_types_on_network(device, n);
        // A zero filter means no restriction. Otherwise only types both requested and present
        // remain: present 0x5 with filter 0x4 leaves 0x4, so just row 2 is reconfirmed.
        if (browse_types)
            types &= browse_types;
        for (uint32_t row : order) {
            if (!(types & (1u << row)))
                continue;
            const kvo_error_t r = reconfirm_instance(b, interface_index_of_network(b, n), row, name);
            if (r != KVO_SUCCESS)
                return r;
        }
        return KVO_SUCCESS;
    });
    // The type filter does not reach the children: with children set, every channel is visited
    // along with its labels.
    for (unsigned i = 0; rc == KVO_SUCCESS && children && i < zb_browse_device_get_num_channels(device); ++i)
        rc = channel_reconfirm(b, zb_browse_device_channel_at_index(device, i), true);
    return rc;
}

// Entries are matched by position, so their order must follow the fields of
// zb_browse_adhoc_actions_t. The adhoc argument is the browser that wire_tree registered, which
// makes the casts valid. The lambdas capture nothing and so convert to plain function pointers.
const zb_browse_adhoc_actions_t kTreeActions = {
    [](void *adhoc, zb_browse_device_t *device, zb_browse_types_t types, bool children) {
        return zb_adhoc_browse_device_reconfirm(static_cast<zb_adhoc_browse *>(adhoc), device, types,
                                                children);
    },
    [](void *adhoc, zb_browse_device_t *device, zb_browse_types_t types) {
        return zb_adhoc_browse_device_reresolve(static_cast<zb_adhoc_browse *>(adhoc), device, types);
    },
    [](void *adhoc, zb_browse_device_t *device) {
        return zb_adhoc_browse_device_get_resolves_inprogress(static_cast<zb_adhoc_browse *>(adhoc), device);
    },
    [](void *adhoc, zb_browse_channel_t *channel, bool children) {
        return zb_adhoc_browse_channel_reconfirm(static_cast<zb_adhoc_browse *>(adhoc), channel, children);
    },
    [](void *adhoc, zb_browse_label_t *label) {
        return zb_adhoc_browse_label_reconfirm(static_cast<zb_adhoc_browse *>(adhoc), label);
    },
};

} // namespace

namespace zb_adhoc {

// Asks the DNS-SD daemon to check that a PTR record still holds; a record found stale is then
// reported lost through the normal browse. The row must be a valid index into ZB_INDEX_INFOS.
kvo_error_t reconfirm_instance(zb_adhoc_browse *b, uint32_t intf, uint32_t row, const char *instance)
{
    // DNS-SD reads interface 0 as any interface, so a network without a known index is refused
    // instead of widening the request.
    if (intf == 0)
        return KVO_ERR_INVALIDSTATE;
    const zb_index_info_t &info = ZB_INDEX_INFOS[row];
    const char *proto = info.is_tcp ? "_tcp" : "_udp";
    // The PTR record lives at the service type's name and points at the instance.
    char owner[64];
    std::snprintf(owner, sizeof owner, "%s.%s.local.", info.service_base, proto);
    uint8_t rdata[256];
    kvo_cursor_t c;
    kvo_cursor_init_write(&c, rdata, sizeof rdata);
    // The library takes the owner as text but the record data in wire format, closed by a zero
    // byte. For "dev1" in row 0 that is 5 + 14 + 5 + 6 + 1 = 31 bytes.
    if (!put_label(&c, instance) || !put_label(&c, info.service_base) || !put_label(&c, proto) ||
        !put_label(&c, "local") || !kvo_cursor_put_u8(&c, 0))
        return KVO_ERR_INVALIDPARAMETER;
    kvo_log(log_of(b), KVO_LOGLEVEL_DEBUG, "%s: reconfirming PTR '%s'->'%s.%s.%s.%s.'\n", __func__, owner,
            instance, info.service_base, proto, "local");
    // Tested after the name is built, so a bad name is still an error when reconfirmation is
    // unavailable.
    if (g_no_reconfirm.load())
        return KVO_SUCCESS;
    const DNSServiceErrorType err =
        DNSServiceReconfirmRecord(0, intf, owner, kDNSServiceType_PTR, kDNSServiceClass_IN,
                                  static_cast<uint16_t>(kvo_cursor_position(&c)), rdata);
    if (err == kDNSServiceErr_Unsupported) {
        // exchange returns the old value, so the notice is logged once per process, even with
        // several browsers. Success is returned so that walks over networks and children carry on.
        if (!g_no_reconfirm.exchange(true))
            kvo_log(log_of(b), KVO_LOGLEVEL_NOTICE,
                    "%s: DNS-SD library cannot reconfirm records - not asking again\n", __func__);
        return KVO_SUCCESS;
    }
    return err == kDNSServiceErr_NoError ? KVO_SUCCESS : KVO_ERR_DNSSDFAIL;
}

// Switching off clears the actions and the browser pointer together, so the tree is not left with
// a callback whose context is gone.
void wire_tree(zb_adhoc_browse *b, bool on)
{
    zb_browse_network_set_adhoc_actions(b->tree, on ? &kTreeActions : nullptr, on ? b : nullptr);
}

} // namespace zb_adhoc

// Public entry, also used by the tree's hooks. Null arguments are rejected here because the
// internal functions use both pointers unchecked. Passing 0 as browse_types selects every device
// type present.
kvo_error_t zb_adhoc_browse_device_reconfirm(zb_adhoc_browse_t *browse, zb_browse_device_t *device,
                                             zb_browse_types_t browse_types, bool reconfirm_children)
{
    if (!browse || !device)
        return KVO_ERR_INVALIDPARAMETER;
    return device_reconfirm(browse, device, browse_types, reconfirm_children);
}

kvo_error_t zb_adhoc_browse_channel_reconfirm(zb_adhoc_browse_t *browse, zb_browse_channel_t *channel,
                                              bool reconfirm_children)
{
    if (!browse || !channel)
        return KVO_ERR_INVALIDPARAMETER;
    return channel_reconfirm(browse, channel, reconfirm_children);
}

kvo_error_t zb_adhoc_browse_label_reconfirm(zb_adhoc_browse_t *browse, zb_browse_label_t *label)
{
    if (!browse || !label)
        return KVO_ERR_INVALIDPARAMETER;
    return label_reconfirm(browse, label);
}
