// Lookup clients on a component of a real instance: requests leave through the demultiplexer
// into a captured send, the manager's packets come back through the instance's inbound path.

#include "zapi_domain_lookup.h"

#include "../support/zdm_peer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using zdm_peer::Packet;
using zdm_peer::Sent;

// Runs a device lookup client and an SDP lookup client on one component of a real instance, and
// checks what they send, report and remember. Registrations and deregistrations end up as packets
// in the fixture's source; crafted manager packets enter through the inbound path and reach both
// clients through the component's receive callback. The callbacks below write each event as one
// line of text into a journal passed as their context, so a test compares content and order in a
// single vector. A journal must outlive the calls that can report to it.
struct Journal {
    std::vector<std::string> lines;
    std::function<void()> on_record;
};

void on_device(void *ctx, const zapi_domain_lookup_device_t *d)
{
    auto *j = static_cast<Journal *>(ctx);
    j->lines.push_back(std::string("record ") + d->device_name);
    // Runs after the line is stored, so anything the hook triggers, such as a close, is journalled
    // behind its record.
    if (j->on_record)
        j->on_record();
}

// Writes reason and status as plain numbers: a lookup refused with permission denied reads "closed
// 4 6".
void on_closed(void *ctx, zapi_domain_lookup_close_reason_t reason, zdp_status_t status)
{
    static_cast<Journal *>(ctx)->lines.push_back("closed " + std::to_string(reason) + " " +
                                                 std::to_string(status));
}

void on_sdp(void *ctx, const zapi_domain_sdp_lookup_sdp_t *s)
{
    // A null descriptor is written as "-", because appending a null char pointer to a string is
    // undefined.
    static_cast<Journal *>(ctx)->lines.push_back(std::string("sdp ") + s->id + " " +
                                                 (s->descriptor ? s->descriptor : "-"));
}

// The SDP close callback has no status argument, so its lines hold the reason alone, as in "closed
// 4".
void on_sdp_closed(void *ctx, zapi_domain_sdp_lookup_close_reason_t reason)
{
    static_cast<Journal *>(ctx)->lines.push_back("closed " + std::to_string(reason));
}

// Builds the instance, one component and both clients for each test. Checks in the constructor and
// the helpers are EXPECT because ASSERT returns from a void function and cannot be used in a
// constructor or in a function with a result.
struct Lookup : ::testing::Test {
    Lookup()
    {
        EXPECT_EQ(zapi_new(&zapi), KVO_SUCCESS);
        const zapi_domain_source_t s = src.source();
        EXPECT_EQ(zapi_set_domain_source(zapi, &s), KVO_SUCCESS);
        component = zapi_component_new(
            zapi_get_core(zapi), this, nullptr, [](const zapi_zdp_component__on_recv_msg_t *m, void *ctx) {
                auto *self = static_cast<Lookup *>(ctx);
                // Every inbound message is offered to both clients, the device client first. One
                // update request therefore yields two answers in src.sent, the device client's
                // ahead of the SDP client's, and tests pick an answer by that position.
                self->results.push_back(zapi_domain_lookup_process_message(self->lookup, m));
                self->sdp_results.push_back(zapi_domain_sdp_lookup_process_message(self->sdp, m));
            });
        // Five components so the test's is number 5.
        for (int i = 0; i < 3; ++i)
            fillers.push_back(zapi_component_new(zapi_get_core(zapi), nullptr, nullptr, nullptr));
        EXPECT_EQ(zapi_component_get_id(component), 2);
        // The number is changed in the component and in its zdp component before the clients are
        // created. Tests address packets to component 5 and expect it in the upper half of lookup
        // ids: 5 << 16 is 0x50000.
        zapi_component_set_id(component, 5);
        zapi_zdp_component__set_component_id(zapi_component_get_zdp_component(component), 5);
        EXPECT_EQ(zapi_domain_lookup_new(zapi_get_env(zapi), component, &lookup), KVO_SUCCESS);
        EXPECT_EQ(zapi_domain_sdp_lookup_new(zapi_get_env(zapi), component, &sdp), KVO_SUCCESS);
    }
    // Clients go before the component they were created on, and the instance goes last. Tests may
    // leave lookups registered, and their journals, local to the test body, are gone by now, so
    // deleting a client must not call back.
    ~Lookup() override
    {
        zapi_domain_lookup_delete(lookup);
        zapi_domain_sdp_lookup_delete(sdp);
        for (auto *f : fillers)
            zapi_component_delete(f);
        zapi_component_delete(component);
        zapi_delete(zapi);
    }

    // Registers a device lookup without filters and returns the id that the call writes back into
    // the query parameters.
    domain_lookup_id_t reg(Journal &j)
    {
        zapi_domain_lookup_query_params_t q{};
        EXPECT_EQ(zapi_domain_lookup_register_lookup(lookup, &j, on_device, on_closed, &q), KVO_SUCCESS);
        return q.lookup_id;
    }

    // The manager sends one device update for `id`.
    kvo_error_t update(domain_lookup_id_t id, const char *name, bool complete, uint16_t request_id = 40)
    {
        // A null name leaves device_valid at 0, giving an update without a record. A name must fit
        // the fixed device_name array, since it is copied without a length check. The result is
        // that of the inbound path; a client's refusal shows up only in its answer and in results.
        Packet p;
        EXPECT_EQ(p.request_to(5, ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE, request_id), KVO_SUCCESS);
        zdp_domain_device_lookup_update_t u{};
        u.lookup_id = id;
        u.lookup_complete = complete;
        if (name) {
            u.device_valid = 1;
            std::strcpy(u.device.device_name, name);
        }
        EXPECT_EQ(zdp_domain_device_lookup_update_payload_write(&p.m, &u), KVO_SUCCESS);
        return p.feed(zapi);
    }

    // Parses a copy of the newest captured packet, so the result stays valid when src.sent is
    // trimmed. At least one packet must have been captured.
    Sent last() const { return Sent(src.sent.back()); }

    // The instance holds a pointer to this source as its context; it stays alive until the
    // destructor body has deleted the instance.
    zdm_peer::Source src;
    zapi_t *zapi = nullptr;
    zapi_component_t *component = nullptr;
    std::vector<zapi_component_t *> fillers;
    zapi_domain_lookup_t *lookup = nullptr;
    zapi_domain_sdp_lookup_t *sdp = nullptr;
    // What each client returned per inbound message, kept apart because the receive callback
    // itself returns nothing.
    std::vector<kvo_error_t> results, sdp_results;
};

TEST_F(Lookup, RegistrationCarriesLookupIdsAndRequestIds)
{
    Journal j;
    zapi_domain_lookup_query_params_t q{};
    q.field_flags = ZDP_DOMAIN_DEVICE_LOOKUP_QUERY_FIELD_FLAG_HAS_DEVICE_NAME_FILTER;
    std::strcpy(q.device_name, "stagebox-7");
    ASSERT_EQ(zapi_domain_lookup_register_lookup(lookup, &j, on_device, on_closed, &q), KVO_SUCCESS);
    EXPECT_EQ(q.lookup_id, 0x50000u);
    ASSERT_EQ(src.sent.size(), 1u);
    Sent s = last();
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.r.dir, ZDP_PACKET_HEADER_FLAG_DIRECTION_REQUEST);
    EXPECT_EQ(s.r.to.route_id, ZDP_DOMAIN_ROUTING_ADDR__ZDM);
    EXPECT_EQ(s.r.from.component_id, 5);
    EXPECT_EQ(s.msg.opcode, ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER);
    EXPECT_EQ(s.request_id(), 1);
    zdp_domain_device_lookup_query_t read{};
    ASSERT_EQ(zdp_domain_device_lookup_query_register_payload_read(&s.msg, &read), KVO_SUCCESS);
    EXPECT_EQ(read.lookup_id, 0x50000u);
    EXPECT_STREQ(read.device_name, "stagebox-7");

    // The second registration advances both counters, the lookup id to 0x50001 and the request id
    // to 2.
    EXPECT_EQ(reg(j), 0x50001u);
    EXPECT_EQ(last().request_id(), 2);

    zapi_domain_sdp_lookup_query_params_t sq{};
    sq.field_flags = ZDP_DOMAIN_SDP_LOOKUP_QUERY_FIELD_FLAG_HAS_TYPE;
    sq.type = ZDP_DOMAIN_LOOKUP_TYPE_SDP;
    ASSERT_EQ(zapi_domain_sdp_lookup_register_lookup(sdp, &j, on_sdp, on_sdp_closed, &sq), KVO_SUCCESS);
    // The SDP client starts at 0x50000 and request id 1 again: each client counts for itself, so
    // ids are unique only within one client.
    EXPECT_EQ(sq.lookup_id, 0x50000u);
    EXPECT_EQ(last().msg.opcode, ZDP_OP_DOMAIN_SDP_BROWSE_REGISTER);
    EXPECT_EQ(last().request_id(), 1);

    ASSERT_EQ(zapi_domain_lookup_deregister_lookup(lookup, 0x50000u), KVO_SUCCESS);
    s = last();
    EXPECT_EQ(s.msg.opcode, ZDP_OP_DOMAIN_DEVICE_BROWSE_DEREGISTER);
    zdp_domain_lookup_id_t gone = 0;
    ASSERT_EQ(zdp_domain_lookup_query_deregister_payload_read(&s.msg, &gone), KVO_SUCCESS);
    EXPECT_EQ(gone, 0x50000u);
    // Deregistering a single lookup reports reason 3 with status 0 to its owner.
    EXPECT_EQ(j.lines, std::vector<std::string>{"closed 3 0"});
    EXPECT_EQ(zapi_domain_lookup_deregister_lookup(lookup, 0x50000u), KVO_ERR_NOTFOUND);
}

TEST_F(Lookup, RequestIdsSkipZeroAndLookupIdsWrap)
{
    Journal j;
    for (int i = 0; i < 65535; ++i) {
        const domain_lookup_id_t id = reg(j);
        // The last round has i = 65534 and yields 0x5FFFE, which leaves 0x5FFFF for the
        // registration after the loop.
        ASSERT_EQ(id, 0x50000u | uint16_t(i));
        // Closes without calling on_closed, so the journal does not grow over the rounds.
        zapi_domain_lookup_deregister_all(lookup);
        // Keeps memory bounded; only the newest packet is read later, so the last two are enough.
        if (src.sent.size() > 64)
            src.sent.erase(src.sent.begin(), src.sent.end() - 2);
    }
    // 65535 registrations and as many deregistrations: request ids 1..65535, then 1 again.
    reg(j);
    // 131070 requests are two full rounds of 65535 ids, so the next one is 131070 % 65535 + 1 = 1.
    // If 0 were used as an id, a round would be 65536 long and this would not hold.
    EXPECT_EQ(last().request_id(), 65535 * 2 % 65535 + 1);
    EXPECT_EQ(zapi_domain_lookup_num_lookups(lookup), 1u);
    zapi_domain_lookup_query_params_t q{};
    ASSERT_EQ(zapi_domain_lookup_register_lookup(lookup, &j, on_device, on_closed, &q), KVO_SUCCESS);
    EXPECT_EQ(q.lookup_id, 0x50000u) << "the lookup counter wraps to 0";
}

TEST_F(Lookup, AWrappedCounterSkipsIdsStillInUse)
{
    Journal standing, passing;
    const domain_lookup_id_t kept = reg(standing);
    const domain_lookup_id_t next = reg(passing);
    ASSERT_EQ(next, kept + 1);
    // The counter runs once round while the first lookup stays registered.
    for (int i = 0; i < 65534; ++i) {
        // Registers and deregisters at once, using up 0x50002 to 0x5FFFF, which are 65534 ids.
        // Both earlier lookups stay registered.
        zapi_domain_lookup_deregister_lookup(lookup, reg(passing));
        if (src.sent.size() > 64)
            src.sent.erase(src.sent.begin(), src.sent.end() - 2);
    }
    // The counter is back at 0, but 0x50000 and 0x50001 are still taken, so the search moves on to
    // 0x50002.
    const domain_lookup_id_t wrapped = reg(passing);
    EXPECT_NE(wrapped, kept);
    EXPECT_NE(wrapped, next);
    EXPECT_EQ(wrapped, kept + 2) << "the first id free after the wrap";

    // Each lookup's updates reach its own callback.
    standing.lines.clear();
    // Drops the close lines that the loop left here, one per round.
    passing.lines.clear();
    ASSERT_EQ(update(wrapped, "amp-9", false), KVO_SUCCESS);
    ASSERT_EQ(update(kept, "stagebox-7", false), KVO_SUCCESS);
    EXPECT_EQ(standing.lines, std::vector<std::string>{"record stagebox-7"});
    EXPECT_EQ(passing.lines, std::vector<std::string>{"record amp-9"});
}

TEST_F(Lookup, UpdatesAreAnsweredWithAStatus)
{
    Journal j;
    const domain_lookup_id_t id = reg(j);
    struct Case {
        const char *what;
        std::function<kvo_error_t()> send;
        zdp_status_t status;
        std::vector<std::string> lines;
    };
    // The cases share one lookup and run in order. The completing update must stay last, because
    // it removes the lookup that the record case needs. Sending is wrapped in a function so that
    // it happens inside the loop, after the journal is cleared.
    const std::vector<Case> cases = {
        {"record", [&] { return update(id, "stagebox-7", false); }, 0, {"record stagebox-7"}},
        {"unknown lookup", [&] { return update(id + 9, "other", false); }, 5, {}},
        {"opcode not handled",
         [&] {
             Packet p;
             p.request_to(5, ZDP_OP_DOMAIN_DEVICE_ENROL, 40);
             return p.feed(zapi);
         },
         2,
         {}},
        {"broken payload",
         [&] {
             Packet p;
             p.request_to(5, ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE, 40);
             zdp_message_allocate_payload(&p.m, 4);
             return p.feed(zapi);
         },
         5,
         {}},
        {"complete with a record",
         [&] { return update(id, "stagebox-8", true); },
         0,
         {"record stagebox-8", "closed 1 0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        j.lines.clear();
        results.clear();
        const size_t before = src.sent.size();
        // Feeding succeeds even for refused messages; the refusal travels in the response status.
        ASSERT_EQ(c.send(), KVO_SUCCESS);
        ASSERT_EQ(src.sent.size(), before + 2) << "both clients answer";
        // The first of the two answers is the device client's.
        Sent s(src.sent[before]);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.r.dir, ZDP_PACKET_HEADER_FLAG_DIRECTION_RESPONSE);
        EXPECT_EQ(s.r.to.route_id, ZDP_DOMAIN_ROUTING_ADDR__ZDM);
        EXPECT_EQ(s.request_id(), 40);
        EXPECT_EQ(s.status(), c.status);
        EXPECT_EQ(j.lines, c.lines);
    }
    EXPECT_EQ(zapi_domain_lookup_num_lookups(lookup), 0u);
}

TEST_F(Lookup, RegisterResponses)
{
    Journal a, b;
    const domain_lookup_id_t first = reg(a);
    // Captured straight after its registration, while it is still the newest packet; the response
    // copies opcode and request id from it, which is how the client finds the lookup.
    const Sent req_a = last();
    reg(b);
    const Sent req_b = last();

    // Success carries the first update.
    Packet ok;
    ASSERT_EQ(ok.response_to(req_a, ZDP_STATUS_NOERROR), KVO_SUCCESS);
    zdp_domain_device_lookup_update_t u{};
    u.lookup_id = first;
    u.device_valid = 1;
    std::strcpy(u.device.device_name, "amp-1");
    ASSERT_EQ(zdp_domain_device_lookup_update_payload_write(&ok.m, &u), KVO_SUCCESS);
    ASSERT_EQ(ok.feed(zapi), KVO_SUCCESS);
    EXPECT_EQ(a.lines, std::vector<std::string>{"record amp-1"});

    // Permission denied closes the lookup it answers, with the manager's status.
    Packet denied;
    ASSERT_EQ(denied.response_to(req_b, ZDP_STATUS_ERROR_PERMISSION_DENIED), KVO_SUCCESS);
    ASSERT_EQ(denied.feed(zapi), KVO_SUCCESS);
    // Reason 4 marks a refusal and 6 is the manager's status. The other lookup stays, hence the
    // count of 1 below.
    EXPECT_EQ(b.lines, std::vector<std::string>{"closed 4 6"});
    EXPECT_EQ(results.back(), KVO_SUCCESS);
    EXPECT_EQ(zapi_domain_lookup_num_lookups(lookup), 1u);
    // Again: no lookup has that request id any more.
    ASSERT_EQ(denied.feed(zapi), KVO_SUCCESS);
    EXPECT_EQ(results.back(), KVO_ERR_NOTFOUND);
}

TEST_F(Lookup, SdpRefusalKeepsItsStatusUntilClosedAndUpdatesDeliverText)
{
    Journal j;
    zapi_domain_sdp_lookup_query_params_t q{};
    ASSERT_EQ(zapi_domain_sdp_lookup_register_lookup(sdp, &j, on_sdp, on_sdp_closed, &q), KVO_SUCCESS);
    // A starting value other than 0 shows that the call really writes the status.
    zdp_status_t st = 99;
    ASSERT_EQ(zapi_domain_sdp_lookup_get_last_error_status(sdp, q.lookup_id, &st), KVO_SUCCESS);
    EXPECT_EQ(st, 0);

    Packet p;
    ASSERT_EQ(p.request_to(5, ZDP_OP_DOMAIN_SDP_BROWSE_UPDATE, 9), KVO_SUCCESS);
    zdp_domain_sdp_lookup_update_t u{};
    u.lookup_id = q.lookup_id;
    u.sdp_valid = 1;
    u.sdp.id = "flow-1";
    u.sdp.descriptor = "v=0\r\n";
    ASSERT_EQ(zdp_domain_sdp_lookup_update_payload_write(&p.m, &u), KVO_SUCCESS);
    ASSERT_EQ(p.feed(zapi), KVO_SUCCESS);
    EXPECT_EQ(j.lines, std::vector<std::string>{"sdp flow-1 v=0\r\n"});
    // The SDP client answers second, so the newest packet is its answer; the device client's lies
    // before it.
    EXPECT_EQ(Sent(src.sent.back()).status(), 0);

    Packet refused;
    // Packet 0 is the registration request. The refusal closes the lookup even though an update
    // was already delivered, and its status can no longer be queried afterwards.
    ASSERT_EQ(refused.response_to(Sent(src.sent[0]), ZDP_STATUS_ERROR_NOT_READY), KVO_SUCCESS);
    ASSERT_EQ(refused.feed(zapi), KVO_SUCCESS);
    EXPECT_EQ(j.lines.back(), "closed 4");
    EXPECT_EQ(zapi_domain_sdp_lookup_get_last_error_status(sdp, q.lookup_id, &st), KVO_ERR_NOTFOUND);
}

TEST_F(Lookup, TimedOutSendsAreRetriedABoundedNumberOfTimes)
{
    Journal j;
    // Failed sends are not captured. Attempts 1 and 2 time out and the third finds the list empty
    // and succeeds, so the only captured packet has request id 3.
    src.send_results = {KVO_ERR_TIMEDOUT, KVO_ERR_TIMEDOUT};
    zapi_domain_lookup_query_params_t q{};
    ASSERT_EQ(zapi_domain_lookup_register_lookup(lookup, &j, on_device, on_closed, &q), KVO_SUCCESS);
    ASSERT_EQ(src.sent.size(), 1u);
    EXPECT_EQ(last().request_id(), 3) << "each attempt takes a new request id";

    // Exactly as many timeouts as allowed attempts: one attempt more would succeed and show up in
    // the count of sent packets.
    src.send_results.assign(ZAPI_DOMAIN_LOOKUP_REGISTER_ATTEMPTS, KVO_ERR_TIMEDOUT);
    EXPECT_EQ(zapi_domain_lookup_register_lookup(lookup, &j, on_device, on_closed, &q), KVO_ERR_TIMEDOUT);
    // Only one error is queued, so a retry would succeed; getting the error back proves that this
    // one is not retried.
    src.send_results = {KVO_ERR_NOTCONN};
    EXPECT_EQ(zapi_domain_lookup_register_lookup(lookup, &j, on_device, on_closed, &q), KVO_ERR_NOTCONN);
    EXPECT_EQ(zapi_domain_lookup_num_lookups(lookup), 1u) << "failed registrations keep nothing";
    EXPECT_EQ(src.sent.size(), 1u);
    EXPECT_FALSE(zapi_zdp_demux__tx_pending(zapi_get_zdp_demux(zapi)));

    // A failed deregistration still removes the lookup.
    src.send_results = {KVO_ERR_NOTCONN};
    EXPECT_EQ(zapi_domain_lookup_deregister_lookup(lookup, 0x50000u), KVO_ERR_NOTCONN);
    EXPECT_EQ(zapi_domain_lookup_num_lookups(lookup), 0u);
    EXPECT_EQ(zapi_domain_lookup_deregister_all(lookup), KVO_SUCCESS);
    EXPECT_EQ(src.sent.size(), 1u) << "deregister_all of nothing sends nothing";
}

TEST_F(Lookup, ALookupDeregisteredInsideItsRecordCallbackIsNotUsedAfterwards)
{
    Journal j;
    const domain_lookup_id_t id = reg(j);
    // Removes the lookup while the client is still handling its update. That update is also marked
    // complete, so the client would otherwise go on to close it with reason 1; the journal must
    // show just the one close, with reason 3.
    j.on_record = [&] { EXPECT_EQ(zapi_domain_lookup_deregister_lookup(lookup, id), KVO_SUCCESS); };
    ASSERT_EQ(update(id, "amp-2", true), KVO_SUCCESS);
    EXPECT_EQ(j.lines, (std::vector<std::string>{"record amp-2", "closed 3 0"}));
    EXPECT_EQ(zapi_domain_lookup_num_lookups(lookup), 0u);
}

TEST_F(Lookup, DeregisterAllIsSilentAndOtherDirectionsAreRefused)
{
    Journal j;
    reg(j);
    reg(j);
    const size_t before = src.sent.size();
    EXPECT_EQ(zapi_domain_lookup_deregister_all(lookup), KVO_SUCCESS);
    // One deregistration packet goes out per lookup, although the owners hear nothing.
    EXPECT_EQ(src.sent.size(), before + 2);
    EXPECT_TRUE(j.lines.empty());
    // Null arguments come back as an error code instead of being dereferenced.
    EXPECT_EQ(zapi_domain_lookup_process_message(nullptr, nullptr), KVO_ERR_INVALIDPARAMETER);
    zapi_domain_lookup_t *none = nullptr;
    EXPECT_EQ(zapi_domain_lookup_new(nullptr, nullptr, &none), KVO_ERR_INVALIDPARAMETER);
}

} // namespace
