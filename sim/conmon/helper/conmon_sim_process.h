/* Test helper: runs the conmon-server simulator as a child process, drives it through its control
 * socket and reads its JSON-lines log. For tests of the conmon client and the daemon. */
#ifndef CONMON_SIM_PROCESS_H
#define CONMON_SIM_PROCESS_H

#include <string>
#include <vector>

#include "child_process.h"

namespace conmon_sim {

/* Directory of the simulator's sources and the golden datagrams file written by its encoder. */
const char *source_dir();
const char *golden_file();

/* "name hex" lines of the golden file as (name, bytes); empty when the file cannot be read. */
std::vector<std::pair<std::string, std::vector<unsigned char>>> read_golden();

class Process {
public:
    /* Writes script_json into dir, starts the simulator serving server_path (a UNIX datagram
     * path) and waits until it prints "ready". ok() tells whether that worked. */
    Process(const std::string &dir, const std::string &script_json, const std::string &server_path);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool ok() const { return ready_; }
    const std::string &server_path() const { return server_path_; }
    const std::string &log_path() const { return log_path_; }

    /* One JSON command line; returns the reply line ("" on failure). */
    std::string command(const std::string &json_line);
    /* Every log line written so far (after a round trip on the control socket). */
    std::vector<std::string> log_lines();
    /* Stops the simulator (SIGTERM, then SIGKILL if it does not go); safe to call twice. */
    void stop();

private:
    std::string dir_, server_path_, control_path_, log_path_;
    test_support::ChildProcess child_;
    int control_ = -1;
    bool ready_ = false;
    std::string pending_;
};

} // namespace conmon_sim

#endif
