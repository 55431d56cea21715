// Receive bundles in the 2.8.0 layout: the fixed 48-byte record, its chain of channel-map
// slices and the builder that packs ascending channels into slices.
#include <algorithm>

#include "zrcp_internal.h"
#include "zrcp_rxbundle.h"

using namespace zrcp;

namespace {

// A slice is this head followed by one slot byte per channel.
constexpr size_t kSliceHead = ZRCP_280_RX_CHANNEL_MAP_HEAD_SIZE;
// Unmapped ids a slice may hold as zero bytes before a new slice is cheaper.
constexpr uint32_t kMaxGap = 7;

const uint8_t *bytes_of(const void *p)
{
    return static_cast<const uint8_t *>(p);
}

// The record has a fixed number of address slots, while naddr is whatever the packet or the
// builder declares. Capping it keeps an index within addr_offset.
unsigned stored_addrs(const zrcp_280_rx_bundle_t *r)
{
    return std::min<unsigned>(kvo_load_be16(r->naddr), ZRCP_280_RX_BUNDLE_MAX_ADDRS);
}

// The slice at `next`, walked from a position every slice must lie at or behind: the slice's
// slot bytes are inside the packet, and it starts no earlier than `lower`.
const zrcp_280_rx_channel_map_t *slice_at(const zgcp_packet_t *packet, zgcp_raw_offset_t next, uint32_t lower)
{
    // Two steps are needed: the walk proves that the head is inside the packet, and then the
    // channel count in that head tells how many slot bytes must follow.
    zgcp_offset_walk_t walk;
    zgcp_offset_walk_init(&walk, packet, lower, ZGCP_WALK_FORWARD);
    const void *p = zgcp_offset_walk_next(&walk, next, ZGCP_OFFSET_ALIGN_WORD, kSliceHead);
    if (!p)
        return nullptr;
    const auto *slice = static_cast<const zrcp_280_rx_channel_map_t *>(p);
    return packet_holds(packet, p, kSliceHead + kvo_load_be16(slice->nchan)) ? slice : nullptr;
}

// Writes the open slice of the builder out and links it.
bool flush(zrcp_util_rx_add_channel_map_t *m)
{
    // When no slice can be added, the function returns before the state changes, so the open slice
    // is kept in the scratch map.
    zrcp_280_rx_channel_map_t *slice =
        zrcp_280_rx_flow_channels_add_slice(m->data, m->p, m->last_map, m->sub.start_chan, m->sub.nchan);
    if (!slice)
        return false;
    // An odd count is rounded up by the slice's allocation, but just nchan bytes are copied; the
    // extra byte stays zero and so reads as unmapped.
    std::memcpy(reinterpret_cast<uint8_t *>(slice) + kSliceHead, m->map.map, m->sub.nchan);
    // The next slice is linked behind this one, and a start_chan of 0 marks that no slice is open.
    m->last_map = slice;
    m->sub.start_chan = 0;
    m->sub.nchan = 0;
    return true;
}

void open_slice(zrcp_util_rx_add_channel_map_t *m, zrcp_id_t chan_id, uint8_t slot_id)
{
    // The scratch map must be zero throughout, because channels skipped later are never written
    // and have to read as slot 0, unmapped.
    std::memset(m->map.map, 0, m->map.len);
    m->sub.start_chan = chan_id;
    m->sub.nchan = 1;
    m->map.map[0] = slot_id;
}

// Scratch bytes a slice can use: its channel count is a 16-bit even number.
size_t scratch_len(const zrcp_util_rx_add_channel_map_t *m)
{
    return std::min<size_t>(m->map.len, 0xfffe);
}

} // namespace

extern "C" {

// Appends the fixed record without addresses or channel map. Addresses follow through
// zrcp_280_rx_bundle_set_addr, slices through the builder below or
// zrcp_280_rx_flow_channels_add_slice.
zrcp_280_rx_bundle_t *zrcp_280_rx_bundles_alloc(zgcp_packet_buf_t *buf, zrcp_id_t bund_id,
                                                const zrcp_channel_format_t *format, uint16_t naddr,
                                                uint16_t nslots)
{
    uint8_t *r = append_listed_record(buf, ZRCP_280_RX_BUNDLE_SIZE, ZGCP_OFFSET_ALIGN_DWORD);
    if (!r)
        return nullptr;
    auto *b = reinterpret_cast<zrcp_280_rx_bundle_t *>(r);
    kvo_store_be16(b->bundle_id, bund_id);
    // Set from the start, since zrcp_280_rx_bundles_at_index returns no record without this flag.
    kvo_store_be16(b->flags, ZRCP_RX_BUNDLE_FLAG_MAP_28);
    if (format)
        std::memcpy(&b->format, format, ZRCP_CHANNEL_FORMAT_SIZE);
    kvo_store_be16(b->channels.nslots, nslots);
    // Stored as given, even above ZRCP_280_RX_BUNDLE_MAX_ADDRS; the address functions cap it when
    // they index the slots.
    kvo_store_be16(b->naddr, naddr);
    return b;
}

// Counterpart of zrcp_204_rx_bundles_at_index: asks for the full 48 bytes and gives null for a
// record without the layout flag.
const zrcp_280_rx_bundle_t *zrcp_280_rx_bundles_at_index(const zgcp_packet_t *packet, unsigned i)
{
    const auto *r = static_cast<const zrcp_280_rx_bundle_t *>(
        zgcp_array_msg_offset_at_index(packet, i, ZRCP_280_RX_BUNDLE_SIZE));
    return r && (kvo_load_be16(r->flags) & ZRCP_RX_BUNDLE_FLAG_MAP_28) ? r : nullptr;
}

zrcp_id_t zrcp_280_rx_bundle_id(const zrcp_280_rx_bundle_t *r)
{
    return r ? kvo_load_be16(r->bundle_id) : 0;
}
uint16_t zrcp_280_rx_bundle_flags(const zrcp_280_rx_bundle_t *r)
{
    return r ? kvo_load_be16(r->flags) : 0;
}
// The other flags are replaced, but the layout flag is forced on, or the record would be read as a
// 2.0.4 one.
void zrcp_280_rx_bundle_set_flags(zrcp_280_rx_bundle_t *r, uint16_t flags)
{
    if (r)
        kvo_store_be16(r->flags, static_cast<uint16_t>(flags | ZRCP_RX_BUNDLE_FLAG_MAP_28));
}
// Reports the declared count, which may be larger than the number of addresses that
// zrcp_280_rx_bundle_addr can return.
uint16_t zrcp_280_rx_bundle_naddr(const zrcp_280_rx_bundle_t *r)
{
    return r ? kvo_load_be16(r->naddr) : 0;
}
uint16_t zrcp_280_rx_bundle_nslots(const zrcp_280_rx_bundle_t *r)
{
    return r ? kvo_load_be16(r->channels.nslots) : 0;
}
uint32_t zrcp_280_rx_bundle_latency_ns(const zrcp_280_rx_bundle_t *r)
{
    return r ? kvo_load_be32(r->latency_ns) : 0;
}
void zrcp_280_rx_bundle_set_latency_ns(zrcp_280_rx_bundle_t *r, uint32_t latency_ns)
{
    if (r)
        kvo_store_be32(r->latency_ns, latency_ns);
}
uint32_t zrcp_280_rx_bundle_field_flags(const zrcp_280_rx_bundle_t *r)
{
    return r ? kvo_load_be32(r->field_flags) : 0;
}
// Replaces the whole word. The setters for latency, status, address and flow class do not touch
// it, so the caller has to keep it in step with what it fills in.
void zrcp_280_rx_bundle_set_field_flags(zrcp_280_rx_bundle_t *r, uint32_t field_flags)
{
    if (r)
        kvo_store_be32(r->field_flags, field_flags);
}
uint16_t zrcp_280_rx_bundle_sub(const zrcp_280_rx_bundle_t *r)
{
    return r ? kvo_load_be16(r->status.sub) : 0;
}
uint16_t zrcp_280_rx_bundle_receiving(const zrcp_280_rx_bundle_t *r)
{
    return r ? kvo_load_be16(r->status.receiving) : 0;
}
void zrcp_280_rx_bundle_set_status(zrcp_280_rx_bundle_t *r, uint16_t sub, uint16_t receiving)
{
    if (!r)
        return;
    kvo_store_be16(r->status.sub, sub);
    kvo_store_be16(r->status.receiving, receiving);
}
zrcp_flow_class_t zrcp_280_rx_bundle_flow_class(const zrcp_280_rx_bundle_t *r)
{
    return r ? kvo_load_be16(r->flow_class.flow_class) : zrcp_flow_class_t{ZRCP_FLOW_CLASS_UNDEF};
}

const zrcp_sockaddr_t *zrcp_280_rx_bundle_addr(const zrcp_280_rx_bundle_t *r, const zgcp_packet_t *packet,
                                               unsigned i)
{
    if (!r || !packet || i >= stored_addrs(r) || !packet_holds(packet, r, ZRCP_280_RX_BUNDLE_SIZE))
        return nullptr;
    return zrcp_sockaddr_resolve(packet, zgcp_raw_offset_load(r->addr_offset[i]), entries_end(packet));
}

bool zrcp_280_rx_bundle_set_addr(zrcp_280_rx_bundle_t *r, zgcp_packet_buf_t *buf, unsigned i,
                                 const zrcp_sockaddr_t *addr)
{
    if (!r || !buf || i >= stored_addrs(r))
        return false;
    // Needs no slot arithmetic as in the 2.0.4 layout: the address offsets are an array inside the
    // record.
    return set_sockaddr_slot(buf, r->addr_offset[i], addr);
}

bool zrcp_280_rx_bundle_aes67(const zrcp_280_rx_bundle_t *r, const zgcp_packet_t *packet,
                              zrcp_util_aes67_flow_info_t *info)
{
    if (!r || !info || !packet_holds(packet, r, ZRCP_280_RX_BUNDLE_SIZE) ||
        kvo_load_be16(r->flow_class.flow_class) != ZRCP_FLOW_CLASS_AES67)
        return false;
    return zrcp_aes67_flow_info_read(packet, zgcp_raw_offset_load(r->flow_class.info), info);
}

// Takes no buffer, because the info must have been stored beforehand and just its offset is
// recorded.
bool zrcp_280_rx_bundle_set_flow_class(zrcp_280_rx_bundle_t *r, zrcp_flow_class_t flow_class,
                                       zgcp_raw_offset_t flow_class_info)
{
    if (!r)
        return false;
    kvo_store_be16(r->flow_class.flow_class, flow_class);
    zgcp_raw_offset_store(r->flow_class.info, flow_class_info);
    return true;
}

// The class lies in the record itself, so no status segment has to be made first. With a null info
// the class is still set and the info offset is cleared.
bool zrcp_280_rx_bundle_set_flow_class_aes67(zrcp_280_rx_bundle_t *r, zgcp_packet_buf_t *buf,
                                             const zrcp_util_aes67_flow_info_t *info)
{
    if (!r || !buf)
        return false;
    kvo_store_be16(r->flow_class.flow_class, ZRCP_FLOW_CLASS_AES67);
    if (!info) {
        zgcp_raw_offset_store(r->flow_class.info, 0);
        return true;
    }
    zgcp_raw_offset_t off = zgcp_raw_offset_load(r->flow_class.info);
    const Checkpoint cp(buf);
    const bool ok = zrcp_aes67_flow_info_write(buf, &off, info) != nullptr;
    if (!ok)
        cp.restore();
    // After a failed write the restore has dropped the new bytes, so the slot is zeroed; the class
    // remains AES67 although false is returned.
    zgcp_raw_offset_store(r->flow_class.info, ok ? off : 0);
    return ok;
}

const zrcp_280_rx_channel_map_t *zrcp_280_rx_bundle_channel_map(const zrcp_280_rx_bundle_t *r,
                                                                const zgcp_packet_t *packet)
{
    if (!r || !packet_holds(packet, r, ZRCP_280_RX_BUNDLE_SIZE))
        return nullptr;
    return zrcp_280_rx_first_channel_map(&r->channels, packet);
}

const zrcp_280_rx_channel_map_t *zrcp_280_rx_first_channel_map(const zrcp_raw_rx_flow_channels_t *channels,
                                                               const zgcp_packet_t *packet)
{
    if (!channels || !packet_holds(packet, channels, sizeof *channels))
        return nullptr;
    // The first slice has no predecessor, so the end of the entry list is its lower bound.
    return slice_at(packet, zgcp_raw_offset_load(channels->chan_map), entries_end(packet));
}

const zrcp_280_rx_channel_map_t *zrcp_280_rx_next_channel_map(const zrcp_280_rx_channel_map_t *slice,
                                                              const zgcp_packet_t *packet)
{
    if (!slice || !packet_holds(packet, slice, kSliceHead))
        return nullptr;
    // The next slice must start behind this one's last byte, so the chain only moves on.
    const uint32_t end = uint32_t{offset_of(packet, slice)} + kSliceHead + kvo_load_be16(slice->nchan);
    return slice_at(packet, zgcp_raw_offset_load(slice->next), end);
}

zrcp_id_t zrcp_280_rx_channel_map_start_id(const zrcp_280_rx_channel_map_t *s)
{
    return s ? kvo_load_be16(s->start_id) : 0;
}
uint16_t zrcp_280_rx_channel_map_nchan(const zrcp_280_rx_channel_map_t *s)
{
    return s ? kvo_load_be16(s->nchan) : 0;
}
// Byte i belongs to channel start_id + i. The result is 0 both for an index past the end and for a
// channel without a slot.
uint8_t zrcp_280_rx_channel_map_slot(const zrcp_280_rx_channel_map_t *s, unsigned i)
{
    return s && i < kvo_load_be16(s->nchan) ? bytes_of(s)[kSliceHead + i] : 0;
}

zrcp_280_rx_channel_map_t *zrcp_280_rx_flow_channels_add_slice(zrcp_raw_rx_flow_channels_t *channels,
                                                               zgcp_packet_buf_t *buf,
                                                               zrcp_280_rx_channel_map_t *last_slice,
                                                               zrcp_id_t start_id, uint16_t nchan)
{
    // 0xffff would round up to 0x10000, which the 16-bit count cannot hold.
    if (!channels || !buf || nchan > 0xfffe)
        return nullptr;
    // Rounds up to an even count: 5 becomes 6, and 6 stays 6.
    const uint32_t n = (uint32_t{nchan} + 1) & ~1u;
    void *p = nullptr;
    const zgcp_raw_offset_t off = append_zeroed(buf, kSliceHead + n, ZGCP_OFFSET_ALIGN_WORD, &p);
    if (!off)
        return nullptr;
    auto *slice = static_cast<zrcp_280_rx_channel_map_t *>(p);
    kvo_store_be16(slice->start_id, start_id);
    kvo_store_be16(slice->nchan, static_cast<uint16_t>(n));
    // Linked once the append has succeeded. last_slice must be the end of the chain, because its
    // next offset is overwritten; with null the slice becomes the first one and replaces what
    // chan_map pointed to.
    zgcp_raw_offset_store(last_slice ? last_slice->next : channels->chan_map, off);
    return slice;
}

// Collects channels in the scratch map and writes a slice out when the next channel does not fit
// it. Call zrcp_util_rx_add_channel_map__finish after the last channel, or the open slice never
// reaches the packet.
bool zrcp_util_rx_add_channel_map__add_chan(zrcp_util_rx_add_channel_map_t *m, zrcp_id_t chan_id,
                                            uint8_t slot_id)
{
    // Zero is refused for both ids because it has a meaning in the state: start_chan 0 is "no open
    // slice" and slot 0 is "unmapped".
    if (!m || !m->data || !m->p || !m->map.map || m->map.len == 0 || chan_id == 0 || slot_id == 0)
        return false;
    if (m->sub.start_chan != 0) {
        // A slice has no place for a channel before its start, and the start channel itself is
        // already mapped.
        if (chan_id <= m->sub.start_chan)
            return false;
        const uint32_t d = uint32_t{chan_id} - m->sub.start_chan;
        const uint32_t k = m->sub.nchan;
        // d is the channel's index in the slice, k the slice's present length. With start 10 and k
        // 3, channel 20 has d 10 and a gap of 7, so it still joins and k becomes 11; channel 21
        // would leave a gap of 8 and opens a new slice.
        if (d < scratch_len(m) && (d < k || d - k <= kMaxGap)) {
            // A channel feeds one slot: a second mapping of it is refused, not overwritten.
            if (d < k && m->map.map[d] != 0)
                return false;
            m->map.map[d] = slot_id;
            // Filling a hole inside the slice must not shorten it, hence the maximum.
            m->sub.nchan = static_cast<uint16_t>(std::max(k, d + 1));
            return true;
        }
        // A channel that gets here lies beyond the open slice's last one, so slices come out in
        // ascending order. If the flush fails, the channel is not taken and the old slice stays
        // open.
        if (!flush(m))
            return false;
    }
    open_slice(m, chan_id, slot_id);
    return true;
}

bool zrcp_util_rx_add_channel_map__finish(zrcp_util_rx_add_channel_map_t *m)
{
    if (!m)
        return false;
    // Nothing is open, either because no channel was added or because finish has already run;
    // neither is an error.
    if (m->sub.start_chan == 0)
        return true;
    return flush(m);
}

} // extern "C"
