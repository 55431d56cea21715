// Per-media-type resource counts of the router query: an array of 40-byte segments.
#include "zrcp_head.h"
#include "zrcp_internal.h"
#include "zrcp_media_resource.h"

using namespace zrcp;

namespace {

// Writes and reads records that pair a current number with a limit, one record per media type. A
// writer allocates the array, hands the first record to the fill function and passes each pointer
// it returns to the next call. A reader gets the first record from the router query response or
// from an offset, then follows `next` in the same manner. Nothing is kept between calls: the
// record pointer is the whole state of the walk.
static_assert(sizeof(zrcp_raw_resource_counts_t) == ZRCP_RESOURCE_COUNTS_SIZE);

// A segment's _size counts 16-bit words, so the byte sizes are halved: 40 bytes make 20 words.
// Writing demands the full size, while reading accepts the minimum.
constexpr unsigned kMinWords = ZRCP_RESOURCE_COUNTS_MIN_SIZE / 2;
constexpr unsigned kFullWords = ZRCP_RESOURCE_COUNTS_SIZE / 2;
constexpr uint32_t kMediaResources = 44; // offset field of the router query response
constexpr zgcp_version_t kFirstVersionWithMedia = ZRCP_VERSION_2_8_2;

// Shares its signature with limit_of, so that read_seven takes one or the other to choose which
// half of the pairs it loads.
uint16_t n_of(const zrcp_raw_resource_count_t &c)
{
    return kvo_load_be16(c.n);
}
uint16_t limit_of(const zrcp_raw_resource_count_t &c)
{
    return kvo_load_be16(c.limit);
}

// The seven counts every segment carries; the format options are read separately.
void read_seven(const zrcp_raw_resource_counts_t *c, zrcp_util_resource_counts_t *out,
                uint16_t (*get)(const zrcp_raw_resource_count_t &))
{
    *out = zrcp_util_resource_counts_t{};
    out->nintf = get(c->nintf);
    out->tx.nchan = get(c->txchan);
    out->rx.nchan = get(c->rxchan);
    out->tx.nflow = get(c->txflow);
    out->rx.nflow = get(c->rxflow);
    out->tx.nslots = get(c->txflow_slots);
    out->rx.nslots = get(c->rxflow_slots);
}

// `field` selects the half of each pair to store and the other half is left alone, so current
// numbers and limits can be written by separate calls.
void write_seven(zrcp_raw_resource_counts_t *c, const zrcp_util_resource_counts_t *in,
                 uint8_t (zrcp_raw_resource_count_t::*field)[2])
{
    kvo_store_be16(c->nintf.*field, in->nintf);
    kvo_store_be16(c->txchan.*field, in->tx.nchan);
    kvo_store_be16(c->rxchan.*field, in->rx.nchan);
    kvo_store_be16(c->txflow.*field, in->tx.nflow);
    kvo_store_be16(c->rxflow.*field, in->rx.nflow);
    kvo_store_be16(c->txflow_slots.*field, in->tx.nslots);
    kvo_store_be16(c->rxflow_slots.*field, in->rx.nslots);
}

} // namespace

extern "C" {

zrcp_raw_resource_counts_t *zrcp_resource_counts_alloc(zgcp_packet_buf_t *buf, zgcp_raw_offset_t *offset_p,
                                                       unsigned n_media)
{
    return reinterpret_cast<zrcp_raw_resource_counts_t *>(zgcp_extensible_data_allocate_array(
        buf, ZRCP_RESOURCE_COUNTS_SIZE, n_media, ZGCP_OFFSET_ALIGN_WORD, offset_p));
}

zrcp_raw_resource_counts_t *zrcp_resource_counts_fill(zrcp_raw_resource_counts_t *counts,
                                                      zrcp_media_type_t media_type,
                                                      const zrcp_util_resource_counts_t *curr,
                                                      const zrcp_util_resource_counts_t *limits)
{
    // The full size is required before anything is stored, because the format options are written
    // without a further check.
    if (!counts || counts->head._size < kFullWords)
        return nullptr;
    kvo_store_be16(counts->media_type, media_type);
    if (curr)
        write_seven(counts, curr, &zrcp_raw_resource_count_t::n);
    // Format options are written as limits only; their current numbers are not touched here.
    if (limits) {
        write_seven(counts, limits, &zrcp_raw_resource_count_t::limit);
        kvo_store_be16(counts->txformat_options.limit, limits->tx.nformat_options);
        kvo_store_be16(counts->rxformat_options.limit, limits->rx.nformat_options);
    }
    // Null marks the end of the array, or a following segment too short to fill, so a caller can
    // loop until it gets null.
    zgcp_extensible_data_t *next = zgcp_extensible_data_next_segment(&counts->head);
    return next && next->_size >= kFullWords ? reinterpret_cast<zrcp_raw_resource_counts_t *>(next) : nullptr;
}

const zrcp_raw_resource_counts_t *zrcp_resource_counts_get(const zgcp_packet_t *packet,
                                                           zgcp_raw_offset_t offset)
{
    return reinterpret_cast<const zrcp_raw_resource_counts_t *>(zgcp_extensible_data_resolve(
        packet, offset, 0, ZGCP_OFFSET_ALIGN_WORD, ZRCP_RESOURCE_COUNTS_MIN_SIZE));
}

const zrcp_raw_resource_counts_t *zrcp_node_query_media_resources(const zgcp_packet_t *packet)
{
    // The two-byte offset at 44 needs a packet of at least 46 bytes, and a response of an earlier
    // version is treated as having no such field.
    if (packet_size(packet) < kMediaResources + 2 || zgcp_pkt_version(packet) < kFirstVersionWithMedia)
        return nullptr;
    const zgcp_raw_offset_t off = zgcp_raw_offset_load(bytes(packet) + kMediaResources);
    return off ? zrcp_resource_counts_get(packet, off) : nullptr;
}

zrcp_media_type_t zrcp_resource_counts_read(const zrcp_raw_resource_counts_t *counts,
                                            const zrcp_raw_resource_counts_t **next,
                                            zrcp_util_resource_counts_t *curr,
                                            zrcp_util_resource_counts_t *limit)
{
    if (next)
        *next = nullptr;
    // Every segment of the array is held to the same minimum, not only the first one.
    if (!counts || counts->head._size < kMinWords)
        return 0;
    // Set before the type is looked at: a segment of type 0 returns 0 and leaves `curr` and
    // `limit` untouched, yet `*next` may already point to its successor.
    if (next) {
        const zgcp_extensible_data_t *n = zgcp_extensible_data_next_segment(&counts->head);
        *next =
            n && n->_size >= kMinWords ? reinterpret_cast<const zrcp_raw_resource_counts_t *>(n) : nullptr;
    }
    const zrcp_media_type_t type = kvo_load_be16(counts->media_type);
    if (type == 0)
        return 0;
    if (curr)
        read_seven(counts, curr, n_of);
    if (limit) {
        read_seven(counts, limit, limit_of);
        // A segment shorter than 20 words ends before these can be relied on, so they keep the 0
        // that read_seven gave them.
        if (counts->head._size >= kFullWords) {
            limit->tx.nformat_options = limit_of(counts->txformat_options);
            limit->rx.nformat_options = limit_of(counts->rxformat_options);
        }
    }
    return type;
}

} // extern "C"
