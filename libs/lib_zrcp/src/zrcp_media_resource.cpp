// Resource records: allocation as an offset-array entry or as the first segment of a chain, and
// reading a received record no further than its own size.
#include <algorithm>
#include <cstddef>

#include "zrcp_internal.h"
#include "zrcp_media_resource.h"

using namespace zrcp;

namespace {

// Writes resource records into a packet and reads them back field by field. A record is either
// allocated as one block or as the head of a segment chain, and both ways end in
// zrcp_resource_alloc_init_fields, which converts the host values to wire order. The receive
// channel allocator builds on the block form and carves a second segment out of the space behind
// the record. On the reading side zrcp_resource_at_index finds a record, and the two readers treat
// each field beyond its stated size as 0.
static_assert(sizeof(zrcp_raw_resource_t) == ZRCP_RESOURCE_SIZE);
static_assert(sizeof(zrcp_raw_rx_media_channel_t) == ZRCP_RX_MEDIA_CHANNEL_SIZE);
static_assert(sizeof(zrcp_raw_rx_media_channel_data_t) == 12);

// Bounds the walk, so a description whose links form a loop still ends.
constexpr unsigned kMaxLinks = 64;
constexpr size_t kRxChannelDataSize = sizeof(zrcp_raw_rx_media_channel_data_t);

// Segments a chain description names, counted the way the chain allocator counts them.
unsigned described_segments(const zgcp_extensible_data_segments_alloc_t *chain)
{
    unsigned n = 0;
    unsigned links = 0;
    for (const auto *link = chain; link && links < kMaxLinks; link = link->next, ++links) {
        for (const auto &s : link->seg) {
            // A zero size ends this link's list only; the walk goes on with the next link.
            if (s.size == 0)
                break;
            ++n;
        }
    }
    return n;
}

// Gives the byte offset that the field readers check against the record's _size before loading.
#define FIELD(name) offsetof(zrcp_raw_resource_t, name)

} // namespace

extern "C" {

// Numbers are stored big-endian, while label, format, default_label and format_list are already
// raw offsets and are stored without conversion. The two encrypt members are single bytes and need
// no byte order.
void zrcp_resource_alloc_init_fields(zrcp_raw_resource_t *record, const zrcp_resource_alloc_t *res)
{
    if (!record || !res)
        return;
    kvo_store_be16(record->ident.res_id, res->ident.res_id);
    kvo_store_be16(record->ident.phys_id, res->ident.phys_id);
    kvo_store_be16(record->ident.mtype, res->ident.mtype);
    kvo_store_be16(record->ident.media_id, res->ident.media_id);
    kvo_store_be32(record->flags, res->flags);
    zgcp_raw_offset_store(record->label, res->label);
    zgcp_raw_offset_store(record->format, res->format);
    kvo_store_be32(record->latency_ns, res->latency_ns);
    kvo_store_be16(record->ext_status, res->ext_status);
    zgcp_raw_offset_store(record->default_label, res->default_label);
    kvo_store_be16(record->processing_status, res->processing_status);
    record->encrypt.scheme = res->encrypt.scheme;
    record->encrypt.info = res->encrypt.info;
    kvo_store_be16(record->display_group_id, res->display_group_id);
    zgcp_raw_offset_store(record->format_list, res->format_list);
    kvo_store_be16(record->transports, res->transports);
}

zrcp_raw_resource_t *zrcp_resource_alloc_block(zgcp_packet_buf_t *buf, const zrcp_resource_alloc_t *res,
                                               size_t alloc_size)
{
    // A smaller block could not hold the fields written into it.
    if (!buf || !res || alloc_size < ZRCP_RESOURCE_SIZE)
        return nullptr;
    zgcp_extensible_data_t *d =
        zgcp_offset_array_msg_alloc_entry_ed(buf, alloc_size, ZGCP_OFFSET_ALIGN_DWORD);
    if (!d)
        return nullptr;
    // _size counts 16-bit words. Cutting it back to the plain record leaves the rest of the block
    // outside the first segment, where a sub-segment such as the receive channel data can be
    // placed.
    if (alloc_size > ZRCP_RESOURCE_SIZE)
        d->_size = ZRCP_RESOURCE_SIZE / 2;
    auto *record = reinterpret_cast<zrcp_raw_resource_t *>(d);
    zrcp_resource_alloc_init_fields(record, res);
    return record;
}

kvo_error_t zrcp_resource_alloc_chain(zgcp_packet_buf_t *buf, const zrcp_resource_alloc_t *res,
                                      zgcp_extensible_data_t **res_p,
                                      const zgcp_extensible_data_segments_alloc_t *extra)
{
    if (!buf || !res)
        return KVO_ERR_INVALIDPARAMETER;
    // The array entry is taken before the chain exists, so its offset can be filled in only after
    // the allocation succeeds, and a failed allocation has to give the entry back.
    void *slot = zgcp_offset_array_msg_reserve_entry(buf);
    if (!slot)
        return KVO_ERR_NOMEMORY;
    zgcp_extensible_data_segments_alloc_t chain{};
    chain.seg[0].size = ZRCP_RESOURCE_SIZE;
    chain.seg[0].align = ZGCP_OFFSET_ALIGN_DWORD;
    // The resource is always segment 0, and the caller's segments follow it in the order
    // described.
    chain.next = extra;
    zgcp_extensible_data_t *segs[ZGCP_EXTENSIBLE_DATA_MAX_SEGMENTS_PER_CHAIN] = {};
    zgcp_raw_offset_t off = 0;
    const kvo_error_t err = zgcp_extensible_data_allocate_chain(buf, &chain, segs, &off);
    if (err != KVO_SUCCESS) {
        // No entry may point nowhere.
        zgcp_offset_array_msg_decrement(buf);
        return err;
    }
    zgcp_raw_offset_store(slot, off);
    if (res_p) {
        // The caller's res_p must have room for this many pointers. With two extra segments it
        // receives three, the resource first.
        const unsigned n =
            std::min<unsigned>(1 + described_segments(extra), ZGCP_EXTENSIBLE_DATA_MAX_SEGMENTS_PER_CHAIN);
        std::copy(segs, segs + n, res_p);
    }
    zrcp_resource_alloc_init_fields(reinterpret_cast<zrcp_raw_resource_t *>(segs[0]), res);
    return KVO_SUCCESS;
}

const zrcp_raw_resource_t *zrcp_resource_at_index(const zgcp_packet_t *packet, unsigned i)
{
    const zgcp_offset_array_t *array = zgcp_offset_array_msg_array(packet);
    if (!array)
        return nullptr;
    // The minimum asked for is ZRCP_RESOURCE_MIN_SIZE rather than the struct size, so an accepted
    // record must still be read through the size-checked field helpers, not directly through the
    // struct.
    return reinterpret_cast<const zrcp_raw_resource_t *>(zgcp_offset_array_resolve_extensible_element(
        packet, array, i, ZGCP_OFFSET_ALIGN_DWORD, ZRCP_RESOURCE_MIN_SIZE));
}

kvo_error_t zrcp_util_resource_from_packet(const zgcp_packet_t *packet, const zrcp_raw_resource_t *record,
                                           zrcp_util_resource_desc_t *out)
{
    if (!packet || !record || !out)
        return KVO_ERR_INVALIDPARAMETER;
    *out = zrcp_util_resource_desc_t{};
    const zgcp_extensible_data_t *d = seg(record);
    out->ident.res_id = field16(d, FIELD(ident.res_id));
    out->ident.phys_id = field16(d, FIELD(ident.phys_id));
    out->ident.mtype = field16(d, FIELD(ident.mtype));
    out->ident.media_id = field16(d, FIELD(ident.media_id));
    const zgcp_raw_offset_t label = field_offset(d, FIELD(label));
    // Offset 0 stands for no label and gives a null pointer, the same result as a record too short
    // to hold the field.
    out->label = label ? zgcp_get_string(packet, label, 0, 0, nullptr) : nullptr;
    out->latency_ns = field32(d, FIELD(latency_ns));
    return KVO_SUCCESS;
}

// Needs no packet because it resolves nothing: strings and formats come back as raw offsets, which
// the caller must look up. A field the record does not cover cannot be told from one stored as 0.
kvo_error_t zrcp_resource_read_fields(const zrcp_raw_resource_t *record, zrcp_resource_alloc_t *out,
                                      zgcp_raw_offset_t *data_status)
{
    if (!record || !out)
        return KVO_ERR_INVALIDPARAMETER;
    const zgcp_extensible_data_t *d = seg(record);
    *out = zrcp_resource_alloc_t{};
    out->ident.res_id = field16(d, FIELD(ident.res_id));
    out->ident.phys_id = field16(d, FIELD(ident.phys_id));
    out->ident.mtype = field16(d, FIELD(ident.mtype));
    out->ident.media_id = field16(d, FIELD(ident.media_id));
    out->flags = field32(d, FIELD(flags));
    out->flags_valid = field32(d, FIELD(flags_valid));
    out->label = field_offset(d, FIELD(label));
    out->format = field_offset(d, FIELD(format));
    out->latency_ns = field32(d, FIELD(latency_ns));
    out->ext_status = field16(d, FIELD(ext_status));
    out->default_label = field_offset(d, FIELD(default_label));
    out->processing_status = field16(d, FIELD(processing_status));
    out->encrypt.scheme = field8(d, FIELD(encrypt.scheme));
    out->encrypt.info = field8(d, FIELD(encrypt.info));
    out->display_group_id = field16(d, FIELD(display_group_id));
    out->format_list = field_offset(d, FIELD(format_list));
    out->transports = field16(d, FIELD(transports));
    // Handed back separately and optional; pass null when it is not wanted.
    if (data_status)
        *data_status = field_offset(d, FIELD(data_status));
    return KVO_SUCCESS;
}

zrcp_raw_rx_media_channel_t *zrcp_rx_media_channels_alloc(zgcp_packet_buf_t *buf,
                                                          const zrcp_resource_alloc_t *res, size_t alloc_size)
{
    // Size 0 asks for the plain record with its channel data. An explicit size must be at least
    // two bytes larger than that, so passing exactly ZRCP_RX_MEDIA_CHANNEL_SIZE is refused.
    if (alloc_size == 0)
        alloc_size = ZRCP_RX_MEDIA_CHANNEL_SIZE;
    else if (alloc_size < ZRCP_RX_MEDIA_CHANNEL_SIZE + 2)
        return nullptr;
    zrcp_raw_resource_t *record = zrcp_resource_alloc_block(buf, res, alloc_size);
    if (!record)
        return nullptr;
    auto *channel = reinterpret_cast<zrcp_raw_rx_media_channel_t *>(record);
    // Relies on zrcp_resource_alloc_block having shortened the record's own segment, so that
    // rxdata falls behind it and inside the same block.
    if (zgcp_extensible_data_init_sub_segment(&channel->rxdata.head, &record->head, kRxChannelDataSize) !=
        KVO_SUCCESS)
        return nullptr;
    return channel;
}

} // extern "C"
