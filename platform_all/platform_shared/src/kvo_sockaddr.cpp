// Socket addresses (IPv4 with a port, or a local path): set-up, comparison and text forms.
#include "kvo_sockaddr.h"
#include "kvo_sockaddr_internal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// Builds, compares and prints an address structure that holds an IPv4 address with port or a local
// path, next to the length handed to the socket calls. IPv4 set-up from values ends in set_inet,
// which stores address and port in network byte order. Local paths go through
// kvo_sockaddr_set_unix_path, which needs the family set first. An empty path yields a unique one,
// created as a real file and recorded in a mutex-guarded set; binding later consumes that record
// to learn that the file may be replaced.
constexpr uint8_t kInetLen = sizeof(struct sockaddr_in);
// One byte of sun_path is kept for the terminator: 108 bytes leave 107 for the path.
constexpr size_t kMaxPath = sizeof(((struct sockaddr_un *)nullptr)->sun_path) - 1;
static_assert(kInetLen == 16);
static_assert(kMaxPath == 107);
// The socket code casts sa_family straight to kvo_af_t, so the two numberings must agree.
static_assert(KVO_AF_UNIX == AF_UNIX && KVO_AF_INET == AF_INET);

std::mutex placeholder_mutex;
std::set<std::string, std::less<>> placeholders;

sa_family_t family_of(const kvo_sockaddr_t *asa)
{
    return asa->_.sa.sa_family;
}

bool is_inet(const kvo_sockaddr_t *asa)
{
    return asa && family_of(asa) == AF_INET;
}

bool is_unix(const kvo_sockaddr_t *asa)
{
    return asa && family_of(asa) == AF_UNIX;
}

// An unspecified family counts as a bad argument, while a known but unhandled one, local sockets
// included, counts as unsupported.
kvo_error_t check_family(kvo_af_t family)
{
    if (family == KVO_AF_UNSPEC) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (family != KVO_AF_INET) {
        return KVO_ERR_NOTSUPPORTED;
    }
    return KVO_SUCCESS;
}

// Zeroing first wipes the padding and whatever a longer local path left behind. The address must
// already be in network order; the port comes in host order and is swapped here.
void set_inet(kvo_sockaddr_t *asa, uint32_t addr_netorder, uint16_t port)
{
    std::memset(asa, 0, sizeof *asa);
    asa->_.sin.sin_family = AF_INET;
    asa->_.sin.sin_port = htons(port);
    asa->_.sin.sin_addr.s_addr = addr_netorder;
    asa->len = kInetLen;
}

size_t unix_path_length(const kvo_sockaddr_t *asa)
{
    // A path that fills sun_path completely has no terminator, so the search must stop at the
    // array's end.
    return strnlen(asa->_.sun.sun_path, sizeof asa->_.sun.sun_path);
}

// Copies text into buf of len bytes, cutting and terminating it.
void copy_cut(char *buf, size_t len, const char *text)
{
    if (!buf || len == 0) {
        return;
    }
    size_t n = std::strlen(text);
    if (n >= len) {
        n = len - 1;
    }
    std::memcpy(buf, text, n);
    buf[n] = '\0';
}

} // namespace

void kvo_sockaddr__placeholder_add(std::string_view path)
{
    try {
        std::lock_guard lock(placeholder_mutex);
        placeholders.emplace(path);
    } catch (...) {
        // Without the record a bind refuses to replace the file; nothing worse happens.
    }
}

bool kvo_sockaddr__placeholder_take(std::string_view path)
{
    std::lock_guard lock(placeholder_mutex);
    auto it = placeholders.find(path);
    if (it == placeholders.end()) {
        return false;
    }
    placeholders.erase(it);
    return true;
}

extern "C" {

// Just the family changes; the other bytes, len included, keep their old values.
void kvo_sockaddr_init_null(kvo_sockaddr_t *asa)
{
    if (asa) {
        asa->_.sa.sa_family = AF_UNSPEC;
    }
}

kvo_error_t kvo_sockaddr_init_unspec(kvo_sockaddr_t *asa, kvo_af_t family, uint16_t port)
{
    if (!asa) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Clearing comes before the family check, so a rejected family leaves AF_UNSPEC and len 0
    // instead of the earlier address.
    std::memset(asa, 0, sizeof *asa);
    kvo_error_t err = check_family(family);
    if (err) {
        return err;
    }
    set_inet(asa, htonl(INADDR_ANY), port);
    return KVO_SUCCESS;
}

kvo_error_t kvo_sockaddr_init(kvo_sockaddr_t *asa, kvo_af_t family, const char *host, uint16_t port)
{
    if (!asa) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    std::memset(asa, 0, sizeof *asa);
    kvo_error_t err = check_family(family);
    if (err) {
        return err;
    }
    uint32_t addr = 0;
    // No name lookup takes place: a host such as "localhost" fails here, and the address stays
    // zeroed.
    if (!host || kvo_inet_aton(host, &addr) != KVO_SUCCESS) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    set_inet(asa, addr, port);
    return KVO_SUCCESS;
}

kvo_error_t kvo_sockaddr_init_inet(kvo_sockaddr_t *asa, uint32_t ipaddr, uint16_t port)
{
    if (!asa) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    set_inet(asa, ipaddr, port);
    return KVO_SUCCESS;
}

kvo_error_t kvo_sockaddr_init_inaddr(kvo_sockaddr_t *asa, kvo_inaddr_t inaddr, uint16_t port)
{
    return kvo_sockaddr_init_inet(asa, inaddr.addr, port);
}

kvo_error_t kvo_sockaddr_init_loopback(kvo_sockaddr_t *asa, kvo_af_t family, uint16_t port)
{
    if (!asa) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    std::memset(asa, 0, sizeof *asa);
    if (family != KVO_AF_INET) {
        return KVO_ERR_NOTSUPPORTED;
    }
    set_inet(asa, htonl(INADDR_LOOPBACK), port);
    return KVO_SUCCESS;
}

kvo_error_t kvo_sockaddr_init_struct_sockaddr(kvo_sockaddr_t *asa, const struct sockaddr *ssa)
{
    if (!asa || !ssa) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    std::memset(asa, 0, sizeof *asa);
    switch (ssa->sa_family) {
    case AF_UNSPEC:
    case AF_INET:
        // An AF_UNSPEC source is copied the same way, so in both cases the caller must supply 16
        // readable bytes.
        std::memcpy(&asa->_.sin, ssa, sizeof(struct sockaddr_in));
        asa->len = kInetLen;
        return KVO_SUCCESS;
    case AF_UNIX: {
        // Only the path up to its terminator is read, never a fixed 110 bytes of the source.
        const char *path = reinterpret_cast<const struct sockaddr_un *>(ssa)->sun_path;
        size_t n = strnlen(path, kMaxPath);
        asa->_.sun.sun_family = AF_UNIX;
        std::memcpy(asa->_.sun.sun_path, path, n);
        // The extra 3 covers two bytes of family and the path's terminator: a 10-character path
        // gives 13, and the longest, 107, gives 110, which still fits the one-byte len.
        asa->len = static_cast<uint8_t>(n + 3);
        return KVO_SUCCESS;
    }
    default:
        return KVO_ERR_NOTSUPPORTED;
    }
}

kvo_error_t kvo_sockaddr_init_unix(kvo_sockaddr_t *asa, const char *path)
{
    if (!asa) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    std::memset(asa, 0, sizeof *asa);
    asa->_.sun.sun_family = AF_UNIX;
    return kvo_sockaddr_set_unix_path(asa, path);
}

// The family must already be AF_UNIX. A null or empty path picks a unique one, an absolute path is
// taken as it is, and a relative one is joined to the working directory, so that a later chdir
// does not change which file is meant.
kvo_error_t kvo_sockaddr_set_unix_path(kvo_sockaddr_t *asa, const char *path)
{
    if (!is_unix(asa)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    char full[PATH_MAX + 2];
    if (!path || !*path) {
        kvo_error_t err = kvo_get_unique_unix_path(full, sizeof full);
        if (err) {
            return err;
        }
    } else if (path[0] == '/') {
        copy_cut(full, sizeof full, path);
    } else {
        if (!getcwd(full, sizeof full)) {
            return kvo_error_from_system_error(static_cast<kvo_system_error_t>(errno));
        }
        size_t used = std::strlen(full);
        // With working directory "/run" and path "a" this gives "/run/a", 6 characters and so len
        // 9. A join too long for the buffer is cut here, but the result is then far above kMaxPath
        // and is still reported as truncated below.
        int n = std::snprintf(full + used, sizeof full - used, "/%s", path);
        if (n < 0) {
            return KVO_ERR_INVALIDDATA;
        }
    }
    size_t n = std::strlen(full);
    std::memset(asa->_.sun.sun_path, 0, sizeof asa->_.sun.sun_path);
    if (n > kMaxPath) {
        // The cut path is kept for diagnostics but the address is left unusable (len 0), so a
        // caller that ignores the error cannot bind to a different file.
        std::memcpy(asa->_.sun.sun_path, full, kMaxPath);
        asa->len = 0;
        return KVO_ERR_TRUNCATED;
    }
    std::memcpy(asa->_.sun.sun_path, full, n);
    asa->len = static_cast<uint8_t>(n + 3);
    return KVO_SUCCESS;
}

kvo_error_t kvo_sockaddr_set_port(kvo_sockaddr_t *asa, uint16_t port)
{
    if (!asa) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (!is_inet(asa)) {
        return KVO_ERR_AFNOSUPPORT;
    }
    asa->_.sin.sin_port = htons(port);
    return KVO_SUCCESS;
}

kvo_error_t kvo_get_prefixed_unique_unix_path(const char *prefix, char *buf, size_t len)
{
    if (!prefix || !*prefix || !buf) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Nine is the eight characters of "/sXXXXXX" plus the terminator, so the prefix "/tmp" needs a
    // buffer of at least 13 bytes.
    if (len < std::strlen(prefix) + 9) {
        return KVO_ERR_NOBUFS;
    }
    int n = std::snprintf(buf, len, "%s%s", prefix, "/sXXXXXX");
    if (n < 0 || static_cast<size_t>(n) >= len) {
        return KVO_ERR_INVALIDDATA;
    }
    // mkstemp replaces the X characters in buf and creates the file in one step, which reserves
    // the name against other processes. The descriptor is closed at once, but the file stays until
    // a bind replaces it.
    int fd = mkstemp(buf);
    if (fd < 0) {
        return KVO_ERR_NODATA;
    }
    close(fd);
    kvo_sockaddr__placeholder_add(buf);
    return KVO_SUCCESS;
}

kvo_error_t kvo_get_unique_unix_path(char *buf, size_t len)
{
    return kvo_get_prefixed_unique_unix_path("/tmp", buf, len);
}

const char *kvo_sockaddr_unix_path(const kvo_sockaddr_t *asa)
{
    return is_unix(asa) ? asa->_.sun.sun_path : nullptr;
}

kvo_bool_t kvo_inaddr_is_multicast(uint32_t addr)
{
    uint8_t octets[4];
    std::memcpy(octets, &addr, sizeof octets);
    return octets[0] >= 224 && octets[0] <= 239;
}

kvo_bool_t kvo_sockaddr_is_multicast(const kvo_sockaddr_t *asa)
{
    return is_inet(asa) && kvo_inaddr_is_multicast(asa->_.sin.sin_addr.s_addr);
}

kvo_bool_t kvo_sockaddr_is_zero_addr(const kvo_sockaddr_t *asa)
{
    if (!asa) {
        return false;
    }
    // An unspecified address counts as zero too, while a local path does not. The port plays no
    // part.
    return family_of(asa) == AF_UNSPEC || (is_inet(asa) && asa->_.sin.sin_addr.s_addr == htonl(INADDR_ANY));
}

kvo_bool_t kvo_sockaddr_is_loopback(const kvo_sockaddr_t *asa)
{
    return is_inet(asa) && asa->_.sin.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

kvo_bool_t kvo_sockaddr_is_local(const kvo_sockaddr_t *asa)
{
    return is_unix(asa) || kvo_sockaddr_is_loopback(asa);
}

uint16_t kvo_sockaddr_port(const kvo_sockaddr_t *asa)
{
    // A result of 0 means either that no port is set or that this is not an IPv4 address.
    return is_inet(asa) ? ntohs(asa->_.sin.sin_port) : 0;
}

uint16_t kvo_sockaddr_port_netorder(const kvo_sockaddr_t *asa)
{
    return is_inet(asa) ? asa->_.sin.sin_port : 0;
}

kvo_bool_t kvo_sockaddr_equal(const kvo_sockaddr_t *sa1, const kvo_sockaddr_t *sa2)
{
    // An unspecified address equals nothing, not even itself.
    if (!sa1 || !sa2 || family_of(sa1) == AF_UNSPEC || family_of(sa1) != family_of(sa2)) {
        return false;
    }
    if (is_unix(sa1)) {
        return std::strncmp(sa1->_.sun.sun_path, sa2->_.sun.sun_path, sizeof sa1->_.sun.sun_path) == 0;
    }
    if (is_inet(sa1)) {
        return sa1->_.sin.sin_port == sa2->_.sin.sin_port &&
               sa1->_.sin.sin_addr.s_addr == sa2->_.sin.sin_addr.s_addr;
    }
    return false;
}

// Ports are ignored, and a null or local address on either side gives false.
kvo_bool_t kvo_sockaddr_addr_equal(const kvo_sockaddr_t *sa1, const kvo_sockaddr_t *sa2)
{
    return is_inet(sa1) && is_inet(sa2) && sa1->_.sin.sin_addr.s_addr == sa2->_.sin.sin_addr.s_addr;
}

char *kvo_sockaddr_host_str(const kvo_sockaddr_t *asa, char *buf, size_t len)
{
    if (!buf || len == 0) {
        return buf;
    }
    // The empty string is what remains for a null or unspecified address, or when the buffer is
    // too short to hold the longest dotted IPv4 text.
    buf[0] = '\0';
    if (is_unix(asa)) {
        char path[kMaxPath + 1];
        size_t n = unix_path_length(asa);
        if (n > kMaxPath) {
            n = kMaxPath;
        }
        std::memcpy(path, asa->_.sun.sun_path, n);
        path[n] = '\0';
        copy_cut(buf, len, path);
    } else if (is_inet(asa) && len >= KVO_INET_ADDRSTRLEN) {
        kvo_inet_ntoa(asa->_.sin.sin_addr.s_addr, buf, len);
    }
    return buf;
}

char *kvo_sockaddr_to_string(const kvo_sockaddr_t *asa, char *buf, size_t len)
{
    kvo_sockaddr_host_str(asa, buf, len);
    if (buf && len && buf[0] && is_inet(asa)) {
        size_t used = std::strlen(buf);
        std::snprintf(buf + used, len - used, ":%u (len=%u)", static_cast<unsigned>(kvo_sockaddr_port(asa)),
                      static_cast<unsigned>(asa->len));
    }
    return buf;
}

kvo_error_t kvo_inet_aton(const char *text, uint32_t *addr)
{
    if (!text || !addr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    struct in_addr in;
    // inet_aton also takes short forms: "127.1" gives 127.0.0.1. Parsing into a local variable
    // keeps *addr unchanged on failure.
    if (inet_aton(text, &in) == 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *addr = in.s_addr;
    return KVO_SUCCESS;
}

char *kvo_inet_ntoa(uint32_t addr, char *buf, size_t len)
{
    if (!buf || len < KVO_INET_ADDRSTRLEN) {
        return nullptr;
    }
    uint8_t o[4];
    std::memcpy(o, &addr, sizeof o);
    std::snprintf(buf, len, "%u.%u.%u.%u", o[0], o[1], o[2], o[3]);
    return buf;
}

kvo_error_t kvo_inet_get_host_name(char *name, size_t len)
{
    if (!name || len == 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (gethostname(name, len) != 0) {
        int e = errno;
        if (e != ENAMETOOLONG) {
            return kvo_error_from_system_error(static_cast<kvo_system_error_t>(e));
        }
        name[len - 1] = '\0';
        return KVO_ERR_TRUNCATED;
    }
    // A cut name may come back without an error and without a terminator, so a buffer with no zero
    // byte is treated like ENAMETOOLONG.
    if (memchr(name, '\0', len) == nullptr) {
        name[len - 1] = '\0';
        return KVO_ERR_TRUNCATED;
    }
    return KVO_SUCCESS;
}

kvo_error_t kvo_inet_get_host_name_2(char *name, size_t *len)
{
    char tmp[256];
    if (gethostname(tmp, sizeof tmp) != 0 && errno != ENAMETOOLONG) {
        return kvo_error_from_system_error(static_cast<kvo_system_error_t>(errno));
    }
    tmp[sizeof tmp - 1] = '\0';
    if (!len) {
        return KVO_SUCCESS;
    }
    // *len is the capacity on entry and the size of the full name on return: for the name "router"
    // and *len 4 the caller gets "rou" and 7, and can retry with enough room. A null name just
    // asks for the size.
    if (name && *len) {
        copy_cut(name, *len, tmp);
    }
    *len = std::strlen(tmp) + 1;
    return KVO_SUCCESS;
}

kvo_error_t kvo_inet_get_default_device_name(char *name, size_t *len)
{
    if (!name || !len || *len == 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Here the returned size is measured on the stored copy: with *len 6, five characters are kept
    // and *len stays 6.
    copy_cut(name, *len, "TarvoDevice");
    *len = std::strlen(name) + 1;
    return KVO_SUCCESS;
}
}
