// The unicast DNS client: queries to one name server, resends, answers matched to their queries.
#include "nslookup.h"

#include <cstring>
#include <memory>
#include <new>

#include "kvo_env.h"
#include "kvo_random.h"
#include "kvo_socket.h"
#include "nssupport.h"
#include "zt_dns_labels.h"

namespace {

constexpr unsigned kMaxSlots = 0x7F;
constexpr uint16_t kDnsPort = 53;
constexpr kvo_utime_t kRetryInterval = {3, 0};
constexpr unsigned kIdDraws = 32;

// The timer resends ACTIVE queries. Those in ERROR or SUCCESS keep their slot and still match
// replies until the caller ends them, or until a new server address makes them ACTIVE again.
enum query_status_t : uint8_t {
    QUERY_STATUS__NONE = 0,
    QUERY_STATUS__ERROR = 1,
    QUERY_STATUS__ACTIVE = 2,
    QUERY_STATUS__SUCCESS = 3,
};

} // namespace

// One slot per registered query. The query belongs to the caller and is merely pointed to; its
// admin field points back here until the slot is released.
struct zt_nslookup_query_admin {
    zt_nslookup_query_t *query = nullptr; // null when the slot is free
    kvo_bool_t tag = 0;                   // send when the current receive pass ends
    // Outlives the release of the slot, so that draw_id can avoid giving the slot the same id
    // twice in a row.
    uint16_t dns_id = 0;
    query_status_t status = QUERY_STATUS__NONE;
};

struct zt_nslookup {
    kvo_env_t *env = nullptr;
    kvo_event_loop_t *events = nullptr;
    kvo_timer_event_t *retry_timer = nullptr;
    kvo_socket_t socket = KVO_SOCKET_INVALID;
    kvo_sockaddr_t sa{};
    struct {
        bool rx_processing = false;
        bool free_pending = false; // freed from a callback: free when the pass ends
    } state;
    struct {
        // Allocated once and never resized, because registered queries hold pointers into it.
        std::unique_ptr<zt_nslookup_query_admin[]> info;
        unsigned max = 0;
    } query;
    struct {
        zt_nslookup_query_result_fn *fn = nullptr;
        void *context = nullptr;
    } cb;
    kvo_bool_t notify_end_of_packet = 0;
    // Shared by sending and receiving. A send overwrites the reply being parsed, which is why
    // sends wait while rx_processing is set.
    zt_nssupport_msgbuf_t mbuf;
};

namespace {

using Slot = zt_nslookup_query_admin;

// Names equal ignoring case, either side allowed one trailing "." the other lacks.
bool names_equal(const char *a, const char *b)
{
    size_t la = strlen(a), lb = strlen(b);
    // "example.com." loses its dot here, while a lone "." is turned into the empty name further
    // down, so that "" and "." are equal as the root.
    if (la > 1 && a[la - 1] == '.')
        --la;
    if (lb > 1 && b[lb - 1] == '.')
        --lb;
    if (la == 1 && a[0] == '.')
        la = 0;
    if (lb == 1 && b[0] == '.')
        lb = 0;
    return la == lb && zt_memcasecmp(a, b, la) == 0;
}

// With a null query this finds the first free slot, since a free slot is one whose query is null.
Slot *slot_of(zt_nslookup_t *nsl, const zt_nslookup_query_t *query)
{
    for (unsigned i = 0; i < nsl->query.max; ++i) {
        if (nsl->query.info[i].query == query)
            return &nsl->query.info[i];
    }
    return nullptr;
}

void release(Slot &slot)
{
    // The query must still exist at this point: its pointer to the slot is cleared because another
    // query may take the slot next.
    if (slot.query)
        slot.query->admin = nullptr;
    slot.query = nullptr;
    slot.tag = 0;
    slot.status = QUERY_STATUS__NONE;
}

// A transaction id that an off-path sender cannot guess and that no other slot uses.
kvo_error_t draw_id(zt_nslookup_t *nsl, const Slot &self, uint16_t *id)
{
    // With at most 127 slots no more than 127 of the 65536 ids are ruled out, so a draw fails
    // about once in 516 at worst, and 32 failures in a row are next to impossible.
    for (unsigned draw = 0; draw < kIdDraws; ++draw) {
        uint32_t r = 0;
        const kvo_error_t err = kvo_random_secure32(&r);
        if (err != KVO_SUCCESS)
            return err;
        const auto candidate = static_cast<uint16_t>(r);
        // The slot's previous id counts as used, so a late reply to the query that held the slot
        // before does not match the new one.
        bool used = candidate == self.dns_id;
        for (unsigned i = 0; i < nsl->query.max && !used; ++i) {
            const Slot &s = nsl->query.info[i];
            used = &s != &self && s.query && s.dns_id == candidate;
        }
        if (!used) {
            *id = candidate;
            return KVO_SUCCESS;
        }
    }
    return KVO_ERR_TRYAGAIN;
}

kvo_error_t build_query(zt_nssupport_message_t *m, uint8_t *buf, size_t size, uint16_t id,
                        const zt_nslookup_query_t *q)
{
    message_init_output(m, buf, size);
    m->id = id;
    // Recursion desired: the client follows no referrals itself, so the server has to do the whole
    // lookup.
    m->header.rd = 1;
    return message_qd(m, q->query.name, static_cast<uint16_t>(q->query.rrtype), KVO_DNS_CLASS__IN);
}

kvo_error_t send_one_query(zt_nslookup_t *nsl, Slot &slot)
{
    slot.tag = 0;
    if (!slot.query)
        return KVO_ERR_INVALIDSTATE;
    // Starts from zeroed state, because the section counts would otherwise go on from the last
    // message sent or received in this buffer.
    zt_nssupport_init_message(&nsl->mbuf);
    kvo_error_t err =
        build_query(&nsl->mbuf.message, nsl->mbuf.buf, sizeof nsl->mbuf.buf, slot.dns_id, slot.query);
    if (err == KVO_SUCCESS)
        err = zt_nssupport_send_message(nsl->socket, &nsl->sa, &nsl->mbuf);
    // One timer serves the whole client and is set for a single firing, so each successful send
    // sets it anew. Once no query is ACTIVE nothing is resent and it stays quiet.
    if (err == KVO_SUCCESS && nsl->retry_timer)
        kvo_timer_event_update_single(nsl->retry_timer, nullptr, &kRetryInterval);
    return err;
}

// Sends now, or during a receive pass (whose message the buffer still holds) when it ends.
void send_or_tag(zt_nslookup_t *nsl, Slot &slot)
{
    if (nsl->state.rx_processing)
        slot.tag = 1;
    else
        send_one_query(nsl, slot);
}

void reset_all_queries(zt_nslookup_t *nsl)
{
    for (unsigned i = 0; i < nsl->query.max; ++i) {
        Slot &slot = nsl->query.info[i];
        if (!slot.query)
            continue;
        // Settled queries are asked again too, as what the old server said does not count for the
        // new one. They keep their ids.
        slot.status = QUERY_STATUS__ACTIVE;
        send_or_tag(nsl, slot);
    }
}

void retry_timer_cb(kvo_event_cause_t cause, kvo_timer_event_t *timer)
{
    auto *nsl = static_cast<zt_nslookup_t *>(kvo_timer_event_user(timer));
    if (cause != KVO_EVENT_CAUSE_FIRED || !nsl)
        return;
    for (unsigned i = 0; i < nsl->query.max; ++i) {
        Slot &slot = nsl->query.info[i];
        // A resend keeps the id, so a reply to an earlier send still settles the query. Resends
        // are not counted or limited.
        if (slot.query && slot.status == QUERY_STATUS__ACTIVE)
            send_one_query(nsl, slot);
    }
}

bool query_accepts(const zt_nslookup_query_t *q, const zt_nslookup_resource_t *r)
{
    // The name must match even for type ANY. An address found through a CNAME carries the name of
    // the alias's target, so a query for the alias does not accept it.
    return (q->query.rrtype == KVO_DNS_RR__ANY || q->query.rrtype == r->rrtype) &&
           names_equal(r->name, q->query.name);
}

void destroy(zt_nslookup_t *nsl);

// The registered query a received message answers, or null: the id must be the query's and the
// message a response to a standard query that repeats the query's question. A released slot keeps
// its id but not its question, so nothing can be checked against it and its replies are dropped.
// On success *next is the position behind the question.
Slot *match_reply(zt_nslookup_t *nsl, const uint8_t **next)
{
    zt_nssupport_message_t *m = &nsl->mbuf.message;
    const uint8_t *p = message_parse_head(m, m->_rxBuf, m->_maxRxLen);
    // qdcount still holds the header's value here; message_parse_next below replaces it.
    if (!p || !m->header.qr || m->header.opcode != 0 || m->qdcount != 1)
        return nullptr;
    Slot *slot = nullptr;
    for (unsigned i = 0; i < nsl->query.max && !slot; ++i) {
        Slot &s = nsl->query.info[i];
        if (s.query && s.dns_id == m->id)
            slot = &s;
    }
    if (!slot)
        return nullptr;
    p = message_parse_next(m, p, 0);
    // A reply with the right id but another question is dropped and leaves the query's status as
    // it was. The top bit of the class is ignored: 0x8001 passes as IN just as 0x0001 does.
    if (!p || !m->qd || m->qd->type != static_cast<uint16_t>(slot->query->query.rrtype) ||
        (m->qd->rrclass & 0x7FFFu) != KVO_DNS_CLASS__IN || !names_equal(m->qd->name, slot->query->query.name))
        return nullptr;
    *next = p;
    return slot;
}

// The first registered query, in slot order, that accepts the record has it; none: the default
// callback.
void offer_record(zt_nslookup_t *nsl, const zt_nslookup_resource_t *r)
{
    for (unsigned i = 0; i < nsl->query.max; ++i) {
        zt_nslookup_query_t *q = nsl->query.info[i].query;
        // The whole table is searched, not just the slot whose id matched, so a record can go to
        // another query, whose status then does not change. A query without a callback still uses
        // up the record.
        if (q && query_accepts(q, r)) {
            if (q->cb.fn)
                q->cb.fn(nsl, q, ZT_NSLOOKUP_RESULT__SUCCESS, r);
            return;
        }
    }
    if (nsl->cb.fn)
        nsl->cb.fn(nsl, nullptr, ZT_NSLOOKUP_RESULT__SUCCESS, r);
}

// Every answer, authority and additional record up to the end of the message, or up to the first
// record that cannot be parsed.
void deliver_records(zt_nslookup_t *nsl, const uint8_t *p)
{
    zt_nssupport_message_t *m = &nsl->mbuf.message;
    // A callback may free the client. Its memory then lasts until handle_reply is done, but no
    // further record is parsed. A skipped record yields a position with an, ns and ar all null and
    // is passed over.
    while (!nsl->state.free_pending && (p = message_parse_next(m, p, 0))) {
        const zt_nslookup_resource_t *r = m->an ? m->an : m->ns ? m->ns : m->ar;
        if (r)
            offer_record(nsl, r);
    }
    // Null for both query and record marks the end of the message; it is also sent when parsing
    // stopped at a malformed record.
    if (nsl->notify_end_of_packet && nsl->cb.fn && !nsl->state.free_pending)
        nsl->cb.fn(nsl, nullptr, ZT_NSLOOKUP_RESULT__SUCCESS, nullptr);
}

void handle_reply(zt_nslookup_t *nsl)
{
    const uint8_t *p = nullptr;
    Slot *slot = match_reply(nsl, &p);
    if (!slot)
        return;
    // While this is set, callbacks may register or end queries, change the server or free the
    // client: sends are tagged and the deletion is put off.
    nsl->state.rx_processing = true;
    const unsigned rcode = nsl->mbuf.message.header.rcode;
    if (rcode == 0) {
        // Answered, whether or not a record matches: the query is not sent again.
        slot->status = QUERY_STATUS__SUCCESS;
        deliver_records(nsl, p);
    } else {
        // Set before the callback and not after it, because the callback may end the query and
        // give the slot to a new one.
        slot->status = QUERY_STATUS__ERROR;
        zt_nslookup_query_t *query = slot->query;
        if (query->cb.fn)
            query->cb.fn(nsl, query, rcode, nullptr);
    }
    nsl->state.rx_processing = false;
    // nsl is gone after destroy, so neither this function nor socket_cb may touch it again.
    if (nsl->state.free_pending) {
        destroy(nsl);
        return;
    }
    // The reply is finished with, so the shared buffer is free for the sends tagged by callbacks.
    // A tag on a slot without a query is just cleared.
    for (unsigned i = 0; i < nsl->query.max; ++i) {
        Slot &s = nsl->query.info[i];
        if (s.tag && s.query)
            send_one_query(nsl, s);
        s.tag = 0;
    }
}

void socket_cb(kvo_event_cause_t cause, kvo_socket_t s, kvo_socket_event_type_t type, void *user)
{
    auto *nsl = static_cast<zt_nslookup_t *>(user);
    if (cause != KVO_EVENT_CAUSE_FIRED || type != KVO_SOCKET_EVENT_TYPE_READ || !nsl || s != nsl->socket)
        return;
    kvo_sockaddr_t from;
    kvo_sockaddr_init_null(&from);
    if (zt_nssupport_recv_message_from(nsl->socket, &nsl->mbuf, &from) != KVO_SUCCESS)
        return;
    // Compared with the server set at present, so a late reply from a server that has since been
    // replaced is dropped.
    if (!kvo_sockaddr_equal(&from, &nsl->sa))
        return;
    handle_reply(nsl);
}

void destroy(zt_nslookup_t *nsl)
{
    // Takes the socket and the timer away first, as both were registered with the pointer that is
    // about to be deleted.
    zt_nslookup_stop_processing(nsl);
    // Registered queries are left untouched: their owners may have freed them already.
    delete nsl;
}

} // namespace

extern "C" {

zt_nslookup_t *zt_nslookup_alloc(kvo_env_t *env, kvo_event_loop_t *events, unsigned max_queries)
{
    if (!events && env)
        events = env->events;
    if (!events)
        return nullptr;
    std::unique_ptr<zt_nslookup_t> nsl(new (std::nothrow) zt_nslookup_t);
    if (!nsl)
        return nullptr;
    nsl->env = env;
    nsl->events = events;
    kvo_sockaddr_init_null(&nsl->sa);
    // A request for 200 slots gets 127. With 0 no array is made and the loops over the slots have
    // nothing to visit.
    nsl->query.max = max_queries > kMaxSlots ? kMaxSlots : max_queries;
    if (nsl->query.max > 0) {
        nsl->query.info.reset(new (std::nothrow) Slot[nsl->query.max]);
        if (!nsl->query.info)
            return nullptr;
    }
    // The timer receives the raw pointer, so this comes last: no later step can fail and delete
    // the client with the timer still pointing at it.
    if (kvo_event_loop_timer_alloc(events, retry_timer_cb, nsl.get(), &nsl->retry_timer) != KVO_SUCCESS)
        return nullptr;
    return nsl.release();
}

void zt_nslookup_free(zt_nslookup_t *nsl)
{
    if (!nsl)
        return;
    if (nsl->state.rx_processing) {
        // A callback is running inside handle_reply: the socket and timer go at once, the memory
        // when the pass ends.
        nsl->state.free_pending = true;
        zt_nslookup_stop_processing(nsl);
        return;
    }
    destroy(nsl);
}

kvo_error_t zt_nslookup_init_with_port(zt_nslookup_t *nsl, uint32_t addr, uint16_t port)
{
    if (!nsl)
        return KVO_ERR_INVALIDPARAMETER;
    if (kvo_socket_is_valid(nsl->socket))
        return KVO_ERR_INVALIDSTATE;
    kvo_sockaddr_init_inet(&nsl->sa, addr, port);
    kvo_error_t err = kvo_socket_init_datagram(&nsl->socket, KVO_AF_INET);
    if (err == KVO_SUCCESS)
        err = kvo_socket_set_blocking(nsl->socket, 0);
    if (err == KVO_SUCCESS)
        err = kvo_event_loop_socket_update(nsl->events, nsl->socket, KVO_SOCKET_EVENT_TYPE_READ, socket_cb,
                                           nsl, KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST);
    if (err != KVO_SUCCESS)
        kvo_socket_close(&nsl->socket);
    return err;
}

kvo_bool_t zt_nslookup_is_initialised(const zt_nslookup_t *nsl)
{
    return nsl && kvo_socket_is_valid(nsl->socket);
}

kvo_error_t zt_nslookup_set_dns_addr(zt_nslookup_t *nsl, uint32_t addr)
{
    if (!nsl)
        return KVO_ERR_INVALIDPARAMETER;
    // Only the address is compared, so a server set earlier on a port other than 53 keeps that
    // port when the same address is given again. The length test keeps an address that was never
    // set from passing as equal.
    if (nsl->sa.len != 0 && nsl->sa._.sin.sin_addr.s_addr == addr)
        return KVO_SUCCESS;
    return zt_nslookup_set_dns_addr_port(nsl, addr, kDnsPort);
}

kvo_error_t zt_nslookup_set_dns_addr_port(zt_nslookup_t *nsl, uint32_t addr, uint16_t port)
{
    if (!nsl)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_sockaddr_t sa;
    kvo_sockaddr_init_inet(&sa, addr, port);
    if (kvo_sockaddr_equal(&sa, &nsl->sa))
        return KVO_SUCCESS;
    nsl->sa = sa;
    reset_all_queries(nsl);
    return KVO_SUCCESS;
}

uint32_t zt_nslookup_get_dns_addr(const zt_nslookup_t *nsl)
{
    return nsl ? nsl->sa._.sin.sin_addr.s_addr : 0;
}

kvo_error_t zt_nslookup_query(zt_nslookup_t *nsl, zt_nslookup_query_t *query)
{
    if (!nsl || !query || !query->query.name)
        return KVO_ERR_INVALIDPARAMETER;
    if (nsl->state.free_pending)
        return KVO_ERR_INVALIDSTATE;
    if (slot_of(nsl, query))
        return KVO_ERR_INVALIDSTATE;
    // A name that cannot be written would be retried for ever.
    zt_nssupport_message_t check;
    uint8_t scratch[ZT_NSSUPPORT_NAME_MAX + 2 + 12 + 4];
    const kvo_error_t valid = build_query(&check, scratch, sizeof scratch, 0, query);
    if (valid != KVO_SUCCESS)
        return valid;
    Slot *slot = slot_of(nsl, nullptr);
    if (!slot)
        return KVO_ERR_NOMEMORY;
    uint16_t id = 0;
    const kvo_error_t err = draw_id(nsl, *slot, &id);
    if (err != KVO_SUCCESS)
        return err;
    // Only the pointer is kept. The name is read again for each send and each reply, so the query
    // and its name must stay valid until zt_nslookup_query_done.
    slot->query = query;
    slot->status = QUERY_STATUS__ACTIVE;
    slot->dns_id = id;
    slot->tag = 0;
    query->admin = slot;
    if (nsl->state.rx_processing) {
        slot->tag = 1;
        return KVO_SUCCESS;
    }
    // A failed send leaves the query registered: the next resend takes it along.
    return send_one_query(nsl, *slot);
}

kvo_error_t zt_nslookup_query_done(zt_nslookup_t *nsl, const zt_nslookup_query_t *query)
{
    if (!nsl || !query)
        return KVO_SUCCESS;
    // A query that is not registered is no error, so a second call does nothing. Slots are not
    // moved, which lets a result callback end its own query.
    if (Slot *slot = slot_of(nsl, query))
        release(*slot);
    return KVO_SUCCESS;
}

unsigned zt_nslookup_num_active_queries(const zt_nslookup_t *nsl)
{
    unsigned n = 0;
    // Answered and failed queries are left out although they still hold their slots.
    for (unsigned i = 0; nsl && i < nsl->query.max; ++i)
        n += nsl->query.info[i].query && nsl->query.info[i].status == QUERY_STATUS__ACTIVE;
    return n;
}

void zt_nslookup_set_default_callback(zt_nslookup_t *nsl, zt_nslookup_query_result_fn *fn, void *context)
{
    if (!nsl)
        return;
    nsl->cb.fn = fn;
    nsl->cb.context = context;
}

void *zt_nslookup_get_default_context(const zt_nslookup_t *nsl)
{
    return nsl ? nsl->cb.context : nullptr;
}

void zt_nslookup_set_notify_end_of_packet(zt_nslookup_t *nsl, kvo_bool_t notify)
{
    if (nsl)
        nsl->notify_end_of_packet = notify;
}

kvo_error_t zt_nslookup_stop_processing(zt_nslookup_t *nsl)
{
    if (!nsl)
        return KVO_ERR_INVALIDPARAMETER;
    if (kvo_socket_is_valid(nsl->socket)) {
        // Deregistered before the close, while the handle still names this socket.
        kvo_event_loop_socket_update(nsl->events, nsl->socket, KVO_SOCKET_EVENT_TYPE_READ, nullptr, nullptr,
                                     KVO_EVENT_LOOP_UPDATE_DONT_CARE);
        kvo_socket_close(&nsl->socket);
    }
    // Gone for good: a client initialised again sends each query once and repeats none.
    if (nsl->retry_timer) {
        kvo_timer_event_remove(nsl->retry_timer);
        nsl->retry_timer = nullptr;
    }
    return KVO_SUCCESS;
}

} // extern "C"
