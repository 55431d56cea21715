// Change events (collected while a response is handled, delivered once) and stale marks with
// their propagation to channels, labels and display groups.
#include "zr_private.h"

namespace {

// zr_device_component_to_string indexes this table straight with the component value and checks
// only against ZR_DEVICE_COMPONENT_COUNT, so the entries must keep the enum's order and match that
// count.
const char *const kComponentNames[] = {"TXCHANNELS", "RXCHANNELS", "TXLABELS",      "TXFLOWS",
                                       "RXFLOWS",    "PROPERTIES", "DISPLAY_GROUPS"};
// The same rule holds here for change indexes and ZR_DEVICE_CHANGE_INDEX_COUNT.
const char *const kChangeNames[] = {"TXCHANNELS",
                                    "RXCHANNELS",
                                    "TXLABELS",
                                    "TXFLOWS",
                                    "RXFLOWS",
                                    "PROPERTIES",
                                    "DISPLAY_GROUPS",
                                    "NAME",
                                    "STATE",
                                    "STALE",
                                    "STATUS",
                                    "ADDRESSES",
                                    "RXFLOW_ERROR_FLAGS",
                                    "RXFLOW_EARLY_PACKETS",
                                    "RXFLOW_LATE_PACKETS",
                                    "RXFLOW_DROPPED_PACKETS",
                                    "RXFLOW_OUT_OF_ORDER_PACKETS",
                                    "RXFLOW_MAX_LATENCY"};

// Gate of both marking functions: a refused component is neither marked nor reported. The state
// test lets QUERYING through, so handle_router_query can mark everything as soon as build_model
// has set the model and before it moves to QUERIED.
bool may_mark(const zr_device_t *d, zr_device_component_t c)
{
    if (d->state < ZR_DEVICE_STATE_INTERNAL_QUERYING || !d->model)
        return false;
    switch (c) {
    case ZR_DEVICE_COMPONENT_TXCHANNELS:
    case ZR_DEVICE_COMPONENT_TXLABELS:
    case ZR_DEVICE_COMPONENT_TXFLOWS:
        // Labels and flows hang on the channel count of their side. With num_tx 0 and num_rx 8, a
        // mark on TXLABELS is dropped while one on RXFLOWS is taken.
        return d->num_tx > 0;
    case ZR_DEVICE_COMPONENT_RXCHANNELS:
    case ZR_DEVICE_COMPONENT_RXFLOWS:
        return d->num_rx > 0;
    case ZR_DEVICE_COMPONENT_DISPLAYGROUPS:
        return d->num_display_groups > 0;
    case ZR_DEVICE_COMPONENT_PROPERTIES:
        return true;
    default:
        return false;
    }
}

// MARK_STALE__DEFAULT raises the event in every case. Other options stay silent unless the devices
// object asks for callbacks on manual events, so even MARK_STALE__NO_EVENTS can lead to one.
void raise_stale(zr_device_t *d, zr_device_mark_stale_flags_t options)
{
    if (options == MARK_STALE__DEFAULT || zr_devices_get_fire_callbacks_on_manual_events(d->devices))
        zr_device_fire_changes(d, ZR_DEVICE_CHANGE_FLAG_STALE);
}

// For arrays of pointers, where empty slots are skipped. True means at least one item went from
// fresh to stale, so repeating the call at once gives false and the caller raises no second event.
template <class T>
bool mark_children(T *const *items, unsigned n)
{
    bool any = false;
    for (unsigned i = 0; i < n; ++i) {
        if (items[i] && !items[i]->stale) {
            items[i]->stale = true;
            any = true;
        }
    }
    return any;
}

// The counterpart for records stored by value, where there is no empty slot to test for.
template <class T>
bool mark_array(T *items, unsigned n)
{
    bool any = false;
    for (unsigned i = 0; i < n; ++i) {
        if (!items[i].stale) {
            items[i].stale = true;
            any = true;
        }
    }
    return any;
}

bool mark_children_of(zr_device_t *d, zr_device_component_t c)
{
    switch (c) {
    case ZR_DEVICE_COMPONENT_TXCHANNELS:
        return mark_children(d->tx, d->num_tx);
    case ZR_DEVICE_COMPONENT_RXCHANNELS:
        return mark_children(d->rx, d->num_rx);
    case ZR_DEVICE_COMPONENT_TXLABELS:
        return mark_array(d->tx_labels, d->num_txlabel);
    case ZR_DEVICE_COMPONENT_DISPLAYGROUPS:
        return mark_array(d->display_groups, d->num_display_groups);
    // Flows and properties have no marks per item here, so for them only the component's own mark
    // counts.
    default:
        return false;
    }
}

} // namespace

// Calls must not nest: a second begin would wipe the flags gathered since the first.
void zr_device__begin_processing(zr_device_t *device)
{
    device->dynamic.processing = true;
    device->dynamic.changes = 0;
}

void zr_device__end_processing(zr_device_t *device)
{
    // The flag is dropped and the gathered changes are taken before the callback runs. A change
    // fired from inside the callback is then delivered at once instead of being stored or lost.
    device->dynamic.processing = false;
    const zr_device_change_flags_t changes = device->dynamic.changes;
    device->dynamic.changes = 0;
    if (!changes)
        return;
    // One callback at most is called, and `changed` wins over `media_changed`. Gathered flags no
    // longer carry a media type, hence TARVO_MEDIA__ALL.
    if (device->changed)
        device->changed(device, changes);
    else if (device->media_changed)
        device->media_changed(device, TARVO_MEDIA__ALL, changes);
}

extern "C" {

const char *zr_device_component_to_string(zr_device_component_t component)
{
    // The cast turns a negative value into a large one, so a single comparison covers both ends of
    // the range.
    return static_cast<unsigned>(component) < ZR_DEVICE_COMPONENT_COUNT ? kComponentNames[component]
                                                                        : "UNKNOWN";
}

const char *zr_device_change_index_to_string(unsigned index)
{
    return index < ZR_DEVICE_CHANGE_INDEX_COUNT ? kChangeNames[index] : "UNKNOWN";
}

bool zr_device_is_component_stale(const zr_device_t *device, zr_device_component_t component)
{
    return device && static_cast<unsigned>(component) < ZR_DEVICE_COMPONENT_COUNT && device->stale[component];
}

void zr_device_mark_component_stale(zr_device_t *device, zr_device_component_t component)
{
    zr_device_mark_component_and_children_stale(device, component, MARK_STALE__NO_EVENTS);
}

// Leans on the enum order: any component numbered at or above ZR_DEVICE_COMPONENT_DISPLAYGROUPS is
// left out.
void zr_device_mark_all_components_stale(zr_device_t *device)
{
    // Display groups are refreshed only by their own query.
    for (unsigned c = 0; c < ZR_DEVICE_COMPONENT_DISPLAYGROUPS; ++c)
        zr_device_mark_component_stale(device, static_cast<zr_device_component_t>(c));
}

void zr_device_mark_component_and_children_stale(zr_device_t *device, zr_device_component_t component,
                                                 zr_device_mark_stale_flags_t options)
{
    if (!device || static_cast<unsigned>(component) >= ZR_DEVICE_COMPONENT_COUNT ||
        !may_mark(device, component))
        return;
    // Channels, labels and groups get their own marks only on an ACTIVE device; before that the
    // component's mark stands alone.
    const bool active = device->state == ZR_DEVICE_STATE_INTERNAL_ACTIVE;
    // A fresh component raises one event, whatever its children were.
    if (!device->stale[component]) {
        device->stale[component] = true;
        if (active)
            mark_children_of(device, component);
        raise_stale(device, options);
        return;
    }
    // With the component already stale, an event is due only if some child was fresh, such as one
    // label refreshed since the last mark.
    if (active && mark_children_of(device, component))
        raise_stale(device, options);
}

// Marks the component alone and leaves its children as they are; a component that is already stale
// raises nothing.
void zr_device_mark_component_stale_inner(zr_device_t *device, zr_device_component_t component,
                                          zr_device_mark_stale_flags_t options)
{
    if (!device || static_cast<unsigned>(component) >= ZR_DEVICE_COMPONENT_COUNT ||
        !may_mark(device, component) || device->stale[component])
        return;
    device->stale[component] = true;
    raise_stale(device, options);
}

// Clears the component's mark but not those of its children. The event does not depend on any mark
// option.
void zr_device_clear_component_stale(zr_device_t *device, zr_device_component_t component)
{
    if (!device || static_cast<unsigned>(component) >= ZR_DEVICE_COMPONENT_COUNT || !device->stale[component])
        return;
    device->stale[component] = false;
    zr_device_fire_changes(device, ZR_DEVICE_CHANGE_FLAG_STALE);
}

void zr_device_fire_changes(zr_device_t *device, zr_device_change_flags_t flags)
{
    zr_device_fire_media_changes(device, TARVO_MEDIA__ALL, flags);
}

void zr_device_fire_media_changes(zr_device_t *device, tarvo_media_type_t media_type,
                                  zr_device_change_flags_t flags)
{
    if (!device || !flags)
        return;
    // While a response is handled, flags are only merged: STALE fired seven times reaches the
    // callback once, from zr_device__end_processing.
    if (device->dynamic.processing) {
        device->dynamic.changes |= flags;
        return;
    }
    if (device->changed)
        device->changed(device, flags);
    else if (device->media_changed)
        device->media_changed(device, media_type, flags);
}

} // extern "C"
