// Id sets: bitmaps of 1-based 16-bit ids with a member count.
#include "zrm_idset.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// Id 0 is refused first because the bit position is id - 1, which would wrap for 0.
bool valid_id(const zrm_idset_t *s, uint32_t id)
{
    return s && s->bytes && id != 0 && id <= s->max_id;
}

// Id 10 is bit 1 of byte 1, since (10 - 1) / 8 = 1 and (10 - 1) % 8 = 1. Callers check the id with
// valid_id first.
bool test_bit(const uint8_t *bytes, uint32_t id)
{
    return bytes[(id - 1) / 8] & (1u << ((id - 1) % 8));
}

// Bits beyond max_id in the last byte are never members.
uint8_t last_byte_mask(const zrm_idset_t *s, size_t index)
{
    // With max_id 12, rem is 4: byte 0 gets the full mask, byte 1 gets 0x0F and so keeps ids 9 to
    // 12.
    uint32_t rem = s->max_id % 8;
    if (rem == 0 || index + 1 < (s->max_id + 7u) / 8)
        return 0xFF;
    return static_cast<uint8_t>((1u << rem) - 1);
}

// Rebuilds num_ids from the bitmap and clears bits above max_id on the way. Code that writes whole
// bytes must end with this call, while single-id changes adjust the count themselves.
uint16_t recount(zrm_idset_t *s)
{
    uint32_t count = 0;
    uint32_t used = (s->max_id + 7u) / 8;
    for (uint32_t i = 0; i < s->num_bytes; ++i) {
        if (i >= used) {
            s->bytes[i] = 0; // keeps the bitmap and the count in agreement
            continue;
        }
        s->bytes[i] &= last_byte_mask(s, i);
        count += static_cast<uint32_t>(std::popcount(s->bytes[i]));
    }
    s->num_ids = static_cast<uint16_t>(count);
    return s->num_ids;
}

// Applies op byte by byte and returns the new member count of dst. For a shorter source, OR and
// exclude keep the tail of dst, whereas AND clears it.
template <typename Op>
uint16_t combine(zrm_idset_t *dst, const zrm_idset_t *src, Op op)
{
    if (!dst || !src || !dst->bytes)
        return 0;
    // A source without bytes gives common 0, so it acts as an empty set.
    uint32_t common = src->bytes ? (dst->num_bytes < src->num_bytes ? dst->num_bytes : src->num_bytes) : 0;
    for (uint32_t i = 0; i < common; ++i)
        dst->bytes[i] = op(dst->bytes[i], src->bytes[i]);
    // Bytes beyond the source count as an empty source there.
    for (uint32_t i = common; i < dst->num_bytes; ++i)
        dst->bytes[i] = op(dst->bytes[i], uint8_t{0});
    return recount(dst);
}

// The bitmap is read 32 ids at a time, id 1 in bit 0 whatever the host's byte order. ARMv7 has no
// population count instruction: popcount32 is the plain bit-slicing sum, and only non-empty words
// pay for it.
uint32_t load_word(const zrm_idset_t *s, uint32_t used, uint32_t word)
{
    const uint32_t first = word * 4;
    const uint8_t *b = s->bytes + first;
    // Only a full word is read in one go; the tail is gathered byte by byte so that nothing past
    // the used bytes is read.
    if (first + 4 <= used)
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    uint32_t v = 0;
    for (uint32_t i = 0; first + i < used; ++i)
        v |= uint32_t{b[i]} << (8 * i);
    return v;
}

uint32_t popcount32(uint32_t x)
{
    // Sums bits in pairs, then nibbles, then bytes; the multiplication adds the four byte sums
    // into the top byte. For 0xFF the steps give 0xAA, 0x44, 0x08 and finally 8.
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return (x * 0x01010101u) >> 24;
}

// The member `skip` places after the first member above `after` (skip 0: that first member);
// 0 when there is none. Costs one step per 32 ids passed, plus one per member skipped inside the
// last word.
uint16_t find_member(const zrm_idset_t *s, uint32_t after, uint32_t skip)
{
    // The smaller of the two sizes bounds the reads, in case max_id and num_bytes do not match.
    const uint32_t used = std::min<uint32_t>((s->max_id + 7u) / 8, s->num_bytes);
    const uint32_t words = (used + 3) / 4;
    if (after >= s->max_id)
        return 0;
    // For after = 33 this is word 1, and the mask below drops its bit 0 (id 33), leaving id 34 as
    // the first candidate.
    uint32_t word = after / 32;
    // Bit `after % 32` is id after + 1: the members at or below `after` are masked off.
    uint32_t bits = word < words ? load_word(s, used, word) & (~0u << (after % 32)) : 0;
    while (word < words) {
        const uint32_t count = bits ? popcount32(bits) : 0;
        if (skip < count) {
            // Each round clears the lowest set bit, so the wanted member ends up lowest.
            for (; skip; --skip)
                bits &= bits - 1;
            const uint32_t id = word * 32 + static_cast<uint32_t>(std::countr_zero(bits)) + 1;
            // A stray bit above max_id can only sit in the last used byte, behind the real
            // members, so reaching one means there is no further member.
            return id <= s->max_id ? static_cast<uint16_t>(id) : 0;
        }
        // Cannot wrap: skip is at least count here.
        skip -= count;
        if (++word < words)
            bits = load_word(s, used, word);
    }
    return 0;
}

// Replaces the content of the set and returns how many input bytes did not fit. Ids above max_id
// inside the copied bytes are dropped by recount, but their bytes still count as copied.
size_t load(zrm_idset_t *s, const uint8_t *bitmaps, size_t n)
{
    if (!s)
        return n;
    if (s->max_id == 0 || s->num_bytes == 0 || n == 0 || !bitmaps || !s->bytes) {
        zrm_idset_clear(s);
        return n;
    }
    size_t copied = n < s->num_bytes ? n : s->num_bytes;
    std::memcpy(s->bytes, bitmaps, copied);
    // The set then holds exactly the ids of its input.
    std::memset(s->bytes + copied, 0, s->num_bytes - copied);
    recount(s);
    return n - copied;
}

} // namespace

extern "C" {

// Without a buffer the set allocates a zeroed one; a caller's buffer is wiped and used in place,
// so it must outlive the set. max_id becomes the full bit count of the bytes.
kvo_error_t zrm_idset_initialise(zrm_idset_t *idset, uint16_t num_bytes, uint8_t *bytes)
{
    if (!idset || num_bytes > ZRM_IDSET_MAX_BYTES)
        return KVO_ERR_INVALIDPARAMETER;
    if (!bytes) {
        // calloc may return null for a size of 0, which would look like lack of memory, so at
        // least one byte is requested.
        bytes = static_cast<uint8_t *>(std::calloc(num_bytes ? num_bytes : 1, 1));
        if (!bytes) {
            idset->bytes = nullptr;
            idset->max_id = 0;
            idset->num_bytes = 0;
            idset->num_ids = 0;
            return KVO_ERR_NOMEMORY;
        }
    } else {
        std::memset(bytes, 0, num_bytes);
    }
    idset->bytes = bytes;
    idset->num_bytes = num_bytes;
    idset->max_id = static_cast<uint16_t>(num_bytes * 8u);
    idset->num_ids = 0;
    return KVO_SUCCESS;
}

// Keeps the exact limit: max_id 12 takes 2 bytes but still refuses ids 13 to 16. If allocation
// fails, the set is left untouched.
kvo_error_t zrm_idset_initialise_with_max(zrm_idset_t *idset, uint16_t max_id)
{
    if (!idset)
        return KVO_ERR_INVALIDPARAMETER;
    uint32_t num_bytes = (max_id + 7u) / 8;
    auto *bytes = static_cast<uint8_t *>(std::calloc(num_bytes ? num_bytes : 1, 1));
    if (!bytes)
        return KVO_ERR_NOMEMORY;
    idset->bytes = bytes;
    idset->num_bytes = static_cast<uint16_t>(num_bytes);
    idset->max_id = max_id;
    idset->num_ids = 0;
    return KVO_SUCCESS;
}

// Passes the bytes to std::free, so they must be a heap block of their own, not part of a larger
// one. The reset fields make a second call do nothing.
void zrm_idset_free(zrm_idset_t *idset)
{
    if (!idset)
        return;
    std::free(idset->bytes);
    idset->bytes = nullptr;
    idset->num_bytes = 0;
    idset->max_id = 0;
    idset->num_ids = 0;
}

void zrm_idset_clear(zrm_idset_t *idset)
{
    if (!idset)
        return;
    idset->num_ids = 0;
    if (idset->bytes)
        std::memset(idset->bytes, 0, idset->num_bytes);
}

// Both sets need the same byte count, though max_id may differ. On false the target is unchanged.
bool zrm_idset_copy(zrm_idset_t *to, const zrm_idset_t *from)
{
    if (!to || !from || to->num_bytes != from->num_bytes || (to->num_bytes && (!to->bytes || !from->bytes)))
        return false;
    if (to->num_bytes)
        std::memmove(to->bytes, from->bytes, to->num_bytes);
    // A smaller max_id in the target must not keep ids it cannot hold.
    recount(to);
    return true;
}

// Comparing the counts first avoids most byte comparisons. max_id is not compared, so sets with
// equal bytes but different limits are equal.
bool zrm_idset_equals(const zrm_idset_t *a, const zrm_idset_t *b)
{
    if (!a || !b || a->num_ids != b->num_ids || a->num_bytes != b->num_bytes)
        return false;
    return a->num_bytes == 0 || std::memcmp(a->bytes, b->bytes, a->num_bytes) == 0;
}

// True only when the id was newly added, which keeps num_ids from counting a duplicate twice.
bool zrm_idset_add(zrm_idset_t *idset, uint16_t id)
{
    if (!valid_id(idset, id) || test_bit(idset->bytes, id))
        return false;
    idset->bytes[(id - 1) / 8] |= static_cast<uint8_t>(1u << ((id - 1) % 8));
    ++idset->num_ids;
    return true;
}

bool zrm_idset_remove(zrm_idset_t *idset, uint16_t id)
{
    if (!valid_id(idset, id) || !test_bit(idset->bytes, id))
        return false;
    idset->bytes[(id - 1) / 8] &= static_cast<uint8_t>(~(1u << ((id - 1) % 8)));
    --idset->num_ids;
    return true;
}

bool zrm_idset_contains(const zrm_idset_t *idset, uint16_t id)
{
    return valid_id(idset, id) && test_bit(idset->bytes, id);
}

// Returns the size of the whole set afterwards, not the number of ids added. A from of 0 starts at
// 1, and to is cut to max_id.
uint16_t zrm_idset_add_range(zrm_idset_t *idset, uint16_t from, uint16_t to)
{
    if (!idset || !idset->bytes)
        return 0;
    uint32_t last = to < idset->max_id ? to : idset->max_id;
    // The counter is 32 bits wide because a 16-bit one would wrap after 65535 and never pass last.
    for (uint32_t id = from ? from : 1; id <= last; ++id)
        zrm_idset_add(idset, static_cast<uint16_t>(id));
    return idset->num_ids;
}

uint16_t zrm_idset_remove_range(zrm_idset_t *idset, uint16_t from, uint16_t to)
{
    if (!idset || !idset->bytes)
        return 0;
    uint32_t last = to < idset->max_id ? to : idset->max_id;
    for (uint32_t id = from ? from : 1; id <= last; ++id)
        zrm_idset_remove(idset, static_cast<uint16_t>(id));
    return idset->num_ids;
}

uint16_t zrm_idset_add_idset(zrm_idset_t *dst, const zrm_idset_t *src)
{
    return combine(dst, src, [](uint8_t d, uint8_t s) { return static_cast<uint8_t>(d | s); });
}

// Intersection: ids past the end of a shorter src are removed from dst.
uint16_t zrm_idset_mask_idset(zrm_idset_t *dst, const zrm_idset_t *src)
{
    return combine(dst, src, [](uint8_t d, uint8_t s) { return static_cast<uint8_t>(d & s); });
}

uint16_t zrm_idset_exclude_idset(zrm_idset_t *dst, const zrm_idset_t *src)
{
    return combine(dst, src, [](uint8_t d, uint8_t s) { return static_cast<uint8_t>(d & ~s); });
}

// n counts from 0: in {3, 7, 9}, n = 1 gives 7. The result 0 means n is past the last member, as 0
// is never an id.
uint16_t zrm_idset_get_nth_element(const zrm_idset_t *idset, uint16_t n)
{
    if (!idset || !idset->bytes || n >= idset->num_ids)
        return 0;
    return find_member(idset, 0, n);
}

// curr need not be a member. Start with 0 and pass each result back in to walk the set in
// ascending order until 0 comes back.
uint16_t zrm_idset_get_next_in_set(const zrm_idset_t *idset, uint16_t curr)
{
    if (!idset || !idset->bytes)
        return 0;
    return find_member(idset, curr, 0);
}

// Follows consecutive members after curr and returns the last one, or curr itself if the next id
// is absent. Membership of curr is not checked.
uint16_t zrm_idset_get_range_end(const zrm_idset_t *idset, uint16_t curr)
{
    if (!idset)
        return 0;
    uint32_t id = curr + 1u;
    if (id > idset->max_id)
        return idset->max_id;
    uint32_t last = curr;
    while (id <= idset->max_id && zrm_idset_contains(idset, static_cast<uint16_t>(id))) {
        last = id;
        ++id;
    }
    return static_cast<uint16_t>(last);
}

// To walk all ranges, start with *in_from at 0 and then set it to the last *out_to. In {2, 3, 4,
// 9} that gives 2 to 4, then 9 to 9; leaving *in_from at 2 would give 3 to 4 next.
bool zrm_idset_get_next_range(const zrm_idset_t *idset, uint16_t *in_from, uint16_t *out_to)
{
    if (!idset || !in_from || !out_to)
        return false;
    uint16_t first = zrm_idset_get_next_in_set(idset, *in_from);
    if (first == 0)
        return false;
    *in_from = first;
    *out_to = zrm_idset_get_range_end(idset, first);
    return true;
}

// Bytes needed up to the highest member, without trailing zero bytes: highest id 10 gives 2, an
// empty set 0.
uint16_t zrm_idset_min_bytes(const zrm_idset_t *idset)
{
    if (!idset || !idset->bytes)
        return 0;
    for (uint32_t i = idset->num_bytes; i > 0; --i) {
        if (idset->bytes[i - 1])
            return static_cast<uint16_t>(i);
    }
    return 0;
}

size_t zrm_idset_from_array(zrm_idset_t *idset, const uint8_t *bitmaps, size_t n)
{
    return load(idset, bitmaps, n);
}

// Like zrm_idset_from_array, but zero bytes at the end of the unread part are not reported. For a
// 2-byte set and input 1, 0, 4, 0, 0, three bytes are left, two are trailing zeros, and the result
// is 1.
size_t zrm_idset_from_array_active(zrm_idset_t *idset, const uint8_t *bitmaps, size_t n)
{
    size_t left = load(idset, bitmaps, n);
    if (!bitmaps)
        return left;
    size_t trailing = 0;
    while (trailing < left && bitmaps[n - 1 - trailing] == 0)
        ++trailing;
    return left - trailing;
}

// Moves a bit field to bit 0 of dst, counting bits from 0. With first_bit 3 and num_bits 10,
// dst[0] takes source bits 3 to 10 and dst[1] takes bits 11 and 12, its other bits being zero.
void zrm_bitcopy_idset(uint8_t *dst, const uint8_t *src, uint32_t first_bit, uint32_t num_bits)
{
    if (!dst || !src || num_bits == 0)
        return;
    uint32_t out_bytes = (num_bits + 7) / 8;
    for (uint32_t o = 0; o < out_bytes; ++o) {
        uint8_t value = 0;
        for (uint32_t b = 0; b < 8; ++b) {
            uint32_t k = o * 8 + b;
            if (k >= num_bits)
                break;
            uint32_t bit = first_bit + k;
            if (src[bit / 8] & (1u << (bit % 8)))
                value |= static_cast<uint8_t>(1u << b);
        }
        dst[o] = value;
    }
}

void zrm_bitzero_idset(uint8_t *buf, uint32_t first_bit, uint32_t num_bits)
{
    if (!buf)
        return;
    // Goes bit by bit so that neighbouring bits sharing the first or last byte keep their values.
    for (uint32_t k = 0; k < num_bits; ++k) {
        uint32_t bit = first_bit + k;
        buf[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
    }
}

} // extern "C"
