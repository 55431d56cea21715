// Routing model: device creation and sizing, capabilities, display groups, per-media arrays.
#include "zrm_device.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "zrm_internal.h"
#include "zrm_rx.h"
#include "zrm_tx.h"

namespace {

// Shared by every combined array that has no records, so `full.r` is never null.
zrm_resource_handle_t null_handle = {nullptr};

struct SizeRule {
    size_t zrm_struct_sizes_t::*field;
    size_t minimum;
    size_t alignment;
    bool checked_at_creation;
};

// Record strides must keep every record aligned for its own fields on both 32- and 64-bit hosts.
const SizeRule size_rules[] = {
    {&zrm_struct_sizes_t::txchannel_size, sizeof(zrm_txchannel_t), alignof(zrm_txchannel_t), true},
    {&zrm_struct_sizes_t::txlabel_size, sizeof(zrm_txlabel_t), alignof(zrm_txlabel_t), true},
    {&zrm_struct_sizes_t::txflow_slot_size, sizeof(zrm_txflow_slot_t), alignof(zrm_txflow_slot_t), true},
    {&zrm_struct_sizes_t::txflow_interface_size, sizeof(zrm_xflow_interface_t),
     alignof(zrm_xflow_interface_t), false},
    {&zrm_struct_sizes_t::txflow_size, sizeof(zrm_txflow_t), alignof(zrm_txflow_t), true},
    {&zrm_struct_sizes_t::rxchannel_interface_size, sizeof(zrm_rxchannel_interface_t),
     alignof(zrm_rxchannel_interface_t), false},
    {&zrm_struct_sizes_t::rxchannel_size, sizeof(zrm_rxchannel_t), alignof(zrm_rxchannel_t), true},
    {&zrm_struct_sizes_t::rxflow_slot_size, sizeof(zrm_rxflow_slot_t), alignof(zrm_rxflow_slot_t), true},
    {&zrm_struct_sizes_t::rxflow_interface_size, sizeof(zrm_xflow_interface_t),
     alignof(zrm_xflow_interface_t), true},
    {&zrm_struct_sizes_t::rxflow_size, sizeof(zrm_rxflow_t), alignof(zrm_rxflow_t), true},
    {&zrm_struct_sizes_t::tx_size, sizeof(zrm_tx_t), alignof(zrm_tx_t), true},
    {&zrm_struct_sizes_t::rx_size, sizeof(zrm_rx_t), alignof(zrm_rx_t), true},
    {&zrm_struct_sizes_t::device_size, sizeof(zrm_device_t), alignof(zrm_device_t), true},
    {&zrm_struct_sizes_t::display_group_size, sizeof(zrm_display_group_t), alignof(zrm_display_group_t),
     true},
};

bool media_index(tarvo_media_type_t media_type, unsigned *index)
{
    if (media_type < TARVO_MEDIA__AUDIO || media_type > TARVO_MEDIA__ANCIL)
        return false;
    *index = static_cast<unsigned>(media_type - TARVO_MEDIA__AUDIO);
    return true;
}

// Whether a record kind is made for every id of the current count (channels and labels), or
// only for the ids the device lists (flows).
bool made_for_count(zrm::Kind k)
{
    return k == zrm::Kind::rx_channels || k == zrm::Kind::tx_channels || k == zrm::Kind::tx_labels;
}

uint16_t count_of(const zrm_settings_t &s, zrm::Kind k)
{
    switch (k) {
    case zrm::Kind::rx_flows:
        return s.rx.num_flows;
    case zrm::Kind::rx_channels:
        return s.rx.num_channels;
    case zrm::Kind::tx_flows:
        return s.tx.num_flows;
    case zrm::Kind::tx_channels:
        return s.tx.num_channels;
    default:
        return s.tx.num_labels;
    }
}

} // namespace

namespace zrm {

bool media_array_index(tarvo_media_type_t media_type, unsigned *index)
{
    return media_index(media_type, index);
}

void idset_on_buffer(zrm_idset_t *set, uint8_t *bytes, uint32_t num_bytes, uint16_t max_id)
{
    set->bytes = num_bytes ? bytes : nullptr;
    set->num_bytes = static_cast<uint16_t>(num_bytes);
    set->max_id = num_bytes ? max_id : 0;
    set->num_ids = 0;
    if (set->bytes)
        std::memset(set->bytes, 0, num_bytes);
}

} // namespace zrm

extern "C" {

void zrm_struct_sizes_init_defaults(zrm_struct_sizes_t *sizes)
{
    if (!sizes)
        return;
    for (const auto &rule : size_rules)
        sizes->*rule.field = rule.minimum;
}

kvo_error_t zrm_budget_take(zrm_budget_t *budget, size_t bytes)
{
    if (!budget)
        return KVO_SUCCESS;
    if (bytes > budget->limit || budget->used > budget->limit - bytes)
        return KVO_ERR_NOBUFS;
    budget->used += bytes;
    return KVO_SUCCESS;
}

void zrm_budget_give(zrm_budget_t *budget, size_t bytes)
{
    if (budget)
        budget->used = bytes < budget->used ? budget->used - bytes : 0;
}

kvo_error_t zrm_device_new(const zrm_struct_sizes_t *sizes, zrm_device_t **model_ptr)
{
    if (!sizes || !model_ptr)
        return KVO_ERR_INVALIDPARAMETER;
    for (const auto &rule : size_rules) {
        size_t v = sizes->*rule.field;
        if ((rule.checked_at_creation && v < rule.minimum) || v == 0 || v % rule.alignment != 0)
            return KVO_ERR_INVALIDDATA;
    }
    auto *device = static_cast<zrm_device_t *>(std::calloc(1, sizes->device_size));
    auto *tx = static_cast<zrm_tx_t *>(std::calloc(1, sizes->tx_size));
    auto *rx = static_cast<zrm_rx_t *>(std::calloc(1, sizes->rx_size));
    if (!device || !tx || !rx) {
        std::free(device);
        std::free(tx);
        std::free(rx);
        return KVO_ERR_NOMEMORY;
    }
    device->sizes = *sizes;
    device->held = sizes->device_size + sizes->tx_size + sizes->rx_size;
    device->tx = tx;
    device->rx = rx;
    tx->device = device;
    rx->device = device;
    tx->channels = &tx->media_channels.full;
    tx->labels = &tx->media_labels.full;
    tx->flows = &tx->media_flows.full;
    rx->channels = &rx->media_channels.full;
    rx->flows = &rx->media_flows.full;
    *model_ptr = device;
    return KVO_SUCCESS;
}

kvo_error_t zrm_device_set_budget(zrm_device_t *model, zrm_budget_t *budget)
{
    if (!model)
        return KVO_ERR_INVALIDPARAMETER;
    if (budget == model->budget)
        return KVO_SUCCESS;
    if (kvo_error_t err = zrm_budget_take(budget, model->held))
        return err;
    zrm_budget_give(model->budget, model->held);
    model->budget = budget;
    return KVO_SUCCESS;
}

size_t zrm_device_held_bytes(const zrm_device_t *model)
{
    return model ? model->held : 0;
}

kvo_error_t zrm_device__add_limits_for_media(zrm_device_t *device, tarvo_media_type_t media_type,
                                             const zrm_settings_t *limits)
{
    unsigned index;
    if (!device || !limits || !media_index(media_type, &index))
        return KVO_ERR_INVALIDPARAMETER;
    if (device->limits_done)
        return KVO_ERR_INVALIDSTATE;
    // Records are made and linked by the recorded limits: a second report for the same media type
    // must not replace them.
    if (device->media_recorded & (1u << index))
        return KVO_ERR_ALREADY;
    const zrm_struct_sizes_t &s = device->sizes;
    const struct {
        zrm::Kind kind;
        size_t size;
        uint16_t limit, extra;
    } arrays[] = {
        {zrm::Kind::tx_channels, s.txchannel_size, limits->tx.num_channels, ZRM_EXTRA_TX_CHANNELS},
        {zrm::Kind::tx_flows, s.txflow_size, limits->tx.num_flows, ZRM_EXTRA_TX_FLOWS},
        {zrm::Kind::tx_labels, s.txlabel_size, limits->tx.num_labels, ZRM_EXTRA_TX_LABELS},
        {zrm::Kind::rx_channels, s.rxchannel_size, limits->rx.num_channels, ZRM_EXTRA_RX_CHANNELS},
        {zrm::Kind::rx_flows, s.rxflow_size, limits->rx.num_flows, ZRM_EXTRA_RX_FLOWS},
    };
    // All or nothing: each array is checked before any is recorded.
    for (const auto &a : arrays) {
        const zrm_resource_by_media_t &res = zrm::records_of(device, a.kind);
        if (a.limit && (a.size == 0 || a.size % 4 != 0))
            return KVO_ERR_INVALIDPARAMETER;
        if (uint32_t{res.full.limit} + a.limit > UINT16_MAX ||
            uint32_t{res.full.extra} + a.extra > UINT16_MAX)
            return KVO_ERR_INVALIDDATA;
    }
    for (const auto &a : arrays) {
        if (kvo_error_t err = zrm_resource_media__alloc_media(&zrm::records_of(device, a.kind), media_type,
                                                              a.size, a.limit, a.extra))
            return err;
    }
    device->limits.media[index] = *limits;
    device->media_recorded = static_cast<uint8_t>(device->media_recorded | (1u << index));
    zrm_settings_aggregate(&device->limits.all, limits);
    return KVO_SUCCESS;
}

kvo_error_t zrm_device__add_limit_for_display_groups(zrm_device_t *device, uint16_t limit)
{
    // The groups are allocated when the limits are done: the limit is their count from then on.
    if (device && device->limits_done)
        return KVO_ERR_INVALIDSTATE;
    if (device)
        device->display_groups.limit = limit;
    return KVO_SUCCESS;
}

kvo_error_t zrm_device__limits_done(zrm_device_t *device)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    if (device->limits_done)
        return KVO_ERR_INVALIDSTATE;
    // No record is made yet: the current counts (capabilities) decide which records exist.
    for (unsigned k = 0; k < zrm::kNumKinds; ++k) {
        if (kvo_error_t err =
                zrm_resource_media__alloc_final(&zrm::records_of(device, static_cast<zrm::Kind>(k))))
            return err;
    }
    // Counts applied before the limits were done still get their records.
    for (unsigned k = 0; k < zrm::kNumKinds; ++k) {
        const auto kind = static_cast<zrm::Kind>(k);
        for (unsigned mi = 0; mi < ZRM_NUM_MEDIA_TYPES && made_for_count(kind); ++mi) {
            const uint16_t count = zrm::records_of(device, kind).media[mi].a.curr;
            if (kvo_error_t err = zrm::make_missing(device, kind, mi, count))
                return err;
        }
    }
    zrm_tx__limits_done(device->tx);
    zrm_rx__limits_done(device->rx);
    if (device->display_groups.limit) {
        if (device->display_groups.display_groups)
            return KVO_ERR_ALREADY;
        void *groups = nullptr;
        if (kvo_error_t err = zrm::take(
                device, size_t{device->display_groups.limit} * sizeof(zrm_display_group_t), &groups))
            return err;
        device->display_groups.display_groups = static_cast<zrm_display_group_t *>(groups);
        for (uint16_t i = 0; i < device->display_groups.limit; ++i)
            device->display_groups.display_groups[i].group_id = static_cast<tarvo_id_t>(i + 1);
    }
    device->limits_done = true;
    device->dirty = true;
    return KVO_SUCCESS;
}

kvo_error_t zrm_device_new__audio(const zrm_settings_t *audio_settings, const zrm_struct_sizes_t *sizes,
                                  zrm_device_t **model_ptr)
{
    if (!audio_settings || !model_ptr)
        return KVO_ERR_INVALIDPARAMETER;
    zrm_device_t *device = nullptr;
    kvo_error_t err = zrm_device_new(sizes, &device);
    if (err)
        return err;
    err = zrm_device__add_limits_for_media(device, TARVO_MEDIA__AUDIO, audio_settings);
    if (!err)
        err = zrm_device__limits_done(device);
    if (err) {
        zrm_device_delete(device);
        return err;
    }
    *model_ptr = device;
    return KVO_SUCCESS;
}

void zrm_device_delete(zrm_device_t *model)
{
    if (!model)
        return;
    if (model->rx)
        zrm_rxchannels_free_format_lists(model->rx);
    if (model->tx && model->rx) {
        for (unsigned k = 0; k < zrm::kNumKinds; ++k)
            zrm::free_records(zrm::records_of(model, static_cast<zrm::Kind>(k)));
    }
    zrm::give(model, model->display_groups.display_groups,
              size_t{model->display_groups.limit} * sizeof(zrm_display_group_t));
    // What is left is the records just freed and the device and sides themselves.
    zrm_budget_give(model->budget, model->held);
    std::free(model->tx);
    std::free(model->rx);
    std::free(model);
}

kvo_error_t zrm_device_initialise(zrm_device_t *)
{
    return KVO_SUCCESS;
}

void zrm_device_terminate(zrm_device_t *) {}

void zrm_settings_aggregate(zrm_settings_t *dst, const zrm_settings_t *src)
{
    if (!dst || !src)
        return;
    auto max16 = [](uint16_t a, uint16_t b) { return a > b ? a : b; };
    auto add16 = [](uint16_t a, uint16_t b) { return static_cast<uint16_t>(a + b); };
    dst->num_interfaces = max16(dst->num_interfaces, src->num_interfaces);
    dst->tx.max_flow_slots = max16(dst->tx.max_flow_slots, src->tx.max_flow_slots);
    dst->tx.max_channel_labels = max16(dst->tx.max_channel_labels, src->tx.max_channel_labels);
    dst->tx.num_channels = add16(dst->tx.num_channels, src->tx.num_channels);
    dst->tx.num_labels = add16(dst->tx.num_labels, src->tx.num_labels);
    dst->tx.num_flows = add16(dst->tx.num_flows, src->tx.num_flows);
    dst->rx.num_channels = add16(dst->rx.num_channels, src->rx.num_channels);
    dst->rx.num_flows = add16(dst->rx.num_flows, src->rx.num_flows);
    dst->rx.max_flow_slots = add16(dst->rx.max_flow_slots, src->rx.max_flow_slots);
}

kvo_error_t zrm_device_update_capabilities_for_media(zrm_device_t *model, tarvo_media_type_t media_type,
                                                     const zrm_settings_t *caps)
{
    unsigned index;
    if (!model || !caps || !media_index(media_type, &index))
        return KVO_ERR_INVALIDPARAMETER;
    const zrm_settings_t &lim = model->limits.media[index];
    if (lim.num_interfaces == 0)
        return KVO_ERR_NOTSUPPORTED;
    if (caps->num_interfaces > lim.num_interfaces || caps->tx.num_channels > lim.tx.num_channels ||
        caps->tx.num_labels > lim.tx.num_labels || caps->tx.num_flows > lim.tx.num_flows ||
        caps->tx.max_flow_slots > lim.tx.max_flow_slots ||
        caps->tx.max_channel_labels > lim.tx.max_channel_labels ||
        caps->rx.max_flow_slots > lim.rx.max_flow_slots || caps->rx.num_channels > lim.rx.num_channels ||
        caps->rx.num_flows > lim.rx.num_flows)
        return KVO_ERR_INVALIDDATA;
    zrm_settings_t &cur = model->capabilities.media[index];
    if (caps->num_interfaces == cur.num_interfaces && caps->tx.num_channels == cur.tx.num_channels &&
        caps->tx.num_labels == cur.tx.num_labels && caps->tx.num_flows == cur.tx.num_flows &&
        caps->tx.max_flow_slots == cur.tx.max_flow_slots &&
        caps->tx.max_channel_labels == cur.tx.max_channel_labels &&
        caps->rx.max_flow_slots == cur.rx.max_flow_slots && caps->rx.num_channels == cur.rx.num_channels &&
        caps->rx.num_flows == cur.rx.num_flows)
        return KVO_SUCCESS;
    // Channels and labels exist for every id of their count: those the new counts add are made
    // first, so that a refusal (memory, budget) leaves the current counts as they were.
    if (model->limits_done) {
        for (unsigned k = 0; k < zrm::kNumKinds; ++k) {
            const auto kind = static_cast<zrm::Kind>(k);
            if (made_for_count(kind)) {
                if (kvo_error_t err = zrm::make_missing(model, kind, index, count_of(*caps, kind)))
                    return err;
            }
        }
    }
    cur = *caps;
    model->dirty = true;
    for (unsigned k = 0; k < zrm::kNumKinds; ++k) {
        const auto kind = static_cast<zrm::Kind>(k);
        zrm_resource_media__set_curr_for_media(&zrm::records_of(model, kind), media_type,
                                               count_of(*caps, kind));
    }
    return KVO_SUCCESS;
}

kvo_error_t zrm_device_update_capabilities_for_audio(zrm_device_t *model, const zrm_settings_t *capabilities)
{
    kvo_error_t err = zrm_device_update_capabilities_for_media(model, TARVO_MEDIA__AUDIO, capabilities);
    if (err)
        return err;
    return zrm_device_update_model(model);
}

kvo_error_t zrm_device_update_model(zrm_device_t *model)
{
    if (!model || !model->dirty)
        return KVO_SUCCESS;
    std::memset(&model->capabilities.all, 0, sizeof model->capabilities.all);
    for (const zrm_settings_t &m : model->capabilities.media) {
        if (m.num_interfaces)
            zrm_settings_aggregate(&model->capabilities.all, &m);
    }
    if (model->tx && model->rx) {
        for (unsigned k = 0; k < zrm::kNumKinds; ++k)
            zrm_resource_media__update(&zrm::records_of(model, static_cast<zrm::Kind>(k)));
    }
    return KVO_SUCCESS;
}

const zrm_settings_t *zrm_device_media_capabilities(const zrm_device_t *device, tarvo_media_type_t media_type)
{
    if (!device)
        return nullptr;
    if (media_type == TARVO_MEDIA__ALL)
        return &device->capabilities.all;
    unsigned index;
    return media_index(media_type, &index) ? &device->capabilities.media[index] : nullptr;
}

uint16_t zrm_device_num_interfaces(const zrm_device_t *model)
{
    return model ? model->capabilities.all.num_interfaces : 0;
}

uint16_t zrm_device_num_media_interfaces(const zrm_device_t *device, tarvo_media_type_t media_type)
{
    const zrm_settings_t *s = zrm_device_media_capabilities(device, media_type);
    return s ? s->num_interfaces : 0;
}

const char *zrm_device_get_name(const zrm_device_t *device)
{
    return device ? device->name : nullptr;
}

const char *zrm_device_get_default_name(const zrm_device_t *device)
{
    return device ? device->default_name : nullptr;
}

bool zrm_device_is_default_name(const zrm_device_t *device)
{
    return device && tarvo_name_equals(device->name, device->default_name);
}

zrm_tx_t *zrm_device_get_tx(const zrm_device_t *device)
{
    return device ? device->tx : nullptr;
}

zrm_rx_t *zrm_device_get_rx(const zrm_device_t *device)
{
    return device ? device->rx : nullptr;
}

zrm_resource_by_media_t *zrm_device__all_tx_channels(zrm_device_t *d)
{
    return d && d->tx ? &d->tx->media_channels : nullptr;
}
zrm_resource_by_media_t *zrm_device__all_tx_flows(zrm_device_t *d)
{
    return d && d->tx ? &d->tx->media_flows : nullptr;
}
zrm_resource_by_media_t *zrm_device__all_tx_labels(zrm_device_t *d)
{
    return d && d->tx ? &d->tx->media_labels : nullptr;
}
zrm_resource_by_media_t *zrm_device__all_rx_channels(zrm_device_t *d)
{
    return d && d->rx ? &d->rx->media_channels : nullptr;
}
zrm_resource_by_media_t *zrm_device__all_rx_flows(zrm_device_t *d)
{
    return d && d->rx ? &d->rx->media_flows : nullptr;
}

bool zrm_device_equal_config(const zrm_device_t *d1, const zrm_device_t *d2)
{
    if (!d1 && !d2)
        return true;
    if (!d1 || !d2)
        return false;
    // The texts, not the bytes behind their terminators, which earlier longer names leave.
    if (std::strncmp(d1->name, d2->name, sizeof d1->name) != 0)
        return false;
    return zrm_tx_equal_config(d1->tx, d2->tx) && zrm_rx_equal_config(d1->rx, d2->rx);
}

bool zrm_device_validate_tree(const zrm_device_t *model)
{
    if (!model || !model->tx || !model->limits_done)
        return false;
    for (const auto &rule : size_rules) {
        bool pool_size = rule.field == &zrm_struct_sizes_t::txflow_slot_size ||
                         rule.field == &zrm_struct_sizes_t::rxflow_slot_size ||
                         rule.field == &zrm_struct_sizes_t::rxflow_interface_size ||
                         rule.field == &zrm_struct_sizes_t::txflow_interface_size ||
                         rule.field == &zrm_struct_sizes_t::rxchannel_interface_size ||
                         rule.field == &zrm_struct_sizes_t::display_group_size;
        if (!pool_size && model->sizes.*rule.field < rule.minimum)
            return false;
    }
    // Every active transmit record the combined arrays reach has its place as its id, and the
    // media type and media id of the array that holds it.
    const zrm_resource_by_media_t *kinds[] = {&model->tx->media_channels, &model->tx->media_labels,
                                              &model->tx->media_flows};
    for (const zrm_resource_by_media_t *res : kinds) {
        uint32_t i = 0;
        for (unsigned mi = 0; mi < ZRM_NUM_MEDIA_TYPES; ++mi) {
            const zrm_resource_handle_media_array_t &m = res->media[mi];
            if (m.a.curr > m.a.limit)
                return false;
            for (uint32_t id = 1; id <= m.a.curr; ++id, ++i) {
                const auto *ident = static_cast<const zrm_resource_identity_t *>(zrm::combined_at(*res, i));
                if (ident && (ident->id != i + 1 || ident->media_id != id ||
                              ident->media_type != static_cast<tarvo_media_type_t>(TARVO_MEDIA__AUDIO + mi)))
                    return false;
            }
        }
    }
    return true;
}

uint16_t zrm_device_max_display_group_id(const zrm_device_t *device)
{
    return device ? device->display_groups.limit : 0;
}

zrm_display_group_t *zrm_display_group_at_index(const zrm_device_t *device, uint16_t index)
{
    if (!device || !device->display_groups.display_groups || index >= device->display_groups.limit)
        return nullptr;
    return &device->display_groups.display_groups[index];
}

const char *zrm_display_group_name_for_id(const zrm_device_t *device, tarvo_id_t id)
{
    if (id == 0)
        return nullptr;
    const zrm_display_group_t *g = zrm_display_group_at_index(device, static_cast<uint16_t>(id - 1));
    return g && g->group_name[0] ? g->group_name : nullptr;
}

tarvo_id_t zrm_display_group_get_id(const zrm_display_group_t *group)
{
    return group ? group->group_id : 0;
}

const char *zrm_display_group_get_name(const zrm_display_group_t *group)
{
    return group ? group->group_name : nullptr;
}

kvo_error_t zrm_resource_media__alloc_media(zrm_resource_by_media_t *res, tarvo_media_type_t media_type,
                                            size_t size, uint16_t limit, uint16_t extra)
{
    unsigned index;
    if (!res || !media_index(media_type, &index))
        return KVO_ERR_INVALIDPARAMETER;
    if (res->full.r)
        return KVO_ERR_INVALIDSTATE;
    zrm_resource_handle_media_array_t &m = res->media[index];
    if (limit == 0) {
        m.a.limit = 0;
        return KVO_SUCCESS;
    }
    if (size == 0 || size % 4 != 0)
        return KVO_ERR_INVALIDPARAMETER;
    if (m.a.limit)
        return KVO_ERR_ALREADY;
    // Combined ids are 16 bits wide.
    if (uint32_t{res->full.limit} + limit > UINT16_MAX || uint32_t{res->full.extra} + extra > UINT16_MAX)
        return KVO_ERR_INVALIDDATA;
    // Only the shape is recorded: records are made when the device uses them.
    m.buf.elem_size = size;
    m.a.limit = limit;
    m.a.extra = extra;
    m.a.curr = 0;
    m.first = nullptr;
    res->full.limit = static_cast<uint16_t>(res->full.limit + limit);
    res->full.extra = static_cast<uint16_t>(res->full.extra + extra);
    return KVO_SUCCESS;
}

kvo_error_t zrm_resource_media__alloc_final(zrm_resource_by_media_t *res)
{
    if (!res)
        return KVO_ERR_INVALIDPARAMETER;
    if (res->full.r)
        return KVO_ERR_INVALIDSTATE;
    uint32_t total = 0;
    for (const auto &m : res->media)
        total += m.a.limit;
    res->full.limit = static_cast<uint16_t>(total);
    // The combined array is computed from the media arrays: it holds no handles of its own.
    res->full.r = &null_handle;
    return KVO_SUCCESS;
}

void zrm_resource_media__free(zrm_resource_by_media_t *res)
{
    if (!res)
        return;
    zrm::free_records(*res);
    res->full = zrm_resource_handle_array_t{};
}

kvo_error_t zrm_resource_media__set_curr_for_media(zrm_resource_by_media_t *res,
                                                   tarvo_media_type_t media_type, uint16_t curr)
{
    unsigned index;
    if (!res || !media_index(media_type, &index))
        return KVO_ERR_INVALIDPARAMETER;
    zrm_resource_handle_media_array_t &m = res->media[index];
    if (curr > m.a.limit)
        return KVO_ERR_INVALIDDATA;
    m.a.curr = curr;
    m.first = nullptr;
    res->dirty = true;
    return KVO_SUCCESS;
}

void zrm_resource_media__update(zrm_resource_by_media_t *res)
{
    if (!res)
        return;
    if (res->full.limit)
        zrm::number_records(*res);
    res->dirty = false;
}

zrm_resource_handle_array_t *zrm_resource_media__all_handles_for_media(zrm_resource_by_media_t *res,
                                                                       tarvo_media_type_t media_type)
{
    if (!res)
        return nullptr;
    if (media_type == TARVO_MEDIA__ALL)
        return &res->full;
    unsigned index;
    if (!media_index(media_type, &index))
        return nullptr;
    return zrm_resource_media__all_handles_for_media_index(res, index);
}

zrm_resource_handle_array_t *zrm_resource_media__all_handles_for_media_index(zrm_resource_by_media_t *res,
                                                                             unsigned int index)
{
    if (!res || index >= ZRM_NUM_MEDIA_TYPES || res->media[index].a.limit == 0)
        return nullptr;
    return &res->media[index].a;
}

void zrm_resource_media__apply_to_media_handles(zrm_resource_by_media_t *res, zrm_resource_handles_fn fn,
                                                void *context)
{
    if (!res || !fn)
        return;
    for (unsigned i = 0; i < ZRM_NUM_MEDIA_TYPES; ++i) {
        if (res->media[i].a.limit)
            fn(i, &res->media[i], context);
    }
}

bool zrm_resource_identity_apply_name(zrm_resource_identity_t *ident, const char *name)
{
    if (!ident)
        return false;
    // Compare what would be stored, so that a long name reports a change only once and its cut
    // form is never kept when it equals the default name.
    constexpr size_t stored_max = sizeof ident->configured_name - 1;
    const std::string_view next =
        name ? std::string_view(name, strnlen(name, stored_max)) : std::string_view();
    const auto field = [](const char *f, size_t size) { return std::string_view(f, strnlen(f, size)); };
    const bool has_name = !next.empty();
    if (has_name && next == field(ident->configured_name, sizeof ident->configured_name))
        return false;
    if (has_name && next != field(ident->default_name, sizeof ident->default_name)) {
        std::memcpy(ident->configured_name, next.data(), next.size());
        ident->configured_name[next.size()] = '\0';
        return true;
    }
    if (ident->configured_name[0]) {
        ident->configured_name[0] = '\0';
        return true;
    }
    return false;
}

zrm_rxflow_t *zrm_rx__temp_rxflow_for_media(zrm_rx_t *rx, tarvo_media_type_t media_type)
{
    unsigned index;
    if (!rx || !rx->device || !media_index(media_type, &index))
        return nullptr;
    zrm_resource_handle_media_array_t &m = rx->media_flows.media[index];
    if (m.a.limit == 0 || m.a.extra == 0)
        return nullptr;
    // Made when first asked for: most devices never build a flow of their own here.
    if (!m.spare.ptr && zrm::make_records(rx->device, zrm::Kind::rx_flows, index, 0, 1, true))
        return nullptr;
    zrm_rxflow_t *flow = m.spare.rxflow;
    flow->r.identity.media_id = 0;
    const uint16_t want = rx->device->capabilities.media[index].rx.max_flow_slots;
    // Never more slots than were linked to the record.
    const uint16_t linked = rx->device->limits.media[index].rx.max_flow_slots;
    flow->rxchannels.max_slots = want < linked ? want : linked;
    return flow;
}

} // extern "C"
