// Private helpers of every routing-control codec: packet bytes and sizes, field reads bounded by the
// packet or by a segment, undoing a failed partial write, flow lists, and the record shape that
// 2.0.4 receive and transmit bundles share. Byte order goes through kvo_byteorder.h and raw offsets
// through lib_zgcp's zgcp_raw_offset_* functions directly: no aliases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kvo_byteorder.h"
#include "zgcp.h"
#include "zrcp_rxbundle.h"
#include "zrcp_sockaddr.h"
#include "zrcp_txbundle.h"

namespace zrcp {

inline const uint8_t *bytes(const zgcp_packet_t *p)
{
    return reinterpret_cast<const uint8_t *>(p);
}
inline uint8_t *bytes(zgcp_packet_buf_t *buf)
{
    return reinterpret_cast<uint8_t *>(zgcp_packet_from_buf(buf));
}
inline const uint8_t *bytes(const void *p)
{
    return static_cast<const uint8_t *>(p);
}
inline uint8_t *bytes(void *p)
{
    return static_cast<uint8_t *>(p);
}

inline const zgcp_packet_t *packet_of(zgcp_packet_buf_t *buf)
{
    return zgcp_packet_from_buf(buf);
}

inline uint32_t packet_size(const zgcp_packet_t *p)
{
    return p ? zgcp_size(&p->head) : 0;
}
inline uint32_t packet_size(const zgcp_packet_buf_t *buf)
{
    return buf ? zgcp_pkt_buf_pkt_size(buf) : 0;
}

// A field of `width` bytes at packet position `at` that the packet holds.
inline bool packet_covers(const zgcp_packet_t *p, size_t at, size_t width)
{
    return p && at + width <= packet_size(p);
}

// `len` bytes at `where` that the packet holds.
inline bool packet_holds(const zgcp_packet_t *packet, const void *where, size_t len)
{
    return zgcp_packet_object_is_valid(packet, where, len);
}

// The packet position of a pointer into it, as a host-order offset.
inline uint16_t offset_of(const zgcp_packet_t *packet, const void *p)
{
    return zgcp_raw_offset_to_host(zgcp_offset_calculate(packet, p));
}

// Reserved entries of an array message being built (the head's capacity byte).
inline unsigned array_msg_capacity(zgcp_packet_buf_t *buf)
{
    if (packet_size(buf) < ZGCP_ARRAY_MSG_HEAD_SIZE)
        return 0;
    return reinterpret_cast<const zgcp_array_msg_t *>(packet_of(buf))->_pad;
}

// First byte behind the reserved entries of a list of 2-byte offsets (or of `entry_size`-byte
// entries): items an entry reaches must lie there or later.
inline uint32_t entries_end(const zgcp_packet_t *packet, size_t entry_size = 2)
{
    return zgcp_array_msg_size(packet, entry_size);
}

template <class T>
T *mut(const T *p)
{
    return const_cast<T *>(p);
}

template <class T>
const zgcp_extensible_data_t *seg(const T *p)
{
    return reinterpret_cast<const zgcp_extensible_data_t *>(p);
}

// A received segment is read only as far as its own _size reaches; its words are known to lie
// inside the packet because its block was resolved against the packet end.
inline bool segment_covers(const zgcp_extensible_data_t *d, size_t at, size_t width)
{
    return d && size_t{d->_size} * 2 >= at + width;
}

// Fields of a segment, 0 when the segment does not cover them.
inline uint8_t field8(const zgcp_extensible_data_t *d, size_t at)
{
    return segment_covers(d, at, 1) ? bytes(d)[at] : 0;
}
inline uint16_t field16(const zgcp_extensible_data_t *d, size_t at)
{
    return segment_covers(d, at, 2) ? kvo_load_be16(bytes(d) + at) : 0;
}
inline uint32_t field32(const zgcp_extensible_data_t *d, size_t at)
{
    return segment_covers(d, at, 4) ? kvo_load_be32(bytes(d) + at) : 0;
}
inline zgcp_raw_offset_t field_offset(const zgcp_extensible_data_t *d, size_t at)
{
    return segment_covers(d, at, 2) ? zgcp_raw_offset_load(bytes(d) + at) : 0;
}

// Bit length of an 8-bit connection map: the highest set bit's index plus one.
inline unsigned bit_length(uint8_t map)
{
    unsigned n = 0;
    while (map) {
        ++n;
        map = static_cast<uint8_t>(map >> 1);
    }
    return n;
}

// The one way a multi-part write is undone: the packet size and array-message entry count taken
// before it, given back when a later part does not fit, so that a failed write leaves no trace.
// (Receive templates also roll back their label table: zrcp_rx_template_checkpoint_t.)
class Checkpoint {
public:
    explicit Checkpoint(zgcp_packet_buf_t *buf)
        : buf_(buf), size_(zgcp_pkt_buf_pkt_size(buf)), count_(zgcp_array_msg_count(packet_of(buf)))
    {
    }
    // Entries taken since are cleared again (2-byte offset entries).
    void restore() const
    {
        zgcp_set_msg_size(buf_, size_);
        if (size_ < ZGCP_ARRAY_MSG_HEAD_SIZE)
            return;
        uint8_t *p = bytes(buf_);
        for (unsigned i = count_; i < zgcp_array_msg_count(packet_of(buf_)); ++i)
            if (ZGCP_ARRAY_MSG_HEAD_SIZE + 2 * (i + 1) <= size_)
                std::memset(p + ZGCP_ARRAY_MSG_HEAD_SIZE + 2 * i, 0, 2);
        while (zgcp_array_msg_count(packet_of(buf_)) > count_)
            zgcp_array_msg_decrement(buf_);
    }

private:
    zgcp_packet_buf_t *buf_;
    zgcp_size_t size_;
    unsigned count_;
};

// Appends `bytes` zeroed at the alignment; 0 and the packet unchanged when they do not fit (an
// aligned append that fails may otherwise keep its padding).
inline zgcp_raw_offset_t append_zeroed(zgcp_packet_buf_t *buf, size_t bytes, zgcp_offset_align_t align,
                                       void **p)
{
    if (!buf)
        return 0;
    const Checkpoint cp(buf);
    const zgcp_raw_offset_t off = zgcp_offset_allocate(buf, bytes, align, p);
    if (!off)
        cp.restore();
    return off;
}

inline zgcp_raw_offset_t append_copy(zgcp_packet_buf_t *buf, size_t bytes, zgcp_offset_align_t align,
                                     const void *data)
{
    if (!buf)
        return 0;
    const Checkpoint cp(buf);
    const zgcp_raw_offset_t off = zgcp_offset_allocate_data(buf, bytes, align, data);
    if (!off)
        cp.restore();
    return off;
}

// Appends a zeroed record of `bytes` and records its offset in the next reserved entry of a
// flow list; NULL (and nothing changed) when either does not fit.
inline uint8_t *append_listed_record(zgcp_packet_buf_t *buf, size_t bytes, zgcp_offset_align_t align)
{
    if (!buf || bytes == 0 || bytes > ZGCP_PACKET_MAX_SIZE)
        return nullptr;
    const Checkpoint cp(buf);
    void *rec = nullptr;
    const zgcp_raw_offset_t off = zgcp_offset_allocate(buf, bytes, align, &rec);
    if (!off) {
        cp.restore();
        return nullptr;
    }
    void *entry = zgcp_array_msg_buffer_alloc_entry(buf, 2);
    if (!entry) {
        cp.restore();
        return nullptr;
    }
    zgcp_raw_offset_store(entry, off);
    return static_cast<uint8_t *>(rec);
}

// A copy of an address (its _size bytes) appended at 4-byte alignment; 0 when there is no
// room or the address claims more bytes than its record has.
inline zgcp_raw_offset_t append_sockaddr(zgcp_packet_buf_t *buf, const void *addr, size_t record_size)
{
    const uint8_t size = *static_cast<const uint8_t *>(addr);
    if (size < 2 || size > record_size)
        return 0;
    return append_copy(buf, size, ZGCP_OFFSET_ALIGN_DWORD, addr);
}

// Points an address slot of a record at a copy of addr, or clears it for none; false when the
// copy does not fit (the slot is then unchanged).
inline bool set_sockaddr_slot(zgcp_packet_buf_t *buf, uint8_t *slot, const zrcp_sockaddr_t *addr)
{
    zgcp_raw_offset_t off = 0;
    if (addr && !(off = append_sockaddr(buf, addr, sizeof *addr)))
        return false;
    zgcp_raw_offset_store(slot, off);
    return true;
}

// 2.0.4 receive and transmit bundle records share one shape: a fixed head, then naddr address
// slots, nchan channel slots and one status slot, 2 bytes each. Only the head size differs.
template <class R>
struct BundleShape;
template <>
struct BundleShape<zrcp_204_rx_bundle_t> {
    static constexpr size_t kHeadSize = ZRCP_204_RX_BUNDLE_HEAD_SIZE;
    static constexpr size_t kMinSize = ZRCP_204_RX_BUNDLE_MIN_SIZE;
};
template <>
struct BundleShape<zrcp_204_tx_bundle_t> {
    static constexpr size_t kHeadSize = ZRCP_204_TX_BUNDLE_HEAD_SIZE;
    static constexpr size_t kMinSize = ZRCP_204_TX_BUNDLE_MIN_SIZE;
};
static_assert(BundleShape<zrcp_204_rx_bundle_t>::kMinSize ==
              BundleShape<zrcp_204_rx_bundle_t>::kHeadSize + 2);
static_assert(BundleShape<zrcp_204_tx_bundle_t>::kMinSize ==
              BundleShape<zrcp_204_tx_bundle_t>::kHeadSize + 2);

template <class R>
const uint8_t *rec(const R *r)
{
    return reinterpret_cast<const uint8_t *>(r);
}
template <class R>
uint8_t *rec(R *r)
{
    return reinterpret_cast<uint8_t *>(r);
}
template <class R>
uint16_t naddr(const R *r)
{
    return kvo_load_be16(r->_naddr);
}
template <class R>
uint16_t nchan(const R *r)
{
    return kvo_load_be16(r->_nchan);
}

// Record length from its counts, in 32 bits so that no count can wrap it.
template <class R>
uint32_t record_size(uint32_t n_addr, uint32_t n_chan)
{
    return BundleShape<R>::kMinSize + 2 * (n_addr + n_chan);
}

// Byte position of data slot k (addresses, then channels, then the status slot).
template <class R>
size_t slot_at(size_t k)
{
    return BundleShape<R>::kHeadSize + 2 * k;
}

template <class R>
size_t status_slot(const R *r)
{
    return size_t{naddr(r)} + nchan(r);
}

// A slot of a received record, or 0 when the packet does not hold it.
template <class R>
zgcp_raw_offset_t slot_of(const R *r, const zgcp_packet_t *packet, size_t k)
{
    const uint8_t *p = rec(r) + slot_at<R>(k);
    return packet_holds(packet, p, 2) ? zgcp_raw_offset_load(p) : 0;
}

// The status segment of a record being built: the one its slot names when that has at least
// `min_words` words, or a zeroed one of `size` bytes appended on first use, its word count stored
// at byte `size_at`. NULL, and the packet unchanged, when it does not fit.
template <class R>
uint8_t *status_for_write(R *r, zgcp_packet_buf_t *buf, size_t size, size_t size_at, unsigned min_words)
{
    if (!r || !buf)
        return nullptr;
    uint8_t *slot = rec(r) + slot_at<R>(status_slot(r));
    const zgcp_raw_offset_t existing = zgcp_raw_offset_load(slot);
    if (existing) {
        auto *s = static_cast<uint8_t *>(zgcp_offset_resolve_writeable(buf, existing));
        if (min_words && (!packet_holds(packet_of(buf), s, size_at + 1) || s[size_at] < min_words))
            return nullptr;
        return s;
    }
    void *s = nullptr;
    const zgcp_raw_offset_t off = append_zeroed(buf, size, ZGCP_OFFSET_ALIGN_DWORD, &s);
    if (!off)
        return nullptr;
    static_cast<uint8_t *>(s)[size_at] = static_cast<uint8_t>(size / 2);
    zgcp_raw_offset_store(slot, off);
    return static_cast<uint8_t *>(s);
}

} // namespace zrcp
