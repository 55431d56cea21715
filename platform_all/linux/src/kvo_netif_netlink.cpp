// Route-netlink parsing for interface change notices and the bridge-port speed lookup.
#include "kvo_netif_netlink.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "kvo_cursor.h"

namespace {

// Turns route-netlink datagrams into two answers: a bitmask of the interfaces a change notice
// names, and the lowest speed among a bridge's ports. Both step through a datagram with Walker,
// whose messages point into the caller's buffer and are usable only while it lives. For the speed,
// dump_links queries the kernel over its own socket and hands each datagram to parse_dump, which
// appends to one list until the end marker arrives; the ports are the links whose master is the
// bridge's index.
constexpr size_t kMaxLinks = 256;
constexpr size_t kAlign = NLMSG_ALIGNTO;

// Rounds up to the netlink boundary of 4 bytes: 17 gives (17 + 3) & ~3 = 20, while 16 stays 16.
size_t align(size_t n)
{
    return (n + kAlign - 1) & ~(kAlign - 1);
}

// One message of a datagram: header and payload, both wholly inside the datagram.
struct Message {
    nlmsghdr hdr;
    const uint8_t *payload;
    size_t payload_len;
};

// The fixed head of a message's payload (netlink structures are in host order); false when the
// payload is shorter.
template <typename T>
bool payload_head(const Message &m, T *head)
{
    kvo_cursor_t c;
    kvo_cursor_init(&c, m.payload, m.payload_len);
    return kvo_cursor_fetch_bytes(&c, head, sizeof *head);
}

// Walks the messages of one datagram; false at the end or on a malformed header.
class Walker {
public:
    Walker(const uint8_t *buf, size_t len) { kvo_cursor_init(&c_, buf, len); }
    bool next(Message *m)
    {
        if (kvo_cursor_remaining(&c_) == 0)
            return false;
        // nlmsg_len counts the header too, so a value below its 16 bytes must be refused before
        // the subtraction, which would otherwise wrap to a huge payload.
        if (!kvo_cursor_fetch_bytes(&c_, &m->hdr, sizeof m->hdr) || m->hdr.nlmsg_len < sizeof(nlmsghdr) ||
            !kvo_cursor_fetch_view(&c_, &m->payload, m->hdr.nlmsg_len - sizeof(nlmsghdr))) {
            malformed_ = true;
            return false;
        }
        m->payload_len = m->hdr.nlmsg_len - sizeof(nlmsghdr);
        // The last message may end without its padding.
        if (!kvo_cursor_skip(&c_, align(m->hdr.nlmsg_len) - m->hdr.nlmsg_len))
            kvo_cursor_skip(&c_, kvo_cursor_remaining(&c_));
        return true;
    }
    // next() returns false both at a clean end and on a bad header; only this tells the two apart.
    bool malformed() const { return malformed_; }

private:
    kvo_cursor_t c_;
    bool malformed_ = false;
};

// Indexes of 32 and more have no bit: their owners re-enumerate to see them.
void note_index(int64_t index, uint32_t *mask)
{
    // Index 5 sets 0x20. The bound keeps the shift below the mask's width, and 64 bits hold both
    // the signed ifi_index and the unsigned ifa_index unchanged.
    if (index >= 0 && index < 32)
        *mask |= UINT32_C(1) << static_cast<unsigned>(index);
}

struct Link {
    uint32_t index;
    uint32_t master;
    char name[IFNAMSIZ];
};

// Reads the link records of one dump datagram; false on an error or malformed answer.
bool parse_dump(const uint8_t *buf, size_t len, uint32_t seq, std::vector<Link> &links, bool *done)
{
    Walker w(buf, len);
    Message m;
    while (w.next(&m)) {
        if (m.hdr.nlmsg_seq != seq)
            continue;
        // done is set only here, so dump_links can tell a finished list from one that needs
        // another datagram.
        if (m.hdr.nlmsg_type == NLMSG_DONE) {
            *done = true;
            return true;
        }
        if (m.hdr.nlmsg_type == NLMSG_ERROR || m.hdr.nlmsg_type == NLMSG_OVERRUN)
            return false;
        if (m.hdr.nlmsg_type != RTM_NEWLINK)
            continue;
        ifinfomsg ifi;
        if (!payload_head(m, &ifi))
            return false;
        // Zeroed, so a missing attribute leaves master 0 and name empty, and the name copy below
        // stays terminated.
        Link link{};
        link.index = static_cast<uint32_t>(ifi.ifi_index);
        kvo_cursor_t attrs;
        kvo_cursor_init(&attrs, m.payload, m.payload_len);
        if (!kvo_cursor_seek(&attrs, align(sizeof ifi)))
            kvo_cursor_skip(&attrs, kvo_cursor_remaining(&attrs));
        while (kvo_cursor_remaining(&attrs) >= sizeof(rtattr)) {
            rtattr rta;
            kvo_cursor_fetch_bytes(&attrs, &rta, sizeof rta);
            const uint8_t *data = nullptr;
            // rta_len includes its 4-byte header: 8 means 4 bytes of data, and anything under 4
            // would wrap the subtraction.
            if (rta.rta_len < sizeof(rtattr) ||
                !kvo_cursor_fetch_view(&attrs, &data, rta.rta_len - sizeof(rtattr)))
                return false;
            const size_t dlen = rta.rta_len - sizeof(rtattr);
            if (rta.rta_type == IFLA_MASTER && dlen >= sizeof(uint32_t)) {
                std::memcpy(&link.master, data, sizeof link.master);
            } else if (rta.rta_type == IFLA_IFNAME) {
                const size_t n = strnlen(reinterpret_cast<const char *>(data), dlen);
                std::memcpy(link.name, data, n < IFNAMSIZ - 1 ? n : IFNAMSIZ - 1);
            }
            if (!kvo_cursor_skip(&attrs, align(rta.rta_len) - rta.rta_len))
                break;
        }
        if (links.size() < kMaxLinks)
            links.push_back(link);
    }
    return !w.malformed();
}

bool dump_links(std::vector<Link> &links)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};

    // Each receive waits at most one second; running out counts as failure, so a lost answer
    // cannot hang the caller.
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0)
        return false;

    struct {
        nlmsghdr hdr;
        ifinfomsg ifi;
    } req{};
    const uint32_t seq = 1;
    req.hdr.nlmsg_len = sizeof req;
    req.hdr.nlmsg_type = RTM_GETLINK;
    req.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.hdr.nlmsg_seq = seq;
    req.ifi.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        return false;

    std::vector<uint8_t> buf(KVO_NETIF_NETLINK_BUFSIZE);
    bool done = false;
    // Interrupted receives and datagrams from other senders use up turns as well, so the loop is
    // bounded; if the cap is hit first, done is still false and the dump fails.
    for (int datagrams = 0; !done && datagrams < 4096; ++datagrams) {
        sockaddr_nl from{};
        socklen_t fromlen = sizeof from;
        ssize_t n =
            recvfrom(fd, buf.data(), buf.size(), MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &fromlen);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // With MSG_TRUNC the result is the datagram's real length, so a value above the buffer
        // size reveals one that was cut.
        if (static_cast<size_t>(n) > buf.size())
            return false;
        if (from.nl_pid != 0)
            continue;
        if (!parse_dump(buf.data(), static_cast<size_t>(n), seq, links, &done))
            return false;
    }
    return done;
}

} // namespace

extern "C" void kvo_netif__parse_notification(const uint8_t *buf, size_t len, uint32_t *mask)
{
    // The mask is only added to, never cleared, so the caller sets its starting value and can
    // gather several datagrams in one.
    if (!buf || !mask)
        return;
    // Complete messages only; a message that does not fit ends the walk with what came before.
    Walker w(buf, len);
    Message m;
    while (w.next(&m)) {
        switch (m.hdr.nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_GETLINK: {
            ifinfomsg ifi;
            if (payload_head(m, &ifi))
                note_index(ifi.ifi_index, mask);
            break;
        }
        case RTM_NEWADDR:
        case RTM_DELADDR: {
            ifaddrmsg ifa;
            if (payload_head(m, &ifa))
                note_index(static_cast<int64_t>(ifa.ifa_index), mask);
            break;
        }
        default: // a removed link among them: nothing is left to look at
            break;
        }
        // A notification is one message; only a multipart answer goes on, up to its end.
        if (!(m.hdr.nlmsg_flags & NLM_F_MULTI) || m.hdr.nlmsg_type == NLMSG_DONE)
            break;
    }
}

extern "C" uint32_t kvo_netif__bridge_speed(int s, const char *name)
{
    if (!name)
        return 0;
    try {
        std::vector<Link> links;
        if (!dump_links(links))
            return 0;
        uint32_t self = 0;
        for (const Link &l : links) {
            if (std::strncmp(l.name, name, IFNAMSIZ) == 0) {
                self = l.index;
                break;
            }
        }
        // Without this stop, index 0 would match every link that has no master.
        if (self == 0)
            return 0;
        uint32_t lowest = 0;
        for (const Link &l : links) {
            if (l.master != self)
                continue;
            ifreq ifr;
            std::memset(&ifr, 0, sizeof ifr);
            ifr.ifr_ifindex = static_cast<int>(l.index);
            // The name is asked for by index, so a port renamed since the dump is still found and
            // one that has gone is skipped.
            if (ioctl(s, SIOCGIFNAME, &ifr) < 0)
                continue;
            ifr.ifr_name[IFNAMSIZ - 1] = '\0';
            const uint32_t speed = kvo_netif__ethtool_speed(s, ifr.ifr_name);
            // Zero stands for no known speed and is left out: ports at 1000, 0 and 100 give 100.
            if (speed != 0 && (lowest == 0 || speed < lowest))
                lowest = speed;
        }
        return lowest;
    } catch (...) {
        return 0;
    }
}

// Runs parse_dump on a given buffer, without a socket. links receives a count of at most 256, not
// the records, and both outputs are written even when the parse fails part way; after an exception
// or a null argument they are untouched.
extern "C" kvo_bool_t kvo_netif__parse_link_dump(const uint8_t *buf, size_t len, uint32_t seq,
                                                 uint32_t *links, kvo_bool_t *done)
{
    if (!buf || !links || !done)
        return false;
    try {
        std::vector<Link> found;
        bool ended = false;
        const bool ok = parse_dump(buf, len, seq, found, &ended);
        *links = static_cast<uint32_t>(found.size());
        *done = ended;
        return ok;
    } catch (...) {
        return false;
    }
}
