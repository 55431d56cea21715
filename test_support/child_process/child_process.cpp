// Child programs of tests: fork, pipes, line reads with a deadline, bounded stop.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace test_support {

namespace {

// Resets the descriptor to -1, so closing twice does nothing the second time and can't hit a
// number the system has since reused.
void close_fd(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

// Bytes past the newline stay in buffered for the next call: reading "a\nb" gives "a" and keeps
// "b". The buffer is searched before the deadline is checked, so a complete line is returned even
// with a timeout of 0 or a closed fd. Text without a newline at end of file is not returned.
bool read_line(int fd, std::string &buffered, std::string &line, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const size_t nl = buffered.find('\n');
        if (nl != std::string::npos) {
            line = buffered.substr(0, nl);
            buffered.erase(0, nl + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || fd < 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int rc = poll(&p, 1, static_cast<int>(left.count()));
        // A signal only restarts the wait, and the time left is worked out again from the fixed
        // end.
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            return false;
        }
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        buffered.append(buf, static_cast<size_t>(n));
    }
}

// Reads as many lines as are owed and leaves the last one in line. After a timeout owed keeps what
// is still missing: with 2 owed and one line read it stays at 1, so the next call first takes the
// late one.
bool read_reply(int fd, std::string &buffered, size_t &owed, std::string &line, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (owed > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (!read_line(fd, buffered, line, static_cast<int>(std::max<int64_t>(left.count(), 0)))) {
            return false;
        }
        --owed;
    }
    return true;
}

// True means the fork worked, not that the program ran: a failed exec shows up later as exit code
// 127.
bool ChildProcess::start(const std::vector<std::string> &argv, const Options &options)
{
    if (pid_ > 0 || argv.empty()) {
        return false;
    }
    int out[2];
    int in[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends themselves out of the new program. Otherwise the child
    // would hold the write end of its own stdin and never see it end. The dup2 copies don't
    // inherit the flag.
    if (pipe2(out, O_CLOEXEC) != 0) {
        return false;
    }
    if (options.pipe_stdin && pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    std::vector<char *> args;
    for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The child goes when the test does, even when the test crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come, so the child
        // leaves by itself.
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(out[1], STDOUT_FILENO);
        if (options.pipe_stdin) {
            dup2(in[0], STDIN_FILENO);
        }
        // Returns only on failure, and then the PATH search gets its turn if asked for.
        execv(args[0], args.data());
        if (options.search_path) {
            execvp(args[0], args.data());
        }
        _exit(127);
    }
    ::close(out[1]);
    if (options.pipe_stdin) {
        ::close(in[0]);
    }
    if (pid < 0) {
        ::close(out[0]);
        if (options.pipe_stdin) {
            ::close(in[1]);
        }
        return false;
    }
    pid_ = pid;
    status_ = -1;
    out_ = out[0];
    in_ = options.pipe_stdin ? in[1] : -1;
    buffered_.clear();
    return true;
}

bool ChildProcess::read_line(std::string &line, int timeout_ms)
{
    return test_support::read_line(out_, buffered_, line, timeout_ms);
}

// Lines without the prefix are read and dropped, all under one deadline.
bool ChildProcess::wait_for_line(const std::string &prefix, std::string &line, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (!read_line(line, static_cast<int>(left.count() > 0 ? left.count() : 0))) {
            return false;
        }
        if (line.rfind(prefix, 0) == 0) {
            return true;
        }
    }
}

// A pipe may take only part of the text, so this goes on from done. With stdin closed, only an
// empty text succeeds.
bool ChildProcess::write(const std::string &text)
{
    size_t done = 0;
    while (in_ >= 0 && done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return done == text.size();
}

void ChildProcess::close_stdin()
{
    close_fd(in_);
}

void ChildProcess::close_stdout()
{
    close_fd(out_);
    buffered_.clear();
}

// Reaps the child as soon as it has ended, saving its status and clearing pid_, so no later signal
// goes to a reused pid. Also true if nothing was started.
bool ChildProcess::exited()
{
    if (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            pid_ = -1;
        }
    }
    return pid_ <= 0;
}

bool ChildProcess::wait_exit(int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!exited()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Closing stdin first lets a child that reads to the end finish by itself. SIGTERM follows, then
// SIGKILL once the grace time is over; that can't be caught, so the last waitpid may block.
void ChildProcess::stop(int grace_ms)
{
    close_stdin();
    if (pid_ > 0 && !exited()) {
        kill(pid_, SIGTERM);
        if (!wait_exit(grace_ms)) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            status_ = status;
            pid_ = -1;
        }
    }
    close_stdout();
}

} // namespace test_support
