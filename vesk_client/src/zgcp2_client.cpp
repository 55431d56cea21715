// zgcp2 client transport: slots, send gate, receive loop, keepalives in both drive modes.
#include "zgcp2_client.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "kvo_deadline.h"
#include "kvo_log.h"
#include "kvo_string.h"
#include "kvo_utime_math.h"

// One request slot. The back pointer lets the calls that take just a slot reach its client, and
// busy marks it as handed out, from zgcp2_client_request_alloc until zgcp2_client_request_free.
struct zgcp2_request {
    zgcp2_client_t *client;
    unsigned index;
    bool busy;
    zgcp2_message_t message;
};

// State shared by the owner's calls, the socket event and the two timer callbacks. No lock guards
// it, so all of them must run one at a time.
struct zgcp2_client {
    kvo_env_t *env = nullptr;
    bool event_driven = false;
    uint32_t flags = 0;
    bool connection_oriented = false;
    bool wait_for_disconnect_response = false;
    tarvo_instance_id_t client_id{};
    void *context = nullptr;
    zgcp2_client_event_fn *callback = nullptr;
    zgcp2_client_state_t state = ZGCP2_CLIENT_STATE_DISCONNECTED;
    // Passed to every zgcp2_message_init here. With values above 1 the client id is also written
    // into the head of each slot's message.
    unsigned head_type = 0;
    kvo_socket_t socket = KVO_SOCKET_INVALID;
    kvo_sockaddr_t destination{};
    // Number for the next message sent, shared by slot requests and keepalives. It wraps from
    // 0xffff to 0.
    uint16_t next_seqnum = 0;
    kvo_utime_t send_interval{};
    kvo_utime_t recv_timeout{};
    // The keepalive time-outs: loop timers when event driven, otherwise the due times (on the
    // client's clock) that its process call checks. The watch flags say which ones the event-driven
    // client keeps in force.
    kvo_deadline_t send_keepalive{};
    kvo_deadline_t recv_keepalive{};
    bool send_watch = false;
    bool recv_watch = false;
    kvo_utime_t next_action{};
    kvo_utime_t send_due{}; // due times on the client's clock, for the lateness checks
    kvo_utime_t recv_due{};
    zgcp2_message_t keepalive{};
    bool sleeping = false;
    // Count of slots with busy set. Alloc and free keep it in step with those marks, so a slot's
    // busy flag must not be changed elsewhere on its own.
    unsigned busy = 0;
    // zgcp2_client_request_alloc hands out addresses of these elements, so the vector must not
    // grow in place. zgcp2_client_set_request_count replaces it whole, and slot pointers obtained
    // before that must not be used again.
    std::vector<zgcp2_request> slots;
    // The one receive buffer. Messages given to the callback point into it and are overwritten by
    // the next receive, so the callback must copy what it wants to keep.
    zgcp2_message_t recv{};
    zgcp2_client_clock_fn *clock = nullptr;
};

namespace {

// Compared with whole seconds only: a receive timer 5.9 s late still counts as reliable, one 6.0 s
// late does not.
constexpr long kExcessiveDelaySeconds = 5;

bool is_zero(const kvo_utime_t &t)
{
    return kvo_utime_compare(t, KVO_UTIME_ZERO) == 0;
}

kvo_utime_t now(const zgcp2_client_t *c)
{
    kvo_utime_t t{};
    if (c->clock) {
        c->clock(&t);
    } else {
        kvo_utime_get_for_timing(&t);
    }
    return t;
}

// A polled client may be created without an env, so it is checked before use here and in loop_of.
kvo_log_t *log_of(const zgcp2_client_t *c)
{
    return c->env ? c->env->log : nullptr;
}

kvo_event_loop_t *loop_of(const zgcp2_client_t *c)
{
    return c->env ? c->env->events : nullptr;
}

// Calls the owner synchronously. The event lives on this stack frame, so it is valid only during
// the call, and the callback may have changed the client by the time this returns.
void notify(zgcp2_client_t *c, uint32_t flags, zgcp2_request_t *slot, const zgcp2_message_t *msg,
            kvo_error_t err)
{
    if (c->callback) {
        zgcp2_client_event_t ev{flags, slot, msg, err};
        c->callback(c, &ev);
    }
}

// Must run whenever the vector has new elements: until then their client pointer is null, and
// zgcp2_client_request_free and zgcp2_client_request_send follow it.
void init_slots(zgcp2_client_t *c)
{
    for (unsigned i = 0; i < c->slots.size(); ++i) {
        zgcp2_request &s = c->slots[i];
        s.client = c;
        s.index = i;
        s.busy = false;
        zgcp2_message_init(&s.message, c->head_type);
        if (c->head_type > 1) {
            zgcp2_head_set_client_id(&s.message, &c->client_id);
        }
    }
    c->busy = 0;
}

// Event driven: re-arms the one-shot receive time-out one time-out from now.
kvo_error_t arm_recv_timer(zgcp2_client_t *c)
{
    kvo_utime_t when = kvo_utime_add(now(c), c->recv_timeout);
    c->recv_due = when;
    c->recv_watch = true;
    return kvo_deadline_at(&c->recv_keepalive, &when);
}

// Clearing the watch flag also keeps zgcp2_client_set_sleeping from starting the timer again on
// waking.
void stop_recv_timer(zgcp2_client_t *c)
{
    kvo_deadline_stop(&c->recv_keepalive);
    c->recv_watch = false;
}

// Polled: the server was heard (or the wait starts) at t.
void heard_at(zgcp2_client_t *c, const kvo_utime_t &t)
{
    const kvo_utime_t due = kvo_utime_add(t, c->recv_timeout);
    kvo_deadline_at(&c->recv_keepalive, &due);
}

// Polled: something was sent at t.
void sent_at(zgcp2_client_t *c, const kvo_utime_t &t)
{
    const kvo_utime_t due = kvo_utime_add(t, c->send_interval);
    kvo_deadline_at(&c->send_keepalive, &due);
}

// Puts the receive time-out off by its full length, in whichever form the drive mode uses. Without
// the keepalive flag no time-out has been configured, so nothing is armed. A timer that can't be
// armed is only logged, as callers get no result.
void update_recv_keepalive(zgcp2_client_t *c)
{
    if (!(c->flags & ZGCP2_CLIENT_FLAG_KEEPALIVES)) {
        return;
    }
    if (!c->event_driven) {
        heard_at(c, now(c));
        return;
    }
    kvo_error_t e = arm_recv_timer(c);
    if (e != KVO_SUCCESS) {
        kvo_errbuf_t eb;
        kvo_log(log_of(c), KVO_LOGLEVEL_ERROR, "%s: error creating recv keepalive timer: %s\n", __func__,
                kvo_error_message(e, eb));
    }
}

// The state changes before the callback runs, so the owner already reads DISCONNECTED from inside
// it. Busy slots are not released here and remain the owner's to free.
void server_gone(zgcp2_client_t *c)
{
    kvo_log(log_of(c), KVO_LOGLEVEL_ERROR, "%s: server has disappeared, disconnecting!\n", __func__);
    c->state = ZGCP2_CLIENT_STATE_DISCONNECTED;
    notify(c, ZGCP2_CLIENT_EVENT_FLAG_STATE | ZGCP2_CLIENT_EVENT_FLAG_SERVER_GONE, nullptr, nullptr,
           KVO_ERR_TIMEDOUT);
}

// Runs when nothing has re-armed the timer for a whole receive time-out. It disconnects only if
// that silence means something: not while sleeping, and not when the callback itself comes far too
// late, since messages may then be waiting unread.
void recv_timer_fired(kvo_deadline_t *, void *user)
{
    auto *c = static_cast<zgcp2_client_t *>(user);
    kvo_log(log_of(c), KVO_LOGLEVEL_INFO, "%s: starting.\n", __func__);
    // Armed at 100 s with a 30 s time-out, recv_due is 130. Firing at 131 gives 1 s and a
    // disconnect, firing at 137 gives 7 s and a new wait until 167.
    kvo_utime_t late = kvo_utime_sub(now(c), c->recv_due);
    bool reschedule = false;
    if (c->sleeping) {
        kvo_log(log_of(c), KVO_LOGLEVEL_INFO,
                "%s: keepalive timer fired wile sleeping, rescheduling. Not disconnecting.\n", __func__);
        reschedule = true;
    } else if (late.tv_sec > kExcessiveDelaySeconds) {
        kvo_log(log_of(c), KVO_LOGLEVEL_INFO,
                "%s: keepalive timer was excessively delayed and therefore unreliable. Not disconnecting.\n",
                __func__);
        reschedule = true;
    }
    if (reschedule) {
        kvo_error_t e = arm_recv_timer(c);
        if (e == KVO_SUCCESS) {
            return;
        }
        kvo_errbuf_t eb;
        kvo_log(log_of(c), KVO_LOGLEVEL_ERROR, "%s: error resetting keepalive, disconnecting: %s\n", __func__,
                kvo_error_message(e, eb));
    }
    // Reached on a timely expiry, and also when re-arming failed, because without a timer a lost
    // server would go unnoticed.
    server_gone(c);
}

void send_timer_fired(kvo_deadline_t *, void *user)
{
    auto *c = static_cast<zgcp2_client_t *>(user);
    kvo_utime_t t = now(c);
    kvo_utime_t late = kvo_utime_sub(t, c->send_due);
    c->send_due = kvo_utime_add(t, c->send_interval); // the loop re-arms a recurring timer from now
    // With a 10 s interval due at 100, a call at 105 is 5 s late and still sends. A call at 111 is
    // 11 s late, so it is skipped and the next one is expected at 121. Exactly one interval late
    // still sends.
    if (kvo_utime_compare(late, c->send_interval) > 0) {
        kvo_log(log_of(c), KVO_LOGLEVEL_DEBUG,
                "%s: keepalive transmit interval expiry was excessively delayed:%ld.%06ld > %ld.%06ld. NOT "
                "firing.\n",
                __func__, static_cast<long>(late.tv_sec), static_cast<long>(late.tv_usec),
                static_cast<long>(c->send_interval.tv_sec), static_cast<long>(c->send_interval.tv_usec));
        return;
    }
    kvo_log(log_of(c), KVO_LOGLEVEL_DEBUG, "%s: keepalive interval has expired, sending keepalive!\n",
            __func__);
    // The result is not needed here: the timer recurs, so a failed keepalive is followed by
    // another attempt at the next expiry.
    zgcp2_client_send_message(c, &c->keepalive);
}

// Polled mode: time-out and keepalive bookkeeping while connected.
kvo_error_t check_keepalives(zgcp2_client_t *c)
{
    if (c->sleeping) {
        return KVO_SUCCESS;
    }
    kvo_utime_t t = now(c);
    // Overdue once the due time has passed, not at it.
    const kvo_utime_t *recv_deadline = kvo_deadline_due(&c->recv_keepalive);
    // The receive side is checked first, so no keepalive goes to a server just declared gone. That
    // loss is reported through the callback alone, while the caller gets KVO_SUCCESS.
    if (recv_deadline && kvo_utime_compare(*recv_deadline, t) < 0) {
        server_gone(c);
        return KVO_SUCCESS;
    }
    const kvo_utime_t *send_deadline = kvo_deadline_due(&c->send_keepalive);
    if (send_deadline && kvo_utime_compare(*send_deadline, t) < 0) {
        kvo_error_t e = zgcp2_client_send_message(c, &c->keepalive);
        // Logged after the send because zgcp2_client_send_message is what writes the sequence
        // number into the message.
        kvo_log(log_of(c), KVO_LOGLEVEL_INFO,
                "%s: keepalive interval has expired, sending keepalive (seqnum=0x%04x)!\n", __func__,
                zgcp2_head_seqnum(&c->keepalive));
        // Leaving before sent_at keeps the old due time, so the next process call finds the
        // keepalive still overdue and tries again.
        if (e != KVO_SUCCESS) {
            return e;
        }
        sent_at(c, t);
    }
    // Cleared first so that a time from the previous round can't carry over into the two calls
    // below.
    c->next_action = KVO_UTIME_ZERO;
    kvo_deadline_lower(&c->recv_keepalive, &c->next_action);
    kvo_deadline_lower(&c->send_keepalive, &c->next_action);
    return KVO_SUCCESS;
}

// Send gate for requests sent through a slot.
kvo_error_t check_send(const zgcp2_client_t *c, uint16_t opcode)
{
    // Without a connection the state plays no part: connect and disconnect are refused and every
    // other opcode passes.
    if (!c->connection_oriented) {
        return opcode == ZGCP2_OPCODE_CONNECT || opcode == ZGCP2_OPCODE_DISCONNECT ? KVO_ERR_INVALIDPARAMETER
                                                                                   : KVO_SUCCESS;
    }
    // While connecting or disconnecting only a disconnect passes, so a second connect is refused
    // but a pending one can be abandoned. Keepalives don't come through here, as they go straight
    // to zgcp2_client_send_message.
    switch (c->state) {
    case ZGCP2_CLIENT_STATE_DISCONNECTED:
        return opcode == ZGCP2_OPCODE_CONNECT ? KVO_SUCCESS : KVO_ERR_INVALIDSTATE;
    case ZGCP2_CLIENT_STATE_CONNECTING:
    case ZGCP2_CLIENT_STATE_DISCONNECTING:
        return opcode == ZGCP2_OPCODE_DISCONNECT ? KVO_SUCCESS : KVO_ERR_INVALIDSTATE;
    case ZGCP2_CLIENT_STATE_CONNECTED:
        return opcode != ZGCP2_OPCODE_CONNECT ? KVO_SUCCESS : KVO_ERR_INVALIDSTATE;
    }
    return KVO_ERR_INVALIDSTATE;
}

// Finishes the slot whose sequence number matched. The opcode that drives the state change is read
// from the response, not from the request kept in the slot.
void complete_request(zgcp2_client_t *c, zgcp2_request_t *slot, const zgcp2_message_t *response)
{
    uint16_t opcode = zgcp2_head_opcode(response);
    uint16_t status = zgcp2_head_status(response);
    uint32_t flags = ZGCP2_CLIENT_EVENT_FLAG_REQUEST_DONE;
    if (opcode == ZGCP2_OPCODE_CONNECT) {
        // Only a client still connecting changes state. If the owner has meanwhile sent a
        // disconnect, a late connect response is reported as a finished request but can't bring
        // the connection back.
        if (c->state == ZGCP2_CLIENT_STATE_CONNECTING) {
            c->state = status == ZGCP2_STATUS_RESPONSE ? ZGCP2_CLIENT_STATE_CONNECTED
                                                       : ZGCP2_CLIENT_STATE_DISCONNECTED;
            flags |= ZGCP2_CLIENT_EVENT_FLAG_STATE;
        }
    } else if (opcode == ZGCP2_OPCODE_DISCONNECT) {
        if (c->state != ZGCP2_CLIENT_STATE_DISCONNECTED) {
            c->state = ZGCP2_CLIENT_STATE_DISCONNECTED;
            flags |= ZGCP2_CLIENT_EVENT_FLAG_STATE;
        }
    } else if (c->connection_oriented && c->state != ZGCP2_CLIENT_STATE_CONNECTED) {
        return; // dropped; the owner frees the slot when it resets
    }
    // Freed before the callback so that the owner can allocate it again from inside, which a
    // client with a single slot needs in order to chain requests. The slot in the event is
    // therefore no longer busy.
    zgcp2_client_request_free(slot);
    notify(c, flags, slot, response, KVO_SUCCESS);
}

// Works on c->recv, which zgcp2_client_process has just filled. The order matters: size checks,
// then keepalive bookkeeping, then events, then matching by sequence number.
void handle_datagram(zgcp2_client_t *c, size_t len)
{
    zgcp2_message_t *m = &c->recv;
    // Must come before any head field is read, or stale bytes from an earlier message would be
    // taken for this one's head.
    if (len < m->head_size) {
        kvo_log(log_of(c), KVO_LOGLEVEL_WARNING, "%s: message too small (%u < %u)\n", __func__,
                static_cast<unsigned>(len), static_cast<unsigned>(m->head_size));
        return;
    }
    // The size stated in the head must match exactly, so both truncated messages and those with
    // trailing bytes are dropped.
    if (zgcp2_head_size(m) != len) {
        kvo_log(log_of(c), KVO_LOGLEVEL_WARNING, "%s: invalid size in message (msg=%u, recved=%u)\n",
                __func__, static_cast<unsigned>(zgcp2_head_size(m)), static_cast<unsigned>(len));
        return;
    }
    uint16_t status = zgcp2_head_status(m);
    // Any well-formed message counts as a sign of life, even one that matches no request.
    // NOT_CONNECTED is the exception: a server that no longer knows this client must not keep the
    // connection looking alive.
    if ((c->flags & ZGCP2_CLIENT_FLAG_KEEPALIVES) && status != ZGCP2_STATUS_NOT_CONNECTED) {
        kvo_log(log_of(c), KVO_LOGLEVEL_DEBUG, "%s: Got a server message, updating keepalives...\n",
                __func__);
        update_recv_keepalive(c);
    }
    if (status == ZGCP2_STATUS_EVENT) {
        if (c->state == ZGCP2_CLIENT_STATE_CONNECTED) {
            notify(c, ZGCP2_CLIENT_EVENT_FLAG_EVENT, nullptr, m, KVO_SUCCESS);
        }
        return;
    }
    uint16_t seqnum = zgcp2_head_seqnum(m);
    for (zgcp2_request &s : c->slots) {
        // The busy test is needed because a freed slot keeps its old message, and with it an old
        // sequence number that could match.
        if (s.busy && zgcp2_head_seqnum(&s.message) == seqnum) {
            complete_request(c, &s, m);
            return;
        }
    }
    // Only the latest keepalive can match, since one message is reused for all. If number 7 is
    // answered after 8 has gone out, the reply is logged as unmatched, but it has already renewed
    // the receive time-out above.
    if ((c->flags & ZGCP2_CLIENT_FLAG_KEEPALIVES) && zgcp2_head_seqnum(&c->keepalive) == seqnum) {
        kvo_log(log_of(c), KVO_LOGLEVEL_VERBOSE, "%s: Got a keepalive response\n", __func__);
    } else {
        kvo_log(log_of(c), KVO_LOGLEVEL_INFO,
                "%s: No active request for non-event message with seqnum 0x%04x: ignoring message\n",
                __func__, seqnum);
    }
}

} // namespace

extern "C" {

// Returns null on any failure, after releasing what was set up so far. The env is kept by pointer,
// not copied, so it must outlive the client.
zgcp2_client_t *zgcp2_client_new(kvo_env_t *env, bool event_driven, unsigned head_type, bool with_request)
{
    if (event_driven && (env == nullptr || env->events == nullptr)) {
        return nullptr;
    }
    auto *c = new (std::nothrow) zgcp2_client_t;
    if (c == nullptr) {
        return nullptr;
    }
    c->env = env;
    c->event_driven = event_driven;
    c->head_type = head_type;
    // A polled client passes no loop, so its deadlines only hold times for check_keepalives to
    // compare.
    kvo_event_loop_t *loop = event_driven ? env->events : nullptr;
    if (kvo_deadline_init(&c->send_keepalive, loop, send_timer_fired, c) != KVO_SUCCESS ||
        kvo_deadline_init(&c->recv_keepalive, loop, recv_timer_fired, c) != KVO_SUCCESS) {
        kvo_deadline_uninit(&c->send_keepalive);
        delete c;
        return nullptr;
    }
    zgcp2_message_init(&c->recv, head_type);
    zgcp2_message_init(&c->keepalive, head_type);
    // The allocation failure is caught here because callers use a C interface and expect null, not
    // an exception.
    try {
        // With no slots, zgcp2_client_request_alloc returns KVO_ERR_NOTFOUND until
        // zgcp2_client_set_request_count adds some.
        c->slots.resize(with_request ? 1 : 0);
    } catch (const std::bad_alloc &) {
        kvo_deadline_uninit(&c->send_keepalive);
        kvo_deadline_uninit(&c->recv_keepalive);
        delete c;
        return nullptr;
    }
    init_slots(c);
    return c;
}

// Allowed only while disconnected. A count of 0 is raised to 1, and asking for the current count
// leaves the slots, including their busy marks, as they are.
kvo_error_t zgcp2_client_set_request_count(zgcp2_client_t *c, unsigned count)
{
    if (c == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (c->state != ZGCP2_CLIENT_STATE_DISCONNECTED) {
        return KVO_ERR_INVALIDSTATE;
    }
    if (count == 0) {
        count = 1;
    }
    if (count == c->slots.size()) {
        return KVO_SUCCESS;
    }
    try {
        // Built aside and then swapped in, so running out of memory leaves the old slots intact.
        std::vector<zgcp2_request> fresh(count);
        c->slots.swap(fresh);
    } catch (const std::bad_alloc &) {
        return KVO_ERR_NOMEMORY;
    }
    init_slots(c);
    return KVO_SUCCESS;
}

kvo_error_t zgcp2_client_initialise(zgcp2_client_t *c, const tarvo_instance_id_t *client_id,
                                    kvo_socket_t socket, bool connection_oriented,
                                    bool wait_for_disconnect_response, const kvo_sockaddr_t *destination)
{
    if (c == nullptr || !kvo_socket_is_valid(socket)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Without an id from the caller, the socket's local port serves as process_id and the rest
    // stays zero. If the local name can't be read, the whole id is zero.
    if (client_id) {
        c->client_id = *client_id;
    } else {
        kvo_sockaddr_t local{};
        c->client_id = tarvo_instance_id_t{};
        if (kvo_socket_get_name(socket, &local) == KVO_SUCCESS) {
            c->client_id.process_id = kvo_sockaddr_port(&local);
        }
    }
    c->socket = socket;
    c->connection_oriented = connection_oriented;
    c->wait_for_disconnect_response = wait_for_disconnect_response;
    // The flag selects the socket calls used later: sendto and recvfrom with an address check when
    // set, plain send and recv otherwise, which need a socket that is already connected.
    if (destination) {
        c->destination = *destination;
        c->flags |= ZGCP2_CLIENT_FLAG_EXPLICIT_DESTINATION;
    } else {
        c->destination = kvo_sockaddr_t{};
        c->flags &= ~ZGCP2_CLIENT_FLAG_EXPLICIT_DESTINATION;
    }
    // The slots were prepared with whatever id the client had before, so each message is stamped
    // again.
    if (c->head_type > 1) {
        for (zgcp2_request &s : c->slots) {
            zgcp2_head_set_client_id(&s.message, &c->client_id);
        }
        zgcp2_head_set_client_id(&c->keepalive, &c->client_id);
    }
    if (c->event_driven) {
        kvo_error_t e =
            kvo_event_loop_socket_update(loop_of(c), socket, KVO_SOCKET_EVENT_TYPE_READ,
                                         zgcp2_client_socket_event, c, KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST);
        if (e != KVO_SUCCESS) {
            return e;
        }
    }
    char idtext[TARVO_INSTANCE_ID_BUF_LENGTH];
    kvo_log(log_of(c), KVO_LOGLEVEL_DEBUG, "%s: Client id is now %s\n", __func__,
            tarvo_instance_id_to_string(&c->client_id, idtext));
    return KVO_SUCCESS;
}

// Can be called before or after zgcp2_client_initialise as far as the id is concerned: the current
// id is copied here, and initialise stamps the keepalive again for head types above 1.
kvo_error_t zgcp2_client_set_keepalives(zgcp2_client_t *c, uint16_t version, const kvo_utime_t *send_interval,
                                        const kvo_utime_t *recv_timeout)
{
    if (c == nullptr || version == 0 || send_interval == nullptr || recv_timeout == nullptr ||
        (send_interval->tv_sec <= 0 && send_interval->tv_usec <= 0)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    c->flags |= ZGCP2_CLIENT_FLAG_KEEPALIVES;
    c->send_interval = *send_interval;
    c->recv_timeout = *recv_timeout;
    zgcp2_message_init(&c->keepalive, c->head_type);
    zgcp2_head_init_request(&c->keepalive, version, ZGCP2_OPCODE_NULL);
    zgcp2_head_set_client_id(&c->keepalive, &c->client_id);
    kvo_utime_t t = now(c);
    if (!c->event_driven) {
        sent_at(c, t);
        heard_at(c, t);
        return KVO_SUCCESS;
    }
    // The first keepalive is due one interval from now, not at once. send_due repeats the timer's
    // time so that send_timer_fired can measure lateness.
    kvo_utime_t first = kvo_utime_add(t, c->send_interval);
    c->send_due = first;
    kvo_error_t e = kvo_deadline_every(&c->send_keepalive, &first, &c->send_interval);
    if (e != KVO_SUCCESS) {
        return e;
    }
    // Set only once the timer is running, as zgcp2_client_request_send restarts the timer just
    // when this flag is set.
    c->send_watch = true;
    return arm_recv_timer(c);
}

void zgcp2_client_set_sleeping(zgcp2_client_t *c, bool sleeping)
{
    if (c == nullptr || c->sleeping == sleeping) {
        return;
    }
    c->sleeping = sleeping;
    kvo_log(log_of(c), KVO_LOGLEVEL_INFO, "%s: client is now %s\n", __func__,
            sleeping ? "sleeping" : "awake");
    // Only waking restarts the wait, so time spent asleep isn't held against the server. With a 30
    // s time-out, last heard at 100 and awake at 500, the due time becomes 530 instead of the long
    // past 130.
    if (sleeping || is_zero(c->recv_timeout)) {
        return;
    }
    if (!c->event_driven) {
        heard_at(c, now(c));
    }
    if (c->event_driven && c->recv_watch) {
        kvo_error_t e = arm_recv_timer(c);
        if (e == KVO_SUCCESS) {
            kvo_log(log_of(c), KVO_LOGLEVEL_INFO, "%s: pushed recv timer out!\n", __func__);
        } else {
            kvo_log(log_of(c), KVO_LOGLEVEL_ERROR, "%s: error pushing recv timer: 0x%04x!\n", __func__, e);
        }
    } else {
        kvo_log(log_of(c), KVO_LOGLEVEL_DEBUG, "%s: didn't push recv timer (no events or no timer)!\n",
                __func__);
    }
}

// Detaches the client from the loop and the socket, and may be called repeatedly. The socket is
// not closed and stays the caller's to close. State, slots and callback are kept.
void zgcp2_client_deinitialise(zgcp2_client_t *c)
{
    if (c == nullptr) {
        return;
    }
    if (c->event_driven) {
        // Must happen while c->socket still holds the handle, since that is how the loop is told
        // which registration to drop.
        if (kvo_socket_is_valid(c->socket)) {
            kvo_event_loop_socket_update(loop_of(c), c->socket, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                         KVO_EVENT_LOOP_UPDATE_DONT_CARE);
        }
        kvo_deadline_stop(&c->send_keepalive);
        c->send_watch = false;
        stop_recv_timer(c);
    }
    c->socket = KVO_SOCKET_INVALID;
    c->next_seqnum = 0;
}

// Loop registrations go first, so nothing can call back with a freed client. Don't call this from
// the event callback: zgcp2_client_process reads c->socket after the callback returns.
void zgcp2_client_delete(zgcp2_client_t *c)
{
    if (c == nullptr) {
        return;
    }
    zgcp2_client_deinitialise(c);
    kvo_deadline_uninit(&c->send_keepalive);
    kvo_deadline_uninit(&c->recv_keepalive);
    delete c;
}

// Due times already stored are not converted, so choose the clock before setting keepalives. Null
// goes back to the default timing clock.
void zgcp2_client_set_clock(zgcp2_client_t *c, zgcp2_client_clock_fn *clock)
{
    if (c) {
        c->clock = clock;
    }
}

zgcp2_client_state_t zgcp2_client_get_state(const zgcp2_client_t *c)
{
    return c ? c->state : ZGCP2_CLIENT_STATE_DISCONNECTED;
}

void *zgcp2_client_get_context(const zgcp2_client_t *c)
{
    return c ? c->context : nullptr;
}

void zgcp2_client_set_context(zgcp2_client_t *c, void *context)
{
    if (c) {
        c->context = context;
    }
}

zgcp2_client_event_fn *zgcp2_client_get_callback(const zgcp2_client_t *c)
{
    return c ? c->callback : nullptr;
}

void zgcp2_client_set_callback(zgcp2_client_t *c, zgcp2_client_event_fn *fn)
{
    if (c) {
        c->callback = fn;
    }
}

unsigned zgcp2_client_get_request_count(const zgcp2_client_t *c)
{
    return c ? static_cast<unsigned>(c->slots.size()) : 0;
}

unsigned zgcp2_client_get_busy_count(const zgcp2_client_t *c)
{
    return c ? c->busy : 0;
}

bool zgcp2_client_is_sleeping(const zgcp2_client_t *c)
{
    return c && c->sleeping;
}

kvo_env_t *zgcp2_client_get_env(const zgcp2_client_t *c)
{
    return c ? c->env : nullptr;
}

// Hands out the first free slot. KVO_ERR_NOBUFS means all are busy for now, KVO_ERR_NOTFOUND that
// there are none at all. The message still holds its previous content until the caller fills it.
kvo_error_t zgcp2_client_request_alloc(zgcp2_client_t *c, zgcp2_request_t **slot)
{
    if (c == nullptr || slot == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (c->slots.empty()) {
        return KVO_ERR_NOTFOUND;
    }
    for (zgcp2_request &s : c->slots) {
        if (!s.busy) {
            s.busy = true;
            ++c->busy;
            *slot = &s;
            return KVO_SUCCESS;
        }
    }
    return KVO_ERR_NOBUFS;
}

// Ignoring a slot that isn't busy keeps a second free from lowering the count twice.
void zgcp2_client_request_free(zgcp2_request_t *slot)
{
    if (slot && slot->busy) {
        slot->busy = false;
        --slot->client->busy;
    }
}

zgcp2_request_t *zgcp2_client_request_at_index(zgcp2_client_t *c, unsigned index)
{
    return c && index < c->slots.size() ? &c->slots[index] : nullptr;
}

unsigned zgcp2_client_request_index(const zgcp2_request_t *slot)
{
    return slot ? slot->index : 0;
}

zgcp2_message_t *zgcp2_client_request_message(zgcp2_request_t *slot)
{
    return slot ? &slot->message : nullptr;
}

// Sends without the state gate and without touching slots, which is how keepalives go out. It
// writes the sequence number into the caller's message, where handle_datagram later compares it.
kvo_error_t zgcp2_client_send_message(zgcp2_client_t *c, zgcp2_message_t *m)
{
    if (c == nullptr || m == nullptr || m->head_size == 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // The number is used up even if the size check or the send then fails, so gaps in the sequence
    // are normal.
    zgcp2_head_set_seqnum(m, c->next_seqnum++);
    size_t len = zgcp2_head_size(m);
    // The size comes from the message head, so it is bounded before it decides how many bytes are
    // read from the buffer.
    if (len < m->head_size || len > ZGCP2_MESSAGE_BUFFER_SIZE) {
        return KVO_ERR_INVALIDDATA;
    }
    kvo_log(log_of(c), KVO_LOGLEVEL_DEBUG, "%s: sending message (seqnum=0x%04x, opcode=0x%04x len=0x%04zx)\n",
            __func__, zgcp2_head_seqnum(m), zgcp2_head_opcode(m), len);
    if (c->flags & ZGCP2_CLIENT_FLAG_EXPLICIT_DESTINATION) {
        return kvo_socket_sendto(c->socket, m->buffer, &len, &c->destination);
    }
    return kvo_socket_send(c->socket, m->buffer, &len);
}

// Who holds the slot afterwards depends on the result. A refusal by check_send frees it, a failed
// send leaves it busy for the caller to retry or free, and a successful send keeps it busy until
// the response, except for a disconnect that isn't waited for.
kvo_error_t zgcp2_client_request_send(zgcp2_request_t *slot)
{
    if (slot == nullptr || !slot->busy) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    zgcp2_client_t *c = slot->client;
    uint16_t opcode = zgcp2_head_opcode(&slot->message);
    kvo_error_t e = check_send(c, opcode);
    if (e != KVO_SUCCESS) {
        zgcp2_client_request_free(slot);
        return e;
    }
    e = zgcp2_client_send_message(c, &slot->message);
    if (e != KVO_SUCCESS) {
        // A refused or reset connection means there is nobody left to disconnect from, so the
        // request counts as done and the caller gets success.
        if ((e == KVO_ERR_CONNREFUSED || e == KVO_ERR_CONNRESET) && opcode == ZGCP2_OPCODE_DISCONNECT) {
            c->state = ZGCP2_CLIENT_STATE_DISCONNECTED;
            zgcp2_client_request_free(slot);
            notify(c, ZGCP2_CLIENT_EVENT_FLAG_STATE, nullptr, nullptr, KVO_SUCCESS);
            return KVO_SUCCESS;
        }
        return e;
    }
    if (opcode == ZGCP2_OPCODE_CONNECT) {
        c->state = ZGCP2_CLIENT_STATE_CONNECTING;
        notify(c, ZGCP2_CLIENT_EVENT_FLAG_STATE, slot, nullptr, KVO_SUCCESS);
        // Starts the time-out with the connect itself. When event driven, an unanswered connect
        // thus ends in server_gone, whereas a polled client checks its due times only once
        // connected.
        update_recv_keepalive(c);
    } else if (opcode == ZGCP2_OPCODE_DISCONNECT) {
        // When waiting, complete_request frees the slot and reaches DISCONNECTED. Otherwise both
        // happen now, and a response that still arrives finds no busy slot.
        if (c->wait_for_disconnect_response) {
            c->state = ZGCP2_CLIENT_STATE_DISCONNECTING;
        } else {
            zgcp2_client_request_free(slot);
            c->state = ZGCP2_CLIENT_STATE_DISCONNECTED;
        }
        notify(c, ZGCP2_CLIENT_EVENT_FLAG_STATE, slot, nullptr, KVO_SUCCESS);
        if (c->event_driven) {
            // Left running, the time-out would later report a lost server after a disconnect the
            // owner asked for.
            stop_recv_timer(c);
        }
    }
    // A request is traffic too, so the next keepalive moves a full interval away. With a 10 s
    // interval and the last send at 100, a request at 107 moves it from 110 to 117.
    if (c->flags & ZGCP2_CLIENT_FLAG_KEEPALIVES) {
        if (c->event_driven && c->send_watch) {
            kvo_utime_t first = kvo_utime_add(now(c), c->send_interval);
            c->send_due = first;
            kvo_deadline_every(&c->send_keepalive, &first, &c->send_interval);
        } else if (!c->event_driven) {
            sent_at(c, now(c));
        }
    }
    return KVO_SUCCESS;
}

// Reads until the socket has nothing more, so one call handles the whole backlog. next_action_time
// is written only when the loop ends that way, not on errors.
kvo_error_t zgcp2_client_process(zgcp2_client_t *c, kvo_utime_t *next_action_time)
{
    if (c == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    kvo_log(log_of(c), KVO_LOGLEVEL_VERBOSE, "%s: starting\n", __func__);
    if (!kvo_socket_is_valid(c->socket)) {
        return KVO_ERR_INVALIDSTATE;
    }
    // The owner may deinitialise from its callback: stop reading then.
    while (kvo_socket_is_valid(c->socket)) {
        size_t len = sizeof c->recv.buffer;
        kvo_sockaddr_t from{};
        bool explicit_dest = c->flags & ZGCP2_CLIENT_FLAG_EXPLICIT_DESTINATION;
        kvo_error_t e = explicit_dest ? kvo_socket_recvfrom(c->socket, c->recv.buffer, &len, &from)
                                      : kvo_socket_recv(c->socket, c->recv.buffer, &len);
        // The normal end of the loop, not a failure. Due times are checked only here, after
        // waiting messages have been read and have renewed the receive time-out.
        if (e == KVO_ERR_TIMEDOUT) {
            kvo_log(log_of(c), KVO_LOGLEVEL_VERBOSE, "%s: timed out\n", __func__);
            if (next_action_time) {
                *next_action_time = KVO_UTIME_ZERO;
            }
            if (!c->event_driven && (c->flags & ZGCP2_CLIENT_FLAG_KEEPALIVES) &&
                c->state == ZGCP2_CLIENT_STATE_CONNECTED) {
                e = check_keepalives(c);
                if (e != KVO_SUCCESS) {
                    return e;
                }
                if (next_action_time) {
                    *next_action_time = c->next_action;
                }
            }
            return KVO_SUCCESS;
        }
        // Unlike other receive errors, which leave the state alone, a reset ends the connection at
        // once and tells the owner.
        if (e == KVO_ERR_CONNRESET) {
            kvo_log(log_of(c), KVO_LOGLEVEL_ERROR, "%s: error recving (CONNRESET): disconnecting\n",
                    __func__);
            c->state = ZGCP2_CLIENT_STATE_DISCONNECTED;
            notify(c, ZGCP2_CLIENT_EVENT_FLAG_STATE, nullptr, nullptr, KVO_ERR_CONNRESET);
            return KVO_ERR_CONNRESET;
        }
        if (e != KVO_SUCCESS) {
            kvo_errbuf_t eb;
            kvo_log(log_of(c), KVO_LOGLEVEL_ERROR, "%s: error recving: %s\n", __func__,
                    kvo_error_message(e, eb));
            return e;
        }
        char src[64] = "";
        if (explicit_dest) {
            kvo_sockaddr_to_string(&from, src, sizeof src);
        }
        kvo_log(log_of(c), KVO_LOGLEVEL_VERBOSE, "%s: read a message (size=%u source=%s\n", __func__,
                static_cast<unsigned>(len), src);
        // Done before handle_datagram so that a message from another address can neither renew the
        // receive time-out nor complete a request.
        if (explicit_dest && !kvo_sockaddr_equal(&from, &c->destination)) {
            char server[64];
            kvo_log(log_of(c), KVO_LOGLEVEL_WARNING, "%s: not from server (server=%s address=%s)\n", __func__,
                    kvo_sockaddr_to_string(&c->destination, server, sizeof server), src);
            continue;
        }
        handle_datagram(c, len);
    }
    return KVO_SUCCESS;
}

// No next action time is asked for because loop timers drive the keepalives in this mode. The
// result is dropped, so the owner learns of a reset from the callback and of other receive errors
// only from the log.
void zgcp2_client_socket_event(kvo_event_cause_t cause, kvo_socket_t, kvo_socket_event_type_t, void *user)
{
    if (cause == KVO_EVENT_CAUSE_FIRED && user != nullptr) {
        zgcp2_client_process(static_cast<zgcp2_client_t *>(user), nullptr);
    }
}

// Returns the time worked out by the last full check_keepalives pass and computes nothing new.
// Zero means there is no time to wait for, as when loop timers do the work.
kvo_error_t zgcp2_client_get_next_action_time(const zgcp2_client_t *c, kvo_utime_t *time)
{
    if (c == nullptr || time == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *time = !c->event_driven && (c->flags & ZGCP2_CLIENT_FLAG_KEEPALIVES) ? c->next_action : KVO_UTIME_ZERO;
    return KVO_SUCCESS;
}

} // extern "C"
