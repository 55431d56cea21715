// Offset-array messages: a long head and a list of offsets to entries appended behind it.
#include <algorithm>

#include "zgcp_body.h"
#include "zgcp_internal.h"

using namespace zgcp;

namespace {

constexpr uint32_t kMax = 16;
constexpr uint32_t kCount = 17;
constexpr uint32_t kSlots = ZGCP_OFFSET_ARRAY_MSG_HEAD_SIZE;

// The next free slot, or null when the list is full or the slot is not inside the packet.
uint8_t *next_slot(zgcp_packet_buf_t *buf)
{
    const uint32_t cur = current_size(buf);
    if (cur < kSlots)
        return nullptr;
    uint8_t *p = pkt(buf);
    if (p[kCount] >= p[kMax] || kSlots + 2u * (p[kCount] + 1u) > cur)
        return nullptr;
    return p + kSlots + 2u * p[kCount];
}

} // namespace

static_assert(sizeof(zgcp_offset_array_msg_t) == ZGCP_OFFSET_ARRAY_MSG_HEAD_SIZE);

extern "C" {

zgcp_size_t zgcp_offset_array_msg_init(zgcp_packet_buf_t *buf, unsigned n)
{
    if (n > 0xff)
        return 0;
    const uint32_t total = kSlots + 2 * n;
    if (!zgcp_set_msg_size(buf, total))
        return 0;
    uint8_t *p = pkt(buf);
    // context, flags, count and every slot start as zero.
    std::memset(p + kContext, 0, total - kContext);
    p[kMax] = static_cast<uint8_t>(n);
    return static_cast<zgcp_size_t>(total);
}

zgcp_extensible_data_t *zgcp_offset_array_msg_alloc_entry_ed(zgcp_packet_buf_t *buf, size_t size,
                                                             zgcp_offset_align_t align)
{
    uint8_t *slot = next_slot(buf);
    if (!slot || size < 2 || size > ZGCP_EXTENSIBLE_DATA_MAX_BYTES)
        return nullptr;
    // The head counts whole words, so an odd size gets its last byte appended too.
    const size_t words = (size + 1) / 2;
    void *entry = nullptr;
    const zgcp_raw_offset_t off = zgcp_offset_allocate(buf, words * 2, align, &entry);
    if (!off)
        return nullptr;
    store_raw(slot, off);
    ++pkt(buf)[kCount];
    auto *d = static_cast<zgcp_extensible_data_t *>(entry);
    d->_size = static_cast<uint8_t>(words);
    d->_block = static_cast<uint8_t>(words);
    return d;
}

void *zgcp_offset_array_msg_reserve_entry(zgcp_packet_buf_t *buf)
{
    uint8_t *slot = next_slot(buf);
    if (!slot)
        return nullptr;
    store_raw(slot, 0);
    ++pkt(buf)[kCount];
    return slot;
}

void zgcp_offset_array_msg_decrement(zgcp_packet_buf_t *buf)
{
    if (current_size(buf) >= kSlots && pkt(buf)[kCount] > 0)
        --pkt(buf)[kCount];
}

zgcp_size_t zgcp_offset_array_msg__restore_size(zgcp_packet_buf_t *buf,
                                                const zgcp_packet_buf_size_cache_t *cache)
{
    const zgcp_size_t size = zgcp_packet_buf_size_cache_is_valid(buf, cache, kSlots);
    if (!size)
        return 0;
    uint8_t *p = pkt(buf);
    const unsigned count = p[kCount];
    if (cache->count > count)
        return 0;
    const uint32_t old_size = packet_size(p);
    if (!zgcp_set_msg_size(buf, size))
        return 0;
    // Slots given back are cleared so that the bytes sent do not depend on what was undone.
    for (unsigned k = cache->count; k < count && kSlots + 2 * (k + 1) <= old_size; ++k)
        store_raw(p + kSlots + 2 * k, 0);
    p[kCount] = cache->count;
    return size;
}

bool zgcp_offset_array_msg_is_valid(const zgcp_packet_t *packet)
{
    if (!packet)
        return false;
    const uint32_t size = packet_size(packet);
    return size >= kSlots && kSlots + 2u * bytes(packet)[kCount] <= size;
}

const zgcp_offset_array_t *zgcp_offset_array_msg_array(const zgcp_packet_t *packet)
{
    if (!zgcp_offset_array_msg_is_valid(packet))
        return nullptr;
    return reinterpret_cast<const zgcp_offset_array_t *>(bytes(packet) + kMax);
}

} // extern "C"
