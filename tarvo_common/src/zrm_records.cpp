// Routing model: where the records live. A model holds what the device uses, not what it may
// claim: every byte is charged to the model (bounded by ZRM_DEVICE_MAX_BYTES) and to the budget it
// shares with other models. Records are made in blocks that never move, since the routing client
// embeds them in its own objects and hands out pointers to them; a block holds its records and,
// right behind them, their interfaces, slots and slot id bytes, reached by index from the record.
// A media type's handle array has one entry per media id up to the highest id that has a record,
// so a lookup by id is one index; the combined arrays are computed from the media types' counts.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "zrm_internal.h"
#include "zrm_rx.h"
#include "zrm_tx.h"

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);

// Heads every block: the older block of the same records (none for a standalone block) and the
// bytes charged for it.
struct Block {
    Block *next;
    size_t bytes;
};
constexpr size_t kHead = (sizeof(Block) + kAlign - 1) / kAlign * kAlign;

uint64_t align_up(uint64_t n)
{
    return (n + kAlign - 1) / kAlign * kAlign;
}

// What each record of a kind carries behind the records of its block.
struct Shape {
    uint16_t interfaces = 0;
    size_t interface_size = 0;
    uint16_t slots = 0;
    size_t slot_size = 0;
    uint32_t id_bytes = 0; // per slot
    uint16_t max_id = 0;
};

Shape shape_of(const zrm_device_t *d, zrm::Kind k, unsigned mi)
{
    const zrm_settings_t &lim = d->limits.media[mi];
    Shape s;
    switch (k) {
    case zrm::Kind::rx_flows:
        s.interfaces = lim.num_interfaces;
        s.interface_size = sizeof(zrm_xflow_interface_t);
        s.slots = lim.rx.max_flow_slots;
        s.slot_size = sizeof(zrm_rxflow_slot_t);
        s.id_bytes = (lim.rx.num_channels + 7u) / 8;
        s.max_id = lim.rx.num_channels;
        break;
    case zrm::Kind::rx_channels:
        s.interfaces = lim.num_interfaces;
        s.interface_size = sizeof(zrm_rxchannel_interface_t);
        break;
    case zrm::Kind::tx_flows:
        s.interfaces = lim.num_interfaces;
        s.interface_size = sizeof(zrm_xflow_interface_t);
        s.slots = lim.tx.max_flow_slots;
        s.slot_size = sizeof(zrm_txflow_slot_t);
        break;
    default:
        break;
    }
    return s;
}

struct Layout {
    uint64_t records, interfaces, slots, ids, total;
};

// Offsets of the parts of a block of n records, each part aligned for any record.
Layout layout_of(uint64_t n, size_t elem_size, const Shape &s)
{
    Layout l;
    l.records = kHead;
    l.interfaces = align_up(l.records + n * elem_size);
    l.slots = align_up(l.interfaces + n * s.interfaces * s.interface_size);
    l.ids = align_up(l.slots + n * s.slots * s.slot_size);
    l.total = l.ids + n * s.slots * uint64_t{s.id_bytes};
    return l;
}

// A flow's interfaces and slots (either side), behind the records of its block; its slots.
template <class Slot, class Flow, class Channels>
Slot *link_flow(Flow *f, Channels &channels, zrm_xflow_interface_t *interfaces, uint8_t *block,
                const Layout &l, const Shape &s, size_t i)
{
    f->interfaces = interfaces;
    f->num_interfaces = f->max_interfaces = s.interfaces;
    auto *slots = reinterpret_cast<Slot *>(block + l.slots) + i * s.slots;
    channels.slots = s.slots ? slots : nullptr;
    channels.max_slots = s.slots;
    return slots;
}

// The record's own part: back pointer, format head, interfaces and slots.
void link_record(zrm_device_t *d, zrm::Kind k, uint8_t *block, const Layout &l, const Shape &s, size_t i,
                 void *rec)
{
    zrm_xflow_interface_t *flow_if =
        s.interfaces ? reinterpret_cast<zrm_xflow_interface_t *>(block + l.interfaces) + i * s.interfaces
                     : nullptr;
    switch (k) {
    case zrm::Kind::rx_flows: {
        auto *f = static_cast<zrm_rxflow_t *>(rec);
        zrm::init_rx_record(f, d->rx);
        auto *slots = link_flow<zrm_rxflow_slot_t>(f, f->rxchannels, flow_if, block, l, s, i);
        for (uint16_t j = 0; j < s.slots; ++j)
            zrm::idset_on_buffer(&slots[j].channel_ids,
                                 block + l.ids + (i * s.slots + j) * uint64_t{s.id_bytes}, s.id_bytes,
                                 s.max_id);
        break;
    }
    case zrm::Kind::rx_channels: {
        auto *c = static_cast<zrm_rxchannel_t *>(rec);
        zrm::init_rx_record(c, d->rx);
        c->interfaces = s.interfaces ? reinterpret_cast<zrm_rxchannel_interface_t *>(block + l.interfaces) +
                                           i * s.interfaces
                                     : nullptr;
        c->num_interfaces = s.interfaces;
        break;
    }
    case zrm::Kind::tx_flows: {
        auto *f = static_cast<zrm_txflow_t *>(rec);
        zrm::init_tx_record(f, d->tx);
        link_flow<zrm_txflow_slot_t>(f, f->txchannels, flow_if, block, l, s, i);
        break;
    }
    case zrm::Kind::tx_channels:
        zrm::init_tx_record(static_cast<zrm_txchannel_t *>(rec), d->tx);
        break;
    case zrm::Kind::tx_labels:
        zrm::init_tx_record(static_cast<zrm_txlabel_t *>(rec), d->tx);
        break;
    }
}

// The handle array holds ids 1..`last` at least (growing twice over, within the limit).
kvo_error_t hold_ids(zrm_device_t *d, zrm_resource_handle_media_array_t &m, uint16_t last)
{
    if (last <= m.a.room)
        return KVO_SUCCESS;
    uint32_t room = uint32_t{m.a.room} * 2;
    if (room > m.a.limit)
        room = m.a.limit;
    if (room < last)
        room = last;
    void *bytes = nullptr;
    if (kvo_error_t err = zrm::take(d, room * sizeof(zrm_resource_handle_t), &bytes))
        return err;
    auto *r = static_cast<zrm_resource_handle_t *>(bytes);
    if (m.a.room)
        std::memcpy(r, m.a.r, m.a.room * sizeof(zrm_resource_handle_t));
    zrm::give(d, m.a.r, m.a.room * sizeof(zrm_resource_handle_t));
    m.a.r = r;
    m.a.room = static_cast<uint16_t>(room);
    return KVO_SUCCESS;
}

// Format-option lists of n records (`record(i)`, each list `length` entries), in one standalone
// block owned by the first record's list.
template <class Record>
kvo_error_t give_format_lists(zrm_device_t *d, size_t n, uint16_t length, Record record)
{
    if (!n || !length)
        return KVO_SUCCESS;
    const uint64_t bytes = kHead + uint64_t{n} * length * sizeof(tarvo_media_format_t);
    if (bytes > ZRM_DEVICE_MAX_BYTES)
        return KVO_ERR_NOBUFS;
    void *raw = nullptr;
    if (kvo_error_t err = zrm::take(d, static_cast<size_t>(bytes), &raw))
        return err;
    auto *block = static_cast<Block *>(raw);
    block->bytes = static_cast<size_t>(bytes);
    auto *formats = reinterpret_cast<tarvo_media_format_t *>(static_cast<uint8_t *>(raw) + kHead);
    for (size_t i = 0; i < n; ++i) {
        tarvo_media_format_list_t &list = record(i)->format_options;
        list.formats = formats + i * length;
        list.max = length;
        list.n = 0;
        list.mem.owns_buffer = i == 0;
    }
    return KVO_SUCCESS;
}

} // namespace

namespace zrm {

kvo_error_t take(zrm_device_t *d, size_t bytes, void **out)
{
    *out = nullptr;
    if (bytes == 0)
        return KVO_SUCCESS;
    if (bytes > ZRM_DEVICE_MAX_BYTES || d->held + bytes > ZRM_DEVICE_MAX_BYTES)
        return KVO_ERR_NOBUFS;
    if (d->budget) {
        if (kvo_error_t err = zrm_budget_take(d->budget, bytes))
            return err;
    }
    void *p = std::calloc(1, bytes);
    if (!p) {
        if (d->budget)
            zrm_budget_give(d->budget, bytes);
        return KVO_ERR_NOMEMORY;
    }
    d->held += bytes;
    *out = p;
    return KVO_SUCCESS;
}

void give(zrm_device_t *d, void *p, size_t bytes)
{
    if (!p)
        return;
    std::free(p);
    d->held -= bytes;
    if (d->budget)
        zrm_budget_give(d->budget, bytes);
}

zrm_resource_by_media_t &records_of(zrm_device_t *d, Kind k)
{
    switch (k) {
    case Kind::rx_flows:
        return d->rx->media_flows;
    case Kind::rx_channels:
        return d->rx->media_channels;
    case Kind::tx_flows:
        return d->tx->media_flows;
    case Kind::tx_channels:
        return d->tx->media_channels;
    default:
        return d->tx->media_labels;
    }
}

void *record_for_id(const zrm_resource_handle_media_array_t &m, uint32_t id)
{
    return id && id <= m.a.room ? m.a.r[id - 1].ptr : nullptr;
}

void *combined_at(const zrm_resource_by_media_t &res, uint32_t i)
{
    if (i >= res.full.curr)
        return nullptr;
    for (const auto &m : res.media) {
        if (i < m.a.curr)
            return record_for_id(m, i + 1);
        i -= m.a.curr;
    }
    return nullptr;
}

void number_records(zrm_resource_by_media_t &res)
{
    uint32_t base = 0;
    for (auto &m : res.media) {
        for (uint32_t id = 1; id <= m.a.room; ++id) {
            if (auto *ident = m.a.r[id - 1].identity)
                ident->id = static_cast<tarvo_id_t>(id <= m.a.curr ? base + id : 0);
        }
        m.first = m.a.curr && m.a.room ? &m.a.r[0] : nullptr;
        base += m.a.curr;
    }
    res.full.curr = static_cast<uint16_t>(base);
}

kvo_error_t make_records(zrm_device_t *d, Kind k, unsigned mi, uint16_t first, uint16_t n, bool spare)
{
    zrm_resource_by_media_t &res = records_of(d, k);
    zrm_resource_handle_media_array_t &m = res.media[mi];
    if (n == 0)
        return KVO_SUCCESS;
    const auto media = static_cast<tarvo_media_type_t>(TARVO_MEDIA__AUDIO + mi);
    const Shape s = shape_of(d, k, mi);
    const Layout l = layout_of(n, m.buf.elem_size, s);
    if (l.total > ZRM_DEVICE_MAX_BYTES)
        return KVO_ERR_NOBUFS;
    if (!spare) {
        if (kvo_error_t err = hold_ids(d, m, static_cast<uint16_t>(first + n - 1)))
            return err;
    }
    void *raw = nullptr;
    if (kvo_error_t err = take(d, static_cast<size_t>(l.total), &raw))
        return err;
    auto *bytes = static_cast<uint8_t *>(raw);
    uint32_t base = 0;
    for (unsigned i = 0; i < mi; ++i)
        base += res.media[i].a.curr;
    for (uint16_t i = 0; i < n; ++i) {
        void *rec = bytes + l.records + size_t{i} * m.buf.elem_size;
        auto *ident = static_cast<zrm_resource_identity_t *>(rec);
        ident->media_type = media;
        link_record(d, k, bytes, l, s, i, rec);
        if (spare) {
            m.spare.ptr = rec;
            continue;
        }
        const uint16_t id = static_cast<uint16_t>(first + i);
        ident->media_id = id;
        ident->id = static_cast<tarvo_id_t>(id <= m.a.curr ? base + id : 0);
        m.a.r[id - 1].ptr = rec;
    }
    auto *block = static_cast<Block *>(raw);
    block->bytes = static_cast<size_t>(l.total);
    block->next = static_cast<Block *>(m.buf.buffer);
    m.buf.buffer = block;
    if (k != Kind::rx_channels || spare)
        return KVO_SUCCESS;
    return give_format_lists(d, n, d->rx->format_list_length[mi], [&](size_t i) {
        return reinterpret_cast<zrm_rxchannel_t *>(bytes + l.records + i * m.buf.elem_size);
    });
}

kvo_error_t make_missing(zrm_device_t *d, Kind k, unsigned mi, uint16_t count)
{
    zrm_resource_handle_media_array_t &m = records_of(d, k).media[mi];
    for (uint32_t id = 1; id <= count;) {
        if (record_for_id(m, id)) {
            ++id;
            continue;
        }
        uint32_t end = id;
        while (end < count && !record_for_id(m, end + 1))
            ++end;
        if (kvo_error_t err =
                make_records(d, k, mi, static_cast<uint16_t>(id), static_cast<uint16_t>(end - id + 1), false))
            return err;
        id = end + 1;
    }
    return KVO_SUCCESS;
}

kvo_error_t record_for_use(zrm_device_t *d, Kind k, tarvo_media_type_t media_type, uint32_t id, void **out)
{
    *out = nullptr;
    unsigned mi;
    if (!d || !media_array_index(media_type, &mi))
        return KVO_ERR_INVALIDPARAMETER;
    zrm_resource_handle_media_array_t &m = records_of(d, k).media[mi];
    if (id == 0 || id > m.a.curr)
        return KVO_ERR_INVALIDPARAMETER;
    if (!record_for_id(m, id)) {
        if (kvo_error_t err = make_records(d, k, mi, static_cast<uint16_t>(id), 1, false))
            return err;
    }
    *out = record_for_id(m, id);
    return KVO_SUCCESS;
}

kvo_error_t format_lists_for_made(zrm_device_t *d, unsigned mi, uint16_t length)
{
    // Channels are made from id 1 up: the ids that have records are the first ones.
    zrm_resource_handle_media_array_t &m = d->rx->media_channels.media[mi];
    size_t n = 0;
    while (n < m.a.room && m.a.r[n].ptr)
        ++n;
    return give_format_lists(d, n, length, [&](size_t i) { return m.a.r[i].rxchannel; });
}

void free_format_lists(zrm_device_t *d, zrm_resource_handle_media_array_t &m)
{
    auto clear = [d](zrm_rxchannel_t *c) {
        tarvo_media_format_list_t &list = c->format_options;
        if (list.mem.owns_buffer && list.formats) {
            auto *raw = reinterpret_cast<uint8_t *>(list.formats) - kHead;
            give(d, raw, reinterpret_cast<Block *>(raw)->bytes);
        }
        list.mem.owns_buffer = 0;
        list.formats = nullptr;
        list.n = 0;
        list.max = 0;
    };
    for (uint32_t id = 1; id <= m.a.room; ++id) {
        if (auto *c = static_cast<zrm_rxchannel_t *>(record_for_id(m, id)))
            clear(c);
    }
    if (m.spare.ptr)
        clear(m.spare.rxchannel);
}

size_t free_records(zrm_resource_by_media_t &res)
{
    size_t bytes = 0;
    for (auto &m : res.media) {
        for (auto *b = static_cast<Block *>(m.buf.buffer); b;) {
            Block *next = b->next;
            bytes += b->bytes;
            std::free(b);
            b = next;
        }
        if (m.a.room) {
            bytes += m.a.room * sizeof(zrm_resource_handle_t);
            std::free(m.a.r);
        }
        m = zrm_resource_handle_media_array_t{};
    }
    return bytes;
}

} // namespace zrm
