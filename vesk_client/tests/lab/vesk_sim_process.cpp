// Process control of the configuration-service simulator for tests.
#include "vesk_sim_process.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Runs the simulator as a child process in a fresh temporary directory and drives it over a Unix
// socket. The constructor waits for the child's ready line, connects to the control socket and
// stores the port last, so a failure at an earlier step leaves port_ at 0. After that control()
// exchanges commands, log_lines() rereads the whole log file, and stop() may be called ahead of
// the destructor, which calls it again.
VeskSimProcess::VeskSimProcess(const std::string &script_json, unsigned short port)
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
    std::vector<std::string> argv = {
        "/usr/bin/python3", "-B",    VESK_SIM_PATH, "--port", std::to_string(port),
        "--control",        control, "--log",       log};
    if (!script_json.empty()) {
        argv.insert(argv.end(), {"--script", script});
    }
    std::string line;
    if (!child_.start(argv) || !child_.read_line(line, 10000) || line.rfind("ready ", 0) != 0) {
        return;
    }
    ctl_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::strncpy(sun.sun_path, control.c_str(), sizeof sun.sun_path - 1);
    if (ctl_fd_ < 0 || ::connect(ctl_fd_, reinterpret_cast<sockaddr *>(&sun), sizeof sun) != 0) {
        return;
    }
    // Skips the six characters of "ready ", so "ready 8850" gives 8850.
    port_ = static_cast<unsigned short>(std::atoi(line.c_str() + 6));
}

std::string VeskSimProcess::control(const std::string &json)
{
    std::string req = json + "\n";
    if (ctl_fd_ < 0 || ::write(ctl_fd_, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
        return "";
    }
    ++owed_replies_;
    std::string reply;
    return test_support::read_reply(ctl_fd_, ctl_buffered_, owed_replies_, reply, 20000) ? reply : "";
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
        // Marks the socket as closed, so a second stop() does not close a descriptor number that
        // may since have been reused.
        ctl_fd_ = -1;
    }
    child_.stop();
}

VeskSimProcess::~VeskSimProcess()
{
    stop();
    if (!dir_.empty()) {
        // rmdir() removes only an empty directory, so the files go first; a script.json that was
        // not written just makes its unlink() fail, which is ignored.
        for (const char *f : {"/script.json", "/control", "/log.jsonl"}) {
            ::unlink((dir_ + f).c_str());
        }
        ::rmdir(dir_.c_str());
    }
}
