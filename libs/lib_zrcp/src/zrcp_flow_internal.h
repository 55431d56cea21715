// Private helpers of the flow-record codecs: offset-entry flow lists, checkpoints that undo a
// partly written record, and bounds checks on records reached through a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kvo_byteorder.h"
#include "zgcp.h"
#include "zrcp_sockaddr.h"

namespace zrcp_flow {

inline uint16_t be16(const uint8_t *p) { return kvo_load_be16(p); }
inline uint32_t be32(const uint8_t *p) { return kvo_load_be32(p); }
inline void put16(uint8_t *p, uint16_t v) { kvo_store_be16(p, v); }
inline void put32(uint8_t *p, uint32_t v) { kvo_store_be32(p, v); }

inline uint8_t *pkt_bytes(zgcp_packet_buf_t *buf) { return reinterpret_cast<uint8_t *>(zgcp_packet_from_buf(buf)); }
inline const zgcp_packet_t *packet_of(zgcp_packet_buf_t *buf) { return zgcp_packet_from_buf(buf); }

// Bytes at `p` that the packet holds.
inline bool inside(const zgcp_packet_t *packet, const void *p, size_t len)
{
    return zgcp_packet_object_is_valid(packet, p, len);
}

// First byte behind the reserved entries of a list of 2-byte offsets (or of `entry_size`-byte
// entries): items an entry reaches must lie there or later.
inline uint32_t entries_end(const zgcp_packet_t *packet, size_t entry_size = 2)
{
    return zgcp_array_msg_size(packet, entry_size);
}

inline uint16_t offset_of(const zgcp_packet_t *packet, const void *p)
{
    return zgcp_raw_offset_to_host(zgcp_offset_calculate(packet, p));
}

// The packet size and entry count before a multi-part write, restored when a later part does
// not fit so that a failed write leaves no trace.
class Checkpoint {
public:
    explicit Checkpoint(zgcp_packet_buf_t *buf)
        : buf_(buf), size_(zgcp_pkt_buf_pkt_size(buf)),
          count_(size_ >= ZGCP_ARRAY_MSG_HEAD_SIZE ? pkt_bytes(buf)[11] : 0)
    {
    }
    zgcp_size_t size() const { return size_; }
    // Entries taken since are cleared again (2-byte offset entries).
    void restore() const
    {
        zgcp_set_msg_size(buf_, size_);
        if (size_ < ZGCP_ARRAY_MSG_HEAD_SIZE)
            return;
        uint8_t *p = pkt_bytes(buf_);
        for (unsigned i = count_; i < p[11]; ++i)
            if (ZGCP_ARRAY_MSG_HEAD_SIZE + 2 * (i + 1) <= size_)
                std::memset(p + ZGCP_ARRAY_MSG_HEAD_SIZE + 2 * i, 0, 2);
        p[11] = count_;
    }

private:
    zgcp_packet_buf_t *buf_;
    zgcp_size_t size_;
    uint8_t count_;
};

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

// Appends `bytes` zeroed at the alignment; 0 and the packet unchanged when they do not fit (an
// aligned append that fails may otherwise keep its padding).
inline zgcp_raw_offset_t append_zeroed(zgcp_packet_buf_t *buf, size_t bytes, zgcp_offset_align_t align, void **p)
{
    if (!buf)
        return 0;
    const Checkpoint cp(buf);
    const zgcp_raw_offset_t off = zgcp_offset_allocate(buf, bytes, align, p);
    if (!off)
        cp.restore();
    return off;
}

inline zgcp_raw_offset_t append_copy(zgcp_packet_buf_t *buf, size_t bytes, zgcp_offset_align_t align, const void *data)
{
    if (!buf)
        return 0;
    const Checkpoint cp(buf);
    const zgcp_raw_offset_t off = zgcp_offset_allocate_data(buf, bytes, align, data);
    if (!off)
        cp.restore();
    return off;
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

} // namespace zrcp_flow
