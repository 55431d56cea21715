// Write cursors that build a device-protocol packet in a caller's buffer. Every reserved byte is
// zeroed (padding included) so that nothing of an earlier packet in the same buffer leaks out.
#include <cstring>

#include "zdp_internal.h"
#include "zdp_packet.h"

using namespace zdp;

namespace {

// Reserves bytes at the end of the packet, rounded up to 4, which keeps the next item aligned: at
// 8, asking for 5 reserves 8 and moves the end to 16. Without room it returns null and changes
// nothing. Zero bytes succeed and give the current end.
uint8_t *grow(zdp_packet_write_info_t *info, size_t bytes, bool zero_data)
{
    // The bound comes before the narrowing to 32 bits, where a huge size could wrap to a small
    // one.
    if (!info || !info->buf || bytes > ZDP_PACKET_MAX_LENGTH)
        return nullptr;
    const uint32_t rounded = round4(static_cast<uint32_t>(bytes));
    if (uint32_t(info->curr_length_bytes) + rounded > info->max_length_bytes)
        return nullptr;
    uint8_t *p = info->buf + info->curr_length_bytes;
    // Without zeroing, just the padding is cleared, and the caller has to fill the bytes it asked
    // for.
    if (zero_data)
        memset(p, 0, rounded);
    else
        memset(p + bytes, 0, rounded - bytes);
    // The sum was held against a 16-bit maximum above, so it cannot wrap.
    info->curr_length_bytes = static_cast<uint16_t>(info->curr_length_bytes + rounded);
    return p;
}

// Appends to a message; it must still be the last item of its packet, since heap data of an
// earlier message cannot be placed behind a later one.
uint8_t *grow_message(zdp_message_write_info_t *m, size_t bytes, bool zero_data)
{
    if (!m || !m->packet || !m->header || !m->packet->buf)
        return nullptr;
    const uint16_t mlen = message_length(m);
    // The end of the message by its own length must be the end of the packet. Any block or raw
    // bytes added since then make this fail.
    if (m->header + mlen != m->packet->buf + m->packet->curr_length_bytes)
        return nullptr;
    uint8_t *p = grow(m->packet, bytes, zero_data);
    // The rounded size is added, in step with the packet cursor; otherwise the comparison above
    // would fail on the next call.
    if (p)
        kvo_store_be16(m->header + MH_LENGTH,
                       static_cast<uint16_t>(mlen + round4(static_cast<uint32_t>(bytes))));
    return p;
}

} // namespace

// Starts a packet in the caller's buffer, which is borrowed and must outlive the cursor. A buffer
// that is too small leaves info cleared, so later writes through it fail on the null buffer.
extern "C" kvo_error_t zdp_packet_init_write(zdp_packet_write_info_t *info, void *buf, size_t buf_len)
{
    if (!info || !buf)
        return KVO_ERR_INVALIDPARAMETER;
    *info = {};
    if (buf_len < ZDP_PACKET_HEADER_SIZE)
        return KVO_ERR_NOMEMORY;
    info->buf = static_cast<uint8_t *>(buf);
    // Lengths are 16 bits: a larger buffer is used up to the largest aligned packet.
    info->max_length_bytes =
        static_cast<uint16_t>(buf_len > ZDP_PACKET_MAX_LENGTH ? ZDP_PACKET_MAX_LENGTH : buf_len);
    uint8_t *h = info->buf;
    // Zero flags and a zero extension offset mean no flags set and no extension area. The rest of
    // the buffer is left alone until it is reserved.
    memset(h, 0, ZDP_PACKET_HEADER_SIZE);
    kvo_store_be16(h + PH_LENGTH, ZDP_PACKET_HEADER_SIZE);
    kvo_store_be16(h + PH_OPCODE, ZDP_OP_PACKET_HEADER);
    kvo_store_be16(h + PH_VERSION, ZDP_VERSION_CURRENT);
    info->curr_length_bytes = ZDP_PACKET_HEADER_SIZE;
    return KVO_SUCCESS;
}

// Fixes the direction before any message is added, so a response head is refused in this packet
// even while it is empty.
extern "C" kvo_error_t zdp_packet_init_write_requests(zdp_packet_write_info_t *info, void *buf,
                                                      size_t buf_len)
{
    kvo_error_t err = zdp_packet_init_write(info, buf, buf_len);
    if (err == KVO_SUCCESS)
        zdp_packet_write_apply_direction(info, ZDP_PACKET_HEADER_FLAG_DIRECTION_REQUEST);
    return err;
}

extern "C" kvo_error_t zdp_packet_init_write_responses(zdp_packet_write_info_t *info, void *buf,
                                                       size_t buf_len)
{
    kvo_error_t err = zdp_packet_init_write(info, buf, buf_len);
    if (err == KVO_SUCCESS)
        zdp_packet_write_apply_direction(info, ZDP_PACKET_HEADER_FLAG_DIRECTION_RESPONSE);
    return err;
}

// Starts a packet with a zeroed extension area, for zdp_packet_insert_hdr_extension to fill. The
// area has to be reserved now because messages follow directly behind it.
extern "C" kvo_error_t zdp_packet_init_write_with_extension(zdp_packet_write_info_t *info, void *buf,
                                                            size_t buf_len, size_t extension_len)
{
    if (extension_len % 4)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_error_t err = zdp_packet_init_write(info, buf, buf_len);
    if (err != KVO_SUCCESS)
        return err;
    // Zeroing matters beyond cleanliness: a zero length byte is what tells the extension walk that
    // the rest is free.
    if (!grow(info, extension_len, true))
        return KVO_ERR_NOMEMORY;
    // The header length takes in the area, so 24 extension bytes give 32 and readers find the
    // first message there. With extension_len 0 the offset is still set, but the area has no room
    // for an insertion.
    kvo_store_be16(info->buf + PH_LENGTH, static_cast<uint16_t>(ZDP_PACKET_HEADER_SIZE + extension_len));
    info->buf[PH_EXT_OFFSET] = ZDP_PACKET_HEADER_SIZE;
    return KVO_SUCCESS;
}

// A packet carries requests or responses, not both. A direction fits when none has been set yet or
// when it equals the one already there.
extern "C" kvo_bool_t zdp_packet_write_direction_is_valid(const zdp_packet_write_info_t *info, uint8_t flag)
{
    if (!info || !info->buf)
        return 0;
    const uint8_t dir = info->buf[PH_FLAGS] & ZDP_PACKET_HEADER_FLAG_DIRECTION_MASK;
    return dir == ZDP_PACKET_HEADER_FLAG_DIRECTION_NONE ||
           dir == (flag & ZDP_PACKET_HEADER_FLAG_DIRECTION_MASK);
}

// Records the direction, or returns 0 and leaves the flags as they were when the packet already
// has the opposite one.
extern "C" kvo_bool_t zdp_packet_write_apply_direction(zdp_packet_write_info_t *info, uint8_t flag)
{
    if (!zdp_packet_write_direction_is_valid(info, flag))
        return 0;
    // The old direction bits are cleared first, and the other flags are kept.
    info->buf[PH_FLAGS] =
        static_cast<uint8_t>((info->buf[PH_FLAGS] & ~ZDP_PACKET_HEADER_FLAG_DIRECTION_MASK) |
                             (flag & ZDP_PACKET_HEADER_FLAG_DIRECTION_MASK));
    return 1;
}

extern "C" kvo_error_t zdp_packet_write_set_link_infrastructure(zdp_packet_write_info_t *info)
{
    if (!info || !info->buf)
        return KVO_ERR_INVALIDPARAMETER;
    info->buf[PH_FLAGS] |= ZDP_PACKET_HEADER_FLAG_LINK_INFRASTRUCTURE;
    return KVO_SUCCESS;
}

// Reserves raw space that belongs to no message. The message before it is thereby closed: its end
// no longer matches the packet's, so it can take no more payload or heap.
extern "C" uint8_t *zdp_packet_write_grow_packet(zdp_packet_write_info_t *info, size_t bytes)
{
    return grow(info, bytes, true);
}

// Reserves space that counts towards the message's own length, unlike
// zdp_packet_write_grow_packet.
extern "C" uint8_t *zdp_message_write_grow_packet(zdp_message_write_info_t *message_info, size_t bytes)
{
    return grow_message(message_info, bytes, true);
}

// Opens a new message with a zeroed subheader and an empty payload. From then on the previous
// message of the packet can no longer grow. message_info keeps the pointer to info, which must not
// move while the message is being written.
extern "C" kvo_error_t zdp_packet_allocate_message_head(zdp_packet_write_info_t *info,
                                                        zdp_message_write_info_t *message_info,
                                                        zdp_opcode_t opcode, uint16_t subheader_length_bytes)
{
    if (!info || !info->buf || !message_info)
        return KVO_ERR_INVALIDPARAMETER;
    const size_t head = ZDP_MESSAGE_HEADER_SIZE + size_t(subheader_length_bytes);
    uint8_t *p = grow(info, head, true);
    if (!p)
        return KVO_ERR_NOMEMORY;
    // The length is stored rounded so that it reaches exactly to the packet cursor, as
    // grow_message requires.
    kvo_store_be16(p + MH_LENGTH, static_cast<uint16_t>(round4(static_cast<uint32_t>(head))));
    kvo_store_be16(p + MH_OPCODE, opcode);
    kvo_store_be16(p + MH_SUBHEADER_LEN, subheader_length_bytes);
    kvo_store_be16(p + MH_PAYLOAD_LEN, 0);
    message_info->packet = info;
    message_info->header = p;
    message_info->subheader = p + ZDP_MESSAGE_HEADER_SIZE;
    // Both stay null until space is reserved; the heap pointer is set by the first heap
    // allocation.
    message_info->payload = nullptr;
    message_info->heap = nullptr;
    return KVO_SUCCESS;
}

// Shared by requests and responses, which differ in their direction flag alone: both use the
// request subheader and put the id in its first two bytes.
static kvo_error_t allocate_directed_head(zdp_packet_write_info_t *info,
                                          zdp_message_write_info_t *message_info, zdp_opcode_t opcode,
                                          uint16_t request_id, uint8_t dir)
{
    if (!info || !info->buf || !message_info)
        return KVO_ERR_INVALIDPARAMETER;
    // Checked before anything is reserved, so a message of the wrong kind adds no bytes to the
    // packet. The direction remains set if the head then does not fit.
    if (!zdp_packet_write_apply_direction(info, dir))
        return KVO_ERR_INVALIDDATA;
    kvo_error_t err =
        zdp_packet_allocate_message_head(info, message_info, opcode, ZDP_REQUEST_SUBHEADER_SIZE);
    if (err == KVO_SUCCESS)
        kvo_store_be16(message_info->subheader, request_id);
    return err;
}

extern "C" kvo_error_t zdp_packet_allocate_request_head(zdp_packet_write_info_t *info,
                                                        zdp_message_write_info_t *message_info,
                                                        zdp_opcode_t opcode, uint16_t request_id)
{
    return allocate_directed_head(info, message_info, opcode, request_id,
                                  ZDP_PACKET_HEADER_FLAG_DIRECTION_REQUEST);
}

extern "C" kvo_error_t zdp_packet_allocate_response_head(zdp_packet_write_info_t *info,
                                                         zdp_message_write_info_t *message_info,
                                                         zdp_opcode_t opcode, uint16_t request_id)
{
    return allocate_directed_head(info, message_info, opcode, request_id,
                                  ZDP_PACKET_HEADER_FLAG_DIRECTION_RESPONSE);
}

// Leaves the packet's direction untouched. The event time fills eight subheader bytes, seconds
// first and then subseconds.
extern "C" kvo_error_t zdp_packet_allocate_local_head(zdp_packet_write_info_t *info,
                                                      zdp_message_write_info_t *message_info,
                                                      zdp_opcode_t opcode, zdp_timestamp_t event_timestamp)
{
    kvo_error_t err = zdp_packet_allocate_message_head(info, message_info, opcode, ZDP_LOCAL_SUBHEADER_SIZE);
    if (err == KVO_SUCCESS) {
        kvo_store_be32(message_info->subheader, event_timestamp.seconds);
        kvo_store_be32(message_info->subheader + 4, event_timestamp.subseconds);
    }
    return err;
}

// Must follow the head directly, before any heap data, because readers look for the payload right
// behind the subheader. A length of 0 succeeds and sets the pointer without reserving anything.
extern "C" kvo_error_t zdp_message_allocate_payload(zdp_message_write_info_t *message_info,
                                                    uint16_t payload_length_bytes)
{
    if (!message_info || !message_info->header)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *p = grow_message(message_info, payload_length_bytes, true);
    if (!p)
        return KVO_ERR_NOMEMORY;
    message_info->payload = p;
    // The exact length goes into this field, while the message length grew by the rounded one.
    kvo_store_be16(message_info->header + MH_PAYLOAD_LEN, payload_length_bytes);
    return KVO_SUCCESS;
}

// Head and payload in one step. If the payload does not fit, the head already written stays in the
// packet, which holds for the other combined allocators below as well.
extern "C" kvo_error_t zdp_packet_allocate_message(zdp_packet_write_info_t *info,
                                                   zdp_message_write_info_t *message_info,
                                                   zdp_opcode_t opcode, uint16_t subheader_length_bytes,
                                                   uint16_t payload_length_bytes)
{
    kvo_error_t err = zdp_packet_allocate_message_head(info, message_info, opcode, subheader_length_bytes);
    return err != KVO_SUCCESS ? err : zdp_message_allocate_payload(message_info, payload_length_bytes);
}

extern "C" kvo_error_t zdp_packet_allocate_request(zdp_packet_write_info_t *info,
                                                   zdp_message_write_info_t *message_info,
                                                   zdp_opcode_t opcode, uint16_t request_id,
                                                   uint16_t payload_length_bytes)
{
    kvo_error_t err = zdp_packet_allocate_request_head(info, message_info, opcode, request_id);
    return err != KVO_SUCCESS ? err : zdp_message_allocate_payload(message_info, payload_length_bytes);
}

extern "C" kvo_error_t zdp_packet_allocate_response(zdp_packet_write_info_t *info,
                                                    zdp_message_write_info_t *message_info,
                                                    zdp_opcode_t opcode, uint16_t request_id,
                                                    zdp_status_t status, uint16_t payload_length_bytes)
{
    kvo_error_t err = zdp_packet_allocate_response_head(info, message_info, opcode, request_id);
    if (err != KVO_SUCCESS)
        return err;
    // The subheader was zeroed when reserved, so a status of 0 is already in place.
    if (status)
        kvo_store_be16(message_info->subheader + 2, status);
    return zdp_message_allocate_payload(message_info, payload_length_bytes);
}

// Uses its own subheader, which begins with the sequence number, and sets no direction on the
// packet.
extern "C" kvo_error_t zdp_packet_allocate_monitoring(zdp_packet_write_info_t *info,
                                                      zdp_message_write_info_t *message_info,
                                                      zdp_opcode_t opcode, uint16_t monitoring_seqnum,
                                                      uint16_t payload_length_bytes)
{
    kvo_error_t err =
        zdp_packet_allocate_message_head(info, message_info, opcode, ZDP_MONITORING_SUBHEADER_SIZE);
    if (err != KVO_SUCCESS)
        return err;
    kvo_store_be16(message_info->subheader, monitoring_seqnum);
    return zdp_message_allocate_payload(message_info, payload_length_bytes);
}

extern "C" kvo_error_t zdp_packet_allocate_local(zdp_packet_write_info_t *info,
                                                 zdp_message_write_info_t *message_info, zdp_opcode_t opcode,
                                                 zdp_timestamp_t event_timestamp,
                                                 uint16_t payload_length_bytes)
{
    kvo_error_t err = zdp_packet_allocate_local_head(info, message_info, opcode, event_timestamp);
    return err != KVO_SUCCESS ? err : zdp_message_allocate_payload(message_info, payload_length_bytes);
}

// Places an item behind the message's current end and writes its offset to the given destination.
// Offsets count from the message header, and 0 marks an absent item, so the destination is set on
// failure too. A null destination is allowed and skipped.
static uint8_t *allocate_on_heap(zdp_message_write_info_t *m, void *offset, size_t heap_bytes, bool zero)
{
    if (!m || !m->header || heap_bytes == 0) {
        store_offset(offset, 0);
        return nullptr;
    }
    // Taken before growing, because the new item starts where the message ends now: 10 bytes added
    // to a 24-byte message get offset 24, and the length becomes 36.
    const uint16_t off = message_length(m);
    uint8_t *p = grow_message(m, heap_bytes, zero);
    if (!p) {
        store_offset(offset, 0);
        return nullptr;
    }
    // Marks the start of the heap, so later items leave it unchanged.
    if (!m->heap)
        m->heap = p;
    store_offset(offset, off);
    return p;
}

extern "C" uint8_t *zdp_message_allocate_on_heap(zdp_message_write_info_t *message_info, void *offset,
                                                 size_t heap_bytes)
{
    return allocate_on_heap(message_info, offset, heap_bytes, true);
}

// For callers that overwrite the whole item at once. Bytes they leave out keep whatever the buffer
// held before; the padding alone is cleared.
extern "C" uint8_t *zdp_message_allocate_on_heap_no_zero(zdp_message_write_info_t *message_info, void *offset,
                                                         size_t heap_bytes)
{
    return allocate_on_heap(message_info, offset, heap_bytes, false);
}

// Copies data onto the heap. Missing or empty data is not stored and shows up to the reader as
// offset 0.
extern "C" uint8_t *zdp_message_allocate_data(zdp_message_write_info_t *message_info, void *offset,
                                              size_t data_len, const void *data)
{
    if (!data || data_len == 0) {
        store_offset(offset, 0);
        return nullptr;
    }
    uint8_t *p = allocate_on_heap(message_info, offset, data_len, false);
    if (p)
        memcpy(p, data, data_len);
    return p;
}

extern "C" char *zdp_message_allocate_string(zdp_message_write_info_t *message_info, void *offset,
                                             const char *text)
{
    if (!text) {
        store_offset(offset, 0);
        return nullptr;
    }
    // The scan is bounded, so a text without an end inside the largest packet size is refused
    // instead of being read further.
    const size_t n = strnlen(text, ZDP_PACKET_MAX_LENGTH);
    if (n >= ZDP_PACKET_MAX_LENGTH) {
        store_offset(offset, 0);
        return nullptr;
    }
    // The terminator is stored too, since zdp_heap_read_string rejects a string without one. An
    // empty text thus takes a 4-byte slot and stays distinct from a null text, which has offset 0.
    return reinterpret_cast<char *>(zdp_message_allocate_data(message_info, offset, n + 1, text));
}

// Reserves zeroed space for equally sized elements lying back to back. The product fits 32 bits,
// and one too large for a packet is turned down when the space is reserved.
extern "C" kvo_error_t zdp_allocate_heap_array(zdp_message_write_info_t *message_info,
                                               zdp_heap_write_info_t *heap_info, uint16_t num_elements,
                                               uint16_t element_size)
{
    if (!message_info || !heap_info || num_elements == 0 || element_size == 0)
        return KVO_ERR_INVALIDPARAMETER;
    const uint32_t len = uint32_t(num_elements) * element_size;
    *heap_info = {};
    // The offset is written into heap_info itself, so the structure has to be cleared before this
    // call and not after it. The caller must copy the offset to the message field that refers to
    // the array.
    uint8_t *p = allocate_on_heap(message_info, heap_info->msg_offset_bytes.raw, len, true);
    if (!p)
        return KVO_ERR_NOMEMORY;
    heap_info->num_elements = num_elements;
    heap_info->element_size_bytes = element_size;
    heap_info->length_bytes = len;
    heap_info->array = p;
    return KVO_SUCCESS;
}

// Reserves an array of n offset slots with none in use. The capacity is fixed from here on,
// because data placed later follows directly behind the slots.
extern "C" zdp_array_t *zdp_array_allocate(zdp_message_write_info_t *message_info, void *offset, uint16_t n)
{
    if (n == 0) {
        store_offset(offset, 0);
        return nullptr;
    }
    uint8_t *p = allocate_on_heap(message_info, offset, ZDP_ARRAY_HEADER_SIZE + 2 * size_t(n), true);
    if (!p)
        return nullptr;
    kvo_store_be16(p + ARR_MAX, n);
    return reinterpret_cast<zdp_array_t *>(p);
}

// Places one element on the heap and links it to the next free slot. message_info must be the
// message that holds the array, since the slot's offset counts from that message's header.
extern "C" uint8_t *zdp_array_allocate_element(zdp_message_write_info_t *message_info, zdp_array_t *array,
                                               size_t heap_bytes)
{
    if (!array || heap_bytes == 0)
        return nullptr;
    uint8_t *a = bytes(array);
    const uint16_t curr = kvo_load_be16(a + ARR_CURR);
    if (curr >= kvo_load_be16(a + ARR_MAX))
        return nullptr;
    // The address of the slot is passed as the offset destination, so a successful allocation
    // links the element and a failed one leaves the slot at 0.
    uint8_t *p =
        allocate_on_heap(message_info, a + ZDP_ARRAY_HEADER_SIZE + 2 * size_t(curr), heap_bytes, true);
    // The count rises only when the element exists, so readers do not meet an unlinked slot and a
    // failed call can be repeated.
    if (p)
        kvo_store_be16(a + ARR_CURR, static_cast<uint16_t>(curr + 1));
    return p;
}

// Builds a payload that consists of the array's offset, with the array itself as the first heap
// item. When n is 0 or the array does not fit, the payload remains with offset 0.
extern "C" zdp_array_t *zdp_offset_array_payload_allocate(zdp_message_write_info_t *message_info, uint16_t n)
{
    if (zdp_message_allocate_payload(message_info, ZDP_OFFSET_ARRAY_PAYLOAD_SIZE) != KVO_SUCCESS)
        return nullptr;
    return zdp_array_allocate(message_info, message_info->payload, n);
}

// Unlinks the last element without giving back its heap space; the message keeps its length, and
// the next element is placed behind the abandoned bytes.
extern "C" kvo_error_t zdp_array_remove_last_element(zdp_array_t *array)
{
    if (!array)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *a = bytes(array);
    const uint16_t curr = kvo_load_be16(a + ARR_CURR);
    if (curr == 0)
        return KVO_ERR_NOTFOUND;
    // The slot is cleared as well as the count lowered, since unused slots are expected to hold 0.
    kvo_store_be16(a + ZDP_ARRAY_HEADER_SIZE + 2 * size_t(curr - 1), 0);
    kvo_store_be16(a + ARR_CURR, static_cast<uint16_t>(curr - 1));
    return KVO_SUCCESS;
}

// The used count is 0 for a null array, so a loop over the result of a failed allocation does
// nothing.
extern "C" uint16_t zdp_array_curr(const zdp_array_t *array)
{
    return array ? kvo_load_be16(bytes(array) + ARR_CURR) : 0;
}

extern "C" uint16_t zdp_array_max(const zdp_array_t *array)
{
    return array ? kvo_load_be16(bytes(array) + ARR_MAX) : 0;
}

// Copies a finished message with its heap into another packet. Offsets inside it stay valid
// because they count from the message header. The direction is neither checked nor set, so the
// caller must choose a packet that suits the message.
extern "C" kvo_error_t zdp_packet_write_add_message(zdp_packet_write_info_t *info,
                                                    const zdp_message_read_info_t *message_info)
{
    if (!info || !info->buf || !message_info || !message_info->header || message_info->length_bytes == 0)
        return KVO_ERR_INVALIDPARAMETER;
    // Zeroing is skipped because the copy below fills the reserved bytes.
    uint8_t *p = grow(info, message_info->length_bytes, false);
    if (!p)
        return KVO_ERR_NOMEMORY;
    memcpy(p, message_info->header, message_info->length_bytes);
    return KVO_SUCCESS;
}
