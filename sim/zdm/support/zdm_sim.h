// Test helper for the domain-manager simulator (sim/zdm): makes the test certificate set, starts
// the simulator with a JSON script, waits for its "ready" line, sends control commands and reads
// its JSON-lines log. Everything lives in a private temporary directory removed at the end.
#ifndef ZDM_SIM_H
#define ZDM_SIM_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"

namespace zdmsim {

// A fresh directory removed (with its contents) on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return mPath; }
    std::string file(const std::string &name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// The simulator's certificate set, made by the openssl command: root.pem, inter.pem,
// leaf/wronghost/expired/selfsigned/unknown (.pem, .key, -chain.pem), otherroot.pem and
// bundle.pem (otherroot and root). Leaves carry DNS:localhost, DNS:zdm.test, IP:127.0.0.1, IP:::1,
// wronghost DNS:other.test and IP:127.0.0.2.
class CertSet : public TempDir {
public:
    CertSet(); // throws std::runtime_error when the set cannot be made
};

// Reads the whole file; empty when it cannot be read.
std::string readFile(const std::string &path);
// Runs a shell command line and returns its standard output (for openssl oracles in tests).
std::string runCommand(const std::string &command);
// Quotes a path or word for the shell.
std::string shellQuote(const std::string &text);
// The directory of the simulator's sources.
std::string simDir();

class Simulator {
public:
    // Starts the simulator with the script (JSON text); throws std::runtime_error when it does
    // not report ready within the timeout.
    explicit Simulator(const std::string &scriptJson,
                       std::chrono::milliseconds readyTimeout = std::chrono::seconds(15));
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    uint16_t port() const { return mPort; }
    uint16_t controlPort() const { return mControlPort; }
    // The HTTPS side's port; 0 unless the script has an "https" section.
    uint16_t httpsPort() const { return mHttpsPort; }
    const std::string &certDir() const { return mCertDir; }

    // Sends one JSON request line and returns the reply line (empty on failure).
    std::string control(const std::string &jsonLine);
    // Every log line written so far.
    std::vector<std::string> log() const;
    // Log lines containing every one of the needles.
    std::vector<std::string> logLines(const std::vector<std::string> &needles) const;
    // Waits until at least count lines contain every needle.
    bool waitForLog(const std::vector<std::string> &needles, size_t count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void stop();

    TempDir mDir;
    test_support::ChildProcess mChild;
    int mControl = -1;
    uint16_t mPort = 0;
    uint16_t mControlPort = 0;
    uint16_t mHttpsPort = 0;
    std::string mCertDir;
};

} // namespace zdmsim

#endif
