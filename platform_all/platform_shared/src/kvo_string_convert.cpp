// Checked conversion of text to integers.
#include "kvo_string_convert.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <type_traits>

namespace {

// Parses text into integers of several widths and checks them against a caller's inclusive range.
// Each public call names its result type and a long long type of the same signedness; convert
// parses and judges the range, then convert_to clamps the value to the result type. Status and
// value are separate: a range error still stores a value.
bool starts_negative(const char *str)
{
    while (std::isspace(static_cast<unsigned char>(*str))) {
        ++str;
    }
    return *str == '-';
}

// Converts in the widest type so that the result does not depend on the width of long.
template <typename Wide>
kvo_error_t convert(const char *str, Wide *out, const char **next, int base, Wide max, Wide min)
{
    if constexpr (std::is_unsigned_v<Wide>) {
        // strtoull accepts a minus sign and negates modulo 2^64, so "-1" would become the largest
        // value. Any leading minus is therefore refused, even in "-0".
        if (starts_negative(str)) {
            *out = 0;
            if (next != nullptr) {
                *next = str;
            }
            return KVO_ERR_RANGE;
        }
    }
    // The C library leaves the end pointer unset for a base it rejects: answer that case here,
    // as the conversion error with a zero result that it is.
    if (base < 0 || base == 1 || base > 36) {
        *out = 0;
        if (next != nullptr) {
            *next = str;
        }
        return KVO_ERR_NODATA;
    }
    char *end = nullptr;
    // The C library leaves errno alone on success, so a stale value would look like a failure.
    errno = 0;
    Wide v;
    if constexpr (std::is_unsigned_v<Wide>) {
        v = static_cast<Wide>(std::strtoull(str, &end, base));
    } else {
        v = static_cast<Wide>(std::strtoll(str, &end, base));
    }
    int saved = errno;
    *out = v;
    // Trailing text is no error: "12ab" in base 10 yields 12 with next at "ab", and the caller
    // decides what to make of it.
    if (next != nullptr) {
        *next = end != nullptr ? end : str;
    }
    if (saved != 0) {
        // On overflow the library returns an extreme, non-zero value; an error together with zero
        // means that nothing was converted.
        return v != 0 ? KVO_ERR_RANGE : KVO_ERR_NODATA;
    }
    if (v > max || v < min) {
        return KVO_ERR_RANGE;
    }
    return KVO_SUCCESS;
}

template <typename Narrow, typename Wide>
kvo_error_t convert_to(const char *str, Narrow *value, const char **next, int base, Narrow max, Narrow min)
{
    // A null string leaves value and next untouched.
    if (str == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    Wide wide = 0;
    kvo_error_t err = convert<Wide>(str, &wide, next, base, max, min);
    if (value != nullptr) {
        // For uint16_t, "70000" stores 65535 with a range error. With max 10, "50" also gives a
        // range error but stores 50, because only the limits of the type clamp the value, not the
        // caller's range. The plain cast would instead turn 70000 into 4464.
        if (wide > static_cast<Wide>(std::numeric_limits<Narrow>::max())) {
            wide = std::numeric_limits<Narrow>::max();
        } else if (wide < static_cast<Wide>(std::numeric_limits<Narrow>::min())) {
            wide = std::numeric_limits<Narrow>::min();
        }
        *value = static_cast<Narrow>(wide);
    }
    return err;
}

using ull = unsigned long long;
using ll = long long;

} // namespace

extern "C" {

kvo_error_t kvo_strto_ul_with_range(const char *str, unsigned long *value, const char **next, int base,
                                    unsigned long max, unsigned long min)
{
    return convert_to<unsigned long, ull>(str, value, next, base, max, min);
}

kvo_error_t kvo_strto_l_with_range(const char *str, long *value, const char **next, int base, long max,
                                   long min)
{
    return convert_to<long, ll>(str, value, next, base, max, min);
}

kvo_error_t kvo_strto_uint32_with_range(const char *str, uint32_t *value, const char **next, int base,
                                        uint32_t max, uint32_t min)
{
    return convert_to<uint32_t, ull>(str, value, next, base, max, min);
}

kvo_error_t kvo_strto_uint16_with_range(const char *str, uint16_t *value, const char **next, int base,
                                        uint16_t max, uint16_t min)
{
    return convert_to<uint16_t, ull>(str, value, next, base, max, min);
}

kvo_error_t kvo_strto_int32_with_range(const char *str, int32_t *value, const char **next, int base,
                                       int32_t max, int32_t min)
{
    return convert_to<int32_t, ll>(str, value, next, base, max, min);
}

kvo_error_t kvo_strto_int16_with_range(const char *str, int16_t *value, const char **next, int base,
                                       int16_t max, int16_t min)
{
    return convert_to<int16_t, ll>(str, value, next, base, max, min);
}

} // extern "C"
