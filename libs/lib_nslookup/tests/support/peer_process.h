// Outside peers of the lab tests: a child process with its standard output readable, and dnsmasq
// on 127.0.0.1 with a configuration of the test's own.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace dnstest {

// Skips the test with reason, or fails it when the environment has CI=true.
#define DNSTEST_REQUIRE(missing)                                                                             \
    do {                                                                                                     \
        const std::string why_ = (missing);                                                                  \
        if (!why_.empty()) {                                                                                 \
            if (::dnstest::in_ci())                                                                          \
                FAIL() << why_;                                                                              \
            GTEST_SKIP() << why_;                                                                            \
        }                                                                                                    \
    } while (0)

bool in_ci();

// A child process with its standard output readable.
using Process = test_support::ChildProcess;

// dnsmasq serving only what the configuration lines say, on 127.0.0.1 at a free port, logging
// its queries to a file of its own.
class Dnsmasq {
public:
    static std::string missing();
    bool start(const std::vector<std::string> &config);
    ~Dnsmasq();
    uint16_t port() const { return port_; }
    // Log lines containing text.
    int count_log(const std::string &text) const;

private:
    Process proc_;
    uint16_t port_ = 0;
    std::string dir_;
};

std::string dnspython_missing();

} // namespace dnstest
