// The domain handler's network side: login completion, the framed TLS session, domain lists and
// keepalives.
#include <jansson.h>
#include <openssl/crypto.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kvo_log.h"
#include "kvo_log_limiter.h"
#include "tarvo_domain_handler_session.h"
#include "zdp_domain.h"
#include "zdp_packet.h"

namespace zdh_detail {

namespace {

// Carries the domain handler from a finished login to a running TLS session with the domain
// manager. on_login_complete picks the certificate check and connects; handle_state_changed then
// sends the greeting, and handle_message passes incoming frames to the packet callback or to the
// binary and JSON parsers. Received domain lists are merged into the handler, and the first
// complete one moves the session to TOKEN_ACCEPTED, the state in which packets flow. All steps
// share the handler's state field, which decides what messages are acted on. Sockets and the
// keepalive timer are driven by the event loop.
constexpr uint32_t kSyncFromManager = 0xB91A3725u;
constexpr uint32_t kSyncToManager = 0xB91A3726u;
// Frame types of the session protocol. Handshake, hello and keepalive are just sent here, domain
// lists are just received, and packets and JSON go both ways.
constexpr uint32_t kTypeHandshake = 1;
constexpr uint32_t kTypeZdp = 2;
constexpr uint32_t kTypeDomainList = 3;
constexpr uint32_t kTypeHello = 5;
constexpr uint32_t kTypeKeepalive = 6;
constexpr uint32_t kTypeJson = 7;

kvo_event_loop_t *loop_of(tarvo_domain_handler_t *h)
{
    // Gives null when the handler has no environment; the callers check for that before they use
    // the loop.
    return h->env ? h->env->events : nullptr;
}

// The handler's diagnostic lines go to standard error. Those about the manager's messages that it
// refuses pass a limiter: the manager can send such messages without end, and would otherwise
// write a line for each. The line that passes tells how many were held back before it.
KVO_LOG_PRINTF(2, 3) void log_refused(tarvo_domain_handler_t *h, const char *format, ...)
{
    uint32_t held_back = 0;
    if (!kvo_log_limiter_allow(&h->refused_log, nullptr, &held_back)) {
        return;
    }
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    if (held_back != 0) {
        std::fprintf(stderr, "%s: %u more messages of the domain manager refused since the last report.\n",
                     "tarvo_domain_handler", held_back);
    }
}

// Translates bit by bit, since wire bits 2 and 4 are tested out of order and need not match the
// handler's flag values. A wire value of 6 gives BROWSE_DOMAIN_DEVICES and BROWSE_SAP_SDP. Bits
// above 8 are dropped.
zdh_domain_policy_flags_t map_wire_policy(uint32_t wire)
{
    zdh_domain_policy_flags_t out = 0;
    if (wire & 1u) {
        out |= ZDH_DOMAIN_POLICY_FLAG__BROWSE_ADHOC_DEVICES;
    }
    if (wire & 4u) {
        out |= ZDH_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_DEVICES;
    }
    if (wire & 2u) {
        out |= ZDH_DOMAIN_POLICY_FLAG__BROWSE_SAP_SDP;
    }
    if (wire & 8u) {
        out |= ZDH_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_SDP;
    }
    return out;
}

// A summary the manager sends outside the four known values is kept as UNDEF: the enum cannot
// hold it (a C enum of 0 to 3 has no room for other values).
tarvo_access_policy_t access_summary(long long wire)
{
    // The range test runs on the wide value, before the cast. 4294967299 would narrow to 3 in 32
    // bits, but here it becomes UNDEF.
    return wire >= TARVO_ACCESS_POLICY__UNDEF && wire <= TARVO_ACCESS_POLICY__READ_WRITE
               ? static_cast<tarvo_access_policy_t>(wire)
               : TARVO_ACCESS_POLICY__UNDEF;
}

// Starts from what the summary grants, then lets the mask override it one capability at a time.
// Capability c is held in bit c + 1, so bit 0 is not touched by the mask. With READ_WRITE and
// capability 1 valid but not set, 2u << 1 is 4 and the result is 0xFFFFFFFB.
zdh_access_policy_flags_t access_flags(tarvo_access_policy_t summary, const tarvo_capability_mask_t &mask,
                                       bool enrol_rule)
{
    zdh_access_policy_flags_t flags =
        summary == TARVO_ACCESS_POLICY__READ_WRITE ? 0xFFFFFFFFu : ZDH_ZAPI_POLICY__ACCESS_FLAG__BROWSE;
    for (tarvo_capability_t c = 0; c <= TARVO_CAPABILITY_ENROL; ++c) {
        // A capability that the mask does not mark as valid says nothing, so the summary's answer
        // stands.
        if (!tarvo_capability_mask_isvalid(&mask, c)) {
            continue;
        }
        if (tarvo_capability_mask_isset(&mask, c)) {
            flags |= 2u << c;
        } else {
            flags &= ~(2u << c);
        }
    }
    // With this rule, enrolment needs an explicit word from the mask: READ_WRITE alone does not
    // grant it. Binary lists ask for the rule, JSON lists do not.
    if (enrol_rule && !tarvo_capability_mask_isvalid(&mask, TARVO_CAPABILITY_ENROL)) {
        flags &= ~ZDH_ZAPI_POLICY__ACCESS_FLAG__ENROL;
    }
    return flags;
}

void copy_text(char *dst, size_t cap, const char *src)
{
    // snprintf cuts the text to cap - 1 bytes and terminates it, so dst ends up a valid string
    // even for long or null input.
    std::snprintf(dst, cap, "%s", src ? src : "");
}

void enqueue(tarvo_domain_handler_t *h, uint32_t type, const void *data, size_t len)
{
    tls_tcp_client_enqueue_message(h->client, type, static_cast<const char *>(data),
                                   static_cast<uint32_t>(len));
}

// Borrows obj: the caller keeps its reference and must release it.
void send_json_message(tarvo_domain_handler_t *h, json_t *obj)
{
    char *text = json_dumps(obj, 0);
    if (!text) {
        const char *type = json_string_value(json_object_get(obj, "type"));
        std::fprintf(stderr, "%s: Failed to generate json string for %s message.\n", "send_json_message",
                     type ? type : "<unknown>");
        return;
    }
    // The terminating NUL is sent as part of the frame, hence the + 1.
    enqueue(h, kTypeJson, text, std::strlen(text) + 1);
    free(text);
}

// Keeps the manager's GraphQL address and the token that unlocks it, when it offers one.
void take_graphql(tarvo_domain_handler_t *h, const LoginSession &session)
{
    if (!session.graphql_url.empty()) {
        h->graphql_url = session.graphql_url;
        h->api_key = session.token;
        h->has_graphql = true;
    }
}

void socket_event(kvo_event_cause_t cause, kvo_socket_t s, kvo_socket_event_type_t, void *user);

// A failed set-up is one change record, state and error together. The state is left first, so
// that what the client reports from inside disconnect is taken as this failure; the error is
// recorded before it, so that the report made there (or the one made here when the client had
// nothing to report) carries both. A running login request goes with the state (reset).
void end_session_with_error(tarvo_domain_handler_t *h, kvo_error_t err)
{
    to_internal_state(h, ZDH_STATE_INTERNAL_DISCONNECTED);
    record_error(h, err);
    tls_tcp_client_disconnect(h->client);
    fire_event(h);
}

void keepalive_fired(kvo_event_cause_t cause, kvo_timer_event_t *timer)
{
    auto *h = static_cast<tarvo_domain_handler_t *>(kvo_timer_event_user(timer));
    // The timer may still fire after the session has left TOKEN_ACCEPTED. It then sends nothing
    // and is not armed again, which ends the chain.
    if (cause != KVO_EVENT_CAUSE_FIRED || h->state != ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
        return;
    }
    enqueue(h, kTypeKeepalive, nullptr, 0);
    // The timer is armed for a single shot, so each keepalive has to arm the next one.
    session_start_keepalive(h);
}

// Called by the TLS client when its connection changes. Protocol versions below 2 send a binary
// hello and the token at once and go to TOKEN_SENT. Later versions send a JSON hello and wait in
// CONNECTED, and the token follows when process_json_message sees the hello_response.
void handle_state_changed(tls_tcp_client_t *, tls_tcp_client_state_t state, void *user)
{
    auto *h = static_cast<tarvo_domain_handler_t *>(user);
    if (state == CLIENT_STATE_CONNECTED) {
        if (h->service_protocol_version < 2) {
            const uint8_t hello[4] = {0, 0, 0, 0};
            enqueue(h, kTypeHello, hello, sizeof hello);
            LoginSession session;
            // The session must be read before clear_login below. It holds its own copies, so the
            // token remains usable in this scope afterwards.
            h->login->get_session(&session);
            take_graphql(h, session);
            enqueue(h, kTypeHandshake, session.token.data(), session.token.size());
            h->login->clear_login();
            to_internal_state(h, ZDH_STATE_INTERNAL_TOKEN_SENT);
        } else {
            json_t *hello = json_object();
            // json_object_set_new takes over the new value even when it fails, and it refuses a
            // null value. One chain of tests therefore covers failed allocations too, with nothing
            // extra to release.
            if (!hello || json_object_set_new(hello, "type", json_string("hello")) != 0 ||
                json_object_set_new(hello, "protocolVersion", json_integer(2)) != 0) {
                std::fprintf(stderr, "%s: Failed to allocate json for hello message.\n",
                             "handle_tls_tcp_client_state_changed");
            } else {
                send_json_message(h, hello);
            }
            json_decref(hello);
            to_internal_state(h, ZDH_STATE_INTERNAL_CONNECTED);
        }
    } else if (state == CLIENT_STATE_DISCONNECTED) {
        // Read and cleared together, so that a request to disconnect excuses one disconnection and
        // not a later one.
        const bool asked = h->user_disconnecting;
        h->user_disconnecting = false;
        // When end_session_with_error started the disconnection, the state has already left this
        // range, so its more exact error is not overwritten with KVO_ERR_NOTCONN.
        if (in_tls_range_state(h)) {
            to_internal_state(h, ZDH_STATE_INTERNAL_DISCONNECTED);
            if (!asked) {
                record_error(h, KVO_ERR_NOTCONN);
            }
        }
    }
    fire_event(h);
}

void handle_message(tls_tcp_client_t *, uint32_t type, const char *payload, uint32_t len, void *user)
{
    auto *h = static_cast<tarvo_domain_handler_t *>(user);
    switch (type) {
    case kTypeZdp:
        // Packets count only once the token is accepted. The callback reads the payload as 32-bit
        // words, so a payload not aligned to 4 bytes is dropped.
        if (h->state == ZDH_STATE_INTERNAL_TOKEN_ACCEPTED && payload &&
            (reinterpret_cast<uintptr_t>(payload) & 3u) == 0 && h->zapi_callbacks.process_inbound_packet) {
            h->zapi_callbacks.process_inbound_packet(h->zapi, reinterpret_cast<const uint32_t *>(payload),
                                                     len);
        }
        break;
    case kTypeDomainList:
        // A domain list is the manager's first sign that it took the token. The list may come in
        // several ranges, so the state waits in AWAIT_DOMAIN_LIST until process_binary_domain_list
        // sees the last one.
        if (h->state == ZDH_STATE_INTERNAL_TOKEN_SENT) {
            to_internal_state(h, ZDH_STATE_INTERNAL_AWAIT_DOMAIN_LIST);
        }
        if (h->state == ZDH_STATE_INTERNAL_AWAIT_DOMAIN_LIST ||
            h->state == ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
            process_binary_domain_list(h, payload, len);
        }
        break;
    case kTypeJson:
        process_json_message(h, payload, len);
        break;
    default:
        break;
    }
}

json_int_t int_member(json_t *obj, const char *key)
{
    json_t *v = json_object_get(obj, key);
    // A missing member and one of another type both count as 0.
    return json_is_integer(v) ? json_integer_value(v) : 0;
}

// Reads exactly count bytes from two hex digits each, in upper or lower case; any other length
// fails. "1f" gives 1 * 16 + 15 = 31. With count 0 just the empty string passes. A bad digit may
// leave the earlier bytes of out already written, so callers must drop out on failure.
bool parse_hex_bytes(const char *text, unsigned count, uint8_t *out)
{
    if (!text || std::strlen(text) != count * 2u) {
        return false;
    }
    for (unsigned i = 0; i < count; ++i) {
        unsigned v = 0;
        for (unsigned k = 0; k < 2; ++k) {
            const char c = text[i * 2 + k];
            unsigned d;
            if (c >= '0' && c <= '9') {
                d = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                d = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                d = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return false;
            }
            v = v * 16 + d;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// One "domainItems" object; false (with its line on standard error) when a member fails its check.
bool convert_domain_object(tarvo_domain_handler_t *h, json_t *obj, tarvo_domain_info_extended_t *out)
{
    const char *fn = "handle_tls_tcp_client_message";
    *out = {};
    json_t *v = json_object_get(obj, "id16");
    if (!json_is_integer(v)) {
        log_refused(h, "%s: Domain id16 was not an integer.\n", fn);
        return false;
    }
    // Keeps the low 16 bits of the number: 65541 becomes 5.
    out->public_info.id = static_cast<tarvo_domain_id_t>(json_integer_value(v) & 0xFFFF);
    v = json_object_get(obj, "uuid");
    if (!json_is_string(v) ||
        tarvo_domain_uuid_from_hex(json_string_value(v), &out->public_info.uuid) != KVO_SUCCESS) {
        log_refused(h, "%s: Domain uuid was not hexadecimal.\n", fn);
        return false;
    }
    v = json_object_get(obj, "name");
    // The length is tested first because copy_text would cut a longer name without notice. Here
    // such a domain is refused instead.
    if (!json_is_string(v) || json_string_length(v) > 127) {
        log_refused(h, "%s: Domain name was not valid.\n", fn);
        return false;
    }
    copy_text(out->public_info.name, sizeof out->public_info.name, json_string_value(v));
    v = json_object_get(obj, "ptpV1SubdomainName");
    if (!json_is_string(v) || json_string_length(v) > 15) {
        log_refused(h, "%s: Domain Ptp V1 Subdomain Name was not valid.\n", fn);
        return false;
    }
    copy_text(out->public_info.clock_subdomain_name.data, sizeof out->public_info.clock_subdomain_name.data,
              json_string_value(v));
    v = json_object_get(obj, "roleName");
    // The role is optional: without it the text is empty, and one that is too long is cut rather
    // than refused.
    copy_text(out->public_info.role, sizeof out->public_info.role,
              json_is_string(v) ? json_string_value(v) : "");
    out->domain_policy = map_wire_policy(static_cast<uint32_t>(int_member(obj, "policyFlags")));
    out->public_info.access_control_policy_summary = access_summary(int_member(obj, "accessPolicy"));
    json_t *mask = json_object_get(obj, "capabilityMask");
    if (!json_is_object(mask)) {
        log_refused(h, "%s: Domain capability mask was not valid.\n", fn);
        return false;
    }
    json_t *count = json_object_get(mask, "capCount");
    json_t *caps = json_object_get(mask, "caps");
    json_t *valid = json_object_get(mask, "validCaps");
    // capCount sets how many bytes parse_hex_bytes writes into the two fixed arrays of the mask.
    // This bound must therefore hold before either call below.
    if (!json_is_integer(count) || json_integer_value(count) < 0 ||
        json_integer_value(count) > TARVO_CAPABILITY_MASK_BYTES || !json_is_string(caps) ||
        !json_is_string(valid)) {
        log_refused(h, "%s: Domain capability mask subprops were not valid.\n", fn);
        return false;
    }
    // Zeroed first, so the mask bytes beyond caps_length stay 0.
    tarvo_capability_mask_t m{};
    m.caps_length = static_cast<uint16_t>(json_integer_value(count));
    if (!parse_hex_bytes(json_string_value(caps), m.caps_length, m.caps)) {
        log_refused(h, "%s: Domain capability mask caps could not be parsed.\n", fn);
        return false;
    }
    if (!parse_hex_bytes(json_string_value(valid), m.caps_length, m.valid_caps)) {
        log_refused(h, "%s: Domain capability mask valid caps could not be parsed.\n", fn);
        return false;
    }
    out->access_policy = access_flags(out->public_info.access_control_policy_summary, m, false);
    return true;
}

} // namespace

bool in_tls_range_state(const tarvo_domain_handler_t *h)
{
    // Relies on the order of the enumerators: the states of a running session must lie together
    // from CONNECTING to TOKEN_ACCEPTED. A new session state belongs between them, or
    // disconnections in it would go unrecorded and its sockets unwatched.
    return h->state >= ZDH_STATE_INTERNAL_CONNECTING && h->state <= ZDH_STATE_INTERNAL_TOKEN_ACCEPTED;
}

// Makes the keepalive timer and the TLS client. A missing timer is tolerated, and the start and
// stop functions then do nothing. A client error is returned, and whatever exists by then stays in
// the handler, where session_destroy can find it.
kvo_error_t session_create(tarvo_domain_handler_t *h)
{
    kvo_event_loop_t *loop = loop_of(h);
    if (!loop || kvo_event_loop_timer_alloc(loop, keepalive_fired, h, &h->keepalive_timer) != KVO_SUCCESS) {
        std::fprintf(stderr, "%s: Failed to allocate keepalive timer\n", "tarvo_domain_handler_new");
        h->keepalive_timer = nullptr;
    }
    kvo_error_t err = tls_tcp_client_new(h->env, kSyncFromManager, kSyncToManager, &h->client);
    if (err != KVO_SUCCESS) {
        return err;
    }
    err = tls_tcp_client_initialise_from_buffer(h->client, builtin_ca_pem());
    if (err != KVO_SUCCESS) {
        return err;
    }
    // The callbacks cast this user pointer back to the handler, so it is set before they are
    // registered.
    tls_tcp_client_set_user(h->client, h);
    tls_tcp_client_register_on_state_changed_cb(h->client, handle_state_changed);
    tls_tcp_client_register_on_message_cb(h->client, handle_message);
    return KVO_SUCCESS;
}

void session_destroy(tarvo_domain_handler_t *h)
{
    // The loop's entries go first, while the client that owns the sockets still exists. Otherwise
    // the loop would be left with descriptors that are already closed.
    session_unwatch(h);
    if (h->keepalive_timer) {
        kvo_timer_event_remove(h->keepalive_timer);
        h->keepalive_timer = nullptr;
    }
    if (h->client) {
        tls_tcp_client_delete(&h->client);
    }
}

void session_watch(tarvo_domain_handler_t *h)
{
    kvo_event_loop_t *loop = loop_of(h);
    if (!loop || !h->client) {
        return;
    }
    // Takes over the client's current sockets as a select-style set, in which n is one more than
    // the highest descriptor. The loop also stops at FD_SETSIZE, because FD_ISSET is not defined
    // beyond it.
    tls_tcp_client_get_sockets(h->client, &h->active_sockets);
    for (int fd = 0; fd < h->active_sockets.n && fd < FD_SETSIZE; ++fd) {
        // MUST_NOT_EXIST makes the update fail for a descriptor that is already registered, and
        // just the successful ones are remembered. session_unwatch thus removes nothing that was
        // not added here, and it has to run before the sockets are watched anew.
        if (FD_ISSET(fd, &h->active_sockets.read_fds) &&
            kvo_event_loop_socket_update(loop, fd, KVO_SOCKET_EVENT_TYPE_READ, socket_event, h,
                                         KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST) == KVO_SUCCESS) {
            h->watched.push_back(fd);
        }
    }
}

void session_unwatch(tarvo_domain_handler_t *h)
{
    kvo_event_loop_t *loop = loop_of(h);
    for (int fd : h->watched) {
        if (loop) {
            kvo_event_loop_socket_update(loop, fd, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                         KVO_EVENT_LOOP_UPDATE_MUST_EXIST);
        }
    }
    // Emptying the list makes a second call harmless, which matters because socket_event and
    // session_destroy both call this.
    h->watched.clear();
    std::memset(&h->active_sockets, 0, sizeof h->active_sockets);
}

namespace {

// Bridges the event loop, which reports one socket at a time, to the client, which expects a
// select-style set. Descriptor 7 becomes a set holding just 7, with n = 8.
void socket_event(kvo_event_cause_t cause, kvo_socket_t s, kvo_socket_event_type_t, void *user)
{
    auto *h = static_cast<tarvo_domain_handler_t *>(user);
    if (cause != KVO_EVENT_CAUSE_FIRED) {
        return;
    }
    tarvo_sockets_t selected{};
    FD_ZERO(&selected.read_fds);
    FD_ZERO(&selected.write_fds);
    FD_ZERO(&selected.except_fds);
    if (s >= 0 && s < FD_SETSIZE) {
        FD_SET(s, &selected.read_fds);
        selected.n = s + 1;
    }
    tls_tcp_client_process(h->client, &selected);
    // Processing can close or replace the client's sockets and can end the session through the
    // callbacks. The watch list is therefore rebuilt after each event, and left empty once the
    // session is over.
    session_unwatch(h);
    if (in_tls_range_state(h)) {
        session_watch(h);
    }
}

} // namespace

void session_start_keepalive(tarvo_domain_handler_t *h)
{
    if (!h->keepalive_timer) {
        return;
    }
    // Whole seconds, with the second field, the fraction, at 0.
    const kvo_utime_t delay{static_cast<time_t>(h->keepalive_interval_s), 0};
    kvo_timer_event_update_single(h->keepalive_timer, nullptr, &delay);
}

void session_stop_keepalive(tarvo_domain_handler_t *h)
{
    if (h->keepalive_timer) {
        kvo_timer_event_stop(h->keepalive_timer);
    }
}

void session_disconnect(tarvo_domain_handler_t *h)
{
    // Set before the call because the client may report the disconnection from inside it.
    // handle_state_changed then records no error for an end that was asked for.
    h->user_disconnecting = true;
    if (h->client) {
        tls_tcp_client_disconnect(h->client);
    }
    // Whatever the client reported from inside the call belongs to this disconnection only.
    h->user_disconnecting = false;
}

void Secret::wipe()
{
    // OPENSSL_cleanse is used because a plain memset on memory that is no longer read may be
    // optimised away. It must come before clear(), after which size() is 0 and nothing would be
    // overwritten.
    if (!text_.empty())
        OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
}

void clear_credentials(tarvo_domain_handler_t *h)
{
    h->skip_username.wipe();
    h->skip_password.wipe();
}

// Handles the end of a login request in three ways. A finished identification stops at IDENTIFIED
// or goes straight on to log in. A finished login chooses how to check the TLS peer and connects.
// Anything else, including a success that does not fit the current state, is reported as a
// failure.
void on_login_complete(tarvo_domain_handler_t *h, LoginResult result)
{
    const LoginState ls = h->login->state();
    // Both the handler's state and the client's state must agree before the result is taken as an
    // identification.
    if (result == LoginResult::Success && h->state == ZDH_STATE_INTERNAL_IDENTIFYING &&
        ls == LoginState::Identified) {
        to_internal_state(h, ZDH_STATE_INTERNAL_IDENTIFIED);
        if (h->skip_identify) {
            to_internal_state(h, ZDH_STATE_INTERNAL_AUTHENTICATING);
            // The flag served this connect only; a later plain identify stops at IDENTIFIED.
            h->skip_identify = false;
            // The login keeps no copy of its own beyond the request: no copy is made here either.
            const kvo_error_t err = h->login->login(h->skip_username.c_str(), h->skip_password.c_str());
            // Wiped as soon as the request has been handed over, whether or not it could be
            // started.
            clear_credentials(h);
            if (err != KVO_SUCCESS) {
                to_internal_state(h, ZDH_STATE_INTERNAL_DISCONNECTED);
                record_error(h, err);
            }
        }
        fire_event(h);
        return;
    }
    // A login may end with the token itself or with the endpoints acquired after it. In both cases
    // the client can now supply a session.
    if (result == LoginResult::Success &&
        ((h->state == ZDH_STATE_INTERNAL_AUTHENTICATING && ls == LoginState::AcquiredToken) ||
         (h->state == ZDH_STATE_INTERNAL_ACQUIRING_ENDPOINTS && ls == LoginState::AcquiredEndpoints))) {
        LoginSession session;
        h->login->get_session(&session);
        const char *identity = nullptr;
        unsigned identity_len = 0;
        h->login->get_identity(&identity, &identity_len);
        uint16_t api_version = 0;
        h->login->get_api_version(&api_version);
        LoginVerify verify = LoginVerify::None;
        h->login->get_verify_source(&verify);
        // Kept in the handler because handle_state_changed needs it once connected, to choose
        // between the binary and the JSON greeting.
        h->service_protocol_version = session.protocol_version;
        h->zdm_device_port = session.device_port;
        // Drops a custom check left in the client before the one for this login is chosen.
        tls_tcp_client_clear_custom_verify_callback(h->client);
        const std::string pin = identity ? std::string(identity, identity_len) : std::string();
        // The session is checked in the way the login was. If the login did not rest on the
        // built-in authority, the system's trust store is used. Otherwise the identity seen during
        // login is pinned, except for the fixed version-1 identity handled below.
        if (verify != LoginVerify::BuiltInCa) {
            tls_tcp_client_set_use_native_trustchain(h->client);
        } else if (api_version == 1 && pin == v1_identity()) {
            // A version-1 manager known by its fixed identity: the built-in authority and the host
            // check of the default mode decide.
        } else {
            tls_tcp_client_set_pinned_public_key(h->client, pin.c_str());
        }
        tls_tcp_client_connect(h->client, session.service_host.c_str(), session.service_port);
        // The client may report from inside connect and move the state on through
        // handle_state_changed. The test keeps such a newer state from being set back to
        // CONNECTING.
        if (h->state == ZDH_STATE_INTERNAL_AUTHENTICATING ||
            h->state == ZDH_STATE_INTERNAL_ACQUIRING_ENDPOINTS) {
            to_internal_state(h, ZDH_STATE_INTERNAL_CONNECTING);
        }
        fire_event(h);
        return;
    }
    struct Mapping {
        const char *text;
        kvo_error_t err;
    };
    // Default for results without a case below: Unknown, UnsupportedApi, and a Success that
    // arrived in an unexpected state all end as KVO_ERR_FAULT.
    Mapping m{"Unknown Error occurred.\n", KVO_ERR_FAULT};
    switch (result) {
    case LoginResult::Unauthorised:
        m = {"Request Unauthorised.\n", KVO_ERR_POLICY};
        break;
    case LoginResult::CouldntConnect:
        m = {"Failed to connect.\n", KVO_ERR_CONNREFUSED};
        break;
    case LoginResult::ConnectError:
        m = {"Unknown connection error.\n", KVO_ERR_CONNREFUSED};
        break;
    case LoginResult::SslError:
        m = {"SSL Handshake Error.\n", KVO_ERR_CONNREFUSED};
        break;
    case LoginResult::SslCacert:
        m = {"CA Certificate Error.\n", KVO_ERR_CONNREFUSED};
        break;
    case LoginResult::MalformedResponse:
        m = {"Response was malformed.\n", KVO_ERR_INVALIDDATA};
        break;
    default:
        break;
    }
    std::fputs(m.text, stderr);
    // Identification may have failed before the stored name and password were used, so they are
    // wiped on this way out too.
    clear_credentials(h);
    to_internal_state(h, ZDH_STATE_INTERNAL_DISCONNECTED);
    h->skip_identify = false;
    // State and error are both in place before the event is raised, so a listener sees them
    // together.
    record_error(h, m.err);
    fire_event(h);
}

void process_binary_domain_list(tarvo_domain_handler_t *h, const char *payload, uint32_t len)
{
    const char *fn = "zapi_domain_handler_process_domain_list";
    zdp_packet_read_info_t packet{};
    zdp_message_read_info_t msg{};
    if (!payload || zdp_packet_init_read_first_message(&packet, &msg, payload, len) != KVO_SUCCESS) {
        log_refused(h, "%s: Failed to read domain list packet.\n", fn);
        return;
    }
    zdp_domain_list_msg_read_info_t list{};
    kvo_error_t err = zdp_domain_list_msg__read(&msg, &list);
    if (err != KVO_SUCCESS) {
        kvo_errbuf_t errbuf;
        log_refused(h, "%s: Failed to read domain list message: %s (%d)\n", fn,
                    kvo_error_message(err, errbuf), static_cast<int>(err));
        return;
    }
    // An end of 0 means that the message is the whole list; otherwise it covers just the ids from
    // start to end.
    const bool has_range = list.range.end != 0;
    // Without an offset array there are no items to look up, so the count is taken as 0 whatever
    // num_elements says.
    const uint16_t count = list.items.offset_array ? list.items.num_elements : 0;
    auto received = prepared_list(h, count, !has_range);
    for (uint16_t i = 0; i < count; ++i) {
        zdp_domain_list_item_t item{};
        if (zdp_domain_list_item__read(&msg, zdp_array_get_offset(&list.items, i), &item) != KVO_SUCCESS) {
            log_refused(h, "%s: Failed to read domain item in message.\n", fn);
            break;
        }
        if (item.label && std::strlen(item.label) > 127) {
            log_refused(h, "%s: Domain label was longer than expected and was truncated.\n", fn);
            continue;
        }
        tarvo_domain_info_extended_t e{};
        e.public_info.id = item.id;
        e.public_info.uuid = item.uuid;
        copy_text(e.public_info.name, sizeof e.public_info.name, item.label);
        std::memcpy(e.public_info.clock_subdomain_name.data, item.clock_subdomain_name,
                    sizeof e.public_info.clock_subdomain_name.data);
        // The subdomain name is copied as a fixed-size field that need not end in NUL, so the last
        // byte is forced to 0.
        e.public_info.clock_subdomain_name.data[sizeof e.public_info.clock_subdomain_name.data - 1] = '\0';
        copy_text(e.public_info.role, sizeof e.public_info.role, item.role);
        e.domain_policy = map_wire_policy(item.policy_flags);
        e.public_info.access_control_policy_summary = access_summary(item.access_policy);
        e.access_policy =
            access_flags(e.public_info.access_control_policy_summary, item.capability_mask, true);
        received.push_back(e);
    }
    merge_available(h, received, has_range, list.range.start, list.range.end);
    // The list is complete when it came without a range or when its range ends above 0xFFFD. A
    // range ending at 0x7FFF leaves the state as it is, while one ending at 0xFFFF completes the
    // list.
    if (!has_range || list.range.end > 0xFFFD) {
        to_internal_state(h, ZDH_STATE_INTERNAL_TOKEN_ACCEPTED);
    }
    // Runs after the merge, because the current domain has to be judged against the new list.
    reevaluate_current_domain(h);
    // While further ranges are awaited no event is raised, so listeners do not see a half-filled
    // first list. Once the token is accepted, each range raises one.
    if (h->state != ZDH_STATE_INTERNAL_AWAIT_DOMAIN_LIST) {
        fire_event(h);
    }
}

void process_json_message(tarvo_domain_handler_t *h, const char *payload, uint32_t len)
{
    const char *fn = "handle_tls_tcp_client_message";
    // The text may or may not carry its NUL, so the scan is bounded by len. The NUL has to be left
    // out, since json_loadb rejects extra bytes after the document. A null payload becomes empty
    // text, which fails to parse and is logged.
    const size_t text_len = payload ? strnlen(payload, len) : 0;
    json_error_t jerr{};
    json_t *root = json_loadb(payload ? payload : "", text_len, 0, &jerr);
    if (!root) {
        log_refused(h, "%s: Error in server response : on line %d : %s\n", fn, jerr.line, jerr.text);
        return;
    }
    // The strings read from here on are borrowed from root, so they are valid until the
    // json_decref at the end. The branches must not return early, or root would leak.
    const char *type = json_string_value(json_object_get(root, "type"));
    if (!type) {
        log_refused(h, "%s: No type for json message).\n", fn);
    } else if (std::strcmp(type, "hello_response") == 0) {
        // In another state the answer is ignored, so a repeated hello_response does not send the
        // token twice.
        if (h->state == ZDH_STATE_INTERNAL_CONNECTED) {
            json_t *hs = json_object();
            LoginSession session;
            h->login->get_session(&session);
            // json_stringn takes the token by length and returns null if it is not valid UTF-8.
            // json_object_set_new then fails, and no handshake is sent.
            if (!hs || json_object_set_new(hs, "type", json_string("handshake")) != 0 ||
                json_object_set_new(hs, "token", json_stringn(session.token.data(), session.token.size())) !=
                    0) {
                std::fprintf(stderr, "%s: Failed to allocate json for handshake message.\n", fn);
            } else {
                take_graphql(h, session);
                send_json_message(h, hs);
                h->login->clear_login();
                to_internal_state(h, ZDH_STATE_INTERNAL_TOKEN_SENT);
            }
            json_decref(hs);
        }
    } else if (std::strcmp(type, "handshake_response") == 0) {
        const char *result = json_string_value(json_object_get(root, "result"));
        // Just a refusal is acted on. A positive response changes nothing, because acceptance is
        // shown by the domain list that follows.
        if (h->state == ZDH_STATE_INTERNAL_TOKEN_SENT && result && std::strcmp(result, "error") == 0) {
            // jansson's getters accept null, so a response without an error object gives a null
            // code and ends as KVO_ERR_FAULT.
            const char *code = json_string_value(json_object_get(json_object_get(root, "error"), "code"));
            kvo_error_t err = KVO_ERR_FAULT;
            if (code && std::strcmp(code, "invalid-state") == 0) {
                err = KVO_ERR_INVALIDSTATE;
            } else if (code && std::strcmp(code, "not-authorized") == 0) {
                err = KVO_ERR_ACCES;
            } else if (code && std::strcmp(code, "token-expired") == 0) {
                err = KVO_ERR_NOTCONN;
            }
            end_session_with_error(h, err);
        }
    } else if (std::strcmp(type, "domain_list") == 0) {
        // Unlike the binary form, a JSON list comes in one piece, so the first one leads straight
        // to TOKEN_ACCEPTED without AWAIT_DOMAIN_LIST.
        if (h->state == ZDH_STATE_INTERNAL_TOKEN_SENT) {
            to_internal_state(h, ZDH_STATE_INTERNAL_TOKEN_ACCEPTED);
        }
        if (h->state == ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
            json_t *items = json_object_get(root, "domainItems");
            // If domainItems is missing or not an array, the list counts as empty and is still
            // merged.
            auto received = prepared_list(h, json_is_array(items) ? json_array_size(items) : 0, true);
            if (json_is_array(items)) {
                size_t i;
                json_t *obj;
                json_array_foreach(items, i, obj)
                {
                    tarvo_domain_info_extended_t e{};
                    // An object that fails its checks is left out, and the others are still taken.
                    if (convert_domain_object(h, obj, &e)) {
                        received.push_back(e);
                    }
                }
            }
            merge_available(h, received, false, 0, 0);
            reevaluate_current_domain(h);
            fire_event(h);
        }
    } else {
        log_refused(h, "%s: Unrecognised type for json message (type=%s).\n", fn, type);
    }
    json_decref(root);
}

kvo_error_t set_trust_anchors(tarvo_domain_handler_t *h, const char *pem)
{
    if (!h || !pem) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The authority must not change under a running session; it can be replaced before connecting
    // or after the session has ended.
    if (in_tls_range_state(h)) {
        return KVO_ERR_INVALIDSTATE;
    }
    return tls_tcp_client_initialise_from_buffer(h->client, pem);
}

} // namespace zdh_detail

extern "C" kvo_error_t tarvo_domain_handler_send_message(tarvo_domain_handler_t *h, const void *packet,
                                                         size_t len)
{
    if (!h || !packet) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (h->state != ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
        return KVO_ERR_INVALIDSTATE;
    }
    // The frame length is 32 bits wide, so a larger size would be cut by the cast below.
    if (len > 0xFFFFFFFFu) {
        return KVO_ERR_MSGSIZE;
    }
    // The literal 2 is the value of kTypeZdp and must stay equal to it.
    tls_tcp_client_enqueue_message(h->client, 2, static_cast<const char *>(packet),
                                   static_cast<uint32_t>(len));
    // Outgoing packets show that the session is alive, so the wait starts over and a keepalive is
    // due only after a quiet interval.
    zdh_detail::session_start_keepalive(h);
    return KVO_SUCCESS;
}

extern "C" kvo_error_t tarvo_domain_handler_get_domain_address(const tarvo_domain_handler_t *h,
                                                               kvo_bool_t remote, kvo_sockaddr_t *sa)
{
    if (!h || !sa) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The address belongs to an accepted session, so earlier states answer KVO_ERR_NOTCONN even if
    // the TLS connection is already up.
    if (h->state != ZDH_STATE_INTERNAL_TOKEN_ACCEPTED) {
        return KVO_ERR_NOTCONN;
    }
    return tls_tcp_client_get_address(h->client, remote, sa);
}
