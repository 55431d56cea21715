// Id ranges: the range-query message, normalising a wire range and merging ranges.
#include "zrcp_head.h"
#include "zrcp_internal.h"

using namespace zrcp;

namespace {

// Holds the wire form of id ranges, the query message built from them, and the arithmetic for
// clipping and joining them. On the wire {0, n} is the single id n, {n, 0} runs from n to the
// maximum, and {0, 0} is empty. The query functions need zrcp_query_range_init first and then
// append at the packet end. Merging turns these forms into plain first and last numbers, joins
// them, and converts the result back.
constexpr uint32_t kPad = 10;
constexpr uint32_t kCount = 11;
constexpr uint32_t kRanges = ZGCP_HEAD_SIZE + ZRCP_QUERY_RANGE_PREFIX_SIZE;
constexpr uint32_t kRangeSize = sizeof(zrcp_range_t);

// Host view of a range with an explicit open end, so that merging needs no special values.
struct Span {
    // Never 0 for a range that passed empty_or_reversed.
    uint32_t first;
    uint32_t last; // kOpen: up to the maximum
};
// One above the largest 16-bit id, so an open end compares greater than any real one.
constexpr uint32_t kOpen = 0x10000;

// {0, 0} and {7, 3} are rejected, while {0, 7} and {7, 0} are valid because a 0 on one side has
// its own meaning.
bool empty_or_reversed(zrcp_id_t from, zrcp_id_t to)
{
    return (from == 0 && to == 0) || (from != 0 && to != 0 && to < from);
}

// Callers must rule out empty and reversed ranges first. {0, 7} becomes 7 to 7, and {7, 0} becomes
// 7 to kOpen.
Span span_of(zrcp_id_t from, zrcp_id_t to)
{
    if (from == 0)
        return {to, to}; // a single id
    return {from, to == 0 ? kOpen : to};
}

void store_span(zrcp_util_range_t *range, Span s)
{
    range->from = static_cast<zrcp_id_t>(s.first);
    // An open end goes back to 0. A single id comes out as {7, 7} and not as {0, 7}; both name the
    // same id.
    range->to = s.last == kOpen ? 0 : static_cast<zrcp_id_t>(s.last);
}

} // namespace

// Ranges are addressed by casting packet bytes and stepping by this size, so padding would
// misplace all but the first.
static_assert(sizeof(zrcp_range_t) == 4);
static_assert(sizeof(zrcp_flow_class_info_t) == 4);

extern "C" {

zrcp_id_t zrcp_range_start(const zrcp_range_t *range)
{
    return range ? kvo_load_be16(range->_start) : 0;
}
zrcp_id_t zrcp_range_end(const zrcp_range_t *range)
{
    return range ? kvo_load_be16(range->_end) : 0;
}

// Stores the pair as given, with no check of order or of the special zero forms.
void zrcp_range_set(zrcp_range_t *range, zrcp_id_t start, zrcp_id_t end)
{
    if (!range)
        return;
    kvo_store_be16(range->_start, start);
    kvo_store_be16(range->_end, end);
}

zgcp_size_t zrcp_query_range_init(zgcp_packet_buf_t *buf)
{
    if (!zgcp_set_data_size(buf, ZRCP_QUERY_RANGE_PREFIX_SIZE))
        return 0;
    bytes(buf)[kPad] = 0;
    // The add calls compare the packet size with this count, so it must start at 0.
    bytes(buf)[kCount] = 0;
    return static_cast<zgcp_size_t>(kRanges);
}

bool zrcp_query_range_add_range(zgcp_packet_buf_t *buf, zrcp_id_t start, zrcp_id_t end)
{
    if (!buf || (start == 0 && end == 0))
        return false;
    const uint32_t size = packet_size(buf);
    if (size < kRanges)
        return false;
    uint8_t *p = bytes(buf);
    // Ranges are appended at the end: only while nothing else follows them.
    if (size != kRanges + kRangeSize * p[kCount] || p[kCount] >= ZRCP_QUERY_RANGE_MAX_RANGES)
        return false;
    if (!zgcp_increment_size(buf, kRangeSize))
        return false;
    // size still holds the length before the packet grew, which is where the new range begins.
    zrcp_range_set(reinterpret_cast<zrcp_range_t *>(p + size), start, end);
    ++p[kCount];
    return true;
}

bool zrcp_query_range_add_id(zgcp_packet_buf_t *buf, zrcp_id_t id)
{
    if (!buf || id == 0 || packet_size(buf) < kRanges)
        return false;
    uint8_t *p = bytes(buf);
    const unsigned count = p[kCount];
    // Extending is tried only when the ranges end exactly at the packet end; otherwise the append
    // below is reached and refuses too.
    if (count > 0 && packet_size(buf) == kRanges + kRangeSize * count) {
        auto *last = reinterpret_cast<zrcp_range_t *>(p + kRanges + kRangeSize * (count - 1));
        const zrcp_id_t s = zrcp_range_start(last);
        const zrcp_id_t e = zrcp_range_end(last);
        // An open range ({s, 0}) has no last id to extend.
        if (e != 0 && e == id - 1 && (s == 0 || s <= e)) {
            // {0, 5} plus id 6 becomes {5, 6}, since the single id has to turn into an explicit
            // start. Id 9 would not touch it and is appended as {0, 9}.
            zrcp_range_set(last, s == 0 ? e : s, id);
            return true;
        }
    }
    return zrcp_query_range_add_range(buf, 0, id);
}

unsigned zrcp_query_range_count(const zgcp_packet_t *packet)
{
    const uint32_t size = packet_size(packet);
    if (size < kRanges)
        return 0;
    const unsigned held = (size - kRanges) / kRangeSize;
    const unsigned count = bytes(packet)[kCount];
    // The smaller number wins, so an index below this count always lies within the packet.
    return count < held ? count : held;
}

const zrcp_range_t *zrcp_query_range_at_index(const zgcp_packet_t *packet, unsigned i)
{
    if (i >= zrcp_query_range_count(packet))
        return nullptr;
    return reinterpret_cast<const zrcp_range_t *>(bytes(packet) + kRanges + kRangeSize * i);
}

zgcp_status_t zrcp_query_range_validate(const zgcp_packet_t *packet)
{
    const uint32_t size = packet_size(packet);
    if (size < kRanges)
        return ZGCP_ERR_Size_packet_too_small;
    const uint32_t want = kRanges + kRangeSize * bytes(packet)[kCount];
    if (size < want)
        return ZGCP_ERR_Size_packet_too_small;
    // Unlike the media range query, this message must end exactly after its last range.
    if (size > want)
        return ZGCP_ERR_Size_packet_too_large;
    return ZGCP_Success;
}

// Returns how many ids the range covers within 1 to max_id. With max_id 64, {0, 5} gives {5, 5}
// and 1, {10, 80} and {10, 0} both give {10, 64} and 55, and {20, 10} or {70, 80} give {0, 0} and
// 0. out_range may be null when only the number matters.
unsigned zrcp_util_normalise_range(const zrcp_range_t *raw_range, zrcp_util_range_t *out_range,
                                   zrcp_id_t max_id)
{
    zrcp_util_range_t out{0, 0};
    unsigned n = 0;
    if (raw_range) {
        const uint32_t s = zrcp_range_start(raw_range);
        const uint32_t e = zrcp_range_end(raw_range);
        if (s == 0) {
            if (e != 0 && e <= max_id) {
                out = {static_cast<zrcp_id_t>(e), static_cast<zrcp_id_t>(e)};
                n = 1;
            }
        } else if (s <= max_id) {
            if (e == 0 || e > max_id) {
                out = {static_cast<zrcp_id_t>(s), max_id};
                n = max_id - s + 1;
            } else if (e >= s) {
                out = {static_cast<zrcp_id_t>(s), static_cast<zrcp_id_t>(e)};
                n = e - s + 1;
            }
        }
    }
    if (out_range)
        *out_range = out;
    return n;
}

// Returns false only for a null range or when a gap separates the two, and then leaves the range
// unchanged. An empty or reversed addition counts as merged without effect, and an empty or
// reversed current range is simply replaced.
bool zrcp_util_range_merge(zrcp_util_range_t *range, zrcp_id_t from, zrcp_id_t to)
{
    if (!range)
        return false;
    if (empty_or_reversed(from, to))
        return true;
    if (empty_or_reversed(range->from, range->to)) {
        *range = {from, to};
        return true;
    }
    Span cur = span_of(range->from, range->to);
    const Span add = span_of(from, to);
    if (add.first < cur.first) {
        // Touching counts: {1, 4} and {5, 7} are one range.
        if (add.last != kOpen && add.last + 1 < cur.first)
            return false;
        cur.first = add.first;
        // The end moves only outwards. An open addition has last equal to kOpen, so it passes this
        // test and makes the result open.
        if (cur.last != kOpen && add.last > cur.last)
            cur.last = add.last;
    } else {
        // {1, 4} with {6, 9} fails because 5 is less than 6, whereas {5, 9} passes and gives {1,
        // 9}. The 32-bit members keep the plus one from wrapping at id 65535.
        if (cur.last != kOpen && cur.last + 1 < add.first)
            return false;
        if (cur.last != kOpen && add.last > cur.last)
            cur.last = add.last;
    }
    store_span(range, cur);
    return true;
}

// Merges on a host copy and writes back only on success, so a refused merge leaves the wire range
// as it was.
bool zrcp_range_merge(zrcp_range_t *raw_range, zrcp_id_t from, zrcp_id_t to)
{
    if (!raw_range)
        return false;
    zrcp_util_range_t r{zrcp_range_start(raw_range), zrcp_range_end(raw_range)};
    if (!zrcp_util_range_merge(&r, from, to))
        return false;
    zrcp_range_set(raw_range, r.from, r.to);
    return true;
}

} // extern "C"
