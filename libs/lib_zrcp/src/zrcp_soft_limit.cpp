// The soft-limit message: limits a device applies to its channel counts and sample rate.
#include "zrcp_internal.h"
#include "zrcp_node.h"

using namespace zrcp;

namespace {

// The writer puts the data record at this fixed position; the reader follows the offset stored in
// the packet and does not rely on it.
constexpr size_t kData = offsetof(zrcp_soft_limit_overlay_t, data);
// Serves both as the size a packet must exceed before its data offset is read and as the lowest
// position that offset may name.
constexpr uint32_t kDataLowerBound = 14;

} // namespace

static_assert(sizeof(zrcp_soft_limit_overlay_t) == ZRCP_SOFT_LIMIT_SIZE);
static_assert(kData == 16 && sizeof(zrcp_soft_limit_data_t) == 16);

extern "C" {

zgcp_size_t zrcp_soft_limit_init(zgcp_packet_buf_t *buf, const zrcp_util_soft_limit_t *limits)
{
    if (!limits || !zgcp_set_msg_size(buf, ZRCP_SOFT_LIMIT_SIZE))
        return 0;
    auto *m = reinterpret_cast<zrcp_soft_limit_overlay_t *>(bytes(buf));
    // Clear everything behind the head first, so that bytes with no store below go out as zero,
    // not as leftovers of the buffer.
    std::memset(bytes(buf) + ZGCP_HEAD_SIZE, 0, ZRCP_SOFT_LIMIT_SIZE - ZGCP_HEAD_SIZE);
    zgcp_raw_offset_store(m->_data, zgcp_raw_offset_from_host(kData));
    // Bits outside the known fields are dropped on writing; the reader passes received bits on
    // unmasked.
    kvo_store_be32(m->data._has_field, limits->has_field & ZRCP_SOFTLIMIT_FIELDS_ALL);
    kvo_store_be32(m->data._limited, limits->is_limited & ZRCP_SOFTLIMIT_FIELDS_ALL);
    kvo_store_be16(m->data._ntxchan, limits->tx_chan);
    kvo_store_be16(m->data._nrxchan, limits->rx_chan);
    kvo_store_be32(m->data._sample_rate, limits->sample_rate);
    return ZRCP_SOFT_LIMIT_SIZE;
}

bool zrcp_soft_limits_from_packet(const zgcp_packet_t *packet, zrcp_util_soft_limit_t *limits)
{
    // The size is tested before the offset field is loaded. On this or the next failure the
    // caller's limits stay untouched.
    if (!limits || packet_size(packet) <= kDataLowerBound)
        return false;
    const zgcp_raw_offset_t off =
        zgcp_raw_offset_load(bytes(packet) + offsetof(zrcp_soft_limit_overlay_t, _data));
    const auto *d = static_cast<const zrcp_soft_limit_data_t *>(zgcp_offset_resolve(
        packet, off, kDataLowerBound, ZGCP_OFFSET_ALIGN_DWORD, sizeof(zrcp_soft_limit_data_t)));
    if (!d)
        return false;
    limits->has_field = kvo_load_be32(d->_has_field);
    limits->is_limited = kvo_load_be32(d->_limited);
    // A value whose has_field bit is clear is reported as 0, whatever its wire bytes hold.
    limits->tx_chan = (limits->has_field & ZRCP_SOFTLIMIT_FIELD_TX_CHANNELS) ? kvo_load_be16(d->_ntxchan) : 0;
    limits->rx_chan = (limits->has_field & ZRCP_SOFTLIMIT_FIELD_RX_CHANNELS) ? kvo_load_be16(d->_nrxchan) : 0;
    limits->sample_rate =
        (limits->has_field & ZRCP_SOFTLIMIT_FIELD_SAMPLE_RATE) ? kvo_load_be32(d->_sample_rate) : 0;
    return true;
}

} // extern "C"
