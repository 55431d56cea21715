// Domain-manager discovery in a network lab: the board's resolver configuration is bind-mounted,
// name servers (dnsmasq, or a responder written with dnspython that also logs the mDNS questions
// on the link) run in peer2 at 169.254.10.3, and peer1's avahi-daemon publishes the domain
// manager's service for the mDNS path through the board's own daemon.
#include "testlab/testlab.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kvo_env.h"
#include "kvo_event_loop.h"
#include "kvo_log.h"
#include "zdm_client_url_discovery.h"

namespace {

const std::string kServer = "169.254.10.3"; // peer2
const std::string kSrvName = "default._tarvo-zdm-c._tcp.example.com.";

double now_s()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One JSON line of the responder's log.
struct Entry {
    std::string kind;
    double t = 0;
    long id = -1;
    std::string name;
};

std::string field_text(const std::string &line, const std::string &key)
{
    const std::string tag = "\"" + key + "\": \"";
    const size_t p = line.find(tag);
    if (p == std::string::npos)
        return "";
    const size_t start = p + tag.size();
    return line.substr(start, line.find('"', start) - start);
}

double field_number(const std::string &line, const std::string &key)
{
    const std::string tag = "\"" + key + "\": ";
    const size_t p = line.find(tag);
    return p == std::string::npos ? -1 : std::strtod(line.c_str() + p + tag.size(), nullptr);
}

std::vector<Entry> read_log(const std::string &path, const std::string &kind)
{
    std::vector<Entry> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        Entry e{field_text(line, "kind"), field_number(line, "t"),
                static_cast<long>(field_number(line, "id")), field_text(line, "name")};
        if (e.kind == kind)
            out.push_back(e);
    }
    return out;
}

struct Found {
    std::string host;
    uint16_t port;
    double t;
};

// The discovery on an event loop of its own, inside the board.
class Board {
public:
    Board()
    {
        setenv("AVAHI_COMPAT_NOWARN", "1", 1);
        EXPECT_EQ(KVO_SUCCESS, kvo_event_loop_new(&loop));
        EXPECT_EQ(KVO_SUCCESS, kvo_env_setup_local(&env, nullptr, loop));
        if (getenv("ZDM_LAB_DEBUG")) {
            kvo_log_set_threshold(env->log, KVO_LOGTYPE_STDERR, KVO_LOGLEVEL_DEBUG);
        }
        EXPECT_EQ(KVO_SUCCESS, zdm_client_url_discovery_new(env, &d, on_found, this));
    }
    ~Board()
    {
        if (d) {
            EXPECT_EQ(KVO_SUCCESS, zdm_client_url_discovery_delete(d));
        }
        kvo_env_delete(env);
        kvo_event_loop_delete(loop);
    }
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    void intervals(double answer_timeout, double retry_wait)
    {
        const auto tv = [](double s) {
            return kvo_utime_t{static_cast<time_t>(s),
                               static_cast<suseconds_t>((s - static_cast<long>(s)) * 1e6)};
        };
        const kvo_utime_t a = tv(answer_timeout), r = tv(retry_wait);
        ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_set_intervals(d, &a, &r));
    }
    bool run_until(const std::function<bool()> &done, double seconds)
    {
        const double end = now_s() + seconds;
        const kvo_utime_t step{0, 20000};
        while (!done()) {
            if (now_s() > end)
                return false;
            kvo_event_loop_process(loop, &step, nullptr);
        }
        return true;
    }
    void pump(double seconds)
    {
        run_until([] { return false; }, seconds);
    }
    bool found_count(size_t n, double seconds)
    {
        return run_until([&] { return found.size() >= n; }, seconds);
    }

    kvo_event_loop_t *loop = nullptr;
    kvo_env_t *env = nullptr;
    zdm_client_url_discovery_t *d = nullptr;
    std::vector<Found> found;
    std::function<void()> on_found_hook;

private:
    static void on_found(void *context, const char *host, uint16_t port)
    {
        auto *b = static_cast<Board *>(context);
        b->found.push_back({host, port, now_s()});
        if (b->on_found_hook)
            b->on_found_hook();
    }
};

void use_resolv_conf(const testlab::TempDir &dir, const std::string &text)
{
    const std::string path = dir.path() + "/resolv.conf";
    std::ofstream(path) << text;
    ASSERT_EQ(0, testlab::sh("mount --bind " + quote(path) + " /etc/resolv.conf"));
}

const char kIpv4Resolver[] = "nameserver 169.254.10.3\nsearch example.com\n";
const char kIpv6OnlyResolver[] = "nameserver 2001:db8::53\nsearch example.com\n";

// The responder in a node, serving DNS on addr and logging the mDNS questions seen at mdns_addr.
std::string start_responder(const testlab::TempDir &dir, const std::string &node, const std::string &addr,
                            const std::string &mode, const std::string &mdns_addr = "")
{
    const std::string log = dir.path() + "/" + node + "-" + mode + ".log";
    std::string cmd = "exec /usr/bin/python3 " + quote(std::string(ZDM_LAB_DIR) + "/zdm_dns_peer.py") + " " +
                      addr + " " + mode + " " + quote(log);
    if (!mdns_addr.empty())
        cmd += " " + mdns_addr;
    EXPECT_EQ(0, testlab::spawn_on_node(node, cmd, log + ".out"));
    const std::string out = testlab::wait_for_output("cat " + quote(log) + " 2>/dev/null", "ready", 10000);
    EXPECT_NE(std::string::npos, out.find("ready")) << testlab::sh_out("cat " + quote(log + ".out"));
    return log;
}

std::string peer1_services()
{
    return testlab::sh_out("ls -d /run/testlab/" + testlab::lab_name() +
                           "/peer1.*/services | head -1 | tr -d '\\n'");
}

std::string dm_service_file(const std::string &dir)
{
    return testlab::write_service_file(dir, "default", "_tarvo-zdm-c._tcp", 8999, {"path=/dm"});
}

testlab::Options lab(const testlab::TempDir &dir, bool avahi, bool publish_dm)
{
    testlab::Options o;
    o.peers = 2;
    o.board_avahi = avahi;
    o.timeout_seconds = 120;
    if (avahi && !testlab::inside()) {
        // peer1's daemon always runs (one daemon per published entry), so that the service can be
        // added to it later.
        const std::string file =
            publish_dm ? dm_service_file(dir.path())
                       : testlab::write_service_file(dir.path(), "other", "_davoruzi-zrc._udp", 4440, {});
        o.published = {{1, file}};
    }
    return o;
}

std::string peer1_target()
{
    return testlab::lab_name() + "-peer1.local.";
}

} // namespace

TEST(ZdmDiscoveryLab, DnsmasqAnswerIsReportedOnceWithoutItsDot)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab(dir, false, false));
    // The first IPv4 server is asked; IPv6 servers before it are passed over.
    use_resolv_conf(dir, "nameserver 2001:db8::53\nnameserver 169.254.10.3\nnameserver 169.254.10.99\n"
                         "search example.com\n");
    const std::string log = dir.path() + "/dnsmasq.log";
    ASSERT_EQ(
        0, testlab::spawn_on_node(
               "peer2", "exec dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts "
                        "--bind-interfaces --listen-address=" +
                            kServer +
                            " --port=53 --pid-file= --user=root --log-queries --log-facility=" + quote(log) +
                            " --srv-host=default._tarvo-zdm-c._tcp.example.com,zdm.example.com,8443,10,20"
                            " --host-record=zdm.example.com,169.254.10.7"));
    ASSERT_NE(
        std::string::npos,
        testlab::wait_for_output("cat " + quote(log) + " 2>/dev/null", "started", 10000).find("started"));

    Board b;
    const double start = now_s();
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_run(b.d));
    EXPECT_TRUE(zdm_client_url_discovery_is_running(b.d));
    ASSERT_TRUE(b.found_count(1, 20));
    // The first query's answer: before its resend and the answer time-out.
    EXPECT_LT(b.found[0].t - start, 2.5);
    EXPECT_FALSE(zdm_client_url_discovery_is_running(b.d));
    // Past the client's resend time and the answer time-out: nothing more is sent or reported.
    b.pump(6);
    ASSERT_EQ(1u, b.found.size());
    EXPECT_EQ("zdm.example.com", b.found[0].host);
    EXPECT_EQ(8443, b.found[0].port);
    const std::string queries =
        testlab::sh_out("grep -c 'query\\[SRV\\] " + kSrvName.substr(0, kSrvName.size() - 1) +
                        " from 169.254.10.1' " + quote(log));
    EXPECT_EQ("1\n", queries);
}

TEST(ZdmDiscoveryLab, TheFirstSrvRecordOfTheReplyIsTaken)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab(dir, false, false));
    use_resolv_conf(dir, kIpv4Resolver);
    // An SRV record of another name in the answer section, the name's own in the authority and
    // additional sections.
    const std::string log = start_responder(dir, "peer2", kServer, "other-owner");

    Board b;
    b.intervals(1, 1);
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_run(b.d));
    ASSERT_TRUE(b.found_count(1, 3));
    b.pump(2.5); // past the next attempt, had there been one
    ASSERT_EQ(1u, b.found.size());
    EXPECT_EQ("other.example.com", b.found[0].host);
    EXPECT_EQ(6666, b.found[0].port);
    const auto queries = read_log(log, "dns");
    ASSERT_EQ(1u, queries.size());
    EXPECT_EQ(kSrvName, queries[0].name);
}

// A target "." or port 0 is no address: reported, it would end discovery there. The attempt counts
// as failed instead, and mDNS starts at once: long before the answer time-out.
void expect_not_reported(const char *mode)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab(dir, true, false));
    use_resolv_conf(dir, kIpv4Resolver);
    const std::string log = start_responder(dir, "peer2", kServer, mode, kServer);
    Board b;
    b.intervals(60, 1);
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_run(b.d));
    ASSERT_TRUE(b.run_until([&] { return !read_log(log, "mdns").empty(); }, 20)) << "no mDNS question";
    EXPECT_EQ(1u, read_log(log, "dns").size());
    EXPECT_TRUE(b.found.empty());
    EXPECT_TRUE(zdm_client_url_discovery_is_running(b.d));
}

TEST(ZdmDiscoveryLab, ARootTargetIsNotReported)
{
    expect_not_reported("root-target");
}

TEST(ZdmDiscoveryLab, PortZeroIsNotReported)
{
    expect_not_reported("port-zero");
}

TEST(ZdmDiscoveryLab, ServfailStartsMdnsAtOnce)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab(dir, true, false));
    use_resolv_conf(dir, kIpv4Resolver);
    const std::string log = start_responder(dir, "peer2", kServer, "servfail", kServer);

    Board b;
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_run(b.d));
    ASSERT_TRUE(b.run_until([&] { return !read_log(log, "mdns").empty(); }, 20)) << "no mDNS question";
    b.pump(1);
    const auto queries = read_log(log, "dns");
    const auto questions = read_log(log, "mdns");
    ASSERT_EQ(1u, queries.size()) << "an error answer is not asked again";
    EXPECT_EQ("default._tarvo-zdm-c._tcp.local.", questions[0].name);
    EXPECT_LT(questions[0].t - queries[0].t, 4.0) << "mDNS waited for the answer time-out";
    EXPECT_TRUE(b.found.empty());
}

TEST(ZdmDiscoveryLab, UnansweredLookupFollowsTheDefaultCycle)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab(dir, true, false));
    use_resolv_conf(dir, kIpv4Resolver);
    const std::string log = start_responder(dir, "peer2", kServer, "silent", kServer);

    Board b;
    const double start = now_s();
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_run(b.d));
    // Until the look-up is registered anew (a query of another id), and a while longer to see a
    // second one: the new query's own resend is 3 s away.
    const auto renewed_seen = [&] {
        const auto q = read_log(log, "dns");
        return std::any_of(q.begin(), q.end(), [&](const Entry &e) { return e.id != q[0].id; });
    };
    ASSERT_TRUE(b.run_until(renewed_seen, 30)) << "the look-up was not registered anew";
    b.pump(1);
    EXPECT_TRUE(b.found.empty());
    EXPECT_TRUE(zdm_client_url_discovery_is_running(b.d));

    // The query at once, repeated by the DNS client 3 s after each send, registered anew after the
    // answer time-out and the wait (15 s). Its resend falls due at 15 s as well and may go out just
    // before the new query. Each timer counts from the one before it, so a loaded machine's delays
    // add up: the resends are checked by their gaps, the rest by generous upper bounds.
    const auto queries = read_log(log, "dns");
    std::string seen;
    for (const Entry &q : queries)
        seen += std::to_string(q.t - start) + " (id " + std::to_string(q.id) + ") ";
    ASSERT_FALSE(queries.empty());
    std::vector<double> first, renewed;
    for (const Entry &q : queries) {
        EXPECT_EQ(kSrvName, q.name);
        (q.id == queries[0].id ? first : renewed).push_back(q.t - start);
    }
    ASSERT_TRUE(first.size() == 5 || first.size() == 6) << seen;
    EXPECT_LT(first[0], 2.5) << seen;
    for (size_t i = 1; i < first.size(); ++i) {
        EXPECT_GE(first[i] - first[i - 1], 2.8) << seen;
        EXPECT_LT(first[i] - first[i - 1], 4.5) << seen;
    }
    ASSERT_EQ(1u, renewed.size()) << seen;
    EXPECT_GE(renewed[0], 14.8) << seen;
    EXPECT_LT(renewed[0], 18.0) << seen;
    // mDNS from the end of the first answer time-out on.
    const auto questions = read_log(log, "mdns");
    ASSERT_FALSE(questions.empty());
    EXPECT_GE(questions[0].t - start, 4.8);
    EXPECT_LT(questions[0].t - start, 8.0);
}

TEST(ZdmDiscoveryLab, Ipv6OnlyResolverSendsNoUnicastQuery)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab(dir, true, false));
    use_resolv_conf(dir, kIpv6OnlyResolver);
    // Anything sent to an unset address would reach the board itself.
    const std::string board_log = start_responder(dir, "board", "0.0.0.0", "silent");
    const std::string log = start_responder(dir, "peer2", kServer, "silent", kServer);

    Board b;
    // A wait well above the time mDNS takes to start, so that "at once" and "after the wait" differ
    // on a loaded machine.
    b.intervals(1, 3);
    const double start = now_s();
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_run(b.d));
    EXPECT_TRUE(zdm_client_url_discovery_is_running(b.d)) << "the unicast look-up waits to try again";
    ASSERT_TRUE(b.run_until([&] { return !read_log(log, "mdns").empty(); }, 20)) << "no mDNS question";
    EXPECT_LT(read_log(log, "mdns")[0].t - start, 2.5);
    b.pump(7); // two more attempts
    EXPECT_TRUE(read_log(board_log, "dns").empty());
    EXPECT_TRUE(read_log(log, "dns").empty());
}

TEST(ZdmDiscoveryLab, MdnsFollowsUnpublishAndRepublish)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab(dir, true, true));
    use_resolv_conf(dir, kIpv6OnlyResolver);
    const std::string services = peer1_services();
    ASSERT_FALSE(services.empty());
    const std::string dm = testlab::sh_out("grep -l _tarvo-zdm-c " + quote(services) + "/* | tr -d '\\n'");
    ASSERT_FALSE(dm.empty());
    const std::string kept = dir.path() + "/dm.service";
    ASSERT_EQ(0, testlab::sh("cp " + quote(dm) + " " + quote(kept)));

    Board b;
    b.intervals(1, 1);
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_run(b.d));
    ASSERT_TRUE(b.found_count(1, 4));

    // Withdrawn: nothing to report; published again: reported again.
    ASSERT_EQ(0, testlab::sh("rm " + quote(dm)));
    b.pump(3);
    EXPECT_EQ(1u, b.found.size());
    ASSERT_EQ(0, testlab::sh("cp " + quote(kept) + " " + quote(dm)));
    ASSERT_TRUE(b.found_count(2, 10)) << "the republished service was not reported";
    EXPECT_EQ(peer1_target(), b.found[1].host);
    EXPECT_EQ(8999, b.found[1].port);

    // Stopped, nothing is reported; run again, the service is found again.
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_stop(b.d));
    EXPECT_FALSE(zdm_client_url_discovery_is_running(b.d));
    b.pump(1.5);
    EXPECT_EQ(2u, b.found.size());
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_run(b.d));
    ASSERT_TRUE(b.found_count(3, 4));
    EXPECT_EQ(peer1_target(), b.found[2].host);
}

TEST(ZdmDiscoveryLab, ResponderRestartDoesNotStallDiscovery)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab(dir, true, false));
    use_resolv_conf(dir, kIpv6OnlyResolver);
    const std::string conf = testlab::sh_out("ls /run/testlab/" + testlab::lab_name() +
                                             "/board.*/avahi-daemon.conf | head -1 | tr -d '\\n'");
    ASSERT_FALSE(conf.empty());

    Board b;
    b.intervals(1, 1);
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_run(b.d));
    b.pump(1);
    // The daemon goes: the running mDNS query is dropped and the attempts while it is away fail.
    // The waits for the daemon to go and to come back are bounds on a stall: a loaded machine
    // may take seconds for either.
    ASSERT_EQ(0, testlab::sh("avahi-daemon -k"));
    ASSERT_EQ(0, testlab::sh("for i in $(seq 1 300); do avahi-daemon -c || exit 0; sleep 0.1; done; exit 1"))
        << "the daemon did not stop";
    b.pump(3);
    EXPECT_TRUE(zdm_client_url_discovery_is_running(b.d));
    ASSERT_EQ(0, testlab::sh("avahi-daemon -f " + quote(conf) +
                             " --no-drop-root --no-chroot -D && for i in $(seq 1 300); do avahi-daemon -c && "
                             "exit 0; sleep 0.1; done; exit 1"))
        << "the daemon did not come back";
    ASSERT_EQ(0, testlab::sh("cp " + quote(dm_service_file(dir.path())) + " " + quote(peer1_services())));
    ASSERT_TRUE(b.found_count(1, 60)) << "discovery did not recover";
    EXPECT_EQ(peer1_target(), b.found[0].host);
}

TEST(ZdmDiscoveryLab, RestartAndStopLeaveNoQueryBehind)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab(dir, false, false));
    use_resolv_conf(dir, kIpv4Resolver);
    const std::string log = start_responder(dir, "peer2", kServer, "silent");

    Board b;
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_run(b.d));
    b.pump(1);
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_run(b.d)); // restarted while the query is out
    b.pump(1);
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_stop(b.d));
    const double stopped = now_s();
    b.pump(4.5); // past the resend time of both queries
    auto queries = read_log(log, "dns");
    ASSERT_EQ(2u, queries.size());
    EXPECT_NE(queries[0].id, queries[1].id);
    EXPECT_LT(queries[1].t, stopped);

    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_run(b.d));
    b.pump(0.5);
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_stop_processing(b.d));
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_delete(b.d));
    b.d = nullptr;
    b.pump(4);
    queries = read_log(log, "dns");
    EXPECT_EQ(3u, queries.size());
    EXPECT_TRUE(b.found.empty());
}

TEST(ZdmDiscoveryLab, StopProcessingFromTheCallbackThenDeleteReportsNothingMore)
{
    testlab::TempDir dir;
    TESTLAB_RUN_IN_BOARD(lab(dir, true, true));
    use_resolv_conf(dir, kIpv4Resolver);
    const std::string log = start_responder(dir, "peer2", kServer, "silent");

    // As the domain handler does: processing stops in the first callback, the object goes later,
    // while the unicast query is still out and the mDNS query runs.
    Board b;
    b.intervals(1, 10);
    b.on_found_hook = [&] { EXPECT_EQ(KVO_SUCCESS, zdm_client_url_discovery_stop_processing(b.d)); };
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_run(b.d));
    ASSERT_TRUE(b.found_count(1, 5));
    const double stopped = now_s();
    b.pump(0.5);
    ASSERT_EQ(KVO_SUCCESS, zdm_client_url_discovery_delete(b.d));
    b.d = nullptr;
    b.on_found_hook = nullptr;
    // Withdraw and republish: the daemon would report it, nobody listens any more.
    ASSERT_EQ(0, testlab::sh("mv " + quote(peer1_services()) + "/* " + quote(dir.path())));
    b.pump(1);
    ASSERT_EQ(0, testlab::sh("mv " + quote(dir.path()) + "/*.service " + quote(peer1_services())));
    b.pump(3.5);
    EXPECT_EQ(1u, b.found.size());
    for (const Entry &q : read_log(log, "dns"))
        EXPECT_LT(q.t, stopped) << "a query went out after the stop";
}
