// Multicast interface and group membership of IPv4 datagram sockets.

#include "kvo_interface.h"
#include "kvo_socket.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Fills an ip_mreqn with a group and an interface index and hands it to setsockopt, either to
// choose the interface for outgoing multicast or to join or leave a group. The public calls check
// socket, interface and group first, because this helper dereferences the interface unchecked and
// stores the group as given, already in network byte order. A failing setsockopt comes back as a
// kvo error built from errno.
struct ip_mreqn request_for(uint32_t group, const struct kvo_interface *iface)
{
    struct ip_mreqn req {};
    req.imr_multiaddr.s_addr = group;
    req.imr_address.s_addr = htonl(INADDR_ANY);
    // Linux selects by index when it is non-zero, so the address above can stay INADDR_ANY.
    req.imr_ifindex = static_cast<int>(iface->index);
    return req;
}

kvo_error_t set_request(kvo_socket_t s, int option, const struct ip_mreqn &req)
{
    if (setsockopt(s, IPPROTO_IP, option, &req, sizeof req) != 0) {
        return kvo_error_from_system_error(static_cast<kvo_system_error_t>(errno));
    }
    return KVO_SUCCESS;
}

kvo_error_t membership(kvo_socket_t s, int option, uint32_t group, const struct kvo_interface *iface)
{
    if (s < 0 || !iface || !kvo_inaddr_is_multicast(group)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    return set_request(s, option, request_for(group, iface));
}

} // namespace

extern "C" {

kvo_error_t kvo_socket_set_multicast_interface(kvo_socket_t s, const struct kvo_interface *iface)
{
    if (s < 0 || !iface) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Choosing the outgoing interface involves no group, so that field is left as INADDR_ANY.
    return set_request(s, IP_MULTICAST_IF, request_for(htonl(INADDR_ANY), iface));
}

kvo_error_t kvo_socket_add_membership(kvo_socket_t s, uint32_t group, const struct kvo_interface *iface)
{
    return membership(s, IP_ADD_MEMBERSHIP, group, iface);
}

kvo_error_t kvo_socket_drop_membership(kvo_socket_t s, uint32_t group, const struct kvo_interface *iface)
{
    return membership(s, IP_DROP_MEMBERSHIP, group, iface);
}
}
