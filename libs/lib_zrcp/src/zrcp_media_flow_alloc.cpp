// Media flow allocation: the resource chain with the flow segments, addresses, the data status
// and the flow group name.
#include <algorithm>

#include "zrcp_media_flow.h"
#include "zrcp_internal.h"

using namespace zrcp;

namespace {

// Builds transmit and receive flows as chains of segments in a packet buffer, and fills in the
// parts that hang off them by offset. The transmit and receive paths meet in alloc_flow, which
// describes the segments, has the chain allocated and records the interface count. The public
// functions then turn the segment pointers into typed ones for the caller. Addresses come after
// the flow, since writing one depends on the interface count stored there. The other writers
// append their data first and then store its offset in a record.
static_assert(sizeof(zrcp_raw_tx_flow_data_t) == 20);
static_assert(sizeof(zrcp_raw_rx_flow_data_t) == 24);
static_assert(sizeof(zrcp_raw_addr_data_t) == 8);
static_assert(sizeof(zrcp_raw_tx_flow_audio_data_t) == 4);
static_assert(sizeof(zrcp_raw_hdcp_data_t) == 8);
static_assert(sizeof(zrcp_raw_flow_encryption_info_t) == 4);
static_assert(sizeof(zrcp_raw_data_status_t) == 6);

using Segs = zgcp_extensible_data_t *[ZGCP_EXTENSIBLE_DATA_MAX_SEGMENTS_PER_CHAIN];

constexpr size_t kTxFlowDataSize = sizeof(zrcp_raw_tx_flow_data_t);
constexpr size_t kRxFlowDataSize = sizeof(zrcp_raw_rx_flow_data_t);
constexpr size_t kAddrDataSize = sizeof(zrcp_raw_addr_data_t);
constexpr size_t kAudioDataSize = sizeof(zrcp_raw_tx_flow_audio_data_t);
constexpr size_t kDataStatusHeadSize = sizeof(zrcp_raw_data_status_t);
constexpr uint8_t kDataStatusWords = kDataStatusHeadSize / 2;

// Six bytes plus two per channel, and never less than 8: 0 and 1 channels both give 8, while 2
// channels give 10.
size_t txmap_size(unsigned n_chan)
{
    return n_chan ? 2 * size_t{n_chan} + 6 : 8;
}

void set_segment(zgcp_extensible_data_segment_desc_t &s, size_t size)
{
    s.size = size;
    s.align = ZGCP_OFFSET_ALIGN_WORD;
    s.segtype = 0;
}

// The resource chain of a flow: its flow-data segment, its address segment and, for transmit
// flows, its channel map; `extra` segments follow. Nothing is appended for more interfaces than
// a flow has.
template <class Res>
kvo_error_t alloc_flow(zgcp_packet_buf_t *buf, const Res *res, size_t flow_data_size, bool with_map,
                       const zgcp_extensible_data_segments_alloc_t *extra, Segs &segs)
{
    if (!buf || !res)
        return KVO_ERR_INVALIDPARAMETER;
    if (res->n_intf > ZRCP_MEDIA_FLOW_MAX_INTF)
        return KVO_ERR_INVALIDPARAMETER;
    zgcp_extensible_data_segments_alloc_t link{};
    // The order here fixes the indexes used below. The resource itself takes segs[0], so flow data
    // lands in segs[1], addresses in segs[2], the transmit map in segs[3], and extra segments
    // start at segs[4], or at segs[3] for a receive flow.
    set_segment(link.seg[0], flow_data_size);
    set_segment(link.seg[1], kAddrDataSize);
    if (with_map)
        set_segment(link.seg[2], txmap_size(res->n_chan));
    // `link` lives on the stack and `extra` belongs to the caller; both have to last only until
    // the chain is allocated.
    link.next = extra;
    const kvo_error_t err = zrcp_resource_alloc_chain(buf, &res->res, segs, &link);
    if (err != KVO_SUCCESS)
        return err;
    // This count is the bound zrcp_write_addr checks its index against, so an address can be
    // written only once the flow exists.
    reinterpret_cast<zrcp_raw_addr_data_t *>(segs[2])->n_addr = static_cast<uint8_t>(res->n_intf);
    return KVO_SUCCESS;
}

kvo_error_t alloc_tx(zgcp_packet_buf_t *buf, const zrcp_tx_media_flow_resource_alloc_t *res,
                     const zgcp_extensible_data_segments_alloc_t *extra, Segs &segs)
{
    const kvo_error_t err = alloc_flow(buf, res, kTxFlowDataSize, true, extra, segs);
    // The segment pointers start out null and are used only after success.
    if (err == KVO_SUCCESS)
        kvo_store_be16(reinterpret_cast<zrcp_raw_txmap_data_t *>(segs[3])->n_slots, res->n_chan);
    return err;
}

// A receive flow has no map segment of its own: its slot count sits inside the flow data, in
// segs[1].
kvo_error_t alloc_rx(zgcp_packet_buf_t *buf, const zrcp_rx_media_flow_resource_alloc_t *res,
                     const zgcp_extensible_data_segments_alloc_t *extra, Segs &segs)
{
    const kvo_error_t err = alloc_flow(buf, res, kRxFlowDataSize, false, extra, segs);
    if (err == KVO_SUCCESS)
        kvo_store_be16(reinterpret_cast<zrcp_raw_rx_flow_data_t *>(segs[1])->map.nslots, res->n_chan);
    return err;
}

// Converts without any check, so T must match the segment's place in the chain as alloc_flow laid
// it out.
template <class T>
T *as(zgcp_extensible_data_t *d)
{
    return reinterpret_cast<T *>(d);
}

} // namespace

extern "C" {

kvo_error_t zrcp_tx_media_flows_alloc(zgcp_packet_buf_t *buf, const zrcp_tx_media_flow_resource_alloc_t *res,
                                      zrcp_tx_media_flow_segments_t *txflow,
                                      const zgcp_extensible_data_segments_alloc_t *extra)
{
    Segs segs = {};
    const kvo_error_t err = alloc_tx(buf, res, extra, segs);
    if (err == KVO_SUCCESS && txflow)
        *txflow = zrcp_tx_media_flow_segments_t{
            as<zrcp_raw_resource_t>(segs[0]), as<zrcp_raw_tx_flow_data_t>(segs[1]),
            as<zrcp_raw_addr_data_t>(segs[2]), as<zrcp_raw_txmap_data_t>(segs[3])};
    return err;
}

// The audio record travels as the first extra segment, right behind the channel map, which is why
// it is found in segs[4].
kvo_error_t zrcp_tx_flows_alloc_audio(zgcp_packet_buf_t *buf, const zrcp_tx_media_flow_resource_alloc_t *res,
                                      zrcp_tx_flow_audio_segments_t *flow)
{
    zgcp_extensible_data_segments_alloc_t audio{};
    set_segment(audio.seg[0], kAudioDataSize);
    Segs segs = {};
    const kvo_error_t err = alloc_tx(buf, res, &audio, segs);
    if (err == KVO_SUCCESS && flow)
        *flow = zrcp_tx_flow_audio_segments_t{
            as<zrcp_raw_resource_t>(segs[0]), as<zrcp_raw_tx_flow_data_t>(segs[1]),
            as<zrcp_raw_addr_data_t>(segs[2]), as<zrcp_raw_txmap_data_t>(segs[3]),
            as<zrcp_raw_tx_flow_audio_data_t>(segs[4])};
    return err;
}

kvo_error_t zrcp_rx_media_flows_alloc(zgcp_packet_buf_t *buf, const zrcp_rx_media_flow_resource_alloc_t *res,
                                      zrcp_rx_media_flow_segments_t *rxflow,
                                      const zgcp_extensible_data_segments_alloc_t *extra)
{
    Segs segs = {};
    const kvo_error_t err = alloc_rx(buf, res, extra, segs);
    if (err == KVO_SUCCESS && rxflow)
        *rxflow = zrcp_rx_media_flow_segments_t{as<zrcp_raw_resource_t>(segs[0]),
                                                as<zrcp_raw_rx_flow_data_t>(segs[1]),
                                                as<zrcp_raw_addr_data_t>(segs[2])};
    return err;
}

// Audio adds no segment to a receive flow, so this is the plain allocation with nothing extra.
kvo_error_t zrcp_rx_flows_alloc_audio(zgcp_packet_buf_t *buf, const zrcp_rx_media_flow_resource_alloc_t *res,
                                      zrcp_rx_flow_audio_segments_t *flow)
{
    return zrcp_rx_media_flows_alloc(buf, res, flow, nullptr);
}

bool zrcp_rx_media_flow_set_flow_class_aes67(zrcp_flow_class_info_t *flow_class, zgcp_packet_buf_t *buf,
                                             const zrcp_util_aes67_flow_info_t *info)
{
    if (!flow_class)
        return false;
    kvo_store_be16(flow_class->flow_class, ZRCP_FLOW_CLASS_AES67);
    // Without info the class is still set and the offset is cleared, which counts as success.
    if (!info) {
        zgcp_raw_offset_store(flow_class->info, 0);
        return true;
    }
    // The offset already in the record is handed to the writer, which may change it. The result is
    // stored back even when the write fails, so the record holds whatever offset the writer left.
    zgcp_raw_offset_t off = zgcp_raw_offset_load(flow_class->info);
    const bool ok = zrcp_aes67_flow_info_write(buf, &off, info) != nullptr;
    zgcp_raw_offset_store(flow_class->info, off);
    return ok;
}

bool zrcp_write_addr(zrcp_raw_addr_data_t *addrs, zgcp_packet_buf_t *buf, unsigned index,
                     const zrcp_sockaddr_t *addr)
{
    // The index must be below both the flow's own interface count and the fixed size of the
    // address array, as n_addr is read back from the packet.
    if (!addrs || index >= addrs->n_addr || index >= ZRCP_MEDIA_FLOW_MAX_INTF)
        return false;
    // A null address clears the slot and needs no buffer.
    if (!addr) {
        zgcp_raw_offset_store(addrs->addr[index], 0);
        return true;
    }
    // The record says its own length; it is never taken beyond the address union.
    const size_t len = std::min<size_t>(addr->_size, sizeof(zrcp_sockaddr_t));
    if (!buf || len == 0)
        return false;
    const zgcp_raw_offset_t off = zgcp_offset_allocate_data(buf, len, ZGCP_OFFSET_ALIGN_DWORD, addr);
    // The slot is changed only after the copy succeeded, so a failure leaves its earlier offset in
    // place.
    if (!off)
        return false;
    zgcp_raw_offset_store(addrs->addr[index], off);
    return true;
}

// Reserves the record and its status array as one block, with the array directly behind the 6-byte
// head. On failure the result is all null and zero, and `out_offset` is not written.
zrcp_data_status_alloc_result_t zrcp_raw_data_status_alloc(zgcp_packet_buf_t *buf,
                                                           zgcp_raw_offset_t *out_offset, unsigned n_status)
{
    zrcp_data_status_alloc_result_t result{};
    if (!buf || n_status > ZRCP_DATA_STATUS_MAX_INTF)
        return result;
    void *p = nullptr;
    const zgcp_raw_offset_t off =
        zgcp_offset_allocate(buf, kDataStatusHeadSize + 2 * size_t{n_status}, ZGCP_OFFSET_ALIGN_DWORD, &p);
    if (!off)
        return result;
    auto *s = static_cast<zrcp_raw_data_status_t *>(p);
    // Both sizes cover the head alone, 3 words; the status array is reached through status_summary
    // and is not counted.
    s->head._size = kDataStatusWords;
    s->head._block = kDataStatusWords;
    s->n_intf = static_cast<uint8_t>(n_status);
    // The sum is done in host order and converted back. With the record at offset 100, the array
    // starts at 106, and two statuses make the whole block 10 bytes.
    zgcp_raw_offset_store(s->status_summary, zgcp_raw_offset_from_host(static_cast<uint16_t>(
                                                 zgcp_raw_offset_to_host(off) + kDataStatusHeadSize)));
    if (out_offset)
        zgcp_raw_offset_store(out_offset, off);
    result.s = s;
    result.status_summary = bytes(p) + kDataStatusHeadSize;
    result.n_status = n_status;
    return result;
}

bool zrcp_flow_group_name_write(zgcp_packet_buf_t *buf, zrcp_raw_flow_encryption_info_t *info,
                                const char *name)
{
    // A null name is refused, not taken as a request to clear the field, and the earlier offset
    // stays in place on any failure.
    if (!buf || !info || !name)
        return false;
    const zgcp_raw_offset_t off = zgcp_store_string(buf, name);
    if (!off)
        return false;
    zgcp_raw_offset_store(info->flow_group_name, off);
    return true;
}

} // extern "C"
