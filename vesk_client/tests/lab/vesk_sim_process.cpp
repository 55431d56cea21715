// Process control of the configuration-service simulator for tests.
#include "vesk_sim_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads one line from fd, waiting at most ms milliseconds in all.
bool read_line(int fd, std::string &line, int ms)
{
    line.clear();
    while (ms > 0) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (r <= 0) {
            ms -= 100;
            continue;
        }
        char ch;
        ssize_t n = ::read(fd, &ch, 1);
        if (n <= 0) {
            return false;
        }
        if (ch == '\n') {
            return true;
        }
        line += ch;
    }
    return false;
}

} // namespace

VeskSimProcess::VeskSimProcess(const std::string &script_json)
{
    char tmpl[] = "/tmp/vesk-sim-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        return;
    }
    dir_ = tmpl;
    std::string script = dir_ + "/script.json";
    if (!script_json.empty()) {
        std::ofstream(script) << script_json;
    }
    std::string control = dir_ + "/control";
    std::string log = dir_ + "/log.jsonl";
    int out[2];
    if (::pipe(out) != 0) {
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<const char *> argv = {"/usr/bin/python3", VESK_SIM_PATH,   "--port", "0",
                                          "--control",        control.c_str(), "--log",  log.c_str()};
        if (!script_json.empty()) {
            argv.push_back("--script");
            argv.push_back(script.c_str());
        }
        argv.push_back(nullptr);
        ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
        ::execv(argv[0], const_cast<char *const *>(argv.data()));
        ::_exit(127);
    }
    ::close(out[1]);
    out_fd_ = out[0];
    std::string line;
    if (pid_ < 0 || !read_line(out_fd_, line, 10000) || line.rfind("ready ", 0) != 0) {
        return;
    }
    ctl_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::strncpy(sun.sun_path, control.c_str(), sizeof sun.sun_path - 1);
    if (ctl_fd_ < 0 || ::connect(ctl_fd_, reinterpret_cast<sockaddr *>(&sun), sizeof sun) != 0) {
        return;
    }
    port_ = static_cast<unsigned short>(std::atoi(line.c_str() + 6));
}

std::string VeskSimProcess::control(const std::string &json)
{
    std::string req = json + "\n";
    if (ctl_fd_ < 0 || ::write(ctl_fd_, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
        return "";
    }
    std::string reply;
    return read_line(ctl_fd_, reply, 5000) ? reply : "";
}

std::vector<std::string> VeskSimProcess::log_lines() const
{
    std::vector<std::string> out;
    std::ifstream f(dir_ + "/log.jsonl");
    for (std::string line; std::getline(f, line);) {
        out.push_back(line);
    }
    return out;
}

void VeskSimProcess::stop()
{
    if (ctl_fd_ >= 0) {
        ::close(ctl_fd_);
        ctl_fd_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (out_fd_ >= 0) {
        ::close(out_fd_);
        out_fd_ = -1;
    }
}

VeskSimProcess::~VeskSimProcess()
{
    stop();
    if (!dir_.empty()) {
        std::string cmd = dir_;
        for (const char *f : {"/script.json", "/control", "/log.jsonl"}) {
            ::unlink((dir_ + f).c_str());
        }
        ::rmdir(dir_.c_str());
    }
}
