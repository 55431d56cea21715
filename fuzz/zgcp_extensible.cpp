// Extensible-data readers over an arbitrary received packet: resolution, the segments of a
// block, their fields and the offset arrays they point to. The first 4 input bytes choose the
// segment's offset, alignment and minimum size; the rest is the packet, in a buffer of exactly
// its stated length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zgcp.h"

namespace {

volatile uint8_t g_sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 + ZGCP_HEAD_SIZE)
        return 0;
    const uint8_t *param = data;
    std::vector<uint8_t> mem(data + 4, data + size);
    if (!zgcp_verify_size(reinterpret_cast<const zgcp_head_t *>(mem.data()), mem.size()))
        return 0;
    mem.resize(zgcp_size(reinterpret_cast<const zgcp_head_t *>(mem.data())));
    mem.shrink_to_fit();
    const auto *packet = reinterpret_cast<const zgcp_packet_t *>(mem.data());
    zgcp_raw_offset_t off;
    std::memcpy(&off, param, 2);
    const auto align = static_cast<zgcp_offset_align_t>(param[2] & 3);

    const zgcp_extensible_data_t *head = zgcp_extensible_data_resolve(packet, off, 0, align, param[3]);
    if (!head)
        return 0;
    const zgcp_extensible_data_t *segs[ZGCP_EXTENSIBLE_DATA_MAX_SEGMENTS_PER_CHAIN * 16];
    const unsigned n = zgcp_extensible_data_get_segments(head, segs, sizeof segs / sizeof segs[0]);
    for (unsigned i = 0; i < n; ++i) {
        const zgcp_extensible_data_t *d = segs[i];
        // Every word of every segment lies inside the packet.
        if (!zgcp_packet_object_is_valid(packet, d, size_t{d->_size} * 2))
            __builtin_trap();
        for (unsigned w = 0; w <= d->_size; ++w) {
            g_sink = static_cast<uint8_t>(zgcp_extensible_data_value(d, w));
            if (const void *item = zgcp_extensible_data_offset_array_index(d, w, packet, param[3] & 7, align))
                g_sink = *static_cast<const uint8_t *>(item);
        }
        zgcp_typed_segment_info_t info;
        if (zgcp_extensible_data__get_seg_info(d, &info) == KVO_SUCCESS)
            g_sink = static_cast<uint8_t>(info.ident);
    }
    return 0;
}
