// Waiting at a socket in a fuzz target. libFuzzer's time-out alarm (-timeout, on by default) fires
// every few seconds and interrupts whatever system call is under way: a wait cut short by it goes
// on for the rest of its time, so that the alarm cannot make a harness miss what is on its way.
#ifndef FUZZ_SUPPORT_SOCKET_WAIT_H
#define FUZZ_SUPPORT_SOCKET_WAIT_H

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace fuzz_support {

// True when one of events (or an error) is reported at fd within wait_ms.
inline bool wait_for(int fd, short events, int wait_ms)
{
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(wait_ms);
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = poll(&p, 1, wait_ms);
        if (n >= 0)
            return n == 1;
        if (errno != EINTR)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        wait_ms = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
}

} // namespace fuzz_support

#endif
