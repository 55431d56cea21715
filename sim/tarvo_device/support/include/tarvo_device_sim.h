// Test helper around the Tarvo device simulator (sim/tarvo_device/tarvo_device_sim.py): starts it
// with a JSON description, waits for its "ready" line, drives it over its JSON-lines control socket
// and reads its log. Test code only; every call blocks for at most a few seconds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"

namespace tarvo_sim {

// Where one simulated device listens.
struct SimDevice {
    std::string name;
    std::string addr;      // IPv4 text, empty without a UDP socket
    uint16_t port = 0;     // UDP port, 0 without a UDP socket
    std::string unix_path; // UNIX datagram path, empty without one
};

// One record of the simulator's log: a datagram ("dir" "in" or "out") or an event ("event").
struct LogRecord {
    uint64_t n = 0;  // position in the log
    double time = 0; // wall-clock seconds
    std::string dev;
    std::string dir;   // "in", "out" or empty for events
    std::string event; // "client fault", "fault", "softlimit", "logged", ... or empty
    std::string peer;
    std::string reason;                                // of a client fault
    int vers = -1, seq = -1, opcode = -1, status = -1; // -1 when the datagram had no head
    std::vector<uint8_t> bytes;
    std::string json; // the whole record
};

struct Options {
    std::string python = "/usr/bin/python3";
    std::string script; // empty: the simulator of this source tree
    int ready_timeout_ms = 10000;
    std::string avahi_dir;            // write service files there when not empty
    std::vector<std::string> wrapper; // run the simulator through this command (e.g. a lab node)
};

class DeviceSim {
public:
    // Starts the simulator; null on failure, with the reason in *error when given.
    static std::unique_ptr<DeviceSim> start(const std::string &description_json, std::string *error = nullptr,
                                            const Options &options = {});
    ~DeviceSim();
    DeviceSim(const DeviceSim &) = delete;
    DeviceSim &operator=(const DeviceSim &) = delete;

    const std::vector<SimDevice> &devices() const { return devices_; }
    const SimDevice *device(std::string_view name) const;
    pid_t pid() const { return child_.pid(); }
    const std::string &directory() const { return dir_; }

    // One control command (a JSON object without newline); returns the reply object's text, or
    // an empty string when the simulator did not answer in time (a late reply is never taken for
    // a later command's). `ok(reply)` tells a successful reply.
    std::string command(const std::string &json, int timeout_ms = 5000);
    static bool ok(const std::string &reply);

    bool patch(std::string_view device, const std::string &merge_patch_json);
    // Queues a scripted fault: match {"opcode": N} or {"request": N} (or {} for any request),
    // action as the simulator's README lists, count times (-1: always).
    bool fault(std::string_view device, const std::string &match_json, const std::string &action_json,
               int count = 1);
    bool clear_faults(std::string_view device);
    bool remove_unix(std::string_view device);
    std::string state(std::string_view device); // {"state": {...}, "requests": N, "ok": true}

    std::vector<LogRecord> log(uint64_t since = 0);
    // Waits until `pred` holds for a record logged at or after `since`; the record or none.
    template <class Pred>
    std::unique_ptr<LogRecord> wait_for(Pred pred, uint64_t since = 0, int timeout_ms = 3000);

    // Stops the simulator and waits for it; the destructor does the same.
    void stop();

private:
    DeviceSim() = default;
    bool connect_control();
    std::vector<LogRecord> parse_log(const std::string &reply);
    static void sleep_ms(int ms);

    test_support::ChildProcess child_;
    int control_ = -1;
    std::string control_buffered_;
    size_t owed_replies_ = 0; // replies of sent commands not read yet
    std::string dir_;
    std::string control_path_;
    std::vector<SimDevice> devices_;
};

template <class Pred>
std::unique_ptr<LogRecord> DeviceSim::wait_for(Pred pred, uint64_t since, int timeout_ms)
{
    for (int waited = 0;; waited += 20) {
        for (auto &r : log(since)) {
            if (pred(r)) {
                return std::make_unique<LogRecord>(std::move(r));
            }
        }
        if (waited >= timeout_ms) {
            return nullptr;
        }
        sleep_ms(20);
    }
}

// The simulator script of this source tree.
const char *default_script();

// A JSON string literal of a text (quotes included).
std::string json_quote(std::string_view text);

} // namespace tarvo_sim
