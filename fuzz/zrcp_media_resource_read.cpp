// Media resource readers over an arbitrary received packet: records and their fields, formats,
// per-media counts, label and subscription entries and the media range query. The first 2 input
// bytes are an offset for the direct format and counts readers; the rest is the packet, in a
// buffer of exactly its stated length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zgcp.h"
#include "zrcp_media_format.h"
#include "zrcp_media_resource.h"

namespace {

volatile uint32_t g_sink;

void check_inside(const zgcp_packet_t *packet, const void *item, size_t len)
{
    if (item && !zgcp_packet_object_is_valid(packet, item, len))
        __builtin_trap();
}

void read_format(const zgcp_packet_t *packet, zgcp_raw_offset_t off)
{
    for (uint16_t type = 0; type <= ZRCP_MEDIA_TYPE__ANCIL + 1; ++type) {
        tarvo_media_format_t f;
        if (zrcp_get_media_format_record(packet, off, type, &f) == KVO_SUCCESS)
            g_sink = f.head.media_type;
    }
    const zgcp_extensible_data_t *segs[4];
    const unsigned n = zrcp_get_media_format(packet, off, segs, 4);
    for (unsigned i = 0; i < n; ++i)
        check_inside(packet, segs[i], size_t{segs[i]->_size} * 2);
    tarvo_video_format_t v;
    if (zrcp_get_video_format(packet, off, &v) == KVO_SUCCESS)
        g_sink = v.format.codec.codec_id;
    tarvo_ancillary_format_t a;
    if (zrcp_get_ancil_format(packet, off, &a) == KVO_SUCCESS)
        g_sink = a.type;
}

void read_counts(const zrcp_raw_resource_counts_t *c)
{
    // Each step moves forward inside the first segment's block, so this ends on its own; the
    // bound only guards the harness.
    for (unsigned steps = 0; c && steps < 256; ++steps) {
        zrcp_util_resource_counts_t curr, limit;
        g_sink = zrcp_resource_counts_read(c, &c, &curr, &limit);
        g_sink = curr.rx.nslots + limit.tx.nformat_options;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 + ZGCP_HEAD_SIZE)
        return 0;
    std::vector<uint8_t> mem(data + 2, data + size);
    const auto *head = reinterpret_cast<const zgcp_head_t *>(mem.data());
    if (!zgcp_verify_size(head, mem.size()))
        return 0;
    mem.resize(zgcp_size(head));
    mem.shrink_to_fit();
    const auto *packet = reinterpret_cast<const zgcp_packet_t *>(mem.data());
    zgcp_raw_offset_t param;
    std::memcpy(&param, data, 2);

    for (unsigned i = 0; i < 256; ++i) {
        const zrcp_raw_resource_t *rec = zrcp_resource_at_index(packet, i);
        if (!rec)
            continue;
        check_inside(packet, rec, size_t{rec->head._size} * 2);
        zrcp_util_resource_desc_t desc;
        zrcp_util_resource_from_packet(packet, rec, &desc);
        g_sink = desc.latency_ns + (desc.label ? static_cast<uint8_t>(desc.label[0]) : 0);
        zrcp_resource_alloc_t fields;
        zgcp_raw_offset_t data_status;
        zrcp_resource_read_fields(rec, &fields, &data_status);
        read_format(packet, fields.format);
        read_format(packet, fields.format_list);
    }

    read_format(packet, param);
    read_counts(zrcp_node_query_media_resources(packet));
    read_counts(zrcp_resource_counts_get(packet, param));

    for (unsigned i = 0, n = zrcp_resource_label_count(packet); i <= n; ++i) {
        const zrcp_raw_media_label_t *l = zrcp_resource_label_entry_at_index(packet, i);
        check_inside(packet, l, sizeof *l);
        if (l)
            g_sink = l->label[0];
        const zrcp_raw_media_sub_t *s = zrcp_rx_media_sub_entry_at_index(packet, i);
        check_inside(packet, s, sizeof *s);
        if (s)
            g_sink = s->device[1];
    }

    g_sink = zrcp_media_query_range_validate(packet);
    for (unsigned i = 0, n = zrcp_media_query_range_count(packet); i <= n; ++i) {
        const zrcp_media_range_t *r = zrcp_media_query_range_at_index(packet, i);
        check_inside(packet, r, sizeof *r);
        g_sink = zrcp_media_range_media(r);
    }
    return 0;
}
