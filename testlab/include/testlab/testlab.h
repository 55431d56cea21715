// Network lab for GoogleTest: runs a test body inside a fresh lab's "board" network namespace.
//
//   TEST(Interfaces, ListsBoardLinks) {
//       TESTLAB_RUN_IN_BOARD();            // or TESTLAB_RUN_IN_BOARD(options)
//       ... from here on the body runs as root inside the board (eth0, eth1, peers) ...
//   }
//
// In the test process the macro builds the lab, runs this same test again inside the board (a
// child process in the board's network namespace and in private mount and pid namespaces),
// reports its result and tears the lab down; the test returns there. Without root or namespaces
// the test is skipped with the reason, except under CI=true, where that is a failure.
#ifndef TESTLAB_TESTLAB_H
#define TESTLAB_TESTLAB_H

#include <string>
#include <utility>
#include <vector>

namespace testlab {

struct Options {
    int peers = 1;                         // peer1..peerN; more than one joins all eth0 links by a bridge
    bool eth1_addresses = false;           // board eth1 169.254.20.1/16, peer1 eth1 169.254.20.2/16
    bool board_avahi = false;              // private system bus and avahi-daemon in the board
    std::string avahi_interfaces = "eth0"; // comma-separated, for every avahi-daemon of the lab
    // Static avahi service files published by an avahi-daemon in a peer: {peer number, path}.
    std::vector<std::pair<int, std::string>> published;
    int timeout_seconds = 240; // the run inside the board is killed after this
};

// True while running inside a lab node.
bool inside();
// The lab's name, its node name ("board") and the labctl script ("" outside a lab for the first two).
std::string lab_name();
std::string node_name();
std::string labctl();
// Link-local addresses of the board and of peer N on link 1 (eth0) or link 2 (eth1).
std::string board_addr(int link = 1);
std::string peer_addr(int peer, int link = 1);

// Why this machine cannot host a lab ("" when it can).
std::string missing_capability(bool need_avahi);

// s as one word of a /bin/sh command line, whatever it holds (spaces, quotes): every path that goes
// into a command goes through it.
std::string quote(const std::string &s);

// Runs a command with /bin/sh -c; returns its exit status (-1 when it could not run or was killed).
int sh(const std::string &command);
// The same, returning what it wrote to standard output.
std::string sh_out(const std::string &command, int *status = nullptr);
// Runs a shell command in another node of the current lab ("peer1", ...), in private mount and
// pid namespaces of its own; returns its exit status.
int on_node(const std::string &node, const std::string &command);

// Starts a shell command in the background in a node of the current lab ("board", "peer1", ...);
// it runs until it ends or the lab goes. Its output goes to log_path when given. Returns 0 when
// it was started.
int spawn_on_node(const std::string &node, const std::string &command, const std::string &log_path = "");

// Writes an avahi static service file into dir and returns its path. txt: "key=value" items.
std::string write_service_file(const std::string &dir, const std::string &name, const std::string &type,
                               int port, const std::vector<std::string> &txt);

// A fresh directory under /tmp, removed with its contents by the destructor. Declared before
// TESTLAB_RUN_IN_BOARD it also cleans up in the test process, where the macro returns.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Polls command until its output contains needle or timeout_ms passes; returns the last output.
std::string wait_for_output(const std::string &command, const std::string &needle, int timeout_ms);

// A service as the board's avahi-daemon resolved it.
struct ResolvedService {
    std::string host; // "" when it was not resolved
    std::string address;
    int port = 0;
    std::vector<std::string> txt; // the items that are text, in the daemon's order
    std::string reply;            // the daemon's last answer as printed, for failure messages
};

// Resolves a service on link ("eth0") through the board's avahi-daemon over IPv4, asking for an
// IPv4 address. The lab's nodes publish the AAAA records of their IPv6 link-local addresses too,
// as devices do, and a resolve that leaves the family open (avahi-browse -r) reports whichever
// address answers first. Tries again until resolved or timeout_ms passes.
ResolvedService resolve_service_ipv4(const std::string &link, const std::string &name,
                                     const std::string &type, int timeout_ms = 30000);

// Restarts of the board's avahi-daemon (Options::board_avahi, or a stand-in started in the board
// under another name). The kill asks it to go and returns at once, so that the caller's loop runs
// on while it goes; the waits bound a stall and are true once it is gone or runs again. start_command
// starts it again: "" for the lab's own configuration.
bool board_avahi_kill();
bool board_avahi_wait_gone(int timeout_ms = 30000);
bool board_avahi_start(const std::string &start_command = "", int timeout_ms = 30000);

namespace detail {
void run_in_board(bool *done, const Options &options);
void require(bool *ok, bool need_avahi);
} // namespace detail

} // namespace testlab

#define TESTLAB_RUN_IN_BOARD(...)                                                                            \
    do {                                                                                                     \
        bool testlab_done_ = true;                                                                           \
        ::testlab::detail::run_in_board(&testlab_done_, ::testlab::Options{__VA_ARGS__});                    \
        if (testlab_done_)                                                                                   \
            return;                                                                                          \
    } while (0)

// For tests that drive labctl themselves: skips (fails under CI=true) without the capability.
#define TESTLAB_REQUIRE_CAPABILITY(need_avahi)                                                               \
    do {                                                                                                     \
        bool testlab_ok_ = false;                                                                            \
        ::testlab::detail::require(&testlab_ok_, need_avahi);                                                \
        if (!testlab_ok_)                                                                                    \
            return;                                                                                          \
    } while (0)

#endif
