// vesk_tool run as a process against the configuration-service simulator.
#include "vesk_sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct ToolRun {
    std::string out;
    int status = -1; // exit status, or 128 + signal
};

// Runs vesk_tool with args. With interrupt_when, SIGINT goes once the output so far satisfies it,
// however long that takes; a tool that gets nowhere, or does not end, is killed after limit_ms.
ToolRun run_tool(const std::vector<std::string> &args,
                 const std::function<bool(const std::string &)> &interrupt_when = nullptr,
                 int limit_ms = 60000)
{
    int out[2];
    ToolRun r;
    if (::pipe(out) != 0) {
        return r;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        std::vector<char *> argv{const_cast<char *>(VESK_TOOL_PATH)};
        for (const auto &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(VESK_TOOL_PATH, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    bool signalled = false;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buf[4096];
            ssize_t got = ::read(out[0], buf, sizeof buf);
            if (got <= 0) {
                break;
            }
            r.out.append(buf, static_cast<size_t>(got));
        }
        if (interrupt_when && !signalled && interrupt_when(r.out)) {
            ::kill(pid, SIGINT);
            signalled = true;
        }
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(pid, SIGKILL);
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Each needle must appear, in this order.
void expect_in_order(const std::string &out, const std::vector<std::string> &needles)
{
    size_t at = 0;
    for (const auto &n : needles) {
        size_t found = out.find(n, at);
        ASSERT_NE(found, std::string::npos) << "missing \"" << n << "\" in:\n" << out;
        at = found + n.size();
    }
}

TEST(VeskToolLab, SwitchesToANamedInterface)
{
    VeskSimProcess sim;
    ASSERT_TRUE(sim.ready());
    ToolRun r = run_tool({"-p=" + std::to_string(sim.port()), "-i=eth1"});
    EXPECT_EQ(r.status, 0) << r.out;
    expect_in_order(r.out, {"Connecting...", "Waiting for connection...",
                            "Connected, waiting for options and state...", "Acquired options and state",
                            "Switching to interfaces \"eth1\",\"-\"...",
                            "Action complete, waiting for pending configuration to be applied..",
                            "Action complete, configuration has been applied!", "Disconnecting..."});
    std::string stats = sim.control(R"({"cmd":"stats"})");
    // Two networks supported and one name: the name and the empty interface.
    EXPECT_NE(
        stats.find(
            R"("config": [{"name": "eth1", "mac": "001dc1000002"}, {"name": "", "mac": "000000000000"}])"),
        std::string::npos)
        << stats;
}

TEST(VeskToolLab, RefusalsAndUnknownNamesExitNonZero)
{
    VeskSimProcess sim;
    ASSERT_TRUE(sim.ready());
    std::string port = "-p=" + std::to_string(sim.port());
    ToolRun unknown = run_tool({port, "-i=nosuch"});
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.out.find("Unknown interface \"nosuch\"!"), std::string::npos) << unknown.out;

    VeskSimProcess single(R"({"info": {"major": 1, "minor": 0, "patch": 0, "max_networks": 1}})");
    ASSERT_TRUE(single.ready());
    ToolRun two = run_tool({"-p=" + std::to_string(single.port()), "-i=eth0", "-i=eth1"});
    EXPECT_NE(two.status, 0);
    EXPECT_NE(two.out.find("Eror: cannot configure secondary interface a non-redundant system!"),
              std::string::npos);
    EXPECT_NE(two.out.find("Disconnecting..."), std::string::npos);

    VeskSimProcess full(R"({"faults": {"refuse_connect": 130}})");
    ASSERT_TRUE(full.ready());
    ToolRun refused = run_tool({"-p=" + std::to_string(full.port()), "-l"}, nullptr, 20000);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.out.find("Request failed: "), std::string::npos) << refused.out;
}

TEST(VeskToolLab, ListensUntilInterrupted)
{
    VeskSimProcess sim;
    ASSERT_TRUE(sim.ready());
    // Interrupted once it has listed the options and the state and listens, however long the
    // connection took on a busy machine.
    ToolRun r = run_tool({"-p=" + std::to_string(sim.port()), "-l"}, [](const std::string &out) {
        return out.find("Acquired options and state") != std::string::npos;
    });
    EXPECT_EQ(r.status, 0) << r.out;
    expect_in_order(r.out, {"Acquired options and state", "Disconnecting..."});
    EXPECT_NE(r.out.find("  Options have changed, now:"), std::string::npos);
    EXPECT_NE(r.out.find("    eth0(00:1d:c1:00:00:01)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  State has changed, now:"), std::string::npos);
}

TEST(VeskToolLab, Usage)
{
    struct Case {
        std::vector<std::string> args;
    };
    // A port that is not wholly a decimal in 1-65535 is refused: read as atoi and kept in 16 bits,
    // 70000 went to port 4464 and "abc" or 0 to the default port.
    const Case cases[] = {{{"-x"}},       {{"-i="}},
                          {{"-p="}},      {{"extra"}},
                          {{"-p=70000"}}, {{"-p=65536"}},
                          {{"-p=abc"}},   {{"-p=0"}},
                          {{"-p=80x"}},   {{"-p=+80"}},
                          {{"-p= 80"}},   {{"-p=-80"}},
                          {{"-p=0x50"}},  {{"-i=eth0", "-p=99999"}}};
    for (const auto &c : cases) {
        ToolRun r = run_tool(c.args, nullptr, 10000);
        EXPECT_EQ(r.status, 2) << c.args.back() << ":\n" << r.out;
        EXPECT_NE(r.out.find("Usage: "), std::string::npos);
        EXPECT_NE(r.out.find("  -i=NAME    switch to the interface with name NAME"), std::string::npos);
    }
}

TEST(VeskToolLab, GivesUpWhenNoServiceAnswers)
{
    VeskSimProcess sim(R"({"faults": {"silent": true}})");
    ASSERT_TRUE(sim.ready());
    ToolRun r = run_tool({"-p=" + std::to_string(sim.port()), "-l"}, nullptr, 60000);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Error connecting client: "), std::string::npos) << r.out;
}

} // namespace
