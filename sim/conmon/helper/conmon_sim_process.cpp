// The conmon-server simulator as a child process of a test, with its control socket and log.
#include "conmon_sim_process.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace conmon_sim {

namespace {

// Starts the Python simulator as a child process and talks to it in JSON lines over a UNIX stream
// socket. The constructor writes the script, launches the child, waits for "ready" and then
// connects; if a step fails it returns early and ready_ stays false. command sends one line and
// waits for one reply, and log_lines makes such a round trip before it reads the log file. stop
// closes the socket and ends the child, and the destructor calls it.
constexpr int kStartTimeoutMs = 10000;
constexpr int kReplyTimeoutMs = 10000;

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
        // Two digits make a byte, so "0aff" gives 0x0a and 0xff; an odd last digit is dropped.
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
        // The inner block closes the stream before the child starts, so that the script is flushed
        // by the time it is read.
        std::ofstream f(script);
        f << script_json;
        if (!f) {
            return;
        }
    }
    std::string sim = std::string(source_dir()) + "/conmon_sim.py";
    if (!child_.start({"/usr/bin/python3", sim, "--script", script, "--path", server_path_, "--control",
                       control_path_, "--log", log_path_})) {
        return;
    }
    std::string line;
    bool started = child_.read_line(line, kStartTimeoutMs) && line == "ready";
    child_.close_stdout();
    if (!started) {
        return;
    }
    control_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the terminating zero needs a byte.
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
        // -1 keeps a second stop from closing the descriptor again and makes command return an
        // empty string.
        control_ = -1;
    }
    child_.stop();
    ready_ = false;
}

std::string Process::command(const std::string &json_line)
{
    if (control_ < 0) {
        return "";
    }
    std::string msg = json_line + "\n";
    // MSG_NOSIGNAL turns a write to a simulator that has gone into an error instead of a SIGPIPE
    // that would end the test.
    if (send(control_, msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size())) {
        return "";
    }
    std::string line;
    return test_support::read_line(control_, pending_, line, kReplyTimeoutMs) ? line : "";
}

std::vector<std::string> Process::log_lines()
{
    // The reply is not looked at: if the ping fails, whatever the file holds is still returned.
    command(R"({"cmd": "ping"})");
    std::vector<std::string> out;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

} // namespace conmon_sim
