// DNS-SD TXT data: name=value pairs packed into and read from length-prefixed strings.
#include "zt_dnssd_txt.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvo_cursor.h"

namespace {

constexpr size_t kMax = ZT_DNSSD_TXT_NVPAIR_MAXLEN;
// Offset of the last value that still leaves room for 21 characters.
constexpr size_t kNumValueMaxOffset = 234;
// With a 64-bit long the longest decimal text is "-9223372036854775808": 20 characters plus the
// terminator. Together with the offset limit this gives 234 + 21 = 255.
constexpr size_t kNumTextLen = 21;

// Offset 0 can mark "no value" because a real value starts behind the name's terminator, at offset
// 1 or later.
void clear(zt_dnssd_txt_nvpair_t *pair)
{
    pair->name[0] = '\0';
    pair->value = 0;
    pair->val_len = 0;
}

// Length of the name, or kMax + 1 when the caller's pair has no terminator in its array.
size_t name_len(const zt_dnssd_txt_nvpair_t *p)
{
    return strnlen(p->name, sizeof p->name);
}

// A pair is sound when its name is terminated in the array, its value lies behind the name
// inside the array, and name "=" value fits one TXT string. Pairs may be filled by callers.
bool sound(const zt_dnssd_txt_nvpair_t *p)
{
    const size_t n = name_len(p);
    if (n > kMax)
        return false;
    if (p->value == 0)
        return true;
    // Comparing val_len with kMax - value, after value itself has been bounded, keeps a huge
    // val_len from wrapping a sum. The last test is separate because value may start further back
    // than n + 1.
    return p->value > n && p->value <= kMax && p->val_len <= kMax - p->value && n + 1 + p->val_len <= kMax;
}

// Stores the value behind the name; the caller has checked that it fits.
void store_value(zt_dnssd_txt_nvpair_t *pair, size_t off, const void *value, size_t len)
{
    // memmove allows the new value to overlap the pair's own array, for example when it is a part
    // of the current value.
    if (len > 0)
        std::memmove(pair->name + off, value, len);
    // The terminator is not counted in val_len. It lets text values be read as C strings; a value
    // with zero bytes inside needs the length.
    pair->name[off + len] = '\0';
    pair->value = static_cast<unsigned>(off);
    pair->val_len = len;
}

// Writes name "=" value into room bytes; the length or an error.
int pack_content(const zt_dnssd_txt_nvpair_t *pair, uint8_t *buf, size_t room)
{
    if (!pair)
        return 0;
    // Soundness comes first, since the length computed next is only meaningful for a sound pair.
    // Both checks precede the first write, so an error leaves buf untouched.
    if (!sound(pair))
        return ZT_DNSSD_TXT_BAD_PARAM;
    const size_t len = zt_dnssd_txt_nvpair_len(pair);
    if (len > room)
        return ZT_DNSSD_TXT_DATA_TOO_LONG;
    const size_t n = name_len(pair);
    std::memcpy(buf, pair->name, n);
    if (pair->value) {
        // On the wire '=' takes the place of the name's terminator: "id" with value "7" has n = 2
        // and becomes the 4 bytes "id=7".
        buf[n] = '=';
        std::memcpy(buf + n + 1, pair->name + pair->value, pair->val_len);
    }
    return static_cast<int>(len);
}

// Takes the string at the cursor: its length, 0 for an empty string or at the end, BAD_DATA
// (cursor unchanged) when it runs past the data. Fills pair (optional) for a non-empty string.
int unpack_next(kvo_cursor_t &c, zt_dnssd_txt_nvpair_t *pair)
{
    if (kvo_cursor_remaining(&c) == 0)
        return 0;
    const uint8_t *run = nullptr;
    size_t len = 0;
    if (!kvo_cursor_fetch_lp8(&c, &run, &len))
        return ZT_DNSSD_TXT_BAD_DATA;
    // Without a pair the cursor still moves past the string, which lets unpack_all measure a
    // string before it decides where to store it.
    if (len == 0 || !pair)
        return static_cast<int>(len);
    std::memcpy(pair->name, run, len);
    pair->name[len] = '\0';
    // Only the first '=' splits. "a=b=c" has at = 1, so the name is "a", the value starts at
    // offset 2 and its length is 5 - 1 - 1 = 3.
    const void *eq = std::memchr(pair->name, '=', len);
    if (eq) {
        const size_t at = static_cast<size_t>(static_cast<const char *>(eq) - pair->name);
        pair->name[at] = '\0';
        pair->value = static_cast<unsigned>(at + 1);
        pair->val_len = len - at - 1;
    } else {
        pair->value = 0;
        pair->val_len = 0;
    }
    return static_cast<int>(len);
}

// Walks every string; pairs may be null to count only.
int unpack_all(zt_dnssd_txt_nvpair_t *pairs, unsigned npairs, const void *txt, size_t txtlen)
{
    if (!txt && txtlen > 0)
        return ZT_DNSSD_TXT_BAD_PARAM;
    kvo_cursor_t c;
    kvo_cursor_init(&c, txt, txtlen);
    unsigned count = 0;
    while (kvo_cursor_remaining(&c) > 0) {
        const kvo_cursor_mark_t at = kvo_cursor_mark(&c);
        const int len = unpack_next(c, nullptr);
        // Damaged data fails the whole call, though pairs filled before this point keep their
        // contents.
        if (len < 0)
            return len;
        // Empty strings are skipped and take no slot, whereas zt_dnssd_txt_nvpair_unpack_next
        // returns 0 at one and stays there.
        if (len > 0) {
            if (pairs) {
                // The check sits between measuring and filling, so a surplus string is noticed
                // before anything is written past the array.
                if (count == npairs)
                    return ZT_DNSSD_TXT_DATA_TOO_LONG;
                kvo_cursor_rewind(&c, at);
                unpack_next(c, &pairs[count]);
            }
            // The count is returned as an int and must not pass INT_MAX.
            if (count == INT_MAX)
                return ZT_DNSSD_TXT_DATA_TOO_LONG;
            ++count;
        }
    }
    return static_cast<int>(count);
}

} // namespace

extern "C" {

// The pair is cleared first, so a refused name or value leaves it empty. A null or empty name also
// gives an empty pair, with result 0 and the value ignored. A null value means no "=" at all,
// while a non-null value of length 0 gives "name=".
int zt_dnssd_txt_nvpair_init(zt_dnssd_txt_nvpair_t *pair, const char *name, const void *value, size_t val_len)
{
    if (!pair)
        return ZT_DNSSD_TXT_BAD_PARAM;
    clear(pair);
    if (!name || !*name)
        return 0;
    const size_t n = std::strlen(name);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '=' || !std::isprint(c))
            return ZT_DNSSD_TXT_BAD_PARAM;
    }
    if (n > kMax)
        return ZT_DNSSD_TXT_DATA_TOO_LONG;
    // The empty value counts too: "name=" must still fit one string.
    if (value && (val_len > kMax || n + 1 + val_len > kMax))
        return ZT_DNSSD_TXT_DATA_TOO_LONG;
    // Lower case is applied here only; names taken from received data keep their case.
    for (size_t i = 0; i < n; ++i)
        pair->name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    pair->name[n] = '\0';
    if (value)
        store_value(pair, n + 1, value, val_len);
    return 0;
}

int zt_dnssd_txt_nvpair_init_str(zt_dnssd_txt_nvpair_t *pair, const char *name, const char *value)
{
    return zt_dnssd_txt_nvpair_init(pair, name, value, value ? std::strlen(value) : 0);
}

// The name is stored without a value first. If the number is then refused, for example for its
// base, the pair keeps the bare name.
int zt_dnssd_txt_nvpair_init_str_num(zt_dnssd_txt_nvpair_t *pair, const char *name, long value, unsigned base)
{
    const int rc = zt_dnssd_txt_nvpair_init(pair, name, nullptr, 0);
    if (rc < 0)
        return rc;
    return zt_dnssd_txt_nvpair_set_value_str_num(pair, value, base);
}

// Replaces the value and keeps the name, so the pair must be initialised already. Null removes the
// value together with its "="; a value that is too long leaves the old one in place.
int zt_dnssd_txt_nvpair_set_value(zt_dnssd_txt_nvpair_t *pair, const void *value, size_t val_len)
{
    if (!pair)
        return ZT_DNSSD_TXT_BAD_PARAM;
    const size_t n = name_len(pair);
    if (n > kMax)
        return ZT_DNSSD_TXT_BAD_PARAM;
    if (n == 0)
        return ZT_DNSSD_TXT_BAD_NAME;
    if (!value) {
        pair->value = 0;
        pair->val_len = 0;
        return 0;
    }
    if (val_len > kMax || n + 1 + val_len > kMax)
        return ZT_DNSSD_TXT_DATA_TOO_LONG;
    store_value(pair, n + 1, value, val_len);
    return 0;
}

int zt_dnssd_txt_nvpair_set_value_str(zt_dnssd_txt_nvpair_t *pair, const char *value)
{
    return zt_dnssd_txt_nvpair_set_value(pair, value, value ? std::strlen(value) : 0);
}

int zt_dnssd_txt_nvpair_set_value_str_num(zt_dnssd_txt_nvpair_t *pair, long value, unsigned base)
{
    if (!pair)
        return ZT_DNSSD_TXT_BAD_PARAM;
    const size_t n = name_len(pair);
    if (n > kMax)
        return ZT_DNSSD_TXT_BAD_PARAM;
    if (n == 0)
        return ZT_DNSSD_TXT_BAD_NAME;
    if (base != 10 && base != 16)
        return ZT_DNSSD_TXT_BAD_PARAM;
    // The limit is tested for the longest possible number, not the actual one: a name of 234
    // characters is refused even for the value 5.
    if (n + 1 > kNumValueMaxOffset)
        return ZT_DNSSD_TXT_DATA_TOO_LONG;
    char text[kNumTextLen];
    const int len = base == 10 ? std::snprintf(text, sizeof text, "%ld", value)
                               : std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
    if (len < 0)
        return ZT_DNSSD_TXT_BAD_PARAM;
    store_value(pair, n + 1, text, std::strlen(text));
    return 0;
}

const char *zt_dnssd_txt_nvpair_name(const zt_dnssd_txt_nvpair_t *p)
{
    return p ? p->name : nullptr;
}

// Returns a pointer into the pair, valid as long as the pair is unchanged. When the result is
// null, *len is not written.
const void *zt_dnssd_txt_nvpair_value(const zt_dnssd_txt_nvpair_t *p, size_t *len)
{
    if (!p || p->value == 0 || p->value > kMax || p->val_len > kMax - p->value)
        return nullptr;
    if (len)
        *len = p->val_len;
    return p->name + p->value;
}

size_t zt_dnssd_txt_nvpair_value_len(const zt_dnssd_txt_nvpair_t *p)
{
    return p && p->value ? p->val_len : 0;
}

int zt_dnssd_txt_nvpair_value_int(const zt_dnssd_txt_nvpair_t *p)
{
    size_t len = 0;
    const void *v = zt_dnssd_txt_nvpair_value(p, &len);
    if (!v)
        return 0;
    char text[kMax + 1];
    // The accessor has checked that offset plus length stays within kMax, so the text and its
    // terminator fit this array.
    std::memcpy(text, v, len);
    text[len] = '\0';
    // Base 0 lets the prefix choose: "0x1f" is 31, "010" is 8 and "12" is 12. Text without a
    // number gives 0, the same as a missing value.
    const long n = std::strtol(text, nullptr, 0);
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return static_cast<int>(n);
}

// The comparison is exact. A pair initialised with "Model" holds "model" and matches only that
// spelling.
kvo_bool_t zt_dnssd_txt_nvpair_has_name(const zt_dnssd_txt_nvpair_t *p, const char *name)
{
    if (!p || !name || name_len(p) > kMax)
        return false;
    return std::strcmp(p->name, name) == 0;
}

size_t zt_dnssd_txt_nvpair_len(const zt_dnssd_txt_nvpair_t *p)
{
    if (!p)
        return 0;
    return name_len(p) + (p->value ? 1 + p->val_len : 0);
}

// Writes the bare content, without the length byte in front or a zero byte behind; the caller
// supplies any framing.
int zt_dnssd_txt_nvpair_pack_one(const zt_dnssd_txt_nvpair_t *pair, void *buf, size_t buf_len)
{
    if (!buf || buf_len == 0)
        return ZT_DNSSD_TXT_BAD_PARAM;
    return pack_content(pair, static_cast<uint8_t *>(buf), buf_len);
}

int zt_dnssd_txt_nvpair_pack(const zt_dnssd_txt_nvpair_t *pairs, unsigned n, void *rdata, size_t rd_maxlen)
{
    if (!rdata || (!pairs && n > 0))
        return ZT_DNSSD_TXT_BAD_PARAM;
    if (rd_maxlen == 0)
        return ZT_DNSSD_TXT_DATA_TOO_LONG;
    // The result is returned as an int, so the usable size is capped to what it can express.
    if (rd_maxlen > INT_MAX)
        rd_maxlen = INT_MAX;
    auto *out = static_cast<uint8_t *>(rdata);
    size_t c = 0;
    for (unsigned i = 0; i < n; ++i) {
        // Room for this pair's length byte and the final zero byte.
        if (rd_maxlen - c < 2) {
            out[c] = 0;
            return ZT_DNSSD_TXT_DATA_TOO_LONG;
        }
        // Holding back two bytes keeps c below rd_maxlen after each pair, so the closing zero has
        // a place on every path. A 255-byte pair in 257 bytes gets room 255, moves c to 256 and
        // puts the zero in the last byte.
        const int len = pack_content(&pairs[i], out + c + 1, rd_maxlen - c - 2);
        if (len < 0) {
            // Pairs packed so far stay readable, as the zero overwrites the failed pair's length
            // byte.
            out[c] = 0;
            return len;
        }
        out[c] = static_cast<uint8_t>(len);
        c += static_cast<size_t>(len) + 1;
    }
    out[c] = 0;
    return static_cast<int>(c + 1);
}

// Counts one length byte per pair plus the final zero byte, which matches what
// zt_dnssd_txt_nvpair_pack returns for sound pairs. Null pairs give 1.
size_t zt_dnssd_txt_nvpair_packlen(const zt_dnssd_txt_nvpair_t *pairs, unsigned n)
{
    size_t total = 1;
    for (unsigned i = 0; pairs && i < n; ++i)
        total += zt_dnssd_txt_nvpair_len(&pairs[i]) + 1;
    return total;
}

// Appends one pair at the cursor. An empty or null pair returns 0 and adds nothing, unlike
// zt_dnssd_txt_nvpair_pack, which writes a zero length byte for an empty pair.
int zt_dnssd_txt_nvpair_pack_next(zt_dnssd_txt_nvpair_pack_t *pack, const zt_dnssd_txt_nvpair_t *pair)
{
    if (!pack || !pack->curr)
        return ZT_DNSSD_TXT_BAD_PARAM;
    if (pack->currlen == 0)
        return ZT_DNSSD_TXT_DATA_TOO_LONG;
    const size_t room = pack->currlen >= 2 ? pack->currlen - 2 : 0;
    const int len = pack_content(pair, pack->curr + 1, room);
    if (len <= 0)
        return len;
    pack->curr[0] = static_cast<uint8_t>(len);
    pack->curr += len + 1;
    pack->currlen -= static_cast<size_t>(len) + 1;
    // Closes the data after each pair without counting the byte as used, so the next call
    // overwrites it with its own length byte.
    pack->curr[0] = 0;
    return len;
}

int zt_dnssd_txt_nvpair_to_str(const zt_dnssd_txt_nvpair_t *pair, char *str, size_t str_len)
{
    if (!str || str_len == 0)
        return ZT_DNSSD_TXT_BAD_PARAM;
    // One byte is kept for the terminator. The value is copied raw, so it may contain zero bytes
    // and the returned length can exceed strlen(str).
    const int len = pack_content(pair, reinterpret_cast<uint8_t *>(str), str_len - 1);
    if (len < 0)
        return len;
    str[len] = '\0';
    return len;
}

// Packs ready-made strings without checking for a name or "=". Null entries are skipped, but an
// empty string is written as a zero length byte.
ssize_t zt_dnssd_txt_pack(const char **strs, unsigned n, char *rdata, size_t rd_maxlen)
{
    if (!rdata)
        return ZT_DNSSD_TXT_BAD_PARAM;
    if (rd_maxlen == 0)
        return ZT_DNSSD_TXT_DATA_TOO_LONG;
    if (!strs) {
        rdata[0] = 0;
        return 0;
    }
    size_t c = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (!strs[i])
            continue;
        // The scan stops one past the limit, enough to see that a string is too long without
        // reading all of it.
        const size_t len = strnlen(strs[i], kMax + 1);
        // Length byte, bytes and the final zero byte; an exact fit is allowed.
        if (len > kMax || len + 2 > rd_maxlen - c) {
            rdata[c] = 0;
            return ZT_DNSSD_TXT_DATA_TOO_LONG;
        }
        rdata[c] = static_cast<char>(len);
        std::memcpy(rdata + c + 1, strs[i], len);
        c += len + 1;
    }
    rdata[c] = 0;
    return static_cast<ssize_t>(c + 1);
}

// Null data is given length 0, so the first read reports the end. The data is not copied and must
// outlive the cursor.
void zt_dnssd_txt_nvpair_unpack_init(zt_dnssd_txt_nvpair_pack_t *pack, const void *txt, size_t len)
{
    if (!pack)
        return;
    // The cursor serves packing too; reading never writes through it.
    pack->txt_void = const_cast<void *>(txt);
    pack->curr = static_cast<uint8_t *>(pack->txt_void);
    pack->txtlen = txt ? len : 0;
    pack->currlen = txt ? len : 0;
}

int zt_dnssd_txt_nvpair_unpack_next(zt_dnssd_txt_nvpair_pack_t *pack, zt_dnssd_txt_nvpair_t *pair)
{
    if (!pack || !pair)
        return ZT_DNSSD_TXT_BAD_PARAM;
    if (!pack->curr || pack->currlen == 0)
        return 0;
    kvo_cursor_t c;
    kvo_cursor_init(&c, pack->curr, pack->currlen);
    // On 0 or an error the cursor stays where it is, so a repeated call gives the same result.
    const int len = unpack_next(c, pair);
    if (len <= 0)
        return len;
    pack->curr += kvo_cursor_position(&c);
    pack->currlen -= kvo_cursor_position(&c);
    return len;
}

int zt_dnssd_txt_unpack(zt_dnssd_txt_nvpair_t *pairs, unsigned npairs, const void *txt, size_t txtlen)
{
    if (!pairs && npairs > 0)
        return ZT_DNSSD_TXT_BAD_PARAM;
    // With no room at all, any string is one too many.
    if (!pairs) {
        const int count = zt_dnssd_txt_count_pairs(txt, txtlen);
        return count > 0 ? ZT_DNSSD_TXT_DATA_TOO_LONG : count;
    }
    return unpack_all(pairs, npairs, txt, txtlen);
}

int zt_dnssd_txt_count_pairs(const void *txt, size_t txtlen)
{
    return unpack_all(nullptr, 0, txt, txtlen);
}

} // extern "C"
