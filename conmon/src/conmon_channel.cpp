/* Conmon UDP channels and the channel set: sockets per mode, group memberships that follow the
 * networks, the receive checks with the duplicate window, and sends to groups and subscribers. */
#include "conmon_channel.h"

#include "conmon_client.h"
#include "kvo_byteorder.h"
#include "kvo_log.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// One row of the table that drives per-mode behaviour. The send, receive and socket code tests
// these flags instead of comparing modes, so a new mode mostly needs a correct row here.
struct ModeInfo {
    const char *name;
    // Lets conmon_channel_send_message go through the channel's tx_subscriptions and send one
    // datagram for each matching subscriber address.
    bool sends_to_subscribers;
    // Makes conmon_channels_initialise open the shared transmit sockets, and makes
    // conmon_channel_send_message send to the channel's group through them.
    bool sends_multicast;
    // Decides two things together: whether update_sockets joins the group, and which destination
    // kind receive_checked accepts. True accepts only multicast destinations, false only the
    // others.
    bool receives_multicast;
    // Gates both registration with the event loop in open_socket and inclusion in the select set
    // built by conmon_channels_get_sockets.
    bool in_event_loop;
};

// Indexed directly by channel_mode, so the rows must stay in the numeric order of the
// CONMON_CHANNEL_MODE constants. A row out of place would silently give a mode the wrong sockets
// and receive rules.
const ModeInfo CHANNEL_MODE_INFO[CONMON_CHANNEL_MODE_COUNT] = {
    {"PUSH", true, false, false, true},
    {"PASSIVE_ANYCAST", false, false, false, false},
    {"PASSIVE_MULTICAST", false, false, false, false},
    {"REMOTE_ANYCAST", true, false, false, true},
    {"REMOTE_MULTICAST", false, true, true, true},
    {"MULTICAST_ONLY", false, true, true, true},
    {"COMBO_UNICAST_RECV", true, true, false, true},
    {"COMBO_MULTICAST_RECV", true, true, true, true},
    {"LOCAL", false, false, false, false},
    {"SUBSCRIBE_ONLY", false, false, false, false},
};

// Both values go to conmon_message_window_new when a channel is created, so each channel has a
// duplicate window of its own.
constexpr uint16_t kWindowEntries = 32;
constexpr uint16_t kWindowSeconds = 2;

const char *type_text(conmon_channel_type_t type)
{
    return conmon_channel_type_to_string(type);
}

// Gives the bound for loops over networks. A null table counts as zero networks, and the count is
// capped because the join, socket and flag arrays hold CONMON_MAX_NETWORKS entries; a table
// claiming more would otherwise index past them.
uint16_t network_count(const conmon_networks_t *networks)
{
    return networks ? std::min<uint16_t>(networks->num_networks, CONMON_MAX_NETWORKS) : 0;
}

} // namespace

// State of one channel. It owns its sockets and its message window, which conmon_channel_delete
// releases. The environment, the interface and network tables and the subscription tables are
// borrowed and must outlive the channel's use of them.
struct conmon_channel {
    // Back pointer filled in by conmon_channels_new. It stays null for a channel made on its own;
    // such a channel skips the self check, keeps interface validation on and sends no multicast.
    conmon_channels_t *channels = nullptr;
    conmon_channel_type_t channel_type = 0;
    conmon_channel_mode_t channel_mode = CONMON_CHANNEL_MODE_LOCAL;
    conmon_endpoint_addresses_t unicast_addresses{};
    // Read live rather than copied, so link and address changes show up here. Memberships and
    // published hosts follow only when conmon_channel_on_address_change runs.
    const conmon_networks_t *networks = nullptr;
    const kvo_interface_t *ifaces = nullptr;
    // Filled only by conmon_channel_initialise_remote_unicast. An index of zero switches off the
    // loopback mapping in receive_checked.
    kvo_interface_t localhost_iface{};
    kvo_env_t *env = nullptr;
    bool enabled = true;
    uint16_t unicast_port = 0;
    uint16_t multicast_port = 0;
    kvo_sockaddr_t multicast_address{};
    kvo_socket_t s_normal = KVO_SOCKET_INVALID;
    // Open only when the unicast and multicast ports are both set and differ; it is then bound to
    // the unicast port while s_normal takes the multicast one.
    kvo_socket_t s_alternate_unicast = KVO_SOCKET_INVALID;
    // The interface address under which each network joined the group, or 0 when not joined.
    // update_sockets compares it with the current address to decide whether to drop or join.
    uint32_t join_addresses[CONMON_MAX_NETWORKS] = {};
    conmon_channel_handle_message_fn *message_fn = nullptr;
    void *message_context = nullptr;
    conmon_message_window_t *messages = nullptr;
    conmon_client_subscriptions_t *tx_subscriptions = nullptr;
    conmon_client_subscriptions_t *rx_subscriptions = nullptr;
    // The next number that conmon_channel_prepare_message will stamp; begin_init resets it to 0.
    uint16_t seqnum = 0;
    uint32_t max_packets_per_process = CONMON_CHANNEL_DEFAULT_MAX_PACKETS_PER_PROCESS;
    /* The datagram being delivered, body zeroed past its length. */
    conmon_message_t rx{};

    // Callers pass the result straight to kvo_log, so a channel without an environment logs
    // through a null log pointer.
    kvo_log_t *log() const { return env ? env->log : nullptr; }
    const ModeInfo &info() const { return CHANNEL_MODE_INFO[channel_mode]; }
    const char *text() const { return type_text(channel_type); }
};

// Holds the channels and one multicast transmit socket per network, shared by every channel that
// sends to a group. The set owns its channels and those sockets; the environment, error buffer and
// tables are borrowed.
struct conmon_channels {
    kvo_env_t *env = nullptr;
    kvo_errbuf_t *errbuf = nullptr;
    const conmon_networks_t *networks = nullptr;
    const kvo_interface_t *ifaces = nullptr;
    bool multicast_loopback = false;
    bool need_tx_multicast_sockets = false;
    bool validate_interface_index = true;
    conmon_instance_id_t instance_id{};
    conmon_channel_t *channels[CONMON_NUM_CHANNELS] = {};
    // True once the outgoing interface of that network's transmit socket has been set.
    // conmon_channel_send_message skips a network's group send until then, so nothing leaves
    // through a default interface.
    bool set_interface[CONMON_MAX_NETWORKS] = {};
    // Each entry must start as KVO_SOCKET_INVALID, since that value is how the rest of the code
    // recognises a socket that is not open.
    kvo_socket_t tx_multicast_sockets[CONMON_MAX_NETWORKS] = {KVO_SOCKET_INVALID, KVO_SOCKET_INVALID};
};

namespace {

// Safe to repeat: a socket that is already invalid is skipped. It is used for termination, for
// failed initialisation and before each re-initialisation.
void close_sockets(conmon_channel_t *c)
{
    kvo_event_loop_t *loop = c->env ? c->env->events : nullptr;
    for (kvo_socket_t *s : {&c->s_normal, &c->s_alternate_unicast}) {
        if (*s == KVO_SOCKET_INVALID)
            continue;
        // Passing a null handler removes the registration, and this has to happen before the
        // close. Afterwards the loop would still hold a descriptor that the system may hand out
        // again, along with this channel's pointer.
        if (loop)
            kvo_event_loop_socket_update(loop, *s, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                         KVO_EVENT_LOOP_UPDATE_DONT_CARE);
        kvo_socket_close(s);
        *s = KVO_SOCKET_INVALID;
    }
    // Closing a socket ends its memberships. If the old addresses stayed here, update_sockets
    // would see no change after a reopen and would not join the group on the new socket.
    std::memset(c->join_addresses, 0, sizeof c->join_addresses);
}

// Common first step of each initialise function. Sockets of an earlier mode go first, so a channel
// can be initialised again. The message callback, the enabled flag and the message window carry
// over.
void begin_init(conmon_channel_t *c, conmon_channel_mode_t mode)
{
    close_sockets(c);
    c->channel_mode = mode;
    c->seqnum = 0;
    kvo_log(c->log(), KVO_LOGLEVEL_INFO, "%s(%s): initialising channel as %s\n", __func__, c->text(),
            CHANNEL_MODE_INFO[mode].name);
}

// Records the ports, builds the group address and fills in the unicast endpoints. With unicast
// port 5000 and two networks it gives two addresses on port 5000 and network_mask 0x3.
void initialise_addresses(conmon_channel_t *c, uint16_t unicast_port, uint16_t multicast_port,
                          uint32_t multicast_host)
{
    c->unicast_port = unicast_port;
    c->multicast_port = multicast_port;
    kvo_inaddr_t group{};
    group.addr = multicast_host;
    kvo_sockaddr_init_inaddr(&c->multicast_address, group, multicast_port);
    c->unicast_addresses = {};
    // Without a unicast port there is nothing to publish, so the endpoint list stays empty with a
    // zero mask.
    if (unicast_port == 0)
        return;
    const uint16_t n = network_count(c->networks);
    c->unicast_addresses.num_networks = n;
    for (uint16_t i = 0; i < n; ++i) {
        c->unicast_addresses.addresses[i].host = c->networks->networks[i].ip_address;
        c->unicast_addresses.addresses[i].port = unicast_port;
        c->unicast_addresses.network_mask |= conmon_network_mask_t(1u << i);
    }
    char buf[128];
    kvo_log(c->log(), KVO_LOGLEVEL_INFO, "%s(%s): unicast channel addresses are %s\n", __func__, c->text(),
            conmon_endpoint_addresses_to_string(&c->unicast_addresses, buf, sizeof buf));
}

// Brings group memberships in line with the networks' present state. It runs after the sockets
// open and again on address changes; repeat calls with nothing changed only log.
void update_sockets(conmon_channel_t *c)
{
    if (c->s_normal == KVO_SOCKET_INVALID || !c->info().receives_multicast)
        return;
    const uint32_t group = c->multicast_address._.sin.sin_addr.s_addr;
    for (uint16_t n = 0; n < network_count(c->networks); ++n) {
        const conmon_network_t &net = c->networks->networks[n];
        const uint32_t iface_addr = net.ip_address;
        const bool up = net.is_up;
        if ((up && iface_addr != c->join_addresses[n]) || (!up && c->join_addresses[n])) {
            if (c->join_addresses[n]) {
                const kvo_error_t err = kvo_socket_drop_membership(c->s_normal, group, &c->ifaces[n]);
                if (err != KVO_SUCCESS)
                    kvo_log(c->log(), KVO_LOGLEVEL_ERROR, "%s(%s/%d): error dropping membership: %s\n",
                            __func__, c->text(), n, kvo_error_get_name(err));
                // Cleared even when the drop failed, so the entry never claims a membership under
                // an outdated address and the join below starts afresh.
                c->join_addresses[n] = 0;
            }
            // A link that is up but has no address yet is left unjoined; a later call joins once
            // the address appears.
            if (up && iface_addr) {
                const kvo_error_t err = kvo_socket_add_membership(c->s_normal, group, &c->ifaces[n]);
                if (err != KVO_SUCCESS)
                    kvo_log(c->log(), KVO_LOGLEVEL_ERROR, "%s(%s/%d): error joining group: %s\n", __func__,
                            c->text(), n, kvo_error_get_name(err));
                else
                    c->join_addresses[n] = iface_addr;
            }
        }
        // Addresses are kept in network byte order, and ntohl is applied here only to make the
        // hexadecimal log text readable.
        kvo_log(c->log(), KVO_LOGLEVEL_INFO, "%s(%s/%d): link=%s iface=0x%08x join=0x%08x \n", __func__,
                c->text(), n, up ? "up" : "down", ntohl(iface_addr), ntohl(c->join_addresses[n]));
    }
}

// Creates, configures, binds and registers one socket. On failure it may leave the socket open in
// *s; the caller cleans up, as initialise_sockets does through close_sockets.
kvo_error_t open_socket(conmon_channel_t *c, kvo_socket_t *s, const char *which,
                        const kvo_sockaddr_t *bind_to)
{
    kvo_error_t err = kvo_socket_init_datagram(s, KVO_AF_INET);
    if (err != KVO_SUCCESS) {
        kvo_log(c->log(), KVO_LOGLEVEL_ERROR, "%s(%s/%s): Can't create socket: %s\n", __func__, c->text(),
                which, kvo_error_get_name(err));
        return err;
    }
    // The reuse options must be set before the bind to have any effect on it. REMOTE_ANYCAST goes
    // without address reuse, so its port is not deliberately shared. A failure here is only
    // logged, and the bind decides.
    if (c->channel_mode != CONMON_CHANNEL_MODE_REMOTE_ANYCAST) {
        err = kvo_socket_set_reuse_address(*s, 1);
        if (err != KVO_SUCCESS)
            kvo_log(c->log(), KVO_LOGLEVEL_ERROR, "%s(%s/%s): Can't enable address re-use: %s\n", __func__,
                    c->text(), which, kvo_error_get_name(err));
    }
    // Port reuse lets several sockets on one host listen on the same group port. Platforms without
    // the option are expected, so that case logs at notice level and the socket is still used.
    if (c->info().receives_multicast) {
        err = kvo_socket_set_reuse_port(*s, 1);
        if (err != KVO_SUCCESS)
            kvo_log(c->log(),
                    err == KVO_ERR_NOTSUPPORTED || err == KVO_ERR_NOPROTOOPT ? KVO_LOGLEVEL_NOTICE
                                                                             : KVO_LOGLEVEL_ERROR,
                    "%s(%s/%s): Can't enable port re-use, continuing anyway: %s\n", __func__, c->text(),
                    which, kvo_error_get_name(err));
    }
    err = kvo_socket_bind(*s, bind_to);
    // receive_checked refuses datagrams lacking source, destination or interface index, so a
    // socket that cannot report them is treated as a failure to open.
    if (err == KVO_SUCCESS)
        err = kvo_socket_set_recv_destination(*s, 1);
    // The socket must not block: conmon_channel_process keeps reading until it gets
    // KVO_ERR_TIMEDOUT, and a blocking read would stall it on an empty queue.
    if (err == KVO_SUCCESS)
        err = kvo_socket_set_blocking(*s, 0);
    kvo_event_loop_t *loop = c->env ? c->env->events : nullptr;
    // The channel itself is the handler's user pointer, so it must stay alive until close_sockets
    // removes the registration.
    if (err == KVO_SUCCESS && loop && c->info().in_event_loop)
        err =
            kvo_event_loop_socket_update(loop, *s, KVO_SOCKET_EVENT_TYPE_READ, &conmon_channel_handle_message,
                                         c, KVO_EVENT_LOOP_UPDATE_DONT_CARE);
    if (err != KVO_SUCCESS)
        kvo_log(c->log(), KVO_LOGLEVEL_ERROR, "%s(%s/%s): Can't open socket: %s\n", __func__, c->text(),
                which, kvo_error_get_name(err));
    return err;
}

// Opens one socket or two, depending on the ports. Unicast 5000 with multicast 5001 gives s_normal
// on the group address at 5001 and an alternate on any address at 5000. Equal ports, or only one
// port set, give a single socket bound to any address.
kvo_error_t initialise_sockets(conmon_channel_t *c)
{
    const bool both = c->unicast_port && c->multicast_port && c->unicast_port != c->multicast_port;
    kvo_sockaddr_t bind_to{};
    if (both) {
        bind_to = c->multicast_address;
    } else {
        kvo_inaddr_t any{};
        // Reached with at most one distinct port, so either choice is right when both are set. If
        // both are 0 the system picks a free port, which conmon_channel_initialise_remote_unicast
        // relies on.
        kvo_sockaddr_init_inaddr(&bind_to, any, c->multicast_port ? c->multicast_port : c->unicast_port);
    }
    kvo_error_t err = open_socket(c, &c->s_normal, "normal", &bind_to);
    if (err == KVO_SUCCESS && both) {
        kvo_inaddr_t any{};
        kvo_sockaddr_init_inaddr(&bind_to, any, c->unicast_port);
        err = open_socket(c, &c->s_alternate_unicast, "alternate", &bind_to);
    }
    // Closes both sockets, so a failure on the alternate one also undoes the normal one and the
    // channel is left inactive.
    if (err != KVO_SUCCESS) {
        close_sockets(c);
        return err;
    }
    update_sockets(c);
    return KVO_SUCCESS;
}

/* One datagram through the receive checks; check_self only on the event-loop path. */
void receive_checked(conmon_channel_t *c, const uint8_t *buf, size_t len, const kvo_destination_info_t &info,
                     bool check_self)
{
    // The fixed header fields below are read at byte offsets up to the device id, so the length
    // has to be checked before any of them is touched.
    if (len < CONMON_MESSAGE_HEAD_SIZE) {
        kvo_log(c->log(), KVO_LOGLEVEL_DEBUG,
                "%s(%s) receved invalid message: size %u < conmon message head size %d\n", __func__,
                c->text(), unsigned(len), int(CONMON_MESSAGE_HEAD_SIZE));
        return;
    }
    // Bytes 2 and 3 carry the whole message length in big-endian order. A 40-byte datagram must
    // hold 0x00 0x28 there; both shorter and longer claims are dropped.
    const uint16_t declared = kvo_load_be16(buf + 2);
    if (declared != len) {
        kvo_log(c->log(), KVO_LOGLEVEL_DEBUG, "%s(%s) receved invalid message: size %u != expected size %d\n",
                __func__, c->text(), unsigned(len), int(declared));
        return;
    }
    conmon_instance_id_t id{};
    std::memcpy(&id.device_id, buf + 8, sizeof id.device_id);
    id.process_id = kvo_load_be16(buf + 6);
    conmon_channels_t *set = c->channels;
    // With multicast loopback on, this client's own group messages come back to it. They are
    // recognised by comparing the sender's device and process id with the set's instance id, which
    // must have been set beforehand.
    if (check_self && set && set->multicast_loopback && std::memcmp(&id, &set->instance_id, sizeof id) == 0) {
        kvo_log(c->log(), KVO_LOGLEVEL_DEBUG, "%s(%s) recv'ed message from self, ignoring\n", __func__,
                c->text());
        return;
    }
    const uint32_t need = KVO_DESTINATION_INFO_FROM | KVO_DESTINATION_INFO_TO | KVO_DESTINATION_INFO_INDEX;
    if ((info.flags & need) != need) {
        kvo_log(c->log(), KVO_LOGLEVEL_ERROR, "%s(%s): missing source, destination or interface\n", __func__,
                c->text());
        return;
    }
    // The network id is the index into the networks table. It stays 0 when interface validation is
    // switched off, so in that state arrivals are all attributed to network 0.
    uint16_t network = 0;
    if (!set || set->validate_interface_index) {
        bool found = false;
        for (uint16_t n = 0; n < network_count(c->networks); ++n) {
            if (c->networks->networks[n].interface_index == info.index) {
                network = n;
                found = true;
                break;
            }
        }
        // Datagrams from processes on the same host can arrive on the loopback interface, which
        // need not be in the networks table. Only REMOTE_ANYCAST accepts them, leaving the network
        // id at its initial 0.
        if (!found && c->channel_mode == CONMON_CHANNEL_MODE_REMOTE_ANYCAST && c->localhost_iface.index &&
            info.index == c->localhost_iface.index) {
            kvo_log(c->log(), KVO_LOGLEVEL_INFO, "%s(%s): mapping localhost index %d to network id 0\n",
                    __func__, c->text(), int(info.index));
            found = true;
        }
        if (!found) {
            kvo_log(c->log(), KVO_LOGLEVEL_ERROR, "%s(%s): error finding network id for interface index %d\n",
                    __func__, c->text(), int(info.index));
            return;
        }
    }
    // A disabled channel still empties its sockets, but drops the datagram before the window
    // records it. The same message can therefore be accepted if it arrives again after the channel
    // is enabled.
    if (!c->enabled)
        return;
    // A socket bound to any address can receive both unicast and group traffic on its port, so the
    // datagram's destination, not the socket, decides whether the mode accepts it.
    const bool to_multicast = kvo_sockaddr_is_multicast(&info.to);
    if (c->info().receives_multicast && !to_multicast) {
        kvo_log(c->log(), KVO_LOGLEVEL_DEBUG, "%s(%s): ignoring unexpected unicast message\n", __func__,
                c->text());
        return;
    }
    if (!c->info().receives_multicast && to_multicast) {
        kvo_log(c->log(), KVO_LOGLEVEL_DEBUG, "%s(%s): ignoring unexpected multicast message\n", __func__,
                c->text());
        return;
    }
    kvo_utime_t now{};
    kvo_utime_get_monotonic(&now);
    // Kept as the last check so that only datagrams passing all others take up window entries. The
    // key includes sender id and sequence number from bytes 4 and 5; a false result means the
    // datagram is not delivered. Monotonic time keeps ageing independent of clock changes.
    if (!conmon_message_window_add(c->messages, &id, kvo_load_be16(buf + 4), network, &info.from, &now))
        return;
    std::memcpy(&c->rx, buf, len);
    // The rx buffer is reused, so without this a 40-byte message following a 200-byte one would
    // show 160 bytes of the older message behind its own.
    std::memset(reinterpret_cast<uint8_t *>(&c->rx) + len, 0, sizeof c->rx - len);
    // The callback gets a pointer into the channel's single rx buffer, which the next accepted
    // datagram overwrites. A receiver that needs the message later must copy it.
    if (c->message_fn)
        c->message_fn(c, &c->rx, c->message_context);
}

// Reads one datagram and runs it through receive_checked. The result reports only the socket's
// state: a datagram rejected by the checks still yields KVO_SUCCESS.
kvo_error_t receive_one(conmon_channel_t *c, kvo_socket_t s, bool check_self)
{
    alignas(4) uint8_t buf[CONMON_CHANNEL_MAX_DATAGRAM];
    // Goes in as the buffer's capacity and comes back as the number of bytes received.
    size_t len = sizeof buf;
    kvo_destination_info_t info{};
    info.flags = KVO_DESTINATION_INFO_FROM | KVO_DESTINATION_INFO_TO | KVO_DESTINATION_INFO_INDEX;
    const kvo_error_t err = kvo_socket_recv_destination(s, buf, &len, &info);
    // A datagram longer than any conmon message is dropped, not read as its cut first bytes.
    if (err == KVO_ERR_TRUNCATED) {
        kvo_log(c->log(), KVO_LOGLEVEL_DEBUG, "%s(%s): dropped an oversized datagram\n", __func__, c->text());
        // Reported as success so that conmon_channel_process carries on with the queue instead of
        // stopping at one oversized datagram.
        return KVO_SUCCESS;
    }
    if (err != KVO_SUCCESS)
        return err;
    receive_checked(c, buf, len, info, check_self);
    return KVO_SUCCESS;
}

// Works out the size to send from the message's own header: body size plus
// CONMON_MESSAGE_HEAD_SIZE. The header must therefore be complete before sending.
kvo_error_t send_to(conmon_channel_t *c, kvo_socket_t s, const conmon_message_t *m, const kvo_sockaddr_t *to)
{
    size_t len = size_t(conmon_message_head_get_body_size(&m->head)) + CONMON_MESSAGE_HEAD_SIZE;
    // A body size larger than the message structure can hold would make the send read past the
    // caller's object.
    if (len > sizeof *m)
        return KVO_ERR_MSGSIZE;
    const kvo_error_t err = kvo_socket_sendto(s, m, &len, to);
    if (err != KVO_SUCCESS)
        kvo_log(c->log(), KVO_LOGLEVEL_ERROR, "%s(%s): error sending: %s\n", __func__, c->text(),
                kvo_error_get_name(err));
    return err;
}

// Chooses the outgoing interface for each transmit socket whose network is up and has an address.
// It is called from several places because a network may come up long after the sockets were
// opened; finished networks are skipped until conmon_channels_terminate clears their flags.
void set_tx_interfaces(conmon_channels_t *set)
{
    for (uint16_t n = 0; n < network_count(set->networks); ++n) {
        const conmon_network_t &net = set->networks->networks[n];
        if (set->tx_multicast_sockets[n] == KVO_SOCKET_INVALID || set->set_interface[n] || !net.ip_address ||
            !net.is_up)
            continue;
        if (kvo_socket_set_multicast_interface(set->tx_multicast_sockets[n], &set->ifaces[n]) ==
            KVO_SUCCESS) {
            set->set_interface[n] = true;
            kvo_log(set->env ? set->env->log : nullptr, KVO_LOGLEVEL_INFO,
                    "%s: Set multicast interface for tx multicast socket on network %d\n", __func__, n);
        }
    }
}

} // namespace

/* ---- Channel set ---- */

conmon_channels_t *conmon_channels_new(kvo_env_t *env, kvo_errbuf_t *errbuf, const kvo_interface_t *ifaces,
                                       const conmon_networks_t *networks, uint32_t channels_mask,
                                       kvo_bool_t multicast_loopback)
{
    auto *set = new (std::nothrow) conmon_channels_t;
    if (!set)
        return nullptr;
    set->env = env;
    set->errbuf = errbuf;
    set->ifaces = ifaces;
    set->networks = networks;
    set->multicast_loopback = multicast_loopback;
    for (conmon_channel_type_t t = 0; t < CONMON_NUM_CHANNELS; ++t) {
        if (!(channels_mask & (1u << t)))
            continue;
        set->channels[t] = conmon_channel_new(t, env, ifaces, networks);
        if (!set->channels[t]) {
            // Copes with a partly filled set, because missing channels are null and the transmit
            // sockets are still invalid.
            conmon_channels_delete(set);
            return nullptr;
        }
        set->channels[t]->channels = set;
    }
    return set;
}

void conmon_channels_delete(conmon_channels_t *channels)
{
    if (!channels)
        return;
    // Closes the shared transmit sockets; each channel's own sockets are closed by
    // conmon_channel_delete in the loop below.
    conmon_channels_terminate(channels);
    for (auto *&c : channels->channels) {
        conmon_channel_delete(c);
        c = nullptr;
    }
    delete channels;
}

// Opens the shared transmit sockets. Call it after the channels have been given their modes: a
// channel still in its default LOCAL mode does not count as a multicast sender, and no socket
// would be opened for it.
kvo_error_t conmon_channels_initialise(conmon_channels_t *channels)
{
    if (!channels)
        return KVO_ERR_INVALIDPARAMETER;
    channels->need_tx_multicast_sockets = false;
    for (auto *c : channels->channels)
        if (c && c->info().sends_multicast)
            channels->need_tx_multicast_sockets = true;
    if (!channels->need_tx_multicast_sockets)
        return KVO_SUCCESS;
    kvo_log_t *log = channels->env ? channels->env->log : nullptr;
    for (uint16_t n = 0; n < network_count(channels->networks); ++n) {
        kvo_socket_t &s = channels->tx_multicast_sockets[n];
        // A socket left from an earlier call is kept, so calling again opens only what is missing.
        if (s != KVO_SOCKET_INVALID)
            continue;
        kvo_error_t err = kvo_socket_init_datagram(&s, KVO_AF_INET);
        if (err == KVO_SUCCESS) {
            err = kvo_socket_set_bind_to_interface(s, channels->ifaces[n].name);
            // Binding to an interface can need privileges. Lacking them is tolerated, because
            // set_tx_interfaces also selects the outgoing interface; other errors abort the
            // initialisation.
            if (err == KVO_ERR_ACCES || err == KVO_ERR_POLICY) {
                kvo_log(log, KVO_LOGLEVEL_WARNING, "%s: no permission to bind to interface %s: %s\n",
                        __func__, channels->ifaces[n].name, kvo_error_get_name(err));
                err = KVO_SUCCESS;
            }
        }
        if (err != KVO_SUCCESS) {
            kvo_log(log, KVO_LOGLEVEL_ERROR, "%s: error opening tx multicast socket on network %d: %s\n",
                    __func__, n, kvo_error_get_name(err));
            // Closes the sockets opened for earlier networks too, so a failed call leaves no
            // transmit socket behind.
            conmon_channels_terminate(channels);
            return err;
        }
        if (kvo_socket_set_multicast_loopback(s, channels->multicast_loopback) != KVO_SUCCESS)
            kvo_log(log, KVO_LOGLEVEL_WARNING, "%s: Can't set multicast loopback on network %d\n", __func__,
                    n);
    }
    set_tx_interfaces(channels);
    return KVO_SUCCESS;
}

// Closes only the shared transmit sockets and clears their interface flags, so that newly opened
// ones are configured again. The channels keep their own sockets.
void conmon_channels_terminate(conmon_channels_t *channels)
{
    if (!channels)
        return;
    for (uint16_t n = 0; n < CONMON_MAX_NETWORKS; ++n) {
        if (channels->tx_multicast_sockets[n] != KVO_SOCKET_INVALID)
            kvo_socket_close(&channels->tx_multicast_sockets[n]);
        channels->tx_multicast_sockets[n] = KVO_SOCKET_INVALID;
        channels->set_interface[n] = false;
    }
}

conmon_channel_t *conmon_channels_get_channel(conmon_channels_t *channels, conmon_channel_type_t type)
{
    return channels && type < CONMON_NUM_CHANNELS ? channels->channels[type] : nullptr;
}

// Adds the channels' sockets to a caller's select set, for use without the event loop. Entries
// already in the set are kept; the caller clears it beforehand if needed.
kvo_error_t conmon_channels_get_sockets(conmon_channels_t *channels, tarvo_sockets_t *sockets)
{
    if (!channels || !sockets)
        return KVO_ERR_INVALIDPARAMETER;
    // Gives networks that came up since the last call their multicast interface, so transmission
    // starts without waiting for an address change notice.
    set_tx_interfaces(channels);
    for (auto *c : channels->channels) {
        if (!c || !c->info().in_event_loop)
            continue;
        for (kvo_socket_t s : {c->s_normal, c->s_alternate_unicast}) {
            // FD_SET on a descriptor of FD_SETSIZE or more would write outside the fd_set, so such
            // a socket is left out.
            if (s == KVO_SOCKET_INVALID || s >= FD_SETSIZE)
                continue;
            FD_SET(s, &sockets->read_fds);
            // select expects the highest descriptor plus one: with sockets 5 and 9 this ends at
            // 10.
            sockets->n = std::max(sockets->n, s + 1);
        }
    }
    return KVO_SUCCESS;
}

void conmon_channels_set_enabled(conmon_channels_t *channels, kvo_bool_t enabled)
{
    if (channels)
        for (auto *c : channels->channels)
            conmon_channel_set_enabled(c, enabled);
}

void conmon_channels_set_channel_enabled(conmon_channels_t *channels, conmon_channel_type_t type,
                                         kvo_bool_t enabled)
{
    // An unknown type or a null set yields a null channel here, which conmon_channel_set_enabled
    // ignores.
    conmon_channel_set_enabled(conmon_channels_get_channel(channels, type), enabled);
}

void conmon_channels_set_validate_interface_index(conmon_channels_t *channels, kvo_bool_t on)
{
    if (channels)
        channels->validate_interface_index = on;
}

kvo_bool_t conmon_channels_is_validating_interface_index(const conmon_channels_t *channels)
{
    return channels && channels->validate_interface_index;
}

void conmon_channels_set_instance_id(conmon_channels_t *channels, const conmon_instance_id_t *id)
{
    // A null id resets the stored one to zero. The self check in receive_checked compares against
    // this copy, so it must be updated whenever the client's id changes.
    if (channels)
        channels->instance_id = id ? *id : conmon_instance_id_t{};
}

// To be called after the networks table has been updated. Channels refresh their published hosts
// and memberships, then transmit sockets of networks that are now usable get their interface.
void conmon_channels_on_address_change(conmon_channels_t *channels)
{
    if (!channels)
        return;
    for (auto *c : channels->channels)
        conmon_channel_on_address_change(c);
    set_tx_interfaces(channels);
}

kvo_error_t conmon_channels_process(conmon_channels_t *channels)
{
    if (!channels)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_error_t first = KVO_SUCCESS;
    for (auto *c : channels->channels) {
        const kvo_error_t err = c ? conmon_channel_process(c) : kvo_error_t(KVO_SUCCESS);
        // An error on one channel does not keep the others from being read; the first error is
        // what the caller gets.
        if (first == KVO_SUCCESS)
            first = err;
    }
    return first;
}

kvo_errbuf_t *conmon_channels_get_errbuf(conmon_channels_t *channels)
{
    return channels ? channels->errbuf : nullptr;
}

/* ---- Channel ---- */

conmon_channel_t *conmon_channel_new(conmon_channel_type_t type, kvo_env_t *env,
                                     const kvo_interface_t *ifaces, const conmon_networks_t *networks)
{
    auto *c = new (std::nothrow) conmon_channel_t;
    if (!c)
        return nullptr;
    c->channel_type = type;
    c->env = env;
    c->ifaces = ifaces;
    c->networks = networks;
    c->messages = conmon_message_window_new(kWindowEntries, kWindowSeconds);
    // The window is required by the receive path, so a channel without one is not returned.
    if (!c->messages) {
        delete c;
        return nullptr;
    }
    return c;
}

void conmon_channel_delete(conmon_channel_t *channel)
{
    if (!channel)
        return;
    close_sockets(channel);
    conmon_message_window_delete(channel->messages);
    delete channel;
}

kvo_error_t conmon_channel_initialise_push(conmon_channel_t *channel, uint16_t unicast_port)
{
    if (!channel)
        return KVO_ERR_INVALIDPARAMETER;
    begin_init(channel, CONMON_CHANNEL_MODE_PUSH);
    initialise_addresses(channel, unicast_port, 0, 0);
    return initialise_sockets(channel);
}

kvo_error_t conmon_channel_initialise_passive_anycast(conmon_channel_t *channel, uint16_t unicast_port)
{
    if (!channel)
        return KVO_ERR_INVALIDPARAMETER;
    // Passive modes record their port and addresses but open no socket, so
    // conmon_channel_is_active stays false for them.
    begin_init(channel, CONMON_CHANNEL_MODE_PASSIVE_ANYCAST);
    initialise_addresses(channel, unicast_port, 0, 0);
    return KVO_SUCCESS;
}

kvo_error_t conmon_channel_initialise_subscribe_only(conmon_channel_t *channel, uint16_t unicast_port)
{
    if (!channel)
        return KVO_ERR_INVALIDPARAMETER;
    begin_init(channel, CONMON_CHANNEL_MODE_SUBSCRIBE_ONLY);
    initialise_addresses(channel, unicast_port, 0, 0);
    return KVO_SUCCESS;
}

kvo_error_t conmon_channel_initialise_local(conmon_channel_t *channel)
{
    if (!channel)
        return KVO_ERR_INVALIDPARAMETER;
    begin_init(channel, CONMON_CHANNEL_MODE_LOCAL);
    initialise_addresses(channel, 0, 0, 0);
    return KVO_SUCCESS;
}

kvo_error_t conmon_channel_initialise_passive_multicast(conmon_channel_t *channel)
{
    if (!channel)
        return KVO_ERR_INVALIDPARAMETER;
    begin_init(channel, CONMON_CHANNEL_MODE_PASSIVE_ANYCAST); /* no channel ever carries mode 2 */
    return KVO_SUCCESS;
}

// Unlike the other modes, this one opens its socket before filling in the addresses, because the
// real port may be known only after the bind. With unicast_port 0 the system might assign 49200,
// and that is the port published.
kvo_error_t conmon_channel_initialise_remote_unicast(conmon_channel_t *channel, uint16_t unicast_port,
                                                     conmon_client_subscriptions_t *tx_subscriptions,
                                                     conmon_client_subscriptions_t *rx_subscriptions)
{
    if (!channel)
        return KVO_ERR_INVALIDPARAMETER;
    begin_init(channel, CONMON_CHANNEL_MODE_REMOTE_ANYCAST);
    channel->tx_subscriptions = tx_subscriptions;
    channel->rx_subscriptions = rx_subscriptions;
    kvo_interface_get_loopback(&channel->localhost_iface);
    // initialise_sockets takes its bind port from these fields. A multicast port left over from an
    // earlier mode would change the bind, so it is cleared.
    channel->unicast_port = unicast_port;
    channel->multicast_port = 0;
    kvo_error_t err = initialise_sockets(channel);
    if (err != KVO_SUCCESS)
        return err;
    kvo_sockaddr_t bound{};
    err = kvo_socket_get_name(channel->s_normal, &bound);
    if (err != KVO_SUCCESS) {
        close_sockets(channel);
        return err;
    }
    // Replaces the requested port with the bound one and fills in the per-network endpoints from
    // it.
    initialise_addresses(channel, kvo_sockaddr_port(&bound), 0, 0);
    return KVO_SUCCESS;
}

kvo_error_t conmon_channel_initialise_remote_multicast(conmon_channel_t *channel, uint16_t multicast_port,
                                                       uint32_t multicast_host)
{
    if (!channel)
        return KVO_ERR_INVALIDPARAMETER;
    begin_init(channel, CONMON_CHANNEL_MODE_REMOTE_MULTICAST);
    initialise_addresses(channel, 0, multicast_port, multicast_host);
    return initialise_sockets(channel);
}

kvo_error_t conmon_channel_initialise_multicast(conmon_channel_t *channel, uint16_t multicast_port,
                                                uint32_t multicast_host)
{
    if (!channel)
        return KVO_ERR_INVALIDPARAMETER;
    begin_init(channel, CONMON_CHANNEL_MODE_MULTICAST_ONLY);
    initialise_addresses(channel, 0, multicast_port, multicast_host);
    return initialise_sockets(channel);
}

namespace {

// Shared body of the two combo modes. They differ only in the mode row, which decides whether the
// group is joined and which destinations are accepted; both send to the group and to subscribers.
kvo_error_t initialise_combo(conmon_channel_t *channel, conmon_channel_mode_t mode, uint16_t unicast_port,
                             uint16_t multicast_port, uint32_t multicast_host,
                             conmon_client_subscriptions_t *tx_subscriptions,
                             conmon_client_subscriptions_t *rx_subscriptions)
{
    if (!channel)
        return KVO_ERR_INVALIDPARAMETER;
    begin_init(channel, mode);
    // Stored before the sockets open, so the tables are in place by the time the event loop can
    // deliver anything.
    channel->tx_subscriptions = tx_subscriptions;
    channel->rx_subscriptions = rx_subscriptions;
    initialise_addresses(channel, unicast_port, multicast_port, multicast_host);
    return initialise_sockets(channel);
}

} // namespace

kvo_error_t conmon_channel_initialise_combo_unicast_recv(conmon_channel_t *channel, uint16_t unicast_port,
                                                         uint16_t multicast_port, uint32_t multicast_host,
                                                         conmon_client_subscriptions_t *tx_subscriptions,
                                                         conmon_client_subscriptions_t *rx_subscriptions)
{
    return initialise_combo(channel, CONMON_CHANNEL_MODE_COMBO_UNICAST_RECV, unicast_port, multicast_port,
                            multicast_host, tx_subscriptions, rx_subscriptions);
}

kvo_error_t conmon_channel_initialise_combo_multicast_recv(conmon_channel_t *channel, uint16_t unicast_port,
                                                           uint16_t multicast_port, uint32_t multicast_host,
                                                           conmon_client_subscriptions_t *tx_subscriptions,
                                                           conmon_client_subscriptions_t *rx_subscriptions)
{
    return initialise_combo(channel, CONMON_CHANNEL_MODE_COMBO_MULTICAST_RECV, unicast_port, multicast_port,
                            multicast_host, tx_subscriptions, rx_subscriptions);
}

void conmon_channel_terminate(conmon_channel_t *channel)
{
    if (channel)
        close_sockets(channel);
}

void conmon_channel_set_max_packets_per_process(conmon_channel_t *channel, uint32_t n)
{
    // The limit applies to each socket separately. Zero restores the default, as a limit of zero
    // would stop conmon_channel_process from reading at all.
    if (channel)
        channel->max_packets_per_process = n ? n : CONMON_CHANNEL_DEFAULT_MAX_PACKETS_PER_PROCESS;
}

void conmon_channel_set_message_callback(conmon_channel_t *channel, conmon_channel_handle_message_fn *fn,
                                         void *context)
{
    if (channel) {
        channel->message_fn = fn;
        channel->message_context = context;
    }
}

void conmon_channel_set_enabled(conmon_channel_t *channel, kvo_bool_t enabled)
{
    if (channel)
        channel->enabled = enabled;
}

kvo_bool_t conmon_channel_is_enabled(const conmon_channel_t *channel)
{
    return channel && channel->enabled;
}

kvo_bool_t conmon_channel_is_active(const conmon_channel_t *channel)
{
    return channel && channel->s_normal != KVO_SOCKET_INVALID;
}

conmon_channel_mode_t conmon_channel_get_mode(const conmon_channel_t *channel)
{
    return channel ? channel->channel_mode : conmon_channel_mode_t(CONMON_CHANNEL_MODE_LOCAL);
}

conmon_channel_type_t conmon_channel_get_channel_type(const conmon_channel_t *channel)
{
    return channel ? channel->channel_type : conmon_channel_type_t(CONMON_CHANNEL_TYPE_NONE);
}

uint16_t conmon_channel_get_unicast_port(const conmon_channel_t *channel)
{
    return channel ? channel->unicast_port : 0;
}

uint16_t conmon_channel_get_multicast_port(const conmon_channel_t *channel)
{
    return channel ? channel->multicast_port : 0;
}

const conmon_endpoint_addresses_t *conmon_channel_get_unicast_addresses(const conmon_channel_t *channel)
{
    return channel ? &channel->unicast_addresses : nullptr;
}

kvo_socket_t conmon_channel_get_socket(const conmon_channel_t *channel)
{
    return channel ? channel->s_normal : KVO_SOCKET_INVALID;
}

// Refreshes the hosts in the published endpoints, keeping their ports and the mask. Only networks
// marked when the channel was initialised are touched; others are not added here.
void conmon_channel_on_address_change(conmon_channel_t *channel)
{
    if (!channel)
        return;
    for (uint16_t n = 0; n < CONMON_MAX_NETWORKS; ++n)
        if ((channel->unicast_addresses.network_mask & (1u << n)) && n < network_count(channel->networks))
            channel->unicast_addresses.addresses[n].host = channel->networks->networks[n].ip_address;
    if (channel->info().receives_multicast)
        update_sockets(channel);
}

// Stamps the next sequence number in big-endian order, wrapping from 65535 to 0. It is separate
// from sending so that one stamped message can go out on several networks under the same number,
// which receivers need to spot duplicates.
void conmon_channel_prepare_message(conmon_channel_t *channel, conmon_message_t *message)
{
    if (!channel || !message)
        return;
    kvo_store_be16(&message->head._seqnum, channel->seqnum);
    channel->seqnum = uint16_t(channel->seqnum + 1);
}

// Sends to the group and to subscribers, as the mode allows, on each network in turn. A disabled
// channel or an empty network table counts as success with nothing sent.
kvo_error_t conmon_channel_send_message(conmon_channel_t *channel, const conmon_message_t *message)
{
    if (!channel || !message)
        return KVO_ERR_INVALIDPARAMETER;
    const uint16_t networks = network_count(channel->networks);
    if (!channel->enabled || networks == 0)
        return KVO_SUCCESS;
    // Sending goes on after a failure so that one bad destination does not cut off the rest; the
    // first error is returned at the end.
    kvo_error_t first = KVO_SUCCESS;
    const auto note = [&](kvo_error_t err) {
        if (first == KVO_SUCCESS)
            first = err;
    };
    conmon_channels_t *set = channel->channels;
    for (uint16_t n = 0; n < networks; ++n) {
        if (channel->info().sends_multicast && set && set->set_interface[n])
            note(send_to(channel, set->tx_multicast_sockets[n], message, &channel->multicast_address));
        if (!channel->info().sends_to_subscribers || !channel->tx_subscriptions)
            continue;
        // With two sockets the alternate one is bound to the unicast port, so subscribers see that
        // as the source port. Otherwise the normal socket serves.
        const kvo_socket_t s = channel->s_alternate_unicast != KVO_SOCKET_INVALID
                                   ? channel->s_alternate_unicast
                                   : channel->s_normal;
        const uint16_t size = conmon_client_subscriptions_size(channel->tx_subscriptions);
        for (uint16_t i = 0; i < size; ++i) {
            const conmon_client_subscription_t *sub =
                conmon_client_subscriptions_subscription_at_index_const(channel->tx_subscriptions, i);
            // Takes only records in use that have valid addresses on this network. With
            // network_mask 0x2 a subscriber is skipped for n = 0 and gets its datagram at
            // sockaddrs[1] for n = 1.
            if (!sub || !sub->flags || !(sub->flags & CONMON_CLIENT_SUBSCRIPTION_FIELD_FLAG_ADDRESSES) ||
                !(sub->addresses.network_mask & (1u << n)))
                continue;
            note(send_to(channel, s, message, &sub->sockaddrs[n]));
        }
    }
    return first;
}

// Sends to explicit endpoints, for PUSH channels only. sent_interfaces, if given, is zeroed before
// the mode check, so it reads as nothing sent when the call is refused.
kvo_error_t conmon_channel_send_message_to(conmon_channel_t *channel, const conmon_message_t *message,
                                           const conmon_endpoint_addresses_t *addresses,
                                           conmon_network_mask_t *sent_interfaces)
{
    if (!channel || !message)
        return KVO_ERR_INVALIDPARAMETER;
    if (sent_interfaces)
        *sent_interfaces = 0;
    if (channel->channel_mode != CONMON_CHANNEL_MODE_PUSH)
        return KVO_ERR_INVALIDSTATE;
    if (!channel->enabled)
        return KVO_SUCCESS;
    // No addresses means local delivery: the message goes straight to this channel's own callback,
    // bypassing the socket and the receive checks, and sent_interfaces stays 0.
    if (!addresses) {
        if (channel->message_fn)
            channel->message_fn(channel, message, channel->message_context);
        return KVO_SUCCESS;
    }
    kvo_error_t first = KVO_SUCCESS;
    conmon_network_mask_t reached = 0;
    const uint16_t n_max = std::min<uint16_t>(addresses->num_networks, CONMON_MAX_NETWORKS);
    for (uint16_t n = 0; n < n_max; ++n) {
        const conmon_address_t &a = addresses->addresses[n];
        if (!(addresses->network_mask & (1u << n)) || a.port == 0)
            continue;
        kvo_inaddr_t host{};
        host.addr = a.host;
        kvo_sockaddr_t to{};
        kvo_sockaddr_init_inaddr(&to, host, a.port);
        const kvo_error_t err = send_to(channel, channel->s_normal, message, &to);
        if (err == KVO_SUCCESS)
            reached = conmon_network_mask_t(reached | (1u << n));
        else if (first == KVO_SUCCESS)
            first = err;
    }
    if (sent_interfaces)
        *sent_interfaces = reached;
    // One network reached is enough for success. If network 0 fails and network 1 works, the
    // result is KVO_SUCCESS with mask 0x2. When no endpoint was usable the result is also success,
    // so the mask is what tells whether anything went out.
    return reached ? kvo_error_t(KVO_SUCCESS) : first;
}

// Event-loop entry point, registered by open_socket. It reads one datagram per event with the self
// check on; a timeout just means nothing was waiting and is not logged.
void conmon_channel_handle_message(kvo_event_cause_t cause, kvo_socket_t s, kvo_socket_event_type_t,
                                   void *user)
{
    auto *c = static_cast<conmon_channel_t *>(user);
    if (cause != KVO_EVENT_CAUSE_FIRED || !c)
        return;
    const kvo_error_t err = receive_one(c, s, true);
    if (err != KVO_SUCCESS && err != KVO_ERR_TIMEDOUT)
        kvo_log(c->log(), KVO_LOGLEVEL_ERROR, "%s(%s) error recving message: %s\n", __func__, c->text(),
                kvo_error_get_name(err));
}

// Polling counterpart of the event handler: drains each socket up to max_packets_per_process
// datagrams, without the self check. The limit keeps a busy socket from holding the caller
// indefinitely.
kvo_error_t conmon_channel_process(conmon_channel_t *channel)
{
    if (!channel)
        return KVO_ERR_INVALIDPARAMETER;
    const bool both =
        channel->unicast_port && channel->multicast_port && channel->unicast_port != channel->multicast_port;
    for (kvo_socket_t s : {channel->s_normal, both ? channel->s_alternate_unicast : KVO_SOCKET_INVALID}) {
        if (s == KVO_SOCKET_INVALID)
            continue;
        for (uint32_t i = 0; i < channel->max_packets_per_process; ++i) {
            const kvo_error_t err = receive_one(channel, s, false);
            // An empty queue ends the work on this socket only, and the loop moves on to the next
            // one.
            if (err == KVO_ERR_TIMEDOUT)
                break;
            if (err != KVO_SUCCESS) {
                kvo_log(channel->log(), KVO_LOGLEVEL_ERROR, "%s(%s): error recving: %s\n", __func__,
                        channel->text(), kvo_error_get_name(err));
                // Any other error ends the whole call, so a second socket that has not been
                // reached yet waits for the next call.
                return err;
            }
        }
    }
    return KVO_SUCCESS;
}
