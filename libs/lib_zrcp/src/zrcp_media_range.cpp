// Media id-range query: a long head, then {media type, start, end} ranges of 6 bytes.
#include <algorithm>
#include <cstring>

#include "zrcp_internal.h"
#include "zrcp_media_resource.h"

using namespace zrcp;

namespace {

// Builds and reads a query whose whole state is in the packet: a count byte in the fixed head and
// a run of ranges behind it. zrcp_media_query_range_init must run first, since the add calls
// refuse a packet shorter than that head. Adding an id tries to lengthen the last range and
// otherwise appends a new one. Indexed reads go through a clamped count, while
// zrcp_media_query_range_validate reports whether the packet is long enough for the count it
// states.
static_assert(sizeof(zrcp_media_range_t) == ZRCP_MEDIA_RANGE_SIZE);

constexpr uint32_t kCount = 17;
constexpr uint32_t kRanges = ZRCP_MEDIA_QUERY_RANGE_HEAD_SIZE;
// The count is stored in one byte, so a 256th range would wrap it to 0.
constexpr unsigned kMaxRanges = 255;

uint32_t ranges_end(unsigned count)
{
    return kRanges + ZRCP_MEDIA_RANGE_SIZE * count;
}

} // namespace

extern "C" {

zgcp_size_t zrcp_media_query_range_init(zgcp_packet_buf_t *buf)
{
    if (!buf || !zgcp_set_msg_size(buf, kRanges))
        return 0;
    std::memset(bytes(buf) + ZGCP_HEAD_SIZE, 0, kRanges - ZGCP_HEAD_SIZE);
    return kRanges;
}

bool zrcp_media_query_range_add_range(zgcp_packet_buf_t *buf, zrcp_media_type_t media, zrcp_id_t start,
                                      zrcp_id_t end)
{
    if (!buf || (start == 0 && end == 0))
        return false;
    uint8_t *p = bytes(buf);
    const uint32_t size = zgcp_pkt_buf_pkt_size(buf);
    if (size < kRanges)
        return false;
    const unsigned count = p[kCount];
    // Ranges are the last thing in the packet; anything behind them would be overwritten.
    if (count >= kMaxRanges || size != ranges_end(count))
        return false;
    if (!zgcp_increment_size(buf, ZRCP_MEDIA_RANGE_SIZE))
        return false;
    // size was taken before the packet grew, so it is the position of the new range. The count
    // goes up only once the growth has succeeded.
    auto *range = reinterpret_cast<zrcp_media_range_t *>(p + size);
    kvo_store_be16(range->media, media);
    zrcp_range_set(&range->range, start, end);
    p[kCount] = static_cast<uint8_t>(count + 1);
    return true;
}

bool zrcp_media_query_range_add_id(zgcp_packet_buf_t *buf, zrcp_media_type_t media, zrcp_id_t id)
{
    if (!buf || id == 0)
        return false;
    uint8_t *p = bytes(buf);
    const uint32_t size = zgcp_pkt_buf_pkt_size(buf);
    const unsigned count = size >= kRanges ? p[kCount] : 0;
    // An end of 0 means "to the maximum": id 1 never extends such a range.
    if (count > 0 && id > 1 && size >= ranges_end(count)) {
        // The last range is widened in place, so bytes behind it do no harm here. {0, 5} plus id 6
        // becomes {5, 6}, and id 7 then makes it {5, 7}.
        auto *last = reinterpret_cast<zrcp_media_range_t *>(p + ranges_end(count - 1));
        if (kvo_load_be16(last->media) == media && zrcp_range_end(&last->range) == id - 1) {
            const zrcp_id_t start = zrcp_range_start(&last->range);
            zrcp_range_set(&last->range, start ? start : static_cast<zrcp_id_t>(id - 1), id);
            return true;
        }
    }
    return zrcp_media_query_range_add_range(buf, media, 0, id);
}

unsigned zrcp_media_query_range_count(const zgcp_packet_t *packet)
{
    const uint32_t size = packet_size(packet);
    if (size < kRanges)
        return 0;
    // A count byte of 10 with 20 bytes behind the head gives 3, because a partial range is not
    // counted.
    return std::min<unsigned>(bytes(packet)[kCount], (size - kRanges) / ZRCP_MEDIA_RANGE_SIZE);
}

const zrcp_media_range_t *zrcp_media_query_range_at_index(const zgcp_packet_t *packet, unsigned i)
{
    if (i >= zrcp_media_query_range_count(packet))
        return nullptr;
    return reinterpret_cast<const zrcp_media_range_t *>(bytes(packet) + ranges_end(i));
}

zrcp_media_type_t zrcp_media_range_media(const zrcp_media_range_t *range)
{
    return range ? kvo_load_be16(range->media) : 0;
}

// Extra bytes behind the ranges are accepted; only a packet too short for its count fails.
zgcp_status_t zrcp_media_query_range_validate(const zgcp_packet_t *packet)
{
    const uint32_t size = packet_size(packet);
    if (size < kRanges || size < ranges_end(bytes(packet)[kCount]))
        return ZGCP_ERR_Size_packet_too_small;
    return ZGCP_Success;
}

} // extern "C"
