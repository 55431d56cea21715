// Interface enumeration on Linux: names from /proc/net/dev, details from per-interface ioctls.
#include "kvo_interface.h"
#include "kvo_netif_netlink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// net/if.h before the kernel headers, which then leave its definitions alone.
#include <net/if.h>
#include <net/if_arp.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <linux/wireless.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Lists the network interfaces by reading names from a /proc/net/dev style file and asking the
// kernel about each one through ioctls on a single IPv4 datagram socket. Each line goes through
// examine, which drops unsupported link types and interfaces that disappear meanwhile, and fills
// one record. The records are gathered in a vector and copied into one C heap block, which the
// caller gives back through kvo_interface_list_free. Any other query error ends the listing with
// no result.
constexpr const char *kProcNetDev = "/proc/net/dev";
constexpr size_t kMaxLine = 1024; // lines of up to 1023 bytes

// Sole owner of a descriptor: it closes it on every return path. Copying is disabled because two
// owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

class File {
public:
    explicit File(FILE *f) : f_(f) {}
    ~File()
    {
        if (f_)
            fclose(f_);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    FILE *get() const { return f_; }

private:
    FILE *f_;
};

// Reads errno, so it must be called directly after the failed call. In a return statement it runs
// before the local Fd and File objects are destroyed, whose closing could change errno.
kvo_error_t last_error()
{
    return kvo_error_from_system_error(static_cast<kvo_system_error_t>(errno));
}

// The interface went away between the listing and the query.
bool vanished(int err)
{
    return err == ENODEV || err == ENXIO;
}

// Copies an interface name into an ioctl name field (zeroed, so it stays terminated).
void copy_name(char (&dst)[IFNAMSIZ], const char *name)
{
    std::memcpy(dst, name, strnlen(name, IFNAMSIZ - 1));
}

// The request fields of ifreq share one union, which each ioctl overwrites with its answer. The
// structure is therefore cleared and named again before every request.
void set_name(ifreq &ifr, const char *name)
{
    std::memset(&ifr, 0, sizeof ifr);
    copy_name(ifr.ifr_name, name);
}

// Tells the caller what became of a line when no error occurred. Only Usable means that the record
// is complete; after Vanished it may be half filled.
enum class Examined {
    NotInterface,
    Usable,
    Vanished
};

// The interface name of one /proc/net/dev line, or false for header and malformed lines.
bool line_name(const char *line, char (&name)[IFNAMSIZ])
{
    while (*line == ' ' || *line == '\t')
        ++line;
    // The name ends at the first colon: "  eth0: 1500" gives "eth0" with n = 4. Header lines hold
    // no colon and are rejected here.
    const char *colon = std::strchr(line, ':');
    if (*line == '\0' || !colon || colon == line)
        return false;
    size_t n = static_cast<size_t>(colon - line);
    // One byte must remain for the NUL, so a name of IFNAMSIZ characters is already too long. It
    // is rejected, not cut, since a shortened name could match another interface.
    if (n >= IFNAMSIZ)
        return false;
    std::memcpy(name, line, n);
    name[n] = '\0';
    return true;
}

// The ok flag separates a failed query from a driver that answers with an unknown speed, as both
// return 0.
uint32_t ethtool_speed(int s, const char *name, bool *ok)
{
    ifreq ifr;
    set_name(ifr, name);
    ethtool_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.cmd = ETHTOOL_GSET;
    ifr.ifr_data = reinterpret_cast<char *>(&cmd);
    if (ioctl(s, SIOCETHTOOL, &ifr) < 0) {
        *ok = false;
        return 0;
    }
    *ok = true;
    // The speed is split over two 16-bit fields: 100000 Mbit/s arrives as high 1 and low 34464,
    // and 65536 + 34464 gives it back. All bits set is the ethtool value for unknown.
    uint32_t speed = (static_cast<uint32_t>(cmd.speed_hi) << 16) | cmd.speed;
    return speed == UINT32_MAX ? 0 : speed;
}

// Address ioctl: stores the address, leaves it unset when the interface has none.
kvo_error_t get_addr(int s, const char *name, unsigned long req, kvo_sockaddr_t *out, bool *gone)
{
    ifreq ifr;
    set_name(ifr, name);
    // Set before the request, so that the returns for a missing address or a vanished interface
    // leave a defined, unset value.
    kvo_sockaddr_init_null(out);
    if (ioctl(s, req, &ifr) < 0) {
        int err = errno;
        if (vanished(err)) {
            *gone = true;
            return KVO_SUCCESS;
        }
        kvo_error_t e = kvo_error_from_system_error(static_cast<kvo_system_error_t>(err));
        if (e == KVO_ERR_ADDRNOTAVAIL)
            return KVO_SUCCESS; // no address: left unset
        return e;
    }
    std::memset(out, 0, sizeof *out);
    // The address and netmask answers share the same union storage, so reading ifr_addr serves
    // both requests.
    std::memcpy(&out->_.sin, &ifr.ifr_addr, sizeof out->_.sin);
    out->len = sizeof(struct sockaddr_in);
    return KVO_SUCCESS;
}

// Classifies the interface first and queries the details only when fill is given; with a null fill
// it stops after the type. An interface that disappears between two requests yields Vanished with
// KVO_SUCCESS, so that it does not spoil the whole listing.
kvo_error_t examine(int s, const char *line, kvo_interface_t *fill, Examined *result)
{
    *result = Examined::NotInterface;
    char name[IFNAMSIZ];
    if (!line_name(line, name))
        return KVO_SUCCESS;

    ifreq ifr;
    set_name(ifr, name);
    if (ioctl(s, SIOCGIFHWADDR, &ifr) < 0) {
        if (vanished(errno)) {
            *result = Examined::Vanished;
            return KVO_SUCCESS;
        }
        return last_error();
    }
    // Copied out because ifr is used again below, while the link type and the hardware address are
    // still needed.
    const sockaddr hw = ifr.ifr_hwaddr;

    kvo_interface_type_t type;
    iwreq wrq;
    std::memset(&wrq, 0, sizeof wrq);
    copy_name(wrq.ifr_name, name);
    // Asked before looking at the link type, because wireless adapters usually report ARPHRD_ETHER
    // too and would pass as wired.
    if (ioctl(s, SIOCGIWNAME, &wrq) == 0)
        type = KVO_INTERFACE_TYPE_WIRELESS;
    else if (hw.sa_family == ARPHRD_ETHER)
        type = KVO_INTERFACE_TYPE_ETHERNET;
    else if (hw.sa_family == ARPHRD_LOOPBACK)
        type = KVO_INTERFACE_TYPE_LOOPBACK;
    else
        return KVO_SUCCESS; // tunnels and other link types are not offered

    if (!fill) {
        *result = Examined::Usable;
        return KVO_SUCCESS;
    }
    std::memset(fill, 0, sizeof *fill);
    std::memcpy(fill->name, name, sizeof name);
    fill->type = type;
    std::memcpy(fill->ether_address.addr, hw.sa_data, KVO_ETHER_LEN);

    set_name(ifr, name);
    if (ioctl(s, SIOCGIFINDEX, &ifr) < 0) {
        if (vanished(errno)) {
            *result = Examined::Vanished;
            return KVO_SUCCESS;
        }
        return last_error();
    }
    fill->index = static_cast<uint32_t>(ifr.ifr_ifindex);

    set_name(ifr, name);
    if (ioctl(s, SIOCGIFFLAGS, &ifr) < 0) {
        if (vanished(errno)) {
            *result = Examined::Vanished;
            return KVO_SUCCESS;
        }
        return last_error();
    }
    // ifr_flags is a signed short. Going through unsigned short keeps a set top bit from spreading
    // into the upper half.
    const unsigned flags = static_cast<unsigned short>(ifr.ifr_flags);
    // IFF_UP only says that the interface was enabled; IFF_RUNNING adds that it is operational.
    // Both are needed for a link that counts as up.
    fill->is_link_up = (flags & IFF_UP) && (flags & IFF_RUNNING);
    fill->is_loopback = (flags & IFF_LOOPBACK) != 0;
    fill->can_multicast = (flags & IFF_MULTICAST) != 0;

    bool gone = false;
    kvo_error_t err = get_addr(s, name, SIOCGIFADDR, &fill->ip_address, &gone);
    if (err == KVO_SUCCESS && !gone)
        err = get_addr(s, name, SIOCGIFNETMASK, &fill->mask, &gone);
    if (err != KVO_SUCCESS)
        return err;
    if (gone) {
        *result = Examined::Vanished;
        return KVO_SUCCESS;
    }

    bool ok = false;
    fill->speed = ethtool_speed(s, name, &ok);
    // The bridge lookup is used only when the query failed. A driver that answered with an unknown
    // speed keeps 0.
    if (!ok && type == KVO_INTERFACE_TYPE_ETHERNET)
        fill->speed = kvo_netif__bridge_speed(s, name);
    *result = Examined::Usable;
    return KVO_SUCCESS;
}

} // namespace

extern "C" uint32_t kvo_netif__ethtool_speed(int s, const char *name)
{
    bool ok = false;
    return ethtool_speed(s, name, &ok);
}

extern "C" kvo_error_t kvo_netif__list_from(const char *path, kvo_interface_t **ifaces, uint32_t *count)
{
    if (!path || !ifaces || !count)
        return KVO_ERR_INVALIDPARAMETER;
    *ifaces = nullptr;
    *count = 0;
    try {
        Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (s.get() < 0)
            return last_error();
        // The "e" in the mode sets close-on-exec, matching SOCK_CLOEXEC on the socket.
        File f(std::fopen(path, "re"));
        if (!f.get())
            return last_error();

        // One pass: the listing can change at any time, so a count taken first is no promise.
        std::vector<kvo_interface_t> found;
        char line[kMaxLine];
        bool continuation = false;
        while (std::fgets(line, sizeof line, f.get())) {
            const bool whole = std::strchr(line, '\n') != nullptr;
            const bool skip = continuation; // the tail of an over-long line
            // A chunk without a newline is continued by the next read, unless the file ended
            // there. A line of 2500 bytes arrives as 1023, 1023 and 454: the first chunk is
            // examined and the other two are skipped, so their contents are not taken for names.
            continuation = !whole && !std::feof(f.get());
            if (skip)
                continue;
            kvo_interface_t rec;
            Examined result;
            kvo_error_t err = examine(s.get(), line, &rec, &result);
            if (err != KVO_SUCCESS)
                return err;
            if (result == Examined::Usable)
                found.push_back(rec);
        }
        // No usable interface is a success with a null list and a count of 0.
        if (found.empty())
            return KVO_SUCCESS;
        // The vector cannot give up its storage, and the caller's block must come from the C heap
        // because kvo_interface_list_free releases it with free.
        auto *out = static_cast<kvo_interface_t *>(std::calloc(found.size(), sizeof(kvo_interface_t)));
        if (!out)
            return KVO_ERR_NOMEMORY;
        std::memcpy(out, found.data(), found.size() * sizeof(kvo_interface_t));
        *ifaces = out;
        *count = static_cast<uint32_t>(found.size());
        return KVO_SUCCESS;
    } catch (...) {
        // Exceptions must not leave a function with C linkage that C code may call. Growing the
        // vector is what can throw here.
        return KVO_ERR_NOMEMORY;
    }
}

extern "C" kvo_error_t kvo_interface_list_with_env(kvo_env_t *, kvo_interface_t **ifaces, uint32_t *count)
{
    return kvo_netif__list_from(kProcNetDev, ifaces, count);
}

extern "C" kvo_error_t kvo_interface_list(kvo_interface_t **ifaces, uint32_t *count)
{
    return kvo_interface_list_with_env(nullptr, ifaces, count);
}

extern "C" void kvo_interface_list_free(kvo_interface_t *ifaces)
{
    // A null pointer, as returned for an empty list, is accepted by free.
    std::free(ifaces);
}
