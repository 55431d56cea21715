// The checked number conversions, the hex and EUI parsers and the quoting copy over arbitrary
// text, with the invariants their callers rely on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>

#include "kvo_string_convert.h"
#include "kvo_string_dns.h"
#include "zt_eui.h"
#include "zt_hex.h"
#include "zt_string.h"

namespace {

// Turns a broken invariant into a crash that the fuzzer reports, and unlike assert() it still
// works when NDEBUG is defined. The four groups below (numbers, hex, quoting, splitting) each take
// the same NUL-free text and report through here. One control byte picks the base, the byte count
// and the quoting options.
void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

// Skips the whitespace that strtol() skips in the C locale, then looks at one character. So
// "\t-5", "-0" and a lone "-" all count as negative, while "+-5" does not.
bool negative_sign(const char *s)
{
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) {
        ++s;
    }
    return *s == '-';
}

// The limits are passed maximum first, then minimum. The end pointer has to stay between the start
// of the text and its terminator, whatever the result.
void numbers(const std::string &text, int base)
{
    const char *s = text.c_str();
    const char *end = s + text.size();
    const char *next = nullptr;

    uint32_t u32 = 0;
    kvo_error_t e = kvo_strto_uint32_with_range(s, &u32, &next, base, 60000, 10);
    check(next >= s && next <= end);
    check(e != KVO_SUCCESS || (u32 >= 10 && u32 <= 60000));
    // strtoul() accepts a minus sign and wraps the value, so a range test alone could let a
    // negative text through. The sign itself must give a range error.
    check(!negative_sign(s) || e == KVO_ERR_RANGE);

    uint16_t u16 = 0;
    e = kvo_strto_uint16_with_range(s, &u16, &next, base, UINT16_MAX, 0);
    check(next >= s && next <= end);
    check(!negative_sign(s) || e == KVO_ERR_RANGE);

    int32_t i32 = 0;
    e = kvo_strto_int32_with_range(s, &i32, &next, base, 1000, -1000);
    check(next >= s && next <= end);
    check(e != KVO_SUCCESS || (i32 >= -1000 && i32 <= 1000));

    int16_t i16 = 0;
    kvo_strto_int16_with_range(s, &i16, &next, base, INT16_MAX, INT16_MIN);
    check(next >= s && next <= end);

    unsigned long ul = 0;
    // With the full range allowed, a wrapped "-1" would equal the maximum and pass as valid, so
    // just the sign check can tell it apart.
    e = kvo_strto_ul_with_range(s, &ul, &next, base, ~0ul, 0);
    check(!negative_sign(s) || e == KVO_ERR_RANGE);
    long l = 0;
    kvo_strto_l_with_range(s, &l, &next, base, 5, -5);
}

// Needs n no larger than 32, the size of both output arrays. The caller's modulo 33 ensures that.
void hex(const std::string &text, size_t n)
{
    const char *s = text.c_str();
    uint8_t out[32];
    uint8_t out2[32];
    check(zt_hex_to_bytes(s, out, n) <= n);
    check(zt_hex_to_bytes_ws(s, out, n) <= n);
    check(zt_hex_to_bytes_padded(s, out, n) <= n);
    check(zt_hex_to_bytes_with_periodic_separator(s, out, n, ':', 2) <= n);
    check(zt_hex_to_bytes_with_separator(s, out, n, '-') <= n);
    size_t exact = zt_hex_to_bytes_exact(s, out, n);
    // All or nothing: for n = 2, "0aFF" gives 2, and a text of any other length than four must
    // give 0.
    check(exact == 0 || (exact == n && text.size() == 2 * n));
    if (exact == n && n != 0) {
        // Two digits for each of up to 32 bytes, plus the terminator.
        char back[65];
        zt_bytes_to_hex(out, n, back);
        check(zt_hex_to_bytes_exact(back, out2, n) == n && std::memcmp(out, out2, n) == 0);
    }

    uint8_t e48[6];
    uint8_t e64[8];
    char str[ZT_EUI64_FORMATTED_STR_LEN];
    if (zt_eui48_from_str(e48, s) == KVO_SUCCESS) {
        check(text.size() == 12);
        zt_eui48_to_str(e48, str);
        // Compared without case, because the input may mix upper and lower case digits while the
        // formatter picks its own.
        check(strcasecmp(str, s) == 0);
    }
    if (zt_eui48_from_formatted_str(e48, s) == KVO_SUCCESS) {
        check(text.size() == 17);
        zt_eui48_to_formatted_str(e48, str);
        check(strcasecmp(str, s) == 0);
    }
    if (zt_eui64_from_str(e64, s) == KVO_SUCCESS) {
        check(text.size() == 16);
        zt_eui64_to_str(e64, str);
        check(strcasecmp(str, s) == 0);
    }
    if (zt_eui64_from_formatted_str(e64, s) == KVO_SUCCESS) {
        // Sixteen digits and three separators. Formatting the bytes again also proves that the
        // separators stood in the expected places.
        check(text.size() == 19);
        zt_eui64_to_formatted_str(e64, str);
        check(strcasecmp(str, s) == 0);
    }
}

// Bits 0 to 2 of mode are the escape modes, bit 3 is flatten, and the upper four bits modulo 3
// choose the target. For example 0x2D gives modes 5, flatten 1 and target 2.
void quoting(const std::string &text, uint8_t mode)
{
    zt_string_opts_t opts{};
    opts.escape.modes = mode & 7u;
    opts.escape.flatten = (mode >> 3) & 1u;
    opts.to = static_cast<zt_string_to_t>((mode >> 4) % 3);
    zt_string_length_t measured{};
    // A null destination of size 0 only measures. The lengths exclude the terminator, and
    // unescaping may shrink the text but never grow it.
    zt_str_copy_escaped(nullptr, text.c_str(), 0, &opts, &measured);
    check(measured.src <= text.size() && measured.dst <= measured.src);

    // Exactly enough room: the same lengths and no truncation.
    std::string dst(measured.dst + 1, '#');
    zt_string_length_t copied{};
    kvo_error_t e = zt_str_copy_escaped(dst.data(), text.c_str(), dst.size(), &opts, &copied);
    check(copied.src == measured.src && copied.dst == measured.dst);
    check(e != KVO_ERR_TRUNCATED);
    // The '#' fill exposes a missing terminator: with 5 measured characters, strlen() would then
    // find 6.
    check(std::strlen(dst.c_str()) == measured.dst);

    // Too little room: terminated inside the buffer.
    if (measured.dst > 0) {
        // One byte short, so for 5 measured characters there is room for 4 and the terminator.
        std::string small(measured.dst, '#');
        e = zt_str_copy_escaped(small.data(), text.c_str(), small.size(), &opts, nullptr);
        check(e == KVO_ERR_TRUNCATED || e == KVO_ERR_INVALIDDATA);
        check(std::strlen(small.c_str()) == measured.dst - 1);
    }
}

void splitting(const std::string &text)
{
    std::string copy = text;
    char *tail = copy.data();
    // The cap bounds the loop on its own, since the range check below does not prove that tail
    // moves forward.
    for (int i = 0; tail != nullptr && i < 300; ++i) {
        char *label = kvo_dns_name_first_label(tail, &tail);
        check(label != nullptr);
        check(tail == nullptr || (tail > copy.data() && tail <= copy.data() + copy.size()));
    }
    // The splitters work on a mutable buffer, so each starts from a new copy of the text.
    copy = text;
    char *p = copy.data();
    char *next = nullptr;
    while (char *w = zt_get_next_word(p, &next)) {
        check(*w != '\0' && zt_str_prefix_len_non_whitespace(w) == std::strlen(w));
        p = next;
    }
    copy = text;
    for (char *line = copy.data(); line != nullptr;) {
        line = zt_next_line(line);
        check(line == nullptr || line <= copy.data() + copy.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // One byte drives several choices at once: 45 gives base 36, 12 bytes of hex, and quoting
    // modes 5 with flatten set.
    const uint8_t control = data[0];
    // Text ends at the first NUL, as for any C string.
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    // The length checks in hex() compare text.size() with what the C functions saw, so bytes
    // behind a NUL must not be counted.
    text.resize(std::strlen(text.c_str()));

    // Eight entries match the three-bit index. 1 and 37 lie just outside the bases strtol()
    // accepts, and 0 lets the prefix decide.
    static const int bases[] = {0, 10, 16, 8, 2, 36, 1, 37};
    numbers(text, bases[control & 7]);
    hex(text, control % 33);
    quoting(text, control);
    splitting(text);
    return 0;
}
