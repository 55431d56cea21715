// Extensible data: segments that carry their own length, grouped into blocks and chains.
#include <algorithm>

#include "zgcp_body.h"
#include "zgcp_internal.h"

using namespace zgcp;

namespace {

// Builds and reads segments made of 16-bit words, whose two-byte head gives the segment's length
// (`_size`) and the reach of its block from that same head (`_block`), both in words. Readers
// enter through `zgcp_extensible_data_resolve`, which checks both lengths against the packet, and
// then step with `zgcp_extensible_data_next_segment`, which trusts that check. Writers append to a
// packet buffer and fill in the heads so that the same walk finds the segments again. A segment
// ends the walk when its `_block` is zero or reaches no further than its own `_size`.
constexpr unsigned kMaxWords = ZGCP_EXTENSIBLE_DATA_MAX_BYTES / 2;
// Links are caller memory; a description with more links than this is taken as malformed
// (a cycle of empty links would otherwise never end).
constexpr unsigned kMaxLinks = 64;

// Word 0 is the segment's own head, so payload starts at word 1. The const is cast away here so
// that readers and writers share one helper; no bound is checked, callers do that first.
uint8_t *at_word(const zgcp_extensible_data_t *d, unsigned words)
{
    return const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>(d)) + 2 * words;
}

// Words a segment and its block reach from its start; a reader must cover all of them.
unsigned extent_words(const zgcp_extensible_data_t *d)
{
    // A zero `_block` means that the segment stands alone, so its own size counts. With `_size` 4
    // and `_block` 10 the result is 10; a malformed `_block` of 2 still gives 4, so the larger
    // claim is what gets checked against the packet.
    return std::max<unsigned>(d->_size, d->_block ? d->_block : d->_size);
}

} // namespace

// Word arithmetic counts the head as exactly one word; a larger struct would shift the payload and
// the segments that follow.
static_assert(sizeof(zgcp_extensible_data_t) == 2);

extern "C" {

// Returns the word in host order. An index outside the segment gives 0, which a caller can't tell
// from a stored zero. The bound is the segment's own `_size`, so the segment must already be known
// to lie inside readable memory.
uint16_t zgcp_extensible_data_value(const zgcp_extensible_data_t *d, unsigned i)
{
    if (!d || i >= d->_size)
        return 0;
    return kvo_load_be16(at_word(d, i));
}

unsigned zgcp_extensible_data_size_words(const zgcp_extensible_data_t *d)
{
    return d ? d->_size : 0;
}
unsigned zgcp_extensible_data_block_words(const zgcp_extensible_data_t *d)
{
    return d ? d->_block : 0;
}

const zgcp_extensible_data_t *zgcp_extensible_data_resolve(const zgcp_packet_t *packet,
                                                           zgcp_raw_offset_t offset, uint32_t lower_bound,
                                                           zgcp_offset_align_t alignment, size_t min_size)
{
    // The first resolve asks for two bytes, enough to read the head. Only then are the lengths in
    // that head known and compared with `room`, the bytes left in the packet.
    size_t room = 0;
    const void *p = zgcp_offset_resolve_sized(packet, offset, lower_bound, 0, alignment, 2, &room);
    if (!p)
        return nullptr;
    const auto *d = static_cast<const zgcp_extensible_data_t *>(p);
    // `min_size` applies to this segment alone, while the room must hold the whole block. With
    // `_size` 4, `_block` 10 and `min_size` 8 the segment is long enough, but 20 bytes must remain
    // in the packet.
    if (size_t{d->_size} * 2 < min_size || size_t{extent_words(d)} * 2 > room)
        return nullptr;
    return d;
}

// Steps to the following segment of the block, or gives null at the end and on inconsistent
// lengths. The block of `d` must already lie in readable memory, as the resolve function ensures,
// because no packet is at hand here.
zgcp_extensible_data_t *zgcp_extensible_data_next_segment(const zgcp_extensible_data_t *d)
{
    if (!d)
        return nullptr;
    const unsigned s = d->_size;
    const unsigned b = d->_block;
    // At least one word must remain after this segment before the next head may be read. This also
    // ends a block normally, when `_block` is zero or equals `_size`.
    if (s == 0 || b < s + 1)
        return nullptr;
    auto *next = reinterpret_cast<zgcp_extensible_data_t *>(at_word(d, s));
    const unsigned s2 = next->_size;
    const unsigned b2 = next->_block;
    // A next segment of zero words would stop the walk from advancing, and one that runs beyond
    // this block would lead outside the checked memory.
    if (s2 == 0 || b < s + s2)
        return nullptr;
    // Zero marks the last segment of a chain, as `zgcp_extensible_data_allocate_chain` writes it.
    if (b2 == 0)
        return next;
    // The next block must cover its own segment and end within this one. From `_size` 3 and
    // `_block` 9, a next `_block` of 6 fits since 3 + 6 = 9, while 7 is refused. This keeps later
    // steps inside the first block.
    if (b2 < s2 || b < s + b2)
        return nullptr;
    return next;
}

unsigned zgcp_extensible_data_get_segments(const zgcp_extensible_data_t *head,
                                           const zgcp_extensible_data_t **segments, unsigned max_segments)
{
    if (!head || !segments || max_segments == 0)
        return 0;
    // Each step moves at least one word on and stays inside the first segment's block, so the
    // walk ends within that block's length.
    unsigned n = 0;
    // The head is stored without a look at its lengths, so a non-null head counts as one segment
    // even when it is empty. A result equal to `max_segments` may mean that further segments were
    // left out.
    for (const zgcp_extensible_data_t *d = head; d && n < max_segments;
         d = zgcp_extensible_data_next_segment(d))
        segments[n++] = d;
    return n;
}

kvo_error_t zgcp_extensible_data__get_seg_info(const zgcp_extensible_data_t *data,
                                               zgcp_typed_segment_info_t *info)
{
    if (!data || !info)
        return KVO_ERR_INVALIDPARAMETER;
    // The identifier is word 1, so a typed segment has at least two words. Without this check a
    // short segment would report identifier 0 as if it had been read.
    if (data->_size < 2)
        return KVO_ERR_INVALIDDATA;
    info->size = size_t{data->_size} * 2;
    info->ident = zgcp_extensible_data_value(data, 1);
    return KVO_SUCCESS;
}

const void *zgcp_extensible_data_offset_array_index(const zgcp_extensible_data_t *d, unsigned word,
                                                    const zgcp_packet_t *packet, unsigned index,
                                                    zgcp_offset_align_t alignment)
{
    if (!d || !packet || word >= d->_size)
        return nullptr;
    size_t room = 0;
    // The value getter returns host order but the resolver takes packet order, hence the
    // conversion back with `raw`. Two bytes are required so that the array's count can be read.
    const void *p = zgcp_offset_resolve_sized(packet, raw(zgcp_extensible_data_value(d, word)), 0, 0,
                                              alignment, 2, &room);
    if (!p)
        return nullptr;
    const auto *array = static_cast<const zgcp_offset_array_t *>(p);
    // The index must be within the stated count, and its slot must also lie in the packet, since
    // the count itself is packet data. Index 2 needs 2 + 2 * 3 = 8 bytes of room.
    if (index >= array->_count || 2 + 2 * (size_t{index} + 1) > room)
        return nullptr;
    // A minimum size of 0 means that the target's start is checked but not its length; the caller
    // must bound what it reads there.
    return zgcp_offset_resolve(packet, zgcp_offset_array_get_element(array, index), 0, alignment, 0);
}

const zgcp_extensible_data_t *
zgcp_offset_array_resolve_extensible_element(const zgcp_packet_t *packet, const zgcp_offset_array_t *array,
                                             unsigned n, zgcp_offset_align_t alignment, size_t min_size)
{
    const zgcp_raw_offset_t off = zgcp_offset_array_get_element(array, n);
    // A zero slot, such as one reserved but not yet filled, holds no element.
    if (!off)
        return nullptr;
    return zgcp_extensible_data_resolve(packet, off, 0, alignment, min_size);
}

// Gets or creates: a non-zero offset at `offset_p` returns the segment already there, so a
// repeated call appends nothing. The unnamed parameter is ignored.
zgcp_extensible_data_t *zgcp_extensible_data_allocate_get(zgcp_packet_buf_t *buf, size_t bytes, uint32_t,
                                                          zgcp_offset_align_t alignment,
                                                          zgcp_raw_offset_t *offset_p)
{
    if (!buf || !offset_p)
        return nullptr;
    const zgcp_raw_offset_t existing = load_raw(offset_p);
    if (existing) {
        const zgcp_extensible_data_t *d =
            zgcp_extensible_data_resolve(packet_of(buf), existing, 0, alignment, 0);
        // An existing segment can't grow in place, because other data may follow it, so one that
        // is too short is refused and left unchanged.
        if (!d || d->_size < bytes / 2)
            return nullptr;
        return const_cast<zgcp_extensible_data_t *>(d);
    }
    if (bytes < 2 || bytes > ZGCP_EXTENSIBLE_DATA_MAX_BYTES)
        return nullptr;
    void *p = nullptr;
    const zgcp_raw_offset_t off = zgcp_offset_allocate(buf, bytes, alignment, &p);
    if (!off)
        return nullptr;
    auto *d = static_cast<zgcp_extensible_data_t *>(p);
    // `_block` stays zero from the cleared allocation, which makes this a lone segment.
    d->_size = static_cast<uint8_t>(bytes / 2);
    store_raw(offset_p, off);
    return d;
}

// Lays out a segment behind `parent` from what is left of the parent's block. The position of
// `segment` isn't checked; the caller must pass the address right after the parent. With a parent
// of `_size` 4 and `_block` 10, a 6-byte segment gets `_size` 3 and `_block` 6.
kvo_error_t zgcp_extensible_data_init_sub_segment(zgcp_extensible_data_t *segment,
                                                  const zgcp_extensible_data_t *parent, size_t segment_size)
{
    if (!segment || !parent || segment_size < 2 || segment_size > ZGCP_EXTENSIBLE_DATA_MAX_BYTES)
        return KVO_ERR_INVALIDPARAMETER;
    if (parent->_block == 0)
        return KVO_ERR_INVALIDDATA;
    if (parent->_block < parent->_size + segment_size / 2)
        return KVO_ERR_NOMEMORY;
    segment->_size = static_cast<uint8_t>(segment_size / 2);
    segment->_block = static_cast<uint8_t>(parent->_block - parent->_size);
    return KVO_SUCCESS;
}

// Works in two passes: the description is checked and measured in full, then one allocation is
// made and the heads are written. A malformed description therefore leaves the buffer untouched.
// If `segment_heads` is given it must have room for as many pointers as there are segments
// described.
kvo_error_t zgcp_extensible_data_allocate_chain(zgcp_packet_buf_t *buf,
                                                const zgcp_extensible_data_segments_alloc_t *chain,
                                                zgcp_extensible_data_t **segment_heads,
                                                zgcp_raw_offset_t *offset_p)
{
    if (!buf || !chain || !offset_p)
        return KVO_ERR_INVALIDPARAMETER;

    struct Seg {
        unsigned words;
        uint16_t segtype;
    };
    Seg segs[ZGCP_EXTENSIBLE_DATA_MAX_SEGMENTS_PER_CHAIN];
    unsigned count = 0;
    size_t total = 0;
    zgcp_offset_align_t largest = ZGCP_OFFSET_ALIGN_WORD;
    unsigned links = 0;
    for (const auto *link = chain; link; link = link->next) {
        if (++links > kMaxLinks)
            return KVO_ERR_INVALIDPARAMETER;
        for (const auto &seg : link->seg) {
            // A zero size ends the entries of this link, but the walk goes on with the next link.
            if (seg.size == 0)
                break;
            if (count == ZGCP_EXTENSIBLE_DATA_MAX_SEGMENTS_PER_CHAIN)
                return KVO_ERR_MSGSIZE;
            if (static_cast<unsigned>(seg.align) > ZGCP_OFFSET_ALIGN_64 ||
                seg.size > ZGCP_EXTENSIBLE_DATA_MAX_BYTES)
                return KVO_ERR_INVALIDPARAMETER;
            const size_t mask = align_mask(seg.align);
            // The gap from alignment is counted in this segment's words, so the word counts add up
            // to the total. With 6 bytes so far, a mask of 7 and a size of 5, the total becomes 8
            // + 6 = 14 and the segment takes (14 - 6) / 2 = 4 words.
            const size_t before = total;
            // Segments are counted in words: an odd size takes its last word whole.
            total = ((total + mask) & ~mask) + (seg.size + 1) / 2 * 2;
            if (total > ZGCP_EXTENSIBLE_DATA_MAX_BYTES)
                return KVO_ERR_INVALIDPARAMETER;
            const unsigned words = static_cast<unsigned>((total - before) / 2);
            // A typed segment needs room for its identifier word.
            if (seg.segtype != 0 && (seg.size < 2 || words < 2))
                return KVO_ERR_INVALIDPARAMETER;
            segs[count++] = Seg{words, seg.segtype};
            largest = std::max(largest, seg.align);
        }
    }
    if (count == 0)
        return KVO_ERR_INVALIDPARAMETER;

    void *p = nullptr;
    const zgcp_raw_offset_t off = zgcp_offset_allocate(buf, total, largest, &p);
    if (!off)
        return KVO_ERR_NOMEMORY;
    auto *d = static_cast<zgcp_extensible_data_t *>(p);
    unsigned remaining = static_cast<unsigned>(total / 2);
    for (unsigned i = 0; i < count; ++i) {
        d->_size = static_cast<uint8_t>(segs[i].words);
        // `remaining` is counted from this head to the end of the chain. Segments of 2, 3 and 4
        // words get blocks of 9, 7 and 0, the zero marking the last.
        d->_block = static_cast<uint8_t>(i + 1 < count ? remaining : 0);
        if (segs[i].segtype)
            kvo_store_be16(at_word(d, 1), segs[i].segtype);
        if (segment_heads)
            segment_heads[i] = d;
        remaining -= segs[i].words;
        d = reinterpret_cast<zgcp_extensible_data_t *>(at_word(d, segs[i].words));
    }
    store_raw(offset_p, off);
    return KVO_SUCCESS;
}

zgcp_extensible_data_t *zgcp_extensible_data_allocate_array(zgcp_packet_buf_t *buf, size_t segment_size,
                                                            unsigned segment_count,
                                                            zgcp_offset_align_t alignment,
                                                            zgcp_raw_offset_t *offset_p)
{
    if (!buf || segment_size < 2 || segment_count == 0 || segment_size > ZGCP_EXTENSIBLE_DATA_MAX_BYTES)
        return nullptr;
    // An odd segment size is rounded up to whole words, so 5 bytes take 3 words.
    const unsigned seg_words = static_cast<unsigned>((segment_size + 1) / 2);
    const size_t total_words = size_t{seg_words} * segment_count;
    if (total_words > kMaxWords)
        return nullptr;
    void *p = nullptr;
    const zgcp_raw_offset_t off = zgcp_offset_allocate(buf, total_words * 2, alignment, &p);
    if (!off)
        return nullptr;
    auto *first = static_cast<zgcp_extensible_data_t *>(p);
    first->_size = static_cast<uint8_t>(seg_words);
    first->_block = static_cast<uint8_t>(total_words);
    // Each pass gives the next segment what is left of the block, until no further segment fits.
    // Three segments of 3 words get blocks of 9, 6 and 3; the last block equals its size, which
    // ends a later walk.
    for (zgcp_extensible_data_t *prev = first; prev->_block >= prev->_size + seg_words;) {
        auto *next = reinterpret_cast<zgcp_extensible_data_t *>(at_word(prev, prev->_size));
        next->_size = static_cast<uint8_t>(seg_words);
        next->_block = static_cast<uint8_t>(prev->_block - prev->_size);
        prev = next;
    }
    if (offset_p)
        store_raw(offset_p, off);
    return first;
}

bool zgcp_extensible_data_set_size_bytes(zgcp_extensible_data_t *d, size_t bytes)
{
    if (!d || bytes > ZGCP_EXTENSIBLE_DATA_MAX_BYTES)
        return false;
    // Equal lengths make this a block of one segment. Just the head changes: neither the
    // allocation nor the packet's size follows.
    d->_size = d->_block = static_cast<uint8_t>(bytes / 2);
    return true;
}

bool zgcp_extensible_data_set_segment_size_bytes(zgcp_extensible_data_t *d, size_t bytes)
{
    if (!d || bytes > ZGCP_EXTENSIBLE_DATA_MAX_BYTES)
        return false;
    // `_block` is left as it was, so a caller that lengthens a segment must keep the block at
    // least as long, or the walk stops here.
    d->_size = static_cast<uint8_t>(bytes / 2);
    return true;
}

bool zgcp_extensible_data_set_total_size_bytes(zgcp_extensible_data_t *d, size_t bytes)
{
    if (!d || bytes > ZGCP_EXTENSIBLE_DATA_MAX_BYTES)
        return false;
    // Zero bytes clears `_block`, which readers take as a segment without a block.
    d->_block = static_cast<uint8_t>(bytes / 2);
    return true;
}

} // extern "C"
