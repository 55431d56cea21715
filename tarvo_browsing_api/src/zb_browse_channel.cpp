// Channels and labels of the result tree's devices.
#include <algorithm>
#include <cstring>
#include <new>

#include "zb_browse_internal.h"

using namespace zb;

namespace {

using ChannelList = std::vector<std::unique_ptr<zb_browse_channel>>;
using LabelList = std::vector<std::unique_ptr<zb_browse_label>>;

// Binary search for the first channel whose id is not below id, so device->channels must stay in
// ascending id order. With ids 1, 2, 5 a search for 3 lands on 5, which is also where 3 would be
// inserted. The result may be end() or a different channel, so callers compare before they use it.
ChannelList::iterator channel_position(zb_browse_device *device, uint16_t id)
{
    return std::lower_bound(
        device->channels.begin(), device->channels.end(), id,
        [](const std::unique_ptr<zb_browse_channel> &c, uint16_t v) { return c->id < v; });
}

// The same search over labels, in the byte order of string_view comparison: "Mic" sorts before
// "mic" and the two are separate labels. Whatever inserts into channel->labels has to keep this
// order, or later searches miss entries.
LabelList::iterator label_position(zb_browse_channel *channel, std::string_view name)
{
    return std::lower_bound(channel->labels.begin(), channel->labels.end(), name,
                            [](const std::unique_ptr<zb_browse_label> &l, std::string_view v) {
                                return std::string_view(l->name) < v;
                            });
}

// Several channels may share a name, and a channel may have a label equal to its canonical name,
// so the entry is picked by channel and kind as well as by name. Erasing by key would drop the
// others too. Nothing happens when no entry fits.
void unindex_name(zb_browse_device *device, std::string_view name, const zb_browse_channel *channel,
                  bool label)
{
    auto [first, last] = device->names.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (it->second.channel == channel && it->second.label == label) {
            // The erased iterator can't be advanced, so the loop ends here.
            device->names.erase(it);
            return;
        }
    }
}

// The first match in id order, a channel's canonical name before its labels.
const NameRef *lookup_name(const zb_browse_device *device, std::string_view name, uint32_t kinds)
{
    // The index gives equal names in no useful order, so the whole range is scanned. If "A" is a
    // label of channel 2 and the canonical name of channel 5, asking for both kinds yields channel
    // 2, and asking for canonical names alone yields channel 5. The pointer refers into the index
    // and dies when that entry is erased.
    const NameRef *best = nullptr;
    auto [first, last] = device->names.equal_range(name);
    for (auto it = first; it != last; ++it) {
        const NameRef &ref = it->second;
        if (!(kinds & (ref.label ? ZB_BROWSE_TXNAME_TYPE_LABEL : ZB_BROWSE_TXNAME_TYPE_CANONICAL)))
            continue;
        if (!best || ref.channel->id < best->channel->id ||
            (ref.channel->id == best->channel->id && best->label && !ref.label))
            best = &ref;
    }
    return best;
}

// Reads the summary in all_types, so recompute_all must have run after a per-network entry
// changed. The canonical name doesn't count: a named channel with no types and no labels is empty.
bool channel_is_empty(const zb_browse_channel *channel)
{
    return channel->types.all_types == 0 && channel->labels.empty();
}

void set_formats(zb_browse_channel *channel, const tarvo_formats_t &formats)
{
    // legacy_encodings is derived from formats and handed out by the encoding accessors, so the
    // two are replaced together. Assigning formats elsewhere would leave the old encodings in
    // place.
    channel->formats = formats;
    tarvo_formats_get_legacy_encodings(&channel->formats, &channel->legacy_encodings);
}

// Finds channel id or creates it in its place (not yet reported).
zb_browse_channel *get_channel(zb_browse_device *device, uint16_t id, const tarvo_formats_t &formats,
                               bool *created)
{
    // pos serves both as the match and as the insertion point, and stays valid because the list
    // isn't touched until the insert.
    const auto pos = channel_position(device, id);
    if (pos != device->channels.end() && (*pos)->id == id) {
        *created = false;
        return pos->get();
    }
    // The record is completed before it enters the list, so an allocation failure up to and
    // including the insert frees it and leaves the device's channels as they were. A fresh channel
    // has no types or labels and therefore counts as empty until the caller adds one.
    auto channel = std::make_unique<zb_browse_channel>();
    channel->parent = device;
    channel->id = id;
    channel->labels.reserve(1);
    set_formats(channel.get(), formats);
    zb_browse_channel *raw = channel.get();
    device->channels.insert(pos, std::move(channel));
    *created = true;
    return raw;
}

// Removes a channel, reports it REMOVED and frees it with its labels (not reported).
void delete_channel(zb_browse_network *tree, zb_browse_channel *channel)
{
    zb_browse_device *device = channel->parent;
    const auto pos = channel_position(device, channel->id);
    // Comparing the pointer as well as the position makes sure that this very record is removed,
    // not another one found at its id.
    if (pos == device->channels.end() || pos->get() != channel)
        return;
    // The moved-from slot holds null, and channel_position reads the id through the slots, so the
    // slot is erased before anything can search the list again.
    std::unique_ptr<zb_browse_channel> owned = std::move(*pos);
    device->channels.erase(pos);
    // An empty canonical name is not put in the index, so there is nothing to take out.
    if (owned->canonical_name[0])
        unindex_name(device, owned->canonical_name, owned.get(), false);
    for (const auto &l : owned->labels)
        unindex_name(device, l->name, owned.get(), true);
    // By now the channel is out of the list and the index, while owned keeps it alive for the
    // callback. Its parent and labels can still be read there; after the return the pointer is
    // dead.
    report_channel(tree, owned.get(), ZB_NODE_CHANGE_REMOVED);
}

// After a failed or emptying change: drops the channel and then the device when left empty.
void prune(zb_browse_network *tree, zb_browse_device *device, zb_browse_channel *channel,
           bool *network_changed)
{
    // channel may be null when just the device is in question. After this step the caller's
    // channel pointer may dangle, and after the next one the device pointer may too, so callers
    // return without using them.
    if (channel && channel_is_empty(channel)) {
        delete_channel(tree, channel);
        set_flag(network_changed);
    }
    // Tested after the channel, because losing its last channel can be what empties the device.
    if (device_is_empty(device)) {
        delete_device(tree, device);
        set_flag(network_changed);
    }
}

kvo_error_t check_add(zb_browse_network *tree, const char *device_name, const char *name,
                      const tarvo_formats_t *formats)
{
    if (!tree || !device_name || !name || !formats)
        return KVO_ERR_INVALIDPARAMETER;
    // A node callback is still running further up the stack. Changing the tree now could free the
    // node being reported, so the add is refused.
    if (tree->reporting)
        return KVO_ERR_INVALIDSTATE;
    if (!(tree->supported_types & ZB_BROWSE_TYPE_MEDIA_CHANNEL))
        return KVO_ERR_NOTSUPPORTED;
    return KVO_SUCCESS;
}

// The device and channel for an add, each reported ADDED when created here.
kvo_error_t device_and_channel(zb_browse_network *tree, const char *device_name, uint16_t id,
                               const tarvo_formats_t &formats, bool *network_changed,
                               zb_browse_device **device, zb_browse_channel **channel, bool *channel_created)
{
    bool created = false;
    // A failure here has nothing to undo in this function; the error goes straight to the caller.
    const kvo_error_t rc = get_device(tree, device_name, device, &created);
    if (rc != KVO_SUCCESS)
        return rc;
    if (created) {
        set_flag(network_changed);
        // The device is reported before its channel exists, so listeners hear of a parent ahead of
        // its children.
        report_device(tree, *device, ZB_NODE_CHANGE_ADDED);
    }
    try {
        *channel = get_channel(*device, id, formats, channel_created);
    } catch (const std::bad_alloc &) {
        // get_channel left no channel behind, hence the null. A device made for this add is empty
        // and goes again, with a REMOVED to match its ADDED; one that holds other content stays.
        prune(tree, *device, nullptr, network_changed);
        return KVO_ERR_NOMEMORY;
    }
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

kvo_error_t zb_browse_network_add_media_channel_on_network(zb_browse_network_t *tree, uint32_t network,
                                                           const char *device_name, const char *channel_name,
                                                           uint16_t id, const tarvo_formats_t *formats,
                                                           bool *network_changed)
{
    kvo_error_t rc = check_add(tree, device_name, channel_name, formats);
    if (rc != KVO_SUCCESS)
        return rc;
    try {
        zb_browse_device *device = nullptr;
        zb_browse_channel *channel = nullptr;
        bool created = false;
        rc =
            device_and_channel(tree, device_name, id, *formats, network_changed, &device, &channel, &created);
        if (rc != KVO_SUCCESS)
            return rc;
        // entry refers into channel->types, so writing it changes the channel directly, but
        // all_types follows only after recompute_all.
        zb_browse_types_t &entry = types_for_network(tree, channel->types, network);
        const bool new_type = !(entry & ZB_BROWSE_TYPE_MEDIA_CHANNEL);
        // A channel created just now already took these formats in get_channel, so they don't
        // count as a change.
        const bool new_formats = !created && !tarvo_formats_equals(&channel->formats, formats);
        // Only a channel that existed before can get here, as a new one has no type set yet. A
        // repeated add therefore causes no report and leaves the caller's flag as it was.
        if (!new_type && !new_formats)
            return KVO_SUCCESS;
        if (new_type) {
            // A channel name that is too long is cut to TARVO_NAME_LENGTH - 1 bytes, where the
            // label add refuses it. The cut form is what gets compared, stored and indexed.
            const std::string_view next(channel_name, strnlen(channel_name, TARVO_NAME_LENGTH - 1));
            if (next != channel->canonical_name) {
                // Adding the new index entry is the step that can run out of memory, so it comes
                // first: if it throws, the old name and its entry are both still in place.
                if (!next.empty())
                    device->names.emplace(std::string(next), NameRef{channel, false});
                // Needs the old text, so it must run before the buffer is cleared.
                if (channel->canonical_name[0])
                    unindex_name(device, channel->canonical_name, channel, false);
                // Clearing the whole buffer removes the tail of a longer old name and supplies the
                // terminator, since next is at least one byte shorter than the buffer.
                std::memset(channel->canonical_name, 0, sizeof channel->canonical_name);
                std::memcpy(channel->canonical_name, next.data(), next.size());
            }
            entry |= ZB_BROWSE_TYPE_MEDIA_CHANNEL;
            recompute_all(channel->types);
        }
        if (new_formats)
            set_formats(channel, *formats);
        set_flag(network_changed);
        // An existing channel that becomes known on a further network is reported MODIFIED, not
        // ADDED.
        report_channel(tree, channel, created ? ZB_NODE_CHANGE_ADDED : ZB_NODE_CHANGE_MODIFIED);
        return KVO_SUCCESS;
    } catch (const std::bad_alloc &) {
        return KVO_ERR_NOMEMORY;
    }
}

kvo_error_t zb_browse_network_add_media_label_on_network(zb_browse_network_t *tree, uint32_t network,
                                                         const char *device_name, const char *label_name,
                                                         uint16_t id, const tarvo_formats_t *formats,
                                                         bool *network_changed)
{
    kvo_error_t rc = check_add(tree, device_name, label_name, formats);
    if (rc != KVO_SUCCESS)
        return rc;
    // Reading one byte past the longest permitted name is enough to tell a name that fits (len
    // below TARVO_NAME_LENGTH) from one that doesn't, without scanning the rest.
    const size_t len = strnlen(label_name, TARVO_NAME_LENGTH);
    const std::string_view name(label_name, len);
    // Declared outside the try block so that the handler can prune what was created before the
    // failure.
    zb_browse_device *device = nullptr;
    zb_browse_channel *channel = nullptr;
    try {
        bool channel_created = false;
        rc = device_and_channel(tree, device_name, id, *formats, network_changed, &device, &channel,
                                &channel_created);
        if (rc != KVO_SUCCESS)
            return rc;
        if (channel_created) {
            set_flag(network_changed);
            // The channel is announced before the label that belongs to it.
            report_channel(tree, channel, ZB_NODE_CHANGE_ADDED);
        } else if (!tarvo_formats_equals(&channel->formats, formats)) {
            // Formats belong to the channel, not the label, so adding a label with other formats
            // changes them for the canonical name and the other labels too.
            set_formats(channel, *formats);
            set_flag(network_changed);
            report_channel(tree, channel, ZB_NODE_CHANGE_MODIFIED);
        }
        // Refused only now, as a label that failed to be made: a channel and device made for it
        // go again, each reported.
        if (len >= TARVO_NAME_LENGTH) {
            prune(tree, device, channel, network_changed);
            return KVO_ERR_INVALIDPARAMETER;
        }
        auto pos = label_position(channel, name);
        bool label_created = false;
        if (pos == channel->labels.end() || std::string_view((*pos)->name) != name) {
            auto label = std::make_unique<zb_browse_label>();
            label->parent = channel;
            std::memcpy(label->name, label_name, len);
            // The reserve below may move the list and invalidate pos, so the place is kept as an
            // offset. Adding "B" to "A", "C" gives offset 1 and the order A, B, C.
            const size_t at = static_cast<size_t>(pos - channel->labels.begin());
            channel->labels.reserve(channel->labels.size() + 1);
            // What can fail is done first: the label is built, the room reserved and the index
            // entry added. The insert then needs no allocation, so the index can't name a label
            // that the list lacks.
            device->names.emplace(std::string(name), NameRef{channel, true});
            pos = channel->labels.insert(channel->labels.begin() + static_cast<std::ptrdiff_t>(at),
                                         std::move(label));
            label_created = true;
        }
        zb_browse_label *label = pos->get();
        zb_browse_types_t &entry = types_for_network(tree, label->types, network);
        // A new label has no types, so this return is for a repeated add; a change of formats has
        // already been reported above.
        if (entry & ZB_BROWSE_TYPE_MEDIA_CHANNEL)
            return KVO_SUCCESS;
        entry |= ZB_BROWSE_TYPE_MEDIA_CHANNEL;
        recompute_all(label->types);
        set_flag(network_changed);
        report_label(tree, label, label_created ? ZB_NODE_CHANGE_ADDED : ZB_NODE_CHANGE_MODIFIED);
        return KVO_SUCCESS;
    } catch (const std::bad_alloc &) {
        // device is null if the failure came before one was found or made. channel may still be
        // null, which prune accepts, and a channel that has types or labels survives.
        if (device)
            prune(tree, device, channel, network_changed);
        return KVO_ERR_NOMEMORY;
    }
}

kvo_error_t zb_browse_network_remove_media_channel_or_label_on_network(zb_browse_network_t *tree,
                                                                       uint32_t network,
                                                                       const char *device_name,
                                                                       const char *name,
                                                                       bool *network_changed)
{
    if (!tree || !device_name || !name)
        return KVO_ERR_INVALIDPARAMETER;
    if (tree->reporting)
        return KVO_ERR_INVALIDSTATE;
    zb_browse_device *device = find_device(tree, strnlen_view(device_name));
    if (!device)
        return ZB_ERR_DEVICE_NOT_FOUND;
    // Canonical names and labels share one lookup, so a name used on several channels resolves to
    // the lowest id, and the remove acts on that one match.
    const NameRef *ref = lookup_name(device, strnlen_view(name),
                                     ZB_BROWSE_TXNAME_TYPE_CANONICAL | ZB_BROWSE_TXNAME_TYPE_LABEL);
    if (!ref)
        return ZB_ERR_CHANNEL_NOT_FOUND;
    // Copied out because ref points into the index, whose entry may be erased further down.
    zb_browse_channel *channel = ref->channel;
    if (!ref->label) {
        zb_browse_types_t &entry = types_for_network(tree, channel->types, network);
        entry &= ~ZB_BROWSE_TYPE_MEDIA_CHANNEL;
        // The emptiness test reads all_types, so it must be refreshed first.
        recompute_all(channel->types);
        set_flag(network_changed);
        // prune sends its own REMOVED report, so MODIFIED is for a channel that stays because of
        // another network or its labels. After prune the channel may be freed.
        if (channel_is_empty(channel))
            prune(tree, device, channel, network_changed);
        else
            report_channel(tree, channel, ZB_NODE_CHANGE_MODIFIED);
        return KVO_SUCCESS;
    }
    const std::string_view label_name = strnlen_view(name);
    // The index names the owning channel but not the label record, so the record is searched for
    // in the channel's sorted list.
    const auto l = label_position(channel, label_name);
    if (l == channel->labels.end() || std::string_view((*l)->name) != label_name)
        return ZB_ERR_CHANNEL_NOT_FOUND;
    zb_browse_label *label = l->get();
    zb_browse_types_t &entry = types_for_network(tree, label->types, network);
    entry &= ~ZB_BROWSE_TYPE_MEDIA_CHANNEL;
    recompute_all(label->types);
    set_flag(network_changed);
    // The label stays while another network entry still has a type: known on networks 0 and 1, it
    // survives a removal on 0 and goes with the one on 1.
    if (label->types.all_types)
        return KVO_SUCCESS;
    unindex_name(device, label_name, channel, true);
    // Held here so that the callback gets a live label which can no longer be found in its
    // channel.
    std::unique_ptr<zb_browse_label> owned = std::move(*l);
    channel->labels.erase(l);
    report_label(tree, owned.get(), ZB_NODE_CHANGE_REMOVED);
    // The label's parent pointer leads to the channel that prune may free, so the label is
    // released first.
    owned.reset();
    prune(tree, device, channel, network_changed);
    return KVO_SUCCESS;
}

unsigned zb_browse_device_get_num_channels(const zb_browse_device_t *device)
{
    return device ? static_cast<unsigned>(device->channels.size()) : 0;
}

// i is a position in ascending id order, not an id: with ids 3 and 7, index 1 is channel 7. Adding
// or removing a channel shifts the positions after it.
zb_browse_channel_t *zb_browse_device_channel_at_index(const zb_browse_device_t *device, unsigned i)
{
    if (!device || i >= device->channels.size())
        return nullptr;
    return device->channels[i].get();
}

// txname_type is a mask of name kinds. A label match returns the channel that owns the label, and
// a mask with neither kind finds nothing.
zb_browse_channel_t *zb_browse_device_channel_with_name(const zb_browse_device_t *device, const char *name,
                                                        uint32_t txname_type)
{
    if (!device || !name)
        return nullptr;
    const NameRef *ref = lookup_name(device, strnlen_view(name), txname_type);
    return ref ? ref->channel : nullptr;
}

// The channel and label accessors from here on read through their argument without a null check,
// unlike the device accessors, so callers must pass a live node.
zb_browse_device_t *zb_browse_channel_get_device(const zb_browse_channel_t *channel)
{
    return channel->parent;
}

// Points into the record, where a later add can overwrite the text. It is an empty string for a
// channel known just by its labels.
const char *zb_browse_channel_get_canonical_name(const zb_browse_channel_t *channel)
{
    return channel->canonical_name;
}

uint16_t zb_browse_channel_get_id(const zb_browse_channel_t *channel)
{
    return channel->id;
}

const tarvo_formats_t *zb_browse_channel_get_formats(const zb_browse_channel_t *channel)
{
    return &channel->formats;
}

tarvo_samplerate_t zb_browse_channel_get_sample_rate(const zb_browse_channel_t *channel)
{
    return channel->formats.samplerate;
}

uint16_t zb_browse_channel_get_num_encodings(const zb_browse_channel_t *channel)
{
    return channel->legacy_encodings.n;
}

tarvo_encoding_t zb_browse_channel_encoding_at_index(const zb_browse_channel_t *channel, unsigned i)
{
    // Both limits apply: the count held in the list and a fixed 8 entries. An index beyond either
    // gives 0.
    if (i >= channel->legacy_encodings.n || i >= 8)
        return 0;
    return channel->legacy_encodings.encodings[i];
}

unsigned zb_browse_channel_get_num_labels(const zb_browse_channel_t *channel)
{
    return static_cast<unsigned>(channel->labels.size());
}

zb_browse_label_t *zb_browse_channel_label_at_index(const zb_browse_channel_t *channel, unsigned i)
{
    if (i >= channel->labels.size())
        return nullptr;
    return channel->labels[i].get();
}

zb_browse_types_t zb_browse_channel_get_browse_types(const zb_browse_channel_t *channel)
{
    return channel->types.all_types;
}

zb_browse_types_t zb_browse_channel_get_browse_types_on_network(const zb_browse_channel_t *channel,
                                                                uint32_t n)
{
    return types_on_network(channel->types, n);
}

zb_browse_types_t zb_browse_channel_get_browse_types_on_localhost(const zb_browse_channel_t *channel)
{
    return channel->types.localhost_types;
}

uint32_t zb_browse_channel_get_networks_for_browse_type(const zb_browse_channel_t *channel,
                                                        zb_browse_types_t types)
{
    return networks_for_type(channel->types, types);
}

void *zb_browse_channel_get_context(const zb_browse_channel_t *channel)
{
    return channel->context;
}

// The pointer is stored as given; removing the channel doesn't free what it points to, so that is
// up to whoever set it.
void zb_browse_channel_set_context(zb_browse_channel_t *channel, void *context)
{
    channel->context = context;
}

kvo_error_t zb_browse_channel_reconfirm(zb_browse_channel_t *channel, bool reconfirm_children)
{
    // The tree can't reconfirm by itself. It passes the request to the action table set on the
    // network, with adhoc as that table's own argument, and a missing table or entry means
    // KVO_ERR_NOTSUPPORTED.
    const zb_browse_network *tree = channel->parent->parent;
    if (!tree->adhoc_actions || !tree->adhoc_actions->channel_reconfirm)
        return KVO_ERR_NOTSUPPORTED;
    return tree->adhoc_actions->channel_reconfirm(tree->adhoc, channel, reconfirm_children);
}

zb_browse_channel_t *zb_browse_label_get_channel(const zb_browse_label_t *label)
{
    return label->parent;
}

const char *zb_browse_label_get_name(const zb_browse_label_t *label)
{
    return label->name;
}

zb_browse_types_t zb_browse_label_get_browse_types(const zb_browse_label_t *label)
{
    return label->types.all_types;
}

zb_browse_types_t zb_browse_label_get_browse_types_on_network(const zb_browse_label_t *label, uint32_t n)
{
    return types_on_network(label->types, n);
}

zb_browse_types_t zb_browse_label_get_browse_types_on_localhost(const zb_browse_label_t *label)
{
    return label->types.localhost_types;
}

uint32_t zb_browse_label_get_networks_for_browse_type(const zb_browse_label_t *label, zb_browse_types_t types)
{
    return networks_for_type(label->types, types);
}

void *zb_browse_label_get_context(const zb_browse_label_t *label)
{
    return label->context;
}

void zb_browse_label_set_context(zb_browse_label_t *label, void *context)
{
    label->context = context;
}

kvo_error_t zb_browse_label_reconfirm(zb_browse_label_t *label)
{
    // Climbs from label to channel to device to network, so the label must still be attached to a
    // live tree.
    const zb_browse_network *tree = label->parent->parent->parent;
    if (!tree->adhoc_actions || !tree->adhoc_actions->label_reconfirm)
        return KVO_ERR_NOTSUPPORTED;
    return tree->adhoc_actions->label_reconfirm(tree->adhoc, label);
}

} // extern "C"
