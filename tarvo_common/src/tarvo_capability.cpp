// Access policy and the capability mask of known and granted device capabilities.
#include "tarvo_capability.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// Typed uint16_t so that std::min can take it together with caps_length, as both arguments must
// have the same type.
constexpr uint16_t array_bytes = TARVO_CAPABILITY_MASK_BYTES;

// caps_length may come from a peer or a caller's record: never trust it past the arrays.
uint16_t length_of(const tarvo_capability_mask_t *m)
{
    return std::min(m->caps_length, array_bytes);
}

// Guards the byte index c / 8: a usable length of 4 admits capabilities 0 to 31. The comparison is
// unsigned, so a negative value turns into a huge one and fails too.
bool exists(const tarvo_capability_mask_t *m, tarvo_capability_t c)
{
    return c < length_of(m) * 8u;
}

// Bits count from the least significant one: capability 10 is byte 1, mask 0x04.
uint8_t bit_of(tarvo_capability_t c)
{
    return static_cast<uint8_t>(1u << (c % 8));
}

// Applies op byte by byte to the known and the granted bits alike. result must already carry a
// valid caps_length, which is taken as its capacity. It may be the same object as an input, since
// each byte is read before it is overwritten.
template <typename Op>
kvo_error_t combine(tarvo_capability_mask_t *result, const tarvo_capability_mask_t *m1,
                    const tarvo_capability_mask_t *m2, Op op)
{
    if (!result || !m1 || !m2)
        return KVO_ERR_INVALIDPARAMETER;
    // Only bytes that both inputs have take part. Lengths 4 and 2 give k = 2, and bytes 2 and 3 of
    // a four-byte result become 0, for the OR as well.
    const uint16_t k = std::min(length_of(m1), length_of(m2));
    const uint16_t own = length_of(result);
    const uint16_t n = std::min(k, own);
    kvo_error_t rc = KVO_SUCCESS;
    // Inputs beyond what result holds only decide the result code.
    for (uint16_t i = n; i < k; ++i)
        if (op(m1->caps[i], m2->caps[i]) != 0)
            rc = KVO_ERR_TRUNCATED;
    for (uint16_t i = 0; i < n; ++i) {
        result->valid_caps[i] = op(m1->valid_caps[i], m2->valid_caps[i]);
        result->caps[i] = op(m1->caps[i], m2->caps[i]);
    }
    // Starts at k, not n: when result is the shorter one there is no tail, and otherwise old bits
    // past the inputs must not survive.
    for (uint16_t i = k; i < own; ++i)
        result->valid_caps[i] = result->caps[i] = 0;
    result->caps_length = own;
    return rc;
}

// Byte 0 ends up in the lowest digits: {0x01, 0x02, 0, 0} prints as 00000201. Bytes past len count
// as zero, and out needs room for TARVO_CAPABILITY_MASK_STRING_LENGTH characters.
void to_hex(const uint8_t *bytes, uint16_t len, char *out)
{
    uint32_t v = 0;
    for (uint16_t i = 0; i < len; ++i)
        v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    std::snprintf(out, TARVO_CAPABILITY_MASK_STRING_LENGTH, "%08x", static_cast<unsigned>(v));
}

} // namespace

extern "C" {

const char *tarvo_access_policy_to_string(tarvo_access_policy_t p)
{
    static const char *const texts[] = {"UNDEF", "NO_ACCESS", "READ_ONLY", "READ_WRITE"};
    // The unsigned cast turns negative values into large ones, so one upper bound covers both
    // ends. The texts are indexed by enum value and must keep that order.
    const auto i = static_cast<unsigned>(p);
    return i < std::size(texts) ? texts[i] : "???";
}

// Run this before a mask serves as a destination: copy and the logical operations read its
// caps_length as capacity. mask must not be null.
void tarvo_capability_mask_init(tarvo_capability_mask_t *mask)
{
    mask->caps_length = array_bytes;
    // The last byte 0x1F leaves capabilities 24 to 28 valid, so 0 to 28 are known and 29 to 31 are
    // refused by set.
    const uint8_t valid[array_bytes] = {0xFF, 0xFF, 0xFF, 0x1F};
    std::copy(std::begin(valid), std::end(valid), mask->valid_caps);
    std::fill(std::begin(mask->caps), std::end(mask->caps), uint8_t{0});
}

kvo_error_t tarvo_capability_mask_copy(tarvo_capability_mask_t *dst, const tarvo_capability_mask_t *src)
{
    if (!dst || !src)
        return KVO_ERR_INVALIDPARAMETER;
    const uint16_t dlen = length_of(dst), slen = length_of(src);
    const uint16_t k = std::min(dlen, slen);
    std::copy_n(src->valid_caps, k, dst->valid_caps);
    std::copy_n(src->caps, k, dst->caps);
    dst->caps_length = dlen;
    if (dlen <= slen)
        return KVO_SUCCESS;
    // Clears what src does not cover, so no earlier grants stay behind in dst.
    std::fill(dst->valid_caps + slen, dst->valid_caps + dlen, uint8_t{0});
    std::fill(dst->caps + slen, dst->caps + dlen, uint8_t{0});
    return KVO_ERR_TRUNCATED;
}

kvo_bool_t tarvo_capability_mask_equals(const tarvo_capability_mask_t *m1, const tarvo_capability_mask_t *m2)
{
    if (!m1 || !m2)
        return m1 == m2;
    const uint16_t l1 = length_of(m1), l2 = length_of(m2);
    for (uint16_t i = 0; i < std::max(l1, l2); ++i) {
        // Granted bits that are not valid are ignored, and a missing byte counts as 0: valid 0x0F
        // with caps 0xF3 equals valid 0xFF with caps 0x03.
        const uint8_t a = i < l1 ? m1->valid_caps[i] & m1->caps[i] : 0;
        const uint8_t b = i < l2 ? m2->valid_caps[i] & m2->caps[i] : 0;
        if (a != b)
            return false;
    }
    return true;
}

void tarvo_capability_mask_set(tarvo_capability_mask_t *mask, tarvo_capability_t c)
{
    // An unknown capability or a null mask is ignored without a report; use
    // tarvo_capability_mask_isset to see whether the bit was taken.
    if (tarvo_capability_mask_isvalid(mask, c))
        mask->caps[c / 8] = static_cast<uint8_t>(mask->caps[c / 8] | bit_of(c));
}

void tarvo_capability_mask_clear(tarvo_capability_mask_t *mask, tarvo_capability_t c)
{
    if (tarvo_capability_mask_isvalid(mask, c))
        mask->caps[c / 8] = static_cast<uint8_t>(mask->caps[c / 8] & ~bit_of(c));
}

kvo_bool_t tarvo_capability_mask_isvalid(const tarvo_capability_mask_t *mask, tarvo_capability_t c)
{
    // The order matters: null and range are checked before the array is read.
    return mask && exists(mask, c) && (mask->valid_caps[c / 8] & bit_of(c)) != 0;
}

kvo_bool_t tarvo_capability_mask_isset(const tarvo_capability_mask_t *mask, tarvo_capability_t c)
{
    return tarvo_capability_mask_isvalid(mask, c) && (mask->caps[c / 8] & bit_of(c)) != 0;
}

kvo_error_t tarvo_capability_mask_logical_and(tarvo_capability_mask_t *result,
                                              const tarvo_capability_mask_t *m1,
                                              const tarvo_capability_mask_t *m2)
{
    return combine(result, m1, m2, [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a & b); });
}

kvo_error_t tarvo_capability_mask_logical_or(tarvo_capability_mask_t *result,
                                             const tarvo_capability_mask_t *m1,
                                             const tarvo_capability_mask_t *m2)
{
    return combine(result, m1, m2, [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a | b); });
}

kvo_error_t tarvo_capability_mask_to_string(const tarvo_capability_mask_t *mask, char *valid_caps, char *caps)
{
    if (!mask)
        return KVO_ERR_INVALIDPARAMETER;
    const uint16_t len = length_of(mask);
    if (valid_caps)
        to_hex(mask->valid_caps, len, valid_caps);
    if (caps)
        to_hex(mask->caps, len, caps);
    // Reported after the strings are written, so they hold the bytes that fit.
    return mask->caps_length > array_bytes ? KVO_ERR_TRUNCATED : KVO_SUCCESS;
}

} // extern "C"
