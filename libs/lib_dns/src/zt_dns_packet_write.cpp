// DNS message writer: the header, questions from dotted name parts and plain records.
#include "zt_dns_packet_write.h"

#include <cstdarg>
#include <cstring>

#include "kvo_byteorder.h"

namespace {

// Writes DNS questions into a buffer the caller owns, using the state that
// zt_dns_packet_write_init sets up, so that call comes first. The variadic function gathers its
// parts into an array for the namelist function, which packs them label by label right behind
// p->len. A question joins the packet when p->len moves and the count in header bytes 4 and 5 goes
// up; a failed one is zeroed out again.
constexpr size_t kMaxNameParts = 32;
constexpr size_t kMaxWireName = 255; // RFC 1035 limit of a name on the wire, end byte included

inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A name part that may begin or continue a question name.
inline bool part_usable(const char *part)
{
    // A leading '.' is refused because pack_part would meet an empty label at once.
    return part && *part && *part != '.';
}

// Packs every label of one name part at buf; returns the bytes written, 0 on error.
size_t pack_part(const char *part, uint8_t *buf, size_t room)
{
    size_t pos = 0;
    const char *s = part;
    for (;;) {
        const char *next = s;
        const size_t n = zt_dns_pack_label(s, &next, buf + pos, room - pos);
        if (n <= 1) // an error, or an empty label where one was required
            return 0;
        pos += n;
        // "local." stops here without a root byte, since the caller adds one end byte after the
        // last part. Testing *next first keeps next[1] inside the string.
        if (*next == '\0' || next[1] == '\0') // end of part, or its final "."
            return pos;
        s = next + 1;
    }
}

} // namespace

extern "C" {

kvo_error_t zt_dns_packet_write_init(zt_dns_packet_write_t *p, void *packet, size_t bufsize)
{
    if (!p || !packet || bufsize == 0)
        return KVO_ERR_INVALIDPARAMETER;
    memset(packet, 0, bufsize);
    memset(p, 0, sizeof *p);
    p->packet = static_cast<uint8_t *>(packet);
    // Starts behind the header even if bufsize is smaller than that, so writers must compare len
    // with max before they subtract.
    p->len = ZT_DNS_HEADER_SIZE;
    p->max = bufsize;
    p->name_table = nullptr;
    p->curr_section = ZT_DNS_PACKET_SECTION__QD;
    p->curr_class = KVO_DNS_CLASS__IN;
    p->cache_flush_curr = ZT_DNS_PACKET_CACHE_FLUSH__UNSET;
    return KVO_SUCCESS;
}

size_t zt_dns_packet_write_data_length(const zt_dns_packet_write_t *p)
{
    return (p && p->len >= ZT_DNS_HEADER_SIZE) ? p->len - ZT_DNS_HEADER_SIZE : 0;
}

size_t zt_dns_pack_label(const char *label, const char **next, uint8_t *packed, size_t size)
{
    if (next)
        *next = label;
    if (!label || !packed || size == 0)
        return 0;
    // One byte is taken by the length, so a size of 4 leaves room for three characters.
    const size_t limit = (size < ZT_DNS_LABEL_STORAGE_SIZE ? size : ZT_DNS_LABEL_STORAGE_SIZE) - 1;
    const char *s = label;
    size_t n = 0;
    bool ok = true;
    if (*s == '\0') {
        packed[0] = 0;
        return 1;
    }
    while (*s && *s != '.') {
        // Remembered so that a character that does not fit leaves next at its start, not in the
        // middle of an escape.
        const char *at = s;
        uint8_t c;
        if (*s == '\\') {
            if (s[1] == '\\' || s[1] == '.') {
                c = static_cast<uint8_t>(s[1]);
                s += 2;
            } else if (is_digit(s[1]) && is_digit(s[2]) && is_digit(s[3])) {
                // Three digits are a decimal byte value: "\040" gives 40, an opening parenthesis,
                // while "\256" fails.
                const unsigned v = (s[1] - '0') * 100u + (s[2] - '0') * 10u + (s[3] - '0');
                if (v > 255) {
                    ok = false;
                    break;
                }
                c = static_cast<uint8_t>(v);
                s += 4;
            } else {
                ok = false;
                break;
            }
        } else {
            c = static_cast<uint8_t>(*s++);
        }
        if (n >= limit) {
            s = at;
            ok = false;
            break;
        }
        packed[1 + n++] = c;
    }
    packed[0] = static_cast<uint8_t>(n);
    if (next)
        *next = s;
    if (!ok || n == 0) // an empty label would end the name early
        return 0;
    return n + 1;
}

size_t zt_dns_packet_write_query_namelist_n(zt_dns_packet_write_t *p, uint16_t dnstype, const char **names,
                                            size_t count)
{
    if (!p || !p->packet || !names || count == 0)
        return 0;
    if (p->curr_section != ZT_DNS_PACKET_SECTION__QD || p->len >= p->max || !part_usable(names[0]))
        return 0;
    // The name goes in uncompressed and is not entered in name_table, so later compressed names
    // cannot point at it.
    uint8_t *const buf = p->packet;
    const size_t start = p->len;
    size_t pos = start;
    for (size_t i = 0; i < count && part_usable(names[i]); ++i) {
        const size_t n = pack_part(names[i], buf + pos, p->max - pos);
        if (n == 0) {
            memset(buf + start, 0, p->max - start);
            return 0;
        }
        pos += n;
    }
    const uint16_t qd = kvo_load_be16(buf + 4);
    // The end byte counts toward the 255 limit, and 5 bytes must be left for it, the type and the
    // class. "_davoruzi-zrc._udp" and "local" pack to 14 + 5 + 6 bytes, which makes a question of
    // 30 bytes.
    if (pos + 1 - start > kMaxWireName || p->max - pos < 5 || qd == UINT16_MAX) {
        memset(buf + start, 0, p->max - start);
        return 0;
    }
    buf[pos++] = 0;
    kvo_store_be16(buf + pos, dnstype);
    kvo_store_be16(buf + pos + 2, p->curr_class);
    pos += 4;
    kvo_store_be16(buf + 4, static_cast<uint16_t>(qd + 1));
    p->len = pos;
    return pos - start;
}

// dnstype is unsigned because va_start needs a last named parameter that default promotion leaves
// unchanged. A null pointer or an empty string must end a list of fewer than 32 parts, or va_arg
// reads past the arguments.
size_t zt_dns_packet_write_query_names(zt_dns_packet_write_t *p, unsigned dnstype, ...)
{
    const char *parts[kMaxNameParts];
    size_t count = 0;
    va_list ap;
    va_start(ap, dnstype);
    while (count < kMaxNameParts) {
        const char *part = va_arg(ap, const char *);
        if (!part || !*part)
            break;
        parts[count++] = part;
    }
    va_end(ap);
    return zt_dns_packet_write_query_namelist_n(p, static_cast<uint16_t>(dnstype), parts, count);
}

} // extern "C"
