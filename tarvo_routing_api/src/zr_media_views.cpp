// Media views: a device's channels and stale marks per media type, the media accessors of
// channels, and the transmit audio delay of the audio view.
#include <cstddef>

#include "zr_rx.h"

namespace {

// Must match the order in which the device's tx and rx arrays group their channels, since
// first_index adds up the counts of the types standing before the wanted one.
constexpr tarvo_media_type_t kOrder[ZR_DEVICE_NUM_MEDIA_VIEWS] = {TARVO_MEDIA__AUDIO, TARVO_MEDIA__VIDEO,
                                                                  TARVO_MEDIA__ANCIL};

bool has_model(const zr_device_t *d)
{
    // The state test relies on enum order: QUERYING and anything after it passes. Counts and
    // channel lists are therefore available before the device is ACTIVE, unlike the lookups
    // guarded by active().
    return d && d->model && d->state >= ZR_DEVICE_STATE_INTERNAL_QUERYING;
}

bool active(const zr_device_t *d)
{
    return d && d->model && d->state == ZR_DEVICE_STATE_INTERNAL_ACTIVE;
}

uint16_t count_of(const zr_device_t *d, tarvo_media_type_t type, bool tx)
{
    if (!has_model(d))
        return 0;
    // The number comes from the routing model and not from the device's channel arrays, which is
    // why channel_by_id also checks its index against num_tx or num_rx.
    return tx ? zrm_tx_num_media_channels(d->model->tx, type) : zrm_rx_num_media_channels(d->model->rx, type);
}

// Index of the type's first channel in the device's array: the types stand in the order audio,
// video, ancillary.
unsigned first_index(const zr_device_t *d, tarvo_media_type_t type, bool tx)
{
    // With 64 audio and 2 video channels, audio starts at 0, video at 64 and ancillary at 66. A
    // type that is not in kOrder never breaks the loop and gets the sum of all three.
    unsigned first = 0;
    for (tarvo_media_type_t t : kOrder) {
        if (t == type)
            break;
        first += count_of(d, t, tx);
    }
    return first;
}

// Channel has to agree with tx: zr_txchannel_t for true, zr_rxchannel_t for false. The cast
// through void pointers hides a mismatch from the compiler, so the public wrappers fix the
// pairing. *out is written only on success.
template <class Channel>
kvo_error_t channel_by_id(const zr_media_device_t *view, uint16_t id, Channel **out, bool tx)
{
    if (!view || !view->device || !out)
        return KVO_ERR_INVALIDPARAMETER;
    const zr_device_t *d = view->device;
    if (!active(d))
        return KVO_ERR_INVALIDSTATE;
    const uint16_t n = count_of(d, view->media_type, tx);
    // Ids are 1-based and count within the view's media type, not across the whole device.
    if (id == 0 || id > n)
        return KVO_ERR_INVALIDPARAMETER;
    if (!zr_device_is_media_type_supported(d, view->media_type))
        return KVO_ERR_NOTFOUND;
    // For video channel 2 on a device with 64 audio channels this is 64 + 2 - 1 = 65.
    const unsigned at = first_index(d, view->media_type, tx) + id - 1;
    const unsigned total = tx ? d->num_tx : d->num_rx;
    if (at >= total)
        return KVO_ERR_NOTFOUND;
    auto *c = static_cast<Channel *>(tx ? static_cast<void *>(d->tx[at]) : static_cast<void *>(d->rx[at]));
    const zrm_resource_identity_t &ident = c->model.r.identity;
    // The position is computed, so the channel found there must confirm its own type and id. If
    // the array is laid out differently from the model's counts, the lookup fails instead of
    // returning another channel.
    if (ident.media_type != view->media_type || ident.media_id != id)
        return KVO_ERR_NOTFOUND;
    *out = c;
    return KVO_SUCCESS;
}

template <class Channel>
kvo_error_t get_channels(const zr_media_device_t *view, uint16_t *count, Channel *const **channels, bool tx)
{
    if (!view || !view->device)
        return KVO_ERR_INVALIDPARAMETER;
    if (!has_model(view->device))
        return KVO_ERR_INVALIDSTATE;
    const uint16_t n = count_of(view->device, view->media_type, tx);
    // Stored before the array is looked up, so the caller can have the count even when the call
    // then returns an error, for example on a device that is still being queried.
    if (count)
        *count = n;
    if (!channels)
        return KVO_SUCCESS;
    *channels = nullptr;
    // No channels of this type is a success with a null array.
    if (!n)
        return KVO_SUCCESS;
    // Looking up channel 1 applies the ACTIVE, support and identity checks to the start of the
    // run. Only that channel is checked; the others are taken to follow it.
    Channel *first = nullptr;
    if (kvo_error_t err = channel_by_id(view, 1, &first, tx))
        return err;
    Channel *const *base = reinterpret_cast<Channel *const *>(tx ? static_cast<void *>(view->device->tx)
                                                                 : static_cast<void *>(view->device->rx));
    *channels = base + first_index(view->device, view->media_type, tx);
    return KVO_SUCCESS;
}

bool is_view_component(zr_device_component_t c)
{
    // These are the components that can be marked through a view. Others, such as properties and
    // display groups, are ignored by zr_media_device_mark_component_stale.
    switch (c) {
    case ZR_DEVICE_COMPONENT_TXCHANNELS:
    case ZR_DEVICE_COMPONENT_RXCHANNELS:
    case ZR_DEVICE_COMPONENT_TXLABELS:
    case ZR_DEVICE_COMPONENT_TXFLOWS:
    case ZR_DEVICE_COMPONENT_RXFLOWS:
        return true;
    default:
        return false;
    }
}

// Whether the device may have this component marked yet: it has records of that side.
bool may_mark(const zr_device_t *d, zr_device_component_t c)
{
    if (!has_model(d))
        return false;
    // Flows follow the channels of their side: rx flows need rx channels. Whatever remains after
    // this test is on the tx side, labels included.
    if (c == ZR_DEVICE_COMPONENT_RXCHANNELS || c == ZR_DEVICE_COMPONENT_RXFLOWS)
        return d->num_rx > 0;
    return d->num_tx > 0;
}

kvo_error_t delay_of(const zr_media_device_t *view, uint32_t *delay, bool max)
{
    if (!view || !view->device || !delay)
        return KVO_ERR_INVALIDPARAMETER;
    // The media type is checked before the state, so a video view gets NOTSUPPORTED even while the
    // device is not ACTIVE.
    if (view->media_type != TARVO_MEDIA__AUDIO)
        return KVO_ERR_NOTSUPPORTED;
    if (!active(view->device))
        return KVO_ERR_INVALIDSTATE;
    *delay = max ? view->device->properties.tx_audio_delay_max : view->device->properties.tx_audio_delay;
    return KVO_SUCCESS;
}

// The routing model's limits of the view's media type, when the device is ACTIVE.
const zrm_settings_t *limits_of(const zr_media_device_t *view)
{
    if (!view || !active(view->device))
        return nullptr;
    // Limits are indexed from audio, which takes entry 0. The subtraction is unsigned, so a type
    // below audio wraps to a large number and fails the range test on the next line.
    const unsigned i = static_cast<unsigned>(view->media_type) - TARVO_MEDIA__AUDIO;
    return i < ZRM_NUM_MEDIA_TYPES ? &view->device->model->limits.media[i] : nullptr;
}

// Whether the view's flows can be looked up; the error of the lookup otherwise.
kvo_error_t flow_lookup_state(const zr_media_device_t *view, bool tx, kvo_error_t no_view)
{
    // The error for a missing view is passed in, so each caller chooses what it reports.
    if (!view || !view->device)
        return no_view;
    const zr_device_t *d = view->device;
    if (!active(d))
        return KVO_ERR_INVALIDSTATE;
    (void)tx;
    return KVO_SUCCESS;
}

// Every channel of the device for TARVO_MEDIA__ALL, else those of the media type's view.
template <typename Channel>
kvo_error_t get_device_channels(zr_device_t *device, tarvo_media_type_t media_type, uint16_t *count,
                                Channel *const **channels, bool tx)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    if (media_type != TARVO_MEDIA__ALL) {
        const zr_media_device_t *view = zr_media_device_for_media_type(device, media_type);
        return view ? get_channels(view, count, channels, tx)
                    : static_cast<kvo_error_t>(KVO_ERR_NOTSUPPORTED);
    }
    if (!has_model(device))
        return KVO_ERR_INVALIDSTATE;
    const uint16_t n = tx ? device->num_tx : device->num_rx;
    if (count)
        *count = n;
    // *channels is set in both cases, to null when the device has no channels on this side.
    if (channels)
        *channels = n ? reinterpret_cast<Channel *const *>(tx ? static_cast<void *>(device->tx)
                                                              : static_cast<void *>(device->rx))
                      : nullptr;
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

// The view returned is a member of the device, so it lives exactly as long as the device and is
// not freed by the caller.
zr_media_device_t *zr_media_device_for_media_type(zr_device_t *device, tarvo_media_type_t media_type)
{
    if (!device)
        return nullptr;
    for (zr_media_device &v : device->media_device) {
        if (v.media_type == media_type)
            return &v;
    }
    return nullptr;
}

zr_device_t *zr_media_device_get_device(const zr_media_device_t *view)
{
    return view ? view->device : nullptr;
}

tarvo_media_type_t zr_media_device_get_media_type(const zr_media_device_t *view)
{
    return view ? view->media_type : TARVO_MEDIA__UNDEF;
}

uint16_t zr_media_device_num_txchannels(const zr_media_device_t *view)
{
    // Answers from the QUERYING state on; before that, or without a model, the count is 0.
    return view ? count_of(view->device, view->media_type, true) : 0;
}

uint16_t zr_media_device_num_rxchannels(const zr_media_device_t *view)
{
    return view ? count_of(view->device, view->media_type, false) : 0;
}

kvo_error_t zr_media_device_txchannel_by_id(const zr_media_device_t *view, uint16_t id,
                                            zr_txchannel_t **channel)
{
    // The true here selects the tx array and must stay paired with the zr_txchannel_t argument.
    return channel_by_id(view, id, channel, true);
}

kvo_error_t zr_media_device_rxchannel_by_id(const zr_media_device_t *view, uint16_t id,
                                            zr_rxchannel_t **channel)
{
    return channel_by_id(view, id, channel, false);
}

kvo_error_t zr_media_device_get_txchannels(const zr_media_device_t *view, uint16_t *count,
                                           zr_txchannel_t *const **channels)
{
    return get_channels(view, count, channels, true);
}

kvo_error_t zr_media_device_get_rxchannels(const zr_media_device_t *view, uint16_t *count,
                                           zr_rxchannel_t *const **channels)
{
    return get_channels(view, count, channels, false);
}

kvo_error_t zr_device_get_media_txchannels(zr_device_t *device, tarvo_media_type_t media_type,
                                           uint16_t *count, zr_txchannel_t *const **channels)
{
    return get_device_channels(device, media_type, count, channels, true);
}

kvo_error_t zr_device_get_media_rxchannels(zr_device_t *device, tarvo_media_type_t media_type,
                                           uint16_t *count, zr_rxchannel_t *const **channels)
{
    return get_device_channels(device, media_type, count, channels, false);
}

kvo_error_t zr_device_get_txchannels__all(zr_device_t *device, uint16_t *count,
                                          zr_txchannel_t *const **channels)
{
    return get_device_channels(device, TARVO_MEDIA__ALL, count, channels, true);
}

kvo_error_t zr_device_get_rxchannels__all(zr_device_t *device, uint16_t *count,
                                          zr_rxchannel_t *const **channels)
{
    return get_device_channels(device, TARVO_MEDIA__ALL, count, channels, false);
}

// Covers audio channels only. Callers that want video and ancillary channels as well use
// zr_device_get_txchannels__all.
kvo_error_t zr_device_get_txchannels(zr_device_t *device, uint16_t *count, zr_txchannel_t *const **channels)
{
    return get_device_channels(device, TARVO_MEDIA__AUDIO, count, channels, true);
}

// Audio only, like the tx counterpart.
kvo_error_t zr_device_get_rxchannels(zr_device_t *device, uint16_t *count, zr_rxchannel_t *const **channels)
{
    return get_device_channels(device, TARVO_MEDIA__AUDIO, count, channels, false);
}

const tarvo_media_format_t *zr_txchannel_get_media_format(const zr_txchannel_t *channel)
{
    return channel ? zrm_txchannel_get_media_formats(&channel->model) : nullptr;
}

const tarvo_media_format_t *zr_rxchannel_get_media_format(const zr_rxchannel_t *channel)
{
    return channel ? zrm_rxchannel_get_media_formats(&channel->model) : nullptr;
}

const tarvo_media_format_t *zr_txflow_get_media_format(const zr_txflow_t *flow)
{
    // A released handle has no references and no data, so it is refused here before the record is
    // worked out from it.
    if (!flow || flow->type != ZR_HANDLE_TYPE_TXFLOW || !flow->numrefs || !flow->data)
        return nullptr;
    const auto *bytes = reinterpret_cast<const unsigned char *>(flow->data);
    const auto *rec =
        reinterpret_cast<const zr_txflow_record *>(bytes - offsetof(zr_txflow_record, handle_data));
    return zrm_txflow_get_format(&rec->model);
}

const tarvo_media_format_t *zr_rxflow_get_media_format(const zr_rxflow_t *flow)
{
    if (!flow || flow->type != ZR_HANDLE_TYPE_RXFLOW || !flow->numrefs || !flow->data)
        return nullptr;
    // The handle links to the first member of the rx flow record.
    return zrm_rxflow_get_format(&reinterpret_cast<const zr_rxflow_data_t *>(flow->data)->flow.flow);
}

const tarvo_media_format_list_t *zr_rxchannel_get_media_format_options(const zr_rxchannel_t *channel)
{
    return channel ? zrm_rxchannel_get_format_options(&channel->model) : nullptr;
}

// Call it with subtypes null to learn the count, then again with an array of at least that many
// entries. The array's size is not passed in, so the caller has to guarantee the room.
void zr_rxchannel_get_video_format_subtype_options(const zr_rxchannel_t *channel, uint16_t *count,
                                                   uint32_t *subtypes)
{
    if (!count)
        return;
    *count = 0;
    const tarvo_media_format_list_t *list = zr_rxchannel_get_media_format_options(channel);
    if (!list)
        return;
    // Bounded by both the number in use and the capacity of the list, so a count larger than the
    // capacity cannot lead past the formats.
    for (uint16_t i = 0; i < list->n && i < list->max; ++i) {
        const tarvo_media_format_t &f = list->formats[i];
        if (f.head.media_type != TARVO_MEDIA__VIDEO)
            continue;
        if (subtypes)
            subtypes[*count] = f.formats.video.format.codec.subtype;
        // Counts video formats only, so it is also the next free index in subtypes. For a list of
        // audio, video, video the two subtypes land at 0 and 1.
        ++*count;
    }
}

// Gives the model's limit, not the flows that exist now; zr_media_device_num_txflows counts those.
// Like the other limit getters, it returns 0 unless the device is ACTIVE.
uint16_t zr_media_device_max_txflows(const zr_media_device_t *view)
{
    const zrm_settings_t *l = limits_of(view);
    return l ? l->tx.num_flows : 0;
}

uint16_t zr_media_device_max_rxflows(const zr_media_device_t *view)
{
    const zrm_settings_t *l = limits_of(view);
    return l ? l->rx.num_flows : 0;
}

uint16_t zr_media_device_max_txflow_slots(const zr_media_device_t *view)
{
    const zrm_settings_t *l = limits_of(view);
    return l ? l->tx.max_flow_slots : 0;
}

uint16_t zr_media_device_max_rxflow_slots(const zr_media_device_t *view)
{
    const zrm_settings_t *l = limits_of(view);
    return l ? l->rx.max_flow_slots : 0;
}

uint16_t zr_device_max_txflow_slots(const zr_device_t *device)
{
    // Answers for the device's first view alone; it is not a maximum or a sum over the media
    // types.
    return device ? zr_media_device_max_txflow_slots(&device->media_device[0]) : 0;
}

uint16_t zr_device_max_rxflow_slots(const zr_device_t *device)
{
    return device ? zr_media_device_max_rxflow_slots(&device->media_device[0]) : 0;
}

uint16_t zr_media_device_num_txflows(const zr_media_device_t *view)
{
    // An inactive device or an unsupported media type reports no flows, so 0 does not tell those
    // cases apart from an empty list.
    if (!view || !active(view->device) || !zr_device_is_media_type_supported(view->device, view->media_type))
        return 0;
    return zr_device_num_media_txflows(view->device, view->media_type);
}

uint16_t zr_media_device_num_rxflows(const zr_media_device_t *view)
{
    if (!view || !active(view->device) || !zr_device_is_media_type_supported(view->device, view->media_type))
        return 0;
    return zr_rxflows_num_media_flows(zr_device__rxflows(view->device), view->media_type);
}

// *flow is not touched by the checks here, so callers should look at the error before using it.
kvo_error_t zr_media_device_txflow_by_id(const zr_media_device_t *view, uint16_t id, zr_txflow_t **flow)
{
    if (!view || !view->device)
        return KVO_ERR_NOTFOUND;
    if (!active(view->device))
        return KVO_ERR_INVALIDSTATE;
    if (id == 0)
        return KVO_ERR_INVALIDPARAMETER;
    if (!zr_device_is_media_type_supported(view->device, view->media_type))
        return KVO_ERR_NOTFOUND;
    // Until the device has a tx flow list, a lookup by id reports INVALIDPARAMETER, whereas
    // zr_media_device_txflow_at_index reports NOTFOUND.
    if (!view->device->txside.have_flow_list)
        return KVO_ERR_INVALIDPARAMETER;
    return zr_device_media_txflow_with_id(view->device, view->media_type, id, flow);
}

kvo_error_t zr_media_device_rxflow_by_id(const zr_media_device_t *view, uint16_t id, zr_rxflow_t **flow)
{
    if (!view || !view->device)
        return KVO_ERR_INVALIDPARAMETER;
    if (!active(view->device))
        return KVO_ERR_INVALIDSTATE;
    if (id == 0)
        return KVO_ERR_INVALIDPARAMETER;
    if (!zr_device_is_media_type_supported(view->device, view->media_type))
        return KVO_ERR_NOTFOUND;
    // Fetched once and checked, then used for the lookup. An ACTIVE device may still have no rx
    // flow list.
    const zr_rxflows_t *list = zr_device__rxflows(view->device);
    if (!list)
        return KVO_ERR_INVALIDPARAMETER;
    return zr_rxflows_media_flow_with_id(list, id, view->media_type, flow);
}

kvo_error_t zr_media_device_txflow_at_index(const zr_media_device_t *view, uint16_t index, zr_txflow_t **flow)
{
    // Settles the missing view and the inactive device first, so the code below can use
    // view->device freely.
    if (kvo_error_t err = flow_lookup_state(view, true, KVO_ERR_INVALIDPARAMETER))
        return err;
    if (!view->device->txside.have_flow_list ||
        !zr_device_is_media_type_supported(view->device, view->media_type))
        return KVO_ERR_NOTFOUND;
    return zr_device_media_txflow_at_index(view->device, view->media_type, index, flow);
}

kvo_error_t zr_media_device_rxflow_at_index(const zr_media_device_t *view, uint16_t index, zr_rxflow_t **flow)
{
    if (kvo_error_t err = flow_lookup_state(view, false, KVO_ERR_INVALIDPARAMETER))
        return err;
    const zr_rxflows_t *list = zr_device__rxflows(view->device);
    if (!list || !zr_device_is_media_type_supported(view->device, view->media_type))
        return KVO_ERR_NOTFOUND;
    return zr_rxflows_media_flow_at_index(list, view->media_type, index, flow);
}

void zr_media_device_mark_component_stale(zr_media_device_t *view, zr_device_component_t component)
{
    if (!view || !view->device || !is_view_component(component) || !may_mark(view->device, component))
        return;
    zr_device_t *d = view->device;
    // This mark belongs to the device and is shared by all views. The switch then marks single
    // records, which is what keeps media types apart. Flows have no records to mark here, so for
    // them this line does all the work.
    d->stale[component] = true;
    switch (component) {
    case ZR_DEVICE_COMPONENT_TXCHANNELS:
        for (uint16_t i = 0; i < d->num_tx; ++i) {
            // Channels of other media types keep their marks, so a stale video view does not cause
            // audio channels to be read again.
            if (zrm_txchannel_get_media_type(&d->tx[i]->model) == view->media_type)
                d->tx[i]->stale = true;
        }
        break;
    case ZR_DEVICE_COMPONENT_RXCHANNELS:
        for (uint16_t i = 0; i < d->num_rx; ++i) {
            if (zrm_rxchannel_get_media_type(&d->rx[i]->model) == view->media_type)
                d->rx[i]->stale = true;
        }
        break;
    case ZR_DEVICE_COMPONENT_TXLABELS:
        // Labels are not per media type.
        for (uint16_t i = 0; i < d->num_txlabel; ++i)
            d->tx_labels[i].stale = true;
        break;
    default:
        break;
    }
}

void zr_media_device_mark_all_components_stale(zr_media_device_t *view)
{
    // Goes through every component number and leaves it to the called function to drop those that
    // a view does not handle or the device has no records for.
    for (unsigned c = 0; c < ZR_DEVICE_COMPONENT_COUNT; ++c)
        zr_media_device_mark_component_stale(view, static_cast<zr_device_component_t>(c));
}

void zr_device_mark_media_component_stale(zr_device_t *device, tarvo_media_type_t media_type,
                                          zr_device_component_t component)
{
    if (!device)
        return;
    for (zr_media_device &v : device->media_device) {
        // TARVO_MEDIA__ALL reaches each supported view. Labels are then marked once per view,
        // which changes nothing after the first time.
        if ((media_type == TARVO_MEDIA__ALL || v.media_type == media_type) &&
            zr_device_is_media_type_supported(device, v.media_type))
            zr_media_device_mark_component_stale(&v, component);
    }
}

// Returns the media id of the first stale channel in array order, or the 1-based position of a
// label. Ids start at 1, so 0 means nothing is stale. With audio channels 1 and 2 fresh and 3
// stale, the audio view gets 3.
uint16_t zr_media_device_first_stale_component(const zr_media_device_t *view, zr_device_component_t component)
{
    if (!view || !view->device)
        return 0;
    const zr_device_t *d = view->device;
    switch (component) {
    case ZR_DEVICE_COMPONENT_TXCHANNELS:
        for (uint16_t i = 0; i < d->num_tx; ++i) {
            const zr_txchannel_t *c = d->tx[i];
            if (c->stale && zrm_txchannel_get_media_type(&c->model) == view->media_type)
                return zrm_txchannel_get_media_id(&c->model);
        }
        return 0;
    case ZR_DEVICE_COMPONENT_RXCHANNELS:
        for (uint16_t i = 0; i < d->num_rx; ++i) {
            const zr_rxchannel_t *c = d->rx[i];
            if (c->stale && zrm_rxchannel_get_media_type(&c->model) == view->media_type)
                return zrm_rxchannel_get_media_id(&c->model);
        }
        return 0;
    case ZR_DEVICE_COMPONENT_TXLABELS:
        for (uint16_t i = 0; i < d->num_txlabel; ++i) {
            if (d->tx_labels[i].stale)
                return static_cast<uint16_t>(i + 1);
        }
        return 0;
    // Flows have no marks of their own here, so 0 does not show that they are fresh.
    // zr_media_device_is_component_stale answers that from the device's mark.
    default:
        return 0;
    }
}

bool zr_media_device_is_component_stale(const zr_media_device_t *view, zr_device_component_t component)
{
    if (!view || !view->device)
        return false;
    switch (component) {
    case ZR_DEVICE_COMPONENT_TXCHANNELS:
    case ZR_DEVICE_COMPONENT_RXCHANNELS:
    case ZR_DEVICE_COMPONENT_TXLABELS:
        // Decided from the records, so the answer is specific to the media type: one stale video
        // channel makes the video view stale and leaves the audio view fresh.
        return zr_media_device_first_stale_component(view, component) != 0;
    case ZR_DEVICE_COMPONENT_TXFLOWS:
    case ZR_DEVICE_COMPONENT_RXFLOWS:
    case ZR_DEVICE_COMPONENT_PROPERTIES:
    case ZR_DEVICE_COMPONENT_DISPLAYGROUPS:
        // One mark serves the whole device, so each view gives the same answer for these
        // components.
        return view->device->stale[component];
    default:
        return false;
    }
}

kvo_error_t zr_media_device_get_tx_audio_delay(const zr_media_device_t *view, uint32_t *delay)
{
    return delay_of(view, delay, false);
}

kvo_error_t zr_media_device_get_tx_audio_delay_max(const zr_media_device_t *view, uint32_t *delay)
{
    return delay_of(view, delay, true);
}

// Changes only the value held in the device's properties and sends nothing. *changed tells the
// caller whether there is something to act on.
kvo_error_t zr_media_device_set_tx_audio_delay(zr_media_device_t *view, uint32_t delay, bool *changed)
{
    if (!changed || !view || !view->device)
        return KVO_ERR_INVALIDPARAMETER;
    *changed = false;
    uint32_t current = 0, max = 0;
    // The getter's checks also guard the setter: a view that is not audio gives NOTSUPPORTED and
    // an inactive device INVALIDSTATE, with *changed already false.
    if (kvo_error_t err = zr_media_device_get_tx_audio_delay(view, &current))
        return err;
    if (kvo_error_t err = zr_media_device_get_tx_audio_delay_max(view, &max))
        return err;
    // Setting the delay that is already stored succeeds and leaves *changed false.
    if (current != delay) {
        view->device->properties.tx_audio_delay = delay;
        *changed = true;
    }
    return KVO_SUCCESS;
}

} // extern "C"
