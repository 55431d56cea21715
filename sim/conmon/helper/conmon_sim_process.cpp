#include "conmon_sim_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace conmon_sim {

namespace {

constexpr int k_start_timeout_ms = 10000;
constexpr int k_reply_timeout_ms = 10000;

bool read_line(int fd, std::string &pending, std::string &line, int timeout_ms)
{
    for (;;) {
        auto nl = pending.find('\n');
        if (nl != std::string::npos) {
            line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) {
            return false;
        }
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        pending.append(buf, static_cast<size_t>(n));
    }
}

} // namespace

const char *source_dir()
{
    return CONMON_SIM_DIR;
}

const char *golden_file()
{
    return CONMON_SIM_DIR "/golden/conmon_golden.txt";
}

std::vector<std::pair<std::string, std::vector<unsigned char>>> read_golden()
{
    std::vector<std::pair<std::string, std::vector<unsigned char>>> out;
    std::ifstream in(golden_file());
    std::string name, hex;
    while (in >> name >> hex) {
        std::vector<unsigned char> bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        out.emplace_back(name, std::move(bytes));
    }
    return out;
}

Process::Process(const std::string &dir, const std::string &script_json, const std::string &server_path)
    : dir_(dir), server_path_(server_path), control_path_(dir + "/sim-control"),
      log_path_(dir + "/sim-log.jsonl")
{
    std::string script = dir + "/sim-script.json";
    {
        std::ofstream f(script);
        f << script_json;
        if (!f) {
            return;
        }
    }
    int out[2];
    if (pipe(out) != 0) {
        return;
    }
    std::string sim = std::string(source_dir()) + "/conmon_sim.py";
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl("/usr/bin/python3", "python3", sim.c_str(), "--script", script.c_str(), "--path",
              server_path_.c_str(), "--control", control_path_.c_str(), "--log", log_path_.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    if (pid_ < 0) {
        close(out[0]);
        return;
    }
    std::string pending, line;
    bool started = read_line(out[0], pending, line, k_start_timeout_ms) && line == "ready";
    close(out[0]);
    if (!started) {
        return;
    }
    control_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (control_ < 0 || control_path_.size() >= sizeof sa.sun_path) {
        return;
    }
    std::memcpy(sa.sun_path, control_path_.c_str(), control_path_.size() + 1);
    ready_ = connect(control_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
}

Process::~Process()
{
    stop();
}

void Process::stop()
{
    if (control_ >= 0) {
        close(control_);
        control_ = -1;
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    ready_ = false;
}

std::string Process::command(const std::string &json_line)
{
    if (control_ < 0) {
        return "";
    }
    std::string msg = json_line + "\n";
    if (send(control_, msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size())) {
        return "";
    }
    std::string line;
    return read_line(control_, pending_, line, k_reply_timeout_ms) ? line : "";
}

std::vector<std::string> Process::log_lines()
{
    command(R"({"cmd": "ping"})");
    std::vector<std::string> out;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

} // namespace conmon_sim
