// Fixture of the conmon glue tests: simulator, global record, client and the loop that drives them.
#include "conmon_glue_fixture.h"

#include <netinet/in.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "daemon_state.h"
#include "qelvo_tarvo_conmon_internal.h"
#include "qelvo_tarvo_routing_internal.h"
#include "zapi_utils.h"

namespace glue {

namespace {

// The routing object a confirmed subscription opens is not what these tests look at: it is opened
// on a loopback address, where it waits without sending anything.
void open_quietly(zr_device_open_t *config, const tarvo_dev_t *)
{
    // The device argument is ignored, so each device gets the same target. The address must be in
    // network byte order, hence htonl.
    zr_device_open_config_enable_address(config, 0, htonl(INADDR_LOOPBACK), 9);
}

} // namespace

// Keeps the parsed lines in their original order and drops those that are not valid JSON. This
// object owns the trees until its destructor deletes them.
SimLog::SimLog(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        if (cJSON *j = cJSON_Parse(line.c_str())) {
            lines_.push_back(j);
        }
    }
}

// Entries and bodies returned by the queries point into these trees, so they must not be used once
// the SimLog is gone.
SimLog::~SimLog()
{
    for (cJSON *j : lines_) {
        cJSON_Delete(j);
    }
}

// Gives strings and numbers one textual form, so callers can compare either with plain text. A
// number loses its fraction, so 0 becomes "0"; a missing member or another type gives "", which
// callers cannot tell from an empty string.
std::string member(const cJSON *object, const char *name)
{
    const cJSON *m = cJSON_GetObjectItemCaseSensitive(object, name);
    if (cJSON_IsString(m)) {
        return m->valuestring;
    }
    if (cJSON_IsNumber(m)) {
        return std::to_string(static_cast<long long>(m->valuedouble));
    }
    return "";
}

// Filters by direction and opcode in log order. A line without a decoded part is skipped, while
// one without a numeric "t" is kept with time 0.
std::vector<SimLog::Entry> SimLog::direction(const char *dir, const char *opcode) const
{
    std::vector<Entry> out;
    for (const cJSON *line : lines_) {
        const cJSON *decoded = cJSON_GetObjectItemCaseSensitive(line, "decoded");
        const cJSON *t = cJSON_GetObjectItemCaseSensitive(line, "t");
        if (member(line, "dir") == dir && decoded != nullptr && member(decoded, "opcode") == opcode) {
            out.push_back({cJSON_IsNumber(t) ? t->valuedouble : 0.0, decoded, member(line, "fault")});
        }
    }
    return out;
}

std::vector<SimLog::Entry> SimLog::in(const char *opcode) const
{
    return direction("in", opcode);
}

std::vector<SimLog::Entry> SimLog::out(const char *opcode) const
{
    return direction("out", opcode);
}

std::vector<const cJSON *> SimLog::control_bodies() const
{
    std::vector<const cJSON *> out;
    for (const Entry &e : in("SEND_MESSAGE")) {
        const cJSON *body = cJSON_GetObjectItemCaseSensitive(e.decoded, "body");
        // member() turns both the number 0 and the string "0" into "0", so either form of the
        // channel type matches. The body belongs to lines_, so it outlives the temporary entries.
        if (member(e.decoded, "channel_type") == "0" && body != nullptr) {
            out.push_back(body);
        }
    }
    return out;
}

// A body without a type adds "", so the indices here match those of control_bodies().
std::vector<std::string> SimLog::control_types() const
{
    std::vector<std::string> out;
    for (const cJSON *body : control_bodies()) {
        out.push_back(member(body, "type"));
    }
    return out;
}

// Brings things up in order of dependence: the simulator first, so the client has a server to
// reach, then the global state, the timer event and routing, and the client last. The first
// failing step returns false and leaves the cleanup to TearDown.
bool Fixture::start(const std::string &script)
{
    char t[] = "/tmp/tarvo-glue-XXXXXX";
    if (mkdtemp(t) == nullptr) {
        return false;
    }
    // Recorded right after creation, so TearDown can remove the directory even when a later step
    // fails.
    dir_ = t;
    server_ = dir_ + "/conmon.server";
    if (!restart_sim(script)) {
        return false;
    }
    if (!glue_state::start()) {
        return false;
    }
    test.timer.connect_timer = qelvo_tarvo_zapi_simple_timer_event_alloc(test.timers);
    test.timer.context = &test;
    // The callback gets &test.timer as its context and can reach the whole record through the back
    // pointer set just above.
    qelvo_tarvo_zapi_simple_timer_event_set_callback(test.timer.connect_timer,
                                                     qelvo_tarvo_connect_timer_fired, &test.timer);
    qelvo_tarvo_routing__set_open_fill(open_quietly);
    if (qelvo_tarvo_routing_init(&test) != KVO_SUCCESS) {
        return false;
    }
    qelvo_tarvo_conmon__poll_reset();
    conmon_client_config_t *config = conmon_client_config_new(QELVO_TARVO_CONMON_CLIENT_NAME);
    conmon_client_config_set_server_unix_path(config, server_.c_str());
    conmon_client_config_set_keepalive_interval(config, 1);
    conmon_client_config_set_keepalive_timeout(config, 2);
    const kvo_error_t rc = qelvo_tarvo_conmon__start(&test, config);
    // The config is deleted whether or not the client started, so the result is saved first.
    conmon_client_config_delete(config);
    return rc == KVO_SUCCESS;
}

// Reuses the directory and socket path set by start(), so a running client finds the new simulator
// under the address it already has.
bool Fixture::restart_sim(const std::string &script)
{
    sim_ = std::make_unique<conmon_sim::Process>(dir_, script, server_);
    return sim_->ok();
}

void Fixture::stop_sim()
{
    sim_.reset();
}

// Tests the predicate before each step, so a condition that already holds returns true without
// driving anything. The deadline is checked only between steps, so a call can overrun ms by about
// one step. The predicate runs without the network lock.
bool Fixture::run_until(const std::function<bool()> &pred, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // A step as the daemon's main loop makes it, waiting at most 10 ms and without the network
        // lock, so that a poller thread may run meanwhile.
        tarvo_sockets_t ready;
        tarvo_sockets_clear(&ready);
        qelvo_tarvo_net_lock();
        (void)tarvo_runtime_get_sockets_and_timeout(test.runtime, &ready, nullptr);
        qelvo_tarvo_net_unlock();
        // Built anew on each pass because select may change the timeout, as it does on Linux.
        timeval wait{0, 10000};
        const int n = select(ready.n, &ready.read_fds, &ready.write_fds, &ready.except_fds, &wait);
        // After a timeout or an error the descriptor sets are not passed on, since select leaves
        // them unspecified on failure. The runtime is still called, with null, so its work that
        // does not depend on sockets goes on.
        qelvo_tarvo_net_lock();
        (void)tarvo_runtime_process_with_sockets(test.runtime, n > 0 ? &ready : nullptr);
        // Fires the events of test.timers, among them the connect timer that start() set up;
        // without this call that timer would stay silent.
        qelvo_tarvo_zapi_simple_timer_process(test.timers, nullptr);
        qelvo_tarvo_net_unlock();
    }
    return true;
}

// The predicate stays false, so the loop runs for the full time and its false result is expected.
void Fixture::run_for(int ms)
{
    (void)run_until([] { return false; }, ms);
}

tarvo_dev_t *Fixture::add_device(const char *name)
{
    return qelvo_tarvo_dev_add(name, name, nullptr);
}

// Each call parses the simulator's log afresh, so the result is a snapshot that does not grow.
// After stop_sim() it is empty.
SimLog Fixture::log()
{
    return SimLog(sim_ != nullptr ? sim_->log_lines() : std::vector<std::string>{});
}

bool Fixture::wait_log(const std::function<bool(const SimLog &)> &pred, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The log is a temporary that dies with this expression, so a predicate must copy what it
        // wants to keep. It is checked at least once, even with ms at 0.
        if (pred(log())) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // Drives the loop instead of sleeping, because the client makes progress only while its
        // sockets and timers are processed.
        run_for(50);
    }
}

// Asks the simulator for its clients and reads the first one only.
std::vector<std::string> Fixture::server_subscriptions()
{
    std::vector<std::string> out;
    const std::string text = sim_ != nullptr ? sim_->command(R"({"cmd": "clients"})") : "";
    cJSON *reply = cJSON_Parse(text.c_str());
    const cJSON *client = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(reply, "clients"), 0);
    // The cJSON lookups accept null, so a stopped simulator, an unreadable reply or an empty
    // client list all end up here as a test failure, not a crash.
    if (!cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(client, "subscriptions"))) {
        // An empty list must mean that the server holds nothing.
        ADD_FAILURE() << "the simulator named no client: " << text;
    }
    const cJSON *sub = nullptr;
    cJSON_ArrayForEach(sub, cJSON_GetObjectItemCaseSensitive(client, "subscriptions"))
    {
        if (cJSON_IsString(sub)) {
            // Copies the text, since the reply that owns it is deleted before returning.
            out.push_back(sub->valuestring);
        }
    }
    cJSON_Delete(reply);
    return out;
}

void Fixture::TearDown()
{
    // Polling stops first, before the state it may still be working with is taken down.
    qelvo_tarvo_conmon__poll_stop();
    glue_state::stop();
    qelvo_tarvo_routing__set_open_fill(nullptr);
    // This array is global and outlives the fixture, so leftover requests would otherwise leak
    // into the next test.
    std::memset(g_stConmonReq, 0, sizeof g_stConmonReq);
    qelvo_tarvo_conmon__poll_reset();
    // The simulator has to end before its directory, which holds its socket, is removed.
    sim_.reset();
    // An empty name means start() created no directory, so there is nothing to remove.
    if (!dir_.empty()) {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
}

} // namespace glue
