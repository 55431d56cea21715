// Read views over received device-protocol packets and their messages.
#include <cstring>

#include "zdp_internal.h"
#include "zdp_packet.h"

using namespace zdp;

// Sets up a view that borrows buf, so the buffer must outlive it and every message view made from
// it. Refused data leaves the view cleared.
extern "C" kvo_error_t zdp_packet_init_read(zdp_packet_read_info_t *packet_info, const void *buf, size_t len)
{
    if (!packet_info || !buf || len == 0)
        return KVO_ERR_INVALIDPARAMETER;
    *packet_info = {};
    // The readers take the version, flags and extension offset from the fixed header without a
    // further check, so a shorter buffer would be read past its end. The length is kept in 16
    // bits, as offsets are: a longer buffer would be recorded wrapped and read as another packet.
    // The first block's opcode and a header length beyond the buffer are left to the readers
    // that use them.
    if (len < ZDP_PACKET_HEADER_SIZE || len > 0xffff)
        return KVO_ERR_INVALIDDATA;
    const auto *p = static_cast<const uint8_t *>(buf);
    // A header claiming less than its fixed part would place the first message inside the header
    // itself.
    if (kvo_load_be16(p + PH_LENGTH) < ZDP_PACKET_HEADER_SIZE)
        return KVO_ERR_INVALIDDATA;
    packet_info->packet = p;
    packet_info->packet_length_bytes = static_cast<uint16_t>(len);
    // Recorded but not judged here; code that depends on the layout compares it itself.
    packet_info->version = kvo_load_be16(p + PH_VERSION);
    return KVO_SUCCESS;
}

// Looks at a packet still being built, without copying it. The view covers what has been written
// so far, and later growth stays outside its length until it is made again.
extern "C" kvo_error_t zdp_packet_init_read_from_write(zdp_packet_read_info_t *packet_info,
                                                       const zdp_packet_write_info_t *packet_write_info)
{
    if (!packet_info || !packet_write_info)
        return KVO_ERR_INVALIDPARAMETER;
    if (!packet_write_info->buf || packet_write_info->curr_length_bytes < ZDP_PACKET_HEADER_SIZE)
        return KVO_ERR_NOTINITIALISED;
    packet_info->packet = packet_write_info->buf;
    packet_info->packet_length_bytes = packet_write_info->curr_length_bytes;
    packet_info->version = kvo_load_be16(packet_write_info->buf + PH_VERSION);
    return KVO_SUCCESS;
}

// Reads the length and opcode shared by the packet header and the messages. The length is returned
// as found, so callers must compare it with the packet before using it.
extern "C" kvo_error_t zdp_packet_read_block_header(const zdp_packet_read_info_t *packet_info,
                                                    uint16_t offset, zdp_block_header_t *block_header)
{
    if (!packet_info || !packet_info->packet || !block_header)
        return KVO_ERR_INVALIDPARAMETER;
    if (offset % 4)
        return KVO_ERR_INVALIDPARAMETER;
    // At least one byte must follow the block header; a packet ending exactly behind it counts as
    // having no block there.
    if (uint32_t(offset) + ZDP_BLOCK_HEADER_SIZE >= packet_info->packet_length_bytes)
        return KVO_ERR_INVALIDDATA;
    block_header->length_bytes = kvo_load_be16(packet_info->packet + offset);
    block_header->opcode = kvo_load_be16(packet_info->packet + offset + 2);
    return KVO_SUCCESS;
}

// Splits a message into subheader, payload and heap, and checks the lengths against one another so
// that later readers can rely on them. buflen may exceed the message, as more messages can follow.
extern "C" kvo_error_t zdp_message_init_read(zdp_message_read_info_t *message_info, const void *buf,
                                             size_t buflen)
{
    if (!message_info || !buf || buflen == 0)
        return KVO_ERR_INVALIDPARAMETER;
    *message_info = {};
    if (buflen < ZDP_MESSAGE_HEADER_SIZE)
        return KVO_ERR_INVALIDDATA;
    const auto *p = static_cast<const uint8_t *>(buf);
    const uint16_t len = kvo_load_be16(p + MH_LENGTH);
    const uint16_t op = kvo_load_be16(p + MH_OPCODE);
    const uint16_t sub = kvo_load_be16(p + MH_SUBHEADER_LEN);
    const uint16_t pay = kvo_load_be16(p + MH_PAYLOAD_LEN);
    if (len % 4 || len > buflen || len < ZDP_MESSAGE_HEADER_SIZE)
        return KVO_ERR_INVALIDDATA;
    // The timer accuracy message is exempt from the alignment of its inner lengths, though its
    // total length must still be a multiple of 4.
    if (op != ZDP_OP_MONITOR_TIMER_ACCURACY && (sub % 4 || pay % 4))
        return KVO_ERR_INVALIDDATA;
    // Summed in 32 bits, since two 16-bit lengths could wrap and pass as a small total.
    const uint32_t fixed = uint32_t(ZDP_MESSAGE_HEADER_SIZE) + sub + pay;
    if (fixed > len)
        return KVO_ERR_INVALIDDATA;
    message_info->length_bytes = len;
    message_info->opcode = op;
    message_info->subheader_length_bytes = sub;
    message_info->payload_length_bytes = pay;
    // The heap is whatever remains: a 40-byte message whose header, subheader and payload take 24
    // has 16 bytes of heap.
    message_info->heap_length_bytes = static_cast<uint16_t>(len - fixed);
    message_info->header = p;
    // An empty section gets a null pointer, which the subheader and heap readers test before use.
    message_info->subheader = sub ? p + ZDP_MESSAGE_HEADER_SIZE : nullptr;
    message_info->payload = pay ? p + ZDP_MESSAGE_HEADER_SIZE + sub : nullptr;
    return KVO_SUCCESS;
}

// Reads the message at offset. Offset 0 stands for the first message: a packet header found there
// is skipped by its length, otherwise the message is taken to start at the first byte.
extern "C" kvo_error_t zdp_packet_read_message(const zdp_packet_read_info_t *packet_info,
                                               zdp_message_read_info_t *message_info, uint16_t offset)
{
    if (!packet_info || !packet_info->packet || !message_info)
        return KVO_ERR_INVALIDPARAMETER;
    if (offset == 0) {
        zdp_block_header_t bh;
        kvo_error_t err = zdp_packet_read_block_header(packet_info, 0, &bh);
        if (err != KVO_SUCCESS)
            return err;
        if (bh.opcode == ZDP_OP_PACKET_HEADER)
            offset = bh.length_bytes;
    }
    // Tested after the skip because the offset may now come from the packet's own header length.
    if (offset % 4)
        return KVO_ERR_INVALIDPARAMETER;
    if (offset >= packet_info->packet_length_bytes)
        return KVO_ERR_INVALIDDATA;
    kvo_error_t err = zdp_message_init_read(message_info, packet_info->packet + offset,
                                            size_t(packet_info->packet_length_bytes) - offset);
    if (err != KVO_SUCCESS)
        return err;
    // Set last, since zdp_message_init_read clears the structure. The message keeps a pointer to
    // packet_info, which must therefore stay in place.
    message_info->packet_info = packet_info;
    message_info->packet_offset_bytes = offset;
    return KVO_SUCCESS;
}

// Steps from one block to the next by its length rounded up to 4: a block of 30 bytes at offset 8
// leads to 40. NOTFOUND is the regular end of the walk, and offset_p is written on success only.
extern "C" kvo_error_t zdp_packet_next_message_offset(const zdp_packet_read_info_t *packet_info,
                                                      uint16_t *offset_p, uint16_t curr_offset)
{
    if (!offset_p)
        return KVO_ERR_INVALIDPARAMETER;
    zdp_block_header_t bh;
    kvo_error_t err = zdp_packet_read_block_header(packet_info, curr_offset, &bh);
    if (err != KVO_SUCCESS)
        return err;
    // Starting at 0 requires a real packet header there, unlike zdp_packet_read_message.
    if (curr_offset == 0 && bh.opcode != ZDP_OP_PACKET_HEADER)
        return KVO_ERR_INVALIDDATA;
    // A block of length 0 would never advance the walk.
    if (bh.length_bytes == 0)
        return KVO_ERR_INVALIDDATA;
    const uint32_t next = uint32_t(curr_offset) + round4(bh.length_bytes);
    // Passing this test puts next below the 16-bit packet length, so the cast that follows is
    // exact.
    if (next + ZDP_BLOCK_HEADER_SIZE >= packet_info->packet_length_bytes)
        return KVO_ERR_NOTFOUND;
    *offset_p = static_cast<uint16_t>(next);
    return KVO_SUCCESS;
}

// A packet holding just its header gives NOTFOUND, yet packet_info is filled in and usable, for
// instance to read extensions.
extern "C" kvo_error_t zdp_packet_first_message_offset(zdp_packet_read_info_t *packet_info,
                                                       uint16_t *offset_p, const void *buf, size_t buflen)
{
    kvo_error_t err = zdp_packet_init_read(packet_info, buf, buflen);
    if (err != KVO_SUCCESS)
        return err;
    return zdp_packet_next_message_offset(packet_info, offset_p, 0);
}

extern "C" kvo_error_t zdp_packet_init_read_first_message(zdp_packet_read_info_t *packet_info,
                                                          zdp_message_read_info_t *message_info,
                                                          const void *buf, size_t buflen)
{
    if (!message_info)
        return KVO_ERR_INVALIDPARAMETER;
    uint16_t off = 0;
    kvo_error_t err = zdp_packet_first_message_offset(packet_info, &off, buf, buflen);
    if (err != KVO_SUCCESS)
        return err;
    return zdp_packet_read_message(packet_info, message_info, off);
}

// Gives a reader's view of a message under construction, passing it through the same checks as a
// received one.
extern "C" kvo_error_t zdp_packet_read_message_from_write_message(zdp_packet_read_info_t *packet,
                                                                  zdp_message_read_info_t *message,
                                                                  const zdp_message_write_info_t *src)
{
    if (!packet || !message || !src || !src->packet || !src->header)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_error_t err = zdp_packet_init_read_from_write(packet, src->packet);
    if (err != KVO_SUCCESS)
        return err;
    // The header must lie behind the packet's first byte and within the written part; this catches
    // a message cursor left over from another buffer or an earlier, longer packet.
    const ptrdiff_t off = src->header - src->packet->buf;
    if (off <= 0 || off >= src->packet->curr_length_bytes)
        return KVO_ERR_INVALIDPARAMETER;
    return zdp_packet_read_message(packet, message, static_cast<uint16_t>(off));
}

// Returns 0 when there is no room for an id, which looks the same as an id of 0.
extern "C" uint16_t zdp_packet_read_response_request_id(const zdp_message_read_info_t *message_info)
{
    if (!message_info || !message_info->subheader || message_info->subheader_length_bytes < 2)
        return 0;
    return kvo_load_be16(message_info->subheader);
}

// The status follows the request id in the subheader. A subheader too short to hold one reads as
// 0, the value a response without a status carries too.
extern "C" zdp_status_t zdp_packet_read_response_status(const zdp_message_read_info_t *message_info)
{
    if (!message_info || !message_info->subheader || message_info->subheader_length_bytes < 4)
        return 0;
    return kvo_load_be16(message_info->subheader + 2);
}

// This and the two accessors below take a bare pointer and cannot check a length, so the caller
// must have the full fixed header in memory.
extern "C" uint16_t zdp_packet_header_length(const void *packet_header)
{
    return packet_header ? kvo_load_be16(static_cast<const uint8_t *>(packet_header) + PH_LENGTH) : 0;
}

extern "C" uint8_t zdp_packet_header_flags(const void *packet_header)
{
    return packet_header ? static_cast<const uint8_t *>(packet_header)[PH_FLAGS] : 0;
}

extern "C" uint8_t zdp_packet_header_extension_offset(const void *packet_header)
{
    return packet_header ? static_cast<const uint8_t *>(packet_header)[PH_EXT_OFFSET] : 0;
}
