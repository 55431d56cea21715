// Media flow readers: splitting a received flow record into its segments and reading their
// fields, each only when its segment covers it.
#include <algorithm>
#include <cstring>

#include "zrcp_media_flow.h"
#include "zrcp_internal.h"

using namespace zrcp;

namespace {

// Length of the Segs array, so any limit passed to collect has to stay at or below it. It also
// bounds how far the transmit reader looks for optional segments.
constexpr unsigned kMaxFlowSegments = 12;
// Segments are told apart by position: 0 is the resource, 1 the flow data, 2 the addresses, 3 the
// transmit map. Audio transmit flows add a fifth at index 4; receive flows stop after the
// addresses.
constexpr unsigned kTxSegments = 4;
constexpr unsigned kTxAudioSegments = 5;
constexpr unsigned kRxSegments = 3;
// Segment sizes are counted in 16-bit words, hence the division by two before comparing with
// _size.
constexpr unsigned kHdcpWords = sizeof(zrcp_raw_hdcp_data_t) / 2;
// A segment needs two words before the ident at byte 2 may be read.
constexpr unsigned kTypedMinWords = 2;
// Leaves one byte of the caller's buffer for the terminator.
constexpr size_t kGroupNameMax = TARVO_SECURE_FLOW_GROUP_NAME_LENGTH - 1;
constexpr size_t kEncryptionInfoSize = sizeof(zrcp_raw_flow_encryption_info_t);
constexpr size_t kDataStatusHeadSize = sizeof(zrcp_raw_data_status_t);

using Segs = const zgcp_extensible_data_t *[kMaxFlowSegments];

// A null record yields 0 segments, which the readers below report as KVO_ERR_INVALIDDATA rather
// than as a bad parameter.
unsigned collect(const zrcp_raw_resource_t *record, Segs &segs, unsigned max)
{
    return record ? zgcp_extensible_data_get_segments(seg(record), segs, max) : 0;
}

// A segment the record did not carry becomes a null pointer. The cast checks nothing about the
// segment's length, so code that reads a field still has to check that the segment reaches that
// far.
template <class T>
T *at(const Segs &segs, unsigned n, unsigned i)
{
    return i < n ? reinterpret_cast<T *>(mut(segs[i])) : nullptr;
}

zrcp_media_type_t media_type_of(const zrcp_raw_resource_t *record)
{
    return field16(seg(record), offsetof(zrcp_raw_resource_t, ident.mtype));
}

// A group name behind the offset at word `word` of a flow data segment.
bool group_name_at(const zgcp_extensible_data_t *data, unsigned word, const zgcp_packet_t *packet,
                   tarvo_secure_flow_group_name_t name)
{
    // Word `word` exists only from a size of word + 1 on: reading word 8 needs _size 9 or more. A
    // shorter segment simply has no group name.
    if (!data || !packet || !name || data->_size <= word)
        return false;
    // The word index becomes a byte position by doubling. The target must hold a whole encryption
    // info record, because the name reader takes its string offset from inside it.
    const zgcp_extensible_data_t *info = zgcp_extensible_data_resolve(
        packet, field_offset(data, 2 * size_t{word}), 0, ZGCP_OFFSET_ALIGN_WORD, kEncryptionInfoSize);
    return info && zrcp_flow_group_name_read(
                       packet, reinterpret_cast<const zrcp_raw_flow_encryption_info_t *>(info), name);
}

} // namespace

extern "C" {

// Splits a transmit flow by position. A short record is still a success: with two segments, the
// resource and flow data are set while the address and map pointers stay null, so callers test
// each pointer. The output is cleared before the record is looked at, so a failure leaves no stale
// pointers.
kvo_error_t zrcp_tx_media_flow_get_data(const zrcp_raw_resource_t *flow_ptr,
                                        zrcp_tx_media_flow_segments_t *flow)
{
    if (!flow)
        return KVO_ERR_INVALIDPARAMETER;
    *flow = zrcp_tx_media_flow_segments_t{};
    Segs segs = {};
    const unsigned n = collect(flow_ptr, segs, kTxSegments);
    if (n == 0)
        return KVO_ERR_INVALIDDATA;
    *flow = zrcp_tx_media_flow_segments_t{
        at<zrcp_raw_resource_t>(segs, n, 0), at<zrcp_raw_tx_flow_data_t>(segs, n, 1),
        at<zrcp_raw_addr_data_t>(segs, n, 2), at<zrcp_raw_txmap_data_t>(segs, n, 3)};
    return KVO_SUCCESS;
}

// Takes the fifth segment as audio data without looking at the media type, so the caller must
// already know that this is an audio flow. zrcp_util_get_tx_media_flow_segments makes that check
// itself.
kvo_error_t zrcp_tx_flow_audio_get_data(const zrcp_raw_resource_t *flow_ptr,
                                        zrcp_tx_flow_audio_segments_t *flow)
{
    if (!flow)
        return KVO_ERR_INVALIDPARAMETER;
    *flow = zrcp_tx_flow_audio_segments_t{};
    Segs segs = {};
    const unsigned n = collect(flow_ptr, segs, kTxAudioSegments);
    if (n == 0)
        return KVO_ERR_INVALIDDATA;
    *flow = zrcp_tx_flow_audio_segments_t{
        at<zrcp_raw_resource_t>(segs, n, 0), at<zrcp_raw_tx_flow_data_t>(segs, n, 1),
        at<zrcp_raw_addr_data_t>(segs, n, 2), at<zrcp_raw_txmap_data_t>(segs, n, 3),
        at<zrcp_raw_tx_flow_audio_data_t>(segs, n, 4)};
    return KVO_SUCCESS;
}

kvo_error_t zrcp_rx_media_flow_get_data(const zrcp_raw_resource_t *flow_ptr,
                                        zrcp_rx_media_flow_segments_t *flow)
{
    if (!flow)
        return KVO_ERR_INVALIDPARAMETER;
    *flow = zrcp_rx_media_flow_segments_t{};
    Segs segs = {};
    const unsigned n = collect(flow_ptr, segs, kRxSegments);
    if (n == 0)
        return KVO_ERR_INVALIDDATA;
    *flow = zrcp_rx_media_flow_segments_t{at<zrcp_raw_resource_t>(segs, n, 0),
                                          at<zrcp_raw_rx_flow_data_t>(segs, n, 1),
                                          at<zrcp_raw_addr_data_t>(segs, n, 2)};
    return KVO_SUCCESS;
}

// Receive audio flows have no segment of their own, so the general reader fills the structure
// directly. This relies on both segment types being interchangeable.
kvo_error_t zrcp_rx_flow_audio_get_data(const zrcp_raw_resource_t *flow_ptr,
                                        zrcp_rx_flow_audio_segments_t *flow)
{
    return zrcp_rx_media_flow_get_data(flow_ptr, flow);
}

// Fills the view that the fpp, aes67, hdcp_token and group_name readers below work from. Unlike
// zrcp_tx_media_flow_get_data, a null flow is an invalid parameter here.
kvo_error_t zrcp_util_get_tx_media_flow_segments(const zrcp_raw_resource_t *flow,
                                                 zrcp_util_tx_media_flow_segments_t *info)
{
    if (!flow || !info)
        return KVO_ERR_INVALIDPARAMETER;
    *info = zrcp_util_tx_media_flow_segments_t{};
    Segs segs = {};
    const unsigned n = collect(flow, segs, kMaxFlowSegments);
    if (n == 0)
        return KVO_ERR_INVALIDDATA;
    info->media_type = media_type_of(flow);
    info->res = at<zrcp_raw_resource_t>(segs, n, 0);
    info->txdata = at<zrcp_raw_tx_flow_data_t>(segs, n, 1);
    info->addr = at<zrcp_raw_addr_data_t>(segs, n, 2);
    info->txmap = at<zrcp_raw_txmap_data_t>(segs, n, 3);
    // First index that may hold an optional segment: 4 in general, 5 for audio, where index 4 is
    // taken by the audio data.
    unsigned rest = kTxSegments;
    if (info->media_type == ZRCP_MEDIA_TYPE__AUDIO) {
        info->audio = at<zrcp_raw_tx_flow_audio_data_t>(segs, n, 4);
        rest = kTxAudioSegments;
    }
    const zgcp_extensible_data_t *hdcp = nullptr;
    // Optional segments are found by ident, not position. The size test comes first so that the
    // ident is inside the segment, and the last match wins because the loop runs on.
    for (unsigned i = rest; i < n; ++i) {
        if (segs[i]->_size >= kTypedMinWords && field16(segs[i], 2) == ZRCP_HDCP_SEGMENT_IDENT)
            hdcp = segs[i];
    }
    // The segment is handed out as a structure pointer, so its address must be a multiple of 4. A
    // match at an address ending in 6 leaves info->hdcp null, and the call still succeeds.
    if (hdcp && reinterpret_cast<uintptr_t>(hdcp) % 4 == 0)
        info->hdcp = reinterpret_cast<zrcp_raw_hdcp_data_t *>(mut(hdcp));
    return KVO_SUCCESS;
}

kvo_error_t zrcp_util_get_rx_media_flow_segments(const zrcp_raw_resource_t *flow,
                                                 zrcp_util_rx_media_flow_segments_t *info)
{
    if (!flow || !info)
        return KVO_ERR_INVALIDPARAMETER;
    *info = zrcp_util_rx_media_flow_segments_t{};
    // The positional reader does the split into a local view; info stays cleared if that fails.
    zrcp_rx_media_flow_segments_t view;
    const kvo_error_t err = zrcp_rx_media_flow_get_data(flow, &view);
    if (err != KVO_SUCCESS)
        return err;
    info->media_type = media_type_of(flow);
    info->res = view.res;
    info->rxdata = view.rxdata;
    info->addr = view.addr;
    return KVO_SUCCESS;
}

// 0 stands for no answer: a null view or a flow that is not audio.
tarvo_fpp_t zrcp_util_tx_media_flow__fpp(const zrcp_util_tx_media_flow_segments_t *info)
{
    if (!info || info->media_type != ZRCP_MEDIA_TYPE__AUDIO)
        return 0;
    return field16(seg(info->audio), offsetof(zrcp_raw_tx_flow_audio_data_t, fpp));
}

bool zrcp_util_tx_media_flow__aes67(const zrcp_util_tx_media_flow_segments_t *info,
                                    const zgcp_packet_t *packet, zrcp_util_aes67_flow_info_t *aes67_info)
{
    if (!info || info->media_type != ZRCP_MEDIA_TYPE__AUDIO || !info->txdata)
        return false;
    // The AES67 details lie behind an offset inside the flow data segment, which is why a missing
    // txdata ends the call before this point.
    const zgcp_raw_offset_t off =
        field_offset(seg(info->txdata), offsetof(zrcp_raw_tx_flow_data_t, flow_class.info));
    return zrcp_aes67_flow_info_read(packet, off, aes67_info);
}

uint32_t zrcp_util_tx_media_flow__hdcp_token(const zrcp_util_tx_media_flow_segments_t *info)
{
    // The segment search asked for just two words, enough for the ident. The token needs the whole
    // structure, so the size is checked again here, and a shorter segment gives 0.
    if (!info || info->media_type != ZRCP_MEDIA_TYPE__VIDEO || !info->hdcp ||
        info->hdcp->head._head._size < kHdcpWords)
        return 0;
    return field32(seg(info->hdcp), offsetof(zrcp_raw_hdcp_data_t, hdcp_token));
}

bool zrcp_util_tx_media_flow__group_name(const zrcp_util_tx_media_flow_segments_t *info,
                                         const zgcp_packet_t *packet, tarvo_secure_flow_group_name_t name)
{
    // This constant is already a word index, while the receive side below derives its own from a
    // byte offset and halves it.
    return info &&
           group_name_at(seg(info->txdata), ZRCP3_TX_FLOW_STATUS_OFFSET_ENCRYPTION_INFO, packet, name);
}

bool zrcp_util_rx_media_flow__group_name(const zrcp_util_rx_media_flow_segments_t *info,
                                         const zgcp_packet_t *packet, tarvo_secure_flow_group_name_t name)
{
    return info && group_name_at(seg(info->rxdata), offsetof(zrcp_raw_rx_flow_data_t, encryption_info) / 2,
                                 packet, name);
}

// Copies the name out of the packet and terminates it. name needs room for
// TARVO_SECURE_FLOW_GROUP_NAME_LENGTH bytes and is left untouched when false is returned.
bool zrcp_flow_group_name_read(const zgcp_packet_t *packet, const zrcp_raw_flow_encryption_info_t *info,
                               tarvo_secure_flow_group_name_t name)
{
    if (!packet || !info || !name)
        return false;
    uint32_t len = 0;
    const char *text = zgcp_get_string(
        packet, field_offset(seg(info), offsetof(zrcp_raw_flow_encryption_info_t, flow_group_name)), 0, 0,
        &len);
    if (!text)
        return false;
    // A longer text is cut to kGroupNameMax bytes, which puts the terminator at the buffer's last
    // position at the latest.
    const size_t n = std::min<size_t>(len, kGroupNameMax);
    std::memcpy(name, text, n);
    name[n] = '\0';
    return true;
}

const zrcp_sockaddr_t *zrcp_addr_data_get_addr(const zrcp_raw_addr_data_t *addrs, const zgcp_packet_t *packet,
                                               unsigned index)
{
    const zgcp_extensible_data_t *d = seg(addrs);
    // The index has to pass both the fixed interface limit and the count stated in the segment
    // itself; with n_addr 1, index 1 gives null.
    if (!addrs || !packet || index >= ZRCP_MEDIA_FLOW_MAX_INTF ||
        index >= field8(d, offsetof(zrcp_raw_addr_data_t, n_addr)))
        return nullptr;
    // Address offsets are two bytes apart, so index 1 is read 2 bytes after the start of addr.
    return zrcp_sockaddr_resolve(
        packet, field_offset(d, offsetof(zrcp_raw_addr_data_t, addr) + 2 * size_t{index}), 0);
}

// Guarantees the fixed head alone. The summary values sit behind a further offset, which
// zrcp_raw_data_status__summary resolves and checks.
const zrcp_raw_data_status_t *zrcp_raw_data_status_get(const zgcp_packet_t *packet, zgcp_raw_offset_t offset)
{
    return reinterpret_cast<const zrcp_raw_data_status_t *>(
        zgcp_extensible_data_resolve(packet, offset, 0, ZGCP_OFFSET_ALIGN_WORD, kDataStatusHeadSize));
}

unsigned zrcp_raw_data_status__summary(const zgcp_packet_t *packet, const zrcp_raw_data_status_t *s,
                                       zrcp_data_status_t *summary_array, unsigned n)
{
    const zgcp_extensible_data_t *d = seg(s);
    if (!packet || !s || !summary_array || !segment_covers(d, 0, kDataStatusHeadSize))
        return 0;
    const unsigned n_intf = s->n_intf;
    if (n_intf == 0)
        return 0;
    // The full array of n_intf values must lie in the packet, even if the caller has room for
    // fewer. With n_intf 3 and n 2, 6 bytes are required, two values are copied and 2 is returned.
    const void *values =
        zgcp_offset_resolve(packet, field_offset(d, offsetof(zrcp_raw_data_status_t, status_summary)), 0,
                            ZGCP_OFFSET_ALIGN_WORD, 2 * size_t{n_intf});
    if (!values)
        return 0;
    const unsigned count = std::min(n_intf, n);
    // The values are big-endian in the packet and are converted one by one.
    for (unsigned i = 0; i < count; ++i)
        summary_array[i] = kvo_load_be16(bytes(values) + 2 * size_t{i});
    return count;
}

} // extern "C"
