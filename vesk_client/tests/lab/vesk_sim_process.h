// Starts the configuration-service simulator on loopback, talks to its control socket and reads
// its JSON-lines log; stops it and removes its files when destroyed.
#ifndef VESK_SIM_PROCESS_H
#define VESK_SIM_PROCESS_H

#include <string>
#include <vector>

#include "child_process.h"

class VeskSimProcess {
public:
    // script_json: a JSON object merged over the simulator's defaults ("" for none); port 0: any
    // free one.
    explicit VeskSimProcess(const std::string &script_json = "", unsigned short port = 0);
    ~VeskSimProcess();
    VeskSimProcess(const VeskSimProcess &) = delete;
    VeskSimProcess &operator=(const VeskSimProcess &) = delete;

    bool ready() const { return port_ != 0; }
    unsigned short port() const { return port_; }
    // One JSON request line, one JSON reply line ("" on failure or when none came within 20 s).
    std::string control(const std::string &json);
    std::vector<std::string> log_lines() const;
    void stop();

private:
    std::string dir_;
    test_support::ChildProcess child_;
    int ctl_fd_ = -1;
    std::string ctl_buffered_;
    size_t owed_replies_ = 0; // replies of sent commands not read yet
    unsigned short port_ = 0;
};

#endif
