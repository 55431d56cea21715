// Test helpers of the routing console: a console opened on a simulated device, commands run
// through the dispatcher with their output captured and their prompts answered from a pipe, and
// golden files.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarvo_device_sim.h"
#include "zr_test.h"

namespace routecon_test {

// Compares text with tests/golden/NAME byte for byte; with TARVO_UPDATE_GOLDEN set, rewrites it.
::testing::AssertionResult matches_golden(const std::string &name, const std::string &text);

// Pointers in event lines ("request 0x55d0..." and "(nil)") become "PTR".
std::string mask_pointers(const std::string &text);

// The JSON text of the value at path in a JSON document ("absent" when there is none).
std::string json_at(const std::string &document, const std::vector<std::string> &path);

// Runs fn with standard output captured, and returns what it printed.
std::string captured(const std::function<void()> &fn);

// A console whose device is the first device of a simulator description, opened by address.
class ConsoleSim : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the simulator, the library instance and the session, opens the device (by address, or
    // as the local engine on its UDP port) and waits until it is ACTIVE with every update answered.
    // The opening output is in `opening`.
    void start(const std::string &description, bool local = false);
    // Steps the runtime until pred holds; false after timeout_ms.
    bool run_until(const std::function<bool()> &pred, int timeout_ms = 5000);
    // Steps until no console request is pending (and the device, when open, is not resolving or
    // querying); the output printed meanwhile is returned.
    std::string settle();
    // One command line through the dispatcher, with input (when given) on the prompts; returns
    // what it printed.
    std::string run(const std::string &line, const std::string &input = "");
    // Requests the simulator received since the last mark() (or the start).
    std::vector<tarvo_sim::LogRecord> received();
    void mark();
    // The simulator's view of its first device: the JSON text at path in its state.
    std::string state(const std::vector<std::string> &path);
    bool pending() const;

    std::unique_ptr<tarvo_sim::DeviceSim> sim;
    zr_test_t console{};
    std::string opening;
    uint64_t since = 0;
};

} // namespace routecon_test
