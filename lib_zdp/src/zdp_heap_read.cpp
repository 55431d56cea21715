// Readers of heap items and offset arrays of a received message. Every position is computed in
// at least 32 bits and checked against the message before a byte is touched.
#include <cstring>

#include "zdp_internal.h"
#include "zdp_packet.h"

using namespace zdp;

namespace {

// Lowest offset a reader accepts; anything below it would point into the message header or
// subheader.
uint32_t payload_start(const zdp_message_read_info_t *m)
{
    return uint32_t(ZDP_MESSAGE_HEADER_SIZE) + m->subheader_length_bytes;
}

// True when [off, off + size) lies in the message at or after its payload.
bool in_heap_area(const zdp_message_read_info_t *m, uint32_t off, uint64_t size)
{
    // With a payload starting at 12 in a 40-byte message, offset 36 with size 4 fits, size 5 does
    // not, and offset 8 is refused whatever its size.
    return off >= payload_start(m) && uint64_t(off) + size <= m->length_bytes;
}

} // namespace

// Turns an offset counted from the message header into a pointer once min_size bytes are known to
// follow. Offset 0 means absent, as the writers store it when nothing was placed. With min_size 0
// the result may be the very end of the message.
extern "C" const uint8_t *zdp_heap_resolve_sized(const zdp_message_read_info_t *message_info,
                                                 zdp_offset_t message_offset, size_t min_size)
{
    if (!message_info || !message_info->header || message_offset == 0 || !message_info->payload)
        return nullptr;
    if (!in_heap_area(message_info, message_offset, min_size))
        return nullptr;
    return message_info->header + message_offset;
}

extern "C" const char *zdp_heap_read_string(const zdp_message_read_info_t *message_info,
                                            zdp_offset_t message_offset)
{
    const uint8_t *p = zdp_heap_resolve_sized(message_info, message_offset, 1);
    if (!p)
        return nullptr;
    // The terminator must lie inside the message, or string functions would run on into the next
    // one. The subtraction cannot go negative, because at least one byte was resolved at this
    // offset.
    if (!memchr(p, 0, size_t(message_info->length_bytes) - message_offset))
        return nullptr;
    return reinterpret_cast<const char *>(p);
}

// Opens a view of equally sized elements lying back to back. The whole range is checked once here,
// which is why the element lookup tests only the index. On failure heap_info is left as it was.
extern "C" kvo_error_t zdp_read_heap_array(const zdp_message_read_info_t *message_info,
                                           zdp_heap_read_info_t *heap_info, zdp_offset_t msg_payload_offset,
                                           uint16_t num_elements, uint16_t element_size_bytes)
{
    if (!message_info || !message_info->header || !heap_info)
        return KVO_ERR_INVALIDPARAMETER;
    if (num_elements == 0 || element_size_bytes == 0 || msg_payload_offset % 4)
        return KVO_ERR_INVALIDPARAMETER;
    // Two 16-bit factors give at most 4294836225, so storing the length in 32 bits later loses
    // nothing.
    const uint64_t len = uint64_t(num_elements) * element_size_bytes;
    if (msg_payload_offset == 0 || !in_heap_area(message_info, msg_payload_offset, len))
        return KVO_ERR_INVALIDDATA;
    *heap_info = {};
    heap_info->message_info = message_info;
    heap_info->num_elements = num_elements;
    heap_info->element_size_bytes = element_size_bytes;
    heap_info->length_bytes = static_cast<uint32_t>(len);
    heap_info->first = message_info->header + msg_payload_offset;
    return KVO_SUCCESS;
}

extern "C" const uint8_t *zdp_read_heap_element_at_index(const zdp_heap_read_info_t *heap, uint16_t index)
{
    if (!heap || !heap->first || index >= heap->num_elements)
        return nullptr;
    return heap->first + size_t(index) * heap->element_size_bytes;
}

// Opens a view of an array whose slots hold offsets of separately placed elements. Unlike
// zdp_read_heap_array, it clears the view before the range check.
extern "C" kvo_error_t zdp_array_init_read(const zdp_message_read_info_t *message_info,
                                           zdp_heap_read_info_t *heap, zdp_offset_t array_start_offset)
{
    if (!message_info || !message_info->header || !heap)
        return KVO_ERR_INVALIDPARAMETER;
    *heap = {};
    // The header and the first slot.
    if (array_start_offset == 0 || !in_heap_area(message_info, array_start_offset, ZDP_ARRAY_HEADER_SIZE + 2))
        return KVO_ERR_RANGE;
    const uint8_t *a = message_info->header + array_start_offset;
    heap->message_info = message_info;
    // This is the count of used slots, not the capacity, and it comes from the message unchecked.
    // zdp_array_get_offset therefore tests the position of a slot before reading it.
    heap->num_elements = kvo_load_be16(a + ARR_CURR);
    heap->element_size_bytes = 2;
    heap->length_bytes = uint32_t(heap->num_elements) * 2;
    // Points at the big-endian offsets, not at the elements they lead to.
    heap->first = a + ZDP_ARRAY_HEADER_SIZE;
    heap->offset_array = reinterpret_cast<const zdp_array_t *>(a);
    return KVO_SUCCESS;
}

// Expects the payload to begin with the 2-byte offset of the array, the layout
// zdp_offset_array_payload_allocate writes.
extern "C" kvo_error_t zdp_offset_array_payload_init_read(const zdp_message_read_info_t *message_info,
                                                          zdp_heap_read_info_t *heap)
{
    if (!message_info || !heap || !message_info->payload || message_info->payload_length_bytes < 2)
        return KVO_ERR_INVALIDPARAMETER;
    return zdp_array_init_read(message_info, heap, kvo_load_be16(message_info->payload));
}

// Returns 0 for a bad index, a slot outside the message and an empty slot alike, so callers treat
// 0 as no element.
extern "C" zdp_offset_t zdp_array_get_offset(const zdp_heap_read_info_t *heap, uint16_t index)
{
    if (!heap || !heap->message_info || !heap->offset_array || index >= heap->num_elements)
        return 0;
    const zdp_message_read_info_t *m = heap->message_info;
    // The slot is located from the message header again so that it can be compared with the
    // message length; index 3 lies 6 bytes behind the array header.
    const uint32_t slot =
        uint32_t(bytes(heap->offset_array) - m->header) + ZDP_ARRAY_HEADER_SIZE + 2u * index;
    if (uint64_t(slot) + 2 > m->length_bytes)
        return 0;
    return kvo_load_be16(m->header + slot);
}

extern "C" const uint8_t *zdp_offset_array_get_element(const zdp_heap_read_info_t *heap, uint16_t index)
{
    // Size 0 checks just the start of the element; the caller has to establish how many bytes may
    // be read from it.
    return zdp_offset_array_read_element_fixed_size(heap, index, 0);
}

extern "C" const uint8_t *zdp_offset_array_read_element_fixed_size(const zdp_heap_read_info_t *heap,
                                                                   uint16_t index, size_t size)
{
    // A null heap also yields 0 here, so heap is known to be valid when message_info is used
    // below.
    const zdp_offset_t off = zdp_array_get_offset(heap, index);
    if (!off)
        return nullptr;
    return zdp_heap_resolve_sized(heap->message_info, off, size);
}

// For elements that begin with their own 16-bit size, which counts from the element's first byte.
// The two size bytes are resolved first, then the size they hold is checked.
extern "C" const uint8_t *zdp_offset_array_read_element_self_sized(const zdp_heap_read_info_t *heap,
                                                                   uint16_t index, size_t min_size)
{
    const zdp_offset_t off = zdp_array_get_offset(heap, index);
    const uint8_t *p = off ? zdp_heap_resolve_sized(heap->message_info, off, 2) : nullptr;
    if (!p)
        return nullptr;
    const uint16_t size = kvo_load_be16(p);
    // An element at offset 100 claiming 24 bytes is refused in a 120-byte message. A size below
    // min_size would leave the caller's fixed fields outside the element.
    if (size < min_size || uint32_t(off) + size > heap->message_info->length_bytes)
        return nullptr;
    return p;
}
