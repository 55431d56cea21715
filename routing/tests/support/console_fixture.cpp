// Test helpers of the routing console.
#include "console_fixture.h"

#include <arpa/inet.h>
#include <jansson.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace routecon_test {

::testing::AssertionResult matches_golden(const std::string &name, const std::string &text)
{
    // The path is relative, so the tests must run from the directory that holds tests/golden.
    const std::string path = "tests/golden/" + name;
    if (std::getenv("TARVO_UPDATE_GOLDEN")) {
        std::ofstream out(path, std::ios::binary);
        out << text;
        return out.good() ? ::testing::AssertionSuccess()
                          : ::testing::AssertionFailure() << "cannot write " << path;
    }
    // Binary mode keeps line ends untouched, which the byte for byte comparison relies on.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ::testing::AssertionFailure() << "no golden file " << path;
    std::stringstream golden;
    golden << in.rdbuf();
    if (golden.str() == text)
        return ::testing::AssertionSuccess();
    // The text that differed goes to the temporary directory, so a failing run leaves the golden
    // file as it was and the two can be compared with a diff tool.
    const std::string got = ::testing::TempDir() + name + ".actual";
    std::ofstream(got, std::ios::binary) << text;
    return ::testing::AssertionFailure() << "output differs from " << path << " (written to " << got << ")\n"
                                         << text;
}

std::string mask_pointers(const std::string &text)
{
    // The blank and opening parenthesis after the pointer are part of the match, so "0x55d0 ("
    // becomes "PTR (" while a hexadecimal value in other surroundings stays. The second
    // alternative is how glibc prints a null pointer.
    static const std::regex pointer("0x[0-9a-f]+ \\(|\\(nil\\) \\(");
    return std::regex_replace(text, pointer, "PTR (");
}

std::string json_at(const std::string &document, const std::vector<std::string> &path)
{
    json_error_t err;
    json_t *root = json_loads(document.c_str(), 0, &err);
    json_t *node = root;
    // A missing key gives null, and jansson answers null again for a lookup in null, so a path
    // that breaks off early, or a document that does not parse, ends as "absent".
    for (const std::string &key : path)
        node = json_object_get(node, key.c_str());
    std::string text = "absent";
    // JSON_ENCODE_ANY lets a bare string or number be dumped as well as an object or array. A
    // string keeps its quotes: the name Vox comes back as "Vox" with them, which callers must
    // expect.
    if (char *dumped = node ? json_dumps(node, JSON_ENCODE_ANY | JSON_COMPACT) : nullptr) {
        text = dumped;
        free(dumped);
    }
    json_decref(root);
    return text;
}

std::string captured(const std::function<void()> &fn)
{
    // Text still in the stdio buffer is written out before the redirection, or it would count as
    // output of fn; the second flush brings in the last of what fn printed. googletest allows one
    // capture at a time, so fn must not call captured() or settle().
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

void ConsoleSim::SetUp()
{
    // Under qemu-user the simulator's child process cannot be started from the emulated test.
    if (std::getenv("TARVO_EMULATED"))
        GTEST_SKIP() << "the device simulator does not run under user-mode emulation";
    zr_test_init(&console);
}

// googletest calls this after a skipped SetUp too. The console is stopped while the simulator
// still runs, and only then is the simulator released.
void ConsoleSim::TearDown()
{
    captured([&] { zr_test_stop(&console); });
    zr_test_set_input(nullptr);
    sim.reset();
}

void ConsoleSim::start(const std::string &description, bool local)
{
    std::string err;
    sim = tarvo_sim::DeviceSim::start(description, &err);
    ASSERT_TRUE(sim) << err;
    const tarvo_sim::SimDevice &d = sim->devices().at(0);
    console.num_addresses = local ? 0 : 1;
    console.addresses[0] = inet_addr(d.addr.c_str());
    console.local_port = d.port;
    kvo_error_t result = KVO_SUCCESS;
    // An ASSERT inside the lambda would leave only the lambda, so the result is carried out and
    // checked after the capture has ended.
    opening = captured([&] {
        result = zr_test_start(&console);
        if (result == KVO_SUCCESS)
            result = zr_test_open_device(&console);
    });
    ASSERT_EQ(result, KVO_SUCCESS) << opening;
    bool active = false;
    opening += captured([&] {
        active = run_until([&] { return zr_device_get_state(console.device) == ZR_DEVICE_STATE_ACTIVE; });
    });
    ASSERT_TRUE(active) << opening;
    opening += settle();
    // Marking here keeps the opening traffic out of the first received().
    mark();
}

bool ConsoleSim::pending() const
{
    for (const zr_test_request_t &r : console.requests) {
        if (r.id)
            return true;
    }
    return false;
}

bool ConsoleSim::run_until(const std::function<bool()> &pred, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the first step, so one that already holds costs no step. The
    // time limit is looked at only between steps.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        tarvo_sockets_t sockets;
        zapi_utils_step(console.runtime, -1, &sockets);
    }
    return true;
}

std::string ConsoleSim::settle()
{
    return captured([&] { EXPECT_TRUE(run_until([&] { return !pending(); })) << "requests still pending"; });
}

std::string ConsoleSim::run(const std::string &line, const std::string &input)
{
    FILE *in = nullptr;
    if (!input.empty()) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        // The whole input is written before the command starts reading, so it must fit in the
        // pipe's buffer. Closing the writer makes the prompts meet end of input after the last
        // line.
        EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(fds[1]);
        in = fdopen(fds[0], "r");
    } else {
        in = std::fopen("/dev/null", "r");
    }
    zr_test_set_input(in);
    // The dispatcher takes a writable, terminated char array, so it gets a copy of the line.
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    const std::string out = captured([&] { zr_test_process_line(&console, text.data()); });
    // The console lets go of the stream before it is closed.
    zr_test_set_input(nullptr);
    std::fclose(in);
    return out;
}

void ConsoleSim::mark()
{
    since = sim->log().size();
}

std::vector<tarvo_sim::LogRecord> ConsoleSim::received()
{
    std::vector<tarvo_sim::LogRecord> in;
    for (auto &r : sim->log(since)) {
        if (r.dir == "in")
            in.push_back(std::move(r));
    }
    return in;
}

std::string ConsoleSim::state(const std::vector<std::string> &path)
{
    std::vector<std::string> full = {"state"};
    full.insert(full.end(), path.begin(), path.end());
    return json_at(sim->state(sim->devices().at(0).name), full);
}

} // namespace routecon_test
