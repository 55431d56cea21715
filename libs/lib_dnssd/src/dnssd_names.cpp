// DNS names between wire labels and text, reverse-lookup names and service instance names.
#include <cstdio>
#include <cstring>
#include <string_view>

#include <dns_sd.h>

#include "kvo_cursor.h"
#include "zt_dnssd_names.h"

namespace {

// Converts DNS names between length-prefixed wire labels and dotted text, and builds
// reverse-lookup and service instance names. In text a backslash makes the next character literal,
// which lets a label contain a dot; the reader and the writer of labels both follow this rule.
// Output goes to buffers of the caller, whose sizes are checked before each write.
constexpr int kMaxLabel = 63;

bool needs_escape(unsigned char c)
{
    return c == '.' || c == '\\';
}

} // namespace

const char *zt_dns_rdata_error_string(int err)
{
    switch (err) {
    case ZT_DNS_RDATA_BAD_FORMAT:
        return "bad format";
    case ZT_DNS_RDATA_TOO_LONG:
        return "name too long";
    case ZT_DNS_RDATA_HAS_PTR:
        return "name contains pointer";
    case ZT_DNS_RDATA_BAD_NAME:
        return "name or name length is invalid";
    default:
        return "unknown error code";
    }
}

int zt_dns_rdata_to_name(const void *rdata, int rdlen, char *name, int name_len)
{
    if (!name || name_len <= 0)
        return ZT_DNS_RDATA_TOO_LONG;
    name[0] = '\0';
    if (!rdata || rdlen <= 0)
        return 0;
    const auto *p = static_cast<const unsigned char *>(rdata);
    int pos = 0;
    int out = 0;
    while (pos < rdlen) {
        const int len = p[pos];
        if (len == 0)
            break;
        // A length above 63 cannot be a plain label; compression pointers have their top bits set
        // and cannot be followed without the whole message.
        if (len > kMaxLabel)
            return ZT_DNS_RDATA_HAS_PTR;
        if (pos + 1 + len > rdlen)
            return ZT_DNS_RDATA_BAD_FORMAT;
        // Measured before writing, so a label goes in whole or not at all. A label of the three
        // bytes a.b needs 5: four characters with the escape, plus the closing dot.
        int need = 1; // the "."
        for (int i = 0; i < len; ++i)
            need += needs_escape(p[pos + 1 + i]) ? 2 : 1;
        if (out + need + 1 > name_len)
            return ZT_DNS_RDATA_TOO_LONG;
        for (int i = 0; i < len; ++i) {
            const unsigned char c = p[pos + 1 + i];
            if (needs_escape(c))
                name[out++] = '\\';
            name[out++] = static_cast<char>(c);
        }
        name[out++] = '.';
        name[out] = '\0';
        pos += 1 + len;
    }
    return out;
}

// Counts text characters, escapes included: "a\.b.local" gives 4. A backslash at the very end
// makes the name malformed and gives 0.
size_t zt_dns_name_first_label_len(const char *n)
{
    if (!n)
        return 0;
    size_t i = 0;
    while (n[i] && n[i] != '.') {
        if (n[i] == '\\') {
            if (!n[i + 1])
                return 0;
            ++i;
        }
        ++i;
    }
    return i;
}

int zt_count_dots(const char *name)
{
    int n = 0;
    for (; name && *name; ++name)
        n += *name == '.';
    return n;
}

char *zt_format_reverse_addr_in(const void *addr, int prefixlen, char *buf, size_t buflen)
{
    if (!addr || !buf || prefixlen > 32)
        return nullptr;
    const auto *a = static_cast<const unsigned char *>(addr);
    const int nbytes = prefixlen < 0 ? 4 : (prefixlen + 7) / 8;
    size_t used = 0;
    for (int i = nbytes - 1; i >= 0; --i) {
        const int w = std::snprintf(buf + used, buflen - used, "%d.", a[i]);
        // Stopping on truncation keeps used below buflen; otherwise the next subtraction would
        // wrap around.
        if (w < 0 || static_cast<size_t>(w) >= buflen - used)
            return nullptr;
        used += static_cast<size_t>(w);
    }
    const int w = std::snprintf(buf + used, buflen - used, "in-addr.arpa");
    if (w < 0 || static_cast<size_t>(w) >= buflen - used)
        return nullptr;
    return buf;
}

char *zt_format_reverse_addr(kvo_af_t af, const void *addr, int prefixlen, char *buf, size_t buflen)
{
    if (af != KVO_AF_INET || !buf || buflen == 0)
        return nullptr;
    return zt_format_reverse_addr_in(addr, prefixlen, buf, buflen);
}

int zt_dnsutil_rdata_add_labels(void *rdata, size_t rdlen, const char *labels, unsigned max_labels)
{
    (void)max_labels;
    if (!labels)
        return ZT_DNS_RDATA_BAD_NAME;
    if (!rdata)
        return ZT_DNS_RDATA_BAD_FORMAT;
    auto *p = static_cast<unsigned char *>(rdata);
    size_t pos = 0;
    while (pos < rdlen && p[pos] != 0) {
        if (p[pos] > kMaxLabel)
            return ZT_DNS_RDATA_BAD_FORMAT;
        pos += 1 + p[pos];
    }
    // The last length byte may have carried pos past the end of the buffer.
    if (pos > rdlen)
        return ZT_DNS_RDATA_BAD_FORMAT;
    const char *t = labels;
    while (*t) {
        unsigned char label[kMaxLabel];
        size_t len = 0;
        while (*t && *t != '.') {
            if (*t == '\\') {
                if (!t[1])
                    return ZT_DNS_RDATA_BAD_NAME;
                ++t;
            }
            if (len == kMaxLabel)
                return ZT_DNS_RDATA_BAD_NAME;
            label[len++] = static_cast<unsigned char>(*t++);
        }
        if (len == 0)
            break; // an empty label ends the name
        // Counts the length byte, the label and the zero that ends the name, so "www" needs 5
        // bytes in an empty buffer.
        if (pos + 1 + len + 1 > rdlen)
            return ZT_DNS_RDATA_TOO_LONG;
        p[pos] = static_cast<unsigned char>(len);
        std::memcpy(p + pos + 1, label, len);
        pos += 1 + len;
        if (*t == '.')
            ++t;
    }
    // Still needed when no label was added, for example with a full buffer that has no terminator.
    if (pos >= rdlen)
        return ZT_DNS_RDATA_TOO_LONG;
    p[pos] = 0;
    return static_cast<int>(pos);
}

// Prints offset, length and text of each string and returns how many were printed. The bytes 3 'a'
// 'b' 'c' 5 'x' give two lines, the second at offset 4 marked as insufficient, and the result 2.
int zt_dnsutil_rdata_dump_txt(const void *rdata, int rdlen)
{
    if (!rdata || rdlen <= 0)
        return 0;
    kvo_cursor_t c;
    kvo_cursor_init(&c, rdata, static_cast<size_t>(rdlen));
    int n = 0;
    while (kvo_cursor_remaining(&c) > 0) {
        const int pos = static_cast<int>(kvo_cursor_position(&c));
        const uint8_t *run = nullptr;
        size_t len = 0;
        if (!kvo_cursor_fetch_lp8(&c, &run, &len)) {
            const uint8_t *rest = kvo_cursor_here(&c);
            std::printf("%3d: %3d: '%.*s' *insufficient data*\n", pos, rest[0],
                        static_cast<int>(kvo_cursor_remaining(&c) - 1),
                        reinterpret_cast<const char *>(rest + 1));
            return n + 1;
        }
        // An empty string is legal in a TXT record and counts like the others.
        if (len == 0)
            std::printf("%3d:  0:\n", pos);
        else
            std::printf("%3d: %3d: '%.*s'\n", pos, static_cast<int>(len), static_cast<int>(len),
                        reinterpret_cast<const char *>(run));
        ++n;
    }
    return n;
}

kvo_error_t zt_construct_full_name(char *full_name, size_t len, const char *device_name, const char *service,
                                   const char *domain)
{
    if (!full_name || !service || !domain)
        return KVO_ERR_INVALIDPARAMETER;
    // The library writes up to its maximum domain-name size, escapes included.
    char built[kDNSServiceMaxDomainName] = {};
    if (DNSServiceConstructFullName(built, device_name, service, domain) != 0)
        return KVO_ERR_INVALIDPARAMETER;
    built[sizeof built - 1] = '\0';
    const size_t n = std::strlen(built);
    // The result is copied only if it fits with its terminator, so a short buffer is left
    // untouched.
    if (n + 1 > len)
        return KVO_ERR_INVALIDPARAMETER;
    std::memcpy(full_name, built, n + 1);
    return KVO_SUCCESS;
}
