// The device's forwarding accessors over its tx labels and rx flow list, and the format and label operations
// the channel code shares.
#include "kvo_string.h"
#include "tarvo_names.h"
#include "zr_private.h"
#include "zr_rx.h"
#include "zrcp_channel_format.h"
#include "zrcp_label.h"

namespace {

// Folds a null device and a device without a flow list into one null result, which the accessors
// below turn into 0 or KVO_ERR_INVALIDPARAMETER.
const zr_rxflows_t *rxflows_of(const zr_device_t *device)
{
    return device ? zr_device_get_rxflows(device) : nullptr;
}

} // namespace

extern "C" {

uint16_t zr_device_num_media_rxflows(const zr_device_t *device, tarvo_media_type_t media_type)
{
    const zr_rxflows_t *flows = rxflows_of(device);
    return flows ? zr_rxflows_num_media_flows(flows, media_type) : 0;
}

// Counts audio flows alone. It pairs with zr_device_rxflow_at_index, which indexes the same audio
// flows, so a loop from 0 to this count minus one stays within one media type.
uint16_t zr_device_num_rxflows(const zr_device_t *device)
{
    return zr_device_num_media_rxflows(device, TARVO_MEDIA__AUDIO);
}

kvo_error_t zr_device_media_rxflow_at_index(const zr_device_t *device, tarvo_media_type_t media_type,
                                            uint16_t index, zr_rxflow_t **flow)
{
    const zr_rxflows_t *flows = rxflows_of(device);
    if (!flows)
        return KVO_ERR_INVALIDPARAMETER;
    return zr_rxflows_media_flow_at_index(flows, media_type, index, flow);
}

kvo_error_t zr_device_rxflow_at_index(const zr_device_t *device, uint16_t index, zr_rxflow_t **flow)
{
    return zr_device_media_rxflow_at_index(device, TARVO_MEDIA__AUDIO, index, flow);
}

kvo_error_t zr_device_media_rxflow_with_id(const zr_device_t *device, tarvo_media_type_t media_type,
                                           tarvo_id_t id, zr_rxflow_t **flow)
{
    const zr_rxflows_t *flows = rxflows_of(device);
    if (!flows)
        return KVO_ERR_INVALIDPARAMETER;
    return zr_rxflows_media_flow_with_id(flows, id, media_type, flow);
}

// Unlike the index accessor without a media type, this one is not narrowed to audio: the id is
// looked up with no media type given.
kvo_error_t zr_device_rxflow_with_id(const zr_device_t *device, tarvo_id_t id, zr_rxflow_t **flow)
{
    const zr_rxflows_t *flows = rxflows_of(device);
    if (!flows)
        return KVO_ERR_INVALIDPARAMETER;
    return zr_rxflows_flow_with_id(flows, id, flow);
}

kvo_error_t zr_device_rxflow_with_channel(const zr_device_t *device, const zr_rxchannel_t *channel,
                                          zr_rxflow_t **flow)
{
    const zr_rxflows_t *flows = rxflows_of(device);
    if (!flows)
        return KVO_ERR_INVALIDPARAMETER;
    return zr_rxflows_flow_with_channel(flows, channel, flow);
}

uint32_t zr_device_rxflow_latency_us_for_channel(const zr_device_t *device, const zr_rxchannel_t *channel)
{
    const zr_rxflows_t *flows = rxflows_of(device);
    // There is no error code to return here, so a missing flow list reads as a latency of 0.
    return flows ? zr_rxflows_latency_us_for_channel(flows, channel) : 0;
}

// `name_types` is a mask, so one call can search labels, canonical names or both. The result is
// the first channel in index order that matches in either way; a label does not outrank a
// canonical name. If the label belongs to index 5 and index 2 has the same text as its configured
// name, a search for both gives index 2.
zr_txchannel_t *zr_device_txchannel_with_name(const zr_device_t *device, const char *name,
                                              uint32_t name_types)
{
    if (!device || !name || !*name || !device->tx)
        return nullptr;
    // The label is resolved once, before the loop, which then needs only a pointer comparison for
    // each channel.
    const zr_txchannel_t *label_owner =
        (name_types & ZR_TXNAME_TYPE_LABEL) ? zr_txlabels_channel_for_name(device, name, nullptr) : nullptr;
    for (uint16_t i = 0; i < device->num_tx; ++i) {
        zr_txchannel_t *c = device->tx[i];
        // Empty slots and channels whose id is still 0 are passed over, even when such a channel
        // owns the label.
        if (!c || !c->model.r.identity.id)
            continue;
        if (c == label_owner)
            return c;
        // Both the configured and the default name count as canonical, so a renamed channel is
        // still found under its default name.
        if ((name_types & ZR_TXNAME_TYPE_CANONICAL) &&
            (tarvo_name_equals(c->model.r.identity.configured_name, name) ||
             tarvo_name_equals(c->model.r.identity.default_name, name)))
            return c;
    }
    return nullptr;
}

kvo_error_t zr_device_get_txlabels(const zr_device_t *device, uint16_t *count, zr_txlabel_t *labels)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    return zr_txlabels_get(device, count, labels);
}

kvo_error_t zr_device_txlabel_with_id(const zr_device_t *device, uint16_t label_id, zr_txlabel_t *label)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    return zr_txlabel_get_by_id(device, label_id, label);
}

kvo_error_t zr_device_mark_txlabel_stale(zr_device_t *device, uint16_t label_id)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    return zr_txlabel_mark_stale(device, label_id);
}

// The output is reset first, so nothing of an earlier read survives. Success does not promise a
// usable format: an empty encoding list passes too, and a native encoding of 0 is turned down
// later by zr_get_preferred_format.
kvo_error_t zr_read_zrcp_channel_formats(const zrcp_channel_format_t *format, tarvo_formats_t *formats)
{
    if (!format || !formats)
        return KVO_ERR_INVALIDPARAMETER;
    *formats = tarvo_formats_t{};
    formats->samplerate = zrcp_channel_format_rate(format);
    formats->native = zrcp_channel_format_native_encoding(format);
    formats->pcm_native = zrcp_channel_format_pcm_native(format);
    formats->pcm_map = zrcp_channel_format_pcm_map(format);
    const unsigned n = zrcp_channel_format_encoding_count(format);
    for (unsigned i = 0; i < n; ++i) {
        // Unknown or zero encodings are the device's business; the rest of the list still counts.
        (void)tarvo_formats_add_encoding(formats, zrcp_channel_format_encoding_at_index(format, i));
    }
    return KVO_SUCCESS;
}

kvo_error_t zr_get_preferred_format(const tarvo_formats_t *formats, tarvo_format_t *format)
{
    if (!formats || !format)
        return KVO_ERR_INVALIDPARAMETER;
    // Without a native encoding there is nothing to prefer. The check comes before the reset
    // below, so on this error the caller's format is left untouched.
    if (!formats->native)
        return KVO_ERR_INVALIDSTATE;
    *format = tarvo_format_t{};
    format->samplerate = formats->samplerate;
    format->encoding = formats->native;
    return KVO_SUCCESS;
}

// The result and `changed` are independent: an invalid label that differs from the stored one
// gives KVO_ERR_INVALIDDATA together with *changed set to true. A null label is stored as an empty
// one and does not count as invalid.
kvo_error_t zr_ident_set_labels(zrm_resource_identity_t *identity, const char *label,
                                const char *default_label, bool *changed)
{
    if (!identity)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_error_t result = KVO_SUCCESS;
    // Stored even when invalid: the device is the authority on its own names.
    if ((label && *label && !zrcp_is_valid_label(label)) ||
        (default_label && *default_label && !zrcp_is_valid_label(default_label)))
        result = KVO_ERR_INVALIDDATA;
    bool any = tarvo_name_update(identity->configured_name, label ? label : "");
    // The update has to stand left of `||`. The other way round, a changed configured name would
    // short-circuit the expression and the default name would not be stored.
    any = tarvo_name_update(identity->default_name, default_label ? default_label : "") || any;
    if (changed)
        *changed = any;
    return result;
}

} // extern "C"
