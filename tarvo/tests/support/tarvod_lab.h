// Test harness for tarvod in the network lab: the board node set up as the product's board
// (private /etc, /var/run/tarvo and /mnt/common with the stand-ins of mdnsd and cmhostd), the
// daemon started and stopped in it, the conmon-server simulator driven, and commands sent to
// port 6888 on the board's loopback.
//
//   TEST(Tarvod, AnswersHelp) {
//       testlab::Options o;
//       o.peers = 2;
//       TESTLAB_RUN_IN_BOARD(o);           // the rest runs inside the lab's board node
//       tarvod_lab::Board board;           // default: conmon simulator up, empty script
//       ASSERT_TRUE(board.ok());
//       ASSERT_TRUE(board.start());
//       ASSERT_TRUE(board.wait_listening(10000));
//       EXPECT_NE(board.command("help!").find("\"help\""), std::string::npos);
//   }
//
// Every wait takes a time-out that bounds a stall; none measures speed.
#ifndef TARVOD_LAB_H
#define TARVOD_LAB_H

#include <sys/types.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

namespace tarvod_lab {

struct BoardOptions {
    // The simulator's script (JSON, see sim/conmon/README.md); "{}" when empty.
    std::string conmon_script;
    // False: cmhostd starts nothing until conmon_enable(true), as on a board whose module is down.
    bool conmon_up = true;
    // False: no /etc/log4cpp/tarvo.properties. Non-empty text replaces the daemon's own file.
    bool properties = true;
    std::string properties_text;
};

// One TCP connection to the daemon's command port.
class Client {
public:
    explicit Client(int port = 6888, int timeout_ms = 5000);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string &bytes);
    // One reply: a whole JSON object (replies have no terminator); "" on time-out or close.
    std::string reply(int timeout_ms = 5000);
    // True when the daemon closed the connection within the time-out.
    bool closed(int timeout_ms = 5000);
    void close();

private:
    int fd_ = -1;
    std::string pending_;
};

class Board {
public:
    // Sets the node up; call inside the board only (after TESTLAB_RUN_IN_BOARD).
    explicit Board(const BoardOptions &options = {});
    // Kills the daemon and the stand-ins and removes the work directory.
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    bool ok() const { return ok_; }
    const std::string &work() const { return work_; }

    // ---- The daemon ----
    // Starts tarvod with its output in work()/tarvod.log; true when it was started.
    bool start();
    pid_t pid() const { return pid_; }
    bool running();
    // True once 127.0.0.1:6888 accepts a connection.
    bool wait_listening(int timeout_ms);
    // The exit status (a signal n gives 128 + n), or -1 when it still runs after the time-out.
    int wait_exit(int timeout_ms);
    void kill_daemon(int signal);
    std::string log() const;
    bool wait_log(const std::string &needle, int timeout_ms) const;
    // User and system CPU time the daemon used so far, in seconds.
    double cpu_seconds() const;

    // ---- The conmon-server simulator (the board's cmhostd) ----
    void conmon_enable(bool up);
    // Runs /mnt/common/cmhostd in the background and waits until its server socket exists.
    bool conmon_start(int timeout_ms = 10000);
    // killall -9 cmhostd, then waits until no such process is left.
    void conmon_kill();
    bool conmon_running();
    // One JSON control command; the reply line ("" when the simulator does not answer).
    std::string conmon_command(const std::string &json_line, int timeout_ms = 5000);
    std::vector<std::string> conmon_log() const;
    // The "decoded" objects of the datagrams the daemon sent to the simulator, in order: one JSON
    // array that the caller deletes (cJSON_Delete).
    cJSON *conmon_sent() const;
    // Waits until a log line contains needle; true when one does.
    bool wait_conmon_log(const std::string &needle, int timeout_ms);

    // ---- Commands ----
    // One command on a fresh connection: the reply ("" when none came).
    std::string command(const std::string &line, int timeout_ms = 5000);

private:
    bool ok_ = false;
    std::string work_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Simulated Tarvo devices (sim/tarvo_adverts: router, conmon and channel adverts) published by an
// avahi-daemon of a peer node, each under a host name of its own ("<prefix>-0001.local", which
// browsing takes as its default name) with an address of its own on the peer's eth0 (address(k)).
// Make it inside the board; the peer's daemon goes with the lab.
class PeerDevices {
public:
    // The devices numbered in conmon_only advertise their conmon service alone (no router, no
    // channels): nothing but their status subscription concerns the daemon until it is answered.
    PeerDevices(int peer, int count, int channels = 2, const std::string &prefix = "sim", int first = 1,
                const std::vector<int> &conmon_only = {});
    ~PeerDevices();
    PeerDevices(const PeerDevices &) = delete;
    PeerDevices &operator=(const PeerDevices &) = delete;

    bool ok() const { return ok_; }
    // "<prefix>-0007" for k = 7.
    std::string name(int k) const;
    // The device's address on the peer's eth0.
    std::string address(int k) const;
    // The directory the peer's daemon publishes (add or remove .service files to change it).
    const std::string &services() const { return services_; }
    // Takes all of a device's adverts away, or brings them back.
    bool withdraw(const std::string &name);
    bool restore(const std::string &name);

private:
    bool ok_ = false;
    int peer_ = 0;
    int first_ = 1;
    std::string prefix_, dir_, services_;
};

// The device simulator (sim/tarvo_device) running on a peer node: it answers for the devices of its
// description at the addresses given there, e.g. those of a PeerDevices set on port 4440, where
// the adverts send the daemon. Make it inside the board; it goes with the lab.
class DeviceSimOnPeer {
public:
    DeviceSimOnPeer(int peer, const std::string &description_json);
    ~DeviceSimOnPeer();
    DeviceSimOnPeer(const DeviceSimOnPeer &) = delete;
    DeviceSimOnPeer &operator=(const DeviceSimOnPeer &) = delete;

    // True once the simulator has bound every socket; otherwise what it printed.
    bool ok() const { return ok_; }
    const std::string &output() const { return output_; }
    // One control command (one JSON line, see sim/tarvo_device/README.md); the reply line.
    std::string command(const std::string &json_line, int timeout_ms = 5000);
    // The simulator's log, one JSON object per line.
    std::vector<std::string> log() const;

private:
    bool ok_ = false;
    std::string dir_, output_;
};

// One device of a DeviceSimOnPeer description: device k of the set at its address, port 4440, with
// more members (e.g. "\"rx_channel_count\": 2"), or none.
std::string sim_device(const PeerDevices &devices, int k, const std::string &members = "");
// The description of devices 1 .. count of the set, each with the same members.
std::string sim_devices(const PeerDevices &devices, int count, const std::string &members = "");

// A conmon simulator script that knows devices sim-0001 .. sim-N by the instance ids their adverts
// carry ("001d" and k in 12 hex digits, process k), so that their status subscriptions succeed.
std::string conmon_script(int devices);

// Where the lab's helpers live (absolute paths of this checkout).
const char *tarvod_program();
const char *tarvo_adverts_script();
const char *sap_announcer_script();
// A script of tarvo/lab/ (product_lab.py, load_client.py).
std::string lab_script(const char *name);

// A whole file as text (empty when it cannot be read); writes text over a file.
std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &text);

// How often needle occurs in text (a log or a reply).
int occurrences(const std::string &text, const std::string &needle);

// Polls pred every 20 ms until it holds or timeout_ms passes; returns its last value.
template <typename Pred>
bool eventually(Pred pred, int timeout_ms);
bool eventually_fn(bool (*pred)(void *), void *ctx, int timeout_ms);

} // namespace tarvod_lab

template <typename Pred>
bool tarvod_lab::eventually(Pred pred, int timeout_ms)
{
    return eventually_fn([](void *p) { return (*static_cast<Pred *>(p))(); }, &pred, timeout_ms);
}

#endif
