// Audio format sets and the choice of the encoding a receiver and a transmitter use.
#include "tarvo_formats.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>

namespace {

constexpr unsigned max_non_pcm = TARVO_FORMATS_MAX_NON_PCM_ENCODINGS;

// A PCM encoding is its own bit width, so one range check tells PCM from the non-PCM codes. 0
// stands for no encoding and fails the check.
constexpr bool is_pcm(unsigned e)
{
    return e >= 1 && e <= TARVO_ENCODING_PCM_MAX;
}

// Bits to whole bytes, rounded up. The map and the preferred-encoding rule both use this one
// rounding, so a width below 8 bits is byte 1 (bit 0) everywhere.
constexpr unsigned pcm_bytes(unsigned bits)
{
    return (bits + 7) / 8;
}

// Map bit for a width: 16 bits is 2 bytes, so bit 1 (value 2), while 20 and 24 both round to 3
// bytes and share bit 2 (value 4). A width of 0 would wrap the shift count, so callers test is_pcm
// first.
constexpr tarvo_encoding_pcm_map_t pcm_bit(unsigned bits)
{
    return static_cast<tarvo_encoding_pcm_map_t>(1u << (pcm_bytes(bits) - 1));
}

// The stored count may come from a record filled elsewhere: never read past the list.
unsigned count_of(const tarvo_formats_t *f)
{
    return std::min<unsigned>(f->num_non_pcm_encodings, max_non_pcm);
}

// View of the used entries, valid as long as the record is. Adding keeps them in ascending order,
// which the lookup and the comparison depend on.
std::span<const tarvo_encoding_t> non_pcm(const tarvo_formats_t *f)
{
    return {f->non_pcm_encodings, count_of(f)};
}

// Leaves the sample rate alone, so a set can be refilled without losing it.
void clear_encodings(tarvo_formats_t *f)
{
    f->native = 0;
    f->pcm_native = 0;
    f->pcm_map = 0;
    f->num_non_pcm_encodings = 0;
    std::fill(std::begin(f->non_pcm_encodings), std::end(f->non_pcm_encodings), tarvo_encoding_t{0});
}

} // namespace

extern "C" {

// Any two PCM widths are compatible, such as 16 and 24, while a non-PCM code matches only itself.
// Two zeros also match, through the equality test.
kvo_bool_t tarvo_encodings_are_compatible(tarvo_encoding_t e1, tarvo_encoding_t e2)
{
    return e1 == e2 || (is_pcm(e1) && is_pcm(e2));
}

tarvo_samplerate_t tarvo_formats_get_samplerate(const tarvo_formats_t *f)
{
    return f->samplerate;
}
tarvo_encoding_t tarvo_formats_get_native_encoding(const tarvo_formats_t *f)
{
    return f->native;
}
uint16_t tarvo_formats_num_non_pcm_encodings(const tarvo_formats_t *f)
{
    return static_cast<uint16_t>(count_of(f));
}
const tarvo_encoding_t *tarvo_formats_get_non_pcm_encodings(const tarvo_formats_t *f)
{
    return f->non_pcm_encodings;
}
tarvo_encoding_t tarvo_formats_get_native_pcm(const tarvo_formats_t *f)
{
    return f->pcm_native;
}
tarvo_encoding_pcm_map_t tarvo_formats_get_pcm_map(const tarvo_formats_t *f)
{
    return f->pcm_map;
}

// An index at or past the clamped count gives 0, the no-encoding value, instead of a leftover
// entry.
tarvo_encoding_t tarvo_formats_non_pcm_encoding_at_index(const tarvo_formats_t *f, unsigned int i)
{
    return i < count_of(f) ? f->non_pcm_encodings[i] : 0;
}

kvo_bool_t tarvo_formats_is_complete(const tarvo_formats_t *f)
{
    return f->samplerate != 0 && f->native != 0;
}

// PCM is answered from the map by whole bytes, so a set holding 24 also reports 20.
kvo_bool_t tarvo_formats_has_encoding(const tarvo_formats_t *f, tarvo_encoding_t e)
{
    if (is_pcm(e))
        return (f->pcm_map & pcm_bit(e)) != 0;
    for (tarvo_encoding_t x : non_pcm(f)) {
        if (x == e)
            return true;
        // The list ascends, so nothing behind a larger code can match.
        if (x > e)
            break;
    }
    return false;
}

kvo_bool_t tarvo_formats_has_format(const tarvo_formats_t *f, const tarvo_format_t *fmt)
{
    return f->samplerate == fmt->samplerate && tarvo_formats_has_encoding(f, fmt->encoding);
}

// Null equals nothing, not even another null. The native fields count too: adding 16 then 24 gives
// a set different from adding 24 then 16, although both have the same map.
kvo_bool_t tarvo_formats_equals(const tarvo_formats_t *a, const tarvo_formats_t *b)
{
    if (!a || !b)
        return false;
    if (a == b)
        return true;
    const auto la = non_pcm(a), lb = non_pcm(b);
    return a->samplerate == b->samplerate && a->native == b->native && a->pcm_native == b->pcm_native &&
           a->pcm_map == b->pcm_map && std::equal(la.begin(), la.end(), lb.begin(), lb.end());
}

// The order of calls matters: the first encoding added becomes native and the first PCM width
// becomes the native PCM. On an empty set, 16 then 24 leaves both at 16 and the map at 2 | 4 = 6.
kvo_error_t tarvo_formats_add_encoding(tarvo_formats_t *f, tarvo_encoding_t e)
{
    // 0 is "no encoding": as native it would leave the set looking empty.
    if (!f || e == TARVO_ENCODING_NONE)
        return KVO_ERR_INVALIDPARAMETER;
    // A duplicate is a success without change. PCM widths of the same byte count are duplicates
    // here: after 24, adding 20 leaves the native PCM at 24.
    if (tarvo_formats_has_encoding(f, e))
        return KVO_SUCCESS;
    if (f->native == 0)
        f->native = e;
    if (is_pcm(e)) {
        f->pcm_map = static_cast<tarvo_encoding_pcm_map_t>(f->pcm_map | pcm_bit(e));
        if (f->pcm_native == 0)
            f->pcm_native = e;
        return KVO_SUCCESS;
    }
    const unsigned n = count_of(f);
    if (n >= max_non_pcm) {
        // Stores the clamped count, so a record that arrived with too large a count is left with
        // one inside the limit.
        f->num_non_pcm_encodings = static_cast<uint16_t>(n);
        return KVO_ERR_TRUNCATED;
    }
    tarvo_encoding_t *list = f->non_pcm_encodings;
    // Finds the sorted place and opens a gap there. With A and C stored, B lands on C's slot and C
    // moves up one. The capacity check above guarantees that slot n exists.
    tarvo_encoding_t *pos = std::upper_bound(list, list + n, e);
    std::move_backward(pos, list + n, list + n + 1);
    *pos = e;
    f->num_non_pcm_encodings = static_cast<uint16_t>(n + 1);
    return KVO_SUCCESS;
}

// Returns how many entries were refused, so 0 means all were taken. The list {0, 16, 16} returns
// 1: the 0 is refused and the repeated 16 counts as taken. The first usable entry becomes native.
// With bad pointers the result is n and the set is untouched.
unsigned int tarvo_formats_set_encodings(tarvo_formats_t *f, const tarvo_encoding_t *list, unsigned int n)
{
    if (!f || (!list && n > 0))
        return n;
    // The input list must not be the set's own array, because this zeroes it before it is read.
    clear_encodings(f);
    unsigned int failed = 0;
    for (unsigned int i = 0; i < n; ++i)
        if (tarvo_formats_add_encoding(f, list[i]) != KVO_SUCCESS)
            ++failed;
    return failed;
}

kvo_error_t tarvo_formats_copy_encodings(tarvo_formats_t *to, const tarvo_formats_t *from)
{
    if (!to || !from)
        return KVO_ERR_INVALIDPARAMETER;
    if (to == from)
        return KVO_SUCCESS;
    // The assignment below overwrites the whole record, so the target's rate is saved first and
    // put back after.
    const tarvo_samplerate_t rate = to->samplerate;
    *to = *from;
    to->samplerate = rate;
    to->num_non_pcm_encodings = static_cast<uint16_t>(count_of(from));
    return KVO_SUCCESS;
}

// Tries the receiver's non-PCM native, then the transmitter's, then a common PCM width, then any
// shared non-PCM code; 0 means nothing fits. The receiver goes first, so swapping the arguments
// can change the answer.
tarvo_encoding_t tarvo_formats_get_preferred_encoding(const tarvo_formats_t *rx, const tarvo_formats_t *tx)
{
    if (!rx || !tx)
        return 0;
    if (rx->native != 0 && !is_pcm(rx->native) && tarvo_formats_has_encoding(tx, rx->native))
        return rx->native;
    if (tx->native != 0 && !is_pcm(tx->native) && tarvo_formats_has_encoding(rx, tx->native))
        return tx->native;
    // Once both sides have a native PCM, this branch decides the result, and the non-PCM search
    // below is not reached.
    if (rx->pcm_native != 0 && tx->pcm_native != 0) {
        const unsigned narrower = std::min(rx->pcm_native, tx->pcm_native);
        // Peers expect PCM24 whenever no common width is found.
        if (narrower > TARVO_ENCODING_PCM_MAX)
            return TARVO_ENCODING_PCM24;
        // Searches upwards from the narrower native width. With a receiver of native 16 and map 6
        // and a transmitter of native 24 and map 4, byte 2 is missing on one side and byte 3 is
        // shared, so the result is 24.
        for (unsigned bytes = pcm_bytes(narrower); bytes <= 8; ++bytes) {
            const unsigned bit = 1u << (bytes - 1);
            if ((rx->pcm_map & bit) && (tx->pcm_map & bit))
                return static_cast<tarvo_encoding_t>(bytes * 8);
        }
        return TARVO_ENCODING_PCM24;
    }
    // The receiver's list ascends, so the lowest shared code wins.
    for (tarvo_encoding_t e : non_pcm(rx))
        if (tarvo_formats_has_encoding(tx, e))
            return e;
    return 0;
}

// The rates must be equal, as no conversion is considered. fmt may be null for a plain yes or no,
// and is written only on success.
kvo_bool_t tarvo_formats_get_preferred_format(const tarvo_formats_t *rx, const tarvo_formats_t *tx,
                                              tarvo_format_t *fmt)
{
    if (!rx || !tx || rx->samplerate != tx->samplerate)
        return false;
    const tarvo_encoding_t e = tarvo_formats_get_preferred_encoding(rx, tx);
    if (e == 0)
        return false;
    if (fmt) {
        fmt->samplerate = rx->samplerate;
        fmt->encoding = e;
    }
    return true;
}

// PCM counts once, however many widths the map holds.
unsigned int tarvo_formats_num_legacy_encodings(const tarvo_formats_t *f)
{
    return count_of(f) + (f->pcm_native != 0 ? 1 : 0);
}

void tarvo_formats_get_legacy_encodings(const tarvo_formats_t *f, tarvo_legacy_encodings_t *out)
{
    out->n = 0;
    constexpr unsigned capacity = sizeof out->encodings / sizeof out->encodings[0];
    // Older peers know PCM only as 24, whatever the native width.
    if (f->pcm_native != 0)
        out->encodings[out->n++] = TARVO_ENCODING_PCM24;
    for (tarvo_encoding_t e : non_pcm(f)) {
        // Codes that do not fit are dropped without notice, the highest first because the list
        // ascends.
        if (out->n >= capacity)
            break;
        out->encodings[out->n++] = e;
    }
}

// n carries the capacity in and the full total out. With three encodings and room for two, two are
// written, n becomes 3 and the result is still success, so the caller must compare n with its
// capacity. A null list only counts.
kvo_error_t tarvo_formats_list_encodings(const tarvo_formats_t *f, unsigned int *n, tarvo_encoding_t *list)
{
    if (!f || !n)
        return KVO_ERR_INVALIDPARAMETER;
    const unsigned int capacity = list ? *n : 0;
    unsigned int count = 0;
    auto put = [&](tarvo_encoding_t e) {
        if (count < capacity)
            list[count] = e;
        ++count;
    };
    if (f->native != 0) {
        put(f->native);
        for (tarvo_encoding_t e : non_pcm(f))
            if (e != f->native)
                put(e);
        if (f->pcm_native != 0 && f->pcm_native != f->native)
            put(f->pcm_native);
        // Turns map bits back into widths, so bit 1 gives 8 * 2 = 16. Widths already listed as
        // native are skipped.
        for (unsigned bit = 0; bit < 16; ++bit) {
            const auto width = static_cast<tarvo_encoding_t>(8 * (bit + 1));
            if ((f->pcm_map & (1u << bit)) && width != f->native && width != f->pcm_native)
                put(width);
        }
    }
    *n = count;
    return KVO_SUCCESS;
}

// Keeps e and what is compatible with it: for a PCM e the PCM widths of the source, for a non-PCM
// e just that code. Source and target must differ, since the target is cleared before the source
// is read.
kvo_error_t tarvo_formats_filter_native(tarvo_formats_t *to, const tarvo_formats_t *from, tarvo_encoding_t e)
{
    if (!to || !from || from->native == 0 || to == from)
        return KVO_ERR_INVALIDPARAMETER;
    if (e == 0)
        e = from->native;
    if (!tarvo_formats_has_encoding(from, e))
        return KVO_ERR_INVALIDDATA;
    *to = tarvo_formats_t{};
    to->samplerate = from->samplerate;
    // Added before the other widths so that e becomes native.
    tarvo_formats_add_encoding(to, e);
    if (to->pcm_native == 0 && tarvo_encodings_are_compatible(from->pcm_native, to->native))
        to->pcm_native = from->pcm_native;
    for (tarvo_encoding_t x : non_pcm(from))
        if (x != e && tarvo_encodings_are_compatible(x, to->native))
            tarvo_formats_add_encoding(to, x);
    for (unsigned bits = 8; bits <= TARVO_ENCODING_PCM_MAX; bits += 8) {
        const auto width = static_cast<tarvo_encoding_t>(bits);
        if (tarvo_formats_has_encoding(from, width) && tarvo_encodings_are_compatible(width, e))
            tarvo_formats_add_encoding(to, width);
    }
    return KVO_SUCCESS;
}

kvo_error_t tarvo_formats_filter_copy(tarvo_formats_t *to, const tarvo_formats_t *from,
                                      const tarvo_encoding_t *filter, unsigned int n)
{
    if (!to || !from || !filter || n == 0 || to == from || !tarvo_formats_is_complete(from))
        return KVO_ERR_INVALIDPARAMETER;
    // Checked before the target is cleared, so a failure here leaves it unchanged. The first
    // filter entry has to exist because it becomes the native encoding.
    if (!tarvo_formats_has_encoding(from, filter[0]))
        return KVO_ERR_INVALIDDATA;
    *to = tarvo_formats_t{};
    to->max_non_pcm_encodings = max_non_pcm;
    to->samplerate = from->samplerate;
    unsigned int counted = 0;
    for (unsigned int i = 0; i < n; ++i) {
        const tarvo_encoding_t e = filter[i];
        if (!tarvo_formats_has_encoding(from, e) || tarvo_formats_add_encoding(to, e) != KVO_SUCCESS)
            continue;
        // Any accepted PCM entry also brings in PCM24, the width the preferred-encoding rule falls
        // back on.
        if (is_pcm(e))
            tarvo_formats_add_encoding(to, TARVO_ENCODING_PCM24);
        ++counted;
    }
    // Truncated still leaves a filled set, holding the entries that matched.
    return counted < n ? KVO_ERR_TRUNCATED : KVO_SUCCESS;
}

kvo_error_t tarvo_encoding_get_info(tarvo_encoding_t e, tarvo_encoding_info_t *info)
{
    if (!info)
        return KVO_ERR_INVALIDPARAMETER;
    if (e == 0) {
        *info = tarvo_encoding_info_t{};
        return KVO_SUCCESS;
    }
    if (is_pcm(e)) {
        *info = {pcm_bytes(e), false, true};
        return KVO_SUCCESS;
    }
    // Only codes whose bits from 12 up equal 1 pass, that is 0x1000 to 0x1FFF. For 0x1285, bits 8
    // to 11 hold 2, so the first member becomes 3, and bit 7 is set, so the last is true.
    if ((e >> 12) != 1)
        return KVO_ERR_NOTFOUND;
    *info = {((e >> 8) & 0xFu) + 1, true, (e & 0x80u) != 0};
    return KVO_SUCCESS;
}

// The texts are indexed by the enum value, so their order must follow it. An unknown value gives
// "?", not null.
const char *tarvo_rxflow_error_type_to_string(tarvo_rxflow_error_type_t t)
{
    static const char *const texts[TARVO_NUM_RXFLOW_ERROR_TYPES] = {"EARLY_PACKETS",        "LATE_PACKETS",
                                                                    "OUT_OF_ORDER_PACKETS", "DROPPED_PACKETS",
                                                                    "MAX_LATENCY",          "MAX_INTERVAL"};
    const auto i = static_cast<unsigned>(t);
    return i < TARVO_NUM_RXFLOW_ERROR_TYPES ? texts[i] : "?";
}

} // extern "C"
