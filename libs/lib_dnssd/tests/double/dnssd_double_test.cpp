// The wrapper's shared-connection, batching and failure paths against the fake DNS-SD library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "dnssd.h"
#include "dnssd_internal.h"
#include "fake_dns_sd.h"
#include "kvo_byteorder.h"
#include "zt_log.h"

namespace {

// Captures what zt_log writes at notice level and above.
class LogCapture {
public:
    // Saves the logger's target bits and threshold before redirecting it to a temporary file, so
    // the destructor can put both back. Only lines logged while the object lives are caught, so a
    // test creates it before the calls whose messages it wants to read.
    LogCapture()
    {
        fp_ = std::tmpfile();
        old_bits_ = zt_logto_get();
        old_level_ = zt_log_get_stream_threshold();
        zt_log_set_stream(fp_);
        zt_logto(ZT_LOGTO_STREAM);
        zt_log_set_stream_threshold(ZT_LOG_NOTICE);
    }
    ~LogCapture()
    {
        // The logger lets go of the stream before fclose(), or a later log line would write to a
        // closed FILE.
        zt_log_set_stream(nullptr);
        zt_logto(old_bits_);
        zt_log_set_stream_threshold(old_level_);
        std::fclose(fp_);
    }
    std::string text()
    {
        // The flush pushes buffered lines into the file before it is read back. Reading to end of
        // file leaves the position at the end, so lines logged afterwards are appended and a
        // second call returns the whole text again.
        std::fflush(fp_);
        std::rewind(fp_);
        std::string s;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp_)) > 0)
            s.append(buf, n);
        return s;
    }

private:
    FILE *fp_;
    unsigned old_bits_;
    zt_loglevel_t old_level_;
};

// Fixture giving each test a fresh event loop and a fake library with default settings. The
// wrapper remembers refused features in zt_dnssd__unsupported(), which outlives handles and is not
// touched by fake::reset(), so SetUp clears those three flags itself. Otherwise a test that
// provokes a refusal would change the path taken by the tests after it.
class DnssdDouble : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        zt_dnssd__unsupported().connection = false;
        zt_dnssd__unsupported().reconfirm = false;
        zt_dnssd__unsupported().query_hints = false;
        ASSERT_EQ(KVO_SUCCESS, kvo_event_loop_new(&loop));
    }
    void TearDown() override
    {
        // The loop goes first because fake::reset() closes the sockets that the loop may have been
        // watching.
        kvo_event_loop_delete(loop);
        fake::reset();
    }
    // Uses EXPECT because gtest's ASSERT macros return without a value and so need a void
    // function. The caller owns the handle and has to release it before the fake is reset, since
    // reset() destroys the references the handle holds.
    zt_dnssd_t *make(uint32_t flags)
    {
        zt_dnssd_t *h = nullptr;
        EXPECT_EQ(ZT_DNSSD_SUCCESS, zt_dnssd_new_with_size(loop, &h, flags, 0));
        return h;
    }
    // Runs loop passes until nothing is ready.
    void pump(int passes = 20)
    {
        // The zero timeout is meant to poll without waiting, so the number of passes is the real
        // bound. The fake hands over one reply per process call, which is why a test that queues
        // more than 20 replies has to ask for more passes.
        const kvo_utime_t zero{0, 0};
        for (int i = 0; i < passes; ++i)
            kvo_event_loop_process(loop, &zero, nullptr);
    }
    kvo_event_loop_t *loop = nullptr;
};

// Lets the wrapper encode the SRV record, so the tests need no wire format of their own. The bytes
// are copied into the vector before the record is freed, because d points into it.
std::vector<unsigned char> srv(uint16_t port, const char *host)
{
    zt_dnssd_srv_t *r = zt_dnssd_srv_new(0, 0, port, host, 0);
    const auto *d = static_cast<const unsigned char *>(zt_dnssd_rdata_data(r));
    std::vector<unsigned char> v(d, d + zt_dnssd_rdata_len(r));
    zt_dnssd_rdata_free(r);
    return v;
}

// The fake copies the bytes into its queue, so a temporary vector such as the result of srv() may
// be passed although delivery happens later, in pump().
void send(DNSServiceRef q, DNSServiceFlags flags, uint32_t intf, const std::vector<unsigned char> &d)
{
    fake::reply(q, flags, intf, d.data(), static_cast<uint16_t>(d.size()));
}

// What on_query saw and what it should do. flags gets one entry per callback, so its size is the
// number of calls, and retry_rc holds the result of the latest retry. The object is the query's
// context and must outlive the query.
struct Seen {
    std::vector<unsigned> flags;
    zt_dnssd_query_t *query = nullptr;
    bool delete_inside = false;
    bool retry_inside = false;
    int retry_rc = 1;
};

// Records the flags first, so the call is counted even if the query goes away below. A retry is
// made only for a callback that reports an error. The delete comes last because q must not be
// touched after it.
void on_query(const zt_dnssd_query_t *q, void *context, unsigned flags)
{
    auto *s = static_cast<Seen *>(context);
    s->flags.push_back(flags);
    // Callbacks get a const query, while retry and delete take a mutable one.
    auto *mq = const_cast<zt_dnssd_query_t *>(q);
    if (s->retry_inside && (flags & ZT_DNSSD_QUERY_FLAG_ERROR))
        s->retry_rc = zt_dnssd_query_retry(mq);
    if (s->delete_inside)
        zt_dnssd_query_delete(mq);
}

// fake::find() compares names as exact text, so looking a query up by this constant works because
// the wrapper hands the name to the library unchanged, without adding a final dot.
const char *kName = "default._tarvo-zdm-c._tcp.local";

} // namespace

// Pins the version boundary for sharing: 1610099 falls back to a plain handle with a notice,
// 1610100 shares silently. An unknown version is treated like an old one.
TEST_F(DnssdDouble, SharedModeFollowsTheDaemonVersion)
{
    struct Case {
        bool has_version;
        uint32_t version;
        DNSServiceFlags flags;
        bool notice;
    } cases[] = {
        {true, 1610099, 0, true},
        {true, 1610100, ZT_DNSSD_FLAGS_SHARE_CONNECTION, false},
        {false, 0, 0, true}, // a library that cannot tell the version
    };
    for (const Case &c : cases) {
        fake::Settings s;
        s.has_version = c.has_version;
        s.daemon_version = c.version;
        // Replaces the settings and destroys the references of the previous round, which is why
        // each round releases its handle at the end.
        fake::reset(s);
        // Created anew per case, so the text searched below holds this case's messages and no
        // notice left over from the one before.
        LogCapture log;
        zt_dnssd_t *h = make(ZT_DNSSD_FLAG_SHARED);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(c.flags, zt_dnssd_std_flags(h)) << c.version;
        // The handle has a connection reference exactly when it reports the share flag.
        EXPECT_EQ(c.flags != 0, zt_dnssd_sdref(h) != nullptr);
        EXPECT_EQ(c.notice, log.text().find("shared mode not supported") != std::string::npos) << log.text();
        zt_dnssd_release(h);
        EXPECT_EQ(0, fake::live_refs());
    }
}

// The first refusal is stored in zt_dnssd__unsupported().connection. The second handle reads it
// there and becomes plain without another call, so two shared requests leave the connection
// counter at 1.
TEST_F(DnssdDouble, UnsupportedConnectionsFallBackToPlainAndAreNotAskedAgain)
{
    fake::Settings s;
    s.create_connection = kDNSServiceErr_Unsupported;
    fake::reset(s);
    LogCapture log;
    zt_dnssd_t *h1 = make(ZT_DNSSD_FLAG_SHARED);
    zt_dnssd_t *h2 = make(ZT_DNSSD_FLAG_SHARED);
    EXPECT_EQ(0u, zt_dnssd_std_flags(h1));
    EXPECT_EQ(0u, zt_dnssd_std_flags(h2));
    zt_dnssd_service_t svc{};
    // The same call succeeds on a plain handle in ServiceAndDomainBasics. Here it fails, and the
    // counter read right after it is still 1, so the failure comes from the remembered refusal and
    // not from asking the library again.
    EXPECT_EQ(ZT_DNSSD_ERR_DNSSD_FAIL, zt_dnssd_init_service(h1, &svc));
    EXPECT_EQ(1, fake::counts().create_connection);
    const std::string text = log.text();
    EXPECT_EQ(text.find("no daemon connections"), text.rfind("no daemon connections")) << "said once";

    // A plain handle still queries.
    Seen seen;
    zt_dnssd_query_t *q = zt_dnssd_query_service(h1, kName, on_query, &seen);
    ASSERT_NE(nullptr, q);
    // queries() lists references in creation order, so index 0 is the first query this handle
    // started. shared is false because it has no parent connection.
    EXPECT_FALSE(fake::queries()[0].shared);
    zt_dnssd_query_delete(q);
    zt_dnssd_release(h1);
    zt_dnssd_release(h2);
}

// With refuse_query_flags set, the fake rejects a query that carries flags other than the share
// bit. The wrapper has to repeat the refused query without its hint and leave the hint out from
// then on.
TEST_F(DnssdDouble, RefusedQueryHintsAreDroppedOnce)
{
    fake::Settings s;
    s.refuse_query_flags = true;
    fake::reset(s);
    LogCapture log;
    zt_dnssd_t *h = make(0);
    Seen seen;
    zt_dnssd_query_t *q = zt_dnssd_query_service(h, kName, on_query, &seen);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(3, fake::counts().query); // SRV refused once, then SRV and TXT without the hint
    // A refused call creates no reference, so the list holds just the two accepted queries, both
    // without flags.
    for (const auto &fq : fake::queries())
        EXPECT_EQ(0u, fq.flags);
    uint8_t addr[4];
    EXPECT_EQ(KVO_ERR_DNSSDFAIL, zt_dnssd_gethostbyname_inet("x.local", addr, nullptr, 1)); // nobody answers
    // One more call, not two: the address lookup starts without the hint because the refusal was
    // already remembered.
    EXPECT_EQ(4, fake::counts().query);
    const std::string text = log.text();
    // The first check proves the message is there. Equal first and last positions then prove that
    // it occurs once.
    EXPECT_NE(std::string::npos, text.find("refuses query flags"));
    EXPECT_EQ(text.find("refuses query flags"), text.rfind("refuses query flags"));
    zt_dnssd_query_delete(q);
    zt_dnssd_release(h);
}

// Separates two outcomes of a reconfirm: Unsupported is remembered and reported as success, while
// another error such as BadParam is passed on as a failure.
TEST_F(DnssdDouble, ReconfirmUnsupportedIsANoOpAskedOnce)
{
    fake::Settings s;
    s.reconfirm = kDNSServiceErr_Unsupported;
    fake::reset(s);
    zt_dnssd_rdata_list_t rl;
    zt_dnssd_rdata_list_init(&rl);
    const auto d = srv(4440, "a.local");
    zt_dnssd_rdata_list_add(&rl, d.data(), d.size(), 2);
    zt_dnssd_rdata_list_add_intf(&rl, 0, 3);
    EXPECT_EQ(ZT_DNSSD_SUCCESS, zt_dnssd_rdata_list_reconfirm(&rl, kName, kDNSServiceType_SRV));
    EXPECT_EQ(ZT_DNSSD_SUCCESS, zt_dnssd_rdata_list_reconfirm(&rl, kName, kDNSServiceType_SRV));
    // The list was given a second interface and reconfirmed twice, yet the library was asked once.
    // The first refusal turns the remaining requests into successes that do not reach it.
    EXPECT_EQ(1, fake::counts().reconfirm);

    fake::reset(); // a refusal is an error
    // fake::reset() restores the fake but not the wrapper's memory. With the flag still set, the
    // BadParam configured next would not be reached and the calls would report success.
    zt_dnssd__unsupported().reconfirm = false;
    fake::settings().reconfirm = kDNSServiceErr_BadParam;
    EXPECT_EQ(ZT_DNSSD_ERR_DNSSD_FAIL, zt_dnssd_rdata_list_reconfirm(&rl, kName, kDNSServiceType_SRV));
    // The list call and the single-record call report the same refusal with codes from different
    // families, ZT_DNSSD for the list and KVO for the record. 33 is the DNS type number of SRV.
    EXPECT_EQ(KVO_ERR_DNSSDFAIL, zt_dnssd_rdata_reconfirm(zt_dnssd_rdata_list_get(&rl, 0), kName, 33));
    zt_dnssd_rdata_list_clear(&rl);
}

// Replies marked MoreComing are stored at once but reported late: the callback waits for a reply
// without that mark. Both connection modes must behave alike.
TEST_F(DnssdDouble, MoreComingRepliesEndInOneCallback)
{
    for (uint32_t mode : {0u, ZT_DNSSD_FLAG_SHARED}) {
        fake::reset();
        zt_dnssd_t *h = make(mode);
        Seen seen;
        zt_dnssd_query_t *q = zt_dnssd_query_service(h, kName, on_query, &seen);
        ASSERT_NE(nullptr, q);
        // Looked up inside the loop because fake::reset() destroyed the reference used in the
        // previous round.
        DNSServiceRef r = fake::find(kName, kDNSServiceType_SRV);
        for (uint16_t port = 1; port <= 3; ++port)
            send(r, kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing, 2, srv(port, "a.local"));
        pump();
        // All three replies have been delivered by now, and the open batch alone holds the
        // callback back.
        EXPECT_TRUE(seen.flags.empty());
        send(r, kDNSServiceFlagsAdd, 2, srv(4, "a.local"));
        pump();
        ASSERT_EQ(1u, seen.flags.size()) << mode;
        EXPECT_EQ(ZT_DNSSD_QUERY_FLAG_SRV_ADDED | ZT_DNSSD_QUERY_FLAG_PROCESSING, seen.flags[0]);
        // Ports 1 to 3 came with MoreComing and port 4 closed the batch, so the single callback
        // covers four records.
        EXPECT_EQ(4u, zt_dnssd_rdata_list_count(zt_dnssd_query_results_srv(q)));

        // The same record again changes nothing and calls nobody.
        send(r, kDNSServiceFlagsAdd, 2, srv(4, "a.local"));
        pump();
        EXPECT_EQ(1u, seen.flags.size());
        zt_dnssd_query_delete(q);
        zt_dnssd_release(h);
        EXPECT_EQ(0, fake::live_refs());
        EXPECT_EQ(0, fake::counts().double_frees);
    }
}

// On a shared connection the end of a batch counts for all its queries. The SRV reply leaves the
// batch open and the TXT reply closes it, so the owner of both gets a single call with both ADDED
// flags.
TEST_F(DnssdDouble, SharedServicesOfOneOwnerGetOneCallPerBatch)
{
    zt_dnssd_t *h = make(ZT_DNSSD_FLAG_SHARED);
    Seen seen;
    zt_dnssd_query_t *q = zt_dnssd_query_service(h, kName, on_query, &seen);
    ASSERT_TRUE(fake::queries()[0].shared);
    // A TXT string starts with its length: 6 for the six characters of "txtv=1". The array has 8
    // bytes with the C terminator, so sizeof txt - 1 sends the 7 that belong to the record.
    const char txt[] = "\x06txtv=1";
    send(fake::find(kName, kDNSServiceType_SRV), kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing, 1,
         srv(80, "a.local"));
    fake::reply(fake::find(kName, kDNSServiceType_TXT), kDNSServiceFlagsAdd, 1, txt, sizeof txt - 1);
    pump();
    ASSERT_EQ(1u, seen.flags.size());
    EXPECT_EQ(ZT_DNSSD_QUERY_FLAG_SRV_ADDED | ZT_DNSSD_QUERY_FLAG_TXT_ADDED | ZT_DNSSD_QUERY_FLAG_PROCESSING,
              seen.flags[0]);
    zt_dnssd_query_delete(q);
    zt_dnssd_release(h);
}

// The queue of pending callbacks grows in chunks of 32 entries, so 33 owners are the smallest
// number that needs a second chunk. The test looks at the chunks while the batch is open and then
// checks that the walk covers both.
TEST_F(DnssdDouble, ThirtyThreeOwnersInOneSharedBatch)
{
    zt_dnssd_t *h = make(ZT_DNSSD_FLAG_SHARED);
    // Sized up front, because the queries keep pointers to the elements and a growing vector would
    // move them.
    std::vector<Seen> seen(33);
    std::vector<zt_dnssd_query_t *> qs;
    auto qname = [](size_t i) {
        std::string n = std::to_string(i);
        n.insert(0, 1, 'q');
        n.append("._x._tcp.local");
        return n;
    };
    for (size_t i = 0; i < seen.size(); ++i)
        qs.push_back(zt_dnssd_query_service(h, qname(i).c_str(), on_query, &seen[i]));
    for (size_t i = 0; i < seen.size(); ++i)
        send(fake::find(qname(i), kDNSServiceType_SRV), kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing, 1,
             srv(static_cast<uint16_t>(i + 1), "a.local"));
    pump(100); // one reply per pass
    // Every reply so far said MoreComing, so all 33 owners are still queued: 32 in the first chunk
    // and the last one in the chunk linked behind it.
    ASSERT_NE(nullptr, h->_pp._nodes);
    EXPECT_EQ(32u, h->_pp._nodes->_n);
    ASSERT_NE(nullptr, h->_pp._nodes->_next);
    EXPECT_EQ(1u, h->_pp._nodes->_next->_n);
    // Closes the batch through an owner that is already queued. The data is a TXT record with one
    // string of length 1.
    send(fake::find("q0._x._tcp.local", kDNSServiceType_TXT), kDNSServiceFlagsAdd, 1,
         std::vector<unsigned char>{1, 'x'});
    pump();
    // q0 received an SRV and a TXT reply but is called once like the others, since an owner
    // already in the queue is not added again.
    for (const Seen &s : seen)
        EXPECT_EQ(1u, s.flags.size());
    EXPECT_EQ(nullptr, h->_pp._nodes);
    for (zt_dnssd_query_t *q : qs)
        zt_dnssd_query_delete(q);
    zt_dnssd_release(h);
    EXPECT_EQ(0, fake::live_refs());
}

namespace {

std::vector<int> g_calls;
// Lets queue_another() reach the queue under test, because the entry passed to a callback is used
// here for its context alone. It points to a local of the test and is valid only while that runs.
zt_dnssd_postprocess_t *g_pp;

// The context is not a real pointer: the tests store a small integer in it, which is read back
// here to identify the entry.
void record_call(const zt_dnssd_notify_done_t *d)
{
    g_calls.push_back(static_cast<int>(reinterpret_cast<intptr_t>(d->_context)));
}

// Adds entry 99 while the queue is being walked, to show which run picks it up.
void queue_another(const zt_dnssd_notify_done_t *d)
{
    record_call(d);
    zt_dnssd_postprocess_add_node(g_pp, record_call, reinterpret_cast<void *>(intptr_t{99}), nullptr);
}

} // namespace

// Drives the queue directly, without handle or library. An entry is identified by its callback and
// context: adding the same pair again succeeds without a second entry, and removing it twice fails
// the second time.
TEST_F(DnssdDouble, PostProcessQueueChunksDuplicatesAndNextBatch)
{
    zt_dnssd_postprocess_t pp;
    zt_dnssd_postprocess_init(&pp);
    g_pp = &pp;
    g_calls.clear();
    for (intptr_t i = 0; i < 33; ++i)
        ASSERT_EQ(0, zt_dnssd_postprocess_add_node(&pp, record_call, reinterpret_cast<void *>(i), nullptr));
    EXPECT_EQ(
        0, zt_dnssd_postprocess_add_node(&pp, record_call, reinterpret_cast<void *>(intptr_t{5}), nullptr));
    ASSERT_NE(nullptr, pp._nodes);
    EXPECT_EQ(32u, pp._nodes->_n);
    ASSERT_NE(nullptr, pp._nodes->_next);
    // Contexts 0 to 31 fill the first chunk and 32 opens the second. The repeated 5 added nothing,
    // or this count would be 2.
    EXPECT_EQ(1u, pp._nodes->_next->_n);
    EXPECT_EQ(0, zt_dnssd_postprocess_remove_node(&pp, record_call, reinterpret_cast<void *>(intptr_t{7})));
    EXPECT_EQ(ZT_DNSSD_ERR_NOT_FOUND,
              zt_dnssd_postprocess_remove_node(&pp, record_call, reinterpret_cast<void *>(intptr_t{7})));
    zt_dnssd_postprocess(&pp);
    // 33 distinct entries less the removed 7 leave 32 calls.
    EXPECT_EQ(32u, g_calls.size());
    EXPECT_EQ(nullptr, pp._nodes);
    EXPECT_EQ(nullptr, pp._working);

    // Queued from inside a callback: the next run.
    g_calls.clear();
    zt_dnssd_postprocess_add_node(&pp, queue_another, reinterpret_cast<void *>(intptr_t{1}), nullptr);
    zt_dnssd_postprocess(&pp);
    // Entry 99 was queued during this run and is not called by it. Such entries wait for the next
    // run, so a callback that queues again cannot keep one run going forever.
    EXPECT_EQ(std::vector<int>{1}, g_calls);
    zt_dnssd_postprocess(&pp);
    EXPECT_EQ((std::vector<int>{1, 99}), g_calls);
}

// Query a is queued by a reply that leaves the batch open and is deleted before the batch ends. If
// its entry stayed behind, b's closing reply would make the walk call on_query for a query that no
// longer exists.
TEST_F(DnssdDouble, ReleasingASharedServiceClearsItsQueuedEntry)
{
    zt_dnssd_t *h = make(ZT_DNSSD_FLAG_SHARED);
    Seen a, b;
    zt_dnssd_query_t *qa = zt_dnssd_query_service(h, "a._x._tcp.local", on_query, &a);
    zt_dnssd_query_t *qb = zt_dnssd_query_service(h, "b._x._tcp.local", on_query, &b);
    send(fake::find("a._x._tcp.local", kDNSServiceType_SRV), kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing,
         1, srv(1, "a.local"));
    pump();
    zt_dnssd_query_delete(qa); // its queued entry goes with it
    send(fake::find("b._x._tcp.local", kDNSServiceType_SRV), kDNSServiceFlagsAdd, 1, srv(2, "b.local"));
    pump();
    EXPECT_TRUE(a.flags.empty());
    EXPECT_EQ(1u, b.flags.size());
    zt_dnssd_query_delete(qb);
    zt_dnssd_release(h);
    EXPECT_EQ(0, fake::counts().double_frees);
}

// When processing the connection fails, every query on it is told and the handle drops its
// reference. The queries' own references went with the parent, so deleting them later must not
// hand them to the library again.
TEST_F(DnssdDouble, LostSharedConnectionReportsAndNothingIsFreedTwice)
{
    zt_dnssd_t *h = make(ZT_DNSSD_FLAG_SHARED);
    Seen a, b;
    zt_dnssd_query_t *qa = zt_dnssd_query_service(h, "a._x._tcp.local", on_query, &a);
    zt_dnssd_query_t *qb = zt_dnssd_query_service(h, "b._x._tcp.local", on_query, &b);
    // The error is set on the connection because the fake processes results there and refuses to
    // process a shared query directly.
    fake::fail_next(zt_dnssd_sdref(h), kDNSServiceErr_Unknown);
    pump();
    ASSERT_EQ(1u, a.flags.size());
    ASSERT_EQ(1u, b.flags.size());
    EXPECT_TRUE(a.flags[0] & ZT_DNSSD_QUERY_FLAG_ERROR);
    EXPECT_EQ(nullptr, zt_dnssd_sdref(h));
    zt_dnssd_query_delete(qa);
    zt_dnssd_query_delete(qb);
    // Stopping a handle whose connection is already gone is not an error.
    EXPECT_EQ(KVO_SUCCESS, zt_dnssd_stop_processing(h));
    zt_dnssd_release(h);
    EXPECT_EQ(0, fake::counts().double_frees);
    EXPECT_EQ(1, fake::counts().deallocated); // the parent; it disposed of the four queries
    EXPECT_EQ(0, fake::live_refs());
}

// Runs the two outcomes of a retry made inside the error callback. The first starts new queries.
// The second is refused, after which the wrapper itself disposes of the query.
TEST_F(DnssdDouble, RetryAfterAFailureRecoversAndAFailedRetryFreesAfterTheCallback)
{
    for (bool shared : {false, true}) {
        fake::reset();
        zt_dnssd_t *h = make(shared ? ZT_DNSSD_FLAG_SHARED : 0);
        Seen seen;
        seen.retry_inside = true;
        // The query pointer is not kept, because the failed retry at the end of the round frees
        // the query and a delete here would be a second one.
        ASSERT_NE(nullptr, zt_dnssd_query_service(h, kName, on_query, &seen));
        DNSServiceRef r = fake::find(kName, kDNSServiceType_SRV);
        // A plain query has its own socket and fails by itself, while a shared one fails through
        // the connection.
        fake::fail_next(shared ? zt_dnssd_sdref(h) : r, kDNSServiceErr_Unknown);
        pump();
        ASSERT_EQ(1u, seen.flags.size()) << shared;
        EXPECT_EQ(ZT_DNSSD_SUCCESS, seen.retry_rc);
        // Queries work again (in plain mode once the shared connection is gone).
        send(fake::find(kName, kDNSServiceType_SRV), kDNSServiceFlagsAdd, 1, srv(7, "a.local"));
        pump();
        ASSERT_EQ(2u, seen.flags.size());
        EXPECT_TRUE(seen.flags[1] & ZT_DNSSD_QUERY_FLAG_SRV_ADDED);

        // An error reply (how Avahi reports a restarted daemon) stops it too; this retry is
        // refused, and the query goes only after its callback returned.
        fake::settings().query = kDNSServiceErr_NoMemory;
        fake::reply(fake::find(kName, kDNSServiceType_TXT), 0, 0, nullptr, 0, kDNSServiceErr_Unknown);
        pump();
        ASSERT_EQ(3u, seen.flags.size());
        EXPECT_EQ(ZT_DNSSD_ERR_DNSSD_FAIL, seen.retry_rc);
        zt_dnssd_release(h);
        EXPECT_EQ(0, fake::live_refs());
        EXPECT_EQ(0, fake::counts().double_frees);
    }
}

// The callback deletes the query whose reply is still being handled, so the wrapper must not use
// it once the callback has returned.
TEST_F(DnssdDouble, DeletingAQueryFromItsOwnCallback)
{
    for (uint32_t mode : {0u, ZT_DNSSD_FLAG_SHARED}) {
        fake::reset();
        zt_dnssd_t *h = make(mode);
        Seen seen;
        seen.delete_inside = true;
        zt_dnssd_query_t *q = zt_dnssd_query_service(h, kName, on_query, &seen);
        ASSERT_NE(nullptr, q);
        send(fake::find(kName, kDNSServiceType_SRV), kDNSServiceFlagsAdd, 1, srv(1, "a.local"));
        pump();
        EXPECT_EQ(1u, seen.flags.size());
        // The SRV and TXT references are both gone at this point. In shared mode the connection
        // still counts as one, because it belongs to the handle, which is released next.
        EXPECT_EQ(mode ? 1 : 0, fake::live_refs()); // only the shared connection is left
        zt_dnssd_release(h);
        EXPECT_EQ(0, fake::counts().double_frees);
    }
}

namespace {

// Context for release_everything(). It is filled after the query has been created, which is early
// enough because callbacks run from pump().
struct HandleOwner {
    zt_dnssd_t *h = nullptr;
    zt_dnssd_query_t *q = nullptr;
};

// Gives back the query before the handle it was started on, all from inside that query's own
// callback.
void release_everything(const zt_dnssd_query_t *, void *context, unsigned)
{
    auto *o = static_cast<HandleOwner *>(context);
    zt_dnssd_query_delete(o->q);
    zt_dnssd_release(o->h);
}

} // namespace

// The first owner's callback releases the handle while the queue is still being walked. In shared
// mode a second owner waits behind it, so the handle's memory and queue must last until the walk
// has finished. The test does not release the handle again.
TEST_F(DnssdDouble, ReleasingTheHandleFromACallbackWaitsForTheWalk)
{
    for (uint32_t mode : {0u, ZT_DNSSD_FLAG_SHARED}) {
        fake::reset();
        HandleOwner o;
        o.h = make(mode);
        o.q = zt_dnssd_query_service(o.h, kName, release_everything, &o);
        Seen other;
        // Only the shared mode gets a second owner, since there both queries end up in the same
        // batch.
        zt_dnssd_query_t *q2 =
            mode ? zt_dnssd_query_service(o.h, "b._x._tcp.local", on_query, &other) : nullptr;
        send(fake::find(kName, kDNSServiceType_SRV), kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing, 1,
             srv(1, "a.local"));
        if (q2)
            send(fake::find("b._x._tcp.local", kDNSServiceType_SRV),
                 kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing, 1, srv(2, "b.local"));
        // Without MoreComing, this reply closes the batch and starts the walk, after both owners
        // have been queued on the shared connection.
        send(fake::find(kName, kDNSServiceType_TXT), kDNSServiceFlagsAdd, 1,
             std::vector<unsigned char>{1, 'x'});
        if (q2) {
            pump(); // the walk went on past the released handle to the other owner
            EXPECT_EQ(1u, other.flags.size());
            // Valid although the handle was released in the callback. Once this last query is
            // gone, no reference may be left, which the check below confirms.
            zt_dnssd_query_delete(q2);
        } else {
            pump();
        }
        EXPECT_EQ(0, fake::live_refs());
        EXPECT_EQ(0, fake::counts().double_frees);
    }
}

// A null handle is rejected, while a plain handle has no connection to close and succeeds. On a
// shared handle, two stops and the release together give the connection back once.
TEST_F(DnssdDouble, StopProcessing)
{
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, zt_dnssd_stop_processing(nullptr));
    zt_dnssd_t *plain = make(0);
    EXPECT_EQ(KVO_SUCCESS, zt_dnssd_stop_processing(plain));
    zt_dnssd_release(plain);
    EXPECT_EQ(0, fake::counts().deallocated);

    zt_dnssd_t *h = make(ZT_DNSSD_FLAG_SHARED);
    EXPECT_EQ(KVO_SUCCESS, zt_dnssd_stop_processing(h));
    EXPECT_EQ(KVO_SUCCESS, zt_dnssd_stop_processing(h));
    zt_dnssd_release(h);
    EXPECT_EQ(1, fake::counts().deallocated);
    EXPECT_EQ(0, fake::counts().double_frees);
}

TEST_F(DnssdDouble, ServiceAndDomainBasics)
{
    zt_dnssd_t *h = make(0);
    // The name falls back to "local" while no domain is set, whereas zt_dnssd_domain() reports the
    // unset state as null. Setting null returns to that default.
    EXPECT_STREQ("local", zt_dnssd_domain_name(h));
    EXPECT_EQ(nullptr, zt_dnssd_domain(h));
    EXPECT_EQ(KVO_SUCCESS, zt_dnssd_set_domain(h, "example"));
    EXPECT_STREQ("example", zt_dnssd_domain_name(h));
    EXPECT_EQ(KVO_SUCCESS, zt_dnssd_set_domain(h, nullptr));
    EXPECT_STREQ("local", zt_dnssd_domain_name(h));

    zt_dnssd_service_t svc{};
    EXPECT_EQ(ZT_DNSSD_ERR_UNINITIALISED, zt_dnssd_release_service(&svc));
    ASSERT_EQ(ZT_DNSSD_SUCCESS, zt_dnssd_init_service(h, &svc));
    EXPECT_EQ(ZT_DNSSD_SUCCESS, zt_dnssd_release_service(&svc));
    // A release puts the service back into the uninitialised state, so a second one is reported
    // and does not free the reference again.
    EXPECT_EQ(ZT_DNSSD_ERR_UNINITIALISED, zt_dnssd_release_service(&svc));
    // An empty name is refused before a query exists, so the null context is never handed to
    // on_query.
    EXPECT_EQ(nullptr, zt_dnssd_query_service(h, "", on_query, nullptr));
    zt_dnssd_release(h);
    EXPECT_EQ(0, fake::live_refs());
}

// No reply is ever sent, so the call has to give up by itself. The lower bound of 450 ms shows
// that it really waited, and the wide upper bound leaves room for a slow machine.
TEST_F(DnssdDouble, ProcessOneWithoutAReplyTimesOut)
{
    zt_dnssd_t *h = make(0);
    zt_dnssd_query_record_t qr;
    const zt_dnssd_query_record_desc_t d{"x.local", 0, kDNSServiceType_A, 0, nullptr, nullptr};
    ASSERT_EQ(ZT_DNSSD_SUCCESS, zt_dnssd_query_record(h, &qr, &d));
    // The steady clock does not jump when the system time is adjusted, which could spoil the
    // measured interval.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ZT_DNSSD_ERR_NOT_FOUND, zt_dnssd_sdref_process_one(qr._service._sd_ref, nullptr));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 450);
    EXPECT_LT(ms, 5000);
    zt_dnssd_query_record_delete(&qr);
    zt_dnssd_release(h);
}

TEST_F(DnssdDouble, GetHostByName)
{
    zt_dnssd_gethostbyname_t s{};
    s._af = KVO_AF_INET6;
    s._host = "x.local";
    EXPECT_EQ(KVO_ERR_PROTONOSUPPORT, zt_dnssd_gethostbyname_s(&s));
    // Here the query cannot even start. The caller gets the same code as when a started query
    // receives no answer, as in RefusedQueryHintsAreDroppedOnce.
    fake::settings().query = kDNSServiceErr_NoMemory;
    uint8_t addr[4];
    EXPECT_EQ(KVO_ERR_DNSSDFAIL, zt_dnssd_gethostbyname_inet("x.local", addr, nullptr, 1));
}

// One record is seen on interfaces 0, 31, 40 and 2 and must stay listed until the last of them
// reports its removal, including those that the bitmap cannot tell apart.
TEST_F(DnssdDouble, RemoveIntfFromSlotZeroAndInterfacesWithoutABit)
{
    // Records seen on the any-index, the local-only index and indexes beyond the bitmap.
    zt_dnssd_t *h = make(0);
    Seen seen;
    zt_dnssd_query_t *q = zt_dnssd_query_service(h, kName, on_query, &seen);
    DNSServiceRef r = fake::find(kName, kDNSServiceType_SRV);
    const auto d = srv(5, "a.local");
    for (uint32_t intf : {0u, 31u, 40u, 2u})
        send(r, kDNSServiceFlagsAdd, intf, d);
    pump();
    // The first reply added the record. The other three merely added interfaces to it, which is
    // not reported.
    EXPECT_EQ(1u, seen.flags.size());
    zt_dnssd_rdata_list_t *rl = zt_dnssd_query_results_srv(q);
    // Interface 40 is left for last on purpose: it lies beyond the 32 bits, so the record survives
    // these removals only if such indexes are remembered outside the bitmap.
    for (uint32_t intf : {0u, 31u, 2u}) {
        send(r, 0, intf, d);
        pump();
        EXPECT_EQ(1u, zt_dnssd_rdata_list_count(rl)) << intf;
    }
    EXPECT_EQ(1u, seen.flags.size());
    send(r, 0, 40, d);
    pump();
    EXPECT_EQ(0u, zt_dnssd_rdata_list_count(rl));
    ASSERT_EQ(2u, seen.flags.size());
    EXPECT_TRUE(seen.flags[1] & ZT_DNSSD_QUERY_FLAG_SRV_REMOVED);
    zt_dnssd_query_delete(q);
    zt_dnssd_release(h);
}

// The same SRV data on interfaces 2 and 3 makes one record with two interfaces. Removing it from 2
// leaves the record in place, and removing it from 3 drops it and reports SRV_REMOVED.
TEST_F(DnssdDouble, SrvOnTwoInterfacesIsRemovedWithTheLast)
{
    zt_dnssd_t *h = make(ZT_DNSSD_FLAG_SHARED);
    Seen seen;
    zt_dnssd_query_t *q = zt_dnssd_query_service(h, kName, on_query, &seen);
    DNSServiceRef r = fake::find(kName, kDNSServiceType_SRV);
    const auto d = srv(8999, "dm.local");
    send(r, kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing, 2, d);
    send(r, kDNSServiceFlagsAdd, 3, d);
    send(r, 0, 2, d);
    pump();
    zt_dnssd_rdata_list_t *rl = zt_dnssd_query_results_srv(q);
    ASSERT_EQ(1u, zt_dnssd_rdata_list_count(rl));
    zt_dnssd_rdata_t *rec = zt_dnssd_rdata_list_get(rl, 0);
    // Bit n stands for interface n. After the removal on interface 2 only bit 3 is left, which
    // gives 8.
    EXPECT_EQ(1u << 3, zt_dnssd_rdata_intf_map(rec));
    EXPECT_EQ(8999, zt_dnssd_srv_port(rec));
    char host[64];
    // The host comes back with a final dot although it was given without one: "dm.local." has 9
    // characters, and the result does not count the terminator.
    EXPECT_EQ(9, zt_dnssd_srv_host(rec, host, sizeof host));
    EXPECT_STREQ("dm.local.", host);
    // Once this removal is processed the record leaves the list, so rec must not be used any more.
    send(r, 0, 3, d);
    pump();
    EXPECT_EQ(0u, zt_dnssd_rdata_list_count(rl));
    EXPECT_EQ(ZT_DNSSD_QUERY_FLAG_SRV_REMOVED | ZT_DNSSD_QUERY_FLAG_PROCESSING, seen.flags.back());
    zt_dnssd_query_delete(q);
    zt_dnssd_release(h);
}
