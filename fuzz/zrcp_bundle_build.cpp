// The slice builder over arbitrary sequences of (channel, slot) pairs and scratch sizes: what
// it accepts must read back through the slice chain exactly, and nothing else may be mapped.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "zrcp_rxbundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    zgcp_packet_buf_default_t mem{};
    zgcp_packet_buf_t *buf = zgcp_packet_buf_default_buf(&mem);
    zgcp_init(zgcp_head_from_buf(buf), 0x280d, 1, ZRCP_OP_RX_bundle_configure);
    zgcp_array_msg_buffer_init(buf, 1, 2);
    zrcp_280_rx_bundle_t *r = zrcp_280_rx_bundles_alloc(buf, 1, nullptr, 0, 8);
    if (!r)
        __builtin_trap();
    // Between 1 and 40 bytes of scratch, so that channel runs outgrow it at different points.
    std::vector<uint8_t> scratch(1 + data[0] % 40);
    zrcp_util_rx_add_channel_map_t m{};
    // The builder works through pointers to the record, the packet buffer and the scratch bytes,
    // so all three must outlive m.
    m.data = &r->channels;
    m.p = buf;
    m.map.map = scratch.data();
    m.map.len = scratch.size();

    std::map<uint16_t, uint8_t> accepted;
    // Three bytes make a pair, the channel high byte first: 1, 2, 5 is channel 258 in slot 5. An
    // incomplete triple at the end is dropped.
    for (size_t i = 1; i + 2 < size; i += 3) {
        const uint16_t chan = static_cast<uint16_t>(data[i] << 8 | data[i + 1]);
        const uint8_t slot = data[i + 2];
        if (zrcp_util_rx_add_channel_map__add_chan(&m, chan, slot)) {
            // Channel 0, slot 0 and a channel already mapped must all be refused.
            if (chan == 0 || slot == 0 || accepted.count(chan))
                __builtin_trap();
            accepted[chan] = slot;
        } else if (zgcp_pkt_buf_pkt_size(buf) + 6 + scratch.size() + 2 > ZGCP_PACKET_DEFAULT_SIZE) {
            // With 10 scratch bytes, this applies once the packet size plus 18 exceeds the default
            // size.
            return 0; // refused for want of room: nothing to compare
        }
    }
    if (!zrcp_util_rx_add_channel_map__finish(&m))
        return 0;

    // An exact-size copy puts the end of the allocation at the end of the packet.
    std::vector<uint8_t> wire(zgcp_pkt_buf_pkt_size(buf));
    std::memcpy(wire.data(), mem.packet, wire.size());
    const auto *p = reinterpret_cast<const zgcp_packet_t *>(wire.data());
    std::map<uint16_t, uint8_t> found;
    for (const zrcp_280_rx_channel_map_t *s =
             zrcp_280_rx_bundle_channel_map(zrcp_280_rx_bundles_at_index(p, 0), p);
         s; s = zrcp_280_rx_next_channel_map(s, p)) {
        const uint16_t start = zrcp_280_rx_channel_map_start_id(s);
        // Slot 0 marks an unmapped channel within a slice. A slice starting at 10 maps channel 12
        // at k = 2, and a channel found twice traps.
        for (unsigned k = 0; k < zrcp_280_rx_channel_map_nchan(s); ++k)
            if (const uint8_t slot = zrcp_280_rx_channel_map_slot(s, k))
                if (!found.emplace(static_cast<uint16_t>(start + k), slot).second)
                    __builtin_trap();
    }
    // Comparing whole maps catches lost, extra and altered pairs alike.
    if (found != accepted)
        __builtin_trap();
    return 0;
}
