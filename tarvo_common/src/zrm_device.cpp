// Routing model: device creation and sizing, capabilities, display groups, per-media arrays.
#include "zrm_device.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tarvo_text.hpp"
#include "zrm_internal.h"
#include "zrm_rx.h"
#include "zrm_tx.h"

namespace {

// Shared by every combined array that has no records, so `full.r` is never null.
zrm_resource_handle_t null_handle = {nullptr};

// One row per size in zrm_struct_sizes_t. The member pointer lets zrm_struct_sizes_init_defaults,
// zrm_device_new and zrm_device_validate_tree run over the same table, so a new record type needs
// its row here to take part in them. checked_at_creation governs the minimum alone; a zero or
// misaligned size is refused either way.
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

// Maps a media type to its place in the per-media arrays, counted from audio as 0. Out-of-range
// values are refused before the subtraction, and *index is left untouched then, so callers must
// test the result first. Callers that accept TARVO_MEDIA__ALL handle it before coming here.
bool media_index(tarvo_media_type_t media_type, unsigned *index)
{
    if (media_type < TARVO_MEDIA__AUDIO || media_type > TARVO_MEDIA__ANCIL)
        return false;
    *index = static_cast<unsigned>(media_type - TARVO_MEDIA__AUDIO);
    return true;
}

// One zeroed block of n records of size s plus n pointers into it.
template <typename T>
kvo_error_t alloc_pool(size_t n, size_t s, void **block, T ***refs)
{
    *block = nullptr;
    *refs = nullptr;
    // An empty pool is no error: both outputs stay null, and whoever links records must not index
    // the table.
    if (n == 0)
        return KVO_SUCCESS;
    // calloc takes the count and the size apart, so a product too large for size_t fails instead
    // of wrapping.
    auto *bytes = static_cast<uint8_t *>(std::calloc(n, s));
    if (!bytes)
        return KVO_ERR_NOMEMORY;
    // The pointer table is an allocation of its own, so block and table are freed separately. When
    // it fails, the records go too and the caller owns nothing.
    auto **ptrs = static_cast<T **>(std::calloc(n, sizeof(T *)));
    if (!ptrs) {
        std::free(bytes);
        return KVO_ERR_NOMEMORY;
    }
    // Steps by the configured size, not sizeof(T), because a caller may have asked for larger
    // records: with s = 48, entry 2 points at byte 96.
    for (size_t i = 0; i < n; ++i)
        ptrs[i] = reinterpret_cast<T *>(bytes + i * s);
    *block = bytes;
    *refs = ptrs;
    return KVO_SUCCESS;
}

// Numbers the five kinds of record so that loops can treat them alike. It reads through d->rx and
// d->tx unchecked, so both must exist. A kind added here needs num_kinds raised, or it is neither
// updated nor freed.
zrm_resource_by_media_t *all_kinds(zrm_device_t *d, unsigned k)
{
    switch (k) {
    case 0:
        return &d->rx->media_flows;
    case 1:
        return &d->rx->media_channels;
    case 2:
        return &d->tx->media_flows;
    case 3:
        return &d->tx->media_channels;
    default:
        return &d->tx->media_labels;
    }
}
constexpr unsigned num_kinds = 5;

// Records of one kind and media type, with their handle in the media array and, for the limited
// ones, in the combined array.
uint64_t record_bytes(uint64_t limit, uint64_t extra, size_t size)
{
    // With limit 10, extra 2, 100-byte records and 16-byte handles this is 12 * 116 + 10 * 16 =
    // 1552. A limit of 0 counts nothing, not even the extra records, because
    // zrm_resource_media__alloc_media makes none in that case.
    return limit ? (limit + extra) * (size + sizeof(zrm_resource_handle_t)) +
                       limit * sizeof(zrm_resource_handle_t)
                 : 0;
}

// Pool records with their pointers.
uint64_t pool_bytes(uint64_t count, size_t size)
{
    // The multiplication is done in 64 bits, so large counts are not cut short on a 32-bit host.
    return count * (size + sizeof(void *));
}

// Combined ids are 16 bits wide: the limits of one kind over the media types must fit them.
bool ids_fit(const zrm_settings_t *media)
{
    // Summed in 32 bits so that a total past 65535 is seen rather than wrapped: 40000 + 30000 is
    // refused as 70000, where 16 bits would hold 4464.
    uint32_t tx_ch = 0, tx_fl = 0, tx_lb = 0, rx_ch = 0, rx_fl = 0;
    for (unsigned i = 0; i < ZRM_NUM_MEDIA_TYPES; ++i) {
        tx_ch += media[i].tx.num_channels;
        tx_fl += media[i].tx.num_flows;
        tx_lb += media[i].tx.num_labels;
        rx_ch += media[i].rx.num_channels;
        rx_fl += media[i].rx.num_flows;
    }
    return tx_ch <= UINT16_MAX && tx_fl <= UINT16_MAX && tx_lb <= UINT16_MAX && rx_ch <= UINT16_MAX &&
           rx_fl <= UINT16_MAX;
}

// Whether limits may be recorded: their ids fit and what they make stays within the ceiling.
// Checked before anything is allocated, as the limits come from the device.
kvo_error_t check_limits(const zrm_struct_sizes_t &sizes, const zrm_settings_t *media,
                         uint16_t display_groups)
{
    // Size is tested before the ids, so limits that break both rules are reported as
    // KVO_ERR_NOBUFS.
    if (zrm_device__limits_bytes(&sizes, media, display_groups) > ZRM_DEVICE_MAX_BYTES)
        return KVO_ERR_NOBUFS;
    return ids_fit(media) ? KVO_SUCCESS : KVO_ERR_INVALIDDATA;
}

} // namespace

namespace zrm {

// Finds record i by byte offset, since the stride is the configured size and may exceed the size
// of the C++ type. There is no bounds check: i must stay below limit + extra, and the indexes from
// limit on are the extra records.
uint8_t *record_at(const zrm_resource_handle_media_array_t &m, size_t i)
{
    return static_cast<uint8_t *>(m.buf.buffer) + i * m.buf.elem_size;
}

// Makes the helper in the unnamed namespace reachable under a name with external linkage.
bool media_array_index(tarvo_media_type_t media_type, unsigned *index)
{
    return media_index(media_type, index);
}

// Starts an empty set over memory that must already be zero: num_ids is set to 0 without a look at
// the bytes, so leftover bits would contradict it. With num_bytes 0 the pointer is dropped and
// max_id becomes 0. The cast to 16 bits holds for sets sized from a 16-bit channel count, as 65535
// channels need 8192 bytes.
void idset_on_zeroed_buffer(zrm_idset_t *set, uint8_t *bytes, uint32_t num_bytes, uint16_t max_id)
{
    set->bytes = num_bytes ? bytes : nullptr;
    set->num_bytes = static_cast<uint16_t>(num_bytes);
    set->max_id = num_bytes ? max_id : 0;
    set->num_ids = 0;
}

// For memory that may hold old contents: same set-up, then the bytes are cleared.
void idset_on_buffer(zrm_idset_t *set, uint8_t *bytes, uint32_t num_bytes, uint16_t max_id)
{
    idset_on_zeroed_buffer(set, bytes, num_bytes, max_id);
    // The pointer is null when num_bytes is 0, and memset must not be given a null pointer even
    // for zero bytes.
    if (set->bytes)
        std::memset(set->bytes, 0, num_bytes);
}

const zrm_settings_t *capabilities_for(const zrm_device_t *d, tarvo_media_type_t media_type)
{
    return zrm_device_media_capabilities(d, media_type);
}

} // namespace zrm

extern "C" {

// Fills in the smallest accepted sizes. A caller that wants more room per record raises them
// before zrm_device_new, keeping each a multiple of its alignment.
void zrm_struct_sizes_init_defaults(zrm_struct_sizes_t *sizes)
{
    if (!sizes)
        return;
    for (const auto &rule : size_rules)
        sizes->*rule.field = rule.minimum;
}

// Adds up what the given limits will make the device allocate, without allocating anything. It
// mirrors zrm_device__add_limits_for_media and zrm_device__limits_done, so a new array there needs
// its term here, or the ceiling in check_limits no longer covers it. Missing sizes or media give
// 0.
uint64_t zrm_device__limits_bytes(const zrm_struct_sizes_t *sizes, const zrm_settings_t *media,
                                  uint16_t num_display_groups)
{
    if (!sizes || !media)
        return 0;
    const zrm_struct_sizes_t &s = *sizes;
    // The first operand is widened so that the whole sum is formed in 64 bits.
    uint64_t bytes = uint64_t{s.device_size} + s.tx_size + s.rx_size +
                     pool_bytes(num_display_groups, s.display_group_size);
    for (unsigned i = 0; i < ZRM_NUM_MEDIA_TYPES; ++i) {
        const zrm_settings_t &m = media[i];
        // Extra flows count only beside regular ones: 10 flows and 2 extra give 12, but 0 flows
        // give 0. zrm_device__limits_done counts the same way.
        const uint64_t rx_flows = m.rx.num_flows ? uint64_t{m.rx.num_flows} + ZRM_EXTRA_RX_FLOWS : 0;
        // An eighth of the channel count, rounded up: 8 channels need 1 byte, 9 need 2.
        const uint64_t id_bytes = (uint64_t{m.rx.num_channels} + 7) / 8;
        bytes += record_bytes(m.tx.num_channels, ZRM_EXTRA_TX_CHANNELS, s.txchannel_size) +
                 record_bytes(m.tx.num_flows, ZRM_EXTRA_TX_FLOWS, s.txflow_size) +
                 record_bytes(m.tx.num_labels, ZRM_EXTRA_TX_LABELS, s.txlabel_size) +
                 record_bytes(m.rx.num_channels, ZRM_EXTRA_RX_CHANNELS, s.rxchannel_size) +
                 record_bytes(m.rx.num_flows, ZRM_EXTRA_RX_FLOWS, s.rxflow_size);
        // The id bytes are needed once per slot of each receive flow, extra flows included: 4
        // slots, 12 flows and 64 channels take 4 * 12 * 8 = 384 bytes.
        bytes += pool_bytes(uint64_t{m.num_interfaces} * rx_flows, s.rxflow_interface_size) +
                 pool_bytes(uint64_t{m.rx.max_flow_slots} * rx_flows, s.rxflow_slot_size) +
                 uint64_t{m.rx.max_flow_slots} * rx_flows * id_bytes +
                 pool_bytes(uint64_t{m.num_interfaces} * m.rx.num_channels, s.rxchannel_interface_size) +
                 pool_bytes(uint64_t{m.num_interfaces} * m.tx.num_flows, s.txflow_interface_size) +
                 pool_bytes(uint64_t{m.tx.max_flow_slots} * m.tx.num_flows, s.txflow_slot_size);
    }
    return bytes;
}

// Creates the device with its transmit and receive halves, zeroed and linked to each other but
// without records. The caller goes on with zrm_device__add_limits_for_media per media type and
// then zrm_device__limits_done. *model_ptr is written on success only; the device is then released
// with zrm_device_delete.
kvo_error_t zrm_device_new(const zrm_struct_sizes_t *sizes, zrm_device_t **model_ptr)
{
    if (!sizes || !model_ptr)
        return KVO_ERR_INVALIDPARAMETER;
    for (const auto &rule : size_rules) {
        // A stride that is no multiple of the alignment would misplace the records after the
        // first: with size 50 and alignment 8, record 1 would begin at byte 50. The zero test is
        // needed apart, as 0 is a multiple of anything.
        size_t v = sizes->*rule.field;
        if ((rule.checked_at_creation && v < rule.minimum) || v == 0 || v % rule.alignment != 0)
            return KVO_ERR_INVALIDDATA;
    }
    auto *device = static_cast<zrm_device_t *>(std::calloc(1, sizes->device_size));
    auto *tx = static_cast<zrm_tx_t *>(std::calloc(1, sizes->tx_size));
    auto *rx = static_cast<zrm_rx_t *>(std::calloc(1, sizes->rx_size));
    // The three allocations are tested together; free ignores the null ones, so one path covers
    // each combination of failures.
    if (!device || !tx || !rx) {
        std::free(device);
        std::free(tx);
        std::free(rx);
        return KVO_ERR_NOMEMORY;
    }
    // The sizes are copied, so the caller's structure need not outlive this call, and later steps
    // allocate with the sizes checked above.
    device->sizes = *sizes;
    device->tx = tx;
    device->rx = rx;
    tx->device = device;
    rx->device = device;
    // These are views of the combined arrays embedded in tx and rx, not arrays of their own. They
    // stay valid while the contents of `full` change and must not be freed.
    tx->channels = &tx->media_channels.full;
    tx->labels = &tx->media_labels.full;
    tx->flows = &tx->media_flows.full;
    rx->channels = &rx->media_channels.full;
    rx->flows = &rx->media_flows.full;
    *model_ptr = device;
    return KVO_SUCCESS;
}

// Records the limits of one media type and allocates its channels, flows and labels. It must run
// before zrm_device__limits_done. An allocation error leaves the arrays made so far in the device,
// where zrm_device_delete finds them.
kvo_error_t zrm_device__add_limits_for_media(zrm_device_t *device, tarvo_media_type_t media_type,
                                             const zrm_settings_t *limits)
{
    unsigned index;
    if (!device || !limits || !media_index(media_type, &index))
        return KVO_ERR_INVALIDPARAMETER;
    if (device->limits_done)
        return KVO_ERR_INVALIDSTATE;
    // The pools are sized from the recorded limits and linked over the existing records: a
    // second report for the same media type must not replace limits its records were made for.
    for (unsigned k = 0; k < num_kinds; ++k) {
        if (all_kinds(device, k)->media[index].buf.buffer)
            return KVO_ERR_ALREADY;
    }
    // The check runs on a copy holding the new limits beside those of the other media types, so
    // refused limits leave the device as it was.
    zrm_settings_t media[ZRM_NUM_MEDIA_TYPES];
    std::memcpy(media, device->limits.media, sizeof media);
    media[index] = *limits;
    if (kvo_error_t err = check_limits(device->sizes, media, device->display_groups.limit))
        return err;
    const zrm_struct_sizes_t &s = device->sizes;
    device->limits.media[index] = *limits;
    // Each step runs only if the ones before it succeeded, so the first error is the one returned.
    // A kind with limit 0 succeeds without records.
    kvo_error_t err =
        zrm_resource_media__alloc_media(&device->tx->media_channels, media_type, s.txchannel_size,
                                        limits->tx.num_channels, ZRM_EXTRA_TX_CHANNELS);
    if (!err)
        err = zrm_resource_media__alloc_media(&device->tx->media_flows, media_type, s.txflow_size,
                                              limits->tx.num_flows, ZRM_EXTRA_TX_FLOWS);
    if (!err)
        err = zrm_resource_media__alloc_media(&device->tx->media_labels, media_type, s.txlabel_size,
                                              limits->tx.num_labels, ZRM_EXTRA_TX_LABELS);
    if (!err)
        err = zrm_resource_media__alloc_media(&device->rx->media_channels, media_type, s.rxchannel_size,
                                              limits->rx.num_channels, ZRM_EXTRA_RX_CHANNELS);
    if (!err)
        err = zrm_resource_media__alloc_media(&device->rx->media_flows, media_type, s.rxflow_size,
                                              limits->rx.num_flows, ZRM_EXTRA_RX_FLOWS);
    if (err)
        return err;
    // Added once the records exist, so limits.all covers completed media types. The record counts
    // cannot wrap here, since check_limits has held their totals to 65535.
    zrm_settings_aggregate(&device->limits.all, limits);
    return KVO_SUCCESS;
}

// Stores the number of display groups; a repeated call replaces it. The ceiling is not tested here
// but when further media limits are added and again in zrm_device__limits_done. A null device is
// accepted and nothing happens.
kvo_error_t zrm_device__add_limit_for_display_groups(zrm_device_t *device, uint16_t limit)
{
    // The groups are allocated when the limits are done: the limit is their count from then on.
    if (device && device->limits_done)
        return KVO_ERR_INVALIDSTATE;
    if (device)
        device->display_groups.limit = limit;
    return KVO_SUCCESS;
}

// Ends the sizing phase in a fixed order: count what the media types need together, allocate the
// shared pools, hand slices of them to the records, allocate the combined arrays, then create the
// display groups. It succeeds once per device. After an error the allocations stay with the device
// for zrm_device_delete.
kvo_error_t zrm_device__limits_done(zrm_device_t *device)
{
    if (!device)
        return KVO_ERR_INVALIDPARAMETER;
    if (device->limits_done)
        return KVO_ERR_INVALIDSTATE;
    const zrm_struct_sizes_t &s = device->sizes;
    zrm_tx_t *tx = device->tx;
    zrm_rx_t *rx = device->rx;

    // The display groups may have come after the limits: the ceiling holds with them too.
    if (kvo_error_t err = check_limits(s, device->limits.media, device->display_groups.limit))
        return err;
    // Counted in size_t: the pools hold more records than 16 bits count for large devices.
    size_t n_rx_if = 0, n_rx_slots = 0, n_slot_bytes = 0, n_rxch_if = 0, n_tx_if = 0, n_tx_slots = 0;
    for (const zrm_settings_t &m : device->limits.media) {
        // The extra receive flows are linked further down like the regular ones, so they need
        // their share of the pools: 10 flows, 2 extra and 2 interfaces take 24 interface records.
        size_t flows = m.rx.num_flows ? m.rx.num_flows + size_t{ZRM_EXTRA_RX_FLOWS} : 0;
        n_rx_if += size_t{m.num_interfaces} * flows;
        n_rx_slots += size_t{m.rx.max_flow_slots} * flows;
        // Must round exactly as id_bytes does in the linking pass, since that pass cuts this
        // buffer into slices of id_bytes.
        n_slot_bytes += size_t{m.rx.max_flow_slots} * flows * ((m.rx.num_channels + 7u) / 8);
        n_rxch_if += size_t{m.num_interfaces} * m.rx.num_channels;
        n_tx_if += size_t{m.num_interfaces} * m.tx.num_flows;
        n_tx_slots += size_t{m.tx.max_flow_slots} * m.tx.num_flows;
    }

    // alloc_pool gives two allocations: the record block goes to device->pools for
    // zrm_device_delete, the pointer table to rx or tx for use.
    kvo_error_t err =
        alloc_pool(n_rx_if, s.rxflow_interface_size, &device->pools.rxflow_interfaces, &rx->flow_interfaces);
    if (!err)
        err = alloc_pool(n_rx_slots, s.rxflow_slot_size, &device->pools.rxflow_slots, &rx->flow_slots);
    // With no channels or no slots the buffer stays null, and the sets made over it drop their
    // pointer because their byte count is 0.
    if (!err && n_slot_bytes) {
        // Zero-filled: the slots' id sets start empty, and pages no set writes stay unmapped.
        rx->flow_slot_ids_buffer = static_cast<uint8_t *>(std::calloc(n_slot_bytes, 1));
        if (!rx->flow_slot_ids_buffer)
            err = KVO_ERR_NOMEMORY;
    }
    if (!err)
        err = alloc_pool(n_rxch_if, s.rxchannel_interface_size, &device->pools.rxchannel_interfaces,
                         &rx->channel_interfaces);
    if (!err)
        err = alloc_pool(n_tx_if, s.txflow_interface_size, &device->pools.txflow_interfaces,
                         &tx->flow_interfaces);
    if (!err)
        err = alloc_pool(n_tx_slots, s.txflow_slot_size, &device->pools.txflow_slots, &tx->flow_slots);
    if (err)
        return err;

    // Each cursor is the next unused entry of its pool and runs on across flows and media types.
    // With 2 interfaces the first receive flow takes entries 0 and 1, the second 2 and 3. A change
    // to a step here needs the same change in the counting pass.
    size_t p_rx_if = 0, p_rx_slot = 0, p_slot_bytes = 0, p_rxch_if = 0, p_tx_if = 0, p_tx_slot = 0;
    for (unsigned mi = 0; mi < ZRM_NUM_MEDIA_TYPES; ++mi) {
        const zrm_settings_t &lim = device->limits.media[mi];
        const uint32_t id_bytes = (lim.rx.num_channels + 7u) / 8;
        const zrm_resource_handle_media_array_t &flows = rx->media_flows.media[mi];
        // Goes past the limit into the extra records, because zrm_rx__temp_rxflow_for_media hands
        // one of them out as a complete flow with interfaces and slots.
        for (size_t f = 0; f < size_t{flows.a.limit} + flows.a.extra; ++f) {
            auto *flow = reinterpret_cast<zrm_rxflow_t *>(zrm::record_at(flows, f));
            // Points at the first of a run of record pointers inside the shared table, so the flow
            // does not own it. Without interfaces the table may be null and must not be indexed.
            flow->interfaces = lim.num_interfaces ? &rx->flow_interfaces[p_rx_if] : nullptr;
            flow->num_interfaces = lim.num_interfaces;
            flow->max_interfaces = lim.num_interfaces;
            p_rx_if += lim.num_interfaces;
            flow->rxchannels.slots = lim.rx.max_flow_slots ? &rx->flow_slots[p_rx_slot] : nullptr;
            flow->rxchannels.max_slots = lim.rx.max_flow_slots;
            for (uint16_t k = 0; k < lim.rx.max_flow_slots; ++k) {
                // Each slot gets a slice of its own. The variant without a memset fits because
                // calloc has zeroed the buffer; clearing it again would write to all of its pages.
                zrm::idset_on_zeroed_buffer(&flow->rxchannels.slots[k]->channel_ids,
                                            rx->flow_slot_ids_buffer + p_slot_bytes, id_bytes,
                                            lim.rx.num_channels);
                p_slot_bytes += id_bytes;
            }
            p_rx_slot += lim.rx.max_flow_slots;
        }
        const zrm_resource_handle_media_array_t &chans = rx->media_channels.media[mi];
        for (size_t c = 0; c < size_t{chans.a.limit} + chans.a.extra; ++c) {
            auto *ch = reinterpret_cast<zrm_rxchannel_t *>(zrm::record_at(chans, c));
            // The run belongs to this channel alone, with one entry per interface of its media
            // type.
            ch->interfaces = lim.num_interfaces ? &rx->channel_interfaces[p_rxch_if] : nullptr;
            ch->num_interfaces = lim.num_interfaces;
            p_rxch_if += lim.num_interfaces;
        }
        const zrm_resource_handle_media_array_t &txflows = tx->media_flows.media[mi];
        for (size_t f = 0; f < size_t{txflows.a.limit} + txflows.a.extra; ++f) {
            auto *flow = reinterpret_cast<zrm_txflow_t *>(zrm::record_at(txflows, f));
            flow->interfaces = lim.num_interfaces ? &tx->flow_interfaces[p_tx_if] : nullptr;
            flow->num_interfaces = lim.num_interfaces;
            flow->max_interfaces = lim.num_interfaces;
            p_tx_if += lim.num_interfaces;
            // Transmit slots are linked without an id buffer; unlike the receive slots they get no
            // set here.
            flow->txchannels.slots = lim.tx.max_flow_slots ? &tx->flow_slots[p_tx_slot] : nullptr;
            flow->txchannels.max_slots = lim.tx.max_flow_slots;
            p_tx_slot += lim.tx.max_flow_slots;
        }
    }

    // After this step full.r is set for the kind, even when it has no records, and
    // zrm_resource_media__alloc_media refuses further media types.
    err = zrm_resource_media__alloc_final(&rx->media_flows);
    if (!err)
        err = zrm_resource_media__alloc_final(&rx->media_channels);
    if (!err)
        err = zrm_resource_media__alloc_final(&tx->media_flows);
    if (!err)
        err = zrm_resource_media__alloc_final(&tx->media_channels);
    if (!err)
        err = zrm_resource_media__alloc_final(&tx->media_labels);
    if (err)
        return err;

    // Called with the records linked and the combined arrays allocated, but before the display
    // groups exist.
    zrm_tx__limits_done(tx);
    zrm_rx__limits_done(rx);

    if (device->display_groups.limit) {
        if (device->display_groups.display_groups)
            return KVO_ERR_ALREADY;
        err = alloc_pool(device->display_groups.limit, s.display_group_size, &device->pools.display_groups,
                         &device->display_groups.display_groups);
        if (err)
            return err;
        // Ids count from 1 while the table counts from 0, which leaves id 0 free to mean no group.
        // zrm_display_group_name_for_id undoes the shift.
        for (uint16_t i = 0; i < device->display_groups.limit; ++i)
            device->display_groups.display_groups[i]->group_id = static_cast<tarvo_id_t>(i + 1);
    }
    // Set last, so a call that failed earlier does not pass for a finished device. From here on
    // limits and the group count are fixed.
    device->limits_done = true;
    // zrm_device_update_model returns at once on a model that is not dirty; this makes it do its
    // work even if no capabilities were changed.
    device->dirty = true;
    return KVO_SUCCESS;
}

// Creates an audio device ready for use in one call, with the other media types left without
// limits. A null `sizes` is refused by zrm_device_new. *model_ptr is written only when the last
// step has succeeded.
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
        // The half-built device is deleted here because the caller never learns its address.
        zrm_device_delete(device);
        return err;
    }
    *model_ptr = device;
    return KVO_SUCCESS;
}

// Releases a device at whatever stage it was left, which is why the creating functions can return
// on an error without cleaning up. Pointers that were never set are null from calloc, and free
// ignores them.
void zrm_device_delete(zrm_device_t *model)
{
    if (!model)
        return;
    // Comes first, while the receive channel records still exist; the loop after it frees them.
    if (model->rx)
        zrm_rxchannels_free_format_lists(model->rx);
    // all_kinds reads through both halves, so both have to be there.
    if (model->tx && model->rx) {
        for (unsigned k = 0; k < num_kinds; ++k)
            zrm_resource_media__free(all_kinds(model, k));
    }
    if (model->rx) {
        // These are the pointer tables, not the records they point to. The records go with
        // device->pools, apart from the id bytes, which are one plain buffer.
        std::free(model->rx->flow_interfaces);
        std::free(model->rx->flow_slots);
        std::free(model->rx->flow_slot_ids_buffer);
        std::free(model->rx->channel_interfaces);
    }
    if (model->tx) {
        std::free(model->tx->flow_interfaces);
        std::free(model->tx->flow_slots);
    }
    std::free(model->pools.rxflow_interfaces);
    std::free(model->pools.rxflow_slots);
    std::free(model->pools.rxchannel_interfaces);
    std::free(model->pools.txflow_interfaces);
    std::free(model->pools.txflow_slots);
    std::free(model->pools.display_groups);
    // Pool addresses and this table are stored in the device itself, so they are released before
    // it.
    std::free(model->display_groups.display_groups);
    std::free(model->tx);
    std::free(model->rx);
    std::free(model);
}

// There is nothing to set up here, and zrm_device_terminate has nothing to undo: memory belongs to
// zrm_device_new and zrm_device_delete, so terminating a device does not free it.
kvo_error_t zrm_device_initialise(zrm_device_t *)
{
    return KVO_SUCCESS;
}

void zrm_device_terminate(zrm_device_t *) {}

// Folds src into dst, which must start zeroed or hold an earlier total. Record counts add up, as
// the media types have separate records, while the interface count takes the highest value: 64
// channels on 2 interfaces and 16 channels on 1 interface give 80 channels on 2 interfaces.
void zrm_settings_aggregate(zrm_settings_t *dst, const zrm_settings_t *src)
{
    if (!dst || !src)
        return;
    auto max16 = [](uint16_t a, uint16_t b) { return a > b ? a : b; };
    // The sum is cut to 16 bits. Record counts are kept in range beforehand, by ids_fit for limits
    // and by the comparison with the limits for capabilities.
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

// Changes how much of the allocated room is in use for one media type. No records are created or
// freed; the combined arrays and capabilities.all keep their old state until
// zrm_device_update_model runs.
kvo_error_t zrm_device_update_capabilities_for_media(zrm_device_t *model, tarvo_media_type_t media_type,
                                                     const zrm_settings_t *caps)
{
    unsigned index;
    if (!model || !caps || !media_index(media_type, &index))
        return KVO_ERR_INVALIDPARAMETER;
    const zrm_settings_t &lim = model->limits.media[index];
    // Limits without an interface stand for a media type the device does not have, including one
    // whose limits were never added.
    if (lim.num_interfaces == 0)
        return KVO_ERR_NOTSUPPORTED;
    // The fields are compared before any is stored, so a refused set leaves the model untouched.
    // The pools were sized from the limits, and going past them would reach records that were
    // never linked.
    if (caps->num_interfaces > lim.num_interfaces || caps->tx.num_channels > lim.tx.num_channels ||
        caps->tx.num_labels > lim.tx.num_labels || caps->tx.num_flows > lim.tx.num_flows ||
        caps->tx.max_flow_slots > lim.tx.max_flow_slots ||
        caps->tx.max_channel_labels > lim.tx.max_channel_labels ||
        caps->rx.max_flow_slots > lim.rx.max_flow_slots || caps->rx.num_channels > lim.rx.num_channels ||
        caps->rx.num_flows > lim.rx.num_flows)
        return KVO_ERR_INVALIDDATA;
    // A reference into the model, so that the assignment further down replaces the stored
    // capabilities.
    zrm_settings_t &cur = model->capabilities.media[index];
    // Equal capabilities end here without setting dirty, so a repeated report causes no
    // renumbering.
    if (caps->num_interfaces == cur.num_interfaces && caps->tx.num_channels == cur.tx.num_channels &&
        caps->tx.num_labels == cur.tx.num_labels && caps->tx.num_flows == cur.tx.num_flows &&
        caps->tx.max_flow_slots == cur.tx.max_flow_slots &&
        caps->tx.max_channel_labels == cur.tx.max_channel_labels &&
        caps->rx.max_flow_slots == cur.rx.max_flow_slots && caps->rx.num_channels == cur.rx.num_channels &&
        caps->rx.num_flows == cur.rx.num_flows)
        return KVO_SUCCESS;
    cur = *caps;
    model->dirty = true;
    // The results are not looked at: the counts have passed the limit comparison above, which is
    // the bound the setter applies.
    zrm_resource_media__set_curr_for_media(&model->rx->media_flows, media_type, caps->rx.num_flows);
    zrm_resource_media__set_curr_for_media(&model->rx->media_channels, media_type, caps->rx.num_channels);
    zrm_resource_media__set_curr_for_media(&model->tx->media_flows, media_type, caps->tx.num_flows);
    zrm_resource_media__set_curr_for_media(&model->tx->media_channels, media_type, caps->tx.num_channels);
    zrm_resource_media__set_curr_for_media(&model->tx->media_labels, media_type, caps->tx.num_labels);
    return KVO_SUCCESS;
}

// Applies the capabilities and brings the combined arrays up to date at once. Callers of the
// per-media function run zrm_device_update_model themselves, so they can change several media
// types and renumber once.
kvo_error_t zrm_device_update_capabilities_for_audio(zrm_device_t *model, const zrm_settings_t *capabilities)
{
    kvo_error_t err = zrm_device_update_capabilities_for_media(model, TARVO_MEDIA__AUDIO, capabilities);
    if (err)
        return err;
    return zrm_device_update_model(model);
}

// Rebuilds what is derived from the per-media capabilities: first the totals, then the order and
// ids of the combined arrays. Combined ids may move, so an id kept from before can name another
// record afterwards. A null model counts as success, like one with nothing to do.
kvo_error_t zrm_device_update_model(zrm_device_t *model)
{
    if (!model || !model->dirty)
        return KVO_SUCCESS;
    // Cleared first because zrm_settings_aggregate adds to what it finds; without this, each
    // update would count the channels again.
    std::memset(&model->capabilities.all, 0, sizeof model->capabilities.all);
    for (const zrm_settings_t &m : model->capabilities.media) {
        // A media type without interfaces is not supported, so it adds nothing to the totals.
        if (m.num_interfaces)
            zrm_settings_aggregate(&model->capabilities.all, &m);
    }
    if (model->tx && model->rx) {
        for (unsigned k = 0; k < num_kinds; ++k)
            zrm_resource_media__update(all_kinds(model, k));
    }
    return KVO_SUCCESS;
}

// Returns a pointer into the device, so it shows later changes and dies with the device. For
// TARVO_MEDIA__ALL it gives the totals as of the last zrm_device_update_model, which can trail
// behind the per-media values. An unknown media type gives null.
const zrm_settings_t *zrm_device_media_capabilities(const zrm_device_t *device, tarvo_media_type_t media_type)
{
    if (!device)
        return nullptr;
    if (media_type == TARVO_MEDIA__ALL)
        return &device->capabilities.all;
    unsigned index;
    return media_index(media_type, &index) ? &device->capabilities.media[index] : nullptr;
}

// The highest count among the media types, not their sum, and taken from the totals: it is 0 until
// zrm_device_update_model has gathered some capabilities.
uint16_t zrm_device_num_interfaces(const zrm_device_t *model)
{
    return model ? model->capabilities.all.num_interfaces : 0;
}

// Accepts TARVO_MEDIA__ALL as well; a media type that is not known reads as 0 interfaces.
uint16_t zrm_device_num_media_interfaces(const zrm_device_t *device, tarvo_media_type_t media_type)
{
    const zrm_settings_t *s = zrm_device_media_capabilities(device, media_type);
    return s ? s->num_interfaces : 0;
}

// The text lives inside the device: it must not be freed, and it is gone after zrm_device_delete.
const char *zrm_device_get_name(const zrm_device_t *device)
{
    return device ? device->name : nullptr;
}

const char *zrm_device_get_default_name(const zrm_device_t *device)
{
    return device ? device->default_name : nullptr;
}

// A null device yields false, not a match of two missing names.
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

// This and the four accessors after it lend the per-media arrays of one kind. A missing device or
// a missing half gives null, which the zrm_resource_media functions accept as their argument.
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

// Two missing devices are equal and one missing device equals nothing. The name is compared before
// the halves, as it is the cheapest test; the default name plays no part.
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

// Checks the transmit side for consistency: record sizes first, then the layout and ids of the
// combined arrays for channels, labels and flows. It changes nothing.
bool zrm_device_validate_tree(const zrm_device_t *model)
{
    if (!model || !model->tx)
        return false;
    for (const auto &rule : size_rules) {
        // The sizes singled out belong to records reached through pointer tables. The others are
        // strides of record blocks or sizes of the main structures.
        bool pool_size = rule.field == &zrm_struct_sizes_t::txflow_slot_size ||
                         rule.field == &zrm_struct_sizes_t::rxflow_slot_size ||
                         rule.field == &zrm_struct_sizes_t::rxflow_interface_size ||
                         rule.field == &zrm_struct_sizes_t::txflow_interface_size ||
                         rule.field == &zrm_struct_sizes_t::rxchannel_interface_size ||
                         rule.field == &zrm_struct_sizes_t::display_group_size;
        if (!pool_size && model->sizes.*rule.field < rule.minimum)
            return false;
    }
    const struct {
        const zrm_resource_handle_array_t *full;
        uint16_t count;
        size_t size;
    } kinds[] = {
        {&model->tx->media_channels.full, model->limits.all.tx.num_channels, model->sizes.txchannel_size},
        {&model->tx->media_labels.full, model->limits.all.tx.num_labels, model->sizes.txlabel_size},
        {&model->tx->media_flows.full, model->limits.all.tx.num_flows, model->sizes.txflow_size},
    };
    for (const auto &k : kinds) {
        // Before the limits are done there are records but no combined array to walk.
        if (k.count > k.full->limit || (k.count && !k.full->r))
            return false;
        for (uint16_t i = 0; i < k.count; ++i) {
            auto *base = static_cast<const uint8_t *>(k.full->r[0].ptr);
            auto *rec = static_cast<const uint8_t *>(k.full->r[i].ptr);
            // Handle i has to lie i strides behind handle 0 and carry id i + 1: with 100-byte
            // records, handle 3 belongs at byte 300 with id 4. The null test on base comes first
            // and covers a combined array that has been allocated but not filled.
            if (!base || rec != base + i * k.size || k.full->r[i].identity->id != i + 1)
                return false;
        }
    }
    return true;
}

// Group ids run from 1 to the limit, so the limit is also the highest id.
uint16_t zrm_device_max_display_group_id(const zrm_device_t *device)
{
    return device ? device->display_groups.limit : 0;
}

// Takes an index from 0, not an id. The table is missing until zrm_device__limits_done has made
// it, although the limit may already be set, so both are tested.
zrm_display_group_t *zrm_display_group_at_index(const zrm_device_t *device, uint16_t index)
{
    if (!device || !device->display_groups.display_groups || index >= device->display_groups.limit)
        return nullptr;
    return device->display_groups.display_groups[index];
}

// Takes an id from 1, so id 1 reads index 0. Id 0 is turned away before the subtraction could
// wrap. A group with an empty name gives null here, whereas zrm_display_group_get_name returns the
// empty text.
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

// Makes the records of one kind and media type as a single zeroed block, with a handle for each.
// The extra records lie behind the limited ones and stay out of the combined array. It works until
// zrm_resource_media__alloc_final has run, and once per media type that has records.
kvo_error_t zrm_resource_media__alloc_media(zrm_resource_by_media_t *res, tarvo_media_type_t media_type,
                                            size_t size, uint16_t limit, uint16_t extra)
{
    unsigned index;
    if (!res || !media_index(media_type, &index))
        return KVO_ERR_INVALIDPARAMETER;
    if (res->full.r)
        return KVO_ERR_INVALIDSTATE;
    zrm_resource_handle_media_array_t &m = res->media[index];
    // Without a limit no extra records are made either, so the buffer stays null and walks over
    // limit + extra do nothing.
    if (limit == 0) {
        m.a.limit = 0;
        return KVO_SUCCESS;
    }
    if (size == 0 || size % 4 != 0)
        return KVO_ERR_INVALIDPARAMETER;
    if (m.buf.buffer)
        return KVO_ERR_ALREADY;
    // Combined ids are 16 bits wide.
    uint32_t count = uint32_t{limit} + extra;
    // The running totals over the media types are widened before adding, so the test sees the true
    // sum. Because of it the casts at the end of the function lose nothing.
    if (uint32_t{res->full.limit} + limit > UINT16_MAX || uint32_t{res->full.extra} + extra > UINT16_MAX)
        return KVO_ERR_INVALIDDATA;
    // Bounds this one block on its own; the ceiling for the device as a whole is the matter of
    // check_limits.
    if (uint64_t{count} * size > ZRM_DEVICE_MAX_BYTES)
        return KVO_ERR_NOBUFS;
    void *block = std::calloc(count, size);
    auto *handles = static_cast<zrm_resource_handle_t *>(std::calloc(count, sizeof(zrm_resource_handle_t)));
    if (!block || !handles) {
        std::free(block);
        std::free(handles);
        return KVO_ERR_NOMEMORY;
    }
    // Stride and buffer must be in place before the loop, because zrm::record_at computes
    // addresses from them.
    m.buf.elem_size = size;
    m.buf.buffer = block;
    m.a.limit = limit;
    m.a.extra = extra;
    m.a.curr = 0;
    m.a.r = handles;
    m.first = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        // The handle comes zeroed from calloc, so `ptr` has to be set before the identity can be
        // written through it.
        handles[i].ptr = zrm::record_at(m, i);
        handles[i].identity->media_type = media_type;
        // Media ids count from 1 and are fixed by position. With limit 8 and extra 1 the extra
        // record gets 9, a value no limited record has.
        handles[i].identity->media_id = static_cast<tarvo_id_t>(i + 1);
    }
    res->full.limit = static_cast<uint16_t>(res->full.limit + limit);
    res->full.extra = static_cast<uint16_t>(res->full.extra + extra);
    return KVO_SUCCESS;
}

// Allocates the combined array with room for the limits of the media types, extra records
// excluded. The handles start out zeroed; copying the real ones in is the work of
// zrm_resource_media__update. A set full.r marks the kind as final, so a second call is refused.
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
    if (total == 0) {
        // The shared handle keeps full.r set for an empty kind, so later calls still see it as
        // final. It is static: it must be neither written nor freed.
        res->full.r = &null_handle;
        return KVO_SUCCESS;
    }
    res->full.r = static_cast<zrm_resource_handle_t *>(std::calloc(total, sizeof(zrm_resource_handle_t)));
    return res->full.r ? KVO_SUCCESS : KVO_ERR_NOMEMORY;
}

// Frees the records, their handles and the combined array, then resets the fields to empty, so a
// second call finds nulls and does no harm.
void zrm_resource_media__free(zrm_resource_by_media_t *res)
{
    if (!res)
        return;
    for (auto &m : res->media) {
        std::free(m.buf.buffer);
        std::free(m.a.r);
        m = zrm_resource_handle_media_array_t{};
    }
    // An empty kind points at the static null_handle, which never came from the heap.
    if (res->full.r != &null_handle)
        std::free(res->full.r);
    res->full = zrm_resource_handle_array_t{};
}

// Stores how many records of a media type are in use, at most its limit. The order and ids in the
// combined array stay as they were until zrm_resource_media__update.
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
    // The start of this media type's run depends on the counts of the types before it, so the old
    // pointer is dropped until the update finds the new one.
    m.first = nullptr;
    res->dirty = true;
    return KVO_SUCCESS;
}

// Rebuilds the combined array: records in use first, grouped by media type, then the idle ones.
// With 3 of 4 audio and 1 of 2 video records in use, audio takes ids 1 to 3 and video id 4, and
// the last two places hold the idle records with id 0. If audio drops to 2, the video record moves
// to id 3.
void zrm_resource_media__update(zrm_resource_by_media_t *res)
{
    if (!res)
        return;
    // Keeps the shared null_handle from being written, and skips kinds whose combined array does
    // not exist yet.
    if (res->full.limit && res->full.r && res->full.r != &null_handle) {
        uint32_t p = 0;
        res->full.curr = 0;
        for (auto &m : res->media) {
            uint16_t c = m.a.curr;
            // Marks where this media type's run begins in the combined array; null when none of
            // its records is in use.
            m.first = c ? &res->full.r[p] : nullptr;
            for (uint16_t k = 0; k < c; ++k) {
                // The id is written into the record itself, so the handle in the media array and
                // the copy in the combined array both lead to it.
                m.a.r[k].identity->id = static_cast<tarvo_id_t>(p + k + 1);
                res->full.r[p + k] = m.a.r[k];
            }
            p += c;
            res->full.curr = static_cast<uint16_t>(p);
        }
        // Needs a pass of its own, since the idle records may only follow once the used ones of
        // the last media type are placed. `p` continues behind them, and both passes together fill
        // exactly full.limit places.
        for (auto &m : res->media) {
            for (uint16_t k = m.a.curr; k < m.a.limit; ++k) {
                m.a.r[k].identity->id = 0;
                res->full.r[p++] = m.a.r[k];
            }
        }
    }
    res->dirty = false;
}

// Gives the combined array for TARVO_MEDIA__ALL and otherwise the array of one media type. The
// combined one is returned even when empty, while a media type without records gives null.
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

// Takes the array index in place of the media type. A limit of 0 is reported as null, so callers
// need not tell a media type without records from an unknown one.
zrm_resource_handle_array_t *zrm_resource_media__all_handles_for_media_index(zrm_resource_by_media_t *res,
                                                                             unsigned int index)
{
    if (!res || index >= ZRM_NUM_MEDIA_TYPES || res->media[index].a.limit == 0)
        return nullptr;
    return &res->media[index].a;
}

// Calls fn with the media index, that type's array and the caller's context, in index order. Media
// types without records are passed over, so fn does not have to expect an empty array.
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

// Sets or clears the configured name and tells whether the stored text changed. With default "01"
// and configured "Mic", applying "mic" returns false, applying "01" clears the name and returns
// true, and applying "01" again returns false. A null or empty name clears as well.
bool zrm_resource_identity_apply_name(zrm_resource_identity_t *ident, const char *name)
{
    if (!ident)
        return false;
    // Compare what would be stored, so that a long name reports a change only once and its cut
    // form is never kept when it equals the default name. Names differing only in case are the same
    // name, as everywhere in the model.
    constexpr size_t stored_max = sizeof ident->configured_name - 1;
    // strnlen stops at stored_max, so the view never exceeds what fits beside the terminator, and
    // no more of a long name is read.
    const std::string_view next =
        name ? std::string_view(name, strnlen(name, stored_max)) : std::string_view();
    // Bounds the read by the size of the field, so a text that fills it without a terminator is
    // still read within it.
    const auto field = [](const char *f, size_t size) { return std::string_view(f, strnlen(f, size)); };
    const bool has_name = !next.empty();
    if (has_name && tarvo_text::iequals(next, field(ident->configured_name, sizeof ident->configured_name)))
        return false;
    if (has_name && !tarvo_text::iequals(next, field(ident->default_name, sizeof ident->default_name))) {
        // The view carries no terminator, so it is added by hand; the cut to stored_max leaves
        // room for it.
        std::memcpy(ident->configured_name, next.data(), next.size());
        ident->configured_name[next.size()] = '\0';
        return true;
    }
    // Reached for an empty name and for one equal to the default. Clearing the first byte is
    // enough to make the text empty, and the change is reported only if there was a name to drop.
    if (ident->configured_name[0]) {
        ident->configured_name[0] = '\0';
        return true;
    }
    return false;
}

// Lends the first extra receive flow of a media type for temporary use. It is the same record on
// each call, so a second use overwrites the first, and apart from the media id and the slot count
// its old contents remain. Null means the media type has no flows or no extra ones.
zrm_rxflow_t *zrm_rx__temp_rxflow_for_media(zrm_rx_t *rx, tarvo_media_type_t media_type)
{
    unsigned index;
    if (!rx || !media_index(media_type, &index))
        return nullptr;
    zrm_resource_handle_media_array_t &m = rx->media_flows.media[index];
    if (m.a.limit == 0 || m.a.extra == 0)
        return nullptr;
    // Index limit is the first record behind the regular flows; it has no place in the combined
    // array.
    auto *flow = reinterpret_cast<zrm_rxflow_t *>(zrm::record_at(m, m.a.limit));
    // Regular flows have media ids from 1, so 0 sets this one apart from them.
    flow->r.identity.media_id = 0;
    // Follows the current capabilities, not the limits: with 8 slots linked and 4 in the
    // capabilities, the flow offers 4. Before any capabilities are set it offers none.
    uint16_t want = rx->device ? rx->device->capabilities.media[index].rx.max_flow_slots : 0;
    // Never more slots than were linked to the record.
    uint16_t linked = rx->device ? rx->device->limits.media[index].rx.max_flow_slots : 0;
    flow->rxchannels.max_slots = want < linked ? want : linked;
    return flow;
}

} // extern "C"
