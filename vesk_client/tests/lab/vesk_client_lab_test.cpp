// The transport and the client against the configuration-service simulator on loopback.
#include "vesk_client.h"
#include "vesk_sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kvo_log.h"

namespace {

// Drives the real client against a simulator process, with the event loop run by the tests
// themselves. Nothing reaches the client unless a test processes the loop, so each step sends
// something and then waits through run_until or drain. Results come back by two ways: the callback
// stores events in the fixture, and the log handler appends to a global string that tests search.
// The timeout tests swap the client's clock for a settable one, so that many seconds pass without
// waiting.
std::string g_log;
kvo_utime_t g_now;

void capture(kvo_log_t *, const char *, kvo_loglevel_t, const char *text, size_t len)
{
    g_log.append(text, len);
}

// Returns whatever g_now holds, so a test sets g_now before it installs this clock and then moves
// time by adding to it.
void fake_clock(kvo_utime_t *now)
{
    *now = g_now;
}

struct Events {
    std::vector<vesk_client_event_t> seen;
    // Joins the flags of the recorded events, for checks that do not care which event carried a
    // flag or in what order they came. With nothing recorded it is 0.
    uint32_t all() const
    {
        uint32_t f = 0;
        for (const auto &e : seen) {
            f |= e.flags;
        }
        return f;
    }
};

// The context must be the fixture's Events before the first event arrives, so SetUp sets it ahead
// of the callback. The event is copied, because tests look at it after the callback has returned.
void record(vesk_client_t *client, const vesk_client_event_t *ev)
{
    static_cast<Events *>(vesk_client_get_context(client))->seen.push_back(*ev);
}

// An environment with its own loop and a log captured into g_log; a client on it.
struct Fixture : ::testing::Test {
    kvo_env_t *env = nullptr;
    vesk_client_t *client = nullptr;
    Events events;

    void SetUp() override
    {
        ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_ALL, &env), KVO_SUCCESS);
        kvo_log_set_custom_fn(env->log, capture);
        kvo_log_set_threshold(env->log, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_INFO);
        // The log string is shared by all tests in the process; without clearing it, a search
        // could match a line from an earlier one.
        g_log.clear();
        client = vesk_client_new(env);
        ASSERT_NE(client, nullptr);
        vesk_client_set_context(client, &events);
        vesk_client_set_callback(client, record);
    }

    void TearDown() override
    {
        // A failed assertion in SetUp can leave either pointer null. The client goes first because
        // it was created on the environment.
        if (client) {
            vesk_client_deinit(client);
            vesk_client_delete(client);
        }
        if (env) {
            kvo_env_delete(env);
        }
    }

    // Runs the loop until done() or ms pass.
    bool run_until(const std::function<bool()> &done, int ms = 20000)
    {
        // The deadline uses real time, so it still ends the wait when the client runs on the fake
        // clock. The condition is tested before the deadline, so one that already holds succeeds
        // without running the loop.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        kvo_utime_t step{0, 20000};
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            kvo_event_loop_process(env->events, &step, nullptr);
        }
        return true;
    }

    // Runs the loop until the client has handled every datagram the simulator sent it so far: an
    // 18-byte one, sent after them on the same path, is logged once handled.
    bool drain(VeskSimProcess &sim)
    {
        // The search starts from the present end of the log, or the marker line of an earlier
        // drain would end this one at once. The 36 hex digits make the 18 bytes that the log line
        // names.
        const size_t from = g_log.size();
        if (sim.control(R"({"cmd":"raw","hex":")" + std::string(36, '0') + R"("})").empty()) {
            return false;
        }
        return run_until(
            [&] { return g_log.find("message too small (18 < 20)", from) != std::string::npos; });
    }

    // Only starts the connection: the reply is handled later, when the test runs the loop. The
    // port has to be known before the client is initialised. A failed assertion here leaves this
    // helper but does not stop the test that called it.
    void connect(VeskSimProcess &sim)
    {
        ASSERT_TRUE(sim.ready());
        ASSERT_EQ(vesk_client_set_server_port(client, sim.port()), KVO_SUCCESS);
        ASSERT_EQ(vesk_client_init(client, "test"), KVO_SUCCESS);
        ASSERT_EQ(vesk_client_connect(client), KVO_SUCCESS);
    }
};

using VeskClientLab = Fixture;

// The sequence numbers of the keepalives in the simulator's log, in order; false, with the line in
// bad, when one has none. A line still being written is left for the next read.
bool keepalive_seqnums_in(const VeskSimProcess &sim, std::vector<int> &seqnums, std::string &bad)
{
    const std::string key = R"("seqnum": )";
    // run_until calls this repeatedly and each call reads the whole log again, so old results must
    // go first.
    seqnums.clear();
    for (const auto &line : sim.log_lines()) {
        if (line.empty() || line.back() != '}' || line.find(R"("note": "keepalive")") == std::string::npos) {
            continue;
        }
        const size_t at = line.find(key);
        char *end = nullptr;
        const long n = at == std::string::npos ? 0 : std::strtol(line.c_str() + at + key.size(), &end, 10);
        // A null end means the key is missing; an end still at the start means no digits follow
        // it. Both are told apart from a genuine number 0 this way, which the value n alone could
        // not do.
        if (end == nullptr || end == line.c_str() + at + key.size()) {
            bad = line;
            return false;
        }
        seqnums.push_back(static_cast<int>(n));
    }
    return true;
}

TEST_F(VeskClientLab, ConnectsLearnsOptionsAndStateAndSwitches)
{
    VeskSimProcess sim;
    connect(sim);
    ASSERT_TRUE(run_until([&] { return vesk_client_get_options(client) && vesk_client_get_state(client); }));
    EXPECT_EQ(vesk_client_get_connection_state(client), VESK_CLIENT_CONNECTION_STATE_CONNECTED);
    const vesk_info_t *info = vesk_client_get_info(client);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->max_networks, 2);
    EXPECT_EQ(info->patch, 3);
    EXPECT_EQ(vesk_options_count(vesk_client_get_options(client)), 2);
    uint32_t seen = events.all();
    EXPECT_TRUE(seen & VESK_CLIENT_EVENT_FLAG_REQUEST);
    EXPECT_TRUE(seen & VESK_CLIENT_EVENT_FLAG_CONNECTION);
    EXPECT_TRUE(seen & VESK_CLIENT_EVENT_FLAG_OPTIONS);
    EXPECT_TRUE(seen & VESK_CLIENT_EVENT_FLAG_STATE);

    // The same options again raise nothing.
    events.seen.clear();
    ASSERT_NE(sim.control(R"({"cmd":"send_options"})"), "");
    ASSERT_TRUE(drain(sim)) << g_log;
    // The absence of the flag means something only after drain: before it, the repeated options
    // might still be waiting unread.
    EXPECT_EQ(events.all() & VESK_CLIENT_EVENT_FLAG_OPTIONS, 0u);

    vesk_config_t *cfg = vesk_client_get_scratch_config(client);
    vesk_config_clear(cfg);
    ASSERT_EQ(vesk_config_add_from_options_by_name(cfg, vesk_client_get_options(client), L"eth1"),
              KVO_SUCCESS);
    ASSERT_EQ(vesk_config_add_empty(cfg), KVO_SUCCESS);
    vesk_system_config_t req{VESK_SYSTEM_CONFIG_FLAG_CONFIG, cfg, false};
    events.seen.clear();
    ASSERT_EQ(vesk_client_set_system_config(client, &req), KVO_SUCCESS);
    // The loop has not run since the first request, so that one is still outstanding and the
    // second must be refused.
    EXPECT_EQ(vesk_client_set_system_config(client, &req), KVO_ERR_INVALIDSTATE); // one at a time
    ASSERT_TRUE(run_until([&] { return !vesk_client_has_request(client); }));
    ASSERT_FALSE(events.seen.empty());
    EXPECT_EQ(events.seen.back().error, KVO_SUCCESS);
    // The switch has two stages. The request ends when the server accepts it, with the new
    // configuration still pending; only when pending is null again can the current configuration
    // be compared.
    EXPECT_NE(vesk_state_pending_config(vesk_client_get_state(client)), nullptr);
    ASSERT_TRUE(
        run_until([&] { return vesk_state_pending_config(vesk_client_get_state(client)) == nullptr; }));
    const vesk_config_t *current = vesk_state_current_config(vesk_client_get_state(client));
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->count, 2);
    EXPECT_EQ(std::wcscmp(current->interfaces[0].name, L"eth1"), 0);
    std::string stats = sim.control(R"({"cmd":"stats"})");
    EXPECT_NE(stats.find(R"("last_set_config": {"flags": 1, "config": [{"name": "eth1")"), std::string::npos)
        << stats;

    ASSERT_EQ(vesk_client_disconnect(client), KVO_SUCCESS);
    // Checked without running the loop: disconnecting takes effect within the call and drops the
    // learned state.
    EXPECT_EQ(vesk_client_get_connection_state(client), VESK_CLIENT_CONNECTION_STATE_INITIALISED);
    EXPECT_EQ(vesk_client_get_state(client), nullptr);
}

TEST_F(VeskClientLab, RefusedConnectReportsTheRefusingStatus)
{
    // Status 130 is 0x82, which zgcp2_status_to_error turns into the KVO_ERR_NOBUFS expected
    // below.
    VeskSimProcess sim(R"({"faults": {"refuse_connect": 130}})");
    connect(sim);
    ASSERT_TRUE(run_until([&] { return !vesk_client_has_request(client); }));
    EXPECT_EQ(vesk_client_get_connection_state(client), VESK_CLIENT_CONNECTION_STATE_INITIALISED);
    ASSERT_FALSE(events.seen.empty());
    EXPECT_TRUE(events.seen.back().flags & VESK_CLIENT_EVENT_FLAG_REQUEST);
    EXPECT_EQ(events.seen.back().error, KVO_ERR_NOBUFS); // "Too many clients"
}

TEST_F(VeskClientLab, MalformedDatagramsAreDroppedAndSilenceTimesOut)
{
    VeskSimProcess sim;
    connect(sim);
    ASSERT_TRUE(run_until([&] { return vesk_client_get_state(client) != nullptr; }));
    // 19 bytes; 40 bytes whose size field says 36; an event from another port.
    sim.control(R"({"cmd":"raw","hex":")" + std::string(38, '0') + R"("})");
    // The second field, 0024, is 36 in decimal, while 40 digits plus 40 zeros make 40 bytes.
    std::string wrong = "1001002400000101000200000000000000000000" + std::string(40, '0');
    sim.control(R"({"cmd":"raw","hex":")" + wrong + R"("})");
    // Here the size field 0014 is 20 and matches the 20 bytes sent, so the size check cannot be
    // what rejects it; the sending port is.
    std::string state_event = "100100140000010100020000" + std::string(16, '0');
    sim.control(R"({"cmd":"raw","other_port":true,"hex":")" + state_event + R"("})");
    // Clearing after the sends loses nothing from them, since the client reads them only when
    // drain runs the loop.
    events.seen.clear();
    ASSERT_TRUE(drain(sim)) << g_log;
    EXPECT_NE(g_log.find("message too small (19 < 20)"), std::string::npos) << g_log;
    EXPECT_NE(g_log.find("invalid size in message (msg=36, recved=40)"), std::string::npos) << g_log;
    EXPECT_TRUE(events.seen.empty());

    // Keepalives every 10 s carry fresh sequence numbers; 31 s of silence ends the connection.
    zgcp2_client_t *t = vesk_client_get_zgcp2_client(client);
    sim.control(R"({"cmd":"faults","faults":{"silent":true}})");
    // The fake clock starts at the present time and is installed before the client is initialised
    // again, because timers armed on the old clock would not follow g_now.
    kvo_utime_get_for_timing(&g_now);
    zgcp2_client_set_clock(t, fake_clock);
    vesk_client_deinit(client);
    ASSERT_EQ(vesk_client_init(client, "test"), KVO_SUCCESS); // timers armed on the fake clock
    // The steps add up to 31 s. Stopping at 10, 20 and 30 lets each keepalive fall due in turn,
    // and the last second reaches the silence limit.
    for (int step : {10, 10, 10, 1}) {
        g_now.tv_sec += step;
        kvo_event_loop_process_timers_and_polls(env->events, &g_now, nullptr);
    }
    EXPECT_NE(g_log.find("server has disappeared"), std::string::npos);
    ASSERT_FALSE(events.seen.empty());
    EXPECT_EQ(events.seen.back().error, KVO_ERR_TIMEDOUT);
    // The simulator logs the keepalives in its own time.
    std::vector<int> keepalive_seqnums;
    std::string bad;
    // The result is not checked here: if the wait runs out, the assertions below show what is
    // missing. A line without a number ends the wait early.
    run_until([&] {
        return !keepalive_seqnums_in(sim, keepalive_seqnums, bad) ||
               (!keepalive_seqnums.empty() && keepalive_seqnums.back() == 2);
    });
    ASSERT_EQ(bad, "") << "a keepalive without a sequence number";
    // After the re-initialisation the numbers start at 0 again: 0, 1, 2.
    ASSERT_GE(keepalive_seqnums.size(), 3u);
    // Counted from the end, because the log may also hold keepalives sent before the
    // re-initialisation.
    EXPECT_EQ(keepalive_seqnums[keepalive_seqnums.size() - 3], 0);
    EXPECT_EQ(keepalive_seqnums.back(), 2);
}

TEST_F(VeskClientLab, LateReceiveTimerReschedulesInsteadOfDisconnecting)
{
    VeskSimProcess sim(R"({"faults": {"silent": true}})");
    ASSERT_TRUE(sim.ready());
    kvo_utime_get_for_timing(&g_now);
    ASSERT_EQ(vesk_client_set_server_port(client, sim.port()), KVO_SUCCESS);
    // Installed before the initialisation, so the first receive timer is already armed on the fake
    // clock.
    zgcp2_client_set_clock(vesk_client_get_zgcp2_client(client), fake_clock);
    ASSERT_EQ(vesk_client_init(client, "test"), KVO_SUCCESS);
    // A timer that fires this late says more about a stalled process than about the server, so the
    // client is expected to wait another full period and raise no event.
    g_now.tv_sec += 31 + 7; // fired 7 s late
    kvo_event_loop_process_timers_and_polls(env->events, &g_now, nullptr);
    EXPECT_NE(g_log.find("excessively delayed and therefore unreliable"), std::string::npos);
    EXPECT_TRUE(events.seen.empty());
    // The new period counts from the late firing, so another 31 s are needed. One second of delay
    // is still within tolerance, and this time the silence counts.
    g_now.tv_sec += 31 + 1; // fired 1 s late
    kvo_event_loop_process_timers_and_polls(env->events, &g_now, nullptr);
    EXPECT_NE(g_log.find("server has disappeared"), std::string::npos);
}

} // namespace
