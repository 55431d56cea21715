// Receive bundles in the 2.0.4 layout, their channel maps and status segment, and what both
// layouts share: the compatible view, list validation and the error query.
#include <algorithm>

#include "zrcp_internal.h"
#include "zrcp_rxbundle.h"

using namespace zrcp;

// These structs are laid straight over packet bytes, so padding or a changed field would shift
// what is read and written. The asserts stop the build in that case.
static_assert(sizeof(zrcp_204_rx_bundle_t) == ZRCP_204_RX_BUNDLE_MIN_SIZE);
static_assert(sizeof(zrcp_rx_bundle_status_t) == ZRCP_RX_BUNDLE_STATUS_SIZE);
static_assert(sizeof(zrcp_280_rx_bundle_t) == ZRCP_280_RX_BUNDLE_SIZE);
static_assert(sizeof(zrcp_rx_bundles_error_query_t) == ZRCP_RX_BUNDLES_ERROR_QUERY_SIZE);
static_assert(sizeof(zrcp_rx_bundles_error_flags_t) == ZRCP_RX_BUNDLES_ERROR_RESPONSE_SIZE);

namespace {

using Rx = zrcp_204_rx_bundle_t;

// The record at entry i with at least min_size bytes inside the packet.
const uint8_t *entry_record(const zgcp_packet_t *packet, unsigned i, size_t min_size)
{
    return static_cast<const uint8_t *>(zgcp_array_msg_offset_at_index(packet, i, min_size));
}

// Tells the two layouts apart. The flag word is read at its 2.0.4 position for both kinds of
// record, so the two layouts must keep it in the same place. The caller must have checked that the
// word lies inside the packet.
bool is_28(const uint8_t *r)
{
    return kvo_load_be16(r + offsetof(Rx, _flags)) & ZRCP_RX_BUNDLE_FLAG_MAP_28;
}

// The status segment of a record being built, appended (zeroed, _size 8) on first use.
zrcp_rx_bundle_status_t *status_for_write(Rx *r, zgcp_packet_buf_t *buf)
{
    // The qualified name selects the shared helper in zrcp instead of this wrapper.
    return reinterpret_cast<zrcp_rx_bundle_status_t *>(zrcp::status_for_write(
        r, buf, ZRCP_RX_BUNDLE_STATUS_SIZE, offsetof(zrcp_rx_bundle_status_t, _size), 0));
}

// A status segment whose declared length (at least 8 words) lies inside the packet.
bool status_has_class(const zrcp_rx_bundle_status_t *s, const zgcp_packet_t *packet)
{
    // _size counts 16-bit words, hence the doubling: a declared 8 needs 16 bytes in the packet.
    return s && s->_size >= ZRCP_RX_BUNDLE_STATUS_SIZE / 2 && packet_holds(packet, s, 2 * size_t{s->_size});
}

} // namespace

extern "C" {

// Appends a listed record with n_addr address slots followed by n_chan map slots, then one block
// that holds the maps of the channels. Addresses and channel bits are filled in later through
// zrcp_204_rx_bundle_set_addr and zrcp_204_rx_bundle_chan_map_editable.
zrcp_204_rx_bundle_t *zrcp_204_rx_bundles_alloc(zgcp_packet_buf_t *buf, zrcp_id_t bund_id,
                                                const zrcp_channel_format_t *format, uint16_t n_addr,
                                                uint16_t n_chan, uint16_t map_width)
{
    if (!buf)
        return nullptr;
    // Taken before the record is appended, so that a restore removes the record together with its
    // list entry.
    const Checkpoint cp(buf);
    uint8_t *r = append_listed_record(buf, record_size<Rx>(n_addr, n_chan), ZGCP_OFFSET_ALIGN_DWORD);
    if (!r)
        return nullptr;
    auto *bundle = reinterpret_cast<zrcp_204_rx_bundle_t *>(r);
    kvo_store_be16(bundle->_id, bund_id);
    // Without addresses and channels the entry carries just the id; format and map_width are
    // ignored.
    if (n_addr == 0 && n_chan == 0)
        return bundle;
    kvo_store_be16(bundle->_naddr, n_addr);
    kvo_store_be16(bundle->_nchan, n_chan);
    kvo_store_be16(bundle->_map_width, map_width);
    if (format)
        std::memcpy(&bundle->_format, format, ZRCP_CHANNEL_FORMAT_SIZE);
    if (n_chan == 0)
        return bundle;
    // A flow whose maps cannot be stored would map no channels: better no flow at all.
    const uint64_t block = uint64_t{n_chan} * map_width * 2;
    void *maps = nullptr;
    const zgcp_raw_offset_t first =
        block <= ZGCP_PACKET_MAX_SIZE && block > 0
            ? append_zeroed(buf, static_cast<size_t>(block), ZGCP_OFFSET_ALIGN_WORD, &maps)
            : 0;
    if (!first) {
        cp.restore();
        return nullptr;
    }
    const uint32_t base = zgcp_raw_offset_to_host(first);
    // The maps lie back to back, each 2 * map_width bytes long. With base 200 and a width of 4
    // words the slots get 200, 208, 216 and so on. Slot numbers start at n_addr because the
    // address slots come first.
    for (uint32_t k = 0; k < n_chan; ++k)
        zgcp_raw_offset_store(r + slot_at<Rx>(size_t{n_addr} + k),
                              zgcp_raw_offset_from_host(static_cast<uint16_t>(base + 2u * map_width * k)));
    return bundle;
}

// Gives null for a record in the 2.8.0 layout; zrcp_rx_bundles_get_at_index serves lists that mix
// both.
const zrcp_204_rx_bundle_t *zrcp_204_rx_bundles_at_index(const zgcp_packet_t *packet, unsigned i)
{
    const uint8_t *r = entry_record(packet, i, ZRCP_204_RX_BUNDLE_MIN_SIZE);
    return r && !is_28(r) ? reinterpret_cast<const zrcp_204_rx_bundle_t *>(r) : nullptr;
}

zrcp_id_t zrcp_204_rx_bundle_id(const zrcp_204_rx_bundle_t *r)
{
    return r ? kvo_load_be16(r->_id) : 0;
}
uint16_t zrcp_204_rx_bundle_flags(const zrcp_204_rx_bundle_t *r)
{
    return r ? kvo_load_be16(r->_flags) : 0;
}
// The layout flag is masked out, because with it set the readers would take this record for a
// 48-byte 2.8.0 one.
void zrcp_204_rx_bundle_set_flags(zrcp_204_rx_bundle_t *r, uint16_t flags)
{
    if (r)
        kvo_store_be16(r->_flags, static_cast<uint16_t>(flags & ~ZRCP_RX_BUNDLE_FLAG_MAP_28));
}
uint16_t zrcp_204_rx_bundle_naddr(const zrcp_204_rx_bundle_t *r)
{
    return r ? naddr(r) : 0;
}
uint16_t zrcp_204_rx_bundle_nchan(const zrcp_204_rx_bundle_t *r)
{
    return r ? nchan(r) : 0;
}
uint16_t zrcp_204_rx_bundle_map_width(const zrcp_204_rx_bundle_t *r)
{
    return r ? kvo_load_be16(r->_map_width) : 0;
}

const zrcp_sockaddr_t *zrcp_204_rx_bundle_addr(const zrcp_204_rx_bundle_t *r, const zgcp_packet_t *packet,
                                               unsigned i)
{
    if (!r || !packet || i >= naddr(r))
        return nullptr;
    // entries_end is the lower bound, so an address offset that points into the head or the entry
    // list is refused.
    return zrcp_sockaddr_resolve(packet, slot_of(r, packet, i), entries_end(packet));
}

const zrcp_rx_channel_map_t *zrcp_204_rx_bundle_chan_map(const zrcp_204_rx_bundle_t *r,
                                                         const zgcp_packet_t *packet, unsigned i)
{
    if (!r || !packet || i >= nchan(r))
        return nullptr;
    const size_t width = kvo_load_be16(r->_map_width);
    const zgcp_raw_offset_t off = slot_of(r, packet, size_t{naddr(r)} + i);
    // The whole map must lie inside the packet, since zrcp_rx_channel_map_has_chan checks nothing
    // but the width. A width of 0 still asks for one byte, so the request is never for an empty
    // range.
    return static_cast<const zrcp_rx_channel_map_t *>(zgcp_offset_resolve(
        packet, off, entries_end(packet), ZGCP_OFFSET_ALIGN_WORD, std::max<size_t>(2 * width, 1)));
}

// For a record under construction: reads the slot that zrcp_204_rx_bundles_alloc filled and
// returns the map for zrcp_rx_channel_map_set_has_chan to write to.
zrcp_rx_channel_map_t *zrcp_204_rx_bundle_chan_map_editable(zrcp_204_rx_bundle_t *r, zgcp_packet_buf_t *buf,
                                                            unsigned i)
{
    if (!r || !buf || i >= nchan(r))
        return nullptr;
    const zgcp_raw_offset_t off = zgcp_raw_offset_load(rec(r) + slot_at<Rx>(size_t{naddr(r)} + i));
    return static_cast<zrcp_rx_channel_map_t *>(zgcp_offset_resolve_writeable(buf, off));
}

bool zrcp_204_rx_bundle_set_addr(zrcp_204_rx_bundle_t *r, zgcp_packet_buf_t *buf, unsigned i,
                                 const zrcp_sockaddr_t *addr)
{
    if (!r || !buf || i >= naddr(r))
        return false;
    // Address slots are the first naddr slots of the record, so i needs no shift here, unlike the
    // map slots.
    return set_sockaddr_slot(buf, rec(r) + slot_at<Rx>(i), addr);
}

bool zrcp_rx_channel_map_has_chan(const zrcp_rx_channel_map_t *map, uint16_t map_width, zrcp_id_t chan_id)
{
    // Channel ids count from 1, bits from 0. Channel 18 is bit 17, which is bit 1 of word 1, at
    // byte offset 2. For id 0 the subtraction wraps, but the check below refuses that id. With a
    // width of 1 the highest channel is 16.
    const uint32_t bit = uint32_t{chan_id} - 1;
    if (!map || chan_id == 0 || bit / 16 >= map_width)
        return false;
    const uint8_t *word = reinterpret_cast<const uint8_t *>(map) + 2 * (bit / 16);
    return (kvo_load_be16(word) >> (bit % 16)) & 1u;
}

void zrcp_rx_channel_map_set_has_chan(zrcp_rx_channel_map_t *map, uint16_t map_width, zrcp_id_t chan_id)
{
    const uint32_t bit = uint32_t{chan_id} - 1;
    if (!map || chan_id == 0 || bit / 16 >= map_width)
        return;
    uint8_t *word = reinterpret_cast<uint8_t *>(map) + 2 * (bit / 16);
    // The word is read, changed and stored back, so channels set earlier stay set and setting one
    // twice changes nothing.
    kvo_store_be16(word, static_cast<uint16_t>(kvo_load_be16(word) | (1u << (bit % 16))));
}

const zrcp_rx_bundle_status_t *zrcp_rx_bundle_status(const zrcp_204_rx_bundle_t *r,
                                                     const zgcp_packet_t *packet)
{
    // Packets below this version are treated as having no status, and the slot is not looked at.
    if (!r || !packet || zgcp_pkt_version(packet) < ZRCP_VERSION_GATE_RXFLOW_204_STATUS)
        return nullptr;
    const zgcp_raw_offset_t off = slot_of(r, packet, status_slot(r));
    // The minimum size is enough here, so a segment without flow class is still returned. Whoever
    // reads the class must go through status_has_class first.
    return static_cast<const zrcp_rx_bundle_status_t *>(zgcp_offset_resolve(
        packet, off, entries_end(packet), ZGCP_OFFSET_ALIGN_DWORD, ZRCP_RX_BUNDLE_STATUS_MIN_SIZE));
}

uint16_t zrcp_rx_bundle_status_sub(const zrcp_rx_bundle_status_t *s)
{
    return s ? kvo_load_be16(s->_sub) : 0;
}
uint16_t zrcp_rx_bundle_status_receiving(const zrcp_rx_bundle_status_t *s)
{
    return s ? kvo_load_be16(s->_receiving) : 0;
}
uint32_t zrcp_rx_bundle_status_latency_ns(const zrcp_rx_bundle_status_t *s)
{
    return s ? kvo_load_be32(s->_latency_ns) : 0;
}

// A missing or too short segment gives ZRCP_FLOW_CLASS_UNDEF, so the caller needs no check of its
// own.
zrcp_flow_class_t zrcp_rx_bundle_status_flow_class(const zrcp_rx_bundle_status_t *s,
                                                   const zgcp_packet_t *packet)
{
    return status_has_class(s, packet) ? kvo_load_be16(s->_flow_class.flow_class)
                                       : zrcp_flow_class_t{ZRCP_FLOW_CLASS_UNDEF};
}

bool zrcp_rx_bundle_status_aes67(const zrcp_rx_bundle_status_t *s, const zgcp_packet_t *packet,
                                 zrcp_util_aes67_flow_info_t *info)
{
    // The class is tested before the info offset is followed, because that offset is read as AES67
    // info only under this class.
    if (!info || !status_has_class(s, packet) ||
        kvo_load_be16(s->_flow_class.flow_class) != ZRCP_FLOW_CLASS_AES67)
        return false;
    return zrcp_aes67_flow_info_read(packet, zgcp_raw_offset_load(s->_flow_class.info), info);
}

bool zrcp_rx_bundle_set_status(zrcp_204_rx_bundle_t *r, zgcp_packet_buf_t *buf, uint16_t subscription_status,
                               uint16_t is_receiving_bitmap, uint32_t latency_ns)
{
    zrcp_rx_bundle_status_t *s = status_for_write(r, buf);
    if (!s)
        return false;
    kvo_store_be16(s->_sub, subscription_status);
    kvo_store_be16(s->_receiving, is_receiving_bitmap);
    kvo_store_be32(s->_latency_ns, latency_ns);
    return true;
}

// The info must already be in the buffer; its offset is stored as given.
bool zrcp_rx_bundle_set_flow_class(zrcp_204_rx_bundle_t *r, zgcp_packet_buf_t *buf,
                                   zrcp_flow_class_t flow_class, zgcp_raw_offset_t flow_class_info)
{
    zrcp_rx_bundle_status_t *s = status_for_write(r, buf);
    if (!s)
        return false;
    kvo_store_be16(s->_flow_class.flow_class, flow_class);
    zgcp_raw_offset_store(s->_flow_class.info, flow_class_info);
    return true;
}

bool zrcp_rx_bundle_set_flow_class_aes67(zrcp_204_rx_bundle_t *r, zgcp_packet_buf_t *buf,
                                         const zrcp_util_aes67_flow_info_t *info)
{
    zrcp_rx_bundle_status_t *s = status_for_write(r, buf);
    if (!s)
        return false;
    // Written before the info, so the class stays AES67 even when storing the info fails and the
    // function returns false.
    kvo_store_be16(s->_flow_class.flow_class, ZRCP_FLOW_CLASS_AES67);
    zgcp_raw_offset_t off = zgcp_raw_offset_load(s->_flow_class.info);
    if (!info) {
        zgcp_raw_offset_store(s->_flow_class.info, 0);
        return true;
    }
    // Taken after the status segment exists, so a failed info write is undone without losing the
    // segment the record already refers to.
    const Checkpoint cp(buf);
    const bool ok = zrcp_aes67_flow_info_write(buf, &off, info) != nullptr;
    if (!ok)
        cp.restore();
    // On failure the slot is zeroed, so it cannot point at bytes that the restore has just given
    // up.
    zgcp_raw_offset_store(s->_flow_class.info, ok ? off : 0);
    return ok;
}

// Returns 2 for a 2.8.0 record, 1 for a 2.0.4 one and 0 when there is none to use. compat may be
// null when just the layout matters; otherwise it is cleared first, so after a 0 its pointers are
// null.
unsigned zrcp_rx_bundles_get_at_index(const zgcp_packet_t *packet, unsigned i,
                                      zrcp_rx_bundle_compat_t *compat)
{
    if (compat)
        *compat = {};
    const uint8_t *r = entry_record(packet, i, ZRCP_204_RX_BUNDLE_MIN_SIZE);
    if (!r)
        return 0;
    // The 2.8.0 view is 48 bytes: a shorter record must not be handed out as one.
    if (is_28(r) && !packet_holds(packet, r, ZRCP_280_RX_BUNDLE_SIZE))
        return 0;
    const auto *common = reinterpret_cast<const zrcp_204_rx_bundle_t *>(r);
    if (compat) {
        // common is set for both layouts, and of v2_0 and v2_8 the one that fits the record. The
        // other stays null, which tells the caller how to read on.
        compat->common = common;
        if (is_28(r))
            compat->v2_8 = reinterpret_cast<const zrcp_280_rx_bundle_t *>(r);
        else
            compat->v2_0 = common;
    }
    return is_28(r) ? 2 : 1;
}

namespace {

// by_flag: a 2.8.0 record is checked as its 48 bytes; otherwise every record as a 2.0.4 head.
bool validate_list(const zgcp_packet_t *packet, bool by_flag)
{
    if (!packet || zgcp_pkt_data_size(packet) < 2)
        return false;
    const unsigned n = zgcp_array_msg_count(packet);
    // The loop reads the entry offsets straight from memory, so the whole list must be known to
    // lie inside the message first.
    if (entries_end(packet) > zgcp_size(&packet->head))
        return false;
    const uint8_t *entries = reinterpret_cast<const uint8_t *>(packet) + ZGCP_ARRAY_MSG_HEAD_SIZE;
    for (unsigned i = 0; i < n; ++i) {
        // An offset of 0 is an empty entry and valid. It has to be read here, because entry_record
        // returns null for a broken entry as well and the two could not be told apart.
        if (zgcp_raw_offset_load(entries + 2 * i) == 0)
            continue;
        const uint8_t *r = entry_record(packet, i, ZRCP_204_RX_BUNDLE_MIN_SIZE);
        if (!r)
            return false;
        if (by_flag && is_28(r)) {
            if (!packet_holds(packet, r, ZRCP_280_RX_BUNDLE_SIZE))
                return false;
            continue;
        }
        const auto *b = reinterpret_cast<const zrcp_204_rx_bundle_t *>(r);
        // The counts come from the head that was just checked, and the slots they announce must
        // fit too. Where the slots point is not examined here; the accessors check that when they
        // resolve an offset.
        if (!packet_holds(packet, r, record_size<Rx>(naddr(b), nchan(b))))
            return false;
    }
    return true;
}

} // namespace

// Reads each non-empty entry as a 2.0.4 record, even one that carries the 2.8.0 flag. Use
// zrcp_rx_bundles_validate for lists that may hold both layouts.
bool zrcp_204_rx_bundles_validate(const zgcp_packet_t *packet)
{
    return validate_list(packet, false);
}

bool zrcp_rx_bundles_validate(const zgcp_packet_t *packet)
{
    return validate_list(packet, true);
}

// Makes the buffer hold one fixed-size query and returns its size, or 0 when the buffer is null or
// cannot take it. The range is written as start 1 and end 0.
zgcp_size_t zrcp_rx_bundles_error_query_init(zgcp_packet_buf_t *buf, bool clear)
{
    if (!buf || !zgcp_set_msg_size(buf, ZRCP_RX_BUNDLES_ERROR_QUERY_SIZE))
        return 0;
    auto *q = reinterpret_cast<zrcp_rx_bundles_error_query_t *>(bytes(buf));
    kvo_store_be16(q->_flags, clear ? ZRCP_RX_BUNDLES_ERROR_QUERY_FLAG_CLEAR : 0);
    kvo_store_be16(q->_range_start, 1);
    kvo_store_be16(q->_range_end, 0);
    return ZRCP_RX_BUNDLES_ERROR_QUERY_SIZE;
}

} // extern "C"
