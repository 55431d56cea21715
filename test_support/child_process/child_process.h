// A child program of a test: started with its standard output (and optionally its standard input)
// on pipes, read line by line within a time limit, and stopped with SIGTERM, then SIGKILL when it
// does not go within a grace period. The child also gets SIGTERM when the test process dies.
#ifndef TEST_SUPPORT_CHILD_PROCESS_H
#define TEST_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// One line (without the newline) from a pipe or stream socket within timeout_ms: bytes read past the
// line stay in buffered for the next call. False on end of file, an error or time-out.
bool read_line(int fd, std::string &buffered, std::string &line, int timeout_ms);

// The reply line to the last of `owed` commands sent on a stream whose replies come in order and
// carry no id: replies that came too late for earlier commands are read and dropped first, all
// within timeout_ms. False when one did not come; `owed` then counts the replies still to come.
bool read_reply(int fd, std::string &buffered, size_t &owed, std::string &line, int timeout_ms);

class ChildProcess {
public:
    struct Options {
        bool pipe_stdin = false;  // else the child shares the test's standard input
        bool search_path = false; // an argv[0] that is not found as given is looked up on PATH
    };

    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // False when the pipes or the process cannot be made (an exec failure shows as exit 127).
    bool start(const std::vector<std::string> &argv, const Options &options);
    bool start(const std::vector<std::string> &argv) { return start(argv, Options{}); }
    // One line of the child's standard output (without the newline) within timeout_ms; false on end
    // of file or time-out.
    bool read_line(std::string &line, int timeout_ms);
    // Reads lines until one starts with prefix; that line is stored in line (else the last read).
    bool wait_for_line(const std::string &prefix, std::string &line, int timeout_ms);
    // To the child's standard input (Options::pipe_stdin).
    bool write(const std::string &text);
    void close_stdin();
    void close_stdout();
    // Reaps the child when it has ended; true once it has.
    bool exited();
    // Waits at most timeout_ms for the child to end; true when it has.
    bool wait_exit(int timeout_ms);
    // SIGTERM, then SIGKILL after grace_ms; closes the pipes. Nothing when no child runs.
    void stop(int grace_ms = 5000);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The wait status of the ended child, -1 before.
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
};

} // namespace test_support

#endif
