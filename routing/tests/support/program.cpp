// Runs a program as a child process for the console's end-to-end tests.
#include "program.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char **environ;

namespace routecon_test {

// When a pipe or the fork fails, the result keeps its initial status of -1.
ProgramRun run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    ProgramRun run;
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        // The originals are closed after dup2 so that the program inherits only descriptors 0 and
        // 1 of the pipes.
        close(out[0]);
        close(out[1]);
        for (const std::string &e : env)
            putenv(strdup(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execve(args[0], args.data(), environ);
        // Reached only when execve fails. _exit skips the exit handlers and the stdio buffers
        // copied from the test, and 127 becomes the status.
        _exit(127);
    }
    close(in[0]);
    close(in[1]); // the child's input ends at once
    // While the parent held this end open, the read below would never see end of file.
    close(out[1]);
    char buf[4096];
    // Output is drained before the wait, since a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            run.out.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(out[0]);
    int wstatus = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &wstatus, 0, &usage) == pid) {
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return run;
}

} // namespace routecon_test
