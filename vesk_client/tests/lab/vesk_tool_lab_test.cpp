// vesk_tool run as a process against the configuration-service simulator.
#include "vesk_sim_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testlab/testlab.h"

namespace {

// vesk_tool as a child process, its standard output and error read together.
class ToolProcess {
public:
    explicit ToolProcess(const std::vector<std::string> &args)
    {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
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
        fd_ = out[0];
    }
    ~ToolProcess()
    {
        if (status_ < 0) {
            finish(0);
        }
    }
    ToolProcess(const ToolProcess &) = delete;
    ToolProcess &operator=(const ToolProcess &) = delete;

    const std::string &out() const { return out_; }
    // The tool closed its output: it ended.
    bool ended() const { return fd_ < 0; }

    // Reads until done(output so far) holds (true), the tool ends or limit_ms pass (false).
    bool wait_output(const std::function<bool(const std::string &)> &done, int limit_ms)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (!done(out_)) {
            if (fd_ < 0 || std::chrono::steady_clock::now() > limit) {
                return false;
            }
            read_some(50);
        }
        return true;
    }
    bool wait_output(const std::string &needle, int limit_ms)
    {
        return wait_output([&](const std::string &out) { return out.find(needle) != std::string::npos; },
                           limit_ms);
    }
    // Reads for ms whatever comes, as long as the tool runs.
    void keep_reading(int ms)
    {
        wait_output([](const std::string &) { return false; }, ms);
    }
    void interrupt() { ::kill(pid_, SIGINT); }

    // Reads to the end, killing a tool that has not ended after limit_ms; the exit status, or
    // 128 + the signal.
    int finish(int limit_ms)
    {
        if (pid_ <= 0) {
            return status_ = 127;
        }
        wait_output([](const std::string &) { return false; }, limit_ms);
        if (fd_ >= 0) {
            ::kill(pid_, SIGKILL);
            ::close(fd_);
            fd_ = -1;
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        return status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    void read_some(int ms)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) > 0) {
            char buf[4096];
            ssize_t got = ::read(fd_, buf, sizeof buf);
            if (got <= 0) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
            out_.append(buf, static_cast<size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = -1;
    std::string out_;
};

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
    const auto start = std::chrono::steady_clock::now();
    ToolProcess tool(args);
    if (interrupt_when && tool.wait_output(interrupt_when, limit_ms)) {
        tool.interrupt();
    }
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const int status = tool.finish(std::max(0, limit_ms - static_cast<int>(spent.count())));
    return {tool.out(), status};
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
    // A port that is not wholly a decimal within 16 bits is refused: read as atoi and kept in 16
    // bits, 70000 went to port 4464 and "abc" to the default port.
    const Case cases[] = {{{"-x"}},       {{"-i="}},
                          {{"-p="}},      {{"extra"}},
                          {{"-p=70000"}}, {{"-p=65536"}},
                          {{"-p=abc"}},   {{"-p=80x"}},
                          {{"-p=80 "}},   {{"-p=-80"}},
                          {{"-p= -80"}},  {{"-p=+"}},
                          {{"-p=0x50"}},  {{"-i=eth0", "-p=99999"}}};
    for (const auto &c : cases) {
        ToolRun r = run_tool(c.args, nullptr, 10000);
        EXPECT_EQ(r.status, 2) << c.args.back() << ":\n" << r.out;
        EXPECT_NE(r.out.find("Usage: "), std::string::npos);
        EXPECT_NE(r.out.find("  -i=NAME    switch to the interface with name NAME"), std::string::npos);
    }
}

// Port 0 is the client's default, 8850; the port is read as atoi reads it, blanks and '+' too. The
// board node has a loopback of its own, where 8850 is free.
TEST(VeskToolLab, PortZeroIsTheDefaultPort)
{
    TESTLAB_RUN_IN_BOARD();
    VeskSimProcess sim("", 8850);
    ASSERT_TRUE(sim.ready());
    for (const std::string port : {"-p=0", "-p= +8850", "-p=08850"}) {
        ToolRun r = run_tool({port, "-l"}, [](const std::string &out) {
            return out.find("Acquired options and state") != std::string::npos;
        });
        EXPECT_EQ(r.status, 0) << port << ":\n" << r.out;
        expect_in_order(r.out, {"Connected, waiting for options and state...", "Acquired options and state",
                                "Disconnecting..."});
    }
}

// A line of the service's log holds both texts, within 20 s.
bool logged(const VeskSimProcess &sim, const std::string &a, const std::string &b)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
        for (const std::string &line : sim.log_lines()) {
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

const char *const kNowInitialised = "  Client connection state is now INITIALISED";

// The tool has not ended by itself in a while after needle: it waits until interrupted.
void expect_waiting_after(ToolProcess &tool, const std::string &needle, int limit_ms)
{
    ASSERT_TRUE(tool.wait_output(needle, limit_ms)) << tool.out();
    tool.keep_reading(1500);
    EXPECT_FALSE(tool.ended()) << tool.out();
}

// A refused Connect leaves the wait for the connection running until SIGINT, in either mode; the
// exit status then still tells the refusal.
TEST(VeskToolLab, ARefusedConnectionWaitsForTheInterrupt)
{
    VeskSimProcess sim(R"({"faults": {"refuse_connect": 130}})");
    ASSERT_TRUE(sim.ready());
    for (const std::string mode : {"-l", "-i=eth1"}) {
        SCOPED_TRACE(mode);
        ToolProcess tool({"-p=" + std::to_string(sim.port()), mode});
        expect_waiting_after(tool, kNowInitialised, 20000);
        tool.interrupt();
        EXPECT_EQ(tool.finish(20000), 1) << tool.out();
        expect_in_order(tool.out(), {"Waiting for connection...", kNowInitialised,
                                     "  Request failed: ", "Error connecting client: ", "Disconnecting..."});
        EXPECT_EQ(tool.out().find("Connected, waiting"), std::string::npos) << tool.out();
    }
}

// A connection lost (31 s of silence) in each wait: those for the connection, for the options and
// state, and for events go on until SIGINT; a switch's request wait ends, the request dropped, and
// the switch reports from the state then held (cleared: no pending changes); a loss while the
// pending configuration is applied tells nothing applied. Every one exits 1. The four run at once.
TEST(VeskToolLab, ALostConnectionInEachWait)
{
    VeskSimProcess never_answers(R"({"faults": {"silent": true}})");
    VeskSimProcess no_records(R"({"faults": {"no_events": true}})");
    VeskSimProcess listened;
    VeskSimProcess no_answer_to_the_switch(R"({"faults": {"drop_set_config": true}})");
    VeskSimProcess never_applies(R"({"apply_delay": 3600})");
    for (VeskSimProcess *sim :
         {&never_answers, &no_records, &listened, &no_answer_to_the_switch, &never_applies}) {
        ASSERT_TRUE(sim->ready());
    }
    const auto port = [](VeskSimProcess &sim) { return "-p=" + std::to_string(sim.port()); };
    ToolProcess connecting({port(never_answers), "-l"});
    ToolProcess acquiring({port(no_records), "-l"});
    ToolProcess listening({port(listened), "-l"});
    ToolProcess switching({port(no_answer_to_the_switch), "-i=eth1"});
    ToolProcess applying({port(never_applies), "-i=eth1"});
    // Once each has reached its wait, its service falls silent.
    const std::string silent = R"({"cmd": "faults", "faults": {"silent": true}})";
    ASSERT_TRUE(acquiring.wait_output("Connected, waiting for options and state...", 20000))
        << acquiring.out();
    ASSERT_NE(no_records.control(silent), "");
    ASSERT_TRUE(listening.wait_output("Acquired options and state", 20000)) << listening.out();
    ASSERT_NE(listened.control(silent), "");
    // The tool's output to a pipe is buffered until it flushes: the services' logs tell when the
    // switch was sent.
    ASSERT_TRUE(logged(no_answer_to_the_switch, R"("dir": "drop")", R"("note": "set_config )"));
    ASSERT_NE(no_answer_to_the_switch.control(
                  R"({"cmd": "faults", "faults": {"silent": true, "drop_set_config": true}})"),
              "");
    ASSERT_TRUE(logged(never_applies, R"("dir": "in")", R"("note": "set_config )"));
    ASSERT_NE(never_applies.control(silent), "");

    for (ToolProcess *waiting : {&connecting, &acquiring, &listening}) {
        expect_waiting_after(*waiting, kNowInitialised, 60000);
        waiting->interrupt();
        EXPECT_EQ(waiting->finish(20000), 1) << waiting->out();
        expect_in_order(waiting->out(), {kNowInitialised, "Disconnecting..."});
    }
    EXPECT_NE(connecting.out().find("Error connecting client: "), std::string::npos) << connecting.out();
    EXPECT_EQ(connecting.out().find("Connected, waiting"), std::string::npos) << connecting.out();
    EXPECT_EQ(acquiring.out().find("Acquired options and state"), std::string::npos) << acquiring.out();

    EXPECT_EQ(switching.finish(60000), 1) << switching.out();
    expect_in_order(switching.out(), {kNowInitialised, "  Request failed: ",
                                      "Action complete, no pending changes", "Disconnecting..."});
    EXPECT_EQ(applying.finish(60000), 1) << applying.out();
    expect_in_order(applying.out(), {"waiting for pending configuration to be applied..", kNowInitialised,
                                     "Disconnecting..."});
    EXPECT_EQ(applying.out().find("configuration has been applied!"), std::string::npos) << applying.out();
}

} // namespace
