// Rediscovery: standard multicast DNS questions sent from port 5353 on each browsed network, so
// that devices announce themselves again to every responder that listens.
#include <arpa/inet.h>

#include "kvo_interface.h"
#include "kvo_sockaddr.h"
#include "kvo_socket.h"
#include "zb_adhoc_browse_internal.h"
#include "zt_dns_packet_write.h"

using namespace zb_adhoc;

namespace {

constexpr uint16_t kMdnsPort = 5353;
constexpr const char *kRouterService = "_davoruzi-zrc._udp";
constexpr const char *kConmonService = "_davoruzi-cmc._udp";

// Room for the largest query: four TXT and SRV questions for a 31-character device name written
// with escapes (up to 4 bytes each) take about 400 bytes.
constexpr size_t kPacketSize = 512;

// One query under construction: w writes into buf of the same object, and w.len is the number of
// bytes sent later. Pass it by reference so that the writer and its buffer stay together.
struct Query {
    uint8_t buf[kPacketSize];
    zt_dns_packet_write_t w;
    unsigned dropped = 0;
};

const kvo_sockaddr_t &mdns_group()
{
    static const kvo_sockaddr_t group = [] {
        kvo_sockaddr_t a{};
        // The IPv4 group of multicast DNS, written in host order and turned into network order by
        // htonl.
        kvo_sockaddr_init_inet(&a, htonl(0xE00000FBu), kMdnsPort);
        return a;
    }();
    return group;
}

const kvo_sockaddr_t &mdns_source()
{
    // Under the mDNS standard a question from any other port counts as a legacy query and is
    // answered to the asker alone, so other listeners would miss the reply.
    static const kvo_sockaddr_t source = [] {
        kvo_sockaddr_t a{};
        kvo_sockaddr_init_inet(&a, htonl(INADDR_ANY), kMdnsPort);
        return a;
    }();
    return source;
}

void count(Query &q, size_t written)
{
    // A result of 0 is taken as a question that was not added. The query still goes out with the
    // others, and the total feeds log_dropped.
    if (written == 0)
        ++q.dropped;
}

bool wants_router(zb_browse_types_t types)
{
    // A mask of 0 asks for both kinds, so it passes this test and the one in wants_conmon.
    return types == 0 || (types & ZB_BROWSE_TYPE_MEDIA_DEVICE);
}

bool wants_conmon(zb_browse_types_t types)
{
    return types == 0 || (types & ZB_BROWSE_TYPE_CONMON_DEVICE);
}

// Sends the finished query on the enabled interfaces, with a new socket for each. Only a failure
// to list the interfaces reaches the caller; a failed send is logged and the loop goes on, so
// KVO_SUCCESS does not prove that anything was sent.
kvo_error_t send_on_interfaces(zb_adhoc_browse *b, const Query &q)
{
    const char *fn = "send_on_interfaces";
    kvo_interface_t *ifaces = nullptr;
    uint32_t num = 0;
    const kvo_error_t lrc = kvo_interface_list_with_env(b->env, &ifaces, &num);
    if (lrc != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: failed to get interface list: %s (%d)", fn,
                kvo_error_message(lrc, eb), static_cast<int>(lrc));
        return lrc;
    }
    for (uint32_t i = 0; i < b->config.num_interface_indexes && i < ZB_BROWSE_MAX_NETWORKS; ++i) {
        // Bit i of the mask belongs to entry i of interface_indexes: a mask of 5 picks entries 0
        // and 2.
        if (!(b->config.interface_bitmask & (1u << i)))
            continue;
        const kvo_interface_t *iface = nullptr;
        for (uint32_t k = 0; k < num; ++k) {
            if (ifaces[k].index == b->config.interface_indexes[i])
                iface = &ifaces[k];
        }
        // A configured interface that is not in the current list is passed over without a log
        // line.
        if (!iface)
            continue;
        kvo_socket_t s = KVO_SOCKET_INVALID;
        kvo_error_t rc = kvo_socket_init_datagram(&s, KVO_AF_INET);
        // Must come before the bind: the system's own mDNS responder usually holds this port
        // already, and the bind would then fail.
        if (rc == KVO_SUCCESS)
            rc = kvo_socket_set_reuse_port(s, 1);
        if (rc == KVO_SUCCESS)
            rc = kvo_socket_bind(s, &mdns_source());
        // The socket is bound to the wildcard address, so the outgoing interface has to be named;
        // otherwise the system would choose one itself.
        if (rc == KVO_SUCCESS)
            rc = kvo_socket_set_multicast_interface(s, iface);
        if (rc == KVO_SUCCESS) {
            // The call takes the length by pointer and q is const, so each send gets its own copy.
            size_t len = q.w.len;
            rc = kvo_socket_sendto(s, q.buf, &len, &mdns_group());
        }
        // Reached after a failed step too, so an opened socket does not leak.
        if (s != KVO_SOCKET_INVALID)
            kvo_socket_close(&s);
        if (rc != KVO_SUCCESS) {
            kvo_errbuf_t eb;
            kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: send on interface %u (#%u) failed: %s (%d)", fn,
                    iface->index, i, kvo_error_message(rc, eb), static_cast<int>(rc));
        }
    }
    kvo_interface_list_free(ifaces);
    return KVO_SUCCESS;
}

// A question left out is said in the log rather than lost unnoticed.
void log_dropped(zb_adhoc_browse *b, const char *fn, const Query &q)
{
    if (q.dropped)
        kvo_log(log_of(b), KVO_LOGLEVEL_WARNING,
                "%s: %u question(s) did not fit the query and were left out\n", fn, q.dropped);
}

} // namespace

kvo_error_t zb_adhoc_browse_rediscover(zb_adhoc_browse_t *browse, zb_browse_types_t types)
{
    if (!browse)
        return KVO_ERR_INVALIDPARAMETER;
    Query q;
    zt_dns_packet_write_init(&q.w, q.buf, sizeof q.buf);
    if (wants_router(types))
        count(q,
              zt_dns_packet_write_query_names(&q.w, kDNSServiceType_PTR, kRouterService, "local", nullptr));
    if (wants_conmon(types)) {
        const char *name = "_davoruzi-cmc._udp.local";
        count(q, zt_dns_packet_write_query_namelist_n(&q.w, kDNSServiceType_PTR, &name, 1));
    }
    log_dropped(browse, __func__, q);
    return send_on_interfaces(browse, q);
}

kvo_error_t zb_adhoc_browse_rediscover_device(zb_adhoc_browse_t *browse, zb_browse_types_t types,
                                              const char *name)
{
    if (!browse || !name || !*name)
        return KVO_ERR_INVALIDPARAMETER;
    Query q;
    zt_dns_packet_write_init(&q.w, q.buf, sizeof q.buf);
    for (const char *service : {kRouterService, kConmonService}) {
        // Comparing pointers is enough here, since the list holds the two constants themselves.
        if (service == kRouterService ? !wants_router(types) : !wants_conmon(types))
            continue;
        // SRV gives host and port, TXT the attributes: together they are what resolving an
        // instance needs. With types 0 this makes four questions in one packet.
        count(q, zt_dns_packet_write_query_names(&q.w, kDNSServiceType_TXT, name, service, "local", nullptr));
        count(q, zt_dns_packet_write_query_names(&q.w, kDNSServiceType_SRV, name, service, "local", nullptr));
    }
    log_dropped(browse, __func__, q);
    return send_on_interfaces(browse, q);
}
