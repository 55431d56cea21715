// Media flow readers over an arbitrary received packet: every record split as a transmit and as
// a receive flow, each segment reader, and the whole-transmit-flow reader with and without read
// buffers. The first input byte sizes the caller's slot and address arrays; the rest is the
// packet, in a buffer of exactly its stated length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zgcp.h"
#include "zrcp_media_flow.h"

namespace {

// Takes a block holding just the packet, looks up resource records at indexes 0 to 255 and runs
// each one found through the transmit, receive and data status readers, whatever its real type. A
// returned item must lie inside the packet and a returned count within its limit, or the run
// traps. Results without such a rule go to this volatile, the one piece of state the readers
// share, so that the compiler keeps the reads behind them.
volatile uint32_t g_sink;

void check_inside(const zgcp_packet_t *packet, const void *item, size_t len)
{
    if (item && !zgcp_packet_object_is_valid(packet, item, len))
        __builtin_trap();
}

// T must begin with a zgcp_extensible_data_t head. Its _size counts 16-bit units, so 6 stands for
// 12 bytes. The head is read before the range check, so the reader that gave out seg must already
// have made sure of it.
template <class T>
void check_segment(const zgcp_packet_t *packet, const T *seg)
{
    if (seg)
        check_inside(packet, seg, size_t{reinterpret_cast<const zgcp_extensible_data_t *>(seg)->_size} * 2);
}

void read_tx(const zgcp_packet_t *packet, const zrcp_raw_resource_t *rec, unsigned max)
{
    zrcp_tx_media_flow_segments_t tx;
    zrcp_tx_flow_audio_segments_t txa;
    g_sink = zrcp_tx_media_flow_get_data(rec, &tx) + zrcp_tx_flow_audio_get_data(rec, &txa);
    zrcp_util_tx_media_flow_segments_t info;
    if (zrcp_util_get_tx_media_flow_segments(rec, &info) != KVO_SUCCESS)
        return;
    check_segment(packet, info.txdata);
    check_segment(packet, info.addr);
    check_segment(packet, info.txmap);
    check_segment(packet, info.audio);
    check_segment(packet, info.hdcp);
    g_sink = zrcp_util_tx_media_flow__fpp(&info) + zrcp_util_tx_media_flow__hdcp_token(&info);
    zrcp_util_aes67_flow_info_t aes67;
    g_sink = zrcp_util_tx_media_flow__aes67(&info, packet, &aes67);
    // Filled first so that a name left unterminated shows up.
    tarvo_secure_flow_group_name_t name;
    memset(name, 0xFF, sizeof name);
    if (zrcp_util_tx_media_flow__group_name(&info, packet, name) && !memchr(name, 0, sizeof name))
        __builtin_trap();
    // Asks for four addresses without looking at a count, so the getter has to answer null for an
    // index with no address. Here _size is in bytes, unlike that of a segment.
    for (unsigned i = 0; i < 4; ++i) {
        const zrcp_sockaddr_t *sa = zrcp_addr_data_get_addr(info.addr, packet, i);
        if (sa)
            check_inside(packet, sa, sa->_size);
    }

    zrcp_id_t slots[16];
    zrcp_sockaddr_t addrs[4];
    tarvo_media_format_t format;
    // The remainders stay within the arrays: 0 to 16 slots and 0 to 4 addresses. A first byte of
    // 40 gives 6 slots and no addresses.
    const zrcp_util_txflow_bufs_t bufs{
        {static_cast<uint16_t>(max % 17), slots}, {static_cast<uint16_t>(max % 5), addrs}, &format};
    zrcp_util_tx_flow_desc_t flow;
    if (zrcp_util_txflow_from_packet(packet, rec, &flow, &bufs) == KVO_SUCCESS) {
        // The limit of 2 interfaces holds on its own, even when the caller offers room for 3 or 4
        // addresses.
        if (flow.chan.n > bufs.slots.max || flow.intf.n > bufs.addrs.max || flow.intf.n > 2 ||
            flow.data_status.n > 2)
            __builtin_trap();
        for (unsigned i = 0; i < flow.intf.n; ++i)
            g_sink = flow.intf.addrs[i]._size;
    }
    // Without buffers there is no caller limit to compare with, but the interface count must still
    // not pass 2.
    if (zrcp_util_txflow_from_packet(packet, rec, &flow, nullptr) == KVO_SUCCESS && flow.intf.n > 2)
        __builtin_trap();
}

void read_rx(const zgcp_packet_t *packet, const zrcp_raw_resource_t *rec)
{
    zrcp_rx_media_flow_segments_t rx;
    zrcp_rx_flow_audio_segments_t rxa;
    g_sink = zrcp_rx_media_flow_get_data(rec, &rx) + zrcp_rx_flow_audio_get_data(rec, &rxa);
    zrcp_util_rx_media_flow_segments_t info;
    if (zrcp_util_get_rx_media_flow_segments(rec, &info) != KVO_SUCCESS)
        return;
    check_segment(packet, info.rxdata);
    check_segment(packet, info.addr);
    tarvo_secure_flow_group_name_t name;
    g_sink = zrcp_util_rx_media_flow__group_name(&info, packet, name);
    for (unsigned i = 0; i < 3; ++i)
        g_sink = zrcp_addr_data_get_addr(info.addr, packet, i) != nullptr;
}

void read_data_status(const zgcp_packet_t *packet, const zrcp_raw_resource_t *rec)
{
    zrcp_resource_alloc_t fields;
    zgcp_raw_offset_t off = 0;
    zrcp_resource_read_fields(rec, &fields, &off);
    const zrcp_raw_data_status_t *s = zrcp_raw_data_status_get(packet, off);
    check_segment(packet, s);
    zrcp_data_status_t values[3];
    // The 3 passed in is the capacity of values, so a larger return would claim entries that the
    // array can't hold.
    if (zrcp_raw_data_status__summary(packet, s, values, 3) > 3)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 + ZGCP_HEAD_SIZE)
        return 0;
    std::vector<uint8_t> mem(data + 1, data + size);
    const auto *head = reinterpret_cast<const zgcp_head_t *>(mem.data());
    if (!zgcp_verify_size(head, mem.size()))
        return 0;
    // Drops bytes after the stated length and asks for no spare capacity, so that an overread
    // leaves the allocation, where a memory checker can see it. The block may move, so packet is
    // taken afterwards and head must not be used again.
    mem.resize(zgcp_size(head));
    mem.shrink_to_fit();
    const auto *packet = reinterpret_cast<const zgcp_packet_t *>(mem.data());
    // Tries a fixed range instead of the packet's own count, and skips gaps rather than stopping
    // at the first.
    for (unsigned i = 0; i < 256; ++i) {
        const zrcp_raw_resource_t *rec = zrcp_resource_at_index(packet, i);
        if (!rec)
            continue;
        read_tx(packet, rec, data[0]);
        read_rx(packet, rec);
        read_data_status(packet, rec);
    }
    return 0;
}
