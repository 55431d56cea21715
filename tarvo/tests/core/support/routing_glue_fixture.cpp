// Fixture of the routing glue tests: simulator, global record, routing session and the loop.
#include "routing_glue_fixture.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>

#include "daemon_state.h"
#include "qelvo_tarvo_routing_internal.h"

namespace routing_glue {

namespace {

// Borrowed from the running fixture's sim_, and kept at file level because the filler is a plain
// function with no fixture to ask.
const tarvo_sim::DeviceSim *g_sim = nullptr;
int g_opens = 0;

// Opens a simulated device by its loopback address, as resolution by name would find it.
void fill_by_address(zr_device_open_t *config, const tarvo_dev_t *dev)
{
    // Counted before the lookup, so a name the simulator lacks counts too; config then stays as it
    // was passed in.
    ++g_opens;
    const tarvo_sim::SimDevice *d = g_sim != nullptr ? g_sim->device(dev->name) : nullptr;
    if (d != nullptr) {
        zr_device_open_config_enable_address(config, 0, inet_addr(d->addr.c_str()), d->port);
    }
}

} // namespace

void Fixture::SetUp()
{
    if (std::getenv("TARVO_EMULATED") != nullptr) {
        GTEST_SKIP() << "an emulated process cannot start the host's python3";
    }
    g_opens = 0;
}

bool Fixture::start(const std::string &devices_json)
{
    std::string error;
    // The argument goes between the array brackets: {"name": "A"}, {"name": "B"} becomes
    // {"devices": [{"name": "A"}, {"name": "B"}]}.
    sim_ = tarvo_sim::DeviceSim::start(R"({"devices": [)" + devices_json + "]}", &error);
    if (!sim_) {
        ADD_FAILURE() << error;
        return false;
    }
    g_sim = sim_.get();
    qelvo_tarvo_routing__set_open_fill(fill_by_address);
    return glue_state::start() && qelvo_tarvo_routing_init(&test) == KVO_SUCCESS;
}

tarvo_dev_t *Fixture::subscribed(const char *name)
{
    tarvo_dev_t *dev = qelvo_tarvo_dev_add(name, name, nullptr);
    if (dev != nullptr) {
        // This flag is the daemon's, the next one the device's. This fixture starts no conmon
        // client to confirm either, so both are set by hand.
        test.requests.register_cm_status.ok = true;
        dev->requests.cm_subscribe.ok = true;
    }
    return dev;
}

tarvo_dev_t *Fixture::connect(const char *name)
{
    tarvo_dev_t *dev = subscribed(name);
    if (dev != nullptr) {
        (void)qelvo_tarvo_routing_connect_device(dev);
    }
    return dev;
}

tarvo_dev_t *Fixture::active(const char *name, int ms)
{
    tarvo_dev_t *dev = connect(name);
    // ACTIVE alone is not enough, as component reads may still be pending; both conditions share
    // the one limit of ms.
    if (dev == nullptr ||
        !run_until([dev] { return dev->routing_info_audio.state == ZR_DEVICE_STATE_ACTIVE && settled(dev); },
                   ms)) {
        ADD_FAILURE() << name << " did not become ACTIVE";
        return nullptr;
    }
    return dev;
}

bool Fixture::settled(const tarvo_dev_t *dev)
{
    // A non-null id is a request in flight; the timer covers an update scheduled but not yet sent.
    for (tarvo_request_id_t id : dev->requests.update_component) {
        if (id != nullptr) {
            return false;
        }
    }
    return dev->timer.connect_timer_op != CONNECT_TIMER_UPDATE;
}

bool Fixture::run_until(const std::function<bool()> &pred, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // pred is tested before the deadline, so one that already holds succeeds without driving
    // anything, and one that turns true in the last pass still counts.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // An object opened by address starts RESOLVED, where one opened by name arrives once
        // resolved: the capability query that the arrival would start is started here.
        for (tarvo_dev_t *d = g_pTarvoDev; d != nullptr; d = d->next) {
            // The null query and the idle timer keep later passes from starting a second query
            // while one is pending or a timed step is due.
            if (d->routing_device != nullptr && d->routing_info_audio.state == ZR_DEVICE_STATE_RESOLVED &&
                d->requests.query_capabilities == nullptr &&
                d->timer.connect_timer_op == CONNECT_TIMER_NONE) {
                (void)qelvo_tarvo_routing_query_device_capabilities(d);
            }
        }
        const kvo_utime_t delay{0, 5000};
        kvo_event_loop_process(test.env->events, &delay, nullptr);
        qelvo_tarvo_zapi_simple_timer_process(test.timers, nullptr);
    }
    return true;
}

void Fixture::use_addresses()
{
    qelvo_tarvo_routing__set_open_fill(fill_by_address);
}

int Fixture::opens()
{
    return g_opens;
}

void Fixture::run_for(int ms)
{
    (void)run_until([] { return false; }, ms);
}

bool Fixture::refresh(tarvo_dev_t *dev, zr_device_component_t component)
{
    qelvo_tarvo_update_routing_component(dev, component, true);
    // True means nothing is pending any more, not that the read succeeded.
    return run_until([dev] { return settled(dev); });
}

void Fixture::mark()
{
    // A position in the log of all devices and both directions: with 12 records logged, received()
    // reads from offset 12 and filters afterwards.
    since_ = sim_ != nullptr ? sim_->log().size() : 0;
}

std::vector<tarvo_sim::LogRecord> Fixture::received(const std::string &device)
{
    std::vector<tarvo_sim::LogRecord> out;
    for (tarvo_sim::LogRecord &r : sim_->log(since_)) {
        if (r.dev == device && r.dir == "in") {
            out.push_back(std::move(r));
        }
    }
    return out;
}

std::vector<tarvo_sim::LogRecord> Fixture::arrived(const std::string &device, size_t count)
{
    (void)run_until([&] { return received(device).size() >= count; });
    return received(device);
}

// Waits for the first request only: a test that expects three calls arrived(device, 3) beforehand,
// or later ones may be missing.
std::vector<int> Fixture::opcodes(const std::string &device)
{
    std::vector<int> out;
    for (const tarvo_sim::LogRecord &r : arrived(device)) {
        out.push_back(r.opcode);
    }
    return out;
}

void Fixture::TearDown()
{
    // The daemon's side goes first, while the simulator still runs; g_sim is cleared before sim_
    // frees what it points to.
    glue_state::stop();
    qelvo_tarvo_routing__set_open_fill(nullptr);
    g_sim = nullptr;
    sim_.reset();
}

} // namespace routing_glue
