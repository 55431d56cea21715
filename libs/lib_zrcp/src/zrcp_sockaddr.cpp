// Wire socket addresses: building, comparing, text forms and checked reading from packets.
#include <cstdio>

#include "kvo_sockaddr.h"
#include "zrcp_internal.h"
#include "zrcp_sockaddr.h"

using namespace zrcp;

namespace {

// Longest text: eight groups of four hex digits, seven colons, "." and a five-digit port.
constexpr size_t kTextMax = 8 * 4 + 7 + 1 + 5;

bool is_inet(const zrcp_sockaddr_t *sa)
{
    return sa && sa->_family == ZRCP_ADDR_INET;
}
bool is_inet6(const zrcp_sockaddr_t *sa)
{
    return sa && sa->_family == ZRCP_ADDR_INET6;
}

// Copies as much of text as fits into buf (size *buflen, terminator included) and reports the
// full length.
void copy_out(const char *text, size_t len, char *buf, size_t *buflen)
{
    if (buf && *buflen > 0) {
        // One byte is kept for the terminator. "<unknown>" with a buffer of 5 gives "<unk" and a
        // reported length of 9, so the text was cut whenever the reported length is not below the
        // size passed in. With a null buf only the length is reported.
        const size_t n = len < *buflen - 1 ? len : *buflen - 1;
        std::memcpy(buf, text, n);
        buf[n] = '\0';
    }
    *buflen = len;
}

// buflen is the buffer size on entry and the full text length on return. A null address still
// writes "null" to buf but returns nullptr, so the return value alone does not say whether buf was
// filled.
char *to_string(const zrcp_sockaddr_t *sa, char *buf, size_t *buflen, bool with_port)
{
    if (!buflen)
        return nullptr;
    if (!sa) {
        copy_out("null", 4, buf, buflen);
        return nullptr;
    }
    // The longest text is 32 + 7 + 1 + 5 = 45 characters, so with the terminator it fits and
    // sizeof text - len cannot wrap below.
    char text[kTextMax + 1];
    int len = 0;
    if (is_inet(sa)) {
        len = std::snprintf(text, sizeof text, "%u.%u.%u.%u", sa->_addr[0], sa->_addr[1], sa->_addr[2],
                            sa->_addr[3]);
    } else if (is_inet6(sa)) {
        // Groups are printed without leading zeros, and runs of zero groups are not shortened to
        // "::".
        len = std::snprintf(text, sizeof text, "%x", unsigned{kvo_load_be16(sa->_addr)});
        for (size_t g = 1; g < 8; ++g)
            len += std::snprintf(text + len, sizeof text - len, ":%x",
                                 unsigned{kvo_load_be16(sa->_addr + 2 * g)});
    } else {
        len = std::snprintf(text, sizeof text, "<unknown>");
        with_port = false;
    }
    // The port follows a dot and not a colon, so port 80 adds ".80" for both families.
    if (with_port)
        len += std::snprintf(text + len, sizeof text - len, ".%u", unsigned{kvo_load_be16(sa->_port)});
    copy_out(text, static_cast<size_t>(len), buf, buflen);
    return buf;
}

} // namespace

// The struct has the size of the longest form. A shorter address in a packet covers only the front
// of it, so a resolved pointer must not be copied as a whole struct.
static_assert(sizeof(zrcp_sockaddr_t) == ZRCP_SOCKADDR_SIZE_INET6);

extern "C" {

const zrcp_sockaddr_inaddr6_t k_zrcp_sockaddr_inaddr6_zero = {};

void zrcp_sockaddr_init_unspec(zrcp_sockaddr_t *sa, unsigned family)
{
    if (!sa)
        return;
    // Everything is cleared first, so port and address start at zero, and an unsupported family
    // leaves the family field at 0.
    std::memset(sa, 0, sizeof *sa);
    if (family == ZRCP_ADDR_INET) {
        sa->_size = ZRCP_SOCKADDR_SIZE_INET;
        sa->_family = ZRCP_ADDR_INET;
    } else if (family == ZRCP_ADDR_INET6) {
        sa->_size = ZRCP_SOCKADDR_SIZE_INET6;
        sa->_family = ZRCP_ADDR_INET6;
    } else {
        sa->_size = ZRCP_SOCKADDR_SIZE_UNSPEC;
    }
}

bool zrcp_sockaddr_init_inet_str(zrcp_sockaddr_t *sa, const char *addr, uint16_t port)
{
    if (!sa)
        return false;
    uint32_t in = 0;
    // The text is parsed before sa is touched, so a bad address leaves sa unchanged. A null addr
    // is allowed and gives the all-zero address.
    if (addr && kvo_inet_aton(addr, &in) != KVO_SUCCESS)
        return false;
    zrcp_sockaddr_init_unspec(sa, ZRCP_ADDR_INET);
    kvo_store_be16(sa->_port, port);
    std::memcpy(sa->_addr, &in, 4);
    return true;
}

zrcp_sockaddr_port_t zrcp_sockaddr_port_raw(const zrcp_sockaddr_t *sa)
{
    // The port is returned in the byte order it has on the wire, and as 0 for a null address or
    // one of another family.
    zrcp_sockaddr_port_t port = 0;
    if (is_inet(sa) || is_inet6(sa))
        std::memcpy(&port, sa->_port, sizeof port);
    return port;
}

unsigned zrcp_sockaddr_set_port_raw(zrcp_sockaddr_t *sa, zrcp_sockaddr_port_t port)
{
    // Returns the family when the port was stored and 0 when the address has no port to set.
    if (!is_inet(sa) && !is_inet6(sa))
        return 0;
    std::memcpy(sa->_port, &port, sizeof port);
    return sa->_family;
}

zrcp_sockaddr_inaddr_t zrcp_sockaddr_inaddr_raw(const zrcp_sockaddr_t *sa)
{
    // The fallback equals the IPv4 broadcast address, so a caller that must tell them apart has to
    // check the family first, as the interface reader does.
    zrcp_sockaddr_inaddr_t addr = 0xffffffffu;
    if (is_inet(sa))
        std::memcpy(&addr, sa->_addr, sizeof addr);
    return addr;
}

static bool equal(const zrcp_sockaddr_t *a, const zrcp_sockaddr_t *b, bool with_port)
{
    // Two null pointers are equal; a null and a real address are not.
    if (!a || !b)
        return a == b;
    if (a->_size != b->_size || a->_family != b->_family)
        return false;
    // Only IPv4 and IPv6 can compare equal. An address of any other family is unequal even to
    // itself.
    size_t len = 0;
    if (is_inet(a))
        len = 4;
    else if (is_inet6(a))
        len = 16;
    else
        return false;
    if (with_port && std::memcmp(a->_port, b->_port, 2) != 0)
        return false;
    return std::memcmp(a->_addr, b->_addr, len) == 0;
}

bool zrcp_sockaddr_equal(const zrcp_sockaddr_t *a, const zrcp_sockaddr_t *b)
{
    return equal(a, b, true);
}
bool zrcp_sockaddr_equal_addr(const zrcp_sockaddr_t *a, const zrcp_sockaddr_t *b)
{
    return equal(a, b, false);
}

bool zrcp_sockaddr_is_zero_addr(const zrcp_sockaddr_t *sa)
{
    // Sixteen bytes serve both families. A null or unknown address gives false, so false does not
    // mean that a usable address is present.
    static const uint8_t zero[16] = {};
    if (is_inet(sa))
        return std::memcmp(sa->_addr, zero, 4) == 0;
    if (is_inet6(sa))
        return std::memcmp(sa->_addr, zero, 16) == 0;
    return false;
}

bool zrcp_sockaddr_is_multicast(const zrcp_sockaddr_t *sa)
{
    // IPv4 multicast is 224 to 239 in the first byte; IPv6 multicast has 0xff there.
    if (is_inet(sa))
        return sa->_addr[0] >= 224 && sa->_addr[0] <= 239;
    if (is_inet6(sa))
        return sa->_addr[0] == 0xff;
    return false;
}

char *zrcp_sockaddr_to_string(const zrcp_sockaddr_t *sa, char *buf, size_t *buflen)
{
    return to_string(sa, buf, buflen, true);
}

char *zrcp_sockaddr_addr_to_string(const zrcp_sockaddr_t *sa, char *buf, size_t *buflen)
{
    return to_string(sa, buf, buflen, false);
}

const zrcp_sockaddr_t *zrcp_sockaddr_resolve(const zgcp_packet_t *packet, zgcp_raw_offset_t offset,
                                             uint32_t lower_bound)
{
    size_t room = 0;
    // The needed size depends on the family, which is inside the address, so only the smallest
    // form is required at first. room then tells how many bytes are really there.
    const void *p = zgcp_offset_resolve_sized(packet, offset, lower_bound, 0, ZGCP_OFFSET_ALIGN_DWORD,
                                              ZRCP_SOCKADDR_SIZE_UNSPEC, &room);
    if (!p)
        return nullptr;
    const auto *sa = static_cast<const zrcp_sockaddr_t *>(p);
    size_t want = 0;
    switch (sa->_family) {
    case ZRCP_ADDR_INET:
        want = ZRCP_SOCKADDR_SIZE_INET;
        break;
    case ZRCP_ADDR_INET6:
        want = ZRCP_SOCKADDR_SIZE_INET6;
        break;
    case ZRCP_ADDR_UNKNOWN:
        want = ZRCP_SOCKADDR_SIZE_UNSPEC;
        break;
    default:
        return nullptr;
    }
    // The size byte must match the family exactly and the bytes must be present. An IPv4 address
    // that claims the IPv6 size is refused even when there is room for it.
    return sa->_size == want && room >= want ? sa : nullptr;
}

} // extern "C"
