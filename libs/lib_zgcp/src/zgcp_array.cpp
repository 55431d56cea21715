// Arrays inside a packet: a capacity byte, a count byte, then the elements.
#include <algorithm>

#include "zgcp_internal.h"

using namespace zgcp;

namespace {

constexpr uint32_t kArrayHead = 2;

// Treats elements as two-byte raw offsets: n = 3 lies 2 + 6 = 8 bytes from the array start.
// Nothing is bounded here, so callers compare n with the head bytes first.
uint8_t *element(zgcp_array_t *array, unsigned n)
{
    return reinterpret_cast<uint8_t *>(array) + kArrayHead + 2 * n;
}

} // namespace

extern "C" {

zgcp_raw_offset_t zgcp_offset_array_get_element(const zgcp_offset_array_t *array, unsigned n)
{
    // The bound is the count, not the capacity, so a reserved but unfilled slot reads as 0, the
    // absent offset.
    if (!array || n >= array->_count)
        return 0;
    return load_raw(reinterpret_cast<const uint8_t *>(array) + kArrayHead + 2 * n);
}

void *zgcp_array_buf(zgcp_array_t *array)
{
    return array ? reinterpret_cast<uint8_t *>(array) + kArrayHead : nullptr;
}

zgcp_array_t *zgcp_array_allocate(zgcp_packet_buf_t *buf, unsigned n, size_t size,
                                  zgcp_offset_align_t alignment, zgcp_raw_offset_t *offset_p)
{
    if (!buf || !offset_p || n == 0 || n > 0xff || size > ZGCP_PACKET_MAX_SIZE ||
        static_cast<unsigned>(alignment) > ZGCP_OFFSET_ALIGN_64)
        return nullptr;
    const size_t unit = size_t{1} << alignment;
    // Rounding keeps every following element aligned: size 5 at word alignment becomes 6, and
    // three of them with the head take 3 * 6 + 2 = 20 bytes.
    const size_t elem = (size + unit - 1) / unit * unit;
    const size_t head = alignment <= ZGCP_OFFSET_ALIGN_WORD ? kArrayHead : unit;
    // Even byte elements get a word-aligned start, because zgcp_offset_array_resolve refuses an
    // odd offset.
    const uint32_t at = append(buf, n * elem + head, std::max(alignment, ZGCP_OFFSET_ALIGN_WORD), true);
    if (!at)
        return nullptr;
    auto *array = reinterpret_cast<zgcp_array_t *>(pkt(buf) + at);
    // Only the capacity is written; the count starts at 0 because appended bytes are zeroed.
    array->_max = static_cast<uint8_t>(n);
    store_raw(offset_p, raw(at));
    return array;
}

unsigned zgcp_offset_array_add_element(zgcp_offset_array_t *array, zgcp_raw_offset_t offset)
{
    if (!array || array->_count >= array->_max)
        return 0;
    store_raw(element(array, array->_count), offset);
    return ++array->_count;
}

zgcp_raw_offset_t zgcp_offset_array_allocate_element(zgcp_packet_buf_t *buf, zgcp_offset_array_t *array,
                                                     size_t bytes, zgcp_offset_align_t alignment,
                                                     void **data_p)
{
    // A full array is refused before anything is appended; otherwise the packet would keep a block
    // that no slot points to.
    if (!array || array->_count >= array->_max)
        return 0;
    const zgcp_raw_offset_t off = zgcp_offset_allocate(buf, bytes, alignment, data_p);
    if (off)
        zgcp_offset_array_add_element(array, off);
    return off;
}

void zgcp_offset_array_remove_last_element(zgcp_packet_buf_t *, zgcp_offset_array_t *array)
{
    if (!array || array->_count == 0)
        return;
    // Lowering the count first makes it the index of the last element: 3 becomes 2, and slot 2 is
    // cleared. The block it pointed to stays in the packet, whose size does not change.
    --array->_count;
    store_raw(element(array, array->_count), 0);
}

const zgcp_offset_array_t *zgcp_offset_array_resolve(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                                                     uint32_t lower_bound)
{
    size_t room = 0;
    const void *p =
        zgcp_offset_resolve_sized(packet, offset, lower_bound, 0, ZGCP_OFFSET_ALIGN_WORD, kArrayHead, &room);
    if (!p)
        return nullptr;
    const auto *array = static_cast<const zgcp_offset_array_t *>(p);
    // The resolver vouched for the two head bytes only. A count of 4 needs 2 + 8 = 10 bytes up to
    // the packet end, or the array is refused.
    return kArrayHead + 2u * array->_count <= room ? array : nullptr;
}

kvo_error_t zgcp_array_set_count(zgcp_array_t *array, unsigned count)
{
    if (!array || count > array->_max)
        return KVO_ERR_INVALIDPARAMETER;
    array->_count = static_cast<uint8_t>(count);
    return KVO_SUCCESS;
}

} // extern "C"
