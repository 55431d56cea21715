// Test harness for tarvod in the network lab: board set-up, the daemon's process, the conmon
// simulator's control socket and command connections to port 6888.
#include "tarvod_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "json_end.h"
#include "testlab/testlab.h"

namespace tarvod_lab {

// Runs the daemon and its surroundings inside a lab node and gives tests ways to drive and watch
// them. Board prepares a work directory, starts the daemon as a child process and turns its log,
// exit status and command port into calls that wait; PeerDevices and DeviceSimOnPeer put devices
// on the other nodes. The constructors of these three report a failed set-up through ok(), so a
// test checks it before going on. Commands to both simulators share control_command, and the
// destructors remove the work directories.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

namespace {

using testlab::quote;

int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One JSON line to a simulator's control socket (a UNIX stream); the reply line, "" when none came.
std::string control_command(const std::string &path, const std::string &json_line, int timeout_ms)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof sa.sun_path) {
        if (fd >= 0) {
            ::close(fd);
        }
        return "";
    }
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    std::string reply;
    const std::string msg = json_line + "\n";
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
        ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(msg.size())) {
        // One deadline covers the whole reply however many pieces it comes in. The connect and
        // send before it are not bounded by timeout_ms.
        const int64_t end = now_ms() + timeout_ms;
        while (reply.find('\n') == std::string::npos) {
            const int64_t left = end - now_ms();
            pollfd p{fd, POLLIN, 0};
            char buf[4096];
            ssize_t got = 0;
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1 ||
                (got = recv(fd, buf, sizeof buf, 0)) <= 0) {
                break;
            }
            reply.append(buf, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    const size_t nl = reply.find('\n');
    return nl == std::string::npos ? "" : reply.substr(0, nl);
}

std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

int connect_tcp(int port, int timeout_ms)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        // A non-blocking connect normally reports EINPROGRESS. Becoming writable only says that
        // the attempt has ended; SO_ERROR tells whether it succeeded.
        if (errno != EINPROGRESS || poll(&p, 1, timeout_ms) != 1 ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return -1;
        }
    }
    // Back to blocking mode, because Client::send makes one send call and counts a short write as
    // failure.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

const char *tarvod_program()
{
    return TARVOD_PROGRAM;
}

const char *tarvo_adverts_script()
{
    return TARVO_ADVERTS_PY;
}

const char *sap_announcer_script()
{
    return SAP_ANNOUNCER_PY;
}

std::string lab_script(const char *name)
{
    return std::string(TARVO_LAB_DIR) + "/" + name;
}

int occurrences(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        n++;
    }
    return n;
}

// Tests pred before the deadline, so it runs at least once even with a time-out of 0, and once
// more after the last sleep. A slow pred adds its own run time to the wait.
bool eventually_fn(bool (*pred)(void *), void *ctx, int timeout_ms)
{
    const int64_t end = now_ms() + timeout_ms;
    for (;;) {
        if (pred(ctx)) {
            return true;
        }
        if (now_ms() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string conmon_script(int devices)
{
    std::string s = R"({"devices": [)";
    for (int k = 1; k <= devices; ++k) {
        char entry[128];
        // For k = 10 this gives the name sim-0010 and the id 001d00000000000a/000a. The mask holds
        // the process part to four hex digits.
        std::snprintf(entry, sizeof entry, R"(%s{"name": "sim-%04d", "instance_id": "001d%012x/%04x"})",
                      k == 1 ? "" : ", ", k, k, k & 0xFFFF);
        s += entry;
    }
    return s + "]}";
}

// ---- Client ----

Client::Client(int port, int timeout_ms) : fd_(connect_tcp(port, timeout_ms)) {}

Client::~Client()
{
    close();
}

void Client::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        // Marks the connection as gone, so the destructor does not close the descriptor again
        // after an explicit close. Whole replies already in pending_ can still be taken with
        // reply.
        fd_ = -1;
    }
}

bool Client::send(const std::string &bytes)
{
    // MSG_NOSIGNAL turns a connection closed by the daemon into a false result; without it SIGPIPE
    // could end the test process.
    return fd_ >= 0 &&
           ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Collects bytes in pending_ until json_end finds a whole value, then cuts that value off. When
// two replies arrive in one recv, the second stays in pending_ and the next call returns it
// without touching the socket. After a time-out the partial reply stays too, so a later call can
// complete it.
std::string Client::reply(int timeout_ms)
{
    const int64_t end = now_ms() + timeout_ms;
    for (;;) {
        const size_t n = tarvod_test::json_end(pending_);
        if (n != 0) {
            std::string out = pending_.substr(0, n);
            pending_.erase(0, n);
            return out;
        }
        const int64_t left = end - now_ms();
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) {
            return "";
        }
        char buf[65536];
        const ssize_t got = recv(fd_, buf, sizeof buf, 0);
        if (got <= 0) {
            return "";
        }
        pending_.append(buf, static_cast<size_t>(got));
    }
}

// Reads until the peer ends the connection, keeping what arrives in pending_ for a later reply.
// End of stream and a receive error both count as closed, as does a Client that has no descriptor.
bool Client::closed(int timeout_ms)
{
    const int64_t end = now_ms() + timeout_ms;
    while (fd_ >= 0) {
        const int64_t left = end - now_ms();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) {
            return false;
        }
        char buf[4096];
        const ssize_t got = recv(fd_, buf, sizeof buf, 0);
        if (got <= 0) {
            return true;
        }
        pending_.append(buf, static_cast<size_t>(got));
    }
    return true;
}

// ---- Board ----

Board::Board(const BoardOptions &options)
{
    // Outside the lab nothing is created: ok_ stays false and work_ empty, which makes the
    // destructor leave the host alone.
    if (!testlab::inside()) {
        return;
    }
    char dir[] = "/tmp/tarvod_board.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return;
    }
    work_ = dir;
    chmod(dir, 0755);
    const std::string script = options.conmon_script.empty() ? "{}" : options.conmon_script;
    if (!write_file(work_ + "/conmon-script.json", script + "\n")) {
        return;
    }
    std::string properties;
    // An empty properties string leaves out --properties below. Otherwise it names the default
    // file, or a file in the work directory when the test supplies its own text.
    if (options.properties) {
        properties = TARVOD_PROPERTIES;
        if (!options.properties_text.empty()) {
            properties = work_ + "/tarvo.properties";
            write_file(properties, options.properties_text);
        }
    }
    std::string cmd = "/usr/bin/python3 " + quote(TARVOD_BOARD_PY) + " setup --work " + quote(work_) +
                      " --conmon-sim " + quote(CONMON_SIM_PY);
    if (!properties.empty()) {
        cmd += " --properties " + quote(properties);
    }
    if (!options.conmon_up) {
        cmd += " --conmon-off";
    }
    ok_ = testlab::sh(cmd) == 0;
}

Board::~Board()
{
    // running() collects the status if the daemon has already ended. The wait after SIGKILL reaps
    // it, so that no zombie is left, before its directory goes.
    if (pid_ > 0 && running()) {
        kill_daemon(SIGKILL);
        wait_exit(10000);
    }
    if (work_.empty()) {
        return;
    }
    // The mounts are this namespace's; the work directory is the host's /tmp.
    testlab::sh("killall -9 cmhostd mdnsd >/dev/null 2>&1; umount -l /etc 2>/dev/null; umount -l " +
                quote(work_ + "/etc-layer") + " 2>/dev/null; rm -rf " + quote(work_));
}

bool Board::start()
{
    // pid_ is not reset when the daemon ends, so a Board starts one daemon in its life; a failed
    // fork may be tried again.
    if (!ok_ || pid_ > 0) {
        return false;
    }
    const std::string log = work_ + "/tarvod.log";
    pid_ = fork();
    if (pid_ == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
        }
        if (chdir("/") != 0) {
            _exit(126);
        }
        // A failure here shows up as exit status 127 from wait_exit, not in start's result, which
        // only tells that fork worked. _exit skips the exit handlers and stdio buffers copied from
        // the test process.
        execl(TARVOD_PROGRAM, "tarvod", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid_ > 0;
}

// waitpid hands out an exit status once, so it is stored in status_, where -1 means not collected
// yet. After that the kernel is not asked again.
bool Board::running()
{
    if (pid_ <= 0 || status_ != -1) {
        return false;
    }
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        // A daemon ended by SIGKILL, signal 9, gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int Board::wait_exit(int timeout_ms)
{
    eventually([this] { return !running(); }, timeout_ms);
    return status_;
}

void Board::kill_daemon(int signal)
{
    // Once the status is collected the pid may belong to another process, so no signal is sent
    // then.
    if (pid_ > 0 && status_ == -1) {
        kill(pid_, signal);
    }
}

bool Board::wait_listening(int timeout_ms)
{
    return eventually(
        [this] {
            // Checked first so that some other listener on the port is not taken for the daemon. A
            // daemon that has ended does not shorten the wait.
            if (!running()) {
                return false;
            }
            const int fd = connect_tcp(6888, 200);
            if (fd < 0) {
                return false;
            }
            ::close(fd);
            return true;
        },
        timeout_ms);
}

std::string Board::log() const
{
    return read_file(work_ + "/tarvod.log");
}

bool Board::wait_log(const std::string &needle, int timeout_ms) const
{
    return eventually([&] { return log().find(needle) != std::string::npos; }, timeout_ms);
}

double Board::cpu_seconds() const
{
    // Fields 14 and 15 of /proc/PID/stat (after the parenthesised command name).
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    // The command name may itself hold spaces or parentheses, so the last closing one marks its
    // end.
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) {
        return -1;
    }
    std::istringstream in(stat.substr(close_paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    // The fields count clock ticks: 250 user and 50 system ticks at 100 per second are 3 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void Board::conmon_enable(bool up)
{
    const std::string off = "/mnt/common/.sim/cmhostd.off";
    if (up) {
        unlink(off.c_str());
    } else {
        write_file(off, "");
    }
}

bool Board::conmon_start(int timeout_ms)
{
    conmon_enable(true);
    // The shell returns at once because of the &, so its status says nothing; the appearance of
    // the socket is the sign of success.
    testlab::sh("/mnt/common/cmhostd -ms -w </dev/null >/dev/null 2>&1 &");
    return eventually(
        [] {
            struct stat st {};
            return stat("/var/run/tarvo/conmon.server", &st) == 0 && S_ISSOCK(st.st_mode);
        },
        timeout_ms);
}

bool Board::conmon_running()
{
    return testlab::sh("pgrep -x cmhostd >/dev/null") == 0;
}

void Board::conmon_kill()
{
    testlab::sh("killall -9 cmhostd >/dev/null 2>&1");
    eventually([this] { return !conmon_running(); }, 10000);
}

std::string Board::conmon_command(const std::string &json_line, int timeout_ms)
{
    return control_command(work_ + "/conmon.ctl", json_line, timeout_ms);
}

std::vector<std::string> Board::conmon_log() const
{
    return read_lines(work_ + "/conmon-log.jsonl");
}

cJSON *Board::conmon_sent() const
{
    cJSON *out = cJSON_CreateArray();
    for (const std::string &line : conmon_log()) {
        cJSON *j = cJSON_Parse(line.c_str());
        const cJSON *dir = cJSON_GetObjectItemCaseSensitive(j, "dir");
        // The direction is seen from the simulator: "in" marks datagrams it received from the
        // daemon. A line that is not JSON gives a null j, which the cJSON calls accept, and is
        // passed over.
        if (cJSON_IsString(dir) && std::string(dir->valuestring) == "in") {
            // Detaching moves ownership to out; otherwise deleting j would free the object while
            // the array still points to it.
            if (cJSON *d = cJSON_DetachItemFromObjectCaseSensitive(j, "decoded")) {
                cJSON_AddItemToArray(out, d);
            }
        }
        cJSON_Delete(j);
    }
    return out;
}

bool Board::wait_conmon_log(const std::string &needle, int timeout_ms)
{
    return eventually(
        [&] {
            for (const std::string &line : conmon_log()) {
                if (line.find(needle) != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        timeout_ms);
}

std::string Board::command(const std::string &line, int timeout_ms)
{
    // The time-out applies to connecting and again to the reply, so a call may take up to about
    // twice timeout_ms. The connection closes when c goes out of scope.
    Client c(6888, timeout_ms);
    if (!c.connected() || !c.send(line)) {
        return "";
    }
    return c.reply(timeout_ms);
}

// ---- PeerDevices ----

PeerDevices::PeerDevices(int peer, int count, int channels, const std::string &prefix, int first,
                         const std::vector<int> &conmon_only)
    : peer_(peer), first_(first), prefix_(prefix)
{
    std::string only;
    for (const int k : conmon_only) {
        only += (only.empty() ? "" : ",") + std::to_string(k);
    }
    char dir[] = "/tmp/tarvod_peer.XXXXXX";
    if (!testlab::inside() || mkdtemp(dir) == nullptr) {
        return;
    }
    dir_ = dir;
    chmod(dir, 0755);
    services_ = dir_ + "/services";
    const std::string hosts = dir_ + "/hosts";
    const std::string board = "/usr/bin/python3 " + quote(TARVOD_BOARD_PY);
    // The adverts are written first, because hostify works on those files. Its --net base, 30 + 4
    // * peer, must match the one in address(), or tests would expect addresses the peer does not
    // have.
    if (testlab::sh("/usr/bin/python3 " + quote(TARVO_ADVERTS_PY) + " write " + quote(services_) +
                    " --devices " + std::to_string(count) + " --channels " + std::to_string(channels) +
                    " --prefix " + quote(prefix) + " --first " + std::to_string(first) + " --conmon-only '" +
                    only + "' >/dev/null") != 0 ||
        testlab::sh(board + " hostify " + quote(services_) + " --hosts " + quote(hosts) + " --net " +
                    std::to_string(30 + 4 * peer)) != 0) {
        return;
    }
    mkdir((dir_ + "/withdrawn").c_str(), 0755);
    const std::string node = "peer" + std::to_string(peer);
    if (testlab::spawn_on_node(node,
                               board + " serve --services " + quote(services_) + " --hosts " + quote(hosts) +
                                   " --name " + quote(testlab::lab_name() + "-" + node + "-devices"),
                               dir_ + "/avahi.log") != 0) {
        return;
    }
    // Ready once the peer's daemon has established the last device's adverts.
    const std::string needle = "Service \"" + name(first + count - 1) + "\"";
    const std::string log =
        testlab::wait_for_output("grep -F " + quote(needle) + " " + quote(dir_ + "/avahi.log") +
                                     " | grep -F 'successfully established'",
                                 "established", 60000);
    ok_ = log.find("established") != std::string::npos;
}

PeerDevices::~PeerDevices()
{
    if (!dir_.empty()) {
        testlab::sh("rm -rf " + quote(dir_));
    }
}

std::string PeerDevices::name(int k) const
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "-%04d", k);
    return prefix_ + buf;
}

std::string PeerDevices::address(int k) const
{
    const int i = k - first_;
    return "169.254." + std::to_string(30 + 4 * peer_ + i / 250) + "." + std::to_string(i % 250 + 1);
}

bool PeerDevices::withdraw(const std::string &name)
{
    // Just the name is quoted; the * stays outside so that the shell expands it to the adverts
    // whose file names end in _at_ and the name.
    return testlab::sh("cd " + quote(services_) + " && mv -f " + quote(name) + ".service *_at_" +
                       quote(name) + ".service ../withdrawn/ 2>/dev/null") == 0;
}

bool PeerDevices::restore(const std::string &name)
{
    return testlab::sh("cd " + quote(dir_ + "/withdrawn") + " && mv -f " + quote(name) + ".service *_at_" +
                       quote(name) + ".service ../services/ 2>/dev/null") == 0;
}

// ---- DeviceSimOnPeer ----

std::string sim_device(const PeerDevices &devices, int k, const std::string &members)
{
    // members is pasted in as raw JSON, so it must be complete name and value pairs without a
    // leading comma.
    return R"({"name": ")" + devices.name(k) + R"(", "addr": ")" + devices.address(k) + R"(", "port": 4440)" +
           (members.empty() ? "" : ", " + members) + "}";
}

std::string sim_devices(const PeerDevices &devices, int count, const std::string &members)
{
    std::string out = R"({"devices": [)";
    // Numbering starts at 1, so the set must have been made with first = 1 for address() to fit.
    for (int k = 1; k <= count; ++k) {
        if (k > 1) {
            out += ",";
        }
        out += sim_device(devices, k, members);
    }
    return out + "]}";
}

DeviceSimOnPeer::DeviceSimOnPeer(int peer, const std::string &description_json)
{
    char dir[] = "/tmp/tarvod_devsim.XXXXXX";
    if (!testlab::inside() || mkdtemp(dir) == nullptr) {
        return;
    }
    dir_ = dir;
    chmod(dir, 0755);
    if (!write_file(dir_ + "/description.json", description_json)) {
        return;
    }
    const std::string command = "exec /usr/bin/python3 -B " + quote(TARVO_DEVICE_SIM_PY) + " --description " +
                                quote(dir_ + "/description.json") + " --control " +
                                quote(dir_ + "/control.sock") + " --log " + quote(dir_ + "/log.jsonl");
    if (testlab::spawn_on_node("peer" + std::to_string(peer), command, dir_ + "/sim.out") != 0) {
        return;
    }
    ok_ = eventually(
        [this] { return read_file(dir_ + "/sim.out").find("\"ready\": true") != std::string::npos; }, 30000);
    if (!ok_) {
        output_ = read_file(dir_ + "/sim.out");
    }
}

DeviceSimOnPeer::~DeviceSimOnPeer()
{
    // The quit command needs the control socket, which lives in dir_, so it goes before the
    // removal.
    if (ok_) {
        (void)command(R"({"cmd": "quit"})", 2000);
    }
    if (!dir_.empty()) {
        testlab::sh("rm -rf " + quote(dir_));
    }
}

std::string DeviceSimOnPeer::command(const std::string &json_line, int timeout_ms)
{
    return control_command(dir_ + "/control.sock", json_line, timeout_ms);
}

std::vector<std::string> DeviceSimOnPeer::log() const
{
    return read_lines(dir_ + "/log.jsonl");
}

} // namespace tarvod_lab
