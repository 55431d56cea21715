// The header-extension area behind the 8-byte packet header: walking it, inserting into it and
// copying a received packet with a larger area.
#include <algorithm>
#include <cstring>

#include "zdp_internal.h"
#include "zdp_packet.h"

using namespace zdp;

namespace {

// Describes the extension at pos, or tells why there is none.
kvo_error_t read_at(zdp_packet_header_extension_read_info_t *ei, uint32_t pos)
{
    // Fewer than the 4 bytes of the smallest extension left: the area ends here.
    if (pos + ZDP_PACKET_HEADER_EXTENSION_HDR_SIZE >= ei->ext_end)
        return KVO_ERR_NOTFOUND;
    // The caller's view must cover the area: ext_end was taken from the header length after that
    // was checked against the packet.
    const uint8_t *p = ei->packet_info->packet + pos;
    // A zero first byte ends the list. Unused area is zeroed when a packet is built, so the walk
    // stops at the first free byte rather than at ext_end.
    if (p[0] == 0)
        return KVO_ERR_NOTFOUND;
    // The low two bits are not part of the length, so 0x0b counts as 8 bytes. First bytes 1 to 3
    // mask to 0 and are refused below, since a length of 0 would keep the walk on the same spot.
    const uint8_t len = p[0] & 0xfc;
    if (len < 4 || pos + len > ei->ext_end)
        return KVO_ERR_INVALIDDATA;
    // The cursor moves only once the extension has passed the checks. After a failure it still
    // describes the previous one, and asking for the next again gives the same answer.
    ei->ext_curr = static_cast<uint16_t>(pos);
    // Extensions of a packet being built are rewritten in place (return paths, addresses).
    ei->current.extension = const_cast<uint8_t *>(p);
    ei->current.len = len;
    ei->current.type = p[1];
    return KVO_SUCCESS;
}

} // namespace

// Starts a walk by clearing ext_info and recording the bounds that
// zdp_packet_header_extension_read_next relies on. NOTFOUND covers both a packet without an area
// and an area with nothing in it.
extern "C" kvo_error_t
zdp_packet_header_extension_read_first(const zdp_packet_read_info_t *packet_info,
                                       zdp_packet_header_extension_read_info_t *ext_info)
{
    if (!packet_info || !packet_info->packet || !ext_info)
        return KVO_ERR_INVALIDPARAMETER;
    *ext_info = {};
    // The fixed header is read without a length check here; zdp_packet_init_read refuses shorter
    // packets.
    const uint8_t *h = packet_info->packet;
    const uint8_t off = h[PH_EXT_OFFSET];
    if (off == 0)
        return KVO_ERR_NOTFOUND;
    const uint16_t hlen = kvo_load_be16(h + PH_LENGTH);
    // The area lies behind the fixed header, inside the packet.
    if (hlen > packet_info->packet_length_bytes || off < ZDP_PACKET_HEADER_SIZE)
        return KVO_ERR_INVALIDDATA;
    ext_info->packet_info = packet_info;
    ext_info->ext_start = off;
    ext_info->ext_end = hlen;
    // An offset at or past the header length is not refused above; read_at finds no room there and
    // answers NOTFOUND.
    return read_at(ext_info, off);
}

extern "C" kvo_error_t
zdp_packet_header_extension_read_next(zdp_packet_header_extension_read_info_t *ext_info)
{
    if (!ext_info)
        return KVO_ERR_INVALIDPARAMETER;
    // Position 0 belongs to the fixed header, so ext_curr of 0 can only mean that no extension has
    // been read yet.
    if (ext_info->ext_curr == 0 || !ext_info->packet_info)
        return KVO_ERR_INVALIDSTATE;
    return read_at(ext_info, uint32_t(ext_info->ext_curr) + ext_info->current.len);
}

// Appends an extension to the area reserved earlier; the header does not grow. ext_size counts the
// length and type bytes too, and the returned pointer addresses the length byte, so the content
// starts at index 2.
extern "C" kvo_error_t zdp_packet_insert_hdr_extension(void *packet_header, uint8_t ext_type, size_t ext_size,
                                                       uint8_t **extension)
{
    if (!packet_header || !extension || ext_size == 0)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *h = static_cast<uint8_t *>(packet_header);
    const uint16_t hlen = kvo_load_be16(h + PH_LENGTH);
    const uint8_t off = h[PH_EXT_OFFSET];
    if (hlen == 0 || off == 0)
        return KVO_ERR_INVALIDDATA;
    // Never write over the fixed header.
    if (off < ZDP_PACKET_HEADER_SIZE)
        return KVO_ERR_INVALIDDATA;
    // Insertion stays within the first 255 bytes even when the header is longer.
    const uint32_t end = std::min<uint32_t>(hlen, 255);
    uint32_t pos = off;
    // Skips the extensions in place up to the first zero length byte. A length reaching past end
    // leaves pos too large, and the room check below then fails.
    while (pos < end && h[pos] != 0) {
        const uint8_t len = h[pos] & 0xfc;
        if (len < 4)
            return KVO_ERR_NOMEMORY;
        pos += len;
    }
    // 252 is the largest multiple of 4 that fits the length byte; 253 would round to 256 and be
    // stored as 0, the end mark.
    if (ext_size > 252)
        return KVO_ERR_NOMEMORY;
    const uint32_t size = round4(static_cast<uint32_t>(ext_size));
    if (pos + size > end)
        return KVO_ERR_NOMEMORY;
    uint8_t *e = h + pos;
    memset(e, 0, size);
    e[0] = static_cast<uint8_t>(size);
    e[1] = ext_type;
    *extension = e;
    return KVO_SUCCESS;
}

// Rebuilds the packet in buf, which must not overlap the source because its header is cleared
// before the copy. Blocks keep their content and order and shift together.
extern "C" kvo_error_t
zdp_packet_read_grow_pkt_hdr_extension(const zdp_packet_read_info_t *current_packet_read_info,
                                       zdp_packet_write_info_t *new_packet_write_info, void *buf,
                                       size_t buf_len, size_t addition_extension_block_len)
{
    const zdp_packet_read_info_t *src = current_packet_read_info;
    if (!src || !src->packet || !new_packet_write_info || !buf)
        return KVO_ERR_INVALIDPARAMETER;
    // Messages behind the header must stay 4-byte aligned.
    if (addition_extension_block_len == 0 || addition_extension_block_len % 4 ||
        addition_extension_block_len > ZDP_PACKET_MAX_LENGTH)
        return KVO_ERR_INVALIDPARAMETER;
    const uint8_t *h = src->packet;
    const uint16_t hlen = kvo_load_be16(h + PH_LENGTH);
    const uint8_t off = h[PH_EXT_OFFSET];
    if (hlen < ZDP_PACKET_HEADER_SIZE || hlen > src->packet_length_bytes)
        return KVO_ERR_INVALIDDATA;
    uint32_t old_area = 0;
    if (off) {
        if (off < ZDP_PACKET_HEADER_SIZE || off > hlen)
            return KVO_ERR_INVALIDDATA;
        old_area = hlen - off;
    }
    // The old area is kept whole, its free tail included. With a header length of 24, an offset of
    // 8 and 8 bytes to add, the area grows from 16 to 24 and the header to 32.
    const uint32_t new_area = round4(old_area + static_cast<uint32_t>(addition_extension_block_len));
    kvo_error_t err = zdp_packet_init_write_with_extension(new_packet_write_info, buf, buf_len, new_area);
    if (err != KVO_SUCCESS)
        return err;
    // The new header carries the current version, so a packet of another version cannot be passed
    // on under it. The write cursor is already initialised at this point.
    if (src->version != ZDP_VERSION_CURRENT)
        return KVO_ERR_NOTSUPPORTED;
    // Length, version and extension offset come from the initialisation; flags and old extensions
    // are carried over. The zeroed bytes behind them are the added space.
    uint8_t *d = new_packet_write_info->buf;
    d[PH_FLAGS] = h[PH_FLAGS];
    if (old_area)
        memcpy(d + ZDP_PACKET_HEADER_SIZE, h + off, old_area);

    uint32_t pos = round4(hlen);
    for (;;) {
        zdp_block_header_t bh;
        // A failed header read is the normal end of the packet. The bound on pos keeps the cast to
        // 16 bits from wrapping back to an earlier block.
        if (pos > 0xffff || zdp_packet_read_block_header(src, static_cast<uint16_t>(pos), &bh) != KVO_SUCCESS)
            break;
        // A zero length would loop forever, and a length past the packet would copy bytes behind
        // the source.
        if (bh.length_bytes == 0 || pos + bh.length_bytes > src->packet_length_bytes)
            return KVO_ERR_INVALIDDATA;
        uint8_t *p = zdp_packet_write_grow_packet(new_packet_write_info, bh.length_bytes);
        if (!p)
            return KVO_ERR_NOMEMORY;
        memcpy(p, h + pos, bh.length_bytes);
        pos += round4(bh.length_bytes);
    }
    return KVO_SUCCESS;
}
