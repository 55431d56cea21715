// Device and SDP lookup clients: one template over the two kinds, which differ only in their
// opcodes, payload codecs and callbacks.
#include "zapi_domain_lookup.h"

#include <list>
#include <new>

#include "kvo_time.h"
#include "zdp_routing.h"

namespace {

// Keeps the standing lookups of one component in a list, sends their registrations and
// deregistrations, and routes the manager's messages back to the callbacks. Client holds the
// logic, and a Kind gives it the types and functions it needs at compile time. A registration
// draws an id, links a record and then sends; incoming messages enter at process_message and end
// in a delivered record, a close or both. Updates find their record by lookup id, refused
// registrations by request id. The extern "C" functions check the handle for null and forward.
struct DeviceKind {
    using query_t = zapi_domain_lookup_query_params_t;
    using update_t = zdp_domain_device_lookup_update_t;
    using record_fn = zapi_domain_lookup__on_device_record_fn;
    using closed_fn = zapi_domain_lookup__on_lookup_closed_fn;
    static constexpr zdp_opcode_t op_register = ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER;
    static constexpr zdp_opcode_t op_deregister = ZDP_OP_DOMAIN_DEVICE_BROWSE_DEREGISTER;
    static constexpr zdp_opcode_t op_update = ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE;

    static kvo_error_t write_query(zdp_message_write_info_t *m, const query_t *q)
    {
        return zdp_domain_device_lookup_query_register_payload_write(m, q);
    }
    static kvo_error_t read_update(const zdp_message_read_info_t *m, update_t *u)
    {
        return zdp_domain_device_lookup_update_payload_read(m, u);
    }
    // An update may come without a record, for instance just to say that the lookup is complete;
    // handle_update then skips the record callback.
    static bool has_record(const update_t &u) { return u.device_valid; }
    // The pointer leads into the update that read_and_apply holds on its stack, so it is dead once
    // that function returns.
    static void deliver(record_fn *fn, void *ctx, const update_t &u) { fn(ctx, &u.device); }
    static void closed(closed_fn *fn, void *ctx, int reason, zdp_status_t status)
    {
        fn(ctx, zapi_domain_lookup_close_reason_t(reason), status);
    }
};

// Client reaches these members by name, so each one it uses must exist here and in DeviceKind with
// a matching signature.
struct SdpKind {
    using query_t = zapi_domain_sdp_lookup_query_params_t;
    using update_t = zdp_domain_sdp_lookup_update_t;
    using record_fn = zapi_domain_sdp_lookup__on_sdp_record_fn;
    using closed_fn = zapi_domain_sdp_lookup__on_lookup_closed_fn;
    static constexpr zdp_opcode_t op_register = ZDP_OP_DOMAIN_SDP_BROWSE_REGISTER;
    static constexpr zdp_opcode_t op_deregister = ZDP_OP_DOMAIN_SDP_BROWSE_DEREGISTER;
    static constexpr zdp_opcode_t op_update = ZDP_OP_DOMAIN_SDP_BROWSE_UPDATE;

    static kvo_error_t write_query(zdp_message_write_info_t *m, const query_t *q)
    {
        return zdp_domain_sdp_lookup_query_register_payload_write(m, q);
    }
    static kvo_error_t read_update(const zdp_message_read_info_t *m, update_t *u)
    {
        return zdp_domain_sdp_lookup_update_payload_read(m, u);
    }
    static bool has_record(const update_t &u) { return u.sdp_valid; }
    static void deliver(record_fn *fn, void *ctx, const update_t &u) { fn(ctx, &u.sdp); }
    // The reason comes as an int because the two public enums are separate types. Their values
    // agree number for number, so Client can use the DOMAIN_LOOKUP_ names for both kinds. The
    // status is dropped, as this callback has no parameter for it.
    static void closed(closed_fn *fn, void *ctx, int reason, zdp_status_t)
    {
        fn(ctx, zapi_domain_sdp_lookup_close_reason_t(reason));
    }
};

// The component is borrowed and must outlive the client, because deleting the client still sends a
// deregistration through it for each remaining lookup.
template <class Kind>
struct Client {
    // One registered lookup. Either callback may be null; both are tested before they are called.
    struct Record {
        domain_lookup_id_t lookup_id = 0;
        void *context = nullptr;
        typename Kind::record_fn *on_record = nullptr;
        typename Kind::closed_fn *on_closed = nullptr;
        zdp_status_t last_error_status = ZDP_STATUS_NOERROR;
        // Request id of the registration that was sent successfully. A refusal is matched by this
        // id, not by the lookup id.
        zdp_request_id_t register_request_id = 0;
    };

    kvo_env_t *env = nullptr;
    zapi_component_t *component = nullptr;
    uint16_t seqnum = 0;
    // Low 16 bits of the next lookup id to try; goes from 65535 back to 0.
    uint16_t next_lookup_id = 0;
    std::list<Record> queries; // registration order; closing one never moves the others

    // Linear search that gives end() for an unknown id. The iterator holds until that very record
    // is erased, which is why handle_update searches again after a callback.
    typename std::list<Record>::iterator find(domain_lookup_id_t id)
    {
        for (auto it = queries.begin(); it != queries.end(); ++it)
            if (it->lookup_id == id)
                return it;
        return queries.end();
    }

    // Never returns 0. A fresh client gives 1, 2 and so on; after 65535 seqnum becomes 0, and the
    // next call gives 1 again.
    zdp_request_id_t next_request_id()
    {
        const uint16_t id = seqnum ? seqnum : 1;
        seqnum = uint16_t(id + 1);
        return id;
    }

    // Builds and sends one request to the manager; the started packet is discarded on a failure.
    template <class Write>
    kvo_error_t send(zdp_opcode_t opcode, zdp_request_id_t *request_id, Write &&write)
    {
        // Without a ZDP component the request ends here, before a packet is started or a request
        // id is used up.
        zapi_zdp_component_t *ep = zapi_component_get_zdp_component(component);
        if (!ep)
            return KVO_ERR_NOTCONN;
        zdp_packet_write_info_t packet{};
        kvo_error_t err = zapi_zdp_component__init_packet_to_zdm(ep, &packet);
        if (err != KVO_SUCCESS)
            return err;
        const zdp_request_id_t id = next_request_id();
        zdp_message_write_info_t msg{};
        err = zdp_packet_allocate_request_head(&packet, &msg, opcode, id);
        if (err == KVO_SUCCESS)
            err = write(&msg);
        if (err != KVO_SUCCESS) {
            zapi_zdp_component__discard_packet(ep);
            return err;
        }
        // Stored before the send, so it is set even if the send fails; register_lookup uses it
        // only after a success.
        if (request_id)
            *request_id = id;
        return zapi_zdp_component__send_packet(ep, &packet);
    }

    // The request id is not kept, because process_message accepts the answer to a deregistration
    // without matching it to anything.
    kvo_error_t send_deregister(domain_lookup_id_t lookup_id)
    {
        return send(Kind::op_deregister, nullptr, [&](zdp_message_write_info_t *m) {
            return zdp_domain_lookup_query_deregister_payload_write(m, lookup_id);
        });
    }

    // The counter wraps at 16 bits: ids still registered are passed over, or a new lookup would
    // take a standing lookup's id and the manager's updates would reach the wrong callback.
    bool take_lookup_id(domain_lookup_id_t *id)
    {
        // The component id fills the upper half: component 5 with counter 7 gives 0x50007, which
        // is 327687.
        const domain_lookup_id_t base = domain_lookup_id_t(zapi_component_get_id(component)) << 16;
        // 65536 tries visit each counter value exactly once, wherever the counter stands at the
        // start. If all are taken the function gives up instead of looping forever.
        for (uint32_t tried = 0; tried <= 0xFFFF; ++tried) {
            const domain_lookup_id_t candidate = base | next_lookup_id;
            ++next_lookup_id;
            if (find(candidate) == queries.end()) {
                *id = candidate;
                return true;
            }
        }
        return false;
    }

    kvo_error_t register_lookup(void *context, typename Kind::record_fn *on_record,
                                typename Kind::closed_fn *on_closed, typename Kind::query_t *query)
    {
        if (!query)
            return KVO_ERR_INVALIDPARAMETER;
        domain_lookup_id_t lookup_id = 0;
        if (!take_lookup_id(&lookup_id))
            return KVO_ERR_NOMEMORY; // every id of the component is registered
        // The record is made before anything is sent, so a lack of memory shows up while the
        // manager still knows nothing of the lookup.
        try {
            queries.emplace_back();
        } catch (const std::bad_alloc &) {
            return KVO_ERR_NOMEMORY;
        }
        auto it = std::prev(queries.end());
        it->context = context;
        it->on_record = on_record;
        it->on_closed = on_closed;
        it->lookup_id = lookup_id;
        // The payload writer gets only the query, so the id must be in it before the first send.
        // All attempts carry this same lookup id.
        query->lookup_id = lookup_id;

        // A timed-out send is tried again after 10 ms with a new request id, a bounded number of
        // times: each wait blocks the event-loop thread.
        kvo_error_t err = KVO_ERR_TIMEDOUT;
        zdp_request_id_t request_id = 0;
        // err starts as a timeout so that the first pass runs; any other result ends the loop.
        // Three attempts mean at most two pauses, 20 ms in all, besides the time the sends take.
        for (int attempt = 0; attempt < ZAPI_DOMAIN_LOOKUP_REGISTER_ATTEMPTS && err == KVO_ERR_TIMEDOUT;
             ++attempt) {
            if (attempt > 0) {
                const kvo_utime_t pause{0, 10000};
                kvo_usleep(&pause);
            }
            err = send(Kind::op_register, &request_id,
                       [&](zdp_message_write_info_t *m) { return Kind::write_query(m, query); });
        }
        if (err != KVO_SUCCESS) {
            // The caller learns of the failure from the return value; on_closed is not called.
            queries.erase(it);
            return err;
        }
        it->register_request_id = request_id;
        return KVO_SUCCESS;
    }

    // Unlinks first, so the callback may register or deregister other lookups freely.
    void remove_record(typename std::list<Record>::iterator it, int reason)
    {
        // Erasing destroys the list node, so the callback, its context and the status are copied
        // out first.
        const Record rec = *it;
        queries.erase(it);
        if (reason != DOMAIN_LOOKUP_CLOSE_REASON__NONE && rec.on_closed)
            Kind::closed(rec.on_closed, rec.context, reason, rec.last_error_status);
    }

    kvo_error_t deregister_lookup(domain_lookup_id_t id)
    {
        auto it = find(id);
        if (it == queries.end())
            return KVO_ERR_NOTFOUND;
        // The record is removed and on_closed runs even if this send fails. The error is still
        // returned, since the manager may then go on sending updates; those find no record and end
        // in KVO_ERR_NOTFOUND.
        const kvo_error_t err = send_deregister(id);
        remove_record(it, DOMAIN_LOOKUP_CLOSE_REASON__DEREGISTERED);
        return err;
    }

    // Unlike deregister_lookup, this calls no close callbacks. A failed send does not stop it:
    // each pass removes one record, so the loop ends, and the last error is returned. If the first
    // and third of three sends fail, the result is the third's error. An empty list gives
    // KVO_SUCCESS.
    kvo_error_t deregister_all()
    {
        kvo_error_t last = KVO_SUCCESS;
        while (!queries.empty()) {
            const kvo_error_t err = send_deregister(queries.front().lookup_id);
            if (err != KVO_SUCCESS)
                last = err;
            queries.pop_front();
        }
        return last;
    }

    // Delivers before it closes, so an update with both a record and the complete flag leads to
    // on_record and then on_closed.
    kvo_error_t handle_update(const typename Kind::update_t &u)
    {
        auto it = find(u.lookup_id);
        if (it == queries.end())
            return KVO_ERR_NOTFOUND;
        if (Kind::has_record(u) && it->on_record) {
            Kind::deliver(it->on_record, it->context, u);
            // The record callback may have deregistered this lookup (or others).
            it = find(u.lookup_id);
            // Whoever removed the lookup during the callback has already dealt with its closing,
            // so this is a success and not an unknown id.
            if (it == queries.end())
                return KVO_SUCCESS;
        }
        if (u.lookup_complete)
            remove_record(it, DOMAIN_LOOKUP_CLOSE_REASON__ZDM_CLOSED);
        return KVO_SUCCESS;
    }

    // Shared by update requests and accepted registrations, whose response payload is read in the
    // same format.
    kvo_error_t read_and_apply(const zdp_message_read_info_t *m)
    {
        typename Kind::update_t u{};
        const kvo_error_t err = Kind::read_update(m, &u);
        return err == KVO_SUCCESS ? handle_update(u) : err;
    }

    kvo_error_t process_message(const zapi_zdp_component__on_recv_msg_t *recv)
    {
        if (!recv || !recv->packet)
            return KVO_ERR_INVALIDPARAMETER;
        zdp_domain_packet_read_routing_headers_t r{};
        kvo_error_t err = zdp_domain_packet_read_routing_headers(recv->packet, &r);
        if (err != KVO_SUCCESS)
            return err;
        const zdp_message_read_info_t *m = &recv->message;
        // Read before the direction is known because both branches need it: a request has it
        // echoed in the reply, a refused registration is found by it.
        const zdp_request_id_t request_id = zdp_packet_read_response_request_id(m);

        if (r.dir == ZDP_PACKET_HEADER_FLAG_DIRECTION_REQUEST) {
            // Opcodes other than op_update keep this status, so the manager gets an answer to them
            // as well.
            zdp_status_t status = ZDP_STATUS_ERROR_UNSUPPORTED_OPCODE;
            if (m->opcode == Kind::op_update) {
                err = read_and_apply(m);
                // A malformed payload and an unknown lookup id both count as invalid data. The
                // outcome goes to the manager in the reply; from here on err tracks only the reply
                // itself.
                status = err == KVO_SUCCESS ? ZDP_STATUS_NOERROR
                         : err == KVO_ERR_INVALIDDATA || err == KVO_ERR_NOTFOUND
                             ? ZDP_STATUS_ERROR_INVALID_DATA
                             : ZDP_STATUS_ERROR_OTHER;
            }
            zdp_packet_write_info_t packet{};
            err = zapi_zdp_component__on_recv_msg_init_response_packet(recv, &packet);
            if (err != KVO_SUCCESS)
                return err;
            zdp_message_write_info_t out{};
            err = zdp_packet_allocate_response(&packet, &out, m->opcode, request_id, status, 0);
            if (err != KVO_SUCCESS) {
                // The reply packet was already started, so it has to be given up before leaving.
                zapi_zdp_component__discard_packet(recv->client);
                return err;
            }
            return zapi_zdp_component__send_packet(recv->client, &packet);
        }
        if (r.dir == ZDP_PACKET_HEADER_FLAG_DIRECTION_RESPONSE) {
            // Responses to other requests, such as a deregistration, need no action.
            if (m->opcode != Kind::op_register)
                return KVO_SUCCESS;
            const zdp_status_t status = zdp_packet_read_response_status(m);
            // An accepted registration may already carry a record or the complete flag, so it
            // takes the same path as an update.
            if (status == ZDP_STATUS_NOERROR)
                return read_and_apply(m);
            auto it = queries.begin();
            while (it != queries.end() && it->register_request_id != request_id)
                ++it;
            if (it == queries.end())
                return KVO_ERR_NOTFOUND;
            // Must be set before remove_record, which copies the record and passes this status to
            // the close callback.
            it->last_error_status = status;
            remove_record(it, DOMAIN_LOOKUP_CLOSE_REASON__ZDM_ERROR);
            return KVO_SUCCESS;
        }
        // The direction is neither request nor response.
        return KVO_ERR_INVALIDDATA;
    }
};

// C is deduced from the out pointer, so one function creates both client types. *out is written
// only on success.
template <class C>
kvo_error_t make(kvo_env_t *env, zapi_component_t *component, C **out)
{
    if (!out || !component)
        return KVO_ERR_INVALIDPARAMETER;
    auto *c = new (std::nothrow) C{};
    if (!c)
        return KVO_ERR_NOMEMORY;
    c->env = env;
    c->component = component;
    *out = c;
    return KVO_SUCCESS;
}

} // namespace

// These complete the types that the header leaves opaque. As separate structs, the two handles
// cannot be mixed up by a caller, and each is deleted as its own type, so no virtual destructor is
// needed.
struct zapi_domain_lookup : Client<DeviceKind> {};
struct zapi_domain_sdp_lookup : Client<SdpKind> {};

extern "C" {

kvo_error_t zapi_domain_lookup_new(kvo_env_t *env, zapi_component_t *component,
                                   zapi_domain_lookup_t **lookup_ptr)
{
    return make(env, component, lookup_ptr);
}

kvo_error_t zapi_domain_lookup_register_lookup(zapi_domain_lookup_t *l, void *context,
                                               zapi_domain_lookup__on_device_record_fn *on_device_record_cb,
                                               zapi_domain_lookup__on_lookup_closed_fn *on_lookup_closed_cb,
                                               zapi_domain_lookup_query_params_t *query_params)
{
    // The cast gives both branches of the conditional the type kvo_error_t.
    return l ? l->register_lookup(context, on_device_record_cb, on_lookup_closed_cb, query_params)
             : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

kvo_error_t zapi_domain_lookup_deregister_lookup(zapi_domain_lookup_t *l, domain_lookup_id_t lookup_id)
{
    return l ? l->deregister_lookup(lookup_id) : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

kvo_error_t zapi_domain_lookup_deregister_all(zapi_domain_lookup_t *l)
{
    return l ? l->deregister_all() : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

// Accepts null. Remaining lookups are deregistered without their close callbacks, and send errors
// are dropped. Must not be called from a record callback, because handle_update searches the list
// again when that callback returns.
void zapi_domain_lookup_delete(zapi_domain_lookup_t *l)
{
    if (!l)
        return;
    l->deregister_all();
    delete l;
}

kvo_error_t zapi_domain_lookup_process_message(zapi_domain_lookup_t *l,
                                               const zapi_zdp_component__on_recv_msg_t *recv)
{
    return l ? l->process_message(recv) : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

// Includes lookups whose registration the manager has not answered yet. A null handle counts as 0.
uint32_t zapi_domain_lookup_num_lookups(const zapi_domain_lookup_t *l)
{
    return l ? uint32_t(l->queries.size()) : 0;
}

kvo_error_t zapi_domain_sdp_lookup_new(kvo_env_t *env, zapi_component_t *component,
                                       zapi_domain_sdp_lookup_t **lookup_ptr)
{
    return make(env, component, lookup_ptr);
}

kvo_error_t
zapi_domain_sdp_lookup_register_lookup(zapi_domain_sdp_lookup_t *l, void *context,
                                       zapi_domain_sdp_lookup__on_sdp_record_fn *on_sdp_record_cb,
                                       zapi_domain_sdp_lookup__on_lookup_closed_fn *on_lookup_closed_cb,
                                       zapi_domain_sdp_lookup_query_params_t *query_params)
{
    return l ? l->register_lookup(context, on_sdp_record_cb, on_lookup_closed_cb, query_params)
             : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

kvo_error_t zapi_domain_sdp_lookup_deregister_lookup(zapi_domain_sdp_lookup_t *l,
                                                     domain_lookup_id_t lookup_id)
{
    return l ? l->deregister_lookup(lookup_id) : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

kvo_error_t zapi_domain_sdp_lookup_deregister_all(zapi_domain_sdp_lookup_t *l)
{
    return l ? l->deregister_all() : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

// Follows the same rules as zapi_domain_lookup_delete, including the ban on calling it from a
// record callback.
void zapi_domain_sdp_lookup_delete(zapi_domain_sdp_lookup_t *l)
{
    if (!l)
        return;
    l->deregister_all();
    delete l;
}

kvo_error_t zapi_domain_sdp_lookup_process_message(zapi_domain_sdp_lookup_t *l,
                                                   const zapi_zdp_component__on_recv_msg_t *recv)
{
    return l ? l->process_message(recv) : kvo_error_t(KVO_ERR_INVALIDPARAMETER);
}

kvo_error_t zapi_domain_sdp_lookup_get_last_error_status(const zapi_domain_sdp_lookup_t *l,
                                                         domain_lookup_id_t lookup_id, zdp_status_t *status)
{
    if (!l || !status)
        return KVO_ERR_INVALIDPARAMETER;
    for (const auto &q : l->queries)
        if (q.lookup_id == lookup_id) {
            *status = q.last_error_status;
            return KVO_SUCCESS;
        }
    return KVO_ERR_NOTFOUND;
}

uint32_t zapi_domain_sdp_lookup_num_lookups(const zapi_domain_sdp_lookup_t *l)
{
    // The cast loses nothing: ids are unique and have 16 counter bits, so one component id allows
    // at most 65536 lookups.
    return l ? uint32_t(l->queries.size()) : 0;
}

} // extern "C"
