/* The conmon client's domain path: control messages to devices by name, monitoring messages,
 * registrations and subscriptions as device-protocol messages through the domain manager, and
 * what the manager sends back. Device names are resolved with a domain lookup client; control
 * messages wait in a queue while their device is being resolved.
 *
 * Handles: a request takes a DOMAIN handle only when the caller gave a callback or asked for a
 * request id. Handles that wait for an answer are released without a callback when the domain
 * changes or the manager connection drops, since no answer can come any more. Completions are
 * collected first and reported after the queue walk, so a callback may send, cancel or queue. */
#include "conmon_client_private.h"

#include "kvo_byteorder.h"
#include "kvo_log.h"
#include "kvo_utime_math.h"
#include "tarvo_names.h"
#include "zapi_domain_lookup.h"
#include "zdp_domain.h"
#include "zdp_domain_conmon.h"
#include "zdp_packet.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <new>
#include <vector>

namespace {

// Seconds and microseconds. This is how long a queued control message waits for its device name
// when the caller gives no timeout or a zero one.
constexpr kvo_utime_t kDefaultLookupTimeout{2, 0};
constexpr kvo_utime_t kSetDomainIdTimeout{2, 0};
// Sent with each subscribe request as its max_subscriptions value; nothing in the domain code
// counts against it.
constexpr uint16_t kMaxSubscriptions = 96;
/* Largest conmon message accepted from the manager: one UDP datagram's worth. */
constexpr uint16_t kMaxInboundMessage = 1472;

// Strictly earlier: equal times give false, so a message whose deadline is exactly the current
// time is not yet expired in run_pass.
bool before(const kvo_utime_t &a, const kvo_utime_t &b)
{
    return kvo_utime_compare(a, b) < 0;
}

// Deadlines use the monotonic clock, so a change of the wall clock neither expires queued messages
// early nor keeps them longer.
kvo_utime_t now()
{
    kvo_utime_t t{};
    kvo_utime_get_monotonic(&t);
    return t;
}

// Maps the status of an answer to the error the request's callback receives. A status not listed
// becomes KVO_ERR_FAULT, so an unknown failure cannot pass for success.
kvo_error_t response_status_to_error(uint16_t status)
{
    switch (status) {
    case ZDP_STATUS_NOERROR:
        return KVO_SUCCESS;
    case ZDP_STATUS_ERROR_UNSUPPORTED_OPCODE:
        return KVO_ERR_NOTSUPPORTED;
    case ZDP_STATUS_ERROR_UNSUPPORTED_VERSION:
        return KVO_ERR_VERSION;
    case ZDP_STATUS_ERROR_INVALID_FORMAT:
    case ZDP_STATUS_ERROR_INVALID_DATA:
        return KVO_ERR_INVALIDDATA;
    case ZDP_STATUS_ERROR_PERMISSION_DENIED:
        return KVO_ERR_POLICY;
    default:
        return KVO_ERR_FAULT;
    }
}

// The status counts only when the manager reported an error; any other reason means the device was
// not found. The mapping differs from response_status_to_error: an unsupported opcode gives
// KVO_ERR_INVALIDPARAMETER here but KVO_ERR_NOTSUPPORTED there.
kvo_error_t lookup_close_to_error(zapi_domain_lookup_close_reason_t reason, zdp_status_t status)
{
    if (reason != DOMAIN_LOOKUP_CLOSE_REASON__ZDM_ERROR)
        return KVO_ERR_NOTFOUND;
    switch (status) {
    case ZDP_STATUS_ERROR_UNSUPPORTED_OPCODE:
    case ZDP_STATUS_ERROR_UNSUPPORTED_VERSION:
        return KVO_ERR_INVALIDPARAMETER;
    case ZDP_STATUS_ERROR_INVALID_FORMAT:
        return KVO_ERR_SYSTEM;
    case ZDP_STATUS_ERROR_INVALID_DATA:
        return KVO_ERR_INVALIDDATA;
    case ZDP_STATUS_ERROR_PERMISSION_DENIED:
        return KVO_ERR_POLICY;
    default:
        return KVO_ERR_SYSTEM;
    }
}

// The ad hoc domain is the id whose bytes are all 0xFF; one differing byte makes it an ordinary
// domain.
bool is_adhoc(const tarvo_domain_uuid_t &u)
{
    return std::all_of(std::begin(u.data), std::end(u.data), [](uint8_t b) { return b == 0xFF; });
}

} // namespace

// One device name being resolved or already resolved, shared by the messages queued for it. Its
// address serves as the callback context of the lookup client and is held by queued messages, so
// it must not move; a std::list keeps it fixed.
struct ccd_lookup_t {
    conmon_client_domain_t *domain;
    tarvo_name_t name;
    zdp_domain_routing_address_t routing_id; /* route id 0: not resolved yet */
    uint32_t lookup_id;                      /* 0: not registered */
};

// A message waiting for its device's route. The lookup must outlive it, so code that erases a
// lookup first takes the lookup's messages out of the queue. The handle belongs to the client's
// handle table and is not freed with the entry.
struct ccd_control_message_t {
    ccd_lookup_t *lookup;
    conmon_message_t message;
    cc_req_handle_t *handle; /* null when the caller wanted no report */
    kvo_utime_t timeout_time;
};

/* A completion to report once the walk that found it is over. */
struct ccd_completion_t {
    cc_req_handle_t *handle;
    // The handle's generation when the completion was collected. A different value at report time
    // means the slot has since been released and taken by another request.
    uint32_t generation;
    kvo_error_t result;
};

// State of the domain path for one client. Lookups hold the routes, control_messages holds what
// cannot be sent yet, and run_pass empties the queue, started by the timer for deadlines or by the
// postproc event when a route arrives. Env and client are borrowed.
struct conmon_client_domain {
    kvo_env_t *env = nullptr;
    conmon_client_t *client = nullptr;
    zapi_domain_lookup_t *domain_lookup = nullptr;
    std::list<ccd_lookup_t> lookups;
    std::list<ccd_control_message_t> control_messages;
    kvo_timer_event_t *control_messages_timer = nullptr;
    kvo_postproc_event_id_t control_messages_postproc_id = 0;
    struct {
        kvo_timer_event_t *timer = nullptr;
        uint16_t zdp_request_id = 0;
    } set_domain_id;
    uint16_t zdp_request_id_counter = 0;
    uint16_t conmon_seqnum_counter = 0;

    kvo_log_t *log() const { return env ? env->log : nullptr; }
    zapi_component_t *component() const { return client->component.component; }
    // May be null; build checks for this and returns KVO_ERR_NOTCONN before anything is started.
    zapi_zdp_component_t *endpoint() const { return zapi_component_get_zdp_component(component()); }

    uint16_t next_zdp_request_id()
    {
        // Counts 1 to 65535 and then starts again at 1: 65534 gives 65535, and 65535 % 65535 + 1
        // gives 1. Zero is left out because it marks a handle whose message is still queued.
        zdp_request_id_counter = uint16_t(zdp_request_id_counter % 0xFFFFu + 1u);
        return zdp_request_id_counter;
    }
    uint16_t next_conmon_seqnum()
    {
        // Same wrap as the request ids but a separate counter, since one numbers conmon messages
        // and the other protocol requests.
        conmon_seqnum_counter = uint16_t(conmon_seqnum_counter % 0xFFFFu + 1u);
        return conmon_seqnum_counter;
    }

    // Builds the head in wire order in a byte buffer and copies it over the struct, so the host's
    // byte order does not matter. Each call uses up one sequence number.
    void write_head(conmon_message_head_t *head, uint16_t message_class, const conmon_vendor_id_t *vendor_id,
                    uint16_t body_size)
    {
        uint8_t raw[CONMON_MESSAGE_HEAD_SIZE] = {};
        kvo_store_be16(raw, message_class);
        // The size field counts the head as well as the body; deliver relies on the same meaning
        // for incoming messages.
        kvo_store_be16(raw + 2, uint16_t(body_size + CONMON_MESSAGE_HEAD_SIZE));
        kvo_store_be16(raw + 4, next_conmon_seqnum());
        // Until the local connection is up, the sender's process and device id in bytes 6 to 15
        // stay zero.
        if (conmon_client_local_get_state(client->local) == CONMON_CLIENT_CONNECTED) {
            kvo_store_be16(raw + 6, client->instance_id.process_id);
            std::memcpy(raw + 8, &client->instance_id.device_id, 8);
        }
        if (vendor_id)
            std::memcpy(raw + 16, vendor_id->data, 8);
        std::memcpy(head, raw, sizeof raw);
    }

    /* Takes a handle when the caller wants a report; sends the started packet. */
    kvo_error_t send_packet(conmon_client_response_fn *result_fn, conmon_client_request_id_t *request_id,
                            zdp_packet_write_info_t *packet, uint16_t zdp_request_id)
    {
        cc_req_handle_t *handle = nullptr;
        if (result_fn || request_id) {
            // The handle is taken before sending, so running out of handles means nothing goes
            // out. The packet built by the caller is still started at that point and has to be
            // discarded.
            handle = conmon_client_acquire_domain_handle(client);
            if (!handle) {
                zapi_zdp_component__discard_packet(endpoint());
                return KVO_ERR_NOBUFS;
            }
            handle->zdp.request_id = zdp_request_id;
            handle->callback = result_fn;
        }
        const kvo_error_t err = zapi_zdp_component__send_packet(endpoint(), packet);
        if (err != KVO_SUCCESS) {
            kvo_log(log(), KVO_LOGLEVEL_ERROR, "Error sending packet (%s)\n", kvo_error_get_name(err));
            // No answer can come for a packet that was not sent. The caller learns of the failure
            // from the return value, so the handle is released without its callback.
            if (handle)
                conmon_client_release_handle(client, handle);
            return err;
        }
        if (request_id)
            *request_id = handle ? conmon_client_get_handle_id(client, handle) : nullptr;
        return KVO_SUCCESS;
    }

    /* Starts a request packet of one message; on a failure nothing stays started. */
    template <class Write>
    kvo_error_t build(zdp_packet_write_info_t *packet, const zdp_domain_routing_address_t *to,
                      uint16_t opcode, uint16_t request_id, Write &&write)
    {
        // A null address sends the packet to the domain manager, otherwise it goes to the given
        // device route. The write function fills in the payload and its error is returned. On
        // success the packet is still open, and the caller must send or discard it.
        zapi_zdp_component_t *ep = endpoint();
        if (!ep)
            return KVO_ERR_NOTCONN;
        kvo_error_t err = to ? zapi_zdp_component__init_packet_to_address(ep, packet, *to)
                             : zapi_zdp_component__init_packet_to_zdm(ep, packet);
        // Nothing was started yet, so this failure returns without the discard that the later ones
        // need.
        if (err != KVO_SUCCESS)
            return err;
        zdp_message_write_info_t msg{};
        err = zdp_packet_allocate_request_head(packet, &msg, opcode, request_id);
        if (err == KVO_SUCCESS)
            err = write(&msg);
        if (err != KVO_SUCCESS)
            zapi_zdp_component__discard_packet(ep);
        return err;
    }

    kvo_error_t write_control_message(zdp_packet_write_info_t *packet, const ccd_lookup_t &lookup,
                                      uint16_t request_id, const conmon_message_t &message)
    {
        // Only the route id is taken from the lookup; the other two address parts are sent as
        // zero.
        const zdp_domain_routing_address_t to{lookup.routing_id.route_id, 0, 0};
        const size_t size =
            size_t(conmon_message_head_get_body_size(&message.head)) + CONMON_MESSAGE_HEAD_SIZE;
        // A queued message holds head and body together in one struct, so it is written as a
        // single piece of head size plus body size, and the second piece is empty. The direct path
        // in conmon_client_domain_send_control_message passes the two separately and needs no
        // copy.
        return build(packet, &to, ZDP_OP_ENCAPSULATED_CONMON_CONTROL, request_id,
                     [&](zdp_message_write_info_t *m) {
                         return zdp_domain_write_conmon_control_payload(m, CONMON_CHANNEL_TYPE_CONTROL,
                                                                        &message, size, nullptr, 0);
                     });
    }

    /* ---- Lookups and the queue ---- */

    ccd_lookup_t *find_lookup(const char *name)
    {
        // Linear search by name. A lookup is added only when this finds none, so each name has at
        // most one entry and several messages to one device share it.
        for (auto &l : lookups)
            if (tarvo_name_equals(l.name, name))
                return &l;
        return nullptr;
    }

    kvo_error_t register_lookup(ccd_lookup_t &l);

    // Takes the messages of one lookup, or of all lookups when it is null, out of the queue. Those
    // with a handle become completions in out; the others vanish without a report. No callback
    // runs here, so the walk's iterator stays valid.
    void collect_messages_of(ccd_lookup_t *lookup, kvo_error_t result, std::vector<ccd_completion_t> &out)
    {
        for (auto it = control_messages.begin(); it != control_messages.end();) {
            if (lookup && it->lookup != lookup) {
                ++it;
                continue;
            }
            if (it->handle)
                out.push_back({it->handle, it->handle->generation, result});
            it = control_messages.erase(it);
        }
    }

    void fire(const std::vector<ccd_completion_t> &done)
    {
        for (const auto &c : done) {
            // The test uses the generation as well as the active flag, because an earlier callback
            // may have cancelled this request and started a new one in the same slot.
            if (!c.handle->active || c.handle->generation != c.generation)
                continue; /* cancelled by an earlier callback of this batch */
            conmon_client_fire_response(client, c.handle, c.result);
            // The callback may itself have cancelled the request. Releasing without this second
            // test could free a slot that now belongs to a newer request.
            if (c.handle->active && c.handle->generation == c.generation)
                conmon_client_release_handle(client, c.handle);
        }
    }

    // Drops a lookup with its waiting messages. The caller must pass done to fire once it has
    // finished walking its lists.
    void remove_lookup(ccd_lookup_t *lookup, kvo_error_t result, std::vector<ccd_completion_t> &done)
    {
        collect_messages_of(lookup, result, done);
        // The id is copied because the next statement destroys the lookup. Deregistering comes
        // last, so a close callback raised by it finds the entry already gone.
        const uint32_t id = lookup->lookup_id;
        lookups.remove_if([&](const ccd_lookup_t &l) { return &l == lookup; });
        if (id)
            zapi_domain_lookup_deregister_lookup(domain_lookup, id);
    }

    void arm_control_messages_timer()
    {
        // With a pass already scheduled the timer is not needed, because run_pass arms it again
        // for whatever stays queued.
        if (control_messages_postproc_id || control_messages.empty())
            return;
        kvo_utime_t earliest = control_messages.front().timeout_time;
        for (const auto &m : control_messages)
            if (before(m.timeout_time, earliest))
                earliest = m.timeout_time;
        const kvo_utime_t *armed = kvo_timer_event_time(control_messages_timer);
        // Keeps a timer that is due no later than the earliest deadline. If it is armed for 10 s
        // and the earliest is 12 s, it stays, and the pass at 10 s finds nothing expired and arms
        // again; an earliest of 8 s moves it forward.
        if (armed && !before(earliest, *armed))
            return;
        kvo_timer_event_update_single(control_messages_timer, &earliest, nullptr);
    }

    // Defers the pass to the event loop, so messages are not sent and callbacks not run from
    // inside the lookup client's record callback. Further route changes before it runs share the
    // one pass.
    void schedule_pass()
    {
        if (control_messages_postproc_id || !env->events)
            return;
        // The timer is stopped only once the pass is scheduled. If scheduling fails, a timer that
        // is already armed still leads to a pass.
        if (kvo_event_loop_postproc_add(env->events, &control_messages_postproc_id, &on_postproc, this) ==
            KVO_SUCCESS)
            kvo_timer_event_stop(control_messages_timer);
    }

    // Walks the queue once: messages whose route is known are sent, expired ones fail with
    // KVO_ERR_NOTFOUND, and the rest stay. Completions are reported after the walk, because a
    // callback may add to or remove from the queue.
    void run_pass()
    {
        // Cleared before the end of the pass, where arm_control_messages_timer does nothing while
        // an id is set.
        control_messages_postproc_id = 0;
        const kvo_utime_t t = now();
        std::vector<ccd_completion_t> done;
        for (auto it = control_messages.begin(); it != control_messages.end();) {
            // The route is tested before the deadline, so a message whose device was resolved in
            // time for this pass is sent even if its timeout has just run out.
            if (it->lookup->routing_id.route_id != 0) {
                const uint16_t id = next_zdp_request_id();
                zdp_packet_write_info_t packet{};
                kvo_error_t err = write_control_message(&packet, *it->lookup, id, it->message);
                if (err == KVO_SUCCESS)
                    err = zapi_zdp_component__send_packet(endpoint(), &packet);
                if (err != KVO_SUCCESS) {
                    if (it->handle)
                        done.push_back({it->handle, it->handle->generation, err});
                } else if (it->handle) {
                    // From here the handle waits for an answer: process_response can find it by
                    // this id, and release_waiting_handles no longer skips it.
                    it->handle->zdp.request_id = id;
                }
                // The message leaves the queue whether or not the send worked; a failed send is
                // reported and not tried again.
                it = control_messages.erase(it);
            } else if (before(it->timeout_time, t)) {
                if (it->handle)
                    done.push_back({it->handle, it->handle->generation, KVO_ERR_NOTFOUND});
                it = control_messages.erase(it);
            } else {
                ++it;
            }
        }
        // Armed before the callbacks run, so a message queued by a callback compares its deadline
        // with an up-to-date timer.
        arm_control_messages_timer();
        fire(done);
    }

    /* Waiting handles of sent requests: no answer will come. Queued ones carry request id 0. */
    void release_waiting_handles()
    {
        if (!client->req_handles)
            return;
        for (uint32_t i = 0; i < client->req_limit; ++i) {
            cc_req_handle_t *h = &client->req_handles[i];
            if (h->active && !h->local && h->zdp.request_id != 0)
                conmon_client_release_handle(client, h);
        }
    }

    static void on_postproc(kvo_event_cause_t cause, kvo_event_loop_t *, kvo_postproc_event_id_t, void *user)
    {
        auto *d = static_cast<conmon_client_domain_t *>(user);
        // Cleared for every cause, since the event is finished and a leftover id would keep
        // schedule_pass from scheduling another.
        d->control_messages_postproc_id = 0;
        if (cause != KVO_EVENT_CAUSE_FIRED)
            return;
        // The pass can run the user's callbacks, so it is bracketed as a dispatch of the client,
        // as in on_timer.
        conmon_client_dispatch_begin(d->client);
        d->run_pass();
        conmon_client_dispatch_end(d->client);
    }

    static void on_timer(kvo_event_cause_t cause, kvo_timer_event_t *timer)
    {
        auto *d = static_cast<conmon_client_domain_t *>(kvo_timer_event_user(timer));
        if (cause != KVO_EVENT_CAUSE_FIRED || !d)
            return;
        conmon_client_dispatch_begin(d->client);
        d->run_pass();
        conmon_client_dispatch_end(d->client);
    }

    static void on_device_record(void *context, const zapi_domain_lookup_device_t *device);
    static void on_lookup_closed(void *context, zapi_domain_lookup_close_reason_t reason,
                                 zdp_status_t status);

    /* ---- Inbound ---- */

    void process_response(const zdp_message_read_info_t *m)
    {
        const uint16_t id = zdp_packet_read_response_request_id(m);
        if (id == 0)
            return; /* never ours; queued messages wait with id 0 */
        if (set_domain_id.zdp_request_id && id == set_domain_id.zdp_request_id) {
            kvo_timer_event_stop(set_domain_id.timer);
            set_domain_id.zdp_request_id = 0;
            return;
        }
        cc_req_handle_t *h = conmon_client_handle_for_zdp_request_id(client, id);
        if (!h)
            return;
        // Remembered before the callback, which may cancel the request and let the slot be used
        // again; the handle is released only if it is still the same request.
        const uint32_t generation = h->generation;
        conmon_client_fire_response(client, h, response_status_to_error(zdp_packet_read_response_status(m)));
        if (h->active && h->generation == generation)
            conmon_client_release_handle(client, h);
    }

    // Shared by the answer to a subscribe request and by status requests from the manager, so both
    // update the client's subscription in the same way. The subscription id from the message
    // selects which one.
    void process_subscription(const zdp_domain_conmon_subscription_data_t &data)
    {
        conmon_client_subscription_t sub{};
        const conmon_client_rx_subscription_id_t id{data.channel_type, data.device_name, data.port};
        conmon_client_subscription_initialise_rx(&sub, &id, data.status);
        conmon_client_subscription_set_instance_id(&sub, &data.instance_id);
        conmon_client_subscription_set_connections_available(&sub, data.connections_available);
        conmon_client_subscription_set_connections_active(&sub, data.connections_active);
        conmon_client_update_subscription(client, data.subscription_id, &sub);
    }

    /* A monitoring message of peer-given length reaches the handlers only when it is a whole
     * conmon message: a head whose size lies within the bytes carried and one datagram. */
    void deliver(conmon_channel_type_t channel_type, const char *source, const uint8_t *bytes, uint16_t len)
    {
        if (!bytes || len < CONMON_MESSAGE_HEAD_SIZE || channel_type >= CONMON_NUM_CHANNELS)
            return;
        // Bytes 2 and 3 hold the total size including the head. With 300 bytes carried and a size
        // of 200, the first 200 are delivered and the other 100 ignored; a size of 400 drops the
        // message.
        const uint16_t size = kvo_load_be16(bytes + 2);
        if (size < CONMON_MESSAGE_HEAD_SIZE || size > len || size > kMaxInboundMessage)
            return;
        conmon_message_t &msg = client->rx_message;
        std::memcpy(&msg, bytes, size);
        // The receive buffer belongs to the client and is reused for each message, so the part
        // past this one is zeroed to remove bytes of an earlier, longer message. Handlers must
        // copy what they want to keep.
        std::memset(reinterpret_cast<uint8_t *>(&msg) + size, 0, sizeof msg - size);
        conmon_name_t name{};
        // The copy stops one byte short of the zeroed buffer, so a long name is cut but still
        // terminated. Addressed messages carry no source name, and handlers then get null.
        if (source)
            std::strncpy(name, source, sizeof name - 1);
        conmon_client_fire_named_channel_message(client, channel_type, CONMON_CHANNEL_DIRECTION_RX,
                                                 source ? name : nullptr, &msg);
    }

    // Acknowledges a request from the manager with a success status and no payload. Failures are
    // not reported, and a response that cannot be written is discarded so that no packet stays
    // started.
    void answer_empty(const zapi_zdp_component__on_recv_msg_t *recv, uint16_t opcode, uint16_t request_id)
    {
        zdp_packet_write_info_t packet{};
        if (zapi_zdp_component__on_recv_msg_init_response_packet(recv, &packet) != KVO_SUCCESS)
            return;
        zdp_message_write_info_t out{};
        if (zdp_packet_allocate_response(&packet, &out, opcode, request_id, ZDP_STATUS_NOERROR, 0) !=
            KVO_SUCCESS) {
            zapi_zdp_component__discard_packet(recv->client);
            return;
        }
        zapi_zdp_component__send_packet(recv->client, &packet);
    }

    void on_recv_msg(const zapi_zdp_component__on_recv_msg_t *recv);
};

// Asks the manager for records of this one device name. The entry must already be at its final
// place in the list, because its address is handed over as callback context.
kvo_error_t conmon_client_domain::register_lookup(ccd_lookup_t &l)
{
    zdp_domain_device_lookup_query_t query{};
    query.domain_id = zapi_component_get_domain_uuid(component());
    query.field_flags = ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_DEVICE_NAME_FILTER;
    std::memcpy(query.device_name, l.name, sizeof query.device_name);
    const kvo_error_t err =
        zapi_domain_lookup_register_lookup(domain_lookup, &l, &on_device_record, &on_lookup_closed, &query);
    // Zero marks the entry as not registered. conmon_client_domain_on_zdm_connection registers
    // such entries again when the connection returns.
    l.lookup_id = err == KVO_SUCCESS ? query.lookup_id : 0;
    return err;
}

void conmon_client_domain::on_device_record(void *context, const zapi_domain_lookup_device_t *device)
{
    auto *self = static_cast<ccd_lookup_t *>(context)->domain;
    // The entry is chosen by the name in the record; the context only leads to the domain. A
    // record for a name no longer in the list is ignored.
    ccd_lookup_t *l = self->find_lookup(device->device_name);
    if (!l)
        return;
    const uint32_t route = device->device_info.domain_addr.route_id;
    // A repeated record with the same route needs no pass. A new route replaces the old one for
    // later sends, and a route of 0 makes the device unresolved again, so messages to it are
    // queued.
    if (l->routing_id.route_id == route && l->routing_id.component_id == 0)
        return;
    l->routing_id = {route, 0, 0};
    self->schedule_pass();
}

void conmon_client_domain::on_lookup_closed(void *context, zapi_domain_lookup_close_reason_t reason,
                                            zdp_status_t status)
{
    // This test must come before the context is touched: remove_lookup destroys the entry before
    // it deregisters, so for this reason the pointer may no longer be valid.
    if (reason == DOMAIN_LOOKUP_CLOSE_REASON__DEREGISTERED)
        return;
    auto *l = static_cast<ccd_lookup_t *>(context);
    conmon_client_domain_t *self = l->domain;
    std::vector<ccd_completion_t> done;
    // Messages are taken out before their lookup is destroyed, and reported last. The lookup is
    // closed already and needs no deregistering; a later send to the same name starts a new one.
    self->collect_messages_of(l, lookup_close_to_error(reason, status), done);
    self->lookups.remove_if([&](const ccd_lookup_t &x) { return &x == l; });
    self->fire(done);
}

void conmon_client_domain::on_recv_msg(const zapi_zdp_component__on_recv_msg_t *recv)
{
    zdp_domain_packet_read_routing_headers_t r{};
    // Without readable routing headers the direction is unknown, and most cases below depend on
    // it, so the message is dropped.
    if (!recv || !recv->packet || zdp_domain_packet_read_routing_headers(recv->packet, &r) != KVO_SUCCESS)
        return;
    const zdp_message_read_info_t *m = &recv->message;
    const bool request = r.dir == ZDP_PACKET_HEADER_FLAG_DIRECTION_REQUEST;
    const bool response = r.dir == ZDP_PACKET_HEADER_FLAG_DIRECTION_RESPONSE;
    const uint16_t request_id = zdp_packet_read_response_request_id(m);
    switch (m->opcode) {
    case ZDP_OP_ENCAPSULATED_CONMON_CONTROL:
    case ZDP_OP_DOMAIN_CONMON_REGISTER:
        if (response)
            process_response(m);
        break;
    case ZDP_OP_ENCAPSULATED_CONMON_MONITORING:
    case ZDP_OP_ENCAPSULATED_CONMON_ADDRESSED_MONITORING: {
        // One opcode serves two kinds of response: with a request id it answers a monitoring
        // message this client sent, and with id 0 it is an event that carries a message to
        // deliver.
        if (response && request_id != 0) {
            process_response(m);
            break;
        }
        if (!request && !response)
            break;
        conmon_channel_type_t type = 0;
        const char *source = nullptr;
        const uint8_t *bytes = nullptr;
        uint16_t len = 0;
        kvo_error_t err;
        if (m->opcode == ZDP_OP_ENCAPSULATED_CONMON_MONITORING) {
            zdp_domain_conmon_message_data_t d{};
            err = request ? zdp_domain_read_conmon_monitoring_request(m, nullptr, &d)
                          : zdp_domain_read_conmon_monitoring_event(m, nullptr, &d);
            type = d.source.channel_type;
            source = d.source.device_name;
            bytes = d.message.buf;
            len = d.message.len;
        } else {
            zdp_domain_conmon_addressed_message_data_t d{};
            err = request ? zdp_domain_read_conmon_addressed_monitoring_request(m, nullptr, &d)
                          : zdp_domain_read_conmon_addressed_monitoring_event(m, nullptr, &d);
            type = d.channel_type;
            bytes = d.message_buf;
            len = d.message_len;
        }
        // A message that cannot be read is neither acknowledged nor delivered.
        if (err != KVO_SUCCESS)
            break;
        // The acknowledgement goes out before delivery, so it does not wait for the handlers. Id 0
        // asks for none.
        if (request && request_id != 0)
            answer_empty(recv, m->opcode, request_id);
        deliver(type, source, bytes, len);
        break;
    }
    case ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER:
    case ZDP_OP_DOMAIN_DEVICE_BROWSE_DEREGISTER:
    case ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE:
        // Browse messages go to the lookup client in either direction, without a check of the
        // request handles.
        zapi_domain_lookup_process_message(domain_lookup, recv);
        break;
    case ZDP_OP_DOMAIN_CONMON_SUBSCRIBE:
        if (response) {
            zdp_domain_conmon_subscription_data_t d{};
            // The subscription is updated before process_response runs the request's callback, so
            // the callback already sees the new state. An error status or unreadable payload skips
            // the update but still completes the request.
            if (zdp_packet_read_response_status(m) == ZDP_STATUS_NOERROR &&
                zdp_domain_read_conmon_subscribe_response(m, nullptr, &d) == KVO_SUCCESS)
                process_subscription(d);
            process_response(m);
        }
        break;
    case ZDP_OP_DOMAIN_CONMON_SUBSCRIPTION_STATUS:
        if (request) {
            zdp_domain_conmon_subscription_data_t d{};
            if (zdp_domain_read_conmon_subscription_status_request(m, nullptr, &d) == KVO_SUCCESS)
                process_subscription(d);
            // Answered even when the status could not be read; only the update is skipped.
            answer_empty(recv, m->opcode, request_id);
        }
        break;
    default:
        break;
    }
}

/* ---- Seam ---- */

kvo_error_t conmon_client_domain_new(conmon_client_t *client, conmon_client_domain_t **domain)
{
    if (!client || !domain)
        return KVO_ERR_INVALIDPARAMETER;
    *domain = nullptr;
    // The event loop is required because the timers are allocated from it, and the component
    // because the lookup client is built on it.
    if (!client->env || !client->env->events || !client->component.component)
        return KVO_ERR_INVALIDPARAMETER;
    auto *d = new (std::nothrow) conmon_client_domain_t;
    if (!d)
        return KVO_ERR_NOMEMORY;
    d->env = client->env;
    d->client = client;
    kvo_error_t err = zapi_domain_lookup_new(d->env, client->component.component, &d->domain_lookup);
    if (err == KVO_SUCCESS)
        err = kvo_event_loop_timer_alloc(d->env->events, &conmon_client_domain::on_timer, d,
                                         &d->control_messages_timer);
    if (err == KVO_SUCCESS)
        err = kvo_event_loop_timer_alloc(d->env->events, &conmon_client_domain::on_timer, d,
                                         &d->set_domain_id.timer);
    // Each step runs only if those before it succeeded. The delete function cleans up after a
    // partial start, since it skips timers that were not allocated.
    if (err != KVO_SUCCESS) {
        conmon_client_domain_delete(d);
        return err;
    }
    *domain = d;
    return KVO_SUCCESS;
}

void conmon_client_domain_delete(conmon_client_domain_t *domain)
{
    if (!domain)
        return;
    // The timers and the pending pass carry this object as their user pointer, so they must be
    // gone before it is freed. Messages still queued are dropped without running their callbacks.
    if (domain->control_messages_timer)
        kvo_timer_event_remove(domain->control_messages_timer);
    if (domain->set_domain_id.timer)
        kvo_timer_event_remove(domain->set_domain_id.timer);
    if (domain->control_messages_postproc_id)
        kvo_event_loop_postproc_remove(domain->env->events, domain->control_messages_postproc_id,
                                       &conmon_client_domain::on_postproc, domain);
    zapi_domain_lookup_delete(domain->domain_lookup);
    delete domain;
}

// Sends at once when the route of the device is known; otherwise it queues a copy and starts a
// lookup if none exists for that name. KVO_SUCCESS can therefore mean queued only, and a later
// failure reaches the caller through result_fn.
kvo_error_t conmon_client_domain_send_control_message(conmon_client_domain_t *domain,
                                                      conmon_client_response_fn *result_fn,
                                                      conmon_client_request_id_t *request_id,
                                                      const char *device_name, uint16_t message_class,
                                                      const conmon_vendor_id_t *vendor_id, const void *body,
                                                      uint16_t body_size, const kvo_utime_t *lookup_timeout)
{
    if (!domain || !device_name || body_size > CONMON_MESSAGE_MAX_BODY_SIZE || (body_size && !body))
        return KVO_ERR_INVALIDPARAMETER;
    // The name must fit with its terminator, because the lookup keeps it in a fixed buffer; a
    // longer one is refused, not cut.
    if (std::strlen(device_name) >= sizeof(tarvo_name_t))
        return KVO_ERR_INVALIDPARAMETER;
    ccd_lookup_t *lookup = domain->find_lookup(device_name);
    if (lookup && lookup->routing_id.route_id != 0) {
        conmon_message_head_t head{};
        domain->write_head(&head, message_class, vendor_id, body_size);
        const uint16_t id = domain->next_zdp_request_id();
        zdp_packet_write_info_t packet{};
        const zdp_domain_routing_address_t to{lookup->routing_id.route_id, 0, 0};
        const kvo_error_t err = domain->build(
            &packet, &to, ZDP_OP_ENCAPSULATED_CONMON_CONTROL, id, [&](zdp_message_write_info_t *m) {
                return zdp_domain_write_conmon_control_payload(m, CONMON_CHANNEL_TYPE_CONTROL, &head,
                                                               sizeof head, body, body_size);
            });
        // No handle has been taken yet and build has discarded the packet, so there is nothing to
        // undo.
        if (err != KVO_SUCCESS) {
            kvo_log(domain->log(), KVO_LOGLEVEL_ERROR, "Error writing control message (%s)\n",
                    kvo_error_get_name(err));
            return err;
        }
        return domain->send_packet(result_fn, request_id, &packet, id);
    }
    const bool new_lookup = !lookup;
    if (new_lookup) {
        try {
            // Added to the list before registering, because register_lookup passes on the entry's
            // address, which must be its final one.
            domain->lookups.push_back(ccd_lookup_t{domain, {}, {0, 0, 0}, 0});
        } catch (const std::bad_alloc &) {
            return KVO_ERR_NOMEMORY;
        }
        lookup = &domain->lookups.back();
        std::strncpy(lookup->name, device_name, sizeof lookup->name - 1);
        const kvo_error_t err = domain->register_lookup(*lookup);
        if (err != KVO_SUCCESS) {
            domain->lookups.pop_back();
            kvo_log(domain->log(), KVO_LOGLEVEL_ERROR, "Error adding lookup (%s)\n", kvo_error_get_name(err));
            return err;
        }
    }
    // Undoes a lookup created by this call. One that existed before is kept, since other messages
    // may be waiting on it.
    const auto fail = [&](kvo_error_t err) {
        kvo_log(domain->log(), KVO_LOGLEVEL_ERROR, "Error adding control message (%s)\n",
                kvo_error_get_name(err));
        if (new_lookup) {
            std::vector<ccd_completion_t> done;
            domain->remove_lookup(lookup, KVO_ERR_NOTFOUND, done);
            domain->fire(done);
        }
        return err;
    };
    ccd_control_message_t *queued = nullptr;
    try {
        queued = &domain->control_messages.emplace_back();
    } catch (const std::bad_alloc &) {
        return fail(KVO_ERR_NOMEMORY);
    }
    cc_req_handle_t *handle = nullptr;
    if (result_fn || request_id) {
        handle = conmon_client_acquire_domain_handle(domain->client);
        if (!handle) {
            // The entry just added is taken back first, so the queue holds no half-filled message
            // when the lookup is removed.
            domain->control_messages.pop_back();
            return fail(KVO_ERR_NOBUFS);
        }
        handle->callback = result_fn;
        handle->zdp.request_id = 0; /* queued: not sent yet */
    }
    queued->lookup = lookup;
    queued->handle = handle;
    // The head is written when the message is queued, so its sequence number and sender id are
    // those of this moment, not of the later send.
    domain->write_head(&queued->message.head, message_class, vendor_id, body_size);
    if (body_size)
        std::memcpy(queued->message.body.data, body, body_size);
    // A null or zero timeout means the default. The deadline is absolute: queued at 100.5 s with
    // the default of 2 s, the message expires after 102.5 s.
    const bool no_timeout = !lookup_timeout || (lookup_timeout->tv_sec == 0 && lookup_timeout->tv_usec == 0);
    queued->timeout_time = kvo_utime_add(now(), no_timeout ? kDefaultLookupTimeout : *lookup_timeout);
    if (request_id)
        *request_id = handle ? conmon_client_get_handle_id(domain->client, handle) : nullptr;
    domain->arm_control_messages_timer();
    return KVO_SUCCESS;
}

// Goes to the domain manager, not to a device, so no name is resolved and nothing is queued: the
// message is sent or fails within this call.
kvo_error_t conmon_client_domain_send_monitoring_message(
    conmon_client_domain_t *domain, conmon_client_response_fn *result_fn,
    conmon_client_request_id_t *request_id, conmon_channel_type_t channel_type, uint16_t message_class,
    const conmon_vendor_id_t *vendor_id, const void *body, uint16_t body_size)
{
    if (!domain || body_size > CONMON_MESSAGE_MAX_BODY_SIZE || (body_size && !body))
        return KVO_ERR_INVALIDPARAMETER;
    const kvo_inaddr_t vb = domain->client->config.vendor_broadcast_address;
    const bool addressed = channel_type == CONMON_CHANNEL_TYPE_VENDOR_BROADCAST;
    kvo_error_t err = KVO_SUCCESS;
    zdp_packet_write_info_t packet{};
    const uint16_t id = domain->next_zdp_request_id();
    // Vendor broadcast messages use the addressed form, which must carry the configured group
    // address; without one the channel is not supported.
    if (addressed && vb.addr == 0) {
        err = KVO_ERR_NOTSUPPORTED;
    } else {
        conmon_message_head_t head{};
        domain->write_head(&head, message_class, vendor_id, body_size);
        err = domain->build(
            &packet, nullptr,
            addressed ? ZDP_OP_ENCAPSULATED_CONMON_ADDRESSED_MONITORING
                      : ZDP_OP_ENCAPSULATED_CONMON_MONITORING,
            id, [&](zdp_message_write_info_t *m) {
                return addressed ? zdp_domain_write_conmon_addressed_monitoring_payload(
                                       m, channel_type, vb.addr, &head, sizeof head, body, body_size)
                                 : zdp_domain_write_conmon_monitoring_payload(m, channel_type, nullptr, &head,
                                                                              sizeof head, body, body_size);
            });
    }
    if (err != KVO_SUCCESS) {
        kvo_log(domain->log(), KVO_LOGLEVEL_ERROR, "Error writing monitoring message (%s)\n",
                kvo_error_get_name(err));
        return err;
    }
    return domain->send_packet(result_fn, request_id, &packet, id);
}

// Starts or ends the manager's delivery of one channel and direction, depending on registering.
// The answer arrives under the same opcode and reaches result_fn through process_response.
kvo_error_t conmon_client_domain_register_monitoring_messages(conmon_client_domain_t *domain,
                                                              conmon_client_response_fn *result_fn,
                                                              conmon_client_request_id_t *request_id,
                                                              conmon_channel_type_t channel_type,
                                                              conmon_channel_direction_t channel_direction,
                                                              uint16_t port, bool registering)
{
    if (!domain)
        return KVO_ERR_INVALIDPARAMETER;
    zdp_domain_conmon_register_data_t data{};
    data.registering = registering;
    data.domain_id = zapi_component_get_domain_uuid(domain->component());
    data.channel_type = channel_type;
    data.channel_direction = channel_direction;
    data.port = port;
    // Only this channel needs an address in the request. The others leave it zero, so a missing
    // configured address does not stop them.
    if (channel_type == CONMON_CHANNEL_TYPE_VENDOR_BROADCAST) {
        data.address = domain->client->config.vendor_broadcast_address.addr;
        if (data.address == 0)
            return KVO_ERR_NOTSUPPORTED;
    }
    const uint16_t id = domain->next_zdp_request_id();
    zdp_packet_write_info_t packet{};
    const kvo_error_t err =
        domain->build(&packet, nullptr, ZDP_OP_DOMAIN_CONMON_REGISTER, id, [&](zdp_message_write_info_t *m) {
            return zdp_domain_write_conmon_register_payload(m, &data);
        });
    if (err != KVO_SUCCESS)
        return err;
    return domain->send_packet(result_fn, request_id, &packet, id);
}

kvo_error_t conmon_client_domain_subscribe(conmon_client_domain_t *domain,
                                           conmon_client_response_fn *result_fn,
                                           conmon_client_request_id_t *request_id,
                                           conmon_channel_type_t channel_type, const char *device_name,
                                           uint16_t port, bool subscribe)
{
    if (!domain)
        return KVO_ERR_INVALIDPARAMETER;
    zdp_domain_conmon_subscribe_data_t data{};
    data.max_subscriptions = kMaxSubscriptions;
    data.subscribing = subscribe;
    data.domain_uuid = zapi_component_get_domain_uuid(domain->component());
    data.channel_type = channel_type;
    data.device_name = device_name;
    data.port = port;
    kvo_sockaddr_t local{};
    const kvo_error_t host_err = zapi_component_get_domain_address(domain->component(), false, &local);
    // Metering needs an IPv4 address of this host; without one the request fails, with
    // KVO_ERR_NOTFOUND if the address was read but is of another family. Other channels go on with
    // the host left at zero.
    if (host_err == KVO_SUCCESS && local._.sa.sa_family == AF_INET)
        data.host = local._.sin.sin_addr.s_addr;
    else if (channel_type == CONMON_CHANNEL_TYPE_METERING)
        return host_err != KVO_SUCCESS ? host_err : kvo_error_t(KVO_ERR_NOTFOUND);
    const uint16_t id = domain->next_zdp_request_id();
    zdp_packet_write_info_t packet{};
    const kvo_error_t err =
        domain->build(&packet, nullptr, ZDP_OP_DOMAIN_CONMON_SUBSCRIBE, id, [&](zdp_message_write_info_t *m) {
            return zdp_domain_write_conmon_subscribe_payload(m, &data);
        });
    if (err != KVO_SUCCESS)
        return err;
    return domain->send_packet(result_fn, request_id, &packet, id);
}

// Not offered on this path: it takes no handle, and the callback is not called.
kvo_error_t conmon_client_domain_send_noop(conmon_client_domain_t *, conmon_client_response_fn *,
                                           conmon_client_request_id_t *)
{
    return KVO_ERR_NOTSUPPORTED;
}

void conmon_client_domain_on_domain_changing(conmon_client_domain_t *domain)
{
    if (!domain)
        return;
    std::vector<ccd_completion_t> done;
    // Everything queued fails as not found, since names and routes belong to the old domain.
    // Messages are collected before the lookups they point to are cleared.
    domain->collect_messages_of(nullptr, KVO_ERR_NOTFOUND, done);
    domain->lookups.clear();
    zapi_domain_lookup_deregister_all(domain->domain_lookup);
    kvo_timer_event_stop(domain->control_messages_timer);
    if (domain->control_messages_postproc_id) {
        kvo_event_loop_postproc_remove(domain->env->events, domain->control_messages_postproc_id,
                                       &conmon_client_domain::on_postproc, domain);
        domain->control_messages_postproc_id = 0;
    }
    // Sent requests lose their handles silently here. Queued ones have request id 0 and are passed
    // over, so fire can still report them.
    domain->release_waiting_handles();
    // Comes last, when the queue, lookups and timer are already reset, so a callback may queue a
    // new message at once.
    domain->fire(done);
}

void conmon_client_domain_on_domain_changed(conmon_client_domain_t *domain)
{
    if (!domain)
        return;
    kvo_timer_event_stop(domain->set_domain_id.timer);
    domain->set_domain_id.zdp_request_id = 0;
    tarvo_domain_uuid_t uuid = zapi_component_get_domain_uuid(domain->component());
    // The ad hoc domain is announced to the manager as an all-zero id instead of its all-0xFF one.
    // Only this local copy is changed.
    if (is_adhoc(uuid))
        std::memset(uuid.data, 0, sizeof uuid.data);
    const uint16_t id = domain->next_zdp_request_id();
    zdp_packet_write_info_t packet{};
    if (domain->build(&packet, nullptr, ZDP_OP_DOMAIN_CONMON_SET_DOMAIN_ID, id,
                      [&](zdp_message_write_info_t *m) {
                          return zdp_domain_write_conmon_set_domain_payload(m, &uuid);
                      }) != KVO_SUCCESS)
        return;
    if (zapi_zdp_component__send_packet(domain->endpoint(), &packet) == KVO_SUCCESS &&
        kvo_timer_event_update_single(domain->set_domain_id.timer, nullptr, &kSetDomainIdTimeout) ==
            KVO_SUCCESS)
        domain->set_domain_id.zdp_request_id = id;
}

void conmon_client_domain_on_zdm_connection(conmon_client_domain_t *domain, bool is_connected)
{
    if (!domain)
        return;
    // Lookups stay in the list with their names and routes but lose their registration ids. Queued
    // messages are kept too, and can still be sent if the connection returns before their
    // deadline.
    if (!is_connected) {
        for (auto &l : domain->lookups) {
            if (l.lookup_id)
                zapi_domain_lookup_deregister_lookup(domain->domain_lookup, l.lookup_id);
            l.lookup_id = 0;
        }
        domain->release_waiting_handles();
        return;
    }
    std::vector<ccd_completion_t> done;
    for (auto it = domain->lookups.begin(); it != domain->lookups.end();) {
        // The iterator moves on before the entry is used, because remove_lookup may destroy that
        // entry.
        ccd_lookup_t &l = *it++;
        // Registers only entries without an id. One that cannot be registered again is removed,
        // and its waiting messages fail as not found.
        if (l.lookup_id == 0 && domain->register_lookup(l) != KVO_SUCCESS)
            domain->remove_lookup(&l, KVO_ERR_NOTFOUND, done);
    }
    domain->fire(done);
}

void conmon_client_domain_on_cancelling_request(conmon_client_domain_t *domain, cc_req_handle_t *handle)
{
    // The null check on the handle matters: messages sent without a report carry a null handle,
    // and a null argument would remove all of them.
    if (!domain || !handle)
        return;
    // Cancelling a message that is still queued keeps it from being sent. A request already sent
    // has no entry here, and the handle itself is not released by this function.
    domain->control_messages.remove_if([&](const ccd_control_message_t &m) { return m.handle == handle; });
}

void conmon_client_domain_on_recv_msg(conmon_client_domain_t *domain,
                                      const zapi_zdp_component__on_recv_msg_t *recv)
{
    if (domain)
        domain->on_recv_msg(recv);
}
