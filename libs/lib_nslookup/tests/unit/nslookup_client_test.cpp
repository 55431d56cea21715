// The client against a UDP socket of the test on 127.0.0.1.
#include <gtest/gtest.h>

#include <set>

#include "client_fixture.h"
#include "kvo_time.h"

namespace {

using dnstest::ClientFixture;
using dnstest::Query;
using dnstest::UdpPeer;
using dnstest::Wire;

// Runs the client on its event loop while the test plays the DNS server on a loopback socket. A
// test registers a query, picks up the packet that was sent, answers it and pumps the loop until
// the callbacks have filled the fixture's results. Replies are built from the packet received,
// because the client compares id, question and sender. Resends are tested by handing the timers a
// later time instead of waiting.
const char kSrvName[] = "default._tarvo-zdm-c._tcp.example.com";

Wire srv_answer(ClientFixture &f, const Query &q, uint16_t port)
{
    Wire w = f.reply_head(q, 1, 0, 0);
    // Offset 12 is the question's name and 38 the "example.com" inside it, which holds for
    // kSrvName. The data takes 6 + 5 + 2 = 13 bytes. Tests use the port as a mark to see which
    // reply got through.
    w.ptr(12).rr(KVO_DNS_RR__SRV, 1, 60, 6 + 5 + 2).u16(1).u16(2).u16(port).labels("zdm1").ptr(38);
    return w;
}

// Runs the retry timer as if `seconds` had passed since now.
void advance(kvo_event_loop_t *loop, double seconds)
{
    kvo_utime_t now;
    kvo_utime_get_for_timing(&now);
    // Whole seconds are carried over below. With 900000 us now and 2.9 s to add, the sum is
    // 3800000, which becomes 3 s and 800000 us.
    const long usec = now.tv_usec + static_cast<long>(seconds * 1e6);
    now.tv_sec += usec / 1000000;
    now.tv_usec = usec % 1000000;
    // The real clock does not move, so the offsets of successive calls do not add up; each counts
    // from the present.
    kvo_event_loop_process_timers_and_polls(loop, &now, nullptr);
}

TEST(NslookupClient, SrvAnswerWithTrailingDotReachesTheQuery)
{
    ClientFixture f;
    zt_nslookup_query_t q;
    f.register_query(q, kSrvName, KVO_DNS_RR__SRV);
    const Query sent = f.next_query();
    ASSERT_GT(sent.bytes.size(), 12u);
    EXPECT_EQ(sent.bytes[2] & 0x01, 1) << "recursion desired";
    f.reply(srv_answer(f, sent, 8999), sent);
    f.pump_until(1, 1000);
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_TRUE(f.results[0].to_query);
    EXPECT_EQ(f.results[0].code, ZT_NSLOOKUP_RESULT__SUCCESS);
    EXPECT_EQ(f.results[0].name, std::string(kSrvName) + ".");
    EXPECT_EQ(f.results[0].port, 8999);
    EXPECT_EQ(f.results[0].target, "zdm1.example.com.");
    // The answer alone ends the active state; the query has not been released here.
    EXPECT_EQ(zt_nslookup_num_active_queries(f.nsl), 0u);
}

TEST(NslookupClient, IdsAreUnpredictableAndOnlyTheOutstandingOneIsTaken)
{
    ClientFixture f;
    zt_nslookup_query_t q;
    std::set<uint16_t> ids;
    for (int i = 0; i < 16; ++i) {
        f.register_query(q, kSrvName, KVO_DNS_RR__SRV);
        ids.insert(f.next_query().id());
        // The same object can be registered again only after its release.
        zt_nslookup_query_done(f.nsl, &q);
    }
    // Sixteen draws from 65536 values make 120 pairs, so one chance collision is rare but possible
    // and is allowed for.
    EXPECT_GE(ids.size(), 15u) << "each registration draws a fresh random id";

    f.register_query(q, kSrvName, KVO_DNS_RR__SRV);
    const Query sent = f.next_query();

    Query old = sent;
    // XOR with a nonzero value always changes the id.
    old.bytes[0] ^= 0x5A; // an earlier or guessed id
    f.reply(srv_answer(f, old, 1), sent);

    UdpPeer other; // right address, wrong port
    // The id and the question are right, but the packet leaves from another socket and so has a
    // different source port.
    other.send(srv_answer(f, sent, 2).b, sent.from);

    Query other_name = sent; // right id, another question
    // Byte 12 is the length of the first label and byte 13 its first letter, so "default" becomes
    // "xefault".
    other_name.bytes[13] = 'x';
    f.reply(srv_answer(f, other_name, 3), sent);

    Wire query_not_reply = srv_answer(f, sent, 4);
    // Clears the QR bit, which marks a packet as a reply.
    query_not_reply.b[2] &= 0x7F;
    f.reply(query_not_reply, sent);

    // Time for the four packets above to arrive and be dropped; the query must stay active
    // afterwards.
    f.pump(300);
    EXPECT_TRUE(f.results.empty());
    EXPECT_EQ(zt_nslookup_num_active_queries(f.nsl), 1u);

    f.reply(srv_answer(f, sent, 5), sent);
    f.pump_until(1, 1000);
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_EQ(f.results[0].port, 5);
    EXPECT_EQ(zt_nslookup_num_active_queries(f.nsl), 0u);
    f.reply(srv_answer(f, sent, 6), sent); // the query is answered but still registered
    f.pump_until(2, 1000);
    ASSERT_EQ(f.results.size(), 2u);
    EXPECT_TRUE(f.results[1].to_query);
    EXPECT_EQ(f.results[1].port, 6);
    zt_nslookup_query_done(f.nsl, &q);
    f.reply(srv_answer(f, sent, 7), sent); // released: its question is gone
    f.pump(200);
    EXPECT_EQ(f.results.size(), 2u);
}

TEST(NslookupClient, ResentEveryThreeSecondsUntilAnswered)
{
    ClientFixture f;
    zt_nslookup_query_t q;
    f.register_query(q, kSrvName, KVO_DNS_RR__SRV);
    const Query first = f.next_query();
    // 2.9 s lies just short of the three-second interval and 3.05 s just past it.
    advance(f.loop, 2.9);
    EXPECT_TRUE(f.next_query(100).bytes.empty());
    advance(f.loop, 3.05);
    const Query second = f.next_query(500);
    EXPECT_EQ(second.bytes, first.bytes) << "the same question with the same id";
    advance(f.loop, 3.05);
    EXPECT_EQ(f.next_query(500).bytes, first.bytes);

    f.reply(srv_answer(f, first, 1), first);
    f.pump_until(1, 1000);
    advance(f.loop, 3.05);
    EXPECT_TRUE(f.next_query(100).bytes.empty()) << "answered queries are not sent again";
}

TEST(NslookupClient, ErrorCodeReachesTheQueryOnceWithoutResend)
{
    ClientFixture f;
    zt_nslookup_query_t q;
    f.register_query(q, "missing.example.com", KVO_DNS_RR__A);
    const Query sent = f.next_query();
    // Response code 3 with no records at all, so the code is the only thing to report.
    f.reply(f.reply_head(sent, 0, 0, 0, 3), sent);
    f.pump_until(1, 1000);
    // Leaves room for an unwanted second callback before the results are counted.
    f.pump(100);
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_TRUE(f.results[0].to_query);
    EXPECT_EQ(f.results[0].code, ZT_NSLOOKUP_RESULT__ERR_NS_NXDOMAIN);
    EXPECT_FALSE(f.results[0].has_resource);
    advance(f.loop, 3.05);
    EXPECT_TRUE(f.next_query(100).bytes.empty());
}

TEST(NslookupClient, EverySectionsRecordsGoToTheRegisteredQueriesInSlotOrder)
{
    ClientFixture f;
    // Adds one callback without a record after each reply, the fourth result below.
    zt_nslookup_set_notify_end_of_packet(f.nsl, 1);
    zt_nslookup_query_t srv, host, any;
    f.register_query(srv, kSrvName, KVO_DNS_RR__SRV); // slot 0
    const Query sent = f.next_query();
    f.register_query(host, "zdm1.example.com", KVO_DNS_RR__A); // slot 1
    f.register_query(any, kSrvName, KVO_DNS_RR__ANY);          // slot 2
    // Takes the packets of the other two queries off the server socket; only the first one is
    // answered.
    f.next_query();
    f.next_query();
    // The answer holds another name; the SRV record comes in the authority section and the
    // target's address in the additional section.
    Wire w = f.reply_head(sent, 1, 1, 1);
    w.labels("other").ptr(38).rr(KVO_DNS_RR__A, 1, 60, 4).u32(0x0A000001);
    w.ptr(12).rr(KVO_DNS_RR__SRV, 1, 60, 6 + 5 + 2).u16(1).u16(2).u16(7).labels("zdm1").ptr(38);
    // The SRV data ends with "zdm1", 5 bytes with its length byte, and a 2-byte pointer. Going
    // back 7 bytes from the end finds the target's name for the next record to point at.
    const auto target = static_cast<uint16_t>(w.size() - 2 - 5);
    w.ptr(target).rr(KVO_DNS_RR__A, 1, 60, 4).u32(0x0A000002);
    f.reply(w, sent);
    f.pump_until(4, 1000);
    f.pump(100);
    ASSERT_EQ(f.results.size(), 4u);
    EXPECT_FALSE(f.results[0].to_query) << "no query asked for it";
    EXPECT_EQ(f.results[0].name, "other.example.com.");
    EXPECT_TRUE(f.results[1].to_query);
    // Both srv in slot 0 and any in slot 2 would accept this record, yet it is delivered once,
    // which the total of four results confirms.
    EXPECT_EQ(f.results[1].port, 7) << "the lowest slot that accepts the record";
    EXPECT_TRUE(f.results[2].to_query);
    EXPECT_EQ(f.results[2].ip, 0x0A000002u);
    EXPECT_FALSE(f.results[3].to_query) << "end-of-packet notice";
    EXPECT_FALSE(f.results[3].has_resource);
    // Only the query the reply answers is done; a record for another query does not answer it.
    EXPECT_EQ(zt_nslookup_num_active_queries(f.nsl), 2u);
}

TEST(NslookupClient, ReplyWithoutAMatchingRecordEndsTheQueryUnheard)
{
    ClientFixture f;
    zt_nslookup_query_t q;
    f.register_query(q, kSrvName, KVO_DNS_RR__SRV);
    const Query sent = f.next_query();
    Wire w = f.reply_head(sent, 1, 0, 0);
    // Neither the name nor the type fits the query, so the record goes to the general callback
    // while the reply still counts as the answer.
    w.labels("other").ptr(38).rr(KVO_DNS_RR__A, 1, 60, 4).u32(0x0A000001);
    f.reply(w, sent);
    f.pump_until(1, 1000);
    f.pump(100);
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_FALSE(f.results[0].to_query) << "the query's callback is not called";
    EXPECT_EQ(zt_nslookup_num_active_queries(f.nsl), 0u);
    advance(f.loop, 3.05);
    EXPECT_TRUE(f.next_query(100).bytes.empty()) << "an answered query is not sent again";
}

TEST(NslookupClient, ARecordThatCannotBeParsedEndsTheReply)
{
    ClientFixture f;
    zt_nslookup_query_t q;
    f.register_query(q, kSrvName, KVO_DNS_RR__SRV);
    Query sent = f.next_query();
    Wire head_only = f.reply_head(sent, 0, 0, 0);
    // One byte short of a DNS header, so it cannot be matched with the query, which stays active.
    head_only.b.resize(11);
    f.reply(head_only, sent);
    f.pump(200);
    EXPECT_EQ(zt_nslookup_num_active_queries(f.nsl), 1u) << "no header: dropped";

    // The answer, then a name that points at itself: the answer arrives, the rest does not.
    Wire loop = srv_answer(f, sent, 1);
    // Byte 7 is the low half of the answer count, raised from 1 to 3 for the two records added
    // below.
    loop.b[7] = 3;
    const auto at = static_cast<uint16_t>(loop.size());
    loop.ptr(at).rr(KVO_DNS_RR__SRV, 1, 1, 4).u32(1);
    // This record is well formed and marked with port 2. It must not be delivered, because the
    // parse ends at the one before it.
    loop.ptr(12).rr(KVO_DNS_RR__SRV, 1, 60, 6 + 5 + 2).u16(1).u16(2).u16(2).labels("zdm1").ptr(38);
    f.reply(loop, sent);
    f.pump_until(1, 1000);
    f.pump(100);
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_EQ(f.results[0].port, 1);
    EXPECT_EQ(zt_nslookup_num_active_queries(f.nsl), 0u) << "the reply answered the query";

    zt_nslookup_query_done(f.nsl, &q);
    f.register_query(q, kSrvName, KVO_DNS_RR__SRV);
    sent = f.next_query();
    Wire cut = srv_answer(f, sent, 3);
    // Removes the final pointer and the last letter of "zdm1", so the data length reaches past the
    // end of the packet. The reply ends the query all the same.
    cut.b.resize(cut.size() - 3);
    f.reply(cut, sent);
    f.pump(200);
    EXPECT_EQ(f.results.size(), 1u) << "a record cut short is not delivered";
    EXPECT_EQ(zt_nslookup_num_active_queries(f.nsl), 0u);
}

TEST(NslookupClient, QueryDoneOnAnActiveQueryLeavesNothingToResend)
{
    ClientFixture f;
    zt_nslookup_query_t q;
    f.register_query(q, kSrvName, KVO_DNS_RR__SRV);
    const Query sent = f.next_query();
    EXPECT_EQ(zt_nslookup_query_done(f.nsl, &q), KVO_SUCCESS);
    // A null admin shows that the object is no longer registered.
    EXPECT_EQ(q.admin, nullptr);
    EXPECT_EQ(zt_nslookup_num_active_queries(f.nsl), 0u);
    // The offset grows with each round, 3.05 s up to 12.2 s, because advance() counts from the
    // real time.
    for (int i = 0; i < 4; ++i)
        advance(f.loop, 3.05 * (i + 1));
    EXPECT_TRUE(f.next_query(100).bytes.empty());
    f.reply(srv_answer(f, sent, 1), sent);
    f.pump(200);
    EXPECT_TRUE(f.results.empty());
    EXPECT_EQ(zt_nslookup_query_done(f.nsl, &q), KVO_SUCCESS) << "unknown queries are fine";
}

TEST(NslookupClient, SlotsAreClampedNotMasked)
{
    // Asking for 128 slots gives 127. Keeping just the low seven bits would turn 128 into 0 and
    // refuse the very first query.
    ClientFixture f(128);
    std::vector<zt_nslookup_query_t> qs(128);
    for (size_t i = 0; i < 127; ++i)
        f.register_query(qs[i], "a.example.com", KVO_DNS_RR__A);
    qs[127].query.name = "a.example.com";
    qs[127].query.rrtype = KVO_DNS_RR__A;
    EXPECT_EQ(zt_nslookup_query(f.nsl, &qs[127]), KVO_ERR_NOMEMORY);
    EXPECT_EQ(zt_nslookup_num_active_queries(f.nsl), 127u);

    // Zero is taken literally and not replaced by a default, so the first query is refused.
    ClientFixture none(0);
    EXPECT_EQ(zt_nslookup_query(none.nsl, &qs[127]), KVO_ERR_NOMEMORY);
}

TEST(NslookupClient, StopProcessingEndsTheResendsForGood)
{
    ClientFixture f;
    zt_nslookup_query_t early;
    // Registered and left unanswered, so that the timer would have something to repeat.
    f.register_query(early, kSrvName, KVO_DNS_RR__SRV);
    ASSERT_FALSE(f.next_query().bytes.empty());
    zt_nslookup_stop_processing(f.nsl);

    // No socket: the send fails, and the query stays registered and active.
    zt_nslookup_query_t q{};
    q.query.name = "zdm1.example.com";
    q.query.rrtype = KVO_DNS_RR__A;
    // Registration comes before the send, so an error here does not mean that the query is gone;
    // it still holds a slot and has to be released.
    EXPECT_NE(zt_nslookup_query(f.nsl, &q), KVO_SUCCESS);
    EXPECT_NE(q.admin, nullptr);
    EXPECT_EQ(zt_nslookup_num_active_queries(f.nsl), 2u);

    // Initialised again: a new query goes out once, and nothing is repeated any more.
    ASSERT_EQ(zt_nslookup_init_with_port(f.nsl, htonl(INADDR_LOOPBACK), f.server.port), KVO_SUCCESS);
    zt_nslookup_query_t late;
    f.register_query(late, "late.example.com", KVO_DNS_RR__A);
    ASSERT_FALSE(f.next_query().bytes.empty());
    for (int i = 1; i <= 3; ++i)
        advance(f.loop, 3.05 * i);
    // Three queries are active by now, and none of them is sent again.
    EXPECT_TRUE(f.next_query(100).bytes.empty());
    EXPECT_EQ(zt_nslookup_num_active_queries(f.nsl), 3u);
}

TEST(NslookupClient, QueriesThatCannotBeKeptAreRefused)
{
    ClientFixture f;
    zt_nslookup_query_t q{};
    q.query.rrtype = KVO_DNS_RR__SRV;
    const std::string l64(64, 'a');
    // An empty label and a label of 64 characters, one over the limit, are refused before a slot
    // is taken.
    for (const char *bad : {"a..example.com", l64.c_str()}) {
        q.query.name = bad;
        EXPECT_EQ(zt_nslookup_query(f.nsl, &q), KVO_ERR_INVALIDDATA) << bad;
        EXPECT_EQ(q.admin, nullptr);
    }
    EXPECT_TRUE(f.next_query(100).bytes.empty());
    q.query.name = kSrvName;
    // The refusals left admin null, so the same object can be used with a good name.
    EXPECT_EQ(zt_nslookup_query(f.nsl, &q), KVO_SUCCESS);
    EXPECT_EQ(zt_nslookup_query(f.nsl, &q), KVO_ERR_INVALIDSTATE) << "registered twice";
    EXPECT_EQ(zt_nslookup_num_active_queries(f.nsl), 1u);
    // One release brings the count to zero, which shows that the second registration took no slot.
    zt_nslookup_query_done(f.nsl, &q);
    EXPECT_EQ(zt_nslookup_num_active_queries(f.nsl), 0u) << "no second slot left behind";
}

TEST(NslookupClient, NewServerAddressResendsRegisteredQueries)
{
    ClientFixture f;
    zt_nslookup_query_t q;
    f.register_query(q, kSrvName, KVO_DNS_RR__SRV);
    const Query first = f.next_query();
    EXPECT_EQ(zt_nslookup_set_dns_addr(f.nsl, htonl(INADDR_LOOPBACK)), KVO_SUCCESS);
    EXPECT_TRUE(f.next_query(100).bytes.empty()) << "same address: nothing sent";

    UdpPeer second;
    // The address is the same but the port is new, and that is enough to count as another server.
    // The query goes out at once, without the timer, and keeps its id.
    EXPECT_EQ(zt_nslookup_set_dns_addr_port(f.nsl, htonl(INADDR_LOOPBACK), second.port), KVO_SUCCESS);
    const auto again = second.recv(1000);
    EXPECT_EQ(again, first.bytes);
    EXPECT_EQ(zt_nslookup_get_dns_addr(f.nsl), htonl(INADDR_LOOPBACK));
}

TEST(NslookupClient, CallbacksMayRegisterReleaseAndFree)
{
    struct Ctx {
        ClientFixture *f;
        // Lives in the context and not in the callback, because it must still exist when its
        // answer or its release comes.
        zt_nslookup_query_t follow{};
        int calls = 0;
    };
    ClientFixture f;
    Ctx ctx{&f};
    zt_nslookup_query_t q{};
    q.query.name = kSrvName;
    q.query.rrtype = KVO_DNS_RR__SRV;
    q.cb.context = &ctx;
    q.cb.fn = [](zt_nslookup_t *nsl, const zt_nslookup_query_t *query, zt_nslookup_query_result_code_t,
                 const zt_nslookup_resource_t *) {
        auto *c = static_cast<Ctx *>(query->cb.context);
        ++c->calls;
        // Releases the query while the reply that answers it is still being worked through; the
        // second matching record then finds no query to go to.
        zt_nslookup_query_done(nsl, query);
        c->follow.query.name = "zdm1.example.com";
        c->follow.query.rrtype = KVO_DNS_RR__A;
        EXPECT_EQ(zt_nslookup_query(nsl, &c->follow), KVO_SUCCESS);
    };
    ASSERT_EQ(zt_nslookup_query(f.nsl, &q), KVO_SUCCESS);
    const Query sent = f.next_query();
    Wire w = f.reply_head(sent, 2, 0, 0);
    // Two equal records, so that a client still holding the released query would call it twice.
    for (int i = 0; i < 2; ++i)
        w.ptr(12).rr(KVO_DNS_RR__SRV, 1, 60, 6 + 5 + 2).u16(1).u16(2).u16(9).labels("zdm1").ptr(38);
    f.reply(w, sent);
    f.pump(200);
    const Query follow = f.next_query(1000); // sent when the reply was done
    EXPECT_EQ(ctx.calls, 1) << "a released query hears nothing more of the reply";
    ASSERT_GT(follow.bytes.size(), 12u);
    // The first letter of the name asked for, which tells "zdm1" from the "default" of the first
    // query.
    EXPECT_EQ(follow.bytes[13], 'z');

    // Freed from its own callback: the client goes once the reply is done (ASan watches).
    zt_nslookup_query_t last{};
    last.query.name = "zdm1.example.com";
    last.query.rrtype = KVO_DNS_RR__A;
    last.cb.fn = [](zt_nslookup_t *nsl, const zt_nslookup_query_t *, zt_nslookup_query_result_code_t,
                    const zt_nslookup_resource_t *) { zt_nslookup_free(nsl); };
    // Leaves the next query as the only one registered when the client is freed.
    zt_nslookup_query_done(f.nsl, &ctx.follow);
    ASSERT_EQ(zt_nslookup_query(f.nsl, &last), KVO_SUCCESS);
    const Query a = f.next_query();
    Wire wa = f.reply_head(a, 2, 0, 0);
    // The callback frees the client at the first record while a second one is still waiting in the
    // packet.
    wa.ptr(12).rr(KVO_DNS_RR__A, 1, 1, 4).u32(1).ptr(12).rr(KVO_DNS_RR__A, 1, 1, 4).u32(2);
    f.reply(wa, a);
    f.pump(300);
    // The client is gone by now, so the fixture must not keep a pointer to it.
    f.nsl = nullptr;
}

} // namespace
