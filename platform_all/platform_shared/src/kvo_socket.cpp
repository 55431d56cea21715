// Datagram sockets over kvo_sockaddr_t: creation, options, multicast and transfers.
#include "kvo_socket.h"
#include "kvo_sockaddr_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Wraps the Linux socket calls so that failures come back as kvo_error_t translated from errno,
// and transfer lengths travel through in-out pointers. A handle is a plain descriptor, negative
// when there is no socket: creation demands a negative handle and closing sets it to -1.
// Convenience calls create a datagram socket and bind or connect it in one step. A bound local
// socket also has a file on disk, which is cleared before binding when stale and removed on close.
// Destination and TTL details need kvo_socket_set_recv_destination before
// kvo_socket_recv_destination can report them.
constexpr kvo_error_t kOk = KVO_SUCCESS;

// Call this directly after the failing call, since another library call in between may overwrite
// errno.
kvo_error_t errno_error()
{
    return kvo_error_from_system_error(static_cast<kvo_system_error_t>(errno));
}

kvo_error_t setopt(kvo_socket_t s, int level, int name, const void *value, socklen_t len)
{
    return setsockopt(s, level, name, value, len) == 0 ? kOk : errno_error();
}

kvo_error_t setopt_int(kvo_socket_t s, int level, int name, int value)
{
    return setopt(s, level, name, &value, sizeof value);
}

// There is no null check here; callers test asa first.
bool is_unix(const kvo_sockaddr_t *asa)
{
    return asa->_.sa.sa_family == AF_UNIX;
}

// Clears the way for binding a local socket: only a stale socket file of ours, or the placeholder
// this process made for a unique path, is removed. Anything else stays, and bind then fails.
void remove_stale_socket_file(const char *path)
{
    struct stat st;
    // lstat examines the link itself, so a symbolic link at path matches neither case below and
    // stays in place.
    if (lstat(path, &st) != 0) {
        return;
    }
    // Bind fails with EADDRINUSE when the path exists, even if no process uses the old socket any
    // more. In the second case the placeholder lookup comes last because it forgets the record,
    // which must not happen when the file fails the other tests.
    if (S_ISSOCK(st.st_mode) && st.st_uid == geteuid()) {
        unlink(path);
    } else if (S_ISREG(st.st_mode) && st.st_size == 0 && st.st_uid == geteuid() &&
               kvo_sockaddr__placeholder_take(path)) {
        unlink(path);
    }
}

// One receive through recvmsg, so that a datagram longer than the buffer is told apart: the kernel
// cuts it and says so in the message flags. A peek is cut on purpose and reported as read.
kvo_error_t recv_common(kvo_socket_t s, void *buf, size_t *len, int flags, kvo_sockaddr_t *from)
{
    if (s < 0 || !buf || !len) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The sender is collected in a local variable, so *from stays unchanged when the receive
    // fails.
    kvo_sockaddr_t sender{};
    struct iovec iov {
        buf, *len
    };
    struct msghdr msg {};
    if (from) {
        msg.msg_name = &sender._.sa;
        msg.msg_namelen = sizeof sender._;
    }
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = ::recvmsg(s, &msg, flags);
    if (n < 0) {
        return errno_error();
    }
    *len = static_cast<size_t>(n);
    if (from) {
        sender.len = static_cast<uint8_t>(msg.msg_namelen < 255 ? msg.msg_namelen : 255);
        *from = sender;
    }
    // A 1500-byte datagram read into 1000 bytes gives *len 1000 and KVO_ERR_TRUNCATED, and the
    // rest is lost. The same read as a peek succeeds and leaves the whole datagram queued.
    return (msg.msg_flags & MSG_TRUNC) && !(flags & MSG_PEEK) ? KVO_ERR_TRUNCATED : KVO_SUCCESS;
}

// On success *len becomes the number of bytes accepted, which on a stream socket can be less than
// asked, so callers must look at it.
kvo_error_t send_common(kvo_socket_t s, const void *buf, size_t *len, int flags)
{
    if (s < 0 || !buf || !len) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // A peer that went away must not kill the process with SIGPIPE (stream socket pairs).
    ssize_t n = ::send(s, buf, *len, flags | MSG_NOSIGNAL);
    if (n < 0) {
        return errno_error();
    }
    *len = static_cast<size_t>(n);
    return KVO_SUCCESS;
}

kvo_error_t get_address(int (*query)(int, struct sockaddr *, socklen_t *), kvo_socket_t s,
                        kvo_sockaddr_t *asa)
{
    if (s < 0 || !asa) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The kernel writes just the bytes the address has, so clearing first leaves zeros after a
    // short local path.
    std::memset(asa, 0, sizeof *asa);
    socklen_t len = sizeof asa->_;
    if (query(s, &asa->_.sa, &len) != 0) {
        return errno_error();
    }
    asa->len = static_cast<uint8_t>(len < 255 ? len : 255);
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

kvo_bool_t kvo_socket_is_valid(kvo_socket_t s)
{
    return s >= 0;
}

kvo_error_t kvo_socket_init_datagram(kvo_socket_t *s, kvo_af_t af)
{
    // Refusing a handle that is not negative keeps an open descriptor from being overwritten and
    // leaked. Callers therefore have to set the handle to -1 before the first use.
    if (!s || *s >= 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Close-on-exec: programs the daemon starts must not hold its sockets open.
    int fd = ::socket(static_cast<int>(af), SOCK_DGRAM | SOCK_CLOEXEC, af == KVO_AF_UNIX ? 0 : IPPROTO_UDP);
    if (fd < 0) {
        *s = -1;
        return errno_error();
    }
    *s = fd;
    return KVO_SUCCESS;
}

kvo_error_t kvo_socket_bind(kvo_socket_t s, const kvo_sockaddr_t *asa)
{
    if (s < 0 || !asa) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (is_unix(asa)) {
        // One byte longer than sun_path and zero-filled, so the copy is terminated even when the
        // path fills the whole array.
        char path[sizeof asa->_.sun.sun_path + 1] = {};
        std::memcpy(path, asa->_.sun.sun_path, sizeof asa->_.sun.sun_path);
        // The socket file's mode is the process's (its umask): peers of other users may have to
        // send to it.
        remove_stale_socket_file(path);
    }
    // The stored len tells the kernel how much of the address is valid; the len 0 left by an
    // overlong path makes this call fail.
    return ::bind(s, &asa->_.sa, asa->len) == 0 ? kOk : errno_error();
}

kvo_error_t kvo_socket_connect(kvo_socket_t s, const kvo_sockaddr_t *asa)
{
    if (s < 0 || !asa) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // On a datagram socket nothing is sent: the call sets the default peer that kvo_socket_send
    // needs and limits what is received to that peer.
    return ::connect(s, &asa->_.sa, asa->len) == 0 ? kOk : errno_error();
}

kvo_error_t kvo_socket_bind_datagram(kvo_socket_t *s, const kvo_sockaddr_t *asa)
{
    if (!s || !asa) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_error_t err = kvo_socket_init_datagram(s, static_cast<kvo_af_t>(asa->_.sa.sa_family));
    if (err) {
        return err;
    }
    err = kvo_socket_bind(*s, asa);
    // A socket that cannot be bound is closed and the handle goes back to -1, so the caller has
    // nothing to release and may try again with the same variable.
    if (err) {
        ::close(*s);
        *s = -1;
    }
    return err;
}

kvo_error_t kvo_socket_connect_datagram(kvo_socket_t *s, const kvo_sockaddr_t *asa)
{
    if (!s || !asa) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_error_t err = kvo_socket_init_datagram(s, static_cast<kvo_af_t>(asa->_.sa.sa_family));
    if (err) {
        return err;
    }
    err = kvo_socket_connect(*s, asa);
    if (err) {
        ::close(*s);
        *s = -1;
    }
    return err;
}

kvo_error_t kvo_socket_bind_auto_datagram(kvo_socket_t *s, kvo_af_t af, kvo_sockaddr_t *asa)
{
    if (af != KVO_AF_UNIX) {
        return KVO_ERR_NOTSUPPORTED;
    }
    if (!s) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_sockaddr_t tmp;
    kvo_sockaddr_t *addr = asa ? asa : &tmp;
    // The null path makes the address code reserve a unique file under /tmp. The bind below finds
    // it recorded as a placeholder and replaces it with the socket. A caller that passes asa
    // learns the chosen path, which peers need for sending.
    kvo_error_t err = kvo_sockaddr_init_unix(addr, nullptr);
    if (err) {
        return err;
    }
    return kvo_socket_bind_datagram(s, addr);
}

kvo_error_t kvo_socket_connect_datagram_on_interface(kvo_socket_t *s, const kvo_sockaddr_t *asa,
                                                     const struct kvo_interface *iface)
{
    (void)s;
    (void)asa;
    (void)iface;
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t kvo_socket_close(kvo_socket_t *s)
{
    if (!s) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (*s < 0) {
        return KVO_SUCCESS;
    }
    kvo_sockaddr_t own;
    // The name has to be read while the descriptor is still open. An unbound local socket reports
    // the family alone, 2 bytes, and an abstract name begins with a zero byte; neither has a file
    // to remove.
    if (kvo_socket_get_name(*s, &own) == KVO_SUCCESS && is_unix(&own) && own.len > sizeof(sa_family_t) &&
        own._.sun.sun_path[0] != '\0') {
        char path[sizeof own._.sun.sun_path + 1] = {};
        std::memcpy(path, own._.sun.sun_path, sizeof own._.sun.sun_path);
        struct stat st;
        // The path may hold something else by now, so it is removed only if it is still a socket
        // owned by this user.
        if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid()) {
            unlink(path);
        }
    }
    ::close(*s);
    *s = -1;
    return KVO_SUCCESS;
}

kvo_error_t kvo_socket_get_name(kvo_socket_t s, kvo_sockaddr_t *asa)
{
    return get_address(::getsockname, s, asa);
}

kvo_error_t kvo_socket_get_peer_name(kvo_socket_t s, kvo_sockaddr_t *asa)
{
    return get_address(::getpeername, s, asa);
}

kvo_error_t kvo_socket_pair(kvo_socket_t sockets[2])
{
    if (!sockets) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    int sv[2];
    // These are stream sockets, so message boundaries are not kept between the two ends. The local
    // array leaves the caller's handles unchanged on failure.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        return errno_error();
    }
    sockets[0] = sv[0];
    sockets[1] = sv[1];
    return KVO_SUCCESS;
}

kvo_error_t kvo_socket_set_blocking(kvo_socket_t s, kvo_bool_t blocking)
{
    if (s < 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The current flags are read first so that changing O_NONBLOCK leaves the others as they were.
    int flags = fcntl(s, F_GETFL);
    if (flags < 0) {
        return errno_error();
    }
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0 ? kOk : errno_error();
}

kvo_error_t kvo_socket_set_recv_timeout(kvo_socket_t s, const kvo_utime_t *at)
{
    if (s < 0 || !at) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // This is a duration, not a point in time, and zero means no timeout. When it runs out, a
    // blocked receive fails with EAGAIN, which reaches the caller as a translated error.
    struct timeval tv = *at;
    return setopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

kvo_error_t kvo_socket_set_reuse_address(kvo_socket_t s, kvo_bool_t reuse)
{
    if (s < 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Just the value 1 switches the option on; other values switch it off.
    return setopt_int(s, SOL_SOCKET, SO_REUSEADDR, reuse == 1);
}

kvo_error_t kvo_socket_set_reuse_port(kvo_socket_t s, kvo_bool_t reuse)
{
    if (s < 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_error_t err = setopt_int(s, SOL_SOCKET, SO_REUSEPORT, reuse == 1);
    // A kernel that does not know the option answers ENOPROTOOPT, reported here as an unsupported
    // feature; other errors pass through unchanged.
    return err == KVO_ERR_NOPROTOOPT ? kvo_error_t{KVO_ERR_NOTSUPPORTED} : err;
}

kvo_error_t kvo_socket_set_bind_to_interface(kvo_socket_t s, const char *name)
{
    if (!name) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The length includes the terminator, so "eth0" passes 5. An empty name removes an existing
    // binding.
    return setopt(s, SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(std::strlen(name) + 1));
}

static kvo_error_t get_int_option(kvo_socket_t s, int name, uint32_t *size)
{
    if (s < 0 || !size) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    int value = 0;
    socklen_t len = sizeof value;
    if (getsockopt(s, SOL_SOCKET, name, &value, &len) != 0) {
        return errno_error();
    }
    *size = static_cast<uint32_t>(value);
    return KVO_SUCCESS;
}

// Linux doubles the requested size for its own bookkeeping: after setting 65536, if the system
// limit allows it, this reads 131072.
kvo_error_t kvo_socket_get_recv_buffer_size(kvo_socket_t s, uint32_t *size)
{
    return get_int_option(s, SO_RCVBUF, size);
}

kvo_error_t kvo_socket_set_recv_buffer_size(kvo_socket_t s, uint32_t size)
{
    if (s < 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    return setopt_int(s, SOL_SOCKET, SO_RCVBUF, static_cast<int>(size));
}

kvo_error_t kvo_socket_get_send_buffer_size(kvo_socket_t s, uint32_t *size)
{
    return get_int_option(s, SO_SNDBUF, size);
}

kvo_error_t kvo_socket_set_send_buffer_size(kvo_socket_t s, uint32_t size)
{
    if (s < 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    return setopt_int(s, SOL_SOCKET, SO_SNDBUF, static_cast<int>(size));
}

kvo_error_t kvo_socket_set_tos(kvo_socket_t s, uint8_t tos)
{
    return setopt_int(s, IPPROTO_IP, IP_TOS, tos);
}

kvo_error_t kvo_socket_set_tos_and_priority(kvo_socket_t s, uint8_t tos, int priority)
{
    // Setting IP_TOS makes Linux derive a socket priority from it, so the explicit priority must
    // come second or it would be overwritten. If the second step fails, the new TOS stays in
    // force.
    kvo_error_t err = setopt_int(s, IPPROTO_IP, IP_TOS, tos);
    return err ? err : setopt_int(s, SOL_SOCKET, SO_PRIORITY, priority);
}

kvo_error_t kvo_socket_set_broadcast(kvo_socket_t s, kvo_bool_t broadcast)
{
    return setopt_int(s, SOL_SOCKET, SO_BROADCAST, broadcast == 1);
}

kvo_error_t kvo_socket_set_multicast_ttl(kvo_socket_t s, int ttl)
{
    if (s < 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    return setopt_int(s, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

kvo_error_t kvo_socket_set_multicast_loopback(kvo_socket_t s, kvo_bool_t loop)
{
    if (s < 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The kernel accepts a single byte for this option, hence the length of 1 rather than that of
    // an int.
    unsigned char value = loop == 1;
    return setopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof value);
}

kvo_error_t kvo_socket_set_multicast_loopback_disable(kvo_socket_t s)
{
    (void)s;
    return KVO_ERR_NOTSUPPORTED;
}

kvo_error_t kvo_socket_set_multicast_all(kvo_socket_t s, kvo_bool_t all)
{
    if (s < 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // When off, the socket gets multicast only from groups it joined itself; when on, the Linux
    // default, also from groups that other sockets on the host joined.
    return setopt_int(s, IPPROTO_IP, IP_MULTICAST_ALL, all == 1);
}

kvo_error_t kvo_socket_set_recv_destination(kvo_socket_t s, kvo_bool_t enabled)
{
    // These two options make the kernel attach the TTL and the packet information as control
    // messages. If the second call fails, the first option remains changed.
    kvo_error_t err = setopt_int(s, IPPROTO_IP, IP_RECVTTL, enabled != 0);
    return err ? err : setopt_int(s, IPPROTO_IP, IP_PKTINFO, enabled != 0);
}

kvo_error_t kvo_socket_recv(kvo_socket_t s, void *buf, size_t *len)
{
    return recv_common(s, buf, len, 0, nullptr);
}

kvo_error_t kvo_socket_recv_peek_no_wait(kvo_socket_t s, void *buf, size_t *len)
{
    // With nothing queued this returns an error at once, even on a blocking socket.
    return recv_common(s, buf, len, MSG_PEEK | MSG_DONTWAIT, nullptr);
}

kvo_error_t kvo_socket_recvfrom(kvo_socket_t s, void *buf, size_t *len, kvo_sockaddr_t *from)
{
    return recv_common(s, buf, len, 0, from);
}

kvo_error_t kvo_socket_send(kvo_socket_t s, const void *buf, size_t *len)
{
    return send_common(s, buf, len, 0);
}

kvo_error_t kvo_socket_send_non_blocking(kvo_socket_t s, const void *buf, size_t *len)
{
    // MSG_DONTWAIT applies to this one call, so the socket's own blocking mode stays as it is.
    return send_common(s, buf, len, MSG_DONTWAIT);
}

kvo_error_t kvo_socket_sendto(kvo_socket_t s, const void *buf, size_t *len, const kvo_sockaddr_t *to)
{
    if (s < 0 || !buf || !len || !to) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    ssize_t n = ::sendto(s, buf, *len, MSG_NOSIGNAL, &to->_.sa, to->len);
    if (n < 0) {
        return errno_error();
    }
    *len = static_cast<size_t>(n);
    return KVO_SUCCESS;
}

kvo_error_t kvo_socket_recv_destination(kvo_socket_t s, void *buf, size_t *len, kvo_destination_info_t *info)
{
    if (!info) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // flags works both ways: on entry it names the details the caller wants, on return those that
    // were filled in. It is cleared before the remaining checks, so a failed call claims no
    // details.
    const uint32_t wanted = info->flags & 0xffu;
    info->flags = 0;
    if (s < 0 || !buf || !len) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    struct sockaddr_in sender {};
    struct iovec iov {
        buf, *len
    };
    // The buffer is read as cmsghdr structures, which a plain byte array would not be aligned for.
    alignas(struct cmsghdr) unsigned char control[1024];
    struct msghdr msg {};
    if (wanted & KVO_DESTINATION_INFO_FROM) {
        msg.msg_name = &sender;
        msg.msg_namelen = sizeof sender;
    }
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(s, &msg, 0);
    if (n < 0) {
        return errno_error();
    }
    *len = static_cast<size_t>(n);
    // A cut datagram still has its details filled in below, so they are valid together with
    // KVO_ERR_TRUNCATED.
    const kvo_error_t result = (msg.msg_flags & MSG_TRUNC) ? KVO_ERR_TRUNCATED : KVO_SUCCESS;
    // The sender is reported only now that a datagram (and with it a sender) arrived.
    if ((wanted & KVO_DESTINATION_INFO_FROM) && msg.msg_namelen >= sizeof(sa_family_t)) {
        std::memset(&info->from, 0, sizeof info->from);
        std::memcpy(&info->from._.sin, &sender, sizeof sender);
        info->from.len = sizeof sender;
        info->flags |= KVO_DESTINATION_INFO_FROM;
    }
    // Without complete control data just the sender can be reported; the datagram itself counts as
    // received, and the missing bits in flags tell the caller.
    if (msg.msg_controllen < sizeof(struct cmsghdr) || (msg.msg_flags & MSG_CTRUNC)) {
        return result;
    }
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP) {
            continue;
        }
        if (c->cmsg_type == IP_PKTINFO && c->cmsg_len >= CMSG_LEN(sizeof(struct in_pktinfo))) {
            struct in_pktinfo pi;
            std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
            if (wanted & KVO_DESTINATION_INFO_TO) {
                // The packet information carries the destination address but no port, so the port
                // is 0.
                kvo_sockaddr_init_inet(&info->to, pi.ipi_addr.s_addr, 0);
                info->flags |= KVO_DESTINATION_INFO_TO;
            }
            if (wanted & KVO_DESTINATION_INFO_INDEX) {
                info->index = static_cast<uint32_t>(pi.ipi_ifindex);
                info->flags |= KVO_DESTINATION_INFO_INDEX;
            }
        } else if ((c->cmsg_type == IP_TTL || c->cmsg_type == IP_RECVTTL) &&
                   c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            // Linux labels this message IP_TTL although the option that requests it is IP_RECVTTL,
            // so both types are accepted.
            if (wanted & KVO_DESTINATION_INFO_TTL) {
                int ttl;
                std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                info->ttl = static_cast<uint8_t>(ttl & 0xff);
                info->flags |= KVO_DESTINATION_INFO_TTL;
            }
        }
    }
    return result;
}

// On success the array is changed: entries that are not readable become -1. With sockets 5 and 9
// and data on 9 alone, it ends as -1 and 9. Because negative entries are refused, callers must
// refill the array before waiting again. On a timeout or an error it is left as it was.
kvo_error_t kvo_sockets_wait_for_read(kvo_socket_t *sockets, size_t num, const kvo_utime_t *timeout)
{
    if (!sockets && num) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    fd_set rd;
    FD_ZERO(&rd);
    int limit = 0;
    for (size_t i = 0; i < num; i++) {
        // An fd_set has room for descriptors below FD_SETSIZE; FD_SET on a larger one would write
        // outside it.
        if (sockets[i] < 0 || sockets[i] >= FD_SETSIZE) {
            return KVO_ERR_INVALIDPARAMETER;
        }
        FD_SET(sockets[i], &rd);
        // select wants the highest descriptor plus one, so 5 and 9 give 10.
        if (sockets[i] + 1 > limit) {
            limit = sockets[i] + 1;
        }
    }
    struct timeval tv {};
    if (timeout) {
        // Linux select writes the remaining time back, so it works on a copy and the caller's
        // timeout stays intact. A null timeout waits without limit, while a zero one just polls.
        tv = *timeout;
    }
    int n = ::select(limit, &rd, nullptr, nullptr, timeout ? &tv : nullptr);
    // A signal that interrupts the wait ends up here too, as the translated EINTR; the wait is not
    // resumed.
    if (n < 0) {
        return errno_error();
    }
    if (n == 0) {
        return KVO_ERR_TIMEDOUT;
    }
    for (size_t i = 0; i < num; i++) {
        if (!FD_ISSET(sockets[i], &rd)) {
            sockets[i] = -1;
        }
    }
    return KVO_SUCCESS;
}

kvo_error_t kvo_socket_wait_for_read(kvo_socket_t s, const kvo_utime_t *timeout)
{
    // s is this function's own copy, so the caller's handle is never set to -1.
    return kvo_sockets_wait_for_read(&s, 1, timeout);
}
}
