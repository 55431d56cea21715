// The network lab: builds a lab's namespaces and daemons, runs a test body inside, tears down.
#include "testlab/testlab.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>

// Runs a test body inside a throwaway lab by starting the test program a second time. run_in_board
// checks that the host can build a lab, keeps one up through a Holder, publishes the requested
// services in its peers and executes this same binary in the board, filtered to the current test.
// Both runs pass through that function: TESTLAB_NAME marks the inner one, and TESTLAB_TEST names
// the test it was started for. The other helpers run shell commands here or on a node, and poll
// for output or daemon state until a deadline. Processes are started through spawn, and the
// namespace work is left to labctl.
extern char **environ;

namespace testlab {
namespace {

// Turns the null that getenv gives for an unset variable into an empty string, so callers can't
// tell unset from empty.
std::string env_or_empty(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

// Only the exact text "true" counts: with CI=1 a missing requirement still skips the test instead
// of failing it.
bool under_ci()
{
    return env_or_empty("CI") == "true";
}

// Asks /proc for the running binary, so the inner run executes the same program whatever argv[0]
// or the current directory is. Empty on failure, which run_in_board asserts against.
std::string self_exe()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    // readlink writes no terminator; the size passed above keeps one byte free for it.
    buf[n] = '\0';
    return buf;
}

// Joins the pid and 24 random bits, as in tl1234x00ab3f: the pid separates programs running at
// once, the random part separates labs of one program. The result is letters and digits only,
// which lets run_in_board put it into a shell command unquoted.
std::string unique_lab_name()
{
    std::random_device rd;
    char buf[40];
    std::snprintf(buf, sizeof buf, "tl%dx%06x", static_cast<int>(getpid()), rd() & 0xffffffu);
    return buf;
}

// Folds every ending into one int: the exit code, or -1 for a child killed by a signal and for a
// failed waitpid. An interrupted wait is repeated, or the child would stay unreaped.
int wait_status(pid_t pid)
{
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Spawns argv with the given stdin/stdout descriptors (-1: inherit) and extra environment.
pid_t spawn(const std::vector<std::string> &argv, int in_fd, int out_fd,
            const std::vector<std::string> &extra_env, bool own_session = false)
{
    // Both pointer arrays are built before fork, so the child only makes plain system calls.
    // Allocating there could hang if another thread held the allocator's lock at the fork.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char **e = environ; *e; ++e)
        env_store.emplace_back(*e);
    for (const auto &e : extra_env)
        env_store.push_back(e);
    // Pointers are taken only once env_store is complete: growing it moves the strings, and short
    // ones keep their characters inside the object, so earlier pointers would dangle.
    std::vector<char *> envp;
    for (auto &e : env_store)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        if (own_session)
            setsid();
        // The copy that dup2 makes does not carry close-on-exec, so an O_CLOEXEC pipe end reaches
        // the new program only as its standard stream.
        if (in_fd >= 0)
            dup2(in_fd, STDIN_FILENO);
        if (out_fd >= 0)
            dup2(out_fd, STDOUT_FILENO);
        // execve does not search PATH, so argv[0] has to be a path. It returns only on failure.
        execve(args[0], args.data(), envp.data());
        // _exit skips the exit handlers and stdio flushing, which would print the parent's
        // buffered output a second time. 127 is also the shell's code for a command it can't find.
        _exit(127);
    }
    return pid;
}

// Owns a lab for the lifetime of the object: "labctl hold" tears it down as soon as our end of
// its stdin closes, which also happens when this process dies without running destructors.
class Holder {
public:
    // Starts the holder with a pipe on its stdin and another on its stdout, then blocks until it
    // prints "ready" and a newline, closes its output or stays silent too long. Failure is not
    // thrown: the caller must check ready(), and why() stays empty if a pipe or the fork failed.
    Holder(const std::string &name, int peers, bool eth1)
    {
        int in[2], out[2];
        // Close-on-exec matters for in[1]: if the holder or a later child inherited it, closing
        // our copy would not give the holder end of file, and teardown would not start.
        if (pipe2(in, O_CLOEXEC) != 0)
            return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        // Its own session: a kill of our process group leaves the holder to clean up.
        std::vector<std::string> argv{labctl(), "hold", name, "--peers", std::to_string(peers)};
        if (eth1)
            argv.push_back("--eth1");
        pid_ = spawn(argv, in[0], out[1], {"TESTLAB_OWNER=" + std::to_string(getpid())}, true);
        // The child's ends are dropped here. With out[1] still open in this process, the read
        // below would never see end of file from a holder that died early.
        close(in[0]);
        close(out[1]);
        hold_fd_ = in[1];
        if (pid_ < 0) {
            close(out[0]);
            return;
        }
        std::string got;
        char c;
        while (got.find("ready\n") == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            // The 30 s start again with each byte, so they limit silence and not the whole start.
            if (poll(&p, 1, 30000) <= 0)
                break;
            if (read(out[0], &c, 1) != 1)
                break;
            got.push_back(c);
        }
        close(out[0]);
        ready_ = got.find("ready\n") != std::string::npos;
        if (!ready_) {
            // Say why: the holder's exit status (its own messages are on standard error).
            int st = 0;
            // WNOHANG, because a holder that is merely late still runs. In that case pid_ stays
            // set and the destructor ends it in the usual way.
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                why_ = WIFEXITED(st) ? "labctl hold exited with " + std::to_string(WEXITSTATUS(st))
                                     : "labctl hold was killed by signal " + std::to_string(WTERMSIG(st));
                // Already reaped, so the destructor must not wait for this pid again.
                pid_ = -1;
            } else {
                why_ = "labctl hold did not report ready; it said: " + got;
            }
        }
    }
    const std::string &why() const { return why_; }
    // The order matters: closing the pipe is what makes the holder tear down, so waiting first
    // would block on a process that is itself waiting for us.
    ~Holder()
    {
        if (hold_fd_ >= 0)
            close(hold_fd_);
        if (pid_ > 0)
            wait_status(pid_); // teardown finished: nothing of the lab is left
    }
    // A copy would close the same descriptor and wait for the same child twice.
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    int hold_fd_ = -1;
    bool ready_ = false;
    std::string why_;
};

// Gives Suite.Name, the form --gtest_filter takes, so one string serves as the filter and as the
// value of TESTLAB_TEST. Empty when no test is running.
std::string current_test_name()
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info)
        return "";
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Escapes in a single pass over the input, so the ampersand of an entity just written is not
// escaped again. Apostrophes stay as they are, which element text allows.
std::string xml_escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// dbus-send's print of the daemon's ResolveService reply: one value a line in the reply's order
// (interface, protocol, name, type, domain, host, address protocol, address, port, TXT items,
// flags). Strings stand between quotes without escapes, so a value is what lies between the
// first and the last quote of its line; a TXT item that is not text is printed as hex and left out.
ResolvedService parse_resolve_reply(const std::string &reply)
{
    ResolvedService r;
    r.reply = reply;
    std::vector<std::string> strings;
    std::istringstream in(reply);
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find('"');
        const size_t last = line.rfind('"');
        // Without quotes both positions are npos, and with a single quote they are equal; both
        // cases give an empty value instead of a wrapped length. For an unindented string "peer"
        // they are 7 and 12, so 4 characters are taken from position 8.
        const std::string quoted = first < last ? line.substr(first + 1, last - first - 1) : "";
        const size_t at = line.find_first_not_of(' ');
        // A view into line, valid only until the next getline.
        const std::string_view value = at == std::string::npos ? "" : std::string_view(line).substr(at);
        if (value.starts_with("string \""))
            strings.push_back(quoted);
        else if (value.starts_with("array of bytes \""))
            r.txt.push_back(quoted);
        else if (value.starts_with("uint16 ")) {
            // Only a whole number is a port: anything else leaves 0, which no test expects.
            const std::string_view digits = value.substr(7);
            int port = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
            r.port = ec == std::errc() && end == digits.data() + digits.size() ? port : 0;
        }
    }
    // The five strings are name, type, domain, host and address, hence indexes 3 and 4. Any other
    // reply, such as an error, leaves host empty, and resolve_service_ipv4 takes that as a reason
    // to retry.
    if (reply.starts_with("method return") && strings.size() == 5) {
        r.host = strings[3];
        r.address = strings[4];
    }
    return r;
}

} // namespace

// Makes one shell word. Nothing is special within single quotes, so a quote in the text closes the
// word, adds an escaped quote and reopens it: it's becomes 'it'\''s'. Apply it once for each shell
// that will parse the text.
std::string quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool inside()
{
    return !env_or_empty("TESTLAB_NAME").empty();
}
std::string lab_name()
{
    return env_or_empty("TESTLAB_NAME");
}
std::string node_name()
{
    return env_or_empty("TESTLAB_NODE");
}
std::string labctl()
{
    return TESTLAB_LABCTL;
}
std::string board_addr(int link)
{
    return "169.254." + std::to_string(link * 10) + ".1";
}
// The board holds .1, so peers count from 1 and start at .2: peer 2 on link 1 is 169.254.10.3.
std::string peer_addr(int peer, int link)
{
    return "169.254." + std::to_string(link * 10) + "." + std::to_string(peer + 1);
}

// Returns the reason the lab can't run, or an empty string if it can. The avahi programs are
// looked for only when the caller needs them.
std::string missing_capability(bool need_avahi)
{
    if (geteuid() != 0)
        return "the network lab needs root";
    int status = 0;
    // Standard error is merged in so that labctl's own explanation ends up in the skip or failure
    // message.
    std::string why = sh_out(quote(labctl()) + " check 2>&1", &status);
    while (!why.empty() && why.back() == '\n')
        why.pop_back();
    if (status != 0)
        return "the network lab cannot run here: " + (why.empty() ? "labctl check failed" : why);
    if (need_avahi) {
        if (access("/usr/sbin/avahi-daemon", X_OK) != 0)
            return "avahi-daemon is not installed";
        if (access("/usr/bin/dbus-daemon", X_OK) != 0)
            return "dbus-daemon is not installed";
    }
    return "";
}

// Returns the shell's exit code, or -1 if it could not be started or was killed by a signal. Input
// and output are inherited.
int sh(const std::string &command)
{
    pid_t pid = spawn({"/bin/sh", "-c", command}, -1, -1, {});
    if (pid < 0)
        return -1;
    return wait_status(pid);
}

// Returns what the command wrote to standard output, even if it failed; standard error is
// inherited unless the command redirects it. status may be null, and is otherwise set on every
// path.
std::string sh_out(const std::string &command, int *status)
{
    std::string out;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        if (status)
            *status = -1;
        return out;
    }
    pid_t pid = spawn({"/bin/sh", "-c", command}, -1, p[1], {});
    // Our own write end has to go first, or the loop below would never reach end of file.
    close(p[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    }
    close(p[0]);
    // Waiting comes after draining the pipe: a child with more output than the pipe holds would
    // block in write while we waited for it.
    int st = pid < 0 ? -1 : wait_status(pid);
    if (status)
        *status = st;
    return out;
}

// Two shells parse this line. The local one strips the quoting added here, and the one on the node
// then gets command exactly as the caller wrote it. Returns -1 outside a lab.
int on_node(const std::string &node, const std::string &command)
{
    if (!inside())
        return -1;
    return sh(quote(labctl()) + " exec " + quote(lab_name()) + " " + quote(node) + " -- /bin/sh -c " +
              quote(command));
}

int spawn_on_node(const std::string &node, const std::string &command, const std::string &log_path)
{
    if (!inside())
        return -1;
    // The log path travels as a variable assignment in front of the labctl command, so it applies
    // to that one command only.
    std::string env = log_path.empty() ? "" : "TESTLAB_SPAWN_LOG=" + quote(log_path) + " ";
    return sh(env + quote(labctl()) + " spawn " + quote(lab_name()) + " " + quote(node) + " -- /bin/sh -c " +
              quote(command));
}

std::string write_service_file(const std::string &dir, const std::string &name, const std::string &type,
                               int port, const std::vector<std::string> &txt)
{
    // With the pid this keeps names apart when several files go into one directory:
    // svc1234-1.service, then svc1234-2.service.
    static int counter = 0;
    std::string path = dir + "/svc" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".service";
    // If the file can't be opened, the writes below do nothing and the function returns an empty
    // path.
    std::ofstream f(path);
    f << "<?xml version=\"1.0\" standalone='no'?>\n"
      << "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
      << "<service-group>\n  <name>" << xml_escape(name) << "</name>\n  <service>\n"
      << "    <type>" << xml_escape(type) << "</type>\n    <port>" << port << "</port>\n";
    for (const auto &t : txt)
        f << "    <txt-record>" << xml_escape(t) << "</txt-record>\n";
    f << "  </service>\n</service-group>\n";
    return f ? path : "";
}

TempDir::TempDir()
{
    // mkdtemp replaces the X characters in place, so this must be a writable array. On failure
    // path_ stays empty.
    char tmpl[] = "/tmp/testlab-XXXXXX";
    if (mkdtemp(tmpl))
        path_ = tmpl;
}

TempDir::~TempDir()
{
    // The error_code overload is used because an exception leaving a destructor would end the
    // program.
    std::error_code ec;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ec);
}

// Runs the command at least once, even with a zero timeout, and returns the last output whether or
// not needle was in it, so the caller has to check again. The deadline is only looked at between
// runs; a slow command can overrun it.
std::string wait_for_output(const std::string &command, const std::string &needle, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string out;
    for (;;) {
        out = sh_out(command);
        if (out.find(needle) != std::string::npos || std::chrono::steady_clock::now() >= end)
            return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

ResolvedService resolve_service_ipv4(const std::string &link, const std::string &name,
                                     const std::string &type, int timeout_ms)
{
    // Interface indexes belong to a network namespace, so this has to run on the node whose link
    // is meant.
    const unsigned index = if_nametoindex(link.c_str());
    if (index == 0) {
        ResolvedService none;
        none.reply = "no link " + link + " in this node";
        return none;
    }
    // Protocol 0 is IPv4 in the daemon's numbering: the link's side it resolves on, and the
    // family of the address it is asked for.
    const std::string command = "dbus-send --system --print-reply --dest=org.freedesktop.Avahi / "
                                "org.freedesktop.Avahi.Server.ResolveService int32:" +
                                std::to_string(index) + " int32:0 " + quote("string:" + name) + " " +
                                quote("string:" + type) + " string:local int32:0 uint32:0 2>&1";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Until the service is known the reply is an error and host stays empty. At the deadline
        // the last reply is returned all the same, for the test's failure message.
        ResolvedService r = parse_resolve_reply(sh_out(command));
        if (!r.host.empty() || std::chrono::steady_clock::now() >= end)
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

namespace {

// Whether the board's avahi-daemon runs (by its pid file), polled until it is as wanted.
bool wait_board_avahi(bool running, int timeout_ms)
{
    // avahi-daemon -c exits with 0 while a daemon runs. Negating it in the shell lets both cases
    // share the same "done" marker.
    const std::string check =
        running ? "avahi-daemon -c >/dev/null 2>&1" : "! avahi-daemon -c >/dev/null 2>&1";
    return wait_for_output("if " + check + "; then echo done; fi", "done", timeout_ms).find("done") !=
           std::string::npos;
}

} // namespace

// The -k option only sends the signal, so true does not mean the daemon has ended;
// board_avahi_wait_gone waits for that.
bool board_avahi_kill()
{
    return sh("avahi-daemon -k >/dev/null 2>&1") == 0;
}

bool board_avahi_wait_gone(int timeout_ms)
{
    return wait_board_avahi(false, timeout_ms);
}

// Without a start command the daemon is started from the board's configuration file under
// /run/testlab. A given command is used as shell text, unquoted. Success needs both a zero exit
// status and a daemon seen running before the timeout.
bool board_avahi_start(const std::string &start_command, int timeout_ms)
{
    std::string command = start_command;
    if (command.empty()) {
        // The newline is stripped because the path is quoted below, and would otherwise carry it
        // as part of the file name.
        const std::string conf = sh_out("find /run/testlab/" + quote(lab_name()) +
                                        " -path '*/board.*/avahi-daemon.conf' | head -n 1 | tr -d '\\n'");
        if (conf.empty())
            return false;
        command = "avahi-daemon -f " + quote(conf) + " --no-drop-root --no-chroot -D";
    }
    return sh(command + " >/dev/null 2>&1") == 0 && wait_board_avahi(true, timeout_ms);
}

namespace detail {

// FAIL and GTEST_SKIP return from this function only, so the result goes out through ok, and the
// caller has to stop by itself when it is false.
void require(bool *ok, bool need_avahi)
{
    *ok = false;
    std::string why = missing_capability(need_avahi);
    if (!why.empty()) {
        // Under CI a missing requirement fails the test, so a machine that lacks it can't pass by
        // skipping.
        if (under_ci())
            FAIL() << why << " (required under CI=true)";
        GTEST_SKIP() << why;
    }
    *ok = true;
}

// Sets done to false only in the inner run of the requested test, where the body is to go on. In
// every other case it is true: the outer run's work is finished when this returns.
void run_in_board(bool *done, const Options &options)
{
    const std::string test = current_test_name();
    if (inside()) {
        // Inside the board only the test that the outer run asked for goes on.
        *done = env_or_empty("TESTLAB_TEST") != test;
        if (*done)
            GTEST_SKIP() << "runs only as the lab's own inner test";
        return;
    }
    *done = true;
    bool capable = false;
    require(&capable, options.board_avahi || !options.published.empty());
    if (!capable)
        return;
    std::string exe = self_exe();
    ASSERT_FALSE(exe.empty()) << "cannot find the test program";

    const std::string name = unique_lab_name();
    // A local object, so the early returns of the assertions below also tear the lab down.
    Holder lab(name, options.peers, options.eth1_addresses);
    ASSERT_TRUE(lab.ready()) << "the lab " << name << " could not be built: " << lab.why();
    for (const auto &[peer, file] : options.published) {
        ASSERT_EQ(0, sh(quote(labctl()) + " publish " + name + " peer" + std::to_string(peer) +
                        " --avahi-ifaces " + quote(options.avahi_interfaces) + " " + quote(file)))
            << "publishing " << file << " in peer" << peer;
    }

    std::vector<std::string> argv{labctl(), "exec", name, "board"};
    if (options.board_avahi)
        argv.insert(argv.end(), {"--avahi-ifaces", options.avahi_interfaces});
    argv.insert(argv.end(), {"--", exe, "--gtest_filter=" + test, "--gtest_brief=1"});
    // The inner run writes to the same descriptor, so our buffered text has to be out first to
    // keep the output in order.
    std::fflush(stdout);
    pid_t pid = spawn(argv, -1, -1, {"TESTLAB_TEST=" + test});
    ASSERT_GT(pid, 0);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    int st = 0;
    bool timed_out = false;
    for (;;) {
        pid_t r = waitpid(pid, &st, WNOHANG);
        // A result of 0 means the child still runs. An error other than an interruption ends the
        // loop, since polling again would not help.
        if (r == pid || (r < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            timed_out = true;
            kill(pid, SIGKILL); // the lab's teardown kills what it left inside
            // Reaps the child and leaves a killed-by-signal status in st, so after a timeout both
            // expectations below fail.
            waitpid(pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(timed_out) << test << " did not finish inside the lab within " << options.timeout_seconds
                            << " s";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
        << test << " failed inside the lab (see its output above)";
}

} // namespace detail
} // namespace testlab
