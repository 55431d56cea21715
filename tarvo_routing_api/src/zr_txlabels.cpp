// The device's tx label table, the channel names built on it, and the label and rename requests.
#include <algorithm>
#include <new>

#include "zrcp_label.h"
#include "zr_private.h"
#include "zr_tx_util.h"

namespace {

// Maps tx label ids to channels and turns label edits into requests to the device. The table
// d->tx_labels is indexed by id minus one, and an entry is in use while its tx pointer is set;
// owner changes go through zr_txlabel_set_inner, which keeps the in-use count and the first-label
// cache in step. The request functions check the arguments, look for name conflicts and then build
// a packet, mostly through send_relabel. They do not store a new assignment themselves: they mark
// the label component stale, which zr_device_update_txlabels requires before it queries the stale
// entries.
enum relabel_kind {
    AS_RENAME = 0,
    AS_ALIAS = 1
};

// Null counts as having no id. Zero is never a usable id, since ids index the device arrays as id
// - 1.
bool has_id(const zr_txchannel_t *c)
{
    return c && c->model.r.identity.id != 0;
}

// With num_txlabel at 32, id 32 gives tx_labels[31], while 0 and 33 give null. A null device or an
// absent table gives null too, so callers need a single test.
zr_txlabel_record *entry(const zr_device_t *d, uint16_t id)
{
    return d && d->tx_labels && id >= 1 && id <= d->num_txlabel ? &d->tx_labels[id - 1] : nullptr;
}

// An entry without a model reads as an empty name, so the result can go straight into a comparison
// or copy. It points into the model and follows later renames.
const char *label_name(const zr_txlabel_record &e)
{
    return e.model ? e.model->r.identity.configured_name : "";
}

// The name is copied, so the caller's text survives later table changes, but out->tx still points
// at the device's own channel.
void copy_out(const zr_txlabel_record &e, uint16_t id, zr_txlabel_t *out)
{
    out->tx = e.tx;
    out->id = id;
    zr_copy_name(out->name, label_name(e));
}

// The index of the channel in the device's array, or -1.
int channel_index(const zr_device_t *d, const zr_txchannel_t *c)
{
    const uint16_t id = c->model.r.identity.id;
    // A channel with id 3 is expected at tx[2]. The pointer comparison confirms it, and only when
    // that fails does the scan below run.
    if (id >= 1 && id <= d->num_tx && d->tx[id - 1] == c)
        return id - 1;
    for (uint16_t i = 0; i < d->num_tx; ++i) {
        if (d->tx[i] == c)
            return i;
    }
    return -1;
}

// Lowest owned label id per channel, rebuilt in one pass over the labels when anything changed.
const uint16_t *first_labels(zr_device_t *d)
{
    // Null means that there is no cache to read, either for want of channels or of memory;
    // zr_txchannel_get_name then falls back to the default name.
    if (!d->num_tx)
        return nullptr;
    if (!d->txside.first_label) {
        d->txside.first_label = new (std::nothrow) uint16_t[d->num_tx];
        if (!d->txside.first_label)
            return nullptr;
        // The new array holds indeterminate values, so it must go through the rebuild even if no
        // label has changed.
        d->txside.first_label_dirty = true;
    }
    if (d->txside.first_label_dirty) {
        // Zero marks a channel without labels, which is unambiguous because label ids start at 1.
        std::fill_n(d->txside.first_label, d->num_tx, uint16_t{0});
        // Going from the highest id down lets the lowest one win: if labels 7 and 3 share a
        // channel, its slot gets 7 first and then 3.
        for (uint16_t i = d->num_txlabel; i > 0; --i) {
            const zr_txlabel_record &e = d->tx_labels[i - 1];
            if (!e.tx)
                continue;
            // An owner that is not in the device's array gives -1 and has no slot to write.
            const int k = channel_index(d, e.tx);
            if (k >= 0)
                d->txside.first_label[k] = i;
        }
        d->txside.first_label_dirty = false;
    }
    return d->txside.first_label;
}

// The channel (if any) whose default name is `name`.
const zr_txchannel_t *canonical_owner(const zr_device_t *d, const char *name)
{
    for (uint16_t i = 0; i < d->num_tx; ++i) {
        const zr_txchannel_t *c = d->tx[i];
        // Channels with an empty default name are skipped, so they cannot be taken as owners of an
        // empty `name`.
        if (c && c->model.r.identity.default_name[0] &&
            tarvo_name_equals(c->model.r.identity.default_name, name))
            return c;
    }
    return nullptr;
}

// A name that is nobody's default passes; otherwise the error tells whether this channel or
// another one holds it. Needs a non-null c->device, which common_checks establishes first.
kvo_error_t canonical_check(const zr_txchannel_t *c, const char *name)
{
    const zr_txchannel_t *owner = canonical_owner(c->device, name);
    if (!owner)
        return KVO_SUCCESS;
    return owner == c ? kvo_error_t{ZR_ERR_LABEL_CANONICAL_THIS} : kvo_error_t{ZR_ERR_LABEL_CANONICAL_OTHER};
}

// Run this before any code that dereferences c->device. A null name passes, because
// zr_txchannel_set_name takes it as a wish for the default name; the callers that need a name
// refuse null themselves.
kvo_error_t common_checks(const zr_txchannel_t *c, const char *name)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    if (!has_id(c) || !c->device)
        return KVO_ERR_INVALIDSTATE;
    if (name && !tarvo_name_is_valid_channel_or_label_name(name))
        return KVO_ERR_INVALIDPARAMETER;
    return KVO_SUCCESS;
}

// Scans the table directly, so it works without the first-label cache and its allocation. c and
// its device must be non-null.
bool has_labels(const zr_txchannel_t *c)
{
    const zr_device_t *d = c->device;
    for (uint16_t i = 0; i < d->num_txlabel; ++i) {
        if (d->tx_labels[i].tx == c)
            return true;
    }
    return false;
}

// The label check: 0 when no label has the name (or it may move here), DONE when this channel
// has it, 338 when another channel has it and moving is not allowed.
kvo_error_t check_name_if_label(zr_txchannel_t *c, const char *name, zr_moveflag_t flags, uint16_t *label_id)
{
    // Cleared before the lookup, so a name that no label has leaves 0 for send_relabel to pass on.
    if (label_id)
        *label_id = 0;
    uint16_t id = 0;
    zr_txchannel_t *owner = zr_txlabels_channel_for_name(c->device, name, &id);
    if (!owner)
        return KVO_SUCCESS;
    // Written before the ownership tests, so the caller gets the id even when the result is DONE
    // or a conflict.
    if (label_id)
        *label_id = id;
    // DONE is non-zero: adding a label and setting a name return it without sending, while
    // zr_txchannel_replace_txlabel carries on.
    if (owner == c)
        return KVO_ERR_DONE;
    if (!(flags & ZR_MOVEFLAG_MOVE))
        return ZR_ERR_LABEL_EXISTS_OTHER;
    if (owner->model.r.identity.media_type == c->model.r.identity.media_type)
        zr_txchannel_mark_stale_component_with_event(owner);
    return KVO_SUCCESS;
}

// A null name removes the label for an alias and asks for the default name for a rename. The
// caller must already have checked the channel, its device and the name.
kvo_error_t send_relabel(zr_txchannel_t *c, const char *name, uint16_t label_id, zr_device_response_fn *fn,
                         tarvo_request_id_t *request_id, relabel_kind kind)
{
    zr_device_t *d = c->device;
    // Both branches hand over this same step, so the local state ends up alike whichever packet
    // form is used.
    const auto after_send = [c, d, kind] {
        // The old labels go only once the rename is on its way: a failed send keeps them.
        if (kind == AS_RENAME)
            zr_txlabels_clear_labels_for_channel(d, c);
        zr_txchannel_mark_stale_component_with_event(c);
        zr_device_mark_component_and_children_stale(d, ZR_DEVICE_COMPONENT_TXLABELS, MARK_STALE__DEFAULT);
    };
    // On a media-capable device every relabel, alias or rename, is a media relabel naming the
    // channel, whatever its media type.
    if (zr_device_is_media_supported(d)) {
        // This form addresses the channel by media id and type. label_id and kind do not reach the
        // packet, but kind still decides whether after_send clears the channel's labels.
        const uint16_t media_id = c->model.r.identity.media_id;
        const auto media = static_cast<zrcp_media_type_t>(c->model.r.identity.media_type);
        return zr_tx_send_request(
            d, fn, request_id, ZRCP_OP_TX_media_relabel, ZR_DEVICE_CODE_NULL,
            [media_id, media, name](zgcp_packet_buf_t *p) -> kvo_error_t {
                if (!zgcp_static_array_msg_init(p, 1, ZRCP_MEDIA_LABEL_SIZE) ||
                    !zrcp_resource_label_alloc_entry(p, media_id, media, name))
                    return KVO_ERR_NOMEMORY;
                return KVO_SUCCESS;
            },
            after_send);
    }
    // The alias packets below carry a channel id but no media type, so they can only stand for
    // audio channels.
    if (c->model.r.identity.media_type != TARVO_MEDIA__AUDIO)
        return KVO_ERR_INVALIDDATA;
    // Channel 0 without a name is the removal form. Removing label 5 from channel 2 sends label 5
    // with channel 0, while renaming channel 2 to its default keeps channel 2 and sends no name.
    const uint16_t chan = (kind == AS_ALIAS && !name) ? 0 : c->model.r.identity.id;
    const zgcp_opcode_t opcode =
        kind == AS_ALIAS ? ZRCP_OP_TX_alias_configure : ZRCP_OP_TX_alias_configure_channel;
    return zr_tx_send_request(
        d, fn, request_id, opcode, ZR_DEVICE_CODE_NULL,
        [label_id, chan, name](zgcp_packet_buf_t *p) -> kvo_error_t {
            if (!zgcp_array_msg_buffer_init(p, 1, ZRCP_TX_ALIAS_SIZE) ||
                !zrcp_tx_aliases_alloc_with_label(p, label_id, chan, name))
                return KVO_ERR_NOMEMORY;
            return KVO_SUCCESS;
        },
        after_send);
}

} // namespace

// A channel assigns the entry and null frees it. With a channel, a null or empty name changes only
// the owner and keeps the stored name.
kvo_error_t zr_txlabel_set_inner(zr_device_t *d, uint16_t label_id, zr_txchannel_t *channel, const char *name,
                                 zr_track_changes_t *changes)
{
    zr_txlabel_record *e = entry(d, label_id);
    // The model is required as well, since both branches below write through it.
    if (!e || !e->model)
        return KVO_ERR_RANGE;
    bool changed = false;
    if (channel) {
        // Tested before the first write, so a refused name leaves the entry and the count as they
        // were.
        if (name && *name && !tarvo_name_is_valid_channel_or_label_name(name))
            return KVO_ERR_INVALIDPARAMETER;
        // The count follows the owner: a free entry that gets one is a label more.
        if (!e->tx)
            d->txside.labels_in_use++;
        // e->tx and e->model->channel describe the same owner and must change together.
        if (e->tx != channel) {
            e->tx = channel;
            e->model->channel = &channel->model;
            changed = true;
        }
        if (name && *name && !tarvo_name_equals(e->model->r.identity.configured_name, name)) {
            zr_copy_name(e->model->r.identity.configured_name, name);
            changed = true;
        }
    } else if (e->tx) {
        // Both links and the name are cleared together. An entry that is already free skips this
        // branch and reports no change.
        e->tx = nullptr;
        e->model->channel = nullptr;
        zrm_txlabel_clear_name(e->model);
        // Keeps the count from dropping below zero.
        if (d->txside.labels_in_use)
            d->txside.labels_in_use--;
        changed = true;
    }
    // The cache is only flagged here and rebuilt on the next name lookup, so a run of label
    // changes costs one rebuild.
    if (changed)
        d->txside.first_label_dirty = true;
    // Without a tracker the entry's stale flag keeps its value, as when a channel's labels are
    // cleared after a rename.
    if (!changes)
        return KVO_SUCCESS;
    if (changed)
        changes->changes = true;
    // With stale_state false the entry becomes fresh. With it true, a changed entry becomes stale
    // and an unchanged one keeps its flag.
    e->stale = changes->stale_state ? (changed || e->stale) : false;
    return KVO_SUCCESS;
}

kvo_error_t zr_txlabel_set(zr_device_t *d, uint16_t label_id, uint16_t channel_id, const char *name,
                           zr_track_changes_t *changes)
{
    // If the channel lookup gives null, the label is freed rather than the call refused.
    return zr_txlabel_set_inner(d, label_id, zr_device__txchannel_with_global_id(d, channel_id), name,
                                changes);
}

// Reports NOTFOUND for an entry that is already free, where zr_txlabel_set_inner would return
// success.
kvo_error_t zr_txlabel_delete(zr_device_t *d, uint16_t label_id, zr_track_changes_t *changes)
{
    zr_txlabel_record *e = entry(d, label_id);
    if (!e)
        return KVO_ERR_RANGE;
    if (!e->tx)
        return KVO_ERR_NOTFOUND;
    return zr_txlabel_set_inner(d, label_id, nullptr, nullptr, changes);
}

void zr_txlabels_clear_labels_for_channel(zr_device_t *d, zr_txchannel_t *channel)
{
    if (!d || !channel)
        return;
    // Freeing an entry does not move the others, so the index stays valid while labels are
    // cleared.
    for (uint16_t i = 0; i < d->num_txlabel; ++i) {
        if (d->tx_labels[i].tx == channel)
            zr_txlabel_set_inner(d, static_cast<uint16_t>(i + 1), nullptr, nullptr, nullptr);
    }
}

// True only if some entry went from fresh to stale, so a second call in a row returns false. A
// null device gives false.
bool zr_txlabels_mark_stale_inner(zr_device_t *d)
{
    bool any = false;
    for (uint16_t i = 0; d && i < d->num_txlabel; ++i) {
        if (!d->tx_labels[i].stale) {
            d->tx_labels[i].stale = true;
            any = true;
        }
    }
    return any;
}

// Adding an id leaves its stale flag set; the flag is cleared when the entry is set with a tracker
// whose stale_state is false. True means that at least one id was added.
bool zr_txlabels__add_stale_ids(zr_device_t *d, zgcp_packet_buf_t *packet, uint16_t from)
{
    bool any = false;
    // A `from` of 0 starts at id 1. The test for 0 ends the loop when num_txlabel is 65535, where
    // the increment wraps to 0 and would otherwise start over.
    for (uint16_t id = from ? from : 1; id <= d->num_txlabel && id != 0; ++id) {
        if (!d->tx_labels[id - 1].stale)
            continue;
        // A full range list asks for the rest in a later update.
        if (!zrcp_query_range_add_id(packet, id))
            break;
        any = true;
    }
    return any;
}

extern "C" {

// `count` is the room on entry and the total in use on return. With five labels and room for
// three, three are copied and count becomes 5; null `labels` only counts. A null device has zero
// labels.
kvo_error_t zr_txlabels_get(const zr_device_t *d, uint16_t *count, zr_txlabel_t *labels)
{
    if (!count)
        return KVO_ERR_INVALIDPARAMETER;
    const uint16_t room = labels ? *count : 0;
    uint16_t n = 0;
    for (uint16_t i = 0; d && i < d->num_txlabel; ++i) {
        if (!d->tx_labels[i].tx)
            continue;
        if (n < room)
            copy_out(d->tx_labels[i], static_cast<uint16_t>(i + 1), &labels[n]);
        n++;
    }
    *count = n;
    return KVO_SUCCESS;
}

// Follows the same count rule as zr_txlabels_get. A null channel must be refused, because
// comparing owners with null would match the free entries.
kvo_error_t zr_txlabels_get_for_channel(const zr_txchannel_t *c, uint16_t *count, zr_txlabel_t *labels)
{
    if (!c || !count)
        return KVO_ERR_INVALIDPARAMETER;
    const zr_device_t *d = c->device;
    const uint16_t room = labels ? *count : 0;
    uint16_t n = 0;
    for (uint16_t i = 0; d && i < d->num_txlabel; ++i) {
        if (d->tx_labels[i].tx != c)
            continue;
        if (n < room)
            copy_out(d->tx_labels[i], static_cast<uint16_t>(i + 1), &labels[n]);
        n++;
    }
    *count = n;
    return KVO_SUCCESS;
}

// RANGE means that the id has no entry, NOTFOUND that the entry is free. `label` may be null to
// test only whether the label exists.
kvo_error_t zr_txlabel_get_by_id(const zr_device_t *d, uint16_t label_id, zr_txlabel_t *label)
{
    const zr_txlabel_record *e = entry(d, label_id);
    if (!e)
        return KVO_ERR_RANGE;
    if (!e->tx)
        return KVO_ERR_NOTFOUND;
    if (label)
        copy_out(*e, label_id, label);
    return KVO_SUCCESS;
}

uint16_t zr_txlabels_id_for_name(const zr_device_t *d, const char *name)
{
    // Stays 0 when nothing matches, which no real label id can be.
    uint16_t id = 0;
    zr_txlabels_channel_for_name(d, name, &id);
    return id;
}

// Free entries are skipped whatever name they hold, and if several labels match, the lowest id
// wins.
zr_txchannel_t *zr_txlabels_channel_for_name(const zr_device_t *d, const char *name, uint16_t *label_id)
{
    if (label_id)
        *label_id = 0;
    if (!d || !name)
        return nullptr;
    for (uint16_t i = 0; i < d->num_txlabel; ++i) {
        const zr_txlabel_record &e = d->tx_labels[i];
        if (e.tx && tarvo_name_equals(label_name(e), name)) {
            if (label_id)
                *label_id = static_cast<uint16_t>(i + 1);
            return e.tx;
        }
    }
    return nullptr;
}

// Returns the running count kept by zr_txlabel_set_inner, so an owner changed by other means would
// make it wrong.
uint16_t zr_txlabels_get_count(const zr_device_t *d)
{
    return d ? d->txside.labels_in_use : 0;
}

kvo_error_t zr_txlabel_mark_stale(zr_device_t *d, uint16_t label_id)
{
    zr_txlabel_record *e = entry(d, label_id);
    if (!e)
        return KVO_ERR_RANGE;
    // An entry that is already stale raises no second change event.
    if (!e->stale) {
        e->stale = true;
        zr_device_mark_component_stale_inner(d, ZR_DEVICE_COMPONENT_TXLABELS, MARK_STALE__DEFAULT);
        zr_device_fire_changes(d, ZR_DEVICE_CHANGE_FLAG_STALE);
    }
    return KVO_SUCCESS;
}

// May allocate or rebuild the first-label cache, so it can write to the device although the
// channel is const. The result points into stored names, or is null if there is no name at all.
const char *zr_txchannel_get_name(const zr_txchannel_t *c)
{
    if (!c)
        return nullptr;
    zr_device_t *d = c->device;
    const zrm_resource_identity_t &id = c->model.r.identity;
    // Without media support, the label with the lowest id names the channel. If it has none, the
    // default name is used and configured_name is not consulted.
    if (d && !zr_device_is_media_supported(d) && d->tx_labels) {
        const uint16_t *first = first_labels(d);
        const int k = first ? channel_index(d, c) : -1;
        if (k >= 0 && first[k])
            return label_name(d->tx_labels[first[k] - 1]);
    } else if (id.configured_name[0]) {
        return id.configured_name;
    }
    return id.default_name[0] ? id.default_name : nullptr;
}

const char *zr_txchannel_get_default_name(const zr_txchannel_t *c)
{
    return c && c->model.r.identity.default_name[0] ? c->model.r.identity.default_name : nullptr;
}

kvo_error_t zr_txchannel_get_txlabels(const zr_txchannel_t *c, uint16_t *count, zr_txlabel_t *labels)
{
    if (!c)
        return KVO_ERR_INVALIDPARAMETER;
    // The lookup by channel would accept a channel without an id; this entry point refuses it.
    if (!has_id(c))
        return KVO_ERR_INVALIDSTATE;
    return zr_txlabels_get_for_channel(c, count, labels);
}

kvo_error_t zr_txchannel_add_txlabel(zr_txchannel_t *c, zr_device_response_fn *fn,
                                     tarvo_request_id_t *request_id, const char *name, zr_moveflag_t flags)
{
    // Cleared before the checks, so an early return cannot leave an old request id with the
    // caller.
    if (request_id)
        *request_id = nullptr;
    if (kvo_error_t err = common_checks(c, name))
        return err;
    if (!name)
        return KVO_ERR_INVALIDPARAMETER;
    if (kvo_error_t err = canonical_check(c, name))
        return err;
    // Stays 0 for a new name. If label 4 on another channel is to move here, it becomes 4 and the
    // request reuses that label.
    uint16_t label_id = 0;
    if (kvo_error_t err = check_name_if_label(c, name, flags, &label_id))
        return err;
    return send_relabel(c, name, label_id, fn, request_id, AS_ALIAS);
}

kvo_error_t zr_txchannel_replace_txlabel(zr_txchannel_t *c, zr_device_response_fn *fn,
                                         tarvo_request_id_t *request_id, const char *old_name,
                                         const char *new_name, zr_moveflag_t flags)
{
    if (request_id)
        *request_id = nullptr;
    if (kvo_error_t err = common_checks(c, new_name))
        return err;
    if (!old_name || !new_name)
        return KVO_ERR_INVALIDPARAMETER;
    // The old name must be a label of this very channel; its id goes into the request, so the new
    // name takes over that label.
    uint16_t old_id = 0;
    if (zr_txlabels_channel_for_name(c->device, old_name, &old_id) != c)
        return KVO_ERR_NOTFOUND;
    if (kvo_error_t err = canonical_check(c, new_name))
        return err;
    // Only a conflict stops the request. DONE, meaning that the channel already has the new name,
    // is let through.
    if (check_name_if_label(c, new_name, flags, nullptr) == ZR_ERR_LABEL_EXISTS_OTHER)
        return ZR_ERR_LABEL_EXISTS_OTHER;
    return send_relabel(c, new_name, old_id, fn, request_id, AS_RENAME);
}

kvo_error_t zr_txchannel_remove_txlabel(zr_txchannel_t *c, zr_device_response_fn *fn,
                                        tarvo_request_id_t *request_id, const char *name)
{
    if (request_id)
        *request_id = nullptr;
    if (kvo_error_t err = common_checks(c, name))
        return err;
    if (!name)
        return KVO_ERR_INVALIDPARAMETER;
    // Comes before the name lookup, so a channel without labels gives DONE rather than NOTFOUND.
    if (!has_labels(c))
        return KVO_ERR_DONE;
    if (kvo_error_t err = canonical_check(c, name))
        return err;
    uint16_t id = 0;
    if (zr_txlabels_channel_for_name(c->device, name, &id) != c)
        return KVO_ERR_NOTFOUND;
    // A null name with AS_ALIAS is what makes this a removal.
    return send_relabel(c, nullptr, id, fn, request_id, AS_ALIAS);
}

kvo_error_t zr_txchannel_set_name(zr_txchannel_t *c, zr_device_response_fn *fn,
                                  tarvo_request_id_t *request_id, const char *name)
{
    if (request_id)
        *request_id = nullptr;
    if (kvo_error_t err = common_checks(c, name))
        return err;
    zr_device_t *d = c->device;
    // Stays null when `name` is the channel's own default, so setting the default name by its text
    // sends the same request as passing null.
    const char *send_name = nullptr;
    uint16_t label_id = 0;
    if (name) {
        zr_devices__log(d->devices, KVO_LOGLEVEL_INFO, "%s: renaming %d to %s\n", __func__,
                        c->model.r.identity.media_id, name);
        const zr_txchannel_t *owner = canonical_owner(d, name);
        if (owner && owner != c)
            return ZR_ERR_LABEL_CANONICAL_OTHER;
        if (!owner) {
            // A rename passes the move flag itself, so a label with this name on another channel
            // does not block it.
            if (kvo_error_t err = check_name_if_label(c, name, ZR_MOVEFLAG_MOVE, &label_id))
                return err;
            send_name = name;
        }
    } else {
        zr_devices__log(d->devices, KVO_LOGLEVEL_INFO, "%s: renaming %d to default value\n", __func__,
                        c->model.r.identity.media_id);
        if (!has_labels(c))
            return KVO_ERR_DONE;
    }
    return send_relabel(c, send_name, label_id, fn, request_id, AS_RENAME);
}

// Builds the removal form directly: channel 0, no name, and the label id to pick the entry. The
// local entry is not freed here; the label component is marked stale after sending.
kvo_error_t zr_device_remove_txlabel_with_id(zr_device_t *d, zr_device_response_fn *fn,
                                             tarvo_request_id_t *request_id, uint16_t label_id)
{
    return zr_tx_send_request(
        d, fn, request_id, ZRCP_OP_TX_alias_configure, ZR_DEVICE_CODE_NULL,
        [label_id](zgcp_packet_buf_t *p) -> kvo_error_t {
            if (!zgcp_array_msg_buffer_init(p, 1, ZRCP_TX_ALIAS_SIZE) ||
                !zrcp_tx_aliases_alloc_with_label(p, label_id, 0, nullptr))
                return KVO_ERR_NOMEMORY;
            return KVO_SUCCESS;
        },
        [d] {
            zr_device_mark_component_and_children_stale(d, ZR_DEVICE_COMPONENT_TXLABELS, MARK_STALE__DEFAULT);
        });
}

kvo_error_t zr_device_update_txlabels(zr_device_t *d, zr_device_response_fn *fn,
                                      tarvo_request_id_t *request_id)
{
    if (request_id)
        *request_id = nullptr;
    if (!d)
        return KVO_ERR_INVALIDPARAMETER;
    // Success can mean that nothing was sent. request_id is then null and `fn` is not called from
    // here, so a caller must not wait for it.
    if (!d->stale[ZR_DEVICE_COMPONENT_TXLABELS])
        return KVO_SUCCESS;
    uint16_t first = 0;
    // Stops at the first stale entry. Without channels the loop does not run, and the component is
    // cleared without a query.
    for (uint16_t i = 0; d->num_tx && i < d->num_txlabel && !first; ++i) {
        if (d->tx_labels[i].stale)
            first = static_cast<uint16_t>(i + 1);
    }
    if (!first) {
        zr_device_clear_component_stale(d, ZR_DEVICE_COMPONENT_TXLABELS);
        return KVO_SUCCESS;
    }
    // The query starts at the first stale id. Nothing is marked after sending, so the entries stay
    // stale until their values are set.
    return zr_tx_send_request(
        d, fn, request_id, ZRCP_OP_TX_alias_query, ZR_DEVICE_CODE_NULL,
        [d, first](zgcp_packet_buf_t *p) -> kvo_error_t {
            if (!zrcp_query_range_init(p))
                return KVO_ERR_NOMEMORY;
            zr_txlabels__add_stale_ids(d, p, first);
            return KVO_SUCCESS;
        },
        [] {});
}

} // extern "C"
