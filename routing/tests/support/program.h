// Runs a program as a child process for the console's end-to-end tests: its standard output, exit
// status and processor time.
#pragma once

#include <string>
#include <vector>

namespace routecon_test {

struct ProgramRun {
    int status = -1;        // exit status, -1 when it did not exit normally
    std::string out;        // standard output
    double cpu_seconds = 0; // user and system time
};

// Runs argv (argv[0] is the program's path) with extra "NAME=VALUE" environment entries and its
// standard input at end of input (a pipe whose writer is already closed). Standard error is the
// test's.
ProgramRun run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});

} // namespace routecon_test
