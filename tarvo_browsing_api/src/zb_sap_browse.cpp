// SAP session browsing: one socket on one interface, one record per announced session.
#include "zb_sap_browse.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

#include "kvo_deadline.h"
#include "kvo_interface.h"
#include "kvo_list.h"
#include "kvo_log.h"
#include "kvo_log_limiter.h"
#include "kvo_utime_math.h"
#include "zb_browse_internal.h"

namespace {

// A session is known by its hash, origin and session id; one whose o= line could not be read
// (an IPv6 origin) by its hash and the SAP source, which then also stands in its stream id's
// origin address (with no address type), never by a zero session id.
struct SapNode {
    kvo_list_node_t list{};
    kvo_utime_t timeout_time{}; // last announcement
    char hash_id[5]{};          // hash of the first announcement, "%x"
    uint16_t last_hash = 0;
    tarvo_sdp_stream_id_t stream_id{};
    bool has_origin() const { return stream_id.addr_type == KVO_AF_INET; }
};

// (hash, SAP source) of sessions without a read origin, in one 64-bit value.
uint64_t source_key(uint16_t hash, uint32_t source)
{
    return static_cast<uint64_t>(hash) << 32 | source;
}

// (session id, origin), with the hash for the announcement key.
struct SessionKey {
    uint64_t session_id;
    uint32_t origin;
    uint16_t hash = 0;
    bool operator==(const SessionKey &o) const
    {
        return session_id == o.session_id && origin == o.origin && hash == o.hash;
    }
};

struct SessionKeyHash {
    size_t operator()(const SessionKey &k) const
    {
        return std::hash<uint64_t>()((k.session_id * 0x9E3779B97F4A7C15ull ^ k.origin) + k.hash);
    }
};

void monotonic(void *, kvo_utime_t *now)
{
    kvo_utime_get_monotonic(now);
}

constexpr uint32_t kDropLogIntervalMs = 10000;

} // namespace

struct zb_sap_browse {
    kvo_env_t *env = nullptr;
    kvo_event_loop_t *events = nullptr;
    zb_browse_network_t *tree = nullptr;
    void *user = nullptr;
    kvo_list_t active_resolves{}; // SapNode, oldest announcement first
    kvo_socket_t sap_socket = KVO_SOCKET_INVALID;
    uint32_t itf_index = 0;
    uint8_t sap_recv_buf[ZB_SAP_BROWSE_RECV_SIZE];
    // When the oldest session expires: a loop timer, or the due time the owner's next action
    // comes from.
    kvo_deadline_t expiry{};
    uint32_t max_sessions = ZB_SAP_BROWSE_DEFAULT_MAX_SESSIONS;
    zb_sap_browse_clock_fn *clock = &monotonic;
    void *clock_context = nullptr;
    std::unordered_map<SessionKey, SapNode *, SessionKeyHash> by_hash;    // hash, origin, session
    std::unordered_map<SessionKey, SapNode *, SessionKeyHash> by_session; // origin, session
    std::unordered_map<uint64_t, SapNode *> by_source;                    // no read origin
    char sdp_text[ZB_SAP_BROWSE_RECV_SIZE + 1];                           // a text given its line end
    kvo_log_limiter_t drop_log = KVO_LOG_LIMITER_INIT(kDropLogIntervalMs);
};

namespace {

kvo_log_t *log_of(const zb_sap_browse *b)
{
    return b->env ? b->env->log : nullptr;
}

kvo_utime_t now_of(const zb_sap_browse *b)
{
    kvo_utime_t now{};
    b->clock(b->clock_context, &now);
    return now;
}

void hash_text(uint16_t hash, char out[5])
{
    std::snprintf(out, 5, "%x", hash);
}

SessionKey session_key(const tarvo_sdp_stream_id_t &s, uint16_t hash = 0)
{
    return SessionKey{s.session_id, s.origin_addr.addr, hash};
}

template <typename Map, typename Key>
void erase_if_is(Map &map, const Key &key, const SapNode *n)
{
    const auto it = map.find(key);
    if (it != map.end() && it->second == n)
        map.erase(it);
}

void index_node(zb_sap_browse *b, SapNode *n)
{
    if (!n->has_origin()) {
        b->by_source.emplace(source_key(n->last_hash, n->stream_id.origin_addr.addr), n);
        return;
    }
    b->by_hash.emplace(session_key(n->stream_id, n->last_hash), n);
    b->by_session.emplace(session_key(n->stream_id), n);
}

void unindex_node(zb_sap_browse *b, SapNode *n)
{
    if (!n->has_origin()) {
        erase_if_is(b->by_source, source_key(n->last_hash, n->stream_id.origin_addr.addr), n);
        return;
    }
    erase_if_is(b->by_hash, session_key(n->stream_id, n->last_hash), n);
    erase_if_is(b->by_session, session_key(n->stream_id), n);
}

void free_node(zb_sap_browse *b, SapNode *n)
{
    unindex_node(b, n);
    kvo_list_remove(&n->list);
    delete n;
}

// Removes a session from the tree (reported unless silent) and frees its record. The record goes
// even when the tree no longer holds the session (cleared by another browser), so that no pass
// can loop on it.
void delete_node(zb_sap_browse *b, SapNode *n, bool notify = true)
{
    char id[5];
    hash_text(n->last_hash, id);
    bool changed = false;
    zb::remove_sdp(b->tree, SDP_SOURCE_SAP, id, &n->stream_id, &changed, notify);
    free_node(b, n);
    if (changed && notify)
        zb_browse_network_fire_network_changed(b->tree);
}

void refresh(zb_sap_browse *b, SapNode *n, const kvo_utime_t &now)
{
    n->timeout_time = now;
    kvo_list_insert_tail(&b->active_resolves, &n->list); // keeps the list in announcement order
}

void log_drop(zb_sap_browse *b, const kvo_utime_t &now)
{
    // Whole seconds of the browser's clock, as the interval is counted.
    const kvo_utime_t second{now.tv_sec, 0};
    uint32_t held_back = 0;
    if (!kvo_log_limiter_allow(&b->drop_log, &second, &held_back))
        return;
    kvo_log(log_of(b), KVO_LOGLEVEL_WARNING,
            "%s: session limit of %u reached, %u new session announcement(s) dropped\n",
            "zb_sap_browse_process", b->max_sessions, held_back + 1);
}

// Hands buffer to the tree as a new session or as the replacement of old; buffer is the
// tree's afterwards or freed here.
void add_or_modify(zb_sap_browse *b, uint16_t hash, sdp_parsed_buffer_t *buffer, SapNode *old,
                   const kvo_utime_t &now)
{
    SapNode *n = new (std::nothrow) SapNode;
    if (!n) {
        sdp_parsed_buffer__delete(buffer);
        return;
    }
    n->list.data = n;
    n->last_hash = hash;
    n->stream_id = buffer->parsed.stream_id;
    n->timeout_time = now;
    if (old)
        std::memcpy(n->hash_id, old->hash_id, sizeof n->hash_id);
    else
        hash_text(hash, n->hash_id);
    char id[5];
    hash_text(hash, id);
    bool changed = false;
    kvo_error_t rc;
    if (old && old->last_hash != hash) {
        // A new description of the session (its hash changed): it replaces the stored one even
        // when its version is lower, as after a sender's restart.
        char old_id[5];
        hash_text(old->last_hash, old_id);
        rc = zb::replace_sdp(b->tree, SDP_SOURCE_SAP, old_id, old->stream_id.origin_addr.addr, id, buffer,
                             &changed);
    } else {
        rc = zb_browse_network_add_sdp_on_network(b->tree, SDP_SOURCE_SAP, id, buffer, &changed);
    }
    if (rc != KVO_SUCCESS) {
        sdp_parsed_buffer__delete(buffer);
        delete n;
        if (rc == KVO_ERR_DONE && old)
            refresh(b, old, now); // the same session announced again
        return;
    }
    try {
        if (old)
            free_node(b, old);
        index_node(b, n);
    } catch (const std::bad_alloc &) {
        // Not indexed: the session stays in the tree and goes with the expiry pass.
    }
    kvo_list_insert_tail(&b->active_resolves, &n->list);
    if (changed)
        zb_browse_network_fire_network_changed(b->tree);
}

template <typename Map, typename Key>
SapNode *find_in(const Map &map, const Key &key)
{
    const auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

// The record an announcement or deletion with hash and stream id (origin read or not) names.
SapNode *find_exact(zb_sap_browse *b, uint16_t hash, const tarvo_sdp_stream_id_t &stream)
{
    if (stream.addr_type != KVO_AF_INET)
        return find_in(b->by_source, source_key(hash, stream.origin_addr.addr));
    return find_in(b->by_hash, session_key(stream, hash));
}

// Payload bytes up to the last one that is not a NUL: some senders end the text with one.
size_t without_nuls(const uint8_t *payload, size_t len)
{
    while (len > 0 && payload[len - 1] == 0)
        --len;
    return len;
}

kvo_error_t handle_packet(zb_sap_browse *b, const uint8_t *data, size_t len, const kvo_utime_t &now)
{
    static const char kFn[] = "zb_sap_browse_process";
    zb_sap_packet_t packet{};
    tarvo_sdp_stream_id_t stream{};
    sdp_parsed_buffer_t *buffer = nullptr;
    if (zb_sap_packet_read(data, len, &packet) != KVO_SUCCESS) {
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: failed to parse SAP + SDP packet", kFn);
        return KVO_ERR_INVALIDDATA;
    }
    const size_t text_len = without_nuls(packet.payload, packet.payload_len);
    if (packet.is_delete) {
        // A deletion names its session by its origin line; one with an origin other than IPv4
        // by its source and hash, as its announcements were.
        const kvo_error_t rc = zb_sap_read_origin(packet.payload, text_len, &stream);
        if (rc == KVO_ERR_NOTSUPPORTED) {
            stream = {};
            stream.origin_addr.addr = packet.source;
        } else if (rc != KVO_SUCCESS) {
            kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: failed to parse SAP + SDP packet", kFn);
            return KVO_ERR_INVALIDDATA;
        }
        SapNode *n = find_exact(b, packet.msg_id_hash, stream);
        if (!n && stream.addr_type == KVO_AF_INET) {
            // Under another hash: the session of that id and origin, unless it is newer.
            n = find_in(b->by_session, session_key(stream));
            if (n && stream.session_version < n->stream_id.session_version)
                n = nullptr;
        }
        if (n)
            delete_node(b, n);
        return KVO_SUCCESS;
    }
    const char *text = reinterpret_cast<const char *>(packet.payload);
    if (text_len > 0 && text_len < sizeof b->sdp_text && text[text_len - 1] != '\n' &&
        text[text_len - 1] != '\r') {
        // The last line without its line end: the reader wants one.
        std::memcpy(b->sdp_text, text, text_len);
        b->sdp_text[text_len] = '\n';
        text = b->sdp_text;
    }
    const size_t with_end = text == b->sdp_text ? text_len + 1 : text_len;
    if (text_len == 0 || sdp_parsed_buffer__new(text, with_end, &buffer) != KVO_SUCCESS) {
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: failed to parse SAP + SDP packet", kFn);
        return KVO_ERR_INVALIDDATA;
    }
    if (buffer->parsed.stream_id.addr_type != KVO_AF_INET) {
        buffer->parsed.stream_id = {};
        buffer->parsed.stream_id.origin_addr.addr = packet.source;
    }
    stream = buffer->parsed.stream_id;

    if (SapNode *n = find_exact(b, packet.msg_id_hash, stream)) {
        if (n->has_origin() && stream.session_version > n->stream_id.session_version)
            add_or_modify(b, packet.msg_id_hash, std::exchange(buffer, nullptr), n, now);
        else
            refresh(b, n, now);
    } else if (SapNode *s =
                   stream.addr_type == KVO_AF_INET ? find_in(b->by_session, session_key(stream)) : nullptr) {
        add_or_modify(b, packet.msg_id_hash, std::exchange(buffer, nullptr), s, now);
    } else {
        if (b->active_resolves.count >= b->max_sessions)
            log_drop(b, now);
        else
            add_or_modify(b, packet.msg_id_hash, std::exchange(buffer, nullptr), nullptr, now);
    }
    sdp_parsed_buffer__delete(buffer);
    return KVO_SUCCESS;
}

void close_socket(zb_sap_browse *b)
{
    if (b->sap_socket == KVO_SOCKET_INVALID)
        return;
    if (b->events)
        kvo_event_loop_socket_update(b->events, b->sap_socket, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                     KVO_EVENT_LOOP_UPDATE_DONT_CARE);
    kvo_socket_close(&b->sap_socket);
    b->sap_socket = KVO_SOCKET_INVALID;
}

void sockets_ready_cb(kvo_event_cause_t cause, kvo_socket_t, kvo_socket_event_type_t type, void *user)
{
    if (cause == KVO_EVENT_CAUSE_FIRED && type == KVO_SOCKET_EVENT_TYPE_READ)
        zb_sap_browse_process(static_cast<zb_sap_browse *>(user), nullptr);
}

void expiry_due(kvo_deadline_t *, void *user)
{
    zb_sap_browse_node_timeout_process(static_cast<zb_sap_browse *>(user), nullptr);
}

constexpr kvo_utime_t kLifetime{ZB_SAP_BROWSE_SESSION_LIFETIME_S, 0};

} // namespace

extern "C" {

kvo_error_t zb_sap_browse_new(kvo_env_t *env, zb_browse_network_t *tree, zb_sap_browse_t **out)
{
    if (!tree || !out)
        return KVO_ERR_INVALIDPARAMETER;
    zb_sap_browse *b = new (std::nothrow) zb_sap_browse;
    if (!b)
        return KVO_ERR_NOMEMORY;
    b->env = env;
    b->events = env ? env->events : nullptr;
    b->tree = tree;
    const kvo_error_t rc = kvo_deadline_init(&b->expiry, b->events, &expiry_due, b);
    if (rc != KVO_SUCCESS) {
        kvo_errbuf_t text;
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: Error initialising timer : %s (%d)", "zb_sap_browse_new",
                kvo_error_message(rc, text), static_cast<int>(rc));
    }
    *out = b;
    return KVO_SUCCESS;
}

kvo_error_t zb_sap_browse_open(zb_sap_browse_t *b, uint32_t itf_index, const char *group)
{
    static const char kFn[] = "zb_sap_browse_open";
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    close_socket(b);
    if (itf_index == 0)
        return KVO_ERR_INVALIDPARAMETER;
    uint32_t group_addr = 0;
    if (!group || kvo_inet_aton(group, &group_addr) != KVO_SUCCESS)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_sockaddr_t bind_addr;
    kvo_sockaddr_init_inet(&bind_addr, htonl(INADDR_ANY), ZB_SAP_BROWSE_PORT);
    kvo_error_t rc = kvo_socket_init_datagram(&b->sap_socket, KVO_AF_INET);
    if (rc != KVO_SUCCESS) {
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: failed to create aes67 udp socket", kFn);
        b->sap_socket = KVO_SOCKET_INVALID;
        return rc;
    }
    if ((rc = kvo_socket_set_reuse_address(b->sap_socket, 1)) != KVO_SUCCESS)
        kvo_log(log_of(b), KVO_LOGLEVEL_WARNING,
                "%s: failed to setopt for reusing aes67 sap address : erronum (%d)", kFn,
                static_cast<int>(rc));
    if ((rc = kvo_socket_set_reuse_port(b->sap_socket, 1)) != KVO_SUCCESS)
        kvo_log(log_of(b), KVO_LOGLEVEL_WARNING,
                "%s: failed to setopt for reusing aes67 sap port : erronum (%d)", kFn, static_cast<int>(rc));
    // Announcements are taken only from the opened interface: no other group of the host, and
    // the arrival interface checked per datagram; reading never blocks the loop.
    if ((rc = kvo_socket_set_multicast_all(b->sap_socket, 0)) != KVO_SUCCESS ||
        (rc = kvo_socket_set_recv_destination(b->sap_socket, 1)) != KVO_SUCCESS ||
        (rc = kvo_socket_set_blocking(b->sap_socket, 0)) != KVO_SUCCESS) {
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: failed to set up the aes67 socket : %d", kFn,
                static_cast<int>(rc));
        close_socket(b);
        return rc;
    }
    if ((rc = kvo_socket_bind(b->sap_socket, &bind_addr)) != KVO_SUCCESS) {
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: failed to listen bind() for aes67", kFn);
        close_socket(b);
        return rc;
    }
    kvo_interface_t *ifaces = nullptr;
    uint32_t count = 0;
    if ((rc = kvo_interface_list_with_env(b->env, &ifaces, &count)) != KVO_SUCCESS) {
        kvo_errbuf_t text;
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: failed to get interface list: %s (%d)", kFn,
                kvo_error_message(rc, text), static_cast<int>(rc));
        close_socket(b);
        return rc;
    }
    const kvo_interface_t *iface = nullptr;
    for (uint32_t i = 0; i < count && !iface; ++i)
        if (ifaces[i].index == itf_index)
            iface = &ifaces[i];
    if (!iface) {
        kvo_interface_list_free(ifaces);
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: failed to get active interface index : %d", kFn,
                static_cast<int>(itf_index));
        close_socket(b);
        return KVO_ERR_NODEV;
    }
    rc = kvo_socket_add_membership(b->sap_socket, group_addr, iface);
    kvo_interface_list_free(ifaces);
    if (rc != KVO_SUCCESS) {
        kvo_errbuf_t text;
        kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: failed to add membership to interface index %d, %s (%d)",
                kFn, static_cast<int>(itf_index), kvo_error_message(rc, text), static_cast<int>(rc));
        close_socket(b);
        return rc;
    }
    if (b->events && (rc = kvo_event_loop_socket_update(
                          b->events, b->sap_socket, KVO_SOCKET_EVENT_TYPE_READ, &sockets_ready_cb, b,
                          KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST)) != KVO_SUCCESS) {
        kvo_socket_close(&b->sap_socket);
        b->sap_socket = KVO_SOCKET_INVALID;
        return rc;
    }
    b->itf_index = itf_index;
    zb_sap_browse_node_timeout_process(b, nullptr);
    return KVO_SUCCESS;
}

kvo_socket_t zb_sap_browse_get_socket(const zb_sap_browse_t *b)
{
    return b ? b->sap_socket : KVO_SOCKET_INVALID;
}

kvo_error_t zb_sap_browse_process(zb_sap_browse_t *b, kvo_utime_t *next_action_time)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    if (b->sap_socket != KVO_SOCKET_INVALID) {
        size_t len = sizeof b->sap_recv_buf;
        kvo_destination_info_t info{};
        info.flags = KVO_DESTINATION_INFO_INDEX;
        const kvo_error_t rc = kvo_socket_recv_destination(b->sap_socket, b->sap_recv_buf, &len, &info);
        if (rc == KVO_SUCCESS) {
            // Datagrams of other interfaces (or without arrival information) are not ours.
            if (len > 0 && (info.flags & KVO_DESTINATION_INFO_INDEX) && info.index == b->itf_index) {
                const kvo_error_t hr = handle_packet(b, b->sap_recv_buf, len, now_of(b));
                if (hr != KVO_SUCCESS)
                    return hr;
            }
        } else if (rc != KVO_ERR_TIMEDOUT && rc != KVO_ERR_TRYAGAIN && rc != KVO_ERR_INTERRUPTED &&
                   rc != KVO_ERR_TRUNCATED) { // an oversized announcement is dropped, not read cut
            kvo_log(log_of(b), KVO_LOGLEVEL_ERROR, "%s: failed to get aes67 socket data - errno - %d",
                    "zb_sap_browse_process", static_cast<int>(kvo_system_error_get_last()));
            return rc;
        }
    }
    return zb_sap_browse_node_timeout_process(b, next_action_time);
}

kvo_error_t zb_sap_browse_process_datagram(zb_sap_browse_t *b, const uint8_t *data, size_t len,
                                           kvo_utime_t *next_action_time)
{
    if (!b || !data)
        return KVO_ERR_INVALIDPARAMETER;
    const kvo_error_t rc = handle_packet(b, data, len, now_of(b));
    if (rc != KVO_SUCCESS)
        return rc;
    return zb_sap_browse_node_timeout_process(b, next_action_time);
}

kvo_error_t zb_sap_browse_node_timeout_process(zb_sap_browse_t *b, kvo_utime_t *next_action_time)
{
    if (!b)
        return KVO_SUCCESS;
    const kvo_utime_t now = now_of(b);
    kvo_utime_t wake = kvo_utime_add(now, kLifetime);
    // The list is in order of last announcement: expired sessions are at its head. A session
    // lasts whole seconds: it goes once the second of its lifetime's end has passed.
    const kvo_utime_t now_second{now.tv_sec, 0};
    const kvo_utime_t last_second{ZB_SAP_BROWSE_SESSION_LIFETIME_S - 1, 0};
    while (kvo_list_node_t *head = b->active_resolves.head) {
        SapNode *n = static_cast<SapNode *>(head->data);
        const kvo_utime_t announced_second{n->timeout_time.tv_sec, 0};
        if (kvo_utime_compare(kvo_utime_add(announced_second, last_second), now_second) < 0) {
            delete_node(b, n);
            continue;
        }
        const kvo_utime_t expiry = kvo_utime_add(n->timeout_time, kLifetime);
        if (kvo_utime_compare(expiry, wake) < 0)
            wake = expiry;
        break;
    }
    if (!b->events) {
        kvo_deadline_at(&b->expiry, &wake); // on the browser's clock, for the owner's next action
    } else if (b->sap_socket != KVO_SOCKET_INVALID) {
        const kvo_utime_t delay = kvo_utime_sub(wake, now); // the loop counts on its own clock
        kvo_deadline_in(&b->expiry, &delay);
    }
    kvo_deadline_lower(&b->expiry, next_action_time);
    return KVO_SUCCESS;
}

kvo_error_t zb_sap_browse_delete_all(zb_sap_browse_t *b, bool notify_user)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    while (kvo_list_node_t *head = b->active_resolves.head)
        delete_node(b, static_cast<SapNode *>(head->data), notify_user);
    return KVO_SUCCESS;
}

kvo_error_t zb_sap_browse_stop(zb_sap_browse_t *b, bool notify_user)
{
    if (!b)
        return KVO_ERR_INVALIDPARAMETER;
    close_socket(b);
    kvo_deadline_stop(&b->expiry);
    return zb_sap_browse_delete_all(b, notify_user);
}

void zb_sap_browse_delete(zb_sap_browse_t *b, bool notify_user)
{
    if (!b)
        return;
    zb_sap_browse_stop(b, notify_user);
    kvo_deadline_uninit(&b->expiry);
    delete b;
}

void zb_sap_browse_set_user(zb_sap_browse_t *b, void *user)
{
    if (b)
        b->user = user;
}

void *zb_sap_browse_get_user(const zb_sap_browse_t *b)
{
    return b ? b->user : nullptr;
}

unsigned zb_sap_browse_get_num_sessions(const zb_sap_browse_t *b)
{
    return b ? b->active_resolves.count : 0;
}

void zb_sap_browse_set_max_sessions(zb_sap_browse_t *b, uint32_t max_sessions)
{
    if (b)
        b->max_sessions = max_sessions ? max_sessions : ZB_SAP_BROWSE_DEFAULT_MAX_SESSIONS;
}

void zb_sap_browse_set_clock(zb_sap_browse_t *b, zb_sap_browse_clock_fn *fn, void *context)
{
    if (!b)
        return;
    b->clock = fn ? fn : &monotonic;
    b->clock_context = fn ? context : nullptr;
}

} // extern "C"
