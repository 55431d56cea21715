/* The session with the local conmon server and the ad-hoc path that writes its requests. */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "conmon_client_private.h"
#include "kvo_deadline.h"
#include "conmon_client_routing.h"
#include "kvo_utime_math.h"

// Runs one datagram session with the local conmon server and sends the ad-hoc requests through it.
// Requests pass through conmon_client_local_send_message, which numbers them and either sends them
// or queues them while the server has no room. State changes pass through to_state, which in an
// auto-connected session also sets the two deadlines that drive timeouts, keepalives and
// reconnects; a manual session has no deadlines and reports to its caller's callback. With an
// event loop in the environment, socket events and timers drive the session; without one, the
// application does so through the get_sockets, process_sockets and process_actions calls. The
// ad-hoc functions write a message into the client's request buffer and hand it to this session.
struct conmon_client_local {
    kvo_env_t *env;
    kvo_errbuf_t errbuf;
    conmon_client_t *client;
    // Chooses between the two kinds of session: true reconnects by itself and uses the deadlines,
    // false connects once on request and arms no deadline.
    bool auto_connect;
    // Negative while no socket is open; the functions here test for that before they use it.
    kvo_socket_t s;
    conmon_client_state_t state;
    // Where the search for the next request's number starts. It may be 0 or a number still held;
    // the send skips both.
    uint16_t seqnum;
    // Recurring while armed: a loop timer, or due times that the client's process call polls.
    kvo_deadline_t keepalive_send;
    // One deadline for three waits, told apart by state when it fires: the connect answer, the
    // silence allowed while connected, and the pause before a reconnect.
    kvo_deadline_t connection_timeout;
    // The interval that belongs to the current state, kept so that the deadline can be started
    // afresh without a change of state; zero means the state has no such deadline.
    kvo_utime_t next_keepalive_send_interval;
    kvo_utime_t next_connection_timeout_interval;
    // The session's own request, outside the client's pool of handles: first the CONNECT, later
    // the latest keepalive. One slot does for both, as a keepalive goes out only once connected.
    cc_req_handle_t connection_req_handle;
    // Sequence numbers held by requests waiting for their answer (bit n: number n), so that after
    // a wrap a new request never takes the number of one still pending.
    std::array<uint64_t, 65536 / 64> held_seqnums;
    // Requests the server's receive queue had no room for, oldest first: sent, in order, as soon
    // as the socket takes them again. At most as many as the client has request handles.
    std::deque<std::vector<uint8_t>> waiting;
    // A room watch asked for off the loop's thread, which only the loop's thread may add: armed
    // from the loop's next pass (0: none pending).
    kvo_postproc_event_id_t room_watch_pending;
};

struct conmon_client_adhoc {
    kvo_env_t *env;
    kvo_errbuf_t errbuf;
    conmon_client_t *client;
    conmon_client_local_t *local;
};

namespace {

// Applies to auto-connected sessions, as do the other deadlines: after 2 seconds in CONNECTING
// without an answer the attempt is dropped and the reconnect pause begins.
constexpr kvo_utime_t kConnectingTimeout{2, 0};
constexpr kvo_utime_t kReconnectDelay{5, 0};
// Announced to the server in the CONNECT request of an auto-connected session; a manual session,
// which sends no timed keepalives, announces 0.
constexpr uint16_t kAutoKeepaliveTimeout = 10;
// With its closing zero byte a path of 107 characters fills the 108 bytes that sun_path has on
// Linux; a longer one is refused before any socket is made.
constexpr size_t kMaxUnixPath = 107;

kvo_log_t *log_of(const conmon_client_local_t *local)
{
    return local->env->log;
}

kvo_event_loop_t *loop_of(const conmon_client_local_t *local)
{
    return local->env->events;
}

bool is_zero(const kvo_utime_t &t)
{
    return t.tv_sec == 0 && t.tv_usec == 0;
}

// Number 130 is found in word 2 (130 / 64) at bit 2 (130 % 64).
bool seqnum_held(const conmon_client_local_t *local, uint16_t seq)
{
    return (local->held_seqnums[seq / 64] >> (seq % 64)) & 1u;
}

// Releases the number before the handle goes inactive, so that it can be given out again. No
// callback runs here: a caller that owes one fires it first.
void clear_connection_handle(conmon_client_local_t *local)
{
    conmon_client_local_release_seqnum(local, &local->connection_req_handle);
    local->connection_req_handle.active = false;
}

void stop_timers(conmon_client_local_t *local)
{
    kvo_deadline_stop(&local->keepalive_send);
    kvo_deadline_stop(&local->connection_timeout);
}

// Starts the deadline afresh from now, even if it was already running. A zero interval or a manual
// session leaves the deadline as it is, so stopping one takes stop_timers.
void arm(conmon_client_local_t *local, kvo_deadline_t *deadline, const kvo_utime_t &interval)
{
    if (is_zero(interval) || !local->auto_connect) {
        return;
    }
    kvo_deadline_every(deadline, nullptr, &interval);
}

void restart_keepalive(conmon_client_local_t *local)
{
    arm(local, &local->keepalive_send, local->next_keepalive_send_interval);
}

/* Readiness follows the session even when no event is raised for the change. */
void refresh_ready(conmon_client_local_t *local)
{
    conmon_client_event_flags_t ignored = 0;
    cc_update_ready(local->client, &ignored);
}

// The one place that changes the state once the session exists. Entering the current state again
// does nothing, which also leaves a running deadline alone: a failed reconnect attempt relies on
// this to be tried again.
void to_state(conmon_client_local_t *local, conmon_client_state_t state, bool fire_events,
              const char *calling_func, const char *reason)
{
    if (local->state == state) {
        return;
    }
    kvo_log(log_of(local), KVO_LOGLEVEL_INFO, "%s(%s): %s->%s (%s)\n", __func__, calling_func,
            conmon_client_state_to_string(local->state), conmon_client_state_to_string(state), reason);
    // A manual session has no timers to set. Here fire_events has no say: reaching CONNECTED
    // raises the event, while other changes just refresh readiness.
    if (!local->auto_connect) {
        local->state = state;
        if (state == CONMON_CLIENT_CONNECTED) {
            conmon_client_fire_connection_state_changed(local->client, true);
        } else {
            refresh_ready(local);
        }
        return;
    }
    // The old state's deadlines and intervals go first, since arm ignores a zero interval. Going
    // from CONNECTED to RECONNECT_PENDING, for example, leaves the keepalive interval at zero, and
    // without the stop the old keepalive timer would keep running.
    stop_timers(local);
    local->next_keepalive_send_interval = {0, 0};
    local->next_connection_timeout_interval = {0, 0};
    // Set before any event is raised, so that a handler asking for the state gets the new one.
    local->state = state;
    const conmon_client_config_t *config = conmon_client_get_config(local->client);
    switch (state) {
    case CONMON_CLIENT_CONNECTING:
        local->next_connection_timeout_interval = kConnectingTimeout;
        break;
    case CONMON_CLIENT_RECONNECT_PENDING:
        local->next_connection_timeout_interval = kReconnectDelay;
        break;
    case CONMON_CLIENT_CONNECTED:
        // In this state the connection deadline measures silence:
        // conmon_client_local_update_connection_timeout pushes it back, and if it does run out the
        // session is dropped.
        local->next_connection_timeout_interval = {config->keepalive_timeout_s, 0};
        local->next_keepalive_send_interval = {config->keepalive_interval_s, 0};
        break;
    default:
        break;
    }
    arm(local, &local->connection_timeout, local->next_connection_timeout_interval);
    restart_keepalive(local);
    if (fire_events) {
        conmon_client_fire_connection_state_changed(local->client, false);
    } else {
        refresh_ready(local);
    }
}

void on_socket_event(kvo_event_cause_t cause, kvo_socket_t s, kvo_socket_event_type_t type, void *user);

void arm_room_watch_on_loop(kvo_event_cause_t cause, kvo_event_loop_t *, kvo_postproc_event_id_t, void *user);

// With an event loop the socket is watched for room while requests wait; without one the
// application's select set asks for it (conmon_client_local_get_sockets). Other threads send too,
// under the application's lock, but the loop takes watches from its own thread alone: for them the
// watch is armed in the loop's next pass, which their wake-up of the loop's wait starts.
kvo_error_t watch_for_room(conmon_client_local_t *local, bool on)
{
    kvo_event_loop_t *loop = loop_of(local);
    if (loop == nullptr || local->s < 0) {
        return KVO_SUCCESS;
    }
    // A watch still waiting for the loop's next pass is withdrawn too; otherwise the pass could
    // run for a session that has ended.
    if (!on && local->room_watch_pending != 0) {
        kvo_event_loop_postproc_remove(loop, local->room_watch_pending, arm_room_watch_on_loop, local);
        local->room_watch_pending = 0;
    }
    kvo_error_t result =
        kvo_event_loop_socket_update(loop, local->s, KVO_SOCKET_EVENT_TYPE_WRITE,
                                     on ? on_socket_event : nullptr, local, KVO_EVENT_LOOP_UPDATE_DONT_CARE);
    // This result means the call came from another thread. The pending id keeps a second call from
    // queueing the same event twice before the loop has run.
    if (result == KVO_ERR_INVALIDSTATE && on) {
        result = KVO_SUCCESS;
        if (local->room_watch_pending == 0) {
            result =
                kvo_event_loop_postproc_add(loop, &local->room_watch_pending, arm_room_watch_on_loop, local);
        }
    }
    if (result != KVO_SUCCESS) {
        kvo_log(log_of(local), KVO_LOGLEVEL_ERROR, "%s: cannot %s the write watch of socket %d: %s", __func__,
                on ? "add" : "remove", local->s, conmon_error_message(result, local->errbuf));
    }
    return result;
}

void arm_room_watch_on_loop(kvo_event_cause_t cause, kvo_event_loop_t *, kvo_postproc_event_id_t, void *user)
{
    auto *local = static_cast<conmon_client_local_t *>(user);
    // Cleared whatever the cause, so that a later request for the watch can queue a new event.
    local->room_watch_pending = 0;
    // By the time the pass runs the queue may have been emptied, and then no watch is needed.
    if (cause == KVO_EVENT_CAUSE_FIRED && !local->waiting.empty()) {
        watch_for_room(local, true);
    }
}

// Sends the waiting requests while the socket takes them. A request the socket refuses for
// another reason is dropped: its handle stays until the session drops.
void send_waiting(conmon_client_local_t *local)
{
    while (!local->waiting.empty() && local->s >= 0) {
        // This refers into the queue's front element, so the element may be popped only after the
        // send and the log are done with it.
        const std::vector<uint8_t> &d = local->waiting.front();
        size_t len = d.size();
        const kvo_error_t result = kvo_socket_send(local->s, d.data(), &len);
        // No room again: the request stays at the front and the watch stays on, so the next write
        // event or process call resumes with this same request and the order holds.
        if (result == KVO_ERR_TIMEDOUT) {
            return;
        }
        if (result != KVO_SUCCESS) {
            kvo_log(log_of(local), KVO_LOGLEVEL_DEBUG, "%s: error sending a waiting request: %s", __func__,
                    conmon_error_message(result, local->errbuf));
        }
        local->waiting.pop_front();
    }
    // Nothing is left to send, and a socket with room would go on raising write events if the
    // watch stayed.
    watch_for_room(local, false);
}

// The server's queue is full: the request waits in order behind the others.
kvo_error_t wait_for_room(conmon_client_local_t *local, const conmon_ipc_message_t *req, size_t len)
{
    // The queue is capped at the client's request limit, so a server that stops reading cannot
    // make it grow without end; beyond that the caller gets KVO_ERR_NOBUFS.
    if (local->waiting.size() >= conmon_client_request_limit(local->client)) {
        return KVO_ERR_NOBUFS;
    }
    // The bytes are copied, so the caller may write its next message into the request buffer while
    // this one waits.
    local->waiting.emplace_back(req->data, req->data + len);
    // Only the first waiting request has to turn the watch on; for later ones it is already on or
    // pending.
    if (local->waiting.size() == 1) {
        // Unwatched, nothing would ever send it: the request fails as a refused send does.
        if (const kvo_error_t result = watch_for_room(local, true)) {
            local->waiting.pop_back();
            return result;
        }
    }
    return KVO_SUCCESS;
}

void on_socket_event(kvo_event_cause_t cause, kvo_socket_t s, kvo_socket_event_type_t type, void *user)
{
    auto *local = static_cast<conmon_client_local_t *>(user);
    // Any other cause is not a real readiness event, so the socket is left alone.
    if (cause != KVO_EVENT_CAUSE_FIRED) {
        return;
    }
    if (type == KVO_SOCKET_EVENT_TYPE_WRITE) {
        send_waiting(local);
        return;
    }
    if (type != KVO_SOCKET_EVENT_TYPE_READ) {
        kvo_log(log_of(local), KVO_LOGLEVEL_ERROR, "%s: unhandled event type %u for socket %d\n", __func__,
                static_cast<unsigned>(type), s);
        return;
    }
    conmon_client_t *client = local->client;
    // The read runs between begin and end as one dispatch of the client. The null socket set makes
    // process_sockets read directly instead of consulting a select result, as the loop has already
    // reported the socket.
    conmon_client_dispatch_begin(client);
    conmon_client_process_sockets_inner(client, nullptr, nullptr);
    conmon_client_dispatch_end(client);
}

/* Closes the socket (no DISCONNECT unless asked) and runs the client's cleanup. */
void close_socket(conmon_client_local_t *local, bool send_disconnect, bool fire_changes)
{
    if (local->s >= 0) {
        if (loop_of(local) != nullptr) {
            kvo_event_loop_socket_update(loop_of(local), local->s, KVO_SOCKET_EVENT_TYPE_READ, nullptr,
                                         nullptr, KVO_EVENT_LOOP_UPDATE_DONT_CARE);
        }
        // Requests still waiting go with the session: the client drops their handles.
        watch_for_room(local, false);
        // Emptied before the DISCONNECT is written, because a send goes behind whatever is
        // waiting. With an empty queue the DISCONNECT is tried on the socket at once.
        local->waiting.clear();
        if (send_disconnect) {
            conmon_ipc_message_t *req = conmon_client_get_request_buffer(local->client);
            if (conmon_ipc_write_head(req, conmon_client_get_config(local->client)->ipc_version, 0,
                                      CONMON_IPC_OP_DISCONNECT, CONMON_IPC_SC_REQUEST) == KVO_SUCCESS) {
                // The outcome is ignored: the socket is closed next whether or not the server gets
                // the message.
                conmon_client_local_send_message(local, req, false);
            }
        }
        watch_for_room(local, false); // a DISCONNECT the full queue did not take is dropped too
        local->waiting.clear();
        kvo_socket_close(&local->s);
        if (fire_changes) {
            conmon_client_fire_sockets_changed(local->client);
        }
    }
    conmon_client_on_local_disconnected(local->client);
}

// Ends the current session and settles the state by mode: a manual session returns to
// NO_CONNECTION, an auto-connected one goes to RECONNECT_PENDING and tries again after the delay.
// The result is what a manual connect still waiting for its answer receives.
void disconnect_inner(conmon_client_local_t *local, bool send_disconnect, kvo_error_t result,
                      bool fire_changes)
{
    close_socket(local, send_disconnect, fire_changes);
    if (!local->auto_connect) {
        to_state(local, CONMON_CLIENT_NO_CONNECTION, fire_changes, __func__,
                 "manual connection disconnected");
        cc_req_handle_t *h = &local->connection_req_handle;
        // Active here means that a manual request on the session's own handle was still open. Its
        // callback gets the result after the state change, so it finds the session already
        // disconnected; with fire_changes false the handle is dropped silently.
        if (h->active) {
            if (fire_changes) {
                cc_fire_callback(local->client, h, result);
            }
            clear_connection_handle(local);
        }
        return;
    }
    // No callback is owed: auto-connection sends its CONNECT requests without one.
    clear_connection_handle(local);
    to_state(local, CONMON_CLIENT_RECONNECT_PENDING, fire_changes, __func__, "auto-connection disconnected");
}

// Writes and sends the CONNECT request, then records it in the session's own handle. Used for a
// new socket and again when the server turns out to need an older protocol version.
kvo_error_t send_connect(conmon_client_local_t *local, conmon_client_response_fn *result_fn)
{
    conmon_client_t *client = local->client;
    conmon_ipc_message_t *req = conmon_client_get_request_buffer(client);
    std::memset(req, 0, sizeof *req);
    kvo_error_t result = conmon_ipc_write_connect_request(req, conmon_client_get_config(client)->ipc_version,
                                                          0, conmon_client_get_client_name(client),
                                                          local->auto_connect ? kAutoKeepaliveTimeout : 0);
    if (result != KVO_SUCCESS) {
        return result;
    }
    // A second CONNECT would overwrite the callback and number of the first, so a caller that
    // resends must clear the handle beforehand.
    if (local->connection_req_handle.active) {
        return KVO_ERR_INVALIDSTATE;
    }
    result = conmon_client_local_send_message(local, req, true);
    if (result != KVO_SUCCESS) {
        return result;
    }
    // The handle is filled in only after the send succeeded, so a failure leaves nothing to undo.
    // The request was written with number 0; the send chose the real one, which is read back from
    // the message here.
    cc_req_handle_t *h = &local->connection_req_handle;
    cc_handle_activate(h, true);
    conmon_client_local_hold_seqnum(local, h, conmon_ipc_message_get_seqnum(req));
    h->ipc.opcode = CONMON_IPC_OP_CONNECT;
    h->callback = result_fn;
    return KVO_SUCCESS;
}

/* Only a socket owned by root or by this user is taken for the server. */
kvo_error_t check_server_path(conmon_client_local_t *local, const char *path)
{
    struct stat st;
    // lstat looks at the name itself and not at what a link points to, so a link whose target is
    // gone still counts as present and goes through the check below.
    if (lstat(path, &st) != 0) {
        return KVO_SUCCESS; /* nothing there: the connect reports it */
    }
    if (!cc_server_path_trusted(path)) {
        kvo_log(log_of(local), KVO_LOGLEVEL_ERROR,
                "%s: refusing server path '%s': not a socket of root or this user\n", __func__, path);
        return KVO_ERR_ACCES;
    }
    return KVO_SUCCESS;
}

// Opens a datagram socket to a server that listens on a filesystem path. The server can answer
// only a client with an address of its own, so the socket is bound to a unique path in the
// server's directory before it connects.
kvo_error_t open_unix(conmon_client_local_t *local, const kvo_sockaddr_t *server)
{
    const char *path = kvo_sockaddr_unix_path(server);
    if (path == nullptr || path[0] == '\0') {
        kvo_log(log_of(local), KVO_LOGLEVEL_ERROR, "%s: unable to get sock path\n", __func__);
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (std::strlen(path) > kMaxUnixPath) {
        kvo_log(log_of(local), KVO_LOGLEVEL_ERROR, "%s: sock path is too long\n", __func__);
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_error_t result = check_server_path(local, path);
    if (result != KVO_SUCCESS) {
        return result;
    }
    std::string dir(path);
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) {
        kvo_log(log_of(local), KVO_LOGLEVEL_ERROR, "%s: unable to get directory for path '%s': %s (%d)\n",
                __func__, path, std::strerror(EINVAL), EINVAL);
        return KVO_ERR_SYSTEM;
    }
    // Cuts the path to its directory: "/run/x/sock" gives "/run/x", and "/sock" gives "/" because
    // the slash at position 0 is kept. A path without any slash was refused above.
    dir.resize(slash == 0 ? 1 : slash);
    // Sized like sun_path itself, so that a generated path that fits here also fits the address.
    char own[sizeof(((struct sockaddr_un *)nullptr)->sun_path)];
    result = kvo_get_prefixed_unique_unix_path(dir.c_str(), own, sizeof own);
    if (result != KVO_SUCCESS) {
        kvo_log(log_of(local), KVO_LOGLEVEL_ERROR, "%s: unable to get unique path in directory '%s': %d\n",
                __func__, dir.c_str(), static_cast<int>(result));
        return result;
    }
    kvo_sockaddr_t own_addr;
    result = kvo_sockaddr_init_unix(&own_addr, own);
    if (result != KVO_SUCCESS) {
        kvo_log(log_of(local), KVO_LOGLEVEL_ERROR,
                "%s: Error creating unix local address with path '%s': %s\n", __func__, own,
                conmon_error_message(result, local->errbuf));
        // From here until the bind succeeds, a failure removes the client's own path, so that no
        // stray name stays in the server's directory.
        unlink(own);
        return result;
    }
    result = kvo_socket_bind_datagram(&local->s, &own_addr);
    if (result != KVO_SUCCESS) {
        kvo_log(log_of(local), KVO_LOGLEVEL_ERROR, "%s: Error creating and binding client socket: %s\n",
                __func__, conmon_error_message(result, local->errbuf));
        unlink(own);
        // Set by hand so that a negative value goes on meaning "no socket", whatever the failed
        // bind left in it.
        local->s = -1;
        return result;
    }
    result = kvo_socket_connect(local->s, server);
    if (result != KVO_SUCCESS) {
        kvo_log(log_of(local), KVO_LOGLEVEL_ERROR, "%s: Error connecting to server socket: %s", __func__,
                conmon_error_message(result, local->errbuf));
        kvo_socket_close(&local->s);
        return result;
    }
    return KVO_SUCCESS;
}

// Opens the socket, makes it known to the loop or the application, and sends the CONNECT. On
// failure the socket is closed again and the state is untouched; changing it is left to the
// callers.
kvo_error_t open_socket(conmon_client_local_t *local, conmon_client_response_fn *result_fn, bool fire_changes)
{
    if (local->s >= 0) {
        kvo_log(log_of(local), KVO_LOGLEVEL_WARNING, "%s: Already connected", __func__);
        return KVO_ERR_ISCONN;
    }
    const kvo_sockaddr_t *server = &conmon_client_get_config(local->client)->server_address;
    kvo_error_t result;
    // The length is tested first: an address of length 0 holds no family to look at and goes to
    // the general datagram connect.
    if (server->len != 0 && server->_.sa.sa_family == AF_UNIX) {
        result = open_unix(local, server);
    } else {
        result = kvo_socket_connect_datagram(&local->s, server);
        if (result != KVO_SUCCESS) {
            kvo_log(log_of(local), KVO_LOGLEVEL_ERROR, "%s: Error initialising socket", __func__);
            local->s = -1;
        }
    }
    if (result != KVO_SUCCESS) {
        return result;
    }
    kvo_log(log_of(local), KVO_LOGLEVEL_DEBUG, "%s: opened conmon client socket %d\n", __func__, local->s);
    // The waiting queue depends on this: a send to a full server must return with KVO_ERR_TIMEDOUT
    // instead of holding up the caller. A failure is logged and the session goes on.
    if (kvo_socket_set_blocking(local->s, false) != KVO_SUCCESS) {
        kvo_log(log_of(local), KVO_LOGLEVEL_WARNING, "%s: Could not set conmon socket %d to blocking",
                __func__, local->s);
    }
    // The read watch is in place before the CONNECT goes out, so that the answer finds a handler.
    if (loop_of(local) != nullptr) {
        result = kvo_event_loop_socket_update(loop_of(local), local->s, KVO_SOCKET_EVENT_TYPE_READ,
                                              on_socket_event, local, KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST);
        if (result != KVO_SUCCESS) {
            kvo_log(log_of(local), KVO_LOGLEVEL_WARNING,
                    "%s: Could not add ConMon socket %d to event loop: %s (%d)", __func__, local->s,
                    conmon_error_message(result, local->errbuf), static_cast<int>(result));
            kvo_socket_close(&local->s);
            return result;
        }
    } else {
        kvo_log(log_of(local), KVO_LOGLEVEL_NOTICE,
                "%s: No event loop in env, assuming application is managing sockets", __func__);
        // Raised before the CONNECT is sent, so that the application can add the new socket to its
        // own wait in time for the answer.
        if (fire_changes) {
            conmon_client_fire_sockets_changed(local->client);
        }
    }
    result = send_connect(local, result_fn);
    if (result != KVO_SUCCESS) {
        // The watch has to go before the descriptor is closed, or the loop would keep watching a
        // number that a later socket may reuse.
        if (loop_of(local) != nullptr) {
            kvo_event_loop_socket_update(loop_of(local), local->s, KVO_SOCKET_EVENT_TYPE_READ, nullptr,
                                         nullptr, KVO_EVENT_LOOP_UPDATE_DONT_CARE);
        }
        kvo_socket_close(&local->s);
    }
    return result;
}

kvo_error_t connect_inner(conmon_client_local_t *local, conmon_client_response_fn *result_fn,
                          bool fire_changes)
{
    kvo_error_t result = conmon_client_pre_connect(local->client);
    if (result == KVO_SUCCESS) {
        result = open_socket(local, result_fn, fire_changes);
    }
    // CONNECTING is entered only once the request is sent or queued. On failure the old state
    // stays: NO_CONNECTION for a manual connect, RECONNECT_PENDING with its timer still running
    // for a retry.
    if (result == KVO_SUCCESS) {
        to_state(local, CONMON_CLIENT_CONNECTING, fire_changes, __func__, "Connecting");
    }
    return result;
}

// Sends an empty request whose answer shows that the server is alive. If the send fails nothing is
// recorded, and the recurring deadline leads to another try after the next interval.
void send_keepalive(conmon_client_local_t *local)
{
    if (local->state != CONMON_CLIENT_CONNECTED) {
        kvo_log(log_of(local), KVO_LOGLEVEL_DEBUG, "%s: finished (not connected)\n", __func__);
        return;
    }
    kvo_log(log_of(local), KVO_LOGLEVEL_DEBUG, "%s: sending keepalive\n", __func__);
    // A keepalive still unanswered is given up for the new one, since both use the same handle and
    // the old number would otherwise stay held.
    clear_connection_handle(local);
    conmon_ipc_message_t *req = conmon_client_get_request_buffer(local->client);
    if (conmon_ipc_write_head(req, conmon_client_get_config(local->client)->ipc_version, 0,
                              CONMON_IPC_OP_NULL, CONMON_IPC_SC_REQUEST) != KVO_SUCCESS ||
        conmon_client_local_send_message(local, req, true) != KVO_SUCCESS) {
        return;
    }
    cc_req_handle_t *h = &local->connection_req_handle;
    cc_handle_activate(h, true);
    conmon_client_local_hold_seqnum(local, h, conmon_ipc_message_get_seqnum(req));
    h->ipc.opcode = CONMON_IPC_OP_NULL;
}

} // namespace

// Acts on the connection deadline by state. While connecting or connected, time has run out and
// the session is dropped with a DISCONNECT; in RECONNECT_PENDING the pause is over and a new
// attempt starts.
void conmon_client_local_on_connection_timeout(conmon_client_local_t *local)
{
    switch (local->state) {
    case CONMON_CLIENT_CONNECTING:
    case CONMON_CLIENT_CONNECTED:
        disconnect_inner(local, true, KVO_ERR_TIMEDOUT, true);
        break;
    case CONMON_CLIENT_RECONNECT_PENDING:
        // The result needs no handling. A failed attempt leaves the state as it was, and the
        // deadline recurs, so the next try comes 5 seconds later.
        connect_inner(local, nullptr, true);
        break;
    default:
        /* Nothing can be due here; a stray firing is stopped rather than taken as fatal. */
        kvo_log(log_of(local), KVO_LOGLEVEL_WARNING, "%s: Ignoring event in unexpected state %s\n", __func__,
                conmon_client_state_to_string(local->state));
        stop_timers(local);
        break;
    }
}

namespace {

// On a loop the deadlines fire as dispatches of their own; polled, inside the client's process
// call, which is one already.
void on_keepalive_due(kvo_deadline_t *, void *user)
{
    auto *local = static_cast<conmon_client_local_t *>(user);
    conmon_client_t *client = local->client;
    const bool own_dispatch = loop_of(local) != nullptr;
    kvo_log(log_of(local), KVO_LOGLEVEL_DEBUG, "%s: time to send keepalive\n", __func__);
    if (own_dispatch) {
        conmon_client_dispatch_begin(client);
    }
    send_keepalive(local);
    if (own_dispatch) {
        conmon_client_dispatch_end(client);
    }
}

void on_connection_timeout_due(kvo_deadline_t *, void *user)
{
    auto *local = static_cast<conmon_client_local_t *>(user);
    conmon_client_t *client = local->client;
    const bool own_dispatch = loop_of(local) != nullptr;
    kvo_log(log_of(local), KVO_LOGLEVEL_INFO, "%s: connection timed out\n", __func__);
    if (own_dispatch) {
        conmon_client_dispatch_begin(client);
    }
    conmon_client_local_on_connection_timeout(local);
    if (own_dispatch) {
        conmon_client_dispatch_end(client);
    }
}

} // namespace

// Creates a session without a socket. On success the caller owns it and ends it with
// conmon_client_local_delete; on failure the output pointer is not written.
kvo_error_t conmon_client_local_new(conmon_client_t *client, conmon_client_local_t **out)
{
    auto *local = new (std::nothrow) conmon_client_local_t{};
    if (local == nullptr) {
        return KVO_ERR_NOMEMORY;
    }
    local->env = conmon_client_get_env(client);
    local->client = client;
    // The braces above zero the structure, but 0 is a valid descriptor, so "no socket" has to be
    // set explicitly. This comes before the first step that can fail, because the delete on that
    // path would otherwise close descriptor 0.
    local->s = -1;
    local->state = CONMON_CLIENT_NO_CONNECTION;
    local->connection_req_handle.slot = CC_CONNECTION_SLOT;
    kvo_error_t result = kvo_deadline_init(&local->keepalive_send, loop_of(local), on_keepalive_due, local);
    if (result == KVO_SUCCESS) {
        result =
            kvo_deadline_init(&local->connection_timeout, loop_of(local), on_connection_timeout_due, local);
    }
    if (result != KVO_SUCCESS) {
        conmon_client_local_delete(local);
        return result;
    }
    *out = local;
    return KVO_SUCCESS;
}

// Frees the session without telling the server or firing callbacks; a caller that wants a
// DISCONNECT sent calls conmon_client_local_disconnect first. Null is accepted, as is a session
// whose setup failed halfway.
void conmon_client_local_delete(conmon_client_local_t *local)
{
    if (local == nullptr) {
        return;
    }
    kvo_deadline_uninit(&local->keepalive_send);
    kvo_deadline_uninit(&local->connection_timeout);
    // The queued event carries a pointer to this session, so it must be withdrawn before the
    // memory is freed.
    if (local->room_watch_pending != 0) {
        kvo_event_loop_postproc_remove(loop_of(local), local->room_watch_pending, arm_room_watch_on_loop,
                                       local);
    }
    if (local->s >= 0) {
        kvo_socket_close(&local->s);
    }
    delete local;
}

// Turns on the self-reconnecting session. It succeeds even if the server cannot be reached,
// because the retry timer then takes over. Calling it again has no effect, but a manual session
// must be disconnected first.
kvo_error_t conmon_client_local_auto_connect(conmon_client_local_t *local)
{
    if (local->auto_connect) {
        return KVO_SUCCESS;
    }
    if (local->state != CONMON_CLIENT_NO_CONNECTION) {
        return KVO_ERR_INVALIDSTATE;
    }
    // Set before the attempt: the CONNECT request takes its keepalive timeout from this flag, and
    // to_state arms the deadlines only when it is true.
    local->auto_connect = true;
    if (connect_inner(local, nullptr, false) != KVO_SUCCESS) {
        to_state(local, CONMON_CLIENT_RECONNECT_PENDING, false, __func__, "Connection attempt failed");
    }
    return KVO_SUCCESS;
}

// Starts a manual connect, allowed only from NO_CONNECTION and without auto-connection. Success
// means that the request was sent or queued; the server's answer arrives later through result_fn.
kvo_error_t conmon_client_local_connect(conmon_client_local_t *local, conmon_client_response_fn *result_fn)
{
    if (local->auto_connect) {
        kvo_log(log_of(local), KVO_LOGLEVEL_WARNING, "%s: Invalid state auto-reconnect enabled", __func__);
        return KVO_ERR_INVALIDSTATE;
    }
    if (local->state != CONMON_CLIENT_NO_CONNECTION) {
        kvo_log(log_of(local), KVO_LOGLEVEL_WARNING, "%s: Invalid state (Already connecting / connected)",
                __func__);
        return KVO_ERR_INVALIDSTATE;
    }
    return connect_inner(local, result_fn, true);
}

// Ends either kind of session without raising events, so a manual connect still waiting for its
// answer is dropped without its callback.
kvo_error_t conmon_client_local_disconnect(conmon_client_local_t *local)
{
    kvo_log(log_of(local), KVO_LOGLEVEL_INFO, "%s: disconnecting", __func__);
    disconnect_inner(local, true, KVO_SUCCESS, false);
    if (local->auto_connect) {
        // The flag is cleared last on purpose. disconnect_inner has just armed the reconnect
        // deadline, and to_state stops the timers only while auto_connect is true; clearing it
        // first would leave that timer running.
        to_state(local, CONMON_CLIENT_NO_CONNECTION, false, __func__, "disabling auto-connection");
        local->auto_connect = false;
    }
    return KVO_SUCCESS;
}

conmon_client_state_t conmon_client_local_get_state(const conmon_client_local_t *local)
{
    return local->state;
}

bool conmon_client_local_is_auto_connect(const conmon_client_local_t *local)
{
    return local->auto_connect;
}

cc_req_handle_t *conmon_client_local_get_connection_req_handle(conmon_client_local_t *local)
{
    return &local->connection_req_handle;
}

// With an event loop the application has no socket to watch, so it gets -1 even while a session is
// open.
kvo_socket_t conmon_client_local_get_socket(const conmon_client_local_t *local)
{
    return loop_of(local) != nullptr ? -1 : local->s;
}

kvo_error_t conmon_client_local_get_sockets(const conmon_client_local_t *local, tarvo_sockets_t *sockets)
{
    // An fd_set on Linux has room for descriptors 0 to 1023, and FD_SET on a higher one would
    // write outside it. Such a socket is left out, and process_sockets reads it without asking the
    // set.
    if (local->s >= 0 && local->s < 1024) {
        FD_SET(local->s, &sockets->read_fds);
        if (!local->waiting.empty()) {
            FD_SET(local->s, &sockets->write_fds);
        }
        // select wants the highest descriptor plus one: socket 7 raises n to at least 8, while a
        // larger value from other sockets stays.
        if (sockets->n < local->s + 1) {
            sockets->n = local->s + 1;
        }
    }
    return KVO_SUCCESS;
}

// Notes the number in the handle and marks it as taken. Call it after the send, which is what
// chooses the number. 0 stands for "none" and is not marked.
void conmon_client_local_hold_seqnum(conmon_client_local_t *local, cc_req_handle_t *handle, uint16_t seq)
{
    handle->ipc.seqnum = seq;
    if (seq != 0) {
        local->held_seqnums[seq / 64] |= uint64_t{1} << (seq % 64);
    }
}

// Frees the number of a local request. A missing session, a handle that is not local or one
// without a number is passed over.
void conmon_client_local_release_seqnum(conmon_client_local_t *local, cc_req_handle_t *handle)
{
    const uint16_t seq = handle->ipc.seqnum;
    if (local == nullptr || !handle->local || seq == 0) {
        return;
    }
    local->held_seqnums[seq / 64] &= ~(uint64_t{1} << (seq % 64));
    // Zeroed so that a second release does nothing; by then another request may hold the same
    // number, and its mark must stay.
    handle->ipc.seqnum = 0;
}

// Sends a message, or queues it if the server has no room. Success therefore means sent or
// waiting, not received. A message that already carries a number keeps it; one with 0 gets the
// next free one.
kvo_error_t conmon_client_local_send_message(conmon_client_local_t *local, conmon_ipc_message_t *req,
                                             bool expecting_response)
{
    if (conmon_ipc_message_get_seqnum(req) == 0) {
        // 0 is never sent, nor a number a pending request holds (unless every number is held).
        uint16_t seq = local->seqnum;
        // With the counter at 65535 and that number free, 65535 is used and the counter wraps to
        // 0; the next send skips 0 and takes 1, or 2 if 1 is still held. The limit of 65536 steps
        // ends the search after one full round.
        for (unsigned tries = 0; (seq == 0 || seqnum_held(local, seq)) && tries < 0x10000u; ++tries) {
            seq = static_cast<uint16_t>(seq + 1);
        }
        if (seq == 0) {
            seq = 1;
        }
        conmon_ipc_message_set_seqnum(req, seq);
        local->seqnum = static_cast<uint16_t>(seq + 1);
    }
    if (local->s < 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    size_t len = conmon_ipc_message_get_size(req);
    // Behind waiting requests a request waits too, so that the server sees them in order.
    kvo_error_t result =
        local->waiting.empty() ? kvo_socket_send(local->s, req->data, &len) : kvo_error_t{KVO_ERR_TIMEDOUT};
    if (result == KVO_ERR_TIMEDOUT) {
        // The size is read from the message again, because the send was handed len by address and
        // may have changed it.
        result = wait_for_room(local, req, conmon_ipc_message_get_size(req));
    }
    if (result == KVO_SUCCESS && expecting_response) {
        // A request that will be answered proves the connection as well as a keepalive does, so
        // the next keepalive is counted from here.
        restart_keepalive(local);
    }
    return result;
}

// Sends a client request and, if the caller wants its outcome, ties it to a handle from the
// client's pool. A caller that passes neither a callback nor a request id gets no handle and no
// report of the answer.
kvo_error_t conmon_client_local_send_message_with_handler(conmon_client_local_t *local,
                                                          conmon_client_response_fn *result_fn,
                                                          conmon_client_request_id_t *request_id,
                                                          conmon_ipc_message_t *req)
{
    if (local->state == CONMON_CLIENT_NO_CONNECTION) {
        return KVO_ERR_NOTCONN;
    }
    conmon_client_t *client = local->client;
    if (result_fn != nullptr || request_id != nullptr) {
        // Taken before the send, so that a full pool fails the call while nothing has gone out
        // yet; a request already sent could no longer be matched to its answer. If the send fails,
        // the handle goes back.
        cc_req_handle_t *h = conmon_client_acquire_local_handle(client);
        if (h == nullptr) {
            return KVO_ERR_NOBUFS;
        }
        kvo_error_t result = conmon_client_local_send_message(local, req, true);
        if (result != KVO_SUCCESS) {
            conmon_client_release_handle(client, h);
            return result;
        }
        conmon_client_local_hold_seqnum(local, h, conmon_ipc_message_get_seqnum(req));
        h->ipc.opcode = conmon_ipc_message_get_opcode(req);
        h->callback = result_fn;
        if (request_id != nullptr) {
            *request_id = conmon_client_get_handle_id(client, h);
        }
        return KVO_SUCCESS;
    }
    // Nobody waits for this answer, so the server is asked not to send one, but only if it has
    // announced that it understands request flags.
    if ((conmon_client_get_server_flags(client) & CONMON_IPC_FLAG_REQUEST_FLAGS) != 0) {
        conmon_ipc_message_set_status_flags(req, CONMON_IPC_SC_REQUEST_FLAG_SUPPRESS_RESPONSE);
    }
    return conmon_client_local_send_message(local, req, false);
}

// Reads at most one message into resp. No open socket gives success with size 0, and a socket that
// the set does not mark as readable gives KVO_ERR_TIMEDOUT.
kvo_error_t conmon_client_local_process_sockets(conmon_client_local_t *local, tarvo_sockets_t *sockets,
                                                conmon_ipc_message_t *resp, size_t *size)
{
    if (local->s < 0) {
        *size = 0;
        return KVO_SUCCESS;
    }
    // Without a loop this call is where waiting requests move on; it comes before the read test so
    // that they go out even if nothing has arrived.
    if (loop_of(local) == nullptr) {
        send_waiting(local);
    }
    if (sockets != nullptr && local->s < 1024 && !FD_ISSET(local->s, &sockets->read_fds)) {
        *size = 0;
        return KVO_ERR_TIMEDOUT;
    }
    kvo_error_t result = kvo_socket_recv(local->s, resp->data, size);
    if (result != KVO_SUCCESS) {
        *size = 0;
    }
    return result;
}

// Polls the deadlines for an application without a loop. On a loop they fire by themselves, and a
// manual session has none.
kvo_error_t conmon_client_local_process_actions(conmon_client_local_t *local)
{
    if (!local->auto_connect || loop_of(local) != nullptr) {
        return KVO_SUCCESS;
    }
    const kvo_utime_t now = kvo_utime_now();
    // The connection deadline goes first. If both are due, the disconnect stops the keepalive
    // deadline, so no keepalive is attempted for a session that has just ended.
    kvo_deadline_poll(&local->connection_timeout, &now);
    kvo_deadline_poll(&local->keepalive_send, &now);
    return KVO_SUCCESS;
}

kvo_error_t conmon_client_local_get_next_action_time(const conmon_client_local_t *local, kvo_utime_t *time)
{
    // On a loop its timers are the loop's to count.
    if (!local->auto_connect || loop_of(local) != nullptr) {
        return KVO_SUCCESS;
    }
    kvo_deadline_lower(&local->connection_timeout, time);
    kvo_deadline_lower(&local->keepalive_send, time);
    return KVO_SUCCESS;
}

// Pushes the connection deadline back by the full interval of the current state. In a state
// without such an interval, or in a manual session, it does nothing.
void conmon_client_local_update_connection_timeout(conmon_client_local_t *local)
{
    arm(local, &local->connection_timeout, local->next_connection_timeout_interval);
}

// Handles the server's answer to CONNECT. It can complete the session, repeat the request in an
// older protocol version (KVO_ERR_DONE: another answer will follow), or fail, in which case an
// auto-connected session waits to reconnect and a manual one has its callback called.
kvo_error_t conmon_client_local_on_connect_response(conmon_client_local_t *local,
                                                    const conmon_ipc_message_t *msg, cc_req_handle_t *handle)
{
    conmon_client_t *client = local->client;
    cc_req_handle_t *conn = &local->connection_req_handle;
    uint16_t status = conmon_ipc_message_get_status_and_flags(msg) & CONMON_IPC_STATUS_CODE_MASK;
    uint16_t server_version = conmon_ipc_message_get_version(msg);
    uint16_t ours = conmon_client_get_config(client)->ipc_version;
    kvo_error_t failure = conmon_ipc_status_to_error(status);
    // A server older than 1.4.0 rejects the longer request of newer clients with a size error and
    // names its own version. That version is taken over and CONNECT is sent again. As ours is then
    // below 1.4.0, the same answer cannot lead here a second time.
    if (status == CONMON_IPC_SC_ERR_SIZE && server_version < CONMON_IPC_VERSION_1_4_0 &&
        ours >= CONMON_IPC_VERSION_1_4_0 && server_version >= CONMON_IPC_VERSION_MIN) {
        conmon_client_set_config_ipc_version(client, server_version);
        conmon_client_response_fn *callback = conn->callback;
        // send_connect refuses to run while the handle is active, so the answered request is
        // cleared first; its callback was saved above and goes along with the new one.
        clear_connection_handle(local);
        kvo_error_t result = send_connect(local, callback);
        if (result == KVO_SUCCESS) {
            return KVO_ERR_DONE;
        }
        if (!local->auto_connect) {
            conn->callback = callback;
            // The failed resend left the handle inactive. It is put back in use with the saved
            // callback for as long as it takes to report the failure.
            conn->active = true;
            cc_fire_callback(client, conn, KVO_ERR_INVALIDDATA);
            clear_connection_handle(local);
            return result;
        }
        // An auto-connected session goes on to the common failure path below, which closes the
        // socket and schedules a reconnect.
        failure = result;
    } else if (status == CONMON_IPC_SC_RESPONSE) {
        // An answer that belongs to another request must not complete the connect, so it is
        // refused without touching the state or the handle.
        if (handle != conn) {
            kvo_log(log_of(local), KVO_LOGLEVEL_NOTICE, "%s: connection handle mismatch, ignoring message!\n",
                    __func__);
            return KVO_ERR_INVALIDDATA;
        }
        conmon_ipc_connect_response_data_t data;
        std::memset(&data, 0, sizeof data);
        kvo_error_t result = conmon_ipc_read_connect_response_data(msg, &data);
        if (result == KVO_SUCCESS) {
            // Stored before the state changes, so that handlers of the change already see what the
            // server reported about itself.
            conmon_client_set_ipc_connect_response_data(client, &data);
            if (local->auto_connect) {
                clear_connection_handle(local);
                to_state(local, CONMON_CLIENT_CONNECTED, true, __func__, "auto-connection completed");
            } else {
                to_state(local, CONMON_CLIENT_CONNECTED, true, __func__, "manual connection completed");
                // The callback runs after the change to CONNECTED, so it may send requests right
                // away, and before the clear, since it is read from this handle.
                cc_fire_callback(client, conn, KVO_SUCCESS);
                clear_connection_handle(local);
            }
            return KVO_SUCCESS;
        }
        failure = KVO_ERR_INVALIDDATA;
    }
    if (local->auto_connect) {
        clear_connection_handle(local);
        // No DISCONNECT is sent, because the server did not accept the session.
        close_socket(local, false, true);
        to_state(local, CONMON_CLIENT_RECONNECT_PENDING, true, __func__, "auto-connection failed");
    } else {
        cc_fire_callback(client, conn, failure);
        clear_connection_handle(local);
    }
    return failure;
}

// The answer to a keepalive has nothing to read; it frees the session's handle and its number.
kvo_error_t conmon_client_local_on_null_response(conmon_client_local_t *local, const conmon_ipc_message_t *,
                                                 cc_req_handle_t *)
{
    clear_connection_handle(local);
    return KVO_SUCCESS;
}

// Cancelling a manual connect ends its session, silently, as the caller asked for it. An
// auto-connected session carries on.
void conmon_client_local_on_connection_request_cancelled(conmon_client_local_t *local)
{
    if (!local->auto_connect) {
        disconnect_inner(local, true, KVO_SUCCESS, false);
    }
}

// Tells the caller whether the socket error was dealt with here. A connect in progress is given up
// in either mode; an established session is dropped only under auto-connection, which can restore
// it. Otherwise false leaves the error to the caller.
bool conmon_client_local_on_socket_error(conmon_client_local_t *local, kvo_error_t result)
{
    if (local->state == CONMON_CLIENT_CONNECTING) {
        kvo_log(log_of(local), KVO_LOGLEVEL_INFO,
                "%s: Got a CONNREFUSED while waiting for a connect response, aborting connect\n", __func__);
        disconnect_inner(local, false, result, true);
        return true;
    }
    if (local->state == CONMON_CLIENT_CONNECTED && local->auto_connect) {
        clear_connection_handle(local);
        disconnect_inner(local, false, result, true);
        return true;
    }
    return false;
}

/* ---- Ad-hoc path ---- */

namespace {

// Common end of the ad-hoc requests. The message is written while the arguments are evaluated, so
// the request buffer is already filled on entry and written tells whether that worked; if it did
// not, nothing is sent and that error is logged and returned.
kvo_error_t adhoc_send(conmon_client_adhoc_t *adhoc, conmon_client_response_fn *result_fn,
                       conmon_client_request_id_t *request_id, kvo_error_t written, const char *func,
                       kvo_loglevel_t level = KVO_LOGLEVEL_DEBUG)
{
    kvo_error_t result = written;
    if (result == KVO_SUCCESS) {
        result = conmon_client_local_send_message_with_handler(
            adhoc->local, result_fn, request_id, conmon_client_get_request_buffer(adhoc->client));
    }
    if (result != KVO_SUCCESS) {
        kvo_log(adhoc->env->log, level, "%s: error sending message: %s", func,
                conmon_error_message(result, adhoc->errbuf));
    }
    return result;
}

uint16_t version_of(const conmon_client_adhoc_t *adhoc)
{
    return conmon_client_get_config(adhoc->client)->ipc_version;
}

} // namespace

kvo_error_t conmon_client_adhoc_new(conmon_client_t *client, conmon_client_local_t *local,
                                    conmon_client_adhoc_t **out)
{
    auto *adhoc = new (std::nothrow) conmon_client_adhoc_t{};
    if (adhoc == nullptr) {
        return KVO_ERR_NOMEMORY;
    }
    adhoc->env = conmon_client_get_env(client);
    adhoc->client = client;
    // Borrowed, not owned: deleting the ad-hoc part leaves the session alone, and the session has
    // to outlive it.
    adhoc->local = local;
    *out = adhoc;
    return KVO_SUCCESS;
}

void conmon_client_adhoc_delete(conmon_client_adhoc_t *adhoc)
{
    delete adhoc;
}

kvo_error_t conmon_client_adhoc_register_control_messages(conmon_client_adhoc_t *adhoc,
                                                          conmon_client_response_fn *result_fn,
                                                          conmon_client_request_id_t *request_id,
                                                          bool registering)
{
    // As in the other requests of this section, the 0 after the version is the sequence number,
    // which leaves the choice of a free one to the send.
    return adhoc_send(adhoc, result_fn, request_id,
                      conmon_ipc_write_register_messages_request(
                          conmon_client_get_request_buffer(adhoc->client), version_of(adhoc), 0, registering,
                          CONMON_CHANNEL_TYPE_CONTROL, CONMON_CHANNEL_DIRECTION_RX, 0),
                      __func__);
}

kvo_error_t conmon_client_adhoc_send_control_message(conmon_client_adhoc_t *adhoc,
                                                     conmon_client_response_fn *result_fn,
                                                     conmon_client_request_id_t *request_id,
                                                     const char *device_name, uint16_t message_class,
                                                     const conmon_vendor_id_t *vendor_id, const void *body,
                                                     uint16_t body_size, const kvo_utime_t *server_timeout)
{
    return adhoc_send(adhoc, result_fn, request_id,
                      conmon_ipc_write_send_message(conmon_client_get_request_buffer(adhoc->client),
                                                    version_of(adhoc), 0, CONMON_CHANNEL_TYPE_CONTROL,
                                                    server_timeout, device_name, message_class, vendor_id,
                                                    body, body_size),
                      __func__);
}

kvo_error_t conmon_client_adhoc_register_monitoring_messages(conmon_client_adhoc_t *adhoc,
                                                             conmon_client_response_fn *result_fn,
                                                             conmon_client_request_id_t *request_id,
                                                             conmon_channel_type_t channel_type,
                                                             conmon_channel_direction_t channel_direction,
                                                             uint16_t port, bool registering)
{
    // The port counts only when registering; a request to unregister carries 0 whatever the caller
    // passed.
    return adhoc_send(adhoc, result_fn, request_id,
                      conmon_ipc_write_register_messages_request(
                          conmon_client_get_request_buffer(adhoc->client), version_of(adhoc), 0, registering,
                          channel_type, channel_direction, registering ? port : 0),
                      __func__);
}

kvo_error_t conmon_client_adhoc_send_monitoring_message(
    conmon_client_adhoc_t *adhoc, conmon_client_response_fn *result_fn,
    conmon_client_request_id_t *request_id, conmon_channel_type_t channel_type, uint16_t message_class,
    const conmon_vendor_id_t *vendor_id, const void *body, uint16_t body_size)
{
    // The two null arguments are the server timeout and the device name, which a control message
    // supplies and a monitoring message does without.
    return adhoc_send(adhoc, result_fn, request_id,
                      conmon_ipc_write_send_message(conmon_client_get_request_buffer(adhoc->client),
                                                    version_of(adhoc), 0, channel_type, nullptr, nullptr,
                                                    message_class, vendor_id, body, body_size),
                      __func__);
}

kvo_error_t conmon_client_adhoc_send_monitoring_message_to_zdm(
    conmon_client_adhoc_t *adhoc, conmon_client_response_fn *result_fn,
    conmon_client_request_id_t *request_id, conmon_channel_type_t channel_type, uint16_t message_class,
    const conmon_vendor_id_t *vendor_id, const void *body, uint16_t body_size)
{
    return adhoc_send(adhoc, result_fn, request_id,
                      conmon_ipc_write_send_monitoring_message_with_flags(
                          conmon_client_get_request_buffer(adhoc->client), version_of(adhoc), 0, channel_type,
                          message_class, vendor_id, body, body_size, true),
                      __func__);
}

kvo_error_t conmon_client_adhoc_send_noop(conmon_client_adhoc_t *adhoc, conmon_client_response_fn *result_fn,
                                          conmon_client_request_id_t *request_id)
{
    return adhoc_send(adhoc, result_fn, request_id,
                      conmon_ipc_write_head(conmon_client_get_request_buffer(adhoc->client),
                                            version_of(adhoc), 0, CONMON_IPC_OP_NULL, CONMON_IPC_SC_REQUEST),
                      __func__, KVO_LOGLEVEL_ERROR);
}

kvo_error_t conmon_client_adhoc_subscribe(conmon_client_adhoc_t *adhoc, conmon_client_response_fn *result_fn,
                                          conmon_client_request_id_t *request_id,
                                          conmon_channel_type_t channel_type, const char *device_name,
                                          uint16_t port, bool subscribe)
{
    conmon_ipc_message_t *req = conmon_client_get_request_buffer(adhoc->client);
    // As with unregistering, the port matters only for a subscription and is sent as 0 when
    // unsubscribing.
    kvo_error_t written =
        subscribe
            ? conmon_ipc_write_subscribe_request(req, version_of(adhoc), 0, channel_type, device_name, port)
            : conmon_ipc_write_unsubscribe_request(req, version_of(adhoc), 0, channel_type, device_name, 0);
    return adhoc_send(adhoc, result_fn, request_id, written, __func__);
}

// On leaving the ad-hoc domain the server is told to clear its remote state. The message is sent
// without a handle, so no answer is matched to it, and a failure is only logged because the change
// goes ahead regardless.
void conmon_client_adhoc_on_domain_changing(conmon_client_adhoc_t *adhoc, bool leaving_adhoc)
{
    if (!leaving_adhoc) {
        return;
    }
    conmon_ipc_message_t *req = conmon_client_get_request_buffer(adhoc->client);
    kvo_error_t result =
        conmon_ipc_write_head(req, version_of(adhoc), 0, CONMON_IPC_OP_CLEAR_REMOTE, CONMON_IPC_SC_REQUEST);
    if (result == KVO_SUCCESS) {
        result = conmon_client_local_send_message(adhoc->local, req, true);
    }
    if (result != KVO_SUCCESS) {
        kvo_log(adhoc->env->log, KVO_LOGLEVEL_DEBUG, "%s: error sending CLEAR_REMOTE message: %s", __func__,
                conmon_error_message(result, adhoc->errbuf));
    }
}

// Nothing remains to be done after the change, as the one message needed goes out beforehand.
void conmon_client_adhoc_on_domain_changed(conmon_client_adhoc_t *) {}
