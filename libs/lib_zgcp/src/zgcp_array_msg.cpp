// Array messages: a count and fixed-size entries behind the head, a heap behind them.
#include "zgcp_body.h"
#include "zgcp_internal.h"

using namespace zgcp;

namespace {

// Holds the entry capacity in messages set up by zgcp_array_msg_buffer_init, and 0 in those that
// grow entry by entry.
constexpr uint32_t kPad = 10;
constexpr uint32_t kCount = 11;
constexpr uint32_t kEntries = ZGCP_ARRAY_MSG_HEAD_SIZE;

} // namespace

static_assert(sizeof(zgcp_array_msg_t) == ZGCP_ARRAY_MSG_HEAD_SIZE);

extern "C" {

zgcp_size_t zgcp_array_msg_init(zgcp_packet_buf_t *buf)
{
    if (!zgcp_set_msg_size(buf, kEntries))
        return 0;
    pkt(buf)[kPad] = 0;
    pkt(buf)[kCount] = 0;
    return kEntries;
}

void *zgcp_array_msg_alloc_entry(zgcp_packet_buf_t *buf, size_t size)
{
    const uint32_t cur = current_size(buf);
    if (!cur || cur < kEntries || size == 0 || size > ZGCP_PACKET_MAX_SIZE)
        return nullptr;
    uint8_t *p = pkt(buf);
    // The entry goes where the packet ends; anything appended behind the entries would be
    // overwritten, so such a message cannot grow this way.
    if (p[kCount] == 0xff || kEntries + size_t{p[kCount]} * size != cur)
        return nullptr;
    // The size grows before the entry is touched, so a full buffer is left unchanged. The pointer
    // p stays good because the buffer never moves.
    if (!zgcp_increment_size(buf, size))
        return nullptr;
    std::memset(p + cur, 0, size);
    ++p[kCount];
    return p + cur;
}

zgcp_size_t zgcp_array_msg_buffer_init(zgcp_packet_buf_t *buf, unsigned n, size_t size)
{
    if (n > 0xff || size > ZGCP_PACKET_MAX_SIZE)
        return 0;
    // With n at most 255 and size at most 65535 the product stays below 2^24, so it cannot wrap
    // before the comparison.
    const size_t total = kEntries + n * size;
    if (total > ZGCP_PACKET_MAX_SIZE || !zgcp_set_msg_size(buf, total))
        return 0;
    uint8_t *p = pkt(buf);
    // All n slots count towards the packet size from the start, so data can be appended behind
    // them while entries are still being handed out.
    p[kPad] = static_cast<uint8_t>(n);
    p[kCount] = 0;
    std::memset(p + kEntries, 0, total - kEntries);
    return static_cast<zgcp_size_t>(total);
}

void *zgcp_array_msg_buffer_alloc_entry(zgcp_packet_buf_t *buf, size_t size)
{
    const uint32_t cur = current_size(buf);
    if (!cur || cur < kEntries || size == 0 || size > ZGCP_PACKET_MAX_SIZE)
        return nullptr;
    uint8_t *p = pkt(buf);
    // A message from zgcp_array_msg_init has capacity 0 and is therefore refused here.
    if (p[kCount] >= p[kPad])
        return nullptr;
    const size_t at = kEntries + size_t{p[kCount]} * size;
    // This keeps the slot inside the packet, not inside the reserved entries, so size must be the
    // one given to zgcp_array_msg_buffer_init.
    if (at + size > cur)
        return nullptr;
    std::memset(p + at, 0, size);
    ++p[kCount];
    return p + at;
}

void *zgcp_array_msg_entry_at_index_mutable(zgcp_packet_buf_t *buf, unsigned i, size_t size)
{
    return buf ? const_cast<void *>(zgcp_array_msg_entry_at_index(packet_of(buf), i, size)) : nullptr;
}

void zgcp_array_msg_decrement(zgcp_packet_buf_t *buf)
{
    const uint32_t cur = current_size(buf);
    // Only the count drops; the packet size stays. In a pre-sized message the next
    // zgcp_array_msg_buffer_alloc_entry zeroes and reuses the slot.
    if (cur >= kEntries && pkt(buf)[kCount] > 0)
        --pkt(buf)[kCount];
}

const void *zgcp_array_msg_buffer_get_data(const zgcp_packet_t *packet, zgcp_raw_offset_t offset, size_t size,
                                           zgcp_offset_align_t alignment, size_t data_min_size)
{
    return zgcp_offset_resolve(packet, offset, zgcp_array_msg_size(packet, size), alignment, data_min_size);
}

const void *zgcp_array_msg_offset_at_index(const zgcp_packet_t *packet, unsigned i, size_t min_entry_size)
{
    // Entries here are two-byte raw offsets, so the lookup takes two steps: fetch slot i, then
    // resolve its content as a dword-aligned record.
    const void *slot = zgcp_array_msg_entry_at_index(packet, i, 2);
    if (!slot)
        return nullptr;
    return zgcp_offset_resolve(packet, load_raw(slot), zgcp_array_msg_size(packet, 2),
                               ZGCP_OFFSET_ALIGN_DWORD, min_entry_size);
}

} // extern "C"
