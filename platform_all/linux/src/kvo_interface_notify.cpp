// Interface change watch: a route-netlink socket on the event loop.
#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "kvo_interface.h"
#include "kvo_netif_netlink.h"

#include <cerrno>
#include <new>
#include <vector>

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

// Watches for interface changes through a route-netlink socket registered for reading on an event
// loop. Adding a watch allocates the handle, opens and binds the socket and registers it last;
// each failing step undoes the earlier ones. When the socket becomes readable, the loop callback
// drains waiting datagrams, merges them into one bit mask and calls the user's function once. The
// handle owns the socket and the receive buffer, and must be removed while its event loop still
// exists.
struct kvo_interface_handle {
    kvo_event_loop_t *loop = nullptr;
    kvo_socket_t socket = -1;
    kvo_interface_notify_fn *fn = nullptr;
    void *user = nullptr;
    std::vector<uint8_t> buf;
};

namespace {

// Datagrams drained per wake-up; more stay for the next pass so that the loop is not starved.
constexpr int kMaxDatagramsPerRead = 64;

kvo_error_t last_error()
{
    return kvo_error_from_system_error(static_cast<kvo_system_error_t>(errno));
}

// Merges up to 64 datagrams into one mask: changes to interfaces 2 and 3 in separate datagrams
// give 0x0C. The user's function is called even when the mask stayed 0, for example when only
// unrelated messages arrived.
void interface_handle_fn(kvo_event_cause_t cause, kvo_socket_t s, kvo_socket_event_type_t, void *user)
{
    auto *h = static_cast<kvo_interface_handle_t *>(user);
    uint32_t mask = 0;
    // Netlink keeps datagram boundaries: each one is parsed on its own.
    for (int i = 0; i < kMaxDatagramsPerRead; ++i) {
        sockaddr_nl from{};
        // Reset in every round, because recvfrom replaces it with the length of the sender address
        // it stored.
        socklen_t fromlen = sizeof from;
        ssize_t n = recvfrom(s, h->buf.data(), h->buf.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr *>(&from), &fromlen);
        if (n < 0) {
            // The kernel dropped notices (ENOBUFS): the ones after the gap still count.
            if (errno == EINTR || errno == ENOBUFS)
                continue;
            // Normally reached with EAGAIN once the queue is empty, since MSG_DONTWAIT keeps the
            // read from blocking the loop.
            break;
        }
        if (from.nl_pid != 0)
            continue; // only the kernel reports link changes
        kvo_netif__parse_notification(h->buf.data(), static_cast<size_t>(n), &mask);
    }
    // The handle is not touched after this call.
    h->fn(cause, h, mask);
}

} // namespace

extern "C" kvo_error_t kvo_interface_add_notify(kvo_event_loop_t *loop, kvo_interface_notify_fn *fn,
                                                void *user, kvo_interface_handle_t **handle)
{
    if (!handle || !fn || !loop)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_interface_handle_t *h = new (std::nothrow) kvo_interface_handle_t;
    if (!h)
        return KVO_ERR_NOMEMORY;
    try {
        // Sized once here, because the callback receives into this buffer up to its current size
        // and never grows it.
        h->buf.resize(KVO_NETIF_NETLINK_BUFSIZE);
    } catch (...) {
        delete h;
        return KVO_ERR_NOMEMORY;
    }
    h->loop = loop;
    h->fn = fn;
    h->user = user;
    h->socket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (h->socket < 0) {
        kvo_error_t err = last_error();
        delete h;
        return err;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Bind joins both groups, so link changes and IPv4 address changes are reported. IPv6 address
    // changes are not subscribed to.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(h->socket, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0) {
        kvo_error_t err = last_error();
        close(h->socket);
        delete h;
        return err;
    }
    // Registered only after all fields are set, because the loop passes h to the callback. On
    // failure nothing refers to h any more, so the socket and the handle are released here and
    // *handle stays unwritten.
    kvo_error_t err =
        kvo_event_loop_socket_update(loop, h->socket, KVO_SOCKET_EVENT_TYPE_READ, interface_handle_fn, h,
                                     KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST);
    if (err != KVO_SUCCESS) {
        close(h->socket);
        delete h;
        return err;
    }
    *handle = h;
    return KVO_SUCCESS;
}

extern "C" kvo_error_t kvo_interface_add_notify_with_env(kvo_env_t *env, kvo_interface_notify_fn *fn,
                                                         void *user, kvo_interface_handle_t **handle)
{
    if (!env || !env->events)
        return KVO_ERR_INVALIDPARAMETER;
    return kvo_interface_add_notify(env->events, fn, user, handle);
}

extern "C" kvo_error_t kvo_interface_handle_remove(kvo_interface_handle_t *handle)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    // The socket leaves the loop before it is closed. In the other order, its number could be
    // given to a new descriptor while the loop still had it registered.
    kvo_event_loop_socket_update(handle->loop, handle->socket, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                 KVO_EVENT_LOOP_UPDATE_MUST_EXIST);
    close(handle->socket);
    // Frees the receive buffer as well; the caller's pointer is invalid from here on.
    delete handle;
    return KVO_SUCCESS;
}

extern "C" void *kvo_interface_handle_user(const kvo_interface_handle_t *handle)
{
    return handle ? handle->user : nullptr;
}
