// Routing extensions of the newer core: a direction and one address form (index, device id,
// name, 48-bit address), used for routing between local components.
#include <cstring>

#include "zdp_internal.h"
#include "zdp_routing.h"

using namespace zdp;

namespace {

// The type byte keeps the subtype in its low four bits and the direction above them, so direction
// 1 with subtype 2 is 0x12.
constexpr uint8_t SUBTYPE_MASK = 0x0f;
constexpr unsigned DIR_SHIFT = 4;
constexpr size_t NAME_MAX_EXT = 252; // largest aligned extension an 8-bit length can describe

// The parameter is unsigned, so a negative value passed as a direction turns into a large one and
// fails this single comparison.
bool dir_ok(unsigned dir)
{
    return dir < ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_MAX;
}

uint8_t type_of(unsigned dir, unsigned subtype)
{
    return static_cast<uint8_t>(dir << DIR_SHIFT | subtype);
}

// On success *ext points at the new extension, and callers fill in the address from offset 2,
// behind the length and type bytes. On failure they must leave *ext alone, since it may still be
// uninitialized.
kvo_error_t insert(void *packet, unsigned dir, unsigned subtype, size_t size, uint8_t **ext)
{
    // A direction above 3 would turn the type into a domain routing type.
    if (!dir_ok(dir))
        return KVO_ERR_INVALIDPARAMETER;
    return zdp_packet_insert_hdr_extension(packet, type_of(dir, subtype), size, ext);
}

// Checks type and length of a routing extension before it is decoded.
kvo_error_t check(const void *ext, unsigned subtype, unsigned min_len)
{
    if (!ext)
        return KVO_ERR_INVALIDPARAMETER;
    // Byte 0 is the length and byte 1 the type. Nothing here knows where the packet ends, so ext
    // must point to an extension that is readable for its whole stated length.
    const auto *e = static_cast<const uint8_t *>(ext);
    // The direction bits are not compared, so the readers accept an extension of any of the four
    // directions. The low two bits of the length byte are masked off: a byte of 0x0e counts as 12.
    if (e[1] >= ZDP_PACKET_HEADER_EXTENSION_TYPE_ROUTETO || (e[1] & SUBTYPE_MASK) != subtype ||
        (e[0] & 0xfc) < min_len)
        return KVO_ERR_INVALIDDATA;
    return KVO_SUCCESS;
}

// Has to run before a function touches packet_info->buf. Callers that write "err ? err : ..." also
// count on KVO_SUCCESS being zero.
kvo_error_t need_writer(const zdp_packet_write_info_t *pi)
{
    return pi && pi->buf ? KVO_SUCCESS : KVO_ERR_INVALIDPARAMETER;
}

// Stores the low 48 bits, most significant byte first; bits 48 to 63 are dropped by the first
// cast. 0x112233445566 is written as 0x1122 followed by 0x33445566.
void store_be48(uint8_t *p, uint64_t v)
{
    kvo_store_be16(p, static_cast<uint16_t>(v >> 32));
    kvo_store_be32(p + 2, static_cast<uint32_t>(v));
}

uint64_t load_be48(const uint8_t *p)
{
    // The upper part is widened to 64 bits before the shift, because shifting a promoted 32-bit
    // int by 32 would be undefined. Bits 48 to 63 of the result are zero.
    return uint64_t(kvo_load_be16(p)) << 32 | kvo_load_be32(p + 2);
}

} // namespace

extern "C" kvo_error_t
zdp_packet_header_extension_routing_add_null(void *packet, zdp_packet_header_extension_routing_dir_t dir)
{
    // Needed just to satisfy insert(): a null extension has no address to write, and its four
    // bytes are the length, the type and two bytes of filler.
    uint8_t *e;
    return insert(packet, dir, ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_NULL, 4, &e);
}

extern "C" kvo_error_t
zdp_packet_header_extension_routing_add_index(void *packet, zdp_packet_header_extension_routing_dir_t dir,
                                              zdp_routing_index_t index)
{
    uint8_t *e;
    kvo_error_t err = insert(packet, dir, ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_INDEX, 4, &e);
    // The index fills bytes 2 and 3, which uses up the 4-byte extension exactly.
    if (err == KVO_SUCCESS)
        kvo_store_be16(e + 2, index);
    return err;
}

extern "C" kvo_error_t
zdp_packet_header_extension_routing_add_tarvo_id(void *packet, zdp_packet_header_extension_routing_dir_t dir,
                                                 tarvo_process_id_t processid, const void *id_data)
{
    // Checked before the insertion, so a missing id does not leave a half-filled extension behind
    // in the packet.
    if (!id_data)
        return KVO_ERR_INVALIDPARAMETER;
    uint8_t *e;
    // 12 bytes are 2 for length and type, 2 for the process id and 8 for the id, so id_data must
    // have 8 readable bytes.
    kvo_error_t err = insert(packet, dir, ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_ID, 12, &e);
    if (err == KVO_SUCCESS) {
        kvo_store_be16(e + 2, processid);
        memcpy(e + 4, id_data, 8);
    }
    return err;
}

extern "C" kvo_error_t
zdp_packet_header_extension_routing_add_name(void *packet, zdp_packet_header_extension_routing_dir_t dir,
                                             const char *name)
{
    // A missing name is accepted and encoded like an empty one instead of being refused.
    if (!name)
        name = "";
    // The bounded scan reads at most 252 bytes, so an overlong name is not walked to its end just
    // to be rejected.
    const size_t n = strnlen(name, NAME_MAX_EXT);
    // The 3 covers length, type and terminator. A name of 249 characters gives 252 and still fits;
    // one of 250 is refused rather than shortened.
    if (n + 3 > NAME_MAX_EXT)
        return KVO_ERR_NOMEMORY;
    uint8_t *e;
    // The size passed need not be a multiple of four: a 4-character name asks for 7 bytes. The
    // copy below leaves out the terminator, so the insertion has to supply zeroed bytes.
    kvo_error_t err = insert(packet, dir, ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_NAME, n + 3, &e);
    if (err == KVO_SUCCESS)
        memcpy(e + 2, name, n); // the terminator and the padding are already zero
    return err;
}

extern "C" kvo_error_t zdp_packet_header_extension_routing_add_zdp_address(
    void *packet, zdp_packet_header_extension_routing_dir_t dir, zdp_routing_address_long_t long_address)
{
    uint8_t *e;
    // 2 bytes of length and type plus 6 of address. Address bits above the 48th are dropped
    // without an error.
    kvo_error_t err = insert(packet, dir, ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_ZDP_ADDR, 8, &e);
    if (err == KVO_SUCCESS)
        store_be48(e + 2, long_address);
    return err;
}

// Like the other write-info wrappers here, it checks the writer and hands on just the raw buffer,
// so no field of packet_info is updated at this level.
extern "C" kvo_error_t
zdp_packet_write_add_routing_null_pkt_hdr_extension(zdp_packet_write_info_t *packet_info,
                                                    zdp_packet_header_extension_routing_dir_t dir)
{
    kvo_error_t err = need_writer(packet_info);
    return err ? err : zdp_packet_header_extension_routing_add_null(packet_info->buf, dir);
}

extern "C" kvo_error_t
zdp_packet_write_add_routing_index_pkt_hdr_extension(zdp_packet_write_info_t *packet_info,
                                                     zdp_packet_header_extension_routing_dir_t dir,
                                                     zdp_routing_index_t index)
{
    kvo_error_t err = need_writer(packet_info);
    return err ? err : zdp_packet_header_extension_routing_add_index(packet_info->buf, dir, index);
}

// Takes the device id before the process id, while the function it calls wants them the other way
// round; keep the swap when changing either signature.
extern "C" kvo_error_t zdp_packet_write_add_routing_id_pkt_hdr_extension(
    zdp_packet_write_info_t *packet_info, zdp_packet_header_extension_routing_dir_t dir,
    const tarvo_device_id_t *device_id, tarvo_process_id_t process_id)
{
    kvo_error_t err = need_writer(packet_info);
    if (err)
        return err;
    if (!device_id)
        return KVO_ERR_INVALIDPARAMETER;
    return zdp_packet_header_extension_routing_add_tarvo_id(packet_info->buf, dir, process_id,
                                                            device_id->data);
}

extern "C" kvo_error_t zdp_packet_write_add_routing_id_pkt_hdr_extension_from_instance_id(
    zdp_packet_write_info_t *packet_info, zdp_packet_header_extension_routing_dir_t dir,
    const tarvo_instance_id_t *instance_id)
{
    // Must come first, because the call below takes the address of a member of *instance_id. The
    // writer is checked by the callee.
    if (!instance_id)
        return KVO_ERR_INVALIDPARAMETER;
    return zdp_packet_write_add_routing_id_pkt_hdr_extension(packet_info, dir, &instance_id->device_id,
                                                             instance_id->process_id);
}

extern "C" kvo_error_t
zdp_packet_write_add_routing_zdp_address_pkt_hdr_extension(zdp_packet_write_info_t *packet_info,
                                                           zdp_packet_header_extension_routing_dir_t dir,
                                                           zdp_routing_address_long_t long_address)
{
    kvo_error_t err = need_writer(packet_info);
    return err ? err
               : zdp_packet_header_extension_routing_add_zdp_address(packet_info->buf, dir, long_address);
}

extern "C" kvo_error_t zdp_packet_write_add_routing_name_pkt_hdr_extension(
    zdp_packet_write_info_t *packet_info, zdp_packet_header_extension_routing_dir_t dir, const char *name)
{
    kvo_error_t err = need_writer(packet_info);
    return err ? err : zdp_packet_header_extension_routing_add_name(packet_info->buf, dir, name);
}

// Blanks the address in place but keeps length and direction, so the extensions behind it stay
// where they are. A 12-byte extension of type 0x12 becomes a 12-byte one of type 0x10 with 10
// zeroed bytes.
extern "C" kvo_error_t zdp_packet_header_extension_routing_convert_to_null(void *ext)
{
    if (!ext)
        return KVO_ERR_INVALIDPARAMETER;
    auto *e = static_cast<uint8_t *>(ext);
    const uint8_t len = e[0] & 0xfc;
    // The minimum length also protects the memset below: with a length of 0, len - 2u would wrap
    // to a huge count.
    if (len < 4 || e[1] >= ZDP_PACKET_HEADER_EXTENSION_TYPE_ROUTETO)
        return KVO_ERR_INVALIDDATA;
    e[1] = static_cast<uint8_t>(e[1] & ~SUBTYPE_MASK);
    memset(e + 2, 0, len - 2u);
    return KVO_SUCCESS;
}

// Turns a TO extension into RETURN_FROM by rewriting its type byte; the index or id in it stays as
// it is. It looks at the first extension alone, so the TO entry has to be in that place.
extern "C" kvo_error_t
zdp_packet_write_update_to_return_routing_hdr_extension(zdp_packet_write_info_t *packet_info)
{
    kvo_error_t err = need_writer(packet_info);
    if (err)
        return err;
    uint8_t *h = packet_info->buf;
    const uint16_t hlen = kvo_load_be16(h + PH_LENGTH);
    const uint8_t off = h[PH_EXT_OFFSET];
    // The extension must start behind the fixed header, which also rules out offset 0, and its
    // first four bytes must end within the header length.
    if (off < ZDP_PACKET_HEADER_SIZE || hlen < 11 || uint32_t(off) + 4 > hlen)
        return KVO_ERR_INVALIDDATA;
    uint8_t *e = h + off;
    const unsigned sub = e[1] & SUBTYPE_MASK;
    const unsigned dir = e[1] >> DIR_SHIFT;
    // Just the index and id forms can be turned round. A different direction or address form gives
    // KVO_ERR_INVALIDPARAMETER, which a caller can tell from the KVO_ERR_INVALIDDATA of a
    // malformed header.
    if (e[1] >= ZDP_PACKET_HEADER_EXTENSION_TYPE_ROUTETO ||
        dir != ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_TO ||
        (sub != ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_INDEX &&
         sub != ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_ID))
        return KVO_ERR_INVALIDPARAMETER;
    e[1] = type_of(ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_RETURN_FROM, sub);
    return KVO_SUCCESS;
}

extern "C" kvo_error_t zdp_packet_header_extension_read_routing_index(const void *ext,
                                                                      zdp_routing_index_t *index_p)
{
    kvo_error_t err = check(ext, ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_INDEX, 4);
    // A null index_p is allowed and makes the call a pure check of type and length. On error the
    // output is left untouched; the other readers with optional outputs do the same.
    if (err == KVO_SUCCESS && index_p)
        *index_p = kvo_load_be16(static_cast<const uint8_t *>(ext) + 2);
    return err;
}

extern "C" kvo_error_t zdp_packet_header_extension_read_routing_id_values(const void *ext,
                                                                          tarvo_process_id_t *processid_p,
                                                                          const uint8_t **id_p)
{
    kvo_error_t err = check(ext, ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_ID, 12);
    if (err != KVO_SUCCESS)
        return err;
    const auto *e = static_cast<const uint8_t *>(ext);
    if (processid_p)
        *processid_p = kvo_load_be16(e + 2);
    // Hands out a pointer into the extension, not a copy. The 8 bytes are good only as long as the
    // packet buffer lives and is not changed.
    if (id_p)
        *id_p = e + 4;
    return KVO_SUCCESS;
}

extern "C" kvo_error_t zdp_packet_header_extension_read_routing_id(const void *ext,
                                                                   tarvo_instance_id_t *instance_id)
{
    if (!instance_id)
        return KVO_ERR_INVALIDPARAMETER;
    // Decoding goes through locals, so *instance_id keeps its old content when the extension is
    // refused.
    const uint8_t *id = nullptr;
    tarvo_process_id_t pid = 0;
    kvo_error_t err = zdp_packet_header_extension_read_routing_id_values(ext, &pid, &id);
    if (err == KVO_SUCCESS) {
        // The check behind id vouches for 8 bytes, so the data array must not be larger than that.
        memcpy(instance_id->device_id.data, id, sizeof instance_id->device_id.data);
        instance_id->process_id = pid;
    }
    return err;
}

extern "C" kvo_error_t zdp_packet_header_extension_read_routing_name(const void *ext, const char **name_p)
{
    kvo_error_t err = check(ext, ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_NAME, 4);
    if (err != KVO_SUCCESS)
        return err;
    const auto *e = static_cast<const uint8_t *>(ext);
    // The name must end inside its own extension.
    if (!memchr(e + 2, 0, (e[0] & 0xfcu) - 2u))
        return KVO_ERR_INVALIDDATA;
    // The pointer leads into the packet and shares its lifetime. The search above has proved a
    // terminator: for a length of 8 it covers the 6 bytes at offsets 2 to 7.
    if (name_p)
        *name_p = reinterpret_cast<const char *>(e + 2);
    return KVO_SUCCESS;
}

extern "C" kvo_error_t
zdp_packet_header_extension_read_routing_zdp_address(const void *ext, zdp_routing_address_long_t *address_p)
{
    kvo_error_t err = check(ext, ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_ZDP_ADDR, 8);
    if (err == KVO_SUCCESS && address_p)
        *address_p = load_be48(static_cast<const uint8_t *>(ext) + 2);
    return err;
}

// Copies the address in packet byte order without converting it.
// zdp_routing_address_long_from_raw() turns the result into the same number that the integer
// reader returns.
extern "C" kvo_error_t
zdp_packet_header_extension_read_routing_zdp_address_raw(const void *ext,
                                                         zdp_routing_address_raw_t *address_p)
{
    kvo_error_t err = check(ext, ZDP_PACKET_HEADER_EXTENSION_ROUTING_SUBTYPE_ZDP_ADDR, 8);
    if (err == KVO_SUCCESS && address_p)
        memcpy(address_p->raw, static_cast<const uint8_t *>(ext) + 2, sizeof address_p->raw);
    return err;
}

extern "C" zdp_routing_address_long_t
zdp_routing_address_long_from_raw(const zdp_routing_address_raw_t *address)
{
    // A null address gives 0, which a caller cannot tell from an address that is really zero.
    return address ? load_be48(address->raw) : 0;
}

// Walks the extensions once and notes pointers into the packet, so the results are valid only
// while its buffer is. With TO a, FROM b and FROM c, to is a, last_from is c, from_exts is 2 and
// routing_exts is 3.
extern "C" kvo_error_t
brenna_zdp_packet_get_routing_extensions(const zdp_packet_read_info_t *pkt_read_info,
                                         brenna_zdp_routing_extension_pointers_t *ext_info)
{
    if (!pkt_read_info || !ext_info)
        return KVO_ERR_INVALIDPARAMETER;
    *ext_info = {};
    zdp_packet_header_extension_read_info_t ei;
    // An error on the very first read goes back to the caller as it is, KVO_ERR_NOTFOUND included,
    // with ext_info already cleared.
    kvo_error_t err = zdp_packet_header_extension_read_first(pkt_read_info, &ei);
    if (err != KVO_SUCCESS)
        return err;
    // The counters stop at 255 instead of wrapping, so a crowded packet cannot appear to have no
    // extensions.
    auto bump = [](uint8_t &n) {
        if (n < UINT8_MAX)
            ++n;
    };
    for (; err == KVO_SUCCESS; err = zdp_packet_header_extension_read_next(&ei)) {
        bump(ext_info->total_exts);
        const uint8_t type = ei.current.type;
        // Other extensions count in the total and are then passed over; continue still runs the
        // read_next step of the loop.
        if (type >= ZDP_PACKET_HEADER_EXTENSION_TYPE_ROUTETO)
            continue;
        bump(ext_info->routing_exts);
        const brenna_zdp_routing_extension_pointer_t ptr{ei.current.extension, uint8_t(type & SUBTYPE_MASK)};
        switch (type >> DIR_SHIFT) {
        case ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_TO:
            // The first TO wins, unlike FROM and RETURN_FROM, where a later one replaces the
            // earlier. The test relies on ext_info having been cleared above.
            if (!ext_info->to.ext)
                ext_info->to = ptr;
            break;
        case ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_FROM:
            ext_info->last_from = ptr;
            bump(ext_info->from_exts);
            break;
        case ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_RETURN_FROM:
            ext_info->return_from = ptr;
            break;
        // This entry is already in both counters, but nothing behind it is read or counted.
        default: // RETURNED_VIA ends the path
            return KVO_SUCCESS;
        }
    }
    // After at least one extension, KVO_ERR_NOTFOUND is the normal end of the walk. Any other
    // error is returned, and ext_info then still holds what was found up to that point.
    return err == KVO_ERR_NOTFOUND ? kvo_error_t(KVO_SUCCESS) : err;
}

extern "C" kvo_error_t brenna_zdp_packet_header_init(zdp_packet_write_info_t *packet_w_info, void *buf,
                                                     size_t len, size_t hdr_extension_size)
{
    return zdp_packet_init_write_with_extension(packet_w_info, buf, len, hdr_extension_size);
}

// Adds two 4-byte extensions, TO and then FROM. If the second one fails, the first stays in the
// packet, so after an error the caller should not send it as it is.
extern "C" kvo_error_t brenna_zdp_add_local_routing_headers(zdp_packet_write_info_t *packet_w_info,
                                                            zdp_routing_index_t id_to,
                                                            zdp_routing_index_t id_from)
{
    kvo_error_t err = zdp_packet_write_add_routing_index_pkt_hdr_extension(
        packet_w_info, ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_TO, id_to);
    if (err != KVO_SUCCESS)
        return err;
    return zdp_packet_write_add_routing_index_pkt_hdr_extension(
        packet_w_info, ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_FROM, id_from);
}

// addr_prefix is merged by OR, so it must already sit at the top of the 48 bits with its slice
// bits clear. With prefix 0x112200000000, prefix_len 16 and slice_len 16 the shift is 16, and id 5
// gives 0x112200050000.
extern "C" kvo_error_t brenna_zdp_add_local_routing_headers_zdp_address(
    zdp_packet_write_info_t *packet_w_info, zdp_routing_address_long_t addr_prefix, unsigned prefix_len,
    unsigned slice_len, zdp_routing_index_t id_to, zdp_routing_index_t id_from)
{
    // The ids sit in a slice of slice_len bits right below the prefix: the two must fit in 48
    // bits and each id in its slice, or it would shift by a negative amount or spill.
    if (prefix_len > 48 || slice_len > 48 - prefix_len)
        return KVO_ERR_INVALIDPARAMETER;
    // An 8-bit slice allows ids up to 255, and an empty slice allows only id 0. From 16 bits on,
    // the 16-bit range of an id is the limit.
    const uint64_t slice_max = slice_len >= 16 ? UINT16_MAX : (uint64_t(1) << slice_len) - 1;
    if (id_to > slice_max || id_from > slice_max)
        return KVO_ERR_INVALIDPARAMETER;
    // Cannot wrap below zero, because the lengths were checked above. Any bits left below the
    // slice stay as they are in addr_prefix.
    const unsigned shift = 48 - slice_len - prefix_len;
    kvo_error_t err = zdp_packet_write_add_routing_zdp_address_pkt_hdr_extension(
        packet_w_info, ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_TO, addr_prefix | uint64_t(id_to) << shift);
    if (err != KVO_SUCCESS)
        return err;
    return zdp_packet_write_add_routing_zdp_address_pkt_hdr_extension(
        packet_w_info, ZDP_PACKET_HEADER_EXTENSION_ROUTING_HEADER_FROM,
        addr_prefix | uint64_t(id_from) << shift);
}

// Copies all that follows the fixed header up to the source's header length, extensions of other
// types included. The destination's fixed header, with its own length and extension offset, is not
// changed, and the two buffers must not overlap.
extern "C" kvo_error_t brenna_zdp_copy_routing_header(zdp_packet_write_info_t *packet_w_info,
                                                      const zdp_packet_read_info_t *packet_r_info)
{
    kvo_error_t err = need_writer(packet_w_info);
    if (err)
        return err;
    if (!packet_r_info || !packet_r_info->packet)
        return KVO_ERR_INVALIDPARAMETER;
    const uint8_t *src = packet_r_info->packet;
    const uint16_t slen = kvo_load_be16(src + PH_LENGTH);
    if (slen <= ZDP_PACKET_HEADER_SIZE || src[PH_EXT_OFFSET] == 0)
        return KVO_ERR_INVALIDPARAMETER;
    // The header length comes from the packet itself, so it is held against the number of bytes
    // actually present before the copy relies on it.
    if (slen > packet_r_info->packet_length_bytes)
        return KVO_ERR_INVALIDDATA;
    uint8_t *dst = packet_w_info->buf;
    const uint16_t dlen = kvo_load_be16(dst + PH_LENGTH);
    // The destination must already have a header at least as long as the source's, for instance
    // from brenna_zdp_packet_header_init() with enough extension space. If it is longer, the bytes
    // beyond the source's length keep their content.
    if (dlen < slen || dlen > packet_w_info->curr_length_bytes)
        return KVO_ERR_RANGE;
    memcpy(dst + ZDP_PACKET_HEADER_SIZE, src + ZDP_PACKET_HEADER_SIZE, slen - size_t(ZDP_PACKET_HEADER_SIZE));
    return KVO_SUCCESS;
}

extern "C" kvo_error_t brenna_device_request_clear_routing_header(zdp_packet_write_info_t *packet_write_info)
{
    kvo_error_t err = need_writer(packet_write_info);
    if (err)
        return err;
    uint8_t *h = packet_write_info->buf;
    const uint16_t hlen = kvo_load_be16(h + PH_LENGTH);
    const uint8_t off = h[PH_EXT_OFFSET];
    // Offset 0 means there are no extensions, so there is nothing to clear and that counts as
    // success.
    if (off == 0)
        return KVO_SUCCESS;
    if (off < ZDP_PACKET_HEADER_SIZE || off > hlen || hlen > packet_write_info->curr_length_bytes)
        return KVO_ERR_INVALIDDATA;
    // Wipes the whole extension area, length and type bytes included, while the header keeps its
    // length and offset. If off equals hlen, the count is zero and nothing is written.
    memset(h + off, 0, size_t(hlen) - off);
    return KVO_SUCCESS;
}
