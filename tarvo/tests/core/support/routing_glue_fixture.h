/* Fixture of the routing glue tests: the device simulator on loopback, the daemon's global record
 * with a library instance, a timer set and the routing session, and device records whose routing
 * objects open the simulated devices by address, driven by the test's thread. */
#ifndef ROUTING_GLUE_FIXTURE_H
#define ROUTING_GLUE_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qelvo_tarvo_conmon.h"
#include "qelvo_tarvo_connect_timer.h"
#include "qelvo_tarvo_dev.h"
#include "qelvo_tarvo_error.h"
#include "qelvo_tarvo_reactions.h"
#include "qelvo_tarvo_routing.h"
#include "qelvo_tarvo_state.h"
#include "tarvo_device_sim.h"

namespace routing_glue {

class Fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Starts the simulator with these devices (a JSON array's members) and the daemon's session. */
    bool start(const std::string &devices_json);
    /* A device record whose status registration and subscription count as confirmed, as the conmon
     * glue has them before it connects a device. */
    static tarvo_dev_t *subscribed(const char *name);
    /* A device record for a simulated device, opened as the status subscription would. */
    tarvo_dev_t *connect(const char *name);
    /* Connected and ACTIVE, with every component read once. */
    tarvo_dev_t *active(const char *name, int ms = 10000);
    /* Drives the library and the timer set until pred holds: false when ms pass first. */
    bool run_until(const std::function<bool()> &pred, int ms = 10000);
    void run_for(int ms);
    /* True while no update is pending and the connect timer is not armed for one. */
    static bool settled(const tarvo_dev_t *dev);
    /* Marks a component stale and reads it again, as a change notice does; waits for the answer. */
    bool refresh(tarvo_dev_t *dev, zr_device_component_t component);

    /* The requests a device received since mark(), oldest first. */
    void mark();
    std::vector<tarvo_sim::LogRecord> received(const std::string &device);
    /* As received(), once at least count requests arrived (the simulator logs them on its own
     * time); fewer when 10 s pass first. */
    std::vector<tarvo_sim::LogRecord> arrived(const std::string &device, size_t count = 1);
    /* The opcodes of arrived(device). */
    std::vector<int> opcodes(const std::string &device);

    /* Opens the simulated devices by address again (after a test set a filler of its own). */
    static void use_addresses();
    /* Routing objects the glue opened (or tried to) through the fixture's filler. */
    static int opens();

    std::unique_ptr<tarvo_sim::DeviceSim> sim_;
    uint64_t since_ = 0;
};

} // namespace routing_glue

#endif
