// The domain-manager simulator as a child process of a test: certificates, start, control, log.
#include "zdm_sim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zdmsim {

namespace {

// Scans for the quoted key rather than parsing the JSON, so the colon must follow the key
// directly. The 3 skips two quotes and the colon: for "port" in {"port":8080}, at + 7 lands on the
// 8. A missing key gives 0, which control() takes as having no port to connect to.
uint16_t numberAfter(const std::string &text, const std::string &key)
{
    const size_t at = text.find("\"" + key + "\":");
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(text.c_str() + at + key.size() + 3));
}

std::string textAfter(const std::string &text, const std::string &key)
{
    const std::string tag = "\"" + key + "\":\"";
    const size_t at = text.find(tag);
    if (at == std::string::npos)
        return {};
    const size_t end = text.find('"', at + tag.size());
    return end == std::string::npos ? std::string() : text.substr(at + tag.size(), end - at - tag.size());
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace

std::string simDir()
{
    return ZDM_SIM_DIR;
}

std::string shellQuote(const std::string &text)
{
    // Inside single quotes the shell expands nothing, but a single quote cannot appear there. Each
    // one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The exit status is dropped and standard error is not captured unless the command redirects it,
// so callers must judge success by the output or by the files made.
std::string runCommand(const std::string &command)
{
    std::string out;
    FILE *p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X characters in place, so they must stay at the end and the
    // buffer must be writable. An empty TMPDIR counts as unset.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/zdm-sim-XXXXXX";
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    mPath = templ;
}

TempDir::~TempDir()
{
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
}

// The TempDir base is built first, so path() already exists here. Success is judged by a non-empty
// leaf-chain.pem, and 2>&1 puts the script's error text into the exception.
CertSet::CertSet()
{
    const std::string cmd =
        "/usr/bin/python3 " + shellQuote(simDir() + "/zdmsim/certs.py") + " " + shellQuote(path()) + " 2>&1";
    const std::string out = runCommand(cmd);
    if (readFile(file("leaf-chain.pem")).empty())
        throw std::runtime_error("making the certificate set failed: " + out);
}

Simulator::Simulator(const std::string &scriptJson, std::chrono::milliseconds readyTimeout)
{
    const std::string script = mDir.file("script.json");
    writeFile(script, scriptJson);
    const std::string prog = simDir() + "/zdm_sim.py";
    const std::string logPath = mDir.file("log.jsonl");
    test_support::ChildProcess::Options launch;
    launch.pipe_stdin = true; // the simulator also quits when its standard input closes
    if (!mChild.start({"/usr/bin/python3", prog, "--script", script, "--log", logPath, "--exit-on-stdin-eof"},
                      launch))
        throw std::runtime_error("cannot start the simulator");
    std::string line;
    // rfind with position 0 tests only for the prefix. The destructor does not run when a
    // constructor throws, hence the explicit stop(). mControlPort is still 0 then, so no quit
    // command goes out and closing standard input has to end the child.
    if (!mChild.read_line(line, static_cast<int>(readyTimeout.count())) || line.rfind("ready ", 0) != 0) {
        stop();
        throw std::runtime_error("the simulator did not report ready: " + line);
    }
    mPort = numberAfter(line, "port");
    mControlPort = numberAfter(line, "control");
    mHttpsPort = numberAfter(line, "https");
    mCertDir = textAfter(line, "cert_dir");
}

Simulator::~Simulator()
{
    stop();
}

// Asks politely first, then closes standard input, then waits. mDir is declared before mChild, so
// the directory is removed only after the child object is destroyed.
void Simulator::stop()
{
    if (mControl >= 0 || mChild.running())
        control("{\"cmd\":\"quit\"}");
    // Tested again because control() may have opened the connection just to send the quit.
    if (mControl >= 0)
        ::close(mControl);
    mControl = -1;
    mChild.close_stdin();
    mChild.wait_exit(5000);
    mChild.stop(0);
}

// Connects on first use and keeps the socket for later calls. A failed connect resets mControl to
// -1, so the next call tries again.
std::string Simulator::control(const std::string &jsonLine)
{
    if (mControl < 0) {
        if (mControlPort == 0)
            return {};
        mControl = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(mControlPort);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (mControl < 0 || ::connect(mControl, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            if (mControl >= 0)
                ::close(mControl);
            mControl = -1;
            return {};
        }
    }
    const std::string req = jsonLine + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would kill
    // the test.
    if (::send(mControl, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
        return {};
    std::string reply;
    char c;
    pollfd p{mControl, POLLIN, 0};
    // Reading one byte at a time takes nothing beyond the newline. The 10 seconds apply to each
    // byte, not to the whole reply.
    while (::poll(&p, 1, 10000) > 0 && ::read(mControl, &c, 1) == 1 && c != '\n')
        reply += c;
    return reply;
}

std::vector<std::string> Simulator::log() const
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(mDir.file("log.jsonl")));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Needles are plain substrings of the raw line, in any order. An empty list matches every line.
std::vector<std::string> Simulator::logLines(const std::vector<std::string> &needles) const
{
    std::vector<std::string> found;
    for (const auto &line : log()) {
        bool all = true;
        for (const auto &n : needles)
            all = all && line.find(n) != std::string::npos;
        if (all)
            found.push_back(line);
    }
    return found;
}

bool Simulator::waitForLog(const std::vector<std::string> &needles, size_t count,
                           std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The log is checked before the deadline, so even a zero timeout looks once. Each pass reads
    // the whole file again.
    for (;;) {
        if (logLines(needles).size() >= count)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace zdmsim
