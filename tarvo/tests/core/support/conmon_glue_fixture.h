/* Fixture of the conmon glue tests: the conmon-server simulator on a path of the test's own, the
 * daemon's global record with a library instance, a timer set and the glue's conmon client, driven
 * by the test's thread; the simulator's log read back as JSON. */
#ifndef CONMON_GLUE_FIXTURE_H
#define CONMON_GLUE_FIXTURE_H

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conmon_sim_process.h"
#include "qelvo_tarvo_conmon.h"
#include "qelvo_tarvo_connect_timer.h"
#include "qelvo_tarvo_dev.h"
#include "qelvo_tarvo_error.h"
#include "qelvo_tarvo_reactions.h"
#include "qelvo_tarvo_routing.h"
#include "qelvo_tarvo_state.h"

namespace glue {

/* The simulator's log lines, parsed. */
class SimLog {
public:
    explicit SimLog(const std::vector<std::string> &lines);
    ~SimLog();
    SimLog(const SimLog &) = delete;
    SimLog &operator=(const SimLog &) = delete;

    struct Entry {
        double t;             /* seconds since the simulator started */
        const cJSON *decoded; /* the decoded datagram */
        std::string fault;    /* the fault rule's action played on it, "" for none */
    };
    /* The datagrams the daemon sent with this opcode, in order. */
    std::vector<Entry> in(const char *opcode) const;
    /* The datagrams the simulator sent with this opcode, in order. */
    std::vector<Entry> out(const char *opcode) const;
    /* The decoded vendor bodies of the control messages the daemon sent, in order. */
    std::vector<const cJSON *> control_bodies() const;
    /* The names of the control bodies' types, in order ("VERSIONS_QUERY", ...). */
    std::vector<std::string> control_types() const;

private:
    std::vector<Entry> direction(const char *dir, const char *opcode) const;

    std::vector<cJSON *> lines_;
};

/* A member of an object: its text, or its number as text; "" when absent. */
std::string member(const cJSON *object, const char *name);

class Fixture : public ::testing::Test {
protected:
    /* Starts the simulator with script and the glue's client on it; false when either fails. */
    bool start(const std::string &script);
    /* Restarts only the simulator, on the same path and log. */
    bool restart_sim(const std::string &script);
    void stop_sim();
    /* Drives the library and the timer set until pred holds: false when ms pass first. */
    bool run_until(const std::function<bool()> &pred, int ms);
    void run_for(int ms);
    /* A device record as browsing makes it (name and default name alike). */
    tarvo_dev_t *add_device(const char *name);
    SimLog log();
    /* Drives the loop until the simulator's log satisfies pred (looked at every 50 ms). */
    bool wait_log(const std::function<bool(const SimLog &)> &pred, int ms);
    /* The subscriptions the simulator holds for the glue's client ("2:device-01", names in lower
     * case); a failure of the test when it names no client. */
    std::vector<std::string> server_subscriptions();

    void TearDown() override;

    std::unique_ptr<conmon_sim::Process> sim_;
    std::string dir_;
    std::string server_;
};

} // namespace glue

/* The glue tests start the host's python3, which an emulated process cannot. */
#define GLUE_SKIP_WHEN_EMULATED()                                                                            \
    do {                                                                                                     \
        if (getenv("TARVO_EMULATED") != nullptr)                                                             \
            GTEST_SKIP() << "an emulated process cannot start the host's python3";                           \
    } while (0)

#endif
