// Updates of the receive side and their answers: rx channel queries (0x3000, 0x3400), rx flow
// queries (0x3200, 0x3600), rx flow configure answers (0x3201) and rx templates (0x3240,
// 0x3241). A more-records answer is followed on the same slot; every follow-up must move the
// walk's cursor on, so a device that repeats itself ends the update instead of looping it.
#include <algorithm>

#include "zgcp_body.h"
#include "zr_answer.h"
#include "zr_rx.h"
#include "zrcp_rxtemplate.h"

namespace {

// Sets the order in which per-media ranges go into a channel query and in which flow events are
// fired per type.
constexpr tarvo_media_type_t kMedia[] = {TARVO_MEDIA__AUDIO, TARVO_MEDIA__VIDEO, TARVO_MEDIA__ANCIL};

bool media_device(const zr_device_t *dev)
{
    return zr_device_is_media_supported(dev);
}

// Position (1-based) of the first stale rx channel, 0 when none.
uint16_t first_stale(const zr_device_t *dev)
{
    for (uint16_t i = 0; i < dev->num_rx; ++i) {
        if (dev->rx[i]->stale)
            return static_cast<uint16_t>(i + 1);
    }
    return 0;
}

// Per-media id of the first stale rx channel of a media type, 0 when none. Channels of one type
// stand together in per-media id order.
uint16_t first_stale_of(const zr_device_t *dev, tarvo_media_type_t media)
{
    uint16_t n = 0;
    for (uint16_t i = 0; i < dev->num_rx; ++i) {
        const zr_rxchannel_t *c = dev->rx[i];
        if (c->model.r.identity.media_type != media)
            continue;
        ++n;
        if (c->stale)
            return c->model.r.identity.media_id ? c->model.r.identity.media_id : n;
    }
    return 0;
}

// Builds in the request's own packet buffer, so a follow-up query overwrites the one sent before
// it on the same slot. Callers report a null result as KVO_ERR_NOMEMORY.
zgcp_packet_buf_t *start_packet(zr_device_t *dev, tarvo_request_id_t id, zgcp_opcode_t op)
{
    zgcp_packet_buf_t *packet = zr_devices_get_request_packet(dev->devices, id);
    if (zr_device_init_packet(dev, packet, op) != KVO_SUCCESS)
        return nullptr;
    return packet;
}

// Asks from a channel onwards in one of three forms: plain ids, global ids across all media, or
// one range per media type. The first page uses one of the first two; follow-ups to media devices
// use the third, where start sets the cursor and the ranges are worked out from the stale flags.
kvo_error_t send_channel_query(zr_device_t *dev, tarvo_request_id_t id, uint16_t start, bool per_media)
{
    const bool media = media_device(dev);
    zgcp_packet_buf_t *p = start_packet(dev, id, media ? ZRCP_OP_RX_media_query : ZRCP_OP_RX_query);
    if (!p)
        return KVO_ERR_NOMEMORY;
    bool ok;
    if (!media) {
        // A start of 0 is raised to 1, since a range of the form {0, n} names the single id n. The
        // end of 0 leaves the range open up to the last channel.
        ok = zrcp_query_range_init(p) && zrcp_query_range_add_range(p, start ? start : 1, 0);
    } else if (!per_media) {
        ok = zrcp_media_query_range_init(p) &&
             zrcp_media_query_range_add_range(p, ZRCP_MEDIA_TYPE__ALL, start ? start : 1, 0);
    } else {
        // Each supported type with a stale channel gets its own range in per-media ids. If audio
        // fills channels 1 to 64 and video 65 to 80, and all from 33 on are stale, the ranges
        // start at audio 33 and video 1.
        ok = zrcp_media_query_range_init(p);
        unsigned ranges = 0;
        for (tarvo_media_type_t m : kMedia) {
            if (!zr_device_is_media_type_supported(dev, m))
                continue;
            if (const uint16_t s = first_stale_of(dev, m)) {
                ok = ok && zrcp_media_query_range_add_range(p, m, s, 0);
                ++ranges;
            }
        }
        // No supported type has a stale channel, so there is nothing to send. The caller takes
        // KVO_ERR_DONE as the end of the walk, and the cursor stays where it was.
        if (!ranges)
            return KVO_ERR_DONE;
    }
    if (!ok)
        return KVO_ERR_NOMEMORY;
    // The cursor holds a global position even when the ranges carry per-media ids, so
    // channels_step can compare it with first_stale. It is set before the send, so it has moved
    // even if the send fails.
    dev->rx_update.cursor = start;
    return zr_device_send_message_to_device(dev, id, p);
}

// Flow counterpart of the channel query: a single open-ended range from start, in global ids on
// media devices too. It records the cursor that requery_flows checks the next page against.
kvo_error_t send_flow_query(zr_device_t *dev, tarvo_request_id_t id, uint16_t start)
{
    const bool media = media_device(dev);
    zgcp_packet_buf_t *p =
        start_packet(dev, id, media ? ZRCP_OP_RX_media_bundle_query : ZRCP_OP_RX_bundle_query);
    if (!p)
        return KVO_ERR_NOMEMORY;
    const bool ok = media ? zrcp_media_query_range_init(p) &&
                                zrcp_media_query_range_add_range(p, ZRCP_MEDIA_TYPE__ALL, start, 0)
                          : zrcp_query_range_init(p) && zrcp_query_range_add_range(p, start, 0);
    if (!ok)
        return KVO_ERR_NOMEMORY;
    dev->rx_update.cursor = start;
    return zr_device_send_message_to_device(dev, id, p);
}

// Follow-up of a more-records answer; completes the request when it cannot be sent.
void requery_flows(zr_answer &a, uint16_t highest)
{
    zr_device_t *dev = a.device;
    // Computed in 32 bits so that a highest id of 65535 gives 65536 and is refused, where 16 bits
    // would wrap to 0.
    const uint32_t next = uint32_t{highest} + 1;
    // After a query from 1, an answer ending at flow 32 leads to a query from 33. An answer
    // without records leaves highest at 0, so next is 1, not past the cursor, and the request ends
    // with an error.
    if (next <= dev->rx_update.cursor || next > UINT16_MAX) {
        zr_answer_complete(a, KVO_ERR_INVALIDDATA);
        return;
    }
    if (kvo_error_t err = send_flow_query(dev, a.id, static_cast<uint16_t>(next)))
        zr_answer_complete(a, err);
}

// Drops the pending-removal marks on the channels once the flow list has been read to its end. One
// event covers all the channels touched, and none is fired when no mark was set.
void release_flowsub_marks(zr_device_t *dev)
{
    bool any = false;
    for (uint16_t i = 0; i < dev->num_rx; ++i) {
        if (dev->rx[i]->model.flowsub_schedule_remove) {
            dev->rx[i]->model.flowsub_schedule_remove = false;
            any = true;
        }
    }
    if (any)
        zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_RXCHANNELS);
}

// The stale flag is cleared before the events and the completion go out, so a callback that checks
// the component finds it up to date.
void finish_flows(zr_answer &a, zr_device_change_flags_t media_fire, tarvo_media_type_t media)
{
    release_flowsub_marks(a.device);
    zr_device_clear_component_stale(a.device, ZR_DEVICE_COMPONENT_RXFLOWS);
    zr_device_fire_media_changes(a.device, media, media_fire);
    zr_answer_complete(a, KVO_SUCCESS);
}

// The end of a channel walk, or its next page.
void channels_step(zr_answer &a, bool changed, unsigned records)
{
    zr_device_t *dev = a.device;
    if (changed)
        zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_RXCHANNELS);
    if (zr_answer_more_records(a)) {
        // The next page is chosen from the channels still stale, not from the ids in the answer.
        // If the query began at 1 and channels 1 to 32 are now fresh, next is 33. If none is
        // stale, the walk ends here although the device announced more.
        const uint16_t next = first_stale(dev);
        if (next) {
            if (next <= dev->rx_update.cursor && records == 0) {
                zr_answer_complete(a, KVO_ERR_INVALIDDATA);
                return;
            }
            if (next <= dev->rx_update.cursor) {
                // Records arrived but the first stale channel did not move: the device does
                // not answer what it is asked.
                zr_answer_complete(a, KVO_ERR_INVALIDDATA);
                return;
            }
            kvo_error_t err = send_channel_query(dev, a.id, next, media_device(dev));
            // KVO_ERR_DONE means that the remaining stale channels belong to types the device does
            // not support, which counts as the end of the walk. After a successful send the
            // function returns with the request still open for the next answer.
            if (err == KVO_ERR_DONE)
                err = KVO_SUCCESS;
            else if (!err)
                return;
            if (err) {
                zr_answer_complete(a, err);
                return;
            }
        }
    }
    zr_device_clear_component_stale(dev, ZR_DEVICE_COMPONENT_RXCHANNELS);
    zr_answer_complete(a, KVO_SUCCESS);
}

// Applies the records one by one, without undoing earlier ones when a later one fails. That is why
// the error exits for unreadable records and failed updates first report the channels changed so
// far.
void handle_channels_204(zr_answer &a)
{
    zr_device_t *dev = a.device;
    const unsigned n = zgcp_array_msg_count(a.packet);
    bool changed = false;
    for (unsigned i = 0; i < n; ++i) {
        const zrcp_rx_channel_t *rec = zrcp_204_rx_channels_at_index(a.packet, i);
        const zrcp_id_t id = rec ? zrcp_204_rx_channel_id(rec) : 0;
        if (!rec || id == 0) {
            if (changed)
                zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_RXCHANNELS);
            zr_answer_complete(a, KVO_ERR_INVALIDDATA);
            return;
        }
        // Ids run from 1 to num_rx. A higher one means the device no longer matches the channel
        // count held here, so it is reported as changed capabilities rather than bad data, and the
        // check keeps the rx[id - 1] access below in bounds.
        if (id > dev->num_rx) {
            zr_answer_fail(a, ZR_ERR_CAPABILITIES_CHANGED, "RxChannelQuery: invalid ID");
            return;
        }
        if (kvo_error_t err = zr_rxchannel_update(dev->rx[id - 1], rec, a.packet, &changed)) {
            if (changed)
                zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_RXCHANNELS);
            zr_answer_complete(a, err);
            return;
        }
    }
    channels_step(a, changed, n);
}

void handle_channels_media(zr_answer &a)
{
    zr_device_t *dev = a.device;
    const zgcp_offset_array_t *array = zgcp_offset_array_msg_array(a.packet);
    const unsigned n = array ? array->_count : 0;
    bool changed = false;
    for (unsigned i = 0; i < n; ++i) {
        const zrcp_raw_resource_t *rec = zrcp_resource_at_index(a.packet, i);
        // Zeroed because the media type is taken from it below before the record is checked; a
        // missing record then gives type 0 and id 0 instead of leftover memory.
        zrcp_resource_alloc_t f{};
        if (rec)
            zrcp_resource_read_fields(rec, &f, nullptr);
        const auto media = zr_media_type_from_wire(f.ident.mtype);
        if (!rec || f.ident.res_id == 0) {
            if (changed)
                zr_device_fire_media_changes(dev, media, ZR_DEVICE_CHANGE_FLAG_RXCHANNELS);
            zr_answer_complete(a, KVO_ERR_INVALIDDATA);
            return;
        }
        if (f.ident.res_id > dev->num_rx) {
            zr_answer_fail(a, ZR_ERR_CAPABILITIES_CHANGED, "RxChannelQuery: invalid ID");
            return;
        }
        // res_id is the global id, so it indexes the device's channel array directly whatever the
        // media type. The changed flag gathers over all records of the page.
        kvo_error_t err = zr_rxchannel_media_update(dev->rx[f.ident.res_id - 1], rec, a.packet, &changed);
        if (err) {
            if (changed)
                zr_device_fire_media_changes(dev, media, ZR_DEVICE_CHANGE_FLAG_RXCHANNELS);
            zr_answer_complete(a, err);
            return;
        }
    }
    channels_step(a, changed, n);
}

void handle_flows_204(zr_answer &a)
{
    zr_device_t *dev = a.device;
    zr_rxflows_t *list = zr_device__rxflows(dev);
    // Without a model the limit is 0, so any flow record is refused as out of range.
    const uint16_t limit = dev->model ? dev->model->limits.all.rx.num_flows : 0;
    const unsigned n = zgcp_array_msg_count(a.packet);
    uint16_t highest = 0;
    // The records are validated as a whole before the first one is read. An answer without records
    // skips that check and is accepted as an empty page.
    if (!list || (n && !zrcp_rx_bundles_validate(a.packet))) {
        zr_answer_complete(a, KVO_ERR_INVALIDDATA);
        return;
    }
    for (unsigned i = 0; i < n; ++i) {
        // A record that cannot be read is given id 0, so it takes the same error path as one that
        // carries 0 itself. The change event goes out first because earlier records of this page
        // may already be in the list.
        zrcp_rx_bundle_compat_t rec{};
        const zrcp_id_t id =
            zrcp_rx_bundles_get_at_index(a.packet, i, &rec) ? zrcp_204_rx_bundle_id(rec.common) : 0;
        if (id == 0) {
            zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_RXFLOWS);
            zr_answer_complete(a, KVO_ERR_INVALIDDATA);
            return;
        }
        if (id > limit) {
            zr_answer_fail(a, ZR_ERR_CAPABILITIES_CHANGED, "RxFlowQuery: Invalid ID");
            return;
        }
        if (kvo_error_t err = zr_rxflows_add_flow_internal(list, &rec, a.packet)) {
            zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_RXFLOWS);
            zr_answer_complete(a, err);
            return;
        }
        // Takes the maximum, so the next page starts past all flows received even if the records
        // are not in id order: ids 3, 7, 5 lead to a query from 8.
        highest = std::max<uint16_t>(highest, id);
    }
    if (zr_answer_more_records(a)) {
        zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_RXFLOWS);
        requery_flows(a, highest);
        return;
    }
    finish_flows(a, ZR_DEVICE_CHANGE_FLAG_RXFLOWS, TARVO_MEDIA__ALL);
}

void handle_flows_media(zr_answer &a)
{
    zr_device_t *dev = a.device;
    zr_rxflows_t *list = zr_device__rxflows(dev);
    const uint16_t limit = dev->model ? dev->model->limits.all.rx.num_flows : 0;
    const zgcp_offset_array_t *array = zgcp_offset_array_msg_array(a.packet);
    const unsigned n = array ? array->_count : 0;
    uint16_t highest = 0;
    // One bit per media type met in this answer, at the position of the type's enum value.
    uint8_t seen = 0;
    // Fires one event per type seen, in kMedia order. When no record had a known type, an event
    // without a media type is fired instead, so listeners still hear that the flows were read.
    const auto fire_seen = [&] {
        if (!seen) {
            zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_RXFLOWS);
            return;
        }
        for (tarvo_media_type_t m : kMedia) {
            if (seen & (1u << m))
                zr_device_fire_media_changes(dev, m, ZR_DEVICE_CHANGE_FLAG_RXFLOWS);
        }
    };
    if (!list) {
        zr_answer_complete(a, KVO_ERR_INVALIDDATA);
        return;
    }
    for (unsigned i = 0; i < n; ++i) {
        const zrcp_raw_resource_t *rec = zrcp_resource_at_index(a.packet, i);
        zrcp_resource_alloc_t f{};
        if (rec)
            zrcp_resource_read_fields(rec, &f, nullptr);
        if (!rec || f.ident.res_id == 0) {
            fire_seen();
            zr_answer_complete(a, KVO_ERR_INVALIDDATA);
            return;
        }
        if (f.ident.res_id > limit) {
            zr_answer_fail(a, ZR_ERR_CAPABILITIES_CHANGED, "RxFlowQuery: Invalid ID");
            return;
        }
        if (kvo_error_t err = zr_rxflows_add_media_flow_internal(list, rec, a.packet)) {
            zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_RXFLOWS);
            zr_answer_complete(a, err);
            return;
        }
        highest = std::max<uint16_t>(highest, f.ident.res_id);
        // The bounds keep a type value from the wire from shifting past the mask; a flow of
        // another type is still added to the list but sets no bit.
        if (f.ident.mtype >= TARVO_MEDIA__AUDIO && f.ident.mtype <= TARVO_MEDIA__ANCIL)
            seen |= static_cast<uint8_t>(1u << f.ident.mtype);
    }
    if (zr_answer_more_records(a)) {
        requery_flows(a, highest);
        return;
    }
    release_flowsub_marks(dev);
    zr_device_clear_component_stale(dev, ZR_DEVICE_COMPONENT_RXFLOWS);
    zr_answer_complete(a, KVO_SUCCESS);
    fire_seen();
}

// After any flow configure answer the flows are read again from scratch on the same slot.
void handle_configure(zr_answer &a)
{
    // The device's error is stored on the request first, and the flows are read again whether or
    // not the change succeeded. Marking the component stale before the send means that a failed
    // send leaves it due for the next update.
    zr_device_t *dev = a.device;
    if (a.status != ZGCP_Success)
        zr_devices_set_request_result(dev->devices, a.id, zgcp_status_to_kvo_error(a.status_all));
    zr_device_mark_component_and_children_stale(dev, ZR_DEVICE_COMPONENT_RXFLOWS, MARK_STALE__DEFAULT);
    // The list is emptied because the query below starts again at flow 1 and the answers fill it
    // from scratch.
    zr_rxflows_clear(zr_device__rxflows(dev));
    zr_devices_set_request_code(dev->devices, a.id, ZR_DEVICE_CODE_NULL);
    if (kvo_error_t err = send_flow_query(dev, a.id, 1))
        zr_answer_complete(a, err);
}

// Template channel scratch, shared by every device of the process (one answer at a time).
constexpr unsigned kTemplateChannels = 128;
// Raw bytes sized for a header with 128 channel entries; alignas is needed because they are used
// through a pointer to the struct.
alignas(zrcp_zrm_rx_chans_t) unsigned char g_template_scratch[ZRCP_ZRM_RX_CHANS_SIZE(kTemplateChannels)];

// Resets the header so that the reader sees a capacity of 128 entries. The same memory is handed
// out on each call, so the result of one call must be used up before the next.
zrcp_zrm_rx_chans_t *template_scratch()
{
    auto *chans = reinterpret_cast<zrcp_zrm_rx_chans_t *>(g_template_scratch);
    chans->n = kTemplateChannels;
    chans->flow = 0;
    return chans;
}

// Applies a template's channel entries to the rx channels. Where something cannot be matched, the
// channels are marked stale, so a later channel update reads them from the device. Empty channel
// or device names are passed on as null.
kvo_error_t update_template_subscriptions(zr_device_t *dev, const zrm_rxflow_t *flow,
                                          const zrcp_zrm_rx_chans_t &chans, bool *changed)
{
    if (!flow) {
        zr_device_mark_component_and_children_stale(dev, ZR_DEVICE_COMPONENT_RXCHANNELS, MARK_STALE__DEFAULT);
        return KVO_SUCCESS;
    }
    for (unsigned i = 0; i < chans.n && i < kTemplateChannels; ++i) {
        const zrcp_zrm_rx_channel_t &e = chans.chan[i];
        zr_rxchannel_t *c = zr_device__rxchannel_with_id(dev, e.chan_id);
        // The entry names id 0 or an id above num_rx; the remaining entries are still applied.
        if (!c) {
            zr_device_mark_component_and_children_stale(dev, ZR_DEVICE_COMPONENT_RXCHANNELS,
                                                        MARK_STALE__DEFAULT);
            continue;
        }
        const char *device_name = flow->tx_device[0] ? flow->tx_device : nullptr;
        zr_rxchannel_update_subscription(c, flow->r.identity.id, e.sub[0] ? e.sub : nullptr, device_name,
                                         static_cast<tarvo_rxstatus_t>(e.status), changed);
    }
    return KVO_SUCCESS;
}

// Serves both the template query and the template configure answer. Flows are read first and then
// the separate channel lists, since those refer to flows by id and are looked up in the list the
// first loop has just filled.
void handle_templates(zr_answer &a)
{
    zr_device_t *dev = a.device;
    zr_rxflows_t *list = zr_device__rxflows(dev);
    const bool configure = a.opcode == ZRCP_OP_RX_template_configure;
    if (configure && a.status != ZGCP_Success)
        zr_devices_set_request_result(dev->devices, a.id, zgcp_status_to_kvo_error(a.status_all));
    // A scratch flow owned by the model, into which each template is decoded before it goes into
    // the list. It is reused, hence the clearing of configuration and status at each step.
    zrm_rxflow_t *spare =
        dev->model ? zrm_rx__temp_rxflow_for_media(dev->model->rx, TARVO_MEDIA__AUDIO) : nullptr;
    if (!list || !spare) {
        zr_answer_complete(a, KVO_ERR_INVALIDDATA);
        return;
    }
    zrcp_zrm_rxflow_limits_t limits{};
    limits.max_intf = zrm_device_num_interfaces(dev->model);
    limits.max_chans = dev->num_rx;
    bool changed = false;
    uint16_t highest = 0;
    unsigned steps = 0;
    for (const zrcp_rx_template_flow_t *t = zrcp_rx_template_next_flow(a.packet, nullptr); t;
         t = zrcp_rx_template_next_flow(a.packet, t)) {
        // Caps the walk at 255 records, so a chain of records that does not end cannot hold up the
        // client.
        if (++steps > 255)
            break;
        zrcp_zrm_rx_chans_t &chans = *template_scratch();
        const zrcp_id_t id = zrcp_rx_template_flow_id(t);
        if (id == 0 || id > dev->model->limits.all.rx.num_flows) {
            zr_answer_fail(a, ZR_ERR_CAPABILITIES_CHANGED, "RxFlowQuery: Invalid ID");
            return;
        }
        zrm_rxflow_clear_config(spare);
        zrm_rxflow_clear_status(spare);
        kvo_error_t err = zrcp_rx_template_read_flow(a.packet, t, spare, &limits, &chans);
        zrm_rxflow_t *added = nullptr;
        if (!err) {
            // Template flows have a single number, used here as both global and per-media id.
            spare->r.identity.id = id;
            spare->r.identity.media_id = id;
            err = zr_rxflows_add_template_internal(list, spare, &added);
        }
        if (err) {
            if (changed)
                zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_RXCHANNELS);
            zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_RXFLOWS);
            zr_answer_complete(a, err);
            return;
        }
        // Works on the list's own record, not the scratch flow. If no record was handed back, the
        // whole channel component is marked stale instead.
        update_template_subscriptions(dev, added, chans, &changed);
        highest = id;
    }
    // The channel lists get a count of their own, so the flows read above do not use up their 255
    // steps.
    steps = 0;
    for (const zrcp_rx_template_channels_t *l = zrcp_rx_template_next_chans(a.packet, nullptr); l;
         l = zrcp_rx_template_next_chans(a.packet, l)) {
        if (++steps > 255)
            break;
        zrcp_zrm_rx_chans_t &chans = *template_scratch();
        // A channel list that cannot be read is skipped and the walk goes on, unlike a bad flow,
        // which ends the request.
        if (zrcp_rx_template_read_chans(a.packet, l, &chans) != KVO_SUCCESS)
            continue;
        zr_rxflow_data_t *r = zr_rxflows__find(list, zrcp_rx_template_chans_flow_id(l));
        update_template_subscriptions(dev, r ? &r->flow.flow : nullptr, chans, &changed);
    }
    if (changed)
        zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_RXCHANNELS);
    // A configure answer ends here: no further page is asked for, and the component's stale flag
    // is left as it is.
    if (configure) {
        zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_RXFLOWS);
        zr_answer_complete(a, KVO_SUCCESS);
        return;
    }
    if (zr_answer_more_records(a)) {
        const uint32_t next = uint32_t{highest} + 1;
        // An answer that announces more records but held no flow is refused at once. Otherwise the
        // rule is that of requery_flows: the next id must lie past the cursor and fit in 16 bits.
        if (highest == 0 || next <= dev->rx_update.cursor || next > UINT16_MAX) {
            zr_answer_complete(a, KVO_ERR_INVALIDDATA);
            return;
        }
        zgcp_packet_buf_t *p = start_packet(dev, a.id, ZRCP_OP_RX_template_query);
        kvo_error_t err =
            p && zrcp_query_range_init(p) && zrcp_query_range_add_range(p, static_cast<uint16_t>(next), 0)
                ? KVO_SUCCESS
                : KVO_ERR_NOMEMORY;
        dev->rx_update.cursor = static_cast<uint16_t>(next);
        if (!err)
            err = zr_device_send_message_to_device(dev, a.id, p);
        if (err)
            zr_answer_complete(a, err);
        return;
    }
    zr_device_clear_component_stale(dev, ZR_DEVICE_COMPONENT_RXFLOWS);
    zr_device_fire_changes(dev, ZR_DEVICE_CHANGE_FLAG_RXFLOWS);
    zr_answer_complete(a, KVO_SUCCESS);
}

// Takes a request slot and sends the first page through the given function. If the send fails the
// slot is cancelled, and request_id is written only after success, so the caller is not left with
// the id of a cancelled request.
kvo_error_t start_update(zr_device_t *dev, zr_device_response_fn *fn, tarvo_request_id_t *request_id,
                         kvo_error_t (*send)(zr_device_t *, tarvo_request_id_t, uint16_t, bool),
                         uint16_t start)
{
    tarvo_request_id_t id = nullptr;
    if (kvo_error_t err = zr_devices_allocate_request(dev->devices, dev, fn, &id))
        return err;
    zr_devices_set_request_code(dev->devices, id, ZR_DEVICE_CODE_NULL);
    if (kvo_error_t err = send(dev, id, start, false)) {
        zr_devices_cancel_request(dev->devices, id);
        return err;
    }
    if (request_id)
        *request_id = id;
    return KVO_SUCCESS;
}

// Gives send_flow_query the signature start_update expects; the per-media flag has no meaning for
// flows and is dropped.
kvo_error_t send_flows_first(zr_device_t *dev, tarvo_request_id_t id, uint16_t start, bool)
{
    return send_flow_query(dev, id, start);
}

} // namespace

zr_rxchannel_t *zr_device__rxchannel_with_id(const zr_device_t *dev, tarvo_id_t id)
{
    if (!dev || id == 0 || id > dev->num_rx)
        return nullptr;
    return dev->rx[id - 1];
}

uint16_t zr_device__own_version(const zr_device_t *dev)
{
    // Zero means that no receive answer has been recorded yet, and the version the device was
    // opened with is used alone.
    const uint16_t answered = dev->rx_update.answer_version;
    return answered ? std::min(answered, dev->zrcp_version) : dev->zrcp_version;
}

zr_rxflows_t *zr_device__rxflows(const zr_device_t *dev)
{
    return dev ? dev->rxflow_list : nullptr;
}

bool zr_rx__handle_answer(zr_answer &a)
{
    // Recorded before the opcode is looked at, so failed answers count too, and the handlers below
    // already see the new version.
    a.device->rx_update.answer_version = zgcp_version(&a.packet->head);
    switch (a.opcode) {
    case ZRCP_OP_RX_query:
        // A failed query is left to the caller by returning false. The two configure opcodes do
        // not test success here, because their handlers store the device's error on the request
        // themselves.
        if (!a.success)
            return false;
        handle_channels_204(a);
        return true;
    case ZRCP_OP_RX_media_query:
        if (!a.success)
            return false;
        handle_channels_media(a);
        return true;
    case ZRCP_OP_RX_bundle_query:
        if (!a.success)
            return false;
        handle_flows_204(a);
        return true;
    case ZRCP_OP_RX_media_bundle_query:
        if (!a.success)
            return false;
        handle_flows_media(a);
        return true;
    case ZRCP_OP_RX_bundle_configure:
        handle_configure(a);
        return true;
    case ZRCP_OP_RX_template_query:
        if (!a.success)
            return false;
        handle_templates(a);
        return true;
    case ZRCP_OP_RX_template_configure:
        handle_templates(a);
        return true;
    default:
        return false;
    }
}

extern "C" {

// Indexes start at 0 while ids start at 1: index 0 is the channel with id 1. An index past the end
// gives null.
zr_rxchannel_t *zr_device_rxchannel_at_index(const zr_device_t *device, uint16_t index)
{
    return device && index < device->num_rx ? device->rx[index] : nullptr;
}

zr_rxchannel_t *zr_device_get_rxchannel(const zr_device_t *device, uint16_t index)
{
    return zr_device_rxchannel_at_index(device, index);
}

zr_rxchannel_t *zr_device_rxchannel_with_id(const zr_device_t *device, uint16_t id)
{
    return zr_device__rxchannel_with_id(device, id);
}

zr_rxflows_t *zr_device_get_rxflows(const zr_device_t *device)
{
    return zr_device__rxflows(device);
}

kvo_error_t zr_device_update_rxchannels(zr_device_t *device, zr_device_response_fn *fn,
                                        tarvo_request_id_t *request_id)
{
    if (request_id)
        *request_id = nullptr;
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    // When no channel is stale, the call succeeds without sending anything: request_id stays null
    // and fn is not called. Otherwise the walk starts at the first stale channel, not at channel
    // 1.
    const uint16_t start = device->num_rx ? first_stale(device) : 0;
    if (!start) {
        zr_device_clear_component_stale(device, ZR_DEVICE_COMPONENT_RXCHANNELS);
        return KVO_SUCCESS;
    }
    return start_update(device, fn, request_id, send_channel_query, start);
}

kvo_error_t zr_device_update_rxflows(zr_device_t *device, zr_device_response_fn *fn,
                                     tarvo_request_id_t *request_id)
{
    if (request_id)
        *request_id = nullptr;
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    zr_rxflows_t *list = zr_device__rxflows(device);
    // Success with a null request_id means that no request was started, either because there is no
    // flow list or because it is up to date.
    if (!list || !zr_device_is_component_stale(device, ZR_DEVICE_COMPONENT_RXFLOWS))
        return KVO_SUCCESS;
    if (kvo_error_t err = start_update(device, fn, request_id, send_flows_first, 1))
        return err;
    // Emptied only once the query is on its way, so a failed start leaves the previous flows
    // listed.
    zr_rxflows_clear(list);
    return KVO_SUCCESS;
}

} // extern "C"
