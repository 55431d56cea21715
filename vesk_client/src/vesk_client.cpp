// The platform-configuration client: connection, requests, and the change-flag bookkeeping of the
// module's info, options and state.
#include "vesk_client.h"

#include <cstring>
#include <new>

#include "kvo_log.h"
#include "kvo_sockaddr.h"
#include "vesk_client_internal.h"

namespace {

// Each bit says that the matching record has been received and may be handed out. The bits are
// kept apart from the contents because an all-zero record can be valid, so zeros alone can't mean
// "not held".
constexpr uint32_t kValidInfo = 0x1;
constexpr uint32_t kValidOptions = 0x2;
constexpr uint32_t kValidState = 0x4;
// The receive time-out is longer than three send intervals: keepalives due at 10, 20 and 30
// seconds all fall inside 31. Keep that ratio when changing either value, so that one lost
// datagram doesn't end the connection.
constexpr long kKeepaliveSeconds = 10;
constexpr long kReceiveTimeoutSeconds = 31;

kvo_log_t *log_of(const vesk_client_t *c)
{
    return c->env ? c->env->log : nullptr;
}

// Raises the CONNECTION flag only on a real transition, so a second reset or a repeated transport
// report in the same state stays silent. The flag goes into the caller's set and isn't delivered
// from here.
void set_connection_state(vesk_client_t *c, vesk_client_connection_state_t state, uint32_t &flags)
{
    if (c->state != state) {
        kvo_log(log_of(c), KVO_LOGLEVEL_DEBUG, "%s: state is now %u (was %u)\n", __func__,
                static_cast<unsigned>(state), static_cast<unsigned>(c->state));
        c->state = state;
        flags |= VESK_CLIENT_EVENT_FLAG_CONNECTION;
    }
}

// Gives the pending slot back to the transport and clears the pointer, so no later completion can
// match it. It raises no flag; a caller that has to tell the user about the lost request does so
// itself, as reset does.
void forget_request(vesk_client_t *c)
{
    if (c->request) {
        zgcp2_client_request_free(c->request);
        c->request = nullptr;
    }
}

// Returns the client to its unconnected condition and collects flags for what was really lost.
// Every flag depends on something having been held, so a second call adds nothing. on_event relies
// on this when one event carries both SERVER_GONE and a disconnected STATE.
void reset(vesk_client_t *c, uint32_t &flags)
{
    if (c->request) {
        forget_request(c);
        flags |= VESK_CLIENT_EVENT_FLAG_REQUEST;
    }
    // Info has no change flag of its own; the user learns of its loss through the CONNECTION flag
    // raised below.
    std::memset(&c->info, 0, sizeof c->info);
    c->valid &= ~kValidInfo;
    if (c->valid & kValidOptions) {
        std::memset(&c->options, 0, sizeof c->options);
        c->valid &= ~kValidOptions;
        flags |= VESK_CLIENT_EVENT_FLAG_OPTIONS;
    }
    if (c->valid & kValidState) {
        // The zeroing matters as well as the cleared bit: update_state compares the next record
        // with these bytes, so leftovers would hide a state that comes back identical after a
        // reconnect.
        std::memset(&c->state_record, 0, sizeof c->state_record);
        c->valid &= ~kValidState;
        flags |= VESK_CLIENT_EVENT_FLAG_STATE;
        // The lock is known only through the state's process list, so it can't outlive that
        // record. LOCK is raised only if this process held the lock.
        if (c->hello.locked) {
            c->hello.locked = false;
            flags |= VESK_CLIENT_EVENT_FLAG_LOCK;
        }
    }
    set_connection_state(c, VESK_CLIENT_CONNECTION_STATE_INITIALISED, flags);
}

// Stores a newly received state and derives this process's own lock from it. Both the state event
// and the SET_CONFIG response come through here, so a response followed by an event with the same
// contents raises STATE once.
void update_state(vesk_client_t *c, const vesk_state_t &fresh, uint32_t &flags)
{
    c->valid |= kValidState;
    // Both records are zero-filled (padding included) before they are filled, so bytes compare.
    if (std::memcmp(&fresh, &c->state_record, sizeof fresh) == 0) {
        return;
    }
    std::memcpy(&c->state_record, &fresh, sizeof fresh);
    flags |= VESK_CLIENT_EVENT_FLAG_STATE;
    // The count comes from a received record while the array has 16 entries, so a count of 20
    // would still scan only 16.
    unsigned n = fresh.process_count < VESK_MAX_PROCESSES ? fresh.process_count : VESK_MAX_PROCESSES;
    for (unsigned i = 0; i < n; ++i) {
        // The pid, set during init, identifies this client's entry; names aren't compared. LOCK is
        // raised only when that entry's value differs from the remembered one, so other processes
        // locking or unlocking raise just STATE.
        if (fresh.processes[i].pid == c->hello.pid) {
            if (fresh.processes[i].locked != c->hello.locked) {
                c->hello.locked = fresh.processes[i].locked;
                flags |= VESK_CLIENT_EVENT_FLAG_LOCK;
            }
            break;
        }
    }
}

// Turns one transport event into at most one user callback. The steps below update the records and
// gather flags, and the callback comes last, so the user reads a consistent set through the
// getters. A single event may carry several transport flags, and they are handled in a fixed order
// with loss of the server first.
void on_event(zgcp2_client_t *transport, const zgcp2_client_event_t *ev)
{
    auto *c = static_cast<vesk_client_t *>(zgcp2_client_get_context(transport));
    if (c == nullptr || ev == nullptr) {
        return;
    }
    kvo_log(log_of(c), KVO_LOGLEVEL_DEBUG, "%s: flags=0x%08x\n", __func__, ev->flags);
    uint32_t flags = 0;
    kvo_error_t request_error = KVO_SUCCESS;
    if (ev->flags & ZGCP2_CLIENT_EVENT_FLAG_SERVER_GONE) {
        reset(c, flags);
    }
    if (ev->flags & ZGCP2_CLIENT_EVENT_FLAG_STATE) {
        switch (zgcp2_client_get_state(transport)) {
        case ZGCP2_CLIENT_STATE_DISCONNECTED:
        case ZGCP2_CLIENT_STATE_DISCONNECTING:
            // A refused Connect ends here: report the refusing status, not success.
            if (ev->message && zgcp2_head_opcode(ev->message) == ZGCP2_OPCODE_CONNECT &&
                zgcp2_head_status(ev->message) != ZGCP2_STATUS_RESPONSE) {
                request_error = vesk_status_to_error(zgcp2_head_status(ev->message));
                // The status is already known to be a refusal, so a mapping that yields success is
                // replaced by a general error. Otherwise the user would see a finished request
                // without an error.
                if (request_error == KVO_SUCCESS) {
                    request_error = KVO_ERR_SYSTEM;
                }
            }
            // For a pending Connect this frees the slot and raises REQUEST, which is what carries
            // request_error to the user. The error has to be taken from the message separately,
            // because c->request is null afterwards and the completion step below no longer
            // matches.
            reset(c, flags);
            break;
        case ZGCP2_CLIENT_STATE_CONNECTING:
            set_connection_state(c, VESK_CLIENT_CONNECTION_STATE_CONNECTING, flags);
            break;
        case ZGCP2_CLIENT_STATE_CONNECTED: {
            vesk_info_t info;
            // The Connect response carries the info record at payload offset 0. A missing or
            // unreadable one doesn't prevent the connection: info becomes all zeros, still counts
            // as held, and then reports max_networks as 0.
            if (ev->message == nullptr || vesk_read_info(ev->message, 0, &info) != KVO_SUCCESS) {
                std::memset(&info, 0, sizeof info);
            }
            c->valid |= kValidInfo;
            if (std::memcmp(&info, &c->info, sizeof info) != 0) {
                std::memcpy(&c->info, &info, sizeof info);
            }
            set_connection_state(c, VESK_CLIENT_CONNECTION_STATE_CONNECTED, flags);
            break;
        }
        }
    }
    if ((ev->flags & ZGCP2_CLIENT_EVENT_FLAG_REQUEST_DONE) && ev->request && ev->message) {
        zgcp2_message_t *sent = zgcp2_client_request_message(ev->request);
        uint16_t status = zgcp2_head_status(ev->message);
        // The opcode is taken from the request that was sent, and the status from the response.
        if (zgcp2_head_opcode(sent) == VESK_OPCODE_SET_CONFIG) {
            if (status != ZGCP2_STATUS_RESPONSE) {
                kvo_log(log_of(c), KVO_LOGLEVEL_ERROR, "%s: SET_CONFIG response status=%s\n", __func__,
                        vesk_status_name(status));
            }
            vesk_state_t fresh;
            vesk_read_state(ev->message, 0, &fresh);
            kvo_log(log_of(c), KVO_LOGLEVEL_DEBUG, "%s: SET_CONFIG: state is now:\n", __func__);
            update_state(c, fresh, flags);
        }
        // Only the request still being tracked is reported as done. A Disconnect is never stored
        // in c->request, so its completion raises no REQUEST flag; its effect shows as a
        // connection change instead.
        if (ev->request == c->request) {
            c->request = nullptr;
            flags |= VESK_CLIENT_EVENT_FLAG_REQUEST;
            request_error = vesk_status_to_error(status);
        }
    }
    if ((ev->flags & ZGCP2_CLIENT_EVENT_FLAG_EVENT) && ev->message) {
        kvo_errbuf_t eb;
        switch (zgcp2_head_opcode(ev->message)) {
        case VESK_OPCODE_OPTIONS_EVENT: {
            vesk_options_t fresh;
            kvo_error_t e = vesk_read_options(ev->message, 0, &fresh);
            // A record that can't be read in full is dropped before the valid bit or the stored
            // copy is touched, so the user keeps the last good options.
            if (e != KVO_SUCCESS) {
                kvo_log(log_of(c), KVO_LOGLEVEL_ERROR, "%s: Error reading options: %s\n", __func__,
                        kvo_error_message(e, eb));
                break;
            }
            kvo_log(log_of(c), KVO_LOGLEVEL_DEBUG, "%s: options are:", __func__);
            c->valid |= kValidOptions;
            // Comparing bytes works because the reader fills a zeroed record, which leaves unused
            // entries and name tails equal. A repeated event with the same interfaces is therefore
            // silent.
            if (std::memcmp(&fresh, &c->options, sizeof fresh) != 0) {
                std::memcpy(&c->options, &fresh, sizeof fresh);
                flags |= VESK_CLIENT_EVENT_FLAG_OPTIONS;
            }
            break;
        }
        case VESK_OPCODE_STATE_EVENT: {
            vesk_state_t fresh;
            kvo_error_t e = vesk_read_state(ev->message, 0, &fresh);
            if (e != KVO_SUCCESS) {
                kvo_log(log_of(c), KVO_LOGLEVEL_ERROR, "%s: Error reading state: %s\n", __func__,
                        kvo_error_message(e, eb));
                break;
            }
            kvo_log(log_of(c), KVO_LOGLEVEL_DEBUG, "%s: state is:", __func__);
            update_state(c, fresh, flags);
            break;
        }
        default:
            break;
        }
    }
    // Nothing is queued: without a callback the flags of this event are gone, though the records
    // stay readable. An event that changes nothing makes no call, even if it carries an error. The
    // transport's own error takes precedence over the one derived from a response status.
    if (flags != 0 && c->callback) {
        vesk_client_event_t out{flags, ev->error != KVO_SUCCESS ? ev->error : request_error};
        c->callback(c, &out);
    }
}

// Takes the one request slot with a fresh head of the given opcode.
kvo_error_t start_request(vesk_client_t *c, uint16_t opcode, zgcp2_request_t **slot)
{
    kvo_error_t e = zgcp2_client_request_alloc(c->transport, slot);
    if (e != KVO_SUCCESS) {
        return e;
    }
    zgcp2_message_t *m = zgcp2_client_request_message(*slot);
    // Initialising the message and head afresh would lose the client id held in the slot's head,
    // so it is saved here and written back after the head is built. The order of these calls
    // matters.
    tarvo_instance_id_t id = zgcp2_head_client_id(m);
    zgcp2_message_init(m, 2);
    zgcp2_head_init_request(m, VESK_PROTOCOL_VERSION, opcode);
    zgcp2_head_set_client_id(m, &id);
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

// Builds the client and its transport together, or returns null with nothing left allocated. The
// environment is kept by pointer and must outlive the client. Whether it has an event loop is
// decided here for the transport, and the socket and process functions below test the same field.
vesk_client_t *vesk_client__new(kvo_env_t *env, zapi_component_t *component)
{
    if (env == nullptr) {
        return nullptr;
    }
    auto *c = new (std::nothrow) vesk_client_t;
    if (c == nullptr) {
        return nullptr;
    }
    c->env = env;
    c->component = component;
    c->transport = zgcp2_client_new(env, env->events != nullptr, 2, true);
    if (c->transport == nullptr) {
        delete c;
        return nullptr;
    }
    return c;
}

// Only stores the number; init reads it when opening the socket, so a later call doesn't move an
// open client. Port 0 selects the default, 8850.
kvo_error_t vesk_client_set_server_port(vesk_client_t *c, uint16_t port)
{
    if (c == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    c->port = port;
    return KVO_SUCCESS;
}

// Opens the socket, hands it to the transport and prepares the hello record that connect sends.
// Nothing is exchanged with the service at the protocol level yet; that starts with
// vesk_client_connect.
kvo_error_t vesk_client_init(vesk_client_t *c, const char *process_name)
{
    if (c == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_sockaddr_t server;
    kvo_error_t e =
        kvo_sockaddr_init(&server, KVO_AF_INET, "127.0.0.1", c->port ? c->port : VESK_DEFAULT_PORT);
    if (e == KVO_SUCCESS) {
        e = kvo_socket_connect_datagram(&c->socket, &server);
    }
    if (e != KVO_SUCCESS) {
        return e;
    }
    kvo_log(log_of(c), KVO_LOGLEVEL_DEBUG, "%s: opened vesk client socket %d\n", __func__, c->socket);
    // The transport shares its thread with the event loop or the owner's select loop, so a
    // blocking receive would stall everything else on it.
    e = kvo_socket_set_blocking(c->socket, false);
    if (e != KVO_SUCCESS) {
        return e;
    }
    tarvo_instance_id_t id{};
    kvo_sockaddr_t local{};
    // The local port serves as the process id part of the client id: a socket bound to port 50123
    // gives process_id 50123. This needs the socket to be connected already, since that is what
    // assigns the port. If the name can't be read, the id stays zero.
    if (kvo_socket_get_name(c->socket, &local) == KVO_SUCCESS) {
        id.process_id = kvo_sockaddr_port(&local);
    }
    e = zgcp2_client_initialise(c->transport, &id, c->socket, true, false, nullptr);
    if (e != KVO_SUCCESS) {
        return e;
    }
    kvo_utime_t send_interval{kKeepaliveSeconds, 0};
    kvo_utime_t recv_timeout{kReceiveTimeoutSeconds, 0};
    e = zgcp2_client_set_keepalives(c->transport, VESK_PROTOCOL_VERSION, &send_interval, &recv_timeout);
    if (e != KVO_SUCCESS) {
        return e;
    }
    // The context goes in before the callback because on_event finds its client through it and
    // ignores events without one.
    zgcp2_client_set_context(c->transport, c);
    zgcp2_client_set_callback(c->transport, on_event);
    std::memset(&c->hello, 0, sizeof c->hello);
    if (process_name) {
        // Copies at most 63 bytes into the zeroed 64-byte field, so the last byte stays zero and a
        // longer name is cut off but terminated. A null name leaves it empty.
        std::strncpy(c->hello.name, process_name, sizeof c->hello.name - 1);
    }
    vesk_getpid(&c->hello.pid);
    return KVO_SUCCESS;
}

kvo_error_t vesk_client_deinit(vesk_client_t *c)
{
    if (c == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The transport is shut down before the socket is closed, because it works on that socket
    // until then.
    zgcp2_client_deinitialise(c->transport);
    kvo_socket_close(&c->socket);
    c->socket = KVO_SOCKET_INVALID;
    c->request = nullptr;
    return KVO_SUCCESS;
}

void vesk_client_set_context(vesk_client_t *c, void *context)
{
    if (c) {
        c->context = context;
    }
}

void *vesk_client_get_context(const vesk_client_t *c)
{
    return c ? c->context : nullptr;
}

void vesk_client_set_callback(vesk_client_t *c, vesk_client_event_fn *fn)
{
    if (c) {
        c->callback = fn;
    }
}

vesk_client_event_fn *vesk_client_get_callback(const vesk_client_t *c)
{
    return c ? c->callback : nullptr;
}

// Sends the hello record as a Connect request and returns once it is sent. Success here means only
// that; acceptance or refusal arrives later through the callback. A request already pending gives
// KVO_ERR_INVALIDSTATE.
kvo_error_t vesk_client_connect(vesk_client_t *c)
{
    if (c == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (c->request) {
        return KVO_ERR_INVALIDSTATE;
    }
    zgcp2_request_t *slot = nullptr;
    kvo_error_t e = start_request(c, ZGCP2_OPCODE_CONNECT, &slot);
    if (e != KVO_SUCCESS) {
        return e;
    }
    e = vesk_write_process(zgcp2_client_request_message(slot), &c->hello, nullptr);
    if (e == KVO_SUCCESS) {
        c->request = slot; // before sending: the send reports CONNECTING with this slot
        e = zgcp2_client_request_send(slot);
    }
    if (e != KVO_SUCCESS) {
        c->request = nullptr;
        zgcp2_client_request_free(slot);
    }
    return e;
}

// Asks the service to end the connection. The connection state isn't changed here; it follows when
// the transport reports it. With the client still INITIALISED there is nothing to end, so the call
// succeeds without sending.
kvo_error_t vesk_client_disconnect(vesk_client_t *c)
{
    if (c == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (c->state == VESK_CLIENT_CONNECTION_STATE_INITIALISED) {
        return KVO_SUCCESS;
    }
    // There is one request slot, so a pending request must give it up before the Disconnect can be
    // built. That request is dropped without a REQUEST flag.
    forget_request(c);
    zgcp2_request_t *slot = nullptr;
    kvo_error_t e = start_request(c, ZGCP2_OPCODE_DISCONNECT, &slot);
    if (e != KVO_SUCCESS) {
        return e;
    }
    e = zgcp2_client_request_send(slot);
    if (e != KVO_SUCCESS) {
        zgcp2_client_request_free(slot);
    }
    return e;
}

// Sends a configuration or lock change. The new values aren't stored locally: the state record
// changes only when the response or a state event brings it back.
kvo_error_t vesk_client_set_system_config(vesk_client_t *c, const vesk_system_config_t *request)
{
    if (c == nullptr || request == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (c->request) {
        return KVO_ERR_INVALIDSTATE;
    }
    zgcp2_request_t *slot = nullptr;
    kvo_error_t e = start_request(c, VESK_OPCODE_SET_CONFIG, &slot);
    if (e != KVO_SUCCESS) {
        return e;
    }
    e = vesk_write_system_config(zgcp2_client_request_message(slot), request, nullptr);
    if (e == KVO_SUCCESS) {
        kvo_log(log_of(c), KVO_LOGLEVEL_DEBUG, "%s: Sending SET CONFIG request with config:\n", __func__);
        vesk_log_system_config(c->env, "  ", request);
        e = zgcp2_client_request_send(slot);
    }
    if (e != KVO_SUCCESS) {
        zgcp2_client_request_free(slot);
        return e;
    }
    c->request = slot;
    kvo_log(log_of(c), KVO_LOGLEVEL_DEBUG, "%s: Sent request, request id is %p\n", __func__,
            static_cast<void *>(slot));
    return KVO_SUCCESS;
}

bool vesk_client_has_request(const vesk_client_t *c)
{
    return c && c->request;
}

// Stops tracking the request on this side only; nothing is sent, so the service may still carry it
// out. No callback follows for the cancellation itself.
kvo_error_t vesk_client_cancel_request(vesk_client_t *c)
{
    if (c == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (c->request == nullptr) {
        return KVO_ERR_INVALIDSTATE;
    }
    forget_request(c);
    return KVO_SUCCESS;
}

kvo_error_t vesk_client_set_sleeping(vesk_client_t *c, bool sleeping)
{
    if (c == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    zgcp2_client_set_sleeping(c->transport, sleeping);
    return KVO_SUCCESS;
}

// With an event loop the socket is withheld, since the loop already watches it and a second reader
// would take its datagrams. Only an owner running its own select loop receives it, to pair with
// vesk_client_process.
kvo_socket_t vesk_client_get_socket(const vesk_client_t *c)
{
    if (c == nullptr || (c->env && c->env->events)) {
        return KVO_SOCKET_INVALID;
    }
    return c->socket;
}

kvo_error_t vesk_client_process(vesk_client_t *c, kvo_utime_t *next_action_time)
{
    if (c == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (c->env && c->env->events) {
        return KVO_ERR_NOTSUPPORTED;
    }
    return zgcp2_client_process(c->transport, next_action_time);
}

kvo_error_t vesk_client_get_next_action_time(const vesk_client_t *c, kvo_utime_t *time)
{
    if (c == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    return zgcp2_client_get_next_action_time(c->transport, time);
}

// This getter and the next two return pointers into the client's own storage, not copies. Later
// events overwrite or zero the contents in place, so a caller that needs an old value to compare
// with must copy it.
const vesk_info_t *vesk_client_get_info(const vesk_client_t *c)
{
    return c && (c->valid & kValidInfo) ? &c->info : nullptr;
}

const vesk_options_t *vesk_client_get_options(const vesk_client_t *c)
{
    return c && (c->valid & kValidOptions) ? &c->options : nullptr;
}

const vesk_state_t *vesk_client_get_state(const vesk_client_t *c)
{
    return c && (c->valid & kValidState) ? &c->state_record : nullptr;
}

vesk_client_connection_state_t vesk_client_get_connection_state(const vesk_client_t *c)
{
    return c ? c->state : VESK_CLIENT_CONNECTION_STATE_INITIALISED;
}

// The record built by init, with its locked field kept current by update_state and reset. It is
// available whether or not the client is connected.
const vesk_process_t *vesk_client_get_process(const vesk_client_t *c)
{
    return c ? &c->hello : nullptr;
}

// Unlike the getters above, this gives writable storage owned by the client, which a caller can
// fill and point a request's config at.
vesk_config_t *vesk_client_get_scratch_config(vesk_client_t *c)
{
    return c ? &c->scratch : nullptr;
}

zgcp2_client_t *vesk_client_get_zgcp2_client(const vesk_client_t *c)
{
    return c ? c->transport : nullptr;
}

} // extern "C"
